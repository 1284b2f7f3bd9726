// The Montgomery multiplication and squaring kernels over 64-bit limbs that RSA and the curves share.
#pragma once

#include "crypto/qor_constant_time.h"

#include <cstddef>
#include <cstdint>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qor::math::montgomery::hidden
{
using u64 = uint64_t;
using u128 = unsigned __int128;

// Add and subtract with carry as the compiler chains them into ADC and SBB: plain instructions that
// every x86-64 has.
using carry = unsigned char;

[[gnu::always_inline]] inline carry add_carry(carry c, u64 a, u64 b, u64& out) noexcept
{
#if defined(__x86_64__)
    unsigned long long o;
    c = _addcarry_u64(c, a, b, &o);
    out = o;
    return c;
#else
    const u128 s = u128(a) + b + c;
    out = u64(s);
    return carry(s >> 64);
#endif
}

[[gnu::always_inline]] inline carry subtract_borrow(carry c, u64 a, u64 b, u64& out) noexcept
{
#if defined(__x86_64__)
    unsigned long long o;
    c = _subborrow_u64(c, a, b, &o);
    out = o;
    return c;
#else
    const u128 d = u128(a) - b - c;
    out = u64(d);
    return carry(d >> 64) & 1;
#endif
}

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
    u64 high = 0;
    for (size_t i = 0; i < L; ++i) {
        const u128 sq = u128(a[i]) * a[i];
        u128 s = u128(t[2 * i]) + u64(sq) + high;
        t[2 * i] = u64(s);
        s = u128(t[2 * i + 1]) + u64(sq >> 64) + u64(s >> 64);
        t[2 * i + 1] = u64(s);
        high = u64(s >> 64);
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
        u64 high = 0;
        for (size_t j = 0; j < L; ++j) {
            const u128 s = u128(a[j]) * bi + t[j] + high;
            t[j] = u64(s);
            high = u64(s >> 64);
        }
        u128 s = u128(t[L]) + high;
        t[L] = u64(s);
        t[L + 1] = u64(s >> 64);
        const u64 m = t[0] * n0;
        s = u128(m) * n[0] + t[0];
        high = u64(s >> 64);
        for (size_t j = 1; j < L; ++j) {
            s = u128(m) * n[j] + t[j] + high;
            t[j - 1] = u64(s);
            high = u64(s >> 64);
        }
        s = u128(t[L]) + high;
        t[L - 1] = u64(s);
        t[L] = t[L + 1] + u64(s >> 64);
    }
    subtract_once(r, t, t[L], n, L);
}

// r = t R^-1 mod n for a t of 2L limbs below n R, which it overwrites: the low L limbs cleared one at a time.
inline void reduce_limbs(u64* r, u64* t, const u64* n, u64 n0, size_t L) noexcept
{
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

// r = a^2 R^-1 mod n: the square with each cross product once, then the reduction. t holds 2L + 1 limbs.
template <size_t Fixed>
void square_limbs(u64* r, const u64* a, const u64* n, u64 n0, size_t runtime_limbs, u64* t) noexcept
{
    const size_t L = Fixed != 0 ? Fixed : runtime_limbs;
    for (size_t j = 0; j < 2 * L + 1; ++j)
        t[j] = 0;
    for (size_t i = 0; i + 1 < L; ++i) {
        u64 high = 0;
        for (size_t j = i + 1; j < L; ++j) {
            const u128 s = u128(a[i]) * a[j] + t[i + j] + high;
            t[i + j] = u64(s);
            high = u64(s >> 64);
        }
        t[i + L] = high;
    }
    double_and_add_squares(t, a, L);
    reduce_limbs(r, t, n, n0, L);
}

#if defined(__x86_64__)
// The first row of a 4-limb product into c0..c4, with c5 zeroed for the carries to come.
#define QOR_MONTGOMERY4_FIRST_ROW                                                                                      \
    "mov 0(%[b]), %%rdx\n\t"                                                                                           \
    "mulx 0(%[a]), %[c0], %[c1]\n\t"                                                                                   \
    "mulx 8(%[a]), %[lo], %[c2]\n\t"                                                                                   \
    "add %[lo], %[c1]\n\t"                                                                                             \
    "mulx 16(%[a]), %[lo], %[c3]\n\t"                                                                                  \
    "adc %[lo], %[c2]\n\t"                                                                                             \
    "mulx 24(%[a]), %[lo], %[c4]\n\t"                                                                                  \
    "adc %[lo], %[c3]\n\t"                                                                                             \
    "adc $0, %[c4]\n\t"                                                                                                \
    "xor %k[c5], %k[c5]\n\t"

// One row of a 4-limb product: A0..A4 gain a b[i] (the low halves on the CF chain, the high ones on OF)
// and F takes the carries out of A4. The P-256 kernels use it too.
#define QOR_MONTGOMERY4_PRODUCT_ROW(offset, A0, A1, A2, A3, A4, F)                                                     \
    "mov " offset "(%[b]), %%rdx\n\t"                                                                                  \
    "xor %k[zero], %k[zero]\n\t"                                                                                       \
    "mulx 0(%[a]), %[lo], %[hi]\n\t"                                                                                   \
    "adcx %[lo], %[" A0 "]\n\t"                                                                                        \
    "adox %[hi], %[" A1 "]\n\t"                                                                                        \
    "mulx 8(%[a]), %[lo], %[hi]\n\t"                                                                                   \
    "adcx %[lo], %[" A1 "]\n\t"                                                                                        \
    "adox %[hi], %[" A2 "]\n\t"                                                                                        \
    "mulx 16(%[a]), %[lo], %[hi]\n\t"                                                                                  \
    "adcx %[lo], %[" A2 "]\n\t"                                                                                        \
    "adox %[hi], %[" A3 "]\n\t"                                                                                        \
    "mulx 24(%[a]), %[lo], %[hi]\n\t"                                                                                  \
    "adcx %[lo], %[" A3 "]\n\t"                                                                                        \
    "adox %[hi], %[" A4 "]\n\t"                                                                                        \
    "mov %[zero], %[" F "]\n\t"                                                                                        \
    "adcx %[zero], %[" A4 "]\n\t"                                                                                      \
    "adox %[zero], %[" F "]\n\t"                                                                                       \
    "adcx %[zero], %[" F "]\n\t"

// One reduction step: m = A0 n0, and A0..A4 with F gain m n, which clears A0.
#define QOR_MONTGOMERY4_REDUCE_STEP(A0, A1, A2, A3, A4, F)                                                             \
    "mov %[" A0 "], %%rdx\n\t"                                                                                         \
    "imul %[n0], %%rdx\n\t"                                                                                            \
    "xor %k[zero], %k[zero]\n\t"                                                                                       \
    "mulx 0(%[n]), %[lo], %[hi]\n\t"                                                                                   \
    "adcx %[lo], %[" A0 "]\n\t"                                                                                        \
    "adox %[hi], %[" A1 "]\n\t"                                                                                        \
    "mulx 8(%[n]), %[lo], %[hi]\n\t"                                                                                   \
    "adcx %[lo], %[" A1 "]\n\t"                                                                                        \
    "adox %[hi], %[" A2 "]\n\t"                                                                                        \
    "mulx 16(%[n]), %[lo], %[hi]\n\t"                                                                                  \
    "adcx %[lo], %[" A2 "]\n\t"                                                                                        \
    "adox %[hi], %[" A3 "]\n\t"                                                                                        \
    "mulx 24(%[n]), %[lo], %[hi]\n\t"                                                                                  \
    "adcx %[lo], %[" A3 "]\n\t"                                                                                        \
    "adox %[hi], %[" A4 "]\n\t"                                                                                        \
    "adcx %[zero], %[" A4 "]\n\t"                                                                                      \
    "adox %[zero], %[" F "]\n\t"                                                                                       \
    "adcx %[zero], %[" F "]\n\t"

// r = a b R^-1 mod n for four limbs with MULX, ADCX and ADOX, product and reduction interleaved one
// limb of b at a time; any odd n, a and b below it, r may be a or b. The final subtraction chooses
// by CMOV. Only where adx_kernels_available(). The result's address waits in memory until a's register
// is free, so that builds that keep a frame pointer still have registers for the rest.
[[gnu::always_inline]] inline void multiply_4_adx(u64* r, const u64* a, const u64* b, const u64* n, u64 n0) noexcept
{
    u64 c0, c1, c2, c3, c4, c5, lo, hi, zero;
    // clang-format off
    __asm__ volatile(
        QOR_MONTGOMERY4_FIRST_ROW
        QOR_MONTGOMERY4_REDUCE_STEP("c0", "c1", "c2", "c3", "c4", "c5")
        QOR_MONTGOMERY4_PRODUCT_ROW("8", "c1", "c2", "c3", "c4", "c5", "c0")
        QOR_MONTGOMERY4_REDUCE_STEP("c1", "c2", "c3", "c4", "c5", "c0")
        QOR_MONTGOMERY4_PRODUCT_ROW("16", "c2", "c3", "c4", "c5", "c0", "c1")
        QOR_MONTGOMERY4_REDUCE_STEP("c2", "c3", "c4", "c5", "c0", "c1")
        QOR_MONTGOMERY4_PRODUCT_ROW("24", "c3", "c4", "c5", "c0", "c1", "c2")
        QOR_MONTGOMERY4_REDUCE_STEP("c3", "c4", "c5", "c0", "c1", "c2")
        // The result (c4, c5, c0, c1) with the carry c2, less n unless that borrows.
        "mov %[c4], %[lo]\n\t"
        "mov %[c5], %[hi]\n\t"
        "mov %[c0], %%rdx\n\t"
        "mov %[c1], %[zero]\n\t"
        "sub 0(%[n]), %[lo]\n\t"
        "sbb 8(%[n]), %[hi]\n\t"
        "sbb 16(%[n]), %%rdx\n\t"
        "sbb 24(%[n]), %[zero]\n\t"
        "sbb $0, %[c2]\n\t"
        "cmovc %[c4], %[lo]\n\t"
        "cmovc %[c5], %[hi]\n\t"
        "cmovc %[c0], %%rdx\n\t"
        "cmovc %[c1], %[zero]\n\t"
        "mov %[r], %[a]\n\t"
        "mov %[lo], 0(%[a])\n\t"
        "mov %[hi], 8(%[a])\n\t"
        "mov %%rdx, 16(%[a])\n\t"
        "mov %[zero], 24(%[a])\n\t"
        : [c0] "=&r"(c0), [c1] "=&r"(c1), [c2] "=&r"(c2), [c3] "=&r"(c3), [c4] "=&r"(c4), [c5] "=&r"(c5),
          [lo] "=&r"(lo), [hi] "=&r"(hi), [zero] "=&r"(zero), [a] "+&r"(a)
        : [r] "m"(r), [b] "r"(b), [n] "r"(n), [n0] "m"(n0)
        : "rdx", "cc", "memory");
    // clang-format on
}
#undef QOR_MONTGOMERY4_REDUCE_STEP

#if !defined(__clang__)
// Doubles the cross products in t1..t6 into t1..t7, for both square kernels.
#define QOR_MONTGOMERY4_DOUBLE_CROSS                                                                                   \
    "xor %k[t7], %k[t7]\n\t"                                                                                           \
    "add %[t1], %[t1]\n\t"                                                                                             \
    "adc %[t2], %[t2]\n\t"                                                                                             \
    "adc %[t3], %[t3]\n\t"                                                                                             \
    "adc %[t4], %[t4]\n\t"                                                                                             \
    "adc %[t5], %[t5]\n\t"                                                                                             \
    "adc %[t6], %[t6]\n\t"                                                                                             \
    "adc $0, %[t7]\n\t"

// The eight limbs of a 4-limb square into t0..t7: the cross products once, doubled, then the squares
// added. A names the register that holds the address of the limbs; lo, hi and zero are scratch. The P-256
// kernels use it too.
#define QOR_MONTGOMERY4_SQUARE(A)                                                                                      \
    "mov 0(%[" A "]), %%rdx\n\t"                                                                                       \
    "mulx 8(%[" A "]), %[t1], %[t2]\n\t"                                                                               \
    "mulx 16(%[" A "]), %[lo], %[t3]\n\t"                                                                              \
    "add %[lo], %[t2]\n\t"                                                                                             \
    "mulx 24(%[" A "]), %[lo], %[t4]\n\t"                                                                              \
    "adc %[lo], %[t3]\n\t"                                                                                             \
    "adc $0, %[t4]\n\t"                                                                                                \
    "mov 8(%[" A "]), %%rdx\n\t"                                                                                       \
    "xor %k[zero], %k[zero]\n\t"                                                                                       \
    "mulx 16(%[" A "]), %[lo], %[hi]\n\t"                                                                              \
    "adcx %[lo], %[t3]\n\t"                                                                                            \
    "adox %[hi], %[t4]\n\t"                                                                                            \
    "mulx 24(%[" A "]), %[lo], %[t5]\n\t"                                                                              \
    "adcx %[lo], %[t4]\n\t"                                                                                            \
    "adox %[zero], %[t5]\n\t"                                                                                          \
    "adcx %[zero], %[t5]\n\t"                                                                                          \
    "mov 16(%[" A "]), %%rdx\n\t"                                                                                      \
    "mulx 24(%[" A "]), %[lo], %[t6]\n\t"                                                                              \
    "add %[lo], %[t5]\n\t"                                                                                             \
    "adc $0, %[t6]\n\t" QOR_MONTGOMERY4_DOUBLE_CROSS "mov 0(%[" A "]), %%rdx\n\t"                                      \
    "mulx %%rdx, %[t0], %[hi]\n\t"                                                                                     \
    "add %[hi], %[t1]\n\t"                                                                                             \
    "mov 8(%[" A "]), %%rdx\n\t"                                                                                       \
    "mulx %%rdx, %[lo], %[hi]\n\t"                                                                                     \
    "adc %[lo], %[t2]\n\t"                                                                                             \
    "adc %[hi], %[t3]\n\t"                                                                                             \
    "mov 16(%[" A "]), %%rdx\n\t"                                                                                      \
    "mulx %%rdx, %[lo], %[hi]\n\t"                                                                                     \
    "adc %[lo], %[t4]\n\t"                                                                                             \
    "adc %[hi], %[t5]\n\t"                                                                                             \
    "mov 24(%[" A "]), %%rdx\n\t"                                                                                      \
    "mulx %%rdx, %[lo], %[hi]\n\t"                                                                                     \
    "adc %[lo], %[t6]\n\t"                                                                                             \
    "adc %[hi], %[t7]\n\t"

// One reduction step of the square on the window W0..W3: m = W0 n0, and W0..W3 with the fresh W4 gain m n,
// which clears W0. W + m n stays below 2^320, so W4 takes the top without a further carry.
#define QOR_MONTGOMERY4_WINDOW_STEP(W0, W1, W2, W3, W4)                                                                \
    "mov %[" W0 "], %%rdx\n\t"                                                                                         \
    "imul %[n0], %%rdx\n\t"                                                                                            \
    "xor %k[zero], %k[zero]\n\t"                                                                                       \
    "mulx 0(%[ptr]), %[lo], %[hi]\n\t"                                                                                 \
    "adcx %[lo], %[" W0 "]\n\t"                                                                                        \
    "adox %[hi], %[" W1 "]\n\t"                                                                                        \
    "mulx 8(%[ptr]), %[lo], %[hi]\n\t"                                                                                 \
    "adcx %[lo], %[" W1 "]\n\t"                                                                                        \
    "adox %[hi], %[" W2 "]\n\t"                                                                                        \
    "mulx 16(%[ptr]), %[lo], %[hi]\n\t"                                                                                \
    "adcx %[lo], %[" W2 "]\n\t"                                                                                        \
    "adox %[hi], %[" W3 "]\n\t"                                                                                        \
    "mulx 24(%[ptr]), %[lo], %[" W4 "]\n\t"                                                                            \
    "adcx %[lo], %[" W3 "]\n\t"                                                                                        \
    "adox %[zero], %[" W4 "]\n\t"                                                                                      \
    "adcx %[zero], %[" W4 "]\n\t"

// r = a^2 R^-1 mod n for four limbs, any odd n and a below it, r may be a: the eight limbs of the square,
// the low half reduced in a window of four registers, the
// high half added and n subtracted unless that borrows (by CMOV). The reduced low half is at most n and the
// high half below it, so one subtraction serves. One register walks a, then n, then r, whose addresses
// wait in memory, and the high half waits there during the reduction, so that builds that keep a frame
// pointer still have registers for the rest. Only where
// adx_kernels_available(); clang cannot find the registers, and its builds multiply instead.
[[gnu::always_inline]] inline void square_4_adx(u64* r, const u64* a, const u64* n, u64 n0) noexcept
{
    u64 t0, t1, t2, t3, t4, t5, t6, t7, lo, hi, zero, ptr, h4, h5, h6, h7;
    // clang-format off
    __asm__ volatile(
        "mov %[a], %[ptr]\n\t"
        QOR_MONTGOMERY4_SQUARE("ptr")
        // The high half waits in memory, which frees its registers for the reduction.
        "mov %[t4], %[h4]\n\t"
        "mov %[t5], %[h5]\n\t"
        "mov %[t6], %[h6]\n\t"
        "mov %[t7], %[h7]\n\t"
        "mov %[n], %[ptr]\n\t"
        QOR_MONTGOMERY4_WINDOW_STEP("t0", "t1", "t2", "t3", "t4")
        QOR_MONTGOMERY4_WINDOW_STEP("t1", "t2", "t3", "t4", "t0")
        QOR_MONTGOMERY4_WINDOW_STEP("t2", "t3", "t4", "t0", "t1")
        QOR_MONTGOMERY4_WINDOW_STEP("t3", "t4", "t0", "t1", "t2")
        // (t4, t0, t1, t2) + the high half, the carry in t3, then less n unless that borrows.
        "xor %k[t3], %k[t3]\n\t"
        "add %[h4], %[t4]\n\t"
        "adc %[h5], %[t0]\n\t"
        "adc %[h6], %[t1]\n\t"
        "adc %[h7], %[t2]\n\t"
        "adc $0, %[t3]\n\t"
        "mov %[t4], %[lo]\n\t"
        "mov %[t0], %[zero]\n\t"
        "mov %[t1], %%rdx\n\t"
        "mov %[t2], %[t5]\n\t"
        "sub 0(%[ptr]), %[lo]\n\t"
        "sbb 8(%[ptr]), %[zero]\n\t"
        "sbb 16(%[ptr]), %%rdx\n\t"
        "sbb 24(%[ptr]), %[t5]\n\t"
        "sbb $0, %[t3]\n\t"
        "cmovc %[t4], %[lo]\n\t"
        "cmovc %[t0], %[zero]\n\t"
        "cmovc %[t1], %%rdx\n\t"
        "cmovc %[t2], %[t5]\n\t"
        "mov %[r], %[ptr]\n\t"
        "mov %[lo], 0(%[ptr])\n\t"
        "mov %[zero], 8(%[ptr])\n\t"
        "mov %%rdx, 16(%[ptr])\n\t"
        "mov %[t5], 24(%[ptr])\n\t"
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
          [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi), [zero] "=&r"(zero), [ptr] "=&r"(ptr),
          [h4] "=m"(h4), [h5] "=m"(h5), [h6] "=m"(h6), [h7] "=m"(h7)
        : [a] "m"(a), [n] "m"(n), [r] "m"(r), [n0] "m"(n0)
        : "rdx", "cc", "memory");
    // clang-format on
}
#undef QOR_MONTGOMERY4_WINDOW_STEP
#else
inline void square_4_adx(u64* r, const u64* a, const u64* n, u64 n0) noexcept
{
    multiply_4_adx(r, a, a, n, n0);
}
#endif
#endif

#if defined(__x86_64__) && !defined(__clang__)
// The same two operations for four limbs with the plain MUL and ADC that every x86-64 has. MUL writes the
// flags, so the product runs column by column (T0, T1, T2 gain A B) and no carry is held across one.
#define QOR_MONTGOMERY4_COLUMN_STEP(A, B, T0, T1, T2)                                                                  \
    "mov " A ", %%rax\n\t"                                                                                             \
    "mulq " B "\n\t"                                                                                                   \
    "add %%rax, %[" T0 "]\n\t"                                                                                         \
    "adc %%rdx, %[" T1 "]\n\t"                                                                                         \
    "adc $0, %[" T2 "]\n\t"

// One reduction step on the window W0..W3: m = W0 n0, kept in M (a register or memory), and W0..W3 with W4
// gain m n, which clears W0; W4, free until then, carries between the limbs.
#define QOR_MONTGOMERY4_MUL_WINDOW_STEP(M, W0, W1, W2, W3, W4)                                                         \
    "mov %[" W0 "], %%rax\n\t"                                                                                         \
    "imul %[n0], %%rax\n\t"                                                                                            \
    "mov %%rax, %[" M "]\n\t"                                                                                          \
    "mulq 0(%[n])\n\t"                                                                                                 \
    "add %%rax, %[" W0 "]\n\t"                                                                                         \
    "adc $0, %%rdx\n\t"                                                                                                \
    "mov %%rdx, %[" W4 "]\n\t"                                                                                         \
    "mov 8(%[n]), %%rax\n\t"                                                                                           \
    "mulq %[" M "]\n\t"                                                                                                \
    "add %[" W4 "], %[" W1 "]\n\t"                                                                                     \
    "adc $0, %%rdx\n\t"                                                                                                \
    "add %%rax, %[" W1 "]\n\t"                                                                                         \
    "adc $0, %%rdx\n\t"                                                                                                \
    "mov %%rdx, %[" W4 "]\n\t"                                                                                         \
    "mov 16(%[n]), %%rax\n\t"                                                                                          \
    "mulq %[" M "]\n\t"                                                                                                \
    "add %[" W4 "], %[" W2 "]\n\t"                                                                                     \
    "adc $0, %%rdx\n\t"                                                                                                \
    "add %%rax, %[" W2 "]\n\t"                                                                                         \
    "adc $0, %%rdx\n\t"                                                                                                \
    "mov %%rdx, %[" W4 "]\n\t"                                                                                         \
    "mov 24(%[n]), %%rax\n\t"                                                                                          \
    "mulq %[" M "]\n\t"                                                                                                \
    "add %[" W4 "], %[" W3 "]\n\t"                                                                                     \
    "adc $0, %%rdx\n\t"                                                                                                \
    "add %%rax, %[" W3 "]\n\t"                                                                                         \
    "adc $0, %%rdx\n\t"                                                                                                \
    "mov %%rdx, %[" W4 "]\n\t"

// The low half t0..t3 reduced into (W, t0, t1, t2), W a free register.
#define QOR_MONTGOMERY4_MUL_REDUCE_LOW(M, W)                                                                           \
    QOR_MONTGOMERY4_MUL_WINDOW_STEP(M, "t0", "t1", "t2", "t3", W)                                                      \
    QOR_MONTGOMERY4_MUL_WINDOW_STEP(M, "t1", "t2", "t3", W, "t0")                                                      \
    QOR_MONTGOMERY4_MUL_WINDOW_STEP(M, "t2", "t3", W, "t0", "t1")                                                      \
    QOR_MONTGOMERY4_MUL_WINDOW_STEP(M, "t3", W, "t0", "t1", "t2")

// (W, t0, t1, t2) plus the high half H4..H7 with the carry in C, then less n unless that borrows (by CMOV), into
// H4..H7 and out to r. The reduced low half is at most n and the high half below it, so one subtraction serves.
#define QOR_MONTGOMERY4_MUL_JOIN(W, C, H4, H5, H6, H7)                                                                 \
    "xor %k[" C "], %k[" C "]\n\t"                                                                                     \
    "add %[" H4 "], %[" W "]\n\t"                                                                                      \
    "adc %[" H5 "], %[t0]\n\t"                                                                                         \
    "adc %[" H6 "], %[t1]\n\t"                                                                                         \
    "adc %[" H7 "], %[t2]\n\t"                                                                                         \
    "adc $0, %[" C "]\n\t"                                                                                             \
    "mov %[" W "], %[" H4 "]\n\t"                                                                                      \
    "mov %[t0], %[" H5 "]\n\t"                                                                                         \
    "mov %[t1], %[" H6 "]\n\t"                                                                                         \
    "mov %[t2], %[" H7 "]\n\t"                                                                                         \
    "sub 0(%[n]), %[" H4 "]\n\t"                                                                                       \
    "sbb 8(%[n]), %[" H5 "]\n\t"                                                                                       \
    "sbb 16(%[n]), %[" H6 "]\n\t"                                                                                      \
    "sbb 24(%[n]), %[" H7 "]\n\t"                                                                                      \
    "sbb $0, %[" C "]\n\t"                                                                                             \
    "cmovc %[" W "], %[" H4 "]\n\t"                                                                                    \
    "cmovc %[t0], %[" H5 "]\n\t"                                                                                       \
    "cmovc %[t1], %[" H6 "]\n\t"                                                                                       \
    "cmovc %[t2], %[" H7 "]\n\t"                                                                                       \
    "mov %[r], %[" C "]\n\t"                                                                                           \
    "mov %[" H4 "], 0(%[" C "])\n\t"                                                                                   \
    "mov %[" H5 "], 8(%[" C "])\n\t"                                                                                   \
    "mov %[" H6 "], 16(%[" C "])\n\t"                                                                                  \
    "mov %[" H7 "], 24(%[" C "])\n\t"

// The eight limbs of a 4-limb square into t0..t7 on MUL and ADC: the cross products once, doubled, then the
// squares added, their carries kept across each MUL in x by SBB and given back by NEG. a names the register
// that holds the address of the limbs. The P-256 kernels use it too.
#define QOR_MONTGOMERY4_MUL_SQUARE                                                                                     \
    "mov 0(%[a]), %%rax\n\t"                                                                                           \
    "mulq 8(%[a])\n\t"                                                                                                 \
    "mov %%rax, %[t1]\n\t"                                                                                             \
    "mov %%rdx, %[t2]\n\t"                                                                                             \
    "mov 0(%[a]), %%rax\n\t"                                                                                           \
    "mulq 16(%[a])\n\t"                                                                                                \
    "add %%rax, %[t2]\n\t"                                                                                             \
    "adc $0, %%rdx\n\t"                                                                                                \
    "mov %%rdx, %[t3]\n\t"                                                                                             \
    "mov 0(%[a]), %%rax\n\t"                                                                                           \
    "mulq 24(%[a])\n\t"                                                                                                \
    "add %%rax, %[t3]\n\t"                                                                                             \
    "adc $0, %%rdx\n\t"                                                                                                \
    "mov %%rdx, %[t4]\n\t"                                                                                             \
    "mov 8(%[a]), %%rax\n\t"                                                                                           \
    "mulq 16(%[a])\n\t"                                                                                                \
    "add %%rax, %[t3]\n\t"                                                                                             \
    "adc $0, %%rdx\n\t"                                                                                                \
    "mov %%rdx, %[x]\n\t"                                                                                              \
    "mov 8(%[a]), %%rax\n\t"                                                                                           \
    "mulq 24(%[a])\n\t"                                                                                                \
    "add %[x], %[t4]\n\t"                                                                                              \
    "adc $0, %%rdx\n\t"                                                                                                \
    "add %%rax, %[t4]\n\t"                                                                                             \
    "adc $0, %%rdx\n\t"                                                                                                \
    "mov %%rdx, %[t5]\n\t"                                                                                             \
    "mov 16(%[a]), %%rax\n\t"                                                                                          \
    "mulq 24(%[a])\n\t"                                                                                                \
    "add %%rax, %[t5]\n\t"                                                                                             \
    "adc $0, %%rdx\n\t"                                                                                                \
    "mov %%rdx, %[t6]\n\t" QOR_MONTGOMERY4_DOUBLE_CROSS "mov 0(%[a]), %%rax\n\t"                                       \
    "mulq %%rax\n\t"                                                                                                   \
    "mov %%rax, %[t0]\n\t"                                                                                             \
    "add %%rdx, %[t1]\n\t"                                                                                             \
    "sbb %[x], %[x]\n\t"                                                                                               \
    "mov 8(%[a]), %%rax\n\t"                                                                                           \
    "mulq %%rax\n\t"                                                                                                   \
    "neg %[x]\n\t"                                                                                                     \
    "adc %%rax, %[t2]\n\t"                                                                                             \
    "adc %%rdx, %[t3]\n\t"                                                                                             \
    "sbb %[x], %[x]\n\t"                                                                                               \
    "mov 16(%[a]), %%rax\n\t"                                                                                          \
    "mulq %%rax\n\t"                                                                                                   \
    "neg %[x]\n\t"                                                                                                     \
    "adc %%rax, %[t4]\n\t"                                                                                             \
    "adc %%rdx, %[t5]\n\t"                                                                                             \
    "sbb %[x], %[x]\n\t"                                                                                               \
    "mov 24(%[a]), %%rax\n\t"                                                                                          \
    "mulq %%rax\n\t"                                                                                                   \
    "neg %[x]\n\t"                                                                                                     \
    "adc %%rax, %[t6]\n\t"                                                                                             \
    "adc %%rdx, %[t7]\n\t"

// r = a b R^-1 mod n for four limbs on MUL and ADC, any odd n, a and b below it; r may be a or b. The low
// half is reduced as soon as its columns are done, in the registers the high columns have not reached, with
// m in memory, and a's register takes the final carry, so that builds that keep a frame pointer still have
// registers for the three addresses.
[[gnu::always_inline]] inline void multiply_4_mul(u64* r, const u64* a, const u64* b, const u64* n, u64 n0) noexcept
{
    u64 t0, t1, t2, t3, t4, t5, t6, t7, lo, hi, m;
    // clang-format off
    __asm__ volatile(
        "mov 0(%[a]), %%rax\n\t"
        "mulq 0(%[b])\n\t"
        "mov %%rax, %[t0]\n\t"
        "mov %%rdx, %[t1]\n\t"
        "xor %k[t2], %k[t2]\n\t"
        "xor %k[t3], %k[t3]\n\t"
        QOR_MONTGOMERY4_COLUMN_STEP("0(%[a])", "8(%[b])", "t1", "t2", "t3")
        QOR_MONTGOMERY4_COLUMN_STEP("8(%[a])", "0(%[b])", "t1", "t2", "t3")
        "xor %k[t4], %k[t4]\n\t"
        QOR_MONTGOMERY4_COLUMN_STEP("0(%[a])", "16(%[b])", "t2", "t3", "t4")
        QOR_MONTGOMERY4_COLUMN_STEP("8(%[a])", "8(%[b])", "t2", "t3", "t4")
        QOR_MONTGOMERY4_COLUMN_STEP("16(%[a])", "0(%[b])", "t2", "t3", "t4")
        "xor %k[t5], %k[t5]\n\t"
        QOR_MONTGOMERY4_COLUMN_STEP("0(%[a])", "24(%[b])", "t3", "t4", "t5")
        QOR_MONTGOMERY4_COLUMN_STEP("8(%[a])", "16(%[b])", "t3", "t4", "t5")
        QOR_MONTGOMERY4_COLUMN_STEP("16(%[a])", "8(%[b])", "t3", "t4", "t5")
        QOR_MONTGOMERY4_COLUMN_STEP("24(%[a])", "0(%[b])", "t3", "t4", "t5")
        QOR_MONTGOMERY4_MUL_REDUCE_LOW("m", "t6")
        // The high columns into (t4, t5, t3, t7); the last cannot carry out of the product.
        "xor %k[t3], %k[t3]\n\t"
        QOR_MONTGOMERY4_COLUMN_STEP("8(%[a])", "24(%[b])", "t4", "t5", "t3")
        QOR_MONTGOMERY4_COLUMN_STEP("16(%[a])", "16(%[b])", "t4", "t5", "t3")
        QOR_MONTGOMERY4_COLUMN_STEP("24(%[a])", "8(%[b])", "t4", "t5", "t3")
        "xor %k[t7], %k[t7]\n\t"
        QOR_MONTGOMERY4_COLUMN_STEP("16(%[a])", "24(%[b])", "t5", "t3", "t7")
        QOR_MONTGOMERY4_COLUMN_STEP("24(%[a])", "16(%[b])", "t5", "t3", "t7")
        "mov 24(%[a]), %%rax\n\t"
        "mulq 24(%[b])\n\t"
        "add %%rax, %[t3]\n\t"
        "adc %%rdx, %[t7]\n\t"
        QOR_MONTGOMERY4_MUL_JOIN("t6", "a", "t4", "t5", "t3", "t7")
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
          [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&a"(lo), [hi] "=&d"(hi), [m] "=m"(m), [a] "+&r"(a)
        : [b] "r"(b), [n] "r"(n), [n0] "m"(n0), [r] "m"(r)
        : "cc", "memory");
    // clang-format on
}

// r = a^2 R^-1 mod n for four limbs on MUL and ADC, any odd n and a below it, r may be a: the eight limbs of
// the square, then the reduction, whose window takes a's register.
[[gnu::always_inline]] inline void square_4_mul(u64* r, const u64* a, const u64* n, u64 n0) noexcept
{
    u64 t0, t1, t2, t3, t4, t5, t6, t7, x, lo, hi;
    // clang-format off
    __asm__ volatile(
        QOR_MONTGOMERY4_MUL_SQUARE
        QOR_MONTGOMERY4_MUL_REDUCE_LOW("x", "a")
        QOR_MONTGOMERY4_MUL_JOIN("a", "x", "t4", "t5", "t6", "t7")
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
          [t6] "=&r"(t6), [t7] "=&r"(t7), [x] "=&r"(x), [lo] "=&a"(lo), [hi] "=&d"(hi), [a] "+&r"(a)
        : [n] "r"(n), [n0] "m"(n0), [r] "m"(r)
        : "cc", "memory");
    // clang-format on
}
#undef QOR_MONTGOMERY4_COLUMN_STEP
#undef QOR_MONTGOMERY4_MUL_WINDOW_STEP
#undef QOR_MONTGOMERY4_MUL_REDUCE_LOW
#undef QOR_MONTGOMERY4_MUL_JOIN
#endif

// Radix 2^52 for the IFMA kernels: 52-bit digits, least significant first, each in a 64-bit word.
void to_radix_52(const u64* limbs, int limb_count, u64* digits, int digit_count) noexcept;
void from_radix_52(const u64* digits, int digit_count, u64* limbs, int limb_count) noexcept;

// Almost-Montgomery multiplication in radix 2^52 with AVX-512 IFMA on 256-bit vectors: r = a b 2^(-52 D)
// mod n, somewhere in [0, 2n), for a and b below 2n with digits below 2^52, n below 2^(52 D - 2) and
// k0 = -n^-1 mod 2^52. D (`digits`) is 20, 40 or 60; r may be a or b. No branch or address follows
// the values. Only where ifma_kernels_available().
bool ifma_kernels_available() noexcept;
void multiply_52_ifma(u64* r, const u64* a, const u64* b, const u64* n, u64 k0, int digits) noexcept;
// out = entry `index` of a table of entries of D digits, reading every entry, as constant_time::lookup.
void lookup_52_ifma(u64* out, const u64* table, size_t entries, int digits, size_t index) noexcept;
// Two independent products at once, as the two halves of a private operation take them; D is 20 or 40.
void multiply_52_pair_ifma(u64* r1, const u64* a1, const u64* b1, const u64* n1, u64 k1, u64* r2, const u64* a2,
                           const u64* b2, const u64* n2, u64 k2, int digits) noexcept;

// The same two operations with BMI2 and ADX (two carry chains at once), for any limb count; t holds 2L + 1
// limbs. Only where adx_kernels_available().
bool adx_kernels_available() noexcept;
void multiply_limbs_adx(u64* r, const u64* a, const u64* b, const u64* n, u64 n0, size_t L, u64* t) noexcept;
void square_limbs_adx(u64* r, const u64* a, const u64* n, u64 n0, size_t L, u64* t) noexcept;
// r = t R^-1 mod n for a t of 2L limbs below n R, which it overwrites.
void reduce_limbs_adx(u64* r, u64* t, const u64* n, u64 n0, size_t L) noexcept;

// The same three on the plain MUL and ADC of every x86-64, by product scanning; t as above. Chosen where
// mul_kernels_available(), which is every x86-64 but for builds by clang.
bool mul_kernels_available() noexcept;
void multiply_limbs_mul(u64* r, const u64* a, const u64* b, const u64* n, u64 n0, size_t L, u64* t) noexcept;
void square_limbs_mul(u64* r, const u64* a, const u64* n, u64 n0, size_t L, u64* t) noexcept;
void reduce_limbs_mul(u64* r, u64* t, const u64* n, u64 n0, size_t L) noexcept;
} // namespace qor::math::montgomery::hidden
