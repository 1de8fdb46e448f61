#pragma once

// What the expression editors share of their look: their symbols, colours and fonts.

#include <QColor>
#include <QFont>

class QWidget;

namespace tabulon::expression_style {

// Symbols for lineIcon (ui_kit/line_icon.h).
inline constexpr const char *functionSymbol = "<path d='M16 4h-1.5A2.5 2.5 0 0 0 12 6.5v11A2.5 2.5 0 0 1 9.5 20H8'/>"
                                              "<path d='M8.5 10h7'/>";
inline constexpr const char *tableSymbol = "<rect x='3' y='4' width='18' height='16' rx='2'/><path d='M3 10h18M3 15h18"
                                           "M9 10v10'/>";
inline constexpr const char *plusSymbol = "<path d='M12 5v14M5 12h14'/>";
inline constexpr const char *helpSymbol = "<circle cx='12' cy='12' r='9'/><path d='M9.6 9.4a2.5 2.5 0 1 1 3.4 2.4"
                                          "c-.6.3-1 .8-1 1.5v.4M12 17v.2'/>";
inline constexpr const char *warningSymbol = "<path d='M10.3 4.6 2.9 17.5A2 2 0 0 0 4.6 20.5h14.8a2 2 0 0 0 1.7-3"
                                             "L13.7 4.6a2 2 0 0 0-3.4 0z'/><path d='M12 9.5v4M12 17v.2'/>";
inline constexpr const char *checkCircleSymbol = "<circle cx='12' cy='12' r='9'/><path d='M8 12.5l2.7 2.7L16 9.8'/>";
inline constexpr const char *copySymbol = "<rect x='9' y='9' width='11' height='11' rx='2'/>"
                                          "<path d='M15 9V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v7a2 2 0 0 0 2 2h3'/>";

// The theme's primary colour (the palette's highlight colour of `widget`, or of the application).
QColor primaryColor(const QWidget *widget);
// A monospace font of that pixel size.
QFont monospaceFont(int pixelSize);

} // namespace tabulon::expression_style
