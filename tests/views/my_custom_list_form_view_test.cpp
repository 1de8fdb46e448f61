// The list of a form view, as a record form opens it on one client: the parent-filter badge with
// the client's label, the filter turned off and on, and when the floating button links existing
// rows instead of adding one.

#include "views/list_route_fixture.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

// The parent label's requests, held until answered with a text or a failure.
struct HeldLabels {
    // One held label request, shared between the test and the coroutine that waits on it.
    struct Request {
        OneShotEvent answer;
        // No value makes the request fail; an empty string is a successful answer without text.
        std::optional<QString> label;
        bool answered = false;
    };

    void install(MyCustomList *list)
    {
        // Replaces the request instead of wrapping it as HeldLoads does, so the store is not asked
        // for the label.
        list->labelRequest = [this](QString sheetName, QString key) {
            asked.append({sheetName, key});
            return answerOf(request);
        };
    }
    void answer(std::optional<QString> label)
    {
        // The label is set before the event fires, because the waiting coroutine reads it as soon
        // as it goes on.
        request->label = std::move(label);
        request->answer.fire();
    }

    // Every call waits on this same request, so one HeldLabels serves for one answer.
    std::shared_ptr<Request> request = std::make_shared<Request>();
    QList<std::pair<QString, QString>> asked;

private:
    // Static and given the shared pointer by value: the waiting coroutine keeps the request alive
    // itself and does not depend on the HeldLabels object.
    static QCoro::Task<QString> answerOf(std::shared_ptr<Request> request)
    {
        co_await request->answer.wait();
        // The list goes on from here at once: once this is seen, the answer has been taken.
        request->answered = true;
        if (!request->label)
            throw std::runtime_error("label failed");
        co_return *request->label;
    }
};

ParentFilterBadge *badgeOf(ListRoute *page)
{
    return page->list()->findChild<ParentFilterBadge *>(qs("parentFilterBadge"));
}

} // namespace

TEST_F(ListRouteTest, TheBadgeShowsTheParentsKeyUntilItsLabelArrivesAndKeepsItWhenTheLabelIsEmptyOrFails)
{
    openShop();
    const struct {
        const char *name;
        std::optional<QString> label;
        QString shown;
    } cases[] = {{"labelled", qs("Ann <i>Shop</i>"), qs("Ann <i>Shop</i>")},
                 {"empty", QString(), qs("c1")},
                 {"failed", std::nullopt, qs("c1")}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HeldLabels labels;
        ListRoute *page = openList(ordersByClient, qs("Orders of Client"), qs("c1"),
                                   [&](MyCustomList *list) { labels.install(list); });
        ASSERT_NE(page, nullptr);
        ParentFilterBadge *badge = badgeOf(page);
        ASSERT_NE(badge, nullptr);
        EXPECT_TRUE(badge->isVisible());
        // The label is asked for once, with the parent's sheet and key.
        EXPECT_EQ(labels.asked, (QList<std::pair<QString, QString>>{{kClients, qs("c1")}}));
        // The answer is still held, so the badge falls back on the key.
        EXPECT_EQ(badge->text(), qs("c1"));

        labels.answer(c.label);
        ASSERT_TRUE(runUntil([&] { return labels.request->answered; }));
        settle();
        // The list keeps the answers apart, an empty label from an empty text and none from a
        // failure, while the badge shows the key for both.
        EXPECT_EQ(page->list()->parentLabel(), c.label);
        EXPECT_EQ(badge->text(), c.shown);
        EXPECT_EQ(labels.asked.size(), 1);
        window->navigator()->pop();
        settle();
    }
}

TEST_F(ListRouteTest, TheStoresParentLabelReachesTheBadge)
{
    openShop();
    ListRoute *page = openList(ordersByClient, qs("Orders of Client"), qs("c1"));
    ASSERT_NE(page, nullptr);
    // No request is replaced here, so the text is c1's NAME from the store. It may arrive after
    // the rows openList waits for.
    ASSERT_TRUE(runUntil([&] { return badgeOf(page)->text() == qs("Ann <i>Shop</i>"); }));
    EXPECT_EQ(page->list()->parentLabel(), qs("Ann <i>Shop</i>"));
}

TEST_F(ListRouteTest, WithTheParentFilterOffTheRowsOfOtherParentsAndOfNoneAreListedTooTheBadgeStruckThrough)
{
    openShop();
    HeldLoads loads;
    // The first load goes through; the second, caused by switching the filter off, waits, so the
    // time before its answer can be checked.
    loads.held = {2};
    ListRoute *page = openList(ordersByClient, qs("Orders of Client"), qs("c1"),
                               [&](MyCustomList *list) { loads.install(list); });
    ASSERT_NE(page, nullptr);
    ParentFilterBadge *badge = badgeOf(page);
    ASSERT_TRUE(runUntil([&] { return badge->text() == qs("Ann <i>Shop</i>"); }));
    // Of the five orders, o1 and o4 have c1 as Client.
    EXPECT_EQ(keysShown(page), (QStringList{qs("o1"), qs("o4")}));
    EXPECT_TRUE(badge->filterOn());
    EXPECT_FALSE(badge->font().strikeOut());
    EXPECT_TRUE(loads.requests.front()->options.applyParentFilter);
    expectScreenshot(window.get(), qs("list-form-view-filter-on"));

    QTest::mouseClick(badge, Qt::LeftButton);
    // The badge changes at once; the rows when the reload answers.
    EXPECT_FALSE(page->list()->applyParentFilter());
    EXPECT_FALSE(badge->filterOn());
    EXPECT_TRUE(badge->font().strikeOut());
    ASSERT_TRUE(runUntil([&] { return loads.count() == 2; }));
    EXPECT_FALSE(loads.requests.back()->options.applyParentFilter);
    // The old rows stay while the reload is held.
    EXPECT_EQ(keysShown(page), (QStringList{qs("o1"), qs("o4")}));
    loads.release(2);
    ASSERT_TRUE(runUntil([&] { return keysShown(page).size() == 5; }));
    settle();
    // Now o2 and o5 of client c2 and o3, which has no client, are listed as well.
    EXPECT_EQ(keysShown(page), (QStringList{qs("o1"), qs("o2"), qs("o3"), qs("o4"), qs("o5")}));
    expectScreenshot(window.get(), qs("list-form-view-filter-off"));

    // And on again, with the keyboard.
    badge->setFocus();
    QTest::keyClick(badge, Qt::Key_Space);
    // Load 3 is not in `held`, so it answers without a release.
    ASSERT_TRUE(runUntil([&] { return loads.count() == 3 && loads.answered(3); }));
    settle();
    EXPECT_TRUE(badge->filterOn());
    EXPECT_EQ(keysShown(page), (QStringList{qs("o1"), qs("o4")}));
}

TEST_F(ListRouteTest, OnlyAStoredOptionalReferenceThatAllowsLinkingMakesTheLinkButton)
{
    openShop();
    // An empty `linkColumn` means the list offers adding instead of linking. Each case after the
    // first breaks one condition: Buyer is mandatory, Payer prevents linking, ClientV is computed
    // and the main view has no parent.
    const struct {
        const char *name;
        int view;
        std::optional<QString> parent;
        QString linkColumn;
    } cases[] = {
        {"optional", ordersByClient, qs("c1"), qs("Client")},
        {"mandatory", ordersByBuyer, qs("c1"), QString()},
        {"prevent-link", ordersByPayer, qs("c1"), QString()},
        {"computed", ordersByComputed, qs("c1"), QString()},
        {"main view", allOrders, std::nullopt, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ListRoute *page = openList(c.view, qs("Orders"), c.parent);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->list()->isFormView(), c.parent.has_value());
        EXPECT_EQ(page->list()->linkColumn(), c.linkColumn);
        const bool linking = !c.linkColumn.isEmpty();
        // The two buttons exclude each other, so each case checks both.
        EXPECT_EQ(widgetShown(*window, "listLinkButton"), linking);
        EXPECT_EQ(widgetShown(*window, "listAddButton"), !linking);
        if (linking)
            expectScreenshot(window.get(), qs("list-link-mode"));
        window->navigator()->pop();
        settle();
    }
}

TEST_F(ListRouteTest, AContextWithAnEmptyPartIsNoFormView)
{
    openShop();
    // A key without a sheet, or a sheet with an empty or absent key, names no parent, although the
    // view index is that of a form view.
    const Context contexts[] = {Context(kClients, QString()), Context(QString(), qs("c1")), Context(kClients, std::nullopt)};
    for (const Context &context : contexts) {
        MyCustomList list(front, kClients, ordersByClient, context);
        EXPECT_FALSE(list.isFormView());
        EXPECT_TRUE(list.linkColumn().isEmpty());
        // The list itself is never shown, so isVisible would be false in any case; isVisibleTo
        // tells whether the badge would appear along with the list.
        EXPECT_FALSE(list.findChild<ParentFilterBadge *>()->isVisibleTo(&list));
    }
}
