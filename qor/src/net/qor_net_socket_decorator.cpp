/*
 * Keeps a state of its own that is derived from the socket below. Forwarded calls that may change
 * that socket go down first and then reach update_state, which stores the derived state and posts
 * a notification only if it differs. Changes from below come in through below_state_changed, where
 * the subclass reacts before the same update runs.
 */
#include "net/qor_net_socket_decorator.h"

namespace qor::network
{
socket_decorator::socket_decorator(auto_ptr<socket> below)
    : m_below(std::move(below)), m_state_sender(m_below->sender())
{
}

socket_decorator::~socket_decorator() = default;

int32_t socket_decorator::create(notify_callback state_changed, int32_t id)
{
    // The socket below reports to this object; the caller's callback is kept here and hears only
    // of this layer's state.
    const int32_t result = m_below->create(notify_callback(this, &socket_decorator::below_state_changed), id);
    if (result == 0 && m_state == invalid) {
        m_state_notification.reset(new notify_msg(std::move(state_changed), id, QOR_LOCATION));
        // Entering Not Connected is not announced.
        m_state = own_state(m_below->state());
        return 0;
    }
    update_state();
    return result;
}

void socket_decorator::set_local_address(const address& local)
{
    m_below->set_local_address(local);
    update_state();
}

void socket_decorator::connect(const address& remote)
{
    m_below->connect(remote);
    update_state();
}

void socket_decorator::notify_can_read(notify_callback callback)
{
    m_below->notify_can_read(std::move(callback));
    update_state();
}

int32_t socket_decorator::read(array_ref<unsigned char> buffer)
{
    const int32_t n = m_below->read(buffer);
    update_state();
    return n;
}

void socket_decorator::append_errors(error_stack& out) const
{
    append_own_errors(out);
    m_below->append_errors(out);
}

void socket_decorator::set_traffic_callback(traffic_callback callback)
{
    m_below->set_traffic_callback(std::move(callback));
}

void socket_decorator::leaving(socket_state, socket_state) {}

void socket_decorator::update_state()
{
    if (m_state == error)
        return;
    const socket_state next = m_failed ? error : own_state(m_below->state());
    if (next == m_state)
        return;
    const socket_state previous = m_state;
    // Withdrawing first merges quick changes: Connecting followed by Connected before the loop
    // runs leaves one message, for Connected.
    m_state_sender.cancel_all();
    m_state = next;
    leaving(previous, next);
    // Empty until a create has succeeded, so a failed first create changes the state silently.
    if (!m_state_notification)
        return;
    // Error takes the notification itself, so that nothing follows it.
    if (previous != invalid && next != error)
        m_state_sender.post(m_state_notification->copy());
    else
        m_state_sender.post(std::move(m_state_notification));
}

void socket_decorator::fail(error_code failure, array_const_ref<char> note, qor::location where)
{
    if (m_state == error)
        return;
    m_errors.entries.push_back(error_stack::entry{failure, where, string(note)});
    // The flag outranks the socket below: even if that one is still Connected, update_state now
    // yields Error. The entry is recorded first, so it is already there when leaving runs.
    m_failed = true;
    update_state();
}

void socket_decorator::precondition_failed(qor::location where)
{
    fail(generic_error::make(generic_error::precondition_violation), array_const_ref<char>(), where);
}

void socket_decorator::append_own_errors(error_stack& out) const
{
    out.entries.append(m_errors.entries);
}

void socket_decorator::below_state_changed(int32_t)
{
    below_changed();
    update_state();
}
} // namespace qor::network
