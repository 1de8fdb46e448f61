#include "model/row_values.h"

#include <algorithm>
#include <utility>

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
    if (!m_tail.isEmpty()) {
        m_cells.reserve(m_cells.size() + m_tail.size());
        for (UIValue &cell : m_tail)
            m_cells.append(std::move(cell));
        m_tail.clear();
    }
    return m_cells;
}

const UIValue *RowValues::tailValueAt(int slot) const
{
    const qsizetype at = qsizetype(slot) - m_cells.size();
    if (at < 0 || at >= m_tail.size() || m_tail.at(at).isAbsent())
        return nullptr;
    return &m_tail.at(at);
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
    if (slot >= 0 && slot < m_cells.size()) {
        const UIValue &cell = m_cells.at(slot);
        return cell.isAbsent() ? nullptr : &cell;
    }
    return m_tail.isEmpty() ? nullptr : tailValueAt(slot);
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
    // Past shared cells: the value goes to the tail, the shared cells stay as they are.
    if (slot >= m_cells.size() && !m_cells.isEmpty() && !m_cells.isDetached()) {
        const qsizetype at = qsizetype(slot) - m_cells.size();
        if (at >= m_tail.size()) {
            const qsizetype size = std::max(at + 1, qsizetype(m_keys->size()) - m_cells.size());
            m_tail.reserve(size);
            m_tail.resize(size, UIValue::absent());
        }
        UIValue &cell = m_tail[at];
        if (cell.isAbsent())
            ++m_count;
        cell = std::move(value);
        return;
    }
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

bool RowValues::shareTailOf(const RowValues &other)
{
    if (!m_tail.isEmpty() || other.m_tail.isEmpty() || m_keys != other.m_keys || m_cells.size() != other.m_cells.size())
        return false;
    m_tail = other.m_tail;
    for (const UIValue &cell : std::as_const(m_tail)) {
        if (!cell.isAbsent())
            ++m_count;
    }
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
    if (!m_cells.isEmpty() || !m_tail.isEmpty()) {
        Cells &cells = copy.ownCells();
        cells.reserve(m_cells.size() + m_tail.size());
        for (const UIValue &cell : m_cells)
            cells.push_back(cell.clone());
        for (const UIValue &cell : m_tail)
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
