// What the grid writes on the data page, over the local service and on the disk store, as a person
// types and picks at a person's pace: a new record typed across its columns and down the blank
// rows, values the page refuses once it cannot write, and the selection across another client's
// change.

#include "data_editor/data_page_driver.h"
#include "data_editor/data_route_fixture.h"
#include "data_editor/viewer/cells/paragraph_cell.h"
#include "store/front/front_store_access.h"
#include "support/fake_file_dialogs.h"
#include "store/async/async_store.h"
#include "support/screenshot.h"
#include "widgets/files/custom_image_form_field.h"
#include "widgets/reference/reference_dialog.h"
#include "widgets/reference/reference_suggestion_field.h"

#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kWritesColors = qs("Colors");
const QString kWritesClients = qs("Buyers");

// The columns of Colors as the grid shows them.
enum WritesColumn { wId, wName, wWord, wNote, wClient, wPhoto };

MetaDatas writesStructure()
{
    MetaDatas metadata;
    PersistentColumns clients;
    for (const char *name : {"ID", "NAME"})
        clients.insert({qs(name), labelled(qs(name), qs(name))});
    metadata.sheets.insert(
        {kWritesClients, SheetDescriptor::fromUserValues(kWritesClients, clients, {}, {}, QString(), {qs("NAME")})});
    PersistentColumnDescriptor client = labelled(qs("CLIENT"), qs("CLIENT"), column_type::reference());
    client.reference = kWritesClients;
    PersistentColumns colors;
    for (const PersistentColumnDescriptor &c :
         {labelled(qs("ID"), qs("ID")), labelled(qs("NAME"), qs("NAME")), labelled(qs("WORD"), qs("WORD")),
          labelled(qs("NOTE"), qs("NOTE"), column_type::paragraph()), client,
          labelled(qs("PHOTO"), qs("PHOTO"), column_type::picture())})
        colors.insert({c.name, c});
    metadata.sheets.insert(
        {kWritesColors, SheetDescriptor::fromUserValues(kWritesColors, colors, {}, {}, QString(), {qs("NAME")})});
    return metadata;
}

SheetMatrix colorRows(int count)
{
    SheetMatrix rows;
    for (int i = 1; i <= count; ++i)
        rows.append({qs("c%1").arg(i), qs("name %1").arg(i), qs("word %1").arg(i), qs("note %1").arg(i), {}, {}});
    return rows;
}

const QString kMovedToTheEnd = qs("This new record has been moved to the end of the list");

class GridWritesTest : public DataRouteTest {
protected:
    void TearDown() override
    {
        // Whatever a case left it in, the page can write again before it goes.
        if (window && front)
            mend();
        DataRouteTest::TearDown();
    }

    // Colors holding `count` rows, shown in its tab, the window active.
    SheetGrid *openColors(int count)
    {
        publish(writesStructure(), {{kWritesClients, {{"k1", "Ann"}, {"k2", "Bob"}}}, {kWritesColors, colorRows(count)}});
        page = openPage();
        QTabBar *tabs = editorOf(page).tabBar();
        for (int index = 0; index < tabs->count(); ++index) {
            if (tabs->tabText(index) == kWritesColors)
                QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
        }
        EXPECT_TRUE(runUntil([&] { return gridOf(page) && gridOf(page)->state()->sheet()->name == kWritesColors; }));
        window->activateWindow();
        settle();
        return gridOf(page);
    }

    // The same, with the cell clicked and its edit open.
    SheetGrid *openColorsAt(int count, int row, int column)
    {
        SheetGrid *grid = openColors(count);
        EXPECT_NE(grid, nullptr);
        if (!grid)
            return nullptr;
        click(*grid, row, column);
        EXPECT_TRUE(waitForEdit(*grid, row, column, false));
        return grid;
    }

    std::shared_ptr<Sheet> colors() const { return gridOf(page)->state()->sheet(); }

    // The value that the store's cached row holds in the column: what its journal holds.
    QString cachedValue(const QString &key, const QString &column) const
    {
        const RowValues *row = runTask(front->getDatas(kWritesColors))->getDataByPrimaryKey(key);
        const auto text = row ? row->text(column) : nullptr;
        return text ? *text : QString();
    }

    // Another client deletes the record; this device's sync pass brings the removal and the page
    // shows the rows that moved up, as the sync loop would while the user works.
    void otherClientDeletes(const QString &key)
    {
        const int index = int(serviceKeys(kWritesColors).indexOf(key));
        ASSERT_GE(index, 0) << key.toStdString();
        otherClient({BatchOperation::deleteMultipleRows({RowDeleteInfo(sheetIdOf(kWritesColors), index)})});
        runTask(FrontStoreAccess::store(*front)->synchronizeDatas(SyncPassShape::syncLoop));
        ASSERT_TRUE(runUntil([&] { return !colors()->rowKeys.contains(key); }));
    }

    // The ways a page stops being able to write, as the shell and the store set them.
    static void goOffline()
    {
        FirstRouteState::setOnlineMode(false);
        FirstRouteState::switchToOffLineMode();
    }
    static void needSignIn() { FirstRouteState::setSigninRequired(true); }
    void storeFails() const
    {
        front->getState()->hasError = true;
        FirstRouteState::updateState();
    }
    void mend() const
    {
        state().onlineMode = true;
        state().globalState->setOnline(true);
        state().signinRequired = false;
        front->getState()->hasError = false;
        FirstRouteState::updateState();
        EXPECT_TRUE(runUntil([&] { return writeBlockedText().isEmpty(); }));
    }

    QPointer<DataRoute> page;
};

} // namespace

// "red", Tab, "hello", Enter on the first blank row: Tab opens the record's second cell while the
// journal on disk still takes its create; "hello", typed once the record shows, goes to that
// record: one record {red, hello}.
TEST_F(GridWritesTest, ARecordTypedAcrossItsColumnsWithTabAndEnterIsOneRecord)
{
    SheetGrid *grid = openColorsAt(2, 2, wName);
    ASSERT_NE(grid, nullptr);
    typeKeys(qs("red"));
    pressKey(Qt::Key_Tab);
    ASSERT_EQ(colors()->rowKeys.size(), 2) << "the create is still under way when the next cell opens";
    ASSERT_TRUE(waitForEdit(*grid, 2, wWord, false));
    ASSERT_TRUE(runUntil([&] { return colors()->rowKeys.size() == 3; }, 20s));
    const QString created = colors()->rowKeys.at(2);
    typeKeys(qs("hello"));
    pressKey(Qt::Key_Return);

    EXPECT_TRUE(runUntil([&] { return serviceRow(kWritesColors, created).value(wWord) == qs("hello"); }, 20s))
        << serviceRows(kWritesColors).size() << " rows on the service";
    EXPECT_EQ(serviceRow(kWritesColors, created).value(wName), qs("red"));
    EXPECT_EQ(serviceKeys(kWritesColors), (QStringList{qs("c1"), qs("c2"), created}));
    EXPECT_EQ(colors()->rowKeys, (QStringList{qs("c1"), qs("c2"), created}));
    EXPECT_EQ(colors()->cellText(2, wWord), qs("hello"));
    EXPECT_EQ(colors()->cellText(3, wWord), QString());
    expectScreenshot(window.get(), qs("data-page-record-typed-across-its-columns"));
}

// Values typed down the blank rows, each once the one before became a record: each is the record
// of the row it was typed in, and none is said to have moved to the end of the list.
TEST_F(GridWritesTest, ValuesTypedDownTheBlankRowsEachBecomeTheRecordOfTheirRow)
{
    SheetGrid *grid = openColorsAt(2, 2, wName);
    ASSERT_NE(grid, nullptr);
    // The message lasts its whole 2 seconds: none goes unseen.
    const ScopedTimeFactor realTime{1.0};
    const QStringList values{qs("red"), qs("blue"), qs("green")};
    for (int i = 0; i < int(values.size()); ++i) {
        SCOPED_TRACE(values[i].toStdString());
        typeKeys(values[i]);
        pressKey(Qt::Key_Return);
        ASSERT_TRUE(runUntil([&] { return colors()->rowKeys.size() == 3 + i; }, 20s));
        EXPECT_NE(snackText(), kMovedToTheEnd);
        EXPECT_EQ(colors()->cellText(2 + i, wName), values[i]);
        ASSERT_TRUE(waitForEdit(*grid, 3 + i, wName, false));
    }
    QStringList names;
    EXPECT_TRUE(runUntil([&] {
        names.clear();
        for (const SheetMatrix::Row &row : serviceRows(kWritesColors))
            names.append(row.value(wName));
        return names.size() == 5;
    }, 20s));
    EXPECT_EQ(names, (QStringList{qs("name 1"), qs("name 2"), qs("red"), qs("blue"), qs("green")}));
    EXPECT_EQ(snackText(), QString());
}

// A dialog open when the page stops being able to write: the value given in it is never shown as
// stored. The paragraph's editor keeps its text with the reason; the picker, which closes, leaves
// the cell as stored and the grid says why; the picture's dialog says why across its foot.
// Nothing reaches the journal, so nothing comes back later either.
TEST_F(GridWritesTest, AValueThePageRefusesStaysInItsDialogOrGivesWayToTheStoredValue)
{
    const ScopedFakeFileDialogs dialogs;
    QTemporaryDir folder;
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    const QString picture = folder.filePath(qs("green.png"));
    ASSERT_TRUE(image.save(picture));
    SheetGrid *grid = openColors(3);
    ASSERT_NE(grid, nullptr);

    const QString offline = qs("Your change was not saved. The synchronization engine is in offline mode.");
    const QString signIn = qs("Your change was not saved. Please reconnect to access resources (settings page)");
    const QString pending = qs("Your change was not saved. The synchronization engine is in pending state. Go to the "
                               "synchronization page.");

    // The paragraph, the connection lost while its editor is open.
    click(*grid, 0, wNote);
    ParagraphEditDialog *editor = nullptr;
    ASSERT_TRUE(runUntil([&] { return (editor = shownDialog<ParagraphEditDialog>()) != nullptr; }));
    ASSERT_TRUE(runUntil([&] { return editor->editor()->hasFocus(); }));
    typeKeys(qs(" more"));
    goOffline();
    QTest::mouseClick(editor->findChild<QPushButton *>(qs("okButton")), Qt::LeftButton);
    const auto refusalShown = [](QWidget *dialog, const char *name) {
        auto *label = dialog->findChild<QLabel *>(QLatin1String(name));
        return label && label->isVisible() ? label->text() : QString();
    };
    ASSERT_TRUE(runUntil([&] {
        return shownDialog<ParagraphEditDialog>() == nullptr || !refusalShown(editor, "paragraphRefusal").isEmpty();
    }));
    ASSERT_EQ(shownDialog<ParagraphEditDialog>(), editor) << "the refused text stays in its editor";
    EXPECT_EQ(refusalShown(editor, "paragraphRefusal"), offline);
    EXPECT_EQ(editor->editor()->toPlainText(), qs("note 1 more"));
    EXPECT_EQ(colors()->cellText(0, wNote), qs("note 1"));
    saveScreenshot(editor, qs("cell-paragraph-refused"));
    editor->reject();
    ASSERT_TRUE(runUntil([&] { return shownDialog<QDialog>() == nullptr; }));
    mend();

    // The picker, a new sign-in needed while it is open.
    click(*grid, 1, wClient);
    ReferenceDialog *picker = nullptr;
    ASSERT_TRUE(runUntil([&] { return (picker = shownDialog<ReferenceDialog>()) != nullptr; }));
    ASSERT_TRUE(runUntil([&] { return !picker->field()->loading(); }, 30s));
    needSignIn();
    QListView *list = picker->field()->candidatesView();
    const QList<FormSuggestionItem> shownCandidates = picker->field()->shownCandidates();
    int bob = -1;
    for (int row = 0; row < shownCandidates.size(); ++row)
        if (shownCandidates.at(row).label == qs("Bob"))
            bob = row;
    ASSERT_GE(bob, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(bob, 0)).center());
    ASSERT_TRUE(runUntil([&] { return shownDialog<QDialog>() == nullptr; }));
    EXPECT_TRUE(runUntil([&] { return snackText() == signIn; })) << snackText().toStdString();
    EXPECT_EQ(colors()->cellText(1, wClient), QString());
    EXPECT_EQ(grid->state()->cellFace(1, wClient).text, QString());
    expectScreenshot(window.get(), qs("data-page-reference-refused-sign-in"));
    mend();

    // The picture, the store's sending failed while its dialog is open.
    click(*grid, 2, wPhoto);
    QDialog *box = nullptr;
    ASSERT_TRUE(runUntil([&] { return (box = shownDialog<QDialog>("cellPictureDialog")) != nullptr; }));
    storeFails();
    dialogs->pickAnswers.push_back(pickedFileAt(picture));
    QTest::mouseClick(box->findChild<CustomImageFormField *>()->findChild<QPushButton *>(qs("fileFieldSelect")),
                      Qt::LeftButton);
    EXPECT_TRUE(runUntil([&] { return refusalShown(box, "cellDialogRefusal") == pending; }, 30s))
        << refusalShown(box, "cellDialogRefusal").toStdString();
    EXPECT_EQ(colors()->cellText(2, wPhoto), QString());
    EXPECT_EQ(grid->state()->cellFace(2, wPhoto).icon, CellIcon::none);
    saveScreenshot(box, qs("cell-picture-refused"));
    box->reject();
    ASSERT_TRUE(runUntil([&] { return shownDialog<QDialog>() == nullptr; }));
    mend();

    // Nothing was journaled: the cache holds the stored values, the service gets nothing, and the
    // page's refresh shows the same.
    EXPECT_EQ(cachedValue(qs("c1"), qs("NOTE")), qs("note 1"));
    EXPECT_EQ(cachedValue(qs("c2"), qs("CLIENT")), QString());
    EXPECT_EQ(cachedValue(qs("c3"), qs("PHOTO")), QString());
    EXPECT_FALSE(runTask(FrontStoreAccess::store(*front)->hasUpdates()));
    runTask(page->updateSpreadsheet());
    EXPECT_EQ(colors()->cellText(0, wNote), qs("note 1"));
    EXPECT_EQ(colors()->cellText(1, wClient), QString());
    EXPECT_EQ(serviceKeys(kWritesColors), (QStringList{qs("c1"), qs("c2"), qs("c3")}));
    EXPECT_EQ(serviceRow(kWritesColors, qs("c1")).value(wNote), qs("note 1"));
    EXPECT_EQ(serviceRow(kWritesColors, qs("c2")).value(wClient), QString());
    EXPECT_EQ(serviceRow(kWritesColors, qs("c3")).value(wPhoto), QString());
}

// Two values typed one after the other, and the connection lost while the first is still being
// journaled on disk: the first is stored; the second, waiting behind it and refused by the page,
// gives way to the stored value, and the user reads why.
TEST_F(GridWritesTest, AValueWaitingBehindAnotherAndRefusedGivesWayToTheStoredValue)
{
    SheetGrid *grid = openColorsAt(3, 0, wName);
    ASSERT_NE(grid, nullptr);
    typeKeys(qs("one"));
    pressKey(Qt::Key_Return);
    typeKeys(qs("two"));
    pressKey(Qt::Key_Return);
    ASSERT_TRUE(grid->state()->isCommitting()) << "the first value is still on its way to the journal";
    goOffline();

    ASSERT_TRUE(runUntil([&] { return !grid->state()->isCommitting(); }, 20s));
    EXPECT_EQ(colors()->cellText(0, wName), qs("one"));
    EXPECT_EQ(colors()->cellText(1, wName), qs("name 2"));
    EXPECT_EQ(grid->state()->cellFace(1, wName).text, qs("name 2"));
    EXPECT_TRUE(runUntil([&] {
        return snackText() == qs("Your change was not saved. The synchronization engine is in offline mode.");
    })) << snackText().toStdString();
    expectScreenshot(window.get(), qs("data-page-queued-value-refused"));
    EXPECT_EQ(cachedValue(qs("c1"), qs("NAME")), qs("one"));
    EXPECT_EQ(cachedValue(qs("c2"), qs("NAME")), qs("name 2"));

    // Back online: the first reaches the service, the second never does.
    mend();
    runTask(FrontStoreAccess::store(*front)->synchronizeDatas(SyncPassShape::syncLoop));
    EXPECT_TRUE(runUntil([&] { return serviceRow(kWritesColors, qs("c1")).value(wName) == qs("one"); }, 20s));
    EXPECT_EQ(serviceRow(kWritesColors, qs("c2")).value(wName), qs("name 2"));
    EXPECT_TRUE(runUntil([&] { return colors()->cellText(1, wName) == qs("name 2") && !page->busy(); }));
}

// The selected cell goes with its record when another client's deletion moves the rows up:
// Delete, and the first key typed, act on the record the user selected.
TEST_F(GridWritesTest, TheSelectionFollowsItsRecordAcrossARefreshAndTheKeysActOnIt)
{
    // c5's word selected, without an edit.
    SheetGrid *grid = openColorsAt(6, 4, wWord);
    ASSERT_NE(grid, nullptr);
    pressKey(Qt::Key_Escape);
    ASSERT_TRUE(waitForNoEdit(*grid));
    ASSERT_EQ(grid->state()->selectedCell(), cellKey(4, wWord));

    otherClientDeletes(qs("c2"));
    EXPECT_EQ(grid->state()->selectedCell(), cellKey(3, wWord));
    pressKey(Qt::Key_Delete);
    EXPECT_TRUE(runUntil([&] { return serviceRow(kWritesColors, qs("c5")).value(wWord).isEmpty(); }, 20s));
    EXPECT_EQ(serviceRow(kWritesColors, qs("c6")).value(wWord), qs("word 6"));
    EXPECT_EQ(serviceRow(kWritesColors, qs("c4")).value(wWord), qs("word 4"));

    otherClientDeletes(qs("c1"));
    EXPECT_EQ(grid->state()->selectedCell(), cellKey(2, wWord));
    typeKeys(qs("typed"));
    pressKey(Qt::Key_Return);
    EXPECT_TRUE(runUntil([&] { return serviceRow(kWritesColors, qs("c5")).value(wWord) == qs("typed"); }, 20s));
    EXPECT_EQ(serviceRow(kWritesColors, qs("c6")).value(wWord), qs("word 6"));
    EXPECT_EQ(serviceRow(kWritesColors, qs("c4")).value(wWord), qs("word 4"));
    expectScreenshot(window.get(), qs("data-page-selection-followed-its-record"));
}
