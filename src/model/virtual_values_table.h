#pragma once

// The computed values of a sheet's rows kept column by column: a vector of values per computed
// column, indexed by row, instead of a map per row. A long list keeps a value or two for every
// row; as maps, each row took a block of its own, and those blocks, spread between the list's
// short-lived allocations, kept the freed memory around them from going back.
//
// Each row still reads as a map of its values by name, in the order they were given. A row whose
// names come in another order than the columns', or that is asked for as a map, is held as a map
// of its own (the maps are made on demand; the lists read rows without them).

#include "model/typed_value.h"
#include "utils/small_map.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tabulon {

using VirtualValues = SmallOrderedMap<QString, TypedValue>;

class VirtualValuesTable {
public:
    // One row's values read in place.
    class Row {
    public:
        Row() = default;
        explicit Row(const VirtualValues *map) : m_map(map) {}
        Row(const VirtualValuesTable *table, size_t row);

        // Whether there is a row at all (a row past the table's end has none).
        explicit operator bool() const { return m_map || m_table; }
        bool empty() const;
        // The value of that name; none when the row has none.
        std::optional<TypedValue> find(const QString &name) const;
        // Calls `visit(name, value)` for each value, in order.
        template <typename Visit>
        void forEach(Visit &&visit) const
        {
            if (m_map) {
                for (const auto &[name, value] : *m_map)
                    visit(name, value);
                return;
            }
            if (!m_table)
                return;
            for (const Column &column : m_table->m_columns) {
                if (column.holds(m_row))
                    visit(column.name, column.valueAt(m_row));
            }
        }

    private:
        const VirtualValues *m_map = nullptr;
        const VirtualValuesTable *m_table = nullptr;
        size_t m_row = 0;
    };

    // Rows, each with an entry (empty unless given values).
    size_t size() const { return m_rows; }
    bool empty() const { return m_rows == 0; }
    // Rows added are empty; rows past the new end go.
    void resize(size_t rows);
    // `rows` rows, each holding `entry`.
    void assign(size_t rows, const VirtualValues &entry);
    void clear();
    // Room for that many rows in each column made from now on.
    void reserve(size_t rows) { m_reserved = rows; }

    // The row as a map, built on demand; the row keeps it (and reads from it) from then on. The
    // reference lasts until the table is cleared, assigned, or shrunk below the row.
    VirtualValues &operator[](size_t row);
    const VirtualValues &operator[](size_t row) const;
    // The row read in place, without making its map; none past the end.
    Row row(size_t row) const { return row < m_rows ? Row(this, row) : Row(); }
    // Replaces the row's values (the table grows to hold the row).
    void set(size_t row, const Row &values);
    void set(size_t row, const VirtualValues &values) { set(row, Row(&values)); }

    template <typename Table>
    class Iterator {
    public:
        using difference_type = std::ptrdiff_t;
        Iterator(Table *table, size_t row) : m_table(table), m_row(row) {}
        decltype(auto) operator*() const { return (*m_table)[m_row]; }
        Iterator &operator++()
        {
            ++m_row;
            return *this;
        }
        bool operator==(const Iterator &other) const { return m_row == other.m_row; }

    private:
        Table *m_table;
        size_t m_row;
    };
    Iterator<VirtualValuesTable> begin() { return {this, 0}; }
    Iterator<VirtualValuesTable> end() { return {this, m_rows}; }
    Iterator<const VirtualValuesTable> begin() const { return {this, 0}; }
    Iterator<const VirtualValuesTable> end() const { return {this, m_rows}; }

private:
    friend class Row;
    // A column's values in 9 bytes a row: the kind, and the number or the index of the text or
    // of the other value.
    struct Column {
        enum Kind : quint8 { absent, nothing, integer, real, boolean, text, other };
        QString name;
        // By row; rows past their end hold nothing in the column.
        std::vector<quint8> kinds;
        std::vector<quint64> slots;
        std::vector<QString> texts;
        std::vector<TypedValue> others;

        bool holds(size_t row) const { return row < kinds.size() && kinds[row] != absent; }
        TypedValue valueAt(size_t row) const;
        void put(size_t row, const TypedValue &value);
        void remove(size_t row);
    };
    // The column of that name, added when missing; its index.
    size_t columnOf(const QString &name);
    // Takes the row's values out of the columns and its map.
    void clearRow(size_t row);

    std::vector<Column> m_columns;
    size_t m_rows = 0;
    size_t m_reserved = 0;
    // The rows held as maps, which they read from (whatever the columns hold for them). Made by
    // the const accessor too: a row reads the same either way.
    mutable std::unordered_map<size_t, VirtualValues> m_maps;
};

} // namespace tabulon
