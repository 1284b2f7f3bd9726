// The processor's instruction-set extensions and the tier of kernels chosen from them, once, at start.
#pragma once

namespace qor::hidden
{
struct cpu_features
{
    bool ssse3 = false;
    bool sse41 = false;
    bool pclmul = false;
    bool aes = false;
    bool sha = false;
    // Only with the operating system saving the wide registers.
    bool avx2 = false;
    bool bmi2 = false;
    bool adx = false;
    // AES and carry-less multiply on 256-bit vectors (VAES and VPCLMULQDQ with AVX2).
    bool vaes = false;
    // The 52-bit multiply-add on 256-bit vectors (AVX-512 IFMA and VL), with the operating system
    // saving the AVX-512 state.
    bool avx512ifma = false;
    // AES and carry-less multiply on 512-bit vectors (VAES, VPCLMULQDQ, AVX-512 F and BW), with the
    // operating system saving the AVX-512 state.
    bool avx512_aes = false;
};

// The kernel tiers, lowest first. A tier allows the extensions of its own and of the tiers below it
// that the processor has: avx2 the 128-bit AES and carry-less multiply, SHA, AVX2, BMI2 and ADX;
// avx2_vaes adds VAES and VPCLMULQDQ on 256-bit vectors; avx512 the 512-bit forms and IFMA.
enum class cpu_tier : int
{
    portable = 0,
    avx2 = 1,
    avx2_vaes = 2,
    avx512 = 3,
};

// The extensions the kernels may take at the active tier; every kernel asks here. From any thread.
const cpu_features& processor_features() noexcept;
// The processor's own extensions, whatever the tier.
const cpu_features& machine_features() noexcept;
// The highest tier the processor has.
cpu_tier machine_tier() noexcept;
// The machine's tier capped by the environment variable QOR_CPU_TIER (read once: "avx512",
// "avx2-vaes", "avx2" or "portable"; any other value caps at "portable") and by a test's cap.
cpu_tier active_tier() noexcept;
// The texts QOR_CPU_TIER takes.
const char* tier_name(cpu_tier tier) noexcept;

// For tests only: caps the active tier while it lives (it never raises it). Not for use while another
// thread runs a kernel.
class scoped_tier_cap
{
public:
    explicit scoped_tier_cap(cpu_tier cap) noexcept;
    scoped_tier_cap(const scoped_tier_cap&) = delete;
    scoped_tier_cap& operator=(const scoped_tier_cap&) = delete;
    ~scoped_tier_cap();

private:
    int m_previous;
};
} // namespace qor::hidden
