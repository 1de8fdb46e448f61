/*
 * Runs a page's call between setBusy(true) and, after a failure, setError() and setBusy(false),
 * testing the page pointer before it touches the page again.
 */
#include "settings/page_action_frame.h"

#include "model/user_error.h"

#include <exception>

namespace tabulon {

QCoro::Task<bool> inFrame(QPointer<QObject> page, PageActionFrame frame, std::function<QCoro::Task<>()> call)
{
    if (frame.clearsError)
        frame.setError(std::nullopt);
    frame.setBusy(true);
    std::exception_ptr failure;
    try {
        co_await call();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return true;
    // Comes before the test of the page, so a failure is logged even when the page has closed.
    const QString message = UserError::getAndLogErrorMsg(failure);
    if (page) {
        frame.setError(message);
        frame.setBusy(false);
    }
    co_return false;
}

} // namespace tabulon
