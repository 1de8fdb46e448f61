#pragma once

// The in-memory sign-in state of one sign-in manager: its lock and the held token, role, e-mail
// and user name. Never written to disk as such (the stored record is CloudUserDetail).

#include "store/back/impl/cloud/cloud_user_service.h"
#include "utils/async.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tabulon {

class CloudSign {
public:
    // A new lock and no texts; the record is read and written through `userService`.
    explicit CloudSign(CloudUserService userService = CloudUserService());
    CloudSign(const CloudSign &) = delete;
    CloudSign &operator=(const CloudSign &) = delete;

    // Serialises the log-in calls of this sign (the record's saving included).
    AsyncMutex &lock() { return m_lock; }

    // The held token and e-mail; nullopt when none. Complete without suspending.
    QCoro::Task<std::optional<QString>> getToken() const;
    QCoro::Task<std::optional<QString>> getEmail() const;

    // After the service refused the token (401): forgets it here at once, then saves the stored
    // record, when there is one, again without its token (its other fields unchanged). Takes no
    // lock; never fails (the record's failures are logged by CloudUserService).
    QCoro::Task<> clearToken();

    const std::optional<QString> &token() const { return m_token; }
    void setToken(std::optional<QString> token) { m_token = std::move(token); }
    const std::optional<QString> &role() const { return m_role; }
    void setRole(std::optional<QString> role) { m_role = std::move(role); }
    const std::optional<QString> &email() const { return m_email; }
    void setEmail(std::optional<QString> email) { m_email = std::move(email); }
    const std::optional<QString> &username() const { return m_username; }
    void setUsername(std::optional<QString> username) { m_username = std::move(username); }

    const CloudUserService &userService() const { return m_userService; }

private:
    CloudUserService m_userService;
    AsyncMutex m_lock;
    std::optional<QString> m_token;
    std::optional<QString> m_role;
    std::optional<QString> m_email;
    std::optional<QString> m_username;
};

} // namespace tabulon
