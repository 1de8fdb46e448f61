/*
 * Runs the versions page against a local service and checks what it shows, what it sends and in
 * which order. The fixture makes an owner and a spreadsheet, and the page gets two callbacks that
 * write into one shared event list: one sends pending changes, the other follows a restore. The
 * tests compare that list, the log counts of endpoint calls, the banner and snack texts, and the
 * service's own list of versions. Work in the page is asynchronous, so a test clicks, waits with
 * runUntil for a state that shows the work has ended, and then checks. openAs must come before
 * openPage, which reads the current store.
 */
#include "settings/versions_page.h"

#include "settings/copy_spreadsheet_dialog.h"
#include "settings/settings_pages_fixture.h"
#include "settings/versions_page_driver.h"
#include "support/known_points.h"
#include "utils/date_formatter.h"
#include "utils/date_time.h"

#include <QScrollArea>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// What the page asked of its caller, in order: "sync" for each sending of pending changes and
// "restore" for each reload after a restore.
struct SyncCaller {
    // A plain order log, so a test can tell a restore that was refused ("sync" alone) from one
    // that went through ("sync", then "restore").
    QStringList events;
    // The answer of the next sending: true means changes are still unsent, which makes the page
    // refuse to create, restore or copy.
    bool unsent = false;
};

// Takes the shared pointer by value, so the coroutine frame keeps the record alive across the
// suspension even if the fixture has gone.
QCoro::Task<bool> syncPendingChanges(std::shared_ptr<SyncCaller> caller)
{
    // Logged before the suspension, so the event is visible as soon as the sending starts, while
    // the answer is read only after the delay. A test waiting on the event count therefore still
    // has to let the delay run out.
    caller->events.append(QStringLiteral("sync"));
    co_await delay(std::chrono::milliseconds(1));
    co_return caller->unsent;
}

// Adds an owner, one spreadsheet and the recorded callbacks to the settings page fixture. Versions
// are made or faulted by each test before it opens the page, as the page reads its list on
// opening.
class VersionsPageTest : public SettingsPageTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first because the next lines already use the service, and the
        // spreadsheet needs its owner.
        SettingsPageTest::SetUp();
        owner = service->createUser("ann@example.com");
        record = spreadsheet(owner, "Budget");
    }

    VersionsPage *openPage()
    {
        // The callbacks capture a copy of the shared pointer instead of the fixture, so they stay
        // valid however long the page holds them.
        auto *page = push(new VersionsPage(
            state().currentStore, record.spreadSheetId, record.spreadSheetName, [c = caller] { c->events.append(QStringLiteral("restore")); },
            [c = caller] { return syncPendingChanges(c); }));
        // Returns once the first read has ended, whether it succeeded or failed. A timeout is
        // recorded as a failure but the page is still returned.
        EXPECT_TRUE(runUntil([&] { return !page->loading(); }));
        return page;
    }

    qint64 createVersionAtService(const std::string &name)
    {
        // Bypasses the page, so it leaves no event in the caller's list. The id is -1 when the
        // service refuses, with the failure already recorded.
        return createVersionAt(*service, owner.token, id(record), name);
    }

    // The versions at the service: names, newest first.
    QStringList namesAtService() const
    {
        const HttpReply reply = service->call("GET", "spreadsheets/" + id(record) + "/versions", owner.token);
        EXPECT_EQ(reply.status, 200);
        QStringList names;
        // An entry without the key becomes "<absent>", so it can't pass for a version stored with
        // an empty name.
        for (const Json &entry : Json::parse(reply.body))
            names.append(QString::fromStdString(entry.value("versionName", std::string("<absent>"))));
        return names;
    }

    // Texts come in the order findChildren gives the cards, and hidden cards are skipped. Every
    // shown card must hold a label of the given name, as the result is used without a check.
    static QStringList shownTexts(const VersionsPage &page, const char *labelName)
    {
        QStringList texts;
        for (QFrame *card : page.findChildren<QFrame *>(QStringLiteral("versionCard")))
            if (card->isVisibleTo(&page))
                texts.append(card->findChild<QLabel *>(QLatin1String(labelName))->text());
        return texts;
    }

    // The page's calls of the version endpoints, as the back store logs them when it sends them.
    static int reads() { return logCount(QStringLiteral("getVersions: ")); }
    // Deletions are not in this sum; a test that must rule them out counts "deleteVersion: "
    // separately.
    static int changes()
    {
        return logCount(QStringLiteral("createVersion: ")) + logCount(QStringLiteral("restoreVersion: "))
               + logCount(QStringLiteral("copyVersionToNewSpreadsheet: "));
    }

    // Shared with the page's callbacks, so a test can set `unsent` after the page is open and the
    // next sending sees it.
    std::shared_ptr<SyncCaller> caller = std::make_shared<SyncCaller>();
    LocalService::User owner;
    SpreadsheetStore record;
};

TEST_F(VersionsPageTest, CardsShowTheNameOrADashTheDateAndTheSheetsLeftOfTheStructure)
{
    openAs(owner, record);
    // A canned answer, since it needs a missing name, a null date and chosen sheet counts. One
    // sheet is taken off each count and the result stays at zero or above: 3 shows 2, 1 shows 0
    // and 0 shows 0.
    service->setFault("GET", "/v1/spreadsheets/" + id(record) + "/versions", 200,
                      R"([{"id": 7, "versionName": "Q1", "createdAt": "2024-03-05T08:09:00Z", "sheetCount": 3},
                          {"id": 6, "versionName": "", "createdAt": "2024-03-04T10:00:00Z", "sheetCount": 1},
                          {"id": 5, "createdAt": null, "sheetCount": 0}])");
    VersionsPage *page = openPage();
    EXPECT_EQ(page->title(), q("Manage versions"));
    EXPECT_EQ(shownTexts(*page, "versionTitle"), (QStringList{q("Q1"), q("-"), q("-")}));
    const QStringList subtitles = shownTexts(*page, "versionSubtitle");
    ASSERT_EQ(subtitles.size(), 3);
    EXPECT_TRUE(subtitles[0].endsWith(q(" · 2 sheets"))) << subtitles[0].toStdString();
    EXPECT_TRUE(subtitles[0].startsWith(DateFormatter::formatUtcDate(DateTime::utc(2024, 3, 5, 8, 9, 0, 0, 0))));
    EXPECT_TRUE(subtitles[1].endsWith(q(" · 0 sheets"))) << subtitles[1].toStdString();
    // With no date, nothing stands before the separator.
    EXPECT_EQ(subtitles[2], q(" · 0 sheets"));
    EXPECT_EQ(page->findChild<QScrollArea *>(q("pageScroll"))->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // Folded until its tile is clicked; then its three buttons.
    QFrame *card = versionCardOf(*page, 7);
    ASSERT_NE(card, nullptr);
    EXPECT_FALSE(card->findChild<QWidget *>(q("versionActions"))->isVisibleTo(page));
    clickOn(card->findChild<QPushButton *>(q("versionTile")));
    for (const char *name : {"restoreButton", "copyButton", "deleteButton"})
        EXPECT_TRUE(card->findChild<QPushButton *>(QLatin1String(name))->isVisibleTo(page)) << name;
    saveScreenshot(window.get(), q("versions-cards"));
}

TEST_F(VersionsPageTest, ABlankNameCreatesAnUnnamedVersionAfterSendingPendingChanges)
{
    openAs(owner, record);
    VersionsPage *page = openPage();
    EXPECT_TRUE(widgetShown(*page, "noVersionsCard"));
    ASSERT_TRUE(page->versions().has_value());
    EXPECT_TRUE(page->versions()->isEmpty());
    // Three spaces count as no name: the service ends up with an empty one and the card shows a
    // dash. Further down " Q1 " is stored as "Q1".
    typeInto(findWidget<QLineEdit>(*page, "versionNameField"), q("   "));
    // The confirmation stays its whole time: shrunk, it could go before the list below is read.
    const ScopedTimeFactor unhurried{1.0};
    clickOn(findWidget<QPushButton>(*page, "createVersionButton"));
    ASSERT_TRUE(runUntil([&] { return page->versions() && page->versions()->size() == 1; }));
    EXPECT_EQ(caller->events, QStringList{q("sync")});
    EXPECT_EQ(snackText(), q("Version created successfully"));
    EXPECT_EQ(namesAtService(), QStringList{QString()});
    EXPECT_EQ(shownTexts(*page, "versionTitle"), QStringList{q("-")});
    EXPECT_TRUE(findWidget<QLineEdit>(*page, "versionNameField")->text().isEmpty());

    typeInto(findWidget<QLineEdit>(*page, "versionNameField"), q(" Q1 "));
    clickOn(findWidget<QPushButton>(*page, "createVersionButton"));
    // The list can be complete before the creation has ended, so creating() is awaited too; the
    // check that the button is enabled depends on it.
    ASSERT_TRUE(runUntil([&] { return page->versions() && page->versions()->size() == 2 && !page->creating(); }));
    EXPECT_EQ(namesAtService(), (QStringList{q("Q1"), QString()}));
    EXPECT_EQ(shownTexts(*page, "versionTitle"), (QStringList{q("Q1"), q("-")}));
    EXPECT_TRUE(findWidget<QPushButton>(*page, "createVersionButton")->isEnabled());
}

TEST_F(VersionsPageTest, ConfirmationsNameTheVersionAndRestoreAsksBeforeSending)
{
    const qint64 named = createVersionAtService("Q1");
    const qint64 unnamed = createVersionAtService("");
    openAs(owner, record);
    VersionsPage *page = openPage();
    struct Case {
        const char *language;
        qint64 version;
        const char *button;
        const char *text;
    };
    const Case cases[] = {
        {"en", named, "restoreButton",
         "Are you sure you want to restore the version \"Q1\"? This will replace the current spreadsheet data and views."},
        {"en", unnamed, "restoreButton",
         "Are you sure you want to restore this version? This will replace the current spreadsheet data and views."},
        {"en", named, "deleteButton", "Are you sure you want to delete the version \"Q1\"?"},
        {"en", unnamed, "deleteButton", "Are you sure you want to delete this version?"},
        {"fr", named, "restoreButton",
         "Êtes-vous sûr de vouloir restaurer la version \"Q1\" ? Cela remplacera les données et les vues actuelles du "
         "tableur."},
        {"fr", unnamed, "restoreButton",
         "Êtes-vous sûr de vouloir restaurer cette version ? Cela remplacera les données et les vues actuelles du tableur."},
        {"fr", named, "deleteButton", "Êtes-vous sûr de vouloir supprimer la version \"Q1\" ?"},
        {"fr", unnamed, "deleteButton", "Êtes-vous sûr de vouloir supprimer cette version ?"},
    };
    for (const Case &c : cases) {
        // The language changes while the page stays open, so the confirmation must take its texts
        // at the time of the click. Cards and buttons are found by id and object name, which the
        // language does not touch.
        setUserLocale(q(c.language));
        clickVersionAction(*page, c.version, c.button);
        ConfirmDialog *dialog = waitConfirmation();
        ASSERT_NE(dialog, nullptr) << c.text;
        EXPECT_EQ(findWidget<QLabel>(*dialog, "dialogTitle")->text(), q(c.language) == q("en") ? q("Warning") : q("Avertissement"));
        // Nothing is sent while the user decides.
        EXPECT_TRUE(caller->events.isEmpty());
        // Declines, and gets back the text the dialog showed, compared whole with the expected
        // wording.
        EXPECT_EQ(answerConfirmation(false), q(c.text));
        // A restore would have asked for the sending by now, a deletion marked its version busy:
        // both start with the answer.
        EXPECT_TRUE(caller->events.isEmpty()) << c.text;
        EXPECT_EQ(page->busyVersionId(), std::nullopt) << c.text;
    }
    EXPECT_TRUE(caller->events.isEmpty());
    EXPECT_EQ(changes(), 0);
    EXPECT_EQ(logCount(QStringLiteral("deleteVersion: ")), 0);
}

TEST_F(VersionsPageTest, UnsentChangesStopCreateRestoreAndCopyButNotDelete)
{
    const qint64 version = createVersionAtService("Q1");
    openAs(owner, record);
    VersionsPage *page = openPage();
    // Set on the shared record, so the callbacks already handed to the page answer with it.
    caller->unsent = true;

    clickOn(findWidget<QPushButton>(*page, "createVersionButton"));
    ASSERT_TRUE(runUntil([&] { return page->errorMessage().has_value(); }));
    EXPECT_EQ(page->errorMessage(), std::optional(q("Data synchronization is not complete.")));
    EXPECT_TRUE(widgetShown(*page, "errorBanner"));

    clickVersionAction(*page, version, "restoreButton");
    EXPECT_FALSE(answerConfirmation(true).isEmpty());
    // The banner is already up from the refused creation, so it can't show that the restore was
    // refused as well. The event count is awaited instead: creation 1, restore 2, copy 3.
    ASSERT_TRUE(runUntil([&] { return caller->events.size() == 2; }));
    clickVersionAction(*page, version, "copyButton");
    ASSERT_TRUE(runUntil([&] { return caller->events.size() == 3; }));
    // The sending has answered: the copy has decided.
    ASSERT_TRUE(runOutDelays());
    EXPECT_EQ(shownDialog(), nullptr); // no copy dialog
    EXPECT_EQ(page->errorMessage(), std::optional(q("Data synchronization is not complete.")));
    EXPECT_EQ(changes(), 0);
    EXPECT_EQ(page->busyVersionId(), std::nullopt);
    saveScreenshot(window.get(), q("versions-sync-message"));

    // A deletion does not wait for the pending changes. Its confirmation stays its whole time.
    const ScopedTimeFactor unhurried{1.0};
    clickVersionAction(*page, version, "deleteButton");
    EXPECT_FALSE(answerConfirmation(true).isEmpty());
    ASSERT_TRUE(runUntil([&] { return page->versions() && page->versions()->isEmpty() && !page->loading(); }));
    // Still three: the deletion asked for no sending.
    EXPECT_EQ(caller->events.size(), 3);
    EXPECT_EQ(snackText(), q("Version deleted successfully"));
    EXPECT_FALSE(page->errorMessage().has_value());
    EXPECT_TRUE(namesAtService().isEmpty());
}

TEST_F(VersionsPageTest, ARestoreCallsBackAndReadsTheListAgainAndAFailedOneDoesNot)
{
    const qint64 version = createVersionAtService("Q1");
    openAs(owner, record);
    VersionsPage *page = openPage();

    // The fault hits one restore only, so the second attempt below reaches the service without any
    // clean-up.
    service->setFault("POST", "/v1/spreadsheets/" + id(record) + "/versions/" + std::to_string(version) + "/restore", 500,
                      R"({"message":"refused"})", 0, 1);
    clickVersionAction(*page, version, "restoreButton");
    EXPECT_FALSE(answerConfirmation(true).isEmpty());
    ASSERT_TRUE(runUntil([&] { return page->errorMessage().has_value() && !page->busyVersionId(); }));
    EXPECT_EQ(caller->events, QStringList{q("sync")});
    EXPECT_TRUE(widgetShown(*page, "errorBanner"));

    // Opening the page has already read the list, so the check below compares against this count
    // and expects exactly one more.
    const int readsBefore = reads();
    // The confirmation stays its whole time: shrunk, it could go before the reads below.
    const ScopedTimeFactor unhurried{1.0};
    clickVersionAction(*page, version, "restoreButton");
    EXPECT_FALSE(answerConfirmation(true).isEmpty());
    ASSERT_TRUE(runUntil([&] { return caller->events.contains(q("restore")) && !page->busyVersionId() && !page->loading(); }));
    // The first "sync" belongs to the failed attempt, which left no "restore" behind.
    EXPECT_EQ(caller->events, (QStringList{q("sync"), q("sync"), q("restore")}));
    EXPECT_EQ(snackText(), q("Spreadsheet restored from version successfully"));
    EXPECT_FALSE(page->errorMessage().has_value());
    EXPECT_EQ(reads(), readsBefore + 1);
}

TEST_F(VersionsPageTest, CopyAsksTheNameAfterSendingAndKeepsTheBannerWhenCancelled)
{
    const qint64 version = createVersionAtService("Q1");
    openAs(owner, record);
    VersionsPage *page = openPage();
    // A banner from a failed deletion.
    service->setFault("DELETE", "/v1/spreadsheets/" + id(record) + "/versions/.*", 500, R"({"message":"refused"})", 0, 1);
    clickVersionAction(*page, version, "deleteButton");
    EXPECT_FALSE(answerConfirmation(true).isEmpty());
    ASSERT_TRUE(runUntil([&] { return page->errorMessage().has_value() && !page->busyVersionId(); }));

    clickVersionAction(*page, version, "copyButton");
    QDialog *dialog = nullptr;
    // The predicate also stores the dialog it finds, so the pointer is ready for use once the wait
    // succeeds.
    ASSERT_TRUE(runUntil([&] { return (dialog = shownDialog("copySpreadsheetDialog")) != nullptr; }));
    EXPECT_EQ(caller->events, QStringList{q("sync")});
    dialog->activateWindow();
    auto *name = findWidget<QLineEdit>(*dialog, "copyNameField");
    EXPECT_EQ(name->text(), q("Copy of Budget"));
    // The owner may copy the sharing options.
    EXPECT_NE(dialog->findChild<QWidget *>(q("copyPermissionsCheck")), nullptr);
    QTest::keyClick(name, Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return shownDialog("copySpreadsheetDialog") == nullptr; }));
    // The copy learns the answer as the dialog closes: a copy under way would mark its version.
    processPostedEvents();
    EXPECT_EQ(page->busyVersionId(), std::nullopt);
    EXPECT_TRUE(widgetShown(*page, "errorBanner"));
    EXPECT_TRUE(page->errorMessage().has_value());

    // A copy makes another spreadsheet and leaves this one's versions alone, so the count of reads
    // must not move.
    const int readsBefore = reads();
    clickVersionAction(*page, version, "copyButton");
    ASSERT_TRUE(runUntil([&] { return (dialog = shownDialog("copySpreadsheetDialog")) != nullptr; }));
    dialog->activateWindow();
    name = findWidget<QLineEdit>(*dialog, "copyNameField");
    // Selecting the suggested "Copy of Budget" lets the typed name replace it instead of being
    // added to it.
    name->selectAll();
    QTest::keyClicks(name, q("Plan"));
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return snackText().startsWith(q("Version copied")) && !page->busyVersionId(); }));
    EXPECT_EQ(snackText(), q("Version copied to new spreadsheet: Plan"));
    EXPECT_FALSE(page->errorMessage().has_value());
    EXPECT_EQ(reads(), readsBefore);
    const HttpReply listed = service->call("GET", "spreadsheets", owner.token);
    // The quotes are part of the search, so a longer name that merely contains Plan does not
    // match.
    EXPECT_NE(listed.body.find("\"Plan\""), std::string::npos);
}

TEST_F(VersionsPageTest, AFailedFirstReadShowsTheCreateCardTheBannerAndTheEmptyList)
{
    openAs(owner, record);
    service->setFault("GET", "/v1/spreadsheets/" + id(record) + "/versions", 500, R"({"message":"down"})");
    // openPage expects loading to end, so this also checks that a failed read does not leave the
    // page waiting.
    VersionsPage *page = openPage();
    EXPECT_FALSE(widgetShown(*page, "pageProgress"));
    EXPECT_TRUE(widgetShown(*page, "createVersionCard"));
    EXPECT_TRUE(widgetShown(*page, "errorBanner"));
    EXPECT_TRUE(widgetShown(*page, "versionsHeading"));
    // After a failure the list counts as empty on screen, with the banner telling the difference.
    EXPECT_TRUE(widgetShown(*page, "noVersionsCard"));
    saveScreenshot(window.get(), q("versions-first-read-failed"));
}

} // namespace
