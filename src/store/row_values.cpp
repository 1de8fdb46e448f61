/*
 * Keeps a row's cells in a list indexed by slot, where a table of names that rows can share turns
 * a column name into its slot. Writes go through ownCells(), which first gives the row a list of
 * its own when others hold the same one. A cell that lies past the list's end or is marked absent
 * counts as no cell, so m_count is tracked apart from the list's length.
 */
#include "store/row_values.h"

#include <algorithm>

namespace tabulon {

// Slots follow the order of first use and never shift: after "a" and "b", "c" gets 2, and adding
// "a" again still returns 0.
int RowKeys::add(const QString &name)
{
    const auto found = m_slots.constFind(name);
    if (found != m_slots.constEnd())
        return *found;
    const int slot = size();
    m_names.push_back(name);
    m_slots.insert(name, slot);
    return slot;
}

RowValues::RowValues() : m_keys(std::make_shared<RowKeys>()) {}

RowValues::RowValues(std::shared_ptr<RowKeys> keys) : m_keys(keys ? std::move(keys) : std::make_shared<RowKeys>()) {}

RowValues::Cells &RowValues::ownCells()
{
    if (!m_cells)
        m_cells = std::make_shared<Cells>();
    else if (m_cells.use_count() > 1)
        m_cells = std::make_shared<Cells>(*m_cells);
    return *m_cells;
}

UIValue *RowValues::value(const QString &name)
{
    // Looked up before ownCells(), so a missing name costs no copy; a found one detaches the list
    // even if the caller only reads.
    const int slot = m_keys->indexOf(name);
    if (!valueAt(slot))
        return nullptr;
    return &ownCells()[size_t(slot)];
}

const UIValue *RowValues::valueAt(int slot) const
{
    if (slot < 0 || !m_cells || size_t(slot) >= m_cells->size() || (*m_cells)[size_t(slot)].isAbsent())
        return nullptr;
    return &(*m_cells)[size_t(slot)];
}

const QString *RowValues::text(const QString &name) const
{
    const UIValue *cell = value(name);
    return cell ? &cell->text() : nullptr;
}

void RowValues::insert(const QString &name, UIValue value)
{
    insertAt(m_keys->add(name), std::move(value));
}

void RowValues::insertAt(int slot, UIValue value)
{
    Cells &cells = ownCells();
    // With five names known, a first insert at slot 1 makes five cells, four of them left absent.
    if (size_t(slot) >= cells.size()) // room for every name known so far: rows fill in one allocation
        cells.resize(std::max(size_t(slot) + 1, size_t(m_keys->size())), UIValue::absent());
    auto &cell = cells[size_t(slot)];
    if (cell.isAbsent())
        ++m_count;
    cell = std::move(value);
}

bool RowValues::remove(const QString &name)
{
    const int slot = m_keys->indexOf(name);
    if (!valueAt(slot))
        return false;
    // Marked absent rather than erased, because erasing would move every later cell to another
    // name's slot.
    ownCells()[size_t(slot)] = UIValue::absent();
    --m_count;
    return true;
}

QStringList RowValues::names() const
{
    QStringList result;
    result.reserve(m_count);
    forEach([&](const QString &name, const UIValue &) { result.append(name); });
    return result;
}

RowValues RowValues::clone() const
{
    RowValues copy(m_keys);
    if (m_cells) {
        // Absent cells are cloned too, so each cell keeps its slot in the shared name table.
        Cells &cells = copy.ownCells();
        cells.reserve(m_cells->size());
        for (const auto &cell : *m_cells)
            cells.push_back(cell.clone());
    }
    copy.m_count = m_count;
    return copy;
}

bool RowValues::operator==(const RowValues &other) const
{
    // With equal counts, finding each cell of this row in the other is enough. The match goes by
    // name because the rows may number their slots differently.
    if (m_count != other.m_count)
        return false;
    bool equal = true;
    forEach([&](const QString &name, const UIValue &value) {
        const UIValue *otherValue = other.value(name);
        equal = equal && otherValue && *otherValue == value;
    });
    return equal;
}

} // namespace tabulon
