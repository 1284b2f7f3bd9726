/*
 * Runs a LinuxAudioUnit against a private sound server and checks which devices it lists, opens
 * and moves to as sinks and sources come and go. Each test loads its modules through pactl, starts
 * the unit, enters a mode, then changes the server and pumps until the unit has followed. Sample
 * counters on the send and render sides show that audio still flows after a move, beyond what the
 * configuration claims. Preferences and default devices that should apply from the beginning have
 * to be set before start().
 */
#include "Audio_TestSoundServer.h"
#include "Registrator_TestEngine.h"
#include "Tones_TestSpectrum.h"
#include "VoiceUnit_TestUnit.h"

#include "VoiceUnit/LinuxAudioUnit.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using VoiceUnit::test::AudioMode;
using VoiceUnit::test::Direction;
using VoiceUnit::test::SystemConfigScope;

// pactl prints the index of a loaded module followed by a newline. The index is passed back as an
// argument to unload-module, so the line end has to go first.
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The unit over a headless server on the engine's manual clock, which the waits move on with the wall clock.
struct PeerDevices
{
    explicit PeerDevices(const std::vector<std::string>& devices) : server(devices)
    {
        engine.setPreferences({{"audioThreadPriority", "0"}});
    }
    ~PeerDevices()
    {
        // The unit goes before the shared Linux configuration is put back, so that it never runs
        // on, or writes to, the restored values.
        unit.reset();
        LinuxAudioUnit::linuxConfig() = savedLinux;
    }

    void start()
    {
        unit.reset(new LinuxAudioUnit());
        // Counts what the unit sends instead of passing it on; sendsMore() watches this total.
        unit->setProbe(VoiceUnitBase::SendSink, [this](int16_t*, int32_t count, int32_t) {
            sent += count;
            return 0;
        });
        unit->setProbe(VoiceUnitBase::RenderFeed, feed.callback(1000, 16000));
        unit->setDevicesChangedListener([this](const qor::array<Softphone::AudioDevice>&) { ++listings; });
        // ASSERT_TRUE leaves only this function, which must therefore return void. After a failed
        // wait the test is marked as failed, but its body carries on.
        ASSERT_TRUE(pump([this] { return unit->devicesKnown(); }));
    }
    // Runs the loop in 10 ms steps of both clocks until the condition holds or the limit passed.
    bool pump(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        // The condition is tested before the time, so one that already holds returns at once
        // without moving either clock. Each further turn sleeps at least 10 ms, so a limit of 300
        // ms allows about 30 turns and moves the manual clock by about 300 ms at most.
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            engine.advance(10ms);
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    void enter(AudioMode mode)
    {
        unit->changeMode(mode);
        // The mode alone is not enough: a pending reset could still change the devices that the
        // test reads next.
        ASSERT_TRUE(pump([&] { return unit->mode() == mode && !unit->resetManager().pending(); }));
    }
    std::string open(Direction direction) const { return qor_test::std_text(unit->config(direction).Device.uid); }
    bool running(Direction direction, const char* device) const
    {
        const LinuxAudioUnit::LinuxDeviceConfig& setup = unit->linuxConfig(direction);
        // A matching uid only shows which device was chosen. The client and the running flag are
        // needed too, since NullInput is configured without any client.
        return setup.Device.uid == device && setup.Client && setup.IsRunning;
    }
    std::vector<std::string> known() const
    {
        std::vector<std::string> uids;
        for (const Softphone::AudioDevice& device : unit->knownDevices().devices)
            uids.push_back(qor_test::std_text(device.uid));
        return uids;
    }
    std::string defaultOf(Direction direction) const
    {
        // One snapshot serves both the index and the lookup, so the two cannot come from different
        // listings. A negative index means there is no default and gives an empty string.
        const Softphone::AudioDeviceSnapshot snapshot = unit->knownDevices();
        const int32_t index = direction == Direction::Capture ? snapshot.defaultInput : snapshot.defaultOutput;
        return index < 0 ? std::string() : qor_test::std_text(snapshot.devices[index].uid);
    }
    // Whether more samples reach the send sink within the time.
    bool sendsMore(std::chrono::milliseconds limit = 5s)
    {
        // The total is taken at the call, so samples sent earlier do not count.
        const int64_t before = sent;
        return pump([&] { return sent > before; }, limit);
    }

    // Members are built in this order and destroyed in reverse. The Linux configuration is thus
    // copied before the server, the engine and the unit exist.
    SystemConfigScope config;
    LinuxAudioUnit::LinuxConfig savedLinux = LinuxAudioUnit::linuxConfig();
    Audio::test::SoundServer server;
    Registrator::test::Engine engine;
    Audio::test::SineFeed feed;
    // Atomic, so that the test can read it while the sink adds to it from another thread.
    std::atomic<int64_t> sent{0};
    // Completed listings.
    int32_t listings = 0;
    std::unique_ptr<LinuxAudioUnit> unit;
};

TEST(VoiceUnitDevicesPeers, NullSinksOnlyHaveTheNullCaptureDefaultUntilAMicrophoneIsChosen)
{
    PeerDevices peer({"load-module module-null-sink sink_name=b rate=16000 channels=1"});
    QOR_START_PEER(peer.server.peer());
    peer.start();
    EXPECT_EQ(peer.known(), (std::vector<std::string>{"NullInput", "b"}));
    EXPECT_EQ(peer.defaultOf(Direction::Capture), "NullInput");
    peer.enter(AudioMode::Call);
    EXPECT_EQ(peer.open(Direction::Capture), "NullInput");
    // The null device is a placeholder without a client, so running() would be false here; the uid
    // and the client are checked separately.
    EXPECT_EQ(peer.unit->linuxConfig(Direction::Capture).Client.get(), nullptr);
    EXPECT_TRUE(peer.running(Direction::Render, "b"));

    // The remapped source carries whatever plays on b, which gives the unit a microphone with a
    // signal. Its master b.monitor must stay out of the listing although mic itself appears there.
    peer.server.pactl({"load-module", "module-remap-source", "master=b.monitor", "source_name=mic"});
    peer.server.pactl({"set-default-source", "mic"});
    ASSERT_TRUE(peer.pump([&] { return peer.running(Direction::Capture, "mic"); }));
    EXPECT_EQ(peer.defaultOf(Direction::Capture), "mic");
    const std::vector<std::string> known = peer.known();
    EXPECT_EQ(std::count(known.begin(), known.end(), "b.monitor"), 0);
    EXPECT_EQ(std::count(known.begin(), known.end(), "mic"), 1);
    EXPECT_TRUE(peer.sendsMore());
}

TEST(VoiceUnitDevicesPeers, ALostPreferredSinkMovesTheCallToTheDefaultSink)
{
    PeerDevices peer({"load-module module-null-sink sink_name=b rate=16000 channels=1",
                      "load-module module-remap-source master=b.monitor source_name=mic"});
    QOR_START_PEER(peer.server.peer());
    const std::string module =
        trimmed(peer.server.pactl({"load-module", "module-null-sink", "sink_name=a", "rate=16000", "channels=1"}));
    // The default is b while the preference names a, so running on a below proves that the
    // preference wins over the default.
    peer.server.pactl({"set-default-sink", "b"});
    peer.server.pactl({"set-default-source", "mic"});
    peer.engine.setPreferences({{"preferredOutputDeviceUid", "a"}});
    peer.start();
    peer.enter(AudioMode::Call);
    ASSERT_TRUE(peer.running(Direction::Render, "a"));
    ASSERT_TRUE(peer.running(Direction::Capture, "mic"));
    // Records b from before the move. The call still plays on a at this point, so the tone can
    // reach the recording only once the unit has switched to b.
    const pid_t recorder =
        peer.server.spawn("parecord", {"--raw", "--format=s16le", "--rate=16000", "--channels=1", "-d", "b.monitor",
                                       peer.server.folder().path("recorded.raw")});
    ASSERT_GT(recorder, 0);
    // Created right before the unload, so the count of one covers the loss of a and not the start
    // of the call.
    qor_test::incident_recorder incidents;
    peer.server.pactl({"unload-module", module});
    ASSERT_TRUE(peer.pump([&] { return peer.running(Direction::Render, "b"); }));
    EXPECT_EQ(incidents.count("LinuxAudioUnit::reconfigure cannot find device for output"), 1);
    EXPECT_TRUE(peer.running(Direction::Capture, "mic"));
    EXPECT_TRUE(peer.sendsMore());
    const int64_t frames = peer.feed.frames;
    // Lets 16000 more frames be rendered after the move, one second at 16000 frames per second, so
    // that the recording holds enough tone to analyse.
    ASSERT_TRUE(peer.pump([&] { return peer.feed.frames > frames + 16000; }, 15s));
    // The recorder is ended before its file is read.
    Audio::test::SoundServer::finish(recorder);
    const std::vector<int16_t> tone =
        Audio::test::toneAfterOnset(Audio::test::readRaw(peer.server.folder() / "recorded.raw"), 8000, 16000);
    ASSERT_FALSE(tone.empty()) << "no tone on b";
    // Exactly one peak between 997 and 1003 is accepted, so a distorted or mixed signal fails as
    // well as a silent one.
    const std::vector<double> found = Tones::test::peaks(tone, 16000, 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0], 1000, 3);
}

TEST(VoiceUnitDevicesPeers, ThePreferredSinkPluggedInMidCallAndABurstOfChanges)
{
    PeerDevices peer({"load-module module-null-sink sink_name=b rate=16000 channels=1",
                      "load-module module-remap-source master=b.monitor source_name=mic"});
    QOR_START_PEER(peer.server.peer());
    peer.server.pactl({"set-default-source", "mic"});
    peer.engine.setPreferences({{"preferredOutputDeviceUid", "a"}});
    peer.start();
    peer.enter(AudioMode::Call);
    // The preferred a does not exist yet, so the unit falls back to b.
    ASSERT_TRUE(peer.running(Direction::Render, "b"));
    peer.server.pactl({"load-module", "module-null-sink", "sink_name=a", "rate=16000", "channels=1"});
    ASSERT_TRUE(peer.pump([&] { return peer.running(Direction::Render, "a"); }));

    const int32_t listed = peer.listings;
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        // Every round adds x and removes it again, so the burst ends with the same devices as it
        // began, and the call has no reason to leave a or mic.
        const std::string module = trimmed(peer.server.pactl({"load-module", "module-null-sink", "sink_name=x"}));
        peer.server.pactl({"unload-module", module});
        peer.engine.advance(1ms);
    }
    const auto burst = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    // The condition never holds, so this simply runs the loop for 300 ms and its result is
    // ignored. Without it the next wait could succeed at once, before the unit had noticed the
    // burst.
    peer.pump([] { return false; }, 300ms);
    ASSERT_TRUE(peer.pump([&] {
        return !peer.unit->resetManager().pending() && peer.running(Direction::Render, "a") &&
               peer.running(Direction::Capture, "mic");
    }));
    const int32_t listings = peer.listings - listed;
    EXPECT_GE(listings, 1);
    // One listing per 100 ms window of the burst, and one after it.
    EXPECT_LE(listings, int(burst.count() / 100) + 2) << burst.count() << " ms";
    const int64_t frames = peer.feed.frames;
    EXPECT_TRUE(peer.pump([&] { return peer.feed.frames > frames + 1600; }));
    EXPECT_TRUE(peer.sendsMore());
}

TEST(VoiceUnitDevicesPeers, PropertiesOfAUsbHeadsetAndTheDefaultSinkFollowed)
{
    PeerDevices peer({"load-module module-null-sink sink_name=b rate=16000 channels=1"});
    QOR_START_PEER(peer.server.peer());
    // The ids are given in lower case and expected back in upper case, as 047F and C056.
    peer.server.pactl({"load-module", "module-null-sink", "sink_name=h",
                       "sink_properties='device.vendor.id=047f device.product.id=c056 device.bus=usb "
                       "device.form_factor=headset'"});
    peer.server.pactl({"set-default-sink", "b"});
    peer.start();
    // Kept in a local for the rest of the test, because headset points into its devices.
    const Softphone::AudioDeviceSnapshot snapshot = peer.unit->knownDevices();
    const Softphone::AudioDevice* headset = nullptr;
    for (const Softphone::AudioDevice& device : snapshot.devices)
        if (device.uid == "h")
            headset = &device;
    ASSERT_NE(headset, nullptr);
    EXPECT_EQ(qor_test::std_text(headset->vendorId), "047F");
    EXPECT_EQ(qor_test::std_text(headset->productId), "C056");
    EXPECT_EQ(headset->manufacturer, 3);
    EXPECT_EQ(headset->formFactor, 3);
    EXPECT_EQ(headset->transport, 0);
    EXPECT_EQ(headset->capability, Softphone::AudioDevice::CanPlay);
    for (const Softphone::AudioDevice& device : snapshot.devices)
        if (device.uid == "b") {
            // The sink b was loaded without device properties, so its vendor id stays empty and
            // its manufacturer is 0.
            EXPECT_TRUE(device.vendorId.empty());
            EXPECT_EQ(device.manufacturer, 0);
        }

    peer.enter(AudioMode::Dtmf);
    ASSERT_TRUE(peer.running(Direction::Render, "b"));
    // This test sets no preferred output, so a running unit has to follow the new default from b
    // to h.
    peer.server.pactl({"set-default-sink", "h"});
    ASSERT_TRUE(peer.pump([&] { return peer.running(Direction::Render, "h"); }));
    EXPECT_EQ(peer.defaultOf(Direction::Render), "h");
    // Counted from after the switch, so the 1600 further frames show that rendering goes on with h
    // open.
    const int64_t frames = peer.feed.frames;
    EXPECT_TRUE(peer.pump([&] { return peer.feed.frames > frames + 1600; }));
}
} // namespace
