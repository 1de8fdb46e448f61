// The undo history: its bounds, the redo tail, the moves of its position and their log lines, and
// the text forms of every record.

#include "store/async/snapshot_manager.h"
#include "store/files/files_store_test_support.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Drives the undo history with records told apart by their entity key, and checks its list, its
// position and its log lines together. The position is the index of the last applied record, or -1
// when there is none: undo hands out the record at the position and steps back, redo steps forward
// and hands out the record it reaches. A push cuts off what lies after the position before it
// appends. A record is removed by the handle its push returned, and the position follows when the
// list shifts under it. The text forms are checked apart, without a history.
UndoableOperation created(const QString &key)
{
    UndoableOperation operation;
    operation.type = OperationType::create;
    operation.entities.append(EntityOperation{QStringLiteral("Clients"), key, {}, {}, std::nullopt});
    return operation;
}

// Reads the first entity of each record, so it needs records that have at least one, as those of
// created() do.
QStringList keysOf(const SnapshotManager &history)
{
    QStringList keys;
    for (const UndoableOperation &operation : history.operations())
        keys.append(operation.entities.at(0).entityId);
    return keys;
}

class SnapshotManagerTest : public ::testing::Test {
protected:
    // The logger is reached through static calls and outlasts a single test, so it is cleared here
    // for loggedLines() to hold just this test's lines.
    void SetUp() override { Logger::resetForTesting(); }
    SnapshotManager history;
};

} // namespace

TEST_F(SnapshotManagerTest, AFullHistoryDropsItsOldestRecord)
{
    // Fifty records take the indexes 0 to 49 and fill the history without a loss. The next push
    // drops key 0: the size stays 50 and the position stays 49, but that index now holds key 50.
    for (int i = 0; i < 50; ++i)
        history.pushOperation(created(QString::number(i)));
    EXPECT_EQ(history.index(), 49);
    history.pushOperation(created(QStringLiteral("50")));
    EXPECT_EQ(history.operations().size(), 50);
    EXPECT_EQ(history.index(), 49);
    EXPECT_EQ(keysOf(history).first(), QStringLiteral("1"));
    EXPECT_EQ(keysOf(history).last(), QStringLiteral("50"));
}

TEST_F(SnapshotManagerTest, ANewRecordDiscardsWhatWasUndone)
{
    for (const char *key : {"a", "b", "c"})
        history.pushOperation(created(QString::fromLatin1(key)));
    // The two undos take the position from 2 to 0: a stays applied, b and c wait for a redo. The
    // push of d then drops both and lands at index 1.
    EXPECT_EQ(history.getOperationForUndo()->entities.at(0).entityId, QStringLiteral("c"));
    EXPECT_EQ(history.getOperationForUndo()->entities.at(0).entityId, QStringLiteral("b"));
    EXPECT_TRUE(history.canRedo());
    history.pushOperation(created(QStringLiteral("d")));
    EXPECT_EQ(keysOf(history), QStringList({"a", "d"}));
    EXPECT_FALSE(history.canRedo());
    EXPECT_EQ(history.getOperationForRedo(), std::nullopt);
    // endsWith on a list compares its last line as a whole, so the lines of the earlier pushes and
    // undos do not matter here.
    EXPECT_TRUE(loggedLines().endsWith(
        QStringLiteral("[MAIN] pushOperation: UndoableOperation(type: OperationType.create, entities: 1, column: null, "
                       "sheet: null, batchDelete: null, dataReplace: null), index now: 1")));
}

TEST_F(SnapshotManagerTest, ThePositionMovesAndIsRestoredWithItsLogLines)
{
    EXPECT_EQ(history.getOperationForUndo(), std::nullopt);
    history.pushOperation(created(QStringLiteral("a")));
    history.pushOperation(created(QStringLiteral("b")));
    // Drops the lines logged so far, so that the list at the end can be compared in full.
    Logger::resetForTesting();

    const QString record = created(QStringLiteral("b")).toString();
    EXPECT_EQ(history.getOperationForUndo(), created(QStringLiteral("b")));
    // The undo took the position from 1 to 0 and this puts it back to 1, which is why the next
    // undo gives b once more. The redo and its restore do the same the other way round: 0 to 1,
    // then back to 0.
    history.restoreIndexAfterFailedUndo();
    EXPECT_EQ(history.getOperationForUndo(), created(QStringLiteral("b")));
    EXPECT_EQ(history.getOperationForRedo(), created(QStringLiteral("b")));
    history.restoreIndexAfterFailedRedo();
    EXPECT_EQ(history.index(), 0);
    history.clear();
    EXPECT_EQ(history.index(), -1);
    EXPECT_TRUE(history.operations().isEmpty());
    EXPECT_FALSE(history.canUndo());
    EXPECT_FALSE(history.canRedo());

    EXPECT_EQ(loggedLines(), QStringList({
                                 "[MAIN] getOperationForUndo: " + record + ", index now: 0",
                                 "[MAIN] restoreIndexAfterFailedUndo: index restored to 1",
                                 "[MAIN] getOperationForUndo: " + record + ", index now: 0",
                                 "[MAIN] getOperationForRedo: " + record + ", index now: 1",
                                 "[MAIN] restoreIndexAfterFailedRedo: index restored to 0",
                                 "[MAIN] cleared all operations",
                             }));
}

TEST_F(SnapshotManagerTest, ARemovedRecordTakesThePositionAlongWithIt)
{
    // A handle keeps naming its record when indexes change: handles.at(3) still finds d after the
    // removal of b has moved it from index 3 to 2.
    QList<quint64> handles;
    for (const char *key : {"a", "b", "c", "d"})
        handles.append(history.pushOperation(created(QString::fromLatin1(key))));
    history.getOperationForUndo(); // d undone: c is the last applied
    // An applied record before the position.
    EXPECT_TRUE(history.removeOperation(handles.at(1)));
    // b lay at index 1, before the position 2, so the position goes down with the list and still
    // names c.
    EXPECT_EQ(keysOf(history), QStringList({"a", "c", "d"}));
    EXPECT_EQ(history.index(), 1);
    // The undone one after it.
    EXPECT_TRUE(history.removeOperation(handles.at(3)));
    // d lay after the position, so its removal only takes away what could be redone.
    EXPECT_EQ(history.index(), 1);
    EXPECT_FALSE(history.canRedo());
    // The last applied.
    EXPECT_TRUE(history.removeOperation(handles.at(2)));
    // c was the record at the position, so the position falls back to a, the one applied before
    // it.
    EXPECT_EQ(history.index(), 0);
    // A handle is spent once its record is gone, whether the record was removed by itself, as c
    // was, or with the whole history by clear().
    EXPECT_FALSE(history.removeOperation(handles.at(2)));
    history.clear();
    EXPECT_FALSE(history.removeOperation(handles.at(0)));
}

TEST(UndoableOperationText, EveryRecordHasItsTextForm)
{
    PersistentColumnDescriptor price(QStringLiteral("PRICE"), column_type::string(), TypeSpecificDescriptor{},
                                     QStringLiteral("Price"), QString(), false, false, false, false);
    UndoableOperation full;
    full.type = OperationType::dataReplace;
    // One entity with a next and one without, to cover both ways that field is written.
    full.entities = {EntityOperation{QStringLiteral("Orders"), QStringLiteral("o1"), {}, {}, QStringLiteral("o2")},
                     EntityOperation{QStringLiteral("Orders"), QStringLiteral("o9"), {}, {}, std::nullopt}};
    full.column = ColumnOperation{QStringLiteral("Orders"), 2, price, {}, QStringLiteral("left")};
    full.sheet = SheetOperation{QStringLiteral("Lines"), {{"l1"}, {"l2"}}};
    BatchDeleteOperation batch;
    // Two sheets with two rows and one row: the text counts the sheets and adds up their rows,
    // hence "sheets: 2, totalRows: 3".
    batch.rowsBySheet.insert({QStringLiteral("Orders"), {{"o1"}, {"o2"}}});
    batch.rowsBySheet.insert({QStringLiteral("Lines"), {{"l1"}}});
    full.batchDelete = batch;
    full.dataReplace = SheetDataReplaceOperation{QStringLiteral("Orders"), {{"o1"}}, {{"o1"}, {"o2"}, {"o3"}},
                                                 {full.entities.at(1)}};

    // Rows and entities appear as counts, not as contents: one old row, three new ones and one
    // cascaded entity give "old: 1, new: 3, cascade: 1". An optional part that is not set is
    // written as null, and a default record has the type create.
    const struct {
        QString text;
        const char *expected;
    } cases[] = {
        {full.toString(),
         "UndoableOperation(type: OperationType.dataReplace, entities: 2, column: ColumnOperation(sheetName: Orders, "
         "columnIndex: 2, column: PRICE, direction: left), sheet: SheetOperation(sheetName: Lines, rows: 2), "
         "batchDelete: BatchDeleteOperation(sheets: 2, totalRows: 3), dataReplace: "
         "SheetDataReplaceOperation(sheetName: Orders, old: 1, new: 3, cascade: 1))"},
        {full.entities.at(0).toString(), "EntityOperation(sheetName: Orders, entityId: o1, next: o2)"},
        {full.entities.at(1).toString(), "EntityOperation(sheetName: Orders, entityId: o9, next: null)"},
        {ColumnOperation{QStringLiteral("Orders"), 0, std::nullopt, {}, std::nullopt}.toString(),
         "ColumnOperation(sheetName: Orders, columnIndex: 0, column: null, direction: null)"},
        {UndoableOperation{}.toString(),
         "UndoableOperation(type: OperationType.create, entities: 0, column: null, sheet: null, batchDelete: null, "
         "dataReplace: null)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, QString::fromUtf8(c.expected));

    // The text is not always the enumerator's name: `remove` is written as "delete", which C++
    // reserves as a keyword.
    const struct {
        OperationType type;
        const char *text;
    } types[] = {
        {OperationType::create, "OperationType.create"},
        {OperationType::update, "OperationType.update"},
        {OperationType::remove, "OperationType.delete"},
        {OperationType::metadataChange, "OperationType.metadataChange"},
        {OperationType::columnAdd, "OperationType.columnAdd"},
        {OperationType::columnDelete, "OperationType.columnDelete"},
        {OperationType::columnMove, "OperationType.columnMove"},
        {OperationType::sheetCreate, "OperationType.sheetCreate"},
        {OperationType::sheetDelete, "OperationType.sheetDelete"},
        {OperationType::batchCreate, "OperationType.batchCreate"},
        {OperationType::dataReplace, "OperationType.dataReplace"},
    };
    for (const auto &t : types)
        EXPECT_EQ(operationTypeText(t.type), QString::fromUtf8(t.text));
}
