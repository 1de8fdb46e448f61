#pragma once

// The service side of one open spreadsheet's store: the sync loop and what it shows of itself,
// what the store last read of the service (its summary, the revision, the metadata status), the
// error state, the stale-data retry that every write to the service runs in; and the exchanges
// themselves: the pass that sends the journal, one record at a time (sync_engine_pass.cpp), the
// refresh from the service, the reconciliation after a run of stale answers and the structure's
// save (sync_engine_refresh.cpp). serviceLock serialises every exchange that writes to the
// service; this class takes it.
//
// The engine lives inside its store. Its coroutines are awaited from the store's operations,
// which keep the store alive, except the loop, which holds the store only while a turn runs, and
// the deletions of uploaded files a write starts without waiting, which hold it through
// StoreCalls::hold. The local side is read and changed through LocalReplica's operations; what
// stays with the store (the structure's load and wait, the sheets as last read, the constraint
// checks, the open editors' refresh) comes in as StoreCalls.

#include "model/file_update.h"
#include "model/sheet_matrix.h"
#include "model/user_error.h"
#include "store/async/store_lock.h"
#include "store/async/store_state.h"
#include "store/async/sync_pass_shape.h"
#include "store/back/spreadsheet_infos.h"
#include "store/custom_file_state.h"
#include "utils/async.h"
#include "utils/date_time.h"
#include "utils/ordered_map.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace tabulon {

class AsyncStoreConstraints;
class CloudBackStore;
class LocalReplica;
class MediaReader;
class Parser;
class UndoHistory;
struct MetaDatas;
struct MetaDatasCache;
using RawRow = OrderedMap<QString, QString>;
using RawRows = QList<RawRow>;

class SyncEngine {
public:
    // What the engine asks of the store that owns it, which outlives the engine.
    class StoreCalls {
    public:
        virtual ~StoreCalls() = default;
        // Reads the structure: from the local copy when `localOnly` is set or the service is not
        // available, otherwise from the service.
        virtual QCoro::Task<> loadMetadatas(bool localOnly) = 0;
        // The loaded structure, waiting until there is one.
        virtual QCoro::Task<std::shared_ptr<const MetaDatasCache>> waitForMetadatas() = 0;
        // The sheet's rows as last read: the local copy, or the service's when `forceReload` is
        // set or there is no copy; as cells, or as maps by stored-column name.
        virtual QCoro::Task<SheetMatrix> getLastSheetMatrix(QString sheetName, bool forceReload) = 0;
        virtual QCoro::Task<RawRows> getLastSheetRawData(QString sheetName, bool forceReload) = 0;
        // The sheet's rows as the service holds them, nothing kept; `loaded` describes the sheet.
        virtual QCoro::Task<SheetMatrix> readServiceSheet(std::shared_ptr<const MetaDatasCache> loaded,
                                                          QString sheetName) = 0;
        // The constraint checks over the store.
        virtual AsyncStoreConstraints constraints() = 0;
        // Asks the open data page to refresh itself.
        virtual QCoro::Task<> updateLiveEditors() = 0;
        // Tells the open lists and forms of the store that its rows changed on the service.
        virtual void rowsChanged() = 0;
        // The back store serves the store (its binding is done).
        virtual bool boundToBackStore() = 0;
        // A hold on the store, for work started without waiting for it.
        virtual std::shared_ptr<void> hold() = 0;
    };

    // `local`, `media` and `undo` are the store's other parts, which outlive the engine's work.
    SyncEngine(std::shared_ptr<CloudBackStore> backStore, LocalReplica &local, MediaReader &media, UndoHistory &undo,
               std::shared_ptr<const Parser> parser, QString spreadsheetId, StoreCalls &store);
    SyncEngine(const SyncEngine &) = delete;
    SyncEngine &operator=(const SyncEngine &) = delete;

    // May be held while the cache lock is taken, never the reverse.
    ServiceLock &serviceLock() { return m_serviceLock; }
    const ServiceLock &serviceLock() const { return m_serviceLock; }
    // Runs the task that `makeTask` starts, under serviceLock, and waits for it; its failure
    // passes on.
    QCoro::Task<> underServiceLock(std::function<QCoro::Task<>(ServiceLockHeld)> makeTask);

    // ---- The sync loop --------------------------------------------------------------------------

    // The loop runs while this is set.
    bool syncLoopOn() const { return m_syncLoopOn; }
    void setSyncLoopOn(bool on) { m_syncLoopOn = on; }
    // A pass of the loop is under way.
    bool running() const { return m_running; }
    // Seconds before the loop's next pass; -1 before its first wait.
    int secondsToNext() const { return m_secondsToNext; }
    // When the loop's last pass ended.
    const std::optional<DateTime> &lastRound() const { return m_lastRound; }

    void beginTurn() { m_running = true; }
    void endTurn(int secondsToNext, DateTime at);
    void countDown(int secondsToNext) { m_secondsToNext = secondsToNext; }
    // Back to the figures before the first pass.
    void resetFigures();

    // The loop's pass, run by the store; only ever called while the loop holds the store.
    using LoopPass = std::function<QCoro::Task<>()>;
    // The sync loop of the engine's store (`owner`): each turn, unless the store is in its error
    // state, `pass`; then the data period (Metrics::dataDuration, read again at every 1-second
    // step) counted down in secondsToNext. Runs until syncLoopOn is cleared, `stopFlag` is set or
    // nobody holds the store any more; never fails ("Asyncstore refreshTread ERROR  " is logged
    // and the loop goes on).
    QCoro::Task<> runSyncLoop(std::weak_ptr<void> owner, StopFlag stopFlag, LoopPass pass);

    // ---- The error state ------------------------------------------------------------------------

    // The error state; the same object for the store's whole life.
    const std::shared_ptr<StoreState> &state() const { return m_state; }
    // Clears the error flag (the failed record and the message stay).
    void initErrorState();
    // Sets the error state: the failure's user message with the phase, the flag, and a rebuild
    // of the home screen. Leaves failedUpdate alone.
    void saveError(std::exception_ptr error, ErrorPhase phase);
    // The error state after a pass's failure, while the service is available: the record of an
    // UpdateException as the failed one (none for any other failure), its cause as the error.
    // Offline, nothing.
    void recordPassFailure(std::exception_ptr failure);
    // A pass completed, or found the service unavailable: no error, no failed record.
    void clearPassFailure();

    // ---- The stale-data retry -------------------------------------------------------------------

    static constexpr int kStaleDataRetries = 20;
    // The wait before the retry of that index (from 0): 50 ms doubled at each retry, at most 1 s.
    static std::chrono::milliseconds staleDataWait(int retryIndex);

    // What a run of 409 answers ends with: the reconciliation then StaleDataException, or the
    // exception alone (the reconciliation's own save, so that it never recurses).
    enum class StaleDataEnd { reconcile, fail };
    // What the retry needs of the store, each run under the caller's hold.
    struct StaleDataHooks {
        // The data checksum that each attempt carries.
        std::function<QCoro::Task<QString>()> checksum;
        // The refresh from the service between attempts.
        std::function<QCoro::Task<>(ServiceLockHeld)> refresh;
        // The structure reconciled with the service's sheets, after a 409 that persists.
        std::function<QCoro::Task<>(ServiceLockHeld)> reconcile;
    };
    using StaleDataStep = std::function<QCoro::Task<>(ServiceLockHeld, QString checksum)>;

    // Runs `step` with the data checksum. On a 409 or 404 answer, refreshes, waits staleDataWait
    // and runs it again, 20 times at most; a 409 that persists ends (with `end` reconcile) with
    // the reconciliation, then StaleDataException; a 404 passes on. A StoreRecordException or
    // StoreSheetException earns one refresh and a new attempt, unless a refresh has already been
    // made. Other failures pass on. `step` is called again for every attempt, so it reads what it
    // needs afresh; it runs under the caller's hold.
    static QCoro::Task<> runStaleDataRetry(ServiceLockHeld, StaleDataStep step, StaleDataEnd end,
                                           StaleDataHooks hooks);
    // The same, ending with the reconciliation, for a step with a result.
    template <typename T>
    static QCoro::Task<T> withStaleDataRetry(ServiceLockHeld, std::function<QCoro::Task<T>(ServiceLockHeld, QString)> step,
                                             StaleDataHooks hooks);
    // The retry with this engine's own checksum, refresh and reconciliation.
    template <typename T>
    QCoro::Task<T> withStaleDataRetry(ServiceLockHeld, std::function<QCoro::Task<T>(ServiceLockHeld, QString)> step);
    // The data checksum over the summary (LocalReplica::sheetsChecksum).
    QCoro::Task<QString> computeSheetsChecksum();

    // Saves the structure on the service inside the stale-data retry, then refreshes.
    // `baseRevision`: the "_METADATAS" revision the structure was built on; when a retry's refresh
    // shows the service at another one, the save stops with StaleDataException rather than write
    // over a structure it has not seen. BackStoreHttpException(401) while the service is not
    // available.
    QCoro::Task<> _updateMetadatasInternal(ServiceLockHeld, MetaDatas metadata, QString baseRevision);

    // ---- What was read of the service ----------------------------------------------------------

    // The spreadsheet's revision as last read; none before the first refresh.
    const std::optional<QString> &spreadsheetRevision() const { return m_spreadsheetRevision; }
    void setSpreadsheetRevision(std::optional<QString> revision) { m_spreadsheetRevision = std::move(revision); }
    // The revision for which the open editors were last notified.
    const std::optional<QString> &notifiedRevision() const { return m_notifiedRevision; }
    bool revisionNotified() const { return m_notifiedRevision == m_spreadsheetRevision; }
    void markRevisionNotified() { m_notifiedRevision = m_spreadsheetRevision; }

    // The service's summary of the spreadsheet; none until first needed.
    const std::optional<SpreadsheetInfos> &spreadsheetInfos() const { return m_spreadsheetInfos; }
    void keepSpreadsheetInfos(SpreadsheetInfos infos) { m_spreadsheetInfos = std::move(infos); }
    // The sheet's revision in the summary in hand; none when there is none or it does not list
    // the sheet.
    std::optional<QString> listedRevision(const QString &sheetName) const;

    // The metadata status that came with the last read of the service's "_METADATAS" sheet.
    const std::optional<QString> &lastMetadatasCode() const { return m_lastMetadatasCode; }
    void setLastMetadatasCode(std::optional<QString> code) { m_lastMetadatasCode = std::move(code); }

    // ---- Reads of the service -------------------------------------------------------------------

    // The summary in hand, else one read from the service and kept (unless a refresh kept a newer
    // one meanwhile).
    QCoro::Task<SpreadsheetInfos> getSpreadsheetInfos();
    // Keeps the given summary as spreadsheetInfos, or one read from the service; gives it.
    QCoro::Task<SpreadsheetInfos> refreshSpreadsheetInfos(std::optional<SpreadsheetInfos> infos);
    // Waits (1-second steps, 60 at most) until the back store serves the store, or is unavailable.
    QCoro::Task<> waitForBackStoreBinding();
    // The service's cells of a sheet. A sheet that `metadata` does not describe fails with
    // std::runtime_error("sheet not defined"); a service answer with an error status becomes
    // StoreSheetException naming the sheet; other failures pass unchanged. `metadata` is only read
    // before the task first suspends.
    QCoro::Task<SheetMatrix> loadBackstoreDatas(const MetaDatas &metadata, QString sheetName);
    // True when a row's cell at `columnPosition` holds "?"; each such row is logged as the sheet
    // name and " contains empty identifier". Rows too short to hold the cell are skipped.
    static bool checkIdentifiers(const SheetMatrix &matrix, int columnPosition, const QString &sheetName);

    // ---- The pass: sending the journal (sync_engine_pass.cpp) -----------------------------------
    // Every pass, every write to the service and every refresh runs under serviceLock: the entry
    // points without ServiceLockHeld take it, the others run under the caller's hold.

    // One pass of the journal's sending with the shape of its caller (SyncPassShape's table).
    // Sends the oldest record (all of them unless `onlyFirst`), each dropped and followed by a
    // refresh once sent; stops before a "remove" whose cancel window is open (unless
    // `forcePastCancellable`) and when the service becomes unavailable. A pass that completes, or
    // finds the service unavailable, clears the error state; a failure while the service is
    // available sets it (with the record, for a record's failure). The failure then reaches the
    // caller only with `gridSelfRefreshingMode` and not `silentMode`.
    QCoro::Task<> _synchronizeDatas(ServiceLockHeld, SyncPassShape shape);
    // A whole pass under serviceLock.
    QCoro::Task<> synchronizeDatas(SyncPassShape shape);
    // Resends the oldest journal record under serviceLock; with `skip`, first drops the failed
    // record (StoreState::failedUpdate) when it is still the oldest, and nothing otherwise. Never
    // fails: the outcome is in the error state. Answers true.
    QCoro::Task<bool> retry(bool skip);

    // Sends one journal record inside the stale-data retry: a "create" or "modify" is checked
    // again against the service's rows and written with its files, a "remove" deletes its planned
    // rows, a "removeFromCache" sends nothing. Every failure comes out as UpdateException holding
    // the record.
    QCoro::Task<> _writeUpdate(ServiceLockHeld, FileUpdate update);
    // The record's picture and document cells by stored-column position (CustomFileState::keyOf):
    // a cleared file, a local file to upload with its bytes, or the cell as it stands.
    // StoreSheetException when the structure lacks the record's sheet.
    QCoro::Task<CustomFileStates> _prepareUploadFiles(FileUpdate update);
    // Drops the sent record from the journal, when it is still the oldest record (with, after a
    // "remove", the "removeFromCache" records right behind it), then refreshes. The refresh reads
    // the service first; the drop and what was read are installed in one hold of cacheLock.
    // A journal whose head changed meanwhile loses nothing: the mismatch is logged. True when the
    // record was dropped. A record that reached the service is only marked sent: it leaves the
    // journal with the sheet copies that show it, at the end of the pass.
    QCoro::Task<bool> _reloadUIDatasAfterAsyncUpdate(ServiceLockHeld, FileUpdate sent, bool reachedService = true);

    // ---- The refresh from the service (sync_engine_refresh.cpp) ---------------------------------

    // Brings the store up to date with the service under serviceLock (waiting for a pass or an
    // operation under way); see _checkAndRefresh.
    QCoro::Task<> checkAndRefresh();
    // The refresh, under the caller's hold of serviceLock, and of cacheLock too when it shows it.
    // The service is read first; cacheLock (unless shown held) is taken only to install what was
    // read, with the journal as it is by then replayed over it. Nothing while the service is
    // unavailable. Waits (1-second steps, 60 at most) for the back store to be bound to the store,
    // reads the summary, reloads the structure when its revision changed and the sheets whose
    // revision changed (the others from their local copies when the structure was reloaded), drops
    // the caches of sheets that left the structure, and reports to the home screen. A 403 or 404 on the summary is reported as such; every failure passes on.
    QCoro::Task<> _checkAndRefresh(ServiceLockHeld);
    QCoro::Task<> _checkAndRefresh(ServiceLockHeld, CacheLockHeld);

    // The checksum, the refresh and the reconciliation that this engine's retries run.
    StaleDataHooks staleDataHooks();

private:
    QCoro::Task<> syncTurn(const LoopPass &pass);

    // The sending of a pass, up to the end of its step 5; every failure passes on.
    QCoro::Task<> sendJournal(ServiceLockHeld, SyncPassShape shape);
    // The oldest record waiting in the journal, none when it is empty.
    QCoro::Task<std::optional<FileUpdate>> oldestWaiting();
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
    // Deletes the local files without waiting, the store held until it is done.
    // The service holds a row with the key of `values` in the sheet: the rows as last read, or
    // read again when they hold none; true when the values have no key.
    QCoro::Task<bool> serviceHoldsKey(QString sheetName, RawRow values);
    void spawnRemoveLocalFiles(QList<std::optional<QString>> references);
    // The sheet copies a refresh kept in memory, written to disk without the caches' lock.
    void spawnOwedCopyWrites();
    // Drops the records marked sent together with the sheet copies read since, in one durable
    // step, once every sheet they changed has been read again; otherwise (offline, a failed read)
    // they stay marked until a later pass.
    QCoro::Task<> commitSentRecords(ServiceLockHeld);

    QCoro::Task<> reconcileWithService(ServiceLockHeld);
    QCoro::Task<> saveMetadatasWithRetry(ServiceLockHeld, MetaDatas metadata, QString baseRevision, StaleDataEnd end);
    QCoro::Task<> saveMetadatasAttempt(QList<QStringList> grid, QString baseRevision, bool afterRefresh, QString checksum);
    // _checkAndRefresh's body; the install takes cacheLock unless `cacheHeld` shows it held.
    QCoro::Task<> refreshFromService(ServiceLockHeld, std::optional<CacheLockHeld> cacheHeld);

    // What a refresh read of the service, to be installed under cacheLock.
    struct SheetRead {
        QString name;
        // What was read; none for a sheet rebuilt from its copy (for a new structure, or while the
        // service is unavailable).
        std::optional<SheetMatrix> rows;
        // The sheet's revision in the summary read before its rows.
        QString revision;
    };
    struct RefreshRead {
        SpreadsheetInfos infos;
        // The structure the sheets were read for.
        std::shared_ptr<const MetaDatasCache> structure;
        QList<SheetRead> sheets;
        // The read's failure, after what was read before it.
        std::exception_ptr failure;
        // The service's revision moved since the last refresh: another client changed something.
        bool revisionMoved = false;
    };
    // The refresh's reads; none while the service is unavailable. Keeps the summary and the
    // structure as they are read, as the refresh always did, but no sheet copy.
    QCoro::Task<std::optional<RefreshRead>> readForRefresh();
    // Installs the sheets read, rebuilds the caches and reports to the home screen. False, with
    // nothing installed, when the structure moved since the read: the sheets are to be read again.
    // Passes on the read's failure once what came before it is installed.
    QCoro::Task<bool> installRefresh(const RefreshRead &read, CacheLockHeld);

    std::shared_ptr<CloudBackStore> m_backStore;
    LocalReplica &m_local;
    MediaReader &m_media;
    UndoHistory &m_undo;
    std::shared_ptr<const Parser> m_parser;
    QString m_spreadsheetId;
    StoreCalls &m_store;
    ServiceLock m_serviceLock;
    bool m_syncLoopOn = true;
    bool m_running = false;
    int m_secondsToNext = -1;
    std::optional<DateTime> m_lastRound;
    std::optional<QString> m_spreadsheetRevision;
    std::optional<QString> m_notifiedRevision;
    std::optional<SpreadsheetInfos> m_spreadsheetInfos;
    std::optional<QString> m_lastMetadatasCode;
    std::shared_ptr<StoreState> m_state;
};

namespace detail {
// Awaits the task and keeps its value in `result`.
template <typename T>
QCoro::Task<> keepResult(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> result)
{
    result->emplace(co_await task);
}
} // namespace detail

template <typename T>
QCoro::Task<T> SyncEngine::withStaleDataRetry(ServiceLockHeld held,
                                              std::function<QCoro::Task<T>(ServiceLockHeld, QString)> step,
                                              StaleDataHooks hooks)
{
    if constexpr (std::is_void_v<T>) {
        co_await runStaleDataRetry(held, std::move(step), StaleDataEnd::reconcile, std::move(hooks));
    } else {
        auto result = std::make_shared<std::optional<T>>();
        // Not a coroutine itself: the attempt's task keeps copies of what it needs.
        StaleDataStep attempt = [result, step](ServiceLockHeld stepHeld, QString checksum) {
            return detail::keepResult<T>(step(stepHeld, std::move(checksum)), result);
        };
        co_await runStaleDataRetry(held, std::move(attempt), StaleDataEnd::reconcile, std::move(hooks));
        co_return std::move(**result);
    }
}

template <typename T>
QCoro::Task<T> SyncEngine::withStaleDataRetry(ServiceLockHeld held,
                                              std::function<QCoro::Task<T>(ServiceLockHeld, QString)> step)
{
    return withStaleDataRetry<T>(held, std::move(step), staleDataHooks());
}

} // namespace tabulon
