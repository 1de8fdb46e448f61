/*
 * Evaluates the date, number and logic functions of the language and checks their arguments
 * against the function table. A node evaluates its argument expression, validates the values and
 * then computes a TypedValue: a misfit in count or type throws, while an empty or out-of-range
 * value mostly gives nothing. A call with several arguments holds them as one left-nested
 * Parameter chain; DATE and DATEDIF evaluate it to a list, whereas IF takes it apart to leave one
 * branch unevaluated. The calendar arithmetic runs on plain day numbers, so it is independent of
 * time zones. The clock pointer is shared by all evaluations.
 */
#include "filters/functions.h"

#include "filters/basic_expressions.h"
#include "filters/store_api.h"
#include "filters/variable.h"
#include "filters/variables.h"
#include "model/filter_exceptions.h"
#include "model/sheet_datas.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace tabulon {

namespace {

// Null means the system clock; localNow() looks at it on each call, so a replacement takes effect
// at once.
ExpressionClock g_clock = nullptr;

// 2^63, the first value above the qint64 range. It is exact as a double, which the largest qint64
// is not, so range tests compare with a strict "<" against it.
constexpr double kTwoPow63 = 9223372036854775808.0;

DateTime localNow()
{
    return g_clock ? g_clock() : DateTime::nowLocal();
}

// Days from 1970-01-01 of a proleptic Gregorian date, for any year (year 0 and before included).
qint64 daysFromCivil(qint64 year, qint64 month, qint64 day)
{
    // Years are counted from March, which puts the leap day at the end; January and February
    // therefore belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // An era is 400 years, or 146097 days. Division truncates toward zero, so negative years are
    // shifted first: year -1 must land in era -1, not 0.
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    // (153 * m + 2) / 5 is the number of days before month m counted from March: 31 for April (m =
    // 1), 61 for May (m = 2).
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 is the day number of 1970-01-01 counted from 0000-03-01. For that date the era is 4
    // and dayOfEra 135080, so 584388 + 135080 - 719468 gives 0.
    return era * 146097 + dayOfEra - 719468;
}

// The inverse of daysFromCivil(), with the same March-based years and 400-year eras; the two must
// be changed together.
void civilFromDays(qint64 days, qint64 &year, qint64 &month, qint64 &day)
{
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    // Takes the leap days out before dividing by 365, so that the last day of a leap year does not
    // spill into the next year.
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

// Division rounded down, where C++ rounds toward zero: -1 / 12 gives -1 here instead of 0. Month
// roll-over before year 0 depends on it.
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// A local day from components that may roll over; none outside the years 1 to 9999.
std::optional<DateTime> rolledOverDate(double yearPart, double monthPart, double dayPart)
{
    // Past a billion, no roll-over can land in the years 1 to 9999; the bound also keeps the
    // arithmetic below far from overflow.
    constexpr double kLimit = 1e9;
    for (const double part : {yearPart, monthPart, dayPart}) {
        // Must come before the casts below: converting NaN or an infinity to an integer is
        // undefined.
        if (!std::isfinite(part) || std::fabs(part) > kLimit)
            return std::nullopt;
    }
    // Fractions are dropped toward zero, so a month of 2.9 counts as 2.
    const qint64 year = qint64(std::trunc(yearPart));
    const qint64 month = qint64(std::trunc(monthPart));
    const qint64 day = qint64(std::trunc(dayPart));
    // Months are counted from zero so that overflow carries into the year. Year 2024, month 14
    // gives 24301, which splits into 2025 and month 2; month 0 gives 24287, which is December
    // 2023.
    const qint64 totalMonths = year * 12 + (month - 1);
    const qint64 normalYear = floorDiv(totalMonths, 12);
    const qint64 normalMonth = totalMonths - normalYear * 12 + 1;
    // The day is an offset from the first of the month, so it rolls over too: day 0 is the last
    // day of the month before, and 30 February 2023 becomes 2 March.
    const qint64 days = daysFromCivil(normalYear, normalMonth, 1) + (day - 1);
    qint64 y = 0;
    qint64 m = 0;
    qint64 d = 0;
    civilFromDays(days, y, m, d);
    // Tested after the roll-over, since year 10000 with month 0 is still a valid day in 9999.
    if (y < 1 || y > 9999)
        return std::nullopt;
    return DateTime::local(int(y), int(m), int(d));
}

// The arguments of a call whose count was checked: its argument expression is a left-nested
// Parameter chain of `count` elements.
std::vector<Expression *> argumentList(Expression &argument, int count)
{
    // For three arguments the chain is ((a, b), c): c is taken from the right at position 2, b at
    // position 1, and the node that remains is a. The casts are unchecked, so `count` must match
    // the chain and be at least 1. The pointers still belong to the tree.
    std::vector<Expression *> arguments(size_t(count), nullptr);
    Expression *node = &argument;
    for (int position = count - 1; position > 0; --position) {
        auto &parameter = static_cast<expr::Parameter &>(*node);
        arguments[size_t(position)] = &parameter.right();
        node = &parameter.left();
    }
    arguments[0] = node;
    return arguments;
}

} // namespace

void validateFunctionParams(const QString &name, const Expression *paramExpr,
                            const std::optional<std::vector<TypedValue>> &evaluatedValues)
{
    // An unknown name is a programming error, not a mistake in the user's expression, hence the
    // logic_error.
    const FunctionDef *def = findFunctionDef(name);
    if (!def)
        throw std::logic_error("No function table entry for " + name.toStdString());
    const int required = def->requiredCount();
    const int total = int(def->params.size());
    if (paramExpr) {
        const int count = expr::Parameter::countArguments(*paramExpr);
        if (count < required || count > total)
            throw WrongNumberOfParameters(name);
        if (total > 0 && def->params.front().type == ParamType::column
            && !dynamic_cast<const expr::Variable *>(paramExpr))
            throw WrongTypeParameter(def->params.front().name, name);
    }
    if (!evaluatedValues)
        return;
    // The value count matters just when there is no expression to count. IF relies on this: it
    // passes its expression along with the condition alone, one value for three parameters.
    if (!paramExpr) {
        const int count = int(evaluatedValues->size());
        if (count < required || count > total)
            throw WrongNumberOfParameters(name);
    }
    for (size_t i = 0; i < evaluatedValues->size() && i < size_t(total); ++i) {
        const ParamDef &param = def->params[qsizetype(i)];
        if (param.type != ParamType::collection)
            _checkType((*evaluatedValues)[i], param.type, param.name, name);
    }
}

// Rebuilt from its parts to drop seconds and below, so calls within the same minute give equal
// values.
TypedValue now(Variables &)
{
    const DateTime time = localNow();
    return TypedValue::fromDateTime(DateTime::local(time.year(), time.month(), time.day(), time.hour(), time.minute()));
}

TypedValue today(Variables &)
{
    const DateTime time = localNow();
    return TypedValue::fromDateTime(DateTime::local(time.year(), time.month(), time.day()));
}

void setExpressionClock(ExpressionClock clock)
{
    g_clock = clock;
}

namespace expr {

TypedValue Current::evaluate(Variables &variables)
{
    const TypedValue value = m_argument->eval(variables);
    // Gives nothing when the argument is not text, names another sheet, or no item id is set.
    if (variables.sheetName() && value.isText() && value.asText() == *variables.sheetName())
        return variables.sheetItemId() ? TypedValue::fromText(*variables.sheetItemId()) : TypedValue();
    return {};
}

TypedValue Date::evaluate(Variables &variables)
{
    const QString name = QStringLiteral("DATE");
    validateFunctionParams(name, m_argument.get());
    // The argument count was checked on the tree; this checks that evaluation really gave the
    // three values indexed below.
    const TypedValue value = m_argument->eval(variables);
    if (!value.isList() || value.asList().size() != 3)
        throw WrongNumberOfParameters(name);
    const TypedValue::List &parts = value.asList();
    validateFunctionParams(name, nullptr, parts);
    const char *names[] = {"year", "month", "day"};
    // The type check lets nothing through, so an empty part gets this far and is reported here
    // under its own name.
    for (int i = 0; i < 3; ++i) {
        if (!parts[size_t(i)].isNumber())
            throw WrongTypeParameter(QString::fromLatin1(names[i]), name);
    }
    const auto date = rolledOverDate(parts[0].toDouble(), parts[1].toDouble(), parts[2].toDouble());
    return date ? TypedValue::fromDateTime(*date) : TypedValue();
}

TypedValue Day::evaluate(Variables &variables)
{
    const TypedValue value = m_argument->eval(variables);
    validateFunctionParams(QStringLiteral("DAY"), nullptr, std::vector<TypedValue>{value});
    // An empty value passes the check above and comes out as nothing; MONTH and YEAR do the same.
    return value.isDateTime() ? TypedValue::fromInteger(value.asDateTime().day()) : TypedValue();
}

TypedValue Month::evaluate(Variables &variables)
{
    const TypedValue value = m_argument->eval(variables);
    validateFunctionParams(QStringLiteral("MONTH"), nullptr, std::vector<TypedValue>{value});
    return value.isDateTime() ? TypedValue::fromInteger(value.asDateTime().month()) : TypedValue();
}

TypedValue Year::evaluate(Variables &variables)
{
    const TypedValue value = m_argument->eval(variables);
    validateFunctionParams(QStringLiteral("YEAR"), nullptr, std::vector<TypedValue>{value});
    return value.isDateTime() ? TypedValue::fromInteger(value.asDateTime().year()) : TypedValue();
}

TypedValue DateDif::evaluate(Variables &variables)
{
    const QString name = QStringLiteral("DATEDIF");
    validateFunctionParams(name, m_argument.get());
    const TypedValue value = m_argument->eval(variables);
    if (!value.isList() || value.asList().size() != 3)
        return {};
    const TypedValue::List &parts = value.asList();
    validateFunctionParams(name, nullptr, parts);
    // Empty parts pass the type check, so they are caught here before the typed accessors are
    // used.
    if (!parts[0].isDateTime() || !parts[1].isDateTime() || !parts[2].isText())
        return {};
    const DateTime &start = parts[0].asDateTime();
    const DateTime &end = parts[1].asDateTime();
    const QString &unit = parts[2].asText();
    // Units match in upper case alone. Days are calendar days, whatever the time: 23:59 to 00:01
    // the next day is 1.
    if (unit == QLatin1String("D")) {
        return TypedValue::fromInteger(daysFromCivil(end.year(), end.month(), end.day())
                                       - daysFromCivil(start.year(), start.month(), start.day()));
    }
    if (unit != QLatin1String("M") && unit != QLatin1String("Y"))
        return {};
    // The calendar period from start to end: whole months, less one when the end's day of the
    // month has not reached the start's (the other way round when end comes first).
    qint64 months = (qint64(end.year()) * 12 + end.month()) - (qint64(start.year()) * 12 + start.month());
    // From 31 January to 28 February the month difference is 1 but the day difference is -3, so no
    // whole month has passed. From 15 March back to 20 January, -2 becomes -1.
    const int days = end.day() - start.day();
    if (months > 0 && days < 0)
        --months;
    else if (months < 0 && days > 0)
        ++months;
    // The division truncates toward zero, so 11 months either way is 0 years.
    return TypedValue::fromInteger(unit == QLatin1String("M") ? months : months / 12);
}

TypedValue Int::evaluate(Variables &variables)
{
    const TypedValue value = m_argument->eval(variables);
    validateFunctionParams(QStringLiteral("INT"), nullptr, std::vector<TypedValue>{value});
    // Returned untouched: a detour through double would lose digits beyond 2^53.
    if (value.isInteger())
        return value;
    if (!value.isReal() || !std::isfinite(value.asReal()))
        return {};
    // Rounds down, not toward zero: -2.5 gives -3.
    const double floor = std::floor(value.asReal());
    if (floor >= -kTwoPow63 && floor < kTwoPow63)
        return TypedValue::fromInteger(qint64(floor));
    return TypedValue::fromReal(floor);
}

TypedValue Abs::evaluate(Variables &variables)
{
    const TypedValue value = m_argument->eval(variables);
    validateFunctionParams(QStringLiteral("ABS"), nullptr, std::vector<TypedValue>{value});
    // negate() handles the smallest integer, whose absolute value does not fit in 64 bits.
    if (value.isInteger())
        return value.asInteger() < 0 ? values::negate(value) : value;
    if (value.isReal())
        return TypedValue::fromReal(std::fabs(value.asReal()));
    return {};
}

TypedValue HasValue::evaluate(Variables &variables)
{
    validateFunctionParams(QStringLiteral("HASVALUE"), m_argument.get());
    // The cast is unchecked and needs a bare name; the validation above enforces that for a
    // parameter of type COLUMN.
    const QString &name = static_cast<const Variable &>(*m_argument).name();
    const auto isFilled = [](const TypedValue &value) {
        return !value.isNothing() && !(value.isText() && value.asText().isEmpty());
    };
    const std::optional<TypedValue> entry = variables.entry(name);
    // Without an entry of its own, the name is judged by what it resolves to.
    if (!entry)
        return TypedValue::fromBoolean(isFilled(Variable::resolve(name, variables)));
    if (!isFilled(*entry))
        return TypedValue::fromBoolean(false);
    const PersistentColumnDescriptor *column = variables.columnDescriptor(name);
    // A filled reference counts as a value just when its key exists in the referenced sheet.
    // Without a store that test is skipped.
    if (column && column->type == column_type::reference() && !column->reference.isEmpty() && variables.store()) {
        const std::shared_ptr<SheetDatas> referenced = variables.store()->getSheetDatas(column->reference);
        if (!referenced->containsPrimaryKey(entry->toString()))
            return TypedValue::fromBoolean(false);
    }
    // A filled entry can still resolve to nothing, which counts as no value.
    return TypedValue::fromBoolean(!Variable::resolve(name, variables).isNothing());
}

TypedValue If::evaluate(Variables &variables)
{
    const QString name = QStringLiteral("IF");
    validateFunctionParams(name, m_argument.get());
    const std::vector<Expression *> arguments = argumentList(*m_argument, 3);
    const TypedValue condition = arguments[0]->eval(variables);
    // Checks the condition before a branch is chosen; the unevaluated branches are not
    // type-checked.
    validateFunctionParams(name, m_argument.get(), std::vector<TypedValue>{condition});
    // An empty condition passes the check and gives nothing, with neither branch evaluated.
    if (!condition.isBoolean())
        return {};
    return arguments[condition.asBoolean() ? 1 : 2]->eval(variables);
}

} // namespace expr

} // namespace tabulon
