/*
 * Serves a group of sockets from one network thread built around epoll. A record is created,
 * activated, taken over by the thread in intake, armed from its interest flags in examine_dirty,
 * and closed there in two steps after its detach. Other threads put records on locked lists and
 * wake the thread through an eventfd; the thread turns epoll results into flag changes and calls
 * the owners with no lock held. Each turn also lets the dispatcher run at most one message. When
 * the turns end, the remaining sockets fail, so that their owners hear of it.
 */
#include "qor_net_socket_group_platform.h"

#include "core/qor_exception.h"
#include "core/qor_incident.h"
#include "core/qor_posix_error.h"
#include "core/qor_thread.h"
#include "core/qor_time_platform.h"
#include "net/qor_net_socket_error.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qor::network::low_latency::platform
{
namespace
{
using hidden::queued_message;
using report_level = incident::level;

// Both members are views: the texts they point to must outlive the report.
struct report_attribute
{
    array_const_ref<char> name;
    array_const_ref<char> value;
};
using record = socket_group_manager::registered_socket;

constexpr int32_t periodic_kind = message::dispatcher::repeating;
// The size of one epoll_wait batch; sockets beyond it stay ready and come with a later wait.
constexpr int32_t max_events = 64;
constexpr uint32_t stop_requested = 1;

// Every incident of the socket groups goes out here.
void report_incident(report_level level, qor::location where, array_const_ref<char> text,
                     array_const_ref<report_attribute> attributes = {}) noexcept
{
    try {
        if (incident::hidden::log log = incident::log_at_level(level, where); log.entry) {
            log.message(text);
            for (const report_attribute& a : attributes)
                log.attribute(a.name, a.value);
        }
    } catch (...) {
        // An incident that cannot be made is dropped.
    }
}

// Wakes a thread waiting on the eventfd; a failed write loses only that wake-up.
void signal(int descriptor) noexcept
{
    // An eventfd adds up what is written, so several signals before the thread reads it make one
    // wake-up.
    const uint64_t one = 1;
    while (::write(descriptor, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Call it without the record's lock, as the owner's code may come back to the same record. The
// caller's own shared pointer keeps the callback alive even if the record goes meanwhile.
void call_owner(const shared_ptr<flags_changed_callback>& holder) noexcept
{
    if (!holder || holder->empty())
        return;
    try {
        const flags_changed_parameters parameters;
        (*holder)(parameters);
    } catch (...) {
        // The owner's fault stays with the owner; the thread goes on.
    }
}

// Reading SO_ERROR also clears it, so an error must be kept by whoever reads it first. When the
// option itself cannot be read, that failure is returned instead.
int32_t pending_socket_error(int descriptor) noexcept
{
    int code = 0;
    socklen_t length = sizeof code;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &code, &length) != 0)
        return errno;
    return code;
}

// An integer option of the socket level; 0 when it cannot be read.
int socket_option(int descriptor, int option) noexcept
{
    int value = 0;
    socklen_t length = sizeof value;
    return ::getsockopt(descriptor, SOL_SOCKET, option, &value, &length) == 0 ? value : 0;
}

// The network events that an epoll result stands for; under the record's lock.
socket_group_manager::network_events network_events_of(uint32_t ready, record& r, bool datagram,
                                                       bool listening) noexcept
{
    using manager = socket_group_manager;
    manager::network_events out;
    if (datagram) {
        // An ICMP error: the socket goes on receiving, so the pending error is read and dropped.
        if ((ready & EPOLLERR) != 0)
            (void)pending_socket_error(r.socket);
        if ((ready & EPOLLIN) != 0)
            out.add(manager::read_bit);
        if ((ready & EPOLLOUT) != 0)
            out.add(manager::write_bit);
        return out;
    }
    // Read once here, because the kernel forgets the error on reading; the connect and close
    // events below share the value.
    int32_t failure = (ready & EPOLLERR) != 0 ? pending_socket_error(r.socket) : 0;
    // A reset keeps what the peer sent before it: the reads take that first and meet the error at its end.
    if (failure != 0 && !listening && r.reset_after_input == 0 && r.input_waiting())
        r.reset_after_input = failure;
    // Once a reset is remembered, later results also arrive as readable and without an error. With
    // 100 bytes waiting and ECONNRESET pending, the result is a read event and a close event with
    // code 0, and the code waits in reset_after_input.
    if (r.reset_after_input != 0) {
        failure = 0;
        ready |= EPOLLIN;
    }
    // A refused or failed connect reports its error as the connect's alone; a completed one may come
    // together with the peer's first data or its close.
    if ((r.flags & record::connecting) != 0 && (ready & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) {
        // While connecting, writability means that the connect completed. With a failure the
        // function returns here, so the same error is not reported a second time as a close.
        out.add(manager::connect_bit, failure);
        if (failure != 0)
            return out;
    } else if ((ready & EPOLLOUT) != 0 && r.reset_after_input == 0) {
        // Held back after a reset, since the connection can no longer take data.
        out.add(manager::write_bit);
    }
    if ((ready & EPOLLIN) != 0)
        out.add(listening ? manager::accept_bit : manager::read_bit);
    if ((ready & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0)
        out.add(manager::close_bit, failure);
    return out;
}

// The result is a view into the buffer, which must live as long as it is used. 24 characters hold
// any int64_t, whose longest form has 20.
void write_decimal(char (&buffer)[24], array_const_ref<char>& out, int64_t value) noexcept
{
    const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value);
    out = array_const_ref<char>(buffer, int32_t(written.ptr - buffer));
}
} // namespace

// Picks the one error that is recorded when several events of a result carry one. The order is
// connect, write, read, accept, and close last; text then names the place it came from. Without an
// error it returns 0 and an empty text.
int32_t socket_group_manager::choose_error(const network_events& events, array_const_ref<char>& text) noexcept
{
    struct choice
    {
        network_event_bit bit;
        const char* text;
    };
    static constexpr choice order[] = {{connect_bit, "events.iErrorCode[FD_CONNECT_BIT]"},
                                       {write_bit, "events.iErrorCode[FD_WRITE_BIT]"},
                                       {read_bit, "events.iErrorCode[FD_READ_BIT]"},
                                       {accept_bit, "events.iErrorCode[FD_ACCEPT_BIT]"}};
    for (const choice& c : order) {
        if (events.has(c.bit) && events.error_codes[c.bit] != 0) {
            text = c.text;
            return events.error_codes[c.bit];
        }
    }
    if (events.has(close_bit) && events.error_codes[close_bit] != 0) {
        text = "events.iErrorCode[FD_CLOSE_BIT]";
        return events.error_codes[close_bit];
    }
    text = array_const_ref<char>();
    return 0;
}

// examine_dirty sets the socket to -1 when it closes it, so a descriptor is not closed twice;
// records that never got that far are closed here.
socket_group_manager::registered_socket::~registered_socket()
{
    if (socket >= 0)
        ::close(socket);
}

// Needs the record's lock once the record is shared. The first failure wins: later ones return at
// once, so the stack keeps the original cause.
void socket_group_manager::registered_socket::record_failure(int32_t code, array_const_ref<char> operation,
                                                             qor::location where)
{
    if ((flags & socket_flags::error) != 0)
        return;
    // Set before the entries are made, so the record counts as failed even if making them throws.
    flags |= socket_flags::error;
    int32_t kind = 0;
    // A code with a portable meaning gets two entries, the portable one first and the system's own
    // after it; others get the system's alone.
    if (posix::network::socket_error_from_errno(code, kind))
        errors.push_back(error_stack::entry{socket_error::make(kind), where, string(operation)});
    errors.push_back(error_stack::entry{posix::network::socket_error::make(code), where, string(operation)});
}

// A failing ioctl counts as no input, so the pending error is then reported at once.
bool socket_group_manager::registered_socket::input_waiting() const noexcept
{
    int waiting = 0;
    return ::ioctl(socket, FIONREAD, &waiting) == 0 && waiting > 0;
}

// For failures of the whole group, which have no error code or operation of their own. It keeps
// the first failure in the same way as record_failure.
void socket_group_manager::registered_socket::record_general_failure(qor::location where)
{
    if ((flags & socket_flags::error) != 0)
        return;
    flags |= socket_flags::error;
    errors.push_back(error_stack::entry{socket_error::make(socket_error::general), where, string()});
}

// ---------------------------------------------------------------------------------------------------------
// The dispatcher

class socket_group_manager::shared::message_dispatcher::mtc final : public hidden::posting_context
{
public:
    // Takes ownership of the descriptor.
    explicit mtc(int descriptor) noexcept : m_wake(descriptor) {}

protected:
    void wake() noexcept override { signal(m_wake.get()); }

private:
    // A duplicate of the group's eventfd. A context that outlives the group can still signal it
    // without hitting a closed or reused descriptor.
    auto_generic_handle m_wake;
};

socket_group_manager::shared::message_dispatcher::message_dispatcher(int wake_descriptor)
    : m_origin(time::performance_counter())
{
    // Guards the descriptor until the context owns it: if make_shared throws, it is closed here.
    auto_generic_handle wake(wake_descriptor);
    m_context = make_shared<mtc>(wake.get());
    (void)wake.release();
}

socket_group_manager::shared::message_dispatcher::~message_dispatcher()
{
    // Background work was given the context, so it is waited for before the context closes; the
    // messages still queued are destroyed last.
    if (m_work) {
        m_work->wait_for_callbacks(true);
        m_work.reset();
    }
    m_context->close();
    m_context.reset();
    m_timers.clear();
    m_ring.clear();
}

// Milliseconds since the dispatcher was made; timer due times use the same scale.
int64_t socket_group_manager::shared::message_dispatcher::now() const noexcept
{
    return time::counter_to_milliseconds(time::performance_counter() - m_origin);
}

void socket_group_manager::shared::message_dispatcher::check_thread([[maybe_unused]] const char* call) const noexcept
{
    QOR_THREAD_CHECK(m_thread.here(), call, "the group's network thread");
}

// Immediate messages go to the ring and run in order; other modes go to the timers with an
// absolute due time. At now() 5000 a delay of 250 gives 5250. The returned id is what cancel
// takes.
uint32_t socket_group_manager::shared::message_dispatcher::post(auto_ptr<message> m, int32_t delay, int32_t mode,
                                                                const void* owner, const void* tag)
{
    check_thread("socket_group_manager::shared::message_dispatcher::post");
    queued_message entry;
    entry.id = hidden::take_message_id(m_next_id);
    entry.msg = std::move(m);
    entry.kind = mode;
    entry.delay = delay;
    entry.owner = owner;
    entry.tag = tag;
    const uint32_t id = entry.id;
    if (mode == immediate)
        m_ring.push(std::move(entry));
    else
        m_timers.insert(std::move(entry), now() + delay);
    return id;
}

// Removes the matching ring entries and marks the matching live timers.
template <typename Match>
void socket_group_manager::shared::message_dispatcher::cancel_matching(Match match)
{
    // Matching messages are collected first and destroyed after the walk, so their destructors
    // meet a ring that is whole again.
    array<message*> removed;
    m_ring.remove_if(match, removed);
    m_running.destroy(removed);
    m_timers.forget_if(match);
    // Marking may have hit the earliest timer, and timeout and dispatch rely on a live one at the
    // top.
    pop_cancelled_tops();
}

// Returns how many entries it removed or marked. The timers are searched only if the ring held no
// match, and the id 0 matches nothing because it marks cancelled timers.
int32_t socket_group_manager::shared::message_dispatcher::cancel(uint32_t id)
{
    check_thread("socket_group_manager::shared::message_dispatcher::cancel");
    if (id == 0)
        return 0;
    array<message*> removed;
    m_ring.remove_if([id](const queued_message& e) { return e.id == id; }, removed);
    const int32_t from_ring = removed.size();
    m_running.destroy(removed);
    if (from_ring != 0)
        return from_ring;
    int32_t marked = 0;
    // Searches again after each mark: a forgotten timer no longer has the id, so the loop ends
    // when no live one is left.
    for (hidden::timer_queue::slot s = m_timers.find(id); s != hidden::timer_queue::none; s = m_timers.find(id)) {
        m_timers.forget(s);
        ++marked;
    }
    pop_cancelled_tops();
    return marked;
}

void socket_group_manager::shared::message_dispatcher::cancel_owner(const void* owner)
{
    check_thread("socket_group_manager::shared::message_dispatcher::cancel_owner");
    // Messages posted without an owner carry null, so a null argument would otherwise cancel them
    // all.
    if (owner)
        cancel_matching([owner](const auto& e) { return e.owner == owner; });
}

void socket_group_manager::shared::message_dispatcher::cancel_tag(const void* tag)
{
    check_thread("socket_group_manager::shared::message_dispatcher::cancel_tag");
    // Null is skipped here too, as untagged messages share it.
    if (tag)
        cancel_matching([tag](const auto& e) { return e.tag == tag; });
}

void socket_group_manager::shared::message_dispatcher::cancel_owner_tag(const void* owner, const void* tag)
{
    check_thread("socket_group_manager::shared::message_dispatcher::cancel_owner_tag");
    if (owner && tag)
        cancel_matching([owner, tag](const auto& e) { return e.owner == owner && e.tag == tag; });
}

// A cancelled entry keeps its message until it reaches the top, so the top is always a live entry.
void socket_group_manager::shared::message_dispatcher::pop_cancelled_tops() noexcept
{
    // An id of 0 marks a cancelled timer. Destruction goes through m_running because the message
    // may be the one whose run() asked for the cancel.
    while (m_timers.armed() > 0 && m_timers.top_id() == 0)
        m_running.destroy(m_timers.take(m_timers.top()).release());
}

shared_ptr<message::dispatcher::multi_thread_context> socket_group_manager::shared::message_dispatcher::context()
{
    return m_context;
}

void socket_group_manager::shared::message_dispatcher::post_background_work(auto_ptr<message> work,
                                                                            auto_ptr<message> completion)
{
    check_thread("socket_group_manager::shared::message_dispatcher::post_background_work");
    if (hidden::posting_context::submit_background(m_work, m_context, work, completion))
        return;
    // The fallback when the work was not accepted: both run on this thread, and the ring's order
    // puts the completion after the work.
    post(std::move(work), 0, immediate, nullptr, nullptr);
    post(std::move(completion), 0, immediate, nullptr, nullptr);
}

bool socket_group_manager::shared::message_dispatcher::run_ring_head()
{
    if (m_ring.empty())
        return false;
    // Taken out before it runs, so the message may post or cancel freely. The local entry destroys
    // it afterwards, also when run() throws.
    const queued_message entry = m_ring.pop_front();
    entry.msg->run();
    return true;
}

void socket_group_manager::shared::message_dispatcher::run_due_timer(int64_t at)
{
    if (m_timers.kind(m_timers.top()) != periodic_kind) {
        // A one-shot timer leaves the queue for good and is destroyed when this block ends.
        const auto_ptr<message> taken = m_timers.take(m_timers.top());
        pop_cancelled_tops();
        taken->run();
        return;
    }
    queued_message taken = m_timers.take_entry(m_timers.top());
    pop_cancelled_tops();
    // Re-armed from now, not from the due time, with a new turn; the queue owns the message while it runs.
    message* running = taken.msg.get();
    // A timer with delay 100 that was due at 1000 but runs at 1030 is next due at 1130; turns that
    // were missed are not made up.
    const int64_t due = at + taken.delay;
    m_timers.insert(std::move(taken), due);
    // Tells m_running which message is active, so that a cancel from inside its own run() can be
    // told from a cancel of an idle one.
    hidden::running_messages::frame frame(m_running, running);
    running->run();
}

// Milliseconds until the dispatcher next needs the thread: 0 while the ring holds a message or a
// timer is overdue, 1000 when no timer is armed.
uint64_t socket_group_manager::shared::message_dispatcher::timeout()
{
    if (!m_ring.empty())
        return 0;
    const int64_t at = now();
    const int64_t next = m_timers.armed() == 0 ? at + 1000 : m_timers.top_due();
    // Compared before subtracting, since an overdue timer would give a huge unsigned wait.
    return next > at ? uint64_t(next - at) : 0;
}

// Runs at most one message and returns how long the thread may sleep. Exceptions from the message
// are reported and dropped, so one faulty message does not end the network thread.
uint64_t socket_group_manager::shared::message_dispatcher::dispatch()
{
    static constexpr array_const_ref<char> origin =
        "qor::network::low_latency::platform::socket_group_manager::shared::message_dispatcher::dispatch";
    check_thread("socket_group_manager::shared::message_dispatcher::dispatch");
    try {
        const int64_t at = now();
        if (at < m_last)
            throw_general_exception("current_monotonic_time < _last_monotonic_time", QOR_LOCATION);
        m_last = at;
        const bool ring_first = !m_toggle;
        // Flipped on each call, so the ring and the timers take turns at going first and a steady
        // flow of one cannot starve the other.
        m_toggle = !m_toggle;
        // In a ring-first call a due timer runs only if the ring was empty; in the other kind the
        // ring gets its chance only if no timer is due.
        if (!(ring_first && run_ring_head())) {
            if (m_timers.armed() > 0 && m_timers.top_due() <= at)
                run_due_timer(at);
            else if (!ring_first)
                run_ring_head();
        }
    } catch (const exception& e) {
        string text(origin);
        text.append("\nIgnoring unhandled exception.");
        // Kept in a local, because the attribute only points to its text.
        const string what = e.describe();
        const report_attribute attributes[] = {{"What", what}};
        report_incident(report_level::error, QOR_LOCATION, text, attributes);
    } catch (...) {
        string text(origin);
        text.append("\nIgnoring unknown unhandled exception.");
        report_incident(report_level::error, QOR_LOCATION, text);
    }
    // Computed after the message ran, so it takes in whatever that message posted or cancelled.
    return timeout();
}

// Moves the messages that other threads posted through the context into the ring. Swapping the two
// rings keeps the posting side held up only briefly, and the order of posting is kept.
void socket_group_manager::shared::message_dispatcher::take_posted()
{
    check_thread("socket_group_manager::shared::message_dispatcher::take_posted");
    m_context->spare.clear();
    hidden::message_ring& spare = m_context->swap_posted();
    // Room for the whole batch is made before the first entry leaves the spare ring.
    m_ring.reserve_free(spare.size());
    while (!spare.empty()) {
        queued_message entry = spare.pop_front();
        // Ids are given out here, on the network thread, because the counter has no lock.
        entry.id = hidden::take_message_id(m_next_id);
        // The context becomes the owner, so cancel_owner with the context's address removes what
        // came in through it.
        entry.owner = m_context.get();
        entry.tag = nullptr;
        m_ring.push(std::move(entry));
    }
}

int32_t socket_group_manager::shared::message_dispatcher::queued() const noexcept
{
    check_thread("socket_group_manager::shared::message_dispatcher::queued");
    return int32_t(m_ring.size());
}

int32_t socket_group_manager::shared::message_dispatcher::timers() const noexcept
{
    check_thread("socket_group_manager::shared::message_dispatcher::timers");
    return m_timers.armed();
}

void socket_group_manager::shared::message_dispatcher::set_next_id(uint32_t id) noexcept
{
    check_thread("socket_group_manager::shared::message_dispatcher::set_next_id");
    // 0 is replaced by 1, as the id 0 means a cancelled timer.
    m_next_id = id == 0 ? 1 : id;
}

// ---------------------------------------------------------------------------------------------------------
// The group and its network thread

struct socket_group_manager::shared::core
{
    core();
    core(const core&) = delete;
    core& operator=(const core&) = delete;
    ~core();

    bool on_thread() const noexcept;
    // The group whose network thread this is; null on every other thread.
    static thread_local const core* running;
    void wake() noexcept { signal(wake_event.get()); }
    // Not to be called with the record's lock held: detach_socket takes dirty_lock first and the
    // record's lock second.
    void push_dirty(record* r);

    // What the background objects are promised to see on the network thread alone.
    void act(background_object::holder& h);
    void construct(background_object& object);

    void run() noexcept;
    void serve() noexcept;
    // The turns of the thread; true when a stop was requested.
    bool turns();
    void handle_wake();
    void handle_events(record* r, const network_events& events);
    void intake();
    bool examine_dirty();
    void remove_closed();
    void select(record* r, uint32_t current);
    void unwatch(record* r) noexcept;
    void fail_every_socket() noexcept;
    void die() noexcept;

    // Where locks are nested, created_lock comes before activation_lock, and a list's lock before
    // a record's. Taking them the other way round could deadlock.
    thread::mutex created_lock;
    // Records not yet activated. The group owns them here, in the activation list and in the
    // thread's own lists.
    array<record*> created;
    thread::mutex activation_lock;
    // Activated records waiting for intake to take them over.
    array<record*> activation;
    thread::mutex dirty_lock;
    // Marks, not ownership: a record may stand here several times and is looked at once.
    array<record*> dirty;
    thread::mutex construct_lock;
    array<background_object*> constructs;
    thread::mutex holder_lock;
    // Pointers to objects that others own; they must stay valid until handle_wake has acted on
    // them.
    array<background_object::holder*> holder_calls;
    thread::mutex state_lock;
    uint32_t state = 0;

    auto_generic_handle epoll;
    auto_generic_handle wake_event;
    shared_ptr<message_dispatcher> dispatcher;

    // The thread's own.
    array<record*> registered;
    // A stop between the activation list and the registered one. If making room fails, the records
    // wait here and the destructor still finds them.
    array<record*> intake_list;
    // Handled on the next turn with no events, which makes that turn's wait return at once.
    array<record*> next_turn;
    // Trades its storage with the dirty list, so the lock is held only for a swap.
    array<record*> examining;
    // Set by the thread's own dirty marks, which need no wake-up: the next wait returns at once.
    bool dirty_on_thread = false;
    // Written and read on the network thread alone, so it needs no lock.
    bool orphaned = false;

    thread::thread_handle thread;
    // Set under created_lock. A record being added is therefore either in the list when die walks
    // it, or its adder sees the flag.
    std::atomic<bool> is_dead{false};
};

namespace
{
constexpr array_const_ref<char> run_origin = "qor::network::low_latency::platform::socket_group_manager::shared::run";

// The record's destructor closes its socket if that is still open.
void destroy_records(array<record*>& records) noexcept
{
    for (record* r : records)
        delete r;
    records.clear();
}

// Removes the pointer, keeping the order of the others; false when it is not there.
template <typename T>
bool remove_pointer(array<T*>& list, T* item) noexcept
{
    for (int32_t i = 0; i < list.size(); ++i) {
        if (list[i] == item) {
            list.erase(i);
            return true;
        }
    }
    return false;
}

void report_run(array_const_ref<char> message, array_const_ref<report_attribute> attributes = {}) noexcept
{
    try {
        string text(run_origin);
        text.append(message);
        report_incident(report_level::debug, QOR_LOCATION, text, attributes);
    } catch (...) {
        // A report that cannot be made is dropped.
    }
}
} // namespace

thread_local const socket_group_manager::shared::core* socket_group_manager::shared::core::running = nullptr;

bool socket_group_manager::shared::core::on_thread() const noexcept
{
    return running == this;
}

// A failing step throws, and the handles made before it are closed as members. The thread starts
// only after this has succeeded.
socket_group_manager::shared::core::core()
{
    epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll)
        posix::raise_platform_error(errno, QOR_LOCATION, "::epoll_create1(EPOLL_CLOEXEC)", true);
    wake_event.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake_event)
        posix::raise_platform_error(errno, QOR_LOCATION, "::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)", true);
    epoll_event event = {};
    event.events = EPOLLIN;
    // The null pointer tells the wake event from the sockets, whose events carry their record.
    event.data.ptr = nullptr;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake_event.get(), &event) != 0)
        posix::raise_platform_error(errno, QOR_LOCATION, "::epoll_ctl(_epoll, EPOLL_CTL_ADD, _wake, &_event)", true);
    // The dispatcher gets its own descriptor for the same eventfd, since its context may outlive
    // this object.
    const int duplicate = ::fcntl(wake_event.get(), F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0)
        posix::raise_platform_error(errno, QOR_LOCATION, "::fcntl(_wake, F_DUPFD_CLOEXEC, 0)", true);
    dispatcher = make_shared<message_dispatcher>(duplicate);
}

// Runs once the thread has left its turns. Dirty marks and next_turn are not walked, as they only
// point to records that the other lists own.
socket_group_manager::shared::core::~core()
{
    destroy_records(intake_list);
    destroy_records(registered);
    dispatcher.reset();
    wake_event.reset();
    epoll.reset();
    destroy_records(activation);
    destroy_records(created);
}

void socket_group_manager::shared::core::push_dirty(record* r)
{
    bool first = false;
    {
        thread::mutex::lock hold(dirty_lock);
        dirty.push_back(r);
        // Only the first mark wakes the thread: it takes the whole list at once, so later marks
        // ride along.
        first = dirty.size() == 1;
    }
    if (!first)
        return;
    if (on_thread())
        dirty_on_thread = true;
    else
        wake();
}

void socket_group_manager::shared::core::act(background_object::holder& h)
{
    QOR_THREAD_CHECK(on_thread(), "background_object::holder::action", "the group's network thread");
    h.action();
}

void socket_group_manager::shared::core::construct(background_object& object)
{
    QOR_THREAD_CHECK(on_thread(), "background_object::construct", "the group's network thread");
    object.construct(dispatcher);
}

void socket_group_manager::shared::core::run() noexcept
{
    running = this;
    // Has to come before the first dispatch, whose thread check compares with the bound thread.
    dispatcher->bind_to_this_thread();
    serve();
    running = nullptr;
}

// The turns end in two ways. A requested stop fails the registered sockets; an exception also
// marks the group dead, so that sockets added later fail at once.
void socket_group_manager::shared::core::serve() noexcept
{
    report_run("\nThread started.");
    string reason;
    bool requested = false;
    try {
        requested = turns();
    } catch (const exception& e) {
        reason = e.describe();
    } catch (...) {
        reason = "Unknown exception.";
    }
    if (requested) {
        report_run("\nExiting thread as requested.");
        fail_every_socket();
        return;
    }
    die();
    const report_attribute attributes[] = {{"Reason", reason}};
    report_run("\nExiting thread because of unrecoverable error condition.", attributes);
}

// The group stays without a thread: every socket it holds or is given fails, so that no owner waits for a
// notification that never comes.
void socket_group_manager::shared::core::die() noexcept
{
    {
        thread::mutex::lock hold(created_lock);
        is_dead.store(true, std::memory_order_release);
        // These records were not activated yet; they carry the error from now on and are not
        // called back here.
        for (record* r : created) {
            thread::mutex::lock hold_record(r->lock);
            r->record_general_failure(QOR_LOCATION);
        }
    }
    try {
        // Brings the activated records into the registered list, where the last step fails them
        // and tells their owners.
        intake();
    } catch (...) {
        // The records that could not be taken over stay in the activation list, in the error state.
        thread::mutex::lock hold(activation_lock);
        for (record* r : activation) {
            thread::mutex::lock hold_record(r->lock);
            r->record_general_failure(QOR_LOCATION);
        }
    }
    fail_every_socket();
}

bool socket_group_manager::shared::core::turns()
{
    epoll_event events[max_events];
    array<record*> pending;
    for (;;) {
        // One message per turn, so that a long queue cannot keep the sockets waiting.
        const uint64_t timeout = dispatcher->dispatch();
        // Work left from the last turn makes the wait poll only, which still collects sockets that
        // are ready.
        const bool at_once = !next_turn.empty() || dirty_on_thread;
        dirty_on_thread = false;
        // epoll_wait takes an int, and a negative value would wait without end, so the timeout is
        // capped at INT_MAX.
        const int wait_ms = at_once ? 0 : int(std::min<uint64_t>(timeout, INT_MAX));
        int ready = 0;
        while ((ready = ::epoll_wait(epoll.get(), events, max_events, wait_ms)) < 0) {
            if (errno != EINTR)
                posix::raise_platform_error(errno, QOR_LOCATION, "::epoll_wait(_epoll, _events, 64, _timeout)", true);
        }
        // The wait ran out for a timer. Marks and stop requests from elsewhere come with a
        // wake-up, so there is nothing else to look at.
        if (ready == 0 && !at_once)
            continue;
        for (int i = 0; i < ready; ++i) {
            // The wake event is handled ahead of the sockets, wherever it stands in the batch.
            if (events[i].data.ptr == nullptr) {
                handle_wake();
                break;
            }
        }
        // Emptied with their storage kept: the lists trade their blocks every turn, and no turn allocates.
        pending.pop_back(pending.size());
        std::swap(pending, next_turn);
        for (int i = 0; i < ready; ++i) {
            record* r = static_cast<record*>(events[i].data.ptr);
            if (!r)
                continue;
            network_events happened;
            {
                // The lock covers the translation, which reads and may change the record's flags
                // and its remembered reset.
                thread::mutex::lock hold(r->lock);
                happened = network_events_of(events[i].events, *r, r->m_datagram, r->m_listening);
            }
            handle_events(r, happened);
        }
        // With no events, this clears would-block flags that have no interest behind them.
        for (record* r : pending)
            handle_events(r, network_events());
        {
            // Read after the events, so the owners get this turn's results before a stop takes
            // effect.
            thread::mutex::lock hold(state_lock);
            const uint32_t word = state;
            state = 0;
            if ((word & stop_requested) != 0)
                return true;
        }
        // Comes before examine_dirty, so that records taken over now are armed in this same turn.
        intake();
        // Records are deleted at the very end of the turn, when its events and pending list are no
        // longer used.
        if (examine_dirty())
            remove_closed();
    }
}

void socket_group_manager::shared::core::handle_wake()
{
    uint64_t value = 0;
    // Resets the counter before the lists are taken: an entry added after the swap then brings its
    // own signal and cannot be missed.
    while (::read(wake_event.get(), &value, sizeof value) < 0 && errno == EINTR) {
    }
    array<background_object::holder*> holders;
    {
        // Swapped out under the lock and acted on without it, so an action may add new entries.
        thread::mutex::lock hold(holder_lock);
        std::swap(holders, holder_calls);
    }
    // The newest entry goes first, here and for the objects below.
    for (int32_t i = holders.size() - 1; i >= 0; --i)
        act(*holders[i]);
    array<background_object*> objects;
    {
        thread::mutex::lock hold(construct_lock);
        std::swap(objects, constructs);
    }
    for (int32_t i = objects.size() - 1; i >= 0; --i)
        construct(*objects[i]);
    dispatcher->take_posted();
}

// Applies one result to the record's flags and calls the owner if something changed. A detached
// record is left alone, as its owner is gone; one that has already failed is reported again only
// while error_pending is set.
void socket_group_manager::shared::core::handle_events(record* r, const network_events& events)
{
    shared_ptr<flags_changed_callback> holder;
    {
        thread::mutex::lock hold(r->lock);
        uint32_t& flags = r->flags;
        if ((flags & record::detached) != 0)
            return;
        if ((flags & socket_flags::error) != 0) {
            if ((flags & record::error_pending) == 0)
                return;
            flags &= ~record::error_pending;
        } else {
            array_const_ref<char> text;
            const int32_t code = choose_error(events, text);
            if (code != 0) {
                r->record_failure(code, text, QOR_LOCATION);
            } else {
                const uint32_t before = flags;
                // An event uses up the interest as well as the would-block flag. With both read
                // flags set, a read event clears both and the owner is called; without an event
                // the interest keeps the flag. A close counts as readable, so that the next read
                // meets the end of the stream.
                if (events.has(read_bit) || events.has(accept_bit) || events.has(close_bit))
                    flags &= ~(socket_flags::read_would_block | record::read_interest);
                else if ((flags & record::read_interest) == 0)
                    flags &= ~socket_flags::read_would_block;
                // A completed connect ends the connecting state and makes the socket writable in
                // one step.
                if (events.has(write_bit) || events.has(connect_bit))
                    flags &= ~(socket_flags::write_would_block | record::write_interest | record::connecting);
                else if ((flags & record::write_interest) == 0)
                    flags &= ~socket_flags::write_would_block;
                // Nothing the owner could act on has changed, so the call is saved.
                if (flags == before)
                    return;
            }
        }
        holder = r->callback_holder;
    }
    call_owner(holder);
}

// Takes over activated records and marks each dirty, so that examine_dirty arms it. Runs on the
// network thread.
void socket_group_manager::shared::core::intake()
{
    {
        thread::mutex::lock hold(activation_lock);
        // A failed append leaves the records where they were; none is ever dropped.
        intake_list.append(activation);
        activation.clear();
    }
    // Makes the room first, so a failure here leaves the records in intake_list instead of half
    // moved.
    registered.reserve_more(intake_list.size());
    const int32_t first = registered.size();
    registered.append(intake_list);
    intake_list.clear();
    for (int32_t i = first; i < registered.size(); ++i) {
        record* r = registered[i];
        // Read once and kept for the life of the record: a stream socket must already be listening
        // when it is activated to count as a listener.
        r->m_datagram = socket_option(r->socket, SO_TYPE) == SOCK_DGRAM;
        r->m_listening = !r->m_datagram && socket_option(r->socket, SO_ACCEPTCONN) != 0;
        {
            thread::mutex::lock hold(r->lock);
            // From here on, mark_dirty and detach_socket go through the dirty list for this
            // record.
            r->flags |= record::registered;
        }
        thread::mutex::lock hold(dirty_lock);
        // Needs no wake-up, because in a turn examine_dirty follows directly. It also picks up a
        // detach that came just before the registered flag was set.
        dirty.push_back(r);
    }
}

// Selects the events of the record's interests; re-arming re-reports readiness that is still pending.
void socket_group_manager::shared::core::select(record* r, uint32_t current)
{
    epoll_event event = {};
    // Edge-triggered: readiness is told once per arming, so a socket nobody reads does not spin
    // the loop. EPOLLRDHUP is asked for even without interests, to notice a peer's close.
    event.events = EPOLLET | EPOLLRDHUP;
    if ((current & record::read_interest) != 0)
        event.events |= EPOLLIN;
    if ((current & record::write_interest) != 0)
        event.events |= EPOLLOUT;
    event.data.ptr = r;
    const int operation = r->m_watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (::epoll_ctl(epoll.get(), operation, r->socket, &event) == 0) {
        r->m_watched = true;
        return;
    }
    const int32_t code = errno;
    shared_ptr<flags_changed_callback> holder;
    {
        thread::mutex::lock hold(r->lock);
        // A failure recorded earlier stands, and its owner is told by that path.
        if ((r->flags & socket_flags::error) != 0)
            return;
        r->record_failure(code, "epoll_ctl()", QOR_LOCATION);
        holder = r->callback_holder;
    }
    call_owner(holder);
}

void socket_group_manager::shared::core::unwatch(record* r) noexcept
{
    // A record that was not added to epoll needs no removal.
    if (!r->m_watched)
        return;
    epoll_event unused = {};
    (void)::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, r->socket, &unused);
    r->m_watched = false;
}

// True when a socket was closed.
bool socket_group_manager::shared::core::examine_dirty()
{
    // What the thread marked so far is looked at now; only later marks need another turn at once.
    dirty_on_thread = false;
    examining.pop_back(examining.size());
    {
        thread::mutex::lock hold(dirty_lock);
        std::swap(examining, dirty);
    }
    // Sorting by address puts repeated marks next to each other. Of the marks a, a, b walked from
    // the back, b and the second a are handled and the first a is skipped.
    std::sort(examining.begin(), examining.end());
    bool closed = false;
    for (int32_t i = examining.size() - 1; i >= 0; --i) {
        record* r = examining[i];
        if (i + 1 < examining.size() && examining[i + 1] == r)
            continue;
        shared_ptr<flags_changed_callback> holder;
        uint32_t before = 0;
        uint32_t current = 0;
        bool close_next_turn = false;
        {
            thread::mutex::lock hold(r->lock);
            uint32_t& flags = r->flags;
            if ((flags & record::closing) != 0) {
                unwatch(r);
                ::close(r->socket);
                // The -1 is what remove_closed looks for, and it keeps the destructor from closing
                // the number again.
                r->socket = -1;
                closed = true;
                continue;
            }
            if ((flags & record::detached) != 0) {
                // A detached record is only marked in this pass and closed in the next turn's. By
                // then the next_turn list, which may still point to it, has been worked off.
                flags |= record::closing;
                close_next_turn = true;
            } else {
                // A failed record whose owner has nothing new to hear is left alone.
                if ((flags & socket_flags::error) != 0 &&
                    (flags & (record::error_pending | socket_flags::posted_flags_changed)) == 0)
                    continue;
                // The earlier flags decide whom to call; the two cleared here are requests that
                // this pass answers.
                before = flags;
                flags &= ~(record::error_pending | socket_flags::posted_flags_changed);
                current = flags;
                if ((before & socket_flags::error) == 0)
                    r->watching_input = (current & record::read_interest) != 0;
                holder = r->callback_holder;
            }
        }
        // Queued after the record's lock is left: detach_socket takes the two locks the other way round.
        if (close_next_turn) {
            push_dirty(r);
            continue;
        }
        if ((before & socket_flags::error) == 0) {
            // A would-block flag without its interest is cleared on the next turn; with the interest the
            // re-arming below reports what is pending, and that turn would change nothing.
            const bool write_flag_alone = (current & (socket_flags::write_would_block | record::write_interest)) ==
                                          socket_flags::write_would_block;
            const bool read_flag_alone =
                (current & (socket_flags::read_would_block | record::read_interest)) == socket_flags::read_would_block;
            if ((current & record::write_interest) == 0 && (write_flag_alone || read_flag_alone))
                next_turn.push_back(r);
            // Armed again on each mark, even with unchanged interests: that makes epoll report
            // data which arrived before the owner asked for it.
            select(r, current);
        }
        // The owner is called for a change it was promised or for an error, not for a mere
        // re-arming.
        if ((before & (socket_flags::posted_flags_changed | socket_flags::error)) != 0)
            call_owner(holder);
    }
    examining.pop_back(examining.size());
    return closed;
}

// Deletes the closed records and moves the others down in place, keeping their order. With the
// sockets 5, -1, 7 the list becomes 5, 7: one removed, two kept.
void socket_group_manager::shared::core::remove_closed()
{
    int32_t kept = 0;
    int32_t removed = 0;
    for (int32_t i = 0; i < registered.size(); ++i) {
        record* r = registered[i];
        if (r->socket < 0) {
            delete r;
            ++removed;
        } else {
            registered[kept++] = r;
        }
    }
    registered.pop_back(registered.size() - kept);
    // The attributes point into these buffers, so they stay in scope until the report is made.
    char texts[2][24];
    report_attribute attributes[2] = {{"Closed Socket Count", {}}, {"Active Socket Count", {}}};
    write_decimal(texts[0], attributes[0].value, removed);
    write_decimal(texts[1], attributes[1].value, kept);
    report_run("\nClosed some sockets.", attributes);
}

// The last notification before the thread leaves. Detached records are skipped, and so are failed
// ones whose owner has already been told.
void socket_group_manager::shared::core::fail_every_socket() noexcept
{
    for (int32_t i = registered.size() - 1; i >= 0; --i) {
        record* r = registered[i];
        unwatch(r);
        shared_ptr<flags_changed_callback> holder;
        {
            thread::mutex::lock hold(r->lock);
            uint32_t& flags = r->flags;
            if ((flags & record::detached) != 0)
                continue;
            if ((flags & socket_flags::error) != 0) {
                if ((flags & record::error_pending) == 0)
                    continue;
                flags &= ~record::error_pending;
            } else {
                try {
                    r->record_general_failure(QOR_LOCATION);
                } catch (...) {
                    // Even when the error entry cannot be stored, the flag alone tells the owner
                    // that the socket is finished.
                    flags |= socket_flags::error;
                }
            }
            holder = r->callback_holder;
        }
        call_owner(holder);
    }
}

socket_group_manager::shared::shared()
{
    // Held by auto_ptr until the thread has started, so a failed start frees it. The thread gets a
    // raw pointer and does not touch m_core, which is set only afterwards.
    auto_ptr<core> state(new core);
    report_incident(report_level::debug, QOR_LOCATION,
                    "qor::network::low_latency::platform::socket_group_manager::shared::shared\nStarting thread.");
    core* running = state.get();
    state->thread = thread::begin(thread::try_begin([running] {
                                      running->run();
                                      // A group released on its own thread leaves the teardown to the thread.
                                      if (running->orphaned) {
                                          report_incident(report_level::debug, QOR_LOCATION,
                                                          "qor::network::low_latency::platform::socket_group_"
                                                          "manager::shared::~shared\nThread stopped.");
                                          delete running;
                                      }
                                  }),
                                  QOR_LOCATION);
    m_core = state.release();
}

socket_group_manager::shared::~shared()
{
    static constexpr array_const_ref<char> stopping =
        "qor::network::low_latency::platform::socket_group_manager::shared::~shared\nStopping thread.";
    static constexpr array_const_ref<char> stopped =
        "qor::network::low_latency::platform::socket_group_manager::shared::~shared\nThread stopped.";
    report_incident(report_level::debug, QOR_LOCATION, stopping);
    {
        thread::mutex::lock hold(m_core->state_lock);
        // Set before the wake-up, so the woken thread is sure to find it.
        m_core->state |= stop_requested;
    }
    m_core->wake();
    if (m_core->on_thread()) {
        // Joining itself would end the process: the thread finishes its turn, stops and then reaps itself.
        m_core->orphaned = true;
        // Gives up the handle without joining. The thread function sees orphaned after run() and
        // deletes the core itself.
        m_core->thread.close();
        return;
    }
    // The core is deleted only after the join, as the thread uses it to its end.
    m_core->thread.join();
    report_incident(report_level::debug, QOR_LOCATION, stopped);
    delete m_core;
}

// Takes ownership and returns the pointer by which the caller names the record from now on. In a
// dead group the record is still added, already in the error state.
socket_group_manager::registered_socket* socket_group_manager::shared::add_socket(auto_ptr<registered_socket> r)
{
    thread::mutex::lock hold(m_core->created_lock);
    // Room is made before the record is released from its auto_ptr, so the push_back cannot throw
    // and lose it.
    m_core->created.reserve_more(1);
    if (m_core->is_dead.load(std::memory_order_acquire)) {
        thread::mutex::lock hold_record(r->lock);
        r->record_general_failure(QOR_LOCATION);
    }
    registered_socket* kept = r.release();
    m_core->created.push_back(kept);
    return kept;
}

// True when the record is the first in the activation list, so that a wake-up is needed; for later
// ones the thread takes the whole list anyway. A record that is not in the created list gives
// false.
bool socket_group_manager::shared::activate_socket(registered_socket* r)
{
    thread::mutex::lock hold(m_core->created_lock);
    for (int32_t i = 0; i < m_core->created.size(); ++i) {
        if (m_core->created[i] != r)
            continue;
        thread::mutex::lock hold_activation(m_core->activation_lock);
        // Added before it is erased from the other list: if the push throws, the record stays
        // where it was.
        m_core->activation.push_back(r);
        m_core->created.erase(i);
        return m_core->activation.size() == 1;
    }
    return false;
}

void socket_group_manager::shared::mark_dirty(registered_socket* r)
{
    // A record the thread has not taken over is examined when it is, and may still go at once on detach.
    {
        thread::mutex::lock hold(r->lock);
        if ((r->flags & registered_socket::registered) == 0)
            return;
    }
    // Called after the record's lock is released, to keep the order of the locks.
    m_core->push_dirty(r);
}

// Ends the owner's use of the record: the pointer must not be used afterwards. A record the thread
// has not taken over is deleted here; otherwise it is flagged and the thread closes and deletes
// it.
void socket_group_manager::shared::detach_socket(registered_socket* r)
{
    {
        thread::mutex::lock hold(m_core->activation_lock);
        if (remove_pointer(m_core->activation, r)) {
            delete r;
            return;
        }
    }
    {
        thread::mutex::lock hold(m_core->created_lock);
        if (remove_pointer(m_core->created, r)) {
            delete r;
            return;
        }
    }
    bool first = false;
    {
        thread::mutex::lock hold(m_core->dirty_lock);
        thread::mutex::lock hold_record(r->lock);
        // Set even without the registered flag: the thread may be in the middle of intake, which
        // marks the record dirty afterwards and so finds the detach.
        r->flags |= registered_socket::detached;
        if ((r->flags & registered_socket::registered) != 0) {
            m_core->dirty.push_back(r);
            first = m_core->dirty.size() == 1;
        }
    }
    if (first)
        m_core->wake();
}

void socket_group_manager::shared::wake() noexcept
{
    m_core->wake();
}

const shared_ptr<socket_group_manager::shared::message_dispatcher>&
socket_group_manager::shared::dispatcher() const noexcept
{
    return m_core->dispatcher;
}

bool socket_group_manager::shared::on_network_thread() const noexcept
{
    return m_core->on_thread();
}

bool socket_group_manager::shared::dead() const noexcept
{
    return m_core->is_dead.load(std::memory_order_acquire);
}

// Has the object's construction and its holder's later actions run on the network thread, directly
// when already there and otherwise through a list and a wake-up. The installed callback holds a
// shared pointer to the group, which keeps the group alive as long as the callback exists.
void socket_group_manager::shared::construct_object(const shared_ptr<shared>& group, background_object& object)
{
    object.object_holder().install(callback<void(background_object::holder&)>([group](background_object::holder& h) {
        core& c = *group->m_core;
        if (c.on_thread()) {
            c.act(h);
            return;
        }
        bool first = false;
        {
            thread::mutex::lock hold(c.holder_lock);
            // Only the address is queued, so the holder must stay valid until the thread has
            // acted.
            c.holder_calls.push_back(&h);
            first = c.holder_calls.size() == 1;
        }
        if (first)
            c.wake();
    }));
    // Comes after the install, so the holder already has its callback when the object is
    // constructed.
    core& c = *group->m_core;
    if (c.on_thread()) {
        c.construct(object);
        return;
    }
    bool first = false;
    {
        thread::mutex::lock hold(c.construct_lock);
        c.constructs.push_back(&object);
        first = c.constructs.size() == 1;
    }
    if (first)
        c.wake();
}
} // namespace qor::network::low_latency::platform
