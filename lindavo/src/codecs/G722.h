// G.722 64 kbit/s sub-band ADPCM: the reference algorithm in 16-bit and in 32-bit state words.
#pragma once

#include "core/qor_array_ref.h"

#include <cstdint>

// One sub-band's predictor and quantiser state; d[0] and p[0], r[0] hold the latest values. Plain data, part of the
// core's state.
template <typename Word>
struct G722BandState
{
    Word a[2];
    Word b[6];
    Word det;
    Word d[7];
    Word nb;
    Word p[3];
    Word r[3];
    // The prediction, its pole part and its zero part.
    Word s;
    Word sp;
    Word sz;
};

// Plain data: a byte copy continues the stream. One record serves an encoder or a decoder, used by one thread at a
// time; the coder's wrapper owns it.
template <typename Word>
struct G722CoreState
{
    G722BandState<Word> low;
    G722BandState<Word> high;
    // The delay lines are cleared on first use after a reset, which only clears their flags.
    Word transmitLineValid;
    Word transmitLine[24];
    Word receiveLineValid;
    Word receiveLine[24];
};

using G722ReferenceState = G722CoreState<int16_t>;
using G722ModernizedState = G722CoreState<int32_t>;

// Decoding modes: 1 (or 0) 64 kbit/s, 2 56 kbit/s, any other 48 kbit/s. Encoders ignore an odd last sample.
void g722ModernizedInitEncoder(G722ModernizedState& state) noexcept;
void g722ModernizedInitDecoder(G722ModernizedState& state) noexcept;
int32_t g722ModernizedEncode(G722ModernizedState& state, qor::array_const_ref<int16_t> samples,
                             uint8_t* codes) noexcept;
int32_t g722ModernizedDecode(G722ModernizedState& state, qor::array_const_ref<uint8_t> codes, int16_t* samples,
                             int32_t mode) noexcept;

void g722ReferenceResetEncoder(G722ReferenceState& state) noexcept;
void g722ReferenceResetDecoder(G722ReferenceState& state) noexcept;
// Code words are 16-bit words holding 0 to 255.
int32_t g722ReferenceEncode(const int16_t* samples, int16_t* codes, int32_t count, G722ReferenceState& state) noexcept;
int32_t g722ReferenceDecode(const int16_t* codes, int16_t* samples, int32_t mode, int32_t count,
                            G722ReferenceState& state) noexcept;
