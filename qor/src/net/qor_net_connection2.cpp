/*
 * Carries one client connection over one communicator socket and tells the owner about it through
 * posted notifications. `connect` opens the socket and registers `on_socket_event`, which later
 * enters Connected and passes on the readiness requests that were made in the meantime. Reads,
 * writes and readiness events look at the socket's state afterwards and end in `set_disconnected`
 * when the peer has closed or in `fail` for anything unexpected. Both do nothing in Not Connected,
 * so what follows the end of a connection changes neither its reason nor its errors. Ending a
 * connection leaves the socket id in place; `close_socket` is what gives the socket back.
 */
#include "net/qor_net_connection2.h"

namespace qor::network
{
namespace
{
constexpr array_const_ref<char> connection_state_names[] = {"Not Connected", "Connecting", "Connected",
                                                            "Disconnecting"};
constexpr array_const_ref<char> disconnect_state_names[] = {"Disconnected", "Disconnected by Peer", "Error"};
} // namespace

array_const_ref<char> connection2::connection_state_name(int32_t state) noexcept
{
    return table_name(connection_state_names, state);
}

array_const_ref<char> connection2::state_name(int32_t reason) noexcept
{
    return table_name(disconnect_state_names, reason);
}

connection2::connection2(communicator2& comm, int32_t id)
    : m_comm(comm),
      m_id(id),
      m_state_notifier(comm.dispatcher()),
      m_can_read_notifier(comm.dispatcher()),
      m_can_write_notifier(comm.dispatcher())
{
}

connection2::~connection2()
{
    close_socket();
}

void connection2::set_state_callback(notify_callback callback)
{
    m_state_notifier.set(auto_ptr<message>(new socket::notify_msg(std::move(callback), m_id, QOR_LOCATION)));
}

void connection2::connect(const address& local, const address& remote, const stream_socket_options& options)
{
    m_reason = disconnected;
    m_errors.entries.clear();
    close_socket();
    // Connecting has to be entered before the first step that can fail, because `fail` returns at
    // once in Not Connected and the owner would hear nothing. A second `connect` during Connecting
    // posts no further state notification.
    if (m_state != connecting)
        enter(connecting);
    m_socket_id = m_comm.create_socket(options);
    if (m_socket_id < 0)
        return fail(QOR_LOCATION, "_comm.create_socket()");
    // A traffic callback given while there was no socket was merely stored, so it is handed to the
    // new socket here.
    m_comm.set_traffic_callback(m_socket_id, m_traffic);
    if (local.ipv4 != 0 || !local.ipv6.is_zero() || local.port != 0)
        m_comm.set_local_address(m_socket_id, local);
    if (!m_comm.connect(m_socket_id, remote, notify_callback(this, &connection2::on_socket_event))) {
        // The failure is recorded before the socket is closed: `fail` collects the socket's own
        // errors by its id, and `close_socket` sets that id to -1.
        fail(QOR_LOCATION, "_comm.connect()");
        return close_socket();
    }
    // The socket may already be connected when the call returns, and then Connected is entered
    // here. While it is still looking up or connecting, `on_socket_event` finishes the job.
    switch (m_comm.socket_state(m_socket_id)) {
    case socket::looking_up:
    case socket::connecting:
        return;
    case socket::connected:
        if (m_state != connected)
            enter(connected);
        return;
    default:
        fail(QOR_LOCATION, "Unexpected socket state.");
        return close_socket();
    }
}

void connection2::start_sasl_handshake()
{
    if (!m_comm.start_sasl_handshake(m_socket_id, notify_callback(this, &connection2::on_socket_event)))
        return fail(QOR_LOCATION, "_comm.start_sasl_handshake()");
    // The handshake reports to the same handler as the connection did, so its success enters
    // Connected again. Until then `read` and `write` return 0 and a prepared readiness
    // notification may wait.
    enter(connecting);
}

void connection2::notify_can_read(notify_callback callback)
{
    arm(m_can_read_notifier, m_read_armed, std::move(callback), &communicator2::notify_can_read,
        &connection2::on_can_read, "_comm.notify_can_read()");
}

void connection2::notify_can_write(notify_callback callback)
{
    arm(m_can_write_notifier, m_write_armed, std::move(callback), &communicator2::notify_can_write,
        &connection2::on_can_write, "_comm.notify_can_write()");
}

void connection2::arm(message::notifier& notifier, bool& armed, notify_callback callback, request ask, handler on_ready,
                      array_const_ref<char> refused)
{
    // The callback is stored before the socket is looked at, so a request made too early is kept
    // for `on_socket_event`. With a request already outstanding at the communicator the new
    // callback simply takes the old one's place and nothing is asked twice.
    notifier.set(auto_ptr<message>(new socket::notify_msg(std::move(callback), m_id, QOR_LOCATION)));
    // Until the socket is Connected the notification waits for the socket-event handler.
    if (armed || m_comm.socket_state(m_socket_id) != socket::connected)
        return;
    armed = (m_comm.*ask)(m_socket_id, notify_callback(this, on_ready));
    if (!armed)
        fail(QOR_LOCATION, refused);
}

int32_t connection2::read(array_ref<unsigned char> buffer)
{
    if (m_state != connected)
        return 0;
    return after_transfer(m_comm.read(m_socket_id, buffer), "_comm.read()");
}

int32_t connection2::write(array_const_ref<unsigned char> bytes)
{
    if (m_state != connected)
        return 0;
    return after_transfer(m_comm.write(m_socket_id, bytes), "_comm.write()");
}

int32_t connection2::after_transfer(int32_t count, array_const_ref<char> refused)
{
    // The communicator no longer knows the socket.
    if (count < 0) {
        fail(QOR_LOCATION, refused);
        return 0;
    }
    switch (m_comm.socket_state(m_socket_id)) {
    case socket::connected:
        break;
    // The count is still returned after a close by the peer: a read that got 10 bytes from a
    // socket now disconnected enters Not Connected and returns 10, so the last bytes are not lost.
    case socket::disconnected:
        set_disconnected(disconnected_by_peer);
        break;
    default:
        fail(QOR_LOCATION, "Unexpected socket state.");
        break;
    }
    return count;
}

void connection2::disconnect()
{
    if (m_state == not_connected || m_state == disconnecting)
        return;
    withdraw_readiness();
    enter(not_connected);
}

void connection2::reset()
{
    m_traffic = socket::traffic_callback();
    m_state_notifier.cancel();
    withdraw_readiness();
    close_socket();
    m_errors.entries.clear();
    // The state is assigned directly, not through `enter`, which would post a notification.
    m_state = not_connected;
    m_reason = disconnected;
}

void connection2::set_traffic_callback(socket::traffic_callback callback)
{
    m_traffic = std::move(callback);
    if (m_socket_id >= 0)
        m_comm.set_traffic_callback(m_socket_id, m_traffic);
}

bool connection2::get_local_address(address& out)
{
    return m_comm.get_local_address(m_socket_id, out);
}

error_stack& connection2::append_error(error_stack& out) const
{
    out.entries.append(m_errors.entries);
    return out;
}

void connection2::fail(error_code failure, qor::location where, array_const_ref<char> note)
{
    if (m_state == not_connected)
        return;
    // The note comes first in the stack, followed by whatever the socket reports, as long as there
    // is a socket to ask.
    m_errors.entries.push_back(error_stack::entry{failure, where, string(note)});
    if (m_socket_id >= 0)
        m_comm.append_socket_errors(m_socket_id, m_errors);
    withdraw_readiness();
    // A reason set earlier is kept; `connect` and `reset` put it back to `disconnected`.
    if (m_reason == disconnected)
        m_reason = error;
    enter(not_connected);
}

void connection2::fail(qor::location where, array_const_ref<char> note)
{
    fail(generic_error::make(generic_error::subcomponent_failure), where, note);
}

void connection2::set_disconnected(disconnect_state reason)
{
    if (m_state == not_connected)
        return;
    withdraw_readiness();
    if (m_reason == disconnected)
        m_reason = reason;
    enter(not_connected);
}

void connection2::enter(connection_state next)
{
    m_state = next;
    m_state_notifier.notify();
}

void connection2::close_socket()
{
    if (m_socket_id < 0)
        return;
    m_comm.close_socket(m_socket_id);
    m_socket_id = -1;
    // The readiness asked of the closed socket went with it.
    m_read_armed = false;
    m_write_armed = false;
}

void connection2::withdraw_readiness()
{
    m_can_read_notifier.cancel();
    m_can_write_notifier.cancel();
}

void connection2::on_socket_event(int32_t)
{
    // An event that finds the socket in any state but connected is a failure of the connection
    // attempt or the handshake.
    if (m_comm.socket_state(m_socket_id) != socket::connected)
        return fail(QOR_LOCATION, array_const_ref<char>());
    // Stays true when nothing waits, so that only a refusal by the communicator fails the
    // connection. A refused read request also skips the write request.
    bool armed = true;
    if (m_can_read_notifier.waiting() && !m_read_armed)
        armed = m_read_armed = m_comm.notify_can_read(m_socket_id, notify_callback(this, &connection2::on_can_read));
    if (armed && m_can_write_notifier.waiting() && !m_write_armed)
        armed = m_write_armed = m_comm.notify_can_write(m_socket_id, notify_callback(this, &connection2::on_can_write));
    if (!armed)
        return fail(QOR_LOCATION, "_comm.want_read() or _comm.want_write()");
    if (m_state != connected)
        enter(connected);
}

void connection2::on_can_read(int32_t)
{
    // The communicator's request is used up by this event. Clearing the flag lets the next
    // `notify_can_read` ask again; left set, `arm` would return early and the owner would wait in
    // vain.
    m_read_armed = false;
    ready(m_can_read_notifier);
}

void connection2::on_can_write(int32_t)
{
    m_write_armed = false;
    ready(m_can_write_notifier);
}

void connection2::ready(message::notifier& notifier)
{
    switch (m_comm.socket_state(m_socket_id)) {
    case socket::connected:
        return notifier.notify();
    case socket::disconnected:
        return set_disconnected(disconnected_by_peer);
    default:
        return fail(QOR_LOCATION, array_const_ref<char>());
    }
}
} // namespace qor::network
