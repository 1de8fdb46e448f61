#include "utils/worker.h"

#include <QCoreApplication>
#include <QSemaphore>

#include <sys/resource.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace tabulon {

namespace {

// How much less the workers weigh than the window's thread when both want a core.
constexpr int kWorkersNice = 5;

// A thread takes the priority of the thread that makes it: every worker is made at once by a
// thread of lower priority and never ends, so that on a busy machine the window's thread (and
// Qt's pool, which painting waits on) gets a core before our long jobs do.
// Each start finds every thread made so far still held, so it makes a new one; the threads are
// made when the starts return, and nobody waits for them to run: on a busy machine threads of
// lower priority wait long for a core, and the window's thread, which waits for the maker, would
// wait for each of them.
void makeWorkers(QThreadPool &pool)
{
    std::thread maker([&pool] {
        setpriority(PRIO_PROCESS, 0, kWorkersNice); // this thread only, on Linux
        const int threads = pool.maxThreadCount();
        auto go = std::make_shared<QSemaphore>();
        for (int i = 0; i < threads; ++i)
            pool.start([go] { go->acquire(); });
        go->release(threads);
    });
    maker.join();
}

struct Workers {
    Workers()
    {
        pool.setObjectName(QStringLiteral("tabulon workers"));
        pool.setExpiryTimeout(-1);
        makeWorkers(pool);
    }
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
        if (!g_endAsked.load()) {
            qAddPostRoutine(&endWorkers);
            // The last application's end took the threads away.
            if (g_workers.exists() && g_workers->pool.activeThreadCount() == 0)
                makeWorkers(g_workers->pool);
        }
        g_endAsked.store(true, std::memory_order_release);
    }
    return &g_workers->pool;
}

void waitForWorkers()
{
    QThreadPool &pool = *workerPool();
    // Waiting ends the pool's threads: they are made again as the pool's first were.
    pool.waitForDone();
    makeWorkers(pool);
}

} // namespace tabulon
