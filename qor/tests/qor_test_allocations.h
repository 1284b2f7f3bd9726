// Allocation counting and a look at heap blocks as they are freed, through the sanitizer's allocator hooks.
#pragma once

#include "core/qor_array.h"
#include "core/qor_string.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
// The allocator hooks of the sanitizer runtime; the header that declares them is not shipped with g++ 12.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace qor::test::allocations
{
inline thread_local bool counting = false;
inline thread_local int64_t counted = 0;

// Watched blocks: the bytes [offset, offset + bytes) of each are looked at when it is freed.
inline constexpr int max_watched = 16;
enum verdict
{
    not_freed,
    freed_wiped,
    freed_dirty
};
struct watch_slot
{
    std::atomic<const volatile void*> block{nullptr};
    size_t offset = 0;
    size_t bytes = 0;
    std::atomic<verdict> outcome{not_freed};
};
inline watch_slot slots[max_watched];

#if defined(__SANITIZE_ADDRESS__)
inline void on_malloc(const volatile void*, size_t)
{
    if (counting)
        ++counted;
}

inline void on_free(const volatile void* block)
{
    if (block == nullptr)
        return;
    for (watch_slot& slot : slots) {
        if (slot.block.load() != block)
            continue;
        const volatile unsigned char* bytes = static_cast<const volatile unsigned char*>(block) + slot.offset;
        bool zero = true;
        for (size_t i = 0; i < slot.bytes; ++i)
            zero = zero && bytes[i] == 0;
        slot.outcome = zero ? freed_wiped : freed_dirty;
        slot.block = nullptr;
    }
}
#endif

inline bool available()
{
#if defined(__SANITIZE_ADDRESS__)
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    return installed;
#else
    return false;
#endif
}

// Counts the allocations this thread makes while it lives.
class counter
{
public:
    counter()
    {
        counted = 0;
        counting = true;
    }
    ~counter() { counting = false; }
    int64_t count() const { return counted; }
};

// Watches the heap block that starts at `block` until it is freed; the slot's index, or -1 when all are taken.
inline int watch_block(const void* block, size_t offset, size_t bytes)
{
    for (int i = 0; i < max_watched; ++i) {
        watch_slot& slot = slots[i];
        if (slot.block.load() != nullptr)
            continue;
        slot.outcome = not_freed;
        slot.offset = offset;
        slot.bytes = bytes;
        slot.block = block;
        return i;
    }
    ADD_FAILURE() << "more than " << max_watched << " blocks watched";
    return -1;
}

// The heap block of a string: the text bytes and the terminator behind the 8-byte header.
template <typename Ch>
int watch(const qor::hidden::basic_string<Ch>& s)
{
    return watch_block(reinterpret_cast<const char*>(s.data()) - 8, 8, (size_t(s.capacity()) + 1) * sizeof(Ch));
}

// The storage of an array, over its whole capacity.
template <typename T>
int watch(const qor::array<T>& a)
{
    return watch_block(a.data(), 0, size_t(a.capacity()) * sizeof(T));
}

inline verdict outcome(int slot)
{
    return slot < 0 ? not_freed : slots[slot].outcome.load();
}

// Forgets every watched block, freed or not.
inline void stop_watching()
{
    for (watch_slot& slot : slots)
        slot.block = nullptr;
}
} // namespace qor::test::allocations

#define REQUIRE_ALLOCATION_HOOKS()                                                                                     \
    if (!qor::test::allocations::available())                                                                          \
    GTEST_SKIP() << "needs the sanitizer allocator hooks"
