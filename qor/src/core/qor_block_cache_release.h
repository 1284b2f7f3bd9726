// The heap blocks a thread keeps for reuse, freed at once: for tests that look at blocks as they are freed.
#pragma once

namespace qor
{
// Frees the blocks this thread keeps, each as it was given back but with its cache link zeroed.
void release_kept_blocks() noexcept;
} // namespace qor
