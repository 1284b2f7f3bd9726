// Cryptographically strong random bytes for protocol values (transaction identifiers, credentials, nonces).
#pragma once

#include "crypto/qor_random_fortuna.h"

#include <cstdint>

namespace qor::random
{
// Any thread may call it; it serialises on the process generator's lock.
inline void generate(array_ref<unsigned char> bytes)
{
    fortuna::fill(bytes);
}

// Uniform in [0, bound) from the process generator, for values an observer must not foresee; draws again
// below the first whole run of `bound`, so no value is favoured. 0 for a bound below 2.
inline uint32_t uniform_below(uint32_t bound)
{
    if (bound < 2)
        return 0;
    const uint32_t skipped = (0u - bound) % bound;
    for (;;) {
        unsigned char bytes[4];
        generate(bytes);
        const uint32_t value =
            uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
        if (value >= skipped)
            return value % bound;
    }
}
} // namespace qor::random
