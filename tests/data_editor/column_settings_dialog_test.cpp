/*
 * Drives ColumnSettingsDialog as a user would and checks the settings it answers, the messages it
 * shows when it refuses, and how it is prefilled for editing. Each test shows the window before
 * opening the dialog through openDialogFor, which starts the awaitable ask and returns the dialog
 * together with the outcome of its task. Widgets are reached by object name, and an accepted save
 * or a cancel finishes the task. A save answers ordered key and value texts, a cancel answers
 * nullopt.
 */
#include "data_editor/column_settings_dialog.h"

#include "column_dialogs_fixture.h"
#include "support/screenshot.h"

#include <functional>

using namespace tabulon;
using namespace tabulon::test;

namespace {

using Answer = std::optional<ColumnSettings>;

// Only type, settings and reference vary; the four trailing flags start false, and tests that need
// one, such as mandatory or synchronized, set it on the returned value.
PersistentColumnDescriptor column(const QString &type, TypeSpecificSettings settings = {}, QString reference = {})
{
    return PersistentColumnDescriptor(q("COL"), type, settings, q("Col"), std::move(reference), false, false, false,
                                      false);
}

class ColumnSettingsDialogTest : public DialogTest {
protected:
    // Without a column the dialog opens for adding, with one it opens for editing. The dialog
    // pointer may come back null, because open reports a missing dialog with a non-fatal EXPECT,
    // so callers assert it before dereferencing.
    OpenedDialog<Answer> openDialogFor(std::optional<PersistentColumnDescriptor> edited = std::nullopt,
                                       MetaDatas metadatas = ordersAndClients())
    {
        return open(ColumnSettingsDialog::ask(window.get(), std::move(edited), std::move(metadatas)),
                    "columnSettingsDialog");
    }
};

TEST_F(ColumnSettingsDialogTest, AnswersTheKeysOfTheChosenTypeInOrder)
{
    showWindow();
    const struct {
        const char *name;
        const char *typeName;
        // Runs after the type is chosen, since the fields it touches may belong to that type.
        std::function<void(QDialog &)> fill;
        // Order counts in this comparison: label and type come first, the type's own keys next,
        // mandatory last. Unset options differ in form: an empty number format and an unticked
        // offline box give a key with an empty value, an unticked cascadeDelete gives false, and
        // an empty line count gives 3.
        QStringList expected;
    } cases[] = {
        {"text, required", "Text", [](QDialog &d) { click(d, "requiredCheck"); },
         {q("label=Name"), q("type=STRING"), q("mandatory=true")}},
        {"number with its format", "Number", [](QDialog &d) { typeInto(d, "numberFormatField", q("#,##0.00")); },
         {q("label=Name"), q("type=NUMBER"), q("numberFormat=#,##0.00"), q("mandatory=false")}},
        {"number without format", "Number", [](QDialog &) {},
         {q("label=Name"), q("type=NUMBER"), q("numberFormat="), q("mandatory=false")}},
        {"date with time", "Date", [](QDialog &d) { click(d, "includeTimeCheck"); },
         {q("label=Name"), q("type=DATE"), q("includeTime=true"), q("mandatory=false")}},
        {"paragraph, lines left empty", "Paragraph", [](QDialog &) {},
         {q("label=Name"), q("type=PARAGRAPH"), q("linesCount=3"), q("mandatory=false")}},
        {"paragraph of 5 lines", "Paragraph", [](QDialog &d) { typeInto(d, "linesCountField", q("5")); },
         {q("label=Name"), q("type=PARAGRAPH"), q("linesCount=5"), q("mandatory=false")}},
        {"reference guarded against removal", "Reference",
         [](QDialog &d) {
             // The combo lists sheet labels, while the answer carries the sheet's name, so Clients
             // becomes CLIENT.
             choose(d, "referenceSheetCombo", q("Clients"));
             click(d, "preventRemoveCheck");
         },
         {q("label=Name"), q("type=REFERENCE"), q("reference=CLIENT"), q("cascadeDelete=false"),
          q("preventRemoveIfReferenced=true"), q("mandatory=false")}},
        {"picture not offline", "Picture", [](QDialog &) {},
         {q("label=Name"), q("type=PICTURE"), q("synchronized="), q("mandatory=false")}},
        {"document offline", "Document", [](QDialog &d) { click(d, "offlineCheck"); },
         {q("label=Name"), q("type=DOCUMENT"), q("synchronized=true"), q("mandatory=false")}},
    };
    for (const auto &c : cases) {
        auto opened = openDialogFor();
        ASSERT_NE(opened.dialog, nullptr);
        QDialog &dialog = *opened.dialog;
        EXPECT_EQ(find<QLabel>(dialog, q("dialogTitle"))->text(), q("Add New Column"));
        EXPECT_EQ(find<QPushButton>(dialog, q("saveButton"))->text(), q("Add"));
        EXPECT_TRUE(find<QLineEdit>(dialog, q("columnLabelField"))->hasFocus()) << c.name;
        QTest::keyClicks(find<QLineEdit>(dialog, q("columnLabelField")), q("Name"));
        choose(dialog, "columnTypeCombo", q(c.typeName));
        c.fill(dialog);
        click(dialog, "saveButton");
        // answer() takes the result out of the outcome, so the task has to be finished first, and
        // it is called once per dialog.
        ASSERT_TRUE(opened.closed()) << c.name;
        EXPECT_EQ(entries(opened.answer()), c.expected) << c.name;
    }
}

TEST_F(ColumnSettingsDialogTest, RefusesWhatCannotMakeAColumnAndStaysOpen)
{
    showWindow();
    auto opened = openDialogFor();
    ASSERT_NE(opened.dialog, nullptr);
    QDialog &dialog = *opened.dialog;

    click(dialog, "saveButton");
    EXPECT_EQ(message(dialog, "columnLabelError"), q("Please enter a column label"));
    // Blanks are a label.
    QTest::keyClicks(find<QLineEdit>(dialog, q("columnLabelField")), q(" "));

    choose(dialog, "columnTypeCombo", q("Paragraph"));
    // Zero is refused along with text and negatives, so the smallest count that can pass is above
    // 0.
    for (const char *lines : {"0", "abc", "-2"}) {
        typeInto(dialog, "linesCountField", q(lines));
        click(dialog, "saveButton");
        EXPECT_EQ(message(dialog, "linesCountError"), q("Please enter a valid number")) << lines;
        // With a blank typed, the label no longer counts as missing, so its earlier error has to
        // be gone.
        EXPECT_EQ(message(dialog, "columnLabelError"), std::nullopt);
    }

    // The last line count typed was -2, yet it doesn't block the save once the type is no longer
    // Paragraph, and no linesCount key reaches the answer.
    choose(dialog, "columnTypeCombo", q("Reference"));
    click(dialog, "saveButton");
    EXPECT_EQ(message(dialog, "referenceSheetError"), q("Select a sheet to reference"));
    EXPECT_TRUE(dialog.isVisible());
    // A refusal must leave the task pending; were it finished, the caller would already have an
    // answer.
    EXPECT_FALSE(opened.outcome->finished);

    // The sheet that holds the column is offered too.
    choose(dialog, "referenceSheetCombo", q("Orders"));
    click(dialog, "saveButton");
    ASSERT_TRUE(opened.closed());
    const Answer answer = opened.answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->at(q("label")), q(" "));
    EXPECT_EQ(answer->at(q("reference")), q("ORDER"));
    EXPECT_FALSE(answer->contains(q("linesCount")));
}

TEST_F(ColumnSettingsDialogTest, CascadeDeleteAndPreventRemovalExcludeEachOther)
{
    showWindow();
    auto opened = openDialogFor();
    ASSERT_NE(opened.dialog, nullptr);
    QDialog &dialog = *opened.dialog;
    choose(dialog, "columnTypeCombo", q("Reference"));

    click(dialog, "preventRemoveCheck");
    EXPECT_TRUE(checked(dialog, "preventRemoveCheck"));
    click(dialog, "cascadeDeleteCheck");
    EXPECT_TRUE(checked(dialog, "cascadeDeleteCheck"));
    EXPECT_FALSE(checked(dialog, "preventRemoveCheck"));
    click(dialog, "preventRemoveCheck");
    EXPECT_FALSE(checked(dialog, "cascadeDeleteCheck"));
    EXPECT_TRUE(checked(dialog, "preventRemoveCheck"));
    // Unticking the active box doesn't tick the other, so both off is a valid state, unlike with a
    // pair of radio buttons.
    click(dialog, "preventRemoveCheck");
    EXPECT_FALSE(checked(dialog, "cascadeDeleteCheck"));
    EXPECT_FALSE(checked(dialog, "preventRemoveCheck"));

    // An added column starts without label or sheet, and the save is refused until both are given.
    QTest::keyClicks(find<QLineEdit>(dialog, q("columnLabelField")), q("Client"));
    choose(dialog, "referenceSheetCombo", q("Clients"));
    click(dialog, "cascadeDeleteCheck");
    saveScreenshot(&dialog, q("column-settings-reference"));
    click(dialog, "saveButton");
    ASSERT_TRUE(opened.closed());
    const Answer answer = opened.answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->at(q("cascadeDelete")), q("true"));
    EXPECT_EQ(answer->at(q("preventRemoveIfReferenced")), q("false"));
}

TEST_F(ColumnSettingsDialogTest, EditingStartsFromTheColumnAndANewDialogFromScratch)
{
    showWindow();
    PersistentColumnDescriptor reference = column(column_type::reference(), {}, q("CLIENT"));
    reference.cascadeDelete = true;
    reference.mandatory = true;
    PersistentColumnDescriptor picture = column(column_type::picture());
    picture.synchronized = true;
    const struct {
        const char *name;
        PersistentColumnDescriptor column;
        // Takes the concrete dialog type so that a check can call accessors such as required()
        // besides looking widgets up by name.
        std::function<void(ColumnSettingsDialog &)> check;
    } cases[] = {
        {"number", column(column_type::number(), NumberFormatDescriptor{q("0.00")}),
         [](ColumnSettingsDialog &d) {
             EXPECT_EQ(find<QLineEdit>(d, q("numberFormatField"))->text(), q("0.00"));
             EXPECT_FALSE(d.required());
         }},
        {"number without its settings", column(column_type::number()),
         [](ColumnSettingsDialog &d) { EXPECT_EQ(find<QLineEdit>(d, q("numberFormatField"))->text(), QString()); }},
        {"paragraph", column(column_type::paragraph(), ParagraphDescriptor{7}),
         [](ColumnSettingsDialog &d) { EXPECT_EQ(find<QLineEdit>(d, q("linesCountField"))->text(), q("7")); }},
        {"date", column(column_type::date(), DateSpecificDescriptor{q("dd"), true, false}),
         [](ColumnSettingsDialog &d) { EXPECT_TRUE(checked(d, "includeTimeCheck")); }},
        {"reference", reference,
         [](ColumnSettingsDialog &d) {
             EXPECT_EQ(find<QComboBox>(d, q("referenceSheetCombo"))->currentText(), q("Clients"));
             EXPECT_TRUE(checked(d, "cascadeDeleteCheck"));
             EXPECT_FALSE(checked(d, "preventRemoveCheck"));
             EXPECT_TRUE(checked(d, "requiredCheck"));
         }},
        {"picture", picture, [](ColumnSettingsDialog &d) { EXPECT_TRUE(checked(d, "offlineCheck")); }},
    };
    for (const auto &c : cases) {
        auto opened = openDialogFor(c.column);
        // qobject_cast gives null both for a missing dialog and for one of another class, so the
        // one assertion covers both.
        auto *dialog = qobject_cast<ColumnSettingsDialog *>(opened.dialog);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(find<QLabel>(*dialog, q("dialogTitle"))->text(), q("Edit Column")) << c.name;
        EXPECT_EQ(find<QPushButton>(*dialog, q("saveButton"))->text(), q("Update"));
        EXPECT_EQ(find<QLineEdit>(*dialog, q("columnLabelField"))->text(), q("Col"));
        EXPECT_EQ(dialog->type(), c.column.type) << c.name;
        c.check(*dialog);
        // Cancelling gives nullopt even though the dialog was filled from an existing column, so
        // the caller can tell it from a save.
        click(*dialog, "cancelButton");
        ASSERT_TRUE(opened.closed());
        EXPECT_EQ(opened.answer(), std::nullopt) << c.name;
    }

    // Reopened to add a column, nothing of the last column is left.
    auto opened = openDialogFor();
    auto *dialog = qobject_cast<ColumnSettingsDialog *>(opened.dialog);
    ASSERT_NE(dialog, nullptr);
    // The last column edited was a picture with its offline box ticked, so leftovers would show
    // here as a wrong type or as offline() being true.
    EXPECT_EQ(dialog->type(), column_type::string());
    EXPECT_EQ(dialog->referencedSheet(), std::nullopt);
    EXPECT_FALSE(dialog->includeTime() || dialog->offline() || dialog->required() || dialog->cascadeDelete() ||
                 dialog->preventRemoveIfReferenced());
    EXPECT_EQ(find<QLineEdit>(*dialog, q("columnLabelField"))->text(), QString());
}

TEST_F(ColumnSettingsDialogTest, AReferenceToADeletedSheetOpensUnselected)
{
    showWindow();
    auto opened = openDialogFor(column(column_type::reference(), {}, q("GONE")));
    ASSERT_NE(opened.dialog, nullptr);
    QDialog &dialog = *opened.dialog;
    // GONE matches no listed sheet, and -1 is QComboBox's index for no selection, so the lost
    // reference isn't silently replaced by the first entry.
    EXPECT_EQ(find<QComboBox>(dialog, q("referenceSheetCombo"))->currentIndex(), -1);
    click(dialog, "saveButton");
    // It says what to do, not only the field's name.
    EXPECT_EQ(message(dialog, "referenceSheetError"), q("Select a sheet to reference"));
    // The language changes while the dialog is open; the next refused save has to show its message
    // in French.
    useLanguage("fr");
    click(dialog, "saveButton");
    EXPECT_EQ(message(dialog, "referenceSheetError"), q("Sélectionnez une feuille à référencer"));
    EXPECT_FALSE(opened.outcome->finished);
}

TEST_F(ColumnSettingsDialogTest, ChangingTheTypeDropsTheOldTypesSettings)
{
    showWindow();
    auto opened = openDialogFor(column(column_type::number(), NumberFormatDescriptor{q("0.0")}));
    ASSERT_NE(opened.dialog, nullptr);
    QDialog &dialog = *opened.dialog;
    EXPECT_TRUE(widgetShown(dialog, "numberFormatRow"));
    // Text has no settings of its own, so the number format 0.0 must vanish from the answer while
    // the label Col stays.
    choose(dialog, "columnTypeCombo", q("Text"));
    EXPECT_FALSE(widgetShown(dialog, "numberFormatRow"));
    click(dialog, "saveButton");
    ASSERT_TRUE(opened.closed());
    EXPECT_EQ(entries(opened.answer()), (QStringList{q("label=Col"), q("type=STRING"), q("mandatory=false")}));
}

TEST_F(ColumnSettingsDialogTest, FrenchTextsAndTypeNames)
{
    useLanguage("fr");
    showWindow();
    auto opened = openDialogFor();
    ASSERT_NE(opened.dialog, nullptr);
    QDialog &dialog = *opened.dialog;
    EXPECT_EQ(find<QLabel>(dialog, q("dialogTitle"))->text(), q("Ajouter une nouvelle colonne"));
    auto *types = find<QComboBox>(dialog, q("columnTypeCombo"));
    QStringList names;
    for (int i = 0; i < types->count(); ++i)
        names.append(types->itemText(i));
    // Comparing whole lists fixes the order of the seven entries as well as their wording.
    EXPECT_EQ(names, (QStringList{q("Texte"), q("Nombre"), q("Date"), q("Image"), q("Document"), q("Référence"),
                                  q("Paragraphe")}));
    click(dialog, "saveButton");
    EXPECT_EQ(message(dialog, "columnLabelError"), q("Veuillez entrer un libellé de colonne"));
    // An unknown type comes back as its raw name. The second call passes english while the
    // interface is French and gets Picture, so the argument decides the language, not the current
    // setting.
    EXPECT_EQ(ColumnSettingsDialog::_getColumnTypeDisplayName(q("OTHER"), &french), q("OTHER"));
    EXPECT_EQ(ColumnSettingsDialog::_getColumnTypeDisplayName(q("PICTURE"), &english), q("Picture"));
}

TEST_F(ColumnSettingsDialogTest, TakesNinetyPercentOfTheWindowsWidth)
{
    showWindow();
    auto opened = openDialogFor();
    ASSERT_NE(opened.dialog, nullptr);
    // Multiplying before dividing matters in integer arithmetic: a window 805 wide gives 7245 / 10
    // = 724, whereas 9 / 10 taken first would be 0.
    EXPECT_EQ(opened.dialog->width(), window->width() * 9 / 10);
    EXPECT_LE(opened.dialog->height(), window->height());
}

} // namespace
