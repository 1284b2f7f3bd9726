// The processor tiers a test runs its kernels at, each in turn under a cap, beside the portable code.
#pragma once

#include "core/qor_cpu_features.h"

#include <iostream>
#include <vector>

namespace qor::test
{
// Every tier from the active one down to the portable code, highest first. A tier the processor lacks
// is named loudly on standard output each time, so that a run on a smaller machine shows what it left out.
inline std::vector<qor::hidden::cpu_tier> tiers_to_run()
{
    using qor::hidden::cpu_tier;
    std::vector<cpu_tier> out;
    for (const cpu_tier tier : {cpu_tier::avx512, cpu_tier::avx2_vaes, cpu_tier::avx2, cpu_tier::portable}) {
        if (tier > qor::hidden::machine_tier())
            std::cout << "[ NO TIER  ] THE PROCESSOR LACKS THE " << qor::hidden::tier_name(tier)
                      << " KERNELS: this test runs the tiers up to "
                      << qor::hidden::tier_name(qor::hidden::machine_tier()) << " only\n";
        else if (tier > qor::hidden::active_tier())
            std::cout << "[ NO TIER  ] QOR_CPU_TIER caps the kernels below " << qor::hidden::tier_name(tier) << "\n";
        else
            out.push_back(tier);
    }
    return out;
}
} // namespace qor::test
