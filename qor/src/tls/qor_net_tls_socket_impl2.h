// The TLS socket: the TLS client over an owned socket below, seen by its user as a plain asynchronous
// socket. A socket made start-inactive carries plain data until its handshake is asked for.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_error.h"
#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_thread_check.h"
#include "net/qor_net_address.h"
#include "net/qor_net_certificate_operation.h"
#include "net/qor_net_socket.h"
#include "tls/qor_protocol_tls_client.h"
#include "tls/qor_tls_settings.h"

#include <cstdint>

namespace qor::network::tlsimpl2
{
class tls_socket final : public socket
{
public:
    using certificate_callback = callback<void(certificate_async_operation)>;

    // Takes the socket below. With `start_inactive` the socket passes plain data once Connected and starts
    // TLS only on `start_handshake`. Without a certificate callback every chain is refused.
    tls_socket(auto_ptr<socket> below, const tls_settings& settings, certificate_callback verifier,
               bool start_inactive);
    ~tls_socket() override;

    // The minimum and maximum versions in force; the codes of the enabled suites and the numbers of the
    // enabled curves in list order, unknown names and the null suite skipped; no ECDHE suite without a
    // curve, and no curve without an ECDHE suite; the moduli and the prime-test count in force.
    static protocol::tls::client_settings make_client_settings(const tls_settings& settings);

    // For a start-inactive socket that is Connected and still plain: Connecting while the handshake runs,
    // then Connected, or Error. Otherwise the socket fails with "Bad state" and false is returned.
    bool start_handshake();

    int32_t create(notify_callback state_changed, int32_t id) override;
    void set_local_address(const address& local) override;
    void connect(const address& remote) override;
    // In Connected; with TLS up, Disconnecting while close_notify goes out, then Disconnected.
    void disconnect() override;
    void notify_can_write(notify_callback callback) override;
    // At most 2048 plaintext bytes wait to be sent.
    int32_t write(array_const_ref<unsigned char> bytes) override;
    void notify_can_read(notify_callback callback) override;
    int32_t read(array_ref<unsigned char> buffer) override;
    const shared_ptr<message::dispatcher>& sender() const noexcept override { return m_below->sender(); }
    socket_state state() const noexcept override { return m_state; }
    // Its own errors, the client's, then those of the socket below.
    void append_errors(error_stack& out) const override;
    int32_t id() const noexcept override { return m_below->id(); }
    bool get_local_host(address& out) override { return m_below->get_local_host(out); }
    void set_traffic_callback(traffic_callback callback) override;

    const protocol::tls::client_settings& client_settings() const noexcept { return m_settings; }
    // The remote address given to `connect`.
    const address& server() const noexcept { return m_remote; }
    const protocol::tls::client& client() const noexcept { return m_client; }
    // The socket below, for diagnostics.
    const socket& lower() const noexcept { return *m_below; }

private:
    void set_state(socket_state next);
    void fail(error_code failure, qor::location where, array_const_ref<char> note);
    void on_transport_event(int32_t id);
    void on_client_state();
    void verify_certificates();
    void on_certificate_verified(shared_ptr<certificate_async_operation::info> answer);
    void transport_can_write(int32_t id);
    void transport_can_read(int32_t id);
    void arm_read();
    void close_when_drained();
    void check_end();
    void arm_client_state();
    void arm_bytes_out();
    void bytes_out_ready() { transport_can_write(id()); }
    void application_in_ready();
    bool may_accept_write() const noexcept;
    void start_client();

    auto_ptr<socket> m_below;
    protocol::tls::client m_client;
    address m_remote;
    socket_state m_state = invalid;
    error_stack m_errors;
    notify_callback m_event_callback;
    message::sender m_event_sender;
    message::notifier m_can_write_notifier;
    message::notifier m_can_read_notifier;
    certificate_callback m_verifier;
    shared_ptr<certificate_async_operation::info> m_pending_verification;
    protocol::tls::client_settings m_settings;
    bool m_start_inactive;
    bool m_read_armed = false;
    // The handshake ended because the verifier refused the chain.
    bool m_certificate_refused = false;
    // Every public call runs on the owner's loop thread: the one that built the object.
    void check_thread(const char* call) const noexcept;
    thread::affinity m_owner_thread;
};
} // namespace qor::network::tlsimpl2
