// The journal's sending against the local service: the passes of each caller, the error state
// with "Retry" and "Skip this item", the cancel window of a removal, the records dropped after a
// sending, the head checks, the service going away, and the loop.

#include "sync_fixture.h"
#include "store/files/files_store.h"
#include "store/files/web_files_store.h"
#include "support/known_points.h"
#include "support/scoped_translated_errors.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

const std::string kRowUpdate = "/v1/sheets/[0-9]+/rows/[0-9]+";

FileUpdate renaming(const char *key, const char *name)
{
    return journalRecord("modify", QStringLiteral("Clients"), {{"ID", key}, {"NAME", name}});
}

// Runs out the delays started so far (the editors' refresh after a pass), so that what they
// would do is done.
void settle()
{
    EXPECT_TRUE(runOutDelays());
}

class AsyncStoreSyncTest : public SyncServiceTest {
protected:
    // Starts a pass whose first row update the service answers only after `delayMs`, and returns
    // once that record is on its way.
    std::shared_ptr<TaskOutcome<void>> startDelayedPass(int delayMs, SyncPassShape shape = SyncPassShape::synchronizeDatas)
    {
        service().setFault("PUT", kRowUpdate, std::nullopt, {}, delayMs, 1);
        auto outcome = std::make_shared<TaskOutcome<void>>();
        runInto<void>(store->synchronizeDatas(shape), outcome);
        EXPECT_TRUE(runUntil([&] { return store->updateInFlight().has_value(); }));
        return outcome;
    }

    // One column of the rows the service holds.
    QStringList serviceColumn(const QString &sheet, int column) const
    {
        QStringList cells;
        for (const SheetMatrix::Row &row : serviceRows(sheet))
            cells.append(row.value(column));
        return cells;
    }
    QStringList serviceNames() const { return serviceColumn(kClients, 1); }

    static RawRow named(const QString &key, const QString &name)
    {
        RawRow values;
        values.insert({QStringLiteral("ID"), key});
        values.insert({QStringLiteral("NAME"), name});
        return values;
    }

    // Once a pass sent the creation of c3 and no read of the sheet followed (faults and being
    // offline last until this is called): the record left the journal, and the copy still
    // predates it. The row stays shown through local writes and can be removed; the next pass
    // leaves the service's rows everywhere.
    void expectTheSentRowKeptUntilACopyShowsIt()
    {
        EXPECT_TRUE(journal().isEmpty());
        // A local write builds the sheet again from its copy and the journal.
        runTask(store->modifyDatas(kClients, named(QStringLiteral("c1"), QStringLiteral("Ann B.")), {}, false));
        EXPECT_EQ(columnOf(*store->getSheetDatas(kClients), QStringLiteral("NAME")),
                  QStringList({"Ann B.", "Bob", "Cid"}));
        EXPECT_NO_THROW(runTask(store->removeData(kClients, QStringLiteral("c3"), false)));
        EXPECT_EQ(columnOf(*store->getSheetDatas(kClients), QStringLiteral("ID")), QStringList({"c1", "c2"}));

        service().clearFaults();
        EXPECT_EQ(serviceColumn(kClients, 0), QStringList({"c1", "c2", "c3"}));
        globalState->setOnline(true);
        pass(SyncPassShape::synchronizeDatas);
        EXPECT_TRUE(runTask(store->filesStore()->loadJournal()).records.isEmpty());
        EXPECT_EQ(serviceNames(), QStringList({"Ann B.", "Bob"}));
        EXPECT_EQ(columnOf(*store->getSheetDatas(kClients), QStringLiteral("NAME")), QStringList({"Ann B.", "Bob"}));
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Passes

TEST_F(AsyncStoreSyncTest, AnEmptyJournalRefreshesOnceAndNotifiesTheEditorsOnlyWhenTheRevisionChanged)
{
    publishShop();
    openStore();
    auto mark = logMark();
    pass(SyncPassShape::syncLoop);
    EXPECT_EQ(requestsSince(mark, summaryRead()), 1);
    // The first pass notifies: no revision had been notified yet.
    ASSERT_TRUE(runUntil([&] { return livePage->refreshes == 1; }));
    EXPECT_EQ(store->notifiedRevision(), store->spreadsheetRevision());

    mark = logMark();
    pass(SyncPassShape::syncLoop);
    settle();
    EXPECT_EQ(requestsSince(mark, summaryRead()), 1);
    EXPECT_EQ(livePage->refreshes, 1);

    otherClient({BatchOperation::appendRows({{"c3", "Cy", ""}}, sheetIdOf(kClients))});
    pass(SyncPassShape::syncLoop);
    ASSERT_TRUE(runUntil([&] { return livePage->refreshes == 2; }));
    EXPECT_EQ(columnOf(*store->getSheetDatas(kClients), QStringLiteral("ID")), QStringList({"c1", "c2", "c3"}));
}

TEST_F(AsyncStoreSyncTest, APassThatRefreshesItsOwnScreenNotesTheRevisionAndNotifiesNobody)
{
    publishShop();
    openStore();
    addToJournal({renaming("c1", "Ann B.")});

    pass(SyncPassShape::synchronizeDatas);
    settle();

    EXPECT_EQ(store->notifiedRevision(), store->spreadsheetRevision());
    EXPECT_EQ(store->spreadsheetRevision(), runTask(store->getSpreadsheetInfos()).revision);
    EXPECT_EQ(livePage->refreshes, 0);
    EXPECT_EQ(serviceNames(), QStringList({"Ann B.", "Bob"}));
}

TEST_F(AsyncStoreSyncTest, EachCallerShapeDecidesWhetherAFailureReachesItAndWhetherTheEditorsRefresh)
{
    publishShop();
    openStore();
    struct Case {
        const char *name;
        SyncPassShape shape;
        bool failureReachesCaller;
        bool editorsRefreshOnFailure;
        bool editorsRefreshOnSuccess;
    };
    const Case cases[] = {
        {"sync loop", SyncPassShape::syncLoop, false, false, true},
        {"synchronizeDatas", SyncPassShape::synchronizeDatas, true, false, false},
        {"after a grid write", SyncPassShape::afterGridWrite, false, true, true},
        {"before an operation", SyncPassShape::beforeOperation, true, false, false},
    };
    int record = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray name = QByteArray("Ann ") + QByteArray::number(++record);
        addToJournal({renaming("c1", name.constData())});
        service().setFault("PUT", kRowUpdate, 500, R"({"errorCode":"BOOM"})", 0, 1);
        livePage->refreshes = 0;

        bool reached = false;
        try {
            pass(c.shape);
        } catch (const UpdateException &e) {
            reached = true;
            EXPECT_EQ(e.update(), renaming("c1", name.constData()));
        }
        settle();
        EXPECT_EQ(reached, c.failureReachesCaller);
        EXPECT_EQ(livePage->refreshes, c.editorsRefreshOnFailure ? 1 : 0);
        EXPECT_TRUE(store->state()->hasError);
        EXPECT_EQ(store->state()->failedUpdate, renaming("c1", name.constData()));

        // The same record goes through now; the revision moves.
        livePage->refreshes = 0;
        pass(c.shape);
        settle();
        EXPECT_FALSE(store->state()->hasError);
        EXPECT_EQ(store->state()->failedUpdate, std::nullopt);
        EXPECT_EQ(livePage->refreshes, c.editorsRefreshOnSuccess ? 1 : 0);
        EXPECT_EQ(serviceNames().value(0), QString::fromUtf8(name));
    }
}

// ---------------------------------------------------------------------------------------------
// Dropping what was sent

TEST_F(AsyncStoreSyncTest, ARemovalWaitsWhileItsCancelWindowIsOpenUnlessTheSendingIsForced)
{
    publishShop();
    openStore();
    addToJournal({journalRecord("remove", kClients, {{"ID", "c2"}}),
                  journalRecord("removeFromCache", kClients, {{"ID", "c2"}}),
                  journalRecord("removeFromCache", kOrders, {{"ID", "o2"}})});
    {
        // Open for the whole test: only the forced sending goes past it.
        const ScopedTimeFactor lasting(1000);
        store->startCancelRemoveState();
    }
    ASSERT_TRUE(store->cancelRemoveWindowOpen());

    pass(SyncPassShape::syncLoop);
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("_synchronizeDatas cancellable remove")));
    EXPECT_EQ(journal().size(), 3);
    EXPECT_EQ(serviceColumn(kClients, 0), QStringList({"c1", "c2"}));

    pass(SyncPassShape::synchronizeDatas);
    EXPECT_TRUE(journal().isEmpty());
    EXPECT_EQ(serviceColumn(kClients, 0), QStringList({"c1"}));
    // The order of the removed client went with it.
    EXPECT_EQ(serviceColumn(kOrders, 0), QStringList({"o1"}));
    EXPECT_EQ(columnOf(*store->getSheetDatas(kOrders), QStringLiteral("ID")), QStringList({"o1"}));
}

TEST_F(AsyncStoreSyncTest, ASentRemovalTakesItsCacheRemovalsAlongAndLeavesTheRecordsBehindThem)
{
    publishShop();
    openStore();
    const FileUpdate create = journalRecord("create", kClients, {{"ID", "c3"}, {"NAME", "Cy"}});
    addToJournal({journalRecord("remove", kClients, {{"ID", "c2"}}),
                  journalRecord("removeFromCache", kClients, {{"ID", "c2"}}),
                  journalRecord("removeFromCache", kOrders, {{"ID", "o2"}}), create});

    // A retry sends the oldest record only.
    EXPECT_TRUE(runTask(store->retry(false)));

    EXPECT_EQ(journal(), QList<FileUpdate>({create}));
    EXPECT_EQ(serviceColumn(kClients, 0), QStringList({"c1"}));
    EXPECT_EQ(columnOf(*store->getSheetDatas(kClients), QStringLiteral("ID")), QStringList({"c1", "c3"}));
}

TEST_F(AsyncStoreSyncTest, TheRecordBeingSentIsKnownUntilItIsDropped)
{
    publishShop();
    openStore();
    addToJournal({renaming("c1", "Ann B.")});
    const auto sending = startDelayedPass(200);
    EXPECT_EQ(store->updateInFlight(), renaming("c1", "Ann B."));
    ASSERT_TRUE(runUntil([&] { return sending->finished; }));
    EXPECT_EQ(sending->error, nullptr);
    EXPECT_EQ(store->updateInFlight(), std::nullopt);
}

TEST_F(AsyncStoreSyncTest, AHeadRemovedFromTheJournalWhileItsAnswerIsDelayedLeavesTheNextRecordInPlace)
{
    publishShop();
    openStore();
    addToJournal({renaming("c1", "Ann B."), renaming("c2", "Bobby")});
    const auto sending = startDelayedPass(300);
    // Another writer of the journal takes the head back meanwhile.
    runTask(store->filesStore()->saveAllSheetUpdates({renaming("c2", "Bobby")}));
    ASSERT_TRUE(runUntil([&] { return sending->finished; }));

    EXPECT_EQ(sending->error, nullptr);
    EXPECT_TRUE(loggedLines().contains(
        QStringLiteral("The sent record is no longer the oldest of the journal, nothing dropped: modify Clients")));
    // The record behind it was not dropped in its place: it was sent.
    EXPECT_EQ(serviceNames(), QStringList({"Ann B.", "Bobby"}));
    EXPECT_TRUE(journal().isEmpty());
}

// A journal whose records waiting are taken back right after a mark of a sent record, as another
// writer of the journal would take them.
class TakenBackAfterAMark : public WebFilesStore {
public:
    QCoro::Task<OldestMarked> markOldestSent(FileUpdate oldest, SentCount count) override
    {
        OldestMarked marked = co_await WebFilesStore::markOldestSent(std::move(oldest), std::move(count));
        if (std::exchange(takeBack, false))
            co_await saveAllSheetUpdates(QList<FileUpdate>());
        co_return marked;
    }
    bool takeBack = false;
};

TEST_F(AsyncStoreSyncTest, RecordsTakenBackRightAfterAMarkAreNeitherShownNorSent)
{
    publishShop();
    auto files = std::make_unique<TakenBackAfterAMark>();
    TakenBackAfterAMark &taking = *files;
    openStore(AsyncStore::LocalFiles::memory, std::move(files));
    addToJournal({renaming("c1", "Ann B."), renaming("c2", "Bobby")});
    taking.takeBack = true;
    pass(SyncPassShape::synchronizeDatas);
    settle();

    // What the mark left is not the journal any more: the refresh and the pass read it again.
    EXPECT_EQ(serviceNames(), QStringList({"Ann B.", "Bob"}));
    EXPECT_TRUE(journal().isEmpty());
    EXPECT_EQ(columnOf(*store->getSheetDatas(kClients), QStringLiteral("NAME")), QStringList({"Ann B.", "Bob"}));
}

// The local files on disk, their work on the files store's worker.
class AsyncStoreSyncOnDiskTest : public AsyncStoreSyncTest {
protected:
    ScopedSupportDir supportDir;
};

TEST_F(AsyncStoreSyncOnDiskTest, EachRecordSentCostsOneRoundTripToTheFilesWorker)
{
    publishShop();
    openStore(AsyncStore::LocalFiles::disk);
    int renamed = 0;
    // The round trips of a pass that sends `records` records.
    const auto roundTrips = [&](int records) {
        QList<FileUpdate> sent;
        for (int i = 0; i < records; ++i) {
            const QByteArray name = "Name " + QByteArray::number(++renamed);
            sent.append(renaming(i % 2 ? "c1" : "c2", name.constData()));
        }
        addToJournal(sent);
        settle();
        const quint64 before = FileStore::diskWorkQueued();
        pass(SyncPassShape::synchronizeDatas);
        settle();
        const quint64 trips = FileStore::diskWorkQueued() - before;
        EXPECT_TRUE(journal().isEmpty());
        EXPECT_EQ(store->state()->hasError, false);
        return trips;
    };
    // What a pass costs besides its records, the same for every pass once the sheets are read.
    roundTrips(1);
    const quint64 two = roundTrips(2);
    const quint64 six = roundTrips(6);
    EXPECT_EQ(six - two, 4u);
    const QString last = QStringLiteral("Name %1").arg(renamed);
    EXPECT_TRUE(serviceNames().contains(last));
    EXPECT_TRUE(columnOf(*store->getSheetDatas(kClients), QStringLiteral("NAME")).contains(last));
}

// ---------------------------------------------------------------------------------------------
// The error state, "Retry" and "Skip this item"

TEST_F(AsyncStoreSyncTest, SkipPressedWhileAPassSendsTheFailedRecordWaitsForItAndDropsNothing)
{
    publishShop();
    openStore();
    addToJournal({renaming("c1", "Ann B."), renaming("c2", "Bobby")});
    service().setFault("PUT", kRowUpdate, 500, {}, 0, 1);
    pass(SyncPassShape::syncLoop);
    ASSERT_EQ(store->state()->failedUpdate, renaming("c1", "Ann B."));

    const auto sending = startDelayedPass(300);
    auto skipping = std::make_shared<TaskOutcome<bool>>();
    runInto<bool>(store->retry(true), skipping);
    ASSERT_TRUE(runUntil([&] { return sending->finished && skipping->finished; }));

    EXPECT_EQ(sending->error, nullptr);
    EXPECT_TRUE(skipping->take());
    EXPECT_EQ(serviceNames(), QStringList({"Ann B.", "Bobby"}));
    EXPECT_TRUE(journal().isEmpty());
    EXPECT_FALSE(store->state()->hasError);
}

TEST_F(AsyncStoreSyncTest, ARecordRefusedByItsCheckStopsThePassUntilRetryOrSkip)
{
    MetaDatas metadata = clientsAndOrders();
    metadata.sheets.at(kClients).uniqueConstraints = {UniqueConstraint{{QStringLiteral("NAME")}}};
    publish(metadata, {{kClients, {{"c1", "Ann", ""}, {"c2", "Bob", ""}}}, {kOrders, {}}});
    openStore();
    const FileUpdate first = renaming("c1", "Ann B.");
    const FileUpdate second = journalRecord("create", kClients, {{"ID", "c3"}, {"NAME", "Zed"}});
    const FileUpdate third = renaming("c2", "Bobby");
    addToJournal({first, second, third});
    // Another client takes the name meanwhile.
    otherClient({BatchOperation::appendRows({{"c9", "Zed", ""}}, sheetIdOf(kClients))});
    const int updatesBefore = hooks->updateCount;

    pass(SyncPassShape::syncLoop);
    EXPECT_TRUE(store->state()->hasError);
    EXPECT_EQ(store->state()->failedUpdate, second);
    EXPECT_EQ(hooks->updateCount, updatesBefore + 1);
    EXPECT_EQ(journal(), QList<FileUpdate>({second, third}));
    EXPECT_EQ(serviceNames(), QStringList({"Ann B.", "Bob", "Zed"}));
    const QString conflict = Logger::describe(
        std::make_exception_ptr(StoreUniqueConflictException(kClients, {QStringLiteral("NAME")}, {QStringLiteral("Zed")})));
    // With the stack trace after it.
    EXPECT_EQ(countLines(QStringLiteral("AsyncStore ERROR  ") + conflict), 1);
    EXPECT_EQ(*store->state()->message, QStringLiteral("errorWhileUpdatingData : ") + conflict);

    // "Retry" sends the same record again, which is refused again.
    EXPECT_TRUE(runTask(store->retry(false)));
    EXPECT_TRUE(store->state()->hasError);
    EXPECT_EQ(store->state()->failedUpdate, second);
    EXPECT_EQ(hooks->updateCount, updatesBefore + 2);
    EXPECT_EQ(journal(), QList<FileUpdate>({second, third}));

    // "Skip this item" drops it and sends the next one.
    EXPECT_TRUE(runTask(store->retry(true)));
    EXPECT_FALSE(store->state()->hasError);
    EXPECT_EQ(store->state()->failedUpdate, std::nullopt);
    EXPECT_TRUE(journal().isEmpty());
    EXPECT_EQ(serviceNames(), QStringList({"Ann B.", "Bobby", "Zed"}));
    EXPECT_EQ(columnOf(*store->getSheetDatas(kClients), QStringLiteral("ID")), QStringList({"c1", "c2", "c9"}));
}

TEST_F(AsyncStoreSyncTest, ASentChangeIsCheckedForReferencePairingAndASentCreationIsNot)
{
    // A line's order and client must share their client.
    MetaDatas metadata = clientsAndOrders();
    const QString lines = QStringLiteral("Lines");
    metadata.sheets.insert({lines, sheetOf({stored(QStringLiteral("ID")), referenceTo(QStringLiteral("ORDER"), kOrders, false),
                                            referenceTo(QStringLiteral("CLIENT"), kClients, false)})});
    publish(metadata, {{kClients, {{"c1", "Ann", ""}, {"c2", "Bob", ""}}},
                       {kOrders, {{"o1", "c1", "10"}}},
                       {lines, {{"l1", "o1", "c1"}}}});
    openStore();
    const FileUpdate creation = journalRecord("create", lines, {{"ID", "l2"}, {"ORDER", "o1"}, {"CLIENT", "c2"}});
    const FileUpdate change = journalRecord("modify", lines, {{"ID", "l1"}, {"CLIENT", "c2"}});
    addToJournal({creation, change});

    pass(SyncPassShape::syncLoop);

    EXPECT_EQ(serviceColumn(lines, 0), QStringList({"l1", "l2"}));
    EXPECT_TRUE(store->state()->hasError);
    EXPECT_EQ(store->state()->failedUpdate, change);
    EXPECT_EQ(*store->state()->message,
              QStringLiteral("errorWhileUpdatingData : Reference pairing on Lines would be invalid: CLIENT 'c2' / ORDER 'o1'."));
    EXPECT_EQ(serviceColumn(lines, 2), QStringList({"c1", "c2"}));
}

TEST_F(AsyncStoreSyncTest, SkippingTheLastRecordTakesItsChangeOutOfTheLocalRows)
{
    publishShop();
    openStore();
    addToJournal({renaming("c2", "Bobby")});
    runTask(store->_updaleLocalSheetDatas(kClients));
    ASSERT_EQ(columnOf(*store->getSheetDatas(kClients), QStringLiteral("NAME")), QStringList({"Ann", "Bobby"}));
    service().setFault("PUT", kRowUpdate, 500);
    pass(SyncPassShape::syncLoop);
    ASSERT_EQ(store->state()->failedUpdate, renaming("c2", "Bobby"));

    EXPECT_TRUE(runTask(store->retry(true)));

    EXPECT_TRUE(journal().isEmpty());
    EXPECT_FALSE(store->state()->hasError);
    // The service never had the change: nothing moved its revision, yet the rows are right.
    EXPECT_EQ(columnOf(*store->getSheetDatas(kClients), QStringLiteral("NAME")), QStringList({"Ann", "Bob"}));
    EXPECT_EQ(serviceNames(), QStringList({"Ann", "Bob"}));
}

TEST_F(AsyncStoreSyncTest, ARetryWhoseFailedRecordIsAlreadyGoneDropsNothing)
{
    publishShop();
    openStore();
    addToJournal({renaming("c2", "Bobby")});
    store->state()->hasError = true;
    store->state()->failedUpdate = renaming("c1", "Ann B.");

    EXPECT_TRUE(runTask(store->retry(true)));

    EXPECT_EQ(serviceNames(), QStringList({"Ann", "Bobby"}));
    EXPECT_FALSE(store->state()->hasError);
}

TEST_F(AsyncStoreSyncTest, AFailureAfterTheRecordWasSentBelongsToNoRecord)
{
    publishShop();
    openStore();
    addToJournal({renaming("c1", "Ann B.")});
    store->state()->failedUpdate = renaming("c1", "Ann B.");
    // The record goes through; the refresh after it is refused.
    service().setFault("GET", "/v1/spreadsheets/" + std::to_string(spreadsheetId), 500);

    pass(SyncPassShape::syncLoop);
    service().clearFaults();

    EXPECT_TRUE(store->state()->hasError);
    EXPECT_EQ(store->state()->failedUpdate, std::nullopt);
    EXPECT_TRUE(journal().isEmpty());
    EXPECT_EQ(serviceNames().value(0), QStringLiteral("Ann B."));
}

TEST_F(AsyncStoreSyncTest, ARowSentWhoseSheetReadsAreRefusedStaysShownUntilACopyShowsIt)
{
    publishShop();
    openStore();
    runTask(store->createDatas(kClients, named(QStringLiteral("c3"), QStringLiteral("Cid")), {}, false));
    // The row goes through; the refresh after it, and the pass's read of the sheet for the drop,
    // are refused.
    service().setFault("POST", "/v1/sheets/sync", 500);

    pass(SyncPassShape::syncLoop);

    EXPECT_TRUE(store->state()->hasError);
    expectTheSentRowKeptUntilACopyShowsIt();
}

// ---------------------------------------------------------------------------------------------
// The service going away and coming back

TEST_F(AsyncStoreSyncTest, ARowSentJustBeforeGoingOfflineStaysShownUntilACopyShowsIt)
{
    publishShop();
    openStore();
    runTask(store->createDatas(kClients, named(QStringLiteral("c3"), QStringLiteral("Cid")), {}, false));
    service().setFault("POST", "/v1/sheets/[0-9]+/rows/multiple", std::nullopt, {}, 300, 1);
    auto sending = std::make_shared<TaskOutcome<void>>();
    runInto<void>(store->synchronizeDatas(SyncPassShape::syncLoop), sending);
    ASSERT_TRUE(runUntil([&] { return store->updateInFlight().has_value(); }));
    globalState->setOnline(false);
    ASSERT_TRUE(runUntil([&] { return sending->finished; }));

    EXPECT_EQ(sending->error, nullptr);
    expectTheSentRowKeptUntilACopyShowsIt();
}

TEST_F(AsyncStoreSyncTest, GoingOfflineDuringAPassEndsItAfterTheRecordBeingSent)
{
    publishShop();
    openStore();
    addToJournal({renaming("c1", "Ann B."), renaming("c2", "Bobby"), renaming("c1", "Ann C.")});
    const auto sending = startDelayedPass(300);
    globalState->setOnline(false);
    ASSERT_TRUE(runUntil([&] { return sending->finished; }));

    EXPECT_EQ(sending->error, nullptr);
    EXPECT_EQ(journal(), QList<FileUpdate>({renaming("c2", "Bobby"), renaming("c1", "Ann C.")}));
    EXPECT_EQ(serviceNames(), QStringList({"Ann B.", "Bob"}));
    EXPECT_FALSE(store->state()->hasError);
}

TEST_F(AsyncStoreSyncTest, ATimeOutLeavesTheErrorStateAloneAndTheRecordInPlace)
{
    publishShop();
    openStore();
    addToJournal({renaming("c1", "Ann B.")});
    // Scaled, the 120-second limit of a service call is 0.6 s here.
    const ScopedTimeFactor shorter(0.005);
    service().setFault("PUT", kRowUpdate, 503, {}, 2000, 1);

    pass(SyncPassShape::syncLoop);

    EXPECT_FALSE(globalState->online());
    EXPECT_FALSE(store->state()->hasError);
    EXPECT_EQ(journal().size(), 1);
    // The abandoned write's late answer comes before the test ends, and changes none of that.
    EXPECT_TRUE(runUntilAnswered());
    EXPECT_FALSE(store->state()->hasError);
    EXPECT_EQ(journal().size(), 1);
}

TEST_F(AsyncStoreSyncTest, APassWhileOfflineClearsTheErrorAndASignInBringsTheStoreBack)
{
    publishShop();
    openStore();
    addToJournal({renaming("c1", "Ann B.")});
    globalState->setOnline(false);
    store->state()->hasError = true;
    store->state()->failedUpdate = renaming("c1", "Ann B.");
    store->state()->message = QStringLiteral("earlier");

    pass(SyncPassShape::syncLoop);
    EXPECT_FALSE(store->state()->hasError);
    EXPECT_EQ(store->state()->failedUpdate, std::nullopt);
    EXPECT_EQ(store->state()->message, QStringLiteral("earlier"));
    EXPECT_EQ(journal().size(), 1);

    // Meanwhile another client wrote; then the user signs in again.
    otherClient({BatchOperation::appendRows({{"c3", "Cy", ""}}, sheetIdOf(kClients))});
    store->state()->hasError = true;
    runTask(hooks->setAccount(account));
    store->initErrorState();
    runTask(store->checkAndRefresh());
    EXPECT_FALSE(store->state()->hasError);
    EXPECT_EQ(columnOf(*store->getSheetDatas(kClients), QStringLiteral("ID")), QStringList({"c1", "c2", "c3"}));

    pass(SyncPassShape::syncLoop);
    EXPECT_TRUE(journal().isEmpty());
    EXPECT_EQ(serviceNames(), QStringList({"Ann B.", "Bob", "Cy"}));
}

// ---------------------------------------------------------------------------------------------
// Files of a record

TEST_F(AsyncStoreSyncTest, ALocalPictureIsUploadedWithItsRowRecordedAndThenDeleted)
{
    publishShop();
    openStore();
    const QString local = QStringLiteral("_LOCAL_Clients_abc123");
    runTask(store->filesStore()->saveFile(local, QByteArrayLiteral("picture-bytes")));
    FileUpdate update = journalRecord("modify", kClients, {{"ID", "c1"}, {"PHOTO", "_LOCAL_Clients_abc123"}});
    update.modifiedFileUrls = {local};
    addToJournal({update});

    pass(SyncPassShape::synchronizeDatas);

    const QString cell = serviceRows(kClients).at(0).value(2);
    EXPECT_TRUE(cell.startsWith(QStringLiteral("_media_"))) << cell.toStdString();
    EXPECT_EQ(store->uploadedFilesUrls().at(local), cell);
    ASSERT_TRUE(runUntil([&] { return !runTask(store->filesStore()->loadFile(local)).has_value(); }));
}

// A journaled file goes to the service under the name it was picked with, which the service keeps.
TEST_F(AsyncStoreSyncTest, AJournaledFileIsUploadedUnderTheNameItWasPickedWith)
{
    publishShop();
    openStore();
    const QString local = QStringLiteral("_LOCAL_Clients_named1");
    runTask(store->filesStore()->saveFile(local, QByteArrayLiteral("picture-bytes")));
    FileUpdate update = journalRecord("modify", kClients, {{"ID", "c1"}, {"PHOTO", "_LOCAL_Clients_named1"}});
    update.modifiedFileUrls = {local};
    update.fileNames.insert({local, QStringLiteral("portrait été.png")});
    addToJournal({update});

    pass(SyncPassShape::synchronizeDatas);

    const QString cell = serviceRows(kClients).at(0).value(2);
    ASSERT_TRUE(cell.startsWith(QStringLiteral("_media_"))) << cell.toStdString();
    EXPECT_EQ(service().mediaFileName(owner.token, spreadsheetId, cell.toStdString()), "portrait été.png");
}

TEST_F(AsyncStoreSyncTest, TheFilesOfARecordAreKeyedByColumnPosition)
{
    MetaDatas metadata;
    metadata.sheets.insert({kClients, sheetOf({stored(QStringLiteral("ID")), stored(QStringLiteral("PHOTO"), column_type::picture()),
                                               stored(QStringLiteral("NAME")), stored(QStringLiteral("DOC"), column_type::document()),
                                               stored(QStringLiteral("SCAN"), column_type::picture()),
                                               stored(QStringLiteral("LOGO"), column_type::picture())})});
    publish(metadata, {});
    openStore();
    runTask(store->filesStore()->saveFile(QStringLiteral("_LOCAL_Clients_new001"), QByteArrayLiteral("bytes")));
    FileUpdate update = journalRecord("modify", kClients,
                                      {{"ID", "c1"}, {"PHOTO", "_LOCAL_Clients_new001"}, {"DOC", ""},
                                       {"SCAN", "_LOCAL_Clients_lost01"}});
    update.modifiedFileUrls = {QStringLiteral("_LOCAL_Clients_new001"), QStringLiteral("_REMOVE_DOC"),
                               QStringLiteral("_LOCAL_Clients_lost01")};

    const CustomFileStates files = runTask(store->_prepareUploadFiles(update));

    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files.at(QStringLiteral("1")),
              (CustomFileState{true, QStringLiteral("_LOCAL_Clients_new001"), QByteArrayLiteral("bytes")}));
    EXPECT_EQ(files.at(QStringLiteral("3")), (CustomFileState{true, std::nullopt, std::nullopt}));
    // A local file whose bytes are gone is left as it stands.
    EXPECT_EQ(files.at(QStringLiteral("4")), (CustomFileState{false, QStringLiteral("_LOCAL_Clients_lost01"), std::nullopt}));
    EXPECT_EQ(files.at(QStringLiteral("5")), (CustomFileState{false, std::nullopt, std::nullopt}));
    EXPECT_THROW(runTask(store->_prepareUploadFiles(journalRecord("modify", QStringLiteral("Nowhere"), {}))),
                 StoreSheetException);
}

// ---------------------------------------------------------------------------------------------
// The loop

TEST_F(AsyncStoreSyncTest, TheLoopCountsDownTheDataPeriodAndTakesANewPeriodAtTheNextStep)
{
    publishShop();
    openStore();
    addToJournal({renaming("c1", "Ann B.")});
    Metrics::instance().setDurationsForTesting(1000, 20);
    Logger::resetForTesting();
    // A store in its error state: the turn runs no pass.
    store->state()->hasError = true;
    store->setSyncLoopOn(true);
    spawn(store->refreshTread());
    ASSERT_TRUE(runUntil([&] { return store->secondsToNext() > 0 && store->secondsToNext() < 1000; }));
    EXPECT_FALSE(store->running());
    EXPECT_TRUE(store->lastRound().has_value());
    EXPECT_EQ(journal().size(), 1);
    EXPECT_EQ(countLines(QStringLiteral("Asyncstore refreshTread backstore ")), 0);

    store->state()->hasError = false;

    // A period of a thousand seconds would hold the next pass for twenty real seconds here.
    Metrics::instance().setDurationsForTesting(2, 20);
    ASSERT_TRUE(runUntil([&] { return countLines(QStringLiteral("Asyncstore refreshTread backstore true ")) == 1; },
                         std::chrono::seconds(5)));
    ASSERT_TRUE(runUntil([&] { return journal().isEmpty(); }));
    EXPECT_EQ(serviceNames().value(0), QStringLiteral("Ann B."));

    store->stop();
    const int passes = countLines(QStringLiteral("Asyncstore refreshTread backstore "));
    // Two periods of the loop's steps, each answer in: a loop still on would have started a pass.
    for (int step = 0; step < 2 * 2 + 1; ++step) {
        ASSERT_TRUE(runUntilAnswered());
        ASSERT_TRUE(runOutDelays());
    }
    EXPECT_EQ(countLines(QStringLiteral("Asyncstore refreshTread backstore ")), passes);
}

TEST_F(AsyncStoreSyncTest, TheLoopEndsWhenNobodyHoldsTheStoreAnyMore)
{
    publishShop();
    openStore();
    Metrics::instance().setDurationsForTesting(1, 20);
    store->setSyncLoopOn(true);
    auto loop = std::make_shared<TaskOutcome<void>>();
    runInto<void>(store->refreshTread(), loop);
    ASSERT_TRUE(runUntil([&] { return store->lastRound().has_value(); }));
    backStore->setAsyncStore(nullptr);
    store.reset();
    ASSERT_TRUE(runUntil([&] { return loop->finished; }));
    EXPECT_EQ(loop->error, nullptr);
}

// After a start from the local copies, the first read of a sheet is whole (the back store has read
// nothing yet): the store's cells, built from the copy, then hold the same texts as the rows read,
// not a second set of them.
TEST_F(AsyncStoreSyncOnDiskTest, AWholeReadAfterAStartFromTheLocalCopiesHoldsTheStoresTextsOnce)
{
    publishShop();
    openStore(AsyncStore::LocalFiles::disk);
    store->stop();
    runUntilIdle();
    store.reset();
    // As after a restart: a back store that has read nothing, the cells built from the copies.
    backStore = std::make_shared<CloudBackStore>(globalState);
    store = AsyncStore::create(backStore, FileItem{QString::number(spreadsheetId)}, AsyncStore::LocalFiles::disk);
    backStore->setAsyncStore(store.get());
    store->setSyncLoopOn(false);
    store->binaryAsyncStore()->setLoopOn(false);
    runTask(store->start());
    ASSERT_TRUE(runTask(store->getDatas(kClients)));
    runTask(store->getLastSheetMatrix(kClients, true));
    runTask(store->_updaleLocalSheetDatas(kClients));
    const std::shared_ptr<SheetDatas> datas = store->getSheetDatas(kClients);
    const SheetMatrix read = runTask(store->getLastSheetMatrix(kClients, false));
    ASSERT_TRUE(datas);
    ASSERT_EQ(datas->rows().size(), 2u);
    ASSERT_EQ(read.size(), 2);
    for (qsizetype i = 0; i < read.size(); ++i) {
        const auto id = datas->rows()[std::size_t(i)].text(QStringLiteral("ID"));
        const auto name = datas->rows()[std::size_t(i)].text(QStringLiteral("NAME"));
        ASSERT_TRUE(id && name) << i;
        EXPECT_EQ(read.at(i).at(0), *id) << i;
        EXPECT_EQ(read.at(i).at(1), *name) << i;
        EXPECT_TRUE(read.at(i).at(0).isSharedWith(*id)) << i;
        EXPECT_TRUE(read.at(i).at(1).isSharedWith(*name)) << i;
    }
}

// ---------------------------------------------------------------------------------------------
// A failure of the service that nobody planned for

// The service answers 500 to a record, to the refresh of a pass, or to the media loop's refresh:
// the store's error state shows the phase's message, and the log holds the failure itself with the
// trace of where it was met, one entry a user can copy from the log viewer.
TEST_F(AsyncStoreSyncTest, AServerErrorInEveryPhaseIsLoggedWithItsTrace)
{
    publishShop();
    openStore();
    const ScopedTranslatedErrors translated(service().port());
    Metrics::instance().setDurationsForTesting(20, 20);
    const std::string summary = "/v1/spreadsheets/" + std::to_string(spreadsheetId);
    const struct {
        const char *phase;
        const char *method;
        std::string path;
        bool record;
        bool media;
        const char *message;
    } cases[] = {
        {"update", "PUT", kRowUpdate, true, false, "Error while updating data : Server error code: 500"},
        {"sync", "GET", summary, false, false, "Error while updating data : Server error code: 500"},
        {"file synchronisation", "GET", summary, false, true,
         "Error while synchronizing files : Server error code: 500"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.phase);
        store->state()->hasError = false;
        store->state()->message.reset();
        Logger::resetForTesting();
        if (c.record)
            addToJournal({renaming("c1", "Ann B.")});
        service().setFault(c.method, c.path, 500);
        if (c.media) {
            store->binaryAsyncStore()->setLoopOn(true);
            store->binaryAsyncStore()->start();
            ASSERT_TRUE(runUntil([&] { return store->state()->hasError; }));
            store->binaryAsyncStore()->stop();
        } else {
            pass(SyncPassShape::syncLoop);
        }
        service().clearFaults();

        ASSERT_TRUE(store->state()->hasError);
        EXPECT_EQ(store->state()->message.value_or(QString()), QString::fromUtf8(c.message));
        // The failure's own text first, then the frames of its trace, in one entry.
        const QStringList lines = loggedLines();
        const auto logged = std::find_if(lines.cbegin(), lines.cend(), [](const QString &line) {
            return line.startsWith(QStringLiteral("status code : 500\n"));
        });
        if (logged == lines.cend())
            ADD_FAILURE() << "not logged: " << lines.join(QStringLiteral(" | ")).left(400).toStdString();
        else
            EXPECT_GE(logged->count(QLatin1Char('\n')), 2) << logged->toStdString();
        if (c.record) {
            runTask(store->retry(true));
            EXPECT_TRUE(journal().isEmpty());
        }
    }
}
