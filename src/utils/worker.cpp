#include "utils/worker.h"

#include <QCoreApplication>

#include <atomic>
#include <mutex>

namespace tabulon {

namespace {

struct Workers {
    Workers() { pool.setObjectName(QStringLiteral("tabulon workers")); }
    QThreadPool pool;
};

Q_GLOBAL_STATIC(Workers, g_workers)

std::mutex g_endMutex;
std::atomic<bool> g_endAsked{false};

// Run by the application's end: the works still in the pool finish and its threads end before
// the rest of the application is torn down (the pool's own destruction would come only at exit).
void endWorkers()
{
    g_endAsked.store(false);
    if (g_workers.exists())
        g_workers->pool.waitForDone();
}

} // namespace

QThreadPool *workerPool()
{
    // Asked again for each application: the end's routines run once per application.
    if (!g_endAsked.load(std::memory_order_acquire) && QCoreApplication::instance()) {
        const std::lock_guard lock(g_endMutex);
        if (!g_endAsked.load())
            qAddPostRoutine(&endWorkers);
        g_endAsked.store(true, std::memory_order_release);
    }
    return &g_workers->pool;
}

} // namespace tabulon
