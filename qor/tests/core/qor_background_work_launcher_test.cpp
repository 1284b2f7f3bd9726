/*
 * Checks how background_work_launcher carries a callable to a pool thread and brings its result
 * back to the launching side. A launch yields a handle; the work message stores a result, the
 * completion message makes it visible and posts the continuation, and take_result hands it over
 * once. The first group of tests uses the real message loop and thread pool, so these wait by
 * pumping the loop or by polling. The later ones pass a test_dispatcher, which holds messages
 * until the test runs them, so each stage can be stepped and inspected without timing. Small
 * counting helpers (tracked, token, probe) show when results, captures and continuations die or
 * run.
 */
#include "core/qor_background_work.h"
#include "core/qor_background_work_launcher.h"
#include "core/qor_exception.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_optional.h"
#include "qor_test_gate.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using qor::auto_ptr;
using qor::background_work_handle;
using qor::message;
using qor::message_loop;
using qor::optional;
using qor::shared_ptr;
using qor::hidden::background_work_launcher;
using namespace std::chrono_literals;

// Generous: 15 sanitized test programs share the machine.
constexpr auto patience = 10s;
// The same ten seconds as patience, as the plain millisecond count that run_until is given; change
// both together.
constexpr int32_t patience_ms = 10000;
// How long a negative check pumps for something that must not come.
constexpr int32_t settle_ms = 50;

using qor::test::gate;

// Polls from the calling thread without pumping the message loop, so it can only wait for
// something another thread brings about. A condition that depends on a completion or continuation
// needs pump_until instead.
bool eventually(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        // Tested only after done() has failed, so a condition that already holds succeeds even
        // when the deadline has passed.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A result object that counts its live instances.
struct tracked
{
    // Keeps a pointer to the counter, so the counter must outlive every instance, including one
    // still stored inside a handle.
    explicit tracked(std::atomic<int>& counter, int number = 0) : live(&counter), value(number) { live->fetch_add(1); }
    tracked(const tracked&) = delete;
    tracked& operator=(const tracked&) = delete;
    ~tracked()
    {
        // The id written next goes to a thread-local variable: a destruction on another thread
        // leaves the test thread's copy untouched, which is how a test can tell where the result
        // died.
        live->fetch_sub(1);
        destroyed_on = std::this_thread::get_id();
    }

    std::atomic<int>* live;
    int value;
    // Written by the destructor for the owner of the counter to read back.
    inline static thread_local std::thread::id destroyed_on;
};

// A captured argument that says when the work message let go of it; a moved-from one says nothing.
struct token
{
    explicit token(std::atomic<bool>& gone_flag, std::chrono::milliseconds linger_for = 0ms)
        : gone(&gone_flag), linger(linger_for)
    {
    }
    // Nulls the source's flag pointer, so of all the objects a capture is moved through, only the
    // last holder reports. Without the exchange the first moved-from temporary would already set
    // the flag.
    token(token&& other) noexcept : gone(std::exchange(other.gone, nullptr)), linger(other.linger) {}
    token(const token&) = delete;
    token& operator=(const token&) = delete;
    ~token()
    {
        if (!gone)
            return;
        // The pause comes before the store, so the flag turns true only at the very end of the
        // destruction. With 50ms, anything that runs during those 50ms still reads false.
        std::this_thread::sleep_for(linger);
        gone->store(true);
    }

    std::atomic<bool>* gone;
    std::chrono::milliseconds linger;
};

// A continuation that records that it ran and that it was deleted.
struct probe final : message
{
    // Holds pointers to the caller's counter and flag, because the message is deleted while the
    // test still wants to read them.
    probe(int& run_count, bool& deleted_flag, std::function<void()> work = {})
        : runs(&run_count), deleted(&deleted_flag), action(std::move(work))
    {
    }
    ~probe() override { *deleted = true; }
    void run() override
    {
        ++*runs;
        if (action)
            action();
    }

    int* runs;
    bool* deleted;
    std::function<void()> action;
};

// Owns the state that its probe reports to. The probe points at these fields, so a record must
// stay at its address and outlive the message made from it. The fields are plain, not atomic, as
// the continuations run and die on the thread that drives the test.
struct continuation_record
{
    int runs = 0;
    bool deleted = false;
    auto_ptr<message> make(std::function<void()> action = {})
    {
        return auto_ptr<message>(new probe(runs, deleted, std::move(action)));
    }
};

// Occupies every pool thread until destroyed, so that later submissions stay pending.
class pool_occupier
{
public:
    // A single work object is submitted once per pool thread, and each callback counts itself and
    // then blocks on the gate. With a limit of 4, four callbacks block and a fifth submission has
    // no thread to run on.
    pool_occupier()
        : m_work(qor::posix::thread_pool_work::create(qor::callback<void()>([this] {
              m_started.fetch_add(1);
              m_release.wait();
          })))
    {
        for (int32_t i = 0; i < qor::posix::hidden::thread_pool_limit(); ++i)
            m_work->submit();
    }
    ~pool_occupier() { release(); }
    // Submitting does not mean started, so a test must wait here before it relies on later work
    // staying queued.
    bool all_busy()
    {
        return eventually([this] { return m_started.load() == qor::posix::hidden::thread_pool_limit(); });
    }
    // The gate opens first so that the blocked callbacks, which use this object's members, can
    // return before the work is given up. A test may call this early and the destructor then calls
    // it again; the second pass finds an open gate and an empty pointer.
    void release()
    {
        m_release.open();
        m_work.reset();
    }

private:
    std::atomic<int32_t> m_started{0};
    gate m_release;
    auto_ptr<qor::posix::thread_pool_work> m_work;
};

class BackgroundWorkLauncher : public ::testing::Test
{
protected:
    // Each test holds the process loop for its whole duration; the matching release is in
    // TearDown.
    void SetUp() override { message_loop::acquire(); }
    void TearDown() override
    {
        // The forced failure is a process-wide switch. Clearing it here, which also happens after
        // a failed ASSERT, keeps it from leaking into the next test.
        qor::posix::hidden::fail_thread_pool_work_creation(false);
        message_loop::release();
    }

    // Runs the loop on the calling thread until done() holds. Completions and continuations are
    // delivered by that loop, so merely sleeping would never let them through.
    static bool pump_until(std::function<bool()> done)
    {
        return message_loop::run_until(qor::callback<bool()>(std::move(done)), patience_ms);
    }
};

TEST_F(BackgroundWorkLauncher, TheWorkRunsOnAPoolThreadAndItsResultComesBackOnTheLoop)
{
    std::thread::id work_thread;
    std::thread::id continuation_thread;
    optional<std::string> delivered;
    auto handle = background_work_launcher::launch(QOR_LOCATION, [&work_thread, text = std::string("abc")] {
        work_thread = std::this_thread::get_id();
        return optional<std::string>(text + text);
    });
    continuation_record continuation;
    // The lambda takes the result through the handle from inside the continuation, the earliest
    // point at which the launching side is told that there is one.
    handle->set_continuation(continuation.make([&] {
        continuation_thread = std::this_thread::get_id();
        delivered = handle->take_result();
    }));
    // Holds even if the pool thread has already finished: the completion needs the loop, and
    // nothing has pumped it yet.
    EXPECT_FALSE(handle->completed());

    ASSERT_TRUE(pump_until([&] { return continuation.runs > 0; }));
    EXPECT_TRUE(handle->completed());
    EXPECT_NE(work_thread, std::this_thread::get_id());
    EXPECT_EQ(continuation_thread, std::this_thread::get_id());
    ASSERT_TRUE(delivered.has_value());
    EXPECT_EQ(*delivered, "abcabc");
    // Taken once.
    EXPECT_FALSE(handle->take_result().has_value());
    // Pumps a little longer so that a second delivery, if there were one, would show up in the
    // count.
    message_loop::run_for(settle_ms);
    EXPECT_EQ(continuation.runs, 1);
}

TEST_F(BackgroundWorkLauncher, AContinuationInstalledBeforeOrAfterCompletionRunsOnce)
{
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "installed before completion" : "installed after completion");
        auto handle = background_work_launcher::launch(QOR_LOCATION, [] { return optional<int>(7); });
        continuation_record continuation;
        if (before) {
            handle->set_continuation(continuation.make());
        } else {
            // Without a continuation there is no run to wait for, so the handle's own state is
            // polled while the loop is pumped.
            ASSERT_TRUE(pump_until([&] { return handle->completed(); }));
            // A completion that finds no continuation posts nothing, so the next check can
            // attribute the one ready message to set_continuation.
            EXPECT_EQ(qor::hidden::inspect_message_loop().ready, 0);
            handle->set_continuation(continuation.make());
            // Already completed: posted at once, not waiting for anything more.
            EXPECT_EQ(qor::hidden::inspect_message_loop().ready, 1);
        }
        ASSERT_TRUE(pump_until([&] { return continuation.runs > 0; }));
        message_loop::run_for(settle_ms);
        EXPECT_EQ(continuation.runs, 1);
        EXPECT_TRUE(continuation.deleted);
        EXPECT_EQ(handle->take_result().value_or(0), 7);
    }
}

TEST_F(BackgroundWorkLauncher, AWorkWithoutAResultStillCompletes)
{
    std::atomic<int> live{0};
    // The work returns an empty pointer. Completion is signalled apart from the result, so the
    // continuation still runs and take_result gives back an empty pointer.
    auto handle = background_work_launcher::launch(QOR_LOCATION, [] { return auto_ptr<tracked>(); });
    continuation_record continuation;
    handle->set_continuation(continuation.make());
    ASSERT_TRUE(pump_until([&] { return continuation.runs > 0; }));
    EXPECT_FALSE(handle->take_result());
    EXPECT_EQ(live.load(), 0);
}

TEST_F(BackgroundWorkLauncher, EachLaunchGetsItsOwnResult)
{
    constexpr int launches = 32;
    std::atomic<int> live{0};
    std::vector<auto_ptr<background_work_handle<auto_ptr<tracked>>>> handles;
    // The starting -1 marks a continuation that never ran, and -2 is written by one that ran but
    // found no result, so a failure shows which of the two happened.
    std::vector<int> results(launches, -1);
    // Sized once and never grown, because each probe points into its element and a reallocation
    // would leave it dangling.
    std::vector<continuation_record> continuations(launches);
    for (int i = 0; i < launches; ++i) {
        handles.push_back(background_work_launcher::launch(
            QOR_LOCATION, [&live, i] { return auto_ptr<tracked>(new tracked(live, i * i)); }));
        // The index is captured by value and the handle looked up when the continuation runs. The
        // vector of handles may reallocate while the loop adds to it, but no continuation runs
        // before the pumping below. Launch 5 should write 25 into slot 5.
        handles.back()->set_continuation(continuations[size_t(i)].make([&, i] {
            const auto_ptr<tracked> result = handles[size_t(i)]->take_result();
            results[size_t(i)] = result ? result->value : -2;
        }));
    }
    ASSERT_TRUE(pump_until([&] {
        for (const continuation_record& c : continuations)
            if (c.runs == 0)
                return false;
        return true;
    }));
    for (int i = 0; i < launches; ++i)
        EXPECT_EQ(results[size_t(i)], i * i) << "launch " << i;
    // Each continuation held its result in a local pointer, so every tracked object was destroyed
    // when its continuation returned.
    EXPECT_EQ(live.load(), 0);
}

TEST_F(BackgroundWorkLauncher, CapturedArgumentsAreGoneBeforeTheContinuationRuns)
{
    std::atomic<bool> gone{false};
    bool gone_when_continued = false;
    // A slow destructor: were the arguments destroyed after the completion is posted, the continuation
    // would come first.
    auto handle =
        background_work_launcher::launch(QOR_LOCATION, [argument = token(gone, 50ms)] { return optional<int>(1); });
    continuation_record continuation;
    // Sampled inside the continuation: read after the pumping, the flag could have turned true in
    // the meantime and would prove nothing about the order.
    handle->set_continuation(continuation.make([&] { gone_when_continued = gone.load(); }));
    ASSERT_TRUE(pump_until([&] { return continuation.runs > 0; }));
    EXPECT_TRUE(gone_when_continued);
}

TEST_F(BackgroundWorkLauncher, AHandleDestroyedWhileTheWorkIsQueuedStopsItBeforeItComputes)
{
    pool_occupier occupier;
    // If a pool thread were still free, the launch below could start at once and the test would no
    // longer cover queued work.
    ASSERT_TRUE(occupier.all_busy());
    std::atomic<bool> computed{false};
    std::atomic<bool> arguments_gone{false};
    continuation_record continuation;
    {
        // The inner scope ends the handle's life while the work still sits behind the occupied
        // threads.
        auto handle = background_work_launcher::launch(QOR_LOCATION, [&computed, argument = token(arguments_gone)] {
            computed = true;
            return optional<int>(1);
        });
        handle->set_continuation(continuation.make());
    }
    // The installed continuation went with the handle.
    EXPECT_TRUE(continuation.deleted);
    // Frees the threads, so the queued work message gets its turn after its handle has gone.
    occupier.release();
    // The token dies with the captured callable, so this marks the point where the work message is
    // done with its captures. It must come before the checks, and before the locals captured by
    // reference go out of scope.
    ASSERT_TRUE(eventually([&] { return arguments_gone.load(); }));
    message_loop::run_for(settle_ms);
    EXPECT_FALSE(computed.load());
    EXPECT_EQ(continuation.runs, 0);
}

TEST_F(BackgroundWorkLauncher, AHandleDestroyedWhileTheWorkRunsDropsTheResult)
{
    std::atomic<int> live{0};
    std::atomic<int> made{0};
    gate started;
    gate finish;
    continuation_record continuation;
    {
        // Two gates pin the timing: started tells the test that the callable is running, and
        // finish keeps it running until the handle has been destroyed.
        auto handle = background_work_launcher::launch(QOR_LOCATION, [&] {
            started.open();
            finish.wait();
            auto_ptr<tracked> result(new tracked(live));
            made.fetch_add(1);
            return result;
        });
        handle->set_continuation(continuation.make());
        // Leaving the scope before this returns could destroy the handle while the work is still
        // queued, which is the previous test's case.
        ASSERT_TRUE(started.wait());
    }
    finish.open();
    // A live count of 0 is also true before the result exists, so made must be checked with it: 1
    // made and 0 live means created and then dropped.
    ASSERT_TRUE(eventually([&] { return made.load() == 1 && live.load() == 0; }));
    message_loop::run_for(settle_ms);
    EXPECT_EQ(continuation.runs, 0);
}

TEST_F(BackgroundWorkLauncher, DroppingTheContinuationAfterCompletion)
{
    // Cancelling keeps the handle and its result; destroying the handle takes both.
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "handle destroyed" : "continuation cancelled");
        std::atomic<int> live{0};
        auto handle =
            background_work_launcher::launch(QOR_LOCATION, [&live] { return auto_ptr<tracked>(new tracked(live, 5)); });
        continuation_record continuation;
        handle->set_continuation(continuation.make());
        // The completion runs and posts the continuation, which waits for the next window message.
        ASSERT_TRUE(pump_until([&] { return handle->completed(); }));
        // This is the state under test: the handle is completed, and its continuation is posted
        // but has not yet run.
        ASSERT_EQ(qor::hidden::inspect_message_loop().ready, 1);
        if (destroy)
            handle.reset();
        else
            handle->cancel_continuation();
        // Both ways take the posted message out of the loop at once rather than letting it run as
        // a no-op.
        EXPECT_EQ(qor::hidden::inspect_message_loop().ready, 0);
        EXPECT_TRUE(continuation.deleted);
        message_loop::run_for(settle_ms);
        EXPECT_EQ(continuation.runs, 0);
        if (destroy) {
            EXPECT_EQ(live.load(), 0);
        } else {
            // Cancelling touched only the continuation, so the object made with the value 5 is
            // still in the handle.
            const auto_ptr<tracked> result = handle->take_result();
            ASSERT_TRUE(result);
            EXPECT_EQ(result->value, 5);
        }
    }
}

TEST_F(BackgroundWorkLauncher, WithoutAPoolTheWorkRunsOnTheLoopFirst)
{
    // Must be set before the launch, which is when the work is posted and a pool is looked for.
    qor::posix::hidden::fail_thread_pool_work_creation(true);
    std::thread::id work_thread;
    auto handle = background_work_launcher::launch(QOR_LOCATION, [&work_thread] {
        work_thread = std::this_thread::get_id();
        return optional<int>(3);
    });
    continuation_record continuation;
    handle->set_continuation(continuation.make());
    ASSERT_TRUE(pump_until([&] { return continuation.runs > 0; }));
    // The test thread pumps the loop, so equal ids mean that the work ran there and not on a pool
    // thread.
    EXPECT_EQ(work_thread, std::this_thread::get_id());
    EXPECT_EQ(handle->take_result().value_or(0), 3);
}

TEST_F(BackgroundWorkLauncher, AWorkThatRaisesCompletesWithoutAResultAndIsReported)
{
    // One way of raising, with the text that the report has to contain for it.
    struct raising_case
    {
        const char* name;
        std::function<void()> raise;
        const char* expected;
    };
    const raising_case cases[] = {
        {"library exception", [] { qor::throw_general_exception("Key computation failed", QOR_LOCATION); },
         "Key computation failed"},
        {"standard exception", [] { throw std::runtime_error("no memory left"); }, "no memory left"},
        {"anything else", [] { throw 42; }, "unknown exception"},
    };
    qor_test::incident_recorder recorder;
    for (const raising_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's report, so the count of one below refers to this case alone.
        recorder.clear();
        // Kept in a variable because the same location is passed to the launch and compared with
        // the report's origin; a second QOR_LOCATION would name another line.
        const qor::location where = QOR_LOCATION;
        // The return is never reached, but it gives the lambda its optional<int> result type.
        auto handle = background_work_launcher::launch(where, [raise = c.raise] {
            raise();
            return optional<int>(1);
        });
        continuation_record continuation;
        handle->set_continuation(continuation.make());
        ASSERT_TRUE(pump_until([&] { return continuation.runs > 0; }));
        EXPECT_FALSE(handle->take_result().has_value());
        const std::vector<qor_test::logged_entry> reports = recorder.entries();
        // Stops the test on a mismatch, since the checks below index the first report.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].level, qor::incident::level::error);
        EXPECT_EQ(reports[0].origin, where.to_string().c_str());
        EXPECT_EQ(reports[0].message, "Background work failed");
        // Searched for a part rather than compared whole, so text around the expected words does
        // not matter.
        const std::string exception = reports[0].attribute("Exception");
        EXPECT_NE(exception.find(c.expected), std::string::npos) << exception;
    }
}

// Keeps what is posted to it until the test runs it; background pairs are either kept for the test to
// run by hand or given to the base class, which posts both here.
class test_dispatcher final : public message::dispatcher
{
public:
    // One queued message with what cancelling matches on. The dispatcher owns the message until it
    // is run or removed.
    struct posted
    {
        uint32_t id;
        auto_ptr<message> m;
        const void* owner;
    };
    struct pair
    {
        auto_ptr<message> work;
        auto_ptr<message> completion;
    };

    explicit test_dispatcher(bool keeps_pairs) : m_keeps_pairs(keeps_pairs) {}

    // The unnamed arguments are ignored, so messages run strictly in the order they were posted.
    uint32_t post(auto_ptr<message> m, int32_t, int32_t, const void* owner, const void*) override
    {
        queue.push_back(posted{m_next_id, std::move(m), owner});
        return m_next_id++;
    }
    int32_t cancel(uint32_t id) override
    {
        return remove([id](const posted& p) { return p.id == id; });
    }
    // A null owner cancels nothing. Without the check it would match every message posted without
    // an owner, such as the work and completion posted by the base class.
    void cancel_owner(const void* owner) override
    {
        if (owner)
            remove([owner](const posted& p) { return p.owner == owner; });
    }
    void cancel_tag(const void*) override {}
    void cancel_owner_tag(const void*, const void*) override {}
    shared_ptr<multi_thread_context> context() override { return shared_ptr<multi_thread_context>(); }
    // Kept pairs let a test choose the thread and the moment for each half; otherwise both halves
    // land in the queue through post.
    void post_background_work(auto_ptr<message> work, auto_ptr<message> completion) override
    {
        if (m_keeps_pairs)
            pairs.push_back(pair{std::move(work), std::move(completion)});
        else
            dispatcher::post_background_work(std::move(work), std::move(completion));
    }

    // Runs the queue, messages posted meanwhile included; each is deleted after its run.
    int run_queue()
    {
        int ran = 0;
        while (!queue.empty()) {
            // Taken out of the queue before it runs, so a post or cancel made from inside run
            // cannot disturb the message being run.
            posted next = std::move(queue.front());
            queue.pop_front();
            next.m->run();
            ++ran;
        }
        return ran;
    }

    std::deque<posted> queue;
    std::deque<pair> pairs;

private:
    // Moves the matches into a local vector, which destroys them only on return, when the queue is
    // whole again. A message whose destructor calls back into the dispatcher therefore does not
    // hit a half-finished loop.
    template <typename Match>
    int32_t remove(Match match)
    {
        std::vector<posted> removed;
        for (auto it = queue.begin(); it != queue.end();) {
            if (match(*it)) {
                removed.push_back(std::move(*it));
                it = queue.erase(it);
            } else {
                ++it;
            }
        }
        return int32_t(removed.size());
    }

    const bool m_keeps_pairs;
    // Counting starts at 1, so 0 is not given out until the counter wraps.
    uint32_t m_next_id = 1;
};

TEST_F(BackgroundWorkLauncher, ADispatcherCarriesThePairAndTheContinuation)
{
    const shared_ptr<test_dispatcher> target = qor::make_shared<test_dispatcher>(true);
    std::thread::id work_thread;
    auto handle = background_work_launcher::launch(
        QOR_LOCATION,
        [&work_thread] {
            work_thread = std::this_thread::get_id();
            return optional<std::string>("done");
        },
        target);
    continuation_record continuation;
    handle->set_continuation(continuation.make());
    ASSERT_EQ(target->pairs.size(), 1u);
    EXPECT_TRUE(target->queue.empty());

    test_dispatcher::pair pair = std::move(target->pairs.front());
    target->pairs.pop_front();
    // Stands in for a pool thread: it runs the work and also deletes the message there. The join
    // makes its writes visible to the test.
    std::thread worker([&pair] {
        pair.work->run();
        pair.work.reset();
    });
    worker.join();
    EXPECT_NE(work_thread, std::this_thread::get_id());
    // The work is done, yet the handle learns of it only from the completion, which the test has
    // not run so far.
    EXPECT_FALSE(handle->completed());
    pair.completion->run();
    EXPECT_TRUE(handle->completed());
    // The continuation went to the dispatcher, not to the process loop.
    EXPECT_EQ(qor::hidden::inspect_message_loop().ready, 0);
    ASSERT_EQ(target->queue.size(), 1u);
    EXPECT_EQ(target->run_queue(), 1);
    EXPECT_EQ(continuation.runs, 1);
    EXPECT_EQ(handle->take_result().value_or("none"), "done");
}

TEST_F(BackgroundWorkLauncher, TheDefaultPairPostingRunsTheWorkThenTheCompletionOnTheDispatcher)
{
    const shared_ptr<test_dispatcher> target = qor::make_shared<test_dispatcher>(false);
    std::vector<std::string> order;
    auto handle = background_work_launcher::launch(
        QOR_LOCATION,
        [&order] {
            order.push_back("work");
            return optional<int>(9);
        },
        target);
    continuation_record continuation;
    handle->set_continuation(continuation.make([&] { order.push_back("continuation"); }));
    ASSERT_EQ(target->queue.size(), 2u);
    // Neither half carries an owner, so cancelling by owner cannot remove one and leave the other.
    EXPECT_EQ(target->queue[0].owner, nullptr);
    EXPECT_EQ(target->queue[1].owner, nullptr);
    // Two were queued at the start; the completion posts the continuation while the queue is
    // running, which makes three.
    EXPECT_EQ(target->run_queue(), 3);
    EXPECT_EQ(order, std::vector<std::string>({"work", "continuation"}));
    EXPECT_EQ(handle->take_result().value_or(0), 9);
}

TEST_F(BackgroundWorkLauncher, ADestroyedHandleLeavesTheWorkAndItsCompletionWithoutEffect)
{
    // Destroyed before the work ran: it does not compute. Destroyed after: the stored result goes with
    // the handle, on the owner's thread. Either way the completion posts nothing.
    for (const bool after_work : {false, true}) {
        SCOPED_TRACE(after_work ? "after the work ran" : "before the work ran");
        const shared_ptr<test_dispatcher> target = qor::make_shared<test_dispatcher>(true);
        std::atomic<int> live{0};
        bool computed = false;
        continuation_record continuation;
        auto handle = background_work_launcher::launch(
            QOR_LOCATION,
            [&] {
                computed = true;
                return auto_ptr<tracked>(new tracked(live));
            },
            target);
        handle->set_continuation(continuation.make());
        test_dispatcher::pair pair = std::move(target->pairs.front());
        target->pairs.pop_front();
        if (after_work) {
            pair.work->run();
            EXPECT_EQ(live.load(), 1);
        }
        // Clears what an earlier destruction on this thread may have left, so the id checked below
        // can only come from this reset.
        tracked::destroyed_on = std::thread::id();
        handle.reset();
        EXPECT_EQ(live.load(), 0);
        if (after_work) {
            EXPECT_EQ(tracked::destroyed_on, std::this_thread::get_id());
        } else {
            // Runs the work message after its handle has gone; the callable must not be entered,
            // which computed shows.
            pair.work->run();
        }
        EXPECT_EQ(computed, after_work);
        pair.completion->run();
        // A completion that still reached for the continuation would have posted it here.
        EXPECT_TRUE(target->queue.empty());
        EXPECT_EQ(continuation.runs, 0);
        EXPECT_TRUE(continuation.deleted);
    }
}

TEST_F(BackgroundWorkLauncher, TheResultIsOnlyVisibleOnceTheCompletionHasRun)
{
    const shared_ptr<test_dispatcher> target = qor::make_shared<test_dispatcher>(true);
    auto handle = background_work_launcher::launch(
        QOR_LOCATION, [] { return optional<int>(1); }, target);
    test_dispatcher::pair pair = std::move(target->pairs.front());
    target->pairs.pop_front();
    pair.work->run();
    // An early take comes back empty and uses nothing up: the same call yields 1 once the
    // completion has run.
    EXPECT_FALSE(handle->take_result().has_value());
    pair.completion->run();
    EXPECT_EQ(handle->take_result().value_or(0), 1);
}

TEST_F(BackgroundWorkLauncher, ALaterContinuationReplacesOneNotYetPosted)
{
    const shared_ptr<test_dispatcher> target = qor::make_shared<test_dispatcher>(false);
    auto handle = background_work_launcher::launch(
        QOR_LOCATION, [] { return optional<int>(1); }, target);
    continuation_record first;
    continuation_record second;
    // The queue has not run yet, so neither continuation can have been posted when the second one
    // is installed.
    handle->set_continuation(first.make());
    handle->set_continuation(second.make());
    // Replacing deletes the first at once, not when the handle completes.
    EXPECT_TRUE(first.deleted);
    target->run_queue();
    EXPECT_EQ(first.runs, 0);
    EXPECT_EQ(second.runs, 1);
}
} // namespace
