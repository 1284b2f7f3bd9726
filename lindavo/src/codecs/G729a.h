// G.729 Annex A speech codec at 8 kbit/s in single-precision floating point: 80 samples to a 10-byte frame and back.
#pragma once

#include <cstdint>

constexpr int32_t kG729aFrameSamples = 80;
constexpr int32_t kG729aFrameBytes = 10;
constexpr int32_t kG729aParameters = 11;

// The state of one encoder or one decoder. Plain data: a byte copy continues the stream. Used by one thread at a time;
// the coder's wrapper owns it.
struct G729aContext
{
    // High-pass filter memory: the two past inputs and outputs.
    float filterX[2];
    float filterY[2];

    // Encoder: speech with look-back and look-ahead, weighted speech, excitation (143 + 11 past samples).
    float speech[240];
    float weightedSpeech[143 + 80];
    float excitation[154 + 80];
    float previousLsp[10];
    float previousQuantisedLsp[10];
    float weightingMemory[10];
    float errorMemory[10];
    float tamingEnergy[4];

    // Decoder.
    float synthesisMemory[10];
    int32_t previousDelay;
    float previousGainCode;
    float previousGainPitch;
    int32_t previousSwitch;
    float previousLsf[10];
    float synthesis[10 + 80];
    float postResidual[143 + 40];
    float postSynthesisMemory[10];
    float postPreEmphasisMemory;
    float postGain;
    uint16_t seed;

    // Both.
    float sharpening;
    float maMemory[4][10];
    float gainEnergies[4];
};

void g729aInitEncoder(G729aContext& context) noexcept;
void g729aInitDecoder(G729aContext& context) noexcept;
void g729aEncodeFrame(const int16_t* samples, uint8_t* frame, G729aContext& context) noexcept;
// A null frame is a missing one and is concealed.
void g729aDecodeFrame(const uint8_t* frame, int16_t* samples, G729aContext& context) noexcept;
void g729aConcealFrame(int16_t* samples, G729aContext& context) noexcept;

// The frame's 80 bits: the eleven parameters in order, each most significant bit first.
void g729aPackFrame(const uint16_t* parameters, uint8_t* frame) noexcept;
void g729aUnpackFrame(const uint8_t* frame, uint16_t* parameters) noexcept;
extern const int32_t kG729aParameterBits[kG729aParameters];
// The parity bit P0 that goes with a subframe-1 delay index P1.
uint16_t g729aParity(uint16_t delayIndex) noexcept;
// Nonzero when P0 does not match P1, meaning the subframe-1 delay was damaged.
uint16_t g729aParityError(uint16_t delayIndex, uint16_t parity) noexcept;
// Rounds half away from zero and clamps to 16 bits.
int16_t g729aToSample(float value) noexcept;
