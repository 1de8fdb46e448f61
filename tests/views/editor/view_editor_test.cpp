// The view editor dialog, opened from the views editor's lists as a person opens it: what a new
// view shows, the checks of a save, what a change of sheet keeps, what is offered, what an edited
// view opens with and what is saved.

#include "views/editor/views_editor_fixture.h"
#include "ui_kit/theme.h"

#include "widgets/columns_editor.h"
#include "widgets/expressions/condition_expression_builder.h"

#include <QAbstractItemView>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// One notch of the mouse wheel over the widget, downwards for a negative count, as the window
// system delivers it.
void wheelOverViewEditor(QWidget *target, int notches)
{
    const QPointF position = target->rect().center();
    QWheelEvent event(position, target->mapToGlobal(position), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::sendEvent(target, &event);
}

class ViewEditorTest : public ViewsEditorTest {
protected:
    static bool shownIn(QWidget &root, const char *name)
    {
        auto *widget = root.findChild<QWidget *>(QLatin1String(name));
        return widget && widget->isVisible();
    }
    // The columns of the dialog's columns editor, in order.
    static QStringList chosenColumns(QWidget &root)
    {
        auto *editor = root.findChild<ColumnsEditor *>(qs("columnsEditor"));
        return editor ? editor->chosenColumns() : QStringList{qs("<no columns editor>")};
    }
    static QString conditionText(QWidget &root)
    {
        auto *builder = root.findChild<ConditionExpressionBuilder *>(qs("conditionExpressionBuilder"));
        return builder ? builder->field()->text() : qs("<no condition editor>");
    }
    // The page opened over the shop, the sheet's section opened and its "Add view" clicked.
    ViewEditor *openFormViewDialog(const QString &sheet)
    {
        publishShop();
        openViewsPage();
        sectionEditor = openSection(sheet);
        return sectionEditor ? openAddDialog(sectionEditor) : nullptr;
    }

    // The list editor of the section openFormViewDialog opened.
    ViewsEditor *sectionEditor = nullptr;
};

} // namespace

TEST_F(ViewEditorTest, ANewViewAsksForASheetFirstAndShowsNoConditionOrSortUntilThen)
{
    publishShop();
    openViewsPage();
    ViewEditor *dialog = openAddDialog(mainEditor());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(textIn(dialog, "dialogTitle"), qs("Add view"));
    auto *add = dialog->findChild<QPushButton *>(qs("saveButton"));
    EXPECT_EQ(add->text(), qs("Add"));
    // Filled with the primary colour: the left edge's middle, clear of the text.
    EXPECT_EQ(QColor(add->grab().toImage().pixel(4, add->height() / 2)), QColor(primaryColor));
    EXPECT_TRUE(shownIn(*dialog, "dialogTitleDivider"));
    EXPECT_EQ(entries(*dialog, "viewSheetCombo"), (QStringList{qs("Customers"), kOrders, kInvoices, kNotes}));
    EXPECT_EQ(findWidget<QComboBox>(*dialog, "viewSheetCombo")->currentIndex(), -1);
    EXPECT_TRUE(shownIn(*dialog, "viewColumnsPlaceholder"));
    EXPECT_EQ(textIn(dialog, "viewColumnsPlaceholderText"), qs("Please select a view sheet first"));
    EXPECT_FALSE(shownIn(*dialog, "viewConditionRow"));
    EXPECT_FALSE(shownIn(*dialog, "viewSortRow"));
    EXPECT_FALSE(shownIn(*dialog, "viewSortOrderRow"));
    EXPECT_EQ(dialog->findChild<QWidget *>(qs("viewRefColumnRow")), nullptr);
    // 90 % of the window's width.
    EXPECT_EQ(dialog->width(), window->width() * 9 / 10);
    saveScreenshot(dialog, qs("view-editor-new"));

    pick(*dialog, "viewSheetCombo", kOrders);
    EXPECT_FALSE(shownIn(*dialog, "viewColumnsPlaceholder"));
    EXPECT_TRUE(shownIn(*dialog, "columnsEditor"));
    EXPECT_TRUE(shownIn(*dialog, "viewConditionRow"));
    EXPECT_TRUE(shownIn(*dialog, "viewSortRow"));
    EXPECT_EQ(findWidget<QComboBox>(*dialog, "viewSortColumnCombo")->currentText(), qs("None"));
    EXPECT_FALSE(shownIn(*dialog, "viewSortOrderRow"));
    pick(*dialog, "viewSortColumnCombo", qs("Total"));
    EXPECT_TRUE(shownIn(*dialog, "viewSortOrderRow"));
    pick(*dialog, "viewSortOrderCombo", qs("Descending"));
    // "None" hides the order and keeps it.
    pick(*dialog, "viewSortColumnCombo", qs("None"));
    EXPECT_FALSE(shownIn(*dialog, "viewSortOrderRow"));
    EXPECT_FALSE(dialog->ascending());
}

TEST_F(ViewEditorTest, SavingChecksTheLabelTheSheetTheReferenceAndTheColumnsAndTrimsWhatItSaves)
{
    ViewEditor *dialog = openFormViewDialog(kClients);
    ASSERT_NE(dialog, nullptr);
    ViewsEditor *clients = sectionEditor;
    QStringList rowTexts;
    for (const QLabel *label : findWidget(*dialog, "viewRefColumnRow")->findChildren<QLabel *>())
        rowTexts.append(label->text());
    EXPECT_TRUE(rowTexts.contains(qs("Column in this sheet that references Customers"))) << rowTexts.join(u'|').toStdString();

    EXPECT_FALSE(saveDialog(dialog));
    EXPECT_EQ(message(*dialog, "viewLabelError"), qs("Please enter a view label"));
    EXPECT_EQ(message(*dialog, "viewSheetError"), qs("Please select a view sheet"));
    EXPECT_EQ(message(*dialog, "viewRefColumnError"), qs("Please select a reference column"));
    saveScreenshot(dialog, qs("view-editor-errors"));

    // Blanks are no label; a sheet without a column is not enough.
    typeInto(*dialog, "viewLabelField", qs("   "));
    pick(*dialog, "viewSheetCombo", kOrders);
    pick(*dialog, "viewRefColumnCombo", qs("Client"));
    EXPECT_EQ(message(*dialog, "columnsEditorRequired"), qs("Please select at least one column"));
    EXPECT_FALSE(saveDialog(dialog));
    EXPECT_EQ(message(*dialog, "viewLabelError"), qs("Please enter a view label"));
    EXPECT_EQ(message(*dialog, "viewSheetError"), std::nullopt);
    EXPECT_EQ(message(*dialog, "viewRefColumnError"), std::nullopt);
    typeInto(*dialog, "viewLabelField", qs("  Open orders  "));
    EXPECT_FALSE(saveDialog(dialog));
    EXPECT_EQ(message(*dialog, "viewLabelError"), std::nullopt);

    pick(*dialog, "addColumnCombo", qs("Total"));
    pick(*dialog, "addColumnCombo", qs("Double total"));
    EXPECT_EQ(message(*dialog, "columnsEditorRequired"), std::nullopt);
    typeCondition(*dialog, qs("  STATUS = 'OPEN'  "));
    pick(*dialog, "viewSortColumnCombo", qs("Double total"));
    pick(*dialog, "viewSortOrderCombo", qs("Descending"));
    ASSERT_TRUE(saveDialog(dialog));
    ASSERT_TRUE(saved(clients));
    const FormDescriptor expected =
        viewOf(kOrders, qs("Open orders"), {qs("TOTAL"), qs("DOUBLE")}, qs("CLIENT"), qs("STATUS = 'OPEN'"), qs("DOUBLE"), false);
    EXPECT_EQ(clients->views().value(1), expected);
    EXPECT_EQ(serviceFormViews(kClients).value(1), expected);
}

TEST_F(ViewEditorTest, AnotherSheetEmptiesTheColumnsAndTheSortKeepsTheConditionAndKeepsTheReferenceOnlyWhileItRefers)
{
    ViewEditor *dialog = openFormViewDialog(kClients);
    ASSERT_NE(dialog, nullptr);
    ViewsEditor *clients = sectionEditor;
    EXPECT_TRUE(entries(*dialog, "viewRefColumnCombo").isEmpty());
    typeInto(*dialog, "viewLabelField", qs("Of this client"));
    pick(*dialog, "viewSheetCombo", kOrders);
    EXPECT_EQ(entries(*dialog, "viewRefColumnCombo"), QStringList{qs("Client")});
    pick(*dialog, "viewRefColumnCombo", qs("Client"));
    typeCondition(*dialog, qs("ID <> ''"));
    pick(*dialog, "addColumnCombo", qs("Total"));
    pick(*dialog, "viewSortColumnCombo", qs("Total"));
    saveScreenshot(dialog, qs("view-editor-form-view"));
    auto *rows = dialog->findChild<QScrollArea *>();
    rows->verticalScrollBar()->setValue(rows->verticalScrollBar()->maximum());
    saveScreenshot(dialog, qs("view-editor-form-view-sort"));
    EXPECT_EQ(dialog->referenceColumn(), qs("CLIENT"));
    EXPECT_EQ(chosenColumns(*dialog), QStringList{qs("TOTAL")});

    // Invoices refers to the clients by a column of the same name: kept.
    pick(*dialog, "viewSheetCombo", kInvoices);
    EXPECT_EQ(chosenColumns(*dialog), QStringList{});
    EXPECT_EQ(dialog->sortColumn(), std::nullopt);
    EXPECT_EQ(findWidget<QComboBox>(*dialog, "viewSortColumnCombo")->currentText(), qs("None"));
    EXPECT_FALSE(shownIn(*dialog, "viewSortOrderRow"));
    EXPECT_EQ(conditionText(*dialog), qs("ID <> ''"));
    EXPECT_EQ(dialog->condition(), qs("ID <> ''"));
    EXPECT_EQ(dialog->referenceColumn(), qs("CLIENT"));
    EXPECT_EQ(findWidget<QComboBox>(*dialog, "viewRefColumnCombo")->currentText(), qs("Customer"));

    // Notes does not refer to the clients: no reference column, none offered, no save.
    pick(*dialog, "viewSheetCombo", kNotes);
    EXPECT_EQ(dialog->referenceColumn(), std::nullopt);
    EXPECT_TRUE(entries(*dialog, "viewRefColumnCombo").isEmpty());
    EXPECT_EQ(conditionText(*dialog), qs("ID <> ''"));
    pick(*dialog, "addColumnCombo", qs("Text"));
    EXPECT_FALSE(saveDialog(dialog));
    EXPECT_EQ(message(*dialog, "viewRefColumnError"), qs("Please select a reference column"));

    // Back on the orders, the condition checked against their columns: saved.
    pick(*dialog, "viewSheetCombo", kOrders);
    pick(*dialog, "viewRefColumnCombo", qs("Client"));
    pick(*dialog, "addColumnCombo", qs("Status"));
    ASSERT_TRUE(saveDialog(dialog));
    ASSERT_TRUE(saved(clients));
    EXPECT_EQ(serviceFormViews(kClients).value(1),
              viewOf(kOrders, qs("Of this client"), {qs("STATUS")}, qs("CLIENT"), qs("ID <> ''")));
}

TEST_F(ViewEditorTest, AnEditedViewOpensWithWhatStillExistsAndKeepsItsOtherParts)
{
    MetaDatas metadata = shop();
    metadata.views = {
        // A main view with a reference column, and a sort column since removed.
        viewOf(kOrders, qs("Old sort"), {qs("TOTAL")}, qs("CLIENT"), {}, qs("WEIGHT"), false),
        // A view whose sheet was removed.
        viewOf(qs("Archive"), qs("Archived"), {qs("YEAR")}, {}, qs("YEAR > 2000")),
    };
    // A form view whose reference column no longer refers to its parent.
    metadata.sheets.at(kClients).formDescriptors = {viewOf(kOrders, qs("By status"), {qs("TOTAL")}, qs("STATUS"))};
    publishShop(metadata);
    openViewsPage();

    // The primary key is never offered; the removed sort column opens as "None" and saves "".
    ViewEditor *dialog = openEditDialog(mainEditor(), 0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(findWidget<QComboBox>(*dialog, "viewSheetCombo")->currentText(), kOrders);
    EXPECT_EQ(findWidget<QComboBox>(*dialog, "viewSortColumnCombo")->currentText(), qs("None"));
    EXPECT_EQ(entries(*dialog, "viewSortColumnCombo"),
              (QStringList{qs("None"), qs("Client"), qs("Total"), qs("Status"), qs("Double total")}));
    EXPECT_EQ(entries(*dialog, "addColumnCombo"), (QStringList{qs("Client"), qs("Status"), qs("Double total")}));
    EXPECT_EQ(chosenColumns(*dialog), QStringList{qs("TOTAL")});
    ASSERT_TRUE(saveDialog(dialog));
    ASSERT_TRUE(saved(mainEditor()));
    EXPECT_EQ(serviceStructure().views.value(0), viewOf(kOrders, qs("Old sort"), {qs("TOTAL")}, qs("CLIENT"), {}, {}, false));

    // No sheet chosen for a view whose sheet is gone; once one is, the columns start empty.
    dialog = openEditDialog(mainEditor(), 1);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(findWidget<QComboBox>(*dialog, "viewSheetCombo")->currentIndex(), -1);
    EXPECT_TRUE(shownIn(*dialog, "viewColumnsPlaceholder"));
    EXPECT_EQ(dialog->condition(), qs("YEAR > 2000"));
    pick(*dialog, "viewSheetCombo", kInvoices);
    EXPECT_EQ(chosenColumns(*dialog), QStringList{});
    clickInView(dialog->findChild<QWidget *>(qs("cancelButton")));
    ASSERT_TRUE(runUntil([&] { return viewEditor() == nullptr; }));

    // A kept reference column that is not offered: by its name, last, and saved back.
    ViewsEditor *clients = openSection(kClients);
    ASSERT_NE(clients, nullptr);
    dialog = openEditDialog(clients, 0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(entries(*dialog, "viewRefColumnCombo"), (QStringList{qs("Client"), qs("STATUS")}));
    EXPECT_EQ(findWidget<QComboBox>(*dialog, "viewRefColumnCombo")->currentText(), qs("STATUS"));
    typeInto(*dialog, "viewLabelField", qs("Still by status"));
    ASSERT_TRUE(saveDialog(dialog));
    ASSERT_TRUE(saved(clients));
    EXPECT_EQ(serviceFormViews(kClients).value(0), viewOf(kOrders, qs("Still by status"), {qs("TOTAL")}, qs("STATUS")));
}

TEST_F(ViewEditorTest, AConditionWithErrorsIsRefusedUntilItIsMended)
{
    publishShop();
    openViewsPage();
    ViewEditor *dialog = openAddDialog(mainEditor());
    ASSERT_NE(dialog, nullptr);
    typeInto(*dialog, "viewLabelField", qs("<b>x</b>"));
    pick(*dialog, "viewSheetCombo", kOrders);
    pick(*dialog, "addColumnCombo", qs("Total"));
    typeCondition(*dialog, qs("TOTAL > "));
    ASSERT_TRUE(runUntil([&] { return dialog->conditionHasErrors(); }));
    EXPECT_FALSE(saveDialog(dialog));
    EXPECT_EQ(message(*dialog, "viewConditionError"), qs("The condition has errors"));
    saveScreenshot(dialog, qs("view-editor-condition-error"));

    typeCondition(*dialog, qs("10"));
    ASSERT_TRUE(runUntil([&] { return !dialog->conditionHasErrors(); }));
    EXPECT_EQ(message(*dialog, "viewConditionError"), std::nullopt);
    ASSERT_TRUE(saveDialog(dialog));
    ASSERT_TRUE(saved(mainEditor()));
    EXPECT_EQ(serviceStructure().views.value(2), viewOf(kOrders, qs("<b>x</b>"), {qs("TOTAL")}, {}, qs("TOTAL > 10")));
    EXPECT_EQ(textIn(card(mainEditor(), 2), "viewCardLabel"), qs("<b>x</b>"));
}

// The "Add column" list changes only on a click or a key in its open list: the wheel adds nothing,
// focused or not, and Return opens the list (where it picks) instead of saving the dialog.
TEST_F(ViewEditorTest, TheWheelAndReturnNeverAddAColumnNorSaveAHalfMadeView)
{
    publishShop();
    openViewsPage();
    ViewEditor *dialog = openAddDialog(mainEditor());
    ASSERT_NE(dialog, nullptr);
    typeInto(*dialog, "viewLabelField", qs("Half made"));
    pick(*dialog, "viewSheetCombo", kOrders);
    pick(*dialog, "addColumnCombo", qs("Total"));
    const QStringList chosen = chosenColumns(*dialog);
    ASSERT_EQ(chosen.size(), 1);
    const int sent = serviceRequests("POST " + kBatchPath);

    auto *add = findWidget<QComboBox>(*dialog, "addColumnCombo");
    ASSERT_NE(add, nullptr);
    for (int notch = 0; notch < 6; ++notch)
        wheelOverViewEditor(add, -1);
    settle();
    EXPECT_EQ(chosenColumns(*dialog), chosen);
    // With the keyboard on it (Tab brings it there): the wheel still adds nothing.
    add->setFocus(Qt::TabFocusReason);
    for (int notch = 0; notch < 3; ++notch)
        wheelOverViewEditor(add, -1);
    settle();
    EXPECT_EQ(chosenColumns(*dialog), chosen);

    // Return opens the list, the dialog stays; Down and Return in the list pick its first entry.
    QPointer<ViewEditor> shown(dialog);
    QTest::keyClick(add, Qt::Key_Return);
    settle();
    ASSERT_TRUE(shown && shown->isVisible()) << "Return must not save the dialog";
    ASSERT_TRUE(runUntil([&] { return add->view()->isVisible(); }));
    QTest::keyClick(add->view(), Qt::Key_Down);
    QTest::keyClick(add->view(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(shown && shown->isVisible());
    EXPECT_EQ(chosenColumns(*dialog).size(), 2);
    EXPECT_EQ(serviceRequests("POST " + kBatchPath), sent);
    saveScreenshot(dialog, qs("view-editor-after-keys"));
}

TEST_F(ViewEditorTest, AGrowingDialogKeepsItsTopEdgeAndStaysInsideTheWindow)
{
    publishShop();
    openViewsPage();
    ViewEditor *dialog = openAddDialog(mainEditor());
    ASSERT_NE(dialog, nullptr);
    const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
    ASSERT_TRUE(frame.contains(dialog->geometry()));
    QRect before = dialog->geometry();
    const auto grown = [&](const char *step) {
        settle();
        const QRect now = dialog->geometry();
        EXPECT_TRUE(frame.contains(now)) << step;
        EXPECT_EQ(now.left(), before.left()) << step;
        // The top edge stays, or moves up just as far as the window's bottom asks.
        EXPECT_TRUE(now.top() == before.top() || (now.top() < before.top() && now.bottom() >= frame.bottom() - 24))
            << step << ": " << before.top() << " -> " << now.top();
        before = now;
    };
    const int small = before.height();
    pick(*dialog, "viewSheetCombo", kOrders);
    grown("sheet chosen");
    EXPECT_GT(dialog->height(), small);
    pick(*dialog, "viewSortColumnCombo", qs("Total"));
    grown("sort column chosen");
    QTest::mouseClick(dialog->findChild<QPushButton *>(qs("saveButton")), Qt::LeftButton);
    grown("messages shown");
    saveScreenshot(dialog, qs("view-editor-grown"));
}
