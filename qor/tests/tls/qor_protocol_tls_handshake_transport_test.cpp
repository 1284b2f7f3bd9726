// The handshake transports: which peer flights are complete, TLS packing and the message buffer, DTLS
// fragmentation, reassembly, the windows and retransmission, in both generations; the message log's Finished
// values.
#include "core/qor_message_loop.h"
#include "tls/qor_protocol_tls_handshake_transport.h"
#include "tls/qor_protocol_tls_handshake_transport2.h"

#include "qor_test_dispatcher.h"
#include "qor_test_handshake.h"
#include "qor_test_tls_record.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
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

// Writes a shape as its content types in decimal, joined by commas, so a table row can hold the
// expected text: a message followed by a ChangeCipherSpec reads "22,20". A shape with no entries
// gives the empty string, which the rows use for "keep waiting".
std::string shape_text(const hs::flight_shape& shape)
{
    std::string out;
    for (int32_t i = 0; i < shape.count; ++i)
        out += (i ? "," : "") + std::to_string(int(shape.types[i]));
    return out;
}

TEST(HandshakeFlight, HoldsFiveEntriesAndNamesTheirTypes)
{
    // Index 0 is a ServerHello with a 3-byte body, index 1 a handshake record with no bytes at
    // all. The ChangeCipherSpec pushed next lands at index 2, so the lookups below cover a real
    // message, an empty one, another content type and indexes on both sides of the flight.
    hs::flight f = make_flight({handshake_message(ht::server_hello, 3), {}});
    f.push_back(0, 0, ct::change_cipher_spec, to_array({1}));
    EXPECT_EQ(f.content_type_of(0), ct::handshake);
    EXPECT_EQ(f.handshake_type_of(0), ht::server_hello);
    // An empty handshake record and a ChangeCipherSpec have no handshake type; outside the flight nothing.
    EXPECT_EQ(f.handshake_type_of(1), ht::none);
    EXPECT_EQ(f.content_type_of(2), ct::change_cipher_spec);
    EXPECT_EQ(f.handshake_type_of(2), ht::none);
    // Lookups outside the flight answer none instead of throwing, for negative indexes as well, so
    // callers may probe past the end.
    EXPECT_EQ(f.content_type_of(3), ct::none);
    EXPECT_EQ(f.content_type_of(-1), ct::none);
    EXPECT_EQ(f.handshake_type_of(7), ht::none);
    // Two more entries bring the flight to five, its capacity. The sixth push throws and must
    // leave the size at five.
    f.push_back(3, 0, ct::handshake, to_array({20, 0, 0, 0}));
    f.push_back(4, 0, ct::handshake, to_array({20, 0, 0, 0}));
    EXPECT_ANY_THROW(f.push_back(5, 0, ct::handshake, to_array({20, 0, 0, 0})));
    EXPECT_EQ(f.size(), 5);
}

// Feeds next_flight_shape the types of the messages complete so far and whether a ChangeCipherSpec
// has arrived, and compares the shape of the next deliverable flight. The result depends on the
// role: a lone Finished needs a ChangeCipherSpec on the client, where it gives "20,22", but stands
// alone as "22" on the server.
TEST(HandshakeTransport, NextFlightShapeForBothRoles)
{
    struct row
    {
        tls::role role;
        std::vector<ht> leading;
        bool change_cipher_spec;
        // The expected content types in delivery order, as shape_text writes them; the empty
        // string means that no flight is complete yet.
        const char* shape;
    };
    const tls::role c = tls::role::client;
    const tls::role s = tls::role::server;
    // A prefix that can still grow into a known flight yields the empty shape, so the transport
    // waits. A prefix that fits no known flight yields "22", which releases the first message
    // alone so that the receiver sees it and does not wait for good. For a client, ServerHello and
    // Certificate wait, while ServerHello and ClientHello give up the ServerHello at once.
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
        // Collects the type numbers only for the failure message, since the rows have no names of
        // their own.
        std::string leading;
        for (ht t : r.leading)
            leading += std::to_string(int(t)) + " ";
        // The shape is computed from a view of the row's vector, which outlives the call. An empty
        // vector gives a view of length zero, the case of the rows without messages.
        const hs::flight_shape shape = hs::next_flight_shape(
            r.role, qor::array_const_ref<ht>(r.leading.data(), int32_t(r.leading.size())), r.change_cipher_spec);
        EXPECT_EQ(shape_text(shape), r.shape)
            << (r.role == c ? "client " : "server ") << leading << "ccs " << r.change_cipher_spec;
        // The shape converts to true exactly when it has entries; the first character of the
        // expected text is the terminator only for the empty string.
        EXPECT_EQ(bool(shape), *r.shape != 0);
    }
}

// The consumers of the state machine and the record layer in a test: they count their wake-ups and may run a
// hook then; the clock moves only when the test moves it.
struct consumers
{
    qor::test::manual_clock clock;
    // This base part is constructed before the members of the derived structs and destroyed after
    // them, so the dispatcher exists when a pipeline takes it in its constructor.
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    int flights_woken = 0;
    int records_woken = 0;
    // Left empty unless a test sets it. The retransmission tests use it to note the time of each
    // sending and to empty the records-out queue.
    std::function<void()> on_records;

    // The counter goes up before the hook runs, so a hook already sees its own wake-up counted.
    void records_ready()
    {
        ++records_woken;
        if (on_records)
            on_records();
    }
    // Runs what is posted, without moving the clock.
    void settle() { clock.run_ready(); }
    // The delays of the one-shot timers in the order they were asked for, which lets a test check
    // the retransmission timeouts themselves and not only the times of sending.
    std::vector<int32_t> timer_delays() { return dispatcher->delays(qor::message::dispatcher::once); }
};

// The first-generation pipeline: every hand-over is a posted notification, re-armed by its consumer.
struct first_generation : consumers
{
    // The pipeline is built first and the notifiers are set in the body, because they are members
    // of the pipeline. They must be set before the first settle(), or the hand-overs would reach
    // no consumer.
    explicit first_generation(tls::role role, tls::transport_kind kind = tls::transport_kind::tls)
        : pipeline(role, kind, dispatcher)
    {
        arm();
    }

    void arm()
    {
        arm_flights();
        arm_records();
    }
    void arm_flights()
    {
        // A notifier message serves for one hand-over, so the handler counts the wake-up and sets
        // a new one; without that flights_woken would stop at 1. The lambda holds this, so the
        // struct has to stay where it is while a message is set.
        pipeline.flights_in_notifier.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                                   ++flights_woken;
                                                                   arm_flights();
                                                               })));
    }
    void arm_records()
    {
        // Re-arms before it calls records_ready(), so that the notifier is set again by the time a
        // test's hook runs and a hand-over that follows from the hook is not lost.
        pipeline.records_out_notifier.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                                    arm_records();
                                                                    records_ready();
                                                                })));
    }
    // The flight is queued before the notification. Nothing is processed inside this call: the
    // transport runs at the next settle() or clock advance, so several flights can be queued ahead
    // of it.
    void send(hs::flight&& f)
    {
        pipeline.flights_out.push(std::move(f));
        pipeline.flights_out_notifier.notify();
    }
    // Like send(), this only queues and posts. Records received in a row without a settle()
    // between them are handled in one run of the transport.
    void receive(tls::plaintext_record&& r)
    {
        pipeline.records_in.push(std::move(r));
        pipeline.records_in_notifier.notify();
    }
    // The accessors from here on have the same names in both generations, so the helper templates
    // and the typed tests can be written once for both.
    qor::ring_queue<tls::plaintext_record>& records_out() { return pipeline.records_out; }
    qor::ring_queue<hs::flight>& flights_in() { return pipeline.flights_in; }
    // Valid only for a pipeline made with the dtls kind; as_dtls() is null for a TLS one.
    hs::dtls_engine& dtls() { return pipeline.as_dtls()->engine(); }
    hs::abstract_transport& transport() { return pipeline.transport(); }

    hs::transport::pipeline pipeline;
};

// The second-generation pipeline: every hand-over calls the consumer at once.
struct second_generation : consumers
{
    // The pipeline is given the two pipes that this struct owns and writes its output into them;
    // the test reads the same pipes back.
    explicit second_generation(tls::role role, tls::transport_kind kind = tls::transport_kind::tls)
        : pipeline(role, kind, dispatcher, flights, records)
    {
        // A consumer is set once and stays, unlike the notifiers of the first generation, so
        // neither callback has to re-arm anything.
        flights.set_consumer([this] { ++flights_woken; });
        records.set_consumer([this] { records_ready(); });
    }

    // The transport runs inside notify(), so its records are in the pipe and records_woken has
    // changed before this call returns. A settle() afterwards is needed only for what was posted
    // to the dispatcher.
    void send(hs::flight&& f)
    {
        pipeline.flights_out.push(std::move(f));
        pipeline.flights_out.notify();
    }
    void receive(tls::plaintext_record&& r)
    {
        pipeline.records_in.push(std::move(r));
        pipeline.records_in.notify();
    }
    // The pipe is handed out as a plain queue, which gives this accessor the same type as in the
    // first generation.
    qor::ring_queue<tls::plaintext_record>& records_out() { return records; }
    qor::ring_queue<hs::flight>& flights_in() { return flights; }
    hs::dtls_engine& dtls() { return pipeline.as_dtls()->engine(); }
    hs::abstract_transport& transport() { return pipeline.transport(); }

    // Both pipes are declared before the pipeline on purpose: members are constructed in this
    // order and destroyed in reverse, so the pipes exist for as long as the pipeline that refers
    // to them.
    qor::pipe<hs::flight> flights;
    qor::pipe<tls::plaintext_record> records;
    hs::transport2::pipeline pipeline;
};

// Empties the records-out queue from the front, so the vector keeps the order of sending and a
// later call returns only what came afterwards. This also makes room for a DTLS retransmission,
// which is skipped while old records still wait.
template <typename Generation>
std::vector<tls::plaintext_record> take_records(Generation& g)
{
    std::vector<tls::plaintext_record> out;
    while (!g.records_out().empty())
        out.push_back(g.records_out().take());
    return out;
}

// Takes the delivered flights out in order. A second call returns nothing unless another flight
// was completed in between, which the tests use to show that a repeated peer flight is not
// delivered twice.
template <typename Generation>
std::vector<hs::flight> take_flights(Generation& g)
{
    std::vector<hs::flight> out;
    while (!g.flights_in().empty())
        out.push_back(g.flights_in().take());
    return out;
}

// Neighbouring entries with the same epoch and content type are joined into one record, and a
// change of either starts a new one. Here that gives Certificate and ClientKeyExchange in epoch 0,
// the ChangeCipherSpec, and the Finished in epoch 1.
TEST(TlsHandshakeTransport, PacksTheNewestFlightIntoOneRecordPerEpochAndType)
{
    first_generation p(tls::role::client);
    ASSERT_NE(p.pipeline.as_tls(), nullptr);
    EXPECT_EQ(p.pipeline.as_dtls(), nullptr);
    // With its 4-byte header this message has 20004 bytes, more than the 16384 that one TLS
    // plaintext record may carry. The joined record of 20074 bytes is still expected whole, so
    // cutting to record size is not the task of this stage.
    const bytes certificate = handshake_message(ht::certificate, 20000, 1);
    const bytes key_exchange = handshake_message(ht::client_key_exchange, 66, 2);
    const bytes finished = handshake_message(ht::finished, 12, 3);
    // The second argument is the message_seq of the first message, so the two get 1 and 2 and the
    // Finished below follows with 3. The ChangeCipherSpec is no handshake message and uses up no
    // number.
    hs::flight second = make_flight({certificate, key_exchange}, 1);
    second.push_back(0, 0, ct::change_cipher_spec, to_array({1}));
    second.push_back(3, 1, ct::handshake, to_array(finished));
    // Two flights queued before the transport runs: only the newer goes out.
    p.send(make_flight({handshake_message(ht::client_hello, 40)}));
    p.send(std::move(second));
    // The first generation has only posted its notification at this point; the records appear when
    // settle() runs it.
    EXPECT_TRUE(p.pipeline.records_out.empty());
    p.settle();
    const std::vector<tls::plaintext_record> out = take_records(p);
    ASSERT_EQ(out.size(), 3u);
    bytes joined = certificate;
    joined.insert(joined.end(), key_exchange.begin(), key_exchange.end());
    EXPECT_EQ(out[0].type, ct::handshake);
    EXPECT_EQ(out[0].epoch, 0u);
    EXPECT_EQ(to_bytes(out[0].fragment), joined);
    EXPECT_EQ(out[1].type, ct::change_cipher_spec);
    EXPECT_EQ(to_bytes(out[1].fragment), bytes{1});
    EXPECT_EQ(out[2].epoch, 1u);
    EXPECT_EQ(to_bytes(out[2].fragment), finished);
    // Three records, one wake-up: the consumer is notified once per run of the transport and has
    // to empty the queue itself.
    EXPECT_EQ(p.records_woken, 1);
    EXPECT_TRUE(p.pipeline.flights_out.empty());

    // The handler re-armed itself.
    p.send(make_flight({handshake_message(ht::client_hello, 4)}));
    p.settle();
    EXPECT_EQ(take_records(p).size(), 1u);
    EXPECT_EQ(p.records_woken, 2);
}

// A flight as the TLS transport delivers it: every message_seq 0.
hs::flight tls_flight(const std::vector<qor::test::bytes>& messages, bool change_cipher_spec_first = false)
{
    hs::flight f;
    // The position matters to the comparison: a client gets the ChangeCipherSpec ahead of a
    // Finished, while a server gets it after the messages and appends it by hand in its test.
    if (change_cipher_spec_first)
        f.push_back(0, 0, ct::change_cipher_spec, to_array({1}));
    for (const bytes& m : messages)
        f.push_back(0, 0, ct::handshake, to_array(m));
    return f;
}

// Message boundaries and record boundaries are independent in TLS. The test cuts one message in
// its body and one in its header and expects a single flight, with nothing delivered before the
// ServerHelloDone is whole.
TEST(TlsHandshakeTransport, ARecordWithTwoMessagesAndHalfAThirdCompletesTwo)
{
    first_generation p(tls::role::client);
    const bytes hello = handshake_message(ht::server_hello, 70, 1);
    const bytes certificate = handshake_message(ht::certificate, 900, 2);
    const bytes key_exchange = handshake_message(ht::server_key_exchange, 300, 3);
    const bytes done = handshake_message(ht::server_hello_done, 0);
    bytes first = hello;
    first.insert(first.end(), certificate.begin(), certificate.end());
    // The record holds 74 bytes of ServerHello, 904 of Certificate and the first 150 of the 304
    // bytes of the ServerKeyExchange. So two messages count as complete and slot 2 holds the 150
    // bytes.
    first.insert(first.end(), key_exchange.begin(), key_exchange.begin() + 150);
    p.receive(plaintext(ct::handshake, first));
    p.settle();
    // Taken by reference, so the later check of count() sees the buffer after the flight was
    // delivered.
    const hs::message_buffer& buffer = p.pipeline.as_tls()->buffer();
    EXPECT_EQ(buffer.count(), 2);
    EXPECT_EQ(buffer.slot(2).bytes.size(), 150);
    EXPECT_TRUE(take_flights(p).empty());

    // The rest of the third, then the last message split inside its header.
    bytes second(key_exchange.begin() + 150, key_exchange.end());
    // The ServerHelloDone has no body and consists of its 4 header bytes. Two of them travel here
    // and two in the next record, so its length is not known until the last record arrives.
    second.insert(second.end(), done.begin(), done.begin() + 2);
    p.receive(plaintext(ct::handshake, second));
    p.receive(plaintext(ct::handshake, bytes(done.begin() + 2, done.end())));
    p.settle();
    const std::vector<hs::flight> flights = take_flights(p);
    ASSERT_EQ(flights.size(), 1u);
    EXPECT_EQ(qor::test::flight_view(flights[0]),
              qor::test::flight_view(tls_flight({hello, certificate, key_exchange, done})));
    // The second and third records were queued before settle(), yet the state machine is woken
    // once, for the one flight they complete.
    EXPECT_EQ(p.flights_woken, 1);
    EXPECT_EQ(buffer.count(), 0);
}

// The message buffer has five slots. A Finished without a ChangeCipherSpec makes a client wait, so
// the Finished and four HelloRequests fill the slots and the fifth HelloRequest finds none.
TEST(TlsHandshakeTransport, FiveMessagesWaitForTheChangeCipherSpecAndASixthIsDropped)
{
    first_generation p(tls::role::client);
    const bytes finished = handshake_message(ht::finished, 12, 7);
    const bytes request = handshake_message(ht::hello_request, 0);
    bytes record = finished;
    for (int i = 0; i < 5; ++i)
        record.insert(record.end(), request.begin(), request.end());
    p.receive(plaintext(ct::handshake, record));
    p.settle();
    EXPECT_EQ(p.pipeline.as_tls()->buffer().count(), 5);
    EXPECT_TRUE(take_flights(p).empty());
    // The ChangeCipherSpec completes the Finished's flight; the HelloRequests follow one by one.
    p.receive(qor::test::change_cipher_spec());
    p.settle();
    const std::vector<hs::flight> flights = take_flights(p);
    // One flight for the Finished with its ChangeCipherSpec and one for each of the four
    // HelloRequests that were kept. A fifth HelloRequest would make six.
    ASSERT_EQ(flights.size(), 5u);
    EXPECT_EQ(qor::test::flight_view(flights[0]), qor::test::flight_view(tls_flight({finished}, true)));
    for (size_t i = 1; i < 5; ++i)
        EXPECT_EQ(qor::test::flight_view(flights[i]), qor::test::flight_view(tls_flight({request})));
    EXPECT_EQ(p.pipeline.as_tls()->buffer().count(), 0);
    // One record released five flights, and the consumer was woken once for all of them.
    EXPECT_EQ(p.flights_woken, 1);
}

// start() and reset() differ in what happens to a half-received message. start() empties the
// queues but keeps the bytes already buffered, so the message can be finished afterwards; reset()
// drops those bytes as well.
TEST(TlsHandshakeTransport, StartKeepsTheMessageBufferAndResetEmptiesIt)
{
    first_generation p(tls::role::server);
    const bytes key_exchange = handshake_message(ht::client_key_exchange, 100, 5);
    // The message has 104 bytes, of which 30 arrive here and the other 74 after the restart.
    p.receive(plaintext(ct::handshake, bytes(key_exchange.begin(), key_exchange.begin() + 30)));
    p.send(make_flight({handshake_message(ht::server_hello, 4)}));
    p.settle();
    ASSERT_EQ(take_records(p).size(), 1u);
    // Queued items go, the part of a message stays; the handlers run again after the start.
    p.pipeline.records_in.push(plaintext(ct::handshake, {1, 0, 0, 0}));
    // The record pushed just above was queued without a notification, so it is still waiting and
    // must vanish here. If it survived, its four bytes would be put in the middle of the
    // unfinished message.
    p.pipeline.transport().start();
    EXPECT_TRUE(p.pipeline.records_in.empty());
    EXPECT_EQ(p.pipeline.as_tls()->buffer().slot(0).bytes.size(), 30);
    p.receive(plaintext(ct::handshake, bytes(key_exchange.begin() + 30, key_exchange.end())));
    // For a server a complete ClientKeyExchange alone is not yet a flight; the ChangeCipherSpec
    // closes it and is delivered as its last entry.
    p.receive(qor::test::change_cipher_spec());
    p.settle();
    std::vector<hs::flight> flights = take_flights(p);
    ASSERT_EQ(flights.size(), 1u);
    hs::flight expected = tls_flight({key_exchange});
    expected.push_back(0, 0, ct::change_cipher_spec, to_array({1}));
    EXPECT_EQ(qor::test::flight_view(flights[0]), qor::test::flight_view(expected));

    // Leaves 30 bytes in the buffer again, so that reset() has something to drop.
    p.receive(plaintext(ct::handshake, bytes(key_exchange.begin(), key_exchange.begin() + 30)));
    p.settle();
    p.pipeline.transport().reset();
    EXPECT_TRUE(p.pipeline.as_tls()->buffer().slot(0).empty());
    EXPECT_EQ(p.pipeline.as_tls()->buffer().slot(0).bytes.size(), 0);
    // The rest of the old message now reads as a message of its own.
    p.arm();
    p.receive(plaintext(ct::handshake, bytes(key_exchange.begin() + 30, key_exchange.end())));
    p.settle();
    EXPECT_NE(p.pipeline.as_tls()->buffer().slot(0).bytes.size(), 0);
}

// The oracle: OpenSSL's TLS PRF over the master secret, the label and a digest of our own bytes.
bytes openssl_tls_prf(const char* digest, const unsigned char* secret, size_t secret_size, const std::string& label,
                      const bytes& seed, size_t size)
{
    // The context keeps its own reference to the fetched algorithm, so the algorithm can be
    // released right after the context is made.
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    // The TLS PRF is defined over the label followed by the seed. OpenSSL's KDF knows no separate
    // label, so the two are joined here and passed as the seed.
    bytes joined(label.begin(), label.end());
    joined.insert(joined.end(), seed.begin(), seed.end());
    // The parameters point at the caller's buffers and at the joined bytes and do not copy them,
    // so these must stay alive until the derivation is done. The casts are there because the
    // constructors take non-const pointers. A length of 0 for the digest name means that it is
    // measured as a C string.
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
    // The output buffer takes its size from the digest, so the same helper serves MD5 with 16
    // bytes up to SHA-384 with 48.
    bytes out(size_t(EVP_MD_get_size(md)));
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr), 1);
    return out;
}

// Computes the expected Finished values independently with OpenSSL and compares them with the
// log's. The rows cover both PRF hashes of TLS 1.2 and the MD5 with SHA-1 pair of the older
// versions, and both transports, because DTLS hashes a different header.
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
        // Only the PRF field changes from row to row; the master secret and the other parameters
        // stay the same.
        p.prf = r.prf;
        hs::message_log log(r.kind);
        bytes hashed;
        for (size_t i = 0; i < messages.size(); ++i) {
            hs::flight::entry e;
            // The log needs the message_seq as well as the bytes, since in DTLS the number is part
            // of the header that is hashed.
            e.message_seq = uint32_t(i);
            e.record = plaintext(ct::handshake, messages[i]);
            log.add(e);
            const bytes& m = messages[i];
            if (r.kind == tls::transport_kind::dtls) {
                // DTLS hashes a message as if it had been sent in one piece: the 12-byte header
                // with offset 0 and the full length, then the body. The 90-byte ClientHello is
                // stored as 94 bytes with its 4-byte header and adds 102 bytes to the hash. This
                // keeps the value independent of how the message was cut on the way.
                const bytes whole = qor::test::dtls_fragment(m, uint16_t(i), 0, uint32_t(m.size() - 4));
                hashed.insert(hashed.end(), whole.begin(), whole.end());
            } else {
                // Over TLS the stored bytes, with their 4-byte header, are what is hashed.
                hashed.insert(hashed.end(), m.begin(), m.end());
            }
        }
        // A ChangeCipherSpec in the log is no handshake message.
        hs::flight::entry change;
        change.record = qor::test::change_cipher_spec();
        log.add(change);
        bytes digest;
        const char* name = "SHA256";
        if (r.prf == tls::prf_algorithm::legacy) {
            // The legacy digest is the MD5 value followed by the SHA-1 value, 16 and 20 bytes. The
            // order counts, because the 36 joined bytes are the seed of the PRF.
            digest = openssl_digest(EVP_md5(), hashed);
            const bytes sha1 = openssl_digest(EVP_sha1(), hashed);
            digest.insert(digest.end(), sha1.begin(), sha1.end());
            name = "MD5-SHA1";
        } else {
            digest = openssl_digest(r.prf == tls::prf_algorithm::sha384 ? EVP_sha384() : EVP_sha256(), hashed);
            name = r.prf == tls::prf_algorithm::sha384 ? "SHA384" : "SHA256";
        }
        // The master secret has 48 bytes and a Finished value 12. The client's and the server's
        // values differ only in the label.
        const bytes client = openssl_tls_prf(name, p.master_secret, 48, "client finished", digest, 12);
        const bytes server = openssl_tls_prf(name, p.master_secret, 48, "server finished", digest, 12);
        bytes ours(12);
        log.compute_client_finished(qor::array_ref<unsigned char>(ours.data(), 12), p);
        EXPECT_EQ(ours, client) << name;
        log.compute_server_finished(qor::array_ref<unsigned char>(ours.data(), 12), p);
        EXPECT_EQ(ours, server) << name;
        // Verification must accept the matching value and refuse the other side's, so that a
        // Finished reflected back to its sender does not pass.
        EXPECT_TRUE(log.verify_client_finished(p, qor::test::view(client))) << name;
        EXPECT_TRUE(log.verify_server_finished(p, qor::test::view(server))) << name;
        EXPECT_FALSE(log.verify_server_finished(p, qor::test::view(client))) << name;
        bytes flipped = client;
        // Changes one bit in the last of the 12 bytes, which a comparison that stopped early would
        // miss.
        flipped[11] ^= 1;
        EXPECT_FALSE(log.verify_client_finished(p, qor::test::view(flipped))) << name;

        // The plain hash computer sees the same bytes.
        qor::hash::computer sha256(qor::hash::computer::sha256);
        log.feed(sha256);
        const qor::array_const_ref<unsigned char> fed = sha256.finish();
        EXPECT_EQ(bytes(fed.begin(), fed.end()), openssl_digest(EVP_sha256(), hashed)) << name;
    }
}
TEST(TlsHandshakeTransport, TheSecondGenerationCarriesTheFinishedFlags)
{
    second_generation p(tls::role::client);
    const bytes request = handshake_message(ht::hello_request, 0);
    // For a client a HelloRequest is a flight on its own. The wake-up is counted without any
    // settle(), since this generation hands over inside the call.
    p.receive(plaintext(ct::handshake, request));
    EXPECT_EQ(p.flights_woken, 1);
    EXPECT_FALSE(p.flights.finished());
    // A finished input with nothing new still reaches the state machine, and so does a finished output.
    p.pipeline.records_in.set_finished(true);
    // Setting the flag alone wakes no one in this test; the notify() carries it through the
    // transport. The count rises to 2 although the one flight delivered earlier is still the only
    // one in the pipe.
    p.pipeline.records_in.notify();
    EXPECT_EQ(p.flights_woken, 2);
    EXPECT_TRUE(p.flights.finished());
    EXPECT_EQ(take_flights(p).size(), 1u);
    p.send(make_flight({handshake_message(ht::client_hello, 4)}));
    EXPECT_EQ(p.records_woken, 1);
    EXPECT_FALSE(p.records.finished());
    p.pipeline.flights_out.set_finished(true);
    p.pipeline.flights_out.notify();
    EXPECT_EQ(p.records_woken, 2);
    EXPECT_TRUE(p.records.finished());

    // Start keeps the message buffer, reset empties it.
    p.receive(plaintext(ct::handshake, {2, 0, 0, 9, 1}));
    p.transport().start();
    EXPECT_EQ(p.pipeline.as_tls()->buffer().slot(0).bytes.size(), 5);
    p.transport().reset();
    EXPECT_TRUE(p.pipeline.as_tls()->buffer().slot(0).empty());
}

// The handshake bytes of each record: the fragment lengths of its fragments.
std::vector<std::vector<uint32_t>> fragment_lengths(const qor::array<tls::plaintext_record>& records)
{
    // Walks the fragments of each record by their own headers, so the tests check the cutting
    // without depending on the contents. A 624-byte record with fragments of 600 and 0 bytes gives
    // {600, 0}.
    std::vector<std::vector<uint32_t>> out;
    for (const tls::plaintext_record& r : records) {
        std::vector<uint32_t> lengths;
        for (int32_t at = 0; r.type == ct::handshake && at + 12 <= r.fragment.size();) {
            // The length of a fragment is the 24-bit big-endian number in the last three bytes of
            // its 12-byte header.
            const uint32_t length = uint32_t(r.fragment[at + 9] << 16 | r.fragment[at + 10] << 8 | r.fragment[at + 11]);
            lengths.push_back(length);
            at += 12 + int32_t(length);
        }
        // Any other record is shown by its size with the top bit set. A fragment length has at
        // most 24 bits, so the two cannot be confused: a ChangeCipherSpec of one byte becomes
        // 0x80000001.
        if (r.type != ct::handshake)
            lengths.push_back(uint32_t(r.fragment.size()) | 0x80000000u);
        out.push_back(lengths);
    }
    return out;
}

// A record may hold 1212 bytes: a 12-byte fragment header and 1200 bytes of body, or several
// smaller fragments with a header each. Messages are cut to fill what is left of a record, unless
// too little is left.
TEST(DtlsHandshakeTransport, FragmentsIntoRecordsOfAtMost1212HandshakeBytes)
{
    using lengths = std::vector<std::vector<uint32_t>>;
    const uint32_t ccs = 0x80000001u;
    struct row
    {
        const char* what;
        std::vector<uint32_t> bodies;
        // A ChangeCipherSpec and a 12-byte Finished in the next epoch after the messages.
        bool change_cipher_spec;
        lengths expected;
    };
    // In the row with 70, 900 and 300 bytes the first two fragments take 82 and 912 bytes. Of the
    // 218 bytes left, 12 go to the third header and 206 to its body, so 94 bytes remain for the
    // next record. The rows around 1176 and 1188 pin the point where a record is closed early: 36
    // free bytes are still used, 24 are not, even if the next message is small enough to fit.
    const row rows[] = {
        {"an empty body is one 12-byte fragment", {0}, false, {{0}}},
        {"a 3000-byte Certificate and a ServerHelloDone", {3000, 0}, false, {{1200}, {1200}, {600, 0}}},
        {"exactly the budget", {1200, 10}, false, {{1200}, {10}}},
        {"1190 bytes in the record close it", {1178, 0}, false, {{1178}, {0}}},
        {"1188 bytes close it", {1176, 30}, false, {{1176}, {30}}},
        {"1176 bytes leave room for 24", {1164, 30}, false, {{1164, 24}, {6}}},
        {"small messages share a record", {70, 900, 300}, false, {{70, 900, 206}, {94}}},
        {"the ChangeCipherSpec and the Finished in records of their own", {100}, true, {{100}, {ccs}, {12}}},
    };
    for (const row& r : rows) {
        std::vector<bytes> messages;
        for (uint32_t body : r.bodies)
            messages.push_back(handshake_message(ht::certificate, body, uint8_t(body)));
        // The messages are numbered from 3. The row with a ChangeCipherSpec has one message, so
        // its Finished takes number 4.
        hs::flight f = make_flight(messages, 3);
        if (r.change_cipher_spec) {
            f.push_back(0, 0, ct::change_cipher_spec, to_array({1}));
            f.push_back(4, 1, ct::handshake, to_array(handshake_message(ht::finished, 12)));
        }
        qor::array<tls::plaintext_record> records;
        hs::fragment_flight(f, records);
        EXPECT_EQ(fragment_lengths(records), r.expected) << r.what;
        for (const tls::plaintext_record& record : records)
            EXPECT_LE(record.fragment.size(), 1212) << r.what;
        if (r.change_cipher_spec) {
            // The change of content type and then of epoch forces new records here, although all
            // three entries together would fit into one.
            EXPECT_EQ(records[records.size() - 1].epoch, 1u) << r.what;
            EXPECT_EQ(records[records.size() - 2].type, ct::change_cipher_spec) << r.what;
        }
    }
    // The header of a piece: type and length of the message, its message_seq, offset and length.
    qor::array<tls::plaintext_record> records;
    const bytes certificate = handshake_message(ht::certificate, 3000, 9);
    hs::fragment_flight(make_flight({certificate}, 2), records);
    ASSERT_EQ(records.size(), 3);
    // Cut at multiples of 1200: the first piece starts at 0, this one at 1200, and the last covers
    // the 600 bytes from 2400. Type, full length and message_seq are the same in the pieces.
    EXPECT_EQ(to_bytes(records[1].fragment), qor::test::dtls_fragment(certificate, 2, 1200, 1200));
    EXPECT_EQ(to_bytes(records[2].fragment), qor::test::dtls_fragment(certificate, 2, 2400, 600));
}

// Shows the ranges as half-open intervals, start included and end excluded, in the order in which
// they are stored. The expected texts therefore also check that they stay sorted.
std::string ranges_text(const hs::missing_ranges& m)
{
    std::string out;
    for (int32_t i = 0; i < m.size(); ++i)
        out += "[" + std::to_string(m[i].start) + "," + std::to_string(m[i].end) + ")";
    return out;
}

// The missing ranges record which bytes of a message have not arrived. They are kept sorted and
// apart: add() merges ranges that overlap or touch, and remove() trims, splits or deletes ranges
// and ignores what lies outside them.
TEST(DtlsHandshakeTransport, MissingRangesSplitShrinkAndMerge)
{
    struct row
    {
        const char* what;
        // Ranges added, then removed (start, end pairs).
        std::vector<uint32_t> added;
        std::vector<uint32_t> removed;
        const char* expected;
    };
    // With [0,10), [20,30) and [40,50) stored, removing 5 to 45 shortens the first range to [0,5),
    // deletes the second and leaves [45,50) of the third. Adding 2 to 22 over [0,5), [10,15) and
    // [20,25) closes the gaps between them and gives [0,25).
    const row rows[] = {
        {"a hole in the middle splits", {0, 100}, {40, 60}, "[0,40)[60,100)"},
        {"the front and the back shrink", {0, 100}, {0, 10, 90, 100}, "[10,90)"},
        {"beyond the ends", {10, 20}, {0, 12, 18, 30}, "[12,18)"},
        {"across several ranges", {0, 10, 20, 30, 40, 50}, {5, 45}, "[0,5)[45,50)"},
        {"exactly one range", {0, 10, 20, 30}, {20, 30}, "[0,10)"},
        {"an empty removal", {0, 10}, {5, 5}, "[0,10)"},
        {"outside every range", {10, 20}, {20, 30, 0, 10}, "[10,20)"},
        {"touching ranges merge", {0, 10, 10, 20}, {}, "[0,20)"},
        {"overlapping ranges merge, others stay", {0, 5, 30, 40, 3, 12, 50, 60}, {}, "[0,12)[30,40)[50,60)"},
        {"a range over several", {0, 5, 10, 15, 20, 25, 2, 22}, {}, "[0,25)"},
        {"in front", {10, 20, 0, 5}, {}, "[0,5)[10,20)"},
    };
    for (const row& r : rows) {
        hs::missing_ranges m;
        for (size_t i = 0; i + 1 < r.added.size(); i += 2)
            m.add(r.added[i], r.added[i + 1]);
        // The removals run after all additions of a row, each taking two values as start and end.
        for (size_t i = 0; i + 1 < r.removed.size(); i += 2)
            m.remove(r.removed[i], r.removed[i + 1]);
        EXPECT_EQ(ranges_text(m), r.expected) << r.what;
    }
    // One byte at a time from the back leaves every other byte missing, then fills in.
    hs::missing_ranges m;
    m.add(0, 2000);
    // Removes 1999, 1997 and so on down to 1, which leaves the 1000 even offsets as ranges of one
    // byte, the worst case for the list. The counter is signed because it steps from 1 to -1 to
    // end the loop; an unsigned one would wrap to a huge value and go on.
    for (int32_t at = 1999; at > 0; at -= 2)
        m.remove(uint32_t(at), uint32_t(at) + 1);
    EXPECT_EQ(m.size(), 1000);
    for (uint32_t at = 0; at < 2000; at += 2)
        m.remove(at, at + 1);
    EXPECT_TRUE(m.empty());
}

// The window of a receiving side that has not received anything: message_seq 0 to 4.
hs::receive_window fresh_window()
{
    // Five numbers are accepted, from 0 up to but not including 5, as many as a flight has
    // entries.
    hs::receive_window w;
    w.reset(0, 5, true);
    return w;
}

// Puts the given fragments one after the other into the body of a single record, as a peer may do.
bytes joined(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Two kinds of mismatch are treated differently. A fragment whose header cannot be right ends the
// processing of the record, so a good fragment behind it is lost too. A fragment that is sound in
// itself but disagrees with the type or length already held by its slot is skipped, and the next
// one is read.
TEST(DtlsHandshakeTransport, FragmentsThatDoNotFitTheWindowOrTheirSlot)
{
    const bytes hello = handshake_message(ht::server_hello, 40, 1);
    const bytes other = handshake_message(ht::certificate, 40, 2);
    const bytes longer = handshake_message(ht::server_hello, 41, 3);
    using qor::test::dtls_fragment;
    struct row
    {
        const char* what;
        bytes record;
        bool taken;
        // The missing ranges of slot 0 afterwards, as start,end pairs; empty slot when null.
        std::vector<uint32_t> missing;
        // Needed next to the missing ranges, because these are empty both for a slot that holds
        // nothing and for a complete message.
        bool slot_empty;
    };
    const bytes first_half = dtls_fragment(hello, 0, 0, 20);
    bytes bad_offset = dtls_fragment(hello, 0, 0, 0);
    // Byte 8 is the lowest byte of the fragment offset. An offset of 41 lies beyond the 40-byte
    // body even though the fragment itself is empty.
    bad_offset[8] = 41;
    bytes too_long = dtls_fragment(hello, 0, 30, 10);
    // Byte 11 is the lowest byte of the fragment length. Offset 30 plus 11 bytes makes 41, one
    // more than the message has. In its row another fragment follows, so the record has enough
    // bytes and it is the message length that rules the fragment out.
    too_long[11] = 11;
    const bytes truncated(first_half.begin(), first_half.end() - 1);
    const row rows[] = {
        {"a fragment", first_half, true, {20, 40}, false},
        {"an empty body is complete at once",
         dtls_fragment(handshake_message(ht::server_hello_done, 0), 0, 0, 0),
         true,
         {},
         false},
        {"message_seq beyond the window stops the record",
         joined({dtls_fragment(hello, 5, 0, 20), first_half}),
         false,
         {},
         true},
        {"offset beyond the length stops the record", joined({bad_offset, first_half}), false, {}, true},
        {"a fragment longer than the message stops the record", joined({too_long, first_half}), false, {}, true},
        {"a fragment longer than the record", truncated, false, {}, true},
        {"an incomplete header", bytes(first_half.begin(), first_half.begin() + 11), false, {}, true},
        {"a second type for the slot is skipped, the next fragment is taken",
         joined({first_half, dtls_fragment(other, 0, 20, 20), dtls_fragment(hello, 0, 30, 10)}),
         true,
         {20, 30},
         false},
        {"a second length for the slot is skipped",
         joined({first_half, dtls_fragment(longer, 0, 20, 21)}),
         true,
         {20, 40},
         false},
        {"overlapping and repeated fragments",
         joined({dtls_fragment(hello, 0, 10, 20), dtls_fragment(hello, 0, 5, 10), dtls_fragment(hello, 0, 10, 20)}),
         true,
         {0, 5, 30, 40},
         false},
    };
    for (const row& r : rows) {
        hs::receive_window w = fresh_window();
        // The result tells whether the record contributed at least one fragment; skipped fragments
        // beside a good one do not make it false.
        EXPECT_EQ(w.add_fragments(plaintext(ct::handshake, r.record)), r.taken) << r.what;
        const hs::message_slot& slot = w.slot(0);
        EXPECT_EQ(slot.empty(), r.slot_empty) << r.what;
        std::vector<uint32_t> missing;
        for (int32_t i = 0; i < slot.missing.size(); ++i) {
            missing.push_back(slot.missing[i].start);
            missing.push_back(slot.missing[i].end);
        }
        EXPECT_EQ(missing, r.missing) << r.what;
    }
    // What arrived is in place, whatever the order.
    hs::receive_window w = fresh_window();
    // The first fragment to arrive carries epoch 7 and the second the default epoch. The slot
    // keeps the 7, so the epoch comes from the fragment that opened it. The two overlap in bytes
    // 20 to 24, which must not disturb the result.
    w.add_fragments(plaintext(ct::handshake, dtls_fragment(hello, 0, 20, 20), 7));
    w.add_fragments(plaintext(ct::handshake, dtls_fragment(hello, 0, 0, 25)));
    ASSERT_TRUE(w.slot(0).complete());
    // The slot holds the message in its TLS form, a 4-byte header and the body, without the DTLS
    // fields.
    EXPECT_EQ(to_bytes(w.slot(0).bytes), hello);
    EXPECT_EQ(w.slot(0).epoch, 7u);
}

// The length in a header is a claim that arrives before the bytes do. It is checked against a
// limit, with the limit itself still allowed, and the memory used must follow the bytes received
// and not the claim.
TEST(DtlsHandshakeTransport, MessagesClaimingMoreThanTheLimitAreDropped)
{
    const uint32_t limit = hs::receive_window::default_message_size_limit;
    EXPECT_EQ(limit, 256u * 1024u);
    struct row
    {
        uint32_t limit;
        uint32_t length;
        bool taken;
    };
    // Each limit is tried at its exact value and one above. The last row claims 0xFFFFFF bytes,
    // the largest length that the 24-bit field can express.
    for (const row& r : {row{limit, limit + 1, false}, row{limit, limit, true}, row{1000, 1001, false},
                         row{1000, 1000, true}, row{limit, 0xFFFFFF, false}}) {
        // A 100-byte fragment at the start of the claimed message, in every slot.
        bytes record;
        for (uint16_t seq = 0; seq < 5; ++seq) {
            // Builds the 12-byte header by hand: the type, the claimed length in 24 bits, the
            // message_seq in 16, offset 0 and a fragment length of 100. The body of 100 bytes
            // follows, so the fragment is well formed whatever length is claimed.
            bytes f = {uint8_t(ht::certificate), uint8_t(r.length >> 16), uint8_t(r.length >> 8), uint8_t(r.length)};
            f.insert(f.end(), {uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 0, 0, 100});
            f.insert(f.end(), 100, 0x5A);
            record.insert(record.end(), f.begin(), f.end());
        }
        hs::receive_window w = fresh_window();
        EXPECT_EQ(w.add_fragments(plaintext(ct::handshake, record), r.limit), r.taken) << r.length;
        for (int32_t i = 0; i < 5; ++i) {
            const hs::message_slot& slot = w.slot(i);
            EXPECT_EQ(slot.empty(), !r.taken) << r.length;
            // Nothing is allocated ahead of what arrived.
            EXPECT_LE(slot.bytes.capacity(), 1024) << r.length;
            // The 4-byte message header and the 100 bytes that came, even where the message claims
            // 262144.
            EXPECT_EQ(slot.bytes.size(), r.taken ? 104 : 0) << r.length;
        }
    }
    // The transport's limit is settable.
    second_generation p(tls::role::client, tls::transport_kind::dtls);
    EXPECT_EQ(p.dtls().message_size_limit(), limit);
    p.dtls().set_message_size_limit(10);
    // A body of 11 bytes is over the new limit of 10 and is dropped without using up message_seq
    // 0, so the 10-byte message with the same number is delivered next.
    p.receive(plaintext(ct::handshake, qor::test::dtls_fragment(handshake_message(ht::hello_request, 11), 0, 0, 11)));
    EXPECT_EQ(p.flights_woken, 0);
    p.receive(plaintext(ct::handshake, qor::test::dtls_fragment(handshake_message(ht::hello_request, 10), 0, 0, 10)));
    EXPECT_EQ(p.flights_woken, 1);
}

template <typename Generation>
class DtlsTransport : public ::testing::Test
{
};
using generations = ::testing::Types<first_generation, second_generation>;
// Runs each typed test below once per generation, with the struct as TypeParam, so both must show
// the same behaviour. This line has to stand before the first TYPED_TEST of the suite.
TYPED_TEST_SUITE(DtlsTransport, generations);

// The records of the flight as the transport sends them.
std::vector<bytes> fragment_bytes(const hs::flight& f)
{
    // Produces the expected bytes with the same fragment_flight that the DTLS cutting test checks
    // on its own. Epochs and content types are left out of the comparison.
    qor::array<tls::plaintext_record> records;
    hs::fragment_flight(f, records);
    std::vector<bytes> out;
    for (const tls::plaintext_record& r : records)
        out.push_back(to_bytes(r.fragment));
    return out;
}

std::vector<bytes> fragments_of(const std::vector<tls::plaintext_record>& records)
{
    std::vector<bytes> out;
    for (const tls::plaintext_record& r : records)
        out.push_back(to_bytes(r.fragment));
    return out;
}

// The flight is sent at once and again whenever the timer runs out, after 1, 2, 4, 8, 16 and 32
// seconds and then every 60. The sums of these delays are the expected times: 1, 3, 7, 15, 31, 63,
// 123 and 183 seconds.
TYPED_TEST(DtlsTransport, RetransmitsOnADoublingTimerUpToSixtySeconds)
{
    TypeParam p(tls::role::client, tls::transport_kind::dtls);
    std::vector<int64_t> sent_at;
    // The hook reads this at each wake-up. While it is true the queue is emptied at once, as by a
    // record layer that keeps up; the second half of the test turns it off.
    bool drain = true;
    p.on_records = [&] {
        // elapsed() counts nanoseconds; the division gives the milliseconds in which the timeouts
        // are expressed.
        sent_at.push_back(int64_t(p.clock.elapsed().count() / 1000000));
        if (drain)
            p.records_out().clear();
    };
    // A separate copy for the comparisons, because send() moves the flight it is given into the
    // queue.
    const hs::flight hello = make_flight({handshake_message(ht::client_hello, 2000, 1)});
    p.send(make_flight({handshake_message(ht::client_hello, 2000, 1)}));
    p.settle();
    ASSERT_EQ(sent_at.size(), 1u);
    // The 2000-byte body is cut into 1200 and 800. The records are kept after sending, since a
    // retransmission needs them again.
    EXPECT_EQ(p.dtls().stored_records().size(), 2);
    p.clock.advance(std::chrono::seconds(183));
    EXPECT_EQ(sent_at, (std::vector<int64_t>{0, 1000, 3000, 7000, 15000, 31000, 63000, 123000, 183000}));
    EXPECT_EQ(p.dtls().current_timeout(), 60000);

    // An expiry while records-out still holds records sends nothing, yet the timeout doubles.
    sent_at.clear();
    // Forgets the timers of the first half, so timer_delays() at the end lists only those asked
    // for after start().
    p.dispatcher->forget_posts();
    drain = false;
    p.transport().start();
    p.send(make_flight({handshake_message(ht::client_hello, 2000, 1)}));
    p.settle();
    ASSERT_EQ(sent_at.size(), 1u);
    // Empties the queue by hand, so the expiry one second later finds it free and sends. Those
    // records are then left lying, which blocks the expiry after it.
    EXPECT_EQ(fragments_of(take_records(p)), fragment_bytes(hello));
    p.clock.advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(sent_at.size(), 2u);
    p.clock.advance(std::chrono::milliseconds(2000));
    EXPECT_EQ(sent_at.size(), 2u);
    // current_timeout() is the delay that the next timer will get. The timers so far had 1000,
    // 2000 and 4000, and the last of them is running now.
    EXPECT_EQ(p.dtls().current_timeout(), 8000);
    take_records(p);
    p.clock.advance(std::chrono::milliseconds(4000));
    // The expiry at 186000 is absent because the queue was still full. The one at 190000 comes 4
    // seconds later and sends again, the queue having been emptied in between.
    EXPECT_EQ(sent_at, (std::vector<int64_t>{183000, 184000, 190000}));
    EXPECT_EQ(p.timer_delays(), (std::vector<int32_t>{1000, 2000, 4000, 8000}));
    EXPECT_EQ(fragments_of(take_records(p)), fragment_bytes(hello));

    // Application data from the peer ends it.
    p.transport().application_data_received();
    EXPECT_TRUE(p.dtls().stored_records().empty());
    // Longer than the 60-second cap, so a timer still running would have shown itself.
    p.clock.advance(std::chrono::seconds(100));
    EXPECT_EQ(sent_at.size(), 3u);
}

// A complete flight from the peer proves that ours arrived, so the stored records are dropped and
// the timer ends. If the peer repeats that flight, ours that followed was probably lost, and it is
// sent again at once without waiting for the timer.
TYPED_TEST(DtlsTransport, APeerFlightEndsRetransmissionAndARepeatedOneTriggersIt)
{
    TypeParam p(tls::role::client, tls::transport_kind::dtls);
    p.on_records = [&] { p.records_out().clear(); };
    p.send(make_flight({handshake_message(ht::client_hello, 60)}));
    p.settle();
    EXPECT_EQ(p.records_woken, 1);
    // The server's flight, fragments last first.
    const std::vector<bytes> server = {handshake_message(ht::server_hello, 70, 1),
                                       handshake_message(ht::certificate, 1500, 2),
                                       handshake_message(ht::server_hello_done, 0)};
    const hs::flight server_flight = make_flight(server);
    qor::array<tls::plaintext_record> server_records;
    hs::fragment_flight(server_flight, server_records);
    // The ServerHello takes 82 bytes of the first record and leaves room for 1118 bytes of the
    // Certificate. Its other 382 bytes and the ServerHelloDone share the second record.
    ASSERT_EQ(server_records.size(), 2);
    // Delivers the records in reverse order, so each use also exercises reassembly. settle() runs
    // what was posted but moves no time, so a wake-up after it comes from the repeated flight and
    // not from the timer.
    const auto receive_all = [&](int count) {
        for (int32_t i = count - 1; i >= 0; --i)
            p.receive(plaintext(ct::handshake, to_bytes(server_records[i].fragment)));
        p.settle();
    };
    receive_all(2);
    std::vector<hs::flight> flights = take_flights(p);
    ASSERT_EQ(flights.size(), 1u);
    EXPECT_EQ(qor::test::flight_view(flights[0]), qor::test::flight_view(server_flight));
    EXPECT_EQ(p.flights_woken, 1);
    EXPECT_TRUE(p.dtls().stored_records().empty());
    // The delivered numbers 0 to 2 move into the previous window, which watches for repetitions,
    // and the current window starts at 3 for the next flight.
    EXPECT_EQ(p.dtls().previous_window().next(), 0u);
    EXPECT_EQ(p.dtls().previous_window().end(), 3u);
    EXPECT_EQ(p.dtls().current_window().next(), 3u);
    // Several of the early timeouts would fall into these ten seconds, so an unchanged count shows
    // that the timer has ended.
    p.clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(p.records_woken, 1);

    // Our second flight; the server sends its flight again, as if ours were lost.
    hs::flight second = make_flight({handshake_message(ht::client_key_exchange, 66, 4)}, 1);
    second.push_back(0, 0, ct::change_cipher_spec, to_array({1}));
    second.push_back(2, 1, ct::handshake, to_array(handshake_message(ht::finished, 12, 5)));
    p.send(std::move(second));
    p.settle();
    EXPECT_EQ(p.records_woken, 2);
    receive_all(2);
    EXPECT_EQ(p.records_woken, 3);
    // Once per complete copy: a part of one does nothing, the rest of it completes a copy.
    p.receive(plaintext(ct::handshake, to_bytes(server_records[0].fragment)));
    p.settle();
    EXPECT_EQ(p.records_woken, 3);
    p.receive(plaintext(ct::handshake, to_bytes(server_records[1].fragment)));
    p.settle();
    EXPECT_EQ(p.records_woken, 4);
    receive_all(2);
    EXPECT_EQ(p.records_woken, 5);
    // A repeated flight only triggers our retransmission; it does not reach the state machine a
    // second time.
    EXPECT_TRUE(take_flights(p).empty());
    EXPECT_EQ(p.flights_woken, 1);
}

// A delivered flight normally becomes the previous window. A HelloRequest alone does not: the
// current window moves past it, while the previous one goes on watching the flight before it.
TYPED_TEST(DtlsTransport, ALoneHelloRequestKeepsThePreviousWindow)
{
    TypeParam p(tls::role::client, tls::transport_kind::dtls);
    const hs::flight verify = make_flight({handshake_message(ht::hello_verify_request, 20, 1)});
    for (const bytes& r : fragment_bytes(verify))
        p.receive(plaintext(ct::handshake, r));
    p.settle();
    EXPECT_EQ(p.dtls().previous_window().end(), 1u);
    const hs::flight request = make_flight({handshake_message(ht::hello_request, 0)}, 1);
    for (const bytes& r : fragment_bytes(request))
        p.receive(plaintext(ct::handshake, r));
    p.settle();
    std::vector<hs::flight> flights = take_flights(p);
    ASSERT_EQ(flights.size(), 2u);
    EXPECT_EQ(qor::test::flight_view(flights[1]), qor::test::flight_view(request));
    // Still the range of the HelloVerifyRequest, message_seq 0 only. The HelloRequest had number
    // 1, and the current window goes on from 2 with its five numbers, up to 7.
    EXPECT_EQ(p.dtls().previous_window().next(), 0u);
    EXPECT_EQ(p.dtls().previous_window().end(), 1u);
    EXPECT_EQ(p.dtls().current_window().next(), 2u);
    EXPECT_EQ(p.dtls().current_window().end(), 7u);
}

// A ChangeCipherSpec carries no message_seq, so its number cannot tell which flight it belongs to.
// Each window therefore accepts one at most, and it goes to a window that still does.
TYPED_TEST(DtlsTransport, ChangeCipherSpecsGoToTheWindowThatAcceptsOne)
{
    TypeParam p(tls::role::server, tls::transport_kind::dtls);
    p.on_records = [&] { p.records_out().clear(); };
    // Before anything the current window takes one; the server delivers it alone.
    p.receive(qor::test::change_cipher_spec());
    p.settle();
    std::vector<hs::flight> flights = take_flights(p);
    ASSERT_EQ(flights.size(), 1u);
    EXPECT_EQ(flights[0].content_type_of(0), ct::change_cipher_spec);
    // The flight just delivered contained a ChangeCipherSpec, so a further one counts as a
    // repetition and belongs to the previous window.
    EXPECT_FALSE(p.dtls().current_window().accepts_change_cipher_spec());
    EXPECT_TRUE(p.dtls().previous_window().accepts_change_cipher_spec());

    // Returns both windows to their first state, so the current one accepts a ChangeCipherSpec
    // again.
    p.transport().start();
    const hs::flight key_exchange = make_flight({handshake_message(ht::client_key_exchange, 66, 4)});
    for (const bytes& r : fragment_bytes(key_exchange))
        p.receive(plaintext(ct::handshake, r));
    p.settle();
    EXPECT_TRUE(take_flights(p).empty());
    p.receive(qor::test::change_cipher_spec());
    p.settle();
    flights = take_flights(p);
    ASSERT_EQ(flights.size(), 1u);
    EXPECT_EQ(flights[0].size(), 2);
    EXPECT_EQ(flights[0].content_type_of(1), ct::change_cipher_spec);
    // Our answer is stored; the client's flight again, its ChangeCipherSpec last, sends it once more.
    p.send(make_flight({handshake_message(ht::finished, 12)}, 1));
    p.settle();
    // The counts below are relative to this one, so that they do not depend on how many wake-ups
    // came before.
    const int sent = p.records_woken;
    for (const bytes& r : fragment_bytes(key_exchange))
        p.receive(plaintext(ct::handshake, r));
    p.settle();
    // The repeated ClientKeyExchange alone is not yet a full copy of the client's flight, so
    // nothing is sent until the ChangeCipherSpec completes it.
    EXPECT_EQ(p.records_woken, sent);
    p.receive(qor::test::change_cipher_spec());
    p.settle();
    EXPECT_EQ(p.records_woken, sent + 1);
    // No window takes a third.
    p.transport().reset();
    p.receive(qor::test::change_cipher_spec());
    p.receive(qor::test::change_cipher_spec());
    p.settle();
    EXPECT_EQ(take_flights(p).size(), 1u);
}

// Brings about state in several places, a stored flight, a grown timeout and a half-filled slot,
// and checks that it is gone after start(). The second pass calls reset() on the state that
// start() left.
TYPED_TEST(DtlsTransport, StartAndResetBeginAgain)
{
    TypeParam p(tls::role::client, tls::transport_kind::dtls);
    p.send(make_flight({handshake_message(ht::client_hello, 60)}));
    p.settle();
    p.clock.advance(std::chrono::milliseconds(1000));
    // The first 20 of 40 bytes: enough to occupy slot 0, not enough to deliver a flight, so the
    // retransmission goes on.
    p.receive(plaintext(ct::handshake, qor::test::dtls_fragment(handshake_message(ht::server_hello, 40), 0, 0, 20)));
    p.settle();
    EXPECT_FALSE(p.dtls().current_window().slot(0).empty());
    // One expiry has passed: the timers had 1000 and 2000, and the next will have 4000.
    EXPECT_EQ(p.dtls().current_timeout(), 4000);
    for (int reset = 0; reset < 2; ++reset) {
        if (reset)
            p.transport().reset();
        else
            p.transport().start();
        EXPECT_TRUE(p.dtls().stored_records().empty());
        EXPECT_EQ(p.dtls().current_timeout(), 1000);
        EXPECT_TRUE(p.dtls().current_window().slot(0).empty());
        EXPECT_EQ(p.dtls().current_window().end(), 5u);
        // An end of 0 makes the previous window empty, so at the start nothing can be taken for a
        // repetition.
        EXPECT_EQ(p.dtls().previous_window().end(), 0u);
        const int sent = p.records_woken;
        p.clock.advance(std::chrono::seconds(10));
        EXPECT_EQ(p.records_woken, sent);
    }
}
// The peer's flights of a random handshake for the receiving role, each as the flight that must be delivered.
std::vector<hs::flight> random_handshake(std::mt19937& random, tls::role receiver)
{
    const auto chance = [&](int percent) { return int(random() % 100) < percent; };
    // Most bodies stay below 300 bytes and 15 in 100 reach up to 4999, so messages that share
    // records and messages that span several both occur.
    const auto body = [&] { return chance(15) ? uint32_t(random() % 5000) : uint32_t(random() % 300); };
    std::vector<hs::flight> flights;
    // Counts on through the flights, as message_seq does in a real handshake. A ChangeCipherSpec
    // does not raise it.
    uint32_t seq = 0;
    // The ChangeCipherSpec comes before a lone Finished and after any other messages.
    const auto add = [&](std::vector<ht> types, bool change_cipher_spec) {
        hs::flight f;
        const bool before = types.front() == ht::finished;
        if (change_cipher_spec && before)
            f.push_back(0, 0, ct::change_cipher_spec, to_array({1}));
        for (ht t : types)
            f.push_back(seq++, t == ht::finished ? 1 : 0, ct::handshake,
                        to_array(handshake_message(t, t == ht::finished ? 12 : body(), uint8_t(random()))));
        if (change_cipher_spec && !before)
            f.push_back(0, 0, ct::change_cipher_spec, to_array({1}));
        flights.push_back(std::move(f));
    };
    if (receiver == tls::role::client) {
        if (chance(50))
            add({ht::hello_verify_request}, false);
        std::vector<ht> first = {ht::server_hello};
        // The optional messages are tried in the one order that the client accepts; swapped, they
        // would release the ServerHello alone. With all three the flight has five messages, which
        // is as many as it can hold.
        for (ht optional : {ht::certificate, ht::server_key_exchange, ht::certificate_request})
            if (chance(60))
                first.push_back(optional);
        first.push_back(ht::server_hello_done);
        add(first, false);
        if (chance(30))
            add({ht::hello_request}, false);
        add({ht::finished}, true);
    } else {
        add({ht::client_hello}, false);
        if (chance(50))
            add({ht::client_hello}, false);
        const bool certificate = chance(50);
        std::vector<ht> second;
        if (certificate)
            second.push_back(ht::certificate);
        second.push_back(ht::client_key_exchange);
        // A CertificateVerify is generated only together with a Certificate, although
        // next_flight_shape would accept it without one.
        if (certificate && chance(70))
            second.push_back(ht::certificate_verify);
        add(second, true);
        add({ht::finished}, false);
    }
    return flights;
}

// The records of a flight as a lossy, reordering network delivers them: each message in pieces of random
// sizes that overlap, some twice, shuffled and packed a few to a record; the ChangeCipherSpec anywhere for a
// client, after the messages for a server (one that overtakes a CertificateVerify would end the flight early).
std::vector<tls::plaintext_record> scrambled(std::mt19937& random, const hs::flight& f, tls::role receiver)
{
    // The epoch is kept beside the bytes because a record has one epoch, and the packing below
    // must not mix two.
    struct piece
    {
        uint32_t epoch;
        bytes fragment;
    };
    std::vector<piece> pieces;
    bool change_cipher_spec = false;
    for (const hs::flight::entry& e : f) {
        if (e.record.type == ct::change_cipher_spec) {
            change_cipher_spec = true;
            continue;
        }
        const bytes message = to_bytes(e.record.fragment);
        const uint32_t length = uint32_t(message.size() - 4);
        uint32_t at = 0;
        // The body runs at least once, so that a message without a body still gives one piece of
        // length zero; a plain while loop would lose a ServerHelloDone.
        do {
            // Each step covers 1 to 700 new bytes. start may reach up to 49 bytes back and stop up
            // to 49 bytes ahead, both kept inside the message. With at 700 and end 1000, for
            // instance, the piece may run from 680 to 1010.
            const uint32_t end = std::min(length, at + 1 + uint32_t(random() % 700));
            const uint32_t start = at - std::min(at, uint32_t(random() % 3 == 0 ? random() % 50 : 0));
            const uint32_t stop = std::min(length, end + uint32_t(random() % 4 == 0 ? random() % 50 : 0));
            pieces.push_back(
                {e.record.epoch, qor::test::dtls_fragment(message, uint16_t(e.message_seq), start, stop - start)});
            if (random() % 5 == 0)
                pieces.push_back(pieces.back());
            // Goes on from end and not from stop, so the bytes sent ahead are sent again, which
            // makes the overlap. No byte is left out, because start is never above at.
            at = end;
        } while (at < length);
    }
    std::shuffle(pieces.begin(), pieces.end(), random);
    std::vector<tls::plaintext_record> out;
    for (size_t i = 0; i < pieces.size();) {
        tls::plaintext_record r = plaintext(ct::handshake, {}, pieces[i].epoch);
        // Takes one to three pieces while the epoch stays the same. The first piece always matches
        // the epoch it gave to the record, so each record gets at least one and the outer loop
        // moves on.
        for (size_t n = 1 + random() % 3; n > 0 && i < pieces.size() && pieces[i].epoch == r.epoch; --n, ++i)
            r.fragment.append(qor::test::view(pieces[i].fragment));
        out.push_back(std::move(r));
    }
    if (change_cipher_spec) {
        // The upper bound is size() + 1 because the position behind the last record is allowed
        // too.
        const size_t at = receiver == tls::role::client ? random() % (out.size() + 1) : out.size();
        out.insert(out.begin() + long(at), qor::test::change_cipher_spec());
    }
    return out;
}

TYPED_TEST(DtlsTransport, AnyFragmentationOrderOrRepetitionDeliversTheFlightsInOrder)
{
    // A seed from the environment repeats a failed run. Text that is not a number makes std::stoul
    // throw, which fails the test instead of running it with another seed.
    const char* given = std::getenv("QOR_HANDSHAKE_SEED");
    const uint32_t seed = given != nullptr ? uint32_t(std::stoul(given)) : std::random_device()();
    std::cout << "handshake property seed " << seed << " (QOR_HANDSHAKE_SEED repeats it)" << std::endl;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 200; ++round) {
        // Even rounds test a client and odd rounds a server, 100 of each, each with a new
        // pipeline. The test sends no flight of its own, so repeated peer flights find nothing to
        // retransmit.
        const tls::role receiver = round % 2 ? tls::role::server : tls::role::client;
        TypeParam p(receiver, tls::transport_kind::dtls);
        const std::vector<hs::flight> flights = random_handshake(random, receiver);
        std::vector<tls::plaintext_record> earlier;
        hs::message_log log(tls::transport_kind::dtls);
        bytes whole;
        for (size_t i = 0; i < flights.size(); ++i) {
            std::vector<tls::plaintext_record> records = scrambled(random, flights[i], receiver);
            // The peer retransmits the flight before this one meanwhile.
            for (const tls::plaintext_record& r : earlier)
                if (random() % 3 == 0)
                    records.insert(records.begin() + long(random() % (records.size() + 1)),
                                   plaintext(r.type, to_bytes(r.fragment), r.epoch));
            for (tls::plaintext_record& r : records) {
                p.receive(plaintext(r.type, to_bytes(r.fragment), r.epoch));
                // Settles after each record, so the first generation also handles them one at a
                // time and a flight delivered too early would show up as an extra one.
                p.settle();
            }
            std::vector<hs::flight> delivered = take_flights(p);
            ASSERT_EQ(delivered.size(), 1u) << "round " << round << " flight " << i;
            ASSERT_EQ(qor::test::flight_view(delivered[0]), qor::test::flight_view(flights[i]))
                << "round " << round << " flight " << i;
            for (const hs::flight::entry& e : delivered[0]) {
                if (e.record.type != ct::handshake)
                    continue;
                // Only what the transport delivered goes into the log, so the hash check at the
                // end covers reassembly and logging together.
                log.add(e);
                const bytes m = to_bytes(e.record.fragment);
                const bytes unfragmented =
                    qor::test::dtls_fragment(m, uint16_t(e.message_seq), 0, uint32_t(m.size() - 4));
                whole.insert(whole.end(), unfragmented.begin(), unfragmented.end());
            }
            // Cuts the same flight anew, so the repetition has other fragment boundaries and
            // another order than the first sending.
            earlier = scrambled(random, flights[i], receiver);
        }
        // The log hashes reassembled messages as if each had come whole.
        qor::hash::computer hash(qor::hash::computer::sha256);
        log.feed(hash);
        const qor::array_const_ref<unsigned char> digest = hash.finish();
        // One hash covers the messages of the whole round, so a wrong byte, number or order in a
        // single one makes it differ.
        EXPECT_EQ(bytes(digest.begin(), digest.end()), openssl_digest(EVP_sha256(), whole)) << "round " << round;
    }
}
} // namespace
