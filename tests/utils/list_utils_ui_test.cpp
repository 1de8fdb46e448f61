/*
 * Checks the framed list card in its two forms: the widget that getItem builds round a content
 * widget, and the picture that paintItem draws without widgets. The widget form is tested by its
 * geometry, its mask and the colour of single pixels. The painted form is then held to the widget
 * form pixel by pixel, so a change to the look of one has to be made in the other too.
 */
#include "ui_kit/list_utils.h"
#include "ui_kit/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <gtest/gtest.h>

#include <memory>

using namespace tabulon;

namespace {

QColor pixel(QWidget *widget, int x, int y)
{
    // Renders the widget with its children at each call, so the colour is what is really painted
    // and not what a palette or style sheet says.
    return widget->grab().toImage().pixelColor(x, y);
}

} // namespace

TEST(ListUtilsTest, FramesTheContentWithSpaceBorderAndAccentBar)
{
    auto *content = new QLabel(QStringLiteral("Row content"));
    // The card owns the content as a descendant, so this pointer alone frees both.
    std::unique_ptr<QWidget> card(ListUtils::getItem(content));
    card->resize(300, 60);
    // The geometry checks below need the layout to have run, which showing the card brings about.
    card->show();

    EXPECT_EQ(card->objectName(), QStringLiteral("listCard"));
    const QMargins margins = card->layout()->contentsMargins();
    EXPECT_EQ(margins.top(), 2);
    EXPECT_EQ(margins.bottom(), 2);
    EXPECT_EQ(margins.left(), 0);
    EXPECT_EQ(margins.right(), 0);

    auto *box = card->findChild<QFrame *>(QStringLiteral("listCardBox"));
    auto *row = card->findChild<QWidget *>(QStringLiteral("listCardRow"));
    auto *bar = card->findChild<QFrame *>(QStringLiteral("listCardAccent"));
    ASSERT_TRUE(box && row && bar);
    EXPECT_TRUE(card->isAncestorOf(content));
    EXPECT_EQ(box->geometry().top(), 2);
    // 60 high, less the margins of 2 above and below, leaves 56.
    EXPECT_EQ(box->geometry().height(), 56);
    EXPECT_EQ(bar->width(), 3);
    // The bar fills the row's height; the content takes the rest of the width.
    EXPECT_EQ(bar->height(), row->height());
    // The content begins right after the bar, which covers x 0 to 2. QRect::right() is the last
    // column inside the rectangle, hence the - 1 below.
    EXPECT_EQ(content->geometry().left(), 3);
    EXPECT_EQ(content->geometry().right(), row->width() - 1);

    // Painted: the border grey at the top edge, the default purple bar, the white box.
    const QPoint barPoint = bar->mapTo(card.get(), QPoint(1, bar->height() / 2));
    EXPECT_EQ(pixel(card.get(), barPoint.x(), barPoint.y()), QColor::fromRgba(itemBackgroundColor));
    // y = 2 is the first line under the top margin, where the border runs; x = 150 is far from the
    // corners.
    EXPECT_EQ(pixel(card.get(), 150, 2), QColor::fromRgba(0xFFE0E0E0));
}

TEST(ListUtilsTest, TheAccentCanBeChosen)
{
    std::unique_ptr<QWidget> card(ListUtils::getItem(new QLabel(QStringLiteral("x")), QColor::fromRgba(0xFF2E7D32)));
    card->resize(200, 40);
    card->show();
    auto *bar = card->findChild<QFrame *>(QStringLiteral("listCardAccent"));
    ASSERT_NE(bar, nullptr);
    const QPoint barPoint = bar->mapTo(card.get(), QPoint(1, bar->height() / 2));
    EXPECT_EQ(pixel(card.get(), barPoint.x(), barPoint.y()), QColor::fromRgba(0xFF2E7D32));
}

TEST(ListUtilsTest, TheRowIsClippedOnTheRightCornersOnly)
{
    std::unique_ptr<QWidget> card(ListUtils::getItem(new QLabel(QStringLiteral("x"))));
    card->resize(200, 40);
    card->show();
    auto *row = card->findChild<QWidget *>(QStringLiteral("listCardRow"));
    ASSERT_NE(row, nullptr);
    const QRegion mask = row->mask();
    // A widget without a mask gives an empty region, which would pass the two corner checks below,
    // so that case is ruled out first.
    ASSERT_FALSE(mask.isEmpty());
    const int right = row->width() - 1;
    const int bottom = row->height() - 1;
    EXPECT_FALSE(mask.contains(QPoint(right, 0)));
    EXPECT_FALSE(mask.contains(QPoint(right, bottom)));
    EXPECT_TRUE(mask.contains(QPoint(right, row->height() / 2)));
    EXPECT_TRUE(mask.contains(QPoint(0, 0)));
    EXPECT_TRUE(mask.contains(QPoint(0, bottom)));
}

TEST(ListUtilsTest, ThePaintedCardIsTheWidgetCardAndGivesItsContentArea)
{
    const QColor accent = QColor::fromRgba(0xFF2E7D32);
    auto *content = new QWidget;
    std::unique_ptr<QWidget> card(ListUtils::getItem(content, accent));
    card->resize(240, 45);
    card->show();
    const QImage widgetCard = card->grab().toImage().convertToFormat(QImage::Format_ARGB32);

    // The image is made in device pixels and then told its ratio, so that painting uses the card's
    // own coordinates and both images have the same size.
    QImage painted(card->size() * widgetCard.devicePixelRatio(), QImage::Format_ARGB32);
    painted.setDevicePixelRatio(widgetCard.devicePixelRatio());
    // The margins of the card show the window colour in the grab, so the image needs the same
    // background.
    painted.fill(card->palette().color(QPalette::Window));
    QRectF area;
    {
        // The painter lives in a block of its own so that it has finished with the image before
        // the comparison.
        QPainter painter(&painted);
        area = ListUtils::paintItem(painter, QRectF(0, 0, 240, 45), accent);
    }
    EXPECT_EQ(painted, widgetCard);
    // The area is where the widget card puts its content.
    EXPECT_EQ(area, QRectF(content->mapTo(card.get(), QPoint(0, 0)), QSizeF(content->size())));
    EXPECT_EQ(ListUtils::itemContentRect(QRectF(0, 0, 240, 45)), area);
    // For a card of 240 × 45: left 1 of border + 3 of bar = 4, top 2 of margin + 1 of border = 3,
    // width 240 - 4 - 1 = 235, height 45 - 3 - 3 = 39.
    EXPECT_EQ(area, QRectF(4, 3, 235, 39));
}
