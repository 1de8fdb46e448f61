/*
 * Tests how the engine narrows the keys allowed in one reference column by the values of other
 * reference columns in the same row. constraintsFor finds a sheet that both columns lead to,
 * follows the other value there through the source, and returns a path with the key it must end
 * on; matches then follows that path from a candidate key. pairTopology gives the anchor sheet and
 * both paths and needs no cells. The tests build small worlds, compare results mostly as text, and
 * end with random worlds in which engines that keep results must agree with fresh ones.
 */
#include "store/reference_constraint_engine.h"

#include "store/reference_world.h"
#include "support/qstring_printer.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <random>

using namespace tabulon;
using namespace tabulon::test;

namespace {

ConstraintPath pathOf(std::initializer_list<std::pair<const char *, const char *>> steps)
{
    ConstraintPath path;
    for (const auto &[sheet, column] : steps)
        path.append(ConstraintStep{qs(sheet), qs(column)});
    return path;
}

// Writes each constraint as its steps and the key they must lead to: [Orders.Client -> c1]. An
// empty path gives [-> c2], meaning the candidate itself must be c2, and an empty list gives an
// empty string.
std::string describe(const QList<ReferenceConstraint> &constraints)
{
    std::string text;
    for (const ReferenceConstraint &constraint : constraints) {
        text += "[";
        for (const ConstraintStep &step : constraint.path)
            text += (step.sheet + QLatin1Char('.') + step.column + QLatin1Char(' ')).toStdString();
        text += "-> " + constraint.expectedKey.toStdString() + "]";
    }
    return text;
}

// Writes the anchor sheet, then the path of each column: "Clients | Orders.Client |" has an empty
// second path, because that column points straight at Clients. A missing topology becomes "none",
// which differs from a topology with two empty paths.
std::string describe(const std::optional<ReferencePairTopology> &topology)
{
    if (!topology)
        return "none";
    std::string text = topology->ancestor.toStdString() + " |";
    for (const ConstraintStep &step : topology->firstPath)
        text += " " + (step.sheet + QLatin1Char('.') + step.column).toStdString();
    text += " |";
    for (const ConstraintStep &step : topology->secondPath)
        text += " " + (step.sheet + QLatin1Char('.') + step.column).toStdString();
    return text;
}

// Shares the source with the engine, so a test can change cells or set a failure after the engine
// exists. source stands first because the initializer of engine reads it.
struct Engine {
    std::shared_ptr<FieldMapSource> source;
    std::unique_ptr<ReferenceConstraintEngine> engine;

    explicit Engine(MetaDatas metaDatas)
        : source(std::make_shared<FieldMapSource>(std::move(metaDatas))),
          engine(std::make_unique<ReferenceConstraintEngine>(source))
    {
    }

    std::string constraints(const char *sheet, const char *column, OtherReferenceValues others)
    {
        return describe(runTask(engine->constraintsFor(qs(sheet), qs(column), std::move(others))));
    }
    std::string topology(const char *sheet, const char *first, const char *second)
    {
        return describe(runTask(engine->pairTopology(qs(sheet), qs(first), qs(second))));
    }
};

// Clients ← Orders (Client) ← Lines (Order, Client): a line's order must belong to its client.
MetaDatas shop(QList<ReferenceConstraintException> lineRules = {})
{
    // Name>Sheet makes a reference column, a bare name a text column. lineRules apply to Lines
    // alone.
    return worldOf({{qs("Clients"), {qs("Name")}},
                    {qs("Orders"), {qs("Client>Clients")}},
                    {qs("Lines"), {qs("Order>Orders"), qs("Client>Clients"), qs("Note")}, lineRules}});
}

void fillShop(FieldMapSource &source)
{
    // Only Orders needs cells: a client key is compared as it is, with no lookup in Clients.
    source.set(qs("Orders"), qs("o1"), qs("Client"), qs("c1"));
    source.set(qs("Orders"), qs("o2"), qs("Client"), qs("c2"));
}

} // namespace

TEST(ReferenceConstraintEngineTest, ConstrainsAReferenceThroughTheNearestSharedAncestor)
{
    Engine e(shop());
    fillShop(*e.source);
    // Lines.Client points at Clients directly, so its value c1 is the expected key; an order
    // reaches Clients by Orders.Client, which becomes the path.
    EXPECT_EQ(e.constraints("Lines", "Order", {{qs("Client"), qs("c1")}}), "[Orders.Client -> c1]");
    // The other way round the path belongs to the given value: o2 is followed through
    // Orders.Client to c2, and the client itself must be c2.
    EXPECT_EQ(e.constraints("Lines", "Client", {{qs("Order"), qs("o2")}}), "[-> c2]");
    const QList<ReferenceConstraint> constraints =
        runTask(e.engine->constraintsFor(qs("Lines"), qs("Order"), {{qs("Client"), qs("c1")}}));
    EXPECT_TRUE(runTask(e.engine->matches(constraints, qs("o1"))));
    EXPECT_FALSE(runTask(e.engine->matches(constraints, qs("o2"))));
    EXPECT_FALSE(runTask(e.engine->matches(constraints, qs("unknown"))));
    EXPECT_EQ(e.topology("Lines", "Order", "Client"), "Clients | Orders.Client |");
}

TEST(ReferenceConstraintEngineTest, QuestionsThatGiveNoConstraint)
{
    struct Case {
        const char *name;
        QList<ReferenceConstraintException> rules;
        const char *column;
        OtherReferenceValues others;
        const char *sheet = "Lines";
    };
    // An empty list rather than an error is the answer in every row, even for sheets and columns
    // that do not exist. A leaf rule acts on either side of the pair and may name further columns,
    // and the column's own value puts no constraint on it.
    const QList<Case> cases = {
        {"unknown sheet", {}, "Order", {{qs("Client"), qs("c1")}}, "Nowhere"},
        {"unknown column", {}, "Missing", {{qs("Client"), qs("c1")}}},
        {"text column", {}, "Note", {{qs("Client"), qs("c1")}}},
        {"no other value", {}, "Order", {}},
        {"empty other value", {}, "Order", {{qs("Client"), QString()}}},
        {"other value of a text column", {}, "Order", {{qs("Note"), qs("c1")}}},
        {"the column is a leaf", {leafOf({qs("Order")})}, "Order", {{qs("Client"), qs("c1")}}},
        {"the other column is a leaf", {leafOf({qs("Note"), qs("Client")})}, "Order", {{qs("Client"), qs("c1")}}},
        {"pair disabled", {disabledPair({qs("Order"), qs("Client")})}, "Order", {{qs("Client"), qs("c1")}}},
        {"pair disabled, other way round", {disabledPair({qs("Client"), qs("Order")})}, "Client",
         {{qs("Order"), qs("o1")}}},
        {"other value is its own key only", {}, "Order", {{qs("Order"), qs("o1")}}},
    };
    for (const Case &c : cases) {
        Engine e(shop(c.rules));
        fillShop(*e.source);
        EXPECT_EQ(e.constraints(c.sheet, c.column, c.others), "") << c.name;
    }
}

TEST(ReferenceConstraintEngineTest, ExemptionsThatNameOtherColumnSetsChangeNothing)
{
    // A rule counts only when its columns are exactly the pair asked about. Three names do not
    // cover the pair Order and Client within them, one name is no pair, and Order with Note is
    // another pair, so both directions still give the plain result.
    const QList<QList<ReferenceConstraintException>> rules = {
        {disabledPair({qs("Order"), qs("Client"), qs("Note")})},
        {disabledPair({qs("Order")})},
        {pinned({qs("Order"), qs("Client"), qs("Note")}, qs("Orders"))},
        {disabledPair({qs("Order"), qs("Note")})},
    };
    for (const auto &rule : rules) {
        Engine e(shop(rule));
        fillShop(*e.source);
        EXPECT_EQ(e.constraints("Lines", "Order", {{qs("Client"), qs("c1")}}), "[Orders.Client -> c1]");
        EXPECT_EQ(e.constraints("Lines", "Client", {{qs("Order"), qs("o1")}}), "[-> c1]");
    }
}

TEST(ReferenceConstraintEngineTest, ALeafColumnIsNeverFollowed)
{
    // Regions are reached from Orders only through its leaf column.
    const MetaDatas world = worldOf({{qs("Regions")},
                                     {qs("Clients")},
                                     {qs("Orders"), {qs("Client>Clients"), qs("Region>Regions")}, {leafOf({qs("Region")})}},
                                     {qs("Lines"), {qs("Order>Orders"), qs("Region>Regions")}}});
    Engine e(world);
    e.source->set(qs("Orders"), qs("o1"), qs("Region"), qs("r1"));
    // Only Clients is found: the walk skips Orders.Region, though the column is a reference and o1
    // has a value in it.
    const AncestorMap ancestors = runTask(e.engine->_ancestors(qs("Orders")));
    EXPECT_EQ(ancestors.size(), 1u);
    EXPECT_TRUE(ancestors.count(qs("Clients")));
    EXPECT_EQ(runTask(e.engine->sharedAncestors(qs("Orders"), qs("Regions"))), QStringList());
    // Region is no leaf on Lines; the pair fails because Orders does not lead to Regions without
    // its own leaf column.
    EXPECT_EQ(e.constraints("Lines", "Order", {{qs("Region"), qs("r1")}}), "");
    EXPECT_EQ(e.topology("Lines", "Order", "Region"), "none");
}

TEST(ReferenceConstraintEngineTest, TwoColumnsOnTheSameSheetArePairedOnlyThroughAPin)
{
    // Lines reference two orders; orders belong to clients.
    const auto world = [](QList<ReferenceConstraintException> rules) {
        return worldOf({{qs("Clients")},
                        {qs("Orders"), {qs("Client>Clients")}},
                        {qs("Lines"), {qs("Order>Orders"), qs("Previous>Orders")}, rules}});
    };
    struct Case {
        const char *name;
        QList<ReferenceConstraintException> rules;
        const char *constraints;
        const char *topology;
    };
    // Anchoring the pair on Orders forces both columns onto the same order, as [-> o2] shows, and
    // that happens only when a pin asks for it. A pin on Clients asks only for the same client. A
    // pin on Lines names no shared sheet, so it counts as absent. Pins match their columns in
    // either order.
    const QList<Case> cases = {
        {"no pin", {}, "", "none"},
        {"pin on the sheet itself", {pinned({qs("Previous"), qs("Order")}, qs("Orders"))}, "[-> o2]", "Orders | |"},
        {"pin on an ancestor", {pinned({qs("Order"), qs("Previous")}, qs("Clients"))}, "[Orders.Client -> c2]",
         "Clients | Orders.Client | Orders.Client"},
        {"first pin of the pair wins",
         {pinned({qs("Order"), qs("Previous")}, qs("Clients")), pinned({qs("Order"), qs("Previous")}, qs("Orders"))},
         "[Orders.Client -> c2]", "Clients | Orders.Client | Orders.Client"},
        {"pin outside the shared sheets", {pinned({qs("Order"), qs("Previous")}, qs("Lines"))}, "", "none"},
    };
    for (const Case &c : cases) {
        Engine e(world(c.rules));
        // The pin on Clients reads this cell: Previous holds o2, o2 leads to c2, so the new order
        // must lead to c2 too.
        e.source->set(qs("Orders"), qs("o2"), qs("Client"), qs("c2"));
        EXPECT_EQ(e.constraints("Lines", "Order", {{qs("Previous"), qs("o2")}}), c.constraints) << c.name;
        EXPECT_EQ(e.topology("Lines", "Order", "Previous"), c.topology) << c.name;
    }
}

TEST(ReferenceConstraintEngineTest, APinOutsideTheSharedSheetsFallsBackToTheNearest)
{
    // Order and Client point at different sheets, so with the pin unusable the nearest shared
    // sheet, Clients, still serves as anchor.
    Engine e(shop({pinned({qs("Order"), qs("Client")}, qs("Lines"))}));
    fillShop(*e.source);
    EXPECT_EQ(e.constraints("Lines", "Order", {{qs("Client"), qs("c1")}}), "[Orders.Client -> c1]");
    EXPECT_EQ(e.topology("Lines", "Order", "Client"), "Clients | Orders.Client |");
}

TEST(ReferenceConstraintEngineTest, APinChoosesAFartherSharedAncestor)
{
    // Countries ← Clients ← Orders; Lines reference an order and a client: nearest is Clients,
    // a pin moves the anchor to Countries.
    const auto world = [](QList<ReferenceConstraintException> rules) {
        return worldOf({{qs("Countries")},
                        {qs("Clients"), {qs("Country>Countries")}},
                        {qs("Orders"), {qs("Client>Clients")}},
                        {qs("Lines"), {qs("Order>Orders"), qs("Client>Clients")}, rules}});
    };
    Engine nearest(world({}));
    // Clients is one step from Orders and is the other column's own sheet; Countries lies a step
    // further on both sides.
    EXPECT_EQ(nearest.topology("Lines", "Order", "Client"), "Clients | Orders.Client |");
    Engine pinnedFar(world({pinned({qs("Order"), qs("Client")}, qs("Countries"))}));
    EXPECT_EQ(pinnedFar.topology("Lines", "Order", "Client"),
              "Countries | Orders.Client Clients.Country | Clients.Country");
    pinnedFar.source->set(qs("Clients"), qs("c1"), qs("Country"), qs("fr"));
    // c1 is first followed to fr, and the order must reach fr too: one with another client from
    // the same country would do.
    EXPECT_EQ(pinnedFar.constraints("Lines", "Order", {{qs("Client"), qs("c1")}}),
              "[Orders.Client Clients.Country -> fr]");
}

TEST(ReferenceConstraintEngineTest, NearestPrefersTheSmallerLargestDepthThenTheSmallerSumThenTheFirst)
{
    struct Case {
        const char *name;
        QStringList shared;
        DepthMap first;
        DepthMap second;
        const char *nearest;
    };
    // First row: A has a largest depth of 3, B of 2, so B wins although A is closer to the first
    // column. Second row: both have 2, the sums are 4 and 3, so B. Third row: 2 and 3 for both, so
    // the order of the shared list decides. With nothing shared the answer is an empty name.
    const QList<Case> cases = {
        {"smaller largest depth", {qs("A"), qs("B")}, {{qs("A"), 1}, {qs("B"), 2}}, {{qs("A"), 3}, {qs("B"), 2}}, "B"},
        {"equal largest, smaller sum", {qs("A"), qs("B")}, {{qs("A"), 2}, {qs("B"), 2}}, {{qs("A"), 2}, {qs("B"), 1}},
         "B"},
        {"equal largest and sum, first", {qs("A"), qs("B")}, {{qs("A"), 1}, {qs("B"), 2}}, {{qs("A"), 2}, {qs("B"), 1}},
         "A"},
        {"one sheet", {qs("Z")}, {{qs("Z"), 7}}, {{qs("Z"), 9}}, "Z"},
        {"nothing shared", {}, {}, {}, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReferenceConstraintEngine::_nearest(c.shared, c.first, c.second), qs(c.nearest)) << c.name;
}

TEST(ReferenceConstraintEngineTest, EqualDepthsGoToTheFirstSheetOfTheFirstDepthMap)
{
    // A line's task and its employee both lead to Departments and to Sites at the same depths:
    // Departments comes first in the breadth-first order of Tasks.
    const MetaDatas world = worldOf({{qs("Departments")},
                                     {qs("Sites")},
                                     {qs("Tasks"), {qs("Department>Departments"), qs("Site>Sites")}},
                                     {qs("Employees"), {qs("Site>Sites"), qs("Department>Departments")}},
                                     {qs("Lines"), {qs("Task>Tasks"), qs("Employee>Employees")}}});
    Engine e(world);
    // Both anchors lie at depth 1 from either side, so the order of the first column's sheet
    // decides; asking in reverse starts from Employees, which lists Site first.
    EXPECT_EQ(e.topology("Lines", "Task", "Employee"), "Departments | Tasks.Department | Employees.Department");
    EXPECT_EQ(e.topology("Lines", "Employee", "Task"), "Sites | Employees.Site | Tasks.Site");
}

TEST(ReferenceConstraintEngineTest, ABrokenChainGivesNoConstraintAndNoConstraintMatchesAnyKey)
{
    const MetaDatas world = worldOf({{qs("Countries")},
                                     {qs("Clients"), {qs("Country>Countries")}},
                                     {qs("Orders"), {qs("Country>Countries")}},
                                     {qs("Lines"), {qs("Order>Orders"), qs("Client>Clients")}}});
    Engine e(world);
    // The row exists but its cell is empty; c9 below has no row at all. Either way the given value
    // leads nowhere, and nothing is demanded of the order.
    e.source->set(qs("Clients"), qs("c1"), qs("Country"), QString());
    e.source->set(qs("Orders"), qs("o1"), qs("Country"), qs("fr"));
    EXPECT_EQ(e.constraints("Lines", "Order", {{qs("Client"), qs("c1")}}), ""); // empty cell
    EXPECT_EQ(e.constraints("Lines", "Order", {{qs("Client"), qs("c9")}}), ""); // no such row
    EXPECT_TRUE(runTask(e.engine->matches({}, qs("anything"))));
    EXPECT_TRUE(runTask(e.engine->matches({}, QString())));
    // A candidate whose own chain is broken fails a constraint that needs it.
    const QList<ReferenceConstraint> needsFrance{{pathOf({{"Orders", "Country"}}), qs("fr")}};
    EXPECT_TRUE(runTask(e.engine->matches(needsFrance, qs("o1"))));
    EXPECT_FALSE(runTask(e.engine->matches(needsFrance, qs("o9"))));
    // An empty path resolves to the key itself; no cell is read, so k need not exist anywhere.
    EXPECT_EQ(runTask(e.engine->_resolveKey({}, qs("k"))), qs("k"));
    EXPECT_EQ(runTask(e.engine->_resolveKey(pathOf({{"Orders", "Country"}}), qs("o9"))), std::nullopt);
}

TEST(ReferenceConstraintEngineTest, EveryConstraintMustHold)
{
    // Lines reference an order, a client and a site; orders carry both.
    const MetaDatas world = worldOf({{qs("Clients")},
                                     {qs("Sites")},
                                     {qs("Orders"), {qs("Client>Clients"), qs("Site>Sites")}},
                                     {qs("Lines"), {qs("Site>Sites"), qs("Order>Orders"), qs("Client>Clients")}}});
    Engine e(world);
    e.source->set(qs("Orders"), qs("o1"), qs("Client"), qs("c1"));
    e.source->set(qs("Orders"), qs("o1"), qs("Site"), qs("s1"));
    // Client is given before Site, yet the result has Site first: it follows the columns of Lines,
    // not the order of the values.
    const QList<ReferenceConstraint> constraints = runTask(
        e.engine->constraintsFor(qs("Lines"), qs("Order"), {{qs("Client"), qs("c1")}, {qs("Site"), qs("s2")}}));
    EXPECT_EQ(describe(constraints), "[Orders.Site -> s2][Orders.Client -> c1]"); // in column order
    EXPECT_FALSE(runTask(e.engine->matches(constraints, qs("o1"))));
    // The same constraints now pass, because matches reads the cells again on each call.
    e.source->set(qs("Orders"), qs("o1"), qs("Site"), qs("s2"));
    EXPECT_TRUE(runTask(e.engine->matches(constraints, qs("o1"))));
}

TEST(ReferenceConstraintEngineTest, ASelfReferencingSheetIsItsOwnAncestorAtDepthOne)
{
    const MetaDatas world = worldOf({{qs("Companies")},
                                     {qs("Employees"), {qs("Manager>Employees"), qs("Company>Companies")}},
                                     {qs("Shifts"), {qs("Employee>Employees"), qs("Lead>Employees")},
                                      {pinned({qs("Employee"), qs("Lead")}, qs("Employees"))}}});
    Engine e(world);
    const AncestorMap ancestors = runTask(e.engine->_ancestors(qs("Employees")));
    ASSERT_EQ(ancestors.size(), 2u);
    EXPECT_EQ(ancestors.begin()->first, qs("Employees"));
    EXPECT_EQ(ancestors.at(qs("Employees")), (AncestorInfo{1, pathOf({{"Employees", "Manager"}})}));
    EXPECT_EQ(ancestors.at(qs("Companies")), (AncestorInfo{1, pathOf({{"Employees", "Company"}})}));

    const DepthMap depths = ReferenceConstraintEngine::_withSelf(qs("Employees"), ancestors);
    ASSERT_EQ(depths.size(), 2u);
    EXPECT_EQ(depths.begin()->first, qs("Employees"));
    // Adding the sheet itself does not overwrite the depth found by the walk: it came back to
    // Employees after one step, so 1 stands.
    EXPECT_EQ(depths.begin()->second, 1);
    EXPECT_EQ(depths.at(qs("Companies")), 1);

    EXPECT_EQ(runTask(e.engine->sharedAncestors(qs("Employees"), qs("Employees"))),
              (QStringList{qs("Employees"), qs("Companies")}));
    // The pin on the sheet itself: both paths are empty.
    EXPECT_EQ(e.topology("Shifts", "Employee", "Lead"), "Employees | |");
}

TEST(ReferenceConstraintEngineTest, TheWalkIsBreadthFirstKeepsTheShallowestAndEndsOnCycles)
{
    // A → B → C → A (a cycle) and A → C directly: C is at depth 1 through A's own column.
    const MetaDatas world = worldOf({{qs("A"), {qs("ToB>B"), qs("ToC>C")}},
                                     {qs("B"), {qs("ToC>C"), qs("ToD>D")}},
                                     {qs("C"), {qs("ToA>A"), qs("ToD>D")}},
                                     {qs("D")}});
    Engine e(world);
    // A queues B and C at depth 1. B then adds D at 2, its C being known already, and C adds A at
    // 2, its D being known. A sheet is entered once, when first met, which also ends the cycle.
    const AncestorMap ancestors = runTask(e.engine->_ancestors(qs("A")));
    QStringList order;
    for (const auto &[name, info] : ancestors)
        order.append(name + QLatin1Char(':') + QString::number(info.depth));
    EXPECT_EQ(order, (QStringList{qs("B:1"), qs("C:1"), qs("D:2"), qs("A:2")}));
    // D is found first through B (breadth-first, B before C), and kept at equal depth.
    EXPECT_EQ(ancestors.at(qs("D")).path, pathOf({{"A", "ToB"}, {"B", "ToD"}}));
    EXPECT_EQ(ancestors.at(qs("A")).path, pathOf({{"A", "ToC"}, {"C", "ToA"}}));
    // Every sheet is asked for once.
    EXPECT_EQ(e.source->descriptorCalls(), 4);

    const DepthMap depths = ReferenceConstraintEngine::_withSelf(qs("A"), ancestors);
    // The walk met A last, but the sheet itself has to come first, still with its depth 2.
    EXPECT_EQ(depths.begin()->first, qs("A"));
    EXPECT_EQ(depths.at(qs("A")), 2);
    // The path to the sheet itself is empty, even though the walk recorded the way round by C.
    EXPECT_EQ(ReferenceConstraintEngine::_pathTo(qs("A"), qs("A"), ancestors), ConstraintPath());
    EXPECT_EQ(ReferenceConstraintEngine::_pathTo(qs("A"), qs("D"), ancestors), pathOf({{"A", "ToB"}, {"B", "ToD"}}));
    EXPECT_EQ(ReferenceConstraintEngine::_pathTo(qs("A"), qs("Elsewhere"), ancestors), std::nullopt);
}

TEST(ReferenceConstraintEngineTest, SharedAncestorsKeepTheFirstSheetsOrderAndIgnoreMissingSheets)
{
    const MetaDatas world = worldOf({{qs("Countries")},
                                     {qs("Clients"), {qs("Country>Countries")}},
                                     {qs("Orders"), {qs("Client>Clients"), qs("Ghost>Nowhere")}}});
    Engine e(world);
    // Clients itself is shared because a sheet counts as its own ancestor here; Orders drops out
    // because Clients does not lead to it.
    EXPECT_EQ(runTask(e.engine->sharedAncestors(qs("Orders"), qs("Clients"))),
              (QStringList{qs("Clients"), qs("Countries")}));
    EXPECT_EQ(runTask(e.engine->sharedAncestors(qs("Countries"), qs("Orders"))), QStringList{qs("Countries")});
    // A referenced sheet that is absent from the world is still reached as a name; it just leads
    // no further. Clients, asked about below, does not reach Missing.
    EXPECT_EQ(runTask(e.engine->sharedAncestors(qs("Orders"), qs("Nowhere"))), QStringList{qs("Nowhere")});
    EXPECT_EQ(runTask(e.engine->sharedAncestors(qs("Nowhere"), qs("Nowhere"))), QStringList{qs("Nowhere")});
    EXPECT_EQ(runTask(e.engine->sharedAncestors(qs("Clients"), qs("Missing"))), QStringList());
}

TEST(ReferenceConstraintEngineTest, PairTopologyIsNoneWhereThereIsNoPair)
{
    // The column Broken is a reference with an empty target name, which has to be treated like a
    // column that leads nowhere.
    const auto world = [](QList<ReferenceConstraintException> rules) {
        return worldOf({{qs("Clients")},
                        {qs("Sites")},
                        {qs("Orders"), {qs("Client>Clients")}},
                        {qs("Lines"),
                         {qs("Order>Orders"), qs("Client>Clients"), qs("Site>Sites"), qs("Other>Orders"), qs("Note"),
                          qs("Broken>")},
                         rules}});
    };
    struct Case {
        const char *name;
        QList<ReferenceConstraintException> rules;
        const char *sheet;
        const char *first;
        const char *second;
    };
    const QList<Case> cases = {
        {"absent sheet", {}, "Nowhere", "Order", "Client"},
        {"missing column", {}, "Lines", "Order", "Missing"},
        {"text column", {}, "Lines", "Order", "Note"},
        {"reference without a sheet", {}, "Lines", "Order", "Broken"},
        {"leaf column", {leafOf({qs("Client")})}, "Lines", "Order", "Client"},
        {"disabled pair", {disabledPair({qs("Client"), qs("Order")})}, "Lines", "Order", "Client"},
        {"nothing shared", {}, "Lines", "Order", "Site"},
        {"same sheet without pin", {}, "Lines", "Order", "Other"},
    };
    for (const Case &c : cases) {
        Engine e(world(c.rules));
        EXPECT_EQ(e.topology(c.sheet, c.first, c.second), "none") << c.name;
    }
    Engine e(world({}));
    // The same world does give a topology for a usable pair, and the order of the paths follows
    // the question: Client comes first here, with the empty path.
    EXPECT_EQ(e.topology("Lines", "Client", "Order"), "Clients | | Orders.Client");
}

TEST(ReferenceConstraintEngineTest, FailuresOfTheSourcePassOnUnchanged)
{
    Engine e(shop());
    fillShop(*e.source);
    e.source->setFailure(qs("source down"));
    // Generic because the calls return tasks of different result types. A QCoro task holds an
    // exception until it is awaited, so the throw comes out of runTask and not out of the call
    // that made the task.
    const auto expectFailure = [](auto task) {
        try {
            runTask(std::move(task));
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error &error) {
            EXPECT_STREQ(error.what(), "source down");
        }
    };
    expectFailure(e.engine->constraintsFor(qs("Lines"), qs("Order"), {{qs("Client"), qs("c1")}}));
    expectFailure(e.engine->pairTopology(qs("Lines"), qs("Order"), qs("Client")));
    expectFailure(e.engine->sharedAncestors(qs("Lines"), qs("Orders")));
    expectFailure(e.engine->_ancestors(qs("Lines")));
    expectFailure(e.engine->matches({{pathOf({{"Orders", "Client"}}), qs("c1")}}, qs("o1")));
    expectFailure(e.engine->_resolveKey(pathOf({{"Orders", "Client"}}), qs("o1")));
}

TEST(ReferenceConstraintEngineTest, InMemorySourceKnowsDescriptorsAndNoCell)
{
    auto source = std::make_shared<InMemoryReferenceMetaSource>(shop());
    ReferenceConstraintEngine engine(source);
    EXPECT_NE(runTask(source->descriptor(qs("Orders"))), nullptr);
    EXPECT_EQ(runTask(source->descriptor(qs("Nowhere"))), nullptr);
    EXPECT_EQ(runTask(source->field(qs("Orders"), qs("o1"), qs("Client"))), std::nullopt);
    EXPECT_EQ(describe(runTask(engine.pairTopology(qs("Lines"), qs("Order"), qs("Client")))),
              "Clients | Orders.Client |");
    // The value of the other column cannot be followed: no constraint.
    EXPECT_EQ(describe(runTask(engine.constraintsFor(qs("Lines"), qs("Client"), {{qs("Order"), qs("o1")}}))), "");
}

TEST(ReferenceConstraintEngineTest, AnEngineReadsEachDescriptorOnceAndEveryCellEachTime)
{
    Engine e(shop());
    fillShop(*e.source);
    // The same question five times: the descriptors are read in the first round only.
    // constraintsFor reads no cell, since c1 already is the key in Clients, and matches reads
    // Orders.Client of o1 once, which makes 5 cell reads.
    for (int i = 0; i < 5; ++i) {
        const QList<ReferenceConstraint> constraints =
            runTask(e.engine->constraintsFor(qs("Lines"), qs("Order"), {{qs("Client"), qs("c1")}}));
        EXPECT_TRUE(runTask(e.engine->matches(constraints, qs("o1"))));
    }
    EXPECT_EQ(e.source->descriptorCalls(), 3); // Lines, Orders, Clients
    EXPECT_EQ(e.source->fieldCalls(), 5);

    // A cell that changes between questions is read again.
    e.source->set(qs("Orders"), qs("o1"), qs("Client"), qs("c2"));
    const QList<ReferenceConstraint> constraints =
        runTask(e.engine->constraintsFor(qs("Lines"), qs("Order"), {{qs("Client"), qs("c1")}}));
    EXPECT_FALSE(runTask(e.engine->matches(constraints, qs("o1"))));

    auto fresh = std::make_shared<FieldMapSource>(shop());
    ReferenceConstraintEngine forgetful(fresh, ReferenceConstraintEngine::Keep::nothing);
    for (int i = 0; i < 2; ++i)
        runTask(forgetful.constraintsFor(qs("Lines"), qs("Order"), {{qs("Client"), qs("c1")}}));
    // Two questions at three descriptors each: nothing carries over from one question to the next.
    EXPECT_EQ(fresh->descriptorCalls(), 6);
}

namespace {

// A random structure with random exemptions and random cells, some of them dangling or empty.
struct RandomWorld {
    MetaDatas metaDatas;
    std::shared_ptr<FieldMapSource> source;
    QStringList sheets;
    QStringList keys{qs("k0"), qs("k1"), qs("k2"), qs("k3")};
};

RandomWorld randomWorld(std::mt19937 &random)
{
    const auto pick = [&random](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
    RandomWorld world;
    // Two to six sheets, each with zero to four columns; a target may be the sheet itself, and
    // cycles can form.
    const int sheetCount = 2 + pick(5);
    for (int i = 0; i < sheetCount; ++i)
        world.sheets.append(QStringLiteral("S%1").arg(i));
    QList<WorldSheet> shapes;
    for (const QString &name : world.sheets) {
        WorldSheet shape{name};
        const int columnCount = pick(5);
        for (int c = 0; c < columnCount; ++c) {
            const QString target = pick(8) == 0 ? qs("Missing") : world.sheets[pick(int(world.sheets.size()))];
            shape.columns.append(QStringLiteral("R%1>").arg(c) + target);
        }
        // Names may repeat, and for a sheet without columns max keeps the range of pick valid and
        // yields R0, a column that is not there. The engines must agree on such rules too.
        const auto randomColumns = [&](int count) {
            QStringList columns;
            for (int i = 0; i < count; ++i)
                columns.append(QStringLiteral("R%1").arg(pick(std::max(columnCount, 1))));
            return columns;
        };
        if (pick(4) == 0)
            shape.exemptions.append(leafOf(randomColumns(1)));
        // Two or three names, so some of these rules are no pair and must have no effect.
        if (pick(3) == 0)
            shape.exemptions.append(disabledPair(randomColumns(2 + pick(2))));
        if (pick(2) == 0)
            shape.exemptions.append(pinned(randomColumns(2), world.sheets[pick(int(world.sheets.size()))]));
        shapes.append(shape);
    }
    for (const WorldSheet &shape : shapes)
        world.metaDatas.sheets.insert({shape.name, worldSheetOf(shape)});
    world.source = std::make_shared<FieldMapSource>(world.metaDatas);
    for (const auto &[name, sheet] : world.metaDatas.sheets) {
        for (const QString &key : world.keys) {
            for (const auto &[column, descriptor] : sheet.columns) {
                // About one cell in five stays unset; of the others one in six is empty. pick(4)
                // has to match the four keys.
                if (!descriptor.reference.isEmpty() && pick(5) != 0)
                    world.source->set(name, key, column, pick(6) == 0 ? QString() : world.keys[pick(4)]);
            }
        }
    }
    return world;
}

} // namespace

TEST(ReferenceConstraintEngineTest, KeptResultsGiveTheAnswersOfAFreshEnginePerQuestion)
{
    // The fixed seed makes mt19937 repeat its numbers, so a failing round comes back on the next
    // run with the same standard library.
    std::mt19937 random(20240917);
    for (int round = 0; round < 40; ++round) {
        RandomWorld world = randomWorld(random);
        // Rounds 0, 3, 6 and so on switch suspending on in the source; the answers must not depend
        // on it.
        world.source->setSuspending(round % 3 == 0);
        // Lives for the whole round, so later questions meet results kept from earlier ones about
        // other sheets and pairs.
        ReferenceConstraintEngine kept(world.source);
        ReferenceConstraintEngine forgetful(world.source, ReferenceConstraintEngine::Keep::nothing);
        const auto fresh = [&] { return std::make_unique<ReferenceConstraintEngine>(world.source); };
        for (const QString &a : world.sheets) {
            for (const QString &b : world.sheets) {
                // The temporary engine lives to the end of the full expression, and runTask
                // completes the task within it; a task stored and run in a later statement would
                // outlive its engine.
                const QStringList expected = runTask(fresh()->sharedAncestors(a, b));
                EXPECT_EQ(runTask(kept.sharedAncestors(a, b)), expected);
                EXPECT_EQ(runTask(forgetful.sharedAncestors(a, b)), expected);
            }
        }
        for (const auto &[sheet, descriptor] : world.metaDatas.sheets) {
            for (const auto &[c, columnC] : descriptor.columns) {
                for (const auto &[d, columnD] : descriptor.columns) {
                    const auto topology = runTask(fresh()->pairTopology(sheet, c, d));
                    EXPECT_EQ(runTask(kept.pairTopology(sheet, c, d)), topology);
                    for (const QString &w : world.keys) {
                        const OtherReferenceValues others{{d, w}};
                        const QList<ReferenceConstraint> constraints = runTask(fresh()->constraintsFor(sheet, c, others));
                        EXPECT_EQ(runTask(kept.constraintsFor(sheet, c, others)), constraints) << describe(constraints);
                        EXPECT_EQ(runTask(forgetful.constraintsFor(sheet, c, others)), constraints);
                        for (const QString &candidate : world.keys) {
                            // Constraints made by a fresh engine are passed to the kept one: a
                            // constraint is a path and a key, tied to no engine.
                            EXPECT_EQ(runTask(kept.matches(constraints, candidate)),
                                      runTask(fresh()->matches(constraints, candidate)));
                        }
                    }
                }
            }
        }
    }
}
