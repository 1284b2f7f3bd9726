// The processor's instruction-set extensions that the accelerated cipher, digest and arithmetic paths need.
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
    // The 52-bit multiply-add on 256-bit vectors (AVX-512 IFMA and VL), with the operating system
    // saving the AVX-512 state.
    bool avx512ifma = false;
    // AES and carry-less multiply on 512-bit vectors (VAES, VPCLMULQDQ, AVX-512 F and BW), with the
    // operating system saving the AVX-512 state.
    bool avx512_aes = false;
};

// Read once, on first use, from any thread.
const cpu_features& processor_features() noexcept;
} // namespace qor::hidden
