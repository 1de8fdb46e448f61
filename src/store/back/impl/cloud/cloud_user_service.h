#pragma once

// The only code that touches the secure store: the signed-in user's record and the remembered
// login. It also keeps, in the preferences, the login of the account signed in last (not a
// secret: what the sign-in dialog's field shows), so that a computer without a secure store can
// still ask the right user to sign in again at the next start.

#include "store/back/impl/cloud/cloud_user_detail.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tabulon {

class SecureStore;

class CloudUserService {
public:
    static constexpr const char *kUserDetailKey = "cloud_user_detail";
    static constexpr const char *kLoginCredentialKey = "cloud_lc";

    // Over the given store; by default the run's one secure store (see defaultStore).
    explicit CloudUserService(std::shared_ptr<SecureStore> store = defaultStore());

    // The stored record; nullopt when there is none, and also when it cannot be read (the secure
    // store fails, the text is not a JSON object, a key has another type): that is logged as
    // "Error loading user detail: …". Never fails.
    QCoro::Task<std::optional<CloudUserDetail>> loadUserDetail() const;
    // Stores the record's JSON text; false (logged "Error saving user detail: …") on failure.
    QCoro::Task<bool> saveUserDetail(CloudUserDetail detail) const;
    // Deletes the record; false (logged "Error clearing user detail: …") on failure.
    QCoro::Task<bool> clearUserDetail() const;
    // The remembered login ("cloud_lc"); nullopt when absent or on any failure, nothing logged.
    QCoro::Task<std::optional<QString>> loadLoginCredential() const;

    // The preference that holds the login of the account signed in last.
    static constexpr const char *kLastLoginKey = "lastSignedInLogin";
    // The login of the account signed in last and not signed out since; nullopt when none.
    static std::optional<QString> lastLogin();
    // Kept at each interactive sign-in, forgotten at sign-out.
    static void rememberLastLogin(const QString &login);
    static void forgetLastLogin();

    const std::shared_ptr<SecureStore> &store() const { return m_store; }

    // The run's secure store, created once (in memory under the test-run switch).
    static std::shared_ptr<SecureStore> defaultStore();
    // Replaces the run's store (tests); nullptr makes the next use create a new default one.
    static void setDefaultStoreForTesting(std::shared_ptr<SecureStore> store);

private:
    std::shared_ptr<SecureStore> m_store;
};

} // namespace tabulon
