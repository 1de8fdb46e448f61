/*
 * Keeps a linear undo history as two parallel lists and a cursor, m_index, on the last applied
 * record. Undo and redo only move the cursor and hand out a copy of the record; when carrying it
 * out fails, the caller puts the cursor back with the matching restore method. Pushing and
 * removing change both lists together, so one position serves a record and its handle.
 */
#include "store/async/snapshot_manager.h"

#include "utils/logger.h"

namespace tabulon {

SnapshotManager::SnapshotManager(QString nodeName, int maxHistory)
    : m_maxHistory(maxHistory)
    , m_nodeName(std::move(nodeName))
{
}

void SnapshotManager::log(const QString &text) const
{
    Logger::debug(QLatin1Char('[') + m_nodeName + QStringLiteral("] ") + text);
}

quint64 SnapshotManager::pushOperation(UndoableOperation operation)
{
    // With the cursor at 1 and four records, kept is 2 and records 2 and 3 are cut. The size is
    // tested after the cut, so redoable records never push out the oldest one.
    const qsizetype kept = m_index + 1;
    m_operations.resize(kept);
    m_handles.resize(kept);
    if (m_operations.size() >= m_maxHistory) {
        m_operations.removeFirst();
        m_handles.removeFirst();
    }
    const QString text = operation.toString();
    // The counter survives clear, so the handle of a forgotten record never matches a later one.
    const quint64 handle = m_nextHandle++;
    m_operations.append(std::move(operation));
    m_handles.append(handle);
    m_index = int(m_operations.size()) - 1;
    log(QStringLiteral("pushOperation: ") + text + QStringLiteral(", index now: ") + QString::number(m_index));
    return handle;
}

std::optional<UndoableOperation> SnapshotManager::getOperationForUndo()
{
    if (m_index < 0)
        return std::nullopt;
    UndoableOperation operation = m_operations.at(m_index);
    --m_index;
    log(QStringLiteral("getOperationForUndo: ") + operation.toString() + QStringLiteral(", index now: ")
        + QString::number(m_index));
    return operation;
}

// Call it once, right after getOperationForUndo gave a record: the cursor moves without a bounds
// test.
void SnapshotManager::restoreIndexAfterFailedUndo()
{
    ++m_index;
    log(QStringLiteral("restoreIndexAfterFailedUndo: index restored to ") + QString::number(m_index));
}

std::optional<UndoableOperation> SnapshotManager::getOperationForRedo()
{
    if (m_index >= int(m_operations.size()) - 1)
        return std::nullopt;
    ++m_index;
    UndoableOperation operation = m_operations.at(m_index);
    log(QStringLiteral("getOperationForRedo: ") + operation.toString() + QStringLiteral(", index now: ")
        + QString::number(m_index));
    return operation;
}

void SnapshotManager::restoreIndexAfterFailedRedo()
{
    --m_index;
    log(QStringLiteral("restoreIndexAfterFailedRedo: index restored to ") + QString::number(m_index));
}

void SnapshotManager::clear()
{
    m_operations.clear();
    m_handles.clear();
    m_index = -1;
    log(QStringLiteral("cleared all operations"));
}

UndoableOperation *SnapshotManager::operationOf(quint64 handle)
{
    const qsizetype position = m_handles.indexOf(handle);
    // The pointer leads into the list, so use it before the next push, removal or clear.
    return position < 0 ? nullptr : &m_operations[position];
}

bool SnapshotManager::removeOperation(quint64 handle)
{
    const qsizetype position = m_handles.indexOf(handle);
    if (position < 0)
        return false;
    const QString text = m_operations.at(position).toString();
    m_operations.removeAt(position);
    m_handles.removeAt(position);
    // With the cursor at 2, removing position 1 moves it to 1, still on the same record; removing
    // position 3, an undone record, leaves it.
    if (position <= m_index)
        --m_index;
    log(QStringLiteral("removeOperation: ") + text + QStringLiteral(", index now: ") + QString::number(m_index));
    return true;
}

} // namespace tabulon
