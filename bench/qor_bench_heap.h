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
} // namespace qor_bench
