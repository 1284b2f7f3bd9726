#include "tls/qor_protocol_tls_client.h"

#include "core/qor_incident.h"
#include "crypto/qor_asn1.h"
#include "crypto/qor_ecc_encoding.h"
#include "crypto/qor_public_key_cryptography_x509.h"
#include "tls/qor_protocol_tls_public_key_cryptography.h"

#include <utility>

namespace qor::protocol::tls
{
namespace pkc = public_key_cryptography;

namespace
{
constexpr int32_t handshake_time_out_ms = 15000;
constexpr int32_t max_fragment = 16384;
constexpr uint32_t max_u24 = 0xFFFFFF;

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

void put_u24(array<unsigned char>& out, uint32_t value)
{
    out.push_back((unsigned char)(value >> 16));
    out.push_back((unsigned char)(value >> 8));
    out.push_back((unsigned char)value);
}

// A vector with a 16-bit length.
void put_opaque16(array<unsigned char>& out, const array<unsigned char>& value)
{
    out.push_back((unsigned char)(value.size() >> 8));
    out.push_back((unsigned char)value.size());
    out.append(value);
}

void put_handshake_header(array<unsigned char>& out, handshake_type type, int64_t length)
{
    out.push_back((unsigned char)type);
    put_u24(out, uint32_t(length));
}

// The body of a received handshake message of the type: the 4-byte header's length must match exactly.
bool message_body(const plaintext_record& entry, handshake_type type, array_const_ref<unsigned char>& body)
{
    const array<unsigned char>& bytes = entry.fragment;
    if (entry.type != content_type::handshake || bytes.size() < 4 || bytes[0] != (unsigned char)type)
        return false;
    const uint32_t length = (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    if (int64_t(length) != int64_t(bytes.size()) - 4)
        return false;
    body = array_const_ref<unsigned char>(bytes.data() + 4, int32_t(length));
    return true;
}

int32_t modulus_bits(array_const_ref<unsigned char> modulus) noexcept
{
    int32_t i = 0;
    while (i < modulus.size() && modulus[i] == 0)
        ++i;
    if (i == modulus.size())
        return 0;
    int32_t bits = (modulus.size() - i) * 8;
    for (unsigned char top = modulus[i]; (top & 0x80) == 0; top = (unsigned char)(top << 1))
        --bits;
    return bits;
}

// A completed work only loses its continuation; any other is abandoned.
template <typename Handle>
void abandon(Handle& work)
{
    if (work && work->completed())
        work->cancel_continuation();
    else
        work.reset();
}

template <typename T>
bool contains(const array<T>& list, T value) noexcept
{
    for (const T& v : list)
        if (v == value)
            return true;
    return false;
}

// The certificate_list: a 24-bit total, then each certificate with a 24-bit length; left out whole when
// the total does not fit.
void write_certificate_list(array<unsigned char>& out, const array<array<unsigned char>>& chain)
{
    int64_t total = 0;
    for (const array<unsigned char>& c : chain)
        if (!c.empty() && c.size() <= int64_t(max_u24))
            total += 3 + c.size();
    if (total > int64_t(max_u24))
        return;
    put_u24(out, uint32_t(total));
    for (const array<unsigned char>& c : chain) {
        if (c.empty() || c.size() > int64_t(max_u24))
            continue;
        put_u24(out, uint32_t(c.size()));
        out.append(c);
    }
}

bool read_certificate_list(array_const_ref<unsigned char> body, array<array<unsigned char>>& out)
{
    if (body.size() < 3)
        return false;
    const uint32_t total = (uint32_t(body[0]) << 16) | (uint32_t(body[1]) << 8) | body[2];
    if (int64_t(total) != int64_t(body.size()) - 3)
        return false;
    int32_t at = 3;
    while (at < body.size()) {
        if (body.size() - at < 3)
            return false;
        const uint32_t length = (uint32_t(body[at]) << 16) | (uint32_t(body[at + 1]) << 8) | body[at + 2];
        at += 3;
        if (length == 0 || int64_t(length) > int64_t(body.size() - at))
            return false;
        out.push_back(array<unsigned char>(array_const_ref<unsigned char>(body.data() + at, int32_t(length))));
        at += int32_t(length);
    }
    return true;
}

// A DER SEQUENCE whose length covers the element exactly.
bool is_der_sequence(array_const_ref<unsigned char> der) noexcept
{
    array_const_ref<unsigned char> content;
    array_const_ref<unsigned char> rest;
    return asn1::ber::read_expected(asn1::tag::sequence, content, der, &rest) && rest.empty();
}
} // namespace

void client_settings::swap(client_settings& other) noexcept
{
    std::swap(min_version, other.min_version);
    std::swap(max_version, other.max_version);
    std::swap(cipher_suites, other.cipher_suites);
    std::swap(named_curves, other.named_curves);
    std::swap(server_names, other.server_names);
    std::swap(srtp_protection_profiles, other.srtp_protection_profiles);
    std::swap(srtp_mki, other.srtp_mki);
    std::swap(min_rsa_modulus_bits, other.min_rsa_modulus_bits);
    std::swap(min_dh_modulus_bits, other.min_dh_modulus_bits);
    std::swap(dh_prime_test_iterations, other.dh_prime_test_iterations);
}

struct client::server_keys
{
    peer_public_key certificate_key;
    auto_ptr<server_dh_params> dh;
    auto_ptr<pkc::ecc::public_key> ecdh;
    // The exact ServerDHParams or ServerECDHParams bytes, and their signature.
    array<unsigned char> signed_params;
    signature signed_by;

    // The client random, the server random and the parameters, as the server signed them.
    bool signature_holds(const security_parameters& parameters) const
    {
        array<unsigned char> data;
        data.append(array_const_ref<unsigned char>(parameters.client_random.bytes, 32));
        data.append(array_const_ref<unsigned char>(parameters.server_random.bytes, 32));
        data.append(signed_params);
        return certificate_key.verify(signed_by, data);
    }
};

using key_result = auto_ptr<client::final_security_parameters>;
using signature_result = optional<signature>;

struct client::handshake_state
{
    explicit handshake_state(transport_kind kind, const shared_ptr<message::dispatcher>& dispatcher)
        : log(kind), keys(new server_keys), timer(dispatcher)
    {
    }

    protocol_version min_version{0, 0};
    protocol_version max_version{0, 0};
    int32_t min_rsa_modulus_bits = 0;
    int32_t min_dh_modulus_bits = 0;
    int32_t dh_prime_test_iterations = 0;
    uint32_t next_message_seq = 0;
    handshake::message_log log;
    shared_ptr<const private_certificate> own_certificate;
    auto_ptr<pkc::certificate> server_certificate;
    auto_ptr<server_keys> keys;
    handshake::flight flight;
    auto_ptr<background_work_handle<key_result>> key_computation;
    auto_ptr<background_work_handle<signature_result>> signing;
    client_hello hello;
    auto_ptr<server_hello> received_hello;
    shared_ptr<array<array<unsigned char>>> certificates;
    auto_ptr<certificate_request> request;
    message::sender timer;
};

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

template <void (client::*Handler)()>
void client::arm(message::notifier& on)
{
    on.set(make_fun_message(QOR_LOCATION, callback<void()>(this, Handler)));
}

// State changes.

void client::set_state(state next)
{
    if (next == m_state)
        return;
    switch (m_state) {
    case state::inactive:
        m_application_out_notifier.cancel();
        m_bytes_in_notifier.cancel();
        break;
    case state::waiting_for_server_hello_done:
    case state::connecting:
        if (m_handshake)
            m_handshake->timer.cancel_all();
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
    case state::waiting_for_server_hello_done:
        post_time_out();
        m_pipeline.transport().start();
        m_record.start(m_handshake->min_version, m_handshake->max_version);
        on_record_state();
        break;
    case state::connecting:
        post_time_out();
        break;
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
    m_handshake->timer.post_delayed(
        make_fun_message(QOR_LOCATION, callback<void()>(this, &client::handshake_timed_out)), handshake_time_out_ms);
}

void client::teardown(state next)
{
    if (m_handshake) {
        abandon(m_handshake->key_computation);
        abandon(m_handshake->signing);
    }
    m_record.incoming_notifier().cancel();
    if (next != state::disconnecting)
        m_record.wire_notifier().cancel();
    m_pipeline.flights_in_notifier.cancel();
    m_pipeline.records_out_notifier.cancel();
    m_application_out_notifier.cancel();
    m_bytes_in_notifier.cancel();
    discard_application_out();
    discard_bytes_in();
}

void client::set_state_error(error_code failure, qor::location where, array_const_ref<char> note)
{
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
    m_errors.push_back(error_stack::entry{failure, where, string(note)});
    set_state(state::error);
}

void client::handshake_timed_out()
{
    set_state_error(generic_error::make(generic_error::protocol_error), QOR_LOCATION, "TLS handshake timed out.");
}

// The owner's operations.

void client::start_inactive()
{
    if (m_state == state::not_started)
        set_state(state::inactive);
}

void client::start(const client_settings& settings)
{
    if (m_state != state::not_started && m_state != state::inactive)
        return;
    // The null suite protects nothing and is never offered.
    array<cipher_suite> suites;
    for (cipher_suite suite : settings.cipher_suites)
        if (suite != 0x0000 && suite != empty_renegotiation_info_scsv)
            suites.push_back(suite);
    const char* fault = nullptr;
    if (settings.max_version < settings.min_version ||
        (m_kind == transport_kind::dtls && settings.min_version < tls_1_1))
        fault = "Bad version range";
    else if (suites.empty())
        fault = "No cipher suites specified";
    for (int32_t i = 0; !fault && i < suites.size(); ++i) {
        const cipher_suite_attributes a = get_cipher_suite_attributes(suites[i], settings.min_version);
        if (m_kind == transport_kind::dtls && a.bulk_cipher == bulk_cipher_algorithm::rc4_128)
            fault = "Forbidden cipher suite(s) specified";
    }
    for (int32_t i = 0; !fault && i < suites.size(); ++i)
        if (uses_curve(get_cipher_suite_attributes(suites[i], settings.min_version).key_exchange) &&
            settings.named_curves.empty())
            fault = "No elliptic curves specified";
    if (fault)
        return set_state_error(generic_error::make(generic_error::precondition_violation), QOR_LOCATION,
                               array_const_ref<char>(fault));

    random hello_random;
    generate_random(hello_random);
    m_parameters.client_random = hello_random;
    hello_random = random();

    m_handshake.reset(new handshake_state(m_kind, m_dispatcher));
    handshake_state& h = *m_handshake;
    h.min_version = settings.min_version;
    h.max_version = settings.max_version;
    h.min_rsa_modulus_bits = settings.min_rsa_modulus_bits;
    h.min_dh_modulus_bits = settings.min_dh_modulus_bits;
    h.dh_prime_test_iterations = settings.dh_prime_test_iterations;
    client_hello& hello = h.hello;
    hello.kind = m_kind;
    hello.client_version = settings.max_version;
    hello.random = m_parameters.client_random;
    if (!settings.named_curves.empty()) {
        hello.extensions.ec_point_formats.push_back(0);
        hello.extensions.ec_point_formats.push_back(1);
    }
    hello.cipher_suites = std::move(suites);
    // Renegotiation is never offered, and the value says so to the server.
    hello.cipher_suites.push_back(empty_renegotiation_info_scsv);
    hello.compression_methods.push_back(null_compression);
    hello.extensions.server_names = settings.server_names;
    if (!(settings.max_version < tls_1_2))
        for (const signature_and_hash& pair : default_signature_algorithms)
            hello.extensions.signature_algorithms.push_back(pair);
    hello.extensions.srtp_protection_profiles = settings.srtp_protection_profiles;
    hello.extensions.srtp_mki = settings.srtp_mki;
    hello.extensions.named_curves = settings.named_curves;
    set_state(state::waiting_for_server_hello_done);
}

const shared_ptr<array<array<unsigned char>>>& client::server_certificates() const noexcept
{
    static const shared_ptr<array<array<unsigned char>>> none;
    return m_handshake ? m_handshake->certificates : none;
}

const certificate_request* client::received_certificate_request() const noexcept
{
    return m_handshake ? m_handshake->request.get() : nullptr;
}

void client::set_client_certificate(shared_ptr<const private_certificate> certificate)
{
    if (m_state != state::received_server_hello_done || !m_handshake->request || !certificate ||
        !certificate->is_usable())
        return;
    m_handshake->own_certificate = std::move(certificate);
}

void client::continue_handshake()
{
    if (m_state != state::received_server_hello_done)
        return;
    set_state(state::connecting);
    if (!m_handshake->key_computation)
        return send_alert(fatal_alert(alert_description::internal_error), QOR_LOCATION, {});
    m_handshake->key_computation->set_continuation(
        make_fun_message(QOR_LOCATION, callback<void()>(this, &client::generate_final_security_parameters_complete)));
}

void client::send_alert(alert notice, qor::location where, array_const_ref<char> note)
{
    if (m_record.state() != record_state::open ||
        (m_state != state::waiting_for_server_hello_done && m_state != state::received_server_hello_done &&
         m_state != state::connecting && m_state != state::connected))
        return;
    if (!(notice == alert{uint8_t(alert_level::warning), alert_description::close_notify}))
        m_errors.push_back(error_stack::entry{alert_description::make(notice.description), where, string(note)});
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
    r.epoch = m_record.write_epoch();
    r.type = type;
    r.fragment = std::move(fragment);
    m_record.outgoing().push(std::move(r));
    m_record.output_notifier().notify();
}

bool client::has_pending_input() noexcept
{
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
    arm<&client::pump_bytes_in>(m_bytes_in_notifier);
    if (move_all(m_bytes_in, m_record.raw_input()))
        m_record.input_notifier().notify();
}

void client::forward_record_output()
{
    if (move_all(m_record.wire_output(), m_bytes_out))
        m_bytes_out_notifier.notify();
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
    const int64_t last_before = m_application_in.empty() ? -1 : m_application_in.back().size();
    bool handshake_grew = false;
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
    if (grew)
        m_application_in_notifier.notify();
    if (handshake_grew)
        m_pipeline.records_in_notifier.notify();
    if (m_received_alert == no_alert)
        return arm<&client::dispatch_received_records>(m_record.incoming_notifier());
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
        if (m_state != state::waiting_for_server_hello_done)
            return send_alert(fatal_alert(alert_description::internal_error), QOR_LOCATION, {});
        // Only once, when the layer has just opened: the ClientHello is the first record.
        if (m_handshake->next_message_seq != 0)
            return;
        take_flights();
        forward_transport_output();
        dispatch_received_records();
        forward_record_output();
        pump_bytes_in();
        send_client_hello();
        return;
    }
}

// The handshake messages.

void client::append_handshake(handshake::flight& out, handshake_type type, array_const_ref<unsigned char> body,
                              uint32_t epoch)
{
    handshake::flight::entry e;
    e.message_seq = m_handshake->next_message_seq++;
    e.record.epoch = epoch;
    e.record.type = content_type::handshake;
    put_handshake_header(e.record.fragment, type, body.size());
    e.record.fragment.append(body);
    m_handshake->log.add(e);
    out.push_back(std::move(e));
}

void client::send_client_hello()
{
    handshake::flight out;
    array<unsigned char> body;
    m_handshake->hello.write(body);
    append_handshake(out, handshake_type::client_hello, body, m_record.write_epoch());
    m_pipeline.flights_out.push(std::move(out));
    m_pipeline.flights_out_notifier.notify();
}

void client::process_flight(const handshake::flight& received)
{
    const handshake_type first = received.handshake_type_of(0);
    if (first == handshake_type::hello_request) {
        array<unsigned char> fragment;
        fragment.push_back(uint8_t(alert_level::warning));
        fragment.push_back(alert_description::no_renegotiation);
        return send_record(content_type::alert, std::move(fragment));
    }
    alert outcome = fatal_alert(alert_description::unexpected_message);
    if (first == handshake_type::server_hello && m_state == state::waiting_for_server_hello_done)
        outcome = process_server_hello_flight(received);
    else if (first == handshake_type::hello_verify_request && m_state == state::waiting_for_server_hello_done)
        outcome = process_hello_verify_request(received);
    else if (received.size() > 1 && received.handshake_type_of(received.size() - 1) == handshake_type::finished &&
             m_state == state::connecting)
        outcome = process_server_finished(received);
    if (!(outcome == no_alert))
        send_alert(outcome, QOR_LOCATION, {});
}

alert client::process_server_hello_flight(const handshake::flight& received)
{
    int32_t i = 0;
    alert outcome = process_server_hello(received, i);
    if (outcome == no_alert)
        outcome = process_server_certificate(received, i);
    if (outcome == no_alert)
        outcome = process_server_key_exchange(received, i);
    if (outcome == no_alert)
        outcome = process_certificate_request(received, i);
    if (outcome == no_alert)
        outcome = process_server_hello_done(received, i);
    if (outcome == no_alert)
        outcome = generate_final_security_parameters();
    if (outcome == no_alert)
        set_state(state::received_server_hello_done);
    return outcome;
}

alert client::accept(const handshake::flight& received, int32_t& i)
{
    m_handshake->log.add(received[i]);
    ++i;
    return no_alert;
}

alert client::process_server_hello(const handshake::flight& received, int32_t& i)
{
    array_const_ref<unsigned char> body;
    if (received.handshake_type_of(i) != handshake_type::server_hello)
        return fatal_alert(alert_description::internal_error);
    auto_ptr<server_hello> hello(new server_hello);
    hello->kind = m_kind;
    if (!message_body(received[i].record, handshake_type::server_hello, body) || !hello->read(body) || !body.empty())
        return fatal_alert(alert_description::decode_error);
    handshake_state& h = *m_handshake;
    const protocol_version version = m_record.record_version();
    if (!(hello->server_version == version) || version < h.min_version || h.max_version < version)
        return fatal_alert(alert_description::protocol_version);
    const cipher_suite_attributes attributes = get_cipher_suite_attributes(hello->suite, version);
    // A suite without a key exchange this client runs is refused like one never offered.
    const bool runnable = attributes.key_exchange == key_exchange_algorithm::rsa ||
                          attributes.key_exchange == key_exchange_algorithm::dhe_rsa ||
                          uses_curve(attributes.key_exchange);
    if (hello->suite == empty_renegotiation_info_scsv || !contains(h.hello.cipher_suites, hello->suite) ||
        hello->compression != null_compression || !runnable)
        return fatal_alert(alert_description::illegal_parameter);
    // A first handshake: renegotiation_info, when present, holds an empty renegotiated_connection.
    for (const raw_extension& e : hello->extensions.raw)
        if (e.type == renegotiation_info_extension && !(e.data.size() == 1 && e.data[0] == 0))
            return fatal_alert(alert_description::handshake_failure);
    m_parameters.server_random = hello->random;
    m_parameters.key_exchange = attributes.key_exchange;
    m_parameters.bulk_cipher = attributes.bulk_cipher;
    m_parameters.mac = attributes.mac;
    m_parameters.prf = attributes.prf;
    m_parameters.compression = hello->compression;
    h.received_hello = std::move(hello);
    return accept(received, i);
}

alert client::process_server_certificate(const handshake::flight& received, int32_t& i)
{
    if (received.handshake_type_of(i) != handshake_type::certificate)
        return no_alert;
    array_const_ref<unsigned char> body;
    shared_ptr<array<array<unsigned char>>> list = make_shared<array<array<unsigned char>>>();
    if (!message_body(received[i].record, handshake_type::certificate, body) || !read_certificate_list(body, *list))
        return fatal_alert(alert_description::decode_error);
    if (list->empty())
        return fatal_alert(alert_description::bad_certificate);
    handshake_state& h = *m_handshake;
    auto_ptr<pkc::certificate> leaf(new pkc::certificate);
    peer_public_key key;
    if (!is_der_sequence((*list)[0]) || !leaf->read((*list)[0]) || !key.from_certificate(*leaf))
        return fatal_alert(alert_description::bad_certificate);
    if (key.rsa) {
        if (modulus_bits(key.rsa->modulus.view()) < h.min_rsa_modulus_bits)
            return fatal_alert(alert_description::insufficient_security);
    } else if (key.ecc) {
        named_curve curve = 0;
        if (!named_curve_from_curve_kind(key.ecc->curve, curve) || !contains(h.hello.extensions.named_curves, curve))
            return fatal_alert(alert_description::bad_certificate);
    } else {
        return fatal_alert(alert_description::internal_error);
    }
    h.keys->certificate_key = std::move(key);
    h.server_certificate = std::move(leaf);
    h.certificates = std::move(list);
    return accept(received, i);
}

alert client::process_server_key_exchange(const handshake::flight& received, int32_t& i)
{
    const key_exchange_algorithm kx = m_parameters.key_exchange;
    const bool ephemeral = kx == key_exchange_algorithm::dhe_rsa || uses_curve(kx);
    if (received.handshake_type_of(i) != handshake_type::server_key_exchange)
        return ephemeral ? fatal_alert(alert_description::unexpected_message) : no_alert;
    if (!ephemeral)
        return fatal_alert(alert_description::unexpected_message);
    handshake_state& h = *m_handshake;
    array_const_ref<unsigned char> body;
    if (!message_body(received[i].record, handshake_type::server_key_exchange, body))
        return fatal_alert(alert_description::decode_error);
    const array_const_ref<unsigned char> whole = body;
    signature signed_by;
    signed_by.version = m_record.record_version();
    if (kx == key_exchange_algorithm::dhe_rsa) {
        auto_ptr<server_dh_params> params(new server_dh_params);
        if (!params->read(body))
            return fatal_alert(alert_description::decode_error);
        const int32_t signed_length = whole.size() - body.size();
        if (!signed_by.read_whole(body))
            return fatal_alert(alert_description::decode_error);
        if (modulus_bits(params->p) < h.min_dh_modulus_bits)
            return fatal_alert(alert_description::insufficient_security);
        h.keys->ecdh.reset();
        h.keys->dh = std::move(params);
        h.keys->signed_params = array<unsigned char>(array_const_ref<unsigned char>(whole.data(), signed_length));
    } else {
        server_ecdh_params params;
        if (!params.read(body))
            return fatal_alert(alert_description::decode_error);
        const int32_t signed_length = whole.size() - body.size();
        if (!signed_by.read_whole(body))
            return fatal_alert(alert_description::decode_error);
        if (params.parameters.curve_type != ec_parameters::named_curve_type || params.parameters.named_curve == 0 ||
            !contains(h.hello.extensions.named_curves, params.parameters.named_curve))
            return fatal_alert(alert_description::illegal_parameter);
        auto_ptr<pkc::ecc::public_key> key(new pkc::ecc::public_key);
        key->curve = curve_kind_from_named_curve(params.parameters.named_curve);
        key->point.assign(params.public_point);
        h.keys->dh.reset();
        h.keys->ecdh = std::move(key);
        h.keys->signed_params = array<unsigned char>(array_const_ref<unsigned char>(whole.data(), signed_length));
    }
    h.keys->signed_by.swap(signed_by);
    return accept(received, i);
}

alert client::process_certificate_request(const handshake::flight& received, int32_t& i)
{
    if (received.handshake_type_of(i) != handshake_type::certificate_request)
        return no_alert;
    array_const_ref<unsigned char> body;
    auto_ptr<certificate_request> request(new certificate_request);
    request->version = m_record.record_version();
    if (!message_body(received[i].record, handshake_type::certificate_request, body) || !request->read(body))
        return fatal_alert(alert_description::decode_error);
    m_handshake->request = std::move(request);
    return accept(received, i);
}

alert client::process_server_hello_done(const handshake::flight& received, int32_t& i)
{
    if (received.handshake_type_of(i) != handshake_type::server_hello_done || i != received.size() - 1)
        return fatal_alert(alert_description::internal_error);
    if (received[i].record.fragment.size() != 4 || received[i].record.fragment[1] != 0 ||
        received[i].record.fragment[2] != 0 || received[i].record.fragment[3] != 0)
        return fatal_alert(alert_description::decode_error);
    return accept(received, i);
}

alert client::process_hello_verify_request(const handshake::flight& received)
{
    if (received.size() != 1)
        return fatal_alert(alert_description::internal_error);
    array_const_ref<unsigned char> body;
    hello_verify_request request;
    if (!message_body(received[0].record, handshake_type::hello_verify_request, body) || !request.read(body))
        return fatal_alert(alert_description::decode_error);
    m_handshake->hello.cookie = std::move(request.cookie);
    m_handshake->log.clear();
    send_client_hello();
    return no_alert;
}

alert client::generate_final_security_parameters()
{
    handshake_state& h = *m_handshake;
    auto_ptr<server_keys> keys = std::move(h.keys);
    const security_parameters parameters = m_parameters;
    auto_ptr<background_work_handle<key_result>> launched;
    switch (parameters.key_exchange) {
    case key_exchange_algorithm::rsa: {
        if (!keys->certificate_key.rsa)
            return fatal_alert(alert_description::handshake_failure);
        launched = ::qor::hidden::background_work_launcher::launch(
            QOR_LOCATION,
            [parameters, keys = std::move(keys), kind = m_kind, version = h.hello.client_version]() mutable {
                key_result out(new client::final_security_parameters);
                out->parameters = parameters;
                array<unsigned char> encrypted;
                out->failure =
                    client_rsa_key_exchange(out->parameters, kind, version, *keys->certificate_key.rsa, encrypted);
                put_handshake_header(out->client_key_exchange, handshake_type::client_key_exchange,
                                     2 + encrypted.size());
                put_opaque16(out->client_key_exchange, encrypted);
                return out;
            },
            m_dispatcher);
        break;
    }
    case key_exchange_algorithm::dhe_rsa: {
        if ((!keys->certificate_key.rsa && !keys->certificate_key.ecc) || !keys->dh)
            return fatal_alert(alert_description::handshake_failure);
        launched = ::qor::hidden::background_work_launcher::launch(
            QOR_LOCATION,
            [parameters, keys = std::move(keys), iterations = h.dh_prime_test_iterations]() mutable {
                key_result out;
                if (!keys->signature_holds(parameters))
                    return out;
                out.reset(new client::final_security_parameters);
                out->parameters = parameters;
                array<unsigned char> yc;
                out->failure = client_dhe_key_exchange(out->parameters, *keys->dh, iterations, yc);
                put_handshake_header(out->client_key_exchange, handshake_type::client_key_exchange,
                                     yc.empty() ? 0 : 2 + yc.size());
                if (!yc.empty())
                    put_opaque16(out->client_key_exchange, yc);
                return out;
            },
            m_dispatcher);
        break;
    }
    case key_exchange_algorithm::ecdhe_rsa:
    case key_exchange_algorithm::ecdhe_ecdsa: {
        if ((!keys->certificate_key.rsa && !keys->certificate_key.ecc) || !keys->ecdh)
            return fatal_alert(alert_description::handshake_failure);
        launched = ::qor::hidden::background_work_launcher::launch(
            QOR_LOCATION,
            [parameters, keys = std::move(keys)]() mutable {
                key_result out;
                if (!keys->signature_holds(parameters))
                    return out;
                out.reset(new client::final_security_parameters);
                out->parameters = parameters;
                array<unsigned char> point;
                out->failure = client_ecdhe_key_exchange(out->parameters, *keys->ecdh, point);
                put_handshake_header(out->client_key_exchange, handshake_type::client_key_exchange, 1 + point.size());
                out->client_key_exchange.push_back((unsigned char)point.size());
                out->client_key_exchange.append(point);
                return out;
            },
            m_dispatcher);
        break;
    }
    default:
        // The ServerHello check refuses every other key exchange.
        return fatal_alert(alert_description::illegal_parameter);
    }
    h.key_computation = std::move(launched);
    return no_alert;
}

void client::generate_final_security_parameters_complete()
{
    if (!m_handshake)
        return;
    handshake_state& h = *m_handshake;
    if (!h.key_computation || !h.key_computation->completed())
        return send_alert(fatal_alert(alert_description::internal_error), QOR_LOCATION, {});
    key_result result = h.key_computation->take_result();
    if (!result)
        return send_alert(fatal_alert(alert_description::handshake_failure), QOR_LOCATION, {});
    if (!(result->failure == no_alert))
        return send_alert(fatal_alert(result->failure.description), QOR_LOCATION, {});
    m_parameters = result->parameters;
    m_record.set_pending_security_parameters(m_parameters);
    const uint32_t epoch = m_record.write_epoch();
    if (h.request) {
        array<unsigned char> body;
        if (h.own_certificate)
            write_certificate_list(body, h.own_certificate->chain);
        else
            put_u24(body, 0);
        append_handshake(h.flight, handshake_type::certificate, body, epoch);
    }
    handshake::flight::entry kx;
    kx.message_seq = h.next_message_seq++;
    kx.record.epoch = epoch;
    kx.record.type = content_type::handshake;
    kx.record.fragment = std::move(result->client_key_exchange);
    h.log.add(kx);
    h.flight.push_back(std::move(kx));
    if (!h.request || !h.own_certificate)
        return finish_client_flight();
    h.signing = ::qor::hidden::background_work_launcher::launch(
        QOR_LOCATION,
        [request = std::move(h.request), mine = h.own_certificate, log = h.log]() mutable {
            signature out;
            mine->sign(out, *request, log);
            return signature_result(std::move(out));
        },
        m_dispatcher);
    h.signing->set_continuation(make_fun_message(QOR_LOCATION, callback<void()>(this, &client::finish_client_flight)));
}

void client::finish_client_flight()
{
    if (!m_handshake)
        return;
    handshake_state& h = *m_handshake;
    const uint32_t epoch = m_record.write_epoch();
    if (h.signing) {
        signature verify;
        verify.version = m_record.record_version();
        if (signature_result signed_value = h.signing->take_result())
            verify.swap(*signed_value);
        h.signing.reset();
        array<unsigned char> body;
        verify.write(body);
        append_handshake(h.flight, handshake_type::certificate_verify, body, epoch);
    }
    handshake::flight::entry change;
    change.message_seq = 0;
    change.record.epoch = epoch;
    change.record.type = content_type::change_cipher_spec;
    change.record.fragment.push_back(1);
    h.flight.push_back(std::move(change));
    unsigned char verify_data[12];
    h.log.compute_client_finished(array_ref<unsigned char>(verify_data, 12), m_parameters);
    append_handshake(h.flight, handshake_type::finished, array_const_ref<unsigned char>(verify_data, 12), epoch + 1);
    m_pipeline.flights_out.push(std::move(h.flight));
    h.flight = handshake::flight();
    m_pipeline.flights_out_notifier.notify();
}

alert client::process_server_finished(const handshake::flight& received)
{
    if (received.size() != 2 || received[0].record.type != content_type::change_cipher_spec ||
        received.handshake_type_of(1) != handshake_type::finished)
        return fatal_alert(alert_description::internal_error);
    array_const_ref<unsigned char> body;
    if (!message_body(received[1].record, handshake_type::finished, body) || body.size() != 12 ||
        !m_handshake->log.verify_server_finished(m_parameters, body))
        return fatal_alert(alert_description::decode_error);
    set_state(state::connected);
    return no_alert;
}
} // namespace qor::protocol::tls
