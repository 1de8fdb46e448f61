#pragma once

// The asynchronous building blocks of the whole product. Everything runs on the one Qt event
// loop; these helpers give coroutines a FIFO lock, fire-and-forget starts that never lose an
// exception, time limits, and sleeps that tests can shorten with a process-wide time factor.

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QTimer>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

namespace tabulon {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// Time factor

// Multiplies every delay and time limit of the product. 1 in production; tests set it small so
// that a loop of 60 steps of one second runs in milliseconds.
class TimeFactor {
public:
    static double get();
    static void set(double factor);
    // The duration scaled by the factor, never negative.
    static std::chrono::milliseconds scale(std::chrono::milliseconds duration);
};

// Sets the time factor for one scope (tests) and restores the previous one.
class ScopedTimeFactor {
public:
    explicit ScopedTimeFactor(double factor) : m_previous(TimeFactor::get()) { TimeFactor::set(factor); }
    ~ScopedTimeFactor() { TimeFactor::set(m_previous); }
    ScopedTimeFactor(const ScopedTimeFactor &) = delete;
    ScopedTimeFactor &operator=(const ScopedTimeFactor &) = delete;

private:
    double m_previous;
};

// Suspends for the duration scaled by the time factor.
QCoro::Task<> delay(std::chrono::milliseconds duration);

// A stop flag shared by a loop and whoever stops it. Copies share one state, so a loop coroutine
// takes it by value and stays valid whatever happens to its owner.
class StopFlag {
public:
    StopFlag() : m_stopped(std::make_shared<bool>(false)) {}
    void stop() { *m_stopped = true; }
    bool isStopped() const { return *m_stopped; }

private:
    std::shared_ptr<bool> m_stopped;
};

// Waits `steps` steps of `step` each (scaled), checking the flag before every step. Returns
// false as soon as the flag is seen set, true when all steps were waited.
QCoro::Task<bool> sleepSteps(StopFlag flag, int steps, std::chrono::milliseconds step = 1s);

// ---------------------------------------------------------------------------------------------
// Errors of the async layer

// An operation that did not finish within its limit.
class TimeoutException : public std::runtime_error {
public:
    explicit TimeoutException(const QString &message);
    QString message() const { return QString::fromStdString(what()); }
};

// ---------------------------------------------------------------------------------------------
// spawn: start without waiting

namespace detail {
QCoro::Task<> runSpawned(QCoro::Task<> task);

template <typename T>
QCoro::Task<> discardValue(QCoro::Task<T> task)
{
    co_await task;
}
} // namespace detail

// Starts (continues) a task without waiting for it. Its exception, if any, reaches the
// application's error handler; nothing is lost and nothing terminates.
inline void spawn(QCoro::Task<> task)
{
    detail::runSpawned(std::move(task));
}

template <typename T>
void spawn(QCoro::Task<T> task)
{
    detail::runSpawned(detail::discardValue(std::move(task)));
}

// ---------------------------------------------------------------------------------------------
// A task's outcome in shared state

// What a task run by runInto gave: its value or its failure, once finished. Whoever waits for it
// sets `onFinished`, and clears it to stop listening (a late result is then dropped).
template <typename T>
struct TaskOutcome {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Value> value;
    std::exception_ptr error;
    bool finished = false;
    std::function<void()> onFinished;

    // The value, or the failure rethrown; only once finished.
    T take()
    {
        if (error)
            std::rethrow_exception(error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*value);
    }
};

// Runs the task (it starts at once) and records its outcome, then calls onFinished. The outcome
// is shared, so it may outlive whoever started the task.
template <typename T>
QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            outcome->value.emplace();
        } else {
            outcome->value.emplace(co_await task);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
    if (auto notify = std::exchange(outcome->onFinished, {}))
        notify();
}

// ---------------------------------------------------------------------------------------------
// withTimeout

namespace detail {

// Holds a raw pointer on purpose: g++ 12 may destroy a temporary of a co_await expression twice,
// which would release a shared_ptr copy one time too many. The awaiting frame owns the state.
template <typename T>
struct TimeoutAwaiter {
    TaskOutcome<T> *outcome;
    bool await_ready() const noexcept { return outcome->finished; }
    void await_suspend(std::coroutine_handle<> h) noexcept
    {
        outcome->onFinished = [h] { h.resume(); };
    }
    void await_resume() const noexcept {}
};

QString defaultTimeoutMessage(std::chrono::milliseconds limit);

// The limits pending on a thread share one timer, armed for the nearest of them: a call costs an
// entry in a table rather than a timer of its own. Registered from the wait's start to the end of
// the frame that waits, so a limit never outlives its waiter.
class PendingLimit {
public:
    using Expire = void (*)(void *context);
    // `limit` already scaled; `expire(context)` is called from the thread's event loop once it
    // has passed, unless the limit was destroyed before.
    PendingLimit(std::chrono::milliseconds limit, Expire expire, void *context);
    ~PendingLimit();
    PendingLimit(const PendingLimit &) = delete;
    PendingLimit &operator=(const PendingLimit &) = delete;

private:
    std::chrono::steady_clock::time_point m_at;
    quint64 m_number;
};

template <typename T>
void stopListening(void *outcome)
{
    if (auto resume = std::exchange(static_cast<TaskOutcome<T> *>(outcome)->onFinished, {}))
        resume();
}

} // namespace detail

// Awaits `task` for at most `limit` (scaled by the time factor). At the limit it fails with
// TimeoutException(message); the abandoned task goes on and its result or failure is dropped
// without touching the caller's state.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit, QString message = {})
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    runInto<T>(std::move(task), outcome);
    if (!outcome->finished) {
        // At the limit the waiter stops listening and resumes: the late result is dropped.
        const detail::PendingLimit pending(TimeFactor::scale(limit), &detail::stopListening<T>, outcome.get());
        co_await detail::TimeoutAwaiter<T>{outcome.get()};
    }
    if (!outcome->finished)
        throw TimeoutException(message.isEmpty() ? detail::defaultTimeoutMessage(limit) : message);
    co_return outcome->take();
}

// ---------------------------------------------------------------------------------------------
// AsyncMutex

// A FIFO asynchronous lock: waiters enter in the order they asked. Not reentrant: a holder that
// asks again waits forever. Held through an RAII guard, so a holder that throws releases it.
class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex *mutex) : m_mutex(mutex) {}
        Guard(Guard &&other) noexcept : m_mutex(std::exchange(other.m_mutex, nullptr)) {}
        Guard &operator=(Guard &&other) noexcept
        {
            if (this != &other) {
                release();
                m_mutex = std::exchange(other.m_mutex, nullptr);
            }
            return *this;
        }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard() { release(); }

        // Releases early; the guard then holds nothing.
        void release()
        {
            if (auto *m = std::exchange(m_mutex, nullptr))
                m->unlock();
        }
        bool ownsLock() const { return m_mutex != nullptr; }

    private:
        AsyncMutex *m_mutex = nullptr;
    };

    class LockAwaiter {
    public:
        explicit LockAwaiter(AsyncMutex *mutex) : m_mutex(mutex) {}
        bool await_ready() noexcept
        {
            if (m_mutex->m_locked)
                return false;
            m_mutex->m_locked = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> h) { m_mutex->m_waiters.push_back(h); }
        Guard await_resume() noexcept { return Guard(m_mutex); }

    private:
        AsyncMutex *m_mutex;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex &) = delete;
    AsyncMutex &operator=(const AsyncMutex &) = delete;

    // co_await mutex.lock() suspends until the lock is this caller's and gives its guard.
    LockAwaiter lock() { return LockAwaiter(this); }
    bool isLocked() const { return m_locked; }
    std::size_t waiting() const { return m_waiters.size(); }

private:
    void unlock();

    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

// ---------------------------------------------------------------------------------------------
// OneShotEvent

namespace detail {
struct EventWaiter;
} // namespace detail

// An event that fires once. Waiters resume as soon as it fires (from the event loop, not inside
// fire()); a wait that starts after the firing completes without suspending. Copies share one
// state, so a coroutine takes it by value and stays valid whatever happens to its owner.
class OneShotEvent {
public:
    OneShotEvent();

    // Fires the event; later calls do nothing.
    void fire();
    bool isFired() const;

    // Suspends until the event fires.
    QCoro::Task<> wait() const;
    // Suspends until the event fires or `limit` (scaled by the time factor) passes, whichever
    // comes first; true when the event has fired.
    QCoro::Task<bool> waitFor(std::chrono::milliseconds limit) const;

private:
    struct State;
    QCoro::Task<bool> waitUntil(std::optional<std::chrono::milliseconds> limit) const;

    std::shared_ptr<State> m_state;
};

} // namespace tabulon
