#pragma once

// The settings of one column as the column dialogs give them and the structure edit operations
// read them: text to text, in the dialogs' order ("label", "type", "numberFormat", "linesCount",
// "includeTime", "hideDate", "reference", "expression", "cascadeDelete",
// "preventRemoveIfReferenced", "synchronized", "mandatory"). A flag counts as set only when its
// value is "true".

#include "utils/ordered_map.h"

#include <QString>

namespace tabulon {

using ColumnSettings = OrderedMap<QString, QString>;

} // namespace tabulon
