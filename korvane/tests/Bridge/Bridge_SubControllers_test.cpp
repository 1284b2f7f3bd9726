// The media bridge's playback, recording and ringing sub-controllers on this platform, driven by a controller of
// the test's own over the device-less voice unit.
#include "Call_TestCalls.h"
#include "Player_TestStreams.h"
#include "PreferenceKeys_TestContainer.h"
#include "Recorder_TestFiles.h"
#include "VoiceUnit_TestUnit.h"

#include "Bridge/Rtp_Bridge_BridgeControllerWithPlayback_Linux.h"
#include "Bridge/Rtp_Bridge_BridgeControllerWithRecording_Linux.h"
#include "Bridge/Rtp_Bridge_BridgeControllerWithRinging_Linux.h"
#include "Call/Call_Repository.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{
using VoiceUnit::test::AudioMode;
using VoiceUnit::test::Direction;
using VoiceUnit::test::TestUnit;

// A controller that journals what its sub-controllers ask and picks the render feeder as the media bridge does:
// the ring feeder, the playback feeder, else none.
class TestController final : public Rtp::Bridge::SubControllerHost
{
public:
    TestController() : calls(environment) {}

    void doAttemptModeChange() override { journal.push_back("mode"); }
    void scheduleHeartBeat() override { journal.push_back("heartbeat"); }
    void updateFeeds() override
    {
        journal.push_back("updateFeeds");
        if (ringing && ringing->player() && ringing->shouldPlayRingtone())
            doUpdateFeeds([this](int16_t* samples, int32_t count, int32_t) {
                return ringing->player()->generate(samples, count);
            });
        else if (playback && playback->isPlaying())
            doUpdateFeeds([this](int16_t* samples, int32_t count, int32_t) {
                reads.fetch_add(1, std::memory_order_relaxed);
                return playback->player()->generate(samples, count);
            });
        else
            doUpdateFeeds({});
    }
    void doUpdateFeeds(VoiceUnitBase::ProbeCallback feeder) override
    {
        journal.push_back(feeder ? "feeder" : "no feeder");
        unit.setProbe(VoiceUnitBase::RenderFeed, std::move(feeder));
    }
    Softphone::RingerSetting getRingerSetting() override { return ringer; }
    int32_t getSampleRate(SubControllerHost::Direction) override { return 16000; }
    VoiceUnitBase* voiceUnit() override { return &unit; }
    const Call::Repository& callRepository() override { return calls; }
    const PreferenceKeys::Container& settings() override { return preferences; }

    std::vector<std::string> journal;
    Softphone::RingerSetting ringer{2, 1};
    std::atomic<int32_t> reads{0};
    TestUnit unit;
    Call::test::TestEnvironment environment;
    Call::Repository calls;
    PreferenceKeys::test::TestContainer preferences;
    Rtp::Bridge::ControllerWithRinging* ringing = nullptr;
    Rtp::Bridge::ControllerWithPlayback* playback = nullptr;
};

// A second of a 16-bit mono WAV file at 16000 Hz.
qor::shared_ptr<qor::deserializer> wavStream()
{
    using namespace Player::test;
    const std::vector<int16_t> tone = Recorder::test::sine(440, 16000, 0, 16000);
    std::string data(reinterpret_cast<const char*>(tone.data()), tone.size() * 2);
    return stream(riffFile(wavFormat(1, 1, 16000, 16) + riffChunk("data", data)));
}

// Journals what the playback's hook did, then does it.
class JournalingPlayback final : public Rtp::Bridge::ControllerWithPlayback
{
public:
    using ControllerWithPlayback::ControllerWithPlayback;
    ~JournalingPlayback() override { stopBeforeDestruction(); }
    void playerWillDestroy() override
    {
        ++destroyed;
        controller().updateFeeds();
    }
    int destroyed = 0;
};

struct SubControllerFixture : ::testing::Test
{
    qor::test::manual_clock clock;
    qor::message_loop loop;
    TestController controller;
};

TEST_F(SubControllerFixture, PlayRestartsWithTheNewFileAndRefusesAnUnknownFormat)
{
    JournalingPlayback playback(controller);
    controller.playback = &playback;
    ASSERT_TRUE(playback.play(wavStream(), false));
    EXPECT_TRUE(playback.isPlaying());
    EXPECT_EQ(playback.player()->speed(), 0);
    EXPECT_EQ(controller.journal, (std::vector<std::string>{"mode", "heartbeat", "updateFeeds", "feeder"}));
    const ToneGenerator::WAVFileToneGenerator2* first = playback.player();

    controller.journal.clear();
    ASSERT_TRUE(playback.play(wavStream(), true));
    EXPECT_EQ(playback.destroyed, 1);
    EXPECT_NE(playback.player(), nullptr);
    // The old player's feeder left before the new one came.
    EXPECT_EQ(controller.journal,
              (std::vector<std::string>{"updateFeeds", "no feeder", "mode", "heartbeat", "updateFeeds", "feeder"}));
    (void)first;

    EXPECT_FALSE(playback.play(Player::test::stream(std::string(64, 'x')), false));
    EXPECT_FALSE(playback.isPlaying());
    EXPECT_EQ(playback.player(), nullptr);
    EXPECT_EQ(playback.destroyed, 3);

    ASSERT_TRUE(playback.play(wavStream(), false));
    controller.journal.clear();
    playback.stop();
    EXPECT_FALSE(playback.isPlaying());
    EXPECT_EQ(playback.player(), nullptr);
    EXPECT_EQ(controller.journal, (std::vector<std::string>{"updateFeeds", "no feeder", "mode", "heartbeat"}));
    // Stopping while idle does nothing more.
    controller.journal.clear();
    playback.stop();
    EXPECT_TRUE(controller.journal.empty());
}

// The render thread reads the playback feeder while the main thread plays and stops; ASan sees every read.
TEST_F(SubControllerFixture, NoPlayerGoesWhileTheRenderThreadCanReadIt)
{
    Rtp::Bridge::BridgeControllerWithPlayback_Linux playback(controller);
    controller.playback = &playback;
    controller.unit.enterMode(AudioMode::Playback);
    std::atomic<bool> done{false};
    std::thread render([&] {
        while (!done.load())
            controller.unit.processIo(Direction::Render, nullptr, 160);
    });
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(playback.play(wavStream(), true));
        playback.stop();
    }
    done = true;
    render.join();
    EXPECT_GT(controller.reads.load(), 0);
}

TEST_F(SubControllerFixture, RecordingOutsideCallsFeedsAFileAsAMonitor)
{
    qor::test::temp_folder folder;
    Rtp::Bridge::BridgeControllerWithRecording_Linux recording(controller);
    const std::string path = folder.path("made/below/memo.wav");

    // During a call, or while the unit is in `Call` mode, nothing starts.
    const Call::CallEventPointer live = controller.calls.add(qor::auto_ptr<Call::Base>(new Call::test::TestCall()));
    EXPECT_FALSE(recording.startRecording(Call::test::chars(path), "pcm16", 0));
    controller.calls.remove(*live);
    controller.unit.enterMode(AudioMode::Call);
    EXPECT_FALSE(recording.startRecording(Call::test::chars(path), "pcm16", 0));
    controller.unit.enterMode(AudioMode::Idle);
    EXPECT_FALSE(std::filesystem::exists(path));

    folder.write("old.wav", std::string(1000, 'o'));
    ASSERT_TRUE(recording.startRecording(Call::test::chars(folder.path("old.wav")), "pcm16", 0));
    EXPECT_TRUE(recording.isRecording());
    EXPECT_EQ(controller.unit.monitorCount(), 1);
    EXPECT_FALSE(recording.startRecording(Call::test::chars(path), "pcm16", 0));
    EXPECT_EQ(controller.journal, (std::vector<std::string>{"mode", "heartbeat"}));

    // 32000 samples at 16000 Hz.
    const std::vector<int16_t> block = Recorder::test::sine(440, 16000, 0, 160);
    for (int i = 0; i < 200; ++i) {
        controller.unit.notifyMonitors(Direction::Capture, block.data(), 160);
        controller.unit.notifyMonitors(Direction::Render, block.data(), 160);
    }
    // The writer thread pulls the mixed frames every 250 ms.
    for (int i = 0; i < 500 && recording.recordedMilliseconds() < 2000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(recording.recordedMilliseconds(), 2000);
    recording.stopRecording();
    EXPECT_FALSE(recording.isRecording());
    EXPECT_EQ(controller.unit.monitorCount(), 0);
    EXPECT_EQ(recording.recordedMilliseconds(), 0);
    const Recorder::test::SoxInfo info = Recorder::test::soxInfo(folder.path("old.wav"), folder);
    EXPECT_EQ(info.rate, 16000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_DOUBLE_EQ(info.seconds, 2.0);

    // Missing folders are made; the destructor ends a recording that runs.
    {
        Rtp::Bridge::BridgeControllerWithRecording_Linux other(controller);
        ASSERT_TRUE(other.startRecording(Call::test::chars(path), "", 0));
        EXPECT_EQ(controller.unit.monitorCount(), 1);
    }
    EXPECT_EQ(controller.unit.monitorCount(), 0);
    EXPECT_TRUE(std::filesystem::exists(path));
}

// A ringtone whose generator plays zeros, counting the generators made and the stops.
class TestRingtone final : public Ringtone::Base
{
public:
    explicit TestRingtone(int* stops) : Base("generated"), mStops(stops) {}
    qor::auto_ptr<ToneGenerator::Base> createGenerator(int32_t) override
    {
        return qor::auto_ptr<ToneGenerator::Base>(new ToneGenerator::Silence());
    }
    void stop() override { ++*mStops; }
    bool isPlaying() const override { return true; }
    qor::auto_ptr<Base> clone() const override { return qor::auto_ptr<Base>(new TestRingtone(mStops)); }

private:
    int* mStops;
};

TEST_F(SubControllerFixture, RingingFollowsTheRingerSetting)
{
    struct Case
    {
        Softphone::RingerSetting setting;
        bool vibrating;
        bool player;
    };
    const Case cases[] = {{{1, 2}, true, false}, {{2, 1}, false, true}, {{1, 1}, true, true}, {{2, 2}, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.first * 10 + c.setting.second);
        Rtp::Bridge::BridgeControllerWithRinging_Linux ringing(controller);
        controller.ringing = &ringing;
        controller.ringer = c.setting;
        int stops = 0;
        ringing.ringingOn(qor::auto_ptr<Ringtone::Base>(new TestRingtone(&stops)));
        EXPECT_EQ(ringing.isVibrating(), c.vibrating);
        EXPECT_EQ(ringing.isRinging(), c.setting.second == 1);
        EXPECT_EQ(ringing.player() != nullptr, c.player);

        controller.journal.clear();
        ringing.ringingOff();
        EXPECT_FALSE(ringing.isRinging());
        EXPECT_FALSE(ringing.isVibrating());
        EXPECT_EQ(ringing.player(), nullptr);
        if (c.player) {
            // An empty render source before the player goes; the re-evaluation comes from the loop.
            EXPECT_EQ(controller.journal, (std::vector<std::string>{"no feeder", "updateFeeds", "no feeder"}));
            clock.run_ready();
            EXPECT_EQ(controller.journal.back(), "heartbeat");
        } else {
            EXPECT_TRUE(controller.journal.empty());
        }
        // Off after {2, 2} did nothing: neither flag was set, so the ringtone stays until the sub-controller goes.
        const bool silent = c.setting == Softphone::RingerSetting{2, 2};
        EXPECT_EQ(stops, silent ? 0 : 1);
        EXPECT_EQ(ringing.ringtone() != nullptr, silent);
        controller.ringing = nullptr;
    }
}

TEST_F(SubControllerFixture, RefreshingOnTheRenderThreadReplacesNothing)
{
    Rtp::Bridge::BridgeControllerWithRinging_Linux ringing(controller);
    controller.ringing = &ringing;
    int stops = 0;
    ringing.ringingOn(qor::auto_ptr<Ringtone::Base>(new TestRingtone(&stops)));
    const ToneGenerator::Base* player = ringing.player();
    ASSERT_NE(player, nullptr);
    controller.journal.clear();
    controller.ringer = {1, 2};
    std::thread render([&] { ringing.refreshRinging(); });
    render.join();
    EXPECT_EQ(ringing.player(), player);
    EXPECT_TRUE(ringing.isVibrating());
    EXPECT_TRUE(controller.journal.empty());
    // The destructor ends ringing.
    controller.ringing = nullptr;
}
} // namespace
