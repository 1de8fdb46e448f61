// The cell an edit or a cell's dialog was opened on is the cell it writes, over the local service,
// while another device of the user changes the rows and the page refreshes under the open edit:
// the edit follows its record, and a record deleted meanwhile gets nothing, with a message.

#include "data_editor/data_page_driver.h"
#include "data_editor/data_route_fixture.h"
#include "data_editor/other_client.h"
#include "data_editor/viewer/cells/paragraph_cell.h"
#include "store/front/front_store_access.h"
#include "support/screenshot.h"
#include "support/scoped_user_locale.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

using namespace tabulon;
using namespace tabulon::test;

namespace {

const QString kNotes = qs("Notes");

MetaDatas notesStructure()
{
    MetaDatas metadata;
    PersistentColumns columns;
    for (const PersistentColumnDescriptor &column :
         {labelled(qs("ID"), qs("ID")), labelled(qs("NAME"), qs("Name")),
          labelled(qs("TEXT"), qs("Text"), column_type::paragraph(), ParagraphDescriptor{3})})
        columns.insert({column.name, column});
    metadata.sheets.insert({kNotes, SheetDescriptor::fromUserValues(kNotes, columns, {}, {}, QString(), {qs("NAME")})});
    return metadata;
}

SheetMatrix noteRows(int count)
{
    SheetMatrix rows;
    for (int i = 1; i <= count; ++i)
        rows.append({qs("n%1").arg(i), qs("name %1").arg(i), qs("text %1").arg(i)});
    return rows;
}

class EditTargetTest : public DataRouteTest {
protected:
    void TearDown() override
    {
        if (other)
            runTask(other->stop());
        other.reset();
        DataRouteTest::TearDown();
    }

    // Six notes shown in the grid, and another device of the owner with them open.
    SheetGrid *openNotes()
    {
        publish(notesStructure(), {{kNotes, noteRows(6)}});
        page = openPage();
        other = openOnOtherDevice(account, record.spreadSheetId);
        window->activateWindow();
        return gridOf(page);
    }

    // The other device removes the note and sends it; then this device's sync pass brings the
    // removal and the page shows the new rows, as the sync loop would while the user types.
    void otherDeviceRemoves(const QString &key)
    {
        runTask(other->removeData(kNotes, key));
        runTask(FrontStoreAccess::store(*other)->synchronizeDatas(SyncPassShape::syncLoop));
        ASSERT_FALSE(serviceKeys(kNotes).contains(key));
        runTask(FrontStoreAccess::store(*front)->synchronizeDatas(SyncPassShape::syncLoop));
        ASSERT_TRUE(runUntil([&] { return !gridOf(page)->state()->sheet()->rowKeys.contains(key); }));
    }

    // An edit of the cell opened with the keyboard in its field, its text replaced by `text`.
    void typeInto(SheetGrid &grid, int row, int column, const QString &text)
    {
        grid.state()->startEditing(row, column);
        ASSERT_TRUE(waitForEdit(grid, row, column, true));
        grid.state()->editingField()->selectAll();
        typeKeys(text);
    }

    DataRoute *page = nullptr;
    std::shared_ptr<FrontStore> other;
};

} // namespace

// The user types in the cell of n5 (grid row 4); another device deletes n2 meanwhile and the page
// refreshes: n5 is now grid row 3, n6 grid row 4. The edit goes with n5 and Enter writes n5.
TEST_F(EditTargetTest, AnEditOpenAcrossARefreshThatMovesItsRowWritesItsOwnRecord)
{
    SheetGrid *grid = openNotes();
    typeInto(*grid, 4, 1, qs("typed for n5"));

    otherDeviceRemoves(qs("n2"));
    EXPECT_EQ(grid->state()->editingCell(), cellKey(3, 1));
    ASSERT_NE(grid->state()->editingField(), nullptr);
    EXPECT_EQ(grid->state()->editingField()->text(), qs("typed for n5"));

    pressKey(Qt::Key_Return);
    ASSERT_TRUE(waitForEditLeaving(*grid, 3, 1));
    EXPECT_TRUE(runUntil([&] { return serviceRow(kNotes, qs("n5")).value(1) == qs("typed for n5"); }, 20s));
    EXPECT_EQ(serviceRow(kNotes, qs("n6")).value(1), qs("name 6"));
    EXPECT_EQ(serviceRow(kNotes, qs("n4")).value(1), qs("name 4"));
    EXPECT_EQ(serviceKeys(kNotes), (QStringList{qs("n1"), qs("n3"), qs("n4"), qs("n5"), qs("n6")}));
}

// Scrolled to the bottom with an edit open on the last row, a refresh that brings another device's
// change neither moves the view nor drops the edit.
TEST_F(EditTargetTest, ARefreshLeavesTheViewAtTheBottomAndItsEditOpen)
{
    SheetGrid *grid = openNotes();
    QScrollBar *bar = grid->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    const int last = grid->state()->sheet()->rowCount - 1;
    click(*grid, last, 1);
    ASSERT_TRUE(waitForEdit(*grid, last, 1, false));
    const int bottom = bar->value();

    RawRow values;
    values.insert_or_assign(qs("ID"), qs("n1"));
    values.insert_or_assign(qs("NAME"), qs("renamed"));
    runTask(other->modifyDatas(kNotes, values, {}, true));
    ASSERT_TRUE(runUntil([&] { return serviceRow(kNotes, qs("n1")).value(1) == qs("renamed"); }, 20s));
    runTask(FrontStoreAccess::store(*front)->synchronizeDatas(SyncPassShape::syncLoop));
    ASSERT_TRUE(runUntil([&] { return gridOf(page)->state()->sheet()->cellText(0, 1) == qs("renamed"); }));
    // The pull back waits for the frame after the new model.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    EXPECT_EQ(bar->value(), bottom);
    EXPECT_TRUE(waitForEdit(*grid, last, 1, false))
        << "editing " << grid->state()->editingCell().value_or(QString()).toStdString();
}

// The record under the open edit is the one the other device deletes: nothing is written
// anywhere, the edit ends, and the user reads why, in English and in French.
TEST_F(EditTargetTest, AnEditWhoseRecordIsDeletedMeanwhileWritesNothingAndSaysWhy)
{
    struct Language {
        const char *code;
        QString message;
    };
    const Language languages[] = {
        {"en", qs("This record was deleted meanwhile: your change was not saved.")},
        {"fr", qs("Cet enregistrement a été supprimé entre-temps : votre modification n'a pas été enregistrée.")},
    };
    SheetGrid *grid = openNotes();
    for (const Language &language : languages) {
        SCOPED_TRACE(language.code);
        const ScopedUserLocale locale(qs(language.code));
        const QStringList before = serviceKeys(kNotes);
        // The note at grid row 2, whose text is typed over.
        const QString key = grid->state()->sheet()->rowKeys.at(2);
        typeInto(*grid, 2, 1, qs("lost"));
        otherDeviceRemoves(key);
        EXPECT_FALSE(grid->state()->editingCell().has_value());
        EXPECT_TRUE(runUntil([&] { return snackText() == language.message; }));
        EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
        settle();
        expectScreenshot(window.get(), qs("data-edit-record-gone-") + qs(language.code));
        // Enter, as the user meant to press it.
        pressKey(Qt::Key_Return);
        settle();
        grid->state()->stopEditingWithoutSubmit();
        for (const QString &left : serviceKeys(kNotes)) {
            EXPECT_NE(serviceRow(kNotes, left).value(1), qs("lost")) << left.toStdString();
        }
        EXPECT_EQ(serviceKeys(kNotes).size(), before.size() - 1);
        SnackBar::of(window.get())->dismiss();
    }
}

// A paragraph's dialog stays open while the page refreshes: its OK writes the record it was
// opened on, and nothing when that record is gone.
TEST_F(EditTargetTest, AParagraphDialogOpenAcrossARefreshWritesItsOwnRecordOrNothing)
{
    SheetGrid *grid = openNotes();
    ParagraphCell::showEditDialog(*grid->state(), 4, 2);
    ParagraphEditDialog *dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = shownDialog<ParagraphEditDialog>()) != nullptr; }));
    dialog->editor()->setPlainText(qs("new text of n5"));
    otherDeviceRemoves(qs("n1"));
    QTest::mouseClick(dialog->findChild<QPushButton *>(qs("okButton")), Qt::LeftButton);
    EXPECT_TRUE(runUntil([&] { return serviceRow(kNotes, qs("n5")).value(2) == qs("new text of n5"); }, 20s));
    EXPECT_EQ(serviceRow(kNotes, qs("n6")).value(2), qs("text 6"));
    EXPECT_TRUE(runUntil([&] { return shownDialog<ParagraphEditDialog>() == nullptr; }));

    // Opened on n6, which the other device then deletes.
    const int n6 = int(grid->state()->sheet()->rowKeys.indexOf(qs("n6")));
    ASSERT_GE(n6, 0);
    ParagraphCell::showEditDialog(*grid->state(), n6, 2);
    ASSERT_TRUE(runUntil([&] { return (dialog = shownDialog<ParagraphEditDialog>()) != nullptr; }));
    dialog->editor()->setPlainText(qs("lost"));
    otherDeviceRemoves(qs("n6"));
    QTest::mouseClick(dialog->findChild<QPushButton *>(qs("okButton")), Qt::LeftButton);
    EXPECT_TRUE(runUntil([&] { return snackText() == qs("This record was deleted meanwhile: your change was not saved."); }));
    settle();
    for (const QString &left : serviceKeys(kNotes))
        EXPECT_NE(serviceRow(kNotes, left).value(2), qs("lost")) << left.toStdString();
}
