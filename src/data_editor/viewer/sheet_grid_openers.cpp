/*
 * Stores, looks up and rebuilds the callbacks that open cell dialogs, in one map for each column
 * kind that has a dialog. The public methods for a kind go through openersOf, whose null answer
 * for other kinds makes registering do nothing, a lookup give an empty opener and a count give 0.
 * A refill empties the maps first, so cells that left the window lose their openers.
 */
#include "data_editor/viewer/sheet_grid_openers.h"

#include "data_editor/viewer/sheet.h"
#include "data_editor/viewer/sheet_grid_state.h"

#include <algorithm>

namespace tabulon {

QHash<QString, CellOpener> *SheetGridOpeners::openersOf(ColumnType kind)
{
    // The cast only takes off the const added by the call to the other overload: this object
    // itself is not const.
    return const_cast<QHash<QString, CellOpener> *>(std::as_const(*this).openersOf(kind));
}

const QHash<QString, CellOpener> *SheetGridOpeners::openersOf(ColumnType kind) const
{
    switch (kind) {
    case ColumnType::image:
        return &m_picture;
    case ColumnType::document:
        return &m_document;
    case ColumnType::reference:
        return &m_reference;
    case ColumnType::paragraph:
        return &m_paragraph;
    default:
        return nullptr;
    }
}

void SheetGridOpeners::registerOpener(ColumnType kind, const QString &key, CellOpener opener)
{
    auto *openers = openersOf(kind);
    if (openers && opener)
        openers->insert(key, std::move(opener));
}

CellOpener SheetGridOpeners::opener(ColumnType kind, const QString &key) const
{
    const auto *openers = openersOf(kind);
    return openers ? openers->value(key) : CellOpener();
}

int SheetGridOpeners::count(ColumnType kind) const
{
    const auto *openers = openersOf(kind);
    return openers ? int(openers->size()) : 0;
}

void SheetGridOpeners::registerWindow(SheetGridState &grid, const VisibleWindow &window)
{
    if (!m_factory)
        return;
    // Cleared only once a factory is known: without one, the openers registered singly stay.
    m_picture.clear();
    m_document.clear();
    m_reference.clear();
    m_paragraph.clear();
    const Sheet &sheet = *grid.sheet();
    const int lastRow = std::min(window.lastRow, sheet.rowCount - 1);
    const int lastColumn = std::min(window.lastColumn, grid.columnCount() - 1);
    for (int column = window.firstColumn; column <= lastColumn; ++column) {
        const ColumnType kind = sheet.getColumnConfig(column).type;
        if (!openersOf(kind))
            continue;
        for (int row = window.firstRow; row <= lastRow; ++row)
            registerOpener(kind, cellKey(row, column), m_factory(grid, kind, row, column));
    }
}

} // namespace tabulon
