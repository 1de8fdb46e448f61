#pragma once

// The application's main window, 1024 × 720: the page stack with the home screen at its root.
// Screens library.

#include "main/first_route_state.h"

#include <QMainWindow>

namespace tabulon {

class FirstRoute;
class Navigator;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 720;

    // Builds the home screen, which starts the shell at once.
    explicit MainWindow(FirstRouteState::Config config, QWidget *parent = nullptr);
    ~MainWindow() override;

    FirstRoute *home() const { return m_home; }
    FirstRouteState *state() const;
    Navigator *navigator() const { return m_navigator; }

private:
    FirstRoute *m_home;
    Navigator *m_navigator;
};

} // namespace tabulon
