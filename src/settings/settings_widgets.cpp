/*
 * Draws a turning arc and builds styled frames and labels in code. An endless animation stores the
 * current angle and requests a repaint, and paintEvent turns that angle into the arc. The card and
 * the banner select their style by object name, so the border does not spread to the widgets
 * inside them.
 */
#include "settings/settings_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QVariantAnimation>

namespace tabulon {

ProgressCircle::ProgressCircle(int size, QWidget *parent, QColor color)
    : QWidget(parent)
    , m_color(color)
{
    setFixedSize(size, size);
    auto *turn = new QVariantAnimation(this);
    turn->setStartValue(0);
    turn->setEndValue(360);
    turn->setDuration(1000);
    turn->setLoopCount(-1);
    connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_angle = value.toInt();
        update();
    });
    turn->start();
}

void ProgressCircle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Read at each paint, so without a colour of its own the arc follows later palette changes.
    const QColor color = m_color.isValid() ? m_color : palette().color(QPalette::ButtonText);
    const qreal stroke = width() >= 32 ? 4 : 2;
    painter.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
    // The pen straddles the arc's edge, so half of it would be cut off without the inset: at size
    // 16 the stroke is 2, the inset 1.5 and the rectangle 13 wide.
    const qreal inset = stroke / 2 + 0.5;
    // Qt takes sixteenths of a degree, counterclockwise, so the minus sign turns the arc
    // clockwise.
    painter.drawArc(QRectF(inset, inset, width() - 2 * inset, height() - 2 * inset), -m_angle * 16, 270 * 16);
}

QFrame *makeCard(QWidget *parent, const char *objectName)
{
    auto *card = new QFrame(parent);
    const QString name = objectName ? QString::fromLatin1(objectName) : QStringLiteral("card");
    card->setObjectName(name);
    card->setStyleSheet(QStringLiteral("#%1 { background: white; border: 1px solid #E0E0E0; border-radius: 8px; }").arg(name));
    return card;
}

QLabel *makeHeading(const QString &text, QWidget *parent)
{
    auto *heading = new QLabel(text, parent);
    QFont font = heading->font();
    font.setPixelSize(18);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    return heading;
}

ErrorBanner::ErrorBanner(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("errorBanner"));
    setStyleSheet(QStringLiteral("#errorBanner { background: #FFEBEE; border: 1px solid #E57373; border-radius: 8px; }"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(20, 20));
    row->addWidget(icon, 0, Qt::AlignTop);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("errorBannerText"));
    // Markup in a message is shown as typed.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setStyleSheet(QStringLiteral("color: #D32F2F; border: none;"));
    row->addWidget(m_text, 1);
    hide();
}

// An empty string still counts as a message and shows the banner; only nullopt hides it.
void ErrorBanner::setMessage(const std::optional<QString> &message)
{
    m_text->setText(message.value_or(QString()));
    setVisible(message.has_value());
}

} // namespace tabulon
