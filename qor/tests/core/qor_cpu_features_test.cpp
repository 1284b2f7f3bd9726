/*
 * Checks the processor's tier, its cap from the environment variable and its cap for a scope
 * against the compiler's own processor queries and a small model of the expected result. Tiers are
 * ordered values, so a cap gives the smaller of two. The expectations for the caps start from the
 * tier already in force, so that test also holds in the run where the variable has lowered it.
 */
#include "core/qor_cpu_features.h"
#include "crypto/qor_aes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace
{
using qor::hidden::aes_kernels;
using qor::hidden::cpu_tier;

// Listed from lowest to highest. A tier left out here would go untried as a scoped cap, and its
// name in the variable would be taken for an unknown one.
constexpr cpu_tier every_tier[] = {cpu_tier::portable, cpu_tier::avx2, cpu_tier::avx2_vaes, cpu_tier::avx512};

cpu_tier lower(cpu_tier a, cpu_tier b)
{
    return a < b ? a : b;
}

TEST(CpuTier, MachineTierFollowsTheProcessorsExtensions)
{
    const bool aes = __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
    // Each flag includes the one before it: avx512 implies vaes, and vaes implies aes. The choice
    // of the expected tier can therefore test from the top down.
    const bool vaes =
        aes && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vaes") && __builtin_cpu_supports("vpclmulqdq");
    const bool avx512 = vaes && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    const qor::hidden::cpu_features& machine = qor::hidden::machine_features();
    EXPECT_EQ(machine.aes && machine.pclmul, aes);
    EXPECT_EQ(machine.vaes, vaes);
    EXPECT_EQ(machine.avx512_aes, avx512);
    const cpu_tier tier = qor::hidden::machine_tier();
    const cpu_tier expected = avx512 ? cpu_tier::avx512 : vaes ? cpu_tier::avx2_vaes : cpu_tier::avx2;
    // Without both AES and carry-less multiplication the expression above would still say avx2, so
    // the tier is compared only where they exist.
    if (aes) {
        EXPECT_EQ(tier, expected);
    }
    std::printf("processor tier %s, kernels at %s\n", qor::hidden::tier_name(tier),
                qor::hidden::tier_name(qor::hidden::active_tier()));
}

// Run once without the variable and once with QOR_CPU_TIER=portable by the test registration.
TEST(CpuTier, EnvironmentVariableCapsTheTier)
{
    const char* text = std::getenv("QOR_CPU_TIER");
    cpu_tier expected = qor::hidden::machine_tier();
    if (text != nullptr && *text != 0) {
        // A text that names no tier leaves the cap at portable, so an unknown name is expected to
        // give the lowest tier and not to be ignored.
        cpu_tier cap = cpu_tier::portable;
        for (const cpu_tier t : every_tier)
            if (std::strcmp(text, qor::hidden::tier_name(t)) == 0)
                cap = t;
        expected = lower(expected, cap);
    }
    EXPECT_EQ(qor::hidden::active_tier(), expected);
}

TEST(CpuTier, ScopedCapLowersAndRestoresAndNeverRaises)
{
    const cpu_tier start = qor::hidden::active_tier();
    const qor::hidden::cpu_features& machine = qor::hidden::machine_features();
    for (const cpu_tier cap : every_tier) {
        {
            const qor::hidden::scoped_tier_cap capped(cap);
            const cpu_tier active = qor::hidden::active_tier();
            EXPECT_EQ(active, lower(cap, start));
            const qor::hidden::cpu_features& f = qor::hidden::processor_features();
            // Nothing above the tier, and everything of the tier and below that the processor has.
            EXPECT_EQ(f.avx512_aes, active >= cpu_tier::avx512 && machine.avx512_aes);
            EXPECT_EQ(f.avx512ifma, active >= cpu_tier::avx512 && machine.avx512ifma);
            EXPECT_EQ(f.vaes, active >= cpu_tier::avx2_vaes && machine.vaes);
            EXPECT_EQ(f.aes, active >= cpu_tier::avx2 && machine.aes);
            EXPECT_EQ(f.avx2, active >= cpu_tier::avx2 && machine.avx2);
            EXPECT_EQ(f.adx, active >= cpu_tier::avx2 && machine.adx);
            // Chosen from the capped features, not the machine's. With a cap of avx2 on an AVX-512
            // machine f.vaes is false, so the expected kernels are ni.
            const aes_kernels expected_aes = !f.aes || !f.pclmul ? aes_kernels::portable
                                             : f.avx512_aes      ? aes_kernels::vaes512
                                             : f.vaes            ? aes_kernels::vaes256
                                                                 : aes_kernels::ni;
            EXPECT_EQ(qor::hidden::aes_kernels_taken(), expected_aes);
            // An inner cap above the outer one leaves the outer one in force.
            const qor::hidden::scoped_tier_cap raised(cpu_tier::avx512);
            EXPECT_EQ(qor::hidden::active_tier(), active);
        }
        EXPECT_EQ(qor::hidden::active_tier(), start);
    }
}
} // namespace
