// Allocation counting and a look at heap blocks as they are freed, through the sanitizer's allocator hooks.
#pragma once

#include "core/qor_array.h"
#include "core/qor_block_cache_release.h"
#include "core/qor_string.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The allocator hooks of the sanitizer runtime; the header that declares them is not shipped with g++ 12.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* block);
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

// The texts that no block this thread frees may hold while a freed_text_search lives.
struct text_search_state
{
    const std::vector<std::string>* texts = nullptr;
    int64_t freed = 0;
    int64_t holding = 0;
};
inline thread_local text_search_state text_search;

// The heap bytes of every thread while a peak_meter lives: those in use since it began, and their highest.
inline std::atomic<bool> metering{false};
inline std::atomic<int64_t> metered_bytes{0};
inline std::atomic<int64_t> metered_peak{0};

#if defined(__SANITIZE_ADDRESS__)
inline void on_malloc(const volatile void*, size_t size)
{
    if (counting)
        ++counted;
    if (metering.load(std::memory_order_relaxed)) {
        const int64_t now = metered_bytes.fetch_add(int64_t(size), std::memory_order_relaxed) + int64_t(size);
        int64_t peak = metered_peak.load(std::memory_order_relaxed);
        while (now > peak && !metered_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
        }
    }
}

inline void on_free(const volatile void* block)
{
    if (block == nullptr)
        return;
    if (metering.load(std::memory_order_relaxed))
        metered_bytes.fetch_sub(int64_t(__sanitizer_get_allocated_size(block)), std::memory_order_relaxed);
    if (text_search.texts != nullptr) {
        const void* bytes = const_cast<const void*>(block);
        const size_t size = __sanitizer_get_allocated_size(block);
        ++text_search.freed;
        for (const std::string& text : *text_search.texts)
            if (!text.empty() && ::memmem(bytes, size, text.data(), text.size()) != nullptr) {
                ++text_search.holding;
                break;
            }
    }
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

// Counts the allocations this thread makes while it lives; the blocks it keeps for reuse are freed first, so
// that a block taken counts as an allocation the first time.
class counter
{
public:
    counter()
    {
        release_kept_blocks();
        counted = 0;
        counting = true;
    }
    ~counter() { counting = false; }
    int64_t count() const { return counted; }
};

// While it lives, the highest number of heap bytes in use on all threads together, counted from its start. Blocks
// made before it and freed meanwhile lower the count: a test keeps such frees small beside what it measures.
class peak_meter
{
public:
    peak_meter()
    {
        metered_bytes = 0;
        metered_peak = 0;
        metering = true;
    }
    peak_meter(const peak_meter&) = delete;
    peak_meter& operator=(const peak_meter&) = delete;
    ~peak_meter() { metering = false; }
    int64_t peak() const { return metered_peak.load(); }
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

// Blocks this thread keeps for reuse are freed first, so that they are looked at too.
inline verdict outcome(int slot)
{
    release_kept_blocks();
    return slot < 0 ? not_freed : slots[slot].outcome.load();
}

// While it lives, every heap block this thread frees is searched for the texts as it is freed.
class freed_text_search
{
public:
    explicit freed_text_search(std::vector<std::string> texts) : m_texts(std::move(texts))
    {
        text_search = text_search_state{&m_texts, 0, 0};
    }
    freed_text_search(const freed_text_search&) = delete;
    freed_text_search& operator=(const freed_text_search&) = delete;
    ~freed_text_search() { text_search.texts = nullptr; }

    // Blocks freed so far, those this thread keeps for reuse included, and those of them that held one of the
    // texts.
    int64_t freed() const
    {
        release_kept_blocks();
        return text_search.freed;
    }
    int64_t holding() const
    {
        release_kept_blocks();
        return text_search.holding;
    }

private:
    std::vector<std::string> m_texts;
};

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
