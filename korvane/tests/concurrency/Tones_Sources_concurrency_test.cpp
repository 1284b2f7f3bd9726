// The tone sources across threads: an audio thread reads the media-path adapter while the main thread changes its
// rate, and the simulated microphone's thread feeds while the main thread starts and stops it, without a report.
#include "Tones/ToneGenerator_Factory.h"
#include "Tones/ToneGenerator_IndependentAudioSourceAdapter.h"
#include "Tones/ToneGenerator_SimulatedMicrophone.h"
#include "Tones/Tones_Factory.h"

#include "core/qor_message_loop.h"

#include "Tones_TestFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
using Tones::test::NoFiles;

TEST(ToneSourcesConcurrency, AdapterReadWhileTheRateChanges)
{
    NoFiles factory;
    ToneGenerator::IndependentAudioSourceAdapter adapter(factory.parse(Tones::Factory::busy.builtIn, 8000));
    std::atomic<bool> done{false};
    std::atomic<int64_t> reads{0};
    std::thread audio([&] {
        std::vector<int16_t> block(960);
        while (!done.load(std::memory_order_acquire)) {
            const int32_t n = adapter.audioDataSourceRead(8000, block.data(), 960, 960, 0);
            EXPECT_EQ(n, 960);
            adapter.mix(block.data(), 480);
            reads.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (int32_t i = 0; i < 10000; ++i)
        adapter.setSampleRate(i % 2 ? 8000 : 48000);
    while (reads.load(std::memory_order_relaxed) < 100)
        std::this_thread::yield();
    done.store(true, std::memory_order_release);
    audio.join();
}

TEST(ToneSourcesConcurrency, MicrophoneStartedAndStoppedInALoop)
{
    qor::message_loop loop;
    NoFiles factory;
    qor::shared_ptr<ToneGenerator::Base> generator(factory.parse(Tones::Factory::ringing.builtIn, 16000).release());
    qor::shared_ptr<ToneGenerator::SimulatedMicrophone> mic =
        qor::make_shared<ToneGenerator::SimulatedMicrophone>(16000.0f, generator);
    std::atomic<int64_t> delivered{0};
    mic->setSink(ToneGenerator::SimulatedMicrophone::Sink(
        [&delivered](const int16_t*, int32_t count, int32_t) { delivered.fetch_add(count); }));
    int32_t starts = 0;
    for (int32_t round = 0; round < 200; ++round) {
        if (mic->start(mic, round % 3 == 0 ? 30'000 : -1))
            ++starts;
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5 * 10));
        mic->stop();
        qor::message_loop::run_for(1);
    }
    EXPECT_GT(starts, 10);
    EXPECT_GT(delivered.load(), 0);
    mic->stop();
    // Its thread keeps it alive while it runs: dropping ours here is safe.
    mic = {};
    qor::message_loop::run_for(100);
}
} // namespace
