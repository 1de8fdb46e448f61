#pragma once

// Line icons drawn from SVG shapes on a 24-unit grid (stroke 2, round caps and joins, no fill), so
// that screens need no image files for their small symbols. Screens library.

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace tabulon {

// The shapes (SVG elements without the <svg> frame) in the colour, `size` units square, drawn at
// twice the resolution for sharp edges on scaled screens.
QPixmap lineIconPixmap(const char *shapes, const QColor &color, int size);
// The same as an icon.
QIcon lineIcon(const char *shapes, const QColor &color, int size);

} // namespace tabulon
