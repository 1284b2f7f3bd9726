/*
 * Drives the server side of a TLS or DTLS handshake as a state machine. Incoming flights are
 * matched against the state: a ClientHello is negotiated and answered, the client's second flight
 * starts the key exchange, and its Finished is checked against the running message log. Slow
 * public-key work runs in the background and re-enters through continuations, which check the
 * result and move the handshake on. After the client's Finished the machine rests until
 * continue_handshake() sends the server's own. The handshake_state object holds what the steps
 * share, and failures lead to the error state through set_state_error.
 */
#include "tls/qor_protocol_tls_server2.h"

#include "core/qor_byte_order.h"
#include "core/qor_callback.h"
#include "core/qor_incident.h"
#include "crypto/qor_ecc.h"
#include "crypto/qor_public_key_cryptography_x509.h"
#include "tls/qor_protocol_tls_handshake_message.h"

#include <algorithm>
#include <utility>

namespace qor::protocol::tls
{
namespace
{
using bytes = array_const_ref<unsigned char>;
using ephemeral_handle = background_work_handle<auto_ptr<server2::ephemeral_private_key>>;
using key_exchange_handle = background_work_handle<auto_ptr<server2::final_security_parameters>>;
using verify_handle = background_work_handle<optional<bool>>;

// The two ways a client signals secure renegotiation: the extension itself, or a special code in
// its cipher suite list. negotiate_renegotiation accepts either.
constexpr uint16_t renegotiation_info = 0xFF01;
constexpr cipher_suite renegotiation_scsv = 0x00FF;
constexpr char error_origin[] = "qor::protocol::tls::server2::set_state_error";

// Writes the low 24 bits of the value in big-endian order, the form of a handshake length field. A
// length of 300 becomes 0, 1, 44. The three bytes must already exist, so callers push zeros first.
void put_u24(array<unsigned char>& out, int32_t at, uint32_t value)
{
    out[at] = uint8_t(value >> 16);
    out[at + 1] = uint8_t(value >> 8);
    out[at + 2] = uint8_t(value);
}

// An index past the last entry gives false, so callers can test for an optional message without
// checking the flight's length first.
bool is_handshake(const handshake::flight& f, int32_t index, handshake_type type) noexcept
{
    return index < f.size() && f.content_type_of(index) == content_type::handshake &&
           f.handshake_type_of(index) == type;
}

// Certificate and CertificateVerify come exactly when a certificate was requested; `present` says whether the
// entry at the index is the one.
alert check_requested(const handshake::flight& f, int32_t index, handshake_type type, bool requested,
                      bool& present) noexcept
{
    // A message that is neither requested nor there gives no_alert with `present` false, and the
    // caller skips the step. Requested but missing, or there without a request, both give
    // unexpected_message.
    present = is_handshake(f, index, type);
    return present == requested ? no_alert : fatal_alert(alert_description::unexpected_message);
}

// An exchange outside these four makes negotiate_suite drop the suite. Adding one here also needs
// a branch in handshake_client_key_exchange, which answers an unknown exchange with
// internal_error.
bool served_key_exchange(key_exchange_algorithm exchange) noexcept
{
    return exchange == key_exchange_algorithm::rsa || exchange == key_exchange_algorithm::dhe_rsa ||
           exchange == key_exchange_algorithm::ecdhe_rsa || exchange == key_exchange_algorithm::ecdhe_ecdsa;
}

// True for the exchanges that need a ServerKeyExchange message. With plain RSA the client encrypts
// to the certificate's key, so the ServerHello flight can go out without background work.
bool uses_ephemeral_key(key_exchange_algorithm exchange) noexcept
{
    return exchange == key_exchange_algorithm::dhe_rsa || uses_curve(exchange);
}

bool contains(array_const_ref<uint16_t> list, uint16_t value) noexcept
{
    for (uint16_t v : list)
        if (v == value)
            return true;
    return false;
}

// The selection rule over 16-bit codes: an index into the own list, or -1.
int32_t pick(array_const_ref<uint16_t> own, array_const_ref<uint16_t> peer) noexcept
{
    // An index at or beyond the end of the own list means that nothing matched. It is turned into
    // -1 so that callers can test for a negative value.
    const int32_t index = pick_common_preference(own, peer);
    return index < own.size() ? index : -1;
}
} // namespace

// What one handshake needs and the connection does not: start() creates it, and drop_handshake()
// or the destructor frees it. Accessors that may run without a handshake test for null first.
struct server2::handshake_state
{
    handshake_state(const server_settings& copied, transport_kind kind, const shared_ptr<message::dispatcher>& target)
        : settings(copied), log(kind), timer(target)
    {
        // Both hello messages must know the transport before they are read or written, because
        // DTLS lays out its hello messages differently from TLS.
        hello.kind = kind;
        server_hello.kind = kind;
    }
    ~handshake_state()
    {
        // The timer is cancelled before the work handles go, so no timeout stays pending while the
        // state is being taken apart.
        timer.cancel_all();
        ephemeral_work.reset();
        verify_work.reset();
        key_exchange_work.reset();
    }

    bool select_certificate(const client_hello& received);

    // The handshake's own copy. negotiate_suite removes from its cipher_suites those the selected
    // certificate cannot serve, so after negotiation the list may be shorter than the one given to
    // start().
    server_settings settings;
    // Numbers the server's handshake messages across flights. With ECDHE and no certificate
    // request, ServerHello is 0, Certificate 1, ServerKeyExchange 2, ServerHelloDone 3 and the
    // server's Finished 4. ChangeCipherSpec takes no number.
    uint32_t next_message_seq = 0;
    // The transcript behind both Finished values and the client's CertificateVerify. Messages must
    // be added in handshake order, and a message that covers the transcript is added after its own
    // value has been checked or computed.
    handshake::message_log log;
    // Shared with the background work, which captures its own reference, so the private key stays
    // alive even if this state is dropped while a signature or decryption is running.
    shared_ptr<private_certificate> certificate;
    auto_ptr<public_key_cryptography::certificate> client_certificate;
    // Filled from the client's leaf certificate, then moved into the verification work. It holds
    // no usable key after that.
    peer_public_key client_key;
    auto_ptr<ephemeral_handle> ephemeral_work;
    // Taken out of the ephemeral-key work's result; the key exchange takes it over.
    auto_ptr<server2::ephemeral_private_key> ephemeral_key;
    auto_ptr<verify_handle> verify_work;
    auto_ptr<key_exchange_handle> key_exchange_work;
    // Set by a swap once negotiation has succeeded. It may differ from what the client sent: curve
    // suites can be gone and default signature algorithms added.
    client_hello hello;
    tls::server_hello server_hello;
    // Empty until the client's certificate has passed the checks in handshake_client_certificate,
    // so client_certificates() does not expose a refused chain.
    optional<array<array<unsigned char>>> client_chain;
    message::sender timer;
    // The flight being built.
    handshake::flight out;
};

bool server2::handshake_state::select_certificate(const client_hello& received)
{
    // An entry with a null certificate counts as not found, which lets the search go on to the
    // next candidate name.
    const auto take = [this](array_const_ref<char> name) {
        const certificate_map::entry* found = settings.certificates.find_entry(name);
        if (found == nullptr || !found->value)
            return false;
        certificate = found->value;
        return true;
    };
    // Picks by name first, then the catch-all entry, then the first usable certificate. Just the
    // first name of type 0 (host name) is considered; the loop ends after it whether or not it
    // matched.
    for (const tls::server_name& name : received.extensions.server_names) {
        if (name.name_type != 0)
            continue;
        const array_const_ref<char> host(reinterpret_cast<const char*>(name.host_name.data()), name.host_name.size());
        if (take(host))
            return true;
        int32_t dot = 0;
        while (dot < host.size() && host[dot] != '.')
            ++dot;
        // The wildcard replaces the first label: for "a.b.c" the lookups are "a.b.c" and then
        // "*.b.c". A host without a dot gives plain "*", the same key as the catch-all below.
        string wildcard("*");
        if (dot < host.size())
            wildcard.append(host.slice(dot));
        if (take(wildcard))
            return true;
        break;
    }
    if (take("*"))
        return true;
    // Without a matching name the client still gets a certificate, and it is left to the client to
    // accept or reject it. False is returned when no entry is usable, and negotiation then fails
    // with handshake_failure.
    for (const certificate_map::entry& e : settings.certificates) {
        if (e.value && e.value->is_usable()) {
            certificate = e.value;
            return true;
        }
    }
    return false;
}

server2::server2(transport_kind kind, shared_ptr<message::dispatcher> dispatcher,
                 pipe<array<unsigned char>>& application_in, pipe<array<unsigned char>>& bytes_out)
    : endpoint2_machine(role::server, kind, dispatcher, application_in, bytes_out)
{
}

server2::~server2()
{
    // The timer and the background continuations call back into this object, so the handshake goes
    // first, while the other members still exist.
    m_handshake.reset();
}

void server2::append_errors(error_stack& out) const
{
    // Appends to what the caller already has; entries present in the stack are kept.
    for (const error_stack::entry& e : m_errors)
        out.entries.push_back(e);
}

const array<array<unsigned char>>* server2::client_certificates() const noexcept
{
    // Points into the handshake state, so the result is valid only until the handshake is dropped.
    // Null also means that no client certificate has been accepted.
    return m_handshake && m_handshake->client_chain.has_value() ? &m_handshake->client_chain.value() : nullptr;
}

const server_hello* server2::server_hello() const noexcept
{
    // Non-null from start() onward, but its version, suite and extensions are meaningful only
    // after negotiation.
    return m_handshake ? &m_handshake->server_hello : nullptr;
}

// States and plumbing

void server2::set_state(state next)
{
    // The two listed states are those in which the server is waiting for the client to send
    // something.
    change_state(next, {state::waiting_for_client_hello, state::waiting_for_client_finished});
}

bool server2::has_handshake() const noexcept
{
    return bool(m_handshake);
}

void server2::drop_handshake() noexcept
{
    m_handshake.reset();
}

void server2::arm_timer()
{
    // Both this and cancel_timer() dereference the handshake state without a test, so they need a
    // live handshake.
    m_handshake->timer.post_delayed(
        make_fun_message(QOR_LOCATION, callback<void()>(this, &server2::handshake_timed_out)),
        m_handshake->settings.handshake_timeout_ms);
}

void server2::cancel_timer()
{
    m_handshake->timer.cancel_all();
}

void server2::stop_work()
{
    // May be called before start() or after the handshake has been dropped; there is then nothing
    // to stop.
    if (!m_handshake)
        return;
    const auto cancel = [](auto& work) {
        if (!work)
            return;
        // Work that has completed keeps its handle and loses only its continuation, so its
        // callback does not run later. Unfinished work has its handle dropped altogether.
        if (work->completed())
            work->cancel_continuation();
        else
            work.reset();
    };
    cancel(m_handshake->ephemeral_work);
    cancel(m_handshake->verify_work);
    cancel(m_handshake->key_exchange_work);
}

void server2::on_bytes_in()
{
    // Bytes that arrive in other states stay in the pipe. The record layer is notified just when
    // something was really moved.
    if (in_handshake_or_connected(m_state) && move_content(bytes_in, m_record.raw_input()))
        m_record.raw_input().notify();
}

void server2::on_application_out()
{
    if (m_state == state::connected)
        protect_application_out();
}

void server2::take_flights()
{
    // The state is tested again for each flight, because handling one can put the machine into an
    // error, and the flights behind it must then not be processed.
    while (!m_flights_in.empty() && in_handshake_or_connected(m_state)) {
        handshake::flight received = m_flights_in.take();
        // The last entry identifies a flight. The client's second flight ends in ChangeCipherSpec
        // and its Finished comes as a flight of its own, so both are handled in
        // waiting_for_client_finished. A flight that fits no branch, such as a ClientHello on a
        // connected session, is an unexpected_message.
        const int32_t last = received.size() - 1;
        if (m_state == state::waiting_for_client_hello && is_handshake(received, last, handshake_type::client_hello))
            handshake_client_hello(received);
        else if (m_state == state::waiting_for_client_finished &&
                 received.content_type_of(last) == content_type::change_cipher_spec)
            handshake_client_key_exchange_flight(received);
        else if (m_state == state::waiting_for_client_finished &&
                 is_handshake(received, last, handshake_type::finished))
            handshake_client_finished(received);
        else
            set_state_error(fatal_alert(alert_description::unexpected_message), QOR_LOCATION, {});
    }
    pump();
}

void server2::dispatch_received_records()
{
    dispatch_records(true);
}

void server2::on_record_state()
{
    // Remembers whether the queue was empty, so that the notification is sent only when it goes
    // from empty to filled. Records already waiting cause no second one.
    const bool had_records = !m_record.outgoing().empty();
    record_open_in(state::waiting_for_client_hello);
    if (!had_records && !m_record.outgoing().empty())
        m_record.outgoing().notify();
}

void server2::check_disconnected()
{
    disconnect_when_ended({state::connected});
}

void server2::set_state_error(alert failure, qor::location where, array_const_ref<char> note)
{
    enter_error(QOR_LOCATION, error_origin, failure, where, note);
}

void server2::set_state_error(error_code failure, qor::location where, array_const_ref<char> note)
{
    enter_error(QOR_LOCATION, error_origin, failure, where, note);
}

void server2::handshake_timed_out()
{
    static constexpr char note[] = "The client took too long to respond.";
    // The entry is tested first, so the message and its attributes are built only when the log
    // takes debug output.
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
        log.message("qor::protocol::tls::server2::handshake_timed_out\nThe client took too long to respond.")
            .attribute("Max Time to Wait for Client Response",
                       m_handshake ? m_handshake->settings.handshake_timeout_ms : 0);
    // The two warnings are queued before the error state is entered, with close_notify last since
    // it ends the client's view of the connection. The pump() at the end is needed because the
    // timer, not take_flights(), brought control here.
    queue_alert_record(alert{uint8_t(alert_level::warning), alert_description::user_canceled});
    queue_alert_record(alert{uint8_t(alert_level::warning), alert_description::close_notify});
    set_state_error(alert_description::make(alert_description::user_canceled), QOR_LOCATION, note);
    pump();
}

// The argument is marked maybe_unused because the check is a macro that need not use it in every
// build.
void server2::check_thread([[maybe_unused]] const char* call) const noexcept
{
    QOR_THREAD_CHECK(m_owner_thread.here(), call, "the owner's loop thread");
}

void server2::abort(alert failure, qor::location where, array_const_ref<char> note)
{
    check_thread("qor::protocol::tls::server2::abort");
    // received_client_finished is the state in which the handshake rests until the owner decides,
    // so the owner may refuse the client here instead of calling continue_handshake().
    abort_in(state::received_client_finished, failure, where, note);
}

// Start and the ClientHello

void server2::start(const server_settings& settings)
{
    check_thread("qor::protocol::tls::server2::start");
    // A second call on a running or finished connection is ignored without an error. The checks
    // below run before any handshake state exists, so a refused configuration reaches the error
    // state with m_handshake still null.
    if (m_state != state::not_started && m_state != state::inactive)
        return;
    const auto refuse = [this](array_const_ref<char> note) {
        set_state_error(generic_error::make(generic_error::precondition_violation), QOR_LOCATION, note);
    };
    // An empty version range is refused, and so is DTLS with a minimum below 1.1, because DTLS 1.0
    // is based on TLS 1.1.
    if (settings.max_version < settings.min_version ||
        (m_kind == transport_kind::dtls && settings.min_version < tls_1_1))
        return refuse("Bad version range");
    if (settings.cipher_suites.empty())
        return refuse("No cipher suites specified");
    bool needs_curve = false;
    // RC4 is refused for DTLS because a stream cipher cannot decrypt records that are lost or out
    // of order. The same pass finds out whether a suite needs a curve, in which case an empty
    // curve list is an error.
    for (cipher_suite suite : settings.cipher_suites) {
        const cipher_suite_attributes a = get_cipher_suite_attributes(suite, settings.min_version);
        if (m_kind == transport_kind::dtls && a.bulk_cipher == bulk_cipher_algorithm::rc4_128)
            return refuse("Forbidden cipher suite(s) specified");
        needs_curve = needs_curve || uses_curve(a.key_exchange);
    }
    if (needs_curve && settings.elliptic_curves.empty())
        return refuse("No elliptic curves specified");
    string unusable;
    bool any_usable = false;
    // One usable certificate is enough to start; the others only cause a warning. The walk goes
    // from the last entry to the first, so unusable hosts "a" and "b" are logged as "b", then "a".
    for (int32_t i = settings.certificates.size(); i-- > 0;) {
        const certificate_map::entry& e = settings.certificates.begin()[i];
        if (e.value && e.value->is_usable()) {
            any_usable = true;
        } else {
            if (!unusable.empty())
                unusable.append("\n");
            unusable.append(e.key);
        }
    }
    if (!any_usable)
        return refuse("Bad certificate");
    if (!unusable.empty())
        if (incident::hidden::log log = incident::log_warning(QOR_LOCATION); log.entry)
            log.message("qor::protocol::tls::server2::start\nThe supplied certificate for the following host(s) is "
                        "unusable.")
                .attribute("Hosts", array_const_ref<char>(unusable));
    // The random is drawn once here and later copied into the ServerHello. Key derivation and the
    // ServerKeyExchange signature read it from m_parameters, so the two must stay equal.
    generate_random(m_parameters.server_random);
    m_handshake.reset(new handshake_state(settings, m_kind, m_dispatcher));
    set_state(state::waiting_for_client_hello);
    start_layers(m_handshake->settings.min_version, m_handshake->settings.max_version);
}

void server2::add_entry(handshake_type type, array<unsigned char>&& body)
{
    // Builds the four-byte header, one byte of type and three of length, in front of the body.
    // ServerHelloDone has an empty body and is just the header with length 0. The sequence number
    // and epoch are kept in the entry, not in these bytes.
    array<unsigned char> message;
    message.reserve(body.size() + 4);
    message.push_back(uint8_t(type));
    for (int i = 0; i < 3; ++i)
        message.push_back(0);
    put_u24(message, 1, uint32_t(body.size()));
    message.append(body);
    handshake::flight::entry& added = m_handshake->out.push_back(
        m_handshake->next_message_seq++, m_record.write_epoch(), content_type::handshake, std::move(message));
    // Logging here keeps the transcript in sending order. Messages that bypass this method must be
    // logged by their caller.
    m_handshake->log.add(added);
}

void server2::handshake_client_hello(handshake::flight& received)
{
    array_const_ref<char> note;
    const alert failure = negotiate(received, note);
    if (failure != no_alert)
        set_state_error(failure, QOR_LOCATION, note);
}

alert server2::negotiate(handshake::flight& received, array_const_ref<char>& note)
{
    handshake_state& h = *m_handshake;
    // A ClientHello has to be a flight on its own; more entries mean the grouping of messages went
    // wrong, hence internal_error.
    if (received.size() != 1)
        return fatal_alert(alert_description::internal_error);
    bytes body;
    client_hello hello;
    hello.kind = m_kind;
    if (!read_handshake_body(received[0].record, handshake_type::client_hello, body) || !hello.read(body))
        return fatal_alert(alert_description::decode_error);

    // From here on the order matters: the suite depends on the version and the certificate, and
    // the SRTP profile is settled last. The first failure ends negotiation.
    bool secure_renegotiation = false;
    protocol_version version;
    alert failure = negotiate_renegotiation(hello, secure_renegotiation);
    if (failure == no_alert)
        failure = negotiate_version(hello, version);
    if (failure != no_alert)
        return failure;
    bool null_compression_offered = false;
    for (compression_method m : hello.compression_methods)
        null_compression_offered = null_compression_offered || m == null_compression;
    if (!null_compression_offered)
        return fatal_alert(alert_description::handshake_failure);
    // Must come before negotiate_suite, which dereferences the certificate to see which key types
    // it has.
    if (!h.select_certificate(hello))
        return fatal_alert(alert_description::handshake_failure);

    h.server_hello.server_version = version;
    m_record.set_version(version);
    h.server_hello.random = m_parameters.server_random;
    // Both randoms must be in m_parameters before generate_ephemeral_keys() runs, as it takes the
    // bytes to sign from there.
    m_parameters.client_random = hello.random;
    failure = negotiate_suite(hello, version, note);
    if (failure == no_alert)
        failure = negotiate_profiles(hello, note);
    if (failure != no_alert)
        return failure;
    if (secure_renegotiation) {
        raw_extension info;
        info.type = renegotiation_info;
        // The reply is a single zero byte, the length of an empty renegotiated_connection. It is
        // sent only if the client signalled support, since a server may not send an extension that
        // was not asked for.
        const unsigned char empty_connection = 0;
        info.data.assign(bytes(&empty_connection, 1));
        h.server_hello.extensions.raw.push_back(std::move(info));
    }
    // The received message is kept and logged only after negotiation has succeeded. It must enter
    // the log before the ServerHello, which follows it in the transcript.
    h.hello.swap(hello);
    h.log.add(received[0]);
    // With an ephemeral key the flight has to wait for the signature, so the state stays as it is
    // and ephemeral_keys_ready() sends the flight later. With plain RSA it goes out at once.
    if (uses_ephemeral_key(m_parameters.key_exchange)) {
        generate_ephemeral_keys();
        return no_alert;
    }
    send_server_hello_flight();
    set_state(state::waiting_for_client_finished);
    return no_alert;
}

// Secure renegotiation (RFC 5746): an initial handshake carries an empty renegotiated_connection.
alert server2::negotiate_renegotiation(const client_hello& hello, bool& secure)
{
    secure = contains(hello.cipher_suites, renegotiation_scsv);
    for (const raw_extension& e : hello.extensions.raw) {
        if (e.type != renegotiation_info)
            continue;
        // Data of one zero byte is an empty value and is accepted. Anything else would claim an
        // earlier handshake, which a first handshake does not have, and ends in handshake_failure.
        if (e.data.size() != 1 || e.data.view()[0] != 0)
            return fatal_alert(alert_description::handshake_failure);
        secure = true;
    }
    return no_alert;
}

// The lower of the client's version and ours (RFC 5246 E.1); only a client below our minimum is refused.
alert server2::negotiate_version(const client_hello& hello, protocol_version& version) const
{
    const server_settings& s = m_handshake->settings;
    if (hello.client_version < s.min_version)
        return fatal_alert(alert_description::protocol_version);
    // With a range of 1.0 to 1.2, a client offering 1.1 gets 1.1. One offering more than 1.2 gets
    // 1.2 and may decide for itself whether to go on.
    version = std::min(s.max_version, hello.client_version);
    return no_alert;
}

// Only suites the certificate can serve, with a key exchange this server runs; without a common curve the
// client's curve suites do not count.
alert server2::negotiate_suite(client_hello& hello, protocol_version version, array_const_ref<char>& note)
{
    handshake_state& h = *m_handshake;
    server_settings& s = h.settings;
    const private_certificate& certificate = *h.certificate;
    int32_t kept = 0;
    // Compacts the list in place, so the suites that remain keep their order of preference.
    // ECDHE_ECDSA needs an ECC key; the other served exchanges need an RSA key.
    for (int32_t i = 0; i < s.cipher_suites.size(); ++i) {
        const key_exchange_algorithm exchange = get_cipher_suite_attributes(s.cipher_suites[i], version).key_exchange;
        const bool servable = exchange == key_exchange_algorithm::ecdhe_ecdsa
                                  ? certificate.has_ecc_key()
                                  : served_key_exchange(exchange) && certificate.has_rsa_key();
        if (servable)
            s.cipher_suites[kept++] = s.cipher_suites[i];
    }
    s.cipher_suites.resize(kept);
    // Curve suites are taken out of the client's list too, so pick() cannot settle on a suite for
    // which no curve could be agreed. A non-curve suite can still be found.
    if (pick(s.elliptic_curves, hello.extensions.named_curves) < 0) {
        int32_t offered = 0;
        for (int32_t i = 0; i < hello.cipher_suites.size(); ++i)
            if (!uses_curve(get_cipher_suite_attributes(hello.cipher_suites[i], version).key_exchange))
                hello.cipher_suites[offered++] = hello.cipher_suites[i];
        hello.cipher_suites.resize(offered);
    }
    const int32_t chosen = pick(s.cipher_suites, hello.cipher_suites);
    if (chosen < 0) {
        note = "No common cipher suite.";
        return fatal_alert(alert_description::handshake_failure);
    }
    h.server_hello.suite = s.cipher_suites[chosen];
    const cipher_suite_attributes attributes = get_cipher_suite_attributes(h.server_hello.suite, version);
    m_parameters.key_exchange = attributes.key_exchange;
    m_parameters.bulk_cipher = attributes.bulk_cipher;
    m_parameters.mac = attributes.mac;
    m_parameters.prf = attributes.prf;
    if (uses_curve(attributes.key_exchange))
        h.server_hello.extensions.ec_point_formats = {0, 1};
    h.server_hello.compression = null_compression;
    // TLS 1.2 defines SHA-1 with the key's own algorithm as the default when the client sends no
    // list. Filling it in here gives the signing step a list to choose from.
    if (hello.extensions.signature_algorithms.empty())
        hello.extensions.signature_algorithms.push_back(
            signature_and_hash{hash_algorithm::sha1, attributes.key_exchange == key_exchange_algorithm::ecdhe_ecdsa
                                                         ? signature_algorithm::ecdsa
                                                         : signature_algorithm::rsa});
    return no_alert;
}

// An SRTP profile both sides name, when either side asks for one.
alert server2::negotiate_profiles(const client_hello& hello, array_const_ref<char>& note)
{
    handshake_state& h = *m_handshake;
    const array<uint16_t>& offered_profiles = hello.extensions.srtp_protection_profiles;
    const array<uint16_t>& own_profiles = h.settings.srtp_profiles;
    if (offered_profiles.empty() && own_profiles.empty())
        return no_alert;
    // If just one side names profiles the lists cannot match, so the handshake fails instead of
    // going on without SRTP.
    const int32_t profile = pick(own_profiles, offered_profiles);
    if (profile < 0) {
        note = "No common SRTP profiles.";
        return fatal_alert(alert_description::handshake_failure);
    }
    // The reply carries exactly one profile, as DTLS-SRTP requires of a server, and an empty MKI.
    h.server_hello.extensions.srtp_protection_profiles = {own_profiles[profile]};
    h.server_hello.extensions.srtp_mki.clear();
    return no_alert;
}

void server2::generate_ephemeral_keys()
{
    handshake_state& h = *m_handshake;
    const bool dh = m_parameters.key_exchange == key_exchange_algorithm::dhe_rsa;
    named_curve curve = 0;
    if (!dh) {
        const int32_t index = pick(h.settings.elliptic_curves, h.hello.extensions.named_curves);
        // The same two lists were compared in negotiate_suite, so a curve is expected here. The
        // value 0 marks that there is none, and the work then returns null.
        curve = index < 0 ? 0 : h.settings.elliptic_curves[index];
    }
    fixed_bytes<64> randoms = m_parameters.master_secret_seed();
    // The work owns copies of what it needs and does not touch m_handshake or m_parameters, which
    // belong to the loop thread and may change or vanish meanwhile.
    auto work = [randoms = std::move(randoms), certificate = h.certificate,
                 algorithms = array<signature_and_hash>(h.hello.extensions.signature_algorithms),
                 version = h.server_hello.server_version, dh, dh_bits = h.settings.dh_bits,
                 curve]() -> auto_ptr<ephemeral_private_key> {
        auto_ptr<ephemeral_private_key> made(new ephemeral_private_key());
        array<unsigned char> parameters;
        if (dh) {
            // A null result is how the work reports a failed key generation;
            // ephemeral_keys_ready() turns it into handshake_failure.
            if (public_key_cryptography::dh::generate_key_pair(made->dh, dh_bits) != 0)
                return nullptr;
            server_dh_params written;
            written.p.assign(made->dh.p.view());
            written.g.assign(made->dh.g.view());
            written.ys.assign(made->dh.ys.view());
            written.write(parameters);
        } else {
            made->ecc.curve = curve_kind_from_named_curve(curve);
            const auto_ptr<public_key_cryptography::ecc::curve> on =
                public_key_cryptography::ecc::curve::create(made->ecc);
            array<unsigned char> point;
            if (curve == 0 || public_key_cryptography::ecc::generate_key_pair(on, made->ecc.scalar, point) != 0)
                return nullptr;
            made->ecc.point.assign(bytes(point));
            server_ecdh_params written;
            written.parameters.curve_type = ec_parameters::named_curve_type;
            written.parameters.named_curve = curve;
            written.public_point = std::move(point);
            written.write(parameters);
        }
        // The signature covers both randoms followed by the parameters, which ties the ephemeral
        // key to this handshake and prevents its reuse in another.
        array<unsigned char> signed_bytes(randoms.view());
        signed_bytes.append(parameters);
        signature signed_value;
        signed_value.version = version;
        certificate->sign(signed_value, version, algorithms, bytes(signed_bytes));
        array<unsigned char>& m = made->server_key_exchange;
        m.push_back(uint8_t(handshake_type::server_key_exchange));
        for (int i = 0; i < 3; ++i)
            m.push_back(0);
        m.append(parameters);
        signed_value.write(m);
        // The length can be filled in only now, as the signature's size is not known earlier. A
        // P-256 key takes 69 bytes of parameters; with 260 bytes for an RSA-2048 signature under
        // TLS 1.2 the body is 329, written as 0, 1, 73.
        put_u24(m, 1, uint32_t(m.size() - 4));
        return made;
    };
    // The handle is stored before the continuation is set, because ephemeral_keys_ready() looks
    // for it in the handshake state.
    h.ephemeral_work = qor::hidden::background_work_launcher::launch(QOR_LOCATION, std::move(work), m_dispatcher);
    h.ephemeral_work->set_continuation(
        make_fun_message(QOR_LOCATION, callback<void()>(this, &server2::ephemeral_keys_ready)));
}

void server2::ephemeral_keys_ready()
{
    handshake_state& h = *m_handshake;
    if (!h.ephemeral_work || !h.ephemeral_work->completed()) {
        set_state_error(fatal_alert(alert_description::internal_error), QOR_LOCATION, {});
    } else if (!(h.ephemeral_key = h.ephemeral_work->take_result())) {
        set_state_error(fatal_alert(alert_description::handshake_failure), QOR_LOCATION, {});
    } else {
        // ephemeral_key was filled by the condition above and must be there first, or the flight
        // would leave out the ServerKeyExchange. The closing pump() is needed since the dispatcher
        // calls this method directly.
        send_server_hello_flight();
        set_state(state::waiting_for_client_finished);
    }
    pump();
}

void server2::send_server_hello_flight()
{
    handshake_state& h = *m_handshake;
    // The order of messages is fixed by the protocol: ServerHello, Certificate, ServerKeyExchange,
    // CertificateRequest, ServerHelloDone. The middle two are optional.
    h.out.clear();
    array<unsigned char> body;
    h.server_hello.write(body);
    add_entry(handshake_type::server_hello, std::move(body));

    body = array<unsigned char>();
    write_certificate_list(body, h.certificate->chain);
    add_entry(handshake_type::certificate, std::move(body));

    // The background work has already written this message with its header, so it bypasses
    // add_entry() and is numbered and logged here. It is copied because the private key beside it
    // is still needed for the key exchange.
    if (uses_ephemeral_key(m_parameters.key_exchange) && h.ephemeral_key) {
        handshake::flight::entry& added =
            h.out.push_back(h.next_message_seq++, m_record.write_epoch(), content_type::handshake,
                            array<unsigned char>(h.ephemeral_key->server_key_exchange));
        h.log.add(added);
    }
    if (h.settings.request_client_certificate)
        add_certificate_request();
    add_entry(handshake_type::server_hello_done, array<unsigned char>());
    m_pipeline.flights_out.push(std::move(h.out));
    // Gives the moved-from flight a defined empty value again.
    h.out = handshake::flight();
}

void server2::add_certificate_request()
{
    handshake_state& h = *m_handshake;
    certificate_request request;
    // The version is set before writing because the list of signature algorithms exists in this
    // message only from TLS 1.2 on.
    request.version = h.server_hello.server_version;
    // The counts 2 and 10 are passed by hand with the default arrays, so they must be kept in step
    // with those arrays.
    request.certificate_types.assign(bytes(default_certificate_types, 2));
    request.signature_algorithms.assign(array_const_ref<signature_and_hash>(default_signature_algorithms, 10));
    request.certificate_authorities = h.settings.certificate_authorities;
    array<unsigned char> body;
    request.write(body);
    add_entry(handshake_type::certificate_request, std::move(body));
}

// The client's second flight and Finished

void server2::handshake_client_key_exchange_flight(handshake::flight& received)
{
    // The index is shared by the steps, and each moves it past the message it took. With a client
    // certificate the order is Certificate, ClientKeyExchange, CertificateVerify, ChangeCipherSpec
    // and the index ends at 4; without one it is ClientKeyExchange, ChangeCipherSpec and ends at
    // 2. Left-over entries are refused.
    int32_t index = 0;
    alert failure = handshake_client_certificate(received, index);
    if (failure == no_alert)
        failure = handshake_client_key_exchange(received, index);
    if (failure == no_alert)
        failure = handshake_client_certificate_verify(received, index);
    if (failure == no_alert && received.content_type_of(index++) != content_type::change_cipher_spec)
        failure = fatal_alert(alert_description::unexpected_message);
    if (failure == no_alert && index != received.size())
        failure = fatal_alert(alert_description::unexpected_message);
    if (failure != no_alert) {
        set_state_error(failure, QOR_LOCATION, {});
        return;
    }
    handshake_state& h = *m_handshake;
    // Both works may already be running, but their results are taken in turn.
    // certificate_verify_done() attaches the key exchange continuation only after the signature
    // has passed, so keys are not installed for a client that failed to prove its certificate.
    if (h.verify_work)
        h.verify_work->set_continuation(
            make_fun_message(QOR_LOCATION, callback<void()>(this, &server2::certificate_verify_done)));
    else
        h.key_exchange_work->set_continuation(
            make_fun_message(QOR_LOCATION, callback<void()>(this, &server2::key_exchange_done)));
}

alert server2::handshake_client_certificate(handshake::flight& received, int32_t& index)
{
    handshake_state& h = *m_handshake;
    bool present = false;
    if (const alert failure = check_requested(received, index, handshake_type::certificate,
                                              h.settings.request_client_certificate, present);
        failure != no_alert || !present)
        return failure;
    bytes body;
    array<array<unsigned char>> chain;
    if (!read_handshake_body(received[index].record, handshake_type::certificate, body) ||
        !read_certificate_list(body, chain))
        return fatal_alert(alert_description::decode_error);
    // A client without a certificate may send an empty list. As one was requested, this server
    // treats that as a failure.
    if (chain.empty())
        return fatal_alert(alert_description::bad_certificate);
    auto_ptr<public_key_cryptography::certificate> leaf(new public_key_cryptography::certificate());
    peer_public_key key;
    const public_key_cryptography::empty_extensions empty =
        h.settings.client_checked_by_fingerprint ? public_key_cryptography::empty_extensions::read_as_none
                                                 : public_key_cryptography::empty_extensions::refused;
    // The first certificate is the client's own, and its key will check the CertificateVerify.
    // Whether the chain is acceptable is not decided here: it is kept for client_certificates(),
    // and the handshake later waits for continue_handshake().
    if (!leaf->read(bytes(chain[0]), empty) || !key.from_certificate(*leaf))
        return fatal_alert(alert_description::bad_certificate);
    if (key.rsa) {
        if (modulus_bits(key.rsa->modulus.view()) < h.settings.min_rsa_bits)
            return fatal_alert(alert_description::insufficient_security);
    } else if (key.ecc) {
        // The client's key must lie on a curve from the server's own list; the curves the client
        // offered play no part here.
        named_curve curve = 0;
        if (!named_curve_from_curve_kind(key.ecc->curve, curve) || curve == 0 ||
            !contains(h.settings.elliptic_curves, curve))
            return fatal_alert(alert_description::bad_certificate);
    } else {
        return fatal_alert(alert_description::internal_error);
    }
    // The members are set together once the checks have passed, so a refused certificate leaves
    // the handshake state unchanged.
    h.client_certificate = std::move(leaf);
    h.client_key = std::move(key);
    h.client_chain = std::move(chain);
    h.log.add(received[index++]);
    return no_alert;
}

alert server2::handshake_client_key_exchange(handshake::flight& received, int32_t& index)
{
    handshake_state& h = *m_handshake;
    if (!is_handshake(received, index, handshake_type::client_key_exchange))
        return fatal_alert(alert_description::unexpected_message);
    bytes body;
    if (!read_handshake_body(received[index].record, handshake_type::client_key_exchange, body))
        return fatal_alert(alert_description::decode_error);
    array<unsigned char> value;
    const key_exchange_algorithm exchange = m_parameters.key_exchange;
    if (exchange == key_exchange_algorithm::rsa) {
        // The two-byte prefix must match the rest exactly. For RSA-2048 the body is 258 bytes and
        // the prefix 256.
        if (body.size() < 2 || byte_order::load_be<uint16_t>(body.data()) != uint32_t(body.size() - 2))
            return fatal_alert(alert_description::decode_error);
        value.assign(body.slice(2));
    } else if (exchange == key_exchange_algorithm::dhe_rsa) {
        // Reading moves `body` forward, so bytes left over after the value make the message
        // malformed. DHE values have a two-byte length, curve points a one-byte length.
        if (!read_optional_opaque16(value, body) || !body.empty())
            return fatal_alert(alert_description::decode_error);
    } else if (uses_curve(exchange)) {
        if (!read_optional_opaque8(value, body) || !body.empty())
            return fatal_alert(alert_description::decode_error);
    } else {
        return fatal_alert(alert_description::internal_error);
    }
    // The ephemeral key is moved into the work, so it serves one exchange and is freed with it.
    // The client's offered version is passed on, not the negotiated one, because the RSA premaster
    // secret contains the version from the ClientHello.
    auto work = [value = std::move(value), parameters = m_parameters, kind = m_kind,
                 client_version = h.hello.client_version, certificate = h.certificate,
                 key = std::move(h.ephemeral_key)]() mutable -> auto_ptr<final_security_parameters> {
        auto_ptr<final_security_parameters> made(new final_security_parameters());
        // The work fills in a copy of the parameters. key_exchange_done() copies it back on the
        // loop thread, so m_parameters is not shared between threads.
        made->parameters = parameters;
        security_parameters& p = made->parameters;
        if (p.key_exchange == key_exchange_algorithm::rsa)
            made->result = server_rsa_key_exchange(p, kind, client_version, bytes(value), *certificate);
        else if (!key)
            made->result = fatal_alert(alert_description::internal_error);
        else if (p.key_exchange == key_exchange_algorithm::dhe_rsa)
            made->result = server_dhe_key_exchange(p, bytes(value), key->dh);
        else
            made->result = server_ecdhe_key_exchange(p, bytes(value), key->ecc);
        return made;
    };
    h.key_exchange_work = qor::hidden::background_work_launcher::launch(QOR_LOCATION, std::move(work), m_dispatcher);
    // Must be logged before the next step, as the client's CertificateVerify signature covers this
    // message as well.
    h.log.add(received[index++]);
    return no_alert;
}

alert server2::handshake_client_certificate_verify(handshake::flight& received, int32_t& index)
{
    handshake_state& h = *m_handshake;
    bool present = false;
    if (const alert failure = check_requested(received, index, handshake_type::certificate_verify,
                                              h.settings.request_client_certificate, present);
        failure != no_alert || !present)
        return failure;
    bytes body;
    signature received_signature;
    received_signature.version = h.server_hello.server_version;
    if (!read_handshake_body(received[index].record, handshake_type::certificate_verify, body) ||
        !received_signature.read_whole(body))
        return fatal_alert(alert_description::decode_error);
    // The log is copied before this message is added, because the signature covers the transcript
    // up to but not including CertificateVerify. The copy also lets the original grow while the
    // work reads its own.
    auto work = [log = handshake::message_log(h.log), key = std::move(h.client_key),
                 received_signature = std::move(received_signature)]() -> optional<bool> {
        return optional<bool>(key.verify(received_signature, log));
    };
    h.verify_work = qor::hidden::background_work_launcher::launch(QOR_LOCATION, std::move(work), m_dispatcher);
    h.log.add(received[index++]);
    return no_alert;
}

void server2::certificate_verify_done()
{
    handshake_state& h = *m_handshake;
    // The key exchange is checked too, since its handle is needed below to attach the next
    // continuation.
    if (!h.key_exchange_work || !h.verify_work || !h.verify_work->completed()) {
        set_state_error(fatal_alert(alert_description::internal_error), QOR_LOCATION, {});
    } else {
        const optional<bool> verified = h.verify_work->take_result();
        // A missing result and a false one are treated alike: the client has not shown that it
        // holds the certificate's private key.
        if (!verified.has_value() || !verified.value())
            set_state_error(fatal_alert(alert_description::handshake_failure), QOR_LOCATION, {});
        else
            h.key_exchange_work->set_continuation(
                make_fun_message(QOR_LOCATION, callback<void()>(this, &server2::key_exchange_done)));
    }
    pump();
}

void server2::key_exchange_done()
{
    handshake_state& h = *m_handshake;
    auto_ptr<final_security_parameters> result;
    if (!h.key_exchange_work || !h.key_exchange_work->completed())
        set_state_error(fatal_alert(alert_description::internal_error), QOR_LOCATION, {});
    else if (!(result = h.key_exchange_work->take_result()))
        set_state_error(fatal_alert(alert_description::handshake_failure), QOR_LOCATION, {});
    else if (result->result != no_alert)
        set_state_error(fatal_alert(result->result.description), QOR_LOCATION, {});
    else {
        // Success does not change the state. The new keys are handed to the record layer as
        // pending, and the machine keeps waiting for the client's Finished, which arrives
        // encrypted under them.
        m_parameters = result->parameters;
        m_record.set_pending_security_parameters(m_parameters);
    }
    pump();
}

void server2::handshake_client_finished(handshake::flight& received)
{
    handshake_state& h = *m_handshake;
    alert failure = no_alert;
    bytes body;
    if (received.size() != 1)
        failure = fatal_alert(alert_description::internal_error);
    else if (!read_handshake_body(received[0].record, handshake_type::finished, body) || body.size() != 12 ||
             !h.log.verify_client_finished(m_parameters, body))
        failure = fatal_alert(alert_description::decode_error);
    if (failure != no_alert) {
        set_state_error(failure, QOR_LOCATION, {});
        return;
    }
    // The server's own Finished does cover the client's, so the message is logged now, ahead of
    // continue_handshake(). The state then holds until the owner calls that method or abort().
    h.log.add(received[0]);
    set_state(state::received_client_finished);
}

void server2::continue_handshake()
{
    check_thread("qor::protocol::tls::server2::continue_handshake");
    if (m_state != state::received_client_finished)
        return;
    handshake_state& h = *m_handshake;
    handshake::flight final_flight;
    const uint32_t epoch = m_record.write_epoch();
    // ChangeCipherSpec still goes out under the current epoch and Finished under the next, so with
    // a write epoch of 0 they use 0 and 1. It is not a handshake message, so it is neither
    // numbered from next_message_seq nor logged.
    final_flight.push_back(0, epoch, content_type::change_cipher_spec, array<unsigned char>({1}));
    array<unsigned char> finished = {uint8_t(handshake_type::finished), 0, 0, 12};
    // Makes room for the 12 bytes of verify data after the four-byte header, whose length field is
    // already 12. The value is computed before the message itself enters the log.
    finished.resize(16);
    h.log.compute_server_finished(array_ref<unsigned char>(finished.data() + 4, 12), m_parameters);
    handshake::flight::entry& added =
        final_flight.push_back(h.next_message_seq++, epoch + 1, content_type::handshake, std::move(finished));
    h.log.add(added);
    m_pipeline.flights_out.push(std::move(final_flight));
    m_pipeline.flights_out.notify();
    // The state changes after the flight has been queued, so application data, which is protected
    // only when connected, comes behind the Finished.
    set_state(state::connected);
    pump();
}
} // namespace qor::protocol::tls
