// The removal plan: depth-first order, cycles, duplicates, protected rows, failures, rows without
// a key, rows planned where they stand, and the indexed plan against a literal scan.

#include "async_store_fixture.h"
#include "store/async/cascade_remove_plan.h"

#include <QSet>

#include <random>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Opens a store over a few small sheets, asks it to plan the removal of a row by key or by
// position, and compares the outcome with a list worked out by hand. A CascadeRemovePlan is filled
// in place: calls append to its items and medias, so one plan passed to several calls also shows
// that rows planned earlier are not repeated. Where planning fails, the tests look at the
// exception and, in some cases, at what the plan already holds. The last test replaces the
// hand-made lists with LiteralPlan, a plain recursive scan run on the same random sheets as the
// store.
const QString kClients = QStringLiteral("Clients");
const QString kOrders = QStringLiteral("Orders");
const QString kLines = QStringLiteral("Lines");
const QString kNotes = QStringLiteral("Notes");

// Clients ← Orders (cascade) ← Lines (cascade); Notes protect orders.
MetaDatas shop(const QString &notesLabel = QStringLiteral("Order notes"))
{
    MetaDatas metadata;
    metadata.sheets.insert({kClients, sheetOf({stored(QStringLiteral("ID")), stored(QStringLiteral("PHOTO"), column_type::picture())})});
    metadata.sheets.insert({kOrders, sheetOf({stored(QStringLiteral("ID")), referenceTo(QStringLiteral("CLIENT"), kClients, true),
                                              stored(QStringLiteral("FILE"), column_type::document())})});
    metadata.sheets.insert({kLines, sheetOf({stored(QStringLiteral("ID")), referenceTo(QStringLiteral("ORDER"), kOrders, true)})});
    // The two flags are cascade and protect. With false and true a note is not dragged along by
    // its order but blocks the order's removal.
    metadata.sheets.insert({kNotes, sheetOf({stored(QStringLiteral("ID")),
                                             referenceTo(QStringLiteral("ORDER"), kOrders, false, true)},
                                            notesLabel)});
    return metadata;
}

// Cells follow the column order given in shop(). Only n1 protects anything, so c1 can be removed
// while c2 is blocked through o3. The client with a blank key and the blank references of o4, l4
// and n2 are there to catch a plan that matches empty to empty.
const QList<std::pair<QString, SheetMatrix>> kShopRows = {
    {kClients, {{"c1", "_media_1"}, {"c2", ""}, {"", "_media_9"}}},
    {kOrders, {{"o1", "c1", "_LOCAL_Orders_a"}, {"o2", "c1", ""}, {"o3", "c2", ""}, {"o4", "", ""}}},
    {kLines, {{"l1", "o1"}, {"l2", "o2"}, {"l3", "o1"}, {"l4", ""}}},
    {kNotes, {{"n1", "o3"}, {"n2", ""}}},
};

// Writes each item as sheet:key@start, for example "Orders:o2@1", so that one list comparison
// checks sheet, key, position and order together.
QStringList planned(const CascadeRemovePlan &plan)
{
    QStringList items;
    for (const ItemToRemove &item : plan.items)
        items.append(QStringLiteral("%1:%2@%3").arg(item.sheetName, item.primaryKeyValue).arg(item.startIndex));
    return items;
}

QStringList mediasOf(const CascadeRemovePlan &plan)
{
    QStringList medias;
    for (const auto &media : plan.medias)
        medias.append(media.value_or(QStringLiteral("<none>")));
    return medias;
}

class CascadeRemovePlanTest : public AsyncStoreTestBase {
protected:
    std::shared_ptr<AsyncStore> shopStore(const MetaDatas &metadata = shop(), const QList<FileUpdate> &journal = {})
    {
        return openStore(metadata, kShopRows, journal);
    }
};

// The plan as the removal reads literally: one scan of every referring sheet per planned row.
struct LiteralPlan {
    // Held by reference, so the structure must outlive this object. The fields are filled by
    // position in the random test, which makes their order matter.
    const MetaDatas &metadata;
    QHash<QString, RawRows> rows;
    QList<ItemToRemove> items;
    QList<std::optional<QString>> medias;
    // Entries are sheet and key joined by a space. The sheet names used with it contain no space,
    // so two different rows cannot share an entry.
    QSet<QString> visited;

    static std::optional<QString> cell(const RawRow &row, const QString &column)
    {
        const auto found = row.find(column);
        return found == row.end() ? std::nullopt : std::optional<QString>(found->second);
    }

    // Plans one row, then recurses into the rows that refer to it. A failure is thrown through the
    // whole recursion and leaves the items and medias appended so far.
    void plan(const QString &sheet, const QString &key)
    {
        if (visited.contains(sheet + QLatin1Char(' ') + key))
            return;
        // Marked before the recursion below: in a cycle the second arrival at this row returns at
        // once instead of recursing without end.
        visited.insert(sheet + QLatin1Char(' ') + key);
        // Each sheet needs an entry in rows beforehand. On a missing one operator[] would insert,
        // which may move the lists that callers further up the recursion still refer to.
        const RawRows &sheetRows = rows[sheet];
        const SheetDescriptor &descriptor = metadata.sheets.at(sheet);
        int found = -1;
        // The scan does not stop at a match, so the last row with the key wins: with keys a, b, a
        // the search for a gives 2. A row without a key cell compares unequal to any key.
        for (int i = 0; i < sheetRows.size(); ++i) {
            if (cell(sheetRows[i], descriptor.primaryKey) == key)
                found = i;
        }
        if (found < 0)
            throw StoreRecordException(sheet, key);
        // The range is half open, so the row at 2 is planned as 2 to 3. The cell can be
        // dereferenced because it has just compared equal to the key.
        items.append(ItemToRemove{sheet, *cell(sheetRows[found], descriptor.primaryKey), found, found + 1});
        for (const auto &[name, column] : descriptor.columns) {
            // One entry is added per picture or document column, even when the row has no such
            // cell, so the list also records absent values.
            if (column.type == column_type::picture() || column.type == column_type::document())
                medias.append(cell(sheetRows[found], name));
        }
        // Blank reference cells would otherwise count as references to this row, dragging or
        // protecting rows that refer to nothing.
        if (key.isEmpty())
            return;
        for (const auto &[otherName, other] : metadata.sheets) {
            // A sheet's references to itself neither drag nor protect rows.
            if (otherName == sheet)
                continue;
            for (const auto &[columnName, column] : other.columns) {
                if (column.reference != sheet)
                    continue;
                // Cascade is tested first, so a column carrying both flags drags its rows and does
                // not protect.
                if (column.cascadeDelete) {
                    for (const RawRow &row : rows[otherName]) {
                        const auto childKey = cell(row, other.primaryKey);
                        // The child is planned by key, not by its place in this loop. If rows 0
                        // and 2 both have key a and refer here, the first call plans row 2 and the
                        // second returns as visited. Recursing inside the loop gives the
                        // depth-first order.
                        if (cell(row, columnName) == key && childKey)
                            plan(otherName, *childKey);
                    }
                } else if (column.preventRemoveIfReferenced) {
                    for (const RawRow &row : rows[otherName]) {
                        // One referring row is enough to stop, and whether that row is itself
                        // already planned is not considered.
                        if (cell(row, columnName) == key)
                            throw StoreReferencedRecordException(sheet, key, otherName, other.label, columnName);
                    }
                }
            }
        }
    }
};

} // namespace

TEST_F(CascadeRemovePlanTest, RowsComeDepthFirstEachBeforeTheRowsItDrags)
{
    const auto store = shopStore();
    CascadeRemovePlan plan(shop(), false);
    // Client c1 is referred to by o1 and o2. The lines of o1, at 0 and 2, must come before o2,
    // whose own line sits at 1, so positions within a sheet do not rise steadily through the plan.
    runTask(store->prepareCascadeRemove(plan, kClients, QStringLiteral("c1")));
    EXPECT_EQ(planned(plan), QStringList({"Clients:c1@0", "Orders:o1@0", "Lines:l1@0", "Lines:l3@2", "Orders:o2@1",
                                          "Lines:l2@1"}));
    for (const ItemToRemove &item : plan.items)
        EXPECT_EQ(item.endIndex, item.startIndex + 1);
    // The picture of the client, then each order's document.
    EXPECT_EQ(mediasOf(plan), QStringList({"_media_1", "_LOCAL_Orders_a", ""}));
}

TEST_F(CascadeRemovePlanTest, SheetsCascadingToEachOtherEndWithEachRowOnce)
{
    MetaDatas metadata;
    metadata.sheets.insert({QStringLiteral("A"), sheetOf({stored(QStringLiteral("ID")), referenceTo(QStringLiteral("B_REF"), QStringLiteral("B"), true)})});
    metadata.sheets.insert({QStringLiteral("B"), sheetOf({stored(QStringLiteral("ID")), referenceTo(QStringLiteral("A_REF"), QStringLiteral("A"), true)})});
    const auto store = openStore(metadata, {{QStringLiteral("A"), {{"a1", "b1"}, {"a2", "b1"}}},
                                            {QStringLiteral("B"), {{"b1", "a1"}, {"b2", "a2"}}}});
    CascadeRemovePlan plan(metadata, false);
    runTask(store->prepareCascadeRemove(plan, QStringLiteral("A"), QStringLiteral("a1")));
    // a1 drags b1, which refers to it. b1 drags a2 and meets a1 again, which is skipped, and a2
    // then drags b2. No row refers to b2, so the plan ends with four items.
    EXPECT_EQ(planned(plan), QStringList({"A:a1@0", "B:b1@0", "A:a2@1", "B:b2@1"}));
}

TEST_F(CascadeRemovePlanTest, OfTwoRowsWithOneKeyTheLaterIsPlannedUnlessAPositionIsGiven)
{
    const auto store = openStore(shop(), {{kClients, {{"c1", "_media_first"}, {"c1", "_media_second"}}},
                                          {kOrders, {}}, {kLines, {}}, {kNotes, {}}});
    CascadeRemovePlan byKey(shop(), false);
    runTask(store->prepareCascadeRemove(byKey, kClients, QStringLiteral("c1")));
    EXPECT_EQ(planned(byKey), QStringList({"Clients:c1@1"}));
    EXPECT_EQ(mediasOf(byKey), QStringList({"_media_second"}));

    CascadeRemovePlan byPosition(shop(), false);
    // Rows 0 and 1 share the key c1 and both must be planned, so a row given by position cannot be
    // taken as done merely because its key was seen.
    runTask(store->prepareCascadeRemoveAt(byPosition, kClients, 0));
    runTask(store->prepareCascadeRemoveAt(byPosition, kClients, 1));
    // The later row by its key is the one already planned at its position.
    runTask(store->prepareCascadeRemove(byPosition, kClients, QStringLiteral("c1")));
    EXPECT_EQ(planned(byPosition), QStringList({"Clients:c1@0", "Clients:c1@1"}));
    // The sheet has two rows, so position 2 is the first one past the end.
    EXPECT_THROW(runTask(store->prepareCascadeRemoveAt(byPosition, kClients, 2)), std::out_of_range);
}

TEST_F(CascadeRemovePlanTest, AProtectedRowStopsThePlanWithTheReferringSheetsLabelOrName)
{
    for (const QString &label : {QStringLiteral("Order notes"), QString()}) {
        SCOPED_TRACE(label.toStdString());
        // The store is opened with the default label while the plan receives the one under test.
        // The expected text therefore also shows that the label is taken from the plan's
        // structure.
        const auto store = shopStore();
        CascadeRemovePlan plan(shop(label), false);
        try {
            // c2 is not protected itself. Planning reaches its order o3, and note n1 refers to
            // that, so the exception names o3 rather than the row asked for.
            runTask(store->prepareCascadeRemove(plan, kClients, QStringLiteral("c2")));
            ADD_FAILURE() << "a protected row was planned";
        } catch (const StoreReferencedRecordException &e) {
            // Without a label the sheet name stands in, and the message then reads "sheet Notes
            // (Notes)".
            const QString shown = label.isEmpty() ? kNotes : label;
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      QStringLiteral("The record [Orders,o3] is still referenced by column ORDER of sheet ") + shown
                          + QStringLiteral(" (Notes)."));
            EXPECT_EQ(e.referencingSheetLabel(), shown);
        }
        // What was appended before the failure stays.
        EXPECT_EQ(planned(plan), QStringList({"Clients:c2@1", "Orders:o3@2"}));
        EXPECT_EQ(mediasOf(plan), QStringList({"", ""}));
    }
}

TEST_F(CascadeRemovePlanTest, AMissingRowFailsAfterLoggingEveryJournalRecord)
{
    const auto store = shopStore(shop(), {journalRecord("create", kOrders, {{"ID", "o9"}}),
                                          journalRecord("removeFromCache", kClients, {{"ID", "c1"}})});
    CascadeRemovePlan plan(shop(), true);
    // Reset after the store is opened and just before the call, so that the lines read below come
    // from the planning.
    Logger::resetForTesting();
    try {
        runTask(store->prepareCascadeRemove(plan, kClients, QStringLiteral("c1")));
        ADD_FAILURE() << "a missing row was planned";
    } catch (const StoreRecordException &e) {
        EXPECT_EQ(e.sheetName(), kClients);
        EXPECT_EQ(e.primaryKey(), QStringLiteral("c1"));
    }
    const QStringList lines = loggedLines();
    // The creation concerns Orders, a sheet that does not hold the missing row, yet it has to be
    // in the log as well.
    EXPECT_TRUE(lines.contains(QStringLiteral("create o9")));
    EXPECT_TRUE(lines.contains(QStringLiteral("removeFromCache c1")));
    EXPECT_TRUE(plan.items.isEmpty());
}

TEST_F(CascadeRemovePlanTest, ARowPlannedThatTheStoresStructureLacksFailsWithItsSheet)
{
    const auto store = openStore(shop(), kShopRows);
    MetaDatas wider = shop();
    wider.sheets.insert({QStringLiteral("Extra"), sheetOf({stored(QStringLiteral("ID"))})});
    // The copy of the rows exists, so the failure can only come from the sheet's absence in the
    // store's structure, not from rows that cannot be found.
    runTask(store->saveLocalSheetCopy(QStringLiteral("Extra"), {{"e1"}}));
    CascadeRemovePlan plan(wider, false);
    // The rows are read through the store's own structure, which lacks the sheet.
    EXPECT_THROW(runTask(store->prepareCascadeRemove(plan, QStringLiteral("Extra"), QStringLiteral("e1"))),
                 StoreSheetException);
}

TEST_F(CascadeRemovePlanTest, ARowWithoutKeyIsPlannedAloneAndNeitherDragsNorIsProtected)
{
    MetaDatas metadata = shop();
    // Orders without client and notes without order both hold an empty reference cell.
    const auto store = shopStore(metadata);
    CascadeRemovePlan plan(metadata, false);
    // A null key has to match the blank key cell of the client at 2. Order o4 has a blank client
    // and must not be dragged by it.
    runTask(store->prepareCascadeRemove(plan, kClients, QString()));
    EXPECT_EQ(planned(plan), QStringList({"Clients:@2"}));
    EXPECT_EQ(mediasOf(plan), QStringList({"_media_9"}));

    CascadeRemovePlan atPosition(metadata, false);
    // Position 3 is o4, which does have a key. Line l4 and note n2 have blank orders, so they do
    // not refer to it and it is planned alone.
    runTask(store->prepareCascadeRemoveAt(atPosition, kOrders, 3));
    EXPECT_EQ(planned(atPosition), QStringList({"Orders:o4@3"}));
}

TEST_F(CascadeRemovePlanTest, WithTheJournalReplayedPositionsAreThoseOfTheCachedRows)
{
    const auto store = shopStore(shop(), {journalRecord("removeFromCache", kOrders, {{"ID", "o1"}}),
                                          journalRecord("create", kOrders, {{"ID", "o5"}, {"CLIENT", "c1"}})});
    CascadeRemovePlan plan(shop(), true);
    runTask(store->prepareCascadeRemove(plan, kClients, QStringLiteral("c1")));
    // Replay drops o1 and appends o5, leaving o2, o3, o4, o5 at 0 to 3. Lines l1 and l3 still name
    // o1, but as that order is no longer reached they are not planned.
    EXPECT_EQ(planned(plan), QStringList({"Clients:c1@0", "Orders:o2@0", "Lines:l2@1", "Orders:o5@3"}));
    // The created order has no document cell.
    EXPECT_EQ(mediasOf(plan), QStringList({"_media_1", "", "<none>"}));
}

TEST_F(CascadeRemovePlanTest, AWholeSheetPlannedRowByRowReadsEachSheetOnceAndPlansEachRowOnce)
{
    const auto store = shopStore();
    CascadeRemovePlan plan(shop(), false);
    // Stops after o1 and o2, because the next row, o3, is protected by n1 and would fail.
    for (int row = 0; row < 2; ++row)
        runTask(store->prepareCascadeRemoveAt(plan, kOrders, row));
    EXPECT_EQ(planned(plan), QStringList({"Orders:o1@0", "Lines:l1@0", "Lines:l3@2", "Orders:o2@1", "Lines:l2@1"}));
    // Orders, Lines and Notes are read, the last to look for protecting rows. Clients refers to no
    // order, so it is not needed.
    EXPECT_EQ(plan.datasCache.size(), 3);
}

TEST_F(CascadeRemovePlanTest, TheIndexedPlanEqualsTheLiteralScanOnRandomSheets)
{
    // The fixed seed produces the same sheets on each run, so a failing round named by the trace
    // can be repeated.
    std::mt19937 random(917);
    const QStringList sheets = {"S0", "S1", "S2"};
    const QStringList keys = {"a", "b", "c", "d"};
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        MetaDatas metadata;
        QList<std::pair<QString, SheetMatrix>> matrices;
        QHash<QString, RawRows> rows;
        for (const QString &sheet : sheets) {
            PersistentColumns columns;
            columns.insert({QStringLiteral("ID"), stored(QStringLiteral("ID"))});
            columns.insert({QStringLiteral("PIC"), stored(QStringLiteral("PIC"), column_type::picture())});
            for (int r = 0; r < 2; ++r) {
                const QString name = QStringLiteral("R%1").arg(r);
                // 0 makes the reference cascade, 1 makes it protect and 2 gives it neither effect.
                // The target may be the sheet itself, which covers self-references.
                const int mode = int(random() % 3);
                columns.insert({name, referenceTo(name, sheets[int(random() % 3)], mode == 0, mode == 1)});
            }
            metadata.sheets.insert({sheet, SheetDescriptor::fromUserValues(QString(), columns, {}, {}, QString(), {})});
            SheetMatrix matrix;
            RawRows raw;
            // Zero to five rows with keys drawn from four values: empty sheets, missing keys and
            // duplicate keys all can occur, and five rows are certain to repeat a key.
            const int count = int(random() % 6);
            for (int i = 0; i < count; ++i) {
                // About one reference in four is blank, to exercise the rule that blank cells
                // refer to nothing.
                const QString refs[] = {random() % 4 ? keys[int(random() % 4)] : QString(),
                                        random() % 4 ? keys[int(random() % 4)] : QString()};
                const QStringList cells = {keys[int(random() % 4)], QStringLiteral("p%1").arg(i), refs[0], refs[1]};
                matrix.append(cells);
                RawRow row;
                int j = 0;
                // Pairs cells with columns by position, so walking the columns has to yield ID,
                // PIC, R0, R1. A column added or renamed must keep that order in step with cells.
                for (const auto &[name, column] : columns)
                    row.insert({name, cells[j++]});
                raw.append(row);
            }
            matrices.append({sheet, matrix});
            rows.insert(sheet, raw);
        }
        const auto store = openStore(metadata, matrices);
        const QString sheet = sheets[int(random() % 3)];
        const QString key = keys[int(random() % 4)];

        LiteralPlan literal{metadata, rows, {}, {}, {}};
        QString literalFailure;
        try {
            literal.plan(sheet, key);
        } catch (const std::exception &e) {
            literalFailure = QString::fromUtf8(e.what());
        }
        CascadeRemovePlan plan(metadata, false);
        QString failure;
        try {
            runTask(store->prepareCascadeRemove(plan, sheet, key));
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        // Both texts are empty when both plans succeed. Otherwise the messages must agree, which
        // pins the row and the column at which planning stopped.
        EXPECT_EQ(failure, literalFailure);
        // Compared after failures too, so the part planned before the exception has to match in
        // content and order.
        EXPECT_EQ(plan.items, literal.items);
        EXPECT_EQ(plan.medias, literal.medias);
    }
}
