#pragma once

// Ready answers for what a store's part asks of the store, in tests that build the part alone,
// and the replica's sources as callables the test sets (an unset one fails when called).

#include "store/async/async_store_constraints.h"
#include "store/async/local_replica.h"
#include "store/async/sync_engine.h"
#include "store/async/meta_datas_cache.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace tabulon::test {

inline QCoro::Task<SheetMatrix> readyRows(SheetMatrix rows)
{
    co_return rows;
}

inline QCoro::Task<std::shared_ptr<const MetaDatasCache>> readyStructure(std::shared_ptr<const MetaDatasCache> structure)
{
    co_return structure;
}

// For a source the test does not expect to be read.
inline QCoro::Task<RawRows> noRawRows()
{
    throw std::logic_error("not read by these tests");
    co_return RawRows();
}

struct GivenSources final : LocalReplica::Sources {
    std::function<QCoro::Task<SheetMatrix>(QString sheetName, bool forceReload)> onLastSheetMatrix;
    std::function<QCoro::Task<RawRows>(QString sheetName, bool forceReload)> onLastSheetRawData;
    std::function<QCoro::Task<std::shared_ptr<const MetaDatasCache>>()> onStructure;
    std::function<std::weak_ptr<StoreApi>()> onStore;

    QCoro::Task<SheetMatrix> lastSheetMatrix(QString sheetName, bool forceReload) override
    {
        return onLastSheetMatrix(std::move(sheetName), forceReload);
    }
    QCoro::Task<RawRows> lastSheetRawData(QString sheetName, bool forceReload) override
    {
        return onLastSheetRawData(std::move(sheetName), forceReload);
    }
    QCoro::Task<std::shared_ptr<const MetaDatasCache>> structure() override { return onStructure(); }
    std::weak_ptr<StoreApi> store() override { return onStore(); }
};

// For an engine whose tests ask nothing of its store: each call fails, but the news that rows
// changed, which goes nowhere.
struct NoStoreCalls final : SyncEngine::StoreCalls {
    [[noreturn]] static void notAsked() { throw std::logic_error("not asked by these tests"); }

    QCoro::Task<> loadMetadatas(bool) override { notAsked(); }
    QCoro::Task<std::shared_ptr<const MetaDatasCache>> waitForMetadatas() override { notAsked(); }
    QCoro::Task<SheetMatrix> getLastSheetMatrix(QString, bool) override { notAsked(); }
    QCoro::Task<RawRows> getLastSheetRawData(QString, bool) override { notAsked(); }
    QCoro::Task<SheetMatrix> readServiceSheet(std::shared_ptr<const MetaDatasCache>, QString) override { notAsked(); }
    AsyncStoreConstraints constraints() override { notAsked(); }
    QCoro::Task<> updateLiveEditors() override { notAsked(); }
    void rowsChanged() override {}
    bool boundToBackStore() override { notAsked(); }
    std::shared_ptr<void> hold() override { notAsked(); }
};

} // namespace tabulon::test
