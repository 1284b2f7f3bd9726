// Entry points of the AMR-WB codec: 320 samples to storage-format frames and back, with DTX and homing.
#pragma once

#include "codecs/AmrwbDecoder.h"
#include "codecs/AmrwbEncoder.h"

#include <cstdint>

// A decoder of storage-format frames. Used by one thread at a time; its creator owns it and frees it.
struct AmrwbDecoderInterface
{
    int16_t homingFlag;
    int16_t previousMode;
    AmrwbDecoderState* decoder;
};

// A fully reset decoder, or null when it cannot be allocated.
AmrwbDecoderInterface* amrwbDecoderCreate() noexcept;

// Indication 0: frame as received, 1: known damaged, 2: lost, 3: no frame (others act as 2). Returns the frame's
// byte count for 0 and 1 (the frame bytes are consumed in place), else 0.
int amrwbDecode(AmrwbDecoderInterface* handle, uint8_t* frame, int16_t* output, int indication) noexcept;

void amrwbDecoderDestroy(AmrwbDecoderInterface* handle) noexcept;

// An encoder to storage-format frames. Used by one thread at a time; its creator owns it and frees it.
struct AmrwbEncoderInterface
{
    int16_t sidUpdateCounter;
    int16_t previousFrameType;
    AmrwbEncoderState* encoder;
};

// A fully reset encoder with its VAD and DTX states, or null when it cannot be allocated.
AmrwbEncoderInterface* amrwbEncoderCreate() noexcept;

// Encodes 320 samples (their two lowest bits cleared in place) in mode 0 to 8 into one frame of at most 61 bytes;
// returns its byte count. A null handle or a mode outside 0 to 8 gives the no-data byte.
int amrwbEncode(AmrwbEncoderInterface* handle, int16_t mode, int16_t* speech, uint8_t* output, int16_t dtx) noexcept;

void amrwbEncoderDestroy(AmrwbEncoderInterface* handle) noexcept;
