#pragma once

// Every thread of the application's worker pool kept busy until release() or the end of the
// scope: work handed to the pool meanwhile waits, so that a test sees what the window's thread
// does on its own.

#include <QSemaphore>
#include <QThreadPool>

#include <memory>

namespace tabulon::test {

class HeldWorkers {
public:
    HeldWorkers()
        : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < m_threads; ++i) {
            QThreadPool::globalInstance()->start([started = m_started, hold = m_hold] {
                started->release();
                hold->acquire();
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

private:
    int m_threads = 0;
    bool m_held = true;
    std::shared_ptr<QSemaphore> m_started = std::make_shared<QSemaphore>();
    std::shared_ptr<QSemaphore> m_hold = std::make_shared<QSemaphore>();
};

} // namespace tabulon::test
