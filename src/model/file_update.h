#pragma once

// One record of a spreadsheet's journal: a row change waiting to be sent to the service.

#include "utils/json_fwd.h"
#include "utils/ordered_map.h"
#include "utils/small_map.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace tabulon {

// Texts by name in insertion order, as a journal record holds them: a vector searched in order
// (a record holds a row's values: tens at most), because a journal keeps thousands of records and a
// hashed map costs its buckets and its hashing state for each. It converts to and from the ordered
// map, so that a record's values pass where a row's do.
class RecordTexts : public SmallOrderedMap<QString, QString> {
public:
    using SmallOrderedMap::SmallOrderedMap;
    RecordTexts() = default;
    RecordTexts(const OrderedMap<QString, QString> &map) { assignDistinct(map.begin(), map.end()); }
    operator OrderedMap<QString, QString>() const { return OrderedMap<QString, QString>(begin(), end()); }

    friend bool operator==(const RecordTexts &a, const RecordTexts &b)
    {
        return static_cast<const SmallOrderedMap &>(a) == static_cast<const SmallOrderedMap &>(b);
    }
    // The same entries in the same order.
    friend bool operator==(const RecordTexts &a, const OrderedMap<QString, QString> &b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
};

// A member that few records hold, kept out of the record: a pointer, null while the value is
// empty. It reads as the value (an empty one when none is held) and takes the calls its users make.
template <typename T>
class OutOfLine {
public:
    using value_type = typename T::value_type;
    using const_iterator = typename T::const_iterator;
    using iterator = const_iterator;

    OutOfLine() = default;
    OutOfLine(T value) { set(std::move(value)); }
    OutOfLine(std::initializer_list<value_type> entries) { set(T(entries)); }
    OutOfLine(const OutOfLine &other) : m_value(other.m_value ? std::make_unique<T>(*other.m_value) : nullptr) {}
    OutOfLine(OutOfLine &&) noexcept = default;
    OutOfLine &operator=(const OutOfLine &other)
    {
        if (this != &other)
            m_value = other.m_value ? std::make_unique<T>(*other.m_value) : nullptr;
        return *this;
    }
    OutOfLine &operator=(OutOfLine &&) noexcept = default;
    OutOfLine &operator=(T value)
    {
        set(std::move(value));
        return *this;
    }
    OutOfLine &operator=(std::initializer_list<value_type> entries)
    {
        set(T(entries));
        return *this;
    }
    template <typename U>
        requires(!std::is_same_v<std::remove_cvref_t<U>, OutOfLine> && !std::is_same_v<std::remove_cvref_t<U>, T>
                 && std::is_constructible_v<T, U &&>)
    OutOfLine &operator=(U &&value)
    {
        set(T(std::forward<U>(value)));
        return *this;
    }

    const T &get() const
    {
        static const T none;
        return m_value ? *m_value : none;
    }
    operator const T &() const { return get(); }

    const_iterator begin() const { return get().begin(); }
    const_iterator end() const { return get().end(); }
    bool empty() const { return get().empty(); }
    bool isEmpty() const { return get().empty(); }
    auto size() const { return get().size(); }
    template <typename K>
    bool contains(const K &key) const { return get().contains(key); }
    template <typename K>
    const_iterator find(const K &key) const { return get().find(key); }
    // Adds an entry (a map's).
    auto insert(value_type entry)
    {
        if (!m_value)
            m_value = std::make_unique<T>();
        return m_value->insert(std::move(entry));
    }

    friend bool operator==(const OutOfLine &a, const OutOfLine &b) { return a.get() == b.get(); }
    template <typename U>
        requires(!std::is_same_v<U, OutOfLine> && requires(const T &t, const U &u) { t == u; })
    friend bool operator==(const OutOfLine &a, const U &b)
    {
        return a.get() == b;
    }

private:
    void set(T value) { m_value = value.empty() ? nullptr : std::make_unique<T>(std::move(value)); }

    std::unique_ptr<T> m_value;
};

struct FileUpdate {
    // "create", "modify", "remove" or "removeFromCache" (any text is stored).
    QString action;
    QString sheetName;
    // The row's values by column name; for the removals, the primary-key column and the key.
    RecordTexts datas;
    // References of the picture and document cells this record changed.
    OutOfLine<QStringList> modifiedFileUrls;
    // The names the new local files had where the user picked them, by local reference: the
    // upload hands them to the service.
    OutOfLine<RecordTexts> fileNames;
    // A change's other cells as its row stood here when it was journaled: a row that another
    // client removed before the change reached the service comes back whole, not as the changed
    // cells alone.
    OutOfLine<RecordTexts> rowCells;

    // {"action", "sheetName", "datas", "modifiedFileUrls"} in this order, then "fileNames" and
    // "rowCells" when there are any; "datas", "modifiedFileUrls", "fileNames" and "rowCells" are
    // JSON texts holding the encoded map, list, map and map.
    Json toJson() const;
    // The reverse; every member but "fileNames" and "rowCells" is required (records written before
    // them had none). Fails with JsonTypeError for a missing member or a value of the wrong kind (a
    // non-text value inside "datas", "modifiedFileUrls" or "fileNames" included), and with
    // JsonParseError when an inner text is not JSON. The action, the sheet name and the names
    // of the values are shared with the records decoded before on the same thread.
    static FileUpdate fromJson(const Json &json);

    bool operator==(const FileUpdate &other) const = default;
};

// Where a list of the journal's waiting records stands in the files store's journal: while
// `generation` stays the same (and is not 0), the journal changed only by appends at its end and
// drops at its head, and each record keeps its number, `firstNumber` being the first one's. A later
// list is then known to continue an earlier one by the numbers alone.
struct JournalStamp {
    // 0: not known; the records are to be compared.
    quint64 generation = 0;
    qint64 firstNumber = 0;
};

} // namespace tabulon
