#pragma once

// Known points for "nothing more happens" checks, instead of fixed waits: the events posted so far
// delivered, every delay started so far run out, every request sent so far answered, the
// application idle, or the delays' clock in the test's hands and moved on by it.
//
//     ManualClock clock;                 // delays now wait for the test
//     QTest::keyClick(field, Qt::Key_A); // starts a 500 ms delay
//     clock.advance(499ms);              // not yet
//     EXPECT_FALSE(applied());
//     clock.advance(1ms);                // the delay's waiter has run
//     EXPECT_TRUE(applied());

#include "support/network_activity.h"
#include "support/run_task.h"
#include "utils/delay_clock.h"
#include "utils/worker.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThreadPool>

#include <chrono>

namespace tabulon::test {

// Delivers the events posted so far, those they post in turn and the timers already due, until
// a round finds nothing more to do.
inline void processPostedEvents()
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    for (int round = 0; round < 100; ++round) {
        QCoreApplication::sendPostedEvents();
        if (!dispatcher || !dispatcher->processEvents(QEventLoop::AllEvents))
            break;
    }
}

// Runs the event loop until every delay started so far has run out, and what each resumed has
// run up to its next wait; false at the limit (real time).
inline bool runOutDelays(std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const quint64 mark = DelayClock::started();
    const bool ended = runUntil([mark] { return !DelayClock::runningUpTo(mark); }, limit);
    processPostedEvents();
    return ended;
}

// Runs the event loop until every request sent so far is answered and what its answer resumed has
// run up to its next wait; false at the limit (real time).
inline bool runUntilAnswered(std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const bool answered = runUntil([] { return NetworkActivity::waiting() == 0; }, limit);
    processPostedEvents();
    return answered;
}

// Runs the event loop until the application is idle: no request waits for its answer, no work
// runs on the application's workers and no event is left to deliver. Delays that still run do not
// count (loops wait in them). False at the limit (real time).
inline bool runUntilIdle(std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto busy = [] {
        return NetworkActivity::waiting() > 0 || workerPool()->activeThreadCount() > 0;
    };
    QElapsedTimer clock;
    clock.start();
    while (true) {
        const auto left = limit - std::chrono::milliseconds(clock.elapsed());
        if (left.count() <= 0 || !runUntil([&] { return !busy(); }, left))
            return false;
        processPostedEvents();
        if (!busy())
            return true;
    }
}

// Runs the event loop until nothing is under way any more: no delay runs, no request waits for
// its answer, no work runs on the application's workers. For tests without loops that wait for ever;
// false at the limit (real time).
inline bool runUntilSettled(std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    QElapsedTimer clock;
    clock.start();
    while (true) {
        const auto left = limit - std::chrono::milliseconds(clock.elapsed());
        if (left.count() <= 0 || !runUntilIdle(left))
            return false;
        if (!DelayClock::runningUpTo(DelayClock::started()))
            return true;
        runOutDelays(limit - std::chrono::milliseconds(clock.elapsed()));
    }
}

// Waits out an interval of real time that Qt itself measures (the double-click interval, a
// popup's guard against the release of the click that opened it): whatever a timer of that
// interval does has been done when this returns, however loaded the machine.
inline void waitPast(std::chrono::milliseconds interval)
{
    QElapsedTimer clock;
    clock.start();
    runUntil([&] { return clock.elapsed() > interval.count(); }, interval * 2 + std::chrono::seconds(10));
    processPostedEvents();
}

// The delays' clock in the test's hands for one scope: a delay started meanwhile ends only when
// advance() passes its end, whatever the machine's load.
class ManualClock {
public:
    ManualClock() : m_previous(DelayClock::isManual()), m_mark(DelayClock::started()) { DelayClock::setManual(true); }
    ~ManualClock() { DelayClock::setManual(m_previous); }
    ManualClock(const ManualClock &) = delete;
    ManualClock &operator=(const ManualClock &) = delete;

    // Runs the event loop until the delays started before this clock have run out on their
    // timers, so that a loop that was in one waits on this clock from then on; false at the limit.
    bool takeOver(std::chrono::milliseconds limit = std::chrono::seconds(30)) const
    {
        const quint64 mark = m_mark;
        const bool ended = runUntil([mark] { return !DelayClock::runningUpTo(mark); }, limit);
        processPostedEvents();
        return ended;
    }

    // Moves the clock on by `duration`: the delays that end within it run out in the order of
    // their ends, what each resumes going on (with the events it posts) before the next; delays
    // started on the way count when they end within it too.
    void advance(std::chrono::milliseconds duration)
    {
        const auto until = DelayClock::now() + duration;
        processPostedEvents();
        while (DelayClock::runOutNext(until))
            processPostedEvents();
        DelayClock::moveTo(until);
    }

private:
    bool m_previous;
    quint64 m_mark;
};

} // namespace tabulon::test
