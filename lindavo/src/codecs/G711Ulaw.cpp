/*
 * Converts between 16-bit samples and mu-law codes purely by lookup. The bound and magnitude lists
 * are expanded at compile time into one constant pair of tables, so there is no start-up step and
 * calls share no mutable state. Encoding indexes 8192 slots by the top 13 bits of a sample;
 * decoding indexes 256 entries by the code and goes through a routine that accepts another law's
 * table as well.
 */
#include "codecs/G711Ulaw.h"

#include <array>
#include <cstddef>

#include <emmintrin.h>

namespace
{
// Our own quantisation (full scale 32256), fixed by these lists: the magnitude of codes 0xFF - k and 0x7F - k,
// the lowest sample of positive code 0xFF - k, the smallest magnitude of negative code 0x7E - k.
constexpr int16_t magnitudes[128] = {
    0,     8,     16,    24,    32,    40,    48,    56,    64,    72,    80,    88,    96,    104,   112,   120,
    132,   148,   164,   180,   196,   212,   228,   245,   261,   277,   293,   309,   325,   341,   357,   373,
    397,   429,   461,   494,   526,   558,   590,   622,   654,   686,   718,   751,   783,   815,   847,   879,
    927,   992,   1056,  1120,  1184,  1249,  1313,  1377,  1441,  1506,  1570,  1634,  1698,  1763,  1827,  1891,
    1988,  2116,  2245,  2373,  2502,  2630,  2759,  2887,  3016,  3144,  3273,  3402,  3530,  3659,  3787,  3916,
    4108,  4365,  4623,  4880,  5137,  5394,  5651,  5908,  6165,  6422,  6679,  6936,  7193,  7450,  7707,  7964,
    8350,  8864,  9378,  9892,  10406, 10920, 11435, 11949, 12463, 12977, 13491, 14005, 14519, 15033, 15548, 16062,
    16833, 17861, 18889, 19918, 20946, 21974, 23002, 24031, 25059, 26087, 27115, 28143, 29172, 30200, 31228, 32256,
};
// Ascending multiples of 8, so that no encode slot is split between two codes. Samples 128 to 143
// take code 0xEF, which decodes to 132.
constexpr int32_t positiveBounds[128] = {
    0,     8,     16,    24,    32,    40,    48,    56,    64,    72,    80,    88,    96,    104,   112,   120,
    128,   144,   160,   176,   192,   208,   224,   240,   256,   272,   288,   304,   320,   336,   352,   368,
    384,   416,   448,   480,   512,   544,   576,   608,   640,   672,   704,   736,   768,   800,   832,   864,
    896,   960,   1024,  1088,  1152,  1216,  1280,  1344,  1408,  1472,  1536,  1600,  1664,  1736,  1800,  1864,
    1928,  2056,  2184,  2312,  2440,  2568,  2696,  2824,  2952,  3080,  3208,  3336,  3464,  3592,  3728,  3856,
    3984,  4240,  4496,  4752,  5008,  5264,  5520,  5784,  6040,  6296,  6552,  6808,  7064,  7320,  7584,  7840,
    8096,  8608,  9120,  9640,  10152, 10664, 11176, 11696, 12208, 12720, 13232, 13752, 14264, 14776, 15288, 15808,
    16320, 17352, 18376, 19408, 20432, 21464, 22488, 23520, 24544, 25576, 26600, 27632, 28656, 29688, 30712, 31744,
};
// Each bound is a multiple of 8 plus 1, because the slots of negative samples end on such
// magnitudes: -1 to -8 share slot 8191 and -9 starts slot 8190. Zero belongs to the positive side,
// so the encoder never emits 0x7F, though it decodes to 0.
constexpr int32_t negativeBounds[127] = {
    1,     9,     17,    25,    33,    41,    49,    57,    65,    73,    81,    89,    97,    105,   113,   121,
    137,   153,   169,   185,   201,   217,   233,   257,   273,   289,   305,   321,   337,   353,   369,   385,
    417,   449,   481,   513,   545,   577,   609,   641,   673,   705,   737,   769,   801,   833,   865,   897,
    961,   1025,  1089,  1153,  1217,  1281,  1345,  1409,  1473,  1537,  1601,  1665,  1729,  1793,  1857,  1921,
    2049,  2177,  2313,  2441,  2569,  2697,  2825,  2953,  3081,  3209,  3337,  3465,  3593,  3721,  3849,  3977,
    4241,  4497,  4753,  5009,  5265,  5521,  5777,  6033,  6297,  6553,  6809,  7065,  7321,  7577,  7833,  8097,
    8609,  9121,  9633,  10153, 10665, 11177, 11689, 12209, 12721, 13233, 13745, 14265, 14777, 15289, 15809, 16321,
    17345, 18377, 19401, 20433, 21457, 22489, 23513, 24545, 25577, 26601, 27633, 28657, 29689, 30713, 31745,
};

struct Tables
{
    std::array<int16_t, 256> decode{};
    // Indexed by the sample's 16-bit pattern shifted right by 3.
    std::array<unsigned char, 8192> encode{};

    constexpr Tables()
    {
        for (int32_t k = 0; k < 128; ++k) {
            decode[size_t(0xFF - k)] = magnitudes[k];
            decode[size_t(0x7F - k)] = int16_t(-magnitudes[k]);
        }
        for (int32_t k = 0; k < 128; ++k) {
            // The last code has no following bound; it runs to 32767, slot 4095.
            const int32_t end = k == 127 ? 32768 : positiveBounds[k + 1];
            for (int32_t sample = positiveBounds[k]; sample < end; sample += 8)
                encode[size_t(sample >> 3)] = (unsigned char)(0xFF - k);
        }
        for (int32_t k = 0; k < 127; ++k) {
            // The end is exclusive, so 32769 lets magnitude 32768 fill slot 4096, the lowest of
            // the negative half.
            const int32_t end = k == 126 ? 32769 : negativeBounds[k + 1];
            // 65536 - magnitude is the 16-bit pattern of the negative sample. Magnitudes 121 to
            // 136 fill slots 8176 and 8175 with 0x6F, which decodes to -132.
            for (int32_t magnitude = negativeBounds[k]; magnitude < end; ++magnitude)
                encode[size_t((65536 - magnitude) >> 3)] = (unsigned char)(0x7E - k);
        }
    }
};

constexpr Tables tables;
} // namespace

// Eight samples go out in one store: a reader that loads the block soon after (the loss concealer copies every
// decoded frame) need not wait for 160 narrow stores to drain first.
int32_t g711DecodeByTable(const int16_t* t, const unsigned char* codes, int16_t* samples, int32_t count) noexcept
{
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const unsigned char* const c = codes + i;
        // The table needs all 256 entries, as a code byte is used as index unchecked. The setr
        // order puts the first code's sample at the lowest address.
        const __m128i eight = _mm_setr_epi16(t[c[0]], t[c[1]], t[c[2]], t[c[3]], t[c[4]], t[c[5]], t[c[6]], t[c[7]]);
        // The unaligned store leaves the caller free to pass any sample buffer.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + i), eight);
    }
    // Takes the up to seven codes left over: a count of 163 makes 20 blocks and 3 single steps.
    for (; i < count; ++i)
        samples[i] = t[codes[i]];
    return count;
}

int32_t g711UlawDecode(const unsigned char* codes, int16_t* samples, int32_t count) noexcept
{
    return g711DecodeByTable(tables.decode.data(), codes, samples, count);
}

int32_t g711UlawEncode(const int16_t* samples, unsigned char* codes, int32_t count) noexcept
{
    // The cast to unsigned keeps negative samples inside the table: -1 becomes 65535 and reads
    // slot 8191.
    for (int32_t i = 0; i < count; ++i)
        codes[i] = tables.encode[size_t(uint16_t(samples[i]) >> 3)];
    return count;
}
