#pragma once

// The rows of a sheet and the cells of a row that the service holds to, as its last answer to a
// sheet's read stated them (one service serves the application); its defaults while none did.
// Answers may be read on a worker: the figures are atomic.

#include "utils/service_limits.h"

#include <atomic>
#include <optional>

namespace tabulon::stated_limits {

namespace detail {
inline std::atomic<qint64> &rows()
{
    static std::atomic<qint64> held{service_limits::kMaxRowsPerSheet};
    return held;
}
inline std::atomic<qint64> &columns()
{
    static std::atomic<qint64> held{service_limits::kMaxColumnsPerRow};
    return held;
}
} // namespace detail

// What an answer stated; a figure it left out, or one not above 0, keeps the last one.
inline void record(std::optional<qint64> rows, std::optional<qint64> columns)
{
    if (rows && *rows > 0)
        detail::rows().store(*rows, std::memory_order_relaxed);
    if (columns && *columns > 0)
        detail::columns().store(*columns, std::memory_order_relaxed);
}

inline qint64 maxRows()
{
    return detail::rows().load(std::memory_order_relaxed);
}

inline qint64 maxColumns()
{
    return detail::columns().load(std::memory_order_relaxed);
}

} // namespace tabulon::stated_limits
