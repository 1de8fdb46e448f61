// The data management page's keyboard, as a spreadsheet's, over the local service: what is typed
// after a click is never lost, Escape drops an edit and never leaves the page, the keyboard stays
// in the grid after a commit, and the arrows and page keys move the selected cell into view.

#include "data_editor/data_page_driver.h"
#include "data_editor/data_route_fixture.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

MetaDatas itemsStructureOfDataRouteKeyboard()
{
    MetaDatas metadata;
    metadata.sheets.insert({kItems, sheetOf({labelled(qs("ID"), qs("Key")), labelled(qs("NAME"), qs("Name")),
                                             labelled(qs("NOTE"), qs("Note"))},
                                            qs("Items"))});
    return metadata;
}

SheetMatrix itemRowsOfDataRouteKeyboard(int count)
{
    SheetMatrix rows;
    for (int i = 1; i <= count; ++i)
        rows.append({qs("i%1").arg(i), qs("item %1").arg(i), qs("note %1").arg(i)});
    return rows;
}

} // namespace

class DataRouteKeyboardTest : public DataRouteTest {
protected:
    bool pageShown(DataRoute *page) const
    {
        QCoreApplication::processEvents();
        return window->navigator()->topPage() == page && page->isVisible();
    }
};

TEST_F(DataRouteKeyboardTest, TypingAfterAClickGoesIntoTheCellAndEscapeDropsTheEditAndNeverLeavesThePage)
{
    publish(itemsStructureOfDataRouteKeyboard(), {{kItems, itemRowsOfDataRouteKeyboard(3)}});
    DataRoute *page = openPage();
    SheetGrid *grid = gridOf(page);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), grid) << "the page gives the keyboard to its grid";

    // A click: the field shows without the keyboard; the keys typed next are not lost.
    click(*grid, 1, 1);
    ASSERT_TRUE(waitForEdit(*grid, 1, 1, false));
    EXPECT_EQ(QApplication::focusWidget(), grid);
    typeKeys(qs("new name"));
    ASSERT_TRUE(waitForEdit(*grid, 1, 1, true));
    EXPECT_EQ(grid->state()->editingField()->text(), qs("new name"));
    expectScreenshot(window.get(), qs("data-page-typing-after-click"));

    // Escape with the focused field: the edit goes, the page stays, nothing is stored.
    pressKey(Qt::Key_Escape);
    ASSERT_TRUE(waitForNoEdit(*grid));
    EXPECT_TRUE(pageShown(page));
    EXPECT_EQ(QApplication::focusWidget(), grid);
    EXPECT_EQ(model(page, kItems)->cellText(1, 1), qs("item 2"));

    // Escape with the field shown without the keyboard: the same; Alt+Left keeps the page too.
    click(*grid, 2, 2);
    ASSERT_TRUE(waitForEdit(*grid, 2, 2, false));
    pressKey(Qt::Key_Left, Qt::AltModifier);
    EXPECT_TRUE(pageShown(page));
    EXPECT_TRUE(grid->state()->editingCell());
    pressKey(Qt::Key_Escape);
    ASSERT_TRUE(waitForNoEdit(*grid));
    EXPECT_TRUE(pageShown(page));
    EXPECT_EQ(serviceRows(kItems), itemRowsOfDataRouteKeyboard(3));

    // F2 on a selected cell: the field takes the keyboard with its whole text selected.
    click(*grid, 0, 2);
    ASSERT_TRUE(waitForEdit(*grid, 0, 2, false));
    pressKey(Qt::Key_F2);
    ASSERT_TRUE(waitForEdit(*grid, 0, 2, true));
    EXPECT_EQ(grid->state()->editingField()->selectedText(), qs("note 1"));
    typeKeys(qs("first"));
    // Enter commits and goes to the cell below, whose edit opens without the keyboard.
    pressKey(Qt::Key_Return);
    ASSERT_TRUE(waitForEdit(*grid, 1, 2, false));
    EXPECT_TRUE(runUntil([&] { return serviceRow(kItems, qs("i1")).value(2) == qs("first"); }, 20s));

    // Escape never leaves the page, with or without an edit open; Alt+Left does.
    pressKey(Qt::Key_Escape);
    ASSERT_TRUE(waitForNoEdit(*grid));
    pressKey(Qt::Key_Escape);
    EXPECT_TRUE(pageShown(page));
    pressKey(Qt::Key_Left, Qt::AltModifier);
    EXPECT_TRUE(runUntil([&] { return window->navigator()->topPage() == nullptr; }));
}

TEST_F(DataRouteKeyboardTest, AfterACommitTheKeyboardStaysInTheGridAndSpaceNeverLeavesThePage)
{
    publish(itemsStructureOfDataRouteKeyboard(), {{kItems, itemRowsOfDataRouteKeyboard(3)}});
    DataRoute *page = openPage();
    SheetGrid *grid = gridOf(page);
    ASSERT_NE(grid, nullptr);

    doubleClick(*grid, 0, 1);
    ASSERT_TRUE(waitForEdit(*grid, 0, 1, true));
    grid->state()->editingField()->selectAll();
    typeKeys(qs("typed"));
    pressKey(Qt::Key_Return);
    ASSERT_TRUE(waitForEdit(*grid, 1, 1, false));
    EXPECT_TRUE(runUntil([&] { return serviceRow(kItems, qs("i1")).value(1) == qs("typed"); }, 20s));
    EXPECT_EQ(QApplication::focusWidget(), grid);
    EXPECT_NE(QApplication::focusWidget(), page->backButton());

    // Space, as any printable key, types into the selected cell: the page stays.
    pressKey(Qt::Key_Space);
    EXPECT_TRUE(pageShown(page));
    ASSERT_TRUE(waitForEdit(*grid, 1, 1, true));
    EXPECT_EQ(grid->state()->editingField()->text(), qs(" "));
    pressKey(Qt::Key_Escape);
    ASSERT_TRUE(waitForNoEdit(*grid));

    // Tab commits and goes right, Enter goes down: the keyboard never leaves the grid.
    click(*grid, 1, 1);
    ASSERT_TRUE(waitForEdit(*grid, 1, 1, false));
    typeKeys(qs("second"));
    pressKey(Qt::Key_Tab);
    ASSERT_TRUE(runUntil([&] { return grid->state()->selectedCell() == cellKey(1, 2); }, 20s));
    EXPECT_TRUE(runUntil([&] { return QApplication::focusWidget() == grid; }));
    pressKey(Qt::Key_Return);
    EXPECT_EQ(grid->state()->selectedCell(), cellKey(2, 2));
    EXPECT_TRUE(pageShown(page));
    EXPECT_TRUE(runUntil([&] { return serviceRow(kItems, qs("i2")) == QStringList{"i2", "second", "note 2"}; }, 20s));
    EXPECT_EQ(serviceRow(kItems, qs("i3")), (QStringList{"i3", "item 3", "note 3"}));
}

TEST_F(DataRouteKeyboardTest, ArrowsPageKeysAndCtrlHomeEndMoveTheSelectedCellIntoView)
{
    publish(itemsStructureOfDataRouteKeyboard(), {{kItems, itemRowsOfDataRouteKeyboard(200)}});
    DataRoute *page = openPage();
    SheetGrid *grid = gridOf(page);
    ASSERT_NE(grid, nullptr);
    SheetGridState *state = grid->state();
    const auto selected = [state] { return state->selectedCell().value_or(QString()); };

    click(*grid, 0, 1);
    ASSERT_TRUE(waitForEdit(*grid, 0, 1, false));
    pressKey(Qt::Key_Down);
    // As a click there: the text cell's edit opens without the keyboard.
    EXPECT_EQ(selected(), cellKey(1, 1));
    ASSERT_TRUE(waitForEdit(*grid, 1, 1, false));
    pressKey(Qt::Key_Right);
    EXPECT_EQ(selected(), cellKey(1, 2));
    pressKey(Qt::Key_Left);
    pressKey(Qt::Key_Left);
    pressKey(Qt::Key_Left);
    EXPECT_EQ(selected(), cellKey(1, 0)) << "kept inside the grid";
    pressKey(Qt::Key_Up);
    pressKey(Qt::Key_Up);
    EXPECT_EQ(selected(), cellKey(0, 0));

    const int page_rows = state->rowsPerPage();
    EXPECT_GT(page_rows, 5);
    pressKey(Qt::Key_PageDown);
    pressKey(Qt::Key_PageDown);
    pressKey(Qt::Key_PageDown);
    EXPECT_EQ(selected(), cellKey(3 * page_rows, 0));
    EXPECT_TRUE(state->isCellInView(3 * page_rows, 0));
    EXPECT_GT(state->scrollOffset().y(), 0);
    pressKey(Qt::Key_PageUp);
    EXPECT_EQ(selected(), cellKey(2 * page_rows, 0));
    EXPECT_TRUE(state->isCellInView(2 * page_rows, 0));

    // Ctrl+End: the last row with text, the last column; Ctrl+Home: the first cell, at the top.
    pressKey(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(selected(), cellKey(199, 2));
    EXPECT_TRUE(state->isCellInView(199, 2));
    expectScreenshot(window.get(), qs("data-page-ctrl-end"));
    pressKey(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(selected(), cellKey(0, 0));
    EXPECT_EQ(state->scrollOffset(), QPoint(0, 0));

    // Moving wrote nothing.
    EXPECT_EQ(serviceRows(kItems).size(), 200);
    EXPECT_EQ(serviceRow(kItems, qs("i2")), (QStringList{"i2", "item 2", "note 2"}));
    EXPECT_TRUE(pageShown(page));
}
