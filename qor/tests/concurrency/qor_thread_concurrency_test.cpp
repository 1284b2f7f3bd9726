/*
 * Runs the semaphore, the events, the worker-thread server and the request server with real
 * threads and checks counts, order and thread identity. In the server tests the test's own thread
 * owns the message loop, and workers' notifications and answers reach it as that thread pumps the
 * loop through pump_until, drain_loop or dispatch_one. Several tests make a race repeatable by
 * stopping a worker at a manual event called a gate; in most of these a semaphore first tells the
 * test that the worker has got there. The test then signals, cancels or stops at a known point and
 * opens the gate.
 */
#include "core/qor_message_loop.h"
#include "core/qor_thread.h"
#include "core/qor_thread_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using qor::auto_ptr;
using qor::message_loop;
using qor::posix::event;
using qor::thread::semaphore;

// Limits the pumped waits to 30 seconds; a condition that comes true earlier ends the wait at
// once.
constexpr int32_t patience_ms = 30000;

bool pump_until(const qor::callback<bool()>& done)
{
    return message_loop::run_until(done, patience_ms);
}

// Runs the loop until everything posted so far, from any thread, has run.
void drain_loop()
{
    // The marker message is posted last, so once it has run, the messages queued before it have
    // run too.
    bool reached = false;
    message_loop::dispatcher()->post(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&reached] { reached = true; })));
    // ASSERT_TRUE returns from this helper alone, so after a failure here the calling test goes on
    // to its own checks.
    ASSERT_TRUE(pump_until([&reached] { return reached; }));
}

TEST(SemaphoreConcurrency, EveryPostFromManyThreadsIsTakenOnce)
{
    constexpr int producers = 4;
    constexpr int posts_each = 2000;
    semaphore counted(0);
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < 2; ++c)
        threads.emplace_back([&] {
            // Each of the two takers waits 4 * 2000 / 2 = 4000 times, together 8000, which is the
            // number of posts. A lost post would therefore leave a taker blocked and the join
            // below waiting.
            for (int i = 0; i < producers * posts_each / 2; ++i) {
                counted.wait();
                ++taken;
            }
        });
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&] {
            for (int i = 0; i < posts_each; ++i)
                counted.post();
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(taken.load(), producers * posts_each);
}

// The events alone order the two threads' writes to a plain counter.
TEST(EventConcurrency, AutomaticEventsHandTurnsBackAndForth)
{
    constexpr int rounds = 2000;
    event ping(event::automatic_reset, event::not_signalled);
    event pong(event::automatic_reset, event::not_signalled);
    // Not atomic on purpose of the check: ping passes the counter to the other thread and pong
    // passes it back, so each round adds exactly 2 and 2000 rounds give 4000.
    int counter = 0;
    std::thread other([&] {
        for (int i = 0; i < rounds; ++i) {
            ping.wait();
            ++counter;
            pong.set();
        }
    });
    for (int i = 0; i < rounds; ++i) {
        ++counter;
        ping.set();
        pong.wait();
    }
    other.join();
    EXPECT_EQ(counter, 2 * rounds);
}

TEST(EventConcurrency, ManualEventReleasesEveryWaiterAndAutomaticOneEach)
{
    constexpr int waiters = 4;
    event manual(event::manual_reset, event::not_signalled);
    event automatic(event::automatic_reset, event::not_signalled);
    std::atomic<int> through_manual{0};
    std::atomic<int> through_automatic{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < waiters; ++i)
        threads.emplace_back([&] {
            // The manual event stays signalled once set, so a thread that arrives here after the
            // set passes as well.
            manual.wait();
            ++through_manual;
            automatic.wait();
            ++through_automatic;
        });
    manual.set();
    for (int released = 1; released <= waiters; ++released) {
        automatic.set();
        // The next set must wait until this one is consumed: an automatic event holds no count, so
        // two sets in a row could release one waiter and leave another blocked.
        while (through_automatic.load() < released)
            std::this_thread::yield();
        // One set lets exactly one waiter through.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The pause before this check gives a second waiter, wrongly released by the same set,
        // time to raise the count.
        EXPECT_EQ(through_automatic.load(), released);
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(through_manual.load(), waiters);
}

// Holds its worker at the gate, before its first wait or inside a signal.
class gated_server final : public qor::thread::server_base
{
public:
    // The worker has to end here, while the gate, the counters and the overrides it uses still
    // exist; in the base destructor they would already be gone.
    ~gated_server() override { stop_worker_thread(); }

    event gate{event::manual_reset, event::not_signalled};
    semaphore inside{0};
    // Set the hold flags and notifies_per_signal before the worker can read them, that is, before
    // start_worker_thread or the first signal.
    std::atomic<bool> hold_at_start{false};
    std::atomic<bool> hold_in_first_signal{false};
    std::atomic<int> notifies_per_signal{0};
    std::atomic<int> signals{0};
    std::atomic<int> stops{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> more_than_one_thread{false};
    // Owner's thread only.
    int notifications = 0;

private:
    void on_worker_start() override
    {
        worker = qor::thread::current_id();
        if (hold_at_start)
            gate.wait();
    }
    void on_worker_signal() override
    {
        // exchange returns the old value, so true means another call is still between this line
        // and the reset of busy at the end.
        if (busy.exchange(true))
            overlapped = true;
        if (qor::thread::current_id() != worker)
            more_than_one_thread = true;
        // Only the first signal is held. Posting inside before waiting tells the test that the
        // worker is now in the handler.
        if (++signals == 1 && hold_in_first_signal) {
            inside.post();
            gate.wait();
        }
        for (int i = 0; i < notifies_per_signal; ++i)
            notify_owner();
        busy = false;
    }
    void on_worker_stop() override { ++stops; }
    void on_owner_notify() override { ++notifications; }

    std::atomic<uint32_t> worker{0};
    std::atomic<bool> busy{false};
};

class ThreadServerConcurrency : public testing::Test
{
protected:
    message_loop loop;
};

TEST_F(ThreadServerConcurrency, SignalsBeforeTheFirstWaitAreHandledOneAfterAnotherOnOneThread)
{
    gated_server server;
    server.hold_at_start = true;
    server.notifies_per_signal = 1;
    server.start_worker_thread();
    // All three signals are sent before the gate opens. With one notification per signal, exactly
    // 3 must come back, so signals may not be merged into one.
    for (int i = 0; i < 3; ++i)
        server.signal_worker();
    server.gate.set();
    ASSERT_TRUE(pump_until([&] { return server.notifications == 3; }));
    EXPECT_EQ(server.signals.load(), 3);
    EXPECT_FALSE(server.overlapped.load());
    EXPECT_FALSE(server.more_than_one_thread.load());
}

TEST_F(ThreadServerConcurrency, StopWithPendingSignalsHandlesNoneOfThem)
{
    gated_server server;
    server.hold_in_first_signal = true;
    server.start_worker_thread();
    server.signal_worker();
    // Until the worker is known to be inside the first signal, the next two could not be counted
    // on to stay pending.
    server.inside.wait();
    server.signal_worker();
    server.signal_worker();
    // The worker finishes the signal in hand only once stopping has begun.
    std::thread opener([&] {
        // stop_worker_thread occupies the test's thread, so another thread has to open the gate.
        // Opening it before stopping has begun would let the worker take the pending signals.
        while (!server.is_stopping())
            std::this_thread::yield();
        server.gate.set();
    });
    server.stop_worker_thread();
    opener.join();
    EXPECT_EQ(server.signals.load(), 1);
    EXPECT_EQ(server.stops.load(), 1);
}

TEST_F(ThreadServerConcurrency, NotificationsArrivingAfterStopAreIgnored)
{
    gated_server server;
    server.notifies_per_signal = 200;
    server.start_worker_thread();
    server.signal_worker();
    // Some are delivered while the worker is still notifying; the rest arrive after the stop.
    ASSERT_TRUE(pump_until([&] { return server.notifications > 0; }));
    server.stop_worker_thread();
    // Nothing pumps the loop between the stop and this copy. drain_loop then runs the leftover
    // messages, and none of them may raise the count.
    const int delivered = server.notifications;
    drain_loop();
    EXPECT_EQ(server.notifications, delivered);
    EXPECT_LE(delivered, 200);
}

struct request
{
    int value;
};

struct response
{
    int value;
};

using server_type = qor::thread::server<request, response>;

// What the workers of one test saw; the factory is a plain function, so it reaches the state here.
struct worker_record
{
    std::mutex lock;
    std::vector<int> handled;
    std::atomic<uint32_t> worker_thread{0};
    std::atomic<bool> more_than_one_thread{false};
    // The tests post values from 0 upwards, so -1 holds no request. Change it before posting,
    // since the worker reads it without the lock.
    int gated_value = -1;
    event gate{event::manual_reset, event::not_signalled};
    semaphore gated{0};
};
// Points into the current fixture. Servers are locals of the test body and so are destroyed before
// the fixture clears this.
worker_record* record = nullptr;

class test_worker final : public server_type::worker_base
{
public:
    void handle_request(auto_ptr<server_type::work_item> item) override
    {
        const uint32_t self = qor::thread::current_id();
        uint32_t expected = 0;
        // The first request swaps 0 for its thread id. Later the exchange fails and loads the
        // stored id into expected, so with 7 stored, a call on thread 9 sets the flag.
        if (!record->worker_thread.compare_exchange_strong(expected, self) && expected != self)
            record->more_than_one_thread = true;
        const int value = item->request->value;
        {
            // The lock covers the push alone; held across the gate, it would block a test calling
            // handled() meanwhile.
            std::lock_guard<std::mutex> hold(record->lock);
            record->handled.push_back(value);
        }
        if (value == record->gated_value) {
            record->gated.post();
            record->gate.wait();
        }
        // Asked after the gate, so a cancellation made while the worker was held is seen; the item
        // then goes back with no response.
        if (!is_cancelled(*item))
            item->response.reset(new response{value + 1000});
        // Gives the item away, so nothing may use it afterwards.
        complete(std::move(item));
    }
};

auto_ptr<server_type::worker_base> make_worker()
{
    return auto_ptr<server_type::worker_base>(new test_worker);
}

class RequestServerConcurrency : public testing::Test
{
protected:
    RequestServerConcurrency() { record = &m_record; }
    ~RequestServerConcurrency() override { record = nullptr; }

    // The caller must keep the returned handle, because resetting it cancels the request. A
    // missing response is recorded as -1, which no real answer (1000 and up) can equal.
    auto_ptr<qor::handle> post(server_type& server, int value)
    {
        return server.post_request(auto_ptr<request>(new request{value}),
                                   [this](auto_ptr<request> asked, auto_ptr<response> answered) {
                                       answered_values.push_back(asked->value);
                                       response_values.push_back(answered ? answered->value : -1);
                                       on_owner_thread &= qor::thread::current_id() == owner;
                                   });
    }
    bool more_than_one_thread() const { return m_record.more_than_one_thread.load(); }
    std::vector<int> handled()
    {
        std::lock_guard<std::mutex> hold(m_record.lock);
        return m_record.handled;
    }

    message_loop loop;
    const uint32_t owner = qor::thread::current_id();
    std::vector<int> answered_values;
    std::vector<int> response_values;
    bool on_owner_thread = true;

private:
    worker_record m_record;
};

TEST_F(RequestServerConcurrency, RequestsRunAndAnswerInTheOrderPosted)
{
    constexpr int count = 300;
    server_type server(make_worker);
    // Keeps every handle until the end, so that no request is cancelled.
    std::vector<auto_ptr<qor::handle>> handles;
    std::vector<int> expected;
    for (int i = 0; i < count; ++i) {
        handles.push_back(post(server, i));
        expected.push_back(i);
        // Let some answers come back while requests are still being posted.
        if (i % 50 == 0)
            message_loop::dispatch_one(0);
    }
    ASSERT_TRUE(pump_until([&] { return answered_values.size() == size_t(count); }));
    EXPECT_EQ(handled(), expected);
    EXPECT_EQ(answered_values, expected);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(response_values[size_t(i)], i + 1000);
    EXPECT_TRUE(on_owner_thread);
    EXPECT_FALSE(more_than_one_thread());
}

TEST_F(RequestServerConcurrency, CancelledWhileQueuedIsNeverHandledNorAnswered)
{
    server_type server(make_worker);
    record->gated_value = 1;
    auto_ptr<qor::handle> first = post(server, 1);
    auto_ptr<qor::handle> second = post(server, 2);
    auto_ptr<qor::handle> third = post(server, 3);
    record->gated.wait();
    // Request 1 is held in the worker, so 2 is still queued when it is cancelled.
    second.reset();
    record->gate.set();
    ASSERT_TRUE(pump_until([&] { return answered_values.size() == 2; }));
    // Gives a stray answer to request 2 the chance to show up before the lists are compared.
    drain_loop();
    EXPECT_EQ(handled(), (std::vector<int>{1, 3}));
    EXPECT_EQ(answered_values, (std::vector<int>{1, 3}));
}

TEST_F(RequestServerConcurrency, CancelledWhileRunningIsFinishedButItsAnswerDropped)
{
    server_type server(make_worker);
    record->gated_value = 1;
    auto_ptr<qor::handle> first = post(server, 1);
    record->gated.wait();
    first.reset();
    record->gate.set();
    // Its answer, 1002, shows that the worker carries on after the cancelled request, which was
    // recorded as handled before the gate.
    auto_ptr<qor::handle> second = post(server, 2);
    ASSERT_TRUE(pump_until([&] { return answered_values.size() == 1; }));
    drain_loop();
    EXPECT_EQ(handled(), (std::vector<int>{1, 2}));
    EXPECT_EQ(answered_values, (std::vector<int>{2}));
    EXPECT_EQ(response_values, (std::vector<int>{1002}));
}
} // namespace
