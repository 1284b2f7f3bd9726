// The heap blocks of strings, kept per thread for reuse apart from those of other objects.
#pragma once

#include <cstddef>

namespace qor
{
// As allocate_cached_block and release_cached_block, from the thread's cache of strings' blocks.
void* allocate_text_block(size_t size);
void release_text_block(void* block, size_t size) noexcept;
} // namespace qor
