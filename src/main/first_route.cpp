/*
 * Draws the home screen from FirstRouteState, once on construction and again at each stateChanged.
 * A build starts or reuses an asynchronous read of the views, then refreshes the app bar, the
 * offline notice and the body. The read's result goes into the state's views, from where the body
 * shows it. Builds can overlap a read still under way, so a generation number decides whether a
 * result still counts.
 */
#include "main/first_route.h"

#include "l10n/app_localizations.h"
#include "main/home_account_buttons.h"
#include "main/home_body.h"
#include "main/home_status_bar.h"
#include "sign_in/backstore_switcher.h"
#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back_store_factory.h"
#include "store/front/front_store.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/theme.h"
#include "utils/async.h"
#include "utils/logger.h"
#include "widgets/offline_notice.h"

#include <QAction>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace tabulon {

namespace {

constexpr int kAppBarIconSize = 24;

} // namespace

FirstRoute::FirstRoute(FirstRouteState::Config config, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("firstRoute"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    setLook(this, Look::Scaffold);

    m_state = new FirstRouteState(std::move(config), this);
    m_state->setParent(this);
    buildAppBar();
    m_offlineNotice = new OfflineNotice(this);
    m_layout->addWidget(m_offlineNotice);
    // Connected only once the app bar and the notice exist, because build() uses both without a
    // null check.
    connect(m_state, &FirstRouteState::stateChanged, this, &FirstRoute::build);
    new HomeAccountButtons(this);
    build();
    // Started last: the screen is already drawn and connected, so changes made during the start
    // reach build().
    m_state->initState();
}

FirstRoute::~FirstRoute()
{
    // The state goes first: its hooks must not answer for a half-destroyed screen.
    delete m_state;
    // build() and readViews() test this pointer, so a late call during the rest of the destruction
    // does nothing.
    m_state = nullptr;
}

void FirstRoute::build()
{
    if (!m_state)
        return;
    startViewsRead();
    updateAppBar();
    m_offlineNotice->refresh();
    buildBody();
}

// ---------------------------------------------------------------------------------------------
// App bar

void FirstRoute::buildAppBar()
{
    m_appBar = new QWidget(this);
    QHBoxLayout *bar = setUpAppBar(m_appBar, QStringLiteral("homeAppBar"), QStringLiteral("homeTitle"),
                                   QStringLiteral("Tabulon"));
    bar->setSpacing(8);
    // The title and the administrators' buttons on the left, the actions (settings) on the right.
    if (QLayoutItem *title = bar->itemAt(0); title && title->widget())
        bar->setStretchFactor(title->widget(), 0);

    // The menu handlers hold a guarded pointer, as the state is deleted before the widgets that
    // own the actions.
    QPointer<FirstRouteState> state(m_state);
    m_adminDataButton = homeIconButton(m_appBar, "adminDataButton", line_icons::storage, appbarTextColor);
    m_adminDataMenu = new QMenu(m_adminDataButton);
    m_adminDataMenu->setObjectName(QStringLiteral("adminDataMenu"));
    setLook(m_adminDataMenu, Look::AppBarMenu);
    const QColor iconColor = QColor::fromRgba(topTextColor);
    m_exportAction = m_adminDataMenu->addAction(QIcon(lineIcon(line_icons::upload, iconColor, kAppBarIconSize)), QString());
    m_exportAction->setObjectName(QStringLiteral("exportZipAction"));
    m_exportAction->setData(QStringLiteral("export"));
    m_importAction = m_adminDataMenu->addAction(QIcon(lineIcon(line_icons::download, iconColor, kAppBarIconSize)), QString());
    m_importAction->setObjectName(QStringLiteral("importZipAction"));
    m_importAction->setData(QStringLiteral("import"));
    connect(m_exportAction, &QAction::triggered, this, [state] {
        if (state)
            spawn(state->handleExportToZip());
    });
    connect(m_importAction, &QAction::triggered, this, [state] {
        if (state)
            spawn(state->handleImportFromZip());
    });
    // Enabled as the state stands when the menu opens.
    connect(m_adminDataMenu, &QMenu::aboutToShow, this, &FirstRoute::updateAppBar);
    connect(m_adminDataButton, &QToolButton::clicked, this, [this] { popUpMenuUnder(m_adminDataMenu, m_adminDataButton); });
    bar->addWidget(m_adminDataButton);
    bar->addStretch(1);

    m_actions = new QHBoxLayout();
    bar->addLayout(m_actions);
    m_layout->addWidget(m_appBar);
}

void FirstRoute::updateAppBar()
{
    // Role, texts and availability are set here rather than at creation, so a redraw picks up a
    // changed language or user.
    m_adminDataButton->setVisible(FirstRouteState::isAdmin());
    m_adminDataButton->setToolTip(tr2(QStringLiteral("Admin data"), QStringLiteral("Admin données")));
    m_exportAction->setText(tr2(QStringLiteral("Export to ZIP"), QStringLiteral("Exporter en ZIP")));
    m_importAction->setText(tr2(QStringLiteral("Import from ZIP"), QStringLiteral("Importer depuis ZIP")));
    const std::shared_ptr<FrontStore> &current = m_state->currentStore;
    // Export needs an open spreadsheet whose back store is available. Import asks only for the
    // global state, so it can be enabled with no spreadsheet open.
    m_exportAction->setEnabled(current && current->backStore()->available());
    m_importAction->setEnabled(m_state->globalState->available());

}

// ---------------------------------------------------------------------------------------------
// Body

void FirstRoute::buildBody()
{
    // At most one of m_switcher and m_body is set: each branch drops the other's widget before
    // making its own, and keeps its own across builds.
    if (!m_state->backStoreReady) {
        if (m_body) {
            // Deletion is deferred because this build may have been triggered from within the old
            // body; the pointer is cleared at once so that nothing here uses it again.
            m_body->deleteLater();
            m_body = nullptr;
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
            // A borrowed pointer: the state keeps the factory.
            prompt.factory = m_state->backStoreFactory.get();
            m_switcher = new BackstoreSwitcher(std::move(prompt), this);
            m_layout->addWidget(m_switcher, 1);
            m_switcher->show();
        }
        // A switcher kept from an earlier build still has the old value, for instance false from
        // before the state was initialised.
        m_switcher->setShowControls(m_state->initialised);
        return;
    }
    if (m_switcher) {
        m_switcher->deleteLater();
        m_switcher = nullptr;
    }
    if (!m_body) {
        m_body = new HomeBody(m_state, this);
        m_layout->addWidget(m_body, 1);
        m_body->show();
    }
    m_body->refresh();
}

// ---------------------------------------------------------------------------------------------
// The views

void FirstRoute::startViewsRead()
{
    // Example: build 1 starts read A for one store; build 2, same store, raises A's generation to
    // 2 instead of starting another. Build 3, now on a second store, starts read B with 3. A ends
    // with 2, which no longer matches, and is dropped; B sets the views.
    const quint64 generation = ++m_viewsGeneration;
    const std::shared_ptr<FrontStore> store = m_state->currentStore;
    // A read of the same store still waiting for its structure gives what a new read would give,
    // the structure as it is once loaded: it answers this build too, rather than a new read
    // piling up at every redraw while the structure cannot be loaded.
    if (m_pendingRead && store && m_pendingRead->store == store) {
        // The waiting coroutine shares this object, so it sees the new number when it resumes.
        // Without a store this branch is never taken and a new read starts.
        m_pendingRead->generation = generation;
        return;
    }
    auto read = std::make_shared<ViewRead>(ViewRead{store, generation});
    m_pendingRead = read;
    ++m_viewReadsStarted;
    spawn(readViews(QPointer<FirstRoute>(this), std::move(read)));
}

// Static, with a guarded pointer, because the screen may be destroyed while the read waits. The
// store in `read` only identifies it: getFormsList() is not given one.
QCoro::Task<> FirstRoute::readViews(QPointer<FirstRoute> self, std::shared_ptr<ViewRead> read)
{
    QList<FormDescriptor> views;
    bool failed = false;
    try {
        views = co_await self->m_state->getFormsList();
    } catch (...) {
        failed = true;
        Logger::debug(QStringLiteral("getFormsList: ") + Logger::describe(std::current_exception()));
    }
    // Checked straight after the wait and before any member is touched.
    if (!self || !self->m_state)
        co_return;
    ++self->m_viewReadsEnded;
    // A later read for another store may have taken the slot; clearing that one would let the next
    // build start a duplicate.
    if (self->m_pendingRead == read)
        self->m_pendingRead.reset();
    if (read->generation != self->m_viewsGeneration)
        co_return;
    // A failed read empties the views, so cards of an earlier spreadsheet do not stay on screen.
    self->m_state->views = failed ? QList<FormDescriptor>() : views;
    // While the sign-in prompt shows there is no body, and the result just stays in the state.
    if (self->m_body)
        self->m_body->showViews();
}

} // namespace tabulon
