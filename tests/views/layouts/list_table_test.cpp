// The table of the list page in the window: sorting by a tap on a header title, dragging the
// header sideways, columns that fit or scroll, the separate scroll bar, the cells as painted and
// the header alone above an empty result.

#include "store/front/list_datas.h"
#include "store/front/front_store_access.h"
#include "views/list_route_fixture.h"

#include "support/scoped_user_locale.h"
#include "support/screenshot.h"

#include <QImage>
#include <QPainter>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Drags on the header by `dx` from `from`, in steps, without releasing.
void dragHeader(ListTableHeader *header, QPoint from, int dx)
{
    QTest::mousePress(header, Qt::LeftButton, {}, from);
    const int steps = 6;
    for (int i = 1; i <= steps; ++i)
        QTest::mouseMove(header, from + QPoint(dx * i / steps, 0));
}

// The first row of the list painted alone, on white.
QImage paintedFirstRow(ListRoute *page)
{
    ListRowDelegate *delegate = page->list()->table()->delegate();
    QImage image(delegate->rowSize(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(0, 0), delegate->rowSize());
    delegate->paint(&painter, option, page->list()->table()->model()->index(0));
    return image;
}

// The leftmost and rightmost columns of dark ink between x0 and x1 over the row's line; {-1, -1}
// without any.
std::pair<int, int> inkBetween(const QImage &image, const QRectF &line, int x0, int x1)
{
    std::pair<int, int> ink{-1, -1};
    for (int x = x0; x < x1; ++x)
        for (int y = int(line.top()); y < int(line.bottom()); ++y)
            if (qGray(image.pixel(x, y)) < 128) {
                if (ink.first < 0)
                    ink.first = x;
                ink.second = x;
                break;
            }
    return ink;
}

} // namespace

TEST_F(ListRouteTest, TappingTheSortColumnFlipsItsOrderAndAnotherColumnSortsAscendingBothBackAtTheTop)
{
    openShop(40);
    HeldLoads loads;
    ListRoute *page = openList(allOrders, qs("All orders"), std::nullopt, [&](MyCustomList *list) { loads.install(list); });
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(arrow(page), std::make_pair(qs("ID"), true));
    EXPECT_EQ(keysShown(page).first(), qs("m01"));

    rowsView(page)->verticalScrollBar()->setValue(600);
    tapTitle(page, 0);
    // The arrow turns at once.
    EXPECT_EQ(arrow(page), std::make_pair(qs("ID"), false));
    ASSERT_TRUE(runUntil([&] { return loads.count() == 2 && loads.answered(2); }));
    settle();
    EXPECT_EQ(loads.requests.back()->options.sortColumnName, qs("ID"));
    EXPECT_FALSE(loads.requests.back()->options.sortAscending);
    EXPECT_TRUE(loads.requests.back()->options.sort);
    EXPECT_EQ(keysShown(page).mid(0, 3), (QStringList{qs("o5"), qs("o4"), qs("o3")}));
    EXPECT_EQ(keysShown(page).last(), qs("m01"));
    EXPECT_EQ(rowsOffset(page), 0);
    EXPECT_EQ(page->list()->table()->verticalBar()->value(), 0);

    rowsView(page)->verticalScrollBar()->setValue(600);
    tapTitle(page, 3);
    EXPECT_EQ(arrow(page), std::make_pair(qs("AMOUNT"), true));
    ASSERT_TRUE(runUntil([&] { return loads.count() == 3 && loads.answered(3); }));
    settle();
    // Amounts as numbers: 1, 2, 3 (m03 and o4), …
    EXPECT_EQ(keysShown(page).mid(0, 2), (QStringList{qs("m01"), qs("m02")}));
    EXPECT_EQ(keysShown(page).last(), qs("o5"));
    EXPECT_EQ(rowsOffset(page), 0);
    EXPECT_EQ(page->list()->savedOffset(), 0);
}

TEST_F(ListRouteTest, DraggingTheHeaderScrollsTheRowsAndOffTheLeftEdgeTheRowsCannotBeSwiped)
{
    openShop(40);
    ListRoute *page = openList(allOrders, qs("All orders"));
    ASSERT_NE(page, nullptr);
    ListTable *table = page->list()->table();
    ListTableHeader *header = table->header();
    QScrollBar *sideways = table->horizontalBar();
    // Eight columns of 1000 with the margins need 1086; 1008 are available.
    EXPECT_FALSE(page->list()->columnsFit());
    EXPECT_EQ(sideways->maximum(), 1086 - 1008);
    EXPECT_TRUE(page->list()->swipeAllowed());
    int swipeChanges = 0;
    QObject::connect(page->list()->table(), &ListTable::swipeAllowedChanged, page, [&] { ++swipeChanges; });

    const QPoint from(500, header->height() / 2);
    dragHeader(header, from, -60);
    EXPECT_EQ(sideways->value(), 60);
    EXPECT_EQ(header->offset(), 60);
    EXPECT_EQ(header->titlesRow()->x(), -60);
    EXPECT_FALSE(page->list()->swipeAllowed());
    EXPECT_EQ(swipeChanges, 1);
    QTest::mouseRelease(header, Qt::LeftButton, {}, from + QPoint(-60, 0));
    // A drag is no tap: the sort stays.
    EXPECT_EQ(arrow(page), std::make_pair(qs("ID"), true));

    // Back to the left edge: the rows can be swiped again.
    dragHeader(header, from, 200);
    QTest::mouseRelease(header, Qt::LeftButton, {}, from + QPoint(200, 0));
    EXPECT_EQ(sideways->value(), 0);
    EXPECT_TRUE(page->list()->swipeAllowed());
    EXPECT_EQ(swipeChanges, 2);

    // A cancelled drag moves the table no further.
    dragHeader(header, from, -30);
    ASSERT_EQ(sideways->value(), 30);
    header->setFocus();
    QTest::keyClick(header, Qt::Key_Escape);
    EXPECT_FALSE(header->dragging());
    QTest::mouseMove(header, from + QPoint(-70, 0));
    EXPECT_EQ(sideways->value(), 30);
    QTest::mouseRelease(header, Qt::LeftButton, {}, from + QPoint(-70, 0));
    EXPECT_EQ(sideways->value(), 30);
    EXPECT_EQ(arrow(page), std::make_pair(qs("ID"), true));

    // Scrolling the rows sideways moves the header with them.
    sideways->setValue(sideways->maximum());
    EXPECT_EQ(header->titlesRow()->x(), -sideways->maximum());
}

TEST_F(ListRouteTest, ColumnsThatFitShareTheWidthOthersKeepTheirWidthsAndScroll)
{
    openShop();
    ListRoute *fitting = openList(fittingOrders, qs("Fitting"));
    ASSERT_NE(fitting, nullptr);
    ListTable *table = fitting->list()->table();
    EXPECT_TRUE(fitting->list()->columnsFit());
    EXPECT_EQ(table->tableLayout().tableWidth, table->width() - 16);
    EXPECT_EQ(table->horizontalBar()->maximum(), 0);
    EXPECT_EQ(rowsView(fitting)->visualRect(table->model()->index(0)).width(), table->width() - 16);
    // Two columns of 100 share the line half and half.
    const QList<TableSlot> &slots = table->header()->slots();
    ASSERT_EQ(slots.size(), 2);
    EXPECT_DOUBLE_EQ(slots[0].width, slots[1].width);
    EXPECT_DOUBLE_EQ(slots[0].width + slots[1].width, table->width() - 16 - 54);
    window->navigator()->pop();
    settle();

    ListRoute *wide = openList(allOrders, qs("All orders"));
    ASSERT_NE(wide, nullptr);
    table = wide->list()->table();
    EXPECT_FALSE(wide->list()->columnsFit());
    EXPECT_EQ(table->tableLayout().tableWidth, 1086);
    EXPECT_EQ(rowsView(wide)->visualRect(table->model()->index(0)).width(), 1086);
    EXPECT_EQ(table->header()->slots().at(1), (TableSlot{100, 160}));
    // The separate bar runs along the rows, 16 wide, always shown.
    EXPECT_EQ(table->verticalBar()->width(), 16);
    EXPECT_TRUE(table->verticalBar()->isVisible());
    EXPECT_TRUE(table->horizontalBar()->isVisible());
}

TEST_F(ListRouteTest, TheSeparateScrollBarAndTheRowsMoveTogetherOverTheRowsHeightAndTheSpaceAboveThem)
{
    openShop(40);
    ListRoute *page = openList(allOrders, qs("All orders"));
    ASSERT_NE(page, nullptr);
    ListTable *table = page->list()->table();
    QScrollBar *rows = rowsView(page)->verticalScrollBar();
    QScrollBar *separate = table->verticalBar();
    EXPECT_EQ(table->rowHeight(), 45);
    EXPECT_EQ(rows->maximum(), 45 * 45 + 6 - rowsView(page)->viewport()->height());
    EXPECT_EQ(separate->maximum(), rows->maximum());
    // The first row stands 6 below the header; scrolled, the space goes with it.
    EXPECT_EQ(rowsView(page)->visualRect(table->model()->index(0)).top(), 6);
    rows->setValue(100);
    EXPECT_EQ(separate->value(), 100);
    EXPECT_EQ(rowsView(page)->visualRect(table->model()->index(2)).top(), 6 + 90 - 100);
    separate->setValue(250);
    EXPECT_EQ(rows->value(), 250);
    // A click lands on the row painted under it.
    EXPECT_EQ(rowsView(page)->indexAt(QPoint(20, 10)).row(), (250 - 6 + 10) / 45);
}

TEST_F(ListRouteTest, TheCellsShowTheRowsValuesAndMarkupAsItsCharacters)
{
    openShop();
    ListRoute *page = openList(allOrders, qs("All orders"));
    ASSERT_NE(page, nullptr);
    const QStringList rows = rowsShown(page);
    ASSERT_EQ(rows.size(), 5);
    const ListDatas &result = *page->list()->currentResult();
    const QString due = result.lines.first().values.value(qs("DUE"))->getFormattedValue().text;
    // ID, Client and Buyer by their labels, AMOUNT, DUE, NOTE, TOTAL and the failing BROKEN.
    EXPECT_EQ(rows[0], qs("o1 | Ann <i>Shop</i> | Ann <i>Shop</i> | 12.5 | %1 | first <b>x</b> | 25 | ").arg(due));
    // No client: an empty cell.
    EXPECT_TRUE(rows[2].startsWith(qs("o3 |  | Bob | 30")));

    // Painted as characters: the note's ink reaches as far as "first <b>x" written out.
    ListRowDelegate *delegate = page->list()->table()->delegate();
    const QSize size = delegate->rowSize();
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = QRect(QPoint(0, 0), size);
        delegate->paint(&painter, option, page->list()->table()->model()->index(0));
    }
    const QRectF line = ListRowDelegate::lineRect(QRectF(QPointF(0, 0), QSizeF(size)));
    const TableSlot note = delegate->slots().at(5);
    const int left = int(line.left() + note.x) + 6;
    const int right = int(line.left() + note.x + note.width) - 6;
    int inkRight = -1;
    for (int x = left; x < right; ++x)
        for (int y = int(line.top()); y < int(line.bottom()); ++y)
            if (qGray(image.pixel(x, y)) < 128)
                inkRight = x;
    QFont font;
    font.setPixelSize(14);
    const QFontMetrics metrics(font);
    EXPECT_GT(inkRight, left + metrics.horizontalAdvance(qs("first x")));
    EXPECT_GE(inkRight, left + metrics.horizontalAdvance(qs("first <b>x")) - 2);
    window->navigator()->pop();
    settle();

    // A view of one column shows "#" and the key for an empty value, which sorts last.
    ListRoute *notes = openList(notesOnly, qs("Notes"));
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(rowsShown(notes), (QStringList{qs(".* star"), qs("a'b literal"), qs("first <b>x</b>"), qs("last"), qs("#o2")}));
    window->navigator()->pop();
    settle();

    // A view without columns: the key, under the key column's label.
    ListRoute *bare = openList(bareOrders, qs("Bare"));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(titles(bare), QStringList{qs("ID")});
    EXPECT_EQ(rowsShown(bare), (QStringList{qs("o1"), qs("o2"), qs("o3"), qs("o4"), qs("o5")}));
    EXPECT_EQ(arrow(bare), std::nullopt);
    window->navigator()->pop();
    settle();

    // A picture column makes the rows 110 high.
    ListRoute *photos = openList(photoOrders, qs("Photos"));
    ASSERT_NE(photos, nullptr);
    EXPECT_EQ(photos->list()->table()->rowHeight(), 110);
    EXPECT_EQ(rowsView(photos)->visualRect(photos->list()->table()->model()->index(1)).height(), 110);
}

// The page reads its rows where the store keeps them: its lines share the cached cells rather
// than copy every row, its computed columns stay out of the cache, and what it paints leaves the
// cached values as they were.
TEST_F(ListRouteTest, TheListedRowsShareTheStoresCellsAndLeaveItsRowsAsTheyAre)
{
    openShop();
    ListRoute *page = openList(allOrders, qs("All orders"));
    ASSERT_NE(page, nullptr);
    const ListDatas &result = *page->list()->currentResult();
    const std::shared_ptr<SheetDatas> cached = FrontStoreAccess::store(*front)->getSheetDatas(kOrders);
    ASSERT_EQ(size_t(result.lines.size()), cached->rows().size());
    for (const FilteredLine &line : result.lines) {
        SCOPED_TRACE(line.primaryKey.toStdString());
        const RowValues *row = cached->getDataByPrimaryKey(line.primaryKey);
        ASSERT_NE(row, nullptr);
        ASSERT_NE(row->value(qs("ID")), nullptr);
        EXPECT_EQ(line.values.value(qs("ID")), row->value(qs("ID")));
        EXPECT_EQ(line.values.value(qs("AMOUNT")), row->value(qs("AMOUNT")));
        ASSERT_NE(line.values.value(qs("TOTAL")), nullptr);
        EXPECT_EQ(line.values.value(qs("TOTAL"))->text(), QString::number(row->value(qs("AMOUNT"))->text().toDouble() * 2));
        EXPECT_EQ(row->value(qs("TOTAL")), nullptr);
    }
    EXPECT_EQ(rowsShown(page).size(), 5);
    EXPECT_EQ(*cached->getDataByPrimaryKey(qs("o1"))->text(qs("AMOUNT")), qs("12.5"));
}

TEST_F(ListRouteTest, AnEmptyResultShowsTheHeaderAloneAndWhyNothingIsListed)
{
    openShop();
    ListRoute *page = openList(allOrders, qs("All orders"));
    ASSERT_NE(page, nullptr);
    // Sideways first: the header alone is not moved.
    page->list()->table()->horizontalBar()->setValue(40);
    typeSearch(page, qs("nothing like this"));
    ASSERT_TRUE(runUntil([&] { return page->list()->currentResult()->lines.isEmpty(); }));
    settle();
    EXPECT_TRUE(widgetShown(*window, "listTableHeader"));
    EXPECT_FALSE(widgetShown(*window, "listRows"));
    EXPECT_FALSE(widgetShown(*window, "listVerticalBar"));
    EXPECT_EQ(page->list()->table()->header()->offset(), 0);
    EXPECT_TRUE(page->list()->swipeAllowed());
    EXPECT_EQ(titles(page).size(), 8);
    EXPECT_TRUE(widgetShown(*window, "listEmptyState"));
    EXPECT_EQ(widget<QLabel>("listEmptyText")->text(), qs("No results found"));
    EXPECT_EQ(widget<QLabel>("listItemCount")->text(), qs("0 items"));
    // The notice stands in the space under the header.
    const QRect header = page->list()->table()->header()->geometry();
    EXPECT_GT(widget<QLabel>("listEmptyText")->mapTo(page->list(), QPoint(0, 0)).y(), header.bottom() + 100);
    expectScreenshot(window.get(), qs("list-empty-search"));
    window->navigator()->pop();
    settle();

    // Nothing to list: the in-tray and its text, the header's slots at their widths.
    ListRoute *none = openList(ordersByPayer, qs("Orders of Payer"), qs("c2"));
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->list()->currentResult()->lines.isEmpty());
    EXPECT_EQ(widget<QLabel>("listEmptyText")->text(), qs("No items available"));
    EXPECT_FALSE(none->list()->columnsFit());
    EXPECT_EQ(none->list()->table()->header()->slots().at(1), (TableSlot{100, 150}));
    EXPECT_TRUE(widgetShown(*window, "listAddButton"));
    expectScreenshot(window.get(), qs("list-empty-items"));
}

// A right-aligned date keeps a clear gap before the next column's text, in both languages' formats,
// and shows whole.
TEST_F(ListRouteTest, ARightAlignedValueKeepsAGapBeforeTheNextColumnsText)
{
    openShop();
    for (const char *language : {"en", "fr"}) {
        SCOPED_TRACE(language);
        const ScopedUserLocale locale(qs(language));
        ListRoute *page = openList(allOrders, qs("All orders"));
        ASSERT_NE(page, nullptr);
        saveScreenshot(window.get(), qs("list-number-gap-%1").arg(qs(language)));
        const ListDatas &result = *page->list()->currentResult();
        const QString due = result.lines.first().values.value(qs("DUE"))->getFormattedValue().text;
        ASSERT_FALSE(due.isEmpty());

        const QImage image = paintedFirstRow(page);
        ListRowDelegate *delegate = page->list()->table()->delegate();
        const QRectF line = ListRowDelegate::lineRect(QRectF(QPointF(0, 0), QSizeF(delegate->rowSize())));
        // DUE (right-aligned) then NOTE (left-aligned).
        const TableSlot dueSlot = delegate->slots().at(4);
        const TableSlot noteSlot = delegate->slots().at(5);
        const int boundary = int(line.left() + noteSlot.x);
        const auto dueInk = inkBetween(image, line, int(line.left() + dueSlot.x), boundary);
        const auto noteInk = inkBetween(image, line, boundary, int(line.left() + noteSlot.x + noteSlot.width));
        ASSERT_GE(dueInk.second, 0);
        ASSERT_GE(noteInk.first, 0);
        // Glyphs' side bearings take a pixel or two off the drawn gap.
        EXPECT_GE(noteInk.first - dueInk.second, TableLayoutMethods::kRightAlignedGap - 3)
            << "date ink ends at " << dueInk.second << ", note ink starts at " << noteInk.first;
        QFont font;
        font.setPixelSize(TableLayoutMethods::kCellTextSize);
        EXPECT_GE(dueInk.second - dueInk.first, QFontMetrics(font).horizontalAdvance(due) - 4) << due.toStdString();
        window->navigator()->pop();
        settle();
    }
}

// A number that fills its narrow column keeps the same clear gap before the next column's text as
// one with room to spare, whole, in both languages' formats; the next column's text gives way.
TEST_F(ListRouteTest, ANumberThatFillsItsColumnKeepsAGapBeforeTheNextColumnsText)
{
    // Wider together than the window: each column keeps its own width.
    PersistentColumns columns;
    for (const auto &column : {shopColumn(qs("ID"), column_type::string(), 80),
                               shopColumn(qs("AMOUNT"), column_type::number(), 90),
                               shopColumn(qs("NOTE"), column_type::string(), 2000)})
        columns.insert({column.name, column});
    MetaDatas metadata;
    metadata.sheets.insert({kOrders, SheetDescriptor::fromUserValues(kOrders, columns, {}, {}, QString(), {qs("NOTE")})});
    metadata.views = {FormDescriptor{kOrders, qs("Amounts"), {}, {}, {qs("ID"), qs("AMOUNT"), qs("NOTE")}}};
    publish(metadata, {{kOrders, {{qs("o1"), qs("123456.75"), qs("Hello")}, {qs("o2"), qs("5"), qs("World")}}}});
    openSpreadsheet();
    for (const char *language : {"en", "fr"}) {
        SCOPED_TRACE(language);
        const ScopedUserLocale locale(qs(language));
        ListRoute *page = openList(0, qs("Amounts"));
        ASSERT_NE(page, nullptr);
        ListTable *table = page->list()->table();
        ASSERT_FALSE(table->tableLayout().columnsFit);
        saveScreenshot(window.get(), qs("list-wide-number-gap-%1").arg(qs(language)));

        // The rows as the window shows them.
        QListView *rows = table->rowsView();
        const QImage image = rows->viewport()->grab().toImage();
        ListRowDelegate *delegate = table->delegate();
        const TableSlot amount = delegate->slots().at(1);
        const TableSlot note = delegate->slots().at(2);
        for (int row = 0; row < 2; ++row) {
            SCOPED_TRACE(row);
            const QRectF line = ListRowDelegate::lineRect(QRectF(rows->visualRect(table->model()->index(row))));
            const int boundary = int(line.left() + note.x);
            const auto amountInk = inkBetween(image, line, int(line.left() + amount.x), boundary);
            const auto noteInk = inkBetween(image, line, boundary, int(line.left() + note.x + 200));
            ASSERT_GE(amountInk.second, 0);
            ASSERT_GE(noteInk.first, 0);
            // Glyphs' side bearings take a pixel or two off the drawn gap.
            EXPECT_GE(noteInk.first - amountInk.second, TableLayoutMethods::kRightAlignedGap - 3)
                << "number ink ends at " << amountInk.second << ", note ink starts at " << noteInk.first;
        }
        // The wide number shows whole.
        const QString wide = page->list()->currentResult()->lines.first().values.value(qs("AMOUNT"))->getFormattedValue().text;
        QFont font;
        font.setPixelSize(TableLayoutMethods::kCellTextSize);
        const QRectF first = ListRowDelegate::lineRect(QRectF(rows->visualRect(table->model()->index(0))));
        const auto ink = inkBetween(image, first, int(first.left() + amount.x), int(first.left() + note.x));
        EXPECT_GE(ink.second - ink.first, QFontMetrics(font).horizontalAdvance(wide) - 4) << wide.toStdString();
        window->navigator()->pop();
        settle();
    }
}
