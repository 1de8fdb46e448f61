#pragma once

// The leaves and the plumbing of a parse tree: literal values, calls without arguments, comma
// lists and the error nodes that a parse leaves where a call or an operator is malformed.
// Node kinds live in tabulon::expr; their names are the language's own.

#include "filters/expression.h"

#include <exception>

namespace tabulon::expr {

// A number or quoted-string token.
class Value : public Expression {
public:
    // `text`: the token as written, quotes included.
    explicit Value(QString text);

    const QString &text() const { return m_text; }
    QString toString() const override;
    QString kindName() const override { return QStringLiteral("Value"); }

    // The value a token denotes: a quoted text without its quotes (everything after the opening
    // quote when the closing one is missing); a number with a point or an exponent as a real
    // (beyond the double range: an infinity, or 0 for a vanishing one), else as an integer.
    // Fails with EvaluationException for an integer beyond 64 bits.
    static TypedValue read(const QString &text);

protected:
    TypedValue evaluate(Variables &variables) override;

private:
    QString m_text;
    TypedValue m_value;
    std::exception_ptr m_error;
};

// NOW(), TODAY(), TRUE() or FALSE().
class SimpleFunction : public Expression {
public:
    using Function = TypedValue (*)(Variables &);

    SimpleFunction(QString name, Function function);

    const QString &name() const { return m_name; }
    QString toString() const override;
    QString kindName() const override { return QStringLiteral("SimpleFunction"); }

protected:
    TypedValue evaluate(Variables &variables) override;

private:
    QString m_name;
    Function m_function;
};

// a , b: its value is the list of both values, or the left list with the right value appended.
class Parameter : public Expression {
public:
    Parameter(ExpressionPtr left, ExpressionPtr right);

    const Expression &left() const { return *m_left; }
    const Expression &right() const { return *m_right; }
    Expression &left() { return *m_left; }
    Expression &right() { return *m_right; }
    std::vector<const Expression *> children() const override { return {m_left.get(), m_right.get()}; }
    QString toString() const override { return kindName(); }
    QString kindName() const override { return QStringLiteral("Parameter"); }

    // The number of arguments of an argument expression: one plus the Parameter nodes met down
    // its left side.
    static int countArguments(const Expression &argument);

protected:
    TypedValue evaluate(Variables &variables) override;

private:
    ExpressionPtr m_left;
    ExpressionPtr m_right;
};

// A fault found while building the tree (a dangling operator, a call of the wrong shape): its
// evaluation raises the error it holds.
class ErrorExpression : public Expression {
public:
    explicit ErrorExpression(std::exception_ptr error);

    const std::exception_ptr &error() const { return m_error; }
    QString toString() const override;
    QString kindName() const override { return QStringLiteral("ErrorExpression"); }

protected:
    TypedValue evaluate(Variables &variables) override;

private:
    std::exception_ptr m_error;
};

} // namespace tabulon::expr
