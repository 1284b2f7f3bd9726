// AMR-WB storage-format frames: sizes, packing and unpacking of parameter vectors, homing frames.
#pragma once

#include <cstdint>

// Receive frame types, produced by the unpacking and consumed by the decoder.
enum AmrwbRxFrameType : int16_t
{
    AmrwbRxSpeechGood = 0,
    AmrwbRxSpeechDegraded = 1,
    AmrwbRxSpeechLost = 2,
    AmrwbRxSpeechBad = 3,
    AmrwbRxSidFirst = 4,
    AmrwbRxSidUpdate = 5,
    AmrwbRxSidBad = 6,
    AmrwbRxNoData = 7,
};

// Transmit frame types, used by the packing.
enum AmrwbTxFrameType : int16_t
{
    AmrwbTxSpeech = 0,
    AmrwbTxSidFirst = 1,
    AmrwbTxSidUpdate = 2,
    AmrwbTxNoData = 3,
};

constexpr int kAmrwbMaxParameters = 56;
constexpr int kAmrwbMaxFrameBytes = 61;
constexpr int16_t kAmrwbModeSid = 9;
constexpr int16_t kAmrwbModeNoData = 15;

// Codec bits of the frame whose header byte is given (0 for FT 10 to 15).
int amrwbFrameBits(uint8_t header) noexcept;

// Parameter count of a speech mode 0 to 8.
int amrwbParameterCount(int mode) noexcept;

// Writes one frame of mode 0 to 8, 9 (SID with the speech mode as indication) or 15; returns its byte count.
int amrwbPackFrame(int16_t mode, const int16_t* parameters, uint8_t* output, int16_t txType,
                   int16_t speechMode) noexcept;

// Reads one frame into 56 parameters, consuming the bytes in place; returns the frame type 0 to 15.
int16_t amrwbUnpackFrame(uint8_t* frame, int16_t* parameters, int16_t& rxType, int16_t& sidMode, int16_t& quality,
                         int16_t& byteCount) noexcept;

// Whether the vector equals the mode's decoder homing frame (mode 8 without its high-band gains).
bool amrwbIsHomingFrame(const int16_t* parameters, int mode) noexcept;

// Whether the vector's leading parameters up to the first subframe equal the mode's decoder homing frame.
bool amrwbIsHomingFirstSubframe(const int16_t* parameters, int mode) noexcept;

// The decoder homing frame of a speech mode 0 to 8.
const int16_t* amrwbHomingFrame(int mode) noexcept;
