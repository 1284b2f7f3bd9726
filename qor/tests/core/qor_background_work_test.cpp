/*
 * Checks the two layers that background work rests on: thread_pool_work, which runs a callback
 * once per submission, and post_background_work, which runs one message on a pool thread and then
 * its completion on the message loop. Messages write their name to a shared journal when they have
 * run and their name with a leading "~" when they are deleted, so order, thread and lifetime can
 * be read from one log. The fixture tests hold the loop from SetUp to TearDown; the lifetime tests
 * acquire and release it themselves, because releasing it is what they examine.
 */
#include "core/qor_background_work.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "qor_test_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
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
using qor::posix::thread_pool_work;
using namespace std::chrono_literals;

// Generous: 15 sanitized test programs share the machine.
constexpr auto patience = 10s;
// Equals patience, as the millisecond count that run_until is given.
constexpr int32_t patience_ms = 10000;

using qor::test::gate;

// Thread-safe log of what ran where.
class journal
{
public:
    // The entry and its thread id are added under one lock, so equal indexes in the two vectors
    // belong together even when a pool thread and the loop thread log at the same time.
    void add(std::string entry)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_entries.push_back(std::move(entry));
        m_threads.push_back(std::this_thread::get_id());
    }
    // Returns a copy, so a test can walk through it while other threads go on logging.
    std::vector<std::string> entries()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_entries;
    }
    // Gives the thread of the first matching entry, or a default id when there is none. Names
    // should differ within a test to keep the answer clear.
    std::thread::id thread_of(const std::string& entry)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i] == entry)
                return m_threads[i];
        return std::thread::id();
    }
    // No running thread has the default id, so that id can stand for an absent entry.
    bool has(const std::string& entry) { return thread_of(entry) != std::thread::id(); }

private:
    std::mutex m_lock;
    std::vector<std::string> m_entries;
    std::vector<std::thread::id> m_threads;
};

// One destroyed on another thread tells the loop behind `told` after its entry, so that a wait for it wakes.
struct journaled final : message
{
    journaled(journal& sink, std::string label, std::function<void()> work,
              shared_ptr<message::dispatcher::multi_thread_context> tell)
        : log(&sink), name(std::move(label)), action(std::move(work)), told(std::move(tell))
    {
    }
    // Deletion may happen on a pool thread, where a plain log entry would not wake a loop that is
    // waiting for it. With no context given, only the entry is written.
    ~journaled() override
    {
        log->add("~" + name);
        if (told)
            qor::test::run_on_loop(told);
    }
    // Logs after the action, so an entry means that the action has finished and not merely begun.
    void run() override
    {
        if (action)
            action();
        log->add(name);
    }

    journal* log;
    std::string name;
    std::function<void()> action;
    shared_ptr<message::dispatcher::multi_thread_context> told;
};

auto_ptr<message> make(journal& log, std::string name, std::function<void()> action = {},
                       shared_ptr<message::dispatcher::multi_thread_context> told = {})
{
    return auto_ptr<message>(new journaled(log, std::move(name), std::move(action), std::move(told)));
}

// Occupies every pool thread until released, so that later submissions stay pending.
class pool_occupier
{
public:
    // Submits one blocking callback per pool thread; each counts itself before it waits, so
    // all_busy can tell started ones from merely queued ones.
    pool_occupier()
        : m_work(thread_pool_work::create(qor::callback<void()>([this] {
              m_started.fetch_add(1);
              m_release.wait();
          })))
    {
        for (int32_t i = 0; i < qor::posix::hidden::thread_pool_limit(); ++i)
            m_work->submit();
    }
    // The gate has to open before the work is reset, so that the callbacks waiting in it can
    // return.
    ~pool_occupier()
    {
        m_release.open();
        m_work.reset();
    }
    bool all_busy()
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (m_started.load() < qor::posix::hidden::thread_pool_limit()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

private:
    std::atomic<int32_t> m_started{0};
    gate m_release;
    auto_ptr<thread_pool_work> m_work;
};

TEST(ThreadPoolWork, EverySubmissionRunsOnce)
{
    std::atomic<int> runs{0};
    auto_ptr<thread_pool_work> work = thread_pool_work::create(qor::callback<void()>([&] { runs.fetch_add(1); }));
    ASSERT_TRUE(work);
    // Twenty more than can run at once, so some submissions must queue: with a limit of 4, 24 are
    // submitted and 24 runs expected.
    const int submissions = qor::posix::hidden::thread_pool_limit() + 20;
    for (int i = 0; i < submissions; ++i)
        work->submit();
    // Passing false keeps the queued submissions, so this returns after all of them have run and
    // the count is final.
    work->wait_for_callbacks(false);
    EXPECT_EQ(runs.load(), submissions);
    EXPECT_EQ(work->pending(), 0);
    EXPECT_GE(qor::posix::hidden::thread_pool_limit(), 4);
}

TEST(ThreadPoolWork, WaitingWithCancelDropsPendingAndWaitsForRunning)
{
    const int32_t limit = qor::posix::hidden::thread_pool_limit();
    std::atomic<int32_t> started{0};
    std::atomic<int32_t> finished{0};
    gate release;
    // Each callback counts itself on both sides of the gate, which separates those that started
    // from those that ended.
    auto_ptr<thread_pool_work> work = thread_pool_work::create(qor::callback<void()>([&] {
        started.fetch_add(1);
        release.wait();
        finished.fetch_add(1);
    }));
    for (int32_t i = 0; i < limit + 3; ++i)
        work->submit();
    // One deadline serves both polling loops below.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (started.load() < limit && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(started.load(), limit);
    EXPECT_EQ(work->pending(), 3);

    std::atomic<bool> waited{false};
    // Waits on a thread of its own, since the call blocks until the running callbacks return and
    // this thread is the one that opens the gate.
    std::thread waiter([&] {
        work->wait_for_callbacks(true);
        waited = true;
    });
    // The pending count falls to 0 while the gate is still shut, so the dropping does not wait for
    // the running callbacks.
    while (work->pending() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(work->pending(), 0);
    // The running ones still hold the waiter.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(waited.load());
    release.open();
    waiter.join();
    // With a limit of 4, seven are submitted, three dropped and four run to their end.
    EXPECT_EQ(finished.load(), limit);
    EXPECT_EQ(started.load(), limit);
}

class BackgroundWork : public ::testing::Test
{
protected:
    void SetUp() override { message_loop::acquire(); }
    void TearDown() override
    {
        // Turns pool creation back on whatever the test did, as the switch outlives the fixture.
        qor::posix::hidden::fail_thread_pool_work_creation(false);
        message_loop::release();
    }

    bool pump_until(std::function<bool()> done)
    {
        return message_loop::run_until(qor::callback<bool()>(std::move(done)), patience_ms);
    }

    // A fixture member, so it is destroyed only after TearDown has released the loop and messages
    // deleted by that release can still log.
    journal log;
};

TEST_F(BackgroundWork, WorkRunsOnAPoolThreadAndItsCompletionOnTheLoop)
{
    // The work message goes on its pool thread after its completion has been posted.
    message_loop::post_background_work(make(log, "work", {}, message_loop::dispatcher()), make(log, "completion"));
    ASSERT_TRUE(pump_until([this] { return log.has("completion"); }));
    const std::vector<std::string> entries = log.entries();
    // At least two and not exactly two: the deletion of the work on its pool thread may be logged
    // before or after the completion runs.
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0], "work");
    EXPECT_NE(log.thread_of("work"), std::this_thread::get_id());
    EXPECT_EQ(log.thread_of("completion"), std::this_thread::get_id());
    // Both messages must also be deleted. The context given to the work wakes the loop when that
    // happens on the pool thread.
    ASSERT_TRUE(pump_until([this] { return log.has("~work") && log.has("~completion"); }));
}

TEST_F(BackgroundWork, WorksPostedTogetherRunInParallel)
{
    constexpr int32_t works = 3;
    std::atomic<int32_t> arrived{0};
    std::atomic<int32_t> met{0};
    gate all_arrived;
    for (int32_t i = 0; i < works; ++i) {
        message_loop::post_background_work(make(log, "work " + std::to_string(i),
                                                [&] {
                                                    // fetch_add returns the count before the addition,
                                                    // so the third arrival sees 2 + 1 == 3 and opens the
                                                    // gate. Were the works run one after another, the
                                                    // first would wait with nobody left to open it.
                                                    if (arrived.fetch_add(1) + 1 == works)
                                                        all_arrived.open();
                                                    if (all_arrived.wait())
                                                        met.fetch_add(1);
                                                }),
                                           make(log, "completion " + std::to_string(i)));
    }
    ASSERT_TRUE(
        pump_until([this] { return log.has("completion 0") && log.has("completion 1") && log.has("completion 2"); }));
    EXPECT_EQ(met.load(), works);
}

TEST_F(BackgroundWork, CompletionsComeBackInTheOrderTheWorksFinish)
{
    // The slow work cannot end until the quick completion has run, so the pair posted second has
    // to overtake the first.
    gate second_done;
    message_loop::post_background_work(make(log, "slow work", [&] { second_done.wait(); }),
                                       make(log, "slow completion"));
    message_loop::post_background_work(make(log, "quick work"),
                                       make(log, "quick completion", [&] { second_done.open(); }));
    ASSERT_TRUE(pump_until([this] { return log.has("slow completion"); }));
    // Only completions are compared, because the works and deletions are logged from several
    // threads and may fall in between.
    std::vector<std::string> completions;
    for (const std::string& entry : log.entries())
        if (entry == "slow completion" || entry == "quick completion")
            completions.push_back(entry);
    EXPECT_EQ(completions, std::vector<std::string>({"quick completion", "slow completion"}));
}

TEST_F(BackgroundWork, WithoutAPoolBothRunOnTheLoopInPostingOrder)
{
    qor::posix::hidden::fail_thread_pool_work_creation(true);
    // Ordinary messages on either side show that the pair keeps its place in the queue when it
    // falls back to the loop.
    message_loop::post(make(log, "before"), 0, message::dispatcher::immediate, nullptr, nullptr);
    message_loop::post_background_work(make(log, "work"), make(log, "completion"));
    message_loop::post(make(log, "after"), 0, message::dispatcher::immediate, nullptr, nullptr);
    ASSERT_TRUE(pump_until([this] { return log.has("after"); }));
    std::vector<std::string> runs;
    // Leaves out the deletion entries, so that only the order of the runs is compared.
    for (const std::string& entry : log.entries())
        if (entry[0] != '~')
            runs.push_back(entry);
    EXPECT_EQ(runs, std::vector<std::string>({"before", "work", "completion", "after"}));
    EXPECT_EQ(log.thread_of("work"), std::this_thread::get_id());

    // The next post tries the pool again.
    qor::posix::hidden::fail_thread_pool_work_creation(false);
    message_loop::post_background_work(make(log, "pooled work"), make(log, "pooled completion"));
    ASSERT_TRUE(pump_until([this] { return log.has("pooled completion"); }));
    EXPECT_NE(log.thread_of("pooled work"), std::this_thread::get_id());
}

TEST(BackgroundWorkLifetime, WorkNotStartedWhenTheLoopGoesNeverRuns)
{
    journal log;
    {
        // With every pool thread held, the work posted below is sure to be still queued when the
        // loop is released.
        pool_occupier occupier;
        ASSERT_TRUE(occupier.all_busy());
        message_loop::acquire();
        message_loop::post_background_work(make(log, "work"), make(log, "completion"));
        message_loop::release();
        // Release deletes both messages before it returns, the work first, and runs neither.
        EXPECT_EQ(log.entries(), std::vector<std::string>({"~work", "~completion"}));
    }
    // Checked once more after the occupier has freed the pool threads, when a submission left
    // behind would have had its chance to run.
    EXPECT_FALSE(log.has("work"));
    EXPECT_FALSE(log.has("completion"));
}

TEST(BackgroundWorkLifetime, ReleaseWaitsForRunningWork)
{
    journal log;
    gate started;
    gate release;
    message_loop::acquire();
    message_loop::post_background_work(make(log, "work",
                                            [&] {
                                                started.open();
                                                release.wait();
                                            }),
                                       make(log, "completion"));
    // Makes sure the work is running and not just queued, as queued work is dropped by the
    // release.
    ASSERT_TRUE(started.wait());
    // The release below blocks this thread, so another one has to open the gate. The short delay
    // gives the release time to begin while the work is still held.
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        release.open();
    });
    message_loop::release();
    opener.join();
    // The work finished before the loop was gone; its completion was handed over but never ran.
    EXPECT_EQ(log.entries(), std::vector<std::string>({"work", "~work", "~completion"}));
}
} // namespace
