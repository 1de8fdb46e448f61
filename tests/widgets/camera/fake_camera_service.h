/*
 * Builds camera controllers that act without hardware and write what they are asked into one log.
 * The service makes that log and shares it with its controllers through a shared_ptr, so counts
 * run across controllers and outlive each one. A test fills the lists and errors first;
 * createController then lets setUp adjust the new controller before the caller gets it. The
 * coroutines finish without waiting, except takePicture when holdCapture is set.
 */
#pragma once

// A camera of the tests: the cameras it is told to list, controllers whose preview shows a frame
// the test paints and whose pictures are that frame saved as JPEG in a folder of the test. Every
// request is recorded; a test can make the start fail with a camera error and hold a capture
// until it lets it go.

#include "widgets/camera/camera_service.h"
#include "utils/async.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

#include <optional>

namespace tabulon::test {

// A frame as a camera could send it: a sky, a hill and a sun, with the camera's name written on it.
inline QImage cameraFrame(const QString &name, QSize size = QSize(320, 180))
{
    QImage frame(size, QImage::Format_RGB32);
    QPainter painter(&frame);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(0x4F, 0x8F, 0xD8));
    sky.setColorAt(1, QColor(0xBF, 0xDF, 0xF7));
    // A new QImage has undefined pixels, so this fill of the whole frame has to come before the
    // shapes.
    painter.fillRect(frame.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xFF, 0xD5, 0x4F));
    // Both radii come from the height, which keeps the sun round at other proportions. At 320 x
    // 180 its centre is (249.6, 50.4) and its radius 21.6.
    painter.drawEllipse(QPointF(size.width() * 0.78, size.height() * 0.28), size.height() * 0.12, size.height() * 0.12);
    painter.setBrush(QColor(0x55, 0x8B, 0x2F));
    // The centre lies below the frame, so only the cap of the ellipse shows: at height 180 the
    // centre is at y 225 and the radius 108, which puts the hilltop at y 117.
    painter.drawEllipse(QPointF(size.width() * 0.35, size.height() * 1.25), size.width() * 0.6, size.height() * 0.6);
    // The shapes were drawn with no outline; text needs a pen again.
    painter.setPen(Qt::white);
    painter.drawText(frame.rect().adjusted(8, 8, -8, -8), Qt::AlignLeft | Qt::AlignTop, name);
    return frame;
}

struct FakeCameraLog {
    int made = 0;
    int initialized = 0;
    int released = 0;
    // Also numbers the picture files, see takePicture().
    int pictures = 0;
    QList<CameraDescription> switchedTo;
    QList<double> zooms;
    QList<QPointF> exposurePoints;
    QList<QPointF> focusPoints;
    QList<FlashMode> flashModes;
    int orientationLocks = 0;
};

class FakeCameraController : public CameraController {
public:
    FakeCameraController(CameraDescription description, std::shared_ptr<FakeCameraLog> log, QString folder)
        : m_description(std::move(description))
        , m_log(std::move(log))
        , m_folder(std::move(folder))
    {
        ++m_log->made;
    }

    // Set before initialize(): its failure.
    std::optional<CameraException> initError;
    // Only reported: setZoomLevel() records what it is given and does not clamp it to this range.
    double minZoom = 1;
    double maxZoom = 4;
    // A fixed size of the preview; none: it fills the area.
    std::optional<QSize> previewSize;
    // While not fired, a capture waits for it.
    OneShotEvent captureGate;
    // Read once when takePicture() starts, so it must be set before the capture.
    bool holdCapture = false;
    // Looked at after the gate, so a held capture can still be made to fail while it waits.
    std::optional<CameraException> captureError;
    std::optional<CameraException> flashError;
    // Tells whether this one controller was released, where the log's count covers all that share
    // it.
    bool releasedHere = false;

    CameraDescription description() const override { return m_description; }
    bool isInitialized() const override { return m_initialized; }
    bool isTakingPicture() const override { return m_taking; }
    FlashMode flashMode() const override { return m_flash; }

    QCoro::Task<> initialize() override
    {
        // Thrown inside a coroutine, the error is kept in the task and reaches the caller when it
        // awaits. Nothing is counted and no change is announced then.
        if (initError)
            throw *initError;
        m_initialized = true;
        ++m_log->initialized;
        showFrame();
        Q_EMIT changed();
        co_return;
    }
    QCoro::Task<double> getMinZoomLevel() override { co_return minZoom; }
    QCoro::Task<double> getMaxZoomLevel() override { co_return maxZoom; }
    QCoro::Task<> setZoomLevel(double zoom) override
    {
        m_log->zooms.append(zoom);
        co_return;
    }
    QCoro::Task<> setExposurePoint(QPointF point) override
    {
        m_log->exposurePoints.append(point);
        co_return;
    }
    QCoro::Task<> setFocusPoint(QPointF point) override
    {
        m_log->focusPoints.append(point);
        co_return;
    }
    QCoro::Task<> setFlashMode(FlashMode mode) override
    {
        // Checked before the mode is stored, so after a failure flashMode() still gives the old
        // mode.
        if (flashError)
            throw *flashError;
        m_log->flashModes.append(mode);
        m_flash = mode;
        Q_EMIT changed();
        co_return;
    }
    QCoro::Task<> lockCaptureOrientation() override
    {
        ++m_log->orientationLocks;
        co_return;
    }
    QCoro::Task<QString> takePicture() override
    {
        // Set and announced before the wait, so that a listener can see the capture in progress
        // while it is held.
        m_taking = true;
        Q_EMIT changed();
        if (holdCapture) {
            // The local copy lives in the coroutine's frame, so giving captureGate a new event
            // during the wait does not replace the object being awaited.
            const OneShotEvent gate = captureGate;
            co_await gate.wait();
        }
        // Cleared before the error is thrown; otherwise a failed capture would leave
        // isTakingPicture() true.
        m_taking = false;
        if (captureError)
            throw *captureError;
        ++m_log->pictures;
        // The count was raised just above, so the first file is camera_1.jpg. As the count is
        // shared, two controllers of one service do not write to the same name.
        const QString path = QDir(m_folder).filePath(QStringLiteral("camera_%1.jpg").arg(m_log->pictures));
        frame().save(path, "JPEG", 90);
        Q_EMIT changed();
        co_return path;
    }
    QCoro::Task<> setDescription(CameraDescription description) override
    {
        // The log takes its copy first, because the next line moves the description away.
        m_log->switchedTo.append(description);
        m_description = std::move(description);
        showFrame();
        Q_EMIT changed();
        co_return;
    }
    void release() override
    {
        // A repeated release is ignored, so the log counts a controller once at most.
        if (releasedHere)
            return;
        releasedHere = true;
        m_initialized = false;
        ++m_log->released;
    }
    QWidget *preview(QWidget *parent) override
    {
        // Later calls return the same label and ignore their parent. If that label was destroyed
        // with its parent, the QPointer is null again and a new one is made.
        if (!m_preview) {
            m_preview = new QLabel(parent);
            m_preview->setObjectName(QStringLiteral("fakeCameraPreview"));
            m_preview->setScaledContents(true);
            if (previewSize)
                m_preview->setFixedSize(*previewSize);
            showFrame();
        }
        return m_preview;
    }

    // Painted afresh from the current description, so after setDescription() both preview and
    // pictures carry the new name.
    QImage frame() const { return cameraFrame(m_description.name); }

private:
    void showFrame()
    {
        if (m_preview)
            m_preview->setPixmap(QPixmap::fromImage(frame()));
    }

    CameraDescription m_description;
    std::shared_ptr<FakeCameraLog> m_log;
    QString m_folder;
    QPointer<QLabel> m_preview;
    bool m_initialized = false;
    bool m_taking = false;
    FlashMode m_flash = FlashMode::autoFlash;
};

class FakeCameraService : public CameraService {
public:
    explicit FakeCameraService(QString folder)
        : m_folder(std::move(folder))
    {
    }

    QList<CameraDescription> listed;
    std::optional<CameraException> listError;
    // Applied to each controller as it is made.
    std::function<void(FakeCameraController &)> setUp;
    std::shared_ptr<FakeCameraLog> log = std::make_shared<FakeCameraLog>();
    // Keeps the controllers alive after the caller has dropped them, so a test can still inspect
    // them.
    QList<std::shared_ptr<FakeCameraController>> controllers;
    QList<std::tuple<ResolutionPreset, bool, ImageFormatGroup>> settings;

    QCoro::Task<QList<CameraDescription>> availableCameras() override
    {
        if (listError)
            throw *listError;
        // A copy: a member named in co_return would be moved out.
        QList<CameraDescription> copy = listed;
        co_return copy;
    }
    std::shared_ptr<CameraController> createController(const CameraDescription &description, ResolutionPreset preset,
                                                       bool enableAudio, ImageFormatGroup format) override
    {
        // Gets one entry per call, in the same order as controllers.
        settings.append({preset, enableAudio, format});
        auto controller = std::make_shared<FakeCameraController>(description, log, m_folder);
        // Runs before the controller is returned, so an initError set here is in place when
        // initialize() is called.
        if (setUp)
            setUp(*controller);
        controllers.append(controller);
        return controller;
    }

    // `count` cameras, "Camera 1" to "Camera <count>".
    static QList<CameraDescription> camerasOf(int count)
    {
        QList<CameraDescription> list;
        // Only the first camera faces back: a count of 3 gives cam1 at the back, cam2 and cam3 at
        // the front. A count of 0 gives an empty list.
        for (int i = 1; i <= count; ++i)
            list.append(CameraDescription{QStringLiteral("cam%1").arg(i), QStringLiteral("Camera %1").arg(i),
                                          i == 1 ? CameraLensDirection::back : CameraLensDirection::front, 90});
        return list;
    }

private:
    QString m_folder;
};

} // namespace tabulon::test
