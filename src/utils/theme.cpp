#include "utils/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QStringList>
#include <QStyle>

#include <initializer_list>

namespace tabulon {

namespace {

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

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    QString line = text();
    // One line: a line break would otherwise start a second, clipped line.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString shown = fontMetrics().elidedText(line, Qt::ElideRight, area.width());
    painter.drawText(area, int(alignment()) | Qt::TextSingleLine, shown);
}

namespace {

struct LookRule {
    Look look;
    const char *name;
    // The declarations; in these and in `disabled` and `inside`, %1, %2… stand for `colours` in
    // order.
    const char *declarations;
    std::initializer_list<QRgb> colours;
    const char *disabled = nullptr;
    // The types (separated by spaces) of the widgets inside it that take the `inside` declarations.
    const char *insideTypes = nullptr;
    const char *inside = nullptr;
};

// The looks come after the application's general rules and name a type (QWidget), so that a look
// wins over them where both reach a widget (a push button's :disabled colour) as a widget's own
// style sheet did.
const LookRule kLookRules[] = {
    {Look::AppBar, "appBar", "background: %1;", {appbarColor, appbarTextColor}, nullptr, "QLabel QToolButton", "color: %2;"},
    {Look::TopBar, "topBar", "background: %1; border: none; border-bottom: 1px solid %2;", {topBackgroundColor, topSeparatorColor}},
    {Look::Card, "card", "background: %1; border: 1px solid %2; border-radius: 8px;", {material::white, material::grey300}},
    {Look::SmallCard, "smallCard", "background: %1; border: 1px solid %2; border-radius: 4px;", {material::white, material::grey300}},
    {Look::Outline, "outline", "border: 1px solid %1; border-radius: 4px;", {material::grey300}},
    {Look::Placeholder, "placeholder", "border: 1px solid %1; border-radius: 8px;", {material::grey400}},
    {Look::ErrorBox, "errorBox", "background: %1; border: 1px solid %2; border-radius: 8px;", {material::red50, material::red300}},
    {Look::WarningBox, "warningBox", "background: %1; border: 1px solid %2; border-radius: 8px;", {material::orange50, material::orange300}},
    {Look::NoticeBar, "noticeBar", "background: %1; border-bottom: 1px solid %2;", {material::orange50, material::orange300}},
    {Look::Bare, "bare", "border: none;", {}},
    {Look::FlushIcon, "flushIcon", "border: none; padding: 0;", {}},
    {Look::Divider, "divider", "background: %1;", {material::grey300}},
    {Look::RuleLine, "ruleLine", "color: %1;", {material::grey300}},
    {Look::FaintRuleLine, "faintRuleLine", "color: %1;", {material::dividerBlack}},
    {Look::AccentLine, "accentLine", "background: %1; border: none;", {hightLightColor}},
    {Look::Paper, "paper", "background: %1;", {material::white}},
    {Look::Transparent, "transparent", "background: transparent;", {}},
    {Look::DangerButton, "dangerButton",
     "background: %1; color: white; border: none; border-radius: 4px; padding: 6px 14px;",
     {material::red, material::red200}, "background: %2;"},
};

// A colour as a style sheet reads it: see-through ones as rgba().
QString cssColour(QRgb colour)
{
    if (qAlpha(colour) == 255)
        return hex(colour);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(qRed(colour)).arg(qGreen(colour)).arg(qBlue(colour)).arg(qAlpha(colour));
}

QString withColours(const char *declarations, std::initializer_list<QRgb> colours)
{
    QString text = QString::fromLatin1(declarations);
    int index = 0;
    for (QRgb colour : colours)
        text.replace(QLatin1Char('%') + QString::number(++index), cssColour(colour));
    return text;
}

const LookRule &ruleOf(Look look)
{
    for (const LookRule &rule : kLookRules)
        if (rule.look == look)
            return rule;
    Q_UNREACHABLE();
}

} // namespace

void setLook(QWidget *widget, Look look)
{
    widget->setProperty("look", QString::fromLatin1(ruleOf(look).name));
    // A style sheet reads properties when it polishes a widget; a shown widget is polished already.
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
}

QString applicationStyleSheet()
{
    QString sheet = QStringLiteral("QDialog { background: %1; }\n"
                                   "QPushButton { background: white; border: 1px solid %2;"
                                   " border-radius: 4px; padding: 6px 14px; }\n"
                                   "QPushButton:disabled { color: %2; }\n")
                        .arg(hex(dialogBackgroundColor), hex(topSeparatorColor));
    for (const LookRule &rule : kLookRules) {
        const QString self = QStringLiteral("QWidget[look=\"%1\"]").arg(QLatin1String(rule.name));
        sheet += QStringLiteral("%1 { %2 }\n").arg(self, withColours(rule.declarations, rule.colours));
        if (rule.disabled)
            sheet += QStringLiteral("%1:disabled { %2 }\n").arg(self, withColours(rule.disabled, rule.colours));
        if (rule.inside) {
            QStringList selectors;
            for (const QString &type : QString::fromLatin1(rule.insideTypes).split(QLatin1Char(' ')))
                selectors.append(self + QLatin1Char(' ') + type);
            sheet += QStringLiteral("%1 { %2 }\n").arg(selectors.join(QStringLiteral(", ")), withColours(rule.inside, rule.colours));
        }
    }
    return sheet;
}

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

QHBoxLayout *setUpAppBar(QWidget *bar, const QString &objectName, const QString &titleName, const QString &title)
{
    bar->setObjectName(objectName);
    bar->setFixedHeight(kAppBarHeight);
    applyAppBarStyle(bar);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 0, 16, 0);
    auto *label = new ElidedLabel(title, bar);
    label->setObjectName(titleName);
    QFont font = label->font();
    font.setPixelSize(20);
    label->setFont(font);
    row->addWidget(label, 1);
    return row;
}

void applyTopBarDecoration(QWidget *widget)
{
    widget->setAttribute(Qt::WA_StyledBackground, true);
    setLook(widget, Look::TopBar);
}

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
