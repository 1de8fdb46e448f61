/*
 * Holds the rows of a sheet and finds them by primary key or by the text of a column. The
 * constructor indexes the rows once: the primary index maps a key to a position in m_rows, and a
 * reference column's index maps a referenced key to the primary keys of the rows holding it. A
 * lookup by reference therefore goes through both indexes, and results point into m_rows rather
 * than copying rows.
 */
#include "store/front/sheet_datas.h"

#include <utility>

namespace tabulon {

SheetDatas::SheetDatas(std::vector<RowValues> rows, PersistentColumns columns, VirtualColumns virtualColumns,
                       QString primaryKey, QStringList refDisplayName)
    : m_rows(std::move(rows)),
      m_columns(std::move(columns)),
      m_virtualColumns(std::move(virtualColumns)),
      m_primaryKey(std::move(primaryKey)),
      m_refDisplayName(std::move(refDisplayName))
{
    buildIndexes();
}

void SheetDatas::buildIndexes()
{
    QStringList referenceColumns;
    for (const auto &[name, column] : m_columns) {
        if (!column.reference.isEmpty()) {
            m_foreignKeyIndexes[name] = ForeignKeyIndex();
            referenceColumns.append(name);
        }
    }
    // Pointers are taken only after every index has been inserted, as a later insertion could move
    // an earlier one.
    std::vector<ForeignKeyIndex *> indexes;
    for (const QString &name : referenceColumns)
        indexes.push_back(&m_foreignKeyIndexes.find(name).value());

    m_primaryIndexs.reserve(qsizetype(m_rows.size()));
    // The rows of a sheet normally share one registry: resolve the slots once per registry.
    const RowKeys *slotsOf = nullptr;
    int keySlot = -1;
    std::vector<int> referenceSlots(size_t(referenceColumns.size()), -1);
    for (size_t index = 0; index < m_rows.size(); ++index) {
        const RowValues &row = m_rows[index];
        if (row.keys().get() != slotsOf) {
            slotsOf = row.keys().get();
            keySlot = slotsOf->indexOf(m_primaryKey);
            for (qsizetype i = 0; i < referenceColumns.size(); ++i)
                referenceSlots[size_t(i)] = slotsOf->indexOf(referenceColumns[i]);
        }
        const UIValue *keyCell = row.valueAt(keySlot);
        // A row without a key cell enters neither index, though the scan in getDatasByForeignKey
        // can still return it.
        if (!keyCell)
            continue;
        const QString &key = keyCell->text();
        // With a duplicate key the later row wins: "A" at positions 2 and 5 is found at 5.
        m_primaryIndexs.insert(key, int(index));
        for (size_t i = 0; i < indexes.size(); ++i) {
            const UIValue *reference = row.valueAt(referenceSlots[i]);
            // Empty references are not indexed, so looking up an empty key in a reference column
            // gives no rows.
            if (!reference || reference->text().isEmpty())
                continue;
            (*indexes[i])[reference->text()].append(key);
        }
    }
}

std::optional<int> SheetDatas::getIndiceByPrimaryKey(const QString &key) const
{
    const auto found = m_primaryIndexs.constFind(key);
    if (found == m_primaryIndexs.constEnd())
        return std::nullopt;
    return *found;
}

const RowValues *SheetDatas::getDataByPrimaryKey(const QString &key) const
{
    const auto index = getIndiceByPrimaryKey(key);
    return index ? &m_rows[size_t(*index)] : nullptr;
}

std::vector<const RowValues *> SheetDatas::getDatasByForeignKey(const QString &column, const QString &key) const
{
    std::vector<const RowValues *> result;
    const auto indexFound = m_foreignKeyIndexes.find(column);
    if (indexFound == m_foreignKeyIndexes.end()) {
        // A column without an index is scanned in row order; here an empty key does match cells
        // with empty text.
        for (const RowValues &row : m_rows) {
            const QString *text = row.text(column);
            if (text && *text == key)
                result.push_back(&row);
        }
        return result;
    }
    const auto keysFound = indexFound->second.constFind(key);
    if (keysFound == indexFound->second.constEnd())
        return result;
    result.reserve(size_t(keysFound->size()));
    for (const QString &primaryKey : *keysFound) {
        if (const RowValues *row = getDataByPrimaryKey(primaryKey))
            result.push_back(row);
    }
    return result;
}

} // namespace tabulon
