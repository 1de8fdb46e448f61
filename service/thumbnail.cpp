/*
 * Turns the bytes of a JPEG or PNG picture into a small JPEG held in a string. Data passes through
 * one pipeline of Qt objects: a reader decodes, turns and scales the picture, pixels with
 * transparency are blended over white, and the result is encoded into a memory buffer. A failure
 * at any stage gives nullopt, and no state is kept between calls.
 */
#include "thumbnail.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

namespace tabulon::service {

std::optional<std::string> makeThumbnail(std::string_view bytes, const std::string &mimeType)
{
    if (mimeType != "image/jpeg" && mimeType != "image/png")
        return std::nullopt;
    // The array refers to the caller's bytes without copying them, so they must stay valid until
    // the picture is read.
    auto data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, mimeType == "image/png" ? "png" : "jpeg");
    reader.setAutoTransform(true);
    const auto size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return std::nullopt;
    // Scaling while decoding keeps a large photo from being decoded at full size first.
    if (std::max(size.width(), size.height()) > kThumbnailSide)
        reader.setScaledSize(size.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    if (image.hasAlphaChannel()) {
        // JPEG has no transparency: composite over white (premultiplied colour + (255 - alpha)).
        const QImage flattened = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage opaque(image.size(), QImage::Format_RGB32);
        for (int y = 0; y < opaque.height(); ++y) {
            auto *target = reinterpret_cast<QRgb *>(opaque.scanLine(y));
            const auto *source = reinterpret_cast<const QRgb *>(flattened.constScanLine(y));
            for (int x = 0; x < opaque.width(); ++x) {
                const int alpha = qAlpha(source[x]);
                // Premultiplied channels never exceed alpha, so the sum stays within 255: pure red
                // at alpha 128 is stored as (128, 0, 0) and becomes (255, 127, 127).
                target[x] = qRgb(qRed(source[x]) + (255 - alpha), qGreen(source[x]) + (255 - alpha),
                                 qBlue(source[x]) + (255 - alpha));
            }
        }
        image = opaque;
    }
    QByteArray encoded;
    QBuffer out(&encoded);
    out.open(QIODevice::WriteOnly);
    if (!image.save(&out, "JPEG", 85))
        return std::nullopt;
    return encoded.toStdString();
}

} // namespace tabulon::service
