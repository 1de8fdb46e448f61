// The application's look as the screens draw it: the app bar, the header decoration and title, the
// text styles, and the application-wide part of the theme.

#include "ui_kit/theme.h"
#include "ui_kit/elided_label.h"
#include "ui_kit/theme_styles.h"

#include "support/screenshot.h"

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>

using namespace tabulon;

namespace {

// How many pixels of the image have this colour.
int pixelsOf(const QImage &image, QRgb colour)
{
    // Compares the whole QRgb, alpha included, so the image must be opaque and the colour carry
    // alpha 0xFF. Pixels blended at a stroke's edge do not count.
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) == colour ? 1 : 0;
    return count;
}

// How many pixels are white or nearly (the core of a white text's strokes).
int nearlyWhitePixels(const QImage &image)
{
    // A pixel counts when its weakest channel is at least 236, which keeps light but coloured
    // pixels out: (255, 240, 200) has the minimum 200 and is not counted.
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            count += std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)}) > 235 ? 1 : 0;
        }
    return count;
}

// The darkest grey level of the image (the core of a text's strokes).
int darkestLevel(const QImage &image)
{
    // Starts from white, so an image without text, or an empty one, gives 255.
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    return darkest;
}

} // namespace

TEST(ThemeTest, AppBarIsOrangeWithAWhiteTitleAtItsHeight)
{
    QWidget bar;
    QHBoxLayout *row = setUpAppBar(&bar, QStringLiteral("someBar"), QStringLiteral("someTitle"), QStringLiteral("Tabulon"));
    ASSERT_NE(row, nullptr);
    // The height asked for here is checked below against kAppBarHeight: the bar's height is set by
    // setUpAppBar, not by the caller's resize.
    bar.resize(400, 80);
    bar.show();
    EXPECT_EQ(bar.objectName(), QStringLiteral("someBar"));
    EXPECT_EQ(bar.height(), kAppBarHeight);
    auto *title = bar.findChild<QLabel *>(QStringLiteral("someTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Tabulon"));

    // Format_RGB32 makes each pixel read back with alpha 0xFF, so pixel() can be compared directly
    // with the theme's opaque colour constants.
    const QImage image = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
    tabulon::test::saveScreenshot(&bar, QStringLiteral("app-bar"));
    // Points near the top right and bottom left corners stand clear of the title and show that the
    // fill reaches both ends of the bar.
    EXPECT_EQ(image.pixel(image.width() - 2, 2), appbarColor);
    EXPECT_EQ(image.pixel(1, image.height() - 2), appbarColor);
    // The title's strokes are white on the orange.
    const QImage titleArea = image.copy(title->geometry());
    // The strokes' blended edges do not match exactly and their number depends on the font, so one
    // fully white pixel is enough.
    EXPECT_GT(pixelsOf(titleArea, appbarTextColor), 0);
}

TEST(ThemeTest, TopBarDecorationFillsTheBoxAndLinesItsBottomEdge)
{
    QWidget box;
    box.setObjectName(QStringLiteral("statusBar"));
    applyTopBarDecoration(&box);
    box.resize(200, 40);
    box.show();
    const QImage image = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(image.pixel(100, 10), topBackgroundColor);
    EXPECT_EQ(image.pixel(0, 0), topBackgroundColor);
    // The separator is one pixel thick: in a box 40 high, row 39 has its colour and row 38 is
    // background again.
    EXPECT_EQ(image.pixel(100, image.height() - 1), topSeparatorColor);
    EXPECT_EQ(image.pixel(100, image.height() - 2), topBackgroundColor);
}

TEST(ThemeTest, TopbarTitleIsSmallGreyTextCutToItsWidth)
{
    QWidget holder;
    // The label inherits this white window colour, so whatever is darker in its picture comes from
    // the text.
    holder.setAutoFillBackground(true);
    QPalette palette = holder.palette();
    palette.setColor(QPalette::Window, Qt::white);
    holder.setPalette(palette);
    auto *row = new QHBoxLayout(&holder);
    row->setContentsMargins(0, 0, 0, 0);
    const QString longTitle = QStringLiteral("A header title far too long for the narrow column it stands in");
    QLabel *title = makeTopbarTitle(longTitle, &holder);
    row->addWidget(title);
    // Far narrower than the title at 14 pixels, so the layout has to squeeze the label.
    holder.setFixedWidth(90);
    holder.show();

    // Cutting is a matter of painting: text() still gives the whole title.
    EXPECT_EQ(title->text(), longTitle);
    EXPECT_EQ(title->font().pixelSize(), 14);
    EXPECT_EQ(title->font().weight(), QFont::Normal);
    // Cut, not grown nor wrapped: it keeps the column's width on one line.
    EXPECT_LE(title->width(), 90);
    // A plain QLabel without word wrap asks for its whole text as minimum width, which would keep
    // the layout from narrowing it. The title has to ask for less.
    EXPECT_LT(title->minimumSizeHint().width(), title->fontMetrics().horizontalAdvance(longTitle));
    // Two wrapped lines would need at least twice the font's height.
    EXPECT_LT(title->height(), 2 * title->fontMetrics().height());

    const QImage image = title->grab().toImage().convertToFormat(QImage::Format_RGB32);
    tabulon::test::saveScreenshot(&holder, QStringLiteral("topbar-title"));
    // Drawn in topTextColor: nothing darker than it, and its full tone somewhere near.
    const int darkest = darkestLevel(image);
    EXPECT_GE(darkest, qGray(topTextColor) - 8);
    // There is more room upwards than downwards because thin strokes may not cover a pixel fully
    // and come out paler. For a grey level of 100 the darkest pixel may lie between 92 and 124.
    EXPECT_LE(darkest, qGray(topTextColor) + 24);
}

namespace {

// The colour of the text's core: the pixel farthest from the white behind it.
QRgb themeTextInk(const QImage &image)
{
    // Starts from white and is replaced by strictly darker pixels, so a blank picture gives white.
    // The colour itself is returned, not its grey level, so that the caller can compare each
    // channel.
    QRgb ink = qRgb(255, 255, 255);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < qGray(ink))
                ink = image.pixel(x, y);
    return ink;
}

// One style to try, with the name shown when it fails. A style whose pixelSize is not positive is
// expected to leave the label's font size as it was.
struct ThemeTextStyleCase {
    const char *name;
    LabelStyle style;
};

} // namespace

TEST(ThemeTest, ATextStyleDrawsItsColourAndSizeInsideAPageThatHasAStyleSheet)
{
    const ThemeTextStyleCase cases[] = {
        {"caption", labelStyles::caption},
        {"field error", labelStyles::fieldError},
        {"error at the label's size", labelStyles::error},
        {"danger, bold", labelStyles::danger},
        {"warning at 16", LabelStyle{material::orange, 16}},
    };
    for (const ThemeTextStyleCase &each : cases) {
        SCOPED_TRACE(each.name);
        // A page framed by a style sheet of its own: the label's style must not give way to it.
        QWidget page;
        page.setObjectName(QStringLiteral("styledPage"));
        // The selector names the page alone, so no rule of it matches the label. Still, a sheet on
        // a parent makes Qt draw its children through the style sheet style too, and that is the
        // situation tested.
        page.setStyleSheet(QStringLiteral("#styledPage { background: white; border: 1px solid #E0E0E0; }"));
        // Has the sheet's background painted on a plain QWidget, which gives the text the white
        // ground that themeTextInk relies on.
        page.setAttribute(Qt::WA_StyledBackground, true);
        auto *row = new QHBoxLayout(&page);
        auto *label = new QLabel(QStringLiteral("WMHW"), &page);
        // Taken before the style is applied, as the measure for styles that give no size.
        const QFont before = label->font();
        setTextStyle(label, each.style);
        row->addWidget(label);
        page.show();

        // The orange case expects 16 pixels. Without a size the point size must be unchanged; a
        // font sized in pixels reports -1 there, so a size set by mistake would show.
        if (each.style.pixelSize > 0)
            EXPECT_EQ(label->font().pixelSize(), each.style.pixelSize);
        else
            EXPECT_EQ(label->font().pointSizeF(), before.pointSizeF());
        EXPECT_EQ(label->font().bold(), each.style.bold);
        // Grabs the page at the label's place rather than the label, so the text is seen over the
        // page's own background.
        const QImage drawn = page.grab(label->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
        const QColor ink = QColor::fromRgb(themeTextInk(drawn));
        const QColor wanted = QColor::fromRgba(each.style.colour);
        // The tolerance of 24 per channel allows for strokes that do not cover a pixel fully,
        // while still telling the styles' hue.
        EXPECT_NEAR(ink.red(), wanted.red(), 24) << ink.name().toStdString();
        EXPECT_NEAR(ink.green(), wanted.green(), 24) << ink.name().toStdString();
        EXPECT_NEAR(ink.blue(), wanted.blue(), 24) << ink.name().toStdString();
    }
}

TEST(ThemeTest, ApplicationThemePutsDialogsOnTheirBackgroundAndButtonsOnWhite)
{
    // The style sheet belongs to the one QApplication that all tests in the process share, so it
    // is put back at the end. The checks in between are EXPECT, which go on after a failure and so
    // reach that line.
    const QString before = qApp->styleSheet();
    applyTheme(*qApp);
    {
        // Lives in a block of its own, so the dialog is gone before the application's sheet is put
        // back.
        QDialog dialog;
        auto *button = new QPushButton(QStringLiteral("OK"), &dialog);
        button->setGeometry(40, 40, 120, 40);
        dialog.resize(240, 140);
        dialog.show();
        const QImage image = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(image.pixel(5, 5), dialogBackgroundColor);
        EXPECT_EQ(image.pixel(5, image.height() - 5), dialogBackgroundColor);
        // The button covers x 40 to 159 and y 40 to 79, so this point is 8 pixels inside its left
        // edge at mid-height, clear of the border and of the centred text.
        EXPECT_EQ(image.pixel(48, 60), qRgb(255, 255, 255));
    }
    qApp->setStyleSheet(before);
}

namespace {

// One look and the colours expected of it at three points of the box. Where an edge has the same
// colour as the inside, the look draws no line there.
struct LookCase {
    Look look;
    // Whether the box has a frame and a red fill of its own, which the look takes away.
    bool framedRed;
    // What the middle of the box, its top edge and its bottom edge show over a grey100 page.
    QRgb inside;
    QRgb top;
    QRgb bottom;
};

// The box drawn with `look` in the middle of a grey100 page, as the page shows it.
QImage drawnLook(const LookCase &each)
{
    QWidget page;
    page.setAutoFillBackground(true);
    QPalette palette = page.palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(material::grey100));
    page.setPalette(palette);
    auto *box = new QFrame(&page);
    if (each.framedRed) {
        box->setFrameStyle(QFrame::Box | QFrame::Plain);
        box->setLineWidth(2);
        box->setAutoFillBackground(true);
        QPalette red = box->palette();
        // A look that failed to take this fill away would show red in the middle, a colour no case
        // expects.
        red.setColor(QPalette::Window, Qt::red);
        red.setColor(QPalette::WindowText, Qt::black);
        box->setPalette(red);
    }
    setLook(box, each.look);
    // Leaves 10 pixels of page around the box. In the returned picture row 0 is the box's top edge
    // and row 39 its bottom edge, which are the rows the test reads.
    box->setGeometry(10, 10, 100, 40);
    page.resize(120, 60);
    page.show();
    // The page is grabbed, not the box, so a look without a fill shows the grey100 behind it.
    return page.grab(box->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(ThemeTest, EveryLookDrawsItsFillAndEdgesFromTheApplicationStyleSheet)
{
    const QString before = qApp->styleSheet();
    applyTheme(*qApp);
    using namespace material;
    // For example, Card is white with grey300 at both edges, while TopBar and NoticeBar have a
    // line at the bottom alone, so their top equals their inside.
    const LookCase cases[] = {
        {Look::AppBar, false, appbarColor, appbarColor, appbarColor},
        {Look::TopBar, false, topBackgroundColor, topBackgroundColor, topSeparatorColor},
        {Look::Card, false, white, grey300, grey300},
        {Look::SmallCard, false, white, grey300, grey300},
        {Look::Outline, false, grey100, grey300, grey300},
        {Look::Placeholder, false, grey100, grey400, grey400},
        {Look::ErrorBox, false, red50, red300, red300},
        {Look::WarningBox, false, orange50, orange300, orange300},
        {Look::NoticeBar, false, orange50, orange50, orange300},
        // The style sheet draws the box, without the frame's black line or a fill of its own.
        {Look::Bare, true, grey100, grey100, grey100},
        {Look::FlushIcon, true, grey100, grey100, grey100},
        {Look::Divider, false, grey300, grey300, grey300},
        {Look::AccentLine, false, hightLightColor, hightLightColor, hightLightColor},
        {Look::Paper, false, white, white, white},
        // The fill is gone, the frame's line stays.
        {Look::Transparent, true, grey100, black, black},
    };
    for (const LookCase &each : cases) {
        SCOPED_TRACE(int(each.look));
        const QImage image = drawnLook(each);
        // QColor made from a QRgb ignores its alpha, so the comparison is of red, green and blue.
        EXPECT_EQ(QColor(image.pixel(50, 20)), QColor(each.inside));
        EXPECT_EQ(QColor(image.pixel(50, 0)), QColor(each.top));
        EXPECT_EQ(QColor(image.pixel(50, 39)), QColor(each.bottom));
    }
    qApp->setStyleSheet(before);
}

TEST(ThemeTest, LineLooksDrawTheLineOfAFrameInTheirColour)
{
    const QString before = qApp->styleSheet();
    applyTheme(*qApp);
    const struct {
        Look look;
        QRgb wanted;
    } cases[] = {
        {Look::RuleLine, material::grey300},
        // Black at 12% over white.
        {Look::FaintRuleLine, qRgb(224, 224, 224)},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(int(each.look));
        QWidget page;
        page.setAutoFillBackground(true);
        QPalette palette = page.palette();
        palette.setColor(QPalette::Window, Qt::white);
        page.setPalette(palette);
        auto *line = new QFrame(&page);
        line->setFrameShape(QFrame::HLine);
        // A plain shadow draws the line in one colour; a raised or sunken one would mix light and
        // dark shades.
        line->setFrameShadow(QFrame::Plain);
        setLook(line, each.look);
        // QFrame draws a horizontal line at mid-height, so in a frame 9 pixels high it lies on row
        // 4, the row read below.
        line->setGeometry(0, 0, 100, 9);
        page.resize(100, 9);
        page.show();
        const QColor middle = page.grab().toImage().pixelColor(50, 4);
        const QColor wanted = QColor::fromRgb(each.wanted);
        // Two levels of room take up the rounding of a translucent colour: 255 × 0.88 is 224.4,
        // which may come out as 224 or 225.
        EXPECT_NEAR(middle.red(), wanted.red(), 2) << middle.name().toStdString();
        EXPECT_NEAR(middle.green(), wanted.green(), 2) << middle.name().toStdString();
        EXPECT_NEAR(middle.blue(), wanted.blue(), 2) << middle.name().toStdString();
    }
    qApp->setStyleSheet(before);
}

TEST(ThemeTest, ADangerButtonIsRedWithWhiteTextAndPalerWhileDisabled)
{
    const QString before = qApp->styleSheet();
    applyTheme(*qApp);
    {
        QDialog dialog;
        auto *button = new QPushButton(QStringLiteral("DELETE"), &dialog);
        setLook(button, Look::DangerButton);
        button->setGeometry(20, 20, 160, 40);
        dialog.resize(200, 80);
        dialog.show();
        QImage image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Four pixels in from the left edge at mid-height, where the centred text does not reach.
        EXPECT_EQ(QColor(image.pixel(4, 20)), QColor(material::red));
        EXPECT_GT(nearlyWhitePixels(image), 0);
        button->setEnabled(false);
        // grab() paints the button anew at once, so the disabled state shows without running the
        // event loop.
        image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(QColor(image.pixel(4, 20)), QColor(material::red200));
        // The text stays white, as the button's own colours say, not the theme's disabled grey.
        EXPECT_GT(nearlyWhitePixels(image), 0);
    }
    qApp->setStyleSheet(before);
}

TEST(ThemeTest, ALookGivenToAShownWidgetRestylesIt)
{
    const QString before = qApp->styleSheet();
    applyTheme(*qApp);
    {
        QFrame box;
        box.resize(100, 40);
        setLook(&box, Look::Card);
        box.show();
        EXPECT_EQ(QColor(box.grab().toImage().pixel(50, 20)), QColor(material::white));
        // Qt does not by itself match style sheet rules again when a dynamic property they select
        // on changes, so a second look needs the shown widget to be restyled. The fill read below
        // tells whether that happened.
        setLook(&box, Look::ErrorBox);
        EXPECT_EQ(box.property("look").toString(), QStringLiteral("errorBox"));
        EXPECT_EQ(QColor(box.grab().toImage().pixel(50, 20)), QColor(material::red50));
    }
    qApp->setStyleSheet(before);
}

TEST(ThemeTest, ARoundWidgetIsCutToACircleOfItsDiameter)
{
    const QString before = qApp->styleSheet();
    applyTheme(*qApp);
    for (int diameter : kRoundDiameters) {
        SCOPED_TRACE(diameter);
        QWidget page;
        page.setAutoFillBackground(true);
        QPalette palette = page.palette();
        palette.setColor(QPalette::Window, QColor::fromRgba(material::grey100));
        page.setPalette(palette);
        auto *button = new QToolButton(&page);
        button->setFixedSize(diameter, diameter);
        // The look gives the fill and setRound the shape; the checks below need both to hold
        // together on one widget.
        setLook(button, Look::AccentDisc);
        setRound(button, diameter);
        button->move(10, 10);
        page.resize(diameter + 20, diameter + 20);
        page.show();
        const QImage image = page.grab(button->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(QColor(image.pixel(diameter / 2, diameter / 2)), QColor(appbarColor));
        // The middle of each edge is on the circle, a point near a corner outside it.
        EXPECT_EQ(QColor(image.pixel(1, diameter / 2)), QColor(appbarColor));
        EXPECT_EQ(QColor(image.pixel(diameter / 2, 1)), QColor(appbarColor));
        // A tenth of the diameter in from both sides is still outside the circle. For 40 the point
        // is (4, 4), about 22.6 from the centre with a radius of 20. Rounding down moves it nearer
        // the corner, so this holds for other diameters too.
        const int nearCorner = diameter / 10;
        EXPECT_EQ(QColor(image.pixel(nearCorner, nearCorner)), QColor(material::grey100));
        EXPECT_EQ(QColor(image.pixel(diameter - 1 - nearCorner, diameter - 1 - nearCorner)), QColor(material::grey100));
    }
    qApp->setStyleSheet(before);
}

TEST(ThemeTest, AFilledButtonTakesTheLookOfItsColourAndASheetOfItsOwnForAnyOther)
{
    const QString before = qApp->styleSheet();
    applyTheme(*qApp);
    // The themed flag says whether the colour has a look in the application's sheet. The last
    // colour has none, so its button must carry a sheet itself and no look property.
    const struct {
        QRgb colour;
        bool themed;
    } cases[] = {
        {primaryColor, true}, {appbarColor, true}, {material::orange, true}, {material::red, true}, {0xFF3F51B5, false},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(QColor::fromRgba(each.colour).name().toStdString());
        QDialog dialog;
        auto *button = new QPushButton(QStringLiteral("SAVE"), &dialog);
        styleFilledButton(button, QColor::fromRgba(each.colour));
        button->setGeometry(20, 20, 160, 40);
        dialog.resize(200, 80);
        dialog.show();
        // The two ways exclude each other: a themed button has an empty sheet and a valid
        // property, any other the reverse.
        EXPECT_EQ(button->styleSheet().isEmpty(), each.themed);
        EXPECT_EQ(button->property("look").isValid(), each.themed);
        const QImage image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(QColor(image.pixel(4, 20)), QColor(each.colour));
        EXPECT_GT(nearlyWhitePixels(image), 0);
    }
    qApp->setStyleSheet(before);
}

TEST(ThemeTest, ALookReachesTheWidgetsInsideItAndItsStates)
{
    const QString before = qApp->styleSheet();
    applyTheme(*qApp);
    {
        // A snack bar's texts and buttons: white on its colour, without the push buttons' white fill.
        QFrame bar;
        bar.setAttribute(Qt::WA_StyledBackground, true);
        setLook(&bar, Look::SuccessSnackBar);
        auto *row = new QHBoxLayout(&bar);
        auto *label = new QLabel(QStringLiteral("WMHW"), &bar);
        auto *button = new QPushButton(QStringLiteral("UNDO"), &bar);
        row->addWidget(label);
        row->addWidget(button);
        bar.resize(300, 48);
        bar.show();
        const QImage image = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Near the top edge, within the layout's margin, so the colour is the bar's own and not
        // that of a child.
        EXPECT_EQ(QColor(image.pixel(150, 2)), QColor(material::green));
        EXPECT_GT(nearlyWhitePixels(image.copy(label->geometry())), 0);
        const QImage buttonImage = image.copy(button->geometry());
        // Just inside the button's left edge: the theme's usual white button fill would show here
        // if the bar's look did not reach its children.
        EXPECT_EQ(QColor(buttonImage.pixel(2, buttonImage.height() / 2)), QColor(material::green));
        EXPECT_GT(nearlyWhitePixels(buttonImage), 0);
    }
    {
        // A chip's fill follows its checked state.
        QWidget page;
        auto *chip = new QPushButton(QStringLiteral("Mine"), &page);
        chip->setCheckable(true);
        setLook(chip, Look::Chip);
        chip->setGeometry(10, 10, 120, 32);
        page.resize(140, 52);
        page.show();
        // At mid-height and left of the centred text, so the chip's fill is read and not a letter.
        EXPECT_EQ(QColor(chip->grab().toImage().pixel(20, 16)), QColor(material::white));
        chip->setChecked(true);
        EXPECT_EQ(QColor(chip->grab().toImage().pixel(20, 16)), QColor(material::orange100));
    }
    qApp->setStyleSheet(before);
}

TEST(ThemeTest, AnElidedLabelShowsItsTextAsCharactersOnOneLineCutWithAnEllipsis)
{
    const QString markup = QStringLiteral("<b>Bold</b> and a long tail of words");
    ElidedLabel label(markup);
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.text(), markup);
    // Measured as the characters: read as rich text it would be narrower.
    EXPECT_GE(label.sizeHint().width(), label.fontMetrics().horizontalAdvance(markup));
    // A minimum width of zero lets a layout narrow the label as far as it needs.
    EXPECT_EQ(label.minimumSizeHint().width(), 0);

    // Cut: narrower than its text, it paints within its width and keeps its whole text.
    label.resize(label.fontMetrics().horizontalAdvance(QStringLiteral("<b>Bold</b> and")), 30);
    const QImage cut = label.grab().toImage();
    // A plain QLabel of the same text and size simply clips what does not fit. A different picture
    // shows that the elided label paints something else, its ellipsis.
    QLabel whole(markup);
    whole.setTextFormat(Qt::PlainText);
    whole.resize(label.size());
    EXPECT_NE(cut, whole.grab().toImage());
    EXPECT_EQ(label.text(), markup);
    tabulon::test::saveScreenshot(&label, QStringLiteral("elided-label"));
}
