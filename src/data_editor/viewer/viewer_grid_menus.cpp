// The grid's side of the header menus: where they open and what their entries run.

#include "data_editor/viewer/grid_header_menu.h"
#include "data_editor/viewer/grid_headers.h"
#include "data_editor/viewer/viewer_grid.h"
#include "utils/async.h"

namespace tabulon {

namespace {

// The rectangle in the window's coordinates; none while the widget is not shown.
std::optional<QRect> inWindow(const QWidget *widget, std::optional<QRect> rect)
{
    if (!rect || !widget->isVisible())
        return std::nullopt;
    return QRect(widget->mapTo(widget->window(), rect->topLeft()), rect->size());
}

} // namespace

void SheetGrid::showRowContextMenuAtPosition(int row, QPoint windowPosition)
{
    if (!m_state->hasRowMenu())
        return;
    QWidget *host = window();
    const QPoint position = clampRowMenuPosition(windowPosition, host->size());
    GridHeaderMenu *menu = GridHeaderMenu::rowMenu(this);
    // The record the menu opens on, by its key: a refresh while it is open moves the rows.
    const HeaderTarget target = m_state->rowTarget(row);
    connect(menu->actions().constFirst(), &QAction::triggered, this,
        [this, target] { spawn(m_state->performRowRemoval(target)); });
    menu->popup(host->mapToGlobal(position));
}

void SheetGrid::showRowContextMenuFromIcon(int row)
{
    const std::optional<QPoint> position = rowMenuPositionFromIcon(inWindow(m_rowHeaders, m_rowHeaders->headerRect(row)),
        inWindow(this, rect()), row - m_state->visibleWindow().firstRow, window()->size(), m_state->rowHeaderWidth());
    if (position)
        showRowContextMenuAtPosition(row, *position);
}

void SheetGrid::showColumnContextMenu(int column, std::optional<QPoint> windowPosition)
{
    if (!m_state->hasColumnMenu(column))
        return;
    if (windowPosition)
        showColumnContextMenuAtPosition(column, *windowPosition);
    else
        showColumnContextMenuFromIcon(column);
}

void SheetGrid::showColumnContextMenuFromIcon(int column)
{
    const double leftInView = m_state->getColumnLeft(column) - m_state->scrollOffset().x();
    const std::optional<QPoint> position = columnMenuPositionFromIcon(
        inWindow(m_columnHeaders, m_columnHeaders->headerRect(column)), inWindow(this, rect()), leftInView, window()->size(),
        m_state->rowHeaderWidth());
    if (position)
        showColumnContextMenuAtPosition(column, *position);
}

void SheetGrid::showColumnContextMenuAtPosition(int column, QPoint windowPosition)
{
    QWidget *host = window();
    const QPoint position = clampColumnMenuPosition(windowPosition, host->size());
    const QList<ColumnMenuEntry> entries = m_state->columnMenuEntries(column);
    if (entries.isEmpty())
        return;
    GridHeaderMenu *menu = GridHeaderMenu::columnMenu(entries, this);
    // The column the menu opens on, by its name: a refresh while it is open moves the columns.
    const HeaderTarget target = m_state->columnTarget(column);
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            continue;
        const auto entry = ColumnMenuEntry(action->data().toInt());
        action->setEnabled(m_state->columnMenuEntryApplies(column, entry));
        connect(action, &QAction::triggered, this,
            [this, entry, target] { spawn(m_state->runColumnMenuEntry(entry, target)); });
    }
    menu->popup(host->mapToGlobal(position));
}

} // namespace tabulon
