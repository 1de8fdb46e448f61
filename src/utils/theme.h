#pragma once

// The application's look: the theme set once at start, and the shared colours and header styles
// that the home screen, the list, form and camera pages and the user list draw with. Screens
// library (the colour constants alone need no widgets).

#include <QColor>
#include <QLabel>

class QApplication;
class QHBoxLayout;
class QWidget;

namespace tabulon {

// The app bar's background, behind white texts and icons.
inline constexpr QRgb appbarColor = 0xFFF57C00;
inline constexpr QRgb appbarTextColor = 0xFFFFFFFF;
inline constexpr QRgb dialogBackgroundColor = 0xFFFAFAFA;
inline constexpr QRgb topUnderlineColor = 0xFFF57C00;
inline constexpr QRgb hightLightColor = 0xFFF57C00;
inline constexpr QRgb topTextColor = 0xFF424242;
inline constexpr QRgb topSeparatorColor = 0xFFBDBDBD;
inline constexpr QRgb topBackgroundColor = 0xFFF5F5F5;
inline constexpr QRgb scaffoldBackgroundColor = 0xFFEEEEEE;
// The default accent of a list card.
inline constexpr QRgb itemBackgroundColor = 0xFF7B1FA2;
// The theme's primary colour: the home screen's view cards, its sync icon when all is well, the
// sync-state page's "Retry".
inline constexpr QRgb primaryColor = 0xFF2196F3;

// The swatches the screens draw with (icons, texts, borders, buttons of warning and danger).
namespace material {
inline constexpr QRgb red = 0xFFF44336;
inline constexpr QRgb red700 = 0xFFD32F2F;
inline constexpr QRgb orange = 0xFFFF9800;
inline constexpr QRgb blue = 0xFF2196F3;
inline constexpr QRgb green = 0xFF4CAF50;
inline constexpr QRgb deepPurple = 0xFF673AB7;
inline constexpr QRgb grey = 0xFF9E9E9E;
inline constexpr QRgb grey200 = 0xFFEEEEEE;
inline constexpr QRgb grey300 = 0xFFE0E0E0;
inline constexpr QRgb grey600 = 0xFF757575;
inline constexpr QRgb grey700 = 0xFF616161;
inline constexpr QRgb grey900 = 0xFF212121;
inline constexpr QRgb red50 = 0xFFFFEBEE;
inline constexpr QRgb red200 = 0xFFEF9A9A;
inline constexpr QRgb red300 = 0xFFE57373;
inline constexpr QRgb red900 = 0xFFB71C1C;
inline constexpr QRgb orange50 = 0xFFFFF3E0;
inline constexpr QRgb orange300 = 0xFFFFB74D;
inline constexpr QRgb orange900 = 0xFFE65100;
inline constexpr QRgb blue50 = 0xFFE3F2FD;
inline constexpr QRgb grey100 = 0xFFF5F5F5;
inline constexpr QRgb grey400 = 0xFFBDBDBD;
inline constexpr QRgb white = 0xFFFFFFFF;
inline constexpr QRgb black = 0xFF000000;
// Black at 12%: a line between rows. Black at 60%: a hint's text.
inline constexpr QRgb dividerBlack = 0x1F000000;
inline constexpr QRgb hintBlack = 0x99000000;
} // namespace material

// The frames, boxes and buttons the application's style sheet draws. A widget takes one through
// setLook; the style sheet is the one place that says how each looks.
enum class Look {
    // appbarColor behind appbarTextColor labels and tool buttons.
    AppBar,
    // topBackgroundColor with a 1-unit topSeparatorColor line at the bottom.
    TopBar,
    // White, a 1-unit grey300 edge, corners of 8 (a list's card, a settings card, a panel).
    Card,
    // The same with corners of 4 (a card inside an editor's column).
    SmallCard,
    // A grey300 edge with corners of 4 and no fill (a group of rows in an editor).
    Outline,
    // A grey400 edge with corners of 8 and no fill (a place waiting for content).
    Placeholder,
    // A failure's box: red50 behind a red300 edge, corners of 8.
    ErrorBox,
    // A warning's box: orange50 behind an orange300 edge, corners of 8.
    WarningBox,
    // A notice across a page: orange50 with an orange300 line under it.
    NoticeBar,
    // No frame at all (an icon button, a label standing inside a framed box).
    Bare,
    // No frame and no padding: an icon standing as a link beside a text.
    FlushIcon,
    // A thin grey300 line between parts of a column (a frame filled with it).
    Divider,
    // A horizontal-line frame drawn in grey300.
    RuleLine,
    // A line frame drawn in dividerBlack.
    FaintRuleLine,
    // A line in the highlight colour (under a choice, where a dragged card would land).
    AccentLine,
    // A white fill without an edge.
    Paper,
    // No fill: the parent shows through.
    Transparent,
    // A push button filled with red behind white text, a paler red while disabled.
    DangerButton,
};

// Gives `widget` the look, as its "look" property, and restyles it when it is already shown.
void setLook(QWidget *widget, Look look);

// The application's style sheet: dialogs on dialogBackgroundColor, push buttons on white, and one
// rule per Look.
QString applicationStyleSheet();

// Sets applicationStyleSheet() on the application. Called once, by the entry point and the
// screens' tests.
void applyTheme(QApplication &application);

// A label of one line that cuts its text with an ellipsis where it does not fit instead of growing
// or wrapping. The text is shown as it is, never read as rich text; text() stays whole.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = {}, QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The height of the home screen's and the pages' app bars.
inline constexpr int kAppBarHeight = 56;

// Styles `widget` as an app bar (Look::AppBar): appbarColor behind appbarTextColor texts. The
// widget's object name is kept.
void applyAppBarStyle(QWidget *widget);
// Makes `bar` an app bar kAppBarHeight high, named `objectName`, with a title label named
// `titleName` holding `title` (an ElidedLabel, size 20); gives the bar's row, in which the title
// stands last so far.
QHBoxLayout *setUpAppBar(QWidget *bar, const QString &objectName, const QString &titleName, const QString &title);

// topBarDecoration (Look::TopBar): fills the widget with topBackgroundColor and draws its bottom
// edge as a 1-unit line of topSeparatorColor.
void applyTopBarDecoration(QWidget *widget);

// A header title in the topbarTitle style: topTextColor, size 14, normal weight, one line cut with
// an ellipsis when too long. The caller owns it (through `parent`).
QLabel *makeTopbarTitle(const QString &text, QWidget *parent = nullptr);

} // namespace tabulon
