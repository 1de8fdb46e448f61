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
inline constexpr QRgb white = 0xFFFFFFFF;
inline constexpr QRgb black = 0xFF000000;
} // namespace material

// The application-wide part of the theme: dialogs on dialogBackgroundColor, push buttons on white.
// Called once, by the entry point and the screens' tests.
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

// Styles `widget` as an app bar: appbarColor behind appbarTextColor texts. The widget's object name
// is kept.
void applyAppBarStyle(QWidget *widget);
// Makes `bar` an app bar kAppBarHeight high, named `objectName`, with a title label named
// `titleName` holding `title` (an ElidedLabel, size 20); gives the bar's row, in which the title
// stands last so far.
QHBoxLayout *setUpAppBar(QWidget *bar, const QString &objectName, const QString &titleName, const QString &title);

// topBarDecoration: fills the widget with topBackgroundColor and draws its bottom edge as a 1-unit
// line of topSeparatorColor.
void applyTopBarDecoration(QWidget *widget);

// A header title in the topbarTitle style: topTextColor, size 14, normal weight, one line cut with
// an ellipsis when too long. The caller owns it (through `parent`).
QLabel *makeTopbarTitle(const QString &text, QWidget *parent = nullptr);

} // namespace tabulon
