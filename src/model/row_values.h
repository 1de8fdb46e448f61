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

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tabulon {

// Column names and their slots, in the order the names were first added.
class RowKeys {
public:
    // The slot of the name; -1 when it has none.
    int indexOf(const QString &name) const { return m_slots.value(name, -1); }
    // The slot of the name, added at the end when new.
    int add(const QString &name);
    int size() const { return int(m_names.size()); }
    // The name of a slot (0 ≤ slot < size()). The reference stays valid while the registry lives.
    const QString &nameAt(int slot) const { return m_names[size_t(slot)]; }

private:
    std::deque<QString> m_names; // stable references while names are added
    QHash<QString, int> m_slots;
};

class RowValues {
public:
    // An empty row with a registry of its own.
    RowValues();
    // An empty row over a shared registry (the rows of one sheet).
    explicit RowValues(std::shared_ptr<RowKeys> keys);

    const std::shared_ptr<RowKeys> &keys() const { return m_keys; }

    // The value under the name; nullptr when the row has none. Pointers stay valid until the row
    // is changed.
    const UIValue *value(const QString &name) const { return valueAt(m_keys->indexOf(name)); }
    UIValue *value(const QString &name);
    // The value in a slot of the registry; nullptr when the row has none (any slot, also -1).
    const UIValue *valueAt(int slot) const;
    // The stored text under the name; nullptr when the row has no such cell.
    const QString *text(const QString &name) const;
    bool contains(const QString &name) const { return value(name) != nullptr; }

    // Sets the value under the name (adding the name to the registry when new).
    void insert(const QString &name, UIValue value);
    // Sets the value in a slot of the registry (0 ≤ slot < keys()->size()).
    void insertAt(int slot, UIValue value);
    // Removes the name's value; false when there was none.
    bool remove(const QString &name);
    // Takes the values that `other` holds past its cells, sharing their block, when this row holds
    // none past its own, shares `other`'s registry and has as many cells: lines that add the same
    // values to their rows then hold them once. False (nothing changed) otherwise.
    bool shareTailOf(const RowValues &other);

    // Number of values held.
    int count() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    // Names of the values held, in slot order.
    QStringList names() const;

    // Calls f(name, value) for every value held, in slot order. f must not change this row.
    template <typename F>
    void forEach(F &&f) const
    {
        const Cells &cells = m_cells;
        for (qsizetype slot = 0; slot < cells.size(); ++slot) {
            if (!cells[slot].isAbsent())
                f(m_keys->nameAt(int(slot)), cells[slot]);
        }
        const Cells &tail = m_tail;
        for (qsizetype at = 0; at < tail.size(); ++at) {
            if (!tail[at].isAbsent())
                f(m_keys->nameAt(int(cells.size() + at)), tail[at]);
        }
    }

    // A row over the same registry whose values are clones (no cached display).
    RowValues clone() const;

    // The same names with equal values, whatever the registries.
    bool operator==(const RowValues &other) const;

private:
    // A row's cells by slot in one counted block: the count and the number of cells, then the
    // cells; a slot without a value holds UIValue::absent(). Copies share the block (a row's
    // handle is one pointer, its block's head 8 bytes: a sheet's rows are many); reads never
    // change it, and a change goes to a block of the row's own (copy on write).
    class Cells {
    public:
        Cells() = default;
        Cells(const Cells &other) noexcept : m_block(other.m_block)
        {
            if (m_block)
                m_block->ref.fetch_add(1, std::memory_order_relaxed);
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
        const UIValue &operator[](qsizetype at) const { return cellsOf(m_block)[at]; }
        const UIValue &at(qsizetype at) const { return cellsOf(m_block)[at]; }
        const UIValue *begin() const { return m_block ? cellsOf(m_block) : nullptr; }
        const UIValue *end() const { return begin() + size(); }
        // True when no other row holds the block (or there is none).
        bool isDetached() const { return !m_block || m_block->ref.load(std::memory_order_acquire) == 1; }
        // The cells to change: the block becomes this row's own first.
        UIValue *data();
        UIValue &operator[](qsizetype at) { return data()[at]; }
        // `size` cells in a block of this row's own: the first ones kept, the new ones `fill`.
        void resize(qsizetype size, const UIValue &fill);
        void clear() { release(std::exchange(m_block, nullptr)); }

    private:
        struct Block {
            std::atomic<int> ref{1};
            int size = 0; // the cells built so far
        };
        static_assert(sizeof(Block) % alignof(UIValue) == 0, "the cells follow the head");
        static UIValue *cellsOf(Block *block) { return reinterpret_cast<UIValue *>(block + 1); }
        static Block *allocate(qsizetype size);
        static void release(Block *block);

        Block *m_block = nullptr;
    };
    // The cells to change: they become this row's own at the change, the tail folded in.
    Cells &ownCells();
    const UIValue *tailValueAt(int slot) const;

    std::shared_ptr<RowKeys> m_keys;
    // Shared between copies; unallocated while the row holds nothing.
    Cells m_cells;
    // The values of the slots from m_cells.size() on, set while m_cells was shared: kept apart so
    // that setting them copies none of the shared cells. Empty but in that case.
    Cells m_tail;
    int m_count = 0;
};

} // namespace tabulon
