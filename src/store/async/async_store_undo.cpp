// The undo part of the store: its names forward to UndoReplay and to the history's cancel window,
// the store kept alive until a replay ends.

#include "store/async/async_store.h"

#include <utility>

namespace tabulon {

UndoReplay::StoreOperations AsyncStore::replayOperations()
{
    // Run only inside the store's own operations, which keep the store alive.
    return UndoReplay::StoreOperations{
        ._synchronizeDatas =
            [this](ServiceLockHeld held, SyncPassShape shape) { return m_sync._synchronizeDatas(held, shape); },
        ._checkAndRefresh = [this](ServiceLockHeld held) { return m_sync._checkAndRefresh(held); },
        .staleDataHooks = [this] { return m_sync.staleDataHooks(); },
        ._updateMetadatasInternal =
            [this](ServiceLockHeld held, MetaDatas metadata, QString baseRevision) {
                return m_sync._updateMetadatasInternal(held, std::move(metadata), std::move(baseRevision));
            },
        .waitForMetadatas = [this] { return waitForMetadatas(); },
        .transformSheetRowsToMap =
            [this](const SheetMatrix &matrix, const MetaDatas &metadata, const QString &sheetName) {
                return transformSheetRowsToMap(matrix, metadata, sheetName);
            },
    };
}

QCoro::Task<> AsyncStore::undo()
{
    const auto self = shared_from_this();
    co_await m_replay.undo();
}

QCoro::Task<> AsyncStore::redo()
{
    const auto self = shared_from_this();
    co_await m_replay.redo();
}

QCoro::Task<> AsyncStore::replayStructureChange(ServiceLockHeld held, UndoableOperation operation, bool undo,
                                               QString checksum)
{
    const auto self = shared_from_this();
    co_await m_replay.replayStructureChange(held, std::move(operation), undo, std::move(checksum));
}

void AsyncStore::startCancelRemoveState()
{
    m_undo.openCancelWindow(weak_from_this());
}

void AsyncStore::resetCancelRemoveState()
{
    m_undo.closeCancelWindow();
}

void AsyncStore::setCancelRemoveExpiredCallback(std::function<void()> callback)
{
    m_undo.setCancelWindowExpiredCallback(std::move(callback));
}

QCoro::Task<> AsyncStore::cancelLastRemove()
{
    const auto self = shared_from_this();
    co_await m_replay.cancelLastRemove();
}

} // namespace tabulon
