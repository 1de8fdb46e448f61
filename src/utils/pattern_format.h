#pragma once

// Locale-aware formatting and reading of numbers and dates by pattern (decimal patterns such as
// ".###########" or "#,##0.00"; date patterns such as "yyyy-MM-dd HH:mm"), over ICU.
//
// The formatters are made once per pattern and locale and kept for the thread's life, so building
// one of these objects is a lookup. Use an object on the thread that made it (the event loop).

#include "utils/date_time.h"

#include <QString>

#include <optional>

namespace tabulon {

// A calendar date and a clock time, without zone: what a date pattern reads and writes. Working on
// the fields (never through local time) keeps a daylight-saving gap from moving a typed time.
struct CivilDateTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;

    // The value's fields in its own zone; sub-second parts are dropped.
    static CivilDateTime fromDateTime(const DateTime &value);
    // The local date-time of these fields.
    DateTime toLocalDateTime() const;

    bool operator==(const CivilDateTime &) const = default;
};

// True when the locale data has an entry for the locale ("fr", "fr_CA", "iw"), false for an
// unknown language ("xx") and for the root locale. ICU answers an unknown locale with the
// process's default locale's data without failing; this is how callers tell.
bool isKnownLocale(const QString &locale);

// The locale's decimal separator; empty for an unknown locale.
QString localeDecimalSeparator(const QString &locale);

// A decimal pattern in a locale. An unknown locale formats and reads with English symbols.
class NumberPatternFormat {
public:
    // `zeroMinimumFractionDigits` forces the minimum number of fraction digits to 0 whatever the
    // pattern says.
    NumberPatternFormat(const QString &pattern, const QString &locale, bool zeroMinimumFractionDigits = false);

    // The number as the pattern writes it, unchanged. Fails with FormatException when the pattern
    // is not a decimal pattern.
    QString format(double value) const;
    // Reads a number written in the pattern's form. Blanks around the text are ignored; the rest
    // must be read whole. Fails with FormatException otherwise or when the pattern is invalid.
    double parse(const QString &text) const;

    // How the pattern writes a number when it writes digits and separators alone: the locale's
    // symbols, the grouping and the digit counts. Grouping: a separator after the first `grouping`
    // digits left of the decimal separator, then after every `secondaryGrouping`, when the whole
    // part has at least `grouping + minimumGrouping` digits; none with `grouping` at 0.
    struct DigitsLayout {
        QString digits[10];
        QString decimalSeparator;
        QString groupingSeparator;
        // Before a negative number's digits.
        QString negativePrefix;
        int minimumInteger = 1;
        // 0: no limit.
        int maximumInteger = 0;
        int minimumFraction = 0;
        int maximumFraction = 0;
        int grouping = 0;
        int secondaryGrouping = 0;
        int minimumGrouping = 1;
    };
    // None when the pattern writes more than that (a prefix or suffix besides the negative
    // prefix, an exponent, significant digits, a rounding increment, a multiplier, padding, a
    // separator always shown) or is invalid.
    std::optional<DigitsLayout> digitsLayout() const;

    struct Entry;

private:
    Entry *m_entry;
};

// A date pattern in a locale. An unknown locale formats and reads with English data.
//
// Reading is strict about values (no 30 February, no hour 25) and reads the whole text (blanks
// around it aside), but takes one-digit days, months, hours and minutes where the pattern writes
// two ("1/3/2024" for "dd/MM/yyyy"). Dates follow the proleptic Gregorian calendar.
class DatePatternFormat {
public:
    DatePatternFormat(const QString &pattern, const QString &locale);

    // Fails with FormatException when the pattern is invalid.
    QString format(const CivilDateTime &value) const;
    // None when the text is not a date of the pattern (or the pattern is invalid).
    std::optional<CivilDateTime> tryParse(const QString &text) const;
    // Fails with FormatException when the text is not a date of the pattern.
    CivilDateTime parse(const QString &text) const;

    struct Entry;

private:
    Entry *m_entry;
};

} // namespace tabulon
