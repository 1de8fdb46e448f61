#include "store/back/impl/cloud/anchored_inserts.h"

#include <QSet>

#include <algorithm>
#include <optional>

namespace tabulon {

namespace {

using Inserts = QList<const BatchEntityInsert *>;

std::optional<QString> keyOf(const BatchEntityInsert &insert, const QString &primaryKey)
{
    const auto found = insert.values.find(primaryKey);
    if (found == insert.values.end())
        return std::nullopt;
    return found->second;
}

// Key → insert; a later insert overrides an earlier one with the same key, inserts without a key
// are left out.
QHash<QString, const BatchEntityInsert *> indexByKey(const Inserts &inserts, const QString &primaryKey)
{
    QHash<QString, const BatchEntityInsert *> index;
    for (const BatchEntityInsert *insert : inserts) {
        if (const auto key = keyOf(*insert, primaryKey))
            index.insert(*key, insert);
    }
    return index;
}

// From `start`, the insert and those it must follow through the index: each step goes to the
// insert keyed by the current one's anchor. Stops at a row without a key, at a key met before on
// this walk, or at an anchor that names no indexed insert.
Inserts chainFrom(const BatchEntityInsert *start, const QHash<QString, const BatchEntityInsert *> &index,
                  const QString &primaryKey)
{
    Inserts chain;
    QSet<QString> met;
    const BatchEntityInsert *current = start;
    while (current) {
        const auto key = keyOf(*current, primaryKey);
        if (!key || met.contains(*key))
            break;
        met.insert(*key);
        chain.append(current);
        if (!current->anchor)
            break;
        current = index.value(*current->anchor, nullptr);
    }
    return chain;
}

// Walks the chain of each start, skipping starts already placed, and places every insert met that
// is not placed yet.
Inserts placeChains(const Inserts &starts, const QHash<QString, const BatchEntityInsert *> &index,
                    const QString &primaryKey)
{
    Inserts placed;
    QSet<QString> placedKeys;
    for (const BatchEntityInsert *start : starts) {
        const auto key = keyOf(*start, primaryKey);
        if (key && placedKeys.contains(*key))
            continue;
        for (const BatchEntityInsert *insert : chainFrom(start, index, primaryKey)) {
            const QString insertKey = *keyOf(*insert, primaryKey);
            if (placedKeys.contains(insertKey))
                continue;
            placedKeys.insert(insertKey);
            placed.append(insert);
        }
    }
    return placed;
}

// The rows with a key that no other row of the list must precede (no indexed row anchors on them),
// in list order.
Inserts headsOf(const Inserts &inserts, const QHash<QString, const BatchEntityInsert *> &index,
                const QString &primaryKey)
{
    QSet<QString> anchorKeys;
    for (const BatchEntityInsert *insert : inserts) {
        if (insert->anchor && index.contains(*insert->anchor))
            anchorKeys.insert(*insert->anchor);
    }
    Inserts heads;
    for (const BatchEntityInsert *insert : inserts) {
        const auto key = keyOf(*insert, primaryKey);
        if (key && !anchorKeys.contains(*key))
            heads.append(insert);
    }
    return heads;
}

// The position of the service row that an anchor chain reaches: the anchor's own row, or the one
// that the chain of the indexed insert it names reaches; none when the chain ends elsewhere or
// loops. Each anchor is resolved once, so that a long chain costs one walk.
class PositionResolver {
public:
    PositionResolver(const QHash<QString, const BatchEntityInsert *> &index,
                     const QHash<QString, qint64> &servicePositions)
        : m_index(index)
        , m_servicePositions(servicePositions)
    {
    }

    std::optional<qint64> positionOf(const BatchEntityInsert &insert)
    {
        QStringList path;
        QSet<QString> onPath;
        std::optional<qint64> position;
        std::optional<QString> anchor = insert.anchor;
        while (anchor) {
            if (const auto known = m_resolved.constFind(*anchor); known != m_resolved.constEnd()) {
                position = *known;
                break;
            }
            if (onPath.contains(*anchor))
                break;
            onPath.insert(*anchor);
            path.append(*anchor);
            if (const auto row = m_servicePositions.constFind(*anchor); row != m_servicePositions.constEnd()) {
                position = *row;
                break;
            }
            const BatchEntityInsert *next = m_index.value(*anchor, nullptr);
            if (!next)
                break;
            anchor = next->anchor;
        }
        for (const QString &met : path)
            m_resolved.insert(met, position);
        return position;
    }

private:
    const QHash<QString, const BatchEntityInsert *> &m_index;
    const QHash<QString, qint64> &m_servicePositions;
    QHash<QString, std::optional<qint64>> m_resolved;
};

} // namespace

AnchoredInsertPlan planAnchoredInserts(const QList<BatchEntityInsert> &inserts, const QString &primaryKey,
                                       const QHash<QString, qint64> &servicePositions)
{
    Inserts anchored;
    Inserts plain;
    for (const BatchEntityInsert &insert : inserts)
        (insert.anchor ? anchored : plain).append(&insert);

    AnchoredInsertPlan plan;
    if (!anchored.isEmpty()) {
        const auto index = indexByKey(anchored, primaryKey);
        // Chains are walked from their heads first, so that a chain listed last row first (undoing
        // a sheet's deletion lists its rows so) is still placed in sheet order; the walks from the
        // other rows only reach rows on anchor cycles.
        const Inserts starts = headsOf(anchored, index, primaryKey) + anchored;
        struct Positioned {
            const BatchEntityInsert *insert;
            qint64 position;
        };
        QList<Positioned> positioned;
        PositionResolver resolver(index, servicePositions);
        for (const BatchEntityInsert *insert : placeChains(starts, index, primaryKey)) {
            if (const auto position = resolver.positionOf(*insert))
                positioned.append({insert, *position});
            else
                plain.append(insert);
        }
        // A row lands after every other row whose position is lower, or equal and placed earlier:
        // its index is its position plus its rank in that order. Counting only those rows keeps
        // the result independent of the list's order.
        std::stable_sort(positioned.begin(), positioned.end(),
                         [](const Positioned &a, const Positioned &b) { return a.position < b.position; });
        for (qsizetype rank = 0; rank < positioned.size(); ++rank)
            plan.inserts.append({positioned[rank].position + rank, positioned[rank].insert->values});
    }

    if (!plain.isEmpty()) {
        const auto index = indexByKey(plain, primaryKey);
        const Inserts heads = headsOf(plain, index, primaryKey);
        for (const BatchEntityInsert *insert : placeChains(heads, index, primaryKey))
            plan.appends.append(insert->values);
    }
    return plan;
}

} // namespace tabulon
