#pragma once

// What the screens read of the home screen (the user's role, the connection, sign-in) without
// including it: the home screen's state registers itself while it lives and says when it changes.

#include <QObject>
#include <QString>

namespace tabulon {

class HomeState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The live home screen's state; nullptr before it starts and after it is gone.
    static HomeState *live();
    // Whether the user's role on the current spreadsheet meets `role` ("EDIT", "ADMIN", "OWNER");
    // false without a home screen.
    static bool userHasRole(const QString &role);
    // Whether the signed-in account is an administrator; false without a home screen.
    static bool userIsAdmin();

    // False while the application works offline.
    virtual bool isOnline() const = 0;
    // True while the service wants the user to sign in again.
    virtual bool isSigninRequired() const = 0;

Q_SIGNALS:
    // The home screen redraws: the connection, the sign-in or the role may have changed.
    void stateChanged();

protected:
    virtual bool roleMeets(const QString &role) const = 0;
    virtual bool accountIsAdmin() const = 0;
    // The home screen's state as it starts; nullptr as it goes.
    static void setLive(HomeState *state);
};

} // namespace tabulon
