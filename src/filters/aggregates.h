#pragma once

// The six aggregates, COUNT, COUNTDISTINCT, SUM, AVERAGE, MIN and MAX: each folds one column over
// the rows that a path reaches from the row being evaluated, optionally filtered by a condition
// (SUM(#PURCHASE.AMOUNT, #PURCHASE.STATUS = 'PAID')).
//
// An aggregate node keeps its running state (accumulator) during its evaluation and its request
// (built from the argument, once). Evaluations of one node must not overlap: the expression cache
// lends a tree to one evaluation at a time.

#include "filters/expression.h"

#include <QStringList>

#include <exception>
#include <memory>
#include <optional>
#include <unordered_set>

namespace tabulon::expr {

class ConditionalAggregateExpression : public Expression {
public:
    ~ConditionalAggregateExpression() override;

    const Expression &argument() const { return *m_argument; }
    QString toString() const override { return kindName() + QLatin1Char('{') + m_argument->toString() + QLatin1Char('}'); }

    // The function's name in capitals ("SUM").
    virtual QString getDisplayName() const = 0;
    virtual void processValue(const TypedValue &value) = 0;
    virtual TypedValue getResult() const = 0;
    virtual void resetAccumulator() = 0;

protected:
    explicit ConditionalAggregateExpression(ExpressionPtr argument);
    TypedValue evaluate(Variables &variables) override;

private:
    void _ensureParsed();

    ExpressionPtr m_argument;
    std::optional<QString> m_collectionPath;
    std::shared_ptr<Expression> m_request;
    QStringList m_requestReferences;
    std::exception_ptr m_requestError;
    Expression *m_collection = nullptr;
    Expression *m_condition = nullptr;
    bool m_parsed = false;
    // Read from the collection path once parsed.
    std::optional<QString> m_column;
    QString m_pathKey;
};

class Count : public ConditionalAggregateExpression {
public:
    explicit Count(ExpressionPtr argument) : ConditionalAggregateExpression(std::move(argument)) {}
    QString kindName() const override { return QStringLiteral("Count"); }
    QString getDisplayName() const override { return QStringLiteral("COUNT"); }
    void processValue(const TypedValue &value) override;
    TypedValue getResult() const override { return TypedValue::fromInteger(m_count); }
    void resetAccumulator() override { m_count = 0; }

private:
    qint64 m_count = 0;
};

class CountDistinct : public ConditionalAggregateExpression {
public:
    explicit CountDistinct(ExpressionPtr argument) : ConditionalAggregateExpression(std::move(argument)) {}
    QString kindName() const override { return QStringLiteral("CountDistinct"); }
    QString getDisplayName() const override { return QStringLiteral("COUNTDISTINCT"); }
    void processValue(const TypedValue &value) override;
    TypedValue getResult() const override { return TypedValue::fromInteger(qint64(m_values.size())); }
    void resetAccumulator() override { m_values.clear(); }

    // Values are the same when of the same kind and equal (texts with their case).
    struct Hash {
        size_t operator()(const TypedValue &value) const;
    };

private:
    std::unordered_set<TypedValue, Hash> m_values;
};

class Sum : public ConditionalAggregateExpression {
public:
    explicit Sum(ExpressionPtr argument) : ConditionalAggregateExpression(std::move(argument)) {}
    QString kindName() const override { return QStringLiteral("Sum"); }
    QString getDisplayName() const override { return QStringLiteral("SUM"); }
    void processValue(const TypedValue &value) override;
    TypedValue getResult() const override { return m_sum; }
    void resetAccumulator() override { m_sum = TypedValue::fromInteger(0); }

private:
    TypedValue m_sum = TypedValue::fromInteger(0);
};

// The divisor counts every value fed, nothing included.
class Average : public ConditionalAggregateExpression {
public:
    explicit Average(ExpressionPtr argument) : ConditionalAggregateExpression(std::move(argument)) {}
    QString kindName() const override { return QStringLiteral("Average"); }
    QString getDisplayName() const override { return QStringLiteral("AVERAGE"); }
    void processValue(const TypedValue &value) override;
    TypedValue getResult() const override;
    void resetAccumulator() override;

private:
    qint64 m_count = 0;
    TypedValue m_sum = TypedValue::fromInteger(0);
};

class Min : public ConditionalAggregateExpression {
public:
    explicit Min(ExpressionPtr argument) : ConditionalAggregateExpression(std::move(argument)) {}
    QString kindName() const override { return QStringLiteral("Min"); }
    QString getDisplayName() const override { return QStringLiteral("MIN"); }
    void processValue(const TypedValue &value) override;
    TypedValue getResult() const override { return m_current; }
    void resetAccumulator() override { m_current = TypedValue(); }

private:
    TypedValue m_current;
};

class Max : public ConditionalAggregateExpression {
public:
    explicit Max(ExpressionPtr argument) : ConditionalAggregateExpression(std::move(argument)) {}
    QString kindName() const override { return QStringLiteral("Max"); }
    QString getDisplayName() const override { return QStringLiteral("MAX"); }
    void processValue(const TypedValue &value) override;
    TypedValue getResult() const override { return m_current; }
    void resetAccumulator() override { m_current = TypedValue(); }

private:
    TypedValue m_current;
};

} // namespace tabulon::expr
