// G.711 conversion between 16-bit linear samples and 8-bit codes by table lookup: mu-law, and the table decode both
// laws share.
#pragma once

#include <cstdint>

// Both write count elements in ascending order and return count; a count of 0 or less writes nothing.
int32_t g711UlawDecode(const unsigned char* codes, int16_t* samples, int32_t count) noexcept;
int32_t g711UlawEncode(const int16_t* samples, unsigned char* codes, int32_t count) noexcept;
// Decodes through a law's table of the samples of its 256 codes, as g711UlawDecode does through mu-law's.
int32_t g711DecodeByTable(const int16_t* table, const unsigned char* codes, int16_t* samples, int32_t count) noexcept;
