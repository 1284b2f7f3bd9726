/*
 * Runs one platform stream or datagram handle from invalid through not connected, connecting and
 * connected to disconnected or error. `create` stores the owner's callback, `connect` opens the
 * handle and subscribes to its flags, and `flags_changed` then drives both the move to connected
 * and the readiness posts. After `create`, each move goes through `change_state`, which posts it
 * to the dispatcher and drops what the old state held. Small overloads hide the stream and
 * datagram differences from the template. A transfer, connect or disconnect in the wrong state
 * puts the socket into error, which it never leaves.
 */
#include "net/qor_net_communicator2_legacy_socket.h"

#include "core/qor_callback.h"
#include "net/qor_net_socket_error.h"

#include <type_traits>

namespace qor::network
{
namespace
{
using low_latency::io_result;
using low_latency::result_code;

// The one place where the socket options become the platform's.
low_latency::stream_options platform_options(const stream_socket_options& o) noexcept
{
    // Filled by position, so the order here has to follow the order of the platform struct's
    // members.
    return low_latency::stream_options{o.traffic_class, o.kind, o.buffered, o.no_delay};
}

low_latency::datagram_options platform_options(const datagram_socket_options& o) noexcept
{
    return low_latency::datagram_options{o.traffic_class, o.kind, o.fail_on_io_error, 0};
}

// An empty handle reads as failed.
template <typename Platform>
uint32_t start_flags(Platform& socket, low_latency::flags_changed_callback notify)
{
    return socket ? socket->do_start(std::move(notify)) : low_latency::socket_flags::error;
}

low_latency::stream_socket connect_platform(low_latency::communicator& comm, const address& local,
                                            const address& remote, const stream_socket_options& options)
{
    return comm.connect_stream(local, remote, platform_options(options), string());
}

low_latency::datagram_socket connect_platform(low_latency::communicator& comm, const address& local,
                                              const address& remote, const datagram_socket_options& options)
{
    return comm.connect_datagram(local, remote, platform_options(options), string());
}

io_result platform_read(low_latency::stream_socket& s, array_ref<unsigned char> buffer)
{
    return s->do_read(buffer);
}

io_result platform_read(low_latency::datagram_socket& s, array_ref<unsigned char> buffer)
{
    return s->do_read(buffer, nullptr);
}

io_result platform_write(low_latency::stream_socket& s, array_const_ref<unsigned char> bytes)
{
    return s->do_write(bytes);
}

io_result platform_write(low_latency::datagram_socket& s, array_const_ref<unsigned char> bytes)
{
    return s->do_write(bytes, nullptr);
}

// A stream finishes its send direction before it goes.
void finish(low_latency::stream_socket& s)
{
    s->do_finish_write();
}

void finish(low_latency::datagram_socket&) {}

// Only the pointer's type picks the overload and the handle is never read, so asking about an
// empty handle is fine, as `connect` does after a failed open.
constexpr bool is_stream(const low_latency::stream_socket*) noexcept
{
    return true;
}

constexpr bool is_stream(const low_latency::datagram_socket*) noexcept
{
    return false;
}
} // namespace

// The dispatcher is copied into each member rather than moved, since a move would leave the later
// ones empty. What only a connection attempt needs sits in `m_connect`, so that it can be dropped
// in one go.
template <typename Kind>
legacy_socket<Kind>::legacy_socket(shared_ptr<low_latency::communicator> platform,
                                   const typename Kind::options& options, shared_ptr<message::dispatcher> dispatcher)
    : m_dispatcher(dispatcher),
      m_state_sender(dispatcher),
      m_readiness_sender(dispatcher),
      m_connect(new connect_info(std::move(platform), options, dispatcher))
{
}

template <typename Kind>
legacy_socket<Kind>::~legacy_socket() = default;

// Returns true when the socket is in `next` afterwards, which includes a move to the state it
// already has; that one posts nothing. False means the socket is in error and stays there.
template <typename Kind>
bool legacy_socket<Kind>::change_state(socket_state next)
{
    if (next == m_state)
        return true;
    if (m_state == error)
        return false;
    // A state message not yet delivered is withdrawn, so the owner hears of the latest state only:
    // connecting followed at once by error arrives as error alone.
    m_state_sender.cancel_all();
    const socket_state previous = m_state;
    if (previous == connecting)
        m_connect.reset();
    if (previous == connected) {
        // Readiness belongs to the connection: callbacks already posted and those still waiting
        // are both dropped without being run. The handle goes too, so whatever still needs it,
        // such as its errors or finishing the send direction, has to come before this call.
        m_readiness_sender.cancel_all();
        m_can_read.reset();
        m_can_write.reset();
        m_subscription.release();
        m_platform.reset();
    }
    m_state = next;
    if (!m_state_notification)
        return true;
    // Error takes the notification itself, so that nothing follows it.
    if (previous != invalid && next != error)
        m_state_sender.post(m_state_notification->copy());
    else
        m_state_sender.post(std::move(m_state_notification));
    return true;
}

// The first failure wins; later ones add no entries. The socket's own entry goes in ahead of the
// platform's, and both are collected before `change_state`, which resets the handle of a connected
// socket.
template <typename Kind>
void legacy_socket<Kind>::fail(error_code failure, array_const_ref<char> note, qor::location where)
{
    if (m_state == error)
        return;
    m_errors.entries.push_back(error_stack::entry{failure, where, string(note)});
    m_platform.append_errors(m_errors);
    change_state(socket_state::error);
}

// Misuse by the caller is as final as a network failure: a `read` before the connection stands,
// for example, ends the socket. There may be no handle yet at this point, hence the check before
// asking it for errors.
template <typename Kind>
void legacy_socket<Kind>::precondition_failed(qor::location where)
{
    if (m_state == error)
        return;
    m_errors.entries.push_back(
        error_stack::entry{generic_error::make(generic_error::precondition_violation), where, string()});
    if (m_platform)
        m_platform.append_errors(m_errors);
    change_state(socket_state::error);
}

// Returns 0 on success and 2 on a second call or a negative id, either of which also puts the
// socket into error. With an id of -1 on a new socket no notification is stored yet, so the return
// value is the only signal.
template <typename Kind>
int32_t legacy_socket<Kind>::create(notify_callback state_changed, int32_t id)
{
    if (m_state != invalid || id < 0) {
        precondition_failed(QOR_LOCATION);
        return 2;
    }
    m_state_notification.reset(new notify_msg(std::move(state_changed), id, QOR_LOCATION));
    m_id = id;
    // Set directly, not through `change_state`, so the owner gets no message for this first step.
    m_state = not_connected;
    return 0;
}

template <typename Kind>
void legacy_socket<Kind>::set_local_address(const address& local)
{
    if (m_state != not_connected)
        return precondition_failed(QOR_LOCATION);
    m_connect->local = local;
}

template <typename Kind>
void legacy_socket<Kind>::connect(const address& remote)
{
    if (m_state != not_connected)
        return precondition_failed(QOR_LOCATION);
    // Comes before the open so that a failure below is a move out of connecting, which releases
    // `m_connect`. Entering connecting leaves `m_connect` alone, and the next lines still read it.
    change_state(connecting);
    m_platform = connect_platform(*m_connect->comm, m_connect->local, remote, m_connect->options);
    if (!m_platform) {
        const array_const_ref<char> note =
            is_stream(&m_platform) ? "_connect_info->comm.connect_stream()" : "_connect_info->comm.connect_datagram()";
        return fail(socket_error::make(socket_error::general), note, QOR_LOCATION);
    }
    m_subscription = low_latency::simple_flags_changed::subscribe(
        m_platform, &start_flags<typename Kind::platform_socket>, m_dispatcher,
        low_latency::flags_changed_callback(this, &legacy_socket::flags_changed));
    if (!m_subscription)
        return fail(socket_error::make(socket_error::general), "No message loop to hear the socket on.", QOR_LOCATION);
    // The timer is owned by `m_connect`, which `change_state` destroys when connecting ends,
    // whether by success or failure.
    m_connect->timeout.post_delayed(make_fun_message(QOR_LOCATION, callback<void()>(this, &legacy_socket::timed_out)),
                                    connect_timeout_ms);
}

template <typename Kind>
void legacy_socket<Kind>::timed_out()
{
    fail(socket_error::make(socket_error::cannot_connect), "Timed out.", QOR_LOCATION);
}

template <typename Kind>
void legacy_socket<Kind>::disconnect()
{
    if (m_state != connected)
        return precondition_failed(QOR_LOCATION);
    // Has to precede the state change, which resets the handle.
    finish(m_platform);
    change_state(disconnected);
}

// Holds one waiter per direction: arming a slot that is still filled is a precondition failure and
// ends the socket. `waits` is a mask, and the direction is ready when none of its bits is set.
template <typename Kind>
void legacy_socket<Kind>::arm(auto_ptr<notify_msg>& slot, notify_callback callback, uint32_t waits)
{
    if (m_state != connected || slot)
        return precondition_failed(QOR_LOCATION);
    slot.reset(new notify_msg(std::move(callback), m_id, QOR_LOCATION));
    // A socket that is ready already may see no further flag change, so the callback is posted now
    // instead of waiting for `flags_changed`. Posting moves it out, which frees the slot for the
    // next call.
    if ((m_platform->do_flags() & waits) == 0)
        m_readiness_sender.post(std::move(slot));
}

template <typename Kind>
void legacy_socket<Kind>::notify_can_write(notify_callback callback)
{
    arm(m_can_write, std::move(callback), Kind::write_waits);
}

template <typename Kind>
void legacy_socket<Kind>::notify_can_read(notify_callback callback)
{
    arm(m_can_read, std::move(callback), Kind::read_waits);
}

template <typename Kind>
void legacy_socket<Kind>::flags_changed(const low_latency::flags_changed_parameters&)
{
    if (m_state == error || !m_platform)
        return;
    // Reads the flags as they are now, not those in the message, which was posted earlier and may
    // be out of date.
    const uint32_t flags = m_platform->do_flags();
    if ((flags & low_latency::socket_flags::error) != 0) {
        // Only a stream that never connected could not connect; anything else failed below us.
        const error_code failure = m_state == connecting && is_stream(&m_platform)
                                       ? socket_error::make(socket_error::cannot_connect)
                                       : generic_error::make(generic_error::subcomponent_failure);
        return fail(failure, array_const_ref<char>(), QOR_LOCATION);
    }
    // The connection stands once writing no longer blocks. No readiness can be waiting yet,
    // because `arm` accepts callbacks only when connected.
    if (m_state == connecting) {
        if ((flags & low_latency::socket_flags::write_would_block) == 0)
            change_state(connected);
        return;
    }
    if (m_state != connected)
        return;
    if (m_can_write && (flags & Kind::write_waits) == 0)
        m_readiness_sender.post(std::move(m_can_write));
    if (m_can_read && (flags & Kind::read_waits) == 0)
        m_readiness_sender.post(std::move(m_can_read));
}

template <typename Kind>
void legacy_socket<Kind>::after_io(result_code code, bool read)
{
    if (code == result_code::no_error || code == result_code::would_block)
        return;
    // On a stream this result of a read is taken as an orderly end: the socket becomes
    // disconnected and no error is recorded.
    if (read && code == result_code::message_too_long && is_stream(&m_platform)) {
        change_state(disconnected);
        return;
    }
    // The flag handler then sees what went wrong; a datagram too large for the buffer is only dropped.
    if (m_platform)
        m_platform->do_post_flags_changed();
}

// Shared body of `read` and `write`, with the direction taken from the buffer type at compile
// time. `where` comes from the caller, so a precondition error names the right one of the two.
template <typename Kind>
template <typename Bytes>
int32_t legacy_socket<Kind>::transfer(Bytes bytes, qor::location where)
{
    constexpr bool read = std::is_same_v<Bytes, array_ref<unsigned char>>;
    if (m_state != connected) {
        precondition_failed(where);
        return 0;
    }
    io_result r{0, result_code::general};
    if constexpr (read) {
        if (m_platform)
            r = platform_read(m_platform, bytes);
    } else {
        if (m_platform)
            r = platform_write(m_platform, bytes);
    }
    // The arguments are bytes written, then bytes read: a read of 100 reports (0, 100), a write of
    // 40 reports (40, 0). It runs before `after_io`, so a callback that disconnects the socket
    // leaves no handle there, which is why `after_io` checks for one.
    if (m_traffic)
        m_traffic(read ? 0 : r.length, read ? r.length : 0);
    after_io(r.code, read);
    return r.length;
}

template <typename Kind>
int32_t legacy_socket<Kind>::write(array_const_ref<unsigned char> bytes)
{
    return transfer(bytes, QOR_LOCATION);
}

template <typename Kind>
int32_t legacy_socket<Kind>::read(array_ref<unsigned char> buffer)
{
    return transfer(buffer, QOR_LOCATION);
}

// Adds to what `out` already holds. The platform's entries were merged when the socket failed, so
// the handle is not asked again.
template <typename Kind>
void legacy_socket<Kind>::append_errors(error_stack& out) const
{
    out.entries.append(m_errors.entries);
}

// False, with `out` untouched, before the handle is opened, after a connected socket has ended, or
// when the platform reports no local endpoint.
template <typename Kind>
bool legacy_socket<Kind>::get_local_host(address& out)
{
    if (!m_platform)
        return false;
    const low_latency::endpoints e = m_platform->do_endpoints();
    if (e.failed || !e.local)
        return false;
    out = *e.local;
    return true;
}

template <typename Kind>
void legacy_socket<Kind>::set_traffic_callback(traffic_callback callback)
{
    m_traffic = std::move(callback);
}

// The member bodies are in this source file, so another `Kind` needs its own line here to link.
template class legacy_socket<legacy_stream>;
template class legacy_socket<legacy_datagram>;
} // namespace qor::network
