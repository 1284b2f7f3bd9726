// Wipes and poison writes that an optimiser may not remove.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <emmintrin.h>

namespace qor::hidden
{
inline void wipe(void* p, size_t n) noexcept
{
    // Short texts, the most common, take overlapping stores from both ends; the barrier keeps them.
    if (n >= 4 && n <= 32) {
        unsigned char* const b = static_cast<unsigned char*>(p);
        const uint64_t zero8 = 0;
        const uint32_t zero4 = 0;
        if (n > 16) {
            std::memcpy(b, &zero8, 8);
            std::memcpy(b + 8, &zero8, 8);
            std::memcpy(b + n - 16, &zero8, 8);
            std::memcpy(b + n - 8, &zero8, 8);
        } else if (n >= 8) {
            std::memcpy(b, &zero8, 8);
            std::memcpy(b + n - 8, &zero8, 8);
        } else {
            std::memcpy(b, &zero4, 4);
            std::memcpy(b + n - 4, &zero4, 4);
        }
        asm volatile("" : : "r"(b) : "memory");
    } else if (n > 32 && n <= 16384) {
        // The C library's zeroing turns to a string instruction from 2 KiB on, slow at a few KiB on some
        // processors: message bodies of that size are wiped with plain 16-byte stores, the last ones
        // overlapping. The barrier in the loop keeps it from becoming a library call.
        unsigned char* const b = static_cast<unsigned char*>(p);
        const __m128i zero = _mm_setzero_si128();
        for (size_t i = 0; i + 32 <= n; i += 32) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i), zero);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i + 16), zero);
            asm volatile("" : : "r"(b + i) : "memory");
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + n - 32), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + n - 16), zero);
        asm volatile("" : : "r"(b) : "memory");
    } else if (n != 0) {
        explicit_bzero(p, n);
    }
}

// Fixed-size wipes of scratch blocks that may hold secrets (hash blocks, key schedules, work blocks).
inline void wipe_16_bytes(void* p) noexcept
{
    explicit_bzero(p, 16);
}

inline void wipe_64_bytes(void* p) noexcept
{
    explicit_bzero(p, 64);
}

inline void wipe_256_bytes(void* p) noexcept
{
    explicit_bzero(p, 256);
}

inline void wipe_1024_bytes(void* p) noexcept
{
    explicit_bzero(p, 1024);
}

// Zeroes `count` elements of 16 bytes: the first is written and the zeroed run is then copied onto
// what follows it, doubling each time. The stores stay, as those of a wipe do.
inline void fill_zero_16(void* p, size_t count) noexcept
{
    if (count == 0)
        return;
    auto* bytes = static_cast<unsigned char*>(p);
    std::memset(bytes, 0, 16);
    for (size_t done = 1; done < count;) {
        const size_t run = done < count - done ? done : count - done;
        std::memcpy(bytes + done * 16, bytes, run * 16);
        done += run;
    }
    asm volatile("" : : "r"(p) : "memory");
}

// Exchanges two pointer-sized values.
template <typename T>
    requires(sizeof(T) == sizeof(void*) && std::is_trivially_copyable_v<T>)
inline void swap_pointers(T& a, T& b) noexcept
{
    const T held = a;
    a = b;
    b = held;
}

// Stores a marker into a field of an object whose lifetime is ending.
template <typename T>
inline void poison(T& field, T value) noexcept
{
    *static_cast<volatile T*>(&field) = value;
}
} // namespace qor::hidden
