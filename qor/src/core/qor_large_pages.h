// Storage for large arrays read at random, on large pages where the system has them.
#pragma once

#include <cstddef>

namespace qor::hidden
{
// Random reads across a few megabytes of small pages each miss the processor's address cache; large pages
// keep those reads to the cost of the memory itself. A block starts on a cache line; null without memory.
// The caller frees it with the size it asked for.
void* allocate_large_block(size_t bytes) noexcept;
void free_large_block(void* block, size_t bytes) noexcept;
} // namespace qor::hidden
