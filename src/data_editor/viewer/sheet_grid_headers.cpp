// The grid state's side of the row and column headers: what they show, the selection of a whole
// row or column, the operations of their menus and the resizing of columns.

#include "data_editor/viewer/sheet_grid_state.h"
#include "data_editor/viewer/sheet_grid_state_p.h"

#include "l10n/app_localizations.h"
#include "model/user_error.h"
#include "utils/async.h"
#include "ui_kit/confirm_dialog.h"
#include "utils/logger.h"
#include "ui_kit/snack_bar.h"

#include <algorithm>

namespace tabulon {

namespace {

// The direction word that moveColumnBy compares with to choose the sign of its step; a direction
// of any other value is counted there as a step to the right.
QString leftDirection()
{
    return QStringLiteral("left");
}

// Logs the failure of the page's callback and shows it once, unless the page showed it already.
void reportFailure(const QPointer<QWidget> &host, const QString &name, std::exception_ptr error)
{
    // The log line is written for every failure, including one the page has shown itself; only the
    // snack bar below is skipped for those.
    Logger::debug(QStringLiteral("Error in ") + name + QStringLiteral(" callback: ") + Logger::describe(error));
    try {
        // Rethrowing is how the type held in the exception_ptr is found out. AlreadyShownFailure
        // returns from here, and any other type falls through to the snack bar.
        std::rethrow_exception(error);
    } catch (const AlreadyShownFailure &) {
        return;
    } catch (...) {
    }
    if (host)
        SnackBar::showError(host, UserError::getAndLogErrorMsg(error));
}

// An operation whose callback the page does not supply: its entry is not offered, so only a
// caller of the grid's own functions gets here.
void reportMissing(const QPointer<QWidget> &host, const QString &name)
{
    Logger::debug(QStringLiteral("Error in ") + name + QStringLiteral(" callback: the page gave no ") + name);
    if (host)
        SnackBar::showError(host, tr2(QStringLiteral("This action is not available."),
                                      QStringLiteral("Cette action n'est pas disponible.")));
}

} // namespace

// ---- What the headers show ----

QList<RowHeader> SheetGridState::buildVisibleRowHeaders() const
{
    QList<RowHeader> headers;
    // The window may reach past the sheet, so its last row is cut to the last existing one. With
    // 10 rows and a window of 5 to 20, the headers run from 5 to 9; with no rows, last is -1 and
    // the loop adds nothing.
    const int last = std::min(d->m_window.window().lastRow, sheet()->rowCount - 1);
    for (int row = d->m_window.window().firstRow; row <= last; ++row)
        headers.append({row, row * kRowHeight, QString::number(row + 1), d->m_selection.row() == row});
    return headers;
}

QList<ColumnHeader> SheetGridState::buildVisibleColumnHeaders() const
{
    QList<ColumnHeader> headers;
    const int last = std::min(d->m_window.window().lastColumn, columnCount() - 1);
    // Only the first column's left edge is looked up. The following ones come from adding up the
    // widths, so left must grow by the same width that the header is given.
    double left = getColumnLeft(d->m_window.window().firstColumn);
    for (int column = d->m_window.window().firstColumn; column <= last; ++column) {
        ColumnHeader header;
        header.column = column;
        header.left = left;
        header.width = getColumnWidth(column);
        header.name = sheet()->getColumnName(column);
        header.customName = sheet()->customColumnNames().contains(column);
        // A column may have no configuration. It is then shown as text and gets no menu button,
        // even when it is selected.
        const ColumnConfig *config = sheet()->findColumnConfig(column);
        header.type = config ? config->type : ColumnType::text;
        header.readOnly = isCellDisabled(column);
        header.selected = d->m_selection.column() == column;
        header.menuButton = header.selected && config && hasColumnMenu(column);
        headers.append(header);
        left += header.width;
    }
    return headers;
}

// ---- Selection ----

void SheetGridState::toggleRowSelection(int row)
{
    toggleWholeSelection(true, row);
}

void SheetGridState::toggleColumnSelection(int column)
{
    toggleWholeSelection(false, column);
}

// Shared by the row and column toggles: an open edit is ended, the selection is toggled, the views
// are told, and last the page hears of it if the header is now selected.
void SheetGridState::toggleWholeSelection(bool row, int index)
{
    // The end of the edit is started but not awaited, as this is a plain function: the selection
    // below changes without waiting for it to finish.
    if (d->m_editingCell)
        spawn(stopEditing());
    if (row)
        d->m_selection.toggleRow(index);
    else
        d->m_selection.toggleColumn(index);
    Q_EMIT changed();
    // The selection is read back because a toggle can also switch off. After a second click on the
    // same header, selected no longer equals index and the page is not called.
    const std::optional<int> selected = row ? d->m_selection.row() : d->m_selection.column();
    if (selected == index && m_params.onCellSelected)
        m_params.onCellSelected(QString());
}

// ---- The column menu ----

QList<ColumnMenuEntry> SheetGridState::columnMenuEntries(const Sheet &sheet, int columnCount, int column)
{
    // A column without a configuration has no menu at all, which callers see as an empty list.
    const ColumnConfig *config = sheet.findColumnConfig(column);
    if (!config)
        return {};
    using E = ColumnMenuEntry;
    // Every entry of the column's kind, always in the same place: one that does not apply here is
    // disabled (columnMenuEntryApplies), never left out, so that no entry moves under the pointer.
    if (config->isVirtual) {
        return {E::addVirtualColumnBefore, E::addVirtualColumnAfter, E::moveVirtualColumnLeft,
            E::moveVirtualColumnRight, E::divider, E::editColumn, E::deleteColumn};
    }
    return {E::addVirtualColumnAfter, E::divider, E::addColumnBefore, E::addColumnAfter, E::editColumn,
        E::moveColumnLeft, E::moveColumnRight, E::deleteColumn};
}

// Tells whether an entry can be used on this column, from the column's kind, its place among the
// columns of the same kind and whether it is a primary key. It does not look at which callbacks
// the page gave; the member columnMenuEntries does that.
bool SheetGridState::columnMenuEntryApplies(const Sheet &sheet, int columnCount, int column, ColumnMenuEntry entry)
{
    const ColumnConfig *config = sheet.findColumnConfig(column);
    if (!config)
        return false;
    // With stored columns 0 to 2 and virtual columns 3 and 4, the loop gives 0 and 2 for the
    // stored ones and 3 and 4 for the virtual ones. A virtual column can then be added after 2, 3
    // or 4, column 3 cannot move left, and column 2 cannot move right.
    std::optional<int> firstStored, lastStored, firstVirtual, lastVirtual;
    for (int c = 0; c < columnCount; ++c) {
        const ColumnConfig *other = sheet.findColumnConfig(c);
        // Columns without a configuration belong to neither kind and do not widen either range.
        if (!other)
            continue;
        // References to the pair of the column's own kind, so that one piece of code keeps both
        // ranges.
        auto &first = other->isVirtual ? firstVirtual : firstStored;
        auto &last = other->isVirtual ? lastVirtual : lastStored;
        if (!first)
            first = c;
        last = c;
    }
    using E = ColumnMenuEntry;
    const bool isVirtual = config->isVirtual;
    switch (entry) {
    case E::addVirtualColumnBefore:
        return isVirtual;
    case E::addVirtualColumnAfter:
        // The virtual columns follow the stored ones: after the last stored column at the earliest.
        return isVirtual || column == lastStored;
    case E::moveVirtualColumnLeft:
        // A virtual column moves only within the virtual range: the first one cannot go left into
        // the stored columns. The stored moves below keep to their own range in the same way.
        return isVirtual && firstVirtual && column > *firstVirtual;
    case E::moveVirtualColumnRight:
        return isVirtual && lastVirtual && column < *lastVirtual;
    case E::moveColumnLeft:
        return !isVirtual && firstStored && column > *firstStored;
    case E::moveColumnRight:
        return !isVirtual && lastStored && column < *lastStored;
    case E::deleteColumn:
        // This holds for both kinds of column: a primary key keeps its entry in the menu, but
        // disabled.
        return !config->isPrimaryKey;
    case E::addColumnBefore:
    case E::addColumnAfter:
        return !isVirtual;
    case E::editColumn:
        return true;
    case E::divider:
        return false;
    }
    return false;
}

bool SheetGridState::columnMenuEntryApplies(int column, ColumnMenuEntry entry) const
{
    return columnMenuEntryApplies(*sheet(), columnCount(), column, entry);
}

QList<ColumnMenuEntry> SheetGridState::columnMenuEntries(int column) const
{
    using E = ColumnMenuEntry;
    // An entry whose callback is empty is left out of the menu, unlike one that merely does not
    // apply to the column, which stays and is disabled.
    const auto supplied = [this](E entry) {
        switch (entry) {
        case E::addVirtualColumnBefore:
        case E::addVirtualColumnAfter:
            return bool(m_params.onVirtualColumnAdded);
        case E::moveVirtualColumnLeft:
        case E::moveVirtualColumnRight:
            return bool(m_params.onVirtualColumnMoved);
        case E::addColumnBefore:
        case E::addColumnAfter:
            return bool(m_params.onColumnAdded);
        case E::editColumn:
            return bool(m_params.onColumnEdited);
        case E::moveColumnLeft:
        case E::moveColumnRight:
            return bool(m_params.onColumnMoved);
        case E::deleteColumn:
            return bool(m_params.onColumnDeleted);
        case E::divider:
            return true;
        }
        return false;
    };
    QList<E> entries;
    // before says that some entry has been added already, and dividerDue that a divider waits for
    // the next one. A divider is thus shown only between two entries, never first or last.
    bool before = false;
    bool dividerDue = false;
    for (const E entry : columnMenuEntries(*sheet(), columnCount(), column)) {
        if (entry == E::divider) {
            // If the page gives only onColumnEdited, nothing precedes the divider of a virtual
            // column's menu, so it is dropped and the menu is Edit alone.
            dividerDue = before;
            continue;
        }
        if (!supplied(entry))
            continue;
        // The waiting divider is written just before the first supplied entry after it, and the
        // exchange clears the flag so that it is written once.
        if (std::exchange(dividerDue, false))
            entries << E::divider;
        entries << entry;
        before = true;
    }
    return entries;
}

HeaderTarget SheetGridState::rowTarget(int row) const
{
    // The target carries the row's key besides its index, so that shownIndex can find the row
    // again if the rows change during a wait. Outside the range of the keys the name stays unset
    // and the index alone counts.
    HeaderTarget target;
    target.index = row;
    const QStringList &keys = sheet()->rowKeys;
    if (row >= 0 && row < keys.size())
        target.name = keys.at(row);
    return target;
}

HeaderTarget SheetGridState::columnTarget(int column) const
{
    HeaderTarget target;
    target.index = column;
    const ColumnConfig *config = sheet()->findColumnConfig(column);
    // An empty name cannot identify a column, so it is left unset and the column is followed by
    // its index.
    if (config && !config->name.isEmpty())
        target.name = config->name;
    return target;
}

std::optional<int> SheetGridState::shownIndex(const HeaderTarget &target, bool row) const
{
    // Without a name the index is all there is. An "after" target holds the place of insertion,
    // one past its column, so one is taken off: index 5 with after set means column 4.
    if (!target.name)
        return target.index - (target.after ? 1 : 0);
    const Sheet &model = *sheet();
    if (row) {
        // For a named target the index is ignored and the name is looked up in the present sheet.
        // No value means that the row or column is gone, and callers have to allow for it.
        const qsizetype at = model.rowKeys.indexOf(*target.name);
        return at < 0 ? std::nullopt : std::optional<int>(int(at));
    }
    for (int column = 0; column < columnCount(); ++column) {
        const ColumnConfig *config = model.findColumnConfig(column);
        if (config && config->name == *target.name)
            return column;
    }
    return std::nullopt;
}

QCoro::Task<> SheetGridState::runColumnMenuEntry(ColumnMenuEntry entry, HeaderTarget column)
{
    // Not a coroutine itself: it hands back the task of the chosen operation. The target is moved
    // into that operation, which owns it through its waits.
    switch (entry) {
    case ColumnMenuEntry::addVirtualColumnBefore:
        return addVirtualColumnBefore(std::move(column));
    case ColumnMenuEntry::addVirtualColumnAfter:
        return addVirtualColumnAfter(std::move(column));
    case ColumnMenuEntry::moveVirtualColumnLeft:
        return moveVirtualColumnLeft(std::move(column));
    case ColumnMenuEntry::moveVirtualColumnRight:
        return moveVirtualColumnRight(std::move(column));
    case ColumnMenuEntry::addColumnBefore:
        return addColumnBefore(std::move(column));
    case ColumnMenuEntry::addColumnAfter:
        return addColumnAfter(std::move(column));
    case ColumnMenuEntry::editColumn:
        return editColumn(std::move(column));
    case ColumnMenuEntry::moveColumnLeft:
        return moveColumnLeft(std::move(column));
    case ColumnMenuEntry::moveColumnRight:
        return moveColumnRight(std::move(column));
    case ColumnMenuEntry::deleteColumn:
        return deleteColumn(std::move(column));
    case ColumnMenuEntry::divider:
        break;
    }
    // A divider has no operation, so the caller gets a task that has nothing to wait for.
    return []() -> QCoro::Task<> { co_return; }();
}

// ---- Operations ----

QCoro::Task<std::shared_ptr<Sheet>> SheetGridState::callHeaderCallback(QString name, HeaderTarget target, bool row,
    std::function<QCoro::Task<>(SheetList, std::shared_ptr<Sheet>, HeaderTarget, GridCompletion)> callback)
{
    // The grid may be destroyed while this coroutine waits. After each wait self is tested before
    // a member is used, and host is a copy so that a failure can still be shown without the grid.
    QPointer<SheetGridState> self(this);
    const QPointer<QWidget> host = m_host;
    co_await stopEditing();
    if (!self)
        co_return std::shared_ptr<Sheet>();
    // A text the commit refused stays in its field with the reason: nothing moves under it.
    if (d->m_editingCell && d->m_editError)
        co_return std::shared_ptr<Sheet>();
    if (!callback) {
        reportMissing(host, name);
        co_return std::shared_ptr<Sheet>();
    }
    // Read only after the edit has ended, and held by this pointer during the callback even if the
    // page replaces the sheet.
    std::shared_ptr<Sheet> model = sheet();
    // The page learns where the target stands in the model it is given; one that is gone keeps
    // its name, and the page tells the user.
    if (const std::optional<int> shown = shownIndex(target, row))
        target.index = *shown + (target.after ? 1 : 0);
    std::exception_ptr failure;
    try {
        // The call itself is inside the try as well, so an exception thrown before a task is
        // returned is handled like one thrown while it is awaited.
        QCoro::Task<> task = callback(m_params.sheets, model, std::move(target), completion());
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Comes before the test of self: it uses only local copies, so the user learns of the
        // failure even if the grid is gone.
        reportFailure(host, name, failure);
        co_return std::shared_ptr<Sheet>();
    }
    if (!self)
        co_return std::shared_ptr<Sheet>();
    // The model that was given to the callback, not the present one. Callers compare it with
    // sheet() to learn whether the page has put a new model in its place; a null result means that
    // they must change nothing.
    co_return std::shared_ptr<Sheet>(model);
}

QCoro::Task<> SheetGridState::performRowRemoval(HeaderTarget row)
{
    QPointer<SheetGridState> self(this);
    // callHeaderCallback ends the edit too, but the row shift below is taken before that call, so
    // the edit has to be over by now.
    co_await stopEditing();
    if (!self || (d->m_editingCell && d->m_editError))
        co_return;
    // What the rows were when the user chose the removal: the page's own writes meanwhile are
    // shown by the models it hands over. A record gone already leaves them as they are.
    const std::optional<int> shown = shownIndex(row, true);
    std::optional<Sheet::RowShift> shift;
    if (shown)
        shift = sheet()->takeRowShift(*shown);
    const std::shared_ptr<Sheet> model =
        co_await callHeaderCallback(QStringLiteral("onRowRemoved"), std::move(row), true, m_params.onRowRemoved);
    if (!self || !model)
        co_return;
    // The shift is applied only if the page kept the same model. With another one in place it is
    // dropped, as its rows are not those the shift was taken from.
    if (shift && model == sheet())
        model->applyRowShift(std::move(*shift));
    d->m_selection.clearRow();
    d->m_selection.clearCell();
    Q_EMIT changed();
}

QCoro::Task<> SheetGridState::addColumnBefore(HeaderTarget column)
{
    column.after = false;
    // The result is not used: unlike a move or a deletion, an addition changes neither the sheet
    // nor the selection here and is left to the page.
    co_await callHeaderCallback(QStringLiteral("onColumnAdded"), std::move(column), false, m_params.onColumnAdded);
}

QCoro::Task<> SheetGridState::addColumnAfter(HeaderTarget column)
{
    column.after = true;
    // The index becomes the place of insertion: after column 2 it is 3. The after flag must be set
    // with it, since shownIndex and callHeaderCallback use it to get from the one to the other.
    ++column.index;
    co_await callHeaderCallback(QStringLiteral("onColumnAdded"), std::move(column), false, m_params.onColumnAdded);
}

QCoro::Task<> SheetGridState::addVirtualColumnBefore(HeaderTarget column)
{
    column.after = false;
    co_await callHeaderCallback(
        QStringLiteral("onVirtualColumnAdded"), std::move(column), false, m_params.onVirtualColumnAdded);
}

QCoro::Task<> SheetGridState::addVirtualColumnAfter(HeaderTarget column)
{
    column.after = true;
    ++column.index;
    co_await callHeaderCallback(
        QStringLiteral("onVirtualColumnAdded"), std::move(column), false, m_params.onVirtualColumnAdded);
}

QCoro::Task<> SheetGridState::editColumn(HeaderTarget column)
{
    co_await callHeaderCallback(QStringLiteral("onColumnEdited"), std::move(column), false, m_params.onColumnEdited);
}

QCoro::Task<> SheetGridState::performColumnMove(HeaderTarget column, QString direction)
{
    return moveColumnBy(
        QStringLiteral("onColumnMoved"), std::move(column), std::move(direction), m_params.onColumnMoved);
}

QCoro::Task<> SheetGridState::performVirtualColumnMove(HeaderTarget column, QString direction)
{
    return moveColumnBy(
        QStringLiteral("onVirtualColumnMoved"), std::move(column), std::move(direction), m_params.onVirtualColumnMoved);
}

QCoro::Task<> SheetGridState::moveColumnBy(QString name, HeaderTarget column, QString direction,
    std::function<QCoro::Task<>(SheetList, std::shared_ptr<Sheet>, HeaderTarget, QString, GridCompletion)> callback)
{
    QPointer<SheetGridState> self(this);
    std::function<QCoro::Task<>(SheetList, std::shared_ptr<Sheet>, HeaderTarget, GridCompletion)> call;
    // An empty callback must leave call empty too. Wrapped in the lambda it would count as
    // supplied, and callHeaderCallback would not report it as missing.
    if (callback) {
        call = [callback, direction](
                   SheetList sheets, std::shared_ptr<Sheet> model, HeaderTarget target, GridCompletion done) {
            return callback(std::move(sheets), std::move(model), std::move(target), direction, std::move(done));
        };
    }
    // The target is copied, not moved, because it is looked up again after the callback.
    const std::shared_ptr<Sheet> model = co_await callHeaderCallback(std::move(name), column, false, std::move(call));
    if (!self || !model)
        co_return;
    const bool left = direction == leftDirection();
    // Looked up after the callback, so in a new model a named column is found where the page has
    // moved it and needs no further step.
    std::optional<int> shown = shownIndex(column, false);
    // The page kept the model, so the move is made here, and the index follows: column 3 moved
    // left is then at 2.
    if (shown && model == sheet()) {
        model->moveColumn(*shown, direction);
        shown = left ? *shown - 1 : *shown + 1;
    }
    // The selection goes with the column, in the new models too: the store moved it there. A
    // column without a name is followed by its index.
    if (!column.name && shown == column.index)
        shown = left ? column.index - 1 : column.index + 1;
    if (shown)
        d->m_selection.setColumn(*shown);
    else
        d->m_selection.clearColumn();
    // The cell selection is dropped, as the columns under it have changed places.
    d->m_selection.clearCell();
    Q_EMIT changed();
}

QCoro::Task<> SheetGridState::deleteColumn(HeaderTarget column)
{
    QPointer<SheetGridState> self(this);
    // Serves only the wording of the question. The target itself goes on unchanged and is looked
    // up again after the answer, as the sheet may change while the dialog is open.
    const std::optional<int> shown = shownIndex(column, false);
    // A column that is gone already is named by the name in its target.
    const QString shownName = shown ? sheet()->getColumnName(*shown) : column.name.value_or(QString());
    ConfirmDialog::Config question{tr2(QStringLiteral("Delete Column"), QStringLiteral("Supprimer la colonne")),
        tr2(QStringLiteral("Are you sure you want to delete column %1?"),
            QStringLiteral("Êtes-vous sûr de vouloir supprimer la colonne %1 ?"))
            .arg(shownName),
        tr2(QStringLiteral("Delete"), QStringLiteral("Supprimer"))};
    const bool confirmed = co_await ConfirmDialog::ask(m_host, std::move(question));
    if (!self || !confirmed)
        co_return;
    co_await performColumnDeletion(std::move(column));
}

QCoro::Task<> SheetGridState::performColumnDeletion(HeaderTarget column)
{
    QPointer<SheetGridState> self(this);
    // Asks nothing; deleteColumn does so before it comes here. The target is copied because its
    // column is looked up again below.
    const std::shared_ptr<Sheet> model =
        co_await callHeaderCallback(QStringLiteral("onColumnDeleted"), column, false, m_params.onColumnDeleted);
    if (!self || !model)
        co_return;
    // In a model the page has replaced nothing is deleted, or a second column could be lost. In
    // the same model the lookup skips a named column that is already gone.
    if (model == sheet()) {
        if (const std::optional<int> shown = shownIndex(column, false))
            model->deleteColumn(*shown);
    }
    d->m_selection.clearColumn();
    d->m_selection.clearCell();
    Q_EMIT changed();
}

// ---- Resizing ----

void SheetGridState::startColumnResize(int column)
{
    if (!canResizeColumns())
        return;
    d->m_columns.startResize(column);
}

void SheetGridState::dragColumnResize(int column, double distance)
{
    // Moves for a column that is not being resized are ignored. The distance is added to the
    // present width, so it has to be the step since the last call: from 100, steps of 5 and 3 ask
    // for 105 and then 108.
    if (d->m_columns.resizing() == column)
        setColumnWidthInUse(column, getColumnWidth(column) + distance);
}

void SheetGridState::endColumnResize(int column)
{
    // Gives the width from before the drag; without one there was no resize of this column to end.
    const std::optional<double> began = d->m_columns.endResize(column);
    if (!began)
        return;
    const double start = *began;
    const double width = getColumnWidth(column);
    // A press and release without a change of width saves nothing and does not call the page.
    if (width == start)
        return;
    spawn(saveColumnWidth(column, start, width));
}

QCoro::Task<> SheetGridState::saveColumnWidth(int column, double before, double width)
{
    // The model, the callback and the host are copied before the wait, so the width can be put
    // back in the same model even if the grid is gone or has been given another sheet.
    QPointer<SheetGridState> self(this);
    const QPointer<QWidget> host = m_host;
    const std::shared_ptr<Sheet> model = sheet();
    const auto callback = m_params.onColumnWidthChanged;
    const QString name = QStringLiteral("onColumnWidthChanged");
    // Written before the page is asked, so the model already holds the new width during the
    // callback. The old one is restored below if the callback fails or is missing.
    model->setColumnWidth(column, width);
    std::exception_ptr failure;
    if (callback) {
        try {
            QCoro::Task<> task = callback(model, column, width);
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            co_return;
        reportFailure(host, name, failure);
    } else {
        // Taken away during the drag.
        reportMissing(host, name);
    }
    // The width the page did not keep is not shown as kept.
    model->setColumnWidth(column, before);
    // The width on screen is put back only while the grid lives and still shows this model; in
    // another sheet the same index may be a different column.
    if (self && model == sheet())
        setColumnWidthInUse(column, before);
}

} // namespace tabulon
