// Rational sample-rate conversion by polyphase windowed-sinc FIR filters, block by block without seams.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qor::dsp
{
// 16-bit samples enter as x / 32768 and leave times 32768, rounded half away from zero and clamped.
constexpr double sample_to_double(int16_t x) noexcept
{
    return x * (1.0 / 32768.0);
}
constexpr int16_t sample_from_double(double y) noexcept
{
    double scaled = y * 32768.0;
    scaled += scaled < 0 ? -0.5 : 0.5;
    return int16_t(scaled < -32768.0 ? -32768.0 : scaled > 32767.0 ? 32767.0 : scaled);
}

// One polyphase stage for max(L, M) up to 9: one buffer [output area | history ring, twice | coefficients by
// phase, each padded with zeros to a multiple of eight], and the scratch of one block of inputs.
class src_core_optimized
{
public:
    // The most inputs one call of process takes unless the constructor is told otherwise.
    static constexpr int32_t default_block_capacity = 256;

    src_core_optimized(int32_t up, int32_t down, int32_t block_capacity = default_block_capacity);
    src_core_optimized(const src_core_optimized& other);
    src_core_optimized& operator=(const src_core_optimized&) = delete;

    int32_t up() const noexcept { return m_up; }
    int32_t down() const noexcept { return m_down; }
    int32_t taps_per_phase() const noexcept { return m_taps; }
    int32_t history_length() const noexcept { return int32_t(m_history_mask + 1); }
    const double* coefficients(int32_t phase) const noexcept;
    int32_t block_capacity() const noexcept { return m_capacity; }
    // The most outputs that block_capacity() inputs give.
    int32_t block_output_capacity() const noexcept;

    // Feeds n inputs, at most block_capacity(), one after the other: all their outputs are
    // block_outputs()[0 .. block_output_count()), the last input's also outputs()[0 .. output_count()).
    void process(const double* x, int32_t n) noexcept;
    const double* block_outputs() const noexcept { return m_block.get(); }
    int32_t block_output_count() const noexcept { return m_block_count; }
    const double* outputs() const noexcept { return m_buffer.get(); }
    int32_t output_count() const noexcept { return m_output_count; }

    // Outputs that n more inputs give, and inputs until m more outputs, from the present state.
    int32_t output_length(int32_t n) const noexcept;
    int32_t input_length(int32_t m) const noexcept;
    int32_t nominal_output_length(int32_t n) const noexcept;
    int32_t nominal_input_length(int32_t m) const noexcept;
    void reset() noexcept;

    // One output of a cycle: its input, counted from the cycle's first, and its phase's coefficients' offset.
    struct cycle_entry
    {
        int32_t input;
        int32_t offset;
    };

private:
    double* history() const noexcept { return m_buffer.get() + m_area; }
    size_t buffer_size() const noexcept;
    void allocate_scratch();

    int32_t m_up;
    int32_t m_down;
    uint32_t m_write_position = 0;
    int32_t m_countdown;
    int32_t m_output_count = 0;
    int32_t m_area;
    int32_t m_taps;
    int32_t m_stride;
    uint32_t m_history_mask;
    int32_t m_capacity;
    int32_t m_block_count = 0;
    // From each countdown 1 .. M, the next L outputs, which take M inputs.
    cycle_entry m_cycles[9][9] = {};
    // The AVX2 kernel, where the processor tier allows it.
    bool m_wide;
    std::unique_ptr<double[]> m_buffer;
    // The block newest first, then the history before it: every output's window is one contiguous run.
    std::unique_ptr<double[]> m_staging;
    std::unique_ptr<double[]> m_block;
};

// Single-stage cores chained, for the large factors between the 44.1 kHz and 8 kHz families.
class src_multi_stage_core
{
public:
    struct stage
    {
        int32_t up;
        int32_t down;
    };
    src_multi_stage_core(int32_t up, int32_t down, array_const_ref<stage> stages);

    int32_t up() const noexcept { return m_up; }
    int32_t down() const noexcept { return m_down; }
    int32_t block_capacity() const noexcept { return m_stages.front().block_capacity(); }
    // As src_core_optimized::process; every stage takes the whole block of the stage before.
    void process(const double* x, int32_t n) noexcept;
    const double* block_outputs() const noexcept { return m_stages.back().block_outputs(); }
    int32_t block_output_count() const noexcept { return m_stages.back().block_output_count(); }
    const double* outputs() const noexcept { return m_outputs.data(); }
    int32_t output_count() const noexcept { return int32_t(m_outputs.size()); }
    int32_t output_length(int32_t n) const noexcept;
    int32_t input_length(int32_t m) const noexcept;
    int32_t nominal_output_length(int32_t n) const noexcept;
    int32_t nominal_input_length(int32_t m) const noexcept;
    void reset() noexcept;

private:
    int32_t m_up;
    int32_t m_down;
    std::vector<double> m_outputs;
    std::vector<src_core_optimized> m_stages;
};

// L/M = output rate / input rate in lowest terms.
struct resampling_ratio
{
    int32_t up = 1;
    int32_t down = 1;

    // Both rates must be non-zero.
    static resampling_ratio of(int32_t output_rate, int32_t input_rate) noexcept;
    // The output part in the high 32 bits.
    uint64_t packed() const noexcept { return uint64_t(uint32_t(up)) << 32 | uint32_t(down); }
    string text() const;
    bool operator==(const resampling_ratio&) const = default;
};

// The owner of one converter; the shared pass-through instance is never deleted.
class sample_rate_converter
{
public:
    class abstract_concept
    {
    public:
        virtual ~abstract_concept() = default;
        // Empty for the shared pass-through instance.
        virtual auto_ptr<abstract_concept> clone() const = 0;
        virtual resampling_ratio ratio() const noexcept = 0;
        virtual int32_t output_length(int32_t n) const noexcept = 0;
        virtual int32_t input_length(int32_t n) const noexcept = 0;
        virtual int32_t nominal_output_length(int32_t n) const noexcept = 0;
        virtual int32_t nominal_input_length(int32_t n) const noexcept = 0;
        virtual void reset() noexcept = 0;
        // Consumes the whole input; outputs that do not fit are lost, except the last input's, kept pending.
        virtual int32_t process(array_ref<double> output, array_const_ref<double> input) = 0;
        virtual int32_t process(array_ref<float> output, array_const_ref<float> input) = 0;
        virtual int32_t process(array_ref<int16_t> output, array_const_ref<int16_t> input) = 0;
    };

    template <typename Core>
    class src;

    // The converter for the ratio: a single-stage one, a multi-stage one from the plan, else pass-through.
    explicit sample_rate_converter(resampling_ratio r);
    ~sample_rate_converter();
    sample_rate_converter(const sample_rate_converter&) = delete;
    sample_rate_converter& operator=(const sample_rate_converter&) = delete;

    static abstract_concept& one_to_one() noexcept;
    bool shared() const noexcept { return m_concept == &one_to_one(); }
    abstract_concept& implementation() const noexcept { return *m_concept; }

    resampling_ratio ratio() const noexcept { return m_concept->ratio(); }
    int32_t output_length(int32_t n) const noexcept { return m_concept->output_length(n); }
    int32_t input_length(int32_t n) const noexcept { return m_concept->input_length(n); }
    void reset() noexcept { m_concept->reset(); }
    int32_t convert(array_ref<int16_t> output, array_const_ref<int16_t> input)
    {
        return m_concept->process(output, input);
    }

private:
    abstract_concept* m_concept;
};
} // namespace qor::dsp
