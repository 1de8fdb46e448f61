#pragma once

// The application's look: the theme set once at start, and the shared colours and header styles
// that the home screen, the list, form and camera pages and the user list draw with. Screens
// library (the colour constants alone need no widgets).

#include <QColor>
#include <QString>

#include <optional>

class QApplication;
class QHBoxLayout;
class QLabel;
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
inline constexpr QRgb deepPurple300 = 0xFF9575CD;
inline constexpr QRgb purple = 0xFF9C27B0;
inline constexpr QRgb amber900 = 0xFFFF6F00;
inline constexpr QRgb green700 = 0xFF388E3C;
inline constexpr QRgb grey = 0xFF9E9E9E;
inline constexpr QRgb grey50 = 0xFFFAFAFA;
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
inline constexpr QRgb blue200 = 0xFF90CAF9;
inline constexpr QRgb blue100 = 0xFFBBDEFB;
inline constexpr QRgb blue900 = 0xFF0D47A1;
inline constexpr QRgb orange100 = 0xFFFFE0B2;
inline constexpr QRgb grey800 = 0xFF424242;
inline constexpr QRgb purple100 = 0xFFE1BEE7;
inline constexpr QRgb purple900 = 0xFF4A148C;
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
    // A dialog's main button filled with a colour behind white text: primaryColor, appbarColor,
    // orange, red (without a paler disabled state).
    PrimaryFilledButton,
    AccentFilledButton,
    OrangeFilledButton,
    RedFilledButton,
    // The back arrow of a page's app bar: a large white glyph without a frame.
    AppBarArrow,
    // A snack bar in its kind's colour (black, green, red, orange) behind white texts and buttons.
    NeutralSnackBar,
    SuccessSnackBar,
    FailureSnackBar,
    WarningSnackBar,
    // A flat text that acts when clicked, grey900; the link's one deepPurple and underlined.
    TextButton,
    LinkButton,
    // A round button's fill (red, deepPurple) without an edge, grey while disabled; setRound gives
    // its corners.
    RedDisc,
    DeepPurpleDisc,
    // A blue50 fill behind an icon (round with setRound).
    PaleBlueDisc,
    // A person's initial: blue900 on blue100 (round with setRound).
    Avatar,
    // An update's notice: orange50 behind an orange edge, corners of 6.
    UpdateNotice,
    // The orange filled button with less padding, inside a notice.
    CompactOrangeFilledButton,
    // A card's action in semi-bold orange, blue or red text.
    OrangeActionText,
    BlueActionText,
    RedActionText,
    // A grey600 note without a frame; a grey600 caption of 12.
    SecondaryNote,
    CaptionText,
    // A flat button holding a row of texts, all left-aligned and frameless.
    Tile,
    // A checkable pill: a grey400 edge on white, orange100 behind the accent edge while checked.
    Chip,
    // A small pill of text: grey800 on grey200; the owner's purple900 on purple100.
    Badge,
    OwnerBadge,
    // The home screen's background (scaffoldBackgroundColor).
    Scaffold,
    // A round button on white without an edge; one without a fill, shaded under the pointer
    // (round with setRound).
    WhiteDisc,
    HoverDisc,
    // A small red count on white bold text of 10.
    AlarmBadge,
    // The home screen's spreadsheet choice: topTextColor text of 16 without a frame, its list black
    // on white.
    SpreadsheetDropDown,
    // A view's card on the home screen: white text of 16 on primaryColor, darker under the pointer.
    ViewCardButton,
    // A filled button with more room around its text: red, primaryColor.
    WideRedFilledButton,
    WidePrimaryFilledButton,
    // The app bar's menu: tall items.
    AppBarMenu,
    // The spreadsheet options' menu: white, items 48 high, grey300 dividers.
    OptionsMenu,
    // A floating action button: appbarColor without an edge (round with setRound).
    AccentDisc,
    // A filter's line edit: white, a grey400 edge, corners of 8.
    FilterField,
    // The orange pill that says a list is filtered, its texts white.
    FilterChip,
    // A person's role as a pill: white text of 11 on orange (an administrator) or blue.
    AdminRoleBadge,
    UserRoleBadge,
    // A failure's box inside a dialog: red50 behind a red200 edge, corners of 6.
    SoftErrorBox,
    // A floating button on white inside an accent ring of 2 (round with setRound).
    AccentRingDisc,
    // A list's search field: topTextColor text on white, a topSeparatorColor edge, corners of 8.
    ListSearchField,
    // White at 70% over a page that is busy.
    Veil,
    // A button in primaryColor text and edge on white, grey while disabled.
    PrimaryOutlineButton,
    // The views editor's cards (white, a grey300 edge, primaryColor while focused) and their
    // small texts.
    ViewsEditor,
    // The form views page's section headers (a grey300 line under them, grey100 while focused)
    // and their subtitles.
    FormViewsSections,
    // Round buttons of a record's header (with setRound): white inside a topSeparatorColor edge,
    // white inside a grey300 one, red, green.
    EdgedWhiteDisc,
    QuietRingDisc,
    RedRingDisc,
    GreenRingDisc,
    // The record form's white panel, corners of 12.
    FormPanel,
    // The record form's computed values: a light grey box, corners of 8.
    ComputedValues,
    // The record form's menu of views: white, items 48 high, grey200 under the pointer.
    FormViewsMenu,
    // A tool button that opens a menu without the menu's arrow.
    NoMenuIndicator,
    // The grid's menus: items 48 high (the navigation's, the column header's with grey300
    // dividers).
    GridNavigationMenu,
    GridHeaderMenu,
    // The grid's search panel: a white card with its field and its grey600 counts.
    GridSearchPanel,
    // The reason a cell's edit was refused: white text of 12 on red700.
    CellErrorTip,
    // A long text's editor: white inside a grey400 edge, corners of 4.
    ParagraphEditor,
    // The bar under the grid and its sheet tabs: grey600 names, the chosen one grey900 over a
    // primaryColor line.
    SheetTabsBar,
    SheetTabs,
    // A flat entry of a list of choices, its text left-aligned.
    MenuEntryButton,
    // A flat button holding a row, without frame, fill or padding.
    FlatRow,
    // A grey200 box, corners of 4.
    GreyCard,
    // Semi-bold buttons with more room: filled with primaryColor (grey while disabled; the
    // wizard's continue button pale blue), or primaryColor text and edge on white; the report
    // page's alike with its own disabled greys.
    TransferFilledButton,
    ContinueButton,
    TransferOutlinedButton,
    ReportFilledButton,
    ReportOutlinedButton,
    // The camera's black preview, and its capture button in the highlight colour, grey400 while
    // disabled (round with setRound).
    CameraPreview,
    CaptureDisc,
    // A flat left-aligned choice, shaded under the pointer.
    ChoiceRow,
    // A function parameter's note: italic, 11, set in by 8.
    ParameterNote,
    // An entry of a sheet of choices: grey900 text of 16 on white, grey100 under the pointer.
    SheetEntry,
    // A flat left-aligned "create" entry in primaryColor; a flat "clear" in red700.
    CreateEntryButton,
    ClearTextButton,
    // The "Edit ID" button (grey600 text of 12 inside a grey300 edge) and the field it opens.
    EditIdButton,
    EditIdField,
    // A thin vertical scroll bar: a dark rounded handle on nothing, without arrows.
    SlimScrollBar,
    // A list of cards inside a grey400 edge, corners of 8.
    CardListBox,
    // A flat semi-bold text button in primaryColor or red.
    PrimaryTextButton,
    RedTextButton,
    // An expression field's parts: its suggestions' white popup and its validation box (a faint
    // edge).
    SuggestionsPopup,
    ValidationBadge,
    // An expression field's action: a pill in the highlight colour inside a dark edge.
    ExpressionActionButton,
};

// Gives `widget` the look, as its "look" property, and restyles it when it is already shown.
void setLook(QWidget *widget, Look look);

// The filled-button look of `colour` when the theme has one (primaryColor, appbarColor, orange,
// red); nullopt for any other colour.
std::optional<Look> filledButtonLook(const QColor &colour);

// Rounds the widget's corners into a circle (or a pill) `diameter` units high, as its "round"
// property; the look gives the fill and the edge. One of kRoundDiameters.
inline constexpr int kRoundDiameters[] = {24, 35, 40, 45, 56};
void setRound(QWidget *widget, int diameter);

// The application's style sheet: dialogs on dialogBackgroundColor, push buttons on white, and one
// rule per Look.
QString applicationStyleSheet();

// Sets applicationStyleSheet() on the application. Called once, by the entry point and the
// screens' tests.
void applyTheme(QApplication &application);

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
