#pragma once

// The in-memory sign-in state of one sign-in manager: its lock and the held token, role, e-mail
// and user name. Never written to disk as such (the stored record is CloudUserDetail).

#include "store/back/impl/cloud/cloud_user_service.h"
#include "utils/async.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QWidget;

namespace tabulon {

class CloudBackStoreManager;

// Always held by a shared_ptr: its sign-in tasks keep it alive while they run.
class CloudSign : public std::enable_shared_from_this<CloudSign> {
public:
    // Given the stored record after a silent sign-in copied it into the sign.
    using Completion = std::function<QCoro::Task<>(CloudUserDetail detail)>;

    // A new lock and no texts; the record is read and written through `userService`.
    explicit CloudSign(CloudUserService userService = CloudUserService());
    CloudSign(const CloudSign &) = delete;
    CloudSign &operator=(const CloudSign &) = delete;

    // Serialises the log-in calls of this sign (the record's saving included).
    AsyncMutex &lock() { return m_lock; }

    // The held token and e-mail; nullopt when none. Complete without suspending.
    QCoro::Task<std::optional<QString>> getToken() const;
    QCoro::Task<std::optional<QString>> getEmail() const;

    // Logs in at the service under the lock. On an answer with a token: the sign takes it with the
    // answer's user name (the login as typed when it has none), e-mail and role, and the record
    // is saved with the login as typed as its remembered login (when it cannot be, the sign says
    // so: takeRecordNotStored; the token is never kept anywhere else); the login as typed is
    // kept as the last one (CloudUserService::rememberLastLogin). An answer without a token leaves
    // the sign without one. Gives the held token (nullopt without one). The service's failures
    // (BackStoreHttpException, NetworkException, TimeoutException past the call's limit…) pass
    // and leave the sign as it was. The password goes to the service only.
    QCoro::Task<std::optional<QString>> login(QString login, QString password);

    // Takes the stored record, when there is one, as the signed-in user without asking the
    // service: copies its texts into the sign and awaits `completion` with it. Nothing without a
    // record. Fails as `completion` does.
    QCoro::Task<> signInSilently(Completion completion);

    // Opens the sign-in dialog over `context` in its sign-in mode with the remembered login (the
    // record's, else "cloud_lc"), and returns once it is open. The dialog logs in through the
    // manager's controlSignIn and closes itself on success; its "Not you?" runs `notYou`. The
    // dialog is the screens library's (UiHooks): fails with UiHooksMissingException without it.
    QCoro::Task<> signIn(QWidget *context, std::shared_ptr<CloudBackStoreManager> manager,
                         std::function<void()> notYou);

    // Revokes the token at the service (never fails), then forgets the token, user name, e-mail
    // and role, deletes the stored record and forgets the last login.
    QCoro::Task<> signOut();

    // After the service refused `refused` (401): when the sign still holds that token, forgets it
    // here at once, then, under the lock, saves the stored record again without its token when
    // the record still holds that one (its other fields unchanged). Gives whether the sign held
    // it. A token taken since (a new sign-in) is left as it is, in the sign and in the record.
    // Never fails (the record's failures are logged by CloudUserService).
    QCoro::Task<bool> clearToken(QString refused);

    const std::optional<QString> &token() const { return m_token; }
    void setToken(std::optional<QString> token) { m_token = std::move(token); }
    const std::optional<QString> &role() const { return m_role; }
    void setRole(std::optional<QString> role) { m_role = std::move(role); }
    const std::optional<QString> &email() const { return m_email; }
    void setEmail(std::optional<QString> email) { m_email = std::move(email); }
    const std::optional<QString> &username() const { return m_username; }
    void setUsername(std::optional<QString> username) { m_username = std::move(username); }

    const CloudUserService &userService() const { return m_userService; }

    // Whether the record of the last log-in could not be stored (no secure store): the next start
    // will not find this sign-in. True once: taking it clears it, so the user is told once.
    bool takeRecordNotStored() { return std::exchange(m_recordNotStored, false); }
    void setRecordNotStored(bool notStored) { m_recordNotStored = notStored; }

private:
    CloudUserService m_userService;
    AsyncMutex m_lock;
    std::optional<QString> m_token;
    std::optional<QString> m_role;
    std::optional<QString> m_email;
    std::optional<QString> m_username;
    bool m_recordNotStored = false;
};

} // namespace tabulon
