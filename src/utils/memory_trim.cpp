#include "utils/memory_trim.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <atomic>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tabulon::memory_trim {

namespace {

std::atomic<bool> g_pending{false};
std::atomic<void (*)()> g_handBackForTesting{nullptr};

void releaseNow()
{
    g_pending.store(false);
    if (auto *handBack = g_handBackForTesting.load()) {
        handBack();
        return;
    }
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// The hand-back holds each heap's lock while it returns that heap's free pages (tens of
// milliseconds after an import), and the window's thread waits for the lock whenever it makes or
// frees a block of that heap. The workers' lower priority would let a busy machine stretch that
// hold many times over, so the hand-back has a thread of its own, made by the window's thread and
// so of its priority.
struct HandBack {
    HandBack()
    {
        pool.setObjectName(QStringLiteral("tabulon memory hand-back"));
        pool.setMaxThreadCount(1);
        pool.setExpiryTimeout(-1);
    }
    QThreadPool pool;
};

Q_GLOBAL_STATIC(HandBack, g_handBack)

bool g_endAsked = false;

// Run by the application's end: a hand-back under way finishes before the rest is torn down.
void endHandBack()
{
    g_endAsked = false;
    waitForHandBack();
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
    // Small blocks freed join their free neighbours at once rather than wait in the fast lists.
    // Waiting, a worker heap's small rows freed last (a closed sheet's) are joined to its free end
    // only by the hand-back, which returns the free ends of the main heap alone: tens of megabytes
    // stayed resident after some closings.
    mallopt(M_MXFAST, 0);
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
    // After the turn: what the caller's frames still hold is freed by then. Started from the
    // application's thread, which makes the hand-back's thread when it has none.
    QMetaObject::invokeMethod(
        app,
        [] {
            if (!std::exchange(g_endAsked, true))
                qAddPostRoutine(&endHandBack);
            g_handBack->pool.start(&releaseNow);
        },
        Qt::QueuedConnection);
}

void waitForHandBack()
{
    if (g_handBack.exists())
        g_handBack->pool.waitForDone();
}

void setHandBackForTesting(void (*handBack)())
{
    g_handBackForTesting.store(handBack);
}

} // namespace tabulon::memory_trim
