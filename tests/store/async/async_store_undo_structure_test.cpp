// Undo and redo of the structure changes against the local service: each change made by the
// store's own operation, its undo entry then replayed backwards and forwards as the undo frame
// runs a replay, and the service's structure and rows checked after each.

#include "store/back/impl/cloud/helper/service_settings.h"
#include "store/back/impl/cloud/recording_back_store.h"
#include "structure_fixture.h"
#include "utils/memory_trim.h"
#include "utils/preferences.h"
#include "utils/worker.h"

#include <QMap>

#include <malloc.h>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// The structure and the rows of every sheet, as the service holds them.
struct ServiceState {
    // Compared whole, so labels, column order and views count as well as the names of the sheets.
    MetaDatas structure;
    // Keyed by sheet name and not by service id, so a sheet that was deleted and created again
    // compares equal if its rows are the same.
    QMap<QString, SheetMatrix> sheets;
};

using Change = std::function<QCoro::Task<>(AsyncStore &)>;

// A test takes a serviceState(), makes a change(), replays the returned entry and compares again
// with expectState(). The entry is passed to the replay by hand, so the store's own undo history
// plays no part in replay() or attempt().
class StructureReplayTest : public StructureServiceTest {
protected:
    void SetUp() override
    {
        StructureServiceTest::SetUp();
        // Set before a test body calls openStore(), so that the batches read by sentBatches() are
        // those of the store under test.
        backStore = recording;
    }

    // The batches sent since the last call, then forgotten.
    std::vector<SentBatch> sentBatches() const { return std::exchange(recording->batches, {}); }

    // One replay as the undo frame runs it: under the service lock, inside the stale-data retry
    // (the structure save runs its own), then the refresh.
    void replay(const UndoableOperation &operation, bool undo) const
    {
        // A local copy lets the lambda own the store rather than capture this.
        const std::shared_ptr<AsyncStore> target = store;
        // The lambda is not a coroutine itself: it calls a static one that takes its arguments by
        // value. A coroutine lambda would read its captures from the closure, which may be gone by
        // the time it resumes.
        std::function<QCoro::Task<>(ServiceLockHeld)> framed = [target, operation, undo](ServiceLockHeld held) {
            return replayInFrame(held, target, operation, undo);
        };
        runTask(store->_executeServiceSynchronized(std::move(framed)));
    }

    // The parameters are values because they must live in the coroutine's frame across each
    // suspension; references could dangle once the caller has returned the task.
    static QCoro::Task<> replayInFrame(ServiceLockHeld held, std::shared_ptr<AsyncStore> store,
                                       UndoableOperation operation, bool undo)
    {
        // The save gets an empty checksum and no outer retry. Wrapping it in withStaleDataRetry
        // would put one retry loop inside another and multiply the attempts.
        if (operation.type == OperationType::metadataChange) {
            co_await store->replayStructureChange(held, operation, undo, QString());
        } else {
            // May run more than once, with the checksum of that try handed in each time. The
            // operation is therefore captured by copy and not moved out, so a second try replays
            // the same entry.
            std::function<QCoro::Task<>(ServiceLockHeld, QString)> attempt =
                [store, operation, undo](ServiceLockHeld stepHeld, QString checksum) {
                    return store->replayStructureChange(stepHeld, operation, undo, std::move(checksum));
                };
            co_await store->withStaleDataRetry<void>(held, std::move(attempt));
        }
        // Reached only when the replay succeeded: an exception from either branch leaves the
        // coroutine first. After a failed replay, held() shows whatever the store had loaded until
        // then.
        co_await store->_checkAndRefresh(held);
    }

    // One attempt with the checksum given, under the service lock, no retry.
    void attempt(const UndoableOperation &operation, bool undo, const QString &checksum) const
    {
        // Unlike replay(), nothing refreshes the store afterwards and a failure reaches the caller
        // from its first answer, apart from the retries a structure save makes itself.
        const std::shared_ptr<AsyncStore> target = store;
        std::function<QCoro::Task<>(ServiceLockHeld)> framed = [target, operation, undo,
                                                                checksum](ServiceLockHeld held) {
            return target->replayStructureChange(held, operation, undo, checksum);
        };
        runTask(store->_executeServiceSynchronized(std::move(framed)));
    }

    // The change made by the store, and its undo entry.
    UndoableOperation change(const Change &made)
    {
        // Counted before the change, so that an operation which adds no entry, or splits itself
        // over two, is noticed instead of the wrong entry being replayed.
        const qsizetype entries = undoEntries().size();
        runTask(made(*store));
        EXPECT_EQ(undoEntries().size(), entries + 1);
        // Returned by value, so a test can keep the entry, or alter its copy, while the history
        // goes on changing.
        return undoEntries().last();
    }

    ServiceState serviceState() const
    {
        ServiceState state{serviceStructure(), {}};
        for (const QString &name : serviceSheetNames()) {
            // The structure is already compared through serviceStructure(), so the rows of this
            // sheet are kept out of the map.
            if (name != QLatin1String("_METADATAS"))
                state.sheets.insert(name, serviceRows(name));
        }
        return state;
    }

    // The service holds `expected`, and the store, refreshed, holds its structure.
    void expectState(const ServiceState &expected) const
    {
        const ServiceState now = serviceState();
        EXPECT_EQ(now.structure, expected.structure);
        // The loop below visits the expected sheets only, so this is the check that catches a
        // sheet the service has in excess. QMap keeps its keys sorted, so the order of insertion
        // does not matter.
        EXPECT_EQ(now.sheets.keys(), expected.sheets.keys());
        for (auto sheet = expected.sheets.cbegin(); sheet != expected.sheets.cend(); ++sheet)
            EXPECT_EQ(now.sheets.value(sheet.key()), sheet.value()) << sheet.key().toStdString();
        // The service alone could be right while the store still holds an older structure. This
        // line needs the store to have been refreshed, which replay() does when it succeeds.
        EXPECT_EQ(held(), expected.structure);
    }

    // The store saves the structure with Items renamed "Things"; the undo entry.
    UndoableOperation relabelItems()
    {
        MetaDatas given = held();
        // Only the label changes: the sheet keeps its key and its rows, so the entry is purely one
        // of structure.
        given.sheets.at(kItems).label = qs("Things");
        return change([given](AsyncStore &s) { return s.updateMetadatas(given); });
    }

    // The HTTP status the call failed with, or nothing if it returned normally. An empty optional
    // differs from every number, so a call that wrongly succeeds fails a comparison such as with
    // 409. Exceptions of other types pass through.
    static std::optional<int> statusOf(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const BackStoreHttpException &e) {
            return e.statusCode();
        }
        return std::nullopt;
    }

    // Initialised when the fixture is constructed, which is before SetUp() runs, so globalState
    // must already have its value at that point.
    std::shared_ptr<RecordingBackStore> recording = std::make_shared<RecordingBackStore>(globalState);

    // One batch sent since the last look, with the batch check: the column's operation on Items,
    // then the structure's rewrite.
    void expectOneColumnBatch(const QString &operation) const
    {
        // Taking the batches also empties the recorder, so a second call sees only what was sent
        // after this one.
        const std::vector<SentBatch> sent = sentBatches();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(sent.front().batchCheck);
        // Three operations: the column's own, then the two that rewrite the structure. Sent
        // together, the column and its description cannot be applied one without the other.
        ASSERT_EQ(sent.front().operations.size(), 3);
        EXPECT_EQ(sent.front().operations.at(0), operation.arg(sheetIdOf(kItems)));
        EXPECT_TRUE(sent.front().operations.at(1).startsWith(qs(R"({"type":"CLEAR_SHEET",)")));
    }

    // Orders with two sheets of rows that cascade from them, Lines and Payments.
    static MetaDatas ordersWithChildren()
    {
        MetaDatas metadata;
        metadata.sheets.insert({kOrders, sheetOf({stored(qs("ID")), stored(qs("AMOUNT"))}, qs("Orders label"))});
        metadata.sheets.insert({qs("Lines"), sheetOf({stored(qs("ID")), referenceTo(qs("ORDER"), kOrders, true),
                                                      stored(qs("QTY"))})});
        metadata.sheets.insert({qs("Payments"), sheetOf({stored(qs("ID")), referenceTo(qs("ORDER"), kOrders, true),
                                                         stored(qs("SUM"))})});
        // Gives Orders a view as well, so that the structure comparison also shows whether
        // deleting and restoring the sheet takes its view along.
        metadata.views.append(FormDescriptor{kOrders, qs("Orders view"), {}, {}, {qs("ID")}, {}, true});
        return metadata;
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Columns

TEST_F(StructureReplayTest, EachColumnChangeIsUndoneAndRedoneOnTheServiceInOneBatchWithItsLogLine)
{
    publishItems();
    openStore();
    // A move is undone from where the column landed, not from where it began: PRICE moved left
    // from 2 stands at 1, so its undo moves column 1 right and its redo moves column 2 left again.
    struct Case {
        const char *name;
        OperationType type;
        Change made;
        const char *undoLine;
        const char *redoLine;
        // The column's operation, first of the batch (then the structure's rewrite); %1 is the sheet.
        const char *undoOperation;
        const char *redoOperation;
    };
    // Each case starts where the previous one's redo left the sheet: ID NAME PRICE QTY, then
    // ID STOCK NAME PRICE QTY, ID STOCK PRICE QTY, ID PRICE STOCK QTY, ID STOCK PRICE QTY.
    const Case cases[] = {
        {"add at 1", OperationType::columnAdd,
         [](AsyncStore &s) {
             // ID is column 0, so a place before NAME is index 1. The new column has no cells to
             // bring, hence the empty list of values in its redo, whereas undoing the deletion of
             // NAME must send "Pen" and "Ink".
             return s.addPersistentColumn(kItems, ColumnPlace::before(qs("NAME")), stored(qs("STOCK")));
         },
         "undo COLUMN_ADD: deleting column 1 from Items", "redo COLUMN_ADD: re-adding column 1 to Items",
         R"({"type":"DELETE_COLUMN","sheetId":%1,"columnIndex":1})",
         R"({"type":"INSERT_COLUMN","sheetId":%1,"columnIndex":1,"values":[]})"},
        {"delete at 2, values restored", OperationType::columnDelete,
         [](AsyncStore &s) { return s.deleteColumnFromSheet(kItems, qs("NAME")); },
         "undo COLUMN_DELETE: re-adding column 2 to Items", "redo COLUMN_DELETE: deleting column 2 from Items",
         R"({"type":"INSERT_COLUMN","sheetId":%1,"columnIndex":2,"values":["Pen","Ink"]})",
         R"({"type":"DELETE_COLUMN","sheetId":%1,"columnIndex":2})"},
        {"moved from 2 left, moved back from 1 right", OperationType::columnMove,
         [](AsyncStore &s) { return s.moveColumnInSheet(kItems, qs("PRICE"), qs("left")); },
         "undo COLUMN_MOVE: moving column 1 right in Items", "redo COLUMN_MOVE: moving column 2 left in Items",
         R"({"type":"MOVE_COLUMN","sheetId":%1,"columnIndex":1,"direction":"right"})",
         R"({"type":"MOVE_COLUMN","sheetId":%1,"columnIndex":2,"direction":"left"})"},
        {"moved from 1 right, moved back from 2 left", OperationType::columnMove,
         [](AsyncStore &s) { return s.moveColumnInSheet(kItems, qs("PRICE"), qs("right")); },
         "undo COLUMN_MOVE: moving column 2 left in Items", "redo COLUMN_MOVE: moving column 1 right in Items",
         R"({"type":"MOVE_COLUMN","sheetId":%1,"columnIndex":2,"direction":"left"})",
         R"({"type":"MOVE_COLUMN","sheetId":%1,"columnIndex":1,"direction":"right"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, since the redo of the previous one is left in place and moves
        // the column indexes that the next case expects.
        const ServiceState before = serviceState();
        const UndoableOperation entry = change(c.made);
        ASSERT_EQ(entry.type, c.type);
        const ServiceState after = serviceState();
        // Guards the test itself: if the change left the rows as they were, the comparisons after
        // undo and redo would prove nothing.
        ASSERT_NE(after.sheets, before.sheets);

        Logger::resetForTesting();
        // Throws away the batch sent by the change itself, so that the one found after the replay
        // is the replay's.
        sentBatches();
        replay(entry, true);
        expectState(before);
        EXPECT_EQ(countLines(qs(c.undoLine)), 1);
        expectOneColumnBatch(qs(c.undoOperation));

        replay(entry, false);
        expectState(after);
        EXPECT_EQ(countLines(qs(c.redoLine)), 1);
        expectOneColumnBatch(qs(c.redoOperation));
    }
    // Where the four cases end: STOCK added and left empty, NAME deleted, PRICE moved left and
    // then back right, which gives ID, STOCK, PRICE, QTY.
    EXPECT_EQ(serviceRows(kItems), SheetMatrix({{"i1", "", "3", "10"}, {"i2", "", "5", "20"}}));
}

// ---------------------------------------------------------------------------------------------
// Sheets

TEST_F(StructureReplayTest, ACreatedSheetIsDeletedByUndoAndCreatedAgainWithItsRowsByRedo)
{
    publishItems();
    openStore();
    struct Case {
        const char *name;
        Change made;
        const char *redoLine;
    };
    const Case cases[] = {
        {"empty",
         [](AsyncStore &s) {
             // createSheet takes the whole structure with the new sheet already in it, so the
             // description is added to a copy of what the store holds now.
             MetaDatas given = s.metaDatasCache()->metaDatas;
             given.sheets.insert({qs("Tags"), sheetOf({stored(qs("ID")), stored(qs("WORD"))}, qs("Tags label"))});
             return s.createSheet(qs("Tags"), given);
         },
         "redo SHEET_CREATE: recreating sheet Tags with 0 rows"},
        {"with rows",
         [](AsyncStore &s) {
             return s.createSheetWithDatas(qs("Notes"), sheetOf({stored(qs("ID")), stored(qs("TEXT"))}),
                                           FormDescriptor{qs("Notes"), qs("All notes"), {}, {}, {qs("TEXT")}, {}, true},
                                           {worldRow({{"ID", "n1"}, {"TEXT", "first"}}),
                                            worldRow({{"ID", "n2"}, {"TEXT", "second"}})});
         },
         "redo SHEET_CREATE: recreating sheet Notes with 2 rows"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ServiceState before = serviceState();
        const UndoableOperation entry = change(c.made);
        ASSERT_EQ(entry.type, OperationType::sheetCreate);
        const ServiceState after = serviceState();
        // Read from the entry, as one case makes Tags and the other Notes, and the undo line names
        // the sheet.
        const QString sheet = entry.sheet->sheetName;
        ASSERT_TRUE(after.sheets.contains(sheet));

        Logger::resetForTesting();
        replay(entry, true);
        expectState(before);
        EXPECT_EQ(countLines(qs("undo SHEET_CREATE: deleting sheet ") + sheet), 1);

        replay(entry, false);
        // Covers the structure and the rows together: the redo must bring back the label or the
        // view of the sheet, and not just a sheet of the same name.
        expectState(after);
        EXPECT_EQ(countLines(qs(c.redoLine)), 1);
    }
    // Spelled out because comparing with the state after the change would also pass if the
    // creation itself had lost or swapped rows.
    EXPECT_EQ(serviceRows(qs("Notes")), SheetMatrix({{"n1", "first"}, {"n2", "second"}}));
}

TEST_F(StructureReplayTest, ADeletedSheetComesBackWithItsRowsAndItsCascadeRowsInTheirPlacesAndGoesAgainWithOnlyThose)
{
    // Only rows whose ORDER names an existing order cascade: l1 and l3 in Lines, p1 and p3 in
    // Payments, four in all. l2 has an empty reference, and l4 and p2 name orders that do not
    // exist, so these three stay and serve as anchors for putting the others back.
    publish(ordersWithChildren(),
            {{kOrders, {{"o1", "10"}, {"o2", "20"}}},
             {qs("Lines"), {{"l1", "o1", "1"}, {"l2", "", "2"}, {"l3", "o2", "3"}, {"l4", "o9", "4"}}},
             {qs("Payments"), {{"p1", "o2", "5"}, {"p2", "x", "6"}, {"p3", "o1", "7"}}}});
    openStore();
    const ServiceState before = serviceState();
    const UndoableOperation entry = change([](AsyncStore &s) { return s.deleteSheet(kOrders); });
    ASSERT_EQ(entry.type, OperationType::sheetDelete);
    ASSERT_EQ(entry.entities.size(), 4);
    const ServiceState after = serviceState();
    ASSERT_EQ(after.sheets.value(qs("Payments")), SheetMatrix({{"p2", "x", "6"}}));

    Logger::resetForTesting();
    auto mark = logMark();
    sentBatches();
    replay(entry, true);
    // The sheet, its rows, the structure and the rows of both child sheets, in one batch: the
    // cascaded rows in reverse order, so Payments first, each before its anchor or at the end.
    expectState(before);
    EXPECT_EQ(requestsSince(mark, "POST " + kBatch), 1);
    // The ids can be read after the undo because the child sheets lost rows but were not
    // themselves deleted.
    const qint64 lines = sheetIdOf(qs("Lines"));
    const qint64 payments = sheetIdOf(qs("Payments"));
    const std::vector<SentBatch> undone = sentBatches();
    ASSERT_EQ(undone.size(), 1u);
    EXPECT_TRUE(undone.front().batchCheck);
    const QStringList sent = undone.front().operations;
    // In order: create Orders, clear and refill the structure, append the rows of Orders, then
    // insert and append in Payments, then insert in Lines.
    ASSERT_EQ(sent.size(), 7);
    EXPECT_EQ(sent.at(0), qs(R"({"type":"CREATE_SHEET","sheetId":0,"spreadsheetId":%1,"sheetName":"Orders"})")
                              .arg(spreadsheetId));
    EXPECT_TRUE(sent.at(1).startsWith(qs(R"({"type":"CLEAR_SHEET",)")));
    EXPECT_TRUE(sent.at(2).startsWith(qs(R"({"type":"APPEND_ROWS",)")));
    // The sheet is created in this same batch, so its rows are addressed by sheet name, with 0 in
    // place of an id.
    EXPECT_EQ(sent.at(3), qs(R"({"type":"APPEND_ROWS","sheetId":0,"rows":[["o1","10"],["o2","20"]],"sheetName":"Orders"})"));
    // Payments holds only p2 at this point. p1 stood before it and goes in at index 0; p3 had no
    // remaining row after it, so the next operation appends it.
    EXPECT_EQ(sent.at(4), qs(R"({"type":"INSERT_ROWS","sheetId":%1,"insertRows":[{"rowIndex":0,"values":["p1","o2","5"]}]})")
                              .arg(payments));
    EXPECT_EQ(sent.at(5), qs(R"({"type":"APPEND_ROWS","sheetId":%1,"rows":[["p3","o1","7"]]})").arg(payments));
    // Lines holds l2 and l4. With l1 inserted at 0 the rows are l1, l2, l4, so l3 goes in at index
    // 2, before l4. The indexes count the rows inserted earlier in the same operation, so their
    // ascending order matters.
    EXPECT_EQ(sent.at(6), qs(R"({"type":"INSERT_ROWS","sheetId":%1,"insertRows":[{"rowIndex":0,"values":["l1","o1","1"]},)"
                             R"({"rowIndex":2,"values":["l3","o2","3"]}]})")
                              .arg(lines));
    EXPECT_EQ(countLines(qs("undo SHEET_DELETE: recreating sheet Orders with 2 rows")), 1);
    EXPECT_EQ(countLines(qs("undo SHEET_DELETE: restoring 4 cascade entities using batched insertion")), 1);

    // Another client puts a row of its own at the head of Lines, on an order that goes: the rows
    // to delete are found where they stand now, and the other row stays. The stale checksum costs
    // one retry.
    otherClient({BatchOperation::insertRows({RowInsertInfo(0, {"l0", "o1", "9"})}, sheetIdOf(qs("Lines")))});
    // A sheet the service does not know is skipped.
    UndoableOperation redone = entry;
    // Changes the copy only. Placed first, so that the entities after it show that the replay goes
    // on past the missing sheet.
    redone.entities.prepend(EntityOperation{qs("Ghost"), qs("g1"), worldRow({{"ID", "g1"}}), {}, std::nullopt});
    // Marked after the other client's write, so that the requests counted at the end are the
    // store's own.
    mark = logMark();
    // Must be read before the redo, which deletes the sheet.
    const qint64 orders = sheetIdOf(kOrders);
    replay(redone, false);
    const std::vector<SentBatch> redoneBatches = sentBatches();
    // The recorder keeps the refused batch too: the first was built on the stale checksum, the
    // second is the one the service accepted.
    ASSERT_EQ(redoneBatches.size(), 2u);
    EXPECT_TRUE(redoneBatches.back().batchCheck);
    const QStringList deleted = redoneBatches.back().operations;
    ASSERT_EQ(deleted.size(), 4);
    // With l0 at the head, Lines reads l0, l1, l2, l3, l4, so l1 and l3 now stand at 1 and 3
    // rather than 0 and 2. Payments is unchanged, with p1 at 0 and p3 at 2. One operation carries
    // the rows of both sheets, each with its sheet id.
    EXPECT_EQ(deleted.at(0), qs(R"({"type":"DELETE_ROWS","sheetId":0,"deleteRows":[{"sheetId":%1,"rowIndex":1},)"
                                R"({"sheetId":%1,"rowIndex":3},{"sheetId":%2,"rowIndex":0},{"sheetId":%2,"rowIndex":2}]})")
                                 .arg(lines)
                                 .arg(payments));
    EXPECT_EQ(deleted.at(1), qs(R"({"type":"DELETE_SHEET","sheetId":%1})").arg(orders));

    ServiceState expected = after;
    // The first deletion left l2 and l4, so the expected rows are l0, l2, l4. l0 refers to o1 but
    // was not among the rows the entry recorded, and stays.
    expected.sheets[qs("Lines")].insert(0, SheetMatrix::Row(QStringList{"l0", "o1", "9"}));
    expectState(expected);
    // Both attempts run the whole redo, so this line and the Ghost line below are each logged
    // twice, while the conflict is logged once.
    EXPECT_EQ(countLines(qs("redo SHEET_DELETE: deleting sheet Orders")), 2);
    EXPECT_EQ(countLines(qs("redo SHEET_DELETE: sheet Ghost not found on the service, skipped")), 2);
    EXPECT_EQ(countLines(qs("Stale data detected (409)")), 1);
    EXPECT_EQ(requestsSince(mark, "POST " + kBatch), 2);
}

namespace {

// The bytes in use in every heap of the process, once the workers and the hand-backs are done.
std::size_t heapInUse()
{
    // Memory still held by a worker, or waiting to be given back, would be counted as in use and
    // blur the difference between two readings.
    waitForWorkers();
    memory_trim::waitForHandBack();
    const struct mallinfo2 info = mallinfo2();
    // Large blocks are mapped separately by malloc and are missing from uordblks, so hblkhd is
    // added.
    return info.uordblks + info.hblkhd;
}

} // namespace

// With the sheet gone nothing else holds its rows: the entries of its creation and its deletion
// keep them together in less than their texts' size, and still replay them whole, either way.
TEST_F(StructureReplayTest, ALargeDeletedSheetsEntriesHoldItsRowsInLessThanTheirTextsAndReplayThemWhole)
{
    publishItems();
    openStore();
    const QString big = qs("Big");
    constexpr int kRows = 4000;
    QList<RawRow> rows;
    // Counts the cell texts alone, at two bytes per UTF-16 unit, without column names or any
    // overhead of strings and containers. This makes it a low estimate of what plain cells would
    // take.
    qsizetype textBytes = 0;
    for (int i = 0; i < kRows; ++i) {
        RawRow row;
        row.insert_or_assign(qs("ID"), qs("B%1").arg(i, 5, 10, QLatin1Char('0')));
        row.insert_or_assign(qs("NAME"), qs("Nom élevé %1").arg(i));
        // Missing cells and empty ones in the middle and at the end of a row.
        if (i % 7)
            row.insert_or_assign(qs("CITY"), i % 3 ? qs("Zürich") : QString());
        // NOTE is the last column, so leaving it out ends the row early. Row 3 has an empty CITY,
        // row 7 has none, row 5 lacks NOTE, and row 35 lacks both.
        if (i % 5)
            row.insert_or_assign(qs("NOTE"), qs("note %1 ✓").arg(i * 31 % 1000));
        for (const auto &[name, text] : row)
            textBytes += text.size() * qsizetype(sizeof(QChar));
        rows.append(std::move(row));
    }
    const SheetDescriptor sheet = sheetOf({stored(qs("ID")), stored(qs("NAME")), stored(qs("CITY")), stored(qs("NOTE"))});
    runTask(store->createSheetWithDatas(big, sheet, FormDescriptor{big, qs("All"), {}, {}, {qs("NAME")}, {}, true}, rows));
    const SheetMatrix created = serviceRows(big);
    ASSERT_EQ(created.size(), kRows);
    const ServiceState withBig = serviceState();
    runTask(store->deleteSheet(big));
    const ServiceState withoutBig = serviceState();
    ASSERT_FALSE(withoutBig.sheets.contains(big));
    ASSERT_EQ(undoEntries().size(), 2);
    // Each entry needs all the rows for one direction: the creation to be redone, the deletion to
    // be undone.
    EXPECT_EQ(undoEntries().at(0).sheet->rows.size(), kRows);
    EXPECT_EQ(undoEntries().at(1).sheet->rows.size(), kRows);

    // Back through both entries and forward again: the sheet comes back with every row each time.
    runTask(store->undo());
    expectState(withBig);
    runTask(store->undo());
    EXPECT_FALSE(serviceSheetNames().contains(big));
    runTask(store->redo());
    expectState(withBig);
    runTask(store->redo());
    expectState(withoutBig);

    // The local matrices and rows are alive at both readings and cancel out, so the difference is
    // what clearing the history releases.
    const std::size_t withEntries = heapInUse();
    store->clearUndoHistory();
    const std::size_t withoutEntries = heapInUse();
    // Converted to signed before subtracting: a second reading above the first would otherwise
    // wrap round to a huge number.
    const auto held = qsizetype(withEntries) - qsizetype(withoutEntries);
    // Held as cells, the texts alone would take that much, each entry.
    EXPECT_LT(held, textBytes) << "the two entries hold " << held << " bytes for rows of " << textBytes
                                   << " bytes of text";
}

// ---------------------------------------------------------------------------------------------
// The structure saved whole

TEST_F(StructureReplayTest, AStructureSaveIsUndoneAndRedoneThroughTheStoresSaveAndDoesNothingWithoutItsCopy)
{
    publishItems();
    openStore();
    const MetaDatas before = held();
    const UndoableOperation entry = relabelItems();
    // Copied from the entry, so the redo is checked against exactly what the entry says it will
    // apply.
    const MetaDatas given = *entry.newMetaDatas;

    Logger::resetForTesting();
    sentBatches();
    replay(entry, true);
    EXPECT_EQ(serviceStructure(), before);
    EXPECT_EQ(held(), before);
    EXPECT_EQ(countLines(qs("undo METADATA: restoring old metadata")), 1);
    // The plain structure save: the grid rewritten, without the batch check.
    const std::vector<SentBatch> saves = sentBatches();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_FALSE(saves.front().batchCheck);
    // Two operations, against three for a column change: the structure is cleared and refilled,
    // and no other sheet is touched.
    EXPECT_EQ(saves.front().operations.size(), 2);
    replay(entry, false);
    EXPECT_EQ(serviceStructure(), given);
    EXPECT_EQ(held(), given);
    EXPECT_EQ(countLines(qs("redo METADATA: applying new metadata")), 1);

    // Saved when no structure was loaded: its undo has nothing to restore, its redo saves again
    // over the structure the undo left.
    UndoableOperation first = entry;
    // Alters a copy, leaving the complete entry as it was.
    first.oldMetaDatas.reset();
    const auto mark = logMark();
    replay(first, true);
    EXPECT_EQ(requestsSince(mark, "POST " + kBatch), 0);
    // The log was not reset since the first undo, which wrote the one line found here. A count of
    // 1 therefore means that the undo without a copy logged nothing.
    EXPECT_EQ(countLines(qs("undo METADATA")), 1);
    replay(first, false);
    // The service already holds this structure, so only the request count can show that the redo
    // really saved.
    EXPECT_EQ(requestsSince(mark, "POST " + kBatch), 1);
    EXPECT_EQ(serviceStructure(), given);
}

TEST_F(StructureReplayTest, AStructureSaveReplayedOfflineFailsWith401FromTheSave)
{
    publishItems();
    openStore();
    const UndoableOperation entry = relabelItems();
    // Switched off after the entry was made, since making it needs a save that succeeds.
    globalState->setOnline(false);
    EXPECT_EQ(statusOf([&] { attempt(entry, true, QString()); }), 401);
    // Read straight from the service, so it shows that the refused undo left the saved structure
    // in place.
    EXPECT_EQ(serviceStructure(), *entry.newMetaDatas);
}

TEST_F(StructureReplayTest, APersistent404DuringAStructureSaveReplayEndsAfterTheSavesOwnRetries)
{
    publishItems();
    openStore();
    const UndoableOperation entry = relabelItems();
    // Set after the entry exists, so it hits the replay and not the save that made the entry.
    service().setFault("POST", kBatch, 404, R"({"errorCode":"NOT_FOUND"})");
    Logger::resetForTesting();
    EXPECT_EQ(statusOf([&] { attempt(entry, true, QString()); }), 404);
    // The exact count shows that a single retry loop ran. If attempt() or the replay wrapped the
    // save in another one, the line would appear more often.
    EXPECT_EQ(countLines(qs("Stale data detected (404)")), AsyncStore::kStaleDataRetries);
    service().clearFaults();
    EXPECT_EQ(serviceStructure(), *entry.newMetaDatas);
}

// ---------------------------------------------------------------------------------------------
// What every replay sends

TEST_F(StructureReplayTest, StructuralReplaysCarryTheBatchCheckAndTheStructureSaveDoesNot)
{
    publishItems();
    openStore();
    // A word the service does not share: every batch that carries the check is refused.
    const auto preferences = std::make_shared<MemoryPreferences>();
    // Set on ServiceSettings itself, not on this store, and before the first change, so that
    // setWord() decides the word for each batch that follows.
    ServiceSettings::setPreferences(preferences);
    const auto setWord = [&](const char *word) {
        preferences->setString(QString::fromLatin1(ServiceSettings::kBatchCheckWordKey), qs(word));
    };
    const Change changes[] = {
        [](AsyncStore &s) {
            return s.addPersistentColumn(kItems, ColumnPlace::before(qs("NAME")), stored(qs("STOCK")));
        },
        [](AsyncStore &s) { return s.deleteColumnFromSheet(kItems, qs("STOCK")); },
        [](AsyncStore &s) { return s.moveColumnInSheet(kItems, qs("NAME"), qs("right")); },
        [](AsyncStore &s) {
            return s.createSheetWithDatas(qs("Tags"), sheetOf({stored(qs("ID"))}), {}, {worldRow({{"ID", "t1"}})});
        },
        [](AsyncStore &s) { return s.deleteSheet(qs("Tags")); },
    };
    for (const Change &made : changes) {
        const UndoableOperation entry = change(made);
        SCOPED_TRACE(operationTypeText(entry.type).toStdString());
        const ServiceState after = serviceState();
        // Undo comes first, then redo, so each round ends in the state the change left and the
        // next change can start from there.
        for (const bool undo : {true, false}) {
            const ServiceState unchanged = serviceState();
            setWord("Other123");
            // A refusal for the word answers 400 and reaches the caller, where a stale checksum
            // would answer 409.
            EXPECT_EQ(statusOf([&] { replay(entry, undo); }), 400);
            expectState(unchanged);
            setWord("");
            // The same entry then replays in the same direction, which shows that the refusal used
            // nothing up.
            replay(entry, undo);
        }
        expectState(after);
    }
    // The foreign word stays set to the end: both the save and its undo must go through in spite
    // of it.
    setWord("Other123");
    const UndoableOperation saved = relabelItems();
    replay(saved, true);
    EXPECT_EQ(serviceStructure().sheets.at(kItems).label, qs("Items label"));
}

TEST_F(StructureReplayTest, AnAttemptWithAStaleChecksumIsAnsweredAsStaleDataAndChangesNothing)
{
    publishItems();
    openStore();
    const UndoableOperation added
        = change([](AsyncStore &s) {
              return s.addPersistentColumn(kItems, ColumnPlace::before(qs("NAME")), stored(qs("STOCK")));
          });
    const UndoableOperation created = change([](AsyncStore &s) {
        return s.createSheetWithDatas(qs("Tags"), sheetOf({stored(qs("ID"))}), {}, {worldRow({{"ID", "t1"}})});
    });
    const ServiceState now = serviceState();
    EXPECT_EQ(statusOf([&] { attempt(created, true, qs("stale")); }), 409);
    // Undone properly before the next attempt, because the addition of STOCK can only be undone
    // over the structure it left, and that had no Tags.
    replay(created, true);
    EXPECT_EQ(statusOf([&] { attempt(added, true, qs("stale")); }), 409);
    // The creation now stands undone, so its redo is in turn and only the checksum can be what
    // stops it.
    EXPECT_EQ(statusOf([&] { attempt(created, false, qs("stale")); }), 409);
    EXPECT_EQ(columnNames(serviceStructure(), kItems), columnNames(now.structure, kItems));
    EXPECT_FALSE(serviceSheetNames().contains(qs("Tags")));

    UndoableOperation row;
    row.type = OperationType::create;
    // A change of rows is not a structure change, so it is rejected by its type and not as stale
    // data.
    EXPECT_THROW(attempt(row, true, qs("any")), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// A replay runs only over the structure it expects

TEST_F(StructureReplayTest, AnAdditionWhoseSheetAnotherClientChangedSinceIsNotUndoneAndBothColumnsStay)
{
    publishItems();
    openStore();
    const UndoableOperation added
        = change([](AsyncStore &s) {
              return s.addPersistentColumn(kItems, ColumnPlace::before(qs("NAME")), stored(qs("STOCK")));
          });
    // The sheet has five columns since STOCK was added, so index 5 places COLOUR at the end.
    otherClientInsertsColumn(5, qs("COLOUR"));
    const ServiceState changed = serviceState();

    EXPECT_THROW(replay(added, true), StaleDataException);

    // When replay() throws it does not reach its own refresh, so for held() to match here the
    // store must have loaded the other client's column before it refused.
    expectState(changed);
    EXPECT_EQ(columnNames(held(), kItems), QStringList({"ID", "STOCK", "NAME", "PRICE", "QTY", "COLOUR"}));
    EXPECT_EQ(serviceRows(kItems).at(0), QStringList({"i1", "", "Pen", "3", "10", "x1"}));
}

TEST_F(StructureReplayTest, AfterAnotherClientsChangeTheStoresLaterMoveIsUndoneButNotItsEarlierAddition)
{
    publishItems();
    openStore();
    const UndoableOperation added
        = change([](AsyncStore &s) {
              return s.addPersistentColumn(kItems, ColumnPlace::before(qs("NAME")), stored(qs("STOCK")));
          });
    // Taken after the addition, so it contains STOCK and differs from what the addition left only
    // in the label.
    MetaDatas relabelled = serviceStructure();
    relabelled.sheets.at(kItems).label = qs("Things");
    otherClientSavesStructure(relabelled);
    const UndoableOperation moved
        = change([](AsyncStore &s) { return s.moveColumnInSheet(kItems, qs("STOCK"), qs("right")); });
    // The move was made over the other client's structure, so its entry starts from the new label.
    // That is why it can be undone below while the addition, which left the old label, cannot.
    EXPECT_EQ(held().sheets.at(kItems).label, qs("Things"));

    replay(moved, true);
    EXPECT_EQ(serviceStructure(), relabelled);
    const auto mark = logMark();
    EXPECT_THROW(replay(added, true), StaleDataException);
    // The refusal comes before anything is sent, so it does not depend on the service turning the
    // batch down.
    EXPECT_EQ(requestsSince(mark, "POST " + kBatch), 0);
    EXPECT_EQ(serviceStructure(), relabelled);

    // A structure save is held to the same rule.
    MetaDatas given = held();
    given.views.append(FormDescriptor{kItems, qs("All"), {}, {}, {qs("NAME")}, {}, true});
    const UndoableOperation saved = change([given](AsyncStore &s) { return s.updateMetadatas(given); });
    // Puts back the structure without the new view, so the service no longer holds what the save
    // left.
    otherClientSavesStructure(relabelled);
    // The store is brought up to date first. The refusal that follows is then due to the structure
    // being a different one, not to an outdated copy in the store.
    runTask(store->checkAndRefresh());
    EXPECT_THROW(replay(saved, true), StaleDataException);
    EXPECT_EQ(serviceStructure(), relabelled);
}

TEST_F(StructureReplayTest, TheStoresOwnChangesAreUndoneAndRedoneInTurn)
{
    publishItems();
    openStore();
    const ServiceState start = serviceState();
    QList<UndoableOperation> entries;
    // Holds one state more than there are entries: entry i leads from state i to state i + 1,
    // which gives the expected state for both loops below.
    QList<ServiceState> states{start};
    entries.append(change([](AsyncStore &s) {
        return s.addPersistentColumn(kItems, ColumnPlace::after(qs("QTY")), stored(qs("STOCK")));
    }));
    states.append(serviceState());
    entries.append(change([](AsyncStore &s) { return s.moveColumnInSheet(kItems, qs("STOCK"), qs("left")); }));
    states.append(serviceState());
    entries.append(relabelItems());
    states.append(serviceState());

    // Undo must run from the newest entry, as each expects the structure that it left itself. The
    // signed index lets the loop end after 0.
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        SCOPED_TRACE(i);
        replay(entries.at(i), true);
        expectState(states.at(i));
    }
    for (qsizetype i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        replay(entries.at(i), false);
        expectState(states.at(i + 1));
    }
    // No replay found a foreign structure, so undoing the store's own changes in order is not
    // mistaken for another client's work.
    EXPECT_EQ(countLines(qs("The structure changed")), 0);
}
