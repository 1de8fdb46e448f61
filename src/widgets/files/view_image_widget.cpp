/*
 * Draws a picture value and fetches its thumbnail when only a reference is known. A new value goes
 * through showBytes, which takes the picture from the shared cache, decodes small bytes at once or
 * sends large ones to a worker. Painting is what triggers a load, so a view that is never drawn
 * loads nothing; the loaded bytes then become the value and pass through showBytes again. Each
 * change of value raises the generation, and the coroutines compare it after waiting to drop
 * results that came too late. All members are used on the window's thread; workers get copies.
 */
#include "widgets/files/view_image_widget.h"

#include "widgets/files/busy_indicator.h"
#include "widgets/files/custom_file_viewer_state.h"
#include "store/async/media_format.h"
#include "store/front/front_store.h"
#include "utils/async.h"
#include "utils/worker.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace tabulon {

namespace {

// Bytes up to this size (thumbnails) are decoded at once; larger ones (photographs) on a worker.
constexpr qsizetype kDecodeAtOnceBelow = 256 * 1024;

// A missing reference and an empty one count as the same: nothing to load.
QString referenceKey(const CustomFileState &value)
{
    return value.reference.value_or(QString());
}

// The picture of the bytes, scaled down to `height` pixels when taller; null when they are no
// picture.
QImage decodeScaled(const QByteArray &bytes, int height)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The reader is told the target size before it decodes: 4000 by 3000 at height 200 becomes 267
    // by 200. The lower bound of 1 keeps a very narrow picture from getting width 0. Smaller
    // pictures are not enlarged here.
    if (size.isValid() && size.height() > height && height > 0)
        reader.setScaledSize(QSize(std::max(1, int(std::lround(double(size.width()) * height / size.height()))), height));
    return reader.read();
}

QPixmap placeholderPicture()
{
    static const QPixmap picture = QPixmap::fromImage(QImage::fromData(ViewImageWidget::placeholderBytes()));
    return picture;
}

QString loadedKey(const QString &reference, int pixelHeight)
{
    return reference + u'@' + QString::number(pixelHeight);
}

} // namespace

// The cache owns the result, and a later put may evict it, so callers copy what they need at once.
const LoadedPictures::Picture *LoadedPictures::find(const QString &reference, int pixelHeight) const
{
    return m_pictures.object(loadedKey(reference, pixelHeight));
}

void LoadedPictures::put(const QString &reference, int pixelHeight, QByteArray bytes, QPixmap picture)
{
    // The cost counts 4 bytes per pixel plus the encoded bytes: 267 by 200 with 10240 bytes is
    // 223840 bytes, or 218 + 1 = 219. The + 1 keeps tiny pictures from costing nothing.
    const qint64 kilobytes = (qint64(picture.width()) * picture.height() * 4 + bytes.size()) / 1024 + 1;
    m_pictures.insert(loadedKey(reference, pixelHeight), new Picture{std::move(bytes), std::move(picture)},
                      qsizetype(kilobytes));
}

ViewImageWidget::ViewImageWidget(std::shared_ptr<FrontStore> store, int height, CustomFileState value, bool openOnTap,
                                 QWidget *parent)
    : QWidget(parent)
    , m_store(std::move(store))
    , m_height(height)
    , m_openOnTap(openOnTap)
{
    setObjectName(QStringLiteral("viewImageWidget"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    setMaximumHeight(height);
    if (openOnTap)
        setCursor(Qt::PointingHandCursor);
    m_busy = new BusyIndicator(this);
    m_imageState = std::move(value);
    // The first generation is 1, which leaves 0 free to mean "none" in the other two counters.
    ++m_generation;
    showBytes();
}

ViewImageWidget::~ViewImageWidget() = default;

void ViewImageWidget::setValue(const CustomFileState &value)
{
    // After a failed load the value shown has no reference left, so setting the same reference
    // again passes this test and loads once more.
    if (!value.bytes && referenceKey(value) == referenceKey(m_imageState))
        return;
    m_imageState = value;
    ++m_generation;
    showBytes();
}

bool ViewImageWidget::showsBusy() const
{
    return !m_imageState.bytes && !referenceKey(m_imageState).isEmpty();
}

QByteArray ViewImageWidget::placeholderBytes()
{
    static const QByteArray bytes = [] {
        QFile asset(QStringLiteral(":/images/image-not-found.png"));
        return asset.open(QIODevice::ReadOnly) ? asset.readAll() : QByteArray();
    }();
    return bytes;
}

QSize ViewImageWidget::sizeHint() const
{
    if (!m_picture.isNull() && m_picture.height() > 0)
        return QSize(std::max(1, int(double(m_picture.width()) * m_height / m_picture.height())), m_height);
    return QSize(m_height, m_height);
}

int ViewImageWidget::pixelHeight() const
{
    // Device pixels, rounded up: a height of 150 at a ratio of 1.25 gives 188.
    return int(std::ceil(m_height * devicePixelRatioF()));
}

bool ViewImageWidget::showLoaded()
{
    const QString reference = referenceKey(m_imageState);
    if (!m_loadedPictures || m_imageState.bytes || reference.isEmpty())
        return false;
    const LoadedPictures::Picture *loaded = m_loadedPictures->find(reference, pixelHeight());
    if (!loaded)
        return false;
    // With bytes in the value, showsBusy() turns false and no load starts. The mark tells that
    // these bytes came by the reference.
    m_imageState.bytes = loaded->bytes;
    m_picture = loaded->picture;
    m_loadedGeneration = m_generation;
    return true;
}

void ViewImageWidget::keepLoaded()
{
    // Only bytes obtained by the reference are kept. Bytes that the owner supplied leave
    // m_loadedGeneration behind, and the failure placeholder has no reference to be kept under.
    if (m_loadedPictures && m_loadedGeneration == m_generation && m_imageState.bytes && !m_picture.isNull()
        && !referenceKey(m_imageState).isEmpty())
        m_loadedPictures->put(referenceKey(m_imageState), pixelHeight(), *m_imageState.bytes, m_picture);
}

void ViewImageWidget::showBytes()
{
    m_picture = QPixmap();
    m_decodingFor = 0;
    if (!showLoaded() && m_imageState.bytes) {
        const int pixels = pixelHeight();
        if (m_imageState.bytes->size() < kDecodeAtOnceBelow) {
            const QImage image = decodeScaled(*m_imageState.bytes, pixels);
            m_picture = image.isNull() ? placeholderPicture() : QPixmap::fromImage(image);
            keepLoaded();
        } else {
            // The coroutine runs up to its first wait within this call, so m_decodingFor is
            // already set when the busy indicator is decided below.
            spawn(decodeLarge(*m_imageState.bytes));
        }
    }
    m_busy->setVisible(showsBusy() || m_decodingFor == m_generation);
    placeBusy();
    updateGeometry();
    update();
}

QCoro::Task<> ViewImageWidget::decodeLarge(QByteArray bytes)
{
    const QPointer<ViewImageWidget> self(this);
    const quint64 generation = m_generation;
    m_decodingFor = generation;
    const int pixels = pixelHeight();
    auto decode = [bytes, pixels] { return decodeScaled(bytes, pixels); };
    const QImage image = co_await onWorker(std::move(decode));
    // The view may be gone or show another value by now. In the latter case showBytes has already
    // set the state for that value, which must not be touched here.
    if (!self || generation != m_generation)
        co_return;
    m_decodingFor = 0;
    m_picture = image.isNull() ? placeholderPicture() : QPixmap::fromImage(image);
    keepLoaded();
    m_busy->setVisible(false);
    updateGeometry();
    update();
}

void ViewImageWidget::startLoadIfNeeded()
{
    if (!showsBusy() || m_loading || m_loadScheduled)
        return;
    // After the frame that shows the busy indicator, and only while still shown.
    m_loadScheduled = true;
    // The timer is bound to this widget, so it does not fire after its destruction. The conditions
    // are tested again because the value may have changed in between.
    QTimer::singleShot(0, this, [this] {
        m_loadScheduled = false;
        if (showsBusy() && !m_loading && isVisible())
            spawn(loadThumbnail());
    });
}

QCoro::Task<> ViewImageWidget::loadThumbnail()
{
    const QPointer<ViewImageWidget> self(this);
    // The local copy keeps the store alive during the load even if the view is destroyed.
    const std::shared_ptr<FrontStore> store = m_store;
    const std::optional<QString> reference = m_imageState.reference;
    const quint64 generation = m_generation;
    m_loading = true;
    std::optional<QByteArray> bytes;
    if (store)
        bytes = co_await store->loadFile(reference, true, PictureFormat::thumbnail);
    if (!self)
        co_return;
    // Cleared before the generation is compared: otherwise a value that arrived during the load
    // could never start its own.
    m_loading = false;
    if (generation != m_generation) {
        // Another value came meanwhile: its own load follows its drawing.
        update();
        co_return;
    }
    const bool loaded = bytes.has_value();
    // On failure, or without a store, the reference is dropped along with the busy state; keeping
    // it without bytes would start a new load at every repaint.
    if (loaded)
        m_imageState = CustomFileState{false, reference, std::move(bytes)};
    else
        m_imageState = CustomFileState{false, std::nullopt, placeholderBytes()};
    // The loaded bytes are a new value with a number of their own. Both counters must be set
    // before showBytes, which consults them to decide whether to keep the picture.
    ++m_generation;
    if (loaded)
        m_loadedGeneration = m_generation;
    showBytes();
    Q_EMIT imageLoaded(m_imageState);
}

void ViewImageWidget::paintEvent(QPaintEvent *)
{
    if (!m_picture.isNull()) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // A picture of 400 by 200 in a view of 300 by 200 is drawn 300 by 150, with 25 free above
        // and below.
        const QSizeF fitted = QSizeF(m_picture.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.drawPixmap(target, m_picture, QRectF(m_picture.rect()));
    }
    startLoadIfNeeded();
}

void ViewImageWidget::mousePressEvent(QMouseEvent *event)
{
    // Without bytes there is nothing to tap, and the press goes to the base class.
    m_pressed = event->button() == Qt::LeftButton && m_imageState.bytes;
    if (m_pressed)
        event->accept();
    else
        QWidget::mousePressEvent(event);
}

void ViewImageWidget::mouseReleaseEvent(QMouseEvent *event)
{
    // A release outside the view cancels the tap.
    const bool tap = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (!tap) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    Q_EMIT tapped();
    // The viewer loads the whole file by its reference, not the thumbnail shown.
    if (m_openOnTap)
        spawn(CustomFileViewerState::loadPage(this, CustomFileState{false, m_imageState.reference, std::nullopt}, m_store));
}

void ViewImageWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeBusy();
}

void ViewImageWidget::placeBusy()
{
    m_busy->move((width() - m_busy->width()) / 2, (height() - m_busy->height()) / 2);
}

} // namespace tabulon
