#include "core/qor_cpu_features.h"
#include "crypto/qor_montgomery_limbs.h"

namespace qor::math::montgomery::hidden
{
#if defined(__x86_64__)
namespace
{
// One limb of a row: lo:out = a[j] b; t[j] += lo with the CF chain and the previous high limb with the
// OF chain, so that the two carries never wait for each other.
#define QOR_ROW_STEP(offset, high_in, high_out)                                                                        \
    "mulx " offset "(%[a]), %[lo], %[" high_out "]\n\t"                                                                \
    "adcx " offset "(%[t]), %[lo]\n\t"                                                                                 \
    "adox %[" high_in "], %[lo]\n\t"                                                                                   \
    "mov %[lo], " offset "(%[t])\n\t"

// t[0, count) += a[0, count) b; returns the limb that belongs at t[count]. Between the first step and the
// last carry only instructions that leave CF and OF alone (mov, lea, jrcxz, jmp) run.
inline u64 add_row(u64* t, const u64* a, u64 b, size_t count) noexcept
{
    size_t singles = count & 3;
    const size_t quads = count >> 2;
    u64 lo, high0, high1, zero;
    // clang-format off
    __asm__ volatile(
        "xor %k[h0], %k[h0]\n\t"
        "xor %k[zero], %k[zero]\n\t"
        "jrcxz 2f\n"
        "1:\n\t"
        QOR_ROW_STEP("0", "h0", "h1")
        "mov %[h1], %[h0]\n\t"
        "lea 8(%[a]), %[a]\n\t"
        "lea 8(%[t]), %[t]\n\t"
        "lea -1(%%rcx), %%rcx\n\t"
        "jrcxz 2f\n\t"
        "jmp 1b\n"
        "2:\n\t"
        "mov %[quads], %%rcx\n\t"
        "jrcxz 4f\n"
        "3:\n\t"
        QOR_ROW_STEP("0", "h0", "h1")
        QOR_ROW_STEP("8", "h1", "h0")
        QOR_ROW_STEP("16", "h0", "h1")
        QOR_ROW_STEP("24", "h1", "h0")
        "lea 32(%[a]), %[a]\n\t"
        "lea 32(%[t]), %[t]\n\t"
        "lea -1(%%rcx), %%rcx\n\t"
        "jrcxz 4f\n\t"
        "jmp 3b\n"
        "4:\n\t"
        "adcx %[zero], %[h0]\n\t"
        "adox %[zero], %[h0]\n\t"
        : [t] "+r"(t), [a] "+r"(a), "+c"(singles), [lo] "=&r"(lo), [h0] "=&r"(high0), [h1] "=&r"(high1),
          [zero] "=&r"(zero)
        : "d"(b), [quads] "r"(quads)
        : "cc", "memory");
    // clang-format on
    return high0;
}
#undef QOR_ROW_STEP

// The same step for a row unrolled by the assembler: `.Lqor_at` is the limb's byte offset, which the
// unrolled body advances, and the row's multiplier waits in rdx.
#define QOR_UNROLLED_STEP(source, high_in, high_out)                                                                   \
    "mulx .Lqor_at(%[" source "]), %[lo], %[" high_out "]\n\t"                                                         \
    "adcx .Lqor_at(%[t]), %[lo]\n\t"                                                                                   \
    "adox %[" high_in "], %[lo]\n\t"                                                                                   \
    "mov %[lo], .Lqor_at(%[t])\n\t"                                                                                    \
    ".set .Lqor_at, .Lqor_at + 8\n\t"

// t[0, 2L) = a b for L-limb a and b, row by row: the first row a b[0] stored, each further row a b[i]
// added in one straight run of MULX, ADCX and ADOX, its top limb t[i + L] stored fresh.
template <size_t L>
void product_rows(u64* t, const u64* a, const u64* b) noexcept
{
    static_assert(L % 2 == 0 && L >= 2);
    size_t rows = L - 1;
    u64 lo, high0, high1, zero;
    // clang-format off
    __asm__ volatile(
        "mov (%[b]), %%rdx\n\t"
        "xor %k[zero], %k[zero]\n\t"
        "xor %k[h0], %k[h0]\n\t"
        ".set .Lqor_at, 0\n\t"
        ".rept %c[limbs]\n\t"
        "mulx .Lqor_at(%[a]), %[lo], %[h1]\n\t"
        "adcx %[h0], %[lo]\n\t"
        "mov %[lo], .Lqor_at(%[t])\n\t"
        "mov %[h1], %[h0]\n\t"
        ".set .Lqor_at, .Lqor_at + 8\n\t"
        ".endr\n\t"
        "adcx %[zero], %[h0]\n\t"
        "mov %[h0], %c[top](%[t])\n\t"
        "lea 8(%[t]), %[t]\n\t"
        "lea 8(%[b]), %[b]\n\t"
        "1:\n\t"
        "mov (%[b]), %%rdx\n\t"
        "xor %k[zero], %k[zero]\n\t"
        "xor %k[h0], %k[h0]\n\t"
        ".set .Lqor_at, 0\n\t"
        ".rept %c[half]\n\t"
        QOR_UNROLLED_STEP("a", "h0", "h1")
        QOR_UNROLLED_STEP("a", "h1", "h0")
        ".endr\n\t"
        "adcx %[zero], %[h0]\n\t"
        "adox %[zero], %[h0]\n\t"
        "mov %[h0], %c[top](%[t])\n\t"
        "lea 8(%[t]), %[t]\n\t"
        "lea 8(%[b]), %[b]\n\t"
        "dec %[rows]\n\t"
        "jnz 1b\n\t"
        : [t] "+r"(t), [b] "+r"(b), [rows] "+r"(rows), [lo] "=&r"(lo), [h0] "=&r"(high0), [h1] "=&r"(high1),
          [zero] "=&r"(zero)
        : [a] "r"(a), [half] "i"(L / 2), [limbs] "i"(L), [top] "i"(8 * L)
        : "rdx", "cc", "memory");
    // clang-format on
}

// The low L limbs of a 2L-limb t cleared by adding multiples of n, each row in one straight run; r =
// t / R reduced below n.
template <size_t L>
void reduce_rows(u64* r, u64* t, const u64* n, u64 n0) noexcept
{
    static_assert(L % 2 == 0 && L >= 2);
    size_t rows = L;
    u64* row = t;
    u64 lo, high0, high1, zero, high = 0;
    // clang-format off
    __asm__ volatile(
        "1:\n\t"
        "mov (%[t]), %%rdx\n\t"
        "imul %[n0], %%rdx\n\t"
        "xor %k[zero], %k[zero]\n\t"
        "xor %k[h0], %k[h0]\n\t"
        ".set .Lqor_at, 0\n\t"
        ".rept %c[half]\n\t"
        QOR_UNROLLED_STEP("n", "h0", "h1")
        QOR_UNROLLED_STEP("n", "h1", "h0")
        ".endr\n\t"
        // The row's top limb with the carry of the rows before it into t[i + L].
        "adcx %[zero], %[h0]\n\t"
        "adox %[zero], %[h0]\n\t"
        "add %[high], %[h0]\n\t"
        "mov %[zero], %[high]\n\t"
        "adc $0, %[high]\n\t"
        "add %[h0], %c[top](%[t])\n\t"
        "adc $0, %[high]\n\t"
        "lea 8(%[t]), %[t]\n\t"
        "dec %[rows]\n\t"
        "jnz 1b\n\t"
        : [t] "+r"(row), [rows] "+r"(rows), [lo] "=&r"(lo), [h0] "=&r"(high0), [h1] "=&r"(high1),
          [zero] "=&r"(zero), [high] "+r"(high)
        : [n] "r"(n), [n0] "r"(n0), [half] "i"(L / 2), [top] "i"(8 * L)
        : "rdx", "cc", "memory");
    // clang-format on
    subtract_once(r, t + L, high, n, L);
}
#undef QOR_UNROLLED_STEP

// t[0, 2L) = a^2 for an L-limb a: the cross products a[i] a[j], i < j, each once, in the rows of the
// triangle unrolled by the assembler (`.Lqor_row` the row, `.Lqor_at` the limb of a; the first row stores,
// the others add, and each row's top limb is that limb's first write), then one pass that doubles them on
// the CF chain and adds the squares a[i]^2 on the OF chain.
template <size_t L>
void square_product(u64* t, const u64* a) noexcept
{
    static_assert(L >= 2);
    u64 lo, high0, high1, zero;
    // clang-format off
    __asm__ volatile(
        "mov 0(%[a]), %%rdx\n\t"
        "xor %k[zero], %k[zero]\n\t"
        "xor %k[h0], %k[h0]\n\t"
        ".set .Lqor_at, 1\n\t"
        ".rept %c[limbs] - 1\n\t"
        "mulx .Lqor_at * 8(%[a]), %[lo], %[h1]\n\t"
        "adcx %[h0], %[lo]\n\t"
        "mov %[lo], .Lqor_at * 8(%[t])\n\t"
        "mov %[h1], %[h0]\n\t"
        ".set .Lqor_at, .Lqor_at + 1\n\t"
        ".endr\n\t"
        "adcx %[zero], %[h0]\n\t"
        "mov %[h0], %c[limbs] * 8(%[t])\n\t"
        ".set .Lqor_row, 1\n\t"
        ".rept %c[limbs] - 2\n\t"
        "mov .Lqor_row * 8(%[a]), %%rdx\n\t"
        "xor %k[h0], %k[h0]\n\t"
        ".set .Lqor_at, .Lqor_row + 1\n\t"
        ".rept %c[limbs] - 1 - .Lqor_row\n\t"
        "mulx .Lqor_at * 8(%[a]), %[lo], %[h1]\n\t"
        "adcx (.Lqor_row + .Lqor_at) * 8(%[t]), %[lo]\n\t"
        "adox %[h0], %[lo]\n\t"
        "mov %[lo], (.Lqor_row + .Lqor_at) * 8(%[t])\n\t"
        "mov %[h1], %[h0]\n\t"
        ".set .Lqor_at, .Lqor_at + 1\n\t"
        ".endr\n\t"
        "adcx %[zero], %[h0]\n\t"
        "adox %[zero], %[h0]\n\t"
        "mov %[h0], (.Lqor_row + %c[limbs]) * 8(%[t])\n\t"
        ".set .Lqor_row, .Lqor_row + 1\n\t"
        ".endr\n\t"
        "mov %[zero], 0(%[t])\n\t"
        "mov %[zero], (2 * %c[limbs] - 1) * 8(%[t])\n\t"
        "xor %k[h0], %k[h0]\n\t"
        ".set .Lqor_at, 0\n\t"
        ".rept %c[limbs]\n\t"
        "mov .Lqor_at * 8(%[a]), %%rdx\n\t"
        "mulx %%rdx, %[lo], %[h1]\n\t"
        "mov 2 * .Lqor_at * 8(%[t]), %[h0]\n\t"
        "adcx %[h0], %[h0]\n\t"
        "adox %[lo], %[h0]\n\t"
        "mov %[h0], 2 * .Lqor_at * 8(%[t])\n\t"
        "mov (2 * .Lqor_at + 1) * 8(%[t]), %[h0]\n\t"
        "adcx %[h0], %[h0]\n\t"
        "adox %[h1], %[h0]\n\t"
        "mov %[h0], (2 * .Lqor_at + 1) * 8(%[t])\n\t"
        ".set .Lqor_at, .Lqor_at + 1\n\t"
        ".endr\n\t"
        : [lo] "=&r"(lo), [h0] "=&r"(high0), [h1] "=&r"(high1), [zero] "=&r"(zero)
        : [t] "r"(t), [a] "r"(a), [limbs] "i"(L)
        : "rdx", "cc", "memory");
    // clang-format on
}

template <size_t L>
void square_fixed(u64* r, const u64* a, const u64* n, u64 n0, u64* t) noexcept
{
    square_product<L>(t, a);
    reduce_rows<L>(r, t, n, n0);
}

template <size_t L>
void multiply_fixed(u64* r, const u64* a, const u64* b, const u64* n, u64 n0, u64* t) noexcept
{
    product_rows<L>(t, a, b);
    reduce_rows<L>(r, t, n, n0);
}

// The low L limbs of t cleared by adding multiples of n, then r = t / R reduced below n.
void reduce(u64* r, u64* t, const u64* n, u64 n0, size_t L) noexcept
{
    u64 high = 0;
    for (size_t i = 0; i < L; ++i) {
        const u64 c = add_row(t + i, n, t[i] * n0, L);
        const u128 s = u128(t[i + L]) + c + high;
        t[i + L] = u64(s);
        high = u64(s >> 64);
    }
    subtract_once(r, t + L, high, n, L);
}
} // namespace

bool adx_kernels_available() noexcept
{
    const qor::hidden::cpu_features& cpu = qor::hidden::processor_features();
    return cpu.bmi2 && cpu.adx;
}

void multiply_limbs_adx(u64* r, const u64* a, const u64* b, const u64* n, u64 n0, size_t L, u64* t) noexcept
{
    switch (L) {
    case 16:
        return multiply_fixed<16>(r, a, b, n, n0, t);
    case 24:
        return multiply_fixed<24>(r, a, b, n, n0, t);
    case 32:
        return multiply_fixed<32>(r, a, b, n, n0, t);
    case 48:
        return multiply_fixed<48>(r, a, b, n, n0, t);
    case 64:
        return multiply_fixed<64>(r, a, b, n, n0, t);
    default:
        break;
    }
    for (size_t j = 0; j < 2 * L + 1; ++j)
        t[j] = 0;
    for (size_t i = 0; i < L; ++i)
        t[i + L] = add_row(t + i, a, b[i], L);
    reduce(r, t, n, n0, L);
}

void reduce_limbs_adx(u64* r, u64* t, const u64* n, u64 n0, size_t L) noexcept
{
    switch (L) {
    case 16:
        return reduce_rows<16>(r, t, n, n0);
    case 24:
        return reduce_rows<24>(r, t, n, n0);
    case 32:
        return reduce_rows<32>(r, t, n, n0);
    case 48:
        return reduce_rows<48>(r, t, n, n0);
    case 64:
        return reduce_rows<64>(r, t, n, n0);
    default:
        reduce(r, t, n, n0, L);
    }
}

void square_limbs_adx(u64* r, const u64* a, const u64* n, u64 n0, size_t L, u64* t) noexcept
{
    switch (L) {
    case 16:
        return square_fixed<16>(r, a, n, n0, t);
    case 24:
        return square_fixed<24>(r, a, n, n0, t);
    case 32:
        return square_fixed<32>(r, a, n, n0, t);
    case 48:
        return square_fixed<48>(r, a, n, n0, t);
    case 64:
        return square_fixed<64>(r, a, n, n0, t);
    default:
        break;
    }
    for (size_t j = 0; j < 2 * L + 1; ++j)
        t[j] = 0;
    for (size_t i = 0; i + 1 < L; ++i)
        t[i + L] = add_row(t + 2 * i + 1, a + i + 1, a[i], L - 1 - i);
    double_and_add_squares(t, a, L);
    reduce(r, t, n, n0, L);
}
#else
bool adx_kernels_available() noexcept
{
    return false;
}

void multiply_limbs_adx(u64* r, const u64* a, const u64* b, const u64* n, u64 n0, size_t L, u64* t) noexcept
{
    multiply_limbs<0>(r, a, b, n, n0, L, t);
}

void square_limbs_adx(u64* r, const u64* a, const u64* n, u64 n0, size_t L, u64* t) noexcept
{
    square_limbs<0>(r, a, n, n0, L, t);
}

void reduce_limbs_adx(u64* r, u64* t, const u64* n, u64 n0, size_t L) noexcept
{
    reduce_limbs(r, t, n, n0, L);
}
#endif
} // namespace qor::math::montgomery::hidden
