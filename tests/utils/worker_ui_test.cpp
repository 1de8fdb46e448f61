// The application's workers: our works run there, not on Qt's global pool, which the window's
// painting uses and waits for.

#include "utils/worker.h"

#include "utils/memory_trim.h"

#include "support/held_workers.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QSemaphore>
#include <QThread>
#include <QWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>
#include <chrono>
#include <functional>

using namespace tabulon;
using namespace std::chrono_literals;

namespace {

struct Place {
    bool inWorkers = false;
    bool inGlobal = false;
};

Place placeOfThisThread()
{
    return {workerPool()->contains(QThread::currentThread()),
            QThreadPool::globalInstance()->contains(QThread::currentThread())};
}

TEST(WorkerPoolTest, OurWorksRunOnTheApplicationsWorkersNotOnQtsPool)
{
    struct Case {
        const char *name;
        std::function<Place()> runOne;
    };
    const Case cases[] = {
        {"onWorker", [] { return test::runTask(onWorker(&placeOfThisThread)); }},
        {"releaseOffWindowThen",
         [] {
             auto place = std::make_shared<Place>();
             auto done = std::make_shared<std::atomic<bool>>(false);
             releaseOffWindowThen(std::make_shared<int>(1), [place, done] {
                 *place = placeOfThisThread();
                 done->store(true);
             });
             EXPECT_TRUE(test::runUntil([&] { return done->load(); }, 30s));
             return *place;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Place place = c.runOne();
        EXPECT_TRUE(place.inWorkers);
        EXPECT_FALSE(place.inGlobal);
    }
    EXPECT_NE(workerPool(), QThreadPool::globalInstance());
    EXPECT_EQ(workerPool()->maxThreadCount(), QThreadPool::globalInstance()->maxThreadCount());
}

int niceOfThisThread()
{
    errno = 0;
    return getpriority(PRIO_PROCESS, 0);
}

// The priority of each worker, all held at once so that none is left out.
std::vector<int> niceOfEveryWorker()
{
    const int threads = workerPool()->maxThreadCount();
    QSemaphore started;
    QSemaphore go;
    std::mutex mutex;
    std::vector<int> nices;
    for (int i = 0; i < threads; ++i) {
        workerPool()->start([&] {
            {
                const std::lock_guard lock(mutex);
                nices.push_back(niceOfThisThread());
            }
            started.release();
            go.acquire();
        });
    }
    EXPECT_TRUE(started.tryAcquire(threads, 60000));
    go.release(threads);
    waitForWorkers();
    return nices;
}

TEST(WorkerPoolTest, EveryWorkerYieldsTheCoreToTheWindowsThread)
{
    const int windowNice = niceOfThisThread();
    // Twice: waiting for the workers ends their threads, and the new ones must yield as well.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::vector<int> nices = niceOfEveryWorker();
        ASSERT_EQ(int(nices.size()), workerPool()->maxThreadCount());
        for (const int nice : nices)
            EXPECT_GT(nice, windowNice);
    }
    EXPECT_EQ(niceOfThisThread(), windowNice);
}

struct HandBackSeen {
    std::atomic<bool> done{false};
    std::atomic<int> nice{0};
    std::atomic<bool> onWindow{false};
    std::atomic<bool> inWorkers{false};
};
HandBackSeen g_handBackSeen;

void recordHandBack()
{
    g_handBackSeen.nice.store(niceOfThisThread());
    g_handBackSeen.onWindow.store(QThread::currentThread() == QCoreApplication::instance()->thread());
    g_handBackSeen.inWorkers.store(workerPool()->contains(QThread::currentThread()));
    g_handBackSeen.done.store(true);
}

// The hand-back holds the allocator's locks, which the window's thread also takes: it must not run
// at the workers' lower priority, which a busy machine would let hold them many times as long.
TEST(MemoryHandBackTest, RunsBesideTheWindowsThreadAtItsPriorityNotOnAWorker)
{
    const int windowNice = niceOfThisThread();
    ASSERT_GT(niceOfEveryWorker().front(), windowNice);
    memory_trim::setHandBackForTesting(&recordHandBack);
    // Twice: the second hand-back finds its thread already made.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        g_handBackSeen.done.store(false);
        memory_trim::releaseFreedMemorySoon();
        ASSERT_TRUE(test::runUntil([] { return g_handBackSeen.done.load(); }, 30s));
        memory_trim::waitForHandBack();
        EXPECT_EQ(g_handBackSeen.nice.load(), windowNice);
        EXPECT_FALSE(g_handBackSeen.onWindow.load());
        EXPECT_FALSE(g_handBackSeen.inWorkers.load());
    }
    memory_trim::setHandBackForTesting(nullptr);
}

// Its whole area one gradient: the raster engine blends it in runs of lines, which it splits over
// Qt's global pool and waits for.
class GradientWidget : public QWidget {
public:
    int painted = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, QColor(20, 90, 200));
        gradient.setColorAt(1, QColor(230, 120, 40, 200));
        painter.fillRect(rect(), gradient);
        ++painted;
    }
};

// Asks for a paint and runs the loop until it has been done.
bool paintOnce(GradientWidget &widget)
{
    const int before = widget.painted;
    widget.update();
    return test::runUntil([&] { return widget.painted > before; }, 60s);
}

TEST(WorkerPoolUiTest, AWidgetsLargePaintGoesOnWhileEveryWorkerIsHeld)
{
    GradientWidget widget;
    widget.resize(1200, 900);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    ASSERT_TRUE(paintOnce(widget));

    // The fixture's premise: with Qt's global pool held, the paint waits until a held thread lets go.
    {
        test::HeldWorkers held(QThreadPool::globalInstance(), 300ms);
        ASSERT_TRUE(paintOnce(widget));
        ASSERT_TRUE(held.anyLetGoAtLimit()) << "the paint no longer waits on Qt's global pool";
    }

    // Every thread of ours held, far longer than a paint takes even on a loaded machine: the paint
    // is done before any of them lets go.
    test::HeldWorkers held(workerPool(), 20s);
    ASSERT_TRUE(paintOnce(widget));
    EXPECT_FALSE(held.anyLetGoAtLimit());
}

} // namespace
