// MD5 digest computer (RFC 1321) over a byte stream fed in pieces.
#pragma once

#include "crypto/qor_hash_digest.h"

namespace qor::hash::md5
{
struct traits
{
    using word = uint32_t;
    static constexpr int32_t block_size = 64;
    static constexpr int32_t state_words = 4;
    static constexpr int32_t digest_size = 16;
    static constexpr bool little_endian = true;
    static constexpr uint32_t initial[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    static void compress(uint32_t* state, const unsigned char* blocks, size_t count) noexcept;
};

using digest = hash::digest<16>;

class computer_optimized : public hash::hidden::block_computer<computer_optimized, traits>
{};
} // namespace qor::hash::md5
