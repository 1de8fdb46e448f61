/*
 * Checks how number and date settings write and read values in two forms: a fixed one for the
 * sheet and one for the user that follows the current locale. ScopedUserLocale sets that locale
 * for the rest of its block, so where it stands in a test decides which calls it affects.
 * Parameterised tables cover the defaults, and single tests cover a column's own pattern. Text
 * that cannot be read as a number is expected to throw FormatException.
 */
#include "model/type_specific_descriptor.h"

#include "support/qstring_printer.h"
#include "support/scoped_user_locale.h"
#include "utils/pattern_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tabulon;
using tabulon::test::ScopedUserLocale;

namespace {

// A number with its expected text for the sheet and for a French user. The texts are UTF-8 because
// infinity is written as a symbol.
struct NumberFormCase {
    double value;
    const char *sheetForm;
    const char *frenchForm;
};

class DefaultPatternTest : public testing::TestWithParam<NumberFormCase> {};

TEST_P(DefaultPatternTest, WritesSheetAndFrenchUserForms)
{
    const NumberFormCase &c = GetParam();
    // Without a pattern of its own, the column uses the default: no zero before the separator and
    // at most 11 decimals, so 0.5 gives ".5" and 1/3 gives ".33333333333".
    const NumberFormatDescriptor settings;
    EXPECT_EQ(settings.formatToSheetFormat(c.value), QString::fromUtf8(c.sheetForm)) << c.value;
    // Stays in force to the end of the test, so the sheet form below is read back under a French
    // locale and must still take a point as its separator.
    const ScopedUserLocale french(QStringLiteral("fr"));
    EXPECT_EQ(settings.formatToUserFormat(c.value), QString::fromUtf8(c.frenchForm)) << c.value;
    // The sheet form reads back to the same number.
    if (std::isfinite(c.value)) {
        // Rounding to 11 decimals loses a little: ".33333333333" is about 3.3e-12 below 1/3,
        // within the margin of 1e-11. An exact comparison would fail.
        EXPECT_NEAR(settings.parseFromSheet(QString::fromUtf8(c.sheetForm)), c.value, 1e-11);
    }
}

// The default pattern does not group thousands, as 1234567.125 shows. A NaN is written without a
// minus sign even when it was negated.
INSTANTIATE_TEST_SUITE_P(
    Numbers, DefaultPatternTest,
    testing::Values(NumberFormCase{12, "12", "12"}, NumberFormCase{12.5, "12.5", "12,5"},
                    NumberFormCase{0.5, ".5", ",5"}, NumberFormCase{-0.25, "-.25", "-,25"},
                    NumberFormCase{0, "0", "0"}, NumberFormCase{1.0 / 3, ".33333333333", ",33333333333"},
                    NumberFormCase{1234567.125, "1234567.125", "1234567,125"},
                    // No "-0": a negative zero and a negative number too small for 11 digits.
                    NumberFormCase{-0.0, "0", "0"}, NumberFormCase{-1e-15, "0", "0"},
                    NumberFormCase{std::numeric_limits<double>::infinity(), "∞", "∞"},
                    NumberFormCase{-std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"}));

TEST(NumberFormatDescriptorTest, ColumnPatternKeepsItsGroupingAndDropsATrailingSeparator)
{
    const NumberFormatDescriptor grouped{QStringLiteral("#,##0.00")};
    EXPECT_EQ(grouped.formatToSheetFormat(1234.5), QStringLiteral("1,234.50"));
    // This pattern asks for a separator even when no decimals follow, which would write "12."; the
    // settings drop it.
    const NumberFormatDescriptor pointAlways{QStringLiteral("#.")};
    EXPECT_EQ(pointAlways.formatToSheetFormat(12), QStringLiteral("12"));
    const ScopedUserLocale french(QStringLiteral("fr"));
    // French output groups with a narrow no-break space, U+202F. The entry read on the next line
    // has an ordinary space, as typed on a keyboard, and must give the same number.
    EXPECT_EQ(grouped.formatToUserFormat(1234.5), QStringLiteral("1\u202F234,50"));
    EXPECT_DOUBLE_EQ(grouped.parseFromUserFormat(QStringLiteral("1 234,50")), 1234.5);
}

TEST(NumberFormatDescriptorTest, ReadsUserEntryInTheUserLocale)
{
    const NumberFormatDescriptor settings;
    const ScopedUserLocale french(QStringLiteral("fr"));
    EXPECT_DOUBLE_EQ(settings.parseFromUserFormat(QStringLiteral("3,25")), 3.25);
    // The point is refused outright, not taken as grouping (325) or as the end of the number (3).
    // The sheet reader refuses the comma in the same way, although the user locale is French.
    EXPECT_THROW(settings.parseFromUserFormat(QStringLiteral("3.25")), FormatException);
    EXPECT_THROW(settings.parseFromSheet(QStringLiteral("3,25")), FormatException);
    EXPECT_THROW(settings.parseFromSheet(QStringLiteral("abc")), FormatException);
}

// The sheet form of plain patterns is read without the formatter; both readings must agree.
TEST(NumberFormatDescriptorTest, SheetReadingAgreesWithThePatternFormatter)
{
    const char *patterns[] = {"", "#,##0.00", "0.###", "#"};
    // Mixes plain numbers with texts where a shortcut could easily differ: a lone sign or point,
    // an exponent, outer spaces, leading zeros, grouping, and more digits than a double can hold,
    // such as 9007199254740993, which is 2^53 + 1.
    const char *texts[] = {"12",    "12.5",  ".5",   "-.25",    "0",     "-0",    "007",  "12.",
                           "1e3",   "1,234.5", "-",   ".",      "1.2.3", " 42 ",  "+5",   "0.1",
                           "123456789.123456789", "0.30000000000000004", "9007199254740993"};
    for (const char *pattern : patterns) {
        const NumberFormatDescriptor settings{QString::fromUtf8(pattern)};
        const NumberPatternFormat formatter = settings.getNumberFormatFromSheetLocale();
        for (const char *text : texts) {
            const QString input = QString::fromUtf8(text);
            // An empty optional stands for a refused text, so the two readings agree when both
            // refuse or when both give the same number. Doubles are compared exactly here, so a
            // difference in the last bit fails.
            std::optional<double> viaFormatter;
            try {
                viaFormatter = formatter.parse(input);
            } catch (const FormatException &) {
            }
            std::optional<double> viaDescriptor;
            try {
                viaDescriptor = settings.parseFromSheet(input);
            } catch (const FormatException &) {
            }
            EXPECT_EQ(viaDescriptor, viaFormatter) << "pattern '" << pattern << "' text '" << text << "'";
        }
    }
}

struct UserPatternCase {
    const char *locale;
    bool includeTime;
    bool hideDate;
    const char *pattern;
};

class UserDatePatternTest : public testing::TestWithParam<UserPatternCase> {};

TEST_P(UserDatePatternTest, FollowsTheUserLanguageAndTheTimeFlags)
{
    const UserPatternCase &c = GetParam();
    const ScopedUserLocale locale(QString::fromUtf8(c.locale));
    // "ignored" does not describe a whole date, so the column's own pattern drops out and the
    // language's pattern is what gets tested.
    const DateSpecificDescriptor settings{QStringLiteral("ignored"), c.includeTime, c.hideDate};
    EXPECT_EQ(settings.getDateFormatWithDefaultFromUser(), QString::fromUtf8(c.pattern));
}

// hideDate counts only together with includeTime: without the time nothing would be left to show,
// so the date stays. German gets the same month-first pattern as English.
INSTANTIATE_TEST_SUITE_P(Patterns, UserDatePatternTest,
                         testing::Values(UserPatternCase{"fr", false, false, "dd/MM/yyyy"},
                                         UserPatternCase{"fr", true, false, "dd/MM/yyyy HH:mm"},
                                         UserPatternCase{"fr", true, true, "HH:mm"},
                                         UserPatternCase{"fr", false, true, "dd/MM/yyyy"},
                                         UserPatternCase{"en", false, false, "MM/dd/yyyy"},
                                         UserPatternCase{"en", true, false, "MM/dd/yyyy HH:mm"},
                                         UserPatternCase{"de", false, false, "MM/dd/yyyy"}));

// To be used, a column's pattern must show day, month and year, have no time field and close its
// quotes. The time comes from includeTime instead: "yyyy-MM-dd" becomes "yyyy-MM-dd HH:mm".
// Letters inside quotes are plain text, so "'Day' d 'of' MMM y" passes, while the bare h in
// "dd/MM/yyyy h 'h'" rules that pattern out.
TEST(DateSpecificDescriptorTest, AColumnsOwnPatternIsUsedWhenItHoldsAWholeDate)
{
    const struct {
        const char *locale;
        const char *own;
        bool includeTime;
        bool hideDate;
        const char *pattern;
    } cases[] = {
        {"en", "dd.MM.yyyy", false, false, "dd.MM.yyyy"},
        {"fr", "dd.MM.yyyy", false, false, "dd.MM.yyyy"},
        {"en", "yyyy-MM-dd", true, false, "yyyy-MM-dd HH:mm"},
        {"fr", "d MMMM y", false, false, "d MMMM y"},
        {"en", "'Day' d 'of' MMM y", false, false, "'Day' d 'of' MMM y"},
        // A time-only column shows no date, whatever its pattern.
        {"en", "dd.MM.yyyy", true, true, "HH:mm"},
        // Patterns that would lose or refuse dates give way to the language's.
        {"en", "yyyy", false, false, "MM/dd/yyyy"},
        {"fr", "dd.MM", false, false, "dd/MM/yyyy"},
        {"fr", "MM/yyyy", true, false, "dd/MM/yyyy HH:mm"},
        {"en", "dd/MM/yyyy HH:mm", false, false, "MM/dd/yyyy"},
        {"en", "dd/MM/yyyy h 'h'", false, false, "MM/dd/yyyy"},
        {"en", "dd 'MM", false, false, "MM/dd/yyyy"},
        {"fr", "  ", false, false, "dd/MM/yyyy"},
    };
    for (const auto &c : cases) {
        // Created inside the loop, so each row is checked under its own locale.
        const ScopedUserLocale locale(QString::fromUtf8(c.locale));
        const DateSpecificDescriptor settings{QString::fromUtf8(c.own), c.includeTime, c.hideDate};
        EXPECT_EQ(settings.getDateFormatWithDefaultFromUser(), QString::fromUtf8(c.pattern)) << c.locale << " " << c.own;
    }
}

// hideDate has no effect on the sheet form: the second case sets it and the date is still written,
// so a column that shows users just "HH:mm" keeps its day in the sheet.
TEST(DateSpecificDescriptorTest, SheetPatternFollowsIncludeTime)
{
    EXPECT_EQ((DateSpecificDescriptor{{}, false, false}).getSheetDateFormat(), QStringLiteral("yyyy-MM-dd"));
    EXPECT_EQ((DateSpecificDescriptor{{}, true, true}).getSheetDateFormat(), QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace
