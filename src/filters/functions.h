#pragma once

// The functions of the language other than the aggregates, and the checks of their arguments
// against the function table.

#include "filters/operators.h"

#include <optional>
#include <vector>

namespace tabulon {

// Raises WrongNumberOfParameters or WrongTypeParameter when the arguments do not fit the function
// table's entry for `name` (which must be in the table). With `paramExpr` (the unevaluated
// argument expression) its argument count is checked, and a COLUMN first parameter must be a bare
// name; with `evaluatedValues` each value is type-checked against its parameter (COLLECTION
// parameters excepted), and without `paramExpr` their count is checked.
void validateFunctionParams(const QString &name, const Expression *paramExpr,
                            const std::optional<std::vector<TypedValue>> &evaluatedValues = std::nullopt);

// The functions behind NOW and TODAY: the local date and time cut to the minute, and the local
// date at midnight.
TypedValue now(Variables &variables);
TypedValue today(Variables &variables);

// The clock NOW and TODAY read (local time). Tests replace it; nullptr restores the system clock.
using ExpressionClock = DateTime (*)();
void setExpressionClock(ExpressionClock clock);

namespace expr {

// CURRENT(sheet): the "_SHEET_ITEM_ID" text when "_SHEET_NAME" equals the argument's value.
class Current : public UnaryExpression {
public:
    explicit Current(ExpressionPtr argument) : UnaryExpression(std::move(argument)) {}
    QString kindName() const override { return QStringLiteral("Current"); }

protected:
    TypedValue evaluate(Variables &variables) override;
};

// DATE(year, month, day): local midnight of that day; months and days out of their range roll
// over. Nothing when a part is not finite or the day falls outside the years 1 to 9999.
class Date : public UnaryExpression {
public:
    explicit Date(ExpressionPtr argument) : UnaryExpression(std::move(argument)) {}
    QString kindName() const override { return QStringLiteral("Date"); }

protected:
    TypedValue evaluate(Variables &variables) override;
};

// DAY, MONTH, YEAR of a date-time, in its own zone.
class Day : public UnaryExpression {
public:
    explicit Day(ExpressionPtr argument) : UnaryExpression(std::move(argument)) {}
    QString kindName() const override { return QStringLiteral("Day"); }

protected:
    TypedValue evaluate(Variables &variables) override;
};

class Month : public UnaryExpression {
public:
    explicit Month(ExpressionPtr argument) : UnaryExpression(std::move(argument)) {}
    QString kindName() const override { return QStringLiteral("Month"); }

protected:
    TypedValue evaluate(Variables &variables) override;
};

class Year : public UnaryExpression {
public:
    explicit Year(ExpressionPtr argument) : UnaryExpression(std::move(argument)) {}
    QString kindName() const override { return QStringLiteral("Year"); }

protected:
    TypedValue evaluate(Variables &variables) override;
};

// DATEDIF(start, end, unit) with unit "D", "M" or "Y".
class DateDif : public UnaryExpression {
public:
    explicit DateDif(ExpressionPtr argument) : UnaryExpression(std::move(argument)) {}
    QString kindName() const override { return QStringLiteral("DateDif"); }

protected:
    TypedValue evaluate(Variables &variables) override;
};

// INT(x): the greatest integer not above x. A real whose floor lies beyond 64 bits gives that
// floor as a real; an infinite or NaN real gives nothing.
class Int : public UnaryExpression {
public:
    explicit Int(ExpressionPtr argument) : UnaryExpression(std::move(argument)) {}
    QString kindName() const override { return QStringLiteral("Int"); }

protected:
    TypedValue evaluate(Variables &variables) override;
};

// ABS(x), of the same kind (the smallest integer's absolute value as a real).
class Abs : public UnaryExpression {
public:
    explicit Abs(ExpressionPtr argument) : UnaryExpression(std::move(argument)) {}
    QString kindName() const override { return QStringLiteral("Abs"); }

protected:
    TypedValue evaluate(Variables &variables) override;
};

// HASVALUE(column).
class HasValue : public UnaryExpression {
public:
    explicit HasValue(ExpressionPtr argument) : UnaryExpression(std::move(argument)) {}
    QString kindName() const override { return QStringLiteral("HasValue"); }

protected:
    TypedValue evaluate(Variables &variables) override;
};

// IF(condition, value_if_true, value_if_false): only the chosen branch is evaluated.
class If : public UnaryExpression {
public:
    explicit If(ExpressionPtr argument) : UnaryExpression(std::move(argument)) {}
    QString kindName() const override { return QStringLiteral("If"); }

protected:
    TypedValue evaluate(Variables &variables) override;
};

} // namespace expr

} // namespace tabulon
