/*
 * Supplies service calls with the sign-in token and reacts when the service refuses one. Both
 * token getters hand the account's sign to one helper coroutine, while a refusal first clears the
 * token in the sign and then raises the shell's sign-in flag.
 */
#include "store/back/impl/cloud/cloud_account.h"

#include "store/back/impl/cloud/cloud_sign.h"
#include "utils/shell_hooks.h"

namespace tabulon {

namespace {

// The pointer is taken by value so that the coroutine frame keeps the sign alive across the await.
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

QCoro::Task<> CloudAccount::handleRefusal(std::shared_ptr<CloudAccount> account, std::optional<QString> refusedToken)
{
    const std::shared_ptr<CloudSign> sign = account ? account->sign() : nullptr;
    if (sign && !refusedToken)
        refusedToken = sign->token();
    bool cleared = false;
    if (sign && refusedToken)
        cleared = co_await sign->clearToken(*refusedToken);
    // With a sign present, the user is asked only when clearToken returned true.
    if (cleared || !sign)
        ShellHooks::instance()->setSigninRequired(true);
}

} // namespace tabulon
