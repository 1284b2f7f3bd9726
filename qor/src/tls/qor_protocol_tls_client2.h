// The TLS and DTLS client over pipes: received bytes in, protected bytes out, application data both ways; its
// owner judges the server's certificates, may abort with an alert and exports keying material.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_error.h"
#include "core/qor_location.h"
#include "core/qor_message.h"
#include "core/qor_pipe.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_thread_check.h"
#include "tls/qor_protocol_tls.h"
#include "tls/qor_protocol_tls_client_handshake.h"
#include "tls/qor_protocol_tls_endpoint2.h"
#include "tls/qor_protocol_tls_handshake_transport2.h"
#include "tls/qor_protocol_tls_prf.h"
#include "tls/qor_protocol_tls_record2.h"

#include <cstdint>

namespace qor::protocol::tls
{
struct client2_settings : client_settings
{
    // Offered in application_layer_protocol_negotiation when not empty.
    array<array<unsigned char>> application_protocols;
};

enum class client2_state : int32_t
{
    not_started = 0,
    // Reserved; nothing enters it.
    inactive = 1,
    waiting_for_server_hello_done = 2,
    received_server_hello_done = 3,
    connecting = 4,
    connected = 5,
    disconnected = 6,
    error = 7,
};

class client2 final : public endpoint2_machine<client2_state>, private client_handshake::host
{
public:
    using state = client2_state;
    // "!!!" for a value outside the states.
    static array_const_ref<char> state_name(int32_t value) noexcept
    {
        return endpoint2::state_name(value,
                                     {"Waiting for Server Hello Done", "Received Server Hello Done", "Connecting"});
    }

    // The owner's pipes, which outlive the client: decrypted application data (one element per record on
    // DTLS), and bytes to transmit.
    client2(transport_kind kind, shared_ptr<message::dispatcher> dispatcher, pipe<array<unsigned char>>& application_in,
            pipe<array<unsigned char>>& bytes_out);
    // No handler runs afterwards, and running background work is abandoned.
    ~client2();

    // In Not Started or Inactive: checks the settings (Error with "GENERIC" 2 and a note when they are bad)
    // and sends the ClientHello.
    void start(const client2_settings& settings);

    // The hand-off of Received Server Hello Done: the chain (DER, leaf first) and the server's request, both
    // null without a handshake state; then an own certificate when one was asked for, and the go-ahead.
    const shared_ptr<array<array<unsigned char>>>& server_certificates() const noexcept;
    const certificate_request* received_certificate_request() const noexcept;
    void set_client_certificate(shared_ptr<const private_certificate> certificate);
    void continue_handshake();
    // The ServerHello (version, suite, SRTP profile), or null.
    const tls::server_hello* server_hello() const noexcept;
    // Only with the record layer open in Received Server Hello Done or Connected: fails with the alert.
    void abort(alert failure, qor::location where, array_const_ref<char> note);

    // The client's failures, then the record layer's.
    void append_errors(error_stack& out) const;

private:
    void set_pending_parameters(const security_parameters& parameters) override;
    void send_handshake_flight(handshake::flight&& out) override;
    void handshake_failed(alert failure, qor::location where) override;

    array_const_ref<char> name_of(state value) const noexcept override { return state_name(int32_t(value)); }
    void set_state(state next) override;
    void set_state_error(alert failure, qor::location where, array_const_ref<char> note) override;
    void set_state_error(error_code failure, qor::location where, array_const_ref<char> note) override;
    bool has_handshake() const noexcept override { return bool(m_handshake); }
    void drop_handshake() noexcept override { m_handshake.reset(); }
    void arm_timer() override;
    void cancel_timer() override;
    void stop_work() override;
    void handshake_timed_out();
    void on_application_out() override;
    void on_bytes_in() override;
    void take_flights() override;
    void process_flight(const handshake::flight& received);
    void dispatch_received_records() override;
    void on_record_state() override;
    void check_disconnected() override;

    auto_ptr<client_handshake> m_handshake;
    // Every public call runs on the owner's loop thread: the one that built the object.
    void check_thread(const char* call) const noexcept;
    thread::affinity m_owner_thread;
};
} // namespace qor::protocol::tls
