/*
 * Asks CPUID leaves 1 and 7 for the instruction-set bits and, for the wide vector extensions, XCR0
 * for the register state the operating system saves. The answers are kept in one function-local
 * static, so the queries run on the first call only.
 */
#include "crypto/qor_cpu_features.h"

#include <cpuid.h>

namespace qor::hidden
{
namespace
{
constexpr unsigned bit(int index)
{
    return 1u << index;
}

// The register state the operating system saves (XCR0).
unsigned saved_state() noexcept
{
    unsigned low = 0;
    unsigned high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return low;
}

cpu_features read_features() noexcept
{
    cpu_features out;
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return out;
    out.ssse3 = (ecx & bit(9)) != 0;
    out.sse41 = (ecx & bit(19)) != 0;
    out.pclmul = (ecx & bit(1)) != 0;
    out.aes = (ecx & bit(25)) != 0;
    const bool xsave = (ecx & bit(27)) != 0;
    // XGETBV faults unless the operating system has enabled XSAVE, which bit 27 reports, so it
    // runs only behind that bit.
    const unsigned state = xsave ? saved_state() : 0;
    // SSE and AVX (bits 1 and 2); AVX-512 adds the mask and upper registers (bits 5 to 7).
    const bool avx_usable = xsave && (ecx & bit(28)) != 0 && (state & 0x06u) == 0x06u;
    const bool avx512_usable = avx_usable && (state & 0xE6u) == 0xE6u;
    // This query overwrites ecx, so the leaf 1 bits have to be read before it. Without leaf 7 the
    // flags found so far stand.
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
        return out;
    out.sha = (ebx & bit(29)) != 0;
    out.avx2 = avx_usable && (ebx & bit(5)) != 0;
    out.bmi2 = (ebx & bit(8)) != 0;
    out.adx = (ebx & bit(19)) != 0;
    out.avx512ifma = avx512_usable && (ebx & bit(16)) != 0 && (ebx & bit(21)) != 0 && (ebx & bit(31)) != 0;
    out.avx512_aes = avx512_usable && out.aes && out.pclmul && (ebx & bit(16)) != 0 && (ebx & bit(30)) != 0 &&
                     (ecx & bit(9)) != 0 && (ecx & bit(10)) != 0;
    return out;
}
} // namespace

const cpu_features& processor_features() noexcept
{
    static const cpu_features features = read_features();
    return features;
}
} // namespace qor::hidden
