/*
 * Drives the reset manager of a voice unit with requests at chosen milliseconds and checks when
 * its resets run, how they space out, what gets logged and how failures are retried. Time moves by
 * hand: a request advances the manual clock to its moment, due resets run as the clock passes
 * them, and the unit keeps the times that the tests read back relative to a common origin.
 * Requests therefore have to be given in ascending time.
 */
#include "VoiceUnit_TestUnit.h"

#include "VoiceUnit/VoiceUnitBase.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using VoiceUnit::test::AudioMode;
using VoiceUnit::test::SystemConfigScope;
using VoiceUnit::test::TestUnit;

// A unit on the manual clock after a quiet spell; times are milliseconds from the end of that spell.
struct Manager
{
    // The members, the unit among them, are built before this body runs, so the five seconds pass
    // over a finished unit. The origin is taken afterwards, which makes millisecond 0 a moment
    // with no recent reset behind it.
    Manager()
    {
        clock.advance(5s);
        origin = clock.counter();
    }

    int64_t now() const { return qor::time::counter_to_milliseconds(clock.counter() - origin); }
    void at(int64_t ms)
    {
        // Time can't run backwards, so an earlier moment is a mistake in the test. The fatal
        // assertion leaves just this function; a request made through it would still go on at the
        // current time.
        ASSERT_GE(ms, now());
        clock.advance(std::chrono::milliseconds(ms - now()));
    }
    void request(int64_t ms, int32_t kind)
    {
        at(ms);
        unit->resetManager().reset(kind);
    }
    std::vector<int64_t> resets() const { return unit->resetTimes(origin); }

    SystemConfigScope config;
    qor::test::manual_clock clock;
    qor::message_loop loop;
    std::unique_ptr<TestUnit> unit = std::make_unique<TestUnit>();
    int64_t origin = 0;
};

TEST(VoiceUnitResetManager, RequestSequencesRunTheirResetsAtTheirTimes)
{
    struct Request
    {
        int64_t at;
        // As the cases below use them, 0 is a device change, 1 is a mode change and 2 is the step
        // from Dtmf to Idle with its long wait.
        int32_t kind;
    };
    struct Case
    {
        const char* name;
        std::vector<Request> requests;
        std::vector<int64_t> resets;
    };
    // After the reset at 1500 the spacing is 1000, so the next one should not come before 2500. A
    // device change at 1600 waits at most 750 and runs at 2350; a mode change at 1700 waits at
    // most 250 and runs at 1950. The long wait is a flat second, from 300 to 1300, and it gives
    // way to an earlier reset that is already due.
    const Case cases[] = {
        {"two mode changes 100 ms apart", {{0, 1}, {100, 1}}, {0, 250}},
        {"a mode change once the spacing passed", {{0, 1}, {250, 1}}, {0, 250}},
        {"a device change right after a reset waits the least", {{0, 1}, {10, 0}}, {0, 260}},
        {"a device change waits at most 750 ms",
         {{0, 1}, {250, 1}, {750, 1}, {1500, 1}, {1600, 0}},
         {0, 250, 750, 1500, 2350}},
        {"a device change while a reset is due is absorbed", {{0, 1}, {10, 0}, {20, 0}, {200, 0}}, {0, 260}},
        {"a device change after quiet waits 250 ms", {{0, 0}}, {250}},
        {"a mode change after a device change runs at once", {{0, 0}, {100, 1}}, {100}},
        {"the long wait from Dtmf to Idle", {{0, 1}, {300, 2}}, {0, 1300}},
        {"a mode change during the long wait runs once the spacing passed", {{0, 1}, {300, 2}, {600, 1}}, {0, 600}},
        {"a mode change keeps a long wait due within 250 ms",
         {{0, 1}, {250, 1}, {750, 1}, {1500, 1}, {1600, 2}, {2400, 1}},
         {0, 250, 750, 1500, 2600}},
        {"a mode change replaces a long wait due later",
         {{0, 1}, {250, 1}, {750, 1}, {1500, 1}, {1600, 2}, {1700, 1}},
         {0, 250, 750, 1500, 1950}},
        {"a long wait keeps a reset due within a second", {{0, 1}, {100, 1}, {120, 2}}, {0, 250}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Manager manager;
        for (const Request& request : c.requests)
            manager.request(request.at, request.kind);
        // Five seconds exceed the longest wait in the table, so whatever is still scheduled runs
        // here, and an unexpected extra reset would show up in the list.
        manager.at(manager.now() + 5000);
        EXPECT_EQ(manager.resets(), c.resets);
        EXPECT_FALSE(manager.unit->resetManager().pending());
    }
}

TEST(VoiceUnitResetManager, QuickResetsSpaceOutToTheCapAndQuietStartsAgain)
{
    Manager manager;
    VoiceUnitBase::ResetManager& resets = manager.unit->resetManager();
    std::vector<int32_t> spacings;
    // Each request comes exactly when the previous spacing ends, which counts as quick and
    // lengthens the spacing by 250 until it stays at 1250.
    int64_t next = 0;
    for (int i = 0; i < 6; ++i) {
        manager.request(next, 1);
        spacings.push_back(resets.spacing());
        next += resets.spacing();
    }
    EXPECT_EQ(spacings, (std::vector<int32_t>{250, 500, 750, 1000, 1250, 1250}));
    EXPECT_EQ(manager.resets(), (std::vector<int64_t>{0, 250, 750, 1500, 2500, 3750}));
    // 250 ms past the not-before time still counts as quick; beyond it the spacing starts again.
    manager.request(next + 250, 1);
    EXPECT_EQ(resets.spacing(), 1250);
    // The loop left next at 5000, so the request above came at 5250 and kept the cap. The new
    // not-before time is 5250 + 1250 = 6500, and a request at 6751 is one millisecond too late to
    // count as quick.
    next = manager.now() + resets.spacing();
    manager.request(next + 251, 1);
    EXPECT_EQ(resets.spacing(), 250);
}

TEST(VoiceUnitResetManager, AbsorbedAndDelayedRequestsAreLogged)
{
    Manager manager;
    qor_test::incident_recorder log;
    manager.request(0, 1);
    manager.request(10, 0);
    manager.request(100, 0);
    std::vector<std::string> delays, waits, quiet;
    for (const qor_test::logged_entry& entry : log.entries()) {
        if (entry.message == "VoiceUnitBase::ResetManager::reschedule")
            delays.push_back(entry.attribute("Delaying reset by"));
        if (entry.message == "VoiceUnitBase::ResetManager::reset")
            waits.push_back(entry.attribute("Waiting for scheduled reset in"));
        if (entry.message == "VoiceUnitBase::ResetManager::resetInternal")
            quiet.push_back(entry.attribute("No reset recommended for"));
    }
    EXPECT_EQ(delays, (std::vector<std::string>{"250 ms"}));
    // The request at 10 put the reset at 260, so the one at 100 finds it 160 ms away and schedules
    // nothing new.
    EXPECT_EQ(waits, (std::vector<std::string>{"160 ms"}));
    EXPECT_EQ(quiet, (std::vector<std::string>{"250 ms"}));
}

TEST(VoiceUnitResetManager, AFailingResetIsRetriedSixTimesASecondApart)
{
    Manager manager;
    TestUnit& unit = *manager.unit;
    // The times of the resets from the n-th on.
    auto resetsFrom = [&](size_t first) {
        const std::vector<int64_t> times = manager.resets();
        return std::vector<int64_t>(times.begin() + int64_t(std::min(first, times.size())), times.end());
    };
    // The list gives the outcomes of the coming resets in order: the first fails, the retry a
    // second later succeeds and clears the failure count.
    unit.results.assign({false, true});
    manager.request(0, 1);
    manager.at(5000);
    EXPECT_EQ(manager.resets(), (std::vector<int64_t>{0, 1000}));
    EXPECT_EQ(unit.resetManager().failureCount(), 0);

    unit.results.assign(30, false);
    manager.request(10000, 1);
    manager.at(30000);
    // One first attempt and six retries make seven resets, after which nothing is scheduled
    // although the request was never met.
    EXPECT_EQ(resetsFrom(2), (std::vector<int64_t>{10000, 11000, 12000, 13000, 14000, 15000, 16000}));
    EXPECT_FALSE(unit.resetManager().pending());
    EXPECT_EQ(unit.resetManager().failureCount(), 6);
    // The next request is tried once, without retries, until a success clears the count.
    manager.request(30000, 1);
    manager.at(40000);
    EXPECT_EQ(resetsFrom(9), (std::vector<int64_t>{30000}));
    unit.results.assign({true});
    manager.request(40000, 1);
    EXPECT_EQ(unit.resetManager().failureCount(), 0);
    unit.results.assign(30, false);
    manager.request(50000, 1);
    manager.at(70000);
    EXPECT_EQ(resetsFrom(11), (std::vector<int64_t>{50000, 51000, 52000, 53000, 54000, 55000, 56000}));
}

TEST(VoiceUnitResetManager, TheUnitsEndCancelsThePendingReset)
{
    Manager manager;
    manager.unit->changeMode(AudioMode::Dtmf);
    manager.at(100);
    manager.unit->changeMode(AudioMode::Idle);
    // The step from Dtmf to Idle has the long wait, so at 100 ms the reset is still a timed entry
    // in the message loop when the unit goes.
    ASSERT_TRUE(manager.unit->resetManager().pending());
    EXPECT_EQ(qor::hidden::inspect_message_loop().timed, 1);
    manager.unit.reset();
    EXPECT_EQ(qor::hidden::inspect_message_loop().timed, 0);
    // Passes the moment at which the cancelled reset was due; an entry left in the loop would now
    // call into a destroyed unit.
    manager.at(5000);
}
} // namespace
