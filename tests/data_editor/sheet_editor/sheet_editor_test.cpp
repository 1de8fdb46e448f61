// The sheet editor dialog as a person uses it, in English and in French: its sections over the
// schools example, the reference constraints' edges and pair cards, unique constraints, linkable
// references, the actions editor, Save's condition and result, and the discard confirmation.

#include "widgets/card_list.h"
#include "widgets/clipped_scrollable.h"
#include "data_editor/column_dialogs_fixture.h"
#include "data_editor/sheet_editor/sheet_editor.h"
#include "data_editor/sheet_editor/sheet_editor_fixture.h"
#include "data_editor/sheet_tabs_driver.h"
#include "support/screenshot.h"
#include "ui_kit/confirm_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

using namespace tabulon;
using namespace tabulon::test;

namespace {

using Answer = std::optional<SheetEditorResult>;

// Drives the dialog through its widgets, found by object name. openEditor must come first in a
// test, because it sets the `editor` through which the other helpers search. They search anew on
// each call, as a changed section is rebuilt with new widgets; a pointer kept from before a click
// may be to a hidden, outdated one.
class SheetEditorTest : public DialogTest {
protected:
    OpenedDialog<Answer> openEditor(const MetaDatas &metadata, const QString &sheetName)
    {
        // A window shown for an earlier editor stays shown; on offscreen nothing makes it active again.
        if (window->isVisible())
            window->activateWindow();
        else
            showWindow();
        OpenedDialog<Answer> opened =
            open(SheetEditor::ask(window.get(), metadata.sheets.at(sheetName), sheetName, metadata), "sheetEditor");
        editor = qobject_cast<SheetEditor *>(opened.dialog);
        // A fatal ASSERT needs a function that returns void, so a wrong dialog type is only
        // recorded here, and the wait below tests `editor` again before using it.
        EXPECT_NE(editor, nullptr);
        // The first analysis has shown.
        EXPECT_TRUE(runUntil([&] { return editor && editor->state().analysis().analysed; }));
        QCoreApplication::processEvents();
        return opened;
    }

    // The shown check box of that name; nullptr when none.
    QCheckBox *check(const QString &name) const
    {
        const QList<QCheckBox *> boxes = visible<QCheckBox>(name);
        return boxes.isEmpty() ? nullptr : boxes.first();
    }
    // Gives an empty string when no such label is shown, so a comparison with the expected text
    // fails instead of crashing. A shown label without text reads the same; use shown() to tell
    // the two apart.
    QString labelText(const QString &name) const
    {
        const QList<QLabel *> labels = visible<QLabel>(name);
        return labels.isEmpty() ? QString() : labels.first()->text();
    }
    bool shown(const QString &name) const { return !visible(name).isEmpty(); }
    // The visible widgets of that name (rebuilt sections leave hidden ones until deleted).
    template <typename T = QWidget>
    QList<T *> visible(const QString &name) const
    {
        // isVisibleTo(editor) asks whether a widget is hidden within the editor, not whether it is
        // in sight. One that is scrolled out of view is still listed, so a test scrolls to it
        // before clicking.
        QList<T *> result;
        for (T *widget : editor->findChildren<T *>(name))
            if (widget->isVisibleTo(editor))
                result.append(widget);
        return result;
    }
    QPushButton *saveButton() const { return editor->findChild<QPushButton *>(q("saveButton")); }
    // The action cards' types and columns, as "type:column".
    QStringList actionCards() const
    {
        // Reads the texts the combo boxes show, so the result depends on the language and on
        // column labels: an email action on TEST is "Email:test" in English and "E-mail:test" in
        // French. The order is that of the cards.
        QStringList cards;
        for (int i = 0; i < editor->actionsList()->count(); ++i) {
            QWidget *card = editor->actionsList()->card(i);
            cards.append(card->findChild<QComboBox *>(q("actionTypeCombo"))->currentText() + u':' +
                         card->findChild<QComboBox *>(q("actionColumnCombo"))->currentText());
        }
        return cards;
    }
    void clickWidget(QWidget *widget)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on with its next
        // statement.
        ASSERT_NE(widget, nullptr);
        widget->ensurePolished();
        // A check box reacts only on its box and text, and in a wide row its centre may lie beyond
        // both. The click therefore goes 8 pixels from the left edge, at half height, where the
        // box is drawn.
        const QPoint at = qobject_cast<QCheckBox *>(widget) ? QPoint(8, widget->height() / 2) : widget->rect().center();
        QTest::mouseClick(widget, Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
    }
    void scrollTo(QWidget *widget)
    {
        // Looked up by type alone: the first ClippedScrollable under the editor is taken as the
        // body.
        auto *body = editor->findChild<ClippedScrollable *>();
        body->ensureWidgetVisible(widget);
        QCoreApplication::processEvents();
    }
    // Scrolls the body so that the widget's top, moved by `below`, is at the top of the view.
    void scrollToTop(QWidget *widget, int below = -4)
    {
        auto *body = editor->findChild<ClippedScrollable *>();
        // The rebuilt sections' layout first, so that the scroll range holds the place.
        body->widget()->layout()->activate();
        QCoreApplication::processEvents();
        // The scroll value is the widget's y within the body plus `below`. For a widget at y 500,
        // the default -4 gives 496 and leaves 4 pixels above it; -110 gives 390 and keeps 110
        // pixels of the preceding content in the picture. The bar clamps values outside its range.
        body->verticalScrollBar()->setValue(widget->mapTo(body->widget(), QPoint(0, 0)).y() + below);
        QCoreApplication::processEvents();
    }
    void typeLabel(const QString &text)
    {
        // The keys go in at the cursor and replace only selected text: typing a blank after
        // "Results" gives "Results ". Select all first to replace the label.
        auto *field = find<QLineEdit>(*editor, q("sheetLabelField"));
        field->setFocus();
        QTest::keyClicks(field, text);
    }

    // Null until openEditor has run, and set again by each further call; the helpers use it
    // without a check.
    SheetEditor *editor = nullptr;
};

// Results with two actions on its references, for the screenshot.
MetaDatas resultsWithActions()
{
    MetaDatas metadata = schoolsExample();
    // Assigned, not appended, so there are exactly these two cards whatever the example holds.
    metadata.sheets.at(kResults).actions = {ActionDescriptor{ActionType::phoneCall, q("STUDENT")},
                                            ActionDescriptor{ActionType::email, q("TEST")}};
    return metadata;
}

} // namespace

// Follows one pair from Auto to a pin at Classes, then at Schools, and checks that the saved rule
// is the last choice. Each choice starts another analysis, so its effect on the impact texts is
// waited for and not read at once.
TEST_F(SheetEditorTest, ResultsShowsItsEdgesWithImpactsAndPinsThePairAtTheChosenSheet)
{
    OpenedDialog<Answer> opened = openEditor(resultsWithActions(), kResults);
    EXPECT_EQ(opened.dialog->windowTitle(), q("Edit Sheet"));
    EXPECT_LE(opened.dialog->height(), window->height());
    EXPECT_TRUE(insideWindow(*opened.dialog));
    // Nine tenths of the window, with one pixel for rounding: for a window 1001 wide the integer
    // division gives 900, and a dialog of 901 still passes.
    EXPECT_LE(opened.dialog->width(), window->width() * 9 / 10 + 1);
    EXPECT_EQ(find<QLineEdit>(*editor, q("sheetLabelField"))->text(), q("Results"));
    EXPECT_EQ(find<QComboBox>(*editor, q("doneColumnCombo"))->currentText(), q("None"));
    EXPECT_EQ(actionCards(), (QStringList{q("Phone Call:student"), q("Email:test")}));

    // Both references are containment edges, each with the pair's constraint.
    ASSERT_NE(check(q("edge_STUDENT")), nullptr);
    EXPECT_TRUE(check(q("edge_STUDENT"))->isChecked());
    EXPECT_EQ(check(q("edge_STUDENT"))->text(), q("student"));
    EXPECT_EQ(labelText(q("edge_target_STUDENT")), q("→ Students"));
    // The constraint belongs to the pair, so both edges carry the same sentence. Auto takes the
    // nearest shared sheet, Classes, and the text uses labels where the rules use names.
    EXPECT_EQ(labelText(q("edgeImpacts_STUDENT")), q("• In Results, student and test must share the same Classes."));
    EXPECT_EQ(labelText(q("edgeImpacts_TEST")), q("• In Results, student and test must share the same Classes."));

    // The pair card: Auto; "Pin at" offers Classes then Schools.
    ASSERT_TRUE(shown(q("pairCard_STUDENT_TEST")));
    QWidget *card = visible(q("pairCard_STUDENT_TEST")).first();
    EXPECT_EQ(card->findChild<QLabel *>(q("pairTitle"))->text(), q("student  +  test"));
    EXPECT_EQ(card->findChild<QComboBox *>(q("pairModeCombo"))->currentText(), q("Auto"));
    scrollTo(card);
    // The drop-down for the sheet exists only in pin mode, so it is waited for. The widgets are
    // then looked up again instead of through `card`, which may belong to the section before its
    // rebuild.
    chooseEntry(*card->findChild<QComboBox *>(q("pairModeCombo")), q("Pin at"));
    ASSERT_TRUE(runUntil([&] { return !visible<QComboBox>(q("pairAncestorCombo")).isEmpty(); }));
    QComboBox *ancestor = visible<QComboBox>(q("pairAncestorCombo")).first();
    // No sheet has been chosen yet: pin starts at the first shared parent, the nearest one.
    EXPECT_EQ(ancestor->currentText(), q("Classes"));
    QStringList offered;
    for (int i = 0; i < ancestor->count(); ++i)
        offered.append(ancestor->itemText(i));
    EXPECT_EQ(offered, (QStringList{q("Classes"), q("Schools")}));
    EXPECT_EQ(visible<QComboBox>(q("pairModeCombo")).first()->currentText(), q("Pin at"));
    // The end of the actions, the edges with their impacts and the pair card.
    scrollToTop(visible(q("referenceConstraintsSection")).first(), -110);
    saveScreenshot(opened.dialog, q("sheet-editor"));

    chooseEntry(*ancestor, q("Schools"));
    ASSERT_TRUE(runUntil([&] {
        return labelText(q("edgeImpacts_STUDENT")) == q("• In Results, student and test must share the same Schools.");
    }));
    clickWidget(saveButton());
    ASSERT_TRUE(opened.closed());
    const Answer answer = opened.answer();
    ASSERT_TRUE(answer.has_value());
    // Just one rule: the pin at Schools has replaced the one at Classes that choosing "Pin at"
    // wrote. It holds column and sheet names, not the labels picked in the drop-downs.
    EXPECT_EQ(answer->referenceConstraintExceptions,
              (QList<ReferenceConstraintException>{{RefExceptionKind::pinLevel, {q("STUDENT"), q("TEST")}, kSchools, QString()}}));
    EXPECT_EQ(answer->label, q("Results"));
    EXPECT_EQ(answer->titleColumns, (QStringList{q("STUDENT"), q("TEST")}));
    EXPECT_EQ(answer->actions.size(), 2);
    // No value means that the columns are unchanged; they are returned only when a choice about
    // linkable references differs from the stored one.
    EXPECT_EQ(answer->columns, std::nullopt);
}

TEST_F(SheetEditorTest, FrenchTexts)
{
    // Set before the editor is built, so that its texts are made in French from the start.
    useLanguage("fr");
    OpenedDialog<Answer> opened = openEditor(resultsWithActions(), kResults);
    EXPECT_EQ(opened.dialog->windowTitle(), q("Modifier la feuille"));
    EXPECT_EQ(find<QComboBox>(*editor, q("doneColumnCombo"))->currentText(), q("Aucun"));
    // Only the sentence is translated. Results, student, test and Classes are labels from the
    // metadata and stay as they are.
    EXPECT_EQ(labelText(q("edgeImpacts_STUDENT")), q("• Dans Results, student et test doivent partager le même Classes."));
    EXPECT_EQ(actionCards(), (QStringList{q("Appel:student"), q("E-mail:test")}));
    EXPECT_EQ(find<QPushButton>(*editor, q("saveButton"))->text(), q("Enregistrer"));
    EXPECT_EQ(find<QPushButton>(*editor, q("addActionButton"))->text(), q("Ajouter une action"));
    EXPECT_EQ(labelText(q("uniqueNone")), q("Aucune contrainte d'unicité pour le moment."));
    ASSERT_FALSE(visible<QComboBox>(q("pairModeCombo")).isEmpty());
    QComboBox *mode = visible<QComboBox>(q("pairModeCombo")).first();
    // Checked by place in the list, so entries in another order fail here even if their words are
    // right.
    EXPECT_EQ(mode->itemText(1), q("Désactivé"));
    EXPECT_EQ(mode->itemText(2), q("Fixer à"));
    saveScreenshot(opened.dialog, q("sheet-editor-fr"));

    // The discard confirmation speaks French too.
    typeLabel(q("x"));
    // Searched under the editor, because the confirmation has a cancelButton of its own.
    clickWidget(find<QPushButton>(*editor, q("cancelButton")));
    ASSERT_TRUE(runUntil([&] { return confirmationOver(*window) != nullptr; }));
    ConfirmDialog *confirm = confirmationOver(*window);
    EXPECT_EQ(confirm->findChild<QLabel *>(q("dialogTitle"))->text(), q("Modifications non enregistrées"));
    EXPECT_EQ(confirm->findChild<QPushButton *>(q("confirmButton"))->text(), q("Abandonner"));
    clickWidget(confirm->findChild<QPushButton *>(q("confirmButton")));
    ASSERT_TRUE(opened.closed());
    EXPECT_EQ(opened.answer(), std::nullopt);
}

TEST_F(SheetEditorTest, SaveNeedsANonBlankLabelAndATitleColumnAndTrimsTheLabel)
{
    OpenedDialog<Answer> opened = openEditor(schoolsExample(), kResults);
    auto *field = find<QLineEdit>(*editor, q("sheetLabelField"));
    EXPECT_TRUE(saveButton()->isEnabled());
    // With the old text selected, the three blanks replace it. Typed after "Results" they would
    // leave a label that is not blank, and Save would stay on.
    field->selectAll();
    typeLabel(q("   "));
    EXPECT_FALSE(saveButton()->isEnabled());
    // Nothing is selected now, so the field holds "   Marks " with blanks on both sides, and the
    // answer must lose both.
    typeLabel(q("Marks "));
    EXPECT_TRUE(saveButton()->isEnabled());

    // Both title columns removed: Save off and the editor asks for one.
    auto *titles = find<QWidget>(*editor, q("titleColumnsEditor"));
    for (int i = 0; i < 2; ++i) {
        // The buttons are looked up on each pass, since removing a card changes the set. Hidden
        // ones are skipped and the last visible one is taken; two passes empty the two title
        // columns of the example.
        const QList<QToolButton *> removes = titles->findChildren<QToolButton *>(q("columnCardRemove"));
        QToolButton *remove = nullptr;
        for (QToolButton *each : removes)
            if (each->isVisibleTo(editor))
                remove = each;
        scrollTo(remove);
        clickWidget(remove);
    }
    EXPECT_FALSE(saveButton()->isEnabled());
    EXPECT_TRUE(shown(q("columnsEditorRequired")));
    chooseEntry(*find<QComboBox>(*titles, q("addColumnCombo")), q("score"));
    EXPECT_TRUE(saveButton()->isEnabled());

    clickWidget(saveButton());
    ASSERT_TRUE(opened.closed());
    const Answer answer = opened.answer();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->label, q("Marks"));
    EXPECT_EQ(answer->titleColumns, QStringList{q("SCORE")});
    // The choice None is saved as an empty string.
    EXPECT_EQ(answer->doneColumn, QString());
}

TEST_F(SheetEditorTest, UniqueConstraintsAreAddedOnceWhateverTheTickingOrderAndDeletedByTheirCard)
{
    OpenedDialog<Answer> opened = openEditor(schoolsExample(), kResults);
    EXPECT_FALSE(find<QPushButton>(*editor, q("addUniqueButton"))->isEnabled());
    scrollTo(check(q("unique_TEST")));
    clickWidget(check(q("unique_TEST")));
    clickWidget(visible<QCheckBox>(q("unique_STUDENT")).first());
    // Fetched after the two ticks, not before them: a rebuilt section has a new button, and the
    // old one may linger hidden.
    auto *add = visible<QPushButton>(q("addUniqueButton")).first();
    EXPECT_TRUE(add->isEnabled());
    clickWidget(add);
    ASSERT_EQ(visible<QLabel>(q("uniqueCardLabel")).size(), 1);
    // TEST was ticked first, yet the card reads "student + test": the columns take the order they
    // have in the sheet. This is why ticking the same set the other way round below finds the
    // constraint already there.
    EXPECT_EQ(visible<QLabel>(q("uniqueCardLabel")).first()->text(), q("student + test"));
    EXPECT_FALSE(visible<QCheckBox>(q("unique_STUDENT")).first()->isChecked());
    scrollToTop(visible<QWidget>(q("uniqueConstraintsSection")).first());
    saveScreenshot(opened.dialog, q("sheet-editor-unique"));

    // The same set again, ticked the other way round: nothing added, the ticks cleared.
    clickWidget(visible<QCheckBox>(q("unique_STUDENT")).first());
    clickWidget(visible<QCheckBox>(q("unique_TEST")).first());
    clickWidget(visible<QPushButton>(q("addUniqueButton")).first());
    EXPECT_EQ(visible<QLabel>(q("uniqueCardLabel")).size(), 1);
    EXPECT_FALSE(visible<QCheckBox>(q("unique_TEST")).first()->isChecked());
    // A single column is another constraint; deleting the first card keeps it.
    clickWidget(visible<QCheckBox>(q("unique_TEST")).first());
    clickWidget(visible<QPushButton>(q("addUniqueButton")).first());
    ASSERT_EQ(visible<QLabel>(q("uniqueCardLabel")).size(), 2);
    EXPECT_EQ(visible<QToolButton>(q("uniqueDelete")).first()->toolTip(), q("Delete"));
    // The first delete button belongs to the first card, "student + test", so the card that
    // remains must read "test".
    clickWidget(visible<QToolButton>(q("uniqueDelete")).first());
    ASSERT_EQ(visible<QLabel>(q("uniqueCardLabel")).size(), 1);
    EXPECT_EQ(visible<QLabel>(q("uniqueCardLabel")).first()->text(), q("test"));

    clickWidget(saveButton());
    ASSERT_TRUE(opened.closed());
    EXPECT_EQ(opened.answer()->uniqueConstraints, (QList<UniqueConstraint>{UniqueConstraint{{q("TEST")}}}));
}

// Opens three editors in turn over one window. Whether to ask is decided by comparing the present
// values with those at opening, not by whether something was touched.
TEST_F(SheetEditorTest, DiscardIsAskedOnlyAfterAChangeAndDismissingItKeepsTheEdits)
{
    // Opened and closed at once: no question.
    {
        OpenedDialog<Answer> opened = openEditor(schoolsExample(), kResults);
        clickWidget(find<QToolButton>(*editor, q("closeButton")));
        ASSERT_TRUE(opened.closed());
        EXPECT_EQ(opened.answer(), std::nullopt);
        EXPECT_EQ(confirmationOver(*window), nullptr);
    }
    // A character typed and deleted again is no change either.
    {
        OpenedDialog<Answer> opened = openEditor(schoolsExample(), kResults);
        typeLabel(q("x"));
        // Takes away the "x" at the end, so the label equals the stored "Results" again and Cancel
        // closes at once.
        QTest::keyClick(find<QLineEdit>(*editor, q("sheetLabelField")), Qt::Key_Backspace);
        clickWidget(find<QPushButton>(*editor, q("cancelButton")));
        ASSERT_TRUE(opened.closed());
        EXPECT_EQ(confirmationOver(*window), nullptr);
    }
    OpenedDialog<Answer> opened = openEditor(schoolsExample(), kResults);
    // A trailing blank counts as a change although Save would trim it: "Results " differs from
    // "Results" in the comparison, so the question must come.
    typeLabel(q(" "));
    clickWidget(find<QPushButton>(*editor, q("cancelButton")));
    ASSERT_TRUE(runUntil([&] { return confirmationOver(*window) != nullptr; }));
    ConfirmDialog *confirm = confirmationOver(*window);
    EXPECT_EQ(confirm->findChild<QLabel *>(q("dialogTitle"))->text(), q("Unsaved changes"));
    EXPECT_EQ(confirm->findChild<QLabel *>(q("dialogText"))->text(),
              q("You have unsaved changes. Are you sure you want to discard them?"));
    EXPECT_EQ(confirm->findChild<QPushButton *>(q("cancelButton"))->text(), q("Cancel"));
    EXPECT_EQ(confirm->findChild<QPushButton *>(q("confirmButton"))->text(), q("Discard"));
    // The question over the editor, as a person sees the two windows.
    QImage shot = editor->grab().toImage();
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is saved.
        QPainter painter(&shot);
        painter.fillRect(shot.rect(), QColor(0, 0, 0, 80));
        const QImage question = confirm->grab().toImage();
        // Centred by halving the spare room: a question 400 wide over an editor 600 wide starts at
        // x 100.
        painter.drawImage((shot.width() - question.width()) / 2, (shot.height() - question.height()) / 2, question);
    }
    saveScreenshotImage(shot, q("sheet-editor-discard"));

    // Dismissed (Escape): the editor stays with its edit.
    QTest::keyClick(confirm, Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return confirmationOver(*window) == nullptr; }));
    // Dismissing the question must end only the question; the editor's own request still waits for
    // its answer.
    EXPECT_FALSE(opened.outcome->finished);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(find<QLineEdit>(*editor, q("sheetLabelField"))->text(), q("Results "));

    // The close button asks again; "Discard" closes without a result.
    clickWidget(find<QToolButton>(*editor, q("closeButton")));
    answerConfirmationOver(*window, "confirmButton");
    ASSERT_TRUE(opened.closed());
    EXPECT_EQ(opened.answer(), std::nullopt);
}

TEST_F(SheetEditorTest, TickingTheSecondEdgeToOneSheetUnticksTheFirstAndHidesTheLeafsPair)
{
    // HOME and AWAY both refer to PEOPLE, which refers to nothing. The pair is therefore offered,
    // but has no shared parent to be constrained at. Without stored rules both edges start ticked.
    const MetaDatas metadata = metadataWith({
        {q("PEOPLE"), sheetWith({key(), text(q("NAME"), q("name"))}, q("People"), {q("NAME")})},
        {q("MATCHES"), sheetWith({key(), reference(q("HOME"), q("home"), q("PEOPLE")),
                                  reference(q("AWAY"), q("away"), q("PEOPLE"))},
                                 q("Matches"), {q("HOME")})},
    });
    OpenedDialog<Answer> opened = openEditor(metadata, q("MATCHES"));
    EXPECT_EQ(labelText(q("pairNoParent")), q("No shared parent — not constrained"));
    EXPECT_EQ(labelText(q("edgeImpacts_HOME")), q("No filtering impact"));

    scrollTo(check(q("edge_HOME")));
    // Unticking HOME makes it a leaf, and a pair with a leaf in it is not offered, so its card
    // goes.
    clickWidget(check(q("edge_HOME")));
    ASSERT_TRUE(runUntil([&] { return visible(q("pairCard_HOME_AWAY")).isEmpty(); }));
    EXPECT_FALSE(visible<QCheckBox>(q("edge_HOME")).first()->isChecked());
    // Ticking an edge turns the other edge to the same sheet into a leaf. HOME loses its leaf rule
    // and AWAY gets one, which is why the answer below holds a single rule, for AWAY.
    clickWidget(visible<QCheckBox>(q("edge_HOME")).first());
    EXPECT_TRUE(visible<QCheckBox>(q("edge_HOME")).first()->isChecked());
    EXPECT_FALSE(visible<QCheckBox>(q("edge_AWAY")).first()->isChecked());

    clickWidget(saveButton());
    ASSERT_TRUE(opened.closed());
    EXPECT_EQ(opened.answer()->referenceConstraintExceptions,
              (QList<ReferenceConstraintException>{{RefExceptionKind::leaf, {q("AWAY")}, std::nullopt, QString()}}));
}

TEST_F(SheetEditorTest, LinkableReferencesAndAKeyThatIsAReference)
{
    // A reference column that is the key is listed nowhere; all others mandatory: no linkable section.
    MetaDatas metadata = schoolsExample();
    PersistentColumnDescriptor keyReference = reference(q("ID"), q("id"), kStudents);
    keyReference.primaryKey = true;
    // A reference into `metadata`, so the change made to `results` between the two openings
    // reaches the second editor too.
    SheetDescriptor &results = metadata.sheets.at(kResults);
    results.columns.at(q("ID")) = keyReference;
    results.columns.at(q("STUDENT")).mandatory = true;
    results.columns.at(q("TEST")).mandatory = true;
    {
        OpenedDialog<Answer> opened = openEditor(metadata, kResults);
        EXPECT_EQ(check(q("edge_ID")), nullptr);
        EXPECT_EQ(check(q("unique_ID")), nullptr);
        EXPECT_NE(check(q("unique_STUDENT")), nullptr);
        // The section lists optional references that are not the key. Here ID is the key and the
        // other two are mandatory, so none is left and the whole section is absent.
        EXPECT_FALSE(shown(q("linkExistingSection")));
        clickWidget(find<QPushButton>(*editor, q("cancelButton")));
        ASSERT_TRUE(opened.closed());
    }
    // TEST alone is optional now: the section appears with one box, and STUDENT and ID still have
    // none.
    results.columns.at(q("TEST")).mandatory = false;
    OpenedDialog<Answer> opened = openEditor(metadata, kResults);
    ASSERT_TRUE(shown(q("linkExistingSection")));
    EXPECT_EQ(check(q("link_STUDENT")), nullptr);
    EXPECT_EQ(check(q("link_ID")), nullptr);
    scrollTo(check(q("link_TEST")));
    // A ticked box means that linking is allowed, the opposite sense of the stored
    // preventLinkExisting.
    EXPECT_TRUE(check(q("link_TEST"))->isChecked());
    clickWidget(check(q("link_TEST")));
    // The second click restores the stored choice, so the answer must hold no columns, just as if
    // the box had never been clicked.
    clickWidget(visible<QCheckBox>(q("link_TEST")).first());
    clickWidget(saveButton());
    ASSERT_TRUE(opened.closed());
    EXPECT_EQ(opened.answer()->columns, std::nullopt);
}

TEST_F(SheetEditorTest, ActionsAreAddedUpToFiveRemovedRetypedAndDraggedByTheirHandle)
{
    // Only a key column: nothing to act on.
    {
        const MetaDatas keys = metadataWith({{q("KEYS"), sheetWith({key()}, q("Keys"))}});
        OpenedDialog<Answer> opened = openEditor(keys, q("KEYS"));
        EXPECT_FALSE(find<QPushButton>(*editor, q("addActionButton"))->isEnabled());
        EXPECT_EQ(labelText(q("actionsEmpty")), q("None"));
        clickWidget(find<QPushButton>(*editor, q("cancelButton")));
        ASSERT_TRUE(opened.closed());
    }
    // Six stored: all shown, adding off until fewer than five remain.
    MetaDatas metadata = schoolsExample();
    // One more than the editor lets a person add. Stored actions beyond the limit are kept and
    // shown, not cut.
    for (int i = 0; i < 6; ++i)
        metadata.sheets.at(kResults).actions.append(ActionDescriptor{ActionType::sms, q("SCORE")});
    {
        OpenedDialog<Answer> opened = openEditor(metadata, kResults);
        auto *add = find<QPushButton>(*editor, q("addActionButton"));
        EXPECT_EQ(editor->actionsList()->count(), 6);
        EXPECT_FALSE(add->isEnabled());
        // Takes card 0 anew on each call, as the former first card is gone. The list scrolls by
        // itself, so the card is brought into view there and not through the body.
        const auto removeFirst = [&] {
            QWidget *card = editor->actionsList()->card(0);
            editor->actionsList()->ensureWidgetVisible(card);
            auto *remove = card->findChild<QToolButton *>(q("actionRemove"));
            EXPECT_EQ(remove->toolTip(), q("Remove"));
            clickWidget(remove);
        };
        removeFirst();
        EXPECT_EQ(editor->actionsList()->count(), 5);
        // Six less one is five, still the limit; only the next removal, down to four, turns adding
        // on again.
        EXPECT_FALSE(add->isEnabled());
        removeFirst();
        EXPECT_TRUE(add->isEnabled());
        clickWidget(find<QPushButton>(*editor, q("cancelButton")));
        // The two removals are changes, so Cancel asks first here, unlike in the block above.
        answerConfirmationOver(*window, "confirmButton");
        ASSERT_TRUE(opened.closed());
    }

    OpenedDialog<Answer> opened = openEditor(schoolsExample(), kResults);
    auto *add = find<QPushButton>(*editor, q("addActionButton"));
    scrollTo(add);
    for (int i = 0; i < 3; ++i)
        clickWidget(add);
    // A new action starts as a phone call on the first column that can be acted on. That is
    // STUDENT, since the key ID is passed over.
    EXPECT_EQ(actionCards(), (QStringList{q("Phone Call:student"), q("Phone Call:student"), q("Phone Call:student")}));

    // Type and column changed on their own drop-downs: each keeps the other.
    const auto cardCombo = [&](int index, const char *name) {
        return editor->actionsList()->card(index)->findChild<QComboBox *>(q(name));
    };
    editor->actionsList()->ensureWidgetVisible(editor->actionsList()->card(1));
    chooseEntry(*cardCombo(1, "actionTypeCombo"), q("Email"));
    // "total" is the label of the virtual column TOTAL: virtual columns are offered next to the
    // stored ones.
    chooseEntry(*cardCombo(1, "actionColumnCombo"), q("total"));
    editor->actionsList()->ensureWidgetVisible(editor->actionsList()->card(2));
    chooseEntry(*cardCombo(2, "actionTypeCombo"), q("Map (Address)"));
    EXPECT_EQ(actionCards(), (QStringList{q("Phone Call:student"), q("Email:total"), q("Map (Address):student")}));

    // The first card dragged by its handle below the last one.
    editor->actionsList()->verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    QWidget *first = editor->actionsList()->card(0);
    QWidget *last = editor->actionsList()->card(2);
    auto *handle = first->findChild<QWidget *>(q("actionHandle"));
    // Aims 2 pixels above the bottom edge of the last card, in its lower part, so that the drop
    // falls after it. The point is mapped through the editor into the handle's own coordinates,
    // because the move and the release are sent to the handle even though they lie outside it.
    const QPoint below = handle->mapFrom(editor, last->mapTo(editor, QPoint(10, last->height() - 2)));
    QTest::mousePress(handle, Qt::LeftButton);
    QTest::mouseMove(handle, below);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, below);
    QCoreApplication::processEvents();
    EXPECT_EQ(actionCards(), (QStringList{q("Email:total"), q("Map (Address):student"), q("Phone Call:student")}));

    // Two more fill the box past its height: the list scrolls to the new card; a sixth is refused.
    clickWidget(add);
    clickWidget(add);
    QScrollBar *bar = editor->actionsList()->verticalScrollBar();
    // The maximum must be above zero as well: in a list that does not scroll, value and maximum
    // are both 0 and would pass without showing anything.
    ASSERT_TRUE(runUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
    EXPECT_LE(editor->actionsList()->height(), SheetEditor::kActionsMaxHeight);
    EXPECT_FALSE(add->isEnabled());

    clickWidget(saveButton());
    ASSERT_TRUE(opened.closed());
    const Answer answer = opened.answer();
    ASSERT_TRUE(answer.has_value());
    // The dragged order with the two late additions at its end, and with column names in place of
    // the labels shown on the cards.
    EXPECT_EQ(answer->actions, (QList<ActionDescriptor>{{ActionType::email, q("TOTAL")},
                                                       {ActionType::mapAddress, q("STUDENT")},
                                                       {ActionType::phoneCall, q("STUDENT")},
                                                       {ActionType::phoneCall, q("STUDENT")},
                                                       {ActionType::phoneCall, q("STUDENT")}}));
}

TEST_F(SheetEditorTest, TheEditorTakesTheHeightItsSectionsNeedUpToTheWindow)
{
    // Resized before opening, so that the editor is fitted to the large window from the start.
    window->resize(1600, 1000);
    OpenedDialog<Answer> opened = openEditor(resultsWithActions(), kResults);
    ASSERT_NE(opened.dialog, nullptr);
    QDialog &dialog = *opened.dialog;
    // Its sections are all in sight, or it is as high as the window allows and they scroll.
    const auto fitted = [&] {
        // Either no rows overflow, or the dialog has come within 48 pixels of the window's height;
        // in this window, 1000 high, that is 952 or more.
        return insideWindow(dialog) && (rowsOverflow(dialog) == 0 || dialog.height() >= window->height() - 48);
    };
    EXPECT_TRUE(runUntil(fitted)) << rowsOverflow(dialog) << " " << dialog.height();
    // The condition above would also accept a low dialog that reports no overflow, so a least
    // height is asked for as well.
    EXPECT_GT(dialog.height(), 600) << "the sections would scroll in a dialog with room to show them";
    saveScreenshot(&dialog, q("sheet-editor-large-window"));
    // Nothing was edited, so this closes the editor without a question, and the French one can
    // open over the same window.
    click(dialog, "cancelButton");
    ASSERT_TRUE(opened.closed());

    useLanguage("fr");
    OpenedDialog<Answer> french = openEditor(resultsWithActions(), kResults);
    ASSERT_NE(french.dialog, nullptr);
    EXPECT_TRUE(runUntil([&] {
        return insideWindow(*french.dialog) &&
               (rowsOverflow(*french.dialog) == 0 || french.dialog->height() >= window->height() - 48);
    }));
    saveScreenshot(french.dialog, q("sheet-editor-large-window-fr"));
}
