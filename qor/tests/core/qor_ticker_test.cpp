#include "core/qor_ticker.h"

#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using qor::auto_ptr;
using qor::message_loop;
using qor::ticker;
using qor::thread::local_registry;

struct call
{
    int entry;
    int64_t tick;
    int32_t n;
};

// The ticker on the process loop, on a clock the test moves: its own repeating message calls the entries.
class Ticker : public testing::Test
{
protected:
    Ticker()
    {
        registry = ticker::instance();
        shared = ticker::find(registry);
    }
    ~Ticker() override
    {
        entries.clear();
        if (registry)
            ticker::release_instance(registry);
    }

    // Moves the clock to the time, in milliseconds since the ticker was made, running the ticks on the way.
    void run_to(int64_t milliseconds) { clock.advance(std::chrono::milliseconds(milliseconds) - clock.elapsed()); }
    // Keeps the loop busy until the time, as a long message does: no tick runs meanwhile.
    void block_to(int64_t milliseconds)
    {
        message_loop::post_callback(
            [this, milliseconds] { clock.pass(std::chrono::milliseconds(milliseconds) - clock.elapsed()); }, nullptr,
            nullptr);
        clock.run_ready();
    }
    int64_t now_tick() const { return clock.elapsed() / 100ms; }
    // Adds an entry that records its calls under its index in `entries`.
    ticker::entry& add(int32_t milliseconds)
    {
        const int index = int(entries.size());
        entries.push_back(shared->create_entry(
            QOR_LOCATION,
            [this, index](int32_t n) {
                calls.push_back(call{index, now_tick(), n});
            },
            milliseconds));
        return *entries.back();
    }
    std::vector<int64_t> ticks_of(int entry) const
    {
        std::vector<int64_t> ticks;
        for (const call& c : calls)
            if (c.entry == entry)
                ticks.push_back(c.tick);
        return ticks;
    }

    qor::test::manual_clock clock;
    message_loop loop;
    local_registry* registry = nullptr;
    ticker* shared = nullptr;
    std::vector<auto_ptr<ticker::entry>> entries;
    std::vector<call> calls;
};

TEST_F(Ticker, PeriodsRoundUpToWholeTicksOfAtLeastOne)
{
    EXPECT_EQ(ticker::resolution(), 100);
    const struct
    {
        int32_t milliseconds;
        uint32_t period;
    } cases[] = {{0, 1}, {-250, 1}, {INT_MIN, 1}, {1, 1}, {100, 1}, {101, 2}, {1000, 10}, {INT_MAX, 21474837}};
    for (const auto& c : cases)
        EXPECT_EQ(add(c.milliseconds).period(), c.period) << c.milliseconds;
}

TEST_F(Ticker, EqualPeriodsAreSpreadOverTicksBySequenceNumber)
{
    for (int i = 0; i < 4; ++i)
        add(1000);
    EXPECT_EQ(entries[3]->phase(), 3u);
    for (int64_t tick = 1; tick <= 30; ++tick)
        run_to(tick * 100 + 20);
    EXPECT_EQ(ticks_of(0), (std::vector<int64_t>{10, 20, 30}));
    EXPECT_EQ(ticks_of(1), (std::vector<int64_t>{9, 19, 29}));
    EXPECT_EQ(ticks_of(3), (std::vector<int64_t>{7, 17, 27}));
    for (const call& c : calls)
        EXPECT_EQ(c.n, 1);
}

TEST_F(Ticker, ZeroAndNegativePeriodsFireOnEveryTick)
{
    add(0);
    add(-100);
    for (int64_t tick = 1; tick <= 5; ++tick) {
        run_to(tick * 100);
        run_to(tick * 100 + 99);
    }
    EXPECT_EQ(ticks_of(0), (std::vector<int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ticks_of(1), (std::vector<int64_t>{1, 2, 3, 4, 5}));
}

TEST_F(Ticker, BlockedLoopReportsThePeriodsThatPassed)
{
    add(100);
    add(1000); // sequence 1: ticks 9, 19, 29 ...
    run_to(1710);
    const struct
    {
        int64_t at_ms;
        int32_t every_tick_n;
        int32_t slow_n;
    } steps[] = {
        {2060, 3, 1}, // 350 ms later: ticks 18 to 20, 19 among them
        {2090, 0, 0}, // still tick 20
        {2440, 4, 0}, // 350 ms later: ticks 21 to 24
    };
    for (const auto& step : steps) {
        calls.clear();
        block_to(step.at_ms);
        int32_t every_tick_n = 0;
        int32_t slow_n = 0;
        for (const call& c : calls)
            (c.entry == 0 ? every_tick_n : slow_n) += c.n;
        EXPECT_EQ(every_tick_n, step.every_tick_n) << step.at_ms;
        EXPECT_EQ(slow_n, step.slow_n) << step.at_ms;
        EXPECT_LE(calls.size(), 2u);
    }
}

TEST_F(Ticker, EntriesDestroyedDuringARunSkipAndRepeatNobody)
{
    const struct
    {
        std::vector<int> destroyed;
        std::vector<int> called;
    } cases[] = {
        // Entry 2's callback destroys itself, one before it, one after it, one on each side, everyone.
        {{2}, {0, 1, 2, 3, 4}}, //
        {{0}, {0, 1, 2, 3, 4}}, //
        {{4}, {0, 1, 2, 3}},    //
        {{1, 3}, {0, 1, 2, 4}}, //
        {{0, 1, 2, 3, 4}, {0, 1, 2}},
    };
    int64_t at = 0;
    for (const auto& c : cases) {
        calls.clear();
        std::vector<auto_ptr<ticker::entry>> run_entries(5);
        for (int i = 0; i < 5; ++i) {
            run_entries[size_t(i)] = shared->create_entry(
                QOR_LOCATION,
                [&, i](int32_t) {
                    calls.push_back(call{i, 0, 1});
                    if (i == 2)
                        for (int victim : c.destroyed)
                            run_entries[size_t(victim)].reset();
                },
                100);
        }
        at += 100;
        run_to(at);
        std::vector<int> called;
        for (const call& made : calls)
            called.push_back(made.entry);
        EXPECT_EQ(called, c.called);
    }
}

TEST_F(Ticker, CallbackThatMeetsTheTickAgainDoesNotRecountIt)
{
    add(100);
    bool pumped = false;
    entries.push_back(shared->create_entry(
        QOR_LOCATION,
        [this, &pumped](int32_t n) {
            calls.push_back(call{1, now_tick(), n});
            if (pumped)
                return;
            pumped = true;
            // Pumps the loop a tick later: the ticker's own message falls due again inside this run.
            clock.advance(100ms);
        },
        100));
    add(100);
    block_to(300);
    ASSERT_EQ(calls.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[size_t(i)].entry, i);
        EXPECT_EQ(calls[size_t(i)].n, 3);
    }
    // The tick that the inner run met is counted by the next run, once.
    calls.clear();
    run_to(500);
    ASSERT_EQ(calls.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[size_t(i)].entry, i);
        EXPECT_EQ(calls[size_t(i)].n, 2);
    }
}

TEST(TickerLifetime, LastUserReleaseKeepsTheTickerUntilTheLastEntryGoes)
{
    message_loop loop;
    local_registry* registry = ticker::instance();
    ticker* shared = ticker::find(registry);
    auto_ptr<ticker::entry> entry = shared->create_entry(
        QOR_LOCATION, [](int32_t) {}, 500);
    ticker::release_instance(registry);
    ASSERT_EQ(local_registry::current(), registry);
    EXPECT_EQ(ticker::find(registry), shared);
    entry.reset();
    EXPECT_EQ(local_registry::current(), nullptr);
}

// Through the loop: the ticker's own message calls the entries, and a run that keeps the loop busy for
// 350 ms is made up for by the next tick.
TEST(TickerLifetime, LoopDrivesTicksAndABlockedLoopIsMadeUpFor)
{
    qor::test::manual_clock clock;
    message_loop loop;
    local_registry* registry = ticker::instance();
    std::vector<int32_t> counts;
    auto_ptr<ticker::entry> entry = ticker::find(registry)->create_entry(
        QOR_LOCATION, [&counts](int32_t n) { counts.push_back(n); }, 1);
    clock.advance(200ms);
    EXPECT_EQ(counts, (std::vector<int32_t>{1, 1}));
    message_loop::post_callback([&clock] { clock.pass(350ms); }, nullptr, nullptr);
    clock.run_ready();
    EXPECT_EQ(counts, (std::vector<int32_t>{1, 1, 3}));
    clock.advance(100ms);
    EXPECT_EQ(counts, (std::vector<int32_t>{1, 1, 3, 1}));
    entry.reset();
    ticker::release_instance(registry);
}

// The run holds its own reference: an entry that drops itself and the last user reference destroys the
// ticker only after the run, and the ticker's repeating message goes with it.
TEST(TickerLifetime, CallbackReleasingEverythingEndsTheTickerAfterTheRun)
{
    qor::test::manual_clock clock;
    message_loop loop;
    local_registry* registry = ticker::instance();
    auto_ptr<ticker::entry> entry;
    int called = 0;
    entry = ticker::find(registry)->create_entry(
        QOR_LOCATION,
        [&](int32_t) {
            ++called;
            entry.reset();
            ticker::release_instance(registry);
            registry = nullptr;
        },
        1);
    const int32_t timed_with_ticker = qor::hidden::inspect_message_loop().timed;
    clock.advance(100ms);
    EXPECT_EQ(called, 1);
    EXPECT_EQ(local_registry::current(), nullptr);
    EXPECT_EQ(qor::hidden::inspect_message_loop().timed, timed_with_ticker - 1);
    clock.advance(250ms);
    EXPECT_EQ(called, 1);
}
} // namespace
