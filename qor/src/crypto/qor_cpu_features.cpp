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

// Whether the operating system saves the SSE and AVX register state (XCR0 bits 1 and 2).
bool os_saves_wide_registers() noexcept
{
    unsigned low = 0;
    unsigned high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 6u) == 6u;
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
    const bool avx_usable = (ecx & bit(27)) != 0 && (ecx & bit(28)) != 0 && os_saves_wide_registers();
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
        return out;
    out.sha = (ebx & bit(29)) != 0;
    out.avx2 = avx_usable && (ebx & bit(5)) != 0;
    out.bmi2 = (ebx & bit(8)) != 0;
    out.adx = (ebx & bit(19)) != 0;
    return out;
}
} // namespace

const cpu_features& processor_features() noexcept
{
    static const cpu_features features = read_features();
    return features;
}
} // namespace qor::hidden
