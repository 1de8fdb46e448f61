/*
 * Checks which operations the back store puts into a batch, in what order and with which flags,
 * and what they leave on the service. RecordingBackStore keeps the batches as texts, which are
 * compared with operations built by hand; cells then reads the result from the service. A change
 * normally takes a checksum computed just before it, and that call also refreshes the double's
 * summary, so ids and sheet lists are current. The builder tests at the end look at operations
 * that are returned and not sent until something executes them.
 */
#include "store/back/impl/cloud/cloud_back_store.h"

#include "back_store_fixture.h"
#include "utils/app_version.h"
#include "utils/logger.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kClients = QStringLiteral("CLIENTS");
const QString kOrders = QStringLiteral("ORDERS");
const QString kMetadata = QStringLiteral("_METADATAS");

// Operations are compared as their JSON text. Braced calls need this overload: without it, a
// braced operation could become either an optional or a list, and the call would be ambiguous.
QStringList texts(std::initializer_list<BatchOperation> operations)
{
    QStringList list;
    for (const BatchOperation &operation : operations)
        list.append(json::dump(operation.toJson()));
    return list;
}

// No operation gives an empty list, so a builder that returned nothing fails the comparison
// instead of being dereferenced.
QStringList texts(const std::optional<BatchOperation> &operation)
{
    return operation ? QStringList{json::dump(operation->toJson())} : QStringList();
}

QStringList texts(const QList<BatchOperation> &operations)
{
    QStringList list;
    for (const BatchOperation &operation : operations)
        list.append(json::dump(operation.toJson()));
    return list;
}

// Searches all the lines the logger still holds, so a test resets the logger first where an older
// line could match.
bool logged(const QString &text)
{
    const auto &lines = Logger::debugMessages();
    return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(text); });
}

// CLIENTS and ORDERS on the service, and the structure sheet written once.
class BatchTest : public BackStoreTest {
protected:
    void SetUp() override
    {
        BackStoreTest::SetUp();
        clientsId = addSheet(kClients, {{"C1", "Ann"}, {"C2", "Bob"}});
        ordersId = addSheet(kOrders, {{"O1", "C1"}});
        // This first save creates the structure sheet, so the tests start with one that exists and
        // their own saves clear and refill it.
        runTask(backStore->saveMetadatas(metadataRows, checksum()));
        // The sheet just created is not in the summary until that is read again, and its id is
        // needed on the next line.
        runTask(store->refresh());
        metadataId = store->infos->sheets.at(kMetadata).id;
        // Drops the batch of the set-up, so that counts and lastBatch concern the batches of the
        // test alone.
        backStore->batches.clear();
    }

    // The rewrite of the structure sheet with `rows`.
    QStringList rewrite(const QList<QStringList> &rows) const
    {
        // The clear has to come first, or it would take the new rows away too. Both go by id,
        // which holds only while the structure sheet is already on the service.
        return texts({BatchOperation::clearSheet(metadataId), BatchOperation::appendRows(rows, metadataId)});
    }

    // Needs at least one recorded batch, since back on an empty vector is undefined.
    const SentBatch &lastBatch() const { return backStore->batches.back(); }

    const QList<QStringList> metadataRows{{"SHEET", "CLIENTS"}, {"SHEET", "ORDERS"}};
    const QList<QStringList> newMetadataRows{{"SHEET", "CLIENTS", ""}, {"", "label", "Clients"}};
    qint64 clientsId = 0;
    qint64 ordersId = 0;
    qint64 metadataId = 0;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The metadata rewrite

TEST_F(BackStoreTest, MetadataRewriteCreatesTheSheetOnceThenClearsAndRefillsIt)
{
    // Only the first two parts of the version are to reach the service: 3.2.7 is kept with the
    // spreadsheet as 3.2.
    AppVersion::setVersionReaderForTesting([] { return std::optional<QString>(QStringLiteral("3.2.7")); });
    const QList<QStringList> rows{{"SHEET", "CLIENTS", ""}, {"", "COLUMN", "ID"}};
    runTask(backStore->saveMetadatas(rows, checksum()));
    ASSERT_EQ(backStore->batches.size(), 1u);
    // The sheet has no id before the batch has run, so its rows are addressed by name. Once the
    // summary lists it, the later saves use the id.
    EXPECT_EQ(backStore->batches[0].operations,
              texts({BatchOperation::createSheet(kMetadata, spreadsheetId), BatchOperation::appendRowsByName(rows, kMetadata)}));
    EXPECT_FALSE(backStore->batches[0].batchCheck);
    EXPECT_TRUE(backStore->batches[0].sendVersion);
    EXPECT_EQ(cells(kMetadata), rows);
    EXPECT_EQ(runTask(UserSpreadsheetsService(account).getSpreadsheetById(spreadsheetId)).appVersion,
              QStringLiteral("3.2"));

    // Taken ahead of the save because the call also refreshes the summary, which then lists the
    // new sheet and gives its id.
    const QString checksumNow = checksum();
    const qint64 metadataId = store->infos->sheets.at(kMetadata).id;
    runTask(backStore->saveMetadatas({{"SHEET", "ORDERS"}}, checksumNow));
    EXPECT_EQ(backStore->batches[1].operations,
              texts({BatchOperation::clearSheet(metadataId), BatchOperation::appendRows({{"SHEET", "ORDERS"}}, metadataId)}));
    EXPECT_EQ(cells(kMetadata), (SheetMatrix{{"SHEET", "ORDERS"}}));

    // With no rows the append is left out and the clear is sent alone.
    runTask(backStore->saveMetadatas({}, checksum()));
    EXPECT_EQ(backStore->batches[2].operations, texts({BatchOperation::clearSheet(metadataId)}));
    EXPECT_TRUE(cells(kMetadata).isEmpty());
    // The reader is set through a static call and would otherwise stay in place for the tests that
    // follow.
    AppVersion::setVersionReaderForTesting(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Structural batches

TEST_F(BatchTest, SheetCreationTravelsWithTheRewrite)
{
    runTask(backStore->createSheetAndSaveMetadatas(QStringLiteral("STOCK"), newMetadataRows, checksum()));
    // Only STOCK is created, since the structure sheet is there from the set-up. Creation and
    // rewrite share one batch, so the service does not get one without the other.
    EXPECT_EQ(lastBatch().operations,
              texts({BatchOperation::createSheet(QStringLiteral("STOCK"), spreadsheetId)}) + rewrite(newMetadataRows));
    EXPECT_FALSE(lastBatch().batchCheck);
    EXPECT_TRUE(lastBatch().sendVersion);
    EXPECT_TRUE(sheetNamesOnService().contains(QStringLiteral("STOCK")));
    EXPECT_EQ(cells(kMetadata), newMetadataRows);
}

TEST_F(BatchTest, SheetImportCreatesFillsThenRunsTheExtraOperations)
{
    const QList<QStringList> rows{{"S1", "bolt"}, {"S2", "nut"}};
    const QList<BatchOperation> extra{BatchOperation::appendRows({{"C3", "Cid"}}, clientsId)};
    runTask(backStore->importSheetAndSaveMetadatas(QStringLiteral("STOCK"), newMetadataRows, rows, checksum(), true, extra));
    // The rows of STOCK are addressed by name because the sheet is made by the first operation of
    // this same batch. The extra operations come last and can use an id, as CLIENTS already
    // exists.
    EXPECT_EQ(lastBatch().operations, texts({BatchOperation::createSheet(QStringLiteral("STOCK"), spreadsheetId)})
                                          + rewrite(newMetadataRows)
                                          + texts({BatchOperation::appendRowsByName(rows, QStringLiteral("STOCK"))})
                                          + texts(extra));
    EXPECT_TRUE(lastBatch().batchCheck);
    EXPECT_TRUE(lastBatch().sendVersion);
    EXPECT_EQ(cells(QStringLiteral("STOCK")), rows);
    EXPECT_EQ(cells(kClients).size(), 3);

    // Without rows there is no fill, and with the flag and the extra operations left out the batch
    // check is off.
    runTask(backStore->importSheetAndSaveMetadatas(QStringLiteral("EMPTY"), newMetadataRows, {}, checksum()));
    EXPECT_EQ(lastBatch().operations,
              texts({BatchOperation::createSheet(QStringLiteral("EMPTY"), spreadsheetId)}) + rewrite(newMetadataRows));
    EXPECT_FALSE(lastBatch().batchCheck);
}

TEST_F(BatchTest, SheetDeletionTakesItsDependentRowsAlong)
{
    const QList<RowDeleteInfo> dependents{RowDeleteInfo(clientsId, 0)};
    runTask(backStore->deleteSheetAndSaveMetadatas(kOrders, newMetadataRows, dependents, checksum(), true));
    // The dependent rows go before the sheet, in one batch with the rewrite. Row 0 of CLIENTS is
    // C1, so C2 is what remains.
    EXPECT_EQ(lastBatch().operations,
              texts({BatchOperation::deleteMultipleRows(dependents), BatchOperation::deleteSheet(ordersId)})
                  + rewrite(newMetadataRows));
    EXPECT_TRUE(lastBatch().batchCheck);
    EXPECT_FALSE(sheetNamesOnService().contains(kOrders));
    EXPECT_EQ(cells(kClients), (SheetMatrix{{"C2", "Bob"}}));

    // Without dependent rows; then a sheet the service no longer lists: only the rewrite.
    runTask(store->refresh());
    runTask(backStore->deleteSheetAndSaveMetadatas(kClients, metadataRows, {}, checksum()));
    EXPECT_EQ(lastBatch().operations, texts({BatchOperation::deleteSheet(clientsId)}) + rewrite(metadataRows));
    // CLIENTS is gone by now and the checksum call has refreshed the summary, so there is no id
    // left to delete. That is no failure here, unlike a column change on an unlisted sheet: the
    // structure is still rewritten.
    runTask(backStore->deleteSheetAndSaveMetadatas(kClients, newMetadataRows, {}, checksum()));
    EXPECT_EQ(lastBatch().operations, rewrite(newMetadataRows));
    EXPECT_EQ(cells(kMetadata), newMetadataRows);
}

TEST_F(BatchTest, ColumnChangesTravelWithTheRewrite)
{
    // The values are handed out row by row: Lyon goes to C1 and Nice to C2, at index 1, between
    // the key and the name.
    runTask(backStore->addColumnAndSaveMetadatas(kClients, 1, {"Lyon", "Nice"}, newMetadataRows, checksum(), true));
    EXPECT_EQ(lastBatch().operations,
              texts({BatchOperation::insertColumn(1, clientsId, {"Lyon", "Nice"})}) + rewrite(newMetadataRows));
    EXPECT_TRUE(lastBatch().batchCheck);
    EXPECT_TRUE(lastBatch().sendVersion);
    EXPECT_EQ(cells(kClients), (SheetMatrix{{"C1", "Lyon", "Ann"}, {"C2", "Nice", "Bob"}}));

    // Moving right swaps the column with its neighbour, so the cities go from index 1 to 2. The
    // deletion below therefore names 2, and the sheet is back to its first two columns.
    runTask(backStore->moveColumnAndSaveMetadatas(kClients, 1, QStringLiteral("right"), metadataRows, checksum()));
    EXPECT_EQ(lastBatch().operations,
              texts({BatchOperation::moveColumn(1, QStringLiteral("right"), clientsId)}) + rewrite(metadataRows));
    EXPECT_FALSE(lastBatch().batchCheck);
    EXPECT_EQ(cells(kClients), (SheetMatrix{{"C1", "Ann", "Lyon"}, {"C2", "Bob", "Nice"}}));

    runTask(backStore->deleteColumnAndSaveMetadatas(kClients, 2, newMetadataRows, checksum()));
    EXPECT_EQ(lastBatch().operations, texts({BatchOperation::deleteColumn(2, clientsId)}) + rewrite(newMetadataRows));
    EXPECT_EQ(cells(kClients), (SheetMatrix{{"C1", "Ann"}, {"C2", "Bob"}}));
    EXPECT_EQ(cells(kMetadata), newMetadataRows);
}

TEST_F(BatchTest, ChangesOfAnUnlistedSheetFailWith404AndSendNothing)
{
    const QString gone = QStringLiteral("GONE");
    const QString sum = checksum();
    // The calls are kept as functions so that each is made inside the loop, under its own trace.
    // One checksum serves them all, since none of them is to change the service.
    const std::vector<std::pair<const char *, std::function<QCoro::Task<>()>>> calls = {
        {"move", [&] { return backStore->moveColumnAndSaveMetadatas(gone, 0, QStringLiteral("left"), metadataRows, sum); }},
        {"delete", [&] { return backStore->deleteColumnAndSaveMetadatas(gone, 0, metadataRows, sum); }},
        {"add", [&] { return backStore->addColumnAndSaveMetadatas(gone, 0, {}, metadataRows, sum); }},
        {"createBatchDatas", [&] { return backStore->createBatchDatas(gone, {{"x"}}, sum); }},
    };
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        const auto failure = httpFailure(call());
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->statusCode(), 404);
        EXPECT_EQ(failure->body(), std::nullopt);
    }
    runTask(backStore->replaceSheetData(gone, {{"x"}}, {}, sum)); // no failure, nothing sent
    // Replacing the rows of an unlisted sheet is silent, where the four calls above fail. The
    // checksum is compared as well because createBatchDatas does not go through a batch, so an
    // empty batch list alone would not show a stray append.
    EXPECT_TRUE(backStore->batches.empty());
    EXPECT_EQ(checksum(), sum); // nothing changed on the service
}

// ---------------------------------------------------------------------------------------------
// Rows in bulk

TEST_F(BatchTest, BatchOfRowsIsAppendedAndASheetsRowsReplaced)
{
    // Two rows are there from the set-up, so the two new ones make four: this call adds rows and
    // replaces none.
    runTask(backStore->createBatchDatas(kClients, {{"C3", "Cid"}, {"C4", "Dan"}}, checksum()));
    EXPECT_TRUE(backStore->batches.empty()); // one append, no batch
    EXPECT_EQ(cells(kClients).size(), 4);

    const QList<BatchOperation> extra{BatchOperation::deleteMultipleRows({RowDeleteInfo(ordersId, 0)})};
    runTask(backStore->replaceSheetData(kClients, {{"N1", "new"}}, extra, checksum()));
    // The extra operations come before the clear and the refill here, while an import puts them
    // last. The batch leaves the structure sheet alone and carries no version.
    EXPECT_EQ(lastBatch().operations,
              texts(extra) + texts({BatchOperation::clearSheet(clientsId), BatchOperation::appendRows({{"N1", "new"}}, clientsId)}));
    EXPECT_TRUE(lastBatch().batchCheck);
    EXPECT_FALSE(lastBatch().sendVersion);
    EXPECT_EQ(cells(kClients), (SheetMatrix{{"N1", "new"}}));
    EXPECT_TRUE(cells(kOrders).isEmpty());

    // An empty replacement is a valid way to empty a sheet: the clear is sent and no append
    // follows.
    runTask(backStore->replaceSheetData(kClients, {}, {}, checksum()));
    EXPECT_EQ(lastBatch().operations, texts({BatchOperation::clearSheet(clientsId)}));
    EXPECT_TRUE(cells(kClients).isEmpty());
}

TEST_F(BatchTest, AnExecutedBatchIsOneTransactionWithTheBatchCheckAndNoVersionAndNeedsAnAccount)
{
    const QList<BatchOperation> operations{BatchOperation::deleteMultipleRows({RowDeleteInfo(clientsId, 0)}),
                                           BatchOperation::appendRows({{"O2", "C2"}}, ordersId)};
    // Row 0 of CLIENTS is C1, so C2 remains, and O2 is added after O1.
    runTask(backStore->executeBatch(operations, checksum()));
    ASSERT_EQ(backStore->batches.size(), 1u);
    EXPECT_EQ(lastBatch().operations, texts(operations));
    EXPECT_TRUE(lastBatch().batchCheck);
    EXPECT_FALSE(lastBatch().sendVersion);
    EXPECT_EQ(cells(kClients), (SheetMatrix{{"C2", "Bob"}}));
    EXPECT_EQ(cells(kOrders), (SheetMatrix{{"O1", "C1"}, {"O2", "C2"}}));

    // A stale checksum: the service refuses the whole batch.
    const auto stale = httpFailure(backStore->executeBatch(operations, QStringLiteral("0")));
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->statusCode(), 409);
    // Had the append of the refused batch run, there would be three rows here.
    EXPECT_EQ(cells(kOrders).size(), 2);

    state->setAccount(nullptr);
    EXPECT_THROW(runTask(backStore->executeBatch(operations, checksum())), NoTokenException);
    // The batch refused as stale was recorded too, which makes two; the attempt without an account
    // added none.
    EXPECT_EQ(backStore->batches.size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Builders

TEST_F(BatchTest, DeletionByKeysNamesEveryMatchingRowAsTheServiceHoldsIt)
{
    // CLIENTS then holds C1, C2, C1, C3 at positions 0 to 3. The key C1 matches twice, so rows 0,
    // 2 and 3 are named, and CX, which matches nothing, is passed over.
    runTask(backStore->createBatchDatas(kClients, {{"C1", "again"}, {"C3", "Cid"}}, checksum()));
    const auto operation = runTask(backStore->buildDeleteByPrimaryKeysOperation(
        kClients, {QStringLiteral("C1"), QStringLiteral("C3"), QStringLiteral("CX")}));
    EXPECT_EQ(texts(operation), texts({BatchOperation::deleteMultipleRows(
                                    {RowDeleteInfo(clientsId, 0), RowDeleteInfo(clientsId, 2), RowDeleteInfo(clientsId, 3)})}));

    // Nothing to delete gives no operation: no keys, no matching row, or a sheet that is in the
    // structure but not on the service. A sheet that the structure does not know is an error
    // instead.
    EXPECT_EQ(runTask(backStore->buildDeleteByPrimaryKeysOperation(kClients, {})), std::nullopt);
    EXPECT_EQ(runTask(backStore->buildDeleteByPrimaryKeysOperation(kClients, {QStringLiteral("CX")})), std::nullopt);
    store->metadata.sheets.insert_or_assign(QStringLiteral("ARCHIVE"), sheetOf({{"ID", column_type::string()}}));
    EXPECT_EQ(runTask(backStore->buildDeleteByPrimaryKeysOperation(QStringLiteral("ARCHIVE"), {QStringLiteral("C1")})),
              std::nullopt);
    EXPECT_THROW(runTask(backStore->buildDeleteByPrimaryKeysOperation(QStringLiteral("NOWHERE"), {QStringLiteral("C1")})),
                 StoreSheetException);
}

TEST_F(BatchTest, RowUpdateTakesItsPositionFromTheServiceAndItsValuesFromTheCache)
{
    // The service's second row has no key: the cache leaves it out, so cache and service disagree
    // on the position of every row after it.
    runTask(backStore->replaceSheetData(kClients, {{"C1", "Ann"}, {"", "orphan"}, {"C3", "Cid", "", "Lyon"}}, {},
                                        checksum()));
    // C3 is at position 1 here but at 2 on the service, so an index taken from the cache would
    // overwrite the orphan row.
    store->setLoadedRows(kClients, {rawRow({{"ID", "C1"}, {"NAME", "Ann"}, {"PHOTO", ""}, {"CITY", ""}}),
                                    rawRow({{"ID", "C3"}, {"NAME", "Cid (local)"}, {"PHOTO", ""}, {"CITY", "Lyon"}})});
    const auto operation = runTask(backStore->buildUpdateRowOperation(kClients, QStringLiteral("C3"),
                                                                      rawRow({{"NAME", "Cyd"}})));
    // The whole row is written, not just the changed cell: the given NAME replaces the cached one,
    // and the other cells, Lyon among them, come along from the cache.
    EXPECT_EQ(texts(operation), texts({BatchOperation::updateRow(2, clientsId, {"C3", "Cyd", "", "Lyon"})}));

    // Running the built operation shows that its index is right: C3 changes and the orphan row
    // before it stays as it was.
    runTask(TransactionalUpdate(account).execute({*operation}, checksum()));
    EXPECT_EQ(cells(kClients), (SheetMatrix{{"C1", "Ann", "", ""}, {"", "orphan", "", ""}, {"C3", "Cyd", "", "Lyon"}}));

    // Clears the earlier lines, so that the message found below comes from this call.
    Logger::resetForTesting();
    EXPECT_EQ(runTask(backStore->buildUpdateRowOperation(kClients, QStringLiteral("CX"), {})), std::nullopt);
    EXPECT_TRUE(logged(QStringLiteral("buildUpdateRowOperation: entity not found: CX")));
    // Cached but no longer on the service.
    runTask(backStore->replaceSheetData(kClients, {{"C1", "Ann"}}, {}, checksum()));
    // The cache still has C3, but the service now holds only C1, so there is no position to write
    // to and no operation is built.
    EXPECT_EQ(runTask(backStore->buildUpdateRowOperation(kClients, QStringLiteral("C3"), {})), std::nullopt);
}

TEST_F(BatchTest, CachedRowsComeWithTheirIndexAndTheKeyOfTheNextRow)
{
    // These lookups work on the loaded rows, not on the service, which still has just O1. The
    // third row has no key but still takes up index 2.
    store->setLoadedRows(kOrders, {rawRow({{"ID", "O1"}, {"CLIENT", "C1"}}), rawRow({{"ID", "O2"}, {"CLIENT", "C2"}}),
                                   rawRow({{"CLIENT", "C9"}}), rawRow({{"ID", "O4"}})});
    const auto indexed = backStore->getRowDataAndIndexByPrimaryKey(kOrders, QStringLiteral("O2"));
    ASSERT_TRUE(indexed);
    EXPECT_EQ(indexed->index, 1);
    EXPECT_EQ(indexed->values, rawRow({{"ID", "O2"}, {"CLIENT", "C2"}}));
    EXPECT_EQ(backStore->getRowDataAndIndexByPrimaryKey(kOrders, QStringLiteral("OX")), std::nullopt);

    const auto first = backStore->getRowDataWithAnchor(kOrders, QStringLiteral("O1"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->anchor, QStringLiteral("O2"));
    EXPECT_EQ(first->values, rawRow({{"ID", "O1"}, {"CLIENT", "C1"}}));
    // The search for an anchor does not go on to O4: it is the key of the row right after, or
    // none.
    EXPECT_EQ(backStore->getRowDataWithAnchor(kOrders, QStringLiteral("O2"))->anchor, std::nullopt); // next has no key
    EXPECT_EQ(backStore->getRowDataWithAnchor(kOrders, QStringLiteral("O4"))->anchor, std::nullopt); // last row
    EXPECT_EQ(backStore->getRowDataWithAnchor(kOrders, QStringLiteral("OX")), std::nullopt);
    // A key that is not found gives an empty result, but a sheet without loaded rows throws.
    EXPECT_THROW(backStore->getRowDataWithAnchor(kClients, QStringLiteral("C1")), UnavailableSheetsException);
}

TEST_F(BatchTest, AppendedRowsAreWrittenInColumnOrder)
{
    // The order of the given cells does not matter: they are laid out as ID, NAME, PHOTO, CITY,
    // absent ones become empty, and EXTRA, which is no column, is left out. The row without an ID
    // is still appended, with an empty key.
    const auto operation = runTask(backStore->buildAppendRowsOperation(
        kClients, {rawRow({{"CITY", "Lyon"}, {"ID", "C7"}, {"EXTRA", "dropped"}}), rawRow({{"NAME", "Eve"}})}));
    EXPECT_EQ(texts(operation),
              texts({BatchOperation::appendRows({{"C7", "", "", "Lyon"}, {"", "Eve", "", ""}}, clientsId)}));
    // No rows, or a sheet the service does not have, gives no operation instead of a failure.
    EXPECT_EQ(runTask(backStore->buildAppendRowsOperation(kClients, {})), std::nullopt);
    store->metadata.sheets.insert_or_assign(QStringLiteral("ARCHIVE"), sheetOf({{"ID", column_type::string()}}));
    EXPECT_EQ(runTask(backStore->buildAppendRowsOperation(QStringLiteral("ARCHIVE"), {rawRow({{"ID", "A"}})})),
              std::nullopt);
}

TEST_F(BatchTest, RemovedRowsGoBackBeforeTheirAnchorsInOneBatch)
{
    // Each row holds only its key, and K0 to K6 stand at positions 0 to 6, which the indexes below
    // are counted from.
    runTask(backStore->replaceSheetData(kClients, {{"K0"}, {"K1"}, {"K2"}, {"K3"}, {"K4"}, {"K5"}, {"K6"}}, {},
                                        checksum()));
    // The replacement above was a batch as well and would upset the count further down.
    backStore->batches.clear();
    const auto insert = [](const QString &sheet, const char *key, std::optional<QString> anchor) {
        BatchEntityInsert entity;
        entity.sheetName = sheet;
        entity.values = rawRow({{"ID", key}});
        entity.anchor = std::move(anchor);
        return entity;
    };
    // The list mixes what the builder has to sort out: two sheets interleaved, A anchored on B
    // which comes later, a sheet that the service lacks, and an anchor that is on no row.
    const QList<BatchEntityInsert> inserts{
        insert(kClients, "Q", QStringLiteral("K6")),   insert(kOrders, "O2", std::nullopt),
        insert(kClients, "A", QStringLiteral("B")),    insert(QStringLiteral("GONE"), "G", std::nullopt),
        insert(kClients, "B", QStringLiteral("K2")),   insert(kClients, "X", QStringLiteral("DELETED")),
    };
    Logger::resetForTesting();
    const auto operations = runTask(backStore->buildBatchCreateOperations(inserts));
    // A and B go before K2 at 2 and 3, which moves K6 from 6 to 8, the index of Q. X finds no
    // anchor and is appended. The operations of a sheet stand together, inserts before appends,
    // and CLIENTS comes before ORDERS as it does in the list.
    EXPECT_EQ(texts(operations),
              texts({BatchOperation::insertRows({RowInsertInfo(2, {"A", "", "", ""}), RowInsertInfo(3, {"B", "", "", ""}),
                                                 RowInsertInfo(8, {"Q", "", "", ""})},
                                                clientsId),
                     BatchOperation::appendRows({{"X", "", "", ""}}, clientsId),
                     BatchOperation::appendRows({{"O2", ""}}, ordersId)}));
    // The builder itself logs the skipped sheet, before anything is sent, and the rows of the
    // other sheets are still planned.
    EXPECT_TRUE(logged(QStringLiteral("batchCreateWithValuesBeforeAnchor: sheet GONE not found, skipping")));
    EXPECT_TRUE(runTask(backStore->buildBatchCreateOperations({})).isEmpty());

    // The service has not changed since the operations were built, so the same inserts have to
    // give the same three operations, now sent as one batch.
    runTask(backStore->batchCreateWithValuesBeforeAnchor(inserts, checksum()));
    ASSERT_EQ(backStore->batches.size(), 1u);
    EXPECT_EQ(lastBatch().operations, texts(operations));
    EXPECT_TRUE(lastBatch().batchCheck);
    EXPECT_FALSE(lastBatch().sendVersion);
    EXPECT_TRUE(logged(QStringLiteral("batchCreateWithValuesBeforeAnchor: executed 3 operations in single batch")));
    QStringList keys;
    for (const SheetMatrix::Row &row : cells(kClients))
        keys.append(row.value(0));
    // A and B stand right before K2, Q at index 8 right before K6, and X at the very end.
    EXPECT_EQ(keys, QStringList({"K0", "K1", "A", "B", "K2", "K3", "K4", "K5", "Q", "K6", "X"}));
    EXPECT_EQ(cells(kOrders), (SheetMatrix{{"O1", "C1"}, {"O2", ""}}));
}
