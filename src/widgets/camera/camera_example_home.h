#pragma once

// The camera page: a picture taken for a picture field. From top to bottom: the live preview on
// black (with a touch layer: two fingers zoom within the camera's range, a tap sets the exposure
// and focus points), the capture row (switch camera, capture, flash) and the flash row (off, auto,
// always, torch), shown and hidden by the flash button. The page closes with the picture's file as
// soon as one is taken; its back button gives none. Without any camera it says "No camera found."
// and offers nothing. It releases the camera while the application is inactive and reopens it when
// the application is active again. Its messages are in English only. Screens library.

#include "widgets/camera/camera_service.h"
#include "ui_kit/navigator.h"

#include <QColor>
#include <QList>
#include <optional>

class QLabel;
class QToolButton;
class QVariantAnimation;

namespace tabulon {

// The cameras the page offers: empty until initCameras fills them.
QList<CameraDescription> &cameras();

// Replaces `cameras` by those the camera service lists; a camera error is written to the console
// (logError) and leaves the list as it was; other failures pass on.
QCoro::Task<> initCameras();
// Writes "Error: <code>" and, with a description, a line "Error Message: <description>" to the
// console's error stream (not the application's log).
void logError(const QString &code, const QString &description);
// What the page tells the user about a camera error's code, in the active language; never the
// code itself.
QString cameraErrorMessage(const QString &code);

class CameraExampleHome : public Page {
    Q_OBJECT
public:
    static constexpr int kSideButtonSize = 35;
    static constexpr int kCaptureButtonSize = 45;
    static constexpr std::chrono::milliseconds kFlashRowDuration{300};

    explicit CameraExampleHome(QWidget *parent = nullptr);
    ~CameraExampleHome() override;

    // ---- State ----------------------------------------------------------------------------

    const std::shared_ptr<CameraController> &controller() const { return m_controller; }
    // The file of the picture taken; none until then.
    const std::optional<QString> &imageFile() const { return m_imageFile; }
    double minAvailableZoom() const { return m_minZoom; }
    double maxAvailableZoom() const { return m_maxZoom; }
    double currentScale() const { return m_currentScale; }
    // The fingers on the preview.
    int pointers() const { return m_pointers; }
    // The flash row's share shown, from 0 (hidden) to 1.
    double flashRowShown() const { return m_flashShown; }

    // ---- Operations -----------------------------------------------------------------------

    // A new controller for the camera, or the one there switched to it.
    void onNewCameraSelected(const CameraDescription &description);
    // Makes, watches and starts a controller for the camera, then reads its zoom range; a camera
    // error shows its message (other failures pass on).
    QCoro::Task<> initializeCameraController(CameraDescription description);
    // The first camera when the second is in use, else the second; nothing with fewer than two or
    // without a controller.
    void onSwitchCamera();
    void onFlashModeButtonPressed();
    QCoro::Task<> onSetFlashModeButtonPressed(FlashMode mode);
    QCoro::Task<> onTakePictureButtonPressed();
    // The picture's file; none without a started controller ("Error: select a camera first."),
    // while one is being taken, or after a camera error (its message).
    QCoro::Task<std::optional<QString>> takePicture();
    // The tap at `position` on a preview of `size`: exposure and focus points at its share of
    // each side.
    void onViewFinderTap(QPointF position, QSizeF size);
    // A pinch: its start keeps the zoom as the base; an update zooms the base by `scale` within
    // the camera's range, with exactly two fingers down and a controller only.
    void handleScaleStart();
    void handleScaleUpdate(double scale);
    // Fingers that went down (positive) or up (negative).
    void addPointers(int count);
    // The application became inactive, hidden or suspended (the camera is released) or active (it
    // is opened again).
    void onApplicationStateChanged(Qt::ApplicationState state);

    QWidget *previewArea() const { return m_previewArea; }
    QWidget *touchLayer() const;
    QLabel *noCameraText() const { return m_noCamera; }
    QToolButton *switchButton() const { return m_switch; }
    QToolButton *captureButton() const { return m_capture; }
    QToolButton *flashButton() const { return m_flash; }
    QWidget *flashRow() const { return m_flashRow; }
    QToolButton *flashModeButton(FlashMode mode) const;

Q_SIGNALS:
    // The page was redrawn (a state change).
    void redrawn();

protected:
    void showEvent(QShowEvent *event) override;

private:
    class PreviewBox;
    void redraw();
    void showInSnackBar(const QString &message);
    void showCameraException(const CameraException &error);
    QCoro::Task<> switchController(CameraDescription description);

    std::shared_ptr<CameraController> m_controller;
    // The controller was released while the application was inactive.
    bool m_released = false;
    // The page has been shown: the first camera was selected.
    bool m_opened = false;
    std::optional<QString> m_imageFile;
    double m_minZoom = 1;
    double m_maxZoom = 1;
    double m_currentScale = 1;
    double m_baseScale = 1;
    int m_pointers = 0;
    double m_flashShown = 0;

    QWidget *m_previewArea = nullptr;
    PreviewBox *m_previewBox = nullptr;
    QLabel *m_noCamera = nullptr;
    QToolButton *m_switch = nullptr;
    QToolButton *m_capture = nullptr;
    QToolButton *m_flash = nullptr;
    QWidget *m_flashRow = nullptr;
    QList<QToolButton *> m_flashModes;
    QVariantAnimation *m_flashAnimation = nullptr;
};

} // namespace tabulon
