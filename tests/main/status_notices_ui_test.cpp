// What the home screen does with the reports of a spreadsheet's refresh: the notices of a
// spreadsheet lost, forbidden or too new, one at a time, and the stored records kept in line.

#include "main/home_fixture.h"

#include "store/back/spreadsheet_infos.h"
#include "store/front/front_store_access.h"
#include "support/journal_test_records.h"
#include "utils/app_dirs.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QToolButton>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Each test follows a report through to what remains afterwards: the dialog on screen,
// FirstRouteState::errorDialogShown, the stored records, the open stores and the folders on disk.
// Reports arrive in two ways: by deleting on the service and letting a refresh find out, or by
// calling ShellHooks directly when only the reaction matters.
class StatusNoticesTest : public HomeTest {
protected:
    // Several tests wait for a spreadsheet's folder to appear or vanish, so the stores must keep
    // real files. Set in the constructor because googletest runs it before SetUp().
    StatusNoticesTest() { localFiles = AsyncStore::LocalFiles::disk; }

    void TearDown() override
    {
        // The flag outlives the fixture object, and a test may end with its notice still open, as
        // OneNoticeAtATimeAndTheOthersAreDropped does. It is cleared last, so that nothing run by
        // the base teardown can leave it set for the next test.
        HomeTest::TearDown();
        FirstRouteState::errorDialogShown = false;
    }

    // Two pages over the home screen, as a person opens them.
    void openTwoPages() const
    {
        // The first page comes from a real click on the sync button, the second is pushed
        // directly; each is waited for, so the count goes 1, then 2. A failed ASSERT here returns
        // from this helper only, not from the test that called it.
        Navigator *navigator = window->navigator();
        QTest::mouseClick(widget<QToolButton>("syncButton"), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] { return navigator->pages().size() == 1; }));
        spawn(navigator->push(new Page(QStringLiteral("Second"))));
        ASSERT_TRUE(runUntil([&] { return navigator->pages().size() == 2; }));
    }

    // The description the service gives of the record's spreadsheet, as a refresh reports it.
    static SpreadsheetInfos infosOf(const SpreadsheetStore &record)
    {
        // Built from the record itself, so reporting it unchanged must count as no difference; a
        // test that wants one changes a single field. The metadata code is not part of it and is
        // passed beside it.
        SpreadsheetInfos infos;
        infos.id = record.spreadSheetId;
        infos.name = record.spreadSheetName;
        infos.language = record.spreadSheetLocale;
        infos.userPermission = record.userRole;
        return infos;
    }
};

} // namespace

// The deleted spreadsheet is the current one and another remains, so closing it must also drop the
// open pages and make the remaining one current.
TEST_F(StatusNoticesTest, ASpreadsheetDeletedByItsOwnerIsClosedAfterItsNotice)
{
    const auto user = service->createUser("ann@example.com");
    const SpreadsheetStore first = published(user, "First");
    const SpreadsheetStore gone = published(user, "Gone");
    startSignedIn(user, {first, gone}, gone.spreadSheetId);
    // Without this wait, the later wait for the folder to vanish could succeed before the folder
    // was ever created, and prove nothing.
    ASSERT_TRUE(runUntil([&] { return folderExists(gone); }));
    openTwoPages();

    // The deletion goes straight to the service and the application is not told. The notice can
    // only come from a refresh that finds the spreadsheet missing, hence the long wait.
    ASSERT_EQ(service->call("DELETE", "spreadsheets/" + gone.spreadSheetId.toStdString(), user.token).status, 204);
    ASSERT_TRUE(runUntil([&] { return noticesShown() == 1; }, 30s));
    EXPECT_EQ(notice(), std::make_pair(QStringLiteral("Spreadsheet not found"), QStringLiteral("Spreadsheet Gone no longer exists.")));
    EXPECT_TRUE(FirstRouteState::errorDialogShown);

    // Escape answers it as its one button does.
    QTest::keyClick(shownDialog("noticeDialog"), Qt::Key_Escape);
    // Only the folder's removal is waited for. The checks just below run at once, so the pages,
    // the flag and the records must already be in order by the time the folder is gone.
    ASSERT_TRUE(runUntil([&] { return !folderExists(gone); }, 30s));
    EXPECT_TRUE(window->navigator()->pages().isEmpty());
    EXPECT_FALSE(FirstRouteState::errorDialogShown);
    EXPECT_EQ(storedIds(), QStringList{first.spreadSheetId});
    EXPECT_FALSE(state().stores.contains(gone.spreadSheetId));
    // Opening the remaining spreadsheet may finish later than the removal, so it gets a wait of
    // its own.
    ASSERT_TRUE(runUntil([&] { return state().currentStore == state().stores.at(first.spreadSheetId); }, 30s));
    EXPECT_EQ(state().storesMgr->getCurrentStore()->spreadSheetId, first.spreadSheetId);
    EXPECT_TRUE(folderExists(first));
}

// The counterpart of the test above: the same loss, but of a spreadsheet the user is not looking
// at. Its record goes, while the two pages and the current spreadsheet stay.
TEST_F(StatusNoticesTest, ALostSpreadsheetThatIsNotCurrentLeavesThePagesOpen)
{
    const auto user = service->createUser("bob@example.com");
    const SpreadsheetStore current = published(user, "Current");
    const SpreadsheetStore other = published(user, "Other");
    startSignedIn(user, {current, other}, current.spreadSheetId);
    openTwoPages();

    ASSERT_EQ(service->call("DELETE", "spreadsheets/" + other.spreadSheetId.toStdString(), user.token).status, 204);
    ASSERT_TRUE(runUntil([&] { return noticesShown() == 1; }, 30s));
    EXPECT_EQ(notice().second, QStringLiteral("Spreadsheet Other no longer exists."));
    ASSERT_TRUE(clickInDialog("noticeDialog", "okButton"));
    ASSERT_TRUE(runUntil([&] { return !state().stores.contains(other.spreadSheetId); }, 30s));
    // The next check is that nothing happened to the pages, so any late reaction must first have
    // its chance to run.
    settle();
    EXPECT_EQ(window->navigator()->pages().size(), 2);
    EXPECT_EQ(storedIds(), QStringList{current.spreadSheetId});
    EXPECT_EQ(state().storesMgr->getCurrentStore()->spreadSheetId, current.spreadSheetId);
}

TEST_F(StatusNoticesTest, OneNoticeAtATimeAndTheOthersAreDropped)
{
    const auto user = service->createUser("cid@example.com");
    const SpreadsheetStore kept = published(user, "Kept");
    const SpreadsheetStore lostFirst = published(user, "Lost first");
    const SpreadsheetStore lostSecond = published(user, "Lost second");
    startSignedIn(user, {kept, lostFirst, lostSecond}, kept.spreadSheetId);
    quiet();

    ASSERT_EQ(service->call("DELETE", "spreadsheets/" + lostFirst.spreadSheetId.toStdString(), user.token).status, 204);
    ASSERT_EQ(service->call("DELETE", "spreadsheets/" + lostSecond.spreadSheetId.toStdString(), user.token).status, 204);
    // Each store refreshed as its loops do it.
    EXPECT_ANY_THROW(runTask(FrontStoreAccess::store(*state().stores.at(lostFirst.spreadSheetId))->checkAndRefresh()));
    // The order of these two calls decides the outcome: the first report takes the notice and the
    // second finds it taken. A refresh that finds its spreadsheet lost both reports it and throws
    // to its caller, so the exception is expected here.
    EXPECT_ANY_THROW(runTask(FrontStoreAccess::store(*state().stores.at(lostSecond.spreadSheetId))->checkAndRefresh()));
    ASSERT_TRUE(runUntil([&] { return noticesShown() == 1; }));
    // Both refreshes have reported, and what they posted has run: the second notice was dropped.
    processPostedEvents();
    EXPECT_EQ(noticesShown(), 1);
    EXPECT_EQ(logCount(QStringLiteral("Notice dropped: Spreadsheet not found")), 1);
    EXPECT_EQ(notice().second, QStringLiteral("Spreadsheet Lost first no longer exists."));
    ASSERT_TRUE(clickInDialog("noticeDialog", "okButton"));
    ASSERT_TRUE(runUntil([&] { return !state().stores.contains(lostFirst.spreadSheetId); }, 30s));
    // The second was lost, not queued; its next refresh tells it again.
    settle();
    // Answering the first notice must not bring up the dropped one. The second spreadsheet
    // therefore still has its store, and only the refresh below makes its notice appear.
    EXPECT_EQ(noticesShown(), 0);
    EXPECT_TRUE(state().stores.contains(lostSecond.spreadSheetId));
    EXPECT_ANY_THROW(runTask(FrontStoreAccess::store(*state().stores.at(lostSecond.spreadSheetId))->checkAndRefresh()));
    ASSERT_TRUE(runUntil([&] { return noticesShown() == 1; }));
    EXPECT_EQ(notice().second, QStringLiteral("Spreadsheet Lost second no longer exists."));
}

TEST_F(StatusNoticesTest, ANoticeDueAfterTheHomeScreenIsGoneShowsNothingAndFreesTheFlag)
{
    const auto user = service->createUser("dan@example.com");
    const SpreadsheetStore record = published(user, "Doomed");
    startSignedIn(user, {record}, record.spreadSheetId);
    // The hook is called directly; nothing is deleted on the service. The flag is read straight
    // after, with no wait between, so it must be set by the report itself and not when the dialog
    // appears.
    ShellHooks::instance()->didUpdateSheetStoreNotFound(record.spreadSheetId);
    EXPECT_TRUE(FirstRouteState::errorDialogShown);
    // Gone before the next frame.
    window.reset();
    settle();
    // The flag does not belong to the window, so destroying the window is not enough to clear it.
    // The pending notice has to release it even though it shows nothing.
    EXPECT_FALSE(FirstRouteState::errorDialogShown);
    EXPECT_EQ(noticesShown(), 0);
}

TEST_F(StatusNoticesTest, ARevokedPermissionClosesTheSpreadsheetAfterTheForbiddenNotice)
{
    const auto owner = service->createUser("eve@example.com");
    const auto reader = service->createUser("fay@example.com");
    SpreadsheetStore shared = published(owner, "Shared");
    service->grant(owner.token, shared.spreadSheetId.toLongLong(), reader.email, "VIEW");
    // The record was made by the owner's publishing, so its role is changed to the one just
    // granted before it serves as the reader's record.
    shared.userRole = QStringLiteral("VIEW");
    startSignedIn(reader, {shared}, shared.spreadSheetId);
    ASSERT_TRUE(runUntil([&] { return folderExists(shared); }));

    // Revoked with the owner's token while the reader is signed in. The spreadsheet itself still
    // exists, which is why the notice says forbidden and not lost.
    ASSERT_EQ(service->call("DELETE", "spreadsheets/" + shared.spreadSheetId.toStdString() + "/permissions/" + reader.username,
                            owner.token)
                  .status,
              204);
    ASSERT_TRUE(runUntil([&] { return noticesShown() == 1; }, 30s));
    EXPECT_EQ(notice(), std::make_pair(QStringLiteral("Access forbidden"), QStringLiteral("Access to spreadsheet Shared is forbidden.")));
    ASSERT_TRUE(clickInDialog("noticeDialog", "okButton"));
    ASSERT_TRUE(runUntil([&] { return storedIds().isEmpty() && !folderExists(shared); }, 30s));
    // It was the reader's only spreadsheet, so there is no other to open and the home screen falls
    // back to its empty state.
    ASSERT_TRUE(runUntil([&] { return shown("emptyStateArea"); }));
}

TEST_F(StatusNoticesTest, NoticesInFrench)
{
    const auto user = service->createUser("gus@example.com");
    const SpreadsheetStore record = published(user, "Classeur");
    startSignedIn(user, {record}, record.spreadSheetId);
    quiet();
    // Changed after the start, so the notices must take the language in force when they are shown.
    setUserLocale(QStringLiteral("fr"));
    // The report is kept as a function so that it fires in its own turn of the loop. Fired while
    // the table was being built, the three would compete for the single notice.
    struct Case {
        std::function<void()> report;
        QString title;
        QString text;
    };
    const Case cases[] = {
        {[&] { ShellHooks::instance()->didUpdateSheetStoreNotFound(record.spreadSheetId); }, QStringLiteral("Tableur introuvable"),
         QStringLiteral("Le tableur Classeur n'existe plus.")},
        {[&] { ShellHooks::instance()->didUpdateSheetStoreForbidden(record.spreadSheetId); }, QStringLiteral("Accès interdit"),
         QStringLiteral("L'accès au tableur Classeur est interdit.")},
        {[&] { ShellHooks::instance()->didUpdateSheetStore(infosOf(record), QStringLiteral("ERROR")); },
         QStringLiteral("Votre application doit être mise à jour"),
         QStringLiteral("La configuration du tableur Classeur n'est pas compatible avec la version de votre application")},
    };
    for (const Case &c : cases) {
        c.report();
        ASSERT_TRUE(runUntil([&] { return noticesShown() == 1; }));
        EXPECT_EQ(notice(), std::make_pair(c.title, c.text));
        // Closed without its "OK" (every page and dialog over the home screen closed): nothing
        // else happens, and the next notice may come.
        window->navigator()->popToHome();
        // Both conditions matter: with the dialog gone but the flag still set, the next report in
        // the table would be dropped.
        ASSERT_TRUE(runUntil([&] { return noticesShown() == 0 && !FirstRouteState::errorDialogShown; }));
    }
    // Three reports have come and gone, and the record is still stored: closing the spreadsheet
    // follows from the answer to the notice, not from the report.
    EXPECT_EQ(storedIds(), QStringList{record.spreadSheetId});
}

TEST_F(StatusNoticesTest, TheServicesDescriptionUpdatesTheStoredRecordInPlace)
{
    const auto user = service->createUser("hal@example.com");
    SpreadsheetStore first = published(user, "First");
    SpreadsheetStore current = published(user, "Current");
    first.metadatasCode = QStringLiteral("OK");
    current.metadatasCode = QStringLiteral("OK");
    startSignedIn(user, {first, current}, current.spreadSheetId);
    quiet();
    // Returns a copy read afresh at each call, so a comparison sees the record as it is now and
    // not as it was at the start.
    const auto stored = [&](const SpreadsheetStore &record) { return state().storesMgr->state().stores.at(record.spreadSheetId); };
    const auto saved = [&] { return preferences->getString(QString::fromLatin1(StoresMgr::kStoresPreference)).value_or(QString()); };
    const auto loads = [] { return logCount(QStringLiteral("loadSheet()")); };

    // An equal record and code: nothing saved, nothing reloaded.
    ASSERT_EQ(stored(current), current);
    QString before = saved();
    int loadsBefore = loads();
    ShellHooks::instance()->didUpdateSheetStore(infosOf(current), QStringLiteral("OK"));
    // A report with no code says nothing about the code, so the stored "OK" stands and the record
    // still counts as equal.
    ShellHooks::instance()->didUpdateSheetStore(infosOf(current), std::nullopt);
    settle();
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(loads(), loadsBefore);

    // An unknown spreadsheet: nothing.
    SpreadsheetInfos unknown = infosOf(current);
    // An id that matches no stored record. "WARN" differs from the stored "OK", so applying the
    // report to the wrong record would change the saved text.
    unknown.id = QStringLiteral("999999");
    ShellHooks::instance()->didUpdateSheetStore(unknown, QStringLiteral("WARN"));
    settle();
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(noticesShown(), 0);

    // "ERROR": the must-update notice, the record unchanged.
    ShellHooks::instance()->didUpdateSheetStore(infosOf(current), QStringLiteral("ERROR"));
    ASSERT_TRUE(runUntil([&] { return noticesShown() == 1; }));
    EXPECT_EQ(notice(), std::make_pair(QStringLiteral("Your application must be updated"),
                                       QStringLiteral("The configuration of the spreadsheet Current is not compatible with "
                                                      "your application version")));
    EXPECT_EQ(stored(current), current);
    EXPECT_EQ(saved(), before);
    window->navigator()->popToHome();
    ASSERT_TRUE(runUntil([&] { return !FirstRouteState::errorDialogShown; }));

    // "WARN" replacing "OK" on the current spreadsheet: saved and reloaded, the banner shown.
    loadsBefore = loads();
    // Only the code differs here, since the description is built from the record. That alone must
    // be enough to save and reload.
    ShellHooks::instance()->didUpdateSheetStore(infosOf(current), QStringLiteral("WARN"));
    ASSERT_TRUE(runUntil([&] { return stored(current).metadatasCode == QStringLiteral("WARN"); }));
    ASSERT_TRUE(runUntil([&] { return loads() > loadsBefore; }));
    EXPECT_NE(saved(), before);
    ASSERT_TRUE(runUntil([&] { return shown("metadatasCodeBanner"); }));

    // A new name of another spreadsheet: saved in its place, the current one unchanged, no reload.
    SpreadsheetInfos renamed = infosOf(first);
    renamed.name = QStringLiteral("First renamed");
    loadsBefore = loads();
    ShellHooks::instance()->didUpdateSheetStore(renamed, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return stored(first).spreadSheetName == QStringLiteral("First renamed"); }));
    EXPECT_EQ(stored(first).metadatasCode, QStringLiteral("OK"));
    // The order is part of the check: a record removed and appended again would give current,
    // first instead of first, current.
    EXPECT_EQ(storedIds(), (QStringList{first.spreadSheetId, current.spreadSheetId}));
    EXPECT_EQ(state().storesMgr->getCurrentStore()->spreadSheetId, current.spreadSheetId);
    settle();
    EXPECT_EQ(loads(), loadsBefore);
    EXPECT_EQ(widget<QComboBox>("spreadsheetDropDown")->itemText(0), QStringLiteral("First renamed"));
}

// Answering the notice with "OK" would close the spreadsheet, but two updates are still unsent, so
// a second dialog asks first. Both answers are tried on the same spreadsheet.
TEST_F(StatusNoticesTest, AMustUpdateNoticeAsksBeforeUnsentChangesAreLost)
{
    const auto user = service->createUser("ivy@example.com");
    const SpreadsheetStore record = published(user, "Busy");
    startSignedIn(user, {record}, record.spreadSheetId);
    quiet();
    const std::shared_ptr<AsyncStore> store = FrontStoreAccess::store(*state().currentStore);
    // Two updates are put straight into the store's files, so they are pending without any
    // editing. The same store is read again after the cancelled round.
    runTask(store->filesStore()->saveSheetUpdate(journalTestRecord(0)));
    runTask(store->filesStore()->saveSheetUpdate(journalTestRecord(1)));

    // Cancelling comes first because confirming removes the spreadsheet and would leave nothing
    // for another round.
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
        ShellHooks::instance()->didUpdateSheetStore(infosOf(record), QStringLiteral("ERROR"));
        ASSERT_TRUE(runUntil([&] { return noticesShown() == 1; }));
        ASSERT_TRUE(clickInDialog("noticeDialog", "okButton"));
        ASSERT_TRUE(runUntil([&] { return shownDialog("confirmDialog") != nullptr; }));
        QDialog *warning = shownDialog("confirmDialog");
        EXPECT_EQ(warning->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("Warning"));
        EXPECT_EQ(warning->findChild<QLabel *>(QStringLiteral("dialogText"))->text(),
                  QStringLiteral("Some updates are not synchronized.\nIf you leave this spreadsheet, these updates will be lost!"));
        EXPECT_EQ(warning->findChild<QPushButton *>(QStringLiteral("confirmButton"))->text(), QStringLiteral("Confirm"));
        ASSERT_TRUE(clickInDialog("confirmDialog", confirm ? "confirmButton" : "cancelButton"));
        if (!confirm) {
            settle();
            EXPECT_EQ(storedIds(), QStringList{record.spreadSheetId});
            EXPECT_TRUE(folderExists(record));
            // Cancelling must keep both updates, not only the record and the folder. The flag
            // checked next must be free too, or the second round's notice would not appear.
            EXPECT_EQ(runTask(store->filesStore()->loadSheetUpdates()).size(), 2);
            EXPECT_FALSE(FirstRouteState::errorDialogShown);
        }
    }
    // Reached after the confirmed round only. The record and the folder are awaited together, as
    // either may go first.
    ASSERT_TRUE(runUntil([&] { return storedIds().isEmpty() && !folderExists(record); }, 30s));
    EXPECT_TRUE(state().stores.empty());
}
