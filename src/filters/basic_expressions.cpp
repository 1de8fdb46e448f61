/*
 * Evaluates the simplest nodes of an expression tree. Literals are read once at construction and
 * then returned, calls without arguments go to a function pointer, and comma nodes gather their
 * operands into one list. Faults are held as exception pointers and raised only on evaluation, so
 * a tree containing them can still be built and printed.
 */
#include "filters/basic_expressions.h"

#include "model/filter_exceptions.h"
#include "utils/logger.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tabulon::expr {

namespace {

bool isQuote(QChar c)
{
    return c == QLatin1Char('\'') || c == QLatin1Char('"');
}

TypedValue readNumber(const QString &text)
{
    // Held in a local because begin and end point into its bytes. std::from_chars ignores the
    // locale, so the decimal separator is always a point.
    const QByteArray latin = text.toLatin1();
    const char *begin = latin.constData();
    const char *end = begin + latin.size();
    const bool real = text.contains(QLatin1Char('.')) || text.contains(QLatin1Char('e'))
        || text.contains(QLatin1Char('E'));
    if (!real) {
        qint64 value = 0;
        const auto result = std::from_chars(begin, end, value);
        // Also catches leftovers after the digits. 9223372036854775807 is accepted; one more is
        // out of range and fails.
        if (result.ec != std::errc() || result.ptr != end)
            throw EvaluationException(QStringLiteral("Number out of range: ") + text,
                                      QStringLiteral("Nombre hors limites : ") + text);
        return TypedValue::fromInteger(value);
    }
    double value = 0;
    const auto result = std::from_chars(begin, end, value);
    // The error code doesn't say on which side the range was left, so the exponent's sign decides:
    // 1e999 becomes infinity, 1e-999 becomes 0.
    if (result.ec == std::errc::result_out_of_range) {
        // Too large gives an infinity, too small a zero, as the usual readers of doubles do.
        const qsizetype exponent = text.indexOf(QLatin1Char('e'), 0, Qt::CaseInsensitive);
        const bool negativeExponent = exponent >= 0 && exponent + 1 < text.size()
            && text.at(exponent + 1) == QLatin1Char('-');
        return TypedValue::fromReal(negativeExponent ? 0.0 : std::numeric_limits<double>::infinity());
    }
    // Refuses a number read only in part: "1.2.3" stops at the second point.
    if (result.ec != std::errc() || result.ptr != end)
        throw EvaluationException(QStringLiteral("Invalid number: ") + text, QStringLiteral("Nombre invalide : ") + text);
    return TypedValue::fromReal(value);
}

} // namespace

// --- Value ---

Value::Value(QString text) : m_text(std::move(text))
{
    // Read once: a tree is evaluated for every row.
    try {
        m_value = read(m_text);
    } catch (...) {
        // Kept rather than thrown, so the node can be built; each evaluation raises it again.
        m_error = std::current_exception();
    }
}

TypedValue Value::read(const QString &text)
{
    if (!text.isEmpty() && isQuote(text.front())) {
        const QChar quote = text.front();
        // Only the same quote character closes the text, so a double quote may stand inside single
        // quotes. There is no escape: for 'abc' the closing quote is at 4, and mid(1, 3) gives
        // abc.
        const qsizetype close = text.indexOf(quote, 1);
        return TypedValue::fromText(close < 0 ? text.mid(1) : text.mid(1, close - 1));
    }
    return readNumber(text);
}

TypedValue Value::evaluate(Variables &)
{
    if (m_error)
        std::rethrow_exception(m_error);
    return m_value;
}

QString Value::toString() const
{
    return QStringLiteral("Value{") + m_text + QLatin1Char('}');
}

// --- SimpleFunction ---

SimpleFunction::SimpleFunction(QString name, Function function) : m_name(std::move(name)), m_function(function) {}

TypedValue SimpleFunction::evaluate(Variables &variables)
{
    return m_function(variables);
}

QString SimpleFunction::toString() const
{
    return QStringLiteral("SimpleFunction{") + m_name + QLatin1Char('}');
}

// --- Parameter ---

Parameter::Parameter(ExpressionPtr left, ExpressionPtr right) : m_left(std::move(left)), m_right(std::move(right))
{
    computeDepth();
}

TypedValue Parameter::evaluate(Variables &variables)
{
    TypedValue left = m_left->eval(variables);
    TypedValue right = m_right->eval(variables);
    // Comma lists nest on the left: for a, b, c the inner node gives [a, b] and this one appends
    // c, giving [a, b, c]. A first argument that is itself a list is extended in the same way, not
    // nested.
    if (left.isList()) {
        left.asList().push_back(std::move(right));
        return left;
    }
    return TypedValue::fromList({std::move(left), std::move(right)});
}

int Parameter::countArguments(const Expression &argument)
{
    // Starts at one for the leftmost argument: a, b, c has two Parameter nodes, hence 3. The right
    // sides are not searched, and the result is never 0.
    int count = 1;
    const Expression *node = &argument;
    while (const auto *parameter = dynamic_cast<const Parameter *>(node)) {
        ++count;
        node = &parameter->left();
    }
    return count;
}

// --- ErrorExpression ---

ErrorExpression::ErrorExpression(std::exception_ptr error) : m_error(std::move(error)) {}

TypedValue ErrorExpression::evaluate(Variables &)
{
    // Needs a non-null pointer, as std::rethrow_exception requires.
    std::rethrow_exception(m_error);
}

QString ErrorExpression::toString() const
{
    return QStringLiteral("ErrorExpression{") + Logger::describe(m_error) + QLatin1Char('}');
}

} // namespace tabulon::expr
