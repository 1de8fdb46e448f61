// The keyboard of SheetGridState: typing into a cell, F2, moving the selection and keeping the
// selected cell in view.

#include "data_editor/viewer/sheet_grid_state.h"
#include "data_editor/viewer/sheet_grid_state_p.h"

#include "data_editor/viewer/grid_scroll_animation.h"
#include "utils/async.h"

#include <QLineEdit>
#include <QScrollBar>

#include <algorithm>

namespace tabulon {

namespace {

bool editsInPlace(ColumnType type)
{
    return type == ColumnType::text || type == ColumnType::number || type == ColumnType::date;
}

bool editsInADialog(ColumnType type)
{
    return type == ColumnType::image || type == ColumnType::document || type == ColumnType::reference
        || type == ColumnType::paragraph;
}

} // namespace

QSize SheetGridState::bodySize() const
{
    const QSize grid = gridSize(kFallbackWindowSize);
    const int width = d->m_horizontal ? d->m_horizontal->pageStep() : grid.width() - rowHeaderWidth() - kSideStripWidth;
    const int height = d->m_vertical ? d->m_vertical->pageStep() : grid.height() - kHeaderHeight;
    return {std::max(1, width), std::max(1, height)};
}

int SheetGridState::rowsPerPage() const
{
    return std::max(1, bodySize().height() / kRowHeight);
}

int SheetGridState::lastConfiguredColumn() const
{
    for (int column = columnCount() - 1; column >= 0; --column) {
        if (sheet()->hasColumnConfig(column))
            return column;
    }
    return 0;
}

bool SheetGridState::isCellInView(int row, int column) const
{
    const QSize body = bodySize();
    const QPoint offset = scrollOffset();
    const double left = getColumnLeft(column);
    const double right = left + getColumnWidth(column);
    const int top = row * kRowHeight;
    return top >= offset.y() && top + kRowHeight <= offset.y() + body.height() && left >= offset.x()
        && right <= offset.x() + body.width();
}

void SheetGridState::ensureCellVisible(int row, int column)
{
    // A scroll still under way (an edit's placement, a search) would carry the view off the cell.
    stopScrollAnimation(d->m_vertical);
    stopScrollAnimation(d->m_horizontal);
    const QSize body = bodySize();
    const QPoint offset = scrollOffset();
    if (d->m_vertical) {
        const int top = row * kRowHeight;
        if (top < offset.y())
            d->m_vertical->setValue(top);
        else if (top + kRowHeight > offset.y() + body.height())
            d->m_vertical->setValue(top + kRowHeight - body.height());
    }
    if (d->m_horizontal) {
        const int left = int(getColumnLeft(column));
        const int right = int(getColumnLeft(column) + getColumnWidth(column));
        // A column wider than the view shows its left edge.
        if (left < offset.x() || right - left > body.width())
            d->m_horizontal->setValue(left);
        else if (right > offset.x() + body.width())
            d->m_horizontal->setValue(right - body.width());
    }
}

std::pair<int, int> SheetGridState::keyboardAnchor() const
{
    if (d->m_selection.cell()) {
        if (const auto cell = parseCellKey(*d->m_selection.cell()))
            return *cell;
    }
    if (d->m_selection.row())
        return {*d->m_selection.row(), 0};
    if (d->m_selection.column())
        return {0, *d->m_selection.column()};
    return {0, 0};
}

bool SheetGridState::moveSelection(int rows, int columns)
{
    // Nothing selected yet: the first key selects the first cell.
    if (d->m_selection.isEmpty())
        return moveSelectionTo(0, 0);
    const auto [row, column] = keyboardAnchor();
    return moveSelectionTo(row + rows, column + columns);
}

bool SheetGridState::moveSelectionTo(int row, int column)
{
    row = std::clamp(row, 0, std::max(0, sheet()->rowCount - 1));
    column = std::clamp(column, 0, std::max(0, columnCount() - 1));
    // Text typed into the open edit is committed as the selection leaves it (Enter, Tab, the
    // arrows), even when its field had no time to take the focus; a refused text keeps its field.
    if (d->m_editingCell) {
        const EditField *field = findEditField(*d->m_editingCell);
        if (field && field->number == d->m_editingNumber && field->typedInto) {
            spawn(stopEditing());
            if (d->m_editingCell && d->m_editError)
                return false;
        }
    }
    // An edit nothing was typed into loses nothing; one under commit goes on without its field.
    if (d->m_editingCell)
        stopEditingWithoutSubmit();
    // The cell comes into view first: a scroll drops an edit that has no focus, and would drop
    // the one the selection opens there.
    ensureCellVisible(row, column);
    // As a click there, but a cell with a dialog of its own is only selected: moving across it
    // must not open it.
    selectCell(row, column, editsInPlace(sheet()->getColumnConfig(column).type));
    return true;
}

void SheetGridState::wantFocus(bool selectAll)
{
    if (!d->m_editingCell)
        return;
    const auto found = d->m_editFields.find(*d->m_editingCell);
    if (found == d->m_editFields.end() || found->number != d->m_editingNumber)
        return;
    found->wantsFocus = true;
    found->selectAllOnFocus = selectAll;
    takeWantedFocus();
}

void SheetGridState::takeWantedFocus()
{
    if (!d->m_editingCell)
        return;
    const auto found = d->m_editFields.find(*d->m_editingCell);
    if (found == d->m_editFields.end() || found->number != d->m_editingNumber || !found->wantsFocus)
        return;
    QLineEdit *line = found->line;
    if (!line || !line->isVisible())
        return;
    found->wantsFocus = false;
    line->setFocus(Qt::OtherFocusReason);
    if (found->selectAllOnFocus)
        line->selectAll();
    else
        line->end(false);
}

bool SheetGridState::typeText(const QString &text)
{
    if (!d->m_editingCell) {
        const auto cell = d->m_selection.cell() ? parseCellKey(*d->m_selection.cell()) : std::nullopt;
        if (!cell || isCellDisabled(cell->second) || !editsInPlace(sheet()->getColumnConfig(cell->second).type))
            return false;
        performStartEditingWithoutFocus(cell->first, cell->second);
    }
    const auto found = d->m_editFields.find(*d->m_editingCell);
    if (found == d->m_editFields.end() || found->number != d->m_editingNumber || !found->line)
        return false;
    QLineEdit *line = found->line;
    // As in a spreadsheet: typing on a cell replaces what it holds, then goes on after it.
    if (found->typedInto) {
        line->insert(text);
    } else {
        line->setText(text);
        found->typedInto = true;
    }
    wantFocus(false);
    return true;
}

bool SheetGridState::focusEdit()
{
    if (d->m_editingCell) {
        wantFocus(true);
        return true;
    }
    const auto cell = d->m_selection.cell() ? parseCellKey(*d->m_selection.cell()) : std::nullopt;
    if (!cell || isCellDisabled(cell->second) || !editsInPlace(sheet()->getColumnConfig(cell->second).type))
        return false;
    startEditing(cell->first, cell->second);
    return true;
}

QCoro::Task<> SheetGridState::commitAndMove(int rows, int columns)
{
    const auto cell = d->m_editingCell ? parseCellKey(*d->m_editingCell) : std::nullopt;
    if (!cell)
        co_return;
    const int number = d->m_editingNumber;
    // The commit checks the text before it waits for the page: the move follows at once, so that
    // the keys typed next go to the next cell and never into the field being committed.
    spawn(stopEditing());
    // A refused text keeps its field, with the reason under it.
    if (isCurrentEdit(number) && d->m_editError)
        co_return;
    moveSelectionTo(cell->first + rows, cell->second + columns);
}

bool SheetGridState::openSelectedCellDialog()
{
    const auto cell = d->m_selection.cell() ? parseCellKey(*d->m_selection.cell()) : std::nullopt;
    if (!cell || !sheet()->hasColumnConfig(cell->second))
        return false;
    const ColumnConfig config = sheet()->getColumnConfig(cell->second);
    if (!editsInADialog(config.type))
        return false;
    // As a click: a virtual picture or document shows read only, other read-only cells open nothing.
    const bool virtualFile = config.isVirtual && (config.type == ColumnType::image || config.type == ColumnType::document);
    if (isCellDisabled(cell->second) && !virtualFile)
        return false;
    const CellOpener open = opener(config.type, *d->m_selection.cell());
    if (!open)
        return false;
    open();
    return true;
}

bool SheetGridState::clearSelectedCell()
{
    const auto cell = d->m_selection.cell() ? parseCellKey(*d->m_selection.cell()) : std::nullopt;
    if (!cell || isCellDisabled(cell->second))
        return false;
    const auto [row, column] = *cell;
    // An empty cell stays as it is: clearing it would make a record of an empty row.
    if (sheet()->cellTextView(row, column).isEmpty())
        return false;
    // The edit a selection opens holds nothing typed: the cleared value replaces it.
    if (d->m_editingCell)
        stopEditingWithoutSubmit();
    // No dialog shows a refused clear: the grid tells the user.
    const QPointer<SheetGridState> self(this);
    switch (sheet()->getColumnConfig(column).type) {
    case ColumnType::reference:
        spawn(commitAndTell(self, commitReference(row, column, QString(), std::nullopt)));
        break;
    case ColumnType::image:
    case ColumnType::document:
        spawn(commitAndTell(self, commitFile(row, column, QString(), CustomFileState{true, std::nullopt, std::nullopt})));
        break;
    default:
        spawn(commitAndTell(self, commitText(row, column, QString())));
        break;
    }
    return true;
}

} // namespace tabulon
