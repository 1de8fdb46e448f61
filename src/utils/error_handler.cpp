/*
 * Sends errors to the log under a prefix for their source. Two sign-in codes instead raise the
 * sign-in flag in ShellHooks and leave a debug line. Once installed, the Qt message handler takes
 * critical and fatal messages and passes others to the handler before it.
 */
#include "utils/error_handler.h"

#include "utils/logger.h"
#include "utils/shell_hooks.h"

#include <QtGlobal>

namespace tabulon {

PlatformException::PlatformException(QString code, QString message)
    : std::runtime_error(QStringLiteral("PlatformException(%1, %2)").arg(code, message).toStdString())
    , m_code(std::move(code))
    , m_message(std::move(message))
{
}

void handleError(std::exception_ptr error, const std::optional<QString> &stackTrace)
{
    try {
        // Rethrown only to learn its type; whatever isn't a sign-in error, a null pointer
        // included, falls through to the log below.
        if (error)
            std::rethrow_exception(error);
    } catch (const PlatformException &e) {
        if (e.code() == QLatin1String("sign_in_required") || e.code() == QLatin1String("sign_in_failed")) {
            Logger::debug(e.code());
            ShellHooks::instance()->setSigninRequired(true);
            return;
        }
    } catch (...) {
    }
    Logger::error(QStringLiteral("==> ASYNC ") + Logger::describe(error), stackTrace);
}

void handleFrameworkError(const QString &text, const std::optional<QString> &stackTrace)
{
    Logger::error(QStringLiteral("==> FRAMEWORK ") + text, stackTrace);
}

namespace {
QtMessageHandler g_previousHandler = nullptr;

void frameworkMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        handleFrameworkError(message);
    else if (g_previousHandler)
        g_previousHandler(type, context, message);
}
} // namespace

void installFrameworkErrorHandler()
{
    // Call once: a second call would store this handler as its own predecessor, and a debug
    // message would recurse endlessly.
    g_previousHandler = qInstallMessageHandler(frameworkMessageHandler);
}

} // namespace tabulon
