#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace tabulon::service {

// Counts failed sign-ins per login and per client address over a sliding window; past the limit,
// further attempts are refused without checking the password until the window has passed.
class LoginThrottle {
public:
    static constexpr std::int64_t kWindowMs = 15 * 60 * 1000;
    static constexpr int kPerLogin = 10;
    static constexpr int kPerAddress = 100;

    // Whether an attempt for this login from this address may be checked now.
    bool allows(const std::string &login, const std::string &address, std::int64_t nowMs);
    void recordFailure(const std::string &login, const std::string &address, std::int64_t nowMs);
    // A successful sign-in clears the login's count (not the address's).
    void recordSuccess(const std::string &login);

private:
    struct Count {
        int failures = 0;
        std::int64_t windowStartMs = 0;
    };
    bool under(const std::string &key, int limit, std::int64_t nowMs);
    void add(const std::string &key, std::int64_t nowMs);

    std::mutex m_mutex;
    std::map<std::string, Count> m_counts;
};

} // namespace tabulon::service
