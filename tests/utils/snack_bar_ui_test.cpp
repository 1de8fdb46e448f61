/*
 * Drives the snack bar on a real window: show puts a message up, SnackBar::of finds the window's
 * bar, and the tests read its text, kind, pixels and buttons. The bar is kept and reused from one
 * message to the next, so a pointer taken after the first message also serves for the second.
 * Where expiry matters, ManualClock or ScopedTimeFactor stands in for real waiting; several other
 * tests give the message 20 s so that it outlasts them.
 */
#include "ui_kit/snack_bar.h"

#include "support/known_points.h"
#include "support/run_task.h"
#include "support/screenshot.h"
#include "utils/async.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace tabulon;
using namespace std::chrono_literals;
using tabulon::test::ManualClock;
using tabulon::test::runUntil;

namespace {

struct SnackBarWindow {
    QMainWindow window;
    // The window has to be shown, since Qt reports a child as visible only while its ancestors
    // are.
    SnackBarWindow()
    {
        window.setCentralWidget(new QLabel(QStringLiteral("body")));
        window.resize(1024, 720);
        window.show();
    }
};

} // namespace

TEST(SnackBarTest, GreenMessageShowsAtTheBottomAndGoesAfterItsTime)
{
    // Made before the message is shown, so that its 3 s run on this clock.
    ManualClock clock;
    SnackBarWindow w;
    // The message is asked for on the central widget and found through the window: any widget
    // inside the window will do.
    SnackBar::show(w.window.centralWidget(), QStringLiteral("Saved"), SnackBar::Kind::success, 3s);
    SnackBar *bar = SnackBar::of(&w.window);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isShowing());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->text(), QStringLiteral("Saved"));
    EXPECT_EQ(bar->kind(), SnackBar::Kind::success);
    // At the requested height of 720, the bar's top must lie below 360.
    EXPECT_GT(bar->geometry().top(), w.window.height() / 2);
    test::saveScreenshot(&w.window, QStringLiteral("green"));
    const QImage image = bar->grab().toImage();
    EXPECT_EQ(image.pixelColor(2, image.height() / 2), SnackBar::colorOf(SnackBar::Kind::success));

    // At 2.999 s the message must still be up; the next millisecond completes the 3 s. Hiding may
    // take turns of the event loop, hence runUntil and not a direct check.
    clock.advance(3s - 1ms);
    EXPECT_TRUE(bar->isShowing());
    clock.advance(1ms);
    ASSERT_TRUE(runUntil([&] { return !bar->isShowing(); }, 5s));
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(bar->text(), QString());
}

TEST(SnackBarTest, EachKindPaintsItsOwnBackground)
{
    SnackBarWindow w;
    const struct {
        SnackBar::Kind kind;
        // Written as alpha, red, green, blue: 0xFF4CAF50 is opaque with red 4C, green AF and blue
        // 50.
        QRgb colour;
    } cases[] = {
        {SnackBar::Kind::neutral, 0xFF000000},
        {SnackBar::Kind::success, 0xFF4CAF50},
        {SnackBar::Kind::failure, 0xFFF44336},
        {SnackBar::Kind::warning, 0xFFFF9800},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.kind));
        // Each round replaces the message of the round before while its 20 s still run, so the
        // screenshot after the loop shows the last kind, the warning.
        SnackBar::show(&w.window, QStringLiteral("Referenced item not found"), c.kind, 20s);
        SnackBar *bar = SnackBar::of(&w.window);
        EXPECT_EQ(bar->kind(), c.kind);
        const QImage image = bar->grab().toImage();
        EXPECT_EQ(image.pixel(2, image.height() / 2), c.colour);
    }
    test::saveScreenshot(&w.window, QStringLiteral("warning"));
}

TEST(SnackBarTest, SecondMessageReplacesTheFirstAndKeepsItsOwnTime)
{
    ManualClock clock;
    SnackBarWindow w;
    SnackBar::show(&w.window, QStringLiteral("first"), SnackBar::Kind::neutral, 1s);
    SnackBar::show(&w.window, QStringLiteral("second"), SnackBar::Kind::failure, 10s);
    SnackBar *bar = SnackBar::of(&w.window);
    EXPECT_EQ(bar->text(), QStringLiteral("second"));
    EXPECT_EQ(bar->kind(), SnackBar::Kind::failure);
    EXPECT_EQ(w.window.findChildren<SnackBar *>().size(), 1);
    // The first message's time ends without hiding the second, which goes at the end of its own.
    clock.advance(10s - 1ms);
    // By now 9.999 s have passed, far beyond the first message's 1 s: a timer left over from it
    // would have hidden the bar.
    EXPECT_TRUE(bar->isShowing());
    EXPECT_EQ(bar->text(), QStringLiteral("second"));
    clock.advance(1ms);
    ASSERT_TRUE(runUntil([&] { return !bar->isShowing(); }, 5s));
}

TEST(SnackBarTest, AnErrorStaysUntilClosedWhereAMessageOfTheDefaultTimeGoes)
{
    // Every time ends at the next turn of the event loop: what would expire has by then.
    ScopedTimeFactor instant(0);
    SnackBarWindow w;
    SnackBar::show(&w.window, QStringLiteral("Saved"));
    SnackBar *bar = SnackBar::of(&w.window);
    ASSERT_TRUE(runUntil([&] { return !bar->isShowing(); }));

    SnackBar::showError(&w.window, QStringLiteral("Refused"));
    EXPECT_EQ(bar->kind(), SnackBar::Kind::failure);
    // Two turns of the loop give a zero-length timer, had one been started for the error, the
    // chance to fire.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar->isShowing());
    EXPECT_EQ(bar->text(), QStringLiteral("Refused"));
    // The buttons are found by object name, so renaming them in the bar breaks these lookups.
    auto *close = bar->findChild<QAbstractButton *>(QStringLiteral("snackBarClose"));
    ASSERT_NE(close, nullptr);
    ASSERT_TRUE(close->isVisible());
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(bar->isShowing());
}

TEST(SnackBarTest, ActionRunsOnceAndHidesTheMessageAndCloseButtonHidesIt)
{
    SnackBarWindow w;
    int pressed = 0;
    SnackBar::show(&w.window, QStringLiteral("Removed"), SnackBar::Kind::neutral, 20s,
                   SnackBar::Action{QStringLiteral("Undo"), [&] { ++pressed; }});
    SnackBar *bar = SnackBar::of(&w.window);
    auto *action = bar->findChild<QPushButton *>(QStringLiteral("snackBarAction"));
    ASSERT_TRUE(action && action->isVisible());
    // The close button exists even when it was not asked for; it is just hidden.
    EXPECT_FALSE(bar->findChild<QWidget *>(QStringLiteral("snackBarClose"))->isVisible());
    test::saveScreenshot(&w.window, QStringLiteral("action"));
    QTest::mouseClick(action, Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
    EXPECT_FALSE(bar->isShowing());

    // No action this time, but a close button: the action button left from the previous message
    // must be hidden again.
    SnackBar::show(&w.window, QStringLiteral("Closable"), SnackBar::Kind::neutral, 20s, std::nullopt, true);
    auto *close = bar->findChild<QWidget *>(QStringLiteral("snackBarClose"));
    ASSERT_TRUE(close->isVisible());
    EXPECT_FALSE(action->isVisible());
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(bar->isShowing());
}

TEST(SnackBarTest, MessageFromADialogShowsOnTheWindowBelowIt)
{
    SnackBarWindow w;
    // The dialog is a top-level window whose parent is the main window. A bar placed in the dialog
    // would vanish with it, so the message must land on the parent.
    QDialog dialog(&w.window);
    dialog.show();
    SnackBar::show(&dialog, QStringLiteral("from dialog"));
    EXPECT_EQ(SnackBar::of(&w.window)->text(), QStringLiteral("from dialog"));
    EXPECT_EQ(dialog.findChild<SnackBar *>(), nullptr);
}
