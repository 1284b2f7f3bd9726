// The voice unit's two I/O threads call its probes and monitors while the loop thread replaces the probes, adds and
// removes monitors and applies settings: no call reaches a callback or monitor after its removal returned.
#include "VoiceUnit_TestUnit.h"

#include "VoiceUnit/VoiceUnitBase.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using VoiceUnit::test::Direction;
using VoiceUnit::test::SystemConfigScope;
using VoiceUnit::test::TestUnit;

constexpr int32_t rounds = 10000;

// A monitor that knows whether it is registered; a call while it is not is a late one.
class WatchedMonitor : public Call::VoiceUnitMonitor
{
public:
    int32_t monitorStream1(int32_t, const int16_t*, int32_t) override { return seen(); }
    int32_t monitorStream2(int32_t, const int16_t*, int32_t) override { return seen(); }

    std::atomic<bool> registered{false};
    std::atomic<int32_t> calls{0};
    std::atomic<int32_t> late{0};

private:
    int32_t seen()
    {
        calls.fetch_add(1, std::memory_order_relaxed);
        if (!registered.load(std::memory_order_acquire))
            late.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
};

TEST(VoiceUnitProbesConcurrency, RemovedCallbacksAndMonitorsAreNeverCalledAgain)
{
    SystemConfigScope config;
    qor::test::manual_clock clock;
    qor::message_loop loop;
    TestUnit unit;

    // One flag per installed generation: set once its replacement returned.
    std::vector<std::atomic<bool>> retired(size_t(rounds) + 1);
    std::atomic<int32_t> probeCalls{0};
    std::atomic<int32_t> lateProbeCalls{0};
    std::atomic<int32_t> settingsSeen{0};
    auto probe = [&](size_t generation, int32_t answer) {
        return VoiceUnitBase::ProbeCallback([&, generation, answer](int16_t*, int32_t count, int32_t) {
            probeCalls.fetch_add(1, std::memory_order_relaxed);
            if (retired[generation].load(std::memory_order_acquire))
                lateProbeCalls.fetch_add(1, std::memory_order_relaxed);
            // What the processing reads of the settings while they change.
            settingsSeen.fetch_add(VoiceUnitBase::systemConfig().AecMode + unit.config(Direction::Capture).Gain,
                                   std::memory_order_relaxed);
            return std::min(answer, count);
        });
    };
    const int32_t probes[] = {VoiceUnitBase::InputProbe, VoiceUnitBase::SendSink, VoiceUnitBase::RenderFeed};
    for (const int32_t index : probes)
        unit.setProbe(index, probe(0, 100));
    WatchedMonitor monitors[4];

    unit.start(Direction::Both, false);
    for (int32_t round = 1; round <= rounds; ++round) {
        const int32_t index = probes[round % 3];
        // The generation this probe held before: its last replacement, three rounds back, or the first.
        const size_t replaced = round > 3 ? size_t(round - 3) : 0;
        unit.setProbe(index, probe(size_t(round), round % 7 == 0 ? 0 : 100));
        if (replaced != 0 || round == 3)
            retired[replaced].store(true, std::memory_order_release);

        WatchedMonitor& joining = monitors[round % 4];
        WatchedMonitor& leaving = monitors[(round + 2) % 4];
        joining.registered.store(true, std::memory_order_release);
        unit.addMonitor(&joining);
        unit.removeMonitor(&leaving);
        leaving.registered.store(false, std::memory_order_release);

        VoiceUnitBase::AudioSettings settings;
        settings.AecMode = round % 5 - 1;
        settings.Bna[0] = round % 4 - 1;
        settings.BypassEnhancements = round % 2 == 0;
        settings.captureGain = round % 9 - 4;
        settings.renderGain = round % 3;
        unit.applySettings(settings);
    }
    // The rounds take a few milliseconds: on a loaded machine the I/O threads may not have run a cycle yet, and a
    // capture cycle reaches the monitors only once more than a frame is held. Two monitors stay registered.
    auto monitorCalls = [&] {
        int32_t calls = 0;
        for (const WatchedMonitor& monitor : monitors)
            calls += monitor.calls.load();
        return calls;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((unit.config(Direction::Capture).Stats.IoCount.load() == 0 ||
            unit.config(Direction::Render).Stats.IoCount.load() == 0 || probeCalls.load() == 0 ||
            monitorCalls() == 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    unit.stop(Direction::Both);

    EXPECT_GT(probeCalls.load(), 0);
    EXPECT_EQ(lateProbeCalls.load(), 0);
    for (const WatchedMonitor& monitor : monitors)
        EXPECT_EQ(monitor.late.load(), 0);
    EXPECT_GT(monitorCalls(), 0);
    EXPECT_GT(unit.config(Direction::Capture).Stats.IoCount, 0);
    EXPECT_GT(unit.config(Direction::Render).Stats.IoCount, 0);
    (void)settingsSeen.load();
}
} // namespace
