/*
 * Implements the operators of the language in two layers: the functions in `values` compute on
 * finished TypedValues, and the expression nodes evaluate their operands and pass them on.
 * Arithmetic on kinds that do not fit gives nothing instead of throwing, while the logical
 * operators and the table-based type checks throw WrongTypeParameter. Integers stay exact as long
 * as the result fits in 64 bits and become reals beyond that. Comparison yields one three-way
 * result that the comparison nodes turn into a boolean.
 */
#include "filters/operators.h"

#include "filters/variables.h"
#include "model/filter_exceptions.h"

#include <cmath>
#include <limits>

namespace tabulon {

namespace {

// A double, because day counts may be fractional and date differences are divided by it.
constexpr double kMicrosecondsPerDay = 86400.0 * 1000 * 1000;
// Beyond about 12,700 years from 1970 no date-time of the language can lie: the bound keeps the
// calendar computations far from any overflow before the year check.
constexpr qint64 kMaxMicroseconds = qint64(400000000000000000);
// 2^63, exact as a double: the first value above the qint64 range and the magnitude of its
// smallest value.
constexpr double kTwoPow63OfOperators = 9223372036854775808.0;

int sign(qint64 value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

char16_t asciiUpper(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - (u'a' - u'A')) : c;
}

// Three-way comparison that ignores case. An ASCII difference found before any other character
// settles the order at once.
int compareTexts(const QString &a, const QString &b)
{
    // Most texts are ASCII: compare them in upper case without building upper-case copies. Any
    // other character sends both texts through the full case mapping (ß becomes SS).
    const qsizetype common = std::min(a.size(), b.size());
    const char16_t *pa = reinterpret_cast<const char16_t *>(a.constData());
    const char16_t *pb = reinterpret_cast<const char16_t *>(b.constData());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t ca = pa[i];
        const char16_t cb = pb[i];
        // The full mapping can change a text's length, so positions no longer correspond and both
        // texts are compared again from the start.
        if (ca >= 0x80 || cb >= 0x80)
            return sign(a.toUpper().compare(b.toUpper(), Qt::CaseSensitive));
        const char16_t ua = asciiUpper(ca);
        const char16_t ub = asciiUpper(cb);
        // Compared in upper case, so "a" sorts before "B", although its code is higher.
        if (ua != ub)
            return ua < ub ? -1 : 1;
    }
    const QString &longer = a.size() > b.size() ? a : b;
    for (qsizetype i = common; i < longer.size(); ++i) {
        if (longer.at(i).unicode() >= 0x80)
            return sign(a.toUpper().compare(b.toUpper(), Qt::CaseSensitive));
    }
    // The common part is equal, so the shorter text comes first: "ab" before "ABC".
    return sign(qint64(a.size()) - qint64(b.size()));
}

// NaN sorts above all numbers and equals itself. With the plain "<" and ">" tests it would come
// out equal to every number.
int compareReals(double x, double y)
{
    if (std::isnan(x))
        return std::isnan(y) ? 0 : 1;
    if (std::isnan(y))
        return -1;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Compares exactly, without converting the integer to a double, which would round it:
// 9007199254740993 would become equal to 9007199254740992.0, whereas here it is greater.
int compareIntegerWithReal(qint64 i, double r)
{
    // These two bounds also catch the infinities and keep the cast below defined. -2^63 itself
    // fits in a qint64, so the lower test is strict.
    if (std::isnan(r) || r >= kTwoPow63OfOperators)
        return -1;
    if (r < -kTwoPow63OfOperators)
        return 1;
    const double whole = std::trunc(r);
    const qint64 t = qint64(whole);
    if (i != t)
        return i < t ? -1 : 1;
    // The whole parts are equal, so the fraction decides: 2 is below 2.5, and -2 is above -2.5,
    // whose fraction is -0.5.
    const double fraction = r - whole;
    return fraction > 0 ? -1 : (fraction < 0 ? 1 : 0);
}

int compareNumbers(const TypedValue &a, const TypedValue &b)
{
    if (a.isInteger() && b.isInteger())
        return a.asInteger() < b.asInteger() ? -1 : (a.asInteger() > b.asInteger() ? 1 : 0);
    if (a.isReal() && b.isReal())
        return compareReals(a.asReal(), b.asReal());
    if (a.isInteger())
        return compareIntegerWithReal(a.asInteger(), b.asReal());
    // The operands go in swapped, so the sign is turned round.
    return -compareIntegerWithReal(b.asInteger(), a.asReal());
}

} // namespace

namespace values {

// Negative, zero or positive for a before, equal to or after b; nullopt when the two kinds have no
// order, which a comparison node turns into nothing.
std::optional<int> compare(const TypedValue &a, const TypedValue &b)
{
    if (a.isNothing() && b.isNothing())
        return 0;
    if (a.isText() && b.isText())
        return compareTexts(a.asText(), b.asText());
    if (a.isNumber() && b.isNumber())
        return compareNumbers(a, b);
    // Compares instants, so the same moment in local time and in UTC is equal.
    if (a.isDateTime() && b.isDateTime())
        return sign(a.asDateTime().microsecondsSinceEpoch() - b.asDateTime().microsecondsSinceEpoch());
    if (a.isList() && b.isList()) {
        const TypedValue::List &left = a.asList();
        const TypedValue::List &right = b.asList();
        for (size_t i = 0; i < left.size(); ++i) {
            if (i >= right.size())
                throw EvaluationException(QStringLiteral("Cannot compare a list with a shorter one"),
                                          QStringLiteral("Impossible de comparer une liste avec une liste plus courte"));
            // The first pair that differs or cannot be compared decides, and later elements are
            // not looked at: (1, 5) against (2, "x") gives -1.
            const std::optional<int> result = compare(left[i], right[i]);
            if (!result || *result != 0)
                return result;
        }
        return 0;
    }
    if (a.isError() || b.isError())
        return 0;
    if (a.isRequestResultCell() && b.isRequestResultCell())
        return sign(a.asRequestResultCell().primaryKey.compare(b.asRequestResultCell().primaryKey, Qt::CaseSensitive));
    if (a.isBoolean() && b.isBoolean()) {
        if (a.asBoolean() == b.asBoolean())
            return 0;
        // TRUE sorts before FALSE.
        return a.asBoolean() ? -1 : 1;
    }
    return std::nullopt;
}

// Shifts a date-time by a possibly fractional number of days, each of 24 hours: 0.5 adds
// 43200000000 microseconds. Gives nothing when the result leaves the years 1 to 9999.
TypedValue moveByDays(const DateTime &dateTime, double days)
{
    const double shift = std::round(days * kMicrosecondsPerDay);
    // Must precede the cast to qint64 below, which is undefined for NaN, infinities and values out
    // of range.
    if (!std::isfinite(shift) || std::fabs(shift) > double(kMaxMicroseconds))
        return {};
    qint64 moved = 0;
    // A shift within the bound can still carry the sum past it, so the sum is tested as well.
    if (__builtin_add_overflow(dateTime.microsecondsSinceEpoch(), qint64(shift), &moved)
        || moved > kMaxMicroseconds || moved < -kMaxMicroseconds)
        return {};
    // Keeps the zone kind of the input, and the year check that follows reads the year in that
    // zone.
    const DateTime result = DateTime::fromMicrosecondsSinceEpoch(moved, dateTime.isUtc());
    if (result.year() < 1 || result.year() > 9999)
        return {};
    return TypedValue::fromDateTime(result);
}

TypedValue add(const TypedValue &a, const TypedValue &b)
{
    if (a.isNumber() && b.isNumber()) {
        if (a.isInteger() && b.isInteger()) {
            qint64 sum = 0;
            // On overflow control falls through to the real sum: 9223372036854775807 + 1 gives
            // about 9.22e18 as a real. Subtraction and multiplication do the same.
            if (!__builtin_add_overflow(a.asInteger(), b.asInteger(), &sum))
                return TypedValue::fromInteger(sum);
        }
        return TypedValue::fromReal(a.toDouble() + b.toDouble());
    }
    if (a.isText() && b.isText())
        return TypedValue::fromText(a.asText() + b.asText());
    // A number counts as days and may stand on either side of the date-time.
    if (a.isDateTime() && b.isNumber())
        return moveByDays(a.asDateTime(), b.toDouble());
    if (a.isNumber() && b.isDateTime())
        return moveByDays(b.asDateTime(), a.toDouble());
    return {};
}

TypedValue subtract(const TypedValue &a, const TypedValue &b)
{
    if (a.isNumber() && b.isNumber()) {
        if (a.isInteger() && b.isInteger()) {
            qint64 difference = 0;
            if (!__builtin_sub_overflow(a.asInteger(), b.asInteger(), &difference))
                return TypedValue::fromInteger(difference);
        }
        return TypedValue::fromReal(a.toDouble() - b.toDouble());
    }
    // Just this order is accepted; a number minus a date-time gives nothing.
    if (a.isDateTime() && b.isNumber())
        return moveByDays(a.asDateTime(), -b.toDouble());
    if (a.isDateTime() && b.isDateTime()) {
        qint64 elapsed = 0;
        // A difference too large for 64 bits is computed in doubles, at some loss of precision.
        if (__builtin_sub_overflow(a.asDateTime().microsecondsSinceEpoch(), b.asDateTime().microsecondsSinceEpoch(),
                                   &elapsed))
            return TypedValue::fromReal(
                (double(a.asDateTime().microsecondsSinceEpoch()) - double(b.asDateTime().microsecondsSinceEpoch()))
                / kMicrosecondsPerDay);
        // The result is in days and is a real even when whole: 36 hours apart gives 1.5.
        return TypedValue::fromReal(double(elapsed) / kMicrosecondsPerDay);
    }
    return {};
}

TypedValue multiply(const TypedValue &a, const TypedValue &b)
{
    if (!a.isNumber() || !b.isNumber())
        return {};
    if (a.isInteger() && b.isInteger()) {
        qint64 product = 0;
        if (!__builtin_mul_overflow(a.asInteger(), b.asInteger(), &product))
            return TypedValue::fromInteger(product);
    }
    // Reached for real operands and for an integer product that does not fit.
    return TypedValue::fromReal(a.toDouble() * b.toDouble());
}

TypedValue divide(const TypedValue &a, const TypedValue &b)
{
    if (!a.isNumber() || !b.isNumber())
        return {};
    // The quotient is a real even for integers: 6 / 3 gives 2.0. A zero divisor does not throw;
    // floating-point division gives an infinity or NaN.
    return TypedValue::fromReal(a.toDouble() / b.toDouble());
}

// The operand must be a number: whatever is not an integer is read as a real.
TypedValue negate(const TypedValue &number)
{
    if (number.isInteger()) {
        // -2^63 has no positive counterpart in 64 bits, so its negation is given as a real.
        if (number.asInteger() == std::numeric_limits<qint64>::min())
            return TypedValue::fromReal(kTwoPow63OfOperators);
        return TypedValue::fromInteger(-number.asInteger());
    }
    return TypedValue::fromReal(-number.asReal());
}

} // namespace values

void _checkType(const TypedValue &value, ParamType type, const std::optional<QString> &paramName,
                const QString &functionName)
{
    // An empty value fits all parameter types, so callers must still test the kind before using a
    // typed accessor.
    if (value.isNothing())
        return;
    // Stays false for a type without a case below, so a new ParamType is rejected until it gets
    // one.
    bool passes = false;
    switch (type) {
    case ParamType::number:
        passes = value.isNumber();
        break;
    case ParamType::date:
        passes = value.isDateTime();
        break;
    case ParamType::string:
        passes = value.isText();
        break;
    case ParamType::condition:
        passes = value.isBoolean();
        break;
    case ParamType::column:
    case ParamType::collection:
    case ParamType::any:
        passes = true;
        break;
    }
    if (!passes)
        throw WrongTypeParameter(paramName, functionName);
}

void _checkOperatorParam(const TypedValue &value, const QString &operatorName)
{
    // Looks at the first parameter alone, which is enough for the one-operand operators that call
    // it. An operator without an entry or without parameters is accepted unchecked.
    const FunctionDef *def = findOperatorDef(operatorName);
    if (!def || def->params.isEmpty())
        return;
    const ParamDef &first = def->params.front();
    if (first.type != ParamType::any)
        _checkType(value, first.type, first.name, operatorName);
}

namespace expr {

// --- Binary ---

Binary::Binary(Op op, ExpressionPtr left, ExpressionPtr right)
    : m_op(op), m_left(std::move(left)), m_right(std::move(right))
{
    // Runs in the body, once the operands have been moved into the members; the constructor
    // parameters are empty by then.
    computeDepth();
}

QString Binary::operatorName() const
{
    return m_op == Op::andOp ? QStringLiteral("AND") : QStringLiteral("OR");
}

// Both sides must be boolean even when the left one settles the result: FALSE AND an empty value
// throws, naming "right".
TypedValue Binary::combine(Op op, const TypedValue &left, const TypedValue &right)
{
    const QString name = op == Op::andOp ? QStringLiteral("AND") : QStringLiteral("OR");
    if (!left.isBoolean())
        throw WrongTypeParameter(QStringLiteral("left"), name);
    if (!right.isBoolean())
        throw WrongTypeParameter(QStringLiteral("right"), name);
    // With TRUE on the left, AND equals its right side; with FALSE on the left, so does OR.
    if (op == Op::andOp)
        return left.asBoolean() ? right : TypedValue::fromBoolean(false);
    return left.asBoolean() ? TypedValue::fromBoolean(true) : right;
}

// No short circuit: the right side is evaluated whatever the left gives, so an exception raised
// there surfaces even after FALSE AND.
TypedValue Binary::evaluate(Variables &variables)
{
    const TypedValue left = m_left->eval(variables);
    const TypedValue right = m_right->eval(variables);
    return combine(m_op, left, right);
}

// --- Comparison and arithmetic ---

BinaryOperands::BinaryOperands(ExpressionPtr left, ExpressionPtr right)
    : m_left(std::move(left)), m_right(std::move(right))
{
    computeDepth();
}

TypedValue ComparisonBinary::evaluate(Variables &variables)
{
    const TypedValue left = m_left->eval(variables);
    const TypedValue right = m_right->eval(variables);
    const std::optional<int> comparison = values::compare(left, right);
    // Values of kinds without an order give nothing, not FALSE, for whichever comparison operator
    // is used.
    if (!comparison)
        return {};
    return TypedValue::fromBoolean(holds(*comparison));
}

TypedValue AddBinary::evaluate(Variables &variables)
{
    // Kept in a variable so that the left operand is evaluated first; C++ leaves the order of
    // function arguments open. The other arithmetic nodes do the same.
    const TypedValue left = m_left->eval(variables);
    return values::add(left, m_right->eval(variables));
}

TypedValue SubstractBinary::evaluate(Variables &variables)
{
    const TypedValue left = m_left->eval(variables);
    return values::subtract(left, m_right->eval(variables));
}

TypedValue MultiplyBinary::evaluate(Variables &variables)
{
    const TypedValue left = m_left->eval(variables);
    return values::multiply(left, m_right->eval(variables));
}

TypedValue DivideBinary::evaluate(Variables &variables)
{
    const TypedValue left = m_left->eval(variables);
    return values::divide(left, m_right->eval(variables));
}

// --- One operand ---

UnaryExpression::UnaryExpression(ExpressionPtr argument) : m_argument(std::move(argument))
{
    computeDepth();
}

TypedValue Not::evaluate(Variables &variables)
{
    const TypedValue value = m_argument->eval(variables);
    // Throws for a value of the wrong type but lets an empty one pass, which then falls through to
    // nothing: NOT of an empty value is empty, not TRUE.
    _checkOperatorParam(value, QStringLiteral("NOT"));
    if (value.isBoolean())
        return TypedValue::fromBoolean(!value.asBoolean());
    return {};
}

TypedValue Negate::evaluate(Variables &variables)
{
    const TypedValue value = m_argument->eval(variables);
    _checkOperatorParam(value, QStringLiteral("NEGATE"));
    // This test is what allows the call, since negate() does not check for a number itself.
    if (value.isNumber())
        return values::negate(value);
    return {};
}

} // namespace expr

} // namespace tabulon
