#pragma once

// Insertion-ordered maps: sheets, columns and JSON-like records keep the order in which their
// entries were added, which QMap and std::map (both sorted) would lose.

#include <QHash>
#include <QString>
#include <functional>
#include <tsl/ordered_map.h>

#include <utility>
#include <vector>

namespace tabulon {

template <typename Key, typename Value>
using OrderedMap = tsl::ordered_map<Key, Value>;

// The same with its entries in a vector: an empty one allocates nothing and a move allocates
// nothing, for the small maps made per row (computed values, the labels of a listed row). A
// reference to an entry does not survive an insertion.
template <typename Key, typename Value>
using CompactOrderedMap = tsl::ordered_map<Key, Value, std::hash<Key>, std::equal_to<Key>,
                                           std::allocator<std::pair<Key, Value>>, std::vector<std::pair<Key, Value>>>;

} // namespace tabulon
