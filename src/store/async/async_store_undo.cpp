// The undo part of the store: its names forward to UndoReplay and to the history's cancel window,
// the store kept alive until a replay ends.

#include "store/async/async_store.h"

#include <utility>

namespace tabulon {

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
