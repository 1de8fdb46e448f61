#include "widgets/card_list.h"

#include "ui_kit/theme_styles.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tabulon {

namespace {

const char *const kCardIndex = "cardIndex";

} // namespace

CardList::CardList(Arguments arguments, QWidget *parent)
    : QScrollArea(parent)
    , m_arguments(std::move(arguments))
{
    const QString &name = m_arguments.name;
    setObjectName(name + QStringLiteral("Box"));
    // Its height is its hint: a page that scrolls never squeezes it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The padding keeps the square viewport clear of the rounded corners, which it would hide.
    setLook(this, Look::CardListBox);
    auto *cards = new QWidget();
    cards->setObjectName(name + QStringLiteral("Cards"));
    m_cards = new QVBoxLayout(cards);
    const int margin = m_arguments.margin;
    m_cards->setContentsMargins(margin, margin, margin, margin);
    m_cards->setSpacing(m_arguments.spacing);
    m_empty = new QLabel(m_arguments.emptyText, cards);
    m_empty->setObjectName(name + QStringLiteral("Empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    setTextStyle(m_empty, labelStyles::note);
    // The cards go before the empty text; the closing stretch keeps them at the top.
    m_cards->addWidget(m_empty, 1);
    m_cards->addStretch(0);
    setWidget(cards);

    m_dropLine = new QFrame(cards);
    m_dropLine->setObjectName(name + QStringLiteral("DropLine"));
    setLook(m_dropLine, Look::AccentLine);
    m_dropLine->hide();
}

void CardList::setCards(const QList<QWidget *> &cards, const QList<QWidget *> &handles)
{
    for (int index = m_count - 1; index >= 0; --index) {
        QWidget *old = m_cards->itemAt(index)->widget();
        m_cards->removeWidget(old);
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    m_count = int(cards.size());
    for (int index = 0; index < m_count; ++index) {
        QWidget *card = cards[index];
        m_cards->insertWidget(index, card);
        // Shown now rather than by the layout later, so that the list's height counts it.
        if (widget()->isVisible())
            card->show();
        if (QWidget *handle = handles.value(index)) {
            handle->setProperty(kCardIndex, index);
            handle->setCursor(Qt::OpenHandCursor);
            handle->installEventFilter(this);
        }
    }
    m_empty->setVisible(m_count == 0);
    m_cards->setStretch(m_cards->count() - 1, m_count == 0 ? 0 : 1);
    updateGeometry();
}

QWidget *CardList::card(int index) const
{
    return index >= 0 && index < m_count ? m_cards->itemAt(index)->widget() : nullptr;
}

int CardList::slotAt(int y) const
{
    int slot = 0;
    for (int index = 0; index < m_count; ++index) {
        const QWidget *found = m_cards->itemAt(index)->widget();
        if (found && y > found->geometry().center().y())
            slot = index + 1;
    }
    return slot;
}

QSize CardList::sizeHint() const
{
    const int width = viewport()->width();
    const int content = m_cards->hasHeightForWidth() && width > 0 ? m_cards->totalHeightForWidth(width)
                                                                  : m_cards->totalSizeHint().height();
    return {QScrollArea::sizeHint().width(),
            std::clamp(content + 2 * frameWidth(), m_arguments.minHeight, m_arguments.maxHeight)};
}

QSize CardList::minimumSizeHint() const
{
    return {QScrollArea::minimumSizeHint().width(), sizeHint().height()};
}

bool CardList::event(QEvent *event)
{
    const bool handled = QScrollArea::event(event);
    // The list's own resize (its resizeEvent sees the viewport's).
    if (event->type() == QEvent::Resize) {
        const auto *resize = static_cast<QResizeEvent *>(event);
        // The cards' height depends on the width their texts wrap in: the hint asked before this
        // width was known is asked again.
        if (resize->oldSize().width() != resize->size().width())
            updateGeometry();
        // The viewport may have kept the size that a scroll bar shown meanwhile gave it: no
        // viewport resize then brings the cards to its width, and a layout pass does.
        if (widget() && widget()->width() != viewport()->width()) {
            QEvent layout(QEvent::LayoutRequest);
            QScrollArea::event(&layout);
        }
    }
    return handled;
}

void CardList::showDropLine(int slot)
{
    int y = m_cards->contentsMargins().top() / 2;
    if (slot > 0 && slot <= m_count)
        y = m_cards->itemAt(slot - 1)->widget()->geometry().bottom() + m_cards->spacing() / 2;
    m_dropLine->setGeometry(4, y - 1, widget()->width() - 8, 2);
    m_dropLine->show();
    m_dropLine->raise();
}

bool CardList::eventFilter(QObject *watched, QEvent *event)
{
    // Only the mouse: a handle also reports its own destruction, when the list may be gone.
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return QScrollArea::eventFilter(watched, event);
    auto *handle = qobject_cast<QWidget *>(watched);
    if (!handle || !handle->property(kCardIndex).isValid())
        return QScrollArea::eventFilter(watched, event);
    const auto at = [&] { return handle->mapTo(widget(), static_cast<QMouseEvent *>(event)->position().toPoint()); };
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
            ensureVisible(point.x(), point.y(), 0, 24);
            showDropLine(slotAt(point.y()));
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (m_dragIndex >= 0) {
            const int from = std::exchange(m_dragIndex, -1);
            const int slot = slotAt(at().y());
            m_dropLine->hide();
            handle->setCursor(Qt::OpenHandCursor);
            if (slot != from && slot != from + 1 && m_arguments.onMove)
                m_arguments.onMove(from, slot);
            return true;
        }
        break;
    default:
        break;
    }
    return QScrollArea::eventFilter(watched, event);
}

} // namespace tabulon
