/*
 * Runs LinuxAudioUnit against a real PulseAudio server process, where null sinks and sources
 * remapped from their monitors take the place of hardware. The tests start the server, build the
 * unit, open devices by name, and install probes that feed or collect samples while the streams
 * run. Audio moves on the unit's own threads and the sink's clock, so progress is awaited with
 * eventually() and judged in frames where possible. External clients such as pacat, parecord and
 * pactl play, record and change the server from outside.
 */
#include "Audio_TestSoundServer.h"
#include "Tones_TestSpectrum.h"
#include "VoiceUnit_TestUnit.h"

#include "VoiceUnit/LinuxAudioUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <signal.h>

namespace
{
using namespace std::chrono_literals;
using Audio::test::eventually;
using Audio::test::readRaw;
using Audio::test::SineFeed;
using Audio::test::toneAfterOnset;
using VoiceUnit::test::Direction;
using VoiceUnit::test::namedDevice;
using VoiceUnit::test::SystemConfigScope;

// Linux keeps one directory per thread under /proc/self/task, so the number of entries is the
// number of live threads, the caller included. The number is useful as a difference between two
// moments.
int threadCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// Holds what a test needs in an order that matters at the end: members are destroyed in reverse,
// so the unit goes while its server still exists, and the configuration scope goes last. The
// constructor leaves the unit empty, because it is built after the server has started and after a
// test has changed the system configuration.
struct PeerUnit
{
    explicit PeerUnit(const std::vector<std::string>& devices) : server(devices) {}

    SystemConfigScope config;
    Audio::test::SoundServer server;
    std::unique_ptr<LinuxAudioUnit> unit;
};

TEST(VoiceUnitLinuxPeers, RenderedToneReachesTheSinkWhole)
{
    PeerUnit peer({"load-module module-null-sink sink_name=b rate=48000 channels=2 format=float32le"});
    QOR_START_PEER(peer.server.peer());
    peer.unit.reset(new LinuxAudioUnit());
    ASSERT_TRUE(peer.unit->setAudioDevice(Direction::Render, namedDevice("b", Softphone::AudioDevice::CanPlay)));
    // Follows from the sink's float32le format; the two channels below come from the same module
    // line.
    EXPECT_EQ(peer.unit->linuxConfig(Direction::Render).BitsPerSample, 32);
    EXPECT_EQ(peer.unit->linuxConfig(Direction::Render).ChannelCount, 2);
    // Records what the sink plays through its monitor, converted by the server to 16-bit mono, so
    // the analysis need not deal with the float stereo format.
    const pid_t recorder =
        peer.server.spawn("parecord", {"--raw", "--format=s16le", "--rate=48000", "--channels=1", "-d", "b.monitor",
                                       peer.server.folder().path("recorded.raw")});
    ASSERT_GT(recorder, 0);
    // Gives the recorder time to connect before the tone begins.
    std::this_thread::sleep_for(300ms);
    SineFeed feed;
    peer.unit->setProbe(VoiceUnitBase::RenderFeed, feed.callback(1000, 48000));
    peer.unit->start(Direction::Render, false);
    // The null sink's clock falls behind the wall clock on a loaded machine: the wait is in its frames.
    EXPECT_TRUE(eventually([&] { return feed.frames >= 48000 * 3 / 2; }, 15s))
        << feed.frames << " " << peer.unit->linuxConfig(Direction::Render).Stats.IoCount.load() << " "
        << peer.unit->linuxConfig(Direction::Render).WaitTimeouts.load();
    peer.unit->stop(Direction::Render);
    // Lets the last samples reach the recorder's file before it is ended.
    std::this_thread::sleep_for(200ms);
    Audio::test::SoundServer::finish(recorder);
    // Takes one second from the onset on. The feed ran for at least 72000 frames, a second and a
    // half, so there is margin for a late onset.
    const std::vector<int16_t> tone = toneAfterOnset(readRaw(peer.server.folder() / "recorded.raw"), 48000, 48000);
    ASSERT_FALSE(tone.empty()) << "no tone recorded";
    const std::vector<double> found = Tones::test::peaks(tone, 48000, 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0], 1000, 3);
    // A whole second after the onset stays loud: no gap in the stream.
    int32_t quiet = 0;
    // A window of 48 samples is 1 ms at 48 kHz, a full period of the 1000 Hz tone. Each window
    // therefore contains a crest, and a peak below 3000 means a gap rather than a zero crossing.
    for (size_t i = 0; i + 48 <= tone.size(); i += 48) {
        int32_t peakOf = 0;
        for (size_t j = i; j < i + 48; ++j)
            peakOf = std::max(peakOf, std::abs(int32_t(tone[j])));
        quiet += peakOf < 3000 ? 1 : 0;
    }
    EXPECT_EQ(quiet, 0);
}

TEST(VoiceUnitLinuxPeers, CapturedToneArrivesAtTheSendSink)
{
    // What a client plays into sink "m" comes out of its monitor and so out of "mic", which gives
    // the test a microphone with known content.
    PeerUnit peer({"load-module module-null-sink sink_name=m rate=16000 channels=1",
                   "load-module module-remap-source master=m.monitor source_name=mic"});
    QOR_START_PEER(peer.server.peer());
    VoiceUnitBase::systemConfig().InternalSampleRate = 16000;
    peer.unit.reset(new LinuxAudioUnit());
    ASSERT_TRUE(peer.unit->setAudioDevice(Direction::Capture, namedDevice("mic", Softphone::AudioDevice::CanRecord)));
    EXPECT_EQ(peer.unit->linuxConfig(Direction::Capture).DeviceSampleRate, 16000u);
    // The send probe appends on the unit's thread while the test owns the vector, so both sides
    // take this lock.
    std::mutex lock;
    std::vector<int16_t> sent;
    peer.unit->setProbe(VoiceUnitBase::SendSink, [&](int16_t* samples, int32_t count, int32_t) {
        const std::lock_guard<std::mutex> hold(lock);
        sent.insert(sent.end(), samples, samples + count);
        return 0;
    });
    peer.unit->start(Direction::Capture, false);
    std::vector<int16_t> tone(16000 * 2);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t(12000 * std::sin(2 * std::numbers::pi * 700 * double(i) / 16000));
    std::string bytes(reinterpret_cast<const char*>(tone.data()), tone.size() * 2);
    peer.server.folder().write("tone.raw", bytes);
    const pid_t player = peer.server.spawn("pacat", {"--raw", "--format=s16le", "--rate=16000", "--channels=1", "-d",
                                                     "m", peer.server.folder().path("tone.raw")});
    ASSERT_GT(player, 0);
    // pacat ends by itself after playing the file, so waiting for it covers the whole two seconds
    // of tone.
    EXPECT_EQ(qor::test::wait_program(player), 0);
    std::this_thread::sleep_for(300ms);
    peer.unit->stop(Direction::Capture);
    // Taken after stop() on purpose: holding it across the stop would block the probe, and a stop
    // that joins the thread would then never return.
    const std::lock_guard<std::mutex> hold(lock);
    // One second out of the two played, leaving room for latency and the onset.
    const std::vector<int16_t> heard = toneAfterOnset(sent, 16000, 16000);
    ASSERT_FALSE(heard.empty()) << sent.size() << " samples sent";
    const std::vector<double> found = Tones::test::peaks(heard, 16000, 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0], 700, 3);
}

TEST(VoiceUnitLinuxPeers, VolumesReadBackAndOthersAreMutedOnlyOnce)
{
    PeerUnit peer({"load-module module-null-sink sink_name=b rate=48000 channels=2",
                   "load-module module-remap-source master=b.monitor source_name=mic"});
    QOR_START_PEER(peer.server.peer());
    // Set before the unit is built; both streams are then expected to carry the role "phone" on
    // the server.
    VoiceUnitBase::systemConfig().useAudioCategories = true;
    peer.unit.reset(new LinuxAudioUnit());
    ASSERT_TRUE(peer.unit->setAudioDevice(Direction::Capture, namedDevice("mic", Softphone::AudioDevice::CanRecord)));
    ASSERT_TRUE(peer.unit->setAudioDevice(Direction::Render, namedDevice("b", Softphone::AudioDevice::CanPlay)));
    EXPECT_NE(peer.server.pactl({"list", "sink-inputs"}).find("media.role = \"phone\""), std::string::npos);
    EXPECT_NE(peer.server.pactl({"list", "source-outputs"}).find("media.role = \"phone\""), std::string::npos);
    for (const Direction direction : {Direction::Capture, Direction::Render})
        for (const int32_t percent : {0, 37, 100}) {
            SCOPED_TRACE(testing::Message() << int(direction) << " " << percent);
            peer.unit->setVolume(direction, percent);
            // A tolerance of one percent allows for rounding between percent and the server's own
            // volume scale.
            EXPECT_NEAR(peer.unit->getVolume(direction), percent, 1);
        }

    // One client the unit will mute, and one that the user muted.
    const pid_t other = peer.server.spawn("pacat", {"--raw", "-d", "b", "/dev/zero"});
    // The second client is not started until the first one is listed. Without this wait the two
    // could register in either order, and the indexes taken below could be swapped.
    ASSERT_TRUE(eventually([&] { return peer.server.sinkInputs().size() == 2; }));
    const pid_t userMuted = peer.server.spawn("pacat", {"--raw", "-d", "b", "/dev/zero"});
    ASSERT_TRUE(eventually([&] { return peer.server.sinkInputs().size() == 3; }));
    // The unit's own stream came first; then the two clients in their order.
    const std::vector<uint32_t> inputs = peer.server.sinkInputs();
    const uint32_t otherIndex = inputs[1];
    const uint32_t userIndex = inputs[2];
    peer.server.pactl({"set-sink-input-mute", std::to_string(userIndex), "1"});
    // Muting is counted. Two requests give 1 and 2, the first release leaves 1 with the other
    // client still muted, and the second reaches 0 and restores it. The unit's own stream stays
    // audible throughout.
    EXPECT_EQ(peer.unit->muteOtherApplications(true), 1);
    EXPECT_EQ(peer.unit->muteOtherApplications(true), 2);
    EXPECT_EQ(peer.unit->muteOtherApplications(false), 1);
    EXPECT_TRUE(peer.server.muted(otherIndex));
    EXPECT_FALSE(peer.server.muted(inputs[0]));
    EXPECT_EQ(peer.unit->muteOtherApplications(false), 0);
    EXPECT_FALSE(peer.server.muted(otherIndex));
    // The user had muted this client beforehand, so the final release must not unmute it.
    EXPECT_TRUE(peer.server.muted(userIndex));
    Audio::test::SoundServer::finish(other);
    Audio::test::SoundServer::finish(userMuted);

    qor::string status;
    // Moves capture to the null device, which has no client, so that the status text ends with the
    // null entry.
    ASSERT_TRUE(
        peer.unit->setAudioDevice(Direction::Capture, namedDevice("NullInput", Softphone::AudioDevice::CanRecord)));
    peer.unit->printStatus(status, false, 0);
    EXPECT_TRUE(std::string(status.c_str()).ends_with("\t Client:\t null\n"));
}

TEST(VoiceUnitLinuxPeers, LostDeviceFailsTheRenderStreamAndStopJoins)
{
    PeerUnit peer({"load-module module-null-sink sink_name=b"});
    QOR_START_PEER(peer.server.peer());
    // Loaded by hand rather than in the server's start list, because pactl prints the module's
    // index, which is needed to unload it later.
    std::string module = peer.server.pactl({"load-module", "module-null-sink", "sink_name=a"});
    // pactl ends its output with a newline, which would otherwise become part of the argument to
    // unload-module.
    while (!module.empty() && (module.back() == '\n' || module.back() == ' '))
        module.pop_back();
    peer.unit.reset(new LinuxAudioUnit());
    peer.unit->changeMode(VoiceUnitBase::AudioMode::Call);
    ASSERT_TRUE(peer.unit->setAudioDevice(Direction::Render, namedDevice("a", Softphone::AudioDevice::CanPlay)));
    SineFeed feed;
    peer.unit->setProbe(VoiceUnitBase::RenderFeed, feed.callback(440, 48000));
    peer.unit->start(Direction::Render, false);
    ASSERT_TRUE(eventually([&] { return feed.frames > 4800; }));
    peer.server.pactl({"unload-module", module});
    const LinuxAudioUnit::LinuxDeviceConfig& render = peer.unit->linuxConfig(Direction::Render);
    // The I/O loop has to notice the loss by itself; stop() has not been called yet.
    EXPECT_TRUE(eventually([&] { return render.Client->failed() && !render.IsRunning; }));
    // A loop that has ended still leaves a thread to join. Afterwards the handle must be null and
    // the counter zero, or the next open would start from leftovers.
    peer.unit->stop(Direction::Render);
    EXPECT_TRUE(render.Thread.is_null());
    EXPECT_EQ(render.ThreadCounter.load(), 0);
    // The device is gone for good; another opens.
    EXPECT_FALSE(peer.unit->setAudioDevice(Direction::Render, namedDevice("a", Softphone::AudioDevice::CanPlay)));
    EXPECT_TRUE(peer.unit->setAudioDevice(Direction::Render, namedDevice("b", Softphone::AudioDevice::CanPlay)));
}

TEST(VoiceUnitLinuxPeers, KilledServerEndsBothDirectionsAndANewOneServesTheNextOpen)
{
    PeerUnit peer({"load-module module-null-sink sink_name=b rate=16000 channels=1",
                   "load-module module-remap-source master=b.monitor source_name=mic"});
    QOR_START_PEER(peer.server.peer());
    peer.unit.reset(new LinuxAudioUnit());
    // Used before the kill and again after the restart, so the same unit must be able to reopen
    // both devices. Render is not tried when capture fails.
    auto open = [&] {
        return peer.unit->setAudioDevice(Direction::Capture, namedDevice("mic", Softphone::AudioDevice::CanRecord)) &&
               peer.unit->setAudioDevice(Direction::Render, namedDevice("b", Softphone::AudioDevice::CanPlay));
    };
    ASSERT_TRUE(open());
    SineFeed feed;
    peer.unit->setProbe(VoiceUnitBase::RenderFeed, feed.callback(440, 16000));
    peer.unit->start(Direction::Both, false);
    ASSERT_TRUE(eventually([&] { return feed.frames > 1600; }));
    ::kill(-peer.server.peer().group(), SIGKILL);
    const LinuxAudioUnit::LinuxDeviceConfig& capture = peer.unit->linuxConfig(Direction::Capture);
    const LinuxAudioUnit::LinuxDeviceConfig& render = peer.unit->linuxConfig(Direction::Render);
    // Both directions must stop running on their own once the server is gone, before stop() cleans
    // up.
    EXPECT_TRUE(eventually([&] { return !capture.IsRunning && !render.IsRunning; }));
    peer.unit->stop(Direction::Both);
    // Ends the handling of the killed process; the server is then renewed and started again for
    // the second half.
    peer.server.peer().stop();

    peer.server.renew();
    QOR_START_PEER(peer.server.peer());
    ASSERT_TRUE(open());
    // The feed goes on counting across restarts, so the new stream is judged by 1600 frames beyond
    // this value, a tenth of a second at 16 kHz.
    const int64_t before = feed.frames;
    peer.unit->start(Direction::Both, false);
    EXPECT_TRUE(eventually([&] { return feed.frames > before + 1600; }));
    peer.unit->stop(Direction::Both);
}

TEST(VoiceUnitLinuxPeers, RepeatedStartsAndStopsLeaveNoThread)
{
    PeerUnit peer({"load-module module-null-sink sink_name=b rate=16000 channels=1",
                   "load-module module-remap-source master=b.monitor source_name=mic"});
    QOR_START_PEER(peer.server.peer());
    // Taken with the server already started and the unit not yet built, so a difference at the end
    // comes from the unit.
    const int threadsBefore = threadCount();
    peer.unit.reset(new LinuxAudioUnit());
    ASSERT_TRUE(peer.unit->setAudioDevice(Direction::Capture, namedDevice("mic", Softphone::AudioDevice::CanRecord)));
    ASSERT_TRUE(peer.unit->setAudioDevice(Direction::Render, namedDevice("b", Softphone::AudioDevice::CanPlay)));
    SineFeed feed;
    peer.unit->setProbe(VoiceUnitBase::RenderFeed, feed.callback(440, 16000));
    for (int i = 0; i < 200; ++i) {
        peer.unit->start(Direction::Capture, false);
        peer.unit->start(Direction::Render, false);
        // Rounds 0, 50, 100 and 150 let the streams run for 20 ms; the others stop right after
        // starting, when a thread may hardly have begun.
        if (i % 50 == 0)
            std::this_thread::sleep_for(20ms);
        // Alternates which direction stops first. The following stop of both then always meets one
        // that is already stopped and must accept that.
        peer.unit->stop(i % 2 == 0 ? Direction::Capture : Direction::Render);
        peer.unit->stop(Direction::Both);
    }
    for (const Direction direction : {Direction::Capture, Direction::Render}) {
        EXPECT_EQ(peer.unit->linuxConfig(direction).ThreadCounter.load(), 0);
        EXPECT_TRUE(peer.unit->linuxConfig(direction).Thread.is_null());
    }
    // The unit is destroyed before counting, so a thread outliving it would show up.
    peer.unit.reset();
    EXPECT_EQ(threadCount(), threadsBefore);
}

// The probe runs on the render I/O thread, so it can read that thread's own policy and priority.
// Linux grants the round-robin and FIFO policies only with enough privilege or a sufficient
// real-time limit, so the result also depends on the host.
TEST(VoiceUnitLinuxPeers, PriorityModesSetTheIoThreadsScheduling)
{
    PeerUnit peer({"load-module module-null-sink sink_name=b rate=16000 channels=1"});
    QOR_START_PEER(peer.server.peer());
    peer.unit.reset(new LinuxAudioUnit());
    ASSERT_TRUE(peer.unit->setAudioDevice(Direction::Render, namedDevice("b", Softphone::AudioDevice::CanPlay)));
    struct Case
    {
        int32_t mode;
        int policy;
        int priority;
    };
    for (const Case& c : {Case{0, SCHED_OTHER, 0}, Case{2, SCHED_RR, 5}, Case{3, SCHED_FIFO, 10}}) {
        SCOPED_TRACE(c.mode);
        // Set before start(), so that the thread started for this row runs under the row's mode.
        LinuxAudioUnit::linuxConfig().AudioPriorityMode = c.mode;
        std::atomic<int> policy{-1};
        std::atomic<int> priority{-1};
        peer.unit->setProbe(VoiceUnitBase::RenderFeed, [&](int16_t*, int32_t count, int32_t) {
            sched_param parameter{};
            int own = 0;
            pthread_getschedparam(pthread_self(), &own, &parameter);
            // The priority is stored before the policy because the test waits for the policy
            // alone: once that is no longer -1, the priority is there as well.
            priority = parameter.sched_priority;
            policy = own;
            return count;
        });
        peer.unit->start(Direction::Render, false);
        EXPECT_TRUE(eventually([&] { return policy >= 0; }));
        // Has to come before the end of the loop body, because the probe refers to this row's two
        // atomics.
        peer.unit->stop(Direction::Render);
        EXPECT_EQ(policy.load(), c.policy);
        EXPECT_EQ(priority.load(), c.priority);
    }
}

// Both directions on one device clock: what the capture gets keeps pace with what the render plays, at every rate.
TEST(VoiceUnitLinuxPeers, CaptureKeepsPaceWithRenderAtEachDeviceRate)
{
    for (const uint32_t rate : {8000u, 22050u, 44100u, 48000u, 96000u}) {
        SCOPED_TRACE(rate);
        // A fresh server for each rate. The source is the monitor of the render sink, so both
        // directions share one clock and any lasting drift comes from the unit.
        PeerUnit peer({"load-module module-null-sink sink_name=s channels=1 rate=" + std::to_string(rate),
                       "load-module module-remap-source master=s.monitor source_name=mic"});
        QOR_START_PEER(peer.server.peer());
        peer.unit.reset(new LinuxAudioUnit());
        ASSERT_TRUE(
            peer.unit->setAudioDevice(Direction::Capture, namedDevice("mic", Softphone::AudioDevice::CanRecord)));
        ASSERT_TRUE(peer.unit->setAudioDevice(Direction::Render, namedDevice("s", Softphone::AudioDevice::CanPlay)));
        EXPECT_EQ(peer.unit->linuxConfig(Direction::Capture).DeviceSampleRate, rate);
        EXPECT_EQ(peer.unit->linuxConfig(Direction::Render).DeviceSampleRate, rate);
        SineFeed feed;
        peer.unit->setProbe(VoiceUnitBase::RenderFeed, feed.callback(440, rate));
        std::atomic<int64_t> captured{0};
        peer.unit->setProbe(VoiceUnitBase::InputProbe, [&](int16_t*, int32_t count, int32_t) {
            captured += count;
            return 0;
        });
        peer.unit->start(Direction::Both, false);
        // The gap between both counts once the streams run, and again after two seconds of the device's clock. Each
        // count moves a period at a time, so one reading swings by periods (more on a loaded machine); the median
        // of a window of readings holds still unless one clock drifts from the other.
        const auto medianGap = [&] {
            std::vector<int64_t> gaps;
            for (int i = 0; i < 150; ++i) {
                gaps.push_back(feed.frames - captured);
                std::this_thread::sleep_for(2ms);
            }
            // With 150 readings the middle is position 75. Partial sorting puts the right value
            // there without ordering the rest, and single outliers do not move it.
            const auto middle = gaps.begin() + std::ptrdiff_t(gaps.size() / 2);
            std::nth_element(gaps.begin(), middle, gaps.end());
            return *middle;
        };
        // Half a second of rendered frames and some captured ones show that both streams are past
        // their start-up, when the gap is still growing.
        ASSERT_TRUE(eventually([&] { return feed.frames >= rate / 2 && captured > 0; }, 10s));
        const int64_t gapAtStart = medianGap();
        // The target is counted in rendered frames, so two seconds here are two seconds of the
        // device, even if the machine runs late.
        const int64_t later = feed.frames + 2 * int64_t(rate);
        ASSERT_TRUE(eventually([&] { return feed.frames >= later; }, 15s));
        const int64_t gapLater = medianGap();
        peer.unit->stop(Direction::Both);
        // The gap itself may have any size, since it holds the buffering. What counts is that it
        // moves by no more than 30 ms of frames: 240 at 8000 Hz, 1440 at 48000 Hz.
        EXPECT_NEAR(double(gapLater), double(gapAtStart), rate * 0.03);
    }
}
} // namespace
