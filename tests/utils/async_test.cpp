#include "utils/async.h"

#include "support/fake_shell_hooks.h"
#include "support/run_task.h"
#include "utils/error_handler.h"
#include "utils/logger.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace tabulon;
using tabulon::test::runTask;

namespace {

QCoro::Task<> holdLock(AsyncMutex &mutex, std::vector<int> &entered, int id, std::chrono::milliseconds hold)
{
    auto guard = co_await mutex.lock();
    entered.push_back(id);
    co_await delay(hold);
}

QCoro::Task<> holdLockAndThrow(AsyncMutex &mutex)
{
    auto guard = co_await mutex.lock();
    co_await delay(1ms);
    throw std::runtime_error("holder failed");
}

QCoro::Task<> awaitAll(std::vector<QCoro::Task<>> tasks)
{
    for (auto &task : tasks)
        co_await task;
}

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
    auto next = holdLock(mutex, entered, 2, 0ms);
    EXPECT_THROW(runTask(std::move(failing)), std::runtime_error);
    runTask(std::move(next));
    EXPECT_EQ(entered, std::vector<int>{2});
    EXPECT_FALSE(mutex.isLocked());
}

TEST(AsyncMutexTest, EarlyReleaseLetsTheNextWaiterIn)
{
    AsyncMutex mutex;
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
    QElapsedTimer clock;
    clock.start();
    try {
        runTask(withTimeout(answerAfter(300ms, sideEffect), 20ms, QStringLiteral("too slow")));
        FAIL() << "expected a time-out";
    } catch (const TimeoutException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("too slow"));
    }
    EXPECT_LT(clock.elapsed(), 250);
    EXPECT_EQ(*sideEffect, 0);
    // The abandoned task finishes later; its result lands in the dropped state, nothing else.
    ASSERT_TRUE(tabulon::test::runUntil([&] { return *sideEffect == 42; }));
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
        EXPECT_EQ(e.message(), QStringLiteral("Operation timed out after 120 seconds"));
    }
    // Let the abandoned task end before the next test.
    EXPECT_TRUE(tabulon::test::runUntil([&] { return *sideEffect == 42; }));
}

TEST(WithTimeoutTest, FailureWithinTheLimitPassesThrough)
{
    EXPECT_THROW(runTask(withTimeout(failAfter(1ms), 5s)), std::logic_error);
}

TEST(SpawnTest, ExceptionOfASpawnedTaskReachesTheErrorHandler)
{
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

TEST(DelayTest, SixtyStepsOfOneSecondRunInMillisecondsUnderTheTimeFactor)
{
    ScopedTimeFactor fast(0.0001);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(runTask(loopSixtySeconds(StopFlag())), 60);
    EXPECT_LT(clock.elapsed(), 1000);
}

TEST(DelayTest, StoppedFlagEndsTheSleepBeforeTheNextStep)
{
    StopFlag flag;
    flag.stop();
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(runTask(sleepSteps(flag, 60)));
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_EQ(runTask(loopSixtySeconds(flag)), 0);
}

TEST(TimeFactorTest, ScalesAndRounds)
{
    ScopedTimeFactor factor(0.5);
    EXPECT_EQ(TimeFactor::scale(3ms), 2ms);
    EXPECT_EQ(TimeFactor::scale(1000ms), 500ms);
    EXPECT_EQ(TimeFactor::scale(-5ms), 0ms);
}
