/*
 * Pins down DateTime: which texts it reads, how it writes them back, and how its fields carry,
 * convert and compare. A value is an instant in microseconds plus a flag for UTC or local, and the
 * texts show that flag as a trailing Z or its absence. Expected values are mostly written as
 * toString() output, so a change to that form breaks many tests here at once.
 */
#include "utils/date_time.h"

#include <gtest/gtest.h>

using namespace tabulon;

namespace {

// When `utc` is false, utcString holds the local wall clock instead, without the Z.
struct ParseCase {
    const char *text;
    const char *utcString; // the instant in UTC, toString form
    bool utc;              // whether the text carried a zone
};

class DateTimeParseTest : public ::testing::TestWithParam<ParseCase> {};

} // namespace

TEST_P(DateTimeParseTest, ReadsTheInstant)
{
    const ParseCase c = GetParam();
    const DateTime value = DateTime::parse(QString::fromUtf8(c.text));
    EXPECT_EQ(value.isUtc(), c.utc);
    if (c.utc)
        EXPECT_EQ(value.toString(), QString::fromUtf8(c.utcString));
    else
        EXPECT_EQ(value.toString(), QString::fromUtf8(c.utcString)) << "local wall clock";
}

// Digits past the sixth are cut, not rounded: .1234567 gives .123456. An offset can change the
// day: 00:15+01 is 23:15 on the day before. The tests are named by index because gtest allows only
// letters, digits and underscores in a name, which the texts would break.
INSTANTIATE_TEST_SUITE_P(
    Iso8601, DateTimeParseTest,
    ::testing::Values(ParseCase{"2024-03-05T10:15:30Z", "2024-03-05 10:15:30.000Z", true},
                      ParseCase{"2024-03-05T10:15:30.123456Z", "2024-03-05 10:15:30.123456Z", true},
                      ParseCase{"2024-03-05T10:15:30.1234567Z", "2024-03-05 10:15:30.123456Z", true},
                      ParseCase{"2024-03-05T10:15:30,5Z", "2024-03-05 10:15:30.500Z", true},
                      ParseCase{"2024-03-05T10:15:30-05:00", "2024-03-05 15:15:30.000Z", true},
                      ParseCase{"2024-03-05T10:15:30+01:00", "2024-03-05 09:15:30.000Z", true},
                      ParseCase{"2024-03-05T10:15:30+0130", "2024-03-05 08:45:30.000Z", true},
                      ParseCase{"2024-03-05T00:15+01", "2024-03-04 23:15:00.000Z", true},
                      ParseCase{"20240305T101530Z", "2024-03-05 10:15:30.000Z", true},
                      ParseCase{"2024-03-05 10:15:30.001z", "2024-03-05 10:15:30.001Z", true},
                      ParseCase{"2024-03-05", "2024-03-05 00:00:00.000", false},
                      ParseCase{"2024-03-05 10:15", "2024-03-05 10:15:00.000", false},
                      ParseCase{"2024-02-30T00:00:00Z", "2024-03-01 00:00:00.000Z", true}),
    [](const ::testing::TestParamInfo<ParseCase> &param) { return "case" + std::to_string(param.index); });

TEST(DateTimeTest, RejectsTextsThatAreNotDateTimes)
{
    // Parts must have their full width, a T needs a time after it and a zone needs a time before
    // it. Each text goes through both entries, which must agree: tryParse gives nothing where
    // parse throws.
    for (const char *text : {"", "2024", "2024-3-5", "05/03/2024", "2024-03-05T", "2024-03-05T10:15:30Zx",
                             "2024-03-05Z", "abc"}) {
        EXPECT_FALSE(DateTime::tryParse(QString::fromUtf8(text))) << text;
        EXPECT_THROW(DateTime::parse(QString::fromUtf8(text)), FormatException) << text;
    }
}

TEST(DateTimeTest, ComponentsRollOver)
{
    // A field outside its range carries into the next larger one: month 13 of 2024 is January
    // 2025.
    EXPECT_EQ(DateTime::utc(2024, 13, 1).toString(), QStringLiteral("2025-01-01 00:00:00.000Z"));
    EXPECT_EQ(DateTime::utc(2024, 2, 30).toString(), QStringLiteral("2024-03-01 00:00:00.000Z"));
    EXPECT_EQ(DateTime::utc(2023, 2, 29).toString(), QStringLiteral("2023-03-01 00:00:00.000Z"));
    // Zero counts backwards: day 0 is the last day of the month before, and month 0 is December of
    // the year before.
    EXPECT_EQ(DateTime::utc(2024, 1, 0).toString(), QStringLiteral("2023-12-31 00:00:00.000Z"));
    EXPECT_EQ(DateTime::utc(2024, 0, 1).toString(), QStringLiteral("2023-12-01 00:00:00.000Z"));
    EXPECT_EQ(DateTime::utc(2024, 1, 1, 25).toString(), QStringLiteral("2024-01-02 01:00:00.000Z"));
    // One microsecond below midnight borrows through every field up to the year.
    EXPECT_EQ(DateTime::utc(2024, 1, 1, 0, 0, 0, 0, -1).toString(), QStringLiteral("2023-12-31 23:59:59.999999Z"));
}

TEST(DateTimeTest, MicrosecondsSurviveTheTextForms)
{
    // Milliseconds and microseconds are separate arguments of three digits each: 123 and 456 make
    // the fraction .123456, and microsecond() gives back 456, not 123456.
    const DateTime value = DateTime::utc(2024, 3, 5, 10, 15, 30, 123, 456);
    EXPECT_EQ(value.toString(), QStringLiteral("2024-03-05 10:15:30.123456Z"));
    EXPECT_EQ(value.toIso8601String(), QStringLiteral("2024-03-05T10:15:30.123456Z"));
    EXPECT_EQ(DateTime::parse(value.toIso8601String()), value);
    EXPECT_EQ(value.microsecond(), 456);
    EXPECT_EQ(value.millisecond(), 123);
}

TEST(DateTimeTest, LocalAndUtcDenoteTheSameInstant)
{
    const DateTime local = DateTime::local(2024, 7, 14, 12, 30);
    EXPECT_FALSE(local.isUtc());
    EXPECT_EQ(local.hour(), 12);
    EXPECT_EQ(local.minute(), 30);
    // Compares the instants alone, as one side is UTC and the other local.
    EXPECT_TRUE(local.toUtc().isAtSameMomentAs(local));
    EXPECT_EQ(local.toUtc().toLocal(), local);
    EXPECT_EQ(local.toQDateTime().toLocalTime().time().hour(), 12);
}

TEST(DateTimeTest, EarlyYearsAndDayArithmetic)
{
    // The count is signed, and the last microsecond before 1970 is -1.
    EXPECT_EQ(DateTime::utc(1969, 12, 31, 23, 59, 59, 999, 999).microsecondsSinceEpoch(), -1);
    // A small year is taken as it stands, with no century added, and is padded to four digits.
    EXPECT_EQ(DateTime::utc(5, 1, 1).toString(), QStringLiteral("0005-01-01 00:00:00.000Z"));
    // 2024 is a leap year, so two days after 28 February is 1 March, not 2 March.
    EXPECT_EQ(DateTime::utc(2024, 2, 28).addDays(2).toString(), QStringLiteral("2024-03-01 00:00:00.000Z"));
    // Weekdays count from Monday as 1; 4 March 2024 was a Monday.
    EXPECT_EQ(DateTime::utc(2024, 3, 4).weekday(), 1);
}

TEST(DateTimeTest, TheServicesFormReadsAsTheSameTextWithAnOffset)
{
    // Each text, its "Z" written as "+00:00" instead, must give the same instant: the one form is
    // read by its own path, the other by the general pattern.
    for (const char *text :
         {"2024-03-05T10:15:30Z", "2024-03-05 10:15:30z", "2026-12-17T03:13:11.4Z", "2026-12-17T03:13:11.40Z",
          "2026-12-17T03:13:11.407676Z", "2026-12-17T03:13:11,407676Z", "2026-12-17T03:13:11.4076761999Z",
          "2026-12-17T03:13:11.000001Z", "0999-01-01T00:00:00.5Z", "2024-02-30T24:61:61.999999Z",
          "1969-12-31T23:59:59.999999Z"}) {
        QString offset = QString::fromLatin1(text);
        // Removes the final Z, in either case, so the rest of the text stays the same for both
        // paths.
        offset.chop(1);
        offset += QStringLiteral("+00:00");
        const std::optional<DateTime> read = DateTime::tryParse(QString::fromLatin1(text));
        const std::optional<DateTime> general = DateTime::tryParse(offset);
        // Both must hold a value before the comparison dereferences them.
        ASSERT_TRUE(read) << text;
        ASSERT_TRUE(general) << offset.toStdString();
        EXPECT_EQ(*read, *general) << text << " gave " << read->toString().toStdString();
    }
    // Near misses of the form: what the general pattern makes of them, nothing or a value.
    for (const char *text : {"2024-03-05T10:15:30.Z", "2024-03-05T10:15:3xZ", "2024-03-05X10:15:30Z",
                             "2024-03-05T10:15:30.12a4Z", "2024-03-05T10:15:30ZZ"})
        EXPECT_FALSE(DateTime::tryParse(QString::fromLatin1(text))) << text;
    // A space before the Z and a plus sign before the year, unlike the misses above, are still
    // read as the plain text would be.
    EXPECT_EQ(DateTime::parse(QStringLiteral("2024-03-05T10:15:30 Z")).toString(), QStringLiteral("2024-03-05 10:15:30.000Z"));
    EXPECT_EQ(DateTime::parse(QStringLiteral("+2024-03-05T10:15:30Z")).toString(), QStringLiteral("2024-03-05 10:15:30.000Z"));
}

TEST(DateTimeTest, TextsWriteEveryFieldWithItsWidth)
{
    // The fraction has three digits when the microseconds are 0 and six otherwise: 7 ms gives
    // .007, while 99 ms and 7 µs give .099007. Years are padded to at least four digits, not
    // counting the sign, and longer ones are written in full. Year 0 is written as -0001, so -44
    // becomes -0045.
    struct Case {
        DateTime value;
        const char *text;
    };
    // Years before 1 read as the calendar counts them, without a year 0.
    for (const Case &c : {Case{DateTime::utc(2024, 3, 5, 10, 15, 30, 7), "2024-03-05 10:15:30.007Z"},
                          Case{DateTime::utc(12, 11, 9, 0, 0, 9, 99, 7), "0012-11-09 00:00:09.099007Z"},
                          Case{DateTime::utc(123, 1, 1, 23, 59, 59, 999, 999), "0123-01-01 23:59:59.999999Z"},
                          Case{DateTime::utc(-44, 3, 15, 1, 2, 3), "-0045-03-15 01:02:03.000Z"},
                          Case{DateTime::utc(-12345, 3, 15), "-12346-03-15 00:00:00.000Z"},
                          Case{DateTime::utc(10000, 12, 31, 8, 7, 6, 0, 10), "10000-12-31 08:07:06.000010Z"}})
        EXPECT_EQ(c.value.toString().toStdString(), c.text);
}
