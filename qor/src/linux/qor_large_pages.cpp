#include "core/qor_large_pages.h"

#include <cstdint>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace qor::hidden
{
namespace
{
constexpr size_t large_page = size_t(2) << 20;
constexpr std::align_val_t line_alignment{64};

size_t round_up(size_t bytes, size_t unit) noexcept
{
    return (bytes + unit - 1) / unit * unit;
}

size_t small_page() noexcept
{
    static const size_t size = size_t(::sysconf(_SC_PAGESIZE));
    return size;
}
} // namespace

// Below one large page the heap serves. From there the block is mapped on its own, starting on a large
// page; its whole large pages are advised as such, and the tail stays on small pages rather than waste
// most of one. Where transparent large pages are off the advice is refused and the block works as is.
void* allocate_large_block(size_t bytes) noexcept
{
    if (bytes < large_page)
        return ::operator new(bytes, line_alignment, std::nothrow);
    const size_t length = round_up(bytes, small_page());
    const size_t mapped = length + large_page;
    void* const p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = round_up(start, large_page);
    if (aligned > start)
        ::munmap(p, aligned - start);
    const uintptr_t end = start + mapped;
    if (end > aligned + length)
        ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    (void)::madvise(reinterpret_cast<void*>(aligned), length / large_page * large_page, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void free_large_block(void* block, size_t bytes) noexcept
{
    if (!block)
        return;
    if (bytes < large_page)
        ::operator delete(block, line_alignment);
    else
        ::munmap(block, round_up(bytes, small_page()));
}
} // namespace qor::hidden
