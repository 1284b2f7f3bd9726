#include "core/qor_cpu_features.h"
#include "crypto/qor_constant_time.h"
#include "crypto/qor_montgomery_limbs.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qor::math::montgomery::hidden
{
namespace
{
constexpr u64 digit_mask = (u64(1) << 52) - 1;

// The carries of the lanes passed up from digit to digit, so that every digit is below 2^52 again.
void normalize(u64* r, const u64* t, size_t digits) noexcept
{
    u64 up = 0;
    for (size_t j = 0; j < digits; ++j) {
        const u64 v = t[j] + up;
        r[j] = v & digit_mask;
        up = v >> 52;
    }
}
} // namespace

void to_radix_52(const u64* limbs, int limb_count, u64* digits, int digit_count) noexcept
{
    for (int j = 0; j < digit_count; ++j) {
        const int bit = 52 * j;
        const int i = bit / 64;
        const int shift = bit % 64;
        u64 v = i < limb_count ? limbs[i] >> shift : 0;
        if (shift > 12 && i + 1 < limb_count)
            v |= limbs[i + 1] << (64 - shift);
        digits[j] = v & digit_mask;
    }
}

void from_radix_52(const u64* digits, int digit_count, u64* limbs, int limb_count) noexcept
{
    for (int i = 0; i < limb_count; ++i)
        limbs[i] = 0;
    for (int j = 0; j < digit_count; ++j) {
        const int bit = 52 * j;
        const int i = bit / 64;
        const int shift = bit % 64;
        if (i < limb_count)
            limbs[i] |= digits[j] << shift;
        if (shift > 12 && i + 1 < limb_count)
            limbs[i + 1] |= digits[j] >> (64 - shift);
    }
}

#if defined(__x86_64__)
namespace
{
#define QOR_IFMA_TARGET __attribute__((target("avx512f,avx512vl,avx512ifma")))

// Count independent products at once, one Montgomery step per digit of b: the accumulators gain
// a b[i] and y n for the y that clears their lowest digit, then move down one digit. The lowest digit
// is kept exactly in a scalar, with the whole products a[0] b[i] and n[0] y, so that the next y waits
// only for the one lane that the move brings down; the vector's lowest lane is left behind. Independent
// products interleave, so that one's latency hides behind the other's work. The operands' tails are
// read by masked loads, which never touch memory past the last digit.
template <size_t D, size_t Count>
QOR_IFMA_TARGET inline void multiply_52(u64* const (&r)[Count], const u64* const (&a)[Count],
                                        const u64* const (&b)[Count], const u64* const (&n)[Count],
                                        const u64 (&k0)[Count]) noexcept
{
    using u128 = unsigned __int128;
    constexpr size_t V = (D + 7) / 8;
    constexpr __mmask8 tail = D % 8 == 0 ? __mmask8(0xFF) : __mmask8((1u << (D % 8)) - 1);
    __m512i av[Count][V], nv[Count][V], acc[Count][V];
    u64 low[Count];
    for (size_t c = 0; c < Count; ++c) {
        low[c] = 0;
        for (size_t k = 0; k < V; ++k) {
            const __mmask8 m = k == V - 1 ? tail : __mmask8(0xFF);
            av[c][k] = _mm512_maskz_loadu_epi64(m, a[c] + 8 * k);
            nv[c][k] = _mm512_maskz_loadu_epi64(m, n[c] + 8 * k);
            acc[c][k] = _mm512_setzero_si512();
        }
    }
    const __m512i zero = _mm512_setzero_si512();
    for (size_t i = 0; i < D; ++i) {
        __m512i bi[Count], yi[Count];
        for (size_t c = 0; c < Count; ++c) {
            const u64 b_digit = b[c][i];
            u128 t = u128(low[c]) + u128(a[c][0]) * b_digit;
            const u64 y = (u64(t) * k0[c]) & digit_mask;
            t += u128(n[c][0]) * y;
            // What the cleared digit passes up, the high halves of both products included.
            low[c] = u64(t >> 52);
            bi[c] = _mm512_set1_epi64((long long)b_digit);
            yi[c] = _mm512_set1_epi64((long long)y);
        }
        for (size_t c = 0; c < Count; ++c)
            for (size_t k = 0; k < V; ++k) {
                acc[c][k] = _mm512_madd52lo_epu64(acc[c][k], av[c][k], bi[c]);
                acc[c][k] = _mm512_madd52lo_epu64(acc[c][k], nv[c][k], yi[c]);
            }
        for (size_t c = 0; c < Count; ++c) {
            // The masked forms, whose unmasked ones GCC's headers build from an undefined value.
            for (size_t k = 0; k + 1 < V; ++k)
                acc[c][k] = _mm512_maskz_alignr_epi64(0xFF, acc[c][k + 1], acc[c][k], 1);
            acc[c][V - 1] = _mm512_maskz_alignr_epi64(0xFF, zero, acc[c][V - 1], 1);
            low[c] += u64(_mm_cvtsi128_si64(_mm512_maskz_extracti32x4_epi32(0xF, acc[c][0], 0)));
            // The high halves belong one digit up, which the move down has just made the same lane;
            // lane 0's are in the scalar already.
            for (size_t k = 0; k < V; ++k) {
                acc[c][k] = _mm512_madd52hi_epu64(acc[c][k], av[c][k], bi[c]);
                acc[c][k] = _mm512_madd52hi_epu64(acc[c][k], nv[c][k], yi[c]);
            }
        }
    }
    alignas(64) u64 t[8 * V];
    for (size_t c = 0; c < Count; ++c) {
        for (size_t k = 0; k < V; ++k)
            _mm512_store_si512(t + 8 * k, acc[c][k]);
        t[0] = low[c];
        normalize(r[c], t, D);
    }
    for (size_t k = 0; k < V; ++k)
        _mm512_store_si512(t + 8 * k, zero);
}

// out = entry `index` of a table of 52-bit-digit entries: every entry read whole, kept by a mask.
template <size_t D>
QOR_IFMA_TARGET void lookup_52(u64* out, const u64* table, size_t entries, size_t index) noexcept
{
    constexpr size_t V = (D + 7) / 8;
    constexpr __mmask8 tail = D % 8 == 0 ? __mmask8(0xFF) : __mmask8((1u << (D % 8)) - 1);
    __m512i acc[V];
    for (size_t k = 0; k < V; ++k)
        acc[k] = _mm512_setzero_si512();
    for (size_t e = 0; e < entries; ++e) {
        const __m512i keep = _mm512_set1_epi64((long long)constant_time::equal_mask(e, index));
        for (size_t k = 0; k < V; ++k)
            acc[k] = _mm512_or_si512(acc[k],
                                     _mm512_and_si512(keep, _mm512_maskz_loadu_epi64(k == V - 1 ? tail : __mmask8(0xFF),
                                                                                     table + e * D + 8 * k)));
    }
    for (size_t k = 0; k < V; ++k)
        _mm512_mask_storeu_epi64(out + 8 * k, k == V - 1 ? tail : __mmask8(0xFF), acc[k]);
}
#undef QOR_IFMA_TARGET
} // namespace

bool ifma_kernels_available() noexcept
{
    return qor::hidden::processor_features().avx512ifma;
}

void multiply_52_ifma(u64* r, const u64* a, const u64* b, const u64* n, u64 k0, int digits) noexcept
{
    u64* const rs[1] = {r};
    const u64* const as[1] = {a};
    const u64* const bs[1] = {b};
    const u64* const ns[1] = {n};
    const u64 ks[1] = {k0};
    switch (digits) {
    case 20:
        return multiply_52<20, 1>(rs, as, bs, ns, ks);
    case 40:
        return multiply_52<40, 1>(rs, as, bs, ns, ks);
    default:
        return multiply_52<60, 1>(rs, as, bs, ns, ks);
    }
}

void lookup_52_ifma(u64* out, const u64* table, size_t entries, int digits, size_t index) noexcept
{
    switch (digits) {
    case 20:
        return lookup_52<20>(out, table, entries, index);
    case 40:
        return lookup_52<40>(out, table, entries, index);
    default:
        return lookup_52<60>(out, table, entries, index);
    }
}

void multiply_52_pair_ifma(u64* r1, const u64* a1, const u64* b1, const u64* n1, u64 k1, u64* r2, const u64* a2,
                           const u64* b2, const u64* n2, u64 k2, int digits) noexcept
{
    u64* const rs[2] = {r1, r2};
    const u64* const as[2] = {a1, a2};
    const u64* const bs[2] = {b1, b2};
    const u64* const ns[2] = {n1, n2};
    const u64 ks[2] = {k1, k2};
    if (digits == 20)
        return multiply_52<20, 2>(rs, as, bs, ns, ks);
    return multiply_52<40, 2>(rs, as, bs, ns, ks);
}
#else
bool ifma_kernels_available() noexcept
{
    return false;
}

void multiply_52_ifma(u64*, const u64*, const u64*, const u64*, u64, int) noexcept {}

void lookup_52_ifma(u64*, const u64*, size_t, int, size_t) noexcept {}

void multiply_52_pair_ifma(u64*, const u64*, const u64*, const u64*, u64, u64*, const u64*, const u64*, const u64*, u64,
                           int) noexcept
{
}
#endif
} // namespace qor::math::montgomery::hidden
