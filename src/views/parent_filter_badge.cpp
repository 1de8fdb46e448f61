/*
 * Draws a pill-shaped toggle by hand and sizes it to its label. The on/off state shows in two
 * places: setFilterOn puts the strike-out into the widget's font, and paintEvent chooses fill,
 * border and icon from the flag. The size hints add up the same paddings that paintEvent lays out
 * with, so a change to one has to be made in the other.
 */
#include "views/parent_filter_badge.h"

#include "ui_kit/line_icons.h"
#include "ui_kit/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace tabulon {

namespace {

constexpr int kHeight = 28;
constexpr int kIconSize = 14;
constexpr int kLeftPadding = 8;
constexpr int kGap = 4;
constexpr int kRightPadding = 10;
constexpr int kTextSize = 12;
// The tint behind the badge while the filter is on: the highlight colour, faint.
constexpr int kTintAlpha = 0x26;

} // namespace

ParentFilterBadge::ParentFilterBadge(QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("parentFilterBadge"));
    setCursor(Qt::PointingHandCursor);
    // Reached by Tab; a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    QFont badgeFont = font();
    badgeFont.setPixelSize(kTextSize);
    badgeFont.setWeight(QFont::Medium);
    setFont(badgeFont);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ParentFilterBadge::setFilterOn(bool on)
{
    // The flag starts true and the constructor sets no strike-out, so a first call with true can
    // return here and still match the look.
    if (m_filterOn == on)
        return;
    m_filterOn = on;
    QFont badgeFont = font();
    badgeFont.setStrikeOut(!on);
    setFont(badgeFont);
    update();
}

QSize ParentFilterBadge::sizeHint() const
{
    // The spare pixel leaves paintEvent's text area one wider than the label, so nothing is elided
    // at this size: a 60 wide label gives 8 + 14 + 4 + 61 + 10 = 97.
    const int textWidth = fontMetrics().horizontalAdvance(text()) + 1;
    return QSize(kLeftPadding + kIconSize + kGap + textWidth + kRightPadding, kHeight);
}

QSize ParentFilterBadge::minimumSizeHint() const
{
    // Leaves the label out, 36 in all, because paintEvent elides whatever does not fit.
    return QSize(kLeftPadding + kIconSize + kGap + kRightPadding, kHeight);
}

void ParentFilterBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The half-pixel inset puts the 1 wide pen on whole pixels inside the widget. At height 28 the
    // chip is 27 high and the radius 13.5, which makes the ends half circles.
    const QRectF chip = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = chip.height() / 2;
    const QColor highlight = QColor::fromRgba(hightLightColor);
    if (m_filterOn) {
        QColor tint = highlight;
        tint.setAlpha(kTintAlpha);
        painter.setBrush(tint);
        painter.setPen(QPen(highlight, 1));
    } else {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor::fromRgba(topSeparatorColor), 1));
    }
    painter.drawRoundedRect(chip, radius, radius);
    if (hasFocus()) {
        // Without a cleared brush the tint would be laid a second time inside the focus ring.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(highlight, 1, Qt::DotLine));
        painter.drawRoundedRect(chip.adjusted(2, 2, -2, -2), radius - 2, radius - 2);
    }

    const QColor ink = QColor::fromRgba(topTextColor);
    const int iconTop = (height() - kIconSize) / 2;
    painter.drawPixmap(QRect(kLeftPadding, iconTop, kIconSize, kIconSize),
                       lineIcon(m_filterOn ? line_icons::filter : line_icons::filterOff, ink, kIconSize));
    const QRect textArea(kLeftPadding + kIconSize + kGap, 0, width() - kLeftPadding - kIconSize - kGap - kRightPadding,
                         height());
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), Qt::ElideRight, textArea.width()));
}

} // namespace tabulon
