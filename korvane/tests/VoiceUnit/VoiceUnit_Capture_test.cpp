#include "VoiceUnit_TestUnit.h"

#include "AudioFiles_TestTone.h"
#include "VoiceUnit/VoiceUnitBase.h"
#include "WebRTC/WebRTC_Library.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <numeric>
#include <random>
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
// An English sentence from espeak-ng at 16 kHz between half a second of silence on each side (sox pads and
// resamples it), made in the folder at test time.
std::vector<int16_t> spokenSentence(qor::test::temp_folder& folder)
{
    const qor::test::child_result spoken = qor::test::run_child(
        {"espeak-ng", "-w", folder.path("spoken.wav"), "The quick brown fox jumps over the lazy dog."}, folder);
    EXPECT_EQ(spoken.exit_code, 0) << spoken.errors;
    const qor::test::child_result converted =
        qor::test::run_child({"sox", "-D", folder.path("spoken.wav"), "-r", "16000", "-e", "signed", "-b", "16", "-c",
                              "1", "-t", "raw", folder.path("spoken.raw"), "pad", "0.5", "0.5"},
                             folder);
    EXPECT_EQ(converted.exit_code, 0) << converted.errors;
    return AudioFiles::test::samplesOf(folder.read("spoken.raw"));
}

double meanSquare(const int16_t* samples, size_t count)
{
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return count > 0 ? sum / double(count) : 0;
}

double decibels(double ratio)
{
    return 10 * std::log10(ratio);
}

TEST(VoiceUnitCapture, TheSuppressorLowersTheNoiseInThePausesAndHearsTheSpeech)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    const std::vector<int16_t> speech = spokenSentence(folder);
    ASSERT_GT(speech.size(), size_t(2 * 16000));
    // Frames of 160: voiced where the sentence is within 20 dB of its loudest frame, pauses where it is silent.
    const size_t frames = speech.size() / 160;
    double loudest = 0;
    double speechEnergy = 0;
    for (size_t f = 0; f < frames; ++f) {
        loudest = std::max(loudest, meanSquare(speech.data() + f * 160, 160));
        speechEnergy += meanSquare(speech.data() + f * 160, 160);
    }
    std::vector<bool> voiced(frames), pause(frames);
    size_t voicedCount = 0;
    for (size_t f = 0; f < frames; ++f) {
        const double energy = meanSquare(speech.data() + f * 160, 160);
        voiced[f] = energy > loudest / 100;
        pause[f] = energy < 1;
        voicedCount += voiced[f];
    }
    // White noise 5 dB below the voiced frames' mean power.
    std::mt19937 random(3);
    std::normal_distribution<double> gauss(0, std::sqrt(speechEnergy / double(voicedCount) / std::pow(10, 0.5)));
    std::vector<int16_t> noisy(frames * 160);
    for (size_t i = 0; i < noisy.size(); ++i)
        noisy[i] = int16_t(std::clamp(std::lround(speech[i] + gauss(random)), -32768L, 32767L));

    CaptureUnit on(16000);
    VoiceUnitBase::systemConfig().Bna[0] = 2;
    VoiceUnitBase::systemConfig().AudioDebug = true;
    on.unit.enterMode(AudioMode::Record);
    ASSERT_NE(on.unit.config(Direction::Capture).Bna.get(), nullptr);
    // One frame a call: the frame processed in call f + 1 is frame f.
    std::vector<float> probability(frames, -1);
    for (size_t f = 0; f < frames; ++f) {
        on.unit.processIo(Direction::Capture, noisy.data() + f * 160, 160);
        if (f > 0)
            probability[f - 1] = on.unit.config(Direction::Capture).Bna->stats.probability;
    }
    const std::vector<int16_t> out = on.sent.joined();
    ASSERT_EQ(out.size(), (frames - 1) * 160);
    // The trailing pause, where the suppressor has long settled.
    double inPause = 0, outPause = 0;
    double voicedProbability = 0, pauseProbability = 0;
    size_t pauseFrames = 0, trailing = 0;
    for (size_t f = 0; f + 1 < frames; ++f) {
        if (voiced[f])
            voicedProbability += probability[f];
        if (pause[f]) {
            pauseProbability += probability[f];
            ++pauseFrames;
        }
        if (pause[f] && f > frames / 2) {
            inPause += meanSquare(noisy.data() + f * 160, 160);
            outPause += meanSquare(out.data() + f * 160, 160);
            ++trailing;
        }
    }
    ASSERT_GT(trailing, 20u);
    EXPECT_GE(decibels(inPause / outPause), 6) << "the noise floor in the pause drops";
    // The library's prior speech probability stays low at this noise level (about 0.26 in voiced frames, 0.07 in
    // the pauses): what holds is that it tells the two apart.
    const double inVoice = voicedProbability / double(voicedCount);
    const double inPauses = pauseProbability / double(pauseFrames);
    EXPECT_LT(inPauses, 0.5);
    EXPECT_GE(inVoice, 3 * inPauses) << inVoice << " in voiced frames, " << inPauses << " in the pauses";
}

// The far end talks; the microphone hears it 100 ms later at half its level. Once the canceller has converged, the
// echo in what is sent is at least 10 dB down (the library's own figure on the same audio, called bare, is shown
// beside it). A stationary tone or noise as the far end would not do: the mobile echo control takes it for noise.
TEST(VoiceUnitCapture, TheEchoOfTheFarEndLeavesTheSentAudio)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    const std::vector<int16_t> sentence = spokenSentence(folder);
    constexpr size_t total = 8 * 16000;
    constexpr size_t delay = 1600;
    std::vector<int16_t> far(total), near(total);
    for (size_t i = 0; i < total; ++i) {
        far[i] = sentence[i % sentence.size()];
        near[i] = int16_t(i >= delay ? far[i - delay] / 2 : 0);
    }

    SystemConfigScope scope;
    VoiceUnitBase::systemConfig().AecMode = 3;
    TestUnit unit;
    unit.config(Direction::Capture).ChannelCount = 1;
    unit.config(Direction::Render).ChannelCount = 1;
    SentFrames sent;
    unit.setProbe(VoiceUnitBase::SendSink, sent.callback());
    size_t played = 0;
    unit.setProbe(VoiceUnitBase::RenderFeed, [&far, &played](int16_t* samples, int32_t count, int32_t) {
        for (int32_t i = 0; i < count; ++i)
            samples[i] = far[played++ % far.size()];
        return count;
    });
    unit.enterMode(AudioMode::Call);
    ASSERT_TRUE(unit.hasEchoCanceller());
    std::vector<int16_t> speaker(160);
    for (size_t offset = 0; offset + 160 <= total; offset += 160) {
        unit.processIo(Direction::Render, speaker.data(), 160);
        unit.processIo(Direction::Capture, near.data() + offset, 160);
    }
    const std::vector<int16_t> out = sent.joined();
    ASSERT_EQ(out.size(), total - 160);

    void* bare = WebRtcAecm_Create();
    ASSERT_EQ(WebRtcAecm_Init(bare, 16000), 0);
    ASSERT_EQ(WebRtcAecm_set_config(bare, AecmConfig{1, 3}), 0);
    std::vector<int16_t> reference(total);
    for (size_t offset = 0; offset + 160 <= total; offset += 160) {
        WebRtcAecm_BufferFarend(bare, far.data() + offset, 160);
        WebRtcAecm_Process(bare, near.data() + offset, nullptr, reference.data() + offset, 160, 100);
    }
    WebRtcAecm_Free(bare);

    // The last two seconds of each: the frame the unit holds back shifts its output by 160 samples.
    const size_t from = total - 2 * 16000;
    const double heard = meanSquare(near.data() + from - 160, 2 * 16000);
    const double ours = decibels(heard / meanSquare(out.data() + from - 160, 2 * 16000));
    const double library =
        decibels(meanSquare(near.data() + from, 2 * 16000) / meanSquare(reference.data() + from, 2 * 16000));
    EXPECT_GE(ours, 10) << "the library alone: " << library << " dB";
}
} // namespace
