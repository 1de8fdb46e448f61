/*
 * Plays a user filling in the dialog that adds or edits a virtual column, and checks what it
 * answers. Each test shows the parent window, opens the dialog through the fixture, reaches the
 * widgets by their object names and leaves with the save or the cancel button. Saving answers an
 * ordered set of settings, compared as "key=value" strings; cancelling answers nothing. A refused
 * save leaves the dialog open with a message under the field at fault, so the tests confirm that
 * it has closed before they read the answer.
 */
#include "data_editor/virtual_column_settings_dialog.h"

#include "column_dialogs_fixture.h"
#include "widgets/expressions/value_expression_builder.h"
#include "support/screenshot.h"

#include <QScrollBar>

using namespace tabulon;
using namespace tabulon::test;

namespace {

using Answer = std::optional<ColumnSettings>;

// Name, label and width are fixed, so a test states just the type, settings, reference or
// expression it is about. The label "Total" and the expression "PRICE * 2" are what the editing
// test expects to find in the fields.
VirtualColumnDescriptor virtualColumn(const QString &type, TypeSpecificSettings settings = {},
                                      QString reference = {}, QString expression = q("PRICE * 2"))
{
    return VirtualColumnDescriptor(q("TOTAL"), type, settings, q("Total"), std::move(reference), 120.0,
                                   std::move(expression));
}

class VirtualColumnSettingsDialogTest : public DialogTest {
protected:
    // Without a column the dialog is in its adding mode, with the title "Add Virtual Column" and
    // the button "Add". With one it edits, and its fields start from that column.
    OpenedDialog<Answer> openDialogFor(std::optional<VirtualColumnDescriptor> edited = std::nullopt)
    {
        // The sheets passed here fill the list of reference targets, and "ORDER" is the sheet that
        // the column belongs to.
        return open(VirtualColumnSettingsDialog::ask(window.get(), std::move(edited), ordersAndClients(), q("ORDER")),
                    "virtualColumnSettingsDialog");
    }

    // Returns void because ASSERT_NE needs that. A failed assertion leaves this helper alone, and
    // the calling test goes on.
    static void typeExpression(QDialog &dialog, const QString &text)
    {
        auto *builder = find<ValueExpressionBuilder>(dialog, q("valueExpressionBuilder"));
        ASSERT_NE(builder, nullptr);
        type(*builder->field(), text);
    }
};

TEST_F(VirtualColumnSettingsDialogTest, AnswersLabelExpressionTypeAndTheTypesKeys)
{
    showWindow();
    auto opened = openDialogFor();
    ASSERT_NE(opened.dialog, nullptr);
    QDialog &dialog = *opened.dialog;
    EXPECT_EQ(find<QLabel>(dialog, q("dialogTitle"))->text(), q("Add Virtual Column"));
    EXPECT_EQ(find<QPushButton>(dialog, q("saveButton"))->text(), q("Add"));
    EXPECT_TRUE(find<QLineEdit>(dialog, q("columnLabelField"))->hasFocus());
    QTest::keyClicks(find<QLineEdit>(dialog, q("columnLabelField")), q("Total"));
    typeExpression(dialog, q("QUANTITY"));
    // The type comes before the number format, as the row for the format belongs to the Number
    // type.
    choose(dialog, "columnTypeCombo", q("Number"));
    typeInto(dialog, "numberFormatField", q("0.00"));
    saveScreenshot(&dialog, q("virtual-column-dialog"));
    click(dialog, "saveButton");
    ASSERT_TRUE(opened.closed());
    // The order counts: label, expression and type come first, then the keys that the chosen type
    // adds.
    EXPECT_EQ(entries(opened.answer()),
              (QStringList{q("label=Total"), q("expression=QUANTITY"), q("type=NUMBER"), q("numberFormat=0.00")}));

    // Without a formula the answer holds an empty one.
    auto empty = openDialogFor();
    ASSERT_NE(empty.dialog, nullptr);
    QTest::keyClicks(find<QLineEdit>(*empty.dialog, q("columnLabelField")), q("Nothing"));
    click(*empty.dialog, "saveButton");
    ASSERT_TRUE(empty.closed());
    // The type was never touched, so this also fixes the starting type, STRING, which adds no key
    // of its own.
    EXPECT_EQ(entries(empty.answer()), (QStringList{q("label=Nothing"), q("expression="), q("type=STRING")}));
}

TEST_F(VirtualColumnSettingsDialogTest, AnotherTypeKeepsTheSettingsButAnswersOnlyItsOwn)
{
    showWindow();
    auto opened = openDialogFor();
    ASSERT_NE(opened.dialog, nullptr);
    QDialog &dialog = *opened.dialog;
    QTest::keyClicks(find<QLineEdit>(dialog, q("columnLabelField")), q("Total"));
    choose(dialog, "columnTypeCombo", q("Number"));
    typeInto(dialog, "numberFormatField", q("#,##0"));
    // Going to Text hides the format row but must not clear it: back on Number the field still
    // holds its text. The final change to Text then shows that a hidden value stays out of the
    // answer.
    choose(dialog, "columnTypeCombo", q("Text"));
    EXPECT_FALSE(widgetShown(dialog, "numberFormatRow"));
    choose(dialog, "columnTypeCombo", q("Number"));
    EXPECT_EQ(find<QLineEdit>(dialog, q("numberFormatField"))->text(), q("#,##0"));
    choose(dialog, "columnTypeCombo", q("Text"));
    click(dialog, "saveButton");
    ASSERT_TRUE(opened.closed());
    EXPECT_EQ(entries(opened.answer()), (QStringList{q("label=Total"), q("expression="), q("type=STRING")}));
}

TEST_F(VirtualColumnSettingsDialogTest, HideDateOnlyWithTheTime)
{
    showWindow();
    // Both cases tick the time and then the hidden date. The second one unticks the time again,
    // which must also reset the hidden date: the answer says hideDate=false and not the true that
    // was ticked a moment before.
    const struct {
        const char *name;
        bool untickIncludeAfter;
        QStringList expected;
    } cases[] = {
        {"time only", false, {q("label=When"), q("expression="), q("type=DATE"), q("includeTime=true"), q("hideDate=true")}},
        {"include time unticked again", true,
         {q("label=When"), q("expression="), q("type=DATE"), q("includeTime=false"), q("hideDate=false")}},
    };
    for (const auto &c : cases) {
        auto opened = openDialogFor();
        ASSERT_NE(opened.dialog, nullptr);
        QDialog &dialog = *opened.dialog;
        QTest::keyClicks(find<QLineEdit>(dialog, q("columnLabelField")), q("When"));
        choose(dialog, "columnTypeCombo", q("Date"));
        EXPECT_FALSE(widgetShown(dialog, "hideDateRow")) << c.name;
        click(dialog, "includeTimeCheck");
        // Asserted, as the next click needs the row to be on screen.
        ASSERT_TRUE(widgetShown(dialog, "hideDateRow")) << c.name;
        click(dialog, "hideDateCheck");
        if (c.untickIncludeAfter) {
            // Unticking the time hides the dependent row and clears its box, so a value out of
            // sight cannot reach the answer.
            click(dialog, "includeTimeCheck");
            EXPECT_FALSE(widgetShown(dialog, "hideDateRow"));
            EXPECT_FALSE(checked(dialog, "hideDateCheck"));
        }
        click(dialog, "saveButton");
        ASSERT_TRUE(opened.closed());
        EXPECT_EQ(entries(opened.answer()), c.expected) << c.name;
    }
}

TEST_F(VirtualColumnSettingsDialogTest, ChecksTheLinesAndTheReferencedSheet)
{
    showWindow();
    auto opened = openDialogFor();
    ASSERT_NE(opened.dialog, nullptr);
    QDialog &dialog = *opened.dialog;
    // Nothing has been entered yet, so the missing label is reported and the dialog stays open for
    // the steps that follow.
    click(dialog, "saveButton");
    EXPECT_EQ(message(dialog, "columnLabelError"), q("Please enter a column label"));
    QTest::keyClicks(find<QLineEdit>(dialog, q("columnLabelField")), q("Notes"));

    choose(dialog, "columnTypeCombo", q("Paragraph"));
    // Zero is a number but not an accepted count of lines, so the save is refused.
    typeInto(dialog, "linesCountField", q("0"));
    click(dialog, "saveButton");
    EXPECT_EQ(message(dialog, "linesCountError"), q("Please enter a valid number"));

    // The lines field still holds the refused "0". With the type now Reference that value is no
    // longer checked, and the complaint is about the sheet that has not been chosen.
    choose(dialog, "columnTypeCombo", q("Reference"));
    click(dialog, "saveButton");
    EXPECT_EQ(message(dialog, "referenceSheetError"), q("Select a sheet to reference"));
    EXPECT_FALSE(opened.outcome->finished);
    // Every sheet by its label, the column's own included; the choice is saved by its name.
    auto *sheets = find<QComboBox>(dialog, q("referenceSheetCombo"));
    ASSERT_EQ(sheets->count(), 2);
    EXPECT_EQ(sheets->itemText(0), q("Orders"));
    EXPECT_EQ(sheets->itemText(1), q("Clients"));
    choose(dialog, "referenceSheetCombo", q("Clients"));
    click(dialog, "saveButton");
    ASSERT_TRUE(opened.closed());
    // The sheet is picked as "Clients" but saved as "CLIENT". The leftover count of lines is not
    // in the answer.
    EXPECT_EQ(entries(opened.answer()),
              (QStringList{q("label=Notes"), q("expression="), q("type=REFERENCE"), q("reference=CLIENT")}));

    auto paragraph = openDialogFor();
    ASSERT_NE(paragraph.dialog, nullptr);
    QTest::keyClicks(find<QLineEdit>(*paragraph.dialog, q("columnLabelField")), q("Notes"));
    choose(*paragraph.dialog, "columnTypeCombo", q("Paragraph"));
    click(*paragraph.dialog, "saveButton");
    ASSERT_TRUE(paragraph.closed());
    // The count of lines was not typed here: 3 is the value that the field starts with.
    EXPECT_EQ(entries(paragraph.answer()),
              (QStringList{q("label=Notes"), q("expression="), q("type=PARAGRAPH"), q("linesCount=3")}));
}

TEST_F(VirtualColumnSettingsDialogTest, EditingStartsFromTheColumn)
{
    showWindow();
    {
        auto opened = openDialogFor(virtualColumn(column_type::date(), DateSpecificDescriptor{{}, true, true}));
        // The concrete class is needed to reach the expression builder; the cast gives null if
        // another dialog was opened.
        auto *dialog = qobject_cast<VirtualColumnSettingsDialog *>(opened.dialog);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(find<QLabel>(*dialog, q("dialogTitle"))->text(), q("Edit Column"));
        EXPECT_EQ(find<QPushButton>(*dialog, q("saveButton"))->text(), q("Update"));
        EXPECT_EQ(find<QLineEdit>(*dialog, q("columnLabelField"))->text(), q("Total"));
        EXPECT_EQ(dialog->expressionBuilder()->field()->textBox()->toPlainText(), q("PRICE * 2"));
        EXPECT_TRUE(checked(*dialog, "includeTimeCheck"));
        EXPECT_TRUE(checked(*dialog, "hideDateCheck"));
        click(*dialog, "saveButton");
        ASSERT_TRUE(opened.closed());
        // Saving without a change must give back every setting of the column, its expression
        // included.
        EXPECT_EQ(entries(opened.answer()), (QStringList{q("label=Total"), q("expression=PRICE * 2"), q("type=DATE"),
                                                         q("includeTime=true"), q("hideDate=true")}));
    }
    // Each case names the field to read and the text expected in it. A number column without
    // settings must open with an empty format, not with an invented one.
    const struct {
        const char *name;
        VirtualColumnDescriptor column;
        const char *field;
        const char *text;
    } cases[] = {
        {"number", virtualColumn(column_type::number(), NumberFormatDescriptor{q("0.0")}), "numberFormatField", "0.0"},
        {"number without its settings", virtualColumn(column_type::number()), "numberFormatField", ""},
        {"paragraph", virtualColumn(column_type::paragraph(), ParagraphDescriptor{6}), "linesCountField", "6"},
    };
    for (const auto &c : cases) {
        auto opened = openDialogFor(c.column);
        ASSERT_NE(opened.dialog, nullptr);
        EXPECT_EQ(find<QLineEdit>(*opened.dialog, QLatin1String(c.field))->text(), q(c.text)) << c.name;
        click(*opened.dialog, "cancelButton");
        ASSERT_TRUE(opened.closed());
        // Cancelling gives an empty optional, which a caller can tell from an answer whose values
        // are empty.
        EXPECT_EQ(opened.answer(), std::nullopt);
    }
}

TEST_F(VirtualColumnSettingsDialogTest, AMissingReferencedSheetIsShownAndKept)
{
    showWindow();
    // "GONE" is not among the sheets given to the dialog. The list gains an entry for it, marked
    // as missing in its text, while the entry's data keeps the bare name.
    auto opened = openDialogFor(virtualColumn(column_type::reference(), {}, q("GONE")));
    ASSERT_NE(opened.dialog, nullptr);
    QDialog &dialog = *opened.dialog;
    auto *sheets = find<QComboBox>(dialog, q("referenceSheetCombo"));
    EXPECT_EQ(sheets->currentText(), q("GONE (missing)"));
    EXPECT_EQ(sheets->currentData().toString(), q("GONE"));
    click(dialog, "saveButton");
    ASSERT_TRUE(opened.closed());
    const Answer answer = opened.answer();
    // Checked first, since reading through an empty optional is undefined.
    ASSERT_TRUE(answer);
    // The name is saved without the "(missing)" mark, so opening and saving such a column does not
    // lose its reference.
    EXPECT_EQ(answer->at(q("reference")), q("GONE"));
}

} // namespace

TEST_F(VirtualColumnSettingsDialogTest, TheDialogGrowsWithItsRowsUpToTheWindowAndScrollsOnlyBeyond)
{
    window->resize(1600, 1000);
    showWindow();
    auto opened = openDialogFor(virtualColumn(column_type::date(), DateSpecificDescriptor{{}, true, false}));
    ASSERT_NE(opened.dialog, nullptr);
    QDialog &dialog = *opened.dialog;
    // Every row in sight, the buttons over the window.
    EXPECT_TRUE(runUntil([&] { return rowsOverflow(dialog) == 0 && insideWindow(dialog); }))
        << rowsOverflow(dialog) << " " << dialog.height();
    saveScreenshot(&dialog, q("virtual-column-dialog-large-window"));
    // Other rows and a message under one: the dialog follows, nothing scrolls.
    choose(dialog, "columnTypeCombo", q("Reference"));
    // No sheet is chosen, so the save is refused and the message takes extra height. The dialog
    // must grow by it instead of starting to scroll.
    click(dialog, "saveButton");
    ASSERT_TRUE(widgetShown(dialog, "referenceSheetError"));
    EXPECT_TRUE(runUntil([&] { return rowsOverflow(dialog) == 0 && insideWindow(dialog); }))
        << rowsOverflow(dialog) << " " << dialog.height();
    click(dialog, "cancelButton");
    ASSERT_TRUE(opened.closed());

    // The dialogs opened from here on are in French, whose texts have other lengths; the one in
    // the low window is among them.
    useLanguage("fr");
    auto french = openDialogFor(virtualColumn(column_type::date(), DateSpecificDescriptor{{}, true, false}));
    ASSERT_NE(french.dialog, nullptr);
    EXPECT_TRUE(runUntil([&] { return rowsOverflow(*french.dialog) == 0 && insideWindow(*french.dialog); }));
    saveScreenshot(french.dialog, q("virtual-column-dialog-large-window-fr"));
    click(*french.dialog, "cancelButton");
    ASSERT_TRUE(french.closed());

    // A window lower than the rows: the dialog stays inside it and its rows scroll.
    window->resize(800, 320);
    auto low = openDialogFor(virtualColumn(column_type::date(), DateSpecificDescriptor{{}, true, false}));
    ASSERT_NE(low.dialog, nullptr);
    // Both conditions are awaited together, as the layout settles over several events: the rows
    // must overflow while the dialog itself stays within the window.
    EXPECT_TRUE(runUntil([&] { return rowsOverflow(*low.dialog) > 0 && insideWindow(*low.dialog); }))
        << rowsOverflow(*low.dialog) << " " << low.dialog->height();
    EXPECT_LE(low.dialog->height(), 320);
}
