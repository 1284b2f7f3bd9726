#include "crypto/qor_cpu_features.h"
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
    for (size_t j = 0; j < 2 * L + 1; ++j)
        t[j] = 0;
    for (size_t i = 0; i < L; ++i)
        t[i + L] = add_row(t + i, a, b[i], L);
    reduce(r, t, n, n0, L);
}

void square_limbs_adx(u64* r, const u64* a, const u64* n, u64 n0, size_t L, u64* t) noexcept
{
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
#endif
} // namespace qor::math::montgomery::hidden
