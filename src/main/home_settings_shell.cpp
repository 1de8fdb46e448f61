/*
 * Answers the settings screens from the home state. Each call looks the state up afresh or uses
 * its static methods, so nothing is kept between calls and no pointer can go stale.
 */
#include "main/home_settings_shell.h"

#include "main/first_route_state.h"
#include "settings/settings_shell.h"

#include <QObject>

namespace tabulon {

namespace {

class HomeSettingsShell : public SettingsShell {
public:
    bool online() const override
    {
        const FirstRouteState *state = FirstRouteState::current();
        // Without a live state the answer is false, here and in signinRequired().
        return state && state->onlineMode;
    }
    bool signinRequired() const override
    {
        const FirstRouteState *state = FirstRouteState::current();
        return state && state->signinRequired;
    }
    bool hasUserRole(const QString &role) const override { return FirstRouteState::hasUserRole(role); }
    bool isAdmin() const override { return FirstRouteState::isAdmin(); }
    void updateState() override { FirstRouteState::updateState(); }
    void stopBackstoreForTests() override { FirstRouteState::stopBackstoreForTests(); }
    QMetaObject::Connection onStateChanged(QObject *receiver, std::function<void()> slot) override
    {
        if (FirstRouteState *state = FirstRouteState::current())
            return QObject::connect(state, &FirstRouteState::stateChanged, receiver, std::move(slot));
        // With no state there is nothing to follow; the empty connection tests as false.
        return {};
    }
};

} // namespace

void installHomeSettingsShell()
{
    SettingsShell::install(std::make_shared<HomeSettingsShell>());
}

} // namespace tabulon
