#pragma once

// One record of a spreadsheet's journal: a row change waiting to be sent to the service.

#include "utils/json.h"
#include "utils/ordered_map.h"

#include <QString>
#include <QStringList>

namespace tabulon {

// Texts by name in insertion order, as a journal record holds them: in a vector, because a journal
// keeps thousands of records and the default ordered map allocates over half a kilobyte for each,
// even empty. It converts to and from that map, so that a record's values pass where a row's do.
class RecordTexts : public CompactOrderedMap<QString, QString> {
public:
    using CompactOrderedMap<QString, QString>::CompactOrderedMap;
    RecordTexts() = default;
    RecordTexts(const OrderedMap<QString, QString> &map);
    operator OrderedMap<QString, QString>() const;

    friend bool operator==(const RecordTexts &a, const RecordTexts &b)
    {
        return static_cast<const CompactOrderedMap<QString, QString> &>(a)
            == static_cast<const CompactOrderedMap<QString, QString> &>(b);
    }
    // The same entries in the same order.
    friend bool operator==(const RecordTexts &a, const OrderedMap<QString, QString> &b);
};

struct FileUpdate {
    // "create", "modify", "remove" or "removeFromCache" (any text is stored).
    QString action;
    QString sheetName;
    // The row's values by column name; for the removals, the primary-key column and the key.
    RecordTexts datas;
    // References of the picture and document cells this record changed.
    QStringList modifiedFileUrls;
    // The names the new local files had where the user picked them, by local reference: the
    // upload hands them to the service.
    RecordTexts fileNames;

    // {"action", "sheetName", "datas", "modifiedFileUrls"} in this order, then "fileNames" when
    // there are any; "datas", "modifiedFileUrls" and "fileNames" are JSON texts holding the
    // encoded map, list and map.
    Json toJson() const;
    // The reverse; every member but "fileNames" is required (records written before it had
    // none). Fails with JsonTypeError for a missing member or a value of the wrong kind (a
    // non-text value inside "datas", "modifiedFileUrls" or "fileNames" included), and with
    // JsonParseError when an inner text is not JSON. The action, the sheet name and the names
    // of the values are shared with the records decoded before on the same thread.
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
