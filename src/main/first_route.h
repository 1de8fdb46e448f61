#pragma once

// The home screen: the app bar titled "Tabulon" over the body, which is the sign-in prompt while
// no user is signed in. It owns the shell's state (FirstRouteState), which lives exactly as long
// as it does. Screens library.

#include "main/first_route_state.h"

#include <QWidget>

class QLabel;
class QHBoxLayout;
class QVBoxLayout;

namespace tabulon {

class BackstoreSwitcher;

class FirstRoute : public QWidget {
    Q_OBJECT
public:
    // Creates the state and starts it (initState).
    explicit FirstRoute(FirstRouteState::Config config, QWidget *parent = nullptr);
    ~FirstRoute() override;

    FirstRouteState *state() const { return m_state; }
    // The app bar ("homeAppBar") and its right-hand group, where the home screen's buttons go.
    QWidget *appBar() const { return m_appBar; }
    QHBoxLayout *actions() const { return m_actions; }

private:
    // Redraws the body from the state.
    void rebuild();

    FirstRouteState *m_state = nullptr;
    QWidget *m_appBar = nullptr;
    QHBoxLayout *m_actions = nullptr;
    QVBoxLayout *m_layout = nullptr;
    BackstoreSwitcher *m_switcher = nullptr;
    QWidget *m_content = nullptr;
};

} // namespace tabulon
