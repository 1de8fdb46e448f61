/*
 * Composes the what() text of each failure and stores the pieces it was built from, so a handler
 * can word its own message without taking what() apart. The constructors that keep their
 * parameters share one order: the base initializer reads them while they still hold their text,
 * then the members take them over. C++ initializes a base before the members, so the text is
 * complete before std::move empties a parameter. No argument is checked: an empty name just leaves
 * a gap in the sentence.
 */
#include "model/filter_exceptions.h"

namespace tabulon {

namespace {

// toStdString() gives UTF-8, so a reader of what() has to decode it as UTF-8 to keep accented
// names intact.
std::string text(const QString &value)
{
    return value.toStdString();
}

} // namespace

// The position goes into what() alone: "Bad token" at 4 gives what() "Bad token at position 4",
// while message() stays "Bad token".
ParserException::ParserException(QString message, int position)
    : std::runtime_error(text(message + QStringLiteral(" at position ") + QString::number(position))),
      m_message(std::move(message)),
      m_position(position)
{
}

FilterUnknownFunctionException::FilterUnknownFunctionException(QString functionName)
    : std::runtime_error(text(QStringLiteral("The function ") + functionName + QStringLiteral(" does not exist."))),
      m_functionName(std::move(functionName))
{
}

MissingOperandException::MissingOperandException(QString op)
    : std::runtime_error(text(QStringLiteral("Missing operand for operator '") + op + QLatin1Char('\''))),
      m_operator(std::move(op))
{
}

WrongNumberOfParameters::WrongNumberOfParameters(QString functionName)
    : std::runtime_error(
          text(QStringLiteral("Wrong number of parameters in ") + functionName + QStringLiteral(" function"))),
      m_functionName(std::move(functionName))
{
}

// With the parameter "x" of "F" the text is "Incorrect parameter type for x in F"; without a name
// the middle part, its trailing blank included, drops out.
WrongTypeParameter::WrongTypeParameter(std::optional<QString> paramName, QString functionName)
    : std::runtime_error(text(QStringLiteral("Incorrect parameter type ")
                              + (paramName ? QStringLiteral("for ") + *paramName + QLatin1Char(' ') : QString())
                              + QStringLiteral("in ") + functionName)),
      m_paramName(std::move(paramName)),
      m_functionName(std::move(functionName))
{
}

FilterUnreachableRelationShip::FilterUnreachableRelationShip(QString sourceTable, QString tableName)
    : std::runtime_error(text(QStringLiteral("Sheet '") + sourceTable + QStringLiteral("' can not reach sheet '")
                              + tableName + QLatin1Char('\''))),
      m_sourceTable(std::move(sourceTable)),
      m_tableName(std::move(tableName))
{
}

FilterAmbiguousRelationShip::FilterAmbiguousRelationShip(QString sourceTable, QString tableName, QStringList columns)
    : std::runtime_error(text(QStringLiteral("Ambiguous relationship between '") + sourceTable
                              + QStringLiteral("' and '") + tableName + QStringLiteral("': multiple columns match (")
                              + columns.join(QStringLiteral(", ")) + QLatin1Char(')'))),
      m_sourceTable(std::move(sourceTable)),
      m_tableName(std::move(tableName)),
      m_columns(std::move(columns))
{
}

FilterInvalidColumnSpec::FilterInvalidColumnSpec(QString tableName, QString explicitColumn,
                                                                   QString sourceTable)
    : std::runtime_error(text(QStringLiteral("Column '") + explicitColumn + QStringLiteral("' in sheet '") + tableName
                              + QStringLiteral("' does not reference '") + sourceTable + QLatin1Char('\''))),
      m_tableName(std::move(tableName)),
      m_explicitColumn(std::move(explicitColumn)),
      m_sourceTable(std::move(sourceTable))
{
}

RequestException::RequestException(QString message, QString french)
    : std::runtime_error(text(message)), m_message(std::move(message)), m_french(std::move(french))
{
}

// name() is static, so it may be called here although the object does not exist yet. A handler for
// std::invalid_argument also catches this type, so the more specific handler has to come first.
UnknownVariableException::UnknownVariableException(QString invalidValue)
    : std::invalid_argument(text(QStringLiteral("Invalid argument (") + name() + QStringLiteral("): ") + invalidValue)),
      m_invalidValue(std::move(invalidValue))
{
}

// The entry's name survives only inside what(); there is no accessor for it.
EvaluationContextException::EvaluationContextException(const QString &missingEntry)
    : std::runtime_error(text(QStringLiteral("The variables lack the entry ") + missingEntry))
{
}

EvaluationException::EvaluationException(const QString &message, QString french)
    : std::runtime_error(text(message)), m_message(message), m_french(std::move(french))
{
}

} // namespace tabulon
