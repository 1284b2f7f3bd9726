/*
 * Drives the client end of a TLS or DTLS connection as a state machine. Network bytes go through
 * the record layer, whose records are split into handshake data for the pipeline and application
 * data for the owner; outgoing data takes the reverse path. Handlers move what waits in one queue
 * to the next, notify the receiver and arm their notifier again. set_state chooses which handlers
 * are armed, so a change of state also redirects the data. The handshake object is created by
 * start and dropped on reaching Connected; m_errors decides whether closing ends as Disconnected
 * or Error.
 */
#include "tls/qor_protocol_tls_client.h"

#include "core/qor_incident.h"
#include "tls/qor_protocol_tls_public_key_cryptography.h"

#include <utility>

namespace qor::protocol::tls
{
namespace
{
// Counted separately for the two waiting phases: up to the server's hello done, and again from
// continue_handshake to the end.
constexpr int32_t handshake_time_out_ms = 15000;
// The largest plaintext that TLS allows in one record, 2^14 bytes.
constexpr int32_t max_fragment = 16384;

// Indexed by the numeric value of the state, so the order must follow the enumeration and a new
// state needs its text here.
const char* const state_names[] = {
    "Not Started",
    "Inactive",
    "Waiting for Server Hello Done",
    "Received Server Hello Done",
    "Connecting",
    "Connected",
    "Disconnecting",
    "Disconnected",
    "Error",
};

// Moves every element over, exchanging the storages when the destination is empty; true when it grew.
template <typename T>
bool move_all(ring_queue<T>& from, ring_queue<T>& to)
{
    if (from.empty())
        return false;
    // The swap hands over all chunks at once and leaves the source with the destination's empty
    // storage. With chunks already waiting in the destination, the new ones must go behind them to
    // keep the byte order.
    if (to.empty()) {
        std::swap(from, to);
        return true;
    }
    while (!from.empty())
        to.push(from.take());
    return true;
}

// A queue whose first chunk is empty holds nothing.
bool holds_bytes(const ring_queue<array<unsigned char>>& queue) noexcept
{
    return !queue.empty() && !queue.front().empty();
}

} // namespace

array_const_ref<char> client::state_name(int32_t value) noexcept
{
    if (value < 0 || value > int32_t(state::error))
        return array_const_ref<char>("!!!");
    return array_const_ref<char>(state_names[value]);
}

client::client(transport_kind kind, shared_ptr<message::dispatcher> dispatcher)
    : m_kind(kind),
      m_dispatcher(dispatcher),
      m_application_in_notifier(dispatcher),
      m_application_out_notifier(dispatcher),
      m_bytes_in_notifier(dispatcher),
      m_bytes_out_notifier(dispatcher),
      m_state_changed(dispatcher),
      m_pipeline(role::client, kind, dispatcher),
      m_record(role::client, kind, dispatcher)
{
}

client::~client() = default;

// Sets the member function as the notifier's message. A handler that is to go on running calls
// this on each pass; one that returns without it has ended its part of the flow.
template <void (client::*Handler)()>
void client::arm(message::notifier& on)
{
    on.set(make_fun_message(QOR_LOCATION, callback<void()>(this, Handler)));
}

// State changes.

void client::set_state(state next)
{
    // Entering the current state again does nothing, so its entry actions, such as posting the
    // time-out, are not repeated.
    if (next == m_state)
        return;
    // Leaving a state undoes what it armed. The pass-through handlers of Inactive must not touch
    // the queues once the handshake runs, and a pending time-out must not strike in Received
    // Server Hello Done, where the owner may take as long as it needs.
    switch (m_state) {
    case state::inactive:
        m_application_out_notifier.cancel();
        m_bytes_in_notifier.cancel();
        break;
    case state::waiting_for_server_hello_done:
    case state::connecting:
        if (m_handshake)
            m_handshake->timer().cancel_all();
        break;
    default:
        break;
    }
    m_state = next;
    m_state_changed.notify();
    switch (next) {
    case state::inactive:
        pass_application_out();
        pass_bytes_in();
        break;
    // The handshake must exist by now, because the time-out and the version range come from it.
    // on_record_state is called directly to act on the state in which start left the record layer;
    // it may itself change the state, so nothing follows it.
    case state::waiting_for_server_hello_done:
        post_time_out();
        m_pipeline.transport().start();
        m_record.start(m_handshake->min_version(), m_handshake->max_version());
        on_record_state();
        break;
    case state::connecting:
        post_time_out();
        break;
    // The handshake is no longer needed, and application data that the owner queued during it is
    // sent now.
    case state::connected:
        m_handshake.reset();
        pump_application_out();
        break;
    case state::disconnecting:
    case state::disconnected:
    case state::error:
        teardown(next);
        break;
    default:
        break;
    }
}

void client::post_time_out()
{
    m_handshake->timer().post_delayed(
        make_fun_message(QOR_LOCATION, callback<void()>(this, &client::handshake_timed_out)), handshake_time_out_ms);
}

// Stops the flow in both directions for the three closing states. Data already in m_application_in
// is left for the owner to read.
void client::teardown(state next)
{
    if (m_handshake)
        m_handshake->abandon_work();
    m_record.incoming_notifier().cancel();
    // While disconnecting, the wire handler stays armed: it still has to carry the final alert to
    // the network and then complete the change of state.
    if (next != state::disconnecting)
        m_record.wire_notifier().cancel();
    m_pipeline.flights_in_notifier.cancel();
    m_pipeline.records_out_notifier.cancel();
    m_application_out_notifier.cancel();
    m_bytes_in_notifier.cancel();
    // Both calls also arm themselves, so that whatever arrives later is dropped too instead of
    // piling up.
    discard_application_out();
    discard_bytes_in();
}

void client::set_state_error(error_code failure, qor::location where, array_const_ref<char> note)
{
    // Logged before the check below, so that a further failure in the Error state still shows in
    // the log although it is not recorded.
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry) {
        string code;
        failure.format(code);
        log.message("qor::protocol::tls::client::set_state_error")
            .attribute("State", state_name(int32_t(m_state)))
            .attribute("Location", where.to_string())
            .attribute("Code", code)
            .attribute("Note", string(note));
    }
    if (m_state == state::error)
        return;
    // Recorded before the change of state, so that whoever is told of the Error state finds its
    // cause in append_errors.
    m_errors.push_back(error_stack::entry{failure, where, string(note)});
    set_state(state::error);
}

void client::handshake_timed_out()
{
    set_state_error(generic_error::make(generic_error::protocol_error), QOR_LOCATION, "TLS handshake timed out.");
}

// The owner's operations.

void client::check_thread([[maybe_unused]] const char* call) const noexcept
{
    QOR_THREAD_CHECK(m_owner_thread.here(), call, "the owner's loop thread");
}

// Until start is called, the client passes bytes through unchanged in both directions. Has an
// effect only on a client that has not started.
void client::start_inactive()
{
    check_thread("qor::protocol::tls::client::start_inactive");
    if (m_state == state::not_started)
        set_state(state::inactive);
}

void client::start(const client_settings& settings)
{
    check_thread("qor::protocol::tls::client::start");
    if (m_state != state::not_started && m_state != state::inactive)
        return;
    // A fault is the text of what is wrong with the settings; null lets the handshake begin.
    if (const char* fault = client_handshake::settings_fault(m_kind, settings))
        return set_state_error(generic_error::make(generic_error::precondition_violation), QOR_LOCATION,
                               array_const_ref<char>(fault));
    // Must precede set_state, whose entry actions use the handshake. It works on this client's
    // record layer and parameters, and reports back through the three functions at the end.
    m_handshake.reset(new client_handshake(*this, m_record, m_parameters, m_dispatcher, settings, {}));
    set_state(state::waiting_for_server_hello_done);
}

const shared_ptr<array<array<unsigned char>>>& client::server_certificates() const noexcept
{
    // The function returns a reference, so the empty answer needs an object that outlives the
    // call. It is given before start and again from Connected on, when the handshake is gone; the
    // owner must fetch the certificates earlier.
    static const shared_ptr<array<array<unsigned char>>> none;
    return m_handshake ? m_handshake->server_certificates() : none;
}

const certificate_request* client::received_certificate_request() const noexcept
{
    return m_handshake ? m_handshake->received_certificate_request() : nullptr;
}

void client::set_client_certificate(shared_ptr<const private_certificate> certificate)
{
    check_thread("qor::protocol::tls::client::set_client_certificate");
    // The one state in which the server has finished its hello messages and the client has not yet
    // answered; at other times the certificate is ignored.
    if (m_state == state::received_server_hello_done)
        m_handshake->set_client_certificate(std::move(certificate));
}

void client::continue_handshake()
{
    check_thread("qor::protocol::tls::client::continue_handshake");
    if (m_state != state::received_server_hello_done)
        return;
    // Changed first, so that the new time-out covers the wait for the keys.
    set_state(state::connecting);
    if (!m_handshake->await_keys())
        send_alert(fatal_alert(alert_description::internal_error), QOR_LOCATION, {});
}

void client::send_alert(alert notice, qor::location where, array_const_ref<char> note)
{
    check_thread("qor::protocol::tls::client::send_alert");
    // An alert needs an open record layer and a connection that is neither untouched nor already
    // closing, which also means that at most one closing alert is sent.
    if (m_record.state() != record_state::open ||
        (m_state != state::waiting_for_server_hello_done && m_state != state::received_server_hello_done &&
         m_state != state::connecting && m_state != state::connected))
        return;
    // The entry decides how closing ends: {1, 0} adds none, so a connection without earlier errors
    // ends as Disconnected, while a fatal handshake_failure {2, 40} is recorded and ends as Error.
    if (!(notice == alert{uint8_t(alert_level::warning), alert_description::close_notify}))
        m_errors.push_back(error_stack::entry{alert_description::make(notice.description), where, string(note)});
    // Before the alert is queued, the teardown cuts off the transport and the application data, so
    // that no record of theirs can follow it.
    set_state(state::disconnecting);
    array<unsigned char> fragment;
    fragment.push_back(notice.level);
    fragment.push_back(notice.description);
    send_record(content_type::alert, std::move(fragment));
}

void client::close()
{
    send_alert(alert{uint8_t(alert_level::warning), alert_description::close_notify}, QOR_LOCATION, {});
}

void client::send_record(content_type type, array<unsigned char>&& fragment)
{
    plaintext_record r;
    // The record keeps the write epoch in force when it is queued.
    r.epoch = m_record.write_epoch();
    r.type = type;
    r.fragment = std::move(fragment);
    m_record.outgoing().push(std::move(r));
    m_record.output_notifier().notify();
}

bool client::has_pending_input() noexcept
{
    // Follows the input from the network to the handshake: raw bytes, the record layer's input,
    // decoded records, handshake records, assembled flights. Application data ready for the owner
    // does not count.
    return holds_bytes(m_bytes_in) || holds_bytes(m_record.raw_input()) || !m_record.incoming().empty() ||
           !m_pipeline.records_in.empty() || !m_pipeline.flights_in.empty();
}

void client::append_errors(error_stack& out) const
{
    out.entries.append(m_errors);
    out.entries.append(m_record.errors());
}

// The data flow.

void client::pass_application_out()
{
    arm<&client::pass_application_out>(m_application_out_notifier);
    if (move_all(m_application_out, m_bytes_out))
        m_bytes_out_notifier.notify();
}

void client::pass_bytes_in()
{
    arm<&client::pass_bytes_in>(m_bytes_in_notifier);
    if (move_all(m_bytes_in, m_application_in))
        m_application_in_notifier.notify();
}

void client::pump_bytes_in()
{
    // Takes over the notifier that pass_bytes_in used while inactive; the bytes now go to the
    // record layer instead of the owner.
    arm<&client::pump_bytes_in>(m_bytes_in_notifier);
    if (move_all(m_bytes_in, m_record.raw_input()))
        m_record.input_notifier().notify();
}

void client::forward_record_output()
{
    if (move_all(m_record.wire_output(), m_bytes_out))
        m_bytes_out_notifier.notify();
    // An empty queue means that the record layer has taken the last record, the alert included,
    // and what it had produced was moved just above. The handler returns without arming, as
    // nothing is left to forward.
    if (m_state == state::disconnecting && m_record.outgoing().empty()) {
        set_state(m_errors.empty() ? state::disconnected : state::error);
        return;
    }
    arm<&client::forward_record_output>(m_record.wire_notifier());
}

void client::forward_transport_output()
{
    arm<&client::forward_transport_output>(m_pipeline.records_out_notifier);
    if (move_all(m_pipeline.records_out, m_record.outgoing()))
        m_record.output_notifier().notify();
}

void client::take_flights()
{
    ring_queue<handshake::flight>& flights = m_pipeline.flights_in;
    while (!flights.empty()) {
        // Checked before each flight, because processing the previous one may have closed the
        // connection; the remaining flights then stay unread.
        if (m_state == state::disconnecting || m_state == state::disconnected || m_state == state::error)
            return;
        const handshake::flight received = flights.take();
        process_flight(received);
    }
    if (m_state == state::disconnecting || m_state == state::disconnected || m_state == state::error)
        return;
    arm<&client::take_flights>(m_pipeline.flights_in_notifier);
}

void client::dispatch_received_records()
{
    ring_queue<plaintext_record>& incoming = m_record.incoming();
    ring_queue<plaintext_record>& records_in = m_pipeline.records_in;
    const int32_t chunks_before = m_application_in.size();
    // On a stream, new data is appended to the last chunk, so growth shows in its size and not in
    // the count. The -1 makes a first chunk count as growth even when it is empty.
    const int64_t last_before = m_application_in.empty() ? -1 : m_application_in.back().size();
    bool handshake_grew = false;
    // Stops at the first alert that received_alert reports; records behind it are not read.
    while (m_received_alert == no_alert && !incoming.empty()) {
        plaintext_record r = incoming.take();
        switch (r.type) {
        case content_type::change_cipher_spec:
        case content_type::handshake:
            records_in.push(std::move(r));
            handshake_grew = true;
            break;
        case content_type::alert:
            m_received_alert = received_alert(r, m_kind);
            break;
        case content_type::application_data:
            // Each datagram record stays a chunk of its own, which keeps message boundaries;
            // stream data has none and is joined.
            if (m_kind == transport_kind::dtls || m_application_in.empty())
                m_application_in.push(std::move(r.fragment));
            else
                m_application_in.back().append(r.fragment);
            m_pipeline.transport().application_data_received();
            break;
        default:
            break;
        }
    }
    const bool grew = m_kind == transport_kind::dtls
                          ? m_application_in.size() != chunks_before
                          : !m_application_in.empty() && m_application_in.back().size() != last_before;
    // Notified before the alert is acted on, so that data received ahead of a close_notify still
    // reaches the owner.
    if (grew)
        m_application_in_notifier.notify();
    if (handshake_grew)
        m_pipeline.records_in_notifier.notify();
    if (m_received_alert == no_alert)
        return arm<&client::dispatch_received_records>(m_record.incoming_notifier());
    // The peer's close_notify is answered with our own, and closing then goes through
    // Disconnecting. Any other alert goes straight to Error, without a reply.
    if (m_received_alert.description == alert_description::close_notify)
        return close();
    set_state_error(alert_description::make(m_received_alert.description), QOR_LOCATION, {});
}

void client::pump_application_out()
{
    arm<&client::pump_application_out>(m_application_out_notifier);
    if (m_application_out.empty())
        return;
    ring_queue<plaintext_record>& out = m_record.outgoing();
    const uint32_t epoch = m_record.write_epoch();
    while (!m_application_out.empty()) {
        array<unsigned char> chunk = m_application_out.take();
        int32_t at = 0;
        // A chunk of 40000 bytes becomes records of 16384, 16384 and 7232 bytes. One of exactly
        // 16384 does not enter the loop and is moved below without a copy.
        while (chunk.size() - at > max_fragment) {
            plaintext_record piece;
            piece.epoch = epoch;
            piece.type = content_type::application_data;
            piece.fragment.append(array_const_ref<unsigned char>(chunk.data() + at, max_fragment));
            out.push(std::move(piece));
            at += max_fragment;
        }
        plaintext_record last;
        last.epoch = epoch;
        last.type = content_type::application_data;
        if (at == 0)
            last.fragment = std::move(chunk);
        else
            last.fragment.append(array_const_ref<unsigned char>(chunk.data() + at, chunk.size() - at));
        out.push(std::move(last));
    }
    m_record.output_notifier().notify();
}

void client::discard_application_out()
{
    arm<&client::discard_application_out>(m_application_out_notifier);
    m_application_out.clear();
}

void client::discard_bytes_in()
{
    arm<&client::discard_bytes_in>(m_bytes_in_notifier);
    m_bytes_in.clear();
}

void client::on_record_state()
{
    arm<&client::on_record_state>(m_record.state_notifier());
    switch (m_record.state()) {
    case record_state::idle:
    case record_state::failed:
        return set_state_error(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION, {});
    case record_state::open:
        // The layer opens while the client waits for the server's hello messages; a report of it
        // in a state past that is answered with a fatal alert.
        if (m_state != state::waiting_for_server_hello_done)
            return send_alert(fatal_alert(alert_description::internal_error), QOR_LOCATION, {});
        // Only once, when the layer has just opened: the ClientHello is the first record.
        if (m_handshake->client_hello_sent())
            return;
        // Each call drains its queue and arms its notifier, so the whole path is connected before
        // the ClientHello goes out and an answer can come back.
        take_flights();
        forward_transport_output();
        dispatch_received_records();
        forward_record_output();
        pump_bytes_in();
        m_handshake->send_client_hello();
        return;
    }
}

// The handshake messages.

void client::process_flight(const handshake::flight& received)
{
    alert failure = no_alert;
    // Static and given a pointer that is null once connected, when a flight can only be a late
    // one. It merely returns an outcome, so the handshake object is not running when Connected
    // destroys it below.
    switch (
        client_handshake::process_flight(m_handshake.get(), received, client_handshake::stage_of(m_state), failure)) {
    case client_handshake::outcome::handled:
        break;
    // Sent as a plain record and not through send_alert, which would close the connection; here it
    // carries on in the same state.
    case client_handshake::outcome::renegotiation_refused: {
        array<unsigned char> fragment;
        fragment.push_back(uint8_t(alert_level::warning));
        fragment.push_back(alert_description::no_renegotiation);
        send_record(content_type::alert, std::move(fragment));
        break;
    }
    case client_handshake::outcome::server_hello_done:
        set_state(state::received_server_hello_done);
        break;
    case client_handshake::outcome::finished:
        set_state(state::connected);
        break;
    case client_handshake::outcome::failed:
        send_alert(failure, QOR_LOCATION, {});
        break;
    }
}

// What the shared handshake asks of this client.

void client::set_pending_parameters(const security_parameters& parameters)
{
    // Only stored as pending in the record layer.
    m_record.set_pending_security_parameters(parameters);
}

void client::send_handshake_flight(handshake::flight&& out)
{
    // The transport turns the flight into records, which forward_transport_output passes to the
    // record layer.
    m_pipeline.flights_out.push(std::move(out));
    m_pipeline.flights_out_notifier.notify();
}

void client::handshake_failed(alert failure, qor::location where)
{
    send_alert(failure, where, {});
}
} // namespace qor::protocol::tls
