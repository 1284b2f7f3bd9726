// The TLS client: the handshake state machine over the handshake transport and the record layer, its
// queues towards the owner and the network, and the key computations it runs as background work.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_background_work_launcher.h"
#include "core/qor_error.h"
#include "core/qor_location.h"
#include "core/qor_message.h"
#include "core/qor_optional.h"
#include "core/qor_ring_queue.h"
#include "core/qor_shared_ptr.h"
#include "tls/qor_protocol_tls.h"
#include "tls/qor_protocol_tls_client_handshake.h"
#include "tls/qor_protocol_tls_handshake_transport.h"
#include "tls/qor_protocol_tls_record.h"
#include "tls/qor_tls_settings.h"

#include <cstdint>

namespace qor::protocol::tls
{
class client : private client_handshake::host
{
public:
    enum class state : int32_t
    {
        not_started = 0,
        inactive = 1,
        waiting_for_server_hello_done = 2,
        received_server_hello_done = 3,
        connecting = 4,
        connected = 5,
        disconnecting = 6,
        disconnected = 7,
        error = 8,
    };
    // "Not Started" ... "Error"; "!!!" for other values.
    static array_const_ref<char> state_name(int32_t value) noexcept;

    // Every queue and notifier uses the dispatcher; null posts to the platform loop.
    client(transport_kind kind, shared_ptr<message::dispatcher> dispatcher);
    client(const client&) = delete;
    client& operator=(const client&) = delete;
    // No handler runs afterwards, and running background work is abandoned.
    ~client();

    // In Not Started or Inactive: checks the settings (Error with "GENERIC" 2 and a note when they are bad)
    // and sends the ClientHello once the record layer is open.
    void start(const client_settings& settings);
    // In Not Started: data passes unprotected both ways until `start`.
    void start_inactive();

    // The hand-off of Received Server Hello Done: the chain (DER, leaf first) and the server's request, both
    // null when absent; then an own certificate when one was asked for, and the go-ahead.
    const shared_ptr<array<array<unsigned char>>>& server_certificates() const noexcept;
    const certificate_request* received_certificate_request() const noexcept;
    void set_client_certificate(shared_ptr<const private_certificate> certificate);
    void continue_handshake();

    // Records the alert unless it is close_notify, sends it and ends the connection.
    void send_alert(alert notice, qor::location where, array_const_ref<char> note);
    // close_notify.
    void close();
    // True while received input still waits in one of the queues on its way in.
    bool has_pending_input() noexcept;
    // The client's failures, then the record layer's.
    void append_errors(error_stack& out) const;

    state current_state() const noexcept { return m_state; }
    const array<error_stack::entry>& errors() const noexcept { return m_errors; }
    const security_parameters& parameters() const noexcept { return m_parameters; }
    transport_kind kind() const noexcept { return m_kind; }

    // The owner's side: it fills application_out and bytes_in and notifies their notifiers, and installs its
    // own messages in the notifiers of application_in, bytes_out and state_changed.
    ring_queue<array<unsigned char>>& application_in() noexcept { return m_application_in; }
    const ring_queue<array<unsigned char>>& application_in() const noexcept { return m_application_in; }
    ring_queue<array<unsigned char>>& application_out() noexcept { return m_application_out; }
    const ring_queue<array<unsigned char>>& application_out() const noexcept { return m_application_out; }
    message::notifier& application_in_notifier() noexcept { return m_application_in_notifier; }
    message::notifier& application_out_notifier() noexcept { return m_application_out_notifier; }
    ring_queue<array<unsigned char>>& bytes_in() noexcept { return m_bytes_in; }
    ring_queue<array<unsigned char>>& bytes_out() noexcept { return m_bytes_out; }
    const ring_queue<array<unsigned char>>& bytes_out() const noexcept { return m_bytes_out; }
    message::notifier& bytes_in_notifier() noexcept { return m_bytes_in_notifier; }
    message::notifier& bytes_out_notifier() noexcept { return m_bytes_out_notifier; }
    message::notifier& state_changed() noexcept { return m_state_changed; }

private:
    void set_pending_parameters(const security_parameters& parameters) override;
    void send_handshake_flight(handshake::flight&& out) override;
    void handshake_failed(alert failure, qor::location where) override;

    void set_state(state next);
    void set_state_error(error_code failure, qor::location where, array_const_ref<char> note);
    void teardown(state next);
    void handshake_timed_out();
    void post_time_out();
    template <void (client::*Handler)()>
    void arm(message::notifier& on);

    // The data-flow handlers; each installs itself again unless it says otherwise.
    void pass_application_out();
    void pass_bytes_in();
    void pump_bytes_in();
    void forward_record_output();
    void forward_transport_output();
    void take_flights();
    void dispatch_received_records();
    void pump_application_out();
    void discard_application_out();
    void discard_bytes_in();
    void on_record_state();

    void process_flight(const handshake::flight& received);
    void send_record(content_type type, array<unsigned char>&& fragment);

    transport_kind m_kind;
    shared_ptr<message::dispatcher> m_dispatcher;
    ring_queue<array<unsigned char>> m_application_in;
    ring_queue<array<unsigned char>> m_application_out;
    message::notifier m_application_in_notifier;
    message::notifier m_application_out_notifier;
    ring_queue<array<unsigned char>> m_bytes_in;
    ring_queue<array<unsigned char>> m_bytes_out;
    message::notifier m_bytes_in_notifier;
    message::notifier m_bytes_out_notifier;
    state m_state = state::not_started;
    message::notifier m_state_changed;
    array<error_stack::entry> m_errors;
    security_parameters m_parameters;
    handshake::transport::pipeline m_pipeline;
    record m_record;
    alert m_received_alert = no_alert;
    auto_ptr<client_handshake> m_handshake;
};
} // namespace qor::protocol::tls
