/*
 * Gives the expression editors their primary colour and their fixed-width font, taken from the
 * palette in use and from the font database instead of from constants.
 */
#include "widgets/expressions/expression_style.h"

#include "ui_kit/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QWidget>

namespace tabulon::expression_style {

QColor primaryColor(const QWidget *widget)
{
    return (widget ? widget->palette() : QApplication::palette()).color(QPalette::Highlight);
}

QFont monospaceFont(int pixelSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace tabulon::expression_style
