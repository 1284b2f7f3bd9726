/*
 * Tests the message loop against other threads: posting from many at once, background work, giving
 * back queue storage, cancelling by owner, calls from the wrong thread and a loop that goes away
 * while posts continue. Other threads reach the loop through a context that they fetch from
 * dispatcher() on the loop's thread and keep as a shared pointer. Actions run on the loop, so the
 * state they change is mostly plain variables, while destruction can happen on any thread and is
 * counted in atomics. Comparing the number of messages made with the number destroyed shows that
 * none leaks.
 */
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "qor_test_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using qor::auto_ptr;
using qor::message;
using qor::message_loop;
using qor::shared_ptr;

constexpr int threads = 8;
constexpr int posts_per_thread = 2000;
// Generous: the sanitized test programs share the machine.
constexpr int32_t patience_ms = 60000;

// Runs its action on the loop; counts its destruction wherever that happens. One destroyed on another thread
// tells the loop behind `told` after counting, so that a wait for the count wakes.
struct counted final : message
{
    counted(std::atomic<int>& destroy_count, std::function<void()> work,
            shared_ptr<message::dispatcher::multi_thread_context> tell = {})
        : destroyed(&destroy_count), action(std::move(work)), told(std::move(tell))
    {
    }
    ~counted() override
    {
        destroyed->fetch_add(1);
        if (told)
            qor::test::run_on_loop(told);
    }
    void run() override { action(); }

    std::atomic<int>* destroyed;
    std::function<void()> action;
    shared_ptr<message::dispatcher::multi_thread_context> told;
};

TEST(MessageLoopConcurrency, PostsFromEightThreadsAllArriveInEachThreadsOrder)
{
    const message_loop loop;
    std::atomic<int> destroyed{0};
    // These plain variables are touched by the actions on the loop's thread and by the test on
    // that same thread, so they need no lock.
    std::vector<int> next(threads, 0);
    int arrived = 0;
    bool in_order = true;
    std::vector<std::thread> posters;
    for (size_t t = 0; t < threads; ++t) {
        // The context is fetched here, while still on the loop's thread; the poster then owns its
        // own reference to it.
        posters.emplace_back([&, t, context = message_loop::dispatcher()] {
            for (int i = 0; i < posts_per_thread; ++i)
                context->post(auto_ptr<message>(new counted(destroyed, [&, t, i] {
                    // Thread t's message 2 must find next[t] at 2, which only its message 1 sets.
                    // A single miss leaves in_order false for good.
                    in_order = in_order && next[t] == i;
                    next[t] = i + 1;
                    ++arrived;
                })));
        });
    }
    // Messages of the loop's own thread interleave with the hand-overs.
    int own = 0;
    for (int i = 0; i < 100; ++i)
        message_loop::post(auto_ptr<message>(new counted(destroyed, [&] { ++own; })), 0, message::dispatcher::immediate,
                           nullptr, nullptr);
    // The loop runs before the join, so it takes messages while the posters are still adding to
    // them.
    EXPECT_TRUE(message_loop::run_until(qor::callback<bool()>([&] { return arrived == threads * posts_per_thread; }),
                                        patience_ms));
    for (std::thread& poster : posters)
        poster.join();
    EXPECT_EQ(arrived, threads * posts_per_thread);
    EXPECT_TRUE(in_order);
    // The loop's own messages have no fixed place among the others, so some may still be waiting
    // when the last of the 16000 has arrived.
    EXPECT_TRUE(message_loop::run_until(qor::callback<bool()>([&] { return own == 100; }), patience_ms));
    EXPECT_EQ(destroyed.load(), threads * posts_per_thread + 100);
}

TEST(MessageLoopConcurrency, BackgroundCompletionsAllComeBack)
{
    const message_loop loop;
    constexpr int pairs = 400;
    std::atomic<int> destroyed{0};
    std::atomic<int> worked{0};
    int completed = 0;
    const std::thread::id loop_thread = std::this_thread::get_id();
    std::atomic<bool> completions_on_loop{true};
    // A work message goes on its pool thread after its completion has been posted: nothing else wakes the loop then.
    for (int i = 0; i < pairs; ++i)
        message_loop::post_background_work(auto_ptr<message>(new counted(
                                               destroyed, [&] { worked.fetch_add(1); }, message_loop::dispatcher())),
                                           auto_ptr<message>(new counted(destroyed, [&] {
                                               completions_on_loop =
                                                   completions_on_loop && std::this_thread::get_id() == loop_thread;
                                               ++completed;
                                           })));
    EXPECT_TRUE(message_loop::run_until(qor::callback<bool()>([&] { return completed == pairs; }), patience_ms));
    // A completion is posted only after its work has run, so with all completions in no work can
    // be outstanding.
    EXPECT_EQ(worked.load(), pairs);
    EXPECT_TRUE(completions_on_loop.load());
    EXPECT_TRUE(
        message_loop::run_until(qor::callback<bool()>([&] { return destroyed.load() == 2 * pairs; }), patience_ms));
}

// The rings that took the burst in give most of their storage back once it has been drained.
TEST(MessageLoopConcurrency, ACrossThreadBurstGivesItsStorageBack)
{
    const message_loop loop;
    // The capacity of the idle loop is the base against which the drained one is measured.
    const int64_t idle = qor::hidden::inspect_message_loop().queue_capacity;
    constexpr int burst_threads = 4;
    constexpr int burst_posts = 50000;
    std::atomic<int> destroyed{0};
    int arrived = 0;
    std::vector<std::thread> posters;
    for (int t = 0; t < burst_threads; ++t) {
        posters.emplace_back([&, context = message_loop::dispatcher()] {
            for (int i = 0; i < burst_posts; ++i)
                context->post(auto_ptr<message>(new counted(destroyed, [&] { ++arrived; })));
        });
    }
    // Nothing is dispatched before the join, so all 200000 messages wait at the same time and the
    // capacity read next is that of the full burst.
    for (std::thread& poster : posters)
        poster.join();
    const int64_t burst = qor::hidden::inspect_message_loop().queue_capacity;
    EXPECT_GE(burst, burst_threads * burst_posts);
    EXPECT_TRUE(message_loop::run_until(qor::callback<bool()>([&] { return arrived == burst_threads * burst_posts; }),
                                        patience_ms));
    EXPECT_EQ(destroyed.load(), burst_threads * burst_posts);
    const int64_t drained = qor::hidden::inspect_message_loop().queue_capacity;
    EXPECT_LE(drained, idle + 8 * 1024);
    // Less than a twentieth of the burst's capacity may remain: from a capacity of 200000 the
    // drained loop must be below 10000.
    EXPECT_LT(drained * 20, burst);
}

// Messages that threads hand over post owned messages and timers on the loop, where owners are cancelled
// meanwhile: each cancel destroys exactly the owner's waiting messages, unrun, the ready ones and then the
// timers each last first, and every other message runs in the order it was posted.
TEST(MessageLoopConcurrency, CancellingAnOwnerAmongHandOversTakesExactlyItsMessages)
{
    const message_loop loop;
    constexpr int owners = 16;
    constexpr int hand_overs = 500;
    constexpr int posters = 4;
    struct tracked final : message
    {
        tracked(int number, std::vector<int>& run_log, std::vector<int>& destroy_log)
            : seq(number), runs(&run_log), unrun(&destroy_log)
        {
        }
        ~tracked() override
        {
            // Only a message destroyed without having run is logged, so unrun records what a
            // cancel took and in which order.
            if (!ran)
                unrun->push_back(seq);
        }
        void run() override
        {
            ran = true;
            runs->push_back(seq);
        }
        int seq;
        bool ran = false;
        std::vector<int>* runs;
        std::vector<int>* unrun;
    };
    // Only the addresses matter: each element stands for one owner, and its value is never read.
    int owner_objects[owners] = {};
    // What the test expects each owner to have waiting, oldest first.
    std::vector<std::vector<int>> ready_waiting(owners);
    // Timers are kept apart from ready messages because a cancel destroys the two kinds as
    // separate groups.
    std::vector<std::vector<int>> timers_waiting(owners);
    std::vector<int> runs;
    std::vector<int> unrun;
    // Numbers are given out on the loop's thread just before each post, so a smaller number means
    // an earlier post.
    int next_seq = 0;
    int handled = 0;
    bool exact = true;
    // A ready message runs only once every message posted before it has run or been cancelled.
    size_t checked = 0;
    bool in_order = true;
    // Each run must be the oldest message still waiting. It is taken off the front of its owner's
    // list, and every other list must be empty or start with a larger number. If 7 runs while 5 is
    // still at the front of some list, an older message was passed over and in_order turns false.
    const auto check_runs = [&] {
        for (; checked < runs.size(); ++checked) {
            const int seq = runs[checked];
            for (std::vector<int>& waiting : ready_waiting)
                if (!waiting.empty() && waiting.front() == seq)
                    waiting.erase(waiting.begin());
                else
                    in_order = in_order && (waiting.empty() || waiting.front() > seq);
        }
    };
    const auto cancel_owner = [&](int o) {
        // Messages that have run since the last check must leave the lists first, or the cancel
        // would be expected to destroy them too.
        check_runs();
        // The expected order is the timers, newest first, and then the ready messages, newest
        // first. With ready messages 3 and 8 and timers 4 and 9 waiting, it is 9, 4, 8, 3.
        std::vector<int> expected(timers_waiting[size_t(o)].rbegin(), timers_waiting[size_t(o)].rend());
        expected.insert(expected.end(), ready_waiting[size_t(o)].rbegin(), ready_waiting[size_t(o)].rend());
        // Emptied just before the cancel, so that the log holds what this one call destroys and
        // nothing else.
        unrun.clear();
        message_loop::cancel_all_for(&owner_objects[o]);
        exact = exact && unrun == expected;
        ready_waiting[size_t(o)].clear();
        timers_waiting[size_t(o)].clear();
    };
    const auto hand_over = [&](int t, int i) {
        // Spreads the posts over the owners: thread 2 with i = 5 gives 19 % 16, which is owner 3.
        const int o = (t * 7 + i) % owners;
        const int seq = next_seq++;
        message_loop::post(auto_ptr<message>(new tracked(seq, runs, unrun)), 0, message::dispatcher::immediate,
                           &owner_objects[o], nullptr);
        ready_waiting[size_t(o)].push_back(seq);
        // Every third hand-over adds a timer of ten minutes. That is far beyond the one minute the
        // test waits, so a timer should leave only by a cancel.
        if (i % 3 == 0) {
            const int timer = next_seq++;
            message_loop::post(auto_ptr<message>(new tracked(timer, runs, unrun)), 600000, message::dispatcher::once,
                               &owner_objects[o], nullptr);
            timers_waiting[size_t(o)].push_back(timer);
        }
        // The owner cancelled is three further on, wrapping around, so never the one just posted
        // for: owner 14 leads to owner 1. The call is made from inside a running message, while
        // the loop is dispatching.
        if (i % 5 == 4)
            cancel_owner((o + 3) % owners);
        ++handled;
    };
    std::atomic<int> destroyed{0};
    std::vector<std::thread> threads_posting;
    for (int t = 0; t < posters; ++t)
        threads_posting.emplace_back([&, t, context = message_loop::dispatcher()] {
            for (int i = 0; i < hand_overs; ++i)
                context->post(auto_ptr<message>(new counted(destroyed, [&, t, i] { hand_over(t, i); })));
        });
    EXPECT_TRUE(message_loop::run_until(qor::callback<bool()>([&] {
                                            // Checking on every pass keeps the lists current. The
                                            // ready count is needed as well, because the last
                                            // hand-over leaves messages of its own that have not
                                            // run yet.
                                            check_runs();
                                            return handled == posters * hand_overs &&
                                                   qor::hidden::inspect_message_loop().ready == 0;
                                        }),
                                        patience_ms));
    for (std::thread& t : threads_posting)
        t.join();
    check_runs();
    EXPECT_TRUE(in_order);
    EXPECT_TRUE(exact);
    // No ready message is left by now, so these cancels must take exactly the remaining timers,
    // after which the loop holds none.
    for (int o = 0; o < owners; ++o)
        cancel_owner(o);
    EXPECT_TRUE(exact);
    EXPECT_EQ(qor::hidden::inspect_message_loop().timed, 0);
    EXPECT_EQ(destroyed.load(), posters * hand_overs);
}

// A call from another thread ends the process with a report, where it would otherwise race with the loop.
TEST(MessageLoopDeathTest, CallsFromAnotherThreadAreCheckedFailures)
{
#if QOR_THREAD_CHECKS
    // In this style the death test runs in a freshly started copy of the test program, not in a
    // mere fork, which matters for a test that uses threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each case pairs the function name expected in the report with a call that should fail when
    // made on another thread.
    const struct
    {
        const char* call;
        std::function<void()> make;
    } cases[] = {
        {"qor::message_loop::post",
         [] {
             message_loop::post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([] {})), 0,
                                message::dispatcher::immediate, nullptr, nullptr);
         }},
        {"qor::message_loop::cancel", [] { message_loop::cancel(1); }},
        {"qor::message_loop::dispatch_one", [] { message_loop::dispatch_one(0); }},
        {"qor::message_loop::acquire", [] { message_loop::acquire(); }},
    };
    // The loop has to exist, since without one these calls do nothing instead of failing.
    const message_loop loop;
    for (const auto& c : cases)
        EXPECT_DEATH(std::thread(c.make).join(),
                     std::string("Thread check failed: ") + c.call + " runs on the loop's thread only");
#else
    GTEST_SKIP() << "the thread checks are off in this build";
#endif
}

// Without a loop there is nothing to race with: the calls stay the no-ops they are, on any thread.
TEST(MessageLoopConcurrency, WithoutALoopCallsFromAnyThreadDoNothing)
{
    std::atomic<int> destroyed{0};
    std::thread([&] {
        // The call returns 0 as the id and still destroys the message it was given, which the
        // count after the join confirms.
        EXPECT_EQ(message_loop::post(auto_ptr<message>(new counted(destroyed, [] {})), 0,
                                     message::dispatcher::immediate, nullptr, nullptr),
                  0u);
        EXPECT_EQ(message_loop::cancel(1), 0);
        EXPECT_FALSE(message_loop::dispatcher());
        EXPECT_FALSE(message_loop::dispatch_one(0));
        EXPECT_EQ(message_loop::descriptor(), -1);
    }).join();
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(MessageLoopConcurrency, PostingWhileTheLoopGoesAwayLosesOnlyTheWakeUps)
{
    std::atomic<int> destroyed{0};
    std::atomic<int> posted{0};
    std::atomic<bool> stop{false};
    // Acquired by hand and not held by a local object, so that the loop can be released in the
    // middle of the test while the posters go on.
    message_loop::acquire();
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, context = message_loop::dispatcher()] {
            while (!stop.load()) {
                // The poster's own reference keeps the context alive, so posting stays possible
                // after the loop has been released.
                context->post(auto_ptr<message>(new counted(destroyed, [] {})));
                posted.fetch_add(1);
            }
        });
    }
    while (posted.load() < 1000)
        message_loop::dispatch_one(10);
    message_loop::release();
    // Waits until the total reaches 2000, to let posts go on into a context that no longer has a
    // loop.
    while (posted.load() < 2000)
        std::this_thread::yield();
    stop = true;
    // A post is counted only after it is made, so the two totals can be compared only once every
    // poster has stopped.
    for (std::thread& poster : posters)
        poster.join();
    // The last holders were the posters' copies of the context: everything is gone with them.
    EXPECT_EQ(destroyed.load(), posted.load());
}
} // namespace
