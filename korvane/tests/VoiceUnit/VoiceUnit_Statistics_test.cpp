/*
 * Checks the counters, timing histograms and status text that a voice unit keeps for its capture
 * and render loops. Some tests run a real loop thread under a manual clock, so a turn takes
 * exactly as long as a probe makes the clock pass; others fill the records by hand and compare the
 * printed text. The loop has to be stopped before its counters are compared, and the histograms
 * empty themselves into the log after five seconds of clock time.
 */
#include "VoiceUnit_TestUnit.h"

#include "VoiceUnit/VoiceUnitBase.h"
#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace
{
using namespace std::chrono_literals;
using VoiceUnit::test::AudioMode;
using VoiceUnit::test::Direction;
using VoiceUnit::test::SystemConfigScope;
using VoiceUnit::test::TestUnit;

// Tells the capture dumps from other log entries; the render dump has a first line of its own.
constexpr const char* dumpStart = "Capture device timing histograms:\n";

struct UnitOnClock
{
    // Runs the capture loop until the sink has seen `calls` frames.
    void runCapture(int32_t calls)
    {
        unit.start(Direction::Capture, false);
        // The waiting is in real time, since the manual clock does not move by itself. The limit
        // of 10000 sleeps, at least ten seconds, keeps a loop that delivers nothing from hanging
        // the test.
        for (int i = 0; i < 10000 && sinkCalls < calls; ++i)
            std::this_thread::sleep_for(1ms);
        // Stopped before the assertion, so that a failure does not leave the loop running.
        unit.stop(Direction::Capture);
        ASSERT_GE(sinkCalls, calls);
    }

    SystemConfigScope scope;
    qor::test::manual_clock clock;
    TestUnit unit;
    // Raised on the capture loop's side and read by the waiting test, hence atomic. It is not
    // cleared between runs; a test that runs the loop twice has to do that itself.
    std::atomic<int32_t> sinkCalls{0};
};

// The dumps logged so far.
std::vector<std::string> dumps(const qor_test::incident_recorder& log)
{
    std::vector<std::string> found;
    for (const qor_test::logged_entry& entry : log.entries())
        if (entry.message.starts_with(dumpStart))
            found.push_back(entry.message);
    return found;
}

TEST(VoiceUnitStatistics, TurnsAreCountedAndEmptyOnesAreFakeNews)
{
    for (const bool realTiming : {false, true}) {
        SCOPED_TRACE(realTiming);
        UnitOnClock on;
        // The clock stands still, so with real timing every turn is empty.
        VoiceUnitBase::systemConfig().RealTiming = realTiming;
        on.unit.start(Direction::Render, false);
        const VoiceUnitBase::DeviceConfig& render = on.unit.config(Direction::Render);
        for (int i = 0; i < 10000 && render.Stats.IoCount < 50; ++i)
            std::this_thread::sleep_for(1ms);
        on.unit.stop(Direction::Render);
        // Read after the stop, when the count no longer moves, so the comparisons below hold
        // exactly.
        const int32_t turns = render.Stats.IoCount;
        ASSERT_GE(turns, 50);
        EXPECT_EQ(render.Stats.FakeNews, realTiming ? turns : 0);
        // A turn that counts carries 100 frames, so 50 turns give a size of 5000; an empty turn
        // adds nothing.
        EXPECT_EQ(render.Stats.Size, realTiming ? 0 : 100 * int64_t(turns));
        qor::string status;
        on.unit.printStatus(status, false, 1);
        const std::string text = qor_test::std_text(status);
        EXPECT_NE(text.find("\t RealNews:\t" + std::to_string(realTiming ? 0 : turns) + "\n"), std::string::npos)
            << text;
    }
}

TEST(VoiceUnitStatistics, ALongTurnLandsInTheLastCounterAndTheDumpComesAfterFiveSeconds)
{
    UnitOnClock on;
    const VoiceUnitBase::DeviceConfig& capture = on.unit.config(Direction::Capture);
    qor_test::incident_recorder log;
    on.unit.setProbe(VoiceUnitBase::SendSink, [&on](int16_t*, int32_t, int32_t) {
        // The sixth call finds 5 in the counter and makes its turn last 300 ms. The other turns
        // take no time on this clock.
        if (on.sinkCalls.fetch_add(1) == 5)
            on.clock.pass(300ms);
        return 0;
    });
    on.runCapture(20);
    // At 5 ms a column, 300 ms would be column 60. The histogram ends at counter 50, which takes
    // whatever is longer, so its used length becomes 51.
    EXPECT_EQ(capture.Histograms[VoiceUnitBase::HistogramIoLoop].counters[50], 1u);
    EXPECT_EQ(capture.Histograms[VoiceUnitBase::HistogramIoLoop].length, 51);
    EXPECT_EQ(capture.Histograms[VoiceUnitBase::HistogramProbeSend].counters[50], 1u) << "the sink's stage";
    // No time passes in this stage, so only its first column is in use.
    EXPECT_EQ(capture.Histograms[VoiceUnitBase::HistogramIoLoopCondition].length, 1);
    EXPECT_GE(capture.Stats.TimeOutside, 300'000) << "microseconds";
    EXPECT_TRUE(dumps(log).empty());

    // Without this the next run would find its 20 calls already made, and the calls numbered 5 and
    // 10 would never come.
    on.sinkCalls = 0;
    on.unit.setProbe(VoiceUnitBase::SendSink, [&on](int16_t*, int32_t, int32_t) {
        // The sixth call passes 4900 ms and the eleventh 100 ms, which together just reach the
        // five seconds. The 300 ms of the first run do not count: with them the dump would have
        // come at the sixth call, and the later 100 ms would have left a histogram longer than 1.
        const int32_t call = on.sinkCalls.fetch_add(1);
        if (call == 5)
            on.clock.pass(4900ms);
        else if (call == 10)
            on.clock.pass(100ms);
        return 0;
    });
    on.runCapture(20);
    const std::vector<std::string> logged = dumps(log);
    ASSERT_EQ(logged.size(), 1u);
    // The turn that crossed five seconds is in the dump, and the histograms start again after it.
    const size_t line = logged[0].find(" IoLoop ");
    ASSERT_NE(line, std::string::npos) << logged[0];
    // From one line break to the next: the break itself, a label padded to 24 characters, a space
    // and 51 columns of 5 characters, 281 in all.
    EXPECT_EQ(logged[0].find('\n', line) - logged[0].rfind('\n', line), size_t(1 + 24 + 1 + 51 * 5));
    EXPECT_EQ(capture.Histograms[VoiceUnitBase::HistogramIoLoop].length, 1);
}

TEST(VoiceUnitStatistics, TheDumpIsATableOfFiveMillisecondColumns)
{
    SystemConfigScope scope;
    TestUnit unit;
    VoiceUnitBase::DeviceConfig& capture = unit.config(Direction::Capture);
    VoiceUnitBase::DeviceConfig& render = unit.config(Direction::Render);
    TestUnit::prepareLoop(render);
    // 0 and 3 fall in the column headed 5 and 12 in the column headed 15, which leaves the one
    // headed 10 blank in this row.
    render.Histograms[VoiceUnitBase::HistogramIoLoop].add(0);
    render.Histograms[VoiceUnitBase::HistogramIoLoop].add(3);
    render.Histograms[VoiceUnitBase::HistogramIoLoop].add(12);
    // The 3000 short turns are printed as 999. On that scale the single turn of 7 ms would round
    // down to 0, so it is shown as 1.
    for (int i = 0; i < 3000; ++i)
        render.Histograms[VoiceUnitBase::HistogramIo].add(1);
    render.Histograms[VoiceUnitBase::HistogramIo].add(7);
    qor_test::incident_recorder log;
    unit.dumpHistograms(render);
    ASSERT_EQ(log.entries().size(), 1u);
    // The empty "IoLoopCondition" keeps its line; counts from 1000 on are scaled to 999, at least 1.
    EXPECT_EQ(log.entries()[0].message, "Render device timing histograms:\n"
                                        "           [ms]     5   10   15\n"
                                        "         IoLoop     2         1\n"
                                        "IoLoopCondition \n"
                                        "             Io   999    1");
    TestUnit::prepareLoop(capture);
    log.clear();
    unit.dumpHistograms(capture);
    ASSERT_EQ(log.entries().size(), 1u);
    const std::string table = log.entries()[0].message;
    // Labels are padded to the longest stage name, 24 characters for capture and 15 for render.
    // With nothing counted the table still has one column heading.
    EXPECT_TRUE(table.starts_with("Capture device timing histograms:\n" + std::string(20, ' ') + "[ms]     5\n"));
    EXPECT_NE(table.find("\nApplyEnhancementsCapture \n"), std::string::npos);
    EXPECT_TRUE(table.ends_with("\n" + std::string(14, ' ') + "Accumulate ")) << table;
}

TEST(VoiceUnitStatistics, StatusTextWithoutElapsedTimeAndTheEngineEffort)
{
    SystemConfigScope scope;
    TestUnit unit;
    qor::string status;
    unit.printStatus(status, false, 0);
    const std::string idle = qor_test::std_text(status);
    // With no time elapsed there is nothing to divide by: the shares print as -1 and the rates as
    // 0. The smallest sample size still has its starting value, the largest 32-bit integer.
    for (const char* line : {"Capture status\n", "\t TimeTotal:\t0 us\n", "\t TimeHandler:\t0 us, %-1\n",
                             "\t TimeOutside:\t0 us, %-1\n", "\t TimeInside:\t0 us, %-1\n", "\t IOPs:\t0\n",
                             "\t Data rate:\t0\n", "\t External effort:\t%0\n", "\t minSampleSize:\t2147483647\n"})
        EXPECT_NE(idle.find(line), std::string::npos) << line << idle;

    VoiceUnitBase::DeviceConfig& capture = unit.config(Direction::Capture);
    VoiceUnitBase::DeviceConfig& render = unit.config(Direction::Render);
    // Once a block passes, the effort is the share of the handling spent inside: (400 - 100) / 400.
    capture.DeviceSampleRate = 400;
    TestUnit::prepareLoop(capture);
    render.Stats.TimeHandler = 100;
    capture.Stats.TimeTotal = 2'000'000;
    capture.Stats.TimeHandler = 300;
    capture.Stats.TimeOutside = 100;
    capture.Stats.IoCount = 10;
    int16_t block[2 * 4] = {};
    unit.processIo(Direction::Capture, block, 4);
    EXPECT_EQ(VoiceUnitBase::engineEffort(), 75);
    status.clear();
    unit.printStatus(status, false, 2);
    const std::string both = qor_test::std_text(status);
    // The capture handling is 300 of 400 us in both directions, hence 75 percent, and 100 of its
    // 300 us were spent outside, hence 33. Ten turns in two seconds are 5 a second, and the 4
    // frames of the block over the same time give a data rate of 2.
    for (const char* line : {"\t mAec:\t0\n", "\t Input effort from total IO effort:\t%75\n",
                             "\t Effort inside vs total effort:\t%75\n", "\t TimeHandler:\t300 us, %0\n",
                             "\t IOPs:\t5\n", "\t Data rate:\t2\n", "\t External effort:\t%33\n", "Render status\n"})
        EXPECT_NE(both.find(line), std::string::npos) << line << both;
    status.clear();
    // Called on the class, not on a unit, yet the text includes the status of the unit alive at
    // this point.
    VoiceUnitBase::printSystemStatus(status);
    const std::string system = qor_test::std_text(status);
    EXPECT_TRUE(system.starts_with("\t bypassEnhancements:\t0\n\t msSoundcardI2OLatency:\t100\n")) << system;
    EXPECT_NE(system.find("\t AEC delay:\t100\n\t Engine effort:\t75\n"), std::string::npos);
    EXPECT_NE(system.find("Capture status\n"), std::string::npos);
}
} // namespace
