/*
 * Builds the application's one style sheet from a table of looks and marks widgets so that its
 * rules reach them. applicationStyleSheet() turns each row of kLookRules into rules selected by
 * the row's name, with the colours put in by withColours(), and applyTheme() installs the text.
 * setLook() and setRound() then only set a dynamic property and have the style read it again, so a
 * widget changes its appearance without a sheet of its own. The bar helpers build on setLook(),
 * and ElidedLabel draws their titles on one line, shortened to the room there is.
 */
#include "ui_kit/theme.h"
#include "ui_kit/elided_label.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QStringList>
#include <QStyle>

#include <algorithm>
#include <initializer_list>
#include <iterator>

namespace tabulon {

namespace {

// Gives "#rrggbb" and drops the alpha: 0xFFE0E0E0 becomes "#e0e0e0". Use it for opaque colours;
// cssColour() handles the others.
QString hex(QRgb colour)
{
    return QColor::fromRgba(colour).name(QColor::HexRgb);
}

} // namespace

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QLabel(parent)
{
    // Plain text also keeps the size hints from measuring markup as rich text.
    setTextFormat(Qt::PlainText);
    setText(text);
}

// A width of 0 lets a layout squeeze the label below its text, which paintEvent() then shortens;
// QLabel's own minimum would keep the window at least as wide as the title. The height is still
// QLabel's.
QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

// Takes the place of QLabel's painting, so a frame, margin, indent or pixmap set on the label does
// not show; text, alignment, font, palette and contents margins do count.
void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Both ways of colouring a title end in this role: makeTopbarTitle() sets it in the palette,
    // and a `color` in the style sheet is written to the widget's palette when the style polishes
    // it.
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    // A copy: text() keeps its line breaks and full length for callers such as Page::title().
    QString line = text();
    // One line: a line break would otherwise start a second, clipped line.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Text that fits comes back unchanged; otherwise its end gives way to an ellipsis. Worked out
    // on each paint, so a resize needs no further code.
    const QString shown = fontMetrics().elidedText(line, Qt::ElideRight, area.width());
    painter.drawText(area, int(alignment()) | Qt::TextSingleLine, shown);
}

namespace {

// One rule of a look: `suffixes` (separated by '|') follow the look's selector, "" for the widget
// itself, ":disabled" for a state, "::item" for a part, " QLabel" for the widgets inside it.
struct LookPart {
    // The space that starts " QLabel" is part of the selector and must be repeated after each '|',
    // since the look's selector is put before every piece: " QLabel| QToolButton" styles labels
    // and tool buttons inside the widget, whereas "QLabel" without the space would run into the
    // selector before it.
    const char *suffixes;
    const char *declarations;
};

struct LookRule {
    Look look;
    // Written to the widget's "look" property and into the selector, which are compared as text.
    // Two rows with one name would both style the widget.
    const char *name;
    // In the parts' declarations %1, %2… stand for `colours` in order.
    std::initializer_list<QRgb> colours;
    // An initializer_list only points at its elements. They last here because the table is static;
    // a LookRule built inside a function must not outlive the braces it was built from.
    std::initializer_list<LookPart> parts;
};

// Shared by the four looks that filledButtonLook() can give, which differ in %1 only. Without a
// ":disabled" part, a disabled button keeps this fill and its white text, since the look wins over
// the general QPushButton:disabled rule.
constexpr const char *kFilledButton = "background: %1; color: white; border: none; border-radius: 4px; padding: 6px 14px;";

// As kFilledButton with larger padding: 8 and 18 against 6 and 14, which makes a button 4 pixels
// taller and 8 wider around the same text.
constexpr const char *kWideFilledButton = "background: %1; color: white; border: none; border-radius: 4px; padding: 8px 18px;";

// Semi-bold texts with room around them: filled with %1, or %1 text and edge on white.
constexpr const char *kBoldFilledButton =
    "background: %1; color: white; border: none; border-radius: 4px; padding: 8px 18px; font-weight: 600;";
// %1 stands twice, for text and edge, and withColours() fills both. The looks built on it add a
// ":disabled" part that changes the text to %2 and the edge to %3; the white background stays.
constexpr const char *kBoldOutlinedButton =
    "background: white; color: %1; border: 1px solid %1; border-radius: 4px; padding: 8px 18px; font-weight: 600;";

// A flat text in %1, semi-bold.
constexpr const char *kFlatTextButton = "border: none; background: transparent; padding: 6px 8px; color: %1; font-weight: 500;";

// A snack bar: its kind's colour behind white texts and buttons.
constexpr std::initializer_list<LookPart> kSnackBar = {
    {"", "background: %1; border-radius: 4px;"},
    {" QLabel| QPushButton| QToolButton", "color: white; background: transparent; border: none; font-size: 14px;"},
};

// A round button filled with %1, with %2 while disabled; setRound gives its corners.
constexpr std::initializer_list<LookPart> kDisc = {{"", "background: %1; border: none;"}, {":disabled", "background: %2;"}};

// A small pill: %1 on %2.
constexpr std::initializer_list<LookPart> kBadge = {
    {"", "color: %1; background: %2; border-radius: 9px; padding: 1px 8px; font-size: 11px; font-weight: 500;"}};

// A person's role: white text of 11 on %1.
constexpr std::initializer_list<LookPart> kRoleBadge = {
    {"", "background: %1; color: white; border-radius: 8px; padding: 1px 8px; font-size: 11px;"}};

// The looks come after the application's general rules and name a type (QWidget), so that a look
// wins over them where both reach a widget (a push button's :disabled colour) as a widget's own
// style sheet did.
const LookRule kLookRules[] = {
    {Look::AppBar, "appBar", {appbarColor, appbarTextColor}, {{"", "background: %1;"}, {" QLabel| QToolButton", "color: %2;"}}},
    {Look::TopBar, "topBar", {topBackgroundColor, topSeparatorColor}, {{"", "background: %1; border: none; border-bottom: 1px solid %2;"}}},
    {Look::Card, "card", {material::white, material::grey300}, {{"", "background: %1; border: 1px solid %2; border-radius: 8px;"}}},
    {Look::SmallCard, "smallCard", {material::white, material::grey300}, {{"", "background: %1; border: 1px solid %2; border-radius: 4px;"}}},
    {Look::Outline, "outline", {material::grey300}, {{"", "border: 1px solid %1; border-radius: 4px;"}}},
    {Look::Placeholder, "placeholder", {material::grey400}, {{"", "border: 1px solid %1; border-radius: 8px;"}}},
    {Look::ErrorBox, "errorBox", {material::red50, material::red300}, {{"", "background: %1; border: 1px solid %2; border-radius: 8px;"}}},
    {Look::WarningBox, "warningBox", {material::orange50, material::orange300}, {{"", "background: %1; border: 1px solid %2; border-radius: 8px;"}}},
    {Look::NoticeBar, "noticeBar", {material::orange50, material::orange300}, {{"", "background: %1; border-bottom: 1px solid %2;"}}},
    {Look::Bare, "bare", {}, {{"", "border: none;"}}},
    {Look::FlushIcon, "flushIcon", {}, {{"", "border: none; padding: 0;"}}},
    {Look::Divider, "divider", {material::grey300}, {{"", "background: %1;"}}},
    {Look::RuleLine, "ruleLine", {material::grey300}, {{"", "color: %1;"}}},
    {Look::FaintRuleLine, "faintRuleLine", {material::dividerBlack}, {{"", "color: %1;"}}},
    {Look::AccentLine, "accentLine", {hightLightColor}, {{"", "background: %1; border: none;"}}},
    {Look::Paper, "paper", {material::white}, {{"", "background: %1;"}}},
    {Look::Transparent, "transparent", {}, {{"", "background: transparent;"}}},
    {Look::DangerButton, "dangerButton", {material::red, material::red200},
     {{"", "background: %1; color: white; border: none; border-radius: 4px; padding: 6px 14px;"}, {":disabled", "background: %2;"}}},
    {Look::PrimaryFilledButton, "primaryFilledButton", {primaryColor}, {{"", kFilledButton}}},
    {Look::AccentFilledButton, "accentFilledButton", {appbarColor}, {{"", kFilledButton}}},
    {Look::OrangeFilledButton, "orangeFilledButton", {material::orange}, {{"", kFilledButton}}},
    {Look::RedFilledButton, "redFilledButton", {material::red}, {{"", kFilledButton}}},
    {Look::AppBarArrow, "appBarArrow", {}, {{"", "color: white; font-size: 20px; border: none;"}}},
    {Look::NeutralSnackBar, "neutralSnackBar", {material::black}, kSnackBar},
    {Look::SuccessSnackBar, "successSnackBar", {material::green}, kSnackBar},
    {Look::FailureSnackBar, "failureSnackBar", {material::red}, kSnackBar},
    {Look::WarningSnackBar, "warningSnackBar", {material::orange}, kSnackBar},
    {Look::TextButton, "textButton", {material::grey900},
     {{"", "border: none; background: transparent; padding: 4px 0; text-align: left; color: %1;"}}},
    {Look::LinkButton, "linkButton", {material::deepPurple},
     {{"", "border: none; background: transparent; padding: 4px 0; text-align: left; color: %1; text-decoration: underline;"}}},
    {Look::RedDisc, "redDisc", {material::red, material::grey}, kDisc},
    {Look::DeepPurpleDisc, "deepPurpleDisc", {material::deepPurple, material::grey}, kDisc},
    {Look::PaleBlueDisc, "paleBlueDisc", {material::blue50}, {{"", "background: %1;"}}},
    {Look::Avatar, "avatar", {material::blue100, material::blue900}, {{"", "background: %1; color: %2; border: none;"}}},
    {Look::UpdateNotice, "updateNotice", {material::orange50, material::orange}, {{"", "background: %1; border: 1px solid %2; border-radius: 6px;"}}},
    {Look::CompactOrangeFilledButton, "compactOrangeFilledButton", {material::orange},
     {{"", "background: %1; color: white; border: none; border-radius: 4px; padding: 6px 12px;"}}},
    {Look::OrangeActionText, "orangeActionText", {material::orange}, {{"", "color: %1; font-weight: 600;"}}},
    {Look::BlueActionText, "blueActionText", {material::blue}, {{"", "color: %1; font-weight: 600;"}}},
    {Look::RedActionText, "redActionText", {material::red}, {{"", "color: %1; font-weight: 600;"}}},
    {Look::SecondaryNote, "secondaryNote", {material::grey600}, {{"", "color: %1; border: none;"}}},
    {Look::CaptionText, "captionText", {material::grey600}, {{"", "color: %1; font-size: 12px;"}}},
    // A frame without selector reached the tile's texts too.
    {Look::Tile, "tile", {}, {{"| *", "text-align: left; border: none;"}}},
    {Look::Chip, "chip", {material::grey400, material::orange100, hightLightColor},
     {{"", "border: 1px solid %1; border-radius: 14px; padding: 4px 12px; background: white;"},
      {":checked", "background: %2; border-color: %3;"}}},
    {Look::Badge, "badge", {material::grey800, material::grey200}, kBadge},
    {Look::OwnerBadge, "ownerBadge", {material::purple900, material::purple100}, kBadge},
    {Look::Scaffold, "scaffold", {scaffoldBackgroundColor}, {{"", "background: %1;"}}},
    {Look::WhiteDisc, "whiteDisc", {}, {{"", "background: white; border: none;"}}},
    {Look::HoverDisc, "hoverDisc", {}, {{"", "border: none;"}, {":hover", "background: rgba(0, 0, 0, 20);"}}},
    {Look::AlarmBadge, "alarmBadge", {material::red},
     {{"", "background: %1; color: white; border-radius: 8px; font-size: 10px; font-weight: bold;"}}},
    {Look::SpreadsheetDropDown, "spreadsheetDropDown", {topTextColor},
     {{"", "border: none; background: transparent; color: %1; font-size: 16px; padding: 2px 4px;"},
      {" QAbstractItemView", "color: black; background: white; font-size: 16px;"}}},
    {Look::ViewCardButton, "viewCardButton", {primaryColor, QColor::fromRgba(primaryColor).darker(115).rgba()},
     {{"", "background: %1; color: white; border: none; border-radius: 8px; font-size: 16px; padding: 12px;"},
      {":hover", "background: %2;"}}},
    {Look::WideRedFilledButton, "wideRedFilledButton", {material::red}, {{"", kWideFilledButton}}},
    {Look::WidePrimaryFilledButton, "widePrimaryFilledButton", {primaryColor}, {{"", kWideFilledButton}}},
    {Look::AppBarMenu, "appBarMenu", {}, {{"::item", "padding: 14px 24px 14px 8px;"}, {"::icon", "padding-left: 12px;"}}},
    {Look::OptionsMenu, "optionsMenu", {material::grey, material::grey200, material::grey300},
     {{"", "background: white; padding: 0px;"},
      {"::item", "height: 48px; padding: 0px 16px 0px 8px; color: black;"},
      {"::item:disabled", "color: %1;"},
      {"::item:selected", "background: %2;"},
      {"::icon", "padding-left: 16px;"},
      {"::separator", "height: 1px; margin: 7px 0px 8px 0px; background: %3;"}}},
    {Look::AccentDisc, "accentDisc", {appbarColor}, {{"", "background: %1; border: none;"}}},
    {Look::FilterField, "filterField", {material::grey400},
     {{"", "background: white; border: 1px solid %1; border-radius: 8px; padding: 0 8px;"}}},
    {Look::FilterChip, "filterChip", {material::orange}, {{"", "background: %1; border-radius: 10px;"}, {" QLabel", "color: white;"}}},
    {Look::AdminRoleBadge, "adminRoleBadge", {material::orange}, kRoleBadge},
    {Look::UserRoleBadge, "userRoleBadge", {material::blue}, kRoleBadge},
    {Look::SoftErrorBox, "softErrorBox", {material::red50, material::red200},
     {{"", "background: %1; border: 1px solid %2; border-radius: 6px;"}}},
    {Look::AccentRingDisc, "accentRingDisc", {hightLightColor}, {{"", "background: white; border: 2px solid %1;"}}},
    {Look::ListSearchField, "listSearchField", {topTextColor, topSeparatorColor},
     {{"", "background: white; color: %1; border: 1px solid %2; border-radius: 8px; padding: 0 6px;"}}},
    {Look::Veil, "veil", {0xB3FFFFFF}, {{"", "background: %1;"}}},
    {Look::PrimaryOutlineButton, "primaryOutlineButton", {primaryColor, material::grey, material::grey400},
     {{"", "background: white; color: %1; border: 1px solid %1; border-radius: 4px; padding: 6px 14px;"},
      {":disabled", "color: %2; border-color: %3;"}}},
    {Look::ViewsEditor, "viewsEditor", {material::grey300, primaryColor, material::grey600},
     {{" #viewCard", "background: white; border: 1px solid %1; border-radius: 8px;"},
      {" #viewCard:focus", "border-color: %2;"},
      {" QLabel#viewCardSheet", "color: %3; font-size: 12px;"},
      {" QLabel#viewCardDetail", "font-size: 12px;"}}},
    {Look::FormViewsSections, "formViewsSections", {material::grey300, material::grey100, material::grey600},
     {{" #formViewsSectionHeader", "border-bottom: 1px solid %1;"},
      {" #formViewsSectionHeader:focus", "background: %2;"},
      {" QLabel#formViewsSectionSubtitle", "color: %3; font-size: 12px;"}}},
    {Look::EdgedWhiteDisc, "edgedWhiteDisc", {topSeparatorColor}, {{"", "background: white; border: 1px solid %1;"}}},
    {Look::QuietRingDisc, "quietRingDisc", {material::grey300}, {{"", "background: white; border: 1px solid %1;"}}},
    {Look::RedRingDisc, "redRingDisc", {material::red}, {{"", "background: %1; border: 1px solid %1;"}}},
    {Look::GreenRingDisc, "greenRingDisc", {material::green}, {{"", "background: %1; border: 1px solid %1;"}}},
    {Look::FormPanel, "formPanel", {}, {{"", "background: white; border-radius: 12px;"}}},
    {Look::ComputedValues, "computedValues", {0xFFF0F0F0}, {{"", "background: %1; border-radius: 8px;"}}},
    {Look::FormViewsMenu, "formViewsMenu", {material::grey200},
     {{"", "background: white;"},
      {"::item", "height: 48px; padding: 0px 24px 0px 16px; color: black;"},
      {"::item:selected", "background: %1;"}}},
    {Look::NoMenuIndicator, "noMenuIndicator", {}, {{"::menu-indicator", "image: none;"}}},
    {Look::GridNavigationMenu, "gridNavigationMenu", {}, {{"::item", "min-height: 48px; padding: 0px 24px 0px 12px;"}, {"::icon", "padding-left: 12px;"}}},
    {Look::GridHeaderMenu, "gridHeaderMenu", {material::grey300},
     {{"::item", "min-height: 48px; padding: 0px 24px 0px 8px;"},
      {"::icon", "padding-left: 16px;"},
      {"::separator", "height: 1px; margin: 8px 0px; background: %1;"}}},
    {Look::GridSearchPanel, "gridSearchPanel", {material::grey300, material::grey, material::grey600},
     {{"", "background: white; border: 1px solid %1; border-radius: 8px;"},
      {" QLineEdit#searchField", "border: 1px solid %2; border-radius: 4px; padding: 6px 8px; background: white;"},
      {" QLineEdit#searchField:focus", "border: 2px solid palette(highlight); padding: 5px 7px;"},
      {" QLabel#searchStatus| QLabel#searchPosition", "color: %3; font-size: 12px;"}}},
    {Look::CellErrorTip, "cellErrorTip", {material::red700}, {{"", "color: white; background: %1; border-radius: 2px; font-size: 12px;"}}},
    {Look::ParagraphEditor, "paragraphEditor", {material::grey400},
     {{"", "background: white; border: 1px solid %1; border-radius: 4px; padding: 4px;"}}},
    {Look::SheetTabsBar, "sheetTabsBar", {material::grey100, material::grey300}, {{"", "background: %1; border-top: 1px solid %2;"}}},
    {Look::SheetTabs, "sheetTabs", {material::grey600, material::grey900, primaryColor},
     {{"::tab", "height: 44px; padding: 0px 2px 0px 12px; color: %1; font-size: 14px; background: transparent; border: none;"
                " border-bottom: 3px solid transparent;"},
      {"::tab:selected", "color: %2; border-bottom: 3px solid %3;"}}},
    {Look::MenuEntryButton, "menuEntryButton", {}, {{"", "text-align: left; padding: 0 12px;"}}},
    {Look::FlatRow, "flatRow", {}, {{"", "border: none; background: transparent; padding: 0;"}}},
    {Look::GreyCard, "greyCard", {material::grey200}, {{"", "background: %1; border-radius: 4px;"}}},
    {Look::TransferFilledButton, "transferFilledButton", {primaryColor, material::grey300, material::grey},
     {{"", kBoldFilledButton}, {":disabled", "background: %2; color: %3;"}}},
    // The white progress circle stays visible on the busy button.
    {Look::ContinueButton, "continueButton", {primaryColor, material::blue200, material::grey},
     {{"", kBoldFilledButton}, {":disabled", "background: %2; color: %3;"}}},
    {Look::TransferOutlinedButton, "transferOutlinedButton", {primaryColor, material::grey, material::grey300},
     {{"", kBoldOutlinedButton}, {":disabled", "color: %2; border-color: %3;"}}},
    {Look::ReportFilledButton, "reportFilledButton", {primaryColor, material::grey400},
     {{"", kBoldFilledButton}, {":disabled", "background: %2;"}}},
    {Look::ReportOutlinedButton, "reportOutlinedButton", {primaryColor, material::grey, material::grey400},
     {{"", kBoldOutlinedButton}, {":disabled", "color: %2; border-color: %3;"}}},
    {Look::CameraPreview, "cameraPreview", {}, {{"", "background: black;"}}},
    {Look::CaptureDisc, "captureDisc", {hightLightColor, material::grey400}, {{"", "border: none; background: %1;"}, {":disabled", "background: %2;"}}},
    {Look::ChoiceRow, "choiceRow", {}, {{"", "text-align: left; padding: 6px 8px; border: none;"}, {":hover", "background: rgba(0, 0, 0, 20);"}}},
    {Look::ParameterNote, "parameterNote", {}, {{"", "font-style: italic; font-size: 11px; margin-left: 8px;"}}},
    {Look::SheetEntry, "sheetEntry", {material::grey900, material::grey100},
     {{"", "text-align: left; padding-left: 16px; border: none; font-size: 16px; color: %1; background: white;"},
      {":hover", "background: %2;"}}},
    {Look::CreateEntryButton, "createEntryButton", {primaryColor}, {{"", "text-align: left; color: %1; border: none; padding: 6px 4px;"}}},
    {Look::ClearTextButton, "clearTextButton", {material::red700}, {{"", "color: %1; border: none; padding: 6px 8px;"}}},
    {Look::EditIdButton, "editIdButton", {material::grey300, material::grey600},
     {{"", "border: 1px solid %1; border-radius: 4px; padding: 8px; spacing: 6px; color: %2; font-size: 12px; background: transparent;"}}},
    {Look::EditIdField, "editIdField", {},
     {{"", "border: 1px solid black; border-radius: 4px; padding: 4px 8px; font-size: 12px; background: white;"}}},
    {Look::SlimScrollBar, "slimScrollBar", {},
     {{":vertical", "width: 12px; background: transparent; margin: 0;"},
      {"::handle:vertical", "background: rgba(0, 0, 0, 110); border-radius: 6px; min-height: 24px;"},
      {"::handle:vertical:hover", "background: rgba(0, 0, 0, 150);"},
      {"::add-line:vertical|::sub-line:vertical", "height: 0;"},
      {"::add-page:vertical|::sub-page:vertical", "background: transparent;"}}},
    // The padding keeps the square viewport clear of the rounded corners, which it would hide.
    {Look::CardListBox, "cardListBox", {material::grey400},
     {{"", "border: 1px solid %1; border-radius: 8px; padding: 3px; background: transparent;"}}},
    {Look::PrimaryTextButton, "primaryTextButton", {primaryColor}, {{"", kFlatTextButton}}},
    {Look::RedTextButton, "redTextButton", {material::red}, {{"", kFlatTextButton}}},
    {Look::SuggestionsPopup, "suggestionsPopup", {}, {{"", "background: white; border-radius: 8px;"}}},
    {Look::ValidationBadge, "validationBadge", {material::dividerBlack},
     {{"", "background: transparent; border: 1px solid %1; border-radius: 8px;"}}},
    {Look::ExpressionActionButton, "expressionActionButton", {0x61000000},
     {{"", "border: 1px solid %1; border-radius: 16px; padding: 5px 10px; color: palette(highlight);"},
      {":hover", "background: rgba(0, 0, 0, 15);"}}},
};

// A colour as a style sheet reads it: see-through ones as rgba().
QString cssColour(QRgb colour)
{
    // hex() would lose the alpha. The last number runs from 0 to 255, as in the rgba() texts of
    // the table: 0xB3FFFFFF becomes rgba(255, 255, 255, 179), 0x61000000 becomes rgba(0, 0, 0,
    // 97).
    if (qAlpha(colour) == 255)
        return hex(colour);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(qRed(colour)).arg(qGreen(colour)).arg(qBlue(colour)).arg(qAlpha(colour));
}

// Replaces by number rather than through QString::arg(), which would hand the first colour to the
// lowest marker present. In kDisc's ":disabled" part that is %2, so the disc would get its enabled
// colour. A marker without a colour stays in the text; a colour without a marker is not used.
QString withColours(const char *declarations, std::initializer_list<QRgb> colours)
{
    QString text = QString::fromLatin1(declarations);
    int index = 0;
    // Every occurrence of a marker is replaced. The colours put in hold no percent sign, so a
    // later turn cannot alter them. The rows have three colours at most; with ten, the turn for %1
    // would also hit the start of %10.
    for (QRgb colour : colours)
        text.replace(QLatin1Char('%') + QString::number(++index), cssColour(colour));
    return text;
}

const LookRule &ruleOf(Look look)
{
    for (const LookRule &rule : kLookRules)
        if (rule.look == look)
            return rule;
    // Reaching this is undefined behaviour, so a new Look enumerator needs its row in kLookRules
    // before anything passes it to setLook().
    Q_UNREACHABLE();
}

// Tells the style to read the widget's properties again; a widget not yet shown reads them when it
// is first polished.
void restyle(QWidget *widget)
{
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        // unpolish() comes first, so that the style drops what it worked out for the old property;
        // polish() then matches the sheet's selectors afresh.
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
}

// Whether some part of the look styles the widgets inside it.
bool reachesInside(const LookRule &rule)
{
    // A leading space makes a selector for widgets inside. In Tile's "| *" the first piece is
    // empty and the second starts with a space, so the answer is true; "::item" or ":hover" only
    // touch the widget itself.
    for (const LookPart &part : rule.parts)
        for (const QString &suffix : QString::fromLatin1(part.suffixes).split(QLatin1Char('|')))
            if (suffix.startsWith(QLatin1Char(' ')))
                return true;
    return false;
}

} // namespace

// Replaces the look the widget had, as the property holds one name. The sheet itself is not
// touched, so the cost is that of restyling this widget and perhaps those inside it. The roundness
// from setRound() is another property and is kept.
void setLook(QWidget *widget, Look look)
{
    const LookRule &rule = ruleOf(look);
    widget->setProperty("look", QString::fromLatin1(rule.name));
    // A style sheet reads properties when it polishes a widget; a shown widget is polished already,
    // and so are the widgets inside it that the look reaches.
    restyle(widget);
    // findChildren() goes through the whole tree below the widget, so it is left out for looks
    // such as Card that style only the widget itself. AppBar needs it for its labels and tool
    // buttons.
    if (reachesInside(rule))
        for (QWidget *inside : widget->findChildren<QWidget *>())
            restyle(inside);
}

// Chooses among the looks built on kFilledButton. DangerButton and CompactOrangeFilledButton use
// the same fills but are never given, so a caller that wants their disabled colour or padding
// names them itself.
std::optional<Look> filledButtonLook(const QColor &colour)
{
    // The alpha counts too: material::red as it stands matches, while the same red made half
    // see-through does not and yields nullopt.
    const QRgb rgb = colour.rgba();
    if (rgb == primaryColor)
        return Look::PrimaryFilledButton;
    if (rgb == appbarColor)
        return Look::AccentFilledButton;
    if (rgb == material::orange)
        return Look::OrangeFilledButton;
    if (rgb == material::red)
        return Look::RedFilledButton;
    return std::nullopt;
}

// The sheet has a rule only for the diameters in kRoundDiameters; with another the widget would
// keep the corners it has. The assertion tells in debug builds only. The size is not set here: the
// caller makes the widget as wide and high as the diameter.
void setRound(QWidget *widget, int diameter)
{
    Q_ASSERT(std::find(std::begin(kRoundDiameters), std::end(kRoundDiameters), diameter) != std::end(kRoundDiameters));
    widget->setProperty("round", diameter);
    restyle(widget);
}

// Three groups, and their order matters: between selectors of equal weight the later one wins. The
// general rules come first, then the looks, then the corners, so that the border-radius from
// setRound() replaces the one a look gives, such as the 4 pixels of a filled button.
QString applicationStyleSheet()
{
    QString sheet = QStringLiteral("QDialog { background: %1; }\n"
                                   "QPushButton { background: white; border: 1px solid %2;"
                                   " border-radius: 4px; padding: 6px 14px; }\n"
                                   "QPushButton:disabled { color: %2; }\n")
                        .arg(hex(dialogBackgroundColor), hex(topSeparatorColor));
    // A widget has one look, so two rows meet only through a part for inner widgets. AppBar's "
    // QToolButton" names one type more than the button's own look and so outweighs it for the
    // colour, wherever the two rows stand.
    for (const LookRule &rule : kLookRules) {
        const QString self = QStringLiteral("QWidget[look=\"%1\"]").arg(QLatin1String(rule.name));
        for (const LookPart &part : rule.parts) {
            QStringList selectors;
            // An empty text splits into one empty piece, which gives the look's selector alone.
            // "::add-line:vertical|::sub-line:vertical" gives two selectors that share one set of
            // declarations.
            for (const QString &suffix : QString::fromLatin1(part.suffixes).split(QLatin1Char('|')))
                selectors.append(self + suffix);
            // Both texts go in through one arg() call, so neither is searched for markers. For
            // Veil the line reads QWidget[look="veil"] { background: rgba(255, 255, 255, 179); }.
            sheet += QStringLiteral("%1 { %2 }\n").arg(selectors.join(QStringLiteral(", ")), withColours(part.declarations, rule.colours));
        }
    }
    // Half the diameter makes a square widget a circle: 40 would give 20px. The division drops a
    // half, so 25 would give 12px.
    for (int diameter : kRoundDiameters)
        sheet += QStringLiteral("QWidget[round=\"%1\"] { border-radius: %2px; }\n").arg(diameter).arg(diameter / 2);
    return sheet;
}

// Replaces any sheet set on the application before. Widgets may get their looks before or after
// this call, because a look is just a property that the sheet is matched against.
void applyTheme(QApplication &application)
{
    application.setStyleSheet(applicationStyleSheet());
}

void applyAppBarStyle(QWidget *widget)
{
    // The style sheet's look rather than a palette: an ancestor's style sheet would override the
    // palette.
    widget->setAttribute(Qt::WA_StyledBackground, true);
    setLook(widget, Look::AppBar);
}

// Gives back the row so that the caller can add to it: inserting at index 0 puts a widget before
// the title, adding puts it after. Page does both. The bar must not have a layout yet, as Qt keeps
// the first one.
QHBoxLayout *setUpAppBar(QWidget *bar, const QString &objectName, const QString &titleName, const QString &title)
{
    bar->setObjectName(objectName);
    bar->setFixedHeight(kAppBarHeight);
    applyAppBarStyle(bar);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 0, 16, 0);
    // Owned by the bar and not returned; a caller that changes the title finds it by `titleName`.
    auto *label = new ElidedLabel(title, bar);
    label->setObjectName(titleName);
    QFont font = label->font();
    // This size holds because the AppBar look sets no font-size: a style sheet's font would
    // override setFont().
    font.setPixelSize(20);
    label->setFont(font);
    // The stretch gives the title all the spare width, which pushes later items to the right edge;
    // when room is short the title is what gives way.
    row->addWidget(label, 1);
    return row;
}

void applyTopBarDecoration(QWidget *widget)
{
    // A class derived from QWidget paints no style sheet background of its own; with this
    // attribute the style draws the look's fill and bottom line.
    widget->setAttribute(Qt::WA_StyledBackground, true);
    setLook(widget, Look::TopBar);
}

// Unlike an app bar title, this one takes its colour from its palette: the TopBar look has no part
// for inner labels. Placed under a look that colours QLabels, such as AppBar, it would take that
// colour instead. Without a parent the label belongs to the caller.
QLabel *makeTopbarTitle(const QString &text, QWidget *parent)
{
    auto *label = new ElidedLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(14);
    font.setWeight(QFont::Normal);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(topTextColor));
    label->setPalette(palette);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

} // namespace tabulon

// ElidedLabel is declared in its own header, which the meta-object compiler reads from here.
#include "moc_elided_label.cpp"
