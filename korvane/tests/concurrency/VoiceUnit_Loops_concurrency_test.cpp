// Both device-less loops run on real time with the echo canceller and the suppressors while one thread prints
// the status text every millisecond and the test's thread toggles the settings the loops read.
#include "VoiceUnit_TestUnit.h"

#include "VoiceUnit/VoiceUnitBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace
{
using namespace std::chrono_literals;
using VoiceUnit::test::AudioMode;
using VoiceUnit::test::Direction;
using VoiceUnit::test::SystemConfigScope;
using VoiceUnit::test::TestUnit;

TEST(VoiceUnitLoopsConcurrency, StatusTextAndSettingsBesideBothRunningLoops)
{
    SystemConfigScope scope;
    VoiceUnitBase::SystemConfig& system = VoiceUnitBase::systemConfig();
    system.RealTiming = true;
    system.AecMode = 0;
    system.Bna[0] = 2;
    system.Bna[1] = 1;
    TestUnit unit;
    unit.enterMode(AudioMode::Call);
    std::atomic<int32_t> sent{0};
    unit.setProbe(VoiceUnitBase::SendSink, [&sent](int16_t*, int32_t, int32_t) {
        sent.fetch_add(1, std::memory_order_relaxed);
        return 0;
    });
    // The fed samples form a sawtooth that repeats every 40 samples: i = 0 gives -4000, i = 39
    // gives 3800, and i = 40 starts again at -4000. Returning count reports every requested sample
    // as filled.
    unit.setProbe(VoiceUnitBase::RenderFeed, [](int16_t* samples, int32_t count, int32_t) {
        for (int32_t i = 0; i < count; ++i)
            samples[i] = int16_t((i % 40) * 200 - 4000);
        return count;
    });
    unit.start(Direction::Both, false);
    std::atomic<bool> done{false};
    std::atomic<int64_t> printed{0};
    std::thread printer([&] {
        while (!done.load()) {
            qor::string text;
            unit.printStatus(text, true, 2);
            VoiceUnitBase::printSystemStatus(text);
            printed.fetch_add(text.size());
            std::this_thread::sleep_for(1ms);
        }
    });
    // Bna and AecMode repeat what systemConfig() was given above, so the rounds vary only the five
    // fields set in the loop.
    VoiceUnitBase::AudioSettings settings;
    settings.Bna[0] = 2;
    settings.Bna[1] = 1;
    settings.AecMode = 0;
    // The periods 2, 3, 4 and 5 make the combinations repeat after 60 rounds, so 300 rounds pass
    // through them five times. The two gains mirror each other: round 4 gives captureGain 2 and
    // renderGain -2.
    for (int round = 0; round < 300; ++round) {
        settings.BypassEnhancements = round % 2 == 1;
        settings.UseBNAFirst = round % 3 != 0;
        settings.AudioDebug = round % 4 == 0;
        settings.captureGain = round % 5 - 2;
        settings.renderGain = 2 - round % 5;
        unit.applySettings(settings);
        std::this_thread::sleep_for(1ms);
    }
    // The flag must be set before join(), or the printer would never leave its loop. Joining
    // before stop() keeps the printing beside started loops.
    done = true;
    printer.join();
    unit.stop(Direction::Both);
    EXPECT_GT(sent.load(), 0);
    EXPECT_GT(printed.load(), 0);
    EXPECT_GT(unit.config(Direction::Render).Stats.Size, 0);
}
} // namespace
