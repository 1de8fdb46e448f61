#pragma once

// An insertion-ordered map of a few entries held in one vector, looked up by a linear scan: for
// the maps made or kept per row (a row's computed values), where a hash table's buckets would
// weigh more than the entries and a scan of two or three keys beats hashing one.

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tabulon {

template <typename Key, typename Value>
class SmallOrderedMap {
public:
    using key_type = Key;
    using mapped_type = Value;
    using value_type = std::pair<Key, Value>;
    using Entries = std::vector<value_type>;
    using iterator = typename Entries::iterator;
    using const_iterator = typename Entries::const_iterator;
    using size_type = typename Entries::size_type;

    SmallOrderedMap() = default;
    SmallOrderedMap(std::initializer_list<value_type> entries)
    {
        m_entries.reserve(entries.size());
        for (const value_type &entry : entries)
            insert(entry);
    }

    iterator begin() { return m_entries.begin(); }
    iterator end() { return m_entries.end(); }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }
    const_iterator cbegin() const { return m_entries.cbegin(); }
    const_iterator cend() const { return m_entries.cend(); }

    bool empty() const { return m_entries.empty(); }
    size_type size() const { return m_entries.size(); }
    void clear() { m_entries.clear(); }
    void reserve(size_type count) { m_entries.reserve(count); }
    // The entry at that position in insertion order.
    iterator nth(size_type index) { return m_entries.begin() + std::ptrdiff_t(index); }
    const_iterator nth(size_type index) const { return m_entries.begin() + std::ptrdiff_t(index); }

    iterator find(const Key &key)
    {
        for (auto entry = m_entries.begin(); entry != m_entries.end(); ++entry) {
            if (entry->first == key)
                return entry;
        }
        return m_entries.end();
    }
    const_iterator find(const Key &key) const { return const_cast<SmallOrderedMap *>(this)->find(key); }
    bool contains(const Key &key) const { return find(key) != end(); }
    size_type count(const Key &key) const { return contains(key) ? 1 : 0; }

    Value &at(const Key &key)
    {
        const auto found = find(key);
        if (found == end())
            throw std::out_of_range("Couldn't find key.");
        return found->second;
    }
    const Value &at(const Key &key) const { return const_cast<SmallOrderedMap *>(this)->at(key); }

    Value &operator[](const Key &key)
    {
        const auto found = find(key);
        if (found != end())
            return found->second;
        return m_entries.emplace_back(key, Value()).second;
    }

    // Adds the entry unless the key is there already (which it then leaves alone).
    std::pair<iterator, bool> insert(value_type entry)
    {
        const auto found = find(entry.first);
        if (found != end())
            return {found, false};
        m_entries.push_back(std::move(entry));
        return {std::prev(m_entries.end()), true};
    }
    template <typename... Args>
    std::pair<iterator, bool> emplace(Args &&...args)
    {
        return insert(value_type(std::forward<Args>(args)...));
    }
    std::pair<iterator, bool> insert_or_assign(const Key &key, Value value)
    {
        const auto found = find(key);
        if (found != end()) {
            found->second = std::move(value);
            return {found, false};
        }
        m_entries.emplace_back(key, std::move(value));
        return {std::prev(m_entries.end()), true};
    }
    // Removes the key's entry, keeping the others' order; the number removed.
    size_type erase(const Key &key)
    {
        const auto found = find(key);
        if (found == end())
            return 0;
        m_entries.erase(found);
        return 1;
    }

    // Same entries in the same order.
    bool operator==(const SmallOrderedMap &other) const { return m_entries == other.m_entries; }

protected:
    // Entries whose keys are known to be distinct, taken without a search each.
    template <typename It>
    void assignDistinct(It first, It last)
    {
        m_entries.assign(first, last);
    }

private:
    Entries m_entries;
};

} // namespace tabulon
