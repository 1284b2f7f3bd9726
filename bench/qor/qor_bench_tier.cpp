// With QOR_CPU_TIER capping our kernels, OpenSSL is capped to the same extensions through OPENSSL_ia32cap, and
// NSS through its switches. Both read them once, as they are loaded, so the program sets them and starts itself
// again before anything runs.
#include "qor_bench_tier.h"

#include "core/qor_cpu_features.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
// OPENSSL_ia32cap masks: the first word is CPUID leaf 1 (EDX, then ECX), the second leaf 7 (EBX, then ECX).
// AVX-512 F, DQ, IFMA, BW and VL; then VAES and VPCLMULQDQ; then AES-NI, PCLMULQDQ, SSSE3 and AVX with AVX2,
// BMI2, ADX and SHA.
const char* openssl_mask(qor::hidden::cpu_tier tier)
{
    switch (tier) {
    case qor::hidden::cpu_tier::avx512:
        return nullptr;
    case qor::hidden::cpu_tier::avx2_vaes:
        return ":~0xC0230000";
    case qor::hidden::cpu_tier::avx2:
        return ":~0x60000000000";
    case qor::hidden::cpu_tier::portable:
        break;
    }
    return "~0x1200020200000000:~0x600E02B0120";
}

// NSS, under libsrtp2, has a switch of its own for each extension it may take, read as its freebl starts: those
// that the portable tier leaves out. The higher tiers leave out only what NSS does not take.
const char* const nss_portable_switches[] = {
    "NSS_DISABLE_HW_AES", "NSS_DISABLE_PCLMUL", "NSS_DISABLE_HW_SHA", "NSS_DISABLE_SSSE3",
    "NSS_DISABLE_SSE4_1", "NSS_DISABLE_SSE4_2", "NSS_DISABLE_AVX",    "NSS_DISABLE_AVX2",
    "NSS_DISABLE_BMI1",   "NSS_DISABLE_BMI2",   "NSS_DISABLE_ADX",
};

const char* const capped_marker = "QOR_BENCH_OPENSSL_CAPPED";

// glibc hands the program's arguments to its constructors. The header of every run names the tier, so that the
// rows of a capped run read as such.
__attribute__((constructor)) void cap_openssl_like_our_tier(int, char** argv, char**)
{
    const char* requested = std::getenv("QOR_CPU_TIER");
    if (requested != nullptr && *requested != 0 && std::getenv(capped_marker) == nullptr &&
        std::getenv("OPENSSL_ia32cap") == nullptr) {
        if (const char* mask = openssl_mask(qor::hidden::active_tier())) {
            setenv("OPENSSL_ia32cap", mask, 1);
            if (qor::hidden::active_tier() == qor::hidden::cpu_tier::portable)
                for (const char* name : nss_portable_switches)
                    setenv(name, "1", 1);
            setenv(capped_marker, "1", 1);
            execv("/proc/self/exe", argv);
        }
    }
    benchmark::AddCustomContext("qor_cpu", qor_bench::tier_text());
}
} // namespace

std::string qor_bench::tier_text()
{
    std::string text = "tier ";
    text += qor::hidden::tier_name(qor::hidden::active_tier());
    if (std::getenv(capped_marker) != nullptr)
        text += ", OpenSSL and NSS alike";
    else if (std::getenv("OPENSSL_ia32cap") != nullptr)
        text += ", OpenSSL by OPENSSL_ia32cap";
    return text;
}
