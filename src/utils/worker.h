#pragma once

// Work that must not hold the window's thread (reading and writing files, syncing them to disk,
// encoding or decoding large texts) runs on a worker thread behind a task: the awaiting coroutine
// resumes on the event loop with the result, or with the work's failure rethrown.
//
//     auto read = [path] { return readWholeFile(path); };
//     const QByteArray bytes = co_await onWorker(std::move(read));
//
// The work is named before the co_await: g++ 12 destroys a lambda (or an aggregate) made inside a
// co_await expression twice, and what it holds is then released twice.
// The work runs on a thread of `pool` (the application's workers, `workerPool()`, by default); a
// pool of one thread runs the works given to it one at a time, in the order given. The work must own
// what it uses: it may still run after the caller is gone (the pool's end waits for it).

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tabulon {

// The application's own workers, as many threads as the machine has cores. Not Qt's global pool:
// the raster paint engine splits large fills over that one and waits for the pieces, so a paint
// would queue behind our long jobs. Made on first use; the application's end waits for the works
// still in it and ends its threads.
QThreadPool *workerPool();
// Waits until the workers have no work left (for tests and benchmarks between their steps).
void waitForWorkers();

namespace detail {

template <typename T>
struct WorkOutcome {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
};

} // namespace detail

template <typename F, typename T = std::invoke_result_t<F &>>
QCoro::Task<T> onWorker(F work, QThreadPool *pool = workerPool())
{
    using Outcome = detail::WorkOutcome<T>;
    QFuture<std::shared_ptr<Outcome>> future = QtConcurrent::run(pool, [work = std::move(work)]() mutable {
        auto outcome = std::make_shared<Outcome>();
        try {
            if constexpr (std::is_void_v<T>) {
                work();
                outcome->value.emplace(true);
            } else {
                outcome->value.emplace(work());
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
        return outcome;
    });
    const std::shared_ptr<Outcome> outcome = co_await future;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome->value);
}

// Lets go of `held` on a worker, then calls `then` there: when that is the last reference to a
// large structure (a sheet's rows), it is freed there rather than on the window's thread.
template <typename T, typename Then>
void releaseOffWindowThen(T held, Then then, QThreadPool *pool = workerPool())
{
    auto doomed = std::make_shared<std::optional<T>>(std::move(held));
    pool->start([doomed, then = std::move(then)] {
        doomed->reset();
        then();
    });
}

template <typename T>
void releaseOffWindow(T held, QThreadPool *pool = workerPool())
{
    releaseOffWindowThen(std::move(held), [] {}, pool);
}

} // namespace tabulon
