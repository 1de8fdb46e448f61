#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace tabulon::service {

// Memory that requests may hold at once: their bodies as they arrive, what is parsed from them,
// and their answers until written. A request reserves before it takes the memory; what cannot be
// reserved now is refused at once (a caller answers 503 and the client retries), and what exceeds
// a caller's share can never be had (413). Each caller (an account, or an address when anonymous)
// holds at most a share of the whole, so that no client can fill it for the others.
class MemoryBudget {
public:
    // The share of one caller: a quarter of the budget.
    static constexpr std::size_t kShareDivisor = 4;

    explicit MemoryBudget(std::size_t bytes) : m_capacity(bytes), m_share(bytes / kShareDivisor) {}
    MemoryBudget(const MemoryBudget &) = delete;
    MemoryBudget &operator=(const MemoryBudget &) = delete;

    class Reservation {
    public:
        Reservation() = default;
        Reservation(Reservation &&other) noexcept
            : m_budget(std::exchange(other.m_budget, nullptr)), m_bytes(std::exchange(other.m_bytes, 0)),
              m_caller(std::move(other.m_caller))
        {
        }
        Reservation &operator=(Reservation &&other) noexcept
        {
            if (this != &other) {
                release();
                m_budget = std::exchange(other.m_budget, nullptr);
                m_bytes = std::exchange(other.m_bytes, 0);
                m_caller = std::move(other.m_caller);
            }
            return *this;
        }
        ~Reservation() { release(); }
        std::size_t bytes() const { return m_bytes; }
        // Holds `more` bytes too; false (and nothing changed) when they are not free now.
        bool grow(std::size_t more)
        {
            if (!m_budget || !m_budget->take(more, m_caller))
                return false;
            m_bytes += more;
            return true;
        }
        void release()
        {
            if (m_budget)
                m_budget->give(m_bytes, m_caller);
            m_budget = nullptr;
            m_bytes = 0;
        }

    private:
        friend class MemoryBudget;
        Reservation(MemoryBudget *budget, std::size_t bytes, std::string caller)
            : m_budget(budget), m_bytes(bytes), m_caller(std::move(caller))
        {
        }

        MemoryBudget *m_budget = nullptr;
        std::size_t m_bytes = 0;
        std::string m_caller;
    };

    // nullopt when the bytes are not free now, for the whole or for this caller (or never: see
    // fits()). An empty caller is the service itself, held to the whole budget only.
    std::optional<Reservation> tryReserve(std::size_t bytes, const std::string &caller = {})
    {
        if (!take(bytes, caller))
            return std::nullopt;
        return Reservation(this, bytes, caller);
    }
    // Whether a caller could ever hold that much.
    bool fits(std::size_t bytes, const std::string &caller = {}) const
    {
        return bytes <= (caller.empty() ? m_capacity : m_share);
    }
    std::size_t capacity() const { return m_capacity; }
    std::size_t share() const { return m_share; }
    std::size_t used() const
    {
        std::lock_guard lock(m_mutex);
        return m_used;
    }
    std::size_t usedBy(const std::string &caller) const
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_byCaller.find(caller);
        return found == m_byCaller.end() ? 0 : found->second;
    }

private:
    bool take(std::size_t bytes, const std::string &caller)
    {
        std::lock_guard lock(m_mutex);
        if (bytes > m_capacity - m_used)
            return false;
        if (!caller.empty()) {
            auto &held = m_byCaller[caller];
            if (bytes > m_share - std::min(m_share, held)) {
                if (held == 0)
                    m_byCaller.erase(caller);
                return false;
            }
            held += bytes;
        }
        m_used += bytes;
        return true;
    }
    void give(std::size_t bytes, const std::string &caller)
    {
        std::lock_guard lock(m_mutex);
        m_used -= bytes;
        if (caller.empty())
            return;
        if (const auto found = m_byCaller.find(caller); found != m_byCaller.end() && (found->second -= bytes) == 0)
            m_byCaller.erase(found);
    }

    const std::size_t m_capacity;
    const std::size_t m_share;
    mutable std::mutex m_mutex;
    std::size_t m_used = 0;
    std::unordered_map<std::string, std::size_t> m_byCaller;
};

} // namespace tabulon::service
