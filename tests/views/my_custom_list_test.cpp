// The list's search and reloads as a person drives them: typing in the search field, tapping a
// header title, the parent-filter badge and the add button; where each reload leaves the rows, the
// newest reload winning over older answers, and failed reloads.

#include "widgets/reference/reference_dialog.h"
#include "ui_kit/snack_bar.h"
#include "views/list_route_fixture.h"

#include <QPushButton>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// The HeldLoads object is installed while the page is being opened, so request 1 is the opening
// load with an empty search text and a test's first own search is request 2. The held and answered
// numbers in the tests below count the same way.
class ListSearchTest : public ListRouteTest {
protected:
    // The notes view with its load requests counted (and held as the test sets).
    ListRoute *openNotes(HeldLoads &loads, int moreOrders = 0)
    {
        openShop(moreOrders);
        return openList(notesOnly, qs("Notes"), std::nullopt, [&](MyCustomList *list) { loads.install(list); });
    }

    // The search text of each request in the order asked, with the opening load's empty text
    // first. Comparing the whole list catches a surplus search as well as a wrong one.
    static QStringList searches(const HeldLoads &loads)
    {
        QStringList texts;
        for (const auto &request : loads.requests)
            texts.append(request->search);
        return texts;
    }
};

} // namespace

TEST_F(ListSearchTest, TextTypedAndDeletedWithinTheWaitRunsNoSearch)
{
    HeldLoads loads;
    ListRoute *page = openNotes(loads);
    ASSERT_NE(page, nullptr);
    QLineEdit *field = page->list()->searchField();
    field->setFocus();
    // Typed and deleted without the event loop running between: within the wait.
    QTest::keyClicks(field, qs("la"));
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    // The waits started by those changes have run out.
    ASSERT_TRUE(runOutDelays());
    settle();
    // Still the opening load alone: the field settled on the empty text it started with.
    EXPECT_EQ(loads.count(), 1);
    EXPECT_EQ(page->list()->lastSearchedText(), QString());

    // A new text searches once.
    QTest::keyClicks(field, qs("st"));
    // The delays are run out once more after the answer, so that a late second search, say one for
    // "s" alone, would show in the list compared below.
    ASSERT_TRUE(runUntil([&] { return loads.count() == 2 && loads.answered(2); }));
    ASSERT_TRUE(runOutDelays());
    settle();
    EXPECT_EQ(searches(loads), (QStringList{QString(), qs("st")}));
    EXPECT_EQ(page->list()->lastSearchedText(), qs("st"));
    // By note: ".* star", "first <b>x</b>", "last".
    EXPECT_EQ(keysShown(page), (QStringList{qs("o4"), qs("o1"), qs("o5")}));
}

TEST_F(ListSearchTest, ASettledTextEqualToTheLastSearchedRunsNoSearch)
{
    HeldLoads loads;
    ListRoute *page = openNotes(loads);
    ASSERT_NE(page, nullptr);
    QLineEdit *field = page->list()->searchField();
    field->setFocus();
    // This makes "l" the text last searched, which is what the later change has to come back to.
    // It matches two notes, so a wrongly emptied or widened search would show in the keys too.
    QTest::keyClicks(field, qs("l"));
    ASSERT_TRUE(runUntil([&] { return loads.count() == 2 && loads.answered(2); }));
    EXPECT_EQ(keysShown(page), (QStringList{qs("o3"), qs("o5")}));

    // Changed and changed back: it settles on the text last searched, past the wait.
    QTest::keyClicks(field, qs("x"));
    QTest::keyClick(field, Qt::Key_Backspace);
    ASSERT_TRUE(runOutDelays());
    settle();
    // Two loads as before: neither "lx" nor the return to "l" asked for rows.
    EXPECT_EQ(loads.count(), 2);
    EXPECT_EQ(keysShown(page), (QStringList{qs("o3"), qs("o5")}));
}

TEST_F(ListSearchTest, ANewSearchReloadsOnceAndReturnsToTheTop)
{
    HeldLoads loads;
    ListRoute *page = openNotes(loads, 40);
    ASSERT_NE(page, nullptr);
    // The rows stand at 400 and the saved offset is 250, two different values that are not zero,
    // so each of the resets to 0 checked at the end is seen on its own.
    rowsView(page)->verticalScrollBar()->setValue(400);
    page->list()->setSavedOffset(250);
    // A scroll bar clamps its value to its maximum. This makes sure that the 40 extra orders give
    // enough height, and that the list really was away from the top before the search.
    ASSERT_EQ(rowsOffset(page), 400);

    typeSearch(page, qs("more 1"));
    // At least two loads, not exactly two: a surplus search then fails in the comparison of the
    // texts below, which names it, and not as a wait that runs out.
    ASSERT_TRUE(runUntil([&] { return loads.count() >= 2 && loads.requests.back()->answered; }));
    settle();
    EXPECT_EQ(searches(loads), (QStringList{QString(), qs("more 1")}));
    // "more" and "1" both in the note: more 1, more 10 to 19, more 21, more 31.
    EXPECT_EQ(keysShown(page).size(), 13);
    EXPECT_EQ(rowsOffset(page), 0);
    EXPECT_EQ(page->list()->table()->verticalBar()->value(), 0);
    EXPECT_EQ(page->list()->savedOffset(), 0);
}

TEST_F(ListSearchTest, QuotesAndPatternCharactersAreSearchedAsTheyAre)
{
    HeldLoads loads;
    ListRoute *page = openNotes(loads);
    ASSERT_NE(page, nullptr);
    // Each text means something else to a quoting, pattern or markup layer. Read as a pattern,
    // ".*" would match each note and "(" would be invalid; taken literally, the first finds the
    // one note that holds it and the second finds none.
    const struct {
        const char *search;
        QStringList keys;
    } cases[] = {
        {"a'b", {qs("o3")}},
        {".*", {qs("o4")}},
        {"<b>x</b>", {qs("o1")}},
        {"(", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.search);
        QLineEdit *field = page->list()->searchField();
        // typeSearch adds to what the field holds (in the test of two searches "l" and then "a"
        // ask for "la"), so the text of the previous case has to go first.
        field->clear();
        const int before = loads.count();
        typeSearch(page, qs(c.search));
        // Clearing the field is a change of text as well and might bring a search of its own. The
        // check of the last searched text keeps an answer to the empty text from ending the wait.
        ASSERT_TRUE(runUntil([&] {
            return loads.count() > before && loads.requests.back()->answered
                   && page->list()->lastSearchedText() == qs(c.search);
        }));
        settle();
        EXPECT_EQ(keysShown(page), c.keys);
    }
}

TEST_F(ListSearchTest, OfTwoSearchesAnsweringInReverseOrderTheNewerRowsStay)
{
    HeldLoads loads;
    // Held before the page opens, because the requests are numbered from the opening load: 2 will
    // be "l" and 3 will be "la".
    loads.held = {2, 3};
    ListRoute *page = openNotes(loads);
    ASSERT_NE(page, nullptr);
    typeSearch(page, qs("l"));
    // The second letter waits until the first search has been asked. Typed together, both letters
    // would settle into one request and there would be no older answer to come late.
    ASSERT_TRUE(runUntil([&] { return loads.count() == 2; }));
    typeSearch(page, qs("a"));
    ASSERT_TRUE(runUntil([&] { return loads.count() == 3; }));
    EXPECT_EQ(searches(loads), (QStringList{QString(), qs("l"), qs("la")}));

    // The newer request is answered first and its one row is on the page before the older answer
    // is let go.
    loads.release(3);
    ASSERT_TRUE(runUntil([&] { return loads.answered(3); }));
    settle();
    EXPECT_EQ(keysShown(page), (QStringList{qs("o5")}));

    // Counted from here, after the rows of "la" are drawn, so a redraw can come from the late
    // answer to "l" alone.
    int redraws = 0;
    QObject::connect(page->list(), &MyCustomList::redrawn, page, [&] { ++redraws; });
    loads.release(2);
    ASSERT_TRUE(runUntil([&] { return loads.answered(2); }));
    settle();
    EXPECT_EQ(redraws, 0);
    // The late answer is dropped, not kept aside to be drawn at a later moment.
    EXPECT_FALSE(page->list()->hasPendingResult());
    EXPECT_EQ(keysShown(page), (QStringList{qs("o5")}));
    EXPECT_EQ(page->list()->searchText(), qs("la"));
}

TEST_F(ListSearchTest, ClosingThePageEndsTheWait)
{
    HeldLoads loads;
    ListRoute *page = openNotes(loads);
    ASSERT_NE(page, nullptr);
    // Qt clears a QPointer when its object is destroyed. After the pop the test waits on this one
    // and no longer touches the raw page pointer.
    QPointer<ListRoute> open(page);
    typeSearch(page, qs("last"));
    window->navigator()->pop();
    ASSERT_TRUE(runUntil([&] { return open.isNull(); }));
    // Past the search's wait: nothing was asked.
    ASSERT_TRUE(runOutDelays());
    EXPECT_EQ(loads.count(), 1);
}

TEST_F(ListSearchTest, AnAnswerAfterThePageClosedChangesNothing)
{
    HeldLoads loads;
    loads.held = {2};
    ListRoute *page = openNotes(loads);
    ASSERT_NE(page, nullptr);
    QPointer<ListRoute> open(page);
    typeSearch(page, qs("last"));
    // The request must be under way before the page closes. Otherwise closing would end the wait,
    // as in the test above, and there would be no late answer to try.
    ASSERT_TRUE(runUntil([&] { return loads.count() == 2; }));
    window->navigator()->pop();
    ASSERT_TRUE(runUntil([&] { return open.isNull(); }));
    loads.release(2);
    ASSERT_TRUE(runUntil([&] { return loads.answered(2); }));
    settle();
    // The answer reached a list that no longer exists without an error being logged, and the
    // navigator stays empty, since the closed page was the only one on it.
    EXPECT_EQ(logCount(qs("==> ASYNC")), 0);
    EXPECT_EQ(window->navigator()->topPage(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Reload causes

namespace {

// What a person can do that makes the list reload. Each value has its branch in start(), and a new
// one needs a branch there and a line in the table of cases.
enum class Cause { search, headerTap, parentFilter, addedRow, tappedRow, editedRow, rowLinked, done, unlinked, removed, undone };

struct CauseCase {
    const char *name;
    Cause cause;
    // The saved offset after the reload, and where the rows stand: the top, the saved offset, or
    // the end.
    double savedAfter;
    enum { top, saved, end } position;
    // The form view of c1 it runs on (a removal needs one that does not link rows), and the number
    // of the load that the cause ends with.
    ClientView view = ordersByClient;
    // Load 1 opens the page and load 2 follows the cause. An undo takes 3, because the removal
    // before it has already reloaded the list once.
    int lastLoad = 2;
};

// The swiped buttons of an order row: done, three contacts, edit, then delete or unlink.
constexpr int kDoneButton = 0;
constexpr int kEditButton = 4;
constexpr int kLastButton = 5;

// Holds the steps for each cause, shared by the tests of successful and of failed reloads. start()
// returns void because the ASSERT macros need that; a failed one leaves start() but not the test
// that called it.
class ListReloadTest : public ListRouteTest, public ::testing::WithParamInterface<CauseCase> {
protected:
    // Starts the cause as a person does.
    void start(ListRoute *page, Cause cause)
    {
        switch (cause) {
        case Cause::search:
            typeSearch(page, qs("more"));
            break;
        case Cause::headerTap:
            tapTitle(page, 0);
            break;
        case Cause::parentFilter:
            QTest::mouseClick(page->list()->findChild<ParentFilterBadge *>(), Qt::LeftButton);
            break;
        case Cause::addedRow:
            QTest::mouseClick(page->list()->findChild<QToolButton *>(qs("listAddButton")), Qt::LeftButton);
            ASSERT_TRUE(runUntil([&] {
                Page *top = window->navigator()->topPage();
                return top && top->objectName() == qs("testFormPage");
            }));
            // Finished with true here and with false after a tap or an edit. The list reloads in
            // all three cases, but after an added row it is expected at the end, otherwise at the
            // offset it was left at.
            window->navigator()->topPage()->finish(true);
            break;
        case Cause::tappedRow:
            tapRow(page, visibleRow(page));
            ASSERT_NE(formPage(), nullptr);
            window->navigator()->topPage()->finish(false);
            break;
        case Cause::editedRow:
            swipeAndTap(page, kEditButton);
            ASSERT_NE(formPage(), nullptr);
            window->navigator()->topPage()->finish(false);
            break;
        case Cause::rowLinked: {
            QTest::mouseClick(page->list()->findChild<QToolButton *>(qs("listLinkButton")), Qt::LeftButton);
            ReferenceDialog *dialog = nullptr;
            ASSERT_TRUE(runUntil([&] { return (dialog = shownDialog<ReferenceDialog>("referenceDialog")) != nullptr; }));
            // The dialog loads its candidates by itself after it is shown, so a click before that
            // could find no row to hit.
            ASSERT_TRUE(runUntil([&] { return !dialog->field()->loading(); }));
            QListView *candidates = dialog->field()->candidatesView();
            ASSERT_GT(candidates->model()->rowCount(), 0);
            QTest::mouseClick(candidates->viewport(), Qt::LeftButton, {},
                              candidates->visualRect(candidates->model()->index(0, 0)).center());
            break;
        }
        case Cause::done:
            swipeAndTap(page, kDoneButton);
            break;
        // One and the same tap: the view decides whether the last button unlinks the row
        // (ordersByClient) or deletes it (ordersByBuyer).
        case Cause::unlinked:
        case Cause::removed:
            swipeAndTap(page, kLastButton);
            break;
        case Cause::undone:
            swipeAndTap(page, kLastButton);
            // The undo button belongs to the announcement, so the click has to wait until that is
            // shown.
            ASSERT_TRUE(runUntil([&] { return snackText() == qs("Element deleted"); }));
            QTest::mouseClick(SnackBar::of(window.get())->findChild<QPushButton *>(qs("snackBarAction")),
                              Qt::LeftButton);
            break;
        }
    }
    // A row in the middle of the rows in view.
    static int visibleRow(ListRoute *page)
    {
        // The rows are scrolled when a cause starts, so row 0 may be out of view and could not be
        // tapped. Where no row lies at the point, indexAt gives an invalid index and the result is
        // -1.
        return rowsView(page)->indexAt(QPoint(60, rowsView(page)->viewport()->height() / 2)).row();
    }
    static void swipeAndTap(ListRoute *page, int button)
    {
        const int row = visibleRow(page);
        swipeRow(page, row);
        tapRowButton(page, row, button);
    }
};

} // namespace

TEST_P(ListReloadTest, TheReloadLeavesTheRowsWhereItsCauseSays)
{
    const CauseCase &c = GetParam();
    openRowsShop(40);
    FormPages forms;
    HeldLoads loads;
    ListRoute *page = openList(c.view, qs("Orders of c1"), qs("c1"), [&](MyCustomList *list) { loads.install(list); });
    ASSERT_NE(page, nullptr);
    // The rows stand at 500 while the saved offset is 300, so the outcome tells which one the
    // reload used. 500 means that the position was saved when the cause began, 300 that the older
    // saved offset was kept and applied, and 0 that both were reset.
    rowsView(page)->verticalScrollBar()->setValue(500);
    page->list()->setSavedOffset(300);

    // From here on, a removal's window long enough for a loaded machine to press Undo in it (the
    // start-up's waits stay short).
    ScopedTimeFactor factor(1);
    start(page, c.cause);
    ASSERT_TRUE(runUntil([&] { return loads.count() == c.lastLoad && loads.answered(c.lastLoad); }));
    settle();
    EXPECT_EQ(page->list()->savedOffset(), c.savedAfter);
    // For the end, the saved offset is compared with kEndOffset but the place itself is measured
    // now, after the reload, when the height of the rows is final.
    const int expected = c.position == CauseCase::top     ? 0
                         : c.position == CauseCase::saved ? int(c.savedAfter)
                                                          : rowsEnd(page);
    EXPECT_EQ(rowsOffset(page), expected);
    EXPECT_EQ(page->list()->table()->verticalBar()->value(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ListReloadTest,
    ::testing::Values(CauseCase{"Search", Cause::search, 0, CauseCase::top},
                      CauseCase{"HeaderTap", Cause::headerTap, 0, CauseCase::top},
                      CauseCase{"ParentFilter", Cause::parentFilter, 300, CauseCase::saved},
                      CauseCase{"AddedRow", Cause::addedRow, MyCustomList::kEndOffset, CauseCase::end},
                      CauseCase{"TappedRow", Cause::tappedRow, 500, CauseCase::saved},
                      CauseCase{"EditedRow", Cause::editedRow, 500, CauseCase::saved},
                      CauseCase{"RowLinked", Cause::rowLinked, MyCustomList::kEndOffset, CauseCase::end},
                      CauseCase{"Done", Cause::done, 500, CauseCase::saved},
                      CauseCase{"Unlinked", Cause::unlinked, 500, CauseCase::saved},
                      CauseCase{"Removed", Cause::removed, 500, CauseCase::saved, ordersByBuyer},
                      CauseCase{"Undone", Cause::undone, 500, CauseCase::saved, ordersByBuyer, 3}),
    [](const ::testing::TestParamInfo<CauseCase> &info) { return std::string(info.param.name); });

namespace {

// A type of its own, because a parameterized suite runs each of its tests with all of its cases.
// This way the failed reloads get their own shorter table and still inherit start().
class ListFailedReloadTest : public ListReloadTest {};

} // namespace

TEST_P(ListFailedReloadTest, AFailedReloadKeepsTheRowsShownAndGoesToTheErrorHandler)
{
    const CauseCase &c = GetParam();
    openShop(3);
    FormPages forms;
    HeldLoads loads;
    // Load 1 succeeds, so there are rows on the page to keep when the reload fails.
    loads.failing = {2};
    ListRoute *page = openList(ordersByClient, qs("Orders of Client"), qs("c1"),
                               [&](MyCustomList *list) { loads.install(list); });
    ASSERT_NE(page, nullptr);
    const QStringList before = rowsShown(page);
    ASSERT_EQ(before.size(), 5);
    // A starting count, so that the check below sees just the lines written because of the failed
    // reload.
    const int asyncLines = logCount(qs("==> ASYNC"));

    start(page, c.cause);
    ASSERT_TRUE(runUntil([&] { return loads.count() == 2 && loads.answered(2); }));
    // A separate wait: the load may count as answered before its error has reached the log.
    ASSERT_TRUE(runUntil([&] { return logCount(qs("==> ASYNC")) > asyncLines; }));
    settle();
    EXPECT_EQ(logCount(qs("==> ASYNC")), asyncLines + 1);
    EXPECT_EQ(logCount(qs("==> ASYNC held load failed")), 1);
    EXPECT_EQ(rowsShown(page), before);
    // The list still counts as loaded and not as failed, since the rows of the first load remain
    // in use.
    EXPECT_TRUE(page->list()->loaded());
    EXPECT_FALSE(page->list()->failed());
}

// A cause listed here must lead to exactly one reload, as load 2 is the one set to fail and the
// test expects no third.
INSTANTIATE_TEST_SUITE_P(
    Causes, ListFailedReloadTest,
    ::testing::Values(CauseCase{"Search", Cause::search, 0, CauseCase::top},
                      CauseCase{"HeaderTap", Cause::headerTap, 0, CauseCase::top},
                      CauseCase{"ParentFilter", Cause::parentFilter, 300, CauseCase::saved},
                      CauseCase{"AddedRow", Cause::addedRow, MyCustomList::kEndOffset, CauseCase::end}),
    [](const ::testing::TestParamInfo<CauseCase> &info) { return std::string(info.param.name); });
