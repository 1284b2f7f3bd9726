/*
 * Drives the process-wide message loop through its static functions and checks what runs, in which
 * order, and when each message is destroyed. Most tests post steps that write their run and their
 * destruction into a shared log, turn the loop by hand with dispatch_one or run_until, and compare
 * the log and the loop's internal counts. The fixtures hold one handle on the loop for the length
 * of a test, and the manual clock variant makes due times exact. The lifetime tests use no
 * fixture, because they take and release the handles themselves. Messages from other threads come
 * in through the dispatcher's context.
 */
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_time_platform.h"
#include "qor_test_descriptors.h"
#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;
using qor::auto_ptr;
using qor::message;
using qor::message_loop;
using qor::shared_ptr;
using qor::test::count_descriptors;
using log_type = std::vector<std::string>;

constexpr int32_t immediate = message::dispatcher::immediate;
constexpr int32_t once = message::dispatcher::once;
constexpr int32_t repeating = message::dispatcher::repeating;
// Generous: 15 sanitized test programs share the machine.
constexpr int32_t patience_ms = 10000;

// Logs its name when it runs and "~name" when it is destroyed; the action runs after the log entry.
struct step final : message
{
    // Keeps only a pointer to the sink, so the log must outlive each step that writes to it,
    // including those destroyed when the loop ends.
    step(log_type& sink, std::string label, std::function<void()> work)
        : message(QOR_LOCATION), log(&sink), name(std::move(label)), action(std::move(work))
    {
    }
    ~step() override { log->push_back("~" + name); }
    void run() override
    {
        log->push_back(name);
        // Calling an empty std::function throws, and most steps are posted without an action.
        if (action)
            action();
    }

    log_type* log;
    std::string name;
    std::function<void()> action;
};

// A new snapshot at each call. As the tests use it, ready counts messages waiting to run, while
// run_next, timer_fired and take_posted count window messages still to be handled. The two differ:
// three ready messages may share one run-next window message.
qor::hidden::message_loop_counts counts()
{
    return qor::hidden::inspect_message_loop();
}

bool readable(int descriptor, int timeout_ms)
{
    // With a timeout of 0 this only samples the state. poll also returns 1 for an error or a
    // hang-up, so the POLLIN bit is checked as well; a time-out or a failed poll gives false.
    pollfd entry = {descriptor, POLLIN, 0};
    return ::poll(&entry, 1, timeout_ms) == 1 && (entry.revents & POLLIN) != 0;
}

// Waits until the thread is blocked in epoll_wait, as the system reports the call it is in; false when it
// does not get there within the patience.
bool wait_for_epoll_wait(pid_t thread)
{
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/syscall";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        // Opened anew on each turn to read the present state. The first field is the number of the
        // system call the thread is blocked in; for a running thread it is the word "running",
        // which does not parse as a number, so the loop tries again.
        std::ifstream file(path);
        long call = -1;
        if (file >> call && (call == SYS_epoll_wait || call == SYS_epoll_pwait))
            return true;
        std::this_thread::yield();
    }
    return false;
}

class MessageLoop : public ::testing::Test
{
protected:
    // The fixture's members are built before this and destroyed after TearDown, so the loop lives
    // wholly within the life of the log and, in the derived fixture, of the clock.
    void SetUp() override { message_loop::acquire(); }
    // Messages still waiting are destroyed when the last handle goes, and their destructors write
    // to the log, which is still alive here.
    void TearDown() override { message_loop::release(); }

    // Building a step takes the log's address but writes nothing to it, so another thread may call
    // this while the loop's thread is using the log.
    auto_ptr<message> make(std::string name, std::function<void()> action = {})
    {
        return auto_ptr<message>(new step(log, std::move(name), std::move(action)));
    }
    // Returns the id that cancel takes. An owner is only an address to cancel by; with the default
    // null the message is out of reach of cancel_all_for.
    uint32_t post(std::string name, std::function<void()> action = {}, const void* owner = nullptr)
    {
        return message_loop::post(make(std::move(name), std::move(action)), 0, immediate, owner, nullptr);
    }
    uint32_t post_timed(std::string name, int32_t delay, int32_t mode, const void* owner = nullptr,
                        std::function<void()> action = {})
    {
        return message_loop::post(make(std::move(name), std::move(action)), delay, mode, owner, nullptr);
    }
    // May also be called from within a running message, where it pumps the loop in a nested way.
    bool pump_until(std::function<bool()> done, int32_t timeout_ms = patience_ms)
    {
        return message_loop::run_until(qor::callback<bool()>(std::move(done)), timeout_ms);
    }
    // Compares whole entries, so waiting for "~timer" waits for the destruction and not just for
    // the run.
    bool logged(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }
    // The log without the destructions.
    log_type runs() const
    {
        // Drops only entries that begin with '~'. Other notes that a test writes itself, such as
        // "outer start", stay in and can be checked for their order among the runs.
        log_type result;
        std::copy_if(log.begin(), log.end(), std::back_inserter(result),
                     [](const std::string& e) { return e[0] != '~'; });
        return result;
    }

    log_type log;
};

// The loop on a clock that moves only when the test moves it.
class MessageLoopOnManualClock : public MessageLoop
{
protected:
    // pass moves the time and runs nothing, so what fell due waits for the next dispatch_one.
    // advance and sleep also run what falls due: advance stops at each due time on its way, sleep
    // handles it all at the end.
    qor::test::manual_clock clock;
};

TEST_F(MessageLoop, ImmediateMessagesRunInPostingOrderOnePerWindowMessage)
{
    for (const char* name : {"a", "b", "c"})
        post(name);
    ASSERT_TRUE(message_loop::dispatch_one(0));
    // The message is destroyed before dispatch_one returns, not at some later step.
    EXPECT_EQ(log, log_type({"a", "~a"}));
    post("d");
    ASSERT_TRUE(message_loop::dispatch_one(0));
    EXPECT_EQ(log, log_type({"a", "~a", "b", "~b"}));
    while (message_loop::dispatch_one(0)) {
    }
    EXPECT_EQ(runs(), log_type({"a", "b", "c", "d"}));
    EXPECT_FALSE(message_loop::dispatch_one(0));
}

TEST_F(MessageLoop, MessagePostedDuringARunGoesBehindTheQueuedOnes)
{
    // "late" is posted while "b" and "c" already wait, so it runs fourth, although "a" posts it
    // before either of them has run.
    post("a", [this] { post("late"); });
    post("b");
    post("c");
    ASSERT_TRUE(pump_until([this] { return runs().size() == 4; }));
    EXPECT_EQ(runs(), log_type({"a", "b", "c", "late"}));
}

TEST_F(MessageLoop, RunNextWindowMessagesAreCountedPerPostAndPerRun)
{
    // Only a post into an empty queue adds a run-next window message. "b" and "c" find "a"
    // waiting, so the count stays at 1 while ready rises to 3.
    post("a");
    EXPECT_EQ(counts().run_next, 1);
    post("b");
    post("c");
    EXPECT_EQ(counts().run_next, 1);
    EXPECT_EQ(counts().ready, 3);

    // Each run posts the next one while messages remain.
    ASSERT_TRUE(message_loop::dispatch_one(0));
    EXPECT_EQ(counts().run_next, 1);
    ASSERT_TRUE(message_loop::dispatch_one(0));
    EXPECT_EQ(counts().run_next, 1);
    ASSERT_TRUE(message_loop::dispatch_one(0));
    EXPECT_EQ(counts().run_next, 0);
    EXPECT_EQ(runs(), log_type({"a", "b", "c"}));

    // A post into the empty queue while a message runs makes a second one outstanding.
    int32_t during_run = -1;
    post("x", [&] {
        post("y");
        during_run = counts().run_next;
    });
    // Handling the window message for "x" takes the count to 0, the post of "y" into the now empty
    // queue makes it 1, and the end of the run, which finds "y" waiting, makes it 2.
    ASSERT_TRUE(message_loop::dispatch_one(0));
    EXPECT_EQ(during_run, 1);
    EXPECT_EQ(counts().run_next, 2);
    ASSERT_TRUE(message_loop::dispatch_one(0));
    EXPECT_EQ(runs().back(), "y");
    EXPECT_EQ(counts().run_next, 1);
    // The spare one finds the queue empty and runs nothing.
    const size_t before = log.size();
    // The result is true though no message ran: dispatch_one reports that it handled a window
    // message, not that a posted message was run.
    ASSERT_TRUE(message_loop::dispatch_one(0));
    EXPECT_EQ(log.size(), before);
    EXPECT_EQ(counts().run_next, 0);
    EXPECT_FALSE(message_loop::dispatch_one(0));
}

TEST_F(MessageLoop, GrowingTheQueueWithItsHeadMovedKeepsTheOrder)
{
    // Running five messages first moves the head of the queue, so a growth during the 40 posts has
    // to carry over entries that do not begin at the first place.
    for (int i = 0; i < 5; ++i)
        post("first " + std::to_string(i));
    while (message_loop::dispatch_one(0)) {
    }
    // Drops the warm-up entries, which are not part of the expected order.
    log.clear();
    log_type expected;
    for (int i = 0; i < 40; ++i) {
        post(std::to_string(i));
        expected.push_back(std::to_string(i));
    }
    EXPECT_EQ(counts().ready, 40);
    while (message_loop::dispatch_one(0)) {
    }
    EXPECT_EQ(runs(), expected);
}

TEST_F(MessageLoop, FiredTimerRunsBeforeTheNextReadyMessage)
{
    post("a");
    post("b");
    post_timed("timer", 0, once);
    // The due timer queues its window message behind the first run-next one.
    ASSERT_TRUE(message_loop::dispatch_one(0));
    EXPECT_EQ(runs(), log_type({"a"}));
    EXPECT_EQ(counts().timer_fired, 1);
    ASSERT_TRUE(message_loop::dispatch_one(0));
    // One step ran two messages. Handling the fired timer runs the timer's message and then the
    // next ready one, so a timer does not cost the ready queue its turn.
    EXPECT_EQ(runs(), log_type({"a", "timer", "b"}));
    EXPECT_EQ(counts().timed, 0);
}

TEST_F(MessageLoopOnManualClock, BusyQueueDoesNotStarveTimers)
{
    bool keep_going = true;
    int chained = 0;
    std::function<void()> again;
    // The lambda posts a copy of the function that holds it, so it must reach that function by
    // reference and the variable has to be declared before it is assigned.
    again = [&] {
        ++chained;
        if (keep_going)
            message_loop::post(make("chain", again), 0, immediate, nullptr, nullptr);
    };
    post("chain", again);
    post_timed("timer", 20, once);
    ASSERT_TRUE(message_loop::dispatch_one(0));
    // Exactly the timer's delay: a timer is due once the clock reaches its time, not only after
    // it.
    clock.pass(20ms);
    // The chain always has a next message waiting; the due timer still gets its turn.
    for (int i = 0; i < 3 && !logged("timer"); ++i)
        ASSERT_TRUE(message_loop::dispatch_one(0));
    EXPECT_TRUE(logged("timer"));
    // The link of the chain that is already queued still runs once, sees the flag and posts no
    // other, which brings ready down to 0.
    keep_going = false;
    EXPECT_GT(chained, 0);
    EXPECT_TRUE(pump_until([] { return counts().ready == 0; }));
}

TEST_F(MessageLoop, DelaysOfZeroOrLessStillFire)
{
    // A timer descriptor set to an all-zero time is disarmed and one set to a negative time is
    // refused, so delays like these need a due time that the system accepts. INT32_MIN is the far
    // end of the range.
    for (const int32_t delay : {0, -1, -1000, INT32_MIN}) {
        log.clear();
        post_timed("timer", delay, once);
        // An outer event loop would see the descriptor become readable.
        EXPECT_TRUE(readable(message_loop::descriptor(), patience_ms)) << delay;
        // Waits for the destruction, so that no entry of this round can reach the log after the
        // next round has cleared it.
        EXPECT_TRUE(pump_until([this] { return logged("~timer"); })) << delay;
        EXPECT_EQ(runs(), log_type({"timer"})) << delay;
    }
}

TEST_F(MessageLoop, DescriptorIsReadableExactlyWhileWorkWaits)
{
    const int descriptor = message_loop::descriptor();
    ASSERT_GE(descriptor, 0);
    EXPECT_FALSE(readable(descriptor, 0));

    post("a");
    post("b");
    EXPECT_TRUE(readable(descriptor, 0));
    ASSERT_TRUE(message_loop::dispatch_one(0));
    // One message has run and one still waits, so the descriptor must not have gone quiet with the
    // first.
    EXPECT_TRUE(readable(descriptor, 0));
    ASSERT_TRUE(message_loop::dispatch_one(0));
    // Each check for a quiet descriptor comes after a dispatch that returned false. What is
    // promised is quiet once the loop has run dry, not straight after the last message.
    EXPECT_FALSE(message_loop::dispatch_one(0));
    EXPECT_FALSE(readable(descriptor, 0));

    post_timed("timer", 30, once);
    EXPECT_TRUE(readable(descriptor, patience_ms));
    ASSERT_TRUE(message_loop::dispatch_one(0));
    EXPECT_TRUE(logged("timer"));
    EXPECT_FALSE(message_loop::dispatch_one(0));
    EXPECT_FALSE(readable(descriptor, 0));

    shared_ptr<message::dispatcher::multi_thread_context> context = message_loop::dispatcher();
    // The join ends the post before the descriptor is sampled with a timeout of 0; without it the
    // check would race with the other thread.
    std::thread([&] { context->post(make("posted")); }).join();
    EXPECT_TRUE(readable(descriptor, 0));
    ASSERT_TRUE(message_loop::dispatch_one(0));
    EXPECT_TRUE(logged("posted"));
    EXPECT_FALSE(message_loop::dispatch_one(0));
    EXPECT_FALSE(readable(descriptor, 0));
}

// The write calls this thread has made, as the system counts them.
int64_t write_calls()
{
    // The file holds pairs of a key and a number for the calling thread alone, so writes by other
    // threads do not count. Reading it makes no write call and does not disturb the count. The -1
    // for a missing entry is caught by the caller.
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    int64_t value = -1;
    while (io >> key >> value) {
        if (key == "syscw:")
            return value;
    }
    return -1;
}

// A timer that falls due alone, nothing else waiting, runs without this thread writing the descriptor and
// reading it back; with company it keeps its place, and in each case the descriptor is quiet once all ran.
TEST_F(MessageLoopOnManualClock, ATimerDueAloneSkipsTheDescriptor)
{
    struct row
    {
        const char* name;
        bool second_timer;
        bool from_other_thread;
        // Whether the thread that runs the loop makes any write call between the clock's move and
        // the moment the loop is dry.
        bool writes_descriptor;
        log_type expected;
    };
    const row rows[] = {
        {"alone", false, false, false, {"first"}},
        {"with a second timer due", true, false, true, {"first", "second"}},
        // The other thread wrote the unit that keeps the descriptor readable.
        {"behind another thread's post", false, true, false, {"posted", "first"}},
    };
    shared_ptr<message::dispatcher::multi_thread_context> context = message_loop::dispatcher();
    // Each row twice, counted the second time: the sanitizers check some calls once a type, with probes that
    // write too.
    for (const bool counted : {false, true})
        for (const row& r : rows) {
            log.clear();
            post_timed("first", 20, once);
            if (r.second_timer)
                post_timed("second", 20, once);
            // This write is made before the count is taken and on another thread, so it stays out
            // of the count for two reasons.
            if (r.from_other_thread)
                std::thread([&] { context->post(make("posted")); }).join();
            clock.pass(20ms);
            const int64_t before = write_calls();
            ASSERT_GE(before, 0);
            while (message_loop::dispatch_one(0)) {
            }
            if (counted) {
                EXPECT_EQ(write_calls() > before, r.writes_descriptor) << r.name;
            }
            // Checked in both rounds; only the count of write calls is left out of the first.
            EXPECT_EQ(runs(), r.expected) << r.name;
            EXPECT_FALSE(readable(message_loop::descriptor(), 0)) << r.name;
        }
}

TEST_F(MessageLoop, DispatchWaitsForWorkUpToItsTimeOut)
{
    // With nothing waiting the call gives up after 20 ms and returns false, which is how a caller
    // tells a time-out from a handled step.
    EXPECT_FALSE(message_loop::dispatch_one(20));
    post_timed("timer", 20, once);
    EXPECT_TRUE(message_loop::dispatch_one(patience_ms));
    EXPECT_EQ(runs(), log_type({"timer"}));

    // The post comes while the loop's thread waits for work.
    shared_ptr<message::dispatcher::multi_thread_context> context = message_loop::dispatcher();
    // Taken here and not in the poster, where gettid would name the poster's own thread.
    const pid_t loop_thread = ::gettid();
    bool saw_the_wait = false;
    std::thread poster([&] {
        // The post follows even when the wait was not seen in time, so the dispatch below, which
        // has no time limit, still gets its message and the test fails instead of hanging.
        saw_the_wait = wait_for_epoll_wait(loop_thread);
        context->post(make("posted"));
    });
    EXPECT_TRUE(message_loop::dispatch_one(-1));
    // saw_the_wait is a plain bool written by the other thread, so it may be read only after the
    // join.
    poster.join();
    EXPECT_TRUE(saw_the_wait);
    EXPECT_TRUE(logged("posted"));
}

TEST_F(MessageLoopOnManualClock, PeriodicIsReArmedWhenItsHandlingBegins)
{
    constexpr int64_t millisecond = 1'000'000;
    const int64_t posted_at = clock.counter();
    int64_t next_due = 0;
    int64_t run_started = 0;
    const uint32_t id = post_timed("tick", 100, repeating, nullptr, [&] {
        run_started = clock.counter();
        // Read inside the run, which shows that the timer is armed before the run begins. Handled
        // at 350 ms it is next due at 450; arming after the run, which ends at 500, would give
        // 600.
        next_due = counts().next_due;
        clock.pass(150ms);
    });
    // Keep the loop busy for more than three periods before it handles the first firing.
    clock.pass(350ms);
    ASSERT_TRUE(message_loop::dispatch_one(0));

    EXPECT_EQ(runs(), log_type({"tick"}));
    EXPECT_EQ(run_started, posted_at + 350 * millisecond);
    // Counted from the handling: the lateness of the handling adds to the period, the run time does not,
    // and missed periods are not caught up.
    EXPECT_EQ(next_due, posted_at + 450 * millisecond);
    // The clock stands at 500 ms and the timer was due at 450, but a firing is noticed only in a
    // step of the loop, so none is queued yet.
    EXPECT_EQ(counts().timer_fired, 0);
    EXPECT_EQ(counts().timers, 1);
    EXPECT_EQ(counts().timed, 1);

    // The run ended at 500 ms, past the next due time: the next step handles that firing.
    ASSERT_TRUE(message_loop::dispatch_one(0));
    EXPECT_EQ(runs().size(), 2u);
    EXPECT_EQ(run_started, posted_at + 500 * millisecond);
    EXPECT_EQ(next_due, posted_at + 600 * millisecond);
    EXPECT_EQ(message_loop::cancel(id), 1);
    EXPECT_EQ(counts().timers, 0);
    // A repeating message lives on between its runs and is destroyed by the cancel.
    EXPECT_EQ(log.back(), "~tick");
}

// A sleep moves the counter and the wall clock at once and runs what fell due at the wake, each timer once.
TEST_F(MessageLoopOnManualClock, SleepRunsWhatFellDueOnceAtTheWake)
{
    const int64_t wall_before = qor::time::unix_microseconds_now();
    const int64_t slept_from = clock.counter();
    std::vector<int64_t> ticks;
    std::vector<int64_t> singles;
    const uint32_t tick = post_timed("tick", 100, repeating, nullptr, [&] { ticks.push_back(clock.counter()); });
    post_timed("a", 250, once, nullptr, [&] { singles.push_back(clock.counter()); });
    // Due long after the wake. If it ran, its -1 would turn up in singles.
    post_timed("later", 5000, once, nullptr, [&] { singles.push_back(-1); });

    clock.sleep(1000ms);
    const int64_t wake = slept_from + 1000 * 1'000'000;
    EXPECT_EQ(clock.counter(), wake);
    EXPECT_GE(qor::time::unix_microseconds_now() - wall_before, 1'000'000);
    // Ten periods of 100 ms fit into the sleep, yet the message ran once, and it saw the time of
    // the wake, not the 100 ms at which it first fell due.
    EXPECT_EQ(ticks, std::vector<int64_t>({wake}));
    EXPECT_EQ(singles, std::vector<int64_t>({wake}));
    // Re-armed from the wake, not caught up.
    EXPECT_EQ(counts().next_due, wake + 100 * 1'000'000);

    clock.advance(100ms);
    EXPECT_EQ(ticks.size(), 2u);
    EXPECT_EQ(message_loop::cancel(tick), 1);
}

TEST_F(MessageLoopOnManualClock, CancelByIdRemovesQueuedAndTimedMessages)
{
    const uint32_t now_id = post("now");
    const uint32_t later_id = post_timed("later", 30, once);
    const uint32_t periodic_id = post_timed("periodic", 30, repeating);
    EXPECT_EQ(counts().timers, 2);

    // Zero is never the id of a queued message: post returns it when nothing was queued, and the
    // counter skips it when it wraps.
    EXPECT_EQ(message_loop::cancel(0), 0);
    EXPECT_EQ(message_loop::cancel(now_id), 1);
    EXPECT_EQ(message_loop::cancel(now_id), 0);
    EXPECT_EQ(message_loop::cancel(later_id), 1);
    EXPECT_EQ(message_loop::cancel(periodic_id), 1);
    // Each message is destroyed within its own cancel, so the log follows the order of the calls,
    // and none has run.
    EXPECT_EQ(log, log_type({"~now", "~later", "~periodic"}));
    EXPECT_EQ(counts().timers, 0);
    EXPECT_EQ(counts().timed, 0);

    // No timer window message comes after the cancel.
    clock.advance(100ms);
    EXPECT_EQ(counts().timer_fired, 0);
    EXPECT_EQ(runs(), log_type());
}

TEST_F(MessageLoop, RunningOnceMessagesAreNoLongerQueued)
{
    // The lambdas reach the ids by reference, since post returns an id only after the lambda is
    // built. The run comes later, when the id is set.
    uint32_t now_id = 0;
    uint32_t later_id = 0;
    // Starts at -1 so that a message that never ran is not taken for a cancel that returned 0.
    int32_t now_cancelled = -1;
    int32_t later_cancelled = -1;
    now_id = post("now", [&] { now_cancelled = message_loop::cancel(now_id); });
    later_id = post_timed("later", 0, once, nullptr, [&] { later_cancelled = message_loop::cancel(later_id); });
    ASSERT_TRUE(pump_until([this] { return logged("~now") && logged("~later"); }));
    // An immediate or single message has left the queue by the time it runs, so its own id finds
    // nothing. A repeating one is still found during its run, and there cancel returns 1.
    EXPECT_EQ(now_cancelled, 0);
    EXPECT_EQ(later_cancelled, 0);
}

TEST_F(MessageLoop, TimerCancelledAfterFiringRunsOnlyTheNextReadyMessage)
{
    uint32_t timer_id = 0;
    int32_t cancelled = -1;
    post("a", [&] { cancelled = message_loop::cancel(timer_id); });
    post("b");
    timer_id = post_timed("timer", 0, once);
    // The first step queues the timer's window message, then runs "a", which cancels the timer.
    ASSERT_TRUE(message_loop::dispatch_one(0));
    // A timer that has fired but has not been handled can still be cancelled, although its window
    // message is already queued.
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(counts().timer_fired, 1);
    // The window message of the cancelled timer is still there. Handling it finds no timer to run
    // and goes on to the ready "b".
    ASSERT_TRUE(message_loop::dispatch_one(0));
    EXPECT_EQ(runs(), log_type({"a", "b"}));
    EXPECT_TRUE(logged("~timer"));
}

TEST_F(MessageLoopOnManualClock, CancelAllForRemovesOnlyThatOwnersMessages)
{
    int owner = 0;
    int other = 0;
    post("mine 1", {}, &owner);
    post("other 1", {}, &other);
    post("unowned");
    post("mine 2", {}, &owner);
    post("other 2", {}, &other);
    post_timed("mine later", 20, once, &owner);
    post_timed("mine periodic", 20, repeating, &owner);
    post_timed("other later", 100, once, &other);

    // Null stands for no owner and matches nothing, not even the messages that were posted with a
    // null owner.
    message_loop::cancel_all_for(nullptr);
    EXPECT_TRUE(log.empty());
    message_loop::cancel_all_for(&owner);
    // Sorted in a copy, because this test asks which messages were destroyed and not in what
    // order.
    std::vector<std::string> destroyed = log;
    std::sort(destroyed.begin(), destroyed.end());
    EXPECT_EQ(destroyed, log_type({"~mine 1", "~mine 2", "~mine later", "~mine periodic"}));
    // Only "other later" is left; both timers of the cancelled owner are gone.
    EXPECT_EQ(counts().timers, 1);

    log.clear();
    clock.advance(100ms);
    EXPECT_EQ(runs(), log_type({"other 1", "unowned", "other 2", "other later"}));
}

// Owners cancelled in any order, between runs and between posts, each lose exactly their waiting
// messages, the ready ones before the timers; the others keep their order, and cancelling one that has
// nothing left, or twice, changes nothing.
TEST_F(MessageLoopOnManualClock, CancellingOwnersAmongManyKeepsTheOthersInOrder)
{
    constexpr int owners = 60;
    std::vector<int> owner(owners);
    // The ready messages in posting order, and what each owner has waiting.
    log_type posted;
    // A model of the loop kept beside it: it must be changed with each post, run and cancel,
    // because the expected results below are worked out from it.
    std::vector<log_type> waiting(owners);
    log_type cancelled;
    const auto post_round = [&](int round) {
        for (int o = 0; o < owners; ++o) {
            const std::string name = std::to_string(o) + "." + std::to_string(round);
            post(name, {}, &owner[size_t(o)]);
            posted.push_back(name);
            waiting[size_t(o)].push_back(name);
            // Every fourth owner gets a timer, and the round shifts the choice: owners 0, 4, 8 in
            // round 0, owners 3, 7, 11 in round 1.
            if ((o + round) % 4 == 0) {
                // The clock stands still in this test, so timers due in 50 ms or more never fire.
                // They leave the loop only through a cancel, and the loops that run it dry do come
                // to an end.
                post_timed(name + " timer", 50 + o, o % 8 == 0 ? repeating : once, &owner[size_t(o)]);
                waiting[size_t(o)].push_back(name + " timer");
            }
        }
        post("unowned " + std::to_string(round));
        posted.push_back("unowned " + std::to_string(round));
    };
    log_type ran;
    const auto cancel = [&](int o) {
        // The runs so far are saved and the log is emptied first, so that afterwards the log holds
        // only what this cancel destroyed.
        const log_type before = runs();
        ran.insert(ran.end(), before.begin(), before.end());
        log.clear();
        message_loop::cancel_all_for(&owner[size_t(o)]);
        log_type destroyed = log;
        log_type expected;
        for (const std::string& name : waiting[size_t(o)]) {
            expected.push_back("~" + name);
            cancelled.push_back(name);
        }
        std::sort(destroyed.begin(), destroyed.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(destroyed, expected) << "owner " << o;
        waiting[size_t(o)].clear();
        log.clear();
    };
    post_round(0);
    post_round(1);
    // Takes owners 59, 56, 53 and so on down to 2, which leaves gaps all through the queue.
    for (int o = owners - 1; o >= 0; o -= 3)
        cancel(o);
    // Its list in the model is empty by now, so the second cancel must destroy nothing.
    cancel(owners - 1);
    // A few runs, so that cancelled places reach the head of the queue.
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(message_loop::dispatch_one(0));
    // What has run is no longer waiting. Without this a later cancel would expect the destruction
    // of messages that are already gone and would count them as cancelled.
    for (const std::string& name : runs())
        for (log_type& w : waiting)
            w.erase(std::remove(w.begin(), w.end(), name), w.end());
    // Owners cancelled above post again. Owner 8, for one, is cancelled a second time below and
    // then loses just its messages of this round.
    post_round(2);
    for (int o = 1; o < owners; o += 7)
        cancel(o);

    int ready = 0;
    int timed = 0;
    for (const log_type& w : waiting)
        for (const std::string& name : w)
            ++(name.ends_with(" timer") ? timed : ready);
    // The 3 are the unowned messages, one for each round, which the model keeps under no owner.
    // The 25 runs did not reach the first of them: 40 messages of round 0 were still ahead of it.
    EXPECT_EQ(counts().ready, ready + 3);
    EXPECT_EQ(counts().timed, timed);

    while (message_loop::dispatch_one(0)) {
    }
    const log_type rest = runs();
    ran.insert(ran.end(), rest.begin(), rest.end());
    log_type expected;
    // A message that ran before its owner was cancelled is not in the cancelled list, so it stays
    // in the expected order.
    for (const std::string& name : posted)
        if (std::find(cancelled.begin(), cancelled.end(), name) == cancelled.end())
            expected.push_back(name);
    EXPECT_EQ(ran, expected);
    // Takes away the timers that are left, which with the clock at rest would not go by
    // themselves.
    for (int o = 0; o < owners; ++o)
        message_loop::cancel_all_for(&owner[size_t(o)]);
    EXPECT_EQ(counts().timed, 0);
}

// What the loop keeps to find an owner's messages stays within what is waiting: owners whose messages
// ran and who never cancel, and one owner posting without end, leave the storage as it was.
TEST_F(MessageLoop, OwnersWhoseMessagesRanLeaveNoStorageBehind)
{
    std::vector<int> owners(20000);
    const auto run_all = [] {
        while (message_loop::dispatch_one(0)) {
        }
    };
    // Lets the storage grow to what 1000 waiting messages need before it is measured, so that the
    // later rounds, with at most 100 waiting, have no reason to grow it.
    for (int i = 0; i < 1000; ++i)
        post("warm", {}, &owners[size_t(i)]);
    run_all();
    const int64_t before = counts().queue_capacity;
    for (int i = 0; i < 20000; ++i) {
        post("many", {}, &owners[size_t(i)]);
        if (i % 100 == 99)
            run_all();
    }
    // One owner, with a single message waiting at a time. An entry kept for each post would pile
    // up here, though the number of owners never rises.
    for (int i = 0; i < 20000; ++i) {
        post("one", {}, &owners[0]);
        ASSERT_TRUE(message_loop::dispatch_one(0));
    }
    run_all();
    EXPECT_LE(counts().queue_capacity, before + 256);
    log.clear();
    // After all that reuse the loop must still find the messages of an owner that has posted
    // thousands of times.
    post("last", {}, &owners[0]);
    message_loop::cancel_all_for(&owners[0]);
    EXPECT_EQ(log, log_type({"~last"}));
    EXPECT_EQ(counts().ready, 0);
}

TEST_F(MessageLoop, DestructorsThatPostOrCancelFindTheQueueConsistent)
{
    int owner = 0;
    int second_owner = 0;
    struct reposting final : message
    {
        explicit reposting(std::function<void()> callback) : on_destroy(std::move(callback)) {}
        // Calls back into the loop while the loop is destroying this message, which is the moment
        // the test is about.
        ~reposting() override { on_destroy(); }
        void run() override {}
        std::function<void()> on_destroy;
    };
    message_loop::post(auto_ptr<message>(new reposting([&] { post("posted by destructor"); })), 0, immediate, &owner,
                       nullptr);
    // Its destructor starts a second cancel_all_for while the first one is still at work, so the
    // two must not share lists that are in use.
    message_loop::post(auto_ptr<message>(new reposting([&] { message_loop::cancel_all_for(&second_owner); })), 0,
                       immediate, &owner, nullptr);
    post("second owner's", {}, &second_owner);
    post_timed("second owner's timer", 60000, once, &second_owner);
    post("kept");

    message_loop::cancel_all_for(&owner);
    EXPECT_TRUE(logged("~second owner's"));
    EXPECT_TRUE(logged("~second owner's timer"));
    EXPECT_EQ(counts().timed, 0);
    // These are "kept" and the message posted by the first destructor. The cancelled owner's own
    // two are gone, and so are those of the second owner.
    EXPECT_EQ(counts().ready, 2);
    ASSERT_TRUE(pump_until([this] { return runs().size() == 2; }));
    // "kept" was posted before the cancel and the other one during it, so posting order holds here
    // too.
    EXPECT_EQ(runs(), log_type({"kept", "posted by destructor"}));

    // The lists that the nested cancel made serve the next cancel as well.
    log.clear();
    post("third owner's", {}, &owner);
    post_timed("third owner's timer", 60000, once, &owner);
    post("third owner's second", {}, &owner);
    message_loop::cancel_all_for(&owner);
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, log_type({"~third owner's", "~third owner's second", "~third owner's timer"}));
    EXPECT_EQ(counts().ready, 0);
    EXPECT_EQ(counts().timed, 0);
}

TEST_F(MessageLoopOnManualClock, PeriodicCancellingItselfIsDestroyedAfterItsRun)
{
    for (const bool by_owner : {false, true}) {
        SCOPED_TRACE(by_owner ? "by owner" : "by id");
        log.clear();
        int owner = 0;
        uint32_t id = 0;
        int32_t removed = -1;
        struct self_cancelling final : message
        {
            std::function<int32_t()> cancel;
            log_type* log = nullptr;
            int32_t* removed = nullptr;
            std::string after = "after cancel";
            ~self_cancelling() override { log->push_back("~periodic"); }
            // The members used here belong to a message that the loop has just been told to drop,
            // so the loop must keep it alive until run returns.
            void run() override
            {
                *removed = cancel();
                // Touches its own members after the cancel.
                log->push_back(after);
            }
        };
        // The plain pointer serves to fill in the members; ownership passes to the loop with the
        // post below, and the pointer is not used after that.
        auto* m = new self_cancelling;
        m->log = &log;
        m->removed = &removed;
        m->cancel = [&, by_owner]() -> int32_t {
            if (!by_owner)
                return message_loop::cancel(id);
            // cancel_all_for returns no count, so the lambda supplies the 1 that the check below
            // expects in both cases.
            message_loop::cancel_all_for(&owner);
            return 1;
        };
        id = message_loop::post(auto_ptr<message>(m), 10, repeating, &owner, nullptr);
        clock.advance(10ms);
        EXPECT_EQ(removed, 1);
        // The destruction comes last, after the entry written once the cancel had returned.
        EXPECT_EQ(log, log_type({"after cancel", "~periodic"}));
        EXPECT_EQ(counts().timers, 0);
        EXPECT_EQ(counts().timed, 0);
    }
}

TEST_F(MessageLoop, IdsSkipZeroWhenTheCounterWraps)
{
    // Puts the counter on its last value. The ids then go 0xFFFFFFFF, 1, 2: zero is left out
    // because post returns it for a message that was not queued.
    qor::hidden::set_message_loop_next_id(0xFFFFFFFF);
    EXPECT_EQ(post("last"), 0xFFFFFFFFu);
    const uint32_t wrapped = post_timed("wrapped", 60000, once);
    EXPECT_EQ(wrapped, 1u);
    EXPECT_EQ(post("next"), 2u);
    EXPECT_EQ(message_loop::cancel(wrapped), 1);
}

TEST_F(MessageLoopOnManualClock, SlowRunIsReportedWithItsStartAndDuration)
{
    const struct
    {
        // The limit is 150 ms and belongs to the slow side: one nanosecond less is not reported,
        // exactly 150 ms is.
        std::chrono::nanoseconds run;
        bool reported;
    } cases[] = {{0ns, false}, {149'999us, false}, {149'999'999ns, false}, {150ms, true}, {160ms, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run.count());
        qor_test::incident_recorder recorder;
        const int64_t before = qor::time::unix_microseconds_now();
        const int64_t counter_before = clock.counter();
        // Must stay directly above the post: the report names the line where QOR_LOCATION stands,
        // and that is the line after this one.
        const int32_t line = __LINE__ + 1;
        message_loop::post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&] { clock.pass(c.run); })), 0,
                           immediate, nullptr, nullptr);
        while (message_loop::dispatch_one(0)) {
        }
        const int64_t after = qor::time::unix_microseconds_now();

        const std::vector<qor_test::logged_entry> reports = recorder.entries();
        ASSERT_EQ(reports.size(), c.reported ? 1u : 0u);
        if (!c.reported)
            continue;
        const qor_test::logged_entry& report = reports[0];
        EXPECT_EQ(report.level, qor::incident::level::debug);
        EXPECT_EQ(report.origin, "qor_message_loop_test.cpp:" + std::to_string(line));
        EXPECT_EQ(report.message, "");
        ASSERT_EQ(report.attributes.size(), 3u);
        EXPECT_EQ(report.attributes[0].first, "Unix Timestamp");
        EXPECT_EQ(report.attributes[1].first, "Uptime Timestamp");
        EXPECT_EQ(report.attributes[2].first, "Duration");
        const int64_t started = std::stoll(report.attributes[0].second);
        const int64_t uptime = std::stoll(report.attributes[1].second);
        const int64_t duration = std::stoll(report.attributes[2].second);
        // The run is given in nanoseconds and reported in microseconds, so 150 ms comes out as
        // 150000.
        EXPECT_EQ(duration, std::chrono::duration_cast<std::chrono::microseconds>(c.run).count());
        // The start is the report's own time less the duration, both on the wall clock.
        EXPECT_GE(started + duration, before);
        EXPECT_LE(started + duration, after);
        // The manual clock does not move between the reading above and the start of the run, so
        // the start is known exactly. It is reported as microseconds since the process start,
        // hence the division by 1000.
        EXPECT_EQ(uptime, (counter_before - qor::time::process_start_counter()) / 1000);
    }
}

int64_t boot_clock() noexcept
{
    // Asks the system directly, as a reference that does not depend on the counter under test.
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The clock of the timer descriptor that the loop's epoll set watches, as the system reports it.
int loop_timer_clock()
{
    // For an epoll descriptor this file has a line beginning with "tfd:" for each watched
    // descriptor, followed by its number. std::stoi skips the blanks before the number and stops
    // after it.
    std::ifstream set("/proc/self/fdinfo/" + std::to_string(message_loop::descriptor()));
    for (std::string line; std::getline(set, line);) {
        if (line.rfind("tfd:", 0) != 0)
            continue;
        // Only a timer descriptor has a "clockid:" line. For any other watched descriptor the
        // inner loop ends without a result and the search goes on; -1 means that no timer was
        // found.
        std::ifstream watched("/proc/self/fdinfo/" + std::to_string(std::stoi(line.substr(4))));
        for (std::string entry; std::getline(watched, entry);)
            if (entry.rfind("clockid:", 0) == 0)
                return std::stoi(entry.substr(8));
    }
    return -1;
}

// The counter is the boot clock, which runs on while the machine sleeps, and the loop's timers run on it,
// so that what falls due during a sleep runs at the wake.
TEST_F(MessageLoop, TheCounterAndTheTimersRunOnTheBootClock)
{
    for (int i = 0; i < 1000; ++i) {
        const int64_t before = boot_clock();
        const int64_t counter = qor::time::performance_counter();
        const int64_t after = boot_clock();
        ASSERT_LE(before, counter) << i;
        ASSERT_LE(counter, after) << i;
        const qor::time::counter_bracket bracket = qor::time::performance_counter_bracket();
        // The bracket was taken after the last reading and before this one, so its floor may not
        // lie above the present time, nor its bound below that earlier reading.
        ASSERT_LE(bracket.floor, boot_clock()) << i;
        ASSERT_GE(bracket.bound, after) << i;
    }
    EXPECT_EQ(loop_timer_clock(), CLOCK_BOOTTIME);

    const int64_t posted_at = boot_clock();
    int64_t fired_at = 0;
    post_timed("timer", 50, once, nullptr, [&] { fired_at = boot_clock(); });
    ASSERT_TRUE(pump_until([&] { return fired_at != 0; }));
    // Only the lower limit is checked: a timer may not fire early, but a busy machine may delay it
    // by any amount.
    EXPECT_GE(fired_at - posted_at, 50'000'000);
}

// On the system clock, where the end of a run is first checked against the coarse bound.
TEST_F(MessageLoop, ASlowRunOnTheSystemClockIsReportedAndAShortOneIsNot)
{
    // sleep_for sleeps at least as long as asked, so 151 ms is sure to pass the limit of 150 ms.
    for (const auto run : {0ms, 151ms}) {
        SCOPED_TRACE(run.count());
        qor_test::incident_recorder recorder;
        post("run", [run] { std::this_thread::sleep_for(run); });
        while (message_loop::dispatch_one(0)) {
        }
        const std::vector<qor_test::logged_entry> reports = recorder.entries();
        if (run == 0ms) {
            EXPECT_TRUE(reports.empty());
            continue;
        }
        ASSERT_EQ(reports.size(), 1u);
        ASSERT_EQ(reports[0].attributes.size(), 3u);
        EXPECT_GE(std::stoll(reports[0].attributes[2].second), 151'000);
    }
}

TEST_F(MessageLoop, MessagesFromOtherThreadsRunInTheirOrderAndCannotBeCancelled)
{
    post("ready before");
    shared_ptr<message::dispatcher::multi_thread_context> context = message_loop::dispatcher();
    ASSERT_TRUE(context);
    std::thread([&] {
        for (const char* name : {"p1", "p2", "p3"})
            context->post(make(name));
    }).join();
    // Three posts from the other thread share one window message, which is enough to make the loop
    // fetch them all.
    EXPECT_EQ(counts().take_posted, 1);
    // These messages were posted through the context, which hands back no id here; zero must not
    // match them by chance.
    EXPECT_EQ(message_loop::cancel(0), 0);
    while (message_loop::dispatch_one(0)) {
    }
    EXPECT_EQ(runs(), log_type({"ready before", "p1", "p2", "p3"}));
}

TEST_F(MessageLoop, TenThousandDelayedMessagesUseOneTimerDescriptor)
{
    const int all_before = count_descriptors("");
    // The loop's single timer descriptor is there before any timer is posted, and the count must
    // not change with 10000 of them.
    EXPECT_EQ(count_descriptors("[timerfd]"), 1);
    int owner = 0;
    int destroyed = 0;
    struct counted final : message
    {
        explicit counted(int& destroy_count) : destroyed(&destroy_count) {}
        ~counted() override { ++*destroyed; }
        void run() override {}
        int* destroyed;
    };
    for (int i = 0; i < 10000; ++i)
        message_loop::post(auto_ptr<message>(new counted(destroyed)), 60000 + i, i % 2 ? once : repeating, &owner,
                           nullptr);
    EXPECT_EQ(counts().timers, 10000);
    EXPECT_EQ(count_descriptors(""), all_before);
    EXPECT_EQ(count_descriptors("[timerfd]"), 1);
    // Has to come before the test body ends: the destructors count into a local variable, which
    // would be gone if the messages waited for TearDown.
    message_loop::cancel_all_for(&owner);
    EXPECT_EQ(destroyed, 10000);
    EXPECT_EQ(counts().timers, 0);
}

TEST_F(MessageLoop, NestedPumpRunsOtherReadyMessagesOnlyAfterATimerOrAHandOver)
{
    bool nested_found_nothing = false;
    post("outer", [&] {
        log.push_back("outer start");
        // "waiting" is ready, but its run-next window message is posted only when the run of
        // "outer" ends, so a nested step finds nothing to handle.
        nested_found_nothing = !message_loop::dispatch_one(0);
        post_timed("timer", 0, once);
        // The timer brings a window message of its own. Handling it runs "timer" and then the next
        // ready message, and that is how "waiting" gets to run inside "outer".
        pump_until([this] { return logged("waiting"); });
        log.push_back("outer end");
    });
    post("waiting");
    ASSERT_TRUE(message_loop::dispatch_one(0));
    EXPECT_TRUE(nested_found_nothing);
    EXPECT_EQ(runs(), log_type({"outer", "outer start", "timer", "waiting", "outer end"}));
}

TEST(MessageLoopLifetime, HandlesShareOneLoopAndTheLastReleaseDestroysIt)
{
    // Holds only if no test before this one in the process has left a handle behind.
    EXPECT_EQ(message_loop::descriptor(), -1);
    log_type log;
    {
        const message_loop first;
        const int descriptor = message_loop::descriptor();
        ASSERT_GE(descriptor, 0);
        {
            const message_loop second;
            // The second handle joins the running loop, as the same descriptor shows, and letting
            // it go leaves the loop in place for the first.
            EXPECT_EQ(message_loop::descriptor(), descriptor);
        }
        EXPECT_EQ(message_loop::descriptor(), descriptor);
        message_loop::post(auto_ptr<message>(new step(log, "ready", {})), 0, immediate, nullptr, nullptr);
        message_loop::post(auto_ptr<message>(new step(log, "timed", {})), 60000, once, nullptr, nullptr);
    }
    EXPECT_EQ(message_loop::descriptor(), -1);
    // The order in which the loop's end destroys ready and timed messages is left open here.
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, log_type({"~ready", "~timed"}));

    // Without a loop nothing can be queued: posts destroy their message, cancels find nothing.
    log.clear();
    // The message passes to post even when there is no loop, so it is destroyed there and not
    // handed back; the 0 says that nothing was queued.
    EXPECT_EQ(message_loop::post(auto_ptr<message>(new step(log, "lost", {})), 0, immediate, nullptr, nullptr), 0u);
    EXPECT_EQ(log, log_type({"~lost"}));
    EXPECT_EQ(message_loop::cancel(1), 0);
    message_loop::cancel_all_for(&log);
    EXPECT_FALSE(message_loop::dispatcher());
    EXPECT_FALSE(message_loop::dispatch_one(0));
}

TEST(MessageLoopLifetime, ReleasingTheLastHandleInsideARunEndsTheLoop)
{
    log_type log;
    message_loop::acquire();
    // This release matches the acquire above, so the test makes no other one after the dispatch.
    message_loop::post(auto_ptr<message>(new step(log, "releasing", [] { message_loop::release(); })), 0, immediate,
                       nullptr, nullptr);
    message_loop::post(auto_ptr<message>(new step(log, "left over", {})), 0, immediate, nullptr, nullptr);
    EXPECT_TRUE(message_loop::dispatch_one(0));
    EXPECT_EQ(message_loop::descriptor(), -1);
    // The loop's end destroys what still waits, while the running message stays until its run is
    // over, so "~left over" comes before "~releasing".
    EXPECT_EQ(log, log_type({"releasing", "~left over", "~releasing"}));
}

TEST(MessageLoopLifetime, APeriodicMessageReleasingTheLastHandleOutlivesItsRun)
{
    log_type log;
    message_loop::acquire();
    // The run goes on after the release, reaching the captures that its message holds.
    auto_ptr<message> periodic(new step(log, "releasing", [&] {
        message_loop::release();
        log.push_back("after");
    }));
    message_loop::post(std::move(periodic), 0, repeating, nullptr, nullptr);
    // The loop is gone when run_until next looks at its condition. It must still return true, and
    // must not turn to the loop for another step.
    ASSERT_TRUE(message_loop::run_until(qor::callback<bool()>([&] { return !log.empty(); }), patience_ms));
    EXPECT_EQ(message_loop::descriptor(), -1);
    EXPECT_EQ(log, log_type({"releasing", "after", "~releasing"}));
}

// A message may hold the loop's own context, as a socket's notification does: the loop's end destroys what
// still waits in the context, and a later post is destroyed at once, so that no cycle keeps either alive.
TEST(MessageLoopLifetime, ContextOutlivingItsLoopDestroysItsMessagesAndWritesNothing)
{
    log_type log;
    message_loop::acquire();
    shared_ptr<message::dispatcher::multi_thread_context> context = message_loop::dispatcher();
    const qor::weak_ptr<message::dispatcher::multi_thread_context> watch = context;
    const auto holding = [&log, &context](const char* name) {
        // The message holds a share of the context that will hold the message: a cycle, which ends
        // only when one side lets go.
        return auto_ptr<message>(new step(log, name, [held = context] {}));
    };
    // The join comes before the release, so the message is surely in the context when the loop
    // ends.
    std::thread([&] { context->post(holding("waiting")); }).join();
    message_loop::release();
    EXPECT_EQ(log, log_type({"~waiting"}));

    // The loop's descriptor numbers are free again; take them so that they are reused.
    int reused[3];
    for (int& descriptor : reused) {
        // A new descriptor gets the lowest free number, so a late write to a number that the loop
        // had used would make one of these readable. They start at zero, which is not readable.
        descriptor = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        ASSERT_GE(descriptor, 0);
    }
    std::thread([&] {
        context->post(auto_ptr<message>(new step(log, "late", {})));
        context->post(holding("late holding"));
    }).join();
    for (const int descriptor : reused) {
        EXPECT_FALSE(readable(descriptor, 0));
        ::close(descriptor);
    }
    // The late messages were destroyed within the post on the other thread, whose join makes the
    // log ready to read here.
    EXPECT_EQ(log, log_type({"~waiting", "~late", "~late holding"}));
    // The last share outside any message. If a destroyed or refused message had kept its own
    // share, the weak pointer would not expire.
    context.reset();
    EXPECT_TRUE(watch.expired());
}

// The posting members with no dispatcher of their own go to the process loop.
TEST_F(MessageLoopOnManualClock, SenderWithoutDispatcherRunsOnTheLoopAndCancelsWhenDestroyed)
{
    {
        // Lives in a block of its own so that its destructor runs while the loop and the log are
        // still there to be checked.
        message::sender sender;
        int tag = 0;
        sender.post(make("now"));
        sender.post_tagged(make("tagged"), &tag);
        sender.post_delayed(make("later"), 10);
        const uint32_t periodic = sender.post_repeating(make("periodic"), 10);
        sender.context()->post(make("through context"));
        // Passes 10 ms and 20 ms: the repeating message runs at both, the delayed one at 10 ms
        // only, after everything that was ready from the start.
        clock.advance(20ms);
        EXPECT_EQ(message_loop::cancel(periodic), 1);
        EXPECT_EQ(runs(), log_type({"now", "tagged", "through context", "later", "periodic", "periodic"}));
        EXPECT_TRUE(logged("~later"));

        log.clear();
        sender.post(make("pending now"));
        sender.post_delayed(make("pending later"), 10);
        sender.post_repeating(make("pending periodic"), 10);
    }
    std::vector<std::string> destroyed = log;
    std::sort(destroyed.begin(), destroyed.end());
    // The sender's destructor has cancelled all three kinds of post, and the entries show
    // destruction without a run.
    EXPECT_EQ(destroyed, log_type({"~pending later", "~pending now", "~pending periodic"}));
    clock.advance(50ms);
    EXPECT_EQ(runs(), log_type());
}

TEST_F(MessageLoopOnManualClock, NotifierWithoutDispatcherRunsOnTheLoopAndCancelsWhenDestroyed)
{
    {
        message::notifier notifier;
        notifier.set(make("soon"));
        notifier.notify();
        // notify has handed the message over to the loop, so the notifier holds none, even though
        // the message has not run yet.
        EXPECT_FALSE(notifier.waiting());
        notifier.set(make("after delay"));
        notifier.notify_after(10);
        // One millisecond short of the delay: the message that needed no delay has run and the
        // other has not. The next millisecond makes it due.
        clock.advance(9ms);
        EXPECT_EQ(runs(), log_type({"soon"}));
        clock.advance(1ms);
        EXPECT_EQ(runs(), log_type({"soon", "after delay"}));
        EXPECT_TRUE(logged("~after delay"));

        log.clear();
        notifier.set(make("posted"));
        notifier.notify_after(10);
        // The message before it has gone to the loop, so the notifier now has one with the loop
        // and one that it holds itself. Its destructor must deal with both.
        notifier.set(make("waiting"));
    }
    // Not sorted, so the order counts: the message still held by the notifier goes first, then the
    // one waiting in the loop.
    EXPECT_EQ(log, log_type({"~waiting", "~posted"}));
    clock.advance(50ms);
    EXPECT_EQ(runs(), log_type());
}
} // namespace
