/*
 * Runs the client's side of the handshake, from the ClientHello to the check of the server's
 * Finished. A received flight enters through `process_flight`; the steps for the server's first
 * flight share an index into it, and each accepted message advances the index and joins the log
 * from which signatures and Finished values are computed. That flight ends by launching the key
 * computation in the background. `await_keys` then lets the result continue into the client's
 * second flight, which leaves through the host. The negotiated values gather in the security
 * parameters shared with the owner, so the order of the steps matters throughout.
 */
#include "tls/qor_protocol_tls_client_handshake.h"

#include "crypto/qor_asn1.h"
#include "crypto/qor_ecc_encoding.h"
#include "crypto/qor_public_key_cryptography_x509.h"
#include "tls/qor_protocol_tls_handshake_message.h"
#include "tls/qor_protocol_tls_public_key_cryptography.h"

#include <utility>

namespace qor::protocol::tls
{
namespace pkc = public_key_cryptography;

namespace
{
// Big-endian, low 24 bits only: 258 becomes 00 01 02.
void put_u24(array<unsigned char>& out, uint32_t value)
{
    out.push_back((unsigned char)(value >> 16));
    out.push_back((unsigned char)(value >> 8));
    out.push_back((unsigned char)value);
}

// A vector with a 16-bit length.
void put_opaque16(array<unsigned char>& out, const array<unsigned char>& value)
{
    // The length field holds at most 65535; a value of 256 bytes is preceded by 01 00.
    out.push_back((unsigned char)(value.size() >> 8));
    out.push_back((unsigned char)value.size());
    out.append(value);
}

// Four bytes: the type and a 24-bit body length. The message number used by DTLS is not written
// here but travels beside the fragment in the flight entry.
void put_handshake_header(array<unsigned char>& out, handshake_type type, int64_t length)
{
    out.push_back((unsigned char)type);
    put_u24(out, uint32_t(length));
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

// A DER SEQUENCE whose length covers the element exactly.
bool is_der_sequence(array_const_ref<unsigned char> der) noexcept
{
    array_const_ref<unsigned char> content;
    array_const_ref<unsigned char> rest;
    return asn1::ber::read_expected(asn1::tag::sequence, content, der, &rest) && rest.empty();
}

// The suites a ClientHello may offer: the null suite protects nothing, and the signalling value is added
// by the client itself.
array<cipher_suite> offered_suites(const client_settings& settings)
{
    // The order of the settings is kept, since a ClientHello lists its suites by preference. The
    // result can be empty even when the settings name suites, which `settings_fault` reports.
    array<cipher_suite> suites;
    for (cipher_suite suite : settings.cipher_suites)
        if (suite != 0x0000 && suite != empty_renegotiation_info_scsv)
            suites.push_back(suite);
    return suites;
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
    std::swap(server_checked_by_fingerprint, other.server_checked_by_fingerprint);
}

// What the server's flight supplies for the key computation, held in one object so that it can be
// moved whole into the background job. At most one of `dh` and `ecdh` is set, because storing one
// resets the other.
struct client_handshake::server_keys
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
        // 64 bytes of randoms followed by the parameters, in exactly this order. The randoms tie
        // the signature to this handshake, so one made for another handshake does not verify.
        array<unsigned char> data;
        data.append(array_const_ref<unsigned char>(parameters.client_random.bytes, 32));
        data.append(array_const_ref<unsigned char>(parameters.server_random.bytes, 32));
        data.append(signed_params);
        return certificate_key.verify(signed_by, data);
    }
};

// Returns null for usable settings, otherwise a text for the error note. The version range is
// checked first because the suite checks below look up attributes at min_version.
const char* client_handshake::settings_fault(transport_kind kind, const client_settings& settings)
{
    const array<cipher_suite> suites = offered_suites(settings);
    // DTLS 1.0 is built on TLS 1.1, so a DTLS range cannot start lower.
    if (settings.max_version < settings.min_version || (kind == transport_kind::dtls && settings.min_version < tls_1_1))
        return "Bad version range";
    if (suites.empty())
        return "No cipher suites specified";
    // RC4 carries its key stream from one record to the next, which fails when datagrams are lost
    // or reordered.
    for (cipher_suite suite : suites)
        if (kind == transport_kind::dtls &&
            get_cipher_suite_attributes(suite, settings.min_version).bulk_cipher == bulk_cipher_algorithm::rc4_128)
            return "Forbidden cipher suite(s) specified";
    // One suite that uses a curve is enough to require a curve, even if all the others do without.
    for (cipher_suite suite : suites)
        if (uses_curve(get_cipher_suite_attributes(suite, settings.min_version).key_exchange) &&
            settings.named_curves.empty())
            return "No elliptic curves specified";
    return nullptr;
}

client_handshake::client_handshake(host& owner, const record_layer& record, security_parameters& parameters,
                                   const shared_ptr<message::dispatcher>& dispatcher, const client_settings& settings,
                                   const array<array<unsigned char>>& application_protocols)
    : m_host(owner),
      m_record(record),
      m_parameters(parameters),
      m_kind(record.kind()),
      m_dispatcher(dispatcher),
      m_min_version(settings.min_version),
      m_max_version(settings.max_version),
      m_min_rsa_modulus_bits(settings.min_rsa_modulus_bits),
      m_min_dh_modulus_bits(settings.min_dh_modulus_bits),
      m_dh_prime_test_iterations(settings.dh_prime_test_iterations),
      m_server_checked_by_fingerprint(settings.server_checked_by_fingerprint),
      m_log(record.kind()),
      m_keys(new server_keys),
      m_timer(dispatcher)
{
    random hello_random;
    generate_random(hello_random);
    // The same random goes into the ClientHello and the parameters; `signature_holds` later reads
    // it from the parameters, so the two must not differ.
    m_parameters.client_random = hello_random;
    hello_random = random();

    client_hello& hello = m_hello;
    hello.kind = m_kind;
    // The highest version is offered here and kept, because the RSA key exchange needs the offered
    // version and not the negotiated one.
    hello.client_version = settings.max_version;
    hello.random = m_parameters.client_random;
    if (!settings.named_curves.empty()) {
        hello.extensions.ec_point_formats.push_back(0);
        hello.extensions.ec_point_formats.push_back(1);
    }
    hello.cipher_suites = offered_suites(settings);
    // Renegotiation is never offered, and the value says so to the server.
    hello.cipher_suites.push_back(empty_renegotiation_info_scsv);
    hello.compression_methods.push_back(null_compression);
    hello.extensions.server_names = settings.server_names;
    // The signature_algorithms extension belongs to TLS 1.2, so it is left out when the range ends
    // below that.
    if (!(settings.max_version < tls_1_2))
        for (const signature_and_hash& pair : default_signature_algorithms)
            hello.extensions.signature_algorithms.push_back(pair);
    hello.extensions.srtp_protection_profiles = settings.srtp_protection_profiles;
    hello.extensions.srtp_mki = settings.srtp_mki;
    hello.extensions.named_curves = settings.named_curves;
    hello.extensions.application_protocols = application_protocols;
}

client_handshake::~client_handshake() = default;

void client_handshake::set_client_certificate(shared_ptr<const private_certificate> certificate)
{
    // A certificate that the server did not ask for, or that cannot be used, is dropped without an
    // error. If there was a request, it is then answered with an empty list.
    if (!m_request || !certificate || !certificate->is_usable())
        return;
    m_own_certificate = std::move(certificate);
}

bool client_handshake::await_keys()
{
    // The computation has been running since the server's flight was accepted. Its continuation is
    // attached only now, so nothing more is sent before the owner has judged the certificates.
    if (!m_key_computation)
        return false;
    m_key_computation->set_continuation(make_fun_message(
        QOR_LOCATION, callback<void()>(this, &client_handshake::generate_final_security_parameters_complete)));
    return true;
}

void client_handshake::abandon_work()
{
    abandon(m_key_computation);
    abandon(m_signing);
}

void client_handshake::append_handshake(handshake::flight& out, handshake_type type,
                                        array_const_ref<unsigned char> body, uint32_t epoch)
{
    handshake::flight::entry e;
    // Numbers each handshake message and not each flight, so a ClientHello repeated with a cookie
    // gets a new number.
    e.message_seq = m_next_message_seq++;
    e.record.epoch = epoch;
    e.record.type = content_type::handshake;
    put_handshake_header(e.record.fragment, type, body.size());
    e.record.fragment.append(body);
    // The entry must be logged before the next line moves its content away.
    m_log.add(e);
    out.push_back(std::move(e));
}

void client_handshake::send_client_hello()
{
    handshake::flight out;
    array<unsigned char> body;
    // m_hello is kept between calls, so the second ClientHello differs from the first only in its
    // cookie.
    m_hello.write(body);
    append_handshake(out, handshake_type::client_hello, body, m_record.write_epoch());
    m_host.send_handshake_flight(std::move(out));
}

client_handshake::outcome client_handshake::process_flight(client_handshake* handshake,
                                                           const handshake::flight& received, stage current,
                                                           alert& failure)
{
    // Static and tested first, so a HelloRequest gets its refusal even when `handshake` is null.
    if (received.handshake_type_of(0) == handshake_type::hello_request)
        return outcome::renegotiation_refused;
    // A default that `process` overwrites only when a branch matches. A ServerHello at the
    // connecting stage matches none and so fails with unexpected_message.
    failure = fatal_alert(alert_description::unexpected_message);
    return handshake ? handshake->process(received, current, failure) : outcome::failed;
}

client_handshake::outcome client_handshake::process(const handshake::flight& received, stage current, alert& failure)
{
    const handshake_type first = received.handshake_type_of(0);
    outcome done = outcome::failed;
    if (first == handshake_type::server_hello && current == stage::waiting_for_server_hello_done) {
        failure = process_server_hello_flight(received);
        done = outcome::server_hello_done;
    } else if (first == handshake_type::hello_verify_request && current == stage::waiting_for_server_hello_done) {
        failure = process_hello_verify_request(received);
        // A closing flight is recognised by its last message, because it opens with a
        // ChangeCipherSpec, which is not a handshake message.
        done = outcome::handled;
    } else if (received.size() > 1 && received.handshake_type_of(received.size() - 1) == handshake_type::finished &&
               current == stage::connecting) {
        failure = process_server_finished(received);
        done = outcome::finished;
    }
    // `done` holds what the branch would achieve; it counts only if the step reported no alert.
    return failure == no_alert ? done : outcome::failed;
}

alert client_handshake::process_server_hello_flight(const handshake::flight& received)
{
    // The index of the next unread message. An absent optional message leaves it in place: for
    // ServerHello, Certificate, ServerKeyExchange, ServerHelloDone it goes 0, 1, 2, 3, and the
    // step for the CertificateRequest passes at 3 without moving it. A message out of order
    // therefore meets a step that refuses it.
    int32_t i = 0;
    alert failure = process_server_hello(received, i);
    if (failure == no_alert)
        failure = process_server_certificate(received, i);
    if (failure == no_alert)
        failure = process_server_key_exchange(received, i);
    if (failure == no_alert)
        failure = process_certificate_request(received, i);
    if (failure == no_alert)
        failure = process_server_hello_done(received, i);
    if (failure == no_alert)
        failure = generate_final_security_parameters();
    return failure;
}

// The last act of each step for a message of the server's first flight, so a refused message is
// neither logged nor passed over.
alert client_handshake::accept(const handshake::flight& received, int32_t& i)
{
    m_log.add(received[i]);
    ++i;
    return no_alert;
}
alert client_handshake::process_server_hello(const handshake::flight& received, int32_t& i)
{
    array_const_ref<unsigned char> body;
    if (received.handshake_type_of(i) != handshake_type::server_hello)
        return fatal_alert(alert_description::internal_error);
    // Read into a new object that replaces m_received_hello only after all the checks.
    auto_ptr<tls::server_hello> hello(new tls::server_hello);
    hello->kind = m_kind;
    if (!read_handshake_body(received[i].record, handshake_type::server_hello, body) || !hello->read(body) ||
        !body.empty())
        return fatal_alert(alert_description::decode_error);
    // The ServerHello must name the version that the record layer works with, and that version
    // must lie within the configured range.
    const protocol_version version = m_record.record_version();
    if (!(hello->server_version == version) || version < m_min_version || m_max_version < version)
        return fatal_alert(alert_description::protocol_version);
    const cipher_suite_attributes attributes = get_cipher_suite_attributes(hello->suite, version);
    // A suite without a key exchange this client runs is refused like one never offered.
    const bool runnable = attributes.key_exchange == key_exchange_algorithm::rsa ||
                          attributes.key_exchange == key_exchange_algorithm::dhe_rsa ||
                          uses_curve(attributes.key_exchange);
    // The signalling value needs its own test: the constructor added it to the offered suites, so
    // `contains` alone would accept it as the server's choice.
    if (hello->suite == empty_renegotiation_info_scsv || !contains(m_hello.cipher_suites, hello->suite) ||
        hello->compression != null_compression || !runnable)
        return fatal_alert(alert_description::illegal_parameter);
    // A first handshake: renegotiation_info, when present, holds an empty renegotiated_connection.
    for (const raw_extension& e : hello->extensions.raw)
        if (e.type == renegotiation_info_extension && !(e.data.size() == 1 && e.data[0] == 0))
            return fatal_alert(alert_description::handshake_failure);
    // Written only once the hello has passed. The key exchange stored here decides which of the
    // following messages are required.
    m_parameters.server_random = hello->random;
    m_parameters.key_exchange = attributes.key_exchange;
    m_parameters.bulk_cipher = attributes.bulk_cipher;
    m_parameters.mac = attributes.mac;
    m_parameters.prf = attributes.prf;
    m_parameters.compression = hello->compression;
    m_received_hello = std::move(hello);
    return accept(received, i);
}

alert client_handshake::process_server_certificate(const handshake::flight& received, int32_t& i)
{
    // A missing Certificate passes here, but certificate_key then stays empty and
    // `generate_final_security_parameters` refuses the handshake.
    if (received.handshake_type_of(i) != handshake_type::certificate)
        return no_alert;
    array_const_ref<unsigned char> body;
    shared_ptr<array<array<unsigned char>>> list = make_shared<array<array<unsigned char>>>();
    if (!read_handshake_body(received[i].record, handshake_type::certificate, body) ||
        !read_certificate_list(body, *list))
        return fatal_alert(alert_description::decode_error);
    if (list->empty())
        return fatal_alert(alert_description::bad_certificate);
    auto_ptr<pkc::certificate> leaf(new pkc::certificate);
    peer_public_key key;
    // When the server is checked by fingerprint, an empty extensions field in its certificate is
    // read as no extensions; otherwise it is refused.
    const pkc::empty_extensions empty =
        m_server_checked_by_fingerprint ? pkc::empty_extensions::read_as_none : pkc::empty_extensions::refused;
    // Only the leaf is parsed, for its key. The other certificates are kept as received for the
    // owner to judge.
    if (!is_der_sequence((*list)[0]) || !leaf->read((*list)[0], empty) || !key.from_certificate(*leaf))
        return fatal_alert(alert_description::bad_certificate);
    if (key.rsa) {
        if (modulus_bits(key.rsa->modulus.view()) < m_min_rsa_modulus_bits)
            return fatal_alert(alert_description::insufficient_security);
    } else if (key.ecc) {
        // An elliptic curve key must lie on a curve that the ClientHello offered; a curve without
        // a TLS number is refused too.
        named_curve curve = 0;
        if (!named_curve_from_curve_kind(key.ecc->curve, curve) || !contains(m_hello.extensions.named_curves, curve))
            return fatal_alert(alert_description::bad_certificate);
    } else {
        return fatal_alert(alert_description::internal_error);
    }
    m_keys->certificate_key = std::move(key);
    m_server_certificate = std::move(leaf);
    m_certificates = std::move(list);
    return accept(received, i);
}

alert client_handshake::process_server_key_exchange(const handshake::flight& received, int32_t& i)
{
    const key_exchange_algorithm kx = m_parameters.key_exchange;
    // Ephemeral key exchanges need this message and plain RSA must not have it; both mismatches
    // end in unexpected_message.
    const bool ephemeral = kx == key_exchange_algorithm::dhe_rsa || uses_curve(kx);
    if (received.handshake_type_of(i) != handshake_type::server_key_exchange)
        return ephemeral ? fatal_alert(alert_description::unexpected_message) : no_alert;
    if (!ephemeral)
        return fatal_alert(alert_description::unexpected_message);
    array_const_ref<unsigned char> body;
    if (!read_handshake_body(received[i].record, handshake_type::server_key_exchange, body))
        return fatal_alert(alert_description::decode_error);
    // Reading advances `body`, while `whole` keeps the start, so that the signed bytes can be cut
    // out exactly as they arrived.
    const array_const_ref<unsigned char> whole = body;
    signature signed_by;
    // Set before reading, because the encoding depends on the version: TLS 1.2 puts an algorithm
    // pair before the signature.
    signed_by.version = m_record.record_version();
    if (kx == key_exchange_algorithm::dhe_rsa) {
        auto_ptr<server_dh_params> params(new server_dh_params);
        if (!params->read(body))
            return fatal_alert(alert_description::decode_error);
        // Must be taken before `read_whole` consumes the signature, or the signature would count
        // as part of the parameters.
        const int32_t signed_length = whole.size() - body.size();
        if (!signed_by.read_whole(body))
            return fatal_alert(alert_description::decode_error);
        if (modulus_bits(params->p) < m_min_dh_modulus_bits)
            return fatal_alert(alert_description::insufficient_security);
        m_keys->ecdh.reset();
        m_keys->dh = std::move(params);
        m_keys->signed_params = array<unsigned char>(array_const_ref<unsigned char>(whole.data(), signed_length));
    } else {
        server_ecdh_params params;
        if (!params.read(body))
            return fatal_alert(alert_description::decode_error);
        // As above: for an uncompressed P-256 point, 1 byte of curve type, 2 of curve number, 1 of
        // length and 65 of point make 69 signed bytes.
        const int32_t signed_length = whole.size() - body.size();
        if (!signed_by.read_whole(body))
            return fatal_alert(alert_description::decode_error);
        // Explicit curve parameters are refused, and so is a named curve that the client did not
        // offer.
        if (params.parameters.curve_type != ec_parameters::named_curve_type || params.parameters.named_curve == 0 ||
            !contains(m_hello.extensions.named_curves, params.parameters.named_curve))
            return fatal_alert(alert_description::illegal_parameter);
        auto_ptr<pkc::ecc::public_key> key(new pkc::ecc::public_key);
        key->curve = curve_kind_from_named_curve(params.parameters.named_curve);
        key->point.assign(params.public_point);
        m_keys->dh.reset();
        m_keys->ecdh = std::move(key);
        m_keys->signed_params = array<unsigned char>(array_const_ref<unsigned char>(whole.data(), signed_length));
    }
    // Stored but not yet verified; the background job does that before it uses the parameters.
    m_keys->signed_by.swap(signed_by);
    return accept(received, i);
}

alert client_handshake::process_certificate_request(const handshake::flight& received, int32_t& i)
{
    if (received.handshake_type_of(i) != handshake_type::certificate_request)
        return no_alert;
    array_const_ref<unsigned char> body;
    auto_ptr<certificate_request> request(new certificate_request);
    // The request's layout depends on the version as well, so this precedes `read`.
    request->version = m_record.record_version();
    if (!read_handshake_body(received[i].record, handshake_type::certificate_request, body) || !request->read(body))
        return fatal_alert(alert_description::decode_error);
    // From here on the client's flight includes a Certificate message, whether or not the owner
    // supplies one.
    m_request = std::move(request);
    return accept(received, i);
}

alert client_handshake::process_server_hello_done(const handshake::flight& received, int32_t& i)
{
    if (received.handshake_type_of(i) != handshake_type::server_hello_done || i != received.size() - 1)
        return fatal_alert(alert_description::internal_error);
    // The message has no body, so its fragment is just the header: the type and a length of three
    // zero bytes.
    if (received[i].record.fragment.size() != 4 || received[i].record.fragment[1] != 0 ||
        received[i].record.fragment[2] != 0 || received[i].record.fragment[3] != 0)
        return fatal_alert(alert_description::decode_error);
    return accept(received, i);
}

alert client_handshake::process_hello_verify_request(const handshake::flight& received)
{
    if (received.size() != 1)
        return fatal_alert(alert_description::internal_error);
    array_const_ref<unsigned char> body;
    hello_verify_request request;
    if (!read_handshake_body(received[0].record, handshake_type::hello_verify_request, body) || !request.read(body))
        return fatal_alert(alert_description::decode_error);
    m_hello.cookie = std::move(request.cookie);
    // The first ClientHello and the HelloVerifyRequest do not count towards the Finished values,
    // so the log restarts with the ClientHello that carries the cookie.
    m_log.clear();
    send_client_hello();
    return no_alert;
}

alert client_handshake::generate_final_security_parameters()
{
    // The job takes over the keys and a copy of the parameters, so it shares neither with this
    // object while it runs. m_keys is null afterwards, so this must follow the steps that fill it.
    auto_ptr<server_keys> keys = std::move(m_keys);
    const security_parameters parameters = m_parameters;
    auto_ptr<background_work_handle<key_result>> launched;
    switch (parameters.key_exchange) {
    case key_exchange_algorithm::rsa: {
        if (!keys->certificate_key.rsa)
            return fatal_alert(alert_description::handshake_failure);
        launched = ::qor::hidden::background_work_launcher::launch(
            QOR_LOCATION,
            [parameters, keys = std::move(keys), kind = m_kind, version = m_hello.client_version]() mutable {
                key_result out(new final_security_parameters);
                out->parameters = parameters;
                array<unsigned char> encrypted;
                // `version` is the offered client_version, which RSA key exchange places in the
                // encrypted secret. A failure is carried in the result and examined on completion.
                out->failure =
                    client_rsa_key_exchange(out->parameters, kind, version, *keys->certificate_key.rsa, encrypted);
                // The body is a 2-byte length and the ciphertext: a 2048-bit key gives 256 bytes,
                // so the header says 258.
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
            [parameters, keys = std::move(keys), iterations = m_dh_prime_test_iterations]() mutable {
                // Stays null when the signature does not hold, which the completion reports as
                // handshake_failure. The check comes before any computation with the server's
                // parameters.
                key_result out;
                if (!keys->signature_holds(parameters))
                    return out;
                out.reset(new final_security_parameters);
                out->parameters = parameters;
                array<unsigned char> yc;
                out->failure = client_dhe_key_exchange(out->parameters, *keys->dh, iterations, yc);
                // With an empty `yc` the message is a bare header of length 0, without a length
                // field for the missing value.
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
                out.reset(new final_security_parameters);
                out->parameters = parameters;
                array<unsigned char> point;
                out->failure = client_ecdhe_key_exchange(out->parameters, *keys->ecdh, point);
                // The point has a 1-byte length, unlike the 2-byte one of RSA and DHE: a 65-byte
                // point makes a body of 66 bytes.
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
    m_key_computation = std::move(launched);
    return no_alert;
}

void client_handshake::generate_final_security_parameters_complete()
{
    if (!m_key_computation || !m_key_computation->completed())
        return m_host.handshake_failed(fatal_alert(alert_description::internal_error), QOR_LOCATION);
    // Null means that the server's signature did not hold; other failures come inside the result.
    key_result result = m_key_computation->take_result();
    if (!result)
        return m_host.handshake_failed(fatal_alert(alert_description::handshake_failure), QOR_LOCATION);
    if (!(result->failure == no_alert))
        return m_host.handshake_failed(fatal_alert(result->failure.description), QOR_LOCATION);
    // The job worked on a copy, so its result replaces the shared parameters. The record layer
    // must receive them before the flight that switches to them is sent.
    m_parameters = result->parameters;
    m_host.set_pending_parameters(m_parameters);
    const uint32_t epoch = m_record.write_epoch();
    if (m_request) {
        array<unsigned char> body;
        // A request is answered even without a certificate: the body is then a list length of
        // zero, three bytes in all.
        if (m_own_certificate)
            write_certificate_list(body, m_own_certificate->chain);
        else
            put_u24(body, 0);
        append_handshake(m_flight, handshake_type::certificate, body, epoch);
    }
    // Built by hand because the job already wrote the handshake header into the fragment;
    // `append_handshake` would add a second one.
    handshake::flight::entry kx;
    kx.message_seq = m_next_message_seq++;
    kx.record.epoch = epoch;
    kx.record.type = content_type::handshake;
    kx.record.fragment = std::move(result->client_key_exchange);
    // The certificate signature covers the handshake up to and including this message, so it is
    // logged before the signing starts.
    m_log.add(kx);
    m_flight.push_back(std::move(kx));
    // Without a certificate there is nothing to prove, so the CertificateVerify is skipped and the
    // flight is finished at once.
    if (!m_request || !m_own_certificate)
        return finish_client_flight();
    // The job signs its own copy of the log and shares ownership of the certificate, so neither
    // can disappear under it. m_request is given up here, after its last use in building the
    // flight.
    m_signing = ::qor::hidden::background_work_launcher::launch(
        QOR_LOCATION,
        [request = std::move(m_request), mine = m_own_certificate, log = m_log]() mutable {
            signature out;
            mine->sign(out, *request, log);
            return signature_result(std::move(out));
        },
        m_dispatcher);
    m_signing->set_continuation(
        make_fun_message(QOR_LOCATION, callback<void()>(this, &client_handshake::finish_client_flight)));
}

void client_handshake::finish_client_flight()
{
    const uint32_t epoch = m_record.write_epoch();
    // Set only when this runs as the continuation of the signing; a direct call finds it null and
    // adds no CertificateVerify.
    if (m_signing) {
        signature verify;
        verify.version = m_record.record_version();
        if (signature_result signed_value = m_signing->take_result())
            verify.swap(*signed_value);
        m_signing.reset();
        array<unsigned char> body;
        verify.write(body);
        append_handshake(m_flight, handshake_type::certificate_verify, body, epoch);
    }
    handshake::flight::entry change;
    // A ChangeCipherSpec is not a handshake message, so it takes no number from the sequence and
    // is not logged.
    change.message_seq = 0;
    change.record.epoch = epoch;
    change.record.type = content_type::change_cipher_spec;
    change.record.fragment.push_back(1);
    m_flight.push_back(std::move(change));
    unsigned char verify_data[12];
    // Computed before the Finished itself is logged, as its value covers only the messages before
    // it. `append_handshake` then logs it, because the server's Finished covers it as well.
    m_log.compute_client_finished(array_ref<unsigned char>(verify_data, 12), m_parameters);
    // The first message under the new keys: if the rest of the flight is in epoch 0, this one is
    // in epoch 1.
    append_handshake(m_flight, handshake_type::finished, array_const_ref<unsigned char>(verify_data, 12), epoch + 1);
    handshake::flight out = std::move(m_flight);
    m_flight = handshake::flight();
    m_host.send_handshake_flight(std::move(out));
}

alert client_handshake::process_server_finished(const handshake::flight& received)
{
    // Exactly the ChangeCipherSpec and the Finished; `process` has looked only at the last message
    // and the size.
    if (received.size() != 2 || received[0].record.type != content_type::change_cipher_spec ||
        received.handshake_type_of(1) != handshake_type::finished)
        return fatal_alert(alert_description::internal_error);
    array_const_ref<unsigned char> body;
    // The length is tested before the comparison. The log must still end with the client's own
    // Finished here, which is why nothing from this flight is added first.
    if (!read_handshake_body(received[1].record, handshake_type::finished, body) || body.size() != 12 ||
        !m_log.verify_server_finished(m_parameters, body))
        return fatal_alert(alert_description::decode_error);
    return no_alert;
}
} // namespace qor::protocol::tls
