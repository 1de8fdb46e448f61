/*
 * Answers the lookups for planning a removal that spreads to referring rows: which columns refer
 * to a sheet, where a value occurs, and whether a row is already planned. Indexes are built from
 * datasCache on first use and then kept, so a sheet's rows must be in the cache before its first
 * lookup and stay unchanged afterwards.
 */
#include "store/async/cascade_remove_plan.h"

namespace tabulon {

CascadeRemovePlan::CascadeRemovePlan(MetaDatas metadata, bool replayJournal)
    : m_metadata(std::move(metadata))
    , m_replayJournal(replayJournal)
{
}

const QList<CascadeRemovePlan::Referrer> &CascadeRemovePlan::referrersOf(const QString &sheet)
{
    const auto found = m_referrers.constFind(sheet);
    if (found != m_referrers.constEnd())
        return *found;
    QList<Referrer> referrers;
    for (const auto &[otherName, other] : m_metadata.sheets) {
        if (otherName == sheet)
            continue;
        for (const auto &[columnName, column] : other.columns) {
            if (column.reference != sheet)
                continue;
            // When a column has both flags, cascading wins and it is listed once. A column with
            // neither flag is left out.
            if (column.cascadeDelete)
                referrers.append(Referrer{otherName, columnName, true});
            else if (column.preventRemoveIfReferenced)
                referrers.append(Referrer{otherName, columnName, false});
        }
    }
    return *m_referrers.insert(sheet, referrers);
}

// The empty rows are static so that the returned reference stays valid for a sheet that is not in
// the cache.
const RawRows &CascadeRemovePlan::rowsOf(const QString &sheet) const
{
    static const RawRows kNone;
    const auto found = datasCache.constFind(sheet);
    return found == datasCache.constEnd() ? kNone : *found;
}

std::optional<int> CascadeRemovePlan::lastPositionOf(const QString &sheet, const QString &keyColumn,
                                                     const QString &key)
{
    const QPair<QString, QString> indexName(sheet, keyColumn);
    auto index = m_keyIndexes.find(indexName);
    if (index == m_keyIndexes.end()) {
        QHash<QString, int> positions;
        const RawRows &rows = rowsOf(sheet);
        positions.reserve(rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const auto cell = rows.at(i).find(keyColumn);
            // Inserting replaces an earlier position, so the last duplicate wins: a key in rows 2
            // and 5 gives 5.
            if (cell != rows.at(i).end())
                positions.insert(cell->second, int(i));
        }
        index = m_keyIndexes.insert(indexName, positions);
    }
    const auto found = index->constFind(key);
    if (found == index->constEnd())
        return std::nullopt;
    return *found;
}

const QList<int> *CascadeRemovePlan::positionsHolding(const QString &sheet, const QString &column,
                                                      const QString &value)
{
    const QPair<QString, QString> indexName(sheet, column);
    auto index = m_valueIndexes.find(indexName);
    if (index == m_valueIndexes.end()) {
        QHash<QString, QList<int>> positions;
        const RawRows &rows = rowsOf(sheet);
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const auto cell = rows.at(i).find(column);
            if (cell != rows.at(i).end())
                positions[cell->second].append(int(i));
        }
        index = m_valueIndexes.insert(indexName, positions);
    }
    const auto found = index->constFind(value);
    // No match gives a null pointer, not an empty list; positions in a list are ascending.
    return found == index->constEnd() ? nullptr : &*found;
}

bool CascadeRemovePlan::markPlanned(const QString &sheet, int position)
{
    std::vector<char> &planned = m_planned[sheet];
    // Sized for the whole sheet at once: position 7 of 20 rows allocates 20 marks, and with no
    // cached rows it allocates 8. The position must not be negative.
    if (planned.size() <= size_t(position))
        planned.resize(std::max(size_t(position) + 1, size_t(rowsOf(sheet).size())), 0);
    if (planned[size_t(position)])
        return false;
    planned[size_t(position)] = 1;
    return true;
}

} // namespace tabulon
