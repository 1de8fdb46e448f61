#pragma once

// Every thread of a pool (the application's workers by default) kept busy until release() or the
// end of the scope: work handed to the pool meanwhile waits, so that a test sees what the window's
// thread does on its own. With a limit, each thread lets go by itself once it has passed, and
// anyLetGoAtLimit() tells whether one has: a test whose fault would wait on the held threads then
// fails instead of hanging.

#include "utils/worker.h"

#include <QSemaphore>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <memory>

namespace tabulon::test {

class HeldWorkers {
public:
    explicit HeldWorkers(QThreadPool *pool = workerPool(), std::chrono::milliseconds limit = std::chrono::milliseconds(-1))
        : m_threads(pool->maxThreadCount())
    {
        for (int i = 0; i < m_threads; ++i) {
            pool->start([started = m_started, hold = m_hold, limited = m_limited, limit] {
                started->release();
                if (limit.count() < 0)
                    hold->acquire();
                else if (!hold->tryAcquire(1, int(limit.count())))
                    limited->store(true);
            });
        }
        m_started->acquire(m_threads);
    }
    ~HeldWorkers() { release(); }
    HeldWorkers(const HeldWorkers &) = delete;
    HeldWorkers &operator=(const HeldWorkers &) = delete;

    void release()
    {
        if (m_held)
            m_hold->release(m_threads);
        m_held = false;
    }

    bool anyLetGoAtLimit() const { return m_limited->load(); }

private:
    int m_threads = 0;
    bool m_held = true;
    std::shared_ptr<QSemaphore> m_started = std::make_shared<QSemaphore>();
    std::shared_ptr<QSemaphore> m_hold = std::make_shared<QSemaphore>();
    std::shared_ptr<std::atomic<bool>> m_limited = std::make_shared<std::atomic<bool>>(false);
};

} // namespace tabulon::test
