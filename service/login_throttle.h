#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tabulon::service {

// Failed sign-ins over a fixed window: per account and client address, per account from anywhere
// (a higher ceiling), and per client address whatever login it names. An attempt is reserved
// before its password is checked, so concurrent attempts cannot exceed a limit; a stranger who
// guesses from one address runs out long before the account's own ceiling, so the owner can still
// sign in from elsewhere. The table holds a bounded number of entries.
class LoginThrottle {
public:
    static constexpr std::int64_t kWindowMs = 15 * 60 * 1000;
    static constexpr int kPerAccountAndAddress = 10;
    static constexpr int kPerAccount = 100;
    static constexpr int kPerAddress = 100;
    static constexpr std::size_t kMaxEntries = 100000;

    // A reserved attempt: counted as a failure unless succeeded() is called.
    struct Attempt {
        std::string account;
        std::string address;
    };

    // Reserves an attempt on the account from this address; nullopt when a limit is reached.
    // account: a non-empty key of the account whatever text named it (a login that names no
    // account gets a key of its own, so that the answers do not tell which logins exist).
    std::optional<Attempt> reserve(const std::string &account, const std::string &address, std::int64_t nowMs);
    // The password was right: the attempt is not a failure, and the account's count from this
    // address starts again.
    void succeeded(const Attempt &attempt);

private:
    struct Count {
        int failures = 0;
        std::int64_t windowStartMs = 0;
    };
    // {account, address}, {account, ""} and {"", address}.
    using Key = std::pair<std::string, std::string>;

    int current(const Key &key, std::int64_t nowMs);
    void add(const Key &key, std::int64_t nowMs, int delta);
    void makeRoom(std::int64_t nowMs);

    std::mutex m_mutex;
    std::map<Key, Count> m_counts;
};

} // namespace tabulon::service
