#pragma once

// Creates the back stores and owns the sign-in manager behind them. The home screen keeps one
// factory for its account-wide back store and one per stored spreadsheet; each factory signs in
// silently, from the stored record, the first time it is prepared (and again after a reset). The
// stored back-store type comes from the registry of open spreadsheets (StoresRegistry).

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tabulon {

class BackStoreGlobalState;
class CloudAccount;
class CloudBackStore;
class CloudBackStoreManager;

class BackStoreFactory {
public:
    static constexpr const char *kCloudType = "cloud";

    // No manager, no type.
    BackStoreFactory();
    // Lets go of its manager: sign-ins still under way then install nothing.
    ~BackStoreFactory();
    BackStoreFactory(const BackStoreFactory &) = delete;
    BackStoreFactory &operator=(const BackStoreFactory &) = delete;

    // True only for "cloud".
    static bool isSupported(const QString &type);

    // The manager; nullptr before the first preparation and after a reset.
    const std::shared_ptr<CloudBackStoreManager> &manager() const { return m_manager; }
    // "cloud" once the factory has been prepared; nullopt before.
    const std::optional<QString> &backStoreType() const { return m_backStoreType; }

    // Prepares the factory (init), then gives a new cloud back store over the shared state, with
    // no delta caches, while the silent sign-in may still run; nullptr when the stored type is
    // not "cloud". Never suspends.
    std::shared_ptr<CloudBackStore> create(std::shared_ptr<BackStoreGlobalState> globalState);

    // Prepares the manager when the stored type is "cloud"; nothing otherwise.
    void init();
    // Builds a manager over a new sign when there is none and starts its silent sign-in; then, in
    // every case, takes the type "cloud". Never suspends.
    void prepareManager();
    // The home screen's way to ask for a silent sign-in: init.
    void processToAuthentication();

    // Installs a completed sign-in's account through the home screen (ShellHooks::setAccount).
    // When the stored type is not this factory's, the registry is first reset to type "cloud"
    // with no open spreadsheets. Fails as those do. The factory may go while the task runs.
    QCoro::Task<> handleSuccessFullSignin(std::shared_ptr<CloudAccount> account);

    // Prepares the factory (init); once its type is "cloud", opens the sign-in dialog over
    // `context` through its manager and returns once it is open (CloudBackStoreManager::handleSignIn).
    QCoro::Task<> handleSignIn(QWidget *context, std::function<void()> notYou);

    // Prepares the factory (init); when the stored type is "cloud", signs out through its manager
    // (the service's logout, the sign cleared, the record deleted). Never fails.
    QCoro::Task<> handleSignout();

    // Drops the manager, keeping the type: the next preparation builds a new one with a new sign
    // and signs in silently again.
    void reset();

private:
    static bool storedTypeIsCloud();

    std::shared_ptr<CloudBackStoreManager> m_manager;
    std::optional<QString> m_backStoreType;
};

} // namespace tabulon
