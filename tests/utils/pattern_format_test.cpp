/*
 * Checks how numbers and dates are written and read by a pattern and a locale. The rule throughout
 * is that a text is read as a whole or refused: parse throws FormatException, while tryParse gives
 * an empty optional. Tables of cases cover locales and date texts; single tests cover number
 * symbols, broken patterns and fields out of range.
 */
#include "utils/pattern_format.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tabulon;

namespace {

struct LocaleCase {
    const char *locale;
    bool known;
    const char *decimalSeparator;
};

class KnownLocaleTest : public testing::TestWithParam<LocaleCase> {};

// An unknown locale gives an empty separator, not the English point, so a caller has to allow for
// an empty text. The formatter behaves differently: see UnknownLocaleUsesEnglishSymbols.
TEST_P(KnownLocaleTest, TellsKnownFromUnknownLocalesAndGivesTheirSeparator)
{
    const LocaleCase &c = GetParam();
    EXPECT_EQ(isKnownLocale(QString::fromUtf8(c.locale)), c.known) << c.locale;
    EXPECT_EQ(localeDecimalSeparator(QString::fromUtf8(c.locale)), QString::fromUtf8(c.decimalSeparator)) << c.locale;
}

INSTANTIATE_TEST_SUITE_P(Locales, KnownLocaleTest,
                         testing::Values(LocaleCase{"en", true, "."}, LocaleCase{"fr", true, ","},
                                         LocaleCase{"fr_CA", true, ","}, LocaleCase{"de", true, ","},
                                         LocaleCase{"iw", true, "."}, LocaleCase{"xx", false, ""},
                                         LocaleCase{"tlh", false, ""}, LocaleCase{"", false, ""},
                                         LocaleCase{"root", false, ""}));

TEST(NumberPatternFormatTest, ReadsOnlyWholeNumbersOfTheLocale)
{
    const NumberPatternFormat english(QStringLiteral(".###########"), QStringLiteral("en"), true);
    const NumberPatternFormat french(QStringLiteral(".###########"), QStringLiteral("fr"), true);
    EXPECT_DOUBLE_EQ(english.parse(QStringLiteral("12.5")), 12.5);
    // Spaces around the number and a missing zero before the point are both accepted.
    EXPECT_DOUBLE_EQ(english.parse(QStringLiteral(" -.25 ")), -0.25);
    EXPECT_DOUBLE_EQ(french.parse(QStringLiteral("3,25")), 3.25);
    EXPECT_THROW(english.parse(QStringLiteral("12abc")), FormatException);
    EXPECT_THROW(english.parse(QString()), FormatException);
    // French reads "3.25" only up to the point: not a whole number of that form.
    EXPECT_THROW(french.parse(QStringLiteral("3.25")), FormatException);
}

// No error for an unknown locale: 1234.5 gets a comma between thousands and is filled up to the
// two decimals of the pattern, giving 1,234.50, and that text reads back as the same number.
TEST(NumberPatternFormatTest, UnknownLocaleUsesEnglishSymbols)
{
    const NumberPatternFormat unknown(QStringLiteral("#,##0.00"), QStringLiteral("xx"));
    EXPECT_EQ(unknown.format(1234.5), QStringLiteral("1,234.50"));
    EXPECT_DOUBLE_EQ(unknown.parse(QStringLiteral("1,234.50")), 1234.5);
}

TEST(NumberPatternFormatTest, InvalidPatternFailsWithFormatException)
{
    // Constructing it must not throw, as that would end the test here; the bad pattern shows only
    // when format or parse is called.
    const NumberPatternFormat broken(QStringLiteral("#.#.#"), QStringLiteral("en"));
    EXPECT_THROW(broken.format(1), FormatException);
    EXPECT_THROW(broken.parse(QStringLiteral("1")), FormatException);
}

struct DateCase {
    const char *pattern;
    const char *text;
    // Empty when the text must be refused.
    std::optional<CivilDateTime> expected;
};

class DatePatternParseTest : public testing::TestWithParam<DateCase> {};

TEST_P(DatePatternParseTest, ReadsWholeTextsWithValidFields)
{
    const DateCase &c = GetParam();
    const DatePatternFormat format(QString::fromUtf8(c.pattern), QStringLiteral("en"));
    EXPECT_EQ(format.tryParse(QString::fromUtf8(c.text)), c.expected) << c.pattern << " / " << c.text;
}

// Two-letter fields also take one digit, so 2024-3-1 is read. The pattern decides the order:
// 1/3/2024 by dd/MM and 3/1/2024 by MM/dd are both 1 March. Fields the pattern lacks get defaults:
// midnight for a time, 1 January 1970 for a date. Values out of range, such as month 13 or 24:00,
// are refused and not carried over.
INSTANTIATE_TEST_SUITE_P(
    Dates, DatePatternParseTest,
    testing::Values(DateCase{"yyyy-MM-dd", "2024-03-01", CivilDateTime{2024, 3, 1}},
                    DateCase{"yyyy-MM-dd", " 2024-03-01 ", CivilDateTime{2024, 3, 1}},
                    DateCase{"yyyy-MM-dd", "2024-3-1", CivilDateTime{2024, 3, 1}},
                    DateCase{"yyyy-MM-dd", "2024-02-29", CivilDateTime{2024, 2, 29}},
                    DateCase{"yyyy-MM-dd", "2023-02-29", std::nullopt},
                    DateCase{"yyyy-MM-dd", "2024-13-01", std::nullopt},
                    DateCase{"yyyy-MM-dd", "2024-03-01 10:15", std::nullopt},
                    DateCase{"yyyy-MM-dd", "2024-03-01abc", std::nullopt},
                    DateCase{"yyyy-MM-dd", "", std::nullopt},
                    // Proleptic Gregorian: 1500 is no leap year.
                    DateCase{"yyyy-MM-dd", "1500-02-29", std::nullopt},
                    DateCase{"yyyy-MM-dd HH:mm", "2024-03-01 10:15", CivilDateTime{2024, 3, 1, 10, 15}},
                    DateCase{"yyyy-MM-dd HH:mm", "2024-03-01 24:00", std::nullopt},
                    DateCase{"yyyy-MM-dd HH:mm", "2024-03-01", std::nullopt},
                    DateCase{"dd/MM/yyyy", "1/3/2024", CivilDateTime{2024, 3, 1}},
                    DateCase{"dd/MM/yyyy", "2024-03-01", std::nullopt},
                    DateCase{"MM/dd/yyyy HH:mm", "3/1/2024 9:05", CivilDateTime{2024, 3, 1, 9, 5}},
                    DateCase{"HH:mm", "10:15", CivilDateTime{1970, 1, 1, 10, 15}},
                    DateCase{"HH:mm", "25:00", std::nullopt}));

TEST(DatePatternFormatTest, WritesFieldsWithoutZoneAndRefusesOutOfRangeFields)
{
    const DatePatternFormat format(QStringLiteral("yyyy-MM-dd HH:mm"), QStringLiteral("en"));
    // Central European clocks skip 02:30 on this day as summer time starts. The fields must come
    // out unchanged, which a conversion through local time could break.
    EXPECT_EQ(format.format({2024, 3, 31, 2, 30}), QStringLiteral("2024-03-31 02:30"));
    // The year is padded to four digits, and the hour and minute left out are written as 00.
    EXPECT_EQ(format.format({5, 1, 1}), QStringLiteral("0005-01-01 00:00"));
    // Month 13 is an error; it does not roll over into January 2025.
    EXPECT_THROW(format.format({2024, 13, 1}), FormatException);
    EXPECT_THROW(format.parse(QStringLiteral("x")), FormatException);
}

} // namespace
