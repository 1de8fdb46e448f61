#pragma once

// What core classes ask of the screens library: the widgets behind the few entry points that
// they name (the sign-in dialog, the error page). The screens library installs its implementation
// at start (installScreenUiHooks() in main/screen_ui_hooks.h); a program built on the core alone
// has none, and those entry points then fail with UiHooksMissingException.

#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QWidget;

namespace tabulon {

class CloudBackStoreManager;
class CloudSign;

// A screen was asked for while no screens library is installed.
class UiHooksMissingException : public std::logic_error {
public:
    UiHooksMissingException();
};

class UiHooks {
public:
    virtual ~UiHooks() = default;

    // Opens the sign-in dialog of `sign` over `context` (may be null) and returns once it is open.
    // `context` is read before the first suspension only.
    virtual QCoro::Task<> openSignInDialog(QWidget *context, std::shared_ptr<CloudSign> sign,
                                           std::shared_ptr<CloudBackStoreManager> manager,
                                           std::function<void()> notYou) = 0;

    // The body of a page that failed to load; the caller owns it.
    virtual QWidget *buildErrorPage(std::exception_ptr error, const std::optional<QString> &stackTrace,
                                    QWidget *parent) = 0;

    // The installed hooks, shared so that a caller awaiting one of their tasks keeps them alive.
    // Fails with UiHooksMissingException when none are installed.
    static std::shared_ptr<UiHooks> instance();
    // Installs hooks (the screens library at start, tests); nullptr removes them.
    static void install(std::shared_ptr<UiHooks> hooks);
};

} // namespace tabulon
