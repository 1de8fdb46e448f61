#include "store/back/impl/cloud/cloud_account.h"

#include "store/back/impl/cloud/cloud_sign.h"

namespace tabulon {

namespace {

QCoro::Task<QString> requireToken(std::shared_ptr<CloudSign> sign)
{
    const auto token = co_await sign->getToken();
    if (!token)
        throw NoTokenException();
    co_return *token;
}

} // namespace

NoTokenException::NoTokenException()
    : std::runtime_error("No sign-in token: sign in to call the service")
{
}

CloudAccount::CloudAccount(QString email, std::shared_ptr<CloudSign> sign)
    : m_email(std::move(email))
    , m_sign(std::move(sign))
{
}

QCoro::Task<QString> CloudAccount::token() const
{
    return getSignInToken();
}

QCoro::Task<QString> CloudAccount::getSignInToken() const
{
    return requireToken(m_sign);
}

bool CloudAccount::isAuthorized() const
{
    return m_sign && m_sign->token().has_value();
}

bool CloudAccount::isAdmin() const
{
    return m_sign && m_sign->role() == QStringLiteral("ROLE_ADMIN");
}

} // namespace tabulon
