#pragma once

// The undo history of one open spreadsheet's store, with what ties it to the journal: the entries
// whose records wait to be sent, and the cancel window of the last removal.

#include "model/file_update.h"
#include "store/async/snapshot_manager.h"

#include <QList>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace tabulon {

// An undo entry pushed by a row write, bound to the journal record that write appended, while the
// record waits to be sent.
struct UndoBinding {
    quint64 handle = 0;
    FileUpdate record{};
};

class UndoHistory {
public:
    static constexpr std::chrono::seconds kCancelRemoveWindow{10};

    UndoHistory();
    ~UndoHistory();
    UndoHistory(const UndoHistory &) = delete;
    UndoHistory &operator=(const UndoHistory &) = delete;

    // The entries, named "MAIN" in their log lines.
    SnapshotManager &entries() { return m_entries; }
    const SnapshotManager &entries() const { return m_entries; }

    // Pushes `operation`, bound to the journal record its write appended: the entry leaves the
    // history if the record leaves the journal unsent (skipped or withdrawn).
    void pushForRecord(UndoableOperation operation, const FileUpdate &record);
    // The record reached the service: its entry stays for good.
    void recordSent(const FileUpdate &record);
    // The record left the journal unsent: its entry, if any, leaves the history.
    void recordDropped(const FileUpdate &record);

    // The cancel window of a removal.
    bool cancelWindowOpen() const { return m_cancelWindowOpen; }
    // Opens the window, or restarts its 10 seconds (scaled) when open. `owner`, the history's
    // owner, is held while the expiry callback runs.
    void openCancelWindow(const std::weak_ptr<void> &owner);
    // Closes the window at once: the timer stops and the expiry callback is dropped uncalled.
    void closeCancelWindow();
    // The callback to call once when the window expires (replaces an earlier one).
    void setCancelWindowExpiredCallback(std::function<void()> callback);
    // The window's timer; nullptr before the window first opened.
    const QTimer *cancelTimer() const { return m_cancelTimer.get(); }

private:
    void cancelWindowExpired();

    SnapshotManager m_entries{QStringLiteral("MAIN")};
    // The entries whose journal records are not sent yet, oldest first.
    QList<UndoBinding> m_bindings;
    bool m_cancelWindowOpen = false;
    // Created on first use.
    std::unique_ptr<QTimer> m_cancelTimer;
    std::function<void()> m_cancelWindowExpired;
};

} // namespace tabulon
