#pragma once

// What a sheet grid is given and gives: its parameters and callbacks, the cell an edit writes,
// the window of cells shown, the placement of the edit field, the headers' rows and entries, and
// the cells' openers. Light: the grid's callers and parts include it without the grid's state.

#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tabulon {

class FrontStore;
class Sheet;
class SheetGridState;
struct CustomFileState;
// How the grid shows and edits a column's values (sheet.h); its first value, text, is 0.
enum class ColumnType;

using SheetList = QList<std::shared_ptr<Sheet>>;

// The completion that the grid hands its callbacks: the callee calls it when done; it tells the
// tabs editor (notifyUpdate) the given cell key, else the grid's selected cell, and the given
// sheet identifier, else the model's.
using GridCompletion = std::function<void(std::optional<QString> selectedCell, std::optional<QString> sheetId)>;

// A failure of a page's callback that the page has shown to the user already: the grid and the
// tabs editor neither show it again nor count the operation as done.
struct AlreadyShownFailure : std::exception {
    const char *what() const noexcept override { return "failure already shown"; }
};

// What a header menu acts on, taken when the menu opened: its record by key, its column by name.
// Rows and columns that another client inserts or removes meanwhile move every position under the
// menu, never these. `index` is where it stands in the model handed with it (for an addition, the
// index the new column takes); it alone names a row past the records or a column the page did not
// name (no name).
struct HeaderTarget {
    int index = 0;
    std::optional<QString> name{};
    // An addition: the new column goes right after the named one (right before it otherwise).
    bool after = false;

    bool operator==(const HeaderTarget &) const = default;
};

// The grid's parameters, set by the sheet tabs editor. Callbacks that return a task are awaited
// or started by the grid; a callback's coroutine must not be a lambda with captures (they would
// dangle once the lambda object is gone). What a callback serves is offered only when the page
// supplies it: without onRowRemoved there is no row menu, without onColumnMoved no "Move Left"
// or "Move Right" of a stored column, without onColumnWidthChanged no resize handle, and so on.
// A callback fails (throws) when its operation did not happen; the grid then changes nothing.
struct SheetGridParams {
    std::shared_ptr<Sheet> sheet{};
    // Every model of the spreadsheet, handed back unchanged to the callbacks.
    SheetList sheets{};
    // A committed cell: (sheets, sheet, row, column, text in stored form, picked file or none,
    // completion) → the text to keep in the cell, or none to keep the committed one; it fails
    // when the value was not written. A row past the records makes a record, whose key the page
    // puts in the model's rowKeys right after the records it held.
    std::function<QCoro::Task<std::optional<QString>>(SheetList, std::shared_ptr<Sheet>, int, int, QString,
        std::optional<CustomFileState>, GridCompletion)>
        onCellChanged{};
    // Row and column operations of the headers' menus: (sheets, sheet, target, completion).
    std::function<QCoro::Task<>(SheetList, std::shared_ptr<Sheet>, HeaderTarget, GridCompletion)> onRowRemoved{};
    std::function<QCoro::Task<>(SheetList, std::shared_ptr<Sheet>, HeaderTarget, GridCompletion)> onColumnAdded{};
    std::function<QCoro::Task<>(SheetList, std::shared_ptr<Sheet>, HeaderTarget, GridCompletion)> onColumnDeleted{};
    std::function<QCoro::Task<>(SheetList, std::shared_ptr<Sheet>, HeaderTarget, GridCompletion)> onColumnEdited{};
    std::function<QCoro::Task<>(SheetList, std::shared_ptr<Sheet>, HeaderTarget, GridCompletion)>
        onVirtualColumnAdded{};
    // (sheets, sheet, target, "left" or "right", completion).
    std::function<QCoro::Task<>(SheetList, std::shared_ptr<Sheet>, HeaderTarget, QString, GridCompletion)>
        onColumnMoved{};
    std::function<QCoro::Task<>(SheetList, std::shared_ptr<Sheet>, HeaderTarget, QString, GridCompletion)>
        onVirtualColumnMoved{};
    // (sheet, column, width).
    std::function<QCoro::Task<>(std::shared_ptr<Sheet>, int, double)> onColumnWidthChanged{};
    // Columns shown, from 0.
    int columnCount = 20;
    // The tabs editor's update notice (selectedCell, sheetId).
    std::function<void(std::optional<QString>, std::optional<QString>)> notifyUpdate{};
    std::optional<QString> initialSelectedCell{};
    // Body offsets to restore (horizontal, vertical).
    std::optional<QPoint> initialScrollOffset{};
    // Told every selected cell key, and "" when a whole row or column becomes selected.
    std::function<void(QString)> onCellSelected{};
    // Told the body's offsets after every scroll.
    std::function<void(QPoint)> onScrollChanged{};
    // Handed to the picture, document and reference cells; never called by the grid. Not owned.
    FrontStore *store = nullptr;
};

// A blank row below the records that edits or dialogs were opened on (sheet_grid_state_p.h).
struct PendingRow;

// The cell an edit or a cell's dialog writes, whatever rows and columns move meanwhile: its
// record's key, or, for a row past the records, the blank row shared by every edit and dialog of
// that row, which takes the created record's key when its create returns; and its column's name
// (its index for a column the page did not name).
struct CellTarget {
    std::optional<QString> rowKey{};
    std::shared_ptr<PendingRow> pendingRow{};
    QString columnName{};
    int column = 0;

    bool operator==(const CellTarget &) const = default;
};

// How a commit of a cell ended.
struct CommitOutcome {
    enum class End {
        // The page wrote the value.
        written,
        // Not written, for `reason` (the page cannot write now), or for a reason nobody gave: the
        // caller shows it where the value was typed, or tells the user (tellNotWritten).
        refused,
        // Not written, and the user was told why (the page's message; the record or column gone).
        told,
    };
    End end = End::written;
    std::optional<QString> reason{};

    bool written() const { return end == End::written; }
};

// The rows and columns whose cells the body shows (bounds included).
struct VisibleWindow {
    int firstRow = 0;
    int lastRow = 30;
    int firstColumn = 0;
    int lastColumn = 10;

    bool operator==(const VisibleWindow &) const = default;
};

// What places the overlay edit field: the cell's row, its column's left edge and width, the
// field's width, the body's offsets, the grid's size and the on-screen keyboard's height.
struct EditFieldGeometry {
    int row = 0;
    double columnLeft = 0;
    double columnWidth = 0;
    double fieldWidth = 0;
    QPoint offset{};
    QSize gridSize{};
    double keyboardInset = 0;
    // The row numbers' strip.
    int rowHeaderWidth = 50;
};

// Where the overlay edit field goes (grid coordinates: the row strip and the header band
// included), and how far the body must scroll down first to make room above the keyboard (0 for
// no scroll).
struct EditFieldPlacement {
    QPoint position{};
    int scrollBy = 0;

    bool operator==(const EditFieldPlacement &) const = default;
};

// One row number of the row strip (buildVisibleRowHeaders).
struct RowHeader {
    int row = 0;
    // In the body's content, above the offset: the row × 32.
    int top = 0;
    // The row + 1.
    QString text;
    // Selected: filled in the primary colour, the number on the left, the menu button.
    bool selected = false;

    bool operator==(const RowHeader &) const = default;
};

// One column header of the header band (buildVisibleColumnHeaders).
struct ColumnHeader {
    int column = 0;
    // In the body's content, before the offset.
    double left = 0;
    double width = 0;
    QString name;
    // The name is the column's own (10-px bold), not its letters (11-px medium).
    bool customName = false;
    ColumnType type{};
    // In the read-only set or without configuration: the lock, a darker grey.
    bool readOnly = false;
    bool selected = false;
    // Selected and configured: the menu button.
    bool menuButton = false;

    bool operator==(const ColumnHeader &) const = default;
};

// The column menu's entries, in the menu's order.
enum class ColumnMenuEntry {
    addVirtualColumnBefore,
    addVirtualColumnAfter,
    moveVirtualColumnLeft,
    moveVirtualColumnRight,
    divider,
    addColumnBefore,
    addColumnAfter,
    editColumn,
    moveColumnLeft,
    moveColumnRight,
    deleteColumn,
};

// Opens a cell's editor or dialog.
using CellOpener = std::function<void()>;
// Makes the opener of a picture, document, reference or paragraph cell (the grid that shows it,
// kind, row, column); an empty function registers nothing. One factory may serve several grids.
using CellOpenerFactory = std::function<CellOpener(SheetGridState &, ColumnType, int, int)>;

} // namespace tabulon
