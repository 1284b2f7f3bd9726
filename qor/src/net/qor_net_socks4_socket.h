// A socket that reaches its target through a SOCKS4 proxy: it connects the socket below to the proxy, asks
// for a CONNECT (SOCKS4a when the target has only a name) and passes everything through once it is granted.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_handle.h"
#include "core/qor_location.h"
#include "core/qor_string.h"
#include "net/qor_net_address.h"
#include "net/qor_net_dns.h"
#include "net/qor_net_socket.h"
#include "net/qor_net_socket_decorator.h"

#include <cstdint>

namespace qor::network
{
class communicator2;

// Looking Up while the proxy's name is resolved, Connecting until the proxy has granted the connection,
// then Connected. Every failure is final: Error.
class socks4_socket final : public socket_decorator
{
public:
    // Resolves the proxy's name to IPv4 addresses; destroying the handle drops the answer.
    using dns_query = callback<auto_ptr<handle>(auto_ptr<dns::request>, dns::a::callback)>;

    // The proxy's name, when it has no IPv4 value, is resolved through the communicator.
    socks4_socket(communicator2& comm, auto_ptr<socket> below, const address& proxy, array_const_ref<char> user_id);
    ~socks4_socket() override;

    // A target with an IPv4 value or a host name; the name goes to the proxy unresolved.
    void connect(const address& target) override;
    void disconnect() override;
    // In Connected only; otherwise "Bad state" and Error.
    void notify_can_write(notify_callback callback) override;
    int32_t write(array_const_ref<unsigned char> bytes) override;
    void notify_can_read(notify_callback callback) override;
    int32_t read(array_ref<unsigned char> buffer) override;
    // Only once Connected.
    bool get_local_host(address& out) override;

    // The proxy, with the IPv4 value of its name once it was looked up.
    const address& proxy() const noexcept { return m_proxy; }

private:
    socket_state own_state(socket_state below) const override;
    void below_changed() override;
    // Takes in what the socket below did, then brings the own state up to date.
    void follow_below();
    void bad_state(qor::location where);
    void pass_readiness(void (socket::*ask)(notify_callback), notify_callback callback, qor::location where);
    void lookup_finished(auto_ptr<dns::request> asked, auto_ptr<array<dns::a::record>> records);
    void send_request();
    void read_reply();
    void reply_readable(int32_t id);

    dns_query m_query;
    auto_ptr<handle> m_lookup;
    address m_proxy;
    string m_user_id;
    address m_target;
    array<unsigned char> m_reply;
    bool m_looking_up = false;
    // The request went out and the reply is awaited.
    bool m_requested = false;
    bool m_granted = false;
    // Our own `disconnect`, which is no failure of the proxy's.
    bool m_disconnected_here = false;
};
} // namespace qor::network
