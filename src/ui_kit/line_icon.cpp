/*
 * Draws SVG shapes into a new transparent pixmap on each call, which lineIcon() wraps in a QIcon.
 */
#include "ui_kit/line_icon.h"

#include <QByteArray>
#include <QPainter>
#include <QSvgRenderer>

namespace tabulon {

QPixmap lineIconPixmap(const char *shapes, const QColor &color, int size)
{
    // HexRgb leaves out the alpha, so it is passed on as the stroke's opacity.
    const QByteArray svg = QByteArrayLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' "
                                             "stroke-width='2' stroke-linecap='round' stroke-linejoin='round' stroke='")
        + color.name(QColor::HexRgb).toLatin1() + "' stroke-opacity='" + QByteArray::number(color.alphaF()) + "'>"
        + shapes + "</svg>";
    constexpr int scale = 2;
    // Size 24 gives 48 pixels a side, shown as 24 units once the ratio is set below.
    QPixmap pixmap(size * scale, size * scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QSvgRenderer(svg).render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

QIcon lineIcon(const char *shapes, const QColor &color, int size)
{
    return QIcon(lineIconPixmap(shapes, color, size));
}

} // namespace tabulon
