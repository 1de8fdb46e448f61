// The data page's structure changes and sheet pages as a person reaches them: the add button and
// its choice, the grid's header menus with their dialogs, the tab menu's moves, deletion, export,
// import and PDF, over the real page and the local service; what the service holds afterwards is
// read back by a fresh device.

#include "data_editor/create_empty_sheet_dialog.h"
#include "data_editor/csv/create_sheet_with_datas.h"
#include "data_editor/data_page_driver.h"
#include "data_editor/data_route_structure.h"
#include "widgets/expressions/value_expression_builder.h"
#include "data_editor/pdf/generate_sheet_pdf_page.h"
#include "data_editor/pdf/generate_sheet_pdf_page_state.h"
#include "data_editor/sheet_tabs_driver.h"
#include "data_editor/sheet_transfer_fixture.h"
#include "data_editor/transfer/export_sheet_data_page.h"
#include "data_editor/transfer/import_sheet_data_page.h"
#include "service/zip_fixture.h"
#include "store/async/async_store_fixture.h"
#include "support/screenshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>

using namespace tabulon;
using namespace tabulon::test;
namespace zipfixture = tabulon::test::service::zipfixture;

namespace {

// Serves as the sheet's key; clientsStructure gives the sheet the same text as its label, so tab
// texts and stored names look alike for this one.
const QString kClientsOfDataRouteStructure = qs("Clients");

// Texts from left to right, so one comparison checks the number of tabs and their order.
QStringList tabTexts(SheetTabsEditor &editor)
{
    QStringList texts;
    for (int i = 0; i < editor.tabBar()->count(); ++i)
        texts.append(editor.tabBar()->tabText(i));
    return texts;
}

// Clients: ID, NAME, PHONE, CITY and the virtual TOTAL; three rows.
MetaDatas clientsStructure()
{
    MetaDatas metadata;
    SheetDescriptor clients = sheetOf({stored(qs("ID")), stored(qs("NAME")), stored(qs("PHONE")), stored(qs("CITY"))},
                                      qs("Clients"));
    // The grid shows virtual columns after the stored ones, which gives the positions the tests
    // use: ID 0, NAME 1, PHONE 2, CITY 3, TOTAL 4.
    clients.virtualColumns.insert(
        {qs("TOTAL"), VirtualColumnDescriptor(qs("TOTAL"), column_type::string(), TypeSpecificDescriptor{}, qs("Total"),
                                              {}, std::nullopt, qs("NAME"))});
    metadata.sheets.insert({kClientsOfDataRouteStructure, clients});
    return metadata;
}

// Four cells a row, none for the virtual TOTAL. No two cells hold the same text, so a value that
// ends up under the wrong column is noticed.
const SheetMatrix kClientRows{{"c1", "Ann", "111", "Lyon"}, {"c2", "Bob", "222", "Nice"}, {"c3", "Cid", "333", "Caen"}};

// Adds the steps a person takes to the transfer fixture: waiting for a dialog, clicking by object
// name, picking from a column's menu, adding a sheet. The void helpers use ASSERT, which in
// GoogleTest ends the helper and not the test that called it, so a test goes on after a failed
// helper and has to check what it uses next.
class DataRouteStructureTest : public SheetTransferTest {
protected:
    // The structure writes race the page's refreshes only with the local files on disk, as on a
    // user's machine.
    DataRouteStructureTest() { localFiles = AsyncStore::LocalFiles::disk; }

    // The dialog of that name shown over the window once it shows; nullptr after the limit.
    QDialog *waitForDialog(const char *name)
    {
        // Polls until the dialog shows. EXPECT is used because a function that returns a value
        // cannot hold ASSERT; the caller must therefore check the result for nullptr before using
        // it.
        QDialog *dialog = nullptr;
        EXPECT_TRUE(runUntil([&] {
            dialog = shownDialog(name);
            return dialog != nullptr;
        })) << name;
        if (dialog) {
            // A dialog can count as shown before the window system has mapped it; waiting for
            // exposure lets clicks and screenshots work on a window that is really there.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
        }
        return dialog;
    }

    static void clickButton(QWidget &root, const char *name)
    {
        // Searching for QAbstractButton finds push buttons, tool buttons and check boxes alike.
        // The search goes through all descendants of the root, so the name has to be unique below
        // it.
        auto *button = root.findChild<QAbstractButton *>(QLatin1String(name));
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // The column's menu opened by a right click on its header and the entry picked.
    static void pickColumnEntry(SheetGrid &grid, int column, const char *entry)
    {
        // The column is a position in the grid, stored and virtual columns counted together. The
        // menu may open a moment after the click, hence the wait before an entry is picked.
        clickColumnHeader(grid, column, Qt::RightButton);
        ASSERT_TRUE(runUntil([] { return openHeaderMenu() != nullptr; })) << "no menu on column " << column;
        pickHeaderMenuEntry(entry);
    }

    // The number of loads the page handed over so far.
    int loadsShown() const { return m_loads; }
    // Counts from this call on, so loads made while the page opened are left out. Tests save the
    // number before an action and wait for a greater one. The page is the connection's context, so
    // the counting ends with the page.
    void countLoads(DataRoute *page)
    {
        QObject::connect(page, &DataRoute::sheetsShown, page, [this](int) { ++m_loads; });
    }

    // The add button clicked and its choice's entry picked.
    void chooseAddEntry(SheetTabsEditor &editor, const char *entry)
    {
        // Ends at the click on the entry; what that entry opens is for the caller to wait for.
        QTest::mouseClick(editor.addButton(), Qt::LeftButton);
        QDialog *choice = waitForDialog("addSheetChoice");
        ASSERT_NE(choice, nullptr);
        clickButton(*choice, entry);
    }

    // "Create empty sheet" with the label typed and "Create" clicked; waits for the new tab.
    void addEmptySheet(SheetTabsEditor &editor, const QString &label)
    {
        // Counted before the click, so that the wait below asks for one tab more whether this is
        // the first sheet (0 to 1) or a later one (1 to 2).
        const int tabs = editor.tabBar()->count();
        chooseAddEntry(editor, "createEmptySheet");
        QDialog *dialog = waitForDialog("createEmptySheetDialog");
        ASSERT_NE(dialog, nullptr);
        typeInto(*dialog, "sheetLabelField", label);
        clickButton(*dialog, "createButton");
        // Needs both the new tab and the closed dialog. The page may still be busy at that point,
        // so a test that reads the service next calls idle first.
        ASSERT_TRUE(runUntil([&] { return editor.tabBar()->count() == tabs + 1 && !shownDialog("createEmptySheetDialog"); },
                             60s));
    }

    // Waits for the page to end its update (the busy notice gone and no dialog of the runner).
    bool idle(DataRoute *page) const
    {
        // Returns false after 60 s without failing anything, so the call belongs inside
        // ASSERT_TRUE.
        return runUntil([page] { return !page->busy(); }, 60s);
    }

private:
    int m_loads = 0;
};

} // namespace

// Calls the conversion from dialog settings to column directly, with neither page nor service, so
// each case is a plain input and its expected descriptor.
TEST(DataRouteStructureColumnTest, ANewColumnTakesItsTypesSettingsAndOnlyTheFlagsOfItsType)
{
    // Settings are text on both sides, flags and numbers included: "true" and "5" are turned into
    // values by the code under test.
    const auto settings = [](std::initializer_list<std::pair<const char *, const char *>> entries) {
        ColumnSettings result;
        for (const auto &[key, value] : entries)
            result.insert({qs(key), qs(value)});
        return result;
    };
    // NOTES is in use, so the label "Notes" must become NOTES_1, while "Memo" collides with
    // nothing and becomes MEMO. ID is there as a second name that no case runs into.
    const QStringList taken{qs("NOTES"), qs("ID")};
    // The four flags at the end are given in the order cascade, prevent, synchronized, mandatory;
    // the rows below rely on that order.
    struct Case {
        const char *name;
        ColumnSettings settings;
        QString columnName;
        TypeSpecificSettings typeSpecific;
        QString reference;
        bool cascade, prevent, synchronized, mandatory;
    };
    // A line count that is missing or not a number falls back to 3. A flag counts only where the
    // type has a use for it: the reference asks for synchronized and does not get it, the picture
    // does, and the text loses its cascade and prevent flags together with the sheet it names.
    const QList<Case> cases{
        {"paragraph of 5 lines", settings({{"label", "Notes"}, {"type", "PARAGRAPH"}, {"linesCount", "5"}}), qs("NOTES_1"),
         ParagraphDescriptor{5}, {}, false, false, false, false},
        {"paragraph of abc lines", settings({{"label", "Notes"}, {"type", "PARAGRAPH"}, {"linesCount", "abc"}}),
         qs("NOTES_1"), ParagraphDescriptor{3}, {}, false, false, false, false},
        {"paragraph without lines", settings({{"label", "Memo"}, {"type", "PARAGRAPH"}}), qs("MEMO"),
         ParagraphDescriptor{3}, {}, false, false, false, false},
        {"number", settings({{"label", "Price"}, {"type", "NUMBER"}, {"numberFormat", "0.00"}, {"mandatory", "true"}}),
         qs("PRICE"), NumberFormatDescriptor{qs("0.00")}, {}, false, false, false, true},
        {"reference with its flags",
         settings({{"label", "Client"}, {"type", "REFERENCE"}, {"reference", "Clients"}, {"cascadeDelete", "true"},
                   {"preventRemoveIfReferenced", "true"}, {"synchronized", "true"}}),
         qs("CLIENT"), TypeSpecificDescriptor{}, qs("Clients"), true, true, false, false},
        {"text given a reference's flags",
         settings({{"label", "Note"}, {"type", "STRING"}, {"reference", "Clients"}, {"cascadeDelete", "true"},
                   {"preventRemoveIfReferenced", "true"}}),
         qs("NOTE"), TypeSpecificDescriptor{}, {}, false, false, false, false},
        {"offline picture", settings({{"label", "Photo"}, {"type", "PICTURE"}, {"synchronized", "true"}}), qs("PHOTO"),
         TypeSpecificDescriptor{}, {}, false, false, true, false},
    };
    for (const Case &c : cases) {
        const PersistentColumnDescriptor column = DataRouteStructure::newColumnOf(c.settings, taken);
        EXPECT_EQ(column.name, c.columnName) << c.name;
        // The label is kept as typed even when the name had to change, so "Notes" stays the label
        // of NOTES_1. Each case needs a label for this line to read.
        EXPECT_EQ(column.label, c.settings.at(qs("label"))) << c.name;
        EXPECT_EQ(column.typeSpecific, c.typeSpecific) << c.name;
        EXPECT_EQ(column.reference, c.reference) << c.name;
        EXPECT_EQ(column.cascadeDelete, c.cascade) << c.name;
        EXPECT_EQ(column.preventRemoveIfReferenced, c.prevent) << c.name;
        EXPECT_EQ(column.synchronized, c.synchronized) << c.name;
        EXPECT_EQ(column.mandatory, c.mandatory) << c.name;
        // No case sets these three, and they must stay off whatever the type: a new column is no
        // primary key, does not prevent linking existing rows and has no width of its own.
        EXPECT_FALSE(column.primaryKey) << c.name;
        EXPECT_FALSE(column.preventLinkExisting) << c.name;
        EXPECT_FALSE(column.width) << c.name;
    }
}

// Three sheets whose form views point at one another, plus three main views, cover the sources of
// the list. In a FormDescriptor the first value is the sheet the view shows and the second is its
// label.
TEST(DataRouteStructureViewsTest, TheViewsGoingWithASheetAreItsMainViewsItsFormViewsThenOtherSheetsFormViewsOfIt)
{
    MetaDatas metadata;
    SheetDescriptor clients = sheetOf({stored(qs("ID"))}, qs("Clients"));
    clients.formDescriptors.append(FormDescriptor{qs("Orders"), qs("Their orders"), qs("CLIENT"), {}, {}, {}, true});
    SheetDescriptor orders = sheetOf({stored(qs("ID")), referenceTo(qs("CLIENT"), qs("Clients"), false)}, qs("Orders"));
    // This view shows a sheet that is not in the structure. It is listed all the same, because it
    // is kept on Orders and goes with it.
    orders.formDescriptors.append(FormDescriptor{qs("Lines"), qs("Lines"), qs("ORDER"), {}, {}, {}, true});
    SheetDescriptor agents = sheetOf({stored(qs("ID"))}, qs("Agents"));
    agents.formDescriptors.append(FormDescriptor{qs("Orders"), qs("Handled"), qs("AGENT"), {}, {}, {}, true});
    metadata.sheets.insert({qs("Clients"), clients});
    metadata.sheets.insert({qs("Orders"), orders});
    metadata.sheets.insert({qs("Agents"), agents});
    metadata.views.append(FormDescriptor{qs("Orders"), qs("All orders"), {}, {}, {}, {}, true});
    metadata.views.append(FormDescriptor{qs("Clients"), qs("All clients"), {}, {}, {}, {}, true});
    metadata.views.append(FormDescriptor{qs("Orders"), qs("Open orders"), {}, {}, {}, {}, true});

    // Traced for Orders: the main views showing it come first in their stored order, "All clients"
    // being skipped; then its own form view; then the views on Clients and Agents that show it,
    // each with the label of the sheet that holds it.
    EXPECT_EQ(DataRouteStructure::viewsGoingWith(metadata, qs("Orders")),
              (QStringList{qs("All orders (Main views)"), qs("Open orders (Main views)"), qs("Lines (Form views)"),
                           qs("Their orders (Clients)"), qs("Handled (Agents)")}));
    // The view listed above as "Handled (Agents)" is Agents' own here, so it is named by its group
    // instead of by a sheet.
    EXPECT_EQ(DataRouteStructure::viewsGoingWith(metadata, qs("Agents")), QStringList{qs("Handled (Form views)")});
    // A name that matches no sheet gives an empty list, not an error.
    EXPECT_TRUE(DataRouteStructure::viewsGoingWith(metadata, qs("Nowhere")).isEmpty());
}

TEST_F(DataRouteStructureTest, SheetsAddedFromTheAddButtonBecomeTheCurrentTabAndTheirColumnsComeFromTheGridsMenu)
{
    // Starts with no sheet at all, so the first tab has to come from the add button, which must be
    // offered on an empty page.
    publish(MetaDatas{}, {});
    DataRoute *page = openPage();
    countLoads(page);
    SheetTabsEditor &editor = editorOf(page);
    ASSERT_TRUE(editor.addButton()->isVisibleTo(page));

    // The choice dismissed: nothing is created, the page reloads all the same.
    const int batches = batchesSent();
    // Both counters are read before the click, so nothing the dismissed choice sets off can be
    // missed.
    const int loads = loadsShown();
    QTest::mouseClick(editor.addButton(), Qt::LeftButton);
    QDialog *choice = waitForDialog("addSheetChoice");
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->findChild<QAbstractButton *>(qs("createEmptySheet"))->text(), qs("Create empty sheet"));
    EXPECT_EQ(choice->findChild<QAbstractButton *>(qs("createSheetFromCsv"))->text(), qs("Create sheet from CSV file"));
    saveScreenshot(choice, qs("add-sheet-choice"));
    QTest::keyClick(choice, Qt::Key_Escape);
    // Waiting for the reload as well as for the closed choice makes the batch count below
    // meaningful: by then a batch sent by mistake would have been counted.
    ASSERT_TRUE(runUntil([&] { return !shownDialog("addSheetChoice") && loadsShown() > loads; }));
    EXPECT_EQ(batchesSent(), batches);
    EXPECT_EQ(editor.tabBar()->count(), 0);

    // "Create empty sheet": the first tab, then a second one, current.
    addEmptySheet(editor, qs("Clients"));
    EXPECT_EQ(tabTexts(editor), QStringList{qs("Clients")});
    EXPECT_EQ(editor.currentIndex(), 0);
    addEmptySheet(editor, qs("Orders"));
    ASSERT_TRUE(idle(page));
    EXPECT_EQ(tabTexts(editor), (QStringList{qs("Clients"), qs("Orders")}));
    EXPECT_EQ(editor.currentIndex(), 1);
    // The stored name comes from the label in capitals, "Clients" to CLIENTS, while the tab goes
    // on showing the label.
    EXPECT_EQ(namesOf(serviceStructure().sheets), (QStringList{qs("CLIENTS"), qs("ORDERS")}));

    // "Add Column After" the label: a paragraph of 5 lines, in the grid and on the service.
    SheetGrid *grid = gridOf(page);
    ASSERT_NE(grid, nullptr);
    // A new empty sheet has two columns, ORDERS_ID at 0 and LABEL at 1. Adding after 1 puts the
    // new column at 2, where the wait below looks for it.
    pickColumnEntry(*grid, 1, "add_column_after");
    QDialog *dialog = waitForDialog("columnSettingsDialog");
    ASSERT_NE(dialog, nullptr);
    typeInto(*dialog, "columnLabelField", qs("Notes"));
    // The type is chosen before the number of lines is typed, since that number is a setting of
    // paragraphs.
    chooseEntry(*dialog->findChild<QComboBox *>(qs("columnTypeCombo")), qs("Paragraph"));
    typeInto(*dialog, "linesCountField", qs("5"));
    clickButton(*dialog, "saveButton");
    // The grid is looked up again on each poll and may be null for a moment, because the reload
    // can replace it; the pointer taken earlier is not used past this point.
    ASSERT_TRUE(runUntil([&] { return gridOf(page) && gridOf(page)->state()->sheet()->getColumnName(2) == qs("Notes"); },
                         60s));
    // Read from the service and not from the page, so the column is known to be stored under NOTES
    // with its 5 lines.
    const SheetDescriptor orders = serviceStructure().sheets.at(qs("ORDERS"));
    EXPECT_EQ(namesOf(orders.columns), (QStringList{qs("ORDERS_ID"), qs("LABEL"), qs("NOTES")}));
    EXPECT_EQ(orders.columns.at(qs("NOTES")).typeSpecific, TypeSpecificSettings(ParagraphDescriptor{5}));
    EXPECT_EQ(orders.columns.at(qs("NOTES")).label, qs("Notes"));
    expectScreenshot(window.get(), qs("data-page-sheet-added"));

    // The CSV entry: the wizard over the page; closing with true makes its sheet the last tab.
    pickNext(writeFile(qs("agents.csv"), QByteArray("Name,City\r\nAnn,Paris\r\n")));
    chooseAddEntry(editor, "createSheetFromCsv");
    CreateSheetWithDatas *wizard = nullptr;
    // The cast gives nullptr while another page is on top, so the wait ends only when the wizard
    // itself is there and visible.
    ASSERT_TRUE(runUntil([&] {
        wizard = qobject_cast<CreateSheetWithDatas *>(window->navigator()->topPage());
        return wizard && wizard->isVisible();
    }));
    EXPECT_EQ(shownDialog("addSheetChoice"), nullptr);
    QTest::keyClicks(wizard->findChild<QLineEdit *>(qs("sheetLabelField")), qs("Agents"));
    // The file was named with pickNext before the wizard opened, so the picker has its answer when
    // this click asks for one.
    QTest::mouseClick(wizard->findChild<QWidget *>(qs("pickFileButton")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return wizard->state().pickedFile.has_value(); }));
    // The wizard closes at its last step and may be destroyed then. The QPointer turns null in
    // that case, where the plain pointer would dangle.
    const QPointer<CreateSheetWithDatas> open(wizard);
    // One turn more than there are steps, so a wizard that never closes cannot loop for ever. Each
    // click must either change the step or close the wizard.
    for (int step = 0; open && step < CreateSheetWithDatas::kStepCount + 1; ++step) {
        const int before = open->state().currentStep;
        QTest::mouseClick(open->findChild<QPushButton *>(qs("continueButton")), Qt::LeftButton);
        // The null check comes first: once the wizard is gone its state can no longer be read, and
        // being gone counts as progress.
        ASSERT_TRUE(runUntil([&] { return !open || open->state().currentStep != before; }, 60s)) << "step " << before;
    }
    ASSERT_TRUE(runUntil([&] { return tabTexts(editor).size() == 3; }, 60s));
    ASSERT_TRUE(idle(page));
    EXPECT_EQ(tabTexts(editor), (QStringList{qs("Clients"), qs("Orders"), qs("Agents")}));
    // The sheet from the CSV file is the last of three tabs and the current one, as with the
    // sheets created empty.
    EXPECT_EQ(editor.currentIndex(), 2);
}

// The steps build on one another: each position used below depends on the moves and deletions
// before it, so a step cannot be taken out or reordered without recounting the columns after it.
TEST_F(DataRouteStructureTest, ColumnsAreEditedMovedDeletedAndAddedThroughTheGridsMenus)
{
    publish(clientsStructure(), {{kClientsOfDataRouteStructure, kClientRows}});
    DataRoute *page = openPage();
    countLoads(page);
    // Fetched anew at each use, as a reload may put another grid in place of the one seen before.
    const auto grid = [page] { return gridOf(page); };
    ASSERT_NE(grid(), nullptr);
    // Asks the service each time, so checks through it concern what is stored, while checks
    // through the grid concern what is shown.
    const auto structure = [this] { return serviceStructure().sheets.at(kClientsOfDataRouteStructure); };

    // A cancelled dialog sends nothing; the grid reloads all the same.
    const int batches = batchesSent();
    int loads = loadsShown();
    pickColumnEntry(*grid(), 1, "add_column_before");
    QDialog *dialog = waitForDialog("columnSettingsDialog");
    ASSERT_NE(dialog, nullptr);
    clickButton(*dialog, "cancelButton");
    // The reload is the sign that the cancelled entry has run to its end; the batch count is
    // compared after it.
    ASSERT_TRUE(runUntil([&] { return loadsShown() > loads; }));
    EXPECT_EQ(batchesSent(), batches);

    // Edit: the phone's label.
    pickColumnEntry(*grid(), 2, "edit_column");
    dialog = waitForDialog("columnSettingsDialog");
    ASSERT_NE(dialog, nullptr);
    // The field holds the label of the column that was clicked, which shows that the dialog opened
    // for position 2 and not for a neighbour.
    EXPECT_EQ(dialog->findChild<QLineEdit *>(qs("columnLabelField"))->text(), qs("PHONE"));
    typeInto(*dialog, "columnLabelField", qs("Mobile"));
    clickButton(*dialog, "saveButton");
    ASSERT_TRUE(runUntil([&] { return grid()->state()->sheet()->getColumnName(2) == qs("Mobile"); }, 60s));
    // Editing the label leaves the name alone: the column is still found under PHONE.
    EXPECT_EQ(structure().columns.at(qs("PHONE")).label, qs("Mobile"));

    // Move Left: the city before the phone, with its values.
    pickColumnEntry(*grid(), 3, "move_column_left");
    // ID, NAME, PHONE, CITY becomes ID, NAME, CITY, PHONE, so CITY is expected at 2 and the phone
    // slides to 3.
    ASSERT_TRUE(runUntil([&] { return grid()->state()->sheet()->getColumnName(2) == qs("CITY"); }, 60s));
    // The grid can show the new order before the page has finished its update, so the service is
    // read only once the page is idle.
    ASSERT_TRUE(idle(page));
    EXPECT_EQ(namesOf(structure().columns), (QStringList{qs("ID"), qs("NAME"), qs("CITY"), qs("PHONE")}));
    EXPECT_EQ(grid()->state()->sheet()->cellText(0, 2), qs("Lyon"));
    // The selection follows the moved column from 3 to 2 instead of staying at the old position.
    EXPECT_EQ(grid()->state()->selectedColumn(), 2);

    // Delete, confirmed in the grid's question: the name goes with its values.
    pickColumnEntry(*grid(), 1, "delete_column");
    answerConfirmationOver(*grid(), "confirmButton");
    ASSERT_TRUE(runUntil([&] { return grid()->state()->sheet()->getColumnName(1) == qs("CITY"); }, 60s));
    ASSERT_TRUE(idle(page));
    EXPECT_EQ(namesOf(structure().columns), (QStringList{qs("ID"), qs("CITY"), qs("PHONE")}));
    // Bob's row was c2, Bob, 222, Nice. With the move and the deletion applied it reads c2, Nice,
    // 222: the values went along with their columns.
    EXPECT_EQ(serviceRow(kClientsOfDataRouteStructure, qs("c2")), (QStringList{qs("c2"), qs("Nice"), qs("222")}));

    // A virtual column with its formula after the total, then moved before it.
    pickColumnEntry(*grid(), 3, "add_virtual_column_after");
    // The grid now stands at ID 0, CITY 1, PHONE 2, Total 3, so the entry was picked on the total
    // and the new column arrives at 4.
    dialog = waitForDialog("virtualColumnSettingsDialog");
    ASSERT_NE(dialog, nullptr);
    typeInto(*dialog, "columnLabelField", qs("Where"));
    auto *builder = dialog->findChild<ValueExpressionBuilder *>(qs("valueExpressionBuilder"));
    ASSERT_NE(builder, nullptr);
    QPlainTextEdit *formula = builder->field()->textBox();
    // Focus is given with the mouse reason, as a click into the box would give it, before the
    // formula is typed.
    formula->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(formula, qs("CITY"));
    clickButton(*dialog, "saveButton");
    ASSERT_TRUE(runUntil([&] { return grid()->state()->sheet()->getColumnName(4) == qs("Where"); }, 60s));
    ASSERT_TRUE(idle(page));
    SheetDescriptor now = structure();
    EXPECT_EQ(namesOf(now.virtualColumns), (QStringList{qs("TOTAL"), qs("WHERE")}));
    EXPECT_EQ(now.virtualColumns.at(qs("WHERE")).expression, qs("CITY"));
    // Row 1 is Bob's; the formula CITY gives his city, so the column is computed and not merely
    // stored.
    EXPECT_EQ(grid()->state()->sheet()->cellText(1, 4), qs("Nice"));

    pickColumnEntry(*grid(), 4, "move_virtual_column_left");
    // Virtual columns have a move of their own and trade places among themselves: 4 goes to 3,
    // ahead of the total and still behind the stored columns.
    ASSERT_TRUE(runUntil([&] { return grid()->state()->sheet()->getColumnName(3) == qs("Where"); }, 60s));
    ASSERT_TRUE(idle(page));
    EXPECT_EQ(namesOf(structure().virtualColumns), (QStringList{qs("WHERE"), qs("TOTAL")}));

    // A width dragged to 180 is kept in the structure.
    const double width = grid()->state()->getColumnWidth(1);
    // Dragged in two moves that add up to the difference: for a column 120 wide, 20 and then 40
    // make 180. Position 1 is the city since the name was deleted.
    dragColumnBorder(*grid(), 1, {20, int(180 - width) - 20});
    // The width is sent some time after the drag and no visible text changes with it, so the
    // service itself is polled until it holds 180.
    ASSERT_TRUE(runUntil([&] { return structure().columns.at(qs("CITY")).width == std::optional<double>(180); }, 60s));
}

TEST_F(DataRouteStructureTest, DeletingASheetListsItsViewsAndSelectsTheTabBeforeMovingKeepsTheSheetSelected)
{
    MetaDatas metadata;
    const QStringList names{qs("S0"), qs("S1"), qs("S2"), qs("S3"), qs("S4"), qs("S5")};
    QList<std::pair<QString, SheetMatrix>> rows;
    // Name and label differ on purpose: S1 is shown as "Sheet 1". Each sheet has one row that
    // holds its own name, which identifies it after an undo.
    for (const QString &name : names) {
        metadata.sheets.insert({name, sheetOf({stored(qs("ID")), stored(qs("NAME"))}, qs("Sheet ") + name.mid(1))});
        rows.append({name, SheetMatrix{QStringList{qs("k1"), name}}});
    }
    // S1 is given one view of each kind: a form view of its own, a form view on S0 that shows it,
    // and a main view.
    metadata.sheets.at(qs("S1")).formDescriptors.append(FormDescriptor{qs("S2"), qs("Details"), qs("NAME"), {}, {}, {}, true});
    metadata.sheets.at(qs("S0")).formDescriptors.append(FormDescriptor{qs("S1"), qs("Linked"), qs("NAME"), {}, {}, {}, true});
    metadata.views.append(FormDescriptor{qs("S1"), qs("Everything"), {}, {}, {qs("NAME")}, {}, true});
    publish(metadata, rows);
    DataRoute *page = openPage();
    SheetTabsEditor &editor = editorOf(page);
    ASSERT_EQ(editor.tabBar()->count(), 6);

    // The question lists the views; "Cancel" keeps everything.
    const int batches = batchesSent();
    clickTabMenuButton(editor, 1);
    pickTabMenuEntry(editor, "delete_sheet");
    QDialog *question = waitForDialog("deleteSheetDialog");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->findChild<QLabel *>(qs("dialogTitle"))->text(), qs("Delete Sheet"));
    EXPECT_EQ(question->findChild<QLabel *>(qs("dialogText"))->text(),
              qs("Are you sure you want to delete \"Sheet 1\"?\n\nThe following views will also be deleted:"));
    QStringList listed;
    for (const QLabel *label : question->findChildren<QLabel *>(qs("deletedView")))
        listed.append(label->text());
    // Main views come first, then the sheet's own form views, then those of other sheets. The last
    // one is named by the label "Sheet 0", not by the name S0.
    EXPECT_EQ(listed, (QStringList{qs("Everything (Main views)"), qs("Details (Form views)"), qs("Linked (Sheet 0)")}));
    saveScreenshot(question, qs("delete-sheet-views"));
    clickButton(*question, "cancelButton");
    ASSERT_TRUE(runUntil([&] { return !shownDialog("deleteSheetDialog"); }));
    ASSERT_TRUE(idle(page));
    // Checked once the page is idle, when a deletion sent in spite of the cancel would have been
    // counted.
    EXPECT_EQ(batchesSent(), batches);
    EXPECT_EQ(editor.tabBar()->count(), 6);

    // Tab 4 deleted: tab 3 current; undo brings the sheet and its row back.
    const auto deleteTab = [&](int index) {
        // Goes as far as confirming. The callers wait for the tab count themselves, since each
        // goes on to check something different.
        clickTabMenuButton(editor, index);
        pickTabMenuEntry(editor, "delete_sheet");
        QDialog *confirm = waitForDialog("deleteSheetDialog");
        ASSERT_NE(confirm, nullptr);
        clickButton(*confirm, "confirmButton");
    };
    deleteTab(4);
    ASSERT_TRUE(runUntil([&] { return editor.tabBar()->count() == 5; }, 60s));
    ASSERT_TRUE(idle(page));
    // The tab to the left of the deleted one becomes current, 4 to 3, and not the one that slid
    // into its place.
    EXPECT_EQ(editor.currentIndex(), 3);
    EXPECT_FALSE(serviceStructure().sheets.contains(qs("S4")));
    // Clicked only after the page is idle, so that the undo applies to a deletion that has
    // finished.
    QTest::mouseClick(page->findChild<QToolButton *>(qs("undoButton")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return editor.tabBar()->count() == 6; }, 60s));
    ASSERT_TRUE(idle(page));
    EXPECT_TRUE(serviceStructure().sheets.contains(qs("S4")));
    // The undo must restore the data as well as the structure: the row k1 is back with the name of
    // its sheet.
    EXPECT_EQ(serviceRows(qs("S4")), (SheetMatrix{{"k1", "S4"}}));

    // Tab 1 deleted with its views: tab 0 current.
    deleteTab(1);
    ASSERT_TRUE(runUntil([&] { return editor.tabBar()->count() == 5; }, 60s));
    ASSERT_TRUE(idle(page));
    // The same rule as for tab 4, now from 1 to 0.
    EXPECT_EQ(editor.currentIndex(), 0);
    const MetaDatas after = serviceStructure();
    EXPECT_EQ(namesOf(after.sheets), (QStringList{qs("S0"), qs("S2"), qs("S3"), qs("S4"), qs("S5")}));
    EXPECT_TRUE(after.views.isEmpty());
    // S0 itself stays, yet its form view of S1 has to go, or it would show a sheet that no longer
    // exists.
    EXPECT_TRUE(after.sheets.at(qs("S0")).formDescriptors.isEmpty());

    // Tab 2 (S3) moved left: tab 1 current, showing it.
    clickTabMenuButton(editor, 2);
    pickTabMenuEntry(editor, "move_left");
    // The tabs are now S0, S2, S3, S4, S5, so S3 at 2 goes to 1. value(1) gives an empty text when
    // the list is too short, which keeps the poll harmless during a reload.
    ASSERT_TRUE(runUntil([&] { return tabTexts(editor).value(1) == qs("Sheet 3"); }, 60s));
    ASSERT_TRUE(idle(page));
    // Tab 0 was current until the menu of tab 2 was opened. Opening it selects that tab, and the
    // selection then goes with S3 to position 1.
    EXPECT_EQ(editor.currentIndex(), 1);
    EXPECT_EQ(editor.currentSheet()->name, qs("S3"));
    EXPECT_EQ(namesOf(serviceStructure().sheets), (QStringList{qs("S0"), qs("S3"), qs("S2"), qs("S4"), qs("S5")}));
}

TEST_F(DataRouteStructureTest, ExportImportAndPdfOpenTheirPagesForTheTabsSheetAndAnImportReloadsAtItsTab)
{
    MetaDatas metadata = clientsStructure();
    // The name Notes and the label "My notes" differ, so the titles below show which of the two
    // the pages use. The sheet starts without rows, so a later row can only come from the import.
    metadata.sheets.insert({qs("Notes"), sheetOf({stored(qs("ID")), stored(qs("TEXT"))}, qs("My notes"))});
    publish(metadata, {{kClientsOfDataRouteStructure, kClientRows}, {qs("Notes"), {}}});
    DataRoute *page = openPage();
    SheetTabsEditor &editor = editorOf(page);
    // The second tab is made current so that coming back to it after the import differs from
    // falling back to the first.
    editor.tabBar()->setCurrentIndex(1);
    ASSERT_TRUE(runUntil([&] { return editor.currentIndex() == 1; }));

    // Returns whatever page opened. The callers cast it, and a page of the wrong kind becomes
    // nullptr and fails their check.
    const auto openFromMenu = [&](const char *entry) -> Page * {
        clickTabMenuButton(editor, 1);
        pickTabMenuEntry(editor, entry);
        Page *top = nullptr;
        EXPECT_TRUE(runUntil([&] {
            top = window->navigator()->topPage();
            // The data page stays on top until the new one is pushed, so it is ruled out by
            // comparison.
            return top && top != page && top->isVisible();
        })) << entry;
        return top;
    };
    auto *exportPage = qobject_cast<ExportSheetDataPage *>(openFromMenu("export_data"));
    ASSERT_NE(exportPage, nullptr);
    EXPECT_EQ(exportPage->title(), qs("Export data — My notes"));
    // Each page is popped before the next entry is picked: one left on top would pass for the page
    // the next entry opens.
    window->navigator()->pop();
    ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() == page; }));

    auto *pdfPage = qobject_cast<GenerateSheetPdfPage *>(openFromMenu("generate_pdf"));
    ASSERT_NE(pdfPage, nullptr);
    // Compares the sheet objects themselves: the PDF page works on the sheet held by the editor,
    // at the tab whose menu was used.
    EXPECT_EQ(pdfPage->state()->sheet(), editor.sheets().at(1));
    window->navigator()->pop();
    ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() == page; }));

    // An applied import closes its page and the grid shows the row at that tab.
    auto *importPage = qobject_cast<ImportSheetDataPage *>(openFromMenu("import_data"));
    ASSERT_NE(importPage, nullptr);
    EXPECT_EQ(importPage->title(), qs("Import data — My notes"));
    pickNext(writeFile(qs("notes.zip"), QByteArray::fromStdString(zipfixture::archive(
                                            {zipfixture::stored("data.csv", "n1,Remember\r\n")}))));
    // The archive named just above holds one CSV line and no header: n1 goes to ID and Remember to
    // TEXT.
    QTest::mouseClick(importPage->findChild<QPushButton *>(qs("chooseFileButton")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return importPage->file().has_value(); }));
    QTest::mouseClick(importPage->findChild<QPushButton *>(qs("importButton")), Qt::LeftButton);
    // Nothing pops the page here; the import closes it when it has been applied.
    ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() == page; }, 60s));
    // The page on top is back before the reload is done, so the row is waited for separately, by
    // position 1 because the reload may renew the sheet objects.
    ASSERT_TRUE(runUntil([&] { return editor.sheets().at(1)->cellText(0, 1) == qs("Remember"); }, 60s));
    EXPECT_EQ(editor.currentIndex(), 1);
    EXPECT_EQ(serviceRows(qs("Notes")), (SheetMatrix{{"n1", "Remember"}}));
}

TEST_F(DataRouteStructureTest, OfflineEveryStructureEntryIsRefusedBeforeItAsksWhileThePagesStillOpen)
{
    publish(clientsStructure(), {{kClientsOfDataRouteStructure, kClientRows}});
    DataRoute *page = openPage();
    SheetTabsEditor &editor = editorOf(page);
    SheetGrid *grid = gridOf(page);
    ASSERT_NE(grid, nullptr);
    // Switched off only after the page has opened and shown its data, so the refusals below
    // concern the entries and not the loading.
    state().onlineMode = false;
    const int batches = batchesSent();

    // The pages do not run through the refusal.
    for (const char *entry : {"export_data", "import_data", "generate_pdf"}) {
        clickTabMenuButton(editor, 0);
        pickTabMenuEntry(editor, entry);
        // Offline these pages must still come up, and without a notice first; each is popped again
        // so that the next entry starts from the data page.
        EXPECT_TRUE(runUntil([&] {
            Page *top = window->navigator()->topPage();
            return top && top != page && top->isVisible();
        })) << entry;
        EXPECT_EQ(shownDialog("noticeDialog"), nullptr) << entry;
        window->navigator()->pop();
        ASSERT_TRUE(runUntil([&] { return window->navigator()->topPage() == page; })) << entry;
    }

    // The first entry as a person picks it: the page's banner, no column dialog.
    pickColumnEntry(*grid, 1, "add_column_after");
    // This entry goes through the real menu; the others are called on the grid's state and on the
    // editor, which is quicker and reaches the same refusal.
    ASSERT_TRUE(runUntil([&] { return !writeBlockedText().isEmpty(); }));
    EXPECT_EQ(writeBlockedText(), qs("The synchronization engine is in offline mode."));
    expectScreenshot(window.get(), qs("data-page-structure-refused-offline"));

    // Every other one: refused before any question.
    SheetGridState *gridState = grid->state();
    // Holds a function that starts the entry and not a running task, so an entry begins only when
    // the loop reaches it.
    struct Case {
        const char *name;
        std::function<QCoro::Task<>()> run;
    };
    // Position 2 is the stored PHONE and position 4 the virtual TOTAL, so each entry gets a column
    // of the kind it works on.
    const QList<Case> cases{
        {"edit column", [gridState] { return gridState->editColumn(gridState->columnTarget(2)); }},
        {"delete column", [gridState] { return gridState->performColumnDeletion(gridState->columnTarget(2)); }},
        {"move column", [gridState] { return gridState->performColumnMove(gridState->columnTarget(2), qs("left")); }},
        {"add virtual column", [gridState] { return gridState->addVirtualColumnAfter(gridState->columnTarget(4)); }},
        {"move virtual column",
         [gridState] { return gridState->performVirtualColumnMove(gridState->columnTarget(4), qs("left")); }},
        {"add sheet", [&editor] { return editor.addSheet(); }},
        {"delete sheet", [&editor] { return editor.deleteSheet(0); }},
        {"move sheet", [&editor] { return editor.moveSheet(0, qs("right")); }},
    };
    const QStringList before{grid->state()->sheet()->getColumnName(1), grid->state()->sheet()->getColumnName(2)};
    for (const Case &c : cases) {
        // Each entry runs to its end before the dialogs are looked for; none of the four questions
        // may be on screen then.
        runTask(c.run());
        for (const char *asked : {"columnSettingsDialog", "virtualColumnSettingsDialog", "addSheetChoice",
                                  "deleteSheetDialog"})
            EXPECT_EQ(shownDialog(asked), nullptr) << c.name << " asked " << asked;
        EXPECT_EQ(writeBlockedText(), qs("The synchronization engine is in offline mode.")) << c.name;
    }
    // One count covers everything since going offline: the pages opened, the entry picked from the
    // menu and the eight called directly.
    EXPECT_EQ(batchesSent(), batches);
    EXPECT_EQ(editor.tabBar()->count(), 1);
    EXPECT_EQ((QStringList{gridOf(page)->state()->sheet()->getColumnName(1),
                           gridOf(page)->state()->sheet()->getColumnName(2)}),
              before);
    // The service is read as well, since an unchanged grid alone would not show that nothing was
    // written.
    EXPECT_EQ(namesOf(serviceStructure().sheets.at(kClientsOfDataRouteStructure).columns),
              (QStringList{qs("ID"), qs("NAME"), qs("PHONE"), qs("CITY")}));
    // Put back so that the fixture ends in the mode it started in.
    state().onlineMode = true;
}

TEST_F(DataRouteStructureTest, AFailedColumnMoveAndAReferencedSheetsDeletionSayWhyAndKeepWhatIsStored)
{
    MetaDatas metadata = clientsStructure();
    // The order o1 points at client c1, and this reference is what makes the deletion of Clients
    // fail further down.
    metadata.sheets.insert(
        {qs("Orders"), sheetOf({stored(qs("ID")), referenceTo(qs("CLIENT"), kClientsOfDataRouteStructure, false, true)}, qs("Orders"))});
    publish(metadata, {{kClientsOfDataRouteStructure, kClientRows}, {qs("Orders"), {{"o1", "c1"}}}});
    DataRoute *page = openPage();
    SheetTabsEditor &editor = editorOf(page);
    SheetGrid *grid = gridOf(page);
    ASSERT_NE(grid, nullptr);
    const ScopedTranslatedErrors translated(service->port());

    // The move refused by the service: its message in red, the grid in the stored order.
    service->setFault("POST", "/v1/sheets/batchUpdate", 500, R"({"errorCode":"INTERNAL_ERROR","message":"Internal error"})");
    // The fault stands for each batch update until it is cleared, so the move of CITY cannot get
    // through.
    pickColumnEntry(*grid, 3, "move_column_left");
    ASSERT_TRUE(runUntil([&] { return !snackText().isEmpty(); }, 60s));
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
    ASSERT_TRUE(idle(page));
    // Lifted only when the page is idle, so the whole attempt meets the fault. The deletion below
    // must then fail for its own reason and not for this one.
    service->clearFaults();
    // Taken from the grid found after the reload, and valid only while that grid keeps its sheet.
    const Sheet &shown = *gridOf(page)->state()->sheet();
    EXPECT_EQ((QStringList{shown.getColumnName(2), shown.getColumnName(3)}), (QStringList{qs("PHONE"), qs("CITY")}));
    // The values must be back in place too: Lyon is at 3 under CITY, as published.
    EXPECT_EQ(shown.cellText(0, 3), qs("Lyon"));
    EXPECT_EQ(namesOf(serviceStructure().sheets.at(kClientsOfDataRouteStructure).columns),
              (QStringList{qs("ID"), qs("NAME"), qs("PHONE"), qs("CITY")}));

    // Clients whose rows an order protects: the store's reason, the sheet and its rows kept.
    SnackBar::of(window.get())->dismiss();
    clickTabMenuButton(editor, 0);
    pickTabMenuEntry(editor, "delete_sheet");
    QDialog *confirm = waitForDialog("deleteSheetDialog");
    ASSERT_NE(confirm, nullptr);
    clickButton(*confirm, "confirmButton");
    // The first message was dismissed above, so any text that appears now comes from the deletion.
    ASSERT_TRUE(runUntil([&] { return !snackText().isEmpty(); }, 60s));
    EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
    // The reason names the sheet that holds the reference, which tells the user where to look.
    EXPECT_EQ(snackText(), qs("The record is referenced by sheet Orders"));
    expectScreenshot(window.get(), qs("data-page-structure-refused"));
    ASSERT_TRUE(idle(page));
    EXPECT_EQ(tabTexts(editor), (QStringList{qs("Clients"), qs("Orders")}));
    EXPECT_TRUE(serviceStructure().sheets.contains(kClientsOfDataRouteStructure));
    EXPECT_EQ(serviceRows(kClientsOfDataRouteStructure), kClientRows);
}

TEST_F(DataRouteStructureTest, TheChoiceAndTheDeleteQuestionSpeakFrench)
{
    MetaDatas metadata = clientsStructure();
    // A view that Clients holds and that also shows Clients. It matches both rules for form views
    // and must still be listed once.
    metadata.sheets.at(kClientsOfDataRouteStructure).formDescriptors.append(
        FormDescriptor{kClientsOfDataRouteStructure, qs("Parrainés"), qs("NAME"), {}, {}, {}, true});
    metadata.views.append(FormDescriptor{kClientsOfDataRouteStructure, qs("Tous les clients"), {}, {}, {qs("NAME")}, {}, true});
    publish(metadata, {{kClientsOfDataRouteStructure, kClientRows}});
    // Set before the page is opened, so that whatever is built with it is in French from the
    // start.
    const ScopedUserLocale french(qs("fr"));
    DataRoute *page = openPage();
    SheetTabsEditor &editor = editorOf(page);

    QTest::mouseClick(editor.addButton(), Qt::LeftButton);
    QDialog *choice = waitForDialog("addSheetChoice");
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->findChild<QAbstractButton *>(qs("createEmptySheet"))->text(), qs("Créer une feuille vide"));
    EXPECT_EQ(choice->findChild<QAbstractButton *>(qs("createSheetFromCsv"))->text(),
              qs("Créer une feuille à partir d'un fichier CSV"));
    saveScreenshot(choice, qs("add-sheet-choice-fr"));
    QTest::keyClick(choice, Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return !shownDialog("addSheetChoice"); }));
    // A dismissed choice still reloads the page, so the tab's menu is opened only after that has
    // ended.
    ASSERT_TRUE(idle(page));

    clickTabMenuButton(editor, 0);
    pickTabMenuEntry(editor, "delete_sheet");
    QDialog *question = waitForDialog("deleteSheetDialog");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->findChild<QLabel *>(qs("dialogTitle"))->text(), qs("Supprimer la feuille"));
    EXPECT_EQ(question->findChild<QLabel *>(qs("dialogText"))->text(),
              qs("Êtes-vous sûr de vouloir supprimer \"Clients\" ?\n\nLes vues suivantes seront également supprimées :"));
    QStringList listed;
    for (const QLabel *label : question->findChildren<QLabel *>(qs("deletedView")))
        listed.append(label->text());
    // Only the group names are translated; the labels of the views are shown as stored. The view
    // of Clients on itself appears as its own form view and not a second time under the sheet's
    // label.
    EXPECT_EQ(listed, (QStringList{qs("Tous les clients (Vues principales)"), qs("Parrainés (Vues de formulaire)")}));
    EXPECT_EQ(question->findChild<QPushButton *>(qs("confirmButton"))->text(), qs("Supprimer"));
    saveScreenshot(question, qs("delete-sheet-views-fr"));
    clickButton(*question, "cancelButton");
    ASSERT_TRUE(runUntil([&] { return !shownDialog("deleteSheetDialog"); }));
    ASSERT_TRUE(idle(page));
    // "Cancel" was clicked, so the sheet must still be on the service.
    EXPECT_TRUE(serviceStructure().sheets.contains(kClientsOfDataRouteStructure));
}

TEST_F(DataRouteStructureTest, AGridBuiltBeforeTheStructureChangedActsOnTheColumnItShowsNeverOnItsNeighbour)
{
    publish(clientsStructure(), {{kClientsOfDataRouteStructure, kClientRows}});
    DataRoute *page = openPage();
    SheetTabsEditor &editor = editorOf(page);
    // The model the user picked from; then the phone goes behind the page's back, so that the
    // city stands at 2 and the total at 3.
    const std::shared_ptr<Sheet> shown = model(page, kClientsOfDataRouteStructure);
    // Goes through the store and not through the page's menus, which leaves the sheet held in
    // "shown" with its old columns.
    runTask(front->deleteColumnFromSheet(kClientsOfDataRouteStructure, qs("PHONE")));
    // Waits until the service has dropped the phone from Ann's row, so that the call below meets
    // the changed structure.
    ASSERT_TRUE(runUntil([&] { return serviceRow(kClientsOfDataRouteStructure, qs("c1")) == QStringList{"c1", "Ann", "Lyon"}; }, 60s));

    // The city, shown at 3, is the one deleted; the total stays.
    runTask(editor.callbacks().onColumnDeleted(editor.sheets(), shown, HeaderTarget{3, qs("CITY")}, GridCompletion()));
    // The target carried position 3 and the name CITY. Position 3 now holds the total, so going by
    // the position would have deleted the wrong column; the name decides.
    ASSERT_TRUE(idle(page));
    SheetDescriptor now = serviceStructure().sheets.at(kClientsOfDataRouteStructure);
    EXPECT_EQ(namesOf(now.columns), (QStringList{qs("ID"), qs("NAME")}));
    EXPECT_EQ(namesOf(now.virtualColumns), QStringList{qs("TOTAL")});

    // The phone, gone, moves nothing: nothing is sent, the user is told why, and the grid shows
    // the structure as it is.
    const int batches = batchesSent();
    // Position 2 is taken by the total by now, but the name PHONE matches nothing, so the move is
    // given up. The exception says that the user has already been told, and the message is checked
    // below.
    EXPECT_THROW(runTask(editor.callbacks().onColumnMoved(editor.sheets(), shown, HeaderTarget{2, qs("PHONE")},
                                                          qs("left"), GridCompletion())),
                 AlreadyShownFailure);
    ASSERT_TRUE(idle(page));
    EXPECT_EQ(snackText(), qs("The column you chose was deleted meanwhile: nothing was changed."));
    EXPECT_EQ(batchesSent(), batches);
    EXPECT_EQ(namesOf(serviceStructure().sheets.at(kClientsOfDataRouteStructure).columns), (QStringList{qs("ID"), qs("NAME")}));
    const Sheet &reloaded = *gridOf(page)->state()->sheet();
    // The grid ends up with the stored structure: NAME at 1 and the total right after it, both
    // where they were before the refused move.
    EXPECT_EQ((QStringList{reloaded.getColumnName(1), reloaded.getColumnName(2)}), (QStringList{qs("NAME"), qs("Total")}));
}
