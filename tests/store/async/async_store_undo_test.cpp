// Undo and redo against the local service: each row change replayed backwards and forwards (the
// batch sent and the rows the service holds afterwards), and the frame around the replay: the
// journal sent first, nothing to undo or redo, failures at each step leaving the history where it
// was, the stale-data retry, and the facade.

#include "model/sheet.h"
#include "store/back/impl/cloud/recording_back_store.h"
#include "store/front/front_store.h"
#include "store/front/front_store_access.h"
#include "store/reference_world.h"
#include "sync_fixture.h"
#include "utils/strict_csv.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

// The verb is part of the text because this is searched for in the service's request log. setFault
// takes verb and path apart, so the faults below spell the path out again.
const std::string kBatch = "POST /v1/sheets/batchUpdate";
// A pattern, since sheet identifiers are only known once the sheets are published. It meets the
// appends that send a journal's creations, not the batch a replay sends, so a fault on it stops an
// undo before its replay.
const std::string kAppendPath = "/v1/sheets/[0-9]+/rows/multiple";

// Operations are compared as dumped JSON, the form in which the recorder's batches are read here.
// The order of the list counts: the same operations in another order are a different batch.
QStringList texts(std::initializer_list<BatchOperation> operations)
{
    QStringList list;
    for (const BatchOperation &operation : operations)
        list.append(json::dump(operation.toJson()));
    return list;
}

// Fixture that watches a replay from two sides: the recorder keeps the batches leaving the store,
// and the local service shows the rows that result. A test publishes its sheets first, then opens
// the store on them, then makes the change it will undo.
class UndoRedoTest : public SyncServiceTest {
protected:
    void SetUp() override
    {
        SyncServiceTest::SetUp();
        // Has to happen before a test calls openStore or builds a facade, as both are meant to
        // send through the recorder; otherwise the batch list would stay empty.
        backStore = recorder;
    }

    void TearDown() override
    {
        // Some faults below are set without a limit and still answer after the test body ends.
        // They are lifted first so that the base teardown does not run into them.
        service().clearFaults();
        SyncServiceTest::TearDown();
    }

    void publishShop()
    {
        // The identifiers exist only after publication, hence the order. A test that publishes
        // other sheets must read the identifiers itself, as the update test does for clientsId;
        // until then they are 0.
        SyncServiceTest::publishShop();
        clientsId = sheetIdOf(kClients);
        ordersId = sheetIdOf(kOrders);
    }

    // The service's rows padded to the three stored columns: it keeps no trailing empty cell.
    QList<QStringList> rows(const QString &sheet) const
    {
        QList<QStringList> matrix = serviceRows(sheet);
        for (QStringList &row : matrix) {
            // Only short rows grow: ("c1", "Ann") becomes ("c1", "Ann", ""), while a row of three
            // or more cells stays as it is. Without this the comparison with shopClients would
            // fail on the missing PHOTO cell.
            while (row.size() < 3)
                row.append(QString());
        }
        return matrix;
    }

    // Reads the store's own copy, not the service. Checked next to rows(), it shows that the copy
    // was refreshed after the replay and did not just keep its earlier state.
    QStringList cachedKeys(const QString &sheet) const { return columnOf(*store->getSheetDatas(sheet), qs("ID")); }

    void undo() const { runTask(store->undo()); }
    void redo() const { runTask(store->redo()); }
    // Place of the last entry still applied: 0 after one change, -1 once that change is undone.
    // With two entries and one undone it is 0 again, and both undo and redo are possible.
    int index() const { return store->snapshotManager().index(); }
    std::pair<bool, bool> undoRedo() const
    {
        // First whether undo is possible, then whether redo is, so (false, true) means everything
        // is undone.
        return {store->snapshotManager().canUndo(), store->snapshotManager().canRedo()};
    }

    // The batches sent from now on.
    void forgetBatches() const
    {
        // The log lines go together with the batches, or a message from an earlier replay would
        // satisfy the next check. The service's request log is not touched; logMark serves to cut
        // that one.
        recorder->batches.clear();
        Logger::resetForTesting();
    }
    const std::vector<SentBatch> &batches() const { return recorder->batches; }
    // The only batch sent since forgetBatches: with the batch check, without the version.
    QStringList onlyBatch() const
    {
        // EXPECT is used because the ASSERT macros need a function returning void. The test
        // therefore goes on after a wrong count, and the empty case must return before back() is
        // called on an empty vector.
        EXPECT_EQ(batches().size(), 1u);
        if (batches().empty())
            return {};
        EXPECT_TRUE(batches().back().batchCheck);
        EXPECT_FALSE(batches().back().sendVersion);
        return batches().back().operations;
    }

    // A grid write, sent at once.
    QString gridCreate(RawRow values, CustomFileStates files = {}) const
    {
        // When the values bring no ID the store makes the key, and the returned one is the only
        // way for a test to name the row later.
        QString key = runTask(store->createDatas(kClients, std::move(values), std::move(files), true));
        pass(SyncPassShape::synchronizeDatas);
        return key;
    }

    // Built with the fixture, before SetUp runs, so globalState must already be set by the base
    // class's construction. Tests switch the same globalState offline, and the recorder follows.
    std::shared_ptr<RecordingBackStore> recorder = std::make_shared<RecordingBackStore>(globalState);
    qint64 clientsId = 0;
    qint64 ordersId = 0;
    // Each client has exactly one order, so removing a client takes one order with it and leaves
    // one row in each sheet. The third cell, PHOTO, is empty here and is what rows() pads.
    const SheetMatrix shopClients{{"c1", "Ann", ""}, {"c2", "Bob", ""}};
    const SheetMatrix shopOrders{{"o1", "c1", "10"}, {"o2", "c2", "20"}};
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Row changes

TEST_F(UndoRedoTest, ACreationIsDeletedByKeyAndAppendedAgainWithItsUploadedPictureNotItsLocalName)
{
    publishShop();
    openStore();
    CustomFileStates picture;
    // The file is keyed by column position: 2 is PHOTO after ID and NAME, the same cell read back
    // from the service below.
    picture.insert({CustomFileState::keyOf(2), CustomFileState{true, std::nullopt, QByteArray("png bytes")}});
    const QString key = gridCreate(worldRow({{"NAME", "Dan"}}), picture);
    // The new row is third, at index 2. value() gives an empty string if the row or cell is
    // absent, so a failed creation shows up in the assertion below and not as an index out of
    // range.
    const QString media = rows(kClients).value(2).value(2);
    ASSERT_TRUE(media.startsWith(qs("_media_"))) << media.toStdString();
    // The history entry still has the local name although the service already holds the uploaded
    // one. Replaying the entry as recorded would write a name the service does not know, which is
    // why the redo below is compared with media.
    ASSERT_TRUE(store->snapshotManager().operations().first().entities.first().newValues.at(qs("PHOTO")).startsWith(
        qs("_LOCAL_")));

    forgetBatches();
    undo();
    // Positions count from 0: c1 and c2 take 0 and 1, so the created row is deleted at 2.
    EXPECT_EQ(onlyBatch(), texts({BatchOperation::deleteMultipleRows({RowDeleteInfo(clientsId, 2)})}));
    EXPECT_TRUE(loggedLines().contains(qs("undo CREATE: deleting 1 entities")));
    EXPECT_EQ(rows(kClients), shopClients);
    EXPECT_EQ(cachedKeys(kClients), QStringList({"c1", "c2"}));

    forgetBatches();
    redo();
    // The redo must bring back the same key as well, or later entries and references naming this
    // row would no longer find it.
    const QStringList created{key, qs("Dan"), media};
    EXPECT_EQ(onlyBatch(), texts({BatchOperation::appendRows({created}, clientsId)}));
    EXPECT_TRUE(loggedLines().contains(qs("redo CREATE: creating 1 entities")));
    EXPECT_EQ(rows(kClients), QList<QStringList>(shopClients) + QList<QStringList>{created});
    EXPECT_EQ(cachedKeys(kClients), QStringList({"c1", "c2", key}));
}

TEST_F(UndoRedoTest, AnUpdateWritesTheOldValuesBackAtTheServicesPositionOfTheRowPastARowWithoutKey)
{
    publish(clientsAndOrders(), {{kClients, {{"c1", "Ann", ""}, {"", "Nobody", ""}, {"c2", "Bob", ""}}},
                                 {kOrders, {{"o1", "c1", "10"}}}});
    // publishShop is not used here, so the identifier the expected batches need is read by hand.
    clientsId = sheetIdOf(kClients);
    openStore();
    runTask(store->modifyDatas(kClients, worldRow({{"ID", "c2"}, {"NAME", "Bea"}}), {}, true));
    pass(SyncPassShape::synchronizeDatas);
    ASSERT_EQ(rows(kClients).value(2), QStringList({"c2", "Bea", ""}));

    forgetBatches();
    undo();
    // c2 is at 2 because the row without key occupies 1. Counting only rows with a key would give
    // 1 and overwrite Nobody.
    EXPECT_EQ(onlyBatch(), texts({BatchOperation::updateRow(2, clientsId, {"c2", "Bob", ""})}));
    EXPECT_TRUE(loggedLines().contains(qs("undo UPDATE: restoring 1 entities")));
    EXPECT_EQ(rows(kClients), SheetMatrix({{"c1", "Ann", ""}, {"", "Nobody", ""}, {"c2", "Bob", ""}}));

    forgetBatches();
    redo();
    EXPECT_EQ(onlyBatch(), texts({BatchOperation::updateRow(2, clientsId, {"c2", "Bea", ""})}));
    EXPECT_TRUE(loggedLines().contains(qs("redo UPDATE: updating 1 entities")));
    EXPECT_EQ(rows(kClients), SheetMatrix({{"c1", "Ann", ""}, {"", "Nobody", ""}, {"c2", "Bea", ""}}));
}

TEST_F(UndoRedoTest, AGridRemovalComesBackBeforeTheRowThatFollowedItOrAtTheEndWithItsCascade)
{
    struct Case {
        const char *key;
        // The undo's batch, given the two sheets' identifiers.
        std::function<QStringList(qint64, qint64)> undoBatch;
    };
    // With c1 gone, c2 stands at 0, so c1 is inserted at 0 in front of it, and o1 likewise in
    // front of o2. Nothing followed c2 or o2, so there is no row to insert before and both are
    // appended. Either way the two sheets travel in one batch.
    const Case cases[] = {
        {"c1",
         [](qint64 clients, qint64 orders) {
             return texts({BatchOperation::insertRows({RowInsertInfo(0, {"c1", "Ann", ""})}, clients),
                           BatchOperation::insertRows({RowInsertInfo(0, {"o1", "c1", "10"})}, orders)});
         }},
        {"c2",
         [](qint64 clients, qint64 orders) {
             return texts({BatchOperation::appendRows({{"c2", "Bob", ""}}, clients),
                           BatchOperation::appendRows({{"o2", "c2", "20"}}, orders)});
         }},
    };
    publishShop();
    openStore();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        runTask(store->removeData(kClients, qs(c.key), true));
        pass(SyncPassShape::synchronizeDatas);
        // One row left in each sheet proves that the order was removed with its client; the undo
        // then has two entities to recreate.
        ASSERT_EQ(rows(kClients).size(), 1);
        ASSERT_EQ(rows(kOrders).size(), 1);

        forgetBatches();
        undo();
        EXPECT_EQ(onlyBatch(), c.undoBatch(clientsId, ordersId));
        EXPECT_TRUE(loggedLines().contains(qs("undo DELETE: recreating 2 entities using batched anchor-based positioning")));
        EXPECT_EQ(rows(kClients), shopClients);
        EXPECT_EQ(rows(kOrders), shopOrders);

        forgetBatches();
        redo();
        EXPECT_EQ(onlyBatch().size(), 2);
        EXPECT_TRUE(loggedLines().contains(qs("redo DELETE: deleting 2 entities using batch")));
        EXPECT_EQ(rows(kClients).size(), 1);
        // The batch is only counted above, so this is what shows that the redo removed the right
        // client and not its neighbour.
        EXPECT_NE(rows(kClients).first().first(), qs(c.key));
        EXPECT_EQ(rows(kOrders).size(), 1);

        // Back to the shop for the next case.
        undo();
        // The second case counts on both sheets having their two rows again, in order, since its
        // expected positions depend on it.
        EXPECT_EQ(rows(kClients), shopClients);
    }
}

TEST_F(UndoRedoTest, ASheetEmptiedInOneBatchGetsEveryRowBackInItsOrder)
{
    publishShop();
    openStore();
    // A third order makes the order of the restored rows a stronger check than two rows would.
    runTask(store->createBatchDatas(kOrders, {worldRow({{"ID", "o3"}, {"CLIENT", "c1"}, {"AMOUNT", "30"}})}));
    const SheetMatrix orders = rows(kOrders);
    // No key list is passed, so the whole sheet goes. The undo then finds no remaining row to
    // place the others against and has to rebuild the order from the entry alone.
    runTask(store->removeDataBatch(kOrders));
    ASSERT_TRUE(rows(kOrders).isEmpty());

    undo();
    EXPECT_EQ(rows(kOrders), orders);
    EXPECT_EQ(rows(kClients), shopClients);
    redo();
    EXPECT_TRUE(rows(kOrders).isEmpty());
}

TEST_F(UndoRedoTest, ABatchCreationIsDeletedByTheKeysAtTheKeyPositionAndAppendedAgainAsRecorded)
{
    publishShop();
    openStore();
    // One row without ID and one with its own, so the entry must hold both a made key and a given
    // one.
    runTask(store->createBatchDatas(kClients, {worldRow({{"NAME", "Xu"}}), worldRow({{"ID", "c9"}, {"NAME", "Yan"}})}));
    const SheetMatrix after = rows(kClients);
    ASSERT_EQ(after.size(), 4);
    // An entry for a batch creation keeps its rows in batchDelete too, by sheet. They are taken
    // from the entry because the made key is not known beforehand, and the redo must append
    // exactly these rows.
    const CellRows recorded = store->snapshotManager().operations().first().batchDelete->rowsBySheet.at(kClients);

    forgetBatches();
    undo();
    EXPECT_EQ(onlyBatch(),
              texts({BatchOperation::deleteMultipleRows({RowDeleteInfo(clientsId, 2), RowDeleteInfo(clientsId, 3)})}));
    const QStringList lines = loggedLines();
    EXPECT_TRUE(lines.contains(qs("undo BATCH_CREATE: deleting 1 sheets")));
    EXPECT_TRUE(lines.contains(qs("undo BATCH_CREATE: deleting 2 rows from Clients")));
    EXPECT_EQ(rows(kClients), shopClients);

    forgetBatches();
    redo();
    EXPECT_EQ(onlyBatch(), texts({BatchOperation::appendRows(recorded, clientsId)}));
    EXPECT_TRUE(loggedLines().contains(qs("redo BATCH_CREATE: creating 1 sheets")));
    EXPECT_TRUE(loggedLines().contains(qs("redo BATCH_CREATE: creating 2 rows in Clients")));
    EXPECT_EQ(rows(kClients), after);
}

TEST_F(UndoRedoTest, ABatchUndoTakesNoKeyFromARowTooShortAndSendsNothingWhenNoKeyIsLeft)
{
    publishShop();
    openStore();
    struct Case {
        const char *name;
        CellRows created;
        SheetMatrix left;
    };
    // The empty row has no cell at the key position and the nameless one has an empty key; neither
    // may lead to a deletion. The cases depend on their order: the first deletes c2, so the second
    // starts from c1 alone and must leave it untouched.
    const Case cases[] = {
        {"one key", {{}, {"c2", "Bob"}}, {{"c1", "Ann", ""}}},
        {"no key", {{}, {"", "Nameless"}}, {{"c1", "Ann", ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The entry is made by hand and pushed straight into the history, which allows row shapes
        // that an ordinary creation through the store would not leave there.
        UndoableOperation entry;
        entry.type = OperationType::batchCreate;
        entry.batchDelete.emplace();
        entry.batchDelete->rowsBySheet.insert({kClients, c.created});
        store->snapshotManager().pushOperation(entry);
        forgetBatches();
        undo();
        EXPECT_EQ(batches().size(), std::string(c.name) == "one key" ? 1u : 0u);
        EXPECT_EQ(rows(kClients), c.left);
        // The entry counts as undone even when no batch was sent; otherwise the history would stay
        // stuck on it.
        EXPECT_EQ(index(), -1);
        // Leaves the next case's entry alone in the history, so that undoing it ends at -1 again.
        store->snapshotManager().clear();
    }
}

TEST_F(UndoRedoTest, AReplacingImportIsUndoneWithItsCascadeChildrenFirstAndRedoneDeletingThemAgain)
{
    publishShop();
    openStore();
    // The import keeps c2 and drops c1, so o1 goes as a cascade child while o2 stays.
    const QByteArray zip = runTask(backStore->buildExportZip(kClients, qs("c2,Bea,"), {}));
    runTask(store->importDataIntoSheet(kClients, zip, SheetImportMode::replace));
    ASSERT_EQ(rows(kClients), SheetMatrix({{"c2", "Bea", ""}}));
    ASSERT_EQ(rows(kOrders), SheetMatrix({{"o2", "c2", "20"}}));

    forgetBatches();
    undo();
    // The child o1 returns in front of o2, at 0, before Clients is cleared and refilled. The
    // clients are restored as a whole sheet, so Bea becomes Bob again without an update of that
    // row.
    EXPECT_EQ(onlyBatch(), texts({BatchOperation::insertRows({RowInsertInfo(0, {"o1", "c1", "10"})}, ordersId),
                                  BatchOperation::clearSheet(clientsId), BatchOperation::appendRows(shopClients, clientsId)}));
    EXPECT_TRUE(loggedLines().contains(qs("undo DATA_REPLACE: restoring 2 rows in Clients, recreating 1 cascade children")));
    EXPECT_EQ(rows(kClients), shopClients);
    EXPECT_EQ(rows(kOrders), shopOrders);

    forgetBatches();
    redo();
    // Position 0 in Orders is o1, back in front of o2 after the undo. The child is again handled
    // before its parent sheet is cleared.
    EXPECT_EQ(onlyBatch(), texts({BatchOperation::deleteMultipleRows({RowDeleteInfo(ordersId, 0)}),
                                  BatchOperation::clearSheet(clientsId),
                                  BatchOperation::appendRows({{"c2", "Bea", ""}}, clientsId)}));
    EXPECT_TRUE(loggedLines().contains(qs("redo DATA_REPLACE: applying 1 rows in Clients, re-deleting 1 cascade children")));
    EXPECT_EQ(rows(kClients), SheetMatrix({{"c2", "Bea", ""}}));
    EXPECT_EQ(rows(kOrders), SheetMatrix({{"o2", "c2", "20"}}));
}

TEST_F(UndoRedoTest, AnImportsEntryKeepsItsNewRowsInTheCellsTheStoreHoldsAndItsUndoAndRedoStillRestoreThemExactly)
{
    publishShop();
    openStore();
    for (const SheetImportMode mode : {SheetImportMode::replace, SheetImportMode::add}) {
        SCOPED_TRACE(mode == SheetImportMode::replace ? "replace" : "add");
        // Taken anew in each round, since the first one ends with its import redone: the add
        // starts from c2 and c5, not from the shop.
        const SheetMatrix before = rows(kClients);
        const QByteArray zip = runTask(backStore->buildExportZip(
            kClients, mode == SheetImportMode::replace ? qs("c2,Bea,\r\nc5,Eve,") : qs("c7,Gil,\r\nc8,Hal,"), {}));
        runTask(store->importDataIntoSheet(kClients, zip, mode));
        const SheetMatrix imported = rows(kClients);

        const UndoableOperation entry = store->snapshotManager().operations().last();
        // A replacing import records its rows in dataReplace, an adding one in batchDelete like
        // any batch creation. Reading the wrong one would throw, as value() does on an empty
        // optional.
        const CellRows kept = mode == SheetImportMode::replace ? entry.dataReplace.value().newRows
                                                               : entry.batchDelete.value().rowsBySheet.at(kClients);
        ASSERT_EQ(kept.size(), 2);
        const std::shared_ptr<SheetDatas> cached = store->getSheetDatas(kClients);
        for (const QStringList &row : kept) {
            const RowValues *held = cached->getDataByPrimaryKey(row.at(0));
            ASSERT_TRUE(held) << qPrintable(row.at(0));
            // Addresses are compared, not contents: QString shares its buffer between copies, so
            // equal addresses mean one text in memory. The entry being a copy does not disturb
            // this, and constData() never detaches.
            EXPECT_EQ(row.at(0).constData(), held->text(qs("ID"))->constData()) << "a second copy of " << qPrintable(row.at(0));
            EXPECT_EQ(row.at(1).constData(), held->text(qs("NAME"))->constData()) << "a second copy of " << qPrintable(row.at(1));
        }

        undo();
        EXPECT_EQ(rows(kClients), before);
        redo();
        EXPECT_EQ(rows(kClients), imported);
    }
}

// Rows without a trailing empty cell read back whole: the entry then holds the copy's rows
// themselves, and its whole list when they are every row of the sheet.
TEST_F(UndoRedoTest, AnImportsEntryHoldsTheRowsOfTheStoresCopyNotRowsOfItsOwn)
{
    publishShop();
    openStore();
    for (const SheetImportMode mode : {SheetImportMode::replace, SheetImportMode::add}) {
        SCOPED_TRACE(mode == SheetImportMode::replace ? "replace" : "add");
        const QByteArray zip = runTask(backStore->buildExportZip(
            kOrders, mode == SheetImportMode::replace ? qs("o1,c1,11\r\no2,c2,22") : qs("o3,c1,30\r\no4,c2,40"), {}));
        runTask(store->importDataIntoSheet(kOrders, zip, mode));

        const UndoableOperation entry = store->snapshotManager().operations().last();
        const SheetMatrix &kept = mode == SheetImportMode::replace ? entry.dataReplace.value().newRows
                                                                   : entry.batchDelete.value().rowsBySheet.at(kOrders);
        const SheetMatrix copy = runTask(store->getLastSheetMatrix(kOrders, false));
        ASSERT_EQ(kept.size(), 2);
        ASSERT_EQ(copy.size(), mode == SheetImportMode::replace ? 2 : 4);
        // After a replacement the two new rows are the whole sheet, so one list can serve both.
        // After the add they are two of four, so the lists must differ and only the rows can be
        // shared.
        EXPECT_EQ(kept.isSharedWith(copy), mode == SheetImportMode::replace);
        // The new rows are the last two of the copy: index 2 - 2 + 0 = 0 for the replacement, 4 -
        // 2 + 0 = 2 for the add.
        for (qsizetype r = 0; r < kept.size(); ++r)
            EXPECT_TRUE(kept.at(r).isSharedWith(copy.at(copy.size() - 2 + r))) << "row " << r;
    }
}

// ---------------------------------------------------------------------------------------------
// The frame

TEST_F(UndoRedoTest, NothingToUndoOrRedoIsLoggedAndSendsNothingNotEvenTheJournal)
{
    publishShop();
    openStore();
    // Written without sending at once, the row waits in the journal and adds nothing to undo. The
    // journal still holding it afterwards shows that undo and redo returned before the sending
    // step.
    runTask(store->createDatas(kClients, worldRow({{"NAME", "Zed"}}), {}, false));
    forgetBatches();
    const std::size_t mark = logMark();
    undo();
    redo();
    const QStringList lines = loggedLines();
    // contains() compares whole lines, so this is not met by the longer line checked next.
    EXPECT_TRUE(lines.contains(qs("undo")));
    EXPECT_TRUE(lines.contains(qs("undo: nothing to undo")));
    EXPECT_TRUE(lines.contains(qs("redo")));
    EXPECT_TRUE(lines.contains(qs("redo: nothing to redo")));
    EXPECT_EQ(journal().size(), 1);
    EXPECT_EQ(requestsSince(mark, "POST /v1/"), 0);

    // At the end of the history.
    pass(SyncPassShape::synchronizeDatas);
    gridCreate(worldRow({{"NAME", "Ida"}}));
    forgetBatches();
    redo();
    EXPECT_TRUE(loggedLines().contains(qs("redo: nothing to redo")));
    EXPECT_TRUE(batches().empty());
    // The redo at the end must not move past the last entry. The form write of Zed is not counted
    // either: Ida's creation is the only entry.
    EXPECT_EQ(index(), 0);
}

TEST_F(UndoRedoTest, TheJournalGoesFirstARemovalInItsCancelWindowIncluded)
{
    publishShop();
    openStore();
    gridCreate(worldRow({{"NAME", "Dan"}}));
    {
        // The whole 10 seconds: the window must still be open when the undo sends the journal.
        ScopedTimeFactor unscaled(1.0);
        // The scope closes right after the window is opened, so the rest of the test runs at the
        // usual time factor.
        store->startCancelRemoveState();
    }
    // This removal only waits in the journal; the undo below takes back Dan's creation and not
    // this.
    runTask(store->removeData(kOrders, qs("o2"), false));
    const std::size_t mark = logMark();
    undo();
    // The window is still open, so the removal was sent because the undo asked for it and not
    // because the waiting time had run out.
    EXPECT_TRUE(store->cancelRemoveWindowOpen());
    store->resetCancelRemoveState();

    EXPECT_TRUE(journal().isEmpty());
    EXPECT_EQ(rows(kOrders), SheetMatrix({{"o1", "c1", "10"}}));
    EXPECT_EQ(rows(kClients), shopClients);
    const std::string log = service().log().substr(mark);
    const auto removal = log.find("DELETE /v1/sheets/rows/multiple");
    const auto replay = log.find(kBatch);
    ASSERT_NE(removal, std::string::npos);
    ASSERT_NE(replay, std::string::npos);
    // The order matters since the replay takes its positions from the service's rows, which must
    // already include the local changes.
    EXPECT_LT(removal, replay);
    EXPECT_EQ(undoRedo(), std::make_pair(false, true));
}

TEST_F(UndoRedoTest, AFailedJournalSendingLeavesTheHistoryAsItWas)
{
    publishShop();
    openStore();
    gridCreate(worldRow({{"NAME", "Dan"}}));
    gridCreate(worldRow({{"NAME", "Eve"}}));
    // Two entries with one undone give both directions something to do. Otherwise one of the calls
    // would stop at nothing to undo or redo and never reach the journal.
    undo();
    ASSERT_EQ(index(), 0);
    // A form write waits in the journal; the service refuses it.
    runTask(store->createDatas(kClients, worldRow({{"NAME", "Zed"}}), {}, false));
    service().setFault("POST", kAppendPath, 500, R"({"errorCode":"BOOM"})");
    forgetBatches();
    for (const bool undoing : {true, false}) {
        SCOPED_TRACE(undoing ? "undo" : "redo");
        EXPECT_THROW(runTask(undoing ? store->undo() : store->redo()), UpdateException);
        EXPECT_EQ(index(), 0);
        EXPECT_EQ(undoRedo(), std::make_pair(true, true));
    }
    // No batch at all means that the replay was not even tried. The three rows are c1, c2 and Dan;
    // Zed was refused and Eve is undone.
    EXPECT_TRUE(batches().empty());
    EXPECT_EQ(rows(kClients).size(), 3);
}

TEST_F(UndoRedoTest, AFailedReplayPutsTheHistoryBackWhereItWasForUndoAndRedo)
{
    publishShop();
    openStore();
    struct Case {
        const char *step;
        std::function<void()> fail;
    };
    // The refusal is limited to one request, so the undo or redo repeated after it succeeds. Being
    // offline lasts until it is switched back, which the loop does after either failure.
    const Case cases[] = {
        {"replay refused",
         [] { service().setFault("POST", "/v1/sheets/batchUpdate", 500, R"({"errorCode":"BOOM"})", 0, 1); }},
        {"offline", [&] { globalState->setOnline(false); }},
    };
    gridCreate(worldRow({{"NAME", "Dan"}}));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        c.fail();
        EXPECT_ANY_THROW(undo());
        globalState->setOnline(true);
        EXPECT_EQ(index(), 0);
        EXPECT_EQ(undoRedo(), std::make_pair(true, false));
        EXPECT_EQ(rows(kClients).size(), 3);

        undo();
        ASSERT_EQ(index(), -1);
        c.fail();
        EXPECT_ANY_THROW(redo());
        globalState->setOnline(true);
        EXPECT_EQ(index(), -1);
        EXPECT_EQ(undoRedo(), std::make_pair(false, true));
        EXPECT_EQ(rows(kClients).size(), 2);
        redo();
        // The creation is applied again, so the next case starts from the same history and rows as
        // this one.
        ASSERT_EQ(index(), 0);
    }
    // Offline the replay is refused as the service would refuse it.
    globalState->setOnline(false);
    const auto refused = httpFailure(store->undo());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->statusCode(), 401);
    EXPECT_EQ(index(), 0);
}

TEST_F(UndoRedoTest, AFailedRefreshAfterTheReplayPutsTheHistoryBackAlthoughTheServiceChanged)
{
    publishShop();
    openStore();
    // The spreadsheet's summary is read once the replay has gone through. Failing this GET breaks
    // the refresh while the batch itself is accepted.
    const std::string summary = "/v1/spreadsheets/" + std::to_string(spreadsheetId);
    gridCreate(worldRow({{"NAME", "Dan"}}));

    service().setFault("GET", summary, 500, R"({"errorCode":"BOOM"})", 0, 1);
    EXPECT_ANY_THROW(undo());
    EXPECT_EQ(undoRedo(), std::make_pair(true, false));
    EXPECT_EQ(rows(kClients), shopClients);
    // Undone again: the row is gone already, nothing is sent, and the history follows the service.
    forgetBatches();
    undo();
    // The deletion looks the key up among the service's rows, finds none and has nothing to send,
    // yet the history still moves. That makes repeating an undo after a failed refresh harmless.
    EXPECT_TRUE(batches().empty());
    EXPECT_EQ(undoRedo(), std::make_pair(false, true));

    service().setFault("GET", summary, 500, R"({"errorCode":"BOOM"})", 0, 1);
    EXPECT_ANY_THROW(redo());
    EXPECT_EQ(undoRedo(), std::make_pair(false, true));
    EXPECT_EQ(rows(kClients).size(), 3);
}

TEST_F(UndoRedoTest, AnotherClientsChangeMeetsAStaleAnswerAndTheRetryUndoesWithTheNewChecksum)
{
    publishShop();
    openStore();
    runTask(store->modifyDatas(kClients, worldRow({{"ID", "c2"}, {"NAME", "Bea"}}), {}, true));
    pass(SyncPassShape::synchronizeDatas);
    // Sent past the store, which keeps its old checksum and still believes that c2 is at 1.
    otherClient({BatchOperation::insertRows({RowInsertInfo(0, {"c0", "Zoe", ""})}, clientsId)});

    forgetBatches();
    undo();
    EXPECT_EQ(countLines(qs("Stale data detected (409)")), 1);
    // The refused batch and its retry. Only the second is compared, as it is the one the service
    // accepted.
    ASSERT_EQ(batches().size(), 2u);
    // c2 now stands one place further down: the position comes from the service's rows.
    EXPECT_EQ(batches().back().operations, texts({BatchOperation::updateRow(2, clientsId, {"c2", "Bob", ""})}));
    EXPECT_EQ(rows(kClients), SheetMatrix({{"c0", "Zoe", ""}, {"c1", "Ann", ""}, {"c2", "Bob", ""}}));
    // The refresh also brings in c0, which the store had not seen before the undo.
    EXPECT_EQ(cachedKeys(kClients), QStringList({"c0", "c1", "c2"}));
    EXPECT_EQ(undoRedo(), std::make_pair(false, true));
}

// ---------------------------------------------------------------------------------------------
// The facade

TEST_F(UndoRedoTest, TheFacadeUndoesTheOnlyEntryAndRedoesItAndDoesNothingOffline)
{
    publishShop();
    FrontStore front(backStore);
    front.loadSheet(FileItem{QString::number(spreadsheetId)}, AsyncStore::LocalFiles::memory);
    // The facade opened its own store. Making it the fixture's lets index(), pass() and the other
    // helpers look at the same history as the facade.
    store = FrontStoreAccess::store(front);
    // With both loops off, nothing is sent in the background between two checks; only the explicit
    // passes move data.
    store->setSyncLoopOn(false);
    store->binaryAsyncStore()->setLoopOn(false);
    runTask(store->waitForStoreCachesAvailable());
    EXPECT_FALSE(front.canUndo());
    EXPECT_FALSE(front.canRedo());

    runTask(front.createDatas(kClients, worldRow({{"NAME", "Dan"}}), {}, true));
    pass(SyncPassShape::synchronizeDatas);
    EXPECT_TRUE(front.canUndo());
    EXPECT_FALSE(front.canRedo());
    runTask(front.undo());
    EXPECT_FALSE(front.canUndo());
    EXPECT_TRUE(front.canRedo());
    EXPECT_EQ(rows(kClients), shopClients);
    runTask(front.redo());
    EXPECT_TRUE(front.canUndo());
    EXPECT_FALSE(front.canRedo());
    EXPECT_EQ(rows(kClients).size(), 3);

    globalState->setOnline(false);
    // Offline, the facade answers false although the entry is still there, as index() being 0
    // shows at the end.
    EXPECT_FALSE(front.canUndo());
    EXPECT_FALSE(front.canRedo());
    forgetBatches();
    // A QCoro task starts running when it is called, so being ready at once means that it finished
    // without waiting for anything. Running the tasks afterwards would still bring out an
    // exception stored in them.
    QCoro::Task<> undoing = front.undo();
    QCoro::Task<> redoing = front.redo();
    EXPECT_TRUE(undoing.isReady());
    EXPECT_TRUE(redoing.isReady());
    runTask(std::move(undoing));
    runTask(std::move(redoing));
    EXPECT_TRUE(batches().empty());
    EXPECT_EQ(index(), 0);
    EXPECT_EQ(rows(kClients).size(), 3);
}

TEST_F(UndoRedoTest, TheAccountWideFacadeCannotUndoAndRefusesWithNoSpreadsheet)
{
    FrontStore front(backStore);
    EXPECT_FALSE(front.canUndo());
    EXPECT_FALSE(front.canRedo());
    for (const bool undoing : {true, false}) {
        // Caught by hand because the message is checked as well as the type. ADD_FAILURE reports a
        // call that returns without throwing.
        try {
            runTask(undoing ? front.undo() : front.redo());
            ADD_FAILURE() << "no failure";
        } catch (const NoSpreadsheetException &e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), qs("No spreadsheet defined"));
        }
    }
    globalState->setOnline(false);
    // The same calls end quietly offline: being offline is tested before the missing spreadsheet,
    // so nothing is thrown.
    runTask(front.undo());
    runTask(front.redo());
}

// ---------------------------------------------------------------------------------------------
// Structure changes through the frame

TEST_F(UndoRedoTest, AMovedColumnIsMovedBackAndAgainThroughTheFrame)
{
    publishShop();
    openStore();
    // Lists the names in the order the structure yields them, which is the column order these
    // checks are about.
    const auto columns = [](const MetaDatas &metadata) {
        QStringList names;
        for (const auto &[name, column] : metadata.sheets.at(kClients).columns)
            names.append(name);
        return names;
    };
    runTask(store->moveColumnInSheet(kClients, qs("NAME"), qs("right")));
    ASSERT_EQ(columns(serviceStructure()), QStringList({"ID", "PHOTO", "NAME"}));

    undo();
    EXPECT_EQ(columns(serviceStructure()), QStringList({"ID", "NAME", "PHOTO"}));
    EXPECT_EQ(rows(kClients), shopClients);
    // The store's own structure must follow as well, not only the one the service saved.
    EXPECT_EQ(columns(runTask(store->getMetadatas())), QStringList({"ID", "NAME", "PHOTO"}));
    EXPECT_EQ(undoRedo(), std::make_pair(false, true));

    redo();
    EXPECT_EQ(columns(serviceStructure()), QStringList({"ID", "PHOTO", "NAME"}));
    // NAME is now last, so no row ends in an empty cell and the service's rows need no padding.
    // The names moved together with their column.
    EXPECT_EQ(serviceRows(kClients), SheetMatrix({{"c1", "", "Ann"}, {"c2", "", "Bob"}}));
    EXPECT_EQ(undoRedo(), std::make_pair(true, false));
}

TEST_F(UndoRedoTest, AStructureSaveThatKeepsMeetingNotFoundEndsAfterOneRetrysAttempts)
{
    publishShop();
    openStore();
    MetaDatas changed = runTask(store->getMetadatas());
    // A change of structure that touches no row, so its undo has only the structure to save.
    changed.sheets.at(kClients).refDisplayName = QStringList{qs("NAME")};
    runTask(store->updateMetadatas(changed));
    const MetaDatas saved = serviceStructure();

    // Set without a limit, the fault answers every attempt, so only the retry count can end the
    // undo. With 20 retries that makes 21 requests; a second retry loop around the save would
    // multiply them.
    service().setFault("POST", "/v1/sheets/batchUpdate", 404, R"({"errorCode":"NOT_FOUND"})");
    const std::size_t mark = logMark();
    const auto failure = httpFailure(store->undo());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->statusCode(), 404);
    // One attempt and the twenty retries of the save, no retry around it.
    EXPECT_EQ(requestsSince(mark, kBatch), AsyncStore::kStaleDataRetries + 1);
    EXPECT_EQ(undoRedo(), std::make_pair(true, false));
    EXPECT_EQ(serviceStructure(), saved);
}

TEST_F(UndoRedoTest, AnAdditionIsNotUndoneOverAnotherClientsColumnAndNothingIsSent)
{
    publishShop();
    openStore();
    // CITY comes fourth, at position 3 after ID, NAME and PHOTO, which puts the other client's
    // column at 4 below.
    runTask(store->addPersistentColumn(kClients, ColumnPlace::after(qs("PHOTO")), stored(qs("CITY"))));
    // Another client adds its own column after it, unseen by the store.
    MetaDatas theirs = serviceStructure();
    theirs.sheets.at(kClients).columns.insert({qs("PHONE"), stored(qs("PHONE"))});
    otherClientSavesStructure(theirs, {BatchOperation::insertColumn(4, clientsId, {"p1", "p2"})});

    forgetBatches();
    const std::size_t mark = logMark();
    // The store's structure is out of date, so the undo must give up before sending. Both the
    // untouched structure and the p1 and p2 cells below show that the other client lost nothing.
    EXPECT_THROW(undo(), StaleDataException);
    EXPECT_EQ(requestsSince(mark, kBatch), 0);
    EXPECT_EQ(undoRedo(), std::make_pair(true, false));
    EXPECT_EQ(serviceStructure(), theirs);
    EXPECT_EQ(serviceRows(kClients), SheetMatrix({{"c1", "Ann", "", "", "p1"}, {"c2", "Bob", "", "", "p2"}}));
}
