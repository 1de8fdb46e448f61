#pragma once

// What the settings pages need of the home screen, without depending on it. The home screen
// installs its own when it starts; without one a null one answers as a missing home screen does:
// offline, no role, nothing to rebuild.

#include <QMetaObject>
#include <QString>

#include <functional>
#include <memory>

class QObject;

namespace tabulon {

class SettingsShell {
public:
    virtual ~SettingsShell() = default;

    // True while the home screen is live and online.
    virtual bool online() const = 0;
    // True while the live home screen asks the user to sign in again.
    virtual bool signinRequired() const = 0;
    // The user's role in the current spreadsheet grants `role`.
    virtual bool hasUserRole(const QString &role) const = 0;
    // The signed-in user administers the service.
    virtual bool isAdmin() const = 0;
    // Rebuilds the home screen.
    virtual void updateState() = 0;
    // Takes the current spreadsheet's store offline (the developer section's "Stop backstore").
    virtual void stopBackstoreForTests() = 0;
    // Runs `slot` in `receiver`'s context whenever the live home screen's state changes; no
    // connection without a home screen.
    virtual QMetaObject::Connection onStateChanged(QObject *receiver, std::function<void()> slot) = 0;

    // The installed shell; a null one until the home screen installs its own. Never null.
    static std::shared_ptr<SettingsShell> instance();
    // nullptr returns to the null one.
    static void install(std::shared_ptr<SettingsShell> shell);
};

} // namespace tabulon
