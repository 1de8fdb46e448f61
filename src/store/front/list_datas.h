#pragma once

// The rows of a sheet listed through a view: filtered, sorted, with the labels of their references.
// A line's values are its own to change: lines that share the cached cells copy them at the
// first change (RowValues), so the cache never sees it.

#include "model/action_descriptor.h"
#include "model/column_descriptor.h"
#include "model/form_descriptor.h"
#include "model/row_values.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tabulon {

// The labels of a line's reference cells by column name, in the order they were set. A line has
// one per reference column, a handful at most: a short list searched in order costs less to make
// and to read than a hash table per line.
class LineLabels {
public:
    using value_type = std::pair<QString, QString>;
    using iterator = QList<value_type>::iterator;
    using const_iterator = QList<value_type>::const_iterator;

    // Sets the column's label unless it has one; the entry and whether it was set.
    std::pair<iterator, bool> insert(value_type entry)
    {
        const iterator found = find(entry.first);
        if (found != end())
            return {found, false};
        m_entries.append(std::move(entry));
        return {std::prev(m_entries.end()), true};
    }
    iterator find(const QString &column)
    {
        return std::find_if(m_entries.begin(), m_entries.end(),
                            [&column](const value_type &entry) { return entry.first == column; });
    }
    const_iterator find(const QString &column) const
    {
        return std::find_if(m_entries.cbegin(), m_entries.cend(),
                            [&column](const value_type &entry) { return entry.first == column; });
    }
    bool contains(const QString &column) const { return find(column) != end(); }
    // The column's label; std::out_of_range when it has none.
    const QString &at(const QString &column) const
    {
        const const_iterator found = find(column);
        if (found == end())
            throw std::out_of_range("no label for the column");
        return found->second;
    }
    iterator begin() { return m_entries.begin(); }
    iterator end() { return m_entries.end(); }
    const_iterator begin() const { return m_entries.cbegin(); }
    const_iterator end() const { return m_entries.cend(); }
    bool empty() const { return m_entries.isEmpty(); }
    qsizetype size() const { return m_entries.size(); }
    void reserve(qsizetype size) { m_entries.reserve(size); }

    bool operator==(const LineLabels &) const = default;

private:
    QList<value_type> m_entries;
};

// One listed row.
struct FilteredLine {
    // By column name, virtual columns included.
    RowValues values{};
    // By column name: the label of the row that a reference cell points to.
    LineLabels referenceLabels{};
    // The row's key text; empty when the row has none.
    QString primaryKey{};

    bool operator==(const FilteredLine &) const = default;
};

struct ListDatas {
    QList<FilteredLine> lines{};
    // The listed sheet's primary-key column.
    QString primaryKey{};
    PersistentColumns columns{};
    VirtualColumns virtualColumns{};
    // The view used.
    FormDescriptor view{};
    QString doneColumn{};
    QList<ActionDescriptor> actions{};

    // The label and type of the stored column of that name, else of the virtual one; none when
    // neither exists.
    std::optional<MetaColDescriptor> getDescriptor(const QString &name) const
    {
        return MetaColDescriptor::getDescriptor(columns, virtualColumns, name);
    }
};

} // namespace tabulon
