#include "ui_kit/list_utils.h"
#include "ui_kit/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace tabulon {

namespace {

constexpr int kVerticalSpace = 2;
constexpr int kBorderWidth = 1;
constexpr int kBoxRadius = 6;
constexpr int kClipRadius = 5;
constexpr int kBarWidth = 3;
constexpr int kBarRadius = 4;

// A rectangle whose right corners are rounded at `radius`, its left ones square.
QPainterPath rightRounded(const QRectF &area, qreal radius)
{
    QPainterPath path;
    path.moveTo(area.topLeft());
    path.lineTo(area.right() - radius, area.top());
    path.arcTo(QRectF(area.right() - 2 * radius, area.top(), 2 * radius, 2 * radius), 90, -90);
    path.lineTo(area.right(), area.bottom() - radius);
    path.arcTo(QRectF(area.right() - 2 * radius, area.bottom() - 2 * radius, 2 * radius, 2 * radius), 0, -90);
    path.lineTo(area.bottomLeft());
    path.closeSubpath();
    return path;
}

// The card painted under its widgets: the box and the accent bar come from paintItem, the widgets
// above them paint nothing of their own.
class CardWidget : public QWidget {
public:
    CardWidget(const QColor &accent, QWidget *parent) : QWidget(parent), m_accent(accent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        ListUtils::paintItem(painter, QRectF(rect()), m_accent);
    }

private:
    QColor m_accent;
};

// The row inside the card's border: its right corners are clipped so that the content does not
// paint over the box's rounded corners.
class ClippedRow : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        const QRectF area(QPointF(0, 0), QSizeF(event->size()));
        setMask(QRegion(rightRounded(area, kClipRadius).toFillPolygon().toPolygon()));
    }
};

} // namespace

QRectF ListUtils::itemContentRect(const QRectF &rect)
{
    return rect.adjusted(kBorderWidth + kBarWidth, kVerticalSpace + kBorderWidth, -kBorderWidth,
                         -(kVerticalSpace + kBorderWidth));
}

QRectF ListUtils::paintItem(QPainter &painter, const QRectF &rect, const QColor &accent)
{
    const QRectF box = rect.adjusted(0, kVerticalSpace, 0, -kVerticalSpace);
    const QRectF inner = box.adjusted(kBorderWidth, kBorderWidth, -kBorderWidth, -kBorderWidth);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The border as the ring between two fills: straight edges stay on whole pixels.
    painter.setBrush(QColor::fromRgba(material::grey300));
    painter.drawPath(rightRounded(box, kBoxRadius));
    painter.setBrush(Qt::white);
    const QPainterPath innerPath = rightRounded(inner, kBoxRadius - kBorderWidth);
    painter.drawPath(innerPath);
    // The bar: a box with rounded left corners, cut to the bar's width.
    const QRectF bar(inner.left(), inner.top(), kBarWidth, inner.height());
    painter.setClipRect(bar);
    painter.setBrush(accent);
    painter.drawRoundedRect(bar.adjusted(0, 0, kBarRadius, 0), kBarRadius, kBarRadius);
    painter.restore();
    return itemContentRect(rect);
}

QWidget *ListUtils::getItem(QWidget *content, std::optional<QColor> accentColor, QWidget *parent)
{
    const QColor accent = accentColor.value_or(QColor::fromRgba(itemBackgroundColor));

    auto *card = new CardWidget(accent, parent);
    card->setObjectName(QStringLiteral("listCard"));
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, kVerticalSpace, 0, kVerticalSpace);
    cardLayout->setSpacing(0);

    // The box and the bar keep their places in the layout; the card paints them.
    auto *box = new QFrame(card);
    box->setObjectName(QStringLiteral("listCardBox"));
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(kBorderWidth, kBorderWidth, kBorderWidth, kBorderWidth);
    boxLayout->setSpacing(0);
    cardLayout->addWidget(box);

    auto *row = new ClippedRow(box);
    row->setObjectName(QStringLiteral("listCardRow"));
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    boxLayout->addWidget(row);

    auto *bar = new QFrame(row);
    bar->setObjectName(QStringLiteral("listCardAccent"));
    bar->setFixedWidth(kBarWidth);
    rowLayout->addWidget(bar);
    if (content)
        rowLayout->addWidget(content, 1);
    return card;
}

} // namespace tabulon
