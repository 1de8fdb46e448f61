/*
 * Turns the account's token into request headers and sorts out failed calls to the service.
 * callService, defined in the header, awaits handleFailure with the caught exception and rethrows
 * it afterwards, so nothing here swallows a failure. The stub holds just the shared account, which
 * it copies into each coroutine; a task therefore does not need the stub that started it.
 */
#include "store/back/impl/cloud/cloud_stub.h"

#include "store/back/impl/cloud/cloud_account.h"
#include "store/back/impl/cloud/helper/user_service.h"
#include "utils/shell_hooks.h"

namespace tabulon {

namespace {

// Keeps the hooks alive until the report is done, whatever gets installed meanwhile.
QCoro::Task<> report(std::shared_ptr<ShellHooks> hooks, std::exception_ptr failure)
{
    co_await hooks->notifyException(failure);
}

QCoro::Task<CloudStub::Headers> headersOf(std::shared_ptr<CloudAccount> account)
{
    if (!account)
        throw NoTokenException();
    // Asked for anew on each call, so headers built after a new sign-in carry the new token.
    const QString token = co_await account->token();
    CloudStub::Headers headers{{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
                               {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8()}};
    co_return headers;
}

} // namespace

CloudStub::CloudStub(std::shared_ptr<CloudAccount> account)
    : m_account(std::move(account))
{
}

QCoro::Task<CloudStub::Headers> CloudStub::headers() const
{
    return headersOf(m_account);
}

UserService CloudStub::getUserService() const
{
    return UserService(*this);
}

QString CloudStub::timeoutMessage()
{
    return QStringLiteral("Service request timed out after %1 seconds").arg(kCallLimit.count());
}

QCoro::Task<> CloudStub::handleFailure(std::exception_ptr failure, std::shared_ptr<CloudAccount> account)
{
    bool httpFailure = false;
    bool refused = false;
    std::optional<QString> refusedToken;
    // Rethrowing is how the exception's type is found out. The handlers just fill in flags,
    // because C++ does not allow co_await inside a catch block.
    try {
        std::rethrow_exception(failure);
    } catch (const BackStoreHttpException &e) {
        httpFailure = true;
        refused = e.statusCode() == 401;
        refusedToken = e.requestToken();
    } catch (...) {
    }
    // For example, a 401 is awaited here, a 500 passes without any action, and a time-out is
    // reported in the background while the caller already gets its exception.
    if (refused)
        co_await CloudAccount::handleRefusal(std::move(account), std::move(refusedToken));
    else if (!httpFailure)
        spawn(report(ShellHooks::instance(), failure));
}

} // namespace tabulon
