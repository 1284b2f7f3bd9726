/*
 * Drives the message dispatcher of a low-latency socket group from the test's own thread, with a
 * clock the test sets instead of real time. Messages that log their run, end and destruction go
 * through a ring for immediate work, a set of timers, or the context that other threads use. One
 * dispatch call runs at most one of them here and returns how many milliseconds the caller may
 * wait. The tests then read the shared log for order and lifetime. Two tests at the end do without
 * the fixture: one checks calls from a foreign thread, the other a group whose thread cannot
 * start.
 */
#include "core/qor_background_work.h"
#include "core/qor_exception.h"
#include "core/qor_message.h"
#include "core/qor_thread.h"
#include "qor_net_socket_group_platform.h"
#include "qor_test_dispatcher.h"
#include "qor_test_reports.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

namespace
{
using qor::auto_ptr;
using qor::message;
using dispatcher_type = qor::network::low_latency::platform::socket_group_manager::shared::message_dispatcher;
using log_type = std::vector<std::string>;

constexpr int32_t immediate = message::dispatcher::immediate;
constexpr int32_t once = message::dispatcher::once;
constexpr int32_t repeating = message::dispatcher::repeating;

// Leaves a trace of its life in the log: the name when it starts, the name with " done" when it
// ends, and "~" plus the name when it is destroyed. An action that throws skips the " done" entry,
// so the log tells a broken run from a finished one.
struct step final : message
{
    step(log_type& sink, std::string label, std::function<void()> work = {})
        : log(&sink), name(std::move(label)), action(std::move(work))
    {
    }
    ~step() override { log->push_back("~" + name); }
    void run() override
    {
        log->push_back(name);
        if (action)
            action();
        log->push_back(name + " done");
    }

    // Not owned. The log must outlive the message, because the destructor still writes to it.
    log_type* log;
    std::string name;
    std::function<void()> action;
};

// A dispatcher on a clock the test sets, with the eventfd that its context writes.
class GroupDispatcher : public ::testing::Test
{
protected:
    GroupDispatcher()
    {
        // Non-blocking, so that wakes() returns at once when nothing was written.
        wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        // The dispatcher gets a duplicate with its own descriptor number, while both refer to the
        // same counter. The test can therefore read what the context wrote and close its own end
        // separately.
        dispatcher.reset(new dispatcher_type(::dup(wake)));
    }
    ~GroupDispatcher() override
    {
        // Destroying the dispatcher destroys the messages still in it, and these append to the
        // log, so this comes while the log is alive.
        dispatcher.reset();
        ::close(wake);
    }

    uint32_t post(const std::string& name, int32_t delay = 0, int32_t mode = immediate, const void* owner = nullptr,
                  const void* tag = nullptr, std::function<void()> action = {})
    {
        // The returned id is what cancel() takes. With the defaults the message goes to the ring,
        // without owner or tag.
        return dispatcher->post(auto_ptr<message>(new step(log, name, std::move(action))), delay, mode, owner, tag);
    }
    // The names that ran, in order, leaving out the end and destruction entries.
    std::vector<std::string> runs() const
    {
        std::vector<std::string> out;
        for (const std::string& e : log)
            if (e[0] != '~' && e.find(" done") == std::string::npos)
                out.push_back(e);
        return out;
    }
    uint64_t wakes() const
    {
        // Reading an eventfd returns the sum of the writes since the last read and sets it back to
        // zero. Two wake-ups in a row would thus read as 2, and a second read without a new write
        // fails and gives 0.
        uint64_t value = 0;
        return ::read(wake, &value, sizeof value) == ssize_t(sizeof value) ? value : 0;
    }

    // Sets the clock to the milliseconds since the dispatcher was made, also back.
    void at(int64_t milliseconds) { clock.pass(std::chrono::milliseconds(milliseconds) - clock.elapsed()); }

    qor::test::manual_clock clock;
    int wake = -1;
    log_type log;
    auto_ptr<dispatcher_type> dispatcher;
};

TEST_F(GroupDispatcher, ImmediateMessagesGetIdsInOrderAndRunOnePerStep)
{
    EXPECT_EQ(post("a"), 1u);
    EXPECT_EQ(post("b"), 2u);
    EXPECT_EQ(post("c"), 3u);
    // The result is 0 while the ring still holds something: after "a" and "b" there is more to do,
    // after "c" the idle wait of 1000 ms is returned.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(dispatcher->dispatch(), i < 2 ? 0u : 1000u);
    EXPECT_EQ(runs(), (std::vector<std::string>{"a", "b", "c"}));
    // The message is already destroyed when dispatch returns, not at the next step.
    EXPECT_EQ(log.back(), "~c");
}

TEST_F(GroupDispatcher, IdsSkipZeroOnWrapAround)
{
    // Puts the counter on its last value, so that the second post has to wrap. Id 0 is left out,
    // which lets 0 stand for no message: cancel(0) finds nothing and both messages stay queued.
    dispatcher->set_next_id(0xFFFFFFFF);
    EXPECT_EQ(post("last"), 0xFFFFFFFFu);
    EXPECT_EQ(post("first again"), 1u);
    EXPECT_EQ(dispatcher->cancel(0), 0);
    EXPECT_EQ(dispatcher->queued(), 2);
}

TEST_F(GroupDispatcher, TimersDueTogetherRunFirstPostedFirst)
{
    post("a", 10, once);
    post("b", 10, once);
    post("c", 5, once);
    // At 10 ms all three are due. "c" was due at 5 and goes first although it was posted last; "a"
    // and "b" share the due time 10 and keep their posting order.
    at(10);
    dispatcher->dispatch();
    dispatcher->dispatch();
    dispatcher->dispatch();
    EXPECT_EQ(runs(), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(dispatcher->timers(), 0);
}

TEST_F(GroupDispatcher, RingAndTimersTakeTurnsAtGoingFirst)
{
    // With a delay of 0 the timer is due at once, so both sources are ready and the order shows
    // which one is asked first.
    post("timer", 0, once);
    post("queued");
    dispatcher->dispatch();
    EXPECT_EQ(runs(), (std::vector<std::string>{"queued"}));
    dispatcher->dispatch();
    EXPECT_EQ(runs(), (std::vector<std::string>{"queued", "timer"}));

    // Two steps have passed, one for each source, so the turn is back at the ring. A ring that is
    // never empty thus cannot hold back a due timer for good.
    post("timer 2", 0, once);
    post("queued 2");
    // The ring goes first again.
    dispatcher->dispatch();
    EXPECT_EQ(runs().back(), "queued 2");
    dispatcher->dispatch();
    EXPECT_EQ(runs().back(), "timer 2");
}

TEST_F(GroupDispatcher, APeriodicMessageIsRearmedFromWhenItRan)
{
    post("tick", 20, repeating);
    // The tick was due at 20 and runs late at 45. Its next time is 45 + 20 = 65, not 40 or 60, so
    // missed periods are not made up. At 64 there is 1 ms left and nothing runs.
    at(45);
    EXPECT_EQ(dispatcher->dispatch(), 20u);
    at(64);
    EXPECT_EQ(dispatcher->dispatch(), 1u);
    EXPECT_EQ(runs().size(), 1u);
    at(65);
    dispatcher->dispatch();
    EXPECT_EQ(runs().size(), 2u);
    EXPECT_EQ(dispatcher->timers(), 1);
}

TEST_F(GroupDispatcher, TimeoutsFollowTheRingAndTheEarliestTimer)
{
    EXPECT_EQ(dispatcher->dispatch(), 1000u);
    post("later", 3, once);
    // The wait is cut to the 3 ms that remain until the timer is due.
    EXPECT_EQ(dispatcher->dispatch(), 3u);
    post("queued 1");
    post("queued 2");
    // Runs "queued 1" and returns 0 because "queued 2" is left. The next call empties the ring,
    // and the timer decides the wait again.
    EXPECT_EQ(dispatcher->dispatch(), 0u);
    EXPECT_EQ(dispatcher->dispatch(), 3u);
    at(10);
    dispatcher->dispatch();
    EXPECT_EQ(dispatcher->dispatch(), 1000u);
    EXPECT_EQ(runs(), (std::vector<std::string>{"queued 1", "queued 2", "later"}));
}

TEST_F(GroupDispatcher, CancelRemovesFromTheRingOrMarksTimersLazily)
{
    const uint32_t queued = post("queued");
    const uint32_t late = post("late", 50, once);
    const uint32_t early = post("early", 10, once);
    EXPECT_EQ(dispatcher->cancel(queued), 1);
    EXPECT_EQ(dispatcher->queued(), 0);
    // Marked only: the entry below the top keeps its place and its message.
    EXPECT_EQ(dispatcher->cancel(late), 1);
    EXPECT_EQ(dispatcher->timers(), 2);
    EXPECT_EQ(log, (log_type{"~queued"}));
    // The timer is still counted, but it is already marked, so a second cancel reports that
    // nothing was cancelled.
    EXPECT_EQ(dispatcher->cancel(late), 0);
    // Cancelling the top pops it and the marked one under it.
    EXPECT_EQ(dispatcher->cancel(early), 1);
    EXPECT_EQ(dispatcher->timers(), 0);
    EXPECT_EQ(log, (log_type{"~queued", "~early", "~late"}));
    EXPECT_EQ(dispatcher->dispatch(), 1000u);
}

TEST_F(GroupDispatcher, CancelByOwnerAndTag)
{
    int owner_a = 0;
    int owner_b = 0;
    int tag_x = 0;
    post("a-x", 0, immediate, &owner_a, &tag_x);
    post("a", 5, once, &owner_a);
    post("b-x", 5, once, &owner_b, &tag_x);
    post("b", 0, immediate, &owner_b);
    // A null owner or tag matches nothing, even though "a" and "b" were posted without a tag. If
    // null were taken as a value to compare with, these four calls would remove messages.
    dispatcher->cancel_owner(nullptr);
    dispatcher->cancel_tag(nullptr);
    dispatcher->cancel_owner_tag(nullptr, &tag_x);
    dispatcher->cancel_owner_tag(&owner_a, nullptr);
    EXPECT_EQ(dispatcher->queued(), 2);
    EXPECT_EQ(dispatcher->timers(), 2);
    // The pair removes "b-x", the tag then "a-x" from the ring, and the owner at last the timer
    // "a". Both timers are due at 5 with "a" in front, so the marked "b-x" leaves the count when
    // "a" does.
    dispatcher->cancel_owner_tag(&owner_b, &tag_x);
    dispatcher->cancel_tag(&tag_x);
    dispatcher->cancel_owner(&owner_a);
    EXPECT_EQ(dispatcher->queued(), 1);
    EXPECT_EQ(dispatcher->timers(), 0);
    at(5);
    dispatcher->dispatch();
    EXPECT_EQ(runs(), (std::vector<std::string>{"b"}));
}

TEST_F(GroupDispatcher, TheSeventeenthEntryGrowsTheRingInOrder)
{
    // Nothing is dispatched before the twentieth post, so the ring has to hold 20 entries at once
    // and keep their order while it grows.
    for (int i = 0; i < 20; ++i)
        post(std::to_string(i));
    for (int i = 0; i < 20; ++i)
        dispatcher->dispatch();
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i)
        expected.push_back(std::to_string(i));
    EXPECT_EQ(runs(), expected);
}

TEST_F(GroupDispatcher, TheContextWakesOncePerEmptyToNonEmptyTransition)
{
    const auto context = dispatcher->context();
    // The first post finds the context's list empty and writes the eventfd; the second adds to a
    // list whose wake-up is still pending and writes nothing.
    context->post(auto_ptr<message>(new step(log, "x")));
    context->post(auto_ptr<message>(new step(log, "y")));
    EXPECT_EQ(wakes(), 1u);
    // Empties the context's list into the ring, so the post of "z" is again a first one and wakes
    // once more.
    dispatcher->take_posted();
    context->post(auto_ptr<message>(new step(log, "z")));
    EXPECT_EQ(wakes(), 1u);
    dispatcher->take_posted();
    EXPECT_EQ(dispatcher->queued(), 3);
    // Taken-over messages belong to the context, so they can be cancelled by it.
    const uint32_t mine = post("mine");
    // The three taken-over messages used up the ids 1 to 3, from the same sequence as direct
    // posts.
    EXPECT_EQ(mine, 4u);
    dispatcher->cancel_owner(context.get());
    dispatcher->dispatch();
    EXPECT_EQ(runs(), (std::vector<std::string>{"mine"}));
}

TEST_F(GroupDispatcher, AnExceptionInAMessageIsReportedAndTheStepGoesOn)
{
    qor::test::report_capture capture;
    post("raises", 0, immediate, nullptr, nullptr,
         [] { qor::throw_general_exception("broken on purpose", QOR_LOCATION); });
    // Throws an int, which is no exception object, to reach the handler for unknown exceptions.
    // With a period of 0 it is due again at once, hence the second result of 0.
    post("tick", 0, repeating, nullptr, nullptr, [] { throw 7; });
    EXPECT_EQ(dispatcher->dispatch(), 0u);
    EXPECT_EQ(dispatcher->dispatch(), 0u);
    const std::vector<qor::test::captured_report> reports = capture.reports();
    ASSERT_EQ(reports.size(), 2u);
    const std::string origin =
        "qor::network::low_latency::platform::socket_group_manager::shared::message_dispatcher::dispatch\n";
    EXPECT_EQ(reports[0].level, qor::incident::level::error);
    EXPECT_EQ(reports[0].text, origin + "Ignoring unhandled exception.");
    EXPECT_NE(reports[0].attribute("What").find("broken on purpose"), std::string::npos);
    EXPECT_EQ(reports[1].text, origin + "Ignoring unknown unhandled exception.");
    // The message that raised is gone; the periodic one stays armed.
    EXPECT_EQ(log[1], "~raises");
    EXPECT_EQ(dispatcher->timers(), 1);
}

TEST_F(GroupDispatcher, AClockThatGoesBackRunsNothingAndKeepsTheLastReading)
{
    qor::test::report_capture capture;
    at(10);
    // Makes 10 ms the last reading of the dispatcher, against which the next one is compared.
    dispatcher->dispatch();
    post("queued");
    at(5);
    EXPECT_EQ(dispatcher->dispatch(), 0u);
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_NE(capture.reports()[0].attribute("What").find("current_monotonic_time < _last_monotonic_time"),
              std::string::npos);
    EXPECT_TRUE(runs().empty());
    // A reading equal to the last one is accepted. Had the reading of 5 been stored, or the
    // message dropped, this step would show it.
    at(10);
    dispatcher->dispatch();
    EXPECT_EQ(runs(), (std::vector<std::string>{"queued"}));
}

TEST_F(GroupDispatcher, APeriodicMessageThatCancelsItselfIsDestroyedAfterItsRun)
{
    uint32_t id = 0;
    // The id is captured by reference because it is known only after post returns, and the action
    // runs later, inside dispatch. Cancelling a running message counts as a success, but its
    // destruction waits until run() has returned.
    id = post("tick", 10, repeating, nullptr, nullptr, [&] { EXPECT_EQ(dispatcher->cancel(id), 1); });
    at(10);
    dispatcher->dispatch();
    EXPECT_EQ(log, (log_type{"tick", "tick done", "~tick"}));
    EXPECT_EQ(dispatcher->timers(), 0);
}

TEST_F(GroupDispatcher, WithoutAPoolBackgroundWorkRunsHereWorkFirst)
{
    // Makes the creation of pool work fail for the next call. It is switched back right after,
    // before a check could leave the function.
    qor::posix::hidden::fail_thread_pool_work_creation(true);
    dispatcher->post_background_work(auto_ptr<message>(new step(log, "work")),
                                     auto_ptr<message>(new step(log, "done")));
    qor::posix::hidden::fail_thread_pool_work_creation(false);
    EXPECT_EQ(dispatcher->queued(), 2);
    // Both messages landed in this dispatcher's ring, so the order of posting keeps the work ahead
    // of its completion.
    dispatcher->dispatch();
    dispatcher->dispatch();
    EXPECT_EQ(runs(), (std::vector<std::string>{"work", "done"}));
}

TEST_F(GroupDispatcher, WhatIsLeftIsDestroyedUnrunWithTheDispatcher)
{
    post("queued");
    post("timer", 10, once);
    // Stays in the context's list, as take_posted is not called. The three log entries are thus
    // the destructions from the ring, the timers and the context.
    dispatcher->context()->post(auto_ptr<message>(new step(log, "posted")));
    dispatcher.reset();
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(log.size(), 3u);
}
} // namespace

namespace
{
// Another thread reaches the dispatcher through its context alone; any other call from there ends the process.
TEST(GroupDispatcherDeathTest, CallsFromAnotherThreadAreCheckedFailures)
{
#if QOR_THREAD_CHECKS
    // The statements under test start threads. In this style the child process runs the test
    // binary anew up to the death statement, instead of going on from a fork of a process that may
    // have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    auto_ptr<dispatcher_type> dispatcher(new dispatcher_type(::dup(wake)));
    log_type log;
    // The join comes first, so the message is in the context's list before this thread takes it
    // over.
    std::thread([&] { dispatcher->context()->post(auto_ptr<message>(new step(log, "through the context"))); }).join();
    dispatcher->take_posted();
    EXPECT_EQ(dispatcher->queued(), 1);
    EXPECT_DEATH(std::thread([&] {
                     dispatcher->post(auto_ptr<message>(new step(log, "posted")), 0, immediate, nullptr, nullptr);
                 }).join(),
                 "Thread check failed: socket_group_manager::shared::message_dispatcher::post runs on the group's "
                 "network thread only");
    EXPECT_DEATH(std::thread([&] { dispatcher->dispatch(); }).join(),
                 "socket_group_manager::shared::message_dispatcher::dispatch runs on the group's network thread");
    dispatcher.reset();
    ::close(wake);
#else
    GTEST_SKIP() << "the thread checks are off in this build";
#endif
}

TEST(SocketGroupStart, AThreadThatCannotStartFailsTheGroup)
{
    using group_type = qor::network::low_latency::platform::socket_group_manager::shared;
    qor::test::report_capture capture;
    // Set before the group is made, since its constructor starts the thread.
    qor::thread::hidden::fail_thread_start(true);
    std::string message;
    try {
        group_type group;
    } catch (const qor::exception& e) {
        qor::string text;
        e.append_message(text);
        message = text.c_str();
    }
    // Switched back before the first assertion, which would otherwise leave the switch on for the
    // tests that follow.
    qor::thread::hidden::fail_thread_start(false);
    // Stays empty if the constructor does not throw, so this check also fails for a group that
    // started.
    EXPECT_EQ(message, "qor::thread::try_begin failed");
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].text,
              "qor::network::low_latency::platform::socket_group_manager::shared::shared\nStarting thread.");
}
} // namespace
