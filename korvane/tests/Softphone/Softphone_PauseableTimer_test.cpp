// The pausable timer on the manual clock: ticks counted from the last firing across pauses, resumes and new
// intervals, and an interval that is no positive number of seconds never firing.
#include "Softphone/Softphone_PauseableTimer.h"

#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace
{
using std::chrono::seconds;

struct PauseableTimerTest : ::testing::Test
{
    qor::test::manual_clock clock;
    qor::message_loop loop;
    int64_t start = clock.counter();
    // The seconds since the start at each tick.
    std::vector<int64_t> ticks;

    qor::callback<void()> recorder()
    {
        return [this] { ticks.push_back((clock.counter() - start) / 1'000'000'000); };
    }
};

TEST_F(PauseableTimerTest, TicksEveryIntervalAndCountsResumesFromTheLastTick)
{
    Softphone::PauseableTimer timer(recorder(), 180);
    clock.advance(seconds(179));
    EXPECT_TRUE(ticks.empty());
    clock.advance(seconds(1));
    EXPECT_EQ(ticks, (std::vector<int64_t>{180}));
    EXPECT_EQ(timer.lastFired(), clock.counter());
    clock.advance(seconds(180));
    EXPECT_EQ(ticks, (std::vector<int64_t>{180, 360}));

    // Paused in the background for 400 s: nothing, then the resume fires at once and the rhythm starts there.
    EXPECT_TRUE(timer.pause());
    EXPECT_FALSE(timer.pause());
    clock.advance(seconds(400));
    EXPECT_EQ(ticks.size(), 2u);
    EXPECT_TRUE(timer.resume());
    EXPECT_FALSE(timer.resume());
    EXPECT_EQ(ticks.size(), 2u) << "the tick comes from the loop, not from inside resume";
    clock.run_ready();
    EXPECT_EQ(ticks, (std::vector<int64_t>{180, 360, 760}));
    clock.advance(seconds(180));
    EXPECT_EQ(ticks.back(), 940);

    // A short pause: the resume waits out the rest of the interval.
    clock.advance(seconds(100));
    timer.pause();
    clock.advance(seconds(30));
    timer.resume();
    clock.advance(seconds(49));
    EXPECT_EQ(ticks.back(), 940);
    clock.advance(seconds(1));
    EXPECT_EQ(ticks.back(), 1120);
}

TEST_F(PauseableTimerTest, ANewIntervalCountsFromTheLastTickUnlessPaused)
{
    Softphone::PauseableTimer timer(recorder(), 180);
    clock.advance(seconds(100));
    // Shorter than what has passed: at once.
    timer.setInterval(60);
    clock.run_ready();
    EXPECT_EQ(ticks, (std::vector<int64_t>{100}));
    clock.advance(seconds(60));
    EXPECT_EQ(ticks, (std::vector<int64_t>{100, 160}));
    // Longer: from the last tick.
    clock.advance(seconds(10));
    timer.setInterval(300);
    clock.advance(seconds(289));
    EXPECT_EQ(ticks.size(), 2u);
    clock.advance(seconds(1));
    EXPECT_EQ(ticks.back(), 460);

    // Paused, the new interval waits for the resume.
    timer.pause();
    timer.setInterval(10);
    EXPECT_EQ(timer.interval(), 10);
    clock.advance(seconds(100));
    EXPECT_EQ(ticks.back(), 460);
    timer.resume();
    clock.run_ready();
    EXPECT_EQ(ticks.back(), 560);
}

TEST_F(PauseableTimerTest, NoPositiveIntervalNeverTicks)
{
    for (const int32_t interval : {0, -5}) {
        ticks.clear();
        Softphone::PauseableTimer timer(recorder(), interval);
        clock.advance(seconds(10'000));
        timer.pause();
        timer.resume();
        clock.advance(seconds(10'000));
        EXPECT_TRUE(ticks.empty()) << interval;
        // A later positive interval counts from the construction.
        timer.setInterval(30);
        clock.run_ready();
        EXPECT_EQ(ticks.size(), 1u) << interval;
    }
}

TEST_F(PauseableTimerTest, AnIntervalBeyondTheLoopsRangeAndDestructionInTheCallback)
{
    // 30 days: past the loop's 24.8-day delay, waited out in steps.
    Softphone::PauseableTimer timer(recorder(), 30 * 86'400);
    clock.advance(seconds(29 * 86'400));
    EXPECT_TRUE(ticks.empty());
    clock.advance(seconds(86'400));
    EXPECT_EQ(ticks, (std::vector<int64_t>{30 * 86'400}));

    auto owned = std::make_unique<Softphone::PauseableTimer>(qor::callback<void()>(), 5);
    int32_t fired = 0;
    owned = std::make_unique<Softphone::PauseableTimer>(
        [&] {
            ++fired;
            owned.reset();
        },
        5);
    clock.advance(seconds(20));
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(owned);
}

TEST_F(PauseableTimerTest, APauseKeepsWhatHadPassedOfTheInterval)
{
    const struct
    {
        int64_t pausedAt;
        int64_t pausedFor;
        // The first three ticks after the resume.
        std::vector<int64_t> ticks;
    } cases[] = {
        // A whole interval passed by the resume: at once, then every 60 s from there.
        {40, 100, {140, 200, 260}},
        // 20 s had passed: the rest, 40 s.
        {20, 0, {60, 120, 180}},
        {59, 0, {60, 120, 180}},
        {59, 1, {60, 120, 180}},
    };
    for (const auto& c : cases) {
        ticks.clear();
        start = clock.counter();
        Softphone::PauseableTimer timer(recorder(), 60);
        clock.advance(seconds(c.pausedAt));
        EXPECT_TRUE(timer.pause());
        clock.advance(seconds(c.pausedFor));
        EXPECT_TRUE(timer.resume());
        clock.run_ready();
        // A second at a time, so that a late tick shows.
        for (int32_t step = 0; step < 400 && ticks.size() < 3; ++step)
            clock.advance(seconds(1));
        EXPECT_EQ(ticks, c.ticks) << c.pausedAt << " " << c.pausedFor;
    }
}
} // namespace
