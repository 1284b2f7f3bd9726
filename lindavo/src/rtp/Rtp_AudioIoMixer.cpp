#include "rtp/Rtp_AudioIoMixer.h"

#include "core/qor_cpu_features.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_integer_text.h"
#include "core/qor_number_text.h"
#include "core/qor_thread_mutex.h"
#include "core/qor_time.h"
#include "core/qor_time_platform.h"
#include "text/qor_xml_tree.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <immintrin.h>

namespace Rtp::Private
{
namespace
{
constexpr int32_t mapRates[3] = {8000, 16000, 48000};

float square(int16_t sample) noexcept
{
    const float x = float(sample) * (1.0f / 32768.0f);
    return x * x;
}

// Mixes are sums of 16-bit blocks, one per session or member, far inside 32 bits: the vector loops clamp them
// with a saturating pack, and this clamps their tails alike.
int16_t clip(int32_t sum) noexcept
{
    return int16_t(std::clamp<int32_t>(sum, -32768, 32767));
}

// The same clamp eight sums at a time: the signed saturating pack is exactly it.
void clipBlock(int16_t* out, const int32_t* sums, int32_t count) noexcept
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
void clipDifference(int16_t* out, const int32_t* mix, const int16_t* own, int32_t count) noexcept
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
void addBlocks(int32_t* sums, const int16_t* a, const int16_t* b, int32_t count) noexcept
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

qor::string ratioText(const AudioIoMixer::Ratio& ratio)
{
    return ratio.text();
}

// The send options as the log shows them: the indented XML of a "CodecOptions" element.
qor::string optionsText(const CodecOptions& options)
{
    qor::xml::tree element(qor::stable_string::intern("CodecOptions"));
    options.toLoggingXml(element);
    return element.to_pretty_string(2, 0, true);
}
} // namespace

// ---- Energy meter

void AudioIoMixer::EnergyMeter::setPeriod(double seconds) noexcept
{
    mPeriod = seconds;
    restart(mRate);
}

void AudioIoMixer::EnergyMeter::restart(int32_t rate) noexcept
{
    mRate = rate;
    mSum = 0;
    mLastEnergy = 0;
    mLeft = windowLength();
}

namespace
{
// The serial sum: a block's squares added from its end to its start. The squares are taken a vectorised
// stretch at a time, so that only the additions form the one chain.
float sumInTurn(float sum, const int16_t* samples, int32_t count) noexcept
{
    constexpr int32_t stretch = 64;
    float squares[stretch];
    while (count > 0) {
        const int32_t span = std::min(stretch, count);
        const int16_t* const from = samples + count - span;
        for (int32_t k = 0; k < span; ++k)
            squares[k] = square(from[k]);
        for (int32_t k = span; k-- > 0;)
            sum += squares[k];
        count -= span;
    }
    return sum;
}

// The same sum in integers. Every square is a multiple of 2^-30 (an integer square rounded to 24 bits, scaled)
// and so is every rounded sum. While the sum stays below 2^24 of its rounding unit, each addition rounds the
// square alone to that unit and looks at the sum only for its parity on a tie, so a stretch of additions is
// one integer sum plus one for each tie met at odd parity. A stretch that outgrows the unit takes the float
// chain itself.
constexpr float sumUnit = 1073741824.0f;
constexpr int64_t unitSpan = int64_t(1) << 24;

// The bits by which a sum of `total` units is rounded: none while it is exact in 24 bits.
int32_t unitShift(int64_t total) noexcept
{
    return std::max(0, int32_t(std::bit_width(uint64_t(total))) - 24);
}

int64_t sumInTurnOfUnits(int64_t total, const int16_t* samples, int32_t count) noexcept
{
    return int64_t(sumInTurn(float(total) * (1.0f / sumUnit), samples, count) * sumUnit);
}

__attribute__((target("avx2,bmi2,popcnt"))) float sumInUnits(float sum, const int16_t* samples, int32_t count) noexcept
{
    constexpr int32_t group = 16;
    const __m256i wide = _mm256_set1_epi32(~int32_t(unitSpan - 1));
    int64_t total = int64_t(sum * sumUnit);
    while (count >= group) {
        const int32_t e = unitShift(total);
        if (e > 29)
            break;
        const __m256i mask = _mm256_set1_epi32((int32_t(1) << e) - 1);
        const __m256i halfUp = _mm256_set1_epi32((int32_t(1) << e) >> 1);
        // Below 2^24 units every addition is exact: nothing lies halfway.
        const __m256i halfTie = e == 0 ? _mm256_set1_epi32(-1) : halfUp;
        const __m128i shift = _mm_cvtsi32_si128(e);
        int64_t units = total >> e;
        bool outgrown = false;
        for (; count >= group; count -= group) {
            const int16_t* const from = samples + count - group;
            const __m256i both = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
            __m256i sums = _mm256_setzero_si256();
            __m256i seen = _mm256_setzero_si256();
            uint32_t odd = 0;
            uint32_t ties = 0;
            for (int32_t half = 0; half < 2; ++half) {
                const __m128i part = half == 0 ? _mm256_castsi256_si128(both) : _mm256_extracti128_si256(both, 1);
                const __m256 x = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(part));
                const __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(x, x));
                const __m256i low = _mm256_and_si256(q, mask);
                const __m256i r = _mm256_sub_epi32(_mm256_srl_epi32(q, shift), _mm256_cmpgt_epi32(low, halfUp));
                sums = _mm256_add_epi32(sums, r);
                seen = _mm256_or_si256(seen, r);
                odd |= uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(r, 31)))) << (8 * half);
                ties |= uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(low, halfTie))))
                        << (8 * half);
            }
            __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
            s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
            s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
            // A tie adds one when the sum is odd there and leaves it even: its parity is the start's, flipped by
            // the odd roundings since the last tie. Both starting parities are worked out off the chain.
            int64_t fromEven = _mm_cvtsi128_si32(s);
            int64_t fromOdd = fromEven;
            if (ties != 0) {
                // Bit k: the parity of the roundings from the group's end down to k, the order they are added in.
                uint32_t parity = odd;
                parity ^= parity >> 1;
                parity ^= parity >> 2;
                parity ^= parity >> 4;
                parity ^= parity >> 8;
                const uint32_t all = (uint32_t(1) << std::popcount(ties)) - 1;
                const uint32_t even = _pext_u32(parity, ties);
                const uint32_t odds = _pext_u32(~parity, ties);
                fromEven += std::popcount((even ^ (even >> 1)) & all);
                fromOdd += std::popcount((odds ^ (odds >> 1)) & all);
            }
            const int64_t next = units + ((units & 1) != 0 ? fromOdd : fromEven);
            if (!_mm256_testz_si256(seen, wide) || next >= unitSpan) {
                // The float chain is plain SSE code: the wide registers' upper halves are cleared first.
                _mm256_zeroupper();
                total = sumInTurnOfUnits(units << e, from, group);
                count -= group;
                outgrown = true;
                break;
            }
            units = next;
        }
        if (!outgrown)
            total = units << e;
    }
    _mm256_zeroupper();
    return sumInTurn(float(total) * (1.0f / sumUnit), samples, count);
}

// The float chain's bits either way.
float sumBackward(float sum, const int16_t* samples, int32_t count) noexcept
{
    const qor::hidden::cpu_features& features = qor::hidden::processor_features();
    return features.avx2 && features.bmi2 ? sumInUnits(sum, samples, count) : sumInTurn(sum, samples, count);
}
} // namespace

void AudioIoMixer::EnergyMeter::account(float sum, int32_t taken, int32_t window) noexcept
{
    mSum = sum;
    mLeft -= taken;
    if (mLeft == 0) {
        mLastEnergy = mSum / float(window);
        mSum = 0;
        mLeft = window;
    }
}

void AudioIoMixer::EnergyMeter::update(int32_t rate, const int16_t* samples, int32_t count) noexcept
{
    if (rate != mRate)
        restart(rate);
    const int32_t window = windowLength();
    if (window <= 0)
        return;
    while (count > 0) {
        const int32_t chunk = std::min(count, mLeft);
        account(sumBackward(mSum, samples, chunk), chunk, window);
        samples += chunk;
        count -= chunk;
    }
}

namespace
{
// Each lane's squares are added from its block's end to its start, as the serial sum adds them. The lanes'
// additions are independent of one another, so they run as four-wide additions per step, the groups of four
// side by side, instead of one latency chain after the other.
template <int32_t L>
void sumLanes(float* sums, const int16_t* const* from, const int32_t* lengths, int32_t longest) noexcept
{
    if constexpr (L == 1) {
        sums[0] = sumBackward(sums[0], from[0], lengths[0]);
    } else {
        // Per block of steps from the end, each lane's squares in sample order (k = 0 is the step taken last),
        // taken in one vectorised pass and padded to whole tiles of four steps; a shorter lane's block starts
        // with zeros, as do the lanes not in use, which leave the sums as they are (sums are never -0).
        constexpr size_t groups = size_t(L + 3) / 4;
        constexpr int32_t block = 64;
        alignas(16) float squares[4 * groups][size_t(block)];
        for (size_t j = L; j < 4 * groups; ++j)
            std::fill_n(squares[j], block, 0.0f);
        alignas(16) float lane[4 * groups] = {};
        for (int32_t j = 0; j < L; ++j)
            lane[j] = sums[j];
        __m128 sum[groups];
        for (size_t g = 0; g < groups; ++g)
            sum[g] = _mm_load_ps(lane + 4 * g);
        for (int32_t done = 0; done < longest; done += block) {
            const int32_t span = (std::min(block, longest - done) + 3) & ~3;
            for (int32_t j = 0; j < L; ++j) {
                const int32_t first = lengths[j] - done - span;
                const int32_t skip = std::clamp(-first, 0, span);
                for (int32_t k = 0; k < skip; ++k)
                    squares[j][k] = 0.0f;
                for (int32_t k = skip; k < span; ++k)
                    squares[j][k] = square(from[j][first + k]);
            }
            // A tile of four steps turned so that each step's squares of four lanes lie side by side.
            for (int32_t k = span - 4; k >= 0; k -= 4)
                for (size_t g = 0; g < groups; ++g) {
                    __m128 s0 = _mm_load_ps(squares[4 * g] + k);
                    __m128 s1 = _mm_load_ps(squares[4 * g + 1] + k);
                    __m128 s2 = _mm_load_ps(squares[4 * g + 2] + k);
                    __m128 s3 = _mm_load_ps(squares[4 * g + 3] + k);
                    _MM_TRANSPOSE4_PS(s0, s1, s2, s3);
                    sum[g] = _mm_add_ps(sum[g], s3);
                    sum[g] = _mm_add_ps(sum[g], s2);
                    sum[g] = _mm_add_ps(sum[g], s1);
                    sum[g] = _mm_add_ps(sum[g], s0);
                }
        }
        for (size_t g = 0; g < groups; ++g)
            _mm_store_ps(lane + 4 * g, sum[g]);
        for (int32_t j = 0; j < L; ++j)
            sums[j] = lane[j];
    }
}

// The same sums with all eight lanes in one eight-wide chain. A tile of eight steps of eight lanes is turned
// while still 16-bit, so that each step's samples of all lanes lie in one register, squared there and added.
// The chain runs in units of 2^-30: a square of the scaled sample is the integer square rounded to float and
// scaled, and scaling by a power of two leaves every rounding as it was.
__attribute__((target("avx2"))) void sumEightWide(float* sums, const int16_t* const* from, const int32_t* lengths,
                                                  int32_t n, int32_t longest) noexcept
{
    constexpr int32_t block = 128;
    // Where a lane's block runs out (or for a lane not in use), its steps read zeros, whose squares leave its
    // sum as it is.
    alignas(16) int16_t padded[8][size_t(block)];
    alignas(16) static constexpr int16_t zeros[block] = {};
    alignas(32) float lane[8] = {};
    for (int32_t j = 0; j < n; ++j)
        lane[j] = sums[j] * sumUnit;
    __m256 sum = _mm256_load_ps(lane);
    for (int32_t done = 0; done < longest; done += block) {
        const int32_t span = (std::min(block, longest - done) + 7) & ~7;
        const int16_t* rows[8];
        for (int32_t j = 0; j < 8; ++j) {
            rows[j] = zeros;
            if (j >= n)
                continue;
            const int32_t first = lengths[j] - done - span;
            const int32_t skip = std::clamp(-first, 0, span);
            if (skip == 0) {
                rows[j] = from[j] + first;
            } else if (skip < span) {
                std::fill_n(padded[j], skip, int16_t(0));
                std::copy(from[j], from[j] + (first + span), padded[j] + skip);
                rows[j] = padded[j];
            }
        }
        for (int32_t k = span - 8; k >= 0; k -= 8) {
            __m128i r[8];
            for (int32_t j = 0; j < 8; ++j)
                r[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + k));
            const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]);
            const __m128i a1 = _mm_unpackhi_epi16(r[0], r[1]);
            const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]);
            const __m128i a3 = _mm_unpackhi_epi16(r[2], r[3]);
            const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]);
            const __m128i a5 = _mm_unpackhi_epi16(r[4], r[5]);
            const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]);
            const __m128i a7 = _mm_unpackhi_epi16(r[6], r[7]);
            // Steps 0 and 1, 2 and 3, 4 and 5, 6 and 7 of lanes 0 to 3 and of lanes 4 to 7.
            const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
            const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
            const __m128i b2 = _mm_unpacklo_epi32(a1, a3);
            const __m128i b3 = _mm_unpackhi_epi32(a1, a3);
            const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
            const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
            const __m128i b6 = _mm_unpacklo_epi32(a5, a7);
            const __m128i b7 = _mm_unpackhi_epi32(a5, a7);
            const __m128i steps[8] = {_mm_unpacklo_epi64(b0, b4), _mm_unpackhi_epi64(b0, b4),
                                      _mm_unpacklo_epi64(b1, b5), _mm_unpackhi_epi64(b1, b5),
                                      _mm_unpacklo_epi64(b2, b6), _mm_unpackhi_epi64(b2, b6),
                                      _mm_unpacklo_epi64(b3, b7), _mm_unpackhi_epi64(b3, b7)};
            for (int32_t i = 8; i-- > 0;) {
                const __m256 x = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(steps[i]));
                sum = _mm256_add_ps(sum, _mm256_mul_ps(x, x));
            }
        }
    }
    _mm256_store_ps(lane, sum);
    _mm256_zeroupper();
    for (int32_t j = 0; j < n; ++j)
        sums[j] = lane[j] * (1.0f / sumUnit);
}

// Lanes that all take the same block: a dispatcher's meters, which mostly stand at one sum as well. Each
// distinct sum takes the block once; lanes at an equal sum get equal bits.
void sumShared(float* sums, int32_t n, const int16_t* samples, int32_t length) noexcept
{
    float starts[8];
    std::copy_n(sums, n, starts);
    for (int32_t j = 0; j < n; ++j) {
        const int32_t same = int32_t(std::find(starts, starts + j, starts[j]) - starts);
        sums[j] = same < j ? sums[same] : sumBackward(starts[j], samples, length);
    }
}
} // namespace

// Each lane sums its block up to where its window ends; a window completed there is closed as the serial
// update closes it, and the rest of that block takes the serial path.
void AudioIoMixer::EnergyMeter::updateTogether(EnergyMeter* const* meters, const int16_t* const* samples,
                                               const int32_t* counts, int32_t n, int32_t rate) noexcept
{
    // One lane has nothing to set side by side: a call alone takes its block as an update does.
    if (n == 1) {
        meters[0]->update(rate, samples[0], counts[0]);
        return;
    }
    EnergyMeter* lanes[updateLanes] = {};
    const int16_t* from[updateLanes] = {};
    int32_t lengths[updateLanes] = {};
    int32_t rest[updateLanes] = {};
    float sums[updateLanes] = {};
    int32_t used = 0;
    int32_t longest = 0;
    for (int32_t j = 0; j < std::min(n, updateLanes); ++j) {
        EnergyMeter& meter = *meters[j];
        if (rate != meter.mRate)
            meter.restart(rate);
        if (meter.windowLength() <= 0 || counts[j] <= 0)
            continue;
        const int32_t head = std::min(counts[j], meter.mLeft);
        lanes[used] = &meter;
        from[used] = samples[j];
        lengths[used] = head;
        rest[used] = counts[j] - head;
        sums[used] = meter.mSum;
        longest = std::max(longest, head);
        ++used;
    }
    bool shared = used > 1;
    for (int32_t j = 1; j < used && shared; ++j)
        shared = from[j] == from[0] && lengths[j] == lengths[0];
    const qor::hidden::cpu_features& features = qor::hidden::processor_features();
    if (shared)
        sumShared(sums, used, from[0], lengths[0]);
    else if (used > 1 && features.avx2)
        sumEightWide(sums, from, lengths, used, longest);
    else
        switch (used) {
        case 0:
            return;
        case 1:
            sumLanes<1>(sums, from, lengths, longest);
            break;
        case 2:
            sumLanes<2>(sums, from, lengths, longest);
            break;
        case 3:
            sumLanes<3>(sums, from, lengths, longest);
            break;
        case 4:
            sumLanes<4>(sums, from, lengths, longest);
            break;
        default:
            sumLanes<8>(sums, from, lengths, longest);
            break;
        }
    for (int32_t j = 0; j < used; ++j) {
        EnergyMeter& meter = *lanes[j];
        meter.account(sums[j], lengths[j], meter.windowLength());
        if (rest[j] > 0)
            meter.update(rate, from[j] + lengths[j], rest[j]);
    }
}

// ---- Resamplers

AudioIoMixer::Resampler::Resampler(Ratio ratio) : mConverter(ratio)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, "AudioIo"); log.entry)
        log.message("Rtp::Private::AudioIo::Resampler::Resampler").attribute("Resampling Ratio", ratioText(ratio));
}

AudioIoMixer::Resampler::~Resampler()
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, "AudioIo"); log.entry)
        log.message("Rtp::Private::AudioIo::Resampler::~Resampler")
            .attribute("Resampling Ratio", ratioText(mConverter.ratio()));
}

qor::array_const_ref<int16_t> AudioIoMixer::Resampler::convert(qor::array_const_ref<int16_t> input)
{
    const int32_t count = mConverter.output_length(input.size());
    if (mOutput.size() < size_t(count))
        mOutput.resize(size_t(count));
    const int32_t n = mConverter.convert({mOutput.data(), count}, input);
    return {mOutput.data(), n};
}

AudioIoMixer::DecoderResampler::DecoderResampler(qor::shared_ptr<DecoderBasic> decoder, int32_t decoderRate,
                                                 int32_t clockRate, Ratio ratio)
    : mDecoder(std::move(decoder)), mDecoderRate(decoderRate), mClockRate(clockRate), mConverter(ratio)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, "AudioIo"); log.entry)
        log.message("Rtp::Private::AudioIo::DecoderResampler::DecoderResampler")
            .attribute("Resampling Ratio", ratioText(ratio));
}

AudioIoMixer::DecoderResampler::~DecoderResampler()
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, "AudioIo"); log.entry)
        log.message("Rtp::Private::AudioIo::DecoderResampler::~DecoderResampler")
            .attribute("Resampling Ratio", ratioText(mConverter.ratio()));
}

int32_t AudioIoMixer::DecoderResampler::read(int32_t, int16_t* out, int32_t count, int32_t minimum, uint64_t ntpTime)
{
    int32_t written = 0;
    const Ratio ratio = mConverter.ratio();
    while (written < count) {
        if (mConverted == 0) {
            const int32_t need = mConverter.input_length(minimum);
            const int32_t take = mConverter.input_length(count - written);
            if (mInput.size() < size_t(take))
                mInput.resize(size_t(take));
            const int32_t got = mDecoder->audioDataSourceRead(mDecoderRate, mInput.data(), take, need, ntpTime);
            if (got <= 0)
                break;
            mTiming = mDecoder->lastFrameInfo();
            if (mTiming.valid) {
                const int64_t back = int64_t(written) * ratio.down / ratio.up;
                mTiming.rtpTimestamp -= uint32_t(back);
                if (mClockRate > 0)
                    mTiming.ntpTime -= (uint64_t(back) << 32) / uint64_t(mClockRate);
            }
            const int32_t t = mConverter.output_length(got);
            if (mOutput.size() < size_t(t))
                mOutput.resize(size_t(t));
            mConverted = mConverter.convert({mOutput.data(), t}, {mInput.data(), got});
        }
        const int32_t copied = std::min(count - written, mConverted);
        std::copy_n(mOutput.data(), copied, out + written);
        std::copy(mOutput.data() + copied, mOutput.data() + mConverted, mOutput.data());
        mConverted -= copied;
        written += copied;
        minimum = std::max(0, minimum - copied);
    }
    return written;
}

// ---- Dispatcher

AudioIoMixer::Dispatcher::Dispatcher(int32_t clockRate, int32_t sampleRate,
                                     qor::auto_ptr<Bridge::IAudioEncoder> encoder)
    : mSampleRate(sampleRate)
{
    mEncoder.reset(new EncoderBasic(*this, clockRate, sampleRate, std::move(encoder)));
    mPayloadTimestamps.reserve(16);
    mKeepAliveTimestamps.reserve(16);
}

AudioIoMixer::Dispatcher::~Dispatcher() = default;

void AudioIoMixer::Dispatcher::write(const int16_t* samples, int32_t count)
{
    mCurrentMode = 0;
    mPayloadTimestamps.clear();
    mKeepAliveTimestamps.clear();
    mBlock = samples;
    mBlockCount = count;
    mEncoder->audioDataSinkWrite(mSampleRate, samples, count);
    // A payload no keep-alive followed still goes out with its block.
    if (mPayloadHeld)
        deliverPayload(nullptr);
    feedSources(count);
    mBlock = nullptr;
    mBlockCount = 0;
}

void AudioIoMixer::Dispatcher::writeDtmf(unsigned char event, bool end, int32_t count)
{
    mCurrentMode = 0;
    mPayloadTimestamps.clear();
    mKeepAliveTimestamps.clear();
    mEncoder->audioDataSinkWriteDtmf(mSampleRate, event, end, count);
    feedSources(count);
    mBlock = nullptr;
    mBlockCount = 0;
}

void AudioIoMixer::Dispatcher::feedSources(int32_t count)
{
    for (size_t i = mEntries.size(); i-- > 0;) {
        Entry& entry = *mEntries[i];
        if (entry.mode != 1 && entry.mode != 2)
            continue;
        Bridge::IIndependentAudioDataSource* source = entry.mode == 1 ? entry.musicOnHold : entry.ringBackTone;
        EncoderBasic* encoder = (entry.mode == 1 ? entry.musicOnHoldEncoder : entry.ringBackToneEncoder).get();
        if (!source || !encoder)
            continue;
        mCurrentMode = entry.mode;
        mCurrentEntry = &entry;
        mPayloadIndex = 0;
        mKeepAliveIndex = 0;
        if (mScratch.size() < size_t(count))
            mScratch.resize(size_t(count));
        const int32_t n =
            std::clamp(source->audioDataSourceRead(mSampleRate, mScratch.data(), count, count, ntpNow()), 0, count);
        std::fill(mScratch.data() + n, mScratch.data() + count, int16_t(0));
        mBlock = mScratch.data();
        mBlockCount = count;
        encoder->audioDataSinkWrite(mSampleRate, mScratch.data(), count);
        mCurrentEntry = nullptr;
    }
}

bool AudioIoMixer::Dispatcher::isSending()
{
    if (mCurrentMode == 0) {
        for (size_t i = mEntries.size(); i-- > 0;)
            if (mEntries[i]->mode == 0 && mEntries[i]->sink->isSending())
                return true;
        return false;
    }
    return mCurrentEntry && mCurrentEntry->sink->isSending();
}

void AudioIoMixer::Dispatcher::writePayload(bool marker, uint32_t rtpTimestamp, const unsigned char* payload,
                                            int32_t length)
{
    if (mCurrentMode == 0) {
        mPayloadTimestamps.push_back(rtpTimestamp);
        // The sinks' meters take one block: their sums are worked out side by side, each sink then measured and
        // given the payload with the keep-alive that follows it, under one hold of its own session's lock.
        constexpr int32_t lanes = EnergyMeter::updateLanes;
        const int16_t* blocks[lanes];
        int32_t counts[lanes];
        std::fill_n(blocks, lanes, mBlock);
        std::fill_n(counts, lanes, mBlockCount);
        for (size_t i = mEntries.size(); i > 0;) {
            Entry* batch[lanes] = {};
            EnergyMeter* meters[lanes] = {};
            int32_t n = 0;
            while (n < lanes && i > 0)
                if (Entry& entry = *mEntries[--i]; entry.mode == 0) {
                    entry.meter.after = entry.meter.before;
                    batch[n] = &entry;
                    meters[n++] = &entry.meter.after;
                }
            if (n > 1)
                EnergyMeter::updateTogether(meters, blocks, counts, n, mSampleRate);
            for (int32_t j = 0; j < n; ++j)
                batch[j]->forecast = n > 1;
        }
        mPayloadHeld = true;
        mHeld = {marker, rtpTimestamp, payload, length};
        return;
    }
    if (!mCurrentEntry)
        return;
    const uint32_t timestamp =
        mPayloadIndex < mPayloadTimestamps.size() ? mPayloadTimestamps[mPayloadIndex++] : rtpTimestamp;
    mCurrentEntry->sink->writePayloadWithAudio(marker, timestamp, payload, length, mSampleRate, mBlock, mBlockCount,
                                               nullptr, nullptr);
}

void AudioIoMixer::Dispatcher::deliverPayload(const KeepAlive* keepAlive)
{
    mPayloadHeld = false;
    for (size_t i = mEntries.size(); i-- > 0;)
        if (Entry& entry = *mEntries[i]; entry.mode == 0)
            entry.sink->writePayloadWithAudio(mHeld.marker, mHeld.rtpTimestamp, mHeld.payload, mHeld.length,
                                              mSampleRate, mBlock, mBlockCount, entry.forecast ? &entry.meter : nullptr,
                                              keepAlive);
}

void AudioIoMixer::Dispatcher::writeDtmf(uint32_t rtpTimestamp, unsigned char event, bool end)
{
    if (mCurrentMode != 0)
        return;
    for (size_t i = mEntries.size(); i-- > 0;)
        if (mEntries[i]->mode == 0)
            mEntries[i]->sink->writeDtmf(rtpTimestamp, event, end);
}

// With no shared keep-alive timestamp left, the entry's own encoder's timestamp serves, as for payloads.
void AudioIoMixer::Dispatcher::writeKeepAlive(bool marker, uint32_t rtpTimestamp, const unsigned char* payload,
                                              int32_t length, bool force)
{
    if (mCurrentMode == 0) {
        mKeepAliveTimestamps.push_back(rtpTimestamp);
        if (mPayloadHeld) {
            const KeepAlive keepAlive{marker, rtpTimestamp, payload, length, force};
            deliverPayload(&keepAlive);
            return;
        }
        for (size_t i = mEntries.size(); i-- > 0;)
            if (mEntries[i]->mode == 0)
                mEntries[i]->sink->writeKeepAlive(marker, rtpTimestamp, payload, length, force);
        return;
    }
    if (!mCurrentEntry)
        return;
    const uint32_t timestamp =
        mKeepAliveIndex < mKeepAliveTimestamps.size() ? mKeepAliveTimestamps[mKeepAliveIndex++] : rtpTimestamp;
    mCurrentEntry->sink->writeKeepAlive(marker, timestamp, payload, length, force);
}

void AudioIoMixer::Dispatcher::addSink(PayloadSinkWithAudioHint& sink)
{
    auto entry = std::make_unique<Entry>();
    entry->sink = &sink;
    mEntries.push_back(std::move(entry));
}

bool AudioIoMixer::Dispatcher::removeSink(PayloadSinkWithAudioHint& sink)
{
    std::erase_if(mEntries, [&](const std::unique_ptr<Entry>& entry) { return entry->sink == &sink; });
    return mEntries.empty();
}

AudioIoMixer::Dispatcher::Entry* AudioIoMixer::Dispatcher::find(PayloadSinkWithAudioHint& sink) noexcept
{
    for (const std::unique_ptr<Entry>& entry : mEntries)
        if (entry->sink == &sink)
            return entry.get();
    return nullptr;
}

void AudioIoMixer::Dispatcher::setSinkMode(PayloadSinkWithAudioHint& sink, int32_t mode)
{
    Entry* entry = find(sink);
    if (!entry || entry->mode == mode)
        return;
    entry->mode = mode;
    if (mode == 1) {
        if (entry->musicOnHold)
            entry->musicOnHold->audioDataSourceReset();
        entry->musicOnHoldEncoder = mEncoder->clone();
    } else if (mode == 2) {
        if (entry->ringBackTone)
            entry->ringBackTone->audioDataSourceReset();
        entry->ringBackToneEncoder = mEncoder->clone();
    } else {
        entry->musicOnHoldEncoder.reset();
        entry->ringBackToneEncoder.reset();
    }
}

void AudioIoMixer::Dispatcher::setSinkMusicOnHoldSource(PayloadSinkWithAudioHint& sink,
                                                        Bridge::IIndependentAudioDataSource* source)
{
    if (Entry* entry = find(sink)) {
        entry->musicOnHold = source;
        if (source)
            source->setSampleRate(mSampleRate);
    }
}

void AudioIoMixer::Dispatcher::setSinkRingBackToneSource(PayloadSinkWithAudioHint& sink,
                                                         Bridge::IIndependentAudioDataSource* source)
{
    if (Entry* entry = find(sink)) {
        entry->ringBackTone = source;
        if (source)
            source->setSampleRate(mSampleRate);
    }
}

// ---- Session

AudioIoMixer::Session::Session(AudioIoMixer& io, const MediaIoParameters& parameters)
    : mIo(io),
      mSendOptions(parameters.codecOptions ? *parameters.codecOptions : CodecOptions()),
      mSendCodecName(parameters.encoding),
      mOutgoing(parameters.payloadSink),
      mDirection(parameters.direction),
      mLiveOutgoingEarly(parameters.liveOutgoingEarly),
      mPlayout(parameters.playout),
      mName(parameters.name),
      mMainSink(*this, false),
      mGroupSink(*this, true)
{
    if (parameters.jitterBuffer)
        mJitterDelays = {parameters.jitterBuffer->min, parameters.jitterBuffer->max};
    if (parameters.acceptedPayloads)
        for (const auto& entry : *parameters.acceptedPayloads)
            mPayloadMap.emplace_back(entry.key, entry.value);
    std::sort(mPayloadMap.begin(), mPayloadMap.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry) {
        qor::string map;
        for (const auto& [number, name] : mPayloadMap) {
            if (!map.empty())
                map.append("\n");
            qor::format_append(map, "%{3d}: %{}", number, name);
        }
        log.message("Rtp::Private::AudioIo::Session::Session")
            .attribute("Sink Payload Name", mSendCodecName)
            .attribute("Payload Map", map)
            .attribute("Codec Options", optionsText(mSendOptions));
    }
    mRegistered = mIo.addSession(*this);
}

AudioIoMixer::Session::~Session()
{
    Group::removeFrom(*this);
    mIo.removeSession(*this);
    const qor::thread::mutex::lock hold(mLock);
    mDecoderResampler.reset();
    mDecoder = qor::shared_ptr<DecoderBasic>();
}

bool AudioIoMixer::Session::earlyAllows() const noexcept
{
    QOR_ASSERT(mLock.held_here());
    if (!mEarlySession)
        return true;
    return (mDirection == Direction::Incoming && mMode == 2) ||
           (mDirection == Direction::Outgoing && mLiveOutgoingEarly);
}

bool AudioIoMixer::Session::mainGateOpen() const noexcept
{
    return mMode != 3 && earlyAllows() && !mTheirHold && (!mOurHold || mMode == 1);
}

bool AudioIoMixer::Session::groupGateOpen() const noexcept
{
    return mMode == 3 && !mEarlySession && !mOurHold && !mTheirHold;
}

bool AudioIoMixer::Session::GatedPayloadSink::open() const noexcept
{
    return mGroup ? mSession.groupGateOpen() : mSession.mainGateOpen();
}

// Telephone events and keep-alives pass by the mode alone.
bool AudioIoMixer::Session::GatedPayloadSink::controlsPass() const noexcept
{
    return mSession.mOutgoing && (mSession.mMode == 3) == mGroup;
}

bool AudioIoMixer::Session::GatedPayloadSink::isSending()
{
    const qor::thread::mutex::lock hold(mSession.mLock);
    return open() && mSession.mOutgoing && mSession.mOutgoing->isSending();
}

void AudioIoMixer::Session::GatedPayloadSink::writePayload(bool marker, uint32_t rtpTimestamp,
                                                           const unsigned char* payload, int32_t length)
{
    mHolding = true;
    mHeld = {marker, rtpTimestamp, payload, length};
}

void AudioIoMixer::Session::GatedPayloadSink::flushPayload()
{
    if (!mHolding)
        return;
    const qor::thread::mutex::lock hold(mSession.mLock);
    sendHeldPayload();
}

void AudioIoMixer::Session::GatedPayloadSink::sendHeldPayload()
{
    if (!mHolding)
        return;
    mHolding = false;
    if (open() && mSession.mOutgoing)
        mSession.mOutgoing->writePayload(mHeld.marker, mHeld.rtpTimestamp, mHeld.payload, mHeld.length);
}

void AudioIoMixer::Session::GatedPayloadSink::writePayloadWithAudio(bool marker, uint32_t rtpTimestamp,
                                                                    const unsigned char* payload, int32_t length,
                                                                    int32_t rate, const int16_t* samples, int32_t count,
                                                                    MeterForecast* forecast, const KeepAlive* keepAlive)
{
    const qor::thread::mutex::lock hold(mSession.mLock);
    EnergyMeter& meter = mSession.mOutgoingMeter;
    if (open() && mSession.mOutgoing) {
        if (forecast && forecast->before == meter)
            meter = forecast->after;
        else
            meter.update(rate, samples, count);
        mSession.mOutgoing->writePayload(marker, rtpTimestamp, payload, length);
    }
    if (forecast)
        forecast->before = meter;
    if (keepAlive)
        sendKeepAlive(*keepAlive);
}

void AudioIoMixer::Session::GatedPayloadSink::writeDtmf(uint32_t rtpTimestamp, unsigned char event, bool end)
{
    const qor::thread::mutex::lock hold(mSession.mLock);
    if (controlsPass())
        mSession.mOutgoing->writeDtmf(rtpTimestamp, event, end);
}

void AudioIoMixer::Session::GatedPayloadSink::writeKeepAlive(bool marker, uint32_t rtpTimestamp,
                                                             const unsigned char* payload, int32_t length, bool force)
{
    const qor::thread::mutex::lock hold(mSession.mLock);
    sendHeldPayload();
    sendKeepAlive({marker, rtpTimestamp, payload, length, force});
}

// While the early session holds the payloads back, the silence frames go out as keep-alives at once.
void AudioIoMixer::Session::GatedPayloadSink::sendKeepAlive(const KeepAlive& keepAlive)
{
    if (!controlsPass())
        return;
    const bool held = mGroup ? mSession.mEarlySession : !mSession.earlyAllows();
    mSession.mOutgoing->writeKeepAlive(keepAlive.marker, keepAlive.rtpTimestamp, keepAlive.payload, keepAlive.length,
                                       keepAlive.force || held);
}

int32_t AudioIoMixer::Session::computeMode() const noexcept
{
    if (mEarlySession && mRingBackToneSet)
        return 2;
    if (mOurHold && mMusicOnHoldSet)
        return 1;
    if (mGroup)
        return 3;
    return 0;
}

void AudioIoMixer::Session::applyModeRule()
{
    int32_t mode;
    {
        const qor::thread::mutex::lock hold(mLock);
        mMode = computeMode();
        mode = mMode;
    }
    mIo.setSinkMode(*this, mode);
}

void AudioIoMixer::Session::setHoldState(HoldState ours, bool theirs)
{
    {
        const qor::thread::mutex::lock hold(mLock);
        mOurHold = ours == HoldState::Held;
        mTheirHold = theirs;
        if (mDecoder)
            mDecoder->audioDataSourceReset();
    }
    applyModeRule();
}

// A new source reaches the dispatchers before the mode that plays it, and leaves them after that mode.
void AudioIoMixer::Session::setMusicOnHoldSource(Bridge::IIndependentAudioDataSource* source)
{
    {
        const qor::thread::mutex::lock hold(mLock);
        mMusicOnHoldSet = source != nullptr;
    }
    if (source)
        mIo.setSinkMusicOnHoldSource(*this, source);
    applyModeRule();
    if (!source)
        mIo.setSinkMusicOnHoldSource(*this, nullptr);
}

void AudioIoMixer::Session::setRingBackToneSource(Bridge::IIndependentAudioDataSource* source)
{
    {
        const qor::thread::mutex::lock hold(mLock);
        mRingBackToneSet = source != nullptr;
    }
    if (source)
        mIo.setSinkRingBackToneSource(*this, source);
    applyModeRule();
    if (!source)
        mIo.setSinkRingBackToneSource(*this, nullptr);
}

void AudioIoMixer::Session::concludeEarlySession()
{
    {
        const qor::thread::mutex::lock hold(mLock);
        mEarlySession = false;
    }
    applyModeRule();
}

void AudioIoMixer::Session::setIncomingAudioEnergyUpdatePeriod(double seconds)
{
    const qor::thread::mutex::lock hold(mLock);
    mIncomingMeter.setPeriod(seconds);
}

void AudioIoMixer::Session::setOutgoingAudioEnergyUpdatePeriod(double seconds)
{
    const qor::thread::mutex::lock hold(mLock);
    mOutgoingMeter.setPeriod(seconds);
}

float AudioIoMixer::Session::incomingAudioEnergy() const
{
    const qor::thread::mutex::lock hold(mLock);
    return mIncomingMeter.energy();
}

float AudioIoMixer::Session::outgoingAudioEnergy() const
{
    const qor::thread::mutex::lock hold(mLock);
    return mOutgoingMeter.energy();
}

int32_t AudioIoMixer::Session::incomingEnergy() const noexcept
{
    return int32_t(double(incomingAudioEnergy()) * (1 << 30));
}

int32_t AudioIoMixer::Session::outgoingEnergy() const noexcept
{
    return int32_t(double(outgoingAudioEnergy()) * (1 << 30));
}

int32_t AudioIoMixer::Session::mode() const
{
    const qor::thread::mutex::lock hold(mLock);
    return mMode;
}

int32_t AudioIoMixer::Session::decoderRate() const
{
    const qor::thread::mutex::lock hold(mLock);
    return mDecoderRate;
}

int32_t AudioIoMixer::Session::incomingPayloadNumber() const
{
    const qor::thread::mutex::lock hold(mLock);
    return mIncomingPayloadNumber;
}

const FrameTiming AudioIoMixer::Session::playoutTiming() const
{
    const qor::thread::mutex::lock hold(mLock);
    return mPlayoutTiming;
}

AudioIo::Session::Group* AudioIoMixer::Session::group() const noexcept
{
    const qor::thread::mutex::lock hold(mLock);
    return mGroup.get();
}

qor::shared_ptr<AudioIoMixer::Group> AudioIoMixer::Session::groupReference() const
{
    const qor::thread::mutex::lock hold(mLock);
    return mGroup;
}

qor::shared_ptr<AudioIoMixer::Group> AudioIoMixer::Session::forceGetGroup()
{
    if (qor::shared_ptr<Group> existing = groupReference())
        return existing;
    qor::shared_ptr<Group> made(qor::auto_ptr<Group>(new Group(mIo)));
    made->add(*this);
    {
        const qor::thread::mutex::lock hold(mLock);
        mGroup = made;
    }
    applyModeRule();
    return made;
}

void AudioIoMixer::Session::joinGroup(Session& other)
{
    Group::removeFrom(*this);
    qor::shared_ptr<Group> group = other.forceGetGroup();
    group->add(*this);
    {
        const qor::thread::mutex::lock hold(mLock);
        mGroup = std::move(group);
    }
    applyModeRule();
}

const Bridge::IAudioCodecInfo* AudioIoMixer::Session::codecInfo() const noexcept
{
    // The dispatcher was made from this descriptor, and the send name does not change.
    return mIo.findCodecByName(mSendCodecName);
}

qor::string AudioIoMixer::Session::payloadName(int32_t payloadType) const
{
    qor::string name;
    for (const auto& [number, mapped] : mPayloadMap)
        if (number == payloadType)
            name = mapped;
    if (name.empty())
        if (const Codec::AudioInfo* info = mIo.findCodecByPayloadNumber(qor::formatted("%{}", payloadType)))
            name = info->encodingName();
    return name;
}

void AudioIoMixer::Session::codecNames(qor::string& incoming, qor::string& outgoing) const
{
    const qor::thread::mutex::lock hold(mLock);
    incoming = payloadName(mIncomingPayloadNumber);
    outgoing = mSendCodecName;
}

IMediaClock* AudioIoMixer::Session::outgoingMediaClock() const noexcept
{
    if (!mRegistered)
        return nullptr;
    const qor::thread::mutex::lock hold(mIo.mLock);
    Dispatcher* dispatcher = mIo.findDispatcher(mSendOptions, mSendCodecName);
    return dispatcher ? &dispatcher->mediaClock() : nullptr;
}

void AudioIoMixer::Session::packetSinkWrite(bool, uint8_t payloadType, uint32_t extendedSequence, uint32_t timestamp,
                                            uint32_t ssrc, int32_t, const uint32_t*, int32_t paddingLength,
                                            const unsigned char*, int32_t, const unsigned char* payload,
                                            int32_t payloadLength, uint64_t arrivalTime)
{
    const qor::thread::mutex::lock hold(mLock);
    if (payloadType != mIncomingPayloadNumber) {
        const qor::string name = payloadName(payloadType);
        if (name.empty())
            return;
        if (qor::array_const_ref<char>::begins_with_nocase(name, "telephone-event/"))
            return;
        // A name no descriptor knows (comfort noise from gateways) leaves the current decoder playing.
        const Codec::AudioInfo* info = mIo.findCodecByName(name);
        if (!info)
            return;
        mDecoderResampler.reset();
        mDecoder = qor::shared_ptr<DecoderBasic>(
            qor::auto_ptr<DecoderBasic>(new DecoderBasic(nullptr, info->clockRate(), info->sampleRate(mSendOptions),
                                                         mJitterDelays, info->createDecoder(mSendOptions))));
        mDecoderRate = info->sampleRate(mSendOptions);
        mDecoderClockRate = info->clockRate();
        mIncomingPayloadNumber = payloadType;
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
            log.message("Rtp::Private::AudioIo::Session::packetSinkWrite")
                .message("\nUpdated decoder for incoming data.")
                .attribute("Incoming Payload Number", int32_t(payloadType))
                .attribute("Incoming Payload Name", name)
                .attribute("Decoder Bandwidth", mDecoderRate);
    }
    if (!mDecoder || mOurHold)
        return;
    const int32_t length = std::max(0, payloadLength - std::max(0, paddingLength));
    mDecoder->packetSinkWrite(extendedSequence, timestamp, ssrc, {payload, length}, arrivalTime);
}

int32_t AudioIoMixer::Session::audioDataSourceRead(int32_t rate, int16_t* samples, int32_t count, int32_t minimum,
                                                   uint64_t ntpTime)
{
    Session* self = this;
    int32_t n = 0;
    readTogether(&self, 1, rate, &samples, &n, count, minimum, ntpTime);
    return n;
}

// The sessions are locked in the order given, which is the audio I/O's order; only the render thread, under
// the audio I/O lock, holds more than one.
void AudioIoMixer::Session::readTogether(Session* const* sessions, int32_t n, int32_t rate, int16_t* const* out,
                                         int32_t* got, int32_t count, int32_t minimum, uint64_t ntpTime)
{
    constexpr int32_t lanes = EnergyMeter::updateLanes;
    n = std::min(n, lanes);
    EnergyMeter* meters[lanes] = {};
    const int16_t* blocks[lanes] = {};
    Group* groups[lanes] = {};
    bool theirHold[lanes] = {};
    for (int32_t j = 0; j < n; ++j) {
        Session& session = *sessions[j];
        session.mLock.enter();
        got[j] = session.readDecoded(rate, out[j], count, minimum, ntpTime);
        meters[j] = &session.mIncomingMeter;
        blocks[j] = out[j];
        groups[j] = session.mGroup.get();
        theirHold[j] = session.mTheirHold;
    }
    EnergyMeter::updateTogether(meters, blocks, got, n, rate);
    for (int32_t j = n; j-- > 0;)
        sessions[j]->mLock.leave();
    // A group's lock is taken after the session's is released: the capture path takes them the other way.
    // The group stays alive meanwhile: its destructor waits for the audio I/O lock this read runs under.
    for (int32_t j = 0; j < n; ++j)
        if (groups[j] && !groups[j]->storeIncomingData(*sessions[j], rate, out[j], theirHold[j] ? 0 : got[j]))
            got[j] = 0;
}

int32_t AudioIoMixer::Session::readDecoded(int32_t rate, int16_t* samples, int32_t count, int32_t minimum,
                                           uint64_t ntpTime)
{
    QOR_ASSERT(mLock.held_here());
    if (!mDecoder) {
        mIncomingMeter.restart(rate);
        return 0;
    }
    int32_t n;
    if (rate == mDecoderRate) {
        mDecoderResampler.reset();
        n = mDecoder->audioDataSourceRead(rate, samples, count, minimum, ntpTime);
        mPlayoutTiming = mDecoder->lastFrameInfo();
    } else {
        const Ratio required = Ratio::of(rate, mDecoderRate);
        if (!mDecoderResampler || mDecoderResampler->ratio() != required) {
            if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
                log.message("Rtp::Private::AudioIo::Session::audioDataSourceRead")
                    .message("\nResampler change required.")
                    .attribute("Requested Bandwidth", rate)
                    .attribute("Decoder Bandwidth", mDecoderRate)
                    .attribute("Current Resampling Ratio",
                               ratioText(mDecoderResampler ? mDecoderResampler->ratio() : Ratio()))
                    .attribute("Required Resampling Ratio", ratioText(required));
            mDecoderResampler.reset();
            mDecoderResampler = std::make_unique<DecoderResampler>(mDecoder, mDecoderRate, mDecoderClockRate, required);
        }
        n = mDecoderResampler->read(rate, samples, count, minimum, ntpTime);
        mPlayoutTiming = mDecoderResampler->timing();
    }
    return n;
}

// ---- Sample ring

int32_t AudioIoMixer::SampleRing::sizeFor(int32_t rate) noexcept
{
    return rate <= 8000 ? 8192 : rate <= 16000 ? 16384 : 65536;
}

AudioIoMixer::SampleRing::SampleRing(int32_t size)
{
    reset(size);
}

void AudioIoMixer::SampleRing::reset(int32_t size)
{
    mSamples.assign(size_t(size), 0);
    mMask = uint32_t(size - 1);
    mRead = 0;
    mWrite = 0;
}

int32_t AudioIoMixer::SampleRing::pending() const noexcept
{
    return int32_t(std::min(mWrite - mRead, mMask + 1));
}

int32_t AudioIoMixer::SampleRing::firstSpan(uint32_t at, int32_t count) const noexcept
{
    return std::min(count, int32_t(mMask + 1 - (at & mMask)));
}

AudioIoMixer::SampleRing::Runs AudioIoMixer::SampleRing::runs(uint32_t at, int32_t count) const noexcept
{
    const int32_t first = firstSpan(at, count);
    return {mSamples.data() + (at & mMask), first, mSamples.data(), count - first};
}

void AudioIoMixer::SampleRing::copyOut(const Runs& runs, int16_t* out) noexcept
{
    std::copy_n(runs.first, runs.firstLength, out);
    std::copy_n(runs.second, runs.secondLength, out + runs.firstLength);
}

// Only the last ring's worth of a longer block can stay; the rest would be overwritten at once.
void AudioIoMixer::SampleRing::write(const int16_t* samples, int32_t count)
{
    if (count <= 0)
        return;
    const int32_t size = int32_t(mMask + 1);
    const int32_t skipped = std::max(0, count - size);
    mWrite += uint32_t(skipped);
    samples += skipped;
    count -= skipped;
    const int32_t first = firstSpan(mWrite, count);
    std::copy_n(samples, first, mSamples.data() + (mWrite & mMask));
    std::copy_n(samples + first, count - first, mSamples.data());
    mWrite += uint32_t(count);
}

void AudioIoMixer::SampleRing::writeZeros(int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        mSamples[mWrite++ & mMask] = 0;
}

AudioIoMixer::SampleRing::Runs AudioIoMixer::SampleRing::take(int32_t count) noexcept
{
    if (mWrite - mRead > mMask + 1)
        mRead = mWrite - (mMask + 1);
    const int32_t n = std::clamp(int32_t(mWrite - mRead), 0, std::max(count, 0));
    const Runs taken = runs(mRead, n);
    mRead += uint32_t(n);
    return taken;
}

void AudioIoMixer::SampleRing::read(int16_t* out, int32_t count)
{
    const Runs taken = take(count);
    const int32_t n = taken.size();
    copyOut(taken, out);
    std::fill(out + n, out + std::max(count, n), int16_t(0));
}

AudioIoMixer::SampleRing::Runs AudioIoMixer::SampleRing::peekRuns(int32_t count) const noexcept
{
    const int32_t n = std::clamp(pending(), 0, std::max(count, 0));
    return runs(mWrite - uint32_t(pending()), n);
}

void AudioIoMixer::SampleRing::consume(int32_t count) noexcept
{
    if (count < pending()) {
        mRead = mWrite - uint32_t(pending()) + uint32_t(count);
    } else {
        mRead = 0;
        mWrite = 0;
    }
}

// ---- Conference groups

AudioIoMixer::Group::Group(AudioIoMixer& io) : mIo(io)
{
    qor::append_name_and_address(mTag, "AudioGroup", this);
    mMembers.reserve(2);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mTag); log.entry)
        log.message("AudioIo::Session::Group::Group");
    const qor::thread::mutex::lock hold(mIo.mLock);
    mIo.mGroups.push_back(this);
}

AudioIoMixer::Group::~Group()
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mTag); log.entry)
        log.message("AudioIo::Session::Group::~Group");
    const qor::thread::mutex::lock hold(mIo.mLock);
    std::erase(mIo.mGroups, this);
}

void AudioIoMixer::Group::add(Session& session)
{
    auto info = std::make_unique<SessionInfo>();
    info->session = &session;
    const Codec::AudioInfo* codec = mIo.findCodecByName(session.mSendCodecName);
    info->encoderRate = codec ? codec->sampleRate(session.mSendOptions) : 8000;
    if (codec) {
        info->encoder.reset(new EncoderBasic(session.mGroupSink, codec->clockRate(), info->encoderRate,
                                             codec->createEncoder(session.mSendOptions)));
    }
    info->ringRate = info->encoderRate;
    info->ring.reset(SampleRing::sizeFor(info->encoderRate));
    info->mixing = std::make_unique<qor::dsp::sample_rate_converter>(Ratio());
    int32_t count;
    {
        const qor::thread::mutex::lock hold(mLock);
        mMembers.push_back(std::move(info));
        count = int32_t(mMembers.size());
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mTag); log.entry)
        log.message("AudioIo::Session::Group::add")
            .attribute("Added Session", session.mName)
            .attribute("Session Count", count);
}

void AudioIoMixer::Group::remove(AudioIo::Session& session)
{
    removeFrom(static_cast<Session&>(session));
}

void AudioIoMixer::Group::removeFrom(Session& session)
{
    qor::shared_ptr<Group> group;
    {
        const qor::thread::mutex::lock hold(session.mLock);
        group = std::move(session.mGroup);
    }
    if (group) {
        Session* last = nullptr;
        int32_t count;
        {
            const qor::thread::mutex::lock hold(group->mLock);
            std::erase_if(group->mMembers,
                          [&](const std::unique_ptr<SessionInfo>& info) { return info->session == &session; });
            count = int32_t(group->mMembers.size());
            if (count == 1)
                last = group->mMembers[0]->session;
        }
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, group->mTag); log.entry)
            log.message("AudioIo::Session::Group::remove")
                .attribute("Removed Session", session.mName)
                .attribute("Session Count", count);
        if (last)
            removeFrom(*last);
    }
    session.applyModeRule();
}

void AudioIoMixer::Group::activate(bool active)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mTag); log.entry)
        log.message("AudioIo::Session::Group::activate").attribute("Activate", active ? "Yes" : "No");
    const qor::thread::mutex::lock hold(mLock);
    mActive = active;
}

bool AudioIoMixer::Group::active() const
{
    const qor::thread::mutex::lock hold(mLock);
    return mActive;
}

int32_t AudioIoMixer::Group::memberCount() const
{
    const qor::thread::mutex::lock hold(mLock);
    return int32_t(mMembers.size());
}

bool AudioIoMixer::Group::storeIncomingData(Session& session, int32_t rate, const int16_t* samples, int32_t count)
{
    const qor::thread::mutex::lock hold(mLock);
    if (count > 0)
        for (const std::unique_ptr<SessionInfo>& info : mMembers)
            if (info->session == &session) {
                info->storeIncomingData(rate, samples, count);
                break;
            }
    return mActive;
}

void AudioIoMixer::Group::audioDataSinkWrite(int32_t rate, const int16_t* samples, int32_t count)
{
    if (mMix.size() < size_t(count))
        mMix.resize(size_t(count));
    if (mScratch.size() < size_t(count))
        mScratch.resize(size_t(count));
    const qor::thread::mutex::lock hold(mLock);
    for (int32_t i = 0; i < count; ++i)
        mMix[size_t(i)] = mActive ? samples[i] : 0;
    for (size_t i = mMembers.size(); i-- > 0;)
        mMembers[i]->accumulateIncomingData(mTag, rate, mMix.data(), count, mScratch);
    for (size_t i = mMembers.size(); i-- > 0;)
        mMembers[i]->audioDataSinkWrite(mTag, rate, mMix.data(), count, mScratch);
}

void AudioIoMixer::Group::audioDataSinkWriteDtmf(int32_t rate, unsigned char event, bool end, int32_t count)
{
    if (mMix.size() < size_t(count))
        mMix.resize(size_t(count));
    if (mScratch.size() < size_t(count))
        mScratch.resize(size_t(count));
    std::fill_n(mMix.data(), count, 0);
    const qor::thread::mutex::lock hold(mLock);
    for (size_t i = mMembers.size(); i-- > 0;)
        mMembers[i]->accumulateIncomingData(mTag, rate, mMix.data(), count, mScratch);
    if (!mActive) {
        for (size_t i = mMembers.size(); i-- > 0;)
            mMembers[i]->audioDataSinkWrite(mTag, rate, mMix.data(), count, mScratch);
        return;
    }
    for (size_t i = mMembers.size(); i-- > 0;) {
        SessionInfo& info = *mMembers[i];
        if (!info.encoder)
            continue;
        if (info.ring.pending() > 0 && info.ringRate == rate)
            info.ring.consume(count);
        info.noData = info.ring.pending() == 0;
        const int32_t converted = info.encoderRate == rate ? count : int32_t(int64_t(count) * info.encoderRate / rate);
        info.encoder->audioDataSinkWriteDtmf(info.encoderRate, event, end, converted);
    }
}

void AudioIoMixer::Group::SessionInfo::storeIncomingData(int32_t rate, const int16_t* samples, int32_t count)
{
    if (rate != ringRate) {
        // The member's delay is kept as silence at the new rate.
        const int32_t delay = int32_t(int64_t(rate) * ring.pending() / ringRate);
        ring.reset(SampleRing::sizeFor(rate));
        ringRate = rate;
        ring.writeZeros(delay);
    }
    ring.write(samples, count);
    if (noData) {
        const int32_t threshold = rate <= 8000 ? 256 : rate <= 16000 ? 512 : 2048;
        noData = ring.pending() < threshold;
    } else {
        noData = false;
    }
}

void AudioIoMixer::Group::SessionInfo::accumulateIncomingData(const qor::string& tag, int32_t rate, int32_t* mix,
                                                              int32_t count, std::vector<int16_t>& scratch)
{
    if (noData)
        return;
    if (rate == ringRate) {
        // Added from the ring in place.
        const SampleRing::Runs held = ring.peekRuns(count);
        addBlocks(mix, held.first, nullptr, held.firstLength);
        addBlocks(mix + held.firstLength, held.second, nullptr, held.secondLength);
        return;
    }
    const Ratio required = Ratio::of(rate, ringRate);
    if (mixing->ratio() != required) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, tag); log.entry)
            log.message("Rtp::Private::AudioIo::Session::Group::SessionInfo::accumulateIncomingData")
                .message("\nMixing resampler change required.")
                .attribute("Current Bandwidth", ringRate)
                .attribute("Mixing Bandwidth", rate)
                .attribute("Current Resampling Ratio", ratioText(mixing->ratio()))
                .attribute("Required Resampling Ratio", ratioText(required));
        mixing.reset();
        mixing = std::make_unique<qor::dsp::sample_rate_converter>(required);
    }
    const int32_t need = mixing->input_length(count);
    if (scratch.size() < size_t(need))
        scratch.resize(size_t(need));
    if (converted.size() < size_t(count))
        converted.resize(size_t(count));
    ring.read(scratch.data(), need);
    const int32_t n = mixing->convert({converted.data(), count}, {scratch.data(), need});
    std::fill(converted.data() + n, converted.data() + count, int16_t(0));
    addBlocks(mix, converted.data(), nullptr, count);
}

void AudioIoMixer::Group::SessionInfo::audioDataSinkWrite(const qor::string& tag, int32_t rate, const int32_t* mix,
                                                          int32_t count, std::vector<int16_t>& scratch)
{
    if (!encoder)
        return;
    if (scratch.size() < size_t(count))
        scratch.resize(size_t(count));
    int16_t* const frame = scratch.data();
    if (!noData) {
        if (rate == ringRate) {
            // The member's own samples come out of the ring in place; past them its part is silence.
            const SampleRing::Runs own = ring.take(count);
            const int32_t n = own.size();
            clipDifference(frame, mix, own.first, own.firstLength);
            clipDifference(frame + own.firstLength, mix + own.firstLength, own.second, own.secondLength);
            clipBlock(frame + n, mix + n, count - n);
        } else {
            clipDifference(frame, mix, converted.data(), count);
        }
        noData = ring.pending() == 0;
    } else {
        clipBlock(frame, mix, count);
    }
    if (rate == encoderRate) {
        encodingResampler.reset();
        encoder->audioDataSinkWrite(encoderRate, scratch.data(), count);
        session->mGroupSink.flushPayload();
        return;
    }
    const Ratio required = Ratio::of(encoderRate, rate);
    if (!encodingResampler || encodingResampler->ratio() != required) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, tag); log.entry)
            log.message("Rtp::Private::AudioIo::Session::Group::SessionInfo::audioDataSinkWrite")
                .message("\nEncoding resampler change required.")
                .attribute("Current Bandwidth", rate)
                .attribute("Encoder Bandwidth", encoderRate)
                .attribute("Current Resampling Ratio",
                           ratioText(encodingResampler ? encodingResampler->ratio() : Ratio()))
                .attribute("Required Resampling Ratio", ratioText(required));
        encodingResampler.reset();
        encodingResampler = std::make_unique<Resampler>(required);
    }
    const qor::array_const_ref<int16_t> block = encodingResampler->convert({scratch.data(), count});
    encoder->audioDataSinkWrite(encoderRate, block.data(), block.size());
    session->mGroupSink.flushPayload();
}

// ---- Audio I/O

AudioIoMixer::AudioIoMixer(qor::array<qor::auto_ptr<Codec::AudioInfo>> codecs, Bridge::AudioIo::IDevice& device)
    : mCodecs(std::move(codecs)), mDeviceSide(device)
{
    for (const qor::auto_ptr<Codec::AudioInfo>& codec : mCodecs) {
        Codec::Description description = codec->description();
        codecMediaInfo(*codec, description);
        mDescriptions.push_back(std::move(description));
        mCatalogue.push_back(codec.get());
    }
}

AudioIoMixer::~AudioIoMixer()
{
    mDevice.reset();
    mNoiseSubtractor.reset();
    for (std::unique_ptr<Resampler>& resampler : mCaptureResamplers)
        resampler.reset();
}

Bridge::CodecCatalogue AudioIoMixer::catalogue() const noexcept
{
    return {mCatalogue.data(), int32_t(mCatalogue.size())};
}

qor::auto_ptr<AudioIo::Session> AudioIoMixer::createSession(const MediaIoParameters& parameters)
{
    qor::auto_ptr<Session> session(new Session(*this, parameters));
    if (!session->registered())
        return {};
    return session;
}

AudioIo::Session::Group* AudioIoMixer::groupOf(AudioIo::Session& added, AudioIo::Session& member)
{
    Session& session = static_cast<Session&>(added);
    session.joinGroup(static_cast<Session&>(member));
    return session.group();
}

const Codec::AudioInfo* AudioIoMixer::findCodecByPayloadNumber(qor::array_const_ref<char> text) const noexcept
{
    for (const qor::auto_ptr<Codec::AudioInfo>& codec : mCodecs)
        if (codec->payloadText() == text)
            return codec.get();
    return nullptr;
}

const Codec::AudioInfo* AudioIoMixer::findCodecByName(qor::array_const_ref<char> name) const noexcept
{
    for (int32_t i = mCodecs.size(); i-- > 0;)
        if (qor::array_const_ref<char>::equals_nocase(mCodecs[i]->encodingName(), name))
            return mCodecs[i].get();
    return nullptr;
}

std::string AudioIoMixer::encoderKey(const CodecOptions& options, qor::array_const_ref<char> name) const
{
    return sendConfigurationKey(findCodecByName(name), options, name);
}

AudioIoMixer::DispatcherMap* AudioIoMixer::mapFor(int32_t rate) noexcept
{
    for (int32_t i = 0; i < 3; ++i)
        if (mapRates[i] == rate)
            return &mMaps[i];
    return nullptr;
}

AudioIoMixer::Dispatcher* AudioIoMixer::findDispatcher(const CodecOptions& options,
                                                       qor::array_const_ref<char> name) const
{
    const std::string key = encoderKey(options, name);
    for (int32_t i = 3; i-- > 0;)
        if (auto found = mMaps[i].find(key); found != mMaps[i].end())
            return found->second.get();
    return nullptr;
}

qor::string AudioIoMixer::existingDispatchers() const
{
    qor::string out;
    for (int32_t i = 3; i-- > 0;)
        for (auto entry = mMaps[i].rbegin(); entry != mMaps[i].rend(); ++entry) {
            if (!out.empty())
                out.append("\n");
            qor::format_append(out, "%{}, %{}",
                               qor::array_const_ref<char>(entry->first.data(), int32_t(entry->first.size())),
                               mapRates[i]);
        }
    return out;
}

AudioIoMixer::Dispatcher* AudioIoMixer::forceGetDispatcher(const CodecOptions& options, qor::array_const_ref<char> name)
{
    if (Dispatcher* found = findDispatcher(options, name))
        return found;
    const Codec::AudioInfo* info = findCodecByName(name);
    if (!info)
        return nullptr;
    const std::string key = encoderKey(options, name);
    const int32_t rate = info->sampleRate(options);
    auto dispatcher = std::make_unique<Dispatcher>(info->clockRate(), rate, info->createEncoder(options));
    Dispatcher* made = dispatcher.get();
    DispatcherMap* map = mapFor(rate);
    if (map)
        (*map)[key] = std::move(dispatcher);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, "AudioIo"); log.entry)
        log.message("Rtp::Private::AudioIo::forceGetDispatcher")
            .message("\nCreated new audio dispatcher.")
            .attribute("Payload Name", name)
            .attribute("Encoder Key", qor::array_const_ref<char>(key.data(), int32_t(key.size())))
            .attribute("Bandwidth", rate)
            .attribute("Codec Options", optionsText(options))
            .attribute("Existing Dispatchers", existingDispatchers());
    return map ? made : nullptr;
}

void AudioIoMixer::removeDispatcher(const CodecOptions& options, qor::array_const_ref<char> name)
{
    const std::string key = encoderKey(options, name);
    for (DispatcherMap& map : mMaps)
        map.erase(key);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, "AudioIo"); log.entry)
        log.message("Rtp::Private::AudioIo::removeDispatcher")
            .attribute("Payload Name", name)
            .attribute("Encoder Key", qor::array_const_ref<char>(key.data(), int32_t(key.size())))
            .attribute("Codec Options", optionsText(options))
            .attribute("Existing Dispatchers", existingDispatchers());
}

int32_t AudioIoMixer::dispatcherCount() const
{
    const qor::thread::mutex::lock hold(mLock);
    return int32_t(mMaps[0].size() + mMaps[1].size() + mMaps[2].size());
}

bool AudioIoMixer::addSession(Session& session)
{
    int32_t count;
    {
        const qor::thread::mutex::lock hold(mLock);
        mSessions.reserve(mSessions.size() + 1);
        Dispatcher* dispatcher = forceGetDispatcher(session.mSendOptions, session.mSendCodecName);
        if (!dispatcher)
            return false;
        dispatcher->addSink(session.mMainSink);
        mSessions.push_back(&session);
        count = int32_t(mSessions.size());
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, session.mName); log.entry)
        log.message("Rtp::AudioIo::addSession")
            .attribute("Sink Payload Name", session.mSendCodecName)
            .attribute("Session Count", count);
    updateAudioIoIfNecessary();
    return true;
}

void AudioIoMixer::removeSession(Session& session)
{
    int32_t count;
    {
        const qor::thread::mutex::lock hold(mLock);
        if (auto found = std::find(mSessions.begin(), mSessions.end(), &session); found != mSessions.end()) {
            mSessions.erase(found);
            if (Dispatcher* dispatcher = findDispatcher(session.mSendOptions, session.mSendCodecName))
                if (dispatcher->removeSink(session.mMainSink))
                    removeDispatcher(session.mSendOptions, session.mSendCodecName);
        }
        count = int32_t(mSessions.size());
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, session.mName); log.entry)
        log.message("Rtp::AudioIo::removeSession")
            .attribute("Sink Payload Name", session.mSendCodecName)
            .attribute("Session Count", count);
    updateAudioIoIfNecessary();
}

// The device handle is made and destroyed outside the lock: its destruction waits for the device's threads,
// which may be waiting for the lock.
void AudioIoMixer::updateAudioIoIfNecessary()
{
    int32_t count;
    int32_t desired = 8000;
    {
        const qor::thread::mutex::lock hold(mLock);
        count = int32_t(mSessions.size());
        if (!mMaps[2].empty())
            desired = 48000;
        else if (!mMaps[1].empty())
            desired = 16000;
    }
    if (count == 0) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, "AudioIo"); log.entry)
            log.message("Rtp::AudioIo::updateAudioIoIfNecessary")
                .message("\nStopping audio I/O.")
                .attribute("Session Count", count)
                .attribute("Current Optimal Bandwidth", mOptimalRate);
        mDevice.reset();
        return;
    }
    if (mDevice && desired == mOptimalRate) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, "AudioIo"); log.entry)
            log.message("Rtp::AudioIo::updateAudioIoIfNecessary")
                .message("\nNo update necessary.")
                .attribute("Session Count", count)
                .attribute("Current Optimal Bandwidth", mOptimalRate)
                .attribute("Desired Optimal Bandwidth", desired);
        return;
    }
    mDevice.reset();
    const int32_t previous = mOptimalRate;
    mOptimalRate = desired;
    mDevice = mDeviceSide.create(desired, *this, *this);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, "AudioIo"); log.entry)
        log.message("Rtp::AudioIo::updateAudioIoIfNecessary")
            .message("\nAudio I/O reset.")
            .attribute("Session Count", count)
            .attribute("Current Optimal Bandwidth", mOptimalRate)
            .attribute("Desired Optimal Bandwidth", desired)
            .attribute("Previous Optimal Bandwidth", previous);
}

void AudioIoMixer::setSinkMode(Session& session, int32_t mode)
{
    const qor::thread::mutex::lock hold(mLock);
    for (DispatcherMap& map : mMaps)
        for (auto& [key, dispatcher] : map)
            dispatcher->setSinkMode(session.mMainSink, mode);
}

void AudioIoMixer::setSinkMusicOnHoldSource(Session& session, Bridge::IIndependentAudioDataSource* source)
{
    const qor::thread::mutex::lock hold(mLock);
    for (DispatcherMap& map : mMaps)
        for (auto& [key, dispatcher] : map)
            dispatcher->setSinkMusicOnHoldSource(session.mMainSink, source);
}

void AudioIoMixer::setSinkRingBackToneSource(Session& session, Bridge::IIndependentAudioDataSource* source)
{
    const qor::thread::mutex::lock hold(mLock);
    for (DispatcherMap& map : mMaps)
        for (auto& [key, dispatcher] : map)
            dispatcher->setSinkRingBackToneSource(session.mMainSink, source);
}

void AudioIoMixer::audioDataSinkWrite(int32_t rate, const int16_t* samples, int32_t count)
{
    const qor::thread::mutex::lock hold(mLock);
    for (int32_t i = 3; i-- > 0;) {
        std::unique_ptr<Resampler>& resampler = mCaptureResamplers[i];
        if (mMaps[i].empty()) {
            resampler.reset();
            continue;
        }
        const Ratio ratio = Ratio::of(mapRates[i], rate);
        qor::array_const_ref<int16_t> block(samples, count);
        if (ratio == Ratio()) {
            resampler.reset();
        } else {
            if (!resampler || resampler->ratio() != ratio) {
                resampler.reset();
                resampler = std::make_unique<Resampler>(ratio);
            }
            block = resampler->convert(block);
        }
        for (auto dispatcher = mMaps[i].rbegin(); dispatcher != mMaps[i].rend(); ++dispatcher)
            dispatcher->second->write(block.data(), block.size());
    }
    for (size_t i = mGroups.size(); i-- > 0;)
        mGroups[i]->audioDataSinkWrite(rate, samples, count);
}

void AudioIoMixer::audioDataSinkWriteDtmf(int32_t rate, unsigned char event, bool end, int32_t count)
{
    const qor::thread::mutex::lock hold(mLock);
    for (int32_t i = 3; i-- > 0;) {
        const int32_t converted = rate > 0 ? int32_t(int64_t(count) * mapRates[i] / rate) : count;
        for (auto dispatcher = mMaps[i].rbegin(); dispatcher != mMaps[i].rend(); ++dispatcher)
            dispatcher->second->writeDtmf(event, end, converted);
    }
    for (size_t i = mGroups.size(); i-- > 0;)
        mGroups[i]->audioDataSinkWriteDtmf(rate, event, end, count);
}

int32_t AudioIoMixer::audioDataReadAccumulate(int32_t rate, int32_t* sums, int16_t* scratch, int32_t count,
                                              int32_t minimum, uint64_t ntpTime)
{
    QOR_ASSERT(mLock.held_here());
    bool stored = false;
    int32_t most = 0;
    constexpr int32_t lanes = EnergyMeter::updateLanes;
    for (size_t i = mSessions.size(); i > 0;) {
        Session* batch[lanes] = {};
        int16_t* blocks[lanes] = {};
        int32_t got[lanes] = {};
        int32_t n = 0;
        for (; n < lanes && i > 0; ++n) {
            batch[n] = mSessions[--i];
            blocks[n] = scratch + n * count;
        }
        Session::readTogether(batch, n, rate, blocks, got, count, minimum, ntpTime);
        for (int32_t j = 0; j < n;) {
            // Two full blocks in one pass over the sums.
            if (j + 1 < n && got[j] >= count && got[j + 1] >= count) {
                if (stored)
                    addBlocks(sums, blocks[j], blocks[j + 1], count);
                else
                    addBlocks<true>(sums, blocks[j], blocks[j + 1], count);
                stored = true;
                most = count;
                j += 2;
                continue;
            }
            const int32_t e = std::clamp(got[j], 0, count);
            if (stored) {
                addBlocks(sums, blocks[j], nullptr, e);
            } else {
                addBlocks<true>(sums, blocks[j], nullptr, e);
                std::fill(sums + e, sums + count, 0);
                stored = true;
            }
            most = std::max(most, e);
            ++j;
        }
    }
    if (!stored)
        std::fill_n(sums, count, 0);
    return most;
}

int32_t AudioIoMixer::audioDataSourceRead(int32_t rate, int16_t* out, int32_t count, int32_t minimum, uint64_t ntpTime)
{
    if (count <= 0)
        return 0;
    minimum = std::clamp(minimum, 0, count);
    mLargestRead = std::max(mLargestRead, count);
    const int32_t k = std::min(count, mProcessedEnd - mReadPosition);
    std::copy_n(mRenderBuffer.data() + mReadPosition, k, out);
    mReadPosition += k;
    const int32_t n = count - k;
    if (mReadPosition > 0) {
        std::copy(mRenderBuffer.data() + mReadPosition, mRenderBuffer.data() + mWriteEnd, mRenderBuffer.data());
        mProcessedEnd -= mReadPosition;
        mWriteEnd -= mReadPosition;
        mReadPosition = 0;
    }
    if (mAccumulator.size() < size_t(count))
        mAccumulator.resize(size_t(count));
    if (mRenderBuffer.size() < size_t(mWriteEnd + count))
        mRenderBuffer.resize(size_t(mWriteEnd + count));
    std::vector<int16_t>& scratch = mRenderScratch;
    if (scratch.size() < size_t(EnergyMeter::updateLanes) * size_t(count))
        scratch.resize(size_t(EnergyMeter::updateLanes) * size_t(count));

    // One hold of the lock for the mix, the subtractor and the playout times.
    int32_t most;
    int32_t m;
    bool priming;
    bool direct;
    {
        const qor::thread::mutex::lock hold(mLock);
        most = audioDataReadAccumulate(rate, mAccumulator.data(), scratch.data(), count, minimum, ntpTime);
        m = std::min(count, std::max(most, minimum));
        // With nothing held back or already copied out, and no subtractor, the mix goes to the device without
        // passing the buffer.
        direct = !mNoiseSubtractor && mWriteEnd == 0 && k == 0;
        int16_t* const mixed = direct ? out : mRenderBuffer.data() + mWriteEnd;
        clipBlock(mixed, mAccumulator.data(), m);
        if (!direct)
            mWriteEnd += m;
        if (!mNoiseSubtractor) {
            // A subtractor switched off while priming must not leave the device silent.
            mProcessedEnd = mWriteEnd;
            mPriming = false;
        } else {
            if (rate != mRenderRate) {
                mRenderRate = rate;
                mNoiseSubtractor = std::make_unique<qor::dsp::spectral_noise_subtractor3>(rate);
            }
            const int32_t block = mNoiseSubtractor->frame_size();
            const int32_t whole = mWriteEnd - mWriteEnd % block;
            const int32_t threshold = mPriming ? 3 * mLargestRead : n;
            mPriming = whole < threshold;
            if (!mPriming)
                while (mWriteEnd - mProcessedEnd >= block) {
                    int16_t* at = mRenderBuffer.data() + mProcessedEnd;
                    mNoiseSubtractor->process(at, at);
                    mProcessedEnd += block;
                }
        }
        priming = mPriming;
        publishPlayoutTimes();
    }
    if (most < minimum)
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, "AudioIo"); log.entry)
            log.message("AudioIo::audioDataReadAccumulate")
                .message("\nNot Enough Data.")
                .attribute("Min Size", minimum)
                .attribute("Max Read", most);
    int32_t tail;
    if (direct) {
        tail = m;
    } else if (!priming) {
        tail = std::min(n, mProcessedEnd - mReadPosition);
        std::copy_n(mRenderBuffer.data() + mReadPosition, tail, out + k);
        mReadPosition += tail;
    } else {
        tail = n;
        std::fill_n(out + k, n, int16_t(0));
    }
    return k + tail;
}

void AudioIoMixer::publishPlayoutTimes()
{
    QOR_ASSERT(mLock.held_here());
    const uint64_t taken = ntpNow();
    for (size_t i = mSessions.size(); i-- > 0;) {
        Session& session = *mSessions[i];
        if (!session.mPlayout)
            continue;
        // Written only by the render path, under the audio I/O lock held here: no session lock is needed.
        const FrameTiming& timing = session.mPlayoutTiming;
        if (timing.valid)
            session.mPlayout->set({true, timing.rtpTimestamp, timing.ntpTime, taken});
    }
}

void AudioIoMixer::audioDataSourceReset()
{
    const qor::thread::mutex::lock hold(mLock);
    for (size_t i = mSessions.size(); i-- > 0;) {
        Session& session = *mSessions[i];
        const qor::thread::mutex::lock sessionHold(session.mLock);
        if (session.mDecoder)
            session.mDecoder->audioDataSourceReset();
    }
}

void AudioIoMixer::setIncomingNoiseSubtraction(bool on)
{
    const qor::thread::mutex::lock hold(mLock);
    if (on == bool(mNoiseSubtractor))
        return;
    if (on) {
        mNoiseSubtractor = std::make_unique<qor::dsp::spectral_noise_subtractor3>(mRenderRate);
    } else {
        mNoiseSubtractor.reset();
    }
}

qor::array_const_ref<Bridge::TelephoneEvent> AudioIoMixer::telephoneEventFormats() noexcept
{
    return {Bridge::telephoneEventTable, 3};
}

void AudioIoMixer::codecMediaInfo(const Codec::AudioInfo& descriptor, Codec::Description& record) noexcept
{
    record.media = Codec::Media::Audio;
    record.sampleRateInHertz = descriptor.defaultSampleRate();
}

int32_t AudioIoMixer::durationInUnitsOf2Ms(double seconds) noexcept
{
    int32_t shortest = INT32_MAX;
    for (int32_t rate : {48000, 16000, 8000}) {
        const int32_t samples = int32_t(seconds * rate);
        shortest = std::min(shortest, int32_t(int64_t(samples) * 500 / rate));
    }
    return shortest;
}
} // namespace Rtp::Private
