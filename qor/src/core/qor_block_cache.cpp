#include "core/qor_block_cache.h"

#include <new>

#include <sanitizer/asan_interface.h>

namespace qor
{
namespace
{
// Blocks of up to 256 bytes, in steps of 16; a thread keeps at most 128 KiB of them.
constexpr size_t block_step = 16;
constexpr size_t largest_kept_block = 256;
constexpr size_t kept_bytes_limit = 128 * 1024;

constexpr size_t step_count(size_t size) noexcept
{
    return (size + block_step - 1) / block_step;
}

// Each size keeps a list of free blocks, linked through their last word. The rest of a kept block is
// poisoned for the address sanitizer, so that an object used after its destruction is still caught there,
// and the links stay visible to its leak checker.
class block_cache
{
public:
    constexpr block_cache() noexcept = default;
    block_cache(const block_cache&) = delete;
    block_cache& operator=(const block_cache&) = delete;
    ~block_cache();

    // A kept block of `steps` steps, or null.
    void* take(size_t steps) noexcept
    {
        unsigned char* b = m_heads[steps - 1];
        if (!b)
            return nullptr;
        m_heads[steps - 1] = link(b, steps);
        m_kept -= steps * block_step;
        ASAN_UNPOISON_MEMORY_REGION(b, steps * block_step);
        return b;
    }
    // False when the thread keeps enough already.
    bool keep(void* block, size_t steps) noexcept
    {
        if (m_kept + steps * block_step > kept_bytes_limit)
            return false;
        unsigned char* b = static_cast<unsigned char*>(block);
        link(b, steps) = m_heads[steps - 1];
        m_heads[steps - 1] = b;
        m_kept += steps * block_step;
        ASAN_POISON_MEMORY_REGION(b, steps * block_step - sizeof(unsigned char*));
        return true;
    }

private:
    static unsigned char*& link(unsigned char* block, size_t steps) noexcept
    {
        return *reinterpret_cast<unsigned char**>(block + steps * block_step - sizeof(unsigned char*));
    }

    unsigned char* m_heads[largest_kept_block / block_step] = {};
    size_t m_kept = 0;
};

// Set once the thread's cache is destroyed: blocks released later in the thread's exit go to the heap.
constinit thread_local bool cache_gone = false;
constinit thread_local block_cache cache;

block_cache::~block_cache()
{
    cache_gone = true;
    for (size_t steps = 1; steps <= largest_kept_block / block_step; ++steps)
        while (void* b = take(steps))
            ::operator delete(b);
}
} // namespace

void* allocate_cached_block(size_t size)
{
    const size_t steps = step_count(size);
    if (steps * block_step > largest_kept_block || cache_gone)
        return ::operator new(size);
    if (void* b = cache.take(steps))
        return b;
    // The whole step, so that the block serves any object of its size later.
    const size_t rounded = steps * block_step;
    return ::operator new(rounded);
}

void release_cached_block(void* block, size_t size) noexcept
{
    const size_t steps = step_count(size);
    if (steps * block_step > largest_kept_block || cache_gone || !cache.keep(block, steps))
        ::operator delete(block);
}
} // namespace qor
