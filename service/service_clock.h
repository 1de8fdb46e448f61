#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tabulon::service {

// The service's time: the system clock plus an offset that only the test hook moves, and the
// issuer of revision timestamps.
class ServiceClock {
public:
    // Milliseconds since the epoch, UTC.
    std::int64_t nowMs() const;
    // A timestamp strictly greater than every one issued before (also across restarts once
    // seedIssued ran): max(now, last + 1). Thread-safe.
    std::int64_t issueTimestamp();
    // Makes later issued timestamps greater than lastIssuedMs.
    void seedIssued(std::int64_t lastIssuedMs);
    // Moves the clock forward (tests only).
    void advance(std::int64_t ms) { m_offsetMs += ms; }

private:
    std::atomic<std::int64_t> m_offsetMs{0};
    std::atomic<std::int64_t> m_lastIssued{0};
};

// "YYYY-MM-DDTHH:MM:SS.mmmZ"
std::string formatUtcMillis(std::int64_t ms);
// "YYYY-MM-DDTHH:MM:SS.mmm": the revision form that enters the data checksum.
std::string formatRevision(std::int64_t ms);

} // namespace tabulon::service
