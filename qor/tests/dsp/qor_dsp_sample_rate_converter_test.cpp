/*
 * Exercises the streaming sample rate converter: ratio reduction, filter layout, output counts,
 * state across calls and sound quality. Much of it compares converters with each other: one run in
 * a single block gives the expected samples, and others fed in pieces, with too little room, after
 * a reset or from a clone must reproduce them. A converter carries its filter history, position
 * and pending outputs from call to call, so the order of calls on one object matters. The last
 * tests use the double interface to compare kernels bit by bit and to measure a tone.
 */
#include "dsp/qor_dsp_sample_rate_converter.h"

#include "core/qor_cpu_features.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace
{
using qor::dsp::sample_rate_converter;
using ratio = qor::dsp::resampling_ratio;

// Labels failure messages with the ratio, such as "80/441".
std::string text(const ratio& r)
{
    return std::to_string(r.up) + "/" + std::to_string(r.down);
}

// The fixed seed makes a run repeatable, and two calls with the same length and seed give the same
// block. The range of 20000 either way leaves headroom below the 16-bit limits, so filter
// overshoot is less likely to clip.
std::vector<int16_t> noise(size_t n, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(-20000, 20000);
    std::vector<int16_t> out(n);
    for (int16_t& x : out)
        x = int16_t(value(random));
    return out;
}

// Sizes the buffer by asking the converter what this input will yield in its present state, then
// trims it to the count really written. The converter is not reset, so a second call continues the
// same stream, which later tests depend on.
std::vector<int16_t> convert_whole(sample_rate_converter& converter, const std::vector<int16_t>& input)
{
    std::vector<int16_t> out(size_t(converter.output_length(int32_t(input.size()))));
    const int32_t n = converter.convert({out.data(), int32_t(out.size())}, {input.data(), int32_t(input.size())});
    out.resize(size_t(n));
    return out;
}

TEST(qor_dsp_sample_rate_converter, RatioIsReducedAndWritten)
{
    EXPECT_EQ(ratio::of(48000, 16000), (ratio{3, 1}));
    // The output rate comes first and the input rate second. The common divisor here is 100, so
    // 8000 and 44100 become 80 and 441.
    EXPECT_EQ(ratio::of(8000, 44100), (ratio{80, 441}));
    EXPECT_EQ(ratio::of(48000, 44100), (ratio{160, 147}));
    EXPECT_EQ(ratio::of(8000, 8000), (ratio{1, 1}));
    EXPECT_EQ(ratio::of(48000, 16000).text(), "3/1");
    // The up factor occupies the high 32 bits and the down factor the low 32.
    EXPECT_EQ((ratio{80, 441}).packed(), (uint64_t(80) << 32) | 441);
}

TEST(qor_dsp_sample_rate_converter, StageLayoutFollowsTheFactor)
{
    // Going down by 3 takes three times the taps of going up by 3, 72 against 24. The history
    // lengths expected here are the next powers of two above them, 32 and 128.
    const qor::dsp::src_core_optimized up(3, 1);
    EXPECT_EQ(up.taps_per_phase(), 24);
    EXPECT_EQ(up.history_length(), 32);
    const qor::dsp::src_core_optimized down(1, 3);
    EXPECT_EQ(down.taps_per_phase(), 72);
    EXPECT_EQ(down.history_length(), 128);
    // Every phase of the prototype has a DC gain close to one.
    for (int32_t phase = 0; phase < 3; ++phase) {
        // The sum of a phase's coefficients is the gain it gives a constant input. If the phases
        // differed noticeably, a constant signal would come out with a ripple that repeats every
        // three outputs.
        double sum = 0;
        for (int32_t k = 0; k < up.taps_per_phase(); ++k)
            sum += up.coefficients(phase)[k];
        EXPECT_NEAR(sum, 1.0, 1e-2) << phase;
    }
}

TEST(qor_dsp_sample_rate_converter, OutputsPerInputSample)
{
    struct row
    {
        ratio r;
        std::vector<int32_t> outputs; // per successive input sample
    };
    // The counts show when outputs fall due. At 1/3 the first input gives one at once and then
    // each third input does, so seven inputs give three. At 3/2 the inputs alternate between one
    // and two outputs, so four inputs give six.
    const row rows[] = {
        {{3, 1}, {3, 3, 3, 3}},
        {{1, 3}, {1, 0, 0, 1, 0, 0, 1}},
        {{3, 2}, {1, 2, 1, 2}},
    };
    for (const row& row : rows) {
        sample_rate_converter converter(row.r);
        for (size_t i = 0; i < row.outputs.size(); ++i) {
            // One converter takes the inputs of a row one at a time, so the counts depend on the
            // position it keeps between calls.
            int16_t in = 1000;
            int16_t out[8];
            EXPECT_EQ(converter.convert({out, 8}, {&in, 1}), row.outputs[i]) << text(row.r) << " input " << i;
        }
    }
    sample_rate_converter down(ratio{1, 3});
    // On a fresh 1/3 converter the first output needs input 1 and the second needs input 4, as in
    // the row above, so two outputs cost four inputs and not six.
    EXPECT_EQ(down.output_length(1), 1);
    EXPECT_EQ(down.input_length(2), 4);
}

TEST(qor_dsp_sample_rate_converter, PassThroughForOneToOneAndUnplannedFactors)
{
    sample_rate_converter same(ratio{1, 1});
    EXPECT_TRUE(same.shared());
    // The addresses are compared: a 1/1 converter refers to the common pass-through object instead
    // of owning an implementation.
    EXPECT_EQ(&same.implementation(), &sample_rate_converter::one_to_one());
    // The pass-through gives an empty clone, so code that clones an implementation has to check
    // the result before using it.
    EXPECT_FALSE(same.implementation().clone());
    // A factor without a plan is not refused. It falls back to the pass-through, so 100 samples
    // come back as the same 100 samples and the rate does not change.
    sample_rate_converter unplanned(ratio{24, 5});
    EXPECT_TRUE(unplanned.shared());
    const std::vector<int16_t> input = noise(100, 1);
    EXPECT_EQ(convert_whole(unplanned, input), input);
    sample_rate_converter planned(ratio{80, 441});
    EXPECT_FALSE(planned.shared());
    EXPECT_EQ(planned.ratio(), (ratio{80, 441}));
}

TEST(qor_dsp_sample_rate_converter, SixteenBitScaling)
{
    // The scale is 32768 in both directions. 1.0 would become 32768 and is clipped to 32767, and
    // -1.5 would become -49152 and is clipped to -32768.
    EXPECT_EQ(qor::dsp::sample_to_double(-32768), -1.0);
    EXPECT_EQ(qor::dsp::sample_from_double(1.0), 32767);
    EXPECT_EQ(qor::dsp::sample_from_double(-1.5), -32768);
    // Halves round away from zero: -0.5 gives -1 and 0.5 gives 1, while 0.49 gives 0.
    EXPECT_EQ(qor::dsp::sample_from_double(-0.5 / 32768), -1);
    EXPECT_EQ(qor::dsp::sample_from_double(0.5 / 32768), 1);
    EXPECT_EQ(qor::dsp::sample_from_double(0.49 / 32768), 0);
}

// The pull pattern: input_length(n) inputs give at least n outputs, one fewer does not.
TEST(qor_dsp_sample_rate_converter, CountsMatchWhatProcessGives)
{
    const ratio ratios[] = {{3, 1}, {1, 3}, {3, 2}, {6, 1}, {1, 6}, {80, 441}, {160, 147}, {441, 80}, {147, 160}};
    for (const ratio& r : ratios) {
        sample_rate_converter converter(r);
        const std::vector<int16_t> input = noise(50, 3);
        std::vector<int16_t> sink(4096);
        // Seven inputs move the converter away from its starting position, so the counts below are
        // checked in mid-stream. The sink is large enough for everything they yield, so nothing
        // stays pending.
        converter.convert({sink.data(), int32_t(sink.size())}, {input.data(), 7});
        for (int32_t wanted : {1, 2, 17, 160}) {
            // Work on a clone, because processing would advance the converter itself, and the
            // check with one input fewer below must see the same starting state.
            auto probe = converter.implementation().clone();
            const int32_t need = probe->input_length(wanted);
            std::vector<int16_t> more = noise(size_t(need), 4);
            std::vector<int16_t> out(size_t(probe->output_length(need)));
            ASSERT_GE(out.size(), size_t(wanted)) << text(r);
            // The prediction has to be exact: process must fill precisely the number of outputs
            // that output_length announced.
            EXPECT_EQ(probe->process(qor::array_ref<int16_t>(out.data(), int32_t(out.size())),
                                     qor::array_const_ref<int16_t>(more.data(), need)),
                      int32_t(out.size()))
                << text(r);
            // When no input is needed there is no smaller count to try, and need - 1 would be
            // negative.
            if (need > 0) {
                EXPECT_LT(converter.output_length(need - 1), wanted) << text(r);
            }
        }
        sample_rate_converter fresh(r);
        // The nominal lengths describe a converter at its start, so they are compared with a fresh
        // one and not with the advanced one above.
        EXPECT_EQ(fresh.implementation().nominal_output_length(100), fresh.output_length(100)) << text(r);
        EXPECT_EQ(fresh.implementation().nominal_input_length(100), fresh.input_length(100)) << text(r);
    }
}

TEST(qor_dsp_sample_rate_converter, AnyBlockSplitEqualsOneBlockAndResetEqualsFresh)
{
    const ratio ratios[] = {{3, 2}, {1, 6}, {80, 441}, {441, 80}, {147, 160}};
    const std::vector<int16_t> input = noise(3000, 9);
    for (const ratio& r : ratios) {
        sample_rate_converter whole(r);
        const std::vector<int16_t> expected = convert_whole(whole, input);
        sample_rate_converter split(r);
        std::mt19937 random(5);
        std::vector<int16_t> got;
        for (size_t at = 0; at < input.size();) {
            // Block sizes run from 0 to 96. A size of 0 leaves the position where it is, which
            // also checks that an empty block disturbs nothing.
            const size_t n = std::min(input.size() - at, size_t(random() % 97));
            std::vector<int16_t> out(size_t(split.output_length(int32_t(n))));
            const int32_t written = split.convert({out.data(), int32_t(out.size())}, {input.data() + at, int32_t(n)});
            got.insert(got.end(), out.begin(), out.begin() + written);
            at += n;
        }
        EXPECT_EQ(got, expected) << text(r);
        // The reset must clear the history and position left by 3000 samples; otherwise the start
        // of the second run would differ from the first.
        whole.reset();
        EXPECT_EQ(convert_whole(whole, input), expected) << text(r);
    }
}

// A small output block keeps the last input's outputs pending for the next call.
TEST(qor_dsp_sample_rate_converter, PendingOutputsSurviveASmallBlock)
{
    sample_rate_converter converter(ratio{3, 1});
    const int16_t in[] = {1000};
    int16_t first[2];
    // One input at 3/1 makes three outputs. Two fit, and the third stays pending: output_length(0)
    // then reports 1, and one more output needs no input.
    EXPECT_EQ(converter.convert({first, 2}, {in, 1}), 2);
    EXPECT_EQ(converter.output_length(0), 1);
    EXPECT_EQ(converter.input_length(1), 0);
    int16_t rest[4];
    // An empty input is how a caller collects pending outputs without moving the stream on.
    EXPECT_EQ(converter.convert({rest, 4}, {}), 1);
    sample_rate_converter reference(ratio{3, 1});
    int16_t all[3];
    reference.convert({all, 3}, {in, 1});
    EXPECT_EQ(first[0], all[0]);
    EXPECT_EQ(first[1], all[1]);
    EXPECT_EQ(rest[0], all[2]);
}

// Long blocks run in pieces: a short output keeps the leading outputs, loses the rest but the last input's,
// and a clone taken there goes on as the original does.
TEST(qor_dsp_sample_rate_converter, ShortOutputOfALongBlockKeepsTheLastInputsRest)
{
    const ratio ratios[] = {{3, 1}, {1, 6}, {160, 147}, {147, 160}, {441, 80}};
    const std::vector<int16_t> input = noise(700, 11);
    const std::vector<int16_t> tail = noise(300, 12);
    for (const ratio& r : ratios) {
        sample_rate_converter whole(r);
        const std::vector<int16_t> expected = convert_whole(whole, input);
        // Deliberately run on the same converter without a reset, so this is the continuation
        // after input and not a fresh start.
        const std::vector<int16_t> expected_tail = convert_whole(whole, tail);
        sample_rate_converter shorter(r);
        const std::vector<int16_t> first(input.begin(), input.end() - 1);
        // Counts the outputs due before the last input. Those from this index on belong to the
        // last input, and they are the ones a short block may leave pending.
        const size_t before_last = convert_whole(shorter, first).size();
        // The first room is a single output short, the second is far too small for the whole
        // block.
        for (size_t room : {expected.size() - 1, size_t(10)}) {
            sample_rate_converter converter(r);
            std::vector<int16_t> out(room);
            ASSERT_EQ(converter.convert({out.data(), int32_t(room)}, {input.data(), int32_t(input.size())}),
                      int32_t(room))
                << text(r);
            EXPECT_EQ(out, std::vector<int16_t>(expected.begin(), expected.begin() + std::ptrdiff_t(room))) << text(r);
            // Taken before the pending outputs are collected, so the clone still holds them while
            // the original delivers them on the next line but one.
            auto copy = converter.implementation().clone();
            std::vector<int16_t> rest(expected.size());
            const int32_t pending = converter.convert({rest.data(), int32_t(rest.size())}, {});
            // At 3/1, 700 inputs make 2100 outputs, and 2097 are due before the last input. With
            // room for 2099 the pending output is number 2099, so one is left; with room for 10,
            // outputs 10 to 2096 are lost and the last three are left. If the last input makes no
            // output, before_last equals the full size and nothing is pending.
            const size_t kept = std::max(room, before_last);
            ASSERT_EQ(size_t(pending), expected.size() - kept) << text(r) << " room " << room;
            EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + pending, expected.begin() + std::ptrdiff_t(kept)))
                << text(r);
            std::vector<int16_t> from_original(4096);
            std::vector<int16_t> from_copy(4096);
            copy->process(qor::array_ref<int16_t>(from_copy.data(), int32_t(from_copy.size())),
                          qor::array_const_ref<int16_t>(tail.data(), int32_t(tail.size())));
            const int32_t n = converter.convert({from_original.data(), int32_t(from_original.size())},
                                                {tail.data(), int32_t(tail.size())});
            ASSERT_EQ(size_t(n), expected_tail.size()) << text(r);
            from_original.resize(size_t(n));
            EXPECT_EQ(from_original, expected_tail) << text(r);
            // The clone first delivers its pending outputs and then the tail's, so its tail starts
            // at index pending, while the original's starts at 0.
            EXPECT_TRUE(std::equal(from_copy.begin() + pending, from_copy.begin() + pending + n, expected_tail.begin()))
                << text(r);
        }
    }
}

// The AVX2 kernel and the portable one give the same bits.
TEST(qor_dsp_sample_rate_converter, EveryTierGivesTheSameBits)
{
    const ratio ratios[] = {{3, 1}, {1, 6}, {8, 9}, {9, 2}, {160, 147}, {147, 160}, {1, 24}, {441, 80}};
    std::vector<double> input(2000);
    std::mt19937 random(21);
    std::uniform_real_distribution<double> value(-0.9, 0.9);
    for (double& x : input)
        x = value(random);
    for (const ratio& r : ratios) {
        // Uses the double interface, because rounding to 16 bits would hide small differences
        // between kernels.
        auto convert = [&](sample_rate_converter& converter) {
            std::vector<double> out(size_t(converter.output_length(int32_t(input.size()))));
            const int32_t n =
                converter.implementation().process(qor::array_ref<double>(out.data(), int32_t(out.size())),
                                                   qor::array_const_ref<double>(input.data(), int32_t(input.size())));
            out.resize(size_t(n));
            return out;
        };
        sample_rate_converter active(r);
        const std::vector<double> wide = convert(active);
        // The cap lasts until the end of the loop body, so the active converter of the next ratio
        // is built and run without it. The wide result must therefore be computed before this
        // line.
        const qor::hidden::scoped_tier_cap cap(qor::hidden::cpu_tier::portable);
        sample_rate_converter portable(r);
        const std::vector<double> narrow = convert(portable);
        ASSERT_EQ(wide.size(), narrow.size()) << text(r);
        // Compares bytes and not values, so even a zero of the other sign counts as a difference.
        EXPECT_EQ(0, std::memcmp(wide.data(), narrow.data(), wide.size() * sizeof(double))) << text(r);
    }
}

// A tone inside both bands comes out at the same amplitude and nearly nothing else.
TEST(qor_dsp_sample_rate_converter, ToneKeepsItsAmplitudeAndPurity)
{
    struct row
    {
        int32_t from;
        int32_t to;
    };
    const row rows[] = {{8000, 48000}, {48000, 8000}, {44100, 48000}, {48000, 44100}, {8000, 44100}, {16000, 8000}};
    // Below half of the lowest rate in the table, 8000 / 2 = 4000, so the tone fits the band on
    // both sides of each conversion.
    const double frequency = 1000;
    for (const row& row : rows) {
        sample_rate_converter converter(ratio::of(row.to, row.from));
        // One second of input, so the output count should be close to the target rate itself.
        std::vector<double> input(size_t(row.from));
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = 0.5 * std::sin(2 * std::numbers::pi * frequency * double(i) / row.from);
        std::vector<double> out(size_t(converter.output_length(int32_t(input.size()))));
        const int32_t n =
            converter.implementation().process(qor::array_ref<double>(out.data(), int32_t(out.size())),
                                               qor::array_const_ref<double>(input.data(), int32_t(input.size())));
        ASSERT_NEAR(n, row.to, 2);
        // Skip the filter's start-up, then fit a sine of the known frequency.
        const size_t begin = size_t(row.to / 10);
        // Uses the count written, so unused room at the end of the buffer cannot enter the sums.
        const size_t end = size_t(n);
        double c = 0;
        double s = 0;
        double energy = 0;
        for (size_t i = begin; i < end; ++i) {
            const double phase = 2 * std::numbers::pi * frequency * double(i) / row.to;
            // The filter delays the tone by an unknown phase, so it is correlated with both cosine
            // and sine. For an amplitude A over many periods, the root of c * c + s * s comes to
            // about A * count / 2, whatever the phase, which is why the amplitude below has a
            // factor of 2.
            c += out[i] * std::cos(phase);
            s += out[i] * std::sin(phase);
            energy += out[i] * out[i];
        }
        const double count = double(end - begin);
        const double amplitude = 2 * std::sqrt(c * c + s * s) / count;
        EXPECT_NEAR(amplitude, 0.5, 0.01) << row.from << " -> " << row.to;
        // A sine of amplitude A has a mean square of A * A / 2, so 0.5 gives 0.125 a sample. The
        // ratio to the total energy leaves less than a thousandth for noise, images and
        // distortion.
        const double tone_energy = amplitude * amplitude / 2 * count;
        EXPECT_GT(tone_energy / energy, 0.999) << row.from << " -> " << row.to;
    }
}
} // namespace
