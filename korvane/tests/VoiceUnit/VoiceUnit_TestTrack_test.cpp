/*
 * Runs the voice unit's test console by its text commands and checks the track it puts on a unit:
 * an input channel that mixes a file into the microphone, an output channel, and a loopback pair
 * that returns what was sent, directly or over UDP. Tests call a channel's process with a block
 * and then read back the block, the frames kept by the channel or the frames that reached the send
 * sink. Commands such as init build the track from the unit's rates and probes, so these have to
 * be set first. Ending a track deletes its unit too, which is why units are made with new and not
 * deleted here.
 */
#include "VoiceUnit_TestConsole.h"

#include "AudioFiles/AudioFiles_Wav.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;
using VoiceUnit::test::ConsoleScope;
using VoiceUnit::test::ConsoleUnit;
using VoiceUnit::test::Direction;
using VoiceUnit::test::runCommands;
using VoiceUnit::test::wide;
using Console = VoiceUnitBase::Console;

size_t count(const std::string& text, const std::string& part)
{
    return qor::test::occurrences(text, part);
}

// Consecutive values make a repeated, lost or shifted frame visible. The last value, first +
// frames - 1, has to fit in 16 bits.
std::vector<int16_t> ramp(int32_t frames, int16_t first = 1)
{
    std::vector<int16_t> samples(size_t(frames), 0);
    std::iota(samples.begin(), samples.end(), first);
    return samples;
}

// A device-less unit whose capture runs at 8000 Hz and whose render runs at 16000 Hz, with a track on it.
struct TrackOnUnit
{
    // The rates and the send sink must be in place before init: the track copies the rates into
    // its channels and puts itself in front of the sink it finds.
    TrackOnUnit()
    {
        unit->config(Direction::Capture).DeviceSampleRate = 8000;
        unit->config(Direction::Capture).SampleRate = 8000;
        unit->config(Direction::Render).DeviceSampleRate = 16000;
        unit->config(Direction::Render).SampleRate = 16000;
        unit->setProbe(VoiceUnitBase::SendSink, sent.callback());
        runCommands({u"init"});
    }
    // Valid only while the console has a track, so not before init or after done.
    Console::Track& track() { return *Console::host(); }

    ConsoleScope scope;
    VoiceUnit::test::SentFrames sent;
    // Not deleted here: the unit belongs to the console's side, which deletes it together with the
    // track.
    ConsoleUnit* unit = new ConsoleUnit();
};

TEST(VoiceUnitTestTrack, ResampleSelfTestPassesEveryCase)
{
    ConsoleScope scope;
    const std::string output = runCommands({u"resample"});
    // The fixed count notices a case that no longer runs, and the two checks after it notice one
    // that fails or is reported in another way.
    EXPECT_EQ(count(output, " okay\n"), 17u) << output;
    EXPECT_EQ(output.find("failed"), std::string::npos) << output;
    EXPECT_EQ(output.find("Errors found"), std::string::npos);
    EXPECT_NE(output.find("Test 'steep reverse 640to1764' from (640:1764) to (0,0)\n"), std::string::npos);
    EXPECT_NE(output.find("Test 'gentle 448to162' from (0:0) to (448,162)\n"), std::string::npos);
}

TEST(VoiceUnitTestTrack, ChannelsTakeTheUnitsFormats)
{
    TrackOnUnit t;
    Console::Track& track = t.track();
    // Input and send follow the capture rate, output and return the render rate. Only the output
    // has two channels.
    EXPECT_EQ(track.input.channels(), 1);
    EXPECT_EQ(track.input.rate(), 8000);
    EXPECT_EQ(track.input.mix, 50);
    EXPECT_EQ(track.loopback.send.rate(), 8000);
    EXPECT_EQ(track.loopback.back.rate(), 16000);
    EXPECT_EQ(track.output.channels(), 2);
    EXPECT_EQ(track.output.rate(), 16000);
}

TEST(VoiceUnitTestTrack, ShuntPlaysTheMicrophoneAtTheRenderRateOnBothChannels)
{
    TrackOnUnit t;
    Console::Track& track = t.track();
    track.loopback.shunt = true;
    std::vector<int16_t> microphone = ramp(80);
    track.input.process(microphone.data(), 80);
    // 80 frames at 8000 Hz are 160 at 16000 Hz, each source frame twice, on both channels.
    ASSERT_EQ(track.output.length(), 160);
    // Filled with a value outside the ramp, so a sample that the output leaves untouched shows up.
    std::vector<int16_t> block(2 * 160, 999);
    track.output.process(block.data(), 160);
    for (int32_t frame = 0; frame < 160; ++frame) {
        ASSERT_EQ(block[size_t(2 * frame)], block[size_t(2 * frame + 1)]) << frame;
        // Frames 0 and 1 both carry the first source value, 1, and frames 158 and 159 the last
        // one, 80.
        ASSERT_EQ(block[size_t(2 * frame)], frame / 2 + 1) << frame;
    }
    // Played and not kept without the record flag; nothing was sent on.
    EXPECT_EQ(track.output.length(), 0);
    EXPECT_TRUE(t.sent.frames.empty());
}

TEST(VoiceUnitTestTrack, OutputWithoutTheShuntPlaysSilenceAndKeepsItOnlyWhenRecording)
{
    TrackOnUnit t;
    Console::Track& track = t.track();
    std::vector<int16_t> block(2 * 100, 1234);
    track.output.process(block.data(), 100);
    // The block came in full of 1234, so zeros prove that the output writes silence and does not
    // just leave the block alone.
    EXPECT_EQ(block, std::vector<int16_t>(2 * 100, 0));
    EXPECT_EQ(track.output.length(), 0);
    track.record = true;
    track.output.process(block.data(), 100);
    track.output.process(block.data(), 100);
    // The length counts frames, not samples: two blocks of 100 stereo frames are 200, although
    // they hold 400 values.
    EXPECT_EQ(track.output.length(), 200);
}

TEST(VoiceUnitTestTrack, LoopbackWithoutSocketsReturnsWhatWasSentAtTheRenderRate)
{
    TrackOnUnit t;
    Console::Track& track = t.track();
    runCommands({u"loopback"});
    ASSERT_TRUE(track.loopback.loopback);
    // Values 100 to 179, so that returned sound can't be taken for silence or for the block's own
    // 7.
    std::vector<int16_t> frame = ramp(80, 100);
    track.loopback.send.process(frame.data(), 80);
    // Sent on to the media path as it was, and back at 16000 Hz.
    ASSERT_EQ(t.sent.frames.size(), 1u);
    EXPECT_EQ(t.sent.frames[0], ramp(80, 100));
    const std::vector<int16_t> returned = track.loopback.back.frames();
    ASSERT_EQ(returned.size(), 160u);
    // Going from 8000 to 16000 Hz doubles each frame: positions 0 and 1 hold 100, positions 158
    // and 159 hold 179.
    for (size_t i = 0; i < returned.size(); ++i)
        ASSERT_EQ(returned[i], int16_t(100 + i / 2)) << i;
    // The return channel plays it in place of the feed's block, mix 0.
    std::vector<int16_t> block(160, 7);
    track.loopback.back.process(block.data(), 160);
    EXPECT_EQ(block, returned);
    // Returned frames are used up by playing them, so the same sound does not come back twice.
    EXPECT_EQ(track.loopback.back.length(), 0);
}

TEST(VoiceUnitTestTrack, InputMixesTheFileInAndPlaysItAgain)
{
    TrackOnUnit t;
    qor::test::temp_folder folder;
    const std::vector<int16_t> file(160, 1000);
    ASSERT_EQ(writeWavS16(folder.path("tone.wav").c_str(), file.data(), 16000, file.size(), 1), 0);
    // Everything after the word play is taken as the path. Both commands run in one call, so their
    // output comes back joined.
    const std::string loaded = runCommands({u"mix 20", std::u16string(u"play ") + wide(folder.path("tone.wav"))});
    EXPECT_EQ(loaded, "Input mixing is 20\nFile " + folder.path("tone.wav") + " loaded\n");
    Console::Track& track = t.track();
    // 160 frames at 16000 Hz are 80 at the capture rate.
    EXPECT_EQ(track.input.length(), 80);
    EXPECT_EQ(track.input.fileRate(), 16000);
    std::vector<int16_t> microphone(80, 500);
    track.input.process(microphone.data(), 80);
    // The mix is the microphone's share in percent. With 20, the file's 1000 counts for 80 percent
    // and the microphone's 500 for 20, which gives 900 in each frame.
    EXPECT_EQ(microphone, std::vector<int16_t>(80, (1000 * 80 + 500 * 20) / 100));
    EXPECT_EQ(track.input.plays, 1);
    // The block used up the 80 frames of the file exactly, so one play is counted and the position
    // is back at the start, ready to play again.
    EXPECT_EQ(track.input.position(), 0);
    runCommands({u"xplay"});
    EXPECT_EQ(track.input.length(), 0);
}

TEST(VoiceUnitTestTrack, AFileThatCannotBeReadIsReported)
{
    TrackOnUnit t;
    // The file reader complains on standard error while the console prints its own line, so the
    // two are collected separately.
    testing::internal::CaptureStderr();
    const std::string output = runCommands({u"play /nonexistent/nothing.wav"});
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(output, "Could not open /nonexistent/nothing.wav\n");
    EXPECT_NE(errors.find("read file [/nonexistent/nothing.wav] error.\n"), std::string::npos) << errors;
    EXPECT_EQ(t.track().input.length(), 0);
}

TEST(VoiceUnitTestTrack, CrossOverSetUpAndReset)
{
    TrackOnUnit t;
    // Port -1 means no socket for that side, which leaves its descriptor at -1. Whatever address
    // stands before it is accepted and repeated in the answer.
    EXPECT_EQ(runCommands({u"udpx 0:-1 0:-1"}), "UDP receiver on 0:-1, sender on 0:-1\n");
    EXPECT_EQ(t.track().loopback.receiver, -1);
    EXPECT_EQ(t.track().loopback.sender, -1);
    const std::string longAddress(120, '1');
    // An address of 120 characters is refused before any socket call that could fail on it; the
    // message names the address instead of bind or connect.
    EXPECT_EQ(runCommands({wide("udpx " + longAddress + ":4000 127.0.0.1:-1")}),
              "Failed to initialize " + longAddress + "\nFailed to initialize UDP cross-over\n");
    // 70000 is above 65535, the largest UDP port, so the receiver can't be bound.
    EXPECT_EQ(runCommands({u"udpx 127.0.0.1:70000 127.0.0.1:-1"}),
              "bind failed\nFailed to initialize UDP cross-over\n");
    // The receiver needs no socket here, so the setup gets as far as the sender, whose address is
    // not a numeric one.
    EXPECT_EQ(runCommands({u"udpx 127.0.0.1:-1 nowhere:4000"}),
              "connect failed\nFailed to initialize UDP cross-over\n");
}

TEST(VoiceUnitTestTrack, WithASenderTheSentBlocksGoToTheSocketAndNothingLoopsBack)
{
    TrackOnUnit t;
    const int listener = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero from the initialisation, so the system picks a free one and
    // getsockname reads it back. Binding before the track sends means the datagram waits in the
    // socket's queue until recv asks for it.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    const std::string line = "udpx 127.0.0.1:-1 127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(runCommands({u"loopback", wide(line)}),
              "Loopback is ON\nUDP receiver on 127.0.0.1:-1, sender on 127.0.0.1:" + std::to_string(port) + "\n");
    Console::Track& track = t.track();
    std::vector<int16_t> frame = ramp(80);
    track.loopback.send.process(frame.data(), 80);
    std::vector<int16_t> received(200, 0);
    // The buffer has room for 200 samples, so a datagram longer than expected would show in the
    // returned size. recv blocks, so it relies on process having sent the block already.
    const ssize_t got = ::recv(listener, received.data(), received.size() * 2, 0);
    ::close(listener);
    // 80 samples of two bytes each, sent as they lie in memory with no header in front.
    ASSERT_EQ(got, 160);
    received.resize(80);
    EXPECT_EQ(received, ramp(80));
    EXPECT_EQ(track.loopback.sentPackets, 1);
    EXPECT_EQ(track.loopback.sentBytes, 160);
    // Loopback is switched on, but a sender takes precedence: the block goes neither to the return
    // channel nor on to the media path.
    EXPECT_EQ(track.loopback.back.length(), 0);
    EXPECT_TRUE(t.sent.frames.empty());
    qor::string status;
    EXPECT_TRUE(track.status(status));
    EXPECT_NE(std::string(status.c_str()).find("\t sendTotalPackets:\t1\n\t recvTotalBytes:\t0\n"), std::string::npos);
}

TEST(VoiceUnitTestTrack, ComparisonFindsTheRecordingAfterLeadingSilence)
{
    struct Case
    {
        std::vector<int16_t> input;
        int32_t inputChannels;
        std::vector<int16_t> output;
        int32_t outputChannels;
        // The number of equal frames from the first sound on, or a negative value if there was
        // nothing to compare.
        int32_t result;
        const char* text;
    };
    // Leading silence is skipped on both sides before comparing. In the first case 5, 6, 7 agree
    // and then 9 meets 8, so the result is 3. A stereo side counts frames, not samples, so its
    // pairs 4, 5 and 6 also give 3. An input with nothing but silence has no starting point and
    // gives -2.
    const Case cases[] = {
        {{0, 0, 5, 6, 7, 9}, 1, {0, 5, 6, 7, 8, 9}, 1, 3, "matched"},
        // Both silent at first, then equal to the end of the shorter one.
        {{0, 0, 0, 4, 5, 6}, 1, {0, 0, 4, 4, 5, 5, 6, 6, 7, 7}, 2, 3, "matched"},
        {{0, 3, 4}, 1, {0, 0, 9, 9}, 2, 0, "no match"},
        {{0, 0, 0}, 1, {1, 2, 3}, 1, -2, "no alignment found"},
        {{}, 1, {1, 2}, 1, -1, "no IO buffers"},
        {{1, 2}, 1, {}, 2, -1, "no IO buffers"},
    };
    for (const Case& c : cases) {
        const char* text = "";
        // The text comes back through the last argument, which is pointed at a fixed message for
        // each outcome.
        EXPECT_EQ(Console::compare(c.input, c.inputChannels, c.output, c.outputChannels, text), c.result);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(VoiceUnitTestTrack, CompositeTestsSetUpTheirTrackAndRunTheUnit)
{
    ConsoleScope scope;
    // The pointer is not kept, because the console finds the unit through
    // VoiceUnitBase::current().
    new ConsoleUnit();
    EXPECT_EQ(runCommands({u"test0"}), "");
    ASSERT_NE(Console::host(), nullptr);
    EXPECT_TRUE(Console::host()->loopback.shunt);
    EXPECT_FALSE(Console::host()->loopback.loopback);
    EXPECT_TRUE(VoiceUnitBase::current()->config(Direction::Render).IsRunning);
    // The next test replaces the track, and with it the unit, by new ones.
    const std::string output = runCommands({u"test2"});
    // The file is looked for in the working directory, which has none. The test carries on without
    // it, and the loops are started all the same.
    EXPECT_EQ(output, "Deleting VoiceUnitBase... VoiceUnitBase deleted.\nCould not open test.wav\n");
    ASSERT_NE(Console::host(), nullptr);
    EXPECT_FALSE(Console::host()->loopback.shunt);
    EXPECT_TRUE(Console::host()->loopback.loopback);
    EXPECT_FALSE(Console::host()->record);
    EXPECT_TRUE(VoiceUnitBase::current()->config(Direction::Capture).IsRunning);
    // The fourth records for 30 s on a timer of its own, which the end of the track ends at once.
    runCommands({u"test4"});
    EXPECT_TRUE(Console::host()->record);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(runCommands({u"done"}), "End of test4.\nDeleting VoiceUnitBase... VoiceUnitBase deleted.\n");
    // Far below the 30 seconds of the recording, so the end of the track cannot have waited for
    // the timer.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(Console::host(), nullptr);
}

TEST(VoiceUnitTestTrack, TestSixPlaysTheFileOnceAndCompares)
{
    ConsoleScope scope;
    new ConsoleUnit();
    // Without the file the input ends at once: the comparison finds no buffers, with no rate to divide by.
    const std::string output = runCommands({u"test6"});
    EXPECT_NE(output.find("Could not open test.wav\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Waiting for test 6 to end...\n"), std::string::npos);
    EXPECT_NE(output.find("End of test6.\n"), std::string::npos);
    EXPECT_NE(output.find("Test 6 ended.\n\t Track status:\n"), std::string::npos);
    EXPECT_NE(output.find("Test 6 IO comparison: -1 no IO buffers, for 0 seconds.\n"), std::string::npos) << output;
    // Unlike done, the end of this test stops the loops but leaves the track in place, so its
    // status can still be read.
    ASSERT_NE(Console::host(), nullptr);
    EXPECT_FALSE(VoiceUnitBase::current()->config(Direction::Capture).IsRunning);
}

// A unit whose capture cannot start.
class DeafUnit : public ConsoleUnit
{
public:
    // Reports failure without starting a loop, so nothing ever pulls the loaded file forward.
    bool startCapture(bool) override { return false; }
};

TEST(VoiceUnitTestTrack, TestSixEndsWhenNoCaptureRunsToPlayTheFile)
{
    ConsoleScope scope;
    qor::test::temp_folder folder;
    // 1600 frames at 16000 Hz, a tenth of a second: here the file does load, so the end can't come
    // from a missing one.
    const std::vector<int16_t> file(1600, 300);
    ASSERT_EQ(writeWavS16(folder.path("test.wav").c_str(), file.data(), 16000, file.size(), 1), 0);
    new DeafUnit();
    const std::filesystem::path here = std::filesystem::current_path();
    // The test opens test.wav by its bare name, so the working directory has to be the folder that
    // holds it. It belongs to the whole process and is put back before the checks, and before the
    // folder goes away.
    std::filesystem::current_path(folder.root());
    const std::string output = runCommands({u"test6"});
    std::filesystem::current_path(here);
    EXPECT_NE(output.find("File test.wav loaded\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Test 6 IO comparison: -1 no IO buffers, for 0 seconds.\n"), std::string::npos) << output;
}

TEST(VoiceUnitTestTrack, TrackHandsTheProbesBackWhenItEnds)
{
    ConsoleScope scope;
    auto* unit = new ConsoleUnit();
    VoiceUnit::test::SentFrames sent;
    // Set before init, so this is the sink the track puts aside and has to give back at its end.
    unit->setProbe(VoiceUnitBase::SendSink, sent.callback());
    runCommands({u"init"});
    runCommands({u"done"});
    VoiceUnitBase* next = VoiceUnitBase::current();
    ASSERT_NE(next, nullptr);
    ASSERT_NE(next, unit);
    // The new unit's send sink is the one the track had replaced.
    std::vector<int16_t> frame = ramp(10);
    // No loop is started on this unit, so the channel count, block size and buffer that processIo
    // works with are set by hand.
    next->config(Direction::Capture).ChannelCount = 1;
    next->config(Direction::Capture).IoFrameSize = 10;
    next->config(Direction::Capture).PaddedBuffer.resize(40);
    next->processIo(Direction::Capture, frame.data(), 10);
    next->processIo(Direction::Capture, frame.data(), 10);
    EXPECT_FALSE(sent.frames.empty());
}
} // namespace

namespace
{
TEST(VoiceUnitTestTrack, FileTestsResampleAndCleanFiles)
{
    ConsoleScope scope;
    qor::test::temp_folder folder;
    // A square wave of 40 samples a period, which is 400 Hz at 16000 Hz, swinging between 4000 and
    // -4000.
    std::vector<int16_t> tone(1600);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t((i % 40 < 20 ? 4000 : -4000));
    const std::string input = folder.path("in.wav");
    ASSERT_EQ(writeWavS16(input.c_str(), tone.data(), 16000, tone.size(), 1), 0);
    const std::string output = folder.path("out.wav");
    // The last argument is the target rate: 1600 frames from 16000 to 8000 Hz are 800. The result
    // has two channels although the source has one.
    const std::string printed = runCommands({wide("rs2 " + input + " " + output + " 8000")});
    EXPECT_EQ(printed, "Resampling file " + input + " (chs:1, sr:16000, count:1600, buf:okay)to file " + output +
                           " (chs:2, sr:8000, count:800, buf:okay) ...Done\n");
    uint32_t rate = 0;
    uint64_t frames = 0;
    int32_t channels = 0;
    int16_t* samples = readAudioFileS16(output.c_str(), &rate, &frames, &channels);
    ASSERT_NE(samples, nullptr);
    EXPECT_EQ(rate, 8000u);
    EXPECT_EQ(frames, 800u);
    EXPECT_EQ(channels, 2);
    // Both channels carry the same sound, as they come from a single one.
    EXPECT_EQ(samples[0], samples[1]);
    // The reader hands over a C buffer, so the caller releases it with free, not delete.
    std::free(samples);

    // A file that cannot be read is named and nothing is written.
    testing::internal::CaptureStderr();
    // The report line is still begun, with a null buffer for the source, but the command stops
    // before it writes or says Done.
    const std::string missing = runCommands({wide("rs1 " + folder.path("none.wav") + " " + folder.path("x.wav"))});
    testing::internal::GetCapturedStderr();
    EXPECT_NE(missing.find("buf:null)to file"), std::string::npos) << missing;
    EXPECT_EQ(missing.find("Done"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder.path("x.wav")));

    const std::string cleaned = folder.path("clean.wav");
    // The cleaning prints its own lines on standard output.
    runCommands({wide("ns2 " + input + " " + cleaned)});
    samples = readAudioFileS16(cleaned.c_str(), &rate, &frames, &channels);
    ASSERT_NE(samples, nullptr);
    // The cleaning keeps the length of the file.
    EXPECT_EQ(frames, 1600u);
    std::free(samples);
}

TEST(VoiceUnitTestTrack, ProgressMarksEachChannelAndTheStatusEndsWithItsTruth)
{
    TrackOnUnit t;
    Console::Track& track = t.track();
    // Large enough for 80 stereo frames of the output; the channels with one channel use its first
    // half.
    std::vector<int16_t> block(2 * 80, 0);
    const std::string marks = VoiceUnit::test::capturedOutput([&](std::FILE* out) {
        VoiceUnitBase::setConsoleOutput(out);
        runCommands({u"progress"});
        // Set again because runCommands collects the console's output for its own result, and the
        // marks below have to go to this file.
        VoiceUnitBase::setConsoleOutput(out);
        track.input.process(block.data(), 80);
        track.loopback.send.process(block.data(), 80);
        track.loopback.back.process(block.data(), 80);
        track.output.process(block.data(), 80);
        VoiceUnitBase::setConsoleOutput(nullptr);
    });
    // Input prints <, send prints (, return prints ) and output prints >, in the order of the
    // calls above.
    EXPECT_EQ(marks, "<()>");
    const std::string status = runCommands({u"tstatus"});
    EXPECT_EQ(status.rfind("Track channel status:\n\t Track status:\n\t Shunt:\t0\n\t Loopback:\t0\n"
                           "\t receiverSocket:\t-1\n",
                           0),
              0u)
        << status;
    EXPECT_NE(status.find("\t showProgress:\t1\n\t exit:\t0\n\t exited:\t0\n\t bypassEnhancements:\t"),
              std::string::npos);
    // After the text the command prints the truth value that the status call returned, here 1.
    EXPECT_EQ(status.back(), '1');
}
} // namespace
