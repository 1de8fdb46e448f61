/*
 * Turns the mouse and wheel events of a view's viewport into row swipes, button scrolling and
 * taps, and supplies the geometry and painting of the uncovered area. A left press stores a copy
 * of the row's card; the first decisive move fixes what the press does, and the release either
 * settles the slide or reports a tap. Open, dragged and scrolled state belongs to a single active
 * key, not a row number, so it follows the row when the lines change. Painting and hit tests share
 * areaRect() and buttonRect(), so a button is hit where it is drawn.
 */
#include "views/layouts/list_row_swipe.h"

#include "ui_kit/line_icons.h"
#include "ui_kit/theme.h"
#include "widgets/action_launcher.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tabulon {

namespace {

struct ButtonLook {
    const char *icon;
    QRgb ink;
    QRgb fill;
};

// Only a done button changes with the card's state, and only a contact button greys out for want
// of a value. The return after the switch serves unlink and any value outside the enumeration.
ButtonLook lookOf(const RowButton &button, bool done)
{
    switch (button.kind) {
    case RowButton::Kind::done:
        return done ? ButtonLook{line_icons::check, material::white, material::green} : ButtonLook{line_icons::check, primaryColor, material::white};
    case RowButton::Kind::contact:
        return {ActionLauncher::iconFor(button.actionType), button.hasValue ? primaryColor : material::grey, material::white};
    case RowButton::Kind::edit:
        return {line_icons::pencil, primaryColor, material::white};
    case RowButton::Kind::remove:
        return {line_icons::bin, material::white, material::red};
    case RowButton::Kind::unlink:
        break;
    }
    return {line_icons::linkOff, primaryColor, material::white};
}

} // namespace

ListRowSwipe::ListRowSwipe(QAbstractItemView *view, QObject *parent)
    : QObject(parent)
    , m_view(view)
{
    m_view->viewport()->installEventFilter(this);
}

void ListRowSwipe::setRowCards(RowCards cards)
{
    m_cards = std::move(cards);
}

void ListRowSwipe::setAllowed(std::function<bool()> allowed)
{
    m_allowed = std::move(allowed);
}

int ListRowSwipe::buttonsWidth(int buttons)
{
    return kButtonStep * buttons + 2 * kEndSpace;
}

double ListRowSwipe::uncoveredWidth(int buttons, int windowWidth)
{
    // In a window 400 wide the limit is 280: three buttons need 147 and get it, seven need 303 and
    // get 280.
    return std::min(double(buttonsWidth(buttons)), kWindowShare * windowWidth);
}

double ListRowSwipe::uncoveredWidth(const ListRowCard &card) const
{
    return uncoveredWidth(int(card.buttons.size()), windowWidth());
}

int ListRowSwipe::windowWidth() const
{
    return m_view->window()->width();
}

// A drag takes precedence over the open state, so an open row can be dragged shut while m_open is
// still true. The drag is clamped again because the window may have changed width since the last
// move.
double ListRowSwipe::slideOf(const ListRowCard &card) const
{
    if (m_activeKey.isEmpty() || card.key != m_activeKey)
        return 0;
    const double width = uncoveredWidth(card);
    if (m_dragSlide)
        return std::clamp(*m_dragSlide, 0.0, width);
    return m_open ? width : 0;
}

double ListRowSwipe::maxScroll(const ListRowCard &card) const
{
    // What the window's limit hides: seven buttons in a window 400 wide leave 303 - 280 = 23 to
    // scroll, and buttons that fit leave 0.
    return std::max(0.0, buttonsWidth(int(card.buttons.size())) - uncoveredWidth(card));
}

void ListRowSwipe::closeAll()
{
    if (m_activeKey.isEmpty() && !m_dragSlide)
        return;
    m_activeKey.clear();
    m_open = false;
    m_dragSlide.reset();
    m_scroll = 0;
    // The button may still be down. Without this the next move would set a drag slide again, and
    // the release could mark a row open with no active key.
    if (m_press && m_press->mode == Mode::swipe)
        m_press->mode = Mode::ignored;
    update();
}

void ListRowSwipe::update()
{
    m_view->viewport()->update();
    Q_EMIT changed();
}

QRectF ListRowSwipe::areaRect(const QRectF &rowRect, const ListRowCard &card) const
{
    // A row may be wider than the viewport; the area then stands at the viewport's edge instead of
    // the row's far end.
    const double right = std::min(rowRect.right(), double(m_view->viewport()->width()));
    const double width = uncoveredWidth(card);
    return QRectF(right - width, rowRect.top(), width, rowRect.height());
}

QRectF ListRowSwipe::buttonRect(const QRectF &rowRect, const ListRowCard &card, int button) const
{
    const QRectF area = areaRect(rowRect, card);
    // The scroll belongs to the active row; another row's buttons are placed unscrolled. Button 1
    // then starts 15 + 39 + 2 = 56 from the area's left edge.
    const double scroll = card.key == m_activeKey ? m_scroll : 0;
    const double x = area.left() + kEndSpace + button * kButtonStep + kButtonMargin - scroll;
    const double y = area.center().y() - kButtonSize / 2.0;
    return QRectF(x, y, kButtonSize, kButtonSize);
}

QRectF ListRowSwipe::rowRectOf(int row) const
{
    const QModelIndex index = m_view->model() ? m_view->model()->index(row, 0) : QModelIndex();
    return index.isValid() ? QRectF(m_view->visualRect(index)) : QRectF();
}

QRectF ListRowSwipe::buttonRectOf(int row, int button) const
{
    if (!m_cards || row < 0)
        return {};
    const QRectF rowRect = rowRectOf(row);
    if (rowRect.isNull())
        return {};
    const ListRowCard card = m_cards(row);
    if (!isOpen(card.key) || button < 0 || button >= card.buttons.size())
        return {};
    const QRectF circle = buttonRect(rowRect, card, button);
    const QRectF area = areaRect(rowRect, card);
    // A circle only partly inside the area counts as scrolled out.
    return area.contains(circle) ? circle : QRectF();
}

std::optional<int> ListRowSwipe::buttonAt(const QRectF &rowRect, const ListRowCard &card, const QPointF &at) const
{
    const QRectF area = areaRect(rowRect, card);
    // Checked first, because a button scrolled past the area's edge still has a circle there.
    // Within the area only points up to 17.5 from a centre hit, so the corners of a button's
    // square do not.
    if (!area.contains(at))
        return std::nullopt;
    for (int i = 0; i < card.buttons.size(); ++i) {
        const QRectF circle = buttonRect(rowRect, card, i);
        const QPointF centre = circle.center();
        if (std::hypot(at.x() - centre.x(), at.y() - centre.y()) <= kButtonSize / 2.0)
            return i;
    }
    return std::nullopt;
}

void ListRowSwipe::paintArea(QPainter &painter, const QRectF &rowRect, const ListRowCard &card) const
{
    const double slide = slideOf(card);
    if (slide <= 0)
        return;
    const QRectF area = areaRect(rowRect, card);
    // Only the part that the card has uncovered so far.
    const QRectF uncovered(area.right() - slide, area.top(), slide, area.height());
    painter.save();
    painter.setClipRect(uncovered, Qt::IntersectClip);
    painter.fillRect(uncovered, QColor::fromRgba(scaffoldBackgroundColor));
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (int i = 0; i < card.buttons.size(); ++i) {
        const QRectF circle = buttonRect(rowRect, card, i);
        if (!circle.intersects(uncovered))
            continue;
        const ButtonLook look = lookOf(card.buttons.at(i), card.done);
        painter.setBrush(QColor::fromRgba(look.fill));
        painter.setPen(look.fill == material::white ? QPen(QColor::fromRgba(material::grey300), 1) : QPen(Qt::NoPen));
        // Inset by half the outline's width, so that the stroke stays inside the button's square.
        painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
        const QPixmap icon = lineIcon(look.icon, QColor::fromRgba(look.ink), kIconSize);
        const QPointF corner = circle.center() - QPointF(kIconSize / 2.0, kIconSize / 2.0);
        painter.drawPixmap(corner, icon);
    }
    painter.restore();
}

// ---------------------------------------------------------------------------------------------
// Input

bool ListRowSwipe::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_view->viewport())
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    // Qt sends a double click in place of the second press, so it has to start a press too, or the
    // second of two quick taps would be lost.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        return pressed(mouse->position().toPoint());
    }
    case QEvent::MouseMove: {
        if (!m_press)
            return false;
        moved(static_cast<QMouseEvent *>(event)->position().toPoint());
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !m_press)
            return false;
        released(mouse->position().toPoint());
        return true;
    }
    case QEvent::Wheel: {
        auto *wheel = static_cast<QWheelEvent *>(event);
        return wheeled(wheel->position().toPoint(), wheel->angleDelta(), wheel->pixelDelta());
    }
    default:
        return false;
    }
}

bool ListRowSwipe::pressed(const QPoint &at)
{
    Press press;
    press.at = at;
    const QModelIndex index = m_view->indexAt(at);
    if (index.isValid() && m_cards) {
        press.row = index.row();
        press.card = m_cards(press.row);
        press.startSlide = slideOf(press.card);
        press.startScroll = press.card.key == m_activeKey ? m_scroll : 0;
        const QRectF area = areaRect(rowRectOf(press.row), press.card);
        // Compared with the current slide, not the full area: on a row slid by 60, only the last
        // 60 before the area's right edge count.
        press.onArea = press.startSlide > 0 && at.x() >= area.right() - press.startSlide;
    }
    // Stored even when no row was hit. The row is then -1, and the moves and the release are still
    // consumed but do nothing.
    m_press = press;
    m_view->setFocus(Qt::MouseFocusReason);
    return true;
}

void ListRowSwipe::moved(const QPoint &at)
{
    Press &press = *m_press;
    const QPoint distance = at - press.at;
    if (press.mode == Mode::undecided) {
        const int threshold = QApplication::startDragDistance();
        // The direction is decided once per press, and sideways must clearly win: with a threshold
        // of 10, a move of (12, 5) is sideways, (12, 12) is ignored and (6, 6) leaves it open.
        // Only a press still undecided at release is a tap.
        if (std::abs(distance.x()) >= threshold && std::abs(distance.x()) > std::abs(distance.y())) {
            if (press.row < 0) {
                press.mode = Mode::ignored;
            } else if (press.onArea && maxScroll(press.card) > 0) {
                press.mode = Mode::scroll;
            } else if ((!m_allowed || m_allowed()) && press.card.swipeOn && !press.card.buttons.isEmpty()) {
                if (press.card.key != m_activeKey) {
                    // Opening a row closes the one open.
                    closeAll();
                    // Set after closeAll(), which empties it. That call leaves this press alone
                    // because its mode is still undecided.
                    m_activeKey = press.card.key;
                    press.startSlide = 0;
                    press.startScroll = 0;
                }
                press.mode = Mode::swipe;
            } else {
                press.mode = Mode::ignored;
            }
        } else if (std::abs(distance.y()) >= threshold) {
            press.mode = Mode::ignored;
        }
    }
    if (press.mode == Mode::swipe) {
        // Always measured from the press, so steps do not add up errors: an open 147 dragged 50 to
        // the right gives 97, a closed row dragged 60 to the left gives 60.
        m_dragSlide = std::clamp(press.startSlide - distance.x(), 0.0, uncoveredWidth(press.card));
        update();
    } else if (press.mode == Mode::scroll) {
        m_scroll = std::clamp(press.startScroll - distance.x(), 0.0, maxScroll(press.card));
        update();
    }
}

void ListRowSwipe::released(const QPoint &at)
{
    const Press press = *m_press;
    // Cleared before anything is signalled, so a receiver that calls closeAll() or starts over
    // finds no press in progress.
    m_press.reset();
    if (press.mode == Mode::swipe) {
        const double slide = m_dragSlide.value_or(0);
        m_dragSlide.reset();
        // Exactly half closes: of an area of 147, a slide of 74 opens and 73 closes, whether the
        // row was open before or not.
        if (slide > uncoveredWidth(press.card) / 2) {
            m_open = true;
            update();
        } else {
            closeAll();
        }
        return;
    }
    if (press.mode != Mode::undecided || press.row < 0)
        return;
    // A tap: on a button of the open row, on the area behind the card (nothing), or on the card.
    if (press.onArea) {
        if (const std::optional<int> button = buttonAt(rowRectOf(press.row), press.card, at))
            Q_EMIT buttonTapped(press.card, *button);
        return;
    }
    Q_EMIT cardTapped(press.card);
}

bool ListRowSwipe::wheeled(const QPoint &at, const QPoint &angleDelta, const QPoint &pixelDelta)
{
    const QModelIndex index = m_view->indexAt(at);
    if (!index.isValid() || !m_cards)
        return false;
    const ListRowCard card = m_cards(index.row());
    const double slide = slideOf(card);
    const QRectF area = areaRect(rowRectOf(index.row()), card);
    // Refusing the event leaves it to the view, so the wheel still scrolls the list over the card
    // itself and over buttons that all fit.
    if (!isOpen(card.key) || at.x() < area.right() - slide || maxScroll(card) <= 0)
        return false;
    // Either wheel direction scrolls the buttons: a mouse has only the vertical one.
    double step = 0;
    // Pixel distances are used as they are when the device gives them; otherwise a notch of 120
    // moves one button step, 39. The step is subtracted, so a notch of -120 scrolls 39 further,
    // cut to maxScroll().
    if (!pixelDelta.isNull())
        step = pixelDelta.x() != 0 ? pixelDelta.x() : pixelDelta.y();
    else
        step = (angleDelta.x() != 0 ? angleDelta.x() : angleDelta.y()) / 120.0 * kButtonStep;
    m_scroll = std::clamp(m_scroll - step, 0.0, maxScroll(card));
    update();
    return true;
}

} // namespace tabulon
