// The list page as a person opens it: from a view card of the home screen or pushed with its
// view, its first load (the progress indicator, the rows in the view's order under the sort
// arrow, or the error body), the floating button by rights, the add button's form and the
// page's looks in both languages.

#include "views/list_route_fixture.h"

#include "support/scoped_translated_errors.h"

#include <QLabel>
#include <QProgressBar>

using namespace tabulon;
using namespace tabulon::test;

// Covers both ways a list gets its first order: from the view's own sort column, and from its
// first column when the view names none.
TEST_F(ListRouteTest, TheFirstLoadShowsTheRowsInTheViewsOrderUnderTheArrowOfItsSortColumn)
{
    openShop();
    // A view sorting on its own column, descending, with a condition.
    ListRoute *open = openList(openOrders, qs("Open orders"));
    ASSERT_NE(open, nullptr);
    // STATUS = 'open' keeps o1 (12.5), o3 (30) and o4 (3) and drops the closed o2 and o5; AMOUNT
    // descending then gives o3, o1, o4.
    EXPECT_EQ(keysShown(open), (QStringList{qs("o3"), qs("o1"), qs("o4")}));
    EXPECT_EQ(titles(open), (QStringList{qs("ID"), qs("NOTE"), qs("AMOUNT")}));
    // The second half of the pair tells whether the arrow points up, so false stands for a
    // descending sort.
    EXPECT_EQ(arrow(open), std::make_pair(qs("AMOUNT"), false));
    EXPECT_EQ(open->list()->sortColumnName(), qs("AMOUNT"));
    EXPECT_EQ(open->list()->findChild<QLabel *>(qs("listItemCount"))->text(), qs("3 items"));
    EXPECT_EQ(open->title(), qs("Open orders"));
    window->navigator()->pop();

    // A view without a sort column: its first column, ascending.
    ListRoute *all = openList(allOrders, qs("All orders"));
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(keysShown(all), (QStringList{qs("o1"), qs("o2"), qs("o3"), qs("o4"), qs("o5")}));
    EXPECT_EQ(arrow(all), std::make_pair(qs("ID"), true));
    EXPECT_EQ(titles(all), (QStringList{qs("ID"), qs("Client"), qs("Buyer"), qs("AMOUNT"), qs("DUE"), qs("NOTE"),
                                        qs("TOTAL"), qs("BROKEN")}));
    EXPECT_TRUE(widgetShown(*window, "listSearchRow"));
    // The list was opened without a parent client, so there is no filter a badge could switch.
    EXPECT_FALSE(widgetShown(*window, "parentFilterBadge"));
    EXPECT_FALSE(widgetShown(*window, "listEmptyState"));
}

TEST_F(ListRouteTest, TheProgressIndicatorShowsUntilTheFirstLoadAnswers)
{
    openShop();
    HeldLoads loads;
    // Has to be set before the page shows: a request looks itself up in `held` at the moment it
    // starts, and one not found there is released at once.
    loads.held = {1};
    ListRouteParams params{front, qs("All orders"), std::nullopt, allOrders, Context()};
    // Built by hand because openList waits until the list has loaded or failed, and a held first
    // load does neither.
    auto *page = new ListRoute(params);
    // Wraps the list's loadRequest before the page is shown, so that the very first load is
    // already counted and held.
    loads.install(page->list());
    // The page counts as shown once its first request has started, which is the state to look at
    // here.
    QPointer<ListRoute> shown = showPage(page, [&](ListRoute &) { return loads.count() == 1; });
    ASSERT_TRUE(shown);
    EXPECT_TRUE(widgetShown(*window, "listProgress"));
    EXPECT_FALSE(widgetShown(*window, "listSearchRow"));
    EXPECT_FALSE(widgetShown(*window, "listAddButton"));
    expectScreenshot(window.get(), qs("list-loading"));

    // Fires the event the wrapped load waits on; the rows of the real load are then handed to the
    // list.
    loads.release(1);
    ASSERT_TRUE(runUntil([&] { return shown->list()->loaded(); }));
    settle();
    EXPECT_FALSE(widgetShown(*window, "listProgress"));
    EXPECT_EQ(keysShown(shown), (QStringList{qs("o1"), qs("o2"), qs("o3"), qs("o4"), qs("o5")}));
    EXPECT_TRUE(widgetShown(*window, "listAddButton"));
}

TEST_F(ListRouteTest, AViewIndexPastTheViewsShowsTheErrorBodyAlone)
{
    openShop();
    const ScopedTranslatedErrors translated(service->port());
    // The shop has seven main views, indexes 0 to 6, so 42 finds none. openList still returns the
    // page, since it accepts a failed list as well as a loaded one.
    ListRoute *page = openList(42, qs("Gone"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->list()->failed());
    EXPECT_FALSE(page->list()->loaded());
    auto *message = page->findChild<QLabel *>(qs("errorPageMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), qs("View not found"));
    EXPECT_TRUE(message->isVisible());
    // The error body replaces the whole list, including the progress indicator and both floating
    // buttons.
    for (const char *name : {"listSearchRow", "listTable", "listProgress", "listAddButton", "listLinkButton", "listEmptyState"})
        EXPECT_FALSE(widgetShown(*window, name)) << name;
    expectScreenshot(window.get(), qs("list-error"));
}

TEST_F(ListRouteTest, AViewCardOfTheHomeScreenOpensThePageWithTheViewsRows)
{
    openShop();
    // Lets the home screen create list pages on a card click; the fixture's TearDown clears the
    // registration again.
    ListRoute::registerPageFactory();
    redraw();
    // One card for each main view; the click has to wait until they are all drawn.
    ASSERT_TRUE(runUntil([&] { return cardLabels().size() == int(shopStructure().views.size()); }));
    // Cards are numbered from 0 like the views, so viewCard1 is the second view, "Open orders".
    QTest::mouseClick(widget<QPushButton>("viewCard1"), Qt::LeftButton);
    QPointer<ListRoute> page;
    // The click creates the page, so it is looked up on top of the navigator until it is a list
    // page with its rows loaded.
    ASSERT_TRUE(runUntil([&] {
        page = qobject_cast<ListRoute *>(window->navigator()->topPage());
        return page && page->list()->loaded();
    }));
    EXPECT_EQ(page->title(), qs("Open orders"));
    EXPECT_EQ(page->params().viewIndex, 1);
    EXPECT_EQ(page->params().store, state().currentStore);
    EXPECT_FALSE(page->params().parentSheet.has_value());
    EXPECT_TRUE(page->params().context.isEmpty());
    EXPECT_EQ(keysShown(page), (QStringList{qs("o3"), qs("o1"), qs("o4")}));
}

namespace {

// A role to sign in with, and whether the floating button is expected for it. The role also
// becomes the suffix of the test's name, so each has to be unique and valid in a GoogleTest name.
struct RoleCase {
    const char *role;
    bool button;
};

class ListRightsTest : public ListRouteTest, public ::testing::WithParamInterface<RoleCase> {};

} // namespace

TEST_P(ListRightsTest, TheFloatingButtonIsForUsersWithTheEditRight)
{
    const RoleCase &c = GetParam();
    openShop(0, qs(c.role));
    ListRoute *page = openList(allOrders);
    ASSERT_NE(page, nullptr);
    // The right and the button are checked apart, so a failure tells whether the role was judged
    // wrongly or the button did not follow it.
    EXPECT_EQ(page->list()->canEdit(), c.button);
    EXPECT_EQ(widgetShown(*window, "listAddButton"), c.button);
    EXPECT_FALSE(widgetShown(*window, "listLinkButton"));
    // The role decides about the button, not about the rows: a viewer sees all five orders too.
    EXPECT_EQ(keysShown(page).size(), 5);
    // Taken for VIEW alone, the one role here without the button.
    if (!c.button)
        expectScreenshot(window.get(), qs("list-view-user"));
}

INSTANTIATE_TEST_SUITE_P(Roles, ListRightsTest,
                         ::testing::Values(RoleCase{"OWNER", true}, RoleCase{"ADMIN", true}, RoleCase{"EDIT", true},
                                           RoleCase{"VIEW", false}),
                         [](const ::testing::TestParamInfo<RoleCase> &info) { return std::string(info.param.role); });

TEST_F(ListRouteTest, WithoutACurrentSpreadsheetThereIsNoFloatingButton)
{
    openShop();
    // No spreadsheet "404" was published, so none is current afterwards. The assertion below makes
    // sure the edit right is really gone before the page opens.
    runTask(state().storesMgr->switchCurrentStore(qs("404")));
    ASSERT_FALSE(FirstRouteState::hasUserRole(qs("EDIT")));
    ListRoute *page = openList(allOrders);
    ASSERT_NE(page, nullptr);
    // The page reads through `front`, which it gets in its parameters, so the rows load even
    // though no spreadsheet is current to grant rights.
    EXPECT_EQ(keysShown(page).size(), 5);
    EXPECT_FALSE(page->list()->canEdit());
    EXPECT_FALSE(widgetShown(*window, "listAddButton"));
    EXPECT_FALSE(widgetShown(*window, "listLinkButton"));
}

TEST_F(ListRouteTest, TheAddButtonOpensANewRowsFormAndTheListThenEndsAtItsLastRow)
{
    // Forty more orders make 45 rows, enough for the list to scroll; otherwise its end would equal
    // its start.
    openShop(40);
    FormPages forms;
    // The three ways a form can close: with true, with the new row's key, or popped without a
    // result. The list has to react alike to each.
    const struct {
        const char *name;
        std::optional<std::any> closedWith;
    } cases[] = {{"saved", std::any(true)}, {"key", std::any(qs("a1"))}, {"back", std::nullopt}};
    // Counts across the cases, because the rows added in one round stay in the store for the next.
    int added = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Holds nothing back; it serves to count the loads and to see when one has been answered.
        // The list's wrapped request points to it, so it has to outlive the list's loads.
        HeldLoads loads;
        ListRoute *page = openList(allOrders, qs("All orders"), std::nullopt,
                                   [&](MyCustomList *list) { loads.install(list); });
        ASSERT_NE(page, nullptr);
        QLineEdit *search = page->list()->searchField();
        // Focus is put into the search field first, so that the check after the form closes proves
        // it was taken away.
        search->setFocus();
        ASSERT_TRUE(runUntil([&] { return search->hasFocus(); }));
        // `forms` lives through all rounds, so the number of openings is compared with the count
        // before the click.
        const int formsBefore = int(forms.opened.size());

        QTest::mouseClick(widget<QToolButton>("listAddButton"), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] {
            Page *top = window->navigator()->topPage();
            return top && top->objectName() == qs("testFormPage");
        }));
        ASSERT_EQ(forms.opened.size(), formsBefore + 1);
        const FormRouteParams &params = forms.opened.last();
        EXPECT_EQ(params.store, front);
        EXPECT_EQ(params.sheetName, kOrders);
        // No item id together with edit mode means a form for a new row; the empty context shows
        // that no parent is filled in from a main view.
        EXPECT_FALSE(params.itemId.has_value());
        EXPECT_TRUE(params.context.isEmpty());
        EXPECT_TRUE(params.editMode);
        EXPECT_EQ(params.cancelRemove, page->list()->cancelRemove());
        EXPECT_FALSE(params.initialValues.has_value());
        EXPECT_FALSE(params.returnCreatedId);

        // The form saves a row that sorts first ("a…" before "m…" and "o…"), then closes.
        RawRow values;
        values.insert({qs("ID"), qs("a%1").arg(++added)});
        values.insert({qs("NOTE"), qs("added")});
        // The test's form page saves nothing itself, so the row is written straight to the store
        // before the form closes.
        runTask(front->createDatas(kOrders, values));
        Page *form = window->navigator()->topPage();
        if (c.closedWith)
            form->finish(*c.closedWith);
        else
            window->navigator()->pop();

        // Load 1 was the first showing; load 2 is the reload after the form closes, which comes
        // even when it was left without a result.
        ASSERT_TRUE(runUntil([&] { return loads.count() == 2 && loads.answered(2); }));
        settle();
        EXPECT_FALSE(search->hasFocus());
        EXPECT_EQ(page->list()->savedOffset(), MyCustomList::kEndOffset);
        // Added keys are a1, a2 and a3, so a1 stays first in ID order. The new row sorts to the
        // top while the list goes to its end.
        EXPECT_EQ(keysShown(page).first(), qs("a1"));
        EXPECT_EQ(keysShown(page).size(), 45 + added);
        // Without this, the next comparison would also hold for a list too short to scroll, as 0
        // equal to 0.
        EXPECT_GT(rowsEnd(page), 0);
        EXPECT_EQ(rowsOffset(page), rowsEnd(page));
        EXPECT_EQ(page->list()->table()->verticalBar()->value(), rowsEnd(page));
        window->navigator()->pop();
        settle();
    }
}

TEST_F(ListRouteTest, MarkupInAViewsTitleShowsItsCharacters)
{
    openShop();
    ListRoute *page = openList(markupTitle, qs("<b>Bold</b> orders"));
    ASSERT_NE(page, nullptr);
    auto *title = page->appBar()->findChild<QLabel *>(qs("pageTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), qs("<b>Bold</b> orders"));
    // Plain text keeps the tags as characters; the label must not be left to detect rich text by
    // itself.
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    // Measured as the characters it shows: markup read as rich text would be narrower.
    EXPECT_GE(title->sizeHint().width(), title->fontMetrics().horizontalAdvance(qs("<b>Bold</b> orders")));
    EXPECT_EQ(title->font().pixelSize(), 20);
}

TEST_F(ListRouteTest, Screenshots)
{
    openShop(40);
    HeldLoads loads;
    ListRoute *main = openList(allOrders, qs("All orders"), std::nullopt, [&](MyCustomList *list) { loads.install(list); });
    ASSERT_NE(main, nullptr);
    // Sorted by a column that stays in sight.
    tapTitle(main, 3);
    // Load 1 filled the list and load 2 is the reload by the tapped title; index 3 is the fourth
    // column, AMOUNT.
    ASSERT_TRUE(runUntil([&] { return loads.count() == 2 && loads.answered(2); }));
    settle();
    ASSERT_EQ(arrow(main), std::make_pair(qs("AMOUNT"), true));
    // Sideways, as far as the table goes.
    QScrollBar *sideways = main->list()->table()->horizontalBar();
    // Makes sure the eight columns are wider than the page, so that the screenshot really shows a
    // table moved sideways.
    ASSERT_GT(sideways->maximum(), 0);
    sideways->setValue(sideways->maximum());
    settle();
    expectScreenshot(window.get(), qs("list-main-view"));
    window->navigator()->pop();

    ListRoute *fitting = openList(fittingOrders, qs("Fitting"));
    ASSERT_NE(fitting, nullptr);
    // This view has two columns, ID and Payer, which fit the width without scrolling sideways.
    EXPECT_TRUE(fitting->list()->columnsFit());
    expectScreenshot(window.get(), qs("list-columns-fit"));
    window->navigator()->pop();

    // The language is changed before the list is built, so its texts are French from the start.
    setUserLocale(qs("fr"));
    redraw();
    ListRoute *french = openList(allOrders, qs("Toutes les commandes"));
    ASSERT_NE(french, nullptr);
    EXPECT_EQ(french->list()->findChild<QLabel *>(qs("listItemCount"))->text(), qs("45 éléments"));
    EXPECT_EQ(french->list()->searchField()->placeholderText(), qs("Recherche..."));
    expectScreenshot(window.get(), qs("list-main-view-fr"));
}
