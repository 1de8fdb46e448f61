// The dialogs of the grid's paragraph, picture, document and reference cells on the data page, over
// the local service, as a person uses them: what a click on each kind of cell opens, what each
// dialog hands back to the page, what reaches the service, and how refusals show.

#include "data_editor/data_page_driver.h"
#include "data_editor/data_route_fixture.h"
#include "data_editor/viewer/cells/paragraph_cell.h"
#include "store/front/front_store_access.h"
#include "widgets/reference/reference_dialog.h"
#include "widgets/reference/url_edit_field.h"
#include "widgets/files/custom_file_form_field.h"
#include "widgets/files/custom_image_form_field.h"
#include "widgets/files/view_image_widget.h"
#include "widgets/reference/reference_suggestion_field.h"
#include "store/back/impl/cloud/helper/media_service.h"
#include "support/fake_file_dialogs.h"
#include "support/fake_system_opener.h"
#include "support/sample_picture.h"
#include "support/scoped_translated_errors.h"
#include "support/scoped_user_locale.h"
#include "support/screenshot.h"

#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// These names serve as keys in the structure's map, as targets of reference columns and as sheet
// names asked of the service, so each is spelled once here.
const QString kClientsOfDataRouteCellDialogs = qs("Clients");
const QString kProjects = qs("Projects");
const QString kTasks = qs("Tasks");

// The columns of Tasks as the grid shows them.
enum Column {
    // The values index two things: the grid's columns and the cells of a row read back with
    // serviceRow. Stored columns therefore come first, in the order tasksStructure lists them,
    // from 0 for the ID to 6 for the project. The computed ones start at 7, past the seven cells a
    // stored row holds.
    idColumn,
    noteColumn,    // paragraph, 5 lines
    memoColumn,    // paragraph, the default lines
    photoColumn,   // picture
    fileColumn,    // document
    clientColumn,  // reference to Clients
    projectColumn, // reference to Projects (whose rows name a client: paired with Client), unique
    vphotoColumn,  // virtual picture: PHOTO
    vfileColumn,   // virtual document: FILE
    vclientColumn, // virtual reference: Client
};

// A non-empty reference overrides the type: the column then becomes a reference to that sheet,
// which is why reference columns are declared with {} as their type. The flag after the reference
// is true for the column named ID and false for the others.
PersistentColumnDescriptor column(const char *name, const QString &type = column_type::string(),
                                  const QString &reference = {}, TypeSpecificSettings settings = TypeSpecificDescriptor{})
{
    PersistentColumnOptions options;
    options.width = 90;
    return PersistentColumnDescriptor(qs(name), reference.isEmpty() ? type : column_type::reference(), settings, qs(name),
                                      reference, qs(name) == qs("ID"), false, false, false, options);
}

// The expression is the name of a stored column in the three uses below, so a computed cell
// repeats the value its own row stores there.
VirtualColumnDescriptor computed(const char *name, const QString &type, const char *expression,
                                 const QString &reference = {})
{
    return VirtualColumnDescriptor(qs(name), type, TypeSpecificDescriptor{}, qs(name), reference, 90, qs(expression));
}

SheetDescriptor sheetWith(const QString &name, std::initializer_list<PersistentColumnDescriptor> columns,
                          const QStringList &labelColumns, VirtualColumns virtuals = {})
{
    PersistentColumns stored;
    // The key is taken from the descriptor itself, so the map and the column cannot disagree on
    // the name.
    for (const PersistentColumnDescriptor &c : columns)
        stored.insert({c.name, c});
    return SheetDescriptor::fromUserValues(name, stored, virtuals, {}, QString(), labelColumns);
}

// Tasks reaches Clients by two paths: directly through its Client column, and through Project,
// whose rows name a client too. The pairing the picker tests check rests on this. A task on Apollo
// (p1, whose client is c1) is offered Alice alone as its client.
MetaDatas tasksStructure()
{
    MetaDatas metadata;
    // The last argument names the label columns: NAME is why key c1 shows as Alice in cells and in
    // the picker, as TITLE makes p1 show as Apollo.
    metadata.sheets.insert({kClientsOfDataRouteCellDialogs, sheetWith(kClientsOfDataRouteCellDialogs, {column("ID"), column("NAME")}, {qs("NAME")})});
    metadata.sheets.insert({kProjects, sheetWith(kProjects, {column("ID"), column("TITLE"), column("Client", {}, kClientsOfDataRouteCellDialogs)},
                                                 {qs("TITLE")})});
    VirtualColumns virtuals;
    virtuals.insert({qs("VPHOTO"), computed("VPHOTO", column_type::picture(), "PHOTO")});
    virtuals.insert({qs("VFILE"), computed("VFILE", column_type::document(), "FILE")});
    virtuals.insert({qs("VCLIENT"), computed("VCLIENT", column_type::reference(), "Client", kClientsOfDataRouteCellDialogs)});
    SheetDescriptor tasks = sheetWith(kTasks,
                                      {column("ID"), column("NOTE", column_type::paragraph(), {}, ParagraphDescriptor{5}),
                                       column("MEMO", column_type::paragraph()), column("PHOTO", column_type::picture()),
                                       column("FILE", column_type::document()), column("Client", {}, kClientsOfDataRouteCellDialogs),
                                       column("Project", {}, kProjects)},
                                      {}, virtuals);
    // Set on the finished descriptor, because sheetWith takes no constraints. Two tasks may not
    // name the same project, so p1, held by t1, is refused to t3. Empty cells do not clash: t2 and
    // t3 both start without a project.
    tasks.uniqueConstraints = {UniqueConstraint{{qs("Project")}}};
    metadata.sheets.insert({kTasks, tasks});
    return metadata;
}

// Built from a C string, so the content would end at the first zero byte; keep it free of them.
// The same bytes are uploaded for t1, written to disk as the picked document and compared whole
// with the file handed to the system.
const QByteArray kPdf("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\n");

// Each test calls openTasks first: it sets page, which tasks(), labelOf() and the clicks depend
// on, and the two media references. Until then page is null.
class CellDialogsTest : public DataRouteTest {
protected:
    void TearDown() override
    {
        // Done before the base's teardown, so that no fault is still set on the service while that
        // runs.
        service->clearFaults();
        DataRouteTest::TearDown();
    }

    // Tasks shown: t1 holds a note, a picture, a PDF, Alice and Apollo; t2 is empty; t3 names
    // Alice only.
    SheetGrid *openTasks(std::optional<QSize> size = std::nullopt)
    {
        // The order matters. Publishing comes first, then the uploads, which go into that
        // spreadsheet, and the rows of Tasks last, because t1's cells hold the references the
        // uploads return.
        publish(tasksStructure(), {{kClientsOfDataRouteCellDialogs, {{"c1", "Alice"}, {"c2", "Bob"}, {"c3", "Carol"}}},
                                   {kProjects, {{"p1", "Apollo", "c1"}, {"p2", "Borealis", "c2"}, {"p3", "Comet", "c1"}}}});
        pictureRef = upload(pngPicture());
        pdfRef = upload(kPdf);
        // Named strings keep the characters alive while the matrix below is built from their
        // c_str() pointers.
        const std::string picture = pictureRef.toStdString();
        const std::string pdf = pdfRef.toStdString();
        HomePublisher::createSheet(account, spreadsheetId, kTasks,
                                   SheetMatrix{{"t1", "first note", "", picture.c_str(), pdf.c_str(), "c1", "p1"},
                                               {"t2", "", "", "", "", "", ""},
                                               {"t3", "", "", "", "", "c1", ""}});
        openSpreadsheet();
        // Resized before the page is pushed, so that the page is laid out at this size from the
        // start.
        if (size)
            window->resize(*size);
        page = pushPage();
        SheetTabsEditor &editor = editorOf(page);
        // The move is given as a distance, not as an index: with Tasks at index 2 and the tab at 0
        // current, the argument is 2.
        for (int index = 0; index < editor.sheets().size(); ++index)
            if (editor.sheets().at(index)->name == kTasks)
                editor.goToAdjacentSheet(index - editor.currentIndex());
        // The grid may be missing while the sheets change, hence the null check before its state
        // is read. EXPECT is used because gtest's ASSERT macros cannot stand in a function that
        // returns a value; callers check the pointer or go on.
        EXPECT_TRUE(runUntil([&] { return gridOf(page) && gridOf(page)->state()->sheet()->name == kTasks; }));
        settle();
        return gridOf(page);
    }

    // Returns the form a media cell holds: the prefix followed by the id the service gave. A test
    // that needs the id back drops the seven characters of the prefix.
    QString upload(const QByteArray &bytes) const
    {
        return QStringLiteral("_media_") + runTask(MediaService(account).uploadMedia(bytes, spreadsheetId));
    }

    // Looked up through the page at each call instead of being kept, so the answer comes from the
    // grid shown now.
    std::shared_ptr<Sheet> tasks() const { return gridOf(page)->state()->sheet(); }
    QString labelOf(int row, int col) const { return tasks()->getCellReferenceLabel(row, col); }

    // One pass of the data loop and one of the media loop, as they run when their time comes.
    void syncPasses() const
    {
        // One call need not be enough for a picked file to reach its cell on the service, so tests
        // repeat this inside runUntil. Where a test expects nothing to be sent, one call gives a
        // queued write its chance to leave before the check.
        runTask(FrontStoreAccess::store(*front)->synchronizeDatas(SyncPassShape::syncLoop));
        runTask(front->getBinaryAsyncStore()->synchronize());
    }

    // On a timeout this records a failure and returns null without ending the test, so callers
    // assert on the pointer before using it.
    ReferenceDialog *waitForPicker() const
    {
        ReferenceDialog *picker = nullptr;
        EXPECT_TRUE(runUntil([&] { return (picker = shownDialog<ReferenceDialog>()) != nullptr; }));
        return picker;
    }
    bool waitForNoDialog() const
    {
        // Asks for any QDialog, so a message left open by the page keeps this waiting as much as
        // the dialog the test closed.
        return runUntil([&] { return shownDialog<QDialog>() == nullptr; });
    }
    // The picker's candidates listed, once loaded.
    static QStringList candidates(ReferenceDialog *picker)
    {
        // Several callers ignore the returned labels and call this for the wait alone: the
        // candidates must be loaded before one can be clicked or a screenshot is steady.
        EXPECT_TRUE(runUntil([&] { return !picker->field()->loading(); }, 30s));
        QStringList labels;
        for (const FormSuggestionItem &item : picker->field()->shownCandidates())
            labels.append(item.label);
        return labels;
    }
    // A click on the listed candidate with that label.
    static void clickCandidate(ReferenceDialog *picker, const QString &label)
    {
        // Rows of the view and entries of shownCandidates are matched by position, so the list
        // must have finished loading. With two equal labels the first one is clicked.
        QListView *list = picker->field()->candidatesView();
        const QList<FormSuggestionItem> shown = picker->field()->shownCandidates();
        for (int row = 0; row < shown.size(); ++row) {
            if (shown.at(row).label == label) {
                const QRect rect = list->visualRect(list->model()->index(row, 0));
                // visualRect gives viewport coordinates, and item views take their mouse events
                // through the viewport, so the click goes there and not to the list itself.
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
                return;
            }
        }
        ADD_FAILURE() << "no candidate " << label.toStdString();
    }
    // "Edit ID" opened, the text typed over the key and Enter pressed.
    static void submitKey(ReferenceDialog *picker, const QString &text)
    {
        // Goes through the picker's own field and so bypasses the candidate list: a key that is
        // not offered can still be submitted. This is how the tests reach unknown keys and refused
        // ones.
        UrlEditField *field = picker->urlEditField();
        QTest::mouseClick(field->editButton(), Qt::LeftButton);
        // A failure here leaves this helper, not the test that called it; the test then goes on to
        // its wait for the dialog to close.
        ASSERT_TRUE(field->editing());
        // With the old key selected, the first character typed replaces it. An empty text types
        // nothing and would leave the old key in place, hence the explicit clear below.
        field->textField()->selectAll();
        QTest::keyClicks(field->textField(), text);
        if (text.isEmpty())
            field->textField()->clear();
        QTest::keyClick(field->textField(), Qt::Key_Return);
    }

    QString pictureRef;
    QString pdfRef;
    DataRoute *page = nullptr;
    // Holds the files the tests pick. The directory and its content are removed with the fixture,
    // and gtest builds a new fixture for each test.
    QTemporaryDir files;
};

} // namespace

TEST_F(CellDialogsTest, AClickOnEachKindOfCellOpensWhatItsKindCallsFor)
{
    // Installed before any click, so that documents meant for the system's application are
    // recorded in its opened list.
    const ScopedFakeSystemOpener opener;
    SheetGrid *grid = openTasks();
    ASSERT_NE(grid, nullptr);
    struct Case {
        const char *name;
        int row;
        Column column;
        bool doubleClick;
        // The dialog's object name; none: nothing opens.
        const char *dialog;
        const char *screenshot;
    };
    // Row 0 is t1, which is filled, and row 1 is t2, which is empty. An editable cell opens its
    // dialog even when empty; a computed picture or document with no text opens nothing. The
    // computed reference opens nothing although it holds a client, be it clicked once or twice.
    const Case cases[] = {
        {"editable picture", 1, photoColumn, false, "cellPictureDialog", "cell-picture-dialog"},
        {"virtual picture with a text", 0, vphotoColumn, false, "cellPictureViewDialog", "cell-picture-view-only"},
        {"virtual picture, empty", 1, vphotoColumn, false, nullptr, nullptr},
        {"editable document", 1, fileColumn, false, "cellDocumentDialog", "cell-document-dialog"},
        {"virtual document, empty", 1, vfileColumn, false, nullptr, nullptr},
        {"editable reference", 1, clientColumn, false, "referenceSelectionDialog", nullptr},
        {"disabled reference", 0, vclientColumn, false, nullptr, nullptr},
        {"disabled reference, double click", 0, vclientColumn, true, nullptr, nullptr},
        {"editable paragraph, double click", 0, noteColumn, true, "paragraphEditDialog", "cell-paragraph-editor"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.doubleClick)
            doubleClick(*grid, c.row, c.column);
        else
            click(*grid, c.row, c.column);
        if (!c.dialog) {
            // The opener runs after the next frame: past it, nothing shows.
            settle();
            EXPECT_EQ(shownDialog<QDialog>(), nullptr);
            // The selection shows that the click did land on the cell, so the missing dialog is
            // the cell's answer and not a missed click.
            EXPECT_EQ(grid->state()->selectedCell(), cellKey(c.row, c.column));
            continue;
        }
        QDialog *dialog = nullptr;
        ASSERT_TRUE(runUntil([&] { return (dialog = shownDialog<QDialog>(c.dialog)) != nullptr; }));
        settle();
        // One dialog, even for a double click.
        int shownDialogs = 0;
        for (QWidget *widget : QApplication::topLevelWidgets())
            shownDialogs += qobject_cast<QDialog *>(widget) && widget->isVisible() ? 1 : 0;
        EXPECT_EQ(shownDialogs, 1);
        // The picture and document dialogs share one fixed size; the picker and the paragraph
        // editor are left out because they have sizes of their own.
        if (QLatin1String(c.dialog) != QLatin1String("referenceSelectionDialog")
            && QLatin1String(c.dialog) != QLatin1String("paragraphEditDialog")) {
            EXPECT_EQ(dialog->size(), QSize(300, 250));
        }
        // These two blocks choose themselves by what the dialog contains, so a case without such a
        // child passes over them. The picture arrives after the dialog is shown, hence the wait.
        if (auto *view = dialog->findChild<ViewImageWidget *>(qs("cellPictureView"))) {
            EXPECT_EQ(view->pictureHeight(), 200);
            EXPECT_TRUE(runUntil([&] { return !view->picture().isNull(); }, 30s));
        }
        if (auto *editor = dialog->findChild<QPlainTextEdit *>()) {
            EXPECT_EQ(editor->toPlainText(), qs("first note"));
            EXPECT_TRUE(runUntil([&] { return editor->hasFocus(); }));
        }
        if (c.screenshot)
            saveScreenshot(dialog, QLatin1String(c.screenshot));
        // Closed before the next case, since both the check that nothing opened and the count of
        // one dialog would otherwise see this one.
        dialog->reject();
        ASSERT_TRUE(waitForNoDialog());
    }
    // The view-only picture opens the file viewer when clicked.
    click(*grid, 0, vphotoColumn);
    QDialog *viewOnly = nullptr;
    ASSERT_TRUE(runUntil([&] { return (viewOnly = shownDialog<QDialog>("cellPictureViewDialog")) != nullptr; }));
    auto *view = viewOnly->findChild<ViewImageWidget *>();
    ASSERT_TRUE(runUntil([&] { return !view->picture().isNull(); }, 30s));
    QTest::mouseClick(view, Qt::LeftButton, {}, view->rect().center());
    EXPECT_TRUE(runUntil([&] { return shownDialog<QDialog>("pictureViewerDialog") != nullptr; }, 30s));
    // The viewer and the dialog under it are both open here, and both have to go. topLevelWidgets
    // returns a list by value, so closing dialogs during the loop does not disturb it.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
            dialog->reject();
    }
    ASSERT_TRUE(waitForNoDialog());

    // A virtual document holding a PDF goes to the system's application, without a dialog.
    click(*grid, 0, vfileColumn);
    // A count of exactly one also shows that none of the earlier clicks in this test handed a file
    // to the system.
    ASSERT_TRUE(runUntil([&] { return opener->opened.size() == 1; }, 30s));
    QFile handed(opener->opened.first().toLocalFile());
    ASSERT_TRUE(handed.open(QIODevice::ReadOnly));
    EXPECT_EQ(handed.readAll(), kPdf);
    EXPECT_EQ(shownDialog<QDialog>(), nullptr);
}

TEST_F(CellDialogsTest, TwoLinesTypedInAParagraphReachTheServiceAndTheCellShowsTheFirst)
{
    SheetGrid *grid = openTasks();
    click(*grid, 1, noteColumn);
    ParagraphEditDialog *dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = shownDialog<ParagraphEditDialog>()) != nullptr; }));
    // typeKeys sends to whatever holds the keyboard, so without this wait the first characters
    // could go to the grid instead of the editor.
    ASSERT_TRUE(runUntil([&] { return dialog->editor()->hasFocus(); }));
    typeKeys(qs("line one"));
    // Return adds a line to the paragraph and does not accept the dialog, which is why the OK
    // button is clicked afterwards.
    pressKey(Qt::Key_Return);
    typeKeys(qs("line two"));
    QTest::mouseClick(dialog->findChild<QPushButton *>(qs("okButton")), Qt::LeftButton);
    ASSERT_TRUE(waitForNoDialog());
    // No pass is forced here: the edit has to reach the service by the page's own synchronization.
    EXPECT_TRUE(runUntil([&] { return serviceRow(kTasks, qs("t2")).value(noteColumn) == qs("line one\nline two"); }, 20s));
    // The face shows the first line followed by an ellipsis (U+2026) for the line left out, while
    // the stored text keeps both lines.
    EXPECT_EQ(grid->state()->cellFace(1, noteColumn).text, qs("line one") + QChar(0x2026));

    // The close icon changes nothing.
    click(*grid, 0, noteColumn);
    ASSERT_TRUE(runUntil([&] { return (dialog = shownDialog<ParagraphEditDialog>()) != nullptr; }));
    typeKeys(qs(" changed"));
    QTest::mouseClick(dialog->findChild<QToolButton *>(qs("closeButton")), Qt::LeftButton);
    ASSERT_TRUE(waitForNoDialog());
    EXPECT_EQ(tasks()->cellText(0, noteColumn), qs("first note"));
    EXPECT_EQ(serviceRow(kTasks, qs("t1")).value(noteColumn), qs("first note"));
}

TEST_F(CellDialogsTest, APickedPictureReachesTheServiceAndAClearEmptiesTheCell)
{
    const ScopedFakeFileDialogs dialogs;
    SheetGrid *grid = openTasks();
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    const QString path = files.filePath(qs("green.png"));
    ASSERT_TRUE(image.save(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The expected value is the content of the file on disk, so the comparisons below hold for the
    // exact bytes picked, not merely for the same pixels.
    const QByteArray bytes = file.readAll();

    click(*grid, 1, photoColumn);
    QDialog *dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = shownDialog<QDialog>("cellPictureDialog")) != nullptr; }));
    auto *field = dialog->findChild<CustomImageFormField *>();
    // The answer is queued before the button is clicked, because the fake file dialog has to have
    // it when the field asks for a file.
    dialogs->pickAnswers.push_back(pickedFileAt(path));
    QTest::mouseClick(field->findChild<QPushButton *>(qs("fileFieldSelect")), Qt::LeftButton);
    // The cell gets its picture while the dialog is still open: picking commits at once, with no
    // button to confirm.
    ASSERT_TRUE(runUntil([&] { return grid->state()->cellFace(1, photoColumn).icon == CellIcon::picture; }, 30s));
    EXPECT_EQ(field->value().bytes, bytes);

    // A live refresh of the page leaves the dialog open with its picture.
    const QPointer<QDialog> open(dialog);
    runTask(page->updateSpreadsheet());
    settle();
    ASSERT_TRUE(open && open->isVisible());
    EXPECT_EQ(field->value().bytes, bytes);
    EXPECT_EQ(grid->state()->cellFace(1, photoColumn).icon, CellIcon::picture);
    saveScreenshot(dialog, qs("cell-picture-dialog-filled"));

    // After the passes the service's cell holds a media reference with the picked bytes.
    QString stored;
    // Each attempt runs the passes and then reads the service again, until the cell holds a
    // reference with the media prefix.
    ASSERT_TRUE(runUntil([&] {
        syncPasses();
        stored = serviceRow(kTasks, qs("t2")).value(photoColumn);
        return stored.startsWith(qs("_media_"));
    }, 60s)) << stored.toStdString();
    // mid(7) drops the seven characters of "_media_"; what is left is the numeric id the download
    // takes.
    EXPECT_EQ(runTask(MediaService(account).downloadMedia(spreadsheetId, stored.mid(7).toLongLong())), bytes);

    // Cleared: a state without bytes, the cell empty, then the service's.
    QTest::mouseClick(field->findChild<QPushButton *>(qs("fileFieldClear")), Qt::LeftButton);
    // Clearing works like picking: the cell changes with the dialog still open, and the service
    // follows after the passes.
    EXPECT_TRUE(runUntil([&] { return grid->state()->cellFace(1, photoColumn).icon == CellIcon::none; }, 30s));
    EXPECT_TRUE(runUntil([&] {
        syncPasses();
        return serviceRow(kTasks, qs("t2")).value(photoColumn).isEmpty();
    }, 60s));
    dialog->reject();
}

TEST_F(CellDialogsTest, APickedDocumentReachesTheServiceUnderItsOwnName)
{
    const ScopedFakeFileDialogs dialogs;
    SheetGrid *grid = openTasks();
    // A name with spaces, parentheses and a character outside ASCII: the service must report it
    // unchanged at the end, neither escaped nor shortened.
    const QString path = files.filePath(qs("Devis n°7 (final).pdf"));
    {
        // The block closes the file, which writes its buffered content to disk before the field
        // reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kPdf);
    }

    click(*grid, 1, fileColumn);
    QDialog *dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = shownDialog<QDialog>("cellDocumentDialog")) != nullptr; }));
    dialogs->pickAnswers.push_back(pickedFileAt(path));
    QTest::mouseClick(dialog->findChild<QPushButton *>(qs("fileFieldSelect")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return grid->state()->cellFace(1, fileColumn).icon == CellIcon::document; }, 30s));
    // Closed before the passes run: the upload of a picked file does not depend on its dialog
    // staying open.
    dialog->reject();

    QString stored;
    ASSERT_TRUE(runUntil([&] {
        syncPasses();
        stored = serviceRow(kTasks, qs("t2")).value(fileColumn);
        return stored.startsWith(qs("_media_"));
    }, 60s)) << stored.toStdString();
    EXPECT_EQ(service->mediaFileName(owner.token, spreadsheetId, stored.toStdString()), "Devis n°7 (final).pdf");
}

TEST_F(CellDialogsTest, AFileOverTheMediaLimitShowsTheFieldsDialogAndCommitsNothing)
{
    const ScopedFakeFileDialogs dialogs;
    SheetGrid *grid = openTasks();
    const QString over = files.filePath(qs("over.bin"));
    QFile large(over);
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    // One byte over the limit: 32 × 1024 × 1024 is 33554432. resize sets the length without the
    // test having to write the content.
    ASSERT_TRUE(large.resize(33554433));
    large.close();
    // Counted once the sheet is open, so that the comparison at the end covers what the two
    // refused files caused and nothing from the setup.
    const int before = batchesSent();
    for (const Column col : {photoColumn, fileColumn}) {
        SCOPED_TRACE(col == photoColumn ? "picture" : "document");
        click(*grid, 1, col);
        QDialog *dialog = nullptr;
        ASSERT_TRUE(runUntil([&] {
            return (dialog = shownDialog<QDialog>(col == photoColumn ? "cellPictureDialog" : "cellDocumentDialog")) != nullptr;
        }));
        dialogs->pickAnswers.push_back(pickedFileAt(over));
        QTest::mouseClick(dialog->findChild<QPushButton *>(qs("fileFieldSelect")), Qt::LeftButton);
        QDialog *sizeDialog = nullptr;
        ASSERT_TRUE(runUntil([&] { return (sizeDialog = shownDialog<QDialog>("sizeLimitDialog")) != nullptr; }, 30s));
        EXPECT_EQ(sizeDialog->findChild<QLabel *>(qs("sizeLimitText"))->text(), qs("File size is limited to 32 megabytes"));
        // The size message lies over the cell's dialog, so it is closed first.
        sizeDialog->reject();
        dialog->reject();
        ASSERT_TRUE(waitForNoDialog());
        EXPECT_EQ(tasks()->cellText(1, col), QString());
    }
    // Without a forced pass, an unchanged count could merely mean that a queued write had not left
    // yet.
    syncPasses();
    EXPECT_EQ(batchesSent(), before);
    EXPECT_EQ(serviceRow(kTasks, qs("t2")), (QStringList{qs("t2"), {}, {}, {}, {}, {}, {}}));
}

TEST_F(CellDialogsTest, ThePickerIsSizedFromTheWindow)
{
    SheetGrid *grid = openTasks(QSize(400, 800));
    struct Case {
        QSize window;
        QSize picker;
    };
    // The first width is nine tenths of the window's (360 of 400). The same share of 1200 would be
    // 1080, yet 450 is expected: the width stops growing on wide windows. Both heights are seven
    // tenths of 800, which is 560.
    const Case cases[] = {{QSize(400, 800), QSize(360, 560)}, {QSize(1200, 800), QSize(450, 560)}};
    for (const Case &c : cases) {
        window->resize(c.window);
        settle();
        // Selecting through the state opens the picker as a click would, without depending on
        // where the cell lies in the resized window.
        grid->state()->selectCell(1, clientColumn);
        ReferenceDialog *picker = waitForPicker();
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(picker->size(), c.picker);
        // The window is dimmed while the picker shows.
        auto *barrier = window->findChild<ModalBarrier *>();
        ASSERT_NE(barrier, nullptr);
        EXPECT_TRUE(barrier->isVisible());
        EXPECT_EQ(barrier->size(), c.window);
        picker->reject();
        ASSERT_TRUE(waitForNoDialog());
        // The barrier may outlast the dialog for a moment. It has to be gone before the next size,
        // or findChild could return the old one.
        EXPECT_TRUE(runUntil([&] { return window->findChild<ModalBarrier *>() == nullptr; }));
    }
}

TEST_F(CellDialogsTest, AReferencePickedInThePickerReachesTheServiceAndUndoAndRedoFollow)
{
    SheetGrid *grid = openTasks();
    auto *undo = page->findChild<QToolButton *>(qs("undoButton"));
    auto *redo = page->findChild<QToolButton *>(qs("redoButton"));
    click(*grid, 1, clientColumn);
    ReferenceDialog *picker = waitForPicker();
    ASSERT_NE(picker, nullptr);
    // Without a label: no "Current" line and no "Clear".
    EXPECT_EQ(picker->currentLabel(), nullptr);
    EXPECT_EQ(picker->clearButton(), nullptr);
    // t2 names no project, so no pairing narrows the list and the three clients are offered.
    EXPECT_EQ(candidates(picker), (QStringList{qs("Alice"), qs("Bob"), qs("Carol")}));
    ASSERT_TRUE(runUntil([&] { return picker->field()->searchField()->hasFocus(); }));
    typeKeys(qs("ali"));
    EXPECT_EQ(candidates(picker), QStringList{qs("Alice")});
    clickCandidate(picker, qs("Alice"));
    ASSERT_TRUE(waitForNoDialog());
    // The cell holds the key, c1, while the label is kept beside it; the two are checked apart
    // here and again after undo and redo, since each must follow the other.
    EXPECT_TRUE(runUntil([&] { return tasks()->cellText(1, clientColumn) == qs("c1"); }));
    EXPECT_EQ(labelOf(1, clientColumn), qs("Alice"));
    const CellFace face = grid->state()->cellFace(1, clientColumn);
    EXPECT_EQ(face.icon, CellIcon::link);
    EXPECT_EQ(face.text, qs("Alice"));
    expectScreenshot(window.get(), qs("data-page-reference-picked"));
    EXPECT_TRUE(runUntil([&] {
        syncPasses();
        return serviceRow(kTasks, qs("t2")).value(clientColumn) == qs("c1");
    }, 20s));

    ASSERT_TRUE(runUntil([&] { return undo->isEnabled(); }));
    QTest::mouseClick(undo, Qt::LeftButton);
    EXPECT_TRUE(runUntil([&] { return tasks()->cellText(1, clientColumn).isEmpty(); }, 20s));
    EXPECT_EQ(labelOf(1, clientColumn), QString());
    ASSERT_TRUE(runUntil([&] { return redo->isEnabled(); }));
    QTest::mouseClick(redo, Qt::LeftButton);
    EXPECT_TRUE(runUntil([&] { return tasks()->cellText(1, clientColumn) == qs("c1"); }, 20s));
    EXPECT_EQ(labelOf(1, clientColumn), qs("Alice"));

    // In the first empty row: a new record showing Alice.
    click(*grid, 3, clientColumn);
    picker = waitForPicker();
    ASSERT_NE(picker, nullptr);
    candidates(picker);
    clickCandidate(picker, qs("Alice"));
    ASSERT_TRUE(waitForNoDialog());
    EXPECT_TRUE(runUntil([&] { return tasks()->rowKeys.size() == 4; }, 20s));
    EXPECT_TRUE(runUntil([&] { return grid->state()->cellFace(3, clientColumn).text == qs("Alice"); }, 20s));
    EXPECT_TRUE(runUntil([&] {
        syncPasses();
        return serviceRows(kTasks).size() == 4;
    }, 20s));
    // The test did not choose the new record's key, so it is read from the sheet to find the row
    // on the service.
    EXPECT_EQ(serviceRow(kTasks, tasks()->rowKeys.at(3)).value(clientColumn), qs("c1"));
}

TEST_F(CellDialogsTest, ClearEditIdAndEveryWayOutOfThePickerDoWhatTheySay)
{
    SheetGrid *grid = openTasks();
    click(*grid, 0, clientColumn);
    ReferenceDialog *picker = waitForPicker();
    ASSERT_NE(picker, nullptr);
    ASSERT_NE(picker->currentLabel(), nullptr);
    EXPECT_EQ(picker->currentLabel()->text(), qs("Current: Alice (#c1)"));
    ASSERT_TRUE(runUntil([&] { return picker->field()->searchField()->hasFocus(); }));
    // Apollo, t1's project, is Alice's: the pairing offers Alice alone.
    EXPECT_EQ(candidates(picker), QStringList{qs("Alice")});
    // The search matches inside a label, not just at its start: "li" finds Alice.
    typeKeys(qs("li"));
    EXPECT_EQ(candidates(picker), QStringList{qs("Alice")});
    settle();
    saveScreenshot(picker, qs("cell-reference-picker"));

    // Escape and the window's close button: nothing changes.
    pressKey(Qt::Key_Escape);
    ASSERT_TRUE(waitForNoDialog());
    click(*grid, 0, clientColumn);
    picker = waitForPicker();
    ASSERT_NE(picker, nullptr);
    picker->close();
    ASSERT_TRUE(waitForNoDialog());
    // Gives a late write time to show before the cell is checked for being unchanged.
    settle();
    EXPECT_EQ(tasks()->cellText(0, clientColumn), qs("c1"));
    EXPECT_EQ(labelOf(0, clientColumn), qs("Alice"));

    // "Clear": no key, no label, the cell empty.
    click(*grid, 0, clientColumn);
    picker = waitForPicker();
    ASSERT_NE(picker, nullptr);
    QTest::mouseClick(picker->clearButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForNoDialog());
    EXPECT_TRUE(runUntil([&] { return tasks()->cellText(0, clientColumn).isEmpty(); }));
    EXPECT_EQ(labelOf(0, clientColumn), QString());
    EXPECT_EQ(grid->state()->cellFace(0, clientColumn).icon, CellIcon::none);
    EXPECT_TRUE(runUntil([&] { return serviceRow(kTasks, qs("t1")).value(clientColumn).isEmpty(); }, 20s));

    // "Edit ID": typed keys stored as typed, with the store's label.
    struct Case {
        const char *typed;
        const char *label;
    };
    // The order counts, as each case starts from the key the one before left in t2. "zz" starts
    // from an empty cell, so no current label is expected. The label is "-" for a key that no
    // client has, and " c3 " is such a key because its spaces are kept. The last case empties the
    // cell, and its label is empty rather than "-".
    const Case cases[] = {{"zz", "-"}, {"c2", "Bob"}, {" c3 ", "-"}, {"", ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        click(*grid, 1, clientColumn);
        picker = waitForPicker();
        ASSERT_NE(picker, nullptr);
        // The first case submits with the button, the others with Enter, so both ways are covered.
        if (QLatin1String(c.typed) == QLatin1String("zz")) {
            EXPECT_EQ(picker->currentLabel(), nullptr);
            QTest::mouseClick(picker->urlEditField()->editButton(), Qt::LeftButton);
            candidates(picker);
            settle();
            saveScreenshot(picker, qs("cell-reference-picker-edit-id"));
            picker->urlEditField()->textField()->setText(qs("zz"));
            QTest::mouseClick(picker->urlEditField()->submitButton(), Qt::LeftButton);
        } else {
            submitKey(picker, qs(c.typed));
        }
        ASSERT_TRUE(waitForNoDialog());
        EXPECT_TRUE(runUntil([&] { return tasks()->cellText(1, clientColumn) == qs(c.typed); }));
        EXPECT_TRUE(runUntil([&] { return labelOf(1, clientColumn) == qs(c.label); }));
        EXPECT_TRUE(runUntil([&] { return serviceRow(kTasks, qs("t2")).value(clientColumn) == qs(c.typed); }, 20s));
    }
}

TEST_F(CellDialogsTest, KeysThePairingOrTheUniqueConstraintRefuseAreNeitherOfferedNorStored)
{
    SheetGrid *grid = openTasks();
    const ScopedTranslatedErrors translated(service->port());
    // t3 names Alice: Borealis is Bob's, and Apollo is t1's already.
    click(*grid, 2, projectColumn);
    ReferenceDialog *picker = waitForPicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(candidates(picker), QStringList{qs("Comet")});
    picker->reject();
    ASSERT_TRUE(waitForNoDialog());

    // Each key is refused for its own reason. p2 belongs to Bob while t3 names Alice, so the
    // pairing fails. p1 is Alice's and fits the pairing, but t1 already holds it, so the unique
    // constraint fails.
    for (const char *key : {"p2", "p1"}) {
        SCOPED_TRACE(key);
        // Clears the message of the previous key, so that the text awaited below comes from this
        // one.
        SnackBar::of(window.get())->dismiss();
        click(*grid, 2, projectColumn);
        picker = waitForPicker();
        ASSERT_NE(picker, nullptr);
        submitKey(picker, qs(key));
        ASSERT_TRUE(waitForNoDialog());
        ASSERT_TRUE(runUntil([&] { return !snackText().isEmpty(); }, 20s));
        EXPECT_EQ(SnackBar::of(window.get())->kind(), SnackBar::Kind::failure);
        // Back to the stored reference.
        EXPECT_TRUE(runUntil([&] { return tasks()->cellText(2, projectColumn).isEmpty(); }, 20s));
        EXPECT_EQ(labelOf(2, projectColumn), QString());
        if (QLatin1String(key) == QLatin1String("p1"))
            expectScreenshot(window.get(), qs("data-page-reference-refused"));
    }
    // Gives any write still queued its chance to reach the service before the cell is read. A null
    // QString equals an empty one, so the check accepts either.
    syncPasses();
    EXPECT_EQ(serviceRow(kTasks, qs("t3")).value(projectColumn), QString());
}

TEST_F(CellDialogsTest, InFrenchThePickerSaysItInFrench)
{
    // Set before the page is built, so its texts are made in French. The client's name and key are
    // data and stay as they are.
    const ScopedUserLocale french(qs("fr"));
    SheetGrid *grid = openTasks();
    click(*grid, 0, clientColumn);
    ReferenceDialog *picker = waitForPicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->findChild<QLabel *>(qs("pickerTitle"))->text(), qs("Sélectionner une référence"));
    EXPECT_EQ(picker->currentLabel()->text(), qs("Actuel : Alice (#c1)"));
    EXPECT_EQ(picker->clearButton()->text(), qs("Effacer"));
    EXPECT_EQ(picker->urlEditField()->editButton()->text(), qs("Modifier l'ID"));
    candidates(picker);
    saveScreenshot(picker, qs("cell-reference-picker-fr"));
    picker->reject();
    ASSERT_TRUE(waitForNoDialog());
}

TEST_F(CellDialogsTest, InItsErrorStateThePageShowsItsDialogAndWritesNothing)
{
    SheetGrid *grid = openTasks();
    // Taken offline after the page has loaded, so what is tested is a write from an open grid, not
    // the opening itself.
    state().onlineMode = false;
    const int before = batchesSent();
    click(*grid, 1, clientColumn);
    ReferenceDialog *picker = waitForPicker();
    ASSERT_NE(picker, nullptr);
    candidates(picker);
    clickCandidate(picker, qs("Bob"));
    EXPECT_TRUE(runUntil([&] { return writeBlockedText() == qs("The synchronization engine is in offline mode."); }, 20s));
    // The picker has closed: the cell shows what is stored, and the grid says the pick was not.
    EXPECT_TRUE(runUntil([&] {
        return snackText() == qs("Your change was not saved. The synchronization engine is in offline mode.");
    })) << snackText().toStdString();
    // The picked key must be gone from the cell along with its label, and the unchanged batch
    // count shows that nothing was sent for it.
    EXPECT_EQ(tasks()->cellText(1, clientColumn), QString());
    EXPECT_EQ(labelOf(1, clientColumn), QString());
    EXPECT_EQ(batchesSent(), before);
    EXPECT_EQ(serviceRow(kTasks, qs("t2")).value(clientColumn), QString());
    // Put back online before the fixture's teardown, which runs after the test body.
    state().onlineMode = true;
}
