#pragma once

// The failures of parsing and evaluating expressions. Each carries the names its message needs;
// what() is the English text used in logs (and in an error value shown before the home screen is
// live). ParserErrorTranslation gives the message shown to users.

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace tabulon {

// A text that the grammar cannot read completely. `position` is the offset (in UTF-16 code units)
// where reading failed.
class ParserException : public std::runtime_error {
public:
    ParserException(QString message, int position);
    const QString &message() const { return m_message; }
    int position() const { return m_position; }

private:
    QString m_message;
    int m_position;
};

// A call of a function that neither the function table nor the operator table knows; raised by
// the parse itself.
class FilterUnknownFunctionException : public std::runtime_error {
public:
    explicit FilterUnknownFunctionException(QString functionName);
    const QString &functionName() const { return m_functionName; }

private:
    QString m_functionName;
};

// A dangling operator, or an operator word called as a function.
class MissingOperandException : public std::runtime_error {
public:
    explicit MissingOperandException(QString op);
    const QString &op() const { return m_operator; }

private:
    QString m_operator;
};

class WrongNumberOfParameters : public std::runtime_error {
public:
    explicit WrongNumberOfParameters(QString functionName);
    const QString &functionName() const { return m_functionName; }

private:
    QString m_functionName;
};

// An argument or operand of the wrong kind; `paramName` is absent where the table names none.
class WrongTypeParameter : public std::runtime_error {
public:
    WrongTypeParameter(std::optional<QString> paramName, QString functionName);
    const std::optional<QString> &paramName() const { return m_paramName; }
    const QString &functionName() const { return m_functionName; }

private:
    std::optional<QString> m_paramName;
    QString m_functionName;
};

// No reference column links the two sheets of a path.
class FilterUnreachableRelationShip : public std::runtime_error {
public:
    FilterUnreachableRelationShip(QString sourceTable, QString tableName);
    const QString &sourceTable() const { return m_sourceTable; }
    const QString &tableName() const { return m_tableName; }

private:
    QString m_sourceTable;
    QString m_tableName;
};

// Several reference columns link the two sheets of a path.
class FilterAmbiguousRelationShip : public std::runtime_error {
public:
    FilterAmbiguousRelationShip(QString sourceTable, QString tableName, QStringList columns);
    const QString &sourceTable() const { return m_sourceTable; }
    const QString &tableName() const { return m_tableName; }
    const QStringList &columns() const { return m_columns; }

private:
    QString m_sourceTable;
    QString m_tableName;
    QStringList m_columns;
};

// An explicit linking column that links the two sheets neither way.
class FilterInvalidColumnSpec : public std::runtime_error {
public:
    FilterInvalidColumnSpec(QString tableName, QString explicitColumn, QString sourceTable);
    const QString &tableName() const { return m_tableName; }
    const QString &explicitColumn() const { return m_explicitColumn; }
    const QString &sourceTable() const { return m_sourceTable; }

private:
    QString m_tableName;
    QString m_explicitColumn;
    QString m_sourceTable;
};

// An aggregate whose first argument is not a name.
class RequestException : public std::runtime_error {
public:
    // `message` is the English text (the own text), `french` the same in French.
    RequestException(QString message, QString french);
    const QString &message() const { return m_message; }
    const QString &french() const { return m_french; }

private:
    QString m_message;
    QString m_french;
};

// A name that resolves to nothing known, or a column that a joined sheet lacks. An argument error:
// its `name` is always "Unknown variable", `invalidValue` the offending text.
class UnknownVariableException : public std::invalid_argument {
public:
    explicit UnknownVariableException(QString invalidValue);
    static QString name() { return QStringLiteral("Unknown variable"); }
    const QString &invalidValue() const { return m_invalidValue; }

private:
    QString m_invalidValue;
};

// The variables map lacks an entry that the evaluation needs ("_STORE", "_CURRENT_SHEET",
// "_VIRTUAL_COLUMNS"): the caller built an incomplete map. Shown as a syntax error.
class EvaluationContextException : public std::runtime_error {
public:
    explicit EvaluationContextException(const QString &missingEntry);
};

// Any other failure of an evaluation (a number literal out of range, lists of unequal length
// compared, a join filter that gives no boolean, a virtual column that reaches itself, an
// evaluation nested too deeply). Its own text is `message`, the English one.
class EvaluationException : public std::runtime_error {
public:
    EvaluationException(const QString &message, QString french);
    const QString &message() const { return m_message; }
    const QString &french() const { return m_french; }

private:
    QString m_message;
    QString m_french;
};

} // namespace tabulon
