/*
 * Exercises the coroutine helpers: the mutex, time limits, spawned tasks, and delays with their
 * clock and scale. Small coroutines leave traces in vectors or shared counters; the tests run them
 * with runTask or runUntil, or move a ManualClock by hand where an exact moment or order matters.
 * A coroutine runs at once up to its first suspension, so the order in which tasks are created is
 * the order in which they queue. Clock and time factor are set through scoped objects, so that one
 * test's setting does not reach the next.
 */
#include "utils/async.h"

#include "support/known_points.h"
#include "support/fake_shell_hooks.h"
#include "support/run_task.h"
#include "utils/error_handler.h"
#include "utils/logger.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace tabulon;
using tabulon::test::ManualClock;
using tabulon::test::runTask;

namespace {

// The id is noted once the lock is granted, so `entered` shows the order of entry, not of asking.
// Mutex and vector are held by reference and must outlive the task.
QCoro::Task<> holdLock(AsyncMutex &mutex, std::vector<int> &entered, int id, std::chrono::milliseconds hold)
{
    auto guard = co_await mutex.lock();
    entered.push_back(id);
    co_await delay(hold);
}

// Suspends before it throws, so that another task can queue behind it first. Unwinding destroys
// the guard, and that is what frees the lock.
QCoro::Task<> holdLockAndThrow(AsyncMutex &mutex)
{
    auto guard = co_await mutex.lock();
    co_await delay(1ms);
    throw std::runtime_error("holder failed");
}

// The tasks are already running when they arrive here; awaiting them in turn gathers their ends
// and does not decide who enters first.
QCoro::Task<> awaitAll(std::vector<QCoro::Task<>> tasks)
{
    for (auto &task : tasks)
        co_await task;
}

// Leaves two traces: the 42 shows that the body ran to its end even when the returned 7 is
// dropped. The shared pointer keeps the target alive for a task that was abandoned and ends late.
QCoro::Task<int> answerAfter(std::chrono::milliseconds wait, std::shared_ptr<int> sideEffect)
{
    co_await delay(wait);
    *sideEffect = 42;
    co_return 7;
}

QCoro::Task<> failAfter(std::chrono::milliseconds wait)
{
    co_await delay(wait);
    throw std::logic_error("spawned failure");
}

QCoro::Task<int> loopSixtySeconds(StopFlag flag)
{
    int steps = 0;
    for (int i = 0; i < 60; ++i) {
        // False means the flag was stopped, and the step is then not counted.
        if (!co_await sleepSteps(flag, 1))
            break;
        ++steps;
    }
    co_return steps;
}

} // namespace

TEST(AsyncMutexTest, ContendingTasksEnterInCallOrder)
{
    AsyncMutex mutex;
    std::vector<int> entered;
    std::vector<QCoro::Task<>> tasks;
    // The first holds the lock long enough for the others to queue behind it.
    tasks.push_back(holdLock(mutex, entered, 1, 20ms));
    tasks.push_back(holdLock(mutex, entered, 2, 0ms));
    tasks.push_back(holdLock(mutex, entered, 3, 0ms));
    // Task 1 took the free lock within its own call and is not waiting; tasks 2 and 3 are.
    EXPECT_EQ(mutex.waiting(), 2u);
    runTask(awaitAll(std::move(tasks)));
    EXPECT_EQ(entered, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(mutex.isLocked());
}

TEST(AsyncMutexTest, HolderThatThrowsReleasesTheLock)
{
    AsyncMutex mutex;
    std::vector<int> entered;
    auto failing = holdLockAndThrow(mutex);
    // Queues while the failing holder is still in its 1 ms delay, as the event loop has not turned
    // since that call.
    auto next = holdLock(mutex, entered, 2, 0ms);
    EXPECT_THROW(runTask(std::move(failing)), std::runtime_error);
    runTask(std::move(next));
    EXPECT_EQ(entered, std::vector<int>{2});
    EXPECT_FALSE(mutex.isLocked());
}

TEST(AsyncMutexTest, EarlyReleaseLetsTheNextWaiterIn)
{
    AsyncMutex mutex;
    // The guard is handed out of the coroutine, so the lock stays held after the task has ended,
    // until release().
    auto guard = runTask([](AsyncMutex &m) -> QCoro::Task<AsyncMutex::Guard> { co_return co_await m.lock(); }(mutex));
    EXPECT_TRUE(mutex.isLocked());
    std::vector<int> entered;
    auto waiter = holdLock(mutex, entered, 5, 0ms);
    EXPECT_TRUE(entered.empty());
    guard.release();
    runTask(std::move(waiter));
    EXPECT_EQ(entered, std::vector<int>{5});
}

TEST(WithTimeoutTest, AnswerWithinTheLimitPassesThrough)
{
    auto sideEffect = std::make_shared<int>(0);
    EXPECT_EQ(runTask(withTimeout(answerAfter(1ms, sideEffect), 5s)), 7);
    EXPECT_EQ(*sideEffect, 42);
}

TEST(WithTimeoutTest, FailsAtTheLimitAndDropsTheLateResult)
{
    auto sideEffect = std::make_shared<int>(0);
    // The task's 300 ms do not pass until the test moves the clock: only the limit can end the wait.
    ManualClock clock;
    try {
        runTask(withTimeout(answerAfter(300ms, sideEffect), 20ms, QStringLiteral("too slow")));
        FAIL() << "expected a time-out";
    } catch (const TimeoutException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("too slow"));
    }
    // Still 0: the time-out ended the wait, not the task behind it.
    EXPECT_EQ(*sideEffect, 0);
    // The abandoned task finishes later; its result lands in the dropped state, nothing else.
    clock.advance(300ms);
    // By the time advance() returns, the delay is over and the coroutine has written its result.
    EXPECT_EQ(*sideEffect, 42);
}

TEST(WithTimeoutTest, LimitIsScaledByTheTimeFactorAndNamedInTheDefaultMessage)
{
    ScopedTimeFactor fast(0.001);
    auto sideEffect = std::make_shared<int>(0);
    try {
        // 120 s of limit become 120 ms; the task would need 300 s (300 ms scaled).
        runTask(withTimeout(answerAfter(300s, sideEffect), 120s), 5s);
        FAIL() << "expected a time-out";
    } catch (const TimeoutException &e) {
        // The message names the limit as the caller gave it, not the 120 ms it was scaled to.
        EXPECT_EQ(e.message(), QStringLiteral("Operation timed out after 120 seconds"));
    }
    // Let the abandoned task end before the next test.
    EXPECT_TRUE(tabulon::test::runUntil([&] { return *sideEffect == 42; }));
}

namespace {

// What a limited call ended with, in the order the calls ended: its time-out's message, or its
// answer.
QCoro::Task<> noteEnd(QCoro::Task<int> limited, QString answered, std::shared_ptr<QStringList> ends)
{
    try {
        co_await limited;
        ends->append(answered);
    } catch (const TimeoutException &e) {
        ends->append(e.message());
    }
}

} // namespace

TEST(WithTimeoutTest, LimitsPendingTogetherEachEndAtTheirOwnTime)
{
    struct Call {
        std::chrono::milliseconds limit;
        // Held: its answer comes only when the test moves the clock, so only the limit ends it.
        bool held;
        QString name;
    };
    struct Case {
        const char *what;
        std::vector<Call> calls;
        QStringList ends;
    };
    // "between" is a timer of its own at 200 ms: the 20 ms limit must end before it, the 400 ms
    // one after it, whatever limit was waited for first.
    const std::vector<Case> cases = {
        {"nearer limit started second", {{400ms, true, "far"}, {20ms, true, "near"}}, {"near", "between", "far"}},
        {"nearer limit started first", {{20ms, true, "near"}, {400ms, true, "far"}}, {"near", "between", "far"}},
        {"the first call answers before its limit",
         {{20ms, false, "quick"}, {400ms, true, "far"}},
         {"quick answered", "between", "far"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Holds back the answers only: the limits and the 200 ms timer run on real time, so they
        // end without the clock being moved.
        ManualClock clock;
        auto ends = std::make_shared<QStringList>();
        QTimer::singleShot(200ms, [ends] { ends->append(QStringLiteral("between")); });
        for (const Call &call : c.calls) {
            // A held answer needs an hour of clock time. A delay of 0 ms is a yield that the event
            // loop ends even under a manual clock, so "quick" answers ahead of its 20 ms limit.
            auto answer = answerAfter(call.held ? 1h : 0ms, std::make_shared<int>(0));
            // The name is also the time-out's message: a call that runs out is noted as "far", one
            // that answers as "far answered".
            spawn(noteEnd(withTimeout(std::move(answer), call.limit, call.name), call.name + QStringLiteral(" answered"),
                          ends));
        }
        // In the first case the entries come at about 20, 200 and 400 ms, well within runUntil's
        // 10 seconds.
        EXPECT_TRUE(tabulon::test::runUntil([&] { return ends->size() == c.ends.size(); }));
        EXPECT_EQ(*ends, c.ends);
        // The abandoned calls end here; their answers are dropped.
        clock.advance(1h);
    }
}

TEST(WithTimeoutTest, FailureWithinTheLimitPassesThrough)
{
    EXPECT_THROW(runTask(withTimeout(failAfter(1ms), 5s)), std::logic_error);
}

TEST(SpawnTest, ExceptionOfASpawnedTaskReachesTheErrorHandler)
{
    // The search below goes through all the messages kept, so one left by an earlier test could
    // satisfy it.
    Logger::resetForTesting();
    spawn(failAfter(1ms));
    ASSERT_TRUE(tabulon::test::runUntil([] {
        for (const auto &line : Logger::debugMessages())
            if (line.contains(QStringLiteral("==> ASYNC spawned failure")))
                return true;
        return false;
    }));
}

TEST(SpawnTest, SignInRequiredOfASpawnedTaskRaisesTheFlag)
{
    tabulon::test::ScopedFakeShellHooks hooks;
    // The lambda is a temporary that is gone after this statement, while its coroutine resumes
    // later. It must therefore capture nothing; captures would be read from a destroyed object.
    spawn([]() -> QCoro::Task<> {
        co_await delay(1ms);
        throw PlatformException(QStringLiteral("sign_in_required"));
    }());
    ASSERT_TRUE(tabulon::test::runUntil([&] { return !hooks->signinRequiredCalls.empty(); }));
    EXPECT_EQ(hooks->signinRequiredCalls, std::vector<bool>{true});
}

TEST(SpawnTest, SpawnedValueTaskRunsToCompletion)
{
    auto sideEffect = std::make_shared<int>(0);
    spawn(answerAfter(1ms, sideEffect));
    EXPECT_TRUE(tabulon::test::runUntil([&] { return *sideEffect == 42; }));
}

TEST(DelayTest, SixtyStepsOfOneSecondRunUnderTheTimeFactor)
{
    // Unscaled, the loop would outlast the run's 30-second limit (a benchmark reports the time).
    ScopedTimeFactor fast(0.0001);
    EXPECT_EQ(runTask(loopSixtySeconds(StopFlag()), 30s), 60);
}

TEST(DelayTest, SixtyStepsOfOneSecondEndWithTheirSixtiethSecond)
{
    ManualClock clock;
    auto loop = loopSixtySeconds(StopFlag());
    // One move carries the loop through 59 steps, each started while the clock is under way, and
    // stops 1 ms short of the end of the sixtieth.
    clock.advance(59'999ms);
    EXPECT_FALSE(loop.isReady());
    clock.advance(1ms);
    ASSERT_TRUE(loop.isReady());
    EXPECT_EQ(runTask(std::move(loop)), 60);
}

TEST(DelayTest, StoppedFlagEndsTheSleepBeforeTheNextStep)
{
    StopFlag flag;
    flag.stop();
    // The number of delays started so far. Finding it unchanged at the end shows that neither the
    // sleep nor the loop began one.
    const quint64 started = DelayClock::started();
    // Ended without waiting a step.
    auto sleep = sleepSteps(flag, 60);
    ASSERT_TRUE(sleep.isReady());
    EXPECT_FALSE(runTask(std::move(sleep)));
    EXPECT_EQ(runTask(loopSixtySeconds(flag)), 0);
    EXPECT_EQ(DelayClock::started(), started);
}

TEST(DelayClockTest, MarksTellWhenEveryDelayStartedSoFarHasRunOut)
{
    auto shortOne = delay(1ms);
    // Covers `shortOne` but not the delay started next, which counts as mark + 1 and is still
    // running at the end.
    const quint64 mark = DelayClock::started();
    EXPECT_TRUE(DelayClock::runningUpTo(mark));
    auto later = delay(60s); // started after the mark
    ASSERT_TRUE(tabulon::test::runUntil([mark] { return !DelayClock::runningUpTo(mark); }));
    EXPECT_TRUE(shortOne.isReady());
    EXPECT_FALSE(later.isReady());
    EXPECT_FALSE(DelayClock::runningUpTo(mark));
    EXPECT_TRUE(DelayClock::runningUpTo(mark + 1));
}

TEST(DelayClockTest, AManualClockEndsDelaysInTheOrderOfTheirEndsIncludingThoseStartedOnTheWay)
{
    ManualClock clock;
    std::vector<QString> ends;
    // This lambda and the next need names that last to the end of the test: their coroutines reach
    // `ends` through the lambda object after each suspension.
    const auto waitThen = [&ends](std::chrono::milliseconds wait, QString name) -> QCoro::Task<> {
        co_await delay(wait);
        ends.push_back(name);
    };
    const auto chained = [&]() -> QCoro::Task<> {
        co_await delay(100ms);
        ends.push_back(QStringLiteral("100"));
        co_await delay(50ms); // ends at 150, before the 200 started first
        ends.push_back(QStringLiteral("150"));
    };
    // Started first but due last, so an order by start would show.
    auto slow = waitThen(200ms, QStringLiteral("200"));
    auto twoSteps = chained();
    // A yield is no delay: the event loop ends it.
    auto yield = delay(0ms);
    tabulon::test::processPostedEvents();
    EXPECT_TRUE(yield.isReady());

    clock.advance(99ms);
    EXPECT_TRUE(ends.empty());
    // Goes from 99 to 199. The first delay ends at 100 and the next one, started on the way, at
    // 150. Were the second counted from the target of the move, it would end at 249 and be missing
    // here.
    clock.advance(100ms);
    EXPECT_EQ(ends, (std::vector<QString>{QStringLiteral("100"), QStringLiteral("150")}));
    clock.advance(1ms);
    EXPECT_EQ(ends, (std::vector<QString>{QStringLiteral("100"), QStringLiteral("150"), QStringLiteral("200")}));
    EXPECT_TRUE(slow.isReady());
    EXPECT_TRUE(twoSteps.isReady());
}

TEST(DelayClockTest, LeavingTheManualClockGivesRunningDelaysTheRestOfTheirTime)
{
    auto ended = std::make_shared<int>(0);
    // Lets the task start under the manual clock and outlive it.
    std::optional<QCoro::Task<int>> waiting;
    {
        ManualClock clock;
        waiting.emplace(answerAfter(10min, ended));
        clock.advance(10min - 5ms);
        EXPECT_EQ(*ended, 0);
    }
    // Five milliseconds are left, on a timer now.
    EXPECT_EQ(runTask(std::move(*waiting), 30s), 7);
    EXPECT_EQ(*ended, 42);
}

TEST(TimeFactorTest, ScalesAndRounds)
{
    ScopedTimeFactor factor(0.5);
    // 3 × 0.5 is 1.5 and rounds up to 2; cutting off the fraction would give 1.
    EXPECT_EQ(TimeFactor::scale(3ms), 2ms);
    EXPECT_EQ(TimeFactor::scale(1000ms), 500ms);
    // A negative time becomes zero rather than a scaled negative one.
    EXPECT_EQ(TimeFactor::scale(-5ms), 0ms);
}
