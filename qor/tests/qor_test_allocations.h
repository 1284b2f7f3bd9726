// Allocation counting and a look at heap blocks as they are freed, through the sanitizer's allocator hooks.
#pragma once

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

// One watched block at a time: the bytes [offset, offset + bytes) are looked at when it is freed.
inline std::atomic<const volatile void*> watched{nullptr};
inline size_t watched_offset = 0;
inline size_t watched_bytes = 0;
enum verdict
{
    not_freed,
    freed_wiped,
    freed_dirty
};
inline std::atomic<verdict> outcome{not_freed};

#if defined(__SANITIZE_ADDRESS__)
inline void on_malloc(const volatile void*, size_t)
{
    if (counting)
        ++counted;
}

inline void on_free(const volatile void* block)
{
    if (block == nullptr || block != watched.load())
        return;
    const volatile unsigned char* bytes = static_cast<const volatile unsigned char*>(block) + watched_offset;
    bool zero = true;
    for (size_t i = 0; i < watched_bytes; ++i)
        zero = zero && bytes[i] == 0;
    outcome = zero ? freed_wiped : freed_dirty;
    watched = nullptr;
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

// Watches the heap block of a string: the text bytes and the terminator behind the 8-byte header.
template <typename Ch>
void watch(const qor::hidden::basic_string<Ch>& s)
{
    outcome = not_freed;
    watched_offset = 8;
    watched_bytes = (size_t(s.capacity()) + 1) * sizeof(Ch);
    watched = reinterpret_cast<const char*>(s.data()) - 8;
}
} // namespace qor::test::allocations

#define REQUIRE_ALLOCATION_HOOKS()                                                                                     \
    if (!qor::test::allocations::available())                                                                          \
    GTEST_SKIP() << "needs the sanitizer allocator hooks"
