// Diagnostic recording of the voice unit: a folder per call, a WAV file per period of each track's samples, the
// noise suppressor's statistics once at the end, and what starts and stops it.
#include "VoiceUnit_TestUnit.h"

#include "PreferenceKeys_TestSettings.h"
#include "Recorder_TestFiles.h"
#include "Softphone/Softphone_Folders.h"
#include "VoiceUnit/VoiceUnitBase.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{
using VoiceUnit::test::AudioMode;
using VoiceUnit::test::Direction;
using VoiceUnit::test::SystemConfigScope;
using VoiceUnit::test::TestUnit;
using namespace std::chrono_literals;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// A device-less unit in `Call` mode with "AudioDebug", its per-user folders in a folder of the test's own.
struct DiagnosticFixture : ::testing::Test
{
    DiagnosticFixture()
    {
        Softphone::Folders::overrideUserData(PreferenceKeys::test::pathOf(home.root()));
        VoiceUnitBase::systemConfig().AudioDebug = true;
        VoiceUnitBase::systemConfig().BypassEnhancements = true;
        unit.enterMode(AudioMode::Call);
    }
    ~DiagnosticFixture() override { Softphone::Folders::overrideUserData({}); }

    std::filesystem::path folder() const { return text(unit.diagnosticFolder().to_native()); }
    // The folder's file names that start with the prefix, sorted.
    static std::vector<std::string> filesOf(const std::filesystem::path& where, const std::string& prefix)
    {
        std::vector<std::string> names;
        std::error_code failed;
        for (const auto& entry : std::filesystem::directory_iterator(where, failed))
            if (entry.path().filename().string().rfind(prefix, 0) == 0)
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Waits until every recorder of both directions wrote its last file.
    void waitFinished()
    {
        for (Direction direction : {Direction::Capture, Direction::Render}) {
            for (auto& entry : unit.config(direction).AudioTable)
                while (!entry.second->isFinished())
                    std::this_thread::sleep_for(1ms);
            for (auto& entry : unit.config(direction).BnaTable)
                while (!entry.second->isFinished())
                    std::this_thread::sleep_for(1ms);
        }
    }

    SystemConfigScope scope;
    qor::test::temp_folder home;
    TestUnit unit;
};

// The ending of a track's file names: "_<counter>-<track>.wav".
std::string endingOf(const std::string& name)
{
    return name.substr(name.find('_', std::string("Track_YYYYMMDD_hhmmss").size()));
}

TEST_F(DiagnosticFixture, EachPeriodOfSamplesBecomesAFileAndTheRestComesAtTheEnd)
{
    unit.initializeDiagnostic();
    const std::filesystem::path where = folder();
    EXPECT_EQ(where.parent_path().filename(), "DiagnosticData");
    EXPECT_EQ(where.parent_path().parent_path().filename(), "Troubleshoot");
    EXPECT_EQ(where.filename().string().size(), 15u);
    VoiceUnitBase::DeviceConfig& capture = unit.config(Direction::Capture);

    // 2 × 960 000 samples, then 1 600 more; each period is saved once more than a period is held, and the test
    // waits for its file before it adds more, so that no block comes while one is taken out.
    const std::vector<int16_t> block = Recorder::test::sine(440, 16000, 0, 160);
    auto add = [&](int blocks) {
        for (int i = 0; i < blocks; ++i)
            EXPECT_EQ(unit.recordDiagnostic(capture, block.data(), 160, "C0"), 160);
    };
    add(6000);
    EXPECT_TRUE(filesOf(where, "Track_").empty());
    add(1);
    while (filesOf(where, "Track_").size() < 1)
        std::this_thread::sleep_for(1ms);
    add(6000);
    while (filesOf(where, "Track_").size() < 2)
        std::this_thread::sleep_for(1ms);
    add(9);
    // Unknown names are not recorded.
    unit.recordDiagnostic(capture, block.data(), 160, "C2");
    unit.finishDiagnostic();
    waitFinished();

    const std::vector<std::string> files = filesOf(where, "Track_");
    ASSERT_EQ(files.size(), 3u);
    std::vector<std::string> endings;
    for (const std::string& name : files)
        endings.push_back(endingOf(name));
    std::sort(endings.begin(), endings.end());
    EXPECT_EQ(endings, (std::vector<std::string>{"_0-C0.wav", "_1-C0.wav", "_2-C0.wav"}));
    double seconds = 0;
    for (const std::string& name : files) {
        const Recorder::test::SoxInfo info = Recorder::test::soxInfo((where / name).string(), home);
        EXPECT_EQ(info.rate, 16000);
        EXPECT_EQ(info.channels, 1);
        seconds += info.seconds;
        EXPECT_TRUE(info.seconds == 60 || info.seconds == 0.1) << name << " " << info.seconds;
        EXPECT_EQ(std::filesystem::status(where / name).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    EXPECT_DOUBLE_EQ(seconds, 120.1);
}

TEST(DiagnosticPeriod, OnlyAPositiveWholeCountThatFitsIsTaken)
{
    struct Case
    {
        const char* seconds;
        int32_t rate;
        int32_t channels;
        int32_t period;
    };
    const Case cases[] = {
        {"60", 16000, 1, 960'000},       {"1", 16000, 1, 16'000},
        {"2", 48000, 2, 192'000},        {"0", 16000, 1, 960'000},
        {"abc", 16000, 1, 960'000},      {"-5", 16000, 1, 960'000},
        {"", 16000, 1, 960'000},         {"1.5", 16000, 1, 960'000},
        {"100000", 48000, 2, 5'760'000}, {"99999999999999999999", 16000, 1, 960'000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VoiceUnitBase::AudioRecorder<short>::periodFor(c.seconds, c.rate, c.channels), c.period) << c.seconds;
}

TEST_F(DiagnosticFixture, TheUnitsTapsFillTheirTracksAndTheStatisticsComeOnceAtTheEnd)
{
    unit.updateDiagnostic();
    ASSERT_TRUE(unit.diagnosticsActive());
    const std::filesystem::path where = folder();
    unit.setProbe(VoiceUnitBase::RenderFeed, [](int16_t* samples, int32_t count, int32_t) {
        std::fill_n(samples, count, int16_t(1000));
        return count;
    });
    for (int i = 0; i < 50; ++i) {
        unit.processIo(Direction::Capture, nullptr, 100);
        unit.processIo(Direction::Render, nullptr, 100);
    }
    // A start again within the same second finds its keys and keeps their recorders.
    const VoiceUnitBase::IAudioRecorder* kept = unit.config(Direction::Capture).AudioTable.begin()->second.get();
    unit.initializeDiagnostic();
    if (folder() == where) {
        EXPECT_EQ(unit.config(Direction::Capture).AudioTable.begin()->second.get(), kept);
    }
    unit.finishDiagnostic();
    EXPECT_FALSE(unit.diagnosticsActive());
    waitFinished();

    std::vector<std::string> tracks;
    for (const std::string& name : filesOf(where, "Track_"))
        tracks.push_back(name.substr(name.rfind('-') + 1));
    std::sort(tracks.begin(), tracks.end());
    EXPECT_EQ(tracks, (std::vector<std::string>{"C0.wav", "C3.wav", "R0.wav", "R4.wav"}));
    for (const std::string& name : filesOf(where, "Track_"))
        if (name.ends_with("-R4.wav")) {
            const Recorder::test::SoxInfo info = Recorder::test::soxInfo((where / name).string(), home);
            EXPECT_EQ(info.channels, 2);
            EXPECT_DOUBLE_EQ(info.seconds, 50 * 100 / 16000.0);
        }
    // Without a suppressor each frame gives a placeholder record: one file per direction, written at the stop.
    const std::vector<std::string> statistics = filesOf(where, "BNS_");
    ASSERT_EQ(statistics.size(), 2u);
    EXPECT_TRUE(statistics[0].ends_with("_C.csv"));
    EXPECT_TRUE(statistics[1].ends_with("_R.csv"));
    const std::string csv = qor::test::read_file(where / statistics[0]);
    EXPECT_EQ(csv.substr(0, csv.find('\n') + 1), "PROBABILITY,FACTOR,ENERGY1,SAMPLE_RATE,DIFFERS_COUNT,TOTAL_COUNT\n");
    // The floats in the base formatter's shortest form.
    EXPECT_NE(csv.find("\n0.0e0,0.0e0,0.0e0,16000,0,160\n"), std::string::npos) << csv.substr(0, 200);
}

TEST_F(DiagnosticFixture, OnlyACallStartedWithAudioDebugRecordsAndEachCallHasItsFolder)
{
    VoiceUnitBase::systemConfig().AudioDebug = false;
    unit.updateDiagnostic();
    EXPECT_FALSE(unit.diagnosticsActive());
    VoiceUnitBase::systemConfig().AudioDebug = true;
    const std::vector<int16_t> block(160, 100);
    unit.recordDiagnostic(unit.config(Direction::Capture), block.data(), 160, "C0");
    EXPECT_TRUE(unit.config(Direction::Capture).AudioTable.empty());
    EXPECT_FALSE(std::filesystem::exists(text(VoiceUnitBase::diagnosticDataFolder().to_native())));

    unit.updateDiagnostic();
    const std::filesystem::path first = folder();
    unit.recordDiagnostic(unit.config(Direction::Capture), block.data(), 160, "C0");
    // Leaving the call stops the recording; the recorders stay until the next start.
    unit.enterMode(AudioMode::Idle);
    unit.updateDiagnostic();
    EXPECT_FALSE(unit.diagnosticsActive());
    EXPECT_EQ(unit.config(Direction::Capture).AudioTable.size(), 7u);
    waitFinished();
    EXPECT_EQ(filesOf(first, "Track_").size(), 1u);

    std::this_thread::sleep_for(1100ms);
    unit.enterMode(AudioMode::Call);
    unit.updateDiagnostic();
    EXPECT_NE(folder(), first);
    // The first call's finished recorders went; the second call's seven are there.
    EXPECT_EQ(unit.config(Direction::Capture).AudioTable.size(), 7u);
    EXPECT_EQ(unit.config(Direction::Render).AudioTable.size(), 3u);
    unit.finishDiagnostic();
    waitFinished();
    EXPECT_TRUE(filesOf(folder(), "Track_").empty());
}
} // namespace
