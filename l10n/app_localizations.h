#pragma once

// The application's languages. Screens keep their English and French texts side by side and pick
// one with tr2(); the localisation classes carry only the texts that several screens share.

#include <QString>

#include <memory>

namespace tabulon {

class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;

    // "en" or "fr".
    virtual QString localeName() const = 0;
    // True for the French texts; every screen text follows this.
    virtual bool isFrench() const = 0;
    // "n items" / "n éléments".
    virtual QString totalItems(qint64 count) const = 0;

    // The localisation in effect for the screens (the home screen's, through ShellHooks); nullptr
    // while there is no home screen.
    static const AppLocalizations *of();

    // Where of() looks: set by ShellHooks::install, so that the texts need not know the shell.
    // nullptr (the start) gives nullptr.
    using Source = const AppLocalizations *(*)();
    static void setSource(Source source);
};

// The application's localisation delegate: stateless.
class AppLocalizationsDelegate {
public:
    // True when the locale's language, after the deprecated-code mapping, is "en" or "fr".
    // Accepts "fr", "fr_CA", "fr-CA"; only the language counts.
    bool isSupported(const QString &locale) const;
    // The looked-up texts, at once. Fails as lookupAppLocalizations does.
    std::unique_ptr<AppLocalizations> load(const QString &locale) const;
    // Always false: the delegate holds nothing that could change.
    bool shouldReload(const AppLocalizationsDelegate &) const { return false; }
};

// The languages the application declares, in order.
inline constexpr const char *kSupportedLocales[] = {"en", "fr"};

// The language code of a locale name: the text before the first "-", then before the first "_",
// in lower case.
QString languageCodeOf(const QString &locale);
// The preferred value of a deprecated language subtag ("iw" → "he", "in" → "id"); any other code
// is returned unchanged.
QString replaceDeprecatedLanguageCode(const QString &languageCode);

// A new English or French localisation for the locale's language. Fails with
// std::invalid_argument naming the locale for any other language.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QString &locale);

// The text of the active language: `french` when the given localisation (by default the one in
// effect) is French, `english` otherwise, including when there is none.
QString tr2(const QString &english, const QString &french, const AppLocalizations *localizations);
QString tr2(const QString &english, const QString &french);
// The same for texts written in the sources (UTF-8).
QString tr2(const char *english, const char *french);

} // namespace tabulon
