/*
 * Turns each user operation into one request and one round trip. The public methods are not
 * coroutines themselves: they build the request with the matching static function and hand it,
 * with a copy of the gateway, to record or nothing. Both go through exchange, which adds the
 * headers and sends; record then parses the answer into a type, while nothing drops it. The static
 * builders need no gateway and send nothing, so a request can be examined on its own.
 */
#include "store/back/impl/cloud/helper/user_service.h"

#include "store/back/impl/cloud/helper/service_answers.h"
#include "store/back/impl/cloud/helper/service_request.h"
#include "store/back/impl/cloud/helper/url_service.h"
#include "utils/json.h"

namespace tabulon {

namespace {

// The gateway's headers on the request, then one round trip that accepts 200 only; the body of
// the answer. ServiceCall::authorized puts the same bearer token again, in place, and remembers
// it for the refusal of a 401.
QCoro::Task<QByteArray> exchange(CloudStub stub, ServiceRequest request)
{
    // The stub and the request are taken by value because the coroutine can be suspended here
    // after its caller's variables are gone. Headers come first, so a failure to obtain them ends
    // the call before anything is sent.
    const CloudStub::Headers headers = co_await stub.headers();
    for (const auto &[name, value] : headers)
        request.header(name, value);
    // A named local stays alive in the coroutine's frame until the awaited call has finished.
    const QList<int> accepted{200};
    co_return co_await ServiceCall::authorized(stub.account(), std::move(request), accepted, ErrorBody::kept);
}

// T needs a static fromJson taking the parsed object, as User and UserListResponse have. Parsing
// starts only after a 200, so a refused request never reaches it.
template <typename T>
QCoro::Task<T> record(CloudStub stub, ServiceRequest request)
{
    const QByteArray body = co_await exchange(std::move(stub), std::move(request));
    co_return T::fromJson(answers::objectOf(body));
}

QCoro::Task<> nothing(CloudStub stub, ServiceRequest request)
{
    // The body is discarded unread, so these calls cannot fail over its content.
    co_await exchange(std::move(stub), std::move(request));
}

ServiceRequest withBody(const char *method, QString path, const Json &body)
{
    ServiceRequest request(method, std::move(path));
    request.jsonBody(body);
    return request;
}

QString userPath(qint64 id)
{
    return QStringLiteral("users/") + QString::number(id);
}

// Absent and empty are treated alike: the key is left out, so a field cannot be blanked this way.
void putIfNotEmpty(Json &body, const char *key, const std::optional<QString> &value)
{
    if (value && !value->isEmpty())
        body[key] = json::toStd(*value);
}

} // namespace

UserService::UserService(CloudStub stub)
    : m_stub(std::move(stub))
{
}

QCoro::Task<UserListResponse> UserService::listUsers(std::optional<QString> filter, int page, QString sortBy) const
{
    // The request copies what it needs from the parameters before this function returns, and
    // m_stub is copied into the coroutine, so the task does not depend on this object.
    return record<UserListResponse>(m_stub, listUsersRequest(filter, page, sortBy));
}

QCoro::Task<> UserService::createUser(QString username, QString email, QString password) const
{
    return nothing(m_stub, createUserRequest(username, email, password));
}

QCoro::Task<User> UserService::modifyUser(qint64 id, std::optional<QString> username, std::optional<QString> email,
                                          std::optional<QString> password, std::optional<QString> role) const
{
    return record<User>(m_stub, modifyUserRequest(id, username, email, password, role));
}

QCoro::Task<> UserService::deleteUser(qint64 id) const
{
    return nothing(m_stub, deleteUserRequest(id));
}

QCoro::Task<> UserService::changePassword(QString currentPassword, QString newPassword) const
{
    return nothing(m_stub, changePasswordRequest(currentPassword, newPassword));
}

QCoro::Task<> UserService::deleteMe() const
{
    return nothing(m_stub, deleteMeRequest());
}

ServiceRequest UserService::listUsersRequest(const std::optional<QString> &filter, int page, const QString &sortBy)
{
    // Page 0 sorted by "email" without a filter gives
    // "users?page=0&size=20&sortBy=email&sortDirection=ASC". The values are encoded by withQuery
    // and must be passed in unencoded.
    QList<QPair<QString, QString>> query{{QStringLiteral("page"), QString::number(page)},
                                         {QStringLiteral("size"), QString::number(kPageSize)},
                                         {QStringLiteral("sortBy"), sortBy},
                                         {QStringLiteral("sortDirection"), QStringLiteral("ASC")}};
    if (filter && !filter->isEmpty())
        query.append({QStringLiteral("filter"), *filter});
    return ServiceRequest("GET", UrlService::withQuery(QStringLiteral("users"), query));
}

ServiceRequest UserService::createUserRequest(const QString &username, const QString &email, const QString &password)
{
    // All three keys are written unconditionally, unlike in modifyUserRequest, so an empty value
    // is sent as an empty text.
    Json body = Json::object();
    body["username"] = json::toStd(username);
    body["email"] = json::toStd(email);
    body["password"] = json::toStd(password);
    return withBody("POST", QStringLiteral("users"), body);
}

ServiceRequest UserService::modifyUserRequest(qint64 id, const std::optional<QString> &username,
                                              const std::optional<QString> &email,
                                              const std::optional<QString> &password,
                                              const std::optional<QString> &role)
{
    // Giving only the role "ADMIN" for id 42 yields PUT users/42 with {"role":"ADMIN"}. With no
    // value the body stays an empty object, since it is created as one and not as null.
    Json body = Json::object();
    putIfNotEmpty(body, "username", username);
    putIfNotEmpty(body, "email", email);
    putIfNotEmpty(body, "password", password);
    putIfNotEmpty(body, "role", role);
    return withBody("PUT", userPath(id), body);
}

ServiceRequest UserService::deleteUserRequest(qint64 id)
{
    return ServiceRequest("DELETE", userPath(id));
}

ServiceRequest UserService::changePasswordRequest(const QString &currentPassword, const QString &newPassword)
{
    // Both passwords are sent as given, even when empty; nothing is compared or checked on this
    // side.
    Json body = Json::object();
    body["currentPassword"] = json::toStd(currentPassword);
    body["newPassword"] = json::toStd(newPassword);
    return withBody("PUT", QStringLiteral("users/password"), body);
}

ServiceRequest UserService::deleteMeRequest()
{
    // The path carries no id: the account is the one whose token is in the headers that exchange
    // adds.
    return ServiceRequest("DELETE", QStringLiteral("users/me"));
}

} // namespace tabulon
