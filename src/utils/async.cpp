#include "utils/async.h"

#include "utils/error_handler.h"

#include <cmath>
#include <vector>

namespace tabulon {

namespace {
double g_timeFactor = 1.0;
} // namespace

double TimeFactor::get()
{
    return g_timeFactor;
}

void TimeFactor::set(double factor)
{
    g_timeFactor = factor > 0 ? factor : 0;
}

std::chrono::milliseconds TimeFactor::scale(std::chrono::milliseconds duration)
{
    if (duration.count() <= 0)
        return 0ms;
    const double scaled = std::round(double(duration.count()) * g_timeFactor);
    return std::chrono::milliseconds(static_cast<long long>(scaled));
}

QCoro::Task<> delay(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(TimeFactor::scale(duration));
    co_await timer;
}

QCoro::Task<bool> sleepSteps(StopFlag flag, int steps, std::chrono::milliseconds step)
{
    for (int i = 0; i < steps; ++i) {
        if (flag.isStopped())
            co_return false;
        co_await delay(step);
    }
    co_return !flag.isStopped();
}

TimeoutException::TimeoutException(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

namespace detail {

QCoro::Task<> runSpawned(QCoro::Task<> task)
{
    try {
        co_await task;
    } catch (...) {
        handleError(std::current_exception());
    }
}

QString defaultTimeoutMessage(std::chrono::milliseconds limit)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    if (seconds * 1000 == limit.count())
        return QStringLiteral("Operation timed out after %1 seconds").arg(seconds);
    return QStringLiteral("Operation timed out after %1 milliseconds").arg(limit.count());
}

} // namespace detail

void AsyncMutex::unlock()
{
    if (m_waiters.empty()) {
        m_locked = false;
        return;
    }
    // The lock passes straight to the oldest waiter (it stays locked, so nobody can overtake);
    // the waiter resumes from the event loop rather than inside the releaser's stack.
    auto next = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// OneShotEvent

namespace detail {

// One suspended wait. Woken once, by the firing or by its time limit, whichever comes first.
struct EventWaiter {
    std::coroutine_handle<> handle;
    bool woken = false;

    void wake()
    {
        if (woken)
            return;
        woken = true;
        if (auto h = std::exchange(handle, {}))
            h.resume();
    }
};

// Holds a raw pointer for the same reason as TimeoutAwaiter: the awaiting frame owns the waiter.
struct EventAwaiter {
    EventWaiter *waiter;
    bool await_ready() const noexcept { return waiter->woken; }
    void await_suspend(std::coroutine_handle<> h) noexcept { waiter->handle = h; }
    void await_resume() const noexcept {}
};

} // namespace detail

struct OneShotEvent::State {
    bool fired = false;
    std::vector<std::shared_ptr<detail::EventWaiter>> waiters;
};

OneShotEvent::OneShotEvent()
    : m_state(std::make_shared<State>())
{
}

void OneShotEvent::fire()
{
    if (m_state->fired)
        return;
    m_state->fired = true;
    for (auto &waiter : std::exchange(m_state->waiters, {})) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiter] { waiter->wake(); }, Qt::QueuedConnection);
    }
}

bool OneShotEvent::isFired() const
{
    return m_state->fired;
}

QCoro::Task<> OneShotEvent::wait() const
{
    co_await waitUntil(std::nullopt);
}

QCoro::Task<bool> OneShotEvent::waitFor(std::chrono::milliseconds limit) const
{
    return waitUntil(limit);
}

QCoro::Task<bool> OneShotEvent::waitUntil(std::optional<std::chrono::milliseconds> limit) const
{
    const std::shared_ptr<State> state = m_state;
    if (state->fired)
        co_return true;
    auto waiter = std::make_shared<detail::EventWaiter>();
    state->waiters.push_back(waiter);
    QTimer timer;
    if (limit) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [waiter] { waiter->wake(); });
        timer.start(TimeFactor::scale(*limit));
    }
    co_await detail::EventAwaiter{waiter.get()};
    // A wait that ended at its limit leaves the list; a fired event has emptied it already.
    std::erase(state->waiters, waiter);
    co_return state->fired;
}

} // namespace tabulon
