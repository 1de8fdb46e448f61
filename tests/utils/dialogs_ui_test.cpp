#include "utils/dialogs.h"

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
    QTimer::singleShot(0, [dialog] { delete dialog; });
    EXPECT_EQ(runTask(std::move(answer)), QDialog::Rejected);
}

TEST(DialogsTest, CallerOfADestroyedDialogResumesOnceItIsGone)
{
    QWidget parent;
    QPointer<QDialog> dialog = new QDialog(&parent);
    bool goneWhenResumed = false;
    auto caller = [](QPointer<QDialog> shown, bool *gone) -> QCoro::Task<> {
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

TEST(DialogsTest, NotDismissibleDialogIgnoresEscapeAndCloseUntilItsOwnAnswer)
{
    QDialog dialog;
    bool ignored = false;
    auto answer = showDialog(&dialog, false);
    QTimer::singleShot(0, &dialog, [&] {
        QTest::keyClick(&dialog, Qt::Key_Escape);
        dialog.close();
        ignored = dialog.isVisible();
        dialog.accept();
    });
    EXPECT_EQ(runTask(std::move(answer)), QDialog::Accepted);
    EXPECT_TRUE(ignored);

    // The guard goes with the answer: shown again as dismissible, Escape closes it.
    auto again = showDialog(&dialog);
    QTimer::singleShot(0, &dialog, [&dialog] { QTest::keyClick(&dialog, Qt::Key_Escape); });
    EXPECT_EQ(runTask(std::move(again)), QDialog::Rejected);
}
