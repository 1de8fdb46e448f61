#pragma once

// One record of a spreadsheet's journal: a row change waiting to be sent to the service.

#include "utils/json.h"
#include "utils/ordered_map.h"

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace tabulon {

// Texts by name in insertion order, as a journal record holds them: a plain vector of entries,
// searched in order (a record holds a row's values: tens at most), because a journal keeps
// thousands of records and a hashed map costs its buckets and its hashing state for each. Its
// calls are those of the ordered map; it converts to and from that map, so that a record's values
// pass where a row's do.
class RecordTexts {
public:
    using key_type = QString;
    using mapped_type = QString;
    using value_type = std::pair<QString, QString>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;
    using size_type = size_t;

    RecordTexts() = default;
    RecordTexts(std::initializer_list<value_type> entries);
    RecordTexts(const OrderedMap<QString, QString> &map);
    operator OrderedMap<QString, QString>() const;

    iterator begin() { return m_entries.begin(); }
    iterator end() { return m_entries.end(); }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }
    const_iterator cbegin() const { return m_entries.cbegin(); }
    const_iterator cend() const { return m_entries.cend(); }
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    void reserve(size_t count) { m_entries.reserve(count); }
    void clear() { m_entries.clear(); }
    // The entry at that position in insertion order.
    iterator nth(size_t index) { return m_entries.begin() + qsizetype(index); }
    const_iterator nth(size_t index) const { return m_entries.begin() + qsizetype(index); }

    iterator find(const QString &key);
    const_iterator find(const QString &key) const;
    bool contains(const QString &key) const { return find(key) != end(); }
    size_t count(const QString &key) const { return contains(key) ? 1 : 0; }
    // std::out_of_range when the key has no entry.
    const QString &at(const QString &key) const;
    QString &at(const QString &key);
    // The key's value, added last (empty) when new.
    QString &operator[](const QString &key);
    // Adds the entry last unless its key has one: false then, the value unchanged.
    std::pair<iterator, bool> insert(value_type entry);
    // Sets the key's value in place, or adds the entry last.
    std::pair<iterator, bool> insert_or_assign(const QString &key, QString value);
    // Removes the key's entry, the others keeping their order; 0 when it had none.
    size_t erase(const QString &key);

    // The same entries in the same order.
    friend bool operator==(const RecordTexts &a, const RecordTexts &b) { return a.m_entries == b.m_entries; }
    friend bool operator==(const RecordTexts &a, const OrderedMap<QString, QString> &b);

private:
    std::vector<value_type> m_entries;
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

    // {"action", "sheetName", "datas", "modifiedFileUrls"} in this order, then "fileNames" when
    // there are any; "datas", "modifiedFileUrls" and "fileNames" are JSON texts holding the
    // encoded map, list and map.
    Json toJson() const;
    // The reverse; every member but "fileNames" is required (records written before it had
    // none). Fails with JsonTypeError for a missing member or a value of the wrong kind (a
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
