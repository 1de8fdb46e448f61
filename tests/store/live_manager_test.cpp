/*
 * Checks that a delayed refresh goes to the page the live manager holds when its wait ends, not to
 * the one held when the change was announced. Each test registers a page double with setKey, calls
 * updateLiveEditors, and completes the returned task with runTask; what a test changes between
 * those two calls happens during the wait. The manager is a single shared instance, so the fixture
 * resets it on both sides of a test.
 */
#include "store/live_manager.h"

#include "support/run_task.h"
#include "utils/async.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace tabulon;
using tabulon::test::runTask;

namespace {

// Stands in for the data management page.
class PageDouble : public LiveDataPage {
public:
    bool shown = true;
    int refreshes = 0;

    bool isShown() const override { return shown; }
    QCoro::Task<> updateSpreadsheet() override
    {
        ++refreshes;
        co_return;
    }
};

class LiveManagerTest : public ::testing::Test {
protected:
    void SetUp() override { LiveManager::resetForTesting(); }
    void TearDown() override { LiveManager::resetForTesting(); }

    ScopedTimeFactor factor{0.1};
    // Bound when the fixture is constructed, before SetUp runs, so resetForTesting has to clear
    // the instance in place for this reference to stay usable.
    LiveManager &manager = LiveManager::instance();
};

} // namespace

TEST_F(LiveManagerTest, NoPageRegisteredDoesNothing)
{
    EXPECT_EQ(manager.key(), nullptr);
    EXPECT_NO_THROW(runTask(manager.updateLiveEditors()));
    EXPECT_EQ(manager.key(), nullptr);
}

TEST_F(LiveManagerTest, RegisteredPageIsRefreshedOnceAfterTheWait)
{
    auto page = std::make_shared<PageDouble>();
    manager.setKey(page);
    QElapsedTimer clock;
    clock.start();
    auto pending = manager.updateLiveEditors();
    // The call runs only as far as the wait, so the count must still be zero here.
    EXPECT_EQ(page->refreshes, 0);
    runTask(std::move(pending));
    EXPECT_EQ(page->refreshes, 1);
    // 200 ms scaled by 0.1; coarse timers may fire a little early.
    EXPECT_GE(clock.elapsed(), 18);
}

TEST_F(LiveManagerTest, PageThatGoesOrHidesDuringTheWaitIsNotRefreshed)
{
    auto hidden = std::make_shared<PageDouble>();
    manager.setKey(hidden);
    auto pending = manager.updateLiveEditors();
    hidden->shown = false;
    runTask(std::move(pending));
    EXPECT_EQ(hidden->refreshes, 0);

    auto gone = std::make_shared<PageDouble>();
    manager.setKey(gone);
    pending = manager.updateLiveEditors();
    // The test gives up its own pointer during the wait; the page dies only if neither the manager
    // nor the suspended task owns it.
    std::weak_ptr<PageDouble> watch = gone;
    gone.reset();
    runTask(std::move(pending));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(manager.key(), nullptr);
}

TEST_F(LiveManagerTest, ThePageRegisteredWhenTheWaitEndsIsTheOneRefreshed)
{
    auto first = std::make_shared<PageDouble>();
    auto second = std::make_shared<PageDouble>();
    manager.setKey(first);
    auto pending = manager.updateLiveEditors();
    manager.setKey(second);
    runTask(std::move(pending));
    EXPECT_EQ(first->refreshes, 0);
    EXPECT_EQ(second->refreshes, 1);
}

TEST_F(LiveManagerTest, ResetClearsTheKey)
{
    auto page = std::make_shared<PageDouble>();
    manager.setKey(page);
    EXPECT_EQ(manager.key(), page);
    manager.reset();
    EXPECT_EQ(manager.key(), nullptr);
    runTask(manager.updateLiveEditors());
    EXPECT_EQ(page->refreshes, 0);
}

TEST_F(LiveManagerTest, EachChangeRefreshesThePageOnce)
{
    auto page = std::make_shared<PageDouble>();
    manager.setKey(page);
    // Three waits overlap here and are not merged into one: each ends with its own refresh, hence
    // 3.
    auto a = manager.updateLiveEditors();
    auto b = manager.updateLiveEditors();
    auto c = manager.updateLiveEditors();
    runTask(std::move(a));
    runTask(std::move(b));
    runTask(std::move(c));
    EXPECT_EQ(page->refreshes, 3);
}
