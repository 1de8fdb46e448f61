// The list's scroll bar that keeps its groove drawn: it looks like a plain bar in every place,
// size and state, and moving its handle alone does not draw the groove again.

#include "views/layouts/cached_scroll_bar.h"

#include <QImage>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

using namespace tabulon;

namespace {

// A plain bar and a cached one, alike.
struct TwoBars {
    QScrollBar plain{Qt::Vertical};
    CachedScrollBar cached{Qt::Vertical};

    void apply(const std::function<void(QScrollBar &)> &change)
    {
        change(plain);
        change(cached);
    }
    ::testing::AssertionResult lookAlike()
    {
        const QImage expected = plain.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage actual = cached.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        if (expected.size() != actual.size())
            return ::testing::AssertionFailure() << "sizes differ";
        for (int y = 0; y < expected.height(); ++y) {
            for (int x = 0; x < expected.width(); ++x) {
                if (expected.pixel(x, y) != actual.pixel(x, y))
                    return ::testing::AssertionFailure() << "first different pixel at " << x << "," << y;
            }
        }
        return ::testing::AssertionSuccess();
    }
    // Where the bar's part lies, in the plain bar (both alike).
    QPoint centreOf(QStyle::SubControl part)
    {
        QStyleOptionSlider option;
        option.initFrom(&plain);
        option.orientation = Qt::Vertical;
        option.minimum = plain.minimum();
        option.maximum = plain.maximum();
        option.sliderPosition = plain.sliderPosition();
        option.sliderValue = plain.value();
        option.singleStep = plain.singleStep();
        option.pageStep = plain.pageStep();
        option.upsideDown = false;
        option.subControls = QStyle::SC_All;
        return plain.style()->subControlRect(QStyle::CC_ScrollBar, &option, part, &plain).center();
    }
};

} // namespace

TEST(CachedScrollBar, LooksLikeAPlainBarWhereverItsHandleStands)
{
    struct Case {
        const char *name;
        QSize size;
        int maximum;
        int pageStep;
        int value;
        bool enabled;
    };
    const Case cases[] = {
        {"top of a long list", {14, 600}, 100000, 600, 0, true},
        {"middle", {14, 600}, 100000, 600, 51234, true},
        {"end", {14, 600}, 100000, 600, 100000, true},
        {"large handle", {14, 600}, 900, 600, 300, true},
        {"short bar", {14, 90}, 1000, 50, 500, true},
        {"disabled", {14, 600}, 100000, 600, 51234, false},
        {"nothing to scroll", {14, 600}, 0, 600, 0, true},
    };
    TwoBars bars;
    // One cached bar through every case: what it drew for one must not show in the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bars.apply([&c](QScrollBar &bar) {
            bar.resize(c.size);
            bar.setRange(0, c.maximum);
            bar.setPageStep(c.pageStep);
            bar.setValue(c.value);
            bar.setEnabled(c.enabled);
        });
        EXPECT_TRUE(bars.lookAlike());
    }
}

TEST(CachedScrollBar, MovingTheHandleDrawsOnlyTheHandle)
{
    TwoBars bars;
    bars.apply([](QScrollBar &bar) {
        bar.resize(14, 600);
        bar.setRange(0, 100000);
        bar.setPageStep(600);
        bar.setValue(1000);
    });
    ASSERT_TRUE(bars.lookAlike());
    const int draws = bars.cached.grooveDraws();
    EXPECT_GE(draws, 1);
    for (int value : {2000, 40000, 77777, 99000}) {
        bars.apply([value](QScrollBar &bar) { bar.setValue(value); });
        EXPECT_TRUE(bars.lookAlike()) << value;
    }
    EXPECT_EQ(bars.cached.grooveDraws(), draws);
    // A new size is a new groove.
    bars.apply([](QScrollBar &bar) { bar.resize(14, 420); });
    EXPECT_TRUE(bars.lookAlike());
    EXPECT_EQ(bars.cached.grooveDraws(), draws + 1);
}

TEST(CachedScrollBar, APressedPartLooksPressedAsOnAPlainBar)
{
    TwoBars bars;
    // At the end, the down button pressed moves nothing further, however long it is held.
    bars.apply([](QScrollBar &bar) {
        bar.resize(14, 300);
        bar.setRange(0, 5000);
        bar.setPageStep(300);
        bar.setValue(5000);
        bar.show();
    });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bars.cached));
    const QPoint down = bars.centreOf(QStyle::SC_ScrollBarAddLine);
    const QPoint handle = bars.centreOf(QStyle::SC_ScrollBarSlider);
    for (QPoint at : {down, handle}) {
        bars.apply([at](QScrollBar &bar) { QTest::mousePress(&bar, Qt::LeftButton, {}, at); });
        EXPECT_TRUE(bars.lookAlike()) << "pressed at " << at.y();
        bars.apply([at](QScrollBar &bar) { QTest::mouseRelease(&bar, Qt::LeftButton, {}, at); });
        EXPECT_TRUE(bars.lookAlike()) << "released at " << at.y();
    }
}
