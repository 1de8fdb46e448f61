// The versions page of the current spreadsheet, with the two operations of the home screen that it
// calls back: sending the unsent changes before a version is made, restored or copied, and
// loading the spreadsheet again from the service after a restore.

#include "main/first_route_state.h"
#include "store/all_stores.h"

#include "model/user_error.h"
#include "settings/versions_page.h"
#include "store/front/front_store.h"
#include "utils/logger.h"
#include "ui_kit/navigator.h"

namespace tabulon {

namespace {

// The page's callbacks may run after the home screen's state is gone (a restore that ends late):
// they then do nothing.
QCoro::Task<bool> syncPendingChangesOf(QPointer<FirstRouteState> state)
{
    if (!state)
        co_return false;
    const bool unsent = co_await state->syncPendingChanges();
    co_return unsent;
}

} // namespace

QCoro::Task<> FirstRouteState::reloadSpreadsheet()
{
    QPointer<FirstRouteState> self(this);
    const std::optional<SpreadsheetStore> record = currentRecord();
    if (!record)
        co_return;
    const QString id = record->spreadSheetId;
    Logger::debug(QStringLiteral("reloadSpreadsheet ") + id);
    std::shared_ptr<FrontStore> front = currentStore;
    // Still loading: the store being made for the spreadsheet is the one to drop.
    if (const auto it = stores.find(id); !front && it != stores.end())
        front = it->second;
    // Stopped before it leaves `stores`: a loadSheet in between would otherwise build a second
    // store over the local files that the stop is deleting.
    if (front)
        co_await front->stop();
    if (!self)
        co_return;
    if (const auto it = stores.find(id); it != stores.end() && it->second == front)
        stores.erase(id);
    if (currentStore == front)
        currentStore.reset();
    spawn(loadSheet());
}

QCoro::Task<bool> FirstRouteState::syncPendingChanges()
{
    const std::shared_ptr<FrontStore> front = currentStore;
    const std::shared_ptr<FrontStore> store = front && front->hasStore() ? front : nullptr;
    if (!store)
        co_return false;
    const bool pending = co_await store->hasUpdates();
    if (!pending)
        co_return false;
    std::exception_ptr failure;
    try {
        co_await store->synchronizeDatas();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The store keeps its error state; the page shows that the changes are still unsent.
        Logger::error(QStringLiteral("syncPendingChanges: the unsent changes could not be sent: ")
                      + UserError::getAndLogErrorMsg(failure));
        co_return true;
    }
    const bool remaining = co_await store->hasUpdates();
    co_return remaining;
}

void FirstRouteState::showVersionsPage()
{
    const std::optional<SpreadsheetStore> record = currentRecord();
    Navigator *navigator = Navigator::of(m_home);
    if (!record || !currentStore || !navigator) {
        Logger::debug(QStringLiteral("showVersionsPage: no spreadsheet loaded"));
        return;
    }
    QPointer<FirstRouteState> self(this);
    auto *page = new VersionsPage(
        currentStore, record->spreadSheetId, record->spreadSheetName,
        [self] {
            if (self)
                spawn(self->reloadSpreadsheet());
        },
        [self] { return syncPendingChangesOf(self); });
    spawn(navigator->push(page));
}

} // namespace tabulon
