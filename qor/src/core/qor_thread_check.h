// Checks of thread contracts and of stated preconditions, in the builds with QOR_THREAD_CHECKS (the sanitizer
// builds); none elsewhere.
#pragma once

#include "core/qor_location.h"

#include <cstdint>

#if QOR_THREAD_CHECKS
#include <atomic>
#endif

namespace qor::thread
{
namespace hidden
{
// An address that no other living thread shares.
const void* current_thread_token() noexcept;
// Reports that `call` ran off the thread its contract names, then ends the process.
[[noreturn]] void thread_check_failed(const char* call, const char* contract, qor::location where) noexcept;
// Reports the precondition that did not hold, then ends the process.
[[noreturn]] void assertion_failed(const char* condition, qor::location where) noexcept;
#if QOR_THREAD_CHECKS
// The calling thread's ranked sections: one of `rank` about to be entered (the process ends when the thread holds
// one of that rank or higher), and one left. Rank 0 has no place in the order.
void lock_order_entering(const void* section, int32_t rank) noexcept;
void lock_order_left(const void* section) noexcept;
#endif
} // namespace hidden

// The thread that an object's calls belong to: the one that made it, until it is handed to another.
class affinity
{
public:
#if QOR_THREAD_CHECKS
    affinity() noexcept : m_thread(hidden::current_thread_token()) {}
    // From now on the calling thread's.
    void bind_here() noexcept
    {
        m_thread.store(hidden::current_thread_token(), std::memory_order_relaxed);
    }
    bool here() const noexcept
    {
        return m_thread.load(std::memory_order_relaxed) == hidden::current_thread_token();
    }

private:
    std::atomic<const void*> m_thread;
#else
    constexpr affinity() noexcept {}
    void bind_here() noexcept {}
#endif
};
} // namespace qor::thread

// States where a call runs: `on_its_thread` is evaluated in the checked builds only, and when it is false
// the process ends with a report naming the call and its contract, as in
// QOR_THREAD_CHECK(m_thread.here(), "qor::message_loop::post", "the loop's thread").
#if QOR_THREAD_CHECKS
#define QOR_THREAD_CHECK(on_its_thread, call, contract)                                                                \
    ((on_its_thread) ? void() : ::qor::thread::hidden::thread_check_failed(call, contract, QOR_LOCATION))
#else
#define QOR_THREAD_CHECK(on_its_thread, call, contract) ((void)0)
#endif

// A precondition that a header states, as in QOR_ASSERT(armed() > 0): evaluated in the checked builds only,
// where a false one ends the process with a report naming it.
#if QOR_THREAD_CHECKS
#define QOR_ASSERT(condition) ((condition) ? void() : ::qor::thread::hidden::assertion_failed(#condition, QOR_LOCATION))
#else
#define QOR_ASSERT(condition) ((void)0)
#endif
