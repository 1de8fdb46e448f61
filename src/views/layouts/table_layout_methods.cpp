/*
 * Computes a list table's column widths, slots and cell texts from a result, keeping no state
 * between calls. The total from getTotalColumnsWidth is what layoutTable weighs against the given
 * width, and its columnsFit decides how wrapColumnSlots places the columns. cellOf relies on the
 * type and the keyOnly flag that columnsOf put into each TableColumn.
 */
#include "views/layouts/table_layout_methods.h"

#include "model/error_variable.h"
#include "store/front/list_datas.h"

#include <algorithm>
#include <cmath>

namespace tabulon {

namespace {

bool isFileType(const QString &type)
{
    return type == column_type::picture() || type == column_type::document();
}

// The text of the line's value in the result's primary-key column; empty without one.
QString keyValueOf(const ListDatas &result, const FilteredLine &line)
{
    const auto value = line.values.value(result.primaryKey);
    return value ? value->text() : QString();
}

// Falls back to the key column's name when the result has no descriptor for it.
QString primaryKeyTitle(const ListDatas &result)
{
    const std::optional<MetaColDescriptor> key = result.getDescriptor(result.primaryKey);
    return key ? key->label : result.primaryKey;
}

} // namespace

double TableLayoutMethods::getColumnWidth(const ListDatas &result, const QString &name)
{
    // A stored entry without a width above 0 does not end the search: stored 0 and virtual 80 give
    // 80.
    if (const auto stored = result.columns.find(name); stored != result.columns.end()) {
        if (stored->second.width && *stored->second.width > 0)
            return *stored->second.width;
    }
    if (const auto computed = result.virtualColumns.find(name); computed != result.virtualColumns.end()) {
        if (computed->second.width && *computed->second.width > 0)
            return *computed->second.width;
    }
    return kDefaultColumnWidth;
}

double TableLayoutMethods::getTotalColumnsWidth(const ListDatas &result)
{
    if (result.view.columns.isEmpty())
        return kNoColumnsWidth;
    double total = 0;
    for (const QString &name : result.view.columns)
        total += getColumnWidth(result, name);
    return total;
}

// Given 816, 800 is available. Columns of 700 need 700 + 54 + 32 = 786 and fit, so the table is
// 800 wide; columns of 720 need 806, so it is 806 wide and scrolls.
TableLayout TableLayoutMethods::layoutTable(double givenWidth, double totalWidth)
{
    TableLayout layout;
    layout.available = givenWidth - kVerticalBarWidth;
    layout.needed = totalWidth + kHeaderLeft + kHeaderRight + kRowsMargins;
    layout.columnsFit = layout.needed <= layout.available;
    layout.tableWidth = layout.columnsFit ? layout.available : layout.needed;
    return layout;
}

// 2.5 gives 3 and 0.2 gives 1. The lower bound keeps the sum of shares above 0, which
// wrapColumnSlots divides by.
int TableLayoutMethods::flexOf(double width)
{
    // std::round rounds halves away from zero.
    const double rounded = std::round(width);
    return int(std::clamp(rounded, 1.0, 100000.0));
}

QList<TableSlot> TableLayoutMethods::wrapColumnSlots(const QList<double> &widths, double lineWidth, bool columnsFit)
{
    QList<TableSlot> slots;
    slots.reserve(widths.size());
    double flexTotal = 0;
    if (columnsFit) {
        for (double width : widths)
            flexTotal += flexOf(width);
    }
    double x = 0;
    for (double width : widths) {
        // Widths 100 and 300 on a fitting line of 800 become slots of 200 and 600, at x = 0 and
        // 200. A negative line width counts as 0, so slots never get a negative share.
        const double slotWidth = columnsFit ? std::max(0.0, lineWidth) * flexOf(width) / flexTotal : width;
        slots.append(TableSlot{x, slotWidth});
        x += slotWidth;
    }
    return slots;
}

QList<TableColumn> TableLayoutMethods::columnsOf(const ListDatas &result)
{
    QList<TableColumn> columns;
    if (result.view.columns.isEmpty()) {
        columns.append(TableColumn{result.primaryKey, primaryKeyTitle(result), QString(), kDefaultColumnWidth, true});
        return columns;
    }
    columns.reserve(result.view.columns.size());
    for (const QString &name : result.view.columns) {
        const std::optional<MetaColDescriptor> descriptor = result.getDescriptor(name);
        // A column without a descriptor gets an empty type, so cellOf treats it as plain
        // left-aligned text.
        columns.append(TableColumn{name, descriptor ? descriptor->label : primaryKeyTitle(result),
                                   descriptor ? descriptor->type : QString(), getColumnWidth(result, name), false});
    }
    return columns;
}

TableCell TableLayoutMethods::cellOf(const ListDatas &result, const FilteredLine &line, const TableColumn &column)
{
    TableCell cell;
    if (column.keyOnly) {
        cell.text = keyValueOf(result, line);
        return cell;
    }
    const auto value = line.values.value(column.name);
    // Returning here also skips the "#" fallback below, so a failed computation stays blank even
    // in a view of one column. The same holds for pictures and documents.
    if (value && value->text().startsWith(ErrorVariable::prefix()))
        return cell;
    if (isFileType(column.type))
        return cell;
    if (column.type == column_type::reference()) {
        // A reference without a label stays empty rather than showing its raw value.
        const auto label = line.referenceLabels.find(column.name);
        if (label != line.referenceLabels.end())
            cell.text = label->second;
    } else if (value) {
        // Formatted on a copy, so that the value keeps no display: scrolling through a long list
        // would otherwise keep one per cell painted.
        cell.text = value->kind() == UIValue::Kind::plain ? value->text() : value->clone().getFormattedValue().text;
    }
    // With several columns an empty cell stays empty; with a single one the row would show
    // nothing, so key 42 appears as "#42".
    if (cell.text.isEmpty() && result.view.columns.size() == 1) {
        if (const auto key = line.values.value(result.primaryKey))
            cell.text = QLatin1Char('#') + key->text();
    }
    // Alignment follows the column's type, so a "#" text in a number or date column is
    // right-aligned too.
    if (column.type == column_type::number() || column.type == column_type::date())
        cell.alignment = Qt::AlignRight | Qt::AlignVCenter;
    return cell;
}

// One picture column is enough to make the rows high, as the height is per result and not per
// line.
int TableLayoutMethods::rowHeightOf(const ListDatas &result)
{
    for (const QString &name : result.view.columns) {
        const std::optional<MetaColDescriptor> descriptor = result.getDescriptor(name);
        if (descriptor && descriptor->type == column_type::picture())
            return kPictureRowHeight;
    }
    return kRowHeight;
}

} // namespace tabulon
