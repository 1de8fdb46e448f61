/*
 * Builds a wrapping line of text and shows it only while the live home state says it is offline.
 * The constructor connects refresh to that state's changes and runs it once for the first display.
 */
#include "widgets/offline_notice.h"

#include "l10n/app_localizations.h"
#include "ui_kit/navigator.h"
#include "ui_kit/theme.h"
#include "ui_kit/theme_styles.h"
#include "widgets/home_state.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tabulon {

OfflineNotice::OfflineNotice(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("offlineNotice"));
    setLook(this, Look::NoticeBar);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("offlineNoticeText"));
    m_text->setWordWrap(true);
    setTextStyle(m_text, labelStyles::noticeText);
    layout->addWidget(m_text, 1);
    // The connection is made only here, so the home state has to be live before the notice is
    // built for the notice to follow it.
    if (HomeState *state = HomeState::live())
        connect(state, &HomeState::stateChanged, this, &OfflineNotice::refresh);
    refresh();
}

OfflineNotice *OfflineNotice::addTo(Page *page)
{
    auto *notice = new OfflineNotice(page);
    // Under the app bar, above the body.
    if (auto *layout = qobject_cast<QVBoxLayout *>(page->layout()))
        layout->insertWidget(1, notice);
    return notice;
}

void OfflineNotice::refresh()
{
    const HomeState *state = HomeState::live();
    // No home state counts as online, so the notice stays hidden.
    const bool offline = state && !state->isOnline();
    m_text->setText(tr2("You are offline. Your changes are kept on this computer and sent when the service can be "
                        "reached again.",
                        "Vous êtes hors ligne. Vos modifications sont gardées sur cet ordinateur et envoyées dès que le "
                        "service est de nouveau joignable."));
    setVisible(offline);
}

} // namespace tabulon
