/*
 * Holds the values of a row by slot number. A RowKeys registry, which rows can share, gives each
 * name its slot and keeps one tag (kind, settings and store) per column. A cell whose value agrees
 * with that tag keeps just its text word; another gets an Own block with text and tag. Slots run
 * first through m_cells and then on through m_tail, whose blocks rows can share until one of them
 * writes. m_count follows the cells that are not absent.
 */
#include "model/row_values.h"

#include <algorithm>
#include <new>
#include <utility>

namespace tabulon {

// A sheet holds a row per record: its handle stays small.
static_assert(sizeof(RowValues) <= 40, "a row is its registry, two block pointers and a count");


RowKeys::~RowKeys()
{
    for (const Entry &entry : m_entries) {
        const quintptr tag = entry.tag.load(std::memory_order_relaxed);
        if (tag != kUnset)
            UIValue::release(tag);
    }
}

// A known name gets its old slot back, so adding "a", "b", "a" to an empty registry gives 0, 1, 0.
int RowKeys::add(const QString &name)
{
    const auto found = m_slots.constFind(name);
    if (found != m_slots.constEnd())
        return *found;
    const int slot = size();
    m_entries.emplace_back(name);
    m_slots.insert(name, slot);
    return slot;
}

bool RowKeys::takesTagOf(int slot, const UIValue &value)
{
    return agrees(slot, value.bareTag());
}

// The first value to reach a column sets its tag, and later ones are compared with it. The tag
// passed in must carry no display, as sameTag compares bare tags.
bool RowKeys::agrees(int slot, quintptr tag)
{
    if (tag & UIValue::kAbsentBit)
        return false;
    std::atomic<quintptr> &column = m_entries[size_t(slot)].tag;
    quintptr held = column.load(std::memory_order_acquire);
    if (held == kUnset) {
        // The reference is counted before the tag is published, so no other thread can read a tag
        // whose block the registry does not yet hold. When the exchange fails, held receives the
        // winner's tag, which the comparison below then uses.
        const quintptr counted = UIValue::copyOf(tag);
        if (column.compare_exchange_strong(held, counted, std::memory_order_acq_rel, std::memory_order_acquire))
            return true;
        UIValue::release(counted); // the other thread's came first
    }
    return UIValue::sameTag(held, tag);
}

RowValues::RowValues() : m_keys(std::make_shared<RowKeys>()) {}

RowValues::RowValues(std::shared_ptr<RowKeys> keys) : m_keys(keys ? std::move(keys) : std::make_shared<RowKeys>()) {}

RowValues::Slot::Slot(UIValue &&value, RowKeys &keys, int slot)
{
    value.forgetDisplay();
    if (keys.agrees(slot, value.m_tag)) {
        // The value's block stays with it: the column's serves the cell.
        const TextWord::Word word = TextWord::take(value.m_text);
        // A zero word is right only for a null text. With another text it means the word could not
        // take it, and the text goes into an Own block instead.
        if (word || value.m_text.isNull()) {
            m_word = word;
            return;
        }
    }
    // The exchange hands the counted reference to the Own block, so the value's destructor does
    // not release it a second time.
    auto *own = new Own{std::move(value.m_text), std::exchange(value.m_tag, 0)};
    m_word = TextWord::Word(own) | kOwnCell;
}

RowValues::Slot::Slot(const Slot &other)
{
    if (other.m_word & kOwnCell) {
        const Own &from = *ownOf(other.m_word);
        auto *own = new Own{from.text, UIValue::copyOf(from.tag)};
        m_word = TextWord::Word(own) | kOwnCell;
    } else if (!other.isAbsent()) {
        m_word = TextWord::copy(other.m_word);
    }
}

void RowValues::Slot::release(TextWord::Word word) noexcept
{
    if (word & kOwnCell) {
        Own *own = ownOf(word);
        UIValue::release(own->tag);
        delete own;
    } else if (word != kAbsent) {
        TextWord::release(word);
    }
}

// Ends a value that may borrow its text and block from the row. What the value made itself, such
// as a computed display, is freed; the borrowed pointers are cleared first so that the destructor
// leaves them alone.
void RowValues::ValueRef::dropOwn() noexcept
{
    auto *value = reinterpret_cast<UIValue *>(m_storage);
    value->forgetDisplay();
    QString::DataPointer &text = value->m_text.data_ptr();
    if (text.d == m_borrowed) { // the row's: forgotten, not released
        text.d = nullptr;
        text.ptr = nullptr;
        text.size = 0;
    }
    value->m_tag = 0;
    value->~UIValue();
}

RowValues::Slot *RowValues::Cells::data()
{
    if (!m_block)
        return nullptr;
    if (!isDetached()) {
        // The copy is finished before the old block is let go, so an exception leaves the row as
        // it was. The new block's size grows with each slot built and so covers only constructed
        // slots when it is released.
        WordBlock *own = WordBlock::allocate(m_block->size);
        const Slot *from = cellsOf(m_block);
        Slot *to = cellsOf(own);
        try {
            for (; own->size < m_block->size; ++own->size)
                new (to + own->size) Slot(from[own->size]);
        } catch (...) {
            release(own);
            throw;
        }
        release(std::exchange(m_block, own));
    }
    return cellsOf(m_block);
}

void RowValues::Cells::resize(qsizetype size)
{
    if (size == 0) {
        clear();
        return;
    }
    if (size == this->size()) {
        data();
        return;
    }
    WordBlock *own = WordBlock::allocate(size);
    Slot *to = cellsOf(own);
    const qsizetype kept = std::min(size, this->size());
    // Slots may be moved out only when no other row shares the block; otherwise they are copied.
    const bool mine = isDetached();
    try {
        for (; own->size < kept; ++own->size) {
            Slot &from = cellsOf(m_block)[own->size];
            if (mine)
                new (to + own->size) Slot(std::move(from));
            else
                new (to + own->size) Slot(from);
        }
        for (; own->size < size; ++own->size)
            new (to + own->size) Slot();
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
        // With 4 cells and a tail of 2, the cells grow to 6 and tail position 1 becomes slot 5.
        const qsizetype from = m_cells.size();
        const bool tailOwn = m_tail.isDetached();
        m_cells.resize(from + m_tail.size());
        Slot *cells = m_cells.data();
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

const RowValues::Slot *RowValues::tailSlotAt(int slot) const
{
    const qsizetype at = qsizetype(slot) - m_cells.size();
    if (at < 0 || at >= m_tail.size() || m_tail.at(at).isAbsent())
        return nullptr;
    return &m_tail.at(at);
}

void RowValues::insert(const QString &name, UIValue value)
{
    insertAt(m_keys->add(name), std::move(value));
}

// The slot must come from this row's registry, since it indexes the column tags there.
void RowValues::insertAt(int slot, UIValue value)
{
    Slot held(std::move(value), *m_keys, slot);
    // Past shared cells: the value goes to the tail, the shared cells stay as they are.
    if (slot >= m_cells.size() && !m_cells.isEmpty() && !m_cells.isDetached()) {
        const qsizetype at = qsizetype(slot) - m_cells.size();
        // With 4 shared cells, 7 known names and slot 5, the position is 1 and the tail gets
        // max(2, 3) = 3 slots.
        if (at >= m_tail.size())
            m_tail.resize(std::max(at + 1, qsizetype(m_keys->size()) - m_cells.size()));
        Slot &cell = m_tail[at];
        if (cell.isAbsent())
            ++m_count;
        cell = std::move(held);
        return;
    }
    // The tail is merged in first, so the slot indexes the cells directly from here on.
    Cells &cells = ownCells();
    if (slot >= cells.size()) // room for every name known so far: rows fill in one allocation
        cells.resize(std::max(qsizetype(slot) + 1, qsizetype(m_keys->size())));
    Slot &cell = cells[slot];
    if (cell.isAbsent())
        ++m_count;
    cell = std::move(held);
}

bool RowValues::remove(const QString &name)
{
    const int slot = m_keys->indexOf(name);
    // Checked before ownCells, so removing a name the row does not hold copies no shared block.
    // The name keeps its slot in the registry.
    if (!slotAt(slot))
        return false;
    ownCells()[slot] = Slot();
    --m_count;
    return true;
}

bool RowValues::takeCells(const WordBlock *block)
{
    if (!block || m_count != 0 || !m_cells.isEmpty() || !m_tail.isEmpty() || block->size > m_keys->size())
        return false;
    const WordBlock::Word *words = block->words();
    for (int at = 0; at < block->size; ++at) {
        // A text word has no kind or settings of its own, so its column must already have a tag to
        // read it with.
        if (!Slot::holdsAsText(words[at]) || m_keys->tagAt(at) == RowKeys::kUnset)
            return false;
    }
    m_cells.share(block);
    m_count = block->size;
    return true;
}

bool RowValues::shareTailOf(const RowValues &other)
{
    // A tail position means a slot only relative to the number of cells before it, so both rows
    // need the same registry and cell count.
    if (!m_tail.isEmpty() || other.m_tail.isEmpty() || m_keys != other.m_keys || m_cells.size() != other.m_cells.size())
        return false;
    m_tail = other.m_tail;
    for (const Slot &cell : std::as_const(m_tail)) {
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
    // A cell holds no display: its copy is a clone.
    RowValues copy(m_keys);
    const qsizetype held = m_cells.size() + m_tail.size();
    if (held > 0) {
        // The tail's slots follow the cells in one block, so each value keeps its slot number and
        // the copy starts without a tail.
        copy.m_cells.resize(std::max(held, qsizetype(m_keys->size())));
        // Built over the absent slots the block was made with, which hold nothing to release.
        Slot *cells = copy.m_cells.data();
        for (const Slot &cell : m_cells)
            new (cells++) Slot(cell);
        for (const Slot &cell : m_tail)
            new (cells++) Slot(cell);
    }
    copy.m_count = m_count;
    return copy;
}

bool RowValues::operator==(const RowValues &other) const
{
    if (m_count != other.m_count)
        return false;
    bool equal = true;
    // With equal counts, finding each of this row's values in the other is enough. The lookup goes
    // by name, so rows with different registries or slot orders can be equal.
    forEach([&](const QString &name, const UIValue &value) {
        const ValueRef otherValue = other.value(name);
        equal = equal && otherValue && *otherValue == value;
    });
    return equal;
}

} // namespace tabulon
