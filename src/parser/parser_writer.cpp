/*
 * Writes sheets and views as rows of text cells whose depth carries the nesting. formatMetadatas
 * goes through the sheets, each with its own fields, columns and form views, and adds the main
 * views last. All writers append to one shared list, so the order of calls is the order of rows,
 * and a section's key has to be written before the fields one level deeper. No blank rows are
 * needed between sections: a row that is not deeper closes the one before it.
 */
#include "parser/parser.h"

#include "parser/metadata_keys.h"

#include <cmath>

namespace tabulon {

namespace keys = metadata_keys;

namespace {

// Appends rows at one depth: `depth` empty cells, the key, and the value when there is one. Rows
// never end with an empty cell: a property written with an empty value is its key alone, which
// reads back as an empty section, so as the field's default.
class RowWriter {
public:
    // Keeps a reference to the rows, so the list must outlive the writer.
    RowWriter(GridRows &rows, qsizetype depth) : m_rows(rows), m_depth(depth) {}

    // The new writer appends to the same rows, and this one stays usable at its own depth.
    RowWriter deeper() const { return RowWriter(m_rows, m_depth + 1); }

    void section(const QString &key) const { append(key, nullptr); }
    void property(const QString &key, const QString &value) const { append(key, &value); }
    void propertyIfNotEmpty(const QString &key, const QString &value) const
    {
        if (!value.isEmpty())
            property(key, value);
    }
    void flagIfSet(const QString &key, bool flag) const
    {
        if (flag)
            property(key, keys::trueText());
    }

private:
    // A null `value` marks a section. At depth 2, "NAME" with "Id" becomes the cells "", "",
    // "NAME", "Id".
    void append(const QString &key, const QString *value) const
    {
        GridRow row;
        row.reserve(m_depth + (value ? 2 : 1));
        for (qsizetype i = 0; i < m_depth; ++i)
            row.append(QString());
        row.append(key);
        if (value && !value->isEmpty())
            row.append(*value);
        m_rows.append(std::move(row));
    }

    GridRows &m_rows;
    qsizetype m_depth;
};

// Widths are written as whole numbers, halves rounded away from zero. A width that is not a finite
// number has no such form and is left out.
void writeWidth(const RowWriter &writer, const std::optional<double> &width)
{
    // Of the widths that pass, 12.5 is written as "13" and -0.4 as "0".
    if (!width || !std::isfinite(*width))
        return;
    // Adding 0.0 turns a rounded -0 into 0, so that no "-0" is written.
    writer.property(keys::width(), QString::number(std::round(*width) + 0.0, 'f', 0));
}

// DATE_FORMAT, INCLUDE_TIME and (for virtual columns) HIDE_DATE, NUMBER_FORMAT, LINES_COUNT, in
// that order, as the column's settings call for.
void writeTypeSpecific(const RowWriter &writer, const TypeSpecificSettings &settings, bool isVirtual)
{
    // The alternative the settings hold decides what is written; when it is none of these three,
    // no row is added.
    if (const auto *date = std::get_if<DateSpecificDescriptor>(&settings)) {
        writer.propertyIfNotEmpty(keys::dateFormat(), date->dateFormat);
        writer.flagIfSet(keys::includeTime(), date->includeTime);
        // The reader looks for HIDE_DATE in virtual columns only, so it is not written for a
        // stored one.
        if (isVirtual)
            writer.flagIfSet(keys::hideDate(), date->hideDate);
    } else if (const auto *number = std::get_if<NumberFormatDescriptor>(&settings)) {
        writer.propertyIfNotEmpty(keys::numberFormat(), number->numberFormat);
    } else if (const auto *paragraph = std::get_if<ParagraphDescriptor>(&settings)) {
        // Written even when it equals the default.
        writer.property(keys::linesCount(), QString::number(paragraph->linesCount));
    }
}

void writeStoredColumn(const RowWriter &writer, const PersistentColumnDescriptor &column)
{
    writer.section(keys::column());
    const RowWriter fields = writer.deeper();
    fields.property(keys::name(), column.name);
    // An empty label still gives a LABEL row, which the reader opens as a section. The TYPE row at
    // the same depth closes it at once, so the fields that follow stay with the column.
    fields.property(keys::label(), column.label);
    fields.property(keys::type(), column.type);
    writeTypeSpecific(fields, column.typeSpecific, false);
    fields.flagIfSet(keys::primaryKey(), column.primaryKey);
    // The type is written as it stands, so a reference column reads back by its TYPE and does not
    // depend on this row to become one.
    fields.propertyIfNotEmpty(keys::reference(), column.reference);
    fields.flagIfSet(keys::cascadeDelete(), column.cascadeDelete);
    fields.flagIfSet(keys::preventRemoveIfReferenced(), column.preventRemoveIfReferenced);
    fields.flagIfSet(keys::preventLinkExisting(), column.preventLinkExisting);
    fields.flagIfSet(keys::mandatory(), column.mandatory);
    fields.flagIfSet(keys::synchronized(), column.synchronized);
    writeWidth(fields, column.width);
}

void writeVirtualColumn(const RowWriter &writer, const VirtualColumnDescriptor &column)
{
    writer.section(keys::virtualColumn());
    const RowWriter fields = writer.deeper();
    fields.property(keys::name(), column.name);
    fields.property(keys::label(), column.label);
    fields.property(keys::type(), column.type);
    writeTypeSpecific(fields, column.typeSpecific, true);
    fields.propertyIfNotEmpty(keys::reference(), column.reference);
    writeWidth(fields, column.width);
    // May end the column as a key alone; the next row is no deeper, so nothing falls into it.
    fields.property(keys::expression(), column.expression);
}

void writeSheet(const Parser &parser, GridRows &rows, const QString &name, const SheetDescriptor &sheet)
{
    const RowWriter top(rows, 0);
    top.section(keys::sheet());
    const RowWriter fields = top.deeper();
    fields.property(keys::name(), name);
    // Without this row the reader uses the sheet's name as its label.
    fields.propertyIfNotEmpty(keys::label(), sheet.label);
    fields.propertyIfNotEmpty(keys::doneColumn(), sheet.doneColumn);
    if (!sheet.formVirtualColumns.isEmpty())
        fields.property(keys::formVirtualColumns(), sheet.formVirtualColumns.join(QLatin1Char(',')));
    // One row for each action under a repeated key; the reader appends them one by one, which
    // keeps their order. The two kinds of constraint work alike.
    for (const ActionDescriptor &action : sheet.actions)
        fields.property(keys::action(), action.encode());
    for (const ReferenceConstraintException &exemption : sheet.referenceConstraintExceptions)
        fields.property(keys::refConstraint(), exemption.encode());
    for (const UniqueConstraint &constraint : sheet.uniqueConstraints)
        fields.property(keys::unique(), constraint.encode());
    if (!sheet.refDisplayName.isEmpty())
        fields.property(keys::refCols(), sheet.refDisplayName.join(QLatin1Char(',')));

    // The name written comes from the descriptor, not from the key it is stored under.
    for (const auto &[columnName, column] : sheet.columns)
        writeStoredColumn(fields, column);
    for (const auto &[columnName, column] : sheet.virtualColumns)
        writeVirtualColumn(fields, column);
    // Appends to the same rows at the depth of `fields`, so the views land inside this sheet. They
    // must come before the next SHEET row.
    parser.formatViews(rows, name, sheet.formDescriptors);
}

} // namespace

GridRows Parser::formatMetadatas(const MetaDatas &metaDatas) const
{
    GridRows rows;
    for (const auto &[name, sheet] : metaDatas.sheets)
        writeSheet(*this, rows, name, sheet);
    // Depth 0 closes the last sheet, which keeps the main views out of it.
    formatViews(rows, std::nullopt, metaDatas.views);
    return rows;
}

void Parser::formatViews(
    GridRows &rows, const std::optional<QString> &sheetName, const QList<FormDescriptor> &views) const
{
    // Only the presence of a name matters, and even an empty one selects depth 1. The SHEET row of
    // a view comes from the view itself.
    const RowWriter writer(rows, sheetName ? 1 : 0);
    for (const FormDescriptor &view : views) {
        writer.section(keys::view());
        const RowWriter fields = writer.deeper();
        fields.property(keys::viewSheet(), view.sheet);
        fields.property(keys::label(), view.label);
        fields.propertyIfNotEmpty(keys::refCol(), view.refCol);
        fields.propertyIfNotEmpty(keys::condition(), view.condition);
        fields.propertyIfNotEmpty(keys::sortColumn(), view.sortColumn);
        // Ascending order gets no row, so reading it back rests on the default of the field.
        if (!view.sortAscending)
            fields.property(keys::sortAscending(), keys::falseText());
        for (const QString &column : view.columns) {
            // Each column takes two rows: for a main view COLUMN stands at depth 1 and its NAME at
            // depth 2.
            fields.section(keys::column());
            fields.deeper().property(keys::name(), column);
        }
    }
}

} // namespace tabulon
