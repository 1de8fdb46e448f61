// The data management page's row changes over the local service: which row a change hits while
// another client changes the sheet, new records, files, references, refused values, sample data,
// clearing a sheet, and undo.

#include "data_editor/data_route_fixture.h"
#include "store/front/front_store_access.h"
#include "support/sample_picture.h"
#include "ui_kit/confirm_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// Each test publishes a small spreadsheet to the local service, opens the data page on it and
// drives the page's change handlers, some directly and some through its widgets. The outcome is
// then compared in up to three places: the sheet model the grid shows, the store behind the page,
// and the rows the service gives back. Row keys tie the three together, because the same record
// can sit at a different index in each. Sending runs in the background, so a change is awaited at
// the service with runUntil, while the model can be checked as soon as a commit returns. Roles and
// seeds are set before the step that uses them.
const QString kClientsOfDataRouteChanges = qs("Clients");
const QString kOrders = qs("Orders");

// The order of the columns gives the column numbers used in the tests their meaning: 0 is ID, 1 is
// NAME and 2 is PHOTO.
MetaDatas itemsStructure()
{
    MetaDatas metadata;
    metadata.sheets.insert({kItems, sheetOf({stored(qs("ID")), stored(qs("NAME")), stored(qs("PHOTO"), column_type::picture())},
                                            qs("Items"))});
    return metadata;
}

// Keys count from one and rows from zero, so row n holds the key i(n+1): row 3 is i4. The picture
// column starts empty, and a count of zero gives an empty sheet.
SheetMatrix itemRows(int count)
{
    SheetMatrix rows;
    for (int i = 1; i <= count; ++i)
        rows.append({qs("i%1").arg(i), qs("item %1").arg(i), QString()});
    return rows;
}

// A cell change that carries a picture. The same state with its last member empty is what the
// picture test passes to remove one.
CustomFileState picked()
{
    return CustomFileState{true, std::nullopt, pngPicture()};
}

} // namespace

// Grid and store disagree on indexes here. After the merge the store holds i1, i3, i4, i5, i6, b1,
// b2, while the grid still shows i1 to i6. Grid row 3 is i4, but index 3 of the store is i5; grid
// row 5 is i6, but index 5 of the store is b1. A change resolved by index against the store would
// therefore hit a wrong record, and the checks at the service would show it.
TEST_F(DataRouteTest, ChangesHitTheRowsTheGridShowsWhateverTheStoreMergedMeanwhile)
{
    publish(itemsStructure(), {{kItems, itemRows(6)}});
    DataRoute *page = openPage();
    // What the user sees, and keeps seeing until a reload arrives.
    const std::shared_ptr<Sheet> items = model(page, kItems);
    ASSERT_EQ(items->rowKeys, (QStringList{qs("i1"), qs("i2"), qs("i3"), qs("i4"), qs("i5"), qs("i6")}));

    // Another client removes i2 and appends two rows; the store merges them without telling the page.
    const qint64 itemsId = sheetIdOf(kItems);
    // The row is named by its index at the service, counted from zero, so 1 is i2.
    otherClient({BatchOperation::deleteMultipleRows({RowDeleteInfo(itemsId, 1)})});
    otherClient({BatchOperation::appendRows({{qs("b1"), qs("from b"), QString()}, {qs("b2"), qs("from b"), QString()}},
                                            itemsId)});
    // The store takes in the other client's work now, so the merge is complete before the page
    // makes its first change. Six rows, less one, plus two make the seven checked next.
    runTask(FrontStoreAccess::store(*front)->checkAndRefresh());
    ASSERT_EQ(runTask(front->getDatas(kItems))->rows().size(), 7u);

    // The first empty row of the grid makes a record, though the store holds more rows than that.
    EXPECT_EQ(commit(page, items, 6, 1, qs("typed")), std::nullopt);
    // The model is extended in place: the record's new key is appended to the same object the grid
    // holds. Index 6 of the store was b2 at that moment, so the new record must not be taken for
    // an edit of that row.
    ASSERT_EQ(items->rowKeys.size(), 7);
    const QString created = items->rowKeys.at(6);
    EXPECT_FALSE(created.isEmpty());
    EXPECT_EQ(items->cellText(6, 0), created);
    // Grid row 3 is i4; grid row 5 is i6.
    EXPECT_EQ(commit(page, items, 3, 1, qs("edited")), std::nullopt);
    // The target carries both the grid's index and the key.
    runTask(page->onRowRemoved(editorOf(page).sheets(), items, HeaderTarget{5, qs("i6")}, GridCompletion()));

    EXPECT_TRUE(runUntil([&] { return serviceRow(kItems, qs("i4")).value(1) == qs("edited"); }, 20s));
    EXPECT_TRUE(runUntil([&] { return !serviceKeys(kItems).contains(qs("i6")); }, 20s));
    EXPECT_TRUE(runUntil([&] { return serviceRow(kItems, created).value(1) == qs("typed"); }, 20s));
    // The new record comes after b1 and b2 at the service, although the grid shows it directly
    // below i6.
    EXPECT_EQ(serviceKeys(kItems), (QStringList{qs("i1"), qs("i3"), qs("i4"), qs("i5"), qs("b1"), qs("b2"), created}));
    // i5 and b2 sit at the store's indexes 3 and 6, the rows an index taken from the grid would
    // have overwritten.
    EXPECT_EQ(serviceRow(kItems, qs("i5")).value(1), qs("item 5"));
    EXPECT_EQ(serviceRow(kItems, qs("b2")).value(1), qs("from b"));

    // A row the other client removed is refused with its message, and the grid shows the store's rows.
    otherClient({BatchOperation::deleteMultipleRows({RowDeleteInfo(itemsId, 0)})});
    runTask(FrontStoreAccess::store(*front)->checkAndRefresh());
    const std::shared_ptr<Sheet> stale = model(page, kItems);
    // The index is looked up by key because rows have moved, and a missing key would give -1,
    // which must not reach the commit.
    const int i1 = int(stale->rowKeys.indexOf(qs("i1")));
    ASSERT_GE(i1, 0);
    EXPECT_THROW(commit(page, stale, i1, 1, qs("lost")), AlreadyShownFailure);
    EXPECT_TRUE(runUntil([&] { return !snackText().isEmpty(); }));
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
    // Pointers are compared: the page must have put a new model in place, not patched the stale
    // one.
    EXPECT_NE(model(page, kItems), stale);
    EXPECT_FALSE(model(page, kItems)->rowKeys.contains(qs("i1")));
    EXPECT_FALSE(serviceKeys(kItems).contains(qs("i1")));
}

TEST_F(DataRouteTest, TextBelowTheRowsMakesARecordAtTheFirstEmptyRow)
{
    publish(itemsStructure(), {{kItems, itemRows(3)}});
    DataRoute *page = openPage();
    std::shared_ptr<Sheet> items = model(page, kItems);

    // Typed in row 5 of three rows: created at row 3, the typed cell emptied. The application bar
    // says "updating..." meanwhile.
    QList<std::pair<bool, bool>> busy;
    // The notice is read inside the signal handler, so each entry tells whether the label had
    // already followed the busy state when the signal went out.
    QObject::connect(page, &DataRoute::busyChanged, page,
                     [&](bool on) { busy.append({on, widgetShown(*page, "busyNotice")}); });
    // The outer optional stays empty while the change runs; the inner one is the handler's own
    // result, which may itself be empty. Shared ownership keeps the slot alive for the coroutine
    // even if the test ends early.
    auto change = std::make_shared<std::optional<std::optional<QString>>>();
    // The lambda captures nothing and takes its values as parameters: those are copied into the
    // coroutine's frame, whereas captures would die with the temporary lambda at the first
    // suspension.
    spawn([](DataRoute *page, std::shared_ptr<Sheet> items,
             std::shared_ptr<std::optional<std::optional<QString>>> change) -> QCoro::Task<> {
        const std::optional<QString> result = co_await page->onCellChanged(
            page->getEditorState().sheets(), items, 5, 1, QStringLiteral("moved"), std::nullopt, GridCompletion());
        *change = result;
    }(page, items, change));
    ASSERT_TRUE(runUntil([&] { return change->has_value(); }, 20s));
    // An empty string tells the cell to show nothing, since its text now lives in row 3. No value
    // at all would mean that the typed text stays.
    EXPECT_EQ(**change, QString());
    EXPECT_EQ(busy, (QList<std::pair<bool, bool>>{{true, true}, {false, false}}));
    EXPECT_EQ(page->findChild<QLabel *>(qs("busyNotice"))->text(), qs("updating..."));
    EXPECT_EQ(snackText(), qs("This new record has been moved to the end of the list"));
    ASSERT_EQ(items->rowKeys.size(), 4);
    const QString key = items->rowKeys.at(3);
    EXPECT_EQ(items->cellText(3, 0), key);
    EXPECT_EQ(items->cellText(3, 1), qs("moved"));
    EXPECT_FALSE(key.isEmpty());
    EXPECT_FALSE(page->busy());

    // An empty commit in row n makes a record; one row further down it makes none.
    EXPECT_EQ(commit(page, items, 4, 1, QString()), std::nullopt);
    // Four keys filled rows 0 to 3, so row 4 was the first empty one and became the fifth record.
    ASSERT_EQ(items->rowKeys.size(), 5);
    // With five keys the first empty row is 5. Row 6 lies below it and there is no text to keep,
    // so nothing is created.
    EXPECT_EQ(commit(page, items, 6, 1, QString()), QString());
    EXPECT_EQ(items->rowKeys.size(), 5);
    EXPECT_TRUE(runUntil([&] { return serviceRows(kItems).size() == 5; }, 20s));
    EXPECT_EQ(serviceRow(kItems, key).value(1), qs("moved"));
    EXPECT_EQ(serviceRow(kItems, items->rowKeys.at(4)).value(1), QString());
}

TEST_F(DataRouteTest, APictureGivesProcessingInANewRowItsLocalReferenceInAnExistingOneAndEmptyWhenRemoved)
{
    publish(itemsStructure(), {{kItems, itemRows(2)}});
    DataRoute *page = openPage();
    std::shared_ptr<Sheet> items = model(page, kItems);

    EXPECT_EQ(commit(page, items, 2, 2, QString(), picked()), qs("PROCESSING"));
    ASSERT_EQ(items->rowKeys.size(), 3);
    // Row 0 already has a record, so the commit returns the reference itself, and the store holds
    // the same string by the time it returns.
    const std::optional<QString> reference = commit(page, items, 0, 2, QString(), picked());
    ASSERT_TRUE(reference.has_value());
    EXPECT_TRUE(reference->startsWith(qs("_LOCAL_"))) << reference->toStdString();
    EXPECT_EQ(*runTask(front->getDatas(kItems))->getDataByPrimaryKey(qs("i1"))->text(qs("PHOTO")), *reference);

    // The changed flag without a picture means removal. The result is an empty string, not an
    // absent value, so the cell is told to go blank.
    EXPECT_EQ(commit(page, items, 0, 2, QString(), CustomFileState{true, std::nullopt, std::nullopt}), QString());
    EXPECT_EQ(*runTask(front->getDatas(kItems))->getDataByPrimaryKey(qs("i1"))->text(qs("PHOTO")), QString());
}

TEST_F(DataRouteTest, AReferenceShowsItsLabelAndARefusedValueGivesWayToTheStoredOne)
{
    MetaDatas metadata;
    SheetDescriptor clients = sheetOf({stored(qs("ID")), stored(qs("NAME"))}, qs("Clients"));
    // A reference to a client is labelled with its NAME: an order holding c2 shows "Bob".
    clients.refDisplayName = {qs("NAME")};
    // This constraint is what makes the second "Ann" fail further down.
    clients.uniqueConstraints.append(UniqueConstraint{{qs("NAME")}});
    metadata.sheets.insert({kClientsOfDataRouteChanges, clients});
    metadata.sheets.insert({kOrders, sheetOf({stored(qs("ID")), referenceTo(qs("CLIENT"), kClientsOfDataRouteChanges, false)}, qs("Orders"))});
    publish(metadata, {{kClientsOfDataRouteChanges, {{"c1", "Ann"}, {"c2", "Bob"}}}, {kOrders, {{"o1", "c2"}}}});
    DataRoute *page = openPage();

    const std::shared_ptr<Sheet> orders = model(page, kOrders);
    EXPECT_EQ(orders->getCellReferenceLabel(0, 1), qs("Bob"));
    // The cell keeps the key c1 while its label is looked up anew, so both are checked.
    EXPECT_EQ(commit(page, orders, 0, 1, qs("c1")), std::nullopt);
    EXPECT_EQ(orders->cellText(0, 1), qs("c1"));
    EXPECT_EQ(orders->getCellReferenceLabel(0, 1), qs("Ann"));
    EXPECT_TRUE(runUntil([&] { return serviceRow(kOrders, qs("o1")).value(1) == qs("c1"); }, 20s));

    // "Ann" is taken: refused, and the reloaded grid shows "Bob" again.
    const std::shared_ptr<Sheet> clientsModel = model(page, kClientsOfDataRouteChanges);
    // The model is given the refused text first, as an edited grid would hold it. Without this the
    // old model would still say "Bob", and the check after the reload would prove nothing.
    clientsModel->setCellFromString(1, 1, qs("Ann"));
    EXPECT_THROW(commit(page, clientsModel, 1, 1, qs("Ann")), AlreadyShownFailure);
    EXPECT_TRUE(runUntil([&] { return !snackText().isEmpty(); }));
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
    EXPECT_NE(model(page, kClientsOfDataRouteChanges), clientsModel);
    EXPECT_EQ(model(page, kClientsOfDataRouteChanges)->cellText(1, 1), qs("Bob"));
    EXPECT_EQ(serviceRow(kClientsOfDataRouteChanges, qs("c2")).value(1), qs("Bob"));
}

TEST_F(DataRouteTest, SampleDataAddsAThousandRowsByTheColumnsKinds)
{
    owner = administrator();
    MetaDatas metadata;
    metadata.sheets.insert({qs("Things"), sheetOf({stored(qs("ID")), stored(qs("WHEN"), column_type::date()),
                                                    stored(qs("AMOUNT"), column_type::number()),
                                                    stored(qs("PHOTO"), column_type::picture()), stored(qs("NAME"))},
                                                   qs("Things"))});
    // The sheet starts empty, so row i at the service is sample number i.
    publish(metadata, {{qs("Things"), {}}});
    DataRoute *page = openPage();
    // The page's generator is seeded before the load draws from it, so the numbers can be drawn
    // again below.
    page->random().seed(7);
    SheetTabsEditor &editor = editorOf(page);
    EXPECT_TRUE(editor.menuEntries(0).contains(SheetMenuEntry::sampleData));

    editor.loadSampleData(0);
    EXPECT_TRUE(runUntil([&] { return snackText() == qs("Sample data loaded into Things"); }, 30s)) << snackText().toStdString();
    const QList<QStringList> rows = serviceRows(qs("Things"));
    ASSERT_EQ(rows.size(), 1000);
    // One or two digits, then up to three decimals: "42" and "7.25" match, "100" does not.
    const QRegularExpression number(qs("^\\d{1,2}(\\.\\d{1,3})?$"));
    QSet<QString> keys;
    for (int i = 0; i < rows.size(); ++i) {
        const QStringList &row = rows[i];
        keys.insert(row.value(0));
        EXPECT_EQ(row.value(1), QString()) << i;
        EXPECT_TRUE(number.match(row.value(2)).hasMatch()) << row.value(2).toStdString();
        EXPECT_LT(row.value(2).toDouble(), 100.0);
        EXPECT_EQ(row.value(3), QString()) << i;
        EXPECT_EQ(row.value(4), qs("sample %1 - NAME").arg(i));
    }
    // The set merges duplicates and the empty key is taken out, so a single blank or repeated key
    // would leave fewer than 1000.
    keys.remove(QString());
    EXPECT_EQ(keys.size(), 1000);
    EXPECT_EQ(model(page, qs("Things"))->rowKeys.size(), 1000);

    // The same seed draws the same numbers.
    QRandomGenerator again(7);
    // Rows built straight from the columns with an equal generator must start with the amount the
    // page sent. ID and WHEN are absent from the raw row rather than empty; the key is added
    // later, on the way to the service.
    const QList<RawRow> expected = DataRoute::sampleRows(runTask(front->getDatas(qs("Things")))->columns(), again);
    EXPECT_EQ(expected.first().at(qs("AMOUNT")), rows.first().value(2));
    EXPECT_FALSE(expected.first().contains(qs("ID")));
    EXPECT_FALSE(expected.first().contains(qs("WHEN")));
}

TEST_F(DataRouteTest, ARefusedSampleLoadSaysNothingGreen)
{
    owner = administrator();
    publish(itemsStructure(), {{kItems, itemRows(1)}});
    DataRoute *page = openPage();
    state().onlineMode = false;
    const int before = batchesSent();
    editorOf(page).loadSampleData(0);
    EXPECT_TRUE(runUntil([&] { return !writeBlockedText().isEmpty(); }));
    EXPECT_EQ(writeBlockedText(), qs("The synchronization engine is in offline mode."));
    // The load has ended with its refusal.
    ASSERT_TRUE(runUntilIdle());
    // This is checked only once the page is idle, because a success message would come at the end
    // of the load.
    EXPECT_NE(SnackBar::of(window.get())->kind(), SnackBar::Kind::success);
    EXPECT_EQ(batchesSent(), before);
    state().onlineMode = true;
}

// The owner stays the fixture's default here, where the sample tests above switch to an
// administrator.
TEST_F(DataRouteTest, SampleDataIsOfferedToAdministratorsOnly)
{
    publish(itemsStructure(), {{kItems, itemRows(1)}});
    DataRoute *page = openPage();
    EXPECT_FALSE(editorOf(page).menuEntries(0).contains(SheetMenuEntry::sampleData));
}

TEST_F(DataRouteTest, ClearingASheetAsksWithItsNameAndRemovesEveryRow)
{
    publish(itemsStructure(), {{kItems, itemRows(4)}});
    DataRoute *page = openPage();
    SheetTabsEditor &editor = editorOf(page);

    // Opens the confirmation and answers it; its text.
    const auto answer = [&](const char *button) {
        editor.clearSheet(0);
        // The pointer turns null if the dialog is destroyed, so the wait after the click accepts a
        // dialog that is deleted as well as one that is only hidden.
        QPointer<ConfirmDialog> dialog;
        EXPECT_TRUE(runUntil([&] { return (dialog = shownDialog<ConfirmDialog>("confirmDialog")) != nullptr; }));
        // EXPECT_TRUE does not stop the test, and ASSERT_TRUE cannot be used in a lambda that
        // returns a value, so a missing dialog leaves here before it is dereferenced.
        if (!dialog)
            return QString();
        EXPECT_EQ(dialog->findChild<QLabel *>(qs("dialogTitle"))->text(), qs("Clear Sheet"));
        const QString text = dialog->findChild<QLabel *>(qs("dialogText"))->text();
        dialog->activateWindow();
        QTest::mouseClick(dialog->findChild<QPushButton *>(QLatin1String(button)), Qt::LeftButton);
        EXPECT_TRUE(runUntil([&] { return dialog.isNull() || !dialog->isVisible(); }));
        return text;
    };
    EXPECT_EQ(answer("cancelButton"), qs("Are you sure you want to clear all data from \"Items\"?"));
    // A clearing would go on from the answer: once the page is idle, it would have reached the
    // service.
    ASSERT_TRUE(runUntilIdle());
    EXPECT_EQ(serviceRows(kItems).size(), 4);
    EXPECT_EQ(model(page, kItems)->rowKeys.size(), 4);

    answer("confirmButton");
    EXPECT_TRUE(runUntil([&] { return serviceRows(kItems).isEmpty(); }, 20s));
    EXPECT_TRUE(runUntil([&] { return model(page, kItems)->rowKeys.isEmpty(); }));
    // rowCount is the number of rows the grid offers, not of records: a sheet without any keys
    // still shows 100 to type in.
    EXPECT_EQ(model(page, kItems)->rowCount, 100);
}

TEST_F(DataRouteTest, UndoRestoresAChangedCellAndTheButtonsFollowTheHistory)
{
    publish(itemsStructure(), {{kItems, itemRows(2)}});
    // Sign-in and page opening are done as separate steps here, so that a change can be made in
    // the store between them.
    startSignedIn(owner, {record}, record.spreadSheetId);
    quiet();
    front = state().currentStore;
    // A change made before the page opens is not the page's to undo.
    RawRow before;
    before.insert({qs("ID"), qs("i2")});
    before.insert({qs("NAME"), qs("earlier")});
    runTask(front->modifyDatas(kItems, before, {}, true));
    EXPECT_TRUE(front->canUndo());
    // Opening the page empties the store's undo history: canUndo is true just before and false
    // just after.
    DataRoute *page = pushPage();
    EXPECT_FALSE(front->canUndo());
    auto *undo = page->findChild<QToolButton *>(qs("undoButton"));
    auto *redo = page->findChild<QToolButton *>(qs("redoButton"));
    EXPECT_FALSE(undo->isEnabled());

    const int counter = page->undoRedoCounter();
    EXPECT_EQ(commit(page, model(page, kItems), 0, 1, qs("changed")), std::nullopt);
    EXPECT_GT(page->undoRedoCounter(), counter);
    // The change must have reached the service before it is undone; otherwise "item 1" could be
    // read there simply because nothing had arrived yet.
    EXPECT_TRUE(runUntil([&] { return serviceRow(kItems, qs("i1")).value(1) == qs("changed"); }, 20s));
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());

    QTest::mouseClick(undo, Qt::LeftButton);
    EXPECT_TRUE(runUntil([&] { return serviceRow(kItems, qs("i1")).value(1) == qs("item 1"); }, 20s));
    EXPECT_TRUE(runUntil([&] { return model(page, kItems)->cellText(0, 1) == qs("item 1"); }));
    EXPECT_TRUE(runUntil([&] { return redo->isEnabled(); }));
    // The history held a single change, so undoing it leaves nothing more to undo.
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(page->busy());
}

TEST_F(DataRouteTest, ATextTypedInTheGridReachesTheServiceAndTheLiveRefreshFollows)
{
    publish(itemsStructure(), {{kItems, itemRows(2)}});
    DataRoute *page = openPage();
    int shown = 0;
    // Connected after the page has opened, so the first display is not counted and a count above
    // zero means a later reload.
    QObject::connect(page, &DataRoute::sheetsShown, page, [&] { ++shown; });
    window->activateWindow();
    SheetGrid *grid = editorOf(page).currentGrid();
    ASSERT_NE(grid, nullptr);
    grid->state()->startEditing(1, 1);
    // The editing field appears and takes focus through the event loop. The assertion also guards
    // the pointer used on the next lines.
    ASSERT_TRUE(runUntil([&] { return grid->state()->editingField() && grid->state()->editingField()->hasFocus(); }));
    QLineEdit *field = grid->state()->editingField();
    // Selecting the old text makes the typing replace "item 2" instead of adding to it.
    field->selectAll();
    QTest::keyClicks(field, qs("typed in the grid"));
    QTest::keyClick(field, Qt::Key_Return);

    EXPECT_TRUE(runUntil([&] { return serviceRow(kItems, qs("i2")).value(1) == qs("typed in the grid"); }, 20s));
    // The sending changed the revision: the page reloads from the store.
    EXPECT_TRUE(runUntil([&] { return shown > 0; }));
    EXPECT_EQ(model(page, kItems)->cellText(1, 1), qs("typed in the grid"));
    EXPECT_FALSE(page->busy());
}
