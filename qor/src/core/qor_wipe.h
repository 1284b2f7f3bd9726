// Wipes and poison writes that an optimiser may not remove.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace qor::hidden
{
inline void wipe(void* p, size_t n) noexcept
{
    if (n != 0)
        explicit_bzero(p, n);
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
