#pragma once

// The store's locks, whose holding is shown by type. `co_await lock.lock()` gives the lock's
// Guard; a function that needs the lock held takes the lock's Held, which only that Guard makes,
// so a call that does not hold the lock does not compile.

#include "utils/async.h"

#include <coroutine>
#include <cstddef>
#include <utility>

namespace tabulon {

template <typename Tag>
class StoreLock {
public:
    class Guard {
    public:
        Guard() = default;
        // Releases early; the guard then holds nothing.
        void release() { m_guard.release(); }
        bool ownsLock() const { return m_guard.ownsLock(); }

    private:
        friend class StoreLock;
        explicit Guard(AsyncMutex::Guard guard) : m_guard(std::move(guard)) {}
        AsyncMutex::Guard m_guard;
    };

    // Shown by the holder of the lock to a function that needs it held.
    class Held {
    public:
        Held(const Guard &) noexcept {}
    };

    class LockAwaiter {
    public:
        explicit LockAwaiter(AsyncMutex::LockAwaiter inner) : m_inner(inner) {}
        bool await_ready() noexcept { return m_inner.await_ready(); }
        void await_suspend(std::coroutine_handle<> h) { m_inner.await_suspend(h); }
        Guard await_resume() noexcept { return Guard(m_inner.await_resume()); }

    private:
        AsyncMutex::LockAwaiter m_inner;
    };

    StoreLock() = default;
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

    LockAwaiter lock() { return LockAwaiter(m_mutex.lock()); }
    bool isLocked() const { return m_mutex.isLocked(); }
    std::size_t waiting() const { return m_mutex.waiting(); }

private:
    AsyncMutex m_mutex;
};

// Serialises every change of the journal and of the sheet caches.
using CacheLock = StoreLock<struct CacheLockTag>;
using CacheLockHeld = CacheLock::Held;

// Serialises every exchange that writes to the service. May be held while the cache lock is
// taken, never the reverse.
using ServiceLock = StoreLock<struct ServiceLockTag>;
using ServiceLockHeld = ServiceLock::Held;

} // namespace tabulon
