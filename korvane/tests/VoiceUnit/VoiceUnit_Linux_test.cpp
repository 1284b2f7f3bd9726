#include "VoiceUnit_TestFakeServer.h"
#include "VoiceUnit_TestUnit.h"

#include "Rtp_Bridge_UdpSocket_Io.h"
#include "VoiceUnit/LinuxAudioUnit.h"
#include "qor_test_child.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

namespace
{
using namespace std::chrono_literals;
using VoiceUnit::test::Direction;
using VoiceUnit::test::namedDevice;
using VoiceUnit::test::SystemConfigScope;
using Format = LinuxAudioUnit::StreamFormat;
using Sample = LinuxAudioUnit::SampleFormat;
using VoiceUnit::test::FakeServer;
using VoiceUnit::test::FakeStream;

Format format(Sample sample, uint32_t rate, int32_t channels)
{
    Format f;
    f.format = sample;
    f.rate = rate;
    f.channels = channels;
    return f;
}

// A unit over a fake server whose devices the test names.
struct FakeUnit
{
    FakeUnit()
    {
        auto* made = new FakeServer();
        server = made;
        made->devices["mono-float"] = format(Sample::Float32, 16000, 1);
        made->devices["stereo-s16"] = format(Sample::S16, 48000, 2);
        made->devices["mono-s16"] = format(Sample::S16, 16000, 1);
        unit.reset(new LinuxAudioUnit(qor::auto_ptr<LinuxAudioUnit::SoundServer>(made)));
    }

    SystemConfigScope config;
    FakeServer* server = nullptr;
    std::unique_ptr<LinuxAudioUnit> unit;
};

TEST(VoiceUnitLinux, StreamFormatKeepsFloatAndOpensEveryOtherTypeAsSixteenBits)
{
    struct Case
    {
        Format device;
        Sample format;
        uint32_t rate;
    };
    Format sixChannels = format(Sample::Other, 96000, 6);
    for (int32_t position : {1, 2, 3, 4, 5, 6})
        sixChannels.channelMap.push_back(position);
    const Case cases[] = {
        {format(Sample::Float32, 48000, 2), Sample::Float32, 48000},
        {format(Sample::Other, 44100, 2), Sample::S16, 44100},
        {format(Sample::S16, 22050, 1), Sample::S16, 22050},
        {sixChannels, Sample::S16, 96000},
        {format(Sample::S16, 4000, 1), Sample::S16, 8000},
        {format(Sample::Float32, 384000, 2), Sample::Float32, 192000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.device.format) << " " << c.device.rate << " " << c.device.channels);
        const Format chosen = LinuxAudioUnit::streamFormatFor(c.device);
        EXPECT_EQ(chosen.format, c.format);
        EXPECT_EQ(chosen.rate, c.rate);
        EXPECT_EQ(chosen.channels, c.device.channels);
        EXPECT_EQ(chosen.channelMap.size(), c.device.channelMap.size());
        EXPECT_EQ(chosen.bitsPerSample(), c.format == Sample::Float32 ? 32 : 16);
    }
    // A device of 24-bit samples opens with its rate, channels and map, in 16 bits.
    FakeUnit fake;
    fake.server->devices["pro"] = sixChannels;
    ASSERT_TRUE(fake.unit->setAudioDevice(Direction::Render, namedDevice("pro", Softphone::AudioDevice::CanPlay)));
    const LinuxAudioUnit::LinuxDeviceConfig& render = fake.unit->linuxConfig(Direction::Render);
    EXPECT_EQ(render.BitsPerSample, 16);
    EXPECT_EQ(render.ChannelCount, 6);
    EXPECT_EQ(render.DeviceSampleRate, 96000u);
    EXPECT_EQ(render.SampleRate, 96000u);
    EXPECT_EQ(fake.server->render->format().channelMap.size(), 6);
    EXPECT_EQ(render.BufSize, 960u);
    EXPECT_EQ(render.CalculatedDuration, int64_t(960) * 10'000'000 / 96000);
    EXPECT_EQ(fake.server->lastOptions.bufferMilliseconds, 20);
}

TEST(VoiceUnitLinux, CaptureAndRenderConvertBetweenFloatAndSixteenBits)
{
    const struct
    {
        float in;
        int16_t out;
    } captures[] = {{1.0f, 32767},      {-1.0f, -32768}, {0.5f / 32768, 1}, {-0.5f / 32768, -1},
                    {0.25f / 32768, 0}, {2.0f, 32767},   {-3.0f, -32768},   {0.5f, 16384}};
    const struct
    {
        int16_t in;
        float out;
    } renders[] = {{-32768, -1.0f}, {16384, 0.5f}, {32767, 32767.0f / 32768}, {0, 0.0f}};

    FakeUnit fake;
    ASSERT_TRUE(
        fake.unit->setAudioDevice(Direction::Capture, namedDevice("mono-float", Softphone::AudioDevice::CanRecord)));
    ASSERT_TRUE(
        fake.unit->setAudioDevice(Direction::Render, namedDevice("mono-float", Softphone::AudioDevice::CanPlay)));
    std::vector<int16_t> probed;
    fake.unit->setProbe(VoiceUnitBase::InputProbe, [&](int16_t* samples, int32_t count, int32_t) {
        probed.insert(probed.end(), samples, samples + count);
        return 0;
    });
    std::vector<float> in;
    for (const auto& c : captures)
        in.push_back(c.in);
    fake.server->capture->queue(in);
    // A hole plays as silence of its length and counts as a discontinuity.
    fake.server->capture->queue(std::vector<float>(), 3 * sizeof(float));
    fake.unit->ioCapture(fake.unit->linuxConfig(Direction::Capture), nullptr, 0);
    ASSERT_EQ(probed.size(), std::size(captures) + 3);
    for (size_t i = 0; i < std::size(captures); ++i)
        EXPECT_EQ(probed[i], captures[i].out) << captures[i].in;
    EXPECT_EQ(probed.back(), 0);
    EXPECT_EQ(fake.unit->linuxConfig(Direction::Capture).DataDiscontinuitySize.load(), 3);
    EXPECT_EQ(fake.unit->linuxConfig(Direction::Capture).DataDiscontinuityCount.load(), 1);

    std::vector<int16_t> feed;
    for (const auto& c : renders)
        feed.push_back(c.in);
    fake.unit->setProbe(VoiceUnitBase::RenderFeed, [&](int16_t* samples, int32_t count, int32_t) {
        const auto n = std::min<int32_t>(count, int32_t(feed.size()));
        std::copy_n(feed.begin(), n, samples);
        return n;
    });
    FakeStream& render = *fake.server->render;
    render.writable = int64_t(6 * sizeof(float));
    EXPECT_EQ(fake.unit->ioRender(fake.unit->linuxConfig(Direction::Render), nullptr, 0), 4);
    const std::vector<float> out = render.writtenAs<float>();
    ASSERT_EQ(out.size(), 6u);
    for (size_t i = 0; i < std::size(renders); ++i)
        EXPECT_EQ(out[i], renders[i].out) << renders[i].in;
    // Frames not produced are written as silence.
    EXPECT_EQ(out[4], 0.0f);
    EXPECT_EQ(out[5], 0.0f);
}

TEST(VoiceUnitLinux, TheRenderOverrideReachesAFloatStreamConvertedOnce)
{
    FakeUnit fake;
    fake.server->devices["stereo-float"] = format(Sample::Float32, 48000, 2);
    ASSERT_TRUE(
        fake.unit->setAudioDevice(Direction::Render, namedDevice("stereo-float", Softphone::AudioDevice::CanPlay)));
    fake.unit->setProbe(VoiceUnitBase::RenderOverride, [](int16_t* samples, int32_t count, int32_t) {
        for (int32_t i = 0; i < count; ++i) {
            samples[2 * i] = 16384;
            samples[2 * i + 1] = -16384;
        }
        return count;
    });
    FakeStream& render = *fake.server->render;
    render.writable = 10 * 8;
    EXPECT_EQ(fake.unit->ioRender(fake.unit->linuxConfig(Direction::Render), nullptr, 0), 10);
    const std::vector<float> out = render.writtenAs<float>();
    ASSERT_EQ(out.size(), 20u);
    for (size_t i = 0; i < out.size(); i += 2) {
        EXPECT_NEAR(out[i], 0.5f, 1e-4);
        EXPECT_NEAR(out[i + 1], -0.5f, 1e-4);
    }
}

TEST(VoiceUnitLinux, RenderCountsRequestsTheServerGaveLessRoomFor)
{
    FakeUnit fake;
    ASSERT_TRUE(
        fake.unit->setAudioDevice(Direction::Render, namedDevice("stereo-s16", Softphone::AudioDevice::CanPlay)));
    FakeStream& render = *fake.server->render;
    LinuxAudioUnit::LinuxDeviceConfig& setup = fake.unit->linuxConfig(Direction::Render);
    // Without a feed the whole request is silence.
    render.writable = 480 * 4;
    EXPECT_EQ(fake.unit->ioRender(setup, nullptr, 0), 0);
    EXPECT_EQ(render.writtenAs<int16_t>(), std::vector<int16_t>(960, 0));
    EXPECT_EQ(setup.BufferTooLargeCount.load(), 0);
    render.granted = 100 * 4;
    EXPECT_EQ(fake.unit->ioRender(setup, nullptr, 0), 0);
    EXPECT_EQ(render.writtenAs<int16_t>().size(), 960u + 200);
    EXPECT_EQ(setup.BufferTooLargeSize.load(), 380);
    EXPECT_EQ(setup.BufferTooLargeCount.load(), 1);
    render.granted = 0;
    EXPECT_EQ(fake.unit->ioRender(setup, nullptr, 0), 0);
    EXPECT_EQ(render.cancelled, 1);
    render.writable = 0;
    EXPECT_EQ(fake.unit->ioRender(setup, nullptr, 0), 0);
    EXPECT_EQ(setup.BufferTooLargeCount.load(), 2);
}

TEST(VoiceUnitLinux, NullAndIncapableDevices)
{
    FakeUnit fake;
    qor_test::incident_recorder log;
    EXPECT_TRUE(
        fake.unit->setAudioDevice(Direction::Capture, namedDevice("NullInput", Softphone::AudioDevice::CanRecord)));
    EXPECT_EQ(fake.server->opened, 0);
    EXPECT_FALSE(fake.unit->linuxConfig(Direction::Capture).Client);
    EXPECT_EQ(log.count("LinuxAudioUnit::setAudioDevice NULL device selected"), 1);
    EXPECT_TRUE(fake.unit->startCapture(false));
    EXPECT_TRUE(fake.unit->linuxConfig(Direction::Capture).Thread.is_null());

    ASSERT_TRUE(
        fake.unit->setAudioDevice(Direction::Render, namedDevice("stereo-s16", Softphone::AudioDevice::CanPlay)));
    const LinuxAudioUnit::Stream* before = fake.unit->linuxConfig(Direction::Render).Client.get();
    EXPECT_FALSE(
        fake.unit->setAudioDevice(Direction::Render, namedDevice("mono-s16", Softphone::AudioDevice::CanRecord)));
    EXPECT_EQ(log.count("LinuxAudioUnit::setAudioDevice invalid capability of selected device"), 1);
    EXPECT_EQ(fake.unit->linuxConfig(Direction::Render).Client.get(), before);
    EXPECT_EQ(fake.unit->linuxConfig(Direction::Render).ChannelCount, 2);
    EXPECT_EQ(fake.server->opened, 1);
    // A device the server does not know leaves the direction without a stream.
    EXPECT_FALSE(fake.unit->setAudioDevice(Direction::Render, namedDevice("gone", Softphone::AudioDevice::CanPlay)));
    EXPECT_FALSE(fake.unit->linuxConfig(Direction::Render).Client);
}

TEST(VoiceUnitLinux, CaptureWithoutDataTurnsOnItsTimeoutAndStopLogsTheCount)
{
    FakeUnit fake;
    VoiceUnitBase::systemConfig().AudioBufferTimeout[0] = 20;
    ASSERT_TRUE(
        fake.unit->setAudioDevice(Direction::Capture, namedDevice("mono-s16", Softphone::AudioDevice::CanRecord)));
    qor_test::incident_recorder log;
    fake.unit->start(Direction::Capture, false);
    std::this_thread::sleep_for(300ms);
    const LinuxAudioUnit::LinuxDeviceConfig& capture = fake.unit->linuxConfig(Direction::Capture);
    const uint32_t timeouts = capture.WaitTimeouts;
    EXPECT_GE(timeouts, 5u);
    EXPECT_LE(timeouts, 16u);
    EXPECT_GE(capture.Stats.IoCount.load(), int32_t(timeouts) - 1);
    fake.unit->stop(Direction::Capture);
    bool logged = false;
    for (const qor_test::logged_entry& entry : log.entries())
        logged = logged || entry.message.rfind("LinuxAudioUnit::stop(Direction) Capture, timeout count: ", 0) == 0;
    EXPECT_TRUE(logged);
    EXPECT_TRUE(capture.Thread.is_null());
    EXPECT_FALSE(capture.IsRunning);
}

TEST(VoiceUnitLinux, DataWakesTheCaptureThreadAndAFailedStreamEndsIt)
{
    FakeUnit fake;
    ASSERT_TRUE(
        fake.unit->setAudioDevice(Direction::Capture, namedDevice("mono-s16", Softphone::AudioDevice::CanRecord)));
    std::atomic<int32_t> seen{0};
    fake.unit->setProbe(VoiceUnitBase::InputProbe, [&](int16_t*, int32_t count, int32_t) {
        seen += count;
        return 0;
    });
    fake.unit->start(Direction::Capture, false);
    for (int i = 0; i < 5; ++i)
        fake.server->capture->queue(std::vector<int16_t>(160, int16_t(i)));
    const LinuxAudioUnit::LinuxDeviceConfig& capture = fake.unit->linuxConfig(Direction::Capture);
    for (int i = 0; i < 200 && seen < 800; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(seen.load(), 800);
    fake.server->capture->fail();
    for (int i = 0; i < 200 && capture.IsRunning; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(capture.IsRunning);
    EXPECT_EQ(capture.ThreadCounter.load(), 0);
    fake.unit->stop(Direction::Capture);
    EXPECT_TRUE(capture.Thread.is_null());
}

TEST(VoiceUnitLinux, StatusTextOfEachDirection)
{
    FakeUnit fake;
    ASSERT_TRUE(
        fake.unit->setAudioDevice(Direction::Render, namedDevice("stereo-s16", Softphone::AudioDevice::CanPlay)));
    qor::string capture;
    fake.unit->printStatus(capture, false, 0);
    const std::string text(capture.c_str());
    EXPECT_NE(text.find("\t Event:\tinitialized\n"), std::string::npos) << text;
    const std::string tail = "\t Client:\t null\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    qor::string render;
    fake.unit->printStatus(render, false, 1);
    const std::string rendered(render.c_str());
    for (const char* line : {"\t BufSize:\t960\n", "\t format:\ts16le\n", "\t channels:\t2\n", "\t rate:\t48000\n",
                             "\t bytesPerSec:\t192000\n", "\t frameSize:\t4\n", "\t Volume:\t100\n"})
        EXPECT_NE(rendered.find(line), std::string::npos) << line << rendered;
    qor::string both;
    fake.unit->printStatus(both, false, 2);
    EXPECT_EQ(std::string(both.c_str()).rfind("\t mCaptureClient:\t1\n\t mRenderClient:\t0\n", 0), 0u);

    qor::xml::tree element;
    fake.unit->linuxConfig(Direction::Render).toXml(element);
    const std::string xml = qor_test::std_text(element.to_string(true));
    EXPECT_NE(xml.find("<LinuxDeviceConfig DesiredDeviceId=\"\" BufSize=\"960\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("Is Client Active=\"Yes\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("Volume=\"1.00\""), std::string::npos) << xml;
}

TEST(VoiceUnitLinux, MutingOthersNestsAndUnmutesOnlyWhatItMuted)
{
    FakeUnit fake;
    fake.server->others.push_back(7);
    fake.server->others.push_back(9);
    EXPECT_EQ(fake.unit->muteOtherApplications(true), 1);
    EXPECT_EQ(fake.unit->muteOtherApplications(true), 2);
    EXPECT_EQ(fake.unit->muteOtherApplications(false), 1);
    EXPECT_TRUE(fake.server->unmuted.empty());
    EXPECT_EQ(fake.unit->muteOtherApplications(false), 0);
    EXPECT_EQ(fake.server->muteCalls, 1);
    ASSERT_EQ(fake.server->unmuted.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(fake.server->unmuted[0].begin(), fake.server->unmuted[0].end()),
              (std::vector<uint32_t>{7, 9}));
}

TEST(VoiceUnitLinux, TracksAddTheDeviceSideInNameOrder)
{
    FakeUnit fake;
    ASSERT_TRUE(
        fake.unit->setAudioDevice(Direction::Capture, namedDevice("mono-float", Softphone::AudioDevice::CanRecord)));
    std::vector<std::string> names;
    for (const VoiceUnitBase::TrackInfo& track : fake.unit->captureTracks()) {
        names.emplace_back(track.name.c_str());
        if (track.name == "LNX-C0") {
            EXPECT_EQ(track.bitsPerSample, 32);
            EXPECT_EQ(track.channels, 1);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"AEC_CM", "AEC_NM", "AEC_OM", "AEC_SP", "C0", "C1", "C3", "LNX-C0"}));
    names.clear();
    for (const VoiceUnitBase::TrackInfo& track : fake.unit->renderTracks())
        names.emplace_back(track.name.c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"LNX-R1", "R0", "R2", "R4"}));
}

// Run again in a child without the right to raise priorities: each mode's I/O thread runs on at normal
// priority, and the refusal is logged once.
TEST(VoiceUnitLinux, RefusedPrioritiesAreLoggedOnceAndTheThreadRunsOn)
{
    if (!std::getenv("VOICEUNIT_WITHOUT_SYS_NICE")) {
        qor::test::temp_folder folder;
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const qor::test::child_result child = qor::test::run_child(
            {"env", "VOICEUNIT_WITHOUT_SYS_NICE=1", "setpriv", "--inh-caps=-sys_nice", "--bounding-set=-sys_nice", self,
             "--gtest_filter=VoiceUnitLinux.RefusedPrioritiesAreLoggedOnceAndTheThreadRunsOn"},
            folder);
        EXPECT_EQ(child.exit_code, 0) << child.output << child.errors;
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
        return;
    }
    FakeUnit fake;
    VoiceUnitBase::systemConfig().AudioBufferTimeout[1] = 5;
    ASSERT_TRUE(fake.unit->setAudioDevice(Direction::Render, namedDevice("mono-s16", Softphone::AudioDevice::CanPlay)));
    fake.server->render->writable = 160 * 2;
    qor_test::incident_recorder log;
    // Normal priority is the niceness the test itself runs at (a build may run its tests under nice).
    const int ownNice = getpriority(PRIO_PROCESS, 0);
    for (const int32_t mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        LinuxAudioUnit::linuxConfig().AudioPriorityMode = mode;
        std::atomic<int> policy{-1};
        std::atomic<int> nice{100};
        fake.unit->setProbe(VoiceUnitBase::RenderFeed, [&](int16_t*, int32_t count, int32_t) {
            sched_param parameter{};
            int own = 0;
            pthread_getschedparam(pthread_self(), &own, &parameter);
            nice = getpriority(PRIO_PROCESS, 0);
            policy = own;
            return count;
        });
        fake.unit->start(Direction::Render, false);
        for (int i = 0; i < 400 && policy < 0; ++i)
            std::this_thread::sleep_for(5ms);
        fake.unit->stop(Direction::Render);
        EXPECT_EQ(policy.load(), SCHED_OTHER);
        EXPECT_EQ(nice.load(), ownNice);
    }
    EXPECT_EQ(log.count("LinuxAudioUnit::ioLoop priority refused, running at normal priority"), 1);
}
} // namespace
