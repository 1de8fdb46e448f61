#include "utils/dialogs.h"

#include "support/run_task.h"

#include <QDialog>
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
