/*
 * Answers questions about whole sheets and single cells from a shared rows cache, going to the
 * store only when the cache has no entry for the sheet. Whole sheets pass through rows to rawRows;
 * single cells pass through field, which builds an index from key to row position over those same
 * rows and keeps it for later questions. Sources made by withOverride share both the cache and the
 * indexes, so neither may hold an overridden value: field applies the override before it looks at
 * them.
 */
#include "store/async/backstore_ref_data_source.h"

#include "store/async/async_store.h"

namespace tabulon {

BackstoreRefDataSource::BackstoreRefDataSource(std::shared_ptr<AsyncStore> store,
                                               std::shared_ptr<const MetaDatas> metaDatas,
                                               std::shared_ptr<DatasCache> datasCache,
                                               std::optional<CellOverride> override)
    : BackstoreRefDataSource(std::move(store), std::move(metaDatas), std::move(datasCache), nullptr, std::move(override))
{
}

// A null cache or index map is replaced by a new empty one, so both can be dereferenced without a
// check. The public constructor passes null indexes and so starts its own.
BackstoreRefDataSource::BackstoreRefDataSource(std::shared_ptr<AsyncStore> store,
                                               std::shared_ptr<const MetaDatas> metaDatas,
                                               std::shared_ptr<DatasCache> datasCache,
                                               std::shared_ptr<SheetIndexes> indexes,
                                               std::optional<CellOverride> override)
    : RefDataSource(std::move(metaDatas), std::move(override)), m_store(std::move(store)),
      m_datasCache(datasCache ? std::move(datasCache) : std::make_shared<DatasCache>()),
      m_indexes(indexes ? std::move(indexes) : std::make_shared<SheetIndexes>())
{
}

QCoro::Task<RawRows> BackstoreRefDataSource::rawRows(QString sheet)
{
    if (const auto held = m_datasCache->constFind(sheet); held != m_datasCache->cend())
        co_return *held;
    // Both kept by this frame: the store and the cache outlive the read whatever happens to us.
    const std::shared_ptr<AsyncStore> store = m_store;
    const std::shared_ptr<DatasCache> cache = m_datasCache;
    RawRows read = co_await store->getDataCache(*cache, sheet, false);
    co_return read;
}

QCoro::Task<RefRows> BackstoreRefDataSource::rows(QString sheet)
{
    // A sheet the structure does not describe gives empty rows without a read. Rows are handed out
    // as cached, with the override not applied.
    if (!describedSheet(sheet))
        co_return RefRows();
    RawRows read = co_await rawRows(sheet);
    co_return RefRows(std::move(read));
}

QCoro::Task<std::optional<QString>> BackstoreRefDataSource::field(QString sheet, QString key, QString column)
{
    // Comes before the index, so the override also answers for a row that the cached rows do not
    // contain.
    if (const QString *value = overriddenValue(sheet, key, column))
        co_return *value;
    const SheetDescriptor *described = describedSheet(sheet);
    if (!described)
        co_return std::nullopt;
    // An index answers for the rows it was built from: a cache entry read anew (another buffer,
    // while the index keeps the old one alive) is indexed anew.
    const auto current = [this, &sheet](const std::shared_ptr<const SheetIndex> &built) {
        const auto held = m_datasCache->constFind(sheet);
        return built && held != m_datasCache->cend() && held->constData() == built->rows.constData();
    };
    std::shared_ptr<const SheetIndex> index = m_indexes->value(sheet);
    if (!current(index)) {
        const QString primaryKey = described->primaryKey;
        auto built = std::make_shared<SheetIndex>();
        built->rows = co_await rawRows(sheet);
        // Uses size and at because non-const access could detach the list from the cache's buffer,
        // and current would then reject the index at every question. Rows without a key still
        // count as positions: keys a, none, b, a give a at 3 and b at 2.
        for (int i = 0; i < built->rows.size(); ++i) {
            const RawRow &row = built->rows.at(i);
            if (const auto cell = row.find(primaryKey); cell != row.end())
                built->positions.insert(cell->second, i);
        }
        // Another question on the same sheet may have built it meanwhile, from the same rows.
        index = m_indexes->value(sheet);
        if (!current(index)) {
            index = built;
            m_indexes->insert(sheet, index);
        }
    }
    const auto position = index->positions.constFind(key);
    if (position == index->positions.cend())
        co_return std::nullopt;
    const RawRow &row = index->rows.at(*position);
    const auto cell = row.find(column);
    if (cell == row.end())
        co_return std::nullopt;
    co_return cell->second;
}

std::shared_ptr<RefDataSource> BackstoreRefDataSource::withOverride(CellOverride override) const
{
    // The new source carries only the given override, not one this source may hold. Plain new is
    // used because make_shared cannot reach the private constructor.
    return std::shared_ptr<BackstoreRefDataSource>(
        new BackstoreRefDataSource(m_store, sharedMetaDatas(), m_datasCache, m_indexes, std::move(override)));
}

} // namespace tabulon
