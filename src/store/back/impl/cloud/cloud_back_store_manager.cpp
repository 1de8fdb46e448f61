/*
 * Signs a user in to and out of the cloud service on behalf of an owner that supplies a callback
 * for the resulting account. Three entry points reach one shared CloudSign: init restores the
 * stored record, controlSignIn logs in with typed credentials, and handleSignIn opens the dialog.
 * The first two build a CloudAccount from the e-mail and the sign and pass it to installAccount,
 * which calls the owner's callback if it is still set. The member functions only start free
 * coroutines, handing them shared pointers so that their state outlives the caller.
 */
#include "store/back/impl/cloud/cloud_back_store_manager.h"

#include "store/back/impl/cloud/cloud_account.h"
#include "store/back/impl/cloud/cloud_back_store.h"
#include "store/back/impl/cloud/cloud_sign.h"
#include "utils/async.h"
#include "utils/logger.h"

namespace tabulon {

namespace {

// The tasks below hold the manager: its factory may drop it, or go, while they wait.

QCoro::Task<> installAccount(std::shared_ptr<CloudBackStoreManager> manager, std::shared_ptr<CloudAccount> account)
{
    // A copy: the owner may detach while the installation runs.
    if (const CloudBackStoreManager::SignedIn signedIn = manager->signedIn())
        co_await signedIn(std::move(account));
}

QCoro::Task<> completeSilentSignIn(std::shared_ptr<CloudBackStoreManager> manager, CloudUserDetail record)
{
    const std::shared_ptr<CloudSign> sign = manager->sign();
    sign->setToken(record.token);
    // The token is already in the sign when this test fails, so a record without an e-mail leaves
    // a token held but no account.
    if (!record.email)
        throw MissingValueException(QStringLiteral("The stored sign-in record has no e-mail"));
    auto account = std::make_shared<CloudAccount>(*record.email, sign);
    co_await installAccount(std::move(manager), std::move(account));
}

QCoro::Task<> signInSilently(std::shared_ptr<CloudBackStoreManager> manager)
{
    Logger::debug(QStringLiteral("CloudBackStoreManager controlSignIn"));
    // The lambda passes its captured manager on as a coroutine argument, so the running task does
    // not depend on the lambda still existing.
    CloudSign::Completion completion = [manager](CloudUserDetail record) {
        return completeSilentSignIn(manager, std::move(record));
    };
    const std::shared_ptr<CloudSign> sign = manager->sign();
    co_await sign->signInSilently(std::move(completion));
}

QCoro::Task<std::optional<QString>> logInAndInstall(std::shared_ptr<CloudBackStoreManager> manager, QString login,
                                                    QString password)
{
    Logger::debug(QStringLiteral("CloudBackStoreManager controlSignIn"));
    const std::shared_ptr<CloudSign> sign = manager->sign();
    try {
        const std::optional<QString> token = co_await sign->login(login, password);
        // The token is tested before the e-mail because logIn writes the e-mail only when the
        // answer has a token. Without one, the sign may still show the e-mail of an earlier
        // sign-in.
        if (!token) {
            Logger::debug(QStringLiteral("Login failed: the answer holds no token"));
        } else if (!sign->email()) {
            // The record is saved and the sign holds the token, but there is no account to install.
            Logger::debug(QStringLiteral("Login failed: the answer holds no e-mail"));
        } else {
            auto account = std::make_shared<CloudAccount>(*sign->email(), sign);
            // The installation runs as its own task, so the log-in result is given without its
            // outcome.
            spawn(installAccount(manager, std::move(account)));
            co_return std::nullopt;
        }
    } catch (...) {
        Logger::debug(QStringLiteral("Login failed: ") + Logger::describe(std::current_exception()));
    }
    // A missing token, a missing e-mail and an exception all end here; only the debug log tells
    // them apart.
    co_return QString::fromLatin1(CloudBackStoreManager::kLoginFailed);
}

QCoro::Task<> signOutLogged(std::shared_ptr<CloudSign> sign)
{
    Logger::debug(QStringLiteral("handleSignOut()"));
    try {
        co_await sign->signOut();
    } catch (...) {
        Logger::error(std::current_exception());
    }
}

// `context` is read before the first suspension only.
QCoro::Task<> signInLogged(std::shared_ptr<CloudSign> sign, QWidget *context,
                           std::shared_ptr<CloudBackStoreManager> manager, std::function<void()> notYou)
{
    Logger::debug(QStringLiteral("handleSignIn()"));
    try {
        co_await sign->signIn(context, std::move(manager), std::move(notYou));
    } catch (...) {
        Logger::error(std::current_exception());
    }
}

} // namespace

CloudBackStoreManager::CloudBackStoreManager(std::shared_ptr<CloudSign> sign, SignedIn signedIn)
    : m_sign(std::move(sign))
    , m_signedIn(std::move(signedIn))
{
}

void CloudBackStoreManager::init()
{
    // shared_from_this needs an existing shared_ptr owner, so this cannot be called from the
    // constructor.
    spawn(signInSilently(shared_from_this()));
}

QCoro::Task<std::optional<QString>> CloudBackStoreManager::controlSignIn(QString login, QString password)
{
    return logInAndInstall(shared_from_this(), std::move(login), std::move(password));
}

QCoro::Task<> CloudBackStoreManager::handleSignIn(QWidget *context, std::function<void()> notYou)
{
    return signInLogged(m_sign, context, shared_from_this(), std::move(notYou));
}

QCoro::Task<> CloudBackStoreManager::handleSignOut()
{
    return signOutLogged(m_sign);
}

} // namespace tabulon
