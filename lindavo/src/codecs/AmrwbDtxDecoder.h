// Receive side of AMR-WB discontinuous transmission: frame states, SID decoding and comfort-noise excitation.
#pragma once

#include <cstdint>

// The DTX state of one AMR-WB decoder. Plain data, part of the decoder's state.
struct AmrwbDtxDecoderState
{
    int16_t isfHistory[8][16];
    int16_t isf[16];
    int16_t previousIsf[16];
    int16_t logEnergyHistory[8];
    int16_t inverseSidPeriod;
    int16_t logEnergy;
    int16_t previousLogEnergy;
    int16_t noiseSeed;
    int16_t historyIndex;
    int16_t ditheringSeed;
    int16_t ditheringFlag;
    int16_t framesSinceSid;
    uint8_t elapsedFrames;
    uint8_t globalState;
    uint8_t dataUpdated;
    uint8_t hangoverCount;
    uint8_t sidFlag;
    uint8_t validFlag;
    uint8_t hangoverAdded;
    int16_t inactiveRun;
};

void amrwbDtxDecoderReset(AmrwbDtxDecoderState& state) noexcept;

// The frame's state for a receive frame type: 0 speech, 1 comfort noise, 2 muted comfort noise.
uint8_t amrwbDtxReceiveHandler(AmrwbDtxDecoderState& state, int16_t rxType) noexcept;

// Fills 256 samples of comfort-noise excitation and the ISF vector; reads a SID's seven values from the cursor.
void amrwbDtxGenerate(AmrwbDtxDecoderState& state, int16_t* excitation, uint8_t frameState, int16_t* isf,
                      const int16_t*& parameters) noexcept;

// Appends the ISF vector and the excitation energy (Q0 samples) of a decoded speech frame to the history.
void amrwbDtxActivityUpdate(AmrwbDtxDecoderState& state, const int16_t* isf, const int16_t* excitation) noexcept;
