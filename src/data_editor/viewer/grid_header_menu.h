#pragma once

// The menus of the grid's row and column headers, and where they open. Positions are in the
// coordinates of the grid's window; the menu opens at the point, as at a 1-by-1 rectangle there.

#include "data_editor/viewer/sheet_grid_state.h"

#include <QColor>
#include <QList>
#include <QMenu>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QStyleOptionMenuItem;

namespace tabulon {

// The row menu's place from its menu button: 10 right of the header (header left + 60), or
// window width − 160 when the 150-wide menu would pass the window's right edge; 5 under the
// header (header top + 37), or header top − 65 when the 60-high menu would pass its bottom.
// Without a header shown, from the grid (window coordinates): grid left + 60, and grid top +
// 32 + rowsBelowFirst × 32 + 37, less 65 when the menu would pass the bottom. None without grid.
// The row numbers' strip is `rowHeaderWidth` wide (50 at its narrowest, which the figures above
// count).
std::optional<QPoint> rowMenuPositionFromIcon(std::optional<QRect> header, std::optional<QRect> grid,
    int rowsBelowFirst, QSize window, int rowHeaderWidth = SheetGridState::kRowHeaderWidth);
// Kept within 0 .. window width − 150 and 0 .. window height − 60.
QPoint clampRowMenuPosition(QPoint position, QSize window);

// The column menu's place from its header: header left + 10, or window width − 210 when the
// 200-wide menu would pass the window's right edge; header top + 37, or header top − 165 when
// the 160-high menu would pass its bottom. Without a header shown, from the grid: grid left +
// 50 + the column's left edge in the body's view (its left less the horizontal offset) + 10,
// with the same correction, and grid top + 37, less 165 when the menu would pass the bottom.
// None without grid.
std::optional<QPoint> columnMenuPositionFromIcon(std::optional<QRect> header, std::optional<QRect> grid,
    double columnLeftInView, QSize window, int rowHeaderWidth = SheetGridState::kRowHeaderWidth);
// Kept within 0 .. window width − 200 and 0 .. window height − 160.
QPoint clampColumnMenuPosition(QPoint position, QSize window);

// A header menu: entries 48 high, a 16-px icon and an 8-px gap before the text, each entry in
// its own colour.
class GridHeaderMenu : public QMenu {
    Q_OBJECT

public:
    // The row menu ("rowMenu"): its one red "Remove Row" ("remove_row").
    static GridHeaderMenu *rowMenu(QWidget *parent);
    // The column menu ("columnMenu") with the entries, each named as the entry
    // (columnMenuEntryName) and holding it as its data (an int).
    static GridHeaderMenu *columnMenu(const QList<ColumnMenuEntry> &entries, QWidget *parent);
    // "add_virtual_column_before", …, "delete_column"; "" for the divider.
    static QString columnMenuEntryName(ColumnMenuEntry entry);
    // The colour of an entry's text and icon while it applies (a disabled entry is drawn greyed).
    static QColor entryColor(const QAction *action);

    explicit GridHeaderMenu(QWidget *parent);

    // An entry named `name` with the line icon and text in the colour.
    QAction *addEntry(const char *name, const char *icon, const QString &text, const QColor &color);

protected:
    void initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const override;
};

} // namespace tabulon
