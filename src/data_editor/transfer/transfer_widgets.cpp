#include "data_editor/transfer/transfer_widgets.h"

#include "settings/settings_widgets.h"
#include "utils/line_icons.h"
#include "utils/logger.h"
#include "utils/navigator.h"
#include "utils/theme.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tabulon {

namespace {

QPushButton *makeButton(const QString &text, const char *icon, const QColor &iconColor, const char *objectName,
                        const QString &style, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(objectName));
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(40);
    if (icon)
        button->setIcon(QIcon(lineIcon(icon, iconColor, 18)));
    button->setStyleSheet(style);
    return button;
}

} // namespace

QCoro::Task<bool> pushForFlag(QWidget *from, Page *page)
{
    Navigator *navigator = Navigator::of(from);
    if (!navigator) {
        Logger::debug(page->objectName() + QStringLiteral(": no navigator to open it on"));
        delete page;
        co_return false;
    }
    const std::optional<bool> flag = co_await navigator->pushFor<bool>(page);
    co_return flag.value_or(false);
}

QPushButton *makeFilledButton(const QString &text, const char *icon, const char *objectName, QWidget *parent)
{
    const QString primary = QColor::fromRgba(primaryColor).name();
    return makeButton(text, icon, Qt::white, objectName,
                      QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 4px;"
                                     " padding: 8px 18px; font-weight: 600; }"
                                     " QPushButton:disabled { background: #E0E0E0; color: #9E9E9E; }")
                          .arg(primary),
                      parent);
}

QPushButton *makeOutlinedButton(const QString &text, const char *icon, const char *objectName, QWidget *parent)
{
    const QString primary = QColor::fromRgba(primaryColor).name();
    return makeButton(text, icon, QColor::fromRgba(primaryColor), objectName,
                      QStringLiteral("QPushButton { background: white; color: %1; border: 1px solid %1;"
                                     " border-radius: 4px; padding: 8px 18px; font-weight: 600; }"
                                     " QPushButton:disabled { color: #9E9E9E; border-color: #E0E0E0; }")
                          .arg(primary),
                      parent);
}

QWidget *makeProgressNotice(const QString &text, const char *objectName, QWidget *parent)
{
    auto *notice = new QWidget(parent);
    notice->setObjectName(QLatin1String(objectName));
    auto *layout = new QVBoxLayout(notice);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new ProgressCircle(36, notice, QColor::fromRgba(primaryColor)), 0, Qt::AlignHCenter);
    auto *label = new QLabel(text, notice);
    label->setObjectName(QLatin1String(objectName) + QStringLiteral("Text"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return notice;
}

} // namespace tabulon
