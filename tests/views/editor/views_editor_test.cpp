// The views list editor inside the page, as a person uses it: cards moved by their handle,
// edited in place, removed after the confirmation, the overlay while a save runs, and the details
// an opened card shows.

#include "views/editor/views_editor_fixture.h"
#include "ui_kit/theme.h"

#include <QImage>
#include <QLabel>
#include <QScrollBar>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Each test publishes a spreadsheet structure to the local service, opens the "Manage views" page,
// and drives cards and dialogs as a person would. It then waits with saved() and compares the
// result where it shows: on the cards, and for stored changes also in the structure read back from
// the service. The service keeps its state through a test, so the steps within one build on each
// other. Cards are found again by index for each step, while the list editor itself is held across
// saves.
class ViewsListEditorTest : public ViewsEditorTest {
protected:
    // The shop with three main views.
    static MetaDatas threeMainViews()
    {
        MetaDatas metadata = shop();
        // Appended last, so index 1 is still the "Open orders" of shop(), which the edit test
        // relies on when it builds its expected view.
        metadata.views.append(viewOf(kInvoices, qs("All invoices"), {qs("AMOUNT")}));
        return metadata;
    }
};

} // namespace

// The cases run on one page and form a chain: each starts from the order the one before it left,
// so a case inserted or reordered must keep its "before" equal to the previous "after".
TEST_F(ViewsListEditorTest, DraggingAHandleMovesTheViewAndSavesTheWholeList)
{
    publishShop(threeMainViews());
    openViewsPage();
    const QString clients = qs("All clients");
    const QString orders = qs("Open orders");
    const QString invoices = qs("All invoices");
    // `slot` counts the gaps between cards before the move, not the final index. With three cards,
    // slot 3 is past the last, and moving card 0 to slot 2 puts it above the third card, so it
    // ends at index 1.
    struct Case {
        const char *name;
        int from;
        int slot;
        QStringList before;
        QStringList after;
    };
    const QList<Case> cases{
        {"the first to the end", 0, 3, {clients, orders, invoices}, {orders, invoices, clients}},
        {"the third to the top", 2, 0, {orders, invoices, clients}, {clients, orders, invoices}},
        {"the first below the second", 0, 2, {clients, orders, invoices}, {orders, clients, invoices}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(cardLabels(mainEditor()), c.before);
        // Counted afresh for each case, because saved() is also true when no save ever began. The
        // count going up by exactly one shows that the drop sent a single batch.
        const int before = batches();
        dragCard(mainEditor(), c.from, c.slot);
        ASSERT_TRUE(saved(mainEditor()));
        EXPECT_EQ(cardLabels(mainEditor()), c.after);
        EXPECT_EQ(labelsOf(mainEditor()->views()), c.after);
        EXPECT_EQ(labelsOf(page()->mainViews()), c.after);
        EXPECT_EQ(labelsOf(serviceStructure().views), c.after);
        EXPECT_EQ(batches(), before + 1);
    }
    // Dropped next to its own place: nothing moves and nothing is saved.
    const int before = batches();
    // Slot 2 is the top of the third card, the gap directly below card 1. Taking the card out and
    // putting it back there gives the same order.
    dragCard(mainEditor(), 1, 2);
    EXPECT_FALSE(mainEditor()->saving());
    EXPECT_EQ(cardLabels(mainEditor()), cases.last().after);
    EXPECT_EQ(batches(), before);
}

TEST_F(ViewsListEditorTest, ALongListScrollsInsideItsBoxAtItsGreatestHeight)
{
    MetaDatas metadata = shop();
    // The two main views of shop() are dropped, so that "View 0" to "View 9" stand at the indexes
    // of their numbers.
    metadata.views.clear();
    QStringList labels;
    for (int i = 0; i < 10; ++i) {
        labels.append(qs("View %1").arg(i));
        metadata.views.append(viewOf(kClients, labels.last(), {qs("NAME")}));
    }
    publishShop(metadata);
    openViewsPage();
    auto *box = mainEditor()->findChild<QScrollArea *>(qs("viewsEditorBox"));
    // The box stops growing at 300, the limit expectListFits() uses as well; a scroll range above
    // zero then shows that the cards need more room than that.
    EXPECT_EQ(box->height(), 300);
    EXPECT_GT(box->verticalScrollBar()->maximum(), 0);
    expectListFits(mainEditor());

    // The first dragged past the last: the box scrolls along and the view lands at the end.
    dragCard(mainEditor(), 0, 10);
    ASSERT_TRUE(saved(mainEditor()));
    EXPECT_EQ(box->verticalScrollBar()->value(), box->verticalScrollBar()->maximum());
    // QList::move takes the final index, so the drop at slot 10, after the last of ten, is index 9
    // here: "View 1" comes first and "View 0" last.
    labels.move(0, 9);
    EXPECT_EQ(cardLabels(mainEditor()), labels);
    EXPECT_EQ(labelsOf(serviceStructure().views), labels);
}

TEST_F(ViewsListEditorTest, AnEditedViewKeepsItsPlaceAndCancellingTheEditorOrTheConfirmationSavesNothing)
{
    publishShop(threeMainViews());
    openViewsPage();
    ViewsEditor *editor = mainEditor();
    // One count covers all three abandoned actions that follow; it is compared once, after the
    // last of them.
    const int before = batches();

    // Cancelled view editor.
    ViewEditor *dialog = openEditDialog(editor, 1);
    ASSERT_NE(dialog, nullptr);
    typeInto(*dialog, "viewLabelField", qs("Changed"));
    clickInView(dialog->findChild<QWidget *>(qs("cancelButton")));
    // The old dialog has to be gone before the next is opened: openEditDialog() waits only until
    // some view editor is shown, and one still closing would satisfy it.
    ASSERT_TRUE(runUntil([&] { return viewEditor() == nullptr; }));
    // Dismissed one (Escape).
    dialog = openEditDialog(editor, 1);
    ASSERT_NE(dialog, nullptr);
    typeInto(*dialog, "viewLabelField", qs("Changed"));
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return viewEditor() == nullptr; }));
    // Cancelled confirmation.
    clickOnCard(editor, 1, "viewCardDelete");
    ASSERT_TRUE(runUntil([&] { return shownDialog("confirmDialog") != nullptr; }));
    ASSERT_TRUE(clickInDialog("confirmDialog", "cancelButton"));
    ASSERT_TRUE(runUntil([&] { return shownDialog("confirmDialog") == nullptr; }));
    settle();
    EXPECT_FALSE(editor->saving());
    EXPECT_FALSE(page()->changed());
    EXPECT_EQ(batches(), before);
    EXPECT_EQ(cardLabels(editor), (QStringList{qs("All clients"), qs("Open orders"), qs("All invoices")}));

    // Edited: in its place, its other parts as they were.
    dialog = openEditDialog(editor, 1);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(textIn(dialog, "dialogTitle"), qs("Edit view"));
    EXPECT_EQ(dialog->findChild<QPushButton *>(qs("saveButton"))->text(), qs("Modify"));
    typeInto(*dialog, "viewLabelField", qs("Orders to ship"));
    ASSERT_TRUE(saveDialog(dialog));
    ASSERT_TRUE(saved(editor));
    const QStringList edited{qs("All clients"), qs("Orders to ship"), qs("All invoices")};
    EXPECT_EQ(cardLabels(editor), edited);
    // Built from the view as published, with only the label replaced, so the comparison also
    // covers the condition, the columns and the descending sort that the dialog was not asked to
    // touch.
    FormDescriptor expected = shop().views.at(1);
    expected.label = qs("Orders to ship");
    EXPECT_EQ(serviceStructure().views.at(1), expected);

    // Removed after the confirmation, which names it.
    clickOnCard(editor, 0, "viewCardDelete");
    ASSERT_TRUE(runUntil([&] { return shownDialog("confirmDialog") != nullptr; }));
    QDialog *confirm = shownDialog("confirmDialog");
    EXPECT_EQ(textIn(confirm, "dialogTitle"), qs("Delete view"));
    EXPECT_EQ(textIn(confirm, "dialogText"), qs("Are you sure you want to delete the view \"All clients\"?"));
    auto *deleteButton = confirm->findChild<QPushButton *>(qs("confirmButton"));
    EXPECT_EQ(deleteButton->text(), qs("Delete"));
    // Filled with red: the left edge's middle, clear of the text.
    EXPECT_EQ(QColor(deleteButton->grab().toImage().pixel(4, deleteButton->height() / 2)), QColor(material::red));
    saveScreenshot(confirm, qs("views-delete-confirm"));
    ASSERT_TRUE(clickInDialog("confirmDialog", "confirmButton"));
    ASSERT_TRUE(saved(editor));
    EXPECT_EQ(cardLabels(editor), (QStringList{qs("Orders to ship"), qs("All invoices")}));
    EXPECT_EQ(labelsOf(serviceStructure().views), (QStringList{qs("Orders to ship"), qs("All invoices")}));
}

TEST_F(ViewsListEditorTest, TheDeleteConfirmationIsInFrenchWithTheLabelInQuotes)
{
    publishShop();
    // The steps of openViewsPage() are done by hand here, because the locale has to change after
    // signing in and before the page is opened.
    startSignedIn(owner, {record}, record.spreadSheetId);
    quiet();
    setUserLocale(qs("fr"));
    reopenViewsPage();
    EXPECT_EQ(card(mainEditor(), 0)->findChild<QToolButton *>(qs("viewCardEdit"))->toolTip(), qs("Modifier"));
    EXPECT_EQ(card(mainEditor(), 0)->findChild<QToolButton *>(qs("viewCardDelete"))->toolTip(), qs("Supprimer"));
    clickOnCard(mainEditor(), 1, "viewCardDelete");
    ASSERT_TRUE(runUntil([&] { return shownDialog("confirmDialog") != nullptr; }));
    QDialog *confirm = shownDialog("confirmDialog");
    EXPECT_EQ(textIn(confirm, "dialogTitle"), qs("Supprimer la vue"));
    // Only the sentence around the label is translated; the label itself is the user's data and
    // stays "Open orders".
    EXPECT_EQ(textIn(confirm, "dialogText"), qs("Êtes-vous sûr de vouloir supprimer la vue \"Open orders\" ?"));
    EXPECT_EQ(confirm->findChild<QPushButton *>(qs("confirmButton"))->text(), qs("Supprimer"));
    EXPECT_EQ(confirm->findChild<QPushButton *>(qs("cancelButton"))->text(), qs("Annuler"));
    QTest::keyClick(confirm, Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return shownDialog("confirmDialog") == nullptr; }));
    EXPECT_EQ(cardLabels(mainEditor()), (QStringList{qs("All clients"), qs("Open orders")}));
    // Back to English, the language of the texts the other tests compare.
    setUserLocale(qs("en"));
}

TEST_F(ViewsListEditorTest, WhileSavingTheOverlayTakesEveryClickAndAddViewIsDisabled)
{
    publishShop();
    openViewsPage();
    ViewsEditor *editor = mainEditor();
    // Set before addView(), whose save posts to this path; otherwise the save could end before the
    // overlay is looked at. The result is named so that it lives to the end of the test instead of
    // being destroyed on this line.
    const ScopedTimeFactor held = holdNextAnswer("POST", kBatchPath, 2000);
    addView(editor, qs("Big orders"), kOrders, qs("Total"));
    ASSERT_TRUE(editor->saving());
    QWidget *overlay = findWidget(*editor, "viewsEditorOverlay");
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->geometry(), editor->rect());
    EXPECT_FALSE(editor->findChild<QPushButton *>(qs("addViewButton"))->isEnabled());
    expectScreenshot(window.get(), qs("views-saving"));

    // A click on a card's bin lands on the overlay: no confirmation, no change.
    QWidget *bin = card(editor, 0)->findChild<QWidget *>(qs("viewCardDelete"));
    // The bin sits deep inside the scrolled list, so its centre goes through global coordinates to
    // reach those of the overlay.
    const QPoint onBin = overlay->mapFromGlobal(bin->mapToGlobal(bin->rect().center()));
    EXPECT_EQ(overlay->childAt(onBin), nullptr);
    // QTest delivers a click straight to the widget it is given, whatever covers it. This hit test
    // is therefore what shows that a real click at the bin would reach the overlay.
    EXPECT_EQ(editor->childAt(editor->mapFromGlobal(bin->mapToGlobal(bin->rect().center()))), overlay);
    QTest::mouseClick(overlay, Qt::LeftButton, {}, onBin);
    settle();
    EXPECT_EQ(shownDialog("confirmDialog"), nullptr);
    // Nor do the keys reach the list.
    QTest::keyClick(card(editor, 0), Qt::Key_Space);
    // Space opens a closed card, and detailsOf() lists visible lines only, so an empty list means
    // the card stayed closed.
    EXPECT_TRUE(detailsOf(editor, 0).isEmpty());

    // The overlay may be destroyed or merely hidden when the save ends; the QPointer turns null in
    // the first case, so both can be checked.
    QPointer<QWidget> shownOverlay(overlay);
    ASSERT_TRUE(saved(editor));
    EXPECT_TRUE(!shownOverlay || !shownOverlay->isVisible());
    EXPECT_TRUE(editor->findChild<QPushButton *>(qs("addViewButton"))->isEnabled());
    EXPECT_EQ(cardLabels(editor), (QStringList{qs("All clients"), qs("Open orders"), qs("Big orders")}));
}

TEST_F(ViewsListEditorTest, AnOpenedCardShowsTheSetPartsOfItsViewByColumnLabels)
{
    MetaDatas metadata = shop();
    // The first view sets every part and names a stored column, a virtual one (DOUBLE) and one
    // that Orders does not have (GONE). The second sets none, and the third belongs to a sheet
    // that is not in the structure.
    metadata.views = {
        viewOf(kOrders, qs("Everything"), {qs("STATUS"), qs("DOUBLE"), qs("GONE")}, qs("CLIENT"), qs("TOTAL > 10"),
               qs("DOUBLE"), true),
        viewOf(kOrders, qs("Nothing set")),
        viewOf(qs("Archive"), qs("<b>Old</b> orders"), {qs("YEAR"), qs("TOTAL")}, {}, {}, qs("YEAR"), false),
    };
    publishShop(metadata);
    openViewsPage();
    ViewsEditor *editor = mainEditor();
    ASSERT_EQ(cards(editor).size(), 3);
    for (int index = 0; index < 3; ++index) {
        // Closed at first.
        EXPECT_FALSE(card(editor, index)->findChild<QWidget *>(qs("viewCardDetails"))->isVisible());
        clickOnCard(editor, index, "viewCardLabel");
        EXPECT_TRUE(card(editor, index)->findChild<QWidget *>(qs("viewCardDetails"))->isVisible());
    }
    // STATUS and DOUBLE appear by their labels, "Status" and "Double total", while GONE has no
    // column to take a label from and stays as its name.
    EXPECT_EQ(detailsOf(editor, 0), (QStringList{qs("Reference column: Client"), qs("Condition: TOTAL > 10"),
                                                 qs("Columns to display: Status, Double total, GONE"),
                                                 qs("Sort: Double total (Ascending)")}));
    EXPECT_TRUE(detailsOf(editor, 1).isEmpty());
    // A view whose sheet is gone: the sheet's name, its columns by name; its label as typed.
    EXPECT_EQ(textIn(card(editor, 2), "viewCardSheet"), qs("Archive"));
    // TOTAL keeps its name although Orders labels a column of that name "Total": labels come only
    // from the view's own sheet. The unset reference column and condition give no line.
    EXPECT_EQ(detailsOf(editor, 2), (QStringList{qs("Columns to display: YEAR, TOTAL"), qs("Sort: YEAR (Descending)")}));
    auto *label = card(editor, 2)->findChild<QLabel *>(qs("viewCardLabel"));
    EXPECT_EQ(label->text(), qs("<b>Old</b> orders"));
    // With Qt's automatic text format the tags would be rendered as bold instead of shown.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(card(editor, 0)->findChild<QToolButton *>(qs("viewCardEdit"))->toolTip(), qs("Edit"));
    EXPECT_EQ(card(editor, 0)->findChild<QToolButton *>(qs("viewCardDelete"))->toolTip(), qs("Delete"));

    // The keyboard closes a card as the mouse does, and an edit keeps it open.
    card(editor, 1)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(card(editor, 1), Qt::Key_Space);
    EXPECT_FALSE(card(editor, 1)->findChild<QWidget *>(qs("viewCardDetails"))->isVisible());
    ViewEditor *dialog = openEditDialog(editor, 0);
    ASSERT_NE(dialog, nullptr);
    typeInto(*dialog, "viewLabelField", qs("All of it"));
    ASSERT_TRUE(saveDialog(dialog));
    ASSERT_TRUE(saved(editor));
    EXPECT_EQ(textIn(card(editor, 0), "viewCardLabel"), qs("All of it"));
    EXPECT_TRUE(card(editor, 0)->findChild<QWidget *>(qs("viewCardDetails"))->isVisible());
    // Card 1 was closed by the key just before, so the save must keep each card's own state, not
    // open or close them all.
    EXPECT_FALSE(card(editor, 1)->findChild<QWidget *>(qs("viewCardDetails"))->isVisible());
}
