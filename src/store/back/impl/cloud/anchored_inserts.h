#pragma once

// Where undo puts removed rows back: each row names as its anchor the key of the row it preceded,
// either a row still on the service or another row being put back. The plan resolves every anchor
// chain to a position on the service, or leaves the row to be appended in anchor order.

#include "store/back/store_records.h"

#include <QHash>
#include <QList>
#include <QString>

namespace tabulon {

struct AnchoredInsertPlan {
    struct Insert {
        // The position the row takes once the inserts before it are in place.
        qint64 rowIndex = 0;
        OrderedMap<QString, QString> values;

        bool operator==(const Insert &other) const = default;
    };

    // Ascending by row index: inserted in this order, each lands at its index.
    QList<Insert> inserts;
    // Rows whose anchor reaches no service row, in anchor order (a row before the one it
    // precedes).
    QList<OrderedMap<QString, QString>> appends;
};

// The plan of one sheet's inserts, taken in list order. `primaryKey` is the sheet's key column;
// `servicePositions` maps each key of the sheet's rows on the service to its row position.
// Rows without a key, and rows that only an anchor cycle reaches, are dropped. A row whose chain
// reaches the service row at position p lands at p plus the number of other positioned rows whose
// position is lower, or equal and earlier in the list, whatever the list's order.
AnchoredInsertPlan planAnchoredInserts(const QList<BatchEntityInsert> &inserts, const QString &primaryKey,
                                       const QHash<QString, qint64> &servicePositions);

} // namespace tabulon
