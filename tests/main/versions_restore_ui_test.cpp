// The versions page as the home screen opens it: a restore replaces the current spreadsheet's store
// with one that reads the version's rows from the service, and changes that the real journal cannot
// deliver stop the operations that need them sent.

#include "main/home_fixture.h"
#include "store/async/async_store.h"
#include "store/async/store_state.h"

#include "settings/versions_page.h"
#include "settings/versions_page_driver.h"
#include "store/front/front_store.h"
#include "store/front/front_store_access.h"

#include <QPointer>

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kName = QStringLiteral("NAME");

class VersionsRestoreTest : public HomeTest {
protected:
    // A spreadsheet of a new user, its "Items" row "first" saved in the version "Q1" at the service,
    // current and loaded, its loops quiet.
    void openSpreadsheet(const char *email)
    {
        owner = service->createUser(email);
        record = published(owner, "Budget");
        version = createVersionAt(*service, owner.token, record.spreadSheetId.toStdString(), "Q1");
        startSignedIn(owner, {record}, record.spreadSheetId);
        front = state().currentStore;
        ASSERT_NE(front, nullptr);
        ASSERT_TRUE(runUntil([&] { return names(front) == QStringList{QStringLiteral("first")}; }));
        quiet();
    }

    // The row "i1" renamed through the store: one record in its journal, not sent yet.
    void renameRow(const QString &name) const
    {
        runTask(front->modifyDatas(kItems, RawRow{{QStringLiteral("ID"), QStringLiteral("i1")}, {kName, name}}));
        ASSERT_TRUE(runTask(FrontStoreAccess::store(*front)->hasUpdates()));
    }

    // The page that "Manage versions" opens, once it has read the list.
    VersionsPage *openPage() const
    {
        state().showVersionsPage();
        VersionsPage *page = nullptr;
        EXPECT_TRUE(runUntil([&] {
            page = qobject_cast<VersionsPage *>(window->navigator()->topPage());
            return page && page->isVisible() && !page->loading();
        }));
        return page;
    }

    bool confirm() const
    {
        return runUntil([&] { return shownDialog("confirmDialog") != nullptr; })
               && clickInDialog("confirmDialog", "confirmButton");
    }

    // The names of "Items" as the store holds them; empty while its rows are not loaded.
    static QStringList names(const std::shared_ptr<FrontStore> &store)
    {
        try {
            return columnOf(*runTask(store->getDatas(kItems)), kName);
        } catch (const std::exception &) {
            return {};
        }
    }

    // Waits for the snack bar to show the text; it shows only briefly under the tests' time factor.
    bool snackShows(const QString &text) const
    {
        SnackBar *bar = SnackBar::of(window.get());
        return runUntil([&] { return bar->isShowing() && bar->text() == text; });
    }

    // The version calls that need the pending changes sent, as the back store logs them.
    static int versionChanges()
    {
        return logCount(QStringLiteral("createVersion: ")) + logCount(QStringLiteral("restoreVersion: "))
               + logCount(QStringLiteral("copyVersionToNewSpreadsheet: "));
    }

    LocalService::User owner;
    SpreadsheetStore record;
    qint64 version = 0;
    std::shared_ptr<FrontStore> front;
};

TEST_F(VersionsRestoreTest, ARestoreSendsThePendingChangeThenReloadsTheVersionsRowsInANewStore)
{
    openSpreadsheet("ann@example.com");
    renameRow(QStringLiteral("changed"));
    VersionsPage *page = openPage();
    ASSERT_NE(page, nullptr);
    const int reads = logCount(QStringLiteral("getVersions: "));

    clickVersionAction(*page, version, "restoreButton");
    ASSERT_TRUE(confirm());
    EXPECT_TRUE(snackShows(QStringLiteral("Spreadsheet restored from version successfully")));
    ASSERT_TRUE(runUntil([&] { return state().currentStore && state().currentStore != front; }, 30s));
    const std::shared_ptr<FrontStore> reloaded = state().currentStore;
    EXPECT_TRUE(FrontStoreAccess::store(*front)->isStopped());
    EXPECT_EQ(state().stores.at(record.spreadSheetId), reloaded);
    EXPECT_EQ(state().currentRecord()->spreadSheetId, record.spreadSheetId);
    ASSERT_TRUE(runUntil([&] { return names(reloaded) == QStringList{QStringLiteral("first")}; }, 30s));
    EXPECT_FALSE(runTask(FrontStoreAccess::store(*reloaded)->hasUpdates()));

    // The change reached the service before the restore replaced it.
    ASSERT_TRUE(runUntil([&] { return serviceRequests("/restore") == 1; }));
    const std::string log = service->log();
    const std::size_t sent = log.find("PUT /v1/sheets/");
    ASSERT_NE(sent, std::string::npos);
    EXPECT_LT(sent, log.find("/restore"));

    // The page stays, over the back store it was given, and reads the list again.
    ASSERT_TRUE(runUntil([&] { return !page->busyVersionId() && !page->loading(); }));
    EXPECT_EQ(window->navigator()->topPage(), page);
    EXPECT_EQ(logCount(QStringLiteral("getVersions: ")), reads + 1);
    EXPECT_FALSE(page->errorMessage().has_value());
    expectScreenshot(window.get(), QStringLiteral("versions-restored"));
}

TEST_F(VersionsRestoreTest, ARefusedRestoreKeepsTheStoreAndShowsTheBanner)
{
    openSpreadsheet("bob@example.com");
    VersionsPage *page = openPage();
    ASSERT_NE(page, nullptr);
    service->setFault("POST", ".*/versions/" + std::to_string(version) + "/restore", 500, R"({"message":"refused"})");

    clickVersionAction(*page, version, "restoreButton");
    ASSERT_TRUE(confirm());
    ASSERT_TRUE(runUntil([&] { return page->errorMessage().has_value() && !page->busyVersionId(); }));
    EXPECT_TRUE(widgetShown(*page, "errorBanner"));
    // The restore ended where it showed its failure; a reload would have started there.
    processPostedEvents();
    EXPECT_EQ(state().currentStore, front);
    EXPECT_FALSE(FrontStoreAccess::store(*front)->isStopped());
    EXPECT_EQ(logCount(QStringLiteral("reloadSpreadsheet")), 0);
    EXPECT_EQ(names(front), QStringList{QStringLiteral("first")});
}

TEST_F(VersionsRestoreTest, UndeliverableChangesStopCreateRestoreAndCopyButNotDelete)
{
    openSpreadsheet("cat@example.com");
    service->setFault("PUT", "/v1/sheets/.*", 500);
    renameRow(QStringLiteral("unsent"));
    VersionsPage *page = openPage();
    ASSERT_NE(page, nullptr);
    const QString syncMessage = QStringLiteral("Data synchronization is not complete.");
    const QString failedSending = QStringLiteral("syncPendingChanges: the unsent changes could not be sent");
    const int failures = logCount(failedSending);

    // Each refused sending is logged and answers that changes remain.
    clickInView(findWidget<QPushButton>(*page, "createVersionButton"));
    ASSERT_TRUE(runUntil([&] { return logCount(failedSending) == failures + 1; }));
    ASSERT_TRUE(runUntil([&] { return page->errorMessage() == std::optional(syncMessage); }));
    clickVersionAction(*page, version, "restoreButton");
    ASSERT_TRUE(confirm());
    ASSERT_TRUE(runUntil([&] { return logCount(failedSending) == failures + 2; }));
    clickVersionAction(*page, version, "copyButton");
    ASSERT_TRUE(runUntil([&] { return logCount(failedSending) == failures + 3; }));
    // The copy decides as the sending answers, which it does once it has logged its failure.
    processPostedEvents();
    EXPECT_EQ(shownDialog(), nullptr); // no copy dialog
    EXPECT_EQ(page->errorMessage(), std::optional(syncMessage));
    EXPECT_TRUE(widgetShown(*page, "errorBanner"));
    EXPECT_EQ(versionChanges(), 0);
    EXPECT_EQ(state().currentStore, front);
    EXPECT_TRUE(front->getState()->hasError);
    EXPECT_TRUE(runTask(FrontStoreAccess::store(*front)->hasUpdates()));
    expectScreenshot(window.get(), QStringLiteral("versions-unsent-changes"));

    // A deletion does not wait for them.
    clickVersionAction(*page, version, "deleteButton");
    ASSERT_TRUE(confirm());
    EXPECT_TRUE(snackShows(QStringLiteral("Version deleted successfully")));
    ASSERT_TRUE(runUntil([&] { return page->versions() && page->versions()->isEmpty() && !page->loading(); }));
    EXPECT_FALSE(page->errorMessage().has_value());

    // Offline, the sending cannot start: the changes stay and the creation stops the same way.
    service->clearFaults();
    FirstRouteState::stopBackstoreForTests();
    clickInView(findWidget<QPushButton>(*page, "createVersionButton"));
    ASSERT_TRUE(runUntil([&] { return page->errorMessage() == std::optional(syncMessage); }));
    EXPECT_EQ(logCount(failedSending), failures + 3);
    EXPECT_EQ(versionChanges(), 0);
    EXPECT_TRUE(runTask(FrontStoreAccess::store(*front)->hasUpdates()));
}

} // namespace
