/*
 * Drives the function and operator pickers in two ways: through a value builder's action buttons,
 * where the picked text ends up in the field, and by calling the dialog functions directly, where
 * a task yields the answer. With a builder, a click opens the dialog, the pick closes it, and the
 * insertion follows only when events have run, so those tests wait for the field's text. The
 * window has to be shown before a dialog is opened and clicked.
 */
#include "widgets/expressions/expression_rules.h"
#include "widgets/expressions/value_expression_builder.h"

#include "expressions_fixture.h"
#include "support/screenshot.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

using namespace tabulon;
using namespace tabulon::test;

namespace {

class ExpressionPickersTest : public ExpressionWidgetTest {
protected:
    ValueExpressionBuilder *addBuilder(const QString &initial = {})
    {
        ValueExpressionBuilder::Arguments arguments;
        arguments.initialValue = initial;
        arguments.metadatas = ordersAndClients();
        arguments.sheetName = q("ORDER");
        arguments.onChanged = [this](const QString &text) { changes.append(text); };
        auto *builder = new ValueExpressionBuilder(std::move(arguments), window.get());
        layout->addWidget(builder);
        return builder;
    }

    // Presses the builder's action (0 Column, 1 Function, 2 Operator) and gives the dialog it opens.
    QDialog *press(ExpressionBuilder &builder, int action, const char *dialog)
    {
        QTest::mouseClick(find(builder, QStringLiteral("expressionAction_%1").arg(action)), Qt::LeftButton);
        return openDialog(q(dialog));
    }

    // Filtering by isVisibleTo() leaves out labels in a hidden part of the dialog, so closed
    // details give an empty list even if their labels still exist.
    static QStringList labelTexts(const QWidget &root, const QString &name)
    {
        QStringList texts;
        for (const QLabel *label : root.findChildren<QLabel *>(name))
            if (label->isVisibleTo(&root))
                texts.append(label->text());
        return texts;
    }

    // Measures the panels and not the dialog around them: 250 for the function list alone, 500
    // with the details open. It suits the function picker only, since the named child is
    // dereferenced without a check.
    static int contentWidth(const QDialog &dialog)
    {
        return dialog.findChild<QWidget *>(q("functionPickerPanels"))->width();
    }

    QStringList changes;
};

TEST_F(ExpressionPickersTest, PickingAFunctionInsertsItsEmptySlotsWithTheCursorAfterTheCall)
{
    auto *builder = addBuilder(q("1 + "));
    showWindow();
    QDialog *dialog = press(*builder, 1, "functionPicker");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), q("Function"));
    // Values offer the 13 condition functions and the six aggregates, 19 in all.
    EXPECT_EQ(dialog->findChildren<QPushButton *>(QRegularExpression(q("^function_"))).size(), 19);
    QTest::mouseClick(find(*dialog, q("function_DATEDIF")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return builder->field()->text() == q("1 + DATEDIF(,,)"); }));
    // Four characters of "1 + " and eleven of "DATEDIF(,,)" put the cursor at 15, behind the
    // closing parenthesis. Choosing a function in the field's suggestion list differs: there the
    // cursor lands between the parentheses.
    EXPECT_EQ(builder->field()->textBox()->textCursor().position(), 15);
    EXPECT_EQ(changes, QStringList{q("1 + DATEDIF(,,)")});
}

TEST_F(ExpressionPickersTest, AnExampleIsInsertedUnchangedAndAnOperatorBetweenBlanks)
{
    auto *builder = addBuilder();
    showWindow();
    QDialog *functions = press(*builder, 1, "functionPicker");
    ASSERT_NE(functions, nullptr);
    QTest::mouseClick(find(*functions, q("functionHelp_SUM")), Qt::LeftButton);
    EXPECT_EQ(labelTexts(*functions, q("functionDetailsExample")),
              (QStringList{q("SUM(#PURCHASE.AMOUNT)"), q("SUM(#PURCHASE.AMOUNT, #PURCHASE.STATUS = 'PAID')")}));
    // The suffix is the example's index, so this takes the first of the two. It already holds its
    // argument and goes in unchanged, whereas picking SUM itself would insert "SUM()".
    QTest::mouseClick(find(*functions, q("exampleCopy_0")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return builder->field()->text() == q("SUM(#PURCHASE.AMOUNT)"); }));

    QDialog *operators = press(*builder, 2, "operatorPicker");
    ASSERT_NE(operators, nullptr);
    EXPECT_EQ(operators->windowTitle(), q("Operator"));
    QStringList offered;
    for (const QPushButton *row : operators->findChildren<QPushButton *>(QRegularExpression(q("^operator_")))) {
        offered.append(row->text());
        EXPECT_EQ(row->font().pixelSize(), 16);
    }
    // NEGATE stands in the operator table too, but the picker offers no button for it.
    EXPECT_EQ(offered, (QStringList{q("+"), q("-"), q("*"), q("/"), q("="), q("<>"), q(">"), q("<"), q(">="), q("<="),
                                    q("AND"), q("OR"), q("NOT")}));
    QTest::mouseClick(find(*operators, q("operator_<>")), Qt::LeftButton);
    // The operator brings one blank on each side, and the cursor was left at the end of the
    // example inserted before.
    ASSERT_TRUE(runUntil([&] { return builder->field()->text() == q("SUM(#PURCHASE.AMOUNT) <> "); }));
}

TEST_F(ExpressionPickersTest, DismissingEitherPickerInsertsNothing)
{
    auto *builder = addBuilder(q("A"));
    showWindow();
    for (const auto &[action, name] : {std::pair{1, "functionPicker"}, std::pair{2, "operatorPicker"}}) {
        // Closing may also delete the dialog. The QPointer then turns null instead of dangling,
        // and the wait below accepts a deleted dialog as well as a hidden one.
        QPointer<QDialog> dialog = press(*builder, action, name);
        ASSERT_NE(dialog, nullptr) << name;
        QTest::keyClick(dialog, Qt::Key_Escape);
        ASSERT_TRUE(runUntil([&] { return !dialog || !dialog->isVisible(); })) << name;
    }
    // An insertion would come with the pickers' answers.
    processPostedEvents();
    EXPECT_EQ(builder->field()->text(), q("A"));
    EXPECT_TRUE(changes.isEmpty());
}

TEST_F(ExpressionPickersTest, DetailsShowParametersAndExamplesAndTheirHelpIconHidesThem)
{
    showWindow();
    // The call returns a task that ends with the picked text, or with an empty optional when the
    // dialog is dismissed. The test holds the task while it clicks in the dialog, and runTask()
    // collects the answer at the end.
    auto picking = showFunctionPickerDialog(window.get(), valueFunctions(), allValueFunctions());
    QDialog *dialog = openDialog(q("functionPicker"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(contentWidth(*dialog), 250);

    QTest::mouseClick(find(*dialog, q("functionHelp_DATEDIF")), Qt::LeftButton);
    EXPECT_EQ(contentWidth(*dialog), 500);
    EXPECT_EQ(labelTexts(*dialog, q("functionDetailsName")), QStringList{q("DATEDIF")});
    EXPECT_EQ(labelTexts(*dialog, q("functionDetailsDescription")), QStringList{q("Difference between two dates")});
    EXPECT_EQ(labelTexts(*dialog, q("functionDetailsParameters")), QStringList{q("Parameters")});
    // A named parameter shows its name with the type in brackets; an unnamed one, as in SUM
    // further down, shows the type alone.
    EXPECT_EQ(labelTexts(*dialog, q("functionDetailsParameter")),
              (QStringList{q("start (Date)"), q("end (Date)"), q("unit (Text)")}));
    EXPECT_EQ(labelTexts(*dialog, q("functionDetailsParameterNote")),
              QStringList{q("Y for year, M for month, D for day")});
    EXPECT_EQ(labelTexts(*dialog, q("functionDetailsExamples")), QStringList{q("Examples")});
    EXPECT_FALSE(saveScreenshot(dialog, q("function-picker-details")).isEmpty());

    QTest::mouseClick(find(*dialog, q("functionHelp_SUM")), Qt::LeftButton);
    EXPECT_EQ(labelTexts(*dialog, q("functionDetailsParameter")),
              (QStringList{q("Collection"), q("Condition (optional)")}));
    QTest::mouseClick(find(*dialog, q("functionHelp_ABS")), Qt::LeftButton);
    EXPECT_EQ(labelTexts(*dialog, q("functionDetailsExample")), QStringList{q("ABS(-12) → 12")});
    QTest::mouseClick(find(*dialog, q("functionHelp_NOW")), Qt::LeftButton);
    // NOW takes no parameters, so their heading disappears along with the rows, while the examples
    // keep theirs.
    EXPECT_TRUE(labelTexts(*dialog, q("functionDetailsParameters")).isEmpty());
    EXPECT_EQ(labelTexts(*dialog, q("functionDetailsExamples")), QStringList{q("Examples")});

    // NOW's details are already open, so this press closes them and the panels shrink back to 250.
    // A press on another function's icon switches the details instead.
    QTest::mouseClick(find(*dialog, q("functionHelp_NOW")), Qt::LeftButton);
    EXPECT_EQ(contentWidth(*dialog), 250);
    EXPECT_TRUE(labelTexts(*dialog, q("functionDetailsName")).isEmpty());

    QTest::mouseClick(find(*dialog, q("function_NOW")), Qt::LeftButton);
    // The dialog answers with the bare name; adding the parentheses is the work of
    // pickedFunctionInsertion().
    EXPECT_EQ(runTask(std::move(picking)), std::optional<QString>(q("NOW")));
}

TEST_F(ExpressionPickersTest, PickersSpeakFrench)
{
    useLanguage("fr");
    showWindow();
    auto picking = showFunctionPickerDialog(window.get(), conditionFunctions(), allConditionFunctions());
    QDialog *dialog = openDialog(q("functionPicker"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), q("Fonction"));
    EXPECT_EQ(dialog->findChildren<QPushButton *>(QRegularExpression(q("^function_"))).size(), 13);
    EXPECT_EQ(dialog->findChild<QWidget *>(q("function_SUM")), nullptr);
    QTest::mouseClick(find(*dialog, q("functionHelp_DATEDIF")), Qt::LeftButton);
    EXPECT_EQ(labelTexts(*dialog, q("functionDetailsDescription")), QStringList{q("Différence entre deux dates")});
    EXPECT_EQ(labelTexts(*dialog, q("functionDetailsParameters")), QStringList{q("Paramètres")});
    // Only the types are translated. The parameter names come from the function table and stay
    // start, end and unit in both languages.
    EXPECT_EQ(labelTexts(*dialog, q("functionDetailsParameter")),
              (QStringList{q("start (Date)"), q("end (Date)"), q("unit (Texte)")}));
    EXPECT_EQ(labelTexts(*dialog, q("functionDetailsParameterNote")),
              QStringList{q("Y pour année, M pour mois, D pour jour")});
    EXPECT_EQ(labelTexts(*dialog, q("functionDetailsExamples")), QStringList{q("Exemples")});
    EXPECT_FALSE(saveScreenshot(dialog, q("function-picker-details-fr")).isEmpty());
    dialog->reject();
    // A dismissal gives an empty optional, which cannot be mistaken for a picked text.
    EXPECT_EQ(runTask(std::move(picking)), std::nullopt);

    auto operators = showOperatorPickerDialog(window.get());
    QDialog *operatorDialog = openDialog(q("operatorPicker"));
    ASSERT_NE(operatorDialog, nullptr);
    EXPECT_EQ(operatorDialog->windowTitle(), q("Opérateur"));
    QStringList titles;
    // The operators themselves are buttons, so the labels found here are the group titles alone,
    // in the order shown.
    for (const QLabel *label : operatorDialog->findChildren<QLabel *>())
        titles.append(label->text());
    EXPECT_EQ(titles, (QStringList{q("Math"), q("Comparaison"), q("Logique")}));
    QTest::mouseClick(find(*operatorDialog, q("operator_AND")), Qt::LeftButton);
    EXPECT_EQ(runTask(std::move(operators)), std::optional<QString>(q("AND")));
}

} // namespace
