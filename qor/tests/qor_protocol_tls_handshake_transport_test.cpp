// The handshake transports: which peer flights are complete, TLS packing and the message buffer, DTLS
// fragmentation, reassembly, the windows and retransmission, in both generations; the message log's Finished
// values.
#include "core/qor_message_loop.h"
#include "tls/qor_protocol_tls_handshake_transport.h"

#include "qor_test_dispatcher.h"
#include "qor_test_handshake.h"
#include "qor_test_tls_record.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <string>
#include <vector>

namespace
{
namespace tls = qor::protocol::tls;
namespace hs = qor::protocol::tls::handshake;
using qor::test::bytes;
using qor::test::handshake_message;
using qor::test::make_flight;
using qor::test::plaintext;
using qor::test::to_array;
using qor::test::to_bytes;
using ct = tls::content_type;
using ht = tls::handshake_type;

// Dispatches until nothing is left, including what handlers post while it runs. The notifiers
// queue their work, so nothing moves through a pipeline before this call.
void run_loop()
{
    while (qor::message_loop::dispatch_one(0)) {
    }
}

// Writes the record types as decimal numbers, 20 for ChangeCipherSpec and 22 for a handshake
// message, so "22,20,22" is three entries. A shape with a count of 0 gives an empty text.
std::string shape_text(const hs::flight_shape& shape)
{
    std::string out;
    for (int32_t i = 0; i < shape.count; ++i)
        out += (i ? "," : "") + std::to_string(int(shape.types[i]));
    return out;
}

TEST(HandshakeFlight, HoldsFiveEntriesAndNamesTheirTypes)
{
    // The second entry is a handshake record with no bytes, so there is no type byte to read from
    // it.
    hs::flight f = make_flight({handshake_message(ht::server_hello, 3), {}});
    f.push_back(0, 0, ct::change_cipher_spec, to_array({1}));
    EXPECT_EQ(f.content_type_of(0), ct::handshake);
    EXPECT_EQ(f.handshake_type_of(0), ht::server_hello);
    // An empty handshake record and a ChangeCipherSpec have no handshake type; outside the flight nothing.
    EXPECT_EQ(f.handshake_type_of(1), ht::none);
    EXPECT_EQ(f.content_type_of(2), ct::change_cipher_spec);
    EXPECT_EQ(f.handshake_type_of(2), ht::none);
    // An index past the end or below zero gives none and does not throw, so callers may probe a
    // flight without checking its size.
    EXPECT_EQ(f.content_type_of(3), ct::none);
    EXPECT_EQ(f.content_type_of(-1), ct::none);
    EXPECT_EQ(f.handshake_type_of(7), ht::none);
    // Type 20 is Finished, followed by a three-byte length of 0: the shortest complete handshake
    // message.
    f.push_back(3, 0, ct::handshake, to_array({20, 0, 0, 0}));
    f.push_back(4, 0, ct::handshake, to_array({20, 0, 0, 0}));
    // The sixth entry throws and the flight keeps its five.
    EXPECT_ANY_THROW(f.push_back(5, 0, ct::handshake, to_array({20, 0, 0, 0})));
    EXPECT_EQ(f.size(), 5);
}

TEST(HandshakeTransport, NextFlightShapeForBothRoles)
{
    // The leading types are the complete messages waiting in order, and the flag tells whether a
    // ChangeCipherSpec has arrived. The shape lists the record types of the flight that can be
    // handed over now; an empty one means to wait for more.
    struct row
    {
        tls::role role;
        std::vector<ht> leading;
        bool change_cipher_spec;
        const char* shape;
    };
    // For a client, a full server flight runs from ServerHello to ServerHelloDone and does not
    // depend on the ChangeCipherSpec. A resumed session has ServerHello and Finished, with the
    // ChangeCipherSpec put between them: "22,20,22". As long as the messages could still grow into
    // one of these, the shape is empty.
    const tls::role c = tls::role::client;
    // For a server, the ChangeCipherSpec ends the flight: Certificate, ClientKeyExchange and
    // CertificateVerify with it give "22,22,22,20". A Finished behind them is left for the next
    // flight, where it goes alone as "22". Messages that fit no flight also come out one at a
    // time.
    const tls::role s = tls::role::server;
    const row rows[] = {
        {c, {}, false, ""},
        {c, {}, true, ""},
        {c, {ht::server_hello}, false, ""},
        {c, {ht::server_hello}, true, ""},
        {c, {ht::server_hello, ht::finished}, true, "22,20,22"},
        {c, {ht::server_hello, ht::finished}, false, ""},
        {c, {ht::server_hello, ht::server_hello_done}, false, "22,22"},
        {c, {ht::server_hello, ht::certificate, ht::server_hello_done}, false, "22,22,22"},
        {c, {ht::server_hello, ht::server_key_exchange, ht::server_hello_done}, true, "22,22,22"},
        {c, {ht::server_hello, ht::certificate, ht::certificate_request, ht::server_hello_done}, false, "22,22,22,22"},
        {c,
         {ht::server_hello, ht::certificate, ht::server_key_exchange, ht::certificate_request, ht::server_hello_done},
         false,
         "22,22,22,22,22"},
        {c, {ht::server_hello, ht::certificate}, false, ""},
        {c, {ht::server_hello, ht::certificate, ht::server_key_exchange, ht::certificate_request}, true, ""},
        // Out of order, twice, or another type: the ServerHello alone.
        {c, {ht::server_hello, ht::server_key_exchange, ht::certificate, ht::server_hello_done}, false, "22"},
        {c, {ht::server_hello, ht::certificate, ht::certificate, ht::server_hello_done}, false, "22"},
        {c, {ht::server_hello, ht::client_hello}, false, "22"},
        {c, {ht::server_hello, ht::certificate, ht::finished}, true, "22"},
        {c, {ht::finished}, true, "20,22"},
        {c, {ht::finished, ht::hello_request}, true, "20,22"},
        {c, {ht::finished}, false, ""},
        {c, {ht::hello_request}, false, "22"},
        {c, {ht::hello_verify_request, ht::server_hello}, true, "22"},
        {c, {ht::certificate, ht::server_hello_done}, false, "22"},
        {s, {}, true, "20"},
        {s, {}, false, ""},
        {s, {ht::certificate}, true, ""},
        {s, {ht::client_key_exchange}, true, "22,20"},
        {s, {ht::client_key_exchange}, false, ""},
        {s, {ht::certificate, ht::client_key_exchange}, true, "22,22,20"},
        {s, {ht::certificate, ht::client_key_exchange, ht::certificate_verify}, true, "22,22,22,20"},
        {s, {ht::certificate, ht::client_key_exchange, ht::certificate_verify}, false, ""},
        {s, {ht::client_key_exchange, ht::certificate_verify, ht::finished}, true, "22,22,20"},
        {s, {ht::client_key_exchange, ht::finished}, true, "22,20"},
        {s, {ht::client_hello}, false, "22"},
        {s, {ht::client_hello, ht::client_hello}, true, "22"},
        {s, {ht::finished}, true, "22"},
        {s, {ht::certificate, ht::finished}, false, "22"},
        {s, {ht::certificate, ht::certificate}, false, "22"},
        {s, {ht::certificate_verify, ht::client_key_exchange}, true, "22"},
    };
    for (const row& r : rows) {
        std::string leading;
        for (ht t : r.leading)
            leading += std::to_string(int(t)) + " ";
        const hs::flight_shape shape = hs::next_flight_shape(
            r.role, qor::array_const_ref<ht>(r.leading.data(), int32_t(r.leading.size())), r.change_cipher_spec);
        EXPECT_EQ(shape_text(shape), r.shape)
            << (r.role == c ? "client " : "server ") << leading << "ccs " << r.change_cipher_spec;
        // A shape must convert to true exactly when it has entries, which is what its expected
        // text shows.
        EXPECT_EQ(bool(shape), *r.shape != 0);
    }
}

// The first-generation pipeline of a kind on the test dispatcher, with the state machine's and the record
// layer's consumers counting their wake-ups.
struct first_generation
{
    // The dispatcher is declared before the pipeline because the pipeline is built with it.
    explicit first_generation(tls::role role, tls::transport_kind kind = tls::transport_kind::tls)
        : dispatcher(qor::make_shared<qor::test::test_dispatcher>()), pipeline(role, kind, dispatcher)
    {
        arm();
    }

    // A notifier uses up its message when it fires, so a test that expects a second wake-up has to
    // call this again. Both counters belong to the consumers: flights_woken to the state machine,
    // records_woken to the record layer.
    void arm()
    {
        pipeline.flights_in_notifier.set(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { ++flights_woken; })));
        pipeline.records_out_notifier.set(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { ++records_woken; })));
    }
    // Queues the flight before it notifies, so the woken handler finds it. The notification alone
    // carries no data.
    void send(hs::flight&& f)
    {
        pipeline.flights_out.push(std::move(f));
        pipeline.flights_out_notifier.notify();
    }
    void receive(tls::plaintext_record&& r)
    {
        pipeline.records_in.push(std::move(r));
        pipeline.records_in_notifier.notify();
    }
    // Empties the queue, so a later call returns just the records that have come since.
    std::vector<tls::plaintext_record> records()
    {
        std::vector<tls::plaintext_record> out;
        while (!pipeline.records_out.empty())
            out.push_back(pipeline.records_out.take());
        return out;
    }
    std::vector<hs::flight> flights()
    {
        std::vector<hs::flight> out;
        while (!pipeline.flights_in.empty())
            out.push_back(pipeline.flights_in.take());
        return out;
    }

    qor::shared_ptr<qor::test::test_dispatcher> dispatcher;
    hs::transport::pipeline pipeline;
    int flights_woken = 0;
    int records_woken = 0;
};

TEST(TlsHandshakeTransport, PacksTheNewestFlightIntoOneRecordPerEpochAndType)
{
    first_generation p(tls::role::client);
    ASSERT_NE(p.pipeline.as_tls(), nullptr);
    EXPECT_EQ(p.pipeline.as_dtls(), nullptr);
    // The body of 20000 bytes is longer than the 16384 that one TLS record may carry. It still has
    // to come out in one piece, since this transport packs by epoch and type and does not split by
    // size.
    const bytes certificate = handshake_message(ht::certificate, 20000, 1);
    const bytes key_exchange = handshake_message(ht::client_key_exchange, 66, 2);
    const bytes finished = handshake_message(ht::finished, 12, 3);
    hs::flight second = make_flight({certificate, key_exchange}, 1);
    // The ChangeCipherSpec separates the two epochs: the messages before it are in epoch 0, the
    // Finished behind it in epoch 1.
    second.push_back(0, 0, ct::change_cipher_spec, to_array({1}));
    second.push_back(3, 1, ct::handshake, to_array(finished));
    // Two flights queued before the transport runs: only the newer goes out.
    p.send(make_flight({handshake_message(ht::client_hello, 40)}));
    p.send(std::move(second));
    EXPECT_TRUE(p.pipeline.records_out.empty());
    run_loop();
    const std::vector<tls::plaintext_record> out = p.records();
    ASSERT_EQ(out.size(), 3u);
    // Certificate and key exchange share epoch and type, so they are expected back to back in one
    // fragment: 20004 + 70 = 20074 bytes, headers included.
    bytes joined = certificate;
    joined.insert(joined.end(), key_exchange.begin(), key_exchange.end());
    EXPECT_EQ(out[0].type, ct::handshake);
    EXPECT_EQ(out[0].epoch, 0u);
    EXPECT_EQ(to_bytes(out[0].fragment), joined);
    EXPECT_EQ(out[1].type, ct::change_cipher_spec);
    EXPECT_EQ(to_bytes(out[1].fragment), bytes{1});
    EXPECT_EQ(out[2].epoch, 1u);
    EXPECT_EQ(to_bytes(out[2].fragment), finished);
    // Three records were queued, but the consumer is woken once and has to empty the queue.
    EXPECT_EQ(p.records_woken, 1);
    EXPECT_TRUE(p.pipeline.flights_out.empty());

    // The handler re-armed itself.
    p.arm();
    p.send(make_flight({handshake_message(ht::client_hello, 4)}));
    run_loop();
    EXPECT_EQ(p.records().size(), 1u);
    EXPECT_EQ(p.records_woken, 2);
}

// A flight as the TLS transport delivers it: every message_seq 0.
hs::flight tls_flight(const std::vector<qor::test::bytes>& messages, bool change_cipher_spec_first = false)
{
    hs::flight f;
    // A client gets the ChangeCipherSpec in front of the Finished. Tests for the server role
    // append it at the end instead.
    if (change_cipher_spec_first)
        f.push_back(0, 0, ct::change_cipher_spec, to_array({1}));
    for (const bytes& m : messages)
        f.push_back(0, 0, ct::handshake, to_array(m));
    return f;
}

TEST(TlsHandshakeTransport, ARecordWithTwoMessagesAndHalfAThirdCompletesTwo)
{
    first_generation p(tls::role::client);
    const bytes hello = handshake_message(ht::server_hello, 70, 1);
    const bytes certificate = handshake_message(ht::certificate, 900, 2);
    const bytes key_exchange = handshake_message(ht::server_key_exchange, 300, 3);
    const bytes done = handshake_message(ht::server_hello_done, 0);
    // The record holds 74 + 904 bytes of whole messages and the first 150 of the third message's
    // 304, so a message boundary need not be a record boundary.
    bytes first = hello;
    first.insert(first.end(), certificate.begin(), certificate.end());
    first.insert(first.end(), key_exchange.begin(), key_exchange.begin() + 150);
    p.receive(plaintext(ct::handshake, first));
    run_loop();
    const hs::message_buffer& buffer = p.pipeline.as_tls()->buffer();
    // count covers complete messages only; the part of the third already occupies the slot behind
    // them. ServerHello and Certificate alone are no complete flight, so nothing is delivered yet.
    EXPECT_EQ(buffer.count(), 2);
    EXPECT_EQ(buffer.slot(2).bytes.size(), 150);
    EXPECT_TRUE(p.flights().empty());

    // The rest of the third, then the last message split inside its header.
    bytes second(key_exchange.begin() + 150, key_exchange.end());
    // Two of the four header bytes come in this record and two in the next, so the length of the
    // last message cannot be read until both are in.
    second.insert(second.end(), done.begin(), done.begin() + 2);
    p.receive(plaintext(ct::handshake, second));
    p.receive(plaintext(ct::handshake, bytes(done.begin() + 2, done.end())));
    run_loop();
    const std::vector<hs::flight> flights = p.flights();
    ASSERT_EQ(flights.size(), 1u);
    EXPECT_EQ(qor::test::flight_view(flights[0]),
              qor::test::flight_view(tls_flight({hello, certificate, key_exchange, done})));
    EXPECT_EQ(p.flights_woken, 1);
    EXPECT_EQ(buffer.count(), 0);
}

TEST(TlsHandshakeTransport, FiveMessagesWaitForTheChangeCipherSpecAndASixthIsDropped)
{
    first_generation p(tls::role::client);
    const bytes finished = handshake_message(ht::finished, 12, 7);
    const bytes request = handshake_message(ht::hello_request, 0);
    bytes record = finished;
    // With the Finished this makes six messages in one record, one more than the buffer has slots
    // for.
    for (int i = 0; i < 5; ++i)
        record.insert(record.end(), request.begin(), request.end());
    p.receive(plaintext(ct::handshake, record));
    run_loop();
    // The fifth HelloRequest is gone, and the other messages wait: a Finished at the front needs
    // its ChangeCipherSpec before it can be handed over.
    EXPECT_EQ(p.pipeline.as_tls()->buffer().count(), 5);
    EXPECT_TRUE(p.flights().empty());
    // The ChangeCipherSpec completes the Finished's flight; the HelloRequests follow one by one.
    p.receive(qor::test::change_cipher_spec());
    run_loop();
    const std::vector<hs::flight> flights = p.flights();
    // One flight for the Finished and one for each of the four HelloRequests that were kept.
    ASSERT_EQ(flights.size(), 5u);
    EXPECT_EQ(qor::test::flight_view(flights[0]), qor::test::flight_view(tls_flight({finished}, true)));
    for (size_t i = 1; i < 5; ++i)
        EXPECT_EQ(qor::test::flight_view(flights[i]), qor::test::flight_view(tls_flight({request})));
    EXPECT_EQ(p.pipeline.as_tls()->buffer().count(), 0);
    // One wake-up stands for all five flights.
    EXPECT_EQ(p.flights_woken, 1);
}

TEST(TlsHandshakeTransport, StartKeepsTheMessageBufferAndResetEmptiesIt)
{
    first_generation p(tls::role::server);
    const bytes key_exchange = handshake_message(ht::client_key_exchange, 100, 5);
    // The first 30 of the message's 104 bytes, which leaves a partial message in the buffer while
    // the server sends.
    p.receive(plaintext(ct::handshake, bytes(key_exchange.begin(), key_exchange.begin() + 30)));
    p.send(make_flight({handshake_message(ht::server_hello, 4)}));
    run_loop();
    ASSERT_EQ(p.records().size(), 1u);
    // Queued items go, the part of a message stays; the handlers run again after the start.
    p.pipeline.records_in.push(plaintext(ct::handshake, {1, 0, 0, 0}));
    p.pipeline.transport().start();
    EXPECT_TRUE(p.pipeline.records_in.empty());
    EXPECT_EQ(p.pipeline.as_tls()->buffer().slot(0).bytes.size(), 30);
    // The missing 74 bytes complete the message only if start has kept the 30 before them.
    p.receive(plaintext(ct::handshake, bytes(key_exchange.begin() + 30, key_exchange.end())));
    p.receive(qor::test::change_cipher_spec());
    run_loop();
    std::vector<hs::flight> flights = p.flights();
    ASSERT_EQ(flights.size(), 1u);
    // In the server role the ChangeCipherSpec follows the key exchange, so it is added last.
    hs::flight expected = tls_flight({key_exchange});
    expected.push_back(0, 0, ct::change_cipher_spec, to_array({1}));
    EXPECT_EQ(qor::test::flight_view(flights[0]), qor::test::flight_view(expected));

    p.receive(plaintext(ct::handshake, bytes(key_exchange.begin(), key_exchange.begin() + 30)));
    run_loop();
    p.pipeline.transport().reset();
    EXPECT_TRUE(p.pipeline.as_tls()->buffer().slot(0).empty());
    EXPECT_EQ(p.pipeline.as_tls()->buffer().slot(0).bytes.size(), 0);
    // The rest of the old message now reads as a message of its own.
    p.arm();
    p.receive(plaintext(ct::handshake, bytes(key_exchange.begin() + 30, key_exchange.end())));
    run_loop();
    // What follows is body data that is now read as a header, so the test asks just whether
    // something was buffered again.
    EXPECT_NE(p.pipeline.as_tls()->buffer().slot(0).bytes.size(), 0);
}

// The oracle: OpenSSL's TLS PRF over the master secret, the label and a digest of our own bytes.
bytes openssl_tls_prf(const char* digest, const unsigned char* secret, size_t secret_size, const std::string& label,
                      const bytes& seed, size_t size)
{
    // The context keeps its own reference to the algorithm, which is why the fetched one can be
    // freed before the derivation.
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    // OpenSSL's function has no parameter for the label; the PRF is defined over label and seed
    // joined, so they go in together as the seed. The parameters point into this buffer, which
    // must stay unchanged until the derivation is done.
    bytes joined(label.begin(), label.end());
    joined.insert(joined.end(), seed.begin(), seed.end());
    OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digest), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<unsigned char*>(secret), secret_size),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, joined.data(), joined.size()), OSSL_PARAM_END};
    bytes out(size);
    EXPECT_EQ(EVP_KDF_derive(context, out.data(), out.size(), parameters), 1);
    EVP_KDF_CTX_free(context);
    return out;
}

bytes openssl_digest(const EVP_MD* md, const bytes& data)
{
    // The output is sized from the algorithm, so EVP_Digest has room for its whole result.
    bytes out(size_t(EVP_MD_get_size(md)));
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr), 1);
    return out;
}

TEST(HandshakeMessageLog, FinishedValuesAreThePrfOfTheLoggedMessages)
{
    tls::security_parameters p = qor::test::suite_parameters(0x009C, tls::tls_1_2);
    const std::vector<bytes> messages = {handshake_message(ht::client_hello, 90, 1),
                                         handshake_message(ht::server_hello, 70, 2),
                                         handshake_message(ht::server_hello_done, 0)};
    struct row
    {
        tls::transport_kind kind;
        tls::prf_algorithm prf;
    };
    for (const row& r : {row{tls::transport_kind::tls, tls::prf_algorithm::sha256},
                         row{tls::transport_kind::dtls, tls::prf_algorithm::sha384},
                         row{tls::transport_kind::tls, tls::prf_algorithm::legacy}}) {
        // Replaces the PRF that came with the suite's parameters, so the same secret serves all
        // three rows.
        p.prf = r.prf;
        hs::message_log log(r.kind);
        bytes hashed;
        for (size_t i = 0; i < messages.size(); ++i) {
            hs::flight::entry e;
            // The sequence number is part of the DTLS header and so changes the DTLS hash; a TLS
            // header has no place for it.
            e.message_seq = uint32_t(i);
            e.record = plaintext(ct::handshake, messages[i]);
            log.add(e);
            const bytes& m = messages[i];
            if (r.kind == tls::transport_kind::dtls) {
                // DTLS hashes a message as if it had been sent in one fragment: offset 0 and the
                // full body length, which is the size less the 4-byte TLS header. The ClientHello
                // with its 90-byte body adds 94 bytes in TLS and 102 in DTLS, whose header takes
                // 12.
                const bytes whole = qor::test::dtls_fragment(m, uint16_t(i), 0, uint32_t(m.size() - 4));
                hashed.insert(hashed.end(), whole.begin(), whole.end());
            } else {
                hashed.insert(hashed.end(), m.begin(), m.end());
            }
        }
        // A ChangeCipherSpec in the log is no handshake message.
        hs::flight::entry change;
        change.record = qor::test::change_cipher_spec();
        // It is left out of hashed, so every comparison below would fail if the log counted it.
        log.add(change);
        bytes digest;
        const char* name = "SHA256";
        if (r.prf == tls::prf_algorithm::legacy) {
            // The older PRF works on two digests side by side, MD5 first and SHA-1 second: 16 + 20
            // = 36 bytes. OpenSSL takes the pair under the single name MD5-SHA1.
            digest = openssl_digest(EVP_md5(), hashed);
            const bytes sha1 = openssl_digest(EVP_sha1(), hashed);
            digest.insert(digest.end(), sha1.begin(), sha1.end());
            name = "MD5-SHA1";
        } else {
            digest = openssl_digest(r.prf == tls::prf_algorithm::sha384 ? EVP_sha384() : EVP_sha256(), hashed);
            name = r.prf == tls::prf_algorithm::sha384 ? "SHA384" : "SHA256";
        }
        // The master secret has 48 bytes and a Finished value 12. The two sides differ in the
        // label alone.
        const bytes client = openssl_tls_prf(name, p.master_secret, 48, "client finished", digest, 12);
        const bytes server = openssl_tls_prf(name, p.master_secret, 48, "server finished", digest, 12);
        bytes ours(12);
        log.compute_client_finished(qor::array_ref<unsigned char>(ours.data(), 12), p);
        EXPECT_EQ(ours, client) << name;
        log.compute_server_finished(qor::array_ref<unsigned char>(ours.data(), 12), p);
        EXPECT_EQ(ours, server) << name;
        EXPECT_TRUE(log.verify_client_finished(p, qor::test::view(client))) << name;
        EXPECT_TRUE(log.verify_server_finished(p, qor::test::view(server))) << name;
        // The client's value must not pass as the server's, although both cover the same messages.
        EXPECT_FALSE(log.verify_server_finished(p, qor::test::view(client))) << name;
        bytes flipped = client;
        // Changes one bit of the last byte, so a comparison that stops early would be noticed.
        flipped[11] ^= 1;
        EXPECT_FALSE(log.verify_client_finished(p, qor::test::view(flipped))) << name;

        // The plain hash computer sees the same bytes.
        qor::hash::computer sha256(qor::hash::computer::sha256);
        log.feed(sha256);
        const qor::array_const_ref<unsigned char> fed = sha256.finish();
        // fed is a view, so its bytes are copied into a container of their own for the comparison.
        EXPECT_EQ(bytes(fed.begin(), fed.end()), openssl_digest(EVP_sha256(), hashed)) << name;
    }
}
} // namespace
