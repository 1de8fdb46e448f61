/*
 * Checks formula validation against made-up data instead of real rows. The tests describe a few
 * sheets, have buildSampleVariables turn one into a sample row plus a store of sheet data, then
 * pass text and variables to validateExpression, which answers with a list of messages, empty when
 * the text is accepted. Other tests look into the sample variables themselves, down to a sheet
 * without columns and one that does not exist.
 */
#include "widgets/expressions/expression_validation.h"

#include "expressions_fixture.h"
#include "filters/store_api.h"
#include "model/sheet_datas.h"
#include "model/store_exceptions.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Adds two sheets that no reference touches: EMPTY has no columns, and LINE has one but no link,
// which is why #LINE.QTY is out of reach from CLIENT. A reference from LINE to CLIENT would break
// that case.
MetaDatas sample()
{
    MetaDatas metadatas = ordersAndClients();
    metadatas.sheets.insert({q("EMPTY"), columnsSheet({})});
    metadatas.sheets.insert({q("LINE"), columnsSheet({storedColumn(q("QTY"), column_type::number())})});
    return metadatas;
}

TEST(ExpressionValidationTest, EachTextGetsAtMostOneMessageInTheActiveLanguage)
{
    const AppLocalizationsEn english;
    const AppLocalizationsFr french;
    const struct {
        const char *sheet;
        const char *text;
        const char *english;
        const char *french;
    } cases[] = {
        {"ORDER", "", nullptr, nullptr},
        {"ORDER", "  \t\n ", nullptr, nullptr},
        {"ORDER", "PRICE * QUANTITY", nullptr, nullptr},
        {"ORDER", "(", "Incomplete or invalid syntax", "A finaliser"},
        {"ORDER", "PRICE *", "Missing operand for operator *", "Opérande manquant pour l'opérateur *"},
        {"ORDER", "PRICE * QTY", "Unknown column : QTY", "Colonne inconnue : QTY"},
        {"ORDER", "FOO(1)", "The function FOO does not exist", "La fonction FOO n'existe pas"},
        {"ORDER", "STATUS = 'PAID' AND DATEDIF(TODAY(), TODAY(), 'D') > 1", nullptr, nullptr},
        {"ORDER", "#CLIENT.NAME", nullptr, nullptr},
        // An aggregate across a joinable path: only the join is checked, no row is computed.
        {"CLIENT", "SUM(#ORDER.PRICE)", nullptr, nullptr},
        {"CLIENT", "SUM(#LINE.QTY)", "Sheet 'CLIENT' cannot reach sheet 'LINE'",
         "La feuille 'CLIENT' ne peut pas atteindre la feuille 'LINE'"},
        {"ORDER", "#MISSING.X", "The following sheet(s) cannot be loaded: [MISSING]",
         "La ou les feuilles suivantes ne peuvent pas être chargées : [MISSING]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The variables are passed without const, so each language gets its own and neither
        // evaluation can see what the other left behind.
        Variables inEnglish = buildSampleVariables(sample(), q(c.sheet));
        Variables inFrench = buildSampleVariables(sample(), q(c.sheet));
        // A null message stands for an accepted text and becomes an empty list. Comparing whole
        // lists also makes a second message for the same text fail.
        const QStringList expectedEnglish = c.english ? QStringList{q(c.english)} : QStringList{};
        const QStringList expectedFrench = c.french ? QStringList{q(c.french)} : QStringList{};
        EXPECT_EQ(validateExpression(q(c.text), inEnglish, &english), expectedEnglish);
        EXPECT_EQ(validateExpression(q(c.text), inFrench, &french), expectedFrench);
    }
}

TEST(ExpressionValidationTest, SampleRowHoldsEachStoredColumnsSampleText)
{
    const Variables variables = buildSampleVariables(sample(), q("ORDER"));
    // The sample text follows the column's type: the number PRICE gives 0, the string STATUS and
    // the reference CLIENT give a word.
    EXPECT_EQ(variables.entry(q("PRICE"))->toString(), q("0"));
    EXPECT_EQ(variables.entry(q("STATUS"))->toString(), q("sample"));
    EXPECT_EQ(variables.entry(q("CLIENT"))->toString(), q("sample"));
    ASSERT_NE(variables.layout(), nullptr);
    EXPECT_EQ(variables.layout()->columns().size(), 4u);
    EXPECT_EQ(variables.currentSheet(), q("ORDER"));
    EXPECT_TRUE(variables.mockEvaluation());
    EXPECT_TRUE(variables.hasVirtualColumns());
    EXPECT_TRUE(variables.virtualColumns()->empty());
    ASSERT_NE(variables.store(), nullptr);
    EXPECT_EQ(variables.store()->getSheetDatas(q("CLIENT"))->rows().size(), 1u);
}

TEST(ExpressionValidationTest, SheetWithoutStoredColumnsGivesOnlyTheReservedEntries)
{
    const Variables variables = buildSampleVariables(sample(), q("EMPTY"));
    ASSERT_NE(variables.layout(), nullptr);
    EXPECT_TRUE(variables.layout()->columns().empty());
    // No stored columns means no entries, yet the layout, sheet name and store are still set.
    EXPECT_FALSE(variables.hasEntries());
    EXPECT_FALSE(variables.contains(q("PRICE")));
    EXPECT_EQ(variables.currentSheet(), q("EMPTY"));
    EXPECT_TRUE(variables.hasVirtualColumns());
    EXPECT_NE(variables.store(), nullptr);
    EXPECT_TRUE(variables.mockEvaluation());
}

TEST(ExpressionValidationTest, UnknownSheetCannotGiveSampleVariables)
{
    EXPECT_THROW(buildSampleVariables(sample(), q("NOPE")), UnavailableSheetsException);
}

} // namespace
