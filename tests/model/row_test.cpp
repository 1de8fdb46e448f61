/*
 * Checks UIValue, a cell value that holds its text as the sheet stores it, with optional number or
 * date settings and a weak link to a store. The tests follow stored text to its display and edit
 * forms in the user locale, typed text back to the stored form, and raw or computed values through
 * the factories. ScopedUserLocale changes the user locale for one scope, and a value caches its
 * display once computed, so the order of locale changes, text changes and display calls decides
 * what a test sees.
 */
#include "model/row.h"

#include "model/column_descriptor.h"
#include "model/error_variable.h"
#include "model/typed_value.h"
#include "support/qstring_printer.h"
#include "support/scoped_user_locale.h"
#include "utils/pattern_format.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tabulon;
using tabulon::test::ScopedUserLocale;

namespace {

// The members are, in order, a date pattern, whether the column has a time, and whether it shows
// the time alone. For the stored text 2024-03-01 10:15 in English, dateAndTime shows 03/01/2024
// 10:15 and timeOnly shows 10:15.
const DateSpecificDescriptor dateOnly{};
const DateSpecificDescriptor dateAndTime{{}, true, false};
const DateSpecificDescriptor timeOnly{{}, true, true};
// Columns with a date pattern of their own: a whole one, and one that would lose the day and month.
const DateSpecificDescriptor ownDotted{QStringLiteral("dd.MM.yyyy"), false, false};
// The pattern covers the date part alone; the time is appended to it, as in 01.03.2024 10:15.
const DateSpecificDescriptor ownDottedAndTime{QStringLiteral("dd.MM.yyyy"), true, false};
const DateSpecificDescriptor ownYearOnly{QStringLiteral("yyyy"), false, false};

// With the default pattern a number keeps its digits as stored: .5 gets no leading zero.
UIValue number(const QString &text, const QString &pattern = {})
{
    return UINumberValue(text, NumberFormatDescriptor{pattern});
}

// Passing nullopt makes a date without settings, which is displayed like one from a column without
// time.
UIValue date(const QString &text, const std::optional<DateSpecificDescriptor> &settings)
{
    return UIDateValue(text, settings);
}

// --- numbers ---

struct NumberDisplayCase {
    const char *locale;
    // In the sheet's form, with a dot as decimal separator whatever the locale.
    const char *stored;
    const char *shown;
    // What an editor would start from. It equals the display in these cases because the default
    // pattern adds no grouping.
    const char *entered;
};

class NumberDisplayTest : public testing::TestWithParam<NumberDisplayCase> {};

TEST_P(NumberDisplayTest, ShowsAndEditsTheStoredNumberInTheUserLocale)
{
    const NumberDisplayCase &c = GetParam();
    const ScopedUserLocale locale(QString::fromUtf8(c.locale));
    const UIValue value = number(QString::fromUtf8(c.stored));
    // The flag beside the text tells that the stored text could not be read; false is the normal
    // case.
    EXPECT_EQ(value.getFormattedValue(), (UIFormattedValue{QString::fromUtf8(c.shown), false}));
    EXPECT_EQ(value.getUserEnteredValue(), QString::fromUtf8(c.entered));
    // The flag and check() report the same condition in two ways, so both are tested on each row.
    EXPECT_NO_THROW(value.check());
}

// In French -.25 becomes -,25: the separator is exchanged and nothing else is normalized.
INSTANTIATE_TEST_SUITE_P(
    Locales, NumberDisplayTest,
    testing::Values(NumberDisplayCase{"en", "12.5", "12.5", "12.5"}, NumberDisplayCase{"en", ".5", ".5", ".5"},
                    NumberDisplayCase{"en", "12", "12", "12"}, NumberDisplayCase{"fr", "12.5", "12,5", "12,5"},
                    NumberDisplayCase{"fr", ".5", ",5", ",5"}, NumberDisplayCase{"fr", "-.25", "-,25", "-,25"},
                    // A locale the locale data does not know keeps English forms and leaves the text as is.
                    NumberDisplayCase{"xx", "12.5", "12.5", "12.5"}));

struct NumberEntryCase {
    const char *locale;
    const char *typed;
    // Expected text() after the entry, which is the sheet's form only if the locale's separator
    // could be exchanged.
    const char *stored;
};

class NumberEntryTest : public testing::TestWithParam<NumberEntryCase> {};

TEST_P(NumberEntryTest, StoresTheTypedNumberWithTheSheetSeparator)
{
    const NumberEntryCase &c = GetParam();
    const ScopedUserLocale locale(QString::fromUtf8(c.locale));
    // The starting text is there to be replaced; no row expects it back.
    UIValue value = number(QStringLiteral("1"));
    value.setUserEnteredValue(QString::fromUtf8(c.typed));
    EXPECT_EQ(value.text(), QString::fromUtf8(c.stored));
}

// French turns 3,25 into 3.25 and accepts 3.25 as it is. In English the comma is not the decimal
// separator, so 3,25 is stored as typed; the unknown locale leaves it alone too.
INSTANTIATE_TEST_SUITE_P(Locales, NumberEntryTest,
                         testing::Values(NumberEntryCase{"fr", "3,25", "3.25"}, NumberEntryCase{"fr", "3.25", "3.25"},
                                         NumberEntryCase{"en", "3.25", "3.25"}, NumberEntryCase{"en", "3,25", "3,25"},
                                         NumberEntryCase{"xx", "3,25", "3,25"}));

TEST(UINumberValueTest, ExchangesOnlyTheDecimalSeparator)
{
    const ScopedUserLocale french(QStringLiteral("fr"));
    // The text holds a grouping comma and a decimal dot. The edit form swaps just the dot, giving
    // 1,234,5 with the old comma still in place. The display instead reads the number and writes
    // it anew, grouped with the French narrow no-break space.
    const UIValue value = number(QStringLiteral("1,234.5"), QStringLiteral("#,##0.##"));
    EXPECT_EQ(value.getUserEnteredValue(), QStringLiteral("1,234,5"));
    EXPECT_EQ(value.getFormattedValue().text, QStringLiteral("1\u202F234,5"));
}

TEST(UINumberValueTest, UnreadableNumberIsShownFlaggedAndOnlyCheckRaises)
{
    const ScopedUserLocale french(QStringLiteral("fr"));
    UIValue value = number(QStringLiteral("1"));
    // Entering an unreadable word does not throw. It becomes both the stored and the edit text, so
    // what the user typed isn't lost, and the problem shows up in the display flag.
    value.setUserEnteredValue(QStringLiteral("douze"));
    EXPECT_EQ(value.text(), QStringLiteral("douze"));
    EXPECT_EQ(value.getFormattedValue(), (UIFormattedValue{QStringLiteral("douze"), true}));
    EXPECT_EQ(value.getUserEnteredValue(), QStringLiteral("douze"));
    EXPECT_THROW(value.check(), FormatException);
}

TEST(UINumberValueTest, DecimalSeparatorComesFromTheLocaleData)
{
    EXPECT_EQ(UINumberValue::getDecimalSeparator(QStringLiteral("en")), QStringLiteral("."));
    EXPECT_EQ(UINumberValue::getDecimalSeparator(QStringLiteral("fr")), QStringLiteral(","));
    // A locale without data has no separator to offer, which fits the entry case above where 3,25
    // stays unchanged under xx.
    EXPECT_EQ(UINumberValue::getDecimalSeparator(QStringLiteral("xx")), QString());
}

// --- dates ---

struct DateDisplayCase {
    const char *locale;
    // Refers to one of the descriptors at the top; null stands for a date value without settings.
    const DateSpecificDescriptor *settings;
    const char *stored;
    const char *shown;
};

class DateDisplayTest : public testing::TestWithParam<DateDisplayCase> {};

TEST_P(DateDisplayTest, ShowsTheStoredDateInTheUserPattern)
{
    const DateDisplayCase &c = GetParam();
    const ScopedUserLocale locale(QString::fromUtf8(c.locale));
    const UIValue value = date(QString::fromUtf8(c.stored), c.settings ? std::optional(*c.settings) : std::nullopt);
    EXPECT_EQ(value.getFormattedValue(), (UIFormattedValue{QString::fromUtf8(c.shown), false}));
    // A date is edited in the same pattern it is shown in, unlike a grouped number, whose two
    // forms differ.
    EXPECT_EQ(value.getUserEnteredValue(), QString::fromUtf8(c.shown));
    EXPECT_NO_THROW(value.check());
}

// A usable pattern of the column wins over the locale, so ownDotted gives 01.03.2024 in English
// and French alike. The pattern yyyy would show just 2024, so it is set aside for the locale's
// own: 03/01/2024 in English, 01/03/2024 in French. The unknown locale takes the English order.
INSTANTIATE_TEST_SUITE_P(
    Locales, DateDisplayTest,
    testing::Values(DateDisplayCase{"en", &dateOnly, "2024-03-01", "03/01/2024"},
                    DateDisplayCase{"fr", &dateOnly, "2024-03-01", "01/03/2024"},
                    DateDisplayCase{"en", nullptr, "2024-03-01", "03/01/2024"},
                    DateDisplayCase{"en", &dateAndTime, "2024-03-01 10:15", "03/01/2024 10:15"},
                    DateDisplayCase{"fr", &dateAndTime, "2024-03-01 10:15", "01/03/2024 10:15"},
                    // A date without time in a date-and-time column reads as 00:00.
                    DateDisplayCase{"fr", &dateAndTime, "2024-03-01", "01/03/2024 00:00"},
                    DateDisplayCase{"en", &timeOnly, "2024-03-01 10:15", "10:15"},
                    DateDisplayCase{"xx", &dateOnly, "2024-03-01", "03/01/2024"},
                    DateDisplayCase{"en", &ownDotted, "2024-03-01", "01.03.2024"},
                    DateDisplayCase{"fr", &ownDotted, "2024-03-01", "01.03.2024"},
                    DateDisplayCase{"en", &ownDottedAndTime, "2024-03-01 10:15", "01.03.2024 10:15"},
                    DateDisplayCase{"en", &ownYearOnly, "2024-03-01", "03/01/2024"},
                    DateDisplayCase{"fr", &ownYearOnly, "2024-03-01", "01/03/2024"}));

struct DateEntryCase {
    const char *locale;
    // Must not be null, unlike in DateDisplayCase: the test dereferences it unchecked.
    const DateSpecificDescriptor *settings;
    const char *typed;
    // The year-first sheet form, or the typed text unchanged when it can't be read as a date.
    const char *stored;
    // Decides both the expected display flag and whether check() has to throw.
    bool valid;
};

class DateEntryTest : public testing::TestWithParam<DateEntryCase> {};

TEST_P(DateEntryTest, StoresTheTypedDateInTheSheetPattern)
{
    const DateEntryCase &c = GetParam();
    const ScopedUserLocale locale(QString::fromUtf8(c.locale));
    // This date matches no expected result, so an entry that silently left the old text in place
    // would fail.
    UIValue value = date(QStringLiteral("2000-01-01"), *c.settings);
    value.setUserEnteredValue(QString::fromUtf8(c.typed));
    EXPECT_EQ(value.text(), QString::fromUtf8(c.stored));
    EXPECT_EQ(value.getFormattedValue().invalid, !c.valid);
    if (c.valid) {
        EXPECT_NO_THROW(value.check());
    } else {
        EXPECT_THROW(value.check(), FormatException);
    }
}

// Padding is optional, so 1/3/2024 is read as 1 March, but the calendar is strict: 31/02/2024 and
// the hour 25:00 are refused, not rolled over. A time typed alone is stored on 1970-01-01. With
// ownDotted the locale's order is not tried as a second chance, so 03/01/2024 stays invalid,
// whereas ownYearOnly is typed in the locale's pattern, just as it is shown.
INSTANTIATE_TEST_SUITE_P(
    Locales, DateEntryTest,
    testing::Values(DateEntryCase{"fr", &dateOnly, "01/03/2024", "2024-03-01", true},
                    DateEntryCase{"en", &dateOnly, "03/01/2024", "2024-03-01", true},
                    DateEntryCase{"fr", &dateOnly, "1/3/2024", "2024-03-01", true},
                    DateEntryCase{"en", &dateAndTime, "03/01/2024 09:05", "2024-03-01 09:05", true},
                    // A date typed without time in a date-and-time column is stored at 00:00.
                    DateEntryCase{"fr", &dateAndTime, "01/03/2024", "2024-03-01 00:00", true},
                    DateEntryCase{"en", &timeOnly, "10:15", "1970-01-01 10:15", true},
                    // Neither pattern reads it: kept as typed, flagged by the display and check.
                    DateEntryCase{"fr", &dateOnly, "next monday", "next monday", false},
                    DateEntryCase{"fr", &dateOnly, "31/02/2024", "31/02/2024", false},
                    DateEntryCase{"en", &dateAndTime, "03/01/2024 25:00", "03/01/2024 25:00", false},
                    // A column's own pattern is the one typed in, with or without the time.
                    DateEntryCase{"en", &ownDotted, "01.03.2024", "2024-03-01", true},
                    DateEntryCase{"en", &ownDotted, "03/01/2024", "03/01/2024", false},
                    DateEntryCase{"fr", &ownDottedAndTime, "01.03.2024 09:05", "2024-03-01 09:05", true},
                    DateEntryCase{"fr", &ownDottedAndTime, "01.03.2024", "2024-03-01 00:00", true},
                    DateEntryCase{"en", &ownYearOnly, "03/01/2024", "2024-03-01", true}));

TEST(UIDateValueTest, ReadsStoredDatesOfTheColumnPatternOnly)
{
    // The time is optional for a date-and-time column and missing parts mean midnight, while a
    // date-only column refuses a text that goes on after the day.
    EXPECT_EQ(UIDateValue::readStoredDate(QStringLiteral("2024-03-01 10:15"), &dateAndTime),
              (CivilDateTime{2024, 3, 1, 10, 15}));
    EXPECT_EQ(UIDateValue::readStoredDate(QStringLiteral("2024-03-01"), &dateAndTime), (CivilDateTime{2024, 3, 1}));
    // Null settings read a date without time, and single-digit months and days are accepted.
    EXPECT_EQ(UIDateValue::readStoredDate(QStringLiteral("2024-3-1"), nullptr), (CivilDateTime{2024, 3, 1}));
    EXPECT_THROW(UIDateValue::readStoredDate(QStringLiteral("2024-03-01 10:15"), &dateOnly), FormatException);
    // A day that doesn't exist is an error, and so is the next text, which is how the English
    // locale shows a date but not how a sheet stores it.
    EXPECT_THROW(UIDateValue::readStoredDate(QStringLiteral("2024-02-30"), &dateOnly), FormatException);
    EXPECT_THROW(UIDateValue::readStoredDate(QStringLiteral("03/01/2024"), &dateOnly), FormatException);
    // An empty text throws as well; it does not give an empty date.
    EXPECT_THROW(UIDateValue::readStoredDate(QString(), &dateAndTime), FormatException);
}

// --- the cached display, copies and clones ---

TEST(UIValueTest, DisplayIsKeptUntilTheTextChanges)
{
    const ScopedUserLocale english(QStringLiteral("en"));
    UIValue value = number(QStringLiteral("12.5"));
    // This first call computes the display and caches it; the steps below depend on that.
    EXPECT_EQ(value.getFormattedValue().text, QStringLiteral("12.5"));
    {
        // The kept display does not follow a change of locale …
        const ScopedUserLocale french(QStringLiteral("fr"));
        EXPECT_EQ(value.getFormattedValue().text, QStringLiteral("12.5"));
        // … a clone carries none and computes its own …
        EXPECT_EQ(value.clone().getFormattedValue().text, QStringLiteral("12,5"));
        // … and a new text drops it.
        value.setUserEnteredValue(QStringLiteral("3,25"));
        // The entry is stored as 3.25 and shown again with the French comma. A display kept from
        // before would still read 12.5.
        EXPECT_EQ(value.getFormattedValue(), (UIFormattedValue{QStringLiteral("3,25"), false}));
    }
    // Setting the stored text directly has to drop the cached display too, just as a typed entry
    // does.
    value.setText(QStringLiteral("7"));
    EXPECT_EQ(value.getFormattedValue().text, QStringLiteral("7"));
}

TEST(UIValueTest, CopiesAndClonesKeepKindTextSettingsAndStore)
{
    // The address is there only to be compared: nothing may dereference it, and the empty deleter
    // keeps the shared_ptr from trying to free it.
    const auto store = std::shared_ptr<StoreApi>(reinterpret_cast<StoreApi *>(0x10), [](StoreApi *) {});
    const UIValue original = UIDateValue(QStringLiteral("2024-03-01"), dateAndTime, store);
    const UIValue copy = original;
    const UIValue clone = original.clone();
    for (const UIValue *value : {&copy, &clone}) {
        EXPECT_TRUE(value->isDate());
        EXPECT_EQ(value->text(), QStringLiteral("2024-03-01"));
        // Stops the test before the null pointer would be dereferenced on the next line.
        ASSERT_NE(value->dateSettings(), nullptr);
        EXPECT_EQ(*value->dateSettings(), dateAndTime);
        // Values hold the store weakly, so lock() is needed to get at it; it gives null once the
        // store is gone.
        EXPECT_EQ(value->store().lock(), store);
        EXPECT_EQ(*value, original);
    }
}

TEST(UIValueTest, EachCopyKeepsADisplayOfItsOwnAndEveryValueItsStore)
{
    const ScopedUserLocale english(QStringLiteral("en"));
    // Not const, unlike second, because the end of the test resets it to drop the last owner.
    auto first = std::shared_ptr<StoreApi>(reinterpret_cast<StoreApi *>(0x10), [](StoreApi *) {});
    const auto second = std::shared_ptr<StoreApi>(reinterpret_cast<StoreApi *>(0x20), [](StoreApi *) {});
    // Values of two stores built in turn, and one of none: each carries its own.
    UIValue value = UINumberValue(QStringLiteral("12.5"), NumberFormatDescriptor{}, first);
    const UIValue other = UIValue(QStringLiteral("x"), second);
    const UIValue none = UIValue(QStringLiteral("y"));
    const UIValue again = UIDateValue(QStringLiteral("2024-03-01"), dateOnly, first);
    EXPECT_EQ(value.store().lock(), first);
    EXPECT_EQ(other.store().lock(), second);
    EXPECT_EQ(none.store().lock(), nullptr);
    EXPECT_EQ(again.store().lock(), first);
    EXPECT_TRUE(again.isDate());

    const UIValue before = value; // copied before any display
    EXPECT_EQ(value.getFormattedValue().text, QStringLiteral("12.5"));
    const UIValue after = value; // copied with its display
    UIValue moved = UIValue(QStringLiteral("z"));
    {
        const ScopedUserLocale french(QStringLiteral("fr"));
        // The copy made before any display computes its own here, under French. The copy made
        // afterwards took the English display along and still shows 12.5.
        EXPECT_EQ(before.getFormattedValue().text, QStringLiteral("12,5"));
        EXPECT_EQ(after.getFormattedValue().text, QStringLiteral("12.5"));
        value.setText(QStringLiteral("douze"));
        // Computing the flagged display now gives the move below something to carry.
        EXPECT_EQ(value.getFormattedValue(), (UIFormattedValue{QStringLiteral("douze"), true}));
        // From here on value is moved from, and the test does not read it again.
        moved = std::move(value);
    }
    // The display and the store follow a move; a text set drops the display, not the store.
    EXPECT_EQ(moved.getFormattedValue(), (UIFormattedValue{QStringLiteral("douze"), true}));
    EXPECT_EQ(moved.store().lock(), first);
    moved.setText(QStringLiteral("7.5"));
    // The French scope has ended, so the new display is computed in English and keeps the dot.
    EXPECT_EQ(moved.getFormattedValue().text, QStringLiteral("7.5"));
    EXPECT_EQ(moved.store().lock(), first);
    // The copy is untouched by the text change and the move of the value it came from, so the two
    // share no display.
    EXPECT_EQ(after.getFormattedValue().text, QStringLiteral("12.5"));
    for (const UIValue *copy : {&before, &after}) {
        EXPECT_EQ(copy->store().lock(), first);
        EXPECT_TRUE(copy->isNumber());
        EXPECT_EQ(copy->text(), QStringLiteral("12.5"));
    }
    // Starts out as plain text linked to the second store; the assignment has to replace text,
    // kind and store together.
    UIValue assigned = other;
    assigned = after;
    EXPECT_EQ(assigned.store().lock(), first);
    EXPECT_EQ(assigned.getFormattedValue().text, QStringLiteral("12.5"));

    // A value does not keep its store alive.
    first.reset();
    // The variable was the only strong reference, so every value built with that store sees it
    // expire. The second store still has its owner.
    EXPECT_TRUE(assigned.store().expired());
    EXPECT_TRUE(again.store().expired());
    EXPECT_EQ(other.store().lock(), second);
}

// A row's columns are built in turn, each with its settings and the sheet's store, for two stores:
// a few columns, and more than the values keep blocks for. Each value still reads its own.
TEST(UIValueTest, ColumnsBuiltInTurnKeepTheirOwnSettingsAndStore)
{
    const auto first = std::shared_ptr<StoreApi>(reinterpret_cast<StoreApi *>(0x10), [](StoreApi *) {});
    const auto second = std::shared_ptr<StoreApi>(reinterpret_cast<StoreApi *>(0x20), [](StoreApi *) {});
    // Twelve distinct patterns. Each one serves as both the settings and the text of its value, so
    // a value that picked up another column's settings is caught by comparing with the pattern.
    const QStringList allPatterns{QStringLiteral("0.0"),   QStringLiteral("0.00"),    QStringLiteral("0.000"),
                                  QStringLiteral("#,##0"), QStringLiteral("#,##0.0"), QStringLiteral("#,##0.00"),
                                  QStringLiteral("0"),     QStringLiteral("00"),      QStringLiteral("000"),
                                  QStringLiteral("0000"),  QStringLiteral("#.#"),     QStringLiteral("#.##")};
    // The stores are fake: compared by address, never printed as what they point to.
    for (const qsizetype columns : {qsizetype(1), allPatterns.size()}) {
        // The first pass keeps the single pattern 0.0, the second takes all twelve.
        const QStringList patterns = allPatterns.mid(0, columns);
        std::vector<UIValue> values;
        // Each round builds, for each store, the number columns plus three other values. That
        // makes 3 x 2 x (1 + 3) = 24 values in the first pass and 3 x 2 x (12 + 3) = 90 in the
        // second. Repeating the rounds brings the same settings and stores back after different
        // ones came in between.
        for (int round = 0; round < 3; ++round) {
            for (const auto &store : {first, second}) {
                for (const QString &pattern : patterns)
                    values.push_back(UINumberValue(pattern, NumberFormatDescriptor{pattern}, store));
                values.push_back(UIDateValue(QStringLiteral("2024-03-01"), ownDotted, store));
                values.push_back(UIDateValue(QStringLiteral("2024-03-01"), std::nullopt, store));
                values.push_back(UIValue(QStringLiteral("plain"), store));
            }
        }
        // Advances once per value. The loops below must visit the values in the exact order they
        // were pushed, so a change to the building loops has to be made here as well.
        size_t at = 0;
        for (int round = 0; round < 3; ++round) {
            for (const auto &store : {first, second}) {
                const std::string where = std::to_string(columns) + " columns, round " + std::to_string(round);
                for (const QString &pattern : patterns) {
                    const UIValue &value = values[at++];
                    ASSERT_NE(value.numberSettings(), nullptr) << where;
                    EXPECT_EQ(value.numberSettings()->numberFormat, pattern) << where;
                    EXPECT_EQ(value.text(), pattern);
                    EXPECT_EQ(value.store().lock().get(), store.get()) << where << ", " << pattern.toStdString();
                }
                const UIValue &own = values[at++];
                ASSERT_NE(own.dateSettings(), nullptr) << where;
                EXPECT_EQ(*own.dateSettings(), ownDotted) << where;
                EXPECT_EQ(own.store().lock().get(), store.get()) << where;
                const UIValue &dateOnlyValue = values[at++];
                // A date without settings stays a date: the missing settings must not turn it into
                // a plain value, nor let it take over those of the dotted column built just before
                // it.
                EXPECT_TRUE(dateOnlyValue.isDate()) << where;
                EXPECT_EQ(dateOnlyValue.dateSettings(), nullptr) << where;
                EXPECT_EQ(dateOnlyValue.store().lock().get(), store.get()) << where;
                const UIValue &plain = values[at++];
                EXPECT_EQ(plain.kind(), UIValue::Kind::plain) << where;
                EXPECT_EQ(plain.settings(), nullptr) << where;
                EXPECT_EQ(plain.store().lock().get(), store.get()) << where;
            }
        }
    }
}

TEST(UIValueTest, PlainValuesShowAndEditTheirTextUnchanged)
{
    const ScopedUserLocale french(QStringLiteral("fr"));
    UIValue value(QStringLiteral("12.5"));
    // The text looks like a number, but a plain value isn't read as one, so the French comma never
    // comes into play and check() has nothing to refuse.
    EXPECT_EQ(value.getFormattedValue(), (UIFormattedValue{QStringLiteral("12.5"), false}));
    value.setUserEnteredValue(QStringLiteral("3,25"));
    EXPECT_EQ(value.text(), QStringLiteral("3,25"));
    EXPECT_EQ(value.getUserEnteredValue(), QStringLiteral("3,25"));
    EXPECT_NO_THROW(value.check());
}

// --- factories ---

PersistentColumnDescriptor column(const QString &type, TypeSpecificSettings settings)
{
    // The type and the settings are what these tests vary; the other arguments are the same for
    // each column.
    return PersistentColumnDescriptor(QStringLiteral("C"), type, std::move(settings), QString(), QString(), false,
                                      false, false, false);
}

TEST(UIValueFactoryTest, RawValueFollowsTheColumnType)
{
    const auto amount = column(column_type::number(), NumberFormatDescriptor{QStringLiteral("0.00")});
    const UIValue numberValue = UIValue::fromRawValue(QStringLiteral("1.5"), &amount);
    // Has to hold before the settings are dereferenced below.
    ASSERT_TRUE(numberValue.isNumber());
    EXPECT_EQ(numberValue.numberSettings()->numberFormat, QStringLiteral("0.00"));
    EXPECT_EQ(numberValue.text(), QStringLiteral("1.5"));

    // A NUMBER column always gets number settings, the default ones when it holds none.
    const auto bareNumber = column(column_type::number(), TypeSpecificDescriptor{});
    ASSERT_TRUE(UIValue::fromRawValue(QStringLiteral("1"), &bareNumber).isNumber());
    EXPECT_EQ(*UIValue::fromRawValue(QStringLiteral("1"), &bareNumber).numberSettings(), NumberFormatDescriptor{});

    const auto when = column(column_type::date(), dateAndTime);
    EXPECT_EQ(*UIValue::fromRawValue(QStringLiteral("2024-03-01"), &when).dateSettings(), dateAndTime);
    // Dates differ from numbers here: no default settings are filled in, so the value is a date
    // whose dateSettings() is null.
    const auto bareDate = column(column_type::date(), TypeSpecificDescriptor{});
    const UIValue undated = UIValue::fromRawValue(QStringLiteral("2024-03-01"), &bareDate);
    EXPECT_TRUE(undated.isDate());
    EXPECT_EQ(undated.dateSettings(), nullptr);

    const auto name = column(column_type::string(), TypeSpecificDescriptor{});
    EXPECT_EQ(UIValue::fromRawValue(QStringLiteral("x"), &name).kind(), UIValue::Kind::plain);
    // Without a column there is no type to follow, and the value is plain.
    EXPECT_EQ(UIValue::fromRawValue(QStringLiteral("x"), nullptr).kind(), UIValue::Kind::plain);
}

struct TypedCase {
    // Shown in failure messages and, after cleaning, used as the suffix of the test name, so the
    // names must stay distinct once cleaned.
    const char *name;
    TypedValue value;
    TypeSpecificSettings settings;
    // True passes a null settings pointer, and the settings member of the row is then not used.
    bool noSettings;
    UIValue::Kind kind;
    // Expected text in the stored form; no user locale is applied.
    const char *text;
};

class TypedValueConversionTest : public testing::TestWithParam<TypedCase> {};

TEST_P(TypedValueConversionTest, ComputedResultBecomesACellValue)
{
    const TypedCase &c = GetParam();
    const UIValue value = UIValue::fromTypedValue(c.value, {}, c.noSettings ? nullptr : &c.settings);
    EXPECT_EQ(value.kind(), c.kind) << c.name;
    EXPECT_EQ(value.text(), QString::fromUtf8(c.text)) << c.name;
}

const TypeSpecificSettings numberSettings = NumberFormatDescriptor{};
const TypeSpecificSettings dateSettings = DateSpecificDescriptor{};
const TypeSpecificSettings dateTimeSettings = DateSpecificDescriptor{{}, true, false};
const TypeSpecificSettings plainSettings = TypeSpecificDescriptor{};
// Built from local time parts, matching the 10:15 that the date rows expect in the text.
const DateTime someInstant = DateTime::local(2024, 3, 1, 10, 15);

// Result and settings together choose the form. With number settings 0.5 becomes .5, the sheet's
// form without a leading zero, while with plain settings or none it stays the plain text 0.5. The
// instant loses its time under dateSettings, keeps it under dateTimeSettings, and under number
// settings falls back to plain text with the time. Booleans become plain TRUE or FALSE even when
// number settings are given, and a joined row or an absent result gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    Results, TypedValueConversionTest,
    testing::Values(
        TypedCase{"integer", TypedValue::fromInteger(12), numberSettings, false, UIValue::Kind::number, "12"},
        TypedCase{"real", TypedValue::fromReal(12.5), numberSettings, false, UIValue::Kind::number, "12.5"},
        TypedCase{"half", TypedValue::fromReal(0.5), numberSettings, false, UIValue::Kind::number, ".5"},
        TypedCase{"quarter", TypedValue::fromReal(-0.25), numberSettings, false, UIValue::Kind::number, "-.25"},
        TypedCase{"zero", TypedValue::fromReal(0), numberSettings, false, UIValue::Kind::number, "0"},
        TypedCase{"third", TypedValue::fromReal(1.0 / 3), numberSettings, false, UIValue::Kind::number,
                  ".33333333333"},
        TypedCase{"date", TypedValue::fromDateTime(someInstant), dateSettings, false, UIValue::Kind::date,
                  "2024-03-01"},
        TypedCase{"date-time", TypedValue::fromDateTime(someInstant), dateTimeSettings, false, UIValue::Kind::date,
                  "2024-03-01 10:15"},
        TypedCase{"true", TypedValue::fromBoolean(true), numberSettings, false, UIValue::Kind::plain, "TRUE"},
        TypedCase{"false", TypedValue::fromBoolean(false), plainSettings, true, UIValue::Kind::plain, "FALSE"},
        TypedCase{"joined row", TypedValue::fromCell({QStringLiteral("Clients"), QStringLiteral("C1")}),
                  plainSettings, false, UIValue::Kind::plain, ""},
        // Other settings: the result's text form.
        TypedCase{"real as text", TypedValue::fromReal(0.5), plainSettings, false, UIValue::Kind::plain, "0.5"},
        TypedCase{"real without settings", TypedValue::fromReal(0.5), plainSettings, true, UIValue::Kind::plain,
                  "0.5"},
        TypedCase{"date as number", TypedValue::fromDateTime(someInstant), numberSettings, false,
                  UIValue::Kind::plain, "2024-03-01 10:15"},
        TypedCase{"text", TypedValue::fromText(QStringLiteral("abc")), numberSettings, false, UIValue::Kind::plain,
                  "abc"},
        TypedCase{"nothing", TypedValue(), numberSettings, false, UIValue::Kind::plain, ""}),
    [](const testing::TestParamInfo<TypedCase> &param) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "date-time"
        // becomes date_time and "joined row" becomes joined_row.
        std::string name = param.param.name;
        for (char &ch : name) {
            // The cast matters because isalnum is undefined for negative values, which a plain
            // char can hold.
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        }
        return name;
    });

TEST(UIValueFactoryTest, ErrorValueShowsItsText)
{
    // No shell hooks are installed in this test, so the error gives its own text: the prefix and
    // "boom", without the expression A +.
    const auto error =
        std::make_shared<ErrorVariable>(QStringLiteral("A +"), std::make_exception_ptr(std::runtime_error("boom")));
    // Number settings are passed to show that they don't matter for an error: its text is taken
    // over and not read as a number.
    const UIValue value = UIValue::fromTypedValue(TypedValue::fromError(error), {}, &numberSettings);
    EXPECT_EQ(value.text(), QStringLiteral("__ERROR__boom"));
}

} // namespace
