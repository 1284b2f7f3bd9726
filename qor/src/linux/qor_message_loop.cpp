#include "core/qor_message_loop.h"

#include "core/qor_array.h"
#include "core/qor_background_work.h"
#include "core/qor_exception.h"
#include "core/qor_incident.h"
#include "core/qor_message_loop_queue.h"
#include "core/qor_owner_index.h"
#include "core/qor_posix_error.h"
#include "core/qor_thread_check.h"
#include "core/qor_thread_mutex.h"
#include "core/qor_time_platform.h"
#include "core/qor_timer_queue.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <mutex>
#include <utility>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace qor
{
namespace
{
// The loop's window messages.
constexpr uint32_t take_posted_code = 0x7FFD;
constexpr uint32_t timer_fired_code = 0x7FFE;
constexpr uint32_t run_next_code = 0x7FFF;

constexpr int32_t immediate_kind = message::dispatcher::immediate;
constexpr int32_t periodic_kind = message::dispatcher::repeating;
// A ready entry whose message was cancelled: it keeps its place, so that the places the owners' handles
// name do not move.
constexpr int32_t cancelled_kind = -1;

using hidden::message_ring;
using hidden::owner_index;
using hidden::queued_message;
using hidden::timer_queue;

constexpr int64_t slow_run_milliseconds = 150;

int64_t now() noexcept
{
    return time::performance_counter();
}

struct window_message
{
    uint32_t code = 0;
    uint32_t parameter = 0;
};

// The loop's window: a FIFO of window messages and an eventfd that wakes the loop's thread. Every
// message from another thread writes one unit; messages from the loop's thread write one only when
// the descriptor holds none, so that it stays readable while messages wait. Taking a message reads a
// unit back when more units than messages remain, keeping one as long as messages wait.
// Only the loop's thread touches the FIFO, without a lock: other threads post one kind of message
// alone and count theirs in an inbox, which the loop's thread empties into the FIFO first thing in
// each of its calls, as if they had come just before it. The 0x7FFF messages at the end of the FIFO,
// the one kind every run posts, are held as a count.
class loop_channel
{
public:
    explicit loop_channel(int descriptor) : m_descriptor(descriptor) {}
    loop_channel(const loop_channel&) = delete;
    loop_channel& operator=(const loop_channel&) = delete;
    ~loop_channel() { close(); }

    void post_from_loop(window_message m)
    {
        take_inbox();
        if (m.code == run_next_code) {
            ++m_run_next_at_end;
        } else {
            move_run_next_to_ring(1);
            m_messages.push(std::move(m));
        }
        if (m_units == 0 && write_unit())
            ++m_units;
    }
    // The one message of other threads, take_posted_code; called under the context's section, which
    // also keeps the descriptor from closing meanwhile. The message and its unit are counted before the
    // unit is written: a loop that the write wakes then finds the message at once, where it would find a
    // readable descriptor and nothing to take, and poll it until this thread ran again.
    void post_from_any_thread() noexcept
    {
        const uint64_t unit = m_descriptor >= 0 ? 1 : 0;
        m_inbox.fetch_add(one_inbox_message | unit, std::memory_order_release);
        if (unit != 0)
            (void)write_unit();
    }

    bool take(window_message& out)
    {
        take_inbox();
        if (!m_messages.empty()) {
            out = m_messages.pop_front();
        } else if (m_run_next_at_end > 0) {
            out = window_message{run_next_code, 0};
            --m_run_next_at_end;
        } else {
            return false;
        }
        if (m_units > std::max<int64_t>(size(), 1))
            consume();
        return true;
    }

    // The id of the 0x7FFE that waits `ahead` places behind the next message to take, or 0 when another
    // kind of message or none waits there.
    uint32_t waiting_timer(uint32_t ahead) noexcept
    {
        if (m_messages.size() <= ahead)
            return 0;
        const window_message& m = m_messages.at(m_messages.head() + ahead);
        return m.code == timer_fired_code ? m.parameter : 0;
    }

    // No message waits, from this thread or another.
    bool idle()
    {
        take_inbox();
        return size() == 0;
    }

    // With no message waiting, reads the unit kept for the next one, so that the descriptor stops
    // being readable before the loop waits on it.
    void settle()
    {
        take_inbox();
        while (size() == 0 && m_units > 0 && consume()) {
        }
    }

    // The loop is gone. Called under the context's section, so that no poster writes to the descriptor's
    // number once the system has handed it out again.
    void close() noexcept
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = -1;
        m_units = 0;
    }

    void count(hidden::message_loop_counts& counts) noexcept
    {
        counts.take_posted += int32_t(m_inbox.load(std::memory_order_acquire) >> 32);
        counts.run_next += int32_t(m_run_next_at_end);
        for (uint32_t c = m_messages.head(); c != m_messages.tail(); ++c) {
            switch (m_messages.at(c).code) {
            case take_posted_code:
                ++counts.take_posted;
                break;
            case timer_fired_code:
                ++counts.timer_fired;
                break;
            case run_next_code:
                ++counts.run_next;
                break;
            }
        }
        counts.queue_capacity += m_messages.capacity();
    }

private:
    // The inbox counts messages in its high half and the units their posters wrote in its low one.
    static constexpr uint64_t one_inbox_message = uint64_t(1) << 32;

    int64_t size() const noexcept { return int64_t(m_messages.size()) + m_run_next_at_end; }

    // Before another message joins the end; room for `more` after them is made first, so that a
    // failure to make it loses nothing.
    void move_run_next_to_ring(uint32_t more)
    {
        m_messages.reserve_free(m_run_next_at_end + more);
        for (; m_run_next_at_end > 0; --m_run_next_at_end)
            m_messages.push(window_message{run_next_code, 0});
    }

    void take_inbox()
    {
        if (m_inbox.load(std::memory_order_relaxed) != 0) [[unlikely]]
            empty_inbox();
    }
    [[gnu::noinline]] void empty_inbox()
    {
        uint64_t waiting = m_inbox.load(std::memory_order_relaxed);
        do
            move_run_next_to_ring(uint32_t(waiting >> 32));
        while (!m_inbox.compare_exchange_weak(waiting, 0, std::memory_order_acquire, std::memory_order_relaxed));
        for (uint32_t i = 0; i < uint32_t(waiting >> 32); ++i)
            m_messages.push(window_message{take_posted_code, 0});
        m_units += int64_t(waiting & 0xFFFFFFFF);
    }

    // A failed write loses only the wake-up; the message stays queued.
    bool write_unit() noexcept
    {
        const uint64_t one = 1;
        return m_descriptor >= 0 && ::write(m_descriptor, &one, sizeof one) == ssize_t(sizeof one);
    }
    // False when no unit was read: with none there yet, a unit another thread counted is still being
    // written and stays counted.
    bool consume() noexcept
    {
        uint64_t value = 0;
        if (m_descriptor >= 0 && ::read(m_descriptor, &value, sizeof value) == ssize_t(sizeof value)) {
            --m_units;
            return true;
        }
        if (m_descriptor < 0 || errno != EAGAIN)
            m_units = 0;
        return false;
    }

    int m_descriptor;
    // Units written to the descriptor and taken in from the inbox, and not read back.
    int64_t m_units = 0;
    hidden::ring<window_message> m_messages;
    uint32_t m_run_next_at_end = 0;
    std::atomic<uint64_t> m_inbox{0};
};

// The way in for other threads; it may outlive the loop, which closes it.
class loop_context final : public hidden::posting_context
{
public:
    explicit loop_context(int descriptor) : channel(descriptor) {}

    loop_channel channel;

protected:
    void wake() override { channel.post_from_any_thread(); }
};

// Runs one message whose handling began at `start` or later; a run of 150 ms or more is reported with
// the message's own location. Most runs are far shorter, which the cheap bound proves without reading
// the counter. A start from the coarse clock may be a clock update early, and the run's report as much
// longer.
void run_timed(message& m, int64_t start)
{
    const qor::location where = m.location;
    m.run();
    if (time::performance_counter_bound() - start < time::milliseconds_to_counter(slow_run_milliseconds))
        return;
    const int64_t duration = time::counter_to_microseconds(now() - start);
    if (duration < slow_run_milliseconds * 1000)
        return;
    if (incident::hidden::log log = incident::log_debug(where); log.entry)
        log.attribute("Unix Timestamp", time::unix_microseconds_now() - time::counter_to_microseconds(now() - start))
            .attribute("Uptime Timestamp", time::counter_to_microseconds(start - time::process_start_counter()))
            .attribute("Duration", duration);
}

class loop_impl;

// The process loop; null while there is none.
constinit loop_impl* the_loop = nullptr;

class loop_impl
{
public:
    loop_impl()
    {
        epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
        if (!epoll)
            posix::raise_platform_error(errno, QOR_LOCATION, "::epoll_create1(EPOLL_CLOEXEC)", true);
        // The counter's clock, so that a timer due while the machine slept fires at the wake.
        timer.reset(::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC));
        if (!timer)
            posix::raise_platform_error(errno, QOR_LOCATION,
                                        "::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC)", true);
        auto_generic_handle wake(::eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC));
        if (!wake)
            posix::raise_platform_error(errno, QOR_LOCATION, "::eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC)",
                                        true);
        watch(wake.get(), "::epoll_ctl(_epoll, EPOLL_CTL_ADD, _wake, &_event)");
        watch(timer.get(), "::epoll_ctl(_epoll, EPOLL_CTL_ADD, _timer, &_event)");
        context = make_shared<loop_context>(wake.get());
        (void)wake.release();
        channel = &context->channel;
    }
    loop_impl(const loop_impl&) = delete;
    loop_impl& operator=(const loop_impl&) = delete;

    // Called once the process pointer is null, so that destructors of the messages find no loop.
    ~loop_impl()
    {
        if (work) {
            work->wait_for_callbacks(true);
            work.reset();
        }
        {
            thread::mutex::lock hold(context->section);
            channel->close();
        }
        context->close();
        epoll.reset();
        timer.reset();
        context.reset();
        // A periodic message may be the one whose run released the last handle: it goes when that run ends.
        array<message*> left;
        timed.remove_if([](const timer_queue::fields&) { return true; }, left);
        running.destroy(left);
        ready.clear();
    }

    // Inlined into its callers: the path of immediate messages is the loop's busiest.
    [[gnu::always_inline]] uint32_t post(auto_ptr<message> m, int32_t delay, int32_t kind, const void* owner,
                                         const void* tag)
    {
        if (kind != immediate_kind)
            return post_timed(std::move(m), delay, kind, owner, tag);
        const uint32_t id = hidden::take_message_id(next_id);
        if (owner)
            index_owner(owner, owner_index::handle{ready.tail(), false});
        ready.emplace_back(id, std::move(m), kind, delay, owner, tag);
        if (ready.size() == 1)
            post_run_next();
        return id;
    }

    // A timer is found by its id at once; a ready message only by looking through the ready ones.
    int32_t cancel(uint32_t id)
    {
        if (id == 0)
            return 0;
        int32_t count = 0;
        for (timer_queue::slot s = timed.find(id); s != timer_queue::none; s = timed.find(id)) {
            running.destroy(timed.take(s).release());
            ++count;
        }
        if (count != 0) {
            update_timer();
            return count;
        }
        array<message*> removed;
        for (uint32_t c = ready.head(); c != ready.tail(); ++c)
            if (ready.at(c).id == id && ready.at(c).kind != cancelled_kind)
                count += 1;
        if (count == 0)
            return 0;
        removed.reserve(count);
        for (uint32_t c = ready.head(); c != ready.tail(); ++c)
            if (ready.at(c).id == id && ready.at(c).kind != cancelled_kind)
                removed.push_back(cancel_ready(c));
        drop_cancelled_ends();
        running.destroy(removed);
        return count;
    }

    // Costs what the owner has posted since it was last cancelled, whatever the queues hold: the
    // owner's handles name its entries. The ready ones go first, oldest first, then the timers in the
    // order they were posted; they are destroyed last first once all are out.
    void cancel_all_for(const void* owner)
    {
        if (!owner)
            return;
        const int32_t count = owners.count(owner);
        if (count == 0)
            return;
        // The lists of the last cancel serve this one: a sender goes with every request a call rate makes. A
        // cancel that a destroyed message makes finds them taken and makes its own.
        array<owner_index::handle> handles = std::move(cancel_handles);
        handles.reserve(count);
        array<message*> removed = std::move(cancel_removed);
        removed.reserve(count);
        owners.take(owner, handles);
        for (const owner_index::handle& h : handles)
            if (!h.timed && waiting(owner, h))
                removed.push_back(cancel_ready(h.key));
        drop_cancelled_ends();
        int32_t timers = 0;
        for (const owner_index::handle& h : handles) {
            if (!h.timed)
                continue;
            const timer_queue::slot s = timed.find(h.key);
            if (s != timer_queue::none && timed.owner(s) == owner) {
                removed.push_back(timed.take(s).release());
                ++timers;
            }
        }
        if (timers != 0)
            update_timer();
        running.destroy(removed);
        if (handles.capacity() <= kept_cancel_lists) {
            handles.pop_back(handles.size());
            cancel_handles = std::move(handles);
            cancel_removed = std::move(removed);
        }
    }

    void post_background_work(auto_ptr<message> work_message, auto_ptr<message> completion)
    {
        if (hidden::posting_context::submit_background(work, context, work_message, completion))
            return;
        post(std::move(work_message), 0, immediate_kind, nullptr, nullptr);
        post(std::move(completion), 0, immediate_kind, nullptr, nullptr);
    }

    // One step of the pump: due timers queue their window messages, then one waiting window message is
    // handled. False when none is waiting. The step reads the coarse clock once: its bound shows whether
    // a timer may be due, and only then is the counter read, and its floor is the start of a ready
    // message's run. A fired timer's handling starts at a reading of the counter, which also re-arms a
    // periodic one.
    bool dispatch_waiting()
    {
        const time::counter_bracket clock = time::performance_counter_bracket();
        int64_t at = -1;
        if (timed.armed() != 0 && timed.top_due() <= clock.bound) {
            at = now();
            if (run_lone_due_timer(at))
                return true;
            queue_due_timers(at);
        }
        window_message m;
        if (!channel->take(m))
            return false;
        switch (m.code) {
        case take_posted_code:
            take_posted();
            run_next_ready(clock.floor);
            break;
        case timer_fired_code:
            timer_fired(m.parameter, at >= 0 ? at : now());
            break;
        case run_next_code:
            run_next_ready(clock.floor);
            break;
        }
        return true;
    }

    // With nothing waiting: the descriptor stops being readable until there is work again.
    void settle() { channel->settle(); }

    void wait(int32_t timeout_ms)
    {
        epoll_event events[2];
        if (::epoll_wait(epoll.get(), events, 2, timeout_ms) < 0 && errno != EINTR)
            posix::raise_platform_error(errno, QOR_LOCATION, "::epoll_wait(_epoll, _events, 2, _timeout)", true);
    }

    shared_ptr<message::dispatcher::multi_thread_context> context_reference() const noexcept { return context; }

    void count(hidden::message_loop_counts& counts) noexcept
    {
        channel->count(counts);
        counts.ready = int32_t(ready.size()) - cancelled_ready;
        counts.timed = timed.size();
        counts.timers = timed.armed();
        counts.next_due = timed.armed() == 0 ? -1 : timed.top_due();
        counts.queue_capacity += int64_t(ready.capacity()) + timed.capacity() + owners.capacity();
        thread::mutex::lock hold(context->section);
        counts.queue_capacity +=
            context->spare.capacity() + context->posting.capacity() + context->background.capacity();
    }

    int descriptor() const noexcept { return epoll.get(); }

    // The thread that made the loop; every call but the context's post comes from it.
    [[no_unique_address]] const thread::affinity owner_thread;
    int32_t references = 1;
    uint32_t next_id = 1;
    hidden::running_messages running;

private:
    void watch(int descriptor, array_const_ref<char> call)
    {
        epoll_event event = {};
        event.events = EPOLLIN;
        event.data.fd = descriptor;
        if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, descriptor, &event) != 0)
            posix::raise_platform_error(errno, QOR_LOCATION, call, true);
    }

    // Apart, so that the path of immediate messages stays short.
    [[gnu::noinline]] uint32_t post_timed(auto_ptr<message> m, int32_t delay, int32_t kind, const void* owner,
                                          const void* tag)
    {
        const uint32_t id = hidden::take_message_id(next_id);
        if (owner)
            index_owner(owner, owner_index::handle{id, true});
        timed.insert(queued_message{id, std::move(m), kind, delay, owner, tag}, due_after(now(), delay));
        update_timer();
        return id;
    }

    // Whether the handle names a waiting message of the owner.
    bool waiting(const void* owner, owner_index::handle h) const noexcept
    {
        if (h.timed) {
            const timer_queue::slot s = timed.find(h.key);
            return s != timer_queue::none && timed.owner(s) == owner;
        }
        if (!ready.holds(h.key))
            return false;
        const queued_message& e = ready.at(h.key);
        return e.owner == owner && e.kind != cancelled_kind;
    }
    [[gnu::noinline]] void index_owner(const void* owner, owner_index::handle h)
    {
        owners.add(owner, h, [this](const void* o, owner_index::handle e) { return waiting(o, e); });
    }

    // Takes the message out of its ready entry, which stays in place cancelled.
    message* cancel_ready(uint32_t counter) noexcept
    {
        queued_message& e = ready.at(counter);
        message* const m = e.msg.release();
        e.kind = cancelled_kind;
        e.owner = nullptr;
        ++cancelled_ready;
        return m;
    }
    // The first and the last ready entries are never cancelled ones, so that the ready ring is empty
    // exactly when no message is ready.
    void drop_cancelled_ends() noexcept
    {
        drop_cancelled_front();
        while (!ready.empty() && ready.at(ready.tail() - 1).kind == cancelled_kind) {
            ready.drop_back();
            --cancelled_ready;
        }
    }
    void drop_cancelled_front() noexcept
    {
        while (!ready.empty() && ready.at(ready.head()).kind == cancelled_kind) {
            (void)ready.pop_front();
            --cancelled_ready;
        }
    }
    void post_run_next() { channel->post_from_loop(window_message{run_next_code, 0}); }

    // `delay` milliseconds after the counter value `at`; a delay of 0 or less is due at once.
    static int64_t due_after(int64_t at, int32_t delay) noexcept { return at + time::milliseconds_to_counter(delay); }

    // Keeps the timerfd set to the earliest armed timer. Setting it again also clears an expiry already
    // read as readable, and an it_value of zero would disarm it, so past times are given as 1 ns. A test
    // clock is not the timerfd's: under one, the descriptor only shows a timer due already.
    void update_timer()
    {
        itimerspec value = {};
        const bool test_clock = hidden::test_clock_installed();
        if (timed.armed() == 0 || (test_clock && timed.top_due() > now())) {
            if (!timer_armed)
                return;
            timer_armed = false;
        } else {
            const int64_t due = timed.top_due();
            if (timer_armed && due == armed_due)
                return;
            const int64_t at = test_clock ? 1 : std::max<int64_t>(due, 1);
            value.it_value.tv_sec = time_t(at / time::performance_frequency());
            value.it_value.tv_nsec = long(at % time::performance_frequency());
            timer_armed = true;
            armed_due = due;
        }
        if (::timerfd_settime(timer.get(), TFD_TIMER_ABSTIME, &value, nullptr) != 0) {
            timer_armed = false;
            posix::raise_platform_error(errno, QOR_LOCATION,
                                        "::timerfd_settime(_timer, TFD_TIMER_ABSTIME, &_value, nullptr)", true);
        }
    }

    // Every due timer queues its 0x7FFE, as the timer callback of a fired pool timer would; its message
    // stays queued, disarmed, until that window message is handled.
    void queue_due_timers(int64_t at)
    {
        if (timed.armed() == 0 || timed.top_due() > at)
            return;
        while (timed.armed() > 0 && timed.top_due() <= at) {
            channel->post_from_loop(window_message{timer_fired_code, timed.top_id()});
            timed.disarm(timed.top());
        }
        update_timer();
    }

    // A timer due alone while nothing waits runs at once: its window message would be taken straight back,
    // and writing and reading the descriptor for it would cost two system calls a firing.
    bool run_lone_due_timer(int64_t at)
    {
        if (timed.top_due() > at || !channel->idle())
            return false;
        const uint32_t id = timed.top_id();
        timed.disarm(timed.top());
        if (timed.armed() != 0 && timed.top_due() <= at) {
            channel->post_from_loop(window_message{timer_fired_code, id});
            return false;
        }
        update_timer();
        timer_fired(id, at);
        return true;
    }

    void take_posted()
    {
        message_ring& spare = context->swap_posted();
        ready.reserve_free(spare.size());
        while (!spare.empty())
            ready.push(spare.pop_front());
    }

    void run_next_ready(int64_t start)
    {
        if (ready.empty())
            return;
        const queued_message entry = ready.pop_front();
        if (cancelled_ready != 0) [[unlikely]]
            drop_cancelled_front();
        try {
            run_timed(*entry.msg, start);
        } catch (...) {
            continue_chain();
            throw;
        }
        continue_chain();
    }

    // A message may have released the last handle while it ran.
    void continue_chain()
    {
        if (the_loop == this && !ready.empty())
            post_run_next();
    }

    void timer_fired(uint32_t id, int64_t at)
    {
        // Timers that fell due together fire one after the other: what the next ones read is fetched
        // while this one runs.
        timed.prefetch(channel->waiting_timer(0), true);
        timed.prefetch(channel->waiting_timer(1), false);
        const timer_queue::slot s = timed.find(id);
        if (s == timer_queue::none) {
            run_next_ready(at);
            return;
        }
        if (timed.kind(s) == periodic_kind) {
            // Re-armed before the run: the next firing is one period after this handling began.
            timed.arm(s, due_after(at, timed.delay(s)));
            update_timer();
            hidden::running_messages::frame frame(running, timed.message_at(s));
            run_timed(*frame.msg, at);
        } else {
            const auto_ptr<message> taken = timed.take(s);
            run_timed(*taken, at);
        }
        // The second run starts when the first has ended.
        if (the_loop == this)
            run_next_ready(now());
    }

    auto_generic_handle epoll;
    auto_generic_handle timer;
    shared_ptr<loop_context> context;
    loop_channel* channel = nullptr;
    message_ring ready;
    // Of the ready entries, those cancelled.
    int32_t cancelled_ready = 0;
    // The delayed and periodic messages; the armed ones wait for their due time, the others for their 0x7FFE.
    timer_queue timed;
    owner_index owners;
    // Emptied lists that cancel_all_for reuses; larger ones go, so that one owner's many do not stay held.
    static constexpr int32_t kept_cancel_lists = 64;
    array<owner_index::handle> cancel_handles;
    array<message*> cancel_removed;
    auto_ptr<posix::thread_pool_work> work;
    bool timer_armed = false;
    int64_t armed_due = 0;
};

// The loop for a call of its interface; null while none exists. A call from another thread is a checked
// failure.
loop_impl* loop_for([[maybe_unused]] const char* call) noexcept
{
    loop_impl* loop = the_loop;
    if (loop)
        QOR_THREAD_CHECK(loop->owner_thread.here(), call, "the loop's thread");
    return loop;
}

// Pumping waits on the system, so its time limits pass in real time also under a test clock; negative
// means none.
int64_t deadline_after(int32_t timeout_ms) noexcept
{
    return timeout_ms < 0 ? -1 : time::system_counter() + time::milliseconds_to_counter(timeout_ms);
}

// Rounded up, so that a wait does not end before the deadline.
int32_t milliseconds_until(int64_t deadline) noexcept
{
    const int64_t remaining = deadline - time::system_counter();
    if (remaining <= 0)
        return 0;
    const int64_t rounded = time::counter_to_milliseconds(remaining + time::milliseconds_to_counter(1) - 1);
    return int32_t(std::min<int64_t>(rounded, INT32_MAX));
}
} // namespace

void message_loop::acquire()
{
    if (loop_impl* loop = loop_for("qor::message_loop::acquire"))
        ++loop->references;
    else
        the_loop = new loop_impl;
}

void message_loop::release()
{
    loop_impl* loop = loop_for("qor::message_loop::release");
    if (!loop || --loop->references > 0)
        return;
    the_loop = nullptr;
    delete loop;
}

uint32_t message_loop::post(auto_ptr<message> m, int32_t delay, int32_t mode, const void* owner, const void* tag)
{
    loop_impl* loop = loop_for("qor::message_loop::post");
    return loop ? loop->post(std::move(m), delay, mode, owner, tag) : 0;
}

int32_t message_loop::cancel(uint32_t id)
{
    loop_impl* loop = loop_for("qor::message_loop::cancel");
    return loop ? loop->cancel(id) : 0;
}

void message_loop::cancel_all_for(const void* owner)
{
    if (loop_impl* loop = loop_for("qor::message_loop::cancel_all_for"))
        loop->cancel_all_for(owner);
}

shared_ptr<message::dispatcher::multi_thread_context> message_loop::dispatcher()
{
    loop_impl* loop = loop_for("qor::message_loop::dispatcher");
    if (!loop)
        return shared_ptr<message::dispatcher::multi_thread_context>();
    return loop->context_reference();
}

void message_loop::post_background_work(auto_ptr<message> work, auto_ptr<message> completion)
{
    if (loop_impl* loop = loop_for("qor::message_loop::post_background_work"))
        loop->post_background_work(std::move(work), std::move(completion));
}

bool message_loop::dispatch_one(int32_t timeout_ms)
{
    loop_for("qor::message_loop::dispatch_one");
    // Without a wait there is no deadline to read the clock for.
    const int64_t deadline = timeout_ms > 0 ? deadline_after(timeout_ms) : -1;
    for (;;) {
        // A run may have released the last handle.
        loop_impl* loop = the_loop;
        if (!loop)
            return false;
        if (loop->dispatch_waiting())
            return true;
        // The bound that tells due timers trails the counter after a sleep until the sleep is read again.
        if (hidden::refresh_counter_bound() && loop->dispatch_waiting())
            return true;
        loop->settle();
        if (timeout_ms == 0)
            return false;
        const int32_t wait_ms = deadline < 0 ? -1 : milliseconds_until(deadline);
        if (wait_ms == 0)
            return false;
        loop->wait(wait_ms);
    }
}

int32_t message_loop::run_for(int32_t milliseconds)
{
    loop_for("qor::message_loop::run_for");
    const int64_t deadline = deadline_after(std::max(milliseconds, 0));
    int32_t handled = 0;
    for (int32_t wait_ms = milliseconds_until(deadline); wait_ms > 0 && the_loop;
         wait_ms = milliseconds_until(deadline))
        handled += dispatch_one(wait_ms) ? 1 : 0;
    return handled;
}

bool message_loop::run_until(const callback<bool()>& done, int32_t timeout_ms)
{
    loop_for("qor::message_loop::run_until");
    const int64_t deadline = deadline_after(timeout_ms);
    while (!done()) {
        const int32_t wait_ms = deadline < 0 ? -1 : milliseconds_until(deadline);
        if (wait_ms == 0 || !the_loop)
            return done();
        dispatch_one(wait_ms);
    }
    return true;
}

int message_loop::descriptor() noexcept
{
    loop_impl* loop = loop_for("qor::message_loop::descriptor");
    return loop ? loop->descriptor() : -1;
}

hidden::message_loop_counts hidden::inspect_message_loop() noexcept
{
    message_loop_counts counts;
    if (loop_impl* loop = loop_for("qor::hidden::inspect_message_loop"))
        loop->count(counts);
    return counts;
}

void hidden::set_message_loop_next_id(uint32_t id) noexcept
{
    if (loop_impl* loop = loop_for("qor::hidden::set_message_loop_next_id"))
        loop->next_id = id == 0 ? 1 : id;
}
} // namespace qor
