/*
 * Tests the picture and document form fields with fake file dialogs, a fake gallery and a test
 * service that stores media. A helper puts a field on a page of its own, and the test then follows
 * two results of what the user does: the value the field holds and the values it hands to the save
 * callback. With autoSubmit a change by the user is saved at once, while bytes loaded from the
 * service fill the value without a save. Each test starts with openShop, and one that builds a
 * second field returns to the home page first.
 */
#include "widgets/files/custom_file_form_field.h"
#include "widgets/files/custom_image_form_field.h"

#include "widgets/files/busy_indicator.h"
#include "widgets/files/custom_file_viewer.h"
#include "widgets/files/files_fixture.h"
#include "widgets/files/image_picker.h"
#include "widgets/files/image_source_sheet.h"
#include "widgets/files/picture_viewer_dialog.h"
#include "widgets/files/text_viewer_dialog.h"
#include "widgets/files/view_image_widget.h"
#include "store/async/media_format.h"
#include "support/scoped_user_locale.h"

#include <QBuffer>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include <deque>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// The gallery of a test: hands out the files it was given, in order.
class FakeImagePicker : public ImagePicker {
public:
    // One entry is used up per call. An entry of nullopt stands for a user who picks nothing, and
    // an empty queue answers the same.
    std::deque<std::optional<QString>> answers;
    // Noted at the start of each call, even one that finds no answer, so the size of the list also
    // counts the calls.
    QList<int> qualities;

    QCoro::Task<std::optional<QString>> pickImage(QWidget *, int quality) override
    {
        qualities.append(quality);
        std::optional<QString> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        co_return answer;
    }
};

class FileFormFieldTest : public FilesTest {
protected:
    void TearDown() override
    {
        // The installed picker is global state: without this, a fake from one test would still be
        // there for the next.
        ImagePicker::install(nullptr);
        FilesTest::TearDown();
    }

    FileFieldOptions gridOptions() const
    {
        FileFieldOptions options;
        // A change by the user reaches the save callback at once, without a call to save().
        options.autoSubmit = true;
        // Gives the frame with the text buttons fileFieldSelect and fileFieldClear; the default
        // options show icon buttons instead.
        options.hideDecoration = true;
        options.autovalidateMode = AutovalidateMode::onUserInteraction;
        return options;
    }

    // Builds the field, starts counting its changes and then shows it, in that order, so that a
    // change made while it is being shown is counted too. With `fileDialog` false, selecting leads
    // to the choice sheet instead of the file dialog.
    CustomImageFormField *pictureField(const CustomFileState &initial, FileFieldOptions options, bool fileDialog = true)
    {
        auto *page = new Page(qs("Files"));
        auto *field = new CustomImageFormField(page, [this](const CustomFileState &value) { saved.append(value); },
                                               front, initial, qs("Photo"), qs("PHOTO"), std::move(options), fileDialog);
        // Replaces the spy of an earlier field, so the count restarts with each field. `saved`
        // does not restart and has to be cleared by hand.
        changes = std::make_unique<QSignalSpy>(field, &FileFormField::changed);
        showOnPage(field, page);
        return field;
    }

    // Keeps the order of steps of pictureField and fills the same `saved` and `changes`.
    CustomFileFormField *documentField(const CustomFileState &initial, FileFieldOptions options)
    {
        auto *page = new Page(qs("Files"));
        auto *field = new CustomFileFormField([this](const CustomFileState &value) { saved.append(value); }, front,
                                              initial, qs("Invoice"), page, qs("INVOICE"), std::move(options));
        changes = std::make_unique<QSignalSpy>(field, &FileFormField::changed);
        showOnPage(field, page);
        return field;
    }

    // Drops the files on the field's zone and waits until the zone handed them over.
    void dropOn(FileFormField *field, const QStringList &paths)
    {
        // Listens before the drop, in case the zone answers while the drop is still being
        // delivered.
        QSignalSpy handled(field->dropZone(), &ImageDropZone::dropHandled);
        drop(field->dropZone(), paths);
        // The long wait leaves room for files of the full media limit. A failure here ends this
        // helper, not the test that called it.
        ASSERT_TRUE(runUntil([&] { return handled.count() == 1; }, std::chrono::seconds(60)));
    }

    // Null while no size dialog is open, so tests use it both to wait for the dialog and to wait
    // for its end.
    QDialog *sizeDialog() const { return window->findChild<QDialog *>(qs("sizeLimitDialog")); }

    QList<CustomFileState> saved;
    std::unique_ptr<QSignalSpy> changes;
    ScopedFakeFileDialogs dialogs;
};

// The two empty states differ in the first member alone: kNone is a field nobody touched, kCleared
// one that the user emptied, which counts as a change.
const CustomFileState kNone{false, std::nullopt, std::nullopt};
const CustomFileState kCleared{true, std::nullopt, std::nullopt};

} // namespace

TEST_F(FileFormFieldTest, AStoredPictureLoadsItsThumbnailThenClearsOnTheUsersWord)
{
    openShop();
    const QString reference = upload(pngPicture());
    // In place before the field is built, so that the request for the thumbnail meets it.
    service->setFault("GET", "/v1/media/.*", std::nullopt, {}, 1500, 1);
    CustomImageFormField *field = pictureField(CustomFileState{false, reference, std::nullopt}, gridOptions());

    // Busy while the thumbnail loads, in a zone 160 high.
    EXPECT_EQ(field->dropZone()->size(), QSize(200, 160));
    EXPECT_TRUE(field->pictureView()->findChild<BusyIndicator *>()->isVisible());
    expectScreenshot(window.get(), qs("picture-field-busy"));
    ASSERT_TRUE(runUntil([&] { return field->value().bytes.has_value(); }, std::chrono::seconds(30)));
    // Loaded bytes are no change by the user: the signal is emitted once, but the flag stays
    // false, the reference is kept and nothing is saved.
    EXPECT_FALSE(field->value().changed);
    EXPECT_EQ(field->value().reference, reference);
    EXPECT_EQ(changes->count(), 1);
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_EQ(field->dropZone()->height(), 160);
    EXPECT_EQ(findWidget<QPushButton>(*field, "fileFieldSelect")->text(), qs("Select another Image"));
    EXPECT_TRUE(widgetShown(*field, "fileFieldClear"));
    expectScreenshot(window.get(), qs("picture-field-thumbnail"));

    QTest::mouseClick(findWidget<QPushButton>(*field, "fileFieldClear"), Qt::LeftButton);
    // Clearing drops the reference along with the bytes and sets the flag, which tells this state
    // from a field that was empty from the start.
    EXPECT_EQ(field->value(), kCleared);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first(), kCleared);
    // One for the load and one for the clearing.
    EXPECT_EQ(changes->count(), 2);
    // Without a picture the zone shrinks from 160 to 130.
    EXPECT_EQ(field->dropZone()->height(), 130);
    EXPECT_EQ(findWidget<QLabel>(*field, "imageFieldDropText")->text(), qs("Drop File here"));
    EXPECT_TRUE(widgetShown(*field, "imageFieldDropText"));
    EXPECT_FALSE(widgetShown(*field, "fileFieldClear"));
    EXPECT_EQ(findWidget<QPushButton>(*field, "fileFieldSelect")->text(), qs("Select Image"));
    expectScreenshot(window.get(), qs("picture-field-empty"));
}

TEST_F(FileFormFieldTest, APictureTheStoreCannotSupplyBecomesThePlaceholderUnchanged)
{
    openShop();
    // No upload made this reference, so the store has no picture for it.
    CustomImageFormField *field = pictureField(CustomFileState{false, qs("_media_999999"), std::nullopt}, gridOptions());
    ASSERT_TRUE(runUntil([&] { return field->value().bytes.has_value(); }, std::chrono::seconds(30)));
    // The placeholder's bytes fill the value and the reference is dropped, yet the flag stays
    // false, so a failed load is not passed on as an edit.
    EXPECT_EQ(field->value(), (CustomFileState{false, std::nullopt, ViewImageWidget::placeholderBytes()}));
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_EQ(changes->count(), 1);
}

TEST_F(FileFormFieldTest, TwoDroppedPicturesLeaveTheSecond)
{
    openShop();
    CustomImageFormField *field = pictureField(kNone, gridOptions());
    EXPECT_EQ(field->dropZone()->size(), QSize(200, 130));
    // isVisibleTo asks whether the view would show if the field did, so the answer does not depend
    // on the window being on screen.
    EXPECT_FALSE(field->pictureView()->isVisibleTo(field));
    // Its bytes differ from those of pngPicture(), so the checks can tell which of the two dropped
    // files came last.
    QImage blue(40, 20, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    QByteArray second;
    QBuffer buffer(&second);
    buffer.open(QIODevice::WriteOnly);
    blue.save(&buffer, "PNG");
    dropOn(field, {fileOf(qs("one.png"), pngPicture()), fileOf(qs("two.png"), second)});
    EXPECT_EQ(field->value(), (CustomFileState{true, std::nullopt, second, qs("two.png")}));
    // Each dropped file is a change of its own: two saves in the order of the list, and the last
    // file remains as the value, with its name.
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved.at(0).bytes, pngPicture());
    EXPECT_EQ(saved.at(1).bytes, second);
    EXPECT_EQ(field->dropZone()->height(), 160);
    expectScreenshot(window.get(), qs("picture-field-grid-frame"));
}

TEST_F(FileFormFieldTest, APickedPictureOpensFromItsBytesAStoredOneByItsReference)
{
    openShop();
    const QString reference = upload(pngPicture());
    CustomImageFormField *stored = pictureField(CustomFileState{false, reference, std::nullopt}, gridOptions());
    ASSERT_TRUE(runUntil([&] { return stored->value().bytes.has_value(); }, std::chrono::seconds(30)));
    QTest::mouseClick(stored->pictureView(), Qt::LeftButton, {}, stored->pictureView()->rect().center());
    PictureViewerDialog *dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = window->findChild<PictureViewerDialog *>()) && dialog->isVisible(); },
                         std::chrono::seconds(30)));
    // The whole file, fetched by the reference, not the thumbnail the field holds.
    EXPECT_EQ(dialog->view()->scene()->sceneRect().size(), QSizeF(600, 300));
    dialog->reject();
    // The old dialog must be gone before the next search, which could otherwise find it instead of
    // the new one.
    ASSERT_TRUE(runUntil([&] { return !window->findChild<PictureViewerDialog *>(); }));
    window->navigator()->popToHome();

    // Picked and not saved: its own bytes, which the service has never seen.
    QImage small(30, 10, QImage::Format_RGB32);
    small.fill(Qt::red);
    const QString path = files.filePath(qs("small.png"));
    ASSERT_TRUE(small.save(path));
    // Queued before the click, since the fake dialog takes its answer from this list.
    dialogs->pickAnswers.push_back(pickedFileAt(path));
    CustomImageFormField *picked = pictureField(kNone, gridOptions());
    QTest::mouseClick(findWidget<QPushButton>(*picked, "fileFieldSelect"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return picked->value().bytes.has_value(); }));
    EXPECT_EQ(dialogs->pickCalls, std::vector<PickFilter>{PickFilter::pictures});
    EXPECT_TRUE(picked->value().changed);
    // Counted once the field has its bytes, so a request made to open the picture would show up as
    // a difference.
    const int requests = serviceRequests("GET /v1/media/");
    QTest::mouseClick(picked->pictureView(), Qt::LeftButton, {}, picked->pictureView()->rect().center());
    ASSERT_TRUE(runUntil([&] { return (dialog = window->findChild<PictureViewerDialog *>()) && dialog->isVisible(); },
                         std::chrono::seconds(30)));
    EXPECT_EQ(dialog->view()->scene()->sceneRect().size(), QSizeF(30, 10));
    EXPECT_EQ(serviceRequests("GET /v1/media/"), requests);
    dialog->reject();
}

TEST_F(FileFormFieldTest, WithoutIconsNorDecorationNothingChangesTheField)
{
    openShop();
    FileFieldOptions options;
    // Without icons the fields build neither a drop zone nor buttons, so there is nothing to pick,
    // clear or drop with. The label is still there.
    options.showIcons = false;
    CustomImageFormField *picture = pictureField(kNone, options);
    EXPECT_EQ(picture->dropZone(), nullptr);
    EXPECT_EQ(picture->findChild<QToolButton *>(qs("fileFieldPickIcon")), nullptr);
    EXPECT_EQ(picture->findChild<QToolButton *>(qs("fileFieldClearIcon")), nullptr);
    EXPECT_EQ(picture->findChild<QPushButton *>(qs("fileFieldSelect")), nullptr);
    EXPECT_EQ(findWidget<QLabel>(*picture, "imageFieldDropText")->text(), QString());
    EXPECT_EQ(findWidget<QLabel>(*picture, "fileFieldLabel")->text(), qs("Photo"));
    window->navigator()->popToHome();

    CustomFileFormField *document = documentField(kNone, options);
    EXPECT_EQ(document->dropZone(), nullptr);
    EXPECT_EQ(document->findChild<QToolButton *>(qs("fileFieldPickIcon")), nullptr);
    EXPECT_FALSE(document->viewer()->isVisibleTo(document));
    EXPECT_FALSE(document->dropText()->isVisibleTo(document));
}

TEST_F(FileFormFieldTest, TheRecordFormsFrameHasItsIconsAndLabel)
{
    openShop();
    CustomImageFormField *picture = pictureField(kNone, FileFieldOptions{});
    ASSERT_NE(picture->dropZone(), nullptr);
    EXPECT_EQ(findWidget<QWidget>(*picture, "fileFieldIcons")->width(), 100);
    // nullopt is the answer of a file dialog that the user cancels.
    dialogs->pickAnswers.push_back(std::nullopt);
    QTest::mouseClick(findWidget<QToolButton>(*picture, "fileFieldPickIcon"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return dialogs->pickCalls.size() == 1; }));
    // Cancelled: nothing changed.
    EXPECT_EQ(picture->value(), kNone);
    EXPECT_EQ(changes->count(), 0);
    // Clearing an empty field still counts as a change: kNone becomes kCleared.
    QTest::mouseClick(findWidget<QToolButton>(*picture, "fileFieldClearIcon"), Qt::LeftButton);
    EXPECT_EQ(picture->value(), kCleared);
    // Without autoSubmit the form saves it.
    EXPECT_TRUE(saved.isEmpty());
    picture->save();
    EXPECT_EQ(saved, QList<CustomFileState>{kCleared});
}

TEST_F(FileFormFieldTest, FilesOverTheMediaLimitAreRefusedByBothFields)
{
    openShop();
    // Sparse files have the length without the data on disk, which makes such sizes cheap to
    // create. The first is exactly at the limit and accepted, the second one byte over and
    // refused.
    const QString atLimit = sparseFileOf(qs("limit.bin"), maxSizeInBytes);
    const QString over = sparseFileOf(qs("over.bin"), maxSizeInBytes + 1);
    for (const bool picture : {true, false}) {
        SCOPED_TRACE(picture ? "picture" : "document");
        // Saves pile up in the fixture, while the counts below are meant per field.
        saved.clear();
        // The two helpers return different pointer types, so one side is cast to the common base
        // for the conditional expression to compile.
        FileFormField *field = picture ? static_cast<FileFormField *>(pictureField(kNone, gridOptions()))
                                       : documentField(kNone, gridOptions());

        dialogs->pickAnswers.push_back(pickedFileAt(over));
        // Spawned, so that the test itself can close the size dialog that the picking brings up.
        spawn(field->pick());
        ASSERT_TRUE(runUntil([&] { return sizeDialog() && sizeDialog()->isVisible(); }));
        EXPECT_EQ(findWidget<QLabel>(*sizeDialog(), "sizeLimitText")->text(), qs("File size is limited to 32 megabytes"));
        if (picture)
            saveScreenshot(sizeDialog(), qs("size-limit-dialog"));
        sizeDialog()->reject();
        ASSERT_TRUE(runUntil([&] { return !sizeDialog(); }));
        EXPECT_EQ(field->value(), kNone);
        EXPECT_TRUE(saved.isEmpty());

        dialogs->pickAnswers.push_back(pickedFileAt(atLimit));
        spawn(field->pick());
        ASSERT_TRUE(runUntil([&] { return field->value().bytes.has_value(); }, std::chrono::seconds(60)));
        // Size is what counts here: the picture field takes this file too, though it holds no
        // picture.
        EXPECT_EQ(field->value().bytes->size(), maxSizeInBytes);
        EXPECT_EQ(saved.size(), 1);

        // A large and a small file dropped together: one dialog, the small one kept.
        dropOn(field, {over, fileOf(qs("small.txt"), "small")});
        ASSERT_TRUE(runUntil([&] { return sizeDialog() && sizeDialog()->isVisible(); }));
        EXPECT_EQ(window->findChildren<QDialog *>(qs("sizeLimitDialog")).size(), 1);
        EXPECT_EQ(field->value(), (CustomFileState{true, std::nullopt, QByteArray("small"), qs("small.txt")}));
        // The file at the limit and the small one; the refused files add nothing.
        EXPECT_EQ(saved.size(), 2);
        sizeDialog()->reject();
        ASSERT_TRUE(runUntil([&] { return !sizeDialog(); }));
        window->navigator()->popToHome();
    }
}

TEST_F(FileFormFieldTest, APickedDocumentShowsTheLinkAtOnceAndOpensFromItsBytes)
{
    openShop();
    CustomFileFormField *field = documentField(kNone, gridOptions());
    EXPECT_EQ(field->dropZone()->size(), QSize(200, 130));
    EXPECT_TRUE(widgetShown(*field, "fileFieldDropText"));
    EXPECT_FALSE(field->viewer()->isVisibleTo(field));
    EXPECT_EQ(findWidget<QPushButton>(*field, "fileFieldSelect")->text(), qs("Select File"));
    expectScreenshot(window.get(), qs("document-field-grid-frame"));

    dialogs->pickAnswers.push_back(pickedFileAt(fileOf(qs("notes.txt"), "Delivery on Monday.\n")));
    QTest::mouseClick(findWidget<QPushButton>(*field, "fileFieldSelect"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return field->value().bytes.has_value(); }));
    EXPECT_EQ(dialogs->pickCalls, std::vector<PickFilter>{PickFilter::anyFile});
    // The value has bytes and a name but no reference, so the text dialog opened below has these
    // bytes as its source.
    EXPECT_EQ(field->value(), (CustomFileState{true, std::nullopt, QByteArray("Delivery on Monday.\n"), qs("notes.txt")}));
    EXPECT_EQ(saved.size(), 1);
    EXPECT_EQ(changes->count(), 1);
    EXPECT_TRUE(field->viewer()->isVisible());
    EXPECT_FALSE(widgetShown(*field, "fileFieldDropText"));
    // A picture raises the zone to 160, whereas the link keeps the height of the empty zone.
    EXPECT_EQ(field->dropZone()->height(), 130);
    EXPECT_EQ(findWidget<QPushButton>(*field, "fileFieldSelect")->text(), qs("Select another File"));
    EXPECT_EQ(field->viewer()->openButton()->toolTip(), qs("Go to"));
    expectScreenshot(window.get(), qs("document-field-link"));

    QTest::mouseClick(field->viewer()->openButton(), Qt::LeftButton);
    TextViewerDialog *dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = window->findChild<TextViewerDialog *>()) && dialog->isVisible(); }));
    dialog->reject();
}

TEST_F(FileFormFieldTest, TheGridFrameInFrench)
{
    openShop();
    // Set before the field is built, as its texts are expected in French from the start, and kept
    // until the end of the test.
    ScopedUserLocale french(qs("fr"));
    CustomImageFormField *field = pictureField(kNone, gridOptions());
    EXPECT_EQ(findWidget<QPushButton>(*field, "fileFieldSelect")->text(), qs("Sélectionner une image"));
    EXPECT_EQ(findWidget<QLabel>(*field, "imageFieldDropText")->text(), qs("Déplacer un fichier ici"));
    window->navigator()->popToHome();

    const QString reference = upload(pngPicture());
    field = pictureField(CustomFileState{false, reference, std::nullopt}, gridOptions());
    // The button offers another image once a picture is there, so the load is awaited before its
    // text is read.
    ASSERT_TRUE(runUntil([&] { return field->value().bytes.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(findWidget<QPushButton>(*field, "fileFieldSelect")->text(), qs("Selectionner une autre image"));
    EXPECT_EQ(findWidget<QPushButton>(*field, "fileFieldClear")->text(), qs("Effacer"));
    expectScreenshot(window.get(), qs("picture-field-grid-frame-fr"));
}

TEST_F(FileFormFieldTest, WithoutTheFileDialogTheGalleryOfTheChoiceSheetPicks)
{
    openShop();
    auto picker = std::make_shared<FakeImagePicker>();
    // The test keeps its own share of the picker to read the recorded calls afterwards.
    ImagePicker::install(picker);
    const QString path = fileOf(qs("gallery.png"), pngPicture());
    picker->answers.push_back(path);
    CustomImageFormField *field = pictureField(kNone, gridOptions(), false);

    QTest::mouseClick(findWidget<QPushButton>(*field, "fileFieldSelect"), Qt::LeftButton);
    ImageSourceSheet *sheet = nullptr;
    ASSERT_TRUE(runUntil([&] { return (sheet = window->findChild<ImageSourceSheet *>()) && sheet->isVisible(); }));
    EXPECT_EQ(sheet->galleryEntry()->text(), qs("Gallery"));
    EXPECT_EQ(sheet->geometry().bottom(), window->geometry().bottom());
    saveScreenshot(sheet, qs("choice-sheet"));
    QTest::mouseClick(sheet->galleryEntry(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return field->value().bytes.has_value(); }));
    EXPECT_EQ(field->value(), (CustomFileState{true, std::nullopt, pngPicture(), qs("gallery.png")}));
    EXPECT_EQ(picker->qualities, QList<int>{90});
    EXPECT_EQ(saved.size(), 1);
    // The gallery alone supplied the picture; the file dialog was not asked.
    EXPECT_TRUE(dialogs->pickCalls.empty());
    // The sheet must be gone before the second round below, whose search could otherwise find the
    // old one.
    ASSERT_TRUE(runUntil([&] { return !window->findChild<ImageSourceSheet *>(); }));
    EXPECT_EQ(window->findChild<QDialog *>(qs("galleryBusyDialog")), nullptr);

    // Dismissed: nothing changes.
    QTest::mouseClick(findWidget<QPushButton>(*field, "fileFieldSelect"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return (sheet = window->findChild<ImageSourceSheet *>()) && sheet->isVisible(); }));
    // Escape closes the sheet without a choice, so the earlier picture stays and no further save
    // is made.
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return !window->findChild<ImageSourceSheet *>(); }));
    EXPECT_EQ(field->value(), (CustomFileState{true, std::nullopt, pngPicture(), qs("gallery.png")}));
    EXPECT_EQ(saved.size(), 1);
}

TEST_F(FileFormFieldTest, ImageSelectorGivesNothingForAnUnknownSource)
{
    openShop();
    auto picker = std::make_shared<FakeImagePicker>();
    ImagePicker::install(picker);
    Page *page = showOnPage(new QLabel(qs("page")));
    // The fake would also give nullopt from its empty queue, so this result alone proves little;
    // the empty list of qualities shows that the picker was not asked.
    EXPECT_EQ(runTask(CustomImageFormField::imageSelector(page, qs("scanner"))), std::nullopt);
    EXPECT_TRUE(picker->qualities.isEmpty());
}
