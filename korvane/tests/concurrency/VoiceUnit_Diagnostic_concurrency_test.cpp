// Both I/O threads hand blocks to the diagnostic recorders while the saving threads take periods out and write them.
#include "VoiceUnit_TestUnit.h"

#include "PreferenceKeys_TestSettings.h"
#include "Softphone/Softphone_Folders.h"
#include "VoiceUnit/VoiceUnitBase.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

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

std::string folderText(const VoiceUnitBase& unit)
{
    const qor::string native = unit.diagnosticFolder().to_native();
    return std::string(native.data(), size_t(native.size()));
}

TEST(VoiceUnitDiagnosticConcurrency, BlocksComeWhileThePeriodsAreTakenOut)
{
    SystemConfigScope scope;
    qor::test::temp_folder home;
    Softphone::Folders::overrideUserData(PreferenceKeys::test::pathOf(home.root()));
    VoiceUnitBase::systemConfig().AudioDebug = true;
    VoiceUnitBase::systemConfig().BypassEnhancements = true;
    {
        TestUnit unit;
        unit.enterMode(AudioMode::Call);
        unit.updateDiagnostic();
        const std::vector<int16_t> block(320, 100);
        // Two and a half periods of 60 s at 16 kHz on each side.
        auto feed = [&](Direction direction, const char* name) {
            for (int i = 0; i < 15000; ++i)
                unit.recordDiagnostic(unit.config(direction), block.data(), 160, name);
        };
        std::thread capture(feed, Direction::Capture, "C0");
        std::thread render(feed, Direction::Render, "R0");
        capture.join();
        render.join();
        unit.finishDiagnostic();
        for (Direction direction : {Direction::Capture, Direction::Render})
            for (auto& entry : unit.config(direction).AudioTable)
                while (!entry.second->isFinished())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folderText(unit)))
            files += entry.path().filename().string().rfind("Track_", 0) == 0;
        // Blocks that came during a copy were dropped, so each side may have one file fewer.
        EXPECT_GE(files, 4);
        EXPECT_LE(files, 6);
    }
    Softphone::Folders::overrideUserData({});
}
} // namespace
