// The record layers: framing and header limits, the version lock, ChangeCipherSpec and epochs, DTLS datagrams,
// the failure path, the pipes' finished flags, and the first-generation layer's posted hand-over.
#include "core/qor_callback.h"
#include "core/qor_message_loop.h"
#include "tls/qor_protocol_tls_record.h"
#include "tls/qor_protocol_tls_record2.h"

#include "qor_test_dispatcher.h"
#include "qor_test_tls_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace tls = qor::protocol::tls;
using qor::test::bytes;
using qor::test::plain_record;
using qor::test::suite_parameters;
using qor::test::to_array;
using qor::test::to_bytes;
using ad = tls::alert_description;
using ct = tls::content_type;
using state = tls::record_state;

// Takes the left operand by value, so that a chain such as hello + ccs + finished grows one
// buffer. The tests use it to put several records into one chunk or datagram.
bytes operator+(bytes a, const bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A TLS record in the clear.
bytes clear_record(ct type, uint8_t major, uint8_t minor, const bytes& fragment)
{
    // The length is written high byte first: a fragment of 300 bytes gives 01 2C. Nothing checks
    // the size, so the tests can also build lengths over the limit.
    return bytes{uint8_t(type), major, minor, uint8_t(fragment.size() >> 8), uint8_t(fragment.size())} + fragment;
}

// A record protected by a peer's connection state.
bytes peer_record(tls::connection_state& peer, ct type, tls::protocol_version wire, const bytes& fragment)
{
    // Each call moves the peer's sequence number on, so on a stream the records must reach the
    // layer in the order in which they were made.
    qor::array<unsigned char> r = plain_record(type, wire, fragment);
    EXPECT_EQ(peer.protect(r), tls::no_alert);
    return to_bytes(r);
}

// The reverse of the function above: checks what the layer wrote by opening it as the peer. It too
// must see protected stream records in their order on the wire.
bytes opened_by(tls::connection_state& peer, const bytes& wire)
{
    qor::array<unsigned char> r = to_array(wire);
    EXPECT_EQ(peer.unprotect(r), tls::no_alert);
    return to_bytes(r);
}

// Only the four-byte handshake header, type 2 and length 0. That is enough for the layer, which
// locks its version on the message type.
const bytes server_hello = {2, 0, 0, 0};

// A second-generation layer between the test's pipes.
struct layer2
{
    // The two pipes are declared before the layer because it is constructed with them and members
    // are initialized in that order; they are also destroyed after it.
    qor::pipe<tls::plaintext_record> incoming;
    qor::pipe<qor::array<unsigned char>> wire;
    tls::record2 layer;
    // Counts notifications, not records: one call may announce several records.
    int incoming_calls = 0;
    int wire_calls = 0;

    explicit layer2(tls::transport_kind kind, tls::role role = tls::role::client)
        : layer(role, kind, nullptr, incoming, wire)
    {
        // The consumers are set before start, so that no notification goes uncounted.
        incoming.set_consumer([this] { ++incoming_calls; });
        wire.set_consumer([this] { ++wire_calls; });
        // DTLS 1.0 corresponds to TLS 1.1, so 1.1 is the lowest version that makes sense for
        // datagrams. It goes out as FE FF.
        layer.start(kind == tls::transport_kind::dtls ? tls::tls_1_1 : tls::tls_1_0, tls::tls_1_2);
    }

    // Pushing only queues the chunk; the notify makes the layer process it, and within that call.
    // The tests can therefore look at the results right after receive returns.
    void receive(const bytes& chunk)
    {
        layer.raw_input().push(to_array(chunk));
        layer.raw_input().notify();
    }
    // The caller names the epoch, so that a test can also ask for one the layer has no state for.
    void send(ct type, const bytes& fragment, uint32_t epoch)
    {
        tls::plaintext_record r;
        r.epoch = epoch;
        r.type = type;
        r.fragment = to_array(fragment);
        layer.outgoing().push(std::move(r));
        layer.outgoing().notify();
    }
    // Empties the pipe, so each call returns just what was written since the last one. An empty
    // result proves that nothing was sent in between.
    std::vector<bytes> sent()
    {
        std::vector<bytes> out;
        while (!wire.empty())
            out.push_back(to_bytes(wire.take()));
        return out;
    }
    // Also drains its pipe: records seen by one check don't count in the next.
    std::vector<tls::plaintext_record> received()
    {
        std::vector<tls::plaintext_record> out;
        while (!incoming.empty())
            out.push_back(incoming.take());
        return out;
    }
    // The one error entry: its alert code and note.
    std::pair<int32_t, std::string> error() const
    {
        // The expectation reports a wrong count but doesn't stop the test, so the check after it
        // keeps the index below from reading an entry that isn't there.
        EXPECT_EQ(layer.errors().size(), 1);
        if (layer.errors().size() != 1)
            return {};
        const qor::error_stack::entry& e = layer.errors()[0];
        // Domains are compared by address. The code alone would not tell an alert from an equal
        // number in another error domain.
        EXPECT_EQ(e.error.domain, &ad::domain());
        return {e.error.code, std::string(e.text.data(), size_t(e.text.size()))};
    }
};

TEST(TlsRecordLayer, HeaderLimitsAndTheVersionLockOfAStream)
{
    struct row
    {
        const char* what;
        std::vector<bytes> records;
        // Records delivered, then the alert the layer failed with (0 for none).
        size_t delivered;
        // The enumerators of the alerts convert to their wire numbers, which are also the codes in
        // the error entry.
        int alert;
    };
    // 18432 is 2^14 + 2048, the largest protected fragment TLS 1.2 allows. The rows show that the
    // layer applies this bound to clear records too, and that one byte more is refused.
    const bytes largest(18432, 7);
    const bytes too_large(18433, 7);
    // Before a ServerHello the layer accepts even 03 00, below its own minimum of 03 01, and
    // refuses only what is above 03 03. After a ServerHello a client wants exactly that version:
    // 03 03 is then refused although it is within the configured range.
    const row rows[] = {
        {"a length of 18432", {clear_record(ct::application_data, 3, 3, largest)}, 1, 0},
        {"a length of 18433", {clear_record(ct::application_data, 3, 3, too_large)}, 0, ad::decode_error},
        {"03 00 before the ServerHello", {clear_record(ct::handshake, 3, 0, {1})}, 1, 0},
        {"above the maximum", {clear_record(ct::handshake, 3, 4, {1})}, 0, ad::protocol_version},
        {"03 03 after a ServerHello of 03 02",
         {clear_record(ct::handshake, 3, 2, server_hello), clear_record(ct::handshake, 3, 3, {1})},
         1,
         ad::protocol_version},
        {"03 02 after a ServerHello of 03 02",
         {clear_record(ct::handshake, 3, 2, server_hello), clear_record(ct::handshake, 3, 2, {1})},
         2,
         0},
    };
    for (const row& r : rows) {
        // A new layer for each row, since a version lock or a failure would carry over to the
        // next.
        layer2 l(tls::transport_kind::tls);
        for (const bytes& record : r.records)
            l.receive(record);
        // Records delivered before the failure stay in the pipe; only the offending one is
        // missing.
        EXPECT_EQ(l.received().size(), r.delivered) << r.what;
        if (r.alert == 0) {
            EXPECT_EQ(l.layer.state(), state::open) << r.what;
            continue;
        }
        EXPECT_EQ(l.layer.state(), state::failed) << r.what;
        EXPECT_EQ(l.error().first, r.alert) << r.what;
        // The alert goes out in the clear with the record version: the minimum until a ServerHello locked it.
        const tls::protocol_version v = l.layer.record_version();
        // The fragment is level 2 (fatal) and the alert number. Comparing the whole list also
        // proves that exactly one record went out.
        EXPECT_EQ(l.sent(), std::vector<bytes>{clear_record(ct::alert, v.major, v.minor, {2, uint8_t(r.alert)})})
            << r.what;
    }

    // Only a client locks: a server keeps accepting what is at most its maximum.
    layer2 server(tls::transport_kind::tls, tls::role::server);
    // The same two messages with rising versions that would fail a client.
    server.receive(clear_record(ct::handshake, 3, 2, server_hello) + clear_record(ct::handshake, 3, 3, {1}));
    EXPECT_EQ(server.received().size(), 2u);
    EXPECT_FALSE(server.layer.version_locked());
}

TEST(TlsRecordLayer, TheFirstRecordCarriesTheMinimumVersionAndRecordsSplitAnywhere)
{
    layer2 l(tls::transport_kind::tls);
    // The maximum is 1.2, yet the header says 03 01: until a version is fixed the layer writes its
    // minimum.
    l.send(ct::handshake, {1, 2, 3}, l.layer.write_epoch());
    EXPECT_EQ(l.sent(), std::vector<bytes>{clear_record(ct::handshake, 3, 1, {1, 2, 3})});

    // Three records cut into chunks of every size arrive whole and in order.
    const bytes stream = clear_record(ct::handshake, 3, 3, server_hello) +
                         clear_record(ct::application_data, 3, 3, {9}) +
                         clear_record(ct::application_data, 3, 3, bytes(300, 4));
    // The header has five bytes, so cuts of 1 to 7 fall inside headers, on their borders and
    // inside fragments. The stream is 9 + 6 + 305 = 320 bytes; with a cut of 7 it arrives in 46
    // chunks, the last of 5 bytes.
    for (size_t cut = 1; cut < 8; ++cut) {
        layer2 split(tls::transport_kind::tls);
        for (size_t i = 0; i < stream.size(); i += cut)
            split.receive(bytes(stream.begin() + long(i), stream.begin() + long(std::min(stream.size(), i + cut))));
        const std::vector<tls::plaintext_record> got = split.received();
        // An assertion and not an expectation, because the lines below index the list.
        ASSERT_EQ(got.size(), 3u) << cut;
        EXPECT_EQ(got[2].fragment.size(), 300);
        EXPECT_EQ(got[1].type, ct::application_data);
        EXPECT_EQ(got[0].handshake(), tls::handshake_type::server_hello);
    }
}

TEST(TlsRecordLayer, AChangeCipherSpecBeforeTheKeysPausesInputAndBothSidesSwitchEpochs)
{
    const tls::security_parameters keys = suite_parameters(0x002F, tls::tls_1_2);
    // The other end of the connection: a server's state with the same parameters and epoch 1, so
    // that it protects what the client layer must open and opens what the layer protects.
    tls::connection_state peer(tls::role::server, tls::transport_kind::tls, tls::tls_1_2, 1, keys);
    layer2 l(tls::transport_kind::tls);

    // All in one chunk: the ServerHello, its ChangeCipherSpec, then two records under the new keys.
    const bytes finished = peer_record(peer, ct::handshake, tls::tls_1_2, {20, 0, 0, 1, 5});
    // Made after the Finished because it follows it on the wire; the peer's state gives the two
    // records consecutive sequence numbers.
    const bytes data = peer_record(peer, ct::application_data, tls::tls_1_2, {6, 7});
    l.receive(clear_record(ct::handshake, 3, 3, server_hello) + clear_record(ct::change_cipher_spec, 3, 3, {1}) +
              finished + data);
    std::vector<tls::plaintext_record> got = l.received();
    // The ServerHello and the ChangeCipherSpec, which is delivered like any record and with the
    // epoch it arrived in. The bytes behind it stay in the layer, as there are no keys for them
    // yet.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].type, ct::change_cipher_spec);
    EXPECT_EQ(got[1].epoch, 0u);

    // Setting the keys also resumes the paused input: the two held records are opened and
    // delivered before the call returns, without another notify.
    l.layer.set_pending_security_parameters(keys);
    got = l.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].epoch, 1u);
    EXPECT_EQ(to_bytes(got[0].fragment), (bytes{20, 0, 0, 1, 5}));
    EXPECT_EQ(to_bytes(got[1].fragment), (bytes{6, 7}));
    // Reading switched; writing has not yet, so the epoch waits for our ChangeCipherSpec.
    EXPECT_EQ(l.layer.epoch(), 0u);
    EXPECT_EQ(l.layer.write_epoch(), 0u);

    // Our ChangeCipherSpec still goes out in the clear under epoch 0. Sending it is what switches
    // the writing side, and with reading already switched the epoch becomes 1.
    l.send(ct::change_cipher_spec, {1}, l.layer.write_epoch());
    EXPECT_EQ(l.layer.epoch(), 1u);
    EXPECT_EQ(l.layer.write_epoch(), 1u);
    l.send(ct::handshake, {20, 0, 0, 0}, l.layer.write_epoch());
    const std::vector<bytes> sent = l.sent();
    // Two entries are needed: the clear ChangeCipherSpec, then the protected record that the peer
    // opens as its first of the new epoch.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], clear_record(ct::change_cipher_spec, 3, 3, {1}));
    EXPECT_EQ(opened_by(peer, sent[1]), clear_record(ct::handshake, 3, 3, {20, 0, 0, 0}));

    // A record that does not open fails the connection with the state's alert, sent under the new keys.
    bytes tampered = peer_record(peer, ct::application_data, tls::tls_1_2, {1, 2, 3});
    // A single flipped bit at the end of the record is enough to make it fail.
    tampered.back() ^= 1;
    l.receive(tampered);
    EXPECT_EQ(l.layer.state(), state::failed);
    EXPECT_EQ(l.error().first, ad::bad_record_mac);
    const std::vector<bytes> alert = l.sent();
    ASSERT_EQ(alert.size(), 1u);
    // The writing side still works after the reading side failed, so the peer can open the alert:
    // fatal, number 20 for a bad record MAC.
    EXPECT_EQ(opened_by(peer, alert[0]), clear_record(ct::alert, 3, 3, {2, 20}));
}

TEST(TlsRecordLayer, AfterAFatalAlertNothingMoreIsSentOrDelivered)
{
    layer2 l(tls::transport_kind::tls);
    // An outgoing record of an epoch without a state.
    l.send(ct::handshake, {1}, 5);
    // Only epoch 0 exists here, so epoch 5 has no state to protect the record. The record is not
    // sent; the one thing on the wire is the alert with number 80.
    EXPECT_EQ(l.layer.state(), state::failed);
    EXPECT_EQ(l.error().first, ad::internal_error);
    EXPECT_EQ(l.sent(), std::vector<bytes>{clear_record(ct::alert, 3, 1, {2, 80})});

    // Epoch 0 has a state, so it is the failure that stops this record and not its epoch.
    l.send(ct::application_data, {1}, 0);
    l.receive(clear_record(ct::handshake, 3, 1, {1}));
    EXPECT_TRUE(l.sent().empty());
    EXPECT_TRUE(l.received().empty());
    // Outgoing records are taken and discarded after the failure, so the pipe doesn't fill up.
    EXPECT_TRUE(l.layer.outgoing().empty());
    l.layer.fail(tls::alert{2, ad::handshake_failure}, QOR_LOCATION, "again");
    // A second failure adds no entry: the first cause stays the only one reported.
    EXPECT_EQ(l.layer.errors().size(), 1);

    // Close and start give a fresh layer.
    l.layer.close();
    // Close returns to idle and clears the errors, but the layer works again only after the next
    // start.
    EXPECT_EQ(l.layer.state(), state::idle);
    EXPECT_TRUE(l.layer.errors().empty());
    l.layer.start(tls::tls_1_0, tls::tls_1_2);
    l.send(ct::handshake, {1}, 0);
    // The record that follows start goes out normally, so nothing of the failed state is left.
    EXPECT_EQ(l.sent().size(), 1u);
}

TEST(TlsRecordLayer, DatagramsDeliverWhatOpensAndDropTheRestSilently)
{
    const tls::security_parameters none;
    const tls::security_parameters keys = suite_parameters(0xC02F, tls::tls_1_2);
    // With default parameters and epoch 0 this state adds no protection, only the 13-byte DTLS
    // header with a running sequence number.
    tls::connection_state peer0(tls::role::server, tls::transport_kind::dtls, tls::tls_1_2, 0, none);
    tls::connection_state peer2(tls::role::server, tls::transport_kind::dtls, tls::tls_1_2, 2, keys);
    const tls::protocol_version wire = tls::dtls_1_2;
    const bytes first = peer_record(peer0, ct::handshake, wire, server_hello);
    const bytes second = peer_record(peer0, ct::handshake, wire, {11, 0, 0, 0});
    // Two epochs ahead of the layer, which starts at 0.
    const bytes far_epoch = peer_record(peer2, ct::handshake, wire, {12, 0, 0, 0});
    bytes oversized = peer_record(peer0, ct::handshake, wire, {1});
    // Bytes 11 and 12 are the length field, after type (1), version (2), epoch (2) and sequence
    // (6). 0x4801 is 18433, one above the limit.
    oversized[11] = 0x48;
    oversized[12] = 0x01;

    struct row
    {
        const char* what;
        std::vector<bytes> datagrams;
        size_t delivered;
    };
    // A length that can't be believed hides where the next record starts, so the rest of that
    // datagram is dropped, while the next datagram is read as usual. The replay is delivered
    // twice, so this layer doesn't filter duplicates in epoch 0. DTLS versions count downwards,
    // which makes FE FC higher than the maximum FE FD.
    const row rows[] = {
        {"two records in one datagram", {first + second}, 2},
        {"a record and a truncated second", {first + bytes(second.begin(), second.end() - 1)}, 1},
        {"a record and a cut header", {first + bytes(second.begin(), second.begin() + 10)}, 1},
        {"epoch + 2", {far_epoch, second}, 1},
        {"a replay", {first, first}, 2},
        {"a length above the limit, then a record", {oversized + first, second}, 1},
        {"a version above the maximum", {bytes{22, 0xFE, 0xFC} + bytes(first.begin() + 3, first.end())}, 0},
    };
    for (const row& r : rows) {
        layer2 l(tls::transport_kind::dtls);
        for (const bytes& d : r.datagrams)
            l.receive(d);
        EXPECT_EQ(l.received().size(), r.delivered) << r.what;
        // Unlike a stream, a bad datagram neither fails the connection nor causes an alert.
        EXPECT_EQ(l.layer.state(), state::open) << r.what;
        EXPECT_TRUE(l.sent().empty()) << r.what;
    }

    // The DTLS form of the first record after start: minimum version, epoch 0, sequence 0.
    layer2 l(tls::transport_kind::dtls);
    l.send(ct::handshake, {1}, 0);
    // Type 22, version FE FF, eight zero bytes for epoch and sequence, the length 00 01 and the
    // one byte of content.
    const bytes expected = {22, 0xFE, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
    EXPECT_EQ(l.sent(), std::vector<bytes>{expected});
}

TEST(TlsRecordLayer, DatagramEpochsKeepThePreviousStateAfterTheSwitch)
{
    const tls::security_parameters none;
    const tls::security_parameters keys = suite_parameters(0xC02F, tls::tls_1_2);
    // Two states for one peer: a DTLS sender can still repeat records of epoch 0 after it has
    // moved to epoch 1.
    tls::connection_state peer0(tls::role::server, tls::transport_kind::dtls, tls::tls_1_2, 0, none);
    tls::connection_state peer1(tls::role::server, tls::transport_kind::dtls, tls::tls_1_2, 1, keys);
    layer2 l(tls::transport_kind::dtls);
    // No ServerHello passes through this layer, so the test sets the version itself, before
    // handing over the keys that are used with it.
    l.layer.set_version(tls::tls_1_2);
    l.layer.set_pending_security_parameters(keys);
    // A record of the next epoch opens with the pending keys before any switch.
    l.receive(peer_record(peer1, ct::handshake, tls::dtls_1_2, {20, 0, 0, 0}));
    l.send(ct::change_cipher_spec, {1}, 0);
    l.receive(peer_record(peer0, ct::change_cipher_spec, tls::dtls_1_2, {1}));
    // Both directions have switched by now: writing with our ChangeCipherSpec, reading with the
    // peer's.
    EXPECT_EQ(l.layer.epoch(), 1u);
    // A retransmission of epoch 0 still opens.
    l.receive(peer_record(peer0, ct::handshake, tls::dtls_1_2, {14, 0, 0, 0}));
    const std::vector<tls::plaintext_record> got = l.received();
    // In order of arrival: the early record of epoch 1, the ChangeCipherSpec and the repeated
    // record of epoch 0. Datagram records are delivered as they open, not sorted by epoch.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].epoch, 1u);
    EXPECT_EQ(got[2].epoch, 0u);
}

TEST(TlsRecordLayer, DatagramRecordsOfTheNextEpochWaitForItsKeys)
{
    const tls::security_parameters none;
    const tls::security_parameters keys = suite_parameters(0xC02F, tls::tls_1_2);
    tls::connection_state peer0(tls::role::server, tls::transport_kind::dtls, tls::tls_1_2, 0, none);
    tls::connection_state peer1(tls::role::server, tls::transport_kind::dtls, tls::tls_1_2, 1, keys);
    tls::security_parameters other = keys;
    // One changed bit of the master secret gives entirely different keys, so records of this state
    // claim epoch 1 but can't be opened by the layer.
    other.master_secret[0] ^= 1;
    tls::connection_state stranger1(tls::role::server, tls::transport_kind::dtls, tls::tls_1_2, 1, other);
    tls::connection_state peer2(tls::role::server, tls::transport_kind::dtls, tls::tls_1_2, 2, keys);
    layer2 l(tls::transport_kind::dtls);
    l.layer.set_version(tls::tls_1_2);
    // The peer's ChangeCipherSpec and Finished in one datagram, with a record no key opens and one of
    // epoch + 2, while our keys are still being computed.
    l.receive(peer_record(peer0, ct::change_cipher_spec, tls::dtls_1_2, {1}) +
              peer_record(stranger1, ct::handshake, tls::dtls_1_2, {20, 0, 0, 1}) +
              peer_record(peer1, ct::handshake, tls::dtls_1_2, {20, 0, 0, 0}) +
              peer_record(peer2, ct::handshake, tls::dtls_1_2, {20, 0, 0, 2}));
    std::vector<tls::plaintext_record> got = l.received();
    // The ChangeCipherSpec doesn't pause a datagram transport as it does a stream. The layer goes
    // on through the datagram but delivers nothing from the later epochs.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, ct::change_cipher_spec);
    // A datagram before the keys leaves the held record waiting.
    l.receive(peer_record(peer0, ct::handshake, tls::dtls_1_2, {14, 0, 0, 0}));
    got = l.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].epoch, 0u);
    // Remembered so that the next check sees only the notifications caused by the keys.
    const int calls = l.incoming_calls;
    l.layer.set_pending_security_parameters(keys);
    // One notification for the single record that opens. The stranger's record is tried and
    // dropped without a sign.
    EXPECT_EQ(l.incoming_calls, calls + 1);
    got = l.received();
    // The record of epoch + 2 doesn't appear either: only the next epoch is held.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].epoch, 1u);
    EXPECT_EQ(to_bytes(got[0].fragment), (bytes{20, 0, 0, 0}));
    EXPECT_EQ(l.layer.state(), state::open);
    EXPECT_TRUE(l.sent().empty());
    // Held once: a later datagram brings nothing again.
    l.receive(peer_record(peer1, ct::handshake, tls::dtls_1_2, {14, 0, 0, 0}));
    // Just the new record. Had the held one stayed in the layer, there would be two.
    EXPECT_EQ(l.received().size(), 1u);
}

TEST(TlsRecordLayer, PipesCarryTheirFinishedFlags)
{
    {
        layer2 l(tls::transport_kind::tls);
        // Three of the five header bytes, so the stream ends in the middle of a record.
        l.receive({22, 3, 1});
        l.layer.raw_input().set_finished(true);
        l.layer.raw_input().notify();
        EXPECT_EQ(l.layer.state(), state::failed);
        EXPECT_EQ(l.error(), std::make_pair(int32_t(ad::decode_error), std::string("Unexpected end of stream")));
        // The consumer isn't told of a regular end, which lets it tell a cut stream from a
        // finished one.
        EXPECT_FALSE(l.incoming.finished());
    }
    {
        layer2 l(tls::transport_kind::tls);
        l.receive(clear_record(ct::handshake, 3, 1, {1}));
        const int calls = l.incoming_calls;
        l.layer.raw_input().set_finished(true);
        l.layer.raw_input().notify();
        EXPECT_TRUE(l.incoming.finished());
        // The end alone is worth a notification, although no record comes with it.
        EXPECT_EQ(l.incoming_calls, calls + 1);
        EXPECT_EQ(l.layer.state(), state::open);
    }
    {
        layer2 l(tls::transport_kind::dtls);
        // Datagrams have no partial record to wait for, so the flag passes straight on.
        l.layer.raw_input().set_finished(true);
        l.layer.raw_input().notify();
        EXPECT_TRUE(l.incoming.finished());
    }
    {
        // The outgoing pipe finished and drained finishes the wire, and its consumer hears of it.
        layer2 l(tls::transport_kind::tls);
        // The flag is set before the last record is pushed. The record must still go out first,
        // and the wire is finished only once the outgoing pipe is empty.
        l.layer.outgoing().set_finished(true);
        l.send(ct::alert, {1, 0}, 0);
        EXPECT_TRUE(l.wire.finished());
        // Record and end are announced together in one call.
        EXPECT_EQ(l.wire_calls, 1);
        EXPECT_EQ(l.sent().size(), 1u);
        // A finished wire takes no alert.
        l.layer.fail(tls::alert{2, ad::internal_error}, QOR_LOCATION, "late");
        EXPECT_TRUE(l.sent().empty());
        // The failure is still recorded in the state, even though no alert can be written.
        EXPECT_EQ(l.layer.state(), state::failed);
    }
}

TEST(TlsRecordLayer, TheFirstGenerationLayerProcessesOnlyFromPostedMessages)
{
    // This layer does its work in messages, so the test needs a dispatcher and has to run the
    // message loop itself.
    auto dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    tls::record layer(tls::role::client, tls::transport_kind::tls, dispatcher);
    int delivered = 0;
    int transmitted = 0;
    int state_changes = 0;
    // Puts a counting message on each of the three notifiers. The test does so again before its
    // second round. The messages refer to local counters, so they must run before the test
    // returns.
    const auto arm = [&] {
        layer.incoming_notifier().set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&] { ++delivered; })));
        layer.wire_notifier().set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&] { ++transmitted; })));
        layer.state_notifier().set(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&] { ++state_changes; })));
    };
    // Runs until no message is left, including those posted by the messages it runs.
    const auto run = [] {
        while (qor::message_loop::dispatch_one(0)) {
        }
    };
    arm();
    layer.start(tls::tls_1_0, tls::tls_1_2);
    run();
    // The change from idle to open is itself reported through a message, so it is counted only
    // after the loop has run.
    EXPECT_EQ(state_changes, 1);
    EXPECT_EQ(layer.state(), state::open);

    tls::plaintext_record hello;
    hello.type = ct::handshake;
    hello.fragment = to_array({1, 0, 0, 0});
    layer.outgoing().push(std::move(hello));
    // The output is announced before the input, so the ClientHello is framed with the minimum 03
    // 01 before the ServerHello fixes the version at 03 03.
    layer.output_notifier().notify();
    layer.raw_input().push(to_array(clear_record(ct::handshake, 3, 3, server_hello)));
    layer.input_notifier().notify();
    // Nothing runs inside the producers' calls.
    EXPECT_TRUE(layer.wire_output().empty());
    EXPECT_TRUE(layer.incoming().empty());
    run();
    ASSERT_EQ(layer.wire_output().size(), 1);
    EXPECT_EQ(to_bytes(layer.wire_output().take()), clear_record(ct::handshake, 3, 1, {1, 0, 0, 0}));
    ASSERT_EQ(layer.incoming().size(), 1);
    EXPECT_EQ(layer.incoming().take().handshake(), tls::handshake_type::server_hello);
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(transmitted, 1);

    // The handlers re-armed themselves: a second round runs too, and a failure ends with one alert.
    arm();
    // The version is locked to 03 03 by now, so a record of 03 01 is refused.
    layer.raw_input().push(to_array(clear_record(ct::handshake, 3, 1, {1})));
    layer.input_notifier().notify();
    run();
    EXPECT_EQ(layer.state(), state::failed);
    ASSERT_EQ(layer.wire_output().size(), 1);
    // The alert carries the locked version, unlike the first record; 70 is the number of
    // protocol_version.
    EXPECT_EQ(to_bytes(layer.wire_output().take()), clear_record(ct::alert, 3, 3, {2, 70}));
    EXPECT_EQ(state_changes, 2);
    // The failure raises the state count but delivers no record, so this count stays as it was.
    EXPECT_EQ(delivered, 1);

    tls::plaintext_record late;
    late.type = ct::application_data;
    late.fragment = to_array({1});
    layer.outgoing().push(std::move(late));
    layer.output_notifier().notify();
    run();
    EXPECT_TRUE(layer.wire_output().empty());
    // The late record is taken from the pipe and discarded, the same rule as in the
    // second-generation layer.
    EXPECT_TRUE(layer.outgoing().empty());
}

TEST(TlsRecordLayer, TheFirstGenerationLayerResumesAPausedStreamWhenTheKeysArrive)
{
    auto dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    tls::record layer(tls::role::client, tls::transport_kind::tls, dispatcher);
    const auto run = [] {
        while (qor::message_loop::dispatch_one(0)) {
        }
    };
    // With equal minimum and maximum the ServerHello can only confirm 1.2, the version for which
    // the keys are made.
    layer.start(tls::tls_1_2, tls::tls_1_2);
    const tls::security_parameters keys = suite_parameters(0x009C, tls::tls_1_2);
    tls::connection_state peer(tls::role::server, tls::transport_kind::tls, tls::tls_1_2, 1, keys);
    const bytes finished = peer_record(peer, ct::handshake, tls::tls_1_2, {20, 0, 0, 0});
    layer.raw_input().push(to_array(clear_record(ct::handshake, 3, 3, server_hello) +
                                    clear_record(ct::change_cipher_spec, 3, 3, {1}) + finished));
    layer.input_notifier().notify();
    run();
    // The ServerHello and the ChangeCipherSpec. The Finished waits in the layer's buffer, as there
    // is no key to open it.
    EXPECT_EQ(layer.incoming().size(), 2);
    // Within the call, without a message: the rest of the buffer opens with the new keys.
    layer.set_pending_security_parameters(keys);
    // The message loop isn't run between setting the keys and this check, so a layer that only
    // posted the work would fail here.
    ASSERT_EQ(layer.incoming().size(), 3);
    layer.incoming().take();
    layer.incoming().take();
    const tls::plaintext_record opened = layer.incoming().take();
    // Epoch 1 shows that the record was opened with the new state and not passed on as clear text.
    EXPECT_EQ(opened.epoch, 1u);
    EXPECT_EQ(to_bytes(opened.fragment), (bytes{20, 0, 0, 0}));
    EXPECT_EQ(layer.state(), state::open);
}
} // namespace
