// What the data management page shows on the way, over the local service: a computed cell's
// error closes with its button; the search scrolls only to a match out of view; a column's width
// is dragged with the mouse alone and kept on the service. Screenshots in English and French.

#include "data_editor/data_page_driver.h"
#include "data_editor/data_route_fixture.h"
#include "data_editor/viewer/grid_search_index.h"
#include "model/sheet.h"
#include "store/front/front_store_access.h"
#include "support/scoped_user_locale.h"
#include "utils/async.h"

#include <QLabel>
#include <QScrollBar>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Items: ID, NAME, and a computed column whose expression does not parse.
MetaDatas itemsWithABadFormula()
{
    MetaDatas metadata;
    SheetDescriptor items = sheetOf({labelled(qs("ID"), qs("Key")), labelled(qs("NAME"), qs("Name"))}, qs("Items"));
    items.virtualColumns.insert({qs("BAD"), VirtualColumnDescriptor(qs("BAD"), column_type::string(), TypeSpecificDescriptor{},
                                                                    qs("Bad"), {}, std::nullopt, qs("NAME +"))});
    metadata.sheets.insert({kItems, items});
    return metadata;
}

SheetMatrix itemRowsOfDataRouteLayout(int count)
{
    SheetMatrix rows;
    for (int i = 1; i <= count; ++i)
        rows.append({qs("i%1").arg(i), qs("item %1").arg(i)});
    return rows;
}

QDialog *computedErrorDialog(const SheetGrid &grid)
{
    for (QDialog *dialog : grid.findChildren<QDialog *>(qs("computedErrorDialog")))
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

} // namespace

TEST_F(DataRouteTest, AComputedCellsErrorClosesWithItsButtonInEnglishAndFrench)
{
    publish(itemsWithABadFormula(), {{kItems, itemRowsOfDataRouteLayout(2)}});
    DataRoute *page = openPage();
    SheetGrid *grid = gridOf(page);
    ASSERT_NE(grid, nullptr);
    ASSERT_TRUE(grid->state()->isErrorCell(0, 2)) << grid->state()->sheet()->cellText(0, 2).toStdString();
    for (const char *language : {"en", "fr"}) {
        const ScopedUserLocale locale{QLatin1String(language)};
        click(*grid, 0, 2);
        ASSERT_TRUE(runUntil([&] { return computedErrorDialog(*grid) != nullptr; })) << language;
        QDialog *dialog = computedErrorDialog(*grid);
        auto *close = dialog->findChild<QPushButton *>(qs("closeButton"));
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->text(), QLatin1String(language) == QLatin1String("fr") ? qs("Fermer") : qs("Close"));
        EXPECT_EQ(dialog->findChild<QLabel *>(qs("errorExpression"))->text(), qs("NAME +"));
        saveScreenshot(dialog, qs("computed-error-") + QLatin1String(language));
        QTest::mouseClick(close, Qt::LeftButton);
        EXPECT_TRUE(runUntil([&] { return computedErrorDialog(*grid) == nullptr; })) << language;
        EXPECT_EQ(window->navigator()->topPage(), page);
    }
}

TEST_F(DataRouteTest, SearchStepsScrollOnlyToAMatchOutOfView)
{
    // "kiwi" in rows 0, 1, 5 and 110.
    SheetMatrix rows = itemRowsOfDataRouteLayout(120);
    for (const int row : {0, 1, 5, 110})
        rows.setCell(row, 1, qs("kiwi"));
    publish(itemsWithABadFormula(), {{kItems, rows}});
    DataRoute *page = openPage();
    SheetGrid *grid = gridOf(page);
    ASSERT_NE(grid, nullptr);
    SheetGridState *state = grid->state();
    pickNavigationItem(*grid, "search");
    // The closed menu leaves no window active on the offscreen platform; the desktop gives the
    // activation back to the window.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto *field = grid->findChild<QLineEdit *>(qs("searchField"));
    ASSERT_TRUE(runUntil([&] { return field->isVisible() && field->hasFocus(); }));
    QTest::keyClicks(field, qs("kiwi"));
    ASSERT_TRUE(runUntil([&] { return state->matches().size() == 4; })) << state->matches().size();
    EXPECT_EQ(state->selectedCell(), cellKey(0, 1));
    EXPECT_EQ(grid->verticalScrollBar()->value(), 0);

    // Rows 1 and 5 are in view: the rows above them stay where they are. Scrolls run at once
    // here, so the bar shows any scroll as soon as the click returns.
    auto *next = grid->findChild<QToolButton *>(qs("searchNextButton"));
    {
        const ScopedTimeFactor instant(0);
        QTest::mouseClick(next, Qt::LeftButton);
        EXPECT_EQ(state->selectedCell(), cellKey(1, 1));
        QTest::mouseClick(next, Qt::LeftButton);
        EXPECT_EQ(state->selectedCell(), cellKey(5, 1));
        EXPECT_EQ(grid->verticalScrollBar()->value(), 0);
    }
    EXPECT_TRUE(state->isCellInView(0, 1));
    expectScreenshot(window.get(), qs("data-page-search-in-view"));

    // Row 110 is not: the body goes to it; row 5 then is out of view and the body comes back.
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(state->selectedCell(), cellKey(110, 1));
    EXPECT_TRUE(runUntil([&] { return state->isCellInView(110, 1); }));
    EXPECT_GT(grid->verticalScrollBar()->value(), 0);
    QTest::mouseClick(grid->findChild<QToolButton *>(qs("searchPreviousButton")), Qt::LeftButton);
    EXPECT_EQ(state->selectedCell(), cellKey(5, 1));
    EXPECT_TRUE(runUntil([&] { return state->isCellInView(5, 1); }));
}

TEST_F(DataRouteTest, AColumnsWidthIsDraggedWithTheMouseAloneAndKeptOnTheService)
{
    publish(itemsWithABadFormula(), {{kItems, itemRowsOfDataRouteLayout(3)}});
    DataRoute *page = openPage();
    SheetGrid *grid = gridOf(page);
    ASSERT_NE(grid, nullptr);
    ColumnHeaderStrip *headers = grid->columnHeaders();
    const std::optional<QRect> name = headers->headerRect(1);
    ASSERT_TRUE(name);

    // The pointer goes right along the header until it says it resizes: that is the border.
    const auto moveTo = [headers](QPoint at) {
        QMouseEvent move(QEvent::MouseMove, at, headers->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(headers, &move);
    };
    std::optional<QPoint> border;
    for (int x = name->center().x(); x < name->right() + 20 && !border; ++x) {
        const QPoint at(x, name->center().y());
        moveTo(at);
        if (headers->cursor().shape() == Qt::SplitHCursor)
            border = at;
    }
    ASSERT_TRUE(border) << "no resize cursor along the header";
    EXPECT_GE(border->x(), name->right() - ColumnHeaderStrip::kResizeHandleWidth);

    QTest::mousePress(headers, Qt::LeftButton, {}, *border);
    QTest::mouseMove(headers, *border + QPoint(40, 0));
    QTest::mouseMove(headers, *border + QPoint(80, 0));
    QTest::mouseRelease(headers, Qt::LeftButton, {}, *border + QPoint(80, 0));
    EXPECT_EQ(grid->state()->getColumnWidth(1), 180);
    expectScreenshot(window.get(), qs("data-page-column-resized"));

    // Saved in the column's descriptor on the service, and shown again by a reload.
    ASSERT_TRUE(runUntil([&] {
        runTask(FrontStoreAccess::store(*front)->checkAndRefresh());
        const MetaDatas metadata = runTask(front->getMetadatas());
        const PersistentColumnDescriptor &column = metadata.sheets.at(kItems).columns.at(qs("NAME"));
        return column.width == 180.0;
    }, 20s));
    runTask(page->refreshGridStateAsync());
    EXPECT_EQ(gridOf(page)->state()->getColumnWidth(1), 180);
}
