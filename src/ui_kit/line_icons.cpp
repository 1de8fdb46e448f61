/*
 * Renders SVG shapes at the pixel ratio asked for and keeps each pixmap in a static map, so that
 * the same request later is answered without rendering.
 */
#include "ui_kit/line_icons.h"

#include <QPainter>
#include <QSvgRenderer>

#include <map>
#include <tuple>

namespace tabulon {

QPixmap lineIcon(const char *shapes, const QColor &color, int size, qreal devicePixelRatio)
{
    using Key = std::tuple<const void *, QRgb, int, qreal>;
    static std::map<Key, QPixmap> rendered;
    // Holds the address of the shapes, not their text: a buffer refilled at the same address would
    // get the earlier picture, so pass constants.
    const Key key{shapes, color.rgba(), size, devicePixelRatio};
    if (const auto found = rendered.find(key); found != rendered.end())
        return found->second;

    const QByteArray svg = QByteArrayLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' "
                                             "stroke-width='2' stroke-linecap='round' stroke-linejoin='round' stroke='")
        + color.name(QColor::HexRgb).toLatin1() + "' stroke-opacity='" + QByteArray::number(color.alphaF()) + "'>"
        + shapes + "</svg>";
    // Whole pixels: size 15 at ratio 1.25 is 18.75, so 19.
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QSvgRenderer(svg).render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    rendered.emplace(key, pixmap);
    return pixmap;
}

} // namespace tabulon
