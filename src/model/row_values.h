#pragma once

// A row: a map from column name to cell value (UIValue). A row need not hold every column.
//
// The rows of one sheet share one key registry (RowKeys) that gives each column name a slot; a row
// is then a vector of optional values by slot. Reading a cell by name is one hash lookup, and by
// slot an index: the expression language resolves a column's slot once and reads it on every row.
// The registry only grows, and a slot never changes meaning, so a row (or a copy of it) may take
// a name that the other rows sharing the registry do not hold: for them that slot stays empty.
//
// A copy of a row shares its cells with the original until either is changed (copy on write), so
// rows are cheap to copy: a rebuilt sheet takes over its unchanged rows without copying a cell.
// A copy that only adds values past the shared cells (a list's line taking its computed columns)
// keeps sharing them: the added values lie apart until another change.

#include "model/row.h"
#include "model/text_word.h"
#include "model/word_block.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <new>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tabulon {

// Column names and their slots, in the order the names were first added; and per slot the tag of
// its column's values (kind, store and settings), held once here rather than in every row's cell.
class RowKeys {
public:
    RowKeys() = default;
    RowKeys(const RowKeys &) = delete;
    RowKeys &operator=(const RowKeys &) = delete;
    ~RowKeys();

    // The slot of the name; -1 when it has none.
    int indexOf(const QString &name) const { return m_slots.value(name, -1); }
    // The slot of the name, added at the end when new.
    int add(const QString &name);
    int size() const { return int(m_entries.size()); }
    // The name of a slot (0 ≤ slot < size()). The reference stays valid while the registry lives.
    const QString &nameAt(int slot) const { return m_entries[size_t(slot)].name; }
    // Whether the slot holds a value of `value`'s kind, settings and store in a word of a row's
    // cells, as its column's values: the first value asked about or stored in a slot sets that.
    bool takesTagOf(int slot, const UIValue &value);

private:
    friend class RowValues;
    // A slot whose column's tag is not set yet: no value's tag has the absent mark.
    static constexpr quintptr kUnset = UIValue::kAbsentBit;
    struct Entry {
        explicit Entry(const QString &name) : name(name) {}
        QString name;
        // Counted; set once, by whichever of the threads building rows over the registry is first.
        std::atomic<quintptr> tag{kUnset};
    };
    quintptr tagAt(int slot) const { return m_entries[size_t(slot)].tag.load(std::memory_order_acquire); }
    // Whether values of `tag` (no display) are the slot's column's, which it sets when unset.
    bool agrees(int slot, quintptr tag);

    std::deque<Entry> m_entries; // stable references while names are added
    QHash<QString, int> m_slots;
};

class RowValues {
    class Slot;

public:
    // A value read from a row: the row's cell rebuilt as a UIValue around the same text data (no
    // count touched, no character copied). It reads as a pointer to the value, null when the row
    // holds none, and is valid while the row is unchanged; a copy of the value it shows
    // (UIValue v = *ref) is a value of its own. Two refs are equal when they show the same cell.
    class ValueRef {
    public:
        ValueRef() noexcept = default;
        ValueRef(std::nullptr_t) noexcept {}
        // `columnTag`: the tag of the slot's column, for a cell that holds none of its own.
        ValueRef(const Slot *slot, quintptr columnTag) noexcept { borrow(slot, columnTag); }
        ValueRef(const ValueRef &other) noexcept { borrow(other.m_slot, other.m_columnTag); }
        ValueRef(ValueRef &&other) noexcept
        {
            borrow(other.m_slot, other.m_columnTag);
            other.drop();
        }
        ValueRef &operator=(const ValueRef &other) noexcept
        {
            if (this != &other) {
                drop();
                borrow(other.m_slot, other.m_columnTag);
            }
            return *this;
        }
        ~ValueRef() { drop(); }

        explicit operator bool() const noexcept { return m_slot != nullptr; }
        const UIValue *get() const noexcept { return m_slot ? reinterpret_cast<const UIValue *>(m_storage) : nullptr; }
        const UIValue &operator*() const noexcept { return *get(); }
        const UIValue *operator->() const noexcept { return get(); }

        friend bool operator==(const ValueRef &a, const ValueRef &b) noexcept { return a.m_slot == b.m_slot; }
        friend bool operator==(const ValueRef &a, std::nullptr_t) noexcept { return !a.m_slot; }

    private:
        void borrow(const Slot *slot, quintptr columnTag) noexcept;
        void drop() noexcept;
        void dropOwn() noexcept;

        alignas(UIValue) unsigned char m_storage[sizeof(UIValue)];
        const Slot *m_slot = nullptr;
        quintptr m_columnTag = 0;
        // The text data borrowed: a read that made the text its own (a raw text asked for its
        // terminating null) leaves another here.
        const void *m_borrowed = nullptr;
    };

    // A cell's stored text read from a row, as ValueRef reads its value; or a text kept elsewhere
    // (by pointer, valid while its holder lives), for readers that serve both.
    class TextRef {
    public:
        TextRef() noexcept = default;
        TextRef(std::nullptr_t) noexcept {}
        explicit TextRef(ValueRef value) noexcept : m_value(std::move(value)) {}
        explicit TextRef(const QString *text) noexcept : m_text(text) {}

        explicit operator bool() const noexcept { return get() != nullptr; }
        const QString *get() const noexcept { return m_text ? m_text : m_value ? &m_value->text() : nullptr; }
        const QString &operator*() const noexcept { return *get(); }
        const QString *operator->() const noexcept { return get(); }

        friend bool operator==(const TextRef &a, std::nullptr_t) noexcept { return !a.get(); }

    private:
        ValueRef m_value;
        const QString *m_text = nullptr;
    };

    // A cell to change in place: a value of its own, set back into the row (made the row's own)
    // when the edit ends. Null when the row holds no such cell.
    class ValueEdit {
    public:
        ValueEdit() = default;
        ValueEdit(RowValues &row, int slot) : m_row(&row), m_slot(slot), m_value(*row.valueAt(slot)) {}
        ValueEdit(const ValueEdit &) = delete;
        ValueEdit &operator=(const ValueEdit &) = delete;
        ~ValueEdit()
        {
            if (m_row)
                m_row->insertAt(m_slot, std::move(m_value));
        }

        explicit operator bool() const noexcept { return m_row != nullptr; }
        UIValue &operator*() noexcept { return m_value; }
        UIValue *operator->() noexcept { return &m_value; }
        friend bool operator==(const ValueEdit &a, std::nullptr_t) noexcept { return !a.m_row; }

    private:
        RowValues *m_row = nullptr;
        int m_slot = -1;
        UIValue m_value;
    };

    // An empty row with a registry of its own.
    RowValues();
    // An empty row over a shared registry (the rows of one sheet).
    explicit RowValues(std::shared_ptr<RowKeys> keys);

    const std::shared_ptr<RowKeys> &keys() const { return m_keys; }

    // The value under the name; null when the row has none.
    ValueRef value(const QString &name) const { return valueAt(m_keys->indexOf(name)); }
    // The value under the name to change; null when the row has none.
    ValueEdit value(const QString &name)
    {
        const int slot = m_keys->indexOf(name);
        if (!slotAt(slot))
            return {};
        return ValueEdit(*this, slot);
    }
    // The value in a slot of the registry; null when the row has none (any slot, also -1).
    ValueRef valueAt(int slot) const
    {
        const Slot *cell = slotAt(slot);
        return cell ? ValueRef(cell, m_keys->tagAt(slot)) : ValueRef();
    }
    // The stored text under the name; null when the row has no such cell.
    TextRef text(const QString &name) const { return TextRef(value(name)); }
    bool contains(const QString &name) const { return slotAt(m_keys->indexOf(name)) != nullptr; }

    // Sets the value under the name (adding the name to the registry when new).
    void insert(const QString &name, UIValue value);
    // Sets the value in a slot of the registry (0 ≤ slot < keys()->size()).
    void insertAt(int slot, UIValue value);
    // Removes the name's value; false when there was none.
    bool remove(const QString &name);
    // Takes the words of `block` (a row of a sheet's copy; one more count on it) as this empty row's
    // cells: word i the text of slot i, with that slot's column's tag. Refused, nothing changed,
    // unless every word is a text that a cell holds in its word (none odd), each slot's column has
    // its tag set and the row holds nothing yet. What each slot then means is the caller's to say.
    bool takeCells(const WordBlock *block);
    // Where the row's cells lie: the same for rows that share them, and for a row and the copy's
    // row whose words it took.
    const WordBlock *cellsBlock() const { return m_cells.block(); }

    // Takes the values that `other` holds past its cells, sharing their block, when this row holds
    // none past its own, shares `other`'s registry and has as many cells: lines that add the same
    // values to their rows then hold them once. False (nothing changed) otherwise.
    bool shareTailOf(const RowValues &other);

    // Number of values held.
    int count() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    // Names of the values held, in slot order.
    QStringList names() const;

    // Calls f(name, value) for every value held, in slot order. f must not change this row, nor
    // keep the value's address past its call.
    template <typename F>
    void forEach(F &&f) const
    {
        const Cells &cells = m_cells;
        for (qsizetype slot = 0; slot < cells.size(); ++slot) {
            if (!cells[slot].isAbsent())
                f(m_keys->nameAt(int(slot)), *ValueRef(&cells[slot], m_keys->tagAt(int(slot))));
        }
        const Cells &tail = m_tail;
        for (qsizetype at = 0; at < tail.size(); ++at) {
            if (!tail[at].isAbsent())
                f(m_keys->nameAt(int(cells.size() + at)), *ValueRef(&tail[at], m_keys->tagAt(int(cells.size() + at))));
        }
    }

    // A row over the same registry whose values are clones (no cached display), with room for
    // every name of the registry: setting the others allocates nothing more.
    RowValues clone() const;

    // The same names with equal values, whatever the registries.
    bool operator==(const RowValues &other) const;

private:
    // A cell in one word. The value's tag (kind, store, settings; never a display) is its column's,
    // held by the registry, for all but a few cells; the word then holds the text as a TextWord
    // (0 a null text). An odd word points (| 1) at a cell of its own, text and counted tag, for the
    // others: a text no compact word holds, or a value that is not of its column's tag. A row holds
    // one per slot of its registry, so this is most of a sheet's memory.
    class Slot {
    public:
        Slot() noexcept = default;
        // Takes the text's data, and the value's block when the cell is of its own; the display
        // kept, if any, is dropped. `slot`: where the cell goes in `keys`.
        Slot(UIValue &&value, RowKeys &keys, int slot);
        Slot(const Slot &other);
        Slot(Slot &&other) noexcept : m_word(std::exchange(other.m_word, kAbsent)) {}
        Slot &operator=(Slot other) noexcept
        {
            std::swap(m_word, other.m_word);
            return *this;
        }
        ~Slot() { release(m_word); }
        // Gives back what a slot's word holds.
        static void release(TextWord::Word word) noexcept;
        // Whether a TextWord reads in a slot as the same text: a compact word or a null text.
        static bool holdsAsText(TextWord::Word word) noexcept { return !(word & kOwnCell) && word != kAbsent; }

        bool isAbsent() const noexcept { return m_word == kAbsent; }
        // Builds in `value` (a default-built UIValue) the slot's value around the same text data,
        // uncounted: it must be forgotten, not destroyed. Returns the text's data block.
        const void *lend(UIValue &value, quintptr columnTag) const noexcept
        {
            if (Q_UNLIKELY(m_word & kOwnCell)) {
                const Own &own = *ownOf(m_word);
                QString::DataPointer &text = value.m_text.data_ptr();
                const QString::DataPointer &from = own.text.data_ptr();
                text.d = from.d;
                text.ptr = from.ptr;
                text.size = from.size;
                value.m_tag = own.tag;
                return text.d;
            }
            value.m_tag = columnTag;
            return TextWord::lend(m_word, value.m_text.data_ptr());
        }

    private:
        struct Own {
            QString text;
            quintptr tag = 0; // counted
        };
        static constexpr TextWord::Word kOwnCell = 1;
        // No text's word: no data lies at address 2.
        static constexpr TextWord::Word kAbsent = 2;
        static Own *ownOf(TextWord::Word word) noexcept { return reinterpret_cast<Own *>(word & ~kOwnCell); }

        TextWord::Word m_word = kAbsent;
    };
    static_assert(sizeof(Slot) == 8 && sizeof(Slot) == sizeof(WordBlock::Word),
                  "a cell is one word: the cache holds one per slot of every row");

    // A row's cells by slot in one counted block (WordBlock): the count and the number of cells,
    // then the cells; a slot without a value is absent. Copies share the block (a row's handle is one
    // pointer, its block's head 8 bytes: a sheet's rows are many); reads never change it, and a
    // change goes to a block of the row's own (copy on write).
    class Cells {
    public:
        Cells() = default;
        Cells(const Cells &other) noexcept : m_block(other.m_block)
        {
            if (m_block)
                m_block->hold();
        }
        Cells(Cells &&other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
        Cells &operator=(Cells other) noexcept
        {
            std::swap(m_block, other.m_block);
            return *this;
        }
        ~Cells() { release(m_block); }

        qsizetype size() const { return m_block ? m_block->size : 0; }
        bool isEmpty() const { return size() == 0; }
        const Slot &operator[](qsizetype at) const { return cellsOf(m_block)[at]; }
        const Slot &at(qsizetype at) const { return cellsOf(m_block)[at]; }
        const Slot *begin() const { return m_block ? cellsOf(m_block) : nullptr; }
        const Slot *end() const { return begin() + size(); }
        // True when no other row holds the block (or there is none).
        bool isDetached() const { return !m_block || !m_block->isShared(); }
        // The cells to change: the block becomes this row's own first.
        Slot *data();
        Slot &operator[](qsizetype at) { return data()[at]; }
        // `size` cells in a block of this row's own: the first ones kept, the new ones absent.
        void resize(qsizetype size);
        void clear() { release(std::exchange(m_block, nullptr)); }
        // Holds `block` as these cells, one more count on it. Never changed while shared, so a
        // block held as const serves.
        void share(const WordBlock *block) noexcept
        {
            block->hold();
            release(std::exchange(m_block, const_cast<WordBlock *>(block)));
        }
        const WordBlock *block() const { return m_block; }

    private:
        static Slot *cellsOf(WordBlock *block) { return reinterpret_cast<Slot *>(block->words()); }
        static void release(WordBlock *block) noexcept
        {
            WordBlock::release(block, [](WordBlock::Word word) { Slot::release(word); });
        }

        WordBlock *m_block = nullptr;
    };
    // The cells to change: they become this row's own at the change, the tail folded in.
    Cells &ownCells();
    // The slot holding a value at `slot`; nullptr when the row holds none there.
    const Slot *slotAt(int slot) const
    {
        if (slot >= 0 && slot < m_cells.size()) {
            const Slot &cell = m_cells.at(slot);
            return cell.isAbsent() ? nullptr : &cell;
        }
        return m_tail.isEmpty() ? nullptr : tailSlotAt(slot);
    }
    const Slot *tailSlotAt(int slot) const;

    std::shared_ptr<RowKeys> m_keys;
    // Shared between copies; unallocated while the row holds nothing.
    Cells m_cells;
    // The values of the slots from m_cells.size() on, set while m_cells was shared: kept apart so
    // that setting them copies none of the shared cells. Empty but in that case.
    Cells m_tail;
    int m_count = 0;
};

inline void RowValues::ValueRef::borrow(const Slot *slot, quintptr columnTag) noexcept
{
    m_slot = slot;
    m_columnTag = columnTag;
    if (slot)
        m_borrowed = slot->lend(*new (m_storage) UIValue(), columnTag);
}

inline void RowValues::ValueRef::drop() noexcept
{
    if (!m_slot)
        return;
    // A read that made something of its own (a display, or a raw text's own data) has it
    // released; otherwise the lent value is only forgotten: no call and no count per read.
    const auto *value = reinterpret_cast<const UIValue *>(m_storage);
    if (Q_UNLIKELY((value->m_tag & UIValue::kShownBit) || value->m_text.data_ptr().d != m_borrowed))
        dropOwn();
    m_slot = nullptr;
}

} // namespace tabulon
