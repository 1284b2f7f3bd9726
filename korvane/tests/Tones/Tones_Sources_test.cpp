// The media-path adapter (with and without a generator) and the simulated microphone on the real clock: the counts
// it hands the sink per pass and per rate, its restart after a stall, its states, and the stop notification that only
// a time limit posts. Counts are asserted, never durations.
#include "Tones/ToneGenerator_IndependentAudioSourceAdapter.h"
#include "Tones/ToneGenerator_SimulatedMicrophone.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using ToneGenerator::IndependentAudioSourceAdapter;
using ToneGenerator::SimulatedMicrophone;

qor::auto_ptr<ToneGenerator::Base> constant(float rate, int32_t value)
{
    // A sine of 0 Hz is the constant -amplitude.
    return qor::auto_ptr<ToneGenerator::Base>(new ToneGenerator::RecurentSine(rate, 0, float(-value)));
}

TEST(ToneAdapter, WithoutGenerator)
{
    IndependentAudioSourceAdapter adapter{qor::auto_ptr<ToneGenerator::Base>()};
    std::vector<int16_t> samples(160, 7);
    EXPECT_EQ(adapter.audioDataSourceRead(8000, samples.data(), 160, 160, 0), 160);
    EXPECT_EQ(samples, std::vector<int16_t>(160, 0));
    samples.assign(160, 7);
    EXPECT_EQ(adapter.audioDataSourceRead(8000, samples.data(), 160, 500, 0), 160);
    EXPECT_EQ(adapter.audioDataSourceRead(8000, samples.data(), 160, -1, 0), 0);
    samples.assign(160, 7);
    EXPECT_EQ(adapter.mix(samples.data(), 160), 0);
    EXPECT_EQ(samples, std::vector<int16_t>(160, 7));
    adapter.setSampleRate(16000);
    adapter.audioDataSourceReset();
}

TEST(ToneAdapter, GeneratesMixesAndTakesTheRate)
{
    qor::auto_ptr<ToneGenerator::Periodic> cycle(new ToneGenerator::Periodic(8000, 0));
    cycle->addSegment(constant(8000, 100), 10);
    cycle->addSegment(constant(8000, 200), 10);
    ToneGenerator::Periodic* periodic = cycle.get();
    IndependentAudioSourceAdapter adapter{qor::auto_ptr<ToneGenerator::Base>(cycle.release())};
    std::vector<int16_t> samples(160, 7);
    EXPECT_EQ(adapter.audioDataSourceRead(8000, samples.data(), 100, 100, 0), 100);
    EXPECT_EQ(samples[0], 100);
    EXPECT_EQ(samples[79], 100);
    EXPECT_EQ(samples[80], 200);
    EXPECT_EQ(samples[100], 7);
    samples.assign(160, 1);
    EXPECT_EQ(adapter.mix(samples.data(), 60), 60);
    EXPECT_EQ(samples[0], 201);
    EXPECT_EQ(samples[59], 201);
    EXPECT_EQ(samples[60], 1);
    adapter.setSampleRate(16000);
    EXPECT_EQ(periodic->segmentEnd(0), 160);
    EXPECT_EQ(periodic->cycleLength(), 320);
}

// What a microphone's sink heard: the count of every pass, and a stall on request.
struct Heard
{
    std::mutex lock;
    std::vector<int32_t> counts;
    std::vector<int16_t> first;
    int stallAtPass = -1;

    SimulatedMicrophone::Sink sink()
    {
        return SimulatedMicrophone::Sink([this](const int16_t* samples, int32_t count, int32_t consumed) {
            EXPECT_EQ(count, consumed);
            bool stall = false;
            {
                const std::lock_guard<std::mutex> hold(lock);
                if (first.empty())
                    first.assign(samples, samples + count);
                counts.push_back(count);
                stall = int(counts.size()) == stallAtPass;
            }
            if (stall)
                std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        });
    }
    std::vector<int32_t> snapshot()
    {
        const std::lock_guard<std::mutex> hold(lock);
        return counts;
    }
    // Waits up to five seconds for that many passes.
    bool waitFor(size_t passes)
    {
        for (int i = 0; i < 500; ++i) {
            if (snapshot().size() >= passes)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

qor::shared_ptr<SimulatedMicrophone> microphone(float rate, Heard& heard)
{
    qor::shared_ptr<SimulatedMicrophone> made = qor::make_shared<SimulatedMicrophone>(
        rate, qor::shared_ptr<ToneGenerator::Base>(constant(rate, 300).release()));
    made->setSink(heard.sink());
    return made;
}

// Stops the microphone and waits until it is idle again, which a new start proves.
void stopAndWait(const qor::shared_ptr<SimulatedMicrophone>& mic)
{
    mic->stop();
    for (int i = 0; i < 500 && !mic->start(mic); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    mic->stop();
}

TEST(SimulatedMicrophone, WholeMillisecondsOfSamplesPerPass)
{
    qor::message_loop loop;
    for (const int32_t rate : {48000, 44100}) {
        SCOPED_TRACE(rate);
        Heard heard;
        qor::shared_ptr<SimulatedMicrophone> mic = microphone(float(rate), heard);
        ASSERT_TRUE(mic->start(mic));
        ASSERT_TRUE(heard.waitFor(10));
        stopAndWait(mic);
        const std::vector<int32_t> counts = heard.snapshot();
        const int32_t perMillisecond = rate / 1000;
        int64_t near20ms = 0;
        for (const int32_t count : counts) {
            EXPECT_EQ(count % perMillisecond, 0) << count;
            EXPECT_GT(count, 0);
            EXPECT_LE(count, rate);
            near20ms += count >= 18 * perMillisecond && count <= 40 * perMillisecond;
        }
        // A loaded machine may oversleep a pass now and then; most passes bring their 20 ms.
        EXPECT_GE(near20ms * 2, int64_t(counts.size()));
        EXPECT_EQ(heard.first.front(), 300);
    }
}

TEST(SimulatedMicrophone, StallRestartsTheClock)
{
    qor::message_loop loop;
    Heard heard;
    heard.stallAtPass = 3;
    qor::shared_ptr<SimulatedMicrophone> mic = microphone(48000, heard);
    ASSERT_TRUE(mic->start(mic));
    ASSERT_TRUE(heard.waitFor(8));
    stopAndWait(mic);
    const std::vector<int32_t> counts = heard.snapshot();
    for (const int32_t count : counts)
        EXPECT_LE(count, 48000) << "caught up after the stall instead of starting again";
}

TEST(SimulatedMicrophone, StatesAndTheStopNotification)
{
    qor::message_loop loop;
    Heard heard;
    qor::shared_ptr<SimulatedMicrophone> mic = microphone(8000, heard);
    int stopped = 0;
    mic->setStoppedHandler(qor::callback<void()>([&stopped] { ++stopped; }));
    EXPECT_FALSE(mic->stop());
    qor::shared_ptr<SimulatedMicrophone> other = microphone(8000, heard);
    EXPECT_FALSE(mic->start(other));
    ASSERT_TRUE(mic->start(mic));
    EXPECT_TRUE(mic->isRunning());
    EXPECT_FALSE(mic->start(mic));
    EXPECT_FALSE(mic->start(mic, 0));
    // A stop ends the feeding without a notification.
    stopAndWait(mic);
    qor::message_loop::run_for(100);
    EXPECT_EQ(stopped, 0);
    // A limit of 0 ends after the first pass and notifies on this loop.
    const size_t before = heard.snapshot().size();
    ASSERT_TRUE(mic->start(mic, 0));
    EXPECT_TRUE(qor::message_loop::run_until(qor::callback<bool()>([&stopped] { return stopped == 1; }), 5000));
    EXPECT_FALSE(mic->isRunning());
    EXPECT_LE(heard.snapshot().size(), before + 1);
    // A missing sink ends the feeding silently.
    mic->setSink({});
    ASSERT_TRUE(mic->start(mic, 10'000'000));
    for (int i = 0; i < 500 && mic->isRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(mic->isRunning());
    qor::message_loop::run_for(100);
    EXPECT_EQ(stopped, 1);
}
} // namespace
