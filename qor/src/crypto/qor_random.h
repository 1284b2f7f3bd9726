// Cryptographically strong random bytes for protocol values (transaction identifiers, credentials, nonces).
#pragma once

#include "core/qor_string.h"
#include "core/qor_unbounded_unsigned_integer.h"
#include "crypto/qor_random_fortuna.h"

#include <cstdint>

namespace qor::random
{
// Any thread may call it; it serialises on the process generator's lock.
inline void generate(array_ref<unsigned char> bytes)
{
    fortuna::fill(bytes);
}

// Appends `count` characters drawn uniformly from `alphabet` (1 to 256 characters): bytes that would favour
// the alphabet's first characters are rejected and drawn again.
void fill_from_alphabet(string& out, int32_t count, array_const_ref<char> alphabet);
} // namespace qor::random

namespace qor::math::hidden
{
// The one place the big-number code takes strong random bytes from.
void fill_strong_random(array_ref<unsigned char> bytes);
// fill_strong_random as the byte source of random_at_most.
unbounded_unsigned_integer::byte_source strong_random_source();
} // namespace qor::math::hidden
