/*
 * Checks an event that fires once and the coroutines that wait for it, with or without a limit.
 * The helpers take the event by value; copies share one state, so firing the test's own object
 * reaches them. A helper runs as soon as it is called, up to its first suspension, so its wait is
 * in place before fire(). Its resumption comes later, from the event loop that the tests turn.
 */
#include "utils/async.h"

#include "support/known_points.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tabulon;
using tabulon::test::processPostedEvents;
using tabulon::test::runTask;
using tabulon::test::runUntil;

namespace {

QCoro::Task<> waitAndCount(OneShotEvent event, std::shared_ptr<int> resumed)
{
    co_await event.wait();
    ++*resumed;
}

QCoro::Task<bool> waitLimited(OneShotEvent event, std::chrono::milliseconds limit)
{
    // True when the event fired, false when the limit ran out first.
    co_return co_await event.waitFor(limit);
}

} // namespace

TEST(OneShotEventTest, WaitersResumeWhenItFires)
{
    OneShotEvent event;
    auto resumed = std::make_shared<int>(0);
    auto first = waitAndCount(event, resumed);
    auto second = waitAndCount(event, resumed);
    // Gives the waiters a chance to run, so the zero below means they are suspended, not merely
    // unscheduled.
    processPostedEvents();
    EXPECT_EQ(*resumed, 0);
    EXPECT_FALSE(event.isFired());

    event.fire();
    // From the event loop, not inside fire().
    EXPECT_EQ(*resumed, 0);
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(*resumed, 2);
}

TEST(OneShotEventTest, FiringEndsALongLimitedWaitAtOnce)
{
    // Keeps the limit at a full 60 s, so a wait that is over after one turn of the loop cannot
    // have run out.
    ScopedTimeFactor factor(1.0);
    OneShotEvent event;
    auto waiting = waitLimited(event, 60s);
    processPostedEvents();
    EXPECT_FALSE(waiting.isReady());
    event.fire();
    // Ended by what the firing posted, long before its limit.
    processPostedEvents();
    ASSERT_TRUE(waiting.isReady());
    EXPECT_TRUE(runTask(std::move(waiting)));
}

TEST(OneShotEventTest, LimitedWaitEndsAtItsLimitWhenNothingFires)
{
    // The 2 s limit becomes 20 ms of real time.
    ScopedTimeFactor factor(0.01);
    OneShotEvent event;
    EXPECT_FALSE(runTask(waitLimited(event, 2s)));
    // The expired wait left nothing behind that a later firing would resume.
    event.fire();
    processPostedEvents();
    EXPECT_TRUE(event.isFired());
}

TEST(OneShotEventTest, FiringTwiceResumesEachWaiterOnce)
{
    OneShotEvent event;
    auto resumed = std::make_shared<int>(0);
    auto waiting = waitAndCount(event, resumed);
    event.fire();
    event.fire();
    runTask(std::move(waiting));
    // A second resumption posted by the second fire() would run here and raise the count to 2.
    processPostedEvents();
    EXPECT_EQ(*resumed, 1);
}

TEST(OneShotEventTest, WaitAfterTheFiringDoesNotSuspend)
{
    OneShotEvent event;
    event.fire();
    auto resumed = std::make_shared<int>(0);
    auto late = waitAndCount(event, resumed);
    EXPECT_TRUE(late.isReady());
    EXPECT_EQ(*resumed, 1);
    auto limited = waitLimited(OneShotEvent(event), 60s);
    EXPECT_TRUE(limited.isReady());
    EXPECT_TRUE(runTask(std::move(limited)));
}

TEST(OneShotEventTest, CopiesShareTheFiring)
{
    OneShotEvent event;
    OneShotEvent copy = event;
    copy.fire();
    EXPECT_TRUE(event.isFired());
}
