// A lock that is not re-entered, whose uncontended lock and unlock are one atomic step each, inline.
#pragma once

#include <atomic>
#include <cstdint>

namespace qor::thread
{
// Meets the standard Lockable requirements, so std::lock_guard and std::unique_lock hold it. A waiter sleeps
// in the kernel until the holder leaves.
class light_mutex
{
public:
    light_mutex() noexcept = default;
    light_mutex(const light_mutex&) = delete;
    light_mutex& operator=(const light_mutex&) = delete;

    void lock() noexcept
    {
        int32_t seen = free;
        if (!m_state.compare_exchange_strong(seen, held, std::memory_order_acquire, std::memory_order_relaxed))
            lock_contended(seen);
    }
    bool try_lock() noexcept
    {
        int32_t seen = free;
        return m_state.compare_exchange_strong(seen, held, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void unlock() noexcept
    {
        if (m_state.exchange(free, std::memory_order_release) == contended)
            wake_one();
    }

private:
    // Held with waiters is marked, so that only then an unlock wakes one.
    static constexpr int32_t free = 0, held = 1, contended = 2;

    // Out of line, so that the inlined uncontended paths stay small.
    void lock_contended(int32_t seen) noexcept;
    void wake_one() noexcept;

    std::atomic<int32_t> m_state{free};
};
} // namespace qor::thread
