/*
 * Builds a sheet's descriptor from the values read for it, and copies one with some parts
 * replaced. fromUserValues() takes the cell range through readRange(), which falls back as a whole
 * to the default range on a text it can't read, and picks the primary key from the columns before
 * they are moved into the result. clone() takes each replaceable part from the replacements when
 * one is given there, and copies it from the descriptor otherwise. Nothing is kept between calls
 * but the compiled range pattern.
 */
#include "model/sheet.h"

#include "utils/logger.h"

#include <QRegularExpression>

#include <charconv>
#include <utility>

namespace tabulon {

namespace {

// The defaults make an empty-braced range the fallback that readRange() returns, A1:Z1000.
struct SheetRange {
    QString startColumn = SheetDescriptor::defaultStartColumn();
    int startRow = SheetDescriptor::defaultStartRow;
    QString endColumn = SheetDescriptor::defaultEndColumn();
    int endRow = SheetDescriptor::defaultEndRow;
};

// A row number: ASCII digits only (the pattern guarantees it), and it must fit an int.
std::optional<int> readRowNumber(QStringView digits)
{
    // The pattern lets the digits be missing: "A:Z" matches and comes here with nothing to read.
    if (digits.isEmpty())
        return std::nullopt;
    const QByteArray latin = digits.toLatin1();
    int value = 0;
    const auto [end, error] = std::from_chars(latin.constData(), latin.constData() + latin.size(), value);
    // Digits that overflow an int, such as 99999999999, end in an error here instead of a wrapped
    // number.
    if (error != std::errc() || end != latin.constData() + latin.size())
        return std::nullopt;
    return value;
}

SheetRange readRange(const QString &text)
{
    // On "B2:D20" the groups are "B", "2", "D", "20" and, inside the fourth, its last digit "0",
    // which nothing reads. Text after the match is ignored.
    static const QRegularExpression pattern(QStringLiteral("^([a-zA-Z]*)([0-9]*):([a-zA-Z]*)(([0-9])*)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        if (!text.isEmpty())
            Logger::debug(QStringLiteral("Unreadable sheet range \"%1\": using A1:Z1000").arg(text));
        return {};
    }
    const std::optional<int> startRow = readRowNumber(match.capturedView(2));
    const std::optional<int> endRow = readRowNumber(match.capturedView(4));
    // One missing row number drops the columns read too: "B2:D" gives A1:Z1000, not a range from
    // B2.
    if (!startRow || !endRow) {
        Logger::debug(QStringLiteral("Sheet range \"%1\" lacks a readable row number: using A1:Z1000").arg(text));
        return {};
    }
    // Letters may be missing: "1:5" gives empty column names, not A and Z.
    return {match.captured(1), *startRow, match.captured(3), *endRow};
}

template <typename T>
T replacedOrCopied(const T &own, std::optional<T> &replacement)
{
    // Moves the value out, so a replacement can serve for one part only.
    if (replacement)
        return std::move(*replacement);
    return own;
}

} // namespace

SheetDescriptor SheetDescriptor::fromUserValues(QString label, PersistentColumns columns, VirtualColumns virtualColumns,
    QList<FormDescriptor> formDescriptors, const QString &range, QStringList refDisplayName, SheetOptionalParts parts)
{
    SheetRange cells = readRange(range);

    QString primaryKey = defaultPrimaryKey();
    // Reads the columns before they are moved into the result below.
    for (const auto &[name, column] : columns) {
        if (column.primaryKey)
            primaryKey = name;
    }

    return SheetDescriptor{
        .label = std::move(label),
        .columns = std::move(columns),
        .virtualColumns = std::move(virtualColumns),
        .refDisplayName = std::move(refDisplayName),
        .formDescriptors = std::move(formDescriptors),
        .startColumn = std::move(cells.startColumn),
        .startRow = cells.startRow,
        .endColumn = std::move(cells.endColumn),
        .endRow = cells.endRow,
        .primaryKey = std::move(primaryKey),
        .doneColumn = std::move(parts.doneColumn),
        .formVirtualColumns = std::move(parts.formVirtualColumns),
        .actions = std::move(parts.actions),
        .referenceConstraintExceptions = std::move(parts.referenceConstraintExceptions),
        .uniqueConstraints = std::move(parts.uniqueConstraints),
    };
}

QStringList SheetDescriptor::storedColumnNames() const
{
    QStringList names;
    names.reserve(qsizetype(columns.size()));
    for (const auto &[name, column] : columns)
        names.append(name);
    return names;
}

SheetDescriptor SheetDescriptor::clone(SheetReplacements replacements) const
{
    return SheetDescriptor{
        .label = replacedOrCopied(label, replacements.newLabel),
        .columns = replacedOrCopied(columns, replacements.newColumns),
        .virtualColumns = replacedOrCopied(virtualColumns, replacements.newVirtualColumns),
        .refDisplayName = replacedOrCopied(refDisplayName, replacements.newRefDisplayName),
        .formDescriptors = replacedOrCopied(formDescriptors, replacements.newFormDescriptors),
        .startColumn = startColumn,
        .startRow = startRow,
        .endColumn = endColumn,
        .endRow = endRow,
        .primaryKey = primaryKey,
        .doneColumn = replacedOrCopied(doneColumn, replacements.newDoneColumn),
        .formVirtualColumns = replacedOrCopied(formVirtualColumns, replacements.newFormVirtualColumns),
        .actions = replacedOrCopied(actions, replacements.newActions),
        .referenceConstraintExceptions
        = replacedOrCopied(referenceConstraintExceptions, replacements.newReferenceConstraintExceptions),
        .uniqueConstraints = replacedOrCopied(uniqueConstraints, replacements.newUniqueConstraints),
    };
}

} // namespace tabulon
