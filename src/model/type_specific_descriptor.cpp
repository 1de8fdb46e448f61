#include "model/type_specific_descriptor.h"

#include "l10n/app_localizations.h"
#include "model/number_display.h"
#include "utils/pattern_format.h"
#include "utils/user_locale.h"

#include <QHash>

#include <charconv>
#include <cmath>
#include <limits>

namespace tabulon::column_type {

QStringList pickerOrder()
{
    return {string(), number(), date(), picture(), document(), reference(), paragraph()};
}

} // namespace tabulon::column_type

namespace tabulon {

namespace {

const QString &sheetLocale()
{
    static const QString en = QStringLiteral("en");
    return en;
}

NumberPatternFormat numberFormatIn(const NumberFormatDescriptor &settings, const QString &locale)
{
    if (settings.numberFormat.isEmpty())
        return NumberPatternFormat(NumberFormatDescriptor::defaultPattern(), locale, true);
    return NumberPatternFormat(settings.numberFormat, locale);
}

bool hasNonZeroDigit(const QString &text)
{
    for (const QChar c : text) {
        if (c.isDigit() && c.digitValue() != 0)
            return true;
    }
    return false;
}

QString formatFinished(const NumberPatternFormat &format, double value)
{
    if (std::isnan(value))
        return format.format(std::numeric_limits<double>::quiet_NaN()); // no sign on NaN
    if (std::isinf(value))
        return format.format(value);
    QString text = format.format(value);
    // "-0", "-.00": a negative number too small for the pattern, or a negative zero.
    if (std::signbit(value) && !hasNonZeroDigit(text))
        text = format.format(0.0);
    // Any decimal digit counts, so that a locale with digits of its own keeps its last one.
    if (!text.isEmpty() && !text.back().isDigit())
        text.chop(1);
    return text;
}

// Patterns whose reading of a plain decimal text ("-12.5", ".5", "007") is the number itself:
// digits, grouping and decimal separators only (no affixes, percent or exponent).
bool isPlainPattern(const QString &pattern)
{
    for (const QChar c : pattern) {
        const char16_t u = c.unicode();
        if (!(u == u'#' || u == u',' || u == u'.' || (u >= u'0' && u <= u'9')))
            return false;
    }
    return true;
}

// Reads the common stored forms without the pattern formatter: an optional "-", digits, an
// optional "." and digits, at least one digit, blanks around. None for anything else.
std::optional<double> readPlainDecimal(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).isSpace())
        ++begin;
    while (end > begin && text.at(end - 1).isSpace())
        --end;
    constexpr qsizetype maxLength = 64;
    if (end - begin == 0 || end - begin > maxLength)
        return std::nullopt;
    char buffer[maxLength];
    qsizetype length = 0;
    bool digit = false;
    bool point = false;
    for (qsizetype i = begin; i < end; ++i) {
        const char16_t u = text.at(i).unicode();
        if (u >= u'0' && u <= u'9')
            digit = true;
        else if (u == u'.' && !point)
            point = true;
        else if (!(u == u'-' && i == begin))
            return std::nullopt;
        buffer[length++] = char(u);
    }
    if (!digit)
        return std::nullopt;
    double value = 0;
    const auto [ptr, error] = std::from_chars(buffer, buffer + length, value);
    if (error != std::errc() || ptr != buffer + length)
        return std::nullopt;
    return value;
}

} // namespace

bool readsPlainDecimals(const NumberFormatDescriptor &settings)
{
    return settings.numberFormat.isEmpty() || isPlainPattern(settings.numberFormat);
}

NumberPatternFormat NumberFormatDescriptor::getNumberFormatFromSheetLocale() const
{
    return numberFormatIn(*this, sheetLocale());
}

NumberPatternFormat NumberFormatDescriptor::getNumberFormatFromUserLocale() const
{
    return numberFormatIn(*this, userLocale());
}

QString NumberFormatDescriptor::formatToSheetFormat(double value) const
{
    return formatFinished(getNumberFormatFromSheetLocale(), value);
}

QString NumberFormatDescriptor::formatToUserFormat(double value) const
{
    return formatFinished(getNumberFormatFromUserLocale(), value);
}

double NumberFormatDescriptor::parseFromSheet(const QString &text) const
{
    // Every row of a sheet may be read per evaluation: spare the formatter the common case.
    if (readsPlainDecimals(*this)) {
        if (const auto value = readPlainDecimal(text))
            return *value;
    }
    return getNumberFormatFromSheetLocale().parse(text);
}

double NumberFormatDescriptor::parseFromUserFormat(const QString &text) const
{
    return getNumberFormatFromUserLocale().parse(text);
}

namespace {

// Letters of a date pattern that stand for a time of day or a zone: the time is the column's own
// flag, added after the date.
bool hasTimeField(const QString &pattern)
{
    static const QString timeLetters = QStringLiteral("aAbBhHkKmsSzZvVOxX");
    bool quoted = false;
    for (const QChar c : pattern) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        else if (!quoted && timeLetters.contains(c))
            return true;
    }
    return false;
}

// A column's own date pattern is used only when it shows the whole date and reads back what it
// shows in that language; any other (a year alone, a typo) would lose dates or refuse them.
bool isWholeDatePattern(const QString &pattern, const QString &locale)
{
    thread_local QHash<QString, bool> known;
    const QString key = locale + QLatin1Char('\n') + pattern;
    if (const auto found = known.constFind(key); found != known.cend())
        return *found;
    bool whole = !pattern.trimmed().isEmpty() && !hasTimeField(pattern);
    if (whole) {
        const DatePatternFormat format(pattern, locale);
        // Day above 12 and one-digit fields, so that a swapped or dropped field shows.
        for (const CivilDateTime &date : {CivilDateTime{2031, 11, 23}, CivilDateTime{1999, 2, 5}}) {
            try {
                const std::optional<CivilDateTime> back = format.tryParse(format.format(date));
                whole = whole && back && back->year == date.year && back->month == date.month && back->day == date.day;
            } catch (const std::exception &) {
                whole = false;
            }
        }
    }
    known.insert(key, whole);
    return whole;
}

} // namespace

QString DateSpecificDescriptor::getDateFormatWithDefaultFromUser() const
{
    if (includeTime && hideDate)
        return QStringLiteral("HH:mm");
    const QString locale = userLocale();
    QString base;
    if (isWholeDatePattern(dateFormat, locale)) {
        base = dateFormat;
    } else {
        const QString language = replaceDeprecatedLanguageCode(languageCodeOf(locale));
        base = language == QLatin1String("fr") ? QStringLiteral("dd/MM/yyyy") : QStringLiteral("MM/dd/yyyy");
    }
    if (includeTime)
        return base + QStringLiteral(" HH:mm");
    return base;
}

} // namespace tabulon
