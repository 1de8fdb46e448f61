/*
 * Turns mouse events on the registered handles into a move of one card, by way of an event filter
 * instead of a widget subclass. A left press stores the handle's index in m_dragIndex, each mouse
 * move scrolls the box and places the line, and the release computes the slot afresh and clears
 * the index. Moves and releases are consumed only while that index is 0 or more; otherwise they go
 * on to the base filter.
 */
#include "data_editor/card_drag.h"

#include <QFrame>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <utility>

namespace tabulon {

namespace {

const char *const kCardIndex = "cardIndex";

} // namespace

CardDrag::CardDrag(Arguments arguments, QObject *parent)
    : QObject(parent)
    , m_arguments(std::move(arguments))
{
    // The layout must already be set on its widget, since the line is made a child of that widget.
    // It is not added to the layout, so it takes no item index from the cards.
    QWidget *list = m_arguments.cards->parentWidget();
    m_dropLine = new QFrame(list);
    m_dropLine->setObjectName(m_arguments.dropLineName);
    m_dropLine->setStyleSheet(QStringLiteral("background: #F57C00;"));
    m_dropLine->hide();
}

void CardDrag::addHandle(QWidget *handle, int index)
{
    handle->setProperty(kCardIndex, index);
    handle->setCursor(Qt::OpenHandCursor);
    handle->installEventFilter(this);
}

// The comparison is strict. With cards at y 0–39, 40–79 and 80–119 the middles are 19, 59 and 99,
// so y = 65 gives slot 2 and y = 19 gives slot 0. The layout must hold at least `count` items.
int CardDrag::slotAt(const QVBoxLayout *cards, int count, int y)
{
    int slot = 0;
    for (int index = 0; index < count; ++index) {
        const QWidget *card = cards->itemAt(index)->widget();
        if (card && y > card->geometry().center().y())
            slot = index + 1;
    }
    return slot;
}

void CardDrag::showDropLine(int slot)
{
    const QVBoxLayout *cards = m_arguments.cards;
    const int count = m_arguments.count();
    int y = cards->contentsMargins().top() / 2;
    // Slot 0 keeps the middle of the top margin. Otherwise the line lies halfway into the gap
    // under the card before the slot: a bottom of 79 and a spacing of 8 give y = 83, painted on
    // rows 82 and 83.
    if (slot > 0 && slot <= count)
        y = cards->itemAt(slot - 1)->widget()->geometry().bottom() + cards->spacing() / 2;
    m_dropLine->setGeometry(4, y - 1, m_dropLine->parentWidget()->width() - 8, 2);
    m_dropLine->show();
    m_dropLine->raise();
}

bool CardDrag::eventFilter(QObject *watched, QEvent *event)
{
    // Only the mouse: a handle also reports its own destruction, when the list may be gone.
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return QObject::eventFilter(watched, event);
    auto *handle = qobject_cast<QWidget *>(watched);
    if (!handle || !handle->property(kCardIndex).isValid())
        return QObject::eventFilter(watched, event);
    QWidget *list = m_arguments.cards->parentWidget();
    const auto at = [&] { return handle->mapTo(list, static_cast<QMouseEvent *>(event)->position().toPoint()); };
    switch (type) {
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            m_dragIndex = handle->property(kCardIndex).toInt();
            handle->setCursor(Qt::ClosedHandCursor);
            return true;
        }
        break;
    case QEvent::MouseMove:
        if (m_dragIndex >= 0) {
            const QPoint point = at();
            // The point is in the list's coordinates, so scrolling here does not change the slot
            // computed from it next.
            m_arguments.box->ensureVisible(point.x(), point.y(), 0, 24);
            showDropLine(slotAt(m_arguments.cards, m_arguments.count(), point.y()));
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (m_dragIndex >= 0) {
            // Cleared before onMove runs, so the callback finds no move in progress.
            const int from = std::exchange(m_dragIndex, -1);
            const int slot = slotAt(m_arguments.cards, m_arguments.count(), at().y());
            m_dropLine->hide();
            handle->setCursor(Qt::OpenHandCursor);
            // Slots count the moved card at its old place: for card 1, slots 1 and 2 both keep the
            // order, while slot 3 puts it after card 2.
            if (slot != from && slot != from + 1 && m_arguments.onMove)
                m_arguments.onMove(from, slot);
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tabulon
