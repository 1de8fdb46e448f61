#include "login_throttle.h"

#include "text_util.h"

namespace tabulon::service {

bool LoginThrottle::under(const std::string &key, int limit, std::int64_t nowMs)
{
    const auto it = m_counts.find(key);
    if (it == m_counts.end())
        return true;
    if (nowMs - it->second.windowStartMs >= kWindowMs) {
        m_counts.erase(it);
        return true;
    }
    return it->second.failures < limit;
}

void LoginThrottle::add(const std::string &key, std::int64_t nowMs)
{
    auto &count = m_counts[key];
    if (count.failures == 0 || nowMs - count.windowStartMs >= kWindowMs) {
        count.failures = 0;
        count.windowStartMs = nowMs;
    }
    ++count.failures;
}

bool LoginThrottle::allows(const std::string &login, const std::string &address, std::int64_t nowMs)
{
    std::lock_guard lock(m_mutex);
    return under("login:" + asciiLower(login), kPerLogin, nowMs) && under("address:" + address, kPerAddress, nowMs);
}

void LoginThrottle::recordFailure(const std::string &login, const std::string &address, std::int64_t nowMs)
{
    std::lock_guard lock(m_mutex);
    // Bounded memory: forget whole windows that have passed once the table grows.
    if (m_counts.size() > 100000)
        std::erase_if(m_counts, [nowMs](const auto &entry) { return nowMs - entry.second.windowStartMs >= kWindowMs; });
    add("login:" + asciiLower(login), nowMs);
    add("address:" + address, nowMs);
}

void LoginThrottle::recordSuccess(const std::string &login)
{
    std::lock_guard lock(m_mutex);
    m_counts.erase("login:" + asciiLower(login));
}

} // namespace tabulon::service
