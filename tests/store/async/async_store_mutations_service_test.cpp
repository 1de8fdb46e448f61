// Row writes against the local service: the grid's immediate sending, a create that would write
// over another client's row, an append whose answer is lost, the undo entry of a skipped record,
// and the cancel window of a removal from a list as the facade opens it.

#include "store/async/binary_async_store.h"
#include "store/front/front_store.h"
#include "store/front/front_store_access.h"
#include "store/reference_world.h"
#include "sync_fixture.h"
#include "support/known_points.h"

#include <QElapsedTimer>
#include <QTimer>

using namespace tabulon;
using namespace tabulon::test;

namespace {

const std::string kAppend = "/v1/sheets/[0-9]+/rows/multiple";
const std::string kRowDelete = "/v1/sheets/rows/multiple";

class RowWritesServiceTest : public SyncServiceTest {
protected:
    QStringList serviceKeys(const QString &sheet) const
    {
        QStringList keys;
        for (const SheetMatrix::Row &row : serviceRows(sheet))
            keys.append(row.value(0));
        return keys;
    }
    QStringList cachedKeys(const QString &sheet) const { return columnOf(*store->getSheetDatas(sheet), qs("ID")); }

    // Another device with the same account: its own store, files and connection state.
    struct OtherDevice {
        std::shared_ptr<BackStoreGlobalState> state = std::make_shared<BackStoreGlobalState>();
        std::shared_ptr<CloudBackStore> backStore = std::make_shared<CloudBackStore>(state);
        std::shared_ptr<AsyncStore> store;
    };
    OtherDevice openOtherDevice()
    {
        OtherDevice device;
        device.state->setOnline(true);
        device.state->setAccount(account);
        hooks->watch(device.state);
        device.store = AsyncStore::create(device.backStore, FileItem{QString::number(spreadsheetId)},
                                          AsyncStore::LocalFiles::memory);
        device.backStore->setAsyncStore(device.store.get());
        device.store->setSyncLoopOn(false);
        device.store->binaryAsyncStore()->setLoopOn(false);
        runTask(device.store->start());
        runTask(device.store->checkAndRefresh());
        return device;
    }
};

// The failure a pass reports to synchronizeDatas, unwrapped.
std::exception_ptr passFailure(const std::shared_ptr<AsyncStore> &store)
{
    try {
        runTask(store->synchronizeDatas());
    } catch (const UpdateException &e) {
        return e.errorDuringUpdate();
    }
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The grid's immediate sending

TEST_F(RowWritesServiceTest, AGridWriteReturnsBeforeItsSendingEndsAndTheServiceGetsIt)
{
    publishShop();
    openStore();
    service().setFault("POST", kAppend, std::nullopt, {}, 300, 1);
    const QString key = runTask(store->createDatas(kClients, worldRow({{"NAME", "Dan"}}), {}, true));
    // Journaled and shown, not yet sent.
    EXPECT_EQ(journal().size(), 1);
    EXPECT_EQ(cachedKeys(kClients).last(), key);
    EXPECT_EQ(serviceKeys(kClients), QStringList({"c1", "c2"}));
    ASSERT_TRUE(runUntil([&] { return journal().isEmpty(); }));
    EXPECT_EQ(serviceKeys(kClients), QStringList({"c1", "c2", key}));

    // A change of a row the cache does not hold is sent too, with no undo entry.
    runTask(store->modifyDatas(kClients, worldRow({{"ID", "c7"}, {"NAME", "Gil"}}), {}, true));
    ASSERT_TRUE(runUntil([&] { return journal().isEmpty() && !store->serviceLock().isLocked(); }));
    EXPECT_EQ(serviceKeys(kClients), QStringList({"c1", "c2", key, "c7"}));
    EXPECT_EQ(store->snapshotManager().operations().size(), 1);
}

TEST_F(RowWritesServiceTest, AFailingImmediateSendingSetsTheErrorStateAndRefreshesTheEditorsNotTheWriter)
{
    publishShop();
    openStore();
    service().setFault("POST", kAppend, 500, R"({"errorCode":"BOOM"})", 0, 1);
    const QString key = runTask(store->createDatas(kClients, worldRow({{"NAME", "Dan"}}), {}, true));
    ASSERT_TRUE(runUntil([&] { return store->state()->hasError && livePage->refreshes == 1; }));
    ASSERT_TRUE(store->state()->failedUpdate.has_value());
    EXPECT_EQ(store->state()->failedUpdate->datas.at(qs("ID")), key);
    EXPECT_EQ(journal().size(), 1);
}

// ---------------------------------------------------------------------------------------------
// A change of a row that another client removed

TEST_F(RowWritesServiceTest, AChangeOfARowAnotherClientRemovedBringsTheWholeRowBack)
{
    publishShop();
    openStore(AsyncStore::LocalFiles::disk);
    const qint64 orders = sheetIdOf(kOrders);

    // A form's change, sent by a later pass: the row comes back with its other cells as this
    // client showed them, not only with the changed one.
    otherClient({BatchOperation::deleteMultipleRows({RowDeleteInfo(orders, 1)})});
    runTask(store->modifyDatas(kOrders, worldRow({{"ID", "o2"}, {"AMOUNT", "25"}}), {}, false));
    pass(SyncPassShape::synchronizeDatas);
    ASSERT_FALSE(store->state()->hasError) << store->state()->message.value_or(QString()).toStdString();
    EXPECT_EQ(serviceRows(kOrders).toLists(), (QList<QStringList>{{"o1", "c1", "10"}, {"o2", "c2", "25"}}));
    EXPECT_EQ(columnOf(*store->getSheetDatas(kOrders), qs("CLIENT")), QStringList({"c1", "c2"}));

    // A grid write, sent at once.
    otherClient({BatchOperation::deleteMultipleRows({RowDeleteInfo(orders, 0)})});
    runTask(store->modifyDatas(kOrders, worldRow({{"ID", "o1"}, {"AMOUNT", "11"}}), {}, true));
    ASSERT_TRUE(runUntil([&] { return journal().isEmpty() && !store->serviceLock().isLocked(); }));
    ASSERT_FALSE(store->state()->hasError) << store->state()->message.value_or(QString()).toStdString();
    EXPECT_EQ(serviceRows(kOrders).toLists(), (QList<QStringList>{{"o2", "c2", "25"}, {"o1", "c1", "11"}}));

    // A row the service still holds keeps what another client wrote in the cells not changed here.
    otherClient({BatchOperation::updateRow(0, orders, {"o2", "c1", "25"})});
    runTask(store->modifyDatas(kOrders, worldRow({{"ID", "o2"}, {"AMOUNT", "26"}}), {}, false));
    pass(SyncPassShape::synchronizeDatas);
    ASSERT_FALSE(store->state()->hasError) << store->state()->message.value_or(QString()).toStdString();
    EXPECT_EQ(serviceRows(kOrders).toLists(), (QList<QStringList>{{"o2", "c1", "26"}, {"o1", "c1", "11"}}));
}

// ---------------------------------------------------------------------------------------------
// A create never writes over another row

TEST_F(RowWritesServiceTest, TwoDevicesCreatingOneKeyOfflineLoseNeitherRow)
{
    publishShop();
    openStore();
    OtherDevice other = openOtherDevice();
    globalState->setOnline(false);
    other.state->setOnline(false);
    runTask(store->createDatas(kClients, worldRow({{"ID", "c9"}, {"NAME", "From here"}}), {}, false));
    runTask(other.store->createDatas(kClients, worldRow({{"ID", "c9"}, {"NAME", "From there"}}), {}, false));

    globalState->setOnline(true);
    pass(SyncPassShape::synchronizeDatas);
    ASSERT_TRUE(journal().isEmpty());

    other.state->setOnline(true);
    const std::exception_ptr failure = passFailure(other.store);
    ASSERT_NE(failure, nullptr);
    EXPECT_THROW(std::rethrow_exception(failure), StoreDuplicateKeyException);
    EXPECT_TRUE(other.store->state()->hasError);
    EXPECT_EQ(other.store->state()->failedUpdate->datas.at(qs("NAME")), qs("From there"));
    const QList<QStringList> rows = serviceRows(kClients);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows.at(2).mid(0, 2), QStringList({"c9", "From here"}));

    // "Skip this item" lets the other device go on; the row stays the first one's.
    runTask(other.store->retry(true));
    EXPECT_TRUE(runTask(other.store->filesStore()->loadSheetUpdates()).isEmpty());
    EXPECT_FALSE(other.store->state()->hasError);
    EXPECT_EQ(serviceRows(kClients).at(2).value(1), qs("From here"));
    other.store->stop();
}

TEST_F(RowWritesServiceTest, AnAppendWhoseAnswerCameTooLateIsNotAppendedTwice)
{
    publishShop();
    openStore();
    runTask(store->createDatas(kClients, worldRow({{"ID", "c9"}, {"NAME", "Late"}}), {}, false));
    // Scaled, a service call may take 2.4 s here; the service commits the append after 4 s.
    service().setFault("POST", kAppend, std::nullopt, {}, 4000, 1);
    pass(SyncPassShape::syncLoop);
    EXPECT_FALSE(globalState->online());
    EXPECT_EQ(journal().size(), 1);
    ASSERT_TRUE(runUntil([&] { return serviceKeys(kClients).contains(qs("c9")); }, std::chrono::seconds(20)));

    hooks->goOnline();
    pass(SyncPassShape::syncLoop);
    EXPECT_TRUE(journal().isEmpty());
    EXPECT_FALSE(store->state()->hasError);
    EXPECT_EQ(serviceKeys(kClients), QStringList({"c1", "c2", "c9"}));
}

// ---------------------------------------------------------------------------------------------
// An undo entry goes with its skipped record

TEST_F(RowWritesServiceTest, ASkippedGridRemovalTakesItsUndoEntryAlong)
{
    publishShop();
    openStore();
    runTask(store->modifyDatas(kClients, worldRow({{"ID", "c1"}, {"NAME", "Annie"}}), {}, true));
    ASSERT_TRUE(runUntil([&] { return journal().isEmpty() && !store->serviceLock().isLocked(); }));

    service().setFault("DELETE", kRowDelete, 500, {}, 0, 1);
    runTask(store->removeData(kClients, qs("c2"), true));
    ASSERT_TRUE(runUntil([&] { return store->state()->hasError; }));
    EXPECT_EQ(store->snapshotManager().operations().size(), 2);

    runTask(store->retry(true));
    EXPECT_FALSE(store->state()->hasError);
    // An undo now would replay the change of c1, never a removal that did not happen.
    ASSERT_EQ(store->snapshotManager().operations().size(), 1);
    EXPECT_EQ(store->snapshotManager().index(), 0);
    EXPECT_EQ(store->snapshotManager().operations().at(0).type, OperationType::update);
    EXPECT_EQ(serviceKeys(kClients), QStringList({"c1", "c2"}));
    EXPECT_EQ(cachedKeys(kClients), QStringList({"c1", "c2"}));
    EXPECT_EQ(cachedKeys(kOrders), QStringList({"o1", "o2"}));
}

// ---------------------------------------------------------------------------------------------
// Writes between a refresh's summary and its reads

TEST_F(RowWritesServiceTest, AWriteBetweenARefreshsSummaryAndItsReadsNeverSendsPositionsOfOlderRows)
{
    publish(clientsAndOrders(), {{kClients, {{"c1", "Ann", ""}, {"c2", "Bob", ""}}},
                                 {kOrders, {{"o1", "c1", "10"}, {"o2", "c2", "20"}, {"o3", "c2", "30"}}}});
    openStore();
    OtherDevice other = openOtherDevice();
    runTask(other.store->removeData(kClients, qs("c1"), false));
    runTask(other.store->synchronizeDatas(SyncPassShape::synchronizeDatas));
    ASSERT_EQ(serviceKeys(kOrders), QStringList({"o2", "o3"}));

    // A refresh has stored the new summary and not yet read Orders again when a form's change
    // rebuilds Orders from its copy, which still holds o1 before o2.
    runTask(store->_refreshSpreadsheetCacheAndSheet(std::nullopt));
    runTask(store->modifyDatas(kOrders, worldRow({{"ID", "o2"}, {"AMOUNT", "25"}}), {}, false));
    runTask(store->checkAndRefresh());
    EXPECT_EQ(cachedKeys(kOrders), QStringList({"o2", "o3"}));

    // Positions taken from the older rows would change o3 and then remove it.
    runTask(store->removeData(kOrders, qs("o2"), false));
    pass(SyncPassShape::synchronizeDatas);
    EXPECT_TRUE(journal().isEmpty());
    EXPECT_EQ(serviceRows(kOrders), SheetMatrix({{"o3", "c2", "30"}}));
    other.store->stop();
}

// ---------------------------------------------------------------------------------------------
// The facade and the cancel window

class FacadeRowWritesTest : public RowWritesServiceTest {
protected:
    // The facade over the spreadsheet, its store loaded as the shell loads it, sync loop on.
    void openFacade()
    {
        front.loadSheet(FileItem{QString::number(spreadsheetId)}, AsyncStore::LocalFiles::memory);
        store = FrontStoreAccess::store(front);
        runTask(store->waitForStoreCachesAvailable());
        front.setCancelRemoveExpiredCallback([this] { ++expired; });
    }

    void removeCancelable(const QString &sheet, const QString &key)
    {
        RemoveDataOptions options;
        options.onCancelable = [this] { ++cancelables; };
        runTask(front.removeData(sheet, key, options));
    }

    // The cancel window is over (its timer stopped or run out: it calls nothing any more), and
    // the sync loop has made a whole pass since.
    void waitPastTheWindow()
    {
        EXPECT_FALSE(store->cancelRemoveTimer()->isActive());
        const QString passStart = qs("Asyncstore refreshTread backstore ");
        const int passes = countLines(passStart);
        EXPECT_TRUE(runUntil([&] { return countLines(passStart) >= passes + 2; }, std::chrono::seconds(60)));
    }

    FrontStore front{backStore};
    int expired = 0;
    int cancelables = 0;
};

TEST_F(FacadeRowWritesTest, ACancelWithinTheWindowBringsTheRowsBackAndTheCallbackNeverRuns)
{
    publishShop();
    openFacade();
    removeCancelable(kClients, qs("c2"));
    EXPECT_EQ(cancelables, 1);
    EXPECT_TRUE(store->cancelRemoveWindowOpen());
    EXPECT_EQ(cachedKeys(kOrders), QStringList({"o1"}));

    runTask(front.cancelLastRemove());
    EXPECT_FALSE(store->cancelRemoveWindowOpen());
    EXPECT_TRUE(journal().isEmpty());
    EXPECT_EQ(cachedKeys(kClients), QStringList({"c1", "c2"}));
    EXPECT_EQ(cachedKeys(kOrders), QStringList({"o1", "o2"}));
    waitPastTheWindow();
    EXPECT_EQ(expired, 0);
    EXPECT_EQ(serviceKeys(kClients), QStringList({"c1", "c2"}));
}

TEST_F(FacadeRowWritesTest, WithoutACancelTheCallbackRunsOnceAndTheLoopSendsTheRemoval)
{
    publishShop();
    openFacade();
    removeCancelable(kClients, qs("c2"));
    ASSERT_TRUE(runUntil([&] { return expired == 1; }));
    ASSERT_TRUE(runUntil([&] { return journal().isEmpty(); }));
    EXPECT_EQ(serviceKeys(kClients), QStringList({"c1"}));
    EXPECT_EQ(serviceKeys(kOrders), QStringList({"o1"}));
    waitPastTheWindow();
    EXPECT_EQ(expired, 1);
}

TEST_F(FacadeRowWritesTest, ASecondRemovalRestartsTheWindowAndACancelWithdrawsOnlyIt)
{
    publishShop();
    openFacade();
    store->setSyncLoopOn(false);
    removeCancelable(kOrders, qs("o1"));
    const int full = int(TimeFactor::scale(AsyncStore::kCancelRemoveWindow).count());
    // Some of the window gone, while it is still open.
    ASSERT_TRUE(runUntil([&] { return store->cancelRemoveTimer()->remainingTime() < full - 20; }));
    const int before = store->cancelRemoveTimer()->remainingTime();
    QElapsedTimer since;
    since.start();
    ASSERT_TRUE(store->cancelRemoveTimer()->isActive());
    removeCancelable(kOrders, qs("o2"));
    // The window ends later than it did: what was left of it before, counted from that moment, is
    // less than what is left now (the second removal's own time may be long on a loaded machine).
    EXPECT_GT(store->cancelRemoveTimer()->remainingTime() + since.elapsed(), before + 2);

    runTask(front.cancelLastRemove());
    EXPECT_EQ(journal(), QList<FileUpdate>({journalRecord(qs("remove"), kOrders, {{"ID", "o1"}}),
                                            journalRecord(qs("removeFromCache"), kOrders, {{"ID", "o1"}})}));
    EXPECT_EQ(cachedKeys(kOrders), QStringList({"o2"}));
    EXPECT_EQ(cancelables, 2);
}

TEST_F(FacadeRowWritesTest, ARemovalThatFailsClosesTheWindowItOpened)
{
    publishShop();
    openFacade();
    RemoveDataOptions options;
    options.onCancelable = [this] { ++cancelables; };
    EXPECT_THROW(runTask(front.removeData(kClients, qs("c7"), options)), StoreRecordException);
    EXPECT_FALSE(store->cancelRemoveWindowOpen());
    EXPECT_EQ(cancelables, 0);
    waitPastTheWindow();
    EXPECT_EQ(expired, 0);
}

TEST_F(FacadeRowWritesTest, ACancelWhileTheRemovalIsBeingSentLeavesTheRowsRemoved)
{
    publishShop();
    openFacade();
    store->setSyncLoopOn(false);
    removeCancelable(kClients, qs("c2"));
    const QString added = runTask(front.createDatas(kClients, worldRow({{"NAME", "Dan"}})));
    service().setFault("DELETE", kRowDelete, std::nullopt, {}, 400, 1);
    auto sending = std::make_shared<TaskOutcome<void>>();
    runInto<void>(store->synchronizeDatas(), sending);
    ASSERT_TRUE(runUntil([&] { return store->updateInFlight().has_value(); }));
    ASSERT_EQ(store->updateInFlight()->action, qs("remove"));

    runTask(front.cancelLastRemove());
    EXPECT_TRUE(loggedLines().contains(qs("cancelLastRemove: the removal is being sent, it stays")));
    EXPECT_EQ(cachedKeys(kClients), QStringList({"c1", added}));
    ASSERT_TRUE(runUntil([&] { return sending->finished; }));
    sending->take();
    EXPECT_TRUE(journal().isEmpty());
    EXPECT_EQ(serviceKeys(kClients), QStringList({"c1", added}));
    EXPECT_EQ(cachedKeys(kClients), QStringList({"c1", added}));
}

TEST_F(FacadeRowWritesTest, TheUndoListIsClearedOnlyWhileTheServiceIsAvailable)
{
    publishShop();
    openFacade();
    store->setSyncLoopOn(false);
    runTask(front.modifyDatas(kClients, worldRow({{"ID", "c1"}, {"NAME", "Annie"}}), {}, true));
    globalState->setOnline(false);
    front.clearUndoList();
    EXPECT_EQ(store->snapshotManager().operations().size(), 1);
    globalState->setOnline(true);
    front.clearUndoList();
    EXPECT_TRUE(store->snapshotManager().operations().isEmpty());
    // The pass that the grid's write began ends before the test does.
    EXPECT_TRUE(runUntilIdle());
}

TEST(AccountWideFacade, RowWritesNeedASpreadsheetAndTheWindowOperationsDoNothing)
{
    auto state = std::make_shared<BackStoreGlobalState>();
    FrontStore front(std::make_shared<CloudBackStore>(state));
    EXPECT_THROW(runTask(front.createDatas(QStringLiteral("S"), {})), NoSpreadsheetException);
    EXPECT_THROW(runTask(front.modifyDatas(QStringLiteral("S"), {})), NoSpreadsheetException);
    try {
        runTask(front.removeData(QStringLiteral("S"), QStringLiteral("k")));
        ADD_FAILURE() << "no failure";
    } catch (const NoSpreadsheetException &e) {
        EXPECT_STREQ(e.what(), "No spreadsheet defined");
    }
    bool called = false;
    front.setCancelRemoveExpiredCallback([&called] { called = true; });
    front.resetCancelRemoveState();
    front.clearUndoList();
    runTask(front.cancelLastRemove());
    EXPECT_FALSE(called);
}
