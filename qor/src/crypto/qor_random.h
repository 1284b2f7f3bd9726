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

// Strong random bytes for one thread that draws a few at a time and often (a SIP layer's Via branches): one
// request of the process generator fills the whole buffer, each byte goes out once and is wiped as it goes,
// and a forked child never hands out what its parent may also hand out.
class strong_bytes
{
public:
    strong_bytes() noexcept = default;
    strong_bytes(const strong_bytes&) = delete;
    strong_bytes& operator=(const strong_bytes&) = delete;
    ~strong_bytes();

    void take(array_ref<unsigned char> out);

private:
    static constexpr int32_t capacity = 1024;
    unsigned char m_bytes[capacity];
    int32_t m_used = capacity;
    uint32_t m_forks = 0;
};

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
