/*
 * Renders a whole spreadsheet structure as text, one line per column, view, action or constraint,
 * so that two structures can be compared as strings. The work runs from the outside in: the
 * overload for the metadata calls the one for a sheet, which calls those for its parts, and these
 * share the quoting helpers. The overloads are plain functions in the test namespace, so each must
 * be declared before the one that calls it.
 */
#pragma once

// Every field of a spreadsheet structure as readable text, so that a failed comparison shows which
// field differs.

#include "model/sheet.h"

#include <QStringList>

#include <sstream>
#include <string>
#include <variant>

namespace tabulon::test {

// The quotes make empty texts and leading or trailing spaces visible. Quotes inside the text are
// not escaped.
inline std::string quoted(const QString &text)
{
    return '"' + text.toStdString() + '"';
}

// Quotes each item on its own, so ["A, B"] and ["A", "B"] stay distinct; an empty list gives [].
inline std::string quoted(const QStringList &texts)
{
    std::string out = "[";
    for (qsizetype i = 0; i < texts.size(); ++i)
        out += (i ? ", " : "") + quoted(texts[i]);
    return out + "]";
}

// At most one get_if returns a pointer, since the variant holds a single alternative. Whatever is
// none of the three prints as "plain".
inline std::string describe(const TypeSpecificSettings &settings)
{
    if (const auto *date = std::get_if<DateSpecificDescriptor>(&settings))
        return "date(" + quoted(date->dateFormat) + (date->includeTime ? " time" : "")
            + (date->hideDate ? " hideDate" : "") + ")";
    if (const auto *number = std::get_if<NumberFormatDescriptor>(&settings))
        return "number(" + quoted(number->numberFormat) + ")";
    if (const auto *paragraph = std::get_if<ParagraphDescriptor>(&settings))
        return "paragraph(" + std::to_string(paragraph->linesCount) + ")";
    return "plain";
}

inline std::string describeCommon(const AbstractColumnDescriptor &column)
{
    std::ostringstream out;
    out << quoted(column.name) << " type=" << quoted(column.type) << " label=" << quoted(column.label) << " "
        << describe(column.typeSpecific) << " ref=" << quoted(column.reference);
    // An unset width prints nothing, which keeps it distinct from a width of 0.
    if (column.width)
        out << " width=" << *column.width;
    return out.str();
}

inline std::string describe(const PersistentColumnDescriptor &column)
{
    std::string out = "column " + describeCommon(column);
    // Appends the names of set flags only, so a flag that differs shows up as a word present on
    // one side and absent on the other.
    auto flag = [&out](const char *name, bool set) {
        if (set)
            out += std::string(" ") + name;
    };
    flag("mandatory", column.mandatory);
    flag("primaryKey", column.primaryKey);
    flag("cascadeDelete", column.cascadeDelete);
    flag("synchronized", column.synchronized);
    flag("preventRemoveIfReferenced", column.preventRemoveIfReferenced);
    flag("preventLinkExisting", column.preventLinkExisting);
    return out;
}

inline std::string describe(const VirtualColumnDescriptor &column)
{
    return "v_column " + describeCommon(column) + " expression=" + quoted(column.expression);
}

inline std::string describe(const FormDescriptor &view)
{
    return "view sheet=" + quoted(view.sheet) + " label=" + quoted(view.label) + " refCol=" + quoted(view.refCol)
        + " condition=" + quoted(view.condition) + " columns=" + quoted(view.columns)
        + " sort=" + quoted(view.sortColumn) + (view.sortAscending ? " asc" : " desc");
}

inline std::string describe(const SheetDescriptor &sheet)
{
    std::ostringstream out;
    // The range reads like a cell range: start column "A", start row 2, end column "F" and end row
    // 90 give A2:F90.
    out << "label=" << quoted(sheet.label) << " range=" << sheet.startColumn.toStdString() << sheet.startRow << ":"
        << sheet.endColumn.toStdString() << sheet.endRow << " primaryKey=" << quoted(sheet.primaryKey)
        << " done=" << quoted(sheet.doneColumn) << " refDisplayName=" << quoted(sheet.refDisplayName)
        << " formVirtualColumns=" << quoted(sheet.formVirtualColumns) << "\n";
    // Prints the map key next to the column's own name, so a mismatch between the two is visible.
    for (const auto &[name, column] : sheet.columns)
        out << "  [" << name.toStdString() << "] " << describe(column) << "\n";
    for (const auto &[name, column] : sheet.virtualColumns)
        out << "  [" << name.toStdString() << "] " << describe(column) << "\n";
    for (const FormDescriptor &view : sheet.formDescriptors)
        out << "  " << describe(view) << "\n";
    for (const ActionDescriptor &action : sheet.actions)
        out << "  action " << quoted(action.encode()) << "\n";
    // The marker reports whether the level is set, independently of what encode() writes for it.
    for (const ReferenceConstraintException &exemption : sheet.referenceConstraintExceptions)
        out << "  exemption " << quoted(exemption.encode()) << (exemption.level ? " (level)" : "") << "\n";
    // Lists the columns instead of encoding them: a single column "A+B" and the two columns "A"
    // and "B" would both encode as A+B.
    for (const UniqueConstraint &constraint : sheet.uniqueConstraints)
        out << "  unique " << quoted(constraint.columns) << "\n";
    return out.str();
}

inline std::string describe(const MetaDatas &metaDatas)
{
    std::string out;
    // The text of a sheet already ends with a line break, while that of a view needs one added.
    for (const auto &[name, sheet] : metaDatas.sheets)
        out += "SHEET " + quoted(name) + " " + describe(sheet);
    for (const FormDescriptor &view : metaDatas.views)
        out += describe(view) + "\n";
    return out;
}

} // namespace tabulon::test
