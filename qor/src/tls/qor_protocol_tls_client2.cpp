#include "tls/qor_protocol_tls_client2.h"

#include "core/qor_callback.h"
#include "core/qor_incident.h"
#include "tls/qor_protocol_tls_endpoint2.h"
#include "tls/qor_protocol_tls_public_key_cryptography.h"

#include <utility>

namespace qor::protocol::tls
{
namespace
{
constexpr int32_t handshake_time_out_ms = 15000;

// Where received input, flights and records are processed.
bool in_handshake_or_connected(client2::state s) noexcept
{
    return s >= client2::state::waiting_for_server_hello_done && s <= client2::state::connected;
}
} // namespace

array_const_ref<char> client2::state_name(int32_t value) noexcept
{
    static constexpr const char* names[] = {
        "Not Started",
        "Inactive",
        "Waiting for Server Hello Done",
        "Received Server Hello Done",
        "Connecting",
        "Connected",
        "Disconnected",
        "Error",
    };
    return value >= 0 && value < int32_t(std::size(names)) ? array_const_ref<char>(names[value])
                                                           : array_const_ref<char>("!!!");
}

client2::client2(transport_kind kind, shared_ptr<message::dispatcher> dispatcher)
    : application_out(callback<void()>(this, &client2::on_application_out)),
      bytes_in(callback<void()>(this, &client2::on_bytes_in)),
      state_changed(dispatcher),
      m_kind(kind),
      m_dispatcher(dispatcher),
      m_flights_in(callback<void()>(this, &client2::take_flights)),
      m_pipeline(role::client, kind, dispatcher),
      m_records_in(callback<void()>(this, &client2::dispatch_received_records)),
      m_wire_out(callback<void()>(this, &client2::forward_record_output)),
      m_record(role::client, kind, dispatcher)
{
    m_pipeline.set_flights_in(&m_flights_in);
    m_pipeline.set_records_out(&m_record.outgoing());
    m_record.set_incoming(&m_records_in);
    m_record.set_wire_output(&m_wire_out);
    m_record.state_notifier().set(make_fun_message(QOR_LOCATION, callback<void()>(this, &client2::on_record_state)));
}

client2::~client2()
{
    m_handshake.reset();
    m_parameters.wipe();
}

// The owner's operations

void client2::start(const client2_settings& settings)
{
    if (m_state != state::not_started && m_state != state::inactive)
        return;
    if (const char* fault = client_handshake::settings_fault(m_kind, settings))
        return set_state_error(generic_error::make(generic_error::precondition_violation), QOR_LOCATION,
                               array_const_ref<char>(fault));
    m_handshake.reset(
        new client_handshake(*this, m_record, m_parameters, m_dispatcher, settings, settings.application_protocols));
    set_state(state::waiting_for_server_hello_done);
}

const shared_ptr<array<array<unsigned char>>>& client2::server_certificates() const noexcept
{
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
    if (m_state == state::received_server_hello_done)
        m_handshake->set_client_certificate(std::move(certificate));
}

void client2::continue_handshake()
{
    if (m_state != state::received_server_hello_done)
        return;
    set_state(state::connecting);
    if (!m_handshake->await_keys()) {
        set_state_error(fatal_alert(alert_description::internal_error), QOR_LOCATION, {});
        pump();
    }
}

void client2::abort(alert failure, qor::location where, array_const_ref<char> note)
{
    if (m_record.state() != record_state::open ||
        (m_state != state::received_server_hello_done && m_state != state::connected))
        return;
    set_state_error(failure, where, note);
    pump();
}

void client2::append_errors(error_stack& out) const
{
    out.entries.append(m_errors);
    out.entries.append(m_record.errors());
}

// What the shared handshake asks of this client

void client2::set_pending_parameters(const security_parameters& parameters)
{
    m_record.set_pending_security_parameters(parameters);
}

void client2::send_handshake_flight(handshake::flight&& out)
{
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
    if (next == m_state)
        return;
    if ((m_state == state::waiting_for_server_hello_done || m_state == state::connecting) && m_handshake)
        m_handshake->timer().cancel_all();
    m_state = next;
    state_changed.notify();
    switch (next) {
    case state::waiting_for_server_hello_done:
        post_time_out();
        m_pipeline.transport().start();
        m_record.start(m_handshake->min_version(), m_handshake->max_version());
        // Judged here and now: a posted copy would run only after the first datagrams may have moved us on.
        m_record.state_notifier().cancel();
        on_record_state();
        break;
    case state::connecting:
        post_time_out();
        break;
    case state::connected:
        m_handshake.reset();
        if (application_in &&
            ((!application_in->empty() && !application_in->front().empty()) || application_in->finished())) {
            check_disconnected();
            application_in->notify();
        }
        break;
    case state::disconnected:
    case state::error:
        if (m_handshake)
            m_handshake->abandon_work();
        break;
    default:
        break;
    }
}

void client2::post_time_out()
{
    m_handshake->timer().post_delayed(
        make_fun_message(QOR_LOCATION, callback<void()>(this, &client2::handshake_timed_out)), handshake_time_out_ms);
}

void client2::set_state_error(alert failure, qor::location where, array_const_ref<char> note)
{
    endpoint2::log_state_error(QOR_LOCATION, "qor::protocol::tls::client2::set_state_error",
                               state_name(int32_t(m_state)), where, failure, note);
    if (m_state == state::error)
        return;
    m_errors.push_back(error_stack::entry{alert_description::make(failure.description), where, string(note)});
    if (in_handshake_or_connected(m_state))
        queue_alert_record(failure);
    set_state(state::error);
}

void client2::set_state_error(error_code failure, qor::location where, array_const_ref<char> note)
{
    endpoint2::log_state_error(QOR_LOCATION, "qor::protocol::tls::client2::set_state_error",
                               state_name(int32_t(m_state)), where, failure, note);
    if (m_state == state::error)
        return;
    m_errors.push_back(error_stack::entry{failure, where, string(note)});
    set_state(state::error);
}

void client2::handshake_timed_out()
{
    set_state_error(generic_error::make(generic_error::protocol_error), QOR_LOCATION, "TLS handshake timed out.");
}

// The data flow

void client2::pump()
{
    endpoint2::pump(m_pipeline, m_record);
}

void client2::on_application_out()
{
    if (m_state == state::connected)
        endpoint2::protect_application_out(application_out, m_record);
}

void client2::on_bytes_in()
{
    if (in_handshake_or_connected(m_state) && move_content(bytes_in, m_record.raw_input()))
        m_record.raw_input().notify();
}

void client2::take_flights()
{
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
    if (!in_handshake_or_connected(m_state))
        return;
    pipe<plaintext_record>& handshake_in = m_pipeline.records_in;
    const uint32_t handshake_before = handshake_in.write_counter();
    const bool application_added =
        endpoint2::sort_received_records(m_records_in, m_pipeline, application_in, m_kind, m_received_alert);
    const alert close{uint8_t(alert_level::warning), alert_description::close_notify};
    if (m_received_alert != no_alert && m_received_alert != close) {
        set_state_error(alert_description::make(m_received_alert.description), QOR_LOCATION, {});
    } else if (m_received_alert == close) {
        if (m_records_in.empty()) {
            handshake_in.set_finished(m_records_in.finished());
            if (application_in)
                application_in->set_finished(m_records_in.finished());
        } else {
            set_state_error(fatal_alert(alert_description::unexpected_message), QOR_LOCATION,
                            "Unexpected incoming data after close notify alert.");
        }
    } else if (m_records_in.finished()) {
        set_state_error(fatal_alert(alert_description::decode_error), QOR_LOCATION,
                        "Incoming data finished without close notify alert.");
    }
    if (handshake_in.write_counter() != handshake_before || handshake_in.finished())
        handshake_in.notify();
    if (m_state == state::connected && application_in && (application_added || application_in->finished())) {
        check_disconnected();
        application_in->notify();
    }
    // An alert queued above must leave now, not with some later output.
    pump();
}

void client2::forward_record_output()
{
    if (bytes_out && move_content(m_wire_out, *bytes_out)) {
        check_disconnected();
        bytes_out->notify();
    }
}

void client2::on_record_state()
{
    m_record.state_notifier().set(make_fun_message(QOR_LOCATION, callback<void()>(this, &client2::on_record_state)));
    const uint32_t pushed_before = m_record.outgoing().write_counter();
    switch (m_record.state()) {
    case record_state::idle:
    case record_state::failed:
        set_state_error(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION, {});
        break;
    case record_state::open:
        if (m_state != state::waiting_for_server_hello_done) {
            set_state_error(fatal_alert(alert_description::internal_error), QOR_LOCATION, {});
        } else if (!m_handshake->client_hello_sent()) {
            m_handshake->send_client_hello();
            pump();
        }
        break;
    }
    if (m_record.outgoing().write_counter() != pushed_before && !m_record.outgoing().empty())
        m_record.outgoing().notify();
}

void client2::check_disconnected()
{
    if (!application_in || !bytes_out || !application_in->finished() || !bytes_out->finished())
        return;
    if (m_state == state::connected || m_state == state::inactive)
        set_state(state::disconnected);
    else if (m_state != state::error)
        set_state_error(generic_error::make(generic_error::precondition_violation), QOR_LOCATION,
                        "Disconnected condition in unexpected state.");
}

void client2::queue_alert_record(alert notice)
{
    endpoint2::queue_alert_record(m_record, notice);
}
} // namespace qor::protocol::tls
