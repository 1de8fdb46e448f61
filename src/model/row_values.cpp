#include "model/row_values.h"

#include <algorithm>
#include <new>
#include <utility>

namespace tabulon {

// A sheet holds a row per record: its handle stays small.
static_assert(sizeof(RowValues) <= 40, "a row is its registry, two block pointers and a count");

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

RowValues::Cells::Block *RowValues::Cells::allocate(qsizetype size)
{
    void *memory = ::operator new(sizeof(Block) + size_t(size) * sizeof(UIValue));
    return new (memory) Block;
}

void RowValues::Cells::release(Block *block)
{
    if (!block || block->ref.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    UIValue *cells = cellsOf(block);
    for (int at = block->size; at-- > 0;)
        cells[at].~UIValue();
    block->~Block();
    ::operator delete(block);
}

UIValue *RowValues::Cells::data()
{
    if (!m_block)
        return nullptr;
    if (!isDetached()) {
        Block *own = allocate(m_block->size);
        const UIValue *from = cellsOf(m_block);
        UIValue *to = cellsOf(own);
        try {
            for (; own->size < m_block->size; ++own->size)
                new (to + own->size) UIValue(from[own->size]);
        } catch (...) {
            release(own);
            throw;
        }
        release(std::exchange(m_block, own));
    }
    return cellsOf(m_block);
}

void RowValues::Cells::resize(qsizetype size, const UIValue &fill)
{
    if (size == 0) {
        clear();
        return;
    }
    if (size == this->size()) {
        data();
        return;
    }
    Block *own = allocate(size);
    UIValue *to = cellsOf(own);
    const qsizetype kept = std::min(size, this->size());
    const bool mine = isDetached();
    try {
        for (; own->size < kept; ++own->size) {
            UIValue &from = cellsOf(m_block)[own->size];
            if (mine)
                new (to + own->size) UIValue(std::move(from));
            else
                new (to + own->size) UIValue(from);
        }
        for (; own->size < size; ++own->size)
            new (to + own->size) UIValue(fill);
    } catch (...) {
        release(own);
        throw;
    }
    release(std::exchange(m_block, own));
}

RowValues::Cells &RowValues::ownCells()
{
    // Every non-const access of the cells makes them this row's own; an empty row allocates nothing.
    if (!m_tail.isEmpty()) {
        const qsizetype from = m_cells.size();
        const bool tailOwn = m_tail.isDetached();
        m_cells.resize(from + m_tail.size(), UIValue::absent());
        UIValue *cells = m_cells.data();
        for (qsizetype at = 0; at < m_tail.size(); ++at) {
            if (tailOwn)
                cells[from + at] = std::move(m_tail.data()[at]);
            else
                cells[from + at] = std::as_const(m_tail)[at];
        }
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
        if (at >= m_tail.size())
            m_tail.resize(std::max(at + 1, qsizetype(m_keys->size()) - m_cells.size()), UIValue::absent());
        UIValue &cell = m_tail[at];
        if (cell.isAbsent())
            ++m_count;
        cell = std::move(value);
        return;
    }
    Cells &cells = ownCells();
    if (slot >= cells.size()) // room for every name known so far: rows fill in one allocation
        cells.resize(std::max(qsizetype(slot) + 1, qsizetype(m_keys->size())), UIValue::absent());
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
        copy.m_cells.resize(m_cells.size() + m_tail.size(), UIValue::absent());
        UIValue *cells = copy.m_cells.data();
        for (const UIValue &cell : m_cells)
            *cells++ = cell.clone();
        for (const UIValue &cell : m_tail)
            *cells++ = cell.clone();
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
