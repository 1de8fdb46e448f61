// The data page as a desktop user expects it, over the local service, driven by keys and clicks:
// values typed down a column each reach their own row, the keyboard opens and clears every kind
// of cell and undoes, Escape never leaves the page, the column menus keep their entries in place,
// and a page that cannot write says so before anything is typed.

#include "data_editor/data_page_driver.h"
#include "data_editor/data_route_fixture.h"
#include "data_editor/viewer/cells/paragraph_cell.h"
#include "widgets/reference/reference_dialog.h"
#include "data_editor/viewer/grid_header_menu.h"
#include "widgets/reference/reference_suggestion_field.h"
#include "support/scoped_user_locale.h"
#include "support/screenshot.h"

#include <QPlainTextEdit>
#include <QScrollBar>

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kDeskItems = qs("Items");
const QString kDeskClients = qs("Clients");

// The columns of Items as the grid shows them.
enum DeskColumn { deskId, deskName, deskNote, deskClient, deskAmount };

PersistentColumnDescriptor deskColumn(const char *name, const QString &type = column_type::string(),
                                      const QString &reference = {})
{
    PersistentColumnOptions options;
    options.width = 110;
    return PersistentColumnDescriptor(qs(name), reference.isEmpty() ? type : column_type::reference(),
                                      TypeSpecificDescriptor{}, qs(name), reference, qs(name) == qs("ID"), false, false,
                                      false, options);
}

MetaDatas deskStructure()
{
    MetaDatas metadata;
    PersistentColumns clients;
    for (const auto &c : {deskColumn("ID"), deskColumn("NAME")})
        clients.insert({c.name, c});
    metadata.sheets.insert({kDeskClients, SheetDescriptor::fromUserValues(kDeskClients, clients, {}, {}, QString(),
                                                                          {qs("NAME")})});
    PersistentColumns items;
    for (const auto &c : {deskColumn("ID"), deskColumn("NAME"), deskColumn("NOTE", column_type::paragraph()),
                          deskColumn("CLIENT", {}, kDeskClients), deskColumn("AMOUNT", column_type::number())})
        items.insert({c.name, c});
    metadata.sheets.insert({kDeskItems, SheetDescriptor::fromUserValues(kDeskItems, items, {}, {}, QString(), {qs("NAME")})});
    return metadata;
}

SheetMatrix deskItems()
{
    return {{qs("i1"), qs("first"), qs("a note"), qs("c1"), qs("1")},
            {qs("i2"), qs("second"), {}, {}, qs("2")}};
}

SheetMatrix deskClients()
{
    return {{qs("c1"), qs("Alice")}, {qs("c2"), qs("Bob")}};
}

} // namespace

class DataRouteDesktopKeysTest : public DataRouteTest {
protected:
    SheetGrid *openItems()
    {
        publish(deskStructure(), {{kDeskClients, deskClients()}, {kDeskItems, deskItems()}});
        page = openPage();
        // The Items tab: the sheets show in the structure's order.
        QTabBar *tabs = editorOf(page).tabBar();
        for (int index = 0; index < tabs->count(); ++index) {
            if (tabs->tabText(index) == kDeskItems)
                QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
        }
        SheetGrid *grid = gridOf(page);
        EXPECT_NE(grid, nullptr);
        EXPECT_TRUE(runUntil([&] { return gridOf(page) && gridOf(page)->state()->sheet()->name == kDeskItems; }));
        return gridOf(page);
    }

    bool pageShown() const
    {
        QCoreApplication::processEvents();
        return page && window->navigator()->topPage() == page && page->isVisible();
    }

    // The store's sheet as a fresh client reads it from the service, after the page's sending.
    QStringList namesAtService() const
    {
        QStringList names;
        for (const SheetMatrix::Row &row : serviceRows(kDeskItems))
            names.append(row.value(deskName));
        return names;
    }

    // The dialog of that kind shown over the window, once it is the active window.
    template <typename D>
    D *activeDialog() const
    {
        D *dialog = nullptr;
        runUntil([&] {
            dialog = shownDialog<D>();
            return dialog && QApplication::activeWindow() == dialog;
        });
        return dialog;
    }

    // The main window active again once a dialog over it closed, as the desktop makes it.
    void backToWindow(SheetGrid *grid) const
    {
        EXPECT_TRUE(runUntil([&] { return shownDialog<QDialog>() == nullptr; }));
        window->activateWindow();
        EXPECT_TRUE(runUntil([&] { return QApplication::focusWidget() == grid; }));
    }

    // Goes offline as the shell does when the service is unreachable, or comes back as its refresh
    // pass does.
    void goOffline() const
    {
        FirstRouteState::setOnlineMode(false);
        FirstRouteState::switchToOffLineMode();
    }
    void comeBackOnline() const
    {
        state().onlineMode = true;
        state().globalState->setOnline(true);
        FirstRouteState::updateState();
    }

    QPointer<DataRoute> page;
};

// Typing down a column: each value its own row; Shift+Enter goes up, Tab and Shift+Tab sideways;
// at the last row Enter stays.
TEST_F(DataRouteDesktopKeysTest, ValuesTypedDownAColumnEachReachTheirOwnRow)
{
    SheetGrid *grid = openItems();
    ASSERT_NE(grid, nullptr);
    // The first empty row, as a person clicks it, then three values typed one after the other
    // without waiting for anything.
    click(*grid, 2, deskName);
    ASSERT_TRUE(waitForEdit(*grid, 2, deskName, false));
    typeKeys(qs("red"));
    pressKey(Qt::Key_Return);
    typeKeys(qs("blue"));
    pressKey(Qt::Key_Return);
    typeKeys(qs("green"));
    pressKey(Qt::Key_Return);
    EXPECT_EQ(grid->state()->selectedCell(), cellKey(5, deskName)) << "Enter goes to the cell below";
    EXPECT_TRUE(runUntil([&] { return model(page, kDeskItems)->rowKeys.size() == 5; }, 20s));
    EXPECT_TRUE(runUntil([&] { return namesAtService()
                                          == QStringList{qs("first"), qs("second"), qs("red"), qs("blue"), qs("green")}; },
                         20s))
        << namesAtService().join(u',').toStdString();
    EXPECT_EQ(snackText(), QString()) << "no value was moved to the end";
    expectScreenshot(window.get(), qs("data-page-typed-down-a-column"));

    // Shift+Enter commits and goes up; Tab right, Shift+Tab left. (A click while an edit is open
    // only selects: the keys typed then open the cell's edit.)
    click(*grid, 1, deskName);
    ASSERT_TRUE(runUntil([&] { return grid->state()->selectedCell() == cellKey(1, deskName); }));
    typeKeys(qs("two"));
    pressKey(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(grid->state()->selectedCell(), cellKey(0, deskName));
    typeKeys(qs("one"));
    pressKey(Qt::Key_Tab);
    EXPECT_EQ(grid->state()->selectedCell(), cellKey(0, deskNote));
    pressKey(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(grid->state()->selectedCell(), cellKey(0, deskName));
    EXPECT_TRUE(runUntil([&] { return serviceRow(kDeskItems, qs("i1")).value(deskName) == qs("one")
                                      && serviceRow(kDeskItems, qs("i2")).value(deskName) == qs("two"); },
                         20s));

    // The last row of the grid: Enter commits and stays there.
    const int last = model(page, kDeskItems)->rowCount - 1;
    pressKey(Qt::Key_End, Qt::ControlModifier);
    for (int i = 0; i < 20 && grid->state()->selectedCell() != cellKey(last, deskAmount); ++i)
        pressKey(Qt::Key_PageDown);
    ASSERT_EQ(grid->state()->selectedCell(), cellKey(last, deskAmount));
    // Each key once the grid has taken the one before (a loaded machine may still be placing the
    // edit the last one opened).
    for (const DeskColumn column : {deskClient, deskNote, deskName}) {
        pressKey(Qt::Key_Left);
        ASSERT_TRUE(runUntil([&] { return grid->state()->selectedCell() == cellKey(last, column); }))
            << grid->state()->selectedCell().value_or(QString()).toStdString();
    }
    ASSERT_TRUE(waitForEdit(*grid, last, deskName, false))
        << "editing " << grid->state()->editingCell().value_or(QString()).toStdString() << ", field focused "
        << (grid->state()->editingField() && grid->state()->editingField()->hasFocus()) << ", overlay shown "
        << grid->editOverlay()->isVisible();
    typeKeys(qs("end"));
    pressKey(Qt::Key_Return);
    EXPECT_EQ(grid->state()->selectedCell(), cellKey(last, deskName));
    EXPECT_TRUE(runUntil([&] { return namesAtService().contains(qs("end")); }, 20s));
}

// A grid narrower than its columns: each arrow that scrolls to the cell it reaches still opens
// that cell's edit, and what is typed there lands in it.
TEST_F(DataRouteDesktopKeysTest, AnArrowThatScrollsTheGridOpensTheCellItReaches)
{
    SheetGrid *grid = openItems();
    ASSERT_NE(grid, nullptr);
    window->resize(360, window->height());
    ASSERT_TRUE(runUntil([&] { return grid->viewport()->width() < 300; }));

    click(*grid, 1, deskName);
    ASSERT_TRUE(waitForEdit(*grid, 1, deskName, false));
    for (const DeskColumn column : {deskNote, deskClient, deskAmount}) {
        pressKey(Qt::Key_Right);
        ASSERT_TRUE(runUntil([&] { return grid->state()->selectedCell() == cellKey(1, column); }));
    }
    ASSERT_TRUE(waitForEdit(*grid, 1, deskAmount, false));
    const int scrolledRight = grid->horizontalScrollBar()->value();
    EXPECT_GT(scrolledRight, 0) << "the amount needed the grid scrolled";

    for (const DeskColumn column : {deskClient, deskNote, deskName}) {
        pressKey(Qt::Key_Left);
        ASSERT_TRUE(runUntil([&] { return grid->state()->selectedCell() == cellKey(1, column); }));
    }
    EXPECT_LT(grid->horizontalScrollBar()->value(), scrolledRight) << "the name needed the grid scrolled back";
    ASSERT_TRUE(waitForEdit(*grid, 1, deskName, false))
        << "editing " << grid->state()->editingCell().value_or(QString()).toStdString();
    typeKeys(qs("moved"));
    pressKey(Qt::Key_Return);
    EXPECT_TRUE(runUntil([&] { return serviceRow(kDeskItems, qs("i2")).value(deskName) == qs("moved"); }, 20s));
}

// Escape ends an edit or closes a dialog and never leaves the page; Enter and F2 open the
// dialog cells with the keyboard in them; Delete and Backspace clear a cell through the commit,
// and Ctrl+Z, Ctrl+Y and Ctrl+Shift+Z undo and redo it.
TEST_F(DataRouteDesktopKeysTest, TheKeyboardOpensClearsAndUndoesEveryKindOfCellAndEscapeNeverLeavesThePage)
{
    SheetGrid *grid = openItems();
    ASSERT_NE(grid, nullptr);

    // Escape twice, with and without an edit: the page stays.
    click(*grid, 0, deskName);
    ASSERT_TRUE(waitForEdit(*grid, 0, deskName, false));
    typeKeys(qs("typed"));
    pressKey(Qt::Key_Escape);
    ASSERT_TRUE(waitForNoEdit(*grid));
    pressKey(Qt::Key_Escape);
    EXPECT_TRUE(pageShown());
    EXPECT_EQ(model(page, kDeskItems)->cellText(0, deskName), qs("first"));

    // Enter on a paragraph cell: its editor, the keys typed at once go into it.
    pressKey(Qt::Key_Right);
    EXPECT_EQ(grid->state()->selectedCell(), cellKey(0, deskNote));
    pressKey(Qt::Key_Return);
    auto *paragraph = activeDialog<ParagraphEditDialog>();
    ASSERT_NE(paragraph, nullptr);
    typeKeys(qs(" more"));
    EXPECT_EQ(paragraph->editor()->toPlainText(), qs("a note more"));
    // Escape closes it without a change; the page stays.
    pressKey(Qt::Key_Escape);
    backToWindow(grid);
    EXPECT_TRUE(pageShown());
    EXPECT_EQ(model(page, kDeskItems)->cellText(0, deskNote), qs("a note"));
    // F2 opens it too.
    pressKey(Qt::Key_F2);
    paragraph = activeDialog<ParagraphEditDialog>();
    ASSERT_NE(paragraph, nullptr);
    paragraph->reject();
    backToWindow(grid);

    // Enter on a reference cell: the picker, its search holding the keyboard from the start.
    pressKey(Qt::Key_Right);
    pressKey(Qt::Key_Return);
    auto *picker = activeDialog<ReferenceDialog>();
    ASSERT_NE(picker, nullptr);
    typeKeys(qs("bo"));
    EXPECT_EQ(picker->field()->searchField()->text(), qs("bo"));
    saveScreenshot(picker, qs("data-page-picker-opened-by-enter"));
    pressKey(Qt::Key_Escape);
    backToWindow(grid);
    EXPECT_TRUE(pageShown());

    // Delete on the reference cell, Backspace on a text cell: cleared and sent.
    EXPECT_EQ(grid->state()->selectedCell(), cellKey(0, deskClient));
    pressKey(Qt::Key_Delete);
    EXPECT_TRUE(runUntil([&] { return serviceRow(kDeskItems, qs("i1")).value(deskClient).isEmpty(); }, 20s));
    EXPECT_EQ(grid->state()->cellFace(0, deskClient).text, QString());
    click(*grid, 1, deskName);
    ASSERT_TRUE(waitForEdit(*grid, 1, deskName, false));
    pressKey(Qt::Key_Backspace);
    EXPECT_TRUE(runUntil([&] { return serviceRow(kDeskItems, qs("i2")).value(deskName).isEmpty(); }, 20s));
    EXPECT_TRUE(pageShown());

    // Undone with Ctrl+Z, one change at a time; Ctrl+Y and Ctrl+Shift+Z redo.
    auto *undo = page->findChild<QToolButton *>(qs("undoButton"));
    ASSERT_TRUE(runUntil([&] { return undo->isEnabled() && !page->busy(); }));
    pressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(runUntil([&] { return serviceRow(kDeskItems, qs("i2")).value(deskName) == qs("second"); }, 20s));
    ASSERT_TRUE(runUntil([&] { return undo->isEnabled() && !page->busy(); }));
    pressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(runUntil([&] { return serviceRow(kDeskItems, qs("i1")).value(deskClient) == qs("c1"); }, 20s));
    auto *redo = page->findChild<QToolButton *>(qs("redoButton"));
    ASSERT_TRUE(runUntil([&] { return redo->isEnabled() && !page->busy(); }));
    pressKey(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_TRUE(runUntil([&] { return serviceRow(kDeskItems, qs("i1")).value(deskClient).isEmpty(); }, 20s));
    ASSERT_TRUE(runUntil([&] { return redo->isEnabled() && !page->busy(); }));
    pressKey(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(runUntil([&] { return serviceRow(kDeskItems, qs("i2")).value(deskName).isEmpty(); }, 20s));
    EXPECT_TRUE(pageShown());
}

// The menu of every stored column holds the same entries in the same places: those that do not
// apply to a column show disabled.
TEST_F(DataRouteDesktopKeysTest, ColumnMenuEntriesKeepTheirPlacesOnEveryStoredColumn)
{
    SheetGrid *grid = openItems();
    ASSERT_NE(grid, nullptr);
    const auto menuOf = [&](int column) {
        clickColumnHeader(*grid, column, Qt::RightButton);
        EXPECT_TRUE(runUntil([] { return openHeaderMenu() != nullptr; }));
        QStringList entries;
        QStringList enabled;
        if (GridHeaderMenu *menu = openHeaderMenu()) {
            entries = menuEntryNames(menu);
            for (const QAction *action : menu->actions())
                if (!action->isSeparator() && action->isEnabled())
                    enabled.append(action->objectName());
        }
        closeHeaderMenu(*grid);
        return std::make_pair(entries, enabled);
    };
    const auto [middle, middleEnabled] = menuOf(deskName);
    const auto [last, lastEnabled] = menuOf(deskAmount);
    const auto [key, keyEnabled] = menuOf(deskId);
    EXPECT_EQ(middle, last);
    EXPECT_EQ(middle, key);
    EXPECT_EQ(middle.indexOf(qs("edit_column")), last.indexOf(qs("edit_column")));
    EXPECT_FALSE(middleEnabled.contains(qs("add_virtual_column_after")));
    EXPECT_TRUE(lastEnabled.contains(qs("add_virtual_column_after")));
    EXPECT_FALSE(lastEnabled.contains(qs("move_column_right")));
    EXPECT_FALSE(keyEnabled.contains(qs("delete_column")));
    EXPECT_FALSE(keyEnabled.contains(qs("move_column_left")));
    EXPECT_TRUE(middleEnabled.contains(qs("edit_column")) && lastEnabled.contains(qs("edit_column")));

    clickColumnHeader(*grid, deskAmount, Qt::RightButton);
    ASSERT_TRUE(runUntil([] { return openHeaderMenu() != nullptr; }));
    expectScreenshot(window.get(), qs("data-page-last-column-menu"));
    closeHeaderMenu(*grid);
}

// Offline, the page says so before anything is typed and no cell takes a value; a value typed
// before the connection went stays in its field, refused with the reason, and is stored once the
// connection is back; the page never closes on its own.
TEST_F(DataRouteDesktopKeysTest, OfflineThePageSaysSoAndNothingTypedIsLostOrShownAsStored)
{
    for (const char *language : {"en", "fr"}) {
        SCOPED_TRACE(language);
        const ScopedUserLocale locale(QString::fromLatin1(language));
        const bool french = QLatin1String(language) == QLatin1String("fr");
        const QString offline = french ? qs("Le moteur de synchronisation est en mode hors ligne.")
                                       : qs("The synchronization engine is in offline mode.");
        if (!page) {
            ASSERT_NE(openItems(), nullptr);
        }
        SheetGrid *grid = gridOf(page);
        ASSERT_NE(grid, nullptr);
        EXPECT_FALSE(page->writeBlockedBanner()->isVisible());

        // An edit under way when the connection goes: refused with the reason, kept in its field.
        const QString kept = french ? qs("garde") : qs("kept");
        doubleClick(*grid, 0, deskName);
        ASSERT_TRUE(waitForEdit(*grid, 0, deskName, true));
        grid->state()->editingField()->selectAll();
        typeKeys(kept);
        goOffline();
        EXPECT_TRUE(runUntil([&] { return page->writeBlockedBanner()->isVisible(); }));
        EXPECT_EQ(page->writeBlockedBanner()->text(), offline);
        pressKey(Qt::Key_Return);
        settle();
        EXPECT_EQ(grid->state()->editingCell(), cellKey(0, deskName)) << "the typed value stays in its field";
        EXPECT_EQ(editErrorShown(*grid), offline);
        ASSERT_NE(grid->state()->editingField(), nullptr);
        EXPECT_EQ(grid->state()->editingField()->text(), kept);
        EXPECT_NE(serviceRow(kDeskItems, qs("i1")).value(deskName), kept);
        expectScreenshot(window.get(), french ? qs("data-page-offline-fr") : qs("data-page-offline"));

        // Back online: the banner goes, Enter stores the value.
        comeBackOnline();
        EXPECT_TRUE(runUntil([&] { return !page->writeBlockedBanner()->isVisible(); }));
        EXPECT_EQ(editErrorShown(*grid), QString());
        pressKey(Qt::Key_Return);
        EXPECT_TRUE(runUntil([&] { return serviceRow(kDeskItems, qs("i1")).value(deskName) == kept; }, 20s));

        // Offline again: nothing opens for typing, nothing is cleared, no dialog, the page stays.
        goOffline();
        EXPECT_TRUE(runUntil([&] { return page->writeBlockedBanner()->isVisible(); }));
        click(*grid, 1, deskName);
        settle();
        EXPECT_FALSE(grid->state()->editingCell());
        typeKeys(qs("x"));
        pressKey(Qt::Key_Delete);
        settle();
        EXPECT_FALSE(grid->state()->editingCell());
        click(*grid, 0, deskNote);
        settle();
        EXPECT_EQ(shownDialog<QDialog>(), nullptr);
        EXPECT_TRUE(pageShown());
        EXPECT_EQ(noticesShown(), 0);
        EXPECT_EQ(model(page, kDeskItems)->cellText(1, deskName), serviceRow(kDeskItems, qs("i2")).value(deskName));

        // Online: editing resumes.
        comeBackOnline();
        EXPECT_TRUE(runUntil([&] { return !page->writeBlockedBanner()->isVisible(); }));
        click(*grid, 1, deskName);
        ASSERT_TRUE(waitForEdit(*grid, 1, deskName, false));
        const QString value = french ? qs("en ligne") : qs("online");
        typeKeys(value);
        pressKey(Qt::Key_Return);
        EXPECT_TRUE(runUntil([&] { return serviceRow(kDeskItems, qs("i2")).value(deskName) == value; }, 20s));
        EXPECT_TRUE(pageShown());
    }
}
