/*
 * Pins down the expression language's tables of functions and operators and the helpers that read
 * them: lookups, sorted name lists, translated texts and the text a pick inserts. Each definition
 * is flattened into one line of text and compared with a literal row, so a change to a parameter,
 * a key, a sample or a flag shows up as a readable difference. The tests need no window and share
 * no state; the two small helpers at the top serve the table comparisons.
 */
#include "widgets/expressions/expression_rules.h"

#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_fr.h"
#include "support/qstring_printer.h"
#include "support/utf8.h"

#include <gtest/gtest.h>

using namespace tabulon;

namespace {

using tabulon::test::q;

// Keeps the table's own iteration order, so comparing the result checks the order as well as the
// names.
QStringList names(const FunctionTable &table)
{
    QStringList result;
    for (const auto &entry : table)
        result.append(entry.first);
    return result;
}

// One row as the catalogue's tables write it: parameters (TYPE name, "optional", "desc=" key),
// description key, samples ("→" result), then the flags C (conditions), V (values), K (constant).
QString rowText(const FunctionDef &def)
{
    // DAY, for example, becomes "DATE | funcDescDay | DAY(BIRTH_DATE) | CV-": its parameter has no
    // name, so only the type is written. The bars are written even around empty parts, which is
    // why the row of NOW, without parameters, begins with a blank and a bar.
    QStringList params;
    for (const ParamDef &param : def.params) {
        QString text = paramTypeName(param.type);
        if (param.name)
            text += QLatin1Char(' ') + *param.name;
        if (param.optional)
            text += q(" optional");
        if (param.descKey)
            text += q(" desc=") + *param.descKey;
        params.append(text);
    }
    QStringList samples;
    for (const FunctionSample &sample : def.samples)
        samples.append(sample.expression + (sample.result ? q("→") + *sample.result : QString()));
    // Each flag has a fixed place and leaves a dash when unset: "-V-" is usable in values only,
    // "CVK" is a constant usable in both.
    QString flags;
    flags += def.usableInCondition ? QLatin1Char('C') : QLatin1Char('-');
    flags += def.usableInValue ? QLatin1Char('V') : QLatin1Char('-');
    flags += def.isConstant ? QLatin1Char('K') : QLatin1Char('-');
    return params.join(q("; ")) + q(" | ") + def.descKey + q(" | ") + samples.join(q("; ")) + q(" | ") + flags;
}

// The rows must stand in the order of the definitions, because their names are collected and
// compared with the tables as lists. A new function or operator needs its row at the matching
// place.
TEST(ExpressionRulesTest, CatalogueRowsAreTheLanguageTables)
{
    const struct {
        const char *name;
        const char *row;
    } functions[] = {
        {"ABS", "NUMBER | funcDescAbs | ABS(-12)→12 | CV-"},
        {"IF", "CONDITION condition; ANY value_if_true; ANY value_if_false | funcDescIf | "
               "IF(STATUS = 'ACTIVE', 1, 0); IF(AMOUNT > 100, 'High', 'Low') | CV-"},
        {"AVERAGE", "COLLECTION; CONDITION optional | funcDescAverage | AVERAGE(#PURCHASE.AMOUNT) | -V-"},
        {"COUNT", "COLLECTION; CONDITION optional | funcDescCount | COUNT(#PURCHASE.AMOUNT); "
                  "COUNT(#PURCHASE.AMOUNT, #PURCHASE.STATUS = 'PAID') | -V-"},
        {"COUNTDISTINCT",
         "COLLECTION; CONDITION optional | funcDescCountDistinct | COUNTDISTINCT(#PURCHASE.CLIENT_ID) | -V-"},
        {"DATE", "NUMBER year; NUMBER month; NUMBER day | funcDescDate | DATE(1968, 10, 22) | CV-"},
        {"DATEDIF", "DATE start; DATE end; STRING unit desc=paramDescDatedifUnit | funcDescDatedif | "
                    "DATEDIF(BIRTH_DATE, TODAY(), 'Y'); DATEDIF(START_DATE, END_DATE, 'D'); "
                    "DATEDIF(START_DATE, END_DATE, 'M') | CV-"},
        {"DAY", "DATE | funcDescDay | DAY(BIRTH_DATE) | CV-"},
        {"INT", "NUMBER | funcDescInt | INT(10.1)→10 | CV-"},
        {"MAX", "COLLECTION; CONDITION optional | funcDescMax | MAX(#PURCHASE.DATE); "
                "MAX(#PURCHASE.DATE, #PURCHASE.AMOUNT > 100) | -V-"},
        {"MIN", "COLLECTION; CONDITION optional | funcDescMin | MIN(#PURCHASE.DATE); "
                "MIN(#PURCHASE.DATE, #PURCHASE.AMOUNT > 100) | -V-"},
        {"MONTH", "DATE | funcDescMonth | MONTH(BIRTH_DATE) | CV-"},
        {"NOW", " | funcDescNow | NOW() | CV-"},
        {"SUM", "COLLECTION; CONDITION optional | funcDescSum | SUM(#PURCHASE.AMOUNT); "
                "SUM(#PURCHASE.AMOUNT, #PURCHASE.STATUS = 'PAID') | -V-"},
        {"TODAY", " | funcDescToday | TODAY() | CV-"},
        {"TRUE", " | funcDescTrue | TRUE() | CVK"},
        {"FALSE", " | funcDescFalse | FALSE() | CVK"},
        {"HASVALUE", "COLUMN | funcDescHasValue | HASVALUE(AMOUNT); HASVALUE(BIRTH_DATE) | CV-"},
        {"YEAR", "DATE | funcDescYear | YEAR(BIRTH_DATE) | CV-"},
    };
    QStringList expectedNames;
    for (const auto &row : functions) {
        expectedNames.append(q(row.name));
        // A missing name has to stop the test here, since the next line dereferences the pointer.
        ASSERT_NE(getValueFunctionDef(q(row.name)), nullptr) << row.name;
        EXPECT_EQ(rowText(*getValueFunctionDef(q(row.name))), q(row.row)) << row.name;
    }
    EXPECT_EQ(names(functionDefinitions()), expectedNames);
    // Values may use every function, so the value table equals the full one in content and order.
    EXPECT_EQ(names(valueFunctions()), expectedNames);

    // No operator has samples, so the third part is empty and two blanks stand between its bars.
    // The row also fixes the operand types: "+" and the comparisons take ANY, "-", "*" and "/"
    // take NUMBER, and AND, OR and NOT take CONDITION.
    const struct {
        const char *op;
        const char *row;
    } operators[] = {
        {"AND", "CONDITION left; CONDITION right | opDescAnd |  | CV-"},
        {"OR", "CONDITION left; CONDITION right | opDescOr |  | CV-"},
        {"NOT", "CONDITION operand | opDescNot |  | CV-"},
        {"NEGATE", "NUMBER operand | opDescNegate |  | CV-"},
        {"+", "ANY left; ANY right | opDescAdd |  | CV-"},
        {"-", "NUMBER left; NUMBER right | opDescSubtract |  | CV-"},
        {"*", "NUMBER left; NUMBER right | opDescMultiply |  | CV-"},
        {"/", "NUMBER left; NUMBER right | opDescDivide |  | CV-"},
        {"=", "ANY left; ANY right | opDescEqual |  | CV-"},
        {"<>", "ANY left; ANY right | opDescNotEqual |  | CV-"},
        {">", "ANY left; ANY right | opDescGreater |  | CV-"},
        {"<", "ANY left; ANY right | opDescLess |  | CV-"},
        {">=", "ANY left; ANY right | opDescGreaterEqual |  | CV-"},
        {"<=", "ANY left; ANY right | opDescLessEqual |  | CV-"},
    };
    QStringList expectedOperators;
    for (const auto &row : operators) {
        expectedOperators.append(q(row.op));
        ASSERT_NE(findOperatorDef(q(row.op)), nullptr) << row.op;
        EXPECT_EQ(rowText(*findOperatorDef(q(row.op))), q(row.row)) << row.op;
    }
    EXPECT_EQ(names(operatorDefinitions()), expectedOperators);
}

TEST(ExpressionRulesTest, ConditionsOfferThirteenFunctionsAndValuesNineteenInCodeUnitOrder)
{
    const QStringList condition = {q("ABS"),   q("DATE"), q("DATEDIF"), q("DAY"),   q("FALSE"), q("HASVALUE"), q("IF"),
                                   q("INT"),   q("MONTH"), q("NOW"),    q("TODAY"), q("TRUE"),  q("YEAR")};
    // The name list is sorted, while the table below keeps the order of the definitions without
    // the aggregates. FALSE shows the difference: it follows TRUE in the table but comes before
    // HASVALUE in the list.
    EXPECT_EQ(allConditionFunctions(), condition);
    EXPECT_EQ(names(conditionFunctions()),
              (QStringList{q("ABS"), q("IF"), q("DATE"), q("DATEDIF"), q("DAY"), q("INT"), q("MONTH"), q("NOW"),
                           q("TODAY"), q("TRUE"), q("FALSE"), q("HASVALUE"), q("YEAR")}));
    EXPECT_EQ(allValueFunctions(),
              (QStringList{q("ABS"), q("AVERAGE"), q("COUNT"), q("COUNTDISTINCT"), q("DATE"), q("DATEDIF"), q("DAY"),
                           q("FALSE"), q("HASVALUE"), q("IF"), q("INT"), q("MAX"), q("MIN"), q("MONTH"), q("NOW"),
                           q("SUM"), q("TODAY"), q("TRUE"), q("YEAR")}));
}

TEST(ExpressionRulesTest, LookupsKeepAggregatesOutOfConditionsAndKnowNoOtherName)
{
    EXPECT_EQ(getConditionFunctionDef(q("SUM")), nullptr);
    ASSERT_NE(getValueFunctionDef(q("SUM")), nullptr);
    EXPECT_EQ(getValueFunctionDef(q("SUM"))->descKey, q("funcDescSum"));
    ASSERT_NE(getConditionFunctionDef(q("DATEDIF")), nullptr);
    // Names must match exactly in case, so "abs" finds nothing, and operators such as AND are not
    // found as functions. An empty name is allowed and gives null as well.
    for (const char *name : {"CURRENT", "abs", "", "NEGATE", "AND"}) {
        EXPECT_EQ(getConditionFunctionDef(q(name)), nullptr) << name;
        EXPECT_EQ(getValueFunctionDef(q(name)), nullptr) << name;
    }
}

TEST(ExpressionRulesTest, TextsFollowTheActiveLanguage)
{
    const AppLocalizationsEn english;
    const AppLocalizationsFr french;
    EXPECT_EQ(getFunctionDescription(q("funcDescDate"), &english), q("Create a date from year, month, day"));
    EXPECT_EQ(getFunctionDescription(q("funcDescDate"), &french),
              q("Créer une date à partir de l'année, du mois et du jour"));
    // This lookup has no text for an operator's key and hands the key back instead of an empty
    // string.
    EXPECT_EQ(getFunctionDescription(q("opDescAnd"), &french), q("opDescAnd"));
    EXPECT_EQ(getParamDescription(&english), q("Y for year, M for month, D for day"));
    EXPECT_EQ(getParamDescription(&french), q("Y pour année, M pour mois, D pour jour"));

    // The last two rows are not known types and come back unchanged in both languages. Lower-case
    // "number" among them shows that the case counts.
    const struct {
        const char *type;
        const char *english;
        const char *french;
    } labels[] = {
        {"NUMBER", "Number", "Nombre"}, {"DATE", "Date", "Date"},          {"STRING", "Text", "Texte"},
        {"COLLECTION", "Collection", "Collection"}, {"CONDITION", "Condition", "Condition"},
        {"COLUMN", "Column", "Colonne"}, {"ANY", "Any", "Tout"},           {"BLOB", "BLOB", "BLOB"},
        {"number", "number", "number"},
    };
    for (const auto &label : labels) {
        EXPECT_EQ(getParamTypeLabel(q(label.type), &english), q(label.english)) << label.type;
        EXPECT_EQ(getParamTypeLabel(q(label.type), &french), q(label.french)) << label.type;
    }
}

TEST(ExpressionRulesTest, PickedTextsInsertAsOperatorsExamplesOrCallsWithTheirEmptySlots)
{
    EXPECT_EQ(operatorInsertion(q(">=")), q(" >= "));
    // A call gets one comma fewer than it has required parameters: DATEDIF has three and gets two,
    // while SUM has one required and one optional and gets none. The last row is a complete
    // example; the lookup finds no definition for it, yet it comes back unchanged.
    const struct {
        const char *picked;
        const char *inserted;
    } cases[] = {
        {"ABS", "ABS()"},         {"TODAY", "TODAY()"}, {"SUM", "SUM()"},           {"COUNT", "COUNT()"},
        {"DATEDIF", "DATEDIF(,,)"}, {"IF", "IF(,,)"},   {"DATE", "DATE(,,)"},
        {"SUM(#PURCHASE.AMOUNT)", "SUM(#PURCHASE.AMOUNT)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pickedFunctionInsertion(q(c.picked), getValueFunctionDef(q(c.picked))), q(c.inserted)) << c.picked;
    // A null definition is accepted: with no parameters known, the name just gets an empty pair of
    // parentheses.
    EXPECT_EQ(pickedFunctionInsertion(q("UNKNOWN"), nullptr), q("UNKNOWN()"));
}

} // namespace
