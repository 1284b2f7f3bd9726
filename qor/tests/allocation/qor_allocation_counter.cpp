// The replacement of the global allocation functions that counts, on the thread that asks for it.
#include "qor_allocation_counter.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace
{
// A request is counted before it may be made to fail, so a failed one counts as well.
void* allocate(std::size_t size)
{
    if (qor::test::allocation_counter::counting)
        ++qor::test::allocation_counter::allocations;
    // The first test keeps an idle countdown at 0 instead of letting it run negative. A countdown
    // of 3 lets two requests pass and fails the third, and later ones succeed again.
    if (qor::test::allocation_counter::fail_countdown > 0 && --qor::test::allocation_counter::fail_countdown == 0)
        return nullptr;
    // malloc(0) may return null, which operator new would take for a failure.
    void* p = std::malloc(size == 0 ? 1 : size);
    // The usable size is added, not the requested one, because release can learn only the usable
    // size and must subtract the same amount.
    if (p)
        qor::test::allocation_counter::bytes_in_use.fetch_add(int64_t(malloc_usable_size(p)),
                                                              std::memory_order_relaxed);
    return p;
}

void release(void* p) noexcept
{
    // The size has to be read before the block is freed.
    if (p)
        qor::test::allocation_counter::bytes_in_use.fetch_sub(int64_t(malloc_usable_size(p)),
                                                              std::memory_order_relaxed);
    std::free(p);
}
} // namespace

void* operator new(std::size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    // Forwarding to the single-object form counts an array allocation once.
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
