/*
 * Turns rows of text cells into a tree of properties and levels, then builds sheet and view
 * descriptors from that tree. The tree comes first: parseEntries calls parse until the rows run
 * out, and only then do the read functions look at keys. parseDescriptors and parseForms each
 * build a tree of their own and take the top-level sections they want, while the views inside a
 * sheet go through parseFormsInternal with that sheet's entries. No state is kept between calls;
 * the position in the grid travels in the returned ParserContext.
 */
#include "parser/parser.h"

#include "parser/metadata_keys.h"
#include "utils/logger.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace tabulon {

namespace keys = metadata_keys;

namespace {

// Where a row's key and value are; -1 for none.
struct RowShape {
    // An index into the row, so 0 is a real depth and only a negative number means a blank row.
    qsizetype depth = -1;
    qsizetype valueIndex = -1;
};

// A cell holding only blanks counts as non-empty; cells between the key and the value are not
// looked at.
RowShape shapeOf(const GridRow &row)
{
    // The cells "", "NAME", "", "Id" give depth 1 and value index 3.
    const qsizetype size = row.size();
    qsizetype key = 0;
    while (key < size && row.at(key).isEmpty())
        ++key;
    // A row with no cells at all ends here too, since both numbers are then 0.
    if (key == size)
        return {};
    // The scan from the right stops at the key at the latest, so meeting the key means that there
    // is no value.
    qsizetype value = size - 1;
    while (value > key && row.at(value).isEmpty())
        --value;
    return {key, value > key ? value : -1};
}

// Adds the row's property or level to `entries`; returns the new level's entries, or null for a
// property.
ParserEntries *addEntry(ParserEntries &entries, const GridRow &row, const RowShape &shape)
{
    // A property made here has a non-empty value, because shapeOf only reports a cell that holds
    // text.
    if (shape.valueIndex >= 0) {
        entries.emplace_back(ParserProperty{row.at(shape.depth), row.at(shape.valueIndex)});
        return nullptr;
    }
    auto level = std::make_unique<ParserLevel>(row.at(shape.depth));
    // Taken before the level is moved into the vector. It points into the level's own heap object,
    // which stays where it is when `entries` grows and moves its elements, so the caller may keep
    // it while adding rows.
    ParserEntries *inner = &level->entries;
    entries.emplace_back(std::move(level));
    return inner;
}

// std::from_chars ignores the locale and accepts neither leading blanks nor a plus sign. Empty
// text and a number out of range come back as an error.
template <typename Number>
std::optional<Number> readNumber(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const char *begin = utf8.constData();
    const char *end = begin + utf8.size();
    Number value{};
    const auto [stop, error] = std::from_chars(begin, end, value);
    // Parsing stops at the first character that does not fit: "12px" reads 12 but stops before the
    // end, so the whole text is refused.
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// A decimal integer (optional minus sign, digits, nothing else) that fits an int.
std::optional<int> readInteger(const QString &text)
{
    return readNumber<int>(text);
}

// A finite real number in plain or exponent notation, nothing else around it.
std::optional<double> readReal(const QString &text)
{
    const std::optional<double> value = readNumber<double>(text);
    // std::from_chars accepts "inf" and "nan" as doubles, so those have to be refused here.
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

// What COLUMN and V_COLUMN sections hold, before the descriptor is built.
struct ColumnFields {
    // Stays unset when NAME has no value, since such a row is a level and not a property; the
    // column is then dropped.
    std::optional<QString> name;
    QString type = column_type::string();
    QString label;
    QString reference;
    QString dateFormat;
    QString numberFormat;
    QString expression;
    int linesCount = ParagraphDescriptor::defaultLinesCount;
    std::optional<double> width;
    bool includeTime = false;
    bool hideDate = false;
    bool primaryKey = false;
    bool cascadeDelete = false;
    bool preventRemoveIfReferenced = false;
    bool preventLinkExisting = false;
    bool mandatory = false;
    bool synchronized = false;

    // Only the settings of the column's own type survive: a NUMBER_FORMAT given to a date column
    // is read into its field and then left behind.
    TypeSpecificSettings typeSpecific() const
    {
        if (type == column_type::date())
            return DateSpecificDescriptor{dateFormat, includeTime, hideDate};
        if (type == column_type::number())
            return NumberFormatDescriptor{numberFormat};
        if (type == column_type::paragraph())
            return ParagraphDescriptor{linesCount};
        return TypeSpecificDescriptor{};
    }

    // A plain-text column that names a referenced sheet is a reference column.
    QString finalType() const
    {
        // Other types keep their name even with a REFERENCE, and the reference itself still
        // reaches the descriptor.
        if (type == column_type::string() && !reference.isEmpty())
            return column_type::reference();
        return type;
    }
};

// A flag reads "TRUE" to be set; once set, a later occurrence of the key does not clear it.
void readFlag(bool &flag, const QString &value)
{
    if (value == keys::trueText())
        flag = true;
}

// The direct properties of a COLUMN (stored) or V_COLUMN (virtual) section; nested sections
// are ignored.
ColumnFields readColumnFields(const ParserLevel &section, bool isVirtual)
{
    // Starts from the defaults, so a key that is absent leaves its field as declared. For text
    // fields the last occurrence in the section wins.
    ColumnFields fields;
    for (const ParserEntry &entry : section.entries) {
        const ParserProperty *property = asProperty(entry);
        if (!property)
            continue;
        const QString &key = property->key;
        const QString &value = property->value;
        // A malformed LINES_COUNT puts the default back, even after a good one, while a malformed
        // WIDTH leaves an earlier width in place.
        if (key == keys::name())
            fields.name = value;
        else if (key == keys::label())
            fields.label = value;
        else if (key == keys::type())
            fields.type = value;
        else if (key == keys::dateFormat())
            fields.dateFormat = value;
        else if (key == keys::includeTime())
            readFlag(fields.includeTime, value);
        else if (key == keys::numberFormat())
            fields.numberFormat = value;
        else if (key == keys::linesCount())
            fields.linesCount = readInteger(value).value_or(ParagraphDescriptor::defaultLinesCount);
        else if (key == keys::reference())
            fields.reference = value;
        else if (key == keys::width()) {
            // The message shows an empty column name when NAME comes after WIDTH, because the rows
            // are read in grid order.
            if (const std::optional<double> width = readReal(value))
                fields.width = width;
            else
                Logger::debug(QStringLiteral("Metadata: ignoring the malformed WIDTH \"%1\" of column \"%2\"")
                                  .arg(value, fields.name.value_or(QString())));
        } else if (isVirtual) {
            // This branch takes all remaining keys of a virtual column, so a PRIMARY_KEY there
            // never reaches the tests below. In the same way HIDE_DATE and EXPRESSION have no
            // effect in a stored column.
            if (key == keys::hideDate())
                readFlag(fields.hideDate, value);
            else if (key == keys::expression())
                fields.expression = value;
        } else if (key == keys::primaryKey())
            readFlag(fields.primaryKey, value);
        else if (key == keys::cascadeDelete())
            readFlag(fields.cascadeDelete, value);
        else if (key == keys::preventRemoveIfReferenced())
            readFlag(fields.preventRemoveIfReferenced, value);
        else if (key == keys::preventLinkExisting())
            readFlag(fields.preventLinkExisting, value);
        else if (key == keys::mandatory())
            readFlag(fields.mandatory, value);
        else if (key == keys::synchronized())
            readFlag(fields.synchronized, value);
    }
    return fields;
}

std::optional<PersistentColumnDescriptor> readStoredColumn(const ParserLevel &section)
{
    const ColumnFields fields = readColumnFields(section, false);
    if (!fields.name)
        return std::nullopt;
    // The type-specific settings follow the type as written and not the final one; a text column
    // turned into a reference column therefore carries the plain settings.
    return PersistentColumnDescriptor(*fields.name, fields.finalType(), fields.typeSpecific(), fields.label,
        fields.reference, fields.primaryKey, fields.cascadeDelete, fields.synchronized, fields.mandatory,
        PersistentColumnOptions{.preventLinkExisting = fields.preventLinkExisting,
            .preventRemoveIfReferenced = fields.preventRemoveIfReferenced,
            .width = fields.width});
}

std::optional<VirtualColumnDescriptor> readVirtualColumn(const ParserLevel &section)
{
    const ColumnFields fields = readColumnFields(section, true);
    if (!fields.name)
        return std::nullopt;
    return VirtualColumnDescriptor(*fields.name, fields.finalType(), fields.typeSpecific(), fields.label,
        fields.reference, fields.width, fields.expression);
}

// FORM_VIRTUAL_COLUMNS: trimmed names, empty ones dropped.
QStringList readTrimmedNames(const QString &value)
{
    QStringList names;
    // "a, ,b" gives "a" and "b". The parts are views into `value`, and toString makes the copies
    // that outlive it.
    for (QStringView part : QStringView(value).split(QLatin1Char(','))) {
        const QStringView name = part.trimmed();
        if (!name.isEmpty())
            names.append(name.toString());
    }
    return names;
}

// One sheet from a SHEET section; none without a name.
std::optional<std::pair<QString, SheetDescriptor>> readSheet(
    const Parser &parser, const ParserLevel &section, const SheetDescriptors &known)
{
    // The section is read in two passes. The first finds the name and the simple parts, so that a
    // sheet about to be dropped costs no work on its columns and views.
    std::optional<QString> name;
    QString label;
    SheetOptionalParts parts;
    for (const ParserEntry &entry : section.entries) {
        const ParserProperty *property = asProperty(entry);
        if (!property)
            continue;
        const QString &key = property->key;
        const QString &value = property->value;
        if (key == keys::name())
            name = value;
        else if (key == keys::label())
            label = value;
        else if (key == keys::doneColumn())
            parts.doneColumn = value;
        else if (key == keys::formVirtualColumns())
            parts.formVirtualColumns = readTrimmedNames(value);
        else if (key == keys::action()) {
            // An action that cannot be decoded is skipped by itself; the others keep their order.
            // Constraints below are treated the same way.
            if (std::optional<ActionDescriptor> action = ActionDescriptor::tryDecode(value))
                parts.actions.append(std::move(*action));
        } else if (key == keys::refConstraint()) {
            if (std::optional<ReferenceConstraintException> exemption = ReferenceConstraintException::tryDecode(value))
                parts.referenceConstraintExceptions.append(std::move(*exemption));
        } else if (key == keys::unique()) {
            if (std::optional<UniqueConstraint> constraint = UniqueConstraint::tryDecode(value))
                parts.uniqueConstraints.append(std::move(*constraint));
        }
    }
    // Nothing below changes the outcome for a nameless sheet or a name already taken.
    if (!name || known.contains(*name))
        return std::nullopt;

    PersistentColumns columns;
    VirtualColumns virtualColumns;
    QStringList refDisplayName;
    QString range;
    // The second pass reads the nested columns and the two properties the first pass left alone. A
    // column without a name adds nothing, and of two with the same name the first stays.
    for (const ParserEntry &entry : section.entries) {
        if (const ParserLevel *level = asLevel(entry)) {
            if (level->key == keys::column()) {
                if (std::optional<PersistentColumnDescriptor> column = readStoredColumn(*level))
                    columns.try_emplace(column->name, std::move(*column));
            } else if (level->key == keys::virtualColumn()) {
                if (std::optional<VirtualColumnDescriptor> column = readVirtualColumn(*level))
                    virtualColumns.try_emplace(column->name, std::move(*column));
            }
        } else if (const ParserProperty *property = asProperty(entry)) {
            // Split at the commas without trimming, unlike FORM_VIRTUAL_COLUMNS: "a, b" gives "a"
            // and " b".
            if (property->key == keys::refCols())
                refDisplayName = property->value.split(QLatin1Char(','));
            else if (property->key == keys::range())
                range = property->value;
        }
    }

    // Takes the VIEW levels directly inside this sheet; a VIEW nested in one of its columns is not
    // found.
    QList<FormDescriptor> views = parser.parseFormsInternal(section.entries);
    // Must come before `label` is moved into the descriptor below.
    if (label.isEmpty())
        label = *name;
    SheetDescriptor sheet = SheetDescriptor::fromUserValues(std::move(label), std::move(columns),
        std::move(virtualColumns), std::move(views), range, std::move(refDisplayName), std::move(parts));
    return std::make_pair(*name, std::move(sheet));
}

// A view is returned even when the section is empty, with its fields at their defaults; nothing
// here drops one.
FormDescriptor readView(const ParserLevel &section)
{
    FormDescriptor view;
    for (const ParserEntry &entry : section.entries) {
        if (const ParserProperty *property = asProperty(entry)) {
            const QString &key = property->key;
            const QString &value = property->value;
            // For SORT_ASCENDING only the exact text FALSE turns ascending order off, so "false"
            // or "no" still sorts ascending.
            if (key == keys::viewSheet())
                view.sheet = value;
            else if (key == keys::label())
                view.label = value;
            else if (key == keys::refCol())
                view.refCol = value;
            else if (key == keys::condition())
                view.condition = value;
            else if (key == keys::sortColumn())
                view.sortColumn = value;
            else if (key == keys::sortAscending())
                view.sortAscending = value != keys::falseText();
        } else if (const ParserLevel *level = asLevel(entry); level && level->key == keys::column()) {
            // Only NAME counts inside the column, and its last occurrence is used. Columns are
            // appended in grid order, and a name listed twice appears twice.
            std::optional<QString> shown;
            for (const ParserEntry &inner : level->entries) {
                const ParserProperty *column = asProperty(inner);
                if (column && column->key == keys::name())
                    shown = column->value;
            }
            if (shown)
                view.columns.append(*shown);
        }
    }
    return view;
}

} // namespace

// Keeps a stack of open sections. With sections open at depths 0, 1 and 2, a row at depth 1 closes
// the last two and lands in the one at depth 0.
ParserContext Parser::parse(
    ParserEntries &entries, const GridRows &rows, qsizetype rowIndex, qsizetype parentDepth) const
{
    // Also covers a negative index, which is handed back unchanged.
    if (rowIndex < 0 || rowIndex >= rows.size())
        return {-1, rowIndex};
    const RowShape shape = shapeOf(rows.at(rowIndex));
    if (shape.depth < 0)
        return {-1, rowIndex + 1};
    if (shape.depth <= parentDepth)
        return {shape.depth, rowIndex};
    // From here on the row is consumed, so the next index returned is beyond `rowIndex`.
    ParserEntries *section = addEntry(entries, rows.at(rowIndex), shape);
    if (!section)
        return {shape.depth, rowIndex + 1};

    // The open sections, innermost last, in place of one recursive call per nesting level.
    struct OpenSection {
        ParserEntries *entries;
        qsizetype depth;
    };
    // Depths grow strictly from the bottom of the stack to its top, because a row is pushed only
    // after the sections at its depth or deeper were closed. The pop loop below relies on that
    // when it looks at the top alone.
    std::vector<OpenSection> open{{section, shape.depth}};
    qsizetype next = rowIndex + 1;
    while (next < rows.size()) {
        const GridRow &row = rows.at(next);
        const RowShape inner = shapeOf(row);
        if (inner.depth < 0) {
            // A blank row ends the innermost section only, and is consumed.
            open.pop_back();
            ++next;
            if (open.empty())
                break;
            continue;
        }
        // A section at the same depth is a sibling and closes as well. Depth may jump by more than
        // one, so a row at depth 5 right after a section at depth 0 still belongs to it.
        while (!open.empty() && open.back().depth >= inner.depth)
            open.pop_back();
        if (open.empty())
            break; // not deeper than this section: left for the enclosing one
        // A property opens nothing and leaves the stack as it was.
        if (ParserEntries *opened = addEntry(*open.back().entries, row, inner))
            open.push_back({opened, inner.depth});
        ++next;
    }
    return {shape.depth, next};
}

// The parent depth of -1 lies below that of a non-blank row, so each call consumes at least one
// row and the loop ends. It also means that a first row at depth 3 becomes a top-level entry.
ParserEntries Parser::parseEntries(const GridRows &rows) const
{
    ParserEntries entries;
    qsizetype next = 0;
    while (next < rows.size())
        next = parse(entries, rows, next, -1).nextRow;
    return entries;
}

SheetDescriptors Parser::parseDescriptors(const GridRows &rows) const
{
    const ParserEntries entries = parseEntries(rows);
    SheetDescriptors sheets;
    for (const ParserEntry &entry : entries) {
        const ParserLevel *section = asLevel(entry);
        // A SHEET row that carries a value is a property and is passed over here.
        if (!section || section->key != keys::sheet())
            continue;
        // The sheets found so far go along so that a repeated name is turned down before its
        // columns are read.
        if (auto sheet = readSheet(*this, *section, sheets))
            sheets.try_emplace(std::move(sheet->first), std::move(sheet->second));
    }
    return sheets;
}

// Views nested in a SHEET section are not among the top-level entries, so they stay out of this
// list.
QList<FormDescriptor> Parser::parseForms(const GridRows &rows) const
{
    return parseFormsInternal(parseEntries(rows));
}

// Serves both the top level of the grid and the inside of a sheet, and looks only at the entries
// it is given.
QList<FormDescriptor> Parser::parseFormsInternal(const ParserEntries &entries) const
{
    QList<FormDescriptor> views;
    for (const ParserEntry &entry : entries) {
        const ParserLevel *section = asLevel(entry);
        if (section && section->key == keys::view())
            views.append(readView(*section));
    }
    return views;
}

} // namespace tabulon
