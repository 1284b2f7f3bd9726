/*
 * Queues written bytes and passes them to the socket below in order, as fast as it accepts them. A
 * write tries to send at once; what remains waits for a can-write notification, which calls
 * can_write to send more and arm the next one. A disconnect with bytes left sets m_draining, and
 * the same loop then ends in finish_draining, unless the drain timer gets there first.
 */
#include "net/qor_net_buffered_socket.h"

#include "core/qor_callback.h"
#include "core/qor_incident.h"

namespace qor::network
{
buffered_socket::buffered_socket(auto_ptr<socket> below)
    : socket_decorator(std::move(below)), m_notifier(sender()), m_drain_timer(sender())
{
}

buffered_socket::~buffered_socket() = default;

socket::socket_state buffered_socket::own_state(socket_state state) const
{
    // Hides the socket below still being connected during a drain.
    return m_draining && state == connected ? disconnecting : state;
}

void buffered_socket::leaving(socket_state previous, socket_state next)
{
    if (previous == connected)
        m_notifier.cancel();
    if (next != disconnecting && next != connected && (m_draining || !m_buffer.empty())) {
        // The socket below went first: what is left cannot go out any more.
        m_draining = false;
        m_drain_timer.cancel_all();
        release_buffer();
    }
}

void buffered_socket::disconnect()
{
    if (m_draining)
        return;
    if (state() != connected || m_buffer.empty()) {
        m_notifier.cancel();
        below().disconnect();
        update_state();
        return;
    }
    m_notifier.cancel();
    flush();
    if (m_buffer.empty() || below().state() != connected) {
        finish_draining();
        return;
    }
    // Set before the wait, so that the can_write that empties the buffer also closes the socket.
    m_draining = true;
    wait_for_room();
    m_drain_timer.post_delayed(
        make_fun_message(QOR_LOCATION, callback<void()>(this, &buffered_socket::drain_timed_out)), drain_timeout_ms);
    update_state();
}

void buffered_socket::notify_can_write(notify_callback callback)
{
    if (state() != connected)
        return;
    m_notifier.set(auto_ptr<message>(new notify_msg(std::move(callback), id(), QOR_LOCATION)));
    m_notifier.notify();
}

int32_t buffered_socket::write(array_const_ref<unsigned char> bytes)
{
    if (state() != connected || below().state() != connected || bytes.empty())
        return 0;
    // New bytes join the end of the queue before anything is sent, which keeps them behind older
    // ones.
    m_buffer.append(bytes);
    if (m_waiting)
        flush();
    else
        can_write(id());
    update_state();
    return bytes.size();
}

void buffered_socket::flush()
{
    const int32_t taken = below().write(m_buffer);
    if (taken <= 0)
        return;
    // Only the accepted front goes: of 5000 bytes with 3000 taken, the last 2000 stay.
    m_buffer.erase(0, taken);
    if (m_buffer.empty() && m_buffer.capacity() > kept_capacity)
        release_buffer();
}

void buffered_socket::can_write(int32_t)
{
    // The notification is used up; with the flag still set, wait_for_room would return without
    // arming another and the rest would stall.
    m_waiting = false;
    if (!m_buffer.empty() && below().state() == connected)
        flush();
    if (!m_buffer.empty() && below().state() == connected)
        wait_for_room();
    else if (m_draining)
        finish_draining();
    update_state();
}

void buffered_socket::wait_for_room()
{
    if (m_waiting)
        return;
    m_waiting = true;
    below().notify_can_write(notify_callback(this, &buffered_socket::can_write));
}

void buffered_socket::finish_draining()
{
    // Cleared before the state update, since own_state would otherwise keep turning connected into
    // disconnecting.
    m_draining = false;
    m_drain_timer.cancel_all();
    release_buffer();
    if (below().state() == connected)
        below().disconnect();
    update_state();
}

void buffered_socket::drain_timed_out()
{
    // Logged before finish_draining, which empties the buffer and with it the count of dropped
    // bytes. A failure to log must not stop the close.
    try {
        if (incident::hidden::log log = incident::log_warning(QOR_LOCATION); log.entry)
            log.message("qor::network::buffered_socket::disconnect")
                .message("\nThe close timed out; unsent bytes dropped.")
                .attribute("Socket Id", id())
                .attribute("Dropped Bytes", m_buffer.size());
    } catch (...) {
        // An incident that cannot be made is dropped.
    }
    finish_draining();
}

void buffered_socket::release_buffer() noexcept
{
    // The array wipes its storage when it frees it.
    m_buffer.clear();
}
} // namespace qor::network
