/*
 * Holds the working state of a sheet grid: the model shown, the column geometry, the window of
 * cells around the view, the selection, the open edit and the face of each cell. Much of it sits
 * in the private part, whose helpers for columns, window, openers and search answer the short
 * accessors. calculateVisibleRange compares the scroll position with the window kept, and only
 * when that window has to move renews the openers and signals it. Selecting a cell closes the open
 * edit; a new edit or a dialog follows only when none was open. A change of model goes through
 * updateSheet, where the order of the steps matters.
 */
#include "data_editor/viewer/sheet_grid_state.h"
#include "data_editor/viewer/sheet_grid_state_p.h"

#include "data_editor/viewer/cells/file_cell.h"
#include "data_editor/viewer/cells/generic_cell.h"
#include "data_editor/viewer/cells/paragraph_cell.h"
#include "data_editor/viewer/cells/reference_cell.h"
#include "data_editor/viewer/grid_scroll_animation.h"
#include "l10n/app_localizations.h"
#include "model/error_variable.h"
#include "utils/async.h"
#include "ui_kit/dialogs.h"

#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tabulon {

namespace {

// The text a cell's value gives for entry; "" for a cell without value.
QString userEnteredText(const Sheet &sheet, int row, int column)
{
    const std::optional<UIValue> value = sheet.findCell(row, column);
    return value ? value->getUserEnteredValue() : QString();
}

// These kinds open a dialog when selectCell is asked to edit; text, number and date cells get a
// field in place.
bool opensADialog(ColumnType type)
{
    return type == ColumnType::image || type == ColumnType::document || type == ColumnType::reference
        || type == ColumnType::paragraph;
}

// Shows the message and, when there is one, the expression under it in a fixed-width font. The
// arguments are taken by value because the coroutine goes on after its caller has returned.
QCoro::Task<> showComputedError(QPointer<QWidget> host, QString message, std::optional<QString> expression)
{
    // A guarded pointer: the host can be destroyed while the dialog is open and takes this child
    // with it, so the pointer is tested again after the wait.
    QPointer<QDialog> dialog = new QDialog(host);
    dialog->setObjectName(QStringLiteral("computedErrorDialog"));
    dialog->setWindowTitle(QString());
    dialog->setMinimumWidth(320);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(0);
    auto *messageLabel = new QLabel(message, dialog);
    messageLabel->setObjectName(QStringLiteral("errorMessage"));
    messageLabel->setWordWrap(true);
    messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(messageLabel);
    if (expression) {
        layout->addSpacing(20);
        auto *expressionLabel = new QLabel(*expression, dialog);
        expressionLabel->setObjectName(QStringLiteral("errorExpression"));
        expressionLabel->setWordWrap(true);
        expressionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont monospace = expressionLabel->font();
        // The hint guides the choice of a replacement where no family called "monospace" is
        // installed.
        monospace.setStyleHint(QFont::Monospace);
        monospace.setFamily(QStringLiteral("monospace"));
        expressionLabel->setFont(monospace);
        layout->addWidget(expressionLabel);
    }
    // A way out that every user finds, besides Escape and a click outside.
    layout->addSpacing(20);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *close = new QPushButton(tr2(QStringLiteral("Close"), QStringLiteral("Fermer")), dialog);
    close->setObjectName(QStringLiteral("closeButton"));
    // As the default button it also answers Enter; its click rejects the dialog, which is what
    // Escape does.
    close->setDefault(true);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    co_await showDialog(dialog);
    if (dialog)
        dialog->deleteLater();
}

} // namespace

// The sheet must not be null: the methods below read it without a test. The host is the parent of
// this object and so owns it, when there is one.
SheetGridState::SheetGridState(SheetGridParams params, QWidget *host)
    : QObject(host), m_params(std::move(params)), m_host(host), d(std::make_unique<Private>(*this))
{
    Q_ASSERT(m_params.sheet);
    // The page hears the grid's commits one after the other (commitThroughPage): Enter moves on
    // at once, and the value typed next reaches the page after the one before it.
    d->m_commitTurn = std::make_shared<AsyncMutex>();
    // Set directly and not through setSelection, so that neither changed nor onCellSelected goes
    // out during construction.
    d->m_selection.setCell(m_params.initialSelectedCell);
    loadColumnWidths();
}

SheetGridState::~SheetGridState()
{
    // Fields live in the host; without one they are this state's own.
    for (const EditField &field : std::as_const(d->m_editFields)) {
        if (field.line && !field.line->parent())
            delete field.line.data();
    }
}

QWidget *SheetGridState::host() const { return m_host; }
QScrollBar *SheetGridState::horizontalBar() const { return d->m_horizontal; }
QScrollBar *SheetGridState::verticalBar() const { return d->m_vertical; }
VisibleWindow SheetGridState::visibleWindow() const { return d->m_window.window(); }
int SheetGridState::windowChangeCount() const { return d->m_window.changeCount(); }
std::optional<QString> SheetGridState::selectedCell() const { return d->m_selection.cell(); }
std::optional<int> SheetGridState::selectedRow() const { return d->m_selection.row(); }
std::optional<int> SheetGridState::selectedColumn() const { return d->m_selection.column(); }
std::optional<QString> SheetGridState::editingCell() const { return d->m_editingCell; }
std::optional<QPoint> SheetGridState::editFieldPosition() const { return d->m_editFieldPosition; }
bool SheetGridState::firstFocus() const { return d->m_firstFocus; }
const std::optional<QString> &SheetGridState::readOnlyReason() const { return d->m_readOnlyReason; }
std::optional<QString> SheetGridState::editError() const { return d->m_editError; }
QLineEdit *SheetGridState::editingField() const { return d->m_editingCell ? editField(*d->m_editingCell) : nullptr; }
int SheetGridState::editFieldCount() const { return int(d->m_editFields.size()); }
bool SheetGridState::datePickerOpen() const { return d->m_datePickerOpen; }
double SheetGridState::keyboardInset() const { return d->m_keyboardInset; }
bool SheetGridState::isCommitting() const { return !d->m_committing.empty(); }
bool SheetGridState::searchVisible() const { return d->m_search.visible(); }
const QString &SheetGridState::searchQuery() const { return d->m_search.query(); }
const QList<CellMatch> &SheetGridState::matches() const { return d->m_search.matches(); }
int SheetGridState::currentMatch() const { return d->m_search.currentMatch(); }
const GridSearchIndex *SheetGridState::searchIndex() const { return d->m_search.index(); }
bool SheetGridState::searchPending() const { return d->m_search.pending(); }
void SheetGridState::toggleSearch() { d->m_search.toggle(); }
void SheetGridState::setSearchQuery(const QString &query) { d->m_search.setQuery(query); }
void SheetGridState::performSearch(bool preserveCurrentMatch) { d->m_search.perform(preserveCurrentMatch); }
void SheetGridState::nextMatch() { d->m_search.next(); }
void SheetGridState::previousMatch() { d->m_search.previous(); }
void SheetGridState::navigateToMatch(int index) { d->m_search.navigateTo(index); }
std::optional<int> SheetGridState::resizingColumn() const { return d->m_columns.resizing(); }
CellFace SheetGridState::cellFace(int row, int column) const { return cellFace(row, columnFaces(column)); }
// The number tells whether the edit open now is the one the caller started with. commitAndMove
// relies on it after starting a commit, which may already have closed that edit.
bool SheetGridState::isCurrentEdit(int number) const { return d->m_editingCell && d->m_editingNumber == number; }

void SheetGridState::attachScrollBars(QScrollBar *horizontal, QScrollBar *vertical)
{
    d->m_horizontal = horizontal;
    d->m_vertical = vertical;
}

// A bar that is not attached counts as unscrolled, so the offset is 0 on that axis.
QPoint SheetGridState::scrollOffset() const
{
    return {d->m_horizontal ? d->m_horizontal->value() : 0, d->m_vertical ? d->m_vertical->value() : 0};
}

// Takes the model and sheet list the page now shows. The same pointer counts as the same model:
// widths, openers, edit and search are then left alone. For another model, the selected cell's
// target is read and the pending rows are placed while sheet() still gives the former one; the
// steps after the assignment need sheet() to give the new one.
void SheetGridState::updateSheet(std::shared_ptr<Sheet> sheet, SheetList sheets, std::optional<QString> initialSelectedCell)
{
    Q_ASSERT(sheet);
    // Only a change in the page's initial cell moves the selection. Passing the same one again
    // keeps the cell the user has selected since.
    if (initialSelectedCell != m_params.initialSelectedCell) {
        m_params.initialSelectedCell = initialSelectedCell;
        d->m_selection.setCell(std::move(initialSelectedCell));
    }
    const bool anotherModel = sheet != m_params.sheet;
    // The selected cell's record and column, as the model shown until now has them.
    std::optional<CellTarget> selected;
    if (anotherModel) {
        if (const auto cell = d->m_selection.cell() ? parseCellKey(*d->m_selection.cell()) : std::nullopt)
            selected = targetOf(cell->first, cell->second);
        placePendingRows(sheet);
    }
    m_params.sheet = std::move(sheet);
    m_params.sheets = std::move(sheets);
    if (anotherModel) {
        loadColumnWidths();
        // The window is not worked out again here; registerWindow cuts it to the rows and columns
        // the new model has.
        registerWindowOpeners();
        // An open edit keeps to its record and column, wherever the new model has them, and so
        // does the selection: what a key does next acts on the record the user chose.
        followEditsToModel();
        followSelectionToModel(selected);
        // This drops the search index; a search that is shown runs again at a later turn of the
        // event loop.
        d->m_search.modelChanged();
    }
    Q_EMIT changed();
}

// The callback can outlive this state, so it holds a guarded pointer and its own copies of the
// notifier and the sheet's id. While the state lives, a missing cell becomes the current selection
// and a missing id the current sheet's. Once it is gone, the copied id stands in and a missing
// cell stays missing.
GridCompletion SheetGridState::completion() const
{
    return [self = QPointer<const SheetGridState>(this), notify = m_params.notifyUpdate, sheetId = sheet()->id](
               std::optional<QString> selectedCell, std::optional<QString> id) {
        if (!notify)
            return;
        if (!selectedCell && self)
            selectedCell = self->selectedCell();
        notify(std::move(selectedCell), id ? std::move(id) : (self ? self->sheet()->id : sheetId));
    };
}

// Replaces only the callbacks listed here. The model, the sheet list, the notifier and
// onCellSelected keep their values.
void SheetGridState::setPageCallbacks(const SheetGridParams &callbacks)
{
    m_params.onCellChanged = callbacks.onCellChanged;
    m_params.onRowRemoved = callbacks.onRowRemoved;
    m_params.onColumnAdded = callbacks.onColumnAdded;
    m_params.onColumnDeleted = callbacks.onColumnDeleted;
    m_params.onColumnEdited = callbacks.onColumnEdited;
    m_params.onVirtualColumnAdded = callbacks.onVirtualColumnAdded;
    m_params.onColumnMoved = callbacks.onColumnMoved;
    m_params.onVirtualColumnMoved = callbacks.onVirtualColumnMoved;
    m_params.onColumnWidthChanged = callbacks.onColumnWidthChanged;
    Q_EMIT changed();
}

// ---- Geometry ----

int SheetGridState::rowHeaderWidth() const
{
    return rowHeaderWidthFor(sheet()->rowCount);
}

int SheetGridState::rowHeaderWidthFor(int rowCount)
{
    // Every digit as wide as the widest one, measured once.
    static const int digitWidth = [] {
        // Measured at the first call and not at program start, since fonts need the application
        // object to exist.
        QFont font;
        font.setPixelSize(12);
        font.setWeight(QFont::Medium);
        const QFontMetrics metrics(font);
        int widest = 0;
        for (char digit = '0'; digit <= '9'; ++digit)
            widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
        return widest;
    }();
    // A count below 1 is measured as 1, so a minus sign never adds to the width.
    const int digits = int(QString::number(std::max(rowCount, 1)).size());
    // The fixed parts add up to 36. If a digit were 7 pixels wide, 12345 rows would need 36 + 5 *
    // 7 = 71 pixels; kRowHeaderWidth stays the least width.
    const int needed = 4 + digits * digitWidth + 4 + 26 + 2;
    return std::max(int(kRowHeaderWidth), needed);
}

double SheetGridState::getColumnWidth(int column) const
{
    return d->m_columns.width(column);
}

double SheetGridState::getColumnLeft(int column) const
{
    return d->m_columns.left(column);
}

// The left edge of the column just past the last one is the sum of all the widths.
double SheetGridState::getTotalWidth() const
{
    return getColumnLeft(columnCount());
}

int SheetGridState::columnAt(double x) const
{
    return d->m_columns.columnAt(x, columnCount());
}

void SheetGridState::loadColumnWidths()
{
    d->m_columns.load(*sheet());
}

// Changes the width the grid works with and leaves the model's as it is. calculateVisibleRange
// emits changed itself when the window moves, so the signal is emitted here only when it did not.
void SheetGridState::setColumnWidthInUse(int column, double width)
{
    d->m_columns.setWidth(column, width);
    // Columns moved: the window may need others.
    if (!calculateVisibleRange())
        Q_EMIT changed();
}

// ---- Column widths in use ----

void SheetGridColumns::load(const Sheet &sheet)
{
    // Replaces the widths as a whole: one given through setWidth that the model does not have is
    // lost here.
    m_widths = sheet.columnWidths();
}

// The map holds only columns with a width of their own; the others fall back to the default.
double SheetGridColumns::width(int column) const
{
    const auto found = m_widths.find(column);
    return found == m_widths.end() ? SheetGridState::kDefaultColumnWidth : found->second;
}

// Adds up the widths before the column, so a call costs more the further right the column lies.
// With widths 100, 150 and 80, column 2 starts at 250.
double SheetGridColumns::left(int column) const
{
    double left = 0;
    for (int c = 0; c < column; ++c)
        left += width(c);
    return left;
}

// A column includes its left edge and not its right one. With two columns 100 and 150 wide, x = 99
// gives column 0, x = 100 gives column 1, and x = 250 gives -1, as does a negative x.
int SheetGridColumns::columnAt(double x, int count) const
{
    if (x < 0)
        return -1;
    double left = 0;
    for (int c = 0; c < count; ++c) {
        left += width(c);
        if (x < left)
            return c;
    }
    return -1;
}

// A width beyond either limit is held at that limit, and a column that had no entry gets one.
void SheetGridColumns::setWidth(int column, double width)
{
    m_widths[column] = std::clamp(width, SheetGridState::kMinColumnWidth, SheetGridState::kMaxColumnWidth);
}

void SheetGridColumns::startResize(int column)
{
    m_resizing = column;
    m_resizeStartWidth = width(column);
}

// Ends the resize and gives the width the column had when it started. For a column that is not
// being resized it answers nothing and leaves a resize of another column under way.
std::optional<double> SheetGridColumns::endResize(int column)
{
    if (m_resizing != column)
        return std::nullopt;
    m_resizing.reset();
    return std::exchange(m_resizeStartWidth, 0);
}

// ---- Visible window ----

QSize SheetGridState::windowSize() const
{
    // The size is that of the whole top-level window, not of the host. Without a host, or before
    // the window has a size, the fallback lets a range be worked out all the same.
    const QWidget *window = m_host ? m_host->window() : nullptr;
    if (!window || window->width() <= 0 || window->height() <= 0)
        return kFallbackWindowSize;
    return window->size();
}

// Returns whether the window moved. The openers are renewed before the signals, so that whoever
// hears them finds those of the new window.
bool SheetGridState::calculateVisibleRange()
{
    if (!d->m_window.follow(scrollOffset(), windowSize(), sheet()->rowCount, columnCount(), d->m_columns))
        return false;
    registerWindowOpeners();
    Q_EMIT windowChanged();
    Q_EMIT changed();
    return true;
}

// Works out the rows and columns in view plus kWindowMargin on each side, and adopts them only
// when a bound moved far enough or a cell in view lies outside the window kept. Small scrolls
// therefore change nothing, and the margin covers them. Returns whether the window was replaced.
bool SheetGridWindow::follow(QPoint offset, QSize size, int rowCount, int columnCount, const SheetGridColumns &columns)
{
    constexpr int kRowHeight = SheetGridState::kRowHeight;
    constexpr int kWindowMargin = SheetGridState::kWindowMargin;
    constexpr int kWindowMoveThreshold = SheetGridState::kWindowMoveThreshold;
    // An empty sheet still gets a window of row 0 and column 0, which keeps the clamps below
    // valid; users of the window must check it against the real counts, as registerWindow does.
    const int lastRowIndex = std::max(0, rowCount - 1);
    const int lastColumnIndex = std::max(0, columnCount - 1);

    VisibleWindow next;
    // The lower bound before the margin is the row after the last one in view. If rows were 40
    // pixels high, an offset of 100 and a height of 200 would give floor(2.5) = 2 and ceil(7.5) =
    // 8, while row 7 is the last one seen.
    next.firstRow = std::clamp(int(std::floor(offset.y() / double(kRowHeight))) - kWindowMargin, 0, lastRowIndex);
    next.lastRow = std::clamp(
        int(std::ceil((offset.y() + size.height()) / double(kRowHeight))) + kWindowMargin, 0, lastRowIndex);

    // The first column whose right edge passes the view's left edge, and the first that starts
    // beyond its right edge; -1 means none was found. With columns 100 wide, an offset of 150 and
    // a width of 200 they are 1 and 4, while columns 1 to 3 are in view.
    int firstVisible = -1;
    int lastVisible = -1;
    double left = 0;
    for (int c = 0; c < columnCount; ++c) {
        const double right = left + columns.width(c);
        if (firstVisible < 0 && right > offset.x())
            firstVisible = c;
        if (lastVisible < 0 && left > offset.x() + size.width())
            lastVisible = c;
        left = right;
    }
    // With no column starting beyond the view, the last column is the bound.
    next.firstColumn = std::clamp(std::max(firstVisible, 0) - kWindowMargin, 0, lastColumnIndex);
    next.lastColumn = std::clamp((lastVisible < 0 ? lastColumnIndex : lastVisible) + kWindowMargin, 0, lastColumnIndex);

    const auto moved = [](int a, int b) { return std::abs(a - b) >= kWindowMoveThreshold; };
    // Near the last row or column a bound is held at the edge and moves by less than it should: a
    // scroll there could bring cells outside the window into view, which would then show nothing.
    const int shownFirstRow = std::clamp(int(std::floor(offset.y() / double(kRowHeight))), 0, lastRowIndex);
    const int shownLastRow = std::min(lastRowIndex, int(std::ceil((offset.y() + size.height()) / double(kRowHeight))));
    // These are the bounds without the margin: what the user can see now, which the window kept
    // must contain.
    const int shownFirstColumn = std::max(firstVisible, 0);
    const int shownLastColumn = lastVisible < 0 ? lastColumnIndex : std::min(lastVisible, lastColumnIndex);
    const bool shownInside = shownFirstRow >= m_window.firstRow && shownLastRow <= m_window.lastRow
        && shownFirstColumn >= m_window.firstColumn && shownLastColumn <= m_window.lastColumn;
    // A move of exactly the threshold counts. With a threshold of 5, say, a window whose first row
    // is 20 is kept while the first row wanted is 16 to 24, provided the other bounds hold too.
    if (shownInside && !moved(next.firstRow, m_window.firstRow) && !moved(next.lastRow, m_window.lastRow)
        && !moved(next.firstColumn, m_window.firstColumn) && !moved(next.lastColumn, m_window.lastColumn)) {
        return false;
    }
    m_window = next;
    ++m_changes;
    return true;
}

// ---- Selection and editing ----

bool SheetGridState::isCellDisabled(int column) const
{
    // The whole grid being read only, a read-only column and a column without configuration each
    // disable a cell. The row plays no part, so columnFaces can work this out once for a column.
    return d->m_readOnlyReason || sheet()->isColumnReadonly(column) || !sheet()->hasColumnConfig(column);
}

// A reason makes the grid read only and an empty optional lifts that. An open edit nothing was
// typed into is closed, as it loses nothing; one with typed text stays open with the reason as its
// error, so that the text is not thrown away.
void SheetGridState::setReadOnly(std::optional<QString> reason)
{
    if (reason == d->m_readOnlyReason)
        return;
    d->m_readOnlyReason = std::move(reason);
    if (d->m_readOnlyReason && d->m_editingCell) {
        const EditField *field = findEditField(*d->m_editingCell);
        if (!field || !field->typedInto)
            stopEditingWithoutSubmit();
        else
            d->m_editError = d->m_readOnlyReason;
    } else if (!d->m_readOnlyReason && d->m_editingCell) {
        d->m_editError.reset();
    }
    Q_EMIT changed();
}

// Selects the cell and closes the open edit without committing it here. The field is released
// while m_editingCell and its number still name it, hence before clearEditing. The page is told
// last, when the state is settled.
void SheetGridState::setSelection(const QString &key)
{
    d->m_selection.selectCell(key);
    if (d->m_editingCell)
        releaseEditField(*d->m_editingCell, d->m_editingNumber);
    clearEditing();
    Q_EMIT changed();
    if (m_params.onCellSelected)
        m_params.onCellSelected(key);
}

// Without startEditing the cell is only selected, as the search does. With it, a text, number or
// date cell opens its field and the other kinds open their dialog, provided the cell is not
// disabled.
void SheetGridState::selectCell(int row, int column, bool startEditing)
{
    // A scroll still under way for an earlier cell would drop the edit this one opens.
    stopScrollAnimation(d->m_vertical);
    stopScrollAnimation(d->m_horizontal);
    const ColumnConfig config = sheet()->getColumnConfig(column);
    const bool editable = !isCellDisabled(column);
    const bool inPlace = startEditing && editable
        && (config.type == ColumnType::text || config.type == ColumnType::number || config.type == ColumnType::date);
    // A virtual picture or document opens its dialog even in a disabled column, so that it can
    // still be looked at.
    const bool virtualFile = config.isVirtual && (config.type == ColumnType::image || config.type == ColumnType::document);
    const bool dialog = startEditing && ((editable && opensADialog(config.type)) || virtualFile);
    const QString key = cellKey(row, column);

    // A selection that closes an open edit opens nothing itself: the cell must be selected once
    // more to be edited. moveSelectionTo ends the edit beforehand and so does not stop here.
    if (d->m_editingCell) {
        stopEditingWithoutSubmit();
        setSelection(key);
        return;
    }
    // The selection comes first because setSelection closes any open edit and would close the one
    // started next.
    setSelection(key);
    if (inPlace)
        startEditingWithoutFocus(row, column);
    if (dialog) {
        const ColumnType kind = config.type;
        // The dialog waits for the next turn of the event loop. By then the selection may have
        // moved, in which case nothing opens, and the openers may have been renewed, so the opener
        // is looked up only then. With this state as the timer's context, nothing runs once it is
        // destroyed.
        QTimer::singleShot(0, this, [this, key, kind] {
            if (d->m_selection.cell() != key)
                return;
            if (const CellOpener open = opener(kind, key))
                open();
        });
    }
}

// ---- Openers ----

void SheetGridState::setOpenerFactory(CellOpenerFactory factory)
{
    // Registering at once gives the cells already in the window their openers without waiting for
    // a scroll.
    d->m_openers.setFactory(std::move(factory));
    registerWindowOpeners();
}

// With a factory set, an opener registered here lasts until the window or the model next changes,
// when the maps are refilled.
void SheetGridState::registerOpener(ColumnType kind, const QString &key, CellOpener opener)
{
    d->m_openers.registerOpener(kind, key, std::move(opener));
}

CellOpener SheetGridState::opener(ColumnType kind, const QString &key) const
{
    return d->m_openers.opener(kind, key);
}

int SheetGridState::openerCount(ColumnType kind) const
{
    return d->m_openers.count(kind);
}

// The cells register their openers whenever they are built: here, whenever the window or the
// model changes, the openers are those of the window's cells.
void SheetGridState::registerWindowOpeners()
{
    d->m_openers.registerWindow(*this, d->m_window.window());
}

// ---- Cells ----

QString SheetGridState::shownText(int row, int column) const
{
    // The cell being edited gives its value as entered; the others give their display.
    if (d->m_editingCell && *d->m_editingCell == cellKey(row, column))
        return userEnteredText(*sheet(), row, column);
    return sheet()->cellDisplay(row, column).text;
}

// Only a virtual column can hold a failed value: the same prefix typed into an ordinary column
// stays plain text.
bool SheetGridState::isErrorCell(int row, int column) const
{
    const ColumnConfig *config = sheet()->findColumnConfig(column);
    return config && config->isVirtual && sheet()->cellText(row, column).startsWith(ErrorVariable::prefix());
}

// Gathers what the cells of a column have in common, so that going through many rows looks up the
// configuration and the disabled state once. It describes the moment it is made: a change of
// selection, model or read-only state calls for a new one.
SheetGridState::ColumnFaces SheetGridState::columnFaces(int column) const
{
    ColumnFaces faces;
    faces.column = column;
    if (const ColumnConfig *config = sheet()->findColumnConfig(column)) {
        faces.type = config->type;
        faces.isVirtual = config->isVirtual;
    }
    faces.disabled = isCellDisabled(column);
    faces.inSelectedColumn = d->m_selection.column() == column;
    return faces;
}

// Keeps displays so that a cell asked for again is not formatted again. All are dropped when the
// model or its revision changes, and also when kMaxKeptTexts is reached, which bounds the memory.
// The reference points into the hash, so it must not be kept past the next call, which may clear
// or regrow it.
const UIFormattedValue &SheetGridDisplays::display(const Sheet &sheet, int row, int column)
{
    if (m_model != &sheet || m_revision != sheet.revision()) {
        m_displays.clear();
        m_model = &sheet;
        m_revision = sheet.revision();
    }
    const quint64 id = cellId(row, column);
    if (const auto found = m_displays.constFind(id); found != m_displays.constEnd())
        return *found;
    if (m_displays.size() >= CellPainter::kMaxKeptTexts)
        m_displays.clear();
    return *m_displays.insert(id, sheet.cellDisplay(row, column));
}

// The error test comes before the choice by kind, so that a failed value in a picture or document
// column is not read as a file. A text cell, and a cell of any other kind while it is edited, ends
// at the plain face.
CellFace SheetGridState::cellFace(int row, const ColumnFaces &column) const
{
    const QString key = cellKey(row, column.column);
    // An empty optional equals no key, so without an open edit this is false; the selection flags
    // below work the same way.
    const bool editing = d->m_editingCell == key;
    CellFlags flags;
    flags.selected = d->m_selection.cell() == key;
    flags.disabled = column.disabled;
    flags.inSelectedRow = d->m_selection.row() == row;
    flags.inSelectedColumn = column.inSelectedColumn;

    // A value that failed is stored as "__ERROR__…", which no number or date reads: its display is
    // that text, so the stored text tells.
    if (column.isVirtual && sheet()->cellText(row, column.column).startsWith(ErrorVariable::prefix()))
        return CellFace::error(m_host, flags);
    if (!editing) {
        switch (column.type) {
        case ColumnType::image:
            return FileCell::face(m_host, flags, sheet()->cellText(row, column.column), FileCell::Kind::picture);
        case ColumnType::document:
            return FileCell::face(m_host, flags, sheet()->cellText(row, column.column), FileCell::Kind::document);
        case ColumnType::number:
        case ColumnType::date:
            return GenericTextCell::face(m_host, flags, d->m_displays.display(*sheet(), row, column.column));
        case ColumnType::reference:
            return ReferenceCell::face(m_host, flags, shownText(row, column.column),
                sheet()->getCellReferenceLabel(row, column.column));
        case ColumnType::paragraph:
            return ParagraphCell::face(m_host, flags, shownText(row, column.column));
        case ColumnType::text:
            break;
        }
    }
    return CellFace::plainText(m_host, flags, shownText(row, column.column));
}

// The first column marked as primary key decides: if its cell is empty the answer is empty, even
// when a later column is marked too. The model is a parameter, so one that is not shown can be
// asked as well.
std::optional<QString> SheetGridState::rowPrimaryKey(const Sheet &sheet, int columnCount, int row)
{
    for (int column = 0; column < columnCount; ++column) {
        if (!sheet.getColumnConfig(column).isPrimaryKey)
            continue;
        const QString key = userEnteredText(sheet, row, column);
        return key.isEmpty() ? std::nullopt : std::optional(key);
    }
    return std::nullopt;
}

// The entered texts of the row's other reference cells, by column code. Columns without a code and
// empty cells are left out, and of two columns with the same code the later one counts. If columns
// coded "country" and "city" hold FR and Paris, asking for the city column gives only country =
// FR.
OrderedMap<QString, QString> SheetGridState::referenceSiblingValues(
    const Sheet &sheet, int columnCount, int row, int column)
{
    OrderedMap<QString, QString> siblings;
    for (int other = 0; other < columnCount; ++other) {
        if (other == column)
            continue;
        const ColumnConfig config = sheet.getColumnConfig(other);
        const QString code = config.textParameter(ColumnConfig::columnCode());
        if (config.type != ColumnType::reference || code.isEmpty())
            continue;
        const QString text = userEnteredText(sheet, row, other);
        if (!text.isEmpty())
            siblings[code] = text;
    }
    return siblings;
}

std::optional<QString> SheetGridState::rowPrimaryKey(int row) const
{
    return rowPrimaryKey(*sheet(), columnCount(), row);
}

OrderedMap<QString, QString> SheetGridState::referenceSiblingValues(int row, int column) const
{
    return referenceSiblingValues(*sheet(), columnCount(), row, column);
}

// The part after the last blank line is the expression, the rest is the message. "Bad value", a
// blank line and "A / B" give "Bad value" and "A / B"; of three parts the first two are joined
// again. Without a blank line there is no expression.
std::pair<QString, std::optional<QString>> SheetGridState::splitErrorMessage(const QString &message)
{
    QStringList parts = message.split(QStringLiteral("\n\n"));
    if (parts.size() < 2)
        return {message, std::nullopt};
    const QString expression = parts.takeLast();
    return {parts.join(QStringLiteral("\n\n")), expression};
}

// With the host gone or hidden the message is dropped, not kept for later. The dialog runs on its
// own, so this returns without waiting for it to close.
void SheetGridState::displayErrorMsg(const QString &message)
{
    if (!m_host || !m_host->isVisible())
        return;
    auto [text, expression] = splitErrorMessage(message);
    spawn(showComputedError(m_host, std::move(text), std::move(expression)));
}

// ---- Navigation ----

std::optional<int> SheetGridState::lastRowWithText() const
{
    // Reads upwards from the smaller of the two counts, so rows beyond the stored ones cost
    // nothing: with 10000 rows of which 40 are stored, it starts at row 39. With none stored the
    // loop does not run and the answer is empty.
    for (int row = std::min(sheet()->rowCount, sheet()->storedRowCount()) - 1; row >= 0; --row) {
        for (int column = 0; column < columnCount(); ++column) {
            if (!sheet()->cellDisplay(row, column).text.isEmpty())
                return row;
        }
    }
    return std::nullopt;
}

void SheetGridState::goToFirstRow()
{
    animateScrollTo(d->m_vertical, 0);
}

// Aims at the top edge of the last row that shows text, not at the end of the sheet; without such
// a row it goes to the top.
void SheetGridState::goToLastRow()
{
    const std::optional<int> target = lastRowWithText();
    animateScrollTo(d->m_vertical, target ? *target * kRowHeight : 0);
}

} // namespace tabulon
