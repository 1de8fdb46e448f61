// The settings page opened from the home screen's settings button, over the local service.

#include "settings/account_pages_fixture.h"

#include "settings/settings_form.h"
#include "settings/settings_route.h"
#include "sign_in/backstore_switcher.h"
#include "sign_in/auth_dialog.h"
#include "support/fake_system_opener.h"
#include "support/scoped_translated_errors.h"
#include "utils/app_version.h"
#include "ui_kit/theme.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Opens the settings page as a user does, from the home screen's button, and looks its widgets up
// by object name. Tests that tap the About heading first hand the form the `clock` field below, so
// the timing of taps is exact and no test has to sleep.
class SettingsRouteTest : public AccountPagesTest {
protected:
    // Both hooks are set through the classes and outlast a single test. The clock function
    // captures this fixture, so it must be cleared before the fixture is destroyed, or a later
    // form would call into a dead object.
    void TearDown() override
    {
        SettingsForm::setClockForTesting(nullptr);
        AppVersion::setVersionReaderForTesting(nullptr);
        AccountPagesTest::TearDown();
    }

    // Presses the home screen's settings button; the page once it shows.
    SettingsRoute *openSettings()
    {
        // A missing button gives null here. The expectation records the failure without stopping,
        // so the explicit check below keeps the click from getting a null widget.
        auto *button = qobject_cast<QAbstractButton *>(homeWidget("settingsButton"));
        EXPECT_TRUE(button && button->isVisible());
        if (!button)
            return nullptr;
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(runUntil([&] { return top<SettingsRoute>() != nullptr; }));
        // Null when the page did not show in time, which is why callers assert the result before
        // using it.
        return top<SettingsRoute>();
    }

    // Whether the page shows a widget of that name.
    bool shows(const SettingsRoute &page, const char *name) const
    {
        // False both for a widget that does not exist and for one that is hidden; a test that must
        // tell the two apart has to look the widget up itself.
        const auto *widget = page.findChild<QWidget *>(QLatin1String(name));
        return widget && widget->isVisibleTo(&page);
    }

    // Moves the clock 100 ms after each tap, so five taps take place at 0, 100, 200, 300 and 400
    // ms, well inside three seconds. A failed assertion leaves only this helper, not the test that
    // called it.
    void tapAbout(SettingsRoute &page, int times)
    {
        for (int i = 0; i < times; ++i) {
            ASSERT_TRUE(click(page, "aboutHeading"));
            clock += 100;
        }
    }

    // The service names a newer version to the metrics loop, as a report's answer does.
    void announce(const char *latest)
    {
        // The loop is stopped first and started again below, so that a fresh report goes out and
        // meets the answer prepared in between.
        runTask(Metrics::instance().stop());
        // A fault with status 200 serves as a prepared answer. For "1.5" its body ends with
        // "lastAppVersion":"1.5", followed by the closing brace.
        service->setFault("POST", "/v1/metrics/collect", 200,
                          std::string(R"({"dataDuration":20,"syncDuration":20,"lastAppVersion":")") + latest + "\"}", 0, 1);
        runTask(Metrics::instance().init(runTask(state().getSearchStore())->backStore()));
        // Metrics learns the version only when the answer arrives; refreshing the state before
        // that would show the old one.
        ASSERT_TRUE(runUntil([&] { return Metrics::instance().lastAppVersion() == QString::fromLatin1(latest); }));
        FirstRouteState::updateState();
    }

    // Milliseconds, moved only by the tests. The installed function reads this field at each call,
    // so additions made while the page is open take effect at once.
    qint64 clock = 1'000'000;
};

} // namespace

TEST_F(SettingsRouteTest, FiveTapsOnAboutWithinThreeSecondsShowTheDeveloperSectionAndFiveMoreHideIt)
{
    // Installed before the page opens, so every tap is timed by the fixture's clock and none by
    // the real one.
    SettingsForm::setClockForTesting([this] { return clock; });
    startSignedIn(service->createUser("taps@example.com"));
    SettingsRoute *page = openSettings();
    ASSERT_TRUE(page);
    EXPECT_FALSE(shows(*page, "logsHeading"));

    // Four taps, at 0, 100, 200 and 300 ms from the first, must change nothing; the fifth, at 400
    // ms, completes the series.
    tapAbout(*page, 4);
    EXPECT_FALSE(shows(*page, "logsHeading"));
    tapAbout(*page, 1);
    for (const char *name : {"logsHeading", "diagModeSwitch", "viewDebugLogs", "sendErrorSample", "stopBackstore",
                             "systemAccountText"})
        EXPECT_TRUE(shows(*page, name)) << name;
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("systemAccountText"))->text(), QStringLiteral("System account."));
    saveScreenshot(window.get(), QStringLiteral("developer-section"));
    // A sixth tap in the same window does nothing.
    tapAbout(*page, 1);
    EXPECT_TRUE(shows(*page, "logsHeading"));

    // Five more in a new window hide it again.
    clock += 3001;
    // The sixth tap fell at 500 ms and left the clock at 600. With 3001 added, this series starts
    // at 3601 ms, more than three seconds after both the first and the sixth tap, so no earlier
    // tap counts towards it.
    tapAbout(*page, 5);
    EXPECT_FALSE(shows(*page, "logsHeading"));
    EXPECT_FALSE(shows(*page, "systemAccountText"));

    // Five taps spread over more than 3 seconds do nothing.
    clock += 3001;
    // Steps of 800 ms put the taps at 0, 800, 1600, 2400 and 3200 ms: the fifth comes more than
    // 3000 ms after the first. tapAbout cannot be used, as its steps are 100 ms.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(click(*page, "aboutHeading"));
        clock += 800;
    }
    EXPECT_FALSE(shows(*page, "logsHeading"));
}

TEST_F(SettingsRouteTest, OfflineThePasswordRowIsGreyAndTheDeletionGoneAndARequiredSignInOfferedOnline)
{
    startSignedIn(service->createUser("rows@example.com"));
    SettingsRoute *page = openSettings();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title(), QStringLiteral("Application settings"));
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("userEmail"))->text(), QStringLiteral("rows@example.com"));
    EXPECT_TRUE(page->findChild<QWidget *>(QStringLiteral("modifyPasswordButton"))->isEnabled());
    EXPECT_TRUE(shows(*page, "deleteAccountButton"));
    EXPECT_FALSE(shows(*page, "reconnectButton"));
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("applicationName"))->text(), QCoreApplication::applicationName());
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("versionNumber"))->text(), QCoreApplication::applicationVersion());
    saveScreenshot(window.get(), QStringLiteral("online"));

    state().onlineMode = false;
    // Setting the field alone tells nobody; this call makes the open page follow the new mode. The
    // checks below run at once, so the page must be up to date when it returns.
    FirstRouteState::updateState();
    EXPECT_FALSE(page->findChild<QWidget *>(QStringLiteral("modifyPasswordButton"))->isEnabled());
    // The text's colour is checked apart from the button's enabled state, since the label is a
    // widget of its own.
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("modifyPasswordText"))->palette().color(QPalette::WindowText),
              QColor(material::grey));
    EXPECT_FALSE(shows(*page, "deleteAccountButton"));
    EXPECT_TRUE(shows(*page, "logoutButton"));
    saveScreenshot(window.get(), QStringLiteral("offline"));

    state().onlineMode = true;
    // No updateState follows, so this call must itself refresh both the home button's alarm and
    // the page's reconnect row. Online mode was restored first, because the row is offered online.
    FirstRouteState::setSigninRequired(true);
    EXPECT_TRUE(homeWidget("settingsButton")->property("alarm").toBool());
    ASSERT_TRUE(shows(*page, "reconnectButton"));
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("reconnectText"))->text(),
              QStringLiteral("Reconnect to access resources"));
    ASSERT_TRUE(click(*page, "reconnectButton"));
    // The home screen opens the sign-in dialog.
    ASSERT_TRUE(runUntil([&] { return shownDialog<AuthDialog>() != nullptr; }));
    // The settings page must have left the navigator by the time the dialog shows.
    EXPECT_EQ(top<SettingsRoute>(), nullptr);
    shownDialog<AuthDialog>()->reject();
}

TEST_F(SettingsRouteTest, LogOutSignsOutAndShowsTheSignInPrompt)
{
    startSignedIn(service->createUser("bye@example.com"));
    SettingsRoute *page = openSettings();
    ASSERT_TRUE(page);
    ASSERT_TRUE(click(*page, "logoutButton"));
    // Signing out ends in two steps, the back store going and the account being cleared; waiting
    // for both keeps the checks below from seeing a half-finished state.
    ASSERT_TRUE(runUntil([&] { return !state().backStoreReady && !state().account; }));
    EXPECT_EQ(top<SettingsRoute>(), nullptr);
    ASSERT_TRUE(runUntil([&] { return window->findChild<BackstoreSwitcher *>() != nullptr; }));
    // The button still exists after signing out and is only hidden, so it can be looked up here.
    EXPECT_FALSE(homeWidget("settingsButton")->isVisible());
}

TEST_F(SettingsRouteTest, TheAccountIsDeletedOnlyOnAnExplicitYes)
{
    const auto user = service->createUser("leaving@example.com");
    startSignedIn(user);
    SettingsRoute *page = openSettings();
    ASSERT_TRUE(page);
    // The searched text ends with a space after the path, so a longer path under the same address
    // does not match it.
    const auto deletions = [&] { return serviceRequests("DELETE /v1/users/me "); };

    // "Cancel", then Escape, answer no.
    ASSERT_TRUE(click(*page, "deleteAccountButton"));
    QDialog *question = waitForDialog("confirmDialog");
    ASSERT_TRUE(question);
    EXPECT_EQ(question->findChild<QLabel *>(QStringLiteral("dialogText"))->text(),
              QStringLiteral("Are you sure you want to delete your account? This action cannot be undone and all your "
                             "data will be permanently deleted."));
    saveScreenshot(question, QStringLiteral("delete-question"));
    ASSERT_TRUE(click(*question, "cancelButton"));
    // The first question must be gone before the next click, or waitForDialog could return the old
    // dialog instead of the new one.
    ASSERT_TRUE(waitDialogGone("confirmDialog"));
    ASSERT_TRUE(click(*page, "deleteAccountButton"));
    question = waitForDialog("confirmDialog");
    QTest::keyClick(question, Qt::Key_Escape);
    ASSERT_TRUE(waitDialogGone("confirmDialog"));
    // A deletion goes with the answer: once every request sent is answered, the service would
    // have had it.
    ASSERT_TRUE(runUntilAnswered());
    EXPECT_EQ(deletions(), 0);

    // Refused by the service: a red snack bar, the page stays.
    service->setFault("DELETE", "/v1/users/me", 500, R"({"errorCode":"INTERNAL_ERROR"})", 0, 1);
    ASSERT_TRUE(click(*page, "deleteAccountButton"));
    ASSERT_TRUE(click(*waitForDialog("confirmDialog"), "confirmButton"));
    // The refusal arrives some time after the click, and the snack bar is the sign that it did.
    // Only then do the checks on the page and the account mean anything.
    ASSERT_TRUE(runUntil([&] { return !snackText().isEmpty(); }));
    EXPECT_EQ(snackKind(), SnackBar::Kind::failure);
    // Compares pointers: the very same page must still be on top, not one opened anew.
    EXPECT_EQ(top<SettingsRoute>(), page);
    EXPECT_TRUE(state().account);

    // Confirmed: deleted at the service, then signed out.
    const int refused = deletions();
    ASSERT_TRUE(click(*page, "deleteAccountButton"));
    ASSERT_TRUE(click(*waitForDialog("confirmDialog"), "confirmButton"));
    ASSERT_TRUE(runUntil([&] { return !state().backStoreReady && !state().account; }));
    // The count was taken after the refused attempt, so one more request means that the last
    // answer sent exactly one deletion.
    EXPECT_EQ(deletions(), refused + 1);
    // Signing in with the credentials that were valid before must now fail, which shows that the
    // account is gone at the service and not just signed out here.
    EXPECT_NE(service->call("POST", "auth/login", {}, R"({"username":"leaving@example.com","password":")" + user.password + "\"}").status,
              200);
}

TEST_F(SettingsRouteTest, ARefusedDeletionShowsTheServersMessage)
{
    startSignedIn(service->createUser("refused@example.com"));
    SettingsRoute *page = openSettings();
    ASSERT_TRUE(page);
    // Held in a named object so that it lasts to the end of the test; a temporary would be gone
    // before the click.
    const ScopedTranslatedErrors translated(service->port());
    service->setFault("DELETE", "/v1/users/me", 500, R"({"errorCode":"INTERNAL_ERROR"})", 0, 1);
    ASSERT_TRUE(click(*page, "deleteAccountButton"));
    ASSERT_TRUE(click(*waitForDialog("confirmDialog"), "confirmButton"));
    ASSERT_TRUE(runUntil([&] { return !snackText().isEmpty(); }));
    // The number is the HTTP status of the prepared refusal; the errorCode in its body does not
    // appear in the text.
    EXPECT_EQ(snackText(), QStringLiteral("Server error code: 500"));
    saveScreenshot(window.get(), QStringLiteral("refused"));
}

TEST_F(SettingsRouteTest, SkippingTheVersionHidesTheNoticeAndTheBadgeUntilANewerOneIsAnnounced)
{
    startSignedIn(service->createUser("versions@example.com"));
    const ScopedTranslatedErrors reportsSent(service->port());
    // Fixes the running version at 1.4.2, so 1.5 and then 1.6 count as newer whatever version the
    // test program itself carries.
    AppVersion::setVersionReaderForTesting([] { return std::optional<QString>(QStringLiteral("1.4.2")); });
    announce("1.5");
    EXPECT_TRUE(homeWidget("settingsBadge")->isVisible());
    SettingsRoute *page = openSettings();
    ASSERT_TRUE(page);
    ASSERT_TRUE(shows(*page, "updateNotice"));
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("updateText"))->text(), QStringLiteral("A new version is available (1.5)"));
    saveScreenshot(window.get(), QStringLiteral("update-notice"));

    ASSERT_TRUE(click(*page, "skipVersionButton"));
    ASSERT_TRUE(runUntil([&] { return !shows(*page, "updateNotice"); }));
    // What is stored is the skipped version, not a flag that silences notices. That is why 1.6,
    // which differs from the stored 1.5, brings the notice and the badge back.
    EXPECT_EQ(ServiceSettings::preferences()->getString(QStringLiteral("skippedAppVersion")), QStringLiteral("1.5"));
    EXPECT_FALSE(homeWidget("settingsBadge")->isVisible());

    page->backButton()->click();
    // Waits until the page has left, since openSettings below takes whatever settings page is on
    // top and could otherwise return the old one.
    ASSERT_TRUE(runUntil([&] { return top<SettingsRoute>() == nullptr; }));
    announce("1.6");
    EXPECT_TRUE(homeWidget("settingsBadge")->isVisible());
    page = openSettings();
    ASSERT_TRUE(page);
    EXPECT_TRUE(shows(*page, "updateNotice"));
}

TEST_F(SettingsRouteTest, TheSystemAccountSwitchIsKeptInThePreferences)
{
    SettingsForm::setClockForTesting([this] { return clock; });
    startSignedIn(service->createUser("system@example.com"));
    SettingsRoute *page = openSettings();
    ASSERT_TRUE(page);
    // The switch belongs to the developer section, so five taps are needed before it can be
    // clicked.
    tapAbout(*page, 5);
    auto *box = page->findChild<QCheckBox *>(QStringLiteral("systemAccountSwitch"));
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->isChecked());
    // A check box reacts only over its indicator and label. The default click lands in the middle
    // of the widget, which on a wide row can miss both, so the click goes 8 pixels from the left
    // edge, at half height.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    // The preference is kept as the text "true", so it is read as a string.
    EXPECT_EQ(preferences->getString(QStringLiteral("serviceAccount")), QStringLiteral("true"));

    page->backButton()->click();
    ASSERT_TRUE(runUntil([&] { return top<SettingsRoute>() == nullptr; }));
    page = openSettings();
    ASSERT_TRUE(page);
    // Developer mode does not outlive the page; the switch does.
    EXPECT_FALSE(shows(*page, "systemAccountSwitch"));
    // The form of the new page knows the choice while its switch is still hidden, so the value
    // comes from the preferences and does not depend on the section being shown.
    EXPECT_TRUE(page->form()->systemAccount());
    tapAbout(*page, 5);
    EXPECT_TRUE(page->findChild<QCheckBox *>(QStringLiteral("systemAccountSwitch"))->isChecked());
}

TEST_F(SettingsRouteTest, TheWebSiteGoesToTheOpenerAndAFailureIsOneUncaughtError)
{
    // Stands in for the system's opener during the whole test: addresses are recorded in `opened`,
    // and `answer` decides whether an opening succeeds.
    const ScopedFakeSystemOpener opener;
    startSignedIn(service->createUser("site@example.com"));
    SettingsRoute *page = openSettings();
    ASSERT_TRUE(page);
    const QString address = QString::fromLatin1(ServiceSettings::kDefaultWebSiteUrl);
    EXPECT_EQ(page->findChild<QPushButton *>(QStringLiteral("webSiteLink"))->text(), address);
    ASSERT_TRUE(click(*page, "webSiteLink"));
    ASSERT_EQ(opener->opened.size(), 1);
    EXPECT_EQ(opener->opened[0], QUrl(address));
    EXPECT_EQ(logCount(QStringLiteral("Could not launch")), 0);

    opener->answer = false;
    ASSERT_TRUE(click(*page, "webSiteLink"));
    // The failure surfaces later as an uncaught asynchronous error, hence the wait for its log
    // line, which must name the address.
    ASSERT_TRUE(runUntil([&] { return logCount(QStringLiteral("==> ASYNC Could not launch ") + address) == 1; }));
    // The shorter text matches any line about a failed launch, so a count of 1 shows that the same
    // failure was not logged a second time in other words.
    EXPECT_EQ(logCount(QStringLiteral("Could not launch")), 1);
    EXPECT_EQ(top<SettingsRoute>(), page);
}

TEST_F(SettingsRouteTest, TheDeveloperRows)
{
    SettingsForm::setClockForTesting([this] { return clock; });
    const auto user = service->createUser("developer@example.com");
    // A spreadsheet open, so that stopping the back store shows.
    const SpreadsheetStore record = spreadsheet(user, "Dev");
    storeSpreadsheets({record}, record.spreadSheetId);
    storeSignIn(user);
    start();
    ASSERT_TRUE(waitInitialised());
    // Waits for the back store to be available; otherwise the check after stopping it would pass
    // without the button having done anything.
    ASSERT_TRUE(runUntil([&] { return state().account && state().currentStore && state().currentStore->backStore()->available(); }));
    SettingsRoute *page = openSettings();
    ASSERT_TRUE(page);
    tapAbout(*page, 5);

    ASSERT_TRUE(click(*page, "sendErrorSample"));
    ASSERT_TRUE(runUntil([&] { return logCount(QStringLiteral("==> ASYNC sample error")) == 1; }));

    // The mode belongs to the Logger, not to the page, and may be on or off at this point, so the
    // test compares with the value found here.
    const bool diag = Logger::getDiagMode();
    QTest::mouseClick(page->findChild<QCheckBox *>(QStringLiteral("diagModeSwitch")), Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_NE(Logger::getDiagMode(), diag);
    EXPECT_EQ(page->findChild<QCheckBox *>(QStringLiteral("diagModeSwitch"))->isChecked(), !diag);

    ASSERT_TRUE(click(*page, "stopBackstore"));
    // Read right after the click with no wait: the store must be unavailable as soon as the click
    // is handled. Online mode stays on, so stopping the store is not the same as going offline.
    EXPECT_FALSE(state().currentStore->backStore()->available());
    EXPECT_TRUE(state().onlineMode);

    ASSERT_TRUE(click(*page, "viewDebugLogs"));
    QDialog *viewer = waitForDialog("debugLogDialog");
    ASSERT_TRUE(viewer);
    QTest::keyClick(viewer, Qt::Key_Escape);
    EXPECT_TRUE(waitDialogGone("debugLogDialog"));
}

TEST_F(SettingsRouteTest, InFrench)
{
    SettingsForm::setClockForTesting([this] { return clock; });
    // Set before the window starts, so the whole interface comes up in French from the first page
    // on.
    setUserLocale(QStringLiteral("fr"));
    startSignedIn(service->createUser("francais@example.com"));
    SettingsRoute *page = openSettings();
    ASSERT_TRUE(page);
    tapAbout(*page, 5);
    EXPECT_EQ(page->title(), QStringLiteral("Paramètres de l'application"));
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("logoutText"))->text(), QStringLiteral("Se déconnecter"));
    saveScreenshot(window.get(), QStringLiteral("settings-fr"));
    ASSERT_TRUE(click(*page, "deleteAccountButton"));
    QDialog *question = waitForDialog("confirmDialog");
    ASSERT_TRUE(question);
    EXPECT_EQ(question->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("Supprimer le compte"));
    saveScreenshot(question, QStringLiteral("delete-question-fr"));
    // Escape answers no, so the test ends with the account still in place.
    QTest::keyClick(question, Qt::Key_Escape);
}
