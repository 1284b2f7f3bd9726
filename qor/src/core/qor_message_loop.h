// The process's message loop on the main thread: posting, cancelling and the way in for other threads.
#pragma once

#include "core/qor_callback.h"
#include "core/qor_message.h"

#include <cstdint>

namespace qor
{
class message_loop
{
public:
    // A handle: holding one keeps the loop alive.
    message_loop() { acquire(); }
    message_loop(const message_loop&) = delete;
    message_loop& operator=(const message_loop&) = delete;
    ~message_loop() { release(); }

    // Every call but the context's post runs on the loop's thread: in the checked builds a call from
    // another thread ends the process. While no loop exists the calls do nothing.

    // The first acquire creates the loop on the calling thread; the last release destroys it.
    static void acquire();
    static void release();

    // Takes the message over. Mode 0 runs it after the queued ones, 1 once after the delay, 2 every delay.
    static uint32_t post(auto_ptr<message> m, int32_t delay, int32_t mode, const void* owner, const void* tag);
    // The number removed, 0 or 1.
    static int32_t cancel(uint32_t id);
    // Deletes every waiting message of the owner without running it; a null owner does nothing.
    static void cancel_all_for(const void* owner);
    // The way in for other threads: its post may be called from any thread, also once the loop is gone.
    static shared_ptr<message::dispatcher::multi_thread_context> dispatcher();

    // Makes a message of the callback, with the default location, and posts it to run now.
    static uint32_t post_callback(callback<void()> function, const void* owner, const void* tag);

    // Runs the work on a pool thread, then the completion on the loop's thread. Takes both over.
    static void post_background_work(auto_ptr<message> work, auto_ptr<message> completion);

    // Pumping, on the loop's thread. A running message may pump again.
    // Handles one window message of the loop, each of which runs at most one queued message (two for a
    // fired timer: its own, then the next ready one). Waits up to `timeout_ms` for one, without limit
    // when negative; false when none came. The waits pass in real time, also under a test clock.
    static bool dispatch_one(int32_t timeout_ms);
    // Pumps for the given time; returns the number of window messages handled.
    static int32_t run_for(int32_t milliseconds);
    // Pumps until `done` answers true or the time runs out; returns the last answer.
    static bool run_until(const callback<bool()>& done, int32_t timeout_ms);
    // An epoll descriptor, readable while the loop has work: an outer event loop polls it and then
    // calls dispatch_one(0). -1 while no loop exists.
    static int descriptor() noexcept;
};

namespace hidden
{
// What the loop holds, for tests.
struct message_loop_counts
{
    int32_t run_next = 0;    // 0x7FFF window messages waiting
    int32_t timer_fired = 0; // 0x7FFE
    int32_t take_posted = 0; // 0x7FFD
    int32_t ready = 0;       // messages due now
    int32_t timed = 0;       // messages waiting for their timer
    int32_t timers = 0;      // armed timers
    // Performance-counter value at which the next timer falls due; -1 with none armed.
    int64_t next_due = -1;
    // The entries that the storage of every queue of the loop has room for.
    int64_t queue_capacity = 0;
};
message_loop_counts inspect_message_loop() noexcept;
// Lets tests reach the wrap of the id counter.
void set_message_loop_next_id(uint32_t id) noexcept;
} // namespace hidden
} // namespace qor
