#pragma once

// The picture of a picture value at a fixed height: its bytes drawn to fit, centred; without
// bytes but with a reference, a busy indicator while the store's thumbnail loads (after the view
// is drawn, at most one load at a time: a redraw during a load starts none); without either, an
// empty box. A reference that the store cannot supply shows the placeholder picture. With
// open-on-tap, a tap on the picture opens its full file by its reference
// (CustomFileViewerState::loadPage). Screens library.

#include "store/custom_file_state.h"

#include <QCache>
#include <QPixmap>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tabulon {

class BusyIndicator;
class FrontStore;

// Thumbnails already loaded and drawn, by reference, shared by the views of one list: a picture
// that scrolls back into sight, or that many rows cite, shows at once, without a load or a decode.
// Bounded by the drawn pictures' size; a reference's media never changes, so nothing goes stale.
class LoadedPictures {
public:
    struct Picture {
        QByteArray bytes;
        QPixmap picture;
    };
    // The picture drawn for the reference at this height in pixels; null when none is kept.
    const Picture *find(const QString &reference, int pixelHeight) const;
    void put(const QString &reference, int pixelHeight, QByteArray bytes, QPixmap picture);

private:
    static constexpr int kKilobytes = 32 * 1024;
    QCache<QString, Picture> m_pictures{kKilobytes};
};

class ViewImageWidget : public QWidget {
    Q_OBJECT
public:
    ViewImageWidget(std::shared_ptr<FrontStore> store, int height, CustomFileState value, bool openOnTap,
                    QWidget *parent = nullptr);
    ~ViewImageWidget() override;

    // The owner's new value: one with another reference, or with bytes of its own, replaces the
    // value shown (and loads again when it has no bytes); one with the same reference and no bytes
    // keeps the thumbnail already loaded.
    void setValue(const CustomFileState &value);
    // The value shown: the given one, or the thumbnail (or placeholder) loaded for it.
    const CustomFileState &imageState() const { return m_imageState; }
    // A thumbnail load is under way.
    bool loading() const { return m_loading; }
    // The busy indicator shows: no bytes, a reference that is not empty.
    bool showsBusy() const;
    // The picture drawn (null without bytes, or while large bytes decode).
    const QPixmap &picture() const { return m_picture; }
    int pictureHeight() const { return m_height; }

    // The bytes of the application's placeholder picture "images/image-not-found.png".
    static QByteArray placeholderBytes();

    // Where the view finds thumbnails already drawn, and keeps the ones it draws.
    void setLoadedPictures(std::shared_ptr<LoadedPictures> pictures) { m_loadedPictures = std::move(pictures); }

    QSize sizeHint() const override;

Q_SIGNALS:
    // The thumbnail, or the placeholder, replaced the value shown.
    void imageLoaded(const CustomFileState &state);
    // The picture was tapped (with or without open-on-tap).
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> loadThumbnail();
    QCoro::Task<> decodeLarge(QByteArray bytes);
    void startLoadIfNeeded();
    void showBytes();
    bool showLoaded();
    void keepLoaded();
    void placeBusy();
    int pixelHeight() const;

    std::shared_ptr<FrontStore> m_store;
    std::shared_ptr<LoadedPictures> m_loadedPictures;
    int m_height;
    bool m_openOnTap;
    CustomFileState m_imageState;
    QPixmap m_picture;
    BusyIndicator *m_busy = nullptr;
    bool m_loading = false;
    bool m_loadScheduled = false;
    // Bumped at each new value, so that a late load or decode for a former one is dropped.
    quint64 m_generation = 0;
    // The generation that shows a thumbnail loaded by its reference; 0 for none.
    quint64 m_loadedGeneration = 0;
    // The generation whose large bytes decode on a worker; 0 for none.
    quint64 m_decodingFor = 0;
    bool m_pressed = false;
};

} // namespace tabulon
