// The grid state's side of the row and column headers: what they show, the selection of a whole
// row or column, the operations of their menus and the resizing of columns.

#include "data_editor/viewer/sheet_grid_state.h"
#include "data_editor/viewer/sheet_grid_state_p.h"

#include "l10n/app_localizations.h"
#include "model/user_error.h"
#include "utils/async.h"
#include "utils/confirm_dialog.h"
#include "utils/logger.h"
#include "utils/snack_bar.h"

#include <algorithm>

namespace tabulon {

namespace {

QString leftDirection()
{
    return QStringLiteral("left");
}

// Logs the failure of the page's callback and shows it once, unless the page showed it already.
void reportFailure(const QPointer<QWidget> &host, const QString &name, std::exception_ptr error)
{
    Logger::debug(QStringLiteral("Error in ") + name + QStringLiteral(" callback: ") + Logger::describe(error));
    try {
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
    const int last = std::min(d->m_window.window().lastRow, sheet()->rowCount - 1);
    for (int row = d->m_window.window().firstRow; row <= last; ++row)
        headers.append({row, row * kRowHeight, QString::number(row + 1), d->m_selection.row() == row});
    return headers;
}

QList<ColumnHeader> SheetGridState::buildVisibleColumnHeaders() const
{
    QList<ColumnHeader> headers;
    const int last = std::min(d->m_window.window().lastColumn, columnCount() - 1);
    double left = getColumnLeft(d->m_window.window().firstColumn);
    for (int column = d->m_window.window().firstColumn; column <= last; ++column) {
        ColumnHeader header;
        header.column = column;
        header.left = left;
        header.width = getColumnWidth(column);
        header.name = sheet()->getColumnName(column);
        header.customName = sheet()->customColumnNames().contains(column);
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

void SheetGridState::toggleWholeSelection(bool row, int index)
{
    if (d->m_editingCell)
        spawn(stopEditing());
    if (row)
        d->m_selection.toggleRow(index);
    else
        d->m_selection.toggleColumn(index);
    Q_EMIT changed();
    const std::optional<int> selected = row ? d->m_selection.row() : d->m_selection.column();
    if (selected == index && m_params.onCellSelected)
        m_params.onCellSelected(QString());
}

// ---- The column menu ----

QList<ColumnMenuEntry> SheetGridState::columnMenuEntries(const Sheet &sheet, int columnCount, int column)
{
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

bool SheetGridState::columnMenuEntryApplies(const Sheet &sheet, int columnCount, int column, ColumnMenuEntry entry)
{
    const ColumnConfig *config = sheet.findColumnConfig(column);
    if (!config)
        return false;
    std::optional<int> firstStored, lastStored, firstVirtual, lastVirtual;
    for (int c = 0; c < columnCount; ++c) {
        const ColumnConfig *other = sheet.findColumnConfig(c);
        if (!other)
            continue;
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
        return isVirtual && firstVirtual && column > *firstVirtual;
    case E::moveVirtualColumnRight:
        return isVirtual && lastVirtual && column < *lastVirtual;
    case E::moveColumnLeft:
        return !isVirtual && firstStored && column > *firstStored;
    case E::moveColumnRight:
        return !isVirtual && lastStored && column < *lastStored;
    case E::deleteColumn:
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
    bool before = false;
    bool dividerDue = false;
    for (const E entry : columnMenuEntries(*sheet(), columnCount(), column)) {
        if (entry == E::divider) {
            dividerDue = before;
            continue;
        }
        if (!supplied(entry))
            continue;
        if (std::exchange(dividerDue, false))
            entries << E::divider;
        entries << entry;
        before = true;
    }
    return entries;
}

QCoro::Task<> SheetGridState::runColumnMenuEntry(ColumnMenuEntry entry, int column)
{
    switch (entry) {
    case ColumnMenuEntry::addVirtualColumnBefore:
        return addVirtualColumnBefore(column);
    case ColumnMenuEntry::addVirtualColumnAfter:
        return addVirtualColumnAfter(column);
    case ColumnMenuEntry::moveVirtualColumnLeft:
        return moveVirtualColumnLeft(column);
    case ColumnMenuEntry::moveVirtualColumnRight:
        return moveVirtualColumnRight(column);
    case ColumnMenuEntry::addColumnBefore:
        return addColumnBefore(column);
    case ColumnMenuEntry::addColumnAfter:
        return addColumnAfter(column);
    case ColumnMenuEntry::editColumn:
        return editColumn(column);
    case ColumnMenuEntry::moveColumnLeft:
        return moveColumnLeft(column);
    case ColumnMenuEntry::moveColumnRight:
        return moveColumnRight(column);
    case ColumnMenuEntry::deleteColumn:
        return deleteColumn(column);
    case ColumnMenuEntry::divider:
        break;
    }
    return []() -> QCoro::Task<> { co_return; }();
}

// ---- Operations ----

QCoro::Task<std::shared_ptr<Sheet>> SheetGridState::callHeaderCallback(QString name, int index,
    std::function<QCoro::Task<>(SheetList, std::shared_ptr<Sheet>, int, GridCompletion)> callback)
{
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
    std::shared_ptr<Sheet> model = sheet();
    std::exception_ptr failure;
    try {
        QCoro::Task<> task = callback(m_params.sheets, model, index, completion());
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        reportFailure(host, name, failure);
        co_return std::shared_ptr<Sheet>();
    }
    if (!self)
        co_return std::shared_ptr<Sheet>();
    co_return std::shared_ptr<Sheet>(model);
}

QCoro::Task<> SheetGridState::performRowRemoval(int row)
{
    QPointer<SheetGridState> self(this);
    co_await stopEditing();
    if (!self || (d->m_editingCell && d->m_editError))
        co_return;
    // What the rows were when the user chose the removal: the page's own writes meanwhile are
    // shown by the models it hands over.
    Sheet::RowShift shift = sheet()->takeRowShift(row);
    const std::shared_ptr<Sheet> model =
        co_await callHeaderCallback(QStringLiteral("onRowRemoved"), row, m_params.onRowRemoved);
    if (!self || !model)
        co_return;
    if (model == sheet())
        model->applyRowShift(std::move(shift));
    d->m_selection.clearRow();
    d->m_selection.clearCell();
    Q_EMIT changed();
}

QCoro::Task<> SheetGridState::addColumnBefore(int column)
{
    co_await callHeaderCallback(QStringLiteral("onColumnAdded"), column, m_params.onColumnAdded);
}

QCoro::Task<> SheetGridState::addColumnAfter(int column)
{
    co_await callHeaderCallback(QStringLiteral("onColumnAdded"), column + 1, m_params.onColumnAdded);
}

QCoro::Task<> SheetGridState::addVirtualColumnBefore(int column)
{
    co_await callHeaderCallback(QStringLiteral("onVirtualColumnAdded"), column, m_params.onVirtualColumnAdded);
}

QCoro::Task<> SheetGridState::addVirtualColumnAfter(int column)
{
    co_await callHeaderCallback(QStringLiteral("onVirtualColumnAdded"), column + 1, m_params.onVirtualColumnAdded);
}

QCoro::Task<> SheetGridState::editColumn(int column)
{
    co_await callHeaderCallback(QStringLiteral("onColumnEdited"), column, m_params.onColumnEdited);
}

QCoro::Task<> SheetGridState::performColumnMove(int column, QString direction)
{
    return moveColumnBy(QStringLiteral("onColumnMoved"), column, std::move(direction), m_params.onColumnMoved);
}

QCoro::Task<> SheetGridState::performVirtualColumnMove(int column, QString direction)
{
    return moveColumnBy(
        QStringLiteral("onVirtualColumnMoved"), column, std::move(direction), m_params.onVirtualColumnMoved);
}

QCoro::Task<> SheetGridState::moveColumnBy(QString name, int column, QString direction,
    std::function<QCoro::Task<>(SheetList, std::shared_ptr<Sheet>, int, QString, GridCompletion)> callback)
{
    QPointer<SheetGridState> self(this);
    std::function<QCoro::Task<>(SheetList, std::shared_ptr<Sheet>, int, GridCompletion)> call;
    if (callback) {
        call = [callback, direction](SheetList sheets, std::shared_ptr<Sheet> model, int index, GridCompletion done) {
            return callback(std::move(sheets), std::move(model), index, direction, std::move(done));
        };
    }
    const std::shared_ptr<Sheet> model = co_await callHeaderCallback(std::move(name), column, std::move(call));
    if (!self || !model)
        co_return;
    if (model == sheet())
        model->moveColumn(column, direction);
    // The selection goes with the column, in the new models too: the store moved it there.
    d->m_selection.setColumn(direction == leftDirection() ? column - 1 : column + 1);
    d->m_selection.clearCell();
    Q_EMIT changed();
}

QCoro::Task<> SheetGridState::deleteColumn(int column)
{
    QPointer<SheetGridState> self(this);
    ConfirmDialog::Config question{tr2(QStringLiteral("Delete Column"), QStringLiteral("Supprimer la colonne")),
        tr2(QStringLiteral("Are you sure you want to delete column %1?"),
            QStringLiteral("Êtes-vous sûr de vouloir supprimer la colonne %1 ?"))
            .arg(sheet()->getColumnName(column)),
        tr2(QStringLiteral("Delete"), QStringLiteral("Supprimer"))};
    const bool confirmed = co_await ConfirmDialog::ask(m_host, std::move(question));
    if (!self || !confirmed)
        co_return;
    co_await performColumnDeletion(column);
}

QCoro::Task<> SheetGridState::performColumnDeletion(int column)
{
    QPointer<SheetGridState> self(this);
    const std::shared_ptr<Sheet> model =
        co_await callHeaderCallback(QStringLiteral("onColumnDeleted"), column, m_params.onColumnDeleted);
    if (!self || !model)
        co_return;
    if (model == sheet())
        model->deleteColumn(column);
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
    if (d->m_columns.resizing() == column)
        setColumnWidthInUse(column, getColumnWidth(column) + distance);
}

void SheetGridState::endColumnResize(int column)
{
    const std::optional<double> began = d->m_columns.endResize(column);
    if (!began)
        return;
    const double start = *began;
    const double width = getColumnWidth(column);
    if (width == start)
        return;
    spawn(saveColumnWidth(column, start, width));
}

QCoro::Task<> SheetGridState::saveColumnWidth(int column, double before, double width)
{
    QPointer<SheetGridState> self(this);
    const QPointer<QWidget> host = m_host;
    const std::shared_ptr<Sheet> model = sheet();
    const auto callback = m_params.onColumnWidthChanged;
    const QString name = QStringLiteral("onColumnWidthChanged");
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
    if (self && model == sheet())
        setColumnWidthInUse(column, before);
}

} // namespace tabulon
