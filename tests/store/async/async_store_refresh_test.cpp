// The refresh of a spreadsheet's store from the local service: what it reads, what it rebuilds,
// what it drops, what it reports to the home screen, and how it waits for what holds the locks.

#include "sync_fixture.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Each test opens a store on a published spreadsheet, changes something behind it (another
// client's write, a fault, the online state, a lock or the back store's binding) and then runs the
// refresh. A mark in the service's log, taken once the store is open, limits the request counts to
// what came after it. The results are checked against the store's caches, the logged lines and the
// reports that the shell hooks recorded. Both locks can be held by the caller, in which case the
// refresh receives the guards as proof instead of locking again.
class AsyncStoreRefreshTest : public SyncServiceTest {
protected:
    static const std::string kSheetRead;
};

// The trailing space ends the path, so a request to a longer path with the same beginning is not
// counted.
const std::string AsyncStoreRefreshTest::kSheetRead = "POST /v1/sheets/sync ";

// Holds both locks, as the drop of a sent record does, and refreshes without taking them again.
QCoro::Task<> refreshHoldingBothLocks(std::shared_ptr<AsyncStore> store)
{
    // The service lock is taken before the cache lock. Both guards live in this coroutine until
    // the refresh is over and are then destroyed in reverse order, the cache lock's first.
    const ServiceLock::Guard service = co_await store->serviceLock().lock();
    const CacheLock::Guard cache = co_await store->cacheLock().lock();
    co_await store->_checkAndRefresh(service, cache);
}

} // namespace

TEST_F(AsyncStoreRefreshTest, NothingChangedReadsTheSummaryOnlyAndReportsTheEntryUnchanged)
{
    publishShop();
    openStore();
    const auto mark = logMark();
    // Reports recorded up to here are dropped, so that the single entry expected below belongs to
    // this refresh.
    hooks->sheetStoreUpdates.clear();

    runTask(store->checkAndRefresh());

    EXPECT_EQ(requestsSince(mark, summaryRead()), 1);
    EXPECT_EQ(requestsSince(mark, kSheetRead), 0);
    // An ASSERT, because the next lines index the first report.
    ASSERT_EQ(hooks->sheetStoreUpdates.size(), 1u);
    EXPECT_EQ(hooks->sheetStoreUpdates[0].infos, runTask(store->getSpreadsheetInfos()));
    EXPECT_EQ(hooks->sheetStoreUpdates[0].code, QStringLiteral("OK"));
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("revision NOT changed ! ") + *store->spreadsheetRevision()));
}

TEST_F(AsyncStoreRefreshTest, ASheetChangedByAnotherClientIsTheOnlySheetReadAgain)
{
    publishShop();
    openStore();
    // One row appended to Orders moves the revision of that sheet and of the spreadsheet, while
    // Clients and the structure stay as they were. The single sheet read expected below is
    // therefore the one of Orders.
    otherClient({BatchOperation::appendRows({{"o3", "c1", "30"}}, sheetIdOf(kOrders))});
    const auto mark = logMark();

    runTask(store->checkAndRefresh());

    EXPECT_EQ(requestsSince(mark, kSheetRead), 1);
    EXPECT_EQ(columnOf(*store->getSheetDatas(kOrders), QStringLiteral("ID")), QStringList({"o1", "o2", "o3"}));
    const SpreadsheetInfos infos = runTask(store->getSpreadsheetInfos());
    // The cached revision must follow the listing, or the next refresh would take the sheet for
    // changed again.
    EXPECT_EQ(store->sheetCaches().at(kOrders).revision, infos.sheets.at(kOrders).revision);
    EXPECT_EQ(*store->spreadsheetRevision(), infos.revision);
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("revision changed ! ") + infos.revision));
}

TEST_F(AsyncStoreRefreshTest, AColumnAddedByAnotherClientReloadsTheStructureThatSheetAndRebuildsTheOthersLocally)
{
    publishShop();
    openStore();
    MetaDatas changed = clientsAndOrders();
    PersistentColumns columns = changed.sheets.at(kClients).columns;
    columns.insert_or_assign(QStringLiteral("CITY"), stored(QStringLiteral("CITY")));
    changed.sheets.at(kClients).columns = columns;
    // The structure and the cells change together: CITY goes in at index 3, with one value for
    // each of the two clients.
    otherClientSavesStructure(changed, {BatchOperation::insertColumn(3, sheetIdOf(kClients), {"Paris", "Lyon"})});
    const auto mark = logMark();
    // Clears what opening the store logged, so that the loadUIDatas lines checked below come from
    // the refresh.
    Logger::resetForTesting();

    runTask(store->checkAndRefresh());

    // The structure and the one changed sheet.
    EXPECT_EQ(requestsSince(mark, kSheetRead), 2);
    EXPECT_EQ(columnOf(*store->getSheetDatas(kClients), QStringLiteral("CITY")), QStringList({"Paris", "Lyon"}));
    EXPECT_TRUE(store->metaDatasCache()->metaDatas.sheets.at(kClients).columns.contains(QStringLiteral("CITY")));
    const QStringList lines = loggedLines();
    // Orders is rebuilt under the new structure without a forced reload, which is why two requests
    // suffice and not three.
    EXPECT_TRUE(lines.contains(QStringLiteral("loadUIDatas  Orders forceReload false ")));
    EXPECT_TRUE(lines.contains(QStringLiteral("loadUIDatas  Clients forceReload true ")));
}

TEST_F(AsyncStoreRefreshTest, ASheetRemovedFromTheStructureLosesItsCache)
{
    publishShop();
    openStore();
    MetaDatas changed = clientsAndOrders();
    changed.sheets.erase(kOrders);
    otherClientSavesStructure(changed);

    runTask(store->checkAndRefresh());

    EXPECT_FALSE(store->sheetCaches().contains(kOrders));
    EXPECT_TRUE(store->sheetCaches().contains(kClients));
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("remove sheet cache Orders")));
}

TEST_F(AsyncStoreRefreshTest, ARefreshUnderTheHeldCacheLockWithAChangedStructureCompletes)
{
    publishShop();
    openStore();
    MetaDatas changed = clientsAndOrders();
    changed.sheets.at(kOrders).label = QStringLiteral("Purchases");
    // Both the structure and the rows of Clients change, so the refresh has to reload and rebuild
    // while its caller holds the cache lock.
    otherClientSavesStructure(changed, {BatchOperation::appendRows({{"c3", "Cy", ""}}, sheetIdOf(kClients))});

    // The time limit turns a deadlock into a failure: a refresh that asked for a lock its own
    // caller holds would never end.
    runTask(refreshHoldingBothLocks(store), std::chrono::seconds(20));

    EXPECT_EQ(store->metaDatasCache()->metaDatas.sheets.at(kOrders).label, QStringLiteral("Purchases"));
    EXPECT_EQ(columnOf(*store->getSheetDatas(kClients), QStringLiteral("ID")), QStringList({"c1", "c2", "c3"}));
    EXPECT_FALSE(store->cacheLock().isLocked());
}

TEST_F(AsyncStoreRefreshTest, ASpreadsheetGoneOrNoLongerSharedIsReportedAndTheFailureReachesTheCaller)
{
    publishShop();
    openStore();
    const QString id = QString::number(spreadsheetId);
    const std::string summary = "/v1/spreadsheets/" + std::to_string(spreadsheetId);
    struct Case {
        const char *name;
        std::function<void()> makeItSo;
        int status;
        std::vector<QString> forbidden;
        std::vector<QString> notFound;
    };
    // The order matters: the first case is a fault that can be lifted, the second really deletes
    // the spreadsheet and leaves nothing for a later case to read.
    const Case cases[] = {
        {"no longer shared", [&] { service().setFault("GET", summary, 403, R"({"errorCode":"FORBIDDEN"})"); }, 403,
         {id}, {}},
        {"deleted", [&] { runTask(UserSpreadsheetsService(account).deleteSpreadsheet(spreadsheetId)); }, 404, {}, {id}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hooks->forbiddenSpreadsheets.clear();
        hooks->notFoundSpreadsheets.clear();
        c.makeItSo();

        const auto failure = httpFailure(store->checkAndRefresh());

        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->statusCode(), c.status);
        EXPECT_EQ(hooks->forbiddenSpreadsheets, c.forbidden);
        EXPECT_EQ(hooks->notFoundSpreadsheets, c.notFound);
        // Without this the 403 would still answer the summary read of the next case, which expects
        // the service's own 404.
        service().clearFaults();
    }
}

TEST_F(AsyncStoreRefreshTest, NothingIsReadOrReportedWhileTheServiceIsUnavailable)
{
    publishShop();
    openStore();
    globalState->setOnline(false);
    hooks->sheetStoreUpdates.clear();
    const auto mark = logMark();

    runTask(store->checkAndRefresh());

    // The prefix is short on purpose: it matches any request under it, the summary as well as a
    // sheet.
    EXPECT_EQ(requestsSince(mark, "/v1/"), 0);
    EXPECT_TRUE(hooks->sheetStoreUpdates.empty());
}

TEST_F(AsyncStoreRefreshTest, APublicRefreshStartedDuringAPassWaitsForThePass)
{
    publishShop();
    openStore();
    addToJournal({journalRecord("modify", kClients, {{"ID", "c1"}, {"NAME", "Ann B."}})});
    // The row update is delayed once but given no status of its own, so it still takes effect, as
    // the last check of the service's rows shows. The delay keeps the pass open long enough for
    // the refresh to start inside it.
    service().setFault("PUT", "/v1/sheets/[0-9]+/rows/[0-9]+", std::nullopt, {}, 300, 1);

    auto sending = std::make_shared<TaskOutcome<void>>();
    runInto<void>(store->synchronizeDatas(), sending);
    // The refresh may start only once the update is on its way. Started earlier, it could run
    // before the pass and the test would show nothing about waiting.
    ASSERT_TRUE(runUntil([&] { return store->updateInFlight().has_value(); }));
    auto refreshing = std::make_shared<TaskOutcome<void>>();
    runInto<void>(store->checkAndRefresh(), refreshing);
    bool refreshedBeforeThePass = false;
    ASSERT_TRUE(runUntil([&] {
        // Looked at on each poll, because once both tasks have ended their order can no longer be
        // told.
        if (refreshing->finished && !sending->finished)
            refreshedBeforeThePass = true;
        return sending->finished && refreshing->finished;
    }));

    EXPECT_FALSE(refreshedBeforeThePass);
    EXPECT_EQ(sending->error, nullptr);
    EXPECT_EQ(refreshing->error, nullptr);
    EXPECT_EQ(serviceRows(kClients).at(0).at(1), QStringLiteral("Ann B."));
}

TEST_F(AsyncStoreRefreshTest, TheRefreshWaitsForTheBackStoreToServeItsStore)
{
    publishShop();
    openStore();
    backStore->setAsyncStore(nullptr);
    auto refreshing = std::make_shared<TaskOutcome<void>>();
    runInto<void>(store->checkAndRefresh(), refreshing);
    // Three of its one-second waits for the binding run out without a summary read.
    const auto mark = logMark();
    // A wait has to be running before it can be run out, so the loop starts only after the refresh
    // has reached its first delay.
    ASSERT_TRUE(runUntil([] { return DelayClock::runningUpTo(DelayClock::started()); }));
    for (int wait = 0; wait < 3; ++wait)
        ASSERT_TRUE(runOutDelays());
    EXPECT_FALSE(refreshing->finished);
    EXPECT_EQ(requestsSince(mark, summaryRead()), 0);

    // Binding the store again is the one change made here, so it is what lets the refresh finish
    // and send its single summary read.
    backStore->setAsyncStore(store.get());
    ASSERT_TRUE(runUntil([&] { return refreshing->finished; }));
    EXPECT_EQ(refreshing->error, nullptr);
    EXPECT_EQ(requestsSince(mark, summaryRead()), 1);
}
