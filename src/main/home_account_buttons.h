#pragma once

// Two buttons of the home screen's app bar and their actions: the administrators' user list
// (after the title) and the settings button (on the right while the shell has a sign-in), whose
// icon turns red while a sign-in is required online and which carries the badge "1" while an
// update is available. Screens library.

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

class QLabel;
class QToolButton;

namespace tabulon {

class FirstRoute;
class FirstRouteState;

class HomeAccountButtons : public QObject {
    Q_OBJECT
public:
    // Object names: "adminUsersButton", "settingsButton" with its badge "settingsBadge". Follows
    // the home screen's redraws; owned by `home`.
    explicit HomeAccountButtons(FirstRoute *home);

    // Shows, hides and colours the buttons from the state.
    void update();

    // The settings button's action: waits for the account-wide store (no page when it fails; the
    // failure goes on), pushes the settings page and acts on its result: "deconnect" and
    // "deleteAccount" sign out, "reconnect" opens the sign-in, anything else redraws.
    static QCoro::Task<> openSettings(QPointer<FirstRouteState> state);
    // The user list button's action: pushes the user list page with the signed-in account.
    static QCoro::Task<> openUserList(QPointer<FirstRouteState> state);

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
