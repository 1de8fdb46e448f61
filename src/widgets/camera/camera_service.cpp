/*
 * Keeps one process-wide camera service that instance() and install() share, making the Qt one on
 * first use or after install(nullptr), and gives flash modes and camera errors their text.
 */
#include "widgets/camera/camera_service.h"

#include "widgets/camera/qt_camera_service.h"

namespace tabulon {

namespace {

std::shared_ptr<CameraService> &installed()
{
    static std::shared_ptr<CameraService> service;
    return service;
}

} // namespace

QString flashModeName(FlashMode mode)
{
    switch (mode) {
    case FlashMode::off:
        return QStringLiteral("off");
    case FlashMode::autoFlash:
        return QStringLiteral("auto");
    case FlashMode::always:
        return QStringLiteral("always");
    case FlashMode::torch:
        break;
    }
    return QStringLiteral("torch");
}

// The base is initialised first, so the what() text is built before code and description are moved
// into the members.
CameraException::CameraException(QString code, QString description)
    : std::runtime_error((code + QStringLiteral(": ") + description).toStdString())
    , m_code(std::move(code))
    , m_description(std::move(description))
{
}

std::shared_ptr<CameraService> CameraService::instance()
{
    if (!installed())
        installed() = std::make_shared<QtCameraService>();
    return installed();
}

void CameraService::install(std::shared_ptr<CameraService> service)
{
    installed() = std::move(service);
}

} // namespace tabulon
