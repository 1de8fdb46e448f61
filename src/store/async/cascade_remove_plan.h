#pragma once

// A removal plan under construction: the rows to remove with the rows they drag along through
// cascade-delete references, and the media cells those rows hold (AsyncStore::prepareCascadeRemove).
//
// One plan may serve several removals in a row (every row of a sheet): it reads each sheet once,
// plans each row once, and indexes the rows it has read (key → last position, and, per
// referencing column, value → positions), so that planning costs a lookup per row, not a scan.

#include "model/sheet.h"
#include "store/back/owning_store.h"
#include "store/back/store_records.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>
#include <vector>

namespace tabulon {

class CascadeRemovePlan {
public:
    // `metadata`: the structure whose keys and references the plan follows. `replayJournal`: plan
    // over the rows with the journal replayed (the positions of the local caches) rather than over
    // the rows as last read from the service (the positions the service's row deletion expects).
    CascadeRemovePlan(MetaDatas metadata, bool replayJournal);

    // The rows to remove, depth-first: each row before the rows it drags along; one row each.
    QList<ItemToRemove> items;
    // The cells of the planned rows' picture and document columns, in plan and column order; none
    // for a row without the cell.
    QList<std::optional<QString>> medias;
    // The rows read for the plan, by sheet. Filled by the store; not to be changed by callers.
    DatasCache datasCache;

    const MetaDatas &metadata() const { return m_metadata; }
    bool replayJournal() const { return m_replayJournal; }

    // A stored column of another sheet that refers to a sheet and drags or protects its rows.
    struct Referrer {
        QString sheet;
        QString column;
        // Cascade-delete; otherwise prevent-remove-if-referenced.
        bool cascade = false;
    };
    // The columns of the other sheets, in metadata and column order, that refer to `sheet` with
    // the cascade-delete or the prevent-remove flag (cascade-delete wins when both are set).
    const QList<Referrer> &referrersOf(const QString &sheet);

    // The position of the last row of the read `sheet` whose `keyColumn` cell equals `key`.
    std::optional<int> lastPositionOf(const QString &sheet, const QString &keyColumn, const QString &key);
    // The positions, in order, of the rows of the read `sheet` whose `column` cell equals `value`;
    // nullptr when none.
    const QList<int> *positionsHolding(const QString &sheet, const QString &column, const QString &value);

    // Marks the row as planned; false when it already was.
    bool markPlanned(const QString &sheet, int position);

private:
    const RawRows &rowsOf(const QString &sheet) const;

    MetaDatas m_metadata;
    bool m_replayJournal = false;
    QHash<QString, QList<Referrer>> m_referrers;
    // By sheet and key column: key → last position.
    QHash<QPair<QString, QString>, QHash<QString, int>> m_keyIndexes;
    // By sheet and column: value → positions.
    QHash<QPair<QString, QString>, QHash<QString, QList<int>>> m_valueIndexes;
    QHash<QString, std::vector<char>> m_planned;
};

} // namespace tabulon
