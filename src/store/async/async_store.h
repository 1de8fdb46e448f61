#pragma once

// The offline-first store of one open spreadsheet: its structure, the rows of every sheet as last
// read from the service with the local journal of unsent changes replayed on top, the media
// caches, and the service's summary of the spreadsheet.
//
// One object, the operations of its parts, each part in a file of its own: the store's life
// (async_store.cpp), the media read (MediaReader, forwarded from async_store_media.cpp; the media
// store itself is BinaryAsyncStore), the cache part
// (async_store_cache.cpp: metadata, the sheets as last read, the sheet caches' entry points),
// the sync part (async_store_sync.cpp: the journal's sending with the pass its loop runs, the
// reconciliation, the refresh from the service), the mutations part (async_store_mutations.cpp: row
// writes; ServiceWrites, forwarded from async_store_structure.cpp and async_store_batch.cpp:
// sheets, columns and the structure, batch writes, import and export), the undo part
// (async_store_undo.cpp).
//
// State, split along the two locks: LocalReplica owns the local side (files store with the
// journal, sheet copies, the records marked sent, structure, sheet caches and their builds, the
// record in flight, cacheLock) and the operations on it (the copies' reads and saves, the caches'
// builds and reads, the journal's local changes, the removal plans, the data checksum);
// SyncEngine the service side (the sync loop with its figures, the summary and revisions read,
// the error state, the stale-data retry, serviceLock). The media read and its bytes in memory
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
#include "store/async/service_writes.h"
#include "store/async/snapshot_manager.h"
#include "store/async/store_lock.h"
#include "store/async/store_state.h"
#include "store/async/sync_engine.h"
#include "store/async/sync_pass_shape.h"
#include "store/async/undo_history.h"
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
    // Where the journal and the sheet copies live: automatic follows the test-run switch (in memory
    // under it, on disk otherwise).
    enum class LocalFiles { automatic, memory, disk };

    static constexpr int kCachesWaitSeconds = 10;
    static const QString kLocalRevision;

    // A new files store for the spreadsheet, of the kind asked.
    static std::unique_ptr<AbstractFilesStore> makeFilesStore(const QString &spreadsheetId, LocalFiles kind);

    // A new store over the back store, for the spreadsheet that `fileItem` names; not started and
    // not yet the back store's. The facade binds it (BackStore::setAsyncStore) and then starts it
    // with spawn(start()), in that order: a back store that does not know its store yet fails its
    // spreadsheet calls.
    // `localFiles`, when given, takes the place of the local files store that `files` would make;
    // the media store is made as for `files` (sharing the local one when in memory).
    static std::shared_ptr<AsyncStore> create(std::shared_ptr<CloudBackStore> backStore, FileItem fileItem,
                                              LocalFiles files = LocalFiles::automatic,
                                              std::unique_ptr<AbstractFilesStore> localFiles = nullptr);
    // `mediaFiles`: the media store's own files store over the same directory, or nullptr to share
    // `files`.
    AsyncStore(Passkey, std::shared_ptr<CloudBackStore> backStore, FileItem fileItem,
               std::unique_ptr<AbstractFilesStore> files, std::unique_ptr<AbstractFilesStore> mediaFiles);
    ~AsyncStore() override;
    AsyncStore(const AsyncStore &) = delete;
    AsyncStore &operator=(const AsyncStore &) = delete;

    // ---- What the store holds ----------------------------------------------------------------

    // The spreadsheet's back store, shared with the facade; it refers back to this store.
    const std::shared_ptr<CloudBackStore> &backStore() const { return m_backStore; }
    // The metadata grid's reader and writer; stateless, shared.
    const std::shared_ptr<const Parser> &parser() const { return m_parser; }
    // The spreadsheet this store serves.
    const FileItem &fileItem() const { return m_fileItem; }
    // The media store: copies of the synchronized pictures and documents, and their sync state.
    BinaryAsyncStore *binaryAsyncStore() const { return m_binaryAsyncStore.get(); }

    // The local side: the journal, sheet copies and byte entries, the structure, the caches.
    AbstractFilesStore *filesStore() const { return m_local.filesStore(); }
    const std::shared_ptr<const MetaDatasCache> &metaDatasCache() const { return m_local.metaDatasCache(); }
    // Replaces the loaded structure (unless the store is closed); nullptr forgets it.
    void putMetaDatasCache(std::shared_ptr<const MetaDatasCache> loaded)
    {
        m_local.putMetaDatasCache(std::move(loaded));
    }
    const OrderedMap<QString, SheetAsyncCache> &sheetCaches() const { return m_local.sheetCaches(); }
    // Replaces the sheet's cache (unless the store is closed).
    void putSheetCache(const QString &sheetName, SheetAsyncCache cache)
    {
        m_local.putSheetCache(sheetName, std::move(cache));
    }
    // Forgets the sheet's cache alone; the next read of the sheet builds it again.
    void dropSheetCache(const QString &sheetName) { m_local.dropSheetCache(sheetName); }
    const std::optional<FileUpdate> &updateInFlight() const { return m_local.updateInFlight(); }
    CacheLock &cacheLock() { return m_local.cacheLock(); }

    // The service side: the sync loop, what was read of the service, the error state.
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
    // The loop's figures are the loop's to move; a page under test moves them itself.
    SyncEngine &syncEngine() { return m_sync; }

    // The media bytes in memory and the undo history.
    MediaMemory &media() { return m_media.memory(); }
    const QHash<QString, MediaCache> &mediaCache() const { return m_media.memory().files(); }
    const QHash<QString, MediaCache> &thumbnailCache() const { return m_media.memory().thumbnails(); }
    const OrderedMap<QString, QString> &uploadedFilesUrls() const { return m_media.memory().uploaded(); }
    SnapshotManager &snapshotManager() { return m_undo.entries(); }
    bool cancelRemoveWindowOpen() const { return m_undo.cancelWindowOpen(); }
    const QTimer *cancelRemoveTimer() const { return m_undo.cancelTimer(); }

    // ---- Life -----------------------------------------------------------------------------

    // Loads the local structure and the sheets it lists (from their local copies, or from the
    // service when a sheet has none and the service is available); a failure, or no local
    // structure at all, is logged as "Asyncstore start() ERROR  " and the caches stay empty. Then
    // schedules the sync loop and starts the media loop. Never fails.
    QCoro::Task<> start();
    // Ends the loops at their next test of their flags (a pass or a wait under way runs to its
    // end; the media loop's wait ends at once), and every wait for the structure, under way or
    // later, with StoreStoppedException.
    void stop();
    // From now on the local files stores (the media store's too) write nothing and create no
    // directory, so that work still under way cannot bring back what clear() deletes; caches are
    // no longer filled either.
    void close();
    // Deletes the local files (journal and media copies included), forgets the loaded structure,
    // the sheet caches, the media caches and the media store's state. Fails when the local files
    // cannot be deleted.
    QCoro::Task<> clear();
    bool isStopped() const { return m_stopFlag.isStopped(); }
    bool isClosed() const { return m_local.isClosed(); }

    // ---- The media read (MediaReader; async_store_media.cpp) -----------------------------------

    // MediaReader's reads, the store kept alive until they end; they never fail.
    QCoro::Task<std::optional<QByteArray>> getMedia(QString reference, bool externalContent,
                                                    std::optional<PictureFormat> format = std::nullopt);
    QCoro::Task<std::optional<QByteArray>> getMediaRaw(QString reference, bool externalContent);
    void removeThumbnailCache(const QString &reference);
    void removeMediaCache(const QString &reference);

    static constexpr std::chrono::seconds kMediaCacheAge = MediaMemory::kMediaCacheAge;

    // ---- Structure ------------------------------------------------------------------------

    // Reads the structure: from the local copy "META_DATAS" when `localOnly` is set or the service
    // is not available (revision ""), otherwise from the service's "_METADATAS" sheet, saved as the
    // local copy (revision: the summary's for "_METADATAS", else ""). Without grid rows nothing
    // changes.
    QCoro::Task<> loadMetadatas(bool localOnly);
    // The structure, waiting in 1-second steps until one is loaded; StoreStoppedException once the
    // store is stopped without one.
    QCoro::Task<MetaDatas> getMetadatas() override;
    // The same without a copy: the loaded record itself (replaced whole, never changed).
    QCoro::Task<std::shared_ptr<const MetaDatasCache>> waitForMetadatas();
    // The sheet's descriptor; none when the structure does not describe it.
    QCoro::Task<std::optional<SheetDescriptor>> loadDescriptor(QString sheetName);

    // ---- Sheets as last read --------------------------------------------------------------

    // The sheet's rows as last read from the service: the local copy, unless `forceReload` is set
    // or there is none, in which case (when the service is available) the sheet is read from the
    // service (twice when a key cell holds "?"), saved as the local copy, and returned. Fails with
    // UnavailableSheetsException naming the sheet when there is neither a copy nor the service.
    QCoro::Task<RawRows> getLastSheetRawData(QString sheetName, bool forceReload);
    // The same as the matrix of cells.
    QCoro::Task<SheetMatrix> getLastSheetMatrix(QString sheetName, bool forceReload) override;
    // SyncEngine::loadBackstoreDatas, the store kept alive meanwhile.
    QCoro::Task<SheetMatrix> loadBackstoreDatas(const MetaDatas &metadata, QString sheetName);
    // Fails with StoreSheetException when `metadata` does not describe the sheet.
    RawRows transformSheetRowsToMap(const SheetMatrix &matrix, const MetaDatas &metadata,
                                    const QString &sheetName) const override;
    // SyncEngine::checkIdentifiers.
    bool checkIdentifiers(const SheetMatrix &matrix, int columnPosition, const QString &sheetName) const;

    // The sheet's local copy, and its save (LocalReplica).
    QCoro::Task<std::optional<SheetMatrix>> loadLocalSheetCopy(QString sheetName);
    QCoro::Task<> saveLocalSheetCopy(QString sheetName, SheetMatrix rows,
                                     std::optional<quint64> marksBeforeRead = std::nullopt);

    // ---- Sheet caches ---------------------------------------------------------------------

    // The builds, rebuilds and reads of the sheet caches (LocalReplica).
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
    // Waits for the structure, starts loading every sheet it lists, and waits until all are cached,
    // looking every 100 ms; after 10 seconds (scaled) fails with UnavailableSheetsException listing
    // the sheets still missing, in structure order. The 10 seconds count from the moment the
    // store's start has read the local copies: reading the disk is not waiting for the service.
    QCoro::Task<> waitForStoreCachesAvailable();

    // ---- Summary and checksum ---------------------------------------------------------------

    QCoro::Task<SpreadsheetInfos> getSpreadsheetInfos() override;
    // The data checksum over the summary (LocalReplica::sheetsChecksum).
    QCoro::Task<QString> computeSheetsChecksum();
    // The record's values of the sheet's stored columns, in column order. StoreSheetException when
    // the structure does not describe the record's sheet.
    RawRow formatExternalDatas(const FileUpdate &update) const;

    // ---- Reads for one check or plan --------------------------------------------------------

    QCoro::Task<RawRows> getDataCache(DatasCache &datasCache, QString sheetName, bool replayJournal) override;

    // The removal plan of a row by key, or at a position (LocalReplica).
    QCoro::Task<> prepareCascadeRemove(CascadeRemovePlan &plan, QString sheetName, QString key);
    QCoro::Task<> prepareCascadeRemoveAt(CascadeRemovePlan &plan, QString sheetName, int position);

    // ---- Figures ----------------------------------------------------------------------------

    // The journal records other than "removeFromCache", with the sync loop's figures.
    QCoro::Task<DatasStats> readDatasStats();
    // Whether the journal holds a record (LocalReplica).
    QCoro::Task<bool> hasUpdates();
    // Asks the live-update service to refresh the open data page (200 ms later, when still shown).
    QCoro::Task<> updateLiveEditors();

    // ---- Sync part: sending the journal ------------------------------------------------------
    // Every pass, every write to the service and every refresh runs under serviceLock: the public
    // entry points take it, the ones that take ServiceLockHeld run under the caller's hold.

    // The sync loop (SyncEngine::runSyncLoop) with synchronizeDatas' loop pass; start() launches it.
    QCoro::Task<> refreshTread();
    // SyncEngine::underServiceLock, the store kept alive meanwhile.
    QCoro::Task<> _executeServiceSynchronized(std::function<QCoro::Task<>(ServiceLockHeld)> makeTask);
    // One pass of the journal's sending with the shape of its caller (SyncPassShape's table).
    // Sends the oldest record (all of them unless `onlyFirst`), each dropped and followed by a
    // refresh once sent; stops before a "remove" whose cancel window is open (unless
    // `forcePastCancellable`) and when the service becomes unavailable. A pass that completes, or
    // finds the service unavailable, clears the error state; a failure while the service is
    // available sets it (with the record, for a record's failure). The failure then reaches the
    // caller only with `gridSelfRefreshingMode` and not `silentMode`.
    QCoro::Task<> _synchronizeDatas(ServiceLockHeld, SyncPassShape shape);
    // A whole pass under serviceLock, by default with the shape of synchronizeDatas (every record,
    // failures to the caller). The immediate sending after a grid write passes
    // SyncPassShape::afterGridWrite.
    QCoro::Task<> synchronizeDatas(SyncPassShape shape = SyncPassShape::synchronizeDatas);
    // Resends the oldest journal record under serviceLock; with `skip`, first drops the failed
    // record (StoreState::failedUpdate) when it is still the oldest, and nothing otherwise. Never
    // fails: the outcome is in the error state. Answers true.
    QCoro::Task<bool> retry(bool skip);
    // SyncEngine::initErrorState and saveError.
    void initErrorState();
    void saveError(std::exception_ptr error, ErrorPhase phase);

    // Sends one journal record inside the stale-data retry: a "create" or "modify" is checked
    // again against the service's rows and written with its files, a "remove" deletes its planned
    // rows, a "removeFromCache" sends nothing. Every failure comes out as UpdateException holding
    // the record.
    QCoro::Task<> _writeUpdate(ServiceLockHeld, FileUpdate update);
    // The record's picture and document cells by stored-column position (CustomFileState::keyOf):
    // a cleared file, a local file to upload with its bytes, or the cell as it stands.
    // StoreSheetException when the structure lacks the record's sheet.
    QCoro::Task<CustomFileStates> _prepareUploadFiles(FileUpdate update);
    // Deletes the local files ("_LOCAL_…") among the references, one after the other.
    QCoro::Task<> removeLocalFiles(QList<std::optional<QString>> references);
    // Drops the sent record from the journal, when it is still the oldest record (with, after a
    // "remove", the "removeFromCache" records right behind it), then refreshes; under cacheLock.
    // A journal whose head changed meanwhile loses nothing: the mismatch is logged. True when the
    // record was dropped. A record that reached the service is only marked sent: it leaves the
    // journal with the sheet copies that show it, at the end of the pass.
    QCoro::Task<bool> _reloadUIDatasAfterAsyncUpdate(ServiceLockHeld, FileUpdate sent, bool reachedService = true);

    // ---- Sync part: the stale-data retry -------------------------------------------------------

    static constexpr int kStaleDataRetries = SyncEngine::kStaleDataRetries;
    // SyncEngine::withStaleDataRetry with this store's checksum, refresh and reconciliation.
    template <typename T>
    QCoro::Task<T> withStaleDataRetry(ServiceLockHeld,
                                      std::function<QCoro::Task<T>(ServiceLockHeld, QString checksum)> step);

    // Saves the structure on the service inside the stale-data retry, then refreshes.
    // `baseRevision`: the "_METADATAS" revision the structure was built on; when a retry's refresh
    // shows the service at another one, the save stops with StaleDataException rather than write
    // over a structure it has not seen. BackStoreHttpException(401) while the service is not
    // available.
    QCoro::Task<> _updateMetadatasInternal(ServiceLockHeld, MetaDatas metadata, QString baseRevision);

    // ---- Sync part: the refresh from the service ------------------------------------------------

    // Brings the store up to date with the service under serviceLock (waiting for a pass or an
    // operation under way); see _checkAndRefresh. For callers outside the store.
    QCoro::Task<> checkAndRefresh();
    // The refresh, under the caller's hold of serviceLock, and of cacheLock too when it shows it.
    // Nothing while the service is unavailable. Waits (1-second steps, 60 at most) for the back
    // store to be bound to this store, reads the summary, reloads the structure when its revision
    // changed and the sheets whose revision changed (the others from their local copies when the
    // structure was reloaded), drops the caches of sheets that left the structure, and reports to
    // the home screen. A 403 or 404 on the summary is reported as such; every failure passes on.
    QCoro::Task<> _checkAndRefresh(ServiceLockHeld);
    QCoro::Task<> _checkAndRefresh(ServiceLockHeld, CacheLockHeld);
    // SyncEngine::refreshSpreadsheetInfos.
    QCoro::Task<SpreadsheetInfos> _refreshSpreadsheetCacheAndSheet(std::optional<SpreadsheetInfos> infos);

    // ---- Mutations part: row writes (async_store_mutations.cpp) --------------------------------
    // The sheet of a create or a change must be one of the loaded structure (StoreSheetException
    // otherwise). A write that fails has journaled nothing, changed no cache, and left no file of
    // its own in the local files store.

    // Journals a new row and applies it to the sheet's cache; gives its primary key. An absent or
    // empty key gets a new RandomId that no cached row holds; a key that a cached row holds fails
    // with StoreDuplicateKeyException before anything is stored. Picked files (`files`, by stored-
    // column position) are stored under new "_LOCAL_" names written into the row. Only the unique
    // constraints are checked (StoreUniqueConflictException). With `syncMode`, also records a
    // create entry in the undo history and starts sending the journal without waiting for it.
    QCoro::Task<QString> createDatas(QString sheetName, RawRow values, CustomFileStates files, bool syncMode);
    // Journals a change of the row that `values` names by its primary key: the given columns only.
    // Checks the unique constraints, reference pairing and the rows that depend on a changed
    // reference (StoreUniqueConflictException, StoreReferencePairConflictException); stores picked
    // files and drops stale "_LOCAL_" cells. With `syncMode`, records an update entry when the row
    // is cached, and starts sending the journal without waiting for it.
    QCoro::Task<> modifyDatas(QString sheetName, RawRow values, CustomFileStates files, bool syncMode);
    // Journals the removal of the row with that key and of the rows that cascade from it ("remove",
    // then one "removeFromCache" per planned row, in one hold of cacheLock) and reloads every
    // sheet. Nothing for a sheet that the structure does not describe. Fails with
    // StoreRecordException or StoreReferencedRecordException from the plan, journaling nothing.
    // With `syncMode`, records a delete entry holding the rows found and their anchors, and starts
    // sending the journal without waiting for it; those rows are read without holding cacheLock,
    // and a write journaled meanwhile makes the plan be made again (under the lock) before anything
    // is appended, so that a row it drags along is hidden too and a row already removed fails with
    // StoreRecordException.
    QCoro::Task<> removeData(QString sheetName, QString key, bool syncMode);
    // For each changed file of `files`: a cleared one sets its cell to "" and lists "_REMOVE_" +
    // column in `changed`; a picked one is stored under "_LOCAL_" + sheet + "_" + a RandomId, and
    // that name is set in its cell and listed. Entries that name no stored column are ignored.
    // `values` and `changed` must outlive the task; on a failure they hold what was done so far.
    QCoro::Task<> updateNewFile(QString sheetName, RawRow &values, CustomFileStates files, QStringList &changed);
    // Drops from `values` every picture or document cell holding a "_LOCAL_" name whose column
    // has no changed entry in `files`: a form that still shows a file uploaded since then must
    // not write its local name back.
    void removeOutdatedLocalReferences(const QString &sheetName, RawRow &values, const CustomFileStates &files) const;

    // ---- Undo part: undo, redo and the cancel window (async_store_undo.cpp) --------------------

    static constexpr std::chrono::seconds kCancelRemoveWindow = UndoHistory::kCancelRemoveWindow;

    // Opens the cancel window of a removal, or restarts its 10 seconds (scaled) when open.
    void startCancelRemoveState();
    // Closes the window at once: the timer stops and the expiry callback is dropped uncalled.
    void resetCancelRemoveState();
    // The callback to call once when the window expires (replaces an earlier one).
    void setCancelRemoveExpiredCallback(std::function<void()> callback);
    // Under cacheLock, takes the last "remove" of the journal out with every "removeFromCache"
    // after it (the others keep their order), unless a pass is sending that very record; then
    // reloads every sheet, found or not, and closes the window.
    QCoro::Task<> cancelLastRemove();

    // Undoes the last applied entry / redoes the next one: one exchange under serviceLock (the
    // journal sent first, the replay inside the stale-data retry, then the refresh); on failure
    // the history's position is the one before the call and the failure reaches the caller.
    QCoro::Task<> undo();
    QCoro::Task<> redo();
    bool canUndo() const { return m_undo.entries().canUndo(); }
    bool canRedo() const { return m_undo.entries().canRedo(); }
    // Forgets every entry of the history.
    void clearUndoHistory() { m_undo.entries().clear(); }
    // One attempt of the replay of `operation` backwards (`undo`) or forwards on the service, every
    // call carrying `checksum`. Row changes (create, update, delete, batchCreate, dataReplace):
    // async_store_undo.cpp; structure changes (metadataChange, columnAdd, columnDelete,
    // columnMove, sheetCreate, sheetDelete): async_store_undo_structure.cpp.
    // A structure change replays only over the structure it expects (undo: the record's new copy,
    // redo: its old copy, compared as the grid reader reads them back): otherwise
    // StaleDataException, nothing sent. A metadataChange ignores `checksum`: it saves through
    // _updateMetadatasInternal, whose own stale-data retry and refresh take the place of the
    // caller's retry (so it is called outside one); absent the copy to write, it does nothing.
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
    // The sheet's revision in the summary in hand; "local" when there is none or it does not list
    // the sheet.
    QString listedRevision(const QString &sheetName) const
    {
        return m_sync.listedRevision(sheetName).value_or(kLocalRevision);
    }

    // ---- Mutations part ----------------------------------------------------------------------

    // What a create and a change share once their first checks passed: the picked files stored,
    // the row completed (a create: its key drawn when none was given, its unique constraints
    // checked; a change: stale local names dropped), the record journaled, the grid's sending
    // started. The files go again when the record does not reach the journal. Gives the row's key.
    QCoro::Task<QString> journalWithFiles(QString action, QString sheetName, RawRow values, CustomFileStates files,
                                          bool syncMode);
    // The record's journal append (LocalReplica::journalRowWrite); with `syncMode`, pushes the undo
    // entry of the write, bound to the record: a create entry, or an update entry holding the
    // cached row as it was before the append (none when the row is not cached).
    QCoro::Task<> journalRowWrite(FileUpdate record, bool syncMode, std::shared_ptr<bool> journaled);
    // Starts the immediate sending of a grid write.
    void sendAfterGridWrite();
    // The position data of the planned rows, read with the journal replayed, by sheet and key.
    QCoro::Task<QHash<QString, QHash<QString, EntityPositionData>>> capturePositions(QList<ItemToRemove> items);

    // ---- Sync part -----------------------------------------------------------------------------

    // The sending of a pass, up to the end of its step 5; every failure passes on.
    QCoro::Task<> sendJournal(ServiceLockHeld, SyncPassShape shape);
    // Sends the record, then drops it; updateInFlight names it meanwhile.
    QCoro::Task<> sendAndDrop(ServiceLockHeld, FileUpdate update);
    // retry's skip and pass, under the caller's hold.
    QCoro::Task<> retryExchange(ServiceLockHeld, bool skip);
    // _writeUpdate's body, failures unwrapped.
    QCoro::Task<> sendRecord(ServiceLockHeld, FileUpdate update);
    // One attempt of a "create" or "modify", or of a "remove".
    QCoro::Task<> writeRow(FileUpdate update, QString checksum);
    QCoro::Task<> removeRows(FileUpdate update, QString checksum);
    // The sent "create" or "modify" checked again against the service's rows.
    QCoro::Task<> checkSentRow(FileUpdate update);
    // A "create" whose key the service's rows already hold, in a row that differs from it (files
    // aside), fails with StoreDuplicateKeyException: sending it would write over another row.
    QCoro::Task<> checkCreatedKeyFree(FileUpdate update);
    // The sent record's drop (LocalReplica).
    QCoro::Task<bool> dropSentRecord(FileUpdate sent, bool reachedService, CacheLockHeld);
    // Drops the records marked sent together with the sheet copies read since, in one durable
    // step, once every sheet they changed has been read again; otherwise (offline, a failed read)
    // they stay marked until a later pass.
    QCoro::Task<> commitSentRecords(ServiceLockHeld);
    // The records an earlier run left marked sent (LocalReplica).
    QCoro::Task<> readSentRecordsLeft();

    // What the stale-data retry needs of this store; each hook holds the store.
    SyncEngine::StaleDataHooks staleDataHooks();
    QCoro::Task<> reconcileWithService(ServiceLockHeld);
    QCoro::Task<> saveMetadatasWithRetry(ServiceLockHeld, MetaDatas metadata, QString baseRevision,
                                         SyncEngine::StaleDataEnd end);
    QCoro::Task<> saveMetadatasAttempt(SheetMatrix grid, QString baseRevision, bool afterRefresh, QString checksum);
    // _checkAndRefresh's body; the rebuilds take cacheLock unless `cacheHeld` shows it held.
    QCoro::Task<> refreshFromService(ServiceLockHeld, std::optional<CacheLockHeld> cacheHeld);

    std::shared_ptr<CloudBackStore> m_backStore;
    std::shared_ptr<const Parser> m_parser;
    FileItem m_fileItem;
    LocalReplica m_local;
    SyncEngine m_sync;
    MediaReader m_media;
    UndoHistory m_undo;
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
    return SyncEngine::withStaleDataRetry<T>(held, std::move(step), staleDataHooks());
}

} // namespace tabulon
