/*
 * Frames a content widget and hands the files dropped on it to a callback, one at a time. Drag
 * events switch a stack between the content and a hover page, and paintEvent() draws the frame to
 * match. dropEvent() only queues a drop's URLs in m_drops; deliver() reads the files and calls
 * m_onDrop in the order of the drops. m_delivering keeps a second deliver() from starting while
 * one runs.
 */
#include "widgets/files/image_drop_zone.h"

#include "l10n/app_localizations.h"
#include "store/async/media_format.h"
#include "utils/async.h"
#include "ui_kit/file_dialogs.h"
#include "ui_kit/theme_styles.h"
#include "widgets/files/file_icons.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/theme.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tabulon {

namespace {
constexpr int kIconGap = 8;
} // namespace

ImageDropZone::ImageDropZone(QWidget *content, DropCallback onDrop, int height, int width, QWidget *parent)
    : QWidget(parent)
    , m_onDrop(std::move(onDrop))
{
    setObjectName(QStringLiteral("imageDropZone"));
    setAcceptDrops(true);
    setFixedSize(width, height);
    m_stack = new QStackedLayout(this);

    m_contentPage = new QWidget(this);
    m_contentPage->setObjectName(QStringLiteral("dropZoneContent"));
    m_contentLayout = new QVBoxLayout(m_contentPage);
    m_contentLayout->setContentsMargins(kContentMargin, kContentMargin, kContentMargin, kContentMargin);
    m_stack->addWidget(m_contentPage);

    m_hoverPage = new QWidget(this);
    m_hoverPage->setObjectName(QStringLiteral("dropZoneHover"));
    auto *hover = new QVBoxLayout(m_hoverPage);
    hover->setSpacing(kIconGap);
    hover->addStretch(1);
    auto *icon = new QLabel(m_hoverPage);
    icon->setObjectName(QStringLiteral("dropZoneHoverIcon"));
    icon->setPixmap(lineIcon(file_icons::cloudUpload, Qt::white, kIconSize));
    icon->setAlignment(Qt::AlignCenter);
    hover->addWidget(icon);
    auto *text = new QLabel(tr2(QStringLiteral("Drop File here"), QStringLiteral("Déplacer un fichier ici")), m_hoverPage);
    text->setObjectName(QStringLiteral("dropZoneHoverText"));
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    setTextStyle(text, labelStyles::onDark);
    hover->addWidget(text);
    hover->addStretch(1);
    m_stack->addWidget(m_hoverPage);

    // Needs the content page and its layout, so it comes after both are made.
    setContent(content);
    m_stack->setCurrentWidget(m_contentPage);
}

void ImageDropZone::setZoneHeight(int height)
{
    setFixedHeight(height);
}

// The zone takes the content over as a child and deletes the one it replaces, so the caller must
// not keep using the old widget. Null leaves the page empty.
void ImageDropZone::setContent(QWidget *content)
{
    if (content == m_content)
        return;
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    if (content) {
        content->setParent(m_contentPage);
        m_contentLayout->addWidget(content);
        // QWidget::setParent() hides the widget it moves, so it has to be shown again.
        content->show();
    }
}

void ImageDropZone::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    m_stack->setCurrentWidget(hovering ? m_hoverPage : m_contentPage);
    update();
}

void ImageDropZone::dragEnterEvent(QDragEnterEvent *event)
{
    // Any drag is accepted, whatever it carries; what it holds is looked at only after the drop.
    event->acceptProposedAction();
    setHovering(true);
}

void ImageDropZone::dragMoveEvent(QDragMoveEvent *event)
{
    event->acceptProposedAction();
}

void ImageDropZone::dragLeaveEvent(QDragLeaveEvent *event)
{
    QWidget::dragLeaveEvent(event);
    setHovering(false);
}

void ImageDropZone::dropEvent(QDropEvent *event)
{
    // A drop is not followed by a leave event, so the hover page has to be left here.
    setHovering(false);
    if (!rect().contains(event->position().toPoint()))
        return;
    event->acceptProposedAction();
    const QList<QUrl> urls = event->mimeData() ? event->mimeData()->urls() : QList<QUrl>();
    if (urls.isEmpty())
        return;
    // Each drop stays a list of its own. One that arrives while a file is being read is only
    // queued, and the running loop takes it next.
    m_drops.append(urls);
    if (!m_delivering)
        spawn(deliver());
}

QCoro::Task<> ImageDropZone::deliver()
{
    const QPointer<ImageDropZone> self(this);
    // Set before the first wait, so that a drop arriving during it does not start a second loop.
    m_delivering = true;
    while (!m_drops.isEmpty()) {
        const QList<QUrl> urls = m_drops.takeFirst();
        for (const QUrl &url : urls) {
            // Ends this drop only: of a local file, a web address and another local file, the
            // first alone is delivered, then dropHandled() goes out and the next drop has its
            // turn.
            if (!url.isLocalFile())
                break;
            const QString path = url.toLocalFile();
            const FileDialogs::ChosenFile file = co_await FileDialogs::readChosenFile(path, maxSizeInBytes);
            if (!self)
                co_return;
            if (file.tooLarge) {
                // Goes out with empty bytes and the flag set, so the receiver can tell it from an
                // empty file; the files after it are still read.
                m_onDrop(DroppedFile{QByteArray(), true, QFileInfo(path).fileName()});
            } else if (file.bytes) {
                m_onDrop(DroppedFile{*file.bytes, false, QFileInfo(path).fileName()});
            } else {
                break;
            }
            // The callback may have closed what holds the zone.
            if (!self)
                co_return;
        }
        Q_EMIT dropHandled();
        if (!self)
            co_return;
    }
    // Reached only with an empty queue. The early returns skip it because the zone, and the flag
    // with it, is gone by then.
    m_delivering = false;
}

void ImageDropZone::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_hovering) {
        const QColor primary = QColor::fromRgba(primaryColor);
        painter.fillRect(rect(), primary);
        painter.setPen(QPen(primary, 2));
        // A pen is centred on its line, so insetting by half its width keeps the stroke inside: at
        // a width of 200 the right edge is drawn at 199 and covers 198 to 200. The 1 pixel pen
        // below needs 0.5.
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    } else {
        painter.setPen(QPen(QColor::fromRgba(material::grey200), 1));
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

} // namespace tabulon
