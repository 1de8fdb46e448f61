/*
 * Counts sign-in attempts in one map, under three keys per attempt: the address, the account, and
 * both together. reserve adds one to each before the outcome is known, and succeeded takes that
 * back. Both hold m_mutex while they use the private helpers, which do not lock.
 */
#include "login_throttle.h"

#include <algorithm>

namespace tabulon::service {

int LoginThrottle::current(const Key &key, std::int64_t nowMs)
{
    const auto it = m_counts.find(key);
    if (it == m_counts.end())
        return 0;
    // The window runs from its first attempt and later ones do not extend it: started at 0, it
    // still counts at 899999 and is dropped at 900000.
    if (nowMs - it->second.windowStartMs >= kWindowMs) {
        m_counts.erase(it);
        return 0;
    }
    return it->second.failures;
}

void LoginThrottle::add(const Key &key, std::int64_t nowMs, int delta)
{
    const auto it = m_counts.find(key);
    if (it == m_counts.end()) {
        if (delta > 0)
            m_counts.emplace(key, Count{delta, nowMs});
        return;
    }
    it->second.failures += delta;
    if (it->second.failures <= 0)
        m_counts.erase(it);
}

void LoginThrottle::makeRoom(std::int64_t nowMs)
{
    // One attempt can add three entries, so 99997 entries still leave room and 99998 start a
    // clean-up.
    if (m_counts.size() + 3 <= kMaxEntries)
        return;
    std::erase_if(m_counts, [nowMs](const auto &entry) { return nowMs - entry.second.windowStartMs >= kWindowMs; });
    // Still full: the oldest windows go first.
    while (m_counts.size() + 3 > kMaxEntries) {
        const auto oldest = std::min_element(m_counts.begin(), m_counts.end(), [](const auto &a, const auto &b) {
            return a.second.windowStartMs < b.second.windowStartMs;
        });
        m_counts.erase(oldest);
    }
}

std::optional<LoginThrottle::Attempt> LoginThrottle::reserve(const std::string &account, const std::string &address,
                                                               std::int64_t nowMs)
{
    std::lock_guard lock(m_mutex);
    const Key byAddress{{}, address};
    const Key byAccount{account, {}};
    const Key byBoth{account, address};
    // Getting past all three tests has also erased expired counts, so add can start fresh windows.
    // A refused attempt is not counted.
    if (current(byAddress, nowMs) >= kPerAddress || current(byBoth, nowMs) >= kPerAccountAndAddress ||
        current(byAccount, nowMs) >= kPerAccount)
        return std::nullopt;
    makeRoom(nowMs);
    add(byAddress, nowMs, 1);
    add(byAccount, nowMs, 1);
    add(byBoth, nowMs, 1);
    return Attempt{account, address};
}

void LoginThrottle::succeeded(const Attempt &attempt)
{
    std::lock_guard lock(m_mutex);
    // The time 0 is never stored, because a negative delta creates no entry.
    add({{}, attempt.address}, 0, -1);
    add({attempt.account, {}}, 0, -1);
    m_counts.erase({attempt.account, attempt.address});
}

} // namespace tabulon::service
