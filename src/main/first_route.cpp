#include "main/first_route.h"

#include "main/home_account_buttons.h"

#include "store/back/back_store_factory.h"
#include "store/back/backstore_switcher.h"
#include "utils/async.h"
#include "utils/theme.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace tabulon {

FirstRoute::FirstRoute(FirstRouteState::Config config, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("firstRoute"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    m_appBar = new QWidget(this);
    QHBoxLayout *bar = setUpAppBar(m_appBar, QStringLiteral("homeAppBar"), QStringLiteral("homeTitle"),
                                   QStringLiteral("Tabulon"));
    m_actions = new QHBoxLayout();
    bar->addLayout(m_actions);
    m_layout->addWidget(m_appBar);

    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("QWidget#firstRoute { background: %1; }")
                      .arg(QColor::fromRgba(scaffoldBackgroundColor).name()));

    m_state = new FirstRouteState(std::move(config), this);
    m_state->setParent(this);
    connect(m_state, &FirstRouteState::stateChanged, this, &FirstRoute::rebuild);
    new HomeAccountButtons(this);
    rebuild();
    m_state->initState();
}

FirstRoute::~FirstRoute()
{
    // The state goes first: its hooks must not answer for a half-destroyed screen.
    delete m_state;
    m_state = nullptr;
}

void FirstRoute::rebuild()
{
    if (!m_state)
        return;
    if (!m_state->backStoreReady) {
        if (m_content) {
            m_content->deleteLater();
            m_content = nullptr;
        }
        if (!m_switcher) {
            QPointer<FirstRouteState> state(m_state);
            QPointer<FirstRoute> self(this);
            BackstoreSwitcher::Config prompt;
            prompt.showControls = m_state->initialised;
            prompt.onSignIn = [state, self] {
                if (state && self)
                    spawn(state->handleSignIn(self));
            };
            prompt.factory = m_state->backStoreFactory.get();
            m_switcher = new BackstoreSwitcher(std::move(prompt), this);
            m_layout->addWidget(m_switcher, 1);
            m_switcher->show();
        }
        m_switcher->setShowControls(m_state->initialised);
        return;
    }
    if (m_switcher) {
        m_switcher->deleteLater();
        m_switcher = nullptr;
    }
    if (!m_content) {
        // The home screen's content (spreadsheets, views) comes with its own screen.
        m_content = new QWidget(this);
        m_content->setObjectName(QStringLiteral("homeContent"));
        m_layout->addWidget(m_content, 1);
        m_content->show();
    }
}

} // namespace tabulon
