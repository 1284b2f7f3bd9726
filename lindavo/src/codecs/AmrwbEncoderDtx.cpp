/*
 * Decides whether a 256-sample frame holds speech and prepares the comfort noise parameters for
 * pauses. detectVoiceActivity splits the frame into 12 bands, compares their levels with a running
 * noise estimate and keeps its decisions in a shift register that also steers how the estimate
 * adapts. dtxTransmitHandler turns the speech flag into a mode change with a hangover.
 * updateDtxHistory stores spectrum and energy in an eight-frame ring, from which computeSid
 * derives the parameters and a matching noise excitation. Everything carried between frames lives
 * in the two state structures, which the reset functions must fill first.
 */
#include "codecs/AmrwbEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

#include "codecs/AmrwbEncoderTables.inc"

constexpr int kBands = 12;
constexpr int kHistory = 8;

// Recursive filter memories would otherwise decay into the denormal range, where arithmetic can be
// very slow.
float flushed(float x)
{
    return std::fabs(x) < 1e-10f ? 0.0f : x;
}

// Half-band split by two first-order all-pass branches; low and high parts of n / 2 samples each.
void splitFifthOrder(const float* in, int n, float* low, float* high, float* memory)
{
    constexpr float kC1 = 0.670013f;
    constexpr float kC2 = 0.195007f;
    for (int i = 0; i < n / 2; ++i) {
        // Even samples pass through one all-pass and odd samples through the other. Half their sum
        // and half their difference form the two bands, so each output runs at half the input
        // rate.
        float t0 = in[2 * i] - kC1 * memory[0];
        const float a0 = memory[0] + kC1 * t0;
        memory[0] = flushed(t0);
        t0 = in[2 * i + 1] - kC2 * memory[1];
        const float a1 = memory[1] + kC2 * t0;
        memory[1] = flushed(t0);
        low[i] = 0.5f * (a0 + a1);
        high[i] = 0.5f * (a0 - a1);
    }
}

// Half-band split by one all-pass branch against a plain sample.
void splitThirdOrder(const float* in, int n, float* low, float* high, float& memory)
{
    constexpr float kC = 0.407806f;
    for (int i = 0; i < n / 2; ++i) {
        const float t1 = in[2 * i + 1] - kC * memory;
        const float a1 = memory + kC * t1;
        memory = flushed(t1);
        low[i] = 0.5f * (in[2 * i] + a1);
        high[i] = 0.5f * (in[2 * i] - a1);
    }
}

// 12 band levels, each covering this frame and the last three quarters of the previous one.
void bandLevels(AmrwbVadState& state, const float* speech, float* level)
{
    float x[256];
    for (int i = 0; i < 256; ++i)
        x[i] = 0.5f * speech[i];
    float low[128];
    float high[128];
    // Each split has its own memory slot that continues into the next frame, so the slot numbers
    // must stay tied to their place in the tree.
    splitFifthOrder(x, 256, low, high, state.fifthOrderMemory[0]);
    float l2[64];
    float h2[64];
    float b32a[64];
    float b11[64];
    splitFifthOrder(low, 128, l2, h2, state.fifthOrderMemory[1]);
    splitFifthOrder(high, 128, b32a, b11, state.fifthOrderMemory[2]);
    float l3[32];
    float h3[32];
    float b6a[32];
    float b8[32];
    float b9[32];
    float b10[32];
    splitFifthOrder(l2, 64, l3, h3, state.fifthOrderMemory[3]);
    splitFifthOrder(h2, 64, b6a, b8, state.fifthOrderMemory[4]);
    splitThirdOrder(b32a, 64, b9, b10, state.thirdOrderMemory[0]);
    float l4[16];
    float h4[16];
    float b4[16];
    float b5[16];
    float b6[16];
    float b7[16];
    splitThirdOrder(l3, 32, l4, h4, state.thirdOrderMemory[1]);
    splitThirdOrder(h3, 32, b4, b5, state.thirdOrderMemory[2]);
    splitThirdOrder(b6a, 32, b6, b7, state.thirdOrderMemory[3]);
    float b0[8];
    float b1[8];
    float b2[8];
    float b3[8];
    splitThirdOrder(l4, 16, b0, b1, state.thirdOrderMemory[4]);
    splitThirdOrder(h4, 16, b2, b3, state.thirdOrderMemory[5]);
    const float* bands[kBands] = {b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11};
    const int lengths[kBands] = {8, 8, 8, 8, 16, 16, 16, 16, 32, 32, 32, 64};
    for (int b = 0; b < kBands; ++b) {
        const int n = lengths[b];
        // Evens out the band lengths: 8 * 2, 16 * 1, 32 * 0.5 and 64 * 0.25 all give 16.
        const float scale = n == 8 ? 2.0f : n == 16 ? 1.0f : n == 32 ? 0.5f : 0.25f;
        double s1 = 0.0;
        double s2 = 0.0;
        for (int i = 0; i < n / 4; ++i)
            s1 += std::fabs(bands[b][i]);
        for (int i = n / 4; i < n; ++i)
            s2 += std::fabs(bands[b][i]);
        // subLevel still holds the previous frame's share here, so it may only be overwritten
        // afterwards.
        level[b] = static_cast<float>(scale * 2.0 * (s1 + s2)) + state.subLevel[b];
        state.subLevel[b] = static_cast<float>(scale * 2.0 * s2);
    }
}

// Sets a counter that blocks upward noise adaptation while it is nonzero. It restarts at 20 after
// five tone flags in a row, after eight frames without activity or when the spectrum changes, and
// it counts down only on active frames with a steady spectrum.
void stationarity(AmrwbVadState& state, const float* level)
{
    if ((state.toneRegister & 0x7C00) == 0x7C00 || (state.decisionRegister & 0x7F80) == 0)
        state.stationarityCount = 20;
    else {
        float ratio = 0.0f;
        for (int b = 0; b < kBands; ++b) {
            const float num = std::max(level[b], state.averageLevel[b]);
            const float den = std::min(level[b], state.averageLevel[b]);
            // An unchanged band adds 64, so a steady spectrum gives 768. One band going from 200
            // to 1000 adds 320 instead, and the total of 1024 passes the limit.
            ratio += 64.0f * std::max(num, 184.0f) / std::max(den, 184.0f);
        }
        if (ratio > 1000.0f)
            state.stationarityCount = 20;
        else if ((state.decisionRegister & 0x4000) != 0 && state.stationarityCount != 0)
            --state.stationarityCount;
    }
    // A restarted counter copies the current levels outright; active frames move the average
    // slowest.
    const float alpha = state.stationarityCount == 20 ? 1.0f : (state.decisionRegister & 0x4000) != 0 ? 0.1f : 0.5f;
    for (int b = 0; b < kBands; ++b)
        state.averageLevel[b] += alpha * (level[b] - state.averageLevel[b]);
}

// Moves the noise estimate towards the levels of the previous frame, one frame late. stationarity
// has to run first because its counter selects the rates below.
void updateNoise(AmrwbVadState& state, const float* level)
{
    stationarity(state, level);
    float up = 0.015f;
    float down = 0.057f;
    float step = 2.0f;
    // Four inactive decisions in a row allow the fastest rise: an estimate of 150 against a level
    // of 250 becomes 150 + 5 + 2 = 157.
    if ((state.decisionRegister & 0x7800) == 0) {
        up = 0.05f;
        down = 0.064f;
    } else if (state.stationarityCount != 0) {
        up = 0.0f;
        down = 0.05f;
        step = 0.0f;
    }
    for (int b = 0; b < kBands; ++b) {
        const float d = state.previousLevel[b] - state.noiseEstimate[b];
        // The lower bound of 40 also keeps the estimate from reaching zero, by which
        // detectVoiceActivity divides.
        if (d < 0.0f)
            state.noiseEstimate[b] = std::max(40.0f, state.noiseEstimate[b] + down * d - 2.0f);
        else
            state.noiseEstimate[b] = std::min(20000.0f, state.noiseEstimate[b] + up * d + step);
    }
    std::memcpy(state.previousLevel, level, sizeof(state.previousLevel));
}

float squaredDistance(const float* a, const float* b)
{
    float d = 0.0f;
    for (int i = 0; i < 16; ++i)
        d += (a[i] - b[i]) * (a[i] - b[i]);
    return d;
}

// Outlier and median frames of the history, as slots (-1 for a dropped outlier).
void frameIndices(AmrwbDtxState& state, int& outlier1, int& outlier2, int& median)
{
    // Entries are ordered by age, 0 being the newest frame. sums[k] is the total distance of frame
    // k to the other seven, and column c of d holds frame c against each older one. The update
    // expects the history to have advanced by exactly one frame since the last call.
    float* sums = state.distanceSums;
    float* d = state.isfDistances;
    // Columns of 7, 6, ..., 1 entries; column c starts at 7c - c(c-1)/2.
    auto column = [](int c) { return 7 * c - c * (c - 1) / 2; };
    // The last entry of each column is the distance to the frame that leaves the history, so it is
    // taken out of the sums before everything ages by one place.
    for (int c = 0; c < 7; ++c)
        sums[c] -= d[column(c) + 6 - c];
    std::memmove(sums + 1, sums, sizeof(float) * 7);
    sums[0] = 0.0f;
    // Runs from the last column down, so that each column is copied before it is overwritten.
    for (int c = 6; c > 0; --c)
        std::memmove(d + column(c), d + column(c - 1), sizeof(float) * size_t(7 - c));
    const float* newest = state.isfHistory[state.historyPointer];
    int slot = state.historyPointer;
    for (int i = 0; i < 7; ++i) {
        slot = slot == 0 ? kHistory - 1 : slot - 1;
        const float distance = squaredDistance(newest, state.isfHistory[slot]);
        d[i] = distance;
        sums[0] += distance;
        sums[i + 1] += distance;
    }
    int largest = 0;
    int smallest = 0;
    for (int i = 1; i < kHistory; ++i) {
        if (sums[i] > sums[largest])
            largest = i;
        if (sums[i] < sums[smallest])
            smallest = i;
    }
    int second = -1;
    float secondValue = -1e8f;
    for (int i = 0; i < kHistory; ++i)
        if (i != largest && sums[i] > secondValue) {
            secondValue = sums[i];
            second = i;
        }
    auto toSlot = [&](int position) {
        const int s = state.historyPointer - position;
        return s < 0 ? s + kHistory : s;
    };
    outlier1 = toSlot(largest);
    outlier2 = toSlot(second);
    median = toSlot(smallest);
    // A frame is dropped only if its sum exceeds 2.25 times the smallest one. With a smallest sum
    // of 100, a largest of 300 is an outlier and one of 200 is not.
    if (sums[smallest] >= sums[largest] / 2.25f)
        outlier1 = -1;
    if (sums[smallest] >= secondValue / 2.25f)
        outlier2 = -1;
}

} // namespace

int resetVad(AmrwbVadState* state) noexcept
{
    // A null state is refused with -1; otherwise all bands start from the same level.
    if (state == nullptr)
        return -1;
    *state = AmrwbVadState{};
    for (int b = 0; b < kBands; ++b) {
        state->noiseEstimate[b] = 150.0f;
        state->averageLevel[b] = 150.0f;
        state->previousLevel[b] = 150.0f;
    }
    state->speechLevel = 2050.0f;
    return 0;
}

int detectVoiceActivity(AmrwbVadState& state, const float* speech) noexcept
{
    double power = 0.0;
    for (int i = 0; i < 256; ++i)
        power += double(speech[i]) * double(speech[i]);
    power *= 2.0;
    const double sumPower = power + state.previousPower;
    state.previousPower = power;
    // A quiet pair of frames clears the two newest tone flags, which breaks any run that
    // stationarity looks for.
    if (sumPower < 686080.0)
        state.toneRegister = static_cast<int16_t>(state.toneRegister & 0x1FFF);

    float level[kBands];
    bandLevels(state, speech, level);

    double snr = 0.0;
    for (int b = 0; b < kBands; ++b) {
        const double r = double(level[b]) / double(state.noiseEstimate[b]);
        snr += r * r;
    }
    float noiseLevel = 0.0f;
    for (int b = 1; b < kBands; ++b)
        noiseLevel += state.noiseEstimate[b];
    noiseLevel /= 16.0f;
    float floor = noiseLevel * 0.125f * 8.0f;
    if (state.speechLevel <= floor) {
        state.speechLevel = floor;
        floor -= 1e-8f;
    }
    const float ls = -1024.0f * std::log2((state.speechLevel - floor) / 2147483648.0f);
    const float ln = -1024.0f * std::log2(noiseLevel / 2147483648.0f);
    // The newest decision is held in bit 14 and older ones move down, so the shift must come
    // before the new bit is set.
    state.decisionRegister = static_cast<int16_t>(state.decisionRegister >> 1);
    // ln falls as the noise grows, so loud noise lowers the threshold, while a higher speech level
    // raises it by up to 96 on either side of zero.
    float t = std::clamp(-96.0f - 0.040894568f * (ls - 22527.0f), -96.0f, 96.0f);
    t += 0.046027765f * (ln - 31744.0f) + 768.0f;
    t = std::max(t, 204.8f);
    // t / 128 is the mean squared level-to-noise ratio needed per band: the minimum of 204.8
    // stands for 1.6, or 19.2 over 12 bands.
    if (snr > double(t) * 12.0 / 128.0)
        state.decisionRegister = static_cast<int16_t>(state.decisionRegister | 0x4000);

    // Runs after the comparison, so a frame is judged against noise learned from earlier frames.
    updateNoise(state, level);
    // A low threshold brings a long hangover after a short burst: t = 204.8 gives 11 and 2 frames,
    // t = 768 gives 2 and 7.
    const int hangover = std::max(2, static_cast<int>((t - 217.6f) * -0.03396739f - 0.5f + 12.0f));
    const int burst = static_cast<int>((t - 768.0f) * 0.009084302f - 0.5f + 8.0f);

    int flag = 0;
    // Near silence overrides the decision and cancels a running hangover. Otherwise the hangover
    // is armed only once enough active frames have followed each other.
    if (sumPower < 30000.0) {
        state.burstCount = 0;
        state.hangoverCount = 0;
    } else if ((state.decisionRegister & 0x4000) != 0) {
        ++state.burstCount;
        if (state.burstCount >= burst)
            state.hangoverCount = static_cast<int16_t>(hangover);
        flag = 1;
    } else {
        state.burstCount = 0;
        if (state.hangoverCount > 0) {
            --state.hangoverCount;
            flag = 1;
        }
    }

    float input = 0.0f;
    for (int b = 1; b < kBands; ++b)
        input += level[b];
    input /= 16.0f;
    // Once a window holds more than 55 frames that did not count as speech, its peak is discarded
    // and a new window begins.
    if (state.speechFrameCount - state.estimationCount < -55) {
        state.estimationCount = 0;
        state.speechFrameCount = 0;
        state.maxSpeechLevel = 0.0f;
    }
    ++state.estimationCount;
    if (((state.decisionRegister & 0x4000) != 0 || input > state.speechLevel) && input > 129.15f) {
        state.maxSpeechLevel = std::max(state.maxSpeechLevel, input);
        ++state.speechFrameCount;
        // After 25 speech frames, the level moves 15% of the way to half the peak: from 2050 with
        // a peak of 3000 it goes to 1967.5.
        if (state.speechFrameCount >= 25) {
            const float m = state.maxSpeechLevel / 2.0f;
            if (m > 410.0f)
                state.speechLevel += 0.15f * (m - state.speechLevel);
            state.maxSpeechLevel = 0.0f;
            state.speechFrameCount = 0;
            state.estimationCount = 0;
        }
    }
    return flag;
}

void updatePitchTone(AmrwbVadState& state, float openLoopGain) noexcept
{
    // Same layout as the decision register, newest flag in bit 14. stationarity reads the five
    // newest flags.
    state.toneRegister = static_cast<int16_t>(state.toneRegister >> 1);
    if (openLoopGain > 0.65f)
        state.toneRegister = static_cast<int16_t>(state.toneRegister | 0x4000);
}

int resetDtx(AmrwbDtxState* state) noexcept
{
    if (state == nullptr)
        return -1;
    *state = AmrwbDtxState{};
    // Identical rows make the distances between the stored frames zero at the start.
    for (auto& row : state->isfHistory)
        std::memcpy(row, kEncIsfInit, sizeof(row));
    state->noiseSeed = 21845;
    state->hangoverCount = 7;
    state->elapsedCount = 30;
    return 0;
}

// Leaves mode alone or sets it to 9. During a pause the hangover falls as fast as the elapsed
// count rises, so their sum stays constant. After at least 23 active frames it is 30 or more and
// seven frames keep their mode; after 5 active frames it is 12 and mode 9 comes at once.
void dtxTransmitHandler(AmrwbDtxState& state, int vadFlag, int16_t& mode) noexcept
{
    state.elapsedCount = static_cast<int16_t>(std::min(state.elapsedCount + 1, 32767));
    if (vadFlag != 0)
        state.hangoverCount = 7;
    else if (state.hangoverCount == 0) {
        state.elapsedCount = 0;
        mode = 9;
    } else {
        --state.hangoverCount;
        if (state.hangoverCount + state.elapsedCount < 30)
            mode = 9;
    }
}

void updateDtxHistory(AmrwbDtxState& state, const float* isf, float energy, int speechMode) noexcept
{
    // Advancing before writing leaves the pointer on the newest entry, which is where frameIndices
    // starts.
    state.historyPointer = static_cast<int16_t>((state.historyPointer + 1) % kHistory);
    std::memcpy(state.isfHistory[state.historyPointer], isf, sizeof(state.isfHistory[0]));
    // A requested SID has no speech mode of its own: it takes the highest mode's adjustment.
    const int adjustment = std::clamp(speechMode, 0, 8);
    // The small offset keeps the logarithm finite for zero energy; an energy of 256 gives 0 before
    // the adjustment.
    state.logEnergyHistory[state.historyPointer] = std::log2((energy + 1e-10f) / 256.0f) + kEncEnergyAdjust[adjustment];
}

// Works in place: on return isf holds the chosen codebook vectors without the mean added back. The
// five splits cover 2 + 3 + 3 + 4 + 4 = 16 values and take 6 + 6 + 6 + 5 + 5 = 28 bits.
void quantiseSidIsf(float* isf, int32_t* indices) noexcept
{
    struct NoiseSplit
    {
        const float* codebook;
        int first;
        int dimension;
        int size;
    };
    constexpr NoiseSplit kSplits[5] = {{kEncDico1IsfNoise, 0, 2, 64},
                                       {kEncDico2IsfNoise, 2, 3, 64},
                                       {kEncDico3IsfNoise, 5, 3, 64},
                                       {kEncDico4IsfNoise, 8, 4, 32},
                                       {kEncDico5IsfNoise, 12, 4, 32}};
    for (int i = 0; i < 16; ++i)
        isf[i] -= kEncMeanIsfNoise[i];
    for (int s = 0; s < 5; ++s) {
        const NoiseSplit& split = kSplits[s];
        float* x = isf + split.first;
        float best = 1e30f;
        int index = 0;
        for (int i = 0; i < split.size; ++i) {
            float d = 0.0f;
            for (int j = 0; j < split.dimension; ++j) {
                const float e = x[j] - split.codebook[i * split.dimension + j];
                d += e * e;
            }
            if (d < best) {
                best = d;
                index = i;
            }
        }
        std::memcpy(x, split.codebook + index * split.dimension, sizeof(float) * size_t(split.dimension));
        indices[s] = index;
    }
}

// Writes seven parameters (five spectrum indices, the energy index and a variation flag) and
// leaves the pointer behind them. excitation receives 256 noise samples.
void computeSid(AmrwbDtxState& state, float* excitation, int16_t*& parameters) noexcept
{
    float mean = 0.0f;
    for (float e : state.logEnergyHistory)
        mean += e;
    mean /= float(kHistory);
    int outlier1 = -1;
    int outlier2 = -1;
    int median = 0;
    frameIndices(state, outlier1, outlier2, median);
    float average[16] = {};
    for (int s = 0; s < kHistory; ++s) {
        // The median frame stands in for an outlier, so the average always has eight terms.
        const float* v = s == outlier1 || s == outlier2 ? state.isfHistory[median] : state.isfHistory[s];
        for (int i = 0; i < 16; ++i)
            average[i] += v[i];
    }
    for (float& v : average)
        v /= float(kHistory);
    // Steps of 1 / 2.625 in the base-2 logarithm: a mean of 6 gives 8 * 2.625 = 21.
    const int index = std::clamp(static_cast<int>((mean + 2.0f) * 2.625f), 0, 63);
    state.logEnergyIndex = static_cast<int16_t>(index);
    int32_t isfIndices[5];
    quantiseSidIsf(average, isfIndices);
    for (int32_t i : isfIndices)
        *parameters++ = static_cast<int16_t>(i);
    *parameters++ = static_cast<int16_t>(index);

    // Each pair of frames is counted twice in this total, once in either frame's sum.
    float distanceTotal = 0.0f;
    for (float s : state.distanceSums)
        distanceTotal += s;
    float spread = 0.0f;
    for (float e : state.logEnergyHistory)
        spread += std::fabs(e - mean);
    *parameters++ = distanceTotal > 5147609.0f || spread > 1.406f ? 1 : 0;

    // Uses the index, not the exact mean, so the noise level matches what was sent: 21 gives 2 to
    // the power 6, or 64 per sample.
    const float level = std::pow(2.0f, float(index) / 2.625f - 2.0f);
    float energy = 0.01f;
    for (int i = 0; i < 256; ++i) {
        // The cast keeps the low 16 bits, and the product of a 16-bit seed still fits a 32-bit
        // int. The seed runs on into the next call.
        state.noiseSeed = static_cast<int16_t>(state.noiseSeed * 31821 + 13849);
        excitation[i] = float(state.noiseSeed);
        energy += excitation[i] * excitation[i];
    }
    const float gain = std::sqrt(level * 256.0f / energy);
    for (int i = 0; i < 256; ++i)
        excitation[i] *= gain;
}
