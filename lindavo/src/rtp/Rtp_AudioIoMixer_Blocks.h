// The sample-block arithmetic and the log texts that the audio I/O's parts share: clamped sums and mixes.
#pragma once

#include "rtp/Rtp_AudioIoMixer.h"

#include "text/qor_xml_tree.h"

#include <algorithm>
#include <cstdint>

#include <immintrin.h>

namespace Rtp::Private::AudioMixing
{
// Mixes are sums of 16-bit blocks, one per session or member, far inside 32 bits: the vector loops clamp them
// with a saturating pack, and this clamps their tails alike.
inline int16_t clip(int32_t sum) noexcept
{
    return int16_t(std::clamp<int32_t>(sum, -32768, 32767));
}

// The same clamp eight sums at a time: the signed saturating pack is exactly it.
inline void clipBlock(int16_t* out, const int32_t* sums, int32_t count) noexcept
{
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(low, high));
    }
    for (; i < count; ++i)
        out[i] = clip(sums[i]);
}

// The mix without a member's own samples, clamped as clipBlock does; out may be own.
inline void clipDifference(int16_t* out, const int32_t* mix, const int16_t* own, int32_t count) noexcept
{
    const __m128i minusOne = _mm_set1_epi16(-1);
    const __m128i zero = _mm_setzero_si128();
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(own + i));
        const __m128i low = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mix + i)),
                                          _mm_madd_epi16(_mm_unpacklo_epi16(x, zero), minusOne));
        const __m128i high = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mix + i + 4)),
                                           _mm_madd_epi16(_mm_unpackhi_epi16(x, zero), minusOne));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(low, high));
    }
    for (; i < count; ++i)
        out[i] = clip(mix[i] - own[i]);
}

// Adds one block of samples, or two side by side, to 32-bit sums (or, for the first, stores them): the samples
// of both blocks interleaved and multiplied by one give their 32-bit sums in one step.
template <bool store = false>
inline void addBlocks(int32_t* sums, const int16_t* a, const int16_t* b, int32_t count) noexcept
{
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
        const __m128i y = b ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k)) : zero;
        __m128i* const at = reinterpret_cast<__m128i*>(sums + k);
        const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi16(x, y), ones);
        const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi16(x, y), ones);
        _mm_storeu_si128(at, store ? low : _mm_add_epi32(_mm_loadu_si128(at), low));
        _mm_storeu_si128(at + 1, store ? high : _mm_add_epi32(_mm_loadu_si128(at + 1), high));
    }
    for (; k < count; ++k)
        sums[k] = (store ? 0 : sums[k]) + int32_t(a[k]) + (b ? b[k] : 0);
}

inline qor::string ratioText(const AudioIoMixer::Ratio& ratio)
{
    return ratio.text();
}

// The send options as the log shows them: the indented XML of a "CodecOptions" element.
inline qor::string optionsText(const CodecOptions& options)
{
    qor::xml::tree element(qor::stable_string::intern("CodecOptions"));
    options.toLoggingXml(element);
    return element.to_pretty_string(2, 0, true);
}
} // namespace Rtp::Private::AudioMixing
