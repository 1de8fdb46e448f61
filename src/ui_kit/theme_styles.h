#pragma once

// The theme's text styles and the dialogs' filled button, from its colours. A label takes its text
// style through its palette and font, never a style sheet of its own: the style that draws every
// other label draws it too, and a page's style sheet stays the one place for its frames. A rule
// of an ancestor's sheet that reaches the label (a sheet without selector) resets its palette:
// such a label keeps a sheet of its own.

#include "ui_kit/theme.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

namespace tabulon {

struct LabelStyle {
    QRgb colour;
    // In pixels; 0 keeps the widget's size.
    int pixelSize = 0;
    bool italic = false;
    bool bold = false;
};

namespace labelStyles {
// Secondary text at the label's size: a hint, a subtitle.
inline constexpr LabelStyle secondary{material::grey600};
// A hint: black at 60%, over whatever is behind it.
inline constexpr LabelStyle hint{material::hintBlack};
// Small secondary text under a field or a title.
inline constexpr LabelStyle caption{material::grey600, 12};
// The text that stands in place of an empty list.
inline constexpr LabelStyle note{material::grey600, 0, true};
// A failure's message, and the smaller one under the field that caused it.
inline constexpr LabelStyle error{material::red700};
inline constexpr LabelStyle fieldError{material::red700, 12};
// What cannot be undone.
inline constexpr LabelStyle danger{material::red, 0, false, true};
// A warning inside an amber notice.
inline constexpr LabelStyle warning{material::orange};
// The text of an amber notice across a page.
inline constexpr LabelStyle noticeText{material::orange900};
// The message inside a red error box.
inline constexpr LabelStyle errorBoxText{material::red900};
// Text over a dark picture or the camera's black.
inline constexpr LabelStyle onDark{material::white};
} // namespace labelStyles

// Gives `widget` the style's colour (as its window text and text) and, where the style sets them,
// its font's pixel size, italic and bold; the rest of the font stays.
inline void setTextStyle(QWidget *widget, const LabelStyle &style)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(style.colour));
    palette.setColor(QPalette::Text, QColor::fromRgba(style.colour));
    widget->setPalette(palette);
    if (style.pixelSize == 0 && !style.italic && !style.bold)
        return;
    QFont font = widget->font();
    if (style.pixelSize > 0)
        font.setPixelSize(style.pixelSize);
    if (style.italic)
        font.setItalic(true);
    if (style.bold)
        font.setBold(true);
    widget->setFont(font);
}

// The same with another size (pixels).
inline void setTextStyle(QWidget *widget, LabelStyle style, int pixelSize)
{
    style.pixelSize = pixelSize;
    setTextStyle(widget, style);
}

// A dialog's main button (confirm, save), filled with `colour` behind white text: the theme's
// filled-button look of that colour, or a sheet of its own for a colour the theme has none of.
inline void styleFilledButton(QAbstractButton *button, const QColor &colour)
{
    if (const std::optional<Look> look = filledButtonLook(colour)) {
        setLook(button, *look);
        return;
    }
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                         " border-radius: 4px; padding: 6px 14px; }")
                              .arg(colour.name()));
}

} // namespace tabulon
