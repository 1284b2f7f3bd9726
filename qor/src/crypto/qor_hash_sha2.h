// SHA-224, SHA-256, SHA-384, SHA-512 and SHA-512/256 digest computers (FIPS 180-4); SHA-256 uses the CPU's SHA
// extensions and SHA-512 its vector units where present.
#pragma once

#include "crypto/qor_hash_digest.h"

namespace qor::hash
{
namespace sha256::hidden
{
void compress_portable(uint32_t* state, const unsigned char* blocks, size_t count) noexcept;
// Only to be called when sha_extensions_available() holds.
void compress_sha_extensions(uint32_t* state, const unsigned char* blocks, size_t count) noexcept;
bool sha_extensions_available() noexcept;
} // namespace sha256::hidden

namespace sha512::hidden
{
// The vector form where the CPU has AVX2 and BMI2, else the portable one.
void compress(uint64_t* state, const unsigned char* blocks, size_t count) noexcept;
void compress_portable(uint64_t* state, const unsigned char* blocks, size_t count) noexcept;
// Only to be called when vector_available() holds.
void compress_vector(uint64_t* state, const unsigned char* blocks, size_t count) noexcept;
bool vector_available() noexcept;
} // namespace sha512::hidden

namespace sha2::hidden
{
// SHA-224 and SHA-256 share state and compression and differ in initial values and digest length.
template <int32_t DigestSize, const uint32_t (&Initial)[8]>
struct traits_256
{
    using word = uint32_t;
    static constexpr int32_t block_size = 64;
    static constexpr int32_t state_words = 8;
    static constexpr int32_t digest_size = DigestSize;
    static constexpr bool little_endian = false;
    static constexpr const uint32_t (&initial)[8] = Initial;
    static void compress(uint32_t* state, const unsigned char* blocks, size_t count) noexcept;
};

// SHA-384, SHA-512 and SHA-512/256 likewise.
template <int32_t DigestSize, const uint64_t (&Initial)[8]>
struct traits_512
{
    using word = uint64_t;
    static constexpr int32_t block_size = 128;
    static constexpr int32_t state_words = 8;
    static constexpr int32_t digest_size = DigestSize;
    static constexpr bool little_endian = false;
    static constexpr const uint64_t (&initial)[8] = Initial;
    static void compress(uint64_t* state, const unsigned char* blocks, size_t count) noexcept
    {
        sha512::hidden::compress(state, blocks, count);
    }
};

inline constexpr uint32_t initial_224[8] = {
    0xC1059ED8, 0x367CD507, 0x3070DD17, 0xF70E5939, 0xFFC00B31, 0x68581511, 0x64F98FA7, 0xBEFA4FA4,
};
inline constexpr uint32_t initial_256[8] = {
    0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A, 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19,
};
inline constexpr uint64_t initial_384[8] = {
    0xCBBB9D5DC1059ED8ULL, 0x629A292A367CD507ULL, 0x9159015A3070DD17ULL, 0x152FECD8F70E5939ULL,
    0x67332667FFC00B31ULL, 0x8EB44A8768581511ULL, 0xDB0C2E0D64F98FA7ULL, 0x47B5481DBEFA4FA4ULL,
};
inline constexpr uint64_t initial_512[8] = {
    0x6A09E667F3BCC908ULL, 0xBB67AE8584CAA73BULL, 0x3C6EF372FE94F82BULL, 0xA54FF53A5F1D36F1ULL,
    0x510E527FADE682D1ULL, 0x9B05688C2B3E6C1FULL, 0x1F83D9ABFB41BD6BULL, 0x5BE0CD19137E2179ULL,
};
inline constexpr uint64_t initial_512_256[8] = {
    0x22312194FC2BF72CULL, 0x9F555FA3C84C64C2ULL, 0x2393B86B6F53B151ULL, 0x963877195940EABDULL,
    0x96283EE2A88EFFE3ULL, 0xBE5E1E2553863992ULL, 0x2B0199FC2C85B8AAULL, 0x0EB72DDC81C52CA2ULL,
};
} // namespace sha2::hidden

namespace sha224
{
using traits = sha2::hidden::traits_256<28, sha2::hidden::initial_224>;
using digest = hash::digest<28>;
class computer_optimized : public hash::hidden::block_computer<computer_optimized, traits>
{};
} // namespace sha224

namespace sha256
{
using traits = sha2::hidden::traits_256<32, sha2::hidden::initial_256>;
using digest = hash::digest<32>;
class computer_optimized : public hash::hidden::block_computer<computer_optimized, traits>
{};
} // namespace sha256

namespace sha384
{
using traits = sha2::hidden::traits_512<48, sha2::hidden::initial_384>;
using digest = hash::digest<48>;
class computer_optimized : public hash::hidden::block_computer<computer_optimized, traits>
{};
} // namespace sha384

namespace sha512
{
using traits = sha2::hidden::traits_512<64, sha2::hidden::initial_512>;
using digest = hash::digest<64>;
class computer_optimized : public hash::hidden::block_computer<computer_optimized, traits>
{};
} // namespace sha512

// SHA-512 with its own initial values, truncated to 256 bits.
namespace sha512_256
{
using traits = sha2::hidden::traits_512<32, sha2::hidden::initial_512_256>;
using digest = hash::digest<32>;
class computer_optimized : public hash::hidden::block_computer<computer_optimized, traits>
{};
} // namespace sha512_256

namespace sha2::hidden
{
void compress_256(uint32_t* state, const unsigned char* blocks, size_t count) noexcept;

template <int32_t DigestSize, const uint32_t (&Initial)[8]>
void traits_256<DigestSize, Initial>::compress(uint32_t* state, const unsigned char* blocks, size_t count) noexcept
{
    compress_256(state, blocks, count);
}
} // namespace sha2::hidden
} // namespace qor::hash
