/*
 * Pins the colours and style sheets that ColorUtils hands out, and how long it keeps them. The
 * underline and label tests compare fixed values. The grid test works on caches shared by the
 * whole process, so it empties them at both ends and depends on the order of its calls: the widget
 * asked first decides the colour for later ones.
 */
#include "ui_kit/color_utils.h"

#include <QPalette>
#include <QWidget>
#include <gtest/gtest.h>

using namespace tabulon;

TEST(ColorUtilsTest, UnderlineIsGreyWithRoundedTopOrNoneWhenDisabled)
{
    // The argument says whether the field is disabled, and a disabled one has no border at all.
    EXPECT_FALSE(ColorUtils::getUnderLineBorder(true).has_value());
    const auto border = ColorUtils::getUnderLineBorder(false);
    // Stops the test here if there is no border, as the lines below dereference it.
    ASSERT_TRUE(border.has_value());
    EXPECT_EQ(border->color, QColor::fromRgba(0xFFEEEEEE));
    EXPECT_EQ(border->topRadius, 4);
    EXPECT_EQ(border->bottomRadius, 0);
    EXPECT_EQ(border->styleSheet(),
              QStringLiteral("border: none; border-bottom: 1px solid #eeeeee; border-top-left-radius: 4px; "
                             "border-top-right-radius: 4px; border-bottom-left-radius: 0px; "
                             "border-bottom-right-radius: 0px;"));
}

TEST(ColorUtilsTest, FloatingLabelIsPurpleSizeEighteen)
{
    const TextStyle style = ColorUtils::getFloatingLabelStyle();
    EXPECT_EQ(style.pixelSize, 18);
    EXPECT_EQ(style.color, QColor::fromRgba(0xFF6A1B9A));
    EXPECT_EQ(style.styleSheet(), QStringLiteral("font-size: 18px; color: #6a1b9a;"));
}

TEST(ColorUtilsTest, GridColorsComeFromTheThemeOnceEachAndAreKept)
{
    // Any earlier caller in this process may have filled the caches already.
    ColorUtils::resetCachesForTesting();
    QWidget first;
    QPalette palette = first.palette();
    palette.setColor(QPalette::Highlight, QColor::fromRgba(0xFFF57C00));
    palette.setColor(QPalette::Window, QColor::fromRgba(0xFFFAFAFA));
    first.setPalette(palette);

    // The border follows the palette's Highlight and the background its Window colour.
    EXPECT_EQ(ColorUtils::getGridBorderColor(&first), QColor::fromRgba(0xFFF57C00));
    EXPECT_EQ(ColorUtils::getGridBackground(&first), QColor::fromRgba(0xFFFAFAFA));

    QWidget second;
    QPalette other = second.palette();
    other.setColor(QPalette::Highlight, QColor::fromRgba(0xFF123456));
    other.setColor(QPalette::Window, QColor::fromRgba(0xFF000000));
    second.setPalette(other);
    // The first answers stay for the run.
    EXPECT_EQ(ColorUtils::getGridBorderColor(&second), QColor::fromRgba(0xFFF57C00));
    EXPECT_EQ(ColorUtils::getGridBackground(&second), QColor::fromRgba(0xFFFAFAFA));
    // The header colour has a cache of its own, filled at its own first call.
    EXPECT_EQ(ColorUtils::getGridHeaderBackgroundColor(&second), QColor::fromRgba(0xFF123456));
    EXPECT_EQ(ColorUtils::getGridHeaderBackgroundColor(&first), QColor::fromRgba(0xFF123456));
    // Keeps this test's made-up colours from reaching tests that run later.
    ColorUtils::resetCachesForTesting();
}
