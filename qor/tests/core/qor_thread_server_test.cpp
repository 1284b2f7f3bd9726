#include "core/qor_thread_server.h"

#include "core/qor_message_loop.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace
{
using qor::auto_ptr;
using qor::message_loop;

constexpr int32_t patience_ms = 20000;

// Runs the loop until everything posted so far, from any thread, has run.
void drain_loop()
{
    bool reached = false;
    message_loop::dispatcher()->post(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&reached] { reached = true; })));
    ASSERT_TRUE(message_loop::run_until(qor::callback<bool()>([&reached] { return reached; }), patience_ms));
}

bool pump_until(const qor::callback<bool()>& done)
{
    return message_loop::run_until(done, patience_ms);
}

class probe_server : public qor::thread::server_base
{
public:
    ~probe_server() override { stop_worker_thread(); }

    std::atomic<int> starts{0};
    std::atomic<int> signals{0};
    std::atomic<int> stops{0};
    std::atomic<bool> notify_on_signal{false};
    std::atomic<bool> throw_on_signal{false};
    qor::thread::semaphore stopped{0};
    // Owner's thread only.
    int notifications = 0;
    bool notified_elsewhere = false;

private:
    void on_worker_start() override { ++starts; }
    void on_worker_signal() override
    {
        ++signals;
        if (throw_on_signal)
            qor::throw_general_exception("worker failure", QOR_LOCATION);
        if (notify_on_signal)
            notify_owner();
    }
    void on_worker_stop() override
    {
        ++stops;
        stopped.post();
    }
    void on_owner_notify() override
    {
        ++notifications;
        notified_elsewhere |= qor::thread::current_id() != owner;
    }

    const uint32_t owner = qor::thread::current_id();
};

// Destroyed without being stopped, as a server whose worker never started may be.
class unstopped_server final : public qor::thread::server_base
{
public:
    explicit unstopped_server(int& notifications) noexcept : m_notifications(notifications) {}

private:
    void on_owner_notify() override { ++m_notifications; }

    int& m_notifications;
};

class ServerBase : public testing::Test
{
protected:
    message_loop loop;
};

TEST_F(ServerBase, EachNotificationRunsOnceOnTheOwnersLoopAndServersStaySeparate)
{
    probe_server first;
    probe_server second;
    first.notify_on_signal = true;
    second.notify_on_signal = true;
    first.start_worker_thread();
    second.start_worker_thread();
    for (int i = 0; i < 3; ++i)
        first.signal_worker();
    second.signal_worker();
    first.notify_owner();
    ASSERT_TRUE(pump_until([&] { return first.notifications == 4 && second.notifications == 1; }));
    drain_loop();
    EXPECT_EQ(first.notifications, 4);
    EXPECT_EQ(second.notifications, 1);
    EXPECT_FALSE(first.notified_elsewhere || second.notified_elsewhere);
    EXPECT_EQ(first.signals.load(), 3);
    EXPECT_EQ(second.signals.load(), 1);
    first.stop_worker_thread();
    EXPECT_TRUE(first.is_stopping());
    EXPECT_EQ(first.starts.load(), 1);
    EXPECT_EQ(first.stops.load(), 1);
    EXPECT_FALSE(second.is_stopping());
}

TEST_F(ServerBase, ExceptionFromASignalEndsTheWorkerLoopAndStopStillRuns)
{
    probe_server server;
    server.throw_on_signal = true;
    server.start_worker_thread();
    for (int i = 0; i < 3; ++i)
        server.signal_worker();
    server.stopped.wait();
    EXPECT_EQ(server.signals.load(), 1);
    EXPECT_EQ(server.stops.load(), 1);
    server.stop_worker_thread();
    EXPECT_EQ(server.signals.load(), 1);
}

TEST_F(ServerBase, StopWithoutWorkerOnlyStopsAndLateNotificationsDoNothing)
{
    probe_server server;
    server.notify_owner();
    server.stop_worker_thread();
    EXPECT_TRUE(server.is_stopping());
    server.notify_owner();
    drain_loop();
    EXPECT_EQ(server.notifications, 0);
    EXPECT_EQ(server.starts.load(), 0);
    EXPECT_EQ(server.stops.load(), 0);
}

TEST_F(ServerBase, NotificationWaitingForADestroyedServerDoesNothing)
{
    int notifications = 0;
    {
        unstopped_server server(notifications);
        server.notify_owner();
    }
    drain_loop();
    EXPECT_EQ(notifications, 0);
}

TEST_F(ServerBase, FailedThreadStartRaises)
{
    probe_server server;
    qor::thread::hidden::fail_thread_start(true);
    try {
        server.start_worker_thread();
        ADD_FAILURE() << "no exception";
    } catch (const qor::general_exception& e) {
        EXPECT_EQ(e.message(), "qor::thread::try_begin failed");
    }
    qor::thread::hidden::fail_thread_start(false);
    EXPECT_EQ(server.starts.load(), 0);
}

// What the tests' workers saw; the factory is a plain function, so it reaches the state through here.
struct worker_record
{
    std::mutex lock;
    std::vector<uint32_t> ids;
    std::atomic<int> workers_made{0};
    std::atomic<int> workers_destroyed{0};
    std::atomic<int> requests_destroyed{0};
    std::atomic<int> responses_destroyed{0};
    // The request of this value waits for the gate, or until it is cancelled.
    int gated_value = -1000;
    qor::posix::event gate{qor::posix::event::manual_reset, qor::posix::event::not_signalled};
    qor::thread::semaphore gated{0};
    std::atomic<bool> gate_gave_up{false};
};
worker_record* record = nullptr;

struct request
{
    int value;
    ~request() { ++record->requests_destroyed; }
};

struct response
{
    int value;
    ~response() { ++record->responses_destroyed; }
};

using server_type = qor::thread::server<request, response>;

class test_worker final : public server_type::worker_base
{
public:
    ~test_worker() override { ++record->workers_destroyed; }

    // A negative value gets no response.
    void handle_request(auto_ptr<server_type::work_item> item) override
    {
        {
            std::lock_guard<std::mutex> hold(record->lock);
            record->ids.push_back(item->id);
        }
        const int value = item->request->value;
        if (value == record->gated_value) {
            record->gated.post();
            int waited_ms = 0;
            while (!record->gate.wait_for(5) && !is_cancelled(*item)) {
                waited_ms += 5;
                if (waited_ms > patience_ms) {
                    record->gate_gave_up = true;
                    break;
                }
            }
        }
        if (value >= 0)
            item->response.reset(new response{value * 2});
        complete(std::move(item));
    }
};

auto_ptr<server_type::worker_base> make_worker()
{
    ++record->workers_made;
    return auto_ptr<server_type::worker_base>(new test_worker);
}

struct answer
{
    int request;
    int response;
};

class ThreadServer : public testing::Test
{
protected:
    ThreadServer() { record = &m_record; }
    ~ThreadServer() override
    {
        EXPECT_FALSE(m_record.gate_gave_up.load());
        record = nullptr;
    }

    // Keeps what the callback was given; a missing response reads -1.
    server_type::completion_callback collect()
    {
        return [this](auto_ptr<request> asked, auto_ptr<response> answered) {
            answers.push_back(answer{asked ? asked->value : -1, answered ? answered->value : -1});
        };
    }
    std::vector<uint32_t> ids()
    {
        std::lock_guard<std::mutex> hold(m_record.lock);
        return m_record.ids;
    }

    message_loop loop;
    std::vector<answer> answers;

private:
    worker_record m_record;
};

TEST_F(ThreadServer, IdsStartAtOneAndGrowByOnePerPostWhateverWasCancelled)
{
    server_type server(make_worker);
    record->gated_value = 1;
    auto_ptr<qor::handle> first = server.post_request(auto_ptr<request>(new request{1}), collect());
    auto_ptr<qor::handle> cancelled = server.post_request(auto_ptr<request>(new request{2}), collect());
    auto_ptr<qor::handle> third = server.post_request(auto_ptr<request>(new request{3}), collect());
    record->gated.wait();
    cancelled.reset();
    record->gate.set();
    ASSERT_TRUE(pump_until([&] { return answers.size() == 2; }));
    auto_ptr<qor::handle> fourth = server.post_request(auto_ptr<request>(new request{4}), collect());
    ASSERT_TRUE(pump_until([&] { return answers.size() == 3; }));
    EXPECT_EQ(ids(), (std::vector<uint32_t>{1, 3, 4}));
    EXPECT_EQ(answers[2].request, 4);
    EXPECT_EQ(record->workers_made.load(), 1);
}

TEST_F(ThreadServer, AbsentResponseReachesTheCallbackAsNull)
{
    server_type server(make_worker);
    auto_ptr<qor::handle> pending = server.post_request(auto_ptr<request>(new request{-5}), collect());
    ASSERT_TRUE(pump_until([&] { return answers.size() == 1; }));
    EXPECT_EQ(answers[0].request, -5);
    EXPECT_EQ(answers[0].response, -1);
    EXPECT_EQ(record->requests_destroyed.load(), 1);
    EXPECT_EQ(record->responses_destroyed.load(), 0);
}

TEST_F(ThreadServer, LiveHandleKeepsServerAfterTheCreatorGoesAndTheLastHandleStopsIt)
{
    auto_ptr<server_type> server(new server_type(make_worker));
    record->gated_value = 7;
    auto_ptr<qor::handle> pending = server->post_request(auto_ptr<request>(new request{7}), collect());
    record->gated.wait();
    server.reset();
    record->gate.set();
    ASSERT_TRUE(pump_until([&] { return answers.size() == 1; }));
    EXPECT_EQ(answers[0].response, 14);
    EXPECT_EQ(record->workers_destroyed.load(), 0);
    pending.reset();
    EXPECT_EQ(record->workers_destroyed.load(), 1);
    drain_loop();
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(ThreadServer, ServerDestroyedWithQueuedRequestsDestroysThemUnhandledAndCallsNothing)
{
    auto_ptr<server_type> server(new server_type(make_worker));
    record->gated_value = 1;
    auto_ptr<qor::handle> running = server->post_request(auto_ptr<request>(new request{1}), collect());
    auto_ptr<qor::handle> second = server->post_request(auto_ptr<request>(new request{2}), collect());
    auto_ptr<qor::handle> third = server->post_request(auto_ptr<request>(new request{3}), collect());
    record->gated.wait();
    server.reset();
    second.reset();
    third.reset();
    // The last reference: the worker leaves the cancelled request in hand and the thread is joined.
    running.reset();
    EXPECT_EQ(record->workers_destroyed.load(), 1);
    drain_loop();
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(ids(), (std::vector<uint32_t>{1}));
    EXPECT_EQ(record->requests_destroyed.load(), 3);
    EXPECT_EQ(record->responses_destroyed.load(), 1);
}

TEST_F(ThreadServer, CallbackMayDestroyTheLastReference)
{
    auto_ptr<server_type> server(new server_type(make_worker));
    auto_ptr<qor::handle> pending;
    bool called = false;
    pending =
        server->post_request(auto_ptr<request>(new request{9}), [&](auto_ptr<request>, auto_ptr<response> answered) {
            called = answered && answered->value == 18;
            pending.reset();
        });
    server.reset();
    ASSERT_TRUE(pump_until([&] { return called; }));
    EXPECT_EQ(record->workers_destroyed.load(), 1);
    drain_loop();
}
} // namespace
