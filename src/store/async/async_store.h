#pragma once

// The offline-first store of one open spreadsheet: its structure, the rows of every sheet as last
// read from the service with the local journal of unsent changes replayed on top, the media
// caches, and the service's summary of the spreadsheet.
//
// One object, the operations of its parts, each part in a file of its own: the store's life
// (async_store.cpp), the media read (MediaReader, forwarded from async_store_media.cpp; the media
// store itself is BinaryAsyncStore), the cache part
// (async_store_cache.cpp: metadata, the sheets as last read, the sheet caches' entry points),
// the sync part (async_store_sync.cpp: forwarders to SyncEngine, which sends the journal, runs the
// loop's pass, reconciles and refreshes), the mutations part (async_store_mutations.cpp: row
// writes; async_store_structure.cpp: sheets, columns and the structure), the undo part
// (UndoReplay, forwarded from async_store_undo.cpp).
//
// State, split along the two locks: LocalReplica owns the local side (files store with the
// journal, sheet copies, the records marked sent, structure, sheet caches and their builds, the
// record in flight, cacheLock) and the operations on it (the copies' reads and saves, the caches'
// builds and reads, the journal's local changes, the removal plans, the data checksum);
// SyncEngine the service side (the sync loop with its figures, the summary and revisions read,
// the error state, the stale-data retry, serviceLock, and the exchanges: the pass, the refresh,
// the reconciliation, the structure's save). The media read and its bytes in memory
// (MediaReader) and the undo history with its cancel window (UndoHistory) are collaborators
// with state of their own. Readers outside get const views; changes go through named operations.
//
// Ownership: always held by std::shared_ptr (create). Every operation that suspends keeps the
// store alive until it ends, so a facade dropped while a load or a rebuild is under way leaves
// nothing dangling. The back store refers back to the store weakly (weakOwner), and a row write
// gets what it needs of the store as arguments.
//
// Locks: cacheLock serialises changes of the journal and the sheet caches, serviceLock the
// exchanges that write to the service; serviceLock may be held while cacheLock is taken, never
// the reverse. A function that needs cacheLock held takes CacheLockHeld, one that needs
// serviceLock held ServiceLockHeld; only the lock's guard makes either. Reads of the caches
// (getSheetDatas, getDatas of a loaded sheet, getMetadatas) take no lock.

#include "model/file_update.h"
#include "model/sheet.h"
#include "model/user_error.h"
#include "store/async/local_replica.h"
#include "store/async/media_format.h"
#include "store/async/media_reader.h"
#include "store/async/row_writes.h"
#include "store/async/service_writes.h"
#include "store/async/snapshot_manager.h"
#include "store/async/store_lock.h"
#include "store/async/store_state.h"
#include "store/async/sync_engine.h"
#include "store/async/sync_pass_shape.h"
#include "store/async/undo_history.h"
#include "store/async/undo_replay.h"
#include "store/async/undoable_operation.h"
#include "store/back/impl/cloud/helper/sheet_data_service.h"
#include "store/back/impl/cloud/owning_store.h"
#include "store/back/spreadsheet_infos.h"
#include "store/back/store_records.h"
#include "store/custom_file_state.h"
#include "store/files/abstract_store.h"
#include "store/front/file_item.h"
#include "store/front/meta_datas_cache.h"
#include "store/sheet_import_mode.h"
#include "utils/async.h"
#include "utils/date_time.h"
#include "utils/ordered_map.h"
#include "utils/random.h"

#include <QByteArray>
#include <QHash>

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tabulon {

class AbstractFilesStore;
class BinaryAsyncStore;
class CascadeRemovePlan;
class CloudBackStore;
class Parser;
class SheetDatas;
struct FileUpdate;

// A wait for the structure of a store that was stopped, or begun after.
class StoreStoppedException : public std::runtime_error {
public:
    StoreStoppedException();
};

class AsyncStore : public OwningStore, public std::enable_shared_from_this<AsyncStore> {
    struct Passkey {};

public:
    // Where the journal and the sheet copies live: automatic follows the test-run switch.
    enum class LocalFiles { automatic, memory, disk };

    static constexpr int kCachesWaitSeconds = 10;
    static const QString kLocalRevision;

    static std::unique_ptr<AbstractFilesStore> makeFilesStore(const QString &spreadsheetId, LocalFiles kind);
    // Not started, not yet the back store's: bind it (BackStore::setAsyncStore), then spawn(start()).
    static std::shared_ptr<AsyncStore> create(std::shared_ptr<CloudBackStore> backStore, FileItem fileItem,
                                              LocalFiles files = LocalFiles::automatic,
                                              std::unique_ptr<AbstractFilesStore> localFiles = nullptr);
    AsyncStore(Passkey, std::shared_ptr<CloudBackStore> backStore, FileItem fileItem,
               std::unique_ptr<AbstractFilesStore> files, std::unique_ptr<AbstractFilesStore> mediaFiles);
    ~AsyncStore() override;
    AsyncStore(const AsyncStore &) = delete;
    AsyncStore &operator=(const AsyncStore &) = delete;

    // ---- What the store holds ----------------------------------------------------------------
    const std::shared_ptr<CloudBackStore> &backStore() const { return m_backStore; }
    const std::shared_ptr<const Parser> &parser() const { return m_parser; }
    const FileItem &fileItem() const { return m_fileItem; }
    BinaryAsyncStore *binaryAsyncStore() const { return m_binaryAsyncStore.get(); }

    AbstractFilesStore *filesStore() const { return m_local.filesStore(); }
    const std::shared_ptr<const MetaDatasCache> &metaDatasCache() const { return m_local.metaDatasCache(); }
    void putMetaDatasCache(std::shared_ptr<const MetaDatasCache> loaded) { m_local.putMetaDatasCache(std::move(loaded)); }
    const OrderedMap<QString, SheetAsyncCache> &sheetCaches() const { return m_local.sheetCaches(); }
    void putSheetCache(const QString &name, SheetAsyncCache cache) { m_local.putSheetCache(name, std::move(cache)); }
    void dropSheetCache(const QString &sheetName) { m_local.dropSheetCache(sheetName); }
    const std::optional<FileUpdate> &updateInFlight() const { return m_local.updateInFlight(); }
    CacheLock &cacheLock() { return m_local.cacheLock(); }

    ServiceLock &serviceLock() { return m_sync.serviceLock(); }
    bool syncLoopOn() const { return m_sync.syncLoopOn(); }
    void setSyncLoopOn(bool on) { m_sync.setSyncLoopOn(on); }
    bool running() const { return m_sync.running(); }
    int secondsToNext() const { return m_sync.secondsToNext(); }
    const std::optional<DateTime> &lastRound() const { return m_sync.lastRound(); }
    const std::optional<QString> &spreadsheetRevision() const { return m_sync.spreadsheetRevision(); }
    const std::optional<QString> &notifiedRevision() const { return m_sync.notifiedRevision(); }
    const std::optional<SpreadsheetInfos> &spreadsheetInfos() const { return m_sync.spreadsheetInfos(); }
    const std::optional<QString> &lastMetadatasCode() const { return m_sync.lastMetadatasCode(); }
    const std::shared_ptr<StoreState> &state() const { return m_sync.state(); }
    // A page under test moves the loop's figures itself.
    SyncEngine &syncEngine() { return m_sync; }

    MediaMemory &media() { return m_media.memory(); }
    const QHash<QString, MediaCache> &mediaCache() const { return m_media.memory().files(); }
    const QHash<QString, MediaCache> &thumbnailCache() const { return m_media.memory().thumbnails(); }
    const OrderedMap<QString, QString> &uploadedFilesUrls() const { return m_media.memory().uploaded(); }
    SnapshotManager &snapshotManager() { return m_undo.entries(); }
    bool cancelRemoveWindowOpen() const { return m_undo.cancelWindowOpen(); }
    const QTimer *cancelRemoveTimer() const { return m_undo.cancelTimer(); }

    // ---- Life (async_store.cpp) ---------------------------------------------------------------
    QCoro::Task<> start();
    void stop();
    void close();
    QCoro::Task<> clear();
    bool isStopped() const { return m_stopFlag.isStopped(); }
    bool isClosed() const { return m_local.isClosed(); }

    // ---- Media (MediaReader) ------------------------------------------------------------------
    QCoro::Task<std::optional<QByteArray>> getMedia(QString reference, bool externalContent,
                                                    std::optional<PictureFormat> format = std::nullopt);
    QCoro::Task<std::optional<QByteArray>> getMediaRaw(QString reference, bool externalContent);
    void removeThumbnailCache(const QString &reference);
    void removeMediaCache(const QString &reference);
    static constexpr std::chrono::seconds kMediaCacheAge = MediaMemory::kMediaCacheAge;

    // ---- Structure, sheets as last read, caches (async_store_cache.cpp; LocalReplica) ----------
    QCoro::Task<> loadMetadatas(bool localOnly);
    QCoro::Task<MetaDatas> getMetadatas() override;
    QCoro::Task<std::shared_ptr<const MetaDatasCache>> waitForMetadatas();
    QCoro::Task<std::optional<SheetDescriptor>> loadDescriptor(QString sheetName);
    QCoro::Task<RawRows> getLastSheetRawData(QString sheetName, bool forceReload);
    QCoro::Task<SheetMatrix> getLastSheetMatrix(QString sheetName, bool forceReload) override;
    QCoro::Task<SheetMatrix> loadBackstoreDatas(const MetaDatas &metadata, QString sheetName);
    RawRows transformSheetRowsToMap(const SheetMatrix &matrix, const MetaDatas &metadata,
                                    const QString &sheetName) const override;
    bool checkIdentifiers(const SheetMatrix &matrix, int columnPosition, const QString &sheetName) const;
    QCoro::Task<std::optional<SheetMatrix>> loadLocalSheetCopy(QString sheetName);
    QCoro::Task<> saveLocalSheetCopy(QString sheetName, SheetMatrix rows,
                                     std::optional<quint64> marksBeforeRead = std::nullopt);
    QCoro::Task<RawRows> loadRawDatas(QString sheetName, bool forceReload);
    QCoro::Task<> loadUIDatasSync(QString sheetName, bool forceReload, CacheLockHeld);
    QCoro::Task<> _updaleLocalSheetDatas(QString sheetName);
    QCoro::Task<> _updaleLocalSheetDatas(QString sheetName, CacheLockHeld);
    QCoro::Task<> _updaleLocalSheetsDatas(QStringList sheetNames);
    QCoro::Task<> _updaleLocalSheetsDatas(QStringList sheetNames, CacheLockHeld);
    QCoro::Task<> _loadUISheetDatas(QString sheetName);
    QCoro::Task<> _loadUISheetDatas(QString sheetName, CacheLockHeld);
    void _clearVirtualColumns();
    QCoro::Task<std::shared_ptr<SheetDatas>> getDatas(QString sheetName);
    std::shared_ptr<SheetDatas> getSheetDatas(const QString &sheetName) const override;
    QCoro::Task<> waitForStoreCachesAvailable();
    QCoro::Task<SpreadsheetInfos> getSpreadsheetInfos() override;
    QCoro::Task<QString> computeSheetsChecksum();
    RawRow formatExternalDatas(const FileUpdate &update) const;
    QCoro::Task<RawRows> getDataCache(DatasCache &datasCache, QString sheetName, bool replayJournal) override;
    QCoro::Task<> prepareCascadeRemove(CascadeRemovePlan &plan, QString sheetName, QString key);
    QCoro::Task<> prepareCascadeRemoveAt(CascadeRemovePlan &plan, QString sheetName, int position);
    QCoro::Task<DatasStats> readDatasStats();
    QCoro::Task<bool> hasUpdates();
    QCoro::Task<> updateLiveEditors();

    // ---- Sync part: sending the journal ------------------------------------------------------
    // SyncEngine's exchanges, each keeping the store alive until it ends; the ones that take
    // ServiceLockHeld run under the caller's hold.

    // The sync loop (SyncEngine::runSyncLoop) with synchronizeDatas' loop pass; start() launches it.
    QCoro::Task<> refreshTread();
    // SyncEngine::underServiceLock.
    QCoro::Task<> _executeServiceSynchronized(std::function<QCoro::Task<>(ServiceLockHeld)> makeTask);
    // One pass (SyncEngine::_synchronizeDatas).
    QCoro::Task<> _synchronizeDatas(ServiceLockHeld, SyncPassShape shape);
    // A whole pass under serviceLock; after a grid write, SyncPassShape::afterGridWrite.
    QCoro::Task<> synchronizeDatas(SyncPassShape shape = SyncPassShape::synchronizeDatas);
    // SyncEngine::retry.
    QCoro::Task<bool> retry(bool skip);
    // SyncEngine::initErrorState and saveError.
    void initErrorState();
    void saveError(std::exception_ptr error, ErrorPhase phase);

    // SyncEngine's sending of one record, its files, and the sent record's drop.
    QCoro::Task<> _writeUpdate(ServiceLockHeld, FileUpdate update);
    QCoro::Task<CustomFileStates> _prepareUploadFiles(FileUpdate update);
    QCoro::Task<> removeLocalFiles(QList<std::optional<QString>> references);
    QCoro::Task<bool> _reloadUIDatasAfterAsyncUpdate(ServiceLockHeld, FileUpdate sent, bool reachedService = true);

    // ---- Sync part: the stale-data retry -------------------------------------------------------

    static constexpr int kStaleDataRetries = SyncEngine::kStaleDataRetries;
    // SyncEngine::withStaleDataRetry with its own checksum, refresh and reconciliation.
    template <typename T>
    QCoro::Task<T> withStaleDataRetry(ServiceLockHeld,
                                      std::function<QCoro::Task<T>(ServiceLockHeld, QString checksum)> step);
    // SyncEngine::_updateMetadatasInternal: the structure's save, then the refresh.
    QCoro::Task<> _updateMetadatasInternal(ServiceLockHeld, MetaDatas metadata, QString baseRevision);

    // ---- Sync part: the refresh from the service ------------------------------------------------

    // SyncEngine::checkAndRefresh, for callers outside the store, and _checkAndRefresh.
    QCoro::Task<> checkAndRefresh();
    QCoro::Task<> _checkAndRefresh(ServiceLockHeld);
    QCoro::Task<> _checkAndRefresh(ServiceLockHeld, CacheLockHeld);
    // SyncEngine::refreshSpreadsheetInfos.
    QCoro::Task<SpreadsheetInfos> _refreshSpreadsheetCacheAndSheet(std::optional<SpreadsheetInfos> infos);

    // ---- Mutations part: row writes (RowWrites; async_store_mutations.cpp) ----------------------

    // RowWrites' writes of one row and the local files they store or drop.
    QCoro::Task<QString> createDatas(QString sheetName, RawRow values, CustomFileStates files, bool syncMode);
    QCoro::Task<> modifyDatas(QString sheetName, RawRow values, CustomFileStates files, bool syncMode);
    QCoro::Task<> removeData(QString sheetName, QString key, bool syncMode);
    QCoro::Task<> updateNewFile(QString sheetName, RawRow &values, CustomFileStates files, QStringList &changed);
    void removeOutdatedLocalReferences(const QString &sheetName, RawRow &values, const CustomFileStates &files) const;

    // ---- Undo part: undo, redo and the cancel window (UndoReplay; async_store_undo.cpp) ----------

    static constexpr std::chrono::seconds kCancelRemoveWindow = UndoHistory::kCancelRemoveWindow;

    // The removal's cancel window (UndoHistory): opened or restarted, closed, its expiry's callback.
    void startCancelRemoveState();
    void resetCancelRemoveState();
    void setCancelRemoveExpiredCallback(std::function<void()> callback);
    // UndoReplay::cancelLastRemove.
    QCoro::Task<> cancelLastRemove();

    // UndoReplay's undo and redo, and the history's state.
    QCoro::Task<> undo();
    QCoro::Task<> redo();
    bool canUndo() const { return m_undo.entries().canUndo(); }
    bool canRedo() const { return m_undo.entries().canRedo(); }
    void clearUndoHistory() { m_undo.entries().clear(); }
    // One attempt of an entry's replay (UndoReplay).
    QCoro::Task<> replayRowChange(UndoableOperation operation, bool undo, QString checksum);
    QCoro::Task<> replayStructureChange(ServiceLockHeld, UndoableOperation operation, bool undo, QString checksum);

    // ---- Mutations part: structure writes (ServiceWrites; async_store_structure.cpp) -------------

    // ServiceWrites' frame of the structure and batch writes: under serviceLock, the journal sent first.
    QCoro::Task<> runAfterJournal(std::function<QCoro::Task<>(ServiceLockHeld)> body);
    // The structure saved whole, with its metadataChange entry.
    QCoro::Task<> updateMetadatas(MetaDatas metadata, std::optional<QString> baseRevision = std::nullopt);
    // A sheet created empty, or with its rows.
    QCoro::Task<> createSheet(QString sheetName, MetaDatas metadata,
                              std::optional<QString> baseRevision = std::nullopt);
    QCoro::Task<> createSheetWithDatas(QString sheetName, SheetDescriptor descriptor, FormDescriptor mainView,
                                       QList<RawRow> rows);
    // A sheet deleted with its rows and the rows that cascade from them.
    QCoro::Task<> deleteSheet(QString sheetName);
    // A stored column added, deleted or moved one place.
    QCoro::Task<> addPersistentColumn(QString sheetName, int position, PersistentColumnDescriptor column);
    QCoro::Task<> deleteColumnFromSheet(QString sheetName, int position);
    QCoro::Task<> moveColumnInSheet(QString sheetName, int position, QString direction);
    // ServiceWrites::_normalizeBatchDatas.
    static CellRows _normalizeBatchDatas(const QString &sheetName, QList<RawRow> &rows, const MetaDatas &metadata,
                                         const std::function<QString()> &draw = &RandomId::generate)
    {
        return ServiceWrites::_normalizeBatchDatas(sheetName, rows, metadata, draw);
    }

    // ---- Mutations part: batch writes, import, export (ServiceWrites; async_store_batch.cpp) -----

    QCoro::Task<> createBatchDatas(QString sheetName, QList<RawRow> rows);
    QCoro::Task<> removeDataBatch(QString sheetName);
    QCoro::Task<> importDataIntoSheet(QString sheetName, QByteArray zip, SheetImportMode mode);
    QCoro::Task<QByteArray> exportSheetData(QString sheetName);
    QCoro::Task<QByteArray> generateSheetPdf(QString sheetName, QString html);
    // A sheet's deletion read and planned, nothing sent.
    using SheetDeletion = ServiceWrites::SheetDeletion;
    QCoro::Task<SheetDeletion> prepareSheetDeletion(MetaDatas metadata, QString sheetName);

    // ---- What the back store reads of its store ----------------------------------------------

    QString spreadsheetId() const override { return m_fileItem.id; }
    std::weak_ptr<OwningStore> weakOwner() override { return std::weak_ptr<AsyncStore>(weak_from_this()); }
    void addUploadedFileUrl(const QString &localReference, const QString &mediaReference) override;
    // The "_media_…" reference the local file ("_LOCAL_…") was uploaded as; none before its upload.
    std::optional<QString> uploadedAs(const QString &localReference) const { return m_media.uploadedAs(localReference); }
    void setLastMetadatasCode(std::optional<QString> code) override;

private:
    // What the undo replays take from the store's other parts.
    UndoReplay::StoreOperations replayOperations();
    // The sheet's revision in the summary in hand; "local" when there is none or it does not list
    // the sheet.
    QString listedRevision(const QString &sheetName) const
    {
        return m_sync.listedRevision(sheetName).value_or(kLocalRevision);
    }

    std::shared_ptr<CloudBackStore> m_backStore;
    std::shared_ptr<const Parser> m_parser;
    FileItem m_fileItem;
    LocalReplica m_local;
    SyncEngine m_sync;
    MediaReader m_media;
    UndoHistory m_undo;
    UndoReplay m_replay;
    RowWrites m_rowWrites;
    ServiceWrites m_serviceWrites;
    // Declared last: it reads the files store (the local replica's when it has none of its own)
    // until it is destroyed.
    std::unique_ptr<BinaryAsyncStore> m_binaryAsyncStore;

    StopFlag m_stopFlag;
    // start() began, and it has read the local copies into the caches (or failed to).
    bool m_startBegun = false;
    OneShotEvent m_localCopiesLoaded;
};

template <typename T>
QCoro::Task<T> AsyncStore::withStaleDataRetry(ServiceLockHeld held,
                                              std::function<QCoro::Task<T>(ServiceLockHeld, QString checksum)> step)
{
    const auto self = shared_from_this();
    if constexpr (std::is_void_v<T>) {
        co_await m_sync.withStaleDataRetry<T>(held, std::move(step));
    } else {
        T result = co_await m_sync.withStaleDataRetry<T>(held, std::move(step));
        co_return result;
    }
}

} // namespace tabulon
