/*
 * Keeps the signed-in user's token, name, e-mail and role in memory and in step with the stored
 * record. A log-in fills the sign from the service's answer and then saves the record; a silent
 * sign-in goes the other way, from record to sign. Signing out clears both, and a refused token is
 * removed from each only where it is still the current one. The public methods delegate to free
 * coroutines that own the sign, and the lock orders the record writes of log-ins and token
 * removals.
 */
#include "store/back/impl/cloud/cloud_sign.h"

#include "store/back/impl/cloud/helper/auth_service.h"
#include "utils/logger.h"
#include "utils/ui_hooks.h"

namespace tabulon {

namespace {

// The tasks below hold the sign: a manager may drop it while a request is under way.

QCoro::Task<std::optional<QString>> logIn(std::shared_ptr<CloudSign> sign, QString login, QString password)
{
    Logger::debug(QStringLiteral("login -----------"));
    {
        // The guard spans both the service call and the save, so a second log-in on this sign
        // cannot mix its answer with this one's. It ends with the inner block.
        const AsyncMutex::Guard guard = co_await sign->lock().lock();
        const LoginResponse answer = co_await AuthService().login(login, password);
        // Runs for an answer without a token too: that clears the held token but leaves the user
        // name, e-mail and role as they were.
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
            const bool stored = co_await sign->userService().saveUserDetail(detail);
            sign->setRecordNotStored(!stored);
            CloudUserService::rememberLastLogin(login);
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
    // The sign is filled before the completion runs, because the completion may build an account
    // on it.
    sign->setToken(record->token);
    sign->setUsername(record->username);
    sign->setEmail(record->email);
    sign->setRole(record->role);
    co_await completion(*record);
}

QCoro::Task<> logOut(std::shared_ptr<CloudSign> sign)
{
    // The service is called first because it needs the token that the next line forgets. The
    // memory is cleared before the record, whose deletion may suspend.
    co_await AuthService().logout(sign->token());
    sign->setToken(std::nullopt);
    sign->setUsername(std::nullopt);
    sign->setEmail(std::nullopt);
    sign->setRole(std::nullopt);
    CloudUserService::forgetLastLogin();
    co_await sign->userService().clearUserDetail();
}

// `context` is read before the first suspension only.
QCoro::Task<> openSignIn(std::shared_ptr<CloudSign> sign, QWidget *context,
                         std::shared_ptr<CloudBackStoreManager> manager, std::function<void()> notYou)
{
    // The local pointer keeps the hooks alive until the dialog call has finished.
    const std::shared_ptr<UiHooks> screens = UiHooks::instance();
    co_await screens->openSignInDialog(context, std::move(sign), std::move(manager), std::move(notYou));
}

// Under the lock, so that it never overwrites the record a log-in is saving.
QCoro::Task<> removeStoredToken(std::shared_ptr<CloudSign> sign, QString refused)
{
    const AsyncMutex::Guard guard = co_await sign->lock().lock();
    auto detail = co_await sign->userService().loadUserDetail();
    // The record is compared again after waiting for the lock: if a log-in replaced token A with B
    // meanwhile, a refusal of A leaves B stored.
    if (!detail || detail->token != refused)
        co_return;
    detail->token.reset();
    co_await sign->userService().saveUserDetail(*detail);
}

QCoro::Task<bool> clearRefusedToken(std::shared_ptr<CloudSign> sign, QString refused)
{
    // Nothing suspends between this test and the clearing below. When two requests are refused
    // with the same token, the first call gives true and the second, finding none held, gives
    // false.
    if (sign->token() != refused)
        co_return false;
    sign->setToken(std::nullopt);
    co_await removeStoredToken(sign, refused);
    co_return true;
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
    // Copied for the same reason as the token in getToken.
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

QCoro::Task<> CloudSign::signIn(QWidget *context, std::shared_ptr<CloudBackStoreManager> manager,
                                std::function<void()> notYou)
{
    return openSignIn(shared_from_this(), context, std::move(manager), std::move(notYou));
}

QCoro::Task<> CloudSign::signOut()
{
    return logOut(shared_from_this());
}

QCoro::Task<bool> CloudSign::clearToken(QString refused)
{
    return clearRefusedToken(shared_from_this(), std::move(refused));
}

} // namespace tabulon
