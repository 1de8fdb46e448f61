// The data management page's header operations over the local service: what the menus offer is
// what the page supplies; a move, deletion or addition that did not happen on the service leaves
// the grid as it was; a typed value always reaches the column whose header the user sees.

#include "data_editor/data_page_driver.h"
#include "data_editor/data_route_fixture.h"
#include "data_editor/sheet_tabs_driver.h"
#include "support/scoped_translated_errors.h"

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kClientsOfDataRouteHeaderGuard = qs("Clients");

// Clients: ID, Name, Phone, City; three rows.
MetaDatas clientsStructure()
{
    MetaDatas metadata;
    metadata.sheets.insert({kClientsOfDataRouteHeaderGuard, sheetOf({labelled(qs("ID"), qs("Key")), labelled(qs("NAME"), qs("Name")),
                                               labelled(qs("PHONE"), qs("Phone")), labelled(qs("CITY"), qs("City"))},
                                              qs("Clients"))});
    return metadata;
}

const SheetMatrix kClientRows{{"c1", "Ann", "111", "Lyon"}, {"c2", "Bob", "222", "Nice"}, {"c3", "Cid", "333", "Caen"}};

// What the grid shows of its model and its selection.
QStringList gridSnapshot(const SheetGrid &grid)
{
    const SheetGridState *state = grid.state();
    const Sheet &sheet = *state->sheet();
    QStringList lines;
    for (int column = 0; column < 6; ++column) {
        QStringList cells;
        for (int row = 0; row < 4; ++row)
            cells << sheet.cellText(row, column);
        lines << sheet.getColumnName(column) + QLatin1Char(':') + sheet.getColumnConfig(column).name + QLatin1Char('=')
                + cells.join(QLatin1Char('|')) + QLatin1Char('@') + QString::number(state->getColumnWidth(column));
    }
    lines << sheet.rowKeys;
    lines << QStringLiteral("cell %1 row %2 column %3")
                 .arg(state->selectedCell().value_or(qs("-")))
                 .arg(state->selectedRow().value_or(-1))
                 .arg(state->selectedColumn().value_or(-1));
    return lines;
}

// The page's structure callbacks as a later page will supply them: straight to the store.
QCoro::Task<> moveInStore(std::shared_ptr<FrontStore> store, QString sheet, QString column, QString direction)
{
    co_await store->moveColumnInSheet(sheet, column, direction);
}

QCoro::Task<> deleteInStore(std::shared_ptr<FrontStore> store, QString sheet, QString column)
{
    co_await store->deleteColumnFromSheet(sheet, column);
}

QCoro::Task<> addInStore(std::shared_ptr<FrontStore> store, QString sheet, ColumnPlace place)
{
    co_await store->addPersistentColumn(sheet, place, labelled(qs("EMAIL"), qs("Email")));
}

// The page's callbacks without those of the structure and the sheet pages: the rows' and the
// widths' alone.
SheetTabsEditorCallbacks rowCallbacksOnly(SheetTabsEditorCallbacks callbacks)
{
    callbacks.onColumnAdded = {};
    callbacks.onColumnDeleted = {};
    callbacks.onColumnEdited = {};
    callbacks.onVirtualColumnAdded = {};
    callbacks.onColumnMoved = {};
    callbacks.onVirtualColumnMoved = {};
    callbacks.onAddSheet = {};
    callbacks.onEditSheet = {};
    callbacks.onExportSheetData = {};
    callbacks.onGeneratePdf = {};
    callbacks.onMoveSheet = {};
    callbacks.onImportData = {};
    callbacks.onDeleteSheet = {};
    return callbacks;
}

SheetTabsEditorCallbacks withStructureCallbacks(SheetTabsEditorCallbacks callbacks, std::shared_ptr<FrontStore> store)
{
    callbacks.onColumnMoved = [store](SheetList, std::shared_ptr<Sheet> sheet, HeaderTarget column, QString direction,
                                      GridCompletion) {
        return moveInStore(store, sheet->name, column.name.value_or(QString()), direction);
    };
    callbacks.onColumnDeleted = [store](SheetList, std::shared_ptr<Sheet> sheet, HeaderTarget column, GridCompletion) {
        return deleteInStore(store, sheet->name, column.name.value_or(QString()));
    };
    callbacks.onColumnAdded = [store](SheetList, std::shared_ptr<Sheet> sheet, HeaderTarget place, GridCompletion) {
        const QString neighbour = place.name.value_or(QString());
        return addInStore(store, sheet->name,
                          place.after ? ColumnPlace::after(neighbour) : ColumnPlace::before(neighbour));
    };
    return callbacks;
}

} // namespace

class DataRouteHeaderGuardTest : public DataRouteTest {
protected:
    // The structure writes race the page's refreshes only with the local files on disk, as on a
    // user's machine.
    DataRouteHeaderGuardTest() { localFiles = AsyncStore::LocalFiles::disk; }

    // A double click on the cell, the text typed over its whole text, Enter; waits for the commit
    // (Enter goes on to the cell below).
    void typeIntoCell(SheetGrid &grid, int row, int column, const QString &text)
    {
        doubleClick(grid, row, column);
        ASSERT_TRUE(waitForEdit(grid, row, column, true));
        grid.state()->editingField()->selectAll();
        typeKeys(text);
        pressKey(Qt::Key_Return);
        ASSERT_TRUE(runUntil([&] { return grid.state()->selectedCell() == cellKey(row + 1, column) && !grid.state()->isCommitting(); }));
    }
};

TEST_F(DataRouteHeaderGuardTest, TheMenusOfferOnlyWhatThePageSuppliesAndSupplyingACallbackShowsItsEntries)
{
    owner = administrator();
    publish(clientsStructure(), {{kClientsOfDataRouteHeaderGuard, kClientRows}});
    DataRoute *page = openPage();
    SheetTabsEditor &editor = editorOf(page);
    editor.setCallbacks(rowCallbacksOnly(editor.callbacks()));
    SheetGrid *grid = gridOf(page);
    ASSERT_NE(grid, nullptr);

    // No column callback: no column menu, no menu button; the rows can be removed.
    selectColumn(*grid, 1);
    EXPECT_FALSE(grid->columnHeaders()->menuButtonRect(1));
    clickColumnHeader(*grid, 1, Qt::RightButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(openHeaderMenu(), nullptr);
    clickRowHeader(*grid, 0, Qt::RightButton);
    ASSERT_TRUE(runUntil([] { return openHeaderMenu() != nullptr; }));
    EXPECT_EQ(menuEntryNames(openHeaderMenu()), QStringList{qs("remove_row")});
    closeHeaderMenu(*grid);
    // The width is the page's to keep: the handle is there.
    EXPECT_TRUE(grid->columnHeaders()->resizeHandleRect(1));

    // The tab menu: Sample Data (an administrator) and Clear; no add button.
    EXPECT_EQ(tabMenuEntryNames(rightClickTab(editor, 0)), (QStringList{qs("sample_data"), qs("clear_sheet")}));
    closeTabMenu(editor);
    EXPECT_FALSE(editor.addButton()->isVisibleTo(page));
    QToolButton *dropDown = editor.tabMenuButton(0);
    ASSERT_NE(dropDown, nullptr);
    EXPECT_TRUE(dropDown->isVisibleTo(page));

    // The page supplies the stored columns' moves, deletion and addition: their entries show.
    editor.setCallbacks(withStructureCallbacks(editor.callbacks(), front));
    clickColumnHeader(*grid, 1, Qt::RightButton);
    ASSERT_TRUE(runUntil([] { return openHeaderMenu() != nullptr; }));
    EXPECT_EQ(menuEntryNames(openHeaderMenu()), (QStringList{qs("add_column_before"), qs("add_column_after"),
                                                             qs("move_column_left"), qs("move_column_right"),
                                                             qs("delete_column")}));
    closeHeaderMenu(*grid);
    EXPECT_TRUE(grid->columnHeaders()->menuButtonRect(1));

    // Without any: no row menu either, and a tab without entries has no drop-down button.
    editor.setCallbacks({});
    EXPECT_FALSE(grid->columnHeaders()->menuButtonRect(1));
    EXPECT_FALSE(grid->state()->canResizeColumns());
    clickRowHeader(*grid, 0);
    EXPECT_FALSE(grid->rowHeaders()->menuButtonRect(0));
    clickRowHeader(*grid, 0, Qt::RightButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(openHeaderMenu(), nullptr);
    EXPECT_FALSE(dropDown->isVisibleTo(page));
}

TEST_F(DataRouteHeaderGuardTest, OperationsWithoutTheirCallbackChangeNothingAndTheTypedValueLandsUnderItsHeader)
{
    publish(clientsStructure(), {{kClientsOfDataRouteHeaderGuard, kClientRows}});
    DataRoute *page = openPage();
    editorOf(page).setCallbacks(rowCallbacksOnly(editorOf(page).callbacks()));
    SheetGrid *grid = gridOf(page);
    ASSERT_NE(grid, nullptr);
    SheetGridState *state = grid->state();
    selectColumn(*grid, 1);
    const QStringList before = gridSnapshot(*grid);
    const int batches = batchesSent();

    struct Case {
        const char *name;
        std::function<QCoro::Task<>()> run;
    };
    const Case cases[] = {
        {"onColumnMoved", [state] { return state->performColumnMove(state->columnTarget(1), qs("right")); }},
        {"onColumnDeleted", [state] { return state->performColumnDeletion(state->columnTarget(1)); }},
        {"onColumnAdded", [state] { return state->addColumnAfter(state->columnTarget(1)); }},
        {"onVirtualColumnMoved",
         [state] { return state->performVirtualColumnMove(state->columnTarget(1), qs("left")); }},
    };
    for (const Case &c : cases) {
        SnackBar::of(window.get())->dismiss();
        runTask(c.run());
        EXPECT_EQ(gridSnapshot(*grid), before) << c.name;
        EXPECT_EQ(logCount(qs("Error in %1 callback: the page gave no %1").arg(QLatin1String(c.name))), 1) << c.name;
        // The user's message, once, never the log's.
        EXPECT_EQ(snackText(), qs("This action is not available.")) << c.name;
        EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure) << c.name;
    }
    expectScreenshot(window.get(), qs("data-page-action-unavailable"));
    EXPECT_EQ(batchesSent(), batches);
    EXPECT_EQ(serviceRows(kClientsOfDataRouteHeaderGuard), kClientRows);

    // Typed under the header "Name": it is the name that changes, on the service.
    typeIntoCell(*grid, 0, 1, qs("Zoe"));
    EXPECT_TRUE(runUntil([&] { return serviceRow(kClientsOfDataRouteHeaderGuard, qs("c1")) == QStringList{"c1", "Zoe", "111", "Lyon"}; }, 20s))
        << serviceRow(kClientsOfDataRouteHeaderGuard, qs("c1")).join(QLatin1Char(',')).toStdString();
}

TEST_F(DataRouteHeaderGuardTest, AMoveDeletionOrAdditionThatFailsOnTheServiceLeavesTheGridAndTheTypedValueLandsUnderItsHeader)
{
    publish(clientsStructure(), {{kClientsOfDataRouteHeaderGuard, kClientRows}});
    DataRoute *page = openPage();
    SheetTabsEditor &editor = editorOf(page);
    editor.setCallbacks(withStructureCallbacks(editor.callbacks(), front));
    SheetGrid *grid = gridOf(page);
    ASSERT_NE(grid, nullptr);
    selectColumn(*grid, 1);
    const QStringList before = gridSnapshot(*grid);
    // Every structure write refused by the service.
    service->setFault("POST", "/v1/sheets/batchUpdate", 500,
                      R"({"errorCode":"INTERNAL_ERROR","message":"Internal error"})");

    struct Case {
        const char *name;
        const char *entry;
    };
    const Case cases[] = {
        {"move right", "move_column_right"},
        {"move left", "move_column_left"},
        {"delete", "delete_column"},
        {"add after", "add_column_after"},
    };
    for (const Case &c : cases) {
        SnackBar::of(window.get())->dismiss();
        Logger::resetForTesting();
        clickColumnMenuButton(*grid, 1);
        ASSERT_TRUE(runUntil([] { return openHeaderMenu() != nullptr; })) << c.name;
        pickHeaderMenuEntry(c.entry);
        if (QLatin1String(c.entry) == QLatin1String("delete_column"))
            answerConfirmation(*grid, "confirmButton");
        ASSERT_TRUE(runUntil([&] { return !snackText().isEmpty(); }, 20s)) << c.name;
        EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure) << c.name;
        EXPECT_EQ(gridSnapshot(*grid), before) << c.name;
        EXPECT_EQ(logCount(qs("callback: ")), 1) << c.name;
        closeHeaderMenu(*grid);
    }
    service->clearFaults();
    EXPECT_EQ(serviceRows(kClientsOfDataRouteHeaderGuard), kClientRows);

    // The grid still shows Name at its place, and that is where the value goes.
    typeIntoCell(*grid, 1, 1, qs("Bea"));
    EXPECT_TRUE(runUntil([&] { return serviceRow(kClientsOfDataRouteHeaderGuard, qs("c2")) == QStringList{"c2", "Bea", "222", "Nice"}; }, 20s))
        << serviceRow(kClientsOfDataRouteHeaderGuard, qs("c2")).join(QLatin1Char(',')).toStdString();
    // A move that succeeds takes the column, its values and the selection along.
    selectColumn(*grid, 1);
    clickColumnMenuButton(*grid, 1);
    ASSERT_TRUE(runUntil([] { return openHeaderMenu() != nullptr; }));
    pickHeaderMenuEntry("move_column_right");
    closeHeaderMenu(*grid);
    ASSERT_TRUE(runUntil([&] { return grid->state()->selectedColumn() == 2; }, 20s));
    EXPECT_EQ(grid->state()->sheet()->getColumnName(2), qs("Name"));
    EXPECT_TRUE(runUntil([&] { return serviceRow(kClientsOfDataRouteHeaderGuard, qs("c2")) == QStringList{"c2", "222", "Bea", "Nice"}; }, 20s));
    typeIntoCell(*grid, 2, 2, qs("Cyd"));
    EXPECT_TRUE(runUntil([&] { return serviceRow(kClientsOfDataRouteHeaderGuard, qs("c3")) == QStringList{"c3", "333", "Cyd", "Caen"}; }, 20s))
        << serviceRow(kClientsOfDataRouteHeaderGuard, qs("c3")).join(QLatin1Char(',')).toStdString();
}

TEST_F(DataRouteHeaderGuardTest, AWriteToAColumnThatNoLongerExistsIsRefusedAndAMovedColumnStillGetsItsValue)
{
    publish(clientsStructure(), {{kClientsOfDataRouteHeaderGuard, kClientRows}});
    DataRoute *page = openPage();
    // The model a commit started on, then the structure changes under it: Phone goes, City moves
    // to its place.
    const std::shared_ptr<Sheet> shown = model(page, kClientsOfDataRouteHeaderGuard);
    runTask(front->deleteColumnFromSheet(kClientsOfDataRouteHeaderGuard, qs("PHONE")));
    ASSERT_TRUE(runUntil([&] { return serviceRow(kClientsOfDataRouteHeaderGuard, qs("c1")) == QStringList{"c1", "Ann", "Lyon"}; }, 20s));

    const ScopedTranslatedErrors translated(service->port());
    EXPECT_THROW(commit(page, shown, 0, 2, qs("999")), AlreadyShownFailure);
    EXPECT_TRUE(runUntil([&] { return !snackText().isEmpty(); }));
    EXPECT_EQ(snackText(), qs("The column “Phone” no longer exists: the value was not stored."));
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
    // An error, with its close button (it stays until closed).
    QToolButton *close = window->findChild<QToolButton *>(qs("snackBarClose"));
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(close->isVisible());
    expectScreenshot(window.get(), qs("data-page-column-gone"));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(SnackBar::of(window.get())->isShowing());

    EXPECT_EQ(commit(page, shown, 0, 3, qs("Metz")), std::nullopt);
    EXPECT_TRUE(runUntil([&] { return serviceRow(kClientsOfDataRouteHeaderGuard, qs("c1")) == QStringList{"c1", "Ann", "Metz"}; }, 20s))
        << serviceRow(kClientsOfDataRouteHeaderGuard, qs("c1")).join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(serviceRows(kClientsOfDataRouteHeaderGuard).size(), 3);
}
