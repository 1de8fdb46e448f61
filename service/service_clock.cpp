/*
 * Reads the shifted system clock, issues increasing timestamps through a lock-free atomic and
 * formats them as UTC text.
 */
#include "service_clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tabulon::service {

std::int64_t ServiceClock::nowMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + m_offsetMs.load();
}

std::int64_t ServiceClock::issueTimestamp()
{
    const auto now = nowMs();
    auto last = m_lastIssued.load();
    std::int64_t next = 0;
    do {
        // With last at 1000 and now at 990, this issues 1001. A failed exchange reloads last, so
        // two threads cannot get the same value.
        next = std::max(now, last + 1);
    } while (!m_lastIssued.compare_exchange_weak(last, next));
    return next;
}

void ServiceClock::seedIssued(std::int64_t lastIssuedMs)
{
    auto last = m_lastIssued.load();
    // Only ever raises the value; a lower seed changes nothing.
    while (last < lastIssuedMs && !m_lastIssued.compare_exchange_weak(last, lastIssuedMs)) {
    }
}

std::string formatRevision(std::int64_t ms)
{
    auto seconds = static_cast<std::time_t>(ms / 1000);
    auto millis = ms % 1000;
    // Division truncates toward zero, so -1 ms gives second 0 and -1; this turns it into second -1
    // and 999.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

std::string formatUtcMillis(std::int64_t ms)
{
    return formatRevision(ms) + "Z";
}

} // namespace tabulon::service
