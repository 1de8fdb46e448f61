// Structure writes against the local service: sheets created and deleted, stored columns added,
// deleted and moved, the structure saved whole; their undo entries, their frame on the service
// lock, and their retries after another client changed the structure behind the store's back.

#include "store/front/front_store.h"
#include "store/front/front_store_access.h"
#include "store/reference_world.h"
#include "structure_fixture.h"

#include <QRegularExpression>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Each service test publishes a structure with its rows, opens a store, runs a structural write
// and compares three things: the structure and rows on the service, the structure the store holds,
// and the undo entries. The structure before the write has to be copied first, since the expected
// undo entry carries it along with the one after. Refused batches, injected faults and another
// client's changes drive the failure and retry paths, where the lock must end up free and the undo
// list must gain nothing from a failed write. The key-drawing tests need no service and call the
// static helpers directly with scripted draws.
class StructureWritesTest : public StructureServiceTest {
protected:
    // Fills what the entries of all structural writes share. The caller adds the column, sheet or
    // entity part. Parts left alone keep their defaults and are compared too, so an entry with an
    // unexpected extra part fails the test.
    static UndoableOperation entryOf(OperationType type, const MetaDatas &before, const MetaDatas &after)
    {
        UndoableOperation entry;
        entry.type = type;
        entry.oldMetaDatas = before;
        entry.newMetaDatas = after;
        return entry;
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Columns

TEST_F(StructureWritesTest, AMovePastEitherEndIsLoggedSendsNothingAndPushesNoEntry)
{
    publishItems();
    openStore();
    refuseEveryBatch();
    struct Case {
        const char *column;
        const char *direction;
        const char *line;
    };
    // The columns stand at ID 0, NAME 1, PRICE 2, QTY 3. Moving ID left would give index -1 and
    // moving QTY right index 4, both outside the sheet. "forward" is not "left", so it counts as a
    // move to the right and fails in the same way.
    const Case cases[] = {
        {"ID", "left", "moveColumnInSheet: invalid move, columnIndex=0, direction=left"},
        {"QTY", "right", "moveColumnInSheet: invalid move, columnIndex=3, direction=right"},
        {"QTY", "forward", "moveColumnInSheet: invalid move, columnIndex=3, direction=forward"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Reset for each case, so that the line found was logged by this move and not by an
        // earlier one.
        Logger::resetForTesting();
        runTask(store->moveColumnInSheet(kItems, qs(c.column), qs(c.direction)));
        EXPECT_TRUE(loggedLines().contains(qs(c.line)));
    }
    EXPECT_TRUE(undoEntries().isEmpty());
    EXPECT_EQ(columnNames(serviceStructure(), kItems), QStringList({"ID", "NAME", "PRICE", "QTY"}));
}

TEST_F(StructureWritesTest, AMoveSwapsTheColumnOnTheServiceAndInTheStructureAndRecordsWhereItStood)
{
    publishItems();
    openStore();
    const MetaDatas before = held();
    // Any other word than "left" moves right.
    runTask(store->moveColumnInSheet(kItems, qs("NAME"), qs("onwards")));

    // NAME at index 1 trades places with PRICE at index 2, cells included: i1, Pen, 3, 10 becomes
    // i1, 3, Pen, 10.
    EXPECT_EQ(serviceRows(kItems), SheetMatrix({{"i1", "3", "Pen", "10"}, {"i2", "5", "Ink", "20"}}));
    const MetaDatas after = held();
    EXPECT_EQ(columnNames(after, kItems), QStringList({"ID", "PRICE", "NAME", "QTY"}));
    EXPECT_EQ(serviceStructure(), after);
    ASSERT_EQ(undoEntries().size(), 1);
    UndoableOperation expected = entryOf(OperationType::columnMove, before, after);
    // The index is the one NAME had before the move, 1 and not 2. The direction is recorded as
    // "right" even though the call said "onwards", so an undo has just two words to deal with.
    expected.column = ColumnOperation{kItems, 1, std::nullopt, {}, qs("right")};
    EXPECT_EQ(undoEntries().first(), expected);
}

TEST_F(StructureWritesTest, AColumnAddedAfterTheLastColumnIsAppendedAndBesideAnotherGoesWhereThatOneStands)
{
    publishItems();
    openStore();
    const MetaDatas before = held();
    const PersistentColumnDescriptor stock = stored(qs("STOCK"));
    // QTY is last at index 3, so STOCK lands at index 4. The move then swaps the two, which leaves
    // STOCK at 3 and QTY at 4.
    runTask(store->addPersistentColumn(kItems, ColumnPlace::after(qs("QTY")), stock));
    runTask(store->moveColumnInSheet(kItems, qs("STOCK"), qs("left")));
    // After QTY, which the move put last.
    const PersistentColumnDescriptor colour = stored(qs("COLOUR"));
    runTask(store->addPersistentColumn(kItems, ColumnPlace::after(qs("QTY")), colour));

    const MetaDatas after = held();
    EXPECT_EQ(columnNames(after, kItems), QStringList({"ID", "NAME", "PRICE", "STOCK", "QTY", "COLOUR"}));
    EXPECT_EQ(serviceStructure(), after);
    const SheetMatrix rows = serviceRows(kItems);
    ASSERT_EQ(rows.size(), 2);
    // Five cells for six columns: COLOUR holds no value in any row, so the rows as read end at
    // QTY. The empty cell between 3 and 10 is STOCK, which shows that the move shifted the cells
    // as well.
    EXPECT_EQ(rows.at(0), QStringList({"i1", "Pen", "3", "", "10"}));

    ASSERT_EQ(undoEntries().size(), 3);
    // The structure left by the first addition was not copied at the time. It is taken from the
    // second entry, whose old structure is the state that the first write produced.
    UndoableOperation first = entryOf(OperationType::columnAdd, before, *undoEntries().at(1).oldMetaDatas);
    first.column = ColumnOperation{kItems, 4, stock, {}, std::nullopt};
    EXPECT_EQ(undoEntries().at(0), first);
    // COLOUR follows QTY, which now stands at 4, so its index is 5. An index worked out before the
    // move would have been 4.
    EXPECT_EQ(undoEntries().at(2).column->columnIndex, 5);
    EXPECT_EQ(undoEntries().at(2).newMetaDatas, after);
}

TEST_F(StructureWritesTest, AColumnNamedLikeAStoredColumnOfTheSheetIsRefusedAndNothingIsSent)
{
    publishItems();
    openStore();
    refuseEveryBatch();
    // The clash is with QTY, not with the neighbour NAME, so the name must be compared with all
    // columns of the sheet and not just the one beside the new place.
    EXPECT_THROW(runTask(store->addPersistentColumn(kItems, ColumnPlace::before(qs("NAME")), stored(qs("QTY")))),
                 std::invalid_argument);
    EXPECT_TRUE(undoEntries().isEmpty());
    EXPECT_EQ(columnNames(serviceStructure(), kItems), QStringList({"ID", "NAME", "PRICE", "QTY"}));
    // The refusal leaves through an exception, and the lock has to be released on that way out
    // too, or the next structural write would wait for good.
    EXPECT_FALSE(store->serviceLock().isLocked());
}

TEST_F(StructureWritesTest, DeletingAColumnDropsEveryRuleNamingItAndTheViewsOfItsSheetStopShowingOrSortingByIt)
{
    MetaDatas metadata = itemsStructure();
    SheetDescriptor &items = metadata.sheets.at(kItems);
    // The rules below come in pairs where they can: one names PRICE and has to go, the other does
    // not and has to stay. This tells a targeted removal from one that empties the whole list.
    items.doneColumn = qs("PRICE");
    items.actions = {ActionDescriptor{ActionType::sms, qs("PRICE")}, ActionDescriptor{ActionType::email, qs("NAME")}};
    items.formVirtualColumns = {qs("PRICE"), qs("TOTAL")};
    items.referenceConstraintExceptions = {leafOf({qs("PRICE"), qs("QTY")}), leafOf({qs("NAME")})};
    // The first constraint spans NAME and PRICE. It has to go as a whole: reduced to NAME alone it
    // would be a stricter rule than the one that was set.
    items.uniqueConstraints = {UniqueConstraint{{qs("NAME"), qs("PRICE")}}, UniqueConstraint{{qs("NAME")}}};
    metadata.sheets.insert({qs("Shops"), sheetOf({stored(qs("ID")), stored(qs("TOWN"))}, qs("Shops label"))});
    // The first view shows Items and loses PRICE from its columns. The second shows Shops and also
    // names PRICE, in its columns and as its sort column, but keeps both, because the match is on
    // the sheet a view shows and not on the column name alone or on the sheet that holds the view.
    metadata.sheets.at(qs("Shops")).formDescriptors = {
        FormDescriptor{kItems, qs("Items of the shop"), qs("SHOP"), {}, {qs("PRICE")}, qs("NAME"), true},
        FormDescriptor{qs("Shops"), qs("Same price"), qs("ID"), {}, {qs("PRICE")}, qs("PRICE"), true}};
    metadata.views = {FormDescriptor{kItems, qs("Cheap"), {}, qs("PRICE < 4"), {qs("NAME"), qs("PRICE"), qs("QTY")},
                                     qs("PRICE"), false}};
    // The rows cover three states of the deleted cell: a value in i1, an empty cell in i2, and in
    // i3 a row that ends before the column.
    publish(metadata, {{kItems, {{"i1", "Pen", "3", "10"}, {"i2", "Ink", "", "20"}, {"i3", "Cap"}}},
                       {qs("Shops"), {{"s1", "Lyon"}}}});
    openStore();
    const MetaDatas before = held();

    runTask(store->deleteColumnFromSheet(kItems, qs("PRICE")));

    const MetaDatas after = held();
    EXPECT_EQ(serviceStructure(), after);
    const SheetDescriptor &left = after.sheets.at(kItems);
    EXPECT_EQ(columnNames(after, kItems), QStringList({"ID", "NAME", "QTY"}));
    EXPECT_EQ(left.doneColumn, QString());
    EXPECT_EQ(left.actions, QList<ActionDescriptor>({ActionDescriptor{ActionType::email, qs("NAME")}}));
    EXPECT_EQ(left.formVirtualColumns, QStringList({"TOTAL"}));
    // The exemption that led through PRICE and QTY is gone although QTY still exists: one deleted
    // column on the path is enough.
    EXPECT_EQ(left.referenceConstraintExceptions, QList<ReferenceConstraintException>({leafOf({qs("NAME")})}));
    EXPECT_EQ(left.uniqueConstraints, QList<UniqueConstraint>({UniqueConstraint{{qs("NAME")}}}));
    // The view keeps its condition and loses its sort column; a view of another sheet keeps all.
    EXPECT_EQ(after.views, QList<FormDescriptor>({FormDescriptor{kItems, qs("Cheap"), {}, qs("PRICE < 4"),
                                                                 {qs("NAME"), qs("QTY")}, {}, false}}));
    EXPECT_EQ(after.sheets.at(qs("Shops")).formDescriptors,
              QList<FormDescriptor>({FormDescriptor{kItems, qs("Items of the shop"), qs("SHOP"), {}, {}, qs("NAME"), true},
                                     before.sheets.at(qs("Shops")).formDescriptors.at(1)}));
    // A read pads every row to the widest.
    EXPECT_EQ(serviceRows(kItems), SheetMatrix({{"i1", "Pen", "10"}, {"i2", "Ink", "20"}, {"i3", "Cap", ""}}));

    ASSERT_EQ(undoEntries().size(), 1);
    UndoableOperation expected = entryOf(OperationType::columnDelete, before, after);
    // The entry keeps what a restore needs: the index 2, the full descriptor and one value per
    // row. The short row i3 contributes an empty text, so the values still line up with the rows
    // by position.
    expected.column = ColumnOperation{kItems, 2, before.sheets.at(kItems).columns.at(qs("PRICE")),
                                      {qs("3"), qs(""), qs("")}, std::nullopt};
    EXPECT_EQ(undoEntries().first(), expected);
}

// ---------------------------------------------------------------------------------------------
// Sheets

namespace {

// Clients; Orders (CLIENT → Clients, a picture); Lines (ORDER → Orders, cascade-delete; one
// exemption pinned to Orders, one to Clients); Notes (ORDER → Orders, prevent-remove). Clients
// has a form view on Orders; each sheet has a main view.
MetaDatas ordersWorld()
{
    MetaDatas metadata;
    metadata.sheets.insert({qs("Clients"), sheetOf({stored(qs("ID")), stored(qs("NAME"))}, qs("Clients label"))});
    // In these reference columns the third argument turns on cascade-delete and the fourth
    // prevent-remove. CLIENT has neither, so it neither drags rows along nor blocks a deletion.
    metadata.sheets.insert({qs("Orders"), sheetOf({stored(qs("ID")), referenceTo(qs("CLIENT"), qs("Clients"), false),
                                                    stored(qs("AMOUNT")), stored(qs("PHOTO"), column_type::picture())},
                                                   qs("Orders label"))});
    metadata.sheets.insert({qs("Lines"), sheetOf({stored(qs("ID")), referenceTo(qs("ORDER"), qs("Orders"), true),
                                                   referenceTo(qs("CLIENT"), qs("Clients"), false), stored(qs("QTY"))},
                                                  qs("Lines label"))});
    metadata.sheets.insert({qs("Notes"), sheetOf({stored(qs("ID")), referenceTo(qs("ORDER"), qs("Orders"), false, true)},
                                                  qs("Notes label"))});
    // One view shows Orders and the other Lines, so that deleting Orders must take the first and
    // leave the second.
    metadata.sheets.at(qs("Clients")).formDescriptors = {
        FormDescriptor{qs("Orders"), qs("Orders of the client"), qs("CLIENT"), {}, {qs("AMOUNT")}, {}, true},
        FormDescriptor{qs("Lines"), qs("Lines of the client"), qs("CLIENT"), {}, {qs("QTY")}, {}, true}};
    metadata.sheets.at(qs("Lines")).referenceConstraintExceptions = {pinned({qs("ORDER")}, qs("Orders")),
                                                                     pinned({qs("CLIENT")}, qs("Clients"))};
    for (const char *sheet : {"Clients", "Orders", "Lines", "Notes"})
        metadata.views.append(FormDescriptor{qs(sheet), qs(sheet) + qs(" view"), {}, {}, {qs("ID")}, {}, true});
    return metadata;
}

} // namespace

TEST_F(StructureWritesTest, DeletingASheetTakesItsViewsItsPinnedExemptionsAndTheRowsCascadingFromItAndRecordsThem)
{
    publish(ordersWorld(),
            {{qs("Clients"), {{"c1", "Ann"}}},
             // A row without a key: the sheet's deletion takes it, its empty key drags nothing.
             {qs("Orders"), {{"o1", "c1", "10", "_LOCAL_Orders_p1"}, {"", "c1", "5"}, {"o2", "c1", "7"}}},
             {qs("Lines"), {{"l1", "o1", "c1", "1"}, {"l2", "", "c1", "2"}, {"l3", "o2", "c1", "3"}, {"l4", "o9", "c1", "4"}}},
             // A protected reference holding an empty cell refuses nothing.
             {qs("Notes"), {{"n1", ""}}}});
    openStore();
    // The picture named in the PHOTO cell of o1 is put into the local files, so that the deletion
    // has a file to remove.
    runTask(store->filesStore()->saveFile(qs("_LOCAL_Orders_p1"), "picture"));
    const MetaDatas before = held();

    runTask(store->deleteSheet(qs("Orders")));

    EXPECT_FALSE(serviceSheetNames().contains(qs("Orders")));
    // l1 points to o1 and l3 to o2, so both go with the sheet. l2 has an empty reference, which
    // must not be matched with the empty key of the second order, and l4 points to o9, which
    // Orders does not hold.
    EXPECT_EQ(serviceRows(qs("Lines")), SheetMatrix({{"l2", "", "c1", "2"}, {"l4", "o9", "c1", "4"}}));
    EXPECT_EQ(serviceRows(qs("Notes")), SheetMatrix({{"n1"}}));
    EXPECT_EQ(runTask(store->filesStore()->loadFile(qs("_LOCAL_Orders_p1"))), std::nullopt);

    const MetaDatas after = held();
    EXPECT_EQ(serviceStructure(), after);
    EXPECT_EQ(after.sheets.size(), 3u);
    EXPECT_FALSE(after.sheets.contains(qs("Orders")));
    QStringList viewSheets;
    for (const FormDescriptor &view : after.views)
        viewSheets.append(view.sheet);
    EXPECT_EQ(viewSheets, QStringList({"Clients", "Lines", "Notes"}));
    EXPECT_EQ(after.sheets.at(qs("Clients")).formDescriptors,
              QList<FormDescriptor>({before.sheets.at(qs("Clients")).formDescriptors.at(1)}));
    EXPECT_EQ(after.sheets.at(qs("Lines")).referenceConstraintExceptions,
              QList<ReferenceConstraintException>({pinned({qs("CLIENT")}, qs("Clients"))}));
    // References to the deleted sheet stay as they were.
    EXPECT_EQ(after.sheets.at(qs("Lines")).columns, before.sheets.at(qs("Lines")).columns);
    EXPECT_EQ(after.sheets.at(qs("Notes")).columns, before.sheets.at(qs("Notes")).columns);

    ASSERT_EQ(undoEntries().size(), 1);
    UndoableOperation expected = entryOf(OperationType::sheetDelete, before, after);
    // The rows are recorded at the full width of four cells, the keyless one included, so that the
    // sheet can be written back with the same rows in the same order.
    expected.sheet = SheetOperation{qs("Orders"), {{"o1", "c1", "10", "_LOCAL_Orders_p1"}, {"", "c1", "5", ""},
                                                   {"o2", "c1", "7", ""}}};
    // Each cascaded row is recorded with its values and the key of the row that stood after it: l2
    // followed l1 and l4 followed l3. Both neighbours survive the deletion, so they can serve as
    // anchors for putting the rows back.
    expected.entities = {
        EntityOperation{qs("Lines"), qs("l1"), worldRow({{"ID", "l1"}, {"ORDER", "o1"}, {"CLIENT", "c1"}, {"QTY", "1"}}),
                        {}, qs("l2")},
        EntityOperation{qs("Lines"), qs("l3"), worldRow({{"ID", "l3"}, {"ORDER", "o2"}, {"CLIENT", "c1"}, {"QTY", "3"}}),
                        {}, qs("l4")}};
    EXPECT_EQ(undoEntries().first(), expected);
}

TEST_F(StructureWritesTest, DeletingASheetThatAProtectedReferenceHoldsIsRefusedWithTheRuleAndSendsNothing)
{
    // n1 holds o2, the second order. The check therefore has to look at each row of the sheet and
    // not stop at o1, which has just a cascading reference.
    publish(ordersWorld(), {{qs("Clients"), {{"c1", "Ann"}}},
                            {qs("Orders"), {{"o1", "c1", "10"}, {"o2", "c1", "7"}}},
                            {qs("Lines"), {{"l1", "o1", "c1", "1"}}},
                            {qs("Notes"), {{"n1", "o2"}}}});
    openStore();
    refuseEveryBatch();
    try {
        runTask(store->deleteSheet(qs("Orders")));
        FAIL() << "the deletion was not refused";
    } catch (const StoreReferencedRecordException &e) {
        // The message names the blocking record by sheet and key, and the referring sheet by its
        // label with its name in parentheses.
        EXPECT_STREQ(e.what(), "The record [Orders,o2] is still referenced by column ORDER of sheet Notes label (Notes).");
    }
    EXPECT_TRUE(undoEntries().isEmpty());
    EXPECT_TRUE(serviceSheetNames().contains(qs("Orders")));
    // l1 would have cascaded from o1. It is still there because the refusal comes before any row
    // is deleted.
    EXPECT_EQ(serviceRows(qs("Lines")).size(), 1);
    EXPECT_FALSE(store->serviceLock().isLocked());
}

TEST_F(StructureWritesTest, CreatingASheetWithRowsGivesRowsWithoutAKeyANewOneAndRecordsTheRowsAsSent)
{
    publishItems();
    openStore();
    const MetaDatas before = held();
    const SheetDescriptor tags = sheetOf({stored(qs("ID")), stored(qs("WORD")), stored(qs("NOTE"))}, qs("Tags label"));
    const FormDescriptor view{qs("Tags"), qs("All tags"), {}, {}, {qs("WORD")}, {}, true};
    // The three rows cover a key that is absent, one that is empty, and one that is given but
    // listed after another column. The last also leaves out WORD.
    const QList<RawRow> rows{worldRow({{"WORD", "red"}}), worldRow({{"ID", ""}, {"WORD", "blue"}, {"NOTE", "sky"}}),
                             worldRow({{"NOTE", "kept"}, {"ID", "t3"}})};

    runTask(store->createSheetWithDatas(qs("Tags"), tags, view, rows));

    // The drawn keys are random, so the expected undo entry further down takes them from the rows
    // read back here.
    const QList<QStringList> sent = serviceRows(qs("Tags"));
    ASSERT_EQ(sent.size(), 3);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(QRegularExpression(qs("^[A-Za-z0-9_]{6}$")).match(sent.at(i).value(0)).hasMatch()) << i;
    EXPECT_NE(sent.at(0).value(0), sent.at(1).value(0));
    EXPECT_EQ(sent.at(0).mid(1), QStringList({"red", ""}));
    EXPECT_EQ(sent.at(1).mid(1), QStringList({"blue", "sky"}));
    // The cells follow the columns ID, WORD, NOTE whatever their order in the map, and the absent
    // WORD leaves an empty cell, so "kept" does not slide into its place.
    EXPECT_EQ(sent.at(2), QStringList({"t3", "", "kept"}));

    const MetaDatas after = held();
    EXPECT_EQ(serviceStructure(), after);
    EXPECT_EQ(after.sheets.at(qs("Tags")), tags);
    EXPECT_EQ(after.views.last(), view);
    ASSERT_EQ(undoEntries().size(), 1);
    UndoableOperation expected = entryOf(OperationType::sheetCreate, before, after);
    // The recorded rows must carry the drawn keys and not the empty ones that were passed in. A
    // redo from the entry would otherwise create records under other keys.
    expected.sheet = SheetOperation{qs("Tags"), {{sent.at(0).value(0), "red", ""}, {sent.at(1).value(0), "blue", "sky"},
                                                 {"t3", "", "kept"}}};
    EXPECT_EQ(undoEntries().first(), expected);
}

TEST(NormalizeBatchDatasTest, RowsWithoutAKeyGetANewOneInTheirMapAndEveryRowFollowsTheColumnOrder)
{
    MetaDatas metadata;
    metadata.sheets.insert({qs("Tags"), sheetOf({stored(qs("ID")), stored(qs("WORD")), stored(qs("NOTE"))})});
    QList<RawRow> rows{worldRow({{"NOTE", "n"}, {"WORD", "w"}}), worldRow({{"ID", ""}}), worldRow({{"ID", "k"}, {"X", "x"}})};

    // The rows are changed in place: a drawn key is written into the map as well as into the
    // returned list, and the checks below compare the two.
    const CellRows lists = AsyncStore::_normalizeBatchDatas(qs("Tags"), rows, metadata);

    ASSERT_EQ(lists.size(), 3);
    for (int i = 0; i < 2; ++i) {
        const QString key = rows.at(i).at(qs("ID"));
        EXPECT_EQ(key.size(), 6);
        EXPECT_EQ(lists.at(i).value(0), key);
    }
    EXPECT_EQ(lists.at(0).mid(1), QStringList({"w", "n"}));
    EXPECT_EQ(lists.at(1).mid(1), QStringList({"", ""}));
    // X is not a column of the sheet, so it is left out of the list, while the map itself keeps
    // it.
    EXPECT_EQ(lists.at(2), QStringList({"k", "", ""}));
    EXPECT_EQ(rows.at(2), worldRow({{"ID", "k"}, {"X", "x"}}));

    // A drawn key that a row of the batch holds, given or drawn before, is drawn again.
    QStringList draws{qs("given"), qs("AAAAAA"), qs("AAAAAA"), qs("BBBBBB")};
    QList<RawRow> clashing{worldRow({{"WORD", "a"}}), worldRow({{"ID", "given"}}), worldRow({{"WORD", "b"}})};
    // The first row draws "given", which the second row holds, and then takes AAAAAA. The third
    // row draws AAAAAA, now taken, and settles on BBBBBB. The keys given anywhere in the batch
    // must thus be known before the first draw, since the clash is with a later row.
    AsyncStore::_normalizeBatchDatas(qs("Tags"), clashing, metadata, [&] { return draws.takeFirst(); });
    EXPECT_EQ(clashing.at(0).at(qs("ID")), qs("AAAAAA"));
    EXPECT_EQ(clashing.at(2).at(qs("ID")), qs("BBBBBB"));
    EXPECT_TRUE(draws.isEmpty());

    try {
        AsyncStore::_normalizeBatchDatas(qs("Nowhere"), rows, metadata);
        FAIL() << "an undescribed sheet was normalized";
    } catch (const StoreSheetException &e) {
        EXPECT_STREQ(e.what(), "The sheet Nowhere cannot be found.");
    }
}

// Lists already in the columns' order get the keys and cells that the maps of the same rows get,
// drawn from the same draws: the two ways of creating a sheet send the same rows.
TEST(NormalizeBatchDatasTest, ListsInTheColumnsOrderGetTheKeysTheirMapsGet)
{
    MetaDatas metadata;
    // ID is deliberately not the first column: the key's cell has to be found by name, and a key
    // written to index 0 would overwrite WORD.
    metadata.sheets.insert({qs("Tags"), sheetOf({stored(qs("WORD")), stored(qs("ID")), stored(qs("NOTE"))})});
    // Without a stored ID column the lists have no cell for a key. A key drawn for the map must
    // then not show up in the row that is sent.
    metadata.sheets.insert({qs("Keyless"), sheetOf({stored(qs("WORD"))})});
    // The longest list of draws runs as follows: "given" is held by a row, so A goes to the first
    // row. A is then taken, so B goes to the third. "given" is refused again, so C goes to the
    // last. All six draws are used up.
    const struct {
        const char *name;
        QString sheet;
        QList<RawRow> rows;
        QStringList draws;
    } cases[] = {
        {"no rows", qs("Tags"), {}, {}},
        {"keys given, empty and absent", qs("Tags"),
         {worldRow({{"WORD", "w"}, {"NOTE", "n"}}), worldRow({{"ID", ""}}), worldRow({{"ID", "k"}, {"NOTE", "x"}})},
         {qs("d1"), qs("d2")}},
        {"a draw another row holds, given or drawn", qs("Tags"),
         {worldRow({{"WORD", "a"}}), worldRow({{"ID", "given"}}), worldRow({{"WORD", "b"}}), worldRow({})},
         {qs("given"), qs("A"), qs("A"), qs("B"), qs("given"), qs("C")}},
        {"every key given", qs("Tags"), {worldRow({{"ID", "1"}}), worldRow({{"ID", "2"}, {"WORD", "two"}})}, {}},
        {"a key that is no stored column", qs("Keyless"), {worldRow({{"WORD", "a"}}), worldRow({})}, {}},
    };
    for (const auto &c : cases) {
        const SheetDescriptor &sheet = metadata.sheets.at(c.sheet);
        // The lists the importer makes: the row's cells in the columns' order, empty where absent.
        CellRows lists;
        // A column the map does not hold becomes an empty text, so in a list an absent key and an
        // empty key look alike. Both have to be replaced by a draw.
        for (const RawRow &row : c.rows) {
            QStringList texts;
            for (const auto &[name, column] : sheet.columns)
                texts.append(row.contains(name) ? row.at(name) : QString());
            lists.append(texts);
        }
        // A copy, because normalizing writes the drawn keys into the maps and the cases are
        // constant.
        QList<RawRow> maps = c.rows;
        // The case's draws, then new ones: a key no other holds.
        int mapExtra = 0;
        QStringList mapDraws = c.draws;
        const auto fromMaps = AsyncStore::_normalizeBatchDatas(c.sheet, maps, metadata, [&] {
            return mapDraws.isEmpty() ? qs("extra%1").arg(++mapExtra) : mapDraws.takeFirst();
        });
        // The lists get their own counter and their own copy of the draws. Both ways thus start
        // from the same sequence, and a difference in the rows can come only from how the draws
        // are used.
        int listExtra = 0;
        QStringList listDraws = c.draws;
        ServiceWrites::_drawMissingKeys(c.sheet, lists, metadata, [&] {
            return listDraws.isEmpty() ? qs("extra%1").arg(++listExtra) : listDraws.takeFirst();
        });
        EXPECT_EQ(lists, fromMaps) << c.name;
        // Both ways must use up the scripted draws. Equal rows alone would not show that the
        // refused draws were really asked for.
        EXPECT_TRUE(listDraws.isEmpty() && mapDraws.isEmpty()) << c.name;
        // The key fills the cell that is already there and is not put in front, so the width stays
        // that of the columns. For the sheet without a key column it stays 1.
        for (const QStringList &row : lists)
            EXPECT_EQ(row.size(), qsizetype(sheet.columns.size())) << c.name;
    }

    // The keys land where the lists are held: a later attempt over them draws nothing.
    CellRows lists{{qs("w"), QString(), qs("n")}};
    ServiceWrites::_drawMissingKeys(qs("Tags"), lists, metadata, [] { return qs("once"); });
    ServiceWrites::_drawMissingKeys(qs("Tags"), lists, metadata, []() -> QString {
        ADD_FAILURE() << "a key drawn again";
        return qs("twice");
    });
    EXPECT_EQ(lists, (CellRows{{qs("w"), qs("once"), qs("n")}}));
    EXPECT_THROW(ServiceWrites::_drawMissingKeys(qs("Nowhere"), lists, metadata), StoreSheetException);
}

TEST_F(StructureWritesTest, CreatingAnEmptySheetSavesTheGivenStructureAndRecordsNoRows)
{
    publishItems();
    openStore();
    const MetaDatas before = held();
    // The caller hands over the complete structure with the new sheet already in it, and that very
    // structure must end up both in the store and on the service.
    MetaDatas given = before;
    given.sheets.insert({qs("Tags"), sheetOf({stored(qs("ID")), stored(qs("WORD"))}, qs("Tags label"))});

    runTask(store->createSheet(qs("Tags"), given));

    EXPECT_TRUE(serviceSheetNames().contains(qs("Tags")));
    EXPECT_TRUE(serviceRows(qs("Tags")).isEmpty());
    EXPECT_EQ(held(), given);
    EXPECT_EQ(serviceStructure(), given);
    ASSERT_EQ(undoEntries().size(), 1);
    UndoableOperation expected = entryOf(OperationType::sheetCreate, before, given);
    // The entry still names the created sheet, with an empty list of rows, so undoing it can tell
    // which sheet to delete.
    expected.sheet = SheetOperation{qs("Tags"), {}};
    EXPECT_EQ(undoEntries().first(), expected);
}

// ---------------------------------------------------------------------------------------------
// The frame

TEST_F(StructureWritesTest, APendingJournalRecordReachesTheServiceBeforeTheStructuralBatch)
{
    publishItems();
    openStore();
    // This leaves a record in the journal that is not sent yet. Its four cells are laid out for
    // the structure before STOCK, so it has to go out before the column is inserted.
    runTask(store->createDatas(kItems, worldRow({{"ID", "i3"}, {"NAME", "Cup"}, {"PRICE", "2"}}), {}, false));
    const auto mark = logMark();

    runTask(store->addPersistentColumn(kItems, ColumnPlace::before(qs("NAME")), stored(qs("STOCK"))));

    EXPECT_TRUE(journal().isEmpty());
    // The row went in as i3, Cup, 2 and an empty QTY. The column inserted before NAME then pushed
    // the cells to the right, which gives the empty STOCK at index 1.
    EXPECT_EQ(serviceRows(kItems).at(2), QStringList({"i3", "", "Cup", "2", ""}));
    // The service's log can lag behind its answers, so the text is taken only once the batch
    // request shows up in it.
    ASSERT_TRUE(runUntil([&] { return requestsSince(mark, "POST " + kBatch) == 1; }));
    const std::string log = service().log().substr(mark);
    const auto append = log.find("/rows/multiple");
    ASSERT_NE(append, std::string::npos);
    // Positions in the log stand for order in time: the append of the row has to come before the
    // structural batch.
    EXPECT_LT(append, log.find("POST " + kBatch));
}

TEST_F(StructureWritesTest, AServiceFailureReachesTheCallerWithNoUndoEntryAndTheLockFree)
{
    publishItems();
    openStore();
    // The fault answers one request only, so the move at the end of the test meets a working
    // service again.
    service().setFault("POST", kBatch, 500, R"({"errorCode":"BOOM"})", 0, 1);
    try {
        runTask(store->addPersistentColumn(kItems, ColumnPlace::before(qs("NAME")), stored(qs("STOCK"))));
        FAIL() << "the failure did not reach the caller";
    } catch (const BackStoreHttpException &e) {
        EXPECT_EQ(e.statusCode(), 500);
    }
    EXPECT_TRUE(undoEntries().isEmpty());
    EXPECT_FALSE(store->serviceLock().isLocked());
    EXPECT_EQ(columnNames(serviceStructure(), kItems), QStringList({"ID", "NAME", "PRICE", "QTY"}));

    // A write after the failure shows more than the lock check: the store can go on, and the one
    // undo entry is this move's, not the failed addition's.
    runTask(store->moveColumnInSheet(kItems, qs("NAME"), qs("right")));
    EXPECT_EQ(undoEntries().size(), 1);
}

TEST_F(StructureWritesTest, ABatchTheServiceAcceptedIsNotSentAgainWhenTheRefreshAfterItFails)
{
    publishItems();
    openStore();
    // The refresh after the move meets a 404 once, which the stale-data retry answers with a new
    // attempt: that attempt only refreshes, or the column would move twice.
    service().setFault("GET", "/v1/spreadsheets/" + std::to_string(spreadsheetId), 404,
                       R"({"errorCode":"NOT_FOUND"})", 0, 1);
    runTask(store->moveColumnInSheet(kItems, qs("NAME"), qs("right")));

    // NAME moved by one place. Had the second attempt sent the move again, NAME would have gone
    // past QTY to the end.
    EXPECT_EQ(columnNames(serviceStructure(), kItems), QStringList({"ID", "PRICE", "NAME", "QTY"}));
    EXPECT_EQ(serviceRows(kItems).at(0), QStringList({"i1", "3", "Pen", "10"}));
    EXPECT_EQ(columnNames(held(), kItems), QStringList({"ID", "PRICE", "NAME", "QTY"}));
    // Two attempts were made for one write, so there is one entry: undoing twice would move the
    // column too far.
    EXPECT_EQ(undoEntries().size(), 1);
    EXPECT_EQ(countLines(qs("Stale data detected (404)")), 1);
}

// ---------------------------------------------------------------------------------------------
// Retries after another client changed the structure

TEST_F(StructureWritesTest, AnAdditionRetriedAfterAnotherClientsAdditionKeepsBothColumns)
{
    publishItems();
    openStore();
    // The store does not know of COLOUR and still takes index 4 for the end of the sheet.
    otherClientInsertsColumn(4, qs("COLOUR"));

    // The first attempt is refused as stale with a 409. The second looks up QTY in the structure
    // read again and inserts at 4, which pushes COLOUR to 5 together with its cells.
    runTask(store->addPersistentColumn(kItems, ColumnPlace::after(qs("QTY")), stored(qs("STOCK"))));

    EXPECT_EQ(countLines(qs("Stale data detected (409)")), 1);
    EXPECT_EQ(columnNames(serviceStructure(), kItems), QStringList({"ID", "NAME", "PRICE", "QTY", "STOCK", "COLOUR"}));
    EXPECT_EQ(serviceRows(kItems).at(0), QStringList({"i1", "Pen", "3", "10", "", "x1"}));
    ASSERT_EQ(undoEntries().size(), 1);
    // The old structure in the entry is the one the successful attempt started from. With the one
    // from before the retry, an undo would take the other client's COLOUR away.
    EXPECT_EQ(columnNames(*undoEntries().first().oldMetaDatas, kItems),
              QStringList({"ID", "NAME", "PRICE", "QTY", "COLOUR"}));
    EXPECT_EQ(undoEntries().first().column->columnIndex, 4);
}

TEST_F(StructureWritesTest, ADeletionRetriedAfterAnInsertionBeforeTheColumnDeletesThatSameColumn)
{
    publishItems();
    openStore();
    // The insertion at 1 shifts PRICE from index 2 to 3 and NAME from 1 to 2. A retry with the old
    // index would delete NAME.
    otherClientInsertsColumn(1, qs("COLOUR"));

    runTask(store->deleteColumnFromSheet(kItems, qs("PRICE")));

    EXPECT_EQ(columnNames(serviceStructure(), kItems), QStringList({"ID", "COLOUR", "NAME", "QTY"}));
    EXPECT_EQ(serviceRows(kItems), SheetMatrix({{"i1", "x1", "Pen", "10"}, {"i2", "x2", "Ink", "20"}}));
    ASSERT_EQ(undoEntries().size(), 1);
    const ColumnOperation &column = *undoEntries().first().column;
    // The index and the values both come from the retried attempt: place 3, and the cells 3 and 5
    // that belong to PRICE.
    EXPECT_EQ(column.columnIndex, 3);
    EXPECT_EQ(column.column->name, qs("PRICE"));
    EXPECT_EQ(column.columnValues, QStringList({"3", "5"}));
}

TEST_F(StructureWritesTest, AChangeOfAColumnAnotherClientDeletedFailsAsGoneAndChangesNothing)
{
    publishItems();
    openStore();
    MetaDatas without = itemsStructure();
    without.sheets.at(kItems).columns.erase(qs("PRICE"));
    // The cells go along with the description of the column, so QTY really stands at index 2,
    // where the store still expects PRICE.
    otherClientSavesStructure(without, {BatchOperation::deleteColumn(2, sheetIdOf(kItems))});

    // Not the column standing at its place now (QTY): each change names its column.
    struct Case {
        const char *name;
        std::function<QCoro::Task<>()> change;
    };
    // The calls are wrapped in functions because a task starts running as soon as it is created.
    // Built directly in the table, all four changes would start at once and outside the try block.
    const Case cases[] = {
        {"delete", [this] { return store->deleteColumnFromSheet(kItems, qs("PRICE")); }},
        {"move", [this] { return store->moveColumnInSheet(kItems, qs("PRICE"), qs("left")); }},
        {"add before", [this] {
             return store->addPersistentColumn(kItems, ColumnPlace::before(qs("PRICE")), stored(qs("STOCK")));
         }},
        {"add after", [this] {
             return store->addPersistentColumn(kItems, ColumnPlace::after(qs("PRICE")), stored(qs("STOCK")));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            runTask(c.change());
            ADD_FAILURE() << "changed a column that is gone";
        } catch (const StoreColumnException &e) {
            EXPECT_EQ(e.sheetName(), kItems);
            // In the two additions the column that is gone is the neighbour, so the label is PRICE
            // there too and not the new column's STOCK.
            EXPECT_EQ(e.columnLabel(), qs("PRICE"));
        }
    }

    // Checked once after all four cases: none of them may have touched the service, whichever
    // attempt noticed that the column was gone.
    EXPECT_EQ(serviceStructure(), without);
    EXPECT_EQ(serviceRows(kItems), SheetMatrix({{"i1", "Pen", "10"}, {"i2", "Ink", "20"}}));
    EXPECT_TRUE(undoEntries().isEmpty());
}

TEST_F(StructureWritesTest, ACreatedSheetWhoseStructureAnotherClientChangedMeanwhileFailsStale)
{
    publishItems();
    openStore();
    // Taken before the other client's insertion, so this structure lacks COLOUR, and saving it
    // would drop that column from the description.
    MetaDatas given = held();
    given.sheets.insert({qs("Tags"), sheetOf({stored(qs("ID"))})});
    otherClientInsertsColumn(4, qs("COLOUR"));

    // A change of one column can be worked out again on a newer structure. A whole structure given
    // by the caller cannot, so the stale state is handed to the caller instead of being retried
    // with the same content.
    EXPECT_THROW(runTask(store->createSheet(qs("Tags"), given)), StaleDataException);

    EXPECT_FALSE(serviceSheetNames().contains(qs("Tags")));
    EXPECT_EQ(columnNames(serviceStructure(), kItems), QStringList({"ID", "NAME", "PRICE", "QTY", "COLOUR"}));
    EXPECT_TRUE(undoEntries().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// The structure saved whole

TEST_F(StructureWritesTest, SavingTheStructureRecordsTheStructureBeforeAndTheOneGiven)
{
    publishItems();
    openStore();
    const MetaDatas before = held();
    MetaDatas given = before;
    given.sheets.at(kItems).label = qs("Things");
    given.views.append(FormDescriptor{kItems, qs("All"), {}, {}, {qs("NAME")}, {}, true});

    runTask(store->updateMetadatas(given));

    EXPECT_EQ(serviceStructure(), given);
    EXPECT_EQ(held(), given);
    ASSERT_EQ(undoEntries().size(), 1);
    // No column or sheet part is added: for a structure saved whole, the two structures are all
    // that the entry holds.
    UndoableOperation expected = entryOf(OperationType::metadataChange, before, given);
    EXPECT_EQ(undoEntries().first(), expected);
}

TEST_F(StructureWritesTest, SavingTheStructureOfflineFailsWith401AndKeepsTheJournal)
{
    publishItems();
    openStore();
    // The record is made while the store is online and stays in the journal. Saving a structure
    // must leave it there if it cannot reach the service.
    runTask(store->createDatas(kItems, worldRow({{"ID", "i3"}}), {}, false));
    globalState->setOnline(false);
    MetaDatas given = held();
    given.sheets.at(kItems).label = qs("Things");
    try {
        runTask(store->updateMetadatas(given));
        FAIL() << "saved offline";
    } catch (const BackStoreHttpException &e) {
        EXPECT_EQ(e.statusCode(), 401);
    }
    EXPECT_EQ(journal().size(), 1);
    EXPECT_TRUE(undoEntries().isEmpty());
    EXPECT_FALSE(store->serviceLock().isLocked());
}

TEST_F(StructureWritesTest, AColumnAdditionStartedDuringAStructureSaveRunsAfterItAndBothChangesStay)
{
    publishItems();
    openStore();
    MetaDatas given = held();
    given.sheets.at(kItems).label = qs("Things");
    // The first batch, that of the save, is answered late, which leaves time for the addition to
    // start while the save is under way.
    service().setFault("POST", kBatch, std::nullopt, {}, 300, 1);

    // Both tasks start when they are created, so the save is already running when the addition
    // begins. Waiting for them one after the other below does not put them in sequence: the
    // service lock does.
    QCoro::Task<> save = store->updateMetadatas(given);
    QCoro::Task<> add = store->addPersistentColumn(kItems, ColumnPlace::before(qs("NAME")), stored(qs("STOCK")));
    runTask(std::move(save));
    runTask(std::move(add));

    const MetaDatas after = serviceStructure();
    EXPECT_EQ(after.sheets.at(kItems).label, qs("Things"));
    EXPECT_EQ(columnNames(after, kItems), QStringList({"ID", "STOCK", "NAME", "PRICE", "QTY"}));
    // No stale line may appear: the addition waited for the save. Two overlapping writes would
    // have ended in a refusal and a retry, and the final structure alone would not show that.
    EXPECT_EQ(countLines(qs("Stale data detected")), 0);
    ASSERT_EQ(undoEntries().size(), 2);
    EXPECT_EQ(undoEntries().at(0).type, OperationType::metadataChange);
    // The addition starts from the saved structure, new label included, so undoing it does not
    // bring the old label back.
    EXPECT_EQ(undoEntries().at(1).oldMetaDatas, given);
}

TEST_F(StructureWritesTest, AnotherClientsStructureChangeBeforeTheSaveFailsItStaleAndStays)
{
    publishItems();
    openStore();
    MetaDatas given = held();
    given.sheets.at(kItems).label = qs("Things");
    otherClientInsertsColumn(4, qs("COLOUR"));

    EXPECT_THROW(runTask(store->updateMetadatas(given)), StaleDataException);

    const MetaDatas after = serviceStructure();
    // The label is the old one and COLOUR is there, so the refused save left neither a partial
    // change nor an overwritten column.
    EXPECT_EQ(after.sheets.at(kItems).label, qs("Items label"));
    EXPECT_EQ(columnNames(after, kItems), QStringList({"ID", "NAME", "PRICE", "QTY", "COLOUR"}));
    EXPECT_TRUE(undoEntries().isEmpty());
}

TEST_F(StructureWritesTest, AStructureBuiltOnARevisionTheStoreHasMovedPastIsNotSavedNorIsASheetCreated)
{
    publishItems();
    openStore();
    // The revision the caller's structure is built on, noted before anything changes.
    const QString base = runTask(store->waitForMetadatas())->revision;
    MetaDatas given = held();
    given.sheets.insert({qs("Tags"), sheetOf({stored(qs("ID"))}, qs("Tags label"))});
    // The store sees the other client's column before the caller saves what it built earlier.
    otherClientInsertsColumn(4, qs("COLOUR"));
    // After this refresh the store is up to date, so a comparison of the store with the service
    // would find nothing stale. The revision handed over with the structure is what still shows
    // that it was built on an older state.
    runTask(store->checkAndRefresh());
    ASSERT_NE(runTask(store->waitForMetadatas())->revision, base);
    const auto mark = logMark();

    EXPECT_THROW(runTask(store->updateMetadatas(given, base)), StaleDataException);
    EXPECT_THROW(runTask(store->createSheet(qs("Tags"), given, base)), StaleDataException);

    // Both refusals are decided in the store: no batch goes out for the service to reject.
    EXPECT_EQ(requestsSince(mark, "POST " + kBatch), 0);
    EXPECT_FALSE(serviceSheetNames().contains(qs("Tags")));
    EXPECT_EQ(columnNames(serviceStructure(), kItems), QStringList({"ID", "NAME", "PRICE", "QTY", "COLOUR"}));
    EXPECT_TRUE(undoEntries().isEmpty());

    // Built on the revision held, the same structure goes.
    given = held();
    given.sheets.insert({qs("Tags"), sheetOf({stored(qs("ID"))}, qs("Tags label"))});
    // The structure was copied again from the store and the revision read again with it. The two
    // belong together, as a new revision with the old structure would drop COLOUR.
    runTask(store->createSheet(qs("Tags"), given, runTask(store->waitForMetadatas())->revision));
    EXPECT_EQ(serviceStructure(), given);
}

// ---------------------------------------------------------------------------------------------
// The facade

TEST_F(StructureWritesTest, TheFacadesOnlineOnlyWritesReturnAtOnceOfflineAndTheStructureSaveStillRuns)
{
    publishItems();
    globalState->setOnline(false);
    FrontStore front(backStore);
    front.loadSheet(FileItem{QString::number(spreadsheetId)}, AsyncStore::LocalFiles::memory);
    // The fixture's store is set to the one behind the facade, so that the undo entries checked at
    // the end are those of the facade's writes.
    store = FrontStoreAccess::store(front);
    store->setSyncLoopOn(false);
    store->binaryAsyncStore()->setLoopOn(false);
    refuseEveryBatch();

    // All five calls are made before the first is waited for, and each must be finished already at
    // that point: offline these writes return without suspending.
    std::vector<QCoro::Task<>> calls;
    calls.push_back(front.createSheet(qs("Tags"), itemsStructure()));
    calls.push_back(front.deleteSheet(kItems));
    calls.push_back(front.addPersistentColumn(kItems, ColumnPlace::before(qs("NAME")), stored(qs("STOCK"))));
    calls.push_back(front.deleteColumnFromSheet(kItems, qs("NAME")));
    calls.push_back(front.moveColumnInSheet(kItems, qs("NAME"), qs("right")));
    for (QCoro::Task<> &call : calls) {
        EXPECT_TRUE(call.isReady());
        runTask(std::move(call));
    }
    try {
        // Unlike the five calls above, the structure save goes on to the store when offline and
        // fails there, so the caller learns that nothing was saved.
        runTask(front.updateMetadatas(itemsStructure()));
        FAIL() << "saved offline";
    } catch (const BackStoreHttpException &e) {
        EXPECT_EQ(e.statusCode(), 401);
    }
    EXPECT_TRUE(undoEntries().isEmpty());
    EXPECT_EQ(serviceStructure(), itemsStructure());
    EXPECT_EQ(serviceRows(kItems).size(), 2);
}

TEST_F(StructureWritesTest, TheAccountWideFacadeRefusesStructureWritesButACreationWithRows)
{
    FrontStore front(backStore);
    // Gives the message of the refusal, or a null text if the task ended normally. Other
    // exceptions pass through and fail the test.
    const auto refused = [](QCoro::Task<> task) {
        try {
            runTask(std::move(task));
        } catch (const NoSpreadsheetException &e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    const QString message = qs("No spreadsheet defined");
    EXPECT_EQ(refused(front.updateMetadatas({})), message);
    EXPECT_EQ(refused(front.createSheet(qs("Tags"), {})), message);
    EXPECT_EQ(refused(front.deleteSheet(qs("Tags"))), message);
    EXPECT_EQ(refused(front.addPersistentColumn(qs("Tags"), ColumnPlace::before(qs("ID")), stored(qs("X")))), message);
    EXPECT_EQ(refused(front.deleteColumnFromSheet(qs("Tags"), qs("ID"))), message);
    EXPECT_EQ(refused(front.moveColumnInSheet(qs("Tags"), qs("ID"), qs("left"))), message);
    // Runs on the same facade without a spreadsheet and must end without an exception, otherwise
    // it would leave the test here.
    runTask(front.createSheetWithDatas(qs("Tags"), sheetOf({stored(qs("ID"))}), {}, {worldRow({{"ID", "t1"}})}));
    globalState->setOnline(false);
    // Offline, the deletion returns before it asks for a spreadsheet, so there is no refusal. The
    // structure save does not have that early return and is still refused with the message.
    EXPECT_EQ(refused(front.deleteSheet(qs("Tags"))), QString());
    EXPECT_EQ(refused(front.updateMetadatas({})), message);
}
