/*
 * Keeps injected faults in order of arrival, under one mutex, and gives a request the first that
 * matches.
 */
#include "fault_hook.h"

namespace tabulon::service {

std::int64_t FaultHook::add(Fault fault)
{
    // Compiled before the lock is taken: a bad pattern throws while the list and the next id are
    // still unchanged.
    fault.path = std::regex(fault.pathPattern, std::regex::ECMAScript);
    std::lock_guard lock(m_mutex);
    fault.id = m_nextId++;
    m_faults.push_back(std::move(fault));
    return m_faults.back().id;
}

void FaultHook::clear()
{
    std::lock_guard lock(m_mutex);
    m_faults.clear();
    m_databaseDown = false;
}

std::optional<FaultHook::Action> FaultHook::match(const std::string &method, const std::string &path)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if ((it->method != "*" && it->method != method) || !std::regex_match(path, it->path))
            continue;
        Action action{it->delayMs, it->status, it->body, it->contentType};
        // A fault with remaining at 1 is used up here and erased; at -1 the first test fails and
        // it stays.
        if (it->remaining > 0 && --it->remaining == 0)
            m_faults.erase(it);
        return action;
    }
    return std::nullopt;
}

} // namespace tabulon::service
