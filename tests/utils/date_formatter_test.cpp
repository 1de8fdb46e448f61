/*
 * Checks both directions of DateFormatter: text to a UTC DateTime, and a DateTime to the short
 * text shown to the user. Parsing takes text without a zone as UTC and throws FormatException on
 * anything else it can't read. Formatting shows local time in the form of a given language, or of
 * the active one when none is given.
 */
#include "utils/date_formatter.h"

#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_fr.h"
#include "support/fake_shell_hooks.h"

#include <gtest/gtest.h>

using namespace tabulon;

TEST(DateFormatterTest, ParseAsUtcReadsAZoneOnlyAtTheEndAfterTheTime)
{
    // An offset is taken away to reach UTC: 10:15:30-05:00 is 15:15:30, and 10:15:30+01:00 is
    // 09:15:30.
    const struct {
        const char *text;
        DateTime expected;
    } cases[] = {
        {"2024-03-05T10:15:30", DateTime::utc(2024, 3, 5, 10, 15, 30)},
        {"2024-03-05T10:15:30-05:00", DateTime::utc(2024, 3, 5, 15, 15, 30)},
        {"2024-03-05T10:15:30+01:00", DateTime::utc(2024, 3, 5, 9, 15, 30)},
        {"2024-03-05T10:15:30Z", DateTime::utc(2024, 3, 5, 10, 15, 30)},
        {"2024-03-05T10:15:30.123456Z", DateTime::utc(2024, 3, 5, 10, 15, 30, 123, 456)},
        {"2024-03-05T10:15:30.123456", DateTime::utc(2024, 3, 5, 10, 15, 30, 123, 456)},
        {"2024-03-05T10:15:30-0500", DateTime::utc(2024, 3, 5, 15, 15, 30)},
        {"2024-03-05T10:15:30-05", DateTime::utc(2024, 3, 5, 15, 15, 30)},
        {"2024-03-05 10:15", DateTime::utc(2024, 3, 5, 10, 15)},
        // The "-05" that ends a date is its day, not an offset.
        {"2024-03-05", DateTime::utc(2024, 3, 5)},
    };
    for (const auto &c : cases) {
        const DateTime value = DateFormatter::parseAsUtc(QString::fromLatin1(c.text));
        EXPECT_TRUE(value.isUtc()) << c.text;
        EXPECT_EQ(value, c.expected) << c.text << " gave " << value.toString().toStdString();
    }
}

TEST(DateFormatterTest, ParseAsUtcRefusesTextThatIsNotADateTime)
{
    for (const char *text : {"", "hello", "03/05/2024", "2024-03-05T10:15:30 tomorrow", "Z"}) {
        // Caught by hand instead of with EXPECT_THROW, because the message must also repeat the
        // refused text.
        try {
            DateFormatter::parseAsUtc(QString::fromLatin1(text));
            ADD_FAILURE() << "accepted " << text;
        } catch (const FormatException &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid date format: ") + QString::fromLatin1(text));
        }
    }
}

TEST(DateFormatterTest, FormatUtcDateShowsLocalTimeInTheLanguagesForm)
{
    const AppLocalizationsEn english;
    const AppLocalizationsFr french;
    // Built from local time so that the expected texts hold in whatever time zone the test runs.
    // The 30 seconds are dropped, and English leaves the day and month unpadded where French
    // writes two digits.
    const DateTime local = DateTime::local(2024, 3, 5, 9, 7, 30);
    const DateTime utc = local.toUtc();
    EXPECT_EQ(DateFormatter::formatUtcDate(&english, utc), QStringLiteral("3/5/2024 09:07"));
    EXPECT_EQ(DateFormatter::formatUtcDate(&french, utc), QStringLiteral("05/03/2024 09:07"));
    EXPECT_EQ(DateFormatter::formatUtcDate(&english, DateTime::local(2023, 12, 31, 23, 59)),
              QStringLiteral("12/31/2023 23:59"));
    // No date gives an empty text, whatever the language.
    EXPECT_EQ(DateFormatter::formatUtcDate(&french, std::nullopt), QString());
    EXPECT_EQ(DateFormatter::formatUtcDate(&english, std::nullopt), QString());
}

TEST(DateFormatterTest, FormatUtcDateTakesTheLanguageInEffect)
{
    const AppLocalizationsFr french;
    const DateTime value = DateTime::local(2024, 11, 2, 18, 45);
    // Runs before the hooks are installed, so this is the form used without them: month first, 2
    // November as 11/2.
    EXPECT_EQ(DateFormatter::formatUtcDate(value), QStringLiteral("11/2/2024 18:45"));
    test::ScopedFakeShellHooks hooks;
    hooks->activeLocalizations = &french;
    EXPECT_EQ(DateFormatter::formatUtcDate(value), QStringLiteral("02/11/2024 18:45"));
}
