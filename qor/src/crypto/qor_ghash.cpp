#include "crypto/qor_ghash.h"

#include "core/qor_byte_order.h"
#include "core/qor_wipe.h"
#include "crypto/qor_aes.h"

#include <cstring>
#include <immintrin.h>

namespace qor::block_cipher_mode_of_operation::aead
{
namespace
{
#define QOR_CLMUL_TARGET __attribute__((target("pclmul,sse4.1,ssse3")))

QOR_CLMUL_TARGET inline __m128i reflect(__m128i x) noexcept
{
    return _mm_shuffle_epi8(x, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

// The 256-bit carry-less product of two byte-reflected operands, accumulated into lo and hi.
QOR_CLMUL_TARGET inline void multiply_add(__m128i a, __m128i b, __m128i& lo, __m128i& mid, __m128i& hi) noexcept
{
    lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(a, b, 0x00));
    mid = _mm_xor_si128(mid, _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x10), _mm_clmulepi64_si128(a, b, 0x01)));
    hi = _mm_xor_si128(hi, _mm_clmulepi64_si128(a, b, 0x11));
}

// Folds the product into 128 bits modulo the GCM polynomial; the one-bit shift accounts for the
// reflected bit order.
QOR_CLMUL_TARGET inline __m128i reduce(__m128i lo, __m128i mid, __m128i hi) noexcept
{
    lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
    hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));

    __m128i carry_lo = _mm_srli_epi32(lo, 31);
    __m128i carry_hi = _mm_srli_epi32(hi, 31);
    lo = _mm_slli_epi32(lo, 1);
    hi = _mm_slli_epi32(hi, 1);
    const __m128i cross = _mm_srli_si128(carry_lo, 12);
    carry_hi = _mm_slli_si128(carry_hi, 4);
    carry_lo = _mm_slli_si128(carry_lo, 4);
    lo = _mm_or_si128(lo, carry_lo);
    hi = _mm_or_si128(_mm_or_si128(hi, carry_hi), cross);

    __m128i a = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi32(lo, 31), _mm_slli_epi32(lo, 30)), _mm_slli_epi32(lo, 25));
    const __m128i a_high = _mm_srli_si128(a, 4);
    a = _mm_slli_si128(a, 12);
    lo = _mm_xor_si128(lo, a);
    __m128i b = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi32(lo, 1), _mm_srli_epi32(lo, 2)), _mm_srli_epi32(lo, 7));
    b = _mm_xor_si128(b, a_high);
    lo = _mm_xor_si128(lo, b);
    return _mm_xor_si128(hi, lo);
}

QOR_CLMUL_TARGET inline __m128i multiply(__m128i a, __m128i b) noexcept
{
    __m128i lo = _mm_setzero_si128(), mid = _mm_setzero_si128(), hi = _mm_setzero_si128();
    multiply_add(a, b, lo, mid, hi);
    return reduce(lo, mid, hi);
}

QOR_CLMUL_TARGET void make_powers(const unsigned char* hash_key, unsigned char (*powers)[16]) noexcept
{
    const __m128i h = reflect(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hash_key)));
    __m128i power = h;
    for (int i = 0; i < 8; ++i) {
        _mm_store_si128(reinterpret_cast<__m128i*>(powers[i]), power);
        power = multiply(power, h);
    }
}

// Eight blocks per reduction: Y = (Y + X1)H^8 + X2 H^7 + ... + X8 H.
QOR_CLMUL_TARGET void multiply_blocks_clmul(unsigned char* state, const unsigned char (*powers)[16],
                                            const unsigned char* blocks, size_t count) noexcept
{
    const auto* in = reinterpret_cast<const __m128i*>(blocks);
    const auto* h = reinterpret_cast<const __m128i*>(powers);
    __m128i y = reflect(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)));
    for (; count >= 8; count -= 8, in += 8) {
        __m128i lo = _mm_setzero_si128(), mid = _mm_setzero_si128(), hi = _mm_setzero_si128();
        multiply_add(_mm_xor_si128(y, reflect(_mm_loadu_si128(in))), _mm_load_si128(h + 7), lo, mid, hi);
        for (int j = 1; j < 8; ++j)
            multiply_add(reflect(_mm_loadu_si128(in + j)), _mm_load_si128(h + 7 - j), lo, mid, hi);
        y = reduce(lo, mid, hi);
    }
    for (; count != 0; --count, ++in)
        y = multiply(_mm_xor_si128(y, reflect(_mm_loadu_si128(in))), _mm_load_si128(h));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), reflect(y));
}

void multiply_tables(unsigned char* state, const uint64_t (*tables)[16][2], const unsigned char* block) noexcept
{
    uint64_t hi = 0, lo = 0;
    for (int i = 0; i < 16; ++i) {
        const unsigned x = static_cast<unsigned>(state[i] ^ block[i]);
        const uint64_t* high_nibble = tables[2 * i][x >> 4];
        const uint64_t* low_nibble = tables[2 * i + 1][x & 15];
        hi ^= high_nibble[0] ^ low_nibble[0];
        lo ^= high_nibble[1] ^ low_nibble[1];
    }
    byte_order::store_be<uint64_t>(state, hi);
    byte_order::store_be<uint64_t>(state + 8, lo);
}
} // namespace

ghash::~ghash()
{
    for (auto& table : m_tables)
        for (auto& entry : table)
            qor::hidden::wipe_16_bytes(entry);
    qor::hidden::wipe(m_powers, sizeof m_powers);
    qor::hidden::wipe_16_bytes(m_state);
    qor::hidden::wipe_16_bytes(m_block);
    qor::hidden::wipe_16_bytes(m_hash_key);
}

void ghash::set_hash_key(array_const_ref<unsigned char> hash_key) noexcept
{
    m_hash_key[0] = byte_order::load_be<uint64_t>(hash_key.data());
    m_hash_key[1] = byte_order::load_be<uint64_t>(hash_key.data() + 8);

    uint64_t v[128][2];
    v[0][0] = m_hash_key[0];
    v[0][1] = m_hash_key[1];
    for (int k = 1; k < 128; ++k) {
        const uint64_t carry = v[k - 1][1] & 1;
        v[k][1] = (v[k - 1][1] >> 1) | (v[k - 1][0] << 63);
        v[k][0] = (v[k - 1][0] >> 1) ^ (carry ? 0xE100000000000000u : 0);
    }
    for (int t = 0; t < 32; ++t)
        for (int j = 0; j < 16; ++j) {
            uint64_t hi = 0, lo = 0;
            for (int k = 0; k < 4; ++k)
                if (j & (8 >> k)) {
                    hi ^= v[4 * t + k][0];
                    lo ^= v[4 * t + k][1];
                }
            m_tables[t][j][0] = hi;
            m_tables[t][j][1] = lo;
        }
    qor::hidden::wipe(v, sizeof v);

    m_accelerated = qor::hidden::aes_acceleration_enabled();
    if (m_accelerated)
        make_powers(hash_key.data(), m_powers);
    else
        qor::hidden::wipe(m_powers, sizeof m_powers);
    reset_message();
}

void ghash::reset_message() noexcept
{
    m_aad_bits = 0;
    m_data_bits = 0;
    m_counter = &m_aad_bits;
    qor::hidden::wipe_16_bytes(m_block);
    m_cursor = m_block;
    m_room = 16;
    qor::hidden::wipe_16_bytes(m_state);
}

void ghash::multiply_block() noexcept
{
    multiply_blocks(m_block, 1);
    m_cursor = m_block;
    m_room = 16;
}

void ghash::multiply_blocks(const unsigned char* blocks, size_t count) noexcept
{
    if (m_accelerated)
        return multiply_blocks_clmul(m_state, m_powers, blocks, count);
    for (; count != 0; --count, blocks += 16)
        multiply_tables(m_state, m_tables, blocks);
}

void ghash::update(array_const_ref<unsigned char> bytes) noexcept
{
    if (bytes.empty())
        return;
    const unsigned char* p = bytes.data();
    size_t remaining = size_t(bytes.size());
    if (m_room != 16) {
        const size_t take = remaining < size_t(m_room) ? remaining : size_t(m_room);
        std::memcpy(m_cursor, p, take);
        m_cursor += take;
        m_room -= int32_t(take);
        p += take;
        remaining -= take;
        if (m_room == 0)
            multiply_block();
    }
    if (remaining >= 16) {
        const size_t blocks = remaining / 16;
        multiply_blocks(p, blocks);
        p += 16 * blocks;
        remaining -= 16 * blocks;
    }
    if (remaining != 0) {
        std::memcpy(m_cursor, p, remaining);
        m_cursor += remaining;
        m_room -= int32_t(remaining);
    }
    *m_counter += 8 * uint64_t(bytes.size());
}

void ghash::pad() noexcept
{
    if (m_room != 16) {
        std::memset(m_cursor, 0, size_t(m_room));
        multiply_block();
    }
    m_counter = &m_data_bits;
}

void ghash::final(array_ref<unsigned char> out) noexcept
{
    pad();
    byte_order::store_be<uint64_t>(m_block, m_aad_bits);
    byte_order::store_be<uint64_t>(m_block + 8, m_data_bits);
    multiply_block();
    std::memcpy(out.data(), m_state, 16);
    reset_message();
}
} // namespace qor::block_cipher_mode_of_operation::aead
