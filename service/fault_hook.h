#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace tabulon::service {

// Test-only faults: forced answers and delays per method and path pattern, and a "database down"
// switch for the health check. Only reachable when the service runs with its test hooks on.
class FaultHook {
public:
    struct Fault {
        std::int64_t id = 0;
        std::string method;          // "*" or an HTTP method
        std::string pathPattern;     // ECMAScript regex over the decoded path, whole match
        std::regex path;
        std::optional<int> status;   // forced status; none: only the delay
        std::string body;
        std::string contentType = "application/json; charset=utf-8";
        std::int64_t delayMs = 0;
        std::int64_t remaining = -1; // answers left; -1: until cleared
    };

    // What the request should do, if a fault matches.
    struct Action {
        std::int64_t delayMs = 0;
        std::optional<int> status;
        std::string body;
        std::string contentType;
    };

    // Adds a fault; returns its id. Throws std::regex_error on a bad pattern.
    std::int64_t add(Fault fault);
    void clear();
    // The first matching fault's action, counting one use of it.
    std::optional<Action> match(const std::string &method, const std::string &path);

    void setDatabaseDown(bool down) { m_databaseDown = down; }
    bool databaseDown() const { return m_databaseDown; }

private:
    std::mutex m_mutex;
    std::vector<Fault> m_faults;
    std::int64_t m_nextId = 1;
    std::atomic<bool> m_databaseDown{false};
};

} // namespace tabulon::service
