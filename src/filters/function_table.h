#pragma once

// The constant tables of the expression language: its nineteen functions and fourteen operators,
// each described by a FunctionDef. The grammar chooses nodes by them, the evaluation checks
// arguments against them, the constants TRUE and FALSE come from them, and the expression builders
// list them with their descriptions.

#include "utils/ordered_map.h"

#include <QList>
#include <QString>

#include <optional>

namespace tabulon {

class AppLocalizations;
class TypedValue;

enum class ParamType { number, date, string, condition, column, collection, any };

// "NUMBER", "DATE", "STRING", "CONDITION", "COLUMN", "COLLECTION", "ANY".
QString paramTypeName(ParamType type);

struct ParamDef {
    ParamType type = ParamType::any;
    std::optional<QString> name{};
    std::optional<QString> descKey{};
    bool optional = false;
};

struct FunctionSample {
    QString expression{};
    std::optional<QString> result{};
};

struct FunctionDef {
    QList<ParamDef> params{};
    QString descKey{};
    QList<FunctionSample> samples{};
    bool usableInCondition = true;
    bool usableInValue = true;
    bool isConstant = false;

    // Parameters not flagged optional.
    int requiredCount() const;
    // What a builder inserts between the parentheses: one empty slot per required parameter,
    // joined by "," ("" for none or one, ",," for three).
    QString emptyParams() const;
};

using FunctionTable = OrderedMap<QString, FunctionDef>;

// The nineteen functions by name, in table order. Built once; never changes.
const FunctionTable &functionDefinitions();
// The fourteen operators (AND, OR, NOT, NEGATE, +, -, *, /, =, <>, >, <, >=, <=), in table order.
const FunctionTable &operatorDefinitions();

// The entry of that name; nullptr when the table has none.
const FunctionDef *findFunctionDef(const QString &name);
const FunctionDef *findOperatorDef(const QString &name);

// The value of a function table entry flagged constant: TRUE and FALSE. Built once from the table.
const OrderedMap<QString, TypedValue> &constants();

// The description of a function, operator or parameter key in the language of `localizations`
// (French for the French one, English otherwise, also for nullptr); the key itself for a key
// without a text (the operators' keys).
QString describeKey(const QString &descKey, const AppLocalizations *localizations);

} // namespace tabulon
