/*
 * Puts a Navigator in a real, active main window and checks what the code that pushed a page gets
 * back once the page closes: by its own result, a back action, a replacement, a return to home, or
 * its deletion. A NavigatorWindow is set up first; pushPage then starts a coroutine that waits on
 * the push and shares an Outcome with the test. The page is closed in one way, and the event loop
 * runs until the Outcome is done, because the pusher may resume later than the page closes. Where
 * a test holds a task itself, runTask runs it to its end and gives its value.
 */
#include "ui_kit/navigator.h"

#include "sign_in/auth_dialog.h"
#include "support/known_points.h"
#include "support/run_task.h"
#include "support/screenshot.h"
#include "utils/async.h"
#include "ui_kit/confirm_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>

using namespace tabulon;
using namespace std::chrono_literals;
using tabulon::test::runTask;
using tabulon::test::runUntil;

namespace {

// A main window 1024 × 720 with a navigator over a home label.
struct NavigatorWindow {
    QMainWindow window;
    // Owned by the window once set as its central widget, so it is gone with this struct and must
    // not be deleted separately.
    Navigator *navigator;

    NavigatorWindow()
    {
        auto *home = new QLabel(QStringLiteral("home"));
        home->setObjectName(QStringLiteral("home"));
        navigator = new Navigator(home);
        window.setCentralWidget(navigator);
        window.resize(1024, 720);
        window.show();
        // Shortcuts (Escape, Alt+Left) answer only in the active window.
        window.activateWindow();
        // An ASSERT cannot be used in a constructor, so a window that stays inactive is recorded
        // as a failure and the test still goes on.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

// What a pusher got, once its page closed.
struct Outcome {
    // An empty value means the same before the page closes and after it closed without a result;
    // only this flag tells the two apart.
    bool done = false;
    std::optional<std::any> value;
};

// The outcome is taken by value: the coroutine's frame then holds its own share, which stays valid
// even if the test has ended or dropped its copy.
QCoro::Task<> pushInto(Navigator *navigator, Page *page, std::shared_ptr<Outcome> outcome)
{
    outcome->value = co_await navigator->push(page);
    // Set last, so that a test that sees done can already read the value.
    outcome->done = true;
}

// Tests count on the page being on top as soon as this returns: PageResultReachesItsCaller checks
// topPage without running the event loop first.
std::shared_ptr<Outcome> pushPage(Navigator *navigator, Page *page)
{
    auto outcome = std::make_shared<Outcome>();
    spawn(pushInto(navigator, page, outcome));
    return outcome;
}

} // namespace

TEST(NavigatorTest, PageResultReachesItsCaller)
{
    NavigatorWindow w;
    auto *page = new Page(QStringLiteral("Versions"));
    const auto outcome = pushPage(w.navigator, page);
    EXPECT_EQ(w.navigator->topPage(), page);
    EXPECT_EQ(w.navigator->currentWidget(), page);
    test::saveScreenshot(&w.window, QStringLiteral("page"));
    page->finish(QStringLiteral("deconnect"));
    ASSERT_TRUE(runUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->value.has_value());
    // any_cast throws unless the stored type is exactly QString, so this line checks the type of
    // the result as well as its text.
    EXPECT_EQ(std::any_cast<QString>(*outcome->value), QStringLiteral("deconnect"));
    EXPECT_EQ(w.navigator->currentWidget(), w.navigator->home());
}

TEST(NavigatorTest, TypedPushGivesTheValueOrNoneForAnotherType)
{
    NavigatorWindow w;
    auto *page = new Page();
    auto typed = w.navigator->pushFor<bool>(page);
    // Finished before runTask is called: the push has to be in place already, and the task has to
    // keep the result until it is collected.
    page->finish(true);
    EXPECT_EQ(runTask(std::move(typed)), std::optional<bool>(true));

    auto *other = new Page();
    auto mismatched = w.navigator->pushFor<bool>(other);
    other->finish(QStringLiteral("text"));
    // The page did finish with a value, but a QString is no bool: the caller gets an empty
    // optional, not an exception.
    EXPECT_EQ(runTask(std::move(mismatched)), std::nullopt);
}

// Two pages are open, so that the test can tell closing the top page from closing more: the second
// pusher is done without a value while the first one still waits. The observer must name both the
// page that left and the one now shown.
TEST(NavigatorTest, BackActionsCloseTheTopPageWithoutValue)
{
    enum class Back { button, altLeft };
    for (const Back back : {Back::button, Back::altLeft}) {
        SCOPED_TRACE(int(back));
        NavigatorWindow w;
        auto *first = new Page(QStringLiteral("first"));
        const auto firstOutcome = pushPage(w.navigator, first);
        auto *second = new Page(QStringLiteral("second"));
        const auto secondOutcome = pushPage(w.navigator, second);
        QWidget *popped = nullptr;
        QWidget *revealed = nullptr;
        QObject::connect(w.navigator->routeObserver(), &RouteObserver::popped, [&](QWidget *page, QWidget *shown) {
            popped = page;
            revealed = shown;
        });
        switch (back) {
        case Back::button:
            QTest::mouseClick(second->backButton(), Qt::LeftButton);
            break;
        case Back::altLeft:
            QTest::keyClick(second, Qt::Key_Left, Qt::AltModifier);
            break;
        }
        ASSERT_TRUE(runUntil([&] { return secondOutcome->done; }));
        EXPECT_FALSE(secondOutcome->value.has_value());
        EXPECT_FALSE(firstOutcome->done);
        EXPECT_EQ(w.navigator->topPage(), first);
        EXPECT_EQ(popped, second);
        EXPECT_EQ(revealed, first);
    }
}

// Checks both sides of the focus: keys sent to the main window while a dialog is open must do
// nothing, and Escape in the active dialog must close the dialog alone.
TEST(NavigatorTest, EscapeInADialogOverAPageClosesTheDialogAndLeavesThePage)
{
    for (const bool dismissible : {true, false}) {
        SCOPED_TRACE(dismissible);
        NavigatorWindow w;
        auto *page = new Page(QStringLiteral("form"));
        const auto outcome = pushPage(w.navigator, page);
        // The dialog has to exist when ask returns, since findChild looks for it at once, with no
        // turn of the event loop in between.
        auto answer = ConfirmDialog::ask(page, {QStringLiteral("Leave"), QStringLiteral("Sure?"), QStringLiteral("Leave"),
                                                QColor(Qt::red), dismissible});
        // Guarded: the dialog is deleted once it has closed.
        QPointer<ConfirmDialog> dialog = w.window.findChild<ConfirmDialog *>();
        ASSERT_NE(dialog, nullptr);
        // The window under the dialog kept the focus: its keys do not reach the page either.
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left, Qt::AltModifier);
        tabulon::test::processPostedEvents();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(w.navigator->topPage(), page);
        // The dialog active, as the desktop makes it: Escape is its own.
        dialog->activateWindow();
        // The window system decides when a window becomes active. Without this wait, Escape could
        // still go to the main window, where it is ignored.
        ASSERT_TRUE(runUntil([&] { return QApplication::activeWindow() == dialog; }));
        // A dialog may be active with no widget holding the focus; the key is then sent to the
        // dialog itself.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog.data(), Qt::Key_Escape);
        tabulon::test::processPostedEvents();
        // Escape closes every dialog, dismissible or not.
        EXPECT_FALSE(dialog && dialog->isVisible());
        EXPECT_EQ(w.navigator->topPage(), page);
        EXPECT_FALSE(outcome->done);
        // If the dialog still exists, rejecting it keeps the answer from staying open, so that
        // runTask can end even after a failed check above.
        if (dialog)
            dialog->reject();
        EXPECT_FALSE(runTask(std::move(answer)));
        EXPECT_EQ(w.navigator->topPage(), page);
    }
}

TEST(NavigatorTest, EscapeNeverLeavesAPage)
{
    NavigatorWindow w;
    auto *first = new Page(QStringLiteral("first"));
    const auto firstOutcome = pushPage(w.navigator, first);
    auto *second = new Page(QStringLiteral("second"));
    const auto secondOutcome = pushPage(w.navigator, second);
    QTest::keyClick(second, Qt::Key_Escape);
    QTest::keyClick(second, Qt::Key_Escape);
    // Lets a close that was only posted to the event loop take place, so that the checks below
    // would notice it.
    tabulon::test::processPostedEvents();
    EXPECT_EQ(w.navigator->topPage(), second);
    EXPECT_FALSE(secondOutcome->done);
    EXPECT_FALSE(firstOutcome->done);
}

TEST(NavigatorTest, RefusingBackHookKeepsThePageAndAnAllowingOneClosesIt)
{
    NavigatorWindow w;
    auto *page = new Page();
    int asked = 0;
    bool allow = false;
    // The captures belong to the lambda object and not to the coroutine's frame, so that object
    // has to stay alive across the co_await.
    page->backHook = [&]() -> QCoro::Task<bool> {
        ++asked;
        // Makes the answer arrive later, so that maybePop has to wait for it instead of reading a
        // result that is ready at once.
        co_await delay(1ms);
        co_return allow;
    };
    const auto outcome = pushPage(w.navigator, page);
    // The hook answers false: maybePop reports false, the page stays on top and its pusher keeps
    // waiting. With allow set to true, the same call closes the page, still without a value.
    EXPECT_FALSE(runTask(w.navigator->maybePop()));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(w.navigator->topPage(), page);
    EXPECT_FALSE(outcome->done);

    allow = true;
    EXPECT_TRUE(runTask(w.navigator->maybePop()));
    ASSERT_TRUE(runUntil([&] { return outcome->done; }));
    EXPECT_FALSE(outcome->value.has_value());
}

TEST(NavigatorTest, ReplaceGivesTheReplacedPageNoValueAndTheNewOneItsOwn)
{
    NavigatorWindow w;
    auto *first = new Page();
    const auto firstOutcome = pushPage(w.navigator, first);
    auto *second = new Page();
    auto secondResult = w.navigator->replace(second);
    ASSERT_TRUE(runUntil([&] { return firstOutcome->done; }));
    EXPECT_FALSE(firstOutcome->value.has_value());
    // The list holds the second page alone: replace takes the first one out instead of covering
    // it.
    EXPECT_EQ(w.navigator->pages(), QList<Page *>{second});
    second->finish(7);
    const auto value = runTask(std::move(secondResult));
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(std::any_cast<int>(*value), 7);
}

TEST(NavigatorTest, RouteObserverReportsPushesWithThePageBelow)
{
    NavigatorWindow w;
    std::vector<std::pair<QWidget *, QWidget *>> pushes;
    QObject::connect(w.navigator->routeObserver(), &RouteObserver::pushed,
                     [&](QWidget *page, QWidget *previous) { pushes.emplace_back(page, previous); });
    auto *first = new Page();
    // The returned outcome is dropped here; pushInto holds its own share and can still write to it
    // later.
    pushPage(w.navigator, first);
    auto *second = new Page();
    pushPage(w.navigator, second);
    // Must stop the test on a wrong count, since reading pushes[0] or pushes[1] past the end would
    // be undefined.
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_EQ(pushes[0], std::make_pair(static_cast<QWidget *>(first), w.navigator->home()));
    EXPECT_EQ(pushes[1], std::make_pair(static_cast<QWidget *>(second), static_cast<QWidget *>(first)));
}

TEST(NavigatorTest, PopToHomeClosesDialogsTopmostFirstThenPagesWithoutResultsOrHooks)
{
    NavigatorWindow w;
    auto *first = new Page(QStringLiteral("first"));
    const auto firstOutcome = pushPage(w.navigator, first);
    auto *second = new Page(QStringLiteral("second"));
    bool hookAsked = false;
    // Answers false, which would keep the page open if it were asked. The page closing and
    // hookAsked staying false together show that popToHome goes past the hook.
    second->backHook = [&]() -> QCoro::Task<bool> {
        hookAsked = true;
        co_return false;
    };
    const auto secondOutcome = pushPage(w.navigator, second);

    std::vector<QString> closed;
    // Empty means no answer yet, false means refused. A plain bool could not show that the
    // dialog's caller was resumed.
    auto confirmed = std::make_shared<std::optional<bool>>();
    // Captures nothing: parent and answer are parameters, which the coroutine copies into its
    // frame, so it does not depend on this lambda object.
    auto confirm = [](QWidget *parent, std::shared_ptr<std::optional<bool>> answer) -> QCoro::Task<> {
        ConfirmDialog::Config question{QStringLiteral("Delete"), QStringLiteral("Sure?"), QStringLiteral("Delete")};
        *answer = co_await ConfirmDialog::ask(parent, std::move(question));
    };
    spawn(confirm(second, confirmed));
    auto *confirmDialog = w.window.findChild<ConfirmDialog *>();
    ASSERT_NE(confirmDialog, nullptr);
    QObject::connect(confirmDialog, &QDialog::finished, [&] { closed.push_back(QStringLiteral("confirm")); });

    AuthDialog::Config config;
    config.onLogin = [](QString, QString) -> QCoro::Task<> { co_return; };
    // Its parent is the confirm dialog, which puts it on top of the stack: popToHome must close it
    // first.
    auto *signIn = new AuthDialog(std::move(config), confirmDialog);
    QObject::connect(signIn, &QDialog::finished, [&] { closed.push_back(QStringLiteral("signIn")); });
    signIn->open();
    ASSERT_TRUE(runUntil([&] { return signIn->isVisible(); }));
    test::saveScreenshot(&w.window, QStringLiteral("before"));

    EXPECT_EQ(w.navigator->dialogsOver().size(), 2);
    w.navigator->popToHome();
    // Checked with no event loop run in between: both dialogs have finished, and the pages are
    // gone, by the time popToHome returns. The waiting coroutines get more time below.
    EXPECT_EQ(closed, (std::vector<QString>{QStringLiteral("signIn"), QStringLiteral("confirm")}));
    EXPECT_TRUE(w.navigator->pages().isEmpty());
    EXPECT_EQ(w.navigator->currentWidget(), w.navigator->home());
    ASSERT_TRUE(runUntil([&] { return firstOutcome->done && secondOutcome->done && confirmed->has_value(); }));
    EXPECT_FALSE(firstOutcome->value.has_value());
    EXPECT_FALSE(secondOutcome->value.has_value());
    EXPECT_EQ(*confirmed, std::optional<bool>(false));
    EXPECT_FALSE(hookAsked);
}

TEST(NavigatorTest, OfFindsTheNavigatorFromAPageAndFromADialogOverIt)
{
    NavigatorWindow w;
    auto *page = new Page();
    pushPage(w.navigator, page);
    // Declared after the window and so destroyed before it. The dialog then leaves its parent's
    // list of children, and the page does not try to delete an object on the stack.
    QDialog dialog(page);
    EXPECT_EQ(Navigator::of(page), w.navigator);
    EXPECT_EQ(Navigator::of(&dialog), w.navigator);
    EXPECT_EQ(Navigator::of(nullptr), nullptr);
}

TEST(NavigatorTest, PagesDeletedElsewhereOrGoneWithTheirWindowGiveTheirPushersNoValue)
{
    // Held by pointer so that the window can be destroyed in the middle of the test.
    auto w = std::make_unique<NavigatorWindow>();
    auto *lower = new Page(QStringLiteral("lower"));
    const auto lowerOutcome = pushPage(w->navigator, lower);
    auto *deleted = new Page(QStringLiteral("deleted"));
    const auto deletedOutcome = pushPage(w->navigator, deleted);

    // Deleted without finish or a pop: the navigator has to notice, drop the page and show the one
    // below at once.
    delete deleted;
    EXPECT_EQ(w->navigator->topPage(), lower);
    EXPECT_EQ(w->navigator->currentWidget(), lower);
    ASSERT_TRUE(runUntil([&] { return deletedOutcome->done; }));
    EXPECT_FALSE(deletedOutcome->value.has_value());

    // Takes the navigator and the lower page with it. The pusher must still be resumed, and its
    // outcome can be read because it is shared and not owned by the window.
    w.reset();
    ASSERT_TRUE(runUntil([&] { return lowerOutcome->done; }));
    EXPECT_FALSE(lowerOutcome->value.has_value());
}
