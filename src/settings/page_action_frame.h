#pragma once

// The frame of a settings page's call to the service: the page shows itself busy and clears its
// message, the call runs, and a failure is logged, shown and ends the busy state. Nothing touches
// the page once it has closed.

#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

namespace tabulon {

struct PageActionFrame {
    // Shows the page busy (true) or idle again (false).
    std::function<void(bool)> setBusy;
    // Shows a failure's message; nullopt clears it.
    std::function<void(std::optional<QString>)> setError;
    // Whether starting clears the message shown.
    bool clearsError = true;
};

// True when the call succeeded, also when the page closed meanwhile; after a success the caller
// ends the busy state itself (it usually has a result to show first).
QCoro::Task<bool> inFrame(QPointer<QObject> page, PageActionFrame frame, std::function<QCoro::Task<>()> call);

namespace detail {
template <typename T>
QCoro::Task<> storeResult(std::optional<T> *result, std::function<QCoro::Task<T>()> call)
{
    result->emplace(co_await call());
}
} // namespace detail

// The same for a call with a result: the result, none after a failure.
template <typename T>
QCoro::Task<std::optional<T>> inFrame(QPointer<QObject> page, PageActionFrame frame, std::function<QCoro::Task<T>()> call)
{
    std::optional<T> result;
    std::function<QCoro::Task<>()> store = [&result, call = std::move(call)] { return detail::storeResult<T>(&result, call); };
    co_await inFrame(std::move(page), std::move(frame), std::move(store));
    co_return result;
}

} // namespace tabulon
