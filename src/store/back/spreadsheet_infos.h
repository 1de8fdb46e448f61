#pragma once

// A spreadsheet's summary as the service describes it.

#include "utils/date_time.h"
#include "utils/ordered_map.h"

#include <QString>

namespace tabulon {

// One sheet of a spreadsheet.
struct SheetSummaryInfos {
    // The service's sheet identifier, used in every sheet call.
    qint64 id = 0;
    // The text form of the sheet's update time, or "null" when the service gives none; compared as
    // text to detect changed sheets and hashed into the data checksum.
    QString revision;

    bool operator==(const SheetSummaryInfos &other) const = default;
};

struct SpreadsheetInfos {
    // The service's numeric identifier, in decimal.
    QString id;
    QString name;
    // Empty when the service gives none.
    QString description;
    // "en" when the service gives none.
    QString language = QStringLiteral("en");
    QString ownerUserMail;
    // The signed-in user's permission as the service gives it ("OWNER"…); empty when none.
    QString userPermission;
    // The text form of the update time (or of the creation time when never updated); compared to
    // detect a change.
    QString revision;
    // The same time as a value; lists sort by it, newest first.
    DateTime updatedAt;
    // The sheets as the service lists them, "_METADATAS" included, in the service's order.
    OrderedMap<QString, SheetSummaryInfos> sheets;

    bool operator==(const SpreadsheetInfos &other) const = default;
};

} // namespace tabulon
