/*
 * Holds the registered home state in a guarded pointer, which becomes null by itself when the
 * object is destroyed. The static role questions then answer false.
 */
#include "widgets/home_state.h"

#include <QPointer>

namespace tabulon {

namespace {

QPointer<HomeState> &liveState()
{
    static QPointer<HomeState> state;
    return state;
}

} // namespace

HomeState *HomeState::live()
{
    return liveState();
}

bool HomeState::userHasRole(const QString &role)
{
    const HomeState *state = live();
    return state && state->roleMeets(role);
}

bool HomeState::userIsAdmin()
{
    const HomeState *state = live();
    return state && state->accountIsAdmin();
}

void HomeState::setLive(HomeState *state)
{
    liveState() = state;
}

} // namespace tabulon
