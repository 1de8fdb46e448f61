/*
 * Turns a name met in an expression into a typed value. A node first tries the row's own cell
 * through a remembered slot, then whatever the map holds under the name. After that a name
 * beginning with "#" goes through a join, while other names are tried as a virtual column of the
 * current sheet and then as a constant. Stored texts are converted by column type, so a cell reads
 * alike whether it comes from the row or from a joined sheet. Nodes keep lookups and parsed
 * requests between evaluations; values that belong to a row stay in the map passed in.
 */
#include "filters/variable.h"

#include "filters/expression_cache.h"
#include "filters/filter_parser.h"
#include "filters/function_table.h"
#include "filters/requests_mgr.h"
#include "filters/store_api.h"
#include "model/error_variable.h"
#include "model/filter_exceptions.h"
#include "model/sheet_datas.h"
#include "utils/pattern_format.h"

namespace tabulon::expr {

namespace {

const NumberFormatDescriptor &defaultNumberSettings()
{
    static const NumberFormatDescriptor settings{};
    return settings;
}

const StoreApi &requireStore(const Variables &variables)
{
    if (!variables.store())
        throw EvaluationContextException(QStringLiteral("_STORE"));
    return *variables.store();
}

// Ends the in-progress mark of a virtual column however its computation ends.
class VirtualColumnMark {
public:
    VirtualColumnMark(Variables &variables, const QString &name) : m_variables(variables), m_name(name)
    {
        // Both checks throw before the name is added to the list. A constructor that throws gets
        // no destructor call, so a refused mark leaves the list as it was, including the outer
        // mark of the same name in a cycle.
        if (m_variables.virtualColumnsInProgress() >= Variable::kMaxVirtualColumnNesting)
            throw EvaluationException(QStringLiteral("Virtual columns nested too deeply at ") + m_name,
                                      QStringLiteral("Colonnes virtuelles imbriquées trop profondément à ") + m_name);
        if (!m_variables.beginVirtualColumn(m_name))
            throw EvaluationException(QStringLiteral("Circular reference through the virtual column ") + m_name,
                                      QStringLiteral("Référence circulaire par la colonne virtuelle ") + m_name);
    }
    ~VirtualColumnMark() { m_variables.endVirtualColumn(m_name); }
    VirtualColumnMark(const VirtualColumnMark &) = delete;
    VirtualColumnMark &operator=(const VirtualColumnMark &) = delete;

private:
    Variables &m_variables;
    // A reference, so the string must outlive the mark.
    const QString &m_name;
};

} // namespace

// The parts of a path name, read once.
struct Variable::Path {
    QString head;                  // before the first "."
    std::optional<QString> column; // the second "."-part
    QString pathKey;               // the head without its explicit columns
    std::shared_ptr<Expression> request; // head = head, parsed on first use
    QStringList requestReferences;
    // Kept so that a head that failed to parse is not parsed again: later evaluations rethrow the
    // same exception.
    std::exception_ptr requestError;
};

Variable::Variable(QString name) : m_name(std::move(name))
{
    if (m_name.startsWith(QLatin1Char('#'))) {
        m_path = std::make_unique<Path>();
        // "#ORDER['BUYER'].DATE" gives the head "#ORDER['BUYER']", the column "DATE" and the path
        // key "#ORDER".
        const QStringList parts = m_name.split(QLatin1Char('.'));
        m_path->head = parts.front();
        if (parts.size() > 1)
            m_path->column = parts[1];
        m_path->pathKey = RequestsMgr::pathKeyOf(m_path->head);
    }
}

Variable::~Variable() = default;

TypedValue Variable::parse(const PersistentColumnDescriptor *column, const QString *text)
{
    if (!column)
        return text ? TypedValue::fromText(*text) : TypedValue();
    if (!text)
        return {};
    if (column->type == column_type::number()) {
        if (text->isEmpty())
            return {};
        // A NUMBER column that carries no number settings is read with the default ones.
        const auto *settings = std::get_if<NumberFormatDescriptor>(&column->typeSpecific);
        try {
            return TypedValue::fromReal((settings ? *settings : defaultNumberSettings()).parseFromSheet(*text));
        } catch (const FormatException &) {
            return {};
        }
    }
    if (column->type == column_type::date()) {
        if (text->isEmpty())
            return {};
        CivilDateTime date;
        if (!UIDateValue::tryReadStoredDate(*text, std::get_if<DateSpecificDescriptor>(&column->typeSpecific), date))
            return {};
        return TypedValue::fromDateTime(date.toLocalDateTime());
    }
    return TypedValue::fromText(*text);
}

TypedValue Variable::parseEntry(const PersistentColumnDescriptor *column, const TypedValue &entry)
{
    if (entry.isText())
        return parse(column, &entry.asText());
    if (entry.isNothing())
        return parse(column, nullptr);
    return entry;
}

TypedValue Variable::evaluate(Variables &variables)
{
    // Plain entries can hide cells of the row, so a single one, such as a path key bound by a
    // join, sends the lookup through entry() instead.
    if (!m_path && !variables.hasEntries()) {
        // The common case: a stored column of the row, found through the slot remembered for the
        // row's layout.
        if (const ColumnsLayout *layout = variables.rowLayout()) {
            // Compared by id because a new layout may reuse a freed one's address. Ids start at 1,
            // so the initial 0 matches none. A name the layout lacks is remembered too, as a null
            // m_column. The pointer is followed only after the ids match, while the map keeps that
            // layout alive.
            if (layout->id() != m_layoutId) {
                m_layoutId = layout->id();
                m_column = layout->find(m_name);
            }
            if (m_column) {
                const RowValues *row = variables.row();
                // A slot means something only in the registry it was computed from; a row with
                // another registry is searched by name.
                const auto cell = row->keys().get() == layout->keys() ? row->valueAt(m_column->slot)
                                                                      : row->value(m_name);
                if (!cell)
                    return {};
                if (m_column->reading == ColumnsLayout::Column::Reading::text)
                    return TypedValue::fromText(cell->text());
                return parse(m_column->descriptor, &cell->text());
            }
        }
    }
    if (const std::optional<TypedValue> entry = variables.entry(m_name)) {
        if (entry->isRequestResultCell())
            return *entry;
        return parseEntry(variables.columnDescriptor(m_name), *entry);
    }
    if (m_path)
        return resolvePath(variables);
    return resolveUnknownKey(m_name, variables);
}

TypedValue Variable::resolve(const QString &name, Variables &variables)
{
    Variable node(name);
    return node.eval(variables);
}

TypedValue Variable::resolveUnknownKey(const QString &name, Variables &variables)
{
    if (const std::optional<QString> &sheetName = variables.currentSheet()) {
        // This pointer must live through the computation: the expression text passed on is a
        // reference into the sheet, which the store may replace meanwhile.
        const std::shared_ptr<SheetDatas> sheet = requireStore(variables).getSheetDatas(*sheetName);
        const auto found = sheet->virtualColumns().find(name);
        if (found != sheet->virtualColumns().end())
            return computeVirtualColumn(name, found->second.expression, variables);
    }
    const auto constant = constants().find(name);
    if (constant != constants().end())
        return constant->second;
    throw UnknownVariableException(name);
}

TypedValue Variable::computeVirtualColumn(const QString &name, const QString &expression, Variables &variables)
{
    const VirtualValues *memo = variables.virtualColumns();
    if (!memo)
        throw EvaluationContextException(QStringLiteral("_VIRTUAL_COLUMNS"));
    const auto remembered = memo->find(name);
    // A remembered nothing does not count as computed, so a column that yields nothing is
    // evaluated again at its next use.
    if (remembered != memo->end() && !remembered->second.isNothing())
        return remembered->second;

    TypedValue result;
    {
        // The mark is taken outside the try. If A uses B and B uses A, the second request for A
        // throws here and stores nothing for A; the exception passes into B's computation, whose
        // catch can make it B's error value.
        const VirtualColumnMark mark(variables, name);
        if (expression.isEmpty()) {
            result = TypedValue::fromText(QString());
        } else {
            try {
                const ExpressionCache::Lease tree = ExpressionCache::acquire(expression);
                result = tree->eval(variables);
            } catch (...) {
                // A failure becomes the column's value and is remembered like a result, so the
                // failing expression is not run again for this row.
                result = TypedValue::fromError(std::make_shared<ErrorVariable>(expression, std::current_exception()));
            }
        }
    }
    // The computation may have added other columns: look the map up again.
    (*variables.virtualColumns())[name] = result;
    return result;
}

TypedValue Variable::resolvePath(Variables &variables)
{
    Path &path = *m_path;
    // Covers "#" alone and "#ORDER#", where the last sheet name is missing.
    if (path.head.endsWith(QLatin1Char('#')))
        throw UnknownVariableException(m_name);

    std::optional<RequestResultCell> cell;
    // While a request runs, the combination under test is bound in the map. Names inside the
    // request therefore stop here with that row; without this, evaluating "head = head" would
    // start the same join again without end.
    if (const std::optional<TypedValue> bound = variables.entry(path.pathKey); bound && bound->isRequestResultCell())
        cell = bound->asRequestResultCell();
    if (!cell) {
        if (!path.request && !path.requestError) {
            try {
                // Comparing the head with itself makes a request whose only table reference is
                // this path: "#ORDER#CLIENT" becomes "#ORDER#CLIENT = #ORDER#CLIENT".
                path.request = filterParser().parseOrThrow(path.head + QStringLiteral(" = ") + path.head);
                path.requestReferences = RequestsMgr::collectTableReferences(*path.request);
            } catch (...) {
                path.requestError = std::current_exception();
            }
        }
        if (path.requestError)
            std::rethrow_exception(path.requestError);
        const std::optional<std::vector<Combination>> combinations =
            RequestsMgr::executeRequest(*path.request, path.requestReferences, variables);
        // No value means there is no current sheet to start from, which is an error; an empty list
        // means no joined row, and the path then yields nothing.
        if (!combinations)
            throw EvaluationContextException(QStringLiteral("_CURRENT_SHEET"));
        if (!combinations->empty())
            cell = findCell(combinations->front(), path.pathKey);
    }
    if (!cell)
        return {};
    if (!path.column)
        return TypedValue::fromCell(*cell);

    const std::shared_ptr<SheetDatas> sheet = requireStore(variables).getSheetDatas(cell->sheet);
    const auto column = sheet->columns().find(*path.column);
    // A column the sheet does not define is an error, whereas a missing row or an absent cell
    // below gives nothing.
    if (column == sheet->columns().end())
        throw UnknownVariableException(cell->sheet + QLatin1Char('.') + *path.column);
    const RowValues *row = sheet->getDataByPrimaryKey(cell->primaryKey);
    const auto value = row ? row->value(*path.column) : nullptr;
    if (!value)
        return {};
    return parse(&column->second, &value->text());
}

} // namespace tabulon::expr
