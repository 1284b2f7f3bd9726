#include "Audio_TestSoundServer.h"
#include "VoiceUnit_TestConsole.h"

#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <string>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using Audio::test::eventually;
using VoiceUnit::test::ConsoleScope;
using VoiceUnit::test::ConsoleUnit;
using VoiceUnit::test::Direction;
using VoiceUnit::test::namedDevice;
using VoiceUnit::test::runCommands;
using VoiceUnit::test::wide;
using Console = VoiceUnitBase::Console;

// socat passing every datagram that reaches port(0) on to port(1), where the track's receiver is.
qor::test::peer forwarder()
{
    return qor::test::peer(
        {.command = {"socat", "-d", "-d", "-u", "UDP4-RECV:{port},bind=127.0.0.1", "UDP4-SENDTO:127.0.0.1:{port2}"},
         .package = "socat",
         .ports = 2,
         .ready = qor::test::peer::binds_udp()});
}

// A track on the device-less unit and the forwarder for its cross-over.
struct CrossOver
{
    CrossOver()
    {
        new ConsoleUnit();
        runCommands({u"init"});
    }

    qor::test::peer socat = forwarder();
    ConsoleScope scope;
};

TEST(VoiceUnitConsolePeers, CrossOverReturnsTheSentBlocksThroughSocat)
{
    CrossOver t;
    qor::test::peer& socat = t.socat;
    QOR_START_PEER(socat);
    const std::string line =
        "udpx 127.0.0.1:" + std::to_string(socat.port(1)) + " 127.0.0.1:" + std::to_string(socat.port(0));
    EXPECT_EQ(runCommands({wide(line)}), "UDP receiver on 127.0.0.1:" + std::to_string(socat.port(1)) +
                                             ", sender on 127.0.0.1:" + std::to_string(socat.port(0)) + "\n");
    Console::Track& track = *Console::host();
    std::vector<int16_t> sent(160);
    std::iota(sent.begin(), sent.end(), int16_t(-80));
    for (int block = 0; block < 5; ++block)
        track.loopback.send.process(sent.data(), 160);
    EXPECT_EQ(track.loopback.sentPackets, 5);
    // Each render block takes one datagram, when one has come.
    std::vector<int16_t> received(160, 0);
    ASSERT_TRUE(eventually([&] {
        track.loopback.back.process(received.data(), 160);
        return track.loopback.receivedPackets >= 1;
    }));
    EXPECT_EQ(received, sent);
    EXPECT_TRUE(eventually([&] {
        std::vector<int16_t> block(160, 0);
        track.loopback.back.process(block.data(), 160);
        return track.loopback.receivedPackets == 5;
    }));
    EXPECT_EQ(track.loopback.receivedBytes, 5 * 320);
}

TEST(VoiceUnitConsolePeers, BindOnAPortInUseFails)
{
    CrossOver t;
    QOR_START_PEER(t.socat);
    EXPECT_EQ(runCommands({wide("udpx 127.0.0.1:" + std::to_string(t.socat.port(0)) + " 127.0.0.1:-1")}),
              "bind failed\nFailed to initialize UDP cross-over\n");
    EXPECT_EQ(Console::host()->loopback.receiver, -1);
}

struct SoundServerUnit
{
    SoundServerUnit()
        : server({"load-module module-null-sink sink_name=b rate=16000 channels=1",
                  "load-module module-remap-source master=b.monitor source_name=mic"})
    {
        VoiceUnitBase::systemConfig().AbstractMode = false;
    }
    bool open(LinuxAudioUnit& unit)
    {
        return unit.setAudioDevice(Direction::Capture, namedDevice("mic", Softphone::AudioDevice::CanRecord)) &&
               unit.setAudioDevice(Direction::Render, namedDevice("b", Softphone::AudioDevice::CanPlay));
    }

    ConsoleScope scope;
    Audio::test::SoundServer server;
    qor::test::temp_folder folder;
};

TEST(VoiceUnitConsolePeers, TrackPlaysAToneIntoTheCapturePathAndRecordsTheOutput)
{
    SoundServerUnit peer;
    QOR_START_PEER(peer.server.peer());
    const std::string tone = peer.folder.path("tone.wav");
    const qor::test::child_result made = qor::test::run_child(
        {"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", tone, "synth", "1", "sine", "440", "vol", "0.5"},
        peer.folder);
    ASSERT_EQ(made.exit_code, 0) << made.errors;
    auto* unit = new LinuxAudioUnit();
    ASSERT_TRUE(peer.open(*unit));
    VoiceUnit::test::SentFrames sent;
    Audio::test::SineFeed feed;
    unit->setProbe(VoiceUnitBase::SendSink, sent.callback());
    unit->setProbe(VoiceUnitBase::RenderFeed, feed.callback(1000, 16000));
    EXPECT_EQ(runCommands({u"init", wide("play " + tone), u"mix0", u"shunt", u"record", u"start"}),
              "File " + tone + " loaded\nInput mixing is 0\nShunt is ON\nRecord is ON\n");
    Console::Track& track = *Console::host();
    ASSERT_TRUE(eventually([&] { return track.output.length() >= 16000; }, 15s)) << track.output.length();
    // A stop and a new start keep the track on the unit.
    runCommands({u"stop", u"start"});
    ASSERT_EQ(Console::host(), &track);
    const int64_t before = track.output.length();
    EXPECT_TRUE(eventually([&] { return track.output.length() >= before + 8000; }, 15s));
    runCommands({u"stop"});
    // The shunted microphone held the file: the tone, on both channels of the output.
    const std::vector<int16_t> recorded = track.output.frames();
    std::vector<int16_t> left;
    for (size_t i = 0; i < recorded.size(); i += 2) {
        ASSERT_EQ(recorded[i], recorded[i + 1]);
        left.push_back(recorded[i]);
    }
    EXPECT_NEAR(VoiceUnit::test::frequencyOf(left, 16000), 440, 5);
    // While the track was there, the render feed was never asked and the send sink never got a block.
    EXPECT_EQ(feed.frames, 0);
    EXPECT_TRUE(sent.frames.empty());

    // The end of the track hands the probes back: the feed and the sink run on the next unit.
    runCommands({u"done"});
    auto* next = dynamic_cast<LinuxAudioUnit*>(VoiceUnitBase::current());
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(peer.open(*next));
    next->start(Direction::Both, false);
    EXPECT_TRUE(eventually([&] { return feed.frames >= 1600; }, 15s));
    next->stop(Direction::Both);
    EXPECT_FALSE(sent.frames.empty());
}
} // namespace
