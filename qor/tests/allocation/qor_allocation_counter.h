// What the allocation program's replacement of operator new counts: allocations on this thread while on, and
// the bytes in use; and the allocation of this thread it fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

namespace qor::test::allocation_counter
{
inline thread_local bool counting = false;
inline thread_local int allocations = 0;
// Above 0, the allocations on this thread still to go before one fails (std::bad_alloc, or null without
// exceptions); the failing one sets it back to 0.
inline thread_local int fail_countdown = 0;
// The usable bytes of the blocks allocated and not yet freed, on every thread.
inline std::atomic<int64_t> bytes_in_use{0};

// The allocations that the call makes.
template <typename F>
int allocations_of(F&& call)
{
    allocations = 0;
    counting = true;
    call();
    counting = false;
    return allocations;
}

// Runs the call with its n-th allocation failing, for n = 1, 2, ... until a run goes through; `failed` sees
// each failed run's number after its exception. The number of runs that failed.
template <typename F, typename G>
int fail_each_allocation(F&& call, G&& failed)
{
    for (int n = 1;; ++n) {
        fail_countdown = n;
        try {
            call();
            fail_countdown = 0;
            return n - 1;
        } catch (const std::bad_alloc&) {
            fail_countdown = 0;
            failed(n);
        }
    }
}
} // namespace qor::test::allocation_counter
