// Start-up of the real main window over the local service.

#include "main/shell_fixture.h"

#include "support/widget_lookup.h"

#include <QElapsedTimer>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Checks what the main window builds at start-up from the preferences: nothing stored, a type
// alone, or several spreadsheets with a signed-in account. The tests store their records first,
// call start(), wait for initialisation and then read state(), the widgets and the log. The log
// serves to count facades and to prove the order of steps, which the final state cannot show.
class ShellStartTest : public ShellTest {};

} // namespace

TEST_F(ShellStartTest, FirstStartShowsThePromptLoadingThenSigninAndStartsTheRefreshLoop)
{
    // Requests are counted from here, so that one made before the window existed is not taken for
    // the refresh loop's.
    const int healthBefore = serviceRequests("GET /v1/status/health");
    QElapsedTimer clock;
    clock.start();
    MainWindow &w = start();
    EXPECT_EQ(w.size(), QSize(MainWindow::kWidth, MainWindow::kHeight));
    // Read straight after start(), before the event loop has run initialisation, when the prompt
    // still shows its loading text.
    EXPECT_TRUE(widgetShown(w, "loadingText"));
    EXPECT_FALSE(widgetShown(w, "signInPanel"));
    ASSERT_TRUE(waitInitialised());
    EXPECT_TRUE(widgetShown(w, "signInPanel"));
    EXPECT_EQ(findWidget<QPushButton>(w, "signInButton")->text(), QStringLiteral("Signin"));
    EXPECT_FALSE(state().backStoreReady);
    EXPECT_TRUE(state().stores.empty());
    EXPECT_EQ(state().currentStore, nullptr);
    expectScreenshot(&w, QStringLiteral("sign-in-prompt"));

    // The first health request comes 3 s + 10 s (scaled) after construction.
    ASSERT_TRUE(runUntil([&] { return serviceRequests("GET /v1/status/health") > healthBefore; }, 30s));
    // With a factor of 0.1 this is 1300 ms, and the check accepts 1170 ms or more.
    const double expected = 13000 * kShellTimeFactor;
    EXPECT_GE(clock.elapsed(), qint64(expected * 0.9));
    EXPECT_TRUE(state().refreshRunning());
}

TEST_F(ShellStartTest, StoredSpreadsheetsEachGetAFacadeAndASilentSignInAndTheCurrentIsTakenFromStores)
{
    const auto user = service->createUser("ann@example.com");
    const SpreadsheetStore first = spreadsheet(user, "First");
    const SpreadsheetStore second = spreadsheet(user, "Second");
    // The second record is the current one, so falling back to the first would fail the test.
    storeSpreadsheets({first, second}, second.spreadSheetId);
    storeSignIn(user);

    start();
    ASSERT_TRUE(waitInitialised());
    ASSERT_TRUE(runUntil([&] { return state().currentStore != nullptr; }));
    ASSERT_EQ(state().stores.size(), 2u);
    // The same object is expected, not an equal one: a second facade for the spreadsheet would
    // have its own state.
    EXPECT_EQ(state().currentStore, state().stores.at(second.spreadSheetId));
    EXPECT_EQ(logCount(QStringLiteral("Current store is NULL")), 0);
    EXPECT_EQ(logCount(QStringLiteral("create store ")), 2);
    EXPECT_TRUE(state().backStoreReady);
    // Each stored spreadsheet's factory and the home screen's own sign in silently.
    ASSERT_TRUE(runUntil([&] { return logCount(QStringLiteral("setAccount ann@example.com")) == 3; }));
    ASSERT_NE(state().account, nullptr);
    EXPECT_EQ(state().account->email(), QStringLiteral("ann@example.com"));
    EXPECT_TRUE(state().globalState->available());
    // In start-up order: the facades before the current one's loading.
    const auto lines = Logger::debugMessages();
    // Index of the first log line that contains the text, or -1 if none does. The lines are copied
    // once, so all positions refer to the same list.
    const auto position = [&](const QString &text) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].contains(text))
                return int(i);
        return -1;
    };
    EXPECT_LT(position(QStringLiteral("create store Second")), position(QStringLiteral("loadSheet()")));
    EXPECT_LT(position(QStringLiteral("init sheet stores")), position(QStringLiteral("create store First")));
}

// A call without records is enough to make backStoreReady true, while the first start, which
// stores nothing, leaves it false.
TEST_F(ShellStartTest, StoredTypeWithoutCurrentSpreadsheetOnlyPreparesTheHomeFactory)
{
    storeSpreadsheets();
    MainWindow &w = start();
    ASSERT_TRUE(waitInitialised());
    EXPECT_TRUE(state().backStoreReady);
    ASSERT_TRUE(runUntil([&] { return state().backStoreFactory->manager() != nullptr; }));
    EXPECT_EQ(state().currentStore, nullptr);
    EXPECT_TRUE(state().stores.empty());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(widgetShown(w, "homeContent"));
    EXPECT_EQ(w.findChild<QWidget *>(QStringLiteral("backstoreSwitcher")), nullptr);
}

TEST_F(ShellStartTest, OverlappingLoadSheetRunsShareOneFacade)
{
    const auto user = service->createUser("bob@example.com");
    storeSpreadsheets();
    storeSignIn(user);
    start();
    ASSERT_TRUE(waitInitialised());
    const SpreadsheetStore sheet = spreadsheet(user, "Fresh");
    // Added after start-up, so no facade exists for it yet and both runs below find it missing.
    runTask(state().storesMgr->addStore(sheet));
    // A QCoro task runs at once up to its first suspension, so the second run starts while the
    // first may still be in progress. Awaiting the first before starting the second would test no
    // overlap.
    auto firstRun = state().loadSheet();
    auto secondRun = state().loadSheet();
    runTask(std::move(firstRun));
    runTask(std::move(secondRun));
    ASSERT_EQ(state().stores.size(), 1u);
    ASSERT_NE(state().currentStore, nullptr);
    EXPECT_EQ(state().currentStore, state().stores.at(sheet.spreadSheetId));
    // One creation in the log shows that the second run took over the facade instead of replacing
    // it.
    EXPECT_EQ(logCount(QStringLiteral("create store Fresh")), 1);
    EXPECT_FALSE(state().loading);

    // Already current: a redraw only.
    int redraws = 0;
    // Connected after both runs are over, so the count belongs to the third run alone.
    QObject::connect(&state(), &FirstRouteState::stateChanged, [&] { ++redraws; });
    const auto before = state().currentStore;
    runTask(state().loadSheet());
    EXPECT_EQ(state().currentStore, before);
    EXPECT_EQ(logCount(QStringLiteral("create store Fresh")), 1);
    // At least one redraw is required, as the exact number is not part of the promise.
    EXPECT_GE(redraws, 1);
}
