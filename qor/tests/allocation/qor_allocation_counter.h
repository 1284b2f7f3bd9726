// What the allocation program's replacement of operator new counts: allocations on this thread while on, and
// the bytes in use.
#pragma once

#include <atomic>
#include <cstdint>

namespace qor::test::allocation_counter
{
inline thread_local bool counting = false;
inline thread_local int allocations = 0;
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
} // namespace qor::test::allocation_counter
