/*
 * Drives a sheet grid on screen with synthetic mouse and wheel events and with direct scroll bar
 * values, then checks its state, its pixels and its child dialogs. Each test shows its own grid
 * over a generated model at a fixed window size, because the expected rows, columns and offsets
 * depend on that size. Rows are 32 pixels high, so vertical offsets are written as multiples of
 * 32. The grid's state object is where the tests read the selection, the edited cell, the scroll
 * offset and the range of rows and columns in the window. Effects that arrive after the input call
 * are awaited by running the event loop.
 */
#include "data_editor/viewer/viewer_grid.h"

#include "data_editor/viewer/cells/cell_utils.h"

#include "data_editor/viewer/grid_headers.h"
#include "data_editor/viewer/grid_test_driver.h"
#include "data_editor/viewer/grid_test_models.h"
#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_fr.h"
#include "support/fake_shell_hooks.h"
#include "support/qstring_printer.h"
#include "support/run_task.h"
#include "support/screenshot.h"
#include "support/scoped_user_locale.h"
#include "utils/async.h"
#include "ui_kit/theme.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace tabulon;
using namespace tabulon::test;
namespace col = tabulon::test::grid_columns;

namespace {

// A positive count of notches turns the wheel towards the user and scrolls down, since 120 is one
// notch in Qt and the angle is negated. The event is sent, not posted, so the scroll bar can be
// read as soon as this returns.
void wheel(QWidget *target, int notches)
{
    const QPointF pos = target->rect().center();
    QWheelEvent event(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

// Renders the whole widget and cuts out the area, given in the widget's own coordinates. Two
// strips of equal size can then be compared pixel by pixel, even when they were taken at different
// places.
QImage strip(QWidget *widget, const QRect &area)
{
    return widget->grab().toImage().copy(area);
}

} // namespace

TEST(SheetGridTest, WindowFollowsTheBodyByBoundsThatMoveFourRowsOrMore)
{
    QList<QPoint> offsets;
    auto grid = showGrid(
        {.sheet = gridModelWithTextInRow(150, 7), .onScrollChanged = [&](QPoint offset) { offsets << offset; }},
        QSize(800, 600));
    SheetGridState *state = grid->state();
    EXPECT_EQ(state->visibleWindow().firstRow, 0);
    EXPECT_EQ(state->visibleWindow().lastRow, 24);
    // Showing the grid may already have changed the window, so the checks count from here and not
    // from zero.
    const int changes = state->windowChangeCount();

    // One notch moves three rows, 96 pixels. That is less than the four-row step, so the window
    // must stay as it is although the body has moved.
    wheel(grid->viewport(), 1);
    EXPECT_EQ(grid->verticalScrollBar()->value(), 3 * 32);
    EXPECT_EQ(state->windowChangeCount(), changes);

    // At 128 pixels the body is exactly four rows down, the smallest move that shifts the bounds:
    // the last row goes from 24 to 28 in a single change.
    grid->verticalScrollBar()->setValue(4 * 32);
    EXPECT_EQ(state->windowChangeCount(), changes + 1);
    EXPECT_EQ(state->visibleWindow().lastRow, 28);

    grid->horizontalScrollBar()->setValue(150);
    // The callback must have run at least once before last() is read, as that call needs a
    // non-empty list.
    ASSERT_FALSE(offsets.isEmpty());
    EXPECT_EQ(offsets.last(), QPoint(150, 128));
}

TEST(SheetGridTest, LastColumnsComeIntoTheWindowWhenTheirBoundIsHeldAtTheEdge)
{
    // 1280 wide: at the left the window ends at column 17; at the right end its bounds move by 2
    // only (0 → 2 and 17 → 19), yet columns 18 and 19 are then in view.
    auto grid = showGrid({.sheet = gridModelOfEveryKind(20)}, QSize(1280, 800));
    SheetGridState *state = grid->state();
    ASSERT_EQ(state->visibleWindow().lastColumn, 17);
    grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->maximum());
    EXPECT_EQ(state->visibleWindow().lastColumn, 19);
    // And they are painted: the last cell's frame is there.
    const QRect last = grid->cellRect(0, 19);
    // Samples the left edge of the cell ten pixels below its top, where the vertical frame line
    // runs. An unpainted column would leave another colour there.
    EXPECT_EQ(QColor(grid->viewport()->grab().toImage().pixel(last.left(), last.top() + 10)), QColor::fromRgba(material::grey300));
}

TEST(SheetGridTest, HeadersAndRowNumbersScrollWithTheBody)
{
    auto grid = showGrid({.sheet = gridModelOfEveryKind(100)}, QSize(800, 600));
    const int height = grid->rowHeaders()->height();
    const int width = grid->columnHeaders()->width();
    // Leaves out the first four rows (128 pixels) and, for the headers, the first 150 pixels.
    // Scrolling by exactly these distances brings the same content to the origin, so the later
    // strips must match these ones.
    const QImage rowsAtTop = strip(grid->rowHeaders(), QRect(0, 128, 50, height - 128));
    const QImage headersAtLeft = strip(grid->columnHeaders(), QRect(150, 0, width - 150, 32));

    // The wheel over the row numbers scrolls the body, and the numbers with it.
    wheel(grid->rowHeaders(), 1);
    EXPECT_EQ(grid->state()->scrollOffset().y(), 96);
    // An absolute value, so the 96 pixels already scrolled by the wheel do not add to it.
    grid->verticalScrollBar()->setValue(128);
    grid->horizontalScrollBar()->setValue(150);
    EXPECT_EQ(strip(grid->rowHeaders(), QRect(0, 0, 50, height - 128)), rowsAtTop);
    EXPECT_EQ(strip(grid->columnHeaders(), QRect(0, 0, width - 150, 32)), headersAtLeft);
}

TEST(SheetGridTest, DraggingTheSideBarMovesTheBody)
{
    auto grid = showGrid({.sheet = gridModelOfEveryKind(300)}, QSize(800, 600));
    QScrollBar *bar = grid->verticalScrollBar();
    EXPECT_EQ(bar->width(), SheetGridState::kSideStripWidth);
    // The filler sits above it, beside the column headers.
    EXPECT_EQ(bar->mapTo(grid.get(), QPoint(0, 0)).y(), SheetGridState::kHeaderHeight);

    // The style needs the bar's range, position and page step to work out where the handle is.
    // They are copied by hand because QScrollBar keeps its own initStyleOption protected.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->value();
    option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    QTest::mousePress(bar, Qt::LeftButton, {}, handle.center());
    QTest::mouseMove(bar, handle.center() + QPoint(0, 120));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, handle.center() + QPoint(0, 120));
    // The handle stands for a whole viewport within a much longer content, so 120 pixels of drag
    // move the body many times as far. Past 1000 pixels at least 31 rows have gone by, which
    // leaves room for the few rows the window keeps above the view.
    EXPECT_GT(grid->state()->scrollOffset().y(), 1000);
    EXPECT_GT(grid->state()->visibleWindow().firstRow, 20);
}

TEST(SheetGridTest, ClicksSelectCellsAndOpenWhatTheirColumnsCallFor)
{
    QStringList selected;
    auto grid = showGrid(
        {.sheet = gridModelOfEveryKind(50), .onCellSelected = [&](const QString &key) { selected << key; }},
        QSize(1280, 800));
    QStringList opened;
    grid->state()->setOpenerFactory(recordingOpeners(opened));

    // The text cell goes into editing at once and opens nothing. The picture and the paragraph
    // call an opener, recorded as the type followed by row and column. The reference and the
    // column without configuration are just selected.
    const SelectionCase cases[] = {
        {"text cell", 2, col::name, {}, true},
        {"virtual picture", 3, col::scan, {QStringLiteral("ColumnType.image 3,10")}},
        {"virtual reference", 4, col::manager, {}},
        {"paragraph", 5, col::notes, {QStringLiteral("ColumnType.paragraph 5,7")}},
        {"column without configuration", 6, 15, {}},
    };
    for (const SelectionCase &c : cases) {
        // Column 15 is reached from the right end and the other columns from the left, so that
        // each click lands on a cell in view.
        grid->horizontalScrollBar()->setValue(c.column == 15 ? grid->horizontalScrollBar()->maximum() : 0);
        opened.clear();
        click(*grid, c.row, c.column);
        EXPECT_EQ(grid->state()->selectedCell(), cellKey(c.row, c.column)) << c.name;
        EXPECT_EQ(selected.last(), cellKey(c.row, c.column)) << c.name;
        EXPECT_EQ(grid->state()->editingCell().has_value(), c.edits) << c.name;
        // Lets queued events run before the comparison, so an opener called after the click has
        // returned is still recorded, and so is one that should not have been called.
        QCoreApplication::processEvents();
        EXPECT_EQ(opened, c.opened) << c.name;
        // A click elsewhere would only end the edit.
        grid->state()->stopEditingWithoutSubmit();
    }

    // A double click opens a picture once: its first click did it already.
    grid->horizontalScrollBar()->setValue(0);
    opened.clear();
    doubleClick(*grid, 8, col::photo);
    QCoreApplication::processEvents();
    EXPECT_EQ(opened, QStringList{QStringLiteral("ColumnType.image 8,5")});
}

TEST(SheetGridTest, CursorFollowsTheCellUnderThePointer)
{
    auto grid = showGrid({.sheet = gridModelOfEveryKind(10)}, QSize(1280, 800));
    // Pairs a column with the cursor shape expected over its cells. The shape is read back from
    // the viewport, which has one cursor that changes as the pointer moves.
    const std::pair<int, Qt::CursorShape> cases[] = {{col::id, Qt::ForbiddenCursor}, {col::name, Qt::CrossCursor},
        {col::amount, Qt::PointingHandCursor}, {col::total, Qt::WhatsThisCursor}};
    for (const auto &[column, cursor] : cases) {
        // A move with a button held reaches the widget itself (without, Qt moves the real cursor).
        QTest::mousePress(grid->viewport(), Qt::RightButton, {}, QPoint(1, 1));
        QTest::mouseMove(grid->viewport(), centreOf(*grid, 3, column));
        QTest::mouseRelease(grid->viewport(), Qt::RightButton, {}, centreOf(*grid, 3, column));
        EXPECT_EQ(grid->viewport()->cursor().shape(), cursor) << column;
    }
}

TEST(SheetGridTest, FailedComputedCellShowsItsMessageAboveItsExpression)
{
    auto sheet = gridModelOfEveryKind(10);
    // The text after the marker is cut at its last blank line. Row 4 has no blank line, so all of
    // it is the message; row 5 has two, so "one" and "two" stay together as the message and "A +
    // B" becomes the expression.
    sheet->setCellForced(4, col::total, UIValue(QStringLiteral("__ERROR__msg")));
    sheet->setCellForced(5, col::total, UIValue(QStringLiteral("__ERROR__one\n\ntwo\n\nA + B")));
    auto grid = showGrid({.sheet = sheet}, QSize(1280, 800));

    struct Case {
        int row;
        QString message;
        QString expression;
    };
    const Case cases[] = {
        {3, QStringLiteral("Unknown column"), QStringLiteral("#AMOUNT * 2")},
        {4, QStringLiteral("msg"), QString()},
        {5, QStringLiteral("one\n\ntwo"), QStringLiteral("A + B")},
    };
    for (const Case &c : cases) {
        doubleClick(*grid, c.row, col::total);
        QCoreApplication::processEvents();
        const auto dialogs = grid->findChildren<QDialog *>(QStringLiteral("computedErrorDialog"));
        ASSERT_EQ(dialogs.size(), 1) << c.row << ": one dialog for a double click";
        QDialog *dialog = dialogs.first();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("errorMessage"))->text(), c.message);
        // The label may be absent when there is no expression. A null pointer is then read as an
        // empty string, which is what row 4 expects.
        const auto *expression = dialog->findChild<QLabel *>(QStringLiteral("errorExpression"));
        EXPECT_EQ(expression ? expression->text() : QString(), c.expression) << c.row;
        if (c.row == 3)
            saveScreenshot(dialog, QStringLiteral("grid-error-dialog"));
        // Dismissible: Escape closes it.
        QTest::keyClick(dialog, Qt::Key_Escape);
        // The dialog goes away through the event loop. Waiting for it matters to the next case,
        // which again counts exactly one dialog under the grid.
        EXPECT_TRUE(runUntil([&] { return grid->findChildren<QDialog *>().isEmpty(); })) << c.row;
        // The double click on a failed cell shows the dialog in place of selecting the cell.
        EXPECT_NE(grid->state()->selectedCell(), cellKey(c.row, col::total));
    }
}

TEST(SheetGridTest, GoToLastRowBringsTheLastRowWithDataToTheTop)
{
    const ScopedTimeFactor fast(0.01);
    struct Case {
        const char *name;
        int rowCount;
        std::optional<int> dataRow;
        int start;
        int expected; // -1: the bottom of the content
    };
    // Row 7 at the top means an offset of 7 * 32 = 224. With every row empty the target is the
    // top, and starting at 900 makes that a real move. In the short model row 15 would need 480
    // pixels, more than the bar allows, so the scroll ends at its maximum.
    const Case cases[] = {
        {"data in row 7 of 200", 200, 7, 0, 7 * 32},
        {"every row empty", 200, std::nullopt, 900, 0},
        {"a short model", 20, 15, 0, -1},
    };
    for (const Case &c : cases) {
        auto grid = showGrid({.sheet = gridModelWithTextInRow(c.rowCount, c.dataRow)}, QSize(800, 600));
        QScrollBar *bar = grid->verticalScrollBar();
        bar->setValue(c.start);
        pickNavigationItem(*grid, "last_row");
        const int expected = c.expected < 0 ? bar->maximum() : c.expected;
        // The bar reaches its target over several turns of the event loop, so its value is polled
        // instead of read once.
        EXPECT_TRUE(runUntil([&] { return bar->value() == expected; })) << c.name << ": at " << bar->value();
        if (c.expected < 0) {
            EXPECT_LT(bar->maximum(), 15 * 32) << c.name;
        }

        pickNavigationItem(*grid, "first_row");
        EXPECT_TRUE(runUntil([&] { return bar->value() == 0; })) << c.name;
    }
}

TEST(SheetGridTest, NavigationMenuOffersItsThreeItemsInEnglishAndFrench)
{
    const AppLocalizationsEn english;
    const AppLocalizationsFr french;
    // Declared after the two languages, so it is destroyed before them and its pointer to the
    // active one never outlives its target.
    const ScopedFakeShellHooks hooks;
    struct Case {
        const AppLocalizations *language;
        QString tooltip;
        QStringList items;
    };
    const Case cases[] = {
        {&english, QStringLiteral("Navigation menu"),
            {QStringLiteral("Go to first row"), QStringLiteral("Go to last row"), QStringLiteral("--"),
                QStringLiteral("Search cells")}},
        {&french, QStringLiteral("Menu de navigation"),
            {QStringLiteral("Aller à la première ligne"), QStringLiteral("Aller à la dernière ligne"),
                QStringLiteral("--"), QStringLiteral("Rechercher dans les cellules")}},
    };
    for (const Case &c : cases) {
        // The language is switched before the grid is built, and each language gets a grid of its
        // own.
        hooks->activeLocalizations = c.language;
        auto grid = showGrid({.sheet = gridModelOfEveryKind(5)}, QSize(800, 600));
        EXPECT_EQ(grid->navigationButton()->toolTip(), c.tooltip);
        QStringList texts;
        // A separator is recorded as two dashes, so the comparison covers its place among the
        // items as well as their order.
        for (QAction *action : grid->navigationMenu()->actions())
            texts << (action->isSeparator() ? QStringLiteral("--") : action->text());
        EXPECT_EQ(texts, c.items);
    }
}

TEST(SheetGridTest, SearchCellsAsksForTheSearchPanel)
{
    auto grid = showGrid({.sheet = gridModelOfEveryKind(5)}, QSize(800, 600));
    int asked = 0;
    QObject::connect(grid.get(), &SheetGrid::searchToggleRequested, [&] { ++asked; });
    pickNavigationItem(*grid, "search");
    EXPECT_EQ(asked, 1);
}

TEST(SheetGridTest, ANewModelKeepsTheGivenSelectionReloadsWidthsAndPullsTheOffsetBack)
{
    auto first = gridModelOfEveryKind(200);
    auto grid = showGrid({.sheet = first, .initialSelectedCell = QStringLiteral("1,1")}, QSize(800, 600));
    SheetGridState *state = grid->state();
    QScrollBar *bar = grid->verticalScrollBar();
    bar->setValue(bar->maximum());
    // The window starts some rows above the view, so its first row may not be clickable. Eight
    // rows further on lies a cell that is in sight.
    click(*grid, state->visibleWindow().firstRow + 8, col::name);
    const auto userSelection = state->selectedCell();

    // The same initial selection: the user's selection stays.
    auto reloaded = gridModelOfEveryKind(200);
    grid->updateSheet(reloaded, {reloaded}, QStringLiteral("1,1"));
    EXPECT_EQ(state->selectedCell(), userSelection);

    auto shorter = gridModelOfEveryKind(10);
    shorter->setColumnWidth(col::name, 260);
    // This initial selection differs from the "1,1" given before, so it replaces the user's
    // choice. The column width is taken from the new model in the same call.
    grid->updateSheet(shorter, {shorter}, QStringLiteral("2,2"));
    EXPECT_EQ(state->selectedCell(), QStringLiteral("2,2"));
    EXPECT_EQ(state->getColumnWidth(col::name), 260);
    QCoreApplication::processEvents();
    // The rows show in the body: the offset goes back to where the last row ends at its bottom.
    const int limit = std::max(0, 110 * 32 - grid->viewport()->height());
    EXPECT_EQ(bar->value(), limit);
    EXPECT_EQ(state->sheet(), shorter);
}

TEST(SheetGridTest, InitialScrollOffsetIsRestoredAfterTheFirstFrame)
{
    auto grid = showGrid({.sheet = gridModelOfEveryKind(300), .initialScrollOffset = QPoint(120, 640)}, QSize(800, 600));
    EXPECT_TRUE(runUntil([&] { return grid->state()->scrollOffset() == QPoint(120, 640); }));
    // Offset 640 puts row 20 at the top of the view; the window starts five rows earlier, at 15.
    EXPECT_EQ(grid->state()->visibleWindow().firstRow, 15);
}

TEST(SheetGridTest, ScreenshotOfEveryKindOfCell)
{
    // Pins the locale so that the picture does not vary with the settings of the machine.
    const ScopedUserLocale english(QStringLiteral("en"));
    auto grid = showGrid({.sheet = gridModelOfEveryKind(200)}, QSize(1280, 800));
    click(*grid, 2, col::name);
    const QString path = saveScreenshot(grid.get(), QStringLiteral("grid-cells"));
    EXPECT_FALSE(path.isEmpty());
    saveScreenshot(grid->navigationMenu(), QStringLiteral("grid-navigation-menu"));

    // A sheet shorter than the window, scrolled to its last columns: white past the content.
    auto shortSheet = gridModelOfEveryKind(5);
    // Twelve rows take 384 pixels, well short of the 800 pixel window, which leaves blank space
    // below them.
    shortSheet->rowCount = 12;
    grid->updateSheet(shortSheet, {shortSheet}, std::nullopt);
    grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->maximum());
    saveScreenshot(grid.get(), QStringLiteral("grid-short-sheet"));
}
