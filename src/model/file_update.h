#pragma once

// One record of a spreadsheet's journal: a row change waiting to be sent to the service.

#include "utils/json.h"
#include "utils/ordered_map.h"

#include <QString>
#include <QStringList>

namespace tabulon {

struct FileUpdate {
    // "create", "modify", "remove" or "removeFromCache" (any text is stored).
    QString action;
    QString sheetName;
    // The row's values by column name; for the removals, the primary-key column and the key.
    OrderedMap<QString, QString> datas;
    // References of the picture and document cells this record changed.
    QStringList modifiedFileUrls;

    // {"action", "sheetName", "datas", "modifiedFileUrls"} in this order, where "datas" and
    // "modifiedFileUrls" are JSON texts holding the encoded map and list.
    Json toJson() const;
    // The reverse; every member is required. Fails with JsonTypeError for a missing member or a
    // value of the wrong kind (a non-text value inside "datas" or "modifiedFileUrls" included), and
    // with JsonParseError when an inner text is not JSON.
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
