#pragma once

// The error state of a spreadsheet's store, as the sync-state page and the data page read it.

#include "model/file_update.h"

#include <QString>

#include <optional>

namespace tabulon {

// One per store, created without error. The fields change in place: whoever holds the state sees
// each change.
struct StoreState {
    // A sending of the journal failed while the service was reachable.
    bool hasError = false;
    // The journal record whose sending failed; none when the failure came from elsewhere.
    std::optional<FileUpdate> failedUpdate{};
    // The user message of the last error; none before any.
    std::optional<QString> message{};

    bool operator==(const StoreState &) const = default;
};

} // namespace tabulon
