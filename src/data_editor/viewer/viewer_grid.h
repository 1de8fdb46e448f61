#pragma once

// The grid of one sheet in the data editor: a spreadsheet-like table on one scroll area. A 32-px
// header band (the corner with the navigation menu, the column headers, a 16-px filler above the
// vertical scroll bar), the 50-px strip of row numbers, and the body, which paints only the cells
// of the visible window: there is no widget per cell. The headers and the strip read their
// offsets from the body's two scroll bars, so they always match it.
//
// Clicks: a click acts at once, except a click on a cell while an edit is open, which waits for
// the double-click interval and gives way to a double click (a tap and a double tap exclude each
// other). The first click of a double click has acted already, so the double click adds only
// what it does beyond it (the edit with focus of a text, number or date cell, in place of the
// edit without focus that the click opened). A click on the body past the cells commits the edit.
//
// Keys: the grid holds the keyboard while no edit field has it (a click on the body gives it the
// keyboard, unless an edit field holds it: a click outside the field leaves the field's focus
// alone; a commit or a drop gives it back to the grid). Typing a printable text goes into the
// selected cell's field, which takes the focus; F2 focuses the field with its text selected;
// arrows, Page Up/Down, Home/End (with Ctrl: the first cell, the last cell with text), Tab and
// Enter move the selection and scroll it into view; Escape drops an open edit. Escape and
// Alt+Left reach the page (its back action) only while no edit is open. Above the body lie the
// overlay edit field (GridEditOverlay) and the search panel (GridSearchPanel), children of the
// grid itself.

#include "data_editor/viewer/cells/cell_face.h"
#include "data_editor/viewer/sheet_grid_types.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QTimer>

class QMenu;
class QToolButton;

namespace tabulon {

class ColumnHeaderStrip;
class GridEditOverlay;
class GridSearchPanel;
class RowHeaderStrip;

class SheetGrid : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit SheetGrid(SheetGridParams params, QWidget *parent = nullptr);
    ~SheetGrid() override;

    SheetGridState *state() const { return m_state; }

    // New parameters from the tabs editor: the state's update, then, after the next frame, a
    // vertical offset past the new content is pulled back.
    void updateSheet(std::shared_ptr<Sheet> sheet, SheetList sheets, std::optional<QString> initialSelectedCell);

    // The cell under a point of the body (viewport coordinates); none outside the cells.
    std::optional<std::pair<int, int>> cellAt(const QPoint &viewportPos) const;
    // The cell's rectangle in the body (viewport coordinates).
    QRect cellRect(int row, int column) const;

    QToolButton *navigationButton() const { return m_navigationButton; }
    QMenu *navigationMenu() const { return m_navigationMenu; }
    ColumnHeaderStrip *columnHeaders() const { return m_columnHeaders; }
    RowHeaderStrip *rowHeaders() const { return m_rowHeaders; }
    GridEditOverlay *editOverlay() const { return m_editOverlay; }
    GridSearchPanel *searchPanel() const { return m_searchPanel; }

    // ---- Header menus (viewer_grid_menus.cpp) ----
    //
    // Positions are in the coordinates of the grid's window; each menu opens at its place kept
    // inside the window (grid_header_menu.h) and runs the state's operation for the entry chosen.

    // The row menu at the position.
    void showRowContextMenuAtPosition(int row, QPoint windowPosition);
    // The row menu beside the row's header, or from the grid's place when the header is not
    // shown; none while the grid is not shown.
    void showRowContextMenuFromIcon(int row);
    // Nothing for a column without configuration; with a position, the menu there, else under
    // the header.
    void showColumnContextMenu(int column, std::optional<QPoint> windowPosition = std::nullopt);
    // The column menu under the column's header, or from the grid's place when the header is not
    // shown; none while the grid is not shown.
    void showColumnContextMenuFromIcon(int column);
    void showColumnContextMenuAtPosition(int column, QPoint windowPosition);

Q_SIGNALS:
    // "Search cells" in the navigation menu: the search panel shows or hides itself.
    void searchToggleRequested();

protected:
    bool event(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void buildNavigationMenu();
    // The row numbers' strip as wide as the state asks (the corner, the body's margin).
    void applyRowHeaderWidth();
    void layoutBands();
    void updateScrollRanges();
    void onBodyScrolled();
    void onStateChanged();
    void pullBackPastContent();
    void onCellClicked(int row, int column);
    void onCellDoubleClicked(int row, int column);
    void tap(int row, int column);
    void doubleTap(int row, int column);

    SheetGridState *m_state = nullptr;
    CellPainter m_cellPainter;
    QWidget *m_corner = nullptr;
    QWidget *m_underRowHeaders = nullptr;
    int m_rowHeaderWidth = 0;
    QToolButton *m_navigationButton = nullptr;
    QMenu *m_navigationMenu = nullptr;
    ColumnHeaderStrip *m_columnHeaders = nullptr;
    RowHeaderStrip *m_rowHeaders = nullptr;
    GridEditOverlay *m_editOverlay = nullptr;
    GridSearchPanel *m_searchPanel = nullptr;
    bool m_shownOnce = false;

    // The cell under the last press, when it can still become a click.
    std::optional<std::pair<int, int>> m_pressedCell;
    // The last press was on the body past the cells.
    bool m_pressedBackground = false;
    // A click waiting for the double-click interval.
    QTimer m_pendingTapTimer;
    std::optional<std::pair<int, int>> m_pendingTap;
    // The last click that acted at once, for the double click that follows it.
    QString m_lastTapKey;
    QElapsedTimer m_lastTapTime;
};

} // namespace tabulon
