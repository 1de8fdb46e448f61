// The sync engine on its own: the course of the stale-data retry through the hooks its store
// gives it, the loop's hold on its store, the error state, and what a pass and a refresh do
// while the service is unavailable (nothing asked of the store: its calls fail here).

#include "model/store_exceptions.h"
#include "parser/parser.h"
#include "ready_sources.h"
#include "store/async/local_replica.h"
#include "store/async/media_reader.h"
#include "store/async/sync_engine.h"
#include "store/async/undo_history.h"
#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/files/web_files_store.h"
#include "store/metrics.h"
#include "support/fake_shell_hooks.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// What the retry asked of its store and of its step, in order.
struct Course {
    // Raised with each checksum asked for, which names them c1, c2, c3 and so numbers the
    // attempts.
    int checksums = 0;
    // Kept as one list, since the order counts as much as the numbers: a checksum taken before the
    // refresh would describe the old state.
    QStringList events;
    // failures[0] is thrown by the first attempt, failures[1] by the second; an attempt past the
    // end gives 42.
    std::vector<std::function<void()>> failures;

    int count(const QString &event) const { return int(events.count(event)); }
};

QCoro::Task<QString> nextChecksum(std::shared_ptr<Course> course)
{
    course->events.append(QStringLiteral("checksum"));
    co_return QStringLiteral("c") + QString::number(++course->checksums);
}

QCoro::Task<> noteEvent(std::shared_ptr<Course> course, QString event)
{
    course->events.append(event);
    co_return;
}

QCoro::Task<int> scriptedAttempt(std::shared_ptr<Course> course, QString checksum)
{
    course->events.append(QStringLiteral("step ") + checksum);
    // The attempt's number is read back from the checksum it was handed: "c3" gives index 2. If
    // the retry passed an old checksum on, the script would repeat an earlier failure instead of
    // moving on.
    const int attempt = checksum.mid(1).toInt() - 1;
    if (attempt < int(course->failures.size()))
        course->failures[std::size_t(attempt)]();
    co_return 42;
}

// The hooks only note that they were called, so the course of the retry can be followed without a
// service. Each one holds a share of the Course, which therefore lives as long as the hooks do.
SyncEngine::StaleDataHooks countingHooks(const std::shared_ptr<Course> &course)
{
    SyncEngine::StaleDataHooks hooks;
    hooks.checksum = [course] { return nextChecksum(course); };
    hooks.refresh = [course](ServiceLockHeld) { return noteEvent(course, QStringLiteral("refresh")); };
    hooks.reconcile = [course](ServiceLockHeld) { return noteEvent(course, QStringLiteral("reconcile")); };
    return hooks;
}

// Fits the scripted attempt, which gives an int, to the form of the retry whose steps give
// nothing. Its failures pass through the co_await unchanged.
QCoro::Task<> dropResult(std::shared_ptr<Course> course, QString checksum)
{
    co_await scriptedAttempt(std::move(course), std::move(checksum));
}

// The lock is taken by reference and has to outlive the task; the tests pass the engine's own and
// run the task to its end. The guard stays in this frame, so the lock is free again once the retry
// has returned or thrown.
QCoro::Task<> retryUnderLock(ServiceLock &lock, std::shared_ptr<Course> course, SyncEngine::StaleDataEnd end)
{
    const ServiceLock::Guard guard = co_await lock.lock();
    SyncEngine::StaleDataStep step = [course](ServiceLockHeld, QString checksum) {
        return dropResult(course, std::move(checksum));
    };
    co_await SyncEngine::runStaleDataRetry(guard, std::move(step), end, countingHooks(course));
}

// The same course through the template that carries a result, where the 42 comes from the attempt
// that succeeded.
QCoro::Task<int> valueRetryUnderLock(ServiceLock &lock, std::shared_ptr<Course> course)
{
    const ServiceLock::Guard guard = co_await lock.lock();
    std::function<QCoro::Task<int>(ServiceLockHeld, QString)> step = [course](ServiceLockHeld, QString checksum) {
        return scriptedAttempt(course, std::move(checksum));
    };
    const int result = co_await SyncEngine::withStaleDataRetry<int>(guard, std::move(step), countingHooks(course));
    co_return result;
}

std::function<void()> http(int status)
{
    return [status] { throw BackStoreHttpException(status); };
}

std::function<void()> missingRecord()
{
    return [] { throw StoreRecordException(QStringLiteral("Clients"), QStringLiteral("c9")); };
}

std::function<void()> missingSheet()
{
    return [] { throw StoreSheetException(QStringLiteral("Clients")); };
}

std::vector<std::function<void()>> times(std::function<void()> failure, int count)
{
    return std::vector<std::function<void()>>(std::size_t(count), failure);
}

// Puts two scripts one after the other: times(missingSheet(), 1) + times(http(409), 1) fails the
// first attempt for the sheet and the second with a conflict. `first` is a copy, so the caller's
// script is left as it was.
std::vector<std::function<void()>> operator+(std::vector<std::function<void()>> first,
                                             const std::vector<std::function<void()>> &then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// How the retry ended: "done", "stale", "http <status>", "record", "sheet".
QString outcomeOf(const std::function<void()> &run)
{
    // An exception of another type is not turned into a word; it leaves this function and fails
    // the test.
    try {
        run();
        return QStringLiteral("done");
    } catch (const StaleDataException &) {
        return QStringLiteral("stale");
    } catch (const BackStoreHttpException &e) {
        return QStringLiteral("http ") + QString::number(e.statusCode());
    } catch (const StoreRecordException &) {
        return QStringLiteral("record");
    } catch (const StoreSheetException &) {
        return QStringLiteral("sheet");
    }
}

// A holder of the service lock that stays until `gate` fires.
QCoro::Task<> holdUntil(std::shared_ptr<QStringList> order, OneShotEvent gate)
{
    // Noted before the wait, so the test can see that the lock was taken while the gate is still
    // closed.
    order->append(QStringLiteral("first in"));
    co_await gate.wait();
    order->append(QStringLiteral("first out"));
}

QCoro::Task<> refuse(std::shared_ptr<QStringList> order)
{
    order->append(QStringLiteral("second"));
    throw std::runtime_error("refused");
    // Control does not get here, but a co_return makes this function a coroutine. The exception is
    // then stored in the task instead of leaving the call itself.
    co_return;
}

// A loop pass that counts its calls.
QCoro::Task<> countPass(std::shared_ptr<int> passes)
{
    ++*passes;
    co_return;
}

struct RetryCase {
    const char *name;
    std::vector<std::function<void()>> failures;
    // Decides what follows when the retries are used up by conflicts: `reconcile` calls the hook
    // before the failure passes on, `fail` passes it on directly.
    SyncEngine::StaleDataEnd end;
    // Includes the first attempt, so in each case it is one more than the refreshes.
    int attempts;
    int refreshes;
    bool reconciled;
    const char *outcome;
};

class SyncEngineTest : public testing::Test {
protected:
    ScopedFakeShellHooks hooks;
    // Shrinks the waits to a hundredth: the 16550 ms of a full series of retries take about 166
    // ms.
    ScopedTimeFactor timeFactor{0.01};
    // Offline: the service is not available.
    std::shared_ptr<BackStoreGlobalState> globalState = std::make_shared<BackStoreGlobalState>();
    std::shared_ptr<CloudBackStore> backStore = std::make_shared<CloudBackStore>(globalState);
    GivenSources sources;
    NoStoreCalls storeCalls;
    LocalReplica local{std::make_unique<WebFilesStore>(), sources};
    MediaReader media{*local.filesStore(), backStore};
    UndoHistory undo;
    // Declared last because it is built from the members above. They are created in the order of
    // their declaration and destroyed in reverse, so what the engine was given outlives it.
    SyncEngine engine{backStore, local, media, undo, std::make_shared<const Parser>(), QStringLiteral("sheet-1"),
                      storeCalls};
};

FileUpdate created(const QString &key)
{
    FileUpdate record;
    record.action = QStringLiteral("create");
    record.sheetName = QStringLiteral("Clients");
    record.datas.insert({QStringLiteral("id"), key});
    return record;
}

} // namespace

TEST_F(SyncEngineTest, TheRetryRefreshesBetweenAttemptsEachWithAFreshChecksumAndEndsAsItsFailuresSay)
{
    using End = SyncEngine::StaleDataEnd;
    const int last = SyncEngine::kStaleDataRetries;
    // The order of mixed failures matters. A missing sheet followed by a conflict gets a refresh
    // for each and succeeds on the third attempt, while a conflict followed by a missing sheet
    // ends on the second. At the limit, `last` conflicts still leave one attempt that succeeds;
    // one more conflict uses up that attempt too.
    const std::vector<RetryCase> cases = {
        {"first attempt", {}, End::reconcile, 1, 0, false, "done"},
        {"two conflicts", times(http(409), 2), End::reconcile, 3, 2, false, "done"},
        {"not found then done", times(http(404), 1), End::reconcile, 2, 1, false, "done"},
        {"a missing record twice", times(missingRecord(), 2), End::reconcile, 2, 1, false, "record"},
        {"a missing sheet, then a conflict", times(missingSheet(), 1) + times(http(409), 1), End::reconcile, 3, 2,
         false, "done"},
        {"a conflict, then a missing sheet", times(http(409), 1) + times(missingSheet(), 1), End::reconcile, 2, 1,
         false, "sheet"},
        {"a server error", times(http(500), 1), End::reconcile, 1, 0, false, "http 500"},
        {"conflicts to the last retry", times(http(409), last), End::reconcile, last + 1, last, false, "done"},
        {"conflicts past the last retry", times(http(409), last + 1), End::reconcile, last + 1, last, true, "stale"},
        {"conflicts past the last retry, no reconciliation", times(http(409), last + 1), End::fail, last + 1, last,
         false, "stale"},
        {"not found past the last retry", times(http(404), last + 1), End::reconcile, last + 1, last, false,
         "http 404"},
    };
    for (const RetryCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new Course for each case, so that its checksums start again at c1.
        auto course = std::make_shared<Course>();
        course->failures = c.failures;
        const QString outcome = outcomeOf([&] { runTask(retryUnderLock(engine.serviceLock(), course, c.end)); });

        EXPECT_EQ(outcome, QString::fromLatin1(c.outcome));
        EXPECT_EQ(course->count(QStringLiteral("refresh")), c.refreshes);
        EXPECT_EQ(course->count(QStringLiteral("reconcile")), c.reconciled ? 1 : 0);
        // Every attempt carries the checksum computed just before it, after the refresh.
        QStringList expected;
        // For two attempts this gives checksum, step c1, refresh, checksum, step c2. The refresh
        // stands between attempts and does not follow the last one.
        for (int attempt = 1; attempt <= c.attempts; ++attempt) {
            expected << QStringLiteral("checksum") << QStringLiteral("step c") + QString::number(attempt);
            if (attempt < c.attempts)
                expected << QStringLiteral("refresh");
        }
        if (c.reconciled)
            expected << QStringLiteral("reconcile");
        EXPECT_EQ(course->events, expected);
        // The cases share the engine's lock, so one that left it held would keep the next from
        // starting.
        EXPECT_FALSE(engine.serviceLock().isLocked());
    }
}

TEST_F(SyncEngineTest, TheRetryWithAResultGivesTheAttemptThatWentThrough)
{
    auto course = std::make_shared<Course>();
    course->failures = times(http(409), 1);

    EXPECT_EQ(runTask(valueRetryUnderLock(engine.serviceLock(), course)), 42);
    EXPECT_EQ(course->events, QStringList({"checksum", "step c1", "refresh", "checksum", "step c2"}));
}

TEST_F(SyncEngineTest, UnderTheServiceLockATaskWaitsForTheHolderAndItsFailurePassesOn)
{
    auto order = std::make_shared<QStringList>();
    // The tasks get copies of the gate, and firing this one still wakes the holder, as the copies
    // share one state.
    OneShotEvent gate;
    std::function<QCoro::Task<>(ServiceLockHeld)> holder = [order, gate](ServiceLockHeld) {
        return holdUntil(order, gate);
    };
    std::function<QCoro::Task<>(ServiceLockHeld)> failing = [order](ServiceLockHeld) { return refuse(order); };
    auto first = std::make_shared<TaskOutcome<void>>();
    auto second = std::make_shared<TaskOutcome<void>>();
    runInto<void>(engine.underServiceLock(holder), first);
    // The first task holds the lock, so this one must wait before its body runs; the missing
    // "second" in the list below shows that it does.
    runInto<void>(engine.underServiceLock(failing), second);
    EXPECT_EQ(*order, QStringList({"first in"}));

    gate.fire();
    ASSERT_TRUE(runUntil([&] { return first->finished && second->finished; }));
    EXPECT_EQ(*order, QStringList({"first in", "first out", "second"}));
    EXPECT_THROW(second->take(), std::runtime_error);
    // The second task ended by throwing, and the lock has to be released then just as after a
    // normal end.
    EXPECT_FALSE(engine.serviceLock().isLocked());
}

TEST_F(SyncEngineTest, TheLoopEndsOnceNobodyHoldsItsStore)
{
    auto store = std::make_shared<int>(0);
    auto passes = std::make_shared<int>(0);
    std::weak_ptr<int> weakStore = store;
    // `store` is captured by reference so that the pass resets the test's own pointer. A copy
    // would be one more holder, and the weak pointer would not expire.
    SyncEngine::LoopPass pass = [passes, &store] {
        // The last holder lets go during the turn.
        store.reset();
        return countPass(passes);
    };

    // The loop is given the weak pointer only. The stop flag is not set here, so the loop ends
    // because the pointer has expired after the first pass, and that turn still counts as the last
    // round.
    runTask(engine.runSyncLoop(weakStore, StopFlag(), std::move(pass)));

    EXPECT_EQ(*passes, 1);
    EXPECT_FALSE(engine.running());
    EXPECT_TRUE(engine.lastRound().has_value());
}

TEST_F(SyncEngineTest, ALoopSwitchedOffOrStoppedRunsNoPass)
{
    for (const bool switchedOff : {true, false}) {
        SCOPED_TRACE(switchedOff ? "switched off" : "stopped");
        auto store = std::make_shared<int>(0);
        auto passes = std::make_shared<int>(0);
        StopFlag stopFlag;
        // Set in both rounds because they share one engine: the second switches the loop on again,
        // so that the stop flag alone keeps it from running.
        engine.setSyncLoopOn(!switchedOff);
        if (!switchedOff)
            stopFlag.stop();
        SyncEngine::LoopPass pass = [passes] { return countPass(passes); };

        runTask(engine.runSyncLoop(store, stopFlag, std::move(pass)));

        EXPECT_EQ(*passes, 0);
        EXPECT_FALSE(engine.lastRound().has_value());
        // No turn was begun, so no count-down to a next one exists and the value is -1.
        EXPECT_EQ(engine.secondsToNext(), -1);
    }
}

TEST_F(SyncEngineTest, InTheErrorStateTheLoopTurnsWithoutAPassUntilTheErrorIsCleared)
{
    // The metrics are one instance for the whole process, so both durations are remembered here
    // and put back at the end for the tests that follow.
    const qint64 period = Metrics::instance().dataDuration();
    const qint64 mediaPeriod = Metrics::instance().syncDuration();
    // A short period keeps the wait between two turns to a count-down from 2, which the bounds
    // below rely on.
    Metrics::instance().setDurationsForTesting(2, mediaPeriod);
    // Saved before the loop starts, so that its very first turn already finds the error state.
    engine.saveError(std::make_exception_ptr(std::runtime_error("refused")), ErrorPhase::update);
    auto store = std::make_shared<int>(0);
    auto passes = std::make_shared<int>(0);
    StopFlag stopFlag;
    SyncEngine::LoopPass pass = [passes] { return countPass(passes); };
    auto loop = std::make_shared<TaskOutcome<void>>();
    runInto<void>(engine.runSyncLoop(store, stopFlag, std::move(pass)), loop);

    // The first turn ends without a pass and the wait before the next one begins.
    ASSERT_TRUE(runUntil([&] { return engine.lastRound().has_value(); }, 30s));
    EXPECT_EQ(*passes, 0);
    EXPECT_FALSE(engine.running());
    // The count-down may have taken a step already on a loaded machine.
    EXPECT_GE(engine.secondsToNext(), 1);
    EXPECT_LE(engine.secondsToNext(), 2);

    // The loop is not started anew: it has kept turning, and a turn after the flag is cleared runs
    // the pass.
    engine.initErrorState();
    ASSERT_TRUE(runUntil([&] { return *passes > 0; }, 30s));
    stopFlag.stop();
    // Waits until the loop has really ended, since it works on the engine, which goes away with
    // the fixture.
    ASSERT_TRUE(runUntil([&] { return loop->finished; }, 30s));
    // Brings out a failure of the loop, which would otherwise stay unnoticed in the outcome.
    loop->take();
    Metrics::instance().setDurationsForTesting(period, mediaPeriod);
}

TEST_F(SyncEngineTest, SaveErrorSetsTheMessageAndTheFlagAndRebuildsTheHomeScreenInitErrorStateClearsTheFlagOnly)
{
    FileUpdate failed;
    failed.action = QStringLiteral("create");
    failed.sheetName = QStringLiteral("Clients");
    engine.recordPassFailure(
        std::make_exception_ptr(UpdateException(failed, std::make_exception_ptr(std::runtime_error("refused")))));
    // Offline, a failed pass is simply sent again later: nothing is recorded.
    EXPECT_EQ(*engine.state(), StoreState());
    EXPECT_EQ(hooks->updateCount, 0);

    // Set by hand, because saveError is not given an update; the checks that follow show that it
    // leaves this field alone.
    engine.state()->failedUpdate = failed;
    engine.saveError(std::make_exception_ptr(std::runtime_error("refused")), ErrorPhase::update);
    EXPECT_TRUE(engine.state()->hasError);
    ASSERT_TRUE(engine.state()->message.has_value());
    EXPECT_FALSE(engine.state()->message->isEmpty());
    EXPECT_EQ(engine.state()->failedUpdate, failed);
    EXPECT_EQ(hooks->updateCount, 1);

    engine.initErrorState();
    EXPECT_FALSE(engine.state()->hasError);
    // The message outlives the flag, so a text being present does not mean that the store is in
    // error; hasError decides that.
    EXPECT_TRUE(engine.state()->message.has_value());
    EXPECT_EQ(engine.state()->failedUpdate, failed);

    // Raises the flag again to give clearPassFailure something to clear. Unlike initErrorState it
    // also drops the failed update.
    engine.saveError(std::make_exception_ptr(std::runtime_error("refused")), ErrorPhase::update);
    engine.clearPassFailure();
    EXPECT_FALSE(engine.state()->hasError);
    EXPECT_FALSE(engine.state()->failedUpdate.has_value());
}

TEST_F(SyncEngineTest, OfflineAPassSendsNothingKeepsTheJournalAndClearsTheErrorState)
{
    const QList<FileUpdate> journal{created(QStringLiteral("c1")), created(QStringLiteral("c2"))};
    runTask(local.filesStore()->saveMultipleSheetUpdates(journal));
    // The error is set once, ahead of the loop: the first shape has to clear it and the later ones
    // have to leave it cleared.
    engine.state()->failedUpdate = journal.first();
    engine.saveError(std::make_exception_ptr(std::runtime_error("refused")), ErrorPhase::update);

    for (const SyncPassShape shape : {SyncPassShape::syncLoop, SyncPassShape::synchronizeDatas, SyncPassShape::retry,
                                      SyncPassShape::afterGridWrite, SyncPassShape::beforeOperation}) {
        runTask(engine.synchronizeDatas(shape));

        // Compares whole lists, so both records must still be there, unchanged and in their order.
        EXPECT_EQ(runTask(local.filesStore()->loadSheetUpdates()), journal);
        EXPECT_FALSE(engine.state()->hasError);
        EXPECT_FALSE(engine.state()->failedUpdate.has_value());
        EXPECT_FALSE(local.updateInFlight().has_value());
        EXPECT_FALSE(engine.serviceLock().isLocked());
    }
    // Nor does a refresh read anything.
    runTask(engine.checkAndRefresh());
    // Both values are filled from what the service answers, so they stay empty when nothing was
    // asked of it.
    EXPECT_FALSE(engine.spreadsheetRevision().has_value());
    EXPECT_FALSE(engine.spreadsheetInfos().has_value());
}

