/*
 * Supplies the MD5 block step that the traits in the header name. For each 64-byte block it loads
 * sixteen little-endian words, runs four rounds of sixteen steps on a copy of the four state
 * words, and adds the result back into the state. The rounds differ in their mixing function, in
 * the order they read the words and in their rotations, all spelled out in the unrolled list.
 * Buffering, padding and the starting values are not handled here; the caller passes whole blocks
 * and a state that is already set up.
 */
#include "crypto/qor_hash_md5.h"

#include "core/qor_byte_order.h"

namespace qor::hash::md5
{
namespace
{
// n must lie between 1 and 31, since n = 0 would shift right by the full 32 bits, which is
// undefined. The steps below use 4 to 23.
inline uint32_t rotl(uint32_t x, int n) noexcept
{
    return (x << n) | (x >> (32 - n));
}

// Selects y where x is 1 and z where x is 0, with one operation less than the and/or form: where x
// is 0 the masked term vanishes and z is left.
inline uint32_t f_f(uint32_t x, uint32_t y, uint32_t z) noexcept
{
    return z ^ (x & (y ^ z));
}
// The same selection with z as the selector: x where z is 1, y where z is 0.
inline uint32_t f_g(uint32_t x, uint32_t y, uint32_t z) noexcept
{
    return y ^ (z & (x ^ y));
}
inline uint32_t f_h(uint32_t x, uint32_t y, uint32_t z) noexcept
{
    return x ^ y ^ z;
}
inline uint32_t f_i(uint32_t x, uint32_t y, uint32_t z) noexcept
{
    return y ^ (x | ~z);
}
} // namespace

// Relies on the caller's local array x. Only the variable passed as a is written; b is added after
// the rotation, so each step feeds directly on the one before.
#define MD5_STEP(f, a, b, c, d, k, s, t) a = b + rotl(a + f(b, c, d) + x[k] + t, s)

// state holds four words and blocks must cover count * 64 bytes. A count of zero leaves the state
// as it was.
void traits::compress(uint32_t* state, const unsigned char* blocks, size_t count) noexcept
{
    uint32_t x[16];
    for (; count != 0; --count, blocks += 64) {
        byte_order::load_le_words(x, blocks, 16);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        MD5_STEP(f_f, a, b, c, d, 0, 7, 0xD76AA478);
        MD5_STEP(f_f, d, a, b, c, 1, 12, 0xE8C7B756);
        MD5_STEP(f_f, c, d, a, b, 2, 17, 0x242070DB);
        MD5_STEP(f_f, b, c, d, a, 3, 22, 0xC1BDCEEE);
        MD5_STEP(f_f, a, b, c, d, 4, 7, 0xF57C0FAF);
        MD5_STEP(f_f, d, a, b, c, 5, 12, 0x4787C62A);
        MD5_STEP(f_f, c, d, a, b, 6, 17, 0xA8304613);
        MD5_STEP(f_f, b, c, d, a, 7, 22, 0xFD469501);
        MD5_STEP(f_f, a, b, c, d, 8, 7, 0x698098D8);
        MD5_STEP(f_f, d, a, b, c, 9, 12, 0x8B44F7AF);
        MD5_STEP(f_f, c, d, a, b, 10, 17, 0xFFFF5BB1);
        MD5_STEP(f_f, b, c, d, a, 11, 22, 0x895CD7BE);
        MD5_STEP(f_f, a, b, c, d, 12, 7, 0x6B901122);
        MD5_STEP(f_f, d, a, b, c, 13, 12, 0xFD987193);
        MD5_STEP(f_f, c, d, a, b, 14, 17, 0xA679438E);
        MD5_STEP(f_f, b, c, d, a, 15, 22, 0x49B40821);
        // From here the words are no longer read in order: the index advances by 5 modulo 16 (1,
        // 6, 11, 0, ...), in the f_h round by 3 starting at 5, and in the f_i round by 7 starting
        // at 0. Each round still uses every word once.
        MD5_STEP(f_g, a, b, c, d, 1, 5, 0xF61E2562);
        MD5_STEP(f_g, d, a, b, c, 6, 9, 0xC040B340);
        MD5_STEP(f_g, c, d, a, b, 11, 14, 0x265E5A51);
        MD5_STEP(f_g, b, c, d, a, 0, 20, 0xE9B6C7AA);
        MD5_STEP(f_g, a, b, c, d, 5, 5, 0xD62F105D);
        MD5_STEP(f_g, d, a, b, c, 10, 9, 0x02441453);
        MD5_STEP(f_g, c, d, a, b, 15, 14, 0xD8A1E681);
        MD5_STEP(f_g, b, c, d, a, 4, 20, 0xE7D3FBC8);
        MD5_STEP(f_g, a, b, c, d, 9, 5, 0x21E1CDE6);
        MD5_STEP(f_g, d, a, b, c, 14, 9, 0xC33707D6);
        MD5_STEP(f_g, c, d, a, b, 3, 14, 0xF4D50D87);
        MD5_STEP(f_g, b, c, d, a, 8, 20, 0x455A14ED);
        MD5_STEP(f_g, a, b, c, d, 13, 5, 0xA9E3E905);
        MD5_STEP(f_g, d, a, b, c, 2, 9, 0xFCEFA3F8);
        MD5_STEP(f_g, c, d, a, b, 7, 14, 0x676F02D9);
        MD5_STEP(f_g, b, c, d, a, 12, 20, 0x8D2A4C8A);
        MD5_STEP(f_h, a, b, c, d, 5, 4, 0xFFFA3942);
        MD5_STEP(f_h, d, a, b, c, 8, 11, 0x8771F681);
        MD5_STEP(f_h, c, d, a, b, 11, 16, 0x6D9D6122);
        MD5_STEP(f_h, b, c, d, a, 14, 23, 0xFDE5380C);
        MD5_STEP(f_h, a, b, c, d, 1, 4, 0xA4BEEA44);
        MD5_STEP(f_h, d, a, b, c, 4, 11, 0x4BDECFA9);
        MD5_STEP(f_h, c, d, a, b, 7, 16, 0xF6BB4B60);
        MD5_STEP(f_h, b, c, d, a, 10, 23, 0xBEBFBC70);
        MD5_STEP(f_h, a, b, c, d, 13, 4, 0x289B7EC6);
        MD5_STEP(f_h, d, a, b, c, 0, 11, 0xEAA127FA);
        MD5_STEP(f_h, c, d, a, b, 3, 16, 0xD4EF3085);
        MD5_STEP(f_h, b, c, d, a, 6, 23, 0x04881D05);
        MD5_STEP(f_h, a, b, c, d, 9, 4, 0xD9D4D039);
        MD5_STEP(f_h, d, a, b, c, 12, 11, 0xE6DB99E5);
        MD5_STEP(f_h, c, d, a, b, 15, 16, 0x1FA27CF8);
        MD5_STEP(f_h, b, c, d, a, 2, 23, 0xC4AC5665);
        MD5_STEP(f_i, a, b, c, d, 0, 6, 0xF4292244);
        MD5_STEP(f_i, d, a, b, c, 7, 10, 0x432AFF97);
        MD5_STEP(f_i, c, d, a, b, 14, 15, 0xAB9423A7);
        MD5_STEP(f_i, b, c, d, a, 5, 21, 0xFC93A039);
        MD5_STEP(f_i, a, b, c, d, 12, 6, 0x655B59C3);
        MD5_STEP(f_i, d, a, b, c, 3, 10, 0x8F0CCC92);
        MD5_STEP(f_i, c, d, a, b, 10, 15, 0xFFEFF47D);
        MD5_STEP(f_i, b, c, d, a, 1, 21, 0x85845DD1);
        MD5_STEP(f_i, a, b, c, d, 8, 6, 0x6FA87E4F);
        MD5_STEP(f_i, d, a, b, c, 15, 10, 0xFE2CE6E0);
        MD5_STEP(f_i, c, d, a, b, 6, 15, 0xA3014314);
        MD5_STEP(f_i, b, c, d, a, 13, 21, 0x4E0811A1);
        MD5_STEP(f_i, a, b, c, d, 4, 6, 0xF7537E82);
        MD5_STEP(f_i, d, a, b, c, 11, 10, 0xBD3AF235);
        MD5_STEP(f_i, c, d, a, b, 2, 15, 0x2AD7D2BB);
        MD5_STEP(f_i, b, c, d, a, 9, 21, 0xEB86D391);
        // The 64 steps are a multiple of four, so the rotated names line up with their state words
        // again.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
    // One wipe after the loop is enough, as each block overwrites the words of the last; sixteen
    // 32-bit words are exactly 64 bytes.
    qor::hidden::wipe_64_bytes(x);
}

#undef MD5_STEP
} // namespace qor::hash::md5
