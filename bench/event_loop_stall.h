#pragma once

// The longest stall of the event loop while it is watched: a 5 ms timer notes how late each of its
// ticks comes, as a window would feel it. With TABULON_BENCH_STALLS set, each stall over 50 ms (or
// over the variable's number of milliseconds) is printed with its end on the monotonic clock, so
// that a profile taken with `perf record -k CLOCK_MONOTONIC` shows what the window's thread did
// during it.
//
// For the longest stall it also keeps what the window's thread did during it: its own CPU time and
// its time waiting in the run queue for a core (the rest it slept: blocked on a lock or waiting for
// its event), the CPU time of the process's other threads and of a watched process (the local
// service), and the place the caller names (e.g. the import's step) at the tick before it and at
// its end. A figure read from the system costs a system call per tick.

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

namespace tabulon::bench {

class EventLoopStall {
public:
    static constexpr int kPeriodMs = 5;

    // What the window's thread and the others did during the longest stall, in milliseconds.
    struct Account {
        double wallMs = 0;         // from the tick before to the late tick
        double threadCpuMs = 0;    // the window's thread on a core
        double runQueueMs = 0;     // the window's thread ready, waiting for a core
        double otherThreadsCpuMs = 0;
        double watchedCpuMs = 0;   // the watched process, every thread
        QString placeBefore;
        QString placeAfter;
        double sleptMs() const { return std::max(0.0, wallMs - threadCpuMs - runQueueMs); }
    };

    // `place` names where the watched work stands; `watchedPid` a process whose CPU time is kept.
    explicit EventLoopStall(std::function<QString()> place = {}, qint64 watchedPid = 0) : m_place(std::move(place))
    {
        m_schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        clockid_t watched{};
        m_watches = watchedPid > 0 && clock_getcpuclockid(pid_t(watchedPid), &watched) == 0;
        m_watchedClock = watched;
        m_last = sample();
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kPeriodMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 late = now - m_lastNs - qint64(kPeriodMs) * 1000000;
            const Sample current = sample();
            Account tick;
            tick.wallMs = double(now - m_lastNs) / 1e6;
            tick.threadCpuMs = double(current.threadCpuNs - m_last.threadCpuNs) / 1e6;
            tick.runQueueMs = double(current.runQueueNs - m_last.runQueueNs) / 1e6;
            tick.otherThreadsCpuMs = double((current.processCpuNs - m_last.processCpuNs)
                                            - (current.threadCpuNs - m_last.threadCpuNs)) / 1e6;
            tick.watchedCpuMs = double(current.watchedCpuNs - m_last.watchedCpuNs) / 1e6;
            tick.placeBefore = m_last.place;
            tick.placeAfter = current.place;
            if (late > m_longestNs)
                m_longest = tick;
            m_last = current;
            m_longestNs = std::max(m_longestNs, late);
            m_latenesses.push_back(late);
            m_lastNs = now;
            if (m_printsStalls && late > m_printedFromNs) {
                timespec at{};
                clock_gettime(CLOCK_MONOTONIC, &at);
                std::fprintf(stderr,
                             "stall %.1f ms ending at %ld.%06ld: window's thread %.1f ms CPU, %.1f ms waiting for a "
                             "core, %.1f ms asleep; other threads %.1f ms CPU, watched process %.1f ms CPU; at \"%s\" "
                             "then \"%s\"\n",
                             double(late) / 1e6, long(at.tv_sec), long(at.tv_nsec / 1000), tick.threadCpuMs,
                             tick.runQueueMs, tick.sleptMs(), tick.otherThreadsCpuMs, tick.watchedCpuMs,
                             qPrintable(tick.placeBefore), qPrintable(tick.placeAfter));
            }
        });
        m_clock.start();
        m_lastNs = m_clock.nsecsElapsed();
        m_timer.start();
    }

    ~EventLoopStall()
    {
        if (m_schedstat >= 0)
            ::close(m_schedstat);
    }
    EventLoopStall(const EventLoopStall &) = delete;
    EventLoopStall &operator=(const EventLoopStall &) = delete;

    // The longest lateness of a tick so far, in milliseconds.
    double longestMs() const { return double(m_longestNs) / 1e6; }
    // What happened during it.
    const Account &longest() const { return m_longest; }
    // The lateness that 95 % of the ticks so far did not exceed, in milliseconds.
    double p95Ms() const
    {
        if (m_latenesses.empty())
            return 0;
        std::vector<qint64> sorted = m_latenesses;
        const auto at = sorted.begin() + qsizetype(double(sorted.size() - 1) * 0.95);
        std::nth_element(sorted.begin(), at, sorted.end());
        return double(std::max<qint64>(*at, 0)) / 1e6;
    }

private:
    struct Sample {
        qint64 threadCpuNs = 0;
        qint64 runQueueNs = 0;
        qint64 processCpuNs = 0;
        qint64 watchedCpuNs = 0;
        QString place;
    };

    static qint64 clockNs(clockid_t clock)
    {
        timespec at{};
        clock_gettime(clock, &at);
        return qint64(at.tv_sec) * 1000000000 + at.tv_nsec;
    }

    Sample sample() const
    {
        Sample s;
        s.threadCpuNs = clockNs(CLOCK_THREAD_CPUTIME_ID);
        s.processCpuNs = clockNs(CLOCK_PROCESS_CPUTIME_ID);
        if (m_watches)
            s.watchedCpuNs = clockNs(m_watchedClock);
        // "on-CPU ns, run-queue wait ns, slices" of this thread.
        char text[96];
        const ssize_t read = m_schedstat >= 0 ? ::pread(m_schedstat, text, sizeof text - 1, 0) : -1;
        if (read > 0) {
            text[read] = 0;
            char *end = nullptr;
            std::strtoll(text, &end, 10);
            s.runQueueNs = std::strtoll(end, nullptr, 10);
        }
        if (m_place)
            s.place = m_place();
        return s;
    }

    std::function<QString()> m_place;
    int m_schedstat = -1;
    bool m_watches = false;
    clockid_t m_watchedClock{};
    Sample m_last;
    Account m_longest;
    const bool m_printsStalls = qEnvironmentVariableIsSet("TABULON_BENCH_STALLS");
    const qint64 m_printedFromNs = qint64(qEnvironmentVariableIntValue("TABULON_BENCH_STALLS") > 0
                                              ? qEnvironmentVariableIntValue("TABULON_BENCH_STALLS")
                                              : 50) * 1000000;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_longestNs = 0;
    std::vector<qint64> m_latenesses;
};

} // namespace tabulon::bench
