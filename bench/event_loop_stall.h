#pragma once

// The longest stall of the event loop while it is watched: a 5 ms timer notes how late each of its
// ticks comes, as a window would feel it. With TABULON_BENCH_STALLS set, each stall over 50 ms (or
// over the variable's number of milliseconds) is printed with its end on the monotonic clock, so
// that a profile taken with `perf record -k CLOCK_MONOTONIC` shows what the window's thread did
// during it.

#include <QElapsedTimer>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace tabulon::bench {

class EventLoopStall {
public:
    static constexpr int kPeriodMs = 5;

    EventLoopStall()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kPeriodMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 late = now - m_lastNs - qint64(kPeriodMs) * 1000000;
            m_longestNs = std::max(m_longestNs, late);
            m_latenesses.push_back(late);
            m_lastNs = now;
            if (m_printsStalls && late > m_printedFromNs) {
                timespec at{};
                clock_gettime(CLOCK_MONOTONIC, &at);
                std::fprintf(stderr, "stall %.1f ms ending at %ld.%06ld\n", double(late) / 1e6, long(at.tv_sec),
                             long(at.tv_nsec / 1000));
            }
        });
        m_clock.start();
        m_lastNs = m_clock.nsecsElapsed();
        m_timer.start();
    }

    // The longest lateness of a tick so far, in milliseconds.
    double longestMs() const { return double(m_longestNs) / 1e6; }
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
