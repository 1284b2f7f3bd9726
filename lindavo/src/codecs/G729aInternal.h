// The G.729 Annex A steps that the encoder and the decoder share, and the ones their tests reach.
#pragma once

#include "codecs/G729a.h"

#include <cstdint>

namespace G729a
{
#include "codecs/G729aTables.inc"

constexpr int32_t kOrder = 10;
constexpr int32_t kSubframe = 40;
constexpr int32_t kPitchMin = 20;
constexpr int32_t kPitchMax = 143;
constexpr int32_t kInterpolation = 10;
constexpr float kSharpMin = 0.2f;
constexpr float kSharpMax = 0.7945f;

float dot(const float* x, const float* y, int32_t count) noexcept;
// Rebuilds the quantised LSF of a frame from its codebook indices and shifts the MA memory.
void decodeLsf(int32_t predictor, int32_t first, int32_t lower, int32_t upper, float (&maMemory)[4][10],
               float* lsf) noexcept;
// The vector the MA memory would have needed to produce lsf, shifted into the memory.
void extractLsf(int32_t predictor, const float* lsf, float (&maMemory)[4][10]) noexcept;
// Minimum distance between neighbours, adjusting both.
void rearrange(float* values, int32_t begin, int32_t end, float gap) noexcept;
void stabilise(float* lsf) noexcept;
// Both subframes' LP filters (11 coefficients each) from the previous and current LSPs.
void interpolatedFilters(const float* previousLsp, const float* lsp, float* filters) noexcept;
void lspToFilter(const float* lsp, float* a) noexcept;
void weightFilter(const float* a, float gamma, float* weighted) noexcept;
// y = x / A(z) over count samples; memory holds the last 10 outputs, newest last, and is updated when asked.
void synthesise(const float* a, const float* x, float* y, int32_t count, float* memory, bool update) noexcept;
// y = A(z) x, reading the 10 samples before x.
void residual(const float* a, const float* x, float* y, int32_t count) noexcept;
// The adaptive codebook vector at delay and fraction, written over excitation[0..39].
void adaptiveVector(float* excitation, int32_t delay, int32_t fraction) noexcept;
void sharpen(float* vector, int32_t delay, float sharpening) noexcept;
// Predicted code gain for a code vector from the stored energies.
float predictedGain(const float* code, const float* energies) noexcept;
void pushEnergy(float* energies, float energy) noexcept;
// The input and output high-pass filters: b0..b2 over x, a1, a2 over y.
void highPass(const float (&b)[3], const float (&a)[2], float* samples, int32_t count, float* memoryX,
              float* memoryY) noexcept;

// Subframe-1 delay index to integer delay and fraction.
void decodeDelay(int32_t index, int32_t& delay, int32_t& fraction) noexcept;
// The subframe-2 search range around the subframe-1 delay.
void subframe2Range(int32_t delay, int32_t& minimum, int32_t& maximum) noexcept;

// The parameters of a frame from the speech already in the context.
void analyse(G729aContext& context, uint16_t* parameters) noexcept;
// Synthesis and post-filter into 80 floats of output before the high-pass.
void synthesiseFrame(const uint16_t* parameters, bool erased, G729aContext& context, float* output) noexcept;

// Encoder steps with their own rules.
void closedLoopRange(int32_t openLoopDelay, int32_t& minimum, int32_t& maximum) noexcept;
int32_t encodeDelay(int32_t delay, int32_t fraction) noexcept;
int32_t openLoopDelay(const float* weighted) noexcept;
// Levinson-Durbin to an order-10 filter.
void levinson(const float* r, float* a) noexcept;
// LP filter to LSPs; false when fewer than 10 roots were found.
bool filterToLsp(const float* a, float* lsp) noexcept;
// The gains chosen for a subframe; with taming on, the pitch gain may not reach 0.9999. A value.
struct GainChoice
{
    int32_t index;
    float pitch;
    float code;
    float factor;
};
GainChoice quantiseGains(const float* correlations, float predicted, bool taming) noexcept;
} // namespace G729a
