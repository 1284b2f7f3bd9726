/*
 * Hashes a byte view by adding it, 12 bytes at a time, into three 32-bit words. mix stirs them
 * between blocks, final_mix closes the last block, and the result is the third word.
 */
#include "core/qor_hash_lookup3.h"

#include "core/qor_byte_order.h"

#include <bit>

namespace qor::hash
{
namespace
{
constexpr uint32_t rot(uint32_t x, int k) noexcept
{
    return std::rotl(x, k);
}

void mix(uint32_t& a, uint32_t& b, uint32_t& c) noexcept
{
    a -= c;
    a ^= rot(c, 4);
    c += b;
    b -= a;
    b ^= rot(a, 6);
    a += c;
    c -= b;
    c ^= rot(b, 8);
    b += a;
    a -= c;
    a ^= rot(c, 16);
    c += b;
    b -= a;
    b ^= rot(a, 19);
    a += c;
    c -= b;
    c ^= rot(b, 4);
    b += a;
}

void final_mix(uint32_t& a, uint32_t& b, uint32_t& c) noexcept
{
    c ^= b;
    c -= rot(b, 14);
    a ^= c;
    a -= rot(c, 11);
    b ^= a;
    b -= rot(a, 25);
    c ^= b;
    c -= rot(b, 16);
    a ^= c;
    a -= rot(c, 4);
    b ^= a;
    b -= rot(a, 14);
    c ^= b;
    c -= rot(b, 24);
}
} // namespace

uint32_t lookup3(array_const_ref<unsigned char> bytes, uint32_t seed) noexcept
{
    const unsigned char* k = bytes.data();
    uint32_t length = bytes.size() > 0 ? uint32_t(bytes.size()) : 0;
    // The length enters the starting state, so a text and the same text with a zero byte added
    // start differently although their padded words are equal.
    uint32_t a = 0xDEADBEEF + length + seed;
    uint32_t b = a;
    uint32_t c = a;

    // A last full block is left for final_mix: 24 bytes make one round here and leave 12.
    while (length > 12) {
        a += byte_order::load_le<uint32_t>(k);
        b += byte_order::load_le<uint32_t>(k + 4);
        c += byte_order::load_le<uint32_t>(k + 8);
        mix(a, b, c);
        k += 12;
        length -= 12;
    }
    // Only an empty view arrives here with 0.
    if (length == 0)
        return c;

    // The last 1 to 12 bytes: whole words, then single bytes, so that nothing past the end is read.
    uint32_t words[3] = {0, 0, 0};
    uint32_t i = 0;
    for (; i + 4 <= length; i += 4)
        words[i / 4] = byte_order::load_le<uint32_t>(k + i);
    // With 7 bytes left, words[0] holds four, this loads three into words[1], and words[2] stays
    // 0.
    if (i < length)
        words[i / 4] = uint32_t(byte_order::load_le(k + i, int32_t(length - i)));
    a += words[0];
    b += words[1];
    c += words[2];
    final_mix(a, b, c);
    return c;
}
} // namespace qor::hash
