#pragma once

// A column's type and the settings that go with it. The settings are plain values: copying a
// column copies them, and the kind held always matches what the column was built with.

#include <QString>
#include <QStringList>

#include <variant>

namespace tabulon {

class NumberPatternFormat;

// The seven column types, as the texts that the metadata grid and the service carry. A column's
// type stays a text: a grid edited by other means may hold any other text, which then behaves as
// plain text.
namespace column_type {
inline QString string() { return QStringLiteral("STRING"); }
inline QString number() { return QStringLiteral("NUMBER"); }
inline QString date() { return QStringLiteral("DATE"); }
inline QString picture() { return QStringLiteral("PICTURE"); }
inline QString document() { return QStringLiteral("DOCUMENT"); }
inline QString reference() { return QStringLiteral("REFERENCE"); }
inline QString paragraph() { return QStringLiteral("PARAGRAPH"); }
// The seven types in the order in which pickers list them.
QStringList pickerOrder();
} // namespace column_type

// The settings of a column whose type needs none ("STRING", "PICTURE", "DOCUMENT", "REFERENCE"
// and any unknown type).
struct TypeSpecificDescriptor {
    bool operator==(const TypeSpecificDescriptor &) const = default;
};

// Settings of a "PARAGRAPH" column.
struct ParagraphDescriptor {
    static constexpr int defaultLinesCount = 3;

    // Lines that an entry field shows.
    int linesCount = defaultLinesCount;

    bool operator==(const ParagraphDescriptor &) const = default;
};

// Settings of a "NUMBER" column: the pattern that stored and displayed numbers follow.
//
// Numbers have two text forms: the sheet form, stored on the service whatever the user's language
// (the pattern with English symbols: "12.5"), and the user form, entered and shown (the pattern
// with the user locale's symbols: "12,5" in French). Under the default pattern a number has at
// most 11 fraction digits, no grouping and no digit before the separator when its whole part is 0
// (".5", "-.25").
struct NumberFormatDescriptor {
    // The pattern used when `numberFormat` is empty.
    static QString defaultPattern() { return QStringLiteral(".###########"); }
    // The codes that bound the digit characters of a formatted number.
    static constexpr char16_t zeroCode = 48;
    static constexpr char16_t nineCode = 57;

    QString numberFormat{};

    // The formatters of the two forms, in the sheet locale ("en") and in the user locale (an
    // unknown user locale reads and writes with English symbols). Cheap: formatters are kept.
    NumberPatternFormat getNumberFormatFromSheetLocale() const;
    NumberPatternFormat getNumberFormatFromUserLocale() const;

    // The number in sheet or user form: the pattern's output less its last character when that
    // is not a digit (the separator that a pattern such as "#." leaves after a whole number).
    // A negative number that shows no non-zero digit is written as zero; infinities and NaN are
    // written with the locale's symbols. Fails with FormatException when the pattern is invalid.
    QString formatToSheetFormat(double value) const;
    QString formatToUserFormat(double value) const;

    // Reads a text of the sheet or user form (blanks around it ignored). Fails with
    // FormatException when the text is not a number of that form.
    double parseFromSheet(const QString &text) const;
    double parseFromUserFormat(const QString &text) const;

    bool operator==(const NumberFormatDescriptor &) const = default;
};

// Settings of a "DATE" column. `dateFormat` is kept as the grid gives it; entry and display use it
// when it is a whole date pattern. `hideDate` only matters together with `includeTime` (a time-only
// column).
//
// Dates are stored as "yyyy-MM-dd", or "yyyy-MM-dd HH:mm" when the column includes the time, and
// entered and shown in the user pattern below.
struct DateSpecificDescriptor {
    static QString sheetDatePattern() { return QStringLiteral("yyyy-MM-dd"); }
    static QString sheetDateTimePattern() { return QStringLiteral("yyyy-MM-dd HH:mm"); }

    QString dateFormat{};
    bool includeTime = false;
    bool hideDate = false;

    // The stored pattern of these settings.
    QString getSheetDateFormat() const { return includeTime ? sheetDateTimePattern() : sheetDatePattern(); }
    // The pattern the user types and sees: `dateFormat` when it holds a whole date that reads back
    // (day, month and year; no time field), else "dd/MM/yyyy" when the user locale's language (after
    // the deprecated-code mapping) is French and "MM/dd/yyyy" otherwise; " HH:mm" appended with
    // includeTime; "HH:mm" alone with includeTime and hideDate.
    QString getDateFormatWithDefaultFromUser() const;

    bool operator==(const DateSpecificDescriptor &) const = default;
};

// Exactly one kind of settings per column; read them by kind with std::get_if. A default value
// holds the plain kind.
using TypeSpecificSettings =
    std::variant<TypeSpecificDescriptor, ParagraphDescriptor, NumberFormatDescriptor, DateSpecificDescriptor>;

} // namespace tabulon
