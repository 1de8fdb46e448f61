// The log viewer in its dialog over a window: what it shows, the refresh loop that follows the
// end, stop and start, and the end of the loop with the dialog.

#include "settings/view_debug_widget.h"

#include "support/known_points.h"
#include "support/run_task.h"
#include "support/screenshot.h"
#include "utils/async.h"
#include "utils/logger.h"

#include <QDialog>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Loop periods are 100 ms and the start 200 ms in product time; 20 and 40 ms here.
constexpr double kFactor = 0.2;

class ViewDebugWidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Logger::resetForTesting();
        Logger::setConsoleOutput(false);
        window = std::make_unique<QWidget>();
        window->setGeometry(0, 0, 900, 640);
        window->show();
    }
    void TearDown() override
    {
        if (dialog())
            dialog()->reject();
        if (task) {
            EXPECT_TRUE(runUntil([&] { return task->isReady(); }));
        }
        window.reset();
        Logger::setConsoleOutput(true);
        Logger::resetForTesting();
    }

    // Opens the viewer as the settings page does; the viewer once shown.
    ViewDebugWidget *open()
    {
        task.emplace(ViewDebugWidget::showInDialog(window.get()));
        EXPECT_TRUE(runUntil([&] { return dialog() && dialog()->isVisible(); }));
        return dialog() ? dialog()->findChild<ViewDebugWidget *>() : nullptr;
    }
    QDialog *dialog() const { return window->findChild<QDialog *>(QStringLiteral("debugLogDialog")); }

    static void addLines(int count, const QString &prefix = QStringLiteral("line "))
    {
        for (int i = 0; i < count; ++i)
            Logger::storeMsg(prefix + QString::number(i));
    }
    // Waits for `more` refreshes of the loop after the present one.
    static bool refreshed(const ViewDebugWidget &viewer, int more = 1)
    {
        const int target = viewer.refreshCount() + more;
        return runUntil([&] { return viewer.refreshCount() >= target; });
    }

    ScopedTimeFactor factor{kFactor};
    std::unique_ptr<QWidget> window;
    std::optional<QCoro::Task<>> task;
};

} // namespace

TEST_F(ViewDebugWidgetTest, AnEmptyLogShowsOnlyTheTwoButtons)
{
    ViewDebugWidget *viewer = open();
    ASSERT_TRUE(viewer);
    EXPECT_EQ(dialog()->geometry(), window->geometry().adjusted(10, 10, -10, -10));
    EXPECT_FALSE(viewer->view()->isVisible());
    EXPECT_TRUE(viewer->findChild<QToolButton *>(QStringLiteral("stopButton"))->isVisible());
    EXPECT_TRUE(viewer->findChild<QToolButton *>(QStringLiteral("startButton"))->isVisible());
    EXPECT_TRUE(viewer->findChild<QToolButton *>(QStringLiteral("stopButton"))->text().isEmpty());
    saveScreenshot(dialog(), QStringLiteral("log-viewer-empty"));

    // The first line appears with the next refresh.
    Logger::storeMsg(QStringLiteral("first line"));
    ASSERT_TRUE(refreshed(*viewer));
    EXPECT_TRUE(viewer->view()->isVisible());
    EXPECT_EQ(viewer->view()->toPlainText(), QStringLiteral("first line"));
}

TEST_F(ViewDebugWidgetTest, LinesAreShownOldestFirstAndALongOneIsNotWrapped)
{
    Logger::storeMsg(QStringLiteral("oldest"));
    Logger::storeMsg(QStringLiteral("x").repeated(2000));
    Logger::storeMsg(QStringLiteral("newest"));
    ViewDebugWidget *viewer = open();
    ASSERT_TRUE(viewer);
    QPlainTextEdit *view = viewer->view();
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_EQ(view->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(view->document()->lineCount(), 3);
    EXPECT_TRUE(view->toPlainText().startsWith(QStringLiteral("oldest\n")));
    EXPECT_TRUE(view->toPlainText().endsWith(QStringLiteral("\nnewest")));
    // Read sideways.
    EXPECT_GT(view->horizontalScrollBar()->maximum(), 0);
    saveScreenshot(dialog(), QStringLiteral("log-viewer-lines"));
}

TEST_F(ViewDebugWidgetTest, RunningFollowsTheEndStoppedStaysWhereTheUserScrolled)
{
    ManualClock clock;
    addLines(300);
    ViewDebugWidget *viewer = open();
    ASSERT_TRUE(viewer);
    QScrollBar *bar = viewer->view()->verticalScrollBar();
    clock.advance(ViewDebugWidget::kStartDelay + ViewDebugWidget::kPeriod);
    ASSERT_EQ(viewer->refreshCount(), 1);
    EXPECT_EQ(bar->value(), bar->maximum());

    // The user scrolls up; the next refresh returns to the last line, new lines included.
    bar->setValue(0);
    addLines(5, QStringLiteral("late "));
    clock.advance(ViewDebugWidget::kPeriod);
    ASSERT_EQ(viewer->refreshCount(), 2);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(viewer->view()->toPlainText().endsWith(QStringLiteral("late 4")));

    // Stopped: neither grows nor moves.
    ASSERT_TRUE(viewer->findChild<QToolButton *>(QStringLiteral("stopButton")));
    QTest::mouseClick(viewer->findChild<QToolButton *>(QStringLiteral("stopButton")), Qt::LeftButton);
    EXPECT_FALSE(viewer->running());
    bar->setValue(40);
    const int refreshes = viewer->refreshCount();
    const QString shown = viewer->view()->toPlainText();
    addLines(5, QStringLiteral("unseen "));
    clock.advance(8 * ViewDebugWidget::kPeriod);
    EXPECT_EQ(viewer->refreshCount(), refreshes);
    EXPECT_EQ(bar->value(), 40);
    EXPECT_EQ(viewer->view()->toPlainText(), shown);
}

TEST_F(ViewDebugWidgetTest, StartWhileRunningChangesNothingAndAfterStopResumesAfterTheStartDelay)
{
    ManualClock clock;
    addLines(20);
    ViewDebugWidget *viewer = open();
    ASSERT_TRUE(viewer);
    auto *start = viewer->findChild<QToolButton *>(QStringLiteral("startButton"));
    auto *stop = viewer->findChild<QToolButton *>(QStringLiteral("stopButton"));
    clock.advance(ViewDebugWidget::kStartDelay + ViewDebugWidget::kPeriod);
    ASSERT_EQ(viewer->refreshCount(), 1);

    // A second loop would double the pace: ten periods still bring ten refreshes.
    QTest::mouseClick(start, Qt::LeftButton);
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_TRUE(viewer->running());
    clock.advance(10 * ViewDebugWidget::kPeriod);
    EXPECT_EQ(viewer->refreshCount(), 11);

    // Stop, then start: the first refresh comes after the start delay and one period.
    QTest::mouseClick(stop, Qt::LeftButton);
    clock.advance(3 * ViewDebugWidget::kPeriod);
    const int stopped = viewer->refreshCount();
    EXPECT_EQ(stopped, 11);
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_TRUE(viewer->running());
    clock.advance(ViewDebugWidget::kStartDelay + ViewDebugWidget::kPeriod - 1ms);
    EXPECT_EQ(viewer->refreshCount(), stopped);
    clock.advance(1ms);
    EXPECT_EQ(viewer->refreshCount(), stopped + 1);
}

TEST_F(ViewDebugWidgetTest, ClosingTheDialogEndsTheLoop)
{
    ManualClock clock;
    addLines(20);
    ViewDebugWidget *viewer = open();
    ASSERT_TRUE(viewer);
    clock.advance(ViewDebugWidget::kStartDelay + ViewDebugWidget::kPeriod);
    ASSERT_EQ(viewer->refreshCount(), 1);
    QPointer<ViewDebugWidget> kept(viewer);
    QTest::keyClick(dialog(), Qt::Key_Escape);
    // Stopped as the dialog closes, then gone with it.
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->running());
    const int refreshes = kept->refreshCount();
    clock.advance(3 * ViewDebugWidget::kPeriod);
    if (kept) {
        EXPECT_EQ(kept->refreshCount(), refreshes);
    }
    ASSERT_TRUE(runUntil([&] { return task->isReady(); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(kept);
}
