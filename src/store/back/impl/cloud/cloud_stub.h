#pragma once

// The account gateway: every call to the service's users endpoints (user administration, the
// change of one's own password, the deletion of one's own account) runs through callService, which
// bounds it to 10 seconds and handles an expired sign-in. Unlike the spreadsheet calls these are
// made straight from the screens, each over a gateway of its own.
//
//     CloudStub stub(account);
//     auto list = [stub] { return stub.getUserService().listUsers({}, 0, "email"); };
//     const UserListResponse page = co_await stub.callService(std::move(list));

#include "model/store_exceptions.h"
#include "utils/async.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <type_traits>

namespace tabulon {

class CloudAccount;
class UserService;

// A value: copies share the account. Keeps no state between calls.
class CloudStub {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    static constexpr std::chrono::seconds kCallLimit{10};

    explicit CloudStub(std::shared_ptr<CloudAccount> account);

    const std::shared_ptr<CloudAccount> &account() const { return m_account; }

    // "Content-Type: application/json", then "Authorization: Bearer " and the account's token.
    // Fails with NoTokenException when the account holds no token (or there is no account).
    QCoro::Task<Headers> headers() const;

    // Runs the operation (a callable without arguments giving a QCoro::Task) for at most 10
    // seconds (scaled by the time factor) and gives its result. Failures, rethrown as they are:
    // the time-out, TimeoutException "Service request timed out after 10 seconds" (the operation
    // goes on and its late result is dropped); a 401 first clears the account's token and asks the
    // home screen for a sign-in (CloudAccount::handleRefusal, awaited); another
    // BackStoreHttpException passes untouched; any other failure is first reported to the home
    // screen (ShellHooks::notifyException, not waited for). The operation must own what it keeps.
    template <typename Operation>
    std::invoke_result_t<Operation &> callService(Operation operation) const
    {
        return callFor(m_account, std::move(operation));
    }

    // A new client of the users endpoints over this gateway.
    UserService getUserService() const;

    static QString timeoutMessage();

private:
    template <typename Operation>
    static std::invoke_result_t<Operation &> callFor(std::shared_ptr<CloudAccount> account, Operation operation);
    // What callService does with a failure before rethrowing it.
    static QCoro::Task<> handleFailure(std::exception_ptr failure, std::shared_ptr<CloudAccount> account);

    std::shared_ptr<CloudAccount> m_account;
};

template <typename Operation>
std::invoke_result_t<Operation &> CloudStub::callFor(std::shared_ptr<CloudAccount> account, Operation operation)
{
    using Value = typename std::invoke_result_t<Operation &>::value_type;
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<Value>) {
            co_await withTimeout(operation(), kCallLimit, timeoutMessage());
            co_return;
        } else {
            co_return co_await withTimeout(operation(), kCallLimit, timeoutMessage());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    co_await handleFailure(failure, account);
    std::rethrow_exception(failure);
}

} // namespace tabulon
