#pragma once

// The camera service on Qt Multimedia: the video inputs of QMediaDevices, a QCamera in a
// QMediaCaptureSession with a QImageCapture (JPEG) per controller, and a QVideoWidget as preview,
// made once a controller exists. What Qt 6.4 cannot do (an exposure point, locking the capture
// orientation) does nothing and is logged; its errors have the code "CameraError" and Qt's text.
// Screens library.

#include "widgets/camera/camera_service.h"

namespace tabulon {

class QtCameraService : public CameraService {
public:
    QCoro::Task<QList<CameraDescription>> availableCameras() override;
    std::shared_ptr<CameraController> createController(const CameraDescription &description, ResolutionPreset preset,
                                                       bool enableAudio, ImageFormatGroup format) override;
};

} // namespace tabulon
