/*
 * Evaluates the aggregate functions over the rows that a path reaches. The shared evaluate()
 * clears the accumulator, splits the argument into a collection and an optional condition on first
 * use, and runs a request that yields combinations of cells. For each combination it finds the
 * row, tests the condition and passes the column's value to the subclass's processValue();
 * getResult() then gives the total. The parsed request stays in the node between evaluations,
 * while the accumulator starts afresh each time.
 */
#include "filters/aggregates.h"

#include "filters/basic_expressions.h"
#include "filters/filter_parser.h"
#include "filters/functions.h"
#include "filters/requests_mgr.h"
#include "filters/store_api.h"
#include "filters/variable.h"
#include "filters/variables.h"
#include "model/filter_exceptions.h"
#include "model/sheet_datas.h"

#include <QHash>

#include <cmath>
#include <functional>

namespace tabulon::expr {

namespace {

// Folds one more value into a hash. The shifts of the seed make the result depend on the order of
// the calls, so lists with the same items in another order usually hash differently.
size_t mix(size_t seed, size_t value)
{
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

} // namespace

// --- ConditionalAggregateExpression ---

ConditionalAggregateExpression::ConditionalAggregateExpression(ExpressionPtr argument)
    : m_argument(std::move(argument))
{
    computeDepthFrom({m_argument.get()});
}

ConditionalAggregateExpression::~ConditionalAggregateExpression() = default;

void ConditionalAggregateExpression::_ensureParsed()
{
    if (m_parsed)
        return;
    // Set before the work, so a failing parse is not retried; its error is kept in m_requestError
    // instead.
    m_parsed = true;
    if (auto *parameter = dynamic_cast<Parameter *>(m_argument.get())) {
        // Both pointers look into the tree that m_argument owns and live as long as it does. With
        // a third argument, the left side is itself a Parameter, not a Variable, so no collection
        // path is set and evaluate() refuses the call.
        m_collection = &parameter->left();
        m_condition = &parameter->right();
    } else {
        m_collection = m_argument.get();
        m_condition = nullptr;
    }
    const auto *collection = dynamic_cast<const Variable *>(m_collection);
    if (!collection)
        return;
    const QString path = collection->name();
    m_collectionPath = path;
    // Comparing each reference with itself names it in the request without adding a test of its
    // own: SUM(#PURCHASE.AMOUNT) gives "#PURCHASE.AMOUNT = #PURCHASE.AMOUNT". The condition
    // contributes only its references here; evaluate() applies the condition itself to each
    // combination.
    QString text = path + QStringLiteral(" = ") + path;
    if (m_condition) {
        for (const QString &reference : RequestsMgr::collectTableReferences(*m_condition))
            text += QStringLiteral(" AND ") + reference + QStringLiteral(" = ") + reference;
    }
    try {
        m_request = filterParser().parseOrThrow(text);
        m_requestReferences = RequestsMgr::collectTableReferences(*m_request);
    } catch (...) {
        m_requestError = std::current_exception();
    }
    // "#PURCHASE.AMOUNT" gives the column AMOUNT and a key made from "#PURCHASE". A path without a
    // point leaves m_column empty, and evaluate() then reads the sheet's primary key column.
    const QStringList parts = path.split(QLatin1Char('.'));
    if (parts.size() == 2)
        m_column = parts[1];
    m_pathKey = RequestsMgr::pathKeyOf(parts.front());
}

TypedValue ConditionalAggregateExpression::evaluate(Variables &variables)
{
    const QString name = getDisplayName();
    validateFunctionParams(name, m_argument.get());
    // Without this, values from the node's previous evaluation would be added to this one.
    resetAccumulator();
    _ensureParsed();
    if (!m_collectionPath)
        throw RequestException(QStringLiteral("The first parameter of ") + name
                                   + QStringLiteral(" function must be a variable"),
                               QStringLiteral("Le premier paramètre de la fonction ") + name
                                   + QStringLiteral(" doit être une variable"));
    if (!m_collectionPath->startsWith(QLatin1Char('#')))
        throw WrongTypeParameter(QStringLiteral("collection"), name);
    // Must precede any use of m_request, which is null when its parse failed.
    if (m_requestError)
        std::rethrow_exception(m_requestError);

    if (variables.mockEvaluation()) {
        // Validation on sample rows: the joins must be buildable and the condition a condition.
        if (!variables.store())
            throw EvaluationContextException(QStringLiteral("_STORE"));
        // Called only for the errors it may raise; its result is not used.
        RequestsMgr::buildJoinedRequest(m_requestReferences, *variables.store(), variables);
        // No row is fed in this mode, so the result is that of an empty accumulator: 0 for a
        // count, a sum or an average, nothing for Min and Max.
        if (!m_condition)
            return getResult();
        const TypedValue value = m_condition->eval(variables);
        if (!value.isNothing() && !value.isBoolean())
            throw WrongTypeParameter(QStringLiteral("condition"), name);
        return getResult();
    }

    const std::optional<std::vector<Combination>> combinations = RequestsMgr::executeRequest(*m_request, m_requestReferences, variables);
    if (!combinations)
        throw EvaluationContextException(QStringLiteral("_CURRENT_SHEET"));
    const std::shared_ptr<const StoreApi> store = variables.store();
    // Keeps each sheet for the length of the loop, so combinations on the same sheet share one
    // lookup.
    QHash<QString, std::shared_ptr<SheetDatas>> sheets;
    for (const Combination &combination : *combinations) {
        // A combination without a cell for the collection, or whose column or row can't be found,
        // is skipped and does not count in an average either. Cells are not deduplicated: one
        // present in two combinations is fed twice.
        const std::optional<RequestResultCell> cell = findCell(combination, m_pathKey);
        if (!cell)
            continue;
        std::shared_ptr<SheetDatas> &sheet = sheets[cell->sheet];
        if (!sheet)
            sheet = store->getSheetDatas(cell->sheet);
        const QString &columnName = m_column ? *m_column : sheet->primaryKey();
        const auto column = sheet->columns().find(columnName);
        if (column == sheet->columns().end())
            continue;
        const RowValues *row = sheet->getDataByPrimaryKey(cell->primaryKey);
        if (!row)
            continue;
        if (m_condition) {
            // Each combination gets its own Variables, on which its cells are bound under their
            // path keys, so the condition reads the row at hand.
            Variables rowVariables(variables);
            for (const auto &[pathKey, bound] : combination)
                rowVariables.set(pathKey, TypedValue::fromCell(bound));
            rowVariables.setAggregateRowContext(true);
            const TypedValue keep = m_condition->eval(rowVariables);
            if (!keep.isNothing() && !keep.isBoolean())
                throw WrongTypeParameter(QStringLiteral("condition"), name);
            // A condition that gives nothing drops the row, as false does; a value of another
            // kind, such as a number, has already raised an error.
            if (!keep.isBoolean() || !keep.asBoolean())
                continue;
        }
        // An absent cell is not fed at all, unlike one that parses to nothing, which still counts
        // in Average's divisor.
        if (const auto value = row->value(columnName))
            processValue(Variable::parse(&column->second, &value->text()));
    }
    return getResult();
}

// --- Accumulators ---

void Count::processValue(const TypedValue &value)
{
    if (!value.isNothing())
        ++m_count;
}

size_t CountDistinct::Hash::operator()(const TypedValue &value) const
{
    // The kind starts the seed, so the integer 1 and the real 1.0 get different seeds. Values that
    // compare equal must hash alike, or the set would keep both.
    size_t seed = size_t(value.kind());
    switch (value.kind()) {
    case TypedValue::Kind::nothing:
        return seed;
    case TypedValue::Kind::text:
        return mix(seed, qHash(value.asText()));
    case TypedValue::Kind::integer:
        return mix(seed, std::hash<qint64>()(value.asInteger()));
    case TypedValue::Kind::real:
        // 0 and -0 are equal values: one hash.
        return mix(seed, value.asReal() == 0 ? 0 : std::hash<double>()(value.asReal()));
    case TypedValue::Kind::boolean:
        return mix(seed, value.asBoolean() ? 1 : 0);
    case TypedValue::Kind::dateTime:
        return mix(seed, std::hash<qint64>()(value.asDateTime().microsecondsSinceEpoch()));
    case TypedValue::Kind::list:
        for (const TypedValue &item : value.asList())
            seed = mix(seed, (*this)(item));
        return seed;
    case TypedValue::Kind::requestResultCell:
        return mix(mix(seed, qHash(value.asRequestResultCell().sheet)), qHash(value.asRequestResultCell().primaryKey));
    case TypedValue::Kind::error:
        // Errors are hashed by the identity of the object they point to, not by their message.
        return mix(seed, std::hash<const void *>()(value.errorPointer().get()));
    }
    return seed;
}

void CountDistinct::processValue(const TypedValue &value)
{
    if (!value.isNothing())
        m_values.insert(value);
}

void Sum::processValue(const TypedValue &value)
{
    // Values that aren't numbers are ignored; with none at all the sum stays the integer 0.
    if (value.isNumber())
        m_sum = values::add(m_sum, value);
}

void Average::processValue(const TypedValue &value)
{
    if (value.isNumber())
        m_sum = values::add(m_sum, value);
    // Outside the test on purpose of the divisor: 10, nothing and 20 give 30 / 3 = 10, not 15.
    ++m_count;
}

TypedValue Average::getResult() const
{
    // Avoids dividing by zero when no row was fed. This 0 is an integer, whereas other averages
    // are reals.
    if (m_count == 0)
        return TypedValue::fromInteger(0);
    return TypedValue::fromReal(m_sum.toDouble() / double(m_count));
}

void Average::resetAccumulator()
{
    m_count = 0;
    m_sum = TypedValue::fromInteger(0);
}

void Min::processValue(const TypedValue &value)
{
    // Nothing doubles as "no value yet", so a leading nothing is replaced by the next value.
    if (m_current.isNothing()) {
        m_current = value;
        return;
    }
    const std::optional<int> comparison = values::compare(value, m_current);
    // Values that can't be compared leave the current one in place, so with mixed kinds the first
    // value fed decides.
    if (comparison && *comparison < 0)
        m_current = value;
}

void Max::processValue(const TypedValue &value)
{
    if (m_current.isNothing()) {
        m_current = value;
        return;
    }
    const std::optional<int> comparison = values::compare(value, m_current);
    // Strictly greater: among equal values the first one fed is kept.
    if (comparison && *comparison > 0)
        m_current = value;
}

} // namespace tabulon::expr
