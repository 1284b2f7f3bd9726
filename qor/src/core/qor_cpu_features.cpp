/*
 * Works out which processor instructions may be used and offers them as one feature set per tier.
 * The first query reads CPUID and the environment and builds a table that stays fixed afterwards.
 * Each later query picks a table entry by the lower of the starting tier and a process-wide cap,
 * which scoped objects lower while they live.
 */
#include "core/qor_cpu_features.h"

#include <atomic>
#include <cpuid.h>
#include <cstdlib>
#include <cstring>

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
    // Faults unless the operating system has enabled XSAVE, so the caller tests that CPUID bit
    // first.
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
    const unsigned state = xsave ? saved_state() : 0;
    // SSE and AVX (bits 1 and 2); AVX-512 adds the mask and upper registers (bits 5 to 7).
    const bool avx_usable = xsave && (ecx & bit(28)) != 0 && (state & 0x06u) == 0x06u;
    // A state of 0x07 passes the AVX test (0x07 & 0x06 is 0x06) but fails here, since 0x07 & 0xE6
    // is also 0x06.
    const bool avx512_usable = avx_usable && (state & 0xE6u) == 0xE6u;
    // Overwrites ecx, so every leaf 1 bit must have been read by now. On failure the leaf 1 flags
    // found so far still stand.
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
        return out;
    out.sha = (ebx & bit(29)) != 0;
    out.avx2 = avx_usable && (ebx & bit(5)) != 0;
    out.bmi2 = (ebx & bit(8)) != 0;
    out.adx = (ebx & bit(19)) != 0;
    const bool wide_aes = out.aes && out.pclmul && (ecx & bit(9)) != 0 && (ecx & bit(10)) != 0;
    out.vaes = out.avx2 && out.sse41 && out.ssse3 && wide_aes;
    out.avx512ifma = avx512_usable && (ebx & bit(16)) != 0 && (ebx & bit(21)) != 0 && (ebx & bit(31)) != 0;
    out.avx512_aes = avx512_usable && wide_aes && (ebx & bit(16)) != 0 && (ebx & bit(30)) != 0;
    return out;
}

// The tiers must ascend in value for these comparisons, and run from 0 to 3 to index the table.
cpu_features capped(const cpu_features& all, cpu_tier tier) noexcept
{
    cpu_features out;
    if (tier >= cpu_tier::avx2) {
        out = all;
        out.vaes = false;
        out.avx512ifma = false;
        out.avx512_aes = false;
    }
    if (tier >= cpu_tier::avx2_vaes)
        out.vaes = all.vaes;
    if (tier >= cpu_tier::avx512) {
        out.avx512ifma = all.avx512ifma;
        out.avx512_aes = all.avx512_aes;
    }
    return out;
}

// One feature is enough for a tier: a machine with only SSSE3 lands in avx2, so callers must still
// test the single flags.
cpu_tier tier_of(const cpu_features& f) noexcept
{
    if (f.avx512_aes || f.avx512ifma)
        return cpu_tier::avx512;
    if (f.vaes)
        return cpu_tier::avx2_vaes;
    if (f.aes || f.pclmul || f.sha || f.avx2 || f.bmi2 || f.adx || f.ssse3 || f.sse41)
        return cpu_tier::avx2;
    return cpu_tier::portable;
}

cpu_tier environment_cap() noexcept
{
    const char* text = std::getenv("QOR_CPU_TIER");
    if (text == nullptr || *text == 0)
        return cpu_tier::avx512;
    for (const cpu_tier tier : {cpu_tier::avx512, cpu_tier::avx2_vaes, cpu_tier::avx2, cpu_tier::portable})
        if (std::strcmp(text, tier_name(tier)) == 0)
            return tier;
    // A misspelt cap is taken at its safest.
    return cpu_tier::portable;
}

struct tiers
{
    // Must stay declared before machine_tier, which is initialised from it.
    cpu_features machine;
    cpu_tier machine_tier;
    cpu_tier start_tier;
    cpu_features at[4];

    tiers() noexcept : machine(read_features()), machine_tier(tier_of(machine))
    {
        const cpu_tier cap = environment_cap();
        // An avx2 cap lowers an avx512 machine to avx2; an avx512 cap leaves an avx2 machine as it
        // is.
        start_tier = cap < machine_tier ? cap : machine_tier;
        for (int t = 0; t < 4; ++t)
            at[t] = capped(machine, cpu_tier(t));
    }
};

const tiers& tier_table() noexcept
{
    static const tiers table;
    return table;
}

std::atomic<int> test_cap{int(cpu_tier::avx512)};
} // namespace

const cpu_features& machine_features() noexcept
{
    return tier_table().machine;
}

cpu_tier machine_tier() noexcept
{
    return tier_table().machine_tier;
}

cpu_tier active_tier() noexcept
{
    const int start = int(tier_table().start_tier);
    const int cap = test_cap.load(std::memory_order_relaxed);
    return cpu_tier(cap < start ? cap : start);
}

const cpu_features& processor_features() noexcept
{
    // A reference kept by the caller does not follow later changes of the cap.
    return tier_table().at[int(active_tier())];
}

const char* tier_name(cpu_tier tier) noexcept
{
    switch (tier) {
    case cpu_tier::avx512:
        return "avx512";
    case cpu_tier::avx2_vaes:
        return "avx2-vaes";
    case cpu_tier::avx2:
        return "avx2";
    case cpu_tier::portable:
        break;
    }
    return "portable";
}

scoped_tier_cap::scoped_tier_cap(cpu_tier cap) noexcept : m_previous(test_cap.load(std::memory_order_relaxed))
{
    // An inner scope can lower the cap but never raise it.
    test_cap.store(int(cap) < m_previous ? int(cap) : m_previous, std::memory_order_relaxed);
}

scoped_tier_cap::~scoped_tier_cap()
{
    // Scopes must end in reverse order of their start, or a stale cap is put back.
    test_cap.store(m_previous, std::memory_order_relaxed);
}
} // namespace qor::hidden
