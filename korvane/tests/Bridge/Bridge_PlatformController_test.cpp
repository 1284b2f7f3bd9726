#include "Bridge_TestController.h"
#include "PreferenceKeys_TestSettings.h"
#include "VoiceUnit_TestDevices.h"
#include "VoiceUnit_TestUnit.h"

#include "Bridge/Rtp_Bridge_ControllerWithPlayback.h"
#include "Bridge/Rtp_Bridge_Controller_Linux.h"
#include "Tones/ToneGenerator_WAVFileToneGenerator2.h"
#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// Over the Linux unit and a scripted listing: the unit's listeners reach the controller's, and the send sink carries
// the captured samples to the media path, silenced while the physical mute bit is set.
TEST(BridgePlatformController, TheLinuxUnitsListingsAndCaptureReachTheController)
{
    VoiceUnit::test::Devices devices;
    devices.unit.reset(new LinuxAudioUnit(qor::auto_ptr<LinuxAudioUnit::SoundServer>(devices.server)));
    LinuxAudioUnit* unit = devices.unit.release();
    TestTones tones;
    Rtp::Bridge::Controller controller(
        *devices.engine.context.getSettings(), *devices.engine.context.getCallRepository(), tones,
        Rtp::Bridge::Controller::HostFactory(&Rtp::Bridge::Controller::makeSubControllers));
    ASSERT_EQ(controller.voiceUnit(), unit);
    std::vector<int32_t> snapshots;
    std::vector<std::string> devicesHeard;
    controller.addSnapshotListener(&snapshots, [&](const Softphone::AudioDeviceSnapshot& snapshot) {
        snapshots.push_back(snapshot.devices.size());
    });
    controller.addDeviceListener(
        &devicesHeard, [&](const Softphone::AudioDevice& device, Softphone::AudioDeviceType type) {
            devicesHeard.push_back((type == Softphone::AudioDeviceType::Input ? "input " : "output ") +
                                   qor_test::std_text(device.uid));
        });
    devices.engine.run();
    EXPECT_EQ(snapshots, (std::vector<int32_t>{2}));
    EXPECT_EQ(devicesHeard, (std::vector<std::string>{"input mic", "output b"}));
    EXPECT_EQ(controller.getAvailableAudioDevices().devices.size(), 2);
    ASSERT_NE(controller.ringing(), nullptr);
    ASSERT_NE(controller.playback(), nullptr);
    ASSERT_NE(controller.recording(), nullptr);

    TestMediaPath path;
    qor::auto_ptr<Rtp::Bridge::AudioIo::Handle> handle = controller.create(16000, path, path);
    // The controller chooses the mode: a call makes it `Call`.
    FlaggedCall& call = addCall(*devices.engine.context.getCallRepository(), Established);
    controller.callStateChanged(call);
    devices.settle();
    ASSERT_EQ(unit->mode(), VoiceUnitBase::AudioMode::Call);
    ASSERT_NE(devices.server->capture, nullptr);
    EXPECT_EQ(qor_test::std_text(controller.getCurrentAudioDevice(Softphone::AudioDeviceType::Input).uid), "mic");
    const auto sentNow = [&path] {
        const std::lock_guard<std::mutex> hold(path.lock);
        return path.sent;
    };
    const auto capture = [&](int16_t level) {
        const size_t before = sentNow().size();
        for (int i = 0; i < 10; ++i)
            devices.server->capture->queue(std::vector<int16_t>(160, level));
        for (int i = 0; i < 300 && sentNow().size() < before + 800; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::vector<int16_t> sent = sentNow();
        return std::vector<int16_t>(sent.begin() + int64_t(before), sent.end());
    };
    const std::vector<int16_t> heard = capture(3000);
    ASSERT_GE(heard.size(), 800u);
    EXPECT_NE(std::count(heard.begin(), heard.end(), int16_t(3000)), 0);
    controller.setMicrophone(Softphone::Microphone::Physical, true);
    const std::vector<int16_t> muted = capture(3000);
    ASSERT_GE(muted.size(), 800u);
    // The frame held back from before the mute may still carry the level; everything after it is silent.
    EXPECT_EQ(std::count(muted.begin() + 320, muted.end(), int16_t(0)), int64_t(muted.size()) - 320);
    handle.reset();
    call.current = Terminated;
    controller.callStateChanged(call);
}

// A controller over the unit, whose render device opens at 48 kHz while the engine's rate is 16 kHz; the controller
// owns the unit.
class BridgeControllerAt48kHz : public ::testing::Test
{
protected:
    BridgeControllerAt48kHz() { devices.engine.run(); }

    static LinuxAudioUnit* unitAt48kHz(VoiceUnit::test::Devices& devices)
    {
        devices.server->devices["b"].rate = 48000;
        devices.unit.reset(new LinuxAudioUnit(qor::auto_ptr<LinuxAudioUnit::SoundServer>(devices.server)));
        return devices.unit.release();
    }

    VoiceUnit::test::Devices devices;
    LinuxAudioUnit* unit = unitAt48kHz(devices);
    TestTones tones;
    Rtp::Bridge::Controller controller{
        *devices.engine.context.getSettings(), *devices.engine.context.getCallRepository(), tones,
        Rtp::Bridge::Controller::HostFactory(&Rtp::Bridge::Controller::makeSubControllers)};
};

// A file played while the unit is closed is read for the rate the unit assumed then; once the unit opens the render
// device at 48 kHz the player converts the 16 kHz file to that rate, so it plays at its own pace.
TEST_F(BridgeControllerAt48kHz, AFilePlayedBeforeTheDeviceOpensIsConvertedToTheDevicesRate)
{
    auto* files = dynamic_cast<Rtp::Bridge::ControllerWithPlayback*>(controller.playback());
    ASSERT_NE(files, nullptr);
    const qor::test::temp_folder folder;
    folder.write("tone.wav", qor::test::wav_tone(16000, 1000));
    ASSERT_TRUE(files->play(
        ToneGenerator::WAVFileToneGenerator2::openStream(PreferenceKeys::test::pathOf(folder / "tone.wav")), false));
    devices.settle();
    ASSERT_EQ(unit->mode(), VoiceUnitBase::AudioMode::Playback);
    ASSERT_EQ(unit->config(VoiceUnitBase::Direction::Render).SampleRate, 48000u);
    ASSERT_NE(files->player(), nullptr);
    EXPECT_EQ(files->player()->sampleRate(), 48000.0f);
    EXPECT_NE(files->player()->sampleRateConverter(), nullptr);
    files->stop();
    devices.settle();
}

// A key tone pressed while no device runs was made for the rate known then; the device opens at 48 kHz, and the tone
// generates at that rate (at the old one it sounded three times its pitch).
TEST_F(BridgeControllerAt48kHz, AKeyToneStartedBeforeTheDeviceOpensGeneratesAtTheDevicesRate)
{
    controller.playDtmf(Call::DtmfKeyTone, '5', {});
    devices.settle();
    ASSERT_EQ(unit->config(VoiceUnitBase::Direction::Render).SampleRate, 48000u);
    const Rtp::Bridge::FeedList& heard = controller.feeds().downlink;
    ASSERT_EQ(heard.size(), 1) << "the key tone";
    ASSERT_NE(heard[0]->source(), nullptr);
    EXPECT_EQ(heard[0]->source()->sampleRate(), 48000.0f);
    controller.stopDtmf();
    devices.settle();
}

// Two living controllers share the one unit: the first to go leaves it, and the callbacks the second wired, to the
// second, which deletes it last.
TEST(BridgePlatformController, TwoLivingControllersShareTheUnitAndTheLastDeletesIt)
{
    Platform first;
    TestUnit* unit = first.unit;
    std::unique_ptr<Rtp::Bridge::Controller> second(new Rtp::Bridge::Controller(
        *first.settings, first.repository, first.tones, Rtp::Bridge::Controller::HostFactory()));
    ASSERT_EQ(second->voiceUnit(), unit);
    first.controller.reset();
    EXPECT_EQ(VoiceUnitBase::current(), unit) << "the unit stays while a controller holds it";
    EXPECT_EQ(second->getCurrentHardwareVolumeInPercents(), 100);
    EXPECT_EQ(second->getSampleRate(0), int32_t(unit->config(VoiceUnitBase::Direction::Render).SampleRate));
    FlaggedCall& call = first.add(Established);
    second->callStateChanged(call);
    std::array<int16_t, 160> block{};
    for (int32_t t = 0; t < 1500; t += 10) {
        first.clock.advance(std::chrono::milliseconds(10));
        second->callFeeder(block.data(), 160, 160);
        second->processMicrophoneSamples(block.data(), 160);
    }
    EXPECT_EQ(unit->mode(), VoiceUnitBase::AudioMode::Call) << "the second controller drives the unit";
    call.current = Terminated;
    second->callStateChanged(call);
    second.reset();
    EXPECT_EQ(VoiceUnitBase::current(), nullptr);
}

// A newer controller over its own repository takes the unit's callbacks while it lives; its end hands them back to
// the older one, which still sends, feeds and hears the device changes.
TEST(BridgePlatformController, TheNewerControllersEndHandsTheUnitBackToTheOlder)
{
    Platform older(false);
    TestUnit* unit = older.unit;
    TestMediaPath path;
    qor::auto_ptr<Rtp::Bridge::AudioIo::Handle> handle = older.controller->create(16000, path, path);
    std::vector<std::string> heard;
    older.controller->addSnapshotListener(
        &heard, [&heard](const Softphone::AudioDeviceSnapshot&) { heard.push_back("snapshot"); });
    older.controller->addDeviceListener(&path,
                                        [&heard](const Softphone::AudioDevice& device, Softphone::AudioDeviceType) {
                                            heard.push_back(qor_test::std_text(device.uid));
                                        });
    std::array<int16_t, 160> block{};
    {
        Call::test::TestEnvironment environment;
        Call::Repository repository(environment);
        Rtp::Bridge::Controller newer(*older.settings, repository, older.tones, Rtp::Bridge::Controller::HostFactory());
        ASSERT_EQ(newer.voiceUnit(), unit);
        EXPECT_EQ(unit->monitorCount(), 2);
        unit->probe(VoiceUnitBase::SendSink, block.data(), 160);
        unit->announce(VoiceUnit::test::namedDevice("headset", 3));
        EXPECT_EQ(path.deliveries, 0) << "the newer controller's sink";
        EXPECT_TRUE(heard.empty());
    }
    ASSERT_EQ(VoiceUnitBase::current(), unit);
    EXPECT_EQ(unit->monitorCount(), 1);
    unit->probe(VoiceUnitBase::SendSink, block.data(), 160);
    EXPECT_EQ(path.deliveries, 1);
    const int64_t reads = path.reads;
    unit->probe(VoiceUnitBase::RenderFeed, block.data(), 160);
    EXPECT_EQ(path.reads, reads + 160);
    unit->announce(VoiceUnit::test::namedDevice("headset", 3));
    EXPECT_EQ(heard, (std::vector<std::string>{"snapshot", "headset"}));
    handle.reset();
}

// Over the Linux unit in a call: the older controller's before-start callback stays through a newer one's life and
// end, so the unit's next reset still renews its feeds.
TEST(BridgePlatformController, TheOlderControllersBeforeStartOutlivesANewerOne)
{
    VoiceUnit::test::Devices devices;
    devices.unit.reset(new LinuxAudioUnit(qor::auto_ptr<LinuxAudioUnit::SoundServer>(devices.server)));
    LinuxAudioUnit* unit = devices.unit.release();
    TestTones tones;
    Rtp::Bridge::Controller older(*devices.engine.context.getSettings(), *devices.engine.context.getCallRepository(),
                                  tones, Rtp::Bridge::Controller::HostFactory());
    devices.engine.run();
    FlaggedCall& call = addCall(*devices.engine.context.getCallRepository(), Established);
    older.callStateChanged(call);
    devices.settle();
    ASSERT_EQ(unit->mode(), VoiceUnitBase::AudioMode::Call);
    {
        Call::test::TestEnvironment environment;
        Call::Repository repository(environment);
        Rtp::Bridge::Controller newer(*devices.engine.context.getSettings(), repository, tones,
                                      Rtp::Bridge::Controller::HostFactory());
    }
    qor_test::incident_recorder incidents;
    ASSERT_TRUE(unit->reset());
    EXPECT_GE(incidents.count("BRIDGE\n updateFeeds\n"), 1);
    call.current = Terminated;
    older.callStateChanged(call);
    devices.settle();
}

} // namespace
} // namespace Bridge::test
