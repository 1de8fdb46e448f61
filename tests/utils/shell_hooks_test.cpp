/*
 * Checks how refresh reports and failures reach the installed ShellHooks and what the fake hooks
 * do with them. ShellHooks::install replaces the one object that ShellHooks::instance hands out,
 * so hooks left installed would be met by later tests. The tests of the fake go through
 * ScopedFakeShellHooks, report through instance() and then read what the fake recorded or did to
 * the states it watches.
 */
#include "utils/shell_hooks.h"

#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_account.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/impl/cloud/cloud_sign.h"
#include "support/fake_shell_hooks.h"
#include "support/qstring_printer.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <stdexcept>

using namespace tabulon;
using namespace tabulon::test;

namespace {

std::shared_ptr<CloudAccount> signedInAccount()
{
    auto sign = std::make_shared<CloudSign>();
    sign->setToken(QStringLiteral("token"));
    return std::make_shared<CloudAccount>(QStringLiteral("alice@example.com"), sign);
}

SpreadsheetInfos summary(const QString &id)
{
    SpreadsheetInfos infos;
    infos.id = id;
    infos.name = QStringLiteral("Tasks");
    return infos;
}

// Its report of a failure waits until the test resumes it.
class GatedShellHooks : public FakeShellHooks {
public:
    // Awaiter that suspends each time and leaves the coroutine's handle in the hooks, so the
    // report goes no further until that handle is resumed.
    struct Gate {
        GatedShellHooks *hooks;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) noexcept { hooks->waiter = h; }
        void await_resume() const noexcept {}
    };

    // The push_back after the wait writes to a member, so the hooks must still be alive when the
    // coroutine goes on. The lifetime test below depends on this.
    QCoro::Task<> notifyException(std::exception_ptr error) override
    {
        co_await Gate{this};
        notifiedExceptions.push_back(error);
    }

    std::coroutine_handle<> waiter;
};

// The co_return is not reached, but it makes the function a coroutine: the exception is kept in
// the task and comes out where the task is awaited, not at the call.
QCoro::Task<> refusedRequest()
{
    throw std::runtime_error("refused");
    co_return;
}

} // namespace

TEST(ShellHooksTest, WithoutAShellTheRefreshReportsDoNothing)
{
    ShellHooks::install(nullptr);
    // After a null install, instance() still gives an object that can be called, one that says it
    // is not live.
    const std::shared_ptr<ShellHooks> hooks = ShellHooks::instance();
    EXPECT_FALSE(hooks->isLive());
    EXPECT_NO_THROW(hooks->didUpdateSheetStore(summary(QStringLiteral("1")), QStringLiteral("OK")));
    EXPECT_NO_THROW(hooks->didUpdateSheetStoreForbidden(QStringLiteral("1")));
    EXPECT_NO_THROW(hooks->didUpdateSheetStoreNotFound(QStringLiteral("1")));
}

TEST(ShellHooksTest, HooksReplacedWhileTheirReportRunsLiveUntilItEnds)
{
    auto hooks = std::make_shared<GatedShellHooks>();
    const std::weak_ptr<GatedShellHooks> watched = hooks;
    ShellHooks::install(hooks);
    // The call runs at once as far as the gate: the request fails, the failure goes to
    // notifyException, and waiter is set before the task is returned.
    auto call = CloudBackStore::callServiceFor(nullptr, [] { return refusedRequest(); });
    ASSERT_TRUE(hooks->waiter);

    // The shell puts the null hooks back while the report waits.
    const std::coroutine_handle<> waiter = hooks->waiter;
    // Once the test's pointer and the installed one are gone, just the running report can hold the
    // hooks. The handle was copied out first because hooks is null from here on.
    hooks.reset();
    ShellHooks::install(nullptr);
    ASSERT_FALSE(watched.expired());
    waiter.resume();

    // Reporting does not swallow the failure: the caller still gets the runtime_error.
    EXPECT_THROW(runTask(std::move(call)), std::runtime_error);
    EXPECT_TRUE(watched.expired());
}

TEST(FakeShellHooksTest, RecordsTheRefreshReports)
{
    ScopedFakeShellHooks hooks;
    ShellHooks::instance()->didUpdateSheetStore(summary(QStringLiteral("7")), std::nullopt);
    ShellHooks::instance()->didUpdateSheetStore(summary(QStringLiteral("8")), QStringLiteral("WARN"));
    ShellHooks::instance()->didUpdateSheetStoreForbidden(QStringLiteral("9"));
    ShellHooks::instance()->didUpdateSheetStoreNotFound(QStringLiteral("10"));
    ASSERT_EQ(hooks->sheetStoreUpdates.size(), 2u);
    EXPECT_EQ(hooks->sheetStoreUpdates[0].infos.id, QStringLiteral("7"));
    EXPECT_EQ(hooks->sheetStoreUpdates[0].code, std::nullopt);
    EXPECT_EQ(hooks->sheetStoreUpdates[1].code, QStringLiteral("WARN"));
    EXPECT_EQ(hooks->forbiddenSpreadsheets, std::vector<QString>{QStringLiteral("9")});
    EXPECT_EQ(hooks->notFoundSpreadsheets, std::vector<QString>{QStringLiteral("10")});
}

TEST(FakeShellHooksTest, NetworkFailuresAndTimeOutsTakeTheWatchedStatesOffline)
{
    struct Case {
        const char *name;
        std::exception_ptr error;
        bool offline;
    };
    const std::vector<Case> cases{
        {"network", std::make_exception_ptr(NetworkException(QNetworkReply::ConnectionRefusedError, QStringLiteral("refused"))), true},
        {"time-out", std::make_exception_ptr(TimeoutException(QStringLiteral("late"))), true},
        {"other", std::make_exception_ptr(std::runtime_error("refused by the service")), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedFakeShellHooks hooks;
        auto first = std::make_shared<BackStoreGlobalState>();
        auto second = std::make_shared<BackStoreGlobalState>();
        hooks->watch(first);
        hooks->watch(second);
        // Both states start out available, so an offline state below can come from nothing but the
        // notification.
        runTask(ShellHooks::instance()->setAccount(signedInAccount()));
        ASSERT_TRUE(first->available());
        ASSERT_TRUE(second->available());

        runTask(ShellHooks::instance()->notifyException(c.error));
        EXPECT_EQ(first->online(), !c.offline);
        EXPECT_EQ(second->online(), !c.offline);
        EXPECT_EQ(hooks->notifiedExceptions.size(), 1u);

        // Going online needs no second setAccount, and it leaves a state that never went offline
        // as it was.
        hooks->goOnline();
        EXPECT_TRUE(first->available());
        EXPECT_TRUE(second->available());
    }
}

TEST(FakeShellHooksTest, SetAccountInstallsTheAccountInEveryWatchedState)
{
    ScopedFakeShellHooks hooks;
    auto state = std::make_shared<BackStoreGlobalState>();
    hooks->watch(state);
    const auto account = signedInAccount();
    runTask(ShellHooks::instance()->setAccount(account));
    // Shared pointers compare by address: the state must hold this very account, not an equal one.
    EXPECT_EQ(state->account(), account);
    EXPECT_TRUE(state->online());
    EXPECT_EQ(hooks->accounts.size(), 1u);
}
