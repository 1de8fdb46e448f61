#pragma once

// A scroll bar that keeps its drawn groove and buttons as a picture and draws only its handle at
// each move (and the buttons too while the handle reaches them, as the style draws them over it). The style fills the long groove with a gradient, which the raster engine splits
// across its thread pool at every frame; the picture is drawn again only when the bar's size,
// state or palette changes. It looks exactly like a plain QScrollBar. Screens library.

#include <QPixmap>
#include <QScrollBar>
#include <QStyle>

namespace tabulon {

class CachedScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit CachedScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);

    // Times the groove was drawn anew.
    int grooveDraws() const { return m_grooveDraws; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // What the groove's look depends on: everything the style reads but the handle's place.
    struct GrooveKey {
        QSize size;
        qreal ratio = 0;
        int state = 0;
        int activeControls = 0;
        qint64 palette = 0;
        bool atStart = false;
        bool atEnd = false;
        bool operator==(const GrooveKey &) const = default;
    };

    // The part under the pointer, the part pressed and whether the pointer left it: what the
    // plain bar keeps to itself and draws from.
    QStyle::SubControl partAt(const QPoint &position) const;
    QStyle::SubControl m_hovered = QStyle::SC_None;
    QStyle::SubControl m_pressed = QStyle::SC_None;
    bool m_pointerOutsidePressed = false;

    struct Groove {
        QPixmap picture;
        GrooveKey key;
    };
    // The groove alone, and the groove with its buttons.
    Groove m_grooves[2];
    int m_grooveDraws = 0;
};

} // namespace tabulon
