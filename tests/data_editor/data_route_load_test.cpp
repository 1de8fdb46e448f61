// The data management page's loads: one grid model per sheet, the error state, the live refresh
// and the order of overlapping loads, over the local service.

#include "data_editor/data_route_fixture.h"
#include "store/front/front_store_access.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QTimer>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// The expectations below find each of these names again as the sheet's id and as the target of the
// reference column, so one constant serves the structure, the rows and the checks.
const QString kClientsOfDataRouteLoad = qs("Clients");
const QString kOrdersOfDataRouteLoad = qs("Orders");
const QString kEmptyOfDataRouteLoad = qs("Empty");

// Clients (key, a labelled name, a number without label and with a width, a five-line and a
// plain paragraph, a virtual total), Orders (key, a reference to Clients) and Empty.
MetaDatas shopStructureOfDataRouteLoad()
{
    MetaDatas metadata;
    // The padded " Name " and the blank "  " are deliberate: the first must come out trimmed as
    // "Name", the second must fall back to the column's letter, "C" for the third column.
    SheetDescriptor clients = sheetOf({labelled(qs("ID"), qs("Key")), labelled(qs("NAME"), qs(" Name ")),
                                       labelled(qs("AGE"), qs("  "), column_type::number(),
                                                NumberFormatDescriptor{qs("0.0")}, 140.0),
                                       labelled(qs("NOTE"), qs("Note"), column_type::paragraph(), ParagraphDescriptor{5}),
                                       labelled(qs("MEMO"), qs("Memo"), column_type::paragraph())},
                                      qs("Our clients"));
    // The virtual column follows the five stored ones, so the grid shows it at index 5. Its
    // formula gives 83 for Bob, whose AGE is 41.5.
    clients.virtualColumns.insert({qs("DOUBLE"), VirtualColumnDescriptor(qs("DOUBLE"), column_type::number(),
                                                                         NumberFormatDescriptor{qs("0")}, qs("Twice"),
                                                                         {}, 90.0, qs("AGE * 2"))});
    metadata.sheets.insert({kClientsOfDataRouteLoad, clients});
    metadata.sheets.insert({kOrdersOfDataRouteLoad, sheetOf({stored(qs("ID")), referenceTo(qs("CLIENT"), kClientsOfDataRouteLoad, false)}, qs("Orders"))});
    metadata.sheets.insert({kEmptyOfDataRouteLoad, sheetOf({stored(qs("ID")), stored(qs("LABEL"))}, qs("Nothing yet"))});
    return metadata;
}

// Cells stand in the order of the stored columns, and DOUBLE has none because it is computed. The
// empty texts are cells without content.
const QList<std::pair<QString, SheetMatrix>> kShopRows{
    {kClientsOfDataRouteLoad, {{"c1", "Ann", "30", "a", ""}, {"c2", "Bob", "41.5", "", "m"}}},
    {kOrdersOfDataRouteLoad, {{"o1", "c2"}, {"o2", "c1"}, {"o3", "c2"}}},
    {kEmptyOfDataRouteLoad, {}}};

QStringList namesOf(const SheetList &sheets)
{
    // The list's order is kept, so a comparison with the result checks the order of the tabs as
    // well as their names.
    QStringList names;
    for (const auto &sheet : sheets)
        names.append(sheet->name);
    return names;
}

} // namespace

TEST_F(DataRouteTest, EverySheetBecomesAGridModelWithItsRowsKeysAndColumnSettings)
{
    publish(shopStructureOfDataRouteLoad(), kShopRows);
    DataRoute *page = openPage();
    EXPECT_EQ(page->title(), qs("Data management"));
    // An open page gives LiveManager a key. The test that closes the page expects it to be null
    // again.
    EXPECT_EQ(LiveManager::instance().key() != nullptr, true);
    EXPECT_EQ(DataRoute::dataRouteKey(), page);

    const SheetList sheets = editorOf(page).sheets();
    ASSERT_EQ(namesOf(sheets), (QStringList{kClientsOfDataRouteLoad, kOrdersOfDataRouteLoad, kEmptyOfDataRouteLoad}));
    const Sheet &clients = *sheets[0];
    EXPECT_EQ(clients.id, kClientsOfDataRouteLoad);
    EXPECT_EQ(clients.label, qs("Our clients"));
    // The grid has 100 spare rows beyond the stored ones: 2 + 100 here, and 0 + 100 for the empty
    // sheet below.
    EXPECT_EQ(clients.rowCount, 102);
    // Only stored rows have a key, so this list is shorter than rowCount and its size must not be
    // taken for the grid's height.
    EXPECT_EQ(clients.rowKeys, (QStringList{qs("c1"), qs("c2")}));

    // The key cells are filled, then marked read-only and primary key.
    EXPECT_EQ(clients.cellText(1, 0), qs("c2"));
    EXPECT_TRUE(clients.isColumnReadonly(0));
    EXPECT_TRUE(clients.getColumnConfig(0).isPrimaryKey);
    EXPECT_FALSE(clients.isColumnReadonly(1));
    EXPECT_EQ(clients.cellText(0, 1), qs("Ann"));
    // The row was published as text, so this checks that the column's type turned "41.5" into a
    // number and did not leave it a string.
    EXPECT_EQ(clients.cellKind(1, 2), UIValue::Kind::number);
    EXPECT_EQ(clients.cellText(1, 2), qs("41.5"));
    EXPECT_EQ(clients.cellText(1, 4), qs("m"));
    // The virtual column: computed, read-only, marked virtual.
    EXPECT_EQ(clients.cellText(1, 5), qs("83"));
    // Both the key and the virtual column are read-only, but for different reasons, so the flags
    // are checked apart: isPrimaryKey must stay false here.
    EXPECT_TRUE(clients.isColumnReadonly(5));
    EXPECT_TRUE(clients.getColumnConfig(5).isVirtual);
    EXPECT_FALSE(clients.getColumnConfig(5).isPrimaryKey);

    // Labels trimmed as custom names, a blank one gives the letters.
    EXPECT_EQ(clients.getColumnName(1), qs("Name"));
    EXPECT_EQ(clients.getColumnName(2), qs("C"));
    EXPECT_EQ(clients.getColumnName(5), qs("Twice"));
    EXPECT_EQ(clients.getColumnConfig(2).type, ColumnType::number);
    EXPECT_EQ(clients.columnWidths().at(2), 140.0);
    EXPECT_EQ(clients.columnWidths().at(5), 90.0);
    // The map holds a width only where the descriptor gave one. NAME has none, so look a column up
    // with contains before calling at.
    EXPECT_FALSE(clients.columnWidths().contains(1));
    EXPECT_EQ(clients.getColumnConfig(3).parameters.at(ColumnConfig::linesCount()).toInt(), 5);
    // MEMO's paragraph has no descriptor, so it gets 3 lines, where NOTE keeps the 5 it was given.
    EXPECT_EQ(clients.getColumnConfig(4).parameters.at(ColumnConfig::linesCount()).toInt(), 3);
    // A typed number starts from the column's own settings.
    ASSERT_NE(clients.columnEmptyValue(2), nullptr);
    EXPECT_TRUE(clients.columnEmptyValue(2)->isNumber());
    // A plain text column has no such starting value, so callers must expect null.
    EXPECT_EQ(clients.columnEmptyValue(1), nullptr);

    const Sheet &orders = *sheets[1];
    EXPECT_EQ(orders.rowKeys, (QStringList{qs("o1"), qs("o2"), qs("o3")}));
    const ColumnConfig reference = orders.getColumnConfig(1);
    EXPECT_EQ(reference.type, ColumnType::reference);
    EXPECT_EQ(reference.textParameter(ColumnConfig::columnReference()), kClientsOfDataRouteLoad);
    EXPECT_EQ(reference.textParameter(ColumnConfig::columnCode()), qs("CLIENT"));
    // The cell's text is the key of the referenced row, while the label to display is asked for
    // separately.
    EXPECT_EQ(orders.cellText(0, 1), qs("c2"));
    EXPECT_FALSE(orders.getCellReferenceLabel(0, 1).isEmpty());

    const Sheet &empty = *sheets[2];
    EXPECT_EQ(empty.rowCount, 100);
    // storedRowCount tells real rows from spare ones, which rowCount alone cannot do for an empty
    // sheet.
    EXPECT_EQ(empty.storedRowCount(), 0);
    EXPECT_TRUE(empty.rowKeys.isEmpty());

    // The application bar: nothing busy, nothing to undo yet.
    EXPECT_FALSE(widgetShown(*page, "busyNotice"));
    EXPECT_FALSE(page->findChild<QToolButton *>(qs("undoButton"))->isEnabled());
    EXPECT_FALSE(page->findChild<QToolButton *>(qs("redoButton"))->isEnabled());
}

TEST_F(DataRouteTest, ASheetThatCannotBeReadLeavesTheSheetsBeforeItAndIsReported)
{
    publish(shopStructureOfDataRouteLoad(), kShopRows);
    DataRoute *page = openPage();
    // The read of the second sheet fails.
    page->afterReadForTesting = [](int, QString sheet) -> QCoro::Task<> {
        // The hook itself is no coroutine: it calls a lambda without captures that is one. The
        // sheet goes in as a parameter because parameters are copied into the coroutine's frame,
        // whereas captures would be lost with the temporary lambda at the first suspension.
        return [](QString sheet) -> QCoro::Task<> {
            // Suspending first makes the exception arrive through the awaited task, after the loop
            // has turned, and not within the call that starts it.
            co_await delay(std::chrono::milliseconds(1));
            if (sheet == kOrdersOfDataRouteLoad)
                throw UnavailableSheetsException({sheet});
        }(sheet);
    };
    runTask(page->refreshGridStateAsync());
    // The page had shown all three sheets. The failed refresh replaces them with what was read
    // before the failure, so Orders goes, and so does Empty, which comes after it.
    EXPECT_EQ(namesOf(editorOf(page).sheets()), QStringList{kClientsOfDataRouteLoad});
    EXPECT_TRUE(runUntil([&] { return !snackText().isEmpty(); }));
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
    EXPECT_TRUE(snackText().contains(kOrdersOfDataRouteLoad)) << snackText().toStdString();
    page->afterReadForTesting = {};
}

TEST_F(DataRouteTest, TheErrorStateRefusesEveryChangeWithItsBannerAndThePageStays)
{
    publish(shopStructureOfDataRouteLoad(), kShopRows);
    // The session is started without a page, because each case below pushes its own and pops it at
    // the end.
    startSignedIn(owner, {record}, record.spreadSheetId);
    quiet();
    // The error flag is set and the rows are read back through front, so it has to be the very
    // store the application state holds.
    front = state().currentStore;

    const QString offline = qs("The synchronization engine is in offline mode.");
    const QString signIn = qs("Please reconnect to access resources (settings page)");
    const QString pending = qs("The synchronization engine is in pending state. Go to the synchronization page.");
    struct Case {
        const char *name;
        bool offline;
        bool signinRequired;
        bool storeError;
        QString message;
    };
    // The combined cases fix the precedence: a store error wins over a required sign-in, which
    // wins over being offline. With all three set, only the pending message shows.
    const QList<Case> cases{{"offline", true, false, false, offline},
                            {"sign-in required", false, true, false, signIn},
                            {"store error", false, false, true, pending},
                            {"offline and sign-in", true, true, false, signIn},
                            {"all three", true, true, true, pending}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // QPointer turns null when the page is destroyed, which is what the end of each round
        // waits for.
        QPointer<DataRoute> page = pushPage();
        ASSERT_TRUE(page);
        // The flags are set only after the page has been pushed, so it opens in a healthy state
        // with models to edit and the refusal comes from the change itself.
        state().onlineMode = !c.offline;
        state().signinRequired = c.signinRequired;
        front->getState()->hasError = c.storeError;
        // Counted before the attempts, so that the comparison below shows that neither the edit
        // nor the clearing sent a batch.
        const int before = batchesSent();

        EXPECT_THROW(commit(page, model(page, kClientsOfDataRouteLoad), 0, 1, qs("Changed")), AlreadyShownFailure);
        EXPECT_TRUE(runUntil([&] { return !writeBlockedText().isEmpty(); }));
        EXPECT_EQ(writeBlockedText(), c.message);
        // A refusal must also end the busy state, or the page would go on looking occupied after a
        // change that never started.
        EXPECT_FALSE(page->busy());
        // A second refusal tells the tabs editor that nothing was cleared and that the user was
        // told; no dialog opens, the page stays.
        EXPECT_THROW(runTask(page->onClearSheet(model(page, kClientsOfDataRouteLoad))), AlreadyShownFailure);
        EXPECT_EQ(noticesShown(), 0);
        // Read from the store and not from the grid: the row must still be there after the refused
        // clearing, with the name it had before the refused edit.
        EXPECT_EQ(runTask(front->getDatas(kClientsOfDataRouteLoad))->getDataByPrimaryKey(qs("c1"))->text(qs("NAME"))->toStdString(),
                  "Ann");
        EXPECT_EQ(window->navigator()->topPage(), page);
        EXPECT_EQ(batchesSent(), before);
        // The state mended: the banner goes when the page reads it again.
        state().onlineMode = true;
        state().signinRequired = false;
        front->getState()->hasError = false;
        // Assigning the flags is not enough for this test; this call has the state read again, and
        // the wait that follows is for the banner's text to become empty.
        FirstRouteState::updateState();
        EXPECT_TRUE(runUntil([&] { return writeBlockedText().isEmpty(); }));
        window->navigator()->popToHome();
        // The page's destruction is awaited so that the next case does not start beside the
        // previous page.
        EXPECT_TRUE(runUntil([&] { return page.isNull(); }));
    }

    // A live refresh in the error state shows the banner instead of loading.
    QPointer<DataRoute> page = pushPage();
    front->getState()->hasError = true;
    // Runs the refresh directly, as a store change would, with no edit involved. The banner must
    // appear by this path too.
    runTask(LiveManager::instance().updateLiveEditors());
    EXPECT_TRUE(runUntil([&] { return writeBlockedText() == pending; }));
    EXPECT_EQ(window->navigator()->topPage(), page);
    front->getState()->hasError = false;
}

TEST_F(DataRouteTest, AnotherClientsChangeReachesTheOpenPageAfterTheSyncPassOnTheSameTab)
{
    publish(shopStructureOfDataRouteLoad(), kShopRows);
    DataRoute *page = openPage();
    // Hands the editor the sheets it already has, with index 1 as the current tab. A tab other
    // than the first is needed, since a refresh that fell back to index 0 would otherwise go
    // unnoticed.
    editorOf(page).updateSheets(editorOf(page).sheets(), 1);
    ASSERT_EQ(editorOf(page).currentIndex(), 1);
    int shown = 0;
    // Connected once the page is open, so the first load is not counted and shown reaches 1 with
    // the refresh under test.
    QObject::connect(page, &DataRoute::sheetsShown, page, [&] { ++shown; });

    // Another client appends an order.
    otherClient({BatchOperation::appendRows({{qs("o4"), qs("c1")}}, sheetIdOf(kOrdersOfDataRouteLoad))});
    // The pass is run by hand, so the moment the other client's row reaches this store is known
    // and no timer has to be waited for.
    runTask(FrontStoreAccess::store(*front)->synchronizeDatas(SyncPassShape::syncLoop));
    EXPECT_TRUE(runUntil([&] { return shown == 1; }));
    // The new order comes after the existing ones, so the rows already shown keep their indexes
    // and o4 lands at row 3.
    EXPECT_EQ(model(page, kOrdersOfDataRouteLoad)->rowKeys, (QStringList{qs("o1"), qs("o2"), qs("o3"), qs("o4")}));
    EXPECT_EQ(model(page, kOrdersOfDataRouteLoad)->cellText(3, 0), qs("o4"));
    EXPECT_EQ(editorOf(page).currentIndex(), 1);
}

TEST_F(DataRouteTest, AnOlderLoadThatEndsLastDoesNotReplaceTheNewerModels)
{
    publish(shopStructureOfDataRouteLoad(), kShopRows);
    DataRoute *page = openPage();
    // The next load waits after reading the rows until released.
    auto gate = std::make_shared<bool>(false);
    // Zero means that no load is held yet. Both flags are shared pointers because the test, the
    // hook and the suspended coroutine each use them, and the coroutine's copies stay valid if the
    // hook is replaced.
    auto firstHeld = std::make_shared<int>(0);
    page->afterReadForTesting = [gate, firstHeld](int load, QString) -> QCoro::Task<> {
        return [](std::shared_ptr<bool> gate, std::shared_ptr<int> firstHeld, int load) -> QCoro::Task<> {
            // The first load to get here becomes the held one, and a load with another number
            // passes straight through. If load 2 is held, load 3 returns at once; without this
            // test both would wait and the newer could not finish first.
            if (*firstHeld == 0)
                *firstHeld = load;
            if (load != *firstHeld)
                co_return;
            // Polls with a short delay, so the event loop keeps turning and the newer load can run
            // meanwhile.
            while (!*gate)
                co_await delay(std::chrono::milliseconds(5));
        }(gate, firstHeld, load);
    };
    auto older = std::make_shared<TaskOutcome<void>>();
    // Started without waiting for its end: runTask would block here, since the gate opens only
    // further down. The outcome object records when it finishes and with what error.
    runInto<void>(page->refreshGridStateAsync(), older);
    ASSERT_TRUE(runUntil([&] { return *firstHeld != 0; }));

    // A change, then a newer load that shows it.
    RawRow values;
    // The row carries its key and the one field that changes; the key tells which client is meant.
    values.insert({qs("ID"), qs("c1")});
    values.insert({qs("NAME"), qs("Anna")});
    // Made while the older load is held with "Ann" already read, which is what makes that load
    // stale.
    runTask(front->modifyDatas(kClientsOfDataRouteLoad, values));
    runTask(page->refreshGridStateAsync());
    EXPECT_EQ(model(page, kClientsOfDataRouteLoad)->cellText(0, 1), qs("Anna"));

    // The older load, released, read "Ann": it is dropped.
    const std::shared_ptr<Sheet> newer = model(page, kClientsOfDataRouteLoad);
    *gate = true;
    ASSERT_TRUE(runUntil([&] { return older->finished; }));
    // Being overtaken is not a failure: the dropped load ends normally.
    EXPECT_EQ(older->error, nullptr);
    // Compares the pointers, so even a replacement by an equal model would be caught, not just a
    // return of the old text.
    EXPECT_EQ(model(page, kClientsOfDataRouteLoad), newer);
    EXPECT_EQ(model(page, kClientsOfDataRouteLoad)->cellText(0, 1), qs("Anna"));
    page->afterReadForTesting = {};
}

TEST_F(DataRouteTest, ALargeSheetsGridModelIsBuiltWithTheLoopTurningAndHoldsEveryRowInOrder)
{
    const QString items = qs("Items");
    MetaDatas metadata;
    metadata.sheets.insert({items, sheetOf({stored(qs("ID")), stored(qs("NAME"))}, qs("Items"))});
    // Rows enough for the model to be laid in three slices of 256.
    const int rowCount = 700;
    SheetMatrix rows;
    for (int r = 0; r < rowCount; ++r)
        rows.append({qs("k%1").arg(r), qs("name %1").arg(r)});
    publish(metadata, {{items, rows}});
    DataRoute *page = openPage();

    // A tick posted once the rows are read comes before the models are shown only if the loop
    // turns while the model is built.
    bool shown = false;
    // Left empty until the tick comes, which keeps "no tick yet" apart from "ticked too late".
    std::optional<bool> tickedBeforeShown;
    QObject::connect(page, &DataRoute::sheetsShown, page, [&] { shown = true; });
    page->afterReadForTesting = [&](int, QString) -> QCoro::Task<> {
        // A zero timer fires only when control returns to the event loop. If the model were built
        // in one go, sheetsShown would come first and the tick would record false.
        QTimer::singleShot(0, page, [&] { tickedBeforeShown = !shown; });
        return []() -> QCoro::Task<> { co_return; }();
    };
    {
        // Every look at the clock finds the slice spent.
        const ScopedTimeFactor everySlice(0.0);
        // The time factor must cover the whole load, and it is put back at the end of this block,
        // before the waits that follow.
        runTask(page->refreshGridStateAsync());
    }
    page->afterReadForTesting = {};
    // A late tick may still be pending when the load ends, so it is awaited before its value is
    // read.
    ASSERT_TRUE(runUntil([&] { return tickedBeforeShown.has_value(); }));
    EXPECT_TRUE(*tickedBeforeShown);

    // The qualified name is needed: the variable being declared is also called model and already
    // hides the fixture's function in its own initializer.
    const std::shared_ptr<Sheet> model = DataRouteTest::model(page, items);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->rowCount, rowCount + DataRoute::kSpareRows);
    ASSERT_EQ(model->rowKeys.size(), rowCount);
    // Each side of each slice's end.
    for (const int row : {0, 255, 256, 257, 511, 512, 513, rowCount - 1}) {
        SCOPED_TRACE(row);
        // With slices of 256, the second starts at row 256 and the third at 512, with 188 rows
        // left for it. A row lost or doubled at a boundary would shift the numbers from there on.
        EXPECT_EQ(model->rowKeys.at(row), qs("k%1").arg(row));
        EXPECT_EQ(model->cellText(row, 0), qs("k%1").arg(row));
        EXPECT_EQ(model->cellText(row, 1), qs("name %1").arg(row));
    }
    EXPECT_EQ(model->storedRowCount(), rowCount);
}

TEST_F(DataRouteTest, ClosingThePageLeavesLiveManagerWithoutKey)
{
    publish(shopStructureOfDataRouteLoad(), kShopRows);
    QPointer<DataRoute> page = openPage();
    ASSERT_NE(LiveManager::instance().key(), nullptr);
    window->navigator()->pop();
    // The page may outlive the pop for a while, so the key is checked only once the page has
    // really been destroyed.
    EXPECT_TRUE(runUntil([&] { return page.isNull(); }));
    EXPECT_EQ(LiveManager::instance().key(), nullptr);
    EXPECT_EQ(DataRoute::dataRouteKey(), nullptr);
    // A later store change refreshes nothing.
    const int loads = logCount(qs("update sheets"));
    runTask(LiveManager::instance().updateLiveEditors());
    // Loads are counted by their log entries, because with the page gone there is no signal left
    // to listen to.
    EXPECT_EQ(logCount(qs("update sheets")), loads);
}

TEST_F(DataRouteTest, Screenshot)
{
    MetaDatas metadata = shopStructureOfDataRouteLoad();
    // Leaves the picture with the two sheets that have rows.
    metadata.sheets.erase(kEmptyOfDataRouteLoad);
    publish(metadata, kShopRows);
    DataRoute *page = openPage();
    SheetTabsEditor &editor = editorOf(page);
    editor.currentGrid()->state()->selectCell(1, 1, false);
    settle();
    QMenu *menu = editor.showMenu(editor.menuPositionFromButton(0), 0);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(runUntil([&] { return menu->isVisible(); }));
    // The window with the menu over it, grown to hold the menu where it passes the window's edge.
    const QImage shot = window->grab().toImage();
    // A menu is a window of its own, so grabbing the main window leaves it out. Its position is in
    // screen coordinates and is brought into the window's by subtracting the window's origin.
    const QRect menuRect(menu->pos() - window->mapToGlobal(QPoint(0, 0)), menu->size());
    const QRect all = shot.rect().united(menuRect);
    QImage image(all.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        // The united rectangle can start at negative coordinates. If the menu begins 10 pixels
        // left of the window, all starts at x = -10, so the window is drawn at 10 and the menu at
        // 0.
        painter.drawImage(-all.topLeft(), shot);
        painter.drawPixmap(menuRect.topLeft() - all.topLeft(), menu->grab());
    }
    EXPECT_FALSE(saveScreenshotImage(image, qs("data-page")).isEmpty());
    menu->close();
}

TEST_F(DataRouteTest, TheOptionsMenusManageDatasOpensThePageOverTheCurrentStore)
{
    publish(shopStructureOfDataRouteLoad(), kShopRows);
    startSignedIn(owner, {record}, record.spreadSheetId);
    quiet();
    // Registered before the menu is used, as here the page is opened by the application and not
    // pushed by the test.
    DataRoute::registerPageFactory();
    window->activateWindow();
    QTest::mouseClick(widget<QToolButton>("optionsButton"), Qt::LeftButton);
    auto *menu = window->findChild<QMenu *>(qs("optionsMenu"));
    ASSERT_TRUE(runUntil([&] { return menu && menu->isVisible(); }));
    QAction *manage = menu->findChild<QAction *>(qs("manageDatasAction"));
    ASSERT_NE(manage, nullptr);
    ASSERT_TRUE(manage->isEnabled());
    // Clicks where the entry is drawn instead of triggering the action, so the menu's own mouse
    // handling is covered too.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(manage).center());

    QPointer<DataRoute> route;
    ASSERT_TRUE(runUntil([&] {
        // The cast gives null while another page is on top, so the wait goes on until a data page
        // is there and has finished loading.
        route = qobject_cast<DataRoute *>(window->navigator()->topPage());
        return route && route->loaded();
    }));
    // The page must work on the application's current store itself, not on a second facade over
    // the same data.
    EXPECT_EQ(route->frontStore(), state().currentStore);
    EXPECT_EQ(namesOf(editorOf(route).sheets()), (QStringList{kClientsOfDataRouteLoad, kOrdersOfDataRouteLoad, kEmptyOfDataRouteLoad}));
}

TEST_F(DataRouteTest, AStructureThatCannotBeReadShowsTheEditorWithoutSheetsAndTheFailure)
{
    publish(shopStructureOfDataRouteLoad(), kShopRows);
    startSignedIn(owner, {record}, record.spreadSheetId);
    quiet();
    // A facade whose spreadsheet has no store: its structure cannot be read.
    front = std::make_shared<FrontStore>(state().currentStore->backStore());
    DataRoute *page = pushPage();
    EXPECT_TRUE(editorOf(page).sheets().isEmpty());
    // isVisibleTo asks whether the hint would show if the page did, so the answer does not depend
    // on the page being on screen.
    EXPECT_TRUE(editorOf(page).firstSheetHint()->isVisibleTo(page));
    EXPECT_TRUE(runUntil([&] { return !snackText().isEmpty(); }));
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
    // A failed read is reported in the snack bar alone; the banner for refused changes stays
    // empty.
    EXPECT_EQ(writeBlockedText(), QString());
}
