// The shell's view of the connection: the refresh loop, failures reported by the back stores, and
// a back store that can no longer be used.

#include "main/shell_fixture.h"
#include "store/back/spreadsheet_infos.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

class ShellConnectivityTest : public ShellTest {
protected:
    // Signed in with one stored spreadsheet, current and loaded; the refresh loop running.
    void startWithOneSpreadsheet()
    {
        user = service->createUser("kim@example.com");
        sheet = spreadsheet(user, "Stock");
        storeSpreadsheets({sheet}, sheet.spreadSheetId);
        storeSignIn(user);
        start();
        ASSERT_TRUE(waitInitialised());
        ASSERT_TRUE(runUntil([&] { return state().currentStore && state().globalState->available(); }));
        ASSERT_TRUE(runUntil([&] { return logCount(QStringLiteral("main refreshTread online")) > 0; }, 30s));
    }

    // A call of the current store's back store that reaches the service.
    void callTheService()
    {
        try {
            runTask(state().currentStore->allFileList());
        } catch (...) {
            // The failure itself is the caller's; the shell's reaction is what counts here.
        }
    }

    // With the delays' clock in the test's hands, the shell asks again each time a second of it
    // has passed, and not before; `asked` counts the questions so far.
    static void expectOneQuestionPerSecond(const std::function<int()> &asked)
    {
        ManualClock clock;
        // The refresh loop waits on this clock once its step has run out and its pass has ended.
        ASSERT_TRUE(clock.takeOver());
        ASSERT_TRUE(runUntilIdle());
        for (int second = 1; second <= 3; ++second) {
            SCOPED_TRACE(second);
            const int before = asked();
            clock.advance(999ms);
            ASSERT_TRUE(runUntilIdle());
            EXPECT_EQ(asked(), before);
            clock.advance(1ms);
            ASSERT_TRUE(runUntil([&] { return asked() > before; }, 30s));
            ASSERT_TRUE(runUntilIdle());
            EXPECT_EQ(asked(), before + 1);
        }
    }

    LocalService::User user;
    SpreadsheetStore sheet;
};

} // namespace

TEST_F(ShellConnectivityTest, StoppedServiceTakesTheShellOfflineUntilTheHealthCheckFindsItAgain)
{
    startWithOneSpreadsheet();
    service->stop();
    callTheService();
    EXPECT_FALSE(state().onlineMode);
    EXPECT_FALSE(state().globalState->online());
    EXPECT_FALSE(state().currentStore->backStore()->available());
    for (const auto &[id, front] : state().stores)
        EXPECT_FALSE(front->backStore()->available());

    // Offline, the health is asked about every second.
    expectOneQuestionPerSecond([] { return logCount(QStringLiteral("check connection OFF")); });

    const int reloadsBefore = logCount(QStringLiteral("loadSheet()"));
    service->start();
    pointAt(*service);
    ASSERT_TRUE(runUntil([&] { return state().onlineMode && state().globalState->online(); }, 30s));
    EXPECT_TRUE(state().currentStore->backStore()->available());
    ASSERT_TRUE(runUntil([&] { return logCount(QStringLiteral("loadSheet()")) > reloadsBefore; }));
    EXPECT_EQ(state().currentStore, state().stores.at(sheet.spreadSheetId));
}

TEST_F(ShellConnectivityTest, HealthIsAskedEverySecondWhileTheServiceIsDown)
{
    startWithOneSpreadsheet();
    service->setDatabaseDown(true);
    callTheService();
    FirstRouteState::setOnlineMode(false);
    FirstRouteState::switchToOffLineMode();
    expectOneQuestionPerSecond([this] { return serviceRequests("GET /v1/status/health"); });
    EXPECT_FALSE(state().onlineMode);
    service->setDatabaseDown(false);
    ASSERT_TRUE(runUntil([&] { return state().onlineMode && state().globalState->online(); }, 30s));
}

TEST_F(ShellConnectivityTest, ServiceDownWithoutSpreadsheetLeavesTheSharedFlag)
{
    user = service->createUser("lea@example.com");
    storeSpreadsheets();
    storeSignIn(user);
    start();
    ASSERT_TRUE(waitInitialised());
    ASSERT_TRUE(runUntil([&] { return state().globalState->available(); }));
    service->stop();
    ASSERT_TRUE(runUntil([&] { return !state().onlineMode; }, 30s));
    EXPECT_EQ(state().currentStore, nullptr);
    EXPECT_TRUE(state().globalState->online());
}

TEST_F(ShellConnectivityTest, ClearedTokenRaisesSigninRequiredOnceAtTheNextPass)
{
    startWithOneSpreadsheet();
    const int passes = logCount(QStringLiteral("main refreshTread online"));
    state().globalState->account()->sign()->setToken(std::nullopt);
    ASSERT_TRUE(runUntil([&] { return state().signinRequired; }, 30s));
    EXPECT_EQ(logCount(QStringLiteral("Backstore not available")), 1);
    ASSERT_TRUE(runUntil([&] { return logCount(QStringLiteral("main refreshTread online")) >= passes + 2; }, 30s));
    EXPECT_EQ(logCount(QStringLiteral("Backstore not available")), 1);
    EXPECT_TRUE(state().signinRequired);
    EXPECT_TRUE(state().onlineMode);
}

TEST_F(ShellConnectivityTest, TokenRevokedAtTheServiceRaisesSigninRequiredAtTheNextCall)
{
    startWithOneSpreadsheet();
    const std::optional<QString> token = state().globalState->account()->sign()->token();
    ASSERT_TRUE(token.has_value());
    ASSERT_EQ(service->call("POST", "auth/logout", token->toStdString()).status / 100, 2);
    EXPECT_FALSE(state().signinRequired);
    callTheService();
    EXPECT_TRUE(state().signinRequired);
    EXPECT_FALSE(state().globalState->available());
    // Not a network failure: the shell stays online.
    EXPECT_TRUE(state().onlineMode);
}
