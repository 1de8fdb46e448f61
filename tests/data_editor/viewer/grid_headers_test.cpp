// The row numbers and column headers as a person uses them: selection, menus, resizing.

#include "data_editor/viewer/grid_headers.h"

#include "data_editor/viewer/grid_header_driver.h"
#include "data_editor/viewer/grid_test_models.h"
#include "support/qstring_printer.h"
#include "support/screenshot.h"
#include "ui_kit/color_utils.h"

#include <QPainter>
#include <QScrollBar>
#include <gtest/gtest.h>

using namespace tabulon;
using namespace tabulon::test;
namespace col = tabulon::test::grid_columns;

namespace {

// The grid as shown, with the open menu drawn where it stands.
QImage gridWithMenu(SheetGrid &grid, QMenu *menu)
{
    // Grabbing the grid renders that widget and its children, so an open menu, being a window of
    // its own, is missing from the image and has to be painted in afterwards.
    QImage image = grid.grab().toImage();
    if (menu) {
        QPainter painter(&image);
        // The menu's position is in screen coordinates. Taking away the grid's own screen origin
        // gives its place in the image, and whatever reaches past the grid's edges is cut off.
        painter.drawPixmap(menu->pos() - grid.mapToGlobal(QPoint(0, 0)), menu->grab());
    }
    return image;
}

} // namespace

// Rows are indexed from 0 but labelled from 1, so a sheet of 40 rows ends with index 39 and the
// text "40".
TEST_F(GridHeaderTest, RowNumbersCountFromOneAndEndAtTheLastRow)
{
    auto sheet = gridModelWithTextInRow(40, 3);
    showWithHeaders(sheet, QSize(800, 600));
    QList<RowHeader> headers = state()->buildVisibleRowHeaders();
    ASSERT_FALSE(headers.isEmpty());
    EXPECT_EQ(headers.first(), (RowHeader{0, 0, QStringLiteral("1"), false}));

    // The state lists the headers in view, so the last row is in the list only after scrolling to
    // the bottom.
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    headers = state()->buildVisibleRowHeaders();
    EXPECT_EQ(headers.last().row, 39);
    EXPECT_EQ(headers.last().text, QStringLiteral("40"));
    // The top is measured from the first row of the sheet and not from the viewport: 39 rows of 32
    // pixels put it at 1248 even though the body is scrolled.
    EXPECT_EQ(headers.last().top, 39 * 32);
    // Index 40 is the first one past the end. It gives an empty optional, which callers must check
    // before they use the rectangle.
    EXPECT_FALSE(grid->rowHeaders()->headerRect(40));
}

// A row, a column and a cell exclude one another as the selection. The test starts from a selected
// column, moves to a row, clears it, and then goes from a cell to a row.
TEST_F(GridHeaderTest, RowHeaderClickSelectsTheRowAndASecondClickClearsIt)
{
    showWithHeaders(gridModelOfEveryKind(20));
    click(*grid, 2, col::ordered);
    // Leaves any edit the click opened without a commit, so that the column is selected from a
    // quiet grid.
    grid->state()->stopEditingWithoutSubmit();
    selectColumn(*grid, col::amount);
    ASSERT_EQ(state()->selectedColumn(), col::amount);
    // Drops what the set-up recorded, so the list below counts from the row click alone.
    selections.clear();

    clickRowHeader(*grid, 4);
    EXPECT_EQ(state()->selectedRow(), 4);
    EXPECT_EQ(state()->selectedColumn(), std::nullopt);
    EXPECT_EQ(state()->selectedCell(), std::nullopt);
    // One empty string is recorded: selecting a row reports once that no cell is selected.
    EXPECT_EQ(selections, QStringList{QString()});
    // The row's cells show it.
    EXPECT_TRUE(state()->cellFace(4, col::name).border.color == ColorUtils::getGridBorderColor(grid.get()));
    // The menu button exists while its row is selected. Its rectangle is empty again after the
    // second click.
    EXPECT_TRUE(grid->rowHeaders()->menuButtonRect(4));

    clickRowHeader(*grid, 4);
    EXPECT_EQ(state()->selectedRow(), std::nullopt);
    EXPECT_FALSE(grid->rowHeaders()->menuButtonRect(4));
    EXPECT_EQ(selections, QStringList{QString()}) << "clearing tells nothing";

    // Selecting a row after a cell clears the cell.
    click(*grid, 6, col::id);
    clickRowHeader(*grid, 7);
    EXPECT_EQ(state()->selectedCell(), std::nullopt);
    EXPECT_EQ(state()->selectedRow(), 7);
}

TEST_F(GridHeaderTest, SelectingARowOrAColumnCommitsTheOpenEditFirstAndTheFieldKeepsItsFocus)
{
    showWithHeaders(gridModelForEditing(20));
    // A fresh gate keeps the commit unanswered until it is opened, which lets the test look at the
    // grid between the submit and the answer.
    recorder.gate = OneShotEvent();
    editWithFocus(2, col::name, QStringLiteral("typed"));

    clickRowHeader(*grid, 5);
    EXPECT_EQ(state()->selectedRow(), 5);
    // The row is selected without waiting for the answer. The one submitted change still names
    // cell (2, name), where the text was typed, and not the newly selected row 5.
    ASSERT_EQ(recorder.calls.size(), 1);
    EXPECT_EQ(recorder.calls.first(), (CellChange{2, col::name, QStringLiteral("typed")}));
    // The header takes no focus away while the commit waits.
    EXPECT_TRUE(field() && field()->hasFocus());
    // The edit ends, and the model holds the text, once the held commit is answered.
    recorder.openGate();
    EXPECT_TRUE(waitForNoEdit());
    EXPECT_EQ(model->cellText(2, col::name), QStringLiteral("typed"));

    editWithFocus(3, col::name, QStringLiteral("again"));
    selectColumn(*grid, col::amount);
    // The count runs on from the first commit, so 2 means that selecting the column submitted the
    // second edit exactly once.
    EXPECT_EQ(recorder.calls.size(), 2);
    EXPECT_TRUE(waitForNoEdit());
    EXPECT_EQ(model->cellText(3, col::name), QStringLiteral("again"));
}

TEST_F(GridHeaderTest, RightClickOnAnotherRowOpensItsMenuAndLeavesTheSelection)
{
    showWithHeaders(gridModelOfEveryKind(20));
    clickRowHeader(*grid, 1);
    // Row 1 stays selected while row 4 gets the menu, so the two can be told apart in everything
    // that follows.
    clickRowHeader(*grid, 4, Qt::RightButton);

    GridHeaderMenu *menu = openHeaderMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), QStringLiteral("rowMenu"));
    EXPECT_EQ(menuTexts(menu), QStringList{QStringLiteral("Remove Row")});
    EXPECT_EQ(state()->selectedRow(), 1);

    pickHeaderMenuEntry("remove_row");
    ASSERT_TRUE(headerCalls.waitForAnswers(1));
    // The entry acts on the row whose menu was opened, 4, and not on the selected row 1.
    EXPECT_EQ(headerCalls.calls, QList<HeaderCall>{(HeaderCall{QStringLiteral("onRowRemoved"), 4})});
    EXPECT_TRUE(runUntil([&] { return !state()->selectedRow(); })) << "a removal clears the selected row";
}

TEST_F(GridHeaderTest, SelectedRowsButtonOpensTheMenuBesideTheHeader)
{
    showWithHeaders(gridModelOfEveryKind(20), QSize(700, 500));
    clickRowHeader(*grid, 3);
    clickRowMenuButton(*grid, 3);
    GridHeaderMenu *menu = openHeaderMenu();
    ASSERT_NE(menu, nullptr);
    const QRect header = *grid->rowHeaders()->headerRect(3);
    // The expected place is worked out in window coordinates first and turned into screen
    // coordinates last, because a menu's position is a screen position. The offset of 37 down is 5
    // more than the 32 pixels of a row.
    const QPoint headerInWindow = grid->rowHeaders()->mapTo(grid->window(), header.topLeft());
    // 10 right of the header (the strip is wider than 50 for 120 rows: the number and the button).
    EXPECT_EQ(menu->pos(), grid->window()->mapToGlobal(headerInWindow + QPoint(header.width() + 10, 37)));
    EXPECT_EQ(state()->selectedRow(), 3);
    closeHeaderMenu(*grid);
}

// A single click is held back for the double-click interval, since at the first press it can't yet
// be known whether a second follows. A test must therefore wait for the selection and can't read
// it right after the click.
TEST_F(GridHeaderTest, ColumnHeaderClickWaitsForTheDoubleClickAndTheDoubleClickOpensTheMenuUnderIt)
{
    showWithHeaders(gridModelOfEveryKind(20));
    clickColumnHeader(*grid, col::client);
    EXPECT_EQ(state()->selectedColumn(), std::nullopt) << "not before the double-click interval";
    EXPECT_TRUE(runUntil([&] { return state()->selectedColumn() == col::client; }));
    EXPECT_EQ(selections, QStringList{QString()});
    EXPECT_TRUE(grid->columnHeaders()->menuButtonRect(col::client));

    // A double click on another column: its menu under its header, the selection as it was.
    doubleClickColumnHeader(*grid, col::amount);
    GridHeaderMenu *menu = openHeaderMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), QStringLiteral("columnMenu"));
    const QRect header = *grid->columnHeaders()->headerRect(col::amount);
    const QPoint headerInWindow = grid->columnHeaders()->mapTo(grid->window(), header.topLeft());
    // Unlike the row menu, which opens past the header's right edge, this one starts 10 pixels
    // inside the header's left edge and 37 below its top.
    EXPECT_EQ(menu->pos(), grid->window()->mapToGlobal(headerInWindow + QPoint(10, 37)));
    closeHeaderMenu(*grid);
    // Past the interval in which the first click of the pair would have acted.
    waitPast(std::chrono::milliseconds(QApplication::doubleClickInterval()));
    // Had the first click of the pair still been pending, it would by now have moved the selection
    // to the amount column.
    EXPECT_EQ(state()->selectedColumn(), col::client);

    // A second click clears the selection.
    clickColumnHeader(*grid, col::client);
    EXPECT_TRUE(runUntil([&] { return !state()->selectedColumn(); }));
    // Still the single entry from the first selection: clearing a column is as silent as clearing
    // a row.
    EXPECT_EQ(selections, QStringList{QString()});
}

TEST_F(GridHeaderTest, RightClickOpensAColumnsMenuAtThePointerOnlyWhenTheColumnIsConfigured)
{
    showWithHeaders(gridModelOfEveryKind(20));
    // Another column is selected beforehand, so it shows if a right click changes the selection.
    selectColumn(*grid, col::name);
    // A column far enough from the screen's right edge for the whole menu to open at the pointer.
    const QPoint at = columnHeaderCentre(*grid, col::client);
    // The click is sent to a known point instead of through the driver's helper, because the
    // menu's position is compared with that same point.
    QTest::mouseClick(grid->columnHeaders(), Qt::RightButton, {}, at);
    GridHeaderMenu *menu = openHeaderMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->pos(), grid->columnHeaders()->mapToGlobal(at));
    // The names are compared in menu order, with "--" standing for a separator.
    EXPECT_EQ(menuEntryNames(menu),
        (QStringList{"add_virtual_column_after", "--", "add_column_before", "add_column_after", "edit_column",
            "move_column_left", "move_column_right", "delete_column"}));
    EXPECT_EQ(state()->selectedColumn(), col::name);
    closeHeaderMenu(*grid);

    // A column without configuration: selectable, with its letters and lock, but no menu.
    grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->maximum());
    // Column letters count from A at index 0, so index 17 is R, the eighteenth letter.
    const int empty = 17;
    const auto headers = state()->buildVisibleColumnHeaders();
    // The list holds the columns in view and the grid is scrolled to its right end, so a column's
    // place in the list is not its index and it has to be looked up.
    const auto found = std::find_if(headers.begin(), headers.end(), [&](const ColumnHeader &h) { return h.column == empty; });
    ASSERT_NE(found, headers.end());
    EXPECT_EQ(found->name, QStringLiteral("R"));
    EXPECT_TRUE(found->readOnly);
    EXPECT_FALSE(found->customName);
    clickColumnHeader(*grid, empty, Qt::RightButton);
    EXPECT_EQ(openHeaderMenu(), nullptr);
    doubleClickColumnHeader(*grid, empty);
    EXPECT_EQ(openHeaderMenu(), nullptr);
    selectColumn(*grid, empty);
    EXPECT_FALSE(grid->columnHeaders()->menuButtonRect(empty)) << "no button without a menu";
}

TEST_F(GridHeaderTest, ColumnHeadersShowTheirKindNameAndLock)
{
    showWithHeaders(gridModelOfEveryKind(5));
    selectColumn(*grid, col::total);
    const auto headers = state()->buildVisibleColumnHeaders();
    // Guards the indexing below. List places equal column indexes here because the body is not
    // scrolled and the list starts with column 0.
    ASSERT_GT(headers.size(), col::total);
    EXPECT_EQ(headers[col::id], (ColumnHeader{col::id, 0, 100, QStringLiteral("ID"), true, ColumnType::text, true, false, false}));
    EXPECT_EQ(headers[col::name].width, 140);
    // The amount column starts where the two before it end: 100 for the ID plus 140 for the name.
    EXPECT_EQ(headers[col::amount].left, 240);
    EXPECT_EQ(headers[col::amount].type, ColumnType::number);
    EXPECT_FALSE(headers[col::amount].readOnly);
    // The left edge is taken from the header under test, so this comparison checks its other
    // fields and says nothing about its position.
    EXPECT_EQ(headers[col::total], (ColumnHeader{col::total, headers[col::total].left, 100, QStringLiteral("Total"), true,
                                         ColumnType::number, true, true, true}));
}

// The limits apply at every step and not just on release. Dragging by 500 stops at 500, and the
// following −100 counts from there, giving 400; counted from the pointer's whole travel it would
// end at the starting width plus 400.
TEST_F(GridHeaderTest, DraggingAColumnBorderResizesItBetweenFiftyAndFiveHundred)
{
    showWithHeaders(gridModelOfEveryKind(5));
    struct Case {
        const char *name;
        int column;
        QList<int> steps;
        double width;
        // Whether the width change is reported. A drag that ends at the width it began with, such
        // as 40 out and 40 back, reports nothing.
        bool told;
    };
    const Case cases[] = {
        {"narrower, stopped at 50", col::amount, {-30, -40, -20}, 50, true},
        {"wider, stopped at 500", col::client, {150, 150, 150, 150}, 500, true},
        {"past the limit and back", col::ordered, {500, -100}, 400, true},
        {"press and release", col::notes, {}, 180, false},
        {"there and back", col::owner, {40, -40}, 100, false},
    };
    for (const Case &c : cases) {
        headerCalls.calls.clear();
        // The list of calls is emptied for each case but the count of answers keeps growing, so
        // the wait below asks for one more than the count before the drag.
        const int answered = headerCalls.answered;
        const double start = state()->getColumnWidth(c.column);
        const double nextLeft = state()->getColumnLeft(c.column + 1);
        dragColumnBorder(*grid, c.column, c.steps);
        EXPECT_EQ(state()->getColumnWidth(c.column), c.width) << c.name;
        // The next column follows.
        EXPECT_EQ(state()->getColumnLeft(c.column + 1), nextLeft + c.width - start) << c.name;
        // An empty value means the release has ended the drag.
        EXPECT_EQ(state()->resizingColumn(), std::nullopt) << c.name;
        if (c.told) {
            ASSERT_TRUE(headerCalls.waitForAnswers(answered + 1)) << c.name;
            EXPECT_EQ(headerCalls.calls,
                QList<HeaderCall>{(HeaderCall{QStringLiteral("onColumnWidthChanged"), c.column, QString::number(c.width)})})
                << c.name;
            EXPECT_EQ(model->columnWidths().at(c.column), c.width) << c.name;
        } else {
            // Gives a report that was merely queued the chance to arrive before its absence is
            // checked.
            QCoreApplication::processEvents();
            EXPECT_TRUE(headerCalls.calls.isEmpty()) << c.name;
        }
    }
    // Over the handle the pointer says it resizes.
    const QPoint handle = grid->columnHeaders()->resizeHandleRect(col::name)->center();
    // A move with no button held, built by hand and delivered directly, so the cursor shape
    // depends on the hovered place alone and not on a drag.
    QMouseEvent move(QEvent::MouseMove, handle, grid->columnHeaders()->mapToGlobal(handle), Qt::NoButton, Qt::NoButton,
        Qt::NoModifier);
    QApplication::sendEvent(grid->columnHeaders(), &move);
    EXPECT_EQ(grid->columnHeaders()->cursor().shape(), Qt::SplitHCursor);
    const QPoint inside = columnHeaderCentre(*grid, col::name);
    QMouseEvent over(QEvent::MouseMove, inside, grid->columnHeaders()->mapToGlobal(inside), Qt::NoButton, Qt::NoButton,
        Qt::NoModifier);
    QApplication::sendEvent(grid->columnHeaders(), &over);
    EXPECT_EQ(grid->columnHeaders()->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(GridHeaderTest, ScreenshotsOfTheHeaderMenus)
{
    for (const std::string language : {"en", "fr"}) {
        useLanguage(language);
        const QString suffix = language == "fr" ? QStringLiteral("-fr") : QString();
        // As large as the offscreen screen: a menu is kept inside it.
        showWithHeaders(gridModelOfEveryKind(30), QSize(800, 600));
        // Scrolls to the notes column so that the header clicked next is in view.
        grid->horizontalScrollBar()->setValue(int(state()->getColumnLeft(col::notes)));

        selectColumn(*grid, col::scan);
        clickColumnMenuButton(*grid, col::scan);
        GridHeaderMenu *menu = openHeaderMenu();
        ASSERT_NE(menu, nullptr);
        // This column gets the entries for a virtual column, a different list from the client
        // column's in the right-click test.
        EXPECT_EQ(menuEntryNames(menu),
            (QStringList{"add_virtual_column_before", "add_virtual_column_after", "move_virtual_column_left",
                "move_virtual_column_right", "--", "edit_column", "delete_column"}));
        // The pictures are saved for people to look at: the test asks for a non-empty result and
        // compares no pixels.
        EXPECT_FALSE(saveScreenshotImage(gridWithMenu(*grid, menu), QStringLiteral("grid-column-menu") + suffix).isEmpty());
        closeHeaderMenu(*grid);

        clickRowHeader(*grid, 4);
        clickRowMenuButton(*grid, 4);
        menu = openHeaderMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_FALSE(saveScreenshotImage(gridWithMenu(*grid, menu), QStringLiteral("grid-row-menu") + suffix).isEmpty());
        closeHeaderMenu(*grid);
    }
}

TEST_F(GridHeaderTest, RowNumbersOfSixDigitsFitTheirHeaderBesideTheMenuButton)
{
    struct Case {
        int rows;
        // The highest number the strip must fit, equal to the row count because labels start at 1.
        int widest;
    };
    // The strip is 50 pixels at least, and as wide as the highest number beside the button needs.
    const Case cases[] = {{40, 40}, {100100, 100100}};
    for (const Case &c : cases) {
        auto sheet = gridModelWithTextInRow(c.rows, 3);
        showWithHeaders(sheet, QSize(800, 600));
        grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        const int last = c.rows - 1;
        // Selecting the row brings out its menu button, without which there would be nothing for
        // the number to collide with.
        clickRowHeader(*grid, last);
        ASSERT_EQ(state()->selectedRow(), last);
        const std::optional<QRect> header = grid->rowHeaders()->headerRect(last);
        const std::optional<QRect> button = grid->rowHeaders()->menuButtonRect(last);
        ASSERT_TRUE(header && button) << c.rows;
        // The number is measured with the size and weight set here. They must agree with what the
        // header paints, or the comparison below proves nothing.
        QFont font = grid->rowHeaders()->font();
        font.setPixelSize(12);
        font.setWeight(QFont::Medium);
        // The number, left-aligned 4 pixels in, ends before the button begins.
        const int numberRight = header->left() + 4 + QFontMetrics(font).horizontalAdvance(QString::number(c.widest));
        EXPECT_LT(numberRight, button->left()) << c.rows;
        // The strip, the state and the left edge of the cells must share one width, otherwise the
        // cells would overlap the strip or leave a gap beside it.
        EXPECT_EQ(grid->rowHeaders()->width(), state()->rowHeaderWidth()) << c.rows;
        EXPECT_EQ(grid->viewport()->geometry().left(), state()->rowHeaderWidth()) << c.rows;
        EXPECT_GE(state()->rowHeaderWidth(), SheetGridState::kRowHeaderWidth) << c.rows;
        // Only the sheet with six-digit numbers is worth a picture.
        if (c.rows > 1000) {
            EXPECT_FALSE(saveScreenshot(grid.get(), QStringLiteral("grid-six-digit-row")).isEmpty());
        }
    }
}
