// The grid state's side of the row and column headers: what they show, the selection of a whole
// row or column, the operations of their menus and the resizing of columns.

#include "data_editor/viewer/sheet_grid_state.h"

#include "l10n/app_localizations.h"
#include "utils/async.h"
#include "utils/confirm_dialog.h"
#include "utils/logger.h"

#include <algorithm>
#include <stdexcept>

namespace tabulon {

namespace {

// Calls the page's callback and awaits it; a failure is logged as "Error in <name> callback: "
// followed by its text, and goes no further.
QCoro::Task<> awaitLogged(QString name, std::function<QCoro::Task<>()> call)
{
    try {
        if (!call)
            throw std::runtime_error("the grid has no " + name.toStdString());
        QCoro::Task<> task = call();
        co_await std::move(task);
    } catch (...) {
        Logger::debug(QStringLiteral("Error in ") + name + QStringLiteral(" callback: ")
            + Logger::describe(std::current_exception()));
    }
}

QString leftDirection()
{
    return QStringLiteral("left");
}

} // namespace

// ---- What the headers show ----

QList<RowHeader> SheetGridState::buildVisibleRowHeaders() const
{
    QList<RowHeader> headers;
    const int last = std::min(m_window.lastRow, sheet()->rowCount - 1);
    for (int row = m_window.firstRow; row <= last; ++row)
        headers.append({row, row * kRowHeight, QString::number(row + 1), m_selectedRow == row});
    return headers;
}

QList<ColumnHeader> SheetGridState::buildVisibleColumnHeaders() const
{
    QList<ColumnHeader> headers;
    const int last = std::min(m_window.lastColumn, columnCount() - 1);
    double left = getColumnLeft(m_window.firstColumn);
    for (int column = m_window.firstColumn; column <= last; ++column) {
        ColumnHeader header;
        header.column = column;
        header.left = left;
        header.width = getColumnWidth(column);
        header.name = sheet()->getColumnName(column);
        header.customName = sheet()->customColumnNames().contains(column);
        const ColumnConfig *config = sheet()->findColumnConfig(column);
        header.type = config ? config->type : ColumnType::text;
        header.readOnly = isCellDisabled(column);
        header.selected = m_selectedColumn == column;
        header.menuButton = header.selected && config;
        headers.append(header);
        left += header.width;
    }
    return headers;
}

// ---- Selection ----

void SheetGridState::toggleRowSelection(int row)
{
    toggleWholeSelection(m_selectedRow, m_selectedColumn, row);
}

void SheetGridState::toggleColumnSelection(int column)
{
    toggleWholeSelection(m_selectedColumn, m_selectedRow, column);
}

void SheetGridState::toggleWholeSelection(std::optional<int> &selected, std::optional<int> &other, int index)
{
    if (m_editingCell)
        spawn(stopEditing());
    if (selected == index) {
        selected.reset();
        m_selectedCell.reset();
    } else {
        selected = index;
        m_selectedCell.reset();
        other.reset();
    }
    Q_EMIT changed();
    if (selected == index && m_params.onCellSelected)
        m_params.onCellSelected(QString());
}

// ---- The column menu ----

QList<ColumnMenuEntry> SheetGridState::columnMenuEntries(const Sheet &sheet, int columnCount, int column)
{
    const ColumnConfig *config = sheet.findColumnConfig(column);
    if (!config)
        return {};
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
    QList<E> entries;
    const bool isVirtual = config->isVirtual;
    if (isVirtual)
        entries << E::addVirtualColumnBefore;
    if (isVirtual || column == lastStored)
        entries << E::addVirtualColumnAfter;
    if (isVirtual && firstVirtual && column > *firstVirtual)
        entries << E::moveVirtualColumnLeft;
    if (isVirtual && lastVirtual && column < *lastVirtual)
        entries << E::moveVirtualColumnRight;
    if (!entries.isEmpty())
        entries << E::divider;
    if (!isVirtual)
        entries << E::addColumnBefore << E::addColumnAfter;
    entries << E::editColumn;
    if (!isVirtual && firstStored && column > *firstStored)
        entries << E::moveColumnLeft;
    if (!isVirtual && lastStored && column < *lastStored)
        entries << E::moveColumnRight;
    if (!config->isPrimaryKey)
        entries << E::deleteColumn;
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
    co_await stopEditing();
    if (!self)
        co_return std::shared_ptr<Sheet>();
    std::shared_ptr<Sheet> model = sheet();
    std::function<QCoro::Task<>()> call;
    if (callback) {
        call = [callback, sheets = m_params.sheets, model, index, done = completion()] {
            return callback(sheets, model, index, done);
        };
    }
    co_await awaitLogged(std::move(name), std::move(call));
    if (!self)
        co_return std::shared_ptr<Sheet>();
    co_return std::shared_ptr<Sheet>(model);
}

QCoro::Task<> SheetGridState::performRowRemoval(int row)
{
    QPointer<SheetGridState> self(this);
    co_await stopEditing();
    if (!self)
        co_return;
    // What the rows were when the user chose the removal: the page's own writes meanwhile are
    // shown by the models it hands over.
    Sheet::RowShift shift = sheet()->takeRowShift(row);
    const std::shared_ptr<Sheet> model =
        co_await callHeaderCallback(QStringLiteral("onRowRemoved"), row, m_params.onRowRemoved);
    if (!self)
        co_return;
    if (model && model == sheet())
        model->applyRowShift(std::move(shift));
    m_selectedRow.reset();
    m_selectedCell.reset();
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
    if (!self)
        co_return;
    if (model && model == sheet())
        model->moveColumn(column, direction);
    // The selection goes with the column, in the new models too: the store moved it there.
    m_selectedColumn = direction == leftDirection() ? column - 1 : column + 1;
    m_selectedCell.reset();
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
    if (!self)
        co_return;
    if (model && model == sheet())
        model->deleteColumn(column);
    m_selectedColumn.reset();
    m_selectedCell.reset();
    Q_EMIT changed();
}

// ---- Resizing ----

void SheetGridState::startColumnResize(int column)
{
    m_resizingColumn = column;
    m_resizeStartWidth = getColumnWidth(column);
}

void SheetGridState::dragColumnResize(int column, double distance)
{
    if (m_resizingColumn == column)
        setColumnWidthInUse(column, getColumnWidth(column) + distance);
}

void SheetGridState::endColumnResize(int column)
{
    if (m_resizingColumn != column)
        return;
    const double start = std::exchange(m_resizeStartWidth, 0);
    m_resizingColumn.reset();
    const double width = getColumnWidth(column);
    if (width == start)
        return;
    sheet()->setColumnWidth(column, width);
    if (m_params.onColumnWidthChanged)
        spawn(m_params.onColumnWidthChanged(sheet(), column, width));
}

} // namespace tabulon
