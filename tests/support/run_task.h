#pragma once

// Runs a coroutine to completion inside a test, with a hard limit so that a hang is a failure,
// not a stuck CI run.

#include <QEventLoop>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

namespace tabulon::test {

// The task did not finish within the test's limit.
class TaskHangError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace detail {

template <typename T>
struct RunState {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Value> value;
    std::exception_ptr error;
    bool finished = false;
    QEventLoop *loop = nullptr;
};

template <typename T>
QCoro::Task<> runAndSignal(QCoro::Task<T> task, std::shared_ptr<RunState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            state->value.emplace();
        } else {
            state->value.emplace(co_await task);
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->finished = true;
    if (state->loop)
        state->loop->quit();
}

} // namespace detail

// Runs the event loop until the task completes and gives its result (or rethrows its failure).
// Fails with TaskHangError when the task is still running after `limit` (real time, unscaled).
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    auto state = std::make_shared<detail::RunState<T>>();
    detail::runAndSignal<T>(std::move(task), state);
    if (!state->finished) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->finished)
        throw TaskHangError("task did not finish within " + std::to_string(limit.count()) + " ms");
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// Processes events until the predicate holds or the limit passes; returns the predicate's value.
template <typename Predicate>
bool runUntil(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (predicate())
            loop.quit();
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    if (predicate())
        return true;
    poll.start(1);
    loop.exec();
    return predicate();
}

} // namespace tabulon::test
