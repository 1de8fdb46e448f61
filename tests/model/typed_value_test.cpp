/*
 * Pins down how a TypedValue is written as text and how its kinds behave. A table of value and
 * text pairs runs through a single assertion, so a new formatting rule is covered by adding a row.
 * Errors are tested apart because their text comes from a held exception, and a last test covers
 * the number check, equality, list edits and reading a value as the wrong kind.
 */
#include "model/typed_value.h"

#include "model/error_variable.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

using namespace tabulon;

namespace {

// The text pointer is not owned; the rows give it string literals, which live as long as the
// program.
struct TextFormCase {
    TypedValue value;
    const char *text;
};

class TextFormTest : public testing::TestWithParam<TextFormCase> {};

TEST_P(TextFormTest, WritesTheValueByTheOneRule)
{
    EXPECT_EQ(GetParam().value.toString(), QString::fromUtf8(GetParam().text));
}

// Reals fit rounding to eleven decimals without trailing zeros: 2.0 / 3 gives 0.66666666667, and
// -1e-15 gives 0 with no minus sign. A date drops its time at exact midnight, yet one millisecond
// later it shows 00:00:00. An empty list element keeps its separator.
INSTANTIATE_TEST_SUITE_P(
    Values, TextFormTest,
    testing::Values(
        TextFormCase{TypedValue(), ""}, TextFormCase{TypedValue::fromText(QStringLiteral("abc")), "abc"},
        TextFormCase{TypedValue::fromInteger(12), "12"}, TextFormCase{TypedValue::fromInteger(-3), "-3"},
        TextFormCase{TypedValue::fromReal(12), "12"}, TextFormCase{TypedValue::fromReal(12.5), "12.5"},
        TextFormCase{TypedValue::fromReal(0.5), "0.5"}, TextFormCase{TypedValue::fromReal(-0.25), "-0.25"},
        TextFormCase{TypedValue::fromReal(1.0 / 3), "0.33333333333"},
        TextFormCase{TypedValue::fromReal(2.0 / 3), "0.66666666667"},
        TextFormCase{TypedValue::fromReal(0.1 + 0.2), "0.3"}, TextFormCase{TypedValue::fromReal(-0.0), "0"},
        TextFormCase{TypedValue::fromReal(-1e-15), "0"},
        TextFormCase{TypedValue::fromReal(1e20), "100000000000000000000"},
        TextFormCase{TypedValue::fromReal(std::numeric_limits<double>::infinity()), "Infinity"},
        TextFormCase{TypedValue::fromReal(-std::numeric_limits<double>::infinity()), "-Infinity"},
        TextFormCase{TypedValue::fromReal(std::numeric_limits<double>::quiet_NaN()), "NaN"},
        TextFormCase{TypedValue::fromBoolean(true), "TRUE"}, TextFormCase{TypedValue::fromBoolean(false), "FALSE"},
        TextFormCase{TypedValue::fromDateTime(DateTime::local(2024, 3, 1)), "2024-03-01"},
        TextFormCase{TypedValue::fromDateTime(DateTime::local(2024, 3, 1, 10, 15)), "2024-03-01 10:15"},
        TextFormCase{TypedValue::fromDateTime(DateTime::local(2024, 3, 1, 10, 15, 30, 250)), "2024-03-01 10:15:30"},
        TextFormCase{TypedValue::fromDateTime(DateTime::local(2024, 3, 1, 0, 0, 0, 1)), "2024-03-01 00:00:00"},
        TextFormCase{TypedValue::fromDateTime(DateTime::utc(5, 1, 2)), "0005-01-02"},
        TextFormCase{TypedValue::fromList({TypedValue::fromInteger(1), TypedValue::fromReal(2.5),
                                           TypedValue::fromText(QStringLiteral("x")), TypedValue()}),
                     "1, 2.5, x, "},
        TextFormCase{TypedValue::fromList({}), ""},
        TextFormCase{TypedValue::fromCell({QStringLiteral("Clients"), QStringLiteral("C1")}), ""}));

TEST(TypedValueTest, ErrorValueIsWrittenWithItsPrefixAndOwnText)
{
    const auto error =
        std::make_shared<ErrorVariable>(QStringLiteral("A +"), std::make_exception_ptr(std::runtime_error("bad")));
    const TypedValue value = TypedValue::fromError(error);
    EXPECT_TRUE(value.isError());
    EXPECT_EQ(value.asError().expression(), QStringLiteral("A +"));
    EXPECT_EQ(value.toString(), QStringLiteral("__ERROR__bad"));
    // An int is no std::exception and has no what(), so the text after the prefix falls back to a
    // fixed one.
    EXPECT_EQ(TypedValue::fromError(std::make_shared<ErrorVariable>(QString(), std::make_exception_ptr(42))).toString(),
              QStringLiteral("__ERROR__unknown error"));
}

TEST(TypedValueTest, KindsAndNumbers)
{
    EXPECT_TRUE(TypedValue().isNothing());
    EXPECT_TRUE(TypedValue::fromInteger(2).isNumber());
    EXPECT_TRUE(TypedValue::fromReal(2).isNumber());
    // The kind decides, not the content: text that reads as a number is still text.
    EXPECT_FALSE(TypedValue::fromText(QStringLiteral("2")).isNumber());
    EXPECT_DOUBLE_EQ(TypedValue::fromInteger(7).toDouble(), 7.0);
    // An integer and a real of the same value are different values.
    EXPECT_NE(TypedValue::fromInteger(2), TypedValue::fromReal(2));
    TypedValue list = TypedValue::fromList({TypedValue::fromInteger(1)});
    // The edit must reach the list held inside the value; on a copy, the comparison below would
    // see one element instead of two.
    list.asList().push_back(TypedValue::fromInteger(2));
    EXPECT_EQ(list, TypedValue::fromList({TypedValue::fromInteger(1), TypedValue::fromInteger(2)}));
    // Reading the wrong kind throws; the integer is not converted to text.
    EXPECT_THROW(TypedValue::fromInteger(1).asText(), std::bad_variant_access);
}

} // namespace
