#pragma once

// The undo history of one open spreadsheet: the recorded changes, oldest first, and the position
// of the last one applied. The records after that position can be redone; a new record discards
// them. In memory only: the history ends with its store.

#include "store/async/undoable_operation.h"

#include <QList>
#include <QString>

#include <optional>

namespace tabulon {

class SnapshotManager {
public:
    static constexpr int kMaxHistory = 50;

    // `nodeName` names the history in its log lines ("[MAIN] …" for a store's).
    explicit SnapshotManager(QString nodeName = QStringLiteral("MAIN"), int maxHistory = kMaxHistory);

    // Cuts the redo tail, drops the oldest record when the history is full, appends the record and
    // makes it the last applied one. Gives the record's handle, which removeOperation takes.
    quint64 pushOperation(UndoableOperation operation);
    // The last applied record, now undone (the position moves back by one); none when none is
    // applied.
    std::optional<UndoableOperation> getOperationForUndo();
    // Moves the position forward by one, after an undo that failed.
    void restoreIndexAfterFailedUndo();
    // The first undone record, now applied again (the position moves forward by one); none when
    // nothing is undone.
    std::optional<UndoableOperation> getOperationForRedo();
    // Moves the position back by one, after a redo that failed.
    void restoreIndexAfterFailedRedo();
    // Forgets every record.
    void clear();

    // Takes out the record pushed under `handle` when the history still holds it; the position
    // moves with it, so the records around it keep their state (applied or undone). False when
    // the record is gone already (cut, dropped or cleared).
    bool removeOperation(quint64 handle);

    // The records, oldest first.
    const QList<UndoableOperation> &operations() const { return m_operations; }
    // Their handles, in the same order.
    const QList<quint64> &handles() const { return m_handles; }
    // The record pushed under `handle`, for a change that keeps what it records (its rows held
    // another way); nullptr when the history no longer holds it.
    UndoableOperation *operationOf(quint64 handle);
    // The position of the last applied record; -1 when none is applied.
    int index() const { return m_index; }
    int maxHistory() const { return m_maxHistory; }
    const QString &nodeName() const { return m_nodeName; }
    bool canUndo() const { return m_index >= 0; }
    bool canRedo() const { return m_index < int(m_operations.size()) - 1; }

private:
    void log(const QString &text) const;

    QList<UndoableOperation> m_operations;
    // Parallel to m_operations.
    QList<quint64> m_handles;
    int m_index = -1;
    int m_maxHistory;
    QString m_nodeName;
    quint64 m_nextHandle = 1;
};

} // namespace tabulon
