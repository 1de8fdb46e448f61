// The functions other than the aggregates, and the function and operator tables.

#include "filters/functions.h"

#include "filters/expression_test_support.h"
#include "filters/function_table.h"
#include "l10n/app_localizations.h"
#include "model/filter_exceptions.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Used where the result must stay real although its value is whole, as for INT(1e30).
TypedValue realOfFunctions(double value)
{
    return TypedValue::fromReal(value);
}

// An expression and its result. A default-constructed TypedValue stands for an empty result.
struct FunctionCase {
    const char *expression;
    TypedValue expected;
};

class FunctionValueTest : public testing::TestWithParam<FunctionCase> {};

// The kind is compared as well as the value, so a result of the right size but the wrong kind is
// reported by itself.
TEST_P(FunctionValueTest, GivesTheExpectedValue)
{
    Variables variables;
    // E exists but holds an empty value, which the functions pass on. A name that is not set at
    // all would raise an exception.
    variables.set(QStringLiteral("E"), TypedValue());
    const TypedValue value = evaluate(QString::fromUtf8(GetParam().expression), variables);
    EXPECT_EQ(value.kind(), GetParam().expected.kind()) << value.toString().toStdString();
    EXPECT_EQ(value, GetParam().expected) << value.toString().toStdString();
}

// Out-of-range months and days roll over: month 13 of 2024 is January 2025, day 0 is the last day
// of the month before, and 30 February 2024 is 1 March. Fractions are cut towards zero, so month
// -1.5 counts as -1, and with month 0 being December 2023 this gives November 2023. Years that end
// up outside 1 to 9999, and numbers that are infinite or undefined, give an empty value.
INSTANTIATE_TEST_SUITE_P(
    Date, FunctionValueTest,
    testing::Values(FunctionCase{"DATE(1968, 10, 22)", localDay(1968, 10, 22)},
                    FunctionCase{"DATE(2024, 13, 1)", localDay(2025, 1, 1)},
                    FunctionCase{"DATE(2024, 2, 30)", localDay(2024, 3, 1)},
                    FunctionCase{"DATE(2024.9, 1, 1)", localDay(2024, 1, 1)},
                    FunctionCase{"DATE(2024, 0, 1)", localDay(2023, 12, 1)},
                    FunctionCase{"DATE(2024, 1, 0)", localDay(2023, 12, 31)},
                    FunctionCase{"DATE(2024, -1.5, 1)", localDay(2023, 11, 1)},
                    FunctionCase{"DATE(2024, 1, 366)", localDay(2024, 12, 31)},
                    FunctionCase{"DATE(1e300, 1, 1)", TypedValue()}, FunctionCase{"DATE(0 / 0, 1, 1)", TypedValue()},
                    FunctionCase{"DATE(1 / 0, 1, 1)", TypedValue()}, FunctionCase{"DATE(10000, 1, 1)", TypedValue()},
                    FunctionCase{"DATE(1, 1, 0)", TypedValue()}));

// The parts come back as integers, and an empty date gives an empty value instead of an error.
INSTANTIATE_TEST_SUITE_P(
    DayMonthYear, FunctionValueTest,
    testing::Values(FunctionCase{"DAY(DATE(2024, 3, 5))", integer(5)}, FunctionCase{"MONTH(DATE(2024, 3, 5))", integer(3)},
                    FunctionCase{"YEAR(DATE(2024, 3, 5))", integer(2024)}, FunctionCase{"DAY(E)", TypedValue()},
                    FunctionCase{"YEAR(E)", TypedValue()}));

// Months and years count when complete: from 15 January to 14 March is 1 month, to 15 March it is
// 2. In days the same first span is 16 + 29 + 14 = 59. Swapping the dates changes the sign, and
// the time of day is ignored, so adding 0.9 to the start still leaves 1 day. Units are matched by
// exact case, and an unknown or empty unit gives an empty value.
INSTANTIATE_TEST_SUITE_P(
    DateDif, FunctionValueTest,
    testing::Values(FunctionCase{"DATEDIF(DATE(2024, 1, 15), DATE(2024, 3, 14), 'M')", integer(1)},
                    FunctionCase{"DATEDIF(DATE(2024, 1, 15), DATE(2024, 3, 14), 'D')", integer(59)},
                    FunctionCase{"DATEDIF(DATE(2024, 3, 14), DATE(2024, 1, 15), 'D')", integer(-59)},
                    FunctionCase{"DATEDIF(DATE(2024, 3, 14), DATE(2024, 1, 15), 'M')", integer(-1)},
                    FunctionCase{"DATEDIF(DATE(2024, 1, 15), DATE(2024, 3, 15), 'M')", integer(2)},
                    FunctionCase{"DATEDIF(DATE(2000, 2, 29), DATE(2024, 2, 28), 'Y')", integer(23)},
                    FunctionCase{"DATEDIF(DATE(2000, 2, 29), DATE(2024, 2, 29), 'Y')", integer(24)},
                    FunctionCase{"DATEDIF(DATE(2024, 1, 1) + 0.9, DATE(2024, 1, 2), 'D')", integer(1)},
                    FunctionCase{"DATEDIF(DATE(2024, 1, 15), DATE(2024, 3, 14), 'd')", TypedValue()},
                    FunctionCase{"DATEDIF(DATE(2024, 1, 15), DATE(2024, 3, 14), 'W')", TypedValue()},
                    FunctionCase{"DATEDIF(E, DATE(2024, 3, 14), 'D')", TypedValue()},
                    FunctionCase{"DATEDIF(DATE(2024, 1, 15), DATE(2024, 3, 14), E)", TypedValue()}));

// INT rounds down and not towards zero, so -10.1 becomes -11. A result too large for a 64-bit
// integer stays real, as 1e30 does. The same holds for ABS of the lowest integer, whose magnitude
// is one more than the largest integer. That number is written as a subtraction because its digits
// alone exceed the range before the sign applies.
INSTANTIATE_TEST_SUITE_P(
    IntAndAbs, FunctionValueTest,
    testing::Values(FunctionCase{"INT(10.1)", integer(10)}, FunctionCase{"INT(-10.1)", integer(-11)},
                    FunctionCase{"INT(-1.5)", integer(-2)}, FunctionCase{"INT(5)", integer(5)},
                    FunctionCase{"INT(1e30)", realOfFunctions(1e30)}, FunctionCase{"INT(1 / 0)", TypedValue()},
                    FunctionCase{"INT(0 / 0)", TypedValue()}, FunctionCase{"INT(E)", TypedValue()},
                    FunctionCase{"ABS(-12)", integer(12)}, FunctionCase{"ABS(-2.5)", realOfFunctions(2.5)},
                    FunctionCase{"ABS(-9223372036854775807 - 1)", realOfFunctions(9223372036854775808.0)},
                    FunctionCase{"ABS(E)", TypedValue()}));

// XYZ is not set and would raise if it were read, so these cases show that IF evaluates just the
// branch it chooses. With an empty condition it evaluates neither and gives an empty value.
INSTANTIATE_TEST_SUITE_P(
    If, FunctionValueTest,
    testing::Values(FunctionCase{"IF(TRUE(), 1, XYZ)", integer(1)}, FunctionCase{"IF(FALSE(), XYZ, 2)", integer(2)},
                    FunctionCase{"IF(1 > 2, 'High', 'Low')", TypedValue::fromText(QStringLiteral("Low"))},
                    FunctionCase{"IF(E, XYZ, XYZ)", TypedValue()}));

struct FailureCase {
    const char *expression;
    const char *error; // "number", or "type" followed by the parameter name (empty for none)
    // The name the exception must carry, in the spelling used in the expression.
    const char *function;
};

class FunctionFailureTest : public testing::TestWithParam<FailureCase> {};

// Expects one of the two argument exceptions. Any other exception leaves the test body and is
// reported as a failure by the test framework.
TEST_P(FunctionFailureTest, RaisesTheArgumentError)
{
    Variables variables;
    // AMOUNT is set from text, so it is not a boolean by itself, while "AMOUNT = 1" is one. The
    // cases use it in both ways to give an argument of the wrong type.
    variables.setText(QStringLiteral("AMOUNT"), QStringLiteral("3"));
    const std::string error = GetParam().error;
    try {
        evaluate(QString::fromUtf8(GetParam().expression), variables);
        // Reached when the evaluation returns normally, which would otherwise pass unnoticed.
        ADD_FAILURE() << "no failure";
    } catch (const WrongNumberOfParameters &e) {
        EXPECT_EQ(error, "number");
        EXPECT_EQ(e.functionName(), QString::fromUtf8(GetParam().function));
    } catch (const WrongTypeParameter &e) {
        // Stops here if the case expected "number", because the text after the first four letters
        // would not be a parameter name.
        ASSERT_EQ(error.substr(0, 4), "type");
        // The rest after "type" is the parameter: "typeyear" gives "year", and plain "type" gives
        // an empty text, which stands for an exception without a parameter name.
        const std::string param = error.substr(4);
        EXPECT_EQ(e.paramName(), param.empty() ? std::nullopt : std::optional(QString::fromStdString(param)));
        EXPECT_EQ(e.functionName(), QString::fromUtf8(GetParam().function));
    }
}

// Arguments are counted along the left-grouped list, so the bracketed pair in "DATE(2024, (1, 2))"
// is a single argument and the call has two. YEAR takes its list as one argument of the wrong
// type, whereas HASVALUE reports the count. "IF(XYZ = 1, 1)" reports the count and not the unknown
// name, so the count is checked before the condition is evaluated.
INSTANTIATE_TEST_SUITE_P(
    Arguments, FunctionFailureTest,
    testing::Values(FailureCase{"DATE(2024, 1)", "number", "DATE"}, FailureCase{"DATE(2024, (1, 2))", "number", "DATE"},
                    FailureCase{"DATE('2024', 1, 1)", "typeyear", "DATE"},
                    FailureCase{"DATE(2024, AMOUNT = 1, 1)", "typemonth", "DATE"},
                    FailureCase{"DAY('x')", "type", "DAY"}, FailureCase{"MONTH(1)", "type", "MONTH"},
                    FailureCase{"YEAR(DATE(2024, 1, 1), 1)", "type", "YEAR"},
                    FailureCase{"DATEDIF(1, DATE(2024, 1, 1), 'D')", "typestart", "DATEDIF"},
                    FailureCase{"DATEDIF(DATE(2024, 1, 1), DATE(2024, 1, 1), 1)", "typeunit", "DATEDIF"},
                    FailureCase{"DATEDIF(DATE(2024, 1, 1), DATE(2024, 1, 1))", "number", "DATEDIF"},
                    FailureCase{"INT('x')", "type", "INT"}, FailureCase{"ABS(TRUE())", "type", "ABS"},
                    FailureCase{"HASVALUE('x')", "type", "HASVALUE"}, FailureCase{"HASVALUE(A, B)", "number", "HASVALUE"},
                    FailureCase{"IF(AMOUNT, 1, 2)", "typecondition", "IF"}, FailureCase{"IF(XYZ = 1, 1)", "number", "IF"},
                    FailureCase{"ABS()", "number", "ABS"}, FailureCase{"TODAY(1)", "number", "TODAY"}));

// CURRENT gives the item's identifier when its argument matches the sheet name set on the
// variables. Before a sheet is set, or when the name differs in case, the result is empty and no
// error is raised.
TEST(CurrentTest, GivesTheItemOfTheSheetTheListIsShownUnder)
{
    Variables variables;
    EXPECT_EQ(evaluate(QStringLiteral("CURRENT('Clients')"), variables), TypedValue());
    variables.setSheetName(QStringLiteral("Clients"));
    variables.setSheetItemId(QStringLiteral("C1"));
    EXPECT_EQ(evaluate(QStringLiteral("CURRENT('Clients')"), variables), TypedValue::fromText(QStringLiteral("C1")));
    EXPECT_EQ(evaluate(QStringLiteral("CURRENT('clients')"), variables), TypedValue());
}

// A fixed instant with seconds and a smaller part, so that cutting to the minute has something to
// remove.
DateTime fixedClock()
{
    return DateTime::local(2024, 5, 6, 10, 15, 42, 500);
}

TEST(ClockTest, NowIsCutToTheMinuteAndTodayIsLocalMidnight)
{
    // Replaces the clock for the whole process until it is reset below.
    setExpressionClock(&fixedClock);
    EXPECT_EQ(evaluate(QStringLiteral("NOW()")), localDay(2024, 5, 6, 10, 15));
    EXPECT_EQ(evaluate(QStringLiteral("TODAY()")), localDay(2024, 5, 6));
    // Adding 1 to a date moves it by one day, 86400 seconds of 1000000 microseconds. The product
    // is computed as qint64 because it does not fit in a 32-bit integer.
    EXPECT_EQ(evaluate(QStringLiteral("TODAY() + 1")),
              TypedValue::fromDateTime(DateTime::local(2024, 5, 6).addMicroseconds(qint64(86400) * 1000000)));
    EXPECT_EQ(evaluate(QStringLiteral("NOW() = NOW()")), TypedValue::fromBoolean(true));
    // The difference of two dates is a real number even when it covers whole days.
    EXPECT_TRUE(evaluate(QStringLiteral("TODAY() - DATE(2024, 1, 1)")).isReal());
    // Puts the default clock back for the tests that follow. A failed EXPECT does not leave the
    // test, so this line still runs after one.
    setExpressionClock(nullptr);
    // The current time is not known in advance, so just the removed parts are checked.
    const TypedValue now = evaluate(QStringLiteral("NOW()"));
    EXPECT_EQ(now.asDateTime().second(), 0);
    EXPECT_EQ(now.asDateTime().microsecond(), 0);
}

// Two linked sheets in which the rows of ORDER hold, in turn, valid, invalid and empty cells.
class HasValueTest : public testing::Test {
protected:
    void SetUp() override
    {
        // C1 is the sole client, so a reference to any other identifier finds no row.
        store->add(SheetContents{QStringLiteral("CLIENT"), {column(QStringLiteral("ID"))}, {}, {{QStringLiteral("C1")}}});
        // Row 0 is valid, row 1 has a reference to a missing client and an amount that is not a
        // number, and row 2 has an empty reference and no amount cell at all. BLANK and TWO are
        // virtual columns with constant expressions.
        store->add(SheetContents{QStringLiteral("ORDER"),
                             {column(QStringLiteral("ID")),
                              column(QStringLiteral("CLIENT"), column_type::reference(), QStringLiteral("CLIENT")),
                              column(QStringLiteral("AMOUNT"), column_type::number())},
                             {{QStringLiteral("BLANK"), QStringLiteral("''")}, {QStringLiteral("TWO"), QStringLiteral("2")}},
                             {{QStringLiteral("O1"), QStringLiteral("C1"), QStringLiteral("10")},
                              {QStringLiteral("O2"), QStringLiteral("GONE"), QStringLiteral("ten")},
                              {QStringLiteral("O3"), QStringLiteral(""), QString()}}});
    }

    bool hasValue(const char *name, int row)
    {
        Variables variables = rowVariables(store, QStringLiteral("ORDER"), row);
        // The name is placed into the expression as written, so it must be a name and not a quoted
        // text, which HASVALUE refuses.
        return evaluate(QStringLiteral("HASVALUE(%1)").arg(QString::fromUtf8(name)), variables).asBoolean();
    }

    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
};

TEST_F(HasValueTest, TellsWhetherAColumnHoldsAValidValue)
{
    EXPECT_TRUE(hasValue("CLIENT", 0));
    EXPECT_FALSE(hasValue("CLIENT", 1)); // the referenced row no longer exists
    EXPECT_FALSE(hasValue("CLIENT", 2)); // empty
    EXPECT_TRUE(hasValue("AMOUNT", 0));
    EXPECT_FALSE(hasValue("AMOUNT", 1)); // does not read as a number
    EXPECT_FALSE(hasValue("AMOUNT", 2)); // no cell
    EXPECT_FALSE(hasValue("BLANK", 0));  // a virtual column giving the empty text
    EXPECT_TRUE(hasValue("TWO", 0));
    EXPECT_TRUE(hasValue("TRUE", 0)); // a constant
    Variables variables = rowVariables(store, QStringLiteral("ORDER"), 0);
    // An unknown name is an error and not simply a missing value, so a misspelt column does not
    // read as false.
    EXPECT_THROW(evaluate(QStringLiteral("HASVALUE(NOPE)"), variables), UnknownVariableException);
}

// Pins the content of the two tables and their order of iteration, which is not alphabetical. A
// new function or operator must be added to the expected lists here, and to the count of those
// usable in conditions.
TEST(FunctionTableTest, HoldsTheNineteenFunctionsAndFourteenOperatorsInOrder)
{
    QStringList names;
    for (const auto &[name, def] : functionDefinitions())
        names.append(name);
    EXPECT_EQ(names.join(QLatin1Char(' ')),
              QStringLiteral("ABS IF AVERAGE COUNT COUNTDISTINCT DATE DATEDIF DAY INT MAX MIN MONTH NOW SUM TODAY TRUE "
                             "FALSE HASVALUE YEAR"));
    QStringList operators;
    for (const auto &[name, def] : operatorDefinitions())
        operators.append(name);
    EXPECT_EQ(operators.join(QLatin1Char(' ')), QStringLiteral("AND OR NOT NEGATE + - * / = <> > < >= <="));

    int inConditions = 0;
    for (const auto &[name, def] : functionDefinitions()) {
        EXPECT_TRUE(def.usableInValue) << name.toStdString();
        // TRUE and FALSE are in the function table but flagged as constants, and no other function
        // may carry that flag.
        EXPECT_EQ(def.isConstant, name == QLatin1String("TRUE") || name == QLatin1String("FALSE"));
        inConditions += def.usableInCondition ? 1 : 0;
    }
    // Of the 19 functions, 13 may be used in a condition; SUM is one of the other six.
    EXPECT_EQ(inConditions, 13);
    EXPECT_FALSE(findFunctionDef(QStringLiteral("SUM"))->usableInCondition);
    // CURRENT is understood by the parser but has no entry in this table, so code that lists the
    // functions from it does not meet CURRENT. Lookups match the exact case and give null for a
    // name that is not found.
    EXPECT_EQ(findFunctionDef(QStringLiteral("CURRENT")), nullptr);
    EXPECT_EQ(findFunctionDef(QStringLiteral("abs")), nullptr);

    const FunctionDef &datedif = *findFunctionDef(QStringLiteral("DATEDIF"));
    // Must hold before the third parameter is read by index below.
    ASSERT_EQ(datedif.params.size(), 3);
    EXPECT_EQ(datedif.params[2].descKey, QStringLiteral("paramDescDatedifUnit"));
    // Gives the commas that separate the parameters: three parameters need two. TODAY has none to
    // separate, and COUNT gives an empty text too.
    EXPECT_EQ(datedif.emptyParams(), QStringLiteral(",,"));
    EXPECT_EQ(findFunctionDef(QStringLiteral("TODAY"))->emptyParams(), QString());
    EXPECT_EQ(findFunctionDef(QStringLiteral("COUNT"))->emptyParams(), QString());
    EXPECT_EQ(findFunctionDef(QStringLiteral("ABS"))->samples.front().result, QStringLiteral("12"));
    EXPECT_EQ(paramTypeName(findOperatorDef(QStringLiteral("NEGATE"))->params.front().type), QStringLiteral("NUMBER"));
    EXPECT_EQ(findOperatorDef(QStringLiteral("<>"))->params[1].name, QStringLiteral("right"));

    // Stops the test on a wrong size, and the at() calls below throw if a name is missing.
    ASSERT_EQ(constants().size(), 2u);
    EXPECT_EQ(constants().at(QStringLiteral("TRUE")), TypedValue::fromBoolean(true));
    EXPECT_EQ(constants().at(QStringLiteral("FALSE")), TypedValue::fromBoolean(false));
}

// describeKey() looks up a text in the given language. Without localizations it gives the English
// text, and a key that has no text comes back unchanged, as "opDescAnd" does.
TEST(FunctionTableTest, DescriptionsInBothLanguagesAndKeysWithoutText)
{
    const auto english = lookupAppLocalizations(QStringLiteral("en"));
    const auto french = lookupAppLocalizations(QStringLiteral("fr"));
    EXPECT_EQ(describeKey(QStringLiteral("funcDescDate"), english.get()),
              QStringLiteral("Create a date from year, month, day"));
    EXPECT_EQ(describeKey(QStringLiteral("funcDescDate"), french.get()),
              QString::fromUtf8("Créer une date à partir de l'année, du mois et du jour"));
    EXPECT_EQ(describeKey(QStringLiteral("paramDescDatedifUnit"), french.get()),
              QString::fromUtf8("Y pour année, M pour mois, D pour jour"));
    EXPECT_EQ(describeKey(QStringLiteral("funcDescToday"), nullptr), QStringLiteral("Today's date"));
    EXPECT_EQ(describeKey(QStringLiteral("opDescAnd"), french.get()), QStringLiteral("opDescAnd"));
    // Since a key without text is returned as it is, a result that differs from the key shows that
    // the function has a French description. A function added without one fails here under its
    // name.
    for (const auto &[name, def] : functionDefinitions())
        EXPECT_NE(describeKey(def.descKey, french.get()), def.descKey) << name.toStdString();
}

} // namespace
