#pragma once

// The media store's per-file sync state, shown on the sync-state page. Plain records: their
// "_INFOS_" encoding belongs to the media store.

#include "utils/date_time.h"
#include "utils/ordered_map.h"

#include <QString>

#include <optional>

namespace tabulon {

struct FileSyncInfos {
    // `dt` is kept in local time to the whole second, as the stored form holds it, so that a
    // state read back equals the state written.
    explicit FileSyncInfos(const DateTime &dt, std::optional<int> httpCode = std::nullopt,
                           std::optional<QString> errorMessage = std::nullopt, bool ignored = false,
                           std::optional<qint64> size = std::nullopt);

    // The file's upload time, or the time of a failure.
    DateTime dt;
    // The status of a failed read.
    std::optional<int> httpCode;
    std::optional<QString> errorMessage;
    // Set by a failure or an oversized file; the user clears it to try again.
    bool ignored = false;
    // The file's size in bytes.
    std::optional<qint64> size;

    // A failure recorded and not ignored.
    bool hasError() const { return (httpCode || errorMessage) && !ignored; }

    bool operator==(const FileSyncInfos &other) const = default;
};

struct FilesSyncInfos {
    // By media reference, in the order the entries were first stored.
    OrderedMap<QString, FileSyncInfos> files;

    bool operator==(const FilesSyncInfos &other) const = default;
};

} // namespace tabulon
