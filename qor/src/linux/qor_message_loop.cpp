#include "core/qor_message_loop.h"

#include "core/qor_array.h"
#include "core/qor_background_work.h"
#include "core/qor_exception.h"
#include "core/qor_incident.h"
#include "core/qor_message_loop_queue.h"
#include "core/qor_posix_error.h"
#include "core/qor_thread_mutex.h"
#include "core/qor_time_platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <mutex>
#include <new>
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

using hidden::message_ring;
using hidden::queued_message;

constexpr int64_t slow_run_microseconds = 150'000;
constexpr int64_t nanoseconds_per_millisecond = 1'000'000;

int64_t now() noexcept
{
    return time::performance_counter();
}

// Whole microseconds of a counter difference, computed so that nothing overflows.
int64_t to_microseconds(int64_t counter_difference) noexcept
{
    const int64_t frequency = time::performance_frequency();
    return (counter_difference % frequency) * 1'000'000 / frequency + (counter_difference / frequency) * 1'000'000;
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
class loop_channel
{
public:
    explicit loop_channel(int descriptor)
        : m_descriptor(descriptor), m_slots(hidden::allocate_queue_slots<window_message>(hidden::initial_queue_capacity))
    {
    }
    loop_channel(const loop_channel&) = delete;
    loop_channel& operator=(const loop_channel&) = delete;
    ~loop_channel()
    {
        close();
        delete[] m_slots;
    }

    void post_from_loop(window_message m)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        push(m);
        if (m_units == 0)
            signal();
    }
    void post_from_any_thread(window_message m)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        push(m);
        signal();
    }

    bool take(window_message& out) noexcept
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_head == m_tail)
            return false;
        out = m_slots[m_head & (m_capacity - 1)];
        ++m_head;
        if (m_units > std::max<int64_t>(m_tail - m_head, 1))
            consume();
        return true;
    }

    // With no message waiting, reads the unit kept for the next one, so that the descriptor stops
    // being readable before the loop waits on it.
    void settle() noexcept
    {
        std::lock_guard<std::mutex> hold(m_lock);
        while (m_head == m_tail && m_units > 0)
            consume();
    }

    // The loop is gone: later posts only queue. The descriptor is closed under the lock, so that no
    // poster writes to its number once the system has handed it out again.
    void close() noexcept
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = -1;
        m_units = 0;
    }

    void count(hidden::message_loop_counts& counts) noexcept
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (uint32_t c = m_head; c != m_tail; ++c) {
            switch (m_slots[c & (m_capacity - 1)].code) {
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
    }

private:
    void push(window_message m)
    {
        if (m_tail - m_head == m_capacity) {
            if (m_capacity >= hidden::largest_queue_capacity)
                hidden::raise_queue_too_large();
            const uint32_t capacity = m_capacity * 2;
            window_message* slots = hidden::allocate_queue_slots<window_message>(capacity);
            for (uint32_t c = m_head; c != m_tail; ++c)
                slots[c & (capacity - 1)] = m_slots[c & (m_capacity - 1)];
            delete[] m_slots;
            m_slots = slots;
            m_capacity = capacity;
        }
        m_slots[m_tail & (m_capacity - 1)] = m;
        ++m_tail;
    }
    // A failed write loses only the wake-up; the message stays queued.
    void signal() noexcept
    {
        const uint64_t one = 1;
        if (m_descriptor >= 0 && ::write(m_descriptor, &one, sizeof one) == ssize_t(sizeof one))
            ++m_units;
    }
    void consume() noexcept
    {
        uint64_t value = 0;
        if (m_descriptor >= 0 && ::read(m_descriptor, &value, sizeof value) == ssize_t(sizeof value))
            --m_units;
        else
            m_units = 0;
    }

    std::mutex m_lock;
    int m_descriptor;
    // Units written to the descriptor and not read back.
    int64_t m_units = 0;
    uint32_t m_capacity = hidden::initial_queue_capacity;
    uint32_t m_head = 0;
    uint32_t m_tail = 0;
    window_message* m_slots;
};

// The way in for other threads; it may outlive the loop, and then only queues.
class loop_context final : public hidden::posting_context
{
public:
    explicit loop_context(int descriptor) : channel(descriptor) {}

    loop_channel channel;

protected:
    void wake() override { channel.post_from_any_thread(window_message{take_posted_code, 0}); }
};

struct timer_record
{
    int64_t due = 0;
    // Orders records that fall due together by their arming.
    uint64_t sequence = 0;
    uint32_t id = 0;
    const void* owner = nullptr;
};

// The heap's order: the earliest record on top.
bool later(const timer_record& a, const timer_record& b) noexcept
{
    return hidden::due_after(a, b);
}

// Runs one message; a run of 150 ms or more is reported with the message's own location.
void run_timed(message& m)
{
    const qor::location where = m.location;
    const int64_t start = now();
    m.run();
    const int64_t duration = to_microseconds(now() - start);
    if (duration < slow_run_microseconds)
        return;
    if (incident::hidden::log log = incident::log_debug(where); log.entry)
        log.attribute("Unix Timestamp", time::unix_microseconds_now() - to_microseconds(now() - start))
            .attribute("Uptime Timestamp", to_microseconds(start - time::process_start_counter()))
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
        timer.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
        if (!timer)
            posix::raise_platform_error(errno, QOR_LOCATION,
                                        "::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)", true);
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
        timers.clear();
        if (work) {
            work->wait_for_callbacks(true);
            work.reset();
        }
        channel->close();
        epoll.reset();
        timer.reset();
        context.reset();
        // A periodic message may be the one whose run released the last handle: it goes when that run ends.
        array<message*> left;
        timed.remove_if([](const queued_message&) { return true; }, left);
        running.destroy(left);
        ready.clear();
    }

    uint32_t post(auto_ptr<message> m, int32_t delay, int32_t kind, const void* owner, const void* tag)
    {
        queued_message entry;
        entry.id = hidden::take_message_id(next_id);
        entry.msg = std::move(m);
        entry.kind = kind;
        entry.delay = delay;
        entry.owner = owner;
        entry.tag = tag;
        const uint32_t id = entry.id;
        if (kind == immediate_kind) {
            ready.push(std::move(entry));
            if (ready.size() == 1)
                channel->post_from_loop(window_message{run_next_code, 0});
            return id;
        }
        timed.reserve_free(1);
        arm(id, owner, delay);
        timed.push(std::move(entry));
        return id;
    }

    int32_t cancel(uint32_t id)
    {
        if (id == 0)
            return 0;
        const auto matches = [id](const queued_message& e) { return e.id == id; };
        array<message*> removed;
        ready.remove_if(matches, removed);
        if (removed.empty()) {
            timed.remove_if(matches, removed);
            if (!removed.empty())
                disarm([id](const timer_record& r) { return r.id == id; });
        }
        const int32_t count = removed.size();
        running.destroy(removed);
        return count;
    }

    void cancel_all_for(const void* owner)
    {
        if (!owner)
            return;
        const auto matches = [owner](const queued_message& e) { return e.owner == owner; };
        array<message*> removed;
        ready.remove_if(matches, removed);
        const int32_t from_ready = removed.size();
        timed.remove_if(matches, removed);
        if (removed.size() > from_ready)
            disarm([owner](const timer_record& r) { return r.owner == owner; });
        running.destroy(removed);
    }

    void post_background_work(auto_ptr<message> work_message, auto_ptr<message> completion)
    {
        if (hidden::posting_context::submit_background(work, context, work_message, completion))
            return;
        post(std::move(work_message), 0, immediate_kind, nullptr, nullptr);
        post(std::move(completion), 0, immediate_kind, nullptr, nullptr);
    }

    // One step of the pump: due timers queue their window messages, then one waiting window message is
    // handled. False when none is waiting.
    bool dispatch_waiting()
    {
        queue_due_timers();
        window_message m;
        if (!channel->take(m))
            return false;
        switch (m.code) {
        case take_posted_code:
            take_posted();
            run_next_ready();
            break;
        case timer_fired_code:
            timer_fired(m.parameter);
            break;
        case run_next_code:
            run_next_ready();
            break;
        }
        return true;
    }

    // With nothing waiting: the descriptor stops being readable until there is work again.
    void settle() noexcept { channel->settle(); }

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
        counts.ready = int32_t(ready.size());
        counts.timed = int32_t(timed.size());
        counts.timers = timers.size();
        counts.next_due = timers.empty() ? -1 : timers[0].due;
    }

    int descriptor() const noexcept { return epoll.get(); }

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

    // Adds a timer record falling due `delay` milliseconds from now; a delay of 0 or less is due at once.
    void arm(uint32_t id, const void* owner, int32_t delay)
    {
        timer_record record;
        record.due = now() + int64_t(delay) * nanoseconds_per_millisecond;
        record.sequence = next_sequence++;
        record.id = id;
        record.owner = owner;
        timers.push_back(record);
        std::push_heap(timers.begin(), timers.end(), later);
        update_timer();
    }

    template <typename Match>
    void disarm(Match match)
    {
        timer_record* end = std::remove_if(timers.begin(), timers.end(), match);
        const int32_t removed = int32_t(timers.end() - end);
        if (removed == 0)
            return;
        timers.pop_back(removed);
        std::make_heap(timers.begin(), timers.end(), later);
        update_timer();
    }

    // Keeps the timerfd set to the earliest record. Setting it again also clears an expiry already read
    // as readable, and an it_value of zero would disarm it, so past times are given as 1 ns.
    void update_timer()
    {
        itimerspec value = {};
        if (timers.empty()) {
            if (!timer_armed)
                return;
            timer_armed = false;
        } else {
            const int64_t due = timers[0].due;
            if (timer_armed && due == armed_due)
                return;
            const int64_t at = std::max<int64_t>(due, 1);
            value.it_value.tv_sec = time_t(at / 1'000'000'000);
            value.it_value.tv_nsec = long(at % 1'000'000'000);
            timer_armed = true;
            armed_due = due;
        }
        if (::timerfd_settime(timer.get(), TFD_TIMER_ABSTIME, &value, nullptr) != 0) {
            timer_armed = false;
            posix::raise_platform_error(errno, QOR_LOCATION,
                                        "::timerfd_settime(_timer, TFD_TIMER_ABSTIME, &_value, nullptr)", true);
        }
    }

    // Every due record queues its 0x7FFE, as the timer callback of a fired pool timer would.
    void queue_due_timers()
    {
        if (timers.empty())
            return;
        const int64_t at = now();
        if (timers[0].due > at)
            return;
        while (!timers.empty() && timers[0].due <= at) {
            channel->post_from_loop(window_message{timer_fired_code, timers[0].id});
            std::pop_heap(timers.begin(), timers.end(), later);
            timers.pop_back();
        }
        update_timer();
    }

    void take_posted()
    {
        message_ring& spare = context->swap_posted();
        ready.reserve_free(spare.size());
        while (!spare.empty())
            ready.push(spare.pop_front());
    }

    void run_next_ready()
    {
        if (ready.empty())
            return;
        const queued_message entry = ready.pop_front();
        try {
            run_timed(*entry.msg);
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
            channel->post_from_loop(window_message{run_next_code, 0});
    }

    void timer_fired(uint32_t id)
    {
        uint32_t c = timed.head();
        while (c != timed.tail() && timed.at(c).id != id)
            ++c;
        if (c != timed.tail()) {
            if (timed.at(c).kind == periodic_kind) {
                queued_message& entry = timed.at(c);
                // Re-armed before the run: the next firing is one period after this handling began.
                arm(entry.id, entry.owner, entry.delay);
                hidden::running_messages::frame frame(running, entry.msg.get());
                run_timed(*frame.msg);
            } else {
                const queued_message taken = timed.take(c);
                run_timed(*taken.msg);
            }
            if (the_loop != this)
                return;
        }
        run_next_ready();
    }

    auto_generic_handle epoll;
    auto_generic_handle timer;
    shared_ptr<loop_context> context;
    loop_channel* channel = nullptr;
    message_ring ready;
    message_ring timed;
    auto_ptr<posix::thread_pool_work> work;
    // A min-heap on the due time.
    array<timer_record> timers;
    uint64_t next_sequence = 0;
    bool timer_armed = false;
    int64_t armed_due = 0;
};

int32_t milliseconds_until(int64_t deadline) noexcept
{
    const int64_t remaining = deadline - now();
    if (remaining <= 0)
        return 0;
    return int32_t(
        std::min<int64_t>((remaining + nanoseconds_per_millisecond - 1) / nanoseconds_per_millisecond, INT32_MAX));
}
} // namespace

void message_loop::acquire()
{
    if (the_loop)
        ++the_loop->references;
    else
        the_loop = new loop_impl;
}

void message_loop::release()
{
    loop_impl* loop = the_loop;
    if (!loop || --loop->references > 0)
        return;
    the_loop = nullptr;
    delete loop;
}

uint32_t message_loop::post(auto_ptr<message> m, int32_t delay, int32_t mode, const void* owner, const void* tag)
{
    return the_loop ? the_loop->post(std::move(m), delay, mode, owner, tag) : 0;
}

int32_t message_loop::cancel(uint32_t id)
{
    return the_loop ? the_loop->cancel(id) : 0;
}

void message_loop::cancel_all_for(const void* owner)
{
    if (the_loop)
        the_loop->cancel_all_for(owner);
}

shared_ptr<message::dispatcher::multi_thread_context> message_loop::dispatcher()
{
    if (!the_loop)
        return shared_ptr<message::dispatcher::multi_thread_context>();
    return the_loop->context_reference();
}

void message_loop::post_background_work(auto_ptr<message> work, auto_ptr<message> completion)
{
    if (the_loop)
        the_loop->post_background_work(std::move(work), std::move(completion));
}

bool message_loop::dispatch_one(int32_t timeout_ms)
{
    const int64_t deadline = timeout_ms < 0 ? -1 : now() + int64_t(timeout_ms) * nanoseconds_per_millisecond;
    for (;;) {
        loop_impl* loop = the_loop;
        if (!loop)
            return false;
        if (loop->dispatch_waiting())
            return true;
        loop->settle();
        const int32_t wait_ms = deadline < 0 ? -1 : milliseconds_until(deadline);
        if (wait_ms == 0)
            return false;
        loop->wait(wait_ms);
    }
}

int32_t message_loop::run_for(int32_t milliseconds)
{
    const int64_t deadline = now() + int64_t(milliseconds) * nanoseconds_per_millisecond;
    int32_t handled = 0;
    for (int32_t wait_ms = milliseconds_until(deadline); wait_ms > 0 && the_loop;
         wait_ms = milliseconds_until(deadline))
        handled += dispatch_one(wait_ms) ? 1 : 0;
    return handled;
}

bool message_loop::run_until(const callback<bool()>& done, int32_t timeout_ms)
{
    const int64_t deadline = timeout_ms < 0 ? -1 : now() + int64_t(timeout_ms) * nanoseconds_per_millisecond;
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
    return the_loop ? the_loop->descriptor() : -1;
}

hidden::message_loop_counts hidden::inspect_message_loop() noexcept
{
    message_loop_counts counts;
    if (the_loop)
        the_loop->count(counts);
    return counts;
}

void hidden::set_message_loop_next_id(uint32_t id) noexcept
{
    if (the_loop)
        the_loop->next_id = id == 0 ? 1 : id;
}
} // namespace qor
