// Joins across sheets and the aggregates, over clients, their orders and the orders' lines.

#include "filters/aggregates.h"

#include "filters/expression_test_support.h"
#include "filters/requests_mgr.h"
#include "model/filter_exceptions.h"
#include "store/async/mock_store_api.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Makes the expected value a real number. The distinction matters because the aggregate tests
// compare the kind of a value too: a sum over rows is real, while a sum over no rows is the
// integer 0.
TypedValue real(double value)
{
    return TypedValue::fromReal(value);
}


// The clients differ in how many orders refer to them: four for C1, one for C2 and none for C3.
// TOTAL is a virtual column computed from the orders, not a stored one.
SheetContents clients()
{
    return {s("CLIENT"),
            {column(s("ID")), column(s("NAME")), column(s("COUNTRY"))},
            {{s("TOTAL"), s("SUM(#ORDER.AMOUNT)")}},
            {{s("C1"), s("Alice"), s("FR")}, {s("C2"), s("Bob"), s("US")}, {s("C3"), s("Carol"), s("FR")}}};
}

// O7 has an empty amount and no day, to tell counting rows from counting values. O3 writes its
// status in lower case, to tell equality from distinctness. O5 refers to a client that does not
// exist and O6 to none, so neither may show up in the results of a client.
SheetContents orders()
{
    return {s("ORDER"),
            {column(s("ID")), column(s("CLIENT"), column_type::reference(), s("CLIENT")),
             column(s("AMOUNT"), column_type::number()), column(s("STATUS")), column(s("DAY"), column_type::date())},
            {},
            {{s("O1"), s("C1"), s("10"), s("PAID"), s("2024-01-05")},
             {s("O2"), s("C1"), s("100"), s("OPEN"), s("2024-02-01")},
             {s("O3"), s("C1"), s("20"), s("paid"), s("2023-12-24")},
             {s("O7"), s("C1"), s(""), s("OPEN"), QString()},
             {s("O4"), s("C2"), s("5"), s("OPEN"), s("2024-01-10")},
             {s("O5"), s("GONE"), s("7"), s("PAID"), s("2024-01-10")},
             {s("O6"), s(""), s("3"), s("OPEN"), s("2024-01-10")}}};
}

// O1 has three lines, O3 and O4 have one each. The sheet refers to orders and not to clients, so a
// client reaches its lines through its orders.
SheetContents lines()
{
    return {s("LINE"),
            {column(s("ID")), column(s("ORDER"), column_type::reference(), s("ORDER")),
             column(s("QTY"), column_type::number()), column(s("PRODUCT"))},
            {},
            {{s("L1"), s("O1"), s("1"), s("a")},
             {s("L2"), s("O1"), s("2"), s("A")},
             {s("L5"), s("O1"), s("3"), s("a")},
             {s("L3"), s("O3"), s("4"), s("a")},
             {s("L4"), s("O4"), s("8"), s("b")}}};
}

// Holds a store with the three linked sheets. Each test gets a fresh fixture, so a test may add or
// replace sheets without affecting the others.
class JoinsTest : public testing::Test {
protected:
    void SetUp() override
    {
        store->add(clients());
        store->add(orders());
        store->add(lines());
    }

    // The value of the expression in the row of the sheet whose key is given.
    TypedValue at(const char *sheet, const char *key, const char *expression)
    {
        const std::shared_ptr<SheetDatas> datas = store->getSheetDatas(s(sheet));
        const std::optional<int> index = datas->getIndiceByPrimaryKey(s(key));
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // With an unknown key the test is marked as failed and evaluation goes on with row 0.
        EXPECT_TRUE(index.has_value()) << key;
        Variables variables = rowVariables(store, s(sheet), index.value_or(0));
        return evaluate(s(expression), variables);
    }

    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
};

TEST_F(JoinsTest, ForwardPathsReadTheReferencedRow)
{
    EXPECT_EQ(at("ORDER", "O1", "#CLIENT.NAME"), text("Alice"));
    // A path that ends at a sheet gives a reference to the row reached, as sheet name and key, and
    // not one of its values.
    EXPECT_EQ(at("ORDER", "O1", "#CLIENT"), TypedValue::fromCell({s("CLIENT"), s("C1")}));
    // Equality ignores case: the stored country is "US".
    EXPECT_EQ(at("ORDER", "O4", "#CLIENT.COUNTRY = 'us'"), TypedValue::fromBoolean(true));
    // Two hops, from line L3 to order O3 and on to client C1. The next check reads the amount of
    // the same order, 20, and adds 1.
    EXPECT_EQ(at("LINE", "L3", "#ORDER#CLIENT.NAME"), text("Alice"));
    EXPECT_EQ(at("LINE", "L3", "#ORDER.AMOUNT + 1"), real(21));
    // Dangling and empty references reach nothing.
    EXPECT_EQ(at("ORDER", "O5", "#CLIENT.NAME"), TypedValue());
    EXPECT_EQ(at("ORDER", "O6", "#CLIENT.NAME"), TypedValue());
    // The cell does hold "GONE", but no client has that key, so the reference counts as having no
    // value.
    EXPECT_EQ(at("ORDER", "O5", "HASVALUE(CLIENT)"), TypedValue::fromBoolean(false));
}

TEST_F(JoinsTest, AReverseScalarReferenceReadsTheFirstRowAndBindsThePathKey)
{
    const std::shared_ptr<SheetDatas> datas = store->getSheetDatas(s("CLIENT"));
    Variables variables = rowVariables(store, s("CLIENT"), 0);
    // C1 has several orders; outside an aggregate the first one in sheet order, O1 with 10, gives
    // the value.
    EXPECT_EQ(evaluate(s("#ORDER.AMOUNT"), variables), real(10));
    // The map keeps the last combination the join tested.
    EXPECT_EQ(variables.entry(s("#ORDER")), TypedValue::fromCell({s("ORDER"), s("O7")}));
}

TEST_F(JoinsTest, PathErrors)
{
    // TOTAL exists on the client sheet, but as a virtual column, and a path from another sheet
    // cannot read it.
    EXPECT_THROW(at("ORDER", "O1", "#CLIENT.TOTAL"), UnknownVariableException);
    try {
        at("ORDER", "O1", "#CLIENT.TOTAL");
    } catch (const UnknownVariableException &e) {
        // The exception names the path without its leading hash sign.
        EXPECT_EQ(e.invalidValue(), s("CLIENT.TOTAL"));
    }
    EXPECT_THROW(at("ORDER", "O1", "#CLIENT#"), UnknownVariableException);
    try {
        // Lines have no direct link to clients. A path has to name the sheet in between, as in
        // #ORDER#LINE.
        at("CLIENT", "C1", "#LINE.QTY");
        ADD_FAILURE();
    } catch (const FilterUnreachableRelationShip &e) {
        EXPECT_EQ(e.sourceTable(), s("CLIENT"));
        EXPECT_EQ(e.tableName(), s("LINE"));
    }
    EXPECT_THROW(at("ORDER", "O1", "#NOSHEET.X"), UnavailableSheetsException);
    // Without a current sheet no join can start.
    Variables variables;
    // The store is set, so the missing current sheet is what makes both evaluations fail.
    variables.setStore(store);
    EXPECT_THROW(evaluate(s("#CLIENT.NAME"), variables), EvaluationContextException);
    EXPECT_THROW(evaluate(s("SUM(#CLIENT.NAME)"), variables), EvaluationContextException);
}

// One row of the tables below: the key of a client, the expression evaluated in its row, and the
// value expected, whose kind counts as well.
struct AggregateCase {
    const char *key;
    const char *expression;
    TypedValue expected;
};

class AggregateValueTest : public JoinsTest, public testing::WithParamInterface<AggregateCase> {};

TEST_P(AggregateValueTest, FoldsTheReachedRows)
{
    const TypedValue value = at("CLIENT", GetParam().key, GetParam().expression);
    // The kind is checked on its own, so a result such as 0 must also be an integer or a real as
    // the table says.
    EXPECT_EQ(value.kind(), GetParam().expected.kind()) << value.toString().toStdString();
    EXPECT_EQ(value, GetParam().expected) << value.toString().toStdString();
}

// C1 has the amounts 10, 100, 20 and an empty one. The sum is 130 and the count of amounts 3, yet
// the average divides by all four rows: 130 / 4 = 32.5. The minimum skips the empty amount. PAID,
// OPEN and paid are three distinct texts, but = 'PAID' takes O1 and O3, 10 + 20 = 30. The lines of
// O1 and O3 add up to 1 + 2 + 3 + 4 = 10. The nested count runs for each order, and O1 alone has
// more than one line.
INSTANTIATE_TEST_SUITE_P(
    WithRows, AggregateValueTest,
    testing::Values(AggregateCase{"C1", "SUM(#ORDER.AMOUNT)", real(130)}, AggregateCase{"C1", "COUNT(#ORDER)", integer(4)},
                    AggregateCase{"C1", "COUNT(#ORDER.AMOUNT)", integer(3)},
                    AggregateCase{"C1", "AVERAGE(#ORDER.AMOUNT)", real(32.5)},
                    AggregateCase{"C1", "MIN(#ORDER.AMOUNT)", real(10)}, AggregateCase{"C1", "MAX(#ORDER.AMOUNT)", real(100)},
                    AggregateCase{"C1", "MIN(#ORDER.DAY)", TypedValue::fromDateTime(DateTime::local(2023, 12, 24))},
                    AggregateCase{"C1", "COUNTDISTINCT(#ORDER.STATUS)", integer(3)},
                    AggregateCase{"C1", "SUM(#ORDER.AMOUNT, #ORDER.STATUS = 'PAID')", real(30)},
                    AggregateCase{"C1", "COUNT(#ORDER, #ORDER.STATUS = 'OPEN')", integer(2)},
                    AggregateCase{"C1", "MAX(#ORDER.AMOUNT, #ORDER.AMOUNT < 50)", real(20)},
                    AggregateCase{"C1", "SUM(#ORDER#LINE.QTY)", real(10)},
                    AggregateCase{"C1", "COUNT(#ORDER, COUNT(#ORDER#LINE) > 1)", integer(1)},
                    AggregateCase{"C1", "TOTAL", real(130)}, AggregateCase{"C2", "TOTAL", real(5)},
                    AggregateCase{"C2", "SUM(#ORDER.AMOUNT) + COUNT(#ORDER)", real(6)}));

// With no row to fold, sums, counts and averages give the integer 0, so the average never divides
// by zero. MIN and MAX give an empty value, as no number would be right. A condition that no row
// meets ends the same way as having no rows at all.
INSTANTIATE_TEST_SUITE_P(
    WithoutRows, AggregateValueTest,
    testing::Values(AggregateCase{"C3", "SUM(#ORDER.AMOUNT)", integer(0)}, AggregateCase{"C3", "COUNT(#ORDER)", integer(0)},
                    AggregateCase{"C3", "AVERAGE(#ORDER.AMOUNT)", integer(0)},
                    AggregateCase{"C3", "MIN(#ORDER.AMOUNT)", TypedValue()},
                    AggregateCase{"C3", "MAX(#ORDER.AMOUNT)", TypedValue()},
                    AggregateCase{"C3", "COUNTDISTINCT(#ORDER.STATUS)", integer(0)},
                    AggregateCase{"C1", "SUM(#ORDER.AMOUNT, #ORDER.STATUS = 'NONE')", integer(0)}));

TEST_F(JoinsTest, CountDistinctKeepsTheCaseOfTexts)
{
    // The products of O1 are a, A and a: three values, of which two are distinct. The = operator,
    // in contrast, takes texts that differ in case as equal.
    EXPECT_EQ(at("ORDER", "O1", "COUNTDISTINCT(#LINE.PRODUCT)"), integer(2));
    EXPECT_EQ(at("ORDER", "O1", "COUNT(#LINE.PRODUCT)"), integer(3));
}

TEST_F(JoinsTest, AggregateArgumentErrors)
{
    // A constant cannot be aggregated. This is a different error from the next one, where the
    // argument is a variable but belongs to the client's own row and leads to no other rows.
    try {
        at("CLIENT", "C1", "SUM(1)");
        ADD_FAILURE();
    } catch (const RequestException &e) {
        EXPECT_EQ(e.message(), s("The first parameter of SUM function must be a variable"));
    }
    try {
        at("CLIENT", "C1", "SUM(NAME)");
        ADD_FAILURE();
    } catch (const WrongTypeParameter &e) {
        EXPECT_EQ(e.paramName(), s("collection"));
        EXPECT_EQ(e.functionName(), s("SUM"));
    }
    // The second argument must give a boolean; an amount is refused under the parameter name
    // "condition".
    try {
        at("CLIENT", "C1", "SUM(#ORDER.AMOUNT, #ORDER.AMOUNT)");
        ADD_FAILURE();
    } catch (const WrongTypeParameter &e) {
        EXPECT_EQ(e.paramName(), s("condition"));
    }
    EXPECT_THROW(at("CLIENT", "C1", "SUM(#ORDER.AMOUNT, #ORDER.STATUS = 'PAID', 1)"), WrongNumberOfParameters);
    EXPECT_THROW(at("CLIENT", "C1", "SUM()"), WrongNumberOfParameters);
}

TEST_F(JoinsTest, AConditionOnTwoPathsFoldsOverEveryPair)
{
    // The four orders of C1 pair with its three invoices. Two invoices are paid, so each amount is
    // added twice: 130 * 2 = 260. One is unpaid, so the count of orders stays 4.
    store->add(SheetContents{s("INVOICE"),
                         {column(s("ID")), column(s("CLIENT"), column_type::reference(), s("CLIENT")), column(s("PAID"))},
                         {},
                         {{s("I1"), s("C1"), s("Y")}, {s("I2"), s("C1"), s("N")}, {s("I3"), s("C1"), s("Y")}}});
    // Each order counts once per paid invoice of the client.
    EXPECT_EQ(at("CLIENT", "C1", "SUM(#ORDER.AMOUNT, #INVOICE.PAID = 'Y')"), real(260));
    EXPECT_EQ(at("CLIENT", "C1", "COUNT(#ORDER, #INVOICE.PAID = 'N')"), integer(4));
}

TEST_F(JoinsTest, HopsAreBuiltAgainOnceASheetIsReplaced)
{
    EXPECT_EQ(at("ORDER", "O1", "#CLIENT.NAME"), text("Alice"));
    SheetContents twoLinks = orders();
    // A second reference to CLIENT makes the plain path ambiguous. The store takes a sheet added
    // under an existing name as its replacement, and hops worked out for the old columns must not
    // be used again.
    twoLinks.columns.push_back(column(s("BILL_TO"), column_type::reference(), s("CLIENT")));
    store->add(twoLinks);
    EXPECT_THROW(at("ORDER", "O1", "#CLIENT.NAME"), FilterAmbiguousRelationShip);
    store->add(orders());
    EXPECT_EQ(at("ORDER", "O1", "#CLIENT.NAME"), text("Alice"));
    // Replaces the other end of the hop. The new name must be read, so rows of the earlier sheet
    // may not be kept either.
    store->add(SheetContents{s("CLIENT"), {column(s("ID")), column(s("NAME"))}, {}, {{s("C1"), s("Alicia")}}});
    EXPECT_EQ(at("ORDER", "O1", "#CLIENT.NAME"), text("Alicia"));
}

TEST_F(JoinsTest, RelationshipsBuildTheirHops)
{
    Variables variables = rowVariables(store, s("LINE"), 0);
    // The longer path is given first, yet the hop to ORDER comes out first, because the hop to
    // CLIENT starts from it. The shared #ORDER appears once, which makes two hops and not three.
    const JoinedRequest request =
        RequestsMgr::buildJoinedRequest({s("#ORDER#CLIENT"), s("#ORDER")}, *store, variables);
    ASSERT_EQ(request.subRequests.size(), 2);
    EXPECT_EQ(request.subRequests[0], (JoinedSubRequest{s("#ORDER"), s("LINE"), s("ORDER")}));
    EXPECT_EQ(request.subRequests[1], (JoinedSubRequest{s("#ORDER#CLIENT"), s("ORDER"), s("CLIENT")}));

    // The key of a path leaves out the column named in brackets.
    EXPECT_EQ(RequestsMgr::pathKeyOf(s("#ORDER['BUYER']#CLIENT")), s("#ORDER#CLIENT"));
    const RequestsMgr::TableEntry explicitEntry = RequestsMgr::_parseTableEntry(s("ORDER['BUYER']"));
    EXPECT_EQ(explicitEntry.tableName, s("ORDER"));
    EXPECT_EQ(explicitEntry.explicitColumn, s("BUYER"));
    // An empty name between the quotes does not count as a column. The text then stays whole as
    // the table name.
    const RequestsMgr::TableEntry odd = RequestsMgr::_parseTableEntry(s("ORDER['']"));
    EXPECT_EQ(odd.tableName, s("ORDER['']"));
    EXPECT_FALSE(odd.explicitColumn.has_value());
    // The reading of a part is that of ^([^\[]+)(?:\['([^']+)'\])?$.
    const QRegularExpression pattern(s("^([^\\[]+)(?:\\['([^']+)'\\])?$"));
    // Mixes parts that fit the pattern with near misses. "A['b]c']" fits, since a bracket may
    // stand inside the quotes, but "A['x'y']" does not, as a quote may not. "['X']" fails for want
    // of a table name. A part that does not fit must come back unchanged and without a column.
    for (const char *part : {"A", "", "A['b]c']", "['X']", "A['x'y']", "A[", "A['x']B", "A['x'", "AB['[']"}) {
        const QRegularExpressionMatch match = pattern.match(s(part));
        const RequestsMgr::TableEntry entry = RequestsMgr::_parseTableEntry(s(part));
        EXPECT_EQ(entry.tableName, match.hasMatch() ? match.captured(1) : s(part)) << part;
        EXPECT_EQ(entry.explicitColumn.value_or(QString()), match.hasMatch() ? match.captured(2) : QString()) << part;
    }
    const std::shared_ptr<Expression> tree = parseTree(s("#A.X = 1 AND SUM(#B.Y) > #A['K']#C.Z OR #A.W"));
    // #A is listed once although two terms use it. #B is left out because it stands inside an
    // aggregate. The path to #C keeps its bracketed column here, unlike in a path key.
    EXPECT_EQ(RequestsMgr::collectTableReferences(*tree), (QStringList{s("#A"), s("#A['K']#C")}));
}

// Holds sheets whose links cannot be told apart by sheet name alone: an order with two references
// to clients, and employees who refer to their own sheet.
class AmbiguityTest : public testing::Test {
protected:
    void SetUp() override
    {
        store->add(clients());
        store->add(SheetContents{s("ORDER"),
                             {column(s("ID")), column(s("BUYER"), column_type::reference(), s("CLIENT")),
                              column(s("BILL_TO"), column_type::reference(), s("CLIENT")), column(s("NOTE"))},
                             {},
                             {{s("O1"), s("C1"), s("C2"), s("x")}}});
        // E1 has no manager and is the manager of both E2 and E3.
        store->add(SheetContents{s("EMPLOYEE"),
                             {column(s("ID")), column(s("NAME")),
                              column(s("MANAGER"), column_type::reference(), s("EMPLOYEE"))},
                             {},
                             {{s("E1"), s("Boss"), s("")}, {s("E2"), s("Ann"), s("E1")}, {s("E3"), s("Ben"), s("E1")}}});
    }

    // Takes the position of the row, counted from 0, and not its key.
    TypedValue at(const char *sheet, int row, const char *expression)
    {
        Variables variables = rowVariables(store, s(sheet), row);
        return evaluate(s(expression), variables);
    }

    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
};

TEST_F(AmbiguityTest, TwoLinkingColumnsNeedAnExplicitOne)
{
    try {
        at("ORDER", 0, "#CLIENT.NAME");
        ADD_FAILURE();
    } catch (const FilterAmbiguousRelationShip &e) {
        EXPECT_EQ(e.sourceTable(), s("ORDER"));
        EXPECT_EQ(e.tableName(), s("CLIENT"));
        // The error lists the candidate columns in the order in which the sheet declares them.
        EXPECT_EQ(e.columns(), (QStringList{s("BUYER"), s("BILL_TO")}));
    }
    // Order O1 is billed to C2 and bought by C1, so the column named in the path decides between
    // Bob and Alice.
    EXPECT_EQ(at("ORDER", 0, "#CLIENT['BILL_TO'].NAME"), text("Bob"));
    EXPECT_EQ(at("ORDER", 0, "#CLIENT['BUYER'].NAME"), text("Alice"));
    try {
        // NOTE is a column of ORDER but not a reference to CLIENT, so naming it is an error of its
        // own and does not fall back to the other links.
        at("ORDER", 0, "#CLIENT['NOTE'].NAME");
        ADD_FAILURE();
    } catch (const FilterInvalidColumnSpec &e) {
        EXPECT_EQ(e.tableName(), s("CLIENT"));
        EXPECT_EQ(e.explicitColumn(), s("NOTE"));
        EXPECT_EQ(e.sourceTable(), s("ORDER"));
    }
}

TEST_F(AmbiguityTest, ASheetThatRefersToItselfIsReachedThroughItsColumn)
{
    // One linking column is not enough here: within a single sheet the path has to name it.
    EXPECT_THROW(at("EMPLOYEE", 0, "#EMPLOYEE.NAME"), FilterAmbiguousRelationShip);
    // The path runs from a manager to the rows that refer to it: two for E1 and none for E2.
    // Followed the other way, E2 would give 1 for its own manager.
    EXPECT_EQ(at("EMPLOYEE", 0, "COUNT(#EMPLOYEE['MANAGER'])"), integer(2));
    EXPECT_EQ(at("EMPLOYEE", 1, "COUNT(#EMPLOYEE['MANAGER'])"), integer(0));
}

TEST(MockEvaluationTest, AggregatesOnSampleRowsOnlyCheckTheirJoinsAndCondition)
{
    MetaDatas metaDatas;
    // Takes over the columns alone. Rows and virtual columns of the contents are left behind, so
    // the store has to work from the description of the sheets.
    const auto describeSheet = [](const SheetContents &contents) {
        SheetDescriptor sheet;
        for (const PersistentColumnDescriptor &descriptor : contents.columns)
            sheet.columns.insert({descriptor.name, descriptor});
        return sheet;
    };
    metaDatas.sheets.insert({s("CLIENT"), describeSheet(clients())});
    metaDatas.sheets.insert({s("ORDER"), describeSheet(orders())});
    metaDatas.sheets.insert({s("LINE"), describeSheet(lines())});
    auto store = std::make_shared<MockStoreApi>(metaDatas);
    const std::shared_ptr<SheetDatas> sample = store->getSheetDatas(s("CLIENT"));
    // The variables are put together by hand: a layout over the sample sheet, then the store and
    // the current sheet that the joins start from, then the switch to mock evaluation.
    Variables variables = Variables::forRow(std::make_shared<ColumnsLayout>(sample), 0);
    variables.setStore(store);
    variables.setCurrentSheet(s("CLIENT"));
    variables.setVirtualColumns();
    variables.setMockEvaluation(true);

    // A correct aggregate gives the integer 0 whatever the sample rows hold, so the result says
    // nothing about values.
    EXPECT_EQ(evaluate(s("SUM(#ORDER.AMOUNT)"), variables), integer(0));
    EXPECT_EQ(evaluate(s("COUNT(#ORDER, #ORDER.STATUS = 'x')"), variables), integer(0));
    // Mistakes are still reported as in a real evaluation: a sheet that cannot be reached, a
    // condition that is not a boolean, and a sheet that does not exist.
    EXPECT_THROW(evaluate(s("SUM(#LINE.QTY)"), variables), FilterUnreachableRelationShip);
    EXPECT_THROW(evaluate(s("SUM(#ORDER.AMOUNT, 1)"), variables), WrongTypeParameter);
    EXPECT_THROW(evaluate(s("SUM(#NOSHEET.X)"), variables), UnavailableSheetsException);
}

} // namespace
