/*
 * Computes MD4 over a message that arrives in pieces. Bytes are copied one at a time into a
 * 64-byte block, and the running bit count, held in two 32-bit halves, also gives the write
 * position. A block that fills up is mixed into the four chaining words at once. Finishing sends
 * the padding and the length through the same update path, so the last block is compressed there
 * before the chain is read out and the state restarts.
 */
#include "crypto/qor_hash_md4.h"

#include "core/qor_byte_order.h"
#include "core/qor_wipe.h"

#include <bit>
#include <cstring>

namespace qor::hash::md4
{
namespace
{
constexpr uint32_t initial[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};

// 0x80 then zeros: the final pad is fed from here.
constexpr unsigned char pad[64] = {0x80};

// The boolean part picks, bit by bit, c where b is 1 and d where b is 0.
inline void round1(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s) noexcept
{
    a = std::rotl(a + ((b & c) | (~b & d)) + x, s);
}

// Here the boolean part is the bitwise majority of b, c and d.
inline void round2(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s) noexcept
{
    a = std::rotl(a + ((b & c) | (b & d) | (c & d)) + x + 0x5A827999, s);
}

inline void round3(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s) noexcept
{
    a = std::rotl(a + (b ^ c ^ d) + x + 0x6ED9EBA1, s);
}
} // namespace

// The chaining values derive from the message, so they are wiped rather than reset.
computer::~computer()
{
    qor::hidden::wipe(m_chain, sizeof m_chain);
    qor::hidden::wipe(&m_count_low, sizeof m_count_low);
    qor::hidden::wipe(&m_count_high, sizeof m_count_high);
    qor::hidden::wipe_64_bytes(m_block);
}

void computer::reset() noexcept
{
    // m_block keeps its old bytes: with the count at zero, every position is written again before
    // compress reads the block.
    std::memcpy(m_chain, initial, sizeof m_chain);
    m_count_low = 0;
    m_count_high = 0;
}

computer& computer::update(const unsigned char* data, uint32_t length) noexcept
{
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t p = (m_count_low >> 3) & 63;
        m_count_low += 8;
        // A low half below 8 after the addition has wrapped, as when 0xFFFFFFF8 becomes 0, so one
        // is carried into the high half.
        if (m_count_low < 8)
            ++m_count_high;
        m_block[p] = data[i];
        if (p == 63)
            compress();
    }
    return *this;
}

digest computer::finish() noexcept
{
    unsigned char count[8];
    // The length is saved before padding, because update counts the pad bytes as well.
    byte_order::store_le<uint32_t>(count, m_count_low);
    byte_order::store_le<uint32_t>(count + 4, m_count_high);
    const uint32_t p = (m_count_low >> 3) & 63;
    // Fills up to position 56 and leaves 8 bytes for the length: p = 3 takes 53 pad bytes, p = 60
    // takes 60 and runs into a further block. The longest run, 64 bytes at p = 56, is exactly the
    // size of pad.
    update(pad, p < 56 ? 56 - p : 120 - p);
    update(count, 8);

    digest result;
    byte_order::store_le_words(result.data(), m_chain, 4);
    reset();
    return result;
}

void computer::compress() noexcept
{
    uint32_t x[16];
    byte_order::load_le_words(x, m_block, 16);
    uint32_t a = m_chain[0];
    uint32_t b = m_chain[1];
    uint32_t c = m_chain[2];
    uint32_t d = m_chain[3];

    // Instead of moving values between variables, each step passes the names rotated by one place;
    // after 48 steps, a multiple of four, they are back in their own roles.
    round1(a, b, c, d, x[0], 3);
    round1(d, a, b, c, x[1], 7);
    round1(c, d, a, b, x[2], 11);
    round1(b, c, d, a, x[3], 19);
    round1(a, b, c, d, x[4], 3);
    round1(d, a, b, c, x[5], 7);
    round1(c, d, a, b, x[6], 11);
    round1(b, c, d, a, x[7], 19);
    round1(a, b, c, d, x[8], 3);
    round1(d, a, b, c, x[9], 7);
    round1(c, d, a, b, x[10], 11);
    round1(b, c, d, a, x[11], 19);
    round1(a, b, c, d, x[12], 3);
    round1(d, a, b, c, x[13], 7);
    round1(c, d, a, b, x[14], 11);
    round1(b, c, d, a, x[15], 19);
    round2(a, b, c, d, x[0], 3);
    round2(d, a, b, c, x[4], 5);
    round2(c, d, a, b, x[8], 9);
    round2(b, c, d, a, x[12], 13);
    round2(a, b, c, d, x[1], 3);
    round2(d, a, b, c, x[5], 5);
    round2(c, d, a, b, x[9], 9);
    round2(b, c, d, a, x[13], 13);
    round2(a, b, c, d, x[2], 3);
    round2(d, a, b, c, x[6], 5);
    round2(c, d, a, b, x[10], 9);
    round2(b, c, d, a, x[14], 13);
    round2(a, b, c, d, x[3], 3);
    round2(d, a, b, c, x[7], 5);
    round2(c, d, a, b, x[11], 9);
    round2(b, c, d, a, x[15], 13);
    round3(a, b, c, d, x[0], 3);
    round3(d, a, b, c, x[8], 9);
    round3(c, d, a, b, x[4], 11);
    round3(b, c, d, a, x[12], 15);
    round3(a, b, c, d, x[2], 3);
    round3(d, a, b, c, x[10], 9);
    round3(c, d, a, b, x[6], 11);
    round3(b, c, d, a, x[14], 15);
    round3(a, b, c, d, x[1], 3);
    round3(d, a, b, c, x[9], 9);
    round3(c, d, a, b, x[5], 11);
    round3(b, c, d, a, x[13], 15);
    round3(a, b, c, d, x[3], 3);
    round3(d, a, b, c, x[11], 9);
    round3(c, d, a, b, x[7], 11);
    round3(b, c, d, a, x[15], 15);

    m_chain[0] += a;
    m_chain[1] += b;
    m_chain[2] += c;
    m_chain[3] += d;
    // x is a second copy of the message block, so it is cleared before the stack frame goes.
    qor::hidden::wipe(x, sizeof x);
}
} // namespace qor::hash::md4
