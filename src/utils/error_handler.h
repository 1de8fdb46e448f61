#pragma once

// Where failures that nobody awaits end: spawned tasks, the application's guarded zone and the
// user-interface framework's own error reports.

#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>

namespace tabulon {

// A failure identified by a code, such as "sign_in_required" or "sign_in_failed".
class PlatformException : public std::runtime_error {
public:
    PlatformException(QString code, QString message = {});
    const QString &code() const { return m_code; }
    const QString &message() const { return m_message; }

private:
    QString m_code;
    QString m_message;
};

// The handler of the guarded zone and of spawned tasks: a PlatformException with code
// "sign_in_required" or "sign_in_failed" logs the code at debug level and raises the
// sign-in-required flag; anything else is logged at error level as "==> ASYNC " and its text.
void handleError(std::exception_ptr error, const std::optional<QString> &stackTrace = std::nullopt);

// Logs a failure that the user-interface framework reports: "==> FRAMEWORK " and its text.
void handleFrameworkError(const QString &text, const std::optional<QString> &stackTrace = std::nullopt);

// Routes the framework's critical and fatal messages to handleFrameworkError; other messages keep
// their default handling. Called once at start.
void installFrameworkErrorHandler();

} // namespace tabulon
