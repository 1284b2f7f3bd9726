#include "core/qor_thread_light_mutex.h"

namespace qor::thread
{
void light_mutex::lock_contended(int32_t seen) noexcept
{
    // Whoever takes the lock from here marks it contended, as other waiters may still sleep.
    if (seen != contended)
        seen = m_state.exchange(contended, std::memory_order_acquire);
    while (seen != free) {
        m_state.wait(contended, std::memory_order_relaxed);
        seen = m_state.exchange(contended, std::memory_order_acquire);
    }
}

void light_mutex::wake_one() noexcept
{
    m_state.notify_one();
}
} // namespace qor::thread
