/*
 * Runs a camera page: it opens a camera, shows its preview, turns taps and pinches into focus,
 * exposure and zoom, and finishes with the picture's file. The first show opens the first entry of
 * the shared camera list, which initCameras has to have filled before. Touches travel from the
 * layer over the preview to the page, which passes them on to the controller. State changes end in
 * redraw, which derives the widgets from the controller. Coroutines keep their own hold on the
 * controller and check a guarded pointer to the page after a wait, because either may be replaced
 * or gone by then.
 */
#include "widgets/camera/camera_example_home.h"

#include "ui_kit/theme_styles.h"
#include "widgets/camera/camera_icons.h"
#include "l10n/app_localizations.h"
#include "utils/async.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/snack_bar.h"
#include "ui_kit/theme.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tabulon {

namespace {

// The order is shared: the constructor makes the mode buttons in it, and redraw and
// flashModeButton match a button to its mode by position. A new mode goes in here, with the
// array's size raised.
constexpr std::array<FlashMode, 4> kFlashModes{FlashMode::off, FlashMode::autoFlash, FlashMode::always, FlashMode::torch};
// Movement of a finger, in pixels, past which it no longer taps.
constexpr double kTapSlop = 18;

const char *flashIcon(FlashMode mode)
{
    switch (mode) {
    case FlashMode::off:
        return camera_icons::flashOff;
    case FlashMode::autoFlash:
        return camera_icons::flashAuto;
    case FlashMode::always:
        return camera_icons::flashOn;
    case FlashMode::torch:
        break;
    }
    return camera_icons::torch;
}

QToolButton *roundButton(const QString &name, int size, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(size, size));
    // Leaves 8 around the icon on each side: an icon of 24 gets a button of 40.
    button->setFixedSize(size + 16, size + 16);
    return button;
}

void setIcon(QToolButton *button, const char *shape, QRgb color, int size)
{
    button->setIcon(QIcon(lineIcon(shape, QColor::fromRgba(color), size)));
}

// The flash mode's name as the user reads it.
QString flashModeText(FlashMode mode)
{
    switch (mode) {
    case FlashMode::off:
        return tr2("off", "désactivé");
    case FlashMode::autoFlash:
        return tr2("auto", "automatique");
    case FlashMode::always:
        return tr2("always", "toujours");
    case FlashMode::torch:
        break;
    }
    return tr2("torch", "lampe torche");
}

// The fingers on the preview, as a pinch and a tap see them.
class TouchLayer : public QWidget {
public:
    explicit TouchLayer(CameraExampleHome *page, QWidget *parent)
        : QWidget(parent)
        , m_page(page)
    {
        setObjectName(QStringLiteral("cameraTouchLayer"));
        // Without this attribute Qt would send the layer mouse events made from the touches, and a
        // pinch would be lost.
        setAttribute(Qt::WA_AcceptTouchEvents);
    }

protected:
    bool event(QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            touched(static_cast<QTouchEvent *>(event));
            // Accepting the touch keeps later updates coming and stops Qt from making mouse events
            // of it, which would count a tap twice.
            return true;
        case QEvent::TouchCancel:
            // A cancelled gesture brings no releases, so the page's count is brought back to zero
            // by adding its own negative.
            m_page->addPointers(-m_page->pointers());
            m_tap.reset();
            return true;
        default:
            return QWidget::event(event);
        }
    }

    void mousePressEvent(QMouseEvent *event) override { m_mouseDown = event->position(); }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A mouse press and release count as a tap under the same slop as a finger. Without a
        // press seen by this layer there is nothing to measure, and the release is ignored.
        if (m_mouseDown && QLineF(*m_mouseDown, event->position()).length() <= kTapSlop)
            m_page->onViewFinderTap(event->position(), QSizeF(size()));
        m_mouseDown.reset();
    }

private:
    // Half the mean distance of the fingers from their centre: a pinch scales it.
    static double spanOf(const QList<QPointF> &points)
    {
        // Fewer than two fingers have no span. The 0 is a marker that touched reads as "no pinch",
        // giving the factor 1.
        if (points.size() < 2)
            return 0;
        QPointF centre;
        for (const QPointF &point : points)
            centre += point;
        centre /= double(points.size());
        double span = 0;
        for (const QPointF &point : points)
            span += QLineF(centre, point).length();
        // Two fingers 100 apart lie 50 from their centre, so the span is 50; drawn to 200 apart
        // they give 100, and the ratio of the two is the zoom factor 2.
        return span / double(points.size());
    }

    // Handles one touch event in two ways. If a finger went down or up, the pinch and the tap are
    // set up again and the event ends there; if fingers just moved, the tap may lapse and the zoom
    // follows.
    void touched(QTouchEvent *event)
    {
        int pressed = 0;
        int released = 0;
        QList<QPointF> down;
        for (const QEventPoint &point : event->points()) {
            if (point.state() == QEventPoint::Pressed)
                ++pressed;
            // Fingers that rest or move are kept along with new ones, so an empty list means that
            // the last finger has been lifted.
            if (point.state() == QEventPoint::Released)
                ++released;
            else
                down.append(point.position());
        }
        // Has to come before the tap test below, which reads the updated count from the page.
        m_page->addPointers(pressed - released);
        if (pressed > 0 || released > 0) {
            // One finger alone may tap; a second one, or lifting all, ends that chance.
            if (pressed > 0)
                m_tap = (m_page->pointers() == 1 && down.size() == 1) ? std::optional<QPointF>(down.first()) : std::nullopt;
            // With no finger left, the first point of the event is a released one, so its position
            // is where the finger lifted. After a pinch m_tap is already empty, and lifting the
            // last finger does not count as a tap.
            if (released > 0 && down.isEmpty() && m_tap) {
                const QPointF at = event->points().constFirst().position();
                if (QLineF(*m_tap, at).length() <= kTapSlop)
                    m_page->onViewFinderTap(at, QSizeF(size()));
                m_tap.reset();
            }
            // Any change of the fingers starts the pinch anew from the zoom reached.
            m_initialSpan = spanOf(down);
            if (!down.isEmpty())
                m_page->handleScaleStart();
            return;
        }
        // Dropped for good once the finger strays, so wandering off and coming back to the start
        // is not a tap.
        if (m_tap && !down.isEmpty() && QLineF(*m_tap, down.first()).length() > kTapSlop)
            m_tap.reset();
        const double span = spanOf(down);
        // The factor is measured against the span at the start of the pinch, not against the
        // previous event, so it must be applied to the zoom the pinch began with.
        m_page->handleScaleUpdate(m_initialSpan > 0 ? span / m_initialSpan : 1.0);
    }

    CameraExampleHome *m_page;
    double m_initialSpan = 0;
    std::optional<QPointF> m_tap;
    std::optional<QPointF> m_mouseDown;
};

} // namespace

// The preview, centred in the black area with a margin of 1, and the touch layer over it.
class CameraExampleHome::PreviewBox : public QWidget {
public:
    PreviewBox(CameraExampleHome *page, QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("cameraPreviewBox"));
        m_layer = new TouchLayer(page, this);
    }

    QWidget *layer() const { return m_layer; }
    QWidget *preview() const { return m_preview; }

    void setPreview(QWidget *preview)
    {
        // Setting the same preview again must not reach the deletion below, which would destroy
        // the widget about to be shown.
        if (preview == m_preview)
            return;
        // The box disposes of the preview it replaces. Deleting later lets events already under
        // way for that widget finish first.
        if (m_preview)
            m_preview->deleteLater();
        m_preview = preview;
        if (preview) {
            preview->setParent(this);
            preview->show();
        }
        // A newly parented child is stacked on top of its siblings, where it would take the
        // touches meant for the layer.
        m_layer->raise();
        // Needed here as well as on resize, because a new preview does not by itself resize the
        // box.
        place();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        place();
    }

private:
    // Gives the preview and the touch layer one and the same rectangle. The page divides a tap's
    // position by the layer's size, so a layer larger than the picture would shift the focus
    // point.
    void place()
    {
        const QRect area = rect().adjusted(1, 1, -1, -1);
        QRect shown = area;
        // A preview of its own fixed size stands centred; any other fills the area.
        if (m_preview && m_preview->minimumSize() == m_preview->maximumSize()) {
            // Equal minimum and maximum sizes are what setFixedSize leaves behind. In a box of 602
            // by 402 the area is 600 by 400, and a fixed 400 by 300 preview gets 100 free on its
            // left and right and 50 above and below.
            shown = QRect(QPoint(), m_preview->maximumSize().boundedTo(area.size()));
            shown.moveCenter(area.center());
        }
        if (m_preview)
            m_preview->setGeometry(shown);
        m_layer->setGeometry(shown);
        m_layer->raise();
    }

    // A guarded pointer turns null by itself if the preview is destroyed elsewhere, and both
    // setPreview and place then skip it.
    QPointer<QWidget> m_preview;
    TouchLayer *m_layer = nullptr;
};

// One list for the whole process, returned by reference so that initCameras can fill it. While it
// is empty, the page shows its "No camera found." label.
QList<CameraDescription> &cameras()
{
    static QList<CameraDescription> list;
    return list;
}

QCoro::Task<> initCameras()
{
    try {
        // Received into a local first, so that a failed search leaves the shared list as it was.
        const QList<CameraDescription> found = co_await CameraService::instance()->availableCameras();
        cameras() = found;
    } catch (const CameraException &error) {
        logError(error.code(), error.description());
    }
}

QString cameraErrorMessage(const QString &code)
{
    // A desktop has no settings app and no phone-only prompt: the access advice names the system's
    // privacy settings; the code itself goes to the log only.
    const bool audio = code.startsWith(QLatin1String("Audio"));
    // Codes are compared whole, and the "Audio" prefix just picks the wording. A code matching
    // none of the three pairs gets the general message at the end, whatever its prefix.
    if (code == QLatin1String("CameraAccessDenied") || code == QLatin1String("AudioAccessDenied"))
        return audio ? tr2("You have denied audio access.", "Vous avez refusé l'accès au micro.")
                     : tr2("You have denied camera access.", "Vous avez refusé l'accès à la caméra.");
    if (code == QLatin1String("CameraAccessDeniedWithoutPrompt") || code == QLatin1String("AudioAccessDeniedWithoutPrompt"))
        return audio ? tr2("Microphone access is turned off. Allow it in the system's privacy settings, then open this "
                           "page again.",
                           "L'accès au micro est désactivé. Autorisez-le dans les paramètres de confidentialité du "
                           "système, puis rouvrez cette page.")
                     : tr2("Camera access is turned off. Allow it in the system's privacy settings, then open this "
                           "page again.",
                           "L'accès à la caméra est désactivé. Autorisez-le dans les paramètres de confidentialité du "
                           "système, puis rouvrez cette page.");
    if (code == QLatin1String("CameraAccessRestricted") || code == QLatin1String("AudioAccessRestricted"))
        return audio ? tr2("Audio access is restricted.", "L'accès au micro est restreint.")
                     : tr2("Camera access is restricted.", "L'accès à la caméra est restreint.");
    return tr2("The camera failed. Check that no other application is using it, then try again.",
               "La caméra a échoué. Vérifiez qu'aucune autre application ne l'utilise, puis réessayez.");
}

void logError(const QString &code, const QString &description)
{
    QString text = QStringLiteral("Error: ") + code;
    if (!description.isEmpty())
        text += QStringLiteral("\nError Message: ") + description;
    // Converted to the system's narrow encoding, and passed as an argument to "%s" so that a
    // percent sign in the description is not read as a format.
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

CameraExampleHome::CameraExampleHome(QWidget *parent)
    : Page(tr2(QStringLiteral("Camera"), QStringLiteral("Appareil photo")), parent)
{
    setObjectName(QStringLiteral("cameraPage"));
    auto *body = new QWidget();
    body->setObjectName(QStringLiteral("cameraBody"));
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_previewArea = new QWidget(body);
    m_previewArea->setObjectName(QStringLiteral("cameraPreviewArea"));
    m_previewArea->setAttribute(Qt::WA_StyledBackground);
    setLook(m_previewArea, Look::CameraPreview);
    auto *area = new QVBoxLayout(m_previewArea);
    area->setContentsMargins(0, 0, 0, 0);
    m_previewBox = new PreviewBox(this, m_previewArea);
    area->addWidget(m_previewBox);
    // Shares the area with the preview box. redraw shows one or the other, or neither while a
    // listed camera is not yet initialized.
    m_noCamera = new QLabel(tr2("No camera found.", "Aucune caméra trouvée."), m_previewArea);
    m_noCamera->setObjectName(QStringLiteral("cameraNoCamera"));
    m_noCamera->setTextFormat(Qt::PlainText);
    m_noCamera->setAlignment(Qt::AlignCenter);
    setTextStyle(m_noCamera, labelStyles::onDark, 16);
    area->addWidget(m_noCamera);
    layout->addWidget(m_previewArea, 1);

    auto *captureRow = new QWidget(body);
    captureRow->setObjectName(QStringLiteral("cameraCaptureRow"));
    auto *capture = new QHBoxLayout(captureRow);
    m_switch = roundButton(QStringLiteral("cameraSwitch"), kSideButtonSize, captureRow);
    setIcon(m_switch, camera_icons::switchCamera, material::deepPurple300, kSideButtonSize);
    m_capture = new QToolButton(captureRow);
    m_capture->setObjectName(QStringLiteral("cameraCapture"));
    m_capture->setFixedSize(kCaptureButtonSize, kCaptureButtonSize);
    m_capture->setCursor(Qt::PointingHandCursor);
    setLook(m_capture, Look::CaptureDisc);
    setRound(m_capture, kCaptureButtonSize);
    m_flash = roundButton(QStringLiteral("cameraFlash"), kSideButtonSize, captureRow);
    setIcon(m_flash, camera_icons::flashOn, material::deepPurple300, kSideButtonSize);
    capture->addStretch(1);
    capture->addWidget(m_switch);
    capture->addStretch(1);
    capture->addWidget(m_capture);
    capture->addStretch(1);
    capture->addWidget(m_flash);
    capture->addStretch(1);
    layout->addWidget(captureRow);

    m_flashRow = new QWidget(body);
    m_flashRow->setObjectName(QStringLiteral("cameraFlashRow"));
    auto *flash = new QHBoxLayout(m_flashRow);
    flash->setContentsMargins(0, 0, 0, 0);
    for (const FlashMode mode : kFlashModes) {
        QToolButton *button = roundButton(QStringLiteral("cameraFlash_") + flashModeName(mode), 24, m_flashRow);
        flash->addStretch(1);
        flash->addWidget(button);
        // The mode is captured by value because the loop variable changes with each turn. Naming
        // the page as context ends the connection along with the page.
        connect(button, &QToolButton::clicked, this, [this, mode] { spawn(onSetFlashModeButtonPressed(mode)); });
        m_flashModes.append(button);
    }
    flash->addStretch(1);
    // Measured once the buttons are in the row, since an earlier hint would miss them. It is the
    // height the animation opens to.
    const int fullHeight = m_flashRow->sizeHint().height();
    // The row starts closed by height and not by hiding, so the animation can open it by raising
    // this one limit.
    m_flashRow->setMaximumHeight(0);
    layout->addWidget(m_flashRow);
    setBody(body);

    m_flashAnimation = new QVariantAnimation(this);
    m_flashAnimation->setDuration(int(kFlashRowDuration.count()));
    m_flashAnimation->setEasingCurve(QEasingCurve::InCubic);
    m_flashAnimation->setStartValue(0.0);
    m_flashAnimation->setEndValue(1.0);
    // The shown fraction drives the height. The cubic curve starts slowly: halfway through the
    // duration the value is 0.125, so a row 40 high stands at 5.
    connect(m_flashAnimation, &QVariantAnimation::valueChanged, this, [this, fullHeight](const QVariant &value) {
        m_flashShown = value.toDouble();
        m_flashRow->setMaximumHeight(int(std::lround(m_flashShown * fullHeight)));
    });

    connect(m_switch, &QToolButton::clicked, this, &CameraExampleHome::onSwitchCamera);
    connect(m_capture, &QToolButton::clicked, this, [this] { spawn(onTakePictureButtonPressed()); });
    connect(m_flash, &QToolButton::clicked, this, &CameraExampleHome::onFlashModeButtonPressed);
    // The application object outlives the page; with the page as receiver, Qt drops the connection
    // when the page is destroyed.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &CameraExampleHome::onApplicationStateChanged);

    // Sets the widgets for a page without a controller: no preview, and the capture and flash
    // buttons disabled until a camera is chosen.
    redraw();
}

void CameraExampleHome::showEvent(QShowEvent *event)
{
    Page::showEvent(event);
    // Once in the window, so that a camera failing at once has somewhere to say so.
    if (m_opened)
        return;
    // Set even when the list is empty, so showing the page again does not open a camera that was
    // listed in the meantime.
    m_opened = true;
    if (!cameras().isEmpty())
        onNewCameraSelected(cameras().constFirst());
}

// Gives the camera up with the page. Coroutines still waiting hold the controller through their
// own shared pointer and learn from their guarded pointer that the page is gone.
CameraExampleHome::~CameraExampleHome()
{
    if (m_controller)
        m_controller->release();
}

QWidget *CameraExampleHome::touchLayer() const
{
    return m_previewBox->layer();
}

QToolButton *CameraExampleHome::flashModeButton(FlashMode mode) const
{
    // The position among the modes is the position among the buttons. A mode outside the array
    // gives 4, past the end of the list, for which QList::value returns a null pointer.
    return m_flashModes.value(int(std::find(kFlashModes.begin(), kFlashModes.end(), mode) - kFlashModes.begin()));
}

// Derives the widgets afresh from the camera list and the controller, so it can be called after
// any change and in any order. It runs on the controller's changed signal and after the page's own
// steps.
void CameraExampleHome::redraw()
{
    const bool exists = m_controller != nullptr;
    const bool started = exists && m_controller->isInitialized();
    m_noCamera->setVisible(cameras().isEmpty());
    m_previewBox->setVisible(!cameras().isEmpty() && started);
    // Capturing needs an initialized camera, while the flash buttons just need a controller to
    // exist.
    m_capture->setEnabled(started);
    m_flash->setEnabled(exists);
    const FlashMode current = exists ? m_controller->flashMode() : FlashMode::off;
    for (int i = 0; i < m_flashModes.size(); ++i) {
        const FlashMode mode = kFlashModes.at(size_t(i));
        m_flashModes.at(i)->setEnabled(exists);
        // No mode is highlighted without a controller, although the fallback for the current mode
        // is off.
        setIcon(m_flashModes.at(i), flashIcon(mode), exists && mode == current ? hightLightColor : material::deepPurple300, 24);
    }
    // Emitted last, so that a listener finds the widgets already up to date.
    Q_EMIT redrawn();
}

void CameraExampleHome::showInSnackBar(const QString &message)
{
    SnackBar::show(this, message);
}

// Splits a failure in two: the code and description go to the error output, and the user gets a
// worded message chosen by the code.
void CameraExampleHome::showCameraException(const CameraException &error)
{
    logError(error.code(), error.description());
    showInSnackBar(cameraErrorMessage(error.code()));
}

// A live controller is told to change cameras, which keeps the object and its preview. With no
// controller, or one released while the application was inactive, a new one is built.
void CameraExampleHome::onNewCameraSelected(const CameraDescription &description)
{
    if (m_controller && !m_released)
        spawn(switchController(description));
    else
        spawn(initializeCameraController(description));
}

QCoro::Task<> CameraExampleHome::switchController(CameraDescription description)
{
    const QPointer<CameraExampleHome> self(this);
    // A hold of its own keeps the controller alive through the wait, even if the page replaces its
    // member or is destroyed.
    const std::shared_ptr<CameraController> controller = m_controller;
    try {
        co_await controller->setDescription(std::move(description));
    } catch (const CameraException &error) {
        if (self)
            showCameraException(error);
    }
    // Reached after a failure too, so the widgets show whatever state the controller ended in.
    if (self)
        redraw();
}

// Puts a new controller in place and then starts it. The member, the flag, the signal and the
// preview are set before the first wait, so events that arrive while the camera opens already meet
// the new controller.
QCoro::Task<> CameraExampleHome::initializeCameraController(CameraDescription description)
{
    const QPointer<CameraExampleHome> self(this);
    const std::shared_ptr<CameraController> controller = CameraService::instance()->createController(
        description, ResolutionPreset::high, false, ImageFormatGroup::jpeg);
    // Waiting coroutines may keep the replaced controller alive; disconnected, its late changes no
    // longer redraw this page.
    if (m_controller && m_controller != controller)
        m_controller->disconnect(this);
    m_controller = controller;
    m_released = false;
    connect(controller.get(), &CameraController::changed, this, &CameraExampleHome::redraw);
    // The preview is handed over before the camera runs, but the box stays hidden until redraw
    // finds the controller initialized.
    m_previewBox->setPreview(controller->preview(m_previewBox));
    try {
        co_await controller->initialize();
        // Both ends of the zoom range asked at once.
        QCoro::Task<double> maximum = controller->getMaxZoomLevel();
        // A QCoro task starts running when it is called, so both requests are under way before the
        // first is awaited.
        QCoro::Task<double> minimum = controller->getMinZoomLevel();
        const double maxZoom = co_await maximum;
        const double minZoom = co_await minimum;
        // Both limits are stored together after both requests succeed; if one fails, the earlier
        // range stays whole.
        if (self) {
            m_maxZoom = maxZoom;
            m_minZoom = minZoom;
        }
    } catch (const CameraException &error) {
        if (self) {
            // An access refusal is the user's choice, not a failure to write to the console.
            if (error.code().contains(QLatin1String("Access")))
                showInSnackBar(cameraErrorMessage(error.code()));
            else
                showCameraException(error);
        }
    }
    if (self)
        redraw();
}

void CameraExampleHome::onSwitchCamera()
{
    const QList<CameraDescription> &list = cameras();
    if (list.size() < 2 || !m_controller)
        return;
    // Switches between the first two entries of the list. If the current camera is neither of
    // them, the first is chosen.
    onNewCameraSelected(m_controller->description() == list.at(0) ? list.at(1) : list.at(0));
}

void CameraExampleHome::onFlashModeButtonPressed()
{
    const bool running = m_flashAnimation->state() == QAbstractAnimation::Running;
    if (m_flashShown >= 1.0) {
        // Fully open, so this press closes the row: started backward from a stop, the animation
        // runs from its end value down to 0.
        m_flashAnimation->setDirection(QAbstractAnimation::Backward);
        m_flashAnimation->start();
        return;
    }
    // A row on its way out turns back from where it stands.
    m_flashAnimation->setDirection(QAbstractAnimation::Forward);
    // A running animation just takes the new direction: a row closing at 0.4 grows again from 0.4.
    // A press while the row is opening leaves it opening.
    if (!running)
        m_flashAnimation->start();
}

QCoro::Task<> CameraExampleHome::onSetFlashModeButtonPressed(FlashMode mode)
{
    const QPointer<CameraExampleHome> self(this);
    const std::shared_ptr<CameraController> controller = m_controller;
    if (!controller)
        co_return;
    try {
        co_await controller->setFlashMode(mode);
    } catch (const CameraException &error) {
        if (self)
            showCameraException(error);
        // Passed on after the user has been told, so that code awaiting the task learns the mode
        // was not set. The redraw and the success message below are skipped.
        throw;
    }
    if (!self)
        co_return;
    redraw();
    showInSnackBar(tr2("Flash mode set to ", "Mode du flash : ") + flashModeText(mode));
}

// Locks the orientation, takes the picture and finishes with its file. After both waits the guard
// is checked before a member is touched. Without a controller it goes straight to takePicture,
// which tells the user to select a camera.
QCoro::Task<> CameraExampleHome::onTakePictureButtonPressed()
{
    const QPointer<CameraExampleHome> self(this);
    if (const std::shared_ptr<CameraController> controller = m_controller)
        co_await controller->lockCaptureOrientation();
    if (!self)
        co_return;
    const std::optional<QString> file = co_await takePicture();
    if (!self)
        co_return;
    // Stored even when there is no file, so a failed attempt clears the result of an earlier one.
    m_imageFile = file;
    redraw();
    // Comes last, once the member and the widgets are up to date. Without a file it is not called,
    // and the user can try again.
    if (file)
        finish(*file);
}

// Gives the file's path, or nothing in three cases: no initialized camera, which is reported; a
// picture already being taken; or a camera failure, which is logged and shown.
QCoro::Task<std::optional<QString>> CameraExampleHome::takePicture()
{
    const QPointer<CameraExampleHome> self(this);
    const std::shared_ptr<CameraController> controller = m_controller;
    if (!controller || !controller->isInitialized()) {
        showInSnackBar(tr2("Select a camera first.", "Sélectionnez d'abord une caméra."));
        co_return std::nullopt;
    }
    // Silent, because this is what a second quick press on the capture button runs into; the first
    // press still delivers its file.
    if (controller->isTakingPicture())
        co_return std::nullopt;
    try {
        const QString file = co_await controller->takePicture();
        co_return file;
    } catch (const CameraException &error) {
        if (self)
            showCameraException(error);
    }
    co_return std::nullopt;
}

void CameraExampleHome::onViewFinderTap(QPointF position, QSizeF size)
{
    // An empty size would make the divisions below divide by zero.
    if (!m_controller || size.isEmpty())
        return;
    // The controller gets fractions of the preview, not pixels: a tap at 150, 100 on a layer of
    // 300 by 400 gives 0.5, 0.25.
    const QPointF point(position.x() / size.width(), position.y() / size.height());
    spawn(m_controller->setExposurePoint(point));
    spawn(m_controller->setFocusPoint(point));
}

void CameraExampleHome::handleScaleStart()
{
    // Fixes the zoom that the coming factors multiply. The touch layer calls this when fingers are
    // added or lifted, so a new pinch goes on from the zoom reached without a jump.
    m_baseScale = m_currentScale;
}

void CameraExampleHome::handleScaleUpdate(double scale)
{
    // Zooms with exactly two fingers. One moving finger also ends up here, with the factor 1, and
    // is turned away.
    if (!m_controller || m_pointers != 2)
        return;
    // From a base of 2 in a range of 1 to 8, the factor 1.5 gives 3, and 5 gives 10, cut to 8.
    // std::clamp requires the minimum not to exceed the maximum.
    m_currentScale = std::clamp(m_baseScale * scale, m_minZoom, m_maxZoom);
    spawn(m_controller->setZoomLevel(m_currentScale));
}

void CameraExampleHome::addPointers(int count)
{
    // The count may be negative, for lifted fingers. Stopping at 0 keeps a release without its
    // press from upsetting the gestures that follow.
    m_pointers = std::max(0, m_pointers + count);
}

// Releases the camera when the application stops being active and builds a controller again on its
// return.
void CameraExampleHome::onApplicationStateChanged(Qt::ApplicationState state)
{
    // A camera still opening for the first time is left alone. A released one has to get through
    // although it may not be initialized, or it would not be reopened.
    if (!m_controller || (!m_controller->isInitialized() && !m_released))
        return;
    if (state == Qt::ApplicationActive) {
        // The released controller is kept as the member for its description, which says which
        // camera to open again.
        if (m_released)
            spawn(initializeCameraController(m_controller->description()));
        return;
    }
    // The application can pass through several inactive states in a row; the flag lets just the
    // first of them release the camera.
    if (!m_released) {
        m_controller->release();
        m_released = true;
        redraw();
    }
}

} // namespace tabulon
