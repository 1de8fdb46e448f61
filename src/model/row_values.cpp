#include "model/row_values.h"

#include <algorithm>

namespace tabulon {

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
    // Every non-const access of a QList detaches it when shared; an empty row allocates nothing.
    return m_cells;
}

UIValue *RowValues::value(const QString &name)
{
    const int slot = m_keys->indexOf(name);
    if (!valueAt(slot))
        return nullptr;
    return &ownCells()[slot];
}

const UIValue *RowValues::valueAt(int slot) const
{
    if (slot < 0 || slot >= m_cells.size() || m_cells.at(slot).isAbsent())
        return nullptr;
    return &m_cells.at(slot);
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
    if (slot >= cells.size()) { // room for every name known so far: rows fill in one allocation
        const qsizetype size = std::max(qsizetype(slot) + 1, qsizetype(m_keys->size()));
        cells.reserve(size);
        cells.resize(size, UIValue::absent());
    }
    auto &cell = cells[slot];
    if (cell.isAbsent())
        ++m_count;
    cell = std::move(value);
}

bool RowValues::remove(const QString &name)
{
    const int slot = m_keys->indexOf(name);
    if (!valueAt(slot))
        return false;
    ownCells()[slot] = UIValue::absent();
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
    if (!m_cells.isEmpty()) {
        Cells &cells = copy.ownCells();
        cells.reserve(m_cells.size());
        for (const UIValue &cell : m_cells)
            cells.push_back(cell.clone());
    }
    copy.m_count = m_count;
    return copy;
}

bool RowValues::operator==(const RowValues &other) const
{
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
