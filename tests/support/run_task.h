#pragma once

// Runs a coroutine to completion inside a test, with a hard limit so that a hang is a failure,
// not a stuck CI run.

#include "utils/async.h"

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

// Runs the event loop until the task completes and gives its result (or rethrows its failure).
// Fails with TaskHangError when the task is still running after `limit` (real time, unscaled).
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    runInto<T>(std::move(task), outcome);
    if (!outcome->finished) {
        QEventLoop loop;
        outcome->onFinished = [&loop] { loop.quit(); };
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
        outcome->onFinished = nullptr;
    }
    if (!outcome->finished)
        throw TaskHangError("task did not finish within " + std::to_string(limit.count()) + " ms");
    return outcome->take();
}

// Processes events until the predicate holds or the limit passes; returns whether it held. Once it
// held, the answer stays true: events already due when the loop was told to stop still run, and a
// short-lived state (a snack bar on a loaded machine) may be gone when exec() returns.
template <typename Predicate>
bool runUntil(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    if (predicate())
        return true;
    QEventLoop loop;
    QTimer poll;
    bool held = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!held && predicate()) {
            held = true;
            loop.quit();
        }
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    poll.start(1);
    loop.exec();
    return held || predicate();
}

} // namespace tabulon::test
