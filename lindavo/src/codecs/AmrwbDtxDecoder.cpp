/*
 * Decides for each received frame between speech, comfort noise and muted comfort noise, and
 * builds the excitation and ISF vector for the noise. amrwbDtxReceiveHandler has to run first,
 * because it leaves the SID and hangover flags that amrwbDtxGenerate acts on. Decoded speech goes
 * through amrwbDtxActivityUpdate, whose eight-entry history supplies the noise parameters when a
 * pause follows a hangover. globalState and inactiveRun are only reset and read here, so keeping
 * them current is up to the caller. The random seeds are part of the state, so changing the order
 * or number of draws changes the output.
 */
#include "codecs/AmrwbDtxDecoder.h"

#include "codecs/AmrwbFrame.h"
#include "codecs/AmrwbMath.h"
#include "codecs/CodecSaturating.h"

#include <cstring>

using namespace CodecSaturating;

namespace
{

#include "codecs/AmrwbTables.inc"

constexpr int kOrder = 16;

bool isSid(int16_t rxType)
{
    return rxType == AmrwbRxSidFirst || rxType == AmrwbRxSidUpdate || rxType == AmrwbRxSidBad;
}

// Every ISF but the last at least 128 above its predecessor, the first at least 128.
void keepSpacing(int16_t* isf)
{
    // The floor follows the corrected value, so one raised entry can push up those after it: 100,
    // 150 becomes 128, 256.
    int16_t floor = 128;
    for (int i = 0; i < kOrder - 1; ++i) {
        if (isf[i] < floor)
            isf[i] = floor;
        floor = add(isf[i], 128);
    }
}

// Adds one row from each of five codebooks to the mean vector. q[s] times the split's width is the
// row offset, so q[1] = 4 adds entries 12 to 14 to isf[2] to isf[4].
void decodeSidIsf(const int16_t* q, int16_t* isf)
{
    struct Split
    {
        const int16_t* codebook;
        int first;
        int count;
    };
    constexpr Split kSplits[5] = {{kAmrwbDico1IsfNoise, 0, 2},
                                  {kAmrwbDico2IsfNoise, 2, 3},
                                  {kAmrwbDico3IsfNoise, 5, 3},
                                  {kAmrwbDico4IsfNoise, 8, 4},
                                  {kAmrwbDico5IsfNoise, 12, 4}};
    std::memcpy(isf, kAmrwbMeanIsfNoise, sizeof(int16_t) * kOrder);
    for (int s = 0; s < 5; ++s)
        for (int i = 0; i < kSplits[s].count; ++i)
            isf[kSplits[s].first + i] =
                add(isf[kSplits[s].first + i], kSplits[s].codebook[q[s] * kSplits[s].count + i]);
    keepSpacing(isf);
}

// Both draws are halved before they are added so the sum still fits 16 bits; adding two of them
// makes small values more likely than large ones.
int16_t ditherValue(int16_t& seed)
{
    const int16_t first = static_cast<int16_t>(amrwbRandom(seed) >> 1);
    const int16_t second = static_cast<int16_t>(amrwbRandom(seed) >> 1);
    return add(first, second);
}

void dither(AmrwbDtxDecoderState& state, int16_t* isf, int32_t& logEnergy)
{
    // The energy takes its draws before the ISFs do. At full swing the term moves the level by
    // about 0.15 of a power of two, since logEnergy is later read in units of 2^25.
    const int16_t r = ditherValue(state.ditheringSeed);
    logEnergy = addLong(logEnergy, 150 * int32_t(r));
    if (logEnergy < 0)
        logEnergy = 0;
    isf[0] = add(isf[0], multRound(ditherValue(state.ditheringSeed), 256));
    if (isf[0] < 128)
        isf[0] = 128;
    for (int i = 1; i < kOrder - 1; ++i) {
        const int16_t moved = add(isf[i], multRound(ditherValue(state.ditheringSeed), int16_t(256 + 2 * i)));
        // Dithered neighbours must stay 448 apart, wider than in keepSpacing: after a predecessor
        // of 1000, a moved value of 1300 becomes 1448.
        isf[i] = sub(moved, isf[i - 1]) < 448 ? add(isf[i - 1], 448) : moved;
    }
    if (isf[kOrder - 2] > 16384)
        isf[kOrder - 2] = 16384;
}

} // namespace

void amrwbDtxDecoderReset(AmrwbDtxDecoderState& state) noexcept
{
    for (auto& row : state.isfHistory)
        std::memcpy(row, kAmrwbIsfInit, sizeof(row));
    std::memcpy(state.isf, kAmrwbIsfInit, sizeof(state.isf));
    std::memcpy(state.previousIsf, kAmrwbIsfInit, sizeof(state.previousIsf));
    for (int16_t& entry : state.logEnergyHistory)
        entry = 3500;
    state.inverseSidPeriod = 8192;
    state.logEnergy = 3500;
    state.previousLogEnergy = 3500;
    state.noiseSeed = 21845;
    state.historyIndex = 0;
    state.ditheringSeed = 21845;
    state.ditheringFlag = 0;
    state.framesSinceSid = 0;
    // Starts saturated, so a first SID received right after a reset already counts as following a
    // hangover.
    state.elapsedFrames = 127;
    state.globalState = 0;
    state.dataUpdated = 0;
    state.hangoverCount = 7;
    state.sidFlag = 0;
    state.validFlag = 0;
    state.hangoverAdded = 0;
    state.inactiveRun = 0;
}

uint8_t amrwbDtxReceiveHandler(AmrwbDtxDecoderState& state, int16_t rxType) noexcept
{
    const bool sid = isSid(rxType);
    const bool missing = rxType == AmrwbRxNoData || rxType == AmrwbRxSpeechBad || rxType == AmrwbRxSpeechLost;
    uint8_t result = 0;
    if (sid || (state.globalState != 0 && missing)) {
        result = 1;
        // Muting persists through these frame types; a SID update ends it at once.
        if (state.globalState == 2 && (rxType == AmrwbRxSidBad || rxType == AmrwbRxSidFirst ||
                                       rxType == AmrwbRxSpeechLost || rxType == AmrwbRxNoData))
            result = 2;
        state.framesSinceSid = add(state.framesSinceSid, 1);
        if (state.framesSinceSid > 50 && rxType != AmrwbRxSidUpdate)
            result = 2;
    } else
        state.framesSinceSid = 0;

    // Until a first SID has been used, an update restarts the count, so it cannot be taken for the
    // end of a hangover.
    if (rxType == AmrwbRxSidUpdate && state.dataUpdated == 0)
        state.elapsedFrames = 0;
    if (state.elapsedFrames < 127)
        ++state.elapsedFrames;
    state.hangoverAdded = 0;

    // A lost frame counts as one of the far end's DTX frames even in speech, as the reference decoder's comfort
    // noise after a loss shows: one past 30 elapsed frames takes the hangover check, so the next first SID keeps
    // the stored parameters.
    const bool dtxFrame = sid || rxType == AmrwbRxSpeechLost ||
                          (rxType == AmrwbRxNoData && (state.globalState != 0 || state.inactiveRun >= 7));
    if (dtxFrame) {
        // Thirty speech frames after a pause bring the count to 31 on the next DTX frame, which
        // marks a hangover. After a shorter burst the DTX frames only count hangoverCount down
        // from 7, and elapsedFrames restarts once that is 0.
        if (state.elapsedFrames > 30) {
            state.hangoverAdded = 1;
            state.elapsedFrames = 0;
            state.hangoverCount = 0;
        } else if (state.hangoverCount == 0)
            state.elapsedFrames = 0;
        else
            --state.hangoverCount;
    } else
        state.hangoverCount = 7;

    if (result != 0) {
        state.sidFlag = 0;
        state.validFlag = 0;
        if (rxType == AmrwbRxSidFirst)
            state.sidFlag = 1;
        else if (rxType == AmrwbRxSidUpdate) {
            state.sidFlag = 1;
            state.validFlag = 1;
        } else if (rxType == AmrwbRxSidBad) {
            // A damaged SID must not trigger the history average, so the stored parameters stay in
            // use.
            state.sidFlag = 1;
            state.hangoverAdded = 0;
        }
    }
    return result;
}

void amrwbDtxGenerate(AmrwbDtxDecoderState& state, int16_t* excitation, uint8_t frameState, int16_t* isf,
                      const int16_t*& parameters) noexcept
{
    if (state.hangoverAdded && state.sidFlag) {
        // The newest entry is copied over the oldest and so counts twice in the average.
        // historyIndex stays put, so the next speech frame overwrites the copy.
        const int next = (state.historyIndex + 1) & 7;
        std::memcpy(state.isfHistory[next], state.isfHistory[state.historyIndex], sizeof(state.isfHistory[0]));
        state.logEnergyHistory[next] = state.logEnergyHistory[state.historyIndex];
        int32_t sum = 0;
        for (int16_t entry : state.logEnergyHistory)
            sum += entry;
        // Half the sum of eight Q7 log energies is the mean log2 amplitude in Q10; 1024 adds one
        // power of two, which the 15 in the output shift takes back.
        const int16_t level = sat16((sum >> 1) + 1024);
        state.logEnergy = level < 0 ? 0 : level;
        for (int j = 0; j < kOrder; ++j) {
            int32_t column = 0;
            for (const auto& row : state.isfHistory)
                column += row[j];
            state.isf[j] = static_cast<int16_t>(column >> 3);
        }
    }

    if (state.sidFlag) {
        std::memcpy(state.previousIsf, state.isf, sizeof(state.isf));
        state.previousLogEnergy = state.logEnergy;
        if (state.validFlag) {
            // The interval since the last SID becomes the length of the next interpolation, stored
            // as a Q15 reciprocal: 8 frames give 4096.
            const int16_t n = state.framesSinceSid > 32 ? 32 : state.framesSinceSid;
            state.inverseSidPeriod = n < 2 ? int16_t(16384) : divShort(1024, 1024 * n);
            decodeSidIsf(parameters, state.isf);
            state.logEnergy = mult(shl(parameters[5], 9), 12483);
            state.ditheringFlag = parameters[6];
            parameters += 7;
            // With no earlier noise to fade from, both ends of the interpolation take the new
            // parameters.
            if (state.dataUpdated == 0 || state.globalState == 0) {
                std::memcpy(state.previousIsf, state.isf, sizeof(state.isf));
                state.previousLogEnergy = state.logEnergy;
            }
        }
    }
    // Cleared only after the interval has been read above, and before the weight is computed: the
    // SID frame itself thus gets k = 0 and still plays the previous parameters.
    if (state.sidFlag && state.validFlag)
        state.framesSinceSid = 0;

    // 1024 stands for the full step: 4 frames into an interval of 8 give 4096 * 4096 >> 15 = 512,
    // halfway.
    int16_t k = mult(shl(state.framesSinceSid, 10), state.inverseSidPeriod);
    if (k > 1024)
        k = 1024;
    k = static_cast<int16_t>(k << 4);
    int32_t logEnergy = addLong(multLong(k, state.logEnergy), multLong(sub(16384, k), state.previousLogEnergy));
    for (int i = 0; i < kOrder; ++i)
        isf[i] = shl(add(mult(k, state.isf[i]), mult(sub(16384, k), state.previousIsf[i])), 1);

    if (state.ditheringFlag)
        dither(state, isf, logEnergy);

    // Leaves the Q10 log level split at the word boundary: 3500 gives integer part 3 and a
    // fraction of about 0.418.
    logEnergy >>= 9;
    const int16_t integer = extractHigh(logEnergy);
    const int16_t fraction = static_cast<int16_t>((logEnergy & 0xffff) >> 1);
    int32_t level32 = amrwbPow2(add(integer, 15), fraction);
    const int16_t levelShift = normLong(level32);
    const int16_t level = extractHigh(shlLong(level32, levelShift));

    for (int i = 0; i < 256; ++i)
        excitation[i] = static_cast<int16_t>(amrwbRandom(state.noiseSeed) >> 4);
    int16_t energyExponent = 0;
    int32_t root = amrwbDotProduct12(excitation, excitation, 256, energyExponent);
    amrwbInverseSqrt(root, energyExponent);
    const int16_t gain = mult(level, extractHigh(root));
    // The 4 is a factor of 16, the square root of the 256 samples, turning a total energy into a
    // level per sample.
    const int16_t shift = static_cast<int16_t>(15 - levelShift + energyExponent + 4);
    for (int i = 0; i < 256; ++i)
        excitation[i] = shl(mult(excitation[i], gain), shift);

    if (frameState == 2) {
        int16_t n = state.framesSinceSid > 32 ? 32 : state.framesSinceSid;
        if (n <= 0)
            n = 8;
        state.inverseSidPeriod = divShort(1024, 1024 * n);
        state.framesSinceSid = 0;
        state.previousLogEnergy = state.logEnergy;
        // Each muted frame lowers the target by 64 in Q10 log2, about 0.4 dB, so the noise fades
        // out instead of stopping.
        state.logEnergy = sub(state.logEnergy, 64);
    }
    if (state.sidFlag && (state.validFlag || state.hangoverAdded)) {
        state.framesSinceSid = 0;
        state.dataUpdated = 1;
    }
}

void amrwbDtxActivityUpdate(AmrwbDtxDecoderState& state, const int16_t* isf, const int16_t* excitation) noexcept
{
    state.historyIndex = static_cast<int16_t>((state.historyIndex + 1) & 7);
    std::memcpy(state.isfHistory[state.historyIndex], isf, sizeof(state.isfHistory[0]));
    int32_t energy = 0;
    for (int i = 0; i < 256; ++i)
        energy = macLong(energy, excitation[i], excitation[i]);
    energy >>= 1;
    int16_t exponent = 0;
    int16_t mantissa = 0;
    amrwbLog2(energy, exponent, mantissa);
    // 1024 is 8 in Q7, a division by 256 samples: a constant amplitude of 16 sums to 65536 and is
    // stored as 2048 - 1024 = 1024.
    state.logEnergyHistory[state.historyIndex] = static_cast<int16_t>((exponent << 7) + (mantissa >> 8) - 1024);
}
