/*
 * Replaces the program's global operator new and delete with malloc and free that also keep the
 * live bytes, their peak and the number of allocations. Adding and subtracting both use
 * malloc_usable_size, so a block counted at both ends cancels out exactly.
 */
#include "qor_bench_heap.h"

#include <cstdlib>
#include <new>

#include <malloc.h>

// GCC takes the inlined replacement pair for a mismatch of new and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qor_bench
{
std::atomic<int64_t> heap_bytes{0};
std::atomic<int64_t> heap_peak{0};
std::atomic<int64_t> heap_allocations{0};

namespace
{
thread_local bool paused = false;
} // namespace

// Keeps the earlier state, so the end of a nested pause does not resume counting inside the outer
// one.
heap_counting_paused::heap_counting_paused() noexcept : m_was_paused(paused)
{
    paused = true;
}

heap_counting_paused::~heap_counting_paused()
{
    paused = m_was_paused;
}

void* counted(void* p) noexcept
{
    if (p && !paused) {
        heap_allocations.fetch_add(1, std::memory_order_relaxed);
        const int64_t size = int64_t(malloc_usable_size(p));
        const int64_t now = heap_bytes.fetch_add(size, std::memory_order_relaxed) + size;
        int64_t peak = heap_peak.load(std::memory_order_relaxed);
        // A failed exchange reloads peak: with now 500 and peak 400, another thread storing 600
        // ends the loop and 600 stays.
        while (now > peak && !heap_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
        }
    }
    return p;
}

void uncounted(void* p) noexcept
{
    if (p && !paused)
        heap_bytes.fetch_sub(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}
} // namespace qor_bench

namespace
{
void* allocate_or_throw(size_t n)
{
    // malloc(0) may return null, which would look like exhaustion here.
    if (void* p = qor_bench::counted(std::malloc(n ? n : 1)))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(size_t n)
{
    return allocate_or_throw(n);
}
void* operator new[](size_t n)
{
    return allocate_or_throw(n);
}
void operator delete(void* p) noexcept
{
    qor_bench::uncounted(p);
}
void operator delete[](void* p) noexcept
{
    qor_bench::uncounted(p);
}
void operator delete(void* p, size_t) noexcept
{
    qor_bench::uncounted(p);
}
void operator delete[](void* p, size_t) noexcept
{
    qor_bench::uncounted(p);
}
