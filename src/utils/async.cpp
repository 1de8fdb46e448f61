#include "utils/async.h"

#include "utils/error_handler.h"

#include <cmath>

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

} // namespace tabulon
