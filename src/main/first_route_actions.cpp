// The options menu of the current spreadsheet and the actions only it starts: closing, copying,
// sharing and the pages that other screens register (data management, views editor).

#include "main/first_route_state.h"
#include "store/all_stores.h"

#include "l10n/app_localizations.h"
#include "model/sheet.h"
#include "model/user_error.h"
#include "settings/copy_spreadsheet_dialog.h"
#include "settings/permission_page.h"
#include "store/back/impl/cloud/back_store_global_state.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/spreadsheet_infos.h"
#include "store/front/front_store.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/navigator.h"
#include "ui_kit/snack_bar.h"
#include "ui_kit/theme.h"
#include "utils/async.h"
#include "widgets/page_factories.h"

#include <QAction>
#include <QMenu>

#include <functional>

namespace tabulon {

namespace {

using namespace std::chrono_literals;

constexpr int kMenuWidth = 300;
constexpr int kIconSize = 24;
// No icon colour in the theme: black.
constexpr std::chrono::milliseconds kSyncingDuration = 2s;
constexpr std::chrono::milliseconds kResultDuration = 3s;

// One entry of the menu: an item, or a divider when `text` is empty.
struct OptionEntry {
    QString objectName;
    QString text;
    const char *icon = nullptr;
    bool enabled = false;
    std::function<void()> action;
};

OptionEntry divider()
{
    return OptionEntry{};
}

// "Close": the journal sent first when it holds records; what the sending leaves is only lost once
// the user confirms.
QCoro::Task<> closeCurrentSpreadsheet(QPointer<FirstRouteState> self)
{
    const std::optional<SpreadsheetStore> record = self->currentRecord();
    if (!record)
        co_return;
    const QString id = record->spreadSheetId;
    const std::shared_ptr<FrontStore> front = self->currentStore;
    const std::shared_ptr<FrontStore> store = front && front->hasStore() ? front : nullptr;
    if (store) {
        bool unsent = co_await store->hasUpdates();
        if (!self)
            co_return;
        if (unsent) {
            SnackBar::show(self->home(),
                           tr2(QStringLiteral("Synchronizing data..."), QStringLiteral("Synchronisation des données...")),
                           SnackBar::Kind::neutral, kSyncingDuration);
            // A failure leaves the spreadsheet open and reaches the error handler.
            co_await store->synchronizeDatas();
            unsent = co_await store->hasUpdates();
            if (!self)
                co_return;
        }
        if (unsent) {
            const bool confirmed = co_await self->askToLoseUnsentUpdates();
            if (!self || !confirmed)
                co_return;
        }
    }
    // The user may have switched spreadsheets meanwhile: only the one the menu was opened for is
    // closed.
    const std::optional<SpreadsheetStore> now = self->currentRecord();
    if (!now || now->spreadSheetId != id)
        co_return;
    co_await self->clearSheet();
}

// "Make a copy": the copy is made at the service and not opened.
QCoro::Task<> copyCurrentSpreadsheet(QPointer<FirstRouteState> self)
{
    const std::optional<SpreadsheetStore> record = self->currentRecord();
    const std::shared_ptr<FrontStore> front = self->currentStore;
    if (!record || !front)
        co_return;
    const QPointer<QWidget> home(self->home());
    try {
        const bool canCopyPermissions = FirstRouteState::hasUserRole(QStringLiteral("ADMIN"));
        const std::optional<CopySpreadsheetResult> answer =
            co_await CopySpreadsheetDialog::show(home, record->spreadSheetName, canCopyPermissions);
        if (!answer)
            co_return;
        const SpreadsheetInfos copy = co_await front->backStore()->copySpreadsheet(answer->name, answer->copyPermissions);
        if (!home)
            co_return;
        SnackBar::show(home,
                       tr2(QStringLiteral("Spreadsheet copied to "), QStringLiteral("Feuille de calcul copiée vers "))
                           + copy.name,
                       SnackBar::Kind::success, kResultDuration);
    } catch (...) {
        const QString message = UserError::getAndLogErrorMsg(std::current_exception());
        if (home)
            SnackBar::show(home, message, SnackBar::Kind::failure, kResultDuration);
    }
}

// "Share": the permissions page; nothing when it closes.
QCoro::Task<> openPermissionPage(QPointer<FirstRouteState> self)
{
    const std::optional<SpreadsheetStore> record = self->currentRecord();
    Navigator *navigator = Navigator::of(self->home());
    if (!record || !self->currentStore || !navigator)
        co_return;
    co_await navigator->push(new PermissionPage(self->currentStore, record->spreadSheetId));
}

// "Manage datas": the data management page; the home screen reads its views again after it.
QCoro::Task<> openDataPage(QPointer<FirstRouteState> self)
{
    Navigator *navigator = Navigator::of(self->home());
    if (!self->currentStore || !navigator)
        co_return;
    Page *page = PageFactories::makeDataPage(self->currentStore);
    if (!page)
        co_return;
    co_await navigator->push(page);
    if (self)
        FirstRouteState::updateState();
}

// "Manage views": the views editor over the structure as read now; the home screen reads its
// views again only when the editor saved. A failed read opens nothing and reaches the error
// handler.
QCoro::Task<> openViewsPage(QPointer<FirstRouteState> self)
{
    const std::shared_ptr<FrontStore> front = self->currentStore;
    if (!front)
        co_return;
    MetaDatas metadatas = co_await front->getMetadatas();
    if (!self)
        co_return;
    const QPointer<Navigator> navigator(Navigator::of(self->home()));
    if (!navigator)
        co_return;
    Page *page = PageFactories::makeViewsPage(std::move(metadatas), front);
    if (!page)
        co_return;
    const std::optional<bool> saved = co_await navigator->pushFor<bool>(page);
    if (self && saved.value_or(false))
        FirstRouteState::updateState();
}

// The entries of the menu as the role and the availability stand now. Items 1 to 8 act on
// currentStore: while it is not there (loading, or a failed load) they are shown by role but
// disabled, except "Close", which needs no store.
QList<OptionEntry> buildOptions(FirstRouteState &state)
{
    const std::optional<SpreadsheetStore> record = state.currentRecord();
    if (!record)
        return {};
    const QString &role = record->userRole;
    const bool owner = role == QLatin1String("OWNER");
    const bool admin = owner || role == QLatin1String("ADMIN");
    const std::shared_ptr<FrontStore> &front = state.currentStore;
    const bool storeAvailable = front && front->backStore() && front->backStore()->available();
    const bool available = state.globalState && state.globalState->available();

    const QPointer<FirstRouteState> self(&state);
    const auto run = [self](QCoro::Task<> (*task)(QPointer<FirstRouteState>)) {
        return [self, task] {
            if (self)
                spawn(task(self));
        };
    };
    const auto call = [self](QCoro::Task<> (FirstRouteState::*member)()) {
        return [self, member] {
            if (self)
                spawn(((*self).*member)());
        };
    };

    QList<OptionEntry> entries;
    if (admin) {
        entries.append({QStringLiteral("manageDatasAction"),
                        tr2(QStringLiteral("Manage datas"), QStringLiteral("Gérer les données")), nullptr,
                        storeAvailable && PageFactories::hasDataPage(), run(openDataPage)});
        entries.append({QStringLiteral("manageViewsAction"),
                        tr2(QStringLiteral("Manage views"), QStringLiteral("Gérer les vues")), nullptr,
                        storeAvailable && PageFactories::hasViewsPage(), run(openViewsPage)});
        entries.append(divider());
        entries.append({QStringLiteral("editPropertiesAction"),
                        tr2(QStringLiteral("Edit properties"), QStringLiteral("Modifier les propriétés")), nullptr,
                        storeAvailable, call(&FirstRouteState::handleUpdateSpreadsheetProperties)});
        entries.append({QStringLiteral("shareAction"), tr2(QStringLiteral("Share"), QStringLiteral("Partager")),
                        nullptr, storeAvailable, run(openPermissionPage)});
        entries.append({QStringLiteral("manageVersionsAction"),
                        tr2(QStringLiteral("Manage versions"), QStringLiteral("Gérer les versions")), nullptr,
                        storeAvailable, [self] {
                            if (self)
                                self->showVersionsPage();
                        }});
    }
    if (owner) {
        entries.append({QStringLiteral("deleteAction"), tr2(QStringLiteral("Delete"), QStringLiteral("Supprimer")),
                        nullptr, storeAvailable, call(&FirstRouteState::handleDeleteSpreadsheet)});
    }
    entries.append({QStringLiteral("closeAction"), tr2(QStringLiteral("Close"), QStringLiteral("Fermer")), nullptr,
                    true, run(closeCurrentSpreadsheet)});
    entries.append({QStringLiteral("copyAction"), tr2(QStringLiteral("Make a copy"), QStringLiteral("Faire une copie")),
                    nullptr, storeAvailable, run(copyCurrentSpreadsheet)});
    entries.append(divider());
    entries.append({QStringLiteral("searchSpreadsheetAction"),
                    tr2(QStringLiteral("Search spreadsheet"), QStringLiteral("Rechercher un tableur")),
                    line_icons::search, available, call(&FirstRouteState::showChooseFileDialog)});
    entries.append({QStringLiteral("createSpreadsheetAction"),
                    tr2(QStringLiteral("Create new spreadsheet"), QStringLiteral("Créer un nouveau tableur")),
                    line_icons::add, available, call(&FirstRouteState::handleCreateNewSpreadsheet)});
    return entries;
}

} // namespace

void FirstRouteState::buildSpreadsheetOptions(QMenu &menu)
{
    menu.setFixedWidth(kMenuWidth);
    // Items 48 units high, dividers 16; 8 units between an icon and its text.
    setLook(&menu, Look::OptionsMenu);
    for (const OptionEntry &entry : buildOptions(*this)) {
        if (entry.text.isEmpty()) {
            menu.addSeparator();
            continue;
        }
        QAction *action = entry.icon
            ? menu.addAction(QIcon(lineIcon(entry.icon, QColor::fromRgba(material::black), kIconSize)), entry.text)
            : menu.addAction(entry.text);
        action->setObjectName(entry.objectName);
        action->setEnabled(entry.enabled);
        // The menu has closed by the time the action runs.
        QObject::connect(action, &QAction::triggered, action, entry.action);
    }
}

QCoro::Task<> FirstRouteState::clearSheet()
{
    const std::optional<SpreadsheetStore> record = currentRecord();
    if (!record)
        co_return;
    co_await closeSpreadsheet(record->spreadSheetId, true);
}

QCoro::Task<> FirstRouteState::closeSpreadsheet(QString spreadsheetId, bool asCurrent)
{
    QPointer<FirstRouteState> self(this);
    std::shared_ptr<FrontStore> front;
    if (const auto it = stores.find(spreadsheetId); it != stores.end()) {
        front = it->second;
        stores.erase(spreadsheetId);
    }
    // A current store that `stores` no longer names is stopped as well.
    const std::shared_ptr<FrontStore> current = asCurrent && currentStore != front ? currentStore : nullptr;
    m_storeFactories.remove(spreadsheetId);
    if (asCurrent)
        co_await storesMgr->closeCurrentStore();
    else
        co_await storesMgr->closeStore(spreadsheetId);
    if (front)
        co_await front->stop();
    if (current)
        co_await current->stop();
    if (!self)
        co_return;
    currentStore.reset();
    spawn(loadSheet());
}

} // namespace tabulon
