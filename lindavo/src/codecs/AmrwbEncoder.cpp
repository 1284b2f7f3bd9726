/*
 * Encodes 20 ms of 16 kHz speech into a parameter list, or into a SID when the mode is 9.
 * encodeFrame resamples and pre-emphasises the input, runs voice detection, derives and quantises
 * the LPC filter, then codes four subframes by searching the adaptive codebook, the algebraic
 * codebook and the gains in that order. Each subframe rebuilds the excitation and synthesis from
 * the quantised values, because the next one predicts from them. The analysis is in float, while
 * the excitation history is 16-bit with a shared exponent in excitationScaling, and the two must
 * change together. All filter memories live in AmrwbEncoderState, so the frames of a stream must
 * be passed in order.
 */
#include "codecs/AmrwbEncoder.h"

#include "codecs/AmrwbDecoder.h"
#include "codecs/AmrwbMath.h"
#include "codecs/CodecSaturating.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace CodecSaturating;

namespace
{

#include "codecs/AmrwbEncoderTables.inc"
#include "codecs/AmrwbTables.inc"

constexpr int kOrder = 16;
constexpr int kCoefficients = kOrder + 1;
constexpr int kSubframe = 64;
constexpr int kFrame = 256;
// Samples of past excitation kept between frames: more than the longest lag of 231, with a margin
// for the interpolation around it.
constexpr int kPast = 248;
constexpr double kIsfScale = 2037.1832713102594;

struct LagWindow
{
    int minimum;
    int maximum;
};

// Sixteen consecutive lags, starting 8 below the given one and slid to stay within 34 to 231: 100
// gives 92 to 107, 40 gives 34 to 49, 230 gives 216 to 231.
LagWindow windowAround(int lag)
{
    int minimum = lag - 8;
    int maximum = 0;
    if (minimum < 34) {
        minimum = 34;
        maximum = 49;
    } else {
        maximum = minimum + 15;
        if (maximum > 231) {
            maximum = 231;
            minimum = 216;
        }
    }
    return {minimum, maximum};
}

// Packs a lag and its quarter-sample fraction into one index; flag 0 means an absolute lag,
// otherwise it is relative to the window. The ranges join without gaps. In modes 0 and 1, lag 91
// 1/2 is 115 and lag 92 is 116. In the others, 127 3/4 is 375, 128 is 376, 159 1/2 is 439 and 160
// is 440. Lag 231 gives the top values 255 and 511. The thresholds passed to searchClosedLoopPitch
// must match these limits.
int16_t lagIndex(int mode, int flag, int lag, int fraction, const LagWindow& window)
{
    if (mode <= 1) {
        if (flag == 0)
            return static_cast<int16_t>(lag < 92 ? 2 * (lag - 34) + (fraction >> 1) : lag + 24);
        return static_cast<int16_t>(2 * (lag - window.minimum) + (fraction >> 1));
    }
    if (flag == 0) {
        if (lag < 128)
            return static_cast<int16_t>(4 * (lag - 34) + fraction);
        if (lag < 160)
            return static_cast<int16_t>(2 * lag + (fraction >> 1) + 120);
        return static_cast<int16_t>(lag + 280);
    }
    return static_cast<int16_t>(4 * (lag - window.minimum) + fraction);
}

float energyOf(const float* x, int count)
{
    float sum = 0.0f;
    for (int i = 0; i < count; ++i)
        sum += x[i] * x[i];
    return sum;
}

double powerOfTwo(int exponent)
{
    return std::pow(2.0, double(exponent));
}

void runOpenLoop(AmrwbEncoderState& state, const float* wsp, int length, int32_t& lag)
{
    AmrwbOpenLoopState& ol = state.openLoop;
    lag = searchOpenLoopPitch(wsp, 17, 115, length, ol);
    // A weak gain leaves the median lag alone and only decays the weight: 1, 0.9, 0.81, 0.729. The
    // weighting flag therefore survives two weak searches and drops at the third.
    if (ol.gain > 0.6f) {
        ol.medianLag = medianOfLags(lag, ol.pastLags);
        ol.adaptiveWeight = 1.0f;
    } else
        ol.adaptiveWeight *= 0.9f;
    ol.weightingFlag = ol.adaptiveWeight >= 0.8f ? 1 : 0;
    updatePitchTone(*state.vadState, ol.gain);
}

// Every path that has taken in a frame must end here. Of the 128 speech samples kept, the last 12
// are the provisional look-ahead, which the next frame overwrites from offset 116.
void shiftHistories(AmrwbEncoderState& state)
{
    std::memmove(state.speech, state.speech + kFrame, sizeof(float) * 128);
    std::memmove(state.weightedSpeech, state.weightedSpeech + 128, sizeof(float) * 115);
}

// Rescales the 16-bit excitation from one exponent to another.
void rescale(int16_t* x, int count, int from, int to)
{
    if (to > from)
        for (int i = 0; i < count; ++i)
            x[i] = shl(x[i], to - from);
    else if (to < from)
        scaleDownSignal(x, count, from - to);
}

} // namespace

void bandPass6k7k(float* x, int count, float* memory) noexcept
{
    // Room for the 30 samples of history and at most 80 new ones, so count must not exceed 80.
    // Filtering from this copy is what allows x to be overwritten in place.
    float buffer[30 + 80];
    std::memcpy(buffer, memory, sizeof(float) * 30);
    std::memcpy(buffer + 30, x, sizeof(float) * size_t(count));
    for (int i = 0; i < count; ++i) {
        float sum = 0.0f;
        for (int j = 0; j <= 30; ++j)
            sum += buffer[i + j] * kEncFir6k7k[j];
        x[i] = 0.25f * sum;
    }
    std::memcpy(memory, buffer + count, sizeof(float) * 30);
}

// Picks the gain index for the 6 to 7 kHz band. Noise is given the energy of the excitation,
// shaped by the LPC filter and band-passed, then compared with the same band of the input. That
// measured ratio is blended through highBandAlpha with an estimate taken from the spectral tilt of
// the local synthesis.
int encodeHighBandGain(const float* aq, const float* excitation, const float* input, AmrwbEncoderState& state) noexcept
{
    float s[kSubframe];
    synthesisFilter(aq, excitation, s, kSubframe, state.highBandSynthesisMemory, 1);
    deEmphasis(s, 0.68f, kSubframe, state.synthesisDeEmphasisMemory);
    highPass50(s, kSubframe, state.synthesisHighPassMemory);
    float reference[80];
    std::memcpy(reference, input, sizeof(reference));
    float noise[80];
    for (float& n : noise) {
        state.noiseSeed = static_cast<int16_t>(state.noiseSeed * 31821 + 13849);
        n = float(state.noiseSeed);
    }
    // The small offsets keep the ratio finite when the excitation is silent.
    const float excitationEnergy = 0.01f + energyOf(excitation, kSubframe);
    const float noiseEnergy = 0.01f + energyOf(noise, 80);
    const float level = std::sqrt(excitationEnergy / noiseEnergy);
    for (float& n : noise)
        n *= level;
    highPass400(s, kSubframe, state.tiltHighPassMemory);
    // Starting both sums at 0.001 makes silence give c / e = 1 and an estimate of 0, which the
    // clamp raises to 0.1. Energy at low frequencies also pushes the ratio towards 1, hence a
    // small high band; a noise-like signal brings it near 0 and the estimate near 1.
    float e = 0.001f;
    float c = 0.001f;
    for (int i = 1; i < kSubframe; ++i) {
        e += s[i] * s[i];
        c += s[i] * s[i - 1];
    }
    float estimate = 1.0f - c / e;
    if (state.noSpeechFlag != 0)
        estimate *= 1.25f;
    estimate = std::clamp(estimate, 0.1f, 1.0f);
    float ap[kCoefficients];
    weightLpc(aq, ap, 0.6f);
    synthesisFilter(ap, noise, noise, 80, state.noiseSynthesisMemory, 1);
    bandPass6k7k(noise, 80, state.noiseFilterMemory);
    bandPass6k7k(reference, 80, state.speechFilterMemory);
    const float measured = std::sqrt((0.001f + energyOf(reference, 80)) / (0.001f + energyOf(noise, 80)));
    const int hangover = state.dtxState->hangoverCount;
    state.highBandAlpha *= float(hangover / 7);
    if (hangover > 6)
        state.highBandAlpha = 1.0f;
    const float gain = state.highBandAlpha * measured + (1.0f - state.highBandAlpha) * estimate;
    float distance = 100000.0f;
    int index = 0;
    for (int i = 0; i < 16; ++i) {
        const float d = (gain - kEncHpGain[i]) * (gain - kEncHpGain[i]);
        if (d < distance) {
            distance = d;
            index = i;
        }
    }
    return index;
}

// A partial reset (full == 0) is what a SID frame applies: it clears the prediction memories but
// keeps the speech buffers, the input filters and the VAD and DTX state, which go on running
// through a pause.
void resetEncoder(AmrwbEncoderState& state, int16_t full) noexcept
{
    std::memset(state.synthesisMemory, 0, sizeof(state.synthesisMemory));
    state.isfDistance = 120.0f;
    state.pitchGainAverage = 0.6f;
    state.targetMemory = 0.0f;
    state.codeGainThreshold = 0.0f;
    std::memset(state.excitation, 0, sizeof(int16_t) * kPast);
    std::memset(state.isfResidualMemory, 0, sizeof(state.isfResidualMemory));
    state.codeTilt = 0;
    // Makes the next speech frame use its own ISPs as the previous set, rather than interpolate
    // from those before the reset.
    state.firstFrame = 1;
    if (full == 0)
        return;
    std::memset(state.speech, 0, sizeof(float) * 128);
    std::memset(state.weightedSpeech, 0, sizeof(float) * 115);
    std::memset(state.openLoop.highPassed, 0, sizeof(float) * 179);
    std::memset(state.decimatorMemory, 0, sizeof(state.decimatorMemory));
    std::memset(state.noiseFilterMemory, 0, sizeof(state.noiseFilterMemory));
    std::memset(state.speechFilterMemory, 0, sizeof(state.speechFilterMemory));
    // Evenly spaced angles, the ISPs of a flat spectrum; the last entry is set separately.
    for (int k = 1; k < kOrder; ++k)
        state.previousIsp[k - 1] = static_cast<float>(std::cos(double(k) * 3.141592654 / 16.0));
    state.previousIsp[kOrder - 1] = 0.045f;
    std::memset(state.highBandSynthesisMemory, 0, sizeof(state.highBandSynthesisMemory));
    std::memset(state.noiseSynthesisMemory, 0, sizeof(state.noiseSynthesisMemory));
    std::memcpy(state.previousIsf, kEncIsfInit, sizeof(state.previousIsf));
    std::memset(state.openLoop.highPassMemory, 0, sizeof(state.openLoop.highPassMemory));
    std::memset(state.inputHighPassMemory, 0, sizeof(state.inputHighPassMemory));
    std::memset(state.synthesisHighPassMemory, 0, sizeof(state.synthesisHighPassMemory));
    std::memset(state.tiltHighPassMemory, 0, sizeof(state.tiltHighPassMemory));
    std::memset(state.halfRateMemory, 0, sizeof(state.halfRateMemory));
    state.preEmphasisMemory = 0.0f;
    state.synthesisDeEmphasisMemory = 0.0f;
    state.weightedDeEmphasisMemory = 0.0f;
    state.openLoop.gain = 0.0f;
    state.openLoop.adaptiveWeight = 0.0f;
    state.highBandAlpha = 1.0f;
    for (int32_t& lag : state.openLoop.pastLags)
        lag = 40;
    state.openLoop.medianLag = 40;
    std::memcpy(state.previousQuantisedIsp, kAmrwbIspInit, sizeof(state.previousQuantisedIsp));
    // -14 dB in Q10, the floor the gain predictor starts from.
    for (int16_t& e : state.gainPredictorMemory)
        e = -14336;
    // 8 is also the largest exponent a subframe may choose, so the empty history sets no tighter
    // limit.
    for (int16_t& s : state.subframeScaling)
        s = 8;
    state.excitationScaling = 8;
    state.noiseSeed = 21845;
    state.openLoop.weightingFlag = 0;
    state.noSpeechFlag = 0;
    resetDtx(state.dtxState);
    resetVad(state.vadState);
}

// Returns -1 for a mode outside 0 to 9, before any state is touched, and 0 otherwise. The mode may
// come back as 9, in which case `parameters` holds a SID without the leading voice flag.
int32_t encodeFrame(int16_t& mode, const int16_t* speech, int16_t* parameters, AmrwbEncoderState& state,
                    int16_t dtx) noexcept
{
    if (mode < 0 || mode > 9)
        return -1;
    // Kept because the mode is handed to dtxTransmitHandler below, while the DTX history is
    // updated with the mode the caller asked for.
    const int16_t requestedMode = mode;
    int16_t* p = parameters;

    float input[320];
    for (int i = 0; i < 320; ++i)
        input[i] = float(speech[i]);
    float excitation[kPast + kFrame];
    // Undoes the 2^excitationScaling factor of the stored samples, so the float history is in true
    // units.
    const auto pastScale = static_cast<float>(powerOfTwo(-state.excitationScaling));
    for (int i = 0; i < kPast; ++i)
        excitation[i] = float(state.excitation[i]) * pastScale;
    float* res = excitation + kPast;

    // Buffer layout: 116 older samples, 256 new ones up to 372, then 12 of look-ahead. The
    // subframes coded below start at 64, so the LPC analysis sees beyond them.
    float* newSpeech = state.speech + 116;
    decimateTo12k8(input, 320, newSpeech, state.decimatorMemory);
    {
        // Fifteen zeros at 16 kHz push the 12 samples still inside the decimator out at 12.8 kHz.
        // This pass and the two like it below work on a copy of the filter memory, because the
        // next frame must continue from the real end of this one.
        float zeros[15] = {};
        float memory[30];
        std::memcpy(memory, state.decimatorMemory, sizeof(memory));
        decimateTo12k8(zeros, 15, state.speech + 372, memory);
    }
    highPass50(newSpeech, kFrame, state.inputHighPassMemory);
    {
        float memory[4];
        std::memcpy(memory, state.inputHighPassMemory, sizeof(memory));
        highPass50(state.speech + 372, 12, memory);
    }
    preEmphasis(newSpeech, 0.68f, kFrame, state.preEmphasisMemory);
    {
        float memory = state.preEmphasisMemory;
        preEmphasis(state.speech + 372, 0.68f, 12, memory);
    }

    const int vadFlag = detectVoiceActivity(*state.vadState, newSpeech);
    state.noSpeechFlag = vadFlag == 0 ? 1 : 0;
    if (dtx != 0)
        dtxTransmitHandler(*state.dtxState, vadFlag, mode);
    else
        resetDtx(state.dtxState);
    // In mode 9 the list starts directly with the SID values.
    if (mode != 9)
        *p++ = static_cast<int16_t>(vadFlag);

    float r[kCoefficients];
    computeAutocorrelation(state.speech, r);
    applyLagWindow(r);
    float a[kCoefficients];
    levinsonDurbin(r, a);
    float isp[kOrder];
    lpcToIsp(a, isp, state.previousIsp);
    float az[4 * kCoefficients];
    // Has to come before previousIsp is replaced: the four filters run from the last frame's ISPs
    // to this frame's.
    interpolateIsp(state.previousIsp, isp, az);
    std::memcpy(state.previousIsp, isp, sizeof(isp));

    float isf[kOrder];
    for (int i = 0; i < kOrder; ++i)
        isf[i] = static_cast<float>(double(std::acos(isp[i])) * kIsfScale * (i == kOrder - 1 ? 0.5 : 1.0));
    float smallest = isf[1] - isf[0];
    // Stops before the last ISF, which is on half the scale of the others and has no comparable
    // distance.
    for (int i = 2; i < kOrder - 1; ++i)
        smallest = std::min(smallest, isf[i] - isf[i - 1]);
    // A smoothed minimum distance, capped at 120; close ISFs mean a sharp resonance. From 120, a
    // constant minimum of 40 takes seven frames to fall below the limit of 60 used for gain
    // clipping.
    state.isfDistance = std::min(120.0f, 0.8f * state.isfDistance + 0.2f * smallest);

    float* wsp = state.weightedSpeech + 115;
    for (int k = 0; k < 4; ++k) {
        float ap[kCoefficients];
        weightLpc(az + k * kCoefficients, ap, 0.92f);
        residualFilter(ap, state.speech + 64 + 64 * k, wsp + 64 * k, kSubframe);
    }
    deEmphasis(wsp, 0.68f, kFrame, state.weightedDeEmphasisMemory);
    {
        float b[3 + kFrame];
        std::memcpy(b, state.halfRateMemory, sizeof(state.halfRateMemory));
        std::memcpy(b + 3, wsp, sizeof(float) * kFrame);
        for (int i = 0; i < 3; ++i) {
            const float v = wsp[kFrame - 3 + i];
            // Tiny values are flushed to zero before they are carried to the next frame.
            state.halfRateMemory[i] = std::fabs(v) > 1e-10f ? v : 0.0f;
        }
        // Low-pass and decimation by two in one step. The weights add up to 1, and b holds a copy
        // of the signal, so wsp can be overwritten while it is being read.
        for (int j = 0; j < 128; ++j)
            wsp[j] = 0.13f * b[2 * j] + 0.23f * b[2 * j + 1] + 0.28f * b[2 * j + 2] + 0.23f * b[2 * j + 3] +
                     0.13f * b[2 * j + 4];
    }

    int32_t lag1 = 0;
    int32_t lag2 = 0;
    // Mode 0 uses one open-loop lag for the frame; the others search each half, the second with
    // the median lag and weight the first has left.
    if (mode == 0) {
        runOpenLoop(state, wsp, 128, lag1);
        lag2 = lag1;
    } else {
        runOpenLoop(state, wsp, 64, lag1);
        runOpenLoop(state, wsp + 64, 64, lag2);
    }
    // The searches ran on the half-rate signal, so their lags are doubled.
    const int t1 = 2 * lag1;
    const int t2 = 2 * lag2;

    // A SID frame ends here. The history has to include this frame before computeSid reads it, and
    // the partial reset prepares the predictors for the speech that follows.
    if (mode == 9) {
        residualFilter(az + 3 * kCoefficients, state.speech + 64, res, kFrame);
        updateDtxHistory(*state.dtxState, isf, energyOf(res, kFrame), requestedMode);
        computeSid(*state.dtxState, res, p);
        resetEncoder(state, 0);
        shiftHistories(state);
        return 0;
    }

    int32_t isfIndices[7];
    int16_t isfQ[kOrder];
    if (mode == 0)
        quantiseIsf36(isf, state.isfResidualMemory, isfIndices, isfQ, 4);
    else
        quantiseIsf46(isf, state.isfResidualMemory, isfIndices, isfQ, 4);
    for (int i = 0; i < (mode == 0 ? 5 : 7); ++i)
        *p++ = static_cast<int16_t>(isfIndices[i]);
    int16_t ispQ[kOrder];
    amrwbIsfToIsp(isfQ, ispQ, kOrder);

    float stability = 0.0f;
    if (mode == 8) {
        float distance = 0.0f;
        for (int i = 0; i < kOrder - 1; ++i)
            distance += (isf[i] - state.previousIsf[i]) * (isf[i] - state.previousIsf[i]);
        // 1 up to a squared ISF distance of 100000, falling to 0 at 500000; a steady spectrum
        // later allows stronger smoothing of the code gain.
        stability = std::clamp(1.25f - distance / 400000.0f, 0.0f, 1.0f);
        std::memcpy(state.previousIsf, isf, sizeof(isf));
    }
    if (state.firstFrame != 0) {
        state.firstFrame = 0;
        std::memcpy(state.previousQuantisedIsp, ispQ, sizeof(ispQ));
    }
    int16_t azQ[4 * kCoefficients];
    amrwbInterpolateIsp(state.previousQuantisedIsp, ispQ, kAmrwbInterpolFrac, azQ, kOrder);
    std::memcpy(state.previousQuantisedIsp, ispQ, sizeof(ispQ));
    float aq[4 * kCoefficients];
    // The fixed-point coefficients are Q12.
    for (int i = 0; i < 4 * kCoefficients; ++i)
        aq[i] = float(azQ[i]) / 4096.0f;

    for (int k = 0; k < 4; ++k)
        residualFilter(aq + k * kCoefficients, state.speech + 64 + 64 * k, res + 64 * k, kSubframe);
    if (vadFlag == 0)
        updateDtxHistory(*state.dtxState, isf, energyOf(res, kFrame), requestedMode);

    LagWindow window = windowAround(t1);
    const int threshold1 = mode <= 1 ? 34 : 128;
    const int threshold2 = mode <= 1 ? 92 : 160;
    // Indexed by modes 0 to 8; mode 9 has already returned.
    constexpr int kCodebookBits[9] = {12, 20, 36, 44, 52, 64, 72, 88, 88};

    for (int k = 0; k < 4; ++k) {
        const int j0 = k * kSubframe;
        const float* aqk = aq + k * kCoefficients;
        const float* ak = az + k * kCoefficients;
        int16_t* v = state.excitation + kPast + j0;

        // Zero means an absolute lag. Mode 0 has one in the first subframe only, the other modes
        // also in the third, where the window is rebuilt from the second open-loop lag.
        int flag = j0;
        if (j0 == 128 && mode > 0) {
            flag = 0;
            window = windowAround(t2);
        }

        // Target of the adaptive search: the weighted error of the zero-input response.
        float e[kOrder + kSubframe];
        // The memory is speech minus synthesis over the last 16 samples. Filtering the residual
        // from it yields, in one pass, the speech less the ringing of the previous subframes.
        for (int i = 0; i < kOrder; ++i)
            e[i] = state.speech[64 + j0 - kOrder + i] - state.synthesisMemory[i];
        {
            float memory[kOrder];
            std::memcpy(memory, e, sizeof(memory));
            synthesisFilter(aqk, res + j0, e + kOrder, kSubframe, memory, 0);
        }
        float ap[kCoefficients];
        // The weighting comes from the unquantised filter, while synthesis uses the quantised one
        // the decoder will have.
        weightLpc(ak, ap, 0.92f);
        float xn[kSubframe];
        residualFilter(ap, e + kOrder, xn, kSubframe);
        deEmphasis(xn, 0.68f, kSubframe, state.targetMemory);

        float cn[kSubframe];
        {
            // Takes the first 32 target samples back to the residual domain by inverting the
            // weighting; the second half is approximated by the LPC residual. The zeros in front
            // serve as filter history.
            float c[kOrder + 32] = {};
            std::memcpy(c + kOrder, xn, sizeof(float) * 32);
            float memory = 0.0f;
            preEmphasis(c + kOrder, 0.68f, 32, memory);
            float zeros[kOrder] = {};
            synthesisFilter(ap, c + kOrder, c + kOrder, 32, zeros, 0);
            residualFilter(aqk, c + kOrder, cn, 32);
            std::memcpy(cn + 32, res + j0 + 32, sizeof(float) * 32);
        }

        float h[kSubframe] = {};
        // The weighted coefficients act as the input signal, so filtering them gives the impulse
        // response of weighting and synthesis combined.
        std::memcpy(h, ap, sizeof(ap));
        {
            float zeros[kOrder] = {};
            synthesisFilter(aqk, h, h, kSubframe, zeros, 0);
            float memory = 0.0f;
            deEmphasis(h, 0.68f, kSubframe, memory);
        }

        int fraction = 0;
        const int lag = searchClosedLoopPitch(res + j0, xn, h, window.minimum, window.maximum, fraction, flag,
                                              threshold1, threshold2);
        *p++ = lagIndex(mode, flag, lag, fraction, window);
        // Subframes with relative lags share the window of the last absolute one, so it must not
        // move in between.
        if (flag == 0)
            window = windowAround(lag);

        // With a sharp resonance and a pitch gain that has stayed high, the gain is held to 0.95
        // so the adaptive loop does not build up.
        const int clip = state.isfDistance < 60.0f && state.pitchGainAverage > 0.9f ? 1 : 0;
        // Writes 65 samples; the extra one is read as v[i + 1] at the end of the smoothing loop
        // below.
        amrwbInterpolateExcitation(v, static_cast<int16_t>(lag), static_cast<int16_t>(fraction));

        float y1[kSubframe] = {};
        float g1 = 0.0f;
        float coefficients1[5] = {};
        float dn[kSubframe] = {};
        if (mode >= 2) {
            convolveExcitation(v, state.excitationScaling, h, y1);
            g1 = correlatePitchGain(xn, y1, coefficients1);
            if (clip != 0 && g1 > 0.95f)
                g1 = 0.95f;
            updateCodebookTarget(xn, dn, y1, g1);
        }
        // Smoothed version of the adaptive vector, with weights 0.18, 0.64 and 0.18. Modes 0 and 1
        // always use it; the others choose between it and the plain vector.
        int16_t u[kSubframe];
        for (int i = 0; i < kSubframe; ++i) {
            int32_t sum = multLong(v[i - 1], 5898);
            sum = macLong(sum, v[i], 20972);
            sum = macLong(sum, v[i + 1], 5898);
            u[i] = roundHigh(sum);
        }
        float y2[kSubframe];
        convolveExcitation(u, state.excitationScaling, h, y2);
        float coefficients[5] = {};
        float g2 = correlatePitchGain(xn, y2, coefficients);
        if (clip != 0 && g2 > 0.95f)
            g2 = 0.95f;
        float xn2[kSubframe];
        updateCodebookTarget(xn, xn2, y2, g2);

        int filterFlag = 0;
        if (mode >= 2) {
            float s = 0.0f;
            for (int i = 0; i < kSubframe; ++i)
                s += dn[i] * dn[i] - xn2[i] * xn2[i];
            // s compares the error energy left by the plain vector (dn) with that of the smoothed
            // one (xn2); 1 selects the plain vector.
            filterFlag = s < 0.1f ? 1 : 0;
            *p++ = static_cast<int16_t>(filterFlag);
        }
        float pitchGain = g2;
        // From here on v, y1, xn2, the gain and the first two coefficients must all belong to the
        // same vector.
        if (filterFlag == 0) {
            std::memcpy(v, u, sizeof(u));
            std::memcpy(y1, y2, sizeof(y1));
        } else {
            pitchGain = g1;
            std::memcpy(xn2, dn, sizeof(xn2));
            coefficients[0] = coefficients1[0];
            coefficients[1] = coefficients1[1];
        }
        const auto scale = static_cast<float>(powerOfTwo(-state.excitationScaling));
        for (int i = 0; i < kSubframe; ++i)
            cn[i] -= pitchGain * float(v[i]) * scale;

        {
            float memory = 0.0f;
            // Tilt and pitch sharpening are folded into h so the code search already sees the
            // shaping applied to the chosen code below. y1 has to be computed before this, since
            // the adaptive vector gets no such shaping.
            preEmphasis(h, float(state.codeTilt) / 32768.0f, kSubframe, memory);
        }
        // A fraction of 3/4 rounds the lag up. Lags of 64 or more leave the subframe unchanged.
        const int sharpStart = lag + (fraction > 2 ? 1 : 0);
        for (int i = sharpStart; i < kSubframe; ++i)
            h[i] += 0.85f * h[i - sharpStart];
        float d[kSubframe];
        // Correlates the remaining target with h at every pulse position, which spares the search
        // a convolution per candidate.
        for (int j = 0; j < kSubframe; ++j) {
            float s = 0.0f;
            for (int i = j; i < kSubframe; ++i)
                s += xn2[i] * h[i - j];
            d[j] = s;
        }

        int16_t code[kSubframe];
        if (mode == 0)
            *p++ = static_cast<int16_t>(searchCodebook2Tracks(d, cn, h, code, y2));
        else {
            int32_t indices[8];
            searchCodebook4Tracks(d, cn, h, code, y2, kCodebookBits[mode], mode, indices);
            for (int i = 0; i < (mode <= 4 ? 4 : 8); ++i)
                *p++ = static_cast<int16_t>(indices[i]);
        }
        // Runs from the end so that code[i - 1] is still unfiltered. The sharpening after it uses
        // 27853, 0.85 in Q15, the factor applied to h.
        for (int i = kSubframe - 1; i > 0; --i)
            code[i] = roundHigh(msuLong(int32_t(code[i]) << 16, state.codeTilt, code[i - 1]));
        for (int i = sharpStart; i < kSubframe; ++i)
            code[i] = roundHigh(macLong(int32_t(code[i]) << 16, code[i - sharpStart], 27853));

        correlateCodeGain(xn, y1, y2, coefficients);
        int16_t gp = 0;
        int32_t codeGain = 0;
        *p++ = static_cast<int16_t>(quantiseGains(code, mode <= 1 ? 6 : 7, pitchGain, gp, codeGain, coefficients, clip,
                                                  state.gainPredictorMemory));

        // The exponent may not exceed what any of the last four subframes left as headroom.
        const int16_t limit = std::min<int16_t>(8, std::min({state.subframeScaling[0], state.subframeScaling[1],
                                                             state.subframeScaling[2], state.subframeScaling[3]}));
        int16_t q = 0;
        int32_t scaledGain = codeGain;
        // Doubles the Q16 gain until it reaches 2048, for precision: a gain of 100 takes five
        // steps, giving q = 5 and gc = 3200.
        while (scaledGain < 0x08000000 && q < limit) {
            scaledGain = shlLong(scaledGain, 1);
            ++q;
        }
        const int16_t gc = roundHigh(scaledGain);
        // The whole past and the current adaptive vector move to the new exponent together, since
        // later lags reach back across subframes.
        rescale(v - kPast, kPast + kSubframe, state.excitationScaling, q);
        state.excitationScaling = q;

        state.pitchGainAverage =
            std::max(0.6f, 0.9f * state.pitchGainAverage + 0.1f * float(double(gp) * powerOfTwo(-14)));
        const int16_t voice = amrwbVoiceFactor(v, q, gp, code, gc);
        // Maps the voicing factor from -1..1 to a tilt of 0..0.5 in Q15, used by the next
        // subframe.
        state.codeTilt = add(shr(voice, 2), 8192);
        const double gainScale = powerOfTwo(-q);
        // The weighted error at the last sample, from which the next target's de-emphasis
        // continues.
        state.targetMemory = static_cast<float>(double(xn[63] - y1[63] * float(gp) / 16384.0f) -
                                                double(y2[63]) * double(gc) * gainScale);

        float pitchPart[kSubframe];
        // Must be taken before v is overwritten with the total excitation.
        if (mode == 8)
            for (int i = 0; i < kSubframe; ++i)
                pitchPart[i] = static_cast<float>(double(v[i]) * gainScale) * float(gp) / 16384.0f;

        // Starts at 1 so that normShort is not given zero for a silent subframe.
        int16_t peak = 1;
        for (int i = 0; i < kSubframe; ++i) {
            // Q9 code times gain, doubled by multLong and shifted by 5, reaches Q15, the format of
            // v times the Q14 pitch gain; the last doubling puts the sum in the high word.
            int32_t sum = shlLong(multLong(code[i], gc), 5);
            sum = macLong(sum, v[i], gp);
            v[i] = roundHigh(shlLong(sum, 1));
            peak = std::max(peak, absolute(v[i]));
        }
        std::memmove(state.subframeScaling + 1, state.subframeScaling, sizeof(int16_t) * 3);
        // The exponent that would leave this peak one spare bit: a peak of 3000 at q = 5 gives 3 +
        // 5 - 1 = 7.
        state.subframeScaling[0] = static_cast<int16_t>(normShort(peak) + q - 1);

        // Replaces the residual with the quantised excitation, so that later lag searches look
        // back at what the decoder will have.
        for (int i = 0; i < kSubframe; ++i)
            res[j0 + i] = static_cast<float>(double(v[i]) * gainScale);
        float synthesis[kSubframe];
        synthesisFilter(aqk, res + j0, synthesis, kSubframe, state.synthesisMemory, 1);

        if (mode == 8) {
            const float fac = stability * 0.5f * (1.0f - float(voice) / 32768.0f);
            const auto g = static_cast<float>(double(gc) * gainScale);
            const auto up = static_cast<float>(1.19f * g);
            const auto down = static_cast<float>(g / 1.19f);
            // The threshold follows the gain but may lag by a factor of 1.19: a gain of 100
            // against a threshold of 200 moves it to 119, and with fac = 0.5 the result is 109.5
            // before the Q9 code scale is removed.
            if (g < state.codeGainThreshold)
                state.codeGainThreshold = std::min(up, state.codeGainThreshold);
            else
                state.codeGainThreshold = std::max(down, state.codeGainThreshold);
            const float gain = ((1.0f - fac) * g + fac * state.codeGainThreshold) * (1.0f / 512.0f);
            float enhanced[kSubframe];
            for (int i = 0; i < kSubframe; ++i)
                enhanced[i] = float(code[i]) * gain;
            // Up to a quarter of each neighbour is subtracted, more for voiced speech, which lifts
            // the high frequencies of the code part. The end samples have just one neighbour.
            const float t = 0.125f * (1.0f + float(voice) / 32768.0f);
            pitchPart[0] += enhanced[0] - t * enhanced[1];
            for (int i = 1; i < kSubframe - 1; ++i)
                pitchPart[i] += enhanced[i] - t * enhanced[i - 1] - t * enhanced[i + 1];
            pitchPart[kSubframe - 1] += enhanced[kSubframe - 1] - t * enhanced[kSubframe - 2];
            *p++ = static_cast<int16_t>(encodeHighBandGain(aqk, pitchPart, input + 80 * k, state));
        }
    }

    shiftHistories(state);
    // Keeps the newest 248 samples; they stay at the exponent in excitationScaling, which the next
    // frame uses to read them.
    std::memmove(state.excitation, state.excitation + kFrame, sizeof(int16_t) * kPast);
    return 0;
}
