// A completed sign-in (setAccount) over open spreadsheets with rows on the local service, and the
// first-sheet notice of loadSheet.

#include "main/shell_fixture.h"

#include "model/sheet_datas.h"
#include "parser/parser.h"
#include "store/async/async_store_fixture.h"
#include "store/back/impl/cloud/helper/cloud_fixture.h"
#include "store/front/front_store_access.h"

#include <QLabel>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// The service helpers of the cloud tests, reached from the shell's tests.
struct Publisher : CloudServiceTest {
    using CloudServiceTest::accountOf;
    using CloudServiceTest::createSheet;
    using CloudServiceTest::currentChecksum;
};

const QString kShellItems = QStringLiteral("Items");

// Each test opens spreadsheets through startWithSpreadsheets, changes something behind the
// window's back, runs setAccount or loadSheet as a task and then looks at the stores, the log and
// the metrics. names() reads what a store holds locally, while otherClientAppends() writes
// straight to the service, so the two differ until a store refreshes.
class ShellAccountTest : public ShellTest {
protected:
    // Spreadsheets of `user` with one sheet "Items" (ID, NAME) and one row, stored and open, the
    // second current, after a stored sign-in; started and refreshed once.
    QList<SpreadsheetStore> startWithSpreadsheets(const LocalService::User &user, const QStringList &spreadsheetNames)
    {
        // Set first, since the createSheet calls below and otherClientAppends later all act
        // through this account.
        owner = Publisher::accountOf(user);
        MetaDatas metadata;
        metadata.sheets.insert({kShellItems, sheetOf({stored(QStringLiteral("ID")), stored(QStringLiteral("NAME"))})});
        QList<SpreadsheetStore> records;
        for (const QString &name : spreadsheetNames) {
            records.append(spreadsheet(user, name.toStdString()));
            const qint64 id = records.last().spreadSheetId.toLongLong();
            Publisher::createSheet(owner, id, QStringLiteral("_METADATAS"), Parser().formatMetadatas(metadata));
            // Appended in the order of the names, so itemSheets[i] belongs to records[i];
            // otherClientAppends relies on that shared index.
            itemSheets.append(Publisher::createSheet(owner, id, kShellItems, {{QStringLiteral("i1"), QStringLiteral("first")}}));
        }
        // Index 1 is the second record, so callers pass at least two names; with a single one,
        // value(1) would yield a default-built record and its id would become the current one.
        storeSpreadsheets(records, records.value(1).spreadSheetId);
        // The registry and the sign-in must both be stored before start(), because the window
        // finds them there as a previous run's state.
        storeSignIn(user);
        start();
        EXPECT_TRUE(waitInitialised());
        EXPECT_TRUE(runUntil([&] { return state().currentStore && Metrics::instance().isRunning(); }));
        // Waiting for the first row in every store makes sure the content is loaded, so a row
        // missing later means a stale store and not one still loading.
        for (const SpreadsheetStore &record : records)
            EXPECT_TRUE(runUntil([&] { return names(record).contains(QStringLiteral("first")); }, 30s));
        return records;
    }

    // The NAME cells of the open store's "Items", as the store holds them now.
    QStringList names(const SpreadsheetStore &record) const
    {
        // A record not registered yet, or one whose store is not there yet, gives an empty list,
        // which lets runUntil keep polling instead of failing.
        const auto it = state().stores.find(record.spreadSheetId);
        if (it == state().stores.end() || !FrontStoreAccess::store(*it->second))
            return {};
        // An exception while reading also counts as no names, for the same polling.
        try {
            return columnOf(*FrontStoreAccess::store(*it->second)->getSheetDatas(kShellItems), QStringLiteral("NAME"));
        } catch (...) {
            return {};
        }
    }

    // Another client appends a row to the spreadsheet's "Items".
    void otherClientAppends(const SpreadsheetStore &record, int index, const QString &name) const
    {
        // The update goes through its own transaction with the checksum read just before it,
        // bypassing the window's stores, which learn of the row only by refreshing.
        const qint64 id = record.spreadSheetId.toLongLong();
        runTask(TransactionalUpdate(owner).execute({BatchOperation::appendRows({{QStringLiteral("i9"), name}}, itemSheets[index])},
                                                   Publisher::currentChecksum(owner, id)));
    }

    std::shared_ptr<CloudAccount> owner;
    QList<qint64> itemSheets;
};

} // namespace

TEST_F(ShellAccountTest, SignInAfterStartUpRefreshesEveryStoreThenReloadsAndRestartsTheMetrics)
{
    const auto user = service->createUser("max@example.com");
    const QList<SpreadsheetStore> records =
        startWithSpreadsheets(user, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    // With the sync loops off, only the refresh made by setAccount can bring in the new row. The
    // error flag is raised by hand so that its clearing shows too.
    for (const auto &[id, front] : state().stores) {
        FrontStoreAccess::store(*front)->setSyncLoopOn(false);
        front->getState()->hasError = true;
    }
    for (int i = 0; i < records.size(); ++i) {
        // The index serves both lists: records[2] goes with itemSheets[2]. The check after it
        // proves the store is still stale before the sign-in.
        otherClientAppends(records[i], i, QStringLiteral("changed elsewhere"));
        EXPECT_FALSE(names(records[i]).contains(QStringLiteral("changed elsewhere")));
    }
    // Start-up has logged loads already, so the test looks for growth over this count and not for
    // a fixed number.
    const int reloads = logCount(QStringLiteral("loadSheet()"));
    // Stopped here, so that its restart by the sign-in shows.
    runTask(Metrics::instance().stop());

    // The names are checked right after the task without polling, so the refreshes must be
    // finished when setAccount ends; the reload and the metrics may follow later and are waited
    // for.
    runTask(FirstRouteState::setAccount(state().account));
    for (const SpreadsheetStore &record : records) {
        EXPECT_TRUE(names(record).contains(QStringLiteral("changed elsewhere"))) << record.spreadSheetName.toStdString();
        EXPECT_FALSE(state().stores.at(record.spreadSheetId)->getState()->hasError);
    }
    ASSERT_TRUE(runUntil([&] { return logCount(QStringLiteral("loadSheet()")) > reloads; }));
    ASSERT_TRUE(runUntil([&] { return Metrics::instance().isRunning(); }));
}

TEST_F(ShellAccountTest, SignInDuringStartUpRefreshesNothing)
{
    const auto user = service->createUser("nina@example.com");
    const QList<SpreadsheetStore> records = startWithSpreadsheets(user, {QStringLiteral("A"), QStringLiteral("B")});
    for (const auto &[id, front] : state().stores) {
        FrontStoreAccess::store(*front)->setSyncLoopOn(false);
        front->getState()->hasError = true;
    }
    otherClientAppends(records[0], 0, QStringLiteral("changed elsewhere"));
    // Set by hand to put the running shell back into its start-up phase for the length of the
    // call.
    state().initialising = true;
    runTask(FirstRouteState::setAccount(state().account));
    state().initialising = false;
    // The row is still missing and the raised flags still stand, so no store was refreshed, yet
    // the account is in use: the back store is ready and the global state available.
    EXPECT_FALSE(names(records[0]).contains(QStringLiteral("changed elsewhere")));
    for (const auto &[id, front] : state().stores)
        EXPECT_TRUE(front->getState()->hasError);
    EXPECT_TRUE(state().backStoreReady);
    EXPECT_TRUE(state().globalState->available());
}

TEST_F(ShellAccountTest, ASpreadsheetGoneFromTheServiceKeepsNeitherTheOthersNorTheReloadAndMetricsFromFollowing)
{
    const auto user = service->createUser("otto@example.com");
    const QList<SpreadsheetStore> records =
        startWithSpreadsheets(user, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    for (const auto &[id, front] : state().stores)
        FrontStoreAccess::store(*front)->setSyncLoopOn(false);
    // Deleted at the service directly, so the shell still holds a store for it. Dividing by 100
    // accepts any success status: 204 / 100 is 2.
    ASSERT_EQ(service->call("DELETE", "spreadsheets/" + records[0].spreadSheetId.toStdString(), user.token).status / 100, 2);
    otherClientAppends(records[1], 1, QStringLiteral("changed elsewhere"));
    otherClientAppends(records[2], 2, QStringLiteral("changed elsewhere"));
    const int reloads = logCount(QStringLiteral("loadSheet()"));
    // Stopped here, so that its restart by the sign-in shows.
    runTask(Metrics::instance().stop());

    runTask(FirstRouteState::setAccount(state().account));
    // The deleted spreadsheet comes first in the list, and the two others must still be refreshed
    // when the task ends.
    EXPECT_TRUE(names(records[1]).contains(QStringLiteral("changed elsewhere")));
    EXPECT_TRUE(names(records[2]).contains(QStringLiteral("changed elsewhere")));
    // The failed refresh is logged once, under the id of the deleted spreadsheet.
    EXPECT_EQ(logCount(QStringLiteral("setAccount: refresh of spreadsheet ") + records[0].spreadSheetId), 1);
    ASSERT_TRUE(runUntil([&] { return logCount(QStringLiteral("loadSheet()")) > reloads; }));
    ASSERT_TRUE(runUntil([&] { return Metrics::instance().isRunning(); }));
}

TEST_F(ShellAccountTest, FirstSheetNoticeOnlyForASpreadsheetWithoutSheets)
{
    const auto user = service->createUser("pia@example.com");
    const QList<SpreadsheetStore> records = startWithSpreadsheets(user, {QStringLiteral("A"), QStringLiteral("B")});
    // Both spreadsheets have an "Items" sheet, so the same call that raises the notice below must
    // show nothing here.
    runTask(state().loadSheet(true));
    EXPECT_EQ(shownDialog("noticeDialog"), nullptr);

    // A spreadsheet whose structure lists no sheet.
    const SpreadsheetStore empty = spreadsheet(user, "Empty");
    // The structure sheet exists but holds an empty MetaDatas, which sets this spreadsheet apart
    // from the two above.
    Publisher::createSheet(owner, empty.spreadSheetId.toLongLong(), QStringLiteral("_METADATAS"),
                           Parser().formatMetadatas(MetaDatas{}));
    runTask(state().storesMgr->addStore(empty));
    runTask(state().loadSheet(true));
    ASSERT_TRUE(runUntil([&] { return shownDialog("noticeDialog") != nullptr; }));
    QDialog *notice = shownDialog("noticeDialog");
    // shownDialog stops at the first match, so the visible notices are counted here to catch a
    // second one.
    int shown = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        shown += widget->isVisible() && widget->objectName() == QLatin1String("noticeDialog") ? 1 : 0;
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(notice->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("Create your first sheet"));
    EXPECT_EQ(notice->findChild<QLabel *>(QStringLiteral("dialogText"))->text(),
              QStringLiteral("You can now create your first sheet by selecting 'Manage datas' from the spreadsheet menu."));
    saveScreenshot(notice, QStringLiteral("first-sheet"));
    // Closed through its own button, and waited for, so that no dialog is left open when the
    // window is torn down.
    QTest::mouseClick(notice->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return shownDialog("noticeDialog") == nullptr; }));
}
