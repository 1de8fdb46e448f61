#pragma once

// The window of rows and columns whose cells a sheet grid builds: the visible ones with a margin
// of 5 around them. It follows the body's offsets, but moves only when a bound moves by 4 or more
// or when cells shown would fall outside it, so that a small scroll rebuilds nothing.

#include "data_editor/viewer/sheet_grid_types.h"

#include <QPoint>
#include <QSize>

namespace tabulon {

class SheetGridColumns;

class SheetGridWindow {
public:
    const VisibleWindow &window() const { return m_window; }
    // How many times the window moved.
    int changeCount() const { return m_changes; }
    // Recomputes the window for the body's offsets and the grid window's size, over `rowCount`
    // rows and the first `columnCount` columns at their widths in use. True when it moved.
    bool follow(QPoint offset, QSize size, int rowCount, int columnCount, const SheetGridColumns &columns);

private:
    VisibleWindow m_window;
    int m_changes = 0;
};

} // namespace tabulon
