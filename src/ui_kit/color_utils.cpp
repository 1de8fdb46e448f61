/*
 * Supplies the form fields' fixed styles and the grid's theme colours. Each grid getter passes its
 * own slot of one static GridColors to cached(), which reads the palette only while that slot is
 * empty. The widget of the first call therefore decides the colour for later callers, and a later
 * palette change goes unnoticed until resetCachesForTesting() empties the slots.
 */
#include "ui_kit/color_utils.h"

#include "ui_kit/theme.h"

#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

namespace tabulon {

namespace {

// An empty optional means "not read yet", which keeps that state apart from whatever colour the
// palette returns.
struct GridColors {
    std::optional<QColor> border;
    std::optional<QColor> background;
    std::optional<QColor> headerBackground;
};

GridColors &gridColors()
{
    static GridColors colors;
    return colors;
}

QColor themeColor(const QWidget *context, QPalette::ColorRole role)
{
    const QPalette palette = context ? context->palette() : QGuiApplication::palette();
    return palette.color(role);
}

QColor cached(std::optional<QColor> &cache, const QWidget *context, QPalette::ColorRole role)
{
    if (!cache)
        cache = themeColor(context, role);
    return *cache;
}

} // namespace

QString UnderlineBorder::styleSheet() const
{
    // "border: none" has to come first, since a later one would cancel the bottom line. Both uses
    // of %3 and of %4 are filled by one argument each.
    return QStringLiteral("border: none; border-bottom: %1px solid %2; border-top-left-radius: %3px; "
                          "border-top-right-radius: %3px; border-bottom-left-radius: %4px; "
                          "border-bottom-right-radius: %4px;")
        .arg(QString::number(width), color.name(QColor::HexRgb), QString::number(topRadius), QString::number(bottomRadius));
}

QString TextStyle::styleSheet() const
{
    // The floating label's style gives "font-size: 18px; color: #6a1b9a;", as HexRgb leaves out
    // the alpha part.
    return QStringLiteral("font-size: %1px; color: %2;").arg(QString::number(pixelSize), color.name(QColor::HexRgb));
}

std::optional<UnderlineBorder> ColorUtils::getUnderLineBorder(bool disabled)
{
    if (disabled)
        return std::nullopt;
    UnderlineBorder border;
    border.color = QColor::fromRgba(material::grey200);
    return border;
}

TextStyle ColorUtils::getFloatingLabelStyle()
{
    TextStyle style;
    style.pixelSize = 18;
    style.color = QColor::fromRgba(0xFF6A1B9A);
    return style;
}

QColor ColorUtils::getGridBorderColor(const QWidget *context)
{
    return cached(gridColors().border, context, QPalette::Highlight);
}

QColor ColorUtils::getGridBackground(const QWidget *context)
{
    return cached(gridColors().background, context, QPalette::Window);
}

QColor ColorUtils::getGridHeaderBackgroundColor(const QWidget *context)
{
    return cached(gridColors().headerBackground, context, QPalette::Highlight);
}

void ColorUtils::resetCachesForTesting()
{
    gridColors() = GridColors{};
}

} // namespace tabulon
