#include "store/reference_constraint_engine.h"

#include "store/reference_world.h"
#include "support/qstring_printer.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <random>

using namespace tabulon;
using namespace tabulon::test;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

ConstraintPath pathOf(std::initializer_list<std::pair<const char *, const char *>> steps)
{
    ConstraintPath path;
    for (const auto &[sheet, column] : steps)
        path.append(ConstraintStep{s(sheet), s(column)});
    return path;
}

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
        return describe(runTask(engine->constraintsFor(s(sheet), s(column), std::move(others))));
    }
    std::string topology(const char *sheet, const char *first, const char *second)
    {
        return describe(runTask(engine->pairTopology(s(sheet), s(first), s(second))));
    }
};

// Clients ← Orders (Client) ← Lines (Order, Client): a line's order must belong to its client.
MetaDatas shop(QList<ReferenceConstraintException> lineRules = {})
{
    return worldOf({{s("Clients"), {s("Name")}},
                    {s("Orders"), {s("Client>Clients")}},
                    {s("Lines"), {s("Order>Orders"), s("Client>Clients"), s("Note")}, lineRules}});
}

void fillShop(FieldMapSource &source)
{
    source.set(s("Orders"), s("o1"), s("Client"), s("c1"));
    source.set(s("Orders"), s("o2"), s("Client"), s("c2"));
}

} // namespace

TEST(ReferenceConstraintEngineTest, ConstrainsAReferenceThroughTheNearestSharedAncestor)
{
    Engine e(shop());
    fillShop(*e.source);
    EXPECT_EQ(e.constraints("Lines", "Order", {{s("Client"), s("c1")}}), "[Orders.Client -> c1]");
    EXPECT_EQ(e.constraints("Lines", "Client", {{s("Order"), s("o2")}}), "[-> c2]");
    const QList<ReferenceConstraint> constraints =
        runTask(e.engine->constraintsFor(s("Lines"), s("Order"), {{s("Client"), s("c1")}}));
    EXPECT_TRUE(runTask(e.engine->matches(constraints, s("o1"))));
    EXPECT_FALSE(runTask(e.engine->matches(constraints, s("o2"))));
    EXPECT_FALSE(runTask(e.engine->matches(constraints, s("unknown"))));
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
    const QList<Case> cases = {
        {"unknown sheet", {}, "Order", {{s("Client"), s("c1")}}, "Nowhere"},
        {"unknown column", {}, "Missing", {{s("Client"), s("c1")}}},
        {"text column", {}, "Note", {{s("Client"), s("c1")}}},
        {"no other value", {}, "Order", {}},
        {"empty other value", {}, "Order", {{s("Client"), QString()}}},
        {"other value of a text column", {}, "Order", {{s("Note"), s("c1")}}},
        {"the column is a leaf", {leafOf({s("Order")})}, "Order", {{s("Client"), s("c1")}}},
        {"the other column is a leaf", {leafOf({s("Note"), s("Client")})}, "Order", {{s("Client"), s("c1")}}},
        {"pair disabled", {disabledPair({s("Order"), s("Client")})}, "Order", {{s("Client"), s("c1")}}},
        {"pair disabled, other way round", {disabledPair({s("Client"), s("Order")})}, "Client",
         {{s("Order"), s("o1")}}},
        {"other value is its own key only", {}, "Order", {{s("Order"), s("o1")}}},
    };
    for (const Case &c : cases) {
        Engine e(shop(c.rules));
        fillShop(*e.source);
        EXPECT_EQ(e.constraints(c.sheet, c.column, c.others), "") << c.name;
    }
}

TEST(ReferenceConstraintEngineTest, ExemptionsThatNameOtherColumnSetsChangeNothing)
{
    const QList<QList<ReferenceConstraintException>> rules = {
        {disabledPair({s("Order"), s("Client"), s("Note")})},
        {disabledPair({s("Order")})},
        {pinned({s("Order"), s("Client"), s("Note")}, s("Orders"))},
        {disabledPair({s("Order"), s("Note")})},
    };
    for (const auto &rule : rules) {
        Engine e(shop(rule));
        fillShop(*e.source);
        EXPECT_EQ(e.constraints("Lines", "Order", {{s("Client"), s("c1")}}), "[Orders.Client -> c1]");
        EXPECT_EQ(e.constraints("Lines", "Client", {{s("Order"), s("o1")}}), "[-> c1]");
    }
}

TEST(ReferenceConstraintEngineTest, ALeafColumnIsNeverFollowed)
{
    // Regions are reached from Orders only through its leaf column.
    const MetaDatas world = worldOf({{s("Regions")},
                                     {s("Clients")},
                                     {s("Orders"), {s("Client>Clients"), s("Region>Regions")}, {leafOf({s("Region")})}},
                                     {s("Lines"), {s("Order>Orders"), s("Region>Regions")}}});
    Engine e(world);
    e.source->set(s("Orders"), s("o1"), s("Region"), s("r1"));
    const AncestorMap ancestors = runTask(e.engine->_ancestors(s("Orders")));
    EXPECT_EQ(ancestors.size(), 1u);
    EXPECT_TRUE(ancestors.count(s("Clients")));
    EXPECT_EQ(runTask(e.engine->sharedAncestors(s("Orders"), s("Regions"))), QStringList());
    EXPECT_EQ(e.constraints("Lines", "Order", {{s("Region"), s("r1")}}), "");
    EXPECT_EQ(e.topology("Lines", "Order", "Region"), "none");
}

TEST(ReferenceConstraintEngineTest, TwoColumnsOnTheSameSheetArePairedOnlyThroughAPin)
{
    // Lines reference two orders; orders belong to clients.
    const auto world = [](QList<ReferenceConstraintException> rules) {
        return worldOf({{s("Clients")},
                        {s("Orders"), {s("Client>Clients")}},
                        {s("Lines"), {s("Order>Orders"), s("Previous>Orders")}, rules}});
    };
    struct Case {
        const char *name;
        QList<ReferenceConstraintException> rules;
        const char *constraints;
        const char *topology;
    };
    const QList<Case> cases = {
        {"no pin", {}, "", "none"},
        {"pin on the sheet itself", {pinned({s("Previous"), s("Order")}, s("Orders"))}, "[-> o2]", "Orders | |"},
        {"pin on an ancestor", {pinned({s("Order"), s("Previous")}, s("Clients"))}, "[Orders.Client -> c2]",
         "Clients | Orders.Client | Orders.Client"},
        {"first pin of the pair wins",
         {pinned({s("Order"), s("Previous")}, s("Clients")), pinned({s("Order"), s("Previous")}, s("Orders"))},
         "[Orders.Client -> c2]", "Clients | Orders.Client | Orders.Client"},
        {"pin outside the shared sheets", {pinned({s("Order"), s("Previous")}, s("Lines"))}, "", "none"},
    };
    for (const Case &c : cases) {
        Engine e(world(c.rules));
        e.source->set(s("Orders"), s("o2"), s("Client"), s("c2"));
        EXPECT_EQ(e.constraints("Lines", "Order", {{s("Previous"), s("o2")}}), c.constraints) << c.name;
        EXPECT_EQ(e.topology("Lines", "Order", "Previous"), c.topology) << c.name;
    }
}

TEST(ReferenceConstraintEngineTest, APinOutsideTheSharedSheetsFallsBackToTheNearest)
{
    Engine e(shop({pinned({s("Order"), s("Client")}, s("Lines"))}));
    fillShop(*e.source);
    EXPECT_EQ(e.constraints("Lines", "Order", {{s("Client"), s("c1")}}), "[Orders.Client -> c1]");
    EXPECT_EQ(e.topology("Lines", "Order", "Client"), "Clients | Orders.Client |");
}

TEST(ReferenceConstraintEngineTest, APinChoosesAFartherSharedAncestor)
{
    // Countries ← Clients ← Orders; Lines reference an order and a client: nearest is Clients,
    // a pin moves the anchor to Countries.
    const auto world = [](QList<ReferenceConstraintException> rules) {
        return worldOf({{s("Countries")},
                        {s("Clients"), {s("Country>Countries")}},
                        {s("Orders"), {s("Client>Clients")}},
                        {s("Lines"), {s("Order>Orders"), s("Client>Clients")}, rules}});
    };
    Engine nearest(world({}));
    EXPECT_EQ(nearest.topology("Lines", "Order", "Client"), "Clients | Orders.Client |");
    Engine pinnedFar(world({pinned({s("Order"), s("Client")}, s("Countries"))}));
    EXPECT_EQ(pinnedFar.topology("Lines", "Order", "Client"),
              "Countries | Orders.Client Clients.Country | Clients.Country");
    pinnedFar.source->set(s("Clients"), s("c1"), s("Country"), s("fr"));
    EXPECT_EQ(pinnedFar.constraints("Lines", "Order", {{s("Client"), s("c1")}}),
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
    const QList<Case> cases = {
        {"smaller largest depth", {s("A"), s("B")}, {{s("A"), 1}, {s("B"), 2}}, {{s("A"), 3}, {s("B"), 2}}, "B"},
        {"equal largest, smaller sum", {s("A"), s("B")}, {{s("A"), 2}, {s("B"), 2}}, {{s("A"), 2}, {s("B"), 1}},
         "B"},
        {"equal largest and sum, first", {s("A"), s("B")}, {{s("A"), 1}, {s("B"), 2}}, {{s("A"), 2}, {s("B"), 1}},
         "A"},
        {"one sheet", {s("Z")}, {{s("Z"), 7}}, {{s("Z"), 9}}, "Z"},
        {"nothing shared", {}, {}, {}, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReferenceConstraintEngine::_nearest(c.shared, c.first, c.second), s(c.nearest)) << c.name;
}

TEST(ReferenceConstraintEngineTest, EqualDepthsGoToTheFirstSheetOfTheFirstDepthMap)
{
    // A line's task and its employee both lead to Departments and to Sites at the same depths:
    // Departments comes first in the breadth-first order of Tasks.
    const MetaDatas world = worldOf({{s("Departments")},
                                     {s("Sites")},
                                     {s("Tasks"), {s("Department>Departments"), s("Site>Sites")}},
                                     {s("Employees"), {s("Site>Sites"), s("Department>Departments")}},
                                     {s("Lines"), {s("Task>Tasks"), s("Employee>Employees")}}});
    Engine e(world);
    EXPECT_EQ(e.topology("Lines", "Task", "Employee"), "Departments | Tasks.Department | Employees.Department");
    EXPECT_EQ(e.topology("Lines", "Employee", "Task"), "Sites | Employees.Site | Tasks.Site");
}

TEST(ReferenceConstraintEngineTest, ABrokenChainGivesNoConstraintAndNoConstraintMatchesAnyKey)
{
    const MetaDatas world = worldOf({{s("Countries")},
                                     {s("Clients"), {s("Country>Countries")}},
                                     {s("Orders"), {s("Country>Countries")}},
                                     {s("Lines"), {s("Order>Orders"), s("Client>Clients")}}});
    Engine e(world);
    e.source->set(s("Clients"), s("c1"), s("Country"), QString());
    e.source->set(s("Orders"), s("o1"), s("Country"), s("fr"));
    EXPECT_EQ(e.constraints("Lines", "Order", {{s("Client"), s("c1")}}), ""); // empty cell
    EXPECT_EQ(e.constraints("Lines", "Order", {{s("Client"), s("c9")}}), ""); // no such row
    EXPECT_TRUE(runTask(e.engine->matches({}, s("anything"))));
    EXPECT_TRUE(runTask(e.engine->matches({}, QString())));
    // A candidate whose own chain is broken fails a constraint that needs it.
    const QList<ReferenceConstraint> needsFrance{{pathOf({{"Orders", "Country"}}), s("fr")}};
    EXPECT_TRUE(runTask(e.engine->matches(needsFrance, s("o1"))));
    EXPECT_FALSE(runTask(e.engine->matches(needsFrance, s("o9"))));
    EXPECT_EQ(runTask(e.engine->_resolveKey({}, s("k"))), s("k"));
    EXPECT_EQ(runTask(e.engine->_resolveKey(pathOf({{"Orders", "Country"}}), s("o9"))), std::nullopt);
}

TEST(ReferenceConstraintEngineTest, EveryConstraintMustHold)
{
    // Lines reference an order, a client and a site; orders carry both.
    const MetaDatas world = worldOf({{s("Clients")},
                                     {s("Sites")},
                                     {s("Orders"), {s("Client>Clients"), s("Site>Sites")}},
                                     {s("Lines"), {s("Site>Sites"), s("Order>Orders"), s("Client>Clients")}}});
    Engine e(world);
    e.source->set(s("Orders"), s("o1"), s("Client"), s("c1"));
    e.source->set(s("Orders"), s("o1"), s("Site"), s("s1"));
    const QList<ReferenceConstraint> constraints = runTask(
        e.engine->constraintsFor(s("Lines"), s("Order"), {{s("Client"), s("c1")}, {s("Site"), s("s2")}}));
    EXPECT_EQ(describe(constraints), "[Orders.Site -> s2][Orders.Client -> c1]"); // in column order
    EXPECT_FALSE(runTask(e.engine->matches(constraints, s("o1"))));
    e.source->set(s("Orders"), s("o1"), s("Site"), s("s2"));
    EXPECT_TRUE(runTask(e.engine->matches(constraints, s("o1"))));
}

TEST(ReferenceConstraintEngineTest, ASelfReferencingSheetIsItsOwnAncestorAtDepthOne)
{
    const MetaDatas world = worldOf({{s("Companies")},
                                     {s("Employees"), {s("Manager>Employees"), s("Company>Companies")}},
                                     {s("Shifts"), {s("Employee>Employees"), s("Lead>Employees")},
                                      {pinned({s("Employee"), s("Lead")}, s("Employees"))}}});
    Engine e(world);
    const AncestorMap ancestors = runTask(e.engine->_ancestors(s("Employees")));
    ASSERT_EQ(ancestors.size(), 2u);
    EXPECT_EQ(ancestors.begin()->first, s("Employees"));
    EXPECT_EQ(ancestors.at(s("Employees")), (AncestorInfo{1, pathOf({{"Employees", "Manager"}})}));
    EXPECT_EQ(ancestors.at(s("Companies")), (AncestorInfo{1, pathOf({{"Employees", "Company"}})}));

    const DepthMap depths = ReferenceConstraintEngine::_withSelf(s("Employees"), ancestors);
    ASSERT_EQ(depths.size(), 2u);
    EXPECT_EQ(depths.begin()->first, s("Employees"));
    EXPECT_EQ(depths.begin()->second, 1);
    EXPECT_EQ(depths.at(s("Companies")), 1);

    EXPECT_EQ(runTask(e.engine->sharedAncestors(s("Employees"), s("Employees"))),
              (QStringList{s("Employees"), s("Companies")}));
    // The pin on the sheet itself: both paths are empty.
    EXPECT_EQ(e.topology("Shifts", "Employee", "Lead"), "Employees | |");
}

TEST(ReferenceConstraintEngineTest, TheWalkIsBreadthFirstKeepsTheShallowestAndEndsOnCycles)
{
    // A → B → C → A (a cycle) and A → C directly: C is at depth 1 through A's own column.
    const MetaDatas world = worldOf({{s("A"), {s("ToB>B"), s("ToC>C")}},
                                     {s("B"), {s("ToC>C"), s("ToD>D")}},
                                     {s("C"), {s("ToA>A"), s("ToD>D")}},
                                     {s("D")}});
    Engine e(world);
    const AncestorMap ancestors = runTask(e.engine->_ancestors(s("A")));
    QStringList order;
    for (const auto &[name, info] : ancestors)
        order.append(name + QLatin1Char(':') + QString::number(info.depth));
    EXPECT_EQ(order, (QStringList{s("B:1"), s("C:1"), s("D:2"), s("A:2")}));
    // D is found first through B (breadth-first, B before C), and kept at equal depth.
    EXPECT_EQ(ancestors.at(s("D")).path, pathOf({{"A", "ToB"}, {"B", "ToD"}}));
    EXPECT_EQ(ancestors.at(s("A")).path, pathOf({{"A", "ToC"}, {"C", "ToA"}}));
    // Every sheet is asked for once.
    EXPECT_EQ(e.source->descriptorCalls(), 4);

    const DepthMap depths = ReferenceConstraintEngine::_withSelf(s("A"), ancestors);
    EXPECT_EQ(depths.begin()->first, s("A"));
    EXPECT_EQ(depths.at(s("A")), 2);
    EXPECT_EQ(ReferenceConstraintEngine::_pathTo(s("A"), s("A"), ancestors), ConstraintPath());
    EXPECT_EQ(ReferenceConstraintEngine::_pathTo(s("A"), s("D"), ancestors), pathOf({{"A", "ToB"}, {"B", "ToD"}}));
    EXPECT_EQ(ReferenceConstraintEngine::_pathTo(s("A"), s("Elsewhere"), ancestors), std::nullopt);
}

TEST(ReferenceConstraintEngineTest, SharedAncestorsKeepTheFirstSheetsOrderAndIgnoreMissingSheets)
{
    const MetaDatas world = worldOf({{s("Countries")},
                                     {s("Clients"), {s("Country>Countries")}},
                                     {s("Orders"), {s("Client>Clients"), s("Ghost>Nowhere")}}});
    Engine e(world);
    EXPECT_EQ(runTask(e.engine->sharedAncestors(s("Orders"), s("Clients"))),
              (QStringList{s("Clients"), s("Countries")}));
    EXPECT_EQ(runTask(e.engine->sharedAncestors(s("Countries"), s("Orders"))), QStringList{s("Countries")});
    EXPECT_EQ(runTask(e.engine->sharedAncestors(s("Orders"), s("Nowhere"))), QStringList{s("Nowhere")});
    EXPECT_EQ(runTask(e.engine->sharedAncestors(s("Nowhere"), s("Nowhere"))), QStringList{s("Nowhere")});
    EXPECT_EQ(runTask(e.engine->sharedAncestors(s("Clients"), s("Missing"))), QStringList());
}

TEST(ReferenceConstraintEngineTest, PairTopologyIsNoneWhereThereIsNoPair)
{
    const auto world = [](QList<ReferenceConstraintException> rules) {
        return worldOf({{s("Clients")},
                        {s("Sites")},
                        {s("Orders"), {s("Client>Clients")}},
                        {s("Lines"),
                         {s("Order>Orders"), s("Client>Clients"), s("Site>Sites"), s("Other>Orders"), s("Note"),
                          s("Broken>")},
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
        {"leaf column", {leafOf({s("Client")})}, "Lines", "Order", "Client"},
        {"disabled pair", {disabledPair({s("Client"), s("Order")})}, "Lines", "Order", "Client"},
        {"nothing shared", {}, "Lines", "Order", "Site"},
        {"same sheet without pin", {}, "Lines", "Order", "Other"},
    };
    for (const Case &c : cases) {
        Engine e(world(c.rules));
        EXPECT_EQ(e.topology(c.sheet, c.first, c.second), "none") << c.name;
    }
    Engine e(world({}));
    EXPECT_EQ(e.topology("Lines", "Client", "Order"), "Clients | | Orders.Client");
}

TEST(ReferenceConstraintEngineTest, FailuresOfTheSourcePassOnUnchanged)
{
    Engine e(shop());
    fillShop(*e.source);
    e.source->setFailure(s("source down"));
    const auto expectFailure = [](auto task) {
        try {
            runTask(std::move(task));
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error &error) {
            EXPECT_STREQ(error.what(), "source down");
        }
    };
    expectFailure(e.engine->constraintsFor(s("Lines"), s("Order"), {{s("Client"), s("c1")}}));
    expectFailure(e.engine->pairTopology(s("Lines"), s("Order"), s("Client")));
    expectFailure(e.engine->sharedAncestors(s("Lines"), s("Orders")));
    expectFailure(e.engine->_ancestors(s("Lines")));
    expectFailure(e.engine->matches({{pathOf({{"Orders", "Client"}}), s("c1")}}, s("o1")));
    expectFailure(e.engine->_resolveKey(pathOf({{"Orders", "Client"}}), s("o1")));
}

TEST(ReferenceConstraintEngineTest, InMemorySourceKnowsDescriptorsAndNoCell)
{
    auto source = std::make_shared<InMemoryReferenceMetaSource>(shop());
    ReferenceConstraintEngine engine(source);
    EXPECT_NE(runTask(source->descriptor(s("Orders"))), nullptr);
    EXPECT_EQ(runTask(source->descriptor(s("Nowhere"))), nullptr);
    EXPECT_EQ(runTask(source->field(s("Orders"), s("o1"), s("Client"))), std::nullopt);
    EXPECT_EQ(describe(runTask(engine.pairTopology(s("Lines"), s("Order"), s("Client")))),
              "Clients | Orders.Client |");
    // The value of the other column cannot be followed: no constraint.
    EXPECT_EQ(describe(runTask(engine.constraintsFor(s("Lines"), s("Client"), {{s("Order"), s("o1")}}))), "");
}

TEST(ReferenceConstraintEngineTest, AnEngineReadsEachDescriptorOnceAndEveryCellEachTime)
{
    Engine e(shop());
    fillShop(*e.source);
    for (int i = 0; i < 5; ++i) {
        const QList<ReferenceConstraint> constraints =
            runTask(e.engine->constraintsFor(s("Lines"), s("Order"), {{s("Client"), s("c1")}}));
        EXPECT_TRUE(runTask(e.engine->matches(constraints, s("o1"))));
    }
    EXPECT_EQ(e.source->descriptorCalls(), 3); // Lines, Orders, Clients
    EXPECT_EQ(e.source->fieldCalls(), 5);

    // A cell that changes between questions is read again.
    e.source->set(s("Orders"), s("o1"), s("Client"), s("c2"));
    const QList<ReferenceConstraint> constraints =
        runTask(e.engine->constraintsFor(s("Lines"), s("Order"), {{s("Client"), s("c1")}}));
    EXPECT_FALSE(runTask(e.engine->matches(constraints, s("o1"))));

    auto fresh = std::make_shared<FieldMapSource>(shop());
    ReferenceConstraintEngine forgetful(fresh, ReferenceConstraintEngine::Keep::nothing);
    for (int i = 0; i < 2; ++i)
        runTask(forgetful.constraintsFor(s("Lines"), s("Order"), {{s("Client"), s("c1")}}));
    EXPECT_EQ(fresh->descriptorCalls(), 6);
}

namespace {

// A random structure with random exemptions and random cells, some of them dangling or empty.
struct RandomWorld {
    MetaDatas metaDatas;
    std::shared_ptr<FieldMapSource> source;
    QStringList sheets;
    QStringList keys{s("k0"), s("k1"), s("k2"), s("k3")};
};

RandomWorld randomWorld(std::mt19937 &random)
{
    const auto pick = [&random](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
    RandomWorld world;
    const int sheetCount = 2 + pick(5);
    for (int i = 0; i < sheetCount; ++i)
        world.sheets.append(QStringLiteral("S%1").arg(i));
    QList<WorldSheet> shapes;
    for (const QString &name : world.sheets) {
        WorldSheet shape{name};
        const int columnCount = pick(5);
        for (int c = 0; c < columnCount; ++c) {
            const QString target = pick(8) == 0 ? s("Missing") : world.sheets[pick(int(world.sheets.size()))];
            shape.columns.append(QStringLiteral("R%1>").arg(c) + target);
        }
        const auto randomColumns = [&](int count) {
            QStringList columns;
            for (int i = 0; i < count; ++i)
                columns.append(QStringLiteral("R%1").arg(pick(std::max(columnCount, 1))));
            return columns;
        };
        if (pick(4) == 0)
            shape.exemptions.append(leafOf(randomColumns(1)));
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
    std::mt19937 random(20240917);
    for (int round = 0; round < 40; ++round) {
        RandomWorld world = randomWorld(random);
        world.source->setSuspending(round % 3 == 0);
        ReferenceConstraintEngine kept(world.source);
        ReferenceConstraintEngine forgetful(world.source, ReferenceConstraintEngine::Keep::nothing);
        const auto fresh = [&] { return std::make_unique<ReferenceConstraintEngine>(world.source); };
        for (const QString &a : world.sheets) {
            for (const QString &b : world.sheets) {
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
                            EXPECT_EQ(runTask(kept.matches(constraints, candidate)),
                                      runTask(fresh()->matches(constraints, candidate)));
                        }
                    }
                }
            }
        }
    }
}
