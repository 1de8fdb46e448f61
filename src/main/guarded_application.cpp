/*
 * Runs each event that reaches notify() inside a try block; whatever a handler throws goes to
 * handleFrameworkError as text and trace.
 */
#include "main/guarded_application.h"

#include "utils/error_handler.h"
#include "utils/logger.h"

namespace tabulon {

bool guardEvent(const std::function<bool()> &deliver)
{
    try {
        return deliver();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        handleFrameworkError(Logger::describe(error), Logger::traceOf(error));
    }
    // Reached only after a caught exception.
    return false;
}

GuardedApplication::GuardedApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

bool GuardedApplication::notify(QObject *receiver, QEvent *event)
{
    return guardEvent([&] { return QApplication::notify(receiver, event); });
}

} // namespace tabulon
