// The playback, recording and voice-unit monitor sub-interfaces over the test engine with this platform's media
// bridge controller on the device-less voice unit: a sox-made WAV file played, sought and sped, a recording of the
// microphone into an Ogg Opus file and the refusals of a start, and the application's hooks on the repository's
// audio frames; the video sub-interface of a platform without video, and over a scripted video controller.
#include "Bridge_TestController.h"
#include "Bridge_TestVideo.h"
#include "Interface_TestEngine.h"
#include "Player_TestStreams.h"
#include "VoiceUnit_TestUnit.h"

#include "Bridge/Rtp_Bridge_BridgeControllerWithPlayback_Linux.h"
#include "Bridge/Rtp_Bridge_ControllerWithRecording.h"
#include "Bridge/Rtp_Bridge_Controller_Linux.h"
#include "Interface/Softphone_Implementation.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Softphone::test::SdkEngine;

// The recorder of this platform but for the platform's verdict on a start, which the test sets.
class ScriptedRecording final : public Rtp::Bridge::ControllerWithRecording
{
public:
    using ControllerWithRecording::ControllerWithRecording;
    // Called here because virtual calls still reach the overrides below while this body runs; in
    // the base class's destructor they no longer would.
    ~ScriptedRecording() override { stopBeforeDestruction(); }

    bool allowed = true;

protected:
    // Registers the monitor with the voice unit by address; detachRecorder has to remove that same
    // address.
    void attachRecorder(Call::VoiceUnitMonitor& monitor) override { controller().voiceUnit()->addMonitor(&monitor); }
    bool canStartRecording(qor::array_const_ref<char>, qor::array_const_ref<char>, int32_t) override { return allowed; }
    void detachRecorder(Call::VoiceUnitMonitor& monitor) override { controller().voiceUnit()->removeMonitor(&monitor); }
};

// Reads in binary mode so that the bytes arrive unchanged. A file that cannot be opened gives an
// empty string.
std::string contents(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct SdkMediaFixture : ::testing::Test
{
    // This platform's sub-controllers, and with `withVideo` the scripted video controller.
    explicit SdkMediaFixture(bool withVideo = false)
    {
        // The callback hands the sub-controllers over to the parts, which own them from then on;
        // recorder and scripted stay behind as plain pointers through which the tests steer them.
        // Without video, parts.video is left alone and scripted stays null.
        controller = new Rtp::Bridge::Controller(
            sdk.engine.settings(), sdk.calls(), tones,
            [this, withVideo](Rtp::Bridge::SubControllerHost& host, Rtp::Bridge::ControllerComponents& parts) {
                parts.playback.reset(new Rtp::Bridge::BridgeControllerWithPlayback_Linux(host));
                recorder = new ScriptedRecording(host);
                parts.recording.reset(recorder);
                if (withVideo) {
                    scripted = new Bridge::test::ScriptedVideo;
                    parts.video.reset(scripted);
                }
            });
        // Ownership passes to the engine's context, and controller remains as a non-owning
        // pointer. The root made along with sdk predates this controller, so it is made again
        // afterwards.
        sdk.engine.context.setBridgeController(qor::auto_ptr<Rtp::Bridge::ControllerBase>(controller));
        sdk.remakeRoot();
    }
    Softphone::Implementation::Playback& playback()
    {
        // An unchecked cast: it relies on the root's playback being this implementation class.
        return static_cast<Softphone::Implementation::Playback&>(*sdk.root->playback);
    }
    Softphone::Instance::Recording& recording() { return *sdk.root->recording; }
    // Can be null while nothing is loaded, so a test checks it before use.
    ToneGenerator::WAVFileToneGenerator2* player()
    {
        return static_cast<Rtp::Bridge::ControllerWithPlayback*>(controller->playback())->player();
    }
    // A 16-bit mono sine file of sox's making.
    std::string soxFile(const char* name, const char* rate, const char* seconds)
    {
        const std::string file = folder.path(name);
        const qor::test::child_result made = qor::test::run_child(
            {"sox", "-n", "-r", rate, "-c", "1", "-b", "16", file, "synth", seconds, "sine", "440", "vol", "0.5"},
            folder);
        // The function returns a value, so it cannot use ASSERT_EQ. If sox fails, the failure is
        // recorded and the path is still returned.
        EXPECT_EQ(made.exit_code, 0) << made.errors;
        return file;
    }
    static qor::filesystem2::path pathOf(const std::string& file)
    {
        qor::filesystem2::path path;
        path.parse_utf8(qor::array_const_ref<char>(file.data(), int32_t(file.size())));
        return path;
    }

    // Members are destroyed in reverse order, so sdk, whose context owns the controller, goes
    // before the tones the controller was given and before deviceLess. Keep these two declared
    // ahead of sdk.
    VoiceUnit::test::DeviceLess deviceLess;
    Bridge::test::TestTones tones;
    SdkEngine sdk;
    qor::test::temp_folder folder;
    Rtp::Bridge::Controller* controller = nullptr;
    ScriptedRecording* recorder = nullptr;
    Bridge::test::ScriptedVideo* scripted = nullptr;
};

// The controls run before the queries, so the zeros also show that a rate of 4 or a seek to 1000
// is not remembered when no file is loaded.
TEST_F(SdkMediaFixture, WithoutAFileEveryQueryIsZeroAndTheControlsDoNothing)
{
    playback().pause();
    playback().resume();
    playback().setRate(4);
    playback().seek(1000);
    playback().stop();
    EXPECT_EQ(playback().duration(), 0);
    EXPECT_EQ(playback().sourceDuration(), 0);
    EXPECT_EQ(playback().position(), 0);
    EXPECT_EQ(playback().rate(), 0);
    EXPECT_FALSE(playback().isActive());
}

TEST_F(SdkMediaFixture, ATextFileIsRefusedAndLeavesNothingLoaded)
{
    std::ofstream(folder.path("notes.txt")) << "not a sound at all";
    EXPECT_FALSE(playback().playFile(pathOf(folder.path("notes.txt")), false));
    EXPECT_FALSE(playback().isActive());
    // The same refusal through the stream entry point, where the source is handed over in an
    // owning pointer.
    EXPECT_FALSE(playback().play(
        qor::auto_ptr<qor::deserializer>(new Player::test::OwnedSource("plain words, no header")), false));
    EXPECT_FALSE(playback().isActive());
    EXPECT_FALSE(playback().playFile(pathOf(folder.path("missing.wav")), false)) << "a file that cannot be opened";
}

TEST_F(SdkMediaFixture, AWavFilePlaysWithItsDurationPositionAndRate)
{
    if (!qor::test::peer({.command = {"sox"}, .package = "sox"}).installed())
        GTEST_SKIP() << "sox is missing";
    const std::string file = soxFile("three.wav", "16000", "3");
    ASSERT_TRUE(playback().playFile(pathOf(file), false));
    EXPECT_TRUE(playback().isActive());
    ASSERT_NE(player(), nullptr);
    EXPECT_EQ(player()->speed(), 1) << "play starts at rate 1";
    EXPECT_EQ(playback().duration(), 3000);
    EXPECT_EQ(playback().sourceDuration(), 3000) << "whole seconds of the WAV file";
    EXPECT_EQ(playback().position(), 0);

    playback().seek(1500);
    // The player counts its position in samples while the interface speaks milliseconds, so the
    // expected value is worked out from the player's own rate. At 16000 Hz, 1500 ms are 16000 *
    // 1500 / 1000 = 24000 samples, the number checked below when the player runs at the file's
    // rate.
    const int32_t rate = int32_t(player()->sampleRate());
    EXPECT_EQ(player()->position(), int32_t(int64_t(rate) * 1500 / 1000));
    if (rate == 16000) {
        EXPECT_EQ(player()->position(), 24000);
    }
    EXPECT_EQ(playback().position(), 1500);

    EXPECT_EQ(playback().rate(), 1);
    // A rate beyond the lower limit is clamped, not refused: -40 becomes -32.
    playback().setRate(-40);
    EXPECT_EQ(player()->speed(), -32);
    EXPECT_EQ(playback().rate(), -32);
    playback().pause();
    EXPECT_EQ(player()->speed(), 0);
    EXPECT_EQ(playback().rate(), 0);
    // Resuming goes back to rate 1, not to the -32 that was set before the pause.
    playback().resume();
    EXPECT_EQ(player()->speed(), 1);
    EXPECT_EQ(playback().rate(), 1);

    // Created just before the stop so that it counts the message from this point on. The second
    // stop must leave the count at 1.
    qor_test::incident_recorder log;
    playback().stop();
    EXPECT_EQ(log.count("Rtp::Bridge::BridgeControllerWithPlayback_Linux::playerWillDestroy\n"), 1);
    EXPECT_FALSE(playback().isActive());
    EXPECT_EQ(playback().duration(), 0);
    playback().stop();
    EXPECT_EQ(log.count("Rtp::Bridge::BridgeControllerWithPlayback_Linux::playerWillDestroy\n"), 1)
        << "nothing loaded, nothing to let go";
}

TEST_F(SdkMediaFixture, ASourceDurationInWholeSeconds)
{
    if (!qor::test::peer({.command = {"sox"}, .package = "sox"}).installed())
        GTEST_SKIP() << "sox is missing";
    // At 8000 Hz, 2.6 seconds are 20800 samples, which give a duration of 2600 ms. The source
    // duration drops the fraction, giving 2000 where rounding would have given 3000.
    ASSERT_TRUE(playback().playFile(pathOf(soxFile("short.wav", "8000", "2.6")), false));
    EXPECT_EQ(playback().duration(), 2600);
    EXPECT_EQ(playback().sourceDuration(), 2000);
}

TEST_F(SdkMediaFixture, AStartIsRefusedWhileRecordingDuringACallWhenThePlatformSaysNoOrWithoutItsFolder)
{
    EXPECT_EQ(recording().recordedDuration(), 0);
    EXPECT_FALSE(recording().isRecording());
    recording().stop();

    // The test creates no "deep/er" folder, yet this start succeeds; compare the path below a
    // plain file further down, which is refused.
    ASSERT_TRUE(recording().start(pathOf(folder.path("deep/er/first.wav")), qor::optional<qor::string>()));
    EXPECT_TRUE(recording().isRecording());
    EXPECT_FALSE(recording().start(pathOf(folder.path("second.wav")), qor::optional<qor::string>()))
        << "one recording at a time";
    recording().stop();
    EXPECT_FALSE(recording().isRecording());
    // The duration falls back to 0 on stop, so a test that needs the recorded length has to read
    // it before stopping.
    EXPECT_EQ(recording().recordedDuration(), 0);

    recorder->allowed = false;
    EXPECT_FALSE(recording().start(pathOf(folder.path("refused.wav")), qor::optional<qor::string>()));
    // Permission is given back so that the refusals below have their own cause and not this one.
    recorder->allowed = true;

    std::ofstream(folder.path("plain")) << "a file, not a folder";
    // "plain" exists as a regular file, so no folder can be made beneath it.
    EXPECT_FALSE(recording().start(pathOf(folder.path("plain/below/x.wav")), qor::optional<qor::string>()));

    auto* call = sdk.hold(new Call::test::TestCall(Call::test::makeEvent("s1"), "a1", Call::State::Established));
    EXPECT_FALSE(recording().start(pathOf(folder.path("during.wav")), qor::optional<qor::string>()));
    // The same held call changes state, so the state alone decides between the refusal above and
    // the start below.
    call->current = Call::State::Terminated;
    EXPECT_TRUE(recording().start(pathOf(folder.path("after.wav")), qor::optional<qor::string>()))
        << "a terminated call does not count";
    recording().stop();
    EXPECT_FALSE(recording().isRecording());
}

// The 64-bit granule position of the last Ogg page and the pre-skip of the Opus header.
struct OggEnd
{
    bool opusHead = false;
    // Stays -1 when no page is found, which the caller's check for a positive value catches.
    int64_t granule = -1;
    int32_t preSkip = 0;
};

// Walks the file from one "OggS" mark to the next and overwrites the granule at each, so the last
// page's value remains. Input without any mark, an empty string included, leaves the defaults in
// place.
OggEnd readOgg(const std::string& bytes)
{
    OggEnd end;
    const size_t head = bytes.find("OpusHead");
    // The Opus header has to sit in the first page, so its mark is accepted within the first 64
    // bytes of a file that begins with "OggS".
    end.opusHead = bytes.compare(0, 4, "OggS") == 0 && head != std::string::npos && head < 64;
    // The pre-skip is a little-endian 16-bit number 10 bytes after the start of "OpusHead", hence
    // the check for 12 bytes. Bytes 0x38 0x01 give 0x0138 = 312. The casts to uint8_t stop a byte
    // of 0x80 or more from being sign-extended.
    if (head != std::string::npos && head + 12 <= bytes.size())
        end.preSkip = int32_t(uint8_t(bytes[head + 10])) | int32_t(uint8_t(bytes[head + 11])) << 8;
    // The granule takes bytes 6 to 13 of a page header, so a mark with fewer than 14 bytes left
    // ends the walk.
    for (size_t at = bytes.find("OggS"); at != std::string::npos && at + 14 <= bytes.size();
         at = bytes.find("OggS", at + 4)) {
        int64_t granule = 0;
        // The granule is little-endian, so the loop starts with the highest byte: 0x80 0xBB
        // followed by six zero bytes gives 0xBB80 = 48000.
        for (int i = 7; i >= 0; --i)
            granule = granule << 8 | uint8_t(bytes[at + 6 + size_t(i)]);
        end.granule = granule;
    }
    return end;
}

TEST_F(SdkMediaFixture, AnOpusRecordingIsAnOggFileAsLongAsTheRecordedDuration)
{
    const std::string file = folder.path("voice.opus");
    ASSERT_TRUE(recording().start(pathOf(file), qor::optional<qor::string>(qor::string("opus"))));
    VoiceUnitBase* unit = controller->voiceUnit();
    ASSERT_NE(unit, nullptr);
    const int32_t rate = int32_t(unit->config(VoiceUnitBase::Direction::Capture).SampleRate);
    ASSERT_GT(rate, 0);
    // A fiftieth of a second, so one block lasts 20 ms: 960 samples at 48000 Hz. The 75 blocks
    // below make 1500 ms.
    const int32_t block = rate / 50;
    std::vector<int16_t> samples(static_cast<size_t>(block));
    for (int frame = 0; frame < 75; ++frame) {
        // The phase runs on from frame * block + i, so the sine has no jump where two blocks meet.
        for (int32_t i = 0; i < block; ++i)
            samples[size_t(i)] = int16_t(8000 * std::sin(2 * M_PI * 440 * (frame * block + i) / rate));
        // Both directions are fed the same block, playing the part of a device that captures and
        // renders in step.
        unit->notifyMonitors(VoiceUnitBase::Direction::Capture, samples.data(), block);
        unit->notifyMonitors(VoiceUnitBase::Direction::Render, samples.data(), block);
    }
    // The recorder's writer takes the frames on a thread of its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls instead of sleeping for a fixed time. The limit of 1480 ms is one 20 ms block short of
    // the 1500 ms fed in; if the deadline passes first, the check after the loop reports it.
    while (recording().recordedDuration() < 1480 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Read before the stop, which sets the duration back to 0. The file, in turn, is read after
    // the stop, when the recording has ended.
    const int32_t recorded = recording().recordedDuration();
    EXPECT_GE(recorded, 1480);
    recording().stop();

    const OggEnd ogg = readOgg(contents(file));
    EXPECT_TRUE(ogg.opusHead) << "the file starts with the Ogg page of the Opus header";
    ASSERT_GT(ogg.granule, 0);
    // Opus granules count at 48000 per second whatever the input rate, and include the pre-skip.
    // With a pre-skip of 312, a granule of 72312 gives 72000 * 1000 / 48000 = 1500 ms.
    const int64_t granuleMilliseconds = (ogg.granule - ogg.preSkip) * 1000 / 48000;
    // The tolerance is one 20 ms block either way.
    EXPECT_NEAR(double(granuleMilliseconds), double(recorded), 20.0);
}

TEST_F(SdkMediaFixture, TheMonitorHooksAreSetReplacedAndCleared)
{
    auto& monitor = *sdk.root->voiceUnitMonitor;
    std::vector<std::string> seen;
    // Builds a hook that writes its name, key, rate and sample count as one line. It refers to the
    // local seen, so it must not be called after the test ends; both hooks are cleared before
    // then. The name is kept as a pointer, which is fine for the string literals passed here.
    const auto hook = [&seen](const char* name) {
        return Softphone::Instance::VoiceUnitMonitor::Hook([&seen, name](int32_t& result,
                                                                         qor::array_const_ref<char> key, int32_t rate,
                                                                         const int16_t*, int32_t count) {
            EXPECT_EQ(result, 0);
            seen.push_back(std::string(name) + " " + std::string(key.data(), size_t(key.size())) + " " +
                           std::to_string(rate) + " " + std::to_string(count));
        });
    };
    // Clearing when no hook is set must be harmless.
    monitor.clearGroupMonitor();
    monitor.clearCallMonitor();

    auto* call = sdk.hold(new Call::test::TestCall(Call::test::makeEvent("s1"), "a1", Call::State::Established));
    const std::string group = Softphone::test::text(sdk.calls().groupIdOf(*call->event()));
    ASSERT_TRUE(sdk.calls().setActiveGroup(sdk.calls().groupIdOf(*call->event())));
    const std::string callKey = std::to_string(call->event()->eventId());
    const int16_t frame[160] = {};
    // Starts from an empty list and sends 10 ms on both streams: 160 samples at 16000 Hz and 80 at
    // 8000 Hz. The differing numbers show which stream a line came from.
    const auto both = [&] {
        seen.clear();
        sdk.calls().monitorStream1(16000, frame, 160);
        sdk.calls().monitorStream2(8000, frame, 80);
        return seen;
    };
    EXPECT_TRUE(both().empty());

    monitor.setGroupMonitor(hook("group"));
    monitor.setCallMonitor(hook("call"));
    // The first stream reaches the group hook with the group id as key, the second reaches the
    // call hook with the call's event id as key.
    EXPECT_EQ(both(), (std::vector<std::string>{"group " + group + " 16000 160", "call " + callKey + " 8000 80"}));
    monitor.setGroupMonitor(hook("other"));
    EXPECT_EQ(both(), (std::vector<std::string>{"other " + group + " 16000 160", "call " + callKey + " 8000 80"}))
        << "the group hook replaced, the call hook kept";
    monitor.clearCallMonitor();
    EXPECT_EQ(both(), std::vector<std::string>{"other " + group + " 16000 160"});
    monitor.clearGroupMonitor();
    EXPECT_TRUE(both().empty());
}

TEST_F(SdkMediaFixture, WithoutAVideoControllerThereIsNoDeviceToSelect)
{
    auto& video = *sdk.root->video;
    EXPECT_EQ(video.captureDevices().size(), 0);
    const Softphone::Instance::Video::CaptureDevice current = video.currentCaptureDevice();
    EXPECT_EQ(Softphone::test::text(current.id), "");
    EXPECT_EQ(Softphone::test::text(current.name), "");
    // -1 marks the absence of a device, since 0 is a valid index, as the first scripted camera
    // shows.
    EXPECT_EQ(current.index, -1);
    EXPECT_EQ(current.width, 0);
    EXPECT_EQ(current.height, 0);
    EXPECT_FALSE(video.selectCaptureDevice("camera-1"));
}

// Puts the five fields into one string, so that a single comparison covers a device and a mismatch
// prints it whole.
std::string describe(const Softphone::Instance::Video::CaptureDevice& device)
{
    return Softphone::test::text(device.id) + " " + Softphone::test::text(device.name) + " " +
           std::to_string(device.index) + " " + std::to_string(device.width) + "x" + std::to_string(device.height);
}

struct SdkVideoFixture : SdkMediaFixture
{
    SdkVideoFixture() : SdkMediaFixture(true) {}
    Softphone::Instance::Video& sdkVideo() { return *sdk.root->video; }
};

TEST_F(SdkVideoFixture, TheDevicesAreTheCaptureBackEnds)
{
    scripted->cameras.push_back({"usb-1", "Desk camera", 0, 1280, 720});
    scripted->cameras.push_back({"usb-2", "Document camera", 1, 640, 480});
    scripted->current = {"usb-2", "Document camera", 1, 640, 480};

    const qor::array<Softphone::Instance::Video::CaptureDevice> devices = sdkVideo().captureDevices();
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(describe(devices[0]), "usb-1 Desk camera 0 1280x720");
    EXPECT_EQ(describe(devices[1]), "usb-2 Document camera 1 640x480");
    EXPECT_EQ(describe(sdkVideo().currentCaptureDevice()), "usb-2 Document camera 1 640x480");
    // One entry for each of the two requests: the list is fetched once, and asking for the current
    // device does not fetch it again.
    EXPECT_EQ(scripted->journal, (std::vector<std::string>{"devices", "current"}));
}

// The id is kept for the next start in every case; only a running capture is switched, and its switch answers.
TEST_F(SdkVideoFixture, ASelectedDeviceWaitsForTheNextStartOrSwitchesTheRunningCapture)
{
    // The field switches is what the scripted controller answers to a switch, while answer is what
    // the interface has to return.
    struct Case
    {
        const char* id;
        bool running;
        bool switches;
        bool answer;
        std::vector<std::string> journal;
    };
    // The first case returns true with switches false, because without a running capture no switch
    // is tried and the journal stays empty. In the last, the switch is tried and fails, so the
    // answer is false, yet "usb-3" is still the wanted id.
    const Case cases[] = {
        {"usb-1", false, false, true, {}},
        {"usb-2", true, true, true, {"switch usb-2"}},
        {"usb-3", true, false, false, {"switch usb-3"}},
    };
    for (const Case& c : cases) {
        scripted->running = c.running;
        scripted->switches = c.switches;
        scripted->journal.clear();
        EXPECT_EQ(sdkVideo().selectCaptureDevice(c.id), c.answer) << c.id;
        EXPECT_EQ(scripted->wanted, c.id);
        EXPECT_EQ(scripted->journal, c.journal) << c.id;
    }
}

TEST_F(SdkVideoFixture, TheControllersStateChangesReachTheObserverWhileTheSubInterfaceLives)
{
    sdk.journal.clear();
    scripted->report(true, false);
    scripted->report(false, true);
    EXPECT_EQ(sdk.journal,
              (Softphone::test::Journal{"observer onVideoStateChanged 1 0", "observer onVideoStateChanged 0 1"}));

    sdk.root->setObserver(nullptr);
    // Cleared after the observer is changed, so that an entry caused by the change itself cannot
    // be taken for a report.
    sdk.journal.clear();
    scripted->report(true, true);
    EXPECT_TRUE(sdk.journal.empty()) << "no observer, nobody told";

    sdk.root->video = {};
    // An observer is set again once the sub-interface is gone, so the silence below cannot be put
    // down to a missing observer.
    sdk.root->setObserver(new Softphone::test::RecordingObserver(sdk.journal));
    sdk.journal.clear();
    scripted->report(true, true);
    EXPECT_TRUE(sdk.journal.empty()) << "the sub-interface's end cleared its callback";
}

// A second video sub-interface over the same controller (a newer SDK root) takes the reports; the older one's end
// leaves them with it.
TEST_F(SdkVideoFixture, AnOlderSubInterfaceEndingLeavesTheNewerOnesRelay)
{
    // The root has one place for a video sub-interface, so the second is built directly on the
    // root and held here. Its construction takes over the controller's callback.
    auto newer = qor::auto_ptr<Softphone::Instance::Video>(new Softphone::Implementation::Video(*sdk.root));
    sdk.root->video = {};
    sdk.journal.clear();
    scripted->report(true, false);
    // Exactly one line: the report is not lost with the older sub-interface, and it is not relayed
    // twice.
    EXPECT_EQ(sdk.journal, Softphone::test::Journal{"observer onVideoStateChanged 1 0"});

    // The newer one still holds the callback, so its end does clear it, and the next report
    // reaches nobody although the root's observer is still set.
    newer = {};
    sdk.journal.clear();
    scripted->report(true, false);
    EXPECT_TRUE(sdk.journal.empty());
}
} // namespace
