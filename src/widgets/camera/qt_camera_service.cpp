/*
 * Drives the platform's cameras through Qt Multimedia. Cameras are listed as descriptions, and a
 * description's id finds the device again when a controller opens it. A controller keeps one
 * capture session; opening puts a camera and an image capture into it, and initialize() must then
 * start the camera before isInitialized() turns true. Starting and taking a picture turn Qt
 * signals into awaited results with a time limit. After release() the camera and capture pointers
 * are null, which the methods that need them test first.
 */
#include "widgets/camera/qt_camera_service.h"

#include "utils/async.h"
#include "utils/logger.h"
#include "utils/private_temp_folder.h"
#include "utils/worker.h"

#include <QCamera>
#include <QCameraDevice>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPointer>
#include <QVideoWidget>

#include <cmath>
#include <limits>

namespace tabulon {

namespace {

// Bounds the wait in initialize(), so a camera that reports neither activity nor an error still
// ends in a CameraException.
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kCaptureLimit = std::chrono::seconds(30);
// The high preset: pictures of about 1280 by 720.
constexpr int kHighPresetPixels = 1280 * 720;

const QString kCameraError = QStringLiteral("CameraError");

CameraLensDirection directionOf(const QCameraDevice &device)
{
    switch (device.position()) {
    case QCameraDevice::FrontFace:
        return CameraLensDirection::front;
    case QCameraDevice::BackFace:
        return CameraLensDirection::back;
    case QCameraDevice::UnspecifiedPosition:
        break;
    }
    return CameraLensDirection::external;
}

CameraDescription describe(const QCameraDevice &device)
{
    return CameraDescription{QString::fromLatin1(device.id()), device.description(), directionOf(device), 0};
}

// Looks the device up afresh by id, converted as in describe() so that the two strings match; a
// camera no longer listed gives a null QCameraDevice.
QCameraDevice deviceOf(const CameraDescription &description)
{
    for (const QCameraDevice &device : QMediaDevices::videoInputs()) {
        if (QString::fromLatin1(device.id()) == description.id)
            return device;
    }
    return QCameraDevice();
}

// The format nearest the high preset, none when the camera reports no format.
std::optional<QCameraFormat> highPresetFormat(const QCameraDevice &device)
{
    std::optional<QCameraFormat> best;
    qint64 bestGap = std::numeric_limits<qint64>::max();
    for (const QCameraFormat &format : device.videoFormats()) {
        const QSize size = format.resolution();
        // The gap counts pixels: against 921600, 640 by 480 is off by 614400 and 1920 by 1080 by
        // 1152000, so the smaller one wins. Widening the width first makes the product 64-bit.
        const qint64 gap = std::llabs(qint64(size.width()) * size.height() - kHighPresetPixels);
        // Strictly smaller, so the first of equally near formats is kept.
        if (gap < bestGap) {
            bestGap = gap;
            best = format;
        }
    }
    return best;
}

// A one-time outcome that a Qt signal settles.
struct Outcome {
    OneShotEvent settled;
    // A failure fires settled too, so the waiting code must read this to tell it from success.
    std::optional<QString> error;
    QString value;
};

class QtCameraController : public CameraController {
public:
    explicit QtCameraController(const CameraDescription &description)
        : m_description(description)
    {
        open(deviceOf(description));
    }

    ~QtCameraController() override { release(); }

    CameraDescription description() const override { return m_description; }
    bool isInitialized() const override { return m_initialized; }
    bool isTakingPicture() const override { return m_takingPicture; }
    FlashMode flashMode() const override { return m_flashMode; }

    QCoro::Task<> initialize() override
    {
        if (!m_camera)
            throw CameraException(kCameraError, QStringLiteral("The camera is released"));
        // Shared ownership keeps the outcome alive for the signal handlers as well as for this
        // coroutine.
        auto outcome = std::make_shared<Outcome>();
        const QMetaObject::Connection active = connect(m_camera, &QCamera::activeChanged, this, [outcome](bool on) {
            if (on)
                outcome->settled.fire();
        });
        const QMetaObject::Connection failed =
            connect(m_camera, &QCamera::errorOccurred, this, [outcome](QCamera::Error error, const QString &text) {
                if (error == QCamera::NoError)
                    return;
                outcome->error = text;
                outcome->settled.fire();
            });
        m_camera->start();
        // A camera already active after start() skips the wait, as no further activeChanged(true)
        // need come. Otherwise the wait ends on activity, on an error or at the limit; the error
        // is tested first below because it also counts as settled.
        const bool settled = m_camera->isActive() || co_await outcome->settled.waitFor(kStartLimit);
        disconnect(active);
        disconnect(failed);
        if (outcome->error)
            throw CameraException(kCameraError, *outcome->error);
        // release() may have run during the wait, which leaves m_camera null.
        if (!settled || !m_camera)
            throw CameraException(kCameraError, QStringLiteral("The camera did not start"));
        m_initialized = true;
        Q_EMIT changed();
    }

    QCoro::Task<double> getMinZoomLevel() override { co_return m_camera ? double(m_camera->minimumZoomFactor()) : 1.0; }
    QCoro::Task<double> getMaxZoomLevel() override { co_return m_camera ? double(m_camera->maximumZoomFactor()) : 1.0; }

    QCoro::Task<> setZoomLevel(double zoom) override
    {
        if (m_camera)
            m_camera->setZoomFactor(float(zoom));
        co_return;
    }

    QCoro::Task<> setExposurePoint(QPointF point) override
    {
        Logger::debug(QStringLiteral("camera: no exposure point on this platform (%1, %2)").arg(point.x()).arg(point.y()));
        co_return;
    }

    QCoro::Task<> setFocusPoint(QPointF point) override
    {
        // Without custom focus support the call completes quietly and the point is dropped.
        if (m_camera && m_camera->supportedFeatures().testFlag(QCamera::Feature::CustomFocusPoint))
            m_camera->setCustomFocusPoint(point);
        co_return;
    }

    QCoro::Task<> setFlashMode(FlashMode mode) override
    {
        if (!m_camera)
            throw CameraException(kCameraError, QStringLiteral("The camera is released"));
        // Torch and flash exclude each other here: the one not wanted is switched off before the
        // other is set.
        if (mode == FlashMode::torch) {
            m_camera->setFlashMode(QCamera::FlashOff);
            m_camera->setTorchMode(QCamera::TorchOn);
        } else {
            m_camera->setTorchMode(QCamera::TorchOff);
            m_camera->setFlashMode(mode == FlashMode::off      ? QCamera::FlashOff
                                   : mode == FlashMode::always ? QCamera::FlashOn
                                                               : QCamera::FlashAuto);
        }
        m_flashMode = mode;
        Q_EMIT changed();
        co_return;
    }

    QCoro::Task<> lockCaptureOrientation() override
    {
        Logger::debug(QStringLiteral("camera: the capture orientation cannot be locked on this platform"));
        co_return;
    }

    QCoro::Task<QString> takePicture() override
    {
        if (!m_capture)
            throw CameraException(kCameraError, QStringLiteral("The camera is released"));
        // The controller can be destroyed while this coroutine is suspended, so self is tested
        // after each wait before any member is touched.
        const QPointer<QtCameraController> self(this);
        m_takingPicture = true;
        Q_EMIT changed();
        auto reserve = [] { return PrivateTempFolder::reserveNewFile(QStringLiteral("camera"), QStringLiteral("jpg")); };
        // Failures are collected here instead of thrown at once, so that m_takingPicture is
        // cleared and changed() emitted before the exception leaves.
        std::optional<QString> failure;
        QString path;
        try {
            path = co_await onWorker(std::move(reserve));
        } catch (const std::exception &error) {
            failure = QString::fromStdString(error.what());
        }
        if (!self)
            throw CameraException(kCameraError, QStringLiteral("The camera is released"));
        auto outcome = std::make_shared<Outcome>();
        if (!failure && m_capture) {
            // The id ties the signals below to this capture; a file saved for another id is
            // ignored.
            const int id = m_capture->captureToFile(path);
            const QMetaObject::Connection saved =
                connect(m_capture, &QImageCapture::imageSaved, this, [outcome, id](int savedId, const QString &file) {
                    if (savedId != id)
                        return;
                    outcome->value = file;
                    outcome->settled.fire();
                });
            const QMetaObject::Connection failed = connect(
                m_capture, &QImageCapture::errorOccurred, this,
                [outcome, id](int failedId, QImageCapture::Error, const QString &text) {
                    // An error with id -1 belongs to no particular capture, so it is taken as this
                    // one's failure.
                    if (failedId != id && failedId != -1)
                        return;
                    outcome->error = text;
                    outcome->settled.fire();
                });
            // Running out of time is recorded as an error like any other, so it takes the same way
            // out through failure.
            if (!co_await outcome->settled.waitFor(kCaptureLimit))
                outcome->error = QStringLiteral("The picture was not taken in time");
            if (!self)
                throw CameraException(kCameraError, QStringLiteral("The camera is released"));
            disconnect(saved);
            disconnect(failed);
            failure = outcome->error;
        }
        m_takingPicture = false;
        Q_EMIT changed();
        if (failure)
            throw CameraException(kCameraError, *failure);
        // The reserved path stands in when imageSaved named no file.
        co_return outcome->value.isEmpty() ? path : outcome->value;
    }

    QCoro::Task<> setDescription(CameraDescription description) override
    {
        m_description = description;
        // The old camera must go before open(), which overwrites both pointers without deleting
        // what they held. The session and its preview widget stay, so the new camera shows in the
        // same place.
        release();
        open(deviceOf(description));
        co_await initialize();
    }

    // Can be called repeatedly, as the destructor does after an earlier release: deleting null
    // does nothing. Clearing the pointers is what makes later calls fail with "The camera is
    // released" or do nothing.
    void release() override
    {
        m_initialized = false;
        if (m_camera)
            m_camera->stop();
        delete m_capture;
        delete m_camera;
        m_capture = nullptr;
        m_camera = nullptr;
    }

    QWidget *preview(QWidget *parent) override
    {
        // A later call returns the same widget and ignores its parent argument. If the parent has
        // deleted the widget, the QPointer is null and a new one is made and attached to the
        // session.
        if (!m_preview) {
            m_preview = new QVideoWidget(parent);
            m_preview->setObjectName(QStringLiteral("cameraVideoWidget"));
            m_session.setVideoOutput(m_preview);
        }
        return m_preview;
    }

private:
    // Builds the camera and capture without starting them; initialize() does that. Both are
    // children of the controller, though release() normally deletes them earlier.
    void open(const QCameraDevice &device)
    {
        m_camera = new QCamera(device, this);
        // A device that lists no formats keeps the camera's own default.
        if (const std::optional<QCameraFormat> format = highPresetFormat(device))
            m_camera->setCameraFormat(*format);
        m_capture = new QImageCapture(this);
        m_capture->setFileFormat(QImageCapture::JPEG);
        m_capture->setQuality(QImageCapture::HighQuality);
        m_session.setCamera(m_camera);
        m_session.setImageCapture(m_capture);
    }

    CameraDescription m_description;
    // Outlives the single cameras: open() swaps camera and capture in it, while the video output
    // set by preview() remains.
    QMediaCaptureSession m_session;
    QCamera *m_camera = nullptr;
    QImageCapture *m_capture = nullptr;
    QPointer<QVideoWidget> m_preview;
    FlashMode m_flashMode = FlashMode::autoFlash;
    bool m_initialized = false;
    bool m_takingPicture = false;
};

} // namespace

// Asks Qt for the devices on each call, so the list reflects what is connected now; with no camera
// it is empty, not an error.
QCoro::Task<QList<CameraDescription>> QtCameraService::availableCameras()
{
    QList<CameraDescription> cameras;
    for (const QCameraDevice &device : QMediaDevices::videoInputs())
        cameras.append(describe(device));
    co_return cameras;
}

std::shared_ptr<CameraController> QtCameraService::createController(const CameraDescription &description,
                                                                    ResolutionPreset, bool, ImageFormatGroup)
{
    // Pictures only: the session records no sound whatever is asked, and takes JPEG.
    return std::make_shared<QtCameraController>(description);
}

} // namespace tabulon
