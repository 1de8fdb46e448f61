// The interactive sign-in: the entry points of the factory, the manager and the sign that open
// the sign-in dialog. They live in the screens library, beside the dialog.

#include "store/back/back_store_factory.h"
#include "store/back/impl/cloud/auth_dialog.h"
#include "store/back/impl/cloud/cloud_back_store_manager.h"
#include "store/back/impl/cloud/cloud_sign.h"
#include "store/back/store_exceptions.h"
#include "utils/logger.h"

#include <QPointer>

namespace tabulon {

namespace {

using DialogHolder = std::shared_ptr<QPointer<AuthDialog>>;

// The QPointer turns null once the dialog is deleted, so an answer that arrives after the user
// closed it does nothing.
void closeIfShown(const DialogHolder &holder)
{
    if (AuthDialog *dialog = *holder; dialog && dialog->isVisible())
        dialog->accept();
}

// The message from controlSignIn serves only as a sign of failure; its text is dropped and the
// exception fails the task given to the dialog. The dialog is closed on success alone.
QCoro::Task<> logInFromDialog(std::shared_ptr<CloudBackStoreManager> manager, DialogHolder holder, QString login,
                              QString password)
{
    const std::optional<QString> message = co_await manager->controlSignIn(login, password);
    if (message)
        throw LoginFailedException();
    closeIfShown(holder);
}

QCoro::Task<> openSignInDialog(std::shared_ptr<CloudSign> sign, QPointer<QWidget> context, bool hasContext,
                               std::shared_ptr<CloudBackStoreManager> manager, std::function<void()> notYou)
{
    const CloudUserService userService = sign->userService();
    const std::optional<CloudUserDetail> record = co_await userService.loadUserDetail();
    // The credential in the user record wins; the separately stored one is loaded only when the
    // record or its credential is missing.
    std::optional<QString> remembered = record ? record->loginCredential : std::nullopt;
    if (!remembered)
        remembered = co_await userService.loadLoginCredential();
    // The screen that asked went away while the store answered.
    if (hasContext && !context)
        co_return;

    // The callbacks must exist before the dialog does, so they share this holder, which is filled
    // once the dialog has been constructed.
    auto holder = std::make_shared<QPointer<AuthDialog>>();
    AuthDialog::Config config;
    config.initialMode = AuthMode::signIn;
    config.loginCredential = remembered;
    config.onLogin = [manager, holder](QString login, QString password) {
        return logInFromDialog(manager, holder, std::move(login), std::move(password));
    };
    config.onAccountCreated = [holder](QString, QString) { closeIfShown(holder); };
    config.onNotYou = std::move(notYou);

    auto *dialog = new AuthDialog(std::move(config), context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    *holder = dialog;
    // open() returns without waiting for the user, so this task ends when the dialog is shown, not
    // when the sign-in succeeds.
    dialog->open();
}

// `context` is used before the first suspension only.
QCoro::Task<> signInLogged(std::shared_ptr<CloudSign> sign, QWidget *context,
                           std::shared_ptr<CloudBackStoreManager> manager, std::function<void()> notYou)
{
    Logger::debug(QStringLiteral("handleSignIn()"));
    try {
        // Failures while opening the dialog are logged and stop here; a caller of handleSignIn
        // sees the task complete normally.
        co_await sign->signIn(context, std::move(manager), std::move(notYou));
    } catch (...) {
        Logger::error(std::current_exception());
    }
}

QCoro::Task<> nothing()
{
    co_return;
}

} // namespace

QCoro::Task<> CloudSign::signIn(QWidget *context, std::shared_ptr<CloudBackStoreManager> manager,
                                std::function<void()> notYou)
{
    // The context is wrapped before anything suspends. A QPointer that is null later could mean
    // "none given" or "destroyed", and the separate flag tells the two apart.
    return openSignInDialog(shared_from_this(), QPointer<QWidget>(context), context != nullptr, std::move(manager),
                            std::move(notYou));
}

QCoro::Task<> CloudBackStoreManager::handleSignIn(QWidget *context, std::function<void()> notYou)
{
    return signInLogged(m_sign, context, shared_from_this(), std::move(notYou));
}

QCoro::Task<> BackStoreFactory::handleSignIn(QWidget *context, std::function<void()> notYou)
{
    init();
    // Without a manager, or with a store of another type, the caller gets a task that does nothing
    // and can still be awaited.
    if (!m_manager || m_backStoreType != QLatin1String(kCloudType))
        return nothing();
    return m_manager->handleSignIn(context, std::move(notYou));
}

} // namespace tabulon
