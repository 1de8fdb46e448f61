#pragma once

// The state of a picture or document field in a form: whether the user changed the file, the
// cell's media reference (or the local name of a file not yet uploaded), the file's bytes when
// loaded or newly picked, and the name the picked file had on the user's disk.

#include "utils/ordered_map.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tabulon {

struct CustomFileState {
    bool changed = false;
    std::optional<QString> reference{};
    std::optional<QByteArray> bytes{};
    // Kept by the service with the file (exports name the file by it); none when not known.
    std::optional<QString> fileName{};

    bool operator==(const CustomFileState &) const = default;

    // The key of a column in a map of changed files: the column's position among the sheet's
    // stored columns, from 0, in decimal ("0", "3").
    static QString keyOf(int columnPosition) { return QString::number(columnPosition); }
};

// Changed files of a row by column position (CustomFileState::keyOf).
using CustomFileStates = OrderedMap<QString, CustomFileState>;

} // namespace tabulon
