// The constraint checks of writes over a store opened from its local files with the service
// unavailable: the local source reads the loaded rows (journal replayed), the service source the
// sheet copies as last read from the service. Every case runs over both.

#include "async_store_fixture.h"
#include "store/async/async_store_constraints.h"
#include "store/async/backstore_ref_data_source.h"
#include "store/async/local_ref_data_source.h"
#include "store/reference_world.h"

#include <random>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Countries ← Clients (Country) ← Orders (Client); Lines pair their Client and Order through
// Clients, Deliveries their Order and Country through Countries (two hops from Orders).
MetaDatas shop()
{
    // "Client>Clients" declares a column that refers to a sheet, and the closing list of names
    // holds the label columns: First and Last make c1 read "Ann Smith" in the messages. Ghost is a
    // member of a Products constraint without being a column, which
    // AColumnOutsideTheStoredOnesIsNamedByItsName relies on.
    return worldOf({
        {qs("Countries"), {qs("Name")}, {}, {qs("Name")}},
        {qs("Clients"), {qs("First"), qs("Last"), qs("Country>Countries")}, {}, {qs("First"), qs("Last")}},
        {qs("Orders"), {qs("Client>Clients"), qs("Number")}, {}, {qs("Number")}},
        {qs("Lines"), {qs("Client>Clients"), qs("Order>Orders"), qs("Note")}},
        {qs("Deliveries"), {qs("Order>Orders"), qs("Country>Countries")}},
        {qs("Products"),
         {qs("Code"), qs("Brand"), qs("Maker>Clients"), qs("Price")},
         {},
         {},
         {UniqueConstraint{{qs("Maker"), qs("Code")}}, UniqueConstraint{{qs("Code"), qs("Brand")}},
          UniqueConstraint{{qs("Code"), qs("Ghost")}}}},
    });
}

// Each row is its key followed by the cells in the column order of shop(), so a column added there
// needs a cell here. The order of the sheets counts too: a test below replaces the rows of Lines
// by their index, 3.
QList<std::pair<QString, SheetMatrix>> shopRows()
{
    return {
        {qs("Countries"), {{"fr", "France"}, {"de", "Germany"}}},
        {qs("Clients"), {{"c1", "Ann", "Smith", "fr"}, {"c2", "Bob", "", "de"}, {"c3", "", "", "fr"}}},
        // o3 has no client; o4 no number.
        {qs("Orders"), {{"o1", "c1", "N1"}, {"o2", "c2", "N2"}, {"o3", "", "N3"}, {"o4", "c1", ""}}},
        // l1 is consistent, l2 broken already (o2 belongs to c2), l3 unconstrained (o3 has no client).
        {qs("Lines"), {{"l1", "c1", "o1", ""}, {"l2", "c1", "o2", ""}, {"l3", "c2", "o3", ""}}},
        {qs("Deliveries"), {{"d1", "o1", "fr"}}},
        // p5 repeats p1's values; p6 is there twice.
        {qs("Products"),
         {{"p1", "X", "Acme", "c1", "1"},
          {"p2", "X", "", "c2", "2"},
          {"p3", "Y", "Acme", "c3", "3"},
          {"p5", "X", "Acme", "c1", "5"},
          {"p6", "Z", "Acme", "c2", "6"},
          {"p6", "Z", "Acme", "c2", "6"}}},
    };
}

// One write and the answer expected of it. `failure` has to be a real string, "" for a write that
// passes, because it is compared with a std::string.
struct CheckCase {
    const char *name;
    const char *sheet;
    RawRow values;
    // The exception's text; empty when the write passes.
    const char *failure;
    // False stands for a creation: the pairing of the row and its dependents are left unchecked,
    // while the unique constraints still apply.
    bool checkPairing = true;
};

// The parameter picks the rows the checks read: true for the service's sheet copies, false for the
// local rows.
class AsyncStoreConstraintsTest : public AsyncStoreTestBase, public ::testing::WithParamInterface<bool> {
protected:
    bool fromService() const { return GetParam(); }

    // The text of the conflict the check raises; empty when it passes.
    std::string failureOf(const std::shared_ptr<AsyncStore> &store, const QString &sheet, const RawRow &values,
                          ConstraintCheckOptions options = {})
    {
        // Just the two conflict types become text. Another exception leaves the helper and fails
        // the test, so it can't pass for a conflict or for a write that succeeded.
        try {
            runTask(AsyncStoreConstraints(store)._checkConstraints(sheet, values, fromService(), options));
        } catch (const StoreUniqueConflictException &e) {
            return e.what();
        } catch (const StoreReferencePairConflictException &e) {
            return e.what();
        }
        return {};
    }

    // The cases of a list share one store, and each expected text is worked out from the seeded
    // rows. A check must therefore leave those rows as they were, or the later cases would answer
    // for other data.
    void runCases(const std::shared_ptr<AsyncStore> &store, const QList<CheckCase> &cases)
    {
        for (const CheckCase &c : cases) {
            ConstraintCheckOptions options;
            options.checkPairing = c.checkPairing;
            EXPECT_EQ(failureOf(store, qs(c.sheet), c.values, options), c.failure)
                << c.name << (fromService() ? " (service rows)" : " (local rows)");
        }
    }
};

} // namespace

TEST_P(AsyncStoreConstraintsTest, UniqueConstraints)
{
    const auto store = openStore(shop(), shopRows());
    // Members that aren't written come from the stored row: writing Code X to p3 keeps its Brand
    // Acme, which gives p1's pair. Constraints are tried in declared order and the first conflict
    // is reported: p1 with Maker c3 and Code Y collides with p3 on Maker and Code, and also on
    // Code and Brand, but the message names the first. p5 already repeats p1, yet writing its
    // Price touches no constraint member.
    runCases(store, {
        {"a row without a key", "Products", worldRow({{"Code", "X"}, {"Brand", "Acme"}}), ""},
        {"a row with an empty key", "Products", worldRow({{"ID", ""}, {"Code", "X"}, {"Brand", "Acme"}}), ""},
        {"the written values conflict", "Products", worldRow({{"ID", "p3"}, {"Code", "X"}}),
         "Unique constraint on Products sheet violated: Code label, Brand label = X, Acme."},
        {"an empty member skips the constraint", "Products", worldRow({{"ID", "p3"}, {"Code", "X"}, {"Brand", ""}}), ""},
        {"a reference member is named by its label", "Products", worldRow({{"ID", "p3"}, {"Maker", "c1"}, {"Code", "X"}}),
         "Unique constraint on Products sheet violated: Maker label, Code label = Ann Smith, X."},
        {"a label falls back to the key", "Products", worldRow({{"ID", "p1"}, {"Maker", "c3"}, {"Code", "Y"}}),
         "Unique constraint on Products sheet violated: Maker label, Code label = c3, Y."},
        {"untouched constraints are not checked", "Products", worldRow({{"ID", "p5"}, {"Price", "7"}}), ""},
        {"rows of the same key are not compared", "Products", worldRow({{"ID", "p6"}, {"Code", "Z"}, {"Brand", "Acme"}}),
         ""},
        {"a new row", "Products", worldRow({{"ID", "p9"}, {"Code", "Y"}, {"Brand", "Acme"}}),
         "Unique constraint on Products sheet violated: Code label, Brand label = Y, Acme."},
        {"checked at creation too", "Products", worldRow({{"ID", "p9"}, {"Code", "Y"}, {"Brand", "Acme"}}),
         "Unique constraint on Products sheet violated: Code label, Brand label = Y, Acme.", false},
        {"a sheet without unique constraints", "Orders", worldRow({{"ID", "o9"}, {"Number", "N1"}}), ""},
        {"a sheet outside the structure", "Nowhere", worldRow({{"ID", "x"}}), ""},
    });
}

TEST_P(AsyncStoreConstraintsTest, PairingOfTheWrittenRow)
{
    const auto store = openStore(shop(), shopRows());
    // The reference being written is tested against what the other one allows, and the message
    // names it first. Moving l1 to o2 fails since o2 belongs to c2 while l1 holds c1. Direction
    // matters with o3, which has no client: it isn't among the orders of c1, so choosing it fails,
    // although o3 by itself puts no limit on the Client of the stored l3.
    runCases(store, {
        {"a row without a key", "Lines", worldRow({{"Client", "c2"}, {"Order", "o1"}}), ""},
        {"a changed reference against the row's other one", "Lines", worldRow({{"ID", "l1"}, {"Order", "o2"}}),
         "Reference pairing on Lines sheet would be invalid: Order label 'N2' / Client label 'Ann Smith'."},
        {"both written", "Lines", worldRow({{"ID", "l1"}, {"Client", "c2"}, {"Order", "o1"}}),
         "Reference pairing on Lines sheet would be invalid: Client label 'Bob' / Order label 'N1'."},
        {"labels fall back to the key", "Lines", worldRow({{"ID", "l3"}, {"Order", "o4"}}),
         "Reference pairing on Lines sheet would be invalid: Order label 'o4' / Client label 'Bob'."},
        {"a consistent change", "Lines", worldRow({{"ID", "l1"}, {"Order", "o4"}}), ""},
        {"a reference set to what it holds is not checked", "Lines", worldRow({{"ID", "l2"}, {"Client", "c1"}}), ""},
        {"nor when both are", "Lines", worldRow({{"ID", "l2"}, {"Client", "c1"}, {"Order", "o2"}, {"Note", "n"}}), ""},
        {"an empty other reference constrains nothing", "Lines", worldRow({{"ID", "l1"}, {"Client", ""}, {"Order", "o2"}}),
         ""},
        {"an order whose chain is broken fails the constraint", "Lines", worldRow({{"ID", "l1"}, {"Order", "o3"}}),
         "Reference pairing on Lines sheet would be invalid: Order label 'N3' / Client label 'Ann Smith'."},
        {"a new row", "Lines", worldRow({{"ID", "l9"}, {"Client", "c2"}, {"Order", "o1"}}),
         "Reference pairing on Lines sheet would be invalid: Client label 'Bob' / Order label 'N1'."},
        {"no pairing at creation", "Lines", worldRow({{"ID", "l9"}, {"Client", "c2"}, {"Order", "o1"}}), "", false},
    });
}

TEST_P(AsyncStoreConstraintsTest, RowsThatDependOnAChangedReference)
{
    const auto store = openStore(shop(), shopRows());
    // Here the written row is valid and other rows may break. Moving o1 to c2 breaks l1, which
    // still says c1. Moving o2 to c3 leaves l2 as wrong as it was under c2, so nothing is
    // reported. For the two hops, d1 holds o1 and fr; o1 leads to c1, whose country becomes de,
    // and the pair no longer agrees.
    runCases(store, {
        {"a consistent line broken by the write", "Orders", worldRow({{"ID", "o1"}, {"Client", "c2"}}),
         "Reference pairing on Lines sheet would be invalid: Client label 'Ann Smith' / Order label 'N1'."},
        {"a line broken before stays tolerated", "Orders", worldRow({{"ID", "o2"}, {"Client", "c3"}}), ""},
        {"a line without constraint before is reported", "Orders", worldRow({{"ID", "o3"}, {"Client", "c1"}}),
         "Reference pairing on Lines sheet would be invalid: Client label 'Bob' / Order label 'N3'."},
        {"a reference set to what it holds is not followed", "Orders", worldRow({{"ID", "o1"}, {"Client", "c1"}}), ""},
        {"a row two hops away", "Clients", worldRow({{"ID", "c1"}, {"Country", "de"}}),
         "Reference pairing on Deliveries sheet would be invalid: Order label 'N1' / Country label 'France'."},
        {"a change nobody depends on", "Clients", worldRow({{"ID", "c2"}, {"Country", "fr"}}), ""},
        {"no dependents checked at creation", "Orders", worldRow({{"ID", "o1"}, {"Client", "c2"}}), "", false},
    });
}

TEST_P(AsyncStoreConstraintsTest, TheFirstDependentRowInRowOrderIsReported)
{
    // shopRows() returns a fresh copy, so changing it here doesn't reach the other tests.
    QList<std::pair<QString, SheetMatrix>> rows = shopRows();
    // A line of o2, then lines of o1: one that moving o1 to c2 mends, then two that it breaks.
    rows[3].second = {{"l0", "c2", "o2", ""}, {"l7", "c2", "o1", ""}, {"l8", "c1", "o1", ""}, {"l9", "c3", "o1", ""}};
    const auto store = openStore(shop(), rows);
    // When o1 moves to c2, l8 (c1) and l9 (c3) both break. The expected label tells them apart: l8
    // gives 'Ann Smith', while l9 would give 'c3', a client without a name. In the second case o2
    // moves to c1 and l0, the first row, is the one that breaks.
    runCases(store, {
        {"the first broken by the write", "Orders", worldRow({{"ID", "o1"}, {"Client", "c2"}}),
         "Reference pairing on Lines sheet would be invalid: Client label 'Ann Smith' / Order label 'N1'."},
        {"the first row of the sheet", "Orders", worldRow({{"ID", "o2"}, {"Client", "c1"}}),
         "Reference pairing on Lines sheet would be invalid: Client label 'Bob' / Order label 'N2'."},
    });
}

TEST_P(AsyncStoreConstraintsTest, LocalRowsCarryTheJournalAndTheServiceRowsDoNot)
{
    // o1 moved to c2 locally, not yet sent.
    const auto store = openStore(shop(), shopRows(), {journalRecord("modify", qs("Orders"), {{"ID", "o1"}, {"Client", "c2"}})});
    // l1 keeps its order o1, so the answer depends on who owns o1. The journal already gives it to
    // c2, which agrees with the write; the service copy still says c1, which doesn't.
    const std::string failure = failureOf(store, qs("Lines"), worldRow({{"ID", "l1"}, {"Client", "c2"}}));
    if (fromService())
        EXPECT_EQ(failure, "Reference pairing on Lines sheet would be invalid: Client label 'Bob' / Order label 'N1'.");
    else
        EXPECT_EQ(failure, "");
}

INSTANTIATE_TEST_SUITE_P(Sources, AsyncStoreConstraintsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             // The name becomes part of the test's name, so it has to be unique
                             // among the parameters and made of letters, digits or underscores.
                             return info.param ? "ServiceRows" : "LocalRows";
                         });

namespace {

// Without a parameter, so these tests run once; they ask for the local rows or build their sources
// themselves.
class LocalConstraintsTest : public AsyncStoreTestBase {};

} // namespace

TEST_F(LocalConstraintsTest, AColumnOutsideTheStoredOnesIsNamedByItsName)
{
    // Only a created row that the journal holds can carry a cell outside the stored columns.
    const auto store = openStore(shop(), shopRows(),
                                 {journalRecord("create", qs("Products"), {{"ID", "p8"}, {"Code", "W"}, {"Ghost", "g"}})});
    // The created p8 holds W and g, the same pair as the new p9. Ghost has no descriptor to take a
    // label from, so its bare name stands beside "Code label".
    try {
        runTask(AsyncStoreConstraints(store)._checkConstraints(qs("Products"), worldRow({{"ID", "p9"}, {"Code", "W"}, {"Ghost", "g"}}),
                                                               false));
        // Reached only when nothing was thrown; without it, a check that finds no conflict would
        // let the test pass.
        ADD_FAILURE() << "no conflict";
    } catch (const StoreUniqueConflictException &e) {
        EXPECT_STREQ(e.what(), "Unique constraint on Products sheet violated: Code label, Ghost = W, g.");
        // The exception carries the parts of its message separately, with columns and values in
        // the same order: the first value belongs to the first column.
        EXPECT_EQ(e.sheetLabel(), qs("Products sheet"));
        EXPECT_EQ(e.columnLabels(), (QStringList{qs("Code label"), qs("Ghost")}));
        EXPECT_EQ(e.valueLabels(), (QStringList{qs("W"), qs("g")}));
    }
}

TEST_F(LocalConstraintsTest, AnUnloadedSheetIsLoadedToAnswer)
{
    const auto store = openStore(shop(), shopRows());
    // Answering for l1 takes the client of o2, which is a cell of Orders, so the check has to
    // bring the sheet back.
    store->dropSheetCache(qs("Orders"));
    EXPECT_THROW(runTask(AsyncStoreConstraints(store)._checkConstraints(qs("Lines"), worldRow({{"ID", "l1"}, {"Order", "o2"}}),
                                                                        false)),
                 StoreReferencePairConflictException);
    // The exception alone doesn't show that Orders was read, as an order without a client fails
    // the pairing too (see o3 above). The cache being there again does.
    EXPECT_TRUE(store->sheetCaches().contains(qs("Orders")));
}

TEST_F(LocalConstraintsTest, TheRowsOfAnUnloadedSheetAreLoadedToCompare)
{
    const auto store = openStore(shop(), shopRows());
    store->dropSheetCache(qs("Products"));
    // Both members are written: no cell of the sheet is asked for before its rows.
    try {
        // Maker c1 and Code X are those of p1, so the conflict can be found only once the rows of
        // Products are loaded again.
        runTask(AsyncStoreConstraints(store)._checkConstraints(qs("Products"), worldRow({{"ID", "p9"}, {"Maker", "c1"}, {"Code", "X"}}),
                                                               false));
        ADD_FAILURE() << "no conflict";
    } catch (const StoreUniqueConflictException &e) {
        EXPECT_STREQ(e.what(), "Unique constraint on Products sheet violated: Maker label, Code label = Ann Smith, X.");
    }
}

TEST_F(LocalConstraintsTest, KeptEngineResultsChangeNoAnswer)
{
    const auto store = openStore(shop(), shopRows());
    // Five of these writes conflict and one passes (l1 to o4, an order of c1), so both outcomes
    // are compared, over direct pairs, dependents, two hops and a unique constraint.
    const QList<std::pair<const char *, RawRow>> writes = {
        {"Orders", worldRow({{"ID", "o1"}, {"Client", "c2"}})}, {"Orders", worldRow({{"ID", "o3"}, {"Client", "c1"}})},
        {"Clients", worldRow({{"ID", "c1"}, {"Country", "de"}})}, {"Lines", worldRow({{"ID", "l1"}, {"Order", "o2"}})},
        {"Lines", worldRow({{"ID", "l1"}, {"Order", "o4"}})},    {"Products", worldRow({{"ID", "p3"}, {"Code", "X"}})},
    };
    // A new AsyncStoreConstraints serves each call, so what one holds doesn't pass to the next
    // write. Any standard exception becomes text, which makes an unexpected failure under one mode
    // show up as a difference.
    const auto outcome = [&](ReferenceConstraintEngine::Keep keep, const char *sheet, const RawRow &values) {
        try {
            runTask(AsyncStoreConstraints(store, keep)._checkConstraints(qs(sheet), values, false));
        } catch (const std::exception &e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // Only the equality of the two modes is checked here; the texts themselves are fixed by the
    // tests above.
    for (const auto &[sheet, values] : writes)
        EXPECT_EQ(outcome(ReferenceConstraintEngine::Keep::nothing, sheet, values),
                  outcome(ReferenceConstraintEngine::Keep::descriptorResults, sheet, values))
            << sheet;
}

namespace {

// Random sheets referencing each other (themselves included), with random exemptions and rows;
// every row key is unique within its sheet.
struct RandomShop {
    MetaDatas metaDatas;
    QList<std::pair<QString, SheetMatrix>> rows;
};

RandomShop randomShop(std::mt19937 &random)
{
    // Uniform over 0 to n - 1, so n must be at least 1.
    const auto pick = [&random](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
    const int sheetCount = 2 + pick(4);
    // All names exist before the first sheet is shaped, which lets a sheet refer to itself or to a
    // later one and so form cycles.
    QStringList names;
    for (int i = 0; i < sheetCount; ++i)
        names.append(QStringLiteral("S%1").arg(i));
    RandomShop shop;
    for (const QString &name : names) {
        WorldSheet shape{name};
        const int columnCount = 1 + pick(4);
        for (int c = 0; c < columnCount; ++c)
            shape.columns.append(QStringLiteral("R%1>").arg(c) + names[pick(sheetCount)]);
        // The same column may be drawn twice, so an exemption on "two" columns can name a single
        // one.
        const auto someColumns = [&](int count) {
            QStringList columns;
            for (int i = 0; i < count; ++i)
                columns.append(QStringLiteral("R%1").arg(pick(columnCount)));
            return columns;
        };
        if (pick(5) == 0)
            shape.exemptions.append(leafOf(someColumns(1)));
        if (pick(4) == 0)
            shape.exemptions.append(disabledPair(someColumns(2)));
        if (pick(3) == 0)
            shape.exemptions.append(pinned(someColumns(2), names[pick(sheetCount)]));
        shop.metaDatas.sheets.insert({name, worldSheetOf(shape)});
        SheetMatrix matrix;
        // Rows are keyed k0 upwards, while cells draw from k0 to k4 or stay empty one time in six.
        // A sheet of two rows has only k0 and k1, so a cell holding k4 refers to no row: broken
        // chains are part of the draw.
        const int rowCount = 2 + pick(5);
        for (int r = 0; r < rowCount; ++r) {
            QStringList cells{QStringLiteral("k%1").arg(r)};
            for (int c = 0; c < columnCount; ++c)
                cells.append(pick(6) == 0 ? QString() : QStringLiteral("k%1").arg(pick(5)));
            matrix.append(cells);
        }
        shop.rows.append({name, matrix});
    }
    return shop;
}

// The dependent rows' check done literally: every row and pair asked of engines over a map of
// the same cells, before and after the write. The message of the first conflict, or "".
std::string literalDependentConflict(const RandomShop &shop, const CellOverride &write)
{
    auto before = std::make_shared<FieldMapSource>(shop.metaDatas);
    auto after = std::make_shared<FieldMapSource>(shop.metaDatas);
    for (const auto &[name, matrix] : shop.rows) {
        const SheetDescriptor &sheet = shop.metaDatas.sheets.at(name);
        for (const SheetMatrix::Row &cells : matrix) {
            // Cells are matched to columns by position, with the key at 0, so the map is filled
            // correctly only while the descriptor keeps the order in which the row was built.
            int c = 0;
            for (const auto &[column, descriptor] : sheet.columns) {
                before->set(name, cells[0], column, cells[c]);
                after->set(name, cells[0], column, cells[c]);
                ++c;
            }
        }
    }
    // Only `after` receives the write; the two maps differ by that single cell.
    after->set(write.sheet, write.key, write.column, write.value);
    // Nothing is kept between questions, so the reference answer doesn't depend on the engine's
    // reuse of results.
    ReferenceConstraintEngine newState(after, ReferenceConstraintEngine::Keep::nothing);
    ReferenceConstraintEngine oldState(before, ReferenceConstraintEngine::Keep::nothing);
    // Sheets, then rows, then pairs, stopping at the first conflict: the order is part of the
    // expected answer, since another order could report another row.
    for (const auto &[name, matrix] : shop.rows) {
        const SheetDescriptor &sheet = shop.metaDatas.sheets.at(name);
        QStringList references;
        // The engine takes columns by name but the rows hold cells by position. With ID, R0 and
        // R1, the references R0 and R1 get positions 1 and 2.
        QList<int> positions;
        int position = 0;
        for (const auto &[column, descriptor] : sheet.columns) {
            if (ReferenceConstraintEngine::isReferenceColumn(descriptor)) {
                references.append(column);
                positions.append(position);
            }
            ++position;
        }
        if (references.size() < 2)
            continue;
        // The ancestors a target shares with itself are the sheets it leads to. If no reference of
        // this sheet leads to the written one, the write can't change its pairs.
        bool reaches = false;
        for (const QString &column : references) {
            const QString target = sheet.columns.at(column).reference;
            reaches = reaches || runTask(newState.sharedAncestors(target, target)).contains(write.sheet);
        }
        if (!reaches)
            continue;
        for (const SheetMatrix::Row &cells : matrix) {
            for (qsizetype j = 0; j < references.size(); ++j) {
                for (qsizetype k = j + 1; k < references.size(); ++k) {
                    // Both values come from the drawn row, even when it is the written row of a
                    // sheet that leads to itself; the write shows only through the `after` engine.
                    const QString vj = cells[positions[j]];
                    const QString vk = cells[positions[k]];
                    if (vj.isEmpty() || vk.isEmpty())
                        continue;
                    const OtherReferenceValues others{{references[k], vk}};
                    // The second reference limits the first, one direction per pair. An empty
                    // result means no limit, so it has to be told apart before asking for a match.
                    const auto now = runTask(newState.constraintsFor(name, references[j], others));
                    if (now.isEmpty() || runTask(newState.matches(now, vj)))
                        continue;
                    // A pair that already failed before the write is tolerated, like l2 in the
                    // shop. A pair without a limit before is not: it counts as newly broken, like
                    // l3 when o3 gets a client.
                    const auto then = runTask(oldState.constraintsFor(name, references[j], others));
                    if (!then.isEmpty() && !runTask(oldState.matches(then, vj)))
                        continue;
                    // The exception is built for its text alone, so both sides share one wording.
                    // The raw keys serve as labels because the random sheets declare no label
                    // columns. The text is copied into the returned string before the temporary
                    // exception is destroyed.
                    return StoreReferencePairConflictException(sheet.label, references[j] + QStringLiteral(" label"),
                                                               references[k] + QStringLiteral(" label"), vj, vk)
                        .what();
                }
            }
        }
    }
    return {};
}

} // namespace

TEST_F(LocalConstraintsTest, DependentRowsGiveTheConflictOfALiteralWalkOfEveryRow)
{
    // A fixed seed repeats the run with the same standard library; another library may map the
    // same numbers to other shops.
    std::mt19937 random(20240918);
    const auto pick = [&random](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
    int conflicts = 0;
    for (int round = 0; round < 60; ++round) {
        const RandomShop shop = randomShop(random);
        const auto store = openStore(shop.metaDatas, shop.rows);
        const auto metaDatas = std::make_shared<const MetaDatas>(shop.metaDatas);
        // Asked of every write of the round, as an import asks one source of all its rows: no
        // write's override may show in the next one's answers.
        const auto sharedSource = std::make_shared<BackstoreRefDataSource>(store, metaDatas, nullptr);
        for (int w = 0; w < 6; ++w) {
            const auto &[sheet, matrix] = shop.rows[pick(int(shop.rows.size()))];
            const SheetDescriptor &descriptor = shop.metaDatas.sheets.at(sheet);
            // Skips the key column at 0: with ID, R0 and R1 the draw gives 1 or 2. Every random
            // sheet has at least one reference, so there is always something to draw.
            const int column = 1 + pick(int(descriptor.columns.size()) - 1);
            // The value may equal the stored one, in which case old and new state agree and no
            // conflict is expected, or name a row that doesn't exist.
            const CellOverride write{sheet, matrix[pick(int(matrix.size()))][0],
                                     std::next(descriptor.columns.begin(), column)->first,
                                     QStringLiteral("k%1").arg(pick(5))};
            const std::string expected = literalDependentConflict(shop, write);
            conflicts += expected.empty() ? 0 : 1;
            for (const char *kind : {"local", "service", "shared service"}) {
                std::shared_ptr<RefDataSource> source;
                // Compared as a string_view, since == between two char pointers would compare
                // addresses instead of text.
                if (kind == std::string_view("local"))
                    source = std::make_shared<LocalRefDataSource>(store, metaDatas);
                else if (kind == std::string_view("service"))
                    source = std::make_shared<BackstoreRefDataSource>(store, metaDatas, nullptr);
                else
                    source = sharedSource;
                std::string found;
                try {
                    // Called directly, past the unique constraints and the written row's own
                    // pairing, which the literal walk doesn't cover. The state with the write
                    // comes first, the one without it second.
                    runTask(AsyncStoreConstraints(store)._checkDependentConflicts(metaDatas, sheet,
                                                                                  source->withOverride(write), source));
                } catch (const StoreReferencePairConflictException &e) {
                    found = e.what();
                }
                EXPECT_EQ(found, expected) << "round " << round << " write " << sheet.toStdString() << "."
                                           << write.column.toStdString() << " of " << write.key.toStdString()
                                           << " = " << write.value.toStdString() << " (" << kind << " rows)";
            }
        }
    }
    // The draw has to exercise the reported path too.
    EXPECT_GE(conflicts, 10);
}

TEST_F(LocalConstraintsTest, TheUniqueIndexesAreReadyAfterALoadWithoutACheckBuildingThem)
{
    const auto store = openStore(shop(), shopRows());
    // The same sets, in the same member order, as the constraints of Products in shop(), Ghost
    // included.
    const QList<QStringList> columnSets = {{qs("Maker"), qs("Code")}, {qs("Code"), qs("Brand")}, {qs("Code"), qs("Ghost")}};
    // No check has run: a worker built them from the loaded rows.
    const auto ready = [&] {
        // Fetched again at each poll, and null counts as not ready; the shared pointer keeps the
        // rows alive while their indexes are asked for.
        const std::shared_ptr<SheetDatas> datas = store->getSheetDatas(qs("Products"));
        return datas && std::all_of(columnSets.cbegin(), columnSets.cend(),
                                    [&](const QStringList &columns) { return datas->hasUniqueIndex(columns); });
    };
    // Has to come before the checks below, which could otherwise be what built the indexes. It is
    // an assertion that ends the test, as the answers would prove nothing about ready indexes.
    ASSERT_TRUE(runUntil(ready, std::chrono::seconds(30)));
    // And they answer as the checks always did.
    try {
        runTask(AsyncStoreConstraints(store)._checkConstraints(qs("Products"), worldRow({{"ID", "p9"}, {"Code", "Y"}, {"Brand", "Acme"}}),
                                                               false));
        ADD_FAILURE() << "no conflict";
    } catch (const StoreUniqueConflictException &e) {
        EXPECT_STREQ(e.what(), "Unique constraint on Products sheet violated: Code label, Brand label = Y, Acme.");
    }
    // p3 is itself in the indexes under Y and Acme. Finding it there must not count as a conflict
    // with its own write.
    EXPECT_NO_THROW(runTask(AsyncStoreConstraints(store)._checkConstraints(
        qs("Products"), worldRow({{"ID", "p3"}, {"Code", "Y"}, {"Brand", "Acme"}}), false)));
}
