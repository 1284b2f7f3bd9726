// The integer G.722 core: the reference bitstream computed in plain 32-bit words with its own level scaling.
#pragma once

#include <cstdint>

// One band's predictor; index 0 of r, p and d holds the latest value, a[0] and b[0] are unused. Plain data, part of the
// core's state.
struct G722IntegerBand
{
    int32_t s;
    int32_t sp;
    int32_t sz;
    int32_t r[3];
    int32_t a[3];
    int32_t p[3];
    int32_t d[7];
    int32_t b[7];
    // The signs of the latest update (value >> 15).
    int32_t sign[7];
};

// Plain data of 480 bytes; one record serves an encoder or a decoder, used by one thread at a time. Index 0 of each
// line is the newest. The coder's wrapper owns it.
struct G722IntegerState
{
    int32_t x[24];
    int32_t xd[12];
    int32_t xs[12];
    int32_t sl;
    int32_t detl;
    int32_t sh;
    int32_t deth;
    int32_t nbh;
    int32_t nbl;
    G722IntegerBand low;
    G722IntegerBand high;
};

// Its sub-band signals are twice the reference's and its decoded output half: a shift of 1 on this side
// levels it with a reference peer. Decoding is always at 64 kbit/s; a value beyond 16 bits wraps.
void g722IntegerReset(G722IntegerState& state) noexcept;
void g722IntegerEncode(const int16_t* samples, int16_t* codes, int32_t count, G722IntegerState& state) noexcept;
void g722IntegerDecode(const int16_t* codes, int16_t* samples, int32_t count, G722IntegerState& state) noexcept;
