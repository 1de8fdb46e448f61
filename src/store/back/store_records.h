#pragma once

// The plain records that the back store and the data store exchange.

#include "store/back/files_sync_infos.h"
#include "store/files/file_info.h"
#include "utils/date_time.h"
#include "utils/ordered_map.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tabulon {

// One row of a removal plan: its position among the sheet's rows as the half-open range
// [startIndex, endIndex), so endIndex is startIndex + 1.
struct ItemToRemove {
    QString sheetName;
    QString primaryKeyValue;
    int startIndex = 0;
    int endIndex = 0;

    bool operator==(const ItemToRemove &other) const = default;
};

// The journal figures of the sync-state page.
struct DatasStats {
    // Journal records other than "removeFromCache" ones.
    int pendingUpdates = 0;
    // A sending pass is under way.
    bool running = false;
    // Seconds until the next pass; -1 when no countdown runs.
    int secondsToNext = -1;
    std::optional<DateTime> lastRound;

    bool operator==(const DatasStats &other) const = default;
};

// The media figures of the sync-state page.
struct FilesStats {
    FilesSyncInfos infos;
    // The cached media entries ("_SYNC_…") and thumbnails ("_THUMB_…"), with their sizes.
    QList<FileInfo> syncFiles;
    QList<FileInfo> thumbFiles;
    bool running = false;
    int secondsToNext = -1;
    std::optional<DateTime> lastRound;

    bool operator==(const FilesStats &other) const = default;
};

// A cached row read before its removal, so that undo can put it back in front of `anchor` (the key
// of the row that followed it; none when it was the last row).
struct RowDataWithAnchor {
    OrderedMap<QString, QString> values;
    std::optional<QString> anchor;

    bool operator==(const RowDataWithAnchor &other) const = default;
};

// A cached row with its position among the sheet's rows.
struct RowDataWithIndex {
    OrderedMap<QString, QString> values;
    int index = 0;

    bool operator==(const RowDataWithIndex &other) const = default;
};

// One row to insert in a batch, in front of the row keyed `anchor` (at the end when none).
struct BatchEntityInsert {
    QString sheetName;
    OrderedMap<QString, QString> values;
    std::optional<QString> anchor;

    bool operator==(const BatchEntityInsert &other) const = default;
};

} // namespace tabulon
