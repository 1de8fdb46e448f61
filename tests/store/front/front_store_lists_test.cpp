// The facade's lists: view choice, condition, computed columns and their cache, search, sort, the
// edition grid's lists and the single-row list.

#include "model/typed_value.h"
#include "store/front/front_store_access.h"
#include "store/front/front_store_fixture.h"
#include "store/front/compiled_columns.h"
#include "store/front/front_store_parts.h"
#include "store/front/list_datas.h"

#include "filters/filter_parser.h"
#include "filters/store_api.h"
#include "filters/variable.h"
#include "filters/variables.h"
#include "model/error_variable.h"
#include "model/filter_exceptions.h"
#include "store/async/mock_store_api.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Checks the facade's lists from the choice of a view to the finished lines. Most tests seed a
// world, open the facade over it, load a list through a view and compare keys, cells and the
// computed values that the sheet's cache keeps afterwards. Where a faster path exists (simple
// conditions, forced or compiled columns, shared cells), its result is held against the expression
// engine or against copied lines. The cache outlives a list, so tests that compare computations
// clear it or mark it first. Row indexes follow the cache order, with journal rows last.
const QString kClients = QStringLiteral("Clients");
const QString kOrders = QStringLiteral("Orders");
// Part of the logged line; tests count the lines that contain it to see how often a condition was
// reported.
const QString kIncorrectSyntax = QStringLiteral("Condition : incorrect syntax.");

// The view names no reference column, so no parent filter applies to it, whatever the context.
FormDescriptor ordersView(const QString &condition, QStringList columns = {"ID", "LABEL"})
{
    return FormDescriptor{.sheet = kOrders, .label = QStringLiteral("Orders"), .condition = condition,
                          .columns = std::move(columns)};
}

// Clients labelled by name; orders of a client (a form view of Clients) with two computed columns.
MetaDatas ordersWorld()
{
    SheetDescriptor clients = sheetWith({stored("ID"), stored("NAME"), stored("CITY")}, {"NAME"});
    // Form views are selected by their position: this one is index 0 of Clients and the one with a
    // condition is index 1.
    clients.formDescriptors.append(FormDescriptor{.sheet = kOrders, .label = QStringLiteral("Orders of client"),
                                                  .refCol = QStringLiteral("Client"),
                                                  .columns = {"ID", "Client", "AMOUNT"}});
    clients.formDescriptors.append(FormDescriptor{.sheet = kOrders, .label = QStringLiteral("Big orders"),
                                                  .refCol = QStringLiteral("Client"),
                                                  .condition = QStringLiteral("AMOUNT > 9.5"),
                                                  .columns = {"ID"}});
    // V1 depends on a number that may be missing and V2 copies a text that every seeded order has,
    // so one row can have a value for one and nothing for the other.
    const SheetDescriptor orders = sheetWith(
        {stored("ID"), referenceTo("Client", kClients, false), stored("AMOUNT", column_type::number()), stored("LABEL")},
        {"LABEL"},
        {computed("V1", "AMOUNT * 2", column_type::number()), computed("V2", "LABEL")});
    MetaDatas metadata;
    metadata.sheets.insert({kClients, clients});
    metadata.sheets.insert({kOrders, orders});
    // The spreadsheet's only general view, index 0 when no sheet is named. It shows no computed
    // column.
    metadata.views.append(ordersView(QString()));
    return metadata;
}

class FrontStoreListsTest : public FrontStoreFixture {
protected:
    // o4 comes from the journal without an AMOUNT cell; o4's client does not exist, o5 has none.
    FrontStore &openOrders()
    {
        // The journal's row is appended after the seeded ones, so the cache order is o1, o2, o3,
        // o5, o4, which the tests expect wherever nothing sorts. An empty cell (o3) and an absent
        // one (o4) are both covered, as are a reference to nothing (o5) and one to a missing
        // client (o4).
        return open(ordersWorld(),
                    {{kClients, {{"c1", "Ann", "Paris"}, {"c2", "Bob", "Lyon"}}},
                     {kOrders,
                      {{"o1", "c1", "10", "Red Boxes"},
                       {"o2", "c1", "9", "Réd Boxes"},
                       {"o3", "c2", "", "blue box"},
                       {"o5", "", "abc", "Other"}}}},
                    {journalRecord("create", kOrders, {{"ID", "o4"}, {"Client", "zz"}, {"LABEL", "red"}})});
    }

    ListDatas list(std::optional<QString> sheet, int index, const QString &search = {}, Context context = {},
                   LoadListOptions options = {})
    {
        // A nullopt sheet selects among the spreadsheet's views, a named sheet among its form
        // views, and index -1 with a named sheet selects all its columns.
        return runTask(facade->loadList(std::move(sheet), index, search, std::move(context), std::move(options)));
    }

    ListDatas listThrough(const FormDescriptor &view, const QString &search = {}, LoadListOptions options = {})
    {
        // The override replaces the view that index 0 would select, so a test can list through any
        // view without adding it to the structure.
        options.overrideForm = view;
        return list(std::nullopt, 0, search, {}, std::move(options));
    }
};

} // namespace

TEST_F(FrontStoreListsTest, TheConditionWrapsTheViewsConditionInTheParentFilterAndTheComputedColumns)
{
    openOrders();
    const auto datas = datasOf(kOrders);
    SheetDescriptor withActions = ordersWorld().sheets.at(kOrders);
    FormDescriptor formView = ordersWorld().sheets.at(kClients).formDescriptors.at(0);
    // K only marks where the view's own condition ends up in the text; these conditions are
    // compared as strings and not evaluated.
    FormDescriptor computedView = ordersView(QStringLiteral("K"), {"ID", "V1", "V2"});

    struct Case {
        const char *name;
        FormDescriptor view;
        std::optional<QString> parent;
        bool applyParentFilter;
        QList<ActionDescriptor> actions;
        QString expected;
    };
    FormDescriptor formViewWithCondition = formView;
    formViewWithCondition.condition = QStringLiteral("K");
    // Each step wraps what came before. From K, V1 gives "( (V1 = V1 ) AND (K) )" and V2 then
    // wraps that whole text, so the last column stands outermost. Comparing a column with itself
    // makes the evaluation compute it. In the actions case V2 is used by two actions but wrapped
    // once, V1 is already there as a shown column, and LABEL is stored and needs no wrapping.
    const QList<Case> cases = {
        {"parent filter alone", formView, kClients, true, {}, "Client = CURRENT('Clients')"},
        {"parent filter and condition", formViewWithCondition, kClients, true, {},
         "( (Client = CURRENT('Clients') ) AND (K) )"},
        {"parent filter off", formViewWithCondition, kClients, false, {}, "K"},
        {"no parent sheet", formViewWithCondition, std::nullopt, true, {}, "K"},
        {"shown computed columns", computedView, std::nullopt, true, {},
         "( (V2 = V2 ) AND (( (V1 = V1 ) AND (K) )) )"},
        {"actions on computed columns, each once", ordersView(QStringLiteral("K"), {"ID", "V1"}), std::nullopt, true,
         {{ActionType::phoneCall, "V1"}, {ActionType::email, "V2"}, {ActionType::sms, "V2"}, {ActionType::sms, "LABEL"}},
         "( (V2 = V2 ) AND (( (V1 = V1 ) AND (K) )) )"},
        {"no condition at all", ordersView(QString()), std::nullopt, true, {}, ""},
    };
    for (const Case &c : cases) {
        // The sheet's actions are replaced for each case, so none carries over to the next.
        withActions.actions = c.actions;
        EXPECT_EQ(front_parts::listCondition(c.view, *datas, &withActions, c.parent, c.applyParentFilter), c.expected)
            << c.name;
    }
}

TEST_F(FrontStoreListsTest, AFormViewListsTheRowsOfTheParentRecordUnlessTheFilterIsOff)
{
    openOrders();
    const Context parent(kClients, QStringLiteral("c1"));
    EXPECT_EQ(keysOf(list(kClients, 0, {}, parent)), QStringList({"o1", "o2"}));
    // The second view adds its own condition to the parent filter: of c1's orders only o1, with
    // 10, is above 9.5; o2 has 9.
    EXPECT_EQ(keysOf(list(kClients, 1, {}, parent)), QStringList({"o1"}));
    // Without the parent filter, the orders of other clients and those without one appear too.
    EXPECT_EQ(keysOf(list(kClients, 0, {}, parent, {.applyParentFilter = false})),
              QStringList({"o1", "o2", "o3", "o5", "o4"}));

    const ListDatas orders = list(kClients, 0, {}, Context(kClients, QStringLiteral("c2")));
    EXPECT_EQ(keysOf(orders), QStringList({"o3"}));
    EXPECT_EQ(orders.view.label, QStringLiteral("Orders of client"));
    EXPECT_EQ(orders.primaryKey, QStringLiteral("ID"));
    // The list carries all stored columns of the sheet, not just the three that the view shows.
    EXPECT_EQ(orders.columns.size(), 4u);
    EXPECT_EQ(orders.virtualColumns.size(), 2u);
}

TEST_F(FrontStoreListsTest, AnIndexThatSelectsNoViewFails)
{
    openOrders();
    // There is one general view, so index 1 is past the end; Clients has two form views, so 2 is;
    // Orders has none, so even 0 is.
    EXPECT_THROW(list(std::nullopt, 1), StoreViewException);
    EXPECT_THROW(list(kClients, 2), StoreViewException);
    EXPECT_THROW(list(kOrders, 0), StoreViewException);
    // Index -1 means all columns only together with a sheet; without one there are no columns to
    // show.
    EXPECT_THROW(list(std::nullopt, -1), StoreViewException);
    EXPECT_THROW(list(kClients, -2), StoreViewException);
}

TEST_F(FrontStoreListsTest, AConditionThatDoesNotParseListsEveryRowAndIsLoggedOnce)
{
    openOrders();
    // An expression cut short, an unknown function and a stray closing parenthesis all count as
    // conditions that do not parse.
    for (const char *condition : {"AMOUNT = (", "FOO(1)", "LABEL = 'x' )"}) {
        // The log is emptied for each condition, so the count of one below shows that the report
        // comes once per list and not once for each of the five rows.
        Logger::resetForTesting();
        EXPECT_EQ(keysOf(listThrough(ordersView(QString::fromUtf8(condition)))),
                  QStringList({"o1", "o2", "o3", "o5", "o4"}))
            << condition;
        EXPECT_EQ(logLinesWith(kIncorrectSyntax), 1) << condition;
    }
}

TEST_F(FrontStoreListsTest, ARowWhoseEvaluationFailsIsLeftOut)
{
    openOrders();
    // Negating a text fails, for o2 only.
    EXPECT_EQ(keysOf(listThrough(ordersView(QStringLiteral("-IF(ID = 'o2', 'x', 1) < 0")))),
              QStringList({"o1", "o3", "o5", "o4"}));
    // Only a true boolean passes: a comparison that gives nothing does not.
    EXPECT_EQ(keysOf(listThrough(ordersView(QStringLiteral("AMOUNT > 9.5")))), QStringList({"o1"}));
}

TEST_F(FrontStoreListsTest, ComputedColumnsAreCachedByTheirListAndEmptiedByAListThatComputesNone)
{
    openOrders();
    const auto datas = datasOf(kOrders);

    // The all-columns view shows V1 and V2, so this list computes both for each row and fills the
    // cache that the next checks read.
    const ListDatas all = list(kOrders, -1);
    ASSERT_EQ(keysOf(all), QStringList({"o1", "o2", "o3", "o5", "o4"}));
    EXPECT_EQ(all.view.label, QStringLiteral("All columns"));
    // Stored columns come first, then the computed ones.
    EXPECT_EQ(all.view.columns, QStringList({"ID", "Client", "AMOUNT", "LABEL", "V1", "V2"}));
    const FilteredLine &first = all.lines.at(0);
    EXPECT_EQ(first.values.value("V1")->text(), QStringLiteral("20"));
    EXPECT_TRUE(first.values.value("V1")->isNumber());
    EXPECT_EQ(first.values.value("V2")->text(), QStringLiteral("Red Boxes"));
    EXPECT_EQ(first.values.value("LABEL")->text(), QStringLiteral("Red Boxes"));
    // Asserted before the entries are indexed: one entry per row, in row order.
    ASSERT_EQ(datas->virtualValues().size(), 5u);
    EXPECT_EQ(datas->virtualValues()[0].at("V1"), TypedValue::fromReal(20));
    EXPECT_EQ(datas->virtualValues()[0].at("V2"), TypedValue::fromText("Red Boxes"));
    // o3's AMOUNT is empty: V1 computes nothing, which is not kept, and shows as empty text.
    EXPECT_FALSE(datas->virtualValues()[2].contains("V1"));
    // The line still has a cell for V1, so a reader of the list need not test for a missing one.
    EXPECT_EQ(all.lines.at(2).values.value("V1")->text(), QString());

    // The lines are copies: changing one leaves the cached row alone.
    ListDatas copy = all;
    copy.lines[0].values.value("LABEL")->setText("changed");
    EXPECT_EQ(*datas->rows()[0].text("LABEL"), QStringLiteral("Red Boxes"));

    // This view shows only ID and LABEL and has no condition, so nothing is computed. The values
    // kept by the list before are emptied rather than left behind.
    const ListDatas plain = list(std::nullopt, 0);
    ASSERT_EQ(plain.lines.size(), 5);
    for (const VirtualValues &entry : datas->virtualValues())
        EXPECT_TRUE(entry.empty());
    // The lines still carry cells for the computed columns that the view does not show, with empty
    // texts.
    EXPECT_EQ(plain.lines.at(0).values.value("V1")->text(), QString());
    EXPECT_EQ(plain.lines.at(0).values.value("V2")->text(), QString());
}

// A sheet without computed columns: its lists keep no entry per row, and empty the values that a
// row still held (as a list that computes none does).
TEST_F(FrontStoreListsTest, ListsOfASheetWithoutComputedColumnsKeepNothingButEmptyWhatWasKept)
{
    openOrders();
    const auto clients = datasOf(kClients);
    ASSERT_EQ(list(kClients, -1).lines.size(), 2);
    // No entries are made for the rows when the sheet has nothing to compute.
    EXPECT_TRUE(clients->virtualValues().empty());

    // Plants a leftover value by hand, since a list of this sheet makes none: two entries, of
    // which the second holds a column that the sheet does not have.
    clients->virtualValues().resize(2);
    clients->virtualValues()[1][QStringLiteral("OLD")] = TypedValue::fromInteger(1);
    ASSERT_EQ(list(kClients, -1).lines.size(), 2);
    // The entries stay and only their contents go, so a lookup for row 1 gives an empty map and
    // not a null pointer.
    ASSERT_EQ(clients->virtualValues().size(), 2u);
    EXPECT_TRUE(clients->virtualValues()[1].empty());
    const VirtualValues *kept = clients->virtualValuesOf(Context(), 1);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(kept->empty());
}

TEST_F(FrontStoreListsTest, ListsOfOneSheetInDifferentContextsRunTogetherGiveWhatEachGivesAlone)
{
    // A computed column that depends on the parent record; lists long enough to give the event
    // loop several turns, so that two of them run interleaved.
    MetaDatas world = ordersWorld();
    // For an order of c1 this gives 'mine' when listed from c1 and 'other' when listed from c2, so
    // a value kept for one context is wrong in the other.
    world.sheets.at(kOrders).virtualColumns.insert_or_assign(
        QStringLiteral("MINE"), computed("MINE", "IF(Client = CURRENT('Clients'), 'mine', 'other')"));
    SheetMatrix orders;
    // Even rows belong to c1 and odd rows to c2, so the two contexts give opposite values on every
    // row.
    for (int i = 0; i < 5000; ++i)
        orders.append({QStringLiteral("o%1").arg(i), i % 2 == 0 ? QStringLiteral("c1") : QStringLiteral("c2"),
                       QString::number(i), QStringLiteral("Order %1").arg(i)});
    open(world, {{kClients, {{"c1", "Ann", "Paris"}, {"c2", "Bob", "Lyon"}}}, {kOrders, orders}});
    const LoadListOptions options{.overrideForm = ordersView(QString(), {"ID", "MINE"})};
    // Returns the task without running it to its end, so that the test can either run it alone or
    // start two together.
    const auto load = [this, &options](const char *client) {
        return facade->loadList(std::nullopt, 0, {}, Context(kClients, QString::fromLatin1(client)), options);
    };
    const auto computedOf = [](const ListDatas &list) {
        QStringList values;
        for (const FilteredLine &line : list.lines)
            values.append(line.primaryKey + QLatin1Char('=') + line.values.value(QStringLiteral("MINE"))->text());
        return values;
    };

    // Each alone, over an empty cache.
    const QStringList ann = computedOf(runTask(load("c1")));
    // Cleared between the runs, so the second list computes its own values rather than meeting
    // those of the first.
    FrontStoreAccess::store(*facade)->_clearVirtualColumns();
    const QStringList bob = computedOf(runTask(load("c2")));
    FrontStoreAccess::store(*facade)->_clearVirtualColumns();
    ASSERT_EQ(ann.size(), 5000);
    EXPECT_EQ(ann.at(0), QStringLiteral("o0=mine"));
    EXPECT_EQ(bob.at(0), QStringLiteral("o0=other"));

    // The outcomes are held by shared pointers, which both the running task and this test can use
    // while the event loop turns.
    auto first = std::make_shared<TaskOutcome<ListDatas>>();
    auto second = std::make_shared<TaskOutcome<ListDatas>>();
    // Both lists are started before the loop is run until they finish; waiting for the first here
    // would make them run one after the other.
    runInto<ListDatas>(load("c1"), first);
    runInto<ListDatas>(load("c2"), second);
    // Asserted, because taking the result of a list that has not finished would have nothing to
    // give.
    ASSERT_TRUE(runUntil([&] { return first->finished && second->finished; }, std::chrono::seconds(60)));
    EXPECT_EQ(computedOf(first->take()), ann);
    EXPECT_EQ(computedOf(second->take()), bob);

    // What they left for later lists is what each context computes.
    EXPECT_EQ(computedOf(runTask(load("c2"))), bob);
    EXPECT_EQ(computedOf(runTask(load("c1"))), ann);
}

// The data page's lines share the cached cells: the same lines as copies give, without a copy of
// each row; a change to a line still leaves the cache alone, and a search copies as before.
TEST_F(FrontStoreListsTest, LinesThatShareTheCachedCellsGiveWhatCopiesGive)
{
    openOrders();
    // Goes to the loading function directly, because sharing cells is set on its request and not
    // among the options that the list helper takes.
    const auto shared = [this](const QString &sheet, const QString &search = {}) {
        front_parts::ListRequest request;
        request.sheetName = sheet;
        request.index = -1;
        request.search = search;
        request.sharesCells = true;
        return runTask(front_parts::loadList(FrontStoreAccess::store(*facade), std::move(request)));
    };
    // Clients has no computed columns and Orders has two, so the two sheets cover both ways of
    // building a shared line.
    for (const QString &sheet : {kClients, kOrders}) {
        SCOPED_TRACE(sheet.toStdString());
        const ListDatas copies = list(sheet, -1);
        const ListDatas lines = shared(sheet);
        EXPECT_EQ(lines.lines, copies.lines);
        EXPECT_EQ(lines.view.columns, copies.view.columns);
    }

    // Clients computes no column: its lines hold the cache's own cells.
    const auto clients = datasOf(kClients);
    ListDatas lines = shared(kClients);
    ASSERT_EQ(lines.lines.size(), 2);
    // The comparison is of pointers: the line holds the very cell of the cache. It reads through a
    // const view, because access to a changeable line is what separates its cell from the cache.
    EXPECT_EQ(std::as_const(lines.lines[0].values).value("NAME"), clients->rows()[0].value("NAME"));
    // A list loaded without sharing has equal content in a cell of its own.
    EXPECT_NE(list(kClients, -1).lines.at(0).values.value("NAME"), clients->rows()[0].value("NAME"));
    // Asking the changeable line for the cell gives it one of its own first, so the new text lands
    // in the line and the cached row keeps Ann.
    lines.lines[0].values.value("NAME")->setText("changed");
    EXPECT_EQ(*clients->rows()[0].text("NAME"), QStringLiteral("Ann"));
    EXPECT_EQ(lines.lines.at(0).values.value("NAME")->text(), QStringLiteral("changed"));

    // Orders computes two: each line holds them apart and still shares the cached cells; the
    // cache keeps its rows.
    const auto orders = datasOf(kOrders);
    const ListDatas computed = shared(kOrders);
    EXPECT_EQ(computed.lines.at(0).values.value("LABEL"), orders->rows()[0].value("LABEL"));
    EXPECT_EQ(computed.lines.at(0).values.value("V1")->text(), QStringLiteral("20"));
    // The computed cell belongs to the line only. Were it added to the cached row, later readers
    // would take it for a stored one.
    EXPECT_EQ(orders->rows()[0].value("V1"), nullptr);

    // A search reads displays: its lines are copies.
    const ListDatas searched = shared(kClients, QStringLiteral("ann"));
    ASSERT_EQ(searched.lines.size(), 1);
    // The search for "ann" finds c1, whose line must differ from the cache's cell even though
    // sharing was asked for.
    EXPECT_NE(searched.lines.at(0).values.value("NAME"), clients->rows()[0].value("NAME"));
}

// A held list is what the store held when it was loaded: a later write of a row it shows leaves
// its line alone, and lines that hold the same labels or the same empty computed texts once each
// still change one by one.
TEST_F(FrontStoreListsTest, HeldLinesKeepWhatWasLoadedAndChangeOneByOne)
{
    openOrders();
    // Index 0 without a sheet selects the general view, which computes nothing, so the V1 and V2
    // cells of all lines are empty texts and could be held in common.
    const auto sharedList = [this] {
        front_parts::ListRequest request;
        request.index = 0;
        request.sharesCells = true;
        return runTask(front_parts::loadList(FrontStoreAccess::store(*facade), std::move(request)));
    };
    ListDatas shared = sharedList();
    ListDatas copies = list(std::nullopt, 0);
    ASSERT_EQ(keysOf(shared), QStringList({"o1", "o2", "o3", "o5", "o4"}));
    ASSERT_EQ(shared.lines, copies.lines);

    // Changes both the label and the client of o1 after the two lists were loaded.
    runTask(facade->modifyDatas(kOrders, rawRowOf({{"ID", "o1"}, {"LABEL", "Green"}, {"Client", "c2"}})));
    // The shared and the copied list must behave alike: still Red Boxes, c1 and Ann, with the old
    // label matching the old reference.
    for (const ListDatas *held : {&shared, &copies}) {
        const FilteredLine &first = held->lines.at(0);
        EXPECT_EQ(*first.values.text("LABEL"), QStringLiteral("Red Boxes"));
        EXPECT_EQ(*first.values.text("Client"), QStringLiteral("c1"));
        EXPECT_EQ(first.referenceLabels.at("Client"), QStringLiteral("Ann"));
    }
    // A list loaded after the write shows the new text, and the label follows the new client c2.
    const ListDatas reloaded = sharedList();
    EXPECT_EQ(*reloaded.lines.at(0).values.text("LABEL"), QStringLiteral("Green"));
    EXPECT_EQ(reloaded.lines.at(0).referenceLabels.at("Client"), QStringLiteral("Bob"));

    // o1 and o2 name the same client and compute nothing in this view.
    ListDatas &lines = shared;
    // Both o1 and o2 are labelled Ann through c1. If the lines wrote into a common label, the
    // change to the first would show in the second.
    lines.lines[0].referenceLabels.find("Client")->second = QStringLiteral("changed");
    // V1 is changed on the first line and V2 on the second, so the checks below can see a change
    // leak either to the other column or to another line, including the untouched third one.
    lines.lines[0].values.value("V1")->setText(QStringLiteral("1"));
    lines.lines[1].values.value("V2")->setText(QStringLiteral("2"));
    EXPECT_EQ(lines.lines.at(0).referenceLabels.at("Client"), QStringLiteral("changed"));
    EXPECT_EQ(lines.lines.at(1).referenceLabels.at("Client"), QStringLiteral("Ann"));
    EXPECT_EQ(lines.lines.at(0).values.value("V1")->text(), QStringLiteral("1"));
    EXPECT_EQ(lines.lines.at(0).values.value("V2")->text(), QString());
    EXPECT_EQ(lines.lines.at(1).values.value("V1")->text(), QString());
    EXPECT_EQ(lines.lines.at(1).values.value("V2")->text(), QStringLiteral("2"));
    EXPECT_EQ(lines.lines.at(2).values.value("V1")->text(), QString());
    EXPECT_EQ(lines.lines.at(2).values.value("V2")->text(), QString());
    // A list loaded on its own is not touched by changes to the lines of another.
    EXPECT_EQ(reloaded.lines.at(1).referenceLabels.at("Client"), QStringLiteral("Ann"));
}

TEST_F(FrontStoreListsTest, ListsCarryTheLabelsOfTheirReferences)
{
    openOrders();
    const ListDatas all = list(kOrders, -1);
    QStringList labels;
    for (const FilteredLine &line : all.lines)
        labels.append(line.referenceLabels.at("Client"));
    // In cache order: o5 names no client and has an empty label, while o4 names zz, which does not
    // exist, and shows "-".
    EXPECT_EQ(labels, QStringList({"Ann", "Ann", "Bob", "", "-"}));
}

TEST_F(FrontStoreListsTest, TheSearchWantsEveryWordInSomeShownTextWithoutFoldingAccents)
{
    openOrders();
    const FormDescriptor view = ordersView(QString(), {"ID", "Client", "LABEL"});
    // Extra spaces are ignored and the words may come in any order and inside a word: "Red Boxes"
    // contains both "box" and "red". o2 has "Réd", which is not "red"; o3 lacks "red" and o4 lacks
    // "box".
    EXPECT_EQ(keysOf(listThrough(view, QStringLiteral("  box   red "))), QStringList({"o1"}));
    // Case is ignored for accented letters too, but the accent itself must match, so o1 is not
    // found.
    EXPECT_EQ(keysOf(listThrough(view, QStringLiteral("RÉD"))), QStringList({"o2"}));
    // A reference column is searched through its label.
    EXPECT_EQ(keysOf(listThrough(view, QStringLiteral("bob"))), QStringList({"o3"}));
    // A search of white space alone has no words and keeps every row.
    EXPECT_EQ(keysOf(listThrough(view, QStringLiteral(" \t "))), QStringList({"o1", "o2", "o3", "o5", "o4"}));
    // Columns the view does not show are not searched.
    EXPECT_TRUE(listThrough(ordersView(QString(), {"ID"}), QStringLiteral("red")).lines.isEmpty());
}

TEST_F(FrontStoreListsTest, NumbersSortAsNumbersWithUnreadableTextAsZeroAndMissingValuesLast)
{
    openOrders();
    const FormDescriptor view = ordersView(QString(), {"ID", "AMOUNT"});
    // o3's empty amount and o4's missing one come last ascending, first descending.
    EXPECT_EQ(keysOf(listThrough(view, {}, {.sort = true, .sortColumnName = QStringLiteral("AMOUNT")})),
              QStringList({"o5", "o2", "o1", "o3", "o4"}));
    // Descending is not the ascending list read backwards: o3 still comes before o4, because rows
    // that compare equal keep their row order in both directions.
    EXPECT_EQ(keysOf(listThrough(view, {},
                                 {.sort = true, .sortAscending = false, .sortColumnName = QStringLiteral("AMOUNT")})),
              QStringList({"o3", "o4", "o1", "o2", "o5"}));
}

TEST_F(FrontStoreListsTest, ReferencesSortByLabelWithUnavailableLabelsLast)
{
    openOrders();
    const FormDescriptor view = ordersView(QString(), {"Client", "ID"});
    // o4 names a client that does not exist; o5 names none, so it has no value at all.
    EXPECT_EQ(keysOf(listThrough(view, {}, {.sort = true})), QStringList({"o1", "o2", "o3", "o4", "o5"}));
    // The groups are reversed, but o1 and o2, both Ann, keep their row order.
    EXPECT_EQ(keysOf(listThrough(view, {}, {.sort = true, .sortAscending = false})),
              QStringList({"o5", "o4", "o3", "o1", "o2"}));
}

// Rows without a value in the sort column come last ascending and first descending, whatever the
// column's type; an empty number is not 0 and an empty text is not "".
TEST_F(FrontStoreListsTest, EmptyValuesComeLastAscendingAndFirstDescending)
{
    // o2 is empty in every column that is sorted. The -5 of o4 matters: if an empty number counted
    // as 0, o2 would land between o4 and o3 instead of at the end.
    open(ordersWorld(), {{kClients, {{"c1", "Ann", ""}, {"c2", "Bob", ""}}},
                         {kOrders,
                          {{"o1", "c1", "10", "b"},
                           {"o2", "", "", ""},
                           {"o3", "c2", "2", "a"},
                           {"o4", "c1", "-5", "c"}}}});
    // Number, text, reference and computed column each run in both directions. V1 is twice AMOUNT,
    // so it gives -10, 4 and 20 for o4, o3 and o1 and nothing for o2, and must sort as AMOUNT
    // does. Under Client, o1 and o4 are both Ann and keep their order.
    const struct {
        const char *column;
        bool ascending;
        QStringList expected;
    } cases[] = {
        {"AMOUNT", true, {"o4", "o3", "o1", "o2"}},  {"AMOUNT", false, {"o2", "o1", "o3", "o4"}},
        {"LABEL", true, {"o3", "o1", "o4", "o2"}},   {"LABEL", false, {"o2", "o4", "o1", "o3"}},
        {"Client", true, {"o1", "o4", "o3", "o2"}},  {"Client", false, {"o2", "o3", "o1", "o4"}},
        {"V1", true, {"o4", "o3", "o1", "o2"}},      {"V1", false, {"o2", "o1", "o3", "o4"}},
    };
    // V1 is shown so that the list computes it and has values to sort by.
    const FormDescriptor view = ordersView(QString(), {"ID", "Client", "AMOUNT", "LABEL", "V1"});
    for (const auto &c : cases) {
        const LoadListOptions options{
            .sort = true, .sortAscending = c.ascending, .sortColumnName = QString::fromLatin1(c.column)};
        EXPECT_EQ(keysOf(listThrough(view, {}, options)), c.expected)
            << c.column << (c.ascending ? " ascending" : " descending");
    }
}

TEST_F(FrontStoreListsTest, EqualLabelsOfDistinctRowsSortTogetherInRowOrderAfterTheSearch)
{
    // c1, c3 and c4 are labelled alike but for case; the search drops o3 and o6 between the others.
    open(ordersWorld(),
         {{kClients, {{"c1", "Ann", ""}, {"c2", "Bob", ""}, {"c3", "ann", ""}, {"c4", "Ann", ""}, {"c5", "Cid", ""}}},
          {kOrders,
           {{"o1", "c2", "1", "keep"},
            {"o2", "c4", "1", "keep"},
            {"o3", "c5", "1", "drop"},
            {"o4", "c1", "1", "keep"},
            {"o5", "c3", "1", "keep"},
            {"o6", "c2", "1", "drop"},
            {"o7", "c4", "1", "keep"},
            {"o8", "", "1", "keep"},
            {"o9", "zz", "1", "keep"}}}});
    // Client comes first and so gives the order; LABEL is shown because the search reads only
    // shown columns.
    const FormDescriptor view = ordersView(QString(), {"Client", "ID", "LABEL"});
    // Seven rows remain. The labels Ann, Ann, ann and Ann of o2, o4, o5 and o7 count as equal
    // although three different clients carry them, so row order decides. Then come Bob (o1), the
    // missing client of o9 and o8 without one.
    EXPECT_EQ(keysOf(listThrough(view, QStringLiteral("keep"), {.sort = true})),
              QStringList({"o2", "o4", "o5", "o7", "o1", "o9", "o8"}));
    EXPECT_EQ(keysOf(listThrough(view, QStringLiteral("keep"), {.sort = true, .sortAscending = false})),
              QStringList({"o8", "o9", "o1", "o2", "o4", "o5", "o7"}));
}

TEST_F(FrontStoreListsTest, TextsSortIgnoringCaseAndTheViewsDirectionWinsUnlessAColumnIsNamed)
{
    openOrders();
    FormDescriptor view = ordersView(QString(), {"ID", "LABEL"});
    // The view's own sort column and direction. They matter only when the caller asks for sorting:
    // the first list below keeps the cache order.
    view.sortColumn = QStringLiteral("LABEL");
    view.sortAscending = true;
    // Without sorting, the cached rows' order.
    EXPECT_EQ(keysOf(listThrough(view)), QStringList({"o1", "o2", "o3", "o5", "o4"}));
    // The view's own ascending order, whatever the caller asks.
    EXPECT_EQ(keysOf(listThrough(view, {}, {.sort = true, .sortAscending = false})),
              QStringList({"o3", "o5", "o4", "o1", "o2"}));
    // A named column takes the caller's direction.
    EXPECT_EQ(keysOf(listThrough(view, {},
                                 {.sort = true, .sortAscending = false, .sortColumnName = QStringLiteral("LABEL")})),
              QStringList({"o2", "o1", "o4", "o5", "o3"}));
}

TEST_F(FrontStoreListsTest, TheEditionGridGetsEverySheetInStructureOrderWithItsRowsInCacheOrder)
{
    openOrders();
    // One read returns the lists of all sheets, keyed by sheet name in the order of the structure.
    const OrderedMap<QString, ListDatas> lists = runTask(facade->loadListForEdition());
    QStringList sheets;
    for (const auto &[name, list] : lists)
        sheets.append(name);
    EXPECT_EQ(sheets, QStringList({kClients, kOrders}));
    // Compared with the cache itself rather than with a written list, because the grid relies on
    // its lines matching the cached rows one for one.
    EXPECT_EQ(keysOf(lists.at(kOrders)), columnOf(*datasOf(kOrders), QStringLiteral("ID")));
    EXPECT_EQ(keysOf(lists.at(kClients)), QStringList({"c1", "c2"}));
    // The grid gets the computed columns as well: 10 * 2 for o1.
    EXPECT_EQ(lists.at(kOrders).lines.at(0).values.value("V1")->text(), QStringLiteral("20"));
    EXPECT_EQ(lists.at(kOrders).lines.at(0).values.names(),
              QStringList({"ID", "Client", "AMOUNT", "LABEL", "V1", "V2"}));
}

TEST_F(FrontStoreListsTest, EvaluatingGivesTheValueOrLogsWhatStopsIt)
{
    openOrders();
    const auto datas = datasOf(kOrders);
    // Row 0 is o1. The same variables serve the next evaluations, so what one computes is there
    // for the following ones.
    Variables variables = facade->prepareVariables(datas, kOrders, 0);
    const Context context(kClients, QStringLiteral("c1"));
    // AMOUNT is 10, so V1 is 20 and the sum 21. Evaluating V1 also leaves its value in the
    // variables, which is checked after the next expression.
    EXPECT_EQ(facade->evalExpression(QStringLiteral("V1 + 1"), variables, context), TypedValue::fromReal(21));
    EXPECT_EQ(facade->evalExpression(QStringLiteral("CURRENT('Clients')"), variables, context),
              TypedValue::fromText("c1"));
    EXPECT_EQ(variables.virtualColumns()->at("V1"), TypedValue::fromReal(20));

    // A syntax error gives nothing and one log line, with no exception for the caller to handle.
    EXPECT_EQ(facade->evalExpression(QStringLiteral("V1 = ("), variables, context), TypedValue());
    EXPECT_EQ(logLinesWith(kIncorrectSyntax), 1);

    // An unknown function throws here, whereas a list whose condition holds the same call logs it
    // and shows every row.
    EXPECT_THROW(facade->evalExpression(QStringLiteral("FOO(1)"), variables, context),
                 FilterUnknownFunctionException);

    // A sheet that is not loaded.
    Variables elsewhere = facade->prepareVariables(datas, kOrders, 0);
    // The replacement store is built from an empty structure, so it does not know Orders and V1
    // cannot be computed.
    elsewhere.setStore(std::make_shared<MockStoreApi>(MetaDatas()));
    EXPECT_EQ(facade->evalExpression(QStringLiteral("V1"), elsewhere, context), TypedValue());
    // Two lines by now: the syntax error above and this missing sheet, which share the prefix.
    EXPECT_EQ(logLinesWith(QStringLiteral("Condition : ")), 2);
}

// A condition of comparisons between stored columns and literals, joined by AND and OR, lists
// exactly the rows that the expression engine passes one by one: empty, absent and unreadable
// numbers, texts compared without case, the literal on either side, comparisons of different kinds.
TEST_F(FrontStoreListsTest, SimpleConditionsListTheRowsThatTheirEvaluationPasses)
{
    openOrders();
    const auto datas = datasOf(kOrders);
    // The five rows hold 10, 9, an empty amount, "abc" and no amount cell, so each comparison
    // meets every kind of cell. The last two conditions are the extremes: a column against itself,
    // and a text key against a number.
    const QStringList conditions = {
        "AMOUNT > 9.5",
        "AMOUNT >= 9",
        "9 < AMOUNT",
        "AMOUNT <= 9 OR LABEL = 'other'",
        "AMOUNT <> 10",
        "AMOUNT = 'abc'",
        "LABEL = 'red boxes'",
        "LABEL < 'c'",
        "'RED' = LABEL",
        "Client <> 'c1' AND LABEL <> 'x'",
        "Client = '' OR Client = 'zz'",
        "AMOUNT > 1 OR LABEL = 'red'",
        "(AMOUNT > 1 AND LABEL <> 'x') OR (Client = 'c2' AND LABEL >= 'blue box')",
        "AMOUNT < 100 AND AMOUNT > 0 AND LABEL <> 'Red Boxes'",
        "ID = ID",
        "ID = 1",
    };
    for (const QString &condition : conditions) {
        SCOPED_TRACE(condition.toStdString());
        QStringList expected;
        for (int index = 0; index < int(datas->rows().size()); ++index) {
            // Prepared anew for each row, so nothing computed for one row is seen by the next.
            Variables variables = facade->prepareVariables(datas, kOrders, index);
            try {
                const TypedValue result = facade->evalExpression(condition, variables, Context());
                // A comparison with a missing value may give nothing, so the result must be a
                // boolean before it is read as one.
                if (result.isBoolean() && result.asBoolean())
                    expected.append(*datas->rows()[size_t(index)].text(QStringLiteral("ID")));
            } catch (...) {
            }
        }
        // Rows whose evaluation throws were skipped above, just as a list leaves them out, so the
        // two sides agree on failures too.
        EXPECT_EQ(keysOf(listThrough(ordersView(condition))), expected);
    }
    // The cases above are not all alike.
    EXPECT_EQ(keysOf(listThrough(ordersView(QStringLiteral("AMOUNT > 9.5")))), QStringList({"o1"}));
    EXPECT_EQ(keysOf(listThrough(ordersView(QStringLiteral("LABEL = 'red boxes'")))), QStringList({"o1"}));
    // o4 is labelled red and still is not listed: it has no amount, the first comparison gives
    // nothing, and the OR then does not come out true.
    EXPECT_EQ(keysOf(listThrough(ordersView(QStringLiteral("AMOUNT > 1 OR LABEL = 'red'")))),
              QStringList({"o1", "o2"}));
}

TEST_F(FrontStoreListsTest, PreparedVariablesAreSeededWithTheRowsCachedValues)
{
    openOrders();
    const auto datas = datasOf(kOrders);
    // Only the first row gets an entry. V1 holds a text that its expression could not give, so
    // finding it proves that it came from the cache.
    datas->virtualValues().assign(1, VirtualValues{{"V1", TypedValue::fromText("cached")}, {"V2", TypedValue()}});
    const Variables first = facade->prepareVariables(datas, kOrders, 0);
    ASSERT_NE(first.virtualColumns(), nullptr);
    // V2 was kept as nothing and is not passed on, so an expression that reads it computes it.
    EXPECT_EQ(*first.virtualColumns(), (VirtualValues{{"V1", TypedValue::fromText("cached")}}));
    EXPECT_EQ(first.entry("LABEL"), TypedValue::fromText("Red Boxes"));
    EXPECT_EQ(first.currentSheet(), kOrders);
    // The cache has no entry for row 1. The variables still get a map, an empty one, and not a
    // null pointer.
    const Variables second = facade->prepareVariables(datas, kOrders, 1);
    ASSERT_NE(second.virtualColumns(), nullptr);
    EXPECT_TRUE(second.virtualColumns()->empty());
}

// Orders with computed columns of every kind: a number that is nothing where AMOUNT is, a join
// to the client's city, one that reads another computed column, and one that fails.
MetaDatas computingWorld()
{
    MetaDatas world = ordersWorld();
    // These are added to V1 and V2. CITY reads another sheet through the row's client, TWICE needs
    // V1 to be computed first, and BAD names a column that does not exist.
    VirtualColumns &columns = world.sheets.at(kOrders).virtualColumns;
    columns.insert_or_assign(QStringLiteral("CITY"), computed("CITY", "#Clients.CITY"));
    columns.insert_or_assign(QStringLiteral("TWICE"), computed("TWICE", "V1 + V1", column_type::number()));
    columns.insert_or_assign(QStringLiteral("BAD"), computed("BAD", "NOPE + 1"));
    return world;
}

// What a list shows and keeps of its computed columns is what each column's expression gives
// alone on the row, whatever the condition around them reads, and a column the view does not show
// is not kept.
TEST_F(FrontStoreListsTest, ListedComputedColumnsAreWhatTheirExpressionsGiveAloneAndOnlyTheShownAreKept)
{
    // Kept in a variable because the expected side below reads the structure from it, both for the
    // sheet's descriptor and for its columns.
    const MetaDatas world = computingWorld();
    open(world,
         {{kClients, {{"c1", "Ann", "Paris"}, {"c2", "Bob", "Lyon"}}},
          {kOrders, {{"o1", "c1", "10", "Red Boxes"}, {"o2", "c1", "9", "Réd Boxes"}, {"o3", "c2", "", "blue box"},
                     {"o5", "", "abc", "Other"}}}},
         {journalRecord("create", kOrders, {{"ID", "o4"}, {"Client", "zz"}, {"LABEL", "red"}})});
    const auto datas = datasOf(kOrders);
    const auto layout = std::make_shared<const ColumnsLayout>(datas);
    const VirtualColumns &columns = world.sheets.at(kOrders).virtualColumns;
    const QString error = QStringLiteral("error");
    struct Case {
        QString condition;
        QStringList shown;
        QStringList keys;
        // By shown computed column: its cells' texts, in the lines' order ("error" for a failure).
        QList<std::pair<QString, QStringList>> cells;
    };
    // For o1, V1 is 20 and TWICE 40; for o2, 18 and 36. So V1 > 19 leaves o1, and TWICE > 0 with
    // AMOUNT below 10 leaves o2. In the first case o5 and o4 have no city and are listed all the
    // same, because nothing compared with itself holds. So does an error, which is why BAD does
    // not drop o1 and o2.
    const QList<Case> cases = {
        {QString(), {"ID", "CITY", "TWICE"}, {"o1", "o2", "o3", "o5", "o4"},
         {{"CITY", {"Paris", "Paris", "Lyon", "", ""}}, {"TWICE", {"40", "36", "", "", ""}}}},
        {QStringLiteral("V1 > 19"), {"ID", "TWICE", "V1"}, {"o1"}, {{"TWICE", {"40"}}, {"V1", {"20"}}}},
        {QStringLiteral("CITY = 'Paris'"), {"ID", "BAD", "CITY"}, {"o1", "o2"},
         {{"BAD", {error, error}}, {"CITY", {"Paris", "Paris"}}}},
        {QStringLiteral("TWICE > 0 AND AMOUNT < 10"), {"V2", "CITY", "V1"}, {"o2"},
         {{"CITY", {"Paris"}}, {"V1", {"18"}}, {"V2", {"Réd Boxes"}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.condition.toStdString() + " / " + c.shown.join(QLatin1Char(',')).toStdString());
        // Emptied for each case, so a value kept by the case before cannot pass for one computed
        // now.
        FrontStoreAccess::store(*facade)->_clearVirtualColumns();
        const ListDatas list = listThrough(ordersView(c.condition, c.shown));
        // A row is listed when the whole condition, its self-comparisons included, holds on it.
        QStringList holding;
        // The text that the list itself evaluates, with the self-comparisons of the shown computed
        // columns around the condition.
        const QString whole = front_parts::listCondition(ordersView(c.condition, c.shown), *datas,
                                                         &world.sheets.at(kOrders), std::nullopt, true);
        for (int row = 0; row < int(datas->rows().size()); ++row) {
            Variables alone = Variables::forRow(layout, row);
            // The store is needed to reach the joined sheet, the current sheet to find the
            // computed columns by name, and the empty map to receive what is computed.
            alone.setStore(FrontStoreAccess::store(*facade));
            alone.setCurrentSheet(kOrders);
            alone.setVirtualColumns();
            bool holds = false;
            try {
                holds = filterParser().parseOrThrow(whole)->eval(alone) == TypedValue::fromBoolean(true);
            } catch (...) {
            }
            if (holds)
                holding.append(*datas->rows()[size_t(row)].text(QStringLiteral("ID")));
        }
        // Checked twice: against the engine's row-by-row answer and against the written keys, so a
        // shared mistake would still show.
        EXPECT_EQ(keysOf(list), holding);
        ASSERT_EQ(keysOf(list), c.keys);
        for (const auto &[column, texts] : c.cells) {
            QStringList shown;
            for (const FilteredLine &line : list.lines) {
                const auto value = line.values.value(column);
                EXPECT_NE(value, nullptr) << column.toStdString();
                const QString text = value ? value->text() : QString();
                // The wording of a failure is not compared, only that the cell shows one.
                shown.append(text.startsWith(ErrorVariable::prefix()) ? error : text);
            }
            EXPECT_EQ(shown, texts) << column.toStdString();
        }
        for (const FilteredLine &line : list.lines) {
            // Lines may be fewer than rows, so the line's key leads back to its row in the cache.
            const int row = *datas->getIndiceByPrimaryKey(line.primaryKey);
            const VirtualValues *kept = datas->virtualValuesOf(Context(), row);
            ASSERT_NE(kept, nullptr) << line.primaryKey.toStdString();
            for (const auto &[name, column] : columns) {
                SCOPED_TRACE(line.primaryKey.toStdString() + " " + name.toStdString());
                const auto found = kept->find(name);
                // A column is expected in the cache if it is shown, if the condition names it, or
                // if another shown column needs it, as TWICE needs V1. In the last case TWICE is
                // read by the condition alone and is kept as well.
                const bool read = c.shown.contains(name) || c.condition.contains(name)
                                  || (name == QLatin1String("V1") && c.shown.contains(QStringLiteral("TWICE")));
                if (!read) {
                    EXPECT_EQ(found, kept->end());
                    continue;
                }
                // Computed alone, on a map that starts with no computed value.
                Variables alone = Variables::forRow(layout, row);
                alone.setStore(FrontStoreAccess::store(*facade));
                alone.setCurrentSheet(kOrders);
                alone.setVirtualColumns();
                const TypedValue expected = expr::Variable::resolve(name, alone);
                // Nothing is not stored: its absence from the map stands for it. An error is
                // stored, as a value of its own.
                if (expected.isNothing()) {
                    EXPECT_EQ(found, kept->end());
                } else if (expected.isError()) {
                    ASSERT_NE(found, kept->end());
                    EXPECT_TRUE(found->second.isError());
                } else {
                    ASSERT_NE(found, kept->end());
                    EXPECT_EQ(found->second, expected);
                }
            }
        }
    }
}

namespace {

// The store, counting the sheets asked of it.
class CountingStore : public StoreApi {
public:
    explicit CountingStore(std::shared_ptr<const StoreApi> store) : m_store(std::move(store)) {}
    std::shared_ptr<SheetDatas> getSheetDatas(const QString &sheetName) const override
    {
        // The count is kept per sheet name and is mutable because the lookup it counts is a const
        // method.
        ++asked[sheetName];
        return m_store->getSheetDatas(sheetName);
    }
    mutable QHash<QString, int> asked;

private:
    std::shared_ptr<const StoreApi> m_store;
};

} // namespace

// A list computes each shown column once per row, also where its value is nothing (which a
// second reading of the column would compute again): it reads the joined sheet as often as one
// computation of the column alone does.
TEST_F(FrontStoreListsTest, AListComputesEachShownColumnOncePerRowEvenWhereItGivesNothing)
{
    const MetaDatas world = computingWorld();
    open(world, {{kClients, {{"c1", "Ann", "Paris"}, {"c2", "Bob", "Lyon"}}},
                 {kOrders, {{"o1", "c1", "10", "Red Boxes"}, {"o3", "c2", "", "blue box"}, {"o5", "", "abc", "Other"},
                            {"o6", "zz", "1", "gone"}}}});
    const auto datas = datasOf(kOrders);
    const auto layout = std::make_shared<const ColumnsLayout>(datas);
    const auto counting = std::make_shared<CountingStore>(FrontStoreAccess::store(*facade));
    // The condition holds for every row, so no row is dropped before its columns are computed.
    const FormDescriptor view = ordersView(QStringLiteral("ID <> ''"), {"ID", "CITY", "V1"});
    // Without a sheet descriptor no action adds columns, so only CITY and V1 are wrapped around
    // the condition.
    const QString condition = front_parts::listCondition(view, *datas, nullptr, std::nullopt, true);
    const std::shared_ptr<Expression> tree = filterParser().parseOrThrow(condition);
    // Splits the tree into the self-comparisons of the named columns and what remains of the
    // condition; the flag says that the view has a condition of its own, so there must be a rest.
    std::optional<front_parts::ForcedColumns> forced =
        front_parts::ForcedColumns::of(tree, {"CITY", "V1"}, true, *datas, *layout);
    ASSERT_TRUE(forced.has_value());
    ASSERT_NE(forced->rest(), nullptr);
    // Uses the counting store in place of the facade's own, so each look at a joined sheet is
    // seen.
    const auto rowVariables = [&](int row) {
        Variables variables = Variables::forRow(layout, row);
        variables.setStore(counting);
        variables.setCurrentSheet(kOrders);
        variables.setVirtualColumns();
        return variables;
    };
    struct Case {
        QString key;
        TypedValue city;
        TypedValue v1;
    };
    // o3 has a city but no amount, o5 neither a client nor a readable amount, and o6 an amount but
    // a client that does not exist, so each column gives nothing on some rows and a value on
    // others.
    const QList<Case> cases = {{"o1", TypedValue::fromText("Paris"), TypedValue::fromReal(20)},
                               {"o3", TypedValue::fromText("Lyon"), TypedValue()},
                               {"o5", TypedValue(), TypedValue()},
                               {"o6", TypedValue(), TypedValue::fromReal(2)}};
    int askedForNothing = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        const int row = *datas->getIndiceByPrimaryKey(c.key);
        Variables alone = rowVariables(row);
        counting->asked.clear();
        EXPECT_EQ(expr::Variable::resolve(QStringLiteral("CITY"), alone), c.city);
        // What one computation costs is measured and not written as a number, so the test does not
        // depend on how many lookups a join takes.
        const int once = counting->asked.value(kClients);
        if (c.city.isNothing())
            askedForNothing += once;

        // A fresh set of variables: the ones used above already hold the city where it has a
        // value, and the pass would then have less to compute.
        Variables listed = rowVariables(row);
        counting->asked.clear();
        EXPECT_TRUE(forced->compute(listed));
        // If the self-comparison computed CITY once for each side, rows without a city would ask
        // twice as often, since nothing is not kept for the second reading.
        EXPECT_EQ(counting->asked.value(kClients), once);
        const VirtualValues &values = *listed.virtualColumns();
        // A column may be absent or held as nothing; both count as no value here.
        EXPECT_EQ(values.contains(QStringLiteral("CITY")) ? values.at(QStringLiteral("CITY")) : TypedValue(), c.city);
        EXPECT_EQ(values.contains(QStringLiteral("V1")) ? values.at(QStringLiteral("V1")) : TypedValue(), c.v1);
        // The rest is evaluated over the same variables after the columns, as a list does it, and
        // must be the view's own condition, true for these keys.
        const TypedValue passes = forced->rest()->eval(listed);
        EXPECT_EQ(passes, TypedValue::fromBoolean(true));
    }
    // The rows whose city is nothing do read the clients: a second computation would show.
    EXPECT_GT(askedForNothing, 0);

    // A tree that is not the view's condition in its self-comparisons gets no pass.
    EXPECT_FALSE(front_parts::ForcedColumns::of(filterParser().parseOrThrow(QStringLiteral("CITY = V1")), {"CITY"},
                                                false, *datas, *layout)
                     .has_value());
    // The names must come in the order in which the tree holds them: the same tree was accepted
    // above with CITY before V1.
    EXPECT_FALSE(front_parts::ForcedColumns::of(tree, {"V1", "CITY"}, true, *datas, *layout).has_value());
}

// Computed columns of the shapes a list computes straight from the row (stored columns, literals,
// + - * /, a path through the one row a forward join reaches) give, on every row, what the
// expression engine gives: empty, absent and unreadable cells, a reference to no row or to a row
// without the cell, a key held by two rows (whose first reads the second's reference), a number
// read from the joined sheet. Other shapes are left to the engine; the lists give the same either way.
TEST_F(FrontStoreListsTest, CompiledComputedColumnsGiveWhatTheEngineGivesOnEveryRow)
{
    struct Case {
        QString expression;
        QString condition;
        // Whether the list computes it without the engine.
        bool compiled;
    };
    // Each expression becomes a column X0, X1 and so on, after its position. The ones left to the
    // engine are a column the joined sheet lacks, a join without a column, one that reads another
    // computed column, and a negation. The last case shows that a condition on a computed column
    // does not stop the shown column from being compiled.
    const QList<Case> cases = {
        {"AMOUNT * 2", "", true},
        {"AMOUNT + AMOUNT / 4 - 1.5", "AMOUNT > 0 OR LABEL <> ''", true},
        {"LABEL + '!'", "", true},
        {"AMOUNT / 0", "", true},
        {"LABEL - 1", "", true},
        {"7", "LABEL <> 'Other'", true},
        {"'x'", "", true},
        {"", "", true},
        {"#Clients.CITY", "", true},
        {"#Clients.SCORE * 2", "LABEL <> 'box'", true},
        {"#Clients.NAME + ' / ' + LABEL", "", true},
        {"#Clients['Client'].CITY", "", true},
        {"#Clients.NOPE", "", false},
        {"#Clients", "", false},
        {"V1 * 2", "", false},
        {"-AMOUNT", "", false},
        {"#Clients.CITY", "V1 > 0", true},
    };
    // SCORE is a number column, so a path through the join also meets a readable number (3) and an
    // unreadable one ("x").
    MetaDatas world;
    world.sheets.insert({kClients, sheetWith({stored("ID"), stored("NAME"), stored("CITY"),
                                              stored("SCORE", column_type::number())},
                                             {"NAME"})});
    SheetDescriptor orders = sheetWith(
        {stored("ID"), referenceTo("Client", kClients, false), stored("AMOUNT", column_type::number()), stored("LABEL")},
        {"LABEL"}, {computed("V1", "AMOUNT * 2", column_type::number())});
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const QString name = QStringLiteral("X%1").arg(i);
        orders.virtualColumns.insert_or_assign(name, computed(name, cases.at(i).expression));
    }
    world.sheets.insert({kOrders, orders});
    // Besides the usual gaps, o1 occurs twice with different clients, and c3 comes from the
    // journal without a city cell, which o6 then reaches. o4 comes from the journal without an
    // amount.
    open(world,
         {{kClients, {{"c1", "Ann", "Paris", "3"}, {"c2", "Bob", "Lyon", "x"}}},
          {kOrders,
           {{"o1", "c1", "10", "Red"},
            {"o2", "c1", "9.5", "Blue"},
            {"o3", "c2", "", "box"},
            {"o5", "", "abc", "Other"},
            {"o6", "c3", "4", "no city"},
            {"o1", "c2", "3", "twin"}}}},
         {journalRecord("create", kClients, {{"ID", "c3"}, {"NAME", "Cy"}}),
          journalRecord("create", kOrders, {{"ID", "o4"}, {"Client", "zz"}, {"LABEL", "red"}})});
    const auto datas = datasOf(kOrders);
    // Six seeded orders and the journal's one; the two rows with the key o1 both stay.
    ASSERT_EQ(datas->rows().size(), 7u);
    const auto layout = std::make_shared<const ColumnsLayout>(datas);
    // The engine's side: one row, its store and sheet, and an empty map, so that the column is
    // computed and not found.
    const auto alone = [&](int row) {
        Variables variables = Variables::forRow(layout, row);
        variables.setStore(FrontStoreAccess::store(*facade));
        variables.setCurrentSheet(kOrders);
        variables.setVirtualColumns();
        return variables;
    };
    // Equal values; error values by their text.
    const auto same = [](const TypedValue &a, const TypedValue &b) {
        // Errors are compared by text, so the compiled path must also give the engine's message.
        return a.isError() ? b.isError() && a.toString() == b.toString() : a == b;
    };
    const auto valueOf = [](const VirtualValues &values, const QString &name) {
        const auto found = values.find(name);
        return found == values.end() ? TypedValue() : found->second;
    };
    int compiledCases = 0;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case &c = cases.at(i);
        const QString name = QStringLiteral("X%1").arg(i);
        SCOPED_TRACE(c.expression.toStdString() + " / " + c.condition.toStdString());
        const FormDescriptor view = ordersView(c.condition, {"ID", name});
        const QString whole = front_parts::listCondition(view, *datas, nullptr, std::nullopt, true);
        const std::shared_ptr<Expression> tree = filterParser().parseOrThrow(whole);
        // The flag follows the case: without a condition the tree consists of the self-comparison
        // alone.
        const std::optional<front_parts::ForcedColumns> forced =
            front_parts::ForcedColumns::of(tree, {name}, !c.condition.isEmpty(), *datas, *layout);
        ASSERT_TRUE(forced.has_value());
        std::optional<front_parts::CompiledColumns> compiled =
            front_parts::CompiledColumns::of(*forced, *layout, FrontStoreAccess::store(*facade), kOrders);
        // Both answers matter: a shape that should compile must do so, and one that should not
        // must be refused and left to the engine.
        ASSERT_EQ(compiled.has_value(), c.compiled);

        // Row by row, against the engine's computation of the column alone.
        QStringList holding;
        std::vector<int> holdingRows;
        for (int row = 0; row < int(datas->rows().size()); ++row) {
            Variables engine = alone(row);
            const TypedValue expected = expr::Variable::resolve(name, engine);
            if (compiled) {
                VirtualValues values;
                compiled->compute(datas->rows()[size_t(row)], values);
                // The compiled pass writes an entry even where the value is nothing, unlike the
                // cache checked further down, which leaves it out.
                EXPECT_TRUE(values.contains(name));
                EXPECT_TRUE(same(valueOf(values, name), expected))
                    << "row " << row << ": " << valueOf(values, name).toString().toStdString() << " instead of "
                    << expected.toString().toStdString();
            }
            Variables whole = alone(row);
            bool holds = false;
            try {
                holds = tree->eval(whole) == TypedValue::fromBoolean(true);
            } catch (...) {
            }
            if (holds) {
                holding.append(*datas->rows()[size_t(row)].text(QStringLiteral("ID")));
                // Row indexes are recorded next to the keys because the key o1 stands for two rows
                // and could not lead back to the second.
                holdingRows.push_back(row);
            }
        }

        // The list: its rows, its cells and what it keeps.
        FrontStoreAccess::store(*facade)->_clearVirtualColumns();
        const ListDatas list = listThrough(view);
        ASSERT_EQ(keysOf(list), holding);
        // The list is not sorted, so its lines match the holding rows position by position.
        for (size_t at = 0; at < holdingRows.size(); ++at) {
            const int row = holdingRows[at];
            Variables engine = alone(row);
            const TypedValue expected = expr::Variable::resolve(name, engine);
            const VirtualValues *kept = datas->virtualValuesOf(Context(), row);
            ASSERT_NE(kept, nullptr);
            EXPECT_EQ(kept->contains(name), !expected.isNothing()) << "row " << row;
            EXPECT_TRUE(same(valueOf(*kept, name), expected)) << "row " << row;
            const auto cell = list.lines.at(qsizetype(at)).values.value(name);
            ASSERT_NE(cell, nullptr);
            // A result that is a cell of a joined request shows as empty text; any other value
            // shows as the engine writes it.
            EXPECT_EQ(cell->text(), expected.isRequestResultCell() ? QString() : expected.toString()) << "row " << row;
        }
        compiledCases += compiled ? 1 : 0;
    }
    // The rows are not all alike: the twin key reads the later row's client.
    Variables first = alone(0);
    // X8 is the plain path to the client's city. Row 0 names c1, in Paris, but its key also
    // belongs to the later row, which names c2, and the join gives Lyon.
    EXPECT_EQ(expr::Variable::resolve(QStringLiteral("X8"), first), TypedValue::fromText(QStringLiteral("Lyon")));
    // Thirteen of the cases are to be compiled, so a change that sends most of them to the engine
    // cannot go unseen.
    EXPECT_GT(compiledCases, 10);
}

// The joined sheet replaced while a list runs: the compiled columns read it as the engine does
// on the rows after.
TEST_F(FrontStoreListsTest, CompiledColumnsReadTheJoinedSheetTheStoreHoldsAfterARefresh)
{
    MetaDatas world = computingWorld();
    open(world, {{kClients, {{"c1", "Ann", "Paris"}, {"c2", "Bob", "Lyon"}}},
                 {kOrders, {{"o1", "c1", "10", "Red Boxes"}, {"o3", "c2", "", "blue box"}}}});
    const auto datas = datasOf(kOrders);
    const auto layout = std::make_shared<const ColumnsLayout>(datas);
    const FormDescriptor view = ordersView(QString(), {"ID", "CITY"});
    // The view has no condition, so the text holds only CITY compared with itself, and the split
    // below is told so.
    const std::shared_ptr<Expression> tree =
        filterParser().parseOrThrow(front_parts::listCondition(view, *datas, nullptr, std::nullopt, true));
    const std::optional<front_parts::ForcedColumns> forced =
        front_parts::ForcedColumns::of(tree, {"CITY"}, false, *datas, *layout);
    ASSERT_TRUE(forced.has_value());
    std::optional<front_parts::CompiledColumns> compiled =
        front_parts::CompiledColumns::of(*forced, *layout, FrontStoreAccess::store(*facade), kOrders);
    ASSERT_TRUE(compiled.has_value());
    // Reads the value straight from the compiled columns for one cached row. The entry can be
    // taken with at() because the pass writes one even for nothing.
    const auto cityOf = [&](int row) {
        VirtualValues values;
        compiled->compute(datas->rows()[size_t(row)], values);
        return values.at(QStringLiteral("CITY"));
    };
    // Computed once before the write, so the compiled columns have already read the old client
    // sheet.
    EXPECT_EQ(cityOf(0), TypedValue::fromText(QStringLiteral("Paris")));

    runTask(facade->modifyDatas(kClients, rawRowOf({{"ID", "c1"}, {"CITY", "Nice"}})));
    // Confirms that the write reached the cache, so a wrong city below can only come from the
    // compiled columns.
    ASSERT_NE(datasOf(kClients)->getDataByPrimaryKey(QStringLiteral("c1")), nullptr);
    ASSERT_EQ(*datasOf(kClients)->getDataByPrimaryKey(QStringLiteral("c1"))->text(QStringLiteral("CITY")),
              QStringLiteral("Nice"));
    // The compiled columns must be refreshed after the store has changed and before the next row
    // is computed; true means that they can still be used.
    ASSERT_TRUE(compiled->refresh());
    Variables engine = Variables::forRow(layout, 0);
    engine.setStore(FrontStoreAccess::store(*facade));
    engine.setCurrentSheet(kOrders);
    engine.setVirtualColumns();
    EXPECT_EQ(expr::Variable::resolve(QStringLiteral("CITY"), engine), TypedValue::fromText(QStringLiteral("Nice")));
    // The compiled value must move from Paris to Nice together with the engine's, while c2's row
    // keeps Lyon.
    EXPECT_EQ(cityOf(0), TypedValue::fromText(QStringLiteral("Nice")));
    EXPECT_EQ(cityOf(1), TypedValue::fromText(QStringLiteral("Lyon")));
}

// A list's computed numbers show in their own column's format on every line, as
// UIValue::fromTypedValue shows them, however often a number repeats along the list and in
// another column of another format.
TEST_F(FrontStoreListsTest, ComputedNumbersShowInTheirColumnsFormatOnEveryLine)
{
    MetaDatas world = ordersWorld();
    // The same expression as V1 under another format, so each row has equal numbers in both
    // columns and a text remembered by number alone would show in the wrong one.
    const VirtualColumnDescriptor fixed("FIXED", column_type::number(), NumberFormatDescriptor{.numberFormat = "0.00"},
                                        "FIXED", {}, std::nullopt, "AMOUNT * 2");
    world.sheets.at(kOrders).virtualColumns.insert_or_assign(QStringLiteral("FIXED"), fixed);
    SheetMatrix orders;
    // Amounts run from 0.5 to 6.5 and start again every seven rows, so the computed numbers are 1
    // to 13 in steps of 2, each repeated over forty times.
    for (int i = 0; i < 300; ++i)
        orders.append({QStringLiteral("o%1").arg(i), QStringLiteral("c1"), QString::number(i % 7 + 0.5),
                       QStringLiteral("Order %1").arg(i)});
    open(world, {{kClients, {{"c1", "Ann", "Paris"}}}, {kOrders, orders}});
    const ListDatas list = listThrough(ordersView(QString(), {"ID", "V1", "FIXED"}));
    ASSERT_EQ(list.lines.size(), 300);
    const auto datas = datasOf(kOrders);
    for (int row = 0; row < 300; ++row) {
        // Without a condition or a sort, line and row have the same index.
        const VirtualValues *kept = datas->virtualValuesOf(Context(), row);
        ASSERT_NE(kept, nullptr);
        for (const QString &name : {QStringLiteral("V1"), QStringLiteral("FIXED")}) {
            const auto shown = list.lines.at(row).values.value(name);
            ASSERT_NE(shown, nullptr);
            // The expected text is made for each cell from the kept value and the format of its
            // own column, without any reuse between lines.
            const UIValue expected = UIValue::fromTypedValue(
                kept->at(name), {}, &datas->virtualColumns().at(name).typeSpecific);
            EXPECT_EQ(shown->text(), expected.text()) << name.toStdString() << " row " << row;
            EXPECT_TRUE(shown->isNumber());
        }
    }
    // The two formats differ.
    EXPECT_NE(list.lines.at(0).values.value("V1")->text(), list.lines.at(0).values.value("FIXED")->text());
}

// Lines whose computed columns repeat values (a joined city, a number, nothing) each show their
// own row's values, column by column, as UIValue::fromTypedValue shows the kept ones, whichever
// columns the view shows and whatever the condition leaves out.
TEST_F(FrontStoreListsTest, LinesRepeatingComputedValuesEachShowTheirOwn)
{
    const MetaDatas world = computingWorld();
    SheetMatrix orders;
    // Clients change with every row and repeat after four, amounts change every three rows and
    // repeat after fifteen, so neighbouring lines share one computed value but not the other.
    const QStringList clients = {"c1", "c2", "c3", ""};
    const QStringList amounts = {"1.5", "2", "", "1.5", "7"};
    for (int i = 0; i < 400; ++i)
        orders.append({QStringLiteral("o%1").arg(i), clients.at(i % 4), amounts.at((i / 3) % 5),
                       i % 6 ? QStringLiteral("same") : QStringLiteral("Order %1").arg(i)});
    // c3 lives in a city of c1's name, held apart.
    open(world, {{kClients, {{"c1", "Ann", "Paris"}, {"c2", "Bob", "Lyon"}, {"c3", "Cid", "Paris"}}},
                 {kOrders, orders}});
    const auto datas = datasOf(kOrders);
    struct Case {
        QString condition;
        QStringList shown;
    };
    const QList<Case> cases = {
        {QString(), {"ID", "CITY", "V1"}},
        {QString(), {"ID", "V1", "CITY", "V2"}},
        {QStringLiteral("AMOUNT <> 2"), {"ID", "V2", "V1"}},
        {QStringLiteral("LABEL = 'same'"), {"ID", "CITY", "TWICE"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.condition.toStdString() + " " + c.shown.join(',').toStdString());
        // Each case starts with an empty cache, so its first list computes every value it shows.
        datas->clearVirtualValues();
        // Lines over the cache's cells, as the list page asks for them, and lines of copies.
        front_parts::ListRequest request;
        request.index = 0;
        request.options.overrideForm = ordersView(c.condition, c.shown);
        request.sharesCells = true;
        const ListDatas list = runTask(front_parts::loadList(FrontStoreAccess::store(*facade), std::move(request)));
        // Enough lines must remain for values to repeat. The condition on LABEL, for one, drops
        // every sixth row, 67 of 400.
        ASSERT_GT(list.lines.size(), 200);
        EXPECT_EQ(list.lines, listThrough(ordersView(c.condition, c.shown)).lines);
        for (const FilteredLine &line : list.lines) {
            const int row = *datas->getIndiceByPrimaryKey(line.primaryKey);
            const VirtualValues *kept = datas->virtualValuesOf(Context(), row);
            ASSERT_NE(kept, nullptr);
            // Skips ID, the first shown column in every case: it is stored and has no entry among
            // the computed values.
            for (const QString &name : c.shown.mid(1)) {
                const auto shown = line.values.value(name);
                ASSERT_NE(shown, nullptr) << name.toStdString();
                const auto value = kept->find(name);
                // No entry means that the column gave nothing, which shows as empty text.
                const QString expected =
                    value == kept->end() ? QString()
                                         : UIValue::fromTypedValue(value->second, {},
                                                                   &datas->virtualColumns().at(name).typeSpecific)
                                               .text();
                EXPECT_EQ(shown->text(), expected) << name.toStdString() << " " << line.primaryKey.toStdString();
            }
            // The joined city is the row's client's.
            if (c.shown.contains(QStringLiteral("CITY"))) {
                // Worked out from the row's client alone, so it does not rest on the kept values:
                // a line that took its neighbour's city would fail here even if the cache had the
                // same mistake.
                const QString client = *datas->rows()[size_t(row)].text("Client");
                const QString city = client == "c2" ? "Lyon" : client.isEmpty() ? QString() : "Paris";
                EXPECT_EQ(line.values.value("CITY")->text(), city) << line.primaryKey.toStdString();
            }
        }
    }
}

// ---- The single-row list ---------------------------------------------------------------------

namespace {

const QString kItems = QStringLiteral("Items");
const QString kNumbered = QStringLiteral("Numbered");
const QString kDated = QStringLiteral("Dated");

MetaDatas itemsWorld()
{
    // Three sheets that differ only in the type of their key, since a key is written as a text
    // whatever the column's type.
    MetaDatas metadata;
    metadata.sheets.insert({kItems, sheetWith({stored("ID"), stored("NAME")}, {"NAME"},
                                              {computed("SHOUT", "NAME + '!'")})});
    metadata.sheets.insert({kNumbered, sheetWith({stored("ID", column_type::number()), stored("NAME")}, {"NAME"},
                                                 {computed("SHOUT", "NAME + '!'")})});
    metadata.sheets.insert({kDated, sheetWith({stored("ID", column_type::date()), stored("NAME")}, {"NAME"},
                                              {computed("SHOUT", "NAME + '!'")})});
    return metadata;
}

class FrontStoreSingleRowTest : public FrontStoreFixture {};

} // namespace

TEST_F(FrontStoreSingleRowTest, TheRowWithExactlyThatKeyIsListedAndOnlyItsCacheEntryIsComputed)
{
    // The keys hold a single quote, doubled quotes and both kinds of quote, each of which could
    // break a key placed in a condition. K9 is K'9 without its quote, and 12.0 is the same number
    // as 12, yet neither may be listed for the other.
    open(itemsWorld(), {{kItems,
                         {{"K'9", "quote"},
                          {"a''b", "doubled"},
                          {"x\"y'z", "both"},
                          {"plain", "plain"},
                          {"K9", "upper"},
                          {"other", "other"}}},
                        {kNumbered, {{"12", "twelve"}, {"12.0", "twelve again"}, {"7", "seven"}}},
                        {kDated, {{"2024-01-05", "fifth"}, {"2024-01-06", "sixth"}}}});
    struct Case {
        QString sheet;
        QString key;
        QString name;
    };
    const QList<Case> cases = {{kItems, "K'9", "quote"},          {kItems, "a''b", "doubled"},
                               {kItems, "x\"y'z", "both"},        {kItems, "plain", "plain"},
                               {kNumbered, "12", "twelve"},       {kDated, "2024-01-05", "fifth"}};
    for (const Case &c : cases) {
        const auto datas = datasOf(c.sheet);
        // Every other row's entry holds a mark that must stay.
        const int rows = int(datas->rows().size());
        // A text that the expression could not give, so an entry that was computed again is told
        // apart from one left alone.
        const VirtualValues mark{{"SHOUT", TypedValue::fromText("mark")}};
        datas->virtualValues().assign(size_t(rows), mark);
        const int index = *datas->getIndiceByPrimaryKey(c.key);
        // The wanted row's own entry is emptied; with the mark in it, the list would have a kept
        // value and no need to compute one.
        datas->virtualValues()[size_t(index)] = {};

        const ListDatas list = runTask(facade->loadListForSingleRow(c.sheet, c.key));
        ASSERT_EQ(keysOf(list), QStringList({c.key})) << c.key.toStdString();
        EXPECT_EQ(list.lines.at(0).values.value("SHOUT")->text(), c.name + QStringLiteral("!")) << c.key.toStdString();
        for (int i = 0; i < rows; ++i) {
            // Every entry is compared, so computing even one other row shows as a lost mark.
            const VirtualValues expected =
                i == index ? VirtualValues{{"SHOUT", TypedValue::fromText(c.name + QStringLiteral("!"))}} : mark;
            EXPECT_EQ(datas->virtualValues()[size_t(i)], expected) << c.key.toStdString() << " row " << i;
        }
    }
}

TEST_F(FrontStoreSingleRowTest, TheKeyIsComparedExactlyAndTheReportedViewQuotesIt)
{
    open(itemsWorld(), {{kItems, {{"K'9", "quote"}, {"K9", "upper"}}}, {kNumbered, {}}, {kDated, {}}});
    // Neither another case nor the beginning of a key is a match. Both give an empty list and no
    // exception.
    EXPECT_TRUE(runTask(facade->loadListForSingleRow(kItems, QStringLiteral("k9"))).lines.isEmpty());
    EXPECT_TRUE(runTask(facade->loadListForSingleRow(kItems, QStringLiteral("K"))).lines.isEmpty());

    const ListDatas list = runTask(facade->loadListForSingleRow(kItems, QStringLiteral("K'9")));
    EXPECT_EQ(list.view.label, QStringLiteral("Single row"));
    // The quote inside the key is doubled, so the reported condition reads as one text: K'9
    // becomes 'K''9'.
    EXPECT_EQ(list.view.condition, QStringLiteral("ID = 'K''9'"));
    // The reported view shows all columns, stored and computed.
    EXPECT_EQ(list.view.columns, QStringList({"ID", "NAME", "SHOUT"}));
    EXPECT_EQ(list.view.sheet, kItems);
}

TEST_F(FrontStoreSingleRowTest, TextsThatShareLongPrefixesOrDifferOnlyInCaseSortAsTheirLowerCaseForms)
{
    open(itemsWorld(), {{kItems,
                         {{"a", "Order 10"},
                          {"b", "order 1"},
                          {"c", "Order"},
                          {"d", "Order 2"},
                          {"e", "ORDER 1"},
                          {"f", "Order 1a"},
                          {"g", "Zed"},
                          {"h", "Ärger"}}},
                        {kNumbered, {}},
                        {kDated, {}}});
    // NAME comes first because the lists below name no sort column.
    const FormDescriptor view{.sheet = kItems, .label = "Names", .columns = {"NAME", "ID"}};
    const LoadListOptions ascending{.overrideForm = view, .sort = true};
    // Equal lower-case forms keep the rows' order; "ä" comes after every ASCII letter.
    EXPECT_EQ(keysOf(runTask(facade->loadList(std::nullopt, 0, {}, {}, ascending))),
              QStringList({"c", "b", "e", "a", "f", "d", "g", "h"}));
    const LoadListOptions descending{.overrideForm = view, .sort = true, .sortAscending = false};
    // The groups are reversed, while b and e, equal but for case, stay in row order.
    EXPECT_EQ(keysOf(runTask(facade->loadList(std::nullopt, 0, {}, {}, descending))),
              QStringList({"h", "g", "d", "f", "a", "b", "e", "c"}));
}

// A line's labels keep the first one set for a column, in the order set, as the lines' readers
// (search, sort, grid, reports) expect.
TEST(LineLabelsTest, AColumnKeepsItsFirstLabelAndTheColumnsTheirOrder)
{
    LineLabels labels;
    EXPECT_TRUE(labels.empty());
    EXPECT_TRUE(labels.insert({QStringLiteral("Client"), QStringLiteral("Ann")}).second);
    EXPECT_TRUE(labels.insert({QStringLiteral("Owner"), QStringLiteral("-")}).second);
    // The second label for Client is refused: the returned flag is false and the returned position
    // is that of the first entry, which keeps Ann.
    const auto again = labels.insert({QStringLiteral("Client"), QStringLiteral("Bob")});
    EXPECT_FALSE(again.second);
    EXPECT_EQ(again.first->second, QStringLiteral("Ann"));

    EXPECT_EQ(labels.size(), 2);
    EXPECT_EQ(labels.at(QStringLiteral("Client")), QStringLiteral("Ann"));
    EXPECT_EQ(labels.at(QStringLiteral("Owner")), QStringLiteral("-"));
    // Reading a column without a label throws, so a reader that is not sure must ask with contains
    // or find first.
    EXPECT_THROW(labels.at(QStringLiteral("Buyer")), std::out_of_range);
    EXPECT_TRUE(labels.contains(QStringLiteral("Owner")));
    // Column names are compared with their case.
    EXPECT_FALSE(labels.contains(QStringLiteral("client")));
    EXPECT_EQ(std::as_const(labels).find(QStringLiteral("Buyer")), std::as_const(labels).end());

    QStringList order;
    for (const auto &[column, label] : labels)
        order.append(column + QLatin1Char('=') + label);
    EXPECT_EQ(order, (QStringList{"Client=Ann", "Owner=-"}));

    LineLabels same;
    same.insert({QStringLiteral("Client"), QStringLiteral("Ann")});
    // One entry in common is not enough: the sets differ until the second label is added as well.
    EXPECT_NE(same, labels);
    same.insert({QStringLiteral("Owner"), QStringLiteral("-")});
    EXPECT_EQ(same, labels);
    // An entry found can be given another label in place, unlike a second insert, and equality
    // then sees the changed text.
    labels.find(QStringLiteral("Owner"))->second = QStringLiteral("Cleo");
    EXPECT_NE(same, labels);
}
