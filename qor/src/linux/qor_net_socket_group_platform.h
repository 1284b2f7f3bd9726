// Socket groups: each has a network thread that serves its sockets on epoll and runs its own dispatcher.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_error.h"
#include "core/qor_message.h"
#include "core/qor_message_loop_queue.h"
#include "core/qor_optional.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_thread_check.h"
#include "core/qor_thread_mutex.h"
#include "core/qor_timer_queue.h"
#include "net/qor_net_address.h"
#include "net/qor_net_low_latency.h"
#include "qor_net_socket_utilities.h"

#include <cstdint>

namespace qor::network::low_latency::platform
{
class socket_group_manager
{
public:
    class registered_socket;
    class shared;

    // The network events of one socket, numbered as the flags-changed logic knows them.
    enum network_event_bit : int32_t
    {
        read_bit = 0,
        write_bit = 1,
        accept_bit = 3,
        connect_bit = 4,
        close_bit = 5,
        event_bit_count = 6,
    };
    struct network_events
    {
        // 1 << bit for each event that happened.
        uint32_t events = 0;
        // The errno value of each event, 0 for success.
        int32_t error_codes[event_bit_count] = {};

        bool has(network_event_bit bit) const noexcept { return (events & (1u << bit)) != 0; }
        void add(network_event_bit bit, int32_t code = 0) noexcept
        {
            events |= 1u << bit;
            error_codes[bit] = code;
        }
    };

    // The failure among the events that the socket records: the first of connect, write, read and accept
    // with an error, else that of close; 0 when none failed. `text` names the chosen event.
    static int32_t choose_error(const network_events& events, array_const_ref<char>& text) noexcept;
};

// One socket of a group. Its owner's platform socket object points to it; the group's lists own it.
class socket_group_manager::registered_socket
{
public:
    // The private bits of the flag word, beside the public ones of `socket_flags`.
    static constexpr uint32_t end_of_stream = 0x00000004;
    static constexpr uint32_t write_finished = 0x00000008;
    static constexpr uint32_t write_interest = 0x02000000;
    static constexpr uint32_t read_interest = 0x04000000;
    static constexpr uint32_t registered = 0x08000000;
    static constexpr uint32_t connecting = 0x10000000;
    static constexpr uint32_t error_pending = 0x20000000;
    static constexpr uint32_t detached = 0x40000000;
    static constexpr uint32_t closing = 0x80000000;
    static constexpr uint32_t initial_flags = socket_flags::read_would_block | read_interest;

    // Takes the descriptor over; it is closed when the record goes.
    registered_socket(int descriptor, posix::network::sockaddr_writer address_writer) noexcept
        : socket(descriptor), converter(address_writer)
    {
    }
    registered_socket(const registered_socket&) = delete;
    registered_socket& operator=(const registered_socket&) = delete;
    ~registered_socket();

    // Under the lock: the first failure stays on top, so nothing is recorded once `error` is set. The
    // portable socket error of the errno value, when it has one, then the errno value itself, both with
    // the failed operation's text.
    void record_failure(int32_t code, array_const_ref<char> operation, qor::location where);
    // Under the lock: the "General" socket error with no text, unless `error` is set already.
    void record_general_failure(qor::location where);
    // True while bytes that came in wait in the socket to be read.
    bool input_waiting() const noexcept;

    // -1 once closed.
    int socket;
    optional<qor::network::address> remote_address;
    // Writes the system form of every address that binds, connects or sends.
    posix::network::sockaddr_writer converter;
    bool fail_on_io_error = false;

    // Guards the flag word, the errors and the callback holder.
    thread::mutex lock;
    uint32_t flags = initial_flags;
    // Oldest first.
    array<error_stack::entry> errors;
    // Empty until the owner starts the socket.
    shared_ptr<flags_changed_callback> callback_holder;
    // Set by the network thread when its epoll set watches the socket for input, or is about to.
    bool watching_input = false;
    // Under the lock: the error of a stream that the peer reset while bytes it sent before still waited.
    // Those bytes are read first; the read that finds their end fails the socket with it, and writes wait.
    int32_t reset_after_input = 0;

private:
    friend class shared;
    // The network thread's own: set when the record joins its epoll set.
    bool m_watched = false;
    bool m_datagram = false;
    bool m_listening = false;
};

class socket_group_manager::shared
{
public:
    class message_dispatcher;

    // Starts the network thread; raises "qor::thread::try_begin failed" when it cannot start.
    shared();
    shared(const shared&) = delete;
    shared& operator=(const shared&) = delete;
    // Stops and waits for the thread; on the thread itself the thread finishes the teardown on its own.
    ~shared();

    // Any thread. Keeps the record in the created list and returns it. In a dead group the record starts
    // in the error state.
    registered_socket* add_socket(auto_ptr<registered_socket> record);
    // Moves a created record to the activation list; true when the list now holds it alone, and the caller
    // then wakes the thread. False when the record was not in the created list.
    bool activate_socket(registered_socket* record);
    // Asks the thread to look at the record again; nothing for a record it has not taken over yet.
    void mark_dirty(registered_socket* record);
    // The owner lets go: a record the thread has not taken over goes at once, any other is closed by the
    // thread two turns later. The owner never touches the record again.
    void detach_socket(registered_socket* record);
    void wake() noexcept;

    const shared_ptr<message_dispatcher>& dispatcher() const noexcept;
    bool on_network_thread() const noexcept;
    // The network thread ended through a failure: its sockets are in the error state and are never served.
    // Lookups treat such a group as absent.
    bool dead() const noexcept;

    // Attaches the object to the group: its holder's requests run on the network thread, and the object is
    // constructed there, at once when the caller is that thread.
    static void construct_object(const shared_ptr<shared>& group, background_object& object);

private:
    struct core;
    core* m_core;
};

// The group's dispatcher for the users on its network thread: posted messages in a ring, timers in the
// timer queue on a millisecond clock, and background work. Only `context` and the context's `post` may be
// used from other threads; in the checked builds any other call from elsewhere ends the process.
class socket_group_manager::shared::message_dispatcher final : public message::dispatcher
{
public:
    class mtc;

    // Takes the descriptor over: an eventfd that the context writes to wake the network thread. The
    // clock counts milliseconds of the performance counter from here on.
    explicit message_dispatcher(int wake_descriptor);
    message_dispatcher(const message_dispatcher&) = delete;
    message_dispatcher& operator=(const message_dispatcher&) = delete;
    // Waits for running background work; destroys everything still queued unrun.
    ~message_dispatcher() override;

    uint32_t post(auto_ptr<message> m, int32_t delay, int32_t mode, const void* owner, const void* tag) override;
    int32_t cancel(uint32_t id) override;
    void cancel_owner(const void* owner) override;
    void cancel_tag(const void* tag) override;
    void cancel_owner_tag(const void* owner, const void* tag) override;
    shared_ptr<multi_thread_context> context() override;
    void post_background_work(auto_ptr<message> work, auto_ptr<message> completion) override;

    // Runs at most one due message, the ring and the timers taking turns at going first; returns the
    // time-out in milliseconds until the next one is due. An exception from a message is reported and
    // swallowed.
    uint64_t dispatch();
    // Moves the messages posted through the context into the ring.
    void take_posted();
    // The calling thread becomes the dispatcher's: the network thread takes it over from its maker.
    void bind_to_this_thread() noexcept { m_thread.bind_here(); }

    // For tests: ring entries, armed timers (cancelled ones included), and the id counter.
    int32_t queued() const noexcept;
    int32_t timers() const noexcept;
    void set_next_id(uint32_t id) noexcept;

private:
    int64_t now() const noexcept;
    void check_thread(const char* call) const noexcept;
    bool run_ring_head();
    void run_due_timer(int64_t at);
    uint64_t timeout();
    template <typename Match>
    void cancel_matching(Match match);
    void pop_cancelled_tops() noexcept;

    uint32_t m_next_id = 1;
    hidden::message_ring m_ring;
    // A cancelled timer is marked (its id set to 0) and keeps its message until it reaches the top.
    hidden::timer_queue m_timers;
    int64_t m_origin;
    int64_t m_last = 0;
    shared_ptr<mtc> m_context;
    auto_ptr<posix::thread_pool_work> m_work;
    bool m_toggle = false;
    hidden::running_messages m_running;
    [[no_unique_address]] thread::affinity m_thread;
};
} // namespace qor::network::low_latency::platform
