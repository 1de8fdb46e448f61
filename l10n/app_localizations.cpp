/*
 * Reduces a locale name to a language and picks the texts that go with it. Support checks and
 * lookup share one path: the name is cut to its language code, lower-cased, mapped from a
 * deprecated code to its preferred one and compared with "en" and "fr". The two-argument tr2 forms
 * instead ask the source function held in a process-wide atomic for the localisation in effect,
 * and give English while there is none. A source must therefore be set before these forms can
 * return French.
 */
#include "l10n/app_localizations.h"

#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_fr.h"

#include <QHash>

#include <atomic>

#include <stdexcept>

namespace tabulon {

namespace {

// The deprecated language subtags of the IANA language subtag registry and their preferred
// values. None of them maps to "en" or "fr".
const QHash<QString, QString> &deprecatedLanguageCodes()
{
    // Built on the first call and only read afterwards; the initialisation of a local static is
    // thread-safe, so callers need no lock.
    static const QHash<QString, QString> codes = [] {
        static const char *const pairs[][2] = {
            {"in", "id"},   {"iw", "he"},   {"ji", "yi"},   {"jw", "jv"},   {"mo", "ro"},   {"aam", "aas"},
            {"adp", "dz"},  {"aue", "ktz"}, {"ayx", "nun"}, {"bgm", "bcg"}, {"bjd", "drl"}, {"ccq", "rki"},
            {"cjr", "mom"}, {"cka", "cmr"}, {"cmk", "xch"}, {"coy", "pij"}, {"cqu", "quh"}, {"drh", "khk"},
            {"drw", "prs"}, {"gav", "dev"}, {"gfx", "vaj"}, {"ggn", "gvr"}, {"gti", "nyc"}, {"guv", "duz"},
            {"hrr", "jal"}, {"ibi", "opa"}, {"ilw", "gal"}, {"jeg", "oyb"}, {"kgc", "tdf"}, {"kgh", "kml"},
            {"koj", "kwv"}, {"krm", "bmf"}, {"ktr", "dtp"}, {"kvs", "gdj"}, {"kwq", "yam"}, {"kxe", "tvd"},
            {"kzj", "dtp"}, {"kzt", "dtp"}, {"lii", "raq"}, {"lmm", "rmx"}, {"meg", "cir"}, {"mst", "mry"},
            {"mwj", "vaj"}, {"myt", "mry"}, {"nad", "xny"}, {"ncp", "kdz"}, {"nnx", "ngv"}, {"nts", "pij"},
            {"oun", "vaj"}, {"pcr", "adx"}, {"pmc", "huw"}, {"pmu", "phr"}, {"ppa", "bfy"}, {"ppr", "lcq"},
            {"pry", "prt"}, {"puz", "pub"}, {"sca", "hle"}, {"skk", "oyb"}, {"tdu", "dtp"}, {"thc", "tpo"},
            {"thx", "oyb"}, {"tie", "ras"}, {"tkk", "twm"}, {"tlw", "weo"}, {"tmp", "tyj"}, {"tne", "kak"},
            {"tnf", "prs"}, {"tsf", "taj"}, {"uok", "ema"}, {"xba", "cax"}, {"xia", "acn"}, {"xkh", "waw"},
            {"xsj", "suj"}, {"ybd", "rki"}, {"yma", "lrr"}, {"ymt", "mtm"}, {"yos", "zom"}, {"yuu", "yug"},
        };
        QHash<QString, QString> map;
        for (const auto &pair : pairs)
            map.insert(QString::fromLatin1(pair[0]), QString::fromLatin1(pair[1]));
        return map;
    }();
    return codes;
}

QString supportedLanguageOf(const QString &locale)
{
    // Cutting comes before mapping because the table's keys are bare lower-case codes: "IW_il"
    // becomes "iw", then "he".
    return replaceDeprecatedLanguageCode(languageCodeOf(locale));
}

std::atomic<AppLocalizations::Source> &installedSource()
{
    // A local static exists from its first use, so of() and setSource work even during the
    // start-up of other static objects.
    static std::atomic<AppLocalizations::Source> installed{nullptr};
    return installed;
}

} // namespace

const AppLocalizations *AppLocalizations::of()
{
    // Loaded once into a local, so the pointer that is tested is the one called even if another
    // thread stores a new source in between.
    const Source from = installedSource().load();
    return from ? from() : nullptr;
}

void AppLocalizations::setSource(Source source)
{
    installedSource().store(source);
}

bool AppLocalizationsDelegate::isSupported(const QString &locale) const
{
    const QString language = supportedLanguageOf(locale);
    return language == QLatin1String("en") || language == QLatin1String("fr");
}

std::unique_ptr<AppLocalizations> AppLocalizationsDelegate::load(const QString &locale) const
{
    return lookupAppLocalizations(locale);
}

QString languageCodeOf(const QString &locale)
{
    // A name without the separator comes back whole, so both cuts can run unconditionally: "fr"
    // stays "fr", and "zh-Hant_TW" is already "zh" after the first.
    QString code = locale.section(QLatin1Char('-'), 0, 0);
    code = code.section(QLatin1Char('_'), 0, 0);
    return code.toLower();
}

QString replaceDeprecatedLanguageCode(const QString &languageCode)
{
    // A single lookup whose default is the code itself; the result is not looked up again.
    return deprecatedLanguageCodes().value(languageCode, languageCode);
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QString &locale)
{
    const QString language = supportedLanguageOf(locale);
    if (language == QLatin1String("en"))
        return std::make_unique<AppLocalizationsEn>();
    if (language == QLatin1String("fr"))
        return std::make_unique<AppLocalizationsFr>();
    throw std::invalid_argument(
        QStringLiteral("Unsupported locale \"%1\": the application's texts exist in en and fr only.")
            .arg(locale)
            .toStdString());
}

QString tr2(const QString &english, const QString &french, const AppLocalizations *localizations)
{
    return localizations && localizations->isFrench() ? french : english;
}

QString tr2(const QString &english, const QString &french)
{
    return tr2(english, french, AppLocalizations::of());
}

QString tr2(const char *english, const char *french)
{
    return tr2(QString::fromUtf8(english), QString::fromUtf8(french));
}

} // namespace tabulon
