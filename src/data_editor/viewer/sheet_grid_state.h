#pragma once

// The state of one sheet grid: its parameters, the selection, the cell being edited, the openers
// of the cells' dialogs, the window of cells that the body shows and the column widths in use.
// It needs no painting: the grid widget (SheetGrid, viewer_grid.h) attaches its two scroll bars
// and paints from it; tests drive it alone or through the widget.
//
// A "rebuild" of the grid is a change of this state (changed()) followed by a repaint of the
// body; a change of the visible window also emits windowChanged().
//
// What callers hand it and get from it is in sheet_grid_types.h, which is all that most of them
// need; its parts (the selection, the visible window, the column widths, the search, the cells'
// openers, the kept displays) have headers of their own, for its sources only.

#include "data_editor/viewer/sheet_grid_types.h"
#include "utils/ordered_map.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QLineEdit;
class QScrollBar;
class QWidget;

namespace tabulon {

class GridSearchIndex;
class UIValue;
struct CellFace;
struct CellMatch;

class SheetGridState : public QObject {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 32;
    static constexpr int kHeaderHeight = 32;
    // The row numbers' strip at its narrowest; it widens so that the highest number of the model
    // fits beside the selected row's menu button (rowHeaderWidth).
    static constexpr int kRowHeaderWidth = 50;
    static constexpr int kSideStripWidth = 16;
    static constexpr double kDefaultColumnWidth = 100;
    static constexpr double kMinColumnWidth = 50;
    static constexpr double kMaxColumnWidth = 500;
    // Rows and columns added around the visible cells, and the move of a bound that counts.
    static constexpr int kWindowMargin = 5;
    static constexpr int kWindowMoveThreshold = 4;
    static constexpr QSize kFallbackWindowSize{800, 600};

    // `host` (may be null) is the widget whose window gives the window size, whose palette gives
    // the theme, and over which dialogs open.
    explicit SheetGridState(SheetGridParams params, QWidget *host = nullptr);
    ~SheetGridState() override;

    const SheetGridParams &params() const { return m_params; }
    const std::shared_ptr<Sheet> &sheet() const { return m_params.sheet; }
    int columnCount() const { return m_params.columnCount; }
    QWidget *host() const;

    // The body's scroll bars; a bar not attached reads as offset 0 and is never moved.
    void attachScrollBars(QScrollBar *horizontal, QScrollBar *vertical);
    QScrollBar *horizontalBar() const;
    QScrollBar *verticalBar() const;
    // The body's offsets.
    QPoint scrollOffset() const;

    // The tabs editor hands new parameters (didUpdateWidget): a changed initial selected cell
    // becomes the selected cell; another model reloads the widths in use and re-registers the
    // openers. The widget pulls its offset back afterwards (SheetGrid::updateSheet).
    void updateSheet(std::shared_ptr<Sheet> sheet, SheetList sheets, std::optional<QString> initialSelectedCell);

    // The completion handed to the callbacks: it calls notifyUpdate with the cell key given, else
    // the selected cell at that time, and the sheet identifier given, else the model's.
    GridCompletion completion() const;
    // Takes the page's callbacks of `callbacks` (the nine row and column ones, empty ones
    // included), for what the headers offer from now on.
    void setPageCallbacks(const SheetGridParams &callbacks);

    // ---- Geometry ----

    // The row numbers' strip: 50 wide, or wider when the highest row number (the row count) in
    // 12-px medium text, with 4 px before it and a gap of 4, passes the selected row's menu button.
    int rowHeaderWidth() const;
    // The same for a row count.
    static int rowHeaderWidthFor(int rowCount);

    double getColumnWidth(int column) const;
    // The sum of the widths in use of the columns before it.
    double getColumnLeft(int column) const;
    // The sum of the widths of the grid's columns.
    double getTotalWidth() const;
    // The column under a horizontal position of the body's content; -1 past the last column.
    int columnAt(double x) const;
    // Copies the model's widths as the widths in use.
    void loadColumnWidths();
    // Changes a width in use (a drag on a header border), kept between 50 and 500.
    void setColumnWidthInUse(int column, double width);

    // ---- Visible window ----

    VisibleWindow visibleWindow() const;
    // How many times the window changed.
    int windowChangeCount() const;
    // The size of the grid's window (800 by 600 when it cannot be read).
    QSize windowSize() const;
    // The size of the grid itself; `fallback` when it cannot be read.
    QSize gridSize(QSize fallback) const;
    // Recomputes the window from the offsets and the window size; it changes only when a bound
    // moves by 4 or more. True when it changed.
    bool calculateVisibleRange();

    // ---- Selection and editing ----

    std::optional<QString> selectedCell() const;
    std::optional<int> selectedRow() const;
    std::optional<int> selectedColumn() const;
    std::optional<QString> editingCell() const;
    std::optional<QPoint> editFieldPosition() const;
    bool firstFocus() const;

    // The column is read-only or has no configuration.
    bool isCellDisabled(int column) const;
    // While the page cannot write (`reason` says why), every cell is read only: no edit opens and
    // no dialog that changes a cell; an edit without typed text goes, one with typed text stays
    // open and its commit is refused with the reason, so that nothing typed is lost or shown as
    // stored. None: editable again.
    void setReadOnly(std::optional<QString> reason);
    const std::optional<QString> &readOnlyReason() const;
    // The target of the cell of the model shown now. A row past the records is the blank row
    // that the edits and dialogs open on it share until its record is created.
    CellTarget targetOf(int row, int column) const;
    // Where the target is in the model shown now (row, column); none when its record or its
    // column is gone. A blank row whose record is created but not in that model yet is the first
    // row past its records.
    std::optional<std::pair<int, int>> locate(const CellTarget &target) const;
    // The user's message for a target that locate() no longer finds: the record, or the column,
    // was deleted meanwhile and the change was not saved.
    QString targetGoneMessage(const CellTarget &target) const;
    // Selects a cell and starts what its kind calls for: an edit without focus for an editable
    // text, number or date cell; for an editable picture, document, reference or paragraph cell,
    // and a virtual picture or document cell, its opener after the next frame, when the cell is
    // still selected then. With an edit open, only drops it and selects the cell.
    void selectCell(int row, int column, bool startEditing = true);

    // ---- In-place editing (sheet_grid_editing.cpp) ----
    //
    // An edit opens the cell's user-entered text in a fresh field (the overlay's QLineEdit: its
    // text and its focus), kept under the cell key until the edit ends. Every edit has a number;
    // each step that runs later (after the next frame, a delay, an animation, the pickers) acts
    // only while its own edit is the one open, and not at all once the state is gone.

    static constexpr int kEditFieldHeight = 32;
    static constexpr double kMinEditFieldWidth = 200;
    static constexpr std::chrono::milliseconds kFocusDelay{100};
    // After the field takes the focus, its place is computed again after this delay: the first
    // time in the grid's life, and afterwards.
    static constexpr std::chrono::milliseconds kFirstSettleDelay{1000};
    static constexpr std::chrono::milliseconds kSettleDelay{500};

    // The column's width when it is more than 200, else 200.
    double editFieldWidthFor(int column) const;
    // Centred over the column, at least 50 from the left edge and 20 from the right one, never
    // above the header band, 20 clear of the bottom edge or, with a keyboard, its bottom 40 above
    // it; when the room above the keyboard is less than a row, at 32 with a scroll of the body.
    static EditFieldPlacement placeEditField(const EditFieldGeometry &geometry);
    // Sets editFieldPosition (no change signal). When the body must scroll first, it scrolls
    // (animated) after the next frame and the field is placed again at the end.
    void calculateEditFieldPosition(int row, int column);

    // The start of an edit without focus (a click): nothing for a read-only or unconfigured
    // column; with another edit open, that one is committed and this one opens after the next frame.
    void startEditingWithoutFocus(int row, int column);
    // The start of an edit with focus (a double click): the same, but the field takes the focus
    // with its whole text selected 100 ms after it is placed; the cell being edited only takes the
    // focus back.
    void startEditing(int row, int column);
    // The commit: the cell's value takes the typed text as entered by the user, onCellChanged
    // gets its stored form and is awaited (the grid stays usable), and the model takes the
    // callback's text, or the typed one. Ignored while the date picker is open, without an edit,
    // and while the open edit's commit already waits. Never fails: a failing callback leaves the
    // cell as stored; its edit, when still open, keeps the text with the reason under it, and
    // otherwise the user is told (tellNotWritten) unless the page told already.
    QCoro::Task<> stopEditing();
    // Drops the open edit without changing the model.
    void stopEditingWithoutSubmit();
    // Drops the open edit when its field does not have the focus.
    void hideTextFieldIfNotFocused();
    // Why the open edit's text was refused by its commit ("Not a valid number", "Not a valid
    // date", in the user's language); none while the text has not been refused. Cleared by a
    // change of the text and when the edit ends.
    std::optional<QString> editError() const;
    // The refusal of a typed text: none when the text is a value of the column's type (the
    // column's own check, on the value the commit would store; an empty text always passes).
    static std::optional<QString> checkTypedText(const Sheet &sheet, int row, int column, const QString &typed);

    // The field of the edit of that cell; nullptr when it has none.
    QLineEdit *editField(const QString &key) const;
    // The field of the open edit; nullptr without one.
    QLineEdit *editingField() const;
    // How many fields are held (edits whose field is not released yet).
    int editFieldCount() const;

    // The date picker of a date cell's edit, then the time picker when its column includes the
    // time; the picked date goes into the field in the user's pattern and is committed. Commits
    // wait while it is open.
    QCoro::Task<> handleDatePicker(int row, int column);
    bool datePickerOpen() const;

    // The open edit's field takes the focus now when it asked for it and shows (the grid's widget
    // calls it after each change of the state).
    void takeWantedFocus();

    // The on-screen keyboard's height; a change places the open edit's field again after the next frame.
    void setKeyboardInset(double inset);
    double keyboardInset() const;

    // ---- Keyboard (sheet_grid_keys.cpp) ----
    //
    // The keys of a spreadsheet, for the grid's widget while the keyboard is its (no edit field
    // has the focus). Each gives whether it took the key.

    // A printable text typed: into the open edit's field, which takes the focus (the first text
    // typed replaces the field's text, later ones follow it); with no edit open, the selected
    // cell's edit opens with the text when the cell can be edited in place.
    bool typeText(const QString &text);
    // F2: the open edit's field takes the focus with its whole text selected; with no edit open,
    // the selected cell's edit opens with focus.
    bool focusEdit();
    // The selection moves by rows and columns (kept inside the grid), as a click there selects:
    // an editable text, number or date cell opens its edit without focus; other cells are only
    // selected. An open edit is committed first when text was typed into it (false, and no move,
    // when the commit refuses the text), dropped otherwise. The new
    // cell is scrolled into view. From the selected cell, else the selected row's first cell or
    // the selected column's first cell, else the first cell.
    bool moveSelection(int rows, int columns);
    // The same to a cell.
    bool moveSelectionTo(int row, int column);
    // The cell a move by the keys starts from: the selected cell, else the selected row's first
    // cell or the selected column's first cell, else the first cell.
    std::pair<int, int> keyboardAnchor() const;
    // The rows that a page of the body holds (at least 1).
    int rowsPerPage() const;
    // The last configured column (stored, then virtual); 0 without one.
    int lastConfiguredColumn() const;
    // Scrolls the body, at once, by as little as brings the cell wholly into view.
    void ensureCellVisible(int row, int column);
    // The cell is wholly inside the body's view.
    bool isCellInView(int row, int column) const;
    // A commit waits for onCellChanged.
    bool isCommitting() const;
    // Enter and Tab in the open edit's field: the commit, then the selection moves by the rows and
    // columns (not when the commit refused the text; a move past the last row stays on it).
    QCoro::Task<> commitAndMove(int rows, int columns);
    // Enter or F2 on a selected picture, document, reference or paragraph cell: its dialog opens
    // as a click there opens it (a virtual picture or document shows read only). False for other
    // cells, which the key then serves as for any cell.
    bool openSelectedCellDialog();
    // Delete or Backspace on a selected cell: its value is cleared through the commit of its kind
    // (undoable as any change). Nothing for an empty, read-only or unconfigured cell; false when
    // nothing was cleared.
    bool clearSelectedCell();

    // ---- Search (SheetGridSearch, sheet_grid_search.h) ----

    bool searchVisible() const;
    const QString &searchQuery() const;
    const QList<CellMatch> &matches() const;
    int currentMatch() const;
    const GridSearchIndex *searchIndex() const;
    bool searchPending() const;
    void toggleSearch();
    void setSearchQuery(const QString &query);
    void performSearch(bool preserveCurrentMatch = false);
    void nextMatch();
    void previousMatch();
    void navigateToMatch(int index);

    // ---- Commits of the dialogs' cells (sheet_grid_commits.cpp) ----
    //
    // Each waits for the commits before it (the inline ones too), then finds its target in the
    // model shown then (a dialog stays open across a refresh): when its record or column is gone,
    // nothing is written and a red snack bar says why (told). While the page cannot write nothing
    // is written either (refused, with the reason). Otherwise it takes that model and
    // onCellChanged (a model handed over meanwhile is left alone), writes the model first,
    // repaints, calls onCellChanged with completion() and writes what it completes with. They
    // never fail: a failing callback (logged as "Error in onCellChanged callback: " and its text,
    // unless the page showed it) leaves the cell as it was before the commit, and the outcome
    // says so; the caller shows a refusal where the value was picked or typed, or tells the user.
    // The overloads by row and column take the target of that cell now.

    // A paragraph's text: afterwards the callback's text, or the text.
    QCoro::Task<CommitOutcome> commitText(CellTarget target, QString text);
    QCoro::Task<CommitOutcome> commitText(int row, int column, QString text);
    // A reference's key with its label as reference label: afterwards the callback's text, or the
    // key, with the label only when that text is not empty ("" clears cell and label).
    QCoro::Task<CommitOutcome> commitReference(CellTarget target, QString key, std::optional<QString> label);
    QCoro::Task<CommitOutcome> commitReference(int row, int column, QString key, std::optional<QString> label);
    // A picture or document: the text (always "" from the dialogs) written, the callback given the
    // file, a repaint at once; afterwards the callback's text, or the text. A failure is logged at
    // error level: the row still holds its file, and the cell shows it again.
    QCoro::Task<CommitOutcome> commitFile(CellTarget target, QString text, CustomFileState file);
    QCoro::Task<CommitOutcome> commitFile(int row, int column, QString text, CustomFileState file);

    // "Your change was not saved.", then the reason when there is one, in the user's language.
    static QString notSavedMessage(const std::optional<QString> &reason);
    // A refused commit: a red snack bar over the host says so (notSavedMessage). Nothing for the
    // others.
    void tellNotWritten(const CommitOutcome &outcome) const;
    // The commit, then tellNotWritten, while the grid lives: for what has no dialog to show it in.
    static QCoro::Task<> commitAndTell(QPointer<SheetGridState> grid, QCoro::Task<CommitOutcome> commit);

    // ---- Openers (SheetGridOpeners, sheet_grid_openers.h) ----

    // Installs what makes the cells' openers, and registers those of the window's cells.
    void setOpenerFactory(CellOpenerFactory factory);
    void registerOpener(ColumnType kind, const QString &key, CellOpener opener);
    CellOpener opener(ColumnType kind, const QString &key) const;
    int openerCount(ColumnType kind) const;

    // ---- Cells ----

    // What the cells of one column share; made once per column for a paint.
    struct ColumnFaces {
        int column = 0;
        ColumnType type{};
        bool isVirtual = false;
        bool disabled = false;
        bool inSelectedColumn = false;
    };
    ColumnFaces columnFaces(int column) const;

    // What the cell shows now.
    CellFace cellFace(int row, int column) const;
    CellFace cellFace(int row, const ColumnFaces &column) const;
    // The text a cell shows: its user-entered text while it is edited, else its display.
    QString shownText(int row, int column) const;
    // A virtual column's cell whose value failed ("#ERR").
    bool isErrorCell(int row, int column) const;

    // The text of the row in the first primary-key column (among the grid's columns); none when
    // there is no such column or the text is empty.
    static std::optional<QString> rowPrimaryKey(const Sheet &sheet, int columnCount, int row);
    // The row's non-empty texts of the other reference columns that have a "columnCode", by it.
    static OrderedMap<QString, QString> referenceSiblingValues(const Sheet &sheet, int columnCount, int row, int column);
    std::optional<QString> rowPrimaryKey(int row) const;
    OrderedMap<QString, QString> referenceSiblingValues(int row, int column) const;

    // A failed value's message split at blank lines: the last part is the expression (none with a
    // single part), the others joined again are the message.
    static std::pair<QString, std::optional<QString>> splitErrorMessage(const QString &message);
    // Shows the error of a computed cell in a dismissible dialog over the host, when it is shown:
    // the message, a gap of 20 and the expression.
    void displayErrorMsg(const QString &message);

    // ---- Row and column headers (sheet_grid_headers.cpp) ----
    //
    // The operations of the headers' menus act on what the menu was opened on (HeaderTarget): the
    // record by its key, the column by its name, wherever a refresh while the menu, a question or
    // a dialog was open has moved it. They call the page's callback with the target and the model
    // shown then, and await it. An edit still open is committed first: the indexes it holds would
    // name other cells once rows or columns move (an edit whose text the commit refuses stays
    // open, and the operation does not run). A removal, move or deletion then applies itself to
    // the model it started on, at the target's place there, only when the callback completed and
    // that model is still the grid's: a new model handed over meanwhile shows the sheet as stored
    // already, and is left alone. A callback that fails, or that the
    // page does not supply, leaves the grid as it was (cells, columns, widths, selection, row
    // keys); its failure is logged ("Error in onRowRemoved callback: " and the failure's text)
    // and shown once, in a red snack bar with the user's message (none more when the page showed
    // it already: AlreadyShownFailure).

    // The headers of the window's rows, never at or past the row count.
    QList<RowHeader> buildVisibleRowHeaders() const;
    // The headers of the window's columns, never past the last column.
    QList<ColumnHeader> buildVisibleColumnHeaders() const;

    // The open edit is committed (without waiting); the row becomes the selected row, clearing
    // the selected cell and column, and onCellSelected hears ""; the selected row itself is
    // cleared instead, with the selected cell.
    void toggleRowSelection(int row);
    // The same for a column.
    void toggleColumnSelection(int column);

    // The entries of the column's menu, the same for every column of a kind (stored, virtual); none
    // for a column without configuration. The moves stay among the columns of the column's kind
    // that the grid shows.
    static QList<ColumnMenuEntry> columnMenuEntries(const Sheet &sheet, int columnCount, int column);
    // The entry does something for the column: the others show disabled in their place.
    static bool columnMenuEntryApplies(const Sheet &sheet, int columnCount, int column, ColumnMenuEntry entry);
    bool columnMenuEntryApplies(int column, ColumnMenuEntry entry) const;
    // Those whose callback the page supplies (the divider only between two groups of entries).
    QList<ColumnMenuEntry> columnMenuEntries(int column) const;
    // The column has a menu: an entry at least.
    bool hasColumnMenu(int column) const { return !columnMenuEntries(column).isEmpty(); }
    // The rows have a menu: the page supplies onRowRemoved.
    bool hasRowMenu() const { return bool(m_params.onRowRemoved); }
    // The columns have resize handles: the page supplies onColumnWidthChanged.
    bool canResizeColumns() const { return bool(m_params.onColumnWidthChanged); }
    // What a menu opened now on the row or the column acts on: the record's key (none past the
    // records), the column's name (none for a column without one), with the index.
    HeaderTarget rowTarget(int row) const;
    HeaderTarget columnTarget(int column) const;
    // Runs the entry's operation for the column (the divider does nothing).
    QCoro::Task<> runColumnMenuEntry(ColumnMenuEntry entry, HeaderTarget column);

    // "Remove Row": onRowRemoved, then the rows below move up one row in the model as they
    // stood before the call (Sheet::takeRowShift); the selected row and cell are cleared.
    QCoro::Task<> performRowRemoval(HeaderTarget row);
    // onColumnAdded right before or right after the column; the model is left as it is.
    QCoro::Task<> addColumnBefore(HeaderTarget column);
    QCoro::Task<> addColumnAfter(HeaderTarget column);
    // onVirtualColumnAdded likewise.
    QCoro::Task<> addVirtualColumnBefore(HeaderTarget column);
    QCoro::Task<> addVirtualColumnAfter(HeaderTarget column);
    // onColumnEdited.
    QCoro::Task<> editColumn(HeaderTarget column);
    QCoro::Task<> moveColumnLeft(HeaderTarget column)
    {
        return performColumnMove(std::move(column), QStringLiteral("left"));
    }
    QCoro::Task<> moveColumnRight(HeaderTarget column)
    {
        return performColumnMove(std::move(column), QStringLiteral("right"));
    }
    QCoro::Task<> moveVirtualColumnLeft(HeaderTarget column)
    {
        return performVirtualColumnMove(std::move(column), QStringLiteral("left"));
    }
    QCoro::Task<> moveVirtualColumnRight(HeaderTarget column)
    {
        return performVirtualColumnMove(std::move(column), QStringLiteral("right"));
    }
    // onColumnMoved (onVirtualColumnMoved), then Sheet::moveColumn; the moved column is selected
    // where it went and the selected cell is cleared.
    QCoro::Task<> performColumnMove(HeaderTarget column, QString direction);
    QCoro::Task<> performVirtualColumnMove(HeaderTarget column, QString direction);
    // Asks "Delete Column" over the grid, naming the column; "Delete" runs performColumnDeletion,
    // "Cancel" nothing.
    QCoro::Task<> deleteColumn(HeaderTarget column);
    // onColumnDeleted, then Sheet::deleteColumn; the selected column and cell are cleared.
    QCoro::Task<> performColumnDeletion(HeaderTarget column);

    // A drag on a header's resize handle: the press takes the column and its width in use, each
    // move adds its distance to the width in use (50 to 500), and the release, when the width
    // changed, stores it in the model and tells onColumnWidthChanged (not awaited); when that
    // fails the width goes back to the one the drag began with. A move or a release for another
    // column than the one pressed does nothing; nothing starts without onColumnWidthChanged.
    void startColumnResize(int column);
    void dragColumnResize(int column, double distance);
    void endColumnResize(int column);
    std::optional<int> resizingColumn() const;

    // ---- Navigation ----

    // The last row with a cell whose display is not empty; none when every row is empty.
    std::optional<int> lastRowWithText() const;
    // Scroll the body (animated) to the top, or to the last row with text (the top when none).
    void goToFirstRow();
    void goToLastRow();

Q_SIGNALS:
    // The state changed: repaint.
    void changed();
    void windowChanged();
    // The search panel was opened: its field takes the focus.
    void searchFocusRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // One edit's field, with the number of the edit that made it (sheet_grid_state_p.h).
    struct EditField;
    // The state behind the grid (sheet_grid_state_p.h).
    struct Private;

    // The size of the body's view (the grid less its header band, row strip and scroll bars).
    QSize bodySize() const;
    // The open edit's field asks for the focus (takeWantedFocus).
    void wantFocus(bool selectAll);
    // The open edit is the one with that number.
    bool isCurrentEdit(int number) const;
    const EditField *findEditField(const QString &key) const;
    // Opens the edit of the cell with a fresh field; its number.
    int openEdit(int row, int column);
    // Runs `perform` at once, or, with another edit open, commits that one and runs it after the
    // next frame.
    void startAfterCommit(void (SheetGridState::*perform)(int, int), int row, int column);
    // Opens the edit and, after the next frame while it is still open, places its field and tells
    // `placed` the edit's number.
    void openAndPlace(int row, int column, std::function<void(int number)> placed);
    void performStartEditingWithoutFocus(int row, int column);
    void performStartEditing(int row, int column);
    QCoro::Task<> focusNewEdit(int number, int row, int column);
    QCoro::Task<> settleAfterFocus(int number, int row, int column);
    // Places the open edit's field again and repaints, when it is still edit `number`.
    void placeAgain(int number);
    // Releases the field of edit `number`, under the key or wherever the edit moved (once only).
    void releaseEditField(const QString &key, int number);
    // Another model, or a blank row's record created: every edit's field goes to its cell's new
    // place; the open edit, when its record or column is gone, is dropped, and the user told when
    // it held a change.
    void followEditsToModel();
    // Before another model is shown: the blank rows that targets hold keep their distance below
    // the records of `next` (a row the page filled meanwhile is its record).
    void placePendingRows(const std::shared_ptr<Sheet> &next);
    // After it: the selected cell goes to its record's and column's place; it goes when they are
    // gone.
    void followSelectionToModel(const std::optional<CellTarget> &selected);
    // What a commit writes into the model: before the page is called (none: nothing), and from
    // its answer (the callback's text, none to keep the committed one).
    struct CommitWrites {
        std::function<void(Sheet &, int row, int column)> before;
        std::function<void(Sheet &, int row, int column, const std::optional<QString> &answer)> after;
    };
    // One commit, in its turn: the cell found, the model written, the page called, the answer
    // written, the created record's key given to its blank row. A failure of the page puts the
    // cell back as it was; it is logged (at error level when `failureIsError`) unless the page
    // showed it.
    QCoro::Task<CommitOutcome> commitThroughPage(CellTarget target, QString text, std::optional<CustomFileState> file,
        CommitWrites writes, bool failureIsError = false);
    // Tells the user, over the host, why a change was not written.
    void showNotWritten(const QString &message) const;
    void clearEditing();
    // The value a text typed into the cell goes into (see stopEditing); `fromEmptyValue` tells
    // whether it is a copy of the column's empty value.
    static UIValue entryValue(const Sheet &sheet, int row, int column, bool *fromEmptyValue = nullptr);

    void setSelection(const QString &key);
    void registerWindowOpeners();

    SheetGridParams m_params;
    QPointer<QWidget> m_host;
    std::unique_ptr<Private> d;

    // The open edit is committed, then the whole row (or column) at the index is toggled;
    // onCellSelected hears "" when it became selected.
    void toggleWholeSelection(bool row, int index);

    // Where the target's record (`row`) or column stands in the model shown now; none once it is
    // gone. A target without a name keeps its index.
    std::optional<int> shownIndex(const HeaderTarget &target, bool row) const;
    // Commits the open edit, then calls the callback with (sheets, model, target, completion), the
    // target's index taken in that model, and awaits it, logging and showing its failure under
    // the callback's name. The model it called with when the callback completed; null when it
    // failed, is missing, the commit was refused, or the state is gone by then.
    QCoro::Task<std::shared_ptr<Sheet>> callHeaderCallback(QString name, HeaderTarget target, bool row,
        std::function<QCoro::Task<>(SheetList, std::shared_ptr<Sheet>, HeaderTarget, GridCompletion)> callback);
    // The end of a resize: the model takes the width and the page is told; its failure puts
    // `before` back.
    QCoro::Task<> saveColumnWidth(int column, double before, double width);
    // A move of either kind: the callback, then the model and the selection follow.
    QCoro::Task<> moveColumnBy(QString name, HeaderTarget column, QString direction,
        std::function<QCoro::Task<>(SheetList, std::shared_ptr<Sheet>, HeaderTarget, QString, GridCompletion)>
            callback);
};

} // namespace tabulon
