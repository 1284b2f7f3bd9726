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

namespace hidden
{
struct block_slab;
} // namespace hidden

// Carves blocks one after another from slabs, for the many small blocks of a tree built in one go (a
// document being read): 2 KiB first, doubling up to 64 KiB, so that a small tree holds little. A slab is
// freed when the carver has moved on and the last block carved from it is released, on whichever thread: a
// block may outlive the carver and the tree, and keeps its slab.
class block_carver
{
public:
    // The first 8 bytes of a carved block name its slab: the owner keeps them as they are.
    static constexpr size_t slab_link_size = 8;
    // Larger blocks are better served by the heap.
    static constexpr size_t largest_carved_block = 1024;

    block_carver() noexcept = default;
    block_carver(const block_carver&) = delete;
    block_carver& operator=(const block_carver&) = delete;
    ~block_carver() { leave_slab(); }

    // Leaves the slab, so that blocks carved from now on never share a slab with those carved before; the
    // next slab is of the first size again.
    void start_over() noexcept { leave_slab(); }

    // A block of `size` bytes (up to largest_carved_block, the slab link included), aligned to 8.
    void* carve(size_t size)
    {
        size = (size + 7) & ~size_t(7);
        if (size_t(m_end - m_next) < size)
            enter_slab(size);
        unsigned char* block = m_next;
        m_next += size;
        ++m_carved;
        ASAN_UNPOISON_MEMORY_REGION(block, size);
        std::memcpy(block, &m_slab, sizeof m_slab);
        return block;
    }

private:
    // Leaves the slab for the next one, which has room for at least `size` bytes.
    void enter_slab(size_t size);
    void leave_slab() noexcept;

    hidden::block_slab* m_slab = nullptr;
    unsigned char* m_next = nullptr;
    unsigned char* m_end = nullptr;
    int64_t m_carved = 0;
};

// Gives back a block of `size` bytes from block_carver::carve; the last block of a slab that the carver has
// left frees it.
void release_carved_block(void* block, size_t size) noexcept;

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
    static block_carver* current() noexcept;

private:
    block_carver* m_previous;
};
} // namespace qor
