#include "utils/pattern_format.h"

#include <QHash>

#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/ures.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <utility>

namespace tabulon {

namespace {

// QString and UnicodeString are both UTF-16: read-only aliases cost nothing.
icu::UnicodeString aliasOf(const QString &text)
{
    // The alias points into the QString's own buffer, so that string must outlive it unchanged.
    // The first argument says that no terminating zero is promised.
    return icu::UnicodeString(false, reinterpret_cast<const char16_t *>(text.utf16()), text.size());
}

// Copies the characters, so the result does not depend on the ICU string's life.
QString toQString(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

const QString &sheetLocale()
{
    static const QString en = QStringLiteral("en");
    return en;
}

// ICU does not fail on a locale it lacks but opens other data and says so in the status. Falling
// back to a parent still counts as known: "de_XX" opens "de". Ending at the default locale or at
// the root data does not.
bool computeKnownLocale(const QString &locale)
{
    if (locale.trimmed().isEmpty())
        return false;
    const icu::Locale icuLocale(locale.toUtf8().constData());
    if (icuLocale.isBogus())
        return false;
    UErrorCode status = U_ZERO_ERROR;
    UResourceBundle *bundle = ures_open(nullptr, icuLocale.getName(), &status);
    bool known = U_SUCCESS(status) && status != U_USING_DEFAULT_WARNING;
    if (known) {
        UErrorCode typeStatus = U_ZERO_ERROR;
        const char *actual = ures_getLocaleByType(bundle, ULOC_ACTUAL_LOCALE, &typeStatus);
        known = U_SUCCESS(typeStatus) && actual && qstrcmp(actual, "root") != 0;
    }
    // Reached on failure as well, when the bundle is null, which ures_close accepts.
    ures_close(bundle);
    return known;
}

// The locale whose data a formatter uses: the locale itself when the data knows it, else English.
QString effectiveLocale(const QString &locale)
{
    return isKnownLocale(locale) ? locale : sheetLocale();
}

using FormatKey = std::pair<QString, QString>;

struct FormatKeyHash {
    // The hash of the second string seeds that of the first, so swapping the two gives a different
    // hash.
    size_t operator()(const FormatKey &key) const noexcept { return qHash(key.first, qHash(key.second)); }
};

// Entries sit behind pointers, so their addresses hold while the map grows; the format objects
// rely on that.
template <typename Entry>
using FormatCache = std::unordered_map<FormatKey, std::unique_ptr<Entry>, FormatKeyHash>;

// Two-letter numeric fields ("dd", "MM", "HH", "mm", "ss") read one digit as well; quoted
// literals and text fields ("MMM") are left alone.
QString relaxedParsePattern(const QString &pattern)
{
    // The year is not in this list, so "dd.MM.yyyy" becomes "d.M.yyyy" and a "yy" keeps its
    // two-digit meaning.
    static const QString relaxable = QStringLiteral("dMHhmskK");
    QString result;
    result.reserve(pattern.size());
    bool quoted = false;
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('\'')) {
            // A doubled quote, which stands for a literal one, flips the state twice and leaves it
            // as it was.
            quoted = !quoted;
            result += c;
            ++i;
            continue;
        }
        // Inside quotes the run stays 1, so characters are copied singly and the closing quote is
        // seen: "'dd' dd" becomes "'dd' d".
        qsizetype run = 1;
        while (!quoted && i + run < pattern.size() && pattern.at(i + run) == c)
            ++run;
        if (!quoted && run == 2 && relaxable.contains(c))
            result += c;
        else
            result += pattern.mid(i, run);
        i += run;
    }
    return result;
}

// The alias points into holder, which the caller must keep as long as the result. Parse positions
// count in the trimmed text, so compare them with the alias's length and not with that of the
// original.
icu::UnicodeString trimmedAlias(const QString &text, QString &holder)
{
    holder = text.trimmed();
    return aliasOf(holder);
}

} // namespace

// A null format marks a pattern that ICU refused; the pattern is kept for the exception's text.
struct NumberPatternFormat::Entry {
    std::unique_ptr<icu::DecimalFormat> format;
    QString pattern;
};

// The three ICU objects are set together or not at all, so testing one is enough. Formatting and
// parsing share the calendar, and each must clear it before use.
struct DatePatternFormat::Entry {
    std::unique_ptr<icu::SimpleDateFormat> format;
    std::unique_ptr<icu::SimpleDateFormat> parser;
    std::unique_ptr<icu::GregorianCalendar> calendar;
    QString pattern;
};

CivilDateTime CivilDateTime::fromDateTime(const DateTime &value)
{
    return {value.year(), value.month(), value.day(), value.hour(), value.minute(), value.second()};
}

DateTime CivilDateTime::toLocalDateTime() const
{
    return DateTime::local(year, month, day, hour, minute, second);
}

// Remembers both answers per thread, so a locale's data is opened once on each thread and no lock
// is needed.
bool isKnownLocale(const QString &locale)
{
    thread_local QHash<QString, bool> known;
    const auto found = known.constFind(locale);
    if (found != known.constEnd())
        return *found;
    const bool result = computeKnownLocale(locale);
    known.insert(locale, result);
    return result;
}

// Unlike the formatters, this does not turn to English: an unknown locale gives an empty string,
// which is remembered as well.
QString localeDecimalSeparator(const QString &locale)
{
    thread_local QHash<QString, QString> separators;
    const auto found = separators.constFind(locale);
    if (found != separators.constEnd())
        return *found;
    QString separator;
    if (isKnownLocale(locale)) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::DecimalFormatSymbols symbols(icu::Locale(locale.toUtf8().constData()), status);
        if (U_SUCCESS(status))
            separator = toQString(symbols.getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
    }
    separators.insert(locale, separator);
    return separator;
}

NumberPatternFormat::NumberPatternFormat(const QString &pattern, const QString &locale, bool zeroMinimumFractionDigits)
{
    // The flag is part of the key: the same pattern may be asked for with and without it.
    thread_local FormatCache<Entry> cache[2];
    auto &entries = cache[zeroMinimumFractionDigits ? 1 : 0];
    const FormatKey key{pattern, locale};
    auto found = entries.find(key);
    // Built once per key and thread. A failed build is stored like a good one, so a bad pattern is
    // not compiled again at each use.
    if (found == entries.end()) {
        auto entry = std::make_unique<Entry>();
        entry->pattern = pattern;
        UErrorCode status = U_ZERO_ERROR;
        auto *symbols =
            new icu::DecimalFormatSymbols(icu::Locale(effectiveLocale(locale).toUtf8().constData()), status);
        if (U_SUCCESS(status)) {
            // The format adopts the symbols, also when it fails.
            auto format = std::make_unique<icu::DecimalFormat>(aliasOf(pattern), symbols, status);
            if (U_SUCCESS(status)) {
                // Drops the padding zeros but keeps the maximum: with "0.00", 1.5 gives "1.5"
                // instead of "1.50", and 1.256 still gives "1.26".
                if (zeroMinimumFractionDigits)
                    format->setMinimumFractionDigits(0);
                entry->format = std::move(format);
            }
        } else {
            // No format was made to adopt the symbols, so they are still owned here.
            delete symbols;
        }
        found = entries.emplace(key, std::move(entry)).first;
    }
    m_entry = found->second.get();
}

QString NumberPatternFormat::format(double value) const
{
    if (!m_entry->format)
        throw FormatException(QStringLiteral("Invalid number pattern: ") + m_entry->pattern);
    icu::UnicodeString out;
    m_entry->format->format(value, out);
    return toQString(out);
}

// ICU stops at the first character it cannot use and reports how far it came, so the end position
// decides whether the text was a number.
double NumberPatternFormat::parse(const QString &text) const
{
    if (!m_entry->format)
        throw FormatException(QStringLiteral("Invalid number pattern: ") + m_entry->pattern);
    QString trimmed;
    const icu::UnicodeString input = trimmedAlias(text, trimmed);
    icu::Formattable result;
    icu::ParsePosition position(0);
    m_entry->format->parse(input, result, position);
    UErrorCode status = U_ZERO_ERROR;
    const double value = result.getDouble(status);
    // With the pattern "0", "12abc" stops at 2 of 5 and is refused. Empty text ends at 0, which
    // equals its length, so only the test for 0 catches it; the result would otherwise read as 0.
    if (position.getIndex() == 0 || position.getIndex() != input.length() || U_FAILURE(status))
        throw FormatException(QStringLiteral("Invalid number: ") + text);
    return value;
}

// Describes the format as plain digits, separators and sizes, for writing numbers without ICU. It
// gives nullopt for whatever that description cannot express, and format() remains for those.
std::optional<NumberPatternFormat::DigitsLayout> NumberPatternFormat::digitsLayout() const
{
    const icu::DecimalFormat *format = m_entry->format.get();
    if (!format)
        return std::nullopt;
    icu::UnicodeString positivePrefix;
    icu::UnicodeString positiveSuffix;
    icu::UnicodeString negativePrefix;
    icu::UnicodeString negativeSuffix;
    format->getPositivePrefix(positivePrefix);
    format->getPositiveSuffix(positiveSuffix);
    format->getNegativePrefix(negativePrefix);
    format->getNegativeSuffix(negativeSuffix);
    // The negative prefix is absent from these tests because the layout carries it. "#,##0.00"
    // passes; "0%" fails on its suffix and "0.00E0" on its exponent.
    if (!positivePrefix.isEmpty() || !positiveSuffix.isEmpty() || !negativeSuffix.isEmpty()
        || format->isScientificNotation() || format->areSignificantDigitsUsed()
        || format->getRoundingIncrement() != 0.0 || format->getMultiplier() != 1
        || format->getMultiplierScale() != 0 || format->getFormatWidth() > 0
        || format->isDecimalSeparatorAlwaysShown() || format->isSignAlwaysShown())
        return std::nullopt;
    const icu::DecimalFormatSymbols *symbols = format->getDecimalFormatSymbols();
    if (!symbols)
        return std::nullopt;
    using Symbol = icu::DecimalFormatSymbols::ENumberFormatSymbol;
    DigitsLayout layout;
    layout.digits[0] = toQString(symbols->getSymbol(icu::DecimalFormatSymbols::kZeroDigitSymbol));
    // ICU numbers the symbols for one to nine in sequence but keeps zero apart, so zero is read on
    // its own: digit 9 is kOneDigitSymbol + 8.
    for (int digit = 1; digit <= 9; ++digit)
        layout.digits[digit] =
            toQString(symbols->getSymbol(Symbol(icu::DecimalFormatSymbols::kOneDigitSymbol + digit - 1)));
    layout.decimalSeparator = toQString(symbols->getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
    layout.groupingSeparator = toQString(symbols->getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol));
    layout.negativePrefix = toQString(negativePrefix);
    layout.minimumInteger = format->getMinimumIntegerDigits();
    layout.maximumInteger = std::max(0, format->getMaximumIntegerDigits());
    layout.minimumFraction = format->getMinimumFractionDigits();
    layout.maximumFraction = format->getMaximumFractionDigits();
    // As the formatter resolves its grouping: a missing size takes the other one.
    if (format->isGroupingUsed()) {
        const int primary = format->getGroupingSize();
        const int secondary = format->getSecondaryGroupingSize();
        // "#,##0" has only a primary size, so both become 3. "#,##,##0" has 3 and 2, which writes
        // 1234567 as 12,34,567. With neither size set, both are 0.
        layout.grouping = primary > 0 ? primary : secondary > 0 ? secondary : 0;
        layout.secondaryGrouping = secondary > 0 ? secondary : layout.grouping;
        // Below -1 the locale's own minimum applies, which is not read here.
        const int minimum = format->getMinimumGroupingDigits();
        if (minimum < -1)
            return std::nullopt;
        // -1, 0 and 1 all give 1: a separator appears as soon as one digit stands before a full
        // group.
        layout.minimumGrouping = std::max(1, minimum);
    }
    // A negative size is one that is not set, and a maximum below the minimum cannot be followed;
    // neither makes a usable layout.
    if (layout.minimumInteger < 0 || layout.minimumFraction < 0 || layout.maximumFraction < layout.minimumFraction)
        return std::nullopt;
    return layout;
}

// Makes two formatters: the pattern as given for writing, and a relaxed form of it for reading.
DatePatternFormat::DatePatternFormat(const QString &pattern, const QString &locale)
{
    thread_local FormatCache<Entry> entries;
    const FormatKey key{pattern, locale};
    auto found = entries.find(key);
    if (found == entries.end()) {
        auto entry = std::make_unique<Entry>();
        entry->pattern = pattern;
        const icu::Locale icuLocale(effectiveLocale(locale).toUtf8().constData());
        // One status runs through all the calls below. ICU functions do nothing once it holds a
        // failure, so the test before the entry is filled covers every step.
        UErrorCode status = U_ZERO_ERROR;
        auto format = std::make_unique<icu::SimpleDateFormat>(aliasOf(pattern), icuLocale, status);
        const QString relaxed = relaxedParsePattern(pattern);
        auto parser = std::make_unique<icu::SimpleDateFormat>(aliasOf(relaxed), icuLocale, status);
        // The calendar adopts the cloned zone. GMT has no clock changes, so every hour of every
        // day exists and the fields come back as they were set.
        auto calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(), icuLocale, status);
        if (U_SUCCESS(status)) {
            calendar->setLenient(false);
            // Moves the change from the Julian calendar to the earliest date, so that Gregorian
            // rules hold throughout; by default ICU counts dates before October 1582 in the Julian
            // calendar.
            calendar->setGregorianChange(U_DATE_MIN, status);
            parser->setLenient(false);
        }
        if (U_SUCCESS(status)) {
            entry->format = std::move(format);
            entry->parser = std::move(parser);
            entry->calendar = std::move(calendar);
        }
        found = entries.emplace(key, std::move(entry)).first;
    }
    m_entry = found->second.get();
}

QString DatePatternFormat::format(const CivilDateTime &value) const
{
    if (!m_entry->format)
        throw FormatException(QStringLiteral("Invalid date pattern: ") + m_entry->pattern);
    icu::Calendar &calendar = *m_entry->calendar;
    // The calendar still holds the fields of the last call on this entry, and clear also resets
    // those not set below, such as the milliseconds.
    calendar.clear();
    // The extended year needs no era: 0 is 1 BC and earlier years are negative.
    calendar.set(UCAL_EXTENDED_YEAR, value.year);
    // ICU counts months from 0, so January is 0; tryParse adds the 1 back.
    calendar.set(UCAL_MONTH, value.month - 1);
    calendar.set(UCAL_DATE, value.day);
    calendar.set(UCAL_HOUR_OF_DAY, value.hour);
    calendar.set(UCAL_MINUTE, value.minute);
    calendar.set(UCAL_SECOND, value.second);
    // The calendar is not lenient: fields out of range (a 13th month) are refused, not rolled over.
    UErrorCode status = U_ZERO_ERROR;
    // Setting fields checks nothing. Asking for the time makes the calendar compute and so
    // validate them; the value itself is not needed. 31 February fails here.
    calendar.getTime(status);
    if (U_FAILURE(status))
        throw FormatException(QStringLiteral("Invalid date"));
    icu::UnicodeString out;
    icu::FieldPosition position;
    // Given the calendar and not a point in time, the formatter uses the calendar's GMT zone, so
    // the hours are not shifted to the local one.
    m_entry->format->format(calendar, out, position);
    return toQString(out);
}

// Reads with the relaxed pattern, so "5.1.2024" matches "dd.MM.yyyy". Fields that the pattern
// lacks keep the cleared calendar's defaults: "9:05" with "HH:mm" gives 1970-01-01 09:05:00.
std::optional<CivilDateTime> DatePatternFormat::tryParse(const QString &text) const
{
    if (!m_entry->parser)
        return std::nullopt;
    QString trimmed;
    const icu::UnicodeString input = trimmedAlias(text, trimmed);
    icu::Calendar &calendar = *m_entry->calendar;
    calendar.clear();
    icu::ParsePosition position(0);
    m_entry->parser->parse(input, calendar, position);
    // Refuses text that was not read to its end, and empty text, whose position and length are
    // both 0.
    if (position.getIndex() == 0 || position.getIndex() != input.length())
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    CivilDateTime result;
    // The first get computes the fields, so an impossible date such as 31.02.2024 gives a failure
    // and not a day in March. The status keeps that failure through the calls that follow, and one
    // test after them is enough.
    result.year = calendar.get(UCAL_EXTENDED_YEAR, status);
    result.month = calendar.get(UCAL_MONTH, status) + 1;
    result.day = calendar.get(UCAL_DATE, status);
    result.hour = calendar.get(UCAL_HOUR_OF_DAY, status);
    result.minute = calendar.get(UCAL_MINUTE, status);
    result.second = calendar.get(UCAL_SECOND, status);
    if (U_FAILURE(status))
        return std::nullopt;
    return result;
}

// Same reading as tryParse, with the exception in place of nullopt. A refused pattern therefore
// also reports "Invalid date" here, where format names the pattern.
CivilDateTime DatePatternFormat::parse(const QString &text) const
{
    if (auto value = tryParse(text))
        return *value;
    throw FormatException(QStringLiteral("Invalid date: ") + text);
}

} // namespace tabulon
