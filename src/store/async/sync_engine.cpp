/*
 * Drives an open spreadsheet's exchanges with the service: a timed loop starts the store's pass,
 * an error state pauses it, and a retry repeats writes that the service answers as stale.
 * recordPassFailure raises the flag that syncTurn tests, so after a failure the loop only counts
 * down until the flag is lowered, as clearPassFailure and initErrorState do. runStaleDataRetry
 * lets classify decide what each failure earns and does its refreshing through the hooks it is
 * given. The reads share one kept summary, which getSpreadsheetInfos fills when absent and
 * refreshSpreadsheetInfos overwrites.
 */
#include "store/async/sync_engine.h"

#include "model/sheet.h"
#include "model/store_exceptions.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/metrics.h"
#include "utils/logger.h"
#include "utils/shell_hooks.h"

#include <algorithm>

namespace tabulon {

namespace {

constexpr int kBindingWaits = 60;

// What the stale-data retry does after a failed attempt.
enum class AfterFailure { retryStale, refreshOnce, giveUpStale, passOn };

// Rethrows the failure to sort it by type; status is written only for an HTTP failure. With
// retries at 0 to 19, a 409 or 404 earns another attempt; at 20, a 409 gives up and a 404 passes
// on.
AfterFailure classify(const std::exception_ptr &failure, int retries, bool refreshed, int &status)
{
    try {
        std::rethrow_exception(failure);
    } catch (const BackStoreHttpException &e) {
        status = e.statusCode();
        if (status != 409 && status != 404)
            return AfterFailure::passOn;
        if (retries < SyncEngine::kStaleDataRetries)
            return AfterFailure::retryStale;
        return status == 409 ? AfterFailure::giveUpStale : AfterFailure::passOn;
    } catch (const StoreRecordException &) {
        // A stale retry sets this flag too, so a missing record reported after a 409 passes on at
        // once.
        return refreshed ? AfterFailure::passOn : AfterFailure::refreshOnce;
    } catch (const StoreSheetException &) {
        return refreshed ? AfterFailure::passOn : AfterFailure::refreshOnce;
    } catch (...) {
        return AfterFailure::passOn;
    }
}

} // namespace

SyncEngine::SyncEngine(std::shared_ptr<CloudBackStore> backStore, LocalReplica &local, MediaReader &media,
                       UndoHistory &undo, std::shared_ptr<const Parser> parser, QString spreadsheetId,
                       StoreCalls &store)
    : m_backStore(std::move(backStore))
    , m_local(local)
    , m_media(media)
    , m_undo(undo)
    , m_parser(std::move(parser))
    , m_spreadsheetId(std::move(spreadsheetId))
    , m_store(store)
    , m_state(std::make_shared<StoreState>())
{
}

// The guard and makeTask both live in this coroutine's frame until the task ends, so the lock
// stays held and the function's captures stay alive while the task is suspended.
QCoro::Task<> SyncEngine::underServiceLock(std::function<QCoro::Task<>(ServiceLockHeld)> makeTask)
{
    const ServiceLock::Guard guard = co_await m_serviceLock.lock();
    co_await makeTask(guard);
}

// ---------------------------------------------------------------------------------------------
// The sync loop

void SyncEngine::endTurn(int secondsToNext, DateTime at)
{
    m_secondsToNext = secondsToNext;
    m_running = false;
    m_lastRound = std::move(at);
}

void SyncEngine::resetFigures()
{
    m_running = false;
    m_secondsToNext = -1;
    m_lastRound.reset();
}

QCoro::Task<> SyncEngine::runSyncLoop(std::weak_ptr<void> owner, StopFlag stopFlag, LoopPass pass)
{
    // The engine lives inside its store: it is touched only while `store` holds the store.
    while (!stopFlag.isStopped()) {
        std::shared_ptr<void> store = owner.lock();
        if (!store || !syncLoopOn())
            co_return;
        std::exception_ptr failure;
        try {
            co_await syncTurn(pass);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            Logger::debug(QStringLiteral("Asyncstore refreshTread ERROR  ") + Logger::describe(failure));
        endTurn(int(Metrics::instance().dataDuration()), DateTime::nowLocal());
        store.reset();

        // The period is read at every step: a new one from the metrics loop applies at once.
        for (int step = 0;; ++step) {
            store = owner.lock();
            if (!store || !syncLoopOn())
                co_return;
            const qint64 period = Metrics::instance().dataDuration();
            // With a period of 30, steps 0 to 29 show 30 down to 1 and step 30 starts the next
            // turn; if the period falls to 10 by step 12, the wait ends there.
            if (step >= period)
                break;
            countDown(int(period - step));
            // Let go before sleeping, so that the loop does not keep the store alive; until
            // owner.lock() succeeds again, no member may be touched.
            store.reset();
            if (!co_await sleepSteps(stopFlag, 1))
                co_return;
        }
    }
}

QCoro::Task<> SyncEngine::syncTurn(const LoopPass &pass)
{
    beginTurn();
    // The turn still ends normally, so the flag is tested again only after a full period.
    if (m_state->hasError)
        co_return;
    Logger::debug(QStringLiteral("Asyncstore refreshTread backstore ") + flagText(m_backStore->available())
                  + QLatin1Char(' '));
    co_await pass();
}

// ---------------------------------------------------------------------------------------------
// The error state

void SyncEngine::initErrorState()
{
    m_state->hasError = false;
}

void SyncEngine::saveError(std::exception_ptr error, ErrorPhase phase)
{
    m_state->message = UserError::getAndLogErrorMsg(error, phase, Logger::traceOf(error));
    m_state->hasError = true;
    ShellHooks::instance()->updateState();
}

void SyncEngine::recordPassFailure(std::exception_ptr failure)
{
    // Offline, a network failure has already switched the shell to offline mode: the record is
    // simply sent again by a later pass.
    if (!m_backStore->available())
        return;
    std::exception_ptr error = failure;
    try {
        std::rethrow_exception(failure);
    } catch (const UpdateException &e) {
        // The wrapper gives the record; its cause then replaces it as the error, so the log and
        // the user message tell what went wrong in the sending.
        m_state->failedUpdate = e.update();
        error = e.errorDuringUpdate();
    } catch (...) {
        // A failure after the record was sent (its refresh) belongs to no record: the page must
        // not offer to skip a record that already reached the service.
        m_state->failedUpdate.reset();
    }
    Logger::error(QStringLiteral("AsyncStore ERROR  ") + Logger::describe(error), Logger::traceOf(error));
    saveError(error, ErrorPhase::update);
}

void SyncEngine::clearPassFailure()
{
    m_state->hasError = false;
    m_state->failedUpdate.reset();
}

// ---------------------------------------------------------------------------------------------
// The stale-data retry

std::chrono::milliseconds SyncEngine::staleDataWait(int retryIndex)
{
    // Indexes 0 to 4 give 50, 100, 200, 400 and 800 ms; index 5 reaches 1600 and is cut to 1000.
    // Twenty retries thus wait 16.55 seconds in all, refreshes aside. The loop stops once past the
    // cap, so a large index cannot overflow.
    constexpr qint64 first = 50;
    constexpr qint64 longest = 1000;
    qint64 wait = first;
    for (int i = 0; i < retryIndex && wait < longest; ++i)
        wait *= 2;
    return std::chrono::milliseconds(std::min(wait, longest));
}

QCoro::Task<> SyncEngine::runStaleDataRetry(ServiceLockHeld held, StaleDataStep step, StaleDataEnd end,
                                            StaleDataHooks hooks)
{
    int retries = 0;
    bool refreshed = false;
    while (true) {
        // Asked for again at each attempt, since a refresh may have changed what it covers.
        // Outside the try, its own failure ends the retry unclassified.
        const QString checksum = co_await hooks.checksum();
        std::exception_ptr failure;
        try {
            co_await step(held, checksum);
            co_return;
        } catch (...) {
            // C++ does not allow co_await in a catch block, so the failure is kept and the
            // refreshes are awaited after it.
            failure = std::current_exception();
        }
        int status = 0;
        switch (classify(failure, retries, refreshed, status)) {
        case AfterFailure::retryStale: {
            Logger::debug(QStringLiteral("Stale data detected (") + QString::number(status)
                          + QStringLiteral("), refreshing (attempt ") + QString::number(retries + 1) + QLatin1Char('/')
                          + QString::number(kStaleDataRetries) + QLatin1Char(')'));
            co_await hooks.refresh(held);
            const std::chrono::milliseconds wait = staleDataWait(retries);
            Logger::debug(QStringLiteral("Stale data retry in ") + QString::number(wait.count()) + QStringLiteral(" ms"));
            co_await delay(wait);
            ++retries;
            refreshed = true;
            break;
        }
        case AfterFailure::refreshOnce:
            Logger::debug(QStringLiteral("Refreshing once before a new attempt: ") + Logger::describe(failure));
            // retries is left alone, so this attempt takes nothing from the twenty stale ones;
            // refreshed keeps it from being earned twice.
            co_await hooks.refresh(held);
            refreshed = true;
            break;
        case AfterFailure::giveUpStale:
            // If the reconciliation itself fails, that failure reaches the caller in place of
            // StaleDataException.
            if (end == StaleDataEnd::reconcile)
                co_await hooks.reconcile(held);
            throw StaleDataException();
        case AfterFailure::passOn:
            std::rethrow_exception(failure);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// What was read of the service

std::optional<QString> SyncEngine::listedRevision(const QString &sheetName) const
{
    if (m_spreadsheetInfos) {
        const auto listed = m_spreadsheetInfos->sheets.find(sheetName);
        if (listed != m_spreadsheetInfos->sheets.end())
            return listed->second.revision;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Reads of the service

QCoro::Task<SpreadsheetInfos> SyncEngine::getSpreadsheetInfos()
{
    if (!m_spreadsheetInfos) {
        SpreadsheetInfos read = co_await m_backStore->getSpreadsheetInfos();
        // A refresh may have put a newer summary meanwhile.
        if (!m_spreadsheetInfos)
            keepSpreadsheetInfos(std::move(read));
    }
    SpreadsheetInfos infos = *m_spreadsheetInfos;
    co_return infos;
}

QCoro::Task<SpreadsheetInfos> SyncEngine::refreshSpreadsheetInfos(std::optional<SpreadsheetInfos> infos)
{
    // Unlike getSpreadsheetInfos, this replaces the summary in hand even if another was kept
    // during the read.
    if (!infos)
        infos = co_await m_backStore->getSpreadsheetInfos();
    keepSpreadsheetInfos(*infos);
    co_return std::move(*infos);
}

QCoro::Task<> SyncEngine::waitForBackStoreBinding()
{
    // The test comes before the sleep, so a store already bound does not wait. Running out of
    // waits also returns normally, so a return alone does not prove the binding.
    for (int waits = 0; waits < kBindingWaits; ++waits) {
        if (m_store.boundToBackStore() || !m_backStore->available())
            co_return;
        co_await delay(1s);
    }
}

QCoro::Task<SheetMatrix> SyncEngine::loadBackstoreDatas(const MetaDatas &metadata, QString sheetName)
{
    if (!metadata.sheets.contains(sheetName))
        throw std::runtime_error("sheet not defined");
    bool refused = false;
    try {
        SheetMatrix matrix = co_await m_backStore->getRawSheet(sheetName);
        co_return matrix;
    } catch (const BackStoreHttpException &) {
        // classify grants a StoreSheetException one refresh at most, so inside a retry step a 404
        // on a sheet's read does not start the run of stale retries.
        refused = true;
    }
    if (refused)
        throw StoreSheetException(sheetName);
    co_return SheetMatrix();
}

bool SyncEngine::checkIdentifiers(const SheetMatrix &matrix, int columnPosition, const QString &sheetName)
{
    bool found = false;
    for (const SheetMatrix::Row &row : matrix) {
        // The size test must come first, since the lent cell is dereferenced. The scan goes on
        // after a match so that each such row is logged.
        if (columnPosition < row.size() && *row.lend(columnPosition) == QLatin1String("?")) {
            Logger::debug(sheetName + QStringLiteral(" contains empty identifier"));
            found = true;
        }
    }
    return found;
}

} // namespace tabulon
