#pragma once

// A column's type and the settings that go with it. The settings are plain values: copying a
// column copies them, and the kind held always matches what the column was built with.

#include <QString>
#include <QStringList>

#include <variant>

namespace tabulon {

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
struct NumberFormatDescriptor {
    // The pattern used when `numberFormat` is empty.
    static QString defaultPattern() { return QStringLiteral(".###########"); }
    // The codes that bound the digit characters of a formatted number.
    static constexpr char16_t zeroCode = 48;
    static constexpr char16_t nineCode = 57;

    QString numberFormat{};

    bool operator==(const NumberFormatDescriptor &) const = default;
};

// Settings of a "DATE" column. `dateFormat` is kept as the grid gives it; entry and display do not
// consult it. `hideDate` only matters together with `includeTime` (a time-only column).
struct DateSpecificDescriptor {
    QString dateFormat{};
    bool includeTime = false;
    bool hideDate = false;

    bool operator==(const DateSpecificDescriptor &) const = default;
};

// Exactly one kind of settings per column; read them by kind with std::get_if. A default value
// holds the plain kind.
using TypeSpecificSettings =
    std::variant<TypeSpecificDescriptor, ParagraphDescriptor, NumberFormatDescriptor, DateSpecificDescriptor>;

} // namespace tabulon
