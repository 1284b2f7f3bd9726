// Two audio threads feed blocks of random sizes and rates while the writer thread drains and the main thread
// pauses, resumes and stops 200 recordings: no block is fed after stop returned, and every file is whole.
#include "Recorder/Recorder_MixingController.h"

#include "Recorder_TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace Recorder;

// What the voice unit holds while it calls its monitors: the controller is removed under it before it goes.
struct MonitorSlot
{
    std::mutex lock;
    MixingController* controller = nullptr;
    std::atomic<int64_t> calls{0};
};

void audioThread(MonitorSlot& slot, bool speaker, uint32_t seed, const std::atomic<bool>& done)
{
    std::mt19937 random(seed);
    const int32_t rates[] = {8000, 16000, 48000};
    std::vector<int16_t> block(2000);
    for (int16_t& s : block)
        s = int16_t(std::uniform_int_distribution<int32_t>(-20000, 20000)(random));
    while (!done.load()) {
        const int32_t count = std::uniform_int_distribution<int32_t>(1, 2000)(random);
        const int32_t rate = rates[std::uniform_int_distribution<int32_t>(0, 2)(random)];
        {
            const std::lock_guard<std::mutex> hold(slot.lock);
            if (slot.controller) {
                const int32_t verdict = speaker ? slot.controller->monitorStream2(rate, block.data(), count)
                                                : slot.controller->monitorStream1(rate, block.data(), count);
                EXPECT_EQ(verdict, 0);
            }
        }
        slot.calls.fetch_add(1);
        std::this_thread::yield();
    }
}

void waitForCalls(const MonitorSlot& slot, int64_t more)
{
    const int64_t until = slot.calls.load() + more;
    while (slot.calls.load() < until)
        std::this_thread::yield();
}

TEST(RecorderConcurrency, StopWaitsForTheFeedsAndNothingFollowsIt)
{
    MonitorSlot microphone;
    MonitorSlot speaker;
    std::atomic<bool> done{false};
    std::thread capture(audioThread, std::ref(microphone), false, 1u, std::cref(done));
    std::thread render(audioThread, std::ref(speaker), true, 2u, std::cref(done));
    std::mt19937 random(3);
    for (int32_t round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        std::string file;
        const bool channelMode = round % 2 == 1;
        auto* controller = new MixingController(
            channelMode, FileOutput::create(round % 3 == 0 ? "ulaw" : "pcm16", channelMode, test::memorySink(file), 0));
        {
            const std::scoped_lock hold(microphone.lock, speaker.lock);
            microphone.controller = controller;
            speaker.controller = controller;
        }
        ASSERT_TRUE(controller->start());
        const int32_t changes = std::uniform_int_distribution<int32_t>(0, 6)(random);
        for (int32_t i = 0; i < changes; ++i) {
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int32_t>(0, 3000)(random)));
            EXPECT_TRUE(i % 2 == 0 ? controller->pause() : controller->resume());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int32_t>(0, 3000)(random)));
        // Stopped while the monitor is still registered: the feeds keep coming and are ignored.
        controller->stop();
        EXPECT_EQ(controller->mixer().heldSamples(), 0);
        waitForCalls(microphone, 3);
        waitForCalls(speaker, 3);
        EXPECT_EQ(controller->mixer().heldSamples(), 0);
        EXPECT_EQ(controller->phase(), MixingController::Phase::StoppedSuccess);
        {
            const std::scoped_lock hold(microphone.lock, speaker.lock);
            microphone.controller = nullptr;
            speaker.controller = nullptr;
        }
        const int64_t frames = controller->writtenFrames();
        delete controller;
        ASSERT_GE(file.size(), 58u);
        const int32_t bytesPerFrame = (round % 3 == 0 ? 1 : 2) * (channelMode ? 2 : 1);
        EXPECT_EQ(test::le32(file, 54), file.size() - 58);
        EXPECT_EQ(int64_t(file.size() - 58), frames * bytesPerFrame);
    }
    done.store(true);
    capture.join();
    render.join();
}
} // namespace
