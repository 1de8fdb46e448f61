#pragma once

// The operators of the language and the value rules they share with the functions: comparison,
// arithmetic and the type checks of arguments.
//
// Arithmetic never has undefined behaviour:
// - integers that overflow 64 bits (+, -, *, negation, ABS, sums) give the real result instead;
// - a quotient is always a real, with the floating-point results for a zero divisor;
// - a date-time moved by a number of days that is not finite, or out of the years 1 to 9999,
//   gives nothing.
// Numbers compare exactly, integers against reals included; NaN equals NaN and orders above every
// other number, and -0 equals 0, so that sorting, MIN and MAX see a total order.

#include "filters/expression.h"
#include "filters/function_table.h"

#include <optional>

namespace tabulon {

namespace values {

// Negative, zero or positive; none when the two values do not compare (different kinds, or
// nothing against a value). Texts compare in upper case by code units; lists element by element
// over the left list (EvaluationException when the right one is shorter); an error value equals
// anything; joined rows by primary key; true orders before false.
std::optional<int> compare(const TypedValue &a, const TypedValue &b);
// Two numbers, two texts (concatenation), a date-time and a number of days (either order);
// otherwise nothing.
TypedValue add(const TypedValue &a, const TypedValue &b);
// Two numbers, a date-time less days, a date-time less a date-time (elapsed days as a real);
// otherwise nothing.
TypedValue subtract(const TypedValue &a, const TypedValue &b);
TypedValue multiply(const TypedValue &a, const TypedValue &b);
// Always a real for two numbers; otherwise nothing.
TypedValue divide(const TypedValue &a, const TypedValue &b);
// The negation of a number (an integer's as a real when it has no integer negation).
TypedValue negate(const TypedValue &number);
// A date-time moved by `days` (fractional days to the nearest microsecond); nothing when out of
// range.
TypedValue moveByDays(const DateTime &dateTime, double days);

} // namespace values

// Passes nothing always, a number for NUMBER, a date-time for DATE, a text for STRING, a boolean
// for CONDITION and anything for COLUMN, COLLECTION and ANY; otherwise raises WrongTypeParameter
// with the parameter name (may be absent) and the function name.
void _checkType(const TypedValue &value, ParamType type, const std::optional<QString> &paramName,
                const QString &functionName);
// Checks a value against the first parameter of the operator's table entry (unless it is ANY).
void _checkOperatorParam(const TypedValue &value, const QString &operatorName);

namespace expr {

// AND and OR: both operands are always evaluated; each must be a boolean.
class Binary : public Expression {
public:
    enum class Op { andOp, orOp };

    Binary(Op op, ExpressionPtr left, ExpressionPtr right);

    Op op() const { return m_op; }
    // "AND" or "OR".
    QString operatorName() const;
    std::vector<const Expression *> children() const override { return {m_left.get(), m_right.get()}; }
    QString toString() const override { return QStringLiteral("Binary{") + operatorName() + QLatin1Char('}'); }
    QString kindName() const override { return QStringLiteral("Binary"); }

    // The operator's combining function: raises the operator's type errors for "left", then
    // "right".
    static TypedValue combine(Op op, const TypedValue &left, const TypedValue &right);

protected:
    TypedValue evaluate(Variables &variables) override;

private:
    Op m_op;
    ExpressionPtr m_left;
    ExpressionPtr m_right;
};

// The two operands of the comparison and arithmetic operators.
class BinaryOperands : public Expression {
public:
    std::vector<const Expression *> children() const override { return {m_left.get(), m_right.get()}; }
    QString toString() const override { return kindName(); }

protected:
    BinaryOperands(ExpressionPtr left, ExpressionPtr right);
    ExpressionPtr m_left;
    ExpressionPtr m_right;
};

// =, <>, >, >=, <, <=: nothing when the operands do not compare, else a boolean.
class ComparisonBinary : public BinaryOperands {
protected:
    using BinaryOperands::BinaryOperands;
    TypedValue evaluate(Variables &variables) override;
    virtual bool holds(int comparison) const = 0;
};

class EqualsBinary : public ComparisonBinary {
public:
    EqualsBinary(ExpressionPtr left, ExpressionPtr right) : ComparisonBinary(std::move(left), std::move(right)) {}
    QString kindName() const override { return QStringLiteral("EqualsBinary"); }

protected:
    bool holds(int comparison) const override { return comparison == 0; }
};

class DifferentBinary : public ComparisonBinary {
public:
    DifferentBinary(ExpressionPtr left, ExpressionPtr right) : ComparisonBinary(std::move(left), std::move(right)) {}
    QString kindName() const override { return QStringLiteral("DifferentBinary"); }

protected:
    bool holds(int comparison) const override { return comparison != 0; }
};

class SupBinary : public ComparisonBinary {
public:
    SupBinary(ExpressionPtr left, ExpressionPtr right) : ComparisonBinary(std::move(left), std::move(right)) {}
    QString kindName() const override { return QStringLiteral("SupBinary"); }

protected:
    bool holds(int comparison) const override { return comparison > 0; }
};

class SupOrEqualBinary : public ComparisonBinary {
public:
    SupOrEqualBinary(ExpressionPtr left, ExpressionPtr right) : ComparisonBinary(std::move(left), std::move(right)) {}
    QString kindName() const override { return QStringLiteral("SupOrEqualBinary"); }

protected:
    bool holds(int comparison) const override { return comparison >= 0; }
};

class LessBinary : public ComparisonBinary {
public:
    LessBinary(ExpressionPtr left, ExpressionPtr right) : ComparisonBinary(std::move(left), std::move(right)) {}
    QString kindName() const override { return QStringLiteral("LessBinary"); }

protected:
    bool holds(int comparison) const override { return comparison < 0; }
};

class LessOrEqualBinary : public ComparisonBinary {
public:
    LessOrEqualBinary(ExpressionPtr left, ExpressionPtr right)
        : ComparisonBinary(std::move(left), std::move(right))
    {
    }
    QString kindName() const override { return QStringLiteral("LessOrEqualBinary"); }

protected:
    bool holds(int comparison) const override { return comparison <= 0; }
};

// +, -, *, /.
class AddBinary : public BinaryOperands {
public:
    AddBinary(ExpressionPtr left, ExpressionPtr right) : BinaryOperands(std::move(left), std::move(right)) {}
    QString kindName() const override { return QStringLiteral("AddBinary"); }

protected:
    TypedValue evaluate(Variables &variables) override;
};

class SubstractBinary : public BinaryOperands {
public:
    SubstractBinary(ExpressionPtr left, ExpressionPtr right) : BinaryOperands(std::move(left), std::move(right)) {}
    QString kindName() const override { return QStringLiteral("SubstractBinary"); }

protected:
    TypedValue evaluate(Variables &variables) override;
};

class MultiplyBinary : public BinaryOperands {
public:
    MultiplyBinary(ExpressionPtr left, ExpressionPtr right) : BinaryOperands(std::move(left), std::move(right)) {}
    QString kindName() const override { return QStringLiteral("MultiplyBinary"); }

protected:
    TypedValue evaluate(Variables &variables) override;
};

class DivideBinary : public BinaryOperands {
public:
    DivideBinary(ExpressionPtr left, ExpressionPtr right) : BinaryOperands(std::move(left), std::move(right)) {}
    QString kindName() const override { return QStringLiteral("DivideBinary"); }

protected:
    TypedValue evaluate(Variables &variables) override;
};

// The one-operand nodes: the operators NOT and "-", and the functions with arguments.
class UnaryExpression : public Expression {
public:
    const Expression &argument() const { return *m_argument; }
    Expression &argument() { return *m_argument; }
    std::vector<const Expression *> children() const override { return {m_argument.get()}; }
    QString toString() const override { return kindName() + QLatin1Char('{') + m_argument->toString() + QLatin1Char('}'); }

protected:
    explicit UnaryExpression(ExpressionPtr argument);
    ExpressionPtr m_argument;
};

class Not : public UnaryExpression {
public:
    explicit Not(ExpressionPtr operand) : UnaryExpression(std::move(operand)) {}
    QString kindName() const override { return QStringLiteral("Not"); }

protected:
    TypedValue evaluate(Variables &variables) override;
};

class Negate : public UnaryExpression {
public:
    explicit Negate(ExpressionPtr operand) : UnaryExpression(std::move(operand)) {}
    QString kindName() const override { return QStringLiteral("Negate"); }

protected:
    TypedValue evaluate(Variables &variables) override;
};

} // namespace expr

} // namespace tabulon
