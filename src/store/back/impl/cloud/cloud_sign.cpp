#include "store/back/impl/cloud/cloud_sign.h"

namespace tabulon {

namespace {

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

QCoro::Task<> CloudSign::clearToken()
{
    m_token.reset();
    // The rest runs on a copy of the service: this sign may be gone when the store answers.
    return removeStoredToken(m_userService);
}

} // namespace tabulon
