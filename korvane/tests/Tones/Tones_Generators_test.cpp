// The tone generators sample by sample against what their recurrences, segments, ramps and envelopes must give,
// their spectra against the frequencies they are built for (a DTMF digit against sox's), and any block size against
// one large block.
#include "Tones/ToneGenerator_Base.h"

#include "AudioFiles_TestTone.h"
#include "Tones_TestSpectrum.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"

#include "codecs/CodecSaturating.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace ToneGenerator;
using Tones::test::peaks;

// One value for ever.
class Constant final : public Base
{
public:
    // The value is narrowed to 16 bits, so it must lie within -32768 to 32767 to come out as
    // given. The rate handed to the base has no influence on the samples.
    explicit Constant(int32_t value) : Base(8000), mValue(int16_t(value)) {}

    int16_t nextSample() override { return mValue; }

private:
    int16_t mValue;
};

// Puts the new generator straight into an owning pointer, ready for add() or addSegment(). A test
// that must still reach the child afterwards creates it by hand and keeps a raw pointer beside the
// owner.
template <typename Generator, typename... Arguments>
qor::auto_ptr<Base> make(Arguments... arguments)
{
    return qor::auto_ptr<Base>(new Generator(arguments...));
}

// Takes the next count samples, so a second call goes on where the first one stopped. The returned
// count must be the full one even from a generator that has run out, since silence counts as
// samples too.
std::vector<int16_t> generated(Base& generator, int32_t count)
{
    std::vector<int16_t> out(static_cast<size_t>(count));
    EXPECT_EQ(generator.generate(out.data(), count), count);
    return out;
}

// Works on its own copy of the buffer, so the caller's samples stay as they were and the sum comes
// back as the result.
std::vector<int16_t> mixed(Base& generator, std::vector<int16_t> into)
{
    EXPECT_EQ(generator.mix(into.data(), int32_t(into.size())), int32_t(into.size()));
    return into;
}

// Computed in 32 bits because two neighbours can lie up to 65535 apart. Fewer than two samples
// give 0.
int32_t largestStep(const std::vector<int16_t>& samples)
{
    int32_t largest = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        largest = std::max(largest, std::abs(int32_t(samples[i]) - samples[i - 1]));
    return largest;
}

TEST(ToneGenerators, RecurentSineFollowsItsRecurrence)
{
    // The extremes are not symmetric about 0: a 440 Hz tone asked for at 2500 reaches down to
    // -2537 but up to 2487 only. The amplitude is therefore no strict bound on the samples, which
    // is why tones near full scale have to be clipped.
    const struct
    {
        float rate;
        float frequency;
        float amplitude;
        std::vector<int16_t> first;
        int16_t lowest;
        int16_t highest;
    } cases[] = {
        {8000, 440, 2500, {-2207, -1656, -913, -64, 788}, -2537, 2487},
        // No frequency: the constant negative amplitude.
        {8000, 0, 1000, {-1000, -1000, -1000, -1000, -1000}, -1000, -1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frequency);
        RecurentSine sine(c.rate, c.frequency, c.amplitude);
        const std::vector<int16_t> second = generated(sine, int32_t(c.rate));
        // The first samples rest on the platform's sin and cos: within one unit.
        for (size_t i = 0; i < c.first.size(); ++i)
            EXPECT_NEAR(second[i], c.first[i], 1) << i;
        EXPECT_NEAR(*std::min_element(second.begin(), second.end()), c.lowest, 1);
        EXPECT_NEAR(*std::max_element(second.begin(), second.end()), c.highest, 1);
    }
}

TEST(ToneGenerators, RecurentSinePeaksAtItsFrequencyAtEveryRate)
{
    for (const float rate : {8000.0f, 11025.0f, 16000.0f, 22050.0f, 32000.0f, 44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        RecurentSine built(rate, 440, 8000);
        // Starts at 8000 Hz and is moved before its first sample. If setSampleRate() kept the old
        // coefficients, the tone at 48000 Hz would come out at 440 * 48000 / 8000 = 2640 Hz.
        RecurentSine moved(8000, 440, 8000);
        moved.setSampleRate(rate);
        for (RecurentSine* sine : {&built, &moved}) {
            const std::vector<double> peak = peaks(generated(*sine, int32_t(rate)), rate, 1);
            // An assertion that ends the test, because the next line reads the first element.
            ASSERT_EQ(peak.size(), 1u);
            EXPECT_NEAR(peak[0], 440, 2);
        }
    }
}

TEST(ToneGenerators, FullScaleTonesClipInsteadOfWrapping)
{
    // Wrapping turns an overshoot into a jump across the whole range; clipping keeps every step a sine's.
    const float minusTenthDb = 32767 * std::pow(10.0f, -0.1f / 20);
    const struct
    {
        const char* label;
        float amplitude;
        float frequency;
    } sines[] = {{"0 dB", 32767, 440}, {"-0.1 dB", minusTenthDb, 440}, {"-0.1 dB at 1336 Hz", minusTenthDb, 1336}};
    for (const auto& c : sines) {
        SCOPED_TRACE(c.label);
        RecurentSine sine(8000, c.frequency, c.amplitude);
        const std::vector<int16_t> samples = generated(sine, 8000);
        // The lower limit itself must be reached, which proves that the tone was driven into
        // clipping and that the step check below is not passing on an undisturbed sine.
        EXPECT_EQ(*std::min_element(samples.begin(), samples.end()), -32768);
        const double w = 2 * 3.14159265358979 * c.frequency / 8000;
        // A sine of amplitude A that advances by w radians a sample moves by at most A * w. At 440
        // Hz and full scale w is 0.3456, which gives about 11324, or 11552 with the margin for
        // overshoot and rounding. A wrapped sample would jump by some 65000.
        EXPECT_LE(largestStep(samples), c.amplitude * w * 1.02 + 2);
    }

    // Two sines at 20000 overshoot together; their sum is exact wherever it fits and held where it does not.
    for (const char digit : {'1', '5', 'D'}) {
        SCOPED_TRACE(digit);
        // The amplitude belongs to each component and not to their sum, so the two can reach about
        // 40000 together while neither clips alone. That lets the separately generated sines below
        // serve as exact parts of the expected sum.
        DTMF dtmf(digit, 20000, 8000);
        RecurentSine low(8000, DTMF::frequencies(digit).low, 20000);
        RecurentSine high(8000, DTMF::frequencies(digit).high, 20000);
        const std::vector<int16_t> samples = generated(dtmf, 8000);
        const std::vector<int16_t> lows = generated(low, 8000);
        const std::vector<int16_t> highs = generated(high, 8000);
        int32_t clipped = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            // The two samples are added as int, so the sum is still whole when sat16 limits it.
            ASSERT_EQ(samples[i], CodecSaturating::sat16(lows[i] + highs[i])) << i;
            clipped += std::abs(lows[i] + highs[i]) > 32767;
        }
        // Without a sample beyond the limit the comparison above would say nothing about clipping.
        EXPECT_GT(clipped, 0);
    }
}

TEST(ToneGenerators, CompoundSumsHoldToSixteenBits)
{
    // The column "generated" is what the compound gives by itself, "mixed" what it leaves in a
    // buffer that held "mixedInto", with no envelope set. A compound without children generates 0
    // and leaves the buffer alone.
    const struct
    {
        std::vector<int16_t> children;
        int16_t mixedInto;
        int16_t generated;
        int16_t mixed;
    } cases[] = {
        {{30000, 30000}, 0, 32767, 32767},
        {{-30000, -30000}, 0, -32768, -32768},
        // A sum that fits is exact however far its parts overshoot on the way.
        {{30000, 30000, -30000}, 0, 30000, 30000},
        {{30000, 30000}, -30000, 32767, 30000},
        {{20000}, 20000, 20000, 32767},
        {{}, 1234, 0, 1234},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.children));
        Compound compound;
        for (const int16_t value : c.children)
            compound.add(make<Constant>(value));
        EXPECT_EQ(compound.nextSample(), c.generated);
        EXPECT_EQ(generated(compound, 3), std::vector<int16_t>(3, c.generated));
        // Without an envelope the buffer takes part in the one wide sum: -30000 + 30000 + 30000 is
        // 30000, although the children alone would have been held at 32767.
        EXPECT_EQ(mixed(compound, std::vector<int16_t>(3, c.mixedInto)), std::vector<int16_t>(3, c.mixed));
        // With an envelope the compound mixes through its own block.
        compound.mFadeOutStep = 1e-9f;
        EXPECT_EQ(mixed(compound, std::vector<int16_t>(3, c.mixedInto)),
                  std::vector<int16_t>(3, CodecSaturating::add(c.mixedInto, c.generated)));
    }
}

TEST(ToneGenerators, PeriodicPlacesItsSegmentsAtItsRate)
{
    Periodic periodic(8000, 0);
    // The periodic takes ownership below; this raw pointer stays valid while the periodic lives
    // and lets the test read the child's rate later.
    RecurentSine* sine = new RecurentSine(8000, 440, 1000);
    // Lengths are in milliseconds and are turned into samples at the periodic's rate: 2000 ms at
    // 8000 Hz are 16000 samples, and the 500 ms that follow are 4000.
    periodic.addSegment(make<Silence>(), 2000);
    periodic.addSegment(qor::auto_ptr<Base>(sine), 500);
    EXPECT_EQ(periodic.segmentEnd(0), 16000);
    EXPECT_EQ(periodic.cycleLength(), 20000);
    // Stops 1000 samples into the sine's segment, so that the change of rate below happens in the
    // middle of a segment.
    std::vector<int16_t> first = generated(periodic, 17000);
    EXPECT_EQ(std::count(first.begin(), first.begin() + 16000, 0), 16000);
    EXPECT_NE(first[16000], 0);
    EXPECT_EQ(periodic.position(), 17000);

    // The place in the cycle is kept in time, not in samples: position 17000 at 8000 Hz is 2.125
    // s, which is 34000 at 16000 Hz. Segment bounds scale alike, and the new rate is passed on to
    // the children.
    periodic.setSampleRate(16000);
    EXPECT_EQ(periodic.segmentStart(1), 32000);
    EXPECT_EQ(periodic.cycleLength(), 40000);
    EXPECT_EQ(periodic.position(), 34000);
    EXPECT_EQ(sine->sampleRate(), 16000);
    // The rest of the sine's segment, then the silence again.
    const std::vector<int16_t> rest = generated(periodic, 7000);
    // Of the cycle's 40000 samples 6000 are left after position 34000. Not all of them need be
    // different from 0, since a sine may round to 0 where it crosses the axis.
    EXPECT_GT(std::count_if(rest.begin(), rest.begin() + 6000, [](int16_t s) { return s != 0; }), 5900);
    EXPECT_EQ(std::count(rest.begin() + 6000, rest.end(), 0), 1000);

    // The recording warning: half a second of 1400 Hz, then fifteen seconds of silence.
    Phone::RecorderWarning warning(1000, 8000);
    // 500 ms and 15000 ms at 8000 Hz are 4000 and 120000 samples.
    EXPECT_EQ(warning.cycleLength(), 124000);
    const std::vector<int16_t> cycle = generated(warning, 124000);
    EXPECT_NEAR(peaks(std::vector<int16_t>(cycle.begin(), cycle.begin() + 4000), 8000, 1)[0], 1400, 2);
    EXPECT_EQ(std::count(cycle.begin() + 4000, cycle.end(), 0), 120000);
}

TEST(ToneGenerators, RampsShapeEverySegment)
{
    // Two segments of 400 samples at 8000 Hz with ramps of 125, played twice in one block.
    Periodic periodic(8000, 125);
    periodic.addSegment(make<Constant>(10000), 50);
    periodic.addSegment(make<Constant>(-8000), 50);
    const std::vector<int16_t> out = generated(periodic, 1600);
    const struct
    {
        // The gain is the smallest of the offset, the distance to the segment's end and 125.
        // Offset 276 is 124 samples before the end and gives 124; the last sample has 1, and the
        // next segment then starts from 0.
        int32_t offset;
        // Of the segment's value, in 125ths.
        int32_t gain;
    } ramp[] = {{0, 0}, {1, 1}, {62, 62}, {125, 125}, {200, 125}, {275, 125}, {276, 124}, {399, 1}};
    // Starts 800 and 1200 are the second cycle, which must be shaped exactly like the first within
    // the same block.
    for (int32_t start = 0; start < 1600; start += 400) {
        const int32_t value = (start / 400) % 2 == 0 ? 10000 : -8000;
        for (const auto& r : ramp)
            EXPECT_EQ(out[size_t(start + r.offset)], value * r.gain / 125) << start << " + " << r.offset;
    }

    // With ramps the periodic's own envelope applies; without them only the children's envelopes do.
    for (const int32_t rampSamples : {0, 125}) {
        SCOPED_TRACE(rampSamples);
        Periodic shaped(8000, rampSamples);
        qor::auto_ptr<Base> child = make<Constant>(10000);
        // A gain is stepped before it is applied: from 0 with a step of 0.5 the child's first
        // sample has gain 0.5 and gives 5000, the second has reached 1. These fields are set
        // before the child is moved into the periodic.
        child->mFadeInGain = 0;
        child->mFadeInStep = 0.5f;
        shaped.addSegment(std::move(child), 1000);
        shaped.mFadeOutGain = 0.5f;
        // With ramps the first sample is 0 through the ramp, and by the second the fade-out has
        // gone from 0.5 through 0.25 to 0, so nothing is heard. Without ramps these two fields
        // have no effect on the samples.
        shaped.mFadeOutStep = 0.25f;
        const std::vector<int16_t> samples = generated(shaped, 4);
        if (rampSamples == 0)
            EXPECT_EQ(samples, (std::vector<int16_t>{5000, 10000, 10000, 10000}));
        else
            EXPECT_EQ(samples, (std::vector<int16_t>{0, 0, 0, 0}));
    }
}

TEST(ToneGenerators, RepeatFallsSilentAfterItsLimit)
{
    // Each cycle is 160 samples, two segments of 80. The blocks end beyond the limit (200), across
    // cycle bounds (7), on them (160) and after each sample (1); the count of sounding samples
    // must not depend on it. A limit of -1 never ends.
    const struct
    {
        int32_t limit;
        int32_t block;
        bool throughNextSample;
        int32_t sounding;
    } cases[] = {
        {1, 200, false, 160}, {1, 7, false, 160}, {2, 160, false, 320},
        {3, 1, false, 480},   {1, 1, true, 160},  {-1, 500, false, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " cycles in blocks of " + std::to_string(c.block));
        Repeat repeat(8000, 0);
        repeat.addSegment(make<Constant>(1000), 10);
        repeat.addSegment(make<Constant>(2000), 10);
        repeat.mLimit = c.limit;
        std::vector<int16_t> out;
        while (out.size() < 2000) {
            if (c.throughNextSample) {
                out.push_back(repeat.nextSample());
                continue;
            }
            const std::vector<int16_t> block = generated(repeat, c.block);
            out.insert(out.end(), block.begin(), block.end());
        }
        // Blocks of 7 run on to 2002 samples, so the surplus is cut off before counting.
        out.resize(2000);
        EXPECT_EQ(std::count(out.begin(), out.begin() + c.sounding, 0), 0);
        EXPECT_EQ(std::count(out.begin() + c.sounding, out.end(), 0), 2000 - c.sounding);
        // The count stops at the limit however much more is asked for. An endless repeat does not
        // count at all, although 12 full cycles have gone by here.
        EXPECT_EQ(repeat.cyclesDone(), c.limit == -1 ? 0 : c.limit);
    }

    // A reset counts the cycle it breaks off.
    Repeat repeat(8000, 0);
    repeat.addSegment(make<Constant>(1000), 20);
    repeat.mLimit = 2;
    generated(repeat, 50);
    // Breaks off at sample 50 of 160 and goes back to the start. With one of two cycles spent, one
    // full cycle of 160 samples remains, and then 240 of the 400 asked for are silent.
    repeat.reset();
    EXPECT_EQ(repeat.cyclesDone(), 1);
    const std::vector<int16_t> rest = generated(repeat, 400);
    EXPECT_EQ(std::count(rest.begin(), rest.begin() + 160, 1000), 160);
    EXPECT_EQ(std::count(rest.begin() + 160, rest.end(), 0), 240);
}

TEST(ToneGenerators, DtmfDigitsAgainstTheTable)
{
    const struct
    {
        char digit;
        float low;
        float high;
    } table[] = {{'1', 697, 1209}, {'2', 697, 1336}, {'3', 697, 1477}, {'A', 697, 1633},
                 {'4', 770, 1209}, {'5', 770, 1336}, {'6', 770, 1477}, {'B', 770, 1633},
                 {'7', 852, 1209}, {'8', 852, 1336}, {'9', 852, 1477}, {'C', 852, 1633},
                 {'*', 941, 1209}, {'0', 941, 1336}, {'#', 941, 1477}, {'D', 941, 1633}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.digit);
        // Whole numbers of this size are exact in a float, so equality is the right test.
        EXPECT_EQ(DTMF::frequencies(row.digit).low, row.low);
        EXPECT_EQ(DTMF::frequencies(row.digit).high, row.high);
        DTMF dtmf(row.digit, 5000, 8000);
        const std::vector<double> found = peaks(generated(dtmf, 8000), 8000, 2);
        ASSERT_EQ(found.size(), 2u);
        // Depends on peaks() giving the lower frequency first.
        EXPECT_NEAR(found[0], row.low, 3);
        EXPECT_NEAR(found[1], row.high, 3);
    }

    // Lower-case letters and other characters: two components of 0 Hz, a constant.
    for (const char other : {'a', 'd', 'E', ' '}) {
        DTMF dtmf(other, 5000, 8000);
        EXPECT_EQ(generated(dtmf, 100), std::vector<int16_t>(100, -10000)) << other;
    }
}

// A digit made for one rate and handed another (a device that opened at a rate of its own) keeps its pitch there.
TEST(ToneGenerators, DtmfHandedAnotherRateKeepsItsFrequencies)
{
    DTMF five('5', 5000, 16000);
    // The new rate must reach both component sines. Left at the coefficients for 16000 Hz, the 770
    // Hz component would sound at 2310 Hz.
    five.setSampleRate(48000);
    EXPECT_EQ(five.sampleRate(), 48000.0f);
    const std::vector<double> found = peaks(generated(five, 48000), 48000, 2);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NEAR(found[0], 770, 3);
    EXPECT_NEAR(found[1], 1336, 3);
}

TEST(ToneGenerators, DtmfMatchesSoxsSpectrum)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    // Writes one second of headerless signed 16-bit mono samples, which can be read back without
    // parsing a container. The program sox must be found on the machine that runs the tests.
    const qor::test::child_result sox =
        qor::test::run_child({"sox", "-n", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1", "-t", "raw",
                              folder.path("five.raw"), "synth", "1", "sine", "770", "sine", "1336"},
                             folder);
    ASSERT_EQ(sox.exit_code, 0) << sox.errors;
    const std::vector<double> theirs = peaks(AudioFiles::test::samplesOf(folder.read("five.raw")), 8000, 2);
    // The amplitude need not match sox's, because just the positions of the peaks are compared.
    DTMF five('5', 10000, 8000);
    const std::vector<double> ours = peaks(generated(five, 8000), 8000, 2);
    ASSERT_EQ(theirs.size(), 2u);
    ASSERT_EQ(ours.size(), 2u);
    EXPECT_NEAR(ours[0], theirs[0], 3);
    EXPECT_NEAR(ours[1], theirs[1], 3);
}

TEST(ToneGenerators, EnvelopeFadesAndFreezes)
{
    Constant faded(8000);
    faded.mFadeInGain = 0;
    // The gain grows by 1/800 before each sample: the first is 8000 / 800 = 10, the 799th still
    // lies below 8000 and the 800th, at index 799, is the first at full level.
    faded.mFadeInStep = 1.0f / 800;
    const std::vector<int16_t> rising = generated(faded, 1000);
    EXPECT_EQ(rising[0], 10);
    EXPECT_LT(rising[798], 8000);
    EXPECT_EQ(rising[799], 8000);
    EXPECT_EQ(std::count(rising.begin() + 799, rising.end(), 8000), 201);
    EXPECT_EQ(faded.mFadeInGain, 1.0f);
    EXPECT_EQ(faded.mFadeInStep, 0.0f) << "a finished fade-in leaves the envelope at rest";

    // A fade-out set halfway through a fade-in takes over; the fade-in gain stays where it was.
    Constant interrupted(8000);
    interrupted.mFadeInGain = 0;
    interrupted.mFadeInStep = 1.0f / 800;
    generated(interrupted, 400);
    const float frozen = interrupted.mFadeInGain;
    EXPECT_NEAR(frozen, 0.5f, 1e-4);
    // The lower of the two gains counts. The fade-out starts from 1 and needs about 200 samples to
    // come down to the frozen 0.5, so index 150 still has the level of index 0; at 300 it is near
    // 0.25, and from 400 on it is 0.
    interrupted.mFadeOutStep = 1.0f / 400;
    const std::vector<int16_t> falling = generated(interrupted, 500);
    EXPECT_EQ(interrupted.mFadeInGain, frozen);
    EXPECT_EQ(falling[0], int16_t(8000 * frozen));
    EXPECT_EQ(falling[150], int16_t(8000 * frozen));
    EXPECT_LT(falling[300], falling[150]);
    EXPECT_EQ(std::count(falling.begin() + 400, falling.end(), 0), 100);

    // Over samples already in a buffer, and nothing at all while both steps are 0.
    Constant idle(1);
    // With both steps 0 the envelope is off, so even a gain of 0.5 leaves the block unchanged. A
    // step of 0.25 switches it on, and the gains run 0.75, 1, 1, 1.
    idle.mFadeInGain = 0.5f;
    std::vector<int16_t> block(4, 1000);
    idle.applyEnvelope(block.data(), 4);
    EXPECT_EQ(block, std::vector<int16_t>(4, 1000));
    idle.mFadeInStep = 0.25f;
    idle.applyEnvelope(block.data(), 4);
    EXPECT_EQ(block, (std::vector<int16_t>{750, 1000, 1000, 1000}));
}

TEST(ToneGenerators, EmptyTreesAreSilent)
{
    Periodic empty(8000, 125);
    Repeat emptyRepeat(8000, 125);
    // Every segment under one sample: a cycle of length 0.
    Periodic instant(8000, 125);
    // Lengths are cut to whole samples, not rounded: 0.05 ms is 0.4 and 0.1 ms is 0.8 of a sample
    // at 8000 Hz, and both become 0. A cycle of length 0 has to end in silence and not in an
    // endless search for a sounding segment.
    instant.addSegment(make<Constant>(1000), 0.05f);
    instant.addSegment(make<Constant>(1000), 0.1f);
    Repeat instantRepeat(8000, 0);
    instantRepeat.addSegment(make<Constant>(1000), 0.1f);
    instantRepeat.mLimit = 2;
    Compound nothing;
    Silence silence;
    for (Base* generator : std::vector<Base*>{&empty, &emptyRepeat, &instant, &instantRepeat, &nothing, &silence}) {
        EXPECT_EQ(generated(*generator, 300), std::vector<int16_t>(300, 0));
        EXPECT_EQ(mixed(*generator, std::vector<int16_t>(300, 77)), std::vector<int16_t>(300, 77));
        EXPECT_EQ(generator->nextSample(), 0);
    }
    EXPECT_EQ(instant.cycleLength(), 0);
    // Cycles of length 0 are not counted, so the limit of 2 is never used up.
    EXPECT_EQ(instantRepeat.cyclesDone(), 0);

    // A segment under one sample at the start of a cycle neither plays nor ends the cycle.
    Repeat leading(8000, 0);
    // The empty segment shares its start with the next one. The cycle is 80 samples long, and two
    // of them give 160 sounding samples before the last 40 of the 200 are silent.
    leading.addSegment(make<Constant>(500), 0.05f);
    leading.addSegment(make<Constant>(1000), 10);
    leading.mLimit = 2;
    std::vector<int16_t> out;
    for (int32_t i = 0; i < 40; ++i) {
        const std::vector<int16_t> block = generated(leading, 5);
        out.insert(out.end(), block.begin(), block.end());
    }
    EXPECT_EQ(std::count(out.begin(), out.begin() + 160, 1000), 160);
    EXPECT_EQ(std::count(out.begin() + 160, out.end(), 0), 40);
}

// A seeded tree of every kind: periodic and repeated cycles of sines, digits, compounds, silence and nested cycles,
// some with ramps and fades.
qor::auto_ptr<Base> randomTree(std::mt19937& random, float rate, int32_t depth)
{
    // Gives 0 to n - 1, so n must be above 0. The order of the draws decides the tree: a draw
    // added or moved changes every later choice for that seed.
    auto pick = [&](int32_t n) { return int32_t(random() % uint32_t(n)); };
    auto frequency = [&] { return float(100 + pick(3000)); };
    auto amplitude = [&] { return float(500 + pick(20000)); };
    qor::auto_ptr<Base> node;
    // At depth 0 the choice is among the three leaves, which ends the recursion. Above it a cycle
    // is twice as likely as a compound, because both 4 and 5 fall to the default.
    switch (depth > 0 ? pick(6) : pick(3)) {
    case 0:
        node = make<RecurentSine>(rate, frequency(), amplitude());
        break;
    case 1:
        // The 17th character, "a", is no key and gives the constant of an unknown digit.
        node = make<DTMF>("0123456789*#ABCDa"[pick(17)], amplitude(), rate);
        break;
    case 2:
        node = make<Silence>();
        break;
    case 3: {
        Compound* compound = new Compound;
        node.reset(compound);
        for (int32_t n = pick(4); n > 0; --n)
            compound->add(randomTree(random, rate, depth - 1));
        break;
    }
    default: {
        const int32_t ramp = pick(2) == 0 ? 0 : int32_t(rate) / 64;
        Periodic* periodic = pick(2) == 0 ? new Periodic(rate, ramp) : new Repeat(rate, ramp);
        node.reset(periodic);
        // Limits run from -1, endless, to 2. An empty or very short cycle can come up as well,
        // since there may be no segments and a length starts at 0.5 ms, far less than a ramp.
        if (Repeat* repeat = dynamic_cast<Repeat*>(periodic))
            repeat->mLimit = pick(4) - 1;
        for (int32_t n = pick(4); n > 0; --n)
            periodic->addSegment(randomTree(random, rate, depth - 1), float(pick(300)) + 0.5f);
        break;
    }
    }
    if (pick(3) == 0) {
        node->mFadeInGain = 0;
        node->mFadeInStep = 1.0f / float(1 + pick(4000));
    }
    if (pick(4) == 0)
        node->mFadeOutStep = 1.0f / float(1 + pick(20000));
    return node;
}

TEST(ToneGenerators, AnyBlockSizeGivesTheSameSamples)
{
    constexpr int32_t total = 30000;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        const float rates[] = {8000, 16000, 44100, 48000};
        const float rate = rates[seed % 4];
        for (const bool mixing : {false, true}) {
            std::mt19937 shape(seed);
            const qor::auto_ptr<Base> whole = randomTree(shape, rate, 3);
            // Generators keep state, so the first tree cannot be played again; seeding the source
            // anew builds an identical second one.
            shape.seed(seed);
            const qor::auto_ptr<Base> blocks = randomTree(shape, rate, 3);
            std::mt19937 noise(seed * 7);
            std::vector<int16_t> start(total);
            // The buffer for mixing starts with noise from -20000 to 20000, so that sums can reach
            // the 16-bit limits and clip.
            for (int16_t& s : start)
                s = mixing ? int16_t(int32_t(noise() % 40001) - 20000) : 0;
            std::vector<int16_t> expected = start;
            if (mixing)
                whole->mix(expected.data(), total);
            else
                whole->generate(expected.data(), total);
            std::vector<int16_t> actual = start;
            std::mt19937 sizes(seed * 13);
            for (int32_t at = 0; at < total;) {
                // Blocks are 1 to 4096 samples long, and the last is cut so that it does not run
                // past the buffer.
                const int32_t n = std::min(total - at, 1 + int32_t(sizes() % 4096));
                if (mixing)
                    blocks->mix(actual.data() + at, n);
                else
                    blocks->generate(actual.data() + at, n);
                at += n;
            }
            ASSERT_EQ(actual, expected) << (mixing ? "mix" : "generate");
        }
    }
}
} // namespace
