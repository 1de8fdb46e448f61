// Batch writes against the local service: rows created in one batch, every row of a sheet
// removed, rows imported from an archive (added or replacing the sheet's rows) with their checks,
// the staging's cancel and the stale-data retry, a sheet exported with its media; their undo
// entries and the facade's pass-throughs.

#include "model/store_exceptions.h"
#include "store/async/async_store_constraints.h"
#include "store/back/impl/cloud/helper/media_service.h"
#include "store/front/front_store.h"
#include "store/front/front_store_access.h"
#include "store/reference_world.h"
#include "sync_fixture.h"
#include "utils/strict_csv.h"

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// A pattern, not a fixed path: the digits stand for the sheet's id, so a fault set on it meets an
// apply to whichever sheet the test imports into.
const std::string kApply = "/v1/sheets/[0-9]+/import/apply";

// Fixture for the batch tests. A test publishes a world, opens the store on it, runs a batch write
// through the store, then compares the rows the service holds with the undo entries the store
// recorded. Imports go through a real archive built by the back store, so extraction, checks and
// apply all run against the local service.
class BatchWritesTest : public SyncServiceTest {
protected:
    void TearDown() override
    {
        // The service is shared by the tests of a suite. A fault whose count was not used up would
        // otherwise answer a request of the next test.
        service().clearFaults();
        SyncServiceTest::TearDown();
    }

    const QList<UndoableOperation> &undoEntries() const { return store->snapshotManager().operations(); }

    // The archive of `csv` for the sheet, as an export of it would be.
    QByteArray archive(const QString &sheet, const QString &csv) const
    {
        // The empty last argument means the archive carries the csv with no media beside it.
        return runTask(backStore->buildExportZip(sheet, csv, {}));
    }

    void import(const QString &sheet, const QString &csv, SheetImportMode mode) const
    {
        runTask(store->importDataIntoSheet(sheet, archive(sheet, csv), mode));
    }

    // The import's failure, after which the staging is cancelled.
    template <typename E>
    std::optional<E> importFailure(const QString &sheet, const QString &csv, SheetImportMode mode) const
    {
        // The archive is built before the log is marked, so the counts below cover the import
        // alone.
        const QByteArray zip = archive(sheet, csv);
        const std::size_t mark = logMark();
        // Stays empty when the import succeeds, which callers turn into a test failure with
        // ASSERT_TRUE or EXPECT_TRUE. An exception of another type than E is not caught here and
        // leaves the helper.
        std::optional<E> failure;
        try {
            runTask(store->importDataIntoSheet(sheet, zip, mode));
        } catch (const E &e) {
            failure.emplace(e);
        }
        EXPECT_EQ(requestsSince(mark, "DELETE /v1/sheets/" + std::to_string(sheetIdOf(sheet)) + "/import/staging"), 1)
            << "the staging was not cancelled";
        // A failed check must stop the import before its apply, so 0 applies are expected, as for
        // a StoreDuplicateKeyException. With BackStoreHttpException the apply itself is what the
        // service refused, so it was sent once. An import that did not fail also counts one.
        const int applies = failure && !std::is_same_v<E, BackStoreHttpException> ? 0 : 1;
        EXPECT_EQ(requestsSince(mark, "POST /v1/sheets/" + std::to_string(sheetIdOf(sheet)) + "/import/apply"), applies);
        return failure;
    }

    // The service's rows padded to `width` cells: it keeps no trailing empty cell.
    QList<QStringList> paddedRows(const QString &sheet) const { return padded(serviceRows(sheet)); }
    // Works on its own copy of the rows. The default width is that of the Clients sheet (ID, NAME,
    // PHOTO): a row read back as c2, Bob becomes c2, Bob and an empty cell. Longer rows are left
    // as they are.
    static QList<QStringList> padded(QList<QStringList> rows, int width = 3)
    {
        for (QStringList &row : rows) {
            while (row.size() < width)
                row.append(QString());
        }
        return rows;
    }

    // A set forgets order and repeats, so a test that compares its size with the number of rows
    // also proves the keys distinct.
    static QSet<QString> keysOf(const SheetMatrix &rows)
    {
        QSet<QString> keys;
        for (const SheetMatrix::Row &row : rows)
            keys.insert(row.value(0));
        return keys;
    }

    // Clients ← Orders ← Lines (Client, Order paired through Clients); Orders' numbers are unique.
    void publishPairedShop()
    {
        // The starting rows agree with each other: l1 names c1 and o1, whose client is c1, and l2
        // does the same with c2 and o2. A conflict reported later therefore comes from the import
        // and not from the data it found.
        publish(worldOf({
                    {kClients, {qs("Name")}, {}, {qs("Name")}},
                    {kOrders, {qs("Client>Clients"), qs("Number")}, {}, {qs("Number")},
                     {UniqueConstraint{{qs("Number")}}}},
                    {qs("Lines"), {qs("Client>Clients"), qs("Order>Orders")}},
                }),
                {{kClients, {{"c1", "Ann"}, {"c2", "Bob"}}},
                 {kOrders, {{"o1", "c1", "N1"}, {"o2", "c2", "N2"}}},
                 {qs("Lines"), {{"l1", "c1", "o1"}, {"l2", "c2", "o2"}}}});
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Import: keys

TEST_F(BatchWritesTest, AddModeRefusesAKeyTheSheetHoldsWhichReplaceModeReplacesAndBothRefuseAKeyTwice)
{
    publishShop();
    openStore();
    // c2 is already in the sheet and c3 is new, so one file serves both modes. The comma that ends
    // each row is its empty third cell; without it the row would be one column short.
    const QString file = qs("c2,Bea,\r\nc3,Cid,");
    const auto duplicate = importFailure<StoreDuplicateKeyException>(kClients, file, SheetImportMode::add);
    ASSERT_TRUE(duplicate);
    EXPECT_EQ(QString::fromUtf8(duplicate->what()), qs("Duplicate primary key [Clients,c2]."));
    // The new c3 is absent too: one refused row keeps the whole file out.
    EXPECT_EQ(paddedRows(kClients), SheetMatrix({{"c1", "Ann", ""}, {"c2", "Bob", ""}}));
    EXPECT_TRUE(undoEntries().isEmpty());

    import(kClients, file, SheetImportMode::replace);
    // c1 is gone because the file lacks it, while c2 was replaced instead of refused.
    EXPECT_EQ(keysOf(serviceRows(kClients)), QSet<QString>({"c2", "c3"}));
    EXPECT_EQ(runTask(store->getDatas(kClients))->rows().size(), 2);

    // c7 stands in the first and third rows with c8 between them, so the repeat has to be found
    // across the file and not just between neighbours. Neither mode can accept it, as c7 is not in
    // the sheet at all.
    for (const SheetImportMode mode : {SheetImportMode::add, SheetImportMode::replace}) {
        const auto twice = importFailure<StoreDuplicateKeyException>(kClients, qs("c7,A,\r\nc8,B,\r\nc7,C,"), mode);
        ASSERT_TRUE(twice);
        EXPECT_EQ(twice->primaryKey(), qs("c7"));
    }
    EXPECT_EQ(keysOf(serviceRows(kClients)), QSet<QString>({"c2", "c3"}));
}

TEST_F(BatchWritesTest, EmptyKeysGetNewKeysAndAnAddModeEntryHoldsTheRowsTheServiceWrote)
{
    publishShop();
    openStore();
    import(kClients, qs(",Zed,\r\nc3,Xu,\r\n,Yan,"), SheetImportMode::add);

    const QList<QStringList> rows = paddedRows(kClients);
    // The two published rows come first, then the three of the file in their order, which is what
    // the indexes below rely on.
    ASSERT_EQ(rows.size(), 5);
    const QSet<QString> keys = keysOf(rows);
    EXPECT_EQ(keys.size(), 5);
    // Rows 2 and 4 came without a key. Each gets a drawn key of 6 characters that must clash
    // neither with the sheet's c1 and c2 nor with c3, which the same file brings.
    for (const int drawn : {2, 4}) {
        EXPECT_EQ(rows.at(drawn).at(0).size(), 6);
        EXPECT_FALSE(QSet<QString>({"c1", "c2", "c3"}).contains(rows.at(drawn).at(0)));
    }
    EXPECT_EQ(rows.at(3), QStringList({"c3", "Xu", ""}));

    ASSERT_EQ(undoEntries().size(), 1);
    const UndoableOperation &entry = undoEntries().first();
    EXPECT_EQ(entry.type, OperationType::batchCreate);
    ASSERT_TRUE(entry.batchDelete);
    // The entry must hold the drawn keys, since undoing the import means deleting exactly those
    // rows. Both sides are padded because the service drops the empty PHOTO cells at the end of a
    // row.
    EXPECT_EQ(padded(entry.batchDelete->rowsBySheet.at(kClients)), rows.mid(2));

    // An empty file adds nothing and records nothing.
    import(kClients, QString(), SheetImportMode::add);
    EXPECT_EQ(undoEntries().size(), 1);
    EXPECT_EQ(serviceRows(kClients).size(), 5);
}

// ---------------------------------------------------------------------------------------------
// Import: failures and the retry

TEST_F(BatchWritesTest, AFileOfTheWrongShapeFailsAndCancelsTheStaging)
{
    publishShop();
    openStore();
    // Rows 3 and 4 are both too short, with 2 cells and 1. The first one is reported, counted from
    // 1.
    const auto count = importFailure<StoreColumnCountException>(kClients, qs("c3,A,\r\nc4,B,\r\nc5,C\r\nc6"),
                                                               SheetImportMode::add);
    ASSERT_TRUE(count);
    EXPECT_EQ(count->row(), 3);
    EXPECT_EQ(count->expected(), 3);
    EXPECT_EQ(count->actual(), 2);
    EXPECT_EQ(QString::fromUtf8(count->what()), qs("Row 3 of Clients has 2 column(s), 3 expected."));

    // Text after a closing quote is a syntax error, so this file fails in the parser, before its
    // columns are counted.
    const auto syntax = importFailure<CsvParseException>(kClients, qs("c3,A,\r\nc4,\"B\"x,"), SheetImportMode::add);
    ASSERT_TRUE(syntax);
    EXPECT_EQ(syntax->line(), 2);

    // The fault answers a single apply. This is the one case here in which the import passes its
    // checks and reaches the apply, and the staging must be cancelled all the same.
    service().setFault("POST", kApply, 500, R"({"errorCode":"BOOM"})", 0, 1);
    const auto refused = importFailure<BackStoreHttpException>(kClients, qs("c3,A,"), SheetImportMode::add);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->statusCode(), 500);

    EXPECT_EQ(serviceRows(kClients).size(), 2);
    EXPECT_TRUE(undoEntries().isEmpty());
}

TEST_F(BatchWritesTest, AnApplyAnsweredStaleIsRetriedWithTheSameStaging)
{
    publishShop();
    openStore();
    // Only the first apply is answered as stale; the second one reaches the service's real
    // handling.
    service().setFault("POST", kApply, 409, R"({"errorCode":"STALE_DATA"})", 0, 1);
    const std::size_t mark = logMark();
    import(kClients, qs("c3,Cid,"), SheetImportMode::add);
    // One extract for two applies shows that the retry reuses the staging instead of uploading the
    // archive again. The single undo entry below shows that the refused attempt recorded nothing.
    EXPECT_EQ(requestsSince(mark, "POST /v1/sheets/" + std::to_string(sheetIdOf(kClients)) + "/import/extract"), 1);
    EXPECT_EQ(requestsSince(mark, "POST /v1/sheets/" + std::to_string(sheetIdOf(kClients)) + "/import/apply"), 2);
    EXPECT_EQ(serviceRows(kClients).size(), 3);
    EXPECT_EQ(undoEntries().size(), 1);
}

// ---------------------------------------------------------------------------------------------
// Import: replace mode and its cascades

TEST_F(BatchWritesTest, ReplaceModeDeletesTheRowsTheFileLacksWithTheirCascadesAndRecordsThem)
{
    // One order for each client, so the fate of an order tells what happened to its client: the
    // file keeps c1, drops c2 and c3, and adds c4.
    publish(clientsAndOrders(), {{kClients, {{"c1", "Ann", ""}, {"c2", "Bob", ""}, {"c3", "Cid", ""}}},
                                 {kOrders, {{"o1", "c1", "10"}, {"o2", "c2", "20"}, {"o3", "c3", "30"}}}});
    openStore();
    import(kClients, qs("c1,Ann2,\r\nc4,Dan,"), SheetImportMode::replace);

    const SheetMatrix clients = paddedRows(kClients);
    EXPECT_EQ(keysOf(clients), QSet<QString>({"c1", "c4"}));
    // o1 survives because c1 is written again under its own key. Treating the replacement as a
    // deletion followed by a creation would have taken o1 along.
    EXPECT_EQ(serviceRows(kOrders), SheetMatrix({{"o1", "c1", "10"}}));
    EXPECT_EQ(runTask(store->getDatas(kOrders))->rows().size(), 1);

    ASSERT_EQ(undoEntries().size(), 1);
    const UndoableOperation &entry = undoEntries().first();
    EXPECT_EQ(entry.type, OperationType::dataReplace);
    ASSERT_TRUE(entry.dataReplace);
    EXPECT_EQ(entry.dataReplace->sheetName, kClients);
    // Compared without padding: the entry itself keeps the empty third cells of the old rows.
    EXPECT_EQ(entry.dataReplace->oldRows, CellRows({{"c1", "Ann", ""}, {"c2", "Bob", ""}, {"c3", "Cid", ""}}));
    EXPECT_EQ(padded(entry.dataReplace->newRows), clients);
    // The last value is the key of the row that followed in the sheet before the import. o2 still
    // names o3, although o3 is deleted too, and o3 was the last row, so it has none.
    const QList<EntityOperation> cascaded{
        {kOrders, qs("o2"), worldRow({{"ID", "o2"}, {"CLIENT", "c2"}, {"AMOUNT", "20"}}), {}, qs("o3")},
        {kOrders, qs("o3"), worldRow({{"ID", "o3"}, {"CLIENT", "c3"}, {"AMOUNT", "30"}}), {}, std::nullopt}};
    EXPECT_EQ(entry.dataReplace->cascadeEntities, cascaded);
}

TEST_F(BatchWritesTest, ReplaceModeStopsBeforeApplyingWhenAProtectedReferenceHoldsADeletedRow)
{
    MetaDatas metadata = clientsAndOrders();
    // The sheet's definition is replaced so that its CLIENT reference protects the client it
    // names. o2 points at c2 and the file holds c1 alone, so the import would have to delete a row
    // that is still in use.
    metadata.sheets.at(kOrders) = sheetOf({stored(qs("ID")), referenceTo(qs("CLIENT"), kClients, false, true),
                                           stored(qs("AMOUNT"))});
    publish(metadata, {{kClients, {{"c1", "Ann", ""}, {"c2", "Bob", ""}}}, {kOrders, {{"o2", "c2", "20"}}}});
    openStore();
    // The helper also checks that no apply was sent, so the refusal comes from the store's own
    // check.
    EXPECT_TRUE(importFailure<StoreReferencedRecordException>(kClients, qs("c1,Ann,"), SheetImportMode::replace));
    EXPECT_EQ(serviceRows(kClients).size(), 2);
    EXPECT_EQ(serviceRows(kOrders).size(), 1);
    EXPECT_TRUE(undoEntries().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Import: constraints over the sheet as the import leaves it

TEST_F(BatchWritesTest, ReplaceModeMayMoveAUniqueValueToAnotherKey)
{
    publishPairedShop();
    openStore();
    import(kOrders, qs("o1,c1,N9\r\no2,c2,N1"), SheetImportMode::replace);
    // N1 moves from o1 to o2 in one file. Checking o2 against the old o1, which still holds N1,
    // would report a conflict that the finished import does not have.
    EXPECT_EQ(serviceRows(kOrders), SheetMatrix({{"o1", "c1", "N9"}, {"o2", "c2", "N1"}}));
}

TEST_F(BatchWritesTest, AnImportBreakingAUniqueConstraintOrAPairingIsRefusedAndNothingApplied)
{
    publishPairedShop();
    openStore();
    struct Case {
        const char *name;
        QString sheet;
        QString file;
        SheetImportMode mode;
        // Chooses the exception expected: a pairing conflict when true, a unique conflict when
        // false.
        bool pairing;
    };
    // In the first pairing case l3 names c2 while o1 belongs to c1. In the second the file itself
    // is consistent, but moving o1 to c2 leaves l1, a row of another sheet, naming c1 with an
    // order of c2.
    const Case cases[] = {
        {"one value twice in the file, add", kOrders, qs("o3,c1,N5\r\no4,c2,N5"), SheetImportMode::add, false},
        {"one value twice in the file, replace", kOrders, qs("o1,c1,N5\r\no2,c2,N5"), SheetImportMode::replace, false},
        {"an existing row's value, add", kOrders, qs("o5,c2,N1"), SheetImportMode::add, false},
        {"a line whose order belongs to another client", qs("Lines"), qs("l3,c2,o1"), SheetImportMode::add, true},
        {"an order moved away from the client of its line", kOrders, qs("o1,c2,N1\r\no2,c2,N2"),
         SheetImportMode::replace, true},
    };
    // The cases share one store and one service. That works because a refused import applies
    // nothing, so each case starts from the rows published above.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pairing) {
            EXPECT_TRUE(importFailure<StoreReferencePairConflictException>(c.sheet, c.file, c.mode));
        } else {
            const auto conflict = importFailure<StoreUniqueConflictException>(c.sheet, c.file, c.mode);
            ASSERT_TRUE(conflict);
            EXPECT_EQ(conflict->columnLabels(), QStringList({"Number label"}));
        }
    }
    EXPECT_EQ(serviceRows(kOrders), SheetMatrix({{"o1", "c1", "N1"}, {"o2", "c2", "N2"}}));
    EXPECT_EQ(serviceRows(qs("Lines")).size(), 2);
    EXPECT_TRUE(undoEntries().isEmpty());
}

TEST_F(BatchWritesTest, EachImportedRowIsCheckedAgainstTheServiceRowsAloneNotTheRowsCheckedBeforeIt)
{
    // Lines read their region two steps away, through their order's client: a client's new region
    // is asked of every line. l1 and l2 are broken already, and the swap of c1 and c2 mends them.
    publish(worldOf({
                {qs("Regions"), {qs("Name")}, {}, {qs("Name")}},
                {kClients, {qs("Region>Regions")}},
                {kOrders, {qs("Client>Clients")}},
                {qs("Lines"), {qs("Region>Regions"), qs("Order>Orders")}},
            }),
            {{qs("Regions"), {{"r1", "North"}, {"r2", "South"}}},
             {kClients, {{"c1", "r1"}, {"c2", "r2"}, {"c3", "r2"}}},
             {kOrders, {{"o1", "c1"}, {"o2", "c2"}, {"o3", "c3"}}},
             {qs("Lines"), {{"l1", "r2", "o1"}, {"l2", "r1", "o2"}, {"l3", "r2", "o3"}}}});
    openStore();

    // c1 and c2 pass; c3 then breaks l3, which only its own write reaches.
    const auto conflict = importFailure<StoreReferencePairConflictException>(kClients, qs("c1,r2\r\nc2,r1\r\nc3,r1"),
                                                                             SheetImportMode::replace);
    ASSERT_TRUE(conflict);
    EXPECT_EQ(conflict->sheetLabel(), qs("Lines sheet"));
    // l3 holds r2, labelled South, and reaches its other region through o3 and c3, which the file
    // moves to r1.
    EXPECT_EQ(QStringList({conflict->firstValueLabel(), conflict->secondValueLabel()}), QStringList({"South", "o3"}));
    // c1 and c2 passed their checks, yet they keep their old regions: nothing is applied until the
    // last row has passed.
    EXPECT_EQ(serviceRows(kClients), SheetMatrix({{"c1", "r1"}, {"c2", "r2"}, {"c3", "r2"}}));

    // c2's check seeing c1 already in r2 would find l1 mended before and broken by c2's write.
    import(kClients, qs("c1,r2\r\nc2,r1\r\nc3,r2"), SheetImportMode::replace);
    EXPECT_EQ(serviceRows(kClients), SheetMatrix({{"c1", "r2"}, {"c2", "r1"}, {"c3", "r2"}}));
}

// ---------------------------------------------------------------------------------------------
// Every row removed

TEST_F(BatchWritesTest, RemovingEveryRowOfAnEmptySheetSendsNoDeletionRefreshesAndRecordsNothing)
{
    publish(clientsAndOrders(), {{kClients, {}}, {kOrders, {}}});
    openStore();
    const std::size_t mark = logMark();
    runTask(store->removeDataBatch(kClients));
    EXPECT_EQ(requestsSince(mark, "POST /v1/sheets/batchUpdate"), 0);
    // The sheet is refreshed even with nothing to delete. A lower bound is enough, as the number
    // of reads is not what is tested.
    EXPECT_GE(requestsSince(mark, summaryRead()), 1);
    EXPECT_TRUE(undoEntries().isEmpty());
}

TEST_F(BatchWritesTest, RemovingEveryRowTakesRepeatedAndEmptyKeysAndTheCascadeButNotEmptyReferences)
{
    // The data holds the awkward cases together: c1 twice, two clients without a key, and o2,
    // whose empty client cell equals the empty key of those two.
    publish(clientsAndOrders(),
            {{kClients, {{"c1", "Ann", ""}, {"c1", "Ann again", ""}, {"", "Nobody", ""}, {"", "Nemo", ""}, {"c2", "Bob", ""}}},
             {kOrders, {{"o1", "c2", "10"}, {"o2", "", "20"}, {"o3", "c1", "30"}}}});
    openStore();
    runTask(store->removeDataBatch(kClients));

    EXPECT_TRUE(serviceRows(kClients).isEmpty());
    // o2 stays: an empty reference points at nothing, so deleting the clients without a key must
    // not cascade to it.
    EXPECT_EQ(serviceRows(kOrders), SheetMatrix({{"o2", "", "20"}}));
    EXPECT_TRUE(runTask(store->getDatas(kClients))->rows().empty());

    ASSERT_EQ(undoEntries().size(), 1);
    const UndoableOperation &entry = undoEntries().first();
    EXPECT_EQ(entry.type, OperationType::remove);
    // The order matters as well. Each client is followed by the orders it takes along, and o3 is
    // listed after the first c1 without being repeated for the second.
    QStringList removed;
    for (const EntityOperation &entity : entry.entities)
        removed.append(entity.sheetName + QLatin1Char('/') + entity.entityId);
    // Rows without a key are not captured; the repeated key is captured once per row.
    EXPECT_EQ(removed, QStringList({"Clients/c1", "Orders/o3", "Clients/c1", "Clients/c2", "Orders/o1"}));
    const auto order = std::find_if(entry.entities.cbegin(), entry.entities.cend(),
                                    [](const EntityOperation &e) { return e.entityId == qs("o1"); });
    EXPECT_EQ(order->oldValues, worldRow({{"ID", "o1"}, {"CLIENT", "c2"}, {"AMOUNT", "10"}}));
    EXPECT_EQ(order->next, qs("o2"));
    // One line for each of the two clients without a key: they are deleted from the sheet, but the
    // undo entry cannot name them.
    EXPECT_EQ(countLines(qs("removeDataBatch: entity NOT FOUND Clients ")), 2);
}

// ---------------------------------------------------------------------------------------------
// Rows created in one batch

TEST_F(BatchWritesTest, ABatchSendsRowsWithoutKeysUnderNewKeysAndRecordsThem)
{
    publishShop();
    openStore();
    // The three rows cover an absent ID, a given one and an empty one. The absent and the empty ID
    // are treated alike, and both get a new key.
    runTask(store->createBatchDatas(kClients, {worldRow({{"NAME", "Zed"}}), worldRow({{"ID", "c9"}, {"NAME", "Ivy"}}),
                                               worldRow({{"ID", ""}, {"NAME", "Yan"}, {"PHOTO", ""}})}));
    const QList<QStringList> rows = paddedRows(kClients);
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows.at(2).at(0).size(), 6);
    EXPECT_EQ(rows.at(3), QStringList({"c9", "Ivy", ""}));
    EXPECT_EQ(rows.at(4).at(1), qs("Yan"));
    EXPECT_EQ(runTask(store->getDatas(kClients))->rows().size(), 5);

    ASSERT_EQ(undoEntries().size(), 1);
    EXPECT_EQ(undoEntries().first().type, OperationType::batchCreate);
    // The entry's rows are compared as they stand, without padding: they already hold all three
    // cells, with an empty one for a PHOTO that was not given.
    EXPECT_EQ(undoEntries().first().batchDelete->rowsBySheet.at(kClients), rows.mid(2));

    // An empty batch is accepted but must not leave an entry that would undo nothing.
    runTask(store->createBatchDatas(kClients, {}));
    EXPECT_EQ(undoEntries().size(), 1);
}

TEST_F(BatchWritesTest, TheFacadeSendsNoBatchOfflineAndRefusesWithoutAStore)
{
    publishShop();
    globalState->setOnline(false);
    FrontStore front(backStore);
    front.loadSheet(FileItem{QString::number(spreadsheetId)}, AsyncStore::LocalFiles::memory);
    store = FrontStoreAccess::store(front);
    // With the loops off, no background request can slip into the log counted below.
    store->setSyncLoopOn(false);
    store->binaryAsyncStore()->setLoopOn(false);
    const std::size_t mark = logMark();
    QCoro::Task<> create = front.createBatchDatas(kClients, {worldRow({{"NAME", "Zed"}})});
    QCoro::Task<> remove = front.removeDataBatch(kClients);
    // Both tasks are finished before the event loop has run, so the facade returned at once
    // instead of waiting for a request.
    EXPECT_TRUE(create.isReady());
    EXPECT_TRUE(remove.isReady());
    runTask(std::move(create));
    runTask(std::move(remove));
    EXPECT_EQ(requestsSince(mark, "POST /v1/sheets/"), 0);
    EXPECT_EQ(serviceRows(kClients).size(), 2);

    // No sheet is loaded into this facade, so it has no store to pass a call to.
    FrontStore accountWide(backStore);
    // Gives the message of the refusal, or an empty string when the call ends without one, so both
    // outcomes can be compared in one line.
    const auto refused = [](auto task) {
        try {
            runTask(std::move(task));
        } catch (const NoSpreadsheetException &e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    const QString message = qs("No spreadsheet defined");
    EXPECT_EQ(refused(accountWide.exportSheetData(kClients)), message);
    EXPECT_EQ(refused(accountWide.generateSheetPdf(kClients, qs("<p>x</p>"))), message);
    // Still offline here: the import ends quietly even without a store, while the export and the
    // PDF refuse. The batch calls are therefore asked once online again, when the missing store is
    // what stops them.
    EXPECT_EQ(refused(accountWide.importDataIntoSheet(kClients, QByteArray("PK"), SheetImportMode::add)), QString());
    globalState->setOnline(true);
    EXPECT_EQ(refused(accountWide.createBatchDatas(kClients, {})), message);
    EXPECT_EQ(refused(accountWide.removeDataBatch(kClients)), message);
}

// ---------------------------------------------------------------------------------------------
// Export

TEST_F(BatchWritesTest, AnExportNamesKnownMediaEmptiesUnknownOnesAndQuotesOnlyWhereNeeded)
{
    publish(clientsAndOrders(), {{kClients, {}}, {kOrders, {}}});
    const QString first = qs("_media_") + runTask(MediaService(account).uploadMedia("first picture", spreadsheetId));
    const QString second = qs("_media_") + runTask(MediaService(account).uploadMedia("second picture", spreadsheetId));
    // Each row tries one rule of the export: a comma and quotes, a line break with a media that
    // does not exist, two media in one cell, and text in the media column that is no reference.
    otherClient({BatchOperation::appendRows({{"c1", "Ann, \"the first\"", first},
                                             {"c2", "Bob\r\nline two", qs("_media_999999")},
                                             {"c3", "", first + qs(";") + second},
                                             {"c4", "Dan", qs("no reference")}},
                                            sheetIdOf(kClients))});
    openStore();
    const QByteArray zip = runTask(store->exportSheetData(kClients));

    const auto medias = runTask(backStore->exportSheetMedias(kClients));
    const QString firstName = medias.at(first);
    const QString secondName = medias.at(second);
    // The archive reads back as an import would read it.
    const ImportExtractResult staged = runTask(backStore->importExtract(kClients, zip));
    // The extract was made only to read the csv back, so its staging is given up at once.
    runTask(backStore->importCancel(kClients, staged.stagingToken));
    // Only the cells with a comma, a quote or a line break are quoted, and inner quotes are
    // doubled. The empty name of c3 gets no quotes, and no line break follows the last row.
    EXPECT_EQ(QString::fromUtf8(staged.csv), qs("c1,\"Ann, \"\"the first\"\"\",") + firstName + qs("\r\nc2,\"Bob\r\nline two\",\r\nc3,,")
                              + firstName + qs(";") + secondName + qs("\r\nc4,Dan,"));
    EXPECT_EQ(StrictCsv::parse(QString::fromUtf8(staged.csv)),
              CellRows({{"c1", "Ann, \"the first\"", firstName},
                        {"c2", "Bob\r\nline two", ""},
                        {"c3", "", firstName + qs(";") + secondName},
                        {"c4", "Dan", ""}}));

    // The archive carries the media the cells name: imported back, they are stored again.
    const qint64 clientsId = sheetIdOf(kClients);
    // Rows are counted from 0, so c1 remains. Going from 3 down to 1 keeps each index valid, as a
    // deletion shifts only the rows below it.
    otherClient({BatchOperation::deleteMultipleRows(
        {RowDeleteInfo(clientsId, 3), RowDeleteInfo(clientsId, 2), RowDeleteInfo(clientsId, 1)})});
    // The rows were deleted by another client. The store has to read that first, or it would
    // export the four rows it still holds.
    runTask(store->checkAndRefresh());
    runTask(store->importDataIntoSheet(kClients, runTask(store->exportSheetData(kClients)), SheetImportMode::replace));
    const SheetMatrix rows = serviceRows(kClients);
    ASSERT_EQ(rows.size(), 1);
    // A new reference with the same bytes behind it shows that the picture travelled inside the
    // archive and was stored afresh, not merely pointed at again.
    EXPECT_NE(rows.at(0).at(2), first);
    EXPECT_EQ(runTask(backStore->readMedia(rows.at(0).at(2))), QByteArray("first picture"));

    try {
        runTask(store->exportSheetData(qs("Nowhere")));
        FAIL() << "exported a sheet the structure lacks";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), qs("Sheet not found: Nowhere"));
    }
}

TEST_F(BatchWritesTest, AnExportWritesEveryStoredColumnEvenWhenTheLastIsEmptyThroughout)
{
    // PHOTO is empty in both rows, and the service returns such rows without their last cell. The
    // export must take its width from the structure, or its own import would refuse the rows as
    // too short.
    publish(clientsAndOrders(), {{kClients, {{"c1", "Ann", ""}, {"c2", "Bob", ""}}}, {kOrders, {}}});
    openStore();
    const QByteArray zip = runTask(store->exportSheetData(kClients));
    const ImportExtractResult staged = runTask(backStore->importExtract(kClients, zip));
    runTask(backStore->importCancel(kClients, staged.stagingToken));
    EXPECT_EQ(QString::fromUtf8(staged.csv), qs("c1,Ann,\r\nc2,Bob,"));
    // What the export wrote, its own import takes back.
    import(kClients, QString::fromUtf8(staged.csv), SheetImportMode::replace);
    // The outer parentheses keep the commas between the braces from being read as further
    // arguments of the macro.
    EXPECT_EQ(paddedRows(kClients), (SheetMatrix{{"c1", "Ann", ""}, {"c2", "Bob", ""}}));
}

// ---------------------------------------------------------------------------------------------
// PDF

namespace {

// The service with a stand-in renderer that answers a fixed document at once.
class BatchPdfTest : public BatchWritesTest {
protected:
    static void SetUpTestSuite()
    {
        s_rendererDir = new QTemporaryDir();
        const std::string script = s_rendererDir->filePath(qs("stand_in_renderer")).toStdString();
        // The script reads its whole input before it answers, so the sender is not cut off while
        // writing. The temporary stream closes at the end of the statement, which leaves the file
        // complete before it can be run.
        std::ofstream(script) << "#!/usr/bin/python3\nimport sys\nsys.stdin.buffer.read()\nsys.stdout.write('%PDF-stand-in')\n";
        // A newly written file is not executable; the service has to be able to start it.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        LocalService::Options options;
        options.extraArgs = {"--pdf-renderer", script};
        s_service = new LocalService(options);
    }
    static void TearDownTestSuite()
    {
        // The base teardown goes first, while the script is still there. Deleting the
        // QTemporaryDir then removes the directory from the disk.
        BatchWritesTest::TearDownTestSuite();
        delete s_rendererDir;
        s_rendererDir = nullptr;
    }

    // Service calls may take 12 s, so that the append below can wait 5 s.
    ScopedTimeFactor slowerCalls{0.1};
    static inline QTemporaryDir *s_rendererDir = nullptr;
};

} // namespace

TEST_F(BatchPdfTest, APdfTakesNeitherTheServiceLockNorTheJournal)
{
    publishShop();
    openStore();
    // This row waits in the journal until a pass sends it, which gives the pass below something to
    // append.
    runTask(store->createDatas(kClients, worldRow({{"ID", "c9"}, {"NAME", "Late"}}), {}, false));
    // No status is given, so the append is held for 5 s and still carried out, as c9 among the
    // final rows shows.
    service().setFault("POST", "/v1/sheets/[0-9]+/rows/multiple", std::nullopt, {}, 5000, 1);
    const std::size_t mark = logMark();
    auto passDone = std::make_shared<bool>(false);
    // The lambda captures nothing and takes the store and the flag as parameters. Parameters are
    // copied into the coroutine's frame, whereas captures would die with the temporary lambda
    // while the pass is still suspended.
    spawn([](std::shared_ptr<AsyncStore> held, std::shared_ptr<bool> done) -> QCoro::Task<> {
        co_await held->synchronizeDatas();
        *done = true;
    }(store, passDone));
    // The PDF must be asked for in the middle of the pass. Starting it earlier would prove nothing
    // about waiting for the lock.
    ASSERT_TRUE(runUntil([&] { return requestsSince(mark, "POST /v1/sheets/") > 0 || store->serviceLock().isLocked(); }));

    const QByteArray pdf = runTask(store->generateSheetPdf(kClients, qs("<p>Clients</p>")));
    EXPECT_EQ(pdf, QByteArray("%PDF-stand-in"));
    EXPECT_FALSE(*passDone) << "the PDF waited for the pass";
    // c9 is still in the journal, so the PDF was made without waiting for it to be sent.
    EXPECT_EQ(journal().size(), 1);

    // The pass is seen through to its end, which proves that the PDF did not disturb it: the
    // journal empties and c9 arrives.
    ASSERT_TRUE(runUntil([&] { return *passDone; }, std::chrono::seconds(30)));
    EXPECT_TRUE(journal().isEmpty());
    EXPECT_EQ(keysOf(serviceRows(kClients)), QSet<QString>({"c1", "c2", "c9"}));
}
