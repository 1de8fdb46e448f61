// The sync part of the store: its names for SyncEngine's exchanges (the pass, the sending of one
// record, the stale-data retry, the refresh from the service), each keeping the store alive
// until it ends.

#include "store/async/async_store.h"

namespace tabulon {

// ---------------------------------------------------------------------------------------------
// The sync loop and the pass

QCoro::Task<> AsyncStore::refreshTread()
{
    // The loop calls the pass only while it holds this store.
    SyncEngine::LoopPass pass = [this] { return synchronizeDatas(SyncPassShape::syncLoop); };
    return m_sync.runSyncLoop(weak_from_this(), m_stopFlag, std::move(pass));
}

QCoro::Task<> AsyncStore::_executeServiceSynchronized(std::function<QCoro::Task<>(ServiceLockHeld)> makeTask)
{
    const auto self = shared_from_this();
    co_await m_sync.underServiceLock(std::move(makeTask));
}

QCoro::Task<> AsyncStore::synchronizeDatas(SyncPassShape shape)
{
    const auto self = shared_from_this();
    co_await m_sync.synchronizeDatas(shape);
}

QCoro::Task<> AsyncStore::_synchronizeDatas(ServiceLockHeld held, SyncPassShape shape)
{
    const auto self = shared_from_this();
    co_await m_sync._synchronizeDatas(held, shape);
}

QCoro::Task<bool> AsyncStore::retry(bool skip)
{
    const auto self = shared_from_this();
    const bool answered = co_await m_sync.retry(skip);
    co_return answered;
}

void AsyncStore::initErrorState()
{
    m_sync.initErrorState();
}

void AsyncStore::saveError(std::exception_ptr error, ErrorPhase phase)
{
    m_sync.saveError(std::move(error), phase);
}

// ---------------------------------------------------------------------------------------------
// Sending one record

QCoro::Task<CustomFileStates> AsyncStore::_prepareUploadFiles(FileUpdate update)
{
    const auto self = shared_from_this();
    CustomFileStates files = co_await m_sync._prepareUploadFiles(std::move(update));
    co_return files;
}

// ---------------------------------------------------------------------------------------------
// The structure's save

QCoro::Task<> AsyncStore::_updateMetadatasInternal(ServiceLockHeld held, MetaDatas metadata, QString baseRevision)
{
    const auto self = shared_from_this();
    co_await m_sync._updateMetadatasInternal(held, std::move(metadata), std::move(baseRevision));
}

// ---------------------------------------------------------------------------------------------
// The refresh from the service

QCoro::Task<> AsyncStore::checkAndRefresh()
{
    const auto self = shared_from_this();
    co_await m_sync.checkAndRefresh();
}

QCoro::Task<> AsyncStore::_checkAndRefresh(ServiceLockHeld held)
{
    const auto self = shared_from_this();
    co_await m_sync._checkAndRefresh(held);
}

QCoro::Task<> AsyncStore::_checkAndRefresh(ServiceLockHeld held, CacheLockHeld cacheHeld)
{
    const auto self = shared_from_this();
    co_await m_sync._checkAndRefresh(held, cacheHeld);
}

QCoro::Task<SpreadsheetInfos> AsyncStore::_refreshSpreadsheetCacheAndSheet(std::optional<SpreadsheetInfos> infos)
{
    const auto self = shared_from_this();
    SpreadsheetInfos kept = co_await m_sync.refreshSpreadsheetInfos(std::move(infos));
    co_return kept;
}

} // namespace tabulon
