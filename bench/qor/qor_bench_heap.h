// The whole program's heap counters, kept by the one replacement of operator new in the benchmarks.
#pragma once

#include <atomic>
#include <cstdint>

namespace qor_bench
{
extern std::atomic<int64_t> heap_bytes;
extern std::atomic<int64_t> heap_peak;
extern std::atomic<int64_t> heap_allocations;

// Counts a block from malloc (null passes through) and releases one, for allocators besides operator new.
void* counted(void* p) noexcept;
void uncounted(void* p) noexcept;

// While one lives, this thread's blocks are not counted, so that a timed pair pays for the heap what any
// program pays; the counters skip what is allocated and freed meanwhile.
class heap_counting_paused
{
public:
    heap_counting_paused() noexcept;
    ~heap_counting_paused();
    heap_counting_paused(const heap_counting_paused&) = delete;
    heap_counting_paused& operator=(const heap_counting_paused&) = delete;

private:
    bool m_was_paused;
};
} // namespace qor_bench
