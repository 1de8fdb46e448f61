#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

namespace tabulon::service {

// Memory that requests may hold at once for their bodies and what is parsed from them. A request
// reserves before it takes the memory; what cannot be reserved now is refused at once (a caller
// answers 503 and the client retries), and what exceeds the whole budget can never be had (413).
class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t bytes) : m_capacity(bytes) {}
    MemoryBudget(const MemoryBudget &) = delete;
    MemoryBudget &operator=(const MemoryBudget &) = delete;

    class Reservation {
    public:
        Reservation() = default;
        Reservation(MemoryBudget *budget, std::size_t bytes) : m_budget(budget), m_bytes(bytes) {}
        Reservation(Reservation &&other) noexcept
            : m_budget(std::exchange(other.m_budget, nullptr)), m_bytes(std::exchange(other.m_bytes, 0))
        {
        }
        Reservation &operator=(Reservation &&other) noexcept
        {
            if (this != &other) {
                release();
                m_budget = std::exchange(other.m_budget, nullptr);
                m_bytes = std::exchange(other.m_bytes, 0);
            }
            return *this;
        }
        ~Reservation() { release(); }
        std::size_t bytes() const { return m_bytes; }
        void release()
        {
            if (m_budget)
                m_budget->give(m_bytes);
            m_budget = nullptr;
            m_bytes = 0;
        }

    private:
        MemoryBudget *m_budget = nullptr;
        std::size_t m_bytes = 0;
    };

    // nullopt when the bytes are not free now (or never: see fits()).
    std::optional<Reservation> tryReserve(std::size_t bytes)
    {
        std::lock_guard lock(m_mutex);
        if (bytes > m_capacity - m_used)
            return std::nullopt;
        m_used += bytes;
        return Reservation(this, bytes);
    }
    bool fits(std::size_t bytes) const { return bytes <= m_capacity; }
    std::size_t capacity() const { return m_capacity; }
    std::size_t used() const
    {
        std::lock_guard lock(m_mutex);
        return m_used;
    }

private:
    void give(std::size_t bytes)
    {
        std::lock_guard lock(m_mutex);
        m_used -= bytes;
    }

    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::size_t m_used = 0;
};

} // namespace tabulon::service
