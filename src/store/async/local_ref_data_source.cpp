/*
 * Answers reads of cells and rows from the store's cached sheets, loading a sheet on first need.
 * field() tries the override, then both it and rows() go through loadedSheet(), which returns the
 * cache at once or waits for the store's getDatas().
 */
#include "store/async/local_ref_data_source.h"

#include "model/sheet_datas.h"
#include "store/async/async_store.h"

namespace tabulon {

LocalRefDataSource::LocalRefDataSource(std::shared_ptr<AsyncStore> store, std::shared_ptr<const MetaDatas> metaDatas,
                                       std::optional<CellOverride> override)
    : RefDataSource(std::move(metaDatas), std::move(override)), m_store(std::move(store)),
      m_loads(std::make_shared<quint64>(0))
{
}

QCoro::Task<std::shared_ptr<const SheetDatas>> LocalRefDataSource::loadedSheet(QString sheet)
{
    if (!describedSheet(sheet))
        co_return std::shared_ptr<const SheetDatas>();
    const auto cached = m_store->sheetCaches().find(sheet);
    if (cached != m_store->sheetCaches().end() && cached->second.sheetDatas)
        co_return std::shared_ptr<const SheetDatas>(cached->second.sheetDatas);
    // Counted before the wait, so generation() has already changed for whatever runs while the
    // load is suspended.
    ++*m_loads;
    // The coroutine holds the store itself, which keeps it alive during the wait even if this
    // source goes.
    const std::shared_ptr<AsyncStore> store = m_store;
    std::shared_ptr<const SheetDatas> loaded = co_await store->getDatas(sheet);
    co_return loaded;
}

QCoro::Task<std::optional<QString>> LocalRefDataSource::field(QString sheet, QString key, QString column)
{
    if (const QString *value = overriddenValue(sheet, key, column))
        co_return *value;
    const std::shared_ptr<const SheetDatas> datas = co_await loadedSheet(sheet);
    const RowValues *row = datas ? datas->getDataByPrimaryKey(key) : nullptr;
    // A missing row and a row without the cell both end as no value.
    const auto text = row ? row->text(column) : nullptr;
    if (!text)
        co_return std::nullopt;
    co_return *text;
}

QCoro::Task<RefRows> LocalRefDataSource::rows(QString sheet)
{
    std::shared_ptr<const SheetDatas> datas = co_await loadedSheet(sheet);
    if (!datas)
        co_return RefRows();
    co_return RefRows(std::move(datas));
}

std::shared_ptr<RefDataSource> LocalRefDataSource::withOverride(CellOverride override) const
{
    auto source = std::make_shared<LocalRefDataSource>(m_store, sharedMetaDatas(), std::move(override));
    // Replaces the counter the constructor made, so loads through either source show in both
    // generations.
    source->m_loads = m_loads;
    return source;
}

} // namespace tabulon
