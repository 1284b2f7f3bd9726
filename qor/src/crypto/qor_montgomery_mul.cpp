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

// The common key sizes' kernels are straight code, unrolled by the assembler: with the limb count fixed, no
// counter, bound or index is computed at run time and every operand's address is a constant offset, which
// at these sizes is worth more than a second chain of additions. The columns are those of the loops above.

// x y added into the three-limb accumulator A0..A2.
#define QOR_ADD_PRODUCT(x, y, A0, A1, A2)                                                                              \
    "mov " x ", %%rax\n\t"                                                                                             \
    "mulq " y "\n\t"                                                                                                   \
    "add %%rax, %[" A0 "]\n\t"                                                                                         \
    "adc %%rdx, %[" A1 "]\n\t"                                                                                         \
    "adc $0, %[" A2 "]\n\t"

// The rows of column k: from 0 below L, from k - L + 1 on, as many as the column has products.
#define QOR_COLUMN_ROWS                                                                                                \
    ".if .Lqor_k < %c[limbs]\n\t"                                                                                      \
    ".set .Lqor_i, 0\n\t"                                                                                              \
    ".set .Lqor_count, .Lqor_k\n\t"                                                                                    \
    ".else\n\t"                                                                                                        \
    ".set .Lqor_i, .Lqor_k - %c[limbs] + 1\n\t"                                                                        \
    ".set .Lqor_count, 2 * %c[limbs] - 1 - .Lqor_k\n\t"                                                                \
    ".endif\n\t"

// The reduction's products u0..u2 joined into the accumulator A0..A2; below L the new m_k = A0 n0 into t[k]
// and its product m_k n_0, which clears A0, from L on the finished limb into t[k - L]. A0 then starts afresh
// as the next column's top limb.
#define QOR_JOIN_AND_CLEAR(A0, A1, A2)                                                                                 \
    "add %[u0], %[" A0 "]\n\t"                                                                                         \
    "adc %[u1], %[" A1 "]\n\t"                                                                                         \
    "adc %[u2], %[" A2 "]\n\t"                                                                                         \
    "xor %k[u0], %k[u0]\n\t"                                                                                           \
    "xor %k[u1], %k[u1]\n\t"                                                                                           \
    "xor %k[u2], %k[u2]\n\t"                                                                                           \
    ".if .Lqor_k < %c[limbs]\n\t"                                                                                      \
    "mov %[" A0 "], %%rax\n\t"                                                                                         \
    "imul %[n0], %%rax\n\t"                                                                                            \
    "mov %%rax, .Lqor_k * 8(%[t])\n\t"                                                                                 \
    "mulq (%[n])\n\t"                                                                                                  \
    "add %%rax, %[" A0 "]\n\t"                                                                                         \
    "adc %%rdx, %[" A1 "]\n\t"                                                                                         \
    "adc $0, %[" A2 "]\n\t"                                                                                            \
    ".else\n\t"                                                                                                        \
    "mov %[" A0 "], (.Lqor_k - %c[limbs]) * 8(%[t])\n\t"                                                               \
    ".endif\n\t"                                                                                                       \
    "xor %k[" A0 "], %k[" A0 "]\n\t"

// Both accumulators start at zero.
#define QOR_ZERO_ACCUMULATORS                                                                                          \
    "xor %k[c0], %k[c0]\n\t"                                                                                           \
    "xor %k[c1], %k[c1]\n\t"                                                                                           \
    "xor %k[c2], %k[c2]\n\t"                                                                                           \
    "xor %k[u0], %k[u0]\n\t"                                                                                           \
    "xor %k[u1], %k[u1]\n\t"                                                                                           \
    "xor %k[u2], %k[u2]\n\t"

// The accumulator limb that holds the top after the 2L - 1 columns, stored at `place`.
#define QOR_STORE_TOP(place)                                                                                           \
    ".if (2 * %c[limbs] - 1) %% 3 == 0\n\t"                                                                            \
    "mov %[c0], " place "\n\t"                                                                                         \
    ".elseif (2 * %c[limbs] - 1) %% 3 == 1\n\t"                                                                        \
    "mov %[c1], " place "\n\t"                                                                                         \
    ".else\n\t"                                                                                                        \
    "mov %[c2], " place "\n\t"                                                                                         \
    ".endif\n\t"

// One reduction column k on the accumulator A0..A2 (A2 the top): the products m_i n_(k - i) of the rows
// cleared before it in u0..u2, which need not wait for the column before, then t[k], then the join.
#define QOR_REDUCE_COLUMN(A0, A1, A2)                                                                                  \
    QOR_COLUMN_ROWS                                                                                                    \
    ".rept .Lqor_count\n\t" QOR_ADD_PRODUCT(".Lqor_i * 8(%[t])", "(.Lqor_k - .Lqor_i) * 8(%[n])", "u0", "u1",          \
                                            "u2") ".set .Lqor_i, .Lqor_i + 1\n\t"                                      \
                                                  ".endr\n\t"                                                          \
                                                  "add .Lqor_k * 8(%[t]), %[" A0 "]\n\t"                               \
                                                  "adc $0, %[" A1 "]\n\t"                                              \
                                                  "adc $0, %[" A2 "]\n\t" QOR_JOIN_AND_CLEAR(A0, A1, A2)

// The top limb t[2L - 1] into the last column's accumulator A0..A1, and the result's top limb into t[L - 1];
// A1 keeps the carry above it.
#define QOR_REDUCE_LAST(A0, A1)                                                                                        \
    "add (2 * %c[limbs] - 1) * 8(%[t]), %[" A0 "]\n\t"                                                                 \
    "adc $0, %[" A1 "]\n\t"                                                                                            \
    "mov %[" A0 "], (%c[limbs] - 1) * 8(%[t])\n\t"

// Steps once for each column with the accumulator's roles turned by one, so that no limb moves.
#define QOR_EACH_COLUMN(COLUMN, count)                                                                                 \
    ".set .Lqor_k, 0\n\t"                                                                                              \
    ".rept " count "\n\t"                                                                                              \
    ".if .Lqor_k %% 3 == 0\n\t" COLUMN("c0", "c1", "c2") ".elseif .Lqor_k %% 3 == 1\n\t" COLUMN(                       \
        "c1", "c2", "c0") ".else\n\t" COLUMN("c2", "c0", "c1") ".endif\n\t"                                            \
                                                               ".set .Lqor_k, .Lqor_k + 1\n\t"                         \
                                                               ".endr\n\t"

// The accumulator limb that plays A1 after the 2L - 1 columns.
template <size_t L>
u64 second_after_columns(u64 c0, u64 c1, u64 c2) noexcept
{
    constexpr size_t turn = (2 * L - 1) % 3;
    return turn == 0 ? c1 : turn == 1 ? c2 : c0;
}

// r = t R^-1 mod n for a t of 2L limbs below n R, which it overwrites: the reduction's columns in one run
// of MUL and ADC unrolled by the assembler (`.Lqor_k` the column, `.Lqor_i` the row).
template <size_t L>
[[gnu::noinline]] void reduce_unrolled(u64* r, u64* t, const u64* n, u64 n0) noexcept
{
    u64 c0, c1, c2, u0, u1, u2, lo, hi;
    // clang-format off
    __asm__ volatile(
        QOR_ZERO_ACCUMULATORS
        QOR_EACH_COLUMN(QOR_REDUCE_COLUMN, "2 * %c[limbs] - 1")
        ".if (2 * %c[limbs] - 1) %% 3 == 0\n\t" QOR_REDUCE_LAST("c0", "c1")
        ".elseif (2 * %c[limbs] - 1) %% 3 == 1\n\t" QOR_REDUCE_LAST("c1", "c2")
        ".else\n\t" QOR_REDUCE_LAST("c2", "c0") ".endif\n\t"
        : [c0] "=&r"(c0), [c1] "=&r"(c1), [c2] "=&r"(c2), [u0] "=&r"(u0), [u1] "=&r"(u1), [u2] "=&r"(u2),
          [lo] "=&a"(lo), [hi] "=&d"(hi)
        : [t] "r"(t), [n] "r"(n), [n0] "r"(n0), [limbs] "i"(L)
        : "cc", "memory");
    // clang-format on
    subtract_once(r, t, second_after_columns<L>(c0, c1, c2), n, L);
}

// One column k of a square on the accumulator A0..A2: the cross products a_i a_(k - i), i < k - i, in
// u0..u2, added twice, the square a_(k / 2)^2 of an even column once, and the finished limb into t[k].
#define QOR_SQUARE_COLUMN(A0, A1, A2)                                                                                  \
    ".if .Lqor_k < %c[limbs]\n\t"                                                                                      \
    ".set .Lqor_i, 0\n\t"                                                                                              \
    ".else\n\t"                                                                                                        \
    ".set .Lqor_i, .Lqor_k - %c[limbs] + 1\n\t"                                                                        \
    ".endif\n\t"                                                                                                       \
    ".rept (.Lqor_k + 1) / 2 - .Lqor_i\n\t" QOR_ADD_PRODUCT(                                                           \
        ".Lqor_i * 8(%[a])", "(.Lqor_k - .Lqor_i) * 8(%[a])", "u0", "u1",                                              \
        "u2") ".set .Lqor_i, .Lqor_i + 1\n\t"                                                                          \
              ".endr\n\t"                                                                                              \
              "add %[u0], %[" A0 "]\n\t"                                                                               \
              "adc %[u1], %[" A1 "]\n\t"                                                                               \
              "adc %[u2], %[" A2 "]\n\t"                                                                               \
              "add %[u0], %[" A0 "]\n\t"                                                                               \
              "adc %[u1], %[" A1 "]\n\t"                                                                               \
              "adc %[u2], %[" A2 "]\n\t"                                                                               \
              "xor %k[u0], %k[u0]\n\t"                                                                                 \
              "xor %k[u1], %k[u1]\n\t"                                                                                 \
              "xor %k[u2], %k[u2]\n\t"                                                                                 \
              ".if .Lqor_k %% 2 == 0\n\t" QOR_ADD_PRODUCT(".Lqor_k / 2 * 8(%[a])", "%%rax", A0, A1,                    \
                                                          A2) ".endif\n\t"                                             \
                                                              "mov %[" A0 "], .Lqor_k * 8(%[t])\n\t"                   \
                                                              "xor %k[" A0 "], %k[" A0 "]\n\t"

// r = a^2 R^-1 mod n: the whole square first, its columns unrolled by the assembler as the reduction's
// are, each cross product once, then the reduction. r may be a.
template <size_t L>
void square_unrolled(u64* r, const u64* a, const u64* n, u64 n0, u64* t) noexcept
{
    u64 c0, c1, c2, u0, u1, u2, lo, hi;
    // clang-format off
    __asm__ volatile(
        QOR_ZERO_ACCUMULATORS
        QOR_EACH_COLUMN(QOR_SQUARE_COLUMN, "2 * %c[limbs] - 1")
        QOR_STORE_TOP("(2 * %c[limbs] - 1) * 8(%[t])")
        : [c0] "=&r"(c0), [c1] "=&r"(c1), [c2] "=&r"(c2), [u0] "=&r"(u0), [u1] "=&r"(u1), [u2] "=&r"(u2),
          [lo] "=&a"(lo), [hi] "=&d"(hi)
        : [t] "r"(t), [a] "r"(a), [limbs] "i"(L)
        : "cc", "memory");
    // clang-format on
    reduce_unrolled<L>(r, t, n, n0);
}

// One column k of a product and its reduction on the accumulator A0..A2: a_i b_(k - i) there and m_i n_(k - i)
// of the rows cleared before it in u0..u2, the two chains side by side, then joined; below L the product
// a_k b_0 and the new m_k with its product m_k n_0, from L on the finished limb into t[k - L].
#define QOR_MULTIPLY_COLUMN(A0, A1, A2)                                                                                \
    QOR_COLUMN_ROWS                                                                                                    \
    ".rept .Lqor_count\n\t" QOR_ADD_PRODUCT(".Lqor_i * 8(%[a])", "(.Lqor_k - .Lqor_i) * 8(%[b])", A0, A1, A2)          \
        QOR_ADD_PRODUCT(".Lqor_i * 8(%[t])", "(.Lqor_k - .Lqor_i) * 8(%[n])", "u0", "u1",                              \
                        "u2") ".set .Lqor_i, .Lqor_i + 1\n\t"                                                          \
                              ".endr\n\t"                                                                              \
                              ".if .Lqor_k < %c[limbs]\n\t" QOR_ADD_PRODUCT(                                           \
                                  ".Lqor_k * 8(%[a])", "(%[b])", A0, A1, A2) ".endif\n\t" QOR_JOIN_AND_CLEAR(A0, A1,   \
                                                                                                             A2)

// r = a b R^-1 mod n by the integrated product scanning of multiply_columns; r may be a or b.
template <size_t L>
void multiply_unrolled(u64* r, const u64* a, const u64* b, const u64* n, u64 n0, u64* t) noexcept
{
    u64 c0, c1, c2, u0, u1, u2, lo, hi;
    // clang-format off
    __asm__ volatile(
        QOR_ZERO_ACCUMULATORS
        QOR_EACH_COLUMN(QOR_MULTIPLY_COLUMN, "2 * %c[limbs] - 1")
        QOR_STORE_TOP("(%c[limbs] - 1) * 8(%[t])")
        : [c0] "=&r"(c0), [c1] "=&r"(c1), [c2] "=&r"(c2), [u0] "=&r"(u0), [u1] "=&r"(u1), [u2] "=&r"(u2),
          [lo] "=&a"(lo), [hi] "=&d"(hi)
        : [t] "r"(t), [a] "r"(a), [b] "r"(b), [n] "r"(n), [n0] "m"(n0), [limbs] "i"(L)
        : "cc", "memory");
    // clang-format on
    subtract_once(r, t, second_after_columns<L>(c0, c1, c2), n, L);
}
#undef QOR_MULTIPLY_COLUMN
#undef QOR_SQUARE_COLUMN
#undef QOR_EACH_COLUMN
#undef QOR_REDUCE_LAST
#undef QOR_REDUCE_COLUMN
#undef QOR_STORE_TOP
#undef QOR_ZERO_ACCUMULATORS
#undef QOR_JOIN_AND_CLEAR
#undef QOR_COLUMN_ROWS
#undef QOR_ADD_PRODUCT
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
