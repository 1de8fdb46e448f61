// Undo and redo of the history's entries, the replay of row changes on the service, and the
// withdrawal of a removal inside its cancel window. The entries bound to the journal records of the
// grid's writes are the history's own (UndoHistory).

#include "store/async/undo_replay.h"

#include "model/sheet_datas.h"
#include "model/store_exceptions.h"
#include "store/async/journal_actions.h"
#include "store/async/local_replica.h"
#include "store/async/media_reader.h"
#include "store/async/undo_history.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "utils/logger.h"
#include "utils/worker.h"

#include <stdexcept>
#include <utility>

namespace tabulon {

using namespace journal;

namespace {

// Chooses between the two replay paths: a type listed here goes through replayRowChange, another
// one through replayStructureChange after a refresh. The five types are the ones replayRowChange
// has a case for. A type added here without a case there ends in its std::invalid_argument, and a
// new row type left out here is replayed as a structure change.
bool isRowChange(OperationType type)
{
    switch (type) {
    case OperationType::create:
    case OperationType::update:
    case OperationType::remove:
    case OperationType::batchCreate:
    case OperationType::dataReplace:
        return true;
    default:
        return false;
    }
}

QString count(qsizetype n)
{
    return QString::number(n);
}

// The entities' keys by sheet, sheets in order of first appearance.
OrderedMap<QString, QStringList> keysBySheet(const QList<EntityOperation> &entities)
{
    OrderedMap<QString, QStringList> keys;
    // Entities of one sheet need not be adjacent: A/1, B/7, A/2 give A: [1, 2] and B: [7]. A key
    // listed twice stays twice.
    for (const EntityOperation &entity : entities)
        keys[entity.sheetName].append(entity.entityId);
    return keys;
}

// One delete-by-primary-keys operation per sheet that still holds one of the keys.
QCoro::Task<QList<BatchOperation>> deletionsOf(std::shared_ptr<CloudBackStore> backStore,
                                               OrderedMap<QString, QStringList> keys)
{
    QList<BatchOperation> operations;
    // The map was taken by value, so it lives in this coroutine's frame and the loop can hold its
    // place in it across each await.
    for (const auto &[sheetName, sheetKeys] : keys) {
        const QString sheet = sheetName;
        const QStringList wanted = sheetKeys;
        const std::optional<BatchOperation> deletion = co_await backStore->buildDeleteByPrimaryKeysOperation(sheet, wanted);
        // No operation for a sheet is no failure: the sheet adds nothing. The list can therefore
        // come back empty, which replayRowChange takes as nothing to send.
        if (deletion)
            operations.append(*deletion);
    }
    co_return operations;
}

// The position of the sheet's primary key among its stored columns in `metadata`.
int keyPositionIn(const MetaDatas &metadata, const QString &sheetName)
{
    const auto sheet = metadata.sheets.find(sheetName);
    // Throws rather than returning -1: a sheet the structure lacks stops the undo while the batch
    // is still being built, before executeBatch is reached.
    if (sheet == metadata.sheets.end())
        throw StoreSheetException(sheetName);
    // Counts in the order the structure lists the columns, the order the stored rows are read in:
    // with columns name, id, age and primary key id, the result is 1.
    int position = 0;
    for (const auto &[name, column] : sheet->second.columns) {
        if (name == sheet->second.primaryKey)
            return position;
        ++position;
    }
    // The primary key is not among the columns. batchCreateOperations then collects no key from
    // the sheet's rows and passes over the sheet.
    return -1;
}

// The failed entry's position back, when the history still holds it where it was taken: a grid
// write during the replay may have cut it off already.
void restoreAfterFailure(SnapshotManager &history, const UndoableOperation &operation, bool undo)
{
    // Taking an entry has already moved the index: an undo leaves it just before the entry, a redo
    // on the entry. With entries 0 to 2 and index 2, an undo takes entry 2 and leaves index 1, so
    // the entry is sought at 1 + 1 = 2. A redo from index 1 takes entry 2 and leaves index 2, so
    // it is sought at 2.
    const int at = undo ? history.index() + 1 : history.index();
    // The bounds come first, since the history may have become shorter during the replay. The
    // comparison then catches an entry replaced by another at the same position; moving the index
    // for that one would make the next undo or redo act on the wrong change.
    const bool held = at >= 0 && at < int(history.operations().size()) && history.operations().at(at) == operation;
    if (!held) {
        Logger::debug((undo ? QStringLiteral("undo") : QStringLiteral("redo"))
                      + QStringLiteral(" failed after the history changed: its position stays"));
        return;
    }
    if (undo)
        history.restoreIndexAfterFailedUndo();
    else
        history.restoreIndexAfterFailedRedo();
}

} // namespace

// UndoHistory cannot be copied: the replay works on the caller's own history, which has to outlive
// this object.
UndoReplay::UndoReplay(UndoHistory &history, LocalReplica &local, SyncEngine &sync, MediaReader &media,
                       std::shared_ptr<CloudBackStore> backStore, std::shared_ptr<const Parser> parser,
                       StoreOperations &operations)
    : m_history(history)
    , m_local(local)
    , m_sync(sync)
    , m_media(media)
    , m_backStore(std::move(backStore))
    , m_parser(std::move(parser))
    , m_operations(operations)
{
}

// ---------------------------------------------------------------------------------------------
// Undo and redo

QCoro::Task<> UndoReplay::undo()
{
    // Held until the method returns, through the sending, the replay and the refresh. The guard is
    // handed down as the proof of that, so the methods called below must not take the lock again.
    const ServiceLock::Guard guard = co_await m_sync.serviceLock().lock();
    Logger::debug(QStringLiteral("undo"));
    // Asked before the journal is sent, so that an undo on an empty history starts no sending.
    if (!m_history.entries().canUndo()) {
        Logger::debug(QStringLiteral("undo: nothing to undo"));
        co_return;
    }
    // A failure here leaves the history untouched.
    co_await m_operations._synchronizeDatas(guard, SyncPassShape::beforeOperation);
    // Taken only after the journal is sent: a record dropped unsent takes its undo entry out of
    // the history, so the entry to undo, or whether there is one, may differ from what canUndo saw
    // above.
    const std::optional<UndoableOperation> operation = m_history.entries().getOperationForUndo();
    if (!operation) {
        Logger::debug(QStringLiteral("undo: nothing to undo"));
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await replayAndRefresh(guard, *operation, true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The entry was taken before the replay, so the position has to go back for a second undo
        // to find the same entry. The caller still gets the original exception.
        restoreAfterFailure(m_history.entries(), *operation, true);
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> UndoReplay::redo()
{
    const ServiceLock::Guard guard = co_await m_sync.serviceLock().lock();
    Logger::debug(QStringLiteral("redo"));
    // Unlike undo, the entry is taken before the journal is sent, so a redo with nothing to redo
    // sends nothing.
    const std::optional<UndoableOperation> operation = m_history.entries().getOperationForRedo();
    if (!operation) {
        Logger::debug(QStringLiteral("redo: nothing to redo"));
        co_return;
    }
    std::exception_ptr failure;
    try {
        // Inside the try because the entry is already taken: a failed sending must give the
        // position back just as a failed replay does.
        co_await m_operations._synchronizeDatas(guard, SyncPassShape::beforeOperation);
        co_await replayAndRefresh(guard, *operation, false);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        restoreAfterFailure(m_history.entries(), *operation, false);
        std::rethrow_exception(failure);
    }
}

// Replays one entry in the given direction, then refreshes so that the local view follows what the
// service now holds. The caller must hold the service lock and have taken the entry from the
// history. An exception skips the final refresh and reaches undo or redo, which restore the
// position.
QCoro::Task<> UndoReplay::replayAndRefresh(ServiceLockHeld held, UndoableOperation operation, bool undo)
{
    // A structure change replays only over the structure it expects: the one the service holds
    // now, not the one last read, so that another client's change is refused before anything is
    // sent.
    if (!isRowChange(operation.type))
        co_await m_operations._checkAndRefresh(held);
    if (operation.type == OperationType::metadataChange) {
        // The metadata save has its own stale-data retry and refresh: another retry around it would
        // multiply the attempts.
        co_await replayStructureChange(held, operation, undo, QString());
    } else {
        const bool rows = isRowChange(operation.type);
        // The step may run more than once, with a fresh checksum each time. It captures the entry
        // by value and hands each attempt a copy, so an attempt builds its operations again from
        // the unchanged entry instead of reusing rows or positions worked out for a stale state.
        std::function<QCoro::Task<>(ServiceLockHeld, QString)> step =
            [this, operation, undo, rows](ServiceLockHeld stepHeld, QString checksum) {
                return rows ? replayRowChange(operation, undo, std::move(checksum))
                            : replayStructureChange(stepHeld, operation, undo, std::move(checksum));
            };
        SyncEngine::StaleDataHooks hooks = m_operations.staleDataHooks();
        co_await SyncEngine::withStaleDataRetry<void>(held, std::move(step), std::move(hooks));
    }
    co_await m_operations._checkAndRefresh(held);
}

// ---------------------------------------------------------------------------------------------
// The replay of row changes

// A "_LOCAL_" name of a file uploaded since is sent as the media it became. One never uploaded
// names nothing the service holds: the cell is left out (an update keeps the row's cell, a
// created row gets an empty one).
RawRow UndoReplay::withUploadedNames(const RawRow &values) const
{
    RawRow sent;
    for (const auto &[column, value] : values) {
        if (!value.startsWith(kLocalPrefix)) {
            sent.insert_or_assign(column, value);
            continue;
        }
        // Looked up at replay time, not when the entry was recorded: a file uploaded between the
        // write and the undo is found under its media name.
        if (const std::optional<QString> uploaded = m_media.uploadedAs(value))
            sent.insert_or_assign(column, *uploaded);
        else
            Logger::debug(QStringLiteral("replay: the local file ") + value + QStringLiteral(" was never uploaded, ")
                          + column + QStringLiteral(" left out"));
    }
    return sent;
}

// The entities' old values put back, each before the row that followed it, in entity order.
QList<BatchEntityInsert> UndoReplay::reinsertsOf(const QList<EntityOperation> &entities) const
{
    QList<BatchEntityInsert> inserts;
    inserts.reserve(entities.size());
    // The list keeps one insert per entity, even when its values lost a cell for a file never
    // uploaded. Undoing a removal and undoing a data replacement with cascade children both build
    // on it.
    for (const EntityOperation &entity : entities)
        inserts.append(BatchEntityInsert{entity.sheetName, withUploadedNames(entity.oldValues), entity.next});
    return inserts;
}

// Only builds the operations; replayRowChange sends them. Undo needs just the entities' keys,
// while redo needs their full new values.
QCoro::Task<QList<BatchOperation>> UndoReplay::createOperations(QList<EntityOperation> entities, bool undo)
{
    if (undo) {
        Logger::debug(QStringLiteral("undo CREATE: deleting ") + count(entities.size()) + QStringLiteral(" entities"));
        const OrderedMap<QString, QStringList> keys = keysBySheet(entities);
        QList<BatchOperation> deletions = co_await deletionsOf(m_backStore, keys);
        co_return deletions;
    }
    Logger::debug(QStringLiteral("redo CREATE: creating ") + count(entities.size()) + QStringLiteral(" entities"));
    // Grouped so that each sheet gets at most one append: three created entities in sheets A, A
    // and B make two operations, with A's rows in entity order.
    OrderedMap<QString, QList<RawRow>> rows;
    for (const EntityOperation &entity : std::as_const(entities))
        rows[entity.sheetName].append(withUploadedNames(entity.newValues));
    QList<BatchOperation> operations;
    for (const auto &[sheetName, sheetRows] : rows) {
        const QString sheet = sheetName;
        const QList<RawRow> appended = sheetRows;
        const std::optional<BatchOperation> append = co_await m_backStore->buildAppendRowsOperation(sheet, appended);
        if (append)
            operations.append(*append);
    }
    co_return operations;
}

// Makes at most one operation per entity, in entity order. The two directions differ only in the
// values written: the old ones for an undo, the new ones for a redo.
QCoro::Task<QList<BatchOperation>> UndoReplay::updateOperations(QList<EntityOperation> entities, bool undo)
{
    Logger::debug((undo ? QStringLiteral("undo UPDATE: restoring ") : QStringLiteral("redo UPDATE: updating "))
                  + count(entities.size()) + QStringLiteral(" entities"));
    QList<BatchOperation> operations;
    for (const EntityOperation &entity : std::as_const(entities)) {
        const QString sheet = entity.sheetName;
        const QString key = entity.entityId;
        const RawRow changes = withUploadedNames(undo ? entity.oldValues : entity.newValues);
        // The builder merges into the cached row: the sheet is cached first.
        co_await m_local.getDatas(sheet);
        const std::optional<BatchOperation> update = co_await m_backStore->buildUpdateRowOperation(sheet, key, changes);
        if (update)
            operations.append(*update);
    }
    co_return operations;
}

// The entry holds whole rows by sheet and no separate keys. Undo therefore reads the keys out of
// the rows and deletes by them, while redo appends the rows as they are.
QCoro::Task<QList<BatchOperation>> UndoReplay::batchCreateOperations(BatchDeleteOperation batch, bool undo)
{
    const QString sheets = count(qsizetype(batch.rowsBySheet.size()));
    QList<BatchOperation> operations;
    if (undo) {
        Logger::debug(QStringLiteral("undo BATCH_CREATE: deleting ") + sheets + QStringLiteral(" sheets"));
        // Needed for undo only: the rows are bare cells, and the structure tells which of them is
        // the primary key.
        const std::shared_ptr<const MetaDatasCache> metadata = co_await m_operations.waitForMetadatas();
        for (const auto &[sheetName, rows] : batch.rowsBySheet) {
            const QString sheet = sheetName;
            const int keyPosition = keyPositionIn(metadata->metaDatas, sheet);
            Logger::debug(QStringLiteral("undo BATCH_CREATE: deleting ") + count(rows.size())
                          + QStringLiteral(" rows from ") + sheet);
            QStringList keys;
            for (const SheetMatrix::Row &row : rows) {
                // A row may be shorter than the structure's columns: with the key at position 2, a
                // row of two cells has none. Such a row, or one with an empty key cell, cannot be
                // named to the service and is left out of the deletion.
                if (keyPosition >= 0 && keyPosition < row.size() && !row.isEmpty(keyPosition))
                    keys.append(row.at(keyPosition));
            }
            if (keys.isEmpty())
                continue;
            const std::optional<BatchOperation> deletion
                = co_await m_backStore->buildDeleteByPrimaryKeysOperation(sheet, keys);
            if (deletion)
                operations.append(*deletion);
        }
        co_return operations;
    }
    Logger::debug(QStringLiteral("redo BATCH_CREATE: creating ") + sheets + QStringLiteral(" sheets"));
    for (const auto &[sheetName, rows] : batch.rowsBySheet) {
        const QString sheet = sheetName;
        Logger::debug(QStringLiteral("redo BATCH_CREATE: creating ") + count(rows.size())
                      + QStringLiteral(" rows in ") + sheet);
        if (rows.isEmpty())
            continue;
        // The append addresses the sheet by id, looked up by name at each replay. A sheet without
        // one is passed over, and the other sheets are still created.
        const std::optional<qint64> sheetId = co_await m_backStore->_getSheetFileId(sheet);
        if (!sheetId)
            continue;
        CellRows created = co_await listsOnWorker(rows);
        operations.append(BatchOperation::appendRows(std::move(created), *sheetId));
    }
    co_return operations;
}

// The closure owns the rows, so the worker's conversion does not depend on the caller's copy
// staying alive or unchanged.
QCoro::Task<CellRows> UndoReplay::listsOnWorker(SheetMatrix rows)
{
    auto lists = [rows = std::move(rows)] { return rows.toLists(); };
    CellRows made = co_await onWorker(std::move(lists));
    co_return made;
}

QCoro::Task<CellRows> UndoReplay::listsOnWorker(KeptRows rows)
{
    auto lists = [rows = std::move(rows)] { return rows.toLists(); };
    CellRows made = co_await onWorker(std::move(lists));
    co_return made;
}

// Puts one version of the sheet's rows in place together with the matching state of the cascade
// children. If a replacement turned 5 rows into 3 and removed 2 children, undo sends the 5 rows
// with inserts for the 2 children, and redo sends the 3 rows with the children's deletion. Both
// parts travel in a single replaceSheetData call, under the same checksum.
QCoro::Task<> UndoReplay::replaceData(SheetDataReplaceOperation replace, bool undo, QString checksum)
{
    const QString cascades = count(replace.cascadeEntities.size());
    QList<BatchOperation> first;
    if (undo) {
        Logger::debug(QStringLiteral("undo DATA_REPLACE: restoring ") + count(replace.oldRows.size())
                      + QStringLiteral(" rows in ") + replace.sheetName + QStringLiteral(", recreating ") + cascades
                      + QStringLiteral(" cascade children"));
        if (!replace.cascadeEntities.isEmpty()) {
            const QList<BatchEntityInsert> inserts = reinsertsOf(replace.cascadeEntities);
            first = co_await m_backStore->buildBatchCreateOperations(inserts);
        }
    } else {
        Logger::debug(QStringLiteral("redo DATA_REPLACE: applying ") + count(replace.newRows.size())
                      + QStringLiteral(" rows in ") + replace.sheetName + QStringLiteral(", re-deleting ") + cascades
                      + QStringLiteral(" cascade children"));
        if (!replace.cascadeEntities.isEmpty()) {
            const OrderedMap<QString, QStringList> keys = keysBySheet(replace.cascadeEntities);
            first = co_await deletionsOf(m_backStore, keys);
        }
    }
    // Refers into the by-value parameter, which lives as long as this coroutine, so it stays valid
    // across the await.
    const SheetMatrix &kept = undo ? replace.oldRows : replace.newRows;
    CellRows rows = co_await listsOnWorker(kept);
    co_await m_backStore->replaceSheetData(replace.sheetName, std::move(rows), first, checksum);
}

// One attempt of a row replay, called by the stale-data retry. Most cases fill `operations` for
// the shared send at the end; undoing a removal and replacing data send by their own calls and
// return early.
QCoro::Task<> UndoReplay::replayRowChange(UndoableOperation operation, bool undo, QString checksum)
{
    // Offline the journal could not be sent: a replay would land on rows the service has not seen
    // changing yet.
    if (!m_backStore->available())
        throw BackStoreHttpException(401);
    QList<BatchOperation> operations;
    switch (operation.type) {
    case OperationType::create:
        operations = co_await createOperations(operation.entities, undo);
        break;
    case OperationType::update:
        operations = co_await updateOperations(operation.entities, undo);
        break;
    case OperationType::remove: {
        const QString n = count(operation.entities.size());
        if (undo) {
            Logger::debug(QStringLiteral("undo DELETE: recreating ") + n
                          + QStringLiteral(" entities using batched anchor-based positioning"));
            // Put back through the anchored call, not a plain append, so that the rows return to
            // their places and not to the end of the sheet.
            const QList<BatchEntityInsert> inserts = reinsertsOf(operation.entities);
            co_await m_backStore->batchCreateWithValuesBeforeAnchor(inserts, checksum);
            co_return;
        }
        Logger::debug(QStringLiteral("redo DELETE: deleting ") + n + QStringLiteral(" entities using batch"));
        const OrderedMap<QString, QStringList> keys = keysBySheet(operation.entities);
        operations = co_await deletionsOf(m_backStore, keys);
        break;
    }
    case OperationType::batchCreate: {
        // An entry without its batch becomes an empty one, which yields no operations and ends in
        // the "nothing left to send" branch.
        const BatchDeleteOperation batch = operation.batchDelete.value_or(BatchDeleteOperation{});
        operations = co_await batchCreateOperations(batch, undo);
        break;
    }
    case OperationType::dataReplace:
        if (operation.dataReplace)
            co_await replaceData(*operation.dataReplace, undo, checksum);
        co_return;
    default:
        throw std::invalid_argument("replayRowChange: not a row change: " + operationTypeText(operation.type).toStdString());
    }
    // Returns normally, so the undo or redo counts as done and the history keeps its new position.
    // This happens, for example, when the rows to delete are already gone from the service.
    if (operations.isEmpty()) {
        Logger::debug(QStringLiteral("replay: nothing left to send"));
        co_return;
    }
    // The operations of the different sheets go in one call with one checksum, so the staleness
    // check covers them together.
    co_await m_backStore->executeBatch(operations, checksum);
}

// ---------------------------------------------------------------------------------------------
// The withdrawal of a removal

QCoro::Task<> UndoReplay::cancelLastRemove()
{
    // Works under the cache lock alone: the removal is withdrawn locally, without sending anything
    // here. A failure is kept until the cancel window is closed, then rethrown.
    std::exception_ptr failure;
    try {
        const CacheLock::Guard guard = co_await m_local.cacheLock().lock();
        // Without a withdrawn record there is no undo entry to drop, but the sheets below are
        // still brought up to date.
        if (const std::optional<FileUpdate> withdrawn = co_await m_local.withdrawLastRemove(guard))
            m_history.recordDropped(*withdrawn);
        // The same guard covers the withdrawal and this update, so no other holder of the cache
        // lock sees the record gone while the sheets still lack the rows. It runs over the whole
        // described structure, not just the record's own sheet; with no structure cached it is
        // skipped.
        if (const std::shared_ptr<const MetaDatasCache> metadata = m_local.metaDatasCache()) {
            QStringList names;
            for (const auto &[name, sheet] : metadata->metaDatas.sheets)
                names.append(name);
            co_await m_local._updaleLocalSheetsDatas(names, guard);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached after success and failure alike, and after the cache lock is released at the end of
    // the try block. The expiry callback is dropped uncalled, so it cannot fire later for this
    // removal.
    m_history.closeCancelWindow();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tabulon
