#pragma once

// The framed area onto which files are dropped from the desktop. It shows the content it is given
// (with a margin of 20) inside a light grey frame; while a drag hovers over it, a frame 2 wide on
// the theme's primary colour with a white cloud-upload icon and "Drop File here" instead. Each
// dropped file is read in the drop's order, one at a time, and handed to the callback before the
// next is read; a file over the media limit (maxSizeInBytes) is handed over as oversized without
// being read; a link that is not a local file, or a file that cannot be read, ends the drop.
// Screens library.

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>

class QLabel;
class QStackedLayout;
class QVBoxLayout;

namespace tabulon {

// One dropped file: its bytes, or none when it is larger than the media limit, and its name.
struct DroppedFile {
    QByteArray bytes;
    bool oversized = false;
    QString name;
};

class ImageDropZone : public QWidget {
    Q_OBJECT
public:
    using DropCallback = std::function<void(const DroppedFile &file)>;

    static constexpr int kWidth = 200;
    static constexpr int kContentMargin = 20;
    static constexpr int kIconSize = 48;

    // The zone shows `content` (it takes ownership), `width` by `height`.
    ImageDropZone(QWidget *content, DropCallback onDrop, int height, int width = kWidth, QWidget *parent = nullptr);

    // Changes the zone's height.
    void setZoneHeight(int height);
    // A drag hovers over the zone.
    bool hovering() const { return m_hovering; }
    QWidget *content() const { return m_content; }
    // Replaces the content shown (the former one is deleted).
    void setContent(QWidget *content);

Q_SIGNALS:
    // Every file of a drop was handed over, or the drop ended early.
    void dropHandled();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setHovering(bool hovering);
    QCoro::Task<> deliver();

    DropCallback m_onDrop;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_contentPage = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_hoverPage = nullptr;
    bool m_hovering = false;
    // Drops waiting for their turn: the files of one drop are read before those of the next.
    QList<QList<QUrl>> m_drops;
    bool m_delivering = false;
};

} // namespace tabulon
