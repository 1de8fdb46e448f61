// The home screen's account buttons: the settings page and the administrators' user list.

#include "main/first_route_state.h"

#include "admin/user_list_page.h"
#include "settings/settings_route.h"
#include "ui_kit/navigator.h"

namespace tabulon {

QCoro::Task<> FirstRouteState::openSettings()
{
    QPointer<FirstRouteState> self(this);
    // A failure leaves no page and goes on to the caller.
    const std::shared_ptr<FrontStore> searchStore = co_await getSearchStore();
    Navigator *navigator = self ? Navigator::of(self->home()) : nullptr;
    if (!navigator)
        co_return;
    const std::optional<QString> result =
        co_await navigator->pushFor<QString>(new SettingsRoute(searchStore, self->account));
    if (!self)
        co_return;
    if (result == QLatin1String(SettingsRoute::kDeconnect) || result == QLatin1String(SettingsRoute::kDeleteAccount))
        co_await self->handleSignOut();
    else if (result == QLatin1String(SettingsRoute::kReconnect))
        co_await self->handleSignIn(self->home());
    else
        updateState();
}

QCoro::Task<> FirstRouteState::openUserList()
{
    Navigator *navigator = Navigator::of(home());
    if (!navigator)
        co_return;
    co_await navigator->push(new UserListPage(account));
}

} // namespace tabulon
