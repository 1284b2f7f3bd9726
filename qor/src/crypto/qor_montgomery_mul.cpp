#include "crypto/qor_montgomery_limbs.h"

namespace qor::math::montgomery::hidden
{
#if defined(__x86_64__) && !defined(__clang__)
namespace
{
// The sum of one column of products in three limbs. The product scanning keeps it in registers: each
// product is one MUL and three additions, with no limb stored until its column is done, and the carries
// never wait across a MUL, which writes the flags.
struct column
{
    u64 c0 = 0;
    u64 c1 = 0;
    u64 c2 = 0;
};

[[gnu::always_inline]] inline void add_product(column& s, u64 x, u64 y) noexcept
{
    u64 high;
    // clang-format off
    __asm__("mulq %[y]\n\t"
            "add %%rax, %[c0]\n\t"
            "adc %%rdx, %[c1]\n\t"
            "adc $0, %[c2]\n\t"
            : [c0] "+r"(s.c0), [c1] "+r"(s.c1), [c2] "+r"(s.c2), "+a"(x), "=d"(high)
            : [y] "rm"(y)
            : "cc");
    // clang-format on
}

// s += u, twice when Twice; u starts afresh.
template <bool Twice = false>
[[gnu::always_inline]] inline void add_column(column& s, column& u) noexcept
{
    for (int i = 0; i < (Twice ? 2 : 1); ++i) {
        // clang-format off
        __asm__("add %[u0], %[c0]\n\t"
                "adc %[u1], %[c1]\n\t"
                "adc %[u2], %[c2]\n\t"
                : [c0] "+r"(s.c0), [c1] "+r"(s.c1), [c2] "+r"(s.c2)
                : [u0] "r"(u.c0), [u1] "r"(u.c1), [u2] "r"(u.c2)
                : "cc");
        // clang-format on
    }
    u = column{};
}

[[gnu::always_inline]] inline void add_limb(column& s, u64 v) noexcept
{
    column u{v, 0, 0};
    add_column(s, u);
}

// The finished column's low limb leaves; the rest moves down.
[[gnu::always_inline]] inline u64 next_column(column& s) noexcept
{
    const u64 out = s.c0;
    s = column{s.c1, s.c2, 0};
    return out;
}

// Column k < L of the reduction: m_k = s n0 clears the column with m_k n_0, and is kept in m[k].
[[gnu::always_inline]] inline void clear_column(column& s, u64* m, size_t k, const u64* n, u64 n0) noexcept
{
    m[k] = s.c0 * n0;
    add_product(s, m[k], n[0]);
    next_column(s);
}

// r = a b R^-1 mod n by the finely integrated product scanning: column k gathers a_i b_(k - i) in one sum and
// m_i n_(k - i) in another, so that the two chains of additions run side by side. m fills t[0, L) and the
// result's limbs take its places as the high columns free them.
void multiply_columns(u64* r, const u64* a, const u64* b, const u64* n, u64 n0, size_t L, u64* t) noexcept
{
    column s, u;
    for (size_t k = 0; k < L; ++k) {
        for (size_t i = 0; i < k; ++i) {
            add_product(s, a[i], b[k - i]);
            add_product(u, t[i], n[k - i]);
        }
        add_product(s, a[k], b[0]);
        add_column(s, u);
        clear_column(s, t, k, n, n0);
    }
    for (size_t k = L; k < 2 * L - 1; ++k) {
        for (size_t i = k - L + 1; i < L; ++i) {
            add_product(s, a[i], b[k - i]);
            add_product(u, t[i], n[k - i]);
        }
        add_column(s, u);
        t[k - L] = next_column(s);
    }
    t[L - 1] = next_column(s);
    subtract_once(r, t, s.c0, n, L);
}

// r = a^2 R^-1 mod n the same way: each column's cross products a_i a_(k - i), i < k - i, once in their own
// sum, added twice, and the square a_(k / 2)^2 of an even column once. The reduction's products beyond the
// cross ones alternate between two sums, so that two chains run there too.
void square_columns(u64* r, const u64* a, const u64* n, u64 n0, size_t L, u64* t) noexcept
{
    column s, u, v;
    for (size_t k = 0; k < 2 * L - 1; ++k) {
        const size_t low = k < L ? 0 : k - L + 1;
        const size_t reduced = k < L ? k : L;
        size_t i = low;
        for (; 2 * i < k; ++i) {
            add_product(u, a[i], a[k - i]);
            add_product(v, t[i], n[k - i]);
        }
        add_column<true>(s, u);
        for (; i + 1 < reduced; i += 2) {
            add_product(u, t[i], n[k - i]);
            add_product(v, t[i + 1], n[k - i - 1]);
        }
        if (i < reduced)
            add_product(u, t[i], n[k - i]);
        add_column(s, u);
        if (k % 2 == 0)
            add_product(s, a[k / 2], a[k / 2]);
        add_column(s, v);
        if (k < L)
            clear_column(s, t, k, n, n0);
        else
            t[k - L] = next_column(s);
    }
    t[L - 1] = next_column(s);
    subtract_once(r, t, s.c0, n, L);
}

// r = t R^-1 mod n for a t of 2L limbs below n R, which it overwrites: the reduction's columns alone.
void reduce_columns(u64* r, u64* t, const u64* n, u64 n0, size_t L) noexcept
{
    column s, u;
    for (size_t k = 0; k < 2 * L - 1; ++k) {
        add_limb(s, t[k]);
        for (size_t i = k < L ? 0 : k - L + 1; i < (k < L ? k : L); ++i)
            add_product(u, t[i], n[k - i]);
        add_column(s, u);
        if (k < L)
            clear_column(s, t, k, n, n0);
        else
            t[k - L] = next_column(s);
    }
    add_limb(s, t[2 * L - 1]);
    t[L - 1] = next_column(s);
    subtract_once(r, t, s.c0, n, L);
}

// The common key sizes' kernels are straight code: with the limb count fixed and every loop unrolled, no
// counter, bound or index is computed at run time and every operand's address is a constant offset, which
// at these sizes is worth more than a second chain of additions. The product's loops and the reduction's
// are the ones above, with the columns below L and from L on apart so that the compiler unrolls both.
template <size_t L>
void multiply_unrolled(u64* r, const u64* a, const u64* b, const u64* n, u64 n0, u64* t) noexcept
{
    column s, u;
#pragma GCC unroll 64
    for (size_t k = 0; k < L; ++k) {
#pragma GCC unroll 64
        for (size_t i = 0; i < k; ++i) {
            add_product(s, a[i], b[k - i]);
            add_product(u, t[i], n[k - i]);
        }
        add_product(s, a[k], b[0]);
        add_column(s, u);
        clear_column(s, t, k, n, n0);
    }
#pragma GCC unroll 64
    for (size_t k = L; k < 2 * L - 1; ++k) {
#pragma GCC unroll 64
        for (size_t i = k - L + 1; i < L; ++i) {
            add_product(s, a[i], b[k - i]);
            add_product(u, t[i], n[k - i]);
        }
        add_column(s, u);
        t[k - L] = next_column(s);
    }
    t[L - 1] = next_column(s);
    subtract_once(r, t, s.c0, n, L);
}

// r = t R^-1 mod n for a t of 2L limbs below n R, which it overwrites.
template <size_t L>
[[gnu::noinline]] void reduce_unrolled(u64* r, u64* t, const u64* n, u64 n0) noexcept
{
    column s, u;
#pragma GCC unroll 64
    for (size_t k = 0; k < L; ++k) {
        add_limb(s, t[k]);
#pragma GCC unroll 64
        for (size_t i = 0; i < k; ++i)
            add_product(u, t[i], n[k - i]);
        add_column(s, u);
        clear_column(s, t, k, n, n0);
    }
#pragma GCC unroll 64
    for (size_t k = L; k < 2 * L - 1; ++k) {
        add_limb(s, t[k]);
#pragma GCC unroll 64
        for (size_t i = k - L + 1; i < L; ++i)
            add_product(u, t[i], n[k - i]);
        add_column(s, u);
        t[k - L] = next_column(s);
    }
    add_limb(s, t[2 * L - 1]);
    t[L - 1] = next_column(s);
    subtract_once(r, t, s.c0, n, L);
}

// r = a^2 R^-1 mod n: the whole square first, each column's cross products in one sum added twice and the
// square of an even column once, then the reduction. In one chain each, as the sums are straight code.
template <size_t L>
void square_unrolled(u64* r, const u64* a, const u64* n, u64 n0, u64* t) noexcept
{
    column s, u;
#pragma GCC unroll 128
    for (size_t k = 0; k < 2 * L - 1; ++k) {
#pragma GCC unroll 64
        for (size_t i = k < L ? 0 : k - L + 1; 2 * i < k; ++i)
            add_product(u, a[i], a[k - i]);
        add_column<true>(s, u);
        if (k % 2 == 0)
            add_product(s, a[k / 2], a[k / 2]);
        t[k] = next_column(s);
    }
    t[2 * L - 1] = s.c0;
    reduce_unrolled<L>(r, t, n, n0);
}
} // namespace

bool mul_kernels_available() noexcept
{
    return true;
}

void multiply_limbs_mul(u64* r, const u64* a, const u64* b, const u64* n, u64 n0, size_t L, u64* t) noexcept
{
    switch (L) {
    case 16:
        return multiply_unrolled<16>(r, a, b, n, n0, t);
    case 32:
        return multiply_unrolled<32>(r, a, b, n, n0, t);
    default:
        return multiply_columns(r, a, b, n, n0, L, t);
    }
}

void square_limbs_mul(u64* r, const u64* a, const u64* n, u64 n0, size_t L, u64* t) noexcept
{
    switch (L) {
    case 16:
        return square_unrolled<16>(r, a, n, n0, t);
    case 32:
        return square_unrolled<32>(r, a, n, n0, t);
    default:
        // Below 24 limbs the looped square's three sums per column cost more than the products it saves.
        if (L < 24)
            return multiply_limbs_mul(r, a, a, n, n0, L, t);
        return square_columns(r, a, n, n0, L, t);
    }
}

void reduce_limbs_mul(u64* r, u64* t, const u64* n, u64 n0, size_t L) noexcept
{
    switch (L) {
    case 16:
        return reduce_unrolled<16>(r, t, n, n0);
    case 32:
        return reduce_unrolled<32>(r, t, n, n0);
    default:
        return reduce_columns(r, t, n, n0, L);
    }
}
#else
bool mul_kernels_available() noexcept
{
    return false;
}

void multiply_limbs_mul(u64* r, const u64* a, const u64* b, const u64* n, u64 n0, size_t L, u64* t) noexcept
{
    multiply_limbs<0>(r, a, b, n, n0, L, t);
}

void square_limbs_mul(u64* r, const u64* a, const u64* n, u64 n0, size_t L, u64* t) noexcept
{
    square_limbs<0>(r, a, n, n0, L, t);
}

void reduce_limbs_mul(u64* r, u64* t, const u64* n, u64 n0, size_t L) noexcept
{
    reduce_limbs(r, t, n, n0, L);
}
#endif
} // namespace qor::math::montgomery::hidden
