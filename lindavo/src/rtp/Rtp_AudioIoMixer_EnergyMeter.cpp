#include "rtp/Rtp_AudioIoMixer.h"
#include "rtp/Rtp_AudioIoMixer_Blocks.h"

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
using namespace AudioMixing;

namespace
{
float square(int16_t sample) noexcept
{
    const float x = float(sample) * (1.0f / 32768.0f);
    return x * x;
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
} // namespace Rtp::Private
