/*
 * Finds the login to propose, opens the sign-in dialog and connects its callbacks to the manager.
 * The lookup can suspend, so the parent widget is tracked and checked again before the dialog is
 * created. From then on a separate task follows the dialog to its end, and the opener returns
 * without waiting for the user.
 */
#include "sign_in/interactive_sign_in.h"

#include "model/store_exceptions.h"
#include "sign_in/auth_dialog.h"
#include "store/back/impl/cloud/cloud_back_store_manager.h"
#include "store/back/impl/cloud/cloud_sign.h"
#include "utils/async.h"
#include "ui_kit/dialogs.h"

#include <QPointer>

namespace tabulon {

namespace {

using DialogHolder = std::shared_ptr<QPointer<AuthDialog>>;

// A destroyed dialog reads as null and a finished one is hidden, so neither is accepted again.
void closeIfShown(const DialogHolder &holder)
{
    if (AuthDialog *dialog = *holder; dialog && dialog->isVisible())
        dialog->accept();
}

QCoro::Task<> logInFromDialog(std::shared_ptr<CloudBackStoreManager> manager, DialogHolder holder, QString login,
                              QString password)
{
    const std::optional<QString> message = co_await manager->controlSignIn(login, password);
    // A message means the log-in was refused; its text is dropped and the exception carries the
    // failure to the dialog.
    if (message)
        throw LoginFailedException();
    closeIfShown(holder);
}

// Shows the dialog until it finishes, then lets it go.
QCoro::Task<> showThenDelete(QPointer<AuthDialog> dialog)
{
    // The dialog can be destroyed with its parent while it is shown, hence the check before
    // deleteLater.
    co_await showDialog(dialog);
    if (dialog)
        dialog->deleteLater();
}

// A null `context` alone is ambiguous: `hasContext` tells a caller that gave no parent from one
// whose parent was destroyed.
QCoro::Task<> openSignInDialog(std::shared_ptr<CloudSign> sign, QPointer<QWidget> context, bool hasContext,
                               std::shared_ptr<CloudBackStoreManager> manager, std::function<void()> notYou)
{
    const CloudUserService userService = sign->userService();
    const std::optional<CloudUserDetail> record = co_await userService.loadUserDetail();
    std::optional<QString> remembered = record ? record->loginCredential : std::nullopt;
    if (!remembered)
        remembered = co_await userService.loadLoginCredential();
    // Without a secure store: the login kept in the preferences at the last sign-in.
    if (!remembered)
        remembered = CloudUserService::lastLogin();
    // The screen that asked went away while the store answered.
    if (hasContext && !context)
        co_return;

    // The callbacks need the dialog before it exists, so they share this holder, filled after
    // construction. It holds a weak pointer, so the dialog and its own callbacks do not keep each
    // other alive.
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
    *holder = dialog;
    // Open on return: the helper opens the dialog before its first suspension.
    spawn(showThenDelete(dialog));
}

} // namespace

QCoro::Task<> openInteractiveSignIn(QWidget *context, std::shared_ptr<CloudSign> sign,
                                    std::shared_ptr<CloudBackStoreManager> manager, std::function<void()> notYou)
{
    return openSignInDialog(std::move(sign), QPointer<QWidget>(context), context != nullptr, std::move(manager),
                            std::move(notYou));
}

} // namespace tabulon
