/*
 * Follows hover and mouse events to know which part of the bar is lit or held, then paints in two
 * layers: a stored picture below and the moving parts drawn fresh above it. The event handlers
 * write the hover and press state. The paint turns that state into style flags, which also go into
 * the key that decides whether the stored picture still fits. Scrolling itself stays with
 * QScrollBar, to which the handlers pass their events.
 */
#include "views/layouts/cached_scroll_bar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>

namespace tabulon {

CachedScrollBar::CachedScrollBar(Qt::Orientation orientation, QWidget *parent) : QScrollBar(orientation, parent) {}

// Builds the option anew at each call, so the hit test sees the handle where it stands now.
// `position` is in the bar's own coordinates.
QStyle::SubControl CachedScrollBar::partAt(const QPoint &position) const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->hitTestComplexControl(QStyle::CC_ScrollBar, &option, position, this);
}

bool CachedScrollBar::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        m_hovered = partAt(static_cast<QHoverEvent *>(event)->position().toPoint());
        break;
    case QEvent::HoverLeave:
        m_hovered = QStyle::SC_None;
        break;
    default:
        break;
    }
    return QScrollBar::event(event);
}

void CachedScrollBar::mousePressEvent(QMouseEvent *event)
{
    QScrollBar::mousePressEvent(event);
    if (event->isAccepted() && (event->buttons() & (Qt::LeftButton | Qt::MiddleButton))) {
        m_pressed = partAt(event->position().toPoint());
        m_pointerOutsidePressed = false;
        update();
    }
}

void CachedScrollBar::mouseMoveEvent(QMouseEvent *event)
{
    QScrollBar::mouseMoveEvent(event);
    // A dragged handle keeps its pressed look wherever the pointer goes; for the other parts, only
    // crossing their edge repaints.
    if (m_pressed != QStyle::SC_None && m_pressed != QStyle::SC_ScrollBarSlider) {
        const bool outside = partAt(event->position().toPoint()) != m_pressed;
        if (outside != m_pointerOutsidePressed) {
            m_pointerOutsidePressed = outside;
            update();
        }
    }
}

void CachedScrollBar::mouseReleaseEvent(QMouseEvent *event)
{
    QScrollBar::mouseReleaseEvent(event);
    // On a release, buttons() no longer holds the button let go, so the pressed look lasts while
    // the other of the two is still down.
    if (!(event->buttons() & (Qt::LeftButton | Qt::MiddleButton))) {
        m_pressed = QStyle::SC_None;
        m_pointerOutsidePressed = false;
        update();
    }
}

void CachedScrollBar::paintEvent(QPaintEvent *)
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    // As the plain bar fills it in its own paint.
    option.subControls = QStyle::SC_All;
    if (m_pressed != QStyle::SC_None) {
        option.activeSubControls = m_pressed;
        if (!m_pointerOutsidePressed)
            option.state |= QStyle::State_Sunken;
    } else {
        option.activeSubControls = m_hovered;
    }
    const qreal ratio = devicePixelRatioF();
    // The handle's position enters the key only as being at a limit or not: in a range of 0 to
    // 100, moving from 40 to 41 keeps the picture, while moving from 1 to 0 draws it again.
    const GrooveKey key{size(), ratio, int(option.state), int(option.activeSubControls), palette().cacheKey(),
                        option.sliderPosition <= option.minimum, option.sliderPosition >= option.maximum};
    constexpr QStyle::SubControls buttons = QStyle::SC_ScrollBarAddLine | QStyle::SC_ScrollBarSubLine;
    // The style draws the buttons over the handle's ends: while the handle reaches one, the
    // buttons are drawn after it, else they come with the groove.
    const auto partRect = [&](QStyle::SubControl part) {
        return style()->subControlRect(QStyle::CC_ScrollBar, &option, part, this);
    };
    // Two pixels of margin let a near miss count: a handle whose last pixel is 98 grows to 100 and
    // meets a button starting there; one ending at 97 does not.
    const QRect handle = partRect(QStyle::SC_ScrollBarSlider).adjusted(-2, -2, 2, 2);
    const bool reachesButtons =
        handle.intersects(partRect(QStyle::SC_ScrollBarAddLine)) || handle.intersects(partRect(QStyle::SC_ScrollBarSubLine));
    // Each case has its own picture and key, so a handle moving to and from a button does not
    // throw the other picture away.
    Groove &groove = m_grooves[reachesButtons ? 0 : 1];
    if (groove.picture.isNull() || !(key == groove.key)) {
        // Sized in device pixels: a bar of 12 by 200 at ratio 1.5 gets 18 by 300. Setting the
        // ratio lets the style draw in the bar's usual coordinates.
        groove.picture = QPixmap((QSizeF(size()) * ratio).toSize());
        groove.picture.setDevicePixelRatio(ratio);
        groove.picture.fill(Qt::transparent);
        QStyleOptionSlider under = option;
        under.subControls &= ~QStyle::SC_ScrollBarSlider;
        if (reachesButtons)
            under.subControls &= ~buttons;
        QPainter painter(&groove.picture);
        style()->drawComplexControl(QStyle::CC_ScrollBar, &under, &painter, this);
        groove.key = key;
        ++m_grooveDraws;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, groove.picture);
    QStyleOptionSlider over = option;
    over.subControls &= reachesButtons ? (QStyle::SC_ScrollBarSlider | buttons) : QStyle::SubControls(QStyle::SC_ScrollBarSlider);
    if (over.subControls)
        style()->drawComplexControl(QStyle::CC_ScrollBar, &over, &painter, this);
}

} // namespace tabulon
