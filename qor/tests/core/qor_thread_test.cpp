#include "core/qor_thread.h"

#include "core/qor_posix_error.h"
#include "qor_test_gate.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <signal.h>

namespace
{
using qor::auto_ptr;
using qor::posix::event;
using qor::posix::platform_exception;
using qor::thread::procedure;
using qor::thread::semaphore;
using qor::thread::thread_handle;

// Records on which thread it ran and on which it was destroyed.
class recording_procedure final : public procedure
{
public:
    recording_procedure(std::atomic<uint32_t>& ran_on, std::atomic<uint32_t>& destroyed_on) noexcept
        : m_ran_on(ran_on), m_destroyed_on(destroyed_on)
    {
    }
    ~recording_procedure() override { m_destroyed_on = qor::thread::current_id(); }
    void run() override { m_ran_on = qor::thread::current_id(); }

private:
    std::atomic<uint32_t>& m_ran_on;
    std::atomic<uint32_t>& m_destroyed_on;
};

// Whether `count` waits on the semaphore all return within the time limit. The waiting happens on a
// thread of its own, which is released with posts when the limit passes, so a fault fails the test
// instead of hanging it.
bool takes_counts(semaphore& counted, int count, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    qor::test::gate done;
    std::thread waiter([&] {
        for (int i = 0; i < count; ++i)
            counted.wait();
        done.open();
    });
    const bool in_time = done.wait(limit);
    if (!in_time)
        for (int i = 0; i < count; ++i)
            counted.post();
    waiter.join();
    return in_time;
}

// Turns thread starts back on however a test ends.
struct failing_thread_starts
{
    failing_thread_starts() { qor::thread::hidden::fail_thread_start(true); }
    ~failing_thread_starts() { qor::thread::hidden::fail_thread_start(false); }
};

TEST(Thread, ProcedureRunsAndIsDestroyedOnItsOwnThreadWhichEndsWithCodeZero)
{
    std::atomic<uint32_t> ran_on{0};
    std::atomic<uint32_t> destroyed_on{0};
    auto_ptr<procedure> proc(new recording_procedure(ran_on, destroyed_on));
    thread_handle handle = qor::thread::try_begin(proc);
    ASSERT_FALSE(handle.is_null());
    EXPECT_FALSE(proc);
    EXPECT_EQ(handle.join(), 0u);
    EXPECT_TRUE(handle.is_null());
    EXPECT_NE(ran_on.load(), 0u);
    EXPECT_NE(ran_on.load(), qor::thread::current_id());
    EXPECT_EQ(destroyed_on.load(), ran_on.load());
}

TEST(Thread, EmptyOrFailedStartGivesNullHandleAndDestroysTheProcedureAtOnce)
{
    auto_ptr<procedure> empty;
    EXPECT_TRUE(qor::thread::try_begin(empty).is_null());

    std::atomic<uint32_t> ran_on{0};
    std::atomic<uint32_t> destroyed_on{0};
    {
        failing_thread_starts failing;
        auto_ptr<procedure> proc(new recording_procedure(ran_on, destroyed_on));
        EXPECT_TRUE(qor::thread::try_begin(proc).is_null());
        EXPECT_FALSE(proc);
        EXPECT_EQ(destroyed_on.load(), qor::thread::current_id());

        bool called = false;
        EXPECT_TRUE(qor::thread::try_begin([&called] { called = true; }).is_null());
        EXPECT_FALSE(called);
    }
    EXPECT_EQ(ran_on.load(), 0u);
}

TEST(Thread, BeginRaisesForNullHandleAndHandsOverAStartedOne)
{
    try {
        thread_handle null_handle;
        (void)qor::thread::begin(null_handle, QOR_LOCATION);
        FAIL() << "no exception";
    } catch (const qor::general_exception& e) {
        EXPECT_EQ(e.message(), "qor::thread::try_begin failed");
        EXPECT_EQ(e.location.file_name(), "qor_thread_test.cpp");
    }

    std::atomic<bool> ran{false};
    thread_handle slot = qor::thread::try_begin([&ran] { ran = true; });
    thread_handle started = qor::thread::begin(slot, QOR_LOCATION);
    EXPECT_TRUE(slot.is_null());
    ASSERT_FALSE(started.is_null());
    EXPECT_EQ(started.join(), 0u);
    EXPECT_TRUE(ran.load());
}

TEST(Thread, ClosedThreadRunsOnAndMoveAssignmentClosesTheHeldOne)
{
    semaphore finished(0);
    thread_handle first = qor::thread::try_begin([&finished] { finished.post(); });
    thread_handle second = qor::thread::try_begin([&finished] { finished.post(); });
    ASSERT_TRUE(first && second);
    first = std::move(second);
    EXPECT_TRUE(second.is_null());
    first.close();
    EXPECT_TRUE(first.is_null());
    EXPECT_TRUE(takes_counts(finished, 2));
}

TEST(Thread, JoiningNullHandleRaises)
{
    thread_handle none;
    EXPECT_THROW(none.join(), platform_exception);
}

// The alternate signal stack of the calling thread: its size, 0 when it has none.
size_t signal_stack_of_this_thread()
{
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE))
        return 0;
    return current.ss_size;
}

TEST(Thread, StartedThreadsHaveAnAlternateSignalStackAndOneIsMadeWhereNoneIs)
{
    std::atomic<size_t> started{0};
    thread_handle handle = qor::thread::try_begin([&started] { started = signal_stack_of_this_thread(); });
    ASSERT_FALSE(handle.is_null());
    handle.join();
    EXPECT_GT(started.load(), 0u);

    // A thread of another start, whose stack (if the sanitizer gave it one) is switched off first: the call makes one
    // of the library's size, and a second call keeps it.
    size_t made = 0;
    size_t kept = 0;
    std::thread other([&] {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        if (signal_stack_of_this_thread() != 0 || !qor::thread::ensure_signal_stack())
            return;
        made = signal_stack_of_this_thread();
        stack_t first{};
        ::sigaltstack(nullptr, &first);
        qor::thread::ensure_signal_stack();
        stack_t second{};
        ::sigaltstack(nullptr, &second);
        kept = first.ss_sp == second.ss_sp ? second.ss_size : 0;
    });
    other.join();
    EXPECT_EQ(made, size_t(qor::thread::signal_stack_size));
    EXPECT_EQ(kept, made);
}

TEST(Semaphore, CountsPostsAndStartsFromTheInitialCount)
{
    semaphore counted(2);
    ASSERT_TRUE(takes_counts(counted, 2));
    // No count is left over.
    EXPECT_FALSE(takes_counts(counted, 1, std::chrono::milliseconds(100)));
    counted.post();
    counted.post();
    counted.post();
    ASSERT_TRUE(takes_counts(counted, 3));
    EXPECT_FALSE(takes_counts(counted, 1, std::chrono::milliseconds(100)));
}

TEST(Semaphore, CountsOutsideTheRangeRaiseNamingTheCall)
{
    struct case_t
    {
        int32_t initial;
        bool post_after;
        int32_t error;
        const char* call;
    };
    const case_t cases[] = {
        {-1, false, EINVAL, "::sem_init(&_s, 0, initCount)"},
        {semaphore::maximum_count, true, EOVERFLOW, "::sem_post(&_s)"},
    };
    for (const case_t& c : cases) {
        try {
            semaphore s(c.initial);
            if (c.post_after)
                s.post();
            ADD_FAILURE() << "no exception for " << c.initial;
        } catch (const platform_exception& e) {
            EXPECT_EQ(e.code().code, c.error) << c.initial;
            EXPECT_EQ(e.code().domain, &qor::posix::error::domain());
            EXPECT_EQ(e.note(), c.call);
        }
    }
}

TEST(Event, InitialStateAndResetKind)
{
    struct case_t
    {
        int32_t kind;
        int32_t initial;
        bool first;
        bool second;
    };
    // The initial state is signalled for 0 only; a manual event stays signalled after a wait.
    const case_t cases[] = {
        {event::manual_reset, event::signalled, true, true},
        {event::automatic_reset, event::signalled, true, false},
        {event::manual_reset, event::not_signalled, false, false},
        {event::automatic_reset, event::not_signalled, false, false},
        {event::automatic_reset, 7, false, false},
        {2, event::signalled, true, false},
    };
    for (const case_t& c : cases) {
        event e(c.kind, c.initial);
        ASSERT_FALSE(e.is_null());
        EXPECT_EQ(e.wait_for(0), c.first) << c.kind << " " << c.initial;
        EXPECT_EQ(e.wait_for(0), c.second) << c.kind << " " << c.initial;
    }
}

TEST(Event, SetAndResetAsEachKindDefines)
{
    event manual(event::manual_reset, event::not_signalled);
    manual.set();
    manual.set();
    EXPECT_TRUE(manual.wait_for(0));
    manual.wait();
    manual.reset();
    EXPECT_FALSE(manual.wait_for(0));

    event automatic(event::automatic_reset, event::not_signalled);
    automatic.set();
    automatic.set();
    automatic.wait();
    EXPECT_FALSE(automatic.wait_for(1));
    automatic.set();
    automatic.reset();
    EXPECT_FALSE(automatic.wait_for(0));
}

TEST(Event, NullEventRaisesUntilCreatedAndMovesItsState)
{
    event e;
    EXPECT_TRUE(e.is_null());
    try {
        e.set();
        FAIL() << "no exception";
    } catch (const platform_exception& failure) {
        EXPECT_EQ(failure.code().code, EBADF);
    }
    EXPECT_THROW(e.wait_for(0), platform_exception);

    ASSERT_TRUE(e.try_create(event::manual_reset, event::signalled));
    EXPECT_TRUE(e.wait_for(0));
    event moved(std::move(e));
    EXPECT_TRUE(e.is_null());
    EXPECT_TRUE(moved.wait_for(0));
    ASSERT_TRUE(moved.try_create(event::automatic_reset, event::not_signalled));
    EXPECT_FALSE(moved.wait_for(0));
}
} // namespace
