/*
 * Gives the caller one picture file chosen through the file dialog, with a JPEG swapped for a
 * freshly encoded copy. QtImagePicker first awaits the dialog on the caller's side, then hands the
 * reading and encoding to a worker. The picker itself is a single shared instance held in a
 * function's static, which install replaces and instance fills when it is empty.
 */
#include "widgets/files/image_picker.h"

#include "ui_kit/file_dialogs.h"
#include "utils/private_temp_folder.h"
#include "utils/worker.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <stdexcept>

namespace tabulon {

namespace {

std::shared_ptr<ImagePicker> &installed()
{
    static std::shared_ptr<ImagePicker> picker;
    return picker;
}

// The file itself, or for a JPEG a private copy encoded at `quality`.
QString reencoded(const QString &path, int quality)
{
    QImageReader reader(path);
    // The stored orientation is applied to the pixels before they are encoded again, so the copy
    // stands upright by itself.
    reader.setAutoTransform(true);
    if (reader.format() != "jpeg")
        return path;
    const QImage picture = reader.read();
    if (picture.isNull())
        throw std::runtime_error(("Cannot read the picture " + path + ": " + reader.errorString()).toStdString());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "JPEG", quality))
        throw std::runtime_error(("Cannot encode the picture " + path).toStdString());
    return PrivateTempFolder::writeNewFile(QStringLiteral("gallery"), QStringLiteral("jpg"), bytes);
}

} // namespace

std::shared_ptr<ImagePicker> ImagePicker::instance()
{
    // An empty slot means either the first call or a former install(nullptr); both end with a new
    // QtImagePicker.
    if (!installed())
        installed() = std::make_shared<QtImagePicker>();
    return installed();
}

void ImagePicker::install(std::shared_ptr<ImagePicker> picker)
{
    installed() = std::move(picker);
}

QCoro::Task<std::optional<QString>> QtImagePicker::pickImage(QWidget *parent, int quality)
{
    const std::optional<PickedFile> picked = co_await FileDialogs::instance()->pickFile(parent, PickFilter::pictures);
    if (!picked)
        co_return std::nullopt;
    auto encode = [path = picked->path, quality] { return reencoded(path, quality); };
    const QString file = co_await onWorker(std::move(encode));
    co_return file;
}

} // namespace tabulon
