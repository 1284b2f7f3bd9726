/*
 * Computes BLAKE2b by gathering input into a 16-word block and folding full blocks into an 8-word
 * chain. The constructor stores the parameters and key, and reset rebuilds the starting state from
 * them, so one object can hash many messages under the same key. update compresses a full block
 * only when more input arrives, which leaves the last block for finish to compress with the final
 * flag. m_counter serves both as the byte count mixed into each block and, modulo 128, as the
 * write position.
 */
#include "crypto/qor_hash_blake2b.h"

#include "core/qor_byte_order.h"
#include "core/qor_wipe.h"

#include <cstring>

namespace qor::hash::blake2b
{
namespace
{
constexpr uint64_t iv[8] = {0x6A09E667F3BCC908, 0xBB67AE8584CAA73B, 0x3C6EF372FE94F82B, 0xA54FF53A5F1D36F1,
                            0x510E527FADE682D1, 0x9B05688C2B3E6C1F, 0x1F83D9ABFB41BD6B, 0x5BE0CD19137E2179};

// Row r gives the order in which round r takes the message words; rows 10 and 11 repeat rows 0 and
// 1 so that the loop needs no modulo.
constexpr unsigned char sigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

// n must be 1 to 63, since a count of 0 would shift left by the full 64 bits, which is undefined.
inline uint64_t rotr(uint64_t x, int n) noexcept
{
    return (x >> n) | (x << (64 - n));
}

inline void mix(uint64_t* v, int a, int b, int c, int d, uint64_t x, uint64_t y) noexcept
{
    v[a] = v[a] + v[b] + x;
    v[d] = rotr(v[d] ^ v[a], 32);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 24);
    v[a] = v[a] + v[b] + y;
    v[d] = rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 63);
}
} // namespace

// The parameter word packs output length, key length and the constant 0x0101: 32 output bytes with
// a 16-byte key give 0x01011020. A key counts as a whole zero-padded first block, hence the start
// counter of 128.
computer::computer(int32_t output_length, array_const_ref<unsigned char> key)
    : m_parameter(uint64_t(uint8_t(output_length)) | uint64_t(uint8_t(key.size())) << 8 | uint64_t(0x0101) << 16),
      m_output_length(output_length)
{
    if (!key.empty()) {
        std::memcpy(m_key_block, key.data(), size_t(key.size()));
        m_start_counter = 128;
    }
    reset();
}

computer::~computer()
{
    hidden::wipe(this, sizeof *this);
}

void computer::reset() noexcept
{
    m_counter = m_start_counter;
    // Without a key this loads zeros, which the OR in update relies on.
    byte_order::load_le_words(m_block, m_key_block, 16);
    m_chain[0] = iv[0] ^ m_parameter;
    for (int i = 1; i < 8; ++i)
        m_chain[i] = iv[i];
}

// v is the caller's, which wipes it once after all its blocks rather than after each one.
__attribute__((always_inline)) inline void computer::compress(bool final_block, uint64_t* v) noexcept
{
    for (int i = 0; i < 8; ++i) {
        v[i] = m_chain[i];
        v[i + 8] = iv[i];
    }
    // The counter includes the key block and, for the last block, only its real bytes, not the
    // zero padding.
    v[12] ^= m_counter;
    if (final_block)
        v[14] = ~v[14];
    const uint64_t* m = m_block;
#pragma GCC unroll 12
    for (const auto& s : sigma) {
        mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
        mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
        mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
        mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
        mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
        mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
        mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
        mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i)
        m_chain[i] ^= v[i] ^ v[i + 8];
}

computer& computer::update(array_const_ref<unsigned char> bytes) noexcept
{
    const unsigned char* p = bytes.data();
    int32_t n = bytes.size();
    uint64_t work[16];
    while (n > 0) {
        uint32_t position = uint32_t(m_counter % 128);
        // A nonzero multiple of 128 means the block is full, while zero means nothing has been
        // taken yet. With a key the counter starts at 128, so the first input byte triggers
        // compression of the key block.
        if (m_counter != 0 && position == 0) {
            compress(false, work);
            std::memset(m_block, 0, sizeof m_block);
        }
        // Whole aligned words at once, single bytes at the edges.
        if (position % 8 == 0 && n >= 8) {
            int32_t room = int32_t(128 - position);
            // Rounds down to whole words: at position 120 with 20 bytes left, take is 8; after the
            // compression the next pass takes 8 more, and the last 4 go in singly.
            int32_t take = (n < room ? n : room) & ~7;
            for (int32_t k = 0; k < take; k += 8)
                m_block[(position + uint32_t(k)) / 8] = byte_order::load_le<uint64_t>(p + k);
            p += take;
            n -= take;
            m_counter += uint64_t(take);
            continue;
        }
        // ORs the byte into its little-endian place, so the word's higher bytes must still be
        // zero.
        m_block[position / 8] |= uint64_t(*p) << (8 * (position % 8));
        ++p;
        --n;
        ++m_counter;
    }
    hidden::wipe(work, sizeof work);
    return *this;
}

void computer::finish(fixed_bytes<64>& output)
{
    // Sized first, so that a length above 64 raises before the state changes.
    output.clear();
    output.resize(m_output_length);
    uint64_t work[16];
    compress(true, work);
    hidden::wipe(work, sizeof work);
    // The last word may be cut short: a 20-byte digest stores 8, 8 and then 4 bytes.
    for (int32_t i = 0; i < m_output_length; i += 8)
        byte_order::store_le(output.data() + i, m_chain[i / 8], m_output_length - i < 8 ? m_output_length - i : 8);
    reset();
}

} // namespace qor::hash::blake2b
