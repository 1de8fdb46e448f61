#pragma once

// The frame and fill of every grid cell, from its place in the selection.

#include <QColor>

class QWidget;

namespace tabulon {

// A border of one colour and width on all four sides, drawn inside the cell.
struct CellBorder {
    QColor color;
    int width = 1;

    bool operator==(const CellBorder &) const = default;
};

class CellUtils {
public:
    CellUtils() = delete;

    // The grid border colour when the cell, its row or its column is selected, else grey 300;
    // 2 wide for the selected cell, 1 otherwise. `context` picks the theme (nullptr: the
    // application's).
    static CellBorder getCellBorder(const QWidget *context, bool inSelectedColumn, bool inSelectedRow, bool selected);
    // Selected and disabled: grey 200; selected, or in the selected row or column: the grid
    // background; disabled: grey 50; else white.
    static QColor getCellBackgroundColor(
        const QWidget *context, bool inSelectedColumn, bool disabled, bool inSelectedRow, bool selected);
};

} // namespace tabulon
