/*
 * Connects the abstract UI requests of UiHooks to the screens that answer them: the sign-in dialog
 * and the error page are built by free functions, to which the arguments are passed on.
 */
#include "main/screen_ui_hooks.h"

#include "main/user_error_page.h"
#include "sign_in/interactive_sign_in.h"
#include "utils/ui_hooks.h"
#include "ui_kit/wheel_guard.h"

namespace tabulon {

namespace {

class ScreenUiHooks : public UiHooks {
public:
    QCoro::Task<> openSignInDialog(QWidget *context, std::shared_ptr<CloudSign> sign,
                                   std::shared_ptr<CloudBackStoreManager> manager,
                                   std::function<void()> notYou) override
    {
        return openInteractiveSignIn(context, std::move(sign), std::move(manager), std::move(notYou));
    }

    QWidget *buildErrorPage(std::exception_ptr error, const std::optional<QString> &stackTrace,
                            QWidget *parent) override
    {
        return buildUserErrorPage(std::move(error), stackTrace, parent);
    }
};

} // namespace

void installScreenUiHooks()
{
    // The hooks object has no fields of its own, so one shared instance can answer every request.
    UiHooks::install(std::make_shared<ScreenUiHooks>());
    installWheelGuard();
}

} // namespace tabulon
