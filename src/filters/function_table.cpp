#include "filters/function_table.h"

#include "l10n/app_localizations.h"
#include "model/typed_value.h"

#include <QHash>

#include <stdexcept>

namespace tabulon {

namespace {

ParamDef param(ParamType type, const char *name = nullptr, bool optional = false)
{
    ParamDef def;
    def.type = type;
    if (name)
        def.name = QString::fromLatin1(name);
    def.optional = optional;
    return def;
}

FunctionSample sample(const char *expression, const char *result = nullptr)
{
    FunctionSample value;
    value.expression = QString::fromLatin1(expression);
    if (result)
        value.result = QString::fromLatin1(result);
    return value;
}

FunctionDef function(QList<ParamDef> params, const char *descKey, QList<FunctionSample> samples, bool inCondition,
                     bool isConstant = false)
{
    FunctionDef def;
    def.params = std::move(params);
    def.descKey = QString::fromLatin1(descKey);
    def.samples = std::move(samples);
    def.usableInCondition = inCondition;
    def.usableInValue = true;
    def.isConstant = isConstant;
    return def;
}

FunctionDef aggregate(const char *descKey, QList<FunctionSample> samples)
{
    return function({param(ParamType::collection), param(ParamType::condition, nullptr, true)}, descKey,
                    std::move(samples), false);
}

FunctionDef op(QList<ParamDef> params, const char *descKey)
{
    return function(std::move(params), descKey, {}, true);
}

FunctionTable buildFunctions()
{
    using T = ParamType;
    FunctionTable table;
    table.insert({QStringLiteral("ABS"), function({param(T::number)}, "funcDescAbs", {sample("ABS(-12)", "12")}, true)});
    table.insert({QStringLiteral("IF"),
                  function({param(T::condition, "condition"), param(T::any, "value_if_true"),
                            param(T::any, "value_if_false")},
                           "funcDescIf",
                           {sample("IF(STATUS = 'ACTIVE', 1, 0)"), sample("IF(AMOUNT > 100, 'High', 'Low')")}, true)});
    table.insert({QStringLiteral("AVERAGE"), aggregate("funcDescAverage", {sample("AVERAGE(#PURCHASE.AMOUNT)")})});
    table.insert({QStringLiteral("COUNT"),
                  aggregate("funcDescCount", {sample("COUNT(#PURCHASE.AMOUNT)"),
                                              sample("COUNT(#PURCHASE.AMOUNT, #PURCHASE.STATUS = 'PAID')")})});
    table.insert({QStringLiteral("COUNTDISTINCT"),
                  aggregate("funcDescCountDistinct", {sample("COUNTDISTINCT(#PURCHASE.CLIENT_ID)")})});
    table.insert({QStringLiteral("DATE"),
                  function({param(T::number, "year"), param(T::number, "month"), param(T::number, "day")},
                           "funcDescDate", {sample("DATE(1968, 10, 22)")}, true)});
    ParamDef unit = param(T::string, "unit");
    unit.descKey = QStringLiteral("paramDescDatedifUnit");
    table.insert({QStringLiteral("DATEDIF"),
                  function({param(T::date, "start"), param(T::date, "end"), unit}, "funcDescDatedif",
                           {sample("DATEDIF(BIRTH_DATE, TODAY(), 'Y')"), sample("DATEDIF(START_DATE, END_DATE, 'D')"),
                            sample("DATEDIF(START_DATE, END_DATE, 'M')")},
                           true)});
    table.insert({QStringLiteral("DAY"), function({param(T::date)}, "funcDescDay", {sample("DAY(BIRTH_DATE)")}, true)});
    table.insert({QStringLiteral("INT"), function({param(T::number)}, "funcDescInt", {sample("INT(10.1)", "10")}, true)});
    table.insert({QStringLiteral("MAX"), aggregate("funcDescMax", {sample("MAX(#PURCHASE.DATE)"),
                                                                   sample("MAX(#PURCHASE.DATE, #PURCHASE.AMOUNT > 100)")})});
    table.insert({QStringLiteral("MIN"), aggregate("funcDescMin", {sample("MIN(#PURCHASE.DATE)"),
                                                                   sample("MIN(#PURCHASE.DATE, #PURCHASE.AMOUNT > 100)")})});
    table.insert(
        {QStringLiteral("MONTH"), function({param(T::date)}, "funcDescMonth", {sample("MONTH(BIRTH_DATE)")}, true)});
    table.insert({QStringLiteral("NOW"), function({}, "funcDescNow", {sample("NOW()")}, true)});
    table.insert({QStringLiteral("SUM"),
                  aggregate("funcDescSum", {sample("SUM(#PURCHASE.AMOUNT)"),
                                            sample("SUM(#PURCHASE.AMOUNT, #PURCHASE.STATUS = 'PAID')")})});
    table.insert({QStringLiteral("TODAY"), function({}, "funcDescToday", {sample("TODAY()")}, true)});
    table.insert({QStringLiteral("TRUE"), function({}, "funcDescTrue", {sample("TRUE()")}, true, true)});
    table.insert({QStringLiteral("FALSE"), function({}, "funcDescFalse", {sample("FALSE()")}, true, true)});
    table.insert({QStringLiteral("HASVALUE"),
                  function({param(T::column)}, "funcDescHasValue",
                           {sample("HASVALUE(AMOUNT)"), sample("HASVALUE(BIRTH_DATE)")}, true)});
    table.insert({QStringLiteral("YEAR"), function({param(T::date)}, "funcDescYear", {sample("YEAR(BIRTH_DATE)")}, true)});
    return table;
}

FunctionTable buildOperators()
{
    using T = ParamType;
    const auto two = [](T type) { return QList<ParamDef>{param(type, "left"), param(type, "right")}; };
    FunctionTable table;
    table.insert({QStringLiteral("AND"), op(two(T::condition), "opDescAnd")});
    table.insert({QStringLiteral("OR"), op(two(T::condition), "opDescOr")});
    table.insert({QStringLiteral("NOT"), op({param(T::condition, "operand")}, "opDescNot")});
    table.insert({QStringLiteral("NEGATE"), op({param(T::number, "operand")}, "opDescNegate")});
    table.insert({QStringLiteral("+"), op(two(T::any), "opDescAdd")});
    table.insert({QStringLiteral("-"), op(two(T::number), "opDescSubtract")});
    table.insert({QStringLiteral("*"), op(two(T::number), "opDescMultiply")});
    table.insert({QStringLiteral("/"), op(two(T::number), "opDescDivide")});
    table.insert({QStringLiteral("="), op(two(T::any), "opDescEqual")});
    table.insert({QStringLiteral("<>"), op(two(T::any), "opDescNotEqual")});
    table.insert({QStringLiteral(">"), op(two(T::any), "opDescGreater")});
    table.insert({QStringLiteral("<"), op(two(T::any), "opDescLess")});
    table.insert({QStringLiteral(">="), op(two(T::any), "opDescGreaterEqual")});
    table.insert({QStringLiteral("<="), op(two(T::any), "opDescLessEqual")});
    return table;
}

struct Description {
    const char *english;
    const char *french;
};

const QHash<QString, Description> &descriptions()
{
    static const QHash<QString, Description> texts = {
        {QStringLiteral("funcDescAbs"), {"Absolute value", "Valeur absolue"}},
        {QStringLiteral("funcDescIf"),
         {"Returns value_if_true if condition is true, otherwise value_if_false",
          "Retourne value_if_true si la condition est vraie, sinon value_if_false"}},
        {QStringLiteral("funcDescAverage"), {"Average of values", "Moyenne des valeurs"}},
        {QStringLiteral("funcDescCount"), {"Count of values", "Nombre de valeurs"}},
        {QStringLiteral("funcDescCountDistinct"), {"Count of unique values", "Nombre de valeurs uniques"}},
        {QStringLiteral("funcDescDate"),
         {"Create a date from year, month, day", "Créer une date à partir de l'année, du mois et du jour"}},
        {QStringLiteral("funcDescDatedif"), {"Difference between two dates", "Différence entre deux dates"}},
        {QStringLiteral("funcDescDay"), {"Day of a date", "Jour d'une date"}},
        {QStringLiteral("funcDescInt"), {"Integer part", "Partie entière"}},
        {QStringLiteral("funcDescMax"), {"Maximum value", "Valeur maximale"}},
        {QStringLiteral("funcDescMin"), {"Minimum value", "Valeur minimale"}},
        {QStringLiteral("funcDescMonth"), {"Month of a date", "Mois d'une date"}},
        {QStringLiteral("funcDescNow"), {"Current date and time", "Date et heure actuelles"}},
        {QStringLiteral("funcDescSum"), {"Sum of values", "Somme des valeurs"}},
        {QStringLiteral("funcDescToday"), {"Today's date", "Date du jour"}},
        {QStringLiteral("funcDescTrue"), {"Boolean value TRUE", "Valeur booléenne TRUE"}},
        {QStringLiteral("funcDescFalse"), {"Boolean value FALSE", "Valeur booléenne FALSE"}},
        {QStringLiteral("funcDescHasValue"),
         {"Returns TRUE if the column has a valid value", "Renvoie TRUE si la colonne contient une valeur valide"}},
        {QStringLiteral("funcDescYear"), {"Year of a date", "Année d'une date"}},
        {QStringLiteral("paramDescDatedifUnit"),
         {"Y for year, M for month, D for day", "Y pour année, M pour mois, D pour jour"}},
    };
    return texts;
}

} // namespace

QString paramTypeName(ParamType type)
{
    switch (type) {
    case ParamType::number:
        return QStringLiteral("NUMBER");
    case ParamType::date:
        return QStringLiteral("DATE");
    case ParamType::string:
        return QStringLiteral("STRING");
    case ParamType::condition:
        return QStringLiteral("CONDITION");
    case ParamType::column:
        return QStringLiteral("COLUMN");
    case ParamType::collection:
        return QStringLiteral("COLLECTION");
    case ParamType::any:
        return QStringLiteral("ANY");
    }
    return QStringLiteral("ANY");
}

int FunctionDef::requiredCount() const
{
    int count = 0;
    for (const ParamDef &def : params)
        count += def.optional ? 0 : 1;
    return count;
}

QString FunctionDef::emptyParams() const
{
    const int required = requiredCount();
    return required == 0 ? QString() : QString(required - 1, QLatin1Char(','));
}

const FunctionTable &functionDefinitions()
{
    static const FunctionTable table = buildFunctions();
    return table;
}

const FunctionTable &operatorDefinitions()
{
    static const FunctionTable table = buildOperators();
    return table;
}

const FunctionDef *findFunctionDef(const QString &name)
{
    const auto found = functionDefinitions().find(name);
    return found == functionDefinitions().end() ? nullptr : &found->second;
}

const FunctionDef *findOperatorDef(const QString &name)
{
    const auto found = operatorDefinitions().find(name);
    return found == operatorDefinitions().end() ? nullptr : &found->second;
}

const OrderedMap<QString, TypedValue> &constants()
{
    static const OrderedMap<QString, TypedValue> values = [] {
        OrderedMap<QString, TypedValue> map;
        for (const auto &[name, def] : functionDefinitions()) {
            if (!def.isConstant)
                continue;
            if (name == QLatin1String("TRUE"))
                map.insert({name, TypedValue::fromBoolean(true)});
            else if (name == QLatin1String("FALSE"))
                map.insert({name, TypedValue::fromBoolean(false)});
            else
                throw std::logic_error("Unknown constant: " + name.toStdString());
        }
        return map;
    }();
    return values;
}

QString describeKey(const QString &descKey, const AppLocalizations *localizations)
{
    const auto found = descriptions().constFind(descKey);
    if (found == descriptions().constEnd())
        return descKey;
    return tr2(QString::fromUtf8(found->english), QString::fromUtf8(found->french), localizations);
}

} // namespace tabulon
