/*
 * Builds the widget tree of one list card: an outer widget for the vertical spacing, a bordered
 * box rounded on its right side, and inside it a row with a coloured accent bar followed by the
 * caller's content. The row masks its own right corners on every resize, because a child widget
 * paints over its parent's rounded border. Each widget is made with its container as parent, so
 * deleting the returned card deletes the whole tree.
 */
#include "utils/list_utils.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainterPath>
#include <QRegion>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace tabulon {

namespace {

constexpr int kVerticalSpace = 2;
constexpr int kBorderWidth = 1;
constexpr int kBoxRadius = 6;
// The radius of the border's inner edge: kBoxRadius less kBorderWidth, 6 - 1 = 5. Change the three
// together, or the mask no longer follows the border.
constexpr int kClipRadius = 5;
constexpr int kBarWidth = 3;
constexpr int kBarRadius = 4;

// The row inside the card's border: its right corners are clipped so that the content does not
// paint over the box's rounded corners.
class ClippedRow : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // A mask is fixed in widget coordinates, so it is rebuilt from the new size each time.
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        const QRectF area(QPointF(0, 0), QSizeF(event->size()));
        QPainterPath path;
        path.moveTo(area.topLeft());
        path.lineTo(area.right() - kClipRadius, area.top());
        // Angles count anticlockwise from three o'clock: from 90, a sweep of -90 runs clockwise
        // from the top to the right edge.
        path.arcTo(QRectF(area.right() - 2 * kClipRadius, area.top(), 2 * kClipRadius, 2 * kClipRadius), 90, -90);
        path.lineTo(area.right(), area.bottom() - kClipRadius);
        path.arcTo(QRectF(area.right() - 2 * kClipRadius, area.bottom() - 2 * kClipRadius, 2 * kClipRadius,
                          2 * kClipRadius),
                   0, -90);
        path.lineTo(area.bottomLeft());
        path.closeSubpath();
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
};

} // namespace

QWidget *ListUtils::getItem(QWidget *content, std::optional<QColor> accentColor, QWidget *parent)
{
    const QColor accent = accentColor.value_or(QColor::fromRgba(itemBackgroundColor));

    auto *card = new QWidget(parent);
    card->setObjectName(QStringLiteral("listCard"));
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, kVerticalSpace, 0, kVerticalSpace);
    cardLayout->setSpacing(0);

    auto *box = new QFrame(card);
    box->setObjectName(QStringLiteral("listCardBox"));
    box->setStyleSheet(QStringLiteral("#listCardBox { background-color: #FFFFFF; border: %1px solid #E0E0E0; "
                                      "border-top-right-radius: %2px; border-bottom-right-radius: %2px; }")
                           .arg(QString::number(kBorderWidth), QString::number(kBoxRadius)));
    auto *boxLayout = new QVBoxLayout(box);
    // Keeps the row off the border, which it would otherwise cover.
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
    bar->setStyleSheet(QStringLiteral("#listCardAccent { background-color: rgba(%1, %2, %3, %4); "
                                      "border-top-left-radius: %5px; border-bottom-left-radius: %5px; }")
                           .arg(QString::number(accent.red()), QString::number(accent.green()),
                                QString::number(accent.blue()), QString::number(accent.alpha()),
                                QString::number(kBarRadius)));
    rowLayout->addWidget(bar);
    // Without content the card shows the bar alone. The layout makes content a child of the row,
    // and stretch 1 gives it the width the bar leaves.
    if (content)
        rowLayout->addWidget(content, 1);
    return card;
}

} // namespace tabulon
