/*
 * Draws an arc whose start angle is driven by an endless animation, with a repaint at each change
 * of angle. The show and hide events start and stop that animation, so a hidden indicator causes
 * no repaints.
 */
#include "widgets/files/busy_indicator.h"

#include "ui_kit/theme.h"

#include <QPainter>
#include <QVariantAnimation>

namespace tabulon {

BusyIndicator::BusyIndicator(QWidget *parent, int size, int lineWidth)
    : QWidget(parent)
    , m_size(size)
    , m_lineWidth(lineWidth)
{
    setObjectName(QStringLiteral("busyIndicator"));
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_turn = new QVariantAnimation(this);
    m_turn->setStartValue(0);
    m_turn->setEndValue(360);
    m_turn->setDuration(1000);
    // -1 repeats without end; 360 and 0 draw the same arc, so the restart shows no jump.
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_angle = value.toInt();
        update();
    });
}

QSize BusyIndicator::sizeHint() const
{
    return QSize(m_size, m_size);
}

// Qt counts positive angles counter-clockwise, so the negated angle turns the arc clockwise: 90
// gives a start of -1440.
void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor::fromRgba(primaryColor), m_lineWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const qreal inset = m_lineWidth / 2.0;
    const QRectF arc = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Three quarters of a turn, starting where the animation stands (Qt counts 1/16 degrees).
    painter.drawArc(arc, -m_angle * 16, 270 * 16);
}

void BusyIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_turn->start();
}

void BusyIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_turn->stop();
}

} // namespace tabulon
