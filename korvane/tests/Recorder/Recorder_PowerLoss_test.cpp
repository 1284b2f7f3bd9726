// Recordings that end badly: a process killed in the middle leaves a file that the readers take up to where the
// writer thread got, and a disk that fills up ends the recording with one error entry, not the process.
#include "Player/Player_OggOpusFileSource.h"
#include "Recorder/Recorder_MixingController.h"

#include "Player_TestStreams.h"
#include "Recorder_TestFiles.h"
#include "Tones_TestSpectrum.h"
#include "qor_test_fork.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace Recorder;
using Clock = std::chrono::steady_clock;

constexpr int32_t blockMs = 20;

// A controller over the file, with the default Opus bit rate.
qor::auto_ptr<MixingController> recorderOf(const std::string& file, const char* format)
{
    return qor::auto_ptr<MixingController>(
        new MixingController(false, FileOutput::create(format, false, test::fileSink(file), 65536)));
}

// One 20 ms block of each direction: the microphone's 440 Hz at 16000 Hz, the remote 660 Hz at 8000 Hz.
void feedCall(MixingController& controller, int32_t block)
{
    const std::vector<int16_t> mic = test::sine(440, 16000, int64_t(block) * 320, 320);
    const std::vector<int16_t> remote = test::sine(660, 8000, int64_t(block) * 160, 160);
    controller.monitorStream1(16000, mic.data(), 320);
    controller.monitorStream2(8000, remote.data(), 160);
}

// Records in real time until killed, counting the blocks fed where the parent sees them.
[[noreturn]] void recordUntilKilled(const std::string& file, const char* format, std::atomic<int32_t>& fed)
{
    qor::auto_ptr<MixingController> controller = recorderOf(file, format);
    controller->start();
    const Clock::time_point start = Clock::now();
    // A child the parent missed ends by itself.
    for (int32_t block = 0; block < 10 * 1000 / blockMs; ++block) {
        feedCall(*controller, block);
        fed.store(block + 1);
        std::this_thread::sleep_until(start + std::chrono::milliseconds((block + 1) * blockMs));
    }
    ::_exit(3);
}

std::vector<int16_t> playerSamples(const std::string& bytes, bool& valid)
{
    Player::OggOpusFileSource source(Player::test::stream(bytes), false);
    valid = source.isValid();
    std::vector<int16_t> out;
    unsigned char buffer[4096];
    for (int32_t got; valid && (got = source.read(buffer, int32_t(sizeof buffer))) > 0;)
        for (int32_t i = 0; i + 1 < got; i += 2)
            out.push_back(int16_t(uint16_t(buffer[i] | buffer[i + 1] << 8)));
    return out;
}

// Killed with SIGKILL after a seeded 1 to 5 s: the WAV file keeps its first header and holds both tones up to at
// most 250 ms (and some scheduling) before the kill; the Ogg file reads up to its last whole page, at most
// about 1.25 s short. Rounds run 25 at a time, each child on its own file.
TEST(RecorderPowerLoss, AKilledRecordingStaysReadable)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    constexpr int32_t rounds = 50;
    constexpr int32_t batch = 25;
    // A loaded machine may hold the writer thread back beyond its period this much.
    constexpr double slack = 0.15;
    auto* fed = static_cast<std::atomic<int32_t>*>(::mmap(nullptr, sizeof(std::atomic<int32_t>) * batch,
                                                          PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(fed, MAP_FAILED);
    std::mt19937 random(20270101);
    for (const char* format : {"pcm16", "ulaw", "opus"}) {
        const bool opus = std::string(format) == "opus";
        for (int32_t first = 0; first < rounds; first += batch) {
            std::vector<pid_t> children;
            std::vector<std::pair<int32_t, int32_t>> kills;
            for (int32_t i = 0; i < batch; ++i) {
                new (&fed[i]) std::atomic<int32_t>(0);
                const std::string file = folder.path(std::string(format) + std::to_string(first + i));
                const pid_t child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0)
                    recordUntilKilled(file, format, fed[i]);
                children.push_back(child);
                kills.emplace_back(int32_t(std::uniform_int_distribution<int32_t>(1000, 5000)(random)), i);
            }
            std::sort(kills.begin(), kills.end());
            const Clock::time_point started = Clock::now();
            for (const auto& [at, i] : kills) {
                std::this_thread::sleep_until(started + std::chrono::milliseconds(at));
                ::kill(children[size_t(i)], SIGKILL);
            }
            for (const pid_t child : children) {
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            }
            for (int32_t i = 0; i < batch; ++i) {
                const std::string name = std::string(format) + std::to_string(first + i);
                SCOPED_TRACE(name);
                const std::string path = folder.path(name);
                const std::string bytes = folder.read(name);
                const double fedSeconds = fed[i].load() * blockMs / 1000.0;
                ASSERT_GT(fedSeconds, 0.5);
                if (!opus) {
                    ASSERT_GE(bytes.size(), 58u);
                    EXPECT_EQ(test::le32(bytes, 4), 268435506u);
                    EXPECT_EQ(test::le32(bytes, 54), 268435456u);
                    const int32_t rate = std::string(format) == "pcm16" ? 16000 : 8000;
                    const std::vector<int16_t> samples = test::decoded(path, false, folder);
                    const double seconds = double(samples.size()) / rate;
                    EXPECT_LE(seconds, fedSeconds + 0.01);
                    EXPECT_GE(seconds, fedSeconds - 0.25 - slack);
                    if (samples.size() > size_t(rate / 2)) {
                        const std::vector<double> tones = Tones::test::peaks(samples, rate, 2);
                        ASSERT_EQ(tones.size(), 2u);
                        EXPECT_NEAR(tones[0], 440, 3);
                        EXPECT_NEAR(tones[1], 660, 3);
                    }
                } else {
                    const qor::test::child_result done = qor::test::run_child(
                        {"opusdec", "--quiet", "--rate", "48000", path, folder.path("killed.wav")}, folder);
                    ASSERT_EQ(done.exit_code, 0) << done.errors;
                    const std::string wav = folder.read("killed.wav");
                    const double seconds = wav.size() > 44 ? double(wav.size() - 44) / 2 / 48000 : 0;
                    EXPECT_LE(seconds, fedSeconds + 0.02);
                    EXPECT_GE(seconds, fedSeconds - 1.25 - slack);
                    // Killed before its first audio page closed, the file holds no audio: the player takes only
                    // files that do.
                    bool valid = false;
                    const std::vector<int16_t> played = playerSamples(bytes, valid);
                    EXPECT_EQ(valid, seconds > 0);
                    EXPECT_GE(double(played.size()) / 48000, fedSeconds - 1.25 - slack);
                    if (played.size() > 24000u) {
                        const std::vector<double> tones = Tones::test::peaks(played, 48000, 2);
                        ASSERT_EQ(tones.size(), 2u);
                        EXPECT_NEAR(tones[0], 440, 3);
                        EXPECT_NEAR(tones[1], 660, 3);
                    }
                }
            }
        }
    }
    ::munmap(fed, sizeof(std::atomic<int32_t>) * batch);
}

// A file-size limit of 64 KiB stands for a full disk: the write that passes it fails on the writer thread, which
// logs one error, drops the rest of the recording and still finishes the file; stop returns.
TEST(RecorderPowerLoss, AFullDiskEndsTheRecordingNotTheProcess)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    constexpr int32_t limit = 64 * 1024;
    for (const char* format : {"pcm16", "ulaw", "opus"}) {
        SCOPED_TRACE(format);
        const std::string file = folder.path(std::string("full.") + format);
        const int status = qor::test::in_child([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit small{rlim_t(limit), rlim_t(limit)};
            if (::setrlimit(RLIMIT_FSIZE, &small) != 0)
                return qor::test::skip_status;
            int errors = 0;
            bool failed = false;
            {
                qor_test::incident_recorder log;
                qor::auto_ptr<MixingController> controller = recorderOf(file, format);
                controller->start();
                // Ten seconds of a call, faster than real time.
                for (int32_t block = 0; block < 10 * 1000 / blockMs; ++block) {
                    feedCall(*controller, block);
                    if (block % 25 == 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                controller->stop();
                controller.reset();
                for (const qor_test::logged_entry& entry : log.entries())
                    if (entry.level == qor::incident::level::error)
                        ++errors;
                failed = errors == 1;
            }
            return failed ? 0 : 10 + errors;
        });
        ASSERT_NE(status, qor::test::skip_status);
        EXPECT_EQ(status, 0) << "error entries: " << status - 10;
        const std::string bytes = folder.read(std::string("full.") + format);
        EXPECT_EQ(bytes.size(), size_t(limit));
        if (std::string(format) == "opus") {
            EXPECT_EQ(bytes.substr(0, 4), "OggS");
            const qor::test::child_result done =
                qor::test::run_child({"opusdec", "--quiet", "--rate", "48000", file, folder.path("full.wav")}, folder);
            EXPECT_EQ(done.exit_code, 0) << done.errors;
        } else {
            ASSERT_GE(bytes.size(), 58u);
            EXPECT_EQ(bytes.substr(0, 4), "RIFF");
            EXPECT_EQ(bytes.substr(50, 4), "data");
            // Finished: the header counts the data that was written whole.
            EXPECT_LE(test::le32(bytes, 54), uint32_t(limit - 58));
            EXPECT_GT(test::le32(bytes, 54), uint32_t(limit / 2));
            const test::SoxInfo info = test::soxInfo(file, folder);
            EXPECT_GT(info.rate, 0);
            EXPECT_EQ(info.channels, 1);
        }
    }
}
} // namespace
