#pragma once

// Picking one picture from the user's gallery, for builds whose picture field offers the gallery
// instead of the file dialog. Screens reach it only through this interface, so that
// tests answer it. Screens library.

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QWidget;

namespace tabulon {

class ImagePicker {
public:
    virtual ~ImagePicker() = default;

    // One picture, as a file; a JPEG comes back re-encoded at `quality` (of 100). None when the
    // user cancelled. Fails with std::runtime_error when the picture cannot be read or written.
    // `parent` is read before the first suspension only.
    virtual QCoro::Task<std::optional<QString>> pickImage(QWidget *parent, int quality) = 0;

    // The process-wide picker: QtImagePicker until another is installed.
    static std::shared_ptr<ImagePicker> instance();
    // Installs a picker (tests); nullptr returns to QtImagePicker.
    static void install(std::shared_ptr<ImagePicker> picker);
};

// The file dialog on the user's pictures folder (FileDialogs::pickFile); a JPEG is re-encoded into
// a private file (PrivateTempFolder, "gallery_<ms>.jpg"), off the window's thread.
class QtImagePicker : public ImagePicker {
public:
    QCoro::Task<std::optional<QString>> pickImage(QWidget *parent, int quality) override;
};

} // namespace tabulon
