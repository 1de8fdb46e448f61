#pragma once

// Undo and redo of one open spreadsheet's store: the history's entries replayed on the service,
// backwards or forwards, and the withdrawal of a removal inside its cancel window. Row changes
// replay in undo_replay.cpp, structure changes in undo_replay_structure.cpp. Each structure replay
// but the plain structure save is one combined batch of the back store that changes the sheets and
// rewrites "_METADATAS" with the entry's copy of the structure, with the batch check on.
//
// Ownership: the store owns it beside its collaborators and awaits every operation from one of
// its own, which keeps the store (and so every reference held here) alive until it ends. What the
// replays need of the store's other parts comes in as callables at construction.

#include "store/async/store_lock.h"
#include "store/async/sync_engine.h"
#include "store/async/sync_pass_shape.h"
#include "store/async/undoable_operation.h"
#include "store/async/meta_datas_cache.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tabulon {

class CloudBackStore;
class LocalReplica;
class MediaReader;
class Parser;
class UndoHistory;
struct BatchEntityInsert;
class BatchOperation;

class UndoReplay {
public:
    // What the replays take from the store's other parts, each run under the caller's holds; the
    // store outlives the replays.
    class StoreOperations {
    public:
        virtual ~StoreOperations() = default;
        // The journal's sending before the replay, with the shape of its caller.
        virtual QCoro::Task<> _synchronizeDatas(ServiceLockHeld, SyncPassShape shape) = 0;
        // The refresh from the service, under the caller's hold of serviceLock.
        virtual QCoro::Task<> _checkAndRefresh(ServiceLockHeld) = 0;
        // The checksum, refresh and reconciliation of the stale-data retry around a replay.
        virtual SyncEngine::StaleDataHooks staleDataHooks() = 0;
        // The structure saved inside its own stale-data retry, then the refresh.
        virtual QCoro::Task<> _updateMetadatasInternal(ServiceLockHeld, MetaDatas metadata, QString baseRevision) = 0;
        // The loaded structure, waiting until there is one.
        virtual QCoro::Task<std::shared_ptr<const MetaDatasCache>> waitForMetadatas() = 0;
        // The service's cells of a sheet as maps by stored-column name.
        virtual RawRows transformSheetRowsToMap(const SheetMatrix &matrix, const MetaDatas &metadata,
                                                const QString &sheetName) const = 0;
    };

    UndoReplay(UndoHistory &history, LocalReplica &local, SyncEngine &sync, MediaReader &media,
               std::shared_ptr<CloudBackStore> backStore, std::shared_ptr<const Parser> parser,
               StoreOperations &operations);
    UndoReplay(const UndoReplay &) = delete;
    UndoReplay &operator=(const UndoReplay &) = delete;

    // Undoes the last applied entry / redoes the next one: one exchange under serviceLock (the
    // journal sent first, the replay inside the stale-data retry, then the refresh); on failure
    // the history's position is the one before the call and the failure reaches the caller.
    QCoro::Task<> undo();
    QCoro::Task<> redo();

    // One attempt of the replay of `operation` backwards (`undo`) or forwards on the service, every
    // call carrying `checksum`. Row changes: create, update, delete, batchCreate, dataReplace;
    // offline, BackStoreHttpException(401), nothing sent.
    QCoro::Task<> replayRowChange(UndoableOperation operation, bool undo, QString checksum);
    // Structure changes: metadataChange, columnAdd, columnDelete, columnMove, sheetCreate,
    // sheetDelete. A structure change replays only over the structure it expects (undo: the
    // record's new copy, redo: its old copy, compared as the grid reader reads them back):
    // otherwise StaleDataException, nothing sent. A metadataChange ignores `checksum`: it saves
    // through _updateMetadatasInternal, whose own stale-data retry and refresh take the place of
    // the caller's retry (so it is called outside one); absent the copy to write, it does nothing.
    QCoro::Task<> replayStructureChange(ServiceLockHeld, UndoableOperation operation, bool undo, QString checksum);

    // Under cacheLock, takes the last "remove" of the journal out with every "removeFromCache"
    // after it (the others keep their order), unless a pass is sending that very record; then
    // reloads every sheet, found or not, and closes the cancel window.
    QCoro::Task<> cancelLastRemove();

private:
    // The entry replayed inside the stale-data retry (the structure save has its own), then the
    // refresh.
    QCoro::Task<> replayAndRefresh(ServiceLockHeld, UndoableOperation operation, bool undo);

    // Row changes (undo_replay.cpp).
    RawRow withUploadedNames(const RawRow &values) const;
    QList<BatchEntityInsert> reinsertsOf(const QList<EntityOperation> &entities) const;
    QCoro::Task<QList<BatchOperation>> createOperations(QList<EntityOperation> entities, bool undo);
    QCoro::Task<QList<BatchOperation>> updateOperations(QList<EntityOperation> entities, bool undo);
    QCoro::Task<QList<BatchOperation>> batchCreateOperations(BatchDeleteOperation batch, bool undo);
    QCoro::Task<> replaceData(SheetDataReplaceOperation replace, bool undo, QString checksum);
    // An entry's rows as the service is sent them, made on a worker: an import's hundred thousand
    // rows would hold the window's thread.
    static QCoro::Task<CellRows> listsOnWorker(SheetMatrix rows);
    // Read back from their pieces when packed.
    static QCoro::Task<CellRows> listsOnWorker(KeptRows rows);

    // Structure changes (undo_replay_structure.cpp).
    void requireExpectedStructure(const UndoableOperation &operation, bool undo) const;
    QCoro::Task<> replayMetadataChange(ServiceLockHeld, UndoableOperation operation, bool undo);
    QCoro::Task<> replayColumnPresence(UndoableOperation operation, bool undo, QString checksum);
    QCoro::Task<> replayColumnMove(UndoableOperation operation, bool undo, QString checksum);
    QCoro::Task<> replaySheetCreate(UndoableOperation operation, bool undo, QString checksum);
    QCoro::Task<> undoSheetDelete(UndoableOperation operation, QString checksum);
    QCoro::Task<> redoSheetDelete(UndoableOperation operation, QString checksum);

    UndoHistory &m_history;
    LocalReplica &m_local;
    SyncEngine &m_sync;
    MediaReader &m_media;
    std::shared_ptr<CloudBackStore> m_backStore;
    std::shared_ptr<const Parser> m_parser;
    StoreOperations &m_operations;
};

} // namespace tabulon
