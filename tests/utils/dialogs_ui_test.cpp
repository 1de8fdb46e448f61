/*
 * Checks that showDialog hands back a task which ends with the dialog's result, and that
 * menuPlaceUnder keeps a menu within its window. The dialog tests show the dialog, queue the
 * user's action on a zero timer and then let runTask turn the event loop until the task ends. The
 * action has to be queued before runTask, because the test goes no further until the task has
 * finished.
 */
#include "ui_kit/dialogs.h"

#include "support/run_task.h"

#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tabulon;
using tabulon::test::runTask;

TEST(DialogsTest, CompletesWithTheResultWithoutExec)
{
    QDialog dialog;
    auto answer = showDialog(&dialog);
    EXPECT_TRUE(dialog.isVisible());
    QTimer::singleShot(0, &dialog, &QDialog::accept);
    EXPECT_EQ(runTask(std::move(answer)), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(DialogsTest, DestroyedDialogCountsAsRejected)
{
    auto *dialog = new QDialog;
    auto answer = showDialog(dialog);
    // The timer has no context object because its callback deletes the dialog itself. No accept or
    // reject comes here, so the task has to notice the destruction.
    QTimer::singleShot(0, [dialog] { delete dialog; });
    EXPECT_EQ(runTask(std::move(answer)), QDialog::Rejected);
}

TEST(DialogsTest, CallerOfADestroyedDialogResumesOnceItIsGone)
{
    QWidget parent;
    QPointer<QDialog> dialog = new QDialog(&parent);
    bool goneWhenResumed = false;
    // The lambda captures nothing: a coroutine keeps its parameters in its own frame, while
    // captures live in the closure object and go with it.
    auto caller = [](QPointer<QDialog> shown, bool *gone) -> QCoro::Task<> {
        // A QPointer turns null only in the QObject destructor, so a caller resumed at an earlier
        // stage of the deletion would leave the flag false.
        co_await showDialog(shown);
        *gone = shown.isNull();
    };
    auto task = caller(dialog, &goneWhenResumed);
    QTimer::singleShot(0, &parent, [&parent] { delete parent.findChild<QDialog *>(); });
    runTask(std::move(task));
    EXPECT_TRUE(goneWhenResumed);
}

TEST(DialogsTest, DismissibleDialogClosesWithoutResultByEscapeAndByItsCloseButton)
{
    for (const bool byEscape : {true, false}) {
        QDialog dialog;
        auto answer = showDialog(&dialog);
        QTimer::singleShot(0, &dialog, [&dialog, byEscape] {
            if (byEscape)
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                dialog.close();
        });
        EXPECT_EQ(runTask(std::move(answer)), QDialog::Rejected) << (byEscape ? "Escape" : "close");
        EXPECT_FALSE(dialog.isVisible());
    }
}

// The window's close button does not end a dialog that must be answered; Escape does, as it ends
// every dialog, so that a keyboard user is never held in one.
TEST(DialogsTest, NotDismissibleDialogIgnoresTheCloseButtonButNotEscape)
{
    QDialog dialog;
    bool ignored = false;
    auto answer = showDialog(&dialog, false);
    QTimer::singleShot(0, &dialog, [&] {
        dialog.close();
        // Read between close() and accept(), since accept() hides the dialog whatever close() did.
        ignored = dialog.isVisible();
        dialog.accept();
    });
    EXPECT_EQ(runTask(std::move(answer)), QDialog::Accepted);
    EXPECT_TRUE(ignored);

    // The same dialog was accepted just before, so Rejected here also shows that the earlier
    // result is not carried over.
    auto escaped = showDialog(&dialog, false);
    QTimer::singleShot(0, &dialog, [&dialog] { QTest::keyClick(&dialog, Qt::Key_Escape); });
    EXPECT_EQ(runTask(std::move(escaped)), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());

    // The guard goes with the answer: shown again as dismissible, Escape closes it.
    auto again = showDialog(&dialog);
    QTimer::singleShot(0, &dialog, [&dialog] { QTest::keyClick(&dialog, Qt::Key_Escape); });
    EXPECT_EQ(runTask(std::move(again)), QDialog::Rejected);
}

TEST(DialogsTest, AMenuUnderItsAnchorStaysInsideTheWindow)
{
    // A 1600 × 1000 window at (100, 50); menus of 250 × 300 but one.
    const QRect window(100, 50, 1600, 1000);
    struct Case {
        const char *name;
        QRect anchor;
        QSize menu;
        QPoint place;
    };
    const Case cases[] = {
        {"room everywhere: at the anchor's left edge, under it", {400, 100, 40, 40}, {250, 300}, {400, 140}},
        {"at the right edge: moved left to end with the window", {1650, 100, 40, 40}, {250, 300}, {1450, 140}},
        {"at the bottom: above the anchor", {400, 900, 40, 40}, {250, 300}, {400, 600}},
        {"in the bottom right corner: both", {1660, 1000, 40, 40}, {250, 300}, {1450, 700}},
        {"a menu wider than the window: at its left edge", {200, 100, 40, 40}, {1700, 300}, {100, 140}},
    };
    // The window spans x 100 to 1700 and y 50 to 1050. At the right edge the menu starts at 1700 -
    // 250 = 1450. At the bottom, 940 + 300 = 1240 would pass 1050, so the menu goes above the
    // anchor, at 900 - 300 = 600.
    for (const Case &c : cases)
        EXPECT_EQ(menuPlaceUnder(c.anchor, c.menu, window), c.place) << c.name;
}
