#pragma once

// The fixed colours of the form fields and the grid's theme colours. Screens library.

#include <QColor>
#include <QString>

#include <optional>

class QWidget;

namespace tabulon {

// A form field's underline: a 1-unit grey line under the field, the field's top corners rounded.
struct UnderlineBorder {
    QColor color;
    int width = 1;
    int topRadius = 4;
    int bottomRadius = 0;

    // The style sheet declarations that draw it (no selector).
    QString styleSheet() const;
};

// A text's size (device-independent pixels) and colour.
struct TextStyle {
    int pixelSize = 0;
    QColor color;

    // The style sheet declarations that apply it (no selector).
    QString styleSheet() const;
};

class ColorUtils {
public:
    ColorUtils() = delete;

    // None for a disabled field; otherwise the grey 0xFFEEEEEE underline with top corners rounded
    // at radius 4 and square bottom corners.
    static std::optional<UnderlineBorder> getUnderLineBorder(bool disabled);
    // Size 18 in purple 0xFF6A1B9A: the form fields' floating labels.
    static TextStyle getFloatingLabelStyle();

    // The theme's primary colour (the palette's highlight colour of `context`, or of the
    // application when it is null). Read at the first call and kept for the run.
    static QColor getGridBorderColor(const QWidget *context);
    // The theme's page background (the palette's window colour); kept from the first call.
    static QColor getGridBackground(const QWidget *context);
    // The theme's primary colour, as getGridBorderColor, in a cache of its own.
    static QColor getGridHeaderBackgroundColor(const QWidget *context);

    // Forgets the kept colours (tests only).
    static void resetCachesForTesting();
};

} // namespace tabulon
