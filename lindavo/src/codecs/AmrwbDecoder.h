// The AMR-WB frame decoder: parameter vectors and receive frame types to 320 samples of 16 kHz speech.
#pragma once

#include "codecs/AmrwbDtxDecoder.h"

#include <cstdint>

// The state of one AMR-WB decoder. Plain data, used by one thread at a time; the decoder's wrapper owns it.
struct AmrwbDecoderState
{
    int32_t noiseThreshold;
    int16_t excitation[505];
    int16_t isfHistory[3][16];
    int16_t bandPassMemory[30];
    int16_t lowPassMemory[30];
    int16_t upsamplingMemory[24];
    int16_t pastEnergies[4];
    int16_t previousCodeGain;
    int16_t codeGainHistory[5];
    int16_t highBandSynthesisMemory[20];
    int16_t previousIsp[16];
    int16_t previousIsf[16];
    int16_t isfPredictionMemory[16];
    int16_t synthesisHigh[16];
    int16_t synthesisLow[16];
    int16_t dispersionState;
    int16_t dispersionCodeGain;
    int16_t dispersionPitchGains[6];
    int16_t highPass50Memory[6];
    int16_t highPass400Memory[6];
    int16_t scalingHistory[4];
    int16_t codeTilt;
    int16_t excitationScale;
    int16_t deemphasisMemory;
    int16_t highBandSeed;
    int16_t inactivityCount;
    AmrwbDtxDecoderState dtx;
    uint8_t previousFrameBad;
    uint8_t badFrameState;
    uint8_t firstFrame;
};

// Full reset (every field) or partial reset (the excitation and the fields a comfort-noise period ends).
void amrwbDecoderReset(AmrwbDecoderState& state, bool full) noexcept;

// Decodes one frame of the given mode and receive frame type into 320 samples.
void amrwbDecodeFrame(int16_t mode, const int16_t* parameters, int16_t* output, AmrwbDecoderState& state,
                      int16_t rxType) noexcept;

// One 5 ms subframe: excitation (64 samples scaled by 2^q, scaled down in place) to 80 samples at 16 kHz.
void amrwbSynthesizeSubframe(const int16_t* a, int16_t* excitation, int16_t q, int16_t* output,
                             int16_t highBandGainIndex, const int16_t* highBandIsf, int16_t mode, uint8_t dtxState,
                             bool badFrame, AmrwbDecoderState& state) noexcept;

// Code gain (Q16) of a Q11 correction for a Q9 code under the prediction from four past energies (Q10 dB, newest
// first); the predicted gain alone, Q3, in `predictedQ3`.
int32_t amrwbCodeGain(const int16_t* code, const int16_t* energies, int16_t correction, int16_t& predictedQ3) noexcept;

// The past-energy entry (Q10 dB) that a Q11 correction leaves.
int16_t amrwbCorrectionEnergy(int16_t correction) noexcept;

// The adaptive codebook in place: 65 samples of the past excitation at lag + fraction / 4.
void amrwbInterpolateExcitation(int16_t* excitation, int16_t lag, int16_t fraction) noexcept;

// (E pitch - E code) / (E pitch + E code) in Q15 of a subframe's adaptive vector (scaled by 2^q) and Q9 code; a
// shift to the common exponent of 32 or more leaves 0 (the decoder's own counts modulo 32).
int16_t amrwbVoiceFactor(const int16_t* adaptive, int16_t q, int16_t pitchGain, const int16_t* code,
                         int16_t codeGain) noexcept;

// The Q9 algebraic code of one subframe from its index words.
void amrwbDecodeAlgebraic(const int16_t* indices, int mode, int16_t* code) noexcept;
