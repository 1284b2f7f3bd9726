// The heap blocks a thread keeps for reuse, freed at once: for tests that look at blocks as they are freed, and
// for benchmarks that must not find the blocks that earlier rows left.
#pragma once

namespace qor
{
// Frees the blocks this thread keeps, each as it was given back but with its cache link zeroed.
void release_kept_blocks() noexcept;
} // namespace qor
