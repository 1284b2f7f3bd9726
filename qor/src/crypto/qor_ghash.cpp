#include "crypto/qor_ghash.h"

#include "core/qor_byte_order.h"
#include "core/qor_cpu_features.h"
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

// Folds a product, its middle joined and shifted into place, into 128 bits modulo the GCM polynomial.
QOR_CLMUL_TARGET inline __m128i fold_product(__m128i lo, __m128i hi) noexcept
{
    __m128i a = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi32(lo, 31), _mm_slli_epi32(lo, 30)), _mm_slli_epi32(lo, 25));
    const __m128i a_high = _mm_srli_si128(a, 4);
    a = _mm_slli_si128(a, 12);
    lo = _mm_xor_si128(lo, a);
    __m128i b = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi32(lo, 1), _mm_srli_epi32(lo, 2)), _mm_srli_epi32(lo, 7));
    b = _mm_xor_si128(b, a_high);
    lo = _mm_xor_si128(lo, b);
    return _mm_xor_si128(hi, lo);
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
    return fold_product(lo, hi);
}

// A power divided by x modulo the polynomial (in the reflected order a shift up by one, with
// x^127 + x^6 + x + 1 added where the constant term falls out): products with it need no shift.
QOR_CLMUL_TARGET inline __m128i divide_by_x(__m128i v) noexcept
{
    const __m128i shifted = _mm_or_si128(_mm_slli_epi64(v, 1), _mm_srli_epi64(_mm_slli_si128(v, 8), 63));
    const __m128i top = _mm_shuffle_epi32(_mm_srai_epi32(v, 31), 0xFF);
    return _mm_xor_si128(shifted, _mm_and_si128(top, _mm_set_epi32(int(0xC2000000), 0, 0, 1)));
}

// The Karatsuba product with a power divided by x, reduced without the shift.
QOR_CLMUL_TARGET inline __m128i reduce_karatsuba_scaled(__m128i lo, __m128i mid, __m128i hi) noexcept
{
    mid = _mm_xor_si128(mid, _mm_xor_si128(lo, hi));
    return fold_product(_mm_xor_si128(lo, _mm_slli_si128(mid, 8)), _mm_xor_si128(hi, _mm_srli_si128(mid, 8)));
}

QOR_CLMUL_TARGET inline __m128i multiply(__m128i a, __m128i b) noexcept
{
    __m128i lo = _mm_setzero_si128(), mid = _mm_setzero_si128(), hi = _mm_setzero_si128();
    multiply_add(a, b, lo, mid, hi);
    return reduce(lo, mid, hi);
}

// The halves of a reflected operand XORed together, in both qwords: the middle factor of Karatsuba.
QOR_CLMUL_TARGET inline __m128i karatsuba_fold(__m128i x) noexcept
{
    return _mm_xor_si128(x, _mm_shuffle_epi32(x, 0x4E));
}

// The product by Karatsuba, one multiplication fewer: the middle term is (a0 + a1)(h0 + h1), with
// `folded` the fold of h. Summed over a run, the middle holds lo + hi besides the cross terms, which
// reduce_karatsuba takes out once.
QOR_CLMUL_TARGET inline void multiply_add_karatsuba(__m128i a, __m128i h, __m128i folded, __m128i& lo, __m128i& mid,
                                                    __m128i& hi) noexcept
{
    lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(a, h, 0x00));
    hi = _mm_xor_si128(hi, _mm_clmulepi64_si128(a, h, 0x11));
    mid = _mm_xor_si128(mid, _mm_clmulepi64_si128(karatsuba_fold(a), folded, 0x00));
}

QOR_CLMUL_TARGET inline __m128i reduce_karatsuba(__m128i lo, __m128i mid, __m128i hi) noexcept
{
    return reduce(lo, _mm_xor_si128(mid, _mm_xor_si128(lo, hi)), hi);
}

QOR_CLMUL_TARGET void make_powers(const unsigned char* hash_key, unsigned char (*powers)[16]) noexcept
{
    const __m128i h = reflect(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hash_key)));
    __m128i power = h;
    for (int i = 0; i < 16; ++i) {
        _mm_store_si128(reinterpret_cast<__m128i*>(powers[i]), power);
        power = multiply(power, h);
    }
}

// Up to eight blocks per reduction: Y = (Y + X1) H^c + X2 H^(c-1) + ... + Xc H; Count is c when it is
// known at compile time, else 0 and `count` says.
template <size_t Count>
QOR_CLMUL_TARGET inline __m128i hash_run(__m128i y, const __m128i* blocks, size_t count, const __m128i* h) noexcept
{
    const size_t c = Count != 0 ? Count : count;
    __m128i lo = _mm_setzero_si128(), mid = _mm_setzero_si128(), hi = _mm_setzero_si128();
    // The block that takes the running hash last, so that the reduction before has time to finish.
    for (size_t i = 1; i <= c; ++i) {
        const size_t j = i == c ? 0 : i;
        const __m128i x = reflect(_mm_loadu_si128(blocks + j));
        const __m128i power = _mm_load_si128(h + c - 1 - j);
        multiply_add_karatsuba(j == 0 ? _mm_xor_si128(y, x) : x, power, karatsuba_fold(power), lo, mid, hi);
    }
    return reduce_karatsuba(lo, mid, hi);
}

QOR_CLMUL_TARGET void multiply_blocks_clmul(unsigned char* state, const unsigned char (*powers)[16],
                                            const unsigned char* blocks, size_t count) noexcept
{
    const auto* in = reinterpret_cast<const __m128i*>(blocks);
    const auto* h = reinterpret_cast<const __m128i*>(powers);
    __m128i y = reflect(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)));
    for (; count >= 8; count -= 8, in += 8)
        y = hash_run<8>(y, in, 8, h);
    if (count != 0)
        y = hash_run<0>(y, in, count, h);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), reflect(y));
}

#define QOR_GCM_TARGET __attribute__((target("aes,pclmul,sse4.1,ssse3")))

// Count counter blocks (or `count`, when Count is 0) encrypted together, XORed into the data and
// stored, and hashed while the ciphertext is still in registers.
template <size_t Count>
QOR_GCM_TARGET inline __m128i encrypt_and_hash_run(const __m128i* keys, int rounds, __m128i base, uint32_t value,
                                                   __m128i* at, size_t count, __m128i y, const __m128i* h,
                                                   __m128i (&b)[8]) noexcept
{
    const size_t c = Count != 0 ? Count : count;
    for (size_t j = 0; j < c; ++j)
        b[j] = _mm_xor_si128(_mm_insert_epi32(base, int(byte_order::swap_bytes(uint32_t(value + j))), 3),
                             _mm_loadu_si128(keys));
    for (int i = 1; i < rounds; ++i) {
        const __m128i k = _mm_loadu_si128(keys + i);
        for (size_t j = 0; j < c; ++j)
            b[j] = _mm_aesenc_si128(b[j], k);
    }
    const __m128i last = _mm_loadu_si128(keys + rounds);
    for (size_t j = 0; j < c; ++j) {
        b[j] = _mm_xor_si128(_mm_aesenclast_si128(b[j], last), _mm_loadu_si128(at + j));
        _mm_storeu_si128(at + j, b[j]);
    }
    return hash_run<Count>(y, b, c, h);
}

// Counter mode and the hash in one pass, eight blocks at a time. The counter's last four bytes
// advance as a big-endian number.
QOR_GCM_TARGET void encrypt_and_hash_ni(const aes_optimized2& cipher, unsigned char* counter, unsigned char* data,
                                        size_t count, unsigned char* state, const unsigned char (*powers)[16]) noexcept
{
    const auto* keys = reinterpret_cast<const __m128i*>(cipher.instruction_key(0));
    const int rounds = cipher.round_count();
    const auto* h = reinterpret_cast<const __m128i*>(powers);
    const __m128i base = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counter));
    uint32_t value = byte_order::load_be<uint32_t>(counter + 12);
    __m128i y = reflect(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)));
    __m128i b[8];
    auto* at = reinterpret_cast<__m128i*>(data);
    for (; count >= 8; count -= 8, at += 8, value += 8)
        y = encrypt_and_hash_run<8>(keys, rounds, base, value, at, 8, y, h, b);
    if (count != 0) {
        y = encrypt_and_hash_run<0>(keys, rounds, base, value, at, count, y, h, b);
        value += uint32_t(count);
    }
    byte_order::store_be<uint32_t>(counter + 12, value);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), reflect(y));
}

// The steps of a run of eight counter blocks: the blocks of counter values value to value + 7 whitened
// by the first round key, one middle round, and the last round with the data XORed in and stored. The
// blocks stay in registers and are not wiped, here or in the kernels below: taking their address for a
// wipe would send every round's result through memory.
QOR_GCM_TARGET __attribute__((always_inline)) inline void start_counter_run(__m128i (&b)[8], __m128i base,
                                                                            uint32_t value, __m128i k0) noexcept
{
    // Where the counter's last byte takes the eight steps without a carry (31 runs in 32), the steps
    // are added to that byte in place: one vector add a block instead of a byte swap and an insert.
    // The counter is public, so the choice reveals nothing.
    if ((value & 0xFF) <= 0xF8) {
        const __m128i first = _mm_insert_epi32(base, int(byte_order::swap_bytes(value)), 3);
        for (int j = 0; j < 8; ++j)
            b[j] = _mm_xor_si128(_mm_add_epi32(first, _mm_set_epi32(j << 24, 0, 0, 0)), k0);
        return;
    }
    for (int j = 0; j < 8; ++j)
        b[j] = _mm_xor_si128(_mm_insert_epi32(base, int(byte_order::swap_bytes(uint32_t(value + uint32_t(j)))), 3), k0);
}

QOR_GCM_TARGET __attribute__((always_inline)) inline void aes_round(__m128i (&b)[8], __m128i k) noexcept
{
    for (int j = 0; j < 8; ++j)
        b[j] = _mm_aesenc_si128(b[j], k);
}

QOR_GCM_TARGET __attribute__((always_inline)) inline void finish_counter_run(__m128i (&b)[8], __m128i last,
                                                                             __m128i* at) noexcept
{
    // The data joins the last round key, so that its XOR is off the end of the rounds' chain.
    for (int j = 0; j < 8; ++j)
        _mm_storeu_si128(at + j, _mm_aesenclast_si128(b[j], _mm_xor_si128(last, _mm_loadu_si128(at + j))));
}

// One run of eight counter blocks, stored, with eight hashed blocks multiplied between its first eight
// rounds, block j by power last - j. Block 0 takes `y` and goes last, so that the reduction before has
// time to finish; the product is left unreduced.
QOR_GCM_TARGET __attribute__((always_inline)) inline void
crypt_run_and_multiply(__m128i (&b)[8], const __m128i* keys, int rounds, __m128i base, uint32_t value, __m128i* at,
                       const __m128i* hashed, const __m128i* h, const __m128i* folded, int last, __m128i y, __m128i& lo,
                       __m128i& mid, __m128i& hi) noexcept
{
    start_counter_run(b, base, value, _mm_loadu_si128(keys));
#pragma GCC unroll 8
    for (int i = 1; i <= 8; ++i) {
        aes_round(b, _mm_loadu_si128(keys + i));
        const int j = i % 8;
        const __m128i x = reflect(_mm_loadu_si128(hashed + j));
        multiply_add_karatsuba(j == 0 ? _mm_xor_si128(x, y) : x, _mm_load_si128(h + last - j), folded[last - j], lo,
                               mid, hi);
    }
    for (int i = 9; i < rounds; ++i)
        aes_round(b, _mm_loadu_si128(keys + i));
    finish_counter_run(b, _mm_loadu_si128(keys + rounds), at);
}

// Counter mode and the hash stitched on 128-bit registers: eight counter blocks go through the rounds
// while eight ciphertext blocks are multiplied between them, two runs to a reduction, by the powers
// divided by x so that the reduction needs no shift. Sealing hashes the run before, read back from where
// it was stored (the first run goes alone, the last is hashed on its own); opening hashes the run's own
// input before it is overwritten. Returns the blocks done (whole runs of eight). Inlined into one copy
// per instruction encoding.
template <bool Open>
QOR_GCM_TARGET __attribute__((always_inline)) inline size_t
crypt_and_hash_stitched(const aes_optimized2& cipher, unsigned char* counter, unsigned char* data, size_t count,
                        unsigned char* state, const unsigned char (*powers)[16]) noexcept
{
    if (count < 8)
        return 0;
    const auto* keys = reinterpret_cast<const __m128i*>(cipher.instruction_key(0));
    const int rounds = cipher.round_count();
    const auto* h = reinterpret_cast<const __m128i*>(powers);
    __m128i scaled[16];
    __m128i folded[16];
    for (int j = 0; j < 16; ++j) {
        scaled[j] = divide_by_x(_mm_load_si128(h + j));
        folded[j] = karatsuba_fold(scaled[j]);
    }
    const __m128i base = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counter));
    const uint32_t value = byte_order::load_be<uint32_t>(counter + 12);
    __m128i y = reflect(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)));
    const __m128i zero = _mm_setzero_si128();
    __m128i b[8];
    auto* const blocks = reinterpret_cast<__m128i*>(data);
    const __m128i* hashed = blocks;
    size_t done = 0;
    if (!Open) {
        start_counter_run(b, base, value, _mm_loadu_si128(keys));
        for (int i = 1; i < rounds; ++i)
            aes_round(b, _mm_loadu_si128(keys + i));
        finish_counter_run(b, _mm_loadu_si128(keys + rounds), blocks);
        done = 8;
    }
    for (; count - done >= 16; done += 16) {
        __m128i* first = blocks + done;
        __m128i* second = first + 8;
        __m128i lo = zero, mid = zero, hi = zero;
        crypt_run_and_multiply(b, keys, rounds, base, value + uint32_t(done), first, Open ? first : hashed, scaled,
                               folded, 15, y, lo, mid, hi);
        crypt_run_and_multiply(b, keys, rounds, base, value + uint32_t(done + 8), second, Open ? second : first, scaled,
                               folded, 7, zero, lo, mid, hi);
        y = reduce_karatsuba_scaled(lo, mid, hi);
        hashed = second;
    }
    if (count - done >= 8) {
        __m128i* at = blocks + done;
        __m128i lo = zero, mid = zero, hi = zero;
        crypt_run_and_multiply(b, keys, rounds, base, value + uint32_t(done), at, Open ? at : hashed, scaled, folded, 7,
                               y, lo, mid, hi);
        y = reduce_karatsuba_scaled(lo, mid, hi);
        hashed = at;
        done += 8;
    }
    if (!Open)
        y = hash_run<8>(y, hashed, 8, h);
    byte_order::store_be<uint32_t>(counter + 12, value + uint32_t(done));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), reflect(y));
    // The powers' copies are the hash key's and more than the registers hold: they sit in memory, and are wiped
    // as the 256-bit kernels' are.
    qor::hidden::wipe(scaled, sizeof scaled);
    qor::hidden::wipe(folded, sizeof folded);
    return done;
}

template <bool Open>
QOR_GCM_TARGET size_t crypt_and_hash_stitched_sse(const aes_optimized2& cipher, unsigned char* counter,
                                                  unsigned char* data, size_t count, unsigned char* state,
                                                  const unsigned char (*powers)[16]) noexcept
{
    return crypt_and_hash_stitched<Open>(cipher, counter, data, count, state, powers);
}

template <bool Open>
__attribute__((target("avx2,aes,pclmul,sse4.1,ssse3"))) size_t
crypt_and_hash_stitched_avx(const aes_optimized2& cipher, unsigned char* counter, unsigned char* data, size_t count,
                            unsigned char* state, const unsigned char (*powers)[16]) noexcept
{
    return crypt_and_hash_stitched<Open>(cipher, counter, data, count, state, powers);
}

#define QOR_GCM_WIDE_TARGET __attribute__((target("avx512f,avx512bw,vaes,vpclmulqdq,aes,pclmul,sse4.1,ssse3")))

// The XOR of a vector's four 128-bit lanes (the masked extracts: GCC's unmasked ones start from an
// undefined value).
QOR_GCM_WIDE_TARGET inline __m128i fold_lanes(__m512i v) noexcept
{
    return _mm_xor_si128(
        _mm_xor_si128(_mm512_maskz_extracti32x4_epi32(0xF, v, 0), _mm512_maskz_extracti32x4_epi32(0xF, v, 1)),
        _mm_xor_si128(_mm512_maskz_extracti32x4_epi32(0xF, v, 2), _mm512_maskz_extracti32x4_epi32(0xF, v, 3)));
}

// The same on 512-bit vectors, sixteen blocks a round: four blocks per AES instruction, and the
// sixteen ciphertext blocks multiplied by H^16..H^1 lane by lane with one reduction. The blocks left
// over take the 128-bit path. Returns the blocks done.
QOR_GCM_WIDE_TARGET size_t encrypt_and_hash_wide(const aes_optimized2& cipher, unsigned char* counter,
                                                 unsigned char* data, size_t count, unsigned char* state,
                                                 const unsigned char (*powers)[16]) noexcept
{
    if (count < 16)
        return 0;
    const auto* keys = reinterpret_cast<const __m128i*>(cipher.instruction_key(0));
    const int rounds = cipher.round_count();
    __m512i k[15];
    for (int i = 0; i <= rounds; ++i)
        k[i] = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(keys + i));
    // The powers for the four vectors: vector v, lane j multiplies block 4v + j by H^(16 - 4v - j).
    __m512i h[4];
    for (int v = 0; v < 4; ++v)
        h[v] = _mm512_inserti32x4(
            _mm512_inserti32x4(
                _mm512_inserti32x4(
                    _mm512_zextsi128_si512(_mm_load_si128(reinterpret_cast<const __m128i*>(powers[15 - 4 * v]))),
                    _mm_load_si128(reinterpret_cast<const __m128i*>(powers[14 - 4 * v])), 1),
                _mm_load_si128(reinterpret_cast<const __m128i*>(powers[13 - 4 * v])), 2),
            _mm_load_si128(reinterpret_cast<const __m128i*>(powers[12 - 4 * v])), 3);
    const __m512i reverse =
        _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
    // The counter's last four bytes kept little-endian in dword 3 of each lane; the byte swap of
    // that dword alone turns them back, and the rest of the block comes from the base.
    const __m512i swap_counter = _mm512_maskz_broadcast_i32x4(
        0xFFFF, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 15, 14, 13, 12));
    const __m128i base128 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counter));
    const __m512i base = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_insert_epi32(base128, 0, 3));
    uint32_t value = byte_order::load_be<uint32_t>(counter + 12);
    __m512i ctr[4];
    for (uint32_t v = 0; v < 4; ++v)
        ctr[v] = _mm512_set_epi32(int(value + 4 * v + 3), 0, 0, 0, int(value + 4 * v + 2), 0, 0, 0,
                                  int(value + 4 * v + 1), 0, 0, 0, int(value + 4 * v), 0, 0, 0);
    const __m512i step = _mm512_set_epi32(16, 0, 0, 0, 16, 0, 0, 0, 16, 0, 0, 0, 16, 0, 0, 0);
    __m128i y = reflect(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)));
    __m512i b[4];
    size_t done = 0;
    for (; count - done >= 16; done += 16) {
        for (int v = 0; v < 4; ++v) {
            b[v] = _mm512_xor_si512(_mm512_or_si512(base, _mm512_shuffle_epi8(ctr[v], swap_counter)), k[0]);
            ctr[v] = _mm512_add_epi32(ctr[v], step);
        }
        for (int i = 1; i < rounds; ++i)
            for (int v = 0; v < 4; ++v)
                b[v] = _mm512_aesenc_epi128(b[v], k[i]);
        unsigned char* at = data + 16 * done;
        for (int v = 0; v < 4; ++v) {
            b[v] = _mm512_xor_si512(_mm512_aesenclast_epi128(b[v], k[rounds]), _mm512_loadu_si512(at + 64 * v));
            _mm512_storeu_si512(at + 64 * v, b[v]);
        }
        __m512i lo = _mm512_setzero_si512(), mid = _mm512_setzero_si512(), hi = _mm512_setzero_si512();
        for (int v = 0; v < 4; ++v) {
            __m512i x = _mm512_shuffle_epi8(b[v], reverse);
            if (v == 0)
                x = _mm512_xor_si512(x, _mm512_zextsi128_si512(y));
            lo = _mm512_xor_si512(lo, _mm512_clmulepi64_epi128(x, h[v], 0x00));
            mid = _mm512_xor_si512(mid, _mm512_xor_si512(_mm512_clmulepi64_epi128(x, h[v], 0x10),
                                                         _mm512_clmulepi64_epi128(x, h[v], 0x01)));
            hi = _mm512_xor_si512(hi, _mm512_clmulepi64_epi128(x, h[v], 0x11));
        }
        y = reduce(fold_lanes(lo), fold_lanes(mid), fold_lanes(hi));
    }
    byte_order::store_be<uint32_t>(counter + 12, value + uint32_t(done));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), reflect(y));
    return done;
}
#undef QOR_GCM_WIDE_TARGET

#define QOR_GCM_VAES_TARGET __attribute__((target("avx2,vaes,vpclmulqdq,aes,pclmul,sse4.1,ssse3")))

// The 256-bit forms: two blocks per vector, sixteen blocks (eight vectors) per reduction.
QOR_GCM_VAES_TARGET inline __m256i broadcast(const void* p) noexcept
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(p)));
}

QOR_GCM_VAES_TARGET inline __m128i fold_halves(__m256i v) noexcept
{
    return _mm_xor_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// The powers for runs of sixteen blocks and their Karatsuba folds: vector v, lane 0 multiplies block 2v by
// H^(16 - 2v), lane 1 block 2v + 1 by H^(15 - 2v).
struct powers_256
{
    __m256i h[8];
    __m256i folded[8];
};

QOR_GCM_VAES_TARGET inline void load_powers_256(const unsigned char (*powers)[16], powers_256& out) noexcept
{
    for (int v = 0; v < 8; ++v) {
        out.h[v] = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(powers[15 - 2 * v]))),
            _mm_load_si128(reinterpret_cast<const __m128i*>(powers[14 - 2 * v])), 1);
        out.folded[v] = _mm256_xor_si256(out.h[v], _mm256_shuffle_epi32(out.h[v], 0x4E));
    }
}

struct product_256
{
    __m256i lo;
    __m256i mid;
    __m256i hi;
};

// Block pair v of a run of sixteen ciphertext blocks into the product by Karatsuba, as in the 128-bit
// form; the running hash joins the first.
QOR_GCM_VAES_TARGET inline void hash_pair_256(const unsigned char* run, int v, __m128i y, const powers_256& h,
                                              __m256i reverse, product_256& p) noexcept
{
    __m256i x = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(run + 32 * v)), reverse);
    if (v == 0)
        x = _mm256_xor_si256(x, _mm256_zextsi128_si256(y));
    p.lo = _mm256_xor_si256(p.lo, _mm256_clmulepi64_epi128(x, h.h[v], 0x00));
    p.hi = _mm256_xor_si256(p.hi, _mm256_clmulepi64_epi128(x, h.h[v], 0x11));
    p.mid = _mm256_xor_si256(
        p.mid, _mm256_clmulepi64_epi128(_mm256_xor_si256(x, _mm256_shuffle_epi32(x, 0x4E)), h.folded[v], 0x00));
}

QOR_GCM_VAES_TARGET inline __m128i reduce_256(const product_256& p) noexcept
{
    return reduce_karatsuba(fold_halves(p.lo), fold_halves(p.mid), fold_halves(p.hi));
}

QOR_GCM_VAES_TARGET inline __m256i reverse_256() noexcept
{
    return _mm256_broadcastsi128_si256(_mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

// The hash of whole runs of sixteen blocks; returns the blocks done.
QOR_GCM_VAES_TARGET size_t multiply_blocks_vaes(unsigned char* state, const unsigned char (*powers)[16],
                                                const unsigned char* blocks, size_t count) noexcept
{
    if (count < 16)
        return 0;
    powers_256 h;
    load_powers_256(powers, h);
    const __m256i reverse = reverse_256();
    __m128i y = reflect(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)));
    size_t done = 0;
    for (; count - done >= 16; done += 16) {
        product_256 p{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
        for (int v = 1; v <= 8; ++v)
            hash_pair_256(blocks + 16 * done, v % 8, y, h, reverse, p);
        y = reduce_256(p);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), reflect(y));
    qor::hidden::wipe(&h, sizeof h);
    return done;
}

// The counter blocks of a run of sixteen in eight vectors, as in the 128-bit form. The counter's last
// four bytes are kept little-endian in dword 3 of each lane of `ctr`; the byte swap of that dword alone
// turns them back, and the rest of the block comes from the base.
struct counter_run_256
{
    __m256i base;
    __m256i ctr;
    __m256i swap_counter;
    __m256i two;
};

QOR_GCM_VAES_TARGET __attribute__((always_inline)) inline void start_counter_run(__m256i (&b)[8], counter_run_256& c,
                                                                                 __m256i k0) noexcept
{
    for (int v = 0; v < 8; ++v) {
        b[v] = _mm256_xor_si256(_mm256_or_si256(c.base, _mm256_shuffle_epi8(c.ctr, c.swap_counter)), k0);
        c.ctr = _mm256_add_epi32(c.ctr, c.two);
    }
}

QOR_GCM_VAES_TARGET __attribute__((always_inline)) inline void aes_round(__m256i (&b)[8], __m256i k) noexcept
{
    for (int v = 0; v < 8; ++v)
        b[v] = _mm256_aesenc_epi128(b[v], k);
}

QOR_GCM_VAES_TARGET __attribute__((always_inline)) inline void finish_counter_run(__m256i (&b)[8], __m256i last,
                                                                                  unsigned char* at) noexcept
{
    for (int v = 0; v < 8; ++v) {
        auto* slot = reinterpret_cast<__m256i*>(at + 32 * v);
        _mm256_storeu_si256(slot, _mm256_xor_si256(_mm256_aesenclast_epi128(b[v], last), _mm256_loadu_si256(slot)));
    }
}

// Counter mode and the hash stitched on 256-bit vectors, sixteen blocks (eight vectors) a run, the
// ciphertext hashed between the rounds as in the 128-bit form. Returns the blocks done (whole runs of
// sixteen).
template <bool Open>
QOR_GCM_VAES_TARGET size_t crypt_and_hash_vaes(const aes_optimized2& cipher, unsigned char* counter,
                                               unsigned char* data, size_t count, unsigned char* state,
                                               const unsigned char (*powers)[16]) noexcept
{
    if (count < 16)
        return 0;
    const unsigned char* keys = cipher.instruction_key(0);
    const int rounds = cipher.round_count();
    powers_256 h;
    load_powers_256(powers, h);
    const __m256i reverse = reverse_256();
    const uint32_t value = byte_order::load_be<uint32_t>(counter + 12);
    counter_run_256 c{
        _mm256_broadcastsi128_si256(_mm_insert_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counter)), 0, 3)),
        _mm256_set_epi32(int(value + 1), 0, 0, 0, int(value), 0, 0, 0),
        _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 15, 14, 13, 12)),
        _mm256_set_epi32(2, 0, 0, 0, 2, 0, 0, 0)};
    __m128i y = reflect(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)));
    __m256i b[8];
    const unsigned char* hashed = data;
    size_t done = 0;
    if (!Open) {
        start_counter_run(b, c, broadcast(keys));
        for (int i = 1; i < rounds; ++i)
            aes_round(b, broadcast(keys + 16 * i));
        finish_counter_run(b, broadcast(keys + 16 * rounds), data);
        done = 16;
    }
    for (; count - done >= 16; done += 16) {
        unsigned char* at = data + 16 * done;
        if (Open)
            hashed = at;
        start_counter_run(b, c, broadcast(keys));
        product_256 p{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
        // Pair 0, which takes the running hash, last, as in the 128-bit form.
#pragma GCC unroll 8
        for (int i = 1; i <= 8; ++i) {
            aes_round(b, broadcast(keys + 16 * i));
            hash_pair_256(hashed, i % 8, y, h, reverse, p);
        }
        for (int i = 9; i < rounds; ++i)
            aes_round(b, broadcast(keys + 16 * i));
        y = reduce_256(p);
        finish_counter_run(b, broadcast(keys + 16 * rounds), at);
        hashed = at;
    }
    if (!Open) {
        product_256 p{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
        for (int v = 1; v <= 8; ++v)
            hash_pair_256(hashed, v % 8, y, h, reverse, p);
        y = reduce_256(p);
    }
    byte_order::store_be<uint32_t>(counter + 12, value + uint32_t(done));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), reflect(y));
    qor::hidden::wipe(&h, sizeof h);
    return done;
}
#undef QOR_GCM_VAES_TARGET
#undef QOR_GCM_TARGET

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
        v[k][0] = (v[k - 1][0] >> 1) ^ (0xE100000000000000u & (0 - carry));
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
    if (m_accelerated) {
        if (qor::hidden::aes_kernels_taken() >= qor::hidden::aes_kernels::vaes256) {
            const size_t done = multiply_blocks_vaes(m_state, m_powers, blocks, count);
            blocks += 16 * done;
            count -= done;
        }
        if (count != 0)
            multiply_blocks_clmul(m_state, m_powers, blocks, count);
        return;
    }
    for (; count != 0; --count, blocks += 16)
        multiply_tables(m_state, m_tables, blocks);
}

bool ghash::encrypt_and_update(const aes_optimized2& cipher, array_ref<unsigned char> counter,
                               array_ref<unsigned char> data) noexcept
{
    return crypt_and_update(cipher, counter, data, false);
}

bool ghash::decrypt_and_update(const aes_optimized2& cipher, array_ref<unsigned char> counter,
                               array_ref<unsigned char> data) noexcept
{
    return crypt_and_update(cipher, counter, data, true);
}

bool ghash::crypt_and_update(const aes_optimized2& cipher, array_ref<unsigned char> counter,
                             array_ref<unsigned char> data, bool open) noexcept
{
    if (!m_accelerated || !qor::hidden::aes_acceleration_enabled() || m_room != 16)
        return false;
    const size_t blocks = size_t(data.size()) / 16;
    const qor::hidden::aes_kernels kernels = qor::hidden::aes_kernels_taken();
    unsigned char* const ctr = counter.data();
    // Opening takes the 256-bit kernel on 512-bit processors too.
    const size_t wide_blocks =
        kernels == qor::hidden::aes_kernels::vaes512 && !open
            ? encrypt_and_hash_wide(cipher, ctr, data.data(), blocks, m_state, m_powers)
        : kernels >= qor::hidden::aes_kernels::vaes256
            ? (open ? crypt_and_hash_vaes<true> : crypt_and_hash_vaes<false>)(cipher, ctr, data.data(), blocks, m_state,
                                                                              m_powers)
            : 0;
    unsigned char* rest = data.data() + 16 * wide_blocks;
    size_t left = blocks - wide_blocks;
    const bool avx = qor::hidden::processor_features().avx2;
    const auto stitched_kernel = open ? (avx ? crypt_and_hash_stitched_avx<true> : crypt_and_hash_stitched_sse<true>)
                                      : (avx ? crypt_and_hash_stitched_avx<false> : crypt_and_hash_stitched_sse<false>);
    const size_t stitched = stitched_kernel(cipher, ctr, rest, left, m_state, m_powers);
    rest += 16 * stitched;
    left -= stitched;
    if (left != 0) {
        if (open) {
            multiply_blocks_clmul(m_state, m_powers, rest, left);
            qor::hidden::aes_xor_counter_keystream(cipher, ctr, 4, rest, left);
        } else {
            encrypt_and_hash_ni(cipher, ctr, rest, left, m_state, m_powers);
        }
    }
    *m_counter += 128 * uint64_t(blocks);
    return true;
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
