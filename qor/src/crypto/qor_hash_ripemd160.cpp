/*
 * Computes RIPEMD-160 over a message fed in pieces. Bytes are packed straight into sixteen
 * little-endian words, at a position taken from the 64-bit count of message bits, and a full set
 * of words is compressed at once. Compression runs two independent lines of five rounds over the
 * same words, each with its own tables, and folds both into the five chaining words. Finishing
 * pads through the ordinary update path, then reads the chain and resets. Since bytes are ORed in,
 * the words have to be zero whenever a new block begins.
 */
#include "crypto/qor_hash_ripemd160.h"

#include "core/qor_byte_order.h"
#include "core/qor_wipe.h"

#include <bit>
#include <cstring>

namespace qor::hash::ripemd160
{
namespace
{
constexpr uint32_t initial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

constexpr unsigned char pad[64] = {0x80};

// Word selection and rotation amounts, round by round, of the left and the right line.
constexpr uint8_t left_words[5][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                       {7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8},
                                       {3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12},
                                       {1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2},
                                       {4, 0, 5, 9, 7, 12, 2, 10, 14, 1, 3, 8, 11, 6, 15, 13}};
// Each row of both word tables is a permutation of 0 to 15, so every round reads each message word
// exactly once.
constexpr uint8_t right_words[5][16] = {{5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12},
                                        {6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2},
                                        {15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13},
                                        {8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14},
                                        {12, 15, 10, 4, 1, 5, 8, 7, 6, 2, 13, 14, 0, 3, 9, 11}};
constexpr uint8_t left_shifts[5][16] = {{11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8},
                                        {7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12},
                                        {11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5},
                                        {11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12},
                                        {9, 15, 5, 11, 6, 8, 13, 12, 5, 12, 13, 14, 11, 8, 5, 6}};
constexpr uint8_t right_shifts[5][16] = {{8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6},
                                         {9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11},
                                         {9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5},
                                         {15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8},
                                         {8, 5, 12, 9, 12, 5, 14, 6, 8, 13, 6, 5, 15, 13, 11, 11}};
// Indexed by round number like the tables. The lines use different constants; the zero falls in
// the first round on the left and in the last on the right.
constexpr uint32_t left_constants[5] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xA953FD4E};
constexpr uint32_t right_constants[5] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9, 0x00000000};

// The five working words of one line; compress keeps two of these, both started from the chain.
struct line
{
    uint32_t a, b, c, d, e;
};

// One round of sixteen steps with the boolean function f.
template <typename F>
void round(line& v, const uint32_t* x, const uint8_t* words, const uint8_t* shifts, uint32_t k, F f) noexcept
{
    for (int i = 0; i < 16; ++i) {
        // t needs the old a and e, so it is computed before the shift below, which in turn copies
        // each word before overwriting it.
        const uint32_t t = std::rotl(v.a + f(v.b, v.c, v.d) + x[words[i]] + k, shifts[i]) + v.e;
        v.a = v.e;
        v.e = v.d;
        v.d = std::rotl(v.c, 10);
        v.c = v.b;
        v.b = t;
    }
}

inline uint32_t f1(uint32_t x, uint32_t y, uint32_t z) noexcept
{
    return x ^ y ^ z;
}
// Selects y where x is 1, z where x is 0.
inline uint32_t f2(uint32_t x, uint32_t y, uint32_t z) noexcept
{
    return (x & y) | (~x & z);
}
inline uint32_t f3(uint32_t x, uint32_t y, uint32_t z) noexcept
{
    return (x | ~y) ^ z;
}
// Selects x where z is 1, y where z is 0.
inline uint32_t f4(uint32_t x, uint32_t y, uint32_t z) noexcept
{
    return (x & z) | (y & ~z);
}
inline uint32_t f5(uint32_t x, uint32_t y, uint32_t z) noexcept
{
    return x ^ (y | ~z);
}

template <typename F>
void left_round(line& v, const uint32_t* x, int r, F f) noexcept
{
    round(v, x, left_words[r], left_shifts[r], left_constants[r], f);
}

template <typename F>
void right_round(line& v, const uint32_t* x, int r, F f) noexcept
{
    round(v, x, right_words[r], right_shifts[r], right_constants[r], f);
}
} // namespace

// The chaining values derive from the message, so they are wiped rather than reset.
computer::~computer()
{
    qor::hidden::wipe(&m_bit_count, sizeof m_bit_count);
    qor::hidden::wipe(m_words, sizeof m_words);
    qor::hidden::wipe(m_chain, sizeof m_chain);
}

void computer::reset() noexcept
{
    m_bit_count = 0;
    // Needed for correctness as well as for secrecy: update ORs into these words, and leftover
    // bits would corrupt the next message.
    qor::hidden::wipe(m_words, sizeof m_words);
    std::memcpy(m_chain, initial, sizeof m_chain);
}

computer& computer::update(array_const_ref<unsigned char> bytes) noexcept
{
    for (unsigned char byte : bytes) {
        const uint32_t p = uint32_t(m_bit_count >> 3) & 63;
        // Places the byte little-endian within its word: p = 6 goes to word 1, shifted left by 16.
        m_words[p / 4] |= uint32_t(byte) << (8 * (p % 4));
        m_bit_count += 8;
        if (p == 63) {
            compress();
            // Clears the block just used so that the next one can be ORed in; compress reads
            // m_words in place and leaves them as they are.
            qor::hidden::wipe(m_words, sizeof m_words);
        }
    }
    return *this;
}

digest computer::finish() noexcept
{
    unsigned char count[8];
    // Taken before the padding, which update adds to m_bit_count too.
    byte_order::store_le<uint64_t>(count, m_bit_count);
    const uint32_t p = uint32_t(m_bit_count >> 3) & 63;
    // Pads to position 56 of a block: p = 10 gives 46 bytes, p = 56 gives 64, the whole of pad.
    // The 8 length bytes then end the block, and update compresses it.
    update(array_const_ref<unsigned char>(pad, int32_t(p < 56 ? 56 - p : 120 - p)));
    update(array_const_ref<unsigned char>(count, 8));

    digest result;
    byte_order::store_le_words(result.data(), m_chain, 5);
    reset();
    return result;
}

void computer::compress() noexcept
{
    line left{m_chain[0], m_chain[1], m_chain[2], m_chain[3], m_chain[4]};
    line right = left;
    const uint32_t* x = m_words;
    // Left line f1..f5, right line f5..f1.
    left_round(left, x, 0, f1);
    left_round(left, x, 1, f2);
    left_round(left, x, 2, f3);
    left_round(left, x, 3, f4);
    left_round(left, x, 4, f5);
    right_round(right, x, 0, f5);
    right_round(right, x, 1, f4);
    right_round(right, x, 2, f3);
    right_round(right, x, 3, f2);
    right_round(right, x, 4, f1);

    // Each chaining word is built from its next neighbour plus one word from each line, not from
    // its own old value. The first sum waits in t because m_chain[0] is still needed, unchanged,
    // for m_chain[4].
    const uint32_t t = m_chain[1] + left.c + right.d;
    m_chain[1] = m_chain[2] + left.d + right.e;
    m_chain[2] = m_chain[3] + left.e + right.a;
    m_chain[3] = m_chain[4] + left.a + right.b;
    m_chain[4] = m_chain[0] + left.b + right.c;
    m_chain[0] = t;
    // Both lines hold values derived from the message and the chain.
    qor::hidden::wipe(&left, sizeof left);
    qor::hidden::wipe(&right, sizeof right);
}
} // namespace qor::hash::ripemd160
