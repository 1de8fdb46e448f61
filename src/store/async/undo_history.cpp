#include "store/async/undo_history.h"

#include "utils/async.h"

#include <QTimer>

#include <utility>

namespace tabulon {

UndoHistory::UndoHistory() = default;

UndoHistory::~UndoHistory() = default;

void UndoHistory::pushForRecord(UndoableOperation operation, const FileUpdate &record)
{
    const quint64 handle = m_entries.pushOperation(std::move(operation));
    m_bindings.append(UndoBinding{handle, record});
}

// The journal is sent and dropped oldest first, so the oldest binding of an equal record is the
// one that record's write made.
void UndoHistory::recordSent(const FileUpdate &record)
{
    for (qsizetype i = 0; i < m_bindings.size(); ++i) {
        if (m_bindings.at(i).record == record) {
            m_bindings.removeAt(i);
            return;
        }
    }
}

void UndoHistory::recordDropped(const FileUpdate &record)
{
    for (qsizetype i = 0; i < m_bindings.size(); ++i) {
        if (m_bindings.at(i).record == record) {
            // Undoing a change that never reached the service would re-insert rows that were
            // never removed, or write old values over someone else's.
            m_entries.removeOperation(m_bindings.at(i).handle);
            m_bindings.removeAt(i);
            return;
        }
    }
}

void UndoHistory::openCancelWindow(const std::weak_ptr<void> &owner)
{
    m_cancelWindowOpen = true;
    if (!m_cancelTimer) {
        m_cancelTimer = std::make_unique<QTimer>();
        m_cancelTimer->setSingleShot(true);
        // The timer goes with this history, itself a part of its owner.
        QObject::connect(m_cancelTimer.get(), &QTimer::timeout, [this, owner] {
            if (const std::shared_ptr<void> held = owner.lock())
                cancelWindowExpired();
        });
    }
    // start() on a running timer starts it again: a second removal restarts the 10 seconds.
    m_cancelTimer->start(TimeFactor::scale(kCancelRemoveWindow));
}

void UndoHistory::cancelWindowExpired()
{
    m_cancelWindowOpen = false;
    // Taken out first: the callback may open a new window with a callback of its own.
    if (const std::function<void()> callback = std::exchange(m_cancelWindowExpired, {}))
        callback();
}

void UndoHistory::closeCancelWindow()
{
    m_cancelWindowOpen = false;
    if (m_cancelTimer)
        m_cancelTimer->stop();
    m_cancelWindowExpired = {};
}

void UndoHistory::setCancelWindowExpiredCallback(std::function<void()> callback)
{
    m_cancelWindowExpired = std::move(callback);
}

} // namespace tabulon
