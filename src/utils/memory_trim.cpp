#include "utils/memory_trim.h"

#include "utils/worker.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tabulon::memory_trim {

namespace {

std::atomic<bool> g_pending{false};

void releaseNow()
{
    g_pending.store(false);
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace

void configureAllocator()
{
#if defined(__GLIBC__)
    // Blocks from 1 MB go back to the system when freed; a heap's free end past 1 MB is returned
    // at the free that makes it so.
    constexpr int kLarge = 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, kLarge);
    mallopt(M_TRIM_THRESHOLD, kLarge);
#endif
}

void releaseFreedMemorySoon()
{
    if (g_pending.exchange(true))
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        releaseNow();
        return;
    }
    // After the turn: what the caller's frames still hold is freed by then.
    QMetaObject::invokeMethod(
        app, [] { workerPool()->start(&releaseNow); }, Qt::QueuedConnection);
}

} // namespace tabulon::memory_trim
