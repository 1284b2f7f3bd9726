#include "core/qor_block_cache.h"

#include "core/qor_block_cache_release.h"
#include "core/qor_carving_pause.h"
#include "core/qor_text_block_cache.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <new>

#include <sanitizer/asan_interface.h>

namespace qor
{
namespace
{
// Blocks of up to 256 bytes, in steps of 16; a thread keeps at most 128 KiB of them, and 32 KiB of strings'
// blocks apart, so that the many texts of a tree freed at once never crowd out the other objects' blocks.
constexpr size_t block_step = 16;
constexpr size_t largest_kept_block = 256;
constexpr size_t kept_bytes_limit = 128 * 1024;
constexpr size_t kept_text_bytes_limit = 32 * 1024;
// A small tree takes a small slab; the slabs of a larger one double up to the largest.
constexpr size_t first_slab_size = 2 * 1024;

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
    explicit constexpr block_cache(size_t limit) noexcept : m_limit(limit) {}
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
        if (m_kept + steps * block_step > m_limit)
            return false;
        unsigned char* b = static_cast<unsigned char*>(block);
        link(b, steps) = m_heads[steps - 1];
        m_heads[steps - 1] = b;
        m_kept += steps * block_step;
        ASAN_POISON_MEMORY_REGION(b, steps * block_step - sizeof(unsigned char*));
        return true;
    }
    // Frees every kept block.
    void free_all() noexcept;

private:
    static unsigned char*& link(unsigned char* block, size_t steps) noexcept
    {
        return *reinterpret_cast<unsigned char**>(block + steps * block_step - sizeof(unsigned char*));
    }

    unsigned char* m_heads[largest_kept_block / block_step] = {};
    size_t m_kept = 0;
    size_t m_limit;
};

// Set once one of the thread's caches is destroyed: blocks released later in the thread's exit go to the heap.
constinit thread_local bool cache_gone = false;
constinit thread_local block_cache cache(kept_bytes_limit);
constinit thread_local block_cache text_cache(kept_text_bytes_limit);

block_cache::~block_cache()
{
    cache_gone = true;
    free_all();
}

// The links are zeroed first, so that a block that was wiped before it was kept leaves the cache wiped.
void block_cache::free_all() noexcept
{
    for (size_t steps = 1; steps <= largest_kept_block / block_step; ++steps)
        while (void* b = take(steps)) {
            link(static_cast<unsigned char*>(b), steps) = nullptr;
            ::operator delete(b);
        }
}

void* allocate_from(block_cache& from, size_t size)
{
    const size_t steps = step_count(size);
    if (steps * block_step > largest_kept_block || cache_gone)
        return ::operator new(size);
    if (void* b = from.take(steps))
        return b;
    // The whole step, so that the block serves any object of its size later.
    const size_t rounded = steps * block_step;
    return ::operator new(rounded);
}

void release_to(block_cache& to, void* block, size_t size) noexcept
{
    const size_t steps = step_count(size);
    if (steps * block_step > largest_kept_block || cache_gone || !to.keep(block, steps))
        ::operator delete(block);
}

// Slabs that the thread keeps for its next carvers: up to 8 of the largest size (512 KiB) and one of each
// smaller size. A large tree made and dropped again and again would otherwise take its slabs from the heap each
// time, and the heap would give the memory back to the system in between, to fault it in page by page again; a
// small one, written once per message, would pay the heap for each of its few growing slabs. A kept slab is
// poisoned whole.
class slab_cache
{
public:
    static constexpr int32_t largest_limit = 8;

    constexpr slab_cache() noexcept = default;
    slab_cache(const slab_cache&) = delete;
    slab_cache& operator=(const slab_cache&) = delete;
    ~slab_cache();

    void* take(size_t size) noexcept
    {
        const int32_t index = class_of(size);
        size_class& kept = m_classes[index];
        if (size != class_size(index) || kept.count == 0)
            return nullptr;
        void* slab = kept.slabs[--kept.count];
        ASAN_UNPOISON_MEMORY_REGION(slab, size);
        return slab;
    }
    bool keep(void* slab, size_t size) noexcept
    {
        const int32_t index = class_of(size);
        size_class& kept = m_classes[index];
        if (size != class_size(index) || kept.count == (index == class_count - 1 ? largest_limit : 1))
            return false;
        ASAN_POISON_MEMORY_REGION(slab, size);
        kept.slabs[kept.count++] = slab;
        return true;
    }
    void free_all() noexcept
    {
        for (int32_t index = 0; index < class_count; ++index)
            while (void* slab = take(class_size(index)))
                ::operator delete(slab);
    }

private:
    // The sizes double from the first to the largest.
    static constexpr int32_t class_count = 6;
    static_assert(first_slab_size << (class_count - 1) == block_carver::largest_slab_size);

    // Every slab's size is one of the classes'; take() and keep() refuse any other.
    static size_t class_size(int32_t index) noexcept { return first_slab_size << index; }
    static int32_t class_of(size_t size) noexcept
    {
        const int32_t index = std::countr_zero(size / first_slab_size);
        return index < class_count ? index : class_count - 1;
    }

    struct size_class
    {
        void* slabs[largest_limit] = {};
        int32_t count = 0;
    };

    size_class m_classes[class_count] = {};
};

// Set once the thread's slab cache is destroyed: slabs freed later in the thread's exit go to the heap.
constinit thread_local bool slabs_gone = false;
constinit thread_local slab_cache kept_slabs;

slab_cache::~slab_cache()
{
    slabs_gone = true;
    free_all();
}
} // namespace

void release_kept_blocks() noexcept
{
    if (cache_gone)
        return;
    cache.free_all();
    text_cache.free_all();
    if (!slabs_gone)
        kept_slabs.free_all();
}

void* allocate_cached_block(size_t size)
{
    return allocate_from(cache, size);
}

void release_cached_block(void* block, size_t size) noexcept
{
    release_to(cache, block, size);
}

void* allocate_text_block(size_t size)
{
    return allocate_from(text_cache, size);
}

void release_text_block(void* block, size_t size) noexcept
{
    release_to(text_cache, block, size);
}
} // namespace qor

namespace qor
{
namespace hidden
{
// The head of a slab. The count of live blocks carries a large bias while a carver carves from it, so that
// releases meanwhile never bring it to zero; leaving takes the bias off and adds the blocks carved.
struct alignas(16) block_slab
{
    std::atomic<int64_t> live;
    size_t size;
};
} // namespace hidden

namespace
{
constexpr size_t largest_slab_size = block_carver::largest_slab_size;
static_assert(largest_slab_size <= size_t(1) << block_carver::slab_offset_bits);
static_assert(first_slab_size >= sizeof(hidden::block_slab) + block_carver::largest_carved_block);
constexpr int64_t carving_bias = int64_t(1) << 48;

void free_slab(hidden::block_slab* slab) noexcept
{
    ASAN_UNPOISON_MEMORY_REGION(slab, slab->size);
    const size_t size = slab->size;
    slab->~block_slab();
    if (!slabs_gone && kept_slabs.keep(slab, size))
        return;
    ::operator delete(slab);
}

void* allocate_slab(size_t size)
{
    if (!slabs_gone) {
        if (void* slab = kept_slabs.take(size))
            return slab;
    }
    return ::operator new(size);
}
} // namespace

void block_carver::enter_slab()
{
    const size_t previous = m_slab ? m_slab->size : first_slab_size / 2;
    leave_slab();
    const size_t slab_size = previous < largest_slab_size ? previous * 2 : largest_slab_size;
    void* memory = allocate_slab(slab_size);
    m_slab = new (memory) hidden::block_slab{carving_bias, slab_size};
    m_next = static_cast<unsigned char*>(memory) + sizeof(hidden::block_slab);
    m_end = static_cast<unsigned char*>(memory) + slab_size;
    m_carved = 0;
    // Each block is unpoisoned as it is carved, and poisoned again when released.
    ASAN_POISON_MEMORY_REGION(m_next, size_t(m_end - m_next));
}

void block_carver::leave_slab() noexcept
{
    if (!m_slab)
        return;
    const int64_t change = m_carved - carving_bias;
    if (m_slab->live.fetch_add(change, std::memory_order_acq_rel) + change == 0)
        free_slab(m_slab);
    m_slab = nullptr;
    m_next = m_end = nullptr;
}

namespace
{
// A tree is mostly released block after block of one slab: the thread counts those releases and takes them off
// the slab's shared count at once when a block of another slab comes, or when the thread ends. A slab whose last
// block went meanwhile is freed then, one slab change late.
void settle_pending() noexcept
{
    hidden::block_slab* slab = hidden::pending_slab;
    const int64_t count = hidden::pending_releases;
    if (slab && slab->live.fetch_sub(count, std::memory_order_acq_rel) == count)
        free_slab(slab);
    hidden::pending_slab = nullptr;
    hidden::pending_releases = 0;
}

// Set once the thread's pending releases are settled for good: later releases in the thread's exit settle at once.
constinit thread_local bool releases_gone = false;

// Settles the thread's pending releases when the thread ends; armed by the first release that changes slabs.
struct pending_settler
{
    bool armed;

    ~pending_settler()
    {
        releases_gone = true;
        settle_pending();
    }
};
constinit thread_local pending_settler settler{false};
} // namespace

constinit thread_local hidden::block_slab* hidden::pending_slab = nullptr;
constinit thread_local int64_t hidden::pending_releases = 0;

// Out of line, so that the usual release, one more block of the pending slab, saves no registers. Once the
// thread's releases are settled the pending slab stays null, so that every later release comes here.
void hidden::release_to_other_slab(block_slab* slab) noexcept
{
    if (releases_gone) {
        if (slab->live.fetch_sub(1, std::memory_order_acq_rel) == 1)
            free_slab(slab);
        return;
    }
    settler.armed = true;
    settle_pending();
    pending_slab = slab;
    pending_releases = 1;
}

constinit thread_local block_carver* hidden::scoped_carver = nullptr;

carving_scope::carving_scope(block_carver& carver) noexcept : m_previous(hidden::scoped_carver)
{
    hidden::scoped_carver = &carver;
}

carving_scope::~carving_scope()
{
    hidden::scoped_carver = m_previous;
}

carving_pause::carving_pause() noexcept : m_previous(hidden::scoped_carver)
{
    hidden::scoped_carver = nullptr;
}

carving_pause::~carving_pause()
{
    hidden::scoped_carver = m_previous;
}
} // namespace qor
