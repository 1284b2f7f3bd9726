// The DTLS server's tests and fuzzer share this: the server wired to pipes of the test, and a client made of
// the library's own transport, record layer and key exchanges, scripted by the test one flight at a time.
#pragma once

#include "qor_test_repository.h"
#include "tls/qor_protocol_tls.h"
#include "tls/qor_protocol_tls_handshake_transport2.h"
#include "tls/qor_protocol_tls_prf.h"
#include "tls/qor_protocol_tls_public_key_cryptography.h"
#include "tls/qor_protocol_tls_record2.h"
#include "tls/qor_protocol_tls_server2.h"

#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qor::test
{
namespace dtls_server
{
namespace tls = protocol::tls;
namespace hs = protocol::tls::handshake;
namespace pkc = public_key_cryptography;

// The name must carry its extension. A wrong name shows only at the read, where read_file gives an
// empty string for a file it cannot open.
inline std::string key_path(const std::string& name)
{
    return std::string(qor::test::repository_root()) + "/qor/tests/data/tls/keys/" + name;
}

// A certificate and key from PEM text.
inline shared_ptr<tls::private_certificate> endpoint_from_pem(const std::string& pem_text)
{
    shared_ptr<pkc::pem::binary_data> data = make_shared<pkc::pem::binary_data>();
    data->read(array_const_ref<char>(pem_text.data(), int32_t(pem_text.size())));
    shared_ptr<tls::private_certificate> made = make_shared<tls::private_certificate>();
    made->from_pem(data);
    return made;
}

// One of the fixtures of the key tests: "rsa2048", "ec_P-256", ...
inline shared_ptr<tls::private_certificate> endpoint(const std::string& name)
{
    // The rfind at position 0 is a prefix test: "ec_P-256" takes its key from ec_P-256_sec1.key,
    // "rsa2048" from rsa2048.key.
    const std::string key = name.rfind("ec_", 0) == 0 ? name + "_sec1.key" : name + ".key";
    return endpoint_from_pem(read_file(key_path(name + ".crt")) + read_file(key_path(key)));
}

// Builds the TLS form: type, 24-bit big-endian length, body. A 300-byte body gets the length bytes
// 00 01 2C. The DTLS message_seq is not in these bytes; it is given to the flight beside them.
// Code that reads such a message back skips this 4-byte header.
inline array<unsigned char> handshake_message(tls::handshake_type type, const array<unsigned char>& body)
{
    array<unsigned char> m;
    m.push_back(uint8_t(type));
    m.push_back(uint8_t(body.size() >> 16));
    m.push_back(uint8_t(body.size() >> 8));
    m.push_back(uint8_t(body.size()));
    m.append(body);
    return m;
}

// Each certificate has a 3-byte length of its own, and the whole list has another before it. One
// certificate of 700 bytes gives a list of 703, so the body starts 00 02 BF 00 02 BC and the DER
// begins at offset 6. An empty chain gives just 00 00 00.
inline array<unsigned char> certificate_body(const array<array<unsigned char>>& chain)
{
    array<unsigned char> list;
    for (const array<unsigned char>& der : chain) {
        list.push_back(uint8_t(der.size() >> 16));
        list.push_back(uint8_t(der.size() >> 8));
        list.push_back(uint8_t(der.size()));
        list.append(der);
    }
    array<unsigned char> body = {uint8_t(list.size() >> 16), uint8_t(list.size() >> 8), uint8_t(list.size())};
    body.append(list);
    return body;
}

// Settings of a DTLS server with one certificate under "*".
inline tls::server_settings settings_with(shared_ptr<tls::private_certificate> certificate,
                                          std::vector<tls::cipher_suite> suites)
{
    tls::server_settings s;
    s.min_version = tls::tls_1_1;
    s.max_version = tls::tls_1_2;
    for (tls::cipher_suite suite : suites)
        s.cipher_suites.push_back(suite);
    // The client's default offer also has 25, which this list lacks, so the curves both sides
    // share are these three.
    s.elliptic_curves = {23, 24, 26};
    s.certificates.set("*", std::move(certificate));
    s.handshake_timeout_ms = 15000;
    s.dh_bits = 1024;
    return s;
}

// A ClientHello as a DTLS client sends it: the suites given, the curves and pairs of the default offer.
inline tls::client_hello client_offer(std::vector<tls::cipher_suite> suites,
                                      tls::transport_kind kind = tls::transport_kind::dtls)
{
    tls::client_hello hello;
    hello.kind = kind;
    hello.client_version = tls::tls_1_2;
    // Each call draws a new random, so two offers differ even with equal arguments. A test may
    // change the returned hello before it hands it to send_hello.
    tls::generate_random(hello.random);
    for (tls::cipher_suite suite : suites)
        hello.cipher_suites.push_back(suite);
    hello.compression_methods.push_back(tls::null_compression);
    hello.extensions.named_curves = {23, 24, 25, 26};
    hello.extensions.ec_point_formats = {0};
    for (const tls::signature_and_hash& pair : tls::default_signature_algorithms)
        hello.extensions.signature_algorithms.push_back(pair);
    return hello;
}

// The server with the owner's pipes; datagrams out of the server wait in `out` until the test moves them.
struct wired_server
{
    explicit wired_server(const shared_ptr<test_dispatcher>& dispatcher,
                          tls::transport_kind kind = tls::transport_kind::dtls)
        : server(kind, dispatcher, application, out)
    {
    }

    // Queues one datagram and notifies at once. To have several wait in the pipe before the server
    // is told, push them all and notify once, as scripted_client::release does.
    void push(array<unsigned char>&& datagram)
    {
        server.bytes_in.push(std::move(datagram));
        server.bytes_in.notify();
    }

    // Both pipes stand before the server because members are constructed in this order and the
    // server's constructor takes them; they are also destroyed after it.
    pipe<array<unsigned char>> application;
    pipe<array<unsigned char>> out;
    tls::server2 server;
};

// What the client's second flight carries.
struct second_flight_options
{
    // Sent as the client's Certificate, and signing CertificateVerify unless another signer is given.
    const tls::private_certificate* certificate = nullptr;
    // A signer whose key does not belong to the certificate sent gives a CertificateVerify that
    // does not match that certificate.
    const tls::private_certificate* signer = nullptr;
    // These switches matter only when `certificate` is set. Without send_certificate the message
    // is left out, yet CertificateVerify is still signed and sent; empty_certificate sends a
    // Certificate with a zero-length list in its place.
    bool send_certificate = true;
    bool empty_certificate = false;
    bool send_certificate_verify = true;
    // The version inside an RSA pre-master secret; the ClientHello's unless set.
    tls::protocol_version rsa_version{0, 0};
};

// Our own client parts joined to the server: its datagrams go straight into the server, the server's reach
// it when the test calls `receive`.
struct scripted_client
{
    scripted_client(const shared_ptr<test_dispatcher>& dispatcher, wired_server& peer)
        : target(peer),
          record(tls::role::client, peer.server.kind(), dispatcher, records, wire),
          pipeline(tls::role::client, peer.server.kind(), dispatcher, flights, record.outgoing()),
          log(peer.server.kind())
    {
        // Incoming path: receive feeds the record layer, its records arrive here and are sorted,
        // and the pipeline puts whole flights into `flights`. Outgoing path: send feeds the
        // pipeline, which feeds the record layer, which fills `wire`.
        records.set_consumer([this] { sort_records(); });
        wire.set_consumer([this] {
            if (!holding)
                release();
        });
        // The same version range as settings_with gives the server.
        record.start(tls::tls_1_1, tls::tls_1_2);
        pipeline.transport().start();
    }

    // Alerts and application data end here, kept for the test to look at; handshake and
    // ChangeCipherSpec records go on to the pipeline. For an alert only the second byte, its
    // description, is kept: 2, 40 is stored as 40, and a fragment that is not two bytes long as
    // -1.
    void sort_records()
    {
        while (!records.empty()) {
            tls::plaintext_record r = records.take();
            if (r.type == tls::content_type::alert)
                alerts.push_back(r.fragment.size() == 2 ? r.fragment[1] : -1);
            else if (r.type == tls::content_type::application_data)
                application.push_back(std::move(r.fragment));
            else
                pipeline.records_in.push(std::move(r));
        }
        pipeline.records_in.notify();
    }

    // What the client sent since `holding` was set, into the server in one batch.
    void release()
    {
        // Clearing the flag makes later datagrams go straight through again, so a test that wants
        // to hold another batch must set it anew.
        holding = false;
        while (!wire.empty())
            target.server.bytes_in.push(wire.take());
        target.server.bytes_in.notify();
    }

    // The server's datagrams so far into the client.
    void receive()
    {
        // Moves only what is waiting now; datagrams the server sends later need another call.
        while (!target.out.empty())
            record.raw_input().push(target.out.take());
        record.raw_input().notify();
    }

    void send(hs::flight&& f)
    {
        pipeline.flights_out.push(std::move(f));
        pipeline.flights_out.notify();
    }

    // Each message takes the next message_seq and enters the log in sending order, which the
    // signature and both Finished values depend on. The epoch is read from the record layer at the
    // time of the call.
    void send_messages(const std::vector<array<unsigned char>>& messages, bool change_cipher_spec = false)
    {
        hs::flight f;
        for (const array<unsigned char>& m : messages)
            log.add(
                f.push_back(next_seq++, record.write_epoch(), tls::content_type::handshake, array<unsigned char>(m)));
        // ChangeCipherSpec is not a handshake message, so it is neither logged nor counted in
        // next_seq.
        if (change_cipher_spec)
            f.push_back(0, record.write_epoch(), tls::content_type::change_cipher_spec, array<unsigned char>({1}));
        send(std::move(f));
    }

    // Keeps what later steps need: the random for the key derivation and the version for the RSA
    // pre-master secret. The extensions are sent but not kept in `hello`.
    void send_hello(const tls::client_hello& offered)
    {
        hello.kind = offered.kind;
        hello.client_version = offered.client_version;
        hello.random = offered.random;
        hello.cipher_suites = offered.cipher_suites;
        parameters.client_random = offered.random;
        array<unsigned char> body;
        offered.write(body);
        send_messages({handshake_message(tls::handshake_type::client_hello, body)});
    }

    // The server's first flight, logged and read: false when none came.
    bool take_server_flight()
    {
        if (flights.empty())
            return false;
        server_flight = flights.take();
        for (const hs::flight::entry& e : server_flight) {
            // Logged in the order of the flight, before the client's second flight is built, so
            // that CertificateVerify and Finished cover these messages.
            log.add(e);
            array_const_ref<unsigned char> body(e.record.fragment.data() + 4, e.record.fragment.size() - 4);
            switch (e.record.handshake()) {
            case tls::handshake_type::server_hello:
                server_hello.kind = target.server.kind();
                EXPECT_TRUE(server_hello.read(body));
                break;
            case tls::handshake_type::certificate: {
                // Bytes 0 to 2 hold the length of the list, bytes 3 to 5 that of the first
                // certificate, whose DER starts at 6. The rest of the chain is not read.
                const int32_t length = int32_t(body[3]) << 16 | int32_t(body[4]) << 8 | int32_t(body[5]);
                leaf = array<unsigned char>(body.slice(6, length));
                EXPECT_TRUE(server_certificate.read(leaf));
                break;
            }
            case tls::handshake_type::server_key_exchange:
                // Stored unparsed, since its layout depends on the key exchange, which is worked
                // out from the suite after the loop.
                key_exchange_body = array<unsigned char>(body);
                break;
            case tls::handshake_type::certificate_request:
                // Set before the read because the layout differs by version: TLS 1.2 has a list of
                // signature algorithms that 1.1 lacks. This relies on ServerHello coming earlier
                // in the flight.
                request.version = server_hello.server_version;
                EXPECT_TRUE(request.read(body));
                requested = true;
                break;
            default:
                break;
            }
        }
        parameters.server_random = server_hello.random;
        const tls::cipher_suite_attributes a =
            tls::get_cipher_suite_attributes(server_hello.suite, server_hello.server_version);
        parameters.key_exchange = a.key_exchange;
        parameters.bulk_cipher = a.bulk_cipher;
        parameters.mac = a.mac;
        parameters.prf = a.prf;
        return true;
    }

    // Certificate, ClientKeyExchange, CertificateVerify as the options say, then the ChangeCipherSpec.
    void send_second_flight(const second_flight_options& options = {})
    {
        // Needs a successful take_server_flight first, which supplies the key exchange, the
        // server's certificate and its key exchange body.
        std::vector<array<unsigned char>> messages;
        if (options.certificate && options.send_certificate)
            messages.push_back(
                handshake_message(tls::handshake_type::certificate,
                                  certificate_body(options.empty_certificate ? array<array<unsigned char>>()
                                                                             : options.certificate->chain)));
        array<unsigned char> exchange;
        array<unsigned char> body;
        if (parameters.key_exchange == tls::key_exchange_algorithm::rsa) {
            tls::peer_public_key key;
            EXPECT_TRUE(key.from_certificate(server_certificate));
            // A major version of 0 means unset. Any other value goes into the secret in place of
            // the version the ClientHello offered, so a test can make the two disagree.
            const tls::protocol_version version =
                options.rsa_version.major != 0 ? options.rsa_version : hello.client_version;
            EXPECT_EQ(tls::client_rsa_key_exchange(parameters, target.server.kind(), version, *key.rsa, exchange),
                      tls::no_alert);
            // The encrypted secret has a two-byte length before it: 256 bytes for a 2048-bit key
            // give 01 00.
            body = {uint8_t(exchange.size() >> 8), uint8_t(exchange.size())};
        } else if (parameters.key_exchange == tls::key_exchange_algorithm::dhe_rsa) {
            tls::server_dh_params params;
            array_const_ref<unsigned char> in(key_exchange_body);
            EXPECT_TRUE(params.read(in));
            // Counted from whole bytes: a prime of 128 bytes gives 1024.
            dh_prime_bits = params.p.size() * 8;
            EXPECT_EQ(tls::client_dhe_key_exchange(parameters, params, 0, exchange), tls::no_alert);
            body = {uint8_t(exchange.size() >> 8), uint8_t(exchange.size())};
        } else {
            // Every key exchange other than the two above is treated as ECDHE.
            tls::server_ecdh_params params;
            array_const_ref<unsigned char> in(key_exchange_body);
            EXPECT_TRUE(params.read(in));
            pkc::ecc::public_key key;
            key.curve = tls::curve_kind_from_named_curve(params.parameters.named_curve);
            key.point.assign(params.public_point);
            EXPECT_EQ(tls::client_ecdhe_key_exchange(parameters, key, exchange), tls::no_alert);
            // An EC point has a one-byte length, unlike the two bytes of the other exchanges: an
            // uncompressed P-256 point of 65 bytes gives 41 in hex.
            body = {uint8_t(exchange.size())};
        }
        body.append(exchange);
        messages.push_back(handshake_message(tls::handshake_type::client_key_exchange, body));
        send_before_verify(messages, options);
    }

    void send_before_verify(std::vector<array<unsigned char>> messages, const second_flight_options& options)
    {
        // The log must hold what precedes CertificateVerify when it is signed.
        hs::flight f;
        for (const array<unsigned char>& m : messages)
            log.add(
                f.push_back(next_seq++, record.write_epoch(), tls::content_type::handshake, array<unsigned char>(m)));
        if (options.certificate && options.send_certificate_verify) {
            const tls::private_certificate& signer = options.signer ? *options.signer : *options.certificate;
            tls::signature signed_value;
            // The signature covers the log up to ClientKeyExchange. CertificateVerify itself is
            // added only afterwards, so that the Finished values cover it too.
            signer.sign(signed_value, request, log);
            array<unsigned char> body;
            signed_value.write(body);
            log.add(f.push_back(next_seq++, record.write_epoch(), tls::content_type::handshake,
                                handshake_message(tls::handshake_type::certificate_verify, body)));
        }
        // The new parameters must be pending before the ChangeCipherSpec goes out, as that record
        // is what puts them into use. The record itself still belongs to the old epoch.
        record.set_pending_security_parameters(parameters);
        f.push_back(0, record.write_epoch(), tls::content_type::change_cipher_spec, array<unsigned char>({1}));
        send(std::move(f));
    }

    // Call this after the second flight has gone out: send_messages reads the write epoch anew,
    // and Finished belongs to the one after the ChangeCipherSpec. The value is computed before
    // Finished is logged, since it covers only the messages before it; the server's Finished then
    // covers this one as well.
    void send_finished()
    {
        array<unsigned char> verify;
        // TLS 1.1 and 1.2 use 12 bytes of verify data.
        verify.resize(12);
        log.compute_client_finished(array_ref<unsigned char>(verify), parameters);
        send_messages({handshake_message(tls::handshake_type::finished, verify)});
    }

    // The server's last flight: ChangeCipherSpec and a Finished that verifies.
    bool server_finished_verifies()
    {
        if (flights.empty())
            return false;
        // The flight is consumed whatever the result, so a second call returns false unless
        // another flight has come.
        const hs::flight f = flights.take();
        // Exactly two entries are accepted; a flight with a further handshake message, such as a
        // session ticket, gives false.
        if (f.size() != 2 || f.content_type_of(0) != tls::content_type::change_cipher_spec ||
            f.handshake_type_of(1) != tls::handshake_type::finished)
            return false;
        return log.verify_server_finished(parameters, array_const_ref<unsigned char>(f[1].record.fragment.data() + 4,
                                                                                     f[1].record.fragment.size() - 4));
    }

    // Held by reference, so the wired_server must outlive the client.
    wired_server& target;
    // These three pipes come before the record layer and the pipeline, whose constructors take
    // them.
    pipe<hs::flight> flights;
    pipe<tls::plaintext_record> records;
    pipe<array<unsigned char>> wire;
    tls::record2 record;
    // After the record layer, whose outgoing pipe it feeds.
    hs::transport2::pipeline pipeline;
    hs::message_log log;
    tls::security_parameters parameters;
    tls::client_hello hello;
    // The message_seq of the client's next handshake message, running on across flights.
    uint32_t next_seq = 0;
    // While set, the client's datagrams wait for `release`.
    bool holding = false;
    std::vector<int> alerts;
    std::vector<array<unsigned char>> application;

    hs::flight server_flight;
    tls::server_hello server_hello;
    pkc::certificate server_certificate;
    array<unsigned char> leaf;
    array<unsigned char> key_exchange_body;
    tls::certificate_request request;
    bool requested = false;
    int32_t dh_prime_bits = 0;
};
} // namespace dtls_server
} // namespace qor::test
