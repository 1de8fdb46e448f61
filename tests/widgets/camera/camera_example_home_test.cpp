/*
 * Drives the camera page, the image choice sheet and a picture field with a fake camera service
 * whose log records what was asked of it. A test usually sets what the fake lists and how its
 * controllers behave, opens the page, sends mouse or touch input, and waits with runUntil because
 * the effects arrive later. The installed service and the list of cameras are shared by the whole
 * process, so the fixture resets both around each test. The two tests at the end use the Qt
 * service instead and skip depending on whether the machine has a video input.
 */
#include "widgets/camera/camera_example_home.h"

#include "widgets/camera/fake_camera_service.h"
#include "widgets/camera/qt_camera_service.h"
#include "widgets/files/custom_image_form_field.h"
#include "widgets/files/files_fixture.h"
#include "widgets/files/image_source_sheet.h"
#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_fr.h"
#include "support/fake_shell_hooks.h"
#include "support/message_language.h"
#include "support/scoped_user_locale.h"
#include "support/widget_lookup.h"
#include "ui_kit/snack_bar.h"

#include <QCameraDevice>
#include <QGuiApplication>
#include <QLabel>
#include <QMediaDevices>
#include <QPointingDevice>
#include <QPushButton>
#include <QToolButton>

#include <cstdio>
#include <unistd.h>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// What the process writes to its error stream while alive.
class CapturedStderr {
public:
    CapturedStderr()
    {
        // Text buffered before the capture goes out to the real stream here; otherwise it would
        // end up in the file.
        std::fflush(stderr);
        m_file = std::tmpfile();
        // Duplicates the real descriptor before dup2 replaces it. Working on descriptors catches
        // whatever the process writes to the stream, not just what this file prints.
        m_saved = ::dup(::fileno(stderr));
        ::dup2(::fileno(m_file), ::fileno(stderr));
    }
    ~CapturedStderr() { restore(); }

    // Ends the capture and returns all that was written since construction. Output that comes
    // after this call goes to the real stream again.
    QString text()
    {
        restore();
        // The duplicated descriptor shares its file position with m_file, so after the writes it
        // stands at the end and reading would give nothing.
        std::rewind(m_file);
        QByteArray bytes;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0;)
            bytes.append(buffer, qsizetype(n));
        return QString::fromLocal8Bit(bytes);
    }

private:
    void restore()
    {
        // Both text() and the destructor come here; -1 marks the stream as already put back, so
        // the saved descriptor is not closed twice.
        if (m_saved < 0)
            return;
        // Must happen while the stream still leads to the file, or buffered text would be missing
        // from the capture and appear on the real console.
        std::fflush(stderr);
        ::dup2(m_saved, ::fileno(stderr));
        ::close(m_saved);
        m_saved = -1;
    }

    std::FILE *m_file = nullptr;
    // The real error stream's descriptor during the capture, -1 once it is restored.
    int m_saved = -1;
};

class CameraTest : public FilesTest {
protected:
    void SetUp() override
    {
        FilesTest::SetUp();
        // The fake gets the fixture's directory for its pictures; the first one taken is found
        // there as camera_1.jpg.
        camera = std::make_shared<FakeCameraService>(files.path());
        CameraService::install(camera);
        // The list outlives a test, so it is emptied for tests that never list cameras themselves.
        cameras().clear();
    }

    void TearDown() override
    {
        // The base is torn down while the fake is still installed, so a camera released on the way
        // still meets the service that made it.
        FilesTest::TearDown();
        CameraService::install(nullptr);
        cameras().clear();
    }

    // The camera page pushed over the open shop with `count` cameras listed, shown once its first
    // camera has started (at once when there is none).
    CameraExampleHome *cameraPage(int count)
    {
        camera->listed = FakeCameraService::camerasOf(count);
        // The cameras are listed before the page is made, since the page opens on the first one
        // listed.
        runTask(initCameras());
        return showPage(new CameraExampleHome(), [count](CameraExampleHome &page) {
            // Without a camera the page never gets a controller, so waiting for one would run into
            // the time limit.
            return count == 0 || (page.controller() && page.controller()->isInitialized());
        });
    }

    // A picture field of the grid's editing dialog that picks through the choice sheet.
    CustomImageFormField *sheetPictureField()
    {
        auto *page = new Page(qs("Files"));
        FileFieldOptions options;
        // The picked value is handed to the callback without a separate submit, so `saved` shows
        // how often the field delivered one.
        options.autoSubmit = true;
        options.hideDecoration = true;
        auto *field = new CustomImageFormField(page, [this](const CustomFileState &value) { saved.append(value); },
                                               front, CustomFileState{}, qs("Photo"), qs("PHOTO"), options, false);
        showOnPage(field, page);
        return field;
    }

    // Opens the choice sheet of the field and chooses its camera entry: the camera page, once
    // shown. The sheet's screenshot is saved under `screenshot` when given.
    CameraExampleHome *openCameraFromSheet(CustomImageFormField *field, const QString &gallery = qs("Gallery"),
                                           const QString &cameraText = qs("Camera"), const QString &screenshot = {})
    {
        QTest::mouseClick(findWidget<QPushButton>(*field, "fileFieldSelect"), Qt::LeftButton);
        ImageSourceSheet *sheet = nullptr;
        // The sheet opens some time after the click, so the search is repeated until it is found
        // and visible. EXPECT is used because gtest's ASSERT macros need a function returning
        // void; the null check below stops the helper instead.
        EXPECT_TRUE(runUntil([&] { return (sheet = window->findChild<ImageSourceSheet *>()) && sheet->isVisible(); }));
        if (!sheet)
            return nullptr;
        EXPECT_EQ(sheet->galleryEntry()->text(), gallery);
        EXPECT_EQ(sheet->cameraEntry()->text(), cameraText);
        if (!screenshot.isEmpty())
            saveScreenshot(sheet, screenshot);
        QTest::mouseClick(sheet->cameraEntry(), Qt::LeftButton);
        CameraExampleHome *page = nullptr;
        EXPECT_TRUE(runUntil([&] {
            // The cast gives null as long as another page is on top, which keeps the wait going.
            page = qobject_cast<CameraExampleHome *>(window->navigator()->topPage());
            return page && page->isVisible();
        }));
        return page;
    }

    // Controllers are kept in the order they were made, so index 1 is the one made when a camera
    // is reopened. At least index + 1 of them must exist.
    FakeCameraController &controller(int index = 0) { return *camera->controllers.at(index); }

    // The fixture keeps its own reference to the installed fake, to set it up and to read its log
    // afterwards.
    std::shared_ptr<FakeCameraService> camera;
    QList<CustomFileState> saved;
};

TEST_F(CameraTest, TheChoiceSheetsCameraTakesOnePictureIntoTheField)
{
    openShop();
    camera->listed = FakeCameraService::camerasOf(2);
    // The setup has to be in place before the page makes its controller. Holding the capture keeps
    // the first picture unfinished until captureGate fires, which leaves time for a second press.
    camera->setUp = [](FakeCameraController &made) { made.holdCapture = true; };
    CustomImageFormField *field = sheetPictureField();

    CameraExampleHome *page = openCameraFromSheet(field);
    ASSERT_NE(page, nullptr);
    // The cameras were listed before the page opened on the first.
    EXPECT_EQ(cameras(), camera->listed);
    ASSERT_TRUE(runUntil([&] { return page->captureButton()->isEnabled(); }));
    EXPECT_EQ(camera->settings, (QList<std::tuple<ResolutionPreset, bool, ImageFormatGroup>>{
                                    {ResolutionPreset::high, false, ImageFormatGroup::jpeg}}));
    EXPECT_EQ(controller().description(), camera->listed.at(0));
    EXPECT_TRUE(findWidget<QLabel>(*page, "fakeCameraPreview")->isVisible());
    EXPECT_FALSE(page->noCameraText()->isVisible());
    EXPECT_EQ(page->title(), qs("Camera"));
    expectScreenshot(window.get(), qs("camera-preview"));

    // The second press comes while the first picture is being taken: it takes none.
    QTest::mouseClick(page->captureButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return controller().isTakingPicture(); }));
    QTest::mouseClick(page->captureButton(), Qt::LeftButton);
    // Each press locks the orientation once, so a count of 2 proves that the second press was
    // really handled before the gate opens. Without this wait, the single picture counted below
    // could just mean that the press had not been processed yet.
    ASSERT_TRUE(runUntil([&] { return camera->log->orientationLocks == 2; }));
    // Turns null when the page is deleted, so its closing can be checked without touching the page
    // itself.
    const QPointer<CameraExampleHome> shown(page);
    EXPECT_TRUE(shown);
    controller().captureGate.fire();

    // The bytes reach the field only after the gate has fired and the page has returned its file.
    ASSERT_TRUE(runUntil([&] { return field->value().bytes.has_value(); }));
    EXPECT_FALSE(shown);
    EXPECT_EQ(camera->log->pictures, 1);
    QFile taken(files.filePath(qs("camera_1.jpg")));
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(field->value(), (CustomFileState{true, std::nullopt, taken.readAll(), qs("camera_1.jpg")}));
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.at(0), field->value());
    // The camera is released exactly once, although the button was pressed twice.
    EXPECT_EQ(camera->log->released, 1);
    ASSERT_TRUE(runUntil([&] { return !window->findChild<ImageSourceSheet *>(); }));
    EXPECT_FALSE(qobject_cast<CameraExampleHome *>(window->navigator()->topPage()));
}

TEST_F(CameraTest, WithoutACameraThePageSaysSoAndTheFieldGetsNothing)
{
    openShop();
    CustomImageFormField *field = sheetPictureField();
    CameraExampleHome *page = openCameraFromSheet(field);
    ASSERT_NE(page, nullptr);

    EXPECT_TRUE(page->noCameraText()->isVisible());
    EXPECT_EQ(page->noCameraText()->text(), qs("No camera found."));
    EXPECT_FALSE(page->captureButton()->isEnabled());
    EXPECT_FALSE(page->flashButton()->isEnabled());
    EXPECT_FALSE(page->flashModeButton(FlashMode::torch)->isEnabled());
    // Pressing the switch with nothing to switch to must make no controller.
    QTest::mouseClick(page->switchButton(), Qt::LeftButton);
    EXPECT_EQ(page->controller(), nullptr);
    EXPECT_EQ(camera->log->made, 0);
    expectScreenshot(window.get(), qs("camera-no-camera"));
    // The text is white on the black area.
    const QImage shot = window->grab().toImage();
    // The label's rectangle is mapped to window coordinates to cut its area out of the grab; this
    // counts one image pixel for each widget pixel.
    const QRect text = QRect(page->noCameraText()->mapTo(window.get(), QPoint()), page->noCameraText()->size());
    const QImage area = shot.copy(text);
    bool white = false;
    // One bright pixel is enough, so both loops stop at the first. The limit of 200 out of 255
    // allows for the softened edges of the letters.
    for (int y = 0; y < area.height() && !white; ++y)
        for (int x = 0; x < area.width() && !white; ++x)
            white = qGray(area.pixel(x, y)) > 200;
    EXPECT_TRUE(white);
    // A point near the label's corner, away from the letters, shows the background.
    EXPECT_EQ(area.pixel(2, 2), qRgb(0, 0, 0));

    // Leaving by the back control gives the field nothing.
    const QPointer<CameraExampleHome> shown(page);
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !shown && !window->findChild<ImageSourceSheet *>(); }));
    EXPECT_EQ(field->value(), CustomFileState{});
    EXPECT_TRUE(saved.isEmpty());
}

TEST_F(CameraTest, InFrenchTheSheetTheTitleAndTheMessagesAreTranslated)
{
    openShop();
    // Set before the field, the sheet and the page are built, so that their texts are looked up in
    // French.
    ScopedUserLocale french(qs("fr"));
    CustomImageFormField *field = sheetPictureField();
    CameraExampleHome *page = openCameraFromSheet(field, qs("Galerie"), qs("Appareil photo"), qs("choice-sheet-fr"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->title(), qs("Appareil photo"));
    EXPECT_EQ(page->noCameraText()->text(), qs("Aucune caméra trouvée."));
    expectScreenshot(window.get(), qs("camera-no-camera-fr"));
}

TEST_F(CameraTest, TheSwitchAlternatesBetweenTheFirstTwoCamerasOnly)
{
    openShop();
    struct Case {
        int cameras;
        QStringList reached;
    };
    for (const Case &row : {Case{1, {}}, Case{3, {qs("cam2"), qs("cam1"), qs("cam2")}}}) {
        SCOPED_TRACE(row.cameras);
        // Each row gets a fresh log, so its switches and the number of controllers made are
        // counted from zero.
        camera->log = std::make_shared<FakeCameraLog>();
        CameraExampleHome *page = cameraPage(row.cameras);
        ASSERT_NE(page, nullptr);
        for (int press = 0; press < 3; ++press) {
            QTest::mouseClick(page->switchButton(), Qt::LeftButton);
            // With one camera this stays 0 for all three presses; with three cameras it goes 1, 2,
            // 3, and the ids then show that cam3 is never reached.
            const qsizetype expected = std::min<qsizetype>(press + 1, row.reached.size());
            ASSERT_TRUE(runUntil([&] { return camera->log->switchedTo.size() == expected; }));
        }
        QStringList reached;
        for (const CameraDescription &description : camera->log->switchedTo)
            reached.append(description.id);
        EXPECT_EQ(reached, row.reached);
        // The same controller goes on with the other camera.
        EXPECT_EQ(camera->log->made, 1);
        // Closes this row's page before the next row pushes its own.
        window->navigator()->popToHome();
    }
}

TEST_F(CameraTest, APinchZoomsWithinTheCamerasRangeAndOnlyWithTwoFingers)
{
    openShop();
    camera->setUp = [](FakeCameraController &made) {
        made.minZoom = 1;
        made.maxZoom = 4;
    };
    CameraExampleHome *page = cameraPage(1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->minAvailableZoom(), 1);
    EXPECT_EQ(page->maxAvailableZoom(), 4);
    QWidget *layer = page->touchLayer();
    QPointingDevice *screen = QTest::createTouchDevice();

    // Three fingers spreading: no zoom.
    QTest::touchEvent(layer, screen).press(0, QPoint(90, 50)).press(1, QPoint(110, 50)).press(2, QPoint(100, 60));
    EXPECT_EQ(page->pointers(), 3);
    // The first two fingers go from 20 to 140 apart, which would be a sevenfold pinch if the third
    // finger did not rule it out.
    QTest::touchEvent(layer, screen).move(0, QPoint(30, 50)).move(1, QPoint(170, 50)).move(2, QPoint(100, 120));
    QTest::touchEvent(layer, screen)
        .release(0, QPoint(30, 50))
        .release(1, QPoint(170, 50))
        .release(2, QPoint(100, 120));
    EXPECT_EQ(page->pointers(), 0);
    EXPECT_TRUE(camera->log->zooms.isEmpty());

    // Two fingers: twice as far apart doubles the zoom, ten times stops at the maximum.
    QTest::touchEvent(layer, screen).press(0, QPoint(90, 50)).press(1, QPoint(110, 50));
    // The fingers go from 20 to 40 apart, so the starting zoom of 1 becomes 2.
    QTest::touchEvent(layer, screen).move(0, QPoint(80, 50)).move(1, QPoint(120, 50));
    EXPECT_DOUBLE_EQ(page->currentScale(), 2);
    // The factor is measured from the start of the pinch, not from the last move: 200 / 20 asks
    // for 10, which is cut to the maximum of 4.
    QTest::touchEvent(layer, screen).move(0, QPoint(0, 50)).move(1, QPoint(200, 50));
    EXPECT_DOUBLE_EQ(page->currentScale(), 4);
    QTest::touchEvent(layer, screen).release(0, QPoint(0, 50)).release(1, QPoint(200, 50));
    // A new pinch starts from the zoom reached and never goes below the minimum.
    QTest::touchEvent(layer, screen).press(0, QPoint(50, 50)).press(1, QPoint(150, 50));
    // The distance halves from 100 to 50, so the 4 reached by the previous pinch becomes 2.
    QTest::touchEvent(layer, screen).move(0, QPoint(75, 50)).move(1, QPoint(125, 50));
    EXPECT_DOUBLE_EQ(page->currentScale(), 2);
    // Two apart out of 100 would give 4 * 0.02 = 0.08, which is raised to the minimum of 1.
    QTest::touchEvent(layer, screen).move(0, QPoint(99, 50)).move(1, QPoint(101, 50));
    EXPECT_DOUBLE_EQ(page->currentScale(), 1);
    QTest::touchEvent(layer, screen).release(0, QPoint(99, 50)).release(1, QPoint(101, 50));
    // The page's own value changes at once, but the camera receives its zooms later, so the last
    // one is waited for. This also makes sure the list is not empty before its extremes are read.
    ASSERT_TRUE(runUntil([&] { return !camera->log->zooms.isEmpty() && camera->log->zooms.last() == 1; }));
    EXPECT_EQ(*std::max_element(camera->log->zooms.begin(), camera->log->zooms.end()), 4);
    EXPECT_EQ(*std::min_element(camera->log->zooms.begin(), camera->log->zooms.end()), 1);
    // Pinches are no taps.
    EXPECT_TRUE(camera->log->focusPoints.isEmpty());
}

TEST_F(CameraTest, ATapSetsTheExposureAndFocusPointsAtItsShareOfThePreview)
{
    openShop();
    camera->setUp = [](FakeCameraController &made) { made.previewSize = QSize(200, 100); };
    CameraExampleHome *page = cameraPage(1);
    ASSERT_NE(page, nullptr);
    QWidget *layer = page->touchLayer();
    // The points are shares of the layer's size, so the layout must have settled at 200 by 100
    // before the taps.
    ASSERT_TRUE(runUntil([&] { return layer->size() == QSize(200, 100); }));
    EXPECT_EQ(layer->geometry(), findWidget<QLabel>(*page, "fakeCameraPreview")->geometry());

    QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(50, 25));
    QPointingDevice *screen = QTest::createTouchDevice();
    QTest::touchEvent(layer, screen).press(0, QPoint(150, 75));
    // A single finger lifted where it was pressed counts as a tap, just as the mouse click does.
    QTest::touchEvent(layer, screen).release(0, QPoint(150, 75));
    ASSERT_TRUE(runUntil([&] { return camera->log->focusPoints.size() == 2; }));
    // 50 / 200 and 25 / 100 both give 0.25; 150 / 200 and 75 / 100 both give 0.75.
    const QList<QPointF> expected{QPointF(0.25, 0.25), QPointF(0.75, 0.75)};
    EXPECT_EQ(camera->log->exposurePoints, expected);
    EXPECT_EQ(camera->log->focusPoints, expected);
    EXPECT_TRUE(camera->log->zooms.isEmpty());
}

TEST_F(CameraTest, TheFlashRowSetsTheModeAndSaysSo)
{
    openShop();
    CameraExampleHome *page = cameraPage(1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->flashRowShown(), 0);
    EXPECT_EQ(page->flashRow()->height(), 0);

    QTest::mouseClick(page->flashButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return page->flashRowShown() == 1; }));
    // The button can only be clicked once the opened row has made it visible.
    ASSERT_TRUE(runUntil([&] { return page->flashModeButton(FlashMode::torch)->isVisible(); }));
    QTest::mouseClick(page->flashModeButton(FlashMode::torch), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return snackText() == qs("Flash mode set to torch"); }));
    EXPECT_EQ(camera->log->flashModes, QList<FlashMode>{FlashMode::torch});
    EXPECT_EQ(controller().flashMode(), FlashMode::torch);
    // The message has to go away by itself first, hence the longer limit, so that the screenshot
    // shows the row without it.
    ASSERT_TRUE(runUntil([&] { return snackText().isEmpty(); }, std::chrono::seconds(30)));
    expectScreenshot(window.get(), qs("camera-flash-row"));

    QTest::mouseClick(page->flashButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return page->flashRowShown() == 0 && page->flashRow()->height() == 0; }));
}

TEST_F(CameraTest, CameraErrorsShowTheirMessagesAndLeaveCaptureOff)
{
    openShop();
    struct Case {
        const char *code;
        const char *description;
        const char *message;
    };
    const Case cases[] = {
        {"CameraAccessDenied", "", "You have denied camera access."},
        {"CameraAccessDeniedWithoutPrompt", "",
         "Camera access is turned off. Allow it in the system's privacy settings, then open this page again."},
        {"AudioAccessRestricted", "", "Audio access is restricted."},
        {"CameraError", "The device is busy",
         "The camera failed. Check that no other application is using it, then try again."},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.code);
        // The row is captured by reference, which holds because the setup is replaced in each
        // round and again after the loop, before another controller is made.
        camera->setUp = [&row](FakeCameraController &made) {
            made.initError = CameraException(qs(row.code), qs(row.description));
        };
        camera->listed = FakeCameraService::camerasOf(1);
        runTask(initCameras());
        // Started after the listing, so only what the page writes is captured.
        CapturedStderr console;
        // The page counts as ready at once: its camera fails to start, so cameraPage's wait for an
        // initialized controller would never end.
        CameraExampleHome *page = showPage(new CameraExampleHome(), [](CameraExampleHome &) { return true; });
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(runUntil([&] { return snackText() == qs(row.message); }));
        // Read only after the message has appeared, when the error has been handled; this also
        // gives the console back for the rest of the round.
        const QString written = console.text();
        EXPECT_FALSE(page->captureButton()->isEnabled());
        // A camera is listed even though it did not start, so the flash button stays on, unlike on
        // the page without any camera.
        EXPECT_TRUE(page->flashButton()->isEnabled());
        // Only the general message goes to the console as well.
        EXPECT_EQ(written.contains(qs("Error: ") + qs(row.code)), qs(row.code) == qs("CameraError"));

        // A capture asked of a camera that did not start takes nothing.
        EXPECT_EQ(runTask(page->takePicture()), std::nullopt);
        EXPECT_EQ(snackText(), qs("Select a camera first."));
        window->navigator()->popToHome();
    }

    // A failed capture says why and leaves the page open.
    camera->setUp = [](FakeCameraController &made) {
        made.captureError = CameraException(qs("CameraError"), qs("No space left"));
    };
    // The new setup sets no start error, so this camera initializes and fails only when a picture
    // is taken.
    CameraExampleHome *page = cameraPage(1);
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(page->captureButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] {
        return snackText() == qs("The camera failed. Check that no other application is using it, then try again.");
    }));
    EXPECT_EQ(window->navigator()->topPage(), page);
    EXPECT_EQ(page->imageFile(), std::nullopt);

    // A flash mode refused: its message, no confirmation, the mode as it was.
    FakeCameraController &current = *camera->controllers.last();
    // Set on the live controller, because the setup runs only when one is made. It is the last in
    // the list, after those the loop left behind.
    current.flashError = CameraException(qs("CameraError"), qs("No flash"));
    // The same message is expected again, so the old one must go first, or the wait below would
    // end on it.
    SnackBar::of(window.get())->dismiss();
    QTest::mouseClick(page->flashButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return page->flashModeButton(FlashMode::always)->isVisible(); }));
    QTest::mouseClick(page->flashModeButton(FlashMode::always), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] {
        return snackText() == qs("The camera failed. Check that no other application is using it, then try again.");
    }));
    EXPECT_EQ(current.flashMode(), FlashMode::autoFlash);
}

// The page's messages, walked in both languages: none shows a code or a phone's advice, none is
// left in English in the French interface.
TEST(CameraMessagesTest, EveryCameraMessageIsInTheUsersLanguageAndShowsNoCode)
{
    const AppLocalizationsEn english;
    const AppLocalizationsFr french;
    ScopedFakeShellHooks hooks;
    // The empty code covers an error that carries none: it must still give a message in each
    // language.
    const char *codes[] = {"CameraAccessDenied", "CameraAccessDeniedWithoutPrompt", "CameraAccessRestricted",
                           "AudioAccessDenied", "AudioAccessDeniedWithoutPrompt", "AudioAccessRestricted",
                           "CameraError", "cameraNotReadable", ""};
    for (const char *code : codes) {
        SCOPED_TRACE(code);
        hooks->activeLocalizations = &english;
        const QString inEnglish = cameraErrorMessage(qs(code));
        // The message is looked up in the hooks' language at the time of the call, so switching it
        // between two calls is enough.
        hooks->activeLocalizations = &french;
        const QString inFrench = cameraErrorMessage(qs(code));
        EXPECT_TRUE(englishWordsIn(inFrench).isEmpty()) << inFrench.toStdString();
        EXPECT_TRUE(frenchWordsIn(inEnglish).isEmpty()) << inEnglish.toStdString();
        EXPECT_NE(inEnglish, inFrench);
        for (const QString &message : {inEnglish, inFrench}) {
            EXPECT_FALSE(message.isEmpty());
            // Every text contains the empty string, so the empty code is left out of this check.
            EXPECT_FALSE(!qs(code).isEmpty() && message.contains(qs(code))) << message.toStdString();
            EXPECT_FALSE(message.contains(QLatin1String("Settings app"))) << message.toStdString();
        }
    }
}

TEST_F(CameraTest, LeavingTheApplicationReleasesTheCameraAndComingBackReopensTheOneInUse)
{
    openShop();
    CameraExampleHome *page = cameraPage(2);
    ASSERT_NE(page, nullptr);
    // Moves to the second camera, so that reopening the one in use can be told apart from starting
    // over with the first.
    QTest::mouseClick(page->switchButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return page->controller()->description().id == qs("cam2"); }));

    // Emitting the signal directly stands in for a real change of state. The slots run within the
    // emit, so the release is checked without waiting.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(camera->log->released, 1);
    EXPECT_FALSE(page->captureButton()->isEnabled());
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationHidden);
    // The camera was already given back on becoming inactive, so hiding must not release it a
    // second time.
    EXPECT_EQ(camera->log->released, 1);

    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(runUntil([&] { return page->captureButton()->isEnabled(); }));
    // Coming back makes a new controller instead of reviving the released one, so the list holds
    // both.
    ASSERT_EQ(camera->controllers.size(), 2);
    EXPECT_EQ(page->controller(), camera->controllers.at(1));
    EXPECT_EQ(controller(1).description().id, qs("cam2"));
    EXPECT_EQ(camera->log->initialized, 2);

    // Closing the page releases the camera.
    const QPointer<CameraExampleHome> shown(page);
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !shown; }));
    // One release for leaving the application and one for closing the page.
    EXPECT_EQ(camera->log->released, 2);
}

TEST_F(CameraTest, ACameraErrorWhileListingKeepsTheListAndIsWrittenToTheConsole)
{
    camera->listed = FakeCameraService::camerasOf(2);
    runTask(initCameras());
    // The first listing filled the list with two cameras; the failing second one must leave them
    // there instead of clearing them.
    camera->listError = CameraException(qs("CameraAccessDenied"), qs("Not allowed"));
    CapturedStderr console;
    runTask(initCameras());
    EXPECT_EQ(console.text(), qs("Error: CameraAccessDenied\nError Message: Not allowed\n"));
    EXPECT_EQ(cameras(), FakeCameraService::camerasOf(2));

    // The text() call above has already put the real stream back, so this second capture starts
    // from it.
    CapturedStderr bare;
    // With an empty description the second line, "Error Message:", is left out altogether.
    logError(qs("CameraError"), QString());
    EXPECT_EQ(bare.text(), qs("Error: CameraError\n"));
}

TEST_F(CameraTest, TheQtCameraWithoutAVideoInputFindsNone)
{
    if (!QMediaDevices::videoInputs().isEmpty())
        GTEST_SKIP() << "this machine has a video input";
    openShop();
    // Without an installed fake, instance() gives the Qt service.
    CameraService::install(nullptr);
    EXPECT_TRUE(runTask(CameraService::instance()->availableCameras()).isEmpty());
    // The count only reaches the fake, which is no longer installed; the listing asks the Qt
    // service and finds nothing.
    CameraExampleHome *page = cameraPage(0);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(cameras().isEmpty());
    EXPECT_TRUE(page->noCameraText()->isVisible());
    EXPECT_FALSE(page->captureButton()->isEnabled());
    EXPECT_EQ(page->findChild<QWidget *>(qs("cameraVideoWidget")), nullptr);
}

TEST_F(CameraTest, TheQtCameraTakesAPictureIntoAPrivateFile)
{
    if (QMediaDevices::videoInputs().isEmpty())
        GTEST_SKIP() << "no video input on this machine";
    openShop();
    CameraService::install(nullptr);
    runTask(initCameras());
    ASSERT_FALSE(cameras().isEmpty());
    CameraExampleHome *page = showPage(new CameraExampleHome(), [](CameraExampleHome &shown) {
        // A real device may take long to start, hence the wait for the capture button and the
        // limit of a minute.
        return shown.captureButton()->isEnabled();
    }, std::chrono::seconds(60));
    ASSERT_NE(page, nullptr);
    EXPECT_NE(page->findChild<QWidget *>(qs("cameraVideoWidget")), nullptr);
    const std::optional<QString> file = runTask(page->takePicture());
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->endsWith(qs(".jpg")));
    // The image is null if the file is missing or cannot be decoded, so this checks its content
    // and not just its name.
    EXPECT_FALSE(QImage(*file).isNull());
}

} // namespace
