#include "report_pictures.h"

#include "report_document.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tabulon::report {

namespace {

constexpr double kPointsPerPixel = 0.75;
// Pixels per point of the largest place a picture takes: 144 dpi, sharp on paper and on screens.
constexpr double kPixelsPerPoint = 2.0;
// A JPEG whose own bytes go into the PDF is decoded only to be checked and measured: small.
constexpr int kJpegProbeSide = 256;
// Pictures of up to this many pixels are read whole before they are scaled down (64 MiB at most).
constexpr std::int64_t kWholeReadPixels = 4096 * 4096;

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

// A picture's bytes opened with the decoder of the format its first bytes name, and no other: Qt
// would otherwise pick one from the content, SVG's among them, which loads files and needs a desktop
// to draw text. A picture whose format has a decoder is turned as its EXIF says.
struct OpenedPicture {
    explicit OpenedPicture(const EmbeddedPicture &source)
        : data(QByteArray::fromRawData(source.bytes.data(), static_cast<qsizetype>(source.bytes.size())))
        , buffer(&data)
    {
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
        reader.setFormat(readerFormat(source.format));
        reader.setAutoDetectImageFormat(false);
        reader.setDecideFormatFromContent(false);
        if (decodable())
            reader.setAutoTransform(true);
    }
    OpenedPicture(const OpenedPicture &) = delete;
    OpenedPicture &operator=(const OpenedPicture &) = delete;

    bool decodable() const { return !reader.format().isEmpty(); }

    QByteArray data;
    QBuffer buffer;
    QImageReader reader;
};

} // namespace

ReportPictures::ReportPictures(const std::vector<EmbeddedPicture> &pictures, std::size_t keptBytes)
    : m_pictures(pictures), m_keptBytes(keptBytes), m_headers(pictures.size()), m_undecodable(pictures.size(), false)
{
}

ReportPictures::~ReportPictures()
{
    for (const auto &kept : m_kept)
        cairo_surface_destroy(kept.picture.surface);
}

std::optional<ReportPictures::Size> ReportPictures::size(int index)
{
    const auto *found = header(index);
    if (!found)
        return std::nullopt;
    return found->size;
}

const ReportPictures::Picture *ReportPictures::get(int index, double boxWidth, double boxHeight)
{
    const auto *found = header(index);
    if (!found || m_undecodable[static_cast<std::size_t>(index)])
        return nullptr;
    // The largest size it is shown at in that place, in pixels at the resolution kept.
    const double fit = std::min({1.0, boxWidth / found->size.width, boxHeight / found->size.height});
    int width = std::max(1, static_cast<int>(std::ceil(found->size.width * fit * kPixelsPerPoint)));
    int height = std::max(1, static_cast<int>(std::ceil(found->size.height * fit * kPixelsPerPoint)));
    if (found->jpegAsSent) { // one small probe, whatever the place
        const QSize probe = QSize(found->pixelWidth, found->pixelHeight).scaled(kJpegProbeSide, kJpegProbeSide, Qt::KeepAspectRatio);
        width = probe.width();
        height = probe.height();
    }
    // Never more pixels than the picture has.
    width = std::min(width, found->pixelWidth);
    height = std::min(height, found->pixelHeight);
    const Key key{index, width, height};
    if (const auto kept = m_index.find(key); kept != m_index.end()) {
        m_kept.splice(m_kept.begin(), m_kept, kept->second);
        return &m_kept.front().picture;
    }
    const auto picture = decode(index, *found, width, height);
    if (!picture) {
        m_undecodable[static_cast<std::size_t>(index)] = true;
        return nullptr;
    }
    keep(key, *picture);
    return &m_kept.front().picture;
}

const ReportPictures::Header *ReportPictures::header(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_headers.size())
        return nullptr;
    auto &entry = m_headers[static_cast<std::size_t>(index)];
    if (!entry) {
        entry.emplace();
        OpenedPicture opened(m_pictures[static_cast<std::size_t>(index)]);
        QImageReader &reader = opened.reader;
        if (opened.decodable()) {
            const QSize stored = reader.size();
            if (stored.isValid() && !stored.isEmpty()) {
                Header found;
                found.turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
                const QSize natural = found.turned ? stored.transposed() : stored;
                found.pixelWidth = natural.width();
                found.pixelHeight = natural.height();
                found.size = {natural.width() * kPointsPerPixel, natural.height() * kPointsPerPixel};
                found.jpegAsSent = reader.format() == "jpeg" && reader.transformation() == QImageIOHandler::TransformationNone;
                entry->emplace(found);
            }
        }
    }
    return *entry ? &**entry : nullptr;
}

std::optional<ReportPictures::Picture> ReportPictures::decode(int index, const Header &header, int width, int height) const
{
    const auto &source = m_pictures[static_cast<std::size_t>(index)];
    OpenedPicture opened(source);
    QImageReader &reader = opened.reader;
    if (!opened.decodable())
        return std::nullopt;
    const QSize wanted(width, height);
    const bool smaller = width < header.pixelWidth || height < header.pixelHeight;
    // JPEG scales as it decodes, at little cost; other formats are scaled by Qt row by row as they
    // are read, slowly, so a picture of a usual size is read whole and scaled after (a few times
    // faster), and only a larger one is scaled as it is read, to hold less.
    const bool scaledAfter = smaller && source.format != PictureFormat::Jpeg &&
                             static_cast<std::int64_t>(header.pixelWidth) * header.pixelHeight <= kWholeReadPixels;
    if (smaller && !scaledAfter)
        reader.setScaledSize(header.turned ? wanted.transposed() : wanted);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    if (scaledAfter)
        image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    Picture picture;
    picture.surface = toSurface(image);
    if (!picture.surface)
        return std::nullopt;
    if (header.jpegAsSent)
        cairo_surface_set_mime_data(picture.surface, CAIRO_MIME_TYPE_JPEG,
                                    reinterpret_cast<const unsigned char *>(source.bytes.data()),
                                    source.bytes.size(), nullptr, nullptr);
    // The same picture at the same size, decoded again after it left the cache, is the PDF's
    // same image.
    const auto id = QByteArray::number(index) + ':' + QByteArray::number(width) + 'x' + QByteArray::number(height);
    auto *copy = new QByteArray(id);
    cairo_surface_set_mime_data(picture.surface, CAIRO_MIME_TYPE_UNIQUE_ID,
                                reinterpret_cast<const unsigned char *>(copy->constData()),
                                static_cast<unsigned long>(copy->size()),
                                [](void *data) { delete static_cast<QByteArray *>(data); }, copy);
    picture.size = header.size;
    return picture;
}

void ReportPictures::keep(const Key &key, const Picture &picture)
{
    const auto bytes = static_cast<std::size_t>(cairo_image_surface_get_stride(picture.surface)) *
                       static_cast<std::size_t>(cairo_image_surface_get_height(picture.surface));
    // Room for the new one; the one just decoded stays even when larger than the whole cache.
    while (!m_kept.empty() && m_heldBytes + bytes > m_keptBytes) {
        auto &last = m_kept.back();
        m_heldBytes -= last.bytes;
        m_index.erase(last.key);
        cairo_surface_destroy(last.picture.surface);
        m_kept.pop_back();
    }
    m_kept.push_front({key, picture, bytes});
    m_index.emplace(key, m_kept.begin());
    m_heldBytes += bytes;
}

} // namespace tabulon::report
