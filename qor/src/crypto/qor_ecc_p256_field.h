// Montgomery multiplication and squaring modulo the P-256 prime: portable kernels, MUL/ADC ones and MULX/ADX ones.
#pragma once

#include "crypto/qor_constant_time.h"
#include "crypto/qor_montgomery_limbs.h"

#include <cstdint>

namespace qor::public_key_cryptography::ecc::hidden::p256
{
using u64 = uint64_t;
using u128 = unsigned __int128;

// p = 2^256 - 2^224 + 2^192 + 2^96 - 1, little-endian limbs. Since p = -1 mod 2^64, the Montgomery
// factor of each reduction step is the low limb itself, and m p is m 2^96 plus m p[3] 2^192 less m.
inline constexpr u64 prime[4] = {0xFFFFFFFFFFFFFFFF, 0x00000000FFFFFFFF, 0, 0xFFFFFFFF00000001};
// R mod p and R^2 mod p for R = 2^256.
inline constexpr u64 r_mod_p[4] = {1, 0xFFFFFFFF00000000, 0xFFFFFFFFFFFFFFFF, 0x00000000FFFFFFFE};
inline constexpr u64 r2_mod_p[4] = {3, 0xFFFFFFFBFFFFFFFF, 0xFFFFFFFFFFFFFFFE, 0x00000004FFFFFFFD};

using math::montgomery::hidden::add_carry;
using math::montgomery::hidden::carry;
using math::montgomery::hidden::subtract_borrow;

// r = v + high 2^256 less p when that is at least p (v + high 2^256 < 2p), chosen by mask.
[[gnu::always_inline]] inline void subtract_prime_once(u64* r, const u64 (&v)[4], u64 high) noexcept
{
    u64 d[4], top;
    carry b = subtract_borrow(0, v[0], prime[0], d[0]);
    b = subtract_borrow(b, v[1], prime[1], d[1]);
    b = subtract_borrow(b, v[2], prime[2], d[2]);
    b = subtract_borrow(b, v[3], prime[3], d[3]);
    b = subtract_borrow(b, high, 0, top);
    const u64 keep = constant_time::bit_mask(b);
    for (int i = 0; i < 4; ++i)
        r[i] = (v[i] & keep) | (d[i] & ~keep);
}

// A field value as four limbs, passed by value so that a chain of operations keeps it in registers.
struct element
{
    u64 v[4];
};

[[gnu::always_inline]] inline element load(const u64* a) noexcept
{
    return {{a[0], a[1], a[2], a[3]}};
}

[[gnu::always_inline]] inline void store(u64* r, const element& e) noexcept
{
    r[0] = e.v[0];
    r[1] = e.v[1];
    r[2] = e.v[2];
    r[3] = e.v[3];
}

#if defined(__x86_64__)
// a + b mod p for a, b below p: the sum less p, or by CMOV the sum where that borrows (memcheck
// follows a CMOV's secret condition into its result without a report, as it does a mask's).
[[gnu::always_inline]] inline element sum(element a, const element& b) noexcept
{
    u64 d0, d1, d2, d3, top;
    // clang-format off
    __asm__(
        "xor %k[top], %k[top]\n\t"
        "add %[b0], %[a0]\n\t"
        "adc %[b1], %[a1]\n\t"
        "adc %[b2], %[a2]\n\t"
        "adc %[b3], %[a3]\n\t"
        "adc $0, %[top]\n\t"
        "mov %[a0], %[d0]\n\t"
        "mov %[a1], %[d1]\n\t"
        "mov %[a2], %[d2]\n\t"
        "mov %[a3], %[d3]\n\t"
        "sub $-1, %[d0]\n\t"
        "sbb %[p1], %[d1]\n\t"
        "sbb $0, %[d2]\n\t"
        "sbb %[p3], %[d3]\n\t"
        // Borrows only when there was no carry and the sum is below p: then the sum is kept.
        "sbb $0, %[top]\n\t"
        "cmovc %[a0], %[d0]\n\t"
        "cmovc %[a1], %[d1]\n\t"
        "cmovc %[a2], %[d2]\n\t"
        "cmovc %[a3], %[d3]\n\t"
        : [a0] "+&r"(a.v[0]), [a1] "+&r"(a.v[1]), [a2] "+&r"(a.v[2]), [a3] "+&r"(a.v[3]), [d0] "=&r"(d0),
          [d1] "=&r"(d1), [d2] "=&r"(d2), [d3] "=&r"(d3), [top] "=&r"(top)
        : [b0] "rm"(b.v[0]), [b1] "rm"(b.v[1]), [b2] "rm"(b.v[2]), [b3] "rm"(b.v[3]), [p1] "m"(prime[1]),
          [p3] "m"(prime[3])
        : "cc");
    // clang-format on
    return {{d0, d1, d2, d3}};
}

// a - b mod p for a, b below p: p is added back under the borrow's mask.
[[gnu::always_inline]] inline element difference(element a, const element& b) noexcept
{
    u64 mask, high, top;
    // clang-format off
    __asm__(
        "sub %[b0], %[a0]\n\t"
        "sbb %[b1], %[a1]\n\t"
        "sbb %[b2], %[a2]\n\t"
        "sbb %[b3], %[a3]\n\t"
        "sbb %[mask], %[mask]\n\t"
        "mov %[mask], %[high]\n\t"
        "shr $32, %[high]\n\t"
        "mov %[p3], %[top]\n\t"
        "and %[mask], %[top]\n\t"
        "add %[mask], %[a0]\n\t"
        "adc %[high], %[a1]\n\t"
        "adc $0, %[a2]\n\t"
        "adc %[top], %[a3]\n\t"
        : [a0] "+&r"(a.v[0]), [a1] "+&r"(a.v[1]), [a2] "+&r"(a.v[2]), [a3] "+&r"(a.v[3]), [mask] "=&r"(mask),
          [high] "=&r"(high), [top] "=&r"(top)
        : [b0] "rm"(b.v[0]), [b1] "rm"(b.v[1]), [b2] "rm"(b.v[2]), [b3] "rm"(b.v[3]), [p3] "m"(prime[3])
        : "cc");
    // clang-format on
    return a;
}

// a / 2 mod p for a below p: an odd a takes p first, under its low bit's mask; the sum's carry
// becomes the top bit.
[[gnu::always_inline]] inline element half(element a) noexcept
{
    u64 mask, high, top, carry_bit;
    // clang-format off
    __asm__(
        "mov %[a0], %[mask]\n\t"
        "and $1, %[mask]\n\t"
        "neg %[mask]\n\t"
        "mov %[mask], %[high]\n\t"
        "shr $32, %[high]\n\t"
        "mov %[p3], %[top]\n\t"
        "and %[mask], %[top]\n\t"
        "xor %k[carry_bit], %k[carry_bit]\n\t"
        "add %[mask], %[a0]\n\t"
        "adc %[high], %[a1]\n\t"
        "adc $0, %[a2]\n\t"
        "adc %[top], %[a3]\n\t"
        "adc $0, %[carry_bit]\n\t"
        "shrd $1, %[a1], %[a0]\n\t"
        "shrd $1, %[a2], %[a1]\n\t"
        "shrd $1, %[a3], %[a2]\n\t"
        "shrd $1, %[carry_bit], %[a3]\n\t"
        : [a0] "+&r"(a.v[0]), [a1] "+&r"(a.v[1]), [a2] "+&r"(a.v[2]), [a3] "+&r"(a.v[3]), [mask] "=&r"(mask),
          [high] "=&r"(high), [top] "=&r"(top), [carry_bit] "=&r"(carry_bit)
        : [p3] "m"(prime[3])
        : "cc");
    // clang-format on
    return a;
}
#else
// a + b mod p for a, b below p.
inline element sum(element a, const element& b) noexcept
{
    u64 t[4];
    carry c = add_carry(0, a.v[0], b.v[0], t[0]);
    c = add_carry(c, a.v[1], b.v[1], t[1]);
    c = add_carry(c, a.v[2], b.v[2], t[2]);
    c = add_carry(c, a.v[3], b.v[3], t[3]);
    subtract_prime_once(a.v, t, c);
    return a;
}

// a - b mod p for a, b below p: p is added back under the borrow's mask.
inline element difference(element a, const element& b) noexcept
{
    u64 t[4];
    carry c = subtract_borrow(0, a.v[0], b.v[0], t[0]);
    c = subtract_borrow(c, a.v[1], b.v[1], t[1]);
    c = subtract_borrow(c, a.v[2], b.v[2], t[2]);
    c = subtract_borrow(c, a.v[3], b.v[3], t[3]);
    const u64 mask = constant_time::bit_mask(c);
    c = add_carry(0, t[0], mask, a.v[0]);
    c = add_carry(c, t[1], mask >> 32, a.v[1]);
    c = add_carry(c, t[2], 0, a.v[2]);
    add_carry(c, t[3], mask & prime[3], a.v[3]);
    return a;
}

// a / 2 mod p for a below p: an odd a takes p first, under its low bit's mask.
inline element half(element a) noexcept
{
    const u64 mask = constant_time::bit_mask(a.v[0] & 1);
    carry c = add_carry(0, a.v[0], mask, a.v[0]);
    c = add_carry(c, a.v[1], mask >> 32, a.v[1]);
    c = add_carry(c, a.v[2], 0, a.v[2]);
    c = add_carry(c, a.v[3], mask & prime[3], a.v[3]);
    for (int i = 0; i < 3; ++i)
        a.v[i] = a.v[i] >> 1 | a.v[i + 1] << 63;
    a.v[3] = a.v[3] >> 1 | u64(c) << 63;
    return a;
}
#endif

// r = a + b and r = a - b mod p for a, b below p.
[[gnu::always_inline]] inline void add(u64* r, const u64* a, const u64* b) noexcept
{
    store(r, sum(load(a), load(b)));
}

[[gnu::always_inline]] inline void subtract(u64* r, const u64* a, const u64* b) noexcept
{
    store(r, difference(load(a), load(b)));
}

// m p3 as two limbs without a multiplication: m 2^64 + m less m 2^32.
[[gnu::always_inline]] inline void times_p3(u64 m, u64& lo, u64& hi) noexcept
{
    const carry b = subtract_borrow(0, m, m << 32, lo);
    subtract_borrow(b, m, m >> 32, hi);
}

// r = t / 2^256 mod p for an 8-limb t below p 2^256. The four reduction steps run on the low half
// alone, whose quotient stays below 2^256, and the high half is added once at the end.
inline void reduce_portable(u64* r, const u64* t) noexcept
{
    u64 a0 = t[0], a1 = t[1], a2 = t[2], a3 = t[3];
    for (int i = 0; i < 4; ++i) {
        const u64 m = a0;
        u64 lo, hi;
        times_p3(m, lo, hi);
        carry c = add_carry(0, a1, m << 32, a1);
        c = add_carry(c, a2, m >> 32, a2);
        c = add_carry(c, a3, lo, a3);
        const u64 a4 = hi + c;
        a0 = a1;
        a1 = a2;
        a2 = a3;
        a3 = a4;
    }
    u64 v[4];
    carry c = add_carry(0, a0, t[4], v[0]);
    c = add_carry(c, a1, t[5], v[1]);
    c = add_carry(c, a2, t[6], v[2]);
    c = add_carry(c, a3, t[7], v[3]);
    subtract_prime_once(r, v, c);
}

// The column sums of a product: (c2, c1, c0) += a b.
[[gnu::always_inline]] inline void multiply_accumulate(u64 a, u64 b, u64& c0, u64& c1, u64& c2) noexcept
{
    const u128 product = u128(a) * b;
    carry c = add_carry(0, c0, u64(product), c0);
    c = add_carry(c, c1, u64(product >> 64), c1);
    c2 += c;
}

// r = a b / 2^256 mod p for a, b below p, the product column by column; r may be a or b.
inline void multiply_portable(u64* r, const u64* a, const u64* b) noexcept
{
    u64 t[8];
    u64 c0 = 0, c1 = 0, c2 = 0;
    for (int k = 0; k < 7; ++k) {
        for (int i = k < 4 ? 0 : k - 3; i <= k && i < 4; ++i)
            multiply_accumulate(a[i], b[k - i], c0, c1, c2);
        t[k] = c0;
        c0 = c1;
        c1 = c2;
        c2 = 0;
    }
    t[7] = c0;
    reduce_portable(r, t);
}

// r = a^2 / 2^256 mod p: each cross product once, doubled within its column, then the square.
inline void square_portable(u64* r, const u64* a) noexcept
{
    u64 t[8];
    u64 c0 = 0, c1 = 0, c2 = 0;
    for (int k = 0; k < 7; ++k) {
        u64 d0 = 0, d1 = 0, d2 = 0;
        for (int i = k < 4 ? 0 : k - 3; 2 * i < k; ++i)
            multiply_accumulate(a[i], a[k - i], d0, d1, d2);
        d2 = d2 << 1 | d1 >> 63;
        d1 = d1 << 1 | d0 >> 63;
        d0 <<= 1;
        if (k % 2 == 0)
            multiply_accumulate(a[k / 2], a[k / 2], d0, d1, d2);
        carry c = add_carry(0, c0, d0, c0);
        c = add_carry(c, c1, d1, c1);
        c2 += d2 + c;
        t[k] = c0;
        c0 = c1;
        c1 = c2;
        c2 = 0;
    }
    t[7] = c0;
    reduce_portable(r, t);
}

struct portable_kernels
{
    static void multiply(u64* r, const u64* a, const u64* b) noexcept { multiply_portable(r, a, b); }
    static void square(u64* r, const u64* a) noexcept { square_portable(r, a); }
    static element product(const element& a, const element& b) noexcept
    {
        element r;
        multiply_portable(r.v, a.v, b.v);
        return r;
    }
    static element square_of(const element& a) noexcept
    {
        element r;
        square_portable(r.v, a.v);
        return r;
    }
};

// clang cannot find registers for these kernels' operands: its builds (the fuzzers) take the portable field
// operations, and the scalar field still follows the processor.
#if defined(__x86_64__) && !defined(__clang__)
// V0..V3 with the carry V4 (0 or 1), less p when that does not borrow, into T0..T3.
#define QOR_P256_FINAL_SUBTRACTION(V0, V1, V2, V3, V4, T0, T1, T2, T3)                                                 \
    "mov %[" V0 "], %[" T0 "]\n\t"                                                                                     \
    "mov %[" V1 "], %[" T1 "]\n\t"                                                                                     \
    "mov %[" V2 "], %[" T2 "]\n\t"                                                                                     \
    "mov %[" V3 "], %[" T3 "]\n\t"                                                                                     \
    "sub $-1, %[" T0 "]\n\t"                                                                                           \
    "sbb %[p1], %[" T1 "]\n\t"                                                                                         \
    "sbb $0, %[" T2 "]\n\t"                                                                                            \
    "sbb %[p3], %[" T3 "]\n\t"                                                                                         \
    "sbb $0, %[" V4 "]\n\t"                                                                                            \
    "cmovc %[" V0 "], %[" T0 "]\n\t"                                                                                   \
    "cmovc %[" V1 "], %[" T1 "]\n\t"                                                                                   \
    "cmovc %[" V2 "], %[" T2 "]\n\t"                                                                                   \
    "cmovc %[" V3 "], %[" T3 "]\n\t"

// The same two operations with the plain MUL and ADC that every x86-64 has: the product column by column
// (T0, T1, T2 gain A B), the reduction of its low half on a window of registers as the MULX/ADX square does
// it, the high half added. MUL writes the flags, so no carry is held across one.
#define QOR_P256_COLUMN_STEP(A, B, T0, T1, T2)                                                                         \
    "mov %[" A "], %%rax\n\t"                                                                                          \
    "mulq %[" B "]\n\t"                                                                                                \
    "add %%rax, %[" T0 "]\n\t"                                                                                         \
    "adc %%rdx, %[" T1 "]\n\t"                                                                                         \
    "adc $0, %[" T2 "]\n\t"

// One reduction step on the window W0..W3: m = W0, and W4 receives the step's top limb. m p3 = m 2^64 - m 2^32
// + m and the rest of m p come from shifts, so the step needs no register beyond rax and rdx.
#define QOR_P256_MUL_WINDOW_STEP(W0, W1, W2, W3, W4)                                                                   \
    "mov %[" W0 "], %%rax\n\t"                                                                                         \
    "shl $32, %%rax\n\t"                                                                                               \
    "mov %[" W0 "], %%rdx\n\t"                                                                                         \
    "shr $32, %%rdx\n\t"                                                                                               \
    "mov %[" W0 "], %[" W4 "]\n\t"                                                                                     \
    "sub %%rax, %[" W0 "]\n\t"                                                                                         \
    "sbb %%rdx, %[" W4 "]\n\t"                                                                                         \
    "add %%rax, %[" W1 "]\n\t"                                                                                         \
    "adc %%rdx, %[" W2 "]\n\t"                                                                                         \
    "adc %[" W0 "], %[" W3 "]\n\t"                                                                                     \
    "adc $0, %[" W4 "]\n\t"

// The low half t0..t3 reduced into (W, t0, t1, t2), W a free register.
#define QOR_P256_MUL_REDUCE_LOW(W)                                                                                     \
    QOR_P256_MUL_WINDOW_STEP("t0", "t1", "t2", "t3", W)                                                                \
    QOR_P256_MUL_WINDOW_STEP("t1", "t2", "t3", W, "t0")                                                                \
    QOR_P256_MUL_WINDOW_STEP("t2", "t3", W, "t0", "t1")                                                                \
    QOR_P256_MUL_WINDOW_STEP("t3", W, "t0", "t1", "t2")

// (W, t0, t1, t2) plus the high half H4..H7, the carry in rax, then less p unless that borrows, into H4..H7.
#define QOR_P256_MUL_JOIN(W, H4, H5, H6, H7)                                                                           \
    "xor %%eax, %%eax\n\t"                                                                                             \
    "add %[" H4 "], %[" W "]\n\t"                                                                                      \
    "adc %[" H5 "], %[t0]\n\t"                                                                                         \
    "adc %[" H6 "], %[t1]\n\t"                                                                                         \
    "adc %[" H7 "], %[t2]\n\t"                                                                                         \
    "adc $0, %%rax\n\t" QOR_P256_FINAL_SUBTRACTION(W, "t0", "t1", "t2", "lo", H4, H5, H6, H7)

// a b / 2^256 mod p for a, b below p; a's limbs are in registers or memory, b's are read from memory. The low
// half is reduced as soon as its columns are done, in the registers the high columns have not reached yet, so
// that ten registers serve and the rest hold a or the addresses where a frame pointer is kept.
[[gnu::always_inline]] inline element product_mul(const element& a, const u64* b) noexcept
{
    u64 t0, t1, t2, t3, t4, t5, t6, t7, lo, hi;
    // clang-format off
    __asm__(
        "mov %[a0], %%rax\n\t"
        "mulq %[b0]\n\t"
        "mov %%rax, %[t0]\n\t"
        "mov %%rdx, %[t1]\n\t"
        "xor %k[t2], %k[t2]\n\t"
        "xor %k[t3], %k[t3]\n\t"
        QOR_P256_COLUMN_STEP("a0", "b1", "t1", "t2", "t3")
        QOR_P256_COLUMN_STEP("a1", "b0", "t1", "t2", "t3")
        "xor %k[t4], %k[t4]\n\t"
        QOR_P256_COLUMN_STEP("a0", "b2", "t2", "t3", "t4")
        QOR_P256_COLUMN_STEP("a1", "b1", "t2", "t3", "t4")
        QOR_P256_COLUMN_STEP("a2", "b0", "t2", "t3", "t4")
        "xor %k[t5], %k[t5]\n\t"
        QOR_P256_COLUMN_STEP("a0", "b3", "t3", "t4", "t5")
        QOR_P256_COLUMN_STEP("a1", "b2", "t3", "t4", "t5")
        QOR_P256_COLUMN_STEP("a2", "b1", "t3", "t4", "t5")
        QOR_P256_COLUMN_STEP("a3", "b0", "t3", "t4", "t5")
        QOR_P256_MUL_REDUCE_LOW("t6")
        // The high columns into (t4, t5, t3, t7); the last cannot carry out of the product.
        "xor %k[t3], %k[t3]\n\t"
        QOR_P256_COLUMN_STEP("a1", "b3", "t4", "t5", "t3")
        QOR_P256_COLUMN_STEP("a2", "b2", "t4", "t5", "t3")
        QOR_P256_COLUMN_STEP("a3", "b1", "t4", "t5", "t3")
        "xor %k[t7], %k[t7]\n\t"
        QOR_P256_COLUMN_STEP("a2", "b3", "t5", "t3", "t7")
        QOR_P256_COLUMN_STEP("a3", "b2", "t5", "t3", "t7")
        "mov %[a3], %%rax\n\t"
        "mulq %[b3]\n\t"
        "add %%rax, %[t3]\n\t"
        "adc %%rdx, %[t7]\n\t"
        QOR_P256_MUL_JOIN("t6", "t4", "t5", "t3", "t7")
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
          [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&a"(lo), [hi] "=&d"(hi)
        : [a0] "rm"(a.v[0]), [a1] "rm"(a.v[1]), [a2] "rm"(a.v[2]), [a3] "rm"(a.v[3]), [b0] "m"(b[0]),
          [b1] "m"(b[1]), [b2] "m"(b[2]), [b3] "m"(b[3]), [p1] "m"(prime[1]), [p3] "m"(prime[3])
        : "cc");
    // clang-format on
    return {{t4, t5, t3, t7}};
}

// a^2 / 2^256 mod p: the eight limbs of the square, then the reduction, whose window takes the address's
// register.
[[gnu::always_inline]] inline element square_mul(const u64* a) noexcept
{
    u64 t0, t1, t2, t3, t4, t5, t6, t7, x, lo, hi;
    u64 address = reinterpret_cast<uintptr_t>(a);
    // clang-format off
    __asm__(
        QOR_MONTGOMERY4_MUL_SQUARE
        QOR_P256_MUL_REDUCE_LOW("a")
        QOR_P256_MUL_JOIN("a", "t4", "t5", "t6", "t7")
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
          [t6] "=&r"(t6), [t7] "=&r"(t7), [x] "=&r"(x), [lo] "=&a"(lo), [hi] "=&d"(hi), [a] "+&r"(address)
        : [a_limbs] "m"(*reinterpret_cast<const u64(*)[4]>(a)), [p1] "m"(prime[1]), [p3] "m"(prime[3])
        : "cc");
    // clang-format on
    return {{t4, t5, t6, t7}};
}
#undef QOR_P256_COLUMN_STEP
#undef QOR_P256_MUL_WINDOW_STEP
#undef QOR_P256_MUL_REDUCE_LOW
#undef QOR_P256_MUL_JOIN

// r = a b / 2^256 and r = a^2 / 2^256 mod p on MUL and ADC; r may be a or b.
[[gnu::always_inline]] inline void multiply_mul(u64* r, const u64* a, const u64* b) noexcept
{
    store(r, product_mul(load(a), b));
}

[[gnu::always_inline]] inline void square_mul(u64* r, const u64* a) noexcept
{
    store(r, square_mul(a));
}

struct mul_kernels
{
    [[gnu::always_inline]] static void multiply(u64* r, const u64* a, const u64* b) noexcept { multiply_mul(r, a, b); }
    [[gnu::always_inline]] static void square(u64* r, const u64* a) noexcept { square_mul(r, a); }
    [[gnu::always_inline]] static element product(const element& a, const element& b) noexcept
    {
        return product_mul(a, b.v);
    }
    [[gnu::always_inline]] static element square_of(const element& a) noexcept { return square_mul(a.v); }
};

// The same two operations with MULX, ADCX and ADOX; only where the processor has BMI2 and ADX. Their
// results stay in registers. The final subtraction chooses by CMOV, never by a branch.

// One reduction step of the multiplication: m = the low limb A0; A1..A4 and F gain m p / 2^64.
#define QOR_P256_REDUCE_STEP(A0, A1, A2, A3, A4, F)                                                                    \
    "mov %[" A0 "], %%rdx\n\t"                                                                                         \
    "mulx %[p3], %[lo], %[hi]\n\t"                                                                                     \
    "shl $32, %[" A0 "]\n\t"                                                                                           \
    "shr $32, %%rdx\n\t"                                                                                               \
    "add %[" A0 "], %[" A1 "]\n\t"                                                                                     \
    "adc %%rdx, %[" A2 "]\n\t"                                                                                         \
    "adc %[lo], %[" A3 "]\n\t"                                                                                         \
    "adc %[hi], %[" A4 "]\n\t"                                                                                         \
    "adc $0, %[" F "]\n\t"

// One row of the product with a's limbs in registers: A0..A4 gain a b[i] (the low halves on the CF
// chain, the high ones on OF) and F, free until then, takes the carries out of A4.
#define QOR_P256_PRODUCT_ROW(B, A0, A1, A2, A3, A4, F)                                                                 \
    "mov %[" B "], %%rdx\n\t"                                                                                          \
    "xor %k[lo], %k[lo]\n\t"                                                                                           \
    "mulx %[a0], %[lo], %[hi]\n\t"                                                                                     \
    "adcx %[lo], %[" A0 "]\n\t"                                                                                        \
    "adox %[hi], %[" A1 "]\n\t"                                                                                        \
    "mulx %[a1], %[lo], %[hi]\n\t"                                                                                     \
    "adcx %[lo], %[" A1 "]\n\t"                                                                                        \
    "adox %[hi], %[" A2 "]\n\t"                                                                                        \
    "mulx %[a2], %[lo], %[hi]\n\t"                                                                                     \
    "adcx %[lo], %[" A2 "]\n\t"                                                                                        \
    "adox %[hi], %[" A3 "]\n\t"                                                                                        \
    "mulx %[a3], %[lo], %[hi]\n\t"                                                                                     \
    "adcx %[lo], %[" A3 "]\n\t"                                                                                        \
    "adox %[hi], %[" A4 "]\n\t"                                                                                        \
    "mov $0, %k[" F "]\n\t"                                                                                            \
    "adcx %[" F "], %[" A4 "]\n\t"                                                                                     \
    "adox %[" F "], %[" F "]\n\t"                                                                                      \
    "adc $0, %[" F "]\n\t"

// a b / 2^256 mod p: product and reduction interleaved, one limb of b at a time. a's limbs are in
// registers or, where a frame pointer leaves too few, in memory; b's are read from memory, each limb its
// own operand so that a value on the stack is read where it lies. The accumulator's registers rotate,
// and the ones freed at the end take the result.
[[gnu::always_inline]] inline element product_adx(const element& a, const u64* b) noexcept
{
    u64 c0, c1, c2, c3, c4, c5, lo, hi, d;
    // clang-format off
    __asm__(
        "mov %[b0], %%rdx\n\t"
        "mulx %[a0], %[c0], %[c1]\n\t"
        "mulx %[a1], %[lo], %[c2]\n\t"
        "add %[lo], %[c1]\n\t"
        "mulx %[a2], %[lo], %[c3]\n\t"
        "adc %[lo], %[c2]\n\t"
        "mulx %[a3], %[lo], %[c4]\n\t"
        "adc %[lo], %[c3]\n\t"
        "adc $0, %[c4]\n\t"
        "xor %k[c5], %k[c5]\n\t"
        QOR_P256_REDUCE_STEP("c0", "c1", "c2", "c3", "c4", "c5")
        QOR_P256_PRODUCT_ROW("b1", "c1", "c2", "c3", "c4", "c5", "c0")
        QOR_P256_REDUCE_STEP("c1", "c2", "c3", "c4", "c5", "c0")
        QOR_P256_PRODUCT_ROW("b2", "c2", "c3", "c4", "c5", "c0", "c1")
        QOR_P256_REDUCE_STEP("c2", "c3", "c4", "c5", "c0", "c1")
        QOR_P256_PRODUCT_ROW("b3", "c3", "c4", "c5", "c0", "c1", "c2")
        QOR_P256_REDUCE_STEP("c3", "c4", "c5", "c0", "c1", "c2")
        QOR_P256_FINAL_SUBTRACTION("c4", "c5", "c0", "c1", "c2", "c3", "lo", "hi", "d")
        : [c0] "=&r"(c0), [c1] "=&r"(c1), [c2] "=&r"(c2), [c3] "=&r"(c3), [c4] "=&r"(c4), [c5] "=&r"(c5),
          [lo] "=&r"(lo), [hi] "=&r"(hi), [d] "=&d"(d)
        : [a0] "rm"(a.v[0]), [a1] "rm"(a.v[1]), [a2] "rm"(a.v[2]),
          [a3] "rm"(a.v[3]), [b0] "m"(b[0]),
          [b1] "m"(b[1]), [b2] "m"(b[2]), [b3] "m"(b[3]), [p1] "m"(prime[1]), [p3] "m"(prime[3])
        : "cc");
    // clang-format on
    return {{c3, lo, hi, d}};
}

// One step of the square's reduction on the window W0..W3: m = W0, and W4 receives the step's top limb.
#define QOR_P256_WINDOW_STEP(W0, W1, W2, W3, W4)                                                                       \
    "mov %[" W0 "], %%rdx\n\t"                                                                                         \
    "mulx %[p3], %[lo], %[" W4 "]\n\t"                                                                                 \
    "shl $32, %[" W0 "]\n\t"                                                                                           \
    "shr $32, %%rdx\n\t"                                                                                               \
    "add %[" W0 "], %[" W1 "]\n\t"                                                                                     \
    "adc %%rdx, %[" W2 "]\n\t"                                                                                         \
    "adc %[lo], %[" W3 "]\n\t"                                                                                         \
    "adc $0, %[" W4 "]\n\t"

// a^2 / 2^256 mod p: the eight limbs of the square, then the reduction.
[[gnu::always_inline]] inline element square_adx(const u64* a) noexcept
{
    u64 t0, t1, t2, t3, t4, t5, t6, t7, lo, hi, zero;
    // clang-format off
    __asm__(
        QOR_MONTGOMERY4_SQUARE("a")
        // The low half reduced in a window of four registers; the freed one takes the next top limb.
        QOR_P256_WINDOW_STEP("t0", "t1", "t2", "t3", "hi")
        QOR_P256_WINDOW_STEP("t1", "t2", "t3", "hi", "t0")
        QOR_P256_WINDOW_STEP("t2", "t3", "hi", "t0", "t1")
        QOR_P256_WINDOW_STEP("t3", "hi", "t0", "t1", "t2")
        "xor %k[t3], %k[t3]\n\t"
        "add %[t4], %[hi]\n\t"
        "adc %[t5], %[t0]\n\t"
        "adc %[t6], %[t1]\n\t"
        "adc %[t7], %[t2]\n\t"
        "adc $0, %[t3]\n\t"
        QOR_P256_FINAL_SUBTRACTION("hi", "t0", "t1", "t2", "t3", "lo", "zero", "t4", "t5")
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
          [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi), [zero] "=&r"(zero)
        : [a] "r"(a), [a_limbs] "m"(*reinterpret_cast<const u64(*)[4]>(a)), [p1] "m"(prime[1]), [p3] "m"(prime[3])
        : "rdx", "cc");
    // clang-format on
    return {{lo, zero, t4, t5}};
}
#undef QOR_P256_REDUCE_STEP
#undef QOR_P256_PRODUCT_ROW
#undef QOR_P256_FINAL_SUBTRACTION
#undef QOR_P256_WINDOW_STEP

// r = a b / 2^256 and r = a^2 / 2^256 mod p; r may be a or b.
[[gnu::always_inline]] inline void multiply_adx(u64* r, const u64* a, const u64* b) noexcept
{
    store(r, product_adx(load(a), b));
}

[[gnu::always_inline]] inline void square_adx(u64* r, const u64* a) noexcept
{
    store(r, square_adx(a));
}

struct adx_kernels
{
    [[gnu::always_inline]] static void multiply(u64* r, const u64* a, const u64* b) noexcept { multiply_adx(r, a, b); }
    [[gnu::always_inline]] static void square(u64* r, const u64* a) noexcept { square_adx(r, a); }
    [[gnu::always_inline]] static element product(const element& a, const element& b) noexcept
    {
        return product_adx(a, b.v);
    }
    [[gnu::always_inline]] static element square_of(const element& a) noexcept { return square_adx(a.v); }
};
#elif defined(__x86_64__)
struct mul_kernels : portable_kernels
{};
struct adx_kernels : portable_kernels
{};
#else
using mul_kernels = portable_kernels;
using adx_kernels = portable_kernels;
#endif
} // namespace qor::public_key_cryptography::ecc::hidden::p256
