// Small heap blocks kept per thread for reuse, and blocks carved from shared slabs, for the objects that are
// made and destroyed at a high rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <sanitizer/asan_interface.h>

namespace qor
{
// A block of at least `size` bytes: one that the thread keeps when it has one of that size class, else from
// the heap. Blocks of up to 256 bytes are rounded up to a multiple of 16, so that each serves its whole class.
void* allocate_cached_block(size_t size);
// Gives back a block from allocate_cached_block with the same size: the thread keeps it (up to 128 KiB of
// blocks in all) for its next allocation of that class, or frees it.
void release_cached_block(void* block, size_t size) noexcept;

class block_carver;

namespace hidden
{
struct block_slab;
// The carver of the thread's innermost carving scope, or null; read inline, as every carved list and text asks.
extern constinit thread_local block_carver* scoped_carver;
// The slab whose released blocks the thread counts before it takes them off the slab's shared count, and their
// number; read inline, as a tree's texts and elements are released one after another.
extern constinit thread_local block_slab* pending_slab;
extern constinit thread_local int64_t pending_releases;
// A release of a block of another slab than the pending one, or in the thread's exit.
void release_to_other_slab(block_slab* slab) noexcept;

// The usual release counts one more block of the pending slab, inline.
[[gnu::always_inline]] inline void release_to_slab(block_slab* slab) noexcept
{
    if (pending_slab == slab) [[likely]]
        ++pending_releases;
    else
        release_to_other_slab(slab);
}
} // namespace hidden

// Carves blocks one after another from slabs, for the many small blocks of a tree built in one go (a
// document being read): 2 KiB first, doubling up to 64 KiB, so that a small tree holds little. A slab is
// freed when the carver has moved on and the last block carved from it is released, on whichever thread: a
// block may outlive the carver and the tree, and keeps its slab.
class block_carver
{
public:
    // The first 8 bytes of a linked block name its slab: the owner keeps them as they are.
    static constexpr size_t slab_link_size = 8;
    // Larger blocks are better served by the heap.
    static constexpr size_t largest_carved_block = 1024;
    // No slab is larger, so that an unlinked block's offset fits 16 bits.
    static constexpr size_t largest_slab_size = 64 * 1024;
    static constexpr int32_t slab_offset_bits = 16;

    block_carver() noexcept = default;
    block_carver(const block_carver&) = delete;
    block_carver& operator=(const block_carver&) = delete;
    ~block_carver() { leave_slab(); }

    // Leaves the slab, so that blocks carved from now on never share a slab with those carved before; the
    // next slab is of the first size again.
    void start_over() noexcept { leave_slab(); }

    // A block of `size` bytes (up to largest_carved_block, the slab link included), aligned to `alignment` (8 or 16).
    void* carve(size_t size, size_t alignment = 8)
    {
        unsigned char* block = carve_at((size + 7) & ~size_t(7), alignment);
        std::memcpy(block, &m_slab, sizeof m_slab);
        return block;
    }
    // The same from the slab being carved, or null when it has no room left: for callers whose usual path then
    // makes no call.
    void* carve_in_slab(size_t size, size_t alignment = 8) noexcept
    {
        size = (size + 7) & ~size_t(7);
        if (!has_room(size, alignment))
            return nullptr;
        unsigned char* block = take_next(size, alignment);
        std::memcpy(block, &m_slab, sizeof m_slab);
        return block;
    }

    // A block of `size` bytes (1 to largest_carved_block) without a link, aligned to `alignment` (1, 2, 4 or 8),
    // for owners that keep its offset from its slab, which is below largest_slab_size, to release it.
    void* carve_unlinked(size_t size, size_t alignment, uint32_t& offset)
    {
        unsigned char* block = carve_at(size, alignment);
        offset = uint32_t(block - reinterpret_cast<unsigned char*>(m_slab));
        return block;
    }

private:
    // Blocks rise from the slab's bottom in the order they are carved, each aligned after the one before, so that
    // a tree walked in the order it was built, as a document read is written out again, walks up through its
    // slabs, which the processor fetches ahead of it.
    unsigned char* carve_at(size_t size, size_t alignment)
    {
        if (!has_room(size, alignment))
            enter_slab();
        return take_next(size, alignment);
    }

    bool has_room(size_t size, size_t alignment) const noexcept
    {
        return size_t(m_end - m_next) >= size + pad_before(alignment);
    }

    unsigned char* take_next(size_t size, size_t alignment) noexcept
    {
        unsigned char* block = m_next + pad_before(alignment);
        m_next = block + size;
        ++m_carved;
        ASAN_UNPOISON_MEMORY_REGION(block, size);
        return block;
    }

    size_t pad_before(size_t alignment) const noexcept
    {
        return size_t(0 - reinterpret_cast<uintptr_t>(m_next)) & (alignment - 1);
    }
    // Leaves the slab for the next one, which has room for any block.
    void enter_slab();
    void leave_slab() noexcept;

    hidden::block_slab* m_slab = nullptr;
    unsigned char* m_next = nullptr;
    unsigned char* m_end = nullptr;
    int64_t m_carved = 0;
};

// Gives back a block of `size` bytes from block_carver::carve; the last block of a slab that the carver has
// left frees it.
[[gnu::always_inline]] inline void release_carved_block(void* block, size_t size) noexcept
{
    hidden::block_slab* slab = nullptr;
    std::memcpy(&slab, block, sizeof slab);
    ASAN_POISON_MEMORY_REGION(block, (size + 7) & ~size_t(7));
    hidden::release_to_slab(slab);
}
// The same for a block from block_carver::carve_unlinked, found by its offset; inline, as a tree's many texts and
// lists are released one after another.
[[gnu::always_inline]] inline void release_unlinked_block(void* block, uint32_t offset, size_t size) noexcept
{
    // Unrounded blocks may share a sanitizer granule with a neighbour that the carver's thread is unpoisoning:
    // only the granules wholly inside the block are poisoned, so a shared one is never written from two threads.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + 7) & ~uintptr_t(7);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~uintptr_t(7);
    if (end > begin)
        ASAN_POISON_MEMORY_REGION(reinterpret_cast<void*>(begin), end - begin);
    hidden::release_to_slab(reinterpret_cast<hidden::block_slab*>(static_cast<unsigned char*>(block) - offset));
}

// While it lives, the small arrays that this thread gives their first storage through array::reserve_scoped
// (the element lists and attribute maps of a tree being built) are carved from the carver, which must outlive
// it; scopes nest, the innermost serving.
class carving_scope
{
public:
    explicit carving_scope(block_carver& carver) noexcept;
    carving_scope(const carving_scope&) = delete;
    carving_scope& operator=(const carving_scope&) = delete;
    ~carving_scope();

    // The carver of the thread's innermost scope, or null.
    static block_carver* current() noexcept { return hidden::scoped_carver; }

private:
    block_carver* m_previous;
};
} // namespace qor
