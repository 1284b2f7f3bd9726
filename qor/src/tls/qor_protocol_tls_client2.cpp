/*
 * Connects the owner's calls, the hooks of the endpoint machine and the callbacks of the shared
 * handshake. Received bytes go to the record layer, and the flights that come back through
 * m_flights_in go to `client_handshake`, whose outcome picks the next state. Its replies return
 * through the host overrides into m_pipeline.flights_out. The owner calls `start`, waits for
 * Received Server Hello Done, may set a certificate there, and then calls `continue_handshake`,
 * without which the client's second flight is not sent.
 */
#include "tls/qor_protocol_tls_client2.h"

#include "core/qor_callback.h"
#include "tls/qor_protocol_tls_public_key_cryptography.h"

#include <utility>

namespace qor::protocol::tls
{
namespace
{
// Counted from each `arm_timer` call: 15000 ms are 15 seconds.
constexpr int32_t handshake_time_out_ms = 15000;
constexpr char error_origin[] = "qor::protocol::tls::client2::set_state_error";
} // namespace

client2::client2(transport_kind kind, shared_ptr<message::dispatcher> dispatcher,
                 pipe<array<unsigned char>>& application_in, pipe<array<unsigned char>>& bytes_out)
    : endpoint2_machine(role::client, kind, dispatcher, application_in, bytes_out)
{
}

client2::~client2()
{
    // The handshake was built on references to this object, the record layer and the parameters,
    // so it goes first, while they still exist.
    m_handshake.reset();
}

// The owner's operations

void client2::check_thread([[maybe_unused]] const char* call) const noexcept
{
    QOR_THREAD_CHECK(m_owner_thread.here(), call, "the owner's loop thread");
}

void client2::start(const client2_settings& settings)
{
    check_thread("qor::protocol::tls::client2::start");
    if (m_state != state::not_started && m_state != state::inactive)
        return;
    if (const char* fault = client_handshake::settings_fault(m_kind, settings))
        return set_state_error(generic_error::make(generic_error::precondition_violation), QOR_LOCATION,
                               array_const_ref<char>(fault));
    // `settings` is passed as its client_settings base, which lacks the application protocols, so
    // these go as an argument of their own.
    m_handshake.reset(
        new client_handshake(*this, m_record, m_parameters, m_dispatcher, settings, settings.application_protocols));
    // `on_record_state` sends the ClientHello only in this state, so it is entered before the
    // layers start.
    set_state(state::waiting_for_server_hello_done);
    start_layers(m_handshake->min_version(), m_handshake->max_version());
}

const shared_ptr<array<array<unsigned char>>>& client2::server_certificates() const noexcept
{
    // Gives the returned reference something to refer to while there is no handshake.
    static const shared_ptr<array<array<unsigned char>>> none;
    return m_handshake ? m_handshake->server_certificates() : none;
}

const certificate_request* client2::received_certificate_request() const noexcept
{
    return m_handshake ? m_handshake->received_certificate_request() : nullptr;
}

const server_hello* client2::server_hello() const noexcept
{
    return m_handshake ? m_handshake->server_hello() : nullptr;
}

void client2::set_client_certificate(shared_ptr<const private_certificate> certificate)
{
    check_thread("qor::protocol::tls::client2::set_client_certificate");
    if (m_state == state::received_server_hello_done)
        m_handshake->set_client_certificate(std::move(certificate));
}

void client2::continue_handshake()
{
    check_thread("qor::protocol::tls::client2::continue_handshake");
    if (m_state != state::received_server_hello_done)
        return;
    // The server's Finished is accepted only at the connecting stage, so the state changes before
    // the client's flight can go out. `await_keys` fails when no key computation was launched.
    set_state(state::connecting);
    if (!m_handshake->await_keys()) {
        set_state_error(fatal_alert(alert_description::internal_error), QOR_LOCATION, {});
        pump();
    }
}

void client2::abort(alert failure, qor::location where, array_const_ref<char> note)
{
    check_thread("qor::protocol::tls::client2::abort");
    abort_in(state::received_server_hello_done, failure, where, note);
}

void client2::append_errors(error_stack& out) const
{
    out.entries.append(m_errors);
    out.entries.append(m_record.errors());
}

// What the shared handshake asks of this client

void client2::set_pending_parameters(const security_parameters& parameters)
{
    // Called before the flight with the ChangeCipherSpec is sent, so the record layer has the new
    // keys when it must switch to them.
    m_record.set_pending_security_parameters(parameters);
}

void client2::send_handshake_flight(handshake::flight&& out)
{
    // The answer to a HelloVerifyRequest arrives here from inside `take_flights`, so `pump` can
    // run nested in that loop.
    m_pipeline.flights_out.push(std::move(out));
    pump();
}

void client2::handshake_failed(alert failure, qor::location where)
{
    set_state_error(failure, where, {});
    pump();
}

// States

void client2::set_state(state next)
{
    // In the two listed states the client waits for the server; Received Server Hello Done, where
    // it waits for its owner, is not among them.
    change_state(next, {state::waiting_for_server_hello_done, state::connecting});
}

void client2::arm_timer()
{
    m_handshake->timer().post_delayed(
        make_fun_message(QOR_LOCATION, callback<void()>(this, &client2::handshake_timed_out)), handshake_time_out_ms);
}

void client2::cancel_timer()
{
    m_handshake->timer().cancel_all();
}

void client2::stop_work()
{
    if (m_handshake)
        m_handshake->abandon_work();
}

void client2::set_state_error(alert failure, qor::location where, array_const_ref<char> note)
{
    enter_error(QOR_LOCATION, error_origin, failure, where, note);
}

void client2::set_state_error(error_code failure, qor::location where, array_const_ref<char> note)
{
    enter_error(QOR_LOCATION, error_origin, failure, where, note);
}

void client2::handshake_timed_out()
{
    // A time-out is a local failure and not a TLS alert, hence the error_code overload.
    set_state_error(generic_error::make(generic_error::protocol_error), QOR_LOCATION, "TLS handshake timed out.");
}

// The data flow

void client2::on_application_out()
{
    if (m_state == state::connected)
        protect_application_out();
}

void client2::on_bytes_in()
{
    if (in_handshake_or_connected(m_state) && move_content(bytes_in, m_record.raw_input()))
        m_record.raw_input().notify();
}

void client2::take_flights()
{
    // The state is tested again for each flight, because processing one can enter Error; later
    // flights then stay in the queue.
    while (!m_flights_in.empty() && in_handshake_or_connected(m_state)) {
        const handshake::flight received = m_flights_in.take();
        process_flight(received);
    }
    pump();
}

void client2::process_flight(const handshake::flight& received)
{
    alert failure = no_alert;
    switch (
        client_handshake::process_flight(m_handshake.get(), received, client_handshake::stage_of(m_state), failure)) {
    case client_handshake::outcome::handled:
        break;
    // Only a warning goes out: the state stays as it is and the connection continues.
    case client_handshake::outcome::renegotiation_refused:
        queue_alert_record(alert{uint8_t(alert_level::warning), alert_description::no_renegotiation});
        break;
    case client_handshake::outcome::server_hello_done:
        set_state(state::received_server_hello_done);
        break;
    case client_handshake::outcome::finished:
        set_state(state::connected);
        break;
    case client_handshake::outcome::failed:
        set_state_error(failure, QOR_LOCATION, {});
        break;
    }
}

void client2::dispatch_received_records()
{
    dispatch_records(false);
}

void client2::on_record_state()
{
    // The counter shows whether this call pushed records. The notifier is used only if it did and
    // some are still queued. `client_hello_sent` keeps a later change of the record state from
    // sending a second ClientHello.
    const uint32_t pushed_before = m_record.outgoing().write_counter();
    if (record_open_in(state::waiting_for_server_hello_done) && !m_handshake->client_hello_sent()) {
        m_handshake->send_client_hello();
        pump();
    }
    if (m_record.outgoing().write_counter() != pushed_before && !m_record.outgoing().empty())
        m_record.outgoing().notify();
}

void client2::check_disconnected()
{
    disconnect_when_ended({state::connected, state::inactive});
}
} // namespace qor::protocol::tls
