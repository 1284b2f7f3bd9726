// Entry points of the AMR-WB decoder: storage-format frames or missing frames to 320 samples, with homing.
#pragma once

#include "codecs/AmrwbDecoder.h"

#include <cstdint>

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
