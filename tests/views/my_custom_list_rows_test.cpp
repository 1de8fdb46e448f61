// The rows of a list page as a person uses them: a tap opens the row's form, a swipe uncovers its
// buttons (by rights, actions and link mode), and each button acts: done, the contact actions,
// edit, delete with its undo snack bar, unlink.

#include "store/front/list_datas.h"
#include "store/front/front_store_access.h"
#include "support/fake_system_opener.h"
#include "support/scoped_user_locale.h"
#include "ui_kit/snack_bar.h"
#include "widgets/cancel_remove_controller.h"
#include "views/list_route_fixture.h"

#include <QDate>
#include <QPushButton>

using namespace tabulon;
using namespace tabulon::test;
using Kind = RowButton::Kind;

namespace {

// The button of a kind on a row of the allOrders view (done, call, e-mail, map, edit, delete).
enum OrderButton { doneButton, callButton, mailButton, mapButton, editButton, deleteButton };

// On the files store of a user's machine: a row's write waits for its disk worker.
class ListRowsTest : public ListRouteTest {
protected:
    ListRowsTest() { localFiles = AsyncStore::LocalFiles::disk; }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Cards and swipes

TEST_F(ListRowsTest, TheButtonsFollowTheRightsTheActionsAndTheLinkMode)
{
    openRowsShop();
    ListRoute *main = openList(allOrders, qs("All orders"));
    ASSERT_NE(main, nullptr);
    const QList<Kind> all = {Kind::done, Kind::contact, Kind::contact, Kind::contact, Kind::edit, Kind::remove};
    EXPECT_EQ(buttonKinds(main, 0), all);
    EXPECT_TRUE(main->list()->comp(0).swipeOn);
    // The contacts in the sheet's order, each with its own kind.
    const ListRowCard card = main->list()->comp(0);
    EXPECT_EQ(card.buttons.at(callButton).actionType, ActionType::phoneCall);
    EXPECT_EQ(card.buttons.at(mailButton).actionType, ActionType::email);
    EXPECT_EQ(card.buttons.at(mapButton).actionType, ActionType::mapAddress);
    window->navigator()->pop();

    // A form view that links rows: unlink in place of delete.
    ListRoute *linked = openList(ordersByClient, qs("Orders of Client"), qs("c1"));
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(buttonKinds(linked, 0),
              (QList<Kind>{Kind::done, Kind::contact, Kind::contact, Kind::contact, Kind::edit, Kind::unlink}));
    swipeRow(linked, 0);
    EXPECT_TRUE(linked->list()->table()->swipe()->isOpen(linked->list()->comp(0).key));
    for (int button = 0; button < 6; ++button)
        EXPECT_FALSE(linked->list()->table()->swipe()->buttonRectOf(0, button).isEmpty()) << button;
}

TEST_F(ListRowsTest, AViewerSwipesToTheContactButtonsOnlyAndWithoutActionsNotAtAll)
{
    openRowsShop(0, qs("VIEW"));
    ListRoute *page = openList(allOrders, qs("All orders"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(buttonKinds(page, 0), (QList<Kind>{Kind::contact, Kind::contact, Kind::contact}));
    swipeRow(page, 0);
    ListRowSwipe *swipe = page->list()->table()->swipe();
    EXPECT_TRUE(swipe->isOpen(page->list()->comp(0).key));
    EXPECT_DOUBLE_EQ(swipe->slideOf(page->list()->comp(0)), ListRowSwipe::buttonsWidth(3));
    expectScreenshot(window.get(), qs("list-row-swiped-view-user"));
}

TEST_F(ListRowsTest, AViewerOfASheetWithoutActionsCannotSwipe)
{
    openShop(0, qs("VIEW"));
    ListRoute *page = openList(allOrders, qs("All orders"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(buttonKinds(page, 0).isEmpty());
    EXPECT_FALSE(page->list()->comp(0).swipeOn);
    swipeRow(page, 0);
    EXPECT_TRUE(page->list()->table()->swipe()->activeKey().isEmpty());
    EXPECT_DOUBLE_EQ(page->list()->table()->swipe()->slideOf(page->list()->comp(0)), 0);
}

TEST_F(ListRowsTest, SixButtonsInANarrowWindowUncover210AndScroll)
{
    EXPECT_EQ(ListRowSwipe::buttonsWidth(6), 264);
    EXPECT_DOUBLE_EQ(ListRowSwipe::uncoveredWidth(6, 300), 210);
    EXPECT_DOUBLE_EQ(ListRowSwipe::uncoveredWidth(6, 1024), 264);

    openRowsShop();
    window->setMinimumSize(0, 0);
    window->resize(300, MainWindow::kHeight);
    ListRoute *page = openList(allOrders, qs("All orders"));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(window->width(), 300);
    // Scrolled sideways the rows would not swipe: the table stands at its left edge.
    ASSERT_TRUE(page->list()->swipeAllowed());
    swipeRow(page, 0);
    ListRowSwipe *swipe = page->list()->table()->swipe();
    const ListRowCard card = page->list()->comp(0);
    ASSERT_TRUE(swipe->isOpen(card.key));
    EXPECT_DOUBLE_EQ(swipe->slideOf(card), 210);
    EXPECT_DOUBLE_EQ(swipe->maxScroll(card), 54);
    // The delete button lies beyond the area until the buttons scroll.
    EXPECT_TRUE(swipe->buttonRectOf(0, deleteButton).isEmpty());
    const QRectF first = swipe->buttonRectOf(0, doneButton);
    ASSERT_FALSE(first.isEmpty());
    QWidget *viewport = rowsView(page)->viewport();
    const QPoint from = swipe->buttonRectOf(0, editButton).center().toPoint();
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 6; ++i)
        QTest::mouseMove(viewport, from - QPoint(80 * i / 6, 0));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, from - QPoint(80, 0));
    settle();
    EXPECT_DOUBLE_EQ(swipe->buttonsScroll(), 54);
    EXPECT_FALSE(swipe->buttonRectOf(0, deleteButton).isEmpty());
    // Scrolling is no tap: the row stays open and nothing acted.
    EXPECT_TRUE(swipe->isOpen(card.key));
    EXPECT_EQ(snackText(), QString());
    saveScreenshot(window.get(), qs("list-row-swiped"));
}

TEST_F(ListRowsTest, RowsDoNotSwipeWhileTheTableIsScrolledSidewaysAndAnOpenRowClosesThen)
{
    openRowsShop();
    ListRoute *page = openList(allOrders, qs("All orders"));
    ASSERT_NE(page, nullptr);
    ListRowSwipe *swipe = page->list()->table()->swipe();
    swipeRow(page, 1);
    ASSERT_TRUE(swipe->isOpen(page->list()->comp(1).key));

    QScrollBar *sideways = page->list()->table()->horizontalBar();
    ASSERT_GT(sideways->maximum(), 0);
    sideways->setValue(40);
    settle();
    EXPECT_FALSE(page->list()->swipeAllowed());
    EXPECT_TRUE(swipe->activeKey().isEmpty());
    swipeRow(page, 0);
    EXPECT_TRUE(swipe->activeKey().isEmpty());

    sideways->setValue(0);
    settle();
    swipeRow(page, 0);
    EXPECT_TRUE(swipe->isOpen(page->list()->comp(0).key));
    // Opening another row closes this one.
    swipeRow(page, 2);
    EXPECT_FALSE(swipe->isOpen(page->list()->comp(0).key));
    EXPECT_TRUE(swipe->isOpen(page->list()->comp(2).key));
    // A short drag springs back.
    swipeRow(page, 3, 30);
    EXPECT_TRUE(swipe->activeKey().isEmpty());
}

TEST_F(ListRowsTest, ARowWithoutAPrimaryKeyValueIsKeyedByItsIndexAndStillSwipes)
{
    // The store lists no row without a key; a result may still hold one (a line whose key cell
    // is missing), and its card must then be told apart from the others.
    openRowsShop();
    ListRoute *page = openList(allOrders, qs("All orders"));
    ASSERT_NE(page, nullptr);
    ListDatas result = *page->list()->table()->model()->result();
    ASSERT_GE(result.lines.size(), 4);
    ASSERT_TRUE(result.lines[3].values.remove(qs("ID")));
    const ListRowCard card = ListRowCard::of(result, 3, true, false);
    EXPECT_EQ(card.key, qs("item_3"));
    EXPECT_EQ(card.keyValue, QString());
    EXPECT_EQ(card.primaryKey, qs("o4"));
    EXPECT_TRUE(card.swipeOn);
    EXPECT_EQ(card.buttons.size(), 6);
    EXPECT_EQ(ListRowCard::of(result, 2, true, false).key, qs("o3"));
}

// ---------------------------------------------------------------------------------------------
// Done, contacts, opening

TEST_F(ListRowsTest, DoneSetsTodayOnARowNotDoneInvalidDateIncludedAndClearsADoneRow)
{
    SheetMatrix orders = shopOrders();
    orders.setCell(1, 5, qs("31/02/2026"));
    openRowsShop(0, qs("OWNER"), orders);
    ListRoute *page = openList(allOrders, qs("All orders"));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(keysShown(page).mid(0, 2), (QStringList{qs("o1"), qs("o2")}));
    EXPECT_TRUE(page->list()->comp(0).done);
    EXPECT_FALSE(page->list()->comp(1).done);
    expectScreenshot(window.get(), qs("list-done-row"));

    const auto due = [&](const QString &key) {
        const std::shared_ptr<SheetDatas> datas = runTask(front->getDatas(kOrders));
        const std::optional<int> index = datas->getIndiceByPrimaryKey(key);
        if (!index)
            return qs("<gone>");
        const auto text = datas->rows().at(size_t(*index)).text(qs("DUE"));
        return text ? *text : QString();
    };
    swipeRow(page, 1);
    tapRowButton(page, 1, doneButton);
    ASSERT_TRUE(runUntil([&] { return page->list()->comp(1).done; }));
    EXPECT_EQ(due(qs("o2")), QDate::currentDate().toString(qs("yyyy-MM-dd")));
    // The open rows close after the action.
    EXPECT_TRUE(page->list()->table()->swipe()->activeKey().isEmpty());

    swipeRow(page, 0);
    tapRowButton(page, 0, doneButton);
    ASSERT_TRUE(runUntil([&] { return !page->list()->comp(0).done; }));
    EXPECT_EQ(due(qs("o1")), QString());
}

TEST_F(ListRowsTest, AContactButtonOpensItsAddressAndABlankOneIsGreyAndDoesNothing)
{
    openRowsShop();
    ScopedFakeSystemOpener opener;
    ListRoute *page = openList(allOrders, qs("All orders"));
    ASSERT_NE(page, nullptr);
    const ListRowCard card = page->list()->comp(0);
    EXPECT_TRUE(card.buttons.at(callButton).hasValue);
    EXPECT_FALSE(card.buttons.at(mailButton).hasValue);
    // A computed column counts as listed.
    EXPECT_TRUE(card.buttons.at(mapButton).hasValue);

    swipeRow(page, 0);
    expectScreenshot(window.get(), qs("list-contact-empty"));
    tapRowButton(page, 0, mailButton);
    settle();
    EXPECT_TRUE(opener->opened.isEmpty());
    EXPECT_EQ(snackText(), QString());
    // Nothing acted: the row stays open.
    EXPECT_TRUE(page->list()->table()->swipe()->isOpen(card.key));

    tapRowButton(page, 0, callButton);
    ASSERT_TRUE(runUntil([&] { return opener->opened.size() == 1; }));
    EXPECT_EQ(opener->opened.at(0).toString(QUrl::FullyEncoded), qs("tel:first%20%3Cb%3Ex%3C/b%3E"));
    ASSERT_TRUE(runUntil([&] { return page->list()->table()->swipe()->activeKey().isEmpty(); }));

    // The computed column evaluated afresh: AMOUNT * 2 of o1.
    swipeRow(page, 0);
    tapRowButton(page, 0, mapButton);
    ASSERT_TRUE(runUntil([&] { return opener->opened.size() == 2; }));
    EXPECT_EQ(opener->opened.at(1).query(), qs("api=1&query=25"));
}

TEST_F(ListRowsTest, TappingARowOpensItsFormInViewModeAndEditOpensItInEditMode)
{
    openRowsShop();
    FormPages forms;
    ListRoute *page = openList(allOrders, qs("All orders"));
    ASSERT_NE(page, nullptr);
    tapRow(page, 1);
    Page *form = formPage();
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(forms.opened.size(), 1);
    EXPECT_EQ(forms.opened.at(0).sheetName, kOrders);
    EXPECT_EQ(forms.opened.at(0).itemId, qs("o2"));
    EXPECT_FALSE(forms.opened.at(0).editMode);
    EXPECT_EQ(forms.opened.at(0).cancelRemove, page->list()->cancelRemove());
    form->finish(false);
    ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() == page; }));

    swipeRow(page, 2);
    tapRowButton(page, 2, editButton);
    form = formPage();
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(forms.opened.size(), 2);
    EXPECT_EQ(forms.opened.at(1).itemId, qs("o3"));
    EXPECT_TRUE(forms.opened.at(1).editMode);
    EXPECT_TRUE(page->list()->table()->swipe()->activeKey().isEmpty());
    form->finish(false);
}

TEST_F(ListRowsTest, TappingARowRemovedMeanwhileShowsWhyAndOpensNoForm)
{
    openRowsShop();
    FormPages forms;
    // The list's live reload after the removal held back: the row still shows when it is tapped.
    HeldLoads loads;
    loads.held = {2};
    ListRoute *page = openList(allOrders, qs("All orders"), std::nullopt, [&](MyCustomList *list) { loads.install(list); });
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(rowOf(page, qs("o2")), 1);
    otherClient({BatchOperation::deleteMultipleRows({RowDeleteInfo(sheetIdOf(kOrders), 1)})});
    runTask(FrontStoreAccess::store(*front)->checkAndRefresh());
    ASSERT_FALSE(runTask(front->getDatas(kOrders))->getIndiceByPrimaryKey(qs("o2")).has_value());
    ASSERT_EQ(rowOf(page, qs("o2")), 1);

    tapRow(page, 1);
    ASSERT_TRUE(runUntil([&] { return !snackText().isEmpty(); }));
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
    settle();
    EXPECT_TRUE(forms.opened.isEmpty());
    EXPECT_EQ(window->navigator()->topPage(), page);
    loads.release(2);
}

// A finger on the card of the second row, or on a button of it swiped open, while another
// client's removal of the first row reaches the list: the rows move up under the finger before it
// lifts, and the tap acts on the record it pressed, not on the one now under it.
TEST_F(ListRowsTest, ATapReleasedAfterAnotherClientMovedTheRowsActsOnTheRecordPressed)
{
    struct Case {
        const char *name;
        // A button of the swiped row; -1 for the card.
        int button;
    };
    // The removal last: its cancel window holds the journal.
    const Case cases[] = {{"the card", -1}, {"edit", editButton}, {"done", doneButton}, {"delete", deleteButton}};
    FormPages forms;
    openRowsShop(8);
    ListRoute *page = openList(allOrders, qs("All orders"));
    ASSERT_NE(page, nullptr);
    const auto due = [&](const QString &key) {
        const RowValues *row = runTask(front->getDatas(kOrders))->getDataByPrimaryKey(key);
        if (!row)
            return qs("<no row>");
        const auto text = row->text(qs("DUE"));
        return text ? *text : QString();
    };
    QWidget *viewport = rowsView(page)->viewport();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList before = keysShown(page);
        ASSERT_GE(before.size(), 3);
        const QString removed = before.at(0);
        const QString pressed = before.at(1);
        const QString below = before.at(2);
        const QString pressedDue = due(pressed);
        const QString belowDue = due(below);
        const qsizetype opened = forms.opened.size();

        QPoint at;
        if (c.button >= 0) {
            swipeRow(page, 1);
            const QRectF circle = page->list()->table()->swipe()->buttonRectOf(1, c.button);
            ASSERT_FALSE(circle.isEmpty());
            at = circle.center().toPoint();
        } else {
            const QRect rect = rowRect(page, 1);
            at = QPoint(rect.left() + 40, rect.center().y());
        }
        QTest::mousePress(viewport, Qt::LeftButton, {}, at);
        const qsizetype onService = serviceKeys(kOrders).indexOf(removed);
        ASSERT_GE(onService, 0);
        otherClient({BatchOperation::deleteMultipleRows({RowDeleteInfo(sheetIdOf(kOrders), onService)})});
        runTask(FrontStoreAccess::store(*front)->checkAndRefresh());
        ASSERT_TRUE(runUntil([&] { return keysShown(page).value(0) == pressed; }, 20s));
        if (c.button == deleteButton)
            saveScreenshot(window.get(), qs("list-rows-moved-under-the-finger"));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);

        if (c.button < 0 || c.button == editButton) {
            Page *form = formPage();
            ASSERT_NE(form, nullptr);
            ASSERT_EQ(forms.opened.size(), opened + 1);
            EXPECT_EQ(forms.opened.last().itemId, pressed);
            EXPECT_EQ(forms.opened.last().editMode, c.button == editButton);
            form->finish(false);
            ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() == page; }));
        } else if (c.button == doneButton) {
            ASSERT_TRUE(runUntil([&] { return due(pressed) != pressedDue; }, 20s));
            EXPECT_EQ(due(below), belowDue);
            runTask(FrontStoreAccess::store(*front)->synchronizeDatas(SyncPassShape::syncLoop));
            EXPECT_EQ(serviceRow(kOrders, below).value(5), belowDue);
        } else {
            ASSERT_TRUE(runUntil([&] { return rowOf(page, pressed) < 0; }, 20s));
            EXPECT_GE(rowOf(page, below), 0);
            EXPECT_EQ(due(pressed), qs("<no row>"));
            EXPECT_EQ(due(below), belowDue);
        }
        settle();
    }
}

// ---------------------------------------------------------------------------------------------
// Removal and undo

namespace {

class ListRemovalTest : public ListRowsTest {
protected:
    ListRoute *openOrders(const std::function<void(MyCustomList *)> &prepare = {})
    {
        openRowsShop();
        return openList(allOrders, qs("All orders"), std::nullopt, prepare);
    }
    // Swipes the row of `key` and taps its delete button.
    static void removeRow(ListRoute *page, const QString &key)
    {
        const int row = rowOf(page, key);
        ASSERT_GE(row, 0);
        swipeRow(page, row);
        tapRowButton(page, row, deleteButton);
    }
    QPushButton *undoButton() const { return SnackBar::of(window.get())->findChild<QPushButton *>(qs("snackBarAction")); }
    // One pass of the sync loop, as it runs when its time comes.
    void syncPass() const { runTask(FrontStoreAccess::store(*front)->synchronizeDatas(SyncPassShape::syncLoop)); }
};

} // namespace

TEST_F(ListRemovalTest, ARemovedRowIsAnnouncedWithUndoAndSentOnceTheWindowHasClosed)
{
    ListRoute *page = openOrders();
    // A window of 3 s: long enough to see the removal held back while it is open.
    ScopedTimeFactor factor(0.3);
    ASSERT_NE(page, nullptr);
    removeRow(page, qs("o2"));
    ASSERT_TRUE(runUntil([&] { return snackText() == qs("Element deleted"); }));
    // The button shows its label in capitals.
    EXPECT_EQ(undoButton()->text(), qs("UNDO"));
    EXPECT_TRUE(page->list()->cancelRemove()->isShown());
    ASSERT_TRUE(runUntil([&] { return rowOf(page, qs("o2")) < 0; }));
    EXPECT_TRUE(page->list()->table()->swipe()->activeKey().isEmpty());
    // While the window is open the removal is not sent.
    syncPass();
    EXPECT_TRUE(serviceKeys(kOrders).contains(qs("o2")));

    // The store's window (10 s, scaled) ends the announcement, not its 20 s.
    ASSERT_TRUE(runUntil([&] { return snackText().isEmpty(); }));
    EXPECT_FALSE(page->list()->cancelRemove()->isShown());
    syncPass();
    EXPECT_FALSE(serviceKeys(kOrders).contains(qs("o2")));
}

TEST_F(ListRemovalTest, UndoWithinTheWindowBringsTheRowBackAndNothingIsSent)
{
    ListRoute *page = openOrders();
    // A window long enough for a loaded machine to press Undo in it.
    ScopedTimeFactor factor(1);
    ASSERT_NE(page, nullptr);
    page->list()->table()->rowsView()->verticalScrollBar()->setValue(0);
    removeRow(page, qs("o2"));
    ASSERT_TRUE(runUntil([&] { return snackText() == qs("Element deleted") && rowOf(page, qs("o2")) < 0; }));
    const int sent = batchesSent();
    expectScreenshot(window.get(), qs("list-undo-snackbar"));
    QTest::mouseClick(undoButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return rowOf(page, qs("o2")) == 1; }));
    EXPECT_EQ(snackText(), QString());
    syncPass();
    EXPECT_EQ(batchesSent(), sent);
    EXPECT_TRUE(serviceKeys(kOrders).contains(qs("o2")));
}

TEST_F(ListRemovalTest, OpeningAnotherRowMakesTheRemovalFinalAndHidesTheSnackBar)
{
    FormPages forms;
    ListRoute *page = openOrders();
    ScopedTimeFactor factor(1);
    ASSERT_NE(page, nullptr);
    removeRow(page, qs("o2"));
    ASSERT_TRUE(runUntil([&] { return snackText() == qs("Element deleted") && rowOf(page, qs("o2")) < 0; }));
    tapRow(page, 0);
    EXPECT_EQ(snackText(), QString());
    EXPECT_FALSE(page->list()->cancelRemove()->isShown());
    Page *form = formPage();
    ASSERT_NE(form, nullptr);
    // The window is closed: the next pass sends the removal, within the 10 s.
    syncPass();
    EXPECT_FALSE(serviceKeys(kOrders).contains(qs("o2")));
    form->finish(false);
}

TEST_F(ListRemovalTest, OfTwoRemovalsUndoBringsBackTheSecondAndTheFirstIsSent)
{
    ListRoute *page = openOrders();
    ScopedTimeFactor factor(1);
    ASSERT_NE(page, nullptr);
    removeRow(page, qs("o2"));
    ASSERT_TRUE(runUntil([&] { return snackText() == qs("Element deleted") && rowOf(page, qs("o2")) < 0; }));
    removeRow(page, qs("o3"));
    ASSERT_TRUE(runUntil([&] { return rowOf(page, qs("o3")) < 0; }));
    EXPECT_EQ(snackText(), qs("Element deleted"));
    QTest::mouseClick(undoButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return rowOf(page, qs("o3")) >= 0; }));
    EXPECT_LT(rowOf(page, qs("o2")), 0);
    syncPass();
    const QStringList keys = serviceKeys(kOrders);
    EXPECT_FALSE(keys.contains(qs("o2")));
    EXPECT_TRUE(keys.contains(qs("o3")));
}

TEST_F(ListRemovalTest, AFailedReloadAfterUndoIsShownInRedAndTheRowIsBackInTheStore)
{
    HeldLoads loads;
    // The first load, the reload after the removal, then the one after the undo.
    loads.failing = {3};
    ListRoute *page = openOrders([&](MyCustomList *list) { loads.install(list); });
    ScopedTimeFactor factor(1);
    ASSERT_NE(page, nullptr);
    removeRow(page, qs("o2"));
    ASSERT_TRUE(runUntil([&] { return snackText() == qs("Element deleted") && rowOf(page, qs("o2")) < 0; }));
    QTest::mouseClick(undoButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return SnackBar::of(window.get())->kind() == SnackBar::Kind::failure && !snackText().isEmpty(); }));
    EXPECT_TRUE(runTask(front->getDatas(kOrders))->getIndiceByPrimaryKey(qs("o2")).has_value());
}

TEST_F(ListRemovalTest, TheAnnouncementIsInFrench)
{
    ScopedUserLocale locale(qs("fr"));
    ListRoute *page = openOrders();
    ScopedTimeFactor factor(1);
    ASSERT_NE(page, nullptr);
    removeRow(page, qs("o1"));
    ASSERT_TRUE(runUntil([&] { return snackText() == qs("Élément supprimé"); }));
    EXPECT_EQ(undoButton()->text(), qs("ANNULER"));
    swipeRow(page, 0);
    expectScreenshot(window.get(), qs("list-row-swiped-fr"));
}

TEST(CancelRemoveControllerTest, WithoutAHostNothingIsAnnouncedAndFinalizeDoesNothing)
{
    const std::shared_ptr<CancelRemoveController> controller = CancelRemoveController::create(nullptr);
    controller->show();
    EXPECT_FALSE(controller->isShown());
    // Nothing announced: the store is not asked (it has none here).
    controller->finalize();
    EXPECT_FALSE(controller->isShown());
}
