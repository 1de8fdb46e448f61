#pragma once

// Two buttons of the home screen's app bar: the administrators' user list
// (after the title) and the settings button (on the right while the shell has a sign-in), whose
// icon turns red while a sign-in is required online and which carries the badge "1" while an
// update is available. Screens library.

#include <QObject>
#include <QPointer>

class QLabel;
class QToolButton;

namespace tabulon {

class FirstRoute;

class HomeAccountButtons : public QObject {
    Q_OBJECT
public:
    // Object names: "userListButton", "settingsButton" with its badge "settingsBadge". Follows
    // the home screen's redraws; owned by `home`.
    explicit HomeAccountButtons(FirstRoute *home);

    // Shows, hides and colours the buttons from the state.
    void update();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeBadge();

    QPointer<FirstRoute> m_home;
    QToolButton *m_users = nullptr;
    QToolButton *m_settings = nullptr;
    QLabel *m_badge = nullptr;
};

} // namespace tabulon
