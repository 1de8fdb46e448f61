#include "report_pictures.h"

#include "report_document.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tabulon::report {

namespace {

constexpr double kPointsPerPixel = 0.75;
// Pixels per point of the largest place a picture takes: 144 dpi, sharp on paper and on screens.
constexpr double kPixelsPerPoint = 2.0;
// A JPEG whose own bytes go into the PDF is decoded only to be checked and measured: small.
constexpr int kJpegProbeSide = 256;

cairo_surface_t *toSurface(const QImage &decoded)
{
    const bool alpha = decoded.hasAlphaChannel();
    const QImage image = decoded.convertToFormat(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    auto *surface = cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, image.width(),
                                               image.height());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_flush(surface);
    auto *target = cairo_image_surface_get_data(surface);
    const int targetStride = cairo_image_surface_get_stride(surface);
    const auto rowBytes = static_cast<std::size_t>(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(target + static_cast<std::ptrdiff_t>(y) * targetStride, image.constScanLine(y), rowBytes);
    cairo_surface_mark_dirty(surface);
    return surface;
}

QByteArray readerFormat(PictureFormat format)
{
    switch (format) {
    case PictureFormat::Jpeg: return QByteArrayLiteral("jpeg");
    case PictureFormat::Png: return QByteArrayLiteral("png");
    case PictureFormat::Gif: return QByteArrayLiteral("gif");
    case PictureFormat::Webp: return QByteArrayLiteral("webp");
    case PictureFormat::Bmp: return QByteArrayLiteral("bmp");
    case PictureFormat::None: break;
    }
    return {};
}

} // namespace

ReportPictures::ReportPictures(const std::vector<EmbeddedPicture> &pictures, double maxWidth, double maxHeight)
    : m_pictures(pictures), m_maxWidth(maxWidth), m_maxHeight(maxHeight), m_decoded(pictures.size())
{
}

ReportPictures::~ReportPictures()
{
    for (auto &entry : m_decoded)
        if (entry && *entry)
            cairo_surface_destroy((*entry)->surface);
}

const ReportPictures::Picture *ReportPictures::get(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_decoded.size())
        return nullptr;
    auto &entry = m_decoded[static_cast<std::size_t>(index)];
    if (!entry)
        entry = decode(index);
    return *entry ? &**entry : nullptr;
}

std::optional<ReportPictures::Picture> ReportPictures::decode(int index) const
{
    const auto &source = m_pictures[static_cast<std::size_t>(index)];
    auto bytes = QByteArray::fromRawData(source.bytes.data(), static_cast<qsizetype>(source.bytes.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // The decoder of the format its first bytes name, and no other: Qt would otherwise pick one
    // from the content, SVG's among them, which loads files and needs a desktop to draw text.
    QImageReader reader(&buffer, readerFormat(source.format));
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    if (reader.format().isEmpty())
        return std::nullopt;
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty())
        return std::nullopt;
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize natural = turned ? stored.transposed() : stored;
    const bool jpegAsSent = reader.format() == "jpeg" && reader.transformation() == QImageIOHandler::TransformationNone;

    // The largest size it is shown at, in pixels at the resolution kept.
    const double width = natural.width() * kPointsPerPixel;
    const double height = natural.height() * kPointsPerPixel;
    const double fit = std::min({1.0, m_maxWidth / width, m_maxHeight / height});
    QSize wanted(std::max(1, static_cast<int>(std::ceil(width * fit * kPixelsPerPoint))),
                 std::max(1, static_cast<int>(std::ceil(height * fit * kPixelsPerPoint))));
    if (jpegAsSent)
        wanted.scale(kJpegProbeSide, kJpegProbeSide, Qt::KeepAspectRatio);
    if (wanted.width() < natural.width() || wanted.height() < natural.height())
        reader.setScaledSize(turned ? wanted.transposed() : wanted);
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    Picture picture;
    picture.surface = toSurface(image);
    if (!picture.surface)
        return std::nullopt;
    if (jpegAsSent)
        cairo_surface_set_mime_data(picture.surface, CAIRO_MIME_TYPE_JPEG,
                                    reinterpret_cast<const unsigned char *>(source.bytes.data()),
                                    source.bytes.size(), nullptr, nullptr);
    picture.width = width;
    picture.height = height;
    return picture;
}

} // namespace tabulon::report
