#include "utils/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPalette>

namespace tabulon {

namespace {

QString hex(QRgb colour)
{
    return QColor::fromRgba(colour).name(QColor::HexRgb);
}

// The style-sheet selector of this widget alone: its object name, else its class.
QString selectorOf(const QWidget *widget)
{
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : QLatin1Char('#') + widget->objectName();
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

void applyTheme(QApplication &application)
{
    application.setStyleSheet(QStringLiteral("QDialog { background: %1; }\n"
                                             "QPushButton { background: white; border: 1px solid %2;"
                                             " border-radius: 4px; padding: 6px 14px; }\n"
                                             "QPushButton:disabled { color: %2; }")
                                  .arg(hex(dialogBackgroundColor), hex(topSeparatorColor)));
}

void applyAppBarStyle(QWidget *widget)
{
    // A style sheet rather than a palette: an ancestor's style sheet would override the palette.
    widget->setAttribute(Qt::WA_StyledBackground, true);
    widget->setStyleSheet(QStringLiteral("%1 { background: %2; } %1 QLabel, %1 QToolButton { color: %3; }")
                              .arg(selectorOf(widget), hex(appbarColor), hex(appbarTextColor)));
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
    widget->setStyleSheet(QStringLiteral("%1 { background: %2; border: none; border-bottom: 1px solid %3; }")
                              .arg(selectorOf(widget), hex(topBackgroundColor), hex(topSeparatorColor)));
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
