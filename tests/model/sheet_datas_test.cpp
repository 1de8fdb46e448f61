/*
 * Checks the indexes a SheetDatas builds over its rows, mostly by comparing its answers with a
 * plain model: a fresh full build, a scan of the rows, a QHash or ordinary maps. Small helpers
 * turn literal cells into rows on a shared name registry and into sheets keyed by ID. From there
 * the tests take the index paths in turn: built whole, taken over from an earlier sheet, edited in
 * place, shared with a copy, or built on another thread and installed. Edits in place are closed
 * with finishEdits before answers are compared. Random tests use fixed seeds, so a failing round
 * and step can be repeated.
 */
#include "model/sheet_datas.h"

#include "model/error_variable.h"
#include "store/front/list_datas.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <utility>

using namespace tabulon;

namespace {

using Cells = std::initializer_list<std::pair<const char *, const char *>>;

// An empty reference gives a plain string column and a non-empty one a reference column, which is
// what decides whether the sheet keeps a foreign key index for it. The name is passed twice, and
// the first flag is set for the column called ID.
PersistentColumnDescriptor columnOfSheetDatas(const QString &name, const QString &reference = {})
{
    return PersistentColumnDescriptor(name, reference.isEmpty() ? column_type::string() : column_type::reference(),
                                      TypeSpecificDescriptor{}, name, reference, name == QLatin1String("ID"), false,
                                      false, false);
}

// Orders: ID, Client (a reference to Clients), Note.
PersistentColumns orderColumns()
{
    PersistentColumns columns;
    // Client is the one reference column here, so it alone gets a foreign key index; lookups on ID
    // or Note as a foreign key go through a scan instead.
    for (const auto &c : {columnOfSheetDatas(QStringLiteral("ID")), columnOfSheetDatas(QStringLiteral("Client"), QStringLiteral("Clients")),
                          columnOfSheetDatas(QStringLiteral("Note"))})
        columns.insert({c.name, c});
    return columns;
}

// Builds a sheet whose rows share one registry of cell names. A name left out of a row's list
// leaves that row without the cell, which the tests treat differently from a cell holding empty
// text. The lists are read only during this call, so temporary braces are enough.
SheetDatas ordersOf(std::initializer_list<Cells> rows)
{
    const auto keys = std::make_shared<RowKeys>();
    std::vector<RowValues> values;
    for (const Cells &cells : rows) {
        RowValues row(keys);
        for (const auto &[name, text] : cells)
            row.insert(QString::fromUtf8(name), UIValue(QString::fromUtf8(text)));
        values.push_back(std::move(row));
    }
    return SheetDatas(std::move(values), orderColumns(), {}, QStringLiteral("ID"), {QStringLiteral("Note")});
}

// Lists the Note texts in the order the rows were returned, so comparisons also check order. The
// text is dereferenced unchecked: pass only rows that have a Note cell.
QStringList notesOf(const std::vector<const RowValues *> &rows)
{
    QStringList notes;
    for (const RowValues *row : rows)
        notes.append(*row->text(QStringLiteral("Note")));
    return notes;
}

QString noteOf(const RowValues *row)
{
    return row ? *row->text(QStringLiteral("Note")) : QStringLiteral("<none>");
}

// With no rows the reference column still has its entry, holding an empty hash: the size is 1 for
// Client, and Note has none. Lookups by key, by reference and by scan must all come back empty
// rather than fail.
TEST(SheetDatasTest, EmptySheetHasEmptyIndexes)
{
    const SheetDatas datas = ordersOf({});
    EXPECT_EQ(datas.primaryKeyCount(), 0);
    ASSERT_EQ(datas.foreignKeyIndexes().size(), 1u);
    EXPECT_TRUE(datas.foreignKeyIndexes().at(QStringLiteral("Client")).isEmpty());
    EXPECT_EQ(datas.getIndiceByPrimaryKey(QStringLiteral("1")), std::nullopt);
    EXPECT_EQ(datas.getDataByPrimaryKey(QStringLiteral("1")), nullptr);
    EXPECT_TRUE(datas.getDatasByForeignKey(QStringLiteral("Client"), QStringLiteral("C1")).empty());
    EXPECT_TRUE(datas.getDatasByForeignKey(QStringLiteral("Note"), QStringLiteral("x")).empty());
    EXPECT_TRUE(datas.virtualValues().empty());
}

// The foreign index maps a reference text to the primary keys of the rows holding it, in row
// order: C1 gives keys 1 and 3, which then resolve to the rows "first" and "third". Row positions
// count from 0, so key 2 is at 1.
TEST(SheetDatasTest, IndexesRowsByPrimaryKeyAndReferenceInRowOrder)
{
    const SheetDatas datas = ordersOf({{{"ID", "1"}, {"Client", "C1"}, {"Note", "first"}},
                                       {{"ID", "2"}, {"Client", "C2"}, {"Note", "second"}},
                                       {{"ID", "3"}, {"Client", "C1"}, {"Note", "third"}}});
    EXPECT_EQ(datas.getIndiceByPrimaryKey(QStringLiteral("2")), 1);
    EXPECT_EQ(noteOf(datas.getDataByPrimaryKey(QStringLiteral("3"))), QStringLiteral("third"));
    EXPECT_EQ(datas.foreignKeyIndexes().at(QStringLiteral("Client")).value(QStringLiteral("C1")),
              (QStringList{QStringLiteral("1"), QStringLiteral("3")}));
    EXPECT_EQ(notesOf(datas.getDatasByForeignKey(QStringLiteral("Client"), QStringLiteral("C1"))),
              (QStringList{QStringLiteral("first"), QStringLiteral("third")}));
    EXPECT_TRUE(datas.getDatasByForeignKey(QStringLiteral("Client"), QStringLiteral("C9")).empty());
}

// Both rows put key 1 under C1, so the list for C1 holds that key twice. Each entry is then
// resolved through the primary index, where row 1 has replaced row 0, and so "new" comes back
// twice and "old" not at all.
TEST(SheetDatasTest, DuplicateKeysLastRowWinsAndIsListedTwice)
{
    const SheetDatas datas = ordersOf({{{"ID", "1"}, {"Client", "C1"}, {"Note", "old"}},
                                       {{"ID", "1"}, {"Client", "C1"}, {"Note", "new"}}});
    EXPECT_EQ(datas.getIndiceByPrimaryKey(QStringLiteral("1")), 1);
    EXPECT_EQ(noteOf(datas.getDataByPrimaryKey(QStringLiteral("1"))), QStringLiteral("new"));
    EXPECT_EQ(notesOf(datas.getDatasByForeignKey(QStringLiteral("Client"), QStringLiteral("C1"))),
              (QStringList{QStringLiteral("new"), QStringLiteral("new")}));
}

// A row with no ID cell has no key to list under its reference, so asking for C1 finds nothing
// although the row holds it. Note is not a reference column, so its lookup scans the rows and does
// find the keyless one.
TEST(SheetDatasTest, RowWithoutPrimaryKeyCellIsFoundOnlyByTheScan)
{
    const SheetDatas datas = ordersOf({{{"Client", "C1"}, {"Note", "keyless"}},
                                       {{"ID", ""}, {"Client", "C2"}, {"Note", "empty key"}}});
    // Counts the empty key of the second row; the first row, with no ID cell, adds nothing.
    EXPECT_EQ(datas.primaryKeyCount(), 1);
    EXPECT_EQ(datas.getIndiceByPrimaryKey(QString()), 1); // an empty key is indexed like any other
    EXPECT_TRUE(datas.getDatasByForeignKey(QStringLiteral("Client"), QStringLiteral("C1")).empty());
    EXPECT_EQ(notesOf(datas.getDatasByForeignKey(QStringLiteral("Note"), QStringLiteral("keyless"))),
              QStringList{QStringLiteral("keyless")});
    EXPECT_EQ(notesOf(datas.getDatasByForeignKey(QStringLiteral("Client"), QStringLiteral("C2"))),
              QStringList{QStringLiteral("empty key")});
}

// The two lookups treat empty text differently. The index over Client leaves out empty references,
// while the scan over Note compares texts, and a null QString equals an empty one, so rows 1 and 3
// match.
TEST(SheetDatasTest, EmptyReferenceIsNotIndexedWhileTheScanMatchesEmptyCells)
{
    const SheetDatas datas = ordersOf({{{"ID", "1"}, {"Client", ""}, {"Note", ""}},
                                       {{"ID", "2"}, {"Note", "x"}},
                                       {{"ID", "3"}, {"Client", "C1"}, {"Note", ""}}});
    EXPECT_FALSE(datas.foreignKeyIndexes().at(QStringLiteral("Client")).contains(QString()));
    EXPECT_TRUE(datas.getDatasByForeignKey(QStringLiteral("Client"), QString()).empty());
    const auto emptyNotes = datas.getDatasByForeignKey(QStringLiteral("Note"), QString());
    ASSERT_EQ(emptyNotes.size(), 2u);
    EXPECT_EQ(*emptyNotes[0]->text(QStringLiteral("ID")), QStringLiteral("1"));
    EXPECT_EQ(*emptyNotes[1]->text(QStringLiteral("ID")), QStringLiteral("3"));
    // A column that no row holds is scanned and matches nothing.
    EXPECT_TRUE(datas.getDatasByForeignKey(QStringLiteral("Other"), QString()).empty());
}

// Each row made without a registry numbers its names in its own insertion order: Note, ID in the
// first and ID, Client, Note in the second. A build that reused the first row's cell positions for
// the second would read the wrong cells.
TEST(SheetDatasTest, RowsOfDifferentRegistriesAreIndexedAlike)
{
    RowValues first;
    first.insert(QStringLiteral("Note"), UIValue(QStringLiteral("a")));
    first.insert(QStringLiteral("ID"), UIValue(QStringLiteral("1")));
    RowValues second;
    second.insert(QStringLiteral("ID"), UIValue(QStringLiteral("2")));
    second.insert(QStringLiteral("Client"), UIValue(QStringLiteral("C1")));
    second.insert(QStringLiteral("Note"), UIValue(QStringLiteral("b")));
    std::vector<RowValues> rows;
    rows.push_back(first);
    rows.push_back(second);
    const SheetDatas datas(std::move(rows), orderColumns(), {}, QStringLiteral("ID"), {});
    EXPECT_EQ(datas.getIndiceByPrimaryKey(QStringLiteral("1")), 0);
    EXPECT_EQ(notesOf(datas.getDatasByForeignKey(QStringLiteral("Client"), QStringLiteral("C1"))),
              QStringList{QStringLiteral("b")});
}

// Indexes taken over from an earlier SheetDatas must be those a full build gives.
void expectSameIndexes(const SheetDatas &incremental, const SheetDatas &full)
{
    // Foreign index lists are compared as lists, so the order of keys and their repetitions must
    // match too, not just the set of keys.
    EXPECT_EQ(incremental.primaryIndexEntries(), full.primaryIndexEntries());
    EXPECT_EQ(incremental.foreignKeyIndexes(), full.foreignKeyIndexes());
    EXPECT_EQ(incremental.rows(), full.rows());
}

// Returns a copy, so the sheet it came from keeps its rows when the copy is changed or moved away.
std::vector<RowValues> rowsOf(const SheetDatas &datas)
{
    return datas.rows();
}

// Builds through the constructor that is also given an earlier sheet, whose indexes may be taken
// over. Apart from that argument it must match fullBuildOf, or the two results could not be
// compared.
SheetDatas after(const SheetDatas &previous, std::vector<RowValues> rows)
{
    return SheetDatas(std::move(rows), orderColumns(), {}, QStringLiteral("ID"), {}, previous);
}

// The yardstick for after: the same arguments without an earlier sheet, so nothing can be carried
// over from one.
SheetDatas fullBuildOf(std::vector<RowValues> rows)
{
    return SheetDatas(std::move(rows), orderColumns(), {}, QStringLiteral("ID"), {});
}

// The starting rows already hold the awkward cases: key 1 at rows 0 and 2, and a last row with a
// reference but no key. Each case below changes them in one way, and the sheet continued from them
// must equal one built from scratch.
TEST(SheetDatasTest, IndexesTakenOverFromThePreviousRowsEqualAFullBuild)
{
    const SheetDatas previous = ordersOf({{{"ID", "1"}, {"Client", "C1"}, {"Note", "a"}},
                                          {{"ID", "2"}, {"Client", "C2"}, {"Note", "b"}},
                                          {{"ID", "1"}, {"Client", "C1"}, {"Note", "c"}},
                                          {{"Client", "C2"}, {"Note", "keyless"}}});
    // Takes the row by value, so the base rows stay as they were and can be reused by the next
    // case.
    auto cell = [](RowValues row, const char *name, const char *text) {
        row.insert(QString::fromUtf8(name), UIValue(QString::fromUtf8(text)));
        return row;
    };
    const std::vector<RowValues> base = rowsOf(previous);
    // The cases are chosen for where an index entry has to move. Changing row 2's key from 1 to 3
    // must bring key 1 back to row 0; giving the keyless row key 2 moves that key from row 1 to
    // row 3; removing row 1 drops key 2 and shifts key 1 from 2 to 1. A row put at the front
    // shifts all the others by one, so key 1 ends at 3.
    const struct {
        const char *name;
        std::vector<RowValues> rows;
    } cases[] = {
        {"a note changed", {base[0], cell(base[1], "Note", "B"), base[2], base[3]}},
        {"a key changed", {base[0], cell(base[1], "ID", "9"), base[2], base[3]}},
        {"a duplicate key changed: the earlier row wins again", {base[0], base[1], cell(base[2], "ID", "3"), base[3]}},
        {"a key emptied", {base[0], cell(base[1], "ID", ""), base[2], base[3]}},
        {"a key cell given to a keyless row", {base[0], base[1], base[2], cell(base[3], "ID", "2")}},
        {"a reference changed", {cell(base[0], "Client", "C2"), base[1], base[2], base[3]}},
        {"a reference emptied", {base[0], cell(base[1], "Client", ""), base[2], base[3]}},
        {"a row removed in the middle", {base[0], base[2], base[3]}},
        {"the last row removed", {base[0], base[1], base[2]}},
        {"rows appended, a duplicate and an empty key among them",
         {base[0], base[1], base[2], base[3], cell(base[1], "Note", "dup"), cell(base[0], "ID", ""),
          cell(base[3], "Note", "keyless again")}},
        {"a row inserted at the front", {cell(base[1], "ID", "0"), base[0], base[1], base[2], base[3]}},
        {"every row removed", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectSameIndexes(after(previous, c.rows), fullBuildOf(c.rows));
    }

    // Rows of a registry of their own, and a previous build with another key column.
    RowValues own;
    // This row has its own registry, with Client before ID and no Note cell. Put in place of row
    // 1, it forces the takeover to compare and read cells by name and not by position.
    own.insert(QStringLiteral("Client"), UIValue(QStringLiteral("C1")));
    own.insert(QStringLiteral("ID"), UIValue(QStringLiteral("2")));
    const std::vector<RowValues> mixed = {base[0], own, base[2], base[3]};
    expectSameIndexes(after(previous, mixed), fullBuildOf(mixed));
    // The same rows keyed by Note give entries such as "a" and "keyless". None of them may survive
    // into the sheet keyed by ID, although the rows themselves have not changed; a takeover that
    // compared only rows would miss this.
    const SheetDatas byNote(rowsOf(previous), orderColumns(), {}, QStringLiteral("Note"), {});
    const SheetDatas rekeyed(rowsOf(previous), orderColumns(), {}, QStringLiteral("ID"), {}, byNote);
    expectSameIndexes(rekeyed, previous);
}

// Chains eight takeovers per round, each from the sheet the previous step produced, so an index
// that goes slightly wrong in one step is carried on and shows up in a later comparison.
TEST(SheetDatasTest, AChainOfTakenOverIndexesEqualsAFullBuildOnRandomEdits)
{
    std::mt19937 random(7331);
    // So few texts make duplicate keys, shared references and empty cells common in sheets of a
    // handful of rows.
    const QStringList texts = {"", "1", "2", "3", "4"};
    auto pick = [&] { return texts[int(random() % texts.size())]; };
    auto randomRow = [&](const std::shared_ptr<RowKeys> &keys) {
        RowValues row(keys);
        for (const char *name : {"ID", "Client", "Note"}) {
            // Leaves out about one cell in five, so rows without a key or without a reference
            // occur as well as rows where those are empty.
            if (random() % 5 != 0)
                row.insert(QString::fromUtf8(name), UIValue(pick()));
        }
        return row;
    };
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        const auto keys = std::make_shared<RowKeys>();
        std::vector<RowValues> rows;
        // Starts from 0 to 5 rows, so some chains begin with an empty sheet.
        for (int i = int(random() % 6); i > 0; --i)
            rows.push_back(randomRow(keys));
        std::shared_ptr<SheetDatas> current = std::make_shared<SheetDatas>(fullBuildOf(rows));
        for (int step = 0; step < 8; ++step) {
            // Half of the steps change one cell, a quarter append and a quarter remove a row. The
            // emptiness checks also keep the modulo from dividing by zero.
            switch (random() % 4) {
            case 0:
                rows.push_back(randomRow(keys));
                break;
            case 1:
                if (!rows.empty())
                    rows.erase(rows.begin() + int(random() % rows.size()));
                break;
            default:
                if (!rows.empty()) {
                    const char *names[] = {"ID", "Client", "Note"};
                    rows[random() % rows.size()].insert(QString::fromUtf8(names[random() % 3]), UIValue(pick()));
                }
                break;
            }
            // Continues from the last step's sheet and not from the round's first one. The
            // comparison with a full build of the same rows is made after each step, so the trace
            // names the step at which the two part.
            auto next = std::make_shared<SheetDatas>(after(*current, rows));
            expectSameIndexes(*next, fullBuildOf(rows));
            current = next;
        }
    }
}

// The description given to the constructor must come back unchanged. The cache of computed values
// is sized by its user: here it takes two rows although the sheet has none, and keeps what is
// written through it.
TEST(SheetDatasTest, KeepsItsDescriptionAndAWritableVirtualValueCache)
{
    VirtualColumns virtualColumns;
    const VirtualColumnDescriptor total(QStringLiteral("Total"), column_type::number(), NumberFormatDescriptor{}, {},
                                        {}, {}, QStringLiteral("1 + 1"));
    virtualColumns.insert({total.name, total});
    SheetDatas datas({}, orderColumns(), virtualColumns, QStringLiteral("ID"), {QStringLiteral("Note")});
    EXPECT_EQ(datas.primaryKey(), QStringLiteral("ID"));
    EXPECT_EQ(datas.refDisplayName(), QStringList{QStringLiteral("Note")});
    EXPECT_EQ(datas.columns(), orderColumns());
    EXPECT_EQ(datas.virtualColumns(), virtualColumns);
    datas.virtualValues().resize(2);
    datas.virtualValues()[1][QStringLiteral("Total")] = TypedValue::fromInteger(2);
    EXPECT_EQ(datas.virtualValues()[1].at(QStringLiteral("Total")), TypedValue::fromInteger(2));
}

// Kept computed values read as the maps they were given, whichever way they were put in (a
// list's keep into an empty cache or over kept rows, a write through a row's map, a resize, an
// assign) and whichever way they are read (in place, or as the row's map): random edits over
// values of every kind and names in every order, checked against plain maps after each.
TEST(SheetDatasTest, KeptComputedValuesReadAsTheMapsTheyWereGiven)
{
    // An error value needs no real exception behind it; a null exception_ptr is enough for it to
    // be stored and compared.
    const auto error = std::make_shared<const ErrorVariable>(QStringLiteral("1 +"), std::exception_ptr());
    // One or more values for each kind used here, with the edges that a compact storage could
    // lose: the largest qint64, which a double cannot hold exactly, a huge negative real, a null
    // text, and an empty value, which must stay distinct from a missing name.
    const std::vector<TypedValue> values = {
        TypedValue(),
        TypedValue::fromInteger(-7),
        TypedValue::fromInteger(std::numeric_limits<qint64>::max()),
        TypedValue::fromReal(2.5),
        TypedValue::fromReal(-1e300),
        TypedValue::fromBoolean(true),
        TypedValue::fromBoolean(false),
        TypedValue::fromText(QStringLiteral("Paris")),
        TypedValue::fromText(QString()),
        TypedValue::fromDateTime(DateTime::utc(2024, 2, 29, 13, 5, 9)),
        TypedValue::fromList({TypedValue::fromInteger(1), TypedValue::fromText(QStringLiteral("x"))}),
        TypedValue::fromCell(RequestResultCell{QStringLiteral("Clients"), QStringLiteral("c1")}),
        TypedValue::fromError(error),
    };
    const QStringList names = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")};
    std::mt19937 random(20261217);
    // The count must not be 0, since it is a divisor; the calls below on possibly empty containers
    // check for that first.
    const auto pick = [&random](size_t count) { return size_t(random() % count); };
    // A map of a few names in a random order (mostly the same order, as lists give them).
    const auto randomMap = [&] {
        // One map in four gets its names shuffled, and each name is then kept two times in three.
        // Rows therefore differ both in which names they hold and in the order these were
        // inserted, and some maps come out empty.
        QStringList order = names;
        if (pick(4) == 0)
            std::shuffle(order.begin(), order.end(), random);
        VirtualValues map;
        for (const QString &name : order) {
            if (pick(3) != 0)
                map.insert({name, values[pick(values.size())]});
        }
        return map;
    };

    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        SheetDatas datas({}, orderColumns(), {}, QStringLiteral("ID"), {});
        // The model: the same edits are applied to these plain maps and to the cache, and the two
        // are compared in full after each step. An edit added to one side must be added to the
        // other.
        std::vector<VirtualValues> expected;
        for (int step = 0; step < 60; ++step) {
            SCOPED_TRACE(step);
            // Two of the six outcomes are a list's keep, the others one each. Some branches do
            // nothing when there are no rows, but the comparison after the switch still runs.
            switch (pick(6)) {
            case 0:
            case 1: {
                // A list's keep: some rows given, the others as they were.
                VirtualValuesTable entries;
                std::vector<int> rows;
                // Up to 29 rows, about half of them skipped. With a count of 10 where only rows 2
                // and 7 are given, an empty cache must grow to 8 rows, and the rows in between
                // must read as empty.
                const size_t count = pick(30);
                for (size_t row = 0; row < count; ++row) {
                    if (pick(2) == 0)
                        continue;
                    const VirtualValues map = randomMap();
                    entries.set(row, map);
                    rows.push_back(int(row));
                    // Grows just as far as the last row given. Rows already kept beyond it stay,
                    // because a keep covers part of the cache and does not cut it down.
                    if (expected.size() <= row)
                        expected.resize(row + 1);
                    expected[row] = map;
                }
                // The generation is read right at the call, so nothing has changed the cache
                // between that reading and the keep. The row numbers go along with the table to
                // tell rows given as empty maps from rows not given at all.
                datas.keepVirtualValues(Context(), datas.virtualGeneration(), std::move(entries), rows);
                break;
            }
            case 2:
                if (!expected.empty()) {
                    const size_t row = pick(expected.size());
                    const QString &name = names[qsizetype(pick(size_t(names.size())))];
                    const TypedValue &value = values[pick(values.size())];
                    // Writes through the row's map: an existing name is overwritten and a missing
                    // one added, on both sides alike.
                    datas.virtualValues()[row][name] = value;
                    expected[row][name] = value;
                }
                break;
            case 3: {
                // Goes either way, since 0 to 34 may be below or above the present size. Rows that
                // are cut off and later regrown must come back empty and not with their old
                // values.
                const size_t rows = pick(35);
                datas.virtualValues().resize(rows);
                expected.resize(rows);
                break;
            }
            case 4:
                // A quarter of these steps give every row the same map, three eighths clear the
                // cache, and the rest leave it as it is. Writing to one row after an assign must
                // not show in the others.
                if (pick(4) == 0) {
                    const VirtualValues map = randomMap();
                    const size_t rows = pick(20);
                    datas.virtualValues().assign(rows, map);
                    expected.assign(rows, map);
                } else if (pick(2) == 0) {
                    datas.clearVirtualValues();
                    expected.clear();
                }
                break;
            default:
                // A row read as a map now and then: it reads from that map from then on.
                if (!expected.empty()) {
                    const size_t row = pick(expected.size());
                    // Asking for the map changes how this row is held from then on, so later steps
                    // mix rows in both forms within one cache.
                    const VirtualValues *map = datas.virtualValuesOf(Context(), int(row));
                    ASSERT_NE(map, nullptr);
                    EXPECT_EQ(*map, expected[row]);
                }
                break;
            }

            ASSERT_EQ(datas.virtualValues().size(), expected.size());
            for (size_t row = 0; row < expected.size(); ++row) {
                SCOPED_TRACE(row);
                const VirtualValuesTable::Row read = datas.virtualRowOf(Context(), int(row));
                ASSERT_TRUE(read);
                VirtualValues inPlace;
                // The insert must succeed for each name visited: a name reported twice, say an old
                // value and its replacement, would fail here even if the resulting map looked
                // right.
                read.forEach([&inPlace](const QString &name, const TypedValue &value) {
                    EXPECT_TRUE(inPlace.insert({name, value}).second);
                });
                EXPECT_EQ(inPlace, expected[row]);
                EXPECT_EQ(read.empty(), expected[row].empty());
                // Asks for all four names, held or not. A name the row lacks must give nullopt,
                // while a name holding an empty value must give that value.
                for (const QString &name : names) {
                    const auto found = expected[row].find(name);
                    EXPECT_EQ(read.find(name), found == expected[row].end()
                                                   ? std::nullopt
                                                   : std::optional<TypedValue>(found->second))
                        << name.toStdString();
                }
            }
            // One past the last row must read as no row, which is different from a row that is
            // present but empty.
            EXPECT_FALSE(datas.virtualRowOf(Context(), int(expected.size())));
            // Read as maps, on a copy: the cache itself keeps reading in place.
            const VirtualValuesTable copy = datas.virtualValues();
            size_t row = 0;
            for (const VirtualValues &map : copy)
                EXPECT_EQ(map, expected[row++]);
            EXPECT_EQ(row, expected.size());
        }
    }
}

// Note exists both as a stored and as a virtual column, and the stored one wins: its type is
// string, not number. Total is virtual only, so its descriptor carries the label "Sum" in place of
// the name. An unknown name gives nullopt.
TEST(ListDatasTest, DescriptorPrefersTheStoredColumn)
{
    ListDatas list;
    list.columns = orderColumns();
    for (const auto &[name, label] : {std::pair{"Note", "Virtual"}, std::pair{"Total", "Sum"}}) {
        // Within the loop body this variable hides the helper function of the same name.
        const VirtualColumnDescriptor columnOfSheetDatas(QString::fromUtf8(name), column_type::number(), {},
                                            QString::fromUtf8(label), {}, {}, {});
        list.virtualColumns.insert({columnOfSheetDatas.name, columnOfSheetDatas});
    }
    EXPECT_EQ(list.getDescriptor(QStringLiteral("Note")),
              (MetaColDescriptor{QStringLiteral("Note"), column_type::string()}));
    EXPECT_EQ(list.getDescriptor(QStringLiteral("Total")),
              (MetaColDescriptor{QStringLiteral("Sum"), column_type::number()}));
    EXPECT_EQ(list.getDescriptor(QStringLiteral("None")), std::nullopt);
}

} // namespace

// A unique constraint's question is answered from an index kept up to date by the edits in place:
// after any edits (rows replaced, erased, appended, a copy edited while the original is held), each
// answer is the one a scan of the rows gives.
TEST(SheetDatasTest, UniqueQuestionsFollowTheEditsAsAScanDoes)
{
    // A fixed seed gives the same edits on each run, which the two count checks at the end rely on
    // as well.
    std::mt19937 random(78);
    const QStringList texts = {"", "1", "2"};
    auto pick = [&] { return texts[int(random() % texts.size())]; };
    auto randomRow = [&](const std::shared_ptr<RowKeys> &keys) {
        RowValues row(keys);
        for (const char *name : {"ID", "Client", "Note"}) {
            if (random() % 6 != 0)
                row.insert(QString::fromUtf8(name), UIValue(pick()));
        }
        return row;
    };
    // The model for holdsElsewhere: does a row with another key hold these texts in these columns?
    // A row without an ID cell counts as having the empty key, so it can conflict with any row
    // that has a key.
    const auto scan = [](const SheetDatas &datas, const QStringList &columns, const QStringList &values,
                         const QString &key) {
        for (const RowValues &row : datas.rows()) {
            const auto held = row.text(QStringLiteral("ID"));
            if (held ? *held == key : key.isEmpty())
                continue;
            bool same = true;
            for (qsizetype c = 0; c < columns.size() && same; ++c) {
                const auto text = row.text(columns.at(c));
                // A missing cell matches nothing, not even empty text, and the loop stops at the
                // first column that differs.
                same = text && *text == values.at(c);
            }
            if (same)
                return true;
        }
        return false;
    };
    // Note belongs to both sets, so changing that one cell has to update two indexes.
    const QList<QStringList> columnSets = {{"Note"}, {"Client", "Note"}};
    // Guards against a test that passes because one answer hardly occurs. A full run asks 12
    // questions per step, 144 per round and 8640 in all, so the conflicts must lie above 864 and
    // below 7776.
    int conflicts = 0;
    int questions = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const auto keys = std::make_shared<RowKeys>();
        std::vector<RowValues> rows;
        for (int i = int(random() % 8); i > 0; --i)
            rows.push_back(randomRow(keys));
        auto datas = std::make_shared<SheetDatas>(fullBuildOf(rows));
        std::shared_ptr<const SheetDatas> held;
        for (int step = 0; step < 12; ++step) {
            for (const QStringList &columns : columnSets) {
                // Key 9 is not among the texts, so no row is left out for it and the question
                // becomes whether any row holds the values. Keys 1 and 2 check that a row does not
                // conflict with itself.
                for (const QString &key : QStringList{"1", "2", "9"}) {
                    for (const QString &first : QStringList{"1", "2"}) {
                        const QStringList values = columns.size() == 1 ? QStringList{first} : QStringList{first, "2"};
                        const bool expected = scan(*datas, columns, values, key);
                        // Asked before the edit of each step, so the indexes exist by the time the
                        // rows change and have to follow the edit. Asking only at the end would
                        // test a fresh build instead.
                        ASSERT_EQ(datas->holdsElsewhere(columns, values, key), expected)
                            << step << " " << columns.join(',').toStdString() << "=" << values.join(',').toStdString()
                            << " key " << key.toStdString();
                        conflicts += expected;
                        ++questions;
                    }
                }
            }
            // Lets go of last step's original first, so it does not keep sharing its tables with
            // the rows edited now. Steps with and without a reader then alternate at random.
            if (held)
                held.reset();
            if (random() % 4 == 0) {
                // As the store does when a reader holds the rows: the copy is edited, the original
                // keeps its answers.
                held = datas;
                // From here on the edits go to the copy, while held still points at the sheet that
                // answered the questions above.
                datas = std::make_shared<SheetDatas>(*datas);
            }
            switch (random() % 3) {
            case 0:
                datas->appendRow(randomRow(keys));
                break;
            case 1:
                if (!datas->rows().empty())
                    datas->eraseRows({size_t(random() % datas->rows().size())});
                break;
            default:
                if (!datas->rows().empty())
                    datas->replaceRow(size_t(random() % datas->rows().size()), randomRow(keys));
                break;
            }
            // Closes the edit before anything is asked; here one edit is made per close, while a
            // later test makes several.
            datas->finishEdits();
            if (held) {
                for (const QStringList &columns : columnSets) {
                    const QStringList values = columns.size() == 1 ? QStringList{"1"} : QStringList{"1", "2"};
                    // The original must still answer from its own rows, although the copy that
                    // shares its tables has just been edited.
                    ASSERT_EQ(held->holdsElsewhere(columns, values, "2"), scan(*held, columns, values, "2"));
                }
            }
        }
    }
    // Both answers came up often.
    EXPECT_GT(conflicts, questions / 10);
    EXPECT_LT(conflicts, questions - questions / 10);
}

// The store edits a copy of rows that a reader holds: whatever row the write moves, no unique
// index is copied whole (the copy keeps sharing the reader's table); the answers follow each one's
// own rows, also once the reader lets go and the copy's later edits go into the table itself.
TEST(SheetDatasTest, AReplacedRowCopiesNoUniqueIndexOfTheHeldRows)
{
    const QList<QStringList> columnSets = {{"Note"}, {"Client", "Note"}};
    // Cells only refers to its pairs and does not own them. The braces in the array below keep
    // them alive as long as the array itself; a Case filled from a list that ends earlier would be
    // left dangling.
    struct Case {
        const char *name;
        Cells row;
    };
    // Each case replaces row b, which holds c2 and n2, and differs in what an index sees: nothing,
    // one column of the pair, the column both indexes use, the key, or a text that becomes empty.
    const Case cases[] = {
        {"no unique column changed", {{"ID", "b"}, {"Client", "c2"}, {"Note", "n2"}, {"Other", "x"}}},
        {"the pair's other column changed", {{"ID", "b"}, {"Client", "c9"}, {"Note", "n2"}}},
        {"the shared column changed", {{"ID", "b"}, {"Client", "c2"}, {"Note", "n9"}}},
        {"the key changed", {{"ID", "z"}, {"Client", "c2"}, {"Note", "n2"}}},
        {"the note emptied", {{"ID", "b"}, {"Client", "c2"}, {"Note", ""}}},
    };
    // Puts the new row on the registry of the sheet's first row, so the sheet must not be empty.
    // The name Other, used in one case, is new to that registry, which the held rows share.
    const auto rowOf = [](const SheetDatas &datas, const Cells &cells) {
        RowValues row(datas.rows().front().keys());
        for (const auto &[name, text] : cells)
            row.insert(QString::fromUtf8(name), UIValue(QString::fromUtf8(text)));
        return row;
    };
    // Every answer is the one a scan of the rows gives.
    const auto expectAnswersOfRows = [](const SheetDatas &datas, const char *which) {
        // Asks about notes that the starting rows do not hold, n7 and n9, as well as those they
        // do, so entries added by an edit and entries wrongly left behind are both noticed.
        for (const char *note : {"n1", "n2", "n7", "n9"}) {
            for (const char *key : {"a", "b", "c", "z"}) {
                bool elsewhere = false;
                for (const RowValues &row : datas.rows()) {
                    const auto rowNote = row.text(QStringLiteral("Note"));
                    const auto rowKey = row.text(QStringLiteral("ID"));
                    // Requires an ID cell for a conflict. The rows of this test all have one, so
                    // this agrees with the scans that treat a missing key as empty.
                    elsewhere = elsewhere || (rowNote && *rowNote == QLatin1String(note) && rowKey
                                              && *rowKey != QLatin1String(key));
                }
                EXPECT_EQ(datas.holdsElsewhere({"Note"}, {QString::fromUtf8(note)}, QString::fromUtf8(key)), elsewhere)
                    << note << " " << key << " " << which;
            }
        }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto held = std::make_shared<SheetDatas>(ordersOf({{{"ID", "a"}, {"Client", "c1"}, {"Note", "n1"}},
                                                           {{"ID", "b"}, {"Client", "c2"}, {"Note", "n2"}},
                                                           {{"ID", "c"}, {"Client", "c1"}, {"Note", "n2"}}}));
        // Asked for its effect, not its answer: the first question on a column set builds its
        // index. Without it the copy would have no table to share with the held sheet.
        for (const QStringList &columns : columnSets)
            held->holdsElsewhere(columns, QStringList(columns.size(), QStringLiteral("n1")), QStringLiteral("a"));
        SheetDatas copy(*held);
        // In the case that changes the shared column, b moves from n2 to n9 in the copy alone.
        // Asked for n2 with key c, the held sheet must still say yes because of its own b, and the
        // copy no.
        copy.replaceRow(1, rowOf(copy, c.row));
        copy.finishEdits();
        // Checked after finishEdits, so closing the edit must not copy the table either.
        for (const QStringList &columns : columnSets)
            EXPECT_TRUE(copy.sharesUniqueIndexWith(*held, columns)) << columns.join(',').toStdString();
        expectAnswersOfRows(*held, "held");
        expectAnswersOfRows(copy, "copy");
        // The reader lets go: the next edits land in the table the copy now holds alone.
        held.reset();
        // Two rows are replaced before one finishEdits, and the earlier change to row 1 still has
        // to show. In the shared column case b and c now both hold n9, so each conflicts with the
        // other.
        copy.replaceRow(2, rowOf(copy, {{"ID", "c"}, {"Client", "c1"}, {"Note", "n9"}}));
        copy.replaceRow(0, rowOf(copy, {{"ID", "a"}, {"Client", "c1"}, {"Note", "n7"}}));
        copy.finishEdits();
        expectAnswersOfRows(copy, "copy alone");
    }
}

// A unique index built on another thread from a snapshot is taken only while the rows are still
// those of the snapshot: an edit made meanwhile (even to a copy the store edits instead) is never
// lost, and every answer stays the one a scan of the rows gives.
TEST(SheetDatasTest, AUniqueIndexBuiltApartIsTakenOnlyOverTheRowsItWasBuiltFrom)
{
    const QList<QStringList> columnSets = {{"Note"}, {"Client", "Note"}};
    // The same rule as in the test of random edits: rows with the asked key are left out, a row
    // without an ID counts as having the empty key, and a missing cell matches nothing.
    const auto scan = [](const SheetDatas &datas, const QStringList &columns, const QStringList &values,
                         const QString &key) {
        return std::any_of(datas.rows().cbegin(), datas.rows().cend(), [&](const RowValues &row) {
            const auto held = row.text(QStringLiteral("ID"));
            if (held ? *held == key : key.isEmpty())
                return false;
            for (qsizetype c = 0; c < columns.size(); ++c) {
                const auto text = row.text(columns.at(c));
                if (!text || *text != values.at(c))
                    return false;
            }
            return true;
        });
    };
    const auto row = [](const std::shared_ptr<RowKeys> &keys, Cells cells) {
        RowValues values(keys);
        for (const auto &[name, text] : cells)
            values.insert(QString::fromUtf8(name), UIValue(QString::fromUtf8(text)));
        return values;
    };
    struct Case {
        const char *name;
        // What happens between the snapshot and the install; returns the rows to install into.
        std::function<std::shared_ptr<SheetDatas>(const std::shared_ptr<SheetDatas> &)> meanwhile;
        // Whether the install must accept the indexes. When it does not, the answers are still
        // checked, since the questions then have to be answered without the rejected build.
        bool taken;
    };
    // The unedited copy is accepted, so what counts is that the rows are unchanged and not that
    // the object is the same. In the last case the rows are unchanged too, but the target already
    // has both indexes and there is nothing left to take.
    const QList<Case> cases = {
        {"nothing", [](const auto &datas) { return datas; }, true},
        {"a copy, unedited", [](const auto &datas) { return std::make_shared<SheetDatas>(*datas); }, true},
        {"a row replaced",
         [&](const auto &datas) {
             // As the store does while the rows are held: a copy is edited.
             auto copy = std::make_shared<SheetDatas>(*datas);
             // With this row in place the pair c1 and n1 is held by b as well as a. Asked with key
             // a the answer is now yes, while an index of the snapshot would say no, so taking it
             // would lose the conflict.
             copy->replaceRow(1, row(datas->rows().front().keys(), {{"ID", "b"}, {"Client", "c1"}, {"Note", "n1"}}));
             copy->finishEdits();
             return copy;
         },
         false},
        {"a row appended",
         [&](const auto &datas) {
             auto copy = std::make_shared<SheetDatas>(*datas);
             copy->appendRow(row(datas->rows().front().keys(), {{"ID", "d"}, {"Client", "c2"}, {"Note", "n2"}}));
             copy->finishEdits();
             return copy;
         },
         false},
        {"a row erased",
         [](const auto &datas) {
             auto copy = std::make_shared<SheetDatas>(*datas);
             copy->eraseRows({1});
             copy->finishEdits();
             return copy;
         },
         false},
        {"a copy edited in its first row",
         [&](const auto &datas) {
             auto copy = std::make_shared<SheetDatas>(*datas);
             // Replaces a row and leaves the number of rows as it was, so comparing sizes could
             // not notice this edit.
             copy->replaceRow(0, row(datas->rows().front().keys(), {{"ID", "a"}, {"Client", "c2"}, {"Note", "n2"}}));
             copy->finishEdits();
             return copy;
         },
         false},
        {"both indexes built by questions",
         [](const auto &datas) {
             datas->holdsElsewhere({"Note"}, {"n1"}, "a");
             datas->holdsElsewhere({"Client", "Note"}, {"c1", "n1"}, "a");
             return datas;
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The last row has no ID but shares n3 with row c. Asked for n3, key c conflicts with the
        // keyless row, and the empty key leaves that row out but still conflicts with c.
        auto datas = std::make_shared<SheetDatas>(ordersOf({{{"ID", "a"}, {"Client", "c1"}, {"Note", "n1"}},
                                                            {{"ID", "b"}, {"Client", "c2"}, {"Note", "n2"}},
                                                            {{"ID", "c"}, {"Client", "c1"}, {"Note", "n3"}},
                                                            {{"Client", "c2"}, {"Note", "n3"}}}));
        // The snapshot is taken before meanwhile runs, and no question has been asked yet, so
        // there must be something to build.
        SheetDatas::UniqueIndexBuild build = SheetDatas::uniqueIndexBuild(datas, columnSets);
        ASSERT_FALSE(build.isEmpty());
        const std::shared_ptr<SheetDatas> target = c.meanwhile(datas);
        // The edit has already happened when the worker starts, and the join comes before the
        // install. The order of snapshot, edit, build and install is therefore the same on each
        // run, and the build is not touched by two threads at once.
        std::thread worker([&build] { build.run(); });
        worker.join();
        EXPECT_EQ(target->installUniqueIndexes(build), c.taken);
        if (c.taken) {
            for (const QStringList &columns : columnSets)
                EXPECT_TRUE(target->hasUniqueIndex(columns)) << columns.join(',').toStdString();
        }
        // Asked in the cases that were taken and in those that were not. Key d exists only after
        // the append; elsewhere it stands for a new row that leaves no existing row out.
        for (const QStringList &columns : columnSets) {
            for (const QString &key : QStringList{"a", "b", "c", "d", ""}) {
                for (const char *client : {"c1", "c2"}) {
                    for (const char *note : {"n1", "n2", "n3"}) {
                        const QStringList values =
                            columns.size() == 1 ? QStringList{note} : QStringList{client, note};
                        EXPECT_EQ(target->holdsElsewhere(columns, values, key), scan(*target, columns, values, key))
                            << columns.join(',').toStdString() << "=" << values.join(',').toStdString() << " key "
                            << key.toStdString();
                    }
                }
            }
        }
    }
    // Rows over two registries: the build leaves the index to the first question, which answers.
    std::vector<RowValues> mixed;
    // The two registries hold ID and Note in opposite orders, so one pair of cell positions does
    // not serve both rows.
    mixed.push_back(row(std::make_shared<RowKeys>(), {{"ID", "a"}, {"Note", "n1"}}));
    mixed.push_back(row(std::make_shared<RowKeys>(), {{"Note", "n2"}, {"ID", "b"}}));
    const auto twoRegistries = std::make_shared<SheetDatas>(fullBuildOf(std::move(mixed)));
    SheetDatas::UniqueIndexBuild apart = SheetDatas::uniqueIndexBuild(twoRegistries, {{"Note"}});
    apart.run();
    // Running the build yields nothing to install, and this is reported as false. The two
    // questions that follow must still be right: n2 belongs to b, so it conflicts for key a and
    // not for b itself.
    EXPECT_FALSE(twoRegistries->installUniqueIndexes(apart));
    EXPECT_TRUE(twoRegistries->holdsElsewhere({"Note"}, {"n2"}, "a"));
    EXPECT_FALSE(twoRegistries->holdsElsewhere({"Note"}, {"n2"}, "b"));
    // Asked for indexes it already has, a snapshot has nothing to build.
    const auto built = std::make_shared<SheetDatas>(ordersOf({{{"ID", "a"}, {"Note", "n1"}}}));
    // The question builds the index for Note, so a build asked for that same set finds nothing to
    // do and is empty.
    built->holdsElsewhere({"Note"}, {"n1"}, "a");
    EXPECT_TRUE(SheetDatas::uniqueIndexBuild(built, {{"Note"}}).isEmpty());
}

namespace {

// What the primary index must answer: the rows folded in order, the last row with a key winning,
// a row without the key cell left out.
QHash<QString, int> plainKeyReading(const SheetDatas &datas)
{
    // Inserting a key again replaces its row number, which makes the last row win: k0, k1, k0
    // reads as k0 at 2 and k1 at 1. An empty text is a key like any other; only a missing cell is
    // passed over.
    QHash<QString, int> reading;
    for (size_t i = 0; i < datas.rows().size(); ++i) {
        if (const auto key = datas.rows()[i].text(datas.primaryKey()))
            reading.insert(*key, int(i));
    }
    return reading;
}

// Checks the same content through each way of reading it: the whole list of entries, the count,
// and single lookups of keys that are there and keys that are not.
void expectKeysReadAsAPlainHash(const SheetDatas &datas, const QStringList &absent)
{
    const QHash<QString, int> expected = plainKeyReading(datas);
    EXPECT_EQ(datas.primaryIndexEntries(), expected);
    EXPECT_EQ(datas.primaryKeyCount(), expected.size());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        EXPECT_EQ(datas.getIndiceByPrimaryKey(it.key()), it.value()) << it.key().toStdString();
        EXPECT_TRUE(datas.containsPrimaryKey(it.key())) << it.key().toStdString();
    }
    for (const QString &key : absent) {
        // The list of absent keys is the same for all sheet sizes, so some of its keys do exist in
        // the larger sheets and are skipped there.
        if (expected.contains(key))
            continue;
        EXPECT_EQ(datas.getIndiceByPrimaryKey(key), std::nullopt) << key.toStdString();
        EXPECT_FALSE(datas.containsPrimaryKey(key)) << key.toStdString();
    }
}

} // namespace

// The primary index answers as a plain hash of the rows read in order, whichever way it was made:
// built whole, taken over from earlier rows and continued (the earlier rows keeping their own
// answers), or kept up by the edits in place, over sheets large enough that keys share probes
// and the table grows.
TEST(SheetDatasTest, ThePrimaryIndexAnswersAsAPlainHashOfTheRows)
{
    // One registry for all rows of the test, so the rows made by separate calls can be compared
    // and continued without a change of cell positions.
    const auto keys = std::make_shared<RowKeys>();
    // With keyed set to false the ID cell is left out altogether and the id passed is ignored; an
    // empty id, by contrast, gives a cell with an empty key.
    const auto row = [&keys](const QString &id, const QString &note, bool keyed = true) {
        RowValues values(keys);
        if (keyed)
            values.insert(QStringLiteral("ID"), UIValue(id));
        values.insert(QStringLiteral("Note"), UIValue(note));
        return values;
    };
    // n rows keyed "k0".."k<n/every>": each key held by `every` rows in a row; a keyless row and an
    // empty key among them.
    const auto rowsOf = [&row](int n, int every) {
        // For 6 rows and every 2 the keys run k0, k0, k1, empty, k2, none: row 3 is overwritten
        // with the empty key and row 5 has no ID cell. The index must then hold four keys: k0 at
        // 1, k1 at 2, the empty key at 3 and k2 at 4.
        std::vector<RowValues> rows;
        for (int i = 0; i < n; ++i)
            rows.push_back(row(QStringLiteral("k%1").arg(i / every), QString::number(i), i % 97 != 5));
        if (n > 3)
            rows[3] = row(QString(), QStringLiteral("empty key"));
        return rows;
    };
    // Near misses come first: a bare prefix and a key that differs in case. The loop adds every
    // seventh key from k0 to k4998; from k2002 on none of them exists in the largest sheet, which
    // makes for many failed lookups in a full table.
    QStringList absent = {QStringLiteral("nope"), QStringLiteral("k"), QStringLiteral("K1")};
    for (int i = 0; i < 5000; i += 7)
        absent.append(QStringLiteral("k%1").arg(i));

    struct Case {
        const char *name;
        std::function<void(SheetDatas &)> edit;
    };
    // Each edit works on whatever sheet it is given, including an empty one, and leaves
    // finishEdits to the caller. The same edits run on a fresh build, a continued sheet and a
    // copy.
    const QList<Case> edits = {
        {"none", [](SheetDatas &) {}},
        {"rows appended past the table's room",
         [&row](SheetDatas &datas) {
             // Adds 1500 new keys and then each of them again, so the second half moves entries
             // that the first half made, after the table has had to grow.
             for (int i = 0; i < 3000; ++i)
                 datas.appendRow(row(QStringLiteral("a%1").arg(i % 1500), QStringLiteral("added")));
             // A later row takes over k1 and the empty key where the sheet already has them. The
             // row after these has no ID cell, so k2 must stay where it was.
             datas.appendRow(row(QStringLiteral("k1"), QStringLiteral("a later k1")));
             datas.appendRow(row(QString(), QStringLiteral("a later empty key")));
             datas.appendRow(row(QStringLiteral("k2"), QStringLiteral("keyless"), false));
         }},
        {"a row replaced under its key, and under another",
         [&row](SheetDatas &datas) {
             // Row 2 is replaced below, so sheets with fewer than three rows are left unchanged.
             if (datas.rows().size() < 3)
                 return;
             // Keeping the key must leave its entry as good as before. Giving row 2 another key
             // may uncover an earlier holder: with three rows per key, k0 falls back from row 2 to
             // row 1, and with one row per key, k2 disappears.
             datas.replaceRow(0, row(*datas.rows()[0].text(QStringLiteral("ID")), QStringLiteral("same key")));
             datas.replaceRow(2, row(QStringLiteral("moved"), QStringLiteral("new key")));
             datas.appendRow(row(QStringLiteral("after"), QStringLiteral("appended")));
         }},
        {"a key taken out of its row", [&row](SheetDatas &datas) {
             // Taking the key out of the last row must bring back an earlier row with that key if
             // there is one. In the continued sheet the last row holds k0, which falls back to the
             // first rows.
             if (!datas.rows().empty())
                 datas.replaceRow(datas.rows().size() - 1, row(QString(), QStringLiteral("keyless"), false));
         }},
        {"rows erased, then one appended",
         [&row](SheetDatas &datas) {
             // The positions are collected in ascending order and refer to the rows before
             // anything is erased. Of 6 rows with two per key, 0 and 3 go, the others close up to
             // 0 to 3, and the appended k0 at 4 wins over the one now at 0.
             std::vector<size_t> erased;
             for (size_t i = 0; i < datas.rows().size(); i += 3)
                 erased.push_back(i);
             datas.eraseRows(erased);
             datas.appendRow(row(QStringLiteral("k0"), QStringLiteral("k0 again")));
         }},
    };
    // Covers no rows, one row, a few with shared keys, and 2000 rows with unique keys and with
    // three rows per key. The sizes 0 and 1 also reach the branches where an edit has little or
    // nothing to work on.
    for (const auto &[n, every] : {std::pair{0, 1}, std::pair{1, 1}, std::pair{6, 2}, std::pair{2000, 1},
                                   std::pair{2000, 3}}) {
        for (const Case &edit : edits) {
            SCOPED_TRACE(QStringLiteral("%1 rows, a key every %2, edit: %3").arg(n).arg(every).arg(QLatin1String(edit.name)).toStdString());
            SheetDatas built = fullBuildOf(rowsOf(n, every));
            // Checked before the edit too, so a fault in the full build is not mistaken for one in
            // the edit.
            expectKeysReadAsAPlainHash(built, absent);
            edit.edit(built);
            built.finishEdits();
            expectKeysReadAsAPlainHash(built, absent);

            // Taken over: the earlier rows as a prefix of these, which add keys; the earlier rows,
            // which shared the table, keep their answers.
            const SheetDatas earlier = fullBuildOf(rowsOf(n, every));
            // The earlier rows are made again and not copied, so the prefix is equal in content to
            // that sheet's rows and the takeover has to recognise it as such.
            std::vector<RowValues> longer = rowsOf(n, every);
            for (int i = 0; i < 1500; ++i)
                longer.push_back(row(QStringLiteral("t%1").arg(i), QStringLiteral("later")));
            // Moves a key that the earlier sheet also has. With 2000 rows k0 is at 3500 in the
            // longer sheet, while the earlier one must go on answering 0, or 2 with three rows per
            // key.
            longer.push_back(row(QStringLiteral("k0"), QStringLiteral("k0 last")));
            SheetDatas continued = after(earlier, std::move(longer));
            // Edits a sheet whose index was itself taken over, so entries from the earlier rows
            // and entries added since are both changed in place.
            edit.edit(continued);
            continued.finishEdits();
            expectKeysReadAsAPlainHash(continued, absent);
            expectKeysReadAsAPlainHash(earlier, absent);

            // A copy edited in place (as the store does while a reader holds the rows): the
            // original keeps its answers.
            const SheetDatas original = fullBuildOf(rowsOf(n, every));
            // Copied before any edit, so at this point both sheets hold the same rows and must
            // give the same answers; the edit then has to show in the copy alone.
            SheetDatas copy = original;
            edit.edit(copy);
            copy.finishEdits();
            expectKeysReadAsAPlainHash(copy, absent);
            expectKeysReadAsAPlainHash(original, absent);
        }
    }
}
