#pragma once

// The service side of one open spreadsheet's store: the sync loop and what it shows of itself,
// what the store last read of the service (its summary, the revision, the metadata status), the
// error state, and the stale-data retry that every write to the service runs in. serviceLock
// serialises every exchange that writes to the service; this class takes it.
//
// The engine lives inside its store. Its coroutines are awaited from the store's operations,
// which keep the store alive, except the loop, which holds the store only while a turn runs.

#include "model/user_error.h"
#include "store/async/store_lock.h"
#include "store/async/store_state.h"
#include "store/back/spreadsheet_infos.h"
#include "utils/async.h"
#include "utils/date_time.h"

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

class CloudBackStore;
class OwningStore;
struct MetaDatas;
using SheetMatrix = QList<QStringList>;

class SyncEngine {
public:
    explicit SyncEngine(std::shared_ptr<CloudBackStore> backStore);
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
    // Waits (1-second steps, 60 at most) until the back store serves `owner`, or is unavailable.
    QCoro::Task<> waitForBackStoreBinding(const OwningStore *owner);
    // The service's cells of a sheet. A sheet that `metadata` does not describe fails with
    // std::runtime_error("sheet not defined"); a service answer with an error status becomes
    // StoreSheetException naming the sheet; other failures pass unchanged. `metadata` is only read
    // before the task first suspends.
    QCoro::Task<SheetMatrix> loadBackstoreDatas(const MetaDatas &metadata, QString sheetName);
    // True when a row's cell at `columnPosition` holds "?"; each such row is logged as the sheet
    // name and " contains empty identifier". Rows too short to hold the cell are skipped.
    static bool checkIdentifiers(const SheetMatrix &matrix, int columnPosition, const QString &sheetName);

private:
    QCoro::Task<> syncTurn(const LoopPass &pass);

    std::shared_ptr<CloudBackStore> m_backStore;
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

} // namespace tabulon
