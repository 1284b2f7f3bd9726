/*
 * Converts sample rates by a ratio of small integers with windowed-sinc filters split into one
 * coefficient set per phase. The public converter picks an implementation for the reduced ratio: a
 * plain copy, one filter core, or a chain of cores from a table. Input is cut into blocks and
 * turned into doubles, each core filters a whole block, and the results are converted back as far
 * as the output has room. A core carries its recent inputs and a countdown to the next output from
 * block to block, so consecutive calls continue one signal. Outputs of the last input that did not
 * fit stay pending for the next call.
 */
#include "dsp/qor_dsp_sample_rate_converter.h"

#include "core/qor_cpu_features.h"
#include "core/qor_format.h"
#include "core/qor_math.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <immintrin.h>
#include <numbers>
#include <numeric>

namespace qor::dsp
{
namespace
{
// Shape of the Kaiser window: a larger value lowers the side lobes of the filter and widens its
// transition band.
constexpr double kaiser_beta = 7.856158;

// Rounds up for positive arguments: 72 over 7 gives 11.
int32_t ceil_div(int32_t a, int32_t b) noexcept
{
    return (a + b - 1) / b;
}

// A power of two lets the ring index be masked instead of divided. 36 gives 64, and anything up to
// 1 gives 1.
uint32_t power_of_two_at_least(int32_t n) noexcept
{
    uint32_t h = 1;
    while (int64_t(h) < n)
        h <<= 1;
    return h;
}

// Each input advances the filter by up phases, and an output is due when the countdown, which lies
// in 1 to down, runs out. With 2/3, a countdown of 2 and three inputs, outputs fall on phases 2
// and 5 of 6: (2 * 3 + 3 - 2) / 3 = 2.
int32_t output_count_from(int32_t up, int32_t down, int32_t countdown, int32_t n) noexcept
{
    return int32_t((int64_t(up) * n + down - countdown) / down);
}

// The inverse question: the fewest inputs that give m outputs. The last of them falls on phase
// countdown + down * (m - 1), divided by up and rounded up. With 2/3 and a countdown of 2, two
// outputs need phase 5, so 3 inputs.
int32_t input_count_for(int32_t up, int32_t down, int32_t countdown, int32_t m) noexcept
{
    if (m <= 0)
        return 0;
    return int32_t((up + int64_t(down) * (m - 1) + countdown - 1) / up);
}

[[maybe_unused]] double to_double(double x) noexcept
{
    return x;
}
[[maybe_unused]] double to_double(float x) noexcept
{
    return x;
}
[[maybe_unused]] double to_double(int16_t x) noexcept
{
    return sample_to_double(x);
}

// Only int16_t goes through sample_from_double; float and double are plain casts without scaling.
template <typename T>
T from_double(double y) noexcept
{
    if constexpr (std::is_same_v<T, int16_t>)
        return sample_from_double(y);
    else
        return T(y);
}

// The stages multiply out to up/down, and no stage has a term above 9, the limit for a single core
// in the converter's constructor. For 147/160 they are 7/5 * 3/4 * 7/8.
struct plan_entry
{
    int32_t up;
    int32_t down;
    src_multi_stage_core::stage stages[4]; // unused ones are {0, 0}
};

const plan_entry multi_stage_plan[] = {
    {1, 12, {{1, 6}, {1, 2}}},
    {1, 16, {{1, 8}, {1, 2}}},
    {1, 24, {{1, 8}, {1, 3}}},
    {12, 1, {{4, 1}, {3, 1}}},
    {16, 1, {{2, 1}, {8, 1}}},
    {24, 1, {{3, 1}, {8, 1}}},
    {20, 441, {{1, 9}, {4, 7}, {5, 7}}},
    {40, 147, {{2, 7}, {4, 3}, {5, 7}}},
    {40, 441, {{1, 7}, {5, 7}, {8, 9}}},
    {80, 147, {{4, 7}, {4, 3}, {5, 7}}},
    {80, 441, {{2, 9}, {8, 7}, {5, 7}}},
    {147, 40, {{7, 5}, {3, 4}, {7, 2}}},
    {147, 80, {{7, 5}, {3, 4}, {7, 4}}},
    {147, 160, {{7, 5}, {3, 4}, {7, 8}}},
    {147, 320, {{3, 5}, {7, 8}, {7, 8}}},
    {147, 640, {{1, 4}, {7, 5}, {3, 4}, {7, 8}}},
    {147, 1280, {{1, 5}, {3, 4}, {7, 8}, {7, 8}}},
    {147, 2560, {{1, 8}, {3, 5}, {7, 8}, {7, 8}}},
    {160, 147, {{8, 7}, {4, 3}, {5, 7}}},
    {160, 441, {{4, 9}, {8, 7}, {5, 7}}},
    {320, 147, {{8, 7}, {8, 7}, {5, 3}}},
    {320, 441, {{8, 9}, {8, 7}, {5, 7}}},
    {441, 20, {{7, 5}, {3, 4}, {3, 1}, {7, 1}}},
    {441, 40, {{7, 5}, {3, 4}, {3, 2}, {7, 1}}},
    {441, 80, {{9, 8}, {7, 5}, {7, 2}}},
    {441, 160, {{7, 5}, {7, 8}, {9, 4}}},
    {441, 320, {{9, 8}, {7, 5}, {7, 8}}},
    {441, 640, {{3, 4}, {7, 5}, {3, 4}, {7, 8}}},
    {441, 1280, {{3, 8}, {7, 5}, {3, 4}, {7, 8}}},
    {640, 147, {{4, 3}, {8, 7}, {5, 7}, {4, 1}}},
    {640, 441, {{8, 7}, {4, 3}, {5, 7}, {4, 3}}},
    {1280, 147, {{8, 7}, {8, 7}, {4, 3}, {5, 1}}},
    {1280, 441, {{8, 7}, {4, 3}, {5, 7}, {8, 3}}},
    {2560, 147, {{8, 7}, {8, 7}, {5, 3}, {8, 1}}},
};

// Holds no state, so one static instance can serve all converters of equal rates.
class one_to_one_sample_rate_converter final : public sample_rate_converter::abstract_concept
{
public:
    auto_ptr<abstract_concept> clone() const override { return nullptr; }
    resampling_ratio ratio() const noexcept override { return {}; }
    int32_t output_length(int32_t n) const noexcept override { return n; }
    int32_t input_length(int32_t n) const noexcept override { return n; }
    int32_t nominal_output_length(int32_t n) const noexcept override { return n; }
    int32_t nominal_input_length(int32_t n) const noexcept override { return n; }
    void reset() noexcept override {}
    int32_t process(array_ref<double> output, array_const_ref<double> input) override { return copy(output, input); }
    int32_t process(array_ref<float> output, array_const_ref<float> input) override { return copy(output, input); }
    int32_t process(array_ref<int16_t> output, array_const_ref<int16_t> input) override { return copy(output, input); }

private:
    template <typename T>
    static int32_t copy(array_ref<T> output, array_const_ref<T> input) noexcept
    {
        // Whatever does not fit the shorter range is dropped; nothing is kept for the next call.
        const int32_t n = std::min(output.size(), input.size());
        std::copy_n(input.data(), n, output.data());
        return n;
    }
};
} // namespace

// Sets the sizes, designs the filter and tabulates where outputs fall. For 2/3 the full filter has
// 72 taps, so each phase has 36, padded to a stride of 40, and the ring holds 64 inputs.
src_core_optimized::src_core_optimized(int32_t up, int32_t down, int32_t block_capacity)
    : m_up(up),
      m_down(down),
      m_countdown(std::min(up, down)),
      m_area(ceil_div(up, down)),
      m_taps(ceil_div(24 * std::max(up, down), up)),
      m_stride(ceil_div(m_taps, 8) * 8),
      m_history_mask(power_of_two_at_least(m_taps) - 1),
      m_capacity(std::max(1, block_capacity)),
      m_wide(hidden::processor_features().avx2)
{
    const int32_t big = std::max(up, down);
    const int32_t taps = 24 * big;
    const int32_t centre = taps / 2;
    const size_t size = buffer_size();
    // The zeros from make_unique matter twice: the history starts silent, and the padding taps
    // after each phase's coefficients contribute nothing.
    m_buffer = std::make_unique<double[]>(size);
    allocate_scratch();

    std::vector<double> h(size_t(taps), 0.0);
    const double i0_beta = math::bessel_i0(kaiser_beta);
    auto window = [&](int32_t n) {
        const double x = double(2 * n - taps) / taps;
        return math::bessel_i0(kaiser_beta * std::sqrt(std::max(0.0, 1.0 - x * x))) / i0_beta;
    };
    // The factor up makes good the level lost by spreading the input over up phases. The window is
    // 1 here, so with up >= down the centre tap is exactly 1.
    h[size_t(centre)] = window(centre) * up / big;
    for (int32_t t = centre - 1; t >= 0; --t) {
        // The sinc is zero at these points, centre being a multiple of big. They keep the exact
        // zero of the vector, which sin would only approximate.
        if (t % big == 0)
            continue;
        const double x = std::numbers::pi * double(t - centre) / big;
        h[size_t(t)] = window(t) * up * (std::sin(x) / x) / big;
    }
    // Mirrors the first half, so the filter is symmetric to the last bit. Tap 0 has no partner and
    // is zero.
    for (int32_t k = 1; k < centre; ++k)
        h[size_t(centre + k)] = h[size_t(centre - k)];

    // Phase p takes every up-th tap from p on; with up = 2, phase 1 gets taps 1, 3, 5 and so on.
    // The sets lie behind the output area and the doubled history.
    for (int32_t phase = 0; phase < up; ++phase) {
        double* coefficient = m_buffer.get() + m_area + 2 * history_length() + size_t(phase) * size_t(m_stride);
        for (int32_t k = 0; phase + k * up < taps; ++k)
            coefficient[k] = h[size_t(phase + k * up)];
    }

    // The L outputs of M inputs from every countdown, by the phase loop of one input.
    for (int32_t start = 1; start <= down; ++start) {
        // Any start in 1 to down gives exactly up outputs over down inputs and ends at the same
        // countdown, so a row can be repeated endlessly. For 2/3 with start 2 the row is input 0
        // with phase 1, then input 2 with phase 0.
        int32_t countdown = start;
        int32_t r = 0;
        for (int32_t t = 0; t < down; ++t) {
            for (int32_t phase = 0; phase < up; ++phase) {
                if (--countdown != 0)
                    continue;
                countdown = down;
                m_cycles[start - 1][r++] = {t, phase * m_stride};
            }
        }
    }
}

src_core_optimized::src_core_optimized(const src_core_optimized& other)
    : m_up(other.m_up),
      m_down(other.m_down),
      m_write_position(other.m_write_position),
      m_countdown(other.m_countdown),
      m_output_count(other.m_output_count),
      m_area(other.m_area),
      m_taps(other.m_taps),
      m_stride(other.m_stride),
      m_history_mask(other.m_history_mask),
      m_capacity(other.m_capacity),
      m_wide(other.m_wide)
{
    // The cycle table is copied as one flat run over both dimensions.
    std::copy_n(&other.m_cycles[0][0], std::size(m_cycles) * std::size(m_cycles[0]), &m_cycles[0][0]);
    const size_t size = buffer_size();
    // The size comes from members already copied above. The buffer carries the last input's
    // outputs, the history and the coefficients, so the copy continues where the other stands. The
    // scratch buffers are only allocated, as process fills them before reading.
    m_buffer = std::make_unique<double[]>(size);
    std::copy_n(other.m_buffer.get(), size, m_buffer.get());
    allocate_scratch();
}

void src_core_optimized::allocate_scratch()
{
    // Room for a full block and the stride - 1 older inputs behind it. process must therefore not
    // be given more than m_capacity inputs.
    m_staging = std::make_unique<double[]>(size_t(m_capacity) + size_t(m_stride));
    m_block = std::make_unique<double[]>(size_t(block_output_capacity()));
}

int32_t src_core_optimized::block_output_capacity() const noexcept
{
    // The worst case, a countdown of 1: the same formula as output_count_from with that value.
    return int32_t((int64_t(m_up) * m_capacity + m_down - 1) / m_down);
}

const double* src_core_optimized::coefficients(int32_t phase) const noexcept
{
    return m_buffer.get() + m_area + 2 * history_length() + size_t(phase) * size_t(m_stride);
}

size_t src_core_optimized::buffer_size() const noexcept
{
    return size_t(m_area) + 2 * size_t(history_length()) + size_t(m_up) * size_t(m_stride);
}

namespace
{
// The outputs of one block: output j takes the window of input j / L cycles of M inputs and cycle[j mod L]
// on, newest first, and the coefficients of that entry's phase.
struct block_layout
{
    const double* newest;
    const double* coefficients;
    const src_core_optimized::cycle_entry* cycle;
    int32_t up;
    int32_t down;
    int32_t stride;
    int32_t count;
};

// Eight partial sums, lane k mod 8 each, folded to four and added pairwise: the AVX2 kernel sums in the same
// order with two accumulators, so both give the same bits. The padding taps are zero.
void dot_products(const block_layout& block, double* out) noexcept
{
    const double* newest = block.newest;
    for (int32_t j = 0, r = 0; j < block.count; ++j) {
        const double* c = block.coefficients + block.cycle[r].offset;
        // Samples are stored newest first, so a later input has a lower address and w[k] is the
        // input k steps older.
        const double* w = newest - block.cycle[r].input;
        double y[8] = {};
        for (int32_t k = 0; k < block.stride; k += 8)
            for (int32_t lane = 0; lane < 8; ++lane)
                y[lane] += c[k + lane] * w[k + lane];
        for (int32_t lane = 0; lane < 4; ++lane)
            y[lane] += y[lane + 4];
        out[j] = (y[0] + y[1]) + (y[2] + y[3]);
        if (++r == block.up) {
            r = 0;
            // After up outputs the pattern repeats down inputs later, again towards lower
            // addresses.
            newest -= block.down;
        }
    }
}

// hadd and the lane swap fold four outputs' partial sums in the scalar order.
__attribute__((target("avx2"))) inline __m256d fold_four(__m256d a, __m256d b, __m256d c, __m256d d) noexcept
{
    // hadd gives a0+a1, b0+b1, a2+a3, b2+b3. The lane swaps gather the first pair sums of all four
    // and then the second ones, so each result is (y0 + y1) + (y2 + y3).
    const __m256d ab = _mm256_hadd_pd(a, b);
    const __m256d cd = _mm256_hadd_pd(c, d);
    return _mm256_add_pd(_mm256_permute2f128_pd(ab, cd, 0x20), _mm256_permute2f128_pd(ab, cd, 0x31));
}

__attribute__((target("avx2"))) inline __m256d partial_sums(const double* c, const double* w, int32_t stride) noexcept
{
    __m256d low = _mm256_setzero_pd();
    __m256d high = _mm256_setzero_pd();
    for (int32_t k = 0; k < stride; k += 8) {
        // Multiply and add are separate steps that round twice, as in dot_products. A fused
        // operation would round once and the two kernels could differ.
        low = _mm256_add_pd(low, _mm256_mul_pd(_mm256_loadu_pd(c + k), _mm256_loadu_pd(w + k)));
        high = _mm256_add_pd(high, _mm256_mul_pd(_mm256_loadu_pd(c + k + 4), _mm256_loadu_pd(w + k + 4)));
    }
    return _mm256_add_pd(low, high);
}

// Four outputs of one phase, M inputs apart: the coefficients are loaded once for all four.
__attribute__((target("avx2"))) inline __m256d four_of_one_phase(const double* c, const double* w, int32_t down,
                                                                 int32_t stride) noexcept
{
    __m256d low[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    __m256d high[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    for (int32_t k = 0; k < stride; k += 8) {
        const __m256d c_low = _mm256_loadu_pd(c + k);
        const __m256d c_high = _mm256_loadu_pd(c + k + 4);
        for (int32_t i = 0; i < 4; ++i) {
            // A window i cycles later starts i * down elements lower, because newer samples come
            // first.
            const double* x = w - i * down + k;
            low[i] = _mm256_add_pd(low[i], _mm256_mul_pd(c_low, _mm256_loadu_pd(x)));
            high[i] = _mm256_add_pd(high[i], _mm256_mul_pd(c_high, _mm256_loadu_pd(x + 4)));
        }
    }
    return fold_four(_mm256_add_pd(low[0], high[0]), _mm256_add_pd(low[1], high[1]), _mm256_add_pd(low[2], high[2]),
                     _mm256_add_pd(low[3], high[3]));
}

// Four cycles at a time phase by phase, then the rest four outputs at a time.
__attribute__((target("avx2"))) void dot_products_wide(const block_layout& block, double* out) noexcept
{
    const int32_t up = block.up;
    const int32_t down = block.down;
    const double* newest = block.newest;
    int32_t j = 0;
    // Each pass covers four whole cycles. With up = 2, r = 1 fills outputs 1, 3, 5 and 7 of the
    // pass.
    for (; j + 4 * up <= block.count; j += 4 * up, newest -= 4 * down) {
        for (int32_t r = 0; r < up; ++r) {
            double y[4];
            _mm256_storeu_pd(y, four_of_one_phase(block.coefficients + block.cycle[r].offset,
                                                  newest - block.cycle[r].input, down, block.stride));
            for (int32_t i = 0; i < 4; ++i)
                out[j + r + i * up] = y[i];
        }
    }
    __m256d sums[4];
    int32_t filled = 0;
    // Starting at r = 0 is right because j is a multiple of up here.
    for (int32_t r = 0; j < block.count; ++j) {
        sums[filled++] =
            partial_sums(block.coefficients + block.cycle[r].offset, newest - block.cycle[r].input, block.stride);
        if (++r == up) {
            r = 0;
            newest -= down;
        }
        if (filled == 4) {
            // j is the last of the four collected outputs, so they begin at j - 3.
            _mm256_storeu_pd(out + j - 3, fold_four(sums[0], sums[1], sums[2], sums[3]));
            filled = 0;
        }
    }
    // One to three sums may be left over. They are added in the same order as in fold_four to keep
    // the results identical.
    for (int32_t i = 0; i < filled; ++i) {
        double y[4];
        _mm256_storeu_pd(y, sums[i]);
        out[block.count - filled + i] = (y[0] + y[1]) + (y[2] + y[3]);
    }
}
} // namespace

// Each input is stored in the ring as it comes; the block is also laid out newest first ahead of the history
// in the staging buffer, so every window is contiguous however long the block.
void src_core_optimized::process(const double* x, int32_t n) noexcept
{
    double* staging = m_staging.get();
    double* ring = history();
    const uint32_t length = m_history_mask + 1;
    // Older inputs go behind the block and must be copied before the ring is overwritten below.
    // The ring is stored twice in a row, so the run is contiguous from any slot.
    std::copy_n(ring + (m_write_position & m_history_mask), m_stride - 1, staging + n);
    for (int32_t t = 0; t < n; ++t)
        staging[n - 1 - t] = x[t];
    // Only the newest H inputs stay in the ring.
    m_write_position -= uint32_t(n);
    for (uint32_t j = 0; j < std::min(uint32_t(n), length); ++j) {
        const uint32_t slot = (m_write_position + j) & m_history_mask;
        ring[slot] = staging[j];
        ring[slot + length] = staging[j];
    }
    // The outputs repeat every M inputs, L of them, so they follow from the cycle of the present countdown.
    const block_layout block{staging + (n - 1), coefficients(0), m_cycles[m_countdown - 1], m_up, m_down,
                             m_stride,          output_length(n)};
    // The outputs of all inputs but the last. This and the layout above use the old countdown, so
    // both must come before it changes.
    const int32_t last = n > 0 ? output_length(n - 1) : 0;
    // Moves the countdown on by up * n phases, on a scale from 0. With 2/3, a countdown of 2 and
    // one input: 1 - 2 = -1, raised to 2, so the new countdown is 3. The correction is needed
    // because % keeps the sign in C++.
    int64_t countdown = (m_countdown - 1 - int64_t(m_up) * n) % m_down;
    if (countdown < 0)
        countdown += m_down;
    m_countdown = int32_t(countdown) + 1;
    if (m_wide)
        dot_products_wide(block, m_block.get());
    else
        dot_products(block, m_block.get());
    m_block_count = block.count;
    m_output_count = block.count - last;
    // The last input's outputs are kept at the front of the buffer, where m_area leaves room for
    // the most one input can give.
    std::copy_n(m_block.get() + last, m_output_count, m_buffer.get());
}

int32_t src_core_optimized::output_length(int32_t n) const noexcept
{
    return output_count_from(m_up, m_down, m_countdown, n);
}

int32_t src_core_optimized::input_length(int32_t m) const noexcept
{
    return input_count_for(m_up, m_down, m_countdown, m);
}

int32_t src_core_optimized::nominal_output_length(int32_t n) const noexcept
{
    // Counts from the countdown of a fresh core, so the result does not depend on what was
    // processed before.
    return output_count_from(m_up, m_down, std::min(m_up, m_down), n);
}

int32_t src_core_optimized::nominal_input_length(int32_t m) const noexcept
{
    return input_count_for(m_up, m_down, std::min(m_up, m_down), m);
}

void src_core_optimized::reset() noexcept
{
    m_output_count = 0;
    m_block_count = 0;
    m_countdown = std::min(m_up, m_down);
    m_write_position = 0;
    // Clears both copies of the ring. The coefficients behind them stay, so a reset does not
    // redesign the filter.
    std::fill_n(history(), 2 * history_length(), 0.0);
}

src_multi_stage_core::src_multi_stage_core(int32_t up, int32_t down, array_const_ref<stage> stages)
    : m_up(up), m_down(down)
{
    size_t most = 1;
    int32_t capacity = src_core_optimized::default_block_capacity;
    m_stages.reserve(size_t(stages.size()));
    for (const stage& s : stages) {
        m_stages.emplace_back(s.up, s.down, capacity);
        // Each stage must accept the largest block the stage before it can deliver.
        capacity = m_stages.back().block_output_capacity();
        most *= size_t(ceil_div(s.up, s.down));
    }
    // Reserves the most outputs one input can cause, so the assign in process, which is noexcept,
    // needs no allocation.
    m_outputs.reserve(most);
}

// The outputs owed to the block's last input are followed stage by stage: those that its share of a
// stage's inputs gave, counted from the stage's state before the block.
void src_multi_stage_core::process(const double* x, int32_t n) noexcept
{
    int32_t owed = 1;
    for (src_core_optimized& core : m_stages) {
        // Has to be asked before process changes the core's countdown. For a fresh 7/5 stage, 10
        // inputs give 14 outputs and the first 9 give 12, so 2 are owed to the last input.
        const int32_t before = core.output_length(n - owed);
        core.process(x, n);
        x = core.block_outputs();
        n = core.block_output_count();
        owed = n - before;
    }
    m_outputs.assign(x + n - owed, x + n);
}

int32_t src_multi_stage_core::output_length(int32_t n) const noexcept
{
    for (const src_core_optimized& core : m_stages)
        n = core.output_length(n);
    return n;
}

int32_t src_multi_stage_core::input_length(int32_t m) const noexcept
{
    // Walks from the last stage back, as the inputs one stage needs are the outputs asked of the
    // stage before.
    for (auto core = m_stages.rbegin(); core != m_stages.rend(); ++core)
        m = core->input_length(m);
    return m;
}

int32_t src_multi_stage_core::nominal_output_length(int32_t n) const noexcept
{
    for (const src_core_optimized& core : m_stages)
        n = core.nominal_output_length(n);
    return n;
}

int32_t src_multi_stage_core::nominal_input_length(int32_t m) const noexcept
{
    for (auto core = m_stages.rbegin(); core != m_stages.rend(); ++core)
        m = core->nominal_input_length(m);
    return m;
}

void src_multi_stage_core::reset() noexcept
{
    m_outputs.clear();
    for (src_core_optimized& core : m_stages)
        core.reset();
}

// Adapts a core to the abstract interface. m_read_position counts how many of the last input's
// outputs were already handed out.
template <typename Core>
class sample_rate_converter::src final : public sample_rate_converter::abstract_concept
{
public:
    explicit src(Core core) : m_core(std::move(core)), m_inputs(size_t(m_core.block_capacity())) {}

    auto_ptr<abstract_concept> clone() const override { return auto_ptr<abstract_concept>(new src(*this)); }
    resampling_ratio ratio() const noexcept override { return {m_core.up(), m_core.down()}; }
    int32_t output_length(int32_t n) const noexcept override { return m_core.output_length(n) + pending(); }
    int32_t input_length(int32_t n) const noexcept override
    {
        // Pending outputs are delivered first, so input is needed only for the remainder.
        return pending() >= n ? 0 : m_core.input_length(n - pending());
    }
    int32_t nominal_output_length(int32_t n) const noexcept override { return m_core.nominal_output_length(n); }
    int32_t nominal_input_length(int32_t n) const noexcept override { return m_core.nominal_input_length(n); }
    void reset() noexcept override
    {
        m_core.reset();
        // The core now has no outputs, and an old position would make the pending count negative.
        m_read_position = 0;
    }
    int32_t process(array_ref<double> output, array_const_ref<double> input) override { return run(output, input); }
    int32_t process(array_ref<float> output, array_const_ref<float> input) override { return run(output, input); }
    int32_t process(array_ref<int16_t> output, array_const_ref<int16_t> input) override { return run(output, input); }

private:
    int32_t pending() const noexcept { return m_core.output_count() - m_read_position; }

    // Block by block; of each block's outputs as many as fit are handed out, in order, and the rest is lost
    // except the last input's, which stay pending as if every input had been stepped alone.
    template <typename T>
    int32_t run(array_ref<T> output, array_const_ref<T> input)
    {
        int32_t written = 0;
        auto hand_out = [&](const double* from, int32_t available) {
            // Never exceeds the room left; once the output is full this yields 0 and later blocks
            // only advance the filter.
            const int32_t n = std::min(available, output.size() - written);
            for (int32_t i = 0; i < n; ++i)
                output[written + i] = from_double<T>(from[i]);
            written += n;
            return n;
        };
        // Earlier leftovers go first to keep the order. With empty input this is all the call
        // does.
        m_read_position += hand_out(m_core.outputs() + m_read_position, pending());
        const int32_t capacity = m_core.block_capacity();
        for (int32_t at = 0; at < input.size(); at += capacity) {
            const int32_t n = std::min(capacity, input.size() - at);
            for (int32_t i = 0; i < n; ++i)
                m_inputs[size_t(i)] = to_double(input[at + i]);
            m_core.process(m_inputs.data(), n);
            const int32_t count = m_core.block_output_count();
            const int32_t copied = hand_out(m_core.block_outputs(), count);
            // Counts only copies that reached the last input's outputs. Of 14 outputs with 2 from
            // the last input, 13 copied leaves 13 - 12 = 1 read and one pending; 5 copied leaves
            // both pending.
            m_read_position = std::max(0, copied - (count - m_core.output_count()));
        }
        return written;
    }

    int32_t m_read_position = 0;
    // Declared before m_inputs, whose size is read from it during construction.
    Core m_core;
    std::vector<double> m_inputs;
};

// Equal rates, the usual case of every block, need no division.
resampling_ratio resampling_ratio::of(int32_t output_rate, int32_t input_rate) noexcept
{
    if (output_rate == input_rate)
        return {};
    // Widened to 64 bits first, as the absolute value of the smallest int32_t does not fit in 32.
    // For 44100 from 48000 the divisor is 300 and the ratio 147/160.
    const int64_t divisor = std::gcd(std::abs(int64_t(output_rate)), std::abs(int64_t(input_rate)));
    return {int32_t(output_rate / divisor), int32_t(input_rate / divisor)};
}

string resampling_ratio::text() const
{
    return formatted("%{}/%{}", up, down);
}

// Starts with the shared copying converter and replaces it when a filter applies. The table is
// matched exactly, so the ratio must be in lowest terms, as resampling_ratio::of returns it. A
// ratio with a term above 9 that is not listed keeps the copying converter.
sample_rate_converter::sample_rate_converter(resampling_ratio r) : m_concept(&one_to_one())
{
    if (r.up == r.down)
        return;
    if (std::max(r.up, r.down) <= 9) {
        m_concept = new src<src_core_optimized>(src_core_optimized(r.up, r.down));
        return;
    }
    for (const plan_entry& entry : multi_stage_plan) {
        if (entry.up == r.up && entry.down == r.down) {
            int32_t count = 0;
            // Unused stages have up = 0 and end the count; a row with four stages is ended by the
            // limit.
            while (count < 4 && entry.stages[count].up != 0)
                ++count;
            const array_const_ref<src_multi_stage_core::stage> stages(entry.stages, count);
            m_concept = new src<src_multi_stage_core>(src_multi_stage_core(r.up, r.down, stages));
            return;
        }
    }
}

sample_rate_converter::~sample_rate_converter()
{
    // The shared instance is a static object and must not be deleted; the others were created with
    // new and belong to this converter.
    if (!shared())
        delete m_concept;
}

sample_rate_converter::abstract_concept& sample_rate_converter::one_to_one() noexcept
{
    // Created on the first call; the language makes that initialisation thread-safe.
    static one_to_one_sample_rate_converter instance;
    return instance;
}
} // namespace qor::dsp
