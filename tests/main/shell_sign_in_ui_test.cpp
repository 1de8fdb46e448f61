// Signing in and out through the real main window, and the account links.

#include "main/shell_fixture.h"
#include "store/async/async_store.h"

#include "model/store_exceptions.h"
#include "sign_in/auth_dialog.h"
#include "store/front/front_store_access.h"
#include "support/widget_lookup.h"
#include "utils/app_dirs.h"
#include "ui_kit/confirm_dialog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Drives sign-in, sign-out and the account links through the real main window, with accounts
// created at the local service. A test first prepares the preferences it needs, because start-up
// reads them, then calls start() and waitInitialised() before it touches a widget. Dialogs and
// account changes arrive later through the event loop, so results are polled with runUntil on
// authDialog() and state(). Links are fetched by outboxLink and passed to the running shell by
// handOver. The sign-out test begins from startWithThreeSpreadsheets, so that there are stores, an
// account and a metrics loop to take down.
class ShellSignInTest : public ShellTest {
protected:
    // Null while no such dialog is shown, so the tests poll it before they use the pointer.
    AuthDialog *authDialog() const { return shownDialog<AuthDialog>(); }

    // A missing field ends this helper alone: a fatal assertion returns from the function it
    // stands in, and the calling test runs on with the failure recorded.
    static void type(QWidget &root, const char *name, const QString &text)
    {
        auto *field = findWidget<QLineEdit>(root, name);
        ASSERT_NE(field, nullptr);
        // Typed keys add to what the field holds, so a login already filled in has to go first.
        field->clear();
        QTest::keyClicks(field, text);
    }
    // Finds the button by object name and presses it with a real mouse event, so a disabled button
    // does not react, as for a user.
    static void click(QWidget &root, const char *name)
    {
        auto *button = findWidget<QAbstractButton>(root, name);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // A link of the service's outbox for the address, after asking for it.
    std::string outboxLink(const std::string &path, const std::string &email)
    {
        // The address is pasted into the JSON as it is, so it must hold no quote or backslash.
        const auto reply = service->call("POST", path, {},
                                         R"({"email":")" + email + R"(","deepLinkSupport":true,"language":"en"})");
        EXPECT_EQ(reply.status, 200) << reply.body;
        const auto links = service->outboxLinks(email);
        // An address without links gives an empty string, as back() on an empty list is undefined.
        return links.empty() ? std::string() : links.back();
    }

    void handOver(const std::string &link)
    {
        // The hand-over's limit shrinks with the shell's time factor; the exchange itself is real
        // work on a possibly loaded machine, so it keeps ten real seconds.
        constexpr auto limit = std::chrono::milliseconds(static_cast<long long>(10'000 / kShellTimeFactor));
        // With a time factor of 0.1, for example, the limit passed is 100,000 ms, which the shell
        // shrinks back to 10,000 ms of real time.
        ASSERT_TRUE(runTask(AppLinkSource::handOver(QString::fromStdString(link), links->serverName(), limit)));
    }

    // Three spreadsheets of `user` stored and open, the second current, after a stored sign-in.
    QList<SpreadsheetStore> startWithThreeSpreadsheets(const LocalService::User &user)
    {
        QList<SpreadsheetStore> records;
        for (const char *name : {"One", "Two", "Three"})
            records.append(spreadsheet(user, name));
        // Everything is stored before start(), and the current one is the middle record, "Two", so
        // neither the first nor the last can be picked by default unnoticed.
        storeSpreadsheets(records, records[1].spreadSheetId);
        storeSignIn(user);
        start();
        EXPECT_TRUE(waitInitialised());
        // These three become ready after initialisation has been reported. Waiting for all of them
        // lets a later check that they are gone mean something.
        EXPECT_TRUE(runUntil([&] { return state().currentStore && state().searchStore && Metrics::instance().isRunning(); }));
        return records;
    }
};

} // namespace

// Nothing is stored beforehand, so the window starts with its prompt and the whole path from
// button to home screen is walked.
TEST_F(ShellSignInTest, SigninButtonOpensTheDialogAndTheSignInReadiesTheHomeScreen)
{
    const auto user = service->createUser("carl@example.com");
    MainWindow &w = start();
    ASSERT_TRUE(waitInitialised());
    click(w, "signInButton");
    ASSERT_TRUE(runUntil([&] { return authDialog() != nullptr; }));
    // Guarded: the dialog is deleted once it has closed.
    QPointer<AuthDialog> dialog = authDialog();
    EXPECT_EQ(dialog->currentMode(), AuthMode::signIn);
    type(*dialog, "loginField", QString::fromStdString(user.email));
    type(*dialog, "passwordField", QString::fromStdString(user.password));
    click(*dialog, "primaryButton");
    // The null check comes first because the closed dialog may already be deleted, and calling
    // isVisible() through it would then crash.
    ASSERT_TRUE(runUntil([&] { return !dialog || !dialog->isVisible(); }, 30s));
    // The closing of the dialog does not prove that the account has been set, so that is awaited
    // on its own.
    ASSERT_TRUE(runUntil([&] { return state().backStoreReady && state().account != nullptr; }));
    EXPECT_FALSE(state().signinRequired);
    EXPECT_TRUE(state().globalState->available());
    // Widgets given to deleteLater() stay in the object tree until this event is delivered, and
    // findChild would still find them.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(w.findChild<QWidget *>(QStringLiteral("backstoreSwitcher")), nullptr);
    EXPECT_TRUE(widgetShown(w, "homeContent"));
    ASSERT_TRUE(runUntil([&] { return Metrics::instance().isRunning(); }));
    EXPECT_GT(logCount(QStringLiteral("Metrics mocked (test run)")), 0);
    // Lets pending layout and paint events run before the picture is taken.
    QApplication::processEvents();
    expectScreenshot(&w, QStringLiteral("signed-in"));
}

// Sign-out has to clear the memory, the preferences and the disk, so the test keeps its own hold
// on the objects that state() will let go.
TEST_F(ShellSignInTest, SignOutStopsEveryStoreDeletesTheirFoldersAndForgetsTheAccount)
{
    // Folders exist to be deleted only when the stores work on disk, and this must be set before
    // the helper starts the shell.
    localFiles = AsyncStore::LocalFiles::disk;
    const auto user = service->createUser("dora@example.com");
    const QList<SpreadsheetStore> records = startWithThreeSpreadsheets(user);
    ASSERT_EQ(state().stores.size(), 3u);
    QStringList folders;
    for (const SpreadsheetStore &record : records) {
        // One folder per spreadsheet, named by its id. The marker file makes it non-empty, so a
        // plain removal of an empty directory would not do.
        folders.append(AppDirs::applicationSupportDir() + QLatin1Char('/') + record.spreadSheetId);
        // What the store would hold after its first exchange.
        QDir().mkpath(folders.last());
        QFile marker(folders.last() + QStringLiteral("/_UPDATES"));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    }
    // state().stores is empty after the sign-out, so the stores are held here to be asked later
    // whether they stopped.
    const std::vector<std::shared_ptr<AsyncStore>> openStores = [&] {
        std::vector<std::shared_ptr<AsyncStore>> list;
        for (const auto &[id, front] : state().stores)
            list.push_back(FrontStoreAccess::store(*front));
        return list;
    }();
    // Held for the same reason: globalState gives null afterwards, yet the token inside this
    // account must be checked.
    const std::shared_ptr<CloudAccount> signedIn = state().globalState->account();
    ASSERT_NE(signedIn, nullptr);

    runTask(state().handleSignOut());
    // Folders may disappear and the metrics loop may end after the task has returned, so both are
    // polled.
    ASSERT_TRUE(runUntil([&] {
        for (const QString &folder : folders)
            if (QFileInfo::exists(folder))
                return false;
        return !Metrics::instance().isRunning();
    }));
    for (const auto &store : openStores)
        EXPECT_TRUE(store->isStopped());
    EXPECT_FALSE(preferences->contains(QString::fromLatin1(StoresMgr::kStoresPreference)));
    EXPECT_EQ(state().backStoreFactory->manager(), nullptr);
    EXPECT_EQ(state().globalState->account(), nullptr);
    EXPECT_FALSE(state().globalState->available());
    // Dropping the references is not enough: whoever still holds the old account must find no
    // token in it.
    EXPECT_FALSE(signedIn->sign()->token().has_value());
    EXPECT_EQ(state().account, nullptr);
    EXPECT_FALSE(state().backStoreReady);
    EXPECT_TRUE(state().stores.empty());
    EXPECT_EQ(state().currentStore, nullptr);
    EXPECT_EQ(state().searchStore, nullptr);
    EXPECT_TRUE(widgetShown(*window, "signInPanel"));
}

// The link in the dialog must have the effect of a sign-out, leaving no account in either state()
// or globalState.
TEST_F(ShellSignInTest, NotYouInTheSignInDialogSignsOut)
{
    const auto user = service->createUser("eve@example.com");
    storeSpreadsheets();
    storeSignIn(user);
    start();
    ASSERT_TRUE(waitInitialised());
    ASSERT_TRUE(runUntil([&] { return state().account != nullptr; }));
    // An account is already set here, which is the case in which the dialog offers "notYouLink".
    // The task ends while the dialog is still open, so the click can follow.
    runTask(state().handleSignIn(window.get()));
    ASSERT_TRUE(runUntil([&] { return authDialog() != nullptr; }));
    AuthDialog *dialog = authDialog();
    ASSERT_TRUE(widgetShown(*dialog, "notYouLink"));
    click(*dialog, "notYouLink");
    ASSERT_TRUE(runUntil([&] { return !state().backStoreReady && state().account == nullptr; }));
    EXPECT_EQ(state().globalState->account(), nullptr);
}

// Two pages, a question on the upper one and a sign-in dialog are stacked up first, and the link
// has to clear them all before its own dialog shows.
TEST_F(ShellSignInTest, ResetLinkClosesEveryPageAndDialogAndOpensTheResetDialog)
{
    const auto user = service->createUser("fred@example.com");
    MainWindow &w = start();
    ASSERT_TRUE(waitInitialised());
    Navigator *navigator = w.navigator();
    // The value returned is the pending result of the page. It is kept so that the test can see it
    // end when the page is closed from outside.
    auto firstPage = navigator->push(new Page(QStringLiteral("Versions")));
    auto *second = new Page(QStringLiteral("Permissions"));
    auto secondPage = navigator->push(second);
    auto confirm = ConfirmDialog::ask(second, {QStringLiteral("Delete"), QStringLiteral("Sure?"), QStringLiteral("Delete")});
    // What the prompt's button does before it asks for the dialog.
    state().backStoreFactory->prepareManager();
    runTask(state().handleSignIn(w.home()));
    ASSERT_TRUE(runUntil([&] { return authDialog() != nullptr; }));
    // Its manager deletes it once it has closed.
    QPointer<AuthDialog> signIn = authDialog();
    EXPECT_EQ(signIn->currentMode(), AuthMode::signIn);

    const std::string link = outboxLink("auth/forgot-password", user.email);
    ASSERT_FALSE(link.empty());
    handOver(link);
    // The sign-in dialog is of the same class, so the mode tells whether the new one has replaced
    // it.
    ASSERT_TRUE(runUntil([&] { return authDialog() && authDialog()->currentMode() == AuthMode::resetPassword; }));
    EXPECT_FALSE(signIn && signIn->isVisible());
    EXPECT_TRUE(navigator->pages().isEmpty());
    // Whoever waits for a closed dialog or page must get an answer, or it would wait for ever: the
    // question ends as refused and both pages end without a value.
    EXPECT_FALSE(runTask(std::move(confirm)));
    EXPECT_EQ(runTask(std::move(firstPage)), std::nullopt);
    EXPECT_EQ(runTask(std::move(secondPage)), std::nullopt);
    AuthDialog *reset = authDialog();
    EXPECT_EQ(reset->currentMode(), AuthMode::resetPassword);
    EXPECT_EQ(logCount(QStringLiteral("Received password reset token from deep link")), 1);
    // The token in the link is a secret, so the log may tell that it came but must not contain it.
    for (const QString &line : Logger::debugMessages())
        EXPECT_FALSE(line.contains(QString::fromStdString(LocalService::linkToken(link)))) << line.toStdString();
    // The window's close button leaves it open; its own close button is there, and Escape closes
    // it as it closes every dialog.
    reset->close();
    EXPECT_TRUE(reset->isVisible());
    EXPECT_TRUE(widgetShown(*reset, "closeButton"));
    saveScreenshot(reset, QStringLiteral("reset-dialog"));
    // Guarded before Escape, since closing may delete the dialog while the wait still looks at it.
    QPointer<AuthDialog> shown(reset);
    QTest::keyClick(reset, Qt::Key_Escape);
    EXPECT_TRUE(runUntil([&] { return !shown || !shown->isVisible(); }));
}

// Start-up stores no back store type here, so the account gets created but cannot be signed in,
// and the snack bar tells the user to do it.
TEST_F(ShellSignInTest, VerificationLinkWhoseSignInFailsShowsTheSnackBarInTheUsersLanguageForFourSeconds)
{
    setUserLocale(QStringLiteral("fr"));
    MainWindow &w = start();
    ASSERT_TRUE(waitInitialised());
    const std::string email = "gina@example.com";
    const std::string link = outboxLink("auth/signup", email);
    ASSERT_FALSE(link.empty());
    handOver(link);
    // The form is filled in once the dialog is no longer busy, as input during its own work might
    // not be taken.
    ASSERT_TRUE(runUntil([&] { return authDialog() && authDialog()->currentMode() == AuthMode::setPassword && !authDialog()->isBusy(); }));
    AuthDialog *dialog = authDialog();
    type(*dialog, "passwordField", QStringLiteral("a first password"));
    type(*dialog, "confirmField", QStringLiteral("a first password"));
    click(*dialog, "primaryButton");
    // No cloud manager yet: the automatic sign-in fails and the account is announced.
    SnackBar *bar = SnackBar::of(&w);
    ASSERT_TRUE(runUntil([&] { return bar->isShowing(); }, 30s));
    // The clock starts when the bar is first seen, a little after it appeared, so the time
    // measured can fall short. With a factor of 0.1 the 4 seconds become 400 ms and 320 ms is
    // enough.
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(bar->text(), QStringLiteral("Compte créé avec succès ! Veuillez vous connecter."));
    EXPECT_EQ(bar->kind(), SnackBar::Kind::success);
    EXPECT_FALSE(state().backStoreReady);
    saveScreenshot(&w, QStringLiteral("account-created"));
    ASSERT_TRUE(runUntil([&] { return !bar->isShowing(); }, 30s));
    EXPECT_GE(clock.elapsed(), qint64(4000 * kShellTimeFactor * 0.8));
}

// The stored type makes the difference from the failing case: a manager exists before the link
// arrives, so the new account is signed in at once.
TEST_F(ShellSignInTest, VerificationLinkThatSignsInShowsNoSnackBar)
{
    storeSpreadsheets();
    MainWindow &w = start();
    ASSERT_TRUE(waitInitialised());
    ASSERT_TRUE(runUntil([&] { return state().backStoreFactory->manager() != nullptr; }));
    const std::string email = "hugo@example.com";
    handOver(outboxLink("auth/signup", email));
    ASSERT_TRUE(runUntil([&] { return authDialog() && authDialog()->currentMode() == AuthMode::setPassword && !authDialog()->isBusy(); }));
    QPointer<AuthDialog> dialog = authDialog();
    type(*dialog, "passwordField", QStringLiteral("a first password"));
    type(*dialog, "confirmField", QStringLiteral("a first password"));
    click(*dialog, "primaryButton");
    ASSERT_TRUE(runUntil([&] { return !dialog || !dialog->isVisible(); }, 30s));
    ASSERT_TRUE(runUntil([&] { return state().account != nullptr; }));
    EXPECT_EQ(state().account->email(), QString::fromStdString(email));
    EXPECT_FALSE(SnackBar::of(&w)->isShowing());
}

// Both failures must come out as the same exception, first without a manager and then with a
// password the service refuses.
TEST_F(ShellSignInTest, LinkSignInWithAWrongPasswordFailsAndWithoutManagerToo)
{
    const auto user = service->createUser("ida@example.com");
    start();
    ASSERT_TRUE(waitInitialised());
    // signInFromLink is static and takes a guarded pointer, since the state may be destroyed while
    // a sign-in is under way.
    QPointer<FirstRouteState> live(&state());
    EXPECT_THROW(runTask(FirstRouteState::signInFromLink(live, QString::fromStdString(user.email), QStringLiteral("x"))),
                 LoginFailedException);
    state().backStoreFactory->prepareManager();
    EXPECT_THROW(runTask(FirstRouteState::signInFromLink(live, QString::fromStdString(user.email),
                                                         QStringLiteral("wrong password"))),
                 LoginFailedException);
    // The failed attempts must leave nothing behind, and the right password then works on the same
    // manager.
    EXPECT_EQ(state().account, nullptr);
    runTask(FirstRouteState::signInFromLink(live, QString::fromStdString(user.email), QString::fromStdString(user.password)));
    ASSERT_TRUE(runUntil([&] { return state().account != nullptr; }));
}

TEST_F(ShellSignInTest, StartLinkOpensItsDialogAfterTheWaitAndALinkAfterTheHomeScreenOnlyLogs)
{
    QElapsedTimer clock;
    clock.start();
    // The first argument stands for the program name, as in a real command line, and the link
    // follows it.
    start({QStringLiteral("tabulon"), QStringLiteral("tabulon://reset-password?token=start-token")});
    EXPECT_EQ(authDialog(), nullptr);
    ASSERT_TRUE(runUntil([&] { return authDialog() != nullptr; }));
    // With a factor of 0.1 the 3 second wait is 300 ms, and 270 ms passes to allow for timer
    // tolerance.
    EXPECT_GE(clock.elapsed(), qint64(3000 * kShellTimeFactor * 0.9));
    EXPECT_EQ(authDialog()->currentMode(), AuthMode::resetPassword);
    EXPECT_GE(logCount(QStringLiteral("init deep link handler")), 1);
    authDialog()->reject();

    // The guarded pointer is taken while the state lives and turns null when the window takes the
    // state with it, so the handler has nothing to open a dialog on.
    QPointer<FirstRouteState> gone(&state());
    window.reset();
    FirstRouteState::handleVerificationToken(gone, QStringLiteral("late-token"));
    EXPECT_EQ(logCount(QStringLiteral("Received verification token from deep link")), 1);
    EXPECT_EQ(authDialog(), nullptr);
}

// No type is stored, so getSearchStore() throws and searchStore stays null.
TEST_F(ShellSignInTest, WithoutAccountWideFacadeSignOutLeavesTheMetricsLoopAndTheFacadeNeedsAStoredType)
{
    start();
    ASSERT_TRUE(waitInitialised());
    EXPECT_THROW(runTask(state().getSearchStore()), std::runtime_error);
    EXPECT_EQ(state().searchStore, nullptr);
    // The loop is started by hand, because without a search store start-up has not done it.
    runTask(Metrics::instance().init(std::make_shared<CloudBackStore>(state().globalState)));
    ASSERT_TRUE(Metrics::instance().isRunning());
    runTask(state().handleSignOut());
    // What the sign-out started has ended.
    ASSERT_TRUE(runUntilIdle());
    // Checked after the shell is idle, so a stop that came late would be noticed. With three
    // spreadsheets open the same sign-out does end the loop.
    EXPECT_TRUE(Metrics::instance().isRunning());
    EXPECT_FALSE(state().backStoreReady);
}
