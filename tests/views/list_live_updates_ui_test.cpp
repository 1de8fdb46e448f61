// Open lists and record forms follow other clients: a change made on another device reaches this
// window's store, and the list shows it where it stands (its scroll position and current row
// kept), as does a record form in view mode; a form being edited keeps what the user typed.

#include "forms/form_route_fixture.h"
#include "store/front/front_store_access.h"
#include "support/screenshot.h"

#include <QListView>
#include <QScrollBar>

using namespace tabulon;
using namespace tabulon::test;

class ListLiveUpdatesTest : public FormRouteTest {
protected:
    void TearDown() override
    {
        for (const auto &other : others)
            runTask(other->stop());
        others.clear();
        FormRouteTest::TearDown();
    }

    // Another device of the owner with the spreadsheet open, up to date with the service.
    std::shared_ptr<FrontStore> otherDevice()
    {
        auto global = std::make_shared<BackStoreGlobalState>();
        global->setOnline(true);
        global->setAccount(HomePublisher::accountOf(owner));
        auto other = std::make_shared<FrontStore>(std::make_shared<CloudBackStore>(global));
        other->loadSheet(FileItem{record.spreadSheetId}, AsyncStore::LocalFiles::memory);
        FrontStoreAccess::store(*other)->setSyncLoopOn(false);
        other->getBinaryAsyncStore()->setLoopOn(false);
        runTask(FrontStoreAccess::store(*other)->checkAndRefresh());
        others.append(other);
        return other;
    }

    // The other device changes the row's column and sends it at once; waits until the service
    // holds it.
    void otherDeviceWrites(const std::shared_ptr<FrontStore> &other, const QString &sheet, const QString &key,
                           const QString &column, int position, const QString &text)
    {
        RawRow values;
        values.insert_or_assign(qs("ID"), key);
        values.insert_or_assign(column, text);
        runTask(other->modifyDatas(sheet, values, {}, true));
        EXPECT_TRUE(runUntil([&] { return serviceRow(sheet, key).value(position) == text; }, 20s));
    }

    // This window's store reads the service, as its loops do.
    void storeReadsService() const { runTask(FrontStoreAccess::store(*front)->checkAndRefresh()); }

    QList<std::shared_ptr<FrontStore>> others;
};

TEST_F(ListLiveUpdatesTest, AnotherDevicesChangeShowsInTheOpenListWhereItStands)
{
    openShop(60);
    ListRoute *page = openList(allOrders);
    ASSERT_NE(page, nullptr);
    QListView *rows = rowsView(page);
    // Scrolled down the list, a row current (the keyboard's), as the user left them.
    rows->verticalScrollBar()->setValue(rows->verticalScrollBar()->maximum() / 2);
    settle();
    const int offset = page->list()->rowsOffset();
    ASSERT_GT(offset, 0);
    const int currentRow = rows->indexAt(rows->viewport()->rect().center()).row();
    ASSERT_GE(currentRow, 0);
    rows->setFocus(Qt::MouseFocusReason);
    rows->setCurrentIndex(page->list()->table()->model()->index(currentRow));
    const QString currentKey = keysShown(page).at(currentRow);
    const QString changedKey = keysShown(page).at(currentRow + 1);

    const std::shared_ptr<FrontStore> other = otherDevice();
    otherDeviceWrites(other, kOrders, changedKey, qs("NOTE"), 7, qs("changed elsewhere"));
    storeReadsService();
    EXPECT_TRUE(runUntil([&] { return rowsShown(page).join(u'\n').contains(qs("changed elsewhere")); }, 20s))
        << rowsShown(page).join(u'\n').toStdString();
    settle();
    EXPECT_EQ(page->list()->rowsOffset(), offset);
    EXPECT_EQ(page->list()->table()->currentRowKey(), currentKey);
    expectScreenshot(window.get(), qs("list-after-another-device"));

    // A row the other device adds shows too, the rows staying where they were.
    RawRow added;
    added.insert_or_assign(qs("ID"), QString());
    added.insert_or_assign(qs("NOTE"), qs("added elsewhere"));
    added.insert_or_assign(qs("Buyer"), qs("c1"));
    runTask(other->createDatas(kOrders, added, {}, true));
    EXPECT_TRUE(runUntil([&] {
        for (const SheetMatrix::Row &row : serviceRows(kOrders))
            if (row.value(7) == qs("added elsewhere"))
                return true;
        return false;
    }, 20s));
    storeReadsService();
    EXPECT_TRUE(runUntil([&] { return rowsShown(page).join(u'\n').contains(qs("added elsewhere")); }, 20s));
    settle();
    EXPECT_EQ(page->list()->rowsOffset(), offset);
}

TEST_F(ListLiveUpdatesTest, AFormInViewModeShowsAnotherDevicesChangeAndOneBeingEditedKeepsWhatWasTyped)
{
    openForms();
    FormRoute *page = openForm(kTasks, qs("t1"), false);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(shownText(page, qs("TITLE")), qs("Write plan"));

    const std::shared_ptr<FrontStore> other = otherDevice();
    otherDeviceWrites(other, kTasks, qs("t1"), qs("TITLE"), 1, qs("Plan rewritten"));
    storeReadsService();
    EXPECT_TRUE(runUntil([&] { return shownText(page, qs("TITLE")) == qs("Plan rewritten"); }, 20s));
    expectScreenshot(window.get(), qs("form-after-another-device"));

    // Being edited: what the user typed stays.
    QTest::mouseClick(inspectForm(page->form()).editButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return page->form()->editMode() && lineEditor(page, qs("TITLE")) != nullptr; }));
    QLineEdit *title = lineEditor(page, qs("TITLE"));
    title->setFocus();
    title->selectAll();
    QTest::keyClicks(title, qs("Mine"));
    otherDeviceWrites(other, kTasks, qs("t1"), qs("TITLE"), 1, qs("Theirs"));
    storeReadsService();
    settle();
    EXPECT_EQ(lineEditor(page, qs("TITLE"))->text(), qs("Mine"));
}
