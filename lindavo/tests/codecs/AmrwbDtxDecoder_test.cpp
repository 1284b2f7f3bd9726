/*
 * Runs the AMR-WB comfort-noise receiver frame by frame on a state the tests can read and preset.
 * The fixture repeats a decoder frame: the handler picks a result, a non-zero result leads to
 * generation from the SID words, and the result is then stored as the global state. Most tests
 * preset a few counters after the reset, run frames and compare results and state fields. The last
 * test takes the route through the interface instead, packing a SID frame and then decoding
 * losses.
 */
#include "codecs/AmrwbDtxDecoder.h"
#include "codecs/AmrwbFrame.h"
#include "codecs/AmrwbInterface.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

constexpr int16_t kSid[7] = {20, 30, 40, 10, 12, 40, 0};

struct DtxFixture : ::testing::Test
{
    AmrwbDtxDecoderState state{};
    int16_t excitation[256];
    int16_t isf[16];

    DtxFixture() { amrwbDtxDecoderReset(state); }

    // One frame as the frame decoder runs it: the handler, comfort noise when it asks, the global state.
    uint8_t frame(int16_t rxType, const int16_t* sid = kSid)
    {
        const uint8_t result = amrwbDtxReceiveHandler(state, rxType);
        if (result != 0) {
            const int16_t* cursor = sid;
            amrwbDtxGenerate(state, excitation, result, isf, cursor);
        }
        // Stored after the handler and the generator, so both still find the previous frame's
        // value in the state.
        state.globalState = result;
        return result;
    }
};

TEST_F(DtxFixture, ComfortNoiseWithoutUpdatesMutesAfterFiftyFrames)
{
    ASSERT_EQ(frame(AmrwbRxSidUpdate), 1);
    int frames = 0;
    // The call that ends the loop has already returned 2 and is not counted, so the five checks
    // below see the second to the sixth muted frame.
    while (frame(AmrwbRxNoData) == 1)
        ++frames;
    EXPECT_EQ(frames, 50);
    for (int i = 0; i < 5; ++i) {
        const int16_t before = state.logEnergy;
        EXPECT_EQ(frame(AmrwbRxNoData), 2);
        EXPECT_EQ(state.logEnergy, before - 64);
    }
    EXPECT_EQ(frame(AmrwbRxSidUpdate), 1);
    EXPECT_EQ(state.framesSinceSid, 0);
}

TEST_F(DtxFixture, SidUpdateRightAfterSpeechIsNotInterpolated)
{
    ASSERT_EQ(frame(AmrwbRxSidUpdate), 1);
    EXPECT_EQ(std::memcmp(state.previousIsf, state.isf, sizeof(state.isf)), 0);
    EXPECT_EQ(state.previousLogEnergy, state.logEnergy);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(isf[i], state.isf[i], 1) << "the Q15 halving drops the lowest bit only";
}

TEST_F(DtxFixture, HangoverCountInSpeech)
{
    const struct
    {
        // The edge lies between 6 and 7: a run of 6 leaves the hangover at 7, a run of 7 takes one
        // off, and a run of 100 takes off no more than that.
        int16_t inactiveRun;
        uint8_t hangover;
    } rows[] = {{0, 7}, {6, 7}, {7, 6}, {100, 6}};
    for (const auto& row : rows) {
        amrwbDtxDecoderReset(state);
        state.elapsedFrames = 0;
        state.inactiveRun = row.inactiveRun;
        EXPECT_EQ(amrwbDtxReceiveHandler(state, AmrwbRxNoData), 0);
        EXPECT_EQ(state.hangoverCount, row.hangover) << row.inactiveRun;
    }
}

// A lost frame in speech is one of the far end's DTX frames, whatever the inactive run: it takes the hangover
// check past 30 elapsed frames and counts the hangover down before.
TEST_F(DtxFixture, LostFrameInSpeechTakesTheHangoverCheck)
{
    const struct
    {
        // These are counts before the call: 29 still leaves a hangover of 6, and 30 is the
        // smallest row that reports an added hangover and a count of 0.
        uint8_t elapsed;
        uint8_t hangover;
        uint8_t hangoverAdded;
    } rows[] = {{10, 6, 0}, {29, 6, 0}, {30, 0, 1}, {100, 0, 1}};
    for (const auto& row : rows) {
        amrwbDtxDecoderReset(state);
        state.elapsedFrames = row.elapsed;
        EXPECT_EQ(amrwbDtxReceiveHandler(state, AmrwbRxSpeechLost), 0);
        EXPECT_EQ(state.hangoverCount, row.hangover) << int(row.elapsed);
        EXPECT_EQ(state.hangoverAdded, row.hangoverAdded) << int(row.elapsed);
    }
}

TEST_F(DtxFixture, FirstSidWithoutHangoverKeepsTheStoredParameters)
{
    state.elapsedFrames = 10;
    int16_t stored[16];
    std::memcpy(stored, state.isf, sizeof(stored));
    // One changed history entry would show in the log energy if the history were averaged again,
    // but 3500 must survive.
    state.logEnergyHistory[0] = 0;
    ASSERT_EQ(frame(AmrwbRxSidFirst), 1);
    EXPECT_EQ(state.hangoverAdded, 0);
    EXPECT_EQ(std::memcmp(state.isf, stored, sizeof(stored)), 0);
    EXPECT_EQ(state.logEnergy, 3500);
}

TEST_F(DtxFixture, DitheredIsfKeepTheirSpacing)
{
    const int16_t dithered[7] = {20, 30, 40, 10, 12, 40, 1};
    ASSERT_EQ(frame(AmrwbRxSidUpdate, dithered), 1);
    for (int f = 0; f < 40; ++f) {
        frame(f % 8 == 7 ? AmrwbRxSidUpdate : AmrwbRxNoData, dithered);
        // The last element is left out, as it does not follow the rising order of the others.
        for (int i = 1; i < 15; ++i)
            EXPECT_GE(isf[i] - isf[i - 1], 448) << i;
        EXPECT_LE(isf[14], 16384);
    }
}

TEST(AmrwbComfortNoise, SidOfAnOddModeIndicationThenLostFrames)
{
    AmrwbDecoderInterface* decoder = amrwbDecoderCreate();
    uint8_t buffer[kAmrwbMaxFrameBytes] = {};
    amrwbPackFrame(kAmrwbModeSid, kSid, buffer, AmrwbTxSidUpdate, 13);
    int16_t output[320];
    EXPECT_EQ(amrwbDecode(decoder, buffer, output, 0), 6);
    EXPECT_EQ(decoder->homingFlag, 0);
    for (int f = 0; f < 30; ++f) {
        EXPECT_EQ(amrwbDecode(decoder, nullptr, output, 2), 0);
        EXPECT_NE(decoder->decoder->dtx.globalState, 0) << f;
        // The odd mode value 13 must outlive the losses, which bring no mode of their own.
        EXPECT_EQ(decoder->previousMode, 13);
    }
    amrwbDecoderDestroy(decoder);
}

} // namespace
