// Values, operators, names and virtual columns.

#include "filters/expression_test_support.h"
#include "filters/functions.h"
#include "model/error_variable.h"
#include "model/filter_exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Feeds expression text to evaluate and checks the TypedValue or the exception that comes back.
// Tables of ValueCase rows drive one parameterised test for literals, comparisons and arithmetic
// that need no variables. The later tests pass a Variables map, mostly one made from a row of the
// fixture's fake store, through which names resolve to stored cells, entries set by the caller,
// constants or virtual columns. Results of virtual columns are written back into that map, so
// evaluations on the same map share state, and a case that needs different contents builds its own
// map.
TypedValue realOfExpressionEval(double value)
{
    return TypedValue::fromReal(value);
}
TypedValue boolean(bool value)
{
    return TypedValue::fromBoolean(value);
}

// One table row. An expected value of TypedValue() means that the expression succeeds but yields
// nothing, which differs from throwing; expressions that throw are tested separately below.
struct ValueCase {
    const char *expression;
    TypedValue expected;
};

class ValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(ValueTest, EvaluatesToTheExpectedValueAndKind)
{
    // The tables hold UTF-8 bytes, some written as hex escapes, so the text has to be decoded as
    // UTF-8 for the accented comparisons to reach the evaluator intact.
    const TypedValue value = evaluate(QString::fromUtf8(GetParam().expression));
    // The kind is checked on its own, so that 6 / 3 must give the real 2 and not the integer 2,
    // however == treats the two.
    EXPECT_EQ(value.kind(), GetParam().expected.kind()) << value.toString().toStdString();
    // An IEEE NaN is unequal to itself, so the 0 / 0 case is tested with isnan and does not depend
    // on how TypedValue compares NaN.
    if (GetParam().expected.isReal() && std::isnan(GetParam().expected.asReal()))
        EXPECT_TRUE(std::isnan(value.asReal()));
    else
        EXPECT_EQ(value, GetParam().expected) << value.toString().toStdString();
}

// An exponent or a decimal point makes a literal real, so 1e3 is the real 1000 while 12 stays an
// integer. Reals out of range go to infinity or to 0, and the largest 64-bit integer is still read
// exactly. A text literal may lack its closing quote, and commas build a list even without
// parentheses.
INSTANTIATE_TEST_SUITE_P(
    Literals, ValueTest,
    testing::Values(ValueCase{"12", integer(12)}, ValueCase{"1e3", realOfExpressionEval(1000)}, ValueCase{"2.5", realOfExpressionEval(2.5)},
                    ValueCase{"'abc", text("abc")}, ValueCase{"\"it's\"", text("it's")}, ValueCase{"''", text("")},
                    ValueCase{"1, 2, 3", TypedValue::fromList({integer(1), integer(2), integer(3)})},
                    ValueCase{"TRUE", boolean(true)}, ValueCase{"FALSE()", boolean(false)},
                    ValueCase{"1e400", realOfExpressionEval(std::numeric_limits<double>::infinity())}, ValueCase{"1e-400", realOfExpressionEval(0)},
                    ValueCase{"9223372036854775807", integer(std::numeric_limits<qint64>::max())}));

// Text compares without regard to case, with the sharp s matching SS; that literal is split
// because the following e would otherwise be read as part of the hex escape. Operands of different
// kinds give nothing, except that integers and reals compare by value. That comparison is exact:
// 9007199254740993 is 2^53 + 1, which would round to 9007199254740992 if it were first turned into
// a double. NaN equals itself and sorts above 1e308, TRUE sorts below FALSE, and a left list that
// is a prefix of the right one counts as equal.
INSTANTIATE_TEST_SUITE_P(
    CompareTable, ValueTest,
    testing::Values(ValueCase{"1 = 1", boolean(true)}, ValueCase{"12 = 12.0", boolean(true)},
                    ValueCase{"'abc' = 'ABC'", boolean(true)}, ValueCase{"'a' < 'B'", boolean(true)},
                    ValueCase{"'b' > 'A'", boolean(true)}, ValueCase{"'ab' < 'abc'", boolean(true)},
                    ValueCase{"'\xC3\xA9t\xC3\xA9' = '\xC3\x89T\xC3\x89'", boolean(true)},
                    ValueCase{"'stra\xC3\x9f" "e' = 'STRASSE'", boolean(true)},
                    ValueCase{"'a' = 1", TypedValue()}, ValueCase{"'1' = 1", TypedValue()},
                    ValueCase{"TRUE() > FALSE()", boolean(false)}, ValueCase{"TRUE() < FALSE()", boolean(true)},
                    ValueCase{"TRUE() = TRUE()", boolean(true)}, ValueCase{"TRUE() = 1", TypedValue()},
                    ValueCase{"(1, 2) = (1, 2)", boolean(true)}, ValueCase{"(1, 2) < (1, 3)", boolean(true)},
                    ValueCase{"(1, 2) = (1, 2, 3)", boolean(true)}, ValueCase{"(1, 'a') = (1, 2)", TypedValue()},
                    ValueCase{"DATE(2024, 1, 1) < DATE(2024, 1, 2)", boolean(true)},
                    ValueCase{"DATE(2024, 1, 1) = 1", TypedValue()},
                    ValueCase{"9007199254740993 = 9007199254740992.0", boolean(false)},
                    ValueCase{"9007199254740993 > 9007199254740992.0", boolean(true)},
                    ValueCase{"-1 < 0.5", boolean(true)}, ValueCase{"2.5 > 2", boolean(true)},
                    ValueCase{"0/0 = 0/0", boolean(true)}, ValueCase{"0/0 > 1e308", boolean(true)},
                    ValueCase{"0 = -0.0", boolean(true)}, ValueCase{"1 <> 2", boolean(true)},
                    ValueCase{"1 >= 1", boolean(true)}, ValueCase{"1 <= 0", boolean(false)}));

// Division gives a real even when it comes out whole, while +, - and * on two integers stay
// integer as long as the result fits. Subtraction groups from the left: 10 - 2 - 3 is 5, where
// grouping from the right would give 11. Text supports + as joining, but only with other text. In
// the last case the inner part is the smallest 64-bit integer, -2^63, whose negation 2^63 no
// longer fits.
INSTANTIATE_TEST_SUITE_P(
    Arithmetic, ValueTest,
    testing::Values(ValueCase{"1 + 2", integer(3)}, ValueCase{"1 + 2.5", realOfExpressionEval(3.5)}, ValueCase{"7 / 2", realOfExpressionEval(3.5)},
                    ValueCase{"6 / 3", realOfExpressionEval(2)}, ValueCase{"1 / 0", realOfExpressionEval(std::numeric_limits<double>::infinity())},
                    ValueCase{"-1 / 0", realOfExpressionEval(-std::numeric_limits<double>::infinity())},
                    ValueCase{"0 / 0", realOfExpressionEval(std::nan(""))}, ValueCase{"2 * 3", integer(6)},
                    ValueCase{"10 - 2 - 3", integer(5)}, ValueCase{"'a' + 1", TypedValue()},
                    ValueCase{"'a' + 'b'", text("ab")}, ValueCase{"'a' * 2", TypedValue()},
                    ValueCase{"'a' - 'b'", TypedValue()}, ValueCase{"TRUE() + 1", TypedValue()},
                    ValueCase{"- -5", integer(5)}, ValueCase{"-2.5", realOfExpressionEval(-2.5)},
                    // Integers that leave 64 bits continue as reals.
                    ValueCase{"9223372036854775807 + 1", realOfExpressionEval(9223372036854775808.0)},
                    ValueCase{"-9223372036854775807 - 2", realOfExpressionEval(-9223372036854775809.0)},
                    ValueCase{"4611686018427387904 * 4", realOfExpressionEval(18446744073709551616.0)},
                    ValueCase{"-(-9223372036854775807 - 1)", realOfExpressionEval(9223372036854775808.0)}));

INSTANTIATE_TEST_SUITE_P(
    DateArithmetic, ValueTest,
    testing::Values(ValueCase{"DATE(2024, 1, 1) + 1", localDay(2024, 1, 2)},
                    ValueCase{"1 + DATE(2024, 1, 1)", localDay(2024, 1, 2)},
                    ValueCase{"DATE(2024, 1, 1) - 0.5", localDay(2023, 12, 31, 12)},
                    ValueCase{"DATE(2024, 3, 1) - DATE(2024, 1, 1)", realOfExpressionEval(60)},
                    ValueCase{"DATE(2024, 1, 1) - DATE(2024, 1, 2)", realOfExpressionEval(-1)},
                    ValueCase{"DATE(2024, 1, 1) + 1e300", TypedValue()},
                    ValueCase{"DATE(2024, 1, 1) + 0 / 0", TypedValue()},
                    ValueCase{"DATE(9999, 12, 31) + 1", TypedValue()},
                    ValueCase{"DATE(2024, 1, 1) + DATE(2024, 1, 1)", TypedValue()},
                    ValueCase{"DATE(2024, 1, 1) - 'x'", TypedValue()}));

TEST(OperatorTest, LogicalOperatorsNameTheOperandOfTheWrongKind)
{
    // Passes only if WrongTypeParameter is thrown with the given operand and function names.
    // Another exception type is not caught here and fails the whole test.
    const auto failsFor = [](const char *expression, const char *param, const char *function) {
        try {
            evaluate(QString::fromUtf8(expression));
            // ADD_FAILURE does not stop the test, so the remaining expressions are still checked.
            ADD_FAILURE() << expression << " did not fail";
        } catch (const WrongTypeParameter &e) {
            EXPECT_EQ(e.paramName(), QString::fromUtf8(param)) << expression;
            EXPECT_EQ(e.functionName(), QString::fromUtf8(function)) << expression;
        }
    };
    failsFor("1 AND TRUE()", "left", "AND");
    failsFor("TRUE() AND 1", "right", "AND");
    // Both operands have the wrong kind here; the left one is reported, which fixes the order of
    // the checks.
    failsFor("'x' OR 1", "left", "OR");
    failsFor("TRUE() OR 1", "right", "OR");
    failsFor("NOT 1", "operand", "NOT");
    // Unary minus reports itself as NEGATE, so its message can be told apart from that of the
    // two-operand subtraction.
    failsFor("-'a'", "operand", "NEGATE");
    failsFor("-TRUE()", "operand", "NEGATE");
}

TEST(OperatorTest, LogicalOperatorsCombineBooleansWithoutShortCircuit)
{
    EXPECT_EQ(evaluate(QStringLiteral("TRUE() AND FALSE()")), boolean(false));
    EXPECT_EQ(evaluate(QStringLiteral("TRUE() AND TRUE()")), boolean(true));
    EXPECT_EQ(evaluate(QStringLiteral("FALSE() OR TRUE()")), boolean(true));
    EXPECT_EQ(evaluate(QStringLiteral("FALSE() OR FALSE()")), boolean(false));
    // Both operands are evaluated: the right one's failure surfaces although the left one decides.
    EXPECT_THROW(evaluate(QStringLiteral("FALSE() AND XYZ")), UnknownVariableException);
    EXPECT_THROW(evaluate(QStringLiteral("TRUE() OR XYZ")), UnknownVariableException);
    // The kind of the right operand is checked too, although TRUE() on the left already settles
    // the result.
    EXPECT_THROW(evaluate(QStringLiteral("TRUE() OR 1")), WrongTypeParameter);
    // Nothing is no boolean for AND and OR, but passes NOT and "-".
    Variables variables;
    // E exists in the map but holds nothing. Without this entry the name would be unknown and the
    // evaluations below would throw UnknownVariableException instead.
    variables.set(QStringLiteral("E"), TypedValue());
    EXPECT_THROW(evaluate(QStringLiteral("E AND TRUE()"), variables), WrongTypeParameter);
    EXPECT_EQ(evaluate(QStringLiteral("NOT E"), variables), TypedValue());
    EXPECT_EQ(evaluate(QStringLiteral("-E"), variables), TypedValue());
}

TEST(OperatorTest, EvaluationFailuresOfValues)
{
    // Twenty nines exceed the 64-bit maximum of 9223372036854775807. An integer literal that large
    // fails, unlike an arithmetic result that overflows or the literal 1e400, which carry on as
    // reals.
    EXPECT_THROW(evaluate(QStringLiteral("99999999999999999999")), EvaluationException);
    // The left list is longer than the right one, so its third element has no partner and the
    // comparison throws. The reverse, (1, 2) = (1, 2, 3), is true in the comparison table, so
    // operand order matters for lists.
    EXPECT_THROW(evaluate(QStringLiteral("(1, 2, 3) = (1, 2)")), EvaluationException);
}

// A sheet with typed columns and virtual columns, and the map of its rows.
class RowVariablesTest : public testing::Test {
protected:
    // Row 0 holds cells that fit their columns, apart from the empty OTHER. Row 1 holds the
    // awkward ones: an empty AMOUNT, a PRICE that is no number, and DAY and AT with their date
    // forms swapped. The virtual columns cover a working formula, a syntax error, an empty
    // expression, a direct and a mutual cycle, and an unknown function.
    void SetUp() override
    {
        DateSpecificDescriptor withTime;
        withTime.includeTime = true;
        // The format is what makes "1,234.50" in PRICE the expected reading of 1234.5, with the
        // comma as a group separator.
        NumberFormatDescriptor grouped;
        grouped.numberFormat = QStringLiteral("#,##0.00");
        SheetContents sheet{QStringLiteral("ITEMS"),
                        {column(QStringLiteral("ID")), column(QStringLiteral("NAME")),
                         column(QStringLiteral("AMOUNT"), column_type::number()),
                         column(QStringLiteral("PRICE"), column_type::number(), {}, grouped),
                         column(QStringLiteral("DAY"), column_type::date()),
                         column(QStringLiteral("AT"), column_type::date(), {}, withTime),
                         column(QStringLiteral("OTHER"), column_type::number())},
                        {{QStringLiteral("DOUBLE"), QStringLiteral("AMOUNT * 2")},
                         {QStringLiteral("BROKEN"), QStringLiteral("AMOUNT +")},
                         {QStringLiteral("EMPTY"), QString()},
                         {QStringLiteral("SELF"), QStringLiteral("SELF + 1")},
                         {QStringLiteral("PING"), QStringLiteral("PONG")},
                         {QStringLiteral("PONG"), QStringLiteral("PING")},
                         {QStringLiteral("UNKNOWN"), QStringLiteral("FOO(1)")}},
                        {{QStringLiteral("1"), QStringLiteral("Box"), QStringLiteral("12"), QStringLiteral("1,234.50"),
                          QStringLiteral("2024-03-01"), QStringLiteral("2024-03-01 10:15"), QString()},
                         {QStringLiteral("2"), QStringLiteral("Bag"), QStringLiteral(""), QStringLiteral("x"),
                          QStringLiteral("2024-03-01 10:15"), QStringLiteral("2024-03-01"), QString()}}};
        store->add(sheet);
    }

    // The index counts from 0 and is not the ID: row(0) is the row whose ID is "1".
    Variables row(int index) { return rowVariables(store, QStringLiteral("ITEMS"), index); }

    // GoogleTest builds a new fixture object for each test, so SetUp adds the sheet to a fresh
    // store every time.
    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
};

TEST_F(RowVariablesTest, StoredCellsReadByColumnType)
{
    Variables first = row(0);
    EXPECT_EQ(evaluate(QStringLiteral("NAME"), first), text("Box"));
    // A number column yields reals even for whole text such as "12". The next check still holds
    // because integers and reals compare by value.
    EXPECT_EQ(evaluate(QStringLiteral("AMOUNT"), first), realOfExpressionEval(12));
    EXPECT_EQ(evaluate(QStringLiteral("AMOUNT = 12"), first), boolean(true));
    EXPECT_EQ(evaluate(QStringLiteral("PRICE"), first), realOfExpressionEval(1234.5));
    EXPECT_EQ(evaluate(QStringLiteral("DAY"), first), localDay(2024, 3, 1));
    EXPECT_EQ(evaluate(QStringLiteral("AT"), first), localDay(2024, 3, 1, 10, 15));
    EXPECT_EQ(evaluate(QStringLiteral("OTHER"), first), TypedValue());

    Variables second = row(1);
    EXPECT_EQ(evaluate(QStringLiteral("AMOUNT"), second), TypedValue());
    // Comparing nothing with a number gives nothing, not false; comparing two empty cells, as in
    // the next check, is true.
    EXPECT_EQ(evaluate(QStringLiteral("AMOUNT = 5"), second), TypedValue());
    EXPECT_EQ(evaluate(QStringLiteral("AMOUNT = OTHER"), second), boolean(true));
    // The cell holds "x", and text that does not read as a number gives nothing instead of an
    // exception.
    EXPECT_EQ(evaluate(QStringLiteral("PRICE"), second), TypedValue());
    // A time in a date-only column does not read; a date alone in a column with time reads at 00:00.
    EXPECT_EQ(evaluate(QStringLiteral("DAY"), second), TypedValue());
    EXPECT_EQ(evaluate(QStringLiteral("AT"), second), localDay(2024, 3, 1));
}

TEST_F(RowVariablesTest, TextComparedWithANumberGivesNothing)
{
    Variables variables = row(0);
    EXPECT_EQ(evaluate(QStringLiteral("NAME = 1"), variables), TypedValue());
    try {
        evaluate(QStringLiteral("NAME = 1 AND AMOUNT = 12"), variables);
        ADD_FAILURE();
    } catch (const WrongTypeParameter &e) {
        // NAME = 1 yields nothing, and AND accepts only booleans, so the failure names AND's left
        // operand and not the comparison itself.
        EXPECT_EQ(e.paramName(), QStringLiteral("left"));
    }
}

TEST_F(RowVariablesTest, UnknownNamesConstantsAndReservedEntries)
{
    Variables variables = row(0);
    try {
        evaluate(QStringLiteral("AMOUNTS + 1"), variables);
        ADD_FAILURE();
    } catch (const UnknownVariableException &e) {
        // The exception carries the name as written. AMOUNTS also shows that a name is matched
        // whole, since AMOUNT does exist in this row.
        EXPECT_EQ(e.invalidValue(), QStringLiteral("AMOUNTS"));
    }
    EXPECT_EQ(evaluate(QStringLiteral("TRUE AND NOT FALSE"), variables), boolean(true));
    EXPECT_EQ(evaluate(QStringLiteral("_CURRENT_SHEET"), variables), text("ITEMS"));

    // A column named TRUE hides the constant.
    Variables shadowing;
    // The map is consulted before the built-in constants, so this text wins over the boolean.
    shadowing.setText(QStringLiteral("TRUE"), QStringLiteral("no"));
    EXPECT_EQ(evaluate(QStringLiteral("TRUE"), shadowing), text("no"));

    // A map that names a current sheet but no store cannot look for virtual columns.
    Variables incomplete;
    // The failure is about the context and not an unknown name: without a store it cannot be
    // decided whether X is a virtual column of ITEMS.
    incomplete.setCurrentSheet(QStringLiteral("ITEMS"));
    EXPECT_THROW(evaluate(QStringLiteral("X"), incomplete), EvaluationContextException);
}

TEST_F(RowVariablesTest, EntriesSetByTheCallerHideTheRowAndAreTyped)
{
    Variables variables = row(0);
    // The entry is set as text, yet it reads as the real 3 because AMOUNT is a number column of
    // this row's layout.
    variables.setText(QStringLiteral("AMOUNT"), QStringLiteral("3"));
    EXPECT_EQ(evaluate(QStringLiteral("AMOUNT"), variables), realOfExpressionEval(3));
    // A value passed to set already has its kind, here a cell reference, and comes back unchanged.
    variables.set(QStringLiteral("#ITEMS"), TypedValue::fromCell({QStringLiteral("ITEMS"), QStringLiteral("1")}));
    EXPECT_EQ(evaluate(QStringLiteral("#ITEMS"), variables),
              TypedValue::fromCell({QStringLiteral("ITEMS"), QStringLiteral("1")}));
}

TEST_F(RowVariablesTest, VirtualColumnsAreComputedOnceAndRemembered)
{
    Variables variables = row(0);
    // DOUBLE is AMOUNT * 2 = 24, plus 1 gives 25.
    EXPECT_EQ(evaluate(QStringLiteral("DOUBLE + 1"), variables), realOfExpressionEval(25));
    ASSERT_NE(variables.virtualColumns(), nullptr);
    // What is remembered is the column's own value, 24, and not the 25 of the expression that
    // referred to it.
    EXPECT_EQ(variables.virtualColumns()->at(QStringLiteral("DOUBLE")), realOfExpressionEval(24));
    EXPECT_EQ(evaluate(QStringLiteral("EMPTY"), variables), text(""));

    // A seeded value is taken as it is.
    Variables seeded = row(0);
    VirtualValues seed;
    // The seed differs from the computed result in both value and kind, integer 99 against real
    // 24, so a recalculation would show.
    seed.insert({QStringLiteral("DOUBLE"), integer(99)});
    seeded.setVirtualColumns(seed);
    EXPECT_EQ(evaluate(QStringLiteral("DOUBLE"), seeded), integer(99));

    // Without "_VIRTUAL_COLUMNS" a virtual column cannot be computed.
    Variables bare = row(0);
    // The map is assembled by hand with the same layout, store and sheet, which leaves the missing
    // virtual column values as the cause of the exception.
    Variables withoutMemo = Variables::forRow(bare.layout(), 0);
    withoutMemo.setStore(store);
    withoutMemo.setCurrentSheet(QStringLiteral("ITEMS"));
    EXPECT_THROW(evaluate(QStringLiteral("DOUBLE"), withoutMemo), EvaluationContextException);
}

TEST_F(RowVariablesTest, FailingVirtualColumnIsAnErrorValueThatEqualsAnything)
{
    Variables variables = row(0);
    const TypedValue broken = evaluate(QStringLiteral("BROKEN"), variables);
    // ASSERT stops the test here, because the following lines read the error out of the value and
    // need it to be one.
    ASSERT_TRUE(broken.isError());
    // The error value keeps the column's own formula, not the name BROKEN through which it was
    // reached.
    EXPECT_EQ(broken.asError().expression(), QStringLiteral("AMOUNT +"));
    // The original exception is kept as an exception pointer, so rethrowing it lets the test check
    // its type. Evaluating BROKEN itself did not throw.
    EXPECT_THROW(std::rethrow_exception(broken.asError().error()), MissingOperandException);
    // An error value compares as equal to a number and to a text alike, so a filter on a failing
    // column matches instead of aborting.
    EXPECT_EQ(evaluate(QStringLiteral("BROKEN = 5"), variables), boolean(true));
    EXPECT_EQ(evaluate(QStringLiteral("BROKEN = 'x'"), variables), boolean(true));
    // Remembered: a later reference sees the same error value.
    EXPECT_EQ(evaluate(QStringLiteral("BROKEN"), variables), broken);
    const TypedValue unknown = evaluate(QStringLiteral("UNKNOWN"), variables);
    ASSERT_TRUE(unknown.isError());
    EXPECT_THROW(std::rethrow_exception(unknown.asError().error()), FilterUnknownFunctionException);
}

TEST_F(RowVariablesTest, VirtualColumnsThatReachThemselvesEndInAnErrorValue)
{
    Variables variables = row(0);
    const TypedValue self = evaluate(QStringLiteral("SELF"), variables);
    ASSERT_TRUE(self.isError());
    // The cycle ends as an ordinary EvaluationException held in the value; the caller of evaluate
    // sees no throw.
    EXPECT_THROW(std::rethrow_exception(self.asError().error()), EvaluationException);

    const TypedValue ping = evaluate(QStringLiteral("PING"), variables);
    EXPECT_TRUE(ping.isError());
    // Evaluating PING goes through PONG, so PONG is remembered as an error as well although the
    // test did not ask for it directly.
    EXPECT_TRUE(variables.virtualColumns()->at(QStringLiteral("PONG")).isError());
}

TEST(VirtualColumnDepthTest, LongChainsOfVirtualColumnsEndWithoutExhaustingTheStack)
{
    // Builds a sheet whose virtual columns each refer to the next one, and evaluates the first.
    // With length 3, V0 is "V1", V1 is "V2" and V2 is "7", so reading V0 nests three columns deep.
    const auto chain = [](int length) {
        SheetContents sheet{QStringLiteral("S"), {column(QStringLiteral("ID"))}, {}, {{QStringLiteral("1")}}};
        for (int i = 0; i < length; ++i)
            sheet.virtualColumns.emplace_back(QStringLiteral("V%1").arg(i),
                                              i + 1 < length ? QStringLiteral("V%1").arg(i + 1) : QStringLiteral("7"));
        auto store = std::make_shared<FakeStore>();
        store->add(sheet);
        Variables variables = rowVariables(store, QStringLiteral("S"), 0);
        return evaluate(QStringLiteral("V0"), variables);
    };
    // The limit is inclusive: a chain of exactly this many columns still reaches the 7 at its end.
    EXPECT_EQ(chain(expr::Variable::kMaxVirtualColumnNesting), integer(7));
    // A chain that is too deep gives an error value, just like a cycle, so callers can treat both
    // the same way.
    const TypedValue deep = chain(5000);
    ASSERT_TRUE(deep.isError());
    EXPECT_THROW(std::rethrow_exception(deep.asError().error()), EvaluationException);
}

TEST(VariablesTest, CopiesShareTheVirtualColumnValues)
{
    Variables original;
    // The values must exist before the copy is made, as the copy shares the container that the
    // original holds at that moment.
    original.setVirtualColumns();
    Variables copy(original);
    // The insertion goes through the copy and is then looked up in the original, which proves that
    // both point to one container. A virtual column computed through a copy is therefore available
    // to the original too.
    copy.virtualColumns()->insert({QStringLiteral("V"), TypedValue::fromInteger(1)});
    ASSERT_NE(original.virtualColumns(), nullptr);
    EXPECT_EQ(original.virtualColumns()->size(), 1u);
    // Plain entries are the copy's own.
    copy.setText(QStringLiteral("A"), QStringLiteral("x"));
    EXPECT_FALSE(original.contains(QStringLiteral("A")));
}

} // namespace
