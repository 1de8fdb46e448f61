// A sheet tab's "Edit" end to end: the data page over the local service, the sheet editor opened
// from the tab menu and driven as a person does, its result saved onto the sheet as the service
// then holds it (another client's changes meanwhile kept), undo and redo, and the refusals.

#include "widgets/card_list.h"
#include "data_editor/data_route_fixture.h"
#include "data_editor/edit_sheet_action.h"
#include "data_editor/sheet_editor/sheet_editor.h"
#include "data_editor/sheet_editor/sheet_editor_fixture.h"
#include "data_editor/sheet_tabs_driver.h"
#include "support/scoped_translated_errors.h"
#include "support/screenshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSignalSpy>
#include <QSpontaneKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// The name under which MetaDatas::sheets holds the sheet, not its label "Clients". Tests rename
// the label freely and still find the sheet by this name, and an assertion on a tab's text can
// tell which of the two was shown.
const QString kClients = qs("CLIENTS");

// One notch of the mouse wheel over the widget, downwards for a negative count, as the window
// system delivers it.
void wheelOver(QWidget *target, int notches)
{
    const QPointF position = target->rect().center();
    // Qt counts a wheel's angle in eighths of a degree and a common notch is 15 degrees, so one
    // notch is 120: notches = -1 gives an angle delta of -120, which scrolls down.
    QWheelEvent event(position, target->mapToGlobal(position), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Qt hands a wheel event that a widget ignores on to its parent only when the event is
    // spontaneous. Without this mark the event would end at the target, and a drop-down that
    // declines it could not let the editor scroll.
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::sendEvent(target, &event);
}

// Clients (ID, LABEL, PHONE), titled by LABEL.
MetaDatas clientsStructure()
{
    return metadataWith({{kClients, sheetWith({key(), text(qs("LABEL"), qs("Label")), text(qs("PHONE"), qs("Phone"))},
                                              qs("Clients"), {qs("LABEL")})}});
}

// The schools example with a school, a class, a student, a test and two results of that student,
// the second without its test.
QList<std::pair<QString, SheetMatrix>> schoolRows()
{
    // Cells follow the order in which schoolsExample() declares the columns, so a result reads ID,
    // STUDENT, TEST, SCORE, TAKEN and its test is cell 2. The virtual TOTAL has no cell. Both
    // results belong to st1, but r2 has no test, so (st1, t1) stands only once until a test fills
    // that cell in.
    return {{kSchools, {{qs("s1"), qs("North")}}},
            {kClasses, {{qs("c1"), qs("1A"), qs("s1")}}},
            {kStudents, {{qs("st1"), qs("Ann"), qs("c1")}}},
            {kTests, {{qs("t1"), qs("Maths"), qs("c1")}}},
            {kResults, {{qs("r1"), qs("st1"), qs("t1"), qs("12"), QString()}, {qs("r2"), qs("st1"), QString(), qs("9"), QString()}}}};
}

// Carries one edit from the tab menu to the service: openEditor(), then setLabel() or click() on
// the editor's fields, then save(). What was saved is checked through serviceStructure(), which
// reads the stored structure and not the page's own models.
class EditSheetTest : public DataRouteTest {
protected:
    MetaDatas serviceStructure() const
    {
        // Parsed afresh on each call, so a condition polled with runUntil sees a save as soon as
        // it has landed. Sheets and views both come out of the same grid.
        const SheetMatrix grid = serviceRows(qs("_METADATAS"));
        MetaDatas metadata;
        const Parser parser;
        metadata.sheets = parser.parseDescriptors(grid);
        metadata.views = parser.parseForms(grid);
        return metadata;
    }

    // Another client saves this structure.
    void otherClientSaves(const MetaDatas &metadata)
    {
        // The structure is replaced whole: the old rows are cleared first and the new ones
        // appended after, as the other order would wipe the new ones too. Whatever the given
        // metadata leaves out is therefore gone from the service, which is how a test deletes a
        // sheet or a column.
        const qint64 metadataId = sheetIdOf(qs("_METADATAS"));
        otherClient({BatchOperation::clearSheet(metadataId),
                     BatchOperation::appendRows(Parser().formatMetadatas(metadata), metadataId)});
    }

    // The tab menu's "Edit" on the tab; the sheet editor it opens.
    SheetEditor *openEditor(DataRoute *page, int index)
    {
        // The checks below are EXPECTs because ASSERT cannot be used in a function that returns a
        // value. If no editor appears the result is null, so each caller asserts on it before
        // going on.
        SheetTabsEditor &tabs = editorOf(page);
        clickTabMenuButton(tabs, index);
        pickTabMenuEntry(tabs, "edit_sheet");
        EXPECT_TRUE(runUntil([&] { return shownDialog<SheetEditor>("sheetEditor") != nullptr; }, 20s));
        SheetEditor *editor = shownDialog<SheetEditor>("sheetEditor");
        if (editor) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(editor));
            // The editor is handed over only once its first analysis is there, so that a test does
            // not act on a state still being worked out.
            EXPECT_TRUE(runUntil([&] { return editor->state().analysis().analysed; }));
        }
        return editor;
    }

    static void setLabel(SheetEditor *editor, const QString &text)
    {
        // The old text is selected first so that the typed keys replace it instead of adding to
        // it. Real key events are sent, so the field reports an edit as it does for a person,
        // which setText() would not do in full.
        auto *field = editor->findChild<QLineEdit *>(qs("sheetLabelField"));
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }

    static void click(QWidget *widget)
    {
        // On a null widget this records a failure and leaves click() only; the calling test runs
        // on. Callers that use the widget further need an assertion of their own.
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        // Lets whatever the click has queued run before the caller looks at the result.
        QCoreApplication::processEvents();
    }

    // Saves and waits for the page's reload after it.
    void save(DataRoute *page, SheetEditor *editor)
    {
        // The spy is in place before the click, so a reload that comes at once is counted. The
        // wait needs both the signal and an idle page, since the page may still be working when
        // the signal arrives.
        QSignalSpy reloads(page, &DataRoute::sheetsShown);
        click(editor->findChild<QPushButton *>(qs("saveButton")));
        EXPECT_TRUE(runUntil([&] { return !reloads.isEmpty() && !page->busy(); }, 30s));
    }
};

} // namespace

// Three edits of different kinds go into one save, and a single undo must take them all back: the
// label and the action are both checked after it, then redo brings the label forward again.
TEST_F(EditSheetTest, EditRenamesTheSheetAddsATitleColumnAndAnActionAndUndoRedoFollow)
{
    publish(clientsStructure(), {{kClients, {{qs("c1"), qs("Ann"), qs("555")}}}});
    DataRoute *page = openPage();
    SheetTabsEditor &tabs = editorOf(page);
    ASSERT_EQ(tabs.tabBar()->tabText(0), qs("Clients"));

    SheetEditor *editor = openEditor(page, 0);
    ASSERT_NE(editor, nullptr);
    setLabel(editor, qs("Customers"));
    // Entries are chosen by the label a person sees, "Phone", while the saved descriptor holds the
    // column name PHONE. The title columns thus grow from {LABEL} to {LABEL, PHONE}, the new one
    // last.
    chooseEntry(*editor->findChild<QWidget *>(qs("titleColumnsEditor"))->findChild<QComboBox *>(qs("addColumnCombo")),
                qs("Phone"));
    click(editor->findChild<QPushButton *>(qs("addActionButton")));
    ASSERT_EQ(editor->actionsList()->count(), 1);
    // The sheet had no actions, so the new one is card 0. Only its column is chosen here; the
    // phoneCall type expected below is set without the test picking it.
    chooseEntry(*editor->actionsList()->card(0)->findChild<QComboBox *>(qs("actionColumnCombo")), qs("Phone"));
    save(page, editor);

    EXPECT_EQ(tabs.tabBar()->tabText(0), qs("Customers"));
    const SheetDescriptor saved = serviceStructure().sheets.at(kClients);
    EXPECT_EQ(saved.label, qs("Customers"));
    EXPECT_EQ(saved.refDisplayName, (QStringList{qs("LABEL"), qs("PHONE")}));
    EXPECT_EQ(saved.actions, QList<ActionDescriptor>{(ActionDescriptor{ActionType::phoneCall, qs("PHONE")})});
    // The rows are untouched.
    EXPECT_EQ(serviceRow(kClients, qs("c1")), (QStringList{qs("c1"), qs("Ann"), qs("555")}));

    QSignalSpy reloads(page, &DataRoute::sheetsShown);
    click(page->findChild<QToolButton *>(qs("undoButton")));
    ASSERT_TRUE(runUntil([&] { return tabs.tabBar()->tabText(0) == qs("Clients") && !page->busy(); }, 30s));
    // The tab's text tells only what the page shows, so the service is polled separately until it
    // holds the old label.
    EXPECT_TRUE(runUntil([&] { return serviceStructure().sheets.at(kClients).label == qs("Clients"); }, 20s));
    EXPECT_TRUE(serviceStructure().sheets.at(kClients).actions.isEmpty());
    click(page->findChild<QToolButton *>(qs("redoButton")));
    ASSERT_TRUE(runUntil([&] { return tabs.tabBar()->tabText(0) == qs("Customers") && !page->busy(); }, 30s));
    EXPECT_TRUE(runUntil([&] { return serviceStructure().sheets.at(kClients).label == qs("Customers"); }, 20s));
}

// The rules are made in the editor, read back from the service, and then put to work on a cell
// edit in the page that breaks the unique pair.
TEST_F(EditSheetTest, ResultsPinnedAtSchoolsWithAUniquePairRefusesASecondResultOfTheSameStudentAndTest)
{
    publish(schoolsExample(), schoolRows());
    DataRoute *page = openPage();
    const ScopedTranslatedErrors translated(service->port());
    // The tab is found through its model's place among the page's sheets, so the test does not
    // depend on the order of the tabs.
    const int results = int(editorOf(page).sheets().indexOf(model(page, kResults)));
    ASSERT_GE(results, 0);

    SheetEditor *editor = openEditor(page, results);
    ASSERT_NE(editor, nullptr);
    auto *mode = editor->findChild<QComboBox *>(qs("pairModeCombo"));
    ASSERT_NE(mode, nullptr);
    chooseEntry(*mode, qs("Pin at"));
    QComboBox *ancestor = nullptr;
    ASSERT_TRUE(runUntil([&] {
        // Several drop-downs can carry this name, so the one on show is taken. isVisibleTo(editor)
        // asks whether the box would be seen with the editor open. The search is repeated because
        // the box may appear only some time after the mode is chosen.
        for (QComboBox *box : editor->findChildren<QComboBox *>(qs("pairAncestorCombo")))
            if (box->isVisibleTo(editor))
                ancestor = box;
        return ancestor != nullptr;
    }));
    chooseEntry(*ancestor, qs("Schools"));
    // The boxes are named after the column, "unique_" and then its name. The pair is ticked first,
    // and the button below then turns the ticked columns into one constraint.
    for (const char *name : {"unique_STUDENT", "unique_TEST"}) {
        QCheckBox *box = nullptr;
        for (QCheckBox *each : editor->findChildren<QCheckBox *>(qs(name)))
            if (each->isVisibleTo(editor))
                box = each;
        ASSERT_NE(box, nullptr);
        box->click();
        QCoreApplication::processEvents();
    }
    QPushButton *add = nullptr;
    for (QPushButton *each : editor->findChildren<QPushButton *>(qs("addUniqueButton")))
        if (each->isVisibleTo(editor))
            add = each;
    click(add);
    save(page, editor);

    const SheetDescriptor saved = serviceStructure().sheets.at(kResults);
    // One rule covers both references: STUDENT and TEST each lead to CLASSES and from there to
    // SCHOOLS, the level at which they are pinned.
    EXPECT_EQ(saved.referenceConstraintExceptions,
              (QList<ReferenceConstraintException>{{RefExceptionKind::pinLevel, {qs("STUDENT"), qs("TEST")}, kSchools, QString()}}));
    EXPECT_EQ(saved.uniqueConstraints, (QList<UniqueConstraint>{UniqueConstraint{{qs("STUDENT"), qs("TEST")}}}));

    // r2 given the test of r1: the same student and test twice.
    const std::shared_ptr<Sheet> resultsModel = model(page, kResults);
    const int r2 = int(resultsModel->rowKeys.indexOf(qs("r2")));
    ASSERT_GE(r2, 0);
    // Column 2 is TEST, so r2 would become (st1, t1), just like r1. The pin at Schools is not what
    // stops it: st1 and t1 are both in class c1 and so in school s1. Only the unique pair is
    // broken.
    EXPECT_THROW(commit(page, resultsModel, r2, 2, qs("t1")), AlreadyShownFailure);
    ASSERT_TRUE(runUntil([&] { return !snackText().isEmpty(); }));
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
    EXPECT_TRUE(snackText().startsWith(qs("Change blocked: "))) << snackText().toStdString();
    EXPECT_TRUE(snackText().contains(qs("Results"))) << snackText().toStdString();
    // The refused value must not have reached the service, where the cell is still empty.
    EXPECT_EQ(serviceRow(kResults, qs("r2")).value(2), QString());
}

// Both halves open the editor first and let the other client save after that, so the editor's
// result is based on a structure the service no longer holds.
TEST_F(EditSheetTest, TheSaveLandsOnTheSheetAsAnotherClientLeftIt)
{
    MetaDatas mine = clientsStructure();
    mine.sheets.at(kClients).actions = {ActionDescriptor{ActionType::phoneCall, qs("PHONE")}};
    publish(mine, {{kClients, {{qs("c1"), qs("Ann"), qs("555")}}}});
    DataRoute *page = openPage();

    // Another client adds a column while the editor is open: the column stays.
    SheetEditor *editor = openEditor(page, 0);
    ASSERT_NE(editor, nullptr);
    MetaDatas theirs = clientsStructure();
    // The other client's save replaces the whole structure. Without this copy it would remove the
    // action itself, and the count of 1 below could not hold for the right reason.
    theirs.sheets.at(kClients).actions = mine.sheets.at(kClients).actions;
    addColumn(theirs, kClients, text(qs("EMAIL"), qs("Email")));
    otherClientSaves(theirs);
    setLabel(editor, qs("Customers"));
    save(page, editor);
    SheetDescriptor saved = serviceStructure().sheets.at(kClients);
    EXPECT_EQ(saved.label, qs("Customers"));
    EXPECT_TRUE(saved.columns.contains(qs("EMAIL")));
    EXPECT_EQ(saved.actions.size(), 1);

    // Another client deletes the column the action names: the action goes, the rest is saved.
    editor = openEditor(page, 0);
    ASSERT_NE(editor, nullptr);
    // Starting from the service's present structure keeps the EMAIL column and the label
    // "Customers", so the only changes are the lost column and its action.
    theirs = serviceStructure();
    theirs.sheets.at(kClients).columns.erase(qs("PHONE"));
    // The action goes with the column it names. The open editor was loaded while both were there,
    // so the empty list expected below shows that its save did not bring the action back.
    theirs.sheets.at(kClients).actions.clear();
    otherClientSaves(theirs);
    setLabel(editor, qs("Buyers"));
    save(page, editor);
    saved = serviceStructure().sheets.at(kClients);
    EXPECT_EQ(saved.label, qs("Buyers"));
    EXPECT_TRUE(saved.actions.isEmpty());
    EXPECT_TRUE(saved.columns.contains(qs("EMAIL")));
    EXPECT_FALSE(saved.columns.contains(qs("PHONE")));
}

TEST_F(EditSheetTest, ASheetAnotherClientDeletedIsReportedAndNothingIsSaved)
{
    MetaDatas both = clientsStructure();
    // A second sheet outlives the deletion, so the test can also check that the failed save left
    // the rest of the structure alone.
    both.sheets.insert({qs("NOTES"), sheetWith({key()}, qs("Notes"))});
    publish(both, {{kClients, {{qs("c1"), qs("Ann"), qs("555")}}}, {qs("NOTES"), {}}});
    DataRoute *page = openPage();
    const ScopedTranslatedErrors translated(service->port());

    SheetEditor *editor = openEditor(page, 0);
    ASSERT_NE(editor, nullptr);
    // This structure has no CLIENTS, so the save takes the sheet away while the editor is still
    // open on it.
    otherClientSaves(metadataWith({{qs("NOTES"), sheetWith({key()}, qs("Notes"))}}));
    setLabel(editor, qs("Customers"));
    // Clicked directly and not through save(), which would wait for a reload, while the outcome to
    // wait for here is the message.
    click(editor->findChild<QPushButton *>(qs("saveButton")));
    ASSERT_TRUE(runUntil([&] { return !snackText().isEmpty(); }, 30s));
    EXPECT_EQ(snackText(), qs("The sheet CLIENTS cannot be found"));
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
    EXPECT_FALSE(serviceStructure().sheets.contains(kClients));
    EXPECT_EQ(serviceStructure().sheets.at(qs("NOTES")).label, qs("Notes"));

    // And the rule itself, without the page.
    EXPECT_THROW(EditSheetAction::applyResult(MetaDatas{}, kClients, SheetEditorResult{}), StoreSheetException);
}

TEST_F(EditSheetTest, CancellingChangesNothingAndTheErrorStateRefusesBeforeTheEditorOpens)
{
    publish(clientsStructure(), {{kClients, {{qs("c1"), qs("Ann"), qs("555")}}}});
    DataRoute *page = openPage();
    // Counted once the page is open, so that batches sent while publishing and loading do not blur
    // the comparison.
    const int before = batchesSent();

    SheetEditor *editor = openEditor(page, 0);
    ASSERT_NE(editor, nullptr);
    QSignalSpy reloads(page, &DataRoute::sheetsShown);
    click(editor->findChild<QPushButton *>(qs("cancelButton")));
    // Reloaded all the same, nothing sent.
    ASSERT_TRUE(runUntil([&] { return !reloads.isEmpty() && !page->busy(); }, 30s));
    EXPECT_EQ(shownDialog<SheetEditor>("sheetEditor"), nullptr);
    EXPECT_EQ(batchesSent(), before);
    EXPECT_EQ(serviceStructure().sheets.at(kClients).label, qs("Clients"));

    // Offline: the page's dialog, and no editor.
    state().onlineMode = false;
    // The menu is worked step by step here because openEditor() expects an editor to appear and
    // would fail after its 20 second wait.
    SheetTabsEditor &tabs = editorOf(page);
    clickTabMenuButton(tabs, 0);
    pickTabMenuEntry(tabs, "edit_sheet");
    ASSERT_TRUE(runUntil([&] { return !writeBlockedText().isEmpty(); }));
    EXPECT_EQ(writeBlockedText(), qs("The synchronization engine is in offline mode."));
    EXPECT_EQ(shownDialog<SheetEditor>("sheetEditor"), nullptr);
    EXPECT_EQ(batchesSent(), before);
}

// The wheel over the sheet editor scrolls it: a closed drop-down that passes under the pointer
// keeps its choice, and only one the user gave the keyboard takes the wheel.
TEST_F(EditSheetTest, TheWheelScrollsTheEditorAndNeverTurnsADropDownWithoutTheKeyboard)
{
    // Two date columns: the done date column offers "None" and both.
    publish(metadataWith({{kClients, sheetWith({key(), text(qs("LABEL"), qs("Label")),
                                                text(qs("BIRTH"), qs("Birth date"), column_type::date()),
                                                text(qs("SEEN"), qs("Last seen"), column_type::date())},
                                               qs("Clients"), {qs("LABEL")})}}),
            {{kClients, {{qs("c1"), qs("Ann"), qs("2000-01-02"), {}}}}});
    DataRoute *page = openPage();
    SheetEditor *editor = openEditor(page, 0);
    ASSERT_NE(editor, nullptr);
    auto *done = editor->findChild<QComboBox *>(qs("doneColumnCombo"));
    ASSERT_NE(done, nullptr);
    // With a single entry the wheel could not change the choice, and the checks below would pass
    // without proving anything.
    ASSERT_GT(done->count(), 1);
    const QString chosen = done->currentText();
    QAbstractScrollArea *scroll = nullptr;
    // Climbs from the drop-down to the nearest scroll area around it. If there is none, scroll
    // stays null and the scrolling check further down is left out.
    for (QWidget *parent = done->parentWidget(); parent && !scroll; parent = parent->parentWidget())
        scroll = qobject_cast<QAbstractScrollArea *>(parent);
    const int offset = scroll ? scroll->verticalScrollBar()->value() : 0;

    for (int notch = 0; notch < 3; ++notch)
        wheelOver(done, -1);
    settle();
    EXPECT_EQ(done->currentText(), chosen);
    EXPECT_FALSE(done->hasFocus());
    // Checked only where there is room to scroll: if the whole editor fits in the window,
    // maximum() is no greater than the starting offset and the wheel has nothing to move.
    if (scroll && scroll->verticalScrollBar()->maximum() > offset) {
        EXPECT_GT(scroll->verticalScrollBar()->value(), offset) << "the wheel went on to the editor";
    }

    // Given the keyboard (Tab brings it there), the drop-down is the user's to turn.
    done->setFocus(Qt::TabFocusReason);
    // A downward notch moves a drop-down to its next entry, so the check below relies on the
    // starting choice not being the last one.
    wheelOver(done, -1);
    EXPECT_NE(done->currentText(), chosen);
}
