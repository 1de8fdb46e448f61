#pragma once

// The offline-first store of one open spreadsheet: its structure, the rows of every sheet as last
// read from the service with the local journal of unsent changes replayed on top, the media caches.
//
// A thin composition split along the two locks: LocalReplica holds the local side (cacheLock),
// SyncEngine the service side (serviceLock); RowWrites, ServiceWrites and UndoReplay work over
// them; MediaReader and UndoHistory keep state of their own. The names callers use stay here as
// forwarders that keep the store alive until they end. serviceLock may be held while cacheLock is
// taken, never the reverse; a function that needs a lock held takes its CacheLockHeld or
// ServiceLockHeld, which only the guard makes. Reads of the caches take no lock.

#include "model/user_error.h"
#include "store/async/file_item.h"
#include "store/async/local_files.h"
#include "store/async/local_replica.h"
#include "store/async/media_format.h"
#include "store/async/media_reader.h"
#include "store/async/meta_datas_cache.h"
#include "store/async/row_writes.h"
#include "store/async/service_writes.h"
#include "store/async/store_stopped_exception.h"
#include "store/async/sync_engine.h"
#include "store/async/undo_history.h"
#include "store/async/undo_replay.h"
#include "store/back/owning_store.h"
#include "store/custom_file_state.h"
#include "store/files/abstract_store.h"
#include "store/sheet_import_mode.h"
#include "utils/async.h"
#include "utils/random.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tabulon {

class BinaryAsyncStore;
class CascadeRemovePlan;
class SheetDatas;

class AsyncStore : public OwningStore, public std::enable_shared_from_this<AsyncStore> {
    struct Passkey {};

public:
    // Where the journal and the sheet copies live: automatic follows the test-run switch.
    using LocalFiles = tabulon::LocalFiles;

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
    // The sheet's rows as the service holds them (read twice when a key cell holds "?"); nothing
    // is kept. `loaded` describes the sheet.
    QCoro::Task<SheetMatrix> readServiceSheet(std::shared_ptr<const MetaDatasCache> loaded, QString sheetName);
    // The sheet's rows read from the service for its first build, nothing kept; none when the
    // service is not available or the structure does not describe the sheet.
    QCoro::Task<std::optional<LocalReplica::FirstRead>> readSheetForFirstBuild(QString sheetName);
    RawRows transformSheetRowsToMap(const SheetMatrix &matrix, const MetaDatas &metadata,
                                    const QString &sheetName) const override;
    bool checkIdentifiers(const SheetMatrix &matrix, int columnPosition, const QString &sheetName) const;
    QCoro::Task<> saveLocalSheetCopy(QString sheetName, SheetMatrix rows,
                                     std::optional<quint64> marksBeforeRead = std::nullopt);
    QCoro::Task<RawRows> loadRawDatas(QString sheetName, bool forceReload);
    QCoro::Task<> loadUIDatasSync(QString sheetName, bool forceReload, CacheLockHeld);
    QCoro::Task<> _updaleLocalSheetDatas(QString sheetName);
    QCoro::Task<> _updaleLocalSheetDatas(QString sheetName, CacheLockHeld);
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

    // ---- The sync engine (async_store_sync.cpp) -----------------------------------------------
    QCoro::Task<> refreshTread();
    QCoro::Task<> _executeServiceSynchronized(std::function<QCoro::Task<>(ServiceLockHeld)> makeTask);
    QCoro::Task<> _synchronizeDatas(ServiceLockHeld, SyncPassShape shape);
    QCoro::Task<> synchronizeDatas(SyncPassShape shape = SyncPassShape::synchronizeDatas);
    QCoro::Task<bool> retry(bool skip);
    void initErrorState();
    void saveError(std::exception_ptr error, ErrorPhase phase);
    QCoro::Task<CustomFileStates> _prepareUploadFiles(FileUpdate update);
    static constexpr int kStaleDataRetries = SyncEngine::kStaleDataRetries;
    template <typename T>
    QCoro::Task<T> withStaleDataRetry(ServiceLockHeld,
                                      std::function<QCoro::Task<T>(ServiceLockHeld, QString checksum)> step);
    QCoro::Task<> _updateMetadatasInternal(ServiceLockHeld, MetaDatas metadata, QString baseRevision);
    QCoro::Task<> checkAndRefresh();
    QCoro::Task<> _checkAndRefresh(ServiceLockHeld);
    QCoro::Task<> _checkAndRefresh(ServiceLockHeld, CacheLockHeld);
    QCoro::Task<SpreadsheetInfos> _refreshSpreadsheetCacheAndSheet(std::optional<SpreadsheetInfos> infos);

    // ---- Row writes (RowWrites; async_store_mutations.cpp) -----------------------------------
    QCoro::Task<QString> createDatas(QString sheetName, RawRow values, CustomFileStates files, bool syncMode);
    QCoro::Task<> modifyDatas(QString sheetName, RawRow values, CustomFileStates files, bool syncMode);
    QCoro::Task<> removeData(QString sheetName, QString key, bool syncMode);

    // ---- Undo, redo, the removal's cancel window (UndoReplay, UndoHistory; async_store_undo.cpp) --
    static constexpr std::chrono::seconds kCancelRemoveWindow = UndoHistory::kCancelRemoveWindow;
    void startCancelRemoveState();
    void resetCancelRemoveState();
    void setCancelRemoveExpiredCallback(std::function<void()> callback);
    QCoro::Task<> cancelLastRemove();
    QCoro::Task<> undo();
    QCoro::Task<> redo();
    bool canUndo() const { return m_undo.entries().canUndo(); }
    bool canRedo() const { return m_undo.entries().canRedo(); }
    void clearUndoHistory() { m_undo.entries().clear(); }
    QCoro::Task<> replayStructureChange(ServiceLockHeld, UndoableOperation operation, bool undo, QString checksum);

    // ---- Structure and batch writes (ServiceWrites; async_store_structure.cpp, _batch.cpp) -----
    QCoro::Task<> updateMetadatas(MetaDatas metadata, std::optional<QString> baseRevision = std::nullopt);
    QCoro::Task<> createSheet(QString sheetName, MetaDatas metadata, std::optional<QString> baseRevision = std::nullopt);
    QCoro::Task<> createSheetWithDatas(QString sheetName, SheetDescriptor descriptor, FormDescriptor mainView,
                                       QList<RawRow> rows, std::shared_ptr<TransferProgress> progress = nullptr);
    QCoro::Task<> createSheetWithLists(QString sheetName, SheetDescriptor descriptor, FormDescriptor mainView,
                                       CellRows rows, std::shared_ptr<TransferProgress> progress = nullptr);
    QCoro::Task<> deleteSheet(QString sheetName);
    QCoro::Task<> addPersistentColumn(QString sheetName, ColumnPlace place, PersistentColumnDescriptor column);
    QCoro::Task<> deleteColumnFromSheet(QString sheetName, QString columnName);
    QCoro::Task<> moveColumnInSheet(QString sheetName, QString columnName, QString direction);
    static CellRows _normalizeBatchDatas(const QString &sheetName, QList<RawRow> &rows, const MetaDatas &metadata,
                                         const std::function<QString()> &draw = &RandomId::generate);
    QCoro::Task<> createBatchDatas(QString sheetName, QList<RawRow> rows);
    QCoro::Task<> removeDataBatch(QString sheetName);
    QCoro::Task<> importDataIntoSheet(QString sheetName, QByteArray zip, SheetImportMode mode, std::shared_ptr<TransferProgress> progress = nullptr);
    QCoro::Task<QByteArray> exportSheetData(QString sheetName, std::shared_ptr<TransferProgress> progress = nullptr);
    QCoro::Task<QByteArray> generateSheetPdf(QString sheetName, QString html);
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
    // What the parts call of the store and of one another. A member of the store, so it lives as
    // long as the parts that hold it; they call it only inside the store's own operations, which
    // keep the store alive.
    class PartsLink final : public LocalReplica::Sources,
                            public LocalReplica::FirstReads,
                            public SyncEngine::StoreCalls,
                            public RowWrites::Owner,
                            public ServiceWrites::Sources,
                            public UndoReplay::StoreOperations {
    public:
        explicit PartsLink(AsyncStore &store)
            : m_store(store)
        {
        }

        QCoro::Task<SheetMatrix> lastSheetMatrix(QString sheetName, bool forceReload) override;
        QCoro::Task<RawRows> lastSheetRawData(QString sheetName, bool forceReload) override;
        QCoro::Task<std::shared_ptr<const MetaDatasCache>> structure() override;
        std::weak_ptr<StoreApi> store() override;
        std::optional<std::vector<qsizetype>> rowsChangedBetween(const SheetMatrix &older,
                                                                 const SheetMatrix &newer) override;
        QCoro::Task<std::optional<LocalReplica::FirstRead>> serviceSheet(QString sheetName) override;

        QCoro::Task<> loadMetadatas(bool localOnly) override;
        QCoro::Task<std::shared_ptr<const MetaDatasCache>> waitForMetadatas() override;
        QCoro::Task<SheetMatrix> getLastSheetMatrix(QString sheetName, bool forceReload) override;
        QCoro::Task<RawRows> getLastSheetRawData(QString sheetName, bool forceReload) override;
        QCoro::Task<SheetMatrix> readServiceSheet(std::shared_ptr<const MetaDatasCache> loaded,
                                                  QString sheetName) override;
        AsyncStoreConstraints constraints() override;
        QCoro::Task<> updateLiveEditors() override;
        void rowsChanged() override;
        bool boundToBackStore() override;
        std::shared_ptr<void> hold() override;

        QCoro::Task<> checkConstraints(QString sheetName, RawRow values, bool fromService,
                                       ConstraintCheckOptions options) override;
        void synchronizeDatas() override;

        RawRows transformSheetRowsToMap(const SheetMatrix &matrix, const MetaDatas &metadata,
                                        const QString &sheetName) const override;
        std::shared_ptr<RefDataSource> backstoreRefDataSource(std::shared_ptr<const MetaDatas> metaDatas,
                                                              std::shared_ptr<DatasCache> datasCache) override;

        QCoro::Task<> _synchronizeDatas(ServiceLockHeld held, SyncPassShape shape) override;
        QCoro::Task<> _checkAndRefresh(ServiceLockHeld held) override;
        SyncEngine::StaleDataHooks staleDataHooks() override;
        QCoro::Task<> _updateMetadatasInternal(ServiceLockHeld held, MetaDatas metadata, QString baseRevision) override;

    private:
        AsyncStore &m_store;
    };

    PartsLink m_link{*this};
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
    // After the replica: it reads the replica's files store (when it has none) until destroyed.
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
    co_return co_await m_sync.withStaleDataRetry<T>(held, std::move(step));
}

} // namespace tabulon
