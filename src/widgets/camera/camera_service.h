#pragma once

// The platform's camera, as the camera page uses it: the cameras there are, and a controller made
// for one of them that starts, shows a live preview, zooms, sets the exposure and focus points and
// the flash, takes pictures into files, switches to another camera and is released. Failures are
// CameraException with a code and a description. Screens library.

#include <QObject>
#include <QPointF>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <stdexcept>

class QWidget;

namespace tabulon {

enum class CameraLensDirection { front, back, external };

// One camera the platform offers.
struct CameraDescription {
    QString id;
    QString name;
    CameraLensDirection lensDirection = CameraLensDirection::external;
    int sensorOrientation = 0;

    bool operator==(const CameraDescription &) const = default;
};

enum class FlashMode { off, autoFlash, always, torch };
// "off", "auto", "always" or "torch".
QString flashModeName(FlashMode mode);

enum class ResolutionPreset { low, medium, high, veryHigh, ultraHigh, max };
enum class ImageFormatGroup { jpeg };

// A failure of the camera: its code ("CameraAccessDenied", "CameraError", …) and a description,
// possibly empty.
class CameraException : public std::runtime_error {
public:
    CameraException(QString code, QString description);
    const QString &code() const { return m_code; }
    const QString &description() const { return m_description; }

private:
    QString m_code;
    QString m_description;
};

// A camera in use. Its state changes are told by changed().
class CameraController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual CameraDescription description() const = 0;
    virtual bool isInitialized() const = 0;
    virtual bool isTakingPicture() const = 0;
    virtual FlashMode flashMode() const = 0;

    // Starts the camera; fails with CameraException.
    virtual QCoro::Task<> initialize() = 0;
    virtual QCoro::Task<double> getMinZoomLevel() = 0;
    virtual QCoro::Task<double> getMaxZoomLevel() = 0;
    virtual QCoro::Task<> setZoomLevel(double zoom) = 0;
    // Points in the preview, each coordinate between 0 and 1.
    virtual QCoro::Task<> setExposurePoint(QPointF point) = 0;
    virtual QCoro::Task<> setFocusPoint(QPointF point) = 0;
    virtual QCoro::Task<> setFlashMode(FlashMode mode) = 0;
    // Keeps the pictures in the orientation the device has now.
    virtual QCoro::Task<> lockCaptureOrientation() = 0;
    // Takes a picture; the path of its file. Fails with CameraException.
    virtual QCoro::Task<QString> takePicture() = 0;
    // Goes on with another camera.
    virtual QCoro::Task<> setDescription(CameraDescription description) = 0;
    // Releases the camera; the controller is of no further use.
    virtual void release() = 0;
    // The live preview, made once and owned by `parent`; nullptr when the controller shows none.
    virtual QWidget *preview(QWidget *parent) = 0;

Q_SIGNALS:
    void changed();
};

class CameraService {
public:
    virtual ~CameraService() = default;

    // The cameras there are; fails with CameraException.
    virtual QCoro::Task<QList<CameraDescription>> availableCameras() = 0;
    // A controller for the camera, not started.
    virtual std::shared_ptr<CameraController> createController(const CameraDescription &description,
                                                               ResolutionPreset preset, bool enableAudio,
                                                               ImageFormatGroup format) = 0;

    // The process-wide service: the platform's (QtCameraService) until another is installed.
    static std::shared_ptr<CameraService> instance();
    // Installs a service (tests); nullptr returns to the platform's.
    static void install(std::shared_ptr<CameraService> service);
};

} // namespace tabulon
