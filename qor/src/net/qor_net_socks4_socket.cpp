/*
 * Runs the SOCKS4 handshake over the socket below before any user data may pass. Connecting first
 * looks up the proxy's name if it has no IPv4 value, then connects the socket below; below_changed
 * sends the request once that is Connected, and read_reply gathers the answer, over several
 * notifications if need be. The flags for lookup, request and grant, together with the state
 * below, decide what own_state reports and how a change below is judged.
 */
#include "net/qor_net_socks4_socket.h"

#include "core/qor_byte_order.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_socket_error.h"

namespace qor::network
{
namespace
{
constexpr unsigned char version = 4;
constexpr unsigned char connect_command = 1;
constexpr int32_t reply_size = 8;
constexpr unsigned char granted = 0x5A;
// DSTIP 0.0.0.x with x nonzero tells a SOCKS4a proxy that the host name follows.
constexpr uint32_t name_follows = 1;

bool contains_nul(array_const_ref<char> text) noexcept
{
    for (char c : text)
        if (c == 0)
            return true;
    return false;
}
} // namespace

// The query keeps a reference to the communicator, which must therefore outlive any lookup started
// here.
socks4_socket::socks4_socket(communicator2& comm, auto_ptr<socket> below, const address& proxy,
                             array_const_ref<char> user_id)
    : socket_decorator(std::move(below)),
      m_query([&comm](auto_ptr<dns::request> asked, dns::a::callback done) {
          return comm.dns_query_a(std::move(asked), std::move(done));
      }),
      m_proxy(proxy),
      m_user_id(user_id)
{
}

socks4_socket::~socks4_socket() = default;

socket::socket_state socks4_socket::own_state(socket_state below) const
{
    if (below == not_connected && m_looking_up)
        return looking_up;
    // A connection to the proxy is not yet one to the target, so users see Connecting until the
    // grant.
    if (below == connected && !m_granted)
        return connecting;
    return below;
}

void socks4_socket::connect(const address& target)
{
    if (state() != not_connected)
        return bad_state(QOR_LOCATION);
    // An IPv6 value cannot travel in a SOCKS4 request.
    if (target.ipv4 == 0 && target.host.empty())
        return fail(socket_error::make(socket_error::general), "Unspecified IPv4 address", QOR_LOCATION);
    // Each field ends at its first NUL: one inside would cut it and send the proxy another value.
    if (contains_nul(m_user_id))
        return fail(socket_error::make(socket_error::general), "The SOCKS4 user id holds a NUL character",
                    QOR_LOCATION);
    // The name is checked only when it will be sent; with an IPv4 value it stays out of the
    // request.
    if (target.ipv4 == 0 && contains_nul(target.host))
        return fail(socket_error::make(socket_error::general), "The SOCKS4 host name holds a NUL character",
                    QOR_LOCATION);
    // Kept because the request is built only after the proxy connection stands.
    m_target = target;
    if (m_proxy.ipv4 != 0) {
        below().connect(m_proxy);
        return follow_below();
    }
    // Set before the update, since the socket below is still Not Connected and only this flag
    // turns that into Looking Up.
    m_looking_up = true;
    update_state();
    auto_ptr<dns::request> asked(new dns::request);
    asked->name = m_proxy.host;
    m_lookup = m_query(std::move(asked), dns::a::callback(this, &socks4_socket::lookup_finished));
    if (!m_lookup)
        fail(generic_error::make(generic_error::subcomponent_failure), "_comm.dns_query_a()", QOR_LOCATION);
}

void socks4_socket::lookup_finished(auto_ptr<dns::request> asked, auto_ptr<array<dns::a::record>> records)
{
    // The spent handle stays until the socket goes: it is not released from inside its own answer.
    if (state() != looking_up)
        return;
    if (!records || records->empty())
        return fail(socket_error::make(socket_error::host_name_not_found), asked->name, QOR_LOCATION);
    m_looking_up = false;
    // Only the first address is tried; a failure to connect to it is final.
    m_proxy.ipv4 = (*records)[0].address;
    below().connect(m_proxy);
    follow_below();
}

void socks4_socket::below_changed()
{
    // m_requested keeps a repeated report of Connected from sending the request twice.
    if (state() == connecting && !m_requested && below().state() == connected)
        return send_request();
    if (below().state() == error)
        return fail(generic_error::make(generic_error::subcomponent_failure), array_const_ref<char>(), QOR_LOCATION);
    // A proxy that goes away before its whole reply has not connected us.
    if (m_requested && !m_granted && !m_disconnected_here &&
        (below().state() == disconnecting || below().state() == disconnected))
        fail(socket_error::make(socket_error::cannot_connect), array_const_ref<char>(), QOR_LOCATION);
}

// Used after direct calls on the socket below, so that a change made during the call is judged at
// once.
void socks4_socket::follow_below()
{
    below_changed();
    update_state();
}

void socks4_socket::send_request()
{
    m_requested = true;
    unsigned char head[8] = {version, connect_command};
    byte_order::store_be<uint16_t>(head + 2, m_target.port);
    byte_order::store_be<uint32_t>(head + 4, m_target.ipv4 != 0 ? m_target.ipv4 : name_follows);
    // The array wipes its storage when it frees it.
    array<unsigned char> request;
    request.append(array_const_ref<unsigned char>(head, 8));
    request.append(
        array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(m_user_id.data()), m_user_id.size()));
    // The terminator is sent even for an empty user id. With id "bob" and host "example.org" the
    // request has 8 + 4 + 12 = 24 bytes.
    request.push_back(0);
    if (m_target.ipv4 == 0) {
        request.append(array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(m_target.host.data()),
                                                      m_target.host.size()));
        request.push_back(0);
    }
    // A partial write is a failure, because nothing keeps the rest for a later attempt.
    if (below().write(request) != request.size())
        return fail(generic_error::make(generic_error::subcomponent_failure), "_s->write()", QOR_LOCATION);
    read_reply();
}

void socks4_socket::read_reply()
{
    unsigned char piece[reply_size];
    // Asks only for what is missing: with 3 bytes held it reads at most 5. Data the target sends
    // right behind the reply thus stays below for the user's read.
    const int32_t n = below().read(array_ref<unsigned char>(piece, reply_size - m_reply.size()));
    if (n > 0)
        m_reply.append(array_const_ref<unsigned char>(piece, n));
    if (m_reply.size() == reply_size) {
        // Bytes 2 to 7 (a port and an address) mean nothing to a CONNECT.
        if (m_reply[0] != 0 || m_reply[1] != granted)
            return fail(socket_error::make(socket_error::cannot_connect), array_const_ref<char>(), QOR_LOCATION);
        // Nothing changes below at this point; the flag alone moves own_state from Connecting to
        // Connected, and the update announces it.
        m_granted = true;
        m_reply.clear();
        return update_state();
    }
    // The reply is still incomplete, so the one-shot notification is armed again. If the socket
    // below has ended instead, follow_below turns that into an error.
    if (below().state() == connected)
        return below().notify_can_read(notify_callback(this, &socks4_socket::reply_readable));
    follow_below();
}

void socks4_socket::reply_readable(int32_t)
{
    // A notification may arrive after this socket has failed or begun to disconnect; it is then
    // ignored.
    if (state() == connecting && m_requested && !m_granted)
        read_reply();
}

void socks4_socket::disconnect()
{
    // Set before the socket below is told, or below_changed would take a disconnect during the
    // handshake for a refusal by the proxy.
    m_disconnected_here = true;
    if (below().state() == connected)
        below().disconnect();
    follow_below();
}

void socks4_socket::bad_state(qor::location where)
{
    fail(generic_error::make(generic_error::precondition_violation), "Bad state", where);
}

void socks4_socket::notify_can_write(notify_callback callback)
{
    pass_readiness(&socket::notify_can_write, std::move(callback), QOR_LOCATION);
}

int32_t socks4_socket::write(array_const_ref<unsigned char> bytes)
{
    if (state() != connected) {
        bad_state(QOR_LOCATION);
        return 0;
    }
    const int32_t n = below().write(bytes);
    update_state();
    return n;
}

void socks4_socket::notify_can_read(notify_callback callback)
{
    pass_readiness(&socket::notify_can_read, std::move(callback), QOR_LOCATION);
}

// Both readiness calls share these checks; the member pointer still dispatches virtually to the
// actual socket below.
void socks4_socket::pass_readiness(void (socket::*ask)(notify_callback), notify_callback callback, qor::location where)
{
    if (state() != connected)
        return bad_state(where);
    // A socket below that has ended drops the request: its state change tells the owner.
    if (below().state() == connected)
        (below().*ask)(std::move(callback));
    update_state();
}

int32_t socks4_socket::read(array_ref<unsigned char> buffer)
{
    // Refusing to read before the grant also keeps a caller from consuming bytes of the proxy's
    // reply.
    if (state() != connected) {
        bad_state(QOR_LOCATION);
        return 0;
    }
    return socket_decorator::read(buffer);
}

bool socks4_socket::get_local_host(address& out)
{
    return state() == connected && below().get_local_host(out);
}
} // namespace qor::network
