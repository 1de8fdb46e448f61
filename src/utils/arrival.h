#pragma once

// A coroutine waiting for work that another thread does for it: that thread hands the outcome over
// by one queued call to the waiting thread's receiver, which marks it arrived and resumes the
// waiter there (no future, watcher or deferred delete per piece of work).

#include <QObject>

#include <coroutine>
#include <memory>
#include <utility>

namespace tabulon {

struct Arrival {
    bool arrived = false;
    std::coroutine_handle<> waiting;

    // On the waiting thread.
    void arrive()
    {
        arrived = true;
        if (const auto resumed = std::exchange(waiting, {}))
            resumed.resume();
    }
};

// A frame destroyed while it waits is not resumed. Named where it is awaited: a temporary inside
// the co_await may be destroyed twice.
class ArrivalAwaiter {
public:
    explicit ArrivalAwaiter(std::shared_ptr<Arrival> arrival) : m_arrival(std::move(arrival)) {}
    ~ArrivalAwaiter()
    {
        if (m_suspended && m_arrival->waiting == m_suspended)
            m_arrival->waiting = {};
    }

    bool await_ready() const noexcept { return m_arrival->arrived; }
    void await_suspend(std::coroutine_handle<> waiting) noexcept
    {
        m_suspended = waiting;
        m_arrival->waiting = waiting;
    }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<Arrival> m_arrival;
    std::coroutine_handle<> m_suspended;
};

// The object of the calling thread that outcomes are handed to. Never deleted: work may still end
// after the calling thread has, and a QObject is small.
inline QObject *arrivalReceiver()
{
    thread_local QObject *const receiver = new QObject;
    return receiver;
}

} // namespace tabulon
