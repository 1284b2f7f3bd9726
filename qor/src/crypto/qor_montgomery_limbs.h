// The Montgomery multiplication and squaring kernels over 64-bit limbs that RSA and the curves share.
#pragma once

#include "crypto/qor_constant_time.h"

#include <cstddef>
#include <cstdint>

namespace qor::math::montgomery::hidden
{
using u64 = uint64_t;
using u128 = unsigned __int128;

// -n^-1 mod 2^64 for odd n, by Newton's iteration.
inline u64 negated_inverse(u64 n) noexcept
{
    u64 x = n;
    for (int i = 0; i < 6; ++i)
        x *= 2 - n * x;
    return 0 - x;
}

// r = h + high 2^64L, less n once when that is at least n (h < 2n), chosen by mask rather than by branch.
inline void subtract_once(u64* r, const u64* h, u64 high, const u64* n, size_t L) noexcept
{
    u64 borrow = 0;
    for (size_t j = 0; j < L; ++j) {
        const u128 d = u128(h[j]) - n[j] - borrow;
        r[j] = u64(d);
        borrow = u64(d >> 64) & 1;
    }
    // high is 0 or 1; h is kept when the subtraction borrowed more than high holds.
    const u64 keep = constant_time::bit_mask(borrow & ~high & 1);
    for (size_t j = 0; j < L; ++j)
        r[j] = (h[j] & keep) | (r[j] & ~keep);
}

// t[0, 2L) = 2 t + the sum of a[i]^2 2^(128 i): the cross products of a square made whole.
inline void double_and_add_squares(u64* t, const u64* a, size_t L) noexcept
{
    u64 top = 0;
    for (size_t j = 0; j < 2 * L; ++j) {
        const u64 v = t[j];
        t[j] = v << 1 | top;
        top = v >> 63;
    }
    u64 carry = 0;
    for (size_t i = 0; i < L; ++i) {
        const u128 sq = u128(a[i]) * a[i];
        u128 s = u128(t[2 * i]) + u64(sq) + carry;
        t[2 * i] = u64(s);
        s = u128(t[2 * i + 1]) + u64(sq >> 64) + u64(s >> 64);
        t[2 * i + 1] = u64(s);
        carry = u64(s >> 64);
    }
}

// r = a b R^-1 mod n (CIOS); t holds at least L + 2 limbs of scratch. r may alias a or b. A non-zero Fixed
// is the limb count known at compile time, which lets the compiler unroll the common key sizes.
template <size_t Fixed>
void multiply_limbs(u64* r, const u64* a, const u64* b, const u64* n, u64 n0, size_t runtime_limbs, u64* t) noexcept
{
    const size_t L = Fixed != 0 ? Fixed : runtime_limbs;
    for (size_t j = 0; j < L + 2; ++j)
        t[j] = 0;
    for (size_t i = 0; i < L; ++i) {
        const u64 bi = b[i];
        u64 carry = 0;
        for (size_t j = 0; j < L; ++j) {
            const u128 s = u128(a[j]) * bi + t[j] + carry;
            t[j] = u64(s);
            carry = u64(s >> 64);
        }
        u128 s = u128(t[L]) + carry;
        t[L] = u64(s);
        t[L + 1] = u64(s >> 64);
        const u64 m = t[0] * n0;
        s = u128(m) * n[0] + t[0];
        carry = u64(s >> 64);
        for (size_t j = 1; j < L; ++j) {
            s = u128(m) * n[j] + t[j] + carry;
            t[j - 1] = u64(s);
            carry = u64(s >> 64);
        }
        s = u128(t[L]) + carry;
        t[L - 1] = u64(s);
        t[L] = t[L + 1] + u64(s >> 64);
    }
    subtract_once(r, t, t[L], n, L);
}

// r = a^2 R^-1 mod n: the square with each cross product once, then the reduction. t holds 2L + 1 limbs.
template <size_t Fixed>
void square_limbs(u64* r, const u64* a, const u64* n, u64 n0, size_t runtime_limbs, u64* t) noexcept
{
    const size_t L = Fixed != 0 ? Fixed : runtime_limbs;
    for (size_t j = 0; j < 2 * L + 1; ++j)
        t[j] = 0;
    for (size_t i = 0; i + 1 < L; ++i) {
        u64 carry = 0;
        for (size_t j = i + 1; j < L; ++j) {
            const u128 s = u128(a[i]) * a[j] + t[i + j] + carry;
            t[i + j] = u64(s);
            carry = u64(s >> 64);
        }
        t[i + L] = carry;
    }
    double_and_add_squares(t, a, L);
    // Reduction: clear the low L limbs one at a time.
    u64 high = 0;
    for (size_t i = 0; i < L; ++i) {
        const u64 m = t[i] * n0;
        u64 c = 0;
        for (size_t j = 0; j < L; ++j) {
            const u128 s = u128(m) * n[j] + t[i + j] + c;
            t[i + j] = u64(s);
            c = u64(s >> 64);
        }
        const u128 s = u128(t[i + L]) + c + high;
        t[i + L] = u64(s);
        high = u64(s >> 64);
    }
    subtract_once(r, t + L, high, n, L);
}

// The same two operations with BMI2 and ADX (two carry chains at once), for any limb count; t holds 2L + 1
// limbs. Only where adx_kernels_available().
bool adx_kernels_available() noexcept;
void multiply_limbs_adx(u64* r, const u64* a, const u64* b, const u64* n, u64 n0, size_t L, u64* t) noexcept;
void square_limbs_adx(u64* r, const u64* a, const u64* n, u64 n0, size_t L, u64* t) noexcept;
} // namespace qor::math::montgomery::hidden
