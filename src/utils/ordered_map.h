#pragma once

// Insertion-ordered maps: sheets, columns and JSON-like records keep the order in which their
// entries were added, which QMap and std::map (both sorted) would lose.

#include <QHash>
#include <QString>
#include <functional>
#include <tsl/ordered_map.h>

namespace tabulon {

template <typename Key, typename Value>
using OrderedMap = tsl::ordered_map<Key, Value>;

} // namespace tabulon
