#include "crypto/qor_aes_xts.h"

#include "core/qor_byte_order.h"
#include "core/qor_cpu_features.h"
#include "core/qor_exception.h"
#include "core/qor_wipe.h"

#include <algorithm>
#include <cstring>
#include <immintrin.h>

namespace qor::block_cipher_mode_of_operation
{
namespace
{
// A whole 512-byte unit goes to the cipher in one call.
constexpr size_t batch_blocks = 32;

using u64 = uint64_t;

// A tweak as two little-endian 64-bit halves, so that the multiplication by alpha is two shifts.
struct tweak_value
{
    uint64_t low;
    uint64_t high;
};

inline void times_alpha(tweak_value& t) noexcept
{
    const uint64_t carry = t.high >> 63;
    t.high = t.high << 1 | t.low >> 63;
    t.low = t.low << 1 ^ (0x87 & (0 - carry));
}

// Eight doublings at once: the byte shifted out of the top comes back reduced by x^7 + x^2 + x + 1.
inline tweak_value times_alpha_8(tweak_value t) noexcept
{
    const uint64_t carry = t.high >> 56;
    return {t.low << 8 ^ carry ^ carry << 1 ^ carry << 2 ^ carry << 7, t.high << 8 | t.low >> 56};
}

inline void store_tweak(unsigned char* p, tweak_value t) noexcept
{
    byte_order::store_le<uint64_t>(p, t.low);
    byte_order::store_le<uint64_t>(p + 8, t.high);
}

inline tweak_value load_tweak(const unsigned char* p) noexcept
{
    return {byte_order::load_le<uint64_t>(p), byte_order::load_le<uint64_t>(p + 8)};
}

// The tweaks of a run of blocks, kept in a row so that whitening the run is one flat XOR.
// Only the rows written are wiped: the vector passes keep their tweaks elsewhere, and a 4 KiB unit is
// short enough for the whole area's wipe to show.
struct work_area
{
    unsigned char tweaks[batch_blocks][16];
    unsigned char block[16];
    tweak_value t;
    size_t rows_used = 0;
    work_area() noexcept = default;
    work_area(const work_area&) = delete;
    work_area& operator=(const work_area&) = delete;
    ~work_area()
    {
        hidden::wipe(tweaks, 16 * rows_used);
        hidden::wipe(block, sizeof block);
        hidden::wipe(&t, sizeof t);
    }
};

inline void xor_words(unsigned char* target, const unsigned char* source, size_t bytes) noexcept
{
    for (size_t i = 0; i < bytes; i += 8) {
        uint64_t a;
        uint64_t b;
        std::memcpy(&a, target + i, 8);
        std::memcpy(&b, source + i, 8);
        a ^= b;
        std::memcpy(target + i, &a, 8);
    }
}

inline void xor_16(unsigned char* target, const unsigned char* source) noexcept
{
    xor_words(target, source, 16);
}

void run_blocks(const aes_optimized2& key, bool decrypt, unsigned char* data, size_t count) noexcept
{
    if (decrypt)
        hidden::aes_decrypt_blocks(key, data, count);
    else
        hidden::aes_encrypt_blocks(key, data, count);
}

#define QOR_AES_TARGET __attribute__((target("aes,pclmul,sse4.1,ssse3")))

// t alpha on a vector: each 32-bit lane doubles, and the bit each loses is passed to the next lane,
// the top lane's folded back into the lowest byte by x^7 + x^2 + x + 1.
QOR_AES_TARGET inline __m128i times_alpha(__m128i t) noexcept
{
    const __m128i carries = _mm_shuffle_epi32(_mm_srai_epi32(t, 31), 0x93);
    return _mm_xor_si128(_mm_add_epi32(t, t), _mm_and_si128(carries, _mm_set_epi32(1, 1, 1, 0x87)));
}

template <bool Decrypt, int N>
QOR_AES_TARGET inline void crypt_ni(const aes_optimized2& key, __m128i* b) noexcept
{
    const auto* keys = reinterpret_cast<const __m128i*>(key.instruction_key(0));
    const int rounds = key.round_count();
    for (int j = 0; j < N; ++j)
        b[j] = _mm_xor_si128(b[j], _mm_loadu_si128(keys));
    for (int i = 1; i < rounds; ++i) {
        const __m128i k = _mm_loadu_si128(keys + i);
        for (int j = 0; j < N; ++j)
            b[j] = Decrypt ? _mm_aesdec_si128(b[j], k) : _mm_aesenc_si128(b[j], k);
    }
    const __m128i last = _mm_loadu_si128(keys + rounds);
    for (int j = 0; j < N; ++j)
        b[j] = Decrypt ? _mm_aesdeclast_si128(b[j], last) : _mm_aesenclast_si128(b[j], last);
}

// t alpha^8: the bytes move up one place and the byte shifted out of the top comes back as its
// carry-less product with x^7 + x^2 + x + 1.
QOR_AES_TARGET inline __m128i times_alpha_8(__m128i t) noexcept
{
    const __m128i top = _mm_srli_si128(t, 15);
    return _mm_xor_si128(_mm_slli_si128(t, 1), _mm_clmulepi64_si128(top, _mm_cvtsi32_si128(0x87), 0x00));
}

// A row of eight tweaks times alpha^8, two tweaks a step with AVX2 and without the carry-less
// multiply, which would hold an AES unit: the byte shifted out of each lane's top comes back as its
// product with x^7 + x^2 + x + 1 by shifts of the 16-bit word it lands in. Rows are 32-byte aligned.
__attribute__((target("avx2,aes,pclmul,sse4.1,ssse3"))) inline void
next_tweak_row_avx(const unsigned char* current, unsigned char* following) noexcept
{
    for (int j = 0; j < 8; j += 2) {
        const __m256i t = _mm256_load_si256(reinterpret_cast<const __m256i*>(current + 16 * j));
        const __m256i top = _mm256_bsrli_epi128(t, 15);
        const __m256i folded = _mm256_xor_si256(_mm256_xor_si256(top, _mm256_slli_epi16(top, 1)),
                                                _mm256_xor_si256(_mm256_slli_epi16(top, 2), _mm256_slli_epi16(top, 7)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(following + 16 * j),
                           _mm256_xor_si256(_mm256_bslli_epi128(t, 1), folded));
    }
}

// The whole blocks in one pass, eight at a time: the blocks whitened by their tweaks, run through the
// cipher and whitened again before they are stored. `tweak` ends as the next one. The blocks stay in
// registers; each tweak of the next run is the one eight blocks before it times alpha^8, eight
// independent steps while the cipher runs, into the second of two rows in memory, which are wiped at
// the end.
template <bool Decrypt, bool Avx>
QOR_AES_TARGET __attribute__((always_inline)) inline void whole_blocks_ni(const aes_optimized2& key, tweak_value& tweak,
                                                                          unsigned char* p, size_t count) noexcept
{
    __m128i t = _mm_set_epi64x((long long)tweak.high, (long long)tweak.low);
    auto* at = reinterpret_cast<__m128i*>(p);
    if (count >= 8) {
        const auto* keys = reinterpret_cast<const __m128i*>(key.instruction_key(0));
        const int rounds = key.round_count();
        alignas(32) unsigned char rows[2][8][16];
        tweak_value next = tweak;
        for (int j = 0; j < 8; ++j) {
            store_tweak(rows[0][j], next);
            times_alpha(next);
        }
        __m128i b[8];
        size_t run = 0;
        for (; count >= 8; count -= 8, at += 8, ++run) {
            const auto* current = reinterpret_cast<const __m128i*>(rows[run & 1]);
            auto* following = reinterpret_cast<__m128i*>(rows[(run + 1) & 1]);
            if constexpr (Avx) {
                next_tweak_row_avx(rows[run & 1][0], rows[(run + 1) & 1][0]);
            } else {
                for (int j = 0; j < 8; ++j)
                    _mm_store_si128(following + j, times_alpha_8(_mm_load_si128(current + j)));
            }
            // The tweaks join the first round key and the last one, so whitening costs no extra step.
            const __m128i k0 = _mm_loadu_si128(keys);
            for (int j = 0; j < 8; ++j)
                b[j] = _mm_xor_si128(_mm_loadu_si128(at + j), _mm_xor_si128(_mm_load_si128(current + j), k0));
            for (int i = 1; i < rounds; ++i) {
                const __m128i k = _mm_loadu_si128(keys + i);
                for (int j = 0; j < 8; ++j)
                    b[j] = Decrypt ? _mm_aesdec_si128(b[j], k) : _mm_aesenc_si128(b[j], k);
            }
            const __m128i last = _mm_loadu_si128(keys + rounds);
            for (int j = 0; j < 8; ++j) {
                const __m128i whitened = _mm_xor_si128(last, _mm_load_si128(current + j));
                _mm_storeu_si128(at + j,
                                 Decrypt ? _mm_aesdeclast_si128(b[j], whitened) : _mm_aesenclast_si128(b[j], whitened));
            }
        }
        t = _mm_load_si128(reinterpret_cast<const __m128i*>(rows[run & 1][0]));
        hidden::wipe(rows, sizeof rows);
    }
    for (; count != 0; --count, ++at) {
        __m128i one[1] = {_mm_xor_si128(_mm_loadu_si128(at), t)};
        crypt_ni<Decrypt, 1>(key, one);
        _mm_storeu_si128(at, _mm_xor_si128(one[0], t));
        t = times_alpha(t);
    }
    tweak.low = u64(_mm_cvtsi128_si64(t));
    tweak.high = u64(_mm_extract_epi64(t, 1));
}

// One copy of the 128-bit pass per instruction encoding: the AVX one where the tier has AVX2.
template <bool Decrypt>
QOR_AES_TARGET void whole_blocks_sse(const aes_optimized2& key, tweak_value& tweak, unsigned char* p,
                                     size_t count) noexcept
{
    whole_blocks_ni<Decrypt, false>(key, tweak, p, count);
}

template <bool Decrypt>
__attribute__((target("avx2,aes,pclmul,sse4.1,ssse3"))) void
whole_blocks_avx(const aes_optimized2& key, tweak_value& tweak, unsigned char* p, size_t count) noexcept
{
    whole_blocks_ni<Decrypt, true>(key, tweak, p, count);
}
#undef QOR_AES_TARGET

#define QOR_AES_WIDE_TARGET __attribute__((target("avx512f,avx512bw,vaes,vpclmulqdq,aes,pclmul,sse4.1,ssse3")))

// Sixteen blocks a round on 512-bit vectors, four per AES instruction: lane j of vector v holds the
// tweak of block 4v + j, and each round moves every lane on by alpha^16, a shift by two bytes with
// the sixteen bits shifted out folded back by a carry-less multiplication. Returns the blocks done
// and leaves `tweak` as the next one.
template <bool Decrypt>
QOR_AES_WIDE_TARGET size_t whole_blocks_wide(const aes_optimized2& key, tweak_value& tweak, unsigned char* p,
                                             size_t count) noexcept
{
    if (count < 16)
        return 0;
    const auto* keys = reinterpret_cast<const __m128i*>(key.instruction_key(0));
    const int rounds = key.round_count();
    __m512i k[15];
    for (int i = 0; i <= rounds; ++i)
        k[i] = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(keys + i));
    alignas(64) unsigned char first[16][16];
    __m128i t = _mm_set_epi64x((long long)tweak.high, (long long)tweak.low);
    for (int j = 0; j < 16; ++j) {
        _mm_store_si128(reinterpret_cast<__m128i*>(first[j]), t);
        t = times_alpha(t);
    }
    __m512i tweaks[4];
    for (int v = 0; v < 4; ++v)
        tweaks[v] = _mm512_load_si512(first[4 * v]);
    const __m512i polynomial = _mm512_set1_epi64(0x87);
    __m512i b[4];
    size_t done = 0;
    for (; count - done >= 16; done += 16) {
        unsigned char* at = p + 16 * done;
        for (int v = 0; v < 4; ++v)
            b[v] = _mm512_xor_si512(_mm512_xor_si512(_mm512_loadu_si512(at + 64 * v), tweaks[v]), k[0]);
        for (int i = 1; i < rounds; ++i)
            for (int v = 0; v < 4; ++v)
                b[v] = Decrypt ? _mm512_aesdec_epi128(b[v], k[i]) : _mm512_aesenc_epi128(b[v], k[i]);
        for (int v = 0; v < 4; ++v) {
            b[v] = Decrypt ? _mm512_aesdeclast_epi128(b[v], k[rounds]) : _mm512_aesenclast_epi128(b[v], k[rounds]);
            _mm512_storeu_si512(at + 64 * v, _mm512_xor_si512(b[v], tweaks[v]));
            const __m512i top = _mm512_bsrli_epi128(tweaks[v], 14);
            tweaks[v] =
                _mm512_xor_si512(_mm512_bslli_epi128(tweaks[v], 2), _mm512_clmulepi64_epi128(top, polynomial, 0x00));
        }
    }
    // The next tweak is lane 0 of the first vector.
    _mm512_store_si512(first[0], tweaks[0]);
    tweak = load_tweak(first[0]);
    hidden::wipe(first, sizeof first);
    hidden::wipe(tweaks, sizeof tweaks);
    return done;
}
#undef QOR_AES_WIDE_TARGET

#define QOR_AES_VAES_TARGET __attribute__((target("avx2,vaes,vpclmulqdq,aes,pclmul,sse4.1,ssse3")))

// Sixteen blocks a round on 256-bit vectors, two per AES instruction: lane j of vector v holds the
// tweak of block 2v + j, and each round moves every lane on by alpha^16 as the 512-bit form does.
// Returns the blocks done and leaves `tweak` as the next one.
template <bool Decrypt>
QOR_AES_VAES_TARGET size_t whole_blocks_vaes(const aes_optimized2& key, tweak_value& tweak, unsigned char* p,
                                             size_t count) noexcept
{
    if (count < 16)
        return 0;
    const unsigned char* keys = key.instruction_key(0);
    const int rounds = key.round_count();
    // The run's tweaks in memory (the registers hold the blocks), wiped at the end.
    alignas(32) unsigned char tweaks[16][16];
    __m128i t = _mm_set_epi64x((long long)tweak.high, (long long)tweak.low);
    for (int j = 0; j < 16; ++j) {
        _mm_store_si128(reinterpret_cast<__m128i*>(tweaks[j]), t);
        t = times_alpha(t);
    }
    auto* const tweak_pairs = reinterpret_cast<__m256i*>(tweaks);
    const __m256i polynomial = _mm256_set1_epi64x(0x87);
    __m256i b[8];
    size_t done = 0;
    for (; count - done >= 16; done += 16) {
        unsigned char* at = p + 16 * done;
        const __m256i k0 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(keys)));
        for (int v = 0; v < 8; ++v)
            b[v] = _mm256_xor_si256(
                _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 * v)), tweak_pairs[v]),
                k0);
        for (int i = 1; i < rounds; ++i) {
            const __m256i k =
                _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 16 * i)));
            for (int v = 0; v < 8; ++v)
                b[v] = Decrypt ? _mm256_aesdec_epi128(b[v], k) : _mm256_aesenc_epi128(b[v], k);
        }
        const __m256i last =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 16 * rounds)));
        for (int v = 0; v < 8; ++v) {
            // The tweak joins the last round key, as in the 128-bit pass.
            const __m256i tv = tweak_pairs[v];
            const __m256i whitened = _mm256_xor_si256(last, tv);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 32 * v),
                                Decrypt ? _mm256_aesdeclast_epi128(b[v], whitened)
                                        : _mm256_aesenclast_epi128(b[v], whitened));
            tweak_pairs[v] = _mm256_xor_si256(_mm256_bslli_epi128(tv, 2),
                                              _mm256_clmulepi64_epi128(_mm256_bsrli_epi128(tv, 14), polynomial, 0x00));
        }
    }
    // The next tweak is lane 0 of the first vector.
    tweak = load_tweak(tweaks[0]);
    hidden::wipe(tweaks, sizeof tweaks);
    return done;
}
#undef QOR_AES_VAES_TARGET
} // namespace

void xts<aes_optimized2>::multiply_by_alpha(array_ref<unsigned char> value) noexcept
{
    unsigned char carry = 0;
    for (int i = 0; i < 16; ++i) {
        const unsigned char next = static_cast<unsigned char>(value[i] >> 7);
        value[i] = static_cast<unsigned char>((value[i] << 1) | carry);
        carry = next;
    }
    if (carry)
        value[0] ^= 0x87;
}

template <bool Decrypt>
void xts<aes_optimized2>::process(array_ref<unsigned char> data_unit, array_const_ref<unsigned char> tweak) const
{
    throw_general_exception_if(tweak.size() > 16, "tweak.size() > 16", QOR_LOCATION);
    throw_general_exception_if(data_unit_length < 16 || data_unit.size() != data_unit_length,
                               "data_unit.size() != data_unit_length", QOR_LOCATION);
    work_area work;
    unsigned char* const t = work.block;
    std::memset(t, 0, 16);
    if (!tweak.empty())
        std::memcpy(t, tweak.data(), size_t(tweak.size()));
    tweak_key.encrypt_block_in_place(array_ref<unsigned char>(t, 16));
    work.t = load_tweak(t);

    unsigned char* p = data_unit.data();
    const size_t partial = size_t(data_unit.size()) % 16;
    // With a partial block at the end, the last whole block is held back for the stealing step.
    size_t whole = size_t(data_unit.size()) / 16 - (partial != 0 ? 1 : 0);
    if (whole != 0 && hidden::aes_acceleration_enabled()) {
        const hidden::aes_kernels kernels = hidden::aes_kernels_taken();
        const size_t wide_blocks =
            kernels == hidden::aes_kernels::vaes512   ? whole_blocks_wide<Decrypt>(data_key, work.t, p, whole)
            : kernels == hidden::aes_kernels::vaes256 ? whole_blocks_vaes<Decrypt>(data_key, work.t, p, whole)
                                                      : 0;
        p += 16 * wide_blocks;
        whole -= wide_blocks;
        if (whole != 0 && hidden::processor_features().avx2)
            whole_blocks_avx<Decrypt>(data_key, work.t, p, whole);
        else if (whole != 0)
            whole_blocks_sse<Decrypt>(data_key, work.t, p, whole);
        p += 16 * whole;
        whole = 0;
    }
    while (whole != 0) {
        const size_t run = whole < batch_blocks ? whole : batch_blocks;
        work.rows_used = batch_blocks;
        // Eight serial doublings, then each tweak from the one eight places back: independent steps.
        const size_t serial = run < 8 ? run : 8;
        for (size_t j = 0; j < serial; ++j) {
            store_tweak(work.tweaks[j], work.t);
            times_alpha(work.t);
        }
        for (size_t j = 8; j < run; ++j)
            store_tweak(work.tweaks[j], times_alpha_8(load_tweak(work.tweaks[j - 8])));
        if (run > 8) {
            work.t = load_tweak(work.tweaks[run - 1]);
            times_alpha(work.t);
        }
        xor_words(p, work.tweaks[0], 16 * run);
        run_blocks(data_key, Decrypt, p, run);
        xor_words(p, work.tweaks[0], 16 * run);
        p += 16 * run;
        whole -= run;
    }
    if (partial == 0)
        return;

    // Ciphertext stealing over the last whole block and the m = partial bytes after it. Encryption
    // uses T for the whole block and T*alpha for the completed one; decryption the other way round.
    work.rows_used = std::max<size_t>(work.rows_used, 2);
    unsigned char* const current = work.tweaks[0];
    store_tweak(current, work.t);
    times_alpha(work.t);
    unsigned char* const next = work.tweaks[1];
    store_tweak(next, work.t);
    unsigned char* const first_tweak = Decrypt ? next : current;
    unsigned char* const second_tweak = Decrypt ? current : next;
    unsigned char* const tail = p + 16;

    std::memcpy(work.block, p, 16);
    xor_16(work.block, first_tweak);
    run_blocks(data_key, Decrypt, work.block, 1);
    xor_16(work.block, first_tweak);
    // work.block is CC (or PP); its first m bytes become the final partial block.
    unsigned char stolen[16];
    std::memcpy(stolen, tail, partial);
    std::memcpy(tail, work.block, partial);
    std::memcpy(work.block, stolen, partial);
    hidden::wipe(stolen, sizeof stolen);
    xor_16(work.block, second_tweak);
    run_blocks(data_key, Decrypt, work.block, 1);
    xor_16(work.block, second_tweak);
    std::memcpy(p, work.block, 16);
}

void xts<aes_optimized2>::encrypt(array_ref<unsigned char> data_unit, array_const_ref<unsigned char> tweak) const
{
    process<false>(data_unit, tweak);
}

void xts<aes_optimized2>::decrypt(array_ref<unsigned char> data_unit, array_const_ref<unsigned char> tweak) const
{
    process<true>(data_unit, tweak);
}
} // namespace qor::block_cipher_mode_of_operation
