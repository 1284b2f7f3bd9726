#include "VoiceUnit_TestUnit.h"

#include "VoiceUnit/VoiceUnitBase.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

namespace
{
using VoiceUnit::test::AudioMode;
using VoiceUnit::test::Direction;
using VoiceUnit::test::frequencyOf;
using VoiceUnit::test::SentFrames;
using VoiceUnit::test::SystemConfigScope;
using VoiceUnit::test::TestUnit;

// A tone of `seconds` at the rate, `channels` equal channels per frame.
std::vector<int16_t> tone(int32_t rate, int32_t channels, double frequency, double seconds, double amplitude)
{
    const auto frames = size_t(std::lround(rate * seconds));
    std::vector<int16_t> samples(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i) {
        const auto value =
            int16_t(std::lround(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate)));
        for (int32_t c = 0; c < channels; ++c)
            samples[i * size_t(channels) + size_t(c)] = value;
    }
    return samples;
}

// Hands the interleaved samples to the capture side in blocks of `block` frames.
void capture(TestUnit& unit, std::vector<int16_t>& samples, int32_t block)
{
    const int32_t channels = unit.config(Direction::Capture).ChannelCount;
    const auto frames = int32_t(samples.size()) / channels;
    for (int32_t offset = 0; offset < frames; offset += block)
        unit.processIo(Direction::Capture, samples.data() + int64_t(offset) * channels,
                       uint32_t(std::min(block, frames - offset)));
}

struct CaptureUnit
{
    explicit CaptureUnit(uint32_t rate, int32_t channels = 1)
    {
        unit.config(Direction::Capture).DeviceSampleRate = rate;
        unit.config(Direction::Capture).ChannelCount = channels;
        unit.setProbe(VoiceUnitBase::SendSink, sent.callback());
    }

    SystemConfigScope scope;
    TestUnit unit;
    SentFrames sent;
};

TEST(VoiceUnitCapture, FramesLeaveWholeAndInOrderWithOneHeldBack)
{
    struct Case
    {
        const char* name;
        std::vector<int32_t> blocks;
    };
    // Frames of 160 samples at 16000 Hz.
    const std::vector<Case> cases = {
        {"exactly one frame per block", {160, 160, 160, 160}},
        {"two and a half frames", {400}},
        {"two and a half, then one", {400, 160}},
        {"ragged blocks", {1, 7, 333, 100, 99, 160, 321, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureUnit on(16000);
        on.unit.enterMode(AudioMode::Record);
        std::vector<int16_t> input;
        std::vector<size_t> sentAfter;
        for (const int32_t block : c.blocks) {
            std::vector<int16_t> samples(static_cast<size_t>(block));
            for (int16_t& sample : samples)
                sample = int16_t(input.size() + size_t(&sample - samples.data()) + 1);
            input.insert(input.end(), samples.begin(), samples.end());
            on.unit.processIo(Direction::Capture, samples.data(), uint32_t(block));
            sentAfter.push_back(on.sent.frames.size());
        }
        for (const std::vector<int16_t>& frame : on.sent.frames)
            EXPECT_EQ(frame.size(), 160u);
        // Everything but the held-back remainder (more than none, at most one frame) has gone out in order.
        const std::vector<int16_t> joined = on.sent.joined();
        ASSERT_LE(joined.size(), input.size());
        EXPECT_GT(input.size() - joined.size(), 0u);
        EXPECT_LE(input.size() - joined.size(), 160u);
        EXPECT_TRUE(std::equal(joined.begin(), joined.end(), input.begin()));
        if (c.blocks.front() == 160) {
            EXPECT_EQ(sentAfter, (std::vector<size_t>{0, 1, 2, 3})) << "each call sends the frame of the one before";
        }
        if (c.blocks.front() == 400) {
            EXPECT_EQ(sentAfter.front(), 2u) << "two full frames and a half: the first two go";
        }
    }
}

TEST(VoiceUnitCapture, DownMixRoundsHalvesAwayFromZeroAndGainFollows)
{
    CaptureUnit on(400, 2);
    on.unit.enterMode(AudioMode::Record);
    on.unit.config(Direction::Capture).Gain = 2;
    // Frames of four: the second block pushes the first out.
    std::vector<int16_t> stereo = {1, 2, -1, -2, 10, 20, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0};
    on.unit.processIo(Direction::Capture, stereo.data(), 4);
    on.unit.processIo(Direction::Capture, stereo.data() + 8, 4);
    ASSERT_EQ(on.sent.frames.size(), 1u);
    EXPECT_EQ(on.sent.frames[0], (std::vector<int16_t>{4, -4, 30, 6}));
}

TEST(VoiceUnitCapture, BypassSendsFramesAtTheDeviceRateAndEnhancementsAtTheInternalRate)
{
    for (const bool bypass : {true, false}) {
        SCOPED_TRACE(bypass);
        CaptureUnit on(48000);
        VoiceUnitBase::SystemConfig& system = VoiceUnitBase::systemConfig();
        system.BypassEnhancements = bypass;
        system.AecMode = 3;
        system.Bna[0] = 2;
        on.unit.enterMode(AudioMode::Call);
        EXPECT_EQ(on.unit.hasEchoCanceller(), !bypass);
        std::vector<int16_t> samples = tone(48000, 1, 1000, 0.5, 8000);
        capture(on.unit, samples, 480);
        ASSERT_GT(on.sent.frames.size(), 40u);
        for (size_t i = 2; i < on.sent.frames.size(); ++i)
            ASSERT_EQ(on.sent.frames[i].size(), bypass ? 480u : 160u) << i;
        if (bypass) {
            EXPECT_TRUE(std::equal(on.sent.frames[0].begin(), on.sent.frames[0].end(), samples.begin()));
        }
    }
}

TEST(VoiceUnitCapture, ASuppressorThatCannotBeMadeIsLoggedAndTheDirectionRunsWithout)
{
    CaptureUnit on(16000);
    VoiceUnitBase::systemConfig().Bna[0] = 7;
    qor_test::incident_recorder log;
    on.unit.enterMode(AudioMode::Record);
    bool logged = false;
    for (const qor_test::logged_entry& entry : log.entries())
        if (entry.attribute("Capture BNA Initialized") == "No")
            logged = entry.attribute("Error Code") != "<none>";
    EXPECT_TRUE(logged);
    EXPECT_EQ(on.unit.config(Direction::Capture).Bna.get(), nullptr);
    std::vector<int16_t> samples = tone(16000, 1, 440, 0.1, 5000);
    capture(on.unit, samples, 160);
    const std::vector<int16_t> joined = on.sent.joined();
    ASSERT_EQ(joined.size(), samples.size() - 160);
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), samples.begin()));
}

TEST(VoiceUnitCapture, EveryDeviceRateReachesTheSinkAtTheInternalRateWithoutDriftOrSeams)
{
    constexpr double seconds = 10;
    constexpr double amplitude = 8000;
    for (const uint32_t rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u, 96000u, 192000u})
        for (const int32_t channels : {1, 2}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels");
            CaptureUnit on(rate, channels);
            VoiceUnitBase::systemConfig().AecMode = 0;
            on.unit.enterMode(AudioMode::Call);
            std::vector<int16_t> samples = tone(int32_t(rate), channels, 1000, seconds, amplitude);
            capture(on.unit, samples, int32_t(rate / 100));
            const std::vector<int16_t> joined = on.sent.joined();
            // One frame is held back; the converter's and the canceller's own delays are each under a frame.
            EXPECT_NEAR(double(joined.size()), 16000 * seconds, 3 * 160);
            const std::vector<int16_t> settled(joined.begin() + 1600, joined.end());
            EXPECT_NEAR(frequencyOf(settled, 16000), 1000, 3);
            // No step between neighbours beyond the tone's own steepest one, with room for rounding.
            const double slope = 2 * std::numbers::pi * 1000 / 16000 * amplitude;
            int32_t steepest = 0;
            for (size_t i = 1; i < settled.size(); ++i)
                steepest = std::max(steepest, std::abs(settled[i] - settled[i - 1]));
            EXPECT_LE(steepest, slope * 1.1);
        }
}
} // namespace
