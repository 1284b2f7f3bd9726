// Small heap blocks kept per thread for reuse, for the objects that are made and destroyed at a high rate.
#pragma once

#include <cstddef>

namespace qor
{
// A block of at least `size` bytes: one that the thread keeps when it has one of that size class, else from
// the heap. Blocks of up to 256 bytes are rounded up to a multiple of 16, so that each serves its whole class.
void* allocate_cached_block(size_t size);
// Gives back a block from allocate_cached_block with the same size: the thread keeps it (up to 128 KiB of
// blocks in all) for its next allocation of that class, or frees it.
void release_cached_block(void* block, size_t size) noexcept;
} // namespace qor
