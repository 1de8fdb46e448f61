// The undo part of the store: the entries of the history bound to the journal records of the grid's
// writes, and the cancel window of a removal from a list or a form. The replay of an entry (undo,
// redo) builds on these.

#include "store/async/async_store.h"

#include "store/async/journal_actions.h"
#include "store/files/abstract_store.h"
#include "utils/logger.h"

#include <QTimer>

#include <utility>

namespace tabulon {

using namespace journal;

// ---------------------------------------------------------------------------------------------
// Entries bound to journal records

void AsyncStore::pushOperationForRecord(UndoableOperation operation, const FileUpdate &record)
{
    const quint64 handle = snapshotManager.pushOperation(std::move(operation));
    undoBindings.append(UndoBinding{handle, record});
}

// The journal is sent and dropped oldest first, so the oldest binding of an equal record is the
// one that record's write made.
void AsyncStore::undoRecordSent(const FileUpdate &record)
{
    for (qsizetype i = 0; i < undoBindings.size(); ++i) {
        if (undoBindings.at(i).record == record) {
            undoBindings.removeAt(i);
            return;
        }
    }
}

void AsyncStore::undoRecordDropped(const FileUpdate &record)
{
    for (qsizetype i = 0; i < undoBindings.size(); ++i) {
        if (undoBindings.at(i).record == record) {
            // Undoing a change that never reached the service would re-insert rows that were
            // never removed, or write old values over someone else's.
            snapshotManager.removeOperation(undoBindings.at(i).handle);
            undoBindings.removeAt(i);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The cancel window of a removal

void AsyncStore::startCancelRemoveState()
{
    cancelRemoveWindowOpen = true;
    if (!cancelRemoveTimer) {
        cancelRemoveTimer = std::make_unique<QTimer>();
        cancelRemoveTimer->setSingleShot(true);
        const std::weak_ptr<AsyncStore> weakStore = weak_from_this();
        QObject::connect(cancelRemoveTimer.get(), &QTimer::timeout, [weakStore] {
            if (const std::shared_ptr<AsyncStore> store = weakStore.lock())
                store->cancelRemoveWindowExpired();
        });
    }
    // start() on a running timer starts it again: a second removal restarts the 10 seconds.
    cancelRemoveTimer->start(TimeFactor::scale(kCancelRemoveWindow));
}

void AsyncStore::cancelRemoveWindowExpired()
{
    cancelRemoveWindowOpen = false;
    // Taken out first: the callback may open a new window with a callback of its own.
    if (const std::function<void()> callback = std::exchange(cancelRemoveExpiredCallback, {}))
        callback();
}

void AsyncStore::resetCancelRemoveState()
{
    cancelRemoveWindowOpen = false;
    if (cancelRemoveTimer)
        cancelRemoveTimer->stop();
    cancelRemoveExpiredCallback = {};
}

void AsyncStore::setCancelRemoveExpiredCallback(std::function<void()> callback)
{
    cancelRemoveExpiredCallback = std::move(callback);
}

QCoro::Task<> AsyncStore::cancelLastRemove()
{
    const auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        const AsyncMutex::Guard guard = co_await cacheLock.lock();
        const QList<FileUpdate> journal = co_await filesStore->loadSheetUpdates();
        qsizetype last = journal.size() - 1;
        while (last >= 0 && journal.at(last).action != kRemove)
            --last;
        if (last >= 0 && updateInFlight && *updateInFlight == journal.at(last)) {
            // The service is applying it already: withdrawn here, its rows would show again
            // although they are gone.
            Logger::debug(QStringLiteral("cancelLastRemove: the removal is being sent, it stays"));
        } else if (last >= 0) {
            QList<FileUpdate> kept = journal.mid(0, last);
            for (qsizetype i = last + 1; i < journal.size(); ++i) {
                if (journal.at(i).action != kRemoveFromCache)
                    kept.append(journal.at(i));
            }
            co_await filesStore->saveAllSheetUpdates(kept);
            undoRecordDropped(journal.at(last));
        }
        if (const std::shared_ptr<const MetaDatasCache> metadata = metaDatasCache) {
            QStringList names;
            for (const auto &[name, sheet] : metadata->metaDatas.sheets)
                names.append(name);
            co_await _updaleLocalSheetsDatas(names, true);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    resetCancelRemoveState();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tabulon
