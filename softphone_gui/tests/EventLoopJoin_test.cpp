// The message loop inside Qt's event loop: posted, delayed and cross-thread messages run between Qt's own events.
#include "EventLoopJoin.h"
#include "core/qor_message_loop.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

qor::auto_ptr<qor::message> messageOf(qor::callback<void()> work)
{
    return qor::make_fun_message(QOR_LOCATION, std::move(work));
}

// A Qt application, the message loop and their join; the Qt loop ends after the time given to `run`.
class EventLoopJoinTest : public ::testing::Test
{
protected:
    void run(int milliseconds)
    {
        QTimer::singleShot(milliseconds, &m_application, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
    }

    int m_argc = 1;
    char m_name[16] = "join_test";
    char* m_argv[2] = {m_name, nullptr};
    QCoreApplication m_application{m_argc, m_argv};
    qor::message_loop m_loop;
    EventLoopJoin m_join;
};

TEST_F(EventLoopJoinTest, MessagesRunBetweenQtsOwnEvents)
{
    // A message posted from a Qt slot runs once the slot has returned.
    std::vector<std::string> order;
    QTimer::singleShot(0, &m_application, [&] {
        qor::message_loop::post_callback(qor::callback<void()>([&] { order.push_back("message"); }), nullptr, nullptr);
        order.push_back("slot returns");
    });
    // A delayed message runs while the Qt loop waits.
    const Clock::time_point start = Clock::now();
    Clock::duration delayed{};
    qor::message_loop::post(messageOf(qor::callback<void()>([&] { delayed = Clock::now() - start; })), 10, 1, nullptr,
                            nullptr);
    run(300);
    EXPECT_EQ(order, (std::vector<std::string>{"slot returns", "message"}));
    EXPECT_GE(delayed, std::chrono::milliseconds(10));
    EXPECT_LT(delayed, std::chrono::milliseconds(250));
}

TEST_F(EventLoopJoinTest, ABurstOfMessagesLeavesQtTimersFiring)
{
    constexpr int burst = 1000;
    int done = 0;
    int ticksDuringBurst = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (done > 0 && done < burst)
            ++ticksDuringBurst;
    });
    timer.start();
    for (int i = 0; i < burst; ++i)
        qor::message_loop::post_callback(qor::callback<void()>([&] {
                                             // Each message takes a little time, as real work does.
                                             const Clock::time_point until =
                                                 Clock::now() + std::chrono::microseconds(50);
                                             while (Clock::now() < until) {
                                             }
                                             ++done;
                                         }),
                                         nullptr, nullptr);
    run(1500);
    EXPECT_EQ(done, burst);
    EXPECT_GE(ticksDuringBurst, 10);
}

TEST_F(EventLoopJoinTest, AMessageFromAnotherThreadWakesTheQtLoop)
{
    const qor::shared_ptr<qor::message::dispatcher::multi_thread_context> dispatcher = qor::message_loop::dispatcher();
    std::atomic<int64_t> postedAt{0};
    int64_t ranAt = 0;
    const std::thread::id mainThread = std::this_thread::get_id();
    bool onMainThread = false;
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        postedAt = Clock::now().time_since_epoch().count();
        dispatcher->post(messageOf(qor::callback<void()>([&] {
            ranAt = Clock::now().time_since_epoch().count();
            onMainThread = std::this_thread::get_id() == mainThread;
        })));
    });
    run(500);
    other.join();
    ASSERT_NE(ranAt, 0);
    EXPECT_TRUE(onMainThread);
    EXPECT_LT(Clock::duration(ranAt - postedAt.load()), std::chrono::milliseconds(50));
}
} // namespace
