#pragma once

// The client of the service's users endpoints: the administrators' listing, creation,
// modification and deletion of users, the change of one's own password and the deletion of one's
// own account. Each call sends the gateway's headers and accepts status 200 only; it neither
// retries nor handles failures: callers run it inside CloudStub::callService.

#include "store/back/impl/cloud/cloud_stub.h"
#include "store/back/impl/cloud/helper/user_model.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tabulon {

class ServiceRequest;

// Holds a copy of its gateway; its calls keep what they need, so the object may go first.
class UserService {
public:
    // Users per page of the listing.
    static constexpr int kPageSize = 20;

    explicit UserService(CloudStub stub);

    // One page of the listing, `page` counted from 0; `filter` is sent only when not empty.
    QCoro::Task<UserListResponse> listUsers(std::optional<QString> filter, int page, QString sortBy) const;
    // The user name is sent even when empty (the service then takes the e-mail).
    QCoro::Task<> createUser(QString username, QString email, QString password) const;
    // Sends only the values given and not empty; `role` is a bare role name, "USER" or "ADMIN".
    // Gives the user as the service now has it.
    QCoro::Task<User> modifyUser(qint64 id, std::optional<QString> username = std::nullopt,
                                 std::optional<QString> email = std::nullopt,
                                 std::optional<QString> password = std::nullopt,
                                 std::optional<QString> role = std::nullopt) const;
    QCoro::Task<> deleteUser(qint64 id) const;
    QCoro::Task<> changePassword(QString currentPassword, QString newPassword) const;
    // Deletes the signed-in user's own account.
    QCoro::Task<> deleteMe() const;

    // Every call fails with BackStoreHttpException(status, the answer's text) for any status but
    // 200; with NoTokenException before anything is sent when the account holds no token; with
    // NetworkException, ServiceAddressException as ServiceCall::send; and with JsonParseError,
    // JsonTypeError or FormatException for a 200 answer that is not the expected record.

    // The requests, without the gateway's headers. Paths are relative to the version segment.
    // GET users?page=…&size=20&sortBy=…&sortDirection=ASC[&filter=…]
    static ServiceRequest listUsersRequest(const std::optional<QString> &filter, int page, const QString &sortBy);
    // POST users {"username", "email", "password"}
    static ServiceRequest createUserRequest(const QString &username, const QString &email, const QString &password);
    // PUT users/{id} with "username", "email", "password", "role" in this order, each only when
    // given and not empty ("{}" with none).
    static ServiceRequest modifyUserRequest(qint64 id, const std::optional<QString> &username,
                                            const std::optional<QString> &email,
                                            const std::optional<QString> &password,
                                            const std::optional<QString> &role);
    // DELETE users/{id}
    static ServiceRequest deleteUserRequest(qint64 id);
    // PUT users/password {"currentPassword", "newPassword"}
    static ServiceRequest changePasswordRequest(const QString &currentPassword, const QString &newPassword);
    // DELETE users/me
    static ServiceRequest deleteMeRequest();

private:
    CloudStub m_stub;
};

} // namespace tabulon
