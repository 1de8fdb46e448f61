#pragma once

// What a sheet grid has selected: a cell (by its key), a whole row or a whole column. Selecting a
// cell, a row or a column clears the others; the grid's operations clear what they moved.

#include <QString>

#include <optional>
#include <utility>

namespace tabulon {

class SheetGridSelection {
public:
    const std::optional<QString> &cell() const { return m_cell; }
    std::optional<int> row() const { return m_row; }
    std::optional<int> column() const { return m_column; }
    bool isEmpty() const { return !m_cell && !m_row && !m_column; }

    // The cell alone becomes the selection.
    void selectCell(const QString &key)
    {
        m_cell = key;
        m_row.reset();
        m_column.reset();
    }
    // The selected cell, whatever row or column is selected.
    void setCell(std::optional<QString> key) { m_cell = std::move(key); }
    void setColumn(std::optional<int> column) { m_column = column; }
    void clearCell() { m_cell.reset(); }
    void clearRow() { m_row.reset(); }
    void clearColumn() { m_column.reset(); }

    // A row selected again is cleared, with the selected cell; otherwise it becomes the
    // selection, clearing the cell and the column.
    void toggleRow(int row) { toggle(m_row, m_column, row); }
    // The same for a column.
    void toggleColumn(int column) { toggle(m_column, m_row, column); }

private:
    void toggle(std::optional<int> &selected, std::optional<int> &other, int index)
    {
        m_cell.reset();
        if (selected == index) {
            selected.reset();
        } else {
            selected = index;
            other.reset();
        }
    }

    std::optional<QString> m_cell;
    std::optional<int> m_row;
    std::optional<int> m_column;
};

} // namespace tabulon
