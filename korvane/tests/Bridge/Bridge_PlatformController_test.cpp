#include "Bridge_TestController.h"
#include "VoiceUnit_TestUnit.h"

#include "Bridge/Rtp_Bridge_Controller_Linux.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>

namespace Bridge::test
{
namespace
{
using namespace Call::State;
using VoiceUnit::test::SystemConfigScope;
using VoiceUnit::test::TestUnit;

// This platform's controller over a journalling unit and the fake sub-controllers, on the manual clock.
struct Platform : Surroundings
{
    explicit Platform(bool subControllers = true) : unit(new TestUnit())
    {
        clock.advance(std::chrono::milliseconds(10));
        controller.reset(new Rtp::Bridge::Controller(
            *settings, repository, tones,
            Rtp::Bridge::Controller::HostFactory(
                [subControllers](Rtp::Bridge::SubControllerHost&, Rtp::Bridge::ControllerComponents& parts) {
                    if (!subControllers)
                        return;
                    parts.ringing.reset(new FakeRinging);
                    parts.playback.reset(new FakePlayback);
                    parts.recording.reset(new FakeRecording);
                })));
        settle();
    }

    FlaggedCall& add(Type state) { return addCall(repository, state); }
    void change(FlaggedCall& call, Type state)
    {
        call.current = state;
        controller->callStateChanged(call);
    }
    // Renders and captures in 10 ms steps for the time, so tones play out; then the resets due run.
    void settle(int32_t ms = 1500)
    {
        std::array<int16_t, 160> block{};
        for (int32_t t = 0; t < ms; t += 10) {
            clock.advance(std::chrono::milliseconds(10));
            controller->callFeeder(block.data(), 160, 160);
            controller->processMicrophoneSamples(block.data(), 160);
        }
    }
    VoiceUnitBase::AudioMode mode() const { return unit->mode(); }
    FakePlayback& player() { return static_cast<FakePlayback&>(*controller->playback()); }
    FakeRecording& recorder() { return static_cast<FakeRecording&>(*controller->recording()); }

    SystemConfigScope config;
    // Current until the controller takes it over from the unit factory; the controller deletes it.
    TestUnit* unit;
    std::unique_ptr<Rtp::Bridge::Controller> controller;
};

TEST(BridgePlatformController, CallsTonesAndSubControllersChooseTheMode)
{
    using Mode = VoiceUnitBase::AudioMode;
    struct Case
    {
        const char* name;
        Type call;
        bool playing;
        bool recording;
        bool keypad;
        Mode mode;
    };
    const Case cases[] = {
        {"an established call and a playing file", Established, true, false, false, Mode::Call},
        {"a ringing incoming call alone", IncomingRinging, false, false, false, Mode::Idle},
        {"a ringing incoming call and the dial pad", IncomingRinging, false, false, true, Mode::Idle},
        {"an outgoing call ringing", Ringing, false, false, false, Mode::Call},
        {"a busy call", Busy, false, false, false, Mode::Call},
        {"a recording", Terminated, true, true, false, Mode::Call},
        {"a playing file", Terminated, true, false, true, Mode::Playback},
        {"the dial pad", Terminated, false, false, true, Mode::Dtmf},
        {"nothing", Terminated, false, false, false, Mode::Idle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Platform p;
        if (c.keypad)
            p.controller->setKeypadActive(true);
        p.player().playing = c.playing;
        p.recorder().recording = c.recording;
        if (c.call != Terminated)
            p.add(c.call);
        p.controller->doAttemptModeChange();
        p.settle();
        EXPECT_EQ(p.mode(), c.mode);
        EXPECT_EQ(p.controller->calculateDesiredMode(), c.mode);
    }
}

TEST(BridgePlatformController, TheErrorToneKeepsTheCallModeUntilItEnds)
{
    for (const bool keypad : {false, true}) {
        SCOPED_TRACE(keypad);
        Platform p;
        FlaggedCall& call = p.add(Established);
        p.change(call, Established);
        p.settle();
        ASSERT_EQ(p.mode(), VoiceUnitBase::AudioMode::Call);
        // Refused in a call: not even the flag changes.
        p.controller->setKeypadActive(keypad);
        EXPECT_FALSE(p.controller->keypadActive());
        p.change(call, Error);
        ASSERT_TRUE(p.controller->isErrorTonePlaying());
        p.settle(1000);
        EXPECT_EQ(p.mode(), VoiceUnitBase::AudioMode::Call);
        p.settle(2000);
        EXPECT_FALSE(p.controller->isErrorTonePlaying());
        EXPECT_EQ(p.mode(), VoiceUnitBase::AudioMode::Idle);
        p.controller->setKeypadActive(keypad);
        EXPECT_EQ(p.controller->keypadActive(), keypad);
        p.settle();
        EXPECT_EQ(p.mode(), keypad ? VoiceUnitBase::AudioMode::Dtmf : VoiceUnitBase::AudioMode::Idle);
        p.controller->setKeypadActive(false);
        p.settle();
        EXPECT_EQ(p.mode(), VoiceUnitBase::AudioMode::Idle);
    }
}

TEST(BridgePlatformController, AnEqualModeOnlyLogs)
{
    Platform p;
    const size_t resets = p.unit->calls.size();
    qor_test::incident_recorder incidents;
    p.controller->doAttemptModeChange();
    p.settle();
    EXPECT_EQ(p.unit->calls.size(), resets);
    EXPECT_FALSE(p.unit->pendingMode().has_value());
    EXPECT_EQ(incidents.count("Rtp::Bridge::Controller::calculateDesiredMode\n"), 1);
    EXPECT_EQ(incidents.count("Rtp::Bridge::Controller::doAttemptModeChange Idle->Idle\n"), 1);
}

TEST(BridgePlatformController, AnswersOfThePlatform)
{
    Platform p(false);
    VoiceUnitBase::systemConfig().InternalSampleRate = 16000;
    const auto enter = [&p] {
        p.unit->config(VoiceUnitBase::Direction::Capture).DeviceSampleRate = 48000;
        p.unit->config(VoiceUnitBase::Direction::Render).DeviceSampleRate = 44100;
        p.unit->enterMode(VoiceUnitBase::AudioMode::Call);
    };
    enter();
    p.unit->config(VoiceUnitBase::Direction::Render).Device.uid = "b";
    EXPECT_EQ(p.controller->getSampleRate(Rtp::Bridge::ControllerBase::inputRate), 48000) << "no enhancements";
    EXPECT_EQ(p.controller->getSampleRate(Rtp::Bridge::ControllerBase::outputRate), 44100);
    VoiceUnitBase::systemConfig().Bna[0] = 2;
    enter();
    EXPECT_EQ(p.controller->getSampleRate(Rtp::Bridge::ControllerBase::inputRate), 16000);
    EXPECT_EQ(p.controller->getSampleRate(Rtp::Bridge::SubControllerHost::Input), 16000);
    VoiceUnitBase::systemConfig().BypassEnhancements = true;
    EXPECT_EQ(p.controller->getSampleRate(Rtp::Bridge::ControllerBase::inputRate), 48000);
    EXPECT_EQ(p.controller->getHardwareRingerSetting(), (Softphone::RingerSetting{2, 1}));
    EXPECT_EQ(p.controller->getCurrentHardwareVolumeInPercents(), 100);
    EXPECT_EQ(qor_test::std_text(p.controller->getCurrentAudioDevice(Softphone::AudioDeviceType::Output).uid), "b");
    EXPECT_EQ(p.controller->voiceUnit(), p.unit);
    EXPECT_EQ(p.unit->monitorCount(), 1);
}
} // namespace
} // namespace Bridge::test
