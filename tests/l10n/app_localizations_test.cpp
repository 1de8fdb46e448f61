/*
 * Tests how a locale name becomes a set of texts: old language codes are replaced, the delegate
 * accepts or refuses a locale, and the lookup returns the English or French texts or throws. Those
 * steps and the item counts are checked on plain values. Only the last test installs fake shell
 * hooks, since tr2 without an explicit localization takes its language from the one active there.
 */
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_fr.h"

#include "support/fake_shell_hooks.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tabulon;

TEST(AppLocalizationsTest, DeprecatedLanguageCodesMapToTheirPreferredValue)
{
    const struct {
        const char *code;
        const char *expected;
    } cases[] = {{"iw", "he"}, {"in", "id"}, {"ji", "yi"}, {"mo", "ro"}, {"kzt", "dtp"}, {"yuu", "yug"},
                 {"he", "he"}, {"en", "en"}, {"fr", "fr"}, {"de", "de"}, {"", ""}};
    // The last rows must come back unchanged: "iw" becomes "he", but "he" stays "he" and an empty
    // code stays empty.
    for (const auto &c : cases)
        EXPECT_EQ(replaceDeprecatedLanguageCode(QString::fromLatin1(c.code)), QString::fromLatin1(c.expected)) << c.code;
}

TEST(AppLocalizationsTest, OnlyTheLanguageOfALocaleCounts)
{
    // Either separator before the region works and case is ignored, while "french" is refused, so
    // matching on the first two letters would not be enough.
    const AppLocalizationsDelegate delegate;
    const struct {
        const char *locale;
        bool supported;
    } cases[] = {{"en", true},     {"fr", true},  {"fr_CA", true}, {"fr-CA", true},  {"en_US", true},
                 {"FR", true},     {"de", false}, {"de_DE", false}, {"iw", false},   {"", false},
                 {"french", false}};
    for (const auto &c : cases)
        EXPECT_EQ(delegate.isSupported(QString::fromLatin1(c.locale)), c.supported) << c.locale;
}

TEST(AppLocalizationsTest, LookupGivesTheLanguageOrNamesTheUnsupportedLocale)
{
    EXPECT_FALSE(lookupAppLocalizations(QStringLiteral("en_GB"))->isFrench());
    EXPECT_EQ(lookupAppLocalizations(QStringLiteral("en_GB"))->localeName(), QStringLiteral("en"));
    EXPECT_TRUE(lookupAppLocalizations(QStringLiteral("fr_CA"))->isFrench());
    EXPECT_EQ(AppLocalizationsDelegate().load(QStringLiteral("fr"))->localeName(), QStringLiteral("fr"));
    // Caught by hand because the message matters too: it must hold the full "de_AT", not just the
    // language.
    try {
        lookupAppLocalizations(QStringLiteral("de_AT"));
        FAIL() << "de_AT was accepted";
    } catch (const std::invalid_argument &e) {
        EXPECT_NE(std::string(e.what()).find("de_AT"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(AppLocalizationsDelegate().shouldReload(AppLocalizationsDelegate()));
}

TEST(AppLocalizationsTest, TotalItemsInBothLanguages)
{
    EXPECT_EQ(AppLocalizationsEn().totalItems(3), QStringLiteral("3 items"));
    // Zero takes the plural in French here, and 12345 below gets no digit grouping.
    EXPECT_EQ(AppLocalizationsFr().totalItems(0), QStringLiteral("0 éléments"));
    EXPECT_EQ(AppLocalizationsFr().totalItems(12345), QStringLiteral("12345 éléments"));
}

TEST(AppLocalizationsTest, Tr2FollowsTheLocalizationInEffect)
{
    const AppLocalizationsFr french;
    const AppLocalizationsEn english;
    // Holds only if no earlier test in the process left a localization active.
    EXPECT_EQ(AppLocalizations::of(), nullptr);
    EXPECT_EQ(tr2(QStringLiteral("Close"), QStringLiteral("Fermer")), QStringLiteral("Close"));
    {
        test::ScopedFakeShellHooks hooks;
        hooks->activeLocalizations = &french;
        EXPECT_EQ(AppLocalizations::of(), &french);
        EXPECT_EQ(tr2(QStringLiteral("Close"), QStringLiteral("Fermer")), QStringLiteral("Fermer"));
        hooks->activeLocalizations = &english;
        EXPECT_EQ(tr2(QStringLiteral("Close"), QStringLiteral("Fermer")), QStringLiteral("Close"));
    }
    // English was the last one activated, so French can only come from the third argument.
    EXPECT_EQ(tr2(QStringLiteral("Close"), QStringLiteral("Fermer"), &french), QStringLiteral("Fermer"));
}
