#pragma once

// The error page of UserError: widgets, so it lives in the screens library (reached from the core
// through UiHooks).

#include <QString>

#include <exception>
#include <optional>

class QWidget;

namespace tabulon {

// The failure's message (UserError::getAndLogErrorMsg) in red, centred; the caller owns the page.
QWidget *buildUserErrorPage(std::exception_ptr error, const std::optional<QString> &stackTrace, QWidget *parent);

} // namespace tabulon
