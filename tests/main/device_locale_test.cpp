/*
 * Checks how a system locale name becomes the language of the interface. One function extracts the
 * language or gives nullopt, and another applies it to the user locale. A name without a language
 * leaves the locale alone and logs an error.
 */
#include "main/device_locale.h"

#include "support/qstring_printer.h"
#include "support/scoped_user_locale.h"
#include "utils/logger.h"
#include "utils/user_locale.h"

#include <gtest/gtest.h>

using namespace tabulon;

TEST(DeviceLocaleTest, LanguageIsCutAtHyphenThenUnderscoreWithDeprecatedCodesReplaced)
{
    // "fr_FR.UTF-8" loses everything from the underscore on, encoding included. "iw_IL" is cut to
    // "iw" and then replaced by "he".
    const struct {
        const char *name;
        const char *language;
    } cases[] = {
        {"fr", "fr"}, {"fr_FR", "fr"}, {"fr-CA", "fr"}, {"fr_FR.UTF-8", "fr"}, {"en_US", "en"},
        {"iw_IL", "he"}, {"mo", "ro"}, {"in-ID", "id"}, {"de_CH@euro", "de"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(deviceLanguageOf(QString::fromLatin1(c.name)), std::optional<QString>(QString::fromLatin1(c.language)))
            << c.name;
}

TEST(DeviceLocaleTest, NamesWithoutLocaleKeepEnglishAndLogTheError)
{
    for (const char *name : {"", "C", "POSIX", "C.UTF-8"}) {
        SCOPED_TRACE(name);
        Logger::resetForTesting();
        // Restores the user locale at the end of each pass, so the next test does not inherit it.
        test::ScopedUserLocale locale(QStringLiteral("en"));
        EXPECT_EQ(deviceLanguageOf(QString::fromLatin1(name)), std::nullopt);
        applyDeviceLocale(QString::fromLatin1(name));
        EXPECT_EQ(userLocale(), QStringLiteral("en"));
        const auto lines = Logger::debugMessages();
        // Guards the index below, which reads the line before the last.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(lines[lines.size() - 2].endsWith(QStringLiteral("device locale ") + QString::fromLatin1(name)));
        EXPECT_TRUE(lines.back().contains(QStringLiteral("Error obtaining current locale")));
    }
}

TEST(DeviceLocaleTest, AppliedLanguageBecomesTheUserLocale)
{
    test::ScopedUserLocale locale(QStringLiteral("en"));
    applyDeviceLocale(QStringLiteral("fr_FR.UTF-8"));
    EXPECT_EQ(userLocale(), QStringLiteral("fr"));
}
