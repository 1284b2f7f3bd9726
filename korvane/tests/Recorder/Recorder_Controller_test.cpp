// The recording controller: its states and log lines, the blocks it takes and ignores, the converter each
// direction gets for its rate, the chunks a large block is pushed in, the channel order, and whole recordings
// read back by sox, ffprobe, opusdec and oggz-validate.
#include "Recorder/Recorder_MixingController.h"

#include "PreferenceKeys_TestContainer.h"
#include "Recorder_TestFiles.h"
#include "Tones_TestSpectrum.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
using namespace Recorder;
using Phase = MixingController::Phase;
using PreferenceKeys::test::text;

// An output at 48000 Hz that keeps the mixer's samples as they come.
class CaptureOutput final : public FileOutput
{
public:
    // The base gets an empty sink, since this output writes no file. The vector is kept by
    // reference and has to outlive the output, and so the controller that owns the output.
    CaptureOutput(int32_t channels, std::vector<int16_t>& out)
        : FileOutput(qor::auto_ptr<qor::serializer>()), mChannels(channels), mOut(out)
    {
    }
    // Called from this class's own destructor, because virtual calls such as drain() reach this
    // class only until its body ends.
    ~CaptureOutput() override { beginDestruction(); }

    Format format() const override { return {48000, 16}; }
    int32_t channels() const noexcept override { return mChannels; }
    // Takes what the controller's source has ready and returns the count in bytes, not samples. A
    // result of -1 means there is no source, while 0 means a source with nothing due.
    int32_t drain() override
    {
        if (!source())
            return -1;
        // Room for 320 samples a read. A larger amount is simply taken in more rounds, because the
        // loop goes on until the source gives 0 or less.
        unsigned char bytes[640];
        int32_t total = 0;
        for (int32_t got; (got = source()->read(bytes)) > 0; total += got) {
            // Samples come low byte first: 0x0E 0x00 makes 14, and 0xFF 0xFF makes -1 through the
            // cast to a signed type. The condition i + 1 < got keeps a lone last byte from being
            // paired with one that was not read.
            for (int32_t i = 0; i + 1 < got; i += 2)
                mOut.push_back(int16_t(uint16_t(bytes[i] | bytes[i + 1] << 8)));
        }
        return total;
    }

private:
    int32_t mChannels;
    std::vector<int16_t>& mOut;
};

// The channel count follows channelMode, so out holds microphone and remote samples in turn when
// it is true and their sums when it is false. The controller takes ownership of the output.
qor::auto_ptr<MixingController> captured(bool channelMode, std::vector<int16_t>& out)
{
    return qor::auto_ptr<MixingController>(
        new MixingController(channelMode, qor::auto_ptr<FileOutput>(new CaptureOutput(channelMode ? 2 : 1, out))));
}

// Stream 1 is the microphone and stream 2 the speaker, which carries the remote party. The size is
// passed in samples.
int32_t feedBlock(MixingController& controller, bool speaker, int32_t rate, const std::vector<int16_t>& block)
{
    return speaker ? controller.monitorStream2(rate, block.data(), int32_t(block.size()))
                   : controller.monitorStream1(rate, block.data(), int32_t(block.size()));
}

// Each row drives a new controller through its operations and compares every answer, then the
// phase and the state seen from outside. A refused operation has to leave the phase as it was.
TEST(RecorderController, StatesFollowTheOperations)
{
    std::vector<int16_t> out;
    const struct
    {
        const char* label;
        // The words start, pause and resume are matched by name; every other word runs stop.
        std::vector<std::string> operations;
        // One answer for each operation. stop gives no answer of its own, so the loop enters true
        // for it to keep the two lists the same length.
        std::vector<bool> results;
        Phase end;
        // Coarser than the phase: Initial and StoppedSuccess are both seen as stopped, so a row
        // needs both values to tell "never started" from "finished".
        Controller::State seen;
    } cases[] = {
        {"pause and resume in Initial",
         {"pause", "resume"},
         {false, false},
         Phase::Initial,
         Controller::State::stopped},
        {"stop in Initial", {"stop", "start"}, {true, true}, Phase::Recording, Controller::State::recording},
        {"second start", {"start", "start"}, {true, false}, Phase::Recording, Controller::State::recording},
        {"pause", {"start", "pause", "pause"}, {true, true, false}, Phase::Paused, Controller::State::paused},
        {"resume",
         {"start", "pause", "resume", "resume"},
         {true, true, true, false},
         Phase::Recording,
         Controller::State::recording},
        {"after stop",
         {"start", "stop", "start", "pause", "resume"},
         {true, true, false, false, false},
         Phase::StoppedSuccess,
         Controller::State::stopped},
        {"stop when paused",
         {"start", "pause", "stop", "resume"},
         {true, true, true, false},
         Phase::StoppedSuccess,
         Controller::State::stopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new controller for each row, because a stopped one cannot be started again, as the
        // "after stop" row shows.
        qor::auto_ptr<MixingController> controller = captured(false, out);
        std::vector<bool> results;
        for (const std::string& operation : c.operations) {
            if (operation == "start")
                results.push_back(controller->start());
            else if (operation == "pause")
                results.push_back(controller->pause());
            else if (operation == "resume")
                results.push_back(controller->resume());
            else {
                controller->stop();
                results.push_back(true);
            }
        }
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(controller->phase(), c.end);
        EXPECT_EQ(controller->state(), c.seen);
        // The output is given up when recording has stopped and at no earlier point: a controller
        // still in Initial has one, as does a paused one.
        EXPECT_EQ(controller->output() == nullptr, c.end == Phase::StoppedSuccess);
        // Rows that end in Recording or Paused are stopped here, before their controller is
        // destroyed. For the rows already stopped this is a second stop.
        controller->stop();
    }
    // No row above ends in Stopping or StoppedFailure, so their names are looked up by number,
    // along with 6 and -1, which name no phase.
    EXPECT_EQ(text(MixingController::phaseName(3)), "Stopping");
    EXPECT_EQ(text(MixingController::phaseName(5)), "StoppedFailure");
    EXPECT_EQ(text(MixingController::phaseName(6)), "!!INVALID!!");
    EXPECT_EQ(text(MixingController::phaseName(-1)), "!!INVALID!!");
}

// An operation is logged when it is called, even if it is then refused, while a setState line
// appears only when the phase changes. The two refused calls, a pause before start and a start
// after stop, show the difference.
TEST(RecorderController, TheLogNamesEachOperationAndEachChange)
{
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused);
        std::vector<int16_t> out;
        qor_test::incident_recorder log;
        qor::auto_ptr<MixingController> controller = captured(false, out);
        // Refused in Initial, so it leaves its own line and no setState line.
        controller->pause();
        controller->start();
        if (paused)
            controller->pause();
        controller->stop();
        EXPECT_FALSE(controller->start());
        std::vector<std::string> lines;
        // rfind with position 0 tests whether the message begins with the prefix. Lines logged by
        // other classes are dropped, so the comparison depends on the controller alone.
        for (const qor_test::logged_entry& entry : log.entries())
            if (entry.message.rfind("Recorder::Controller::", 0) == 0)
                lines.push_back(entry.message);
        std::vector<std::string> expected = {"Recorder::Controller::pause\n", "Recorder::Controller::start\n",
                                             "Recorder::Controller::setState [Initial]->[Recording]\n"};
        if (paused) {
            expected.push_back("Recorder::Controller::pause\n");
            expected.push_back("Recorder::Controller::setState [Recording]->[Paused]\n");
        }
        // One change is expected for a stop, straight from the old phase to StoppedSuccess, with
        // no line for Stopping.
        expected.push_back("Recorder::Controller::stop\n");
        expected.push_back(std::string("Recorder::Controller::setState [") + (paused ? "Paused" : "Recording") +
                           "]->[StoppedSuccess]\n");
        // The start after the stop adds its operation line and nothing more.
        expected.push_back("Recorder::Controller::start\n");
        EXPECT_EQ(lines, expected);
    }
}

// The blocks that must be dropped and those that must be kept have different levels, so a dropped
// block that got into the recording would show in the samples as well as in their count.
TEST(RecorderController, BlocksCountOnlyWhileRecording)
{
    std::vector<int16_t> out;
    qor::auto_ptr<MixingController> controller = captured(false, out);
    const std::vector<int16_t> ignored(480, 1000);
    // Both directions are mixed into one channel, so a kept pair gives 7 + 7 = 14. A block of 1000
    // in its place would give 1007 or 2000.
    const std::vector<int16_t> kept(480, 7);
    // A block that is passed over answers 0, just as a kept one does, so the answer cannot tell
    // them apart; only the recorded samples can.
    EXPECT_EQ(feedBlock(*controller, false, 48000, ignored), 0);
    EXPECT_EQ(feedBlock(*controller, true, 48000, ignored), 0);
    ASSERT_TRUE(controller->start());
    EXPECT_EQ(feedBlock(*controller, false, 48000, kept), 0);
    EXPECT_EQ(feedBlock(*controller, true, 48000, kept), 0);
    ASSERT_TRUE(controller->pause());
    EXPECT_EQ(feedBlock(*controller, false, 48000, ignored), 0);
    EXPECT_EQ(feedBlock(*controller, true, 48000, ignored), 0);
    ASSERT_TRUE(controller->resume());
    // Blocks of no rate or no samples are passed over.
    EXPECT_EQ(feedBlock(*controller, false, 0, ignored), 0);
    // A null pointer with a count of 480: the pointer has to be tested before the samples are
    // read.
    EXPECT_EQ(controller->monitorStream1(48000, nullptr, 480), 0);
    EXPECT_EQ(feedBlock(*controller, false, 48000, kept), 0);
    EXPECT_EQ(feedBlock(*controller, true, 48000, kept), 0);
    controller->stop();
    // The controller has given up its output by now, so a late block has to be turned away before
    // anything uses it.
    EXPECT_EQ(feedBlock(*controller, false, 48000, ignored), 0);
    // Two kept blocks of 480 in each direction make 960 frames. The pause leaves no gap between
    // them, and no zeros are added at the end.
    EXPECT_EQ(controller->writtenFrames(), 960);
    EXPECT_EQ(out, std::vector<int16_t>(960, 14));
}

// Each direction converts at its own ratio: the microphone's 16000 Hz by 3:1 and then 8000 Hz by 6:1, the
// speaker's 48000 Hz passed through. Every block is pushed in chunks of at most 512 samples, and their
// concatenation is the block converted whole; the microphone is the first channel.
TEST(RecorderController, EachDirectionConvertsAtItsOwnRate)
{
    std::vector<int16_t> out;
    qor::auto_ptr<MixingController> controller = captured(true, out);
    // The arguments are the frequency, the rate, the first sample's index and the count. This
    // block is 62.5 ms long, and the narrow one starts at index 500 of 8000 Hz, also 62.5 ms, so
    // the tone goes on across the change of rate.
    const std::vector<int16_t> wide = test::sine(440, 16000, 0, 1000);
    const std::vector<int16_t> narrow = test::sine(440, 8000, 500, 400);
    // As long as the converted microphone: 1000 * 3 + 400 * 6 = 5400. Neither direction then runs
    // short of the other at the end.
    const std::vector<int16_t> speaker = test::sine(660, 48000, 0, 5400);
    ASSERT_TRUE(controller->start());
    feedBlock(*controller, false, 16000, wide);
    // The speaker is split at 3000, the length of the microphone's first part after conversion, so
    // both directions stay level while the microphone changes its rate.
    feedBlock(*controller, true, 48000, std::vector<int16_t>(speaker.begin(), speaker.begin() + 3000));
    feedBlock(*controller, false, 8000, narrow);
    feedBlock(*controller, true, 48000, std::vector<int16_t>(speaker.begin() + 3000, speaker.end()));
    controller->stop();

    // More room than the 5400 samples needed; the vector is cut to the true length once both parts
    // are converted.
    std::vector<int16_t> expected(8000);
    qor::dsp::sample_rate_converter up3({3, 1});
    const int32_t first = up3.convert(qor::array_ref<int16_t>(expected.data(), 8000),
                                      qor::array_const_ref<int16_t>(wide.data(), int32_t(wide.size())));
    ASSERT_EQ(first, 3000);
    // A second converter, not the first one reused: after a change of rate the controller has to
    // give what a converter fresh to the narrow block gives, with nothing carried over from the
    // wide one.
    qor::dsp::sample_rate_converter up6({6, 1});
    const int32_t second = up6.convert(qor::array_ref<int16_t>(expected.data() + first, 8000 - first),
                                       qor::array_const_ref<int16_t>(narrow.data(), int32_t(narrow.size())));
    ASSERT_EQ(second, 2400);
    expected.resize(size_t(first + second));

    // Samples come in pairs, microphone then speaker. An odd count would mean half a frame, and
    // the two channels taken below would differ in length.
    ASSERT_EQ(out.size() % 2, 0u);
    const std::vector<int16_t> microphone = AudioFiles::test::channelOf(out, 2, 0);
    const std::vector<int16_t> remote = AudioFiles::test::channelOf(out, 2, 1);
    // Needed before the iterators below step 5400 samples in. The speaker channel has the same
    // length, so this covers both.
    ASSERT_GE(microphone.size(), expected.size());
    EXPECT_EQ(std::vector<int16_t>(microphone.begin(), microphone.begin() + long(expected.size())), expected);
    EXPECT_EQ(std::vector<int16_t>(remote.begin(), remote.begin() + long(speaker.size())), speaker);
    // The last frame is padded with zeros.
    EXPECT_EQ(microphone.size(), 5440u);
    // Frames count one sample per channel: out holds 10880 samples. The 5400 that were fed fill 33
    // blocks of 160 and part of another, and 34 * 160 = 5440, which leaves 40 zeros.
    EXPECT_EQ(controller->writtenFrames(), 5440);
}

// Only the output that create() chooses is looked at; neither controller is started. The sample
// rate tells the formats apart: 16000 for PCM16 and 8000 for µ-law.
TEST(RecorderController, CreateTakesTheFormatFromTheSettingsWhenNoneIsGiven)
{
    PreferenceKeys::test::TestContainer preferences;
    std::string file;
    const qor::auto_ptr<MixingController> given =
        MixingController::create(true, test::memorySink(file), "pcm16", preferences);
    ASSERT_TRUE(given->fileOutput());
    EXPECT_EQ(given->fileOutput()->sampleRate(), 16000);
    EXPECT_EQ(given->fileOutput()->channels(), 2);
    // The container knows no such key here: an empty format makes µ-law.
    std::string other;
    // The sink writes into the string it is given, so each controller has a string of its own,
    // declared before it.
    const qor::auto_ptr<MixingController> unset =
        MixingController::create(false, test::memorySink(other), "", preferences);
    EXPECT_EQ(unset->fileOutput()->sampleRate(), 8000);
    EXPECT_EQ(unset->fileOutput()->channels(), 1);
}

// Two seconds of a call, the microphone's 440 Hz at 16000 Hz and the remote 660 Hz at 8000 Hz in 20 ms blocks,
// into each format, mixed and in two channels, read back by the real readers.
TEST(RecorderController, RecordingsReadBackWithTheirTones)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    PreferenceKeys::test::TestContainer preferences;
    for (const char* format : {"pcm16", "ulaw", "opus"}) {
        for (const bool channelMode : {false, true}) {
            SCOPED_TRACE(std::string(format) + (channelMode ? " two channels" : " mixed"));
            const bool opus = std::string(format) == "opus";
            // The name depends on the kind of file alone, so call.wav serves four of the six runs
            // and call.ogg the other two. Each run has to finish reading its file before the next
            // one begins.
            const std::string file = folder.path(std::string("call.") + (opus ? "ogg" : "wav"));
            int32_t rate = 0;
            {
                // The controller and its sink are gone at the end of this block, before other
                // programs open the file.
                qor::auto_ptr<MixingController> controller =
                    MixingController::create(channelMode, test::fileSink(file), format, preferences);
                // Read before stop(), after which the controller no longer has an output to ask.
                rate = controller->fileOutput()->sampleRate();
                ASSERT_TRUE(controller->start());
                for (int32_t block = 0; block < 100; ++block) {
                    // The index goes on from block to block. In 20 ms 440 Hz makes 8.8 turns and
                    // 660 Hz 13.2, so a tone begun anew in each block would jump at every joint
                    // and blur the peaks measured below.
                    feedBlock(*controller, false, 16000, test::sine(440, 16000, block * 320, 320));
                    feedBlock(*controller, true, 8000, test::sine(660, 8000, block * 160, 160));
                }
                controller->stop();
            }
            const int32_t channels = channelMode ? 2 : 1;
            // The Ogg stream's last position is where its last packet starts.
            const double seconds = opus ? 1.98 : 2.0;
            const test::SoxInfo probed = test::probe(file, folder);
            EXPECT_EQ(probed.rate, rate);
            EXPECT_EQ(probed.channels, channels);
            EXPECT_NEAR(probed.seconds, seconds, 0.02);
            if (opus) {
                const qor::test::child_result valid = qor::test::run_child({"oggz-validate", file}, folder);
                EXPECT_EQ(valid.exit_code, 0) << valid.output << valid.errors;
            } else {
                const test::SoxInfo info = test::soxInfo(file, folder);
                EXPECT_EQ(info.rate, rate);
                EXPECT_EQ(info.channels, channels);
                EXPECT_NEAR(info.seconds, seconds, 0.02);
            }
            const std::vector<int16_t> samples = test::decoded(file, opus, folder);
            // The slice below counts samples over all channels. At 16000 Hz in two channels it
            // runs from 16000 to 48000; both ends are multiples of the channel count, so the
            // microphone is still the first channel in it.
            const int32_t decodedRate = opus ? 48000 : rate;
            ASSERT_GE(samples.size(), size_t(decodedRate * channels));
            // One second from the middle.
            const std::vector<int16_t> middle(samples.begin() + long(decodedRate / 2 * channels),
                                              samples.begin() + long(decodedRate * 3 / 2 * channels));
            if (channelMode) {
                const std::vector<double> mic =
                    Tones::test::peaks(AudioFiles::test::channelOf(middle, 2, 0), decodedRate, 1);
                const std::vector<double> remote =
                    Tones::test::peaks(AudioFiles::test::channelOf(middle, 2, 1), decodedRate, 1);
                // Checked before the peak is indexed. The strongest tone of each channel then
                // shows that the directions were not swapped.
                ASSERT_EQ(mic.size(), 1u);
                ASSERT_EQ(remote.size(), 1u);
                EXPECT_NEAR(mic[0], 440, 3);
                EXPECT_NEAR(remote[0], 660, 3);
            } else {
                // Both tones have to survive in the single channel; they are compared with the
                // lower one first.
                const std::vector<double> both = Tones::test::peaks(middle, decodedRate, 2);
                ASSERT_EQ(both.size(), 2u);
                EXPECT_NEAR(both[0], 440, 3);
                EXPECT_NEAR(both[1], 660, 3);
            }
        }
    }
}
} // namespace
