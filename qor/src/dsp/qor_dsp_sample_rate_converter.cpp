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
constexpr double kaiser_beta = 7.856158;

int32_t ceil_div(int32_t a, int32_t b) noexcept
{
    return (a + b - 1) / b;
}

uint32_t power_of_two_at_least(int32_t n) noexcept
{
    uint32_t h = 1;
    while (int64_t(h) < n)
        h <<= 1;
    return h;
}

int32_t output_count_from(int32_t up, int32_t down, int32_t countdown, int32_t n) noexcept
{
    return int32_t((int64_t(up) * n + down - countdown) / down);
}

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

template <typename T>
T from_double(double y) noexcept
{
    if constexpr (std::is_same_v<T, int16_t>)
        return sample_from_double(y);
    else
        return T(y);
}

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
        const int32_t n = std::min(output.size(), input.size());
        std::copy_n(input.data(), n, output.data());
        return n;
    }
};
} // namespace

src_core_optimized::src_core_optimized(int32_t up, int32_t down)
    : m_up(up),
      m_down(down),
      m_countdown(std::min(up, down)),
      m_area(ceil_div(up, down)),
      m_taps(ceil_div(24 * std::max(up, down), up)),
      m_stride(ceil_div(m_taps, 8) * 8),
      m_history_mask(power_of_two_at_least(m_taps) - 1),
      m_wide(hidden::processor_features().avx2)
{
    const int32_t big = std::max(up, down);
    const int32_t taps = 24 * big;
    const int32_t centre = taps / 2;
    const size_t size = buffer_size();
    m_buffer = std::make_unique<double[]>(size);

    std::vector<double> h(size_t(taps), 0.0);
    const double i0_beta = math::bessel_i0(kaiser_beta);
    auto window = [&](int32_t n) {
        const double x = double(2 * n - taps) / taps;
        return math::bessel_i0(kaiser_beta * std::sqrt(std::max(0.0, 1.0 - x * x))) / i0_beta;
    };
    h[size_t(centre)] = window(centre) * up / big;
    for (int32_t t = centre - 1; t >= 0; --t) {
        if (t % big == 0)
            continue;
        const double x = std::numbers::pi * double(t - centre) / big;
        h[size_t(t)] = window(t) * up * (std::sin(x) / x) / big;
    }
    for (int32_t k = 1; k < centre; ++k)
        h[size_t(centre + k)] = h[size_t(centre - k)];

    for (int32_t phase = 0; phase < up; ++phase) {
        double* coefficient = m_buffer.get() + m_area + 2 * history_length() + size_t(phase) * size_t(m_stride);
        for (int32_t k = 0; phase + k * up < taps; ++k)
            coefficient[k] = h[size_t(phase + k * up)];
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
      m_wide(other.m_wide)
{
    const size_t size = buffer_size();
    m_buffer = std::make_unique<double[]>(size);
    std::copy_n(other.m_buffer.get(), size, m_buffer.get());
}

const double* src_core_optimized::coefficients(int32_t phase) const noexcept
{
    return m_buffer.get() + m_area + 2 * history_length() + size_t(phase) * size_t(m_stride);
}

size_t src_core_optimized::buffer_size() const noexcept
{
    return size_t(m_area) + 2 * size_t(history_length()) + size_t(m_up) * size_t(m_stride);
}

// The ring is stored twice over, so the newest T samples are always one contiguous run.
const double* src_core_optimized::store(double x) noexcept
{
    m_output_count = 0;
    --m_write_position;
    const uint32_t slot = m_write_position & m_history_mask;
    double* ring = history();
    ring[slot] = x;
    ring[slot + m_history_mask + 1] = x;
    return ring + slot;
}

// Eight partial sums, lane k mod 8 each, folded to four and added pairwise: the AVX2 kernel sums in the same
// order with two accumulators, so both give the same bits. The padding taps are zero.
void src_core_optimized::step(double x) noexcept
{
    if (m_wide) {
        step_wide(x);
        return;
    }
    const double* window = store(x);
    double* area = m_buffer.get();
    for (int32_t phase = 0; phase < m_up; ++phase) {
        if (--m_countdown != 0)
            continue;
        m_countdown = m_down;
        const double* c = coefficients(phase);
        double y[8] = {};
        for (int32_t k = 0; k < m_stride; k += 8)
            for (int32_t lane = 0; lane < 8; ++lane)
                y[lane] += c[k + lane] * window[k + lane];
        for (int32_t lane = 0; lane < 4; ++lane)
            y[lane] += y[lane + 4];
        area[m_output_count++] = (y[0] + y[1]) + (y[2] + y[3]);
    }
}

__attribute__((target("avx2"))) void src_core_optimized::step_wide(double x) noexcept
{
    const double* window = store(x);
    double* area = m_buffer.get();
    for (int32_t phase = 0; phase < m_up; ++phase) {
        if (--m_countdown != 0)
            continue;
        m_countdown = m_down;
        const double* c = coefficients(phase);
        __m256d low = _mm256_setzero_pd();
        __m256d high = _mm256_setzero_pd();
        for (int32_t k = 0; k < m_stride; k += 8) {
            low = _mm256_add_pd(low, _mm256_mul_pd(_mm256_loadu_pd(c + k), _mm256_loadu_pd(window + k)));
            high = _mm256_add_pd(high, _mm256_mul_pd(_mm256_loadu_pd(c + k + 4), _mm256_loadu_pd(window + k + 4)));
        }
        double y[4];
        _mm256_storeu_pd(y, _mm256_add_pd(low, high));
        area[m_output_count++] = (y[0] + y[1]) + (y[2] + y[3]);
    }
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
    return output_count_from(m_up, m_down, std::min(m_up, m_down), n);
}

int32_t src_core_optimized::nominal_input_length(int32_t m) const noexcept
{
    return input_count_for(m_up, m_down, std::min(m_up, m_down), m);
}

void src_core_optimized::reset() noexcept
{
    m_output_count = 0;
    m_countdown = std::min(m_up, m_down);
    m_write_position = 0;
    std::fill_n(history(), 2 * history_length(), 0.0);
}

src_multi_stage_core::src_multi_stage_core(int32_t up, int32_t down, array_const_ref<stage> stages)
    : m_up(up), m_down(down)
{
    size_t most = 1;
    m_stages.reserve(size_t(stages.size()));
    for (const stage& s : stages) {
        m_stages.emplace_back(s.up, s.down);
        most *= size_t(ceil_div(s.up, s.down));
    }
    m_outputs.reserve(most);
}

void src_multi_stage_core::step(double x)
{
    m_outputs.clear();
    step_from(0, x);
}

// A stage's outputs stay in its own area while the later stages run, so depth first needs no copy.
void src_multi_stage_core::step_from(size_t index, double x)
{
    src_core_optimized& core = m_stages[index];
    core.step(x);
    const bool last = index + 1 == m_stages.size();
    for (int32_t i = 0; i < core.output_count(); ++i) {
        if (last)
            m_outputs.push_back(core.outputs()[i]);
        else
            step_from(index + 1, core.outputs()[i]);
    }
}

int32_t src_multi_stage_core::output_length(int32_t n) const noexcept
{
    for (const src_core_optimized& core : m_stages)
        n = core.output_length(n);
    return n;
}

int32_t src_multi_stage_core::input_length(int32_t m) const noexcept
{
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

template <typename Core>
class sample_rate_converter::src final : public sample_rate_converter::abstract_concept
{
public:
    explicit src(Core core) : m_core(std::move(core)) {}

    auto_ptr<abstract_concept> clone() const override { return auto_ptr<abstract_concept>(new src(*this)); }
    resampling_ratio ratio() const noexcept override { return {m_core.up(), m_core.down()}; }
    int32_t output_length(int32_t n) const noexcept override { return m_core.output_length(n) + pending(); }
    int32_t input_length(int32_t n) const noexcept override
    {
        return pending() >= n ? 0 : m_core.input_length(n - pending());
    }
    int32_t nominal_output_length(int32_t n) const noexcept override { return m_core.nominal_output_length(n); }
    int32_t nominal_input_length(int32_t n) const noexcept override { return m_core.nominal_input_length(n); }
    void reset() noexcept override
    {
        m_core.reset();
        m_read_position = 0;
    }
    int32_t process(array_ref<double> output, array_const_ref<double> input) override { return run(output, input); }
    int32_t process(array_ref<float> output, array_const_ref<float> input) override { return run(output, input); }
    int32_t process(array_ref<int16_t> output, array_const_ref<int16_t> input) override { return run(output, input); }

private:
    int32_t pending() const noexcept { return m_core.output_count() - m_read_position; }

    template <typename T>
    int32_t run(array_ref<T> output, array_const_ref<T> input)
    {
        int32_t written = 0;
        auto hand_out = [&] {
            const int32_t n = std::min(pending(), output.size() - written);
            const double* from = m_core.outputs() + m_read_position;
            for (int32_t i = 0; i < n; ++i)
                output[written + i] = from_double<T>(from[i]);
            written += n;
            m_read_position += n;
        };
        hand_out();
        for (const T& x : input) {
            m_core.step(to_double(x));
            m_read_position = 0;
            hand_out();
        }
        return written;
    }

    int32_t m_read_position = 0;
    Core m_core;
};

resampling_ratio resampling_ratio::of(int32_t output_rate, int32_t input_rate) noexcept
{
    const int64_t divisor = std::gcd(std::abs(int64_t(output_rate)), std::abs(int64_t(input_rate)));
    return {int32_t(output_rate / divisor), int32_t(input_rate / divisor)};
}

string resampling_ratio::text() const
{
    return formatted("%{}/%{}", up, down);
}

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
    if (!shared())
        delete m_concept;
}

sample_rate_converter::abstract_concept& sample_rate_converter::one_to_one() noexcept
{
    static one_to_one_sample_rate_converter instance;
    return instance;
}
} // namespace qor::dsp
