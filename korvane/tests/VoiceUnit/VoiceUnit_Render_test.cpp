#include "VoiceUnit_TestUnit.h"

#include "VoiceUnit/VoiceUnitBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace
{
using VoiceUnit::test::AudioMode;
using VoiceUnit::test::CountingMonitor;
using VoiceUnit::test::Direction;
using VoiceUnit::test::frequencyOf;
using VoiceUnit::test::SystemConfigScope;
using VoiceUnit::test::TestUnit;

// A feed that answers `answer` samples of a ramp 1, 2, 3, …
VoiceUnitBase::ProbeCallback rampFeed(int32_t answer)
{
    return [answer](int16_t* samples, int32_t count, int32_t) {
        for (int32_t i = 0; i < count; ++i)
            samples[i] = int16_t(i + 1);
        return answer;
    };
}

struct RenderUnit
{
    explicit RenderUnit(AudioMode mode, int32_t channels = 2)
    {
        unit.config(Direction::Render).ChannelCount = channels;
        unit.enterMode(mode);
    }

    VoiceUnitBase::DeviceConfig& render() { return unit.config(Direction::Render); }

    SystemConfigScope scope;
    TestUnit unit;
};

TEST(VoiceUnitRender, GainAppliesExceptToRingtonesAndTones)
{
    struct Case
    {
        AudioMode mode;
        int16_t first;
    };
    for (const Case& c : {Case{AudioMode::Call, 2}, Case{AudioMode::Playback, 2}, Case{AudioMode::Ringtone, 1},
                          Case{AudioMode::Dtmf, 1}}) {
        SCOPED_TRACE(VoiceUnitBase::modeName(c.mode));
        RenderUnit on(c.mode);
        on.render().Gain = 2;
        on.unit.setProbe(VoiceUnitBase::RenderFeed, rampFeed(3));
        std::vector<int16_t> block(8, 9);
        EXPECT_EQ(on.unit.ioRender(on.render(), block.data(), 4), 3);
        // Each mono sample repeated into both channels; the frame the feed did not fill stays.
        EXPECT_EQ(block, (std::vector<int16_t>{c.first, c.first, int16_t(2 * c.first), int16_t(2 * c.first),
                                               int16_t(3 * c.first), int16_t(3 * c.first), 9, 9}));
    }
}

TEST(VoiceUnitRender, WithoutAFeedOrWithAnEmptyOneTheBlockStays)
{
    RenderUnit on(AudioMode::Call);
    std::vector<int16_t> block(8, 9);
    EXPECT_EQ(on.unit.ioRender(on.render(), block.data(), 4), 0);
    on.unit.setProbe(VoiceUnitBase::RenderFeed, rampFeed(0));
    EXPECT_EQ(on.unit.ioRender(on.render(), block.data(), 4), 0);
    EXPECT_EQ(block, std::vector<int16_t>(8, 9));
    EXPECT_EQ(on.render().Stats.Size, 8);
}

TEST(VoiceUnitRender, TheOverrideWritesStereoThatTheDeviceLayoutFollows)
{
    auto stereoOverride = [](int16_t* samples, int32_t count, int32_t) {
        for (int32_t i = 0; i < count; ++i) {
            samples[2 * i] = int16_t(100 * (i + 1));
            samples[2 * i + 1] = int16_t(100 * (i + 1) + 10);
        }
        return 0;
    };
    {
        RenderUnit on(AudioMode::Call, 1);
        on.unit.setProbe(VoiceUnitBase::RenderOverride, stereoOverride);
        std::vector<int16_t> block(6, 0);
        EXPECT_EQ(on.unit.ioRender(on.render(), block.data(), 3), 3);
        EXPECT_EQ(std::vector<int16_t>(block.begin(), block.begin() + 3), (std::vector<int16_t>{105, 205, 305}));
    }
    {
        RenderUnit on(AudioMode::Call, 2);
        on.unit.setProbe(VoiceUnitBase::RenderOverride, stereoOverride);
        std::vector<int16_t> block(6, 0);
        on.unit.ioRender(on.render(), block.data(), 3);
        EXPECT_EQ(block, (std::vector<int16_t>{100, 110, 200, 210, 300, 310}));
        on.render().IsMute = true;
        on.unit.ioRender(on.render(), block.data(), 3);
        EXPECT_EQ(block, std::vector<int16_t>(6, 0));
    }
    {
        RenderUnit on(AudioMode::Call, 2);
        on.render().BitsPerSample = 32;
        on.unit.setProbe(VoiceUnitBase::RenderOverride, stereoOverride);
        std::vector<float> block(6, 0);
        on.unit.ioRender(on.render(), reinterpret_cast<int16_t*>(block.data()), 3);
        EXPECT_FLOAT_EQ(block[0], 100.0f / 32767);
        EXPECT_FLOAT_EQ(block[5], 310.0f / 32767);
    }
}

TEST(VoiceUnitRender, TheDevicePlaysWhatTheSuppressorAndTheMonitorsLeft)
{
    RenderUnit on(AudioMode::Call, 2);
    VoiceUnitBase::systemConfig().Bna[1] = 2;
    VoiceUnitBase::systemConfig().AecMode = 0;
    VoiceUnitBase::systemConfig().AudioDebug = true;
    on.unit.enterMode(AudioMode::Call);
    ASSERT_NE(on.render().Bna.get(), nullptr);
    // Noise the suppressor visibly changes, in whole frames of 160.
    uint32_t seed = 1;
    on.unit.setProbe(VoiceUnitBase::RenderFeed, [&seed](int16_t* samples, int32_t count, int32_t) {
        for (int32_t i = 0; i < count; ++i) {
            seed = seed * 1103515245 + 12345;
            samples[i] = int16_t(int32_t(seed >> 16) % 4000 - 2000);
        }
        return count;
    });
    std::vector<int16_t> block(2 * 160);
    for (int round = 0; round < 20; ++round)
        ASSERT_EQ(on.unit.ioRender(on.render(), block.data(), 160), 160);
    const qor::array<int16_t>& copy = on.render().Bna->output;
    ASSERT_EQ(copy.size(), 160);
    int32_t changed = 0;
    for (int32_t i = 0; i < 160; ++i) {
        EXPECT_EQ(block[size_t(2 * i)], copy[i]);
        EXPECT_EQ(block[size_t(2 * i + 1)], copy[i]);
        changed += on.render().Bna->input[i] != copy[i];
    }
    EXPECT_GT(changed, 80) << "the suppressor's copy, not the feed's samples";
    const VoiceUnitBase::BnaRecord& stats = on.render().Bna->stats;
    EXPECT_EQ(stats.total, 160);
    EXPECT_EQ(stats.differing, changed);
    EXPECT_EQ(stats.sampleRate, 16000);
    EXPECT_GE(stats.probability, 0.0f);
    EXPECT_LE(stats.probability, 1.0f);
    EXPECT_GT(stats.energy, 0.0f);
    EXPECT_LT(stats.factor, 1.0f) << "noise is attenuated";

    CountingMonitor monitor;
    monitor.verdict = 1;
    on.unit.addMonitor(&monitor);
    on.unit.ioRender(on.render(), block.data(), 160);
    EXPECT_EQ(block, std::vector<int16_t>(block.size(), 0));
    EXPECT_EQ(monitor.speaker, 1);
    on.unit.removeMonitor(&monitor);
}

// A device-less loop's silent block holds what the override writes, whatever the device's channels and width:
// blocks that fit the stack and larger ones alike.
TEST(VoiceUnitRender, TheLoopsSilentBlockHoldsTheOverridesTwoChannelFrames)
{
    for (const int32_t channels : {1, 2}) {
        for (const int32_t bits : {16, 32}) {
            for (const uint32_t frames : {99u, 150u, 480u}) {
                SCOPED_TRACE(testing::Message() << channels << " channels, " << bits << " bits, " << frames);
                RenderUnit on(AudioMode::Call, channels);
                on.render().BitsPerSample = bits;
                int32_t written = 0;
                on.unit.setProbe(VoiceUnitBase::RenderOverride, [&written](int16_t* samples, int32_t count, int32_t) {
                    for (int32_t i = 0; i < 2 * count; ++i)
                        samples[i] = int16_t(i);
                    written += count;
                    return 0;
                });
                on.unit.processIo(Direction::Render, nullptr, frames);
                EXPECT_EQ(written, int32_t(frames));
            }
        }
    }
}

// A tone from the feed at every device rate, through the render suppressor at the internal rate and back: the device
// gets as many frames as it asked for, at the tone's frequency, with no seam where the chunks join.
TEST(VoiceUnitRender, EveryDeviceRateComesBackFromTheInternalRateWithoutDriftOrSeams)
{
    constexpr int32_t seconds = 4;
    constexpr double amplitude = 8000;
    for (const uint32_t rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u, 96000u, 192000u})
        for (const int32_t channels : {1, 2}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels");
            RenderUnit on(AudioMode::Call, channels);
            on.render().DeviceSampleRate = rate;
            VoiceUnitBase::systemConfig().Bna[1] = 0;
            on.unit.enterMode(AudioMode::Call);
            ASSERT_NE(on.render().Bna.get(), nullptr);
            int64_t fed = 0;
            on.unit.setProbe(VoiceUnitBase::RenderFeed, [&fed, rate](int16_t* samples, int32_t count, int32_t) {
                for (int32_t i = 0; i < count; ++i, ++fed)
                    samples[i] =
                        int16_t(std::lround(amplitude * std::sin(2 * std::numbers::pi * 1000 * double(fed) / rate)));
                return count;
            });
            const auto block = int32_t(rate / 100);
            std::vector<int16_t> device(size_t(block * channels));
            std::vector<int16_t> played;
            for (int32_t turn = 0; turn < seconds * 100; ++turn) {
                ASSERT_EQ(on.unit.ioRender(on.render(), device.data(), uint32_t(block)), block);
                for (int32_t frame = 0; frame < block; ++frame) {
                    played.push_back(device[size_t(frame * channels)]);
                    if (channels == 2) {
                        ASSERT_EQ(device[size_t(frame * 2 + 1)], device[size_t(frame * 2)]);
                    }
                }
            }
            const std::vector<int16_t> settled(played.begin() + std::ptrdiff_t(rate / 10), played.end());
            EXPECT_NEAR(frequencyOf(settled, int32_t(rate)), 1000, 3);
            // The steepest step of the tone at this rate, with room for the converters' ripple and rounding.
            const double slope = 2 * std::numbers::pi * 1000 / rate * amplitude;
            int32_t steepest = 0;
            for (size_t i = 1; i < settled.size(); ++i)
                steepest = std::max(steepest, std::abs(settled[i] - settled[i - 1]));
            EXPECT_LE(steepest, slope * 1.1 + 4);
        }
}
} // namespace
