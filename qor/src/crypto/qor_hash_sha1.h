// SHA-1 digest computer (FIPS 180-4), with the CPU's SHA extensions where present.
#pragma once

#include "crypto/qor_hash_digest.h"

namespace qor::hash::sha1
{
namespace hidden
{
void compress_portable(uint32_t* state, const unsigned char* blocks, size_t count) noexcept;
// Only to be called when sha_extensions_available() holds.
void compress_sha_extensions(uint32_t* state, const unsigned char* blocks, size_t count) noexcept;
// One block each of two messages, their rounds interleaved; the same condition.
void compress_two_sha_extensions(uint32_t* first, const unsigned char* first_block, uint32_t* second,
                                 const unsigned char* second_block) noexcept;
bool sha_extensions_available() noexcept;
} // namespace hidden

struct traits
{
    using word = uint32_t;
    static constexpr int32_t block_size = 64;
    static constexpr int32_t state_words = 5;
    static constexpr int32_t digest_size = 20;
    static constexpr bool little_endian = false;
    static constexpr uint32_t initial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    static void compress(uint32_t* state, const unsigned char* blocks, size_t count) noexcept;
    static void compress_two(uint32_t* first, const unsigned char* first_block, uint32_t* second,
                             const unsigned char* second_block) noexcept;
};

using digest = hash::digest<20>;

class computer_optimized : public hash::hidden::block_computer<computer_optimized, traits>
{};
} // namespace qor::hash::sha1
