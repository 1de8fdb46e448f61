/*
 * Checks the condition builder as a whole widget: typed or picked text goes into its expression
 * field, is reported through onChanged and is judged against the sheet metadata, and the verdict
 * comes back through onValidationChanged and the badge. The fixture's callbacks append to two
 * lists, so a test can check both what was reported and how often. The first validation has not
 * run when the constructor returns, so tests that read the first verdict show the window and wait
 * for isValidated().
 */
#include "widgets/expressions/condition_expression_builder.h"

#include "expressions_fixture.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>

using namespace tabulon;
using namespace tabulon::test;

namespace {

class ConditionExpressionBuilderTest : public ExpressionWidgetTest {
protected:
    // The callbacks capture the fixture and append to its lists, so a builder may call them only
    // while the fixture lives. A test that needs another sheet or other columns changes the
    // returned value before passing it on.
    ConditionExpressionBuilder::Arguments arguments(std::optional<QString> initial = {})
    {
        ConditionExpressionBuilder::Arguments result;
        result.initialValue = std::move(initial);
        result.columns = columns;
        result.metadatas = ordersAndClients();
        result.sheetName = q("ORDER");
        result.onChanged = [this](const QString &text) { changes.append(text); };
        result.onValidationChanged = [this](bool hasErrors) { validations.push_back(hasErrors); };
        return result;
    }

    // The window is the builder's Qt parent and deletes it with itself, so tests hold a plain
    // pointer and do not delete it.
    ConditionExpressionBuilder *addBuilder(std::optional<QString> initial = {})
    {
        auto *builder = new ConditionExpressionBuilder(arguments(std::move(initial)), window.get());
        layout->addWidget(builder);
        return builder;
    }

    // The order here is STATUS, DAYS, PRICE, while the tests expect DAYS, PRICE, STATUS in lists
    // and menus, so an offer that merely kept this order would fail.
    OrderedMap<QString, QString> columns{{q("STATUS"), q("Status (Text)")},
                                         {q("DAYS"), q("Days (Number)")},
                                         {q("PRICE"), q("Price (Number)")}};
    QStringList changes;
    // One entry for each report, true meaning errors: the size shows repeated or missing reports,
    // the last entry the newest verdict.
    std::vector<bool> validations;
};

TEST_F(ConditionExpressionBuilderTest, AnEmptyConditionIsValidAfterTheFirstFrameAndShowsNoVerdict)
{
    auto *builder = addBuilder();
    EXPECT_FALSE(builder->isValidated());
    EXPECT_TRUE(validations.empty());
    showWindow();
    ASSERT_TRUE(runUntil([&] { return builder->isValidated(); }));
    // Exactly one report, false for no errors: an empty condition counts as valid although the
    // badge shows neither icon nor message.
    EXPECT_EQ(validations, std::vector<bool>{false});
    EXPECT_TRUE(find<QLabel>(*builder, q("validationIcon"))->pixmap().isNull());
    EXPECT_EQ(find<QLabel>(*builder, q("validationMessage"))->text(), QString());
    EXPECT_TRUE(find(*builder, q("validationBadge"))->isVisible());
}

TEST_F(ConditionExpressionBuilderTest, EveryChangeIsToldAndValidated)
{
    auto *builder = addBuilder(q("PRICE > 1"));
    showWindow();
    ASSERT_TRUE(runUntil([&] { return builder->isValidated(); }));
    EXPECT_EQ(validations, std::vector<bool>{false});
    EXPECT_EQ(find<QLabel>(*builder, q("validationMessage"))->text(), q("Valid expression"));
    type(*builder->field(), q(" AND"));
    EXPECT_EQ(changes.back(), q("PRICE > 1 AND"));
    EXPECT_EQ(validations.back(), true);
    EXPECT_EQ(builder->errors(), QStringList{q("Missing operand for operator AND")});
    EXPECT_EQ(find<QLabel>(*builder, q("validationMessage"))->text(), q("Missing operand for operator AND"));
    type(*builder->field(), q(" QTY = 2"));
    EXPECT_EQ(builder->errors(), QStringList{q("Unknown column : QTY")});
    // The text changes one character at a time: four for " AND" and eight for " QTY = 2" make 12
    // changes. There is one validation more, 13, because the initial text was validated without
    // being reported as a change.
    EXPECT_EQ(changes.size(), 12);
    EXPECT_EQ(validations.size(), 13u);
}

TEST_F(ConditionExpressionBuilderTest, ColumnsComeBeforeFunctionsAndAggregatesAreNeverOffered)
{
    auto *builder = addBuilder();
    showWindow();
    // All four labels begin with DA. The column leads although DATE would sort before DAYS, so
    // columns and functions are ordered as separate groups.
    type(*builder->field(), q("DA"));
    EXPECT_EQ(builder->field()->shownSuggestionLabels(),
              (QStringList{q("DAYS"), q("DATE"), q("DATEDIF"), q("DAY")}));
    builder->field()->textBox()->clear();
    type(*builder->field(), q("X = "));
    const QStringList all = builder->field()->shownSuggestionLabels();
    EXPECT_EQ(all.mid(0, 3), (QStringList{q("DAYS"), q("PRICE"), q("STATUS")}));
    // Three columns and the 13 condition functions: after "= " an operand may start, so the whole
    // offer is shown.
    EXPECT_EQ(all.size(), 16);
    for (const char *aggregate : {"SUM", "COUNT", "AVERAGE", "MIN", "MAX", "COUNTDISTINCT"})
        EXPECT_FALSE(all.contains(q(aggregate))) << aggregate;
    // The text is now "X = SU", and SU begins no column and no condition function, so the list
    // closes. An offered SUM would have kept it open.
    type(*builder->field(), q("SU"));
    EXPECT_FALSE(builder->field()->isSuggestionListOpen());

    QTest::mouseClick(find(*builder, q("expressionAction_1")), Qt::LeftButton);
    QDialog *picker = openDialog(q("functionPicker"));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->findChildren<QPushButton *>(QRegularExpression(q("^function_"))).size(), 13);
    EXPECT_EQ(picker->findChild<QWidget *>(q("function_SUM")), nullptr);
    QTest::mouseClick(find(*picker, q("function_IF")), Qt::LeftButton);
    // The picker inserts at the cursor and does not replace the word being typed, so SU stays in
    // front of IF(,,). Its answer arrives some time after the click, hence the wait.
    ASSERT_TRUE(runUntil([&] { return builder->field()->text() == q("X = SUIF(,,)"); }));
}

TEST_F(ConditionExpressionBuilderTest, SuggestionsAreBuiltFromTheColumnsAndTheConditionFunctions)
{
    const auto suggestions = ConditionExpressionBuilder::buildSuggestions(columns, &french);
    ASSERT_EQ(suggestions.size(), 16);
    EXPECT_EQ(suggestions[0].label, q("DAYS"));
    EXPECT_EQ(suggestions[0].insertText, q("DAYS"));
    EXPECT_EQ(suggestions[0].description, q("Days (Number)"));
    EXPECT_EQ(suggestions[0].type, SuggestionType::column);
    const auto datedif = std::find_if(suggestions.begin(), suggestions.end(),
                                      [](const AutocompleteSuggestion &s) { return s.label == q("DATEDIF"); });
    ASSERT_NE(datedif, suggestions.end());
    // For a function the inserted text differs from the label: DATEDIF takes three arguments, so
    // two commas separate its empty slots. For a column both are the bare name.
    EXPECT_EQ(datedif->insertText, q("DATEDIF(,,)"));
    EXPECT_EQ(datedif->type, SuggestionType::function);
    EXPECT_EQ(datedif->description, q("Différence entre deux dates"));
    EXPECT_EQ(suggestions.back().label, q("YEAR"));
}

TEST_F(ConditionExpressionBuilderTest, TheColumnMenuInsertsTheBareName)
{
    auto *builder = addBuilder(q("1 ="));
    showWindow();
    QTest::mouseClick(find(*builder, q("expressionAction_0")), Qt::LeftButton);
    QMenu *menu = nullptr;
    // The lambda assigns menu and tests it in one go, so the wait continues while no popup is open
    // or the popup is not a QMenu.
    ASSERT_TRUE(runUntil([&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())); }));
    QStringList entries;
    for (const QWidget *entry : menu->findChildren<QWidget *>(QRegularExpression(q("^menuEntry_")))) {
        entries.append(entry->objectName());
        EXPECT_EQ(entry->height(), 48);
    }
    EXPECT_EQ(entries, (QStringList{q("menuEntry_DAYS"), q("menuEntry_PRICE"), q("menuEntry_STATUS")}));
    QStringList texts;
    for (const QLabel *label : menu->findChild<QWidget *>(q("menuEntry_STATUS"))->findChildren<QLabel *>())
        texts.append(label->text());
    // The label first, the key under it.
    EXPECT_EQ(texts, (QStringList{q("Status (Text)"), q("STATUS")}));
    QTest::mouseClick(menu->findChild<QWidget *>(q("menuEntry_STATUS")), Qt::LeftButton);
    EXPECT_EQ(builder->field()->text(), q("1 =STATUS"));
    EXPECT_EQ(changes, QStringList{q("1 =STATUS")});
}

TEST_F(ConditionExpressionBuilderTest, NewArgumentsKeepTheTextAndChangeTheOffer)
{
    auto *builder = addBuilder(q("STATUS = 'A'"));
    showWindow();
    auto next = arguments(q("something else"));
    next.columns = {{q("OTHER"), q("Other")}};
    // The new initial value has no effect on an existing builder: the field's text and
    // initialDisplayValue() both stay with the first one, while the offer follows the new columns.
    builder->setArguments(std::move(next));
    EXPECT_EQ(builder->field()->text(), q("STATUS = 'A'"));
    EXPECT_EQ(builder->initialDisplayValue(), q("STATUS = 'A'"));
    builder->field()->textBox()->clear();
    type(*builder->field(), q("O"));
    EXPECT_EQ(builder->field()->shownSuggestionLabels(), QStringList{q("OTHER")});
}

TEST_F(ConditionExpressionBuilderTest, TextsInFrench)
{
    useLanguage("fr");
    auto *builder = addBuilder(q("PRICE >"));
    showWindow();
    ASSERT_TRUE(runUntil([&] { return builder->isValidated(); }));
    EXPECT_EQ(find<QLabel>(*builder, q("expressionTitle"))->text(), q("Condition"));
    EXPECT_EQ(find<QLabel>(*builder, q("expressionHelp"))->text(),
              q("Entrez la condition d'affichage (ex: STATUT = 'ACTIF' AND DATE > TODAY())"));
    EXPECT_EQ(builder->field()->textBox()->placeholderText(), q("STATUS = 'ACTIVE' AND DATE > TODAY()"));
    EXPECT_EQ(find<QLabel>(*builder, q("validationMessage"))->text(), q("Opérande manquant pour l'opérateur >"));
    QStringList tooltips;
    for (int i = 0; i < 3; ++i)
        tooltips.append(find(*builder, QStringLiteral("expressionAction_%1").arg(i))->toolTip());
    EXPECT_EQ(tooltips, (QStringList{q("Colonne"), q("Fonction"), q("Opérateur")}));
    EXPECT_EQ(validations, std::vector<bool>{true});
}

TEST_F(ConditionExpressionBuilderTest, ASheetMissingFromTheMetadataIsShownAsAnError)
{
    // The condition compares two constants and is correct in itself, so the single error has to
    // come from the sheet name.
    auto given = arguments(q("1 = 1"));
    given.sheetName = q("GONE");
    auto *builder = new ConditionExpressionBuilder(std::move(given), window.get());
    layout->addWidget(builder);
    showWindow();
    ASSERT_TRUE(runUntil([&] { return builder->isValidated(); }));
    EXPECT_EQ(builder->errors(), QStringList{q("The following sheet(s) cannot be loaded: [GONE]")});
    EXPECT_EQ(validations, std::vector<bool>{true});
}

} // namespace
