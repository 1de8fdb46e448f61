#include "store/back/impl/cloud/cloud_sign.h"

#include "store/back/impl/cloud/helper/auth_service.h"
#include "utils/logger.h"

namespace tabulon {

namespace {

// The tasks below hold the sign: a manager may drop it while a request is under way.

QCoro::Task<std::optional<QString>> logIn(std::shared_ptr<CloudSign> sign, QString login, QString password)
{
    Logger::debug(QStringLiteral("login -----------"));
    {
        const AsyncMutex::Guard guard = co_await sign->lock().lock();
        const LoginResponse answer = co_await AuthService().login(login, password);
        sign->setToken(answer.token);
        if (sign->token()) {
            sign->setUsername(answer.username ? answer.username : std::optional<QString>(login));
            sign->setEmail(answer.email);
            sign->setRole(answer.role);
            CloudUserDetail detail;
            detail.username = *sign->username();
            detail.token = sign->token();
            detail.email = sign->email();
            detail.role = sign->role();
            detail.loginCredential = login;
            co_await sign->userService().saveUserDetail(detail);
            Logger::debug(QStringLiteral("User logged in with role: ") + sign->role().value_or(QStringLiteral("null")));
        }
    }
    std::optional<QString> token = sign->token();
    co_return token;
}

QCoro::Task<> signInFromRecord(std::shared_ptr<CloudSign> sign, CloudSign::Completion completion)
{
    const std::optional<CloudUserDetail> record = co_await sign->userService().loadUserDetail();
    if (!record)
        co_return;
    sign->setToken(record->token);
    sign->setUsername(record->username);
    sign->setEmail(record->email);
    sign->setRole(record->role);
    co_await completion(*record);
}

QCoro::Task<> logOut(std::shared_ptr<CloudSign> sign)
{
    co_await AuthService().logout(sign->token());
    sign->setToken(std::nullopt);
    sign->setUsername(std::nullopt);
    sign->setEmail(std::nullopt);
    sign->setRole(std::nullopt);
    co_await sign->userService().clearUserDetail();
}

QCoro::Task<> removeStoredToken(CloudUserService userService)
{
    auto detail = co_await userService.loadUserDetail();
    if (!detail)
        co_return;
    detail->token.reset();
    co_await userService.saveUserDetail(*detail);
}

} // namespace

CloudSign::CloudSign(CloudUserService userService)
    : m_userService(std::move(userService))
{
}

QCoro::Task<std::optional<QString>> CloudSign::getToken() const
{
    // A copy: co_return of a member would move it out.
    std::optional<QString> token = m_token;
    co_return token;
}

QCoro::Task<std::optional<QString>> CloudSign::getEmail() const
{
    std::optional<QString> email = m_email;
    co_return email;
}

QCoro::Task<std::optional<QString>> CloudSign::login(QString login, QString password)
{
    return logIn(shared_from_this(), std::move(login), std::move(password));
}

QCoro::Task<> CloudSign::signInSilently(Completion completion)
{
    return signInFromRecord(shared_from_this(), std::move(completion));
}

QCoro::Task<> CloudSign::signOut()
{
    return logOut(shared_from_this());
}

QCoro::Task<> CloudSign::clearToken()
{
    m_token.reset();
    // The rest runs on a copy of the service: this sign may be gone when the store answers.
    return removeStoredToken(m_userService);
}

} // namespace tabulon
