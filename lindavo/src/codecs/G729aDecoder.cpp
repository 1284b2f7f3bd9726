/*
 * Rebuilds one 80-sample frame of speech from eleven parameters, or from the state the previous
 * frame left when this one is erased. synthesiseFrame turns the spectral parameters into one
 * filter per subframe, builds each subframe's excitation from delayed earlier excitation plus four
 * pulses, and runs it through that filter. Only when both subframes are done does postFilter shape
 * them for listening; its result goes to the output and not back into the synthesis. The history
 * lives in the context, so frames must be given in stream order, erased ones included.
 */
#include "codecs/G729aInternal.h"

#include <cmath>
#include <cstring>

namespace G729a
{
namespace
{
constexpr int32_t kPast = kPitchMax + kInterpolation + 1;
constexpr int32_t kImpulseLength = 22;

// Keeping the low 16 bits makes the sequence repeatable: a seed of 0 gives 13849. Each call moves
// the seed on, so the order of the draws matters.
uint16_t nextRandom(uint16_t& seed) noexcept
{
    seed = uint16_t(seed * 31821u + 13849u);
    return seed;
}

// Undoes the packing in searchCode: three bits for each of tracks 0 to 2, bit 9 for offset 3 or 4,
// then three bits for the last pulse. Positions 1553 gives pulses 5, 11, 2 and 9. They differ
// modulo 5, so no pulse overwrites another.
void decodeCode(int32_t positions, int32_t signs, float* code) noexcept
{
    const int32_t pulse[4] = {5 * (positions & 7), 5 * ((positions >> 3) & 7) + 1, 5 * ((positions >> 6) & 7) + 2,
                              5 * ((positions >> 10) & 7) + 3 + ((positions >> 9) & 1)};
    std::memset(code, 0, kSubframe * sizeof(float));
    for (int32_t k = 0; k < 4; ++k)
        code[pulse[k]] = ((signs >> k) & 1) ? 1.0f : -1.0f;
}

float energy(const float* x, int32_t count) noexcept
{
    return dot(x, x, count);
}

// Long-term post-filter over the residual (143 past samples before it) into out.
void longTermPostFilter(const float* residual, int32_t delay, float* out) noexcept
{
    int32_t maximum = delay + 3;
    int32_t minimum = delay - 3;
    // Moves the whole window down, so that it keeps seven delays and stays inside the stored past:
    // delay 142 searches 137 to 143.
    if (maximum > kPitchMax) {
        maximum = kPitchMax;
        minimum = kPitchMax - 6;
    }
    float best = 0.0f;
    int32_t chosen = minimum;
    for (int32_t t = minimum; t <= maximum; ++t) {
        const float correlation = dot(residual, residual - t, kSubframe);
        if (t == minimum || correlation > best) {
            best = correlation;
            chosen = t;
        }
    }
    if (best < 0.0f)
        best = 0.0f;
    // The added 0.5 keeps both energies above zero; for silence the test below is 0 < 0.125 and
    // the residual is copied through.
    const float delayedEnergy = 0.5f + energy(residual - chosen, kSubframe);
    const float ownEnergy = 0.5f + energy(residual, kSubframe);
    if (best * best < 0.5f * delayedEnergy * ownEnergy) {
        std::memcpy(out, residual, kSubframe * sizeof(float));
        return;
    }
    float m;
    float o;
    // Caps the pitch gain g = best / delayedEnergy at 1. Below that m equals g / (2 + g), which
    // also reaches 1/3 at g = 1, so the weights do not jump.
    if (best > delayedEnergy) {
        m = 1.0f / 3.0f;
        o = 2.0f / 3.0f;
    } else {
        const float half = 0.5f * best;
        m = half / (delayedEnergy + half);
        o = 1.0f - m;
    }
    for (int32_t n = 0; n < kSubframe; ++n)
        out[n] = o * residual[n] + m * residual[n - chosen];
}

void postFilter(G729aContext& context, const float* a, int32_t delay, const float* speech, float* out) noexcept
{
    float numerator[kOrder + 1];
    float denominator[kOrder + 1];
    weightFilter(a, 0.55f, numerator);
    weightFilter(a, 0.70f, denominator);

    float* residualNow = context.postResidual + kPitchMax;
    residual(numerator, speech, residualNow, kSubframe);
    float filtered[kSubframe];
    longTermPostFilter(residualNow, delay, filtered);

    float impulse[kImpulseLength] = {};
    std::memcpy(impulse, numerator, sizeof numerator);
    float zero[kOrder] = {};
    synthesise(denominator, impulse, impulse, kImpulseLength, zero, false);
    const float rh0 = energy(impulse, kImpulseLength);
    const float rh1 = dot(impulse, impulse + 1, kImpulseLength - 1);
    const float mu = rh1 > 0.0f ? 0.8f * rh1 / rh0 : 0.0f;
    // Saved before the loop changes it, because the next subframe needs the uncompensated sample.
    // The loop runs backwards so that filtered[n - 1] is still uncompensated when read.
    const float last = filtered[kSubframe - 1];
    for (int32_t n = kSubframe - 1; n > 0; --n)
        filtered[n] -= mu * filtered[n - 1];
    filtered[0] -= mu * context.postPreEmphasisMemory;
    context.postPreEmphasisMemory = last;

    synthesise(denominator, filtered, out, kSubframe, context.postSynthesisMemory, true);

    const float outEnergy = energy(out, kSubframe);
    if (outEnergy == 0.0f)
        context.postGain = 0.0f;
    else {
        const float inEnergy = energy(speech, kSubframe);
        const float g0 = inEnergy == 0.0f ? 0.0f : 0.1f * std::sqrt(inEnergy / outEnergy);
        float gain = context.postGain;
        // Moves the gain gradually towards the input's level: if speech has four times the energy
        // of out, g0 is 0.2 and the gain tends to 0.2 / (1 - 0.9) = 2.
        for (int32_t n = 0; n < kSubframe; ++n) {
            gain = 0.9f * gain + g0;
            out[n] *= gain;
        }
        context.postGain = gain;
    }
    std::memmove(context.postResidual, context.postResidual + kSubframe, kPitchMax * sizeof(float));
}
} // namespace

void synthesiseFrame(const uint16_t* parameters, bool erased, G729aContext& context, float* output) noexcept
{
    float lsf[kOrder];
    if (!erased) {
        const int32_t predictor = parameters[0] >> 7;
        decodeLsf(predictor, parameters[0] & 127, parameters[1] >> 5, parameters[1] & 31, context.maMemory, lsf);
        std::memcpy(context.previousLsf, lsf, sizeof lsf);
        context.previousSwitch = predictor;
    } else {
        std::memcpy(lsf, context.previousLsf, sizeof lsf);
        extractLsf(context.previousSwitch, lsf, context.maMemory);
    }
    float lsp[kOrder];
    for (int32_t i = 0; i < kOrder; ++i)
        lsp[i] = std::cos(lsf[i]);
    float filters[2 * (kOrder + 1)];
    interpolatedFilters(context.previousLsp, lsp, filters);
    std::memcpy(context.previousLsp, lsp, sizeof lsp);

    float* excitation = context.excitation + kPast;
    float* speech = context.synthesis + kOrder;
    int32_t delays[2];
    int32_t firstDelay = 0;
    for (int32_t sub = 0; sub < 2; ++sub) {
        float* exc = excitation + sub * kSubframe;
        const float* a = filters + sub * (kOrder + 1);

        int32_t delay;
        int32_t fraction = 0;
        // Slot 3 is read as a damage flag, zero for good, and concerns the first subframe's delay
        // only. With erased set, parameters is not read anywhere.
        const bool delayGood = !erased && (sub == 1 || parameters[3] == 0);
        if (delayGood && sub == 0)
            decodeDelay(parameters[2], delay, fraction);
        else if (delayGood) {
            int32_t minimum;
            int32_t maximum;
            subframe2Range(firstDelay, minimum, maximum);
            // Inverts the encoder's 3 * (delay - minimum) + fraction + 2: index 7 gives minimum +
            // 2 and fraction -1.
            delay = (parameters[7] + 2) / 3 - 1 + minimum;
            fraction = (parameters[7] + 2) % 3 - 1;
        } else {
            // Repeats the last delay and stores it one longer, up to kPitchMax, so a run of losses
            // does not hold one exact pitch.
            delay = context.previousDelay;
            context.previousDelay = delay + 1 > kPitchMax ? kPitchMax : delay + 1;
        }
        if (delayGood)
            context.previousDelay = delay;
        firstDelay = delay;
        delays[sub] = delay;

        adaptiveVector(exc, delay, fraction);

        int32_t positions;
        int32_t signs;
        if (erased) {
            positions = nextRandom(context.seed) & 0x1FFF;
            signs = nextRandom(context.seed) & 0xF;
        } else {
            positions = sub ? parameters[8] : parameters[4];
            signs = sub ? parameters[9] : parameters[5];
        }
        float code[kSubframe];
        decodeCode(positions, signs, code);
        // Uses the sharpening left by the previous subframe, as the encoder does; it is updated
        // only after the gains are known.
        if (delay < kSubframe)
            sharpen(code, delay, context.sharpening);

        float gainPitch;
        float gainCode;
        if (!erased) {
            const int32_t gains = sub ? parameters[10] : parameters[6];
            const int32_t ga = kG729aImap1[gains >> 4];
            const int32_t gb = kG729aImap2[gains & 15];
            gainPitch = kG729aGbk1[ga][0] + kG729aGbk2[gb][0];
            const float factor = kG729aGbk1[ga][1] + kG729aGbk2[gb][1];
            gainCode = factor * predictedGain(code, context.gainEnergies);
            pushEnergy(context.gainEnergies, 20.0f * std::log10(factor));
        } else {
            // Lets a lost stretch fade: a previous pitch gain of 1.2 gives 1.08, capped to 0.9,
            // and the next loss gives 0.81.
            gainPitch = 0.9f * context.previousGainPitch;
            if (gainPitch > 0.9f)
                gainPitch = 0.9f;
            gainCode = 0.98f * context.previousGainCode;
            const float* e = context.gainEnergies;
            // Four entries of -12 average to -16 after the 4 dB drop and are stored as -14.
            float mean = (e[0] + e[1] + e[2] + e[3]) * 0.25f - 4.0f;
            pushEnergy(context.gainEnergies, mean < -14.0f ? -14.0f : mean);
        }
        context.previousGainPitch = gainPitch;
        context.previousGainCode = gainCode;
        context.sharpening = gainPitch < kSharpMin ? kSharpMin : gainPitch > kSharpMax ? kSharpMax : gainPitch;
        for (int32_t n = 0; n < kSubframe; ++n)
            exc[n] = gainPitch * exc[n] + gainCode * code[n];
        synthesise(a, exc, speech + sub * kSubframe, kSubframe, context.synthesisMemory, true);
    }
    std::memmove(context.excitation, context.excitation + kG729aFrameSamples, kPast * sizeof(float));

    for (int32_t sub = 0; sub < 2; ++sub)
        postFilter(context, filters + sub * (kOrder + 1), delays[sub], speech + sub * kSubframe,
                   output + sub * kSubframe);
    // The next frame's first residual call reads kOrder samples before its input, so the last ten
    // unfiltered outputs go there.
    std::memcpy(context.synthesis, speech + kG729aFrameSamples - kOrder, kOrder * sizeof(float));
}
} // namespace G729a
