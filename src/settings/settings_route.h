#pragma once

// The settings page: a page titled "Application settings" whose body, centred, is SettingsForm.
// It closes with "deconnect" (log out), "reconnect" (sign in again) or "deleteAccount" (the account
// was deleted); the back action closes it without a value. Screens library.

#include "ui_kit/navigator.h"

#include <memory>

namespace tabulon {

class CloudAccount;
class FrontStore;
class SettingsForm;

class SettingsRoute : public Page {
    Q_OBJECT
public:
    static constexpr const char *kDeconnect = "deconnect";
    static constexpr const char *kReconnect = "reconnect";
    static constexpr const char *kDeleteAccount = "deleteAccount";

    // `searchStore`: the account-wide FrontStore (kept, not used); `account`: the signed-in
    // account or nullptr.
    SettingsRoute(std::shared_ptr<FrontStore> searchStore, std::shared_ptr<CloudAccount> account,
                  QWidget *parent = nullptr);

    SettingsForm *form() const { return m_form; }

private:
    std::shared_ptr<FrontStore> m_searchStore;
    SettingsForm *m_form = nullptr;
};

} // namespace tabulon
