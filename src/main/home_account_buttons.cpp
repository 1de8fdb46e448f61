/*
 * Builds the user list and settings buttons once and afterwards only shows, hides or recolours
 * them. A click starts a task on the home state, while each stateChanged signal runs update(),
 * which reads the state again and ends by placing the badge. The badge lies in no layout, so an
 * event filter on the settings button moves it whenever that button is moved or resized.
 */
#include "main/home_account_buttons.h"

#include "l10n/app_localizations.h"
#include "main/first_route.h"
#include "main/first_route_state.h"
#include "store/metrics.h"
#include "utils/async.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace tabulon {

namespace {

constexpr int kSettingsSize = 40;

} // namespace

HomeAccountButtons::HomeAccountButtons(FirstRoute *home)
    : QObject(home)
    , m_home(home)
{
    auto *bar = qobject_cast<QHBoxLayout *>(home->appBar()->layout());
    m_users = new QToolButton(home->appBar());
    m_users->setObjectName(QStringLiteral("userListButton"));
    m_users->setAutoRaise(true);
    m_users->setIcon(QIcon(lineIcon(line_icons::shield, QColor::fromRgba(appbarTextColor), 24, 2.0)));
    m_users->setIconSize(QSize(24, 24));
    m_users->setToolTip(tr2(QStringLiteral("Administrator - Tap to manage users"),
                            QStringLiteral("Administrateur - Appuyer pour gérer les utilisateurs")));
    if (bar) {
        // Right after the title, before the "Admin data" menu; the bar's stretch follows them.
        const int title = bar->indexOf(home->appBar()->findChild<QWidget *>(QStringLiteral("homeTitle")));
        // indexOf gives -1 when the title is not in the layout, and the button then goes to
        // position 0.
        bar->insertWidget(title + 1, m_users);
    }

    m_settings = new QToolButton(home->appBar());
    m_settings->setObjectName(QStringLiteral("settingsButton"));
    m_settings->setFixedSize(kSettingsSize, kSettingsSize);
    m_settings->setIconSize(QSize(22, 22));
    setLook(m_settings, Look::WhiteDisc);
    setRound(m_settings, kSettingsSize);
    m_badge = new QLabel(QStringLiteral("1"), home->appBar());
    m_badge->setObjectName(QStringLiteral("settingsBadge"));
    m_badge->setAlignment(Qt::AlignCenter);
    m_badge->setFixedSize(16, 16);
    setLook(m_badge, Look::AlarmBadge);
    home->actions()->addWidget(m_settings);
    m_settings->installEventFilter(this);

    // Guarded, because a click must do nothing once the state is gone.
    QPointer<FirstRouteState> state(home->state());
    connect(m_users, &QToolButton::clicked, this, [state] {
        if (state)
            spawn(state->openUserList());
    });
    connect(m_settings, &QToolButton::clicked, this, [state] {
        if (state)
            spawn(state->openSettings());
    });
    connect(home->state(), &FirstRouteState::stateChanged, this, &HomeAccountButtons::update);
    update();
}

void HomeAccountButtons::update()
{
    const FirstRouteState *state = m_home ? m_home->state() : nullptr;
    if (!state)
        return;
    m_users->setVisible(FirstRouteState::isAdmin());
    m_settings->setVisible(state->backStoreReady);
    // A required sign-in raises no alarm while offline.
    const bool alarm = state->signinRequired && state->onlineMode;
    m_settings->setIcon(QIcon(lineIcon(line_icons::settings, QColor::fromRgba(alarm ? material::red : material::deepPurple), 22, 2.0)));
    m_settings->setProperty("alarm", alarm);
    m_badge->setVisible(state->backStoreReady && Metrics::instance().updateAvailable());
    placeBadge();
}

void HomeAccountButtons::placeBadge()
{
    // Moved 10 pixels right and 10 up from the button's top-right corner, kept inside the bar.
    const QPoint corner = m_settings->geometry().topRight();
    // The 16 pixel badge is centred 10 pixels right of the corner: for a corner at (500, 8) its
    // left is 500 + 10 - 8 = 502 and its top 8 - 10 + 8 = 6. In a bar 510 wide the left is held at
    // 494.
    const int x = std::min(corner.x() + 10 - m_badge->width() / 2, m_home->appBar()->width() - m_badge->width());
    const int y = std::max(corner.y() - 10 + m_badge->height() / 2, 0);
    m_badge->move(x, y);
    m_badge->raise();
}

bool HomeAccountButtons::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_settings && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeBadge();
    // The event is only observed: false lets the button handle its own move or resize.
    return false;
}

} // namespace tabulon
