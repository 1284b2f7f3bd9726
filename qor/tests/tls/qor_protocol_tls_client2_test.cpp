// The second-generation client against the DTLS server, joined by pipes in one process on the test clock:
// handshakes of each key exchange, the owner's hand-off and abort, application data, alerts, the close, the
// settings checks and the DTLS resend schedule.
#include "tls/qor_protocol_tls_client2.h"

#include "qor_test_dispatcher.h"
#include "qor_test_dtls_client.h"
#include "qor_test_dtls_server.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace
{
namespace tls = qor::protocol::tls;
using namespace std::chrono_literals;
using qor::test::dtls_client::wired_client;
using qor::test::dtls_server::endpoint;
using qor::test::dtls_server::wired_server;
using state = tls::client2::state;
using server_state = tls::server2::state;
using bytes = qor::array<unsigned char>;
using bytes_view = qor::array_const_ref<unsigned char>;

constexpr tls::cipher_suite rsa_aes128 = 0x002F;      // TLS_RSA_WITH_AES_128_CBC_SHA
constexpr tls::cipher_suite dhe_rsa = 0x0033;         // TLS_DHE_RSA_WITH_AES_128_CBC_SHA
constexpr tls::cipher_suite ecdhe_rsa_cbc = 0xC013;   // TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA
constexpr tls::cipher_suite ecdhe_ecdsa_cbc = 0xC009; // TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA
constexpr tls::cipher_suite ecdhe_rsa_gcm = 0xC02F;   // TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256
constexpr tls::cipher_suite ecdhe_ecdsa_gcm = 0xC02B; // TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256
// RC4 is forbidden in DTLS, so this suite serves to show the settings check refusing it there and
// accepting it for TLS.
constexpr tls::cipher_suite ecdhe_rsa_rc4 = 0xC011;   // TLS_ECDHE_RSA_WITH_RC4_128_SHA

// Each made on first use, after the protected-memory registry its key needs, so that it goes first at exit.
const qor::shared_ptr<tls::private_certificate>& certificate(const std::string& name)
{
    static const qor::shared_ptr<tls::private_certificate> rsa = endpoint("rsa2048");
    static const qor::shared_ptr<tls::private_certificate> p256 = endpoint("ec_P-256");
    static const qor::shared_ptr<tls::private_certificate> p384 = endpoint("ec_P-384");
    // A name that is neither of the two EC keys gives the RSA certificate, so a misspelt key name
    // does not fail here. The objects are shared by the tests of the process and must not be
    // changed through the pointer.
    return name == "ec_P-256" ? p256 : name == "ec_P-384" ? p384 : rsa;
}

// The defaults, an empty domain and code -1, stand for an empty error list and match none of the
// codes the tests expect.
struct recorded_error
{
    std::string domain;
    int32_t code = -1;
    std::string note;
};

// Takes the entry at the end of the list, and copies its texts so that the result does not depend
// on the client's list.
recorded_error last_error(const qor::array<qor::error_stack::entry>& errors)
{
    if (errors.empty())
        return {};
    const qor::error_stack::entry& e = errors[errors.size() - 1];
    return {qor_test::std_text(e.error.domain->name()), e.error.code, qor_test::std_text(e.text)};
}

// Both sides must be asked with the same label and length for their results to be equal; this
// helper fixes both at one place.
std::vector<unsigned char> exported(const tls::keying_material_exporter& exporter)
{
    std::vector<unsigned char> out(60);
    const qor::array_ref<unsigned char> parts[] = {qor::array_ref<unsigned char>(out.data(), 60)};
    exporter.export_keying_material(parts, "EXTRACTOR-dtls_srtp");
    return out;
}

// A plaintext record of epoch 0, as a peer sends before its ChangeCipherSpec.
bytes plaintext_record(tls::transport_kind kind, tls::content_type type, const bytes& fragment, uint64_t sequence)
{
    // The header is 13 bytes for DTLS and 5 for TLS. A TLS record carries no sequence number, so
    // the argument has no effect there.
    bytes r;
    r.push_back(uint8_t(type));
    if (kind == tls::transport_kind::dtls) {
        r.append(bytes({0xFE, 0xFD, 0, 0}));
        // Six bytes, highest first: sequence 1 becomes 0 0 0 0 0 1. The two zero bytes appended
        // before them are the epoch.
        for (int shift = 40; shift >= 0; shift -= 8)
            r.push_back(uint8_t(sequence >> shift));
    } else {
        r.append(bytes({3, 3}));
    }
    r.push_back(uint8_t(fragment.size() >> 8));
    r.push_back(uint8_t(fragment.size()));
    r.append(fragment);
    return r;
}

// The client and the server, each datagram of one moved into the other when the test settles.
class ClientAndServer : public ::testing::Test
{
protected:
    explicit ClientAndServer(tls::transport_kind kind = tls::transport_kind::dtls)
        : wired{dispatcher, kind}, peer{dispatcher, kind}
    {
    }

    // Moves what each side sent to the other and runs what is ready, until nothing moves.
    void settle()
    {
        // A round in which neither side has anything to move ends the loop, after run_ready has
        // had its chance to produce more. The limit turns an endless exchange into a failure
        // instead of a hang. The clock does not advance here, so time-driven resends need an
        // explicit advance.
        for (int round = 0; round < 1000; ++round) {
            clock.run_ready();
            const bool moved = carry(wired.out, peer.server.bytes_in, client_sent);
            // The call stands left of the && so that the server's output is carried in each round,
            // also when the client's has already moved.
            if (!carry(peer.out, wired.client.bytes_in, server_sent) && !moved)
                return;
        }
        ADD_FAILURE() << "the two sides never settle";
    }

    // Every datagram of the source into the target in one batch; the end of the source ends the target.
    bool carry(qor::pipe<bytes>& source, qor::pipe<bytes>& target, std::vector<bytes>& log)
    {
        // The finished flags are compared so that an end without data is still carried, and
        // carried once: after set_finished below they are equal and the next call returns false.
        // Reporting a move for a finished source each time would keep settle from ending.
        if (!hold && (!source.empty() || source.finished() != target.finished())) {
            while (!source.empty()) {
                // Logged before take() removes it from the source.
                log.push_back(source.front());
                target.push(source.take());
            }
            target.set_finished(source.finished());
            // One notification after the whole batch and its end flag, so the receiver sees them
            // together. Tests that count consumer calls or follow a whole flight depend on this.
            target.notify();
            return true;
        }
        return false;
    }

    // Returns with both sides at rest, normally with the client pausing in
    // received_server_hello_done. Tests that must act before the first datagram moves start the
    // two sides themselves.
    void start(const tls::client2_settings& settings, const tls::server_settings& server_settings)
    {
        peer.server.start(server_settings);
        client.start(settings);
        settle();
    }

    // Both sides Connected: the client goes on after its check, the server after its own.
    void run_to_connected()
    {
        // The client must already be in its pause. The note of its last error goes into the
        // message, as a refused setting shows up here first.
        ASSERT_EQ(client.current_state(), state::received_server_hello_done) << last_error(client.errors()).note;
        client.continue_handshake();
        // The whole flight goes in one batch and the clock stands still, so no resend can help: the server
        // must hold the Finished until its own key exchange completes.
        settle();
        // The server pauses as well, with the client's Finished in hand. Its own Finished leaves
        // only after continue_handshake, so the client cannot be connected before that.
        ASSERT_EQ(peer.server.current_state(), server_state::received_client_finished)
            << last_error(client.errors()).code << " " << last_error(peer.server.errors()).code;
        peer.server.continue_handshake();
        settle();
        ASSERT_EQ(client.current_state(), state::connected) << last_error(client.errors()).code;
        ASSERT_EQ(peer.server.current_state(), server_state::connected);
    }

    // The key must fit the suites: an ECDSA suite needs one of the EC names, the RSA ones the
    // default.
    tls::server_settings server_settings(std::vector<tls::cipher_suite> suites, const std::string& key = "rsa2048")
    {
        return qor::test::dtls_server::settings_with(certificate(key), suites);
    }

    // Members are built in the order of declaration. The clock and the dispatcher come before the
    // client and the server because the constructor hands the dispatcher to both, and they are
    // destroyed after them.
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>(true);
    wired_client wired;
    wired_server peer;
    tls::client2& client = wired.client;
    // Each element is one datagram or chunk as carry moved it, so the sizes of these logs count
    // what was sent. What still lies in the out pipes under hold is not in them.
    std::vector<bytes> client_sent;
    std::vector<bytes> server_sent;
    // While set, nothing moves between the two.
    bool hold = false;
};

class Client2 : public ClientAndServer
{};

TEST(Client2States, NamesAndSettingsChecks)
{
    EXPECT_EQ(qor_test::std_text(tls::client2::state_name(3)), "Received Server Hello Done");
    EXPECT_EQ(qor_test::std_text(tls::client2::state_name(7)), "Error");
    // A number past the last state gives a placeholder text and not a read beyond the table of
    // names.
    EXPECT_EQ(qor_test::std_text(tls::client2::state_name(8)), "!!!");

    using qor::test::dtls_client::settings_with;
    // A null note marks settings that must be accepted; otherwise it is the text of the error
    // expected.
    struct row
    {
        tls::transport_kind kind;
        tls::client2_settings settings;
        const char* note;
    };
    // The suite is an ECDHE one, which cannot work without a curve, so the empty list has to be
    // refused.
    tls::client2_settings no_curves = settings_with({ecdhe_rsa_gcm});
    no_curves.named_curves.clear();
    // In the first row the minimum lies above the maximum; in the second it is TLS 1.0, which has
    // no DTLS counterpart. 0x0000 and 0x00FF are the null suite and the renegotiation signal, so a
    // list of just these offers nothing usable. One RC4 suite spoils a DTLS list even beside a
    // permitted suite.
    const row rows[] = {
        {tls::transport_kind::dtls, settings_with({rsa_aes128}, tls::tls_1_2, tls::tls_1_1), "Bad version range"},
        {tls::transport_kind::dtls, settings_with({rsa_aes128}, tls::tls_1_0, tls::tls_1_2), "Bad version range"},
        {tls::transport_kind::dtls, settings_with({}), "No cipher suites specified"},
        {tls::transport_kind::dtls, settings_with({0x0000, 0x00FF}), "No cipher suites specified"},
        {tls::transport_kind::dtls, settings_with({rsa_aes128, ecdhe_rsa_rc4}), "Forbidden cipher suite(s) specified"},
        {tls::transport_kind::dtls, no_curves, "No elliptic curves specified"},
        {tls::transport_kind::tls, settings_with({ecdhe_rsa_rc4}, tls::tls_1_0), nullptr},
    };
    for (const row& r : rows) {
        // A fresh clock, dispatcher and client for each row, so the error of one row cannot show
        // up in the next.
        qor::test::manual_clock clock;
        const auto dispatcher = qor::make_shared<qor::test::test_dispatcher>(true);
        wired_client wired(dispatcher, r.kind);
        wired.client.start(r.settings);
        if (!r.note) {
            EXPECT_EQ(wired.client.current_state(), state::waiting_for_server_hello_done);
            continue;
        }
        SCOPED_TRACE(r.note);
        EXPECT_EQ(wired.client.current_state(), state::error);
        const recorded_error e = last_error(wired.client.errors());
        EXPECT_EQ(e.domain, "GENERIC");
        EXPECT_EQ(e.code, 2);
        EXPECT_EQ(e.note, r.note);
        // The settings are checked before anything is sent, so a refused client leaves no hello
        // behind.
        EXPECT_TRUE(wired.out.empty());
    }
}

TEST_F(Client2, TheClientHelloOffersTheSettings)
{
    tls::client2_settings s = qor::test::dtls_client::settings_with({ecdhe_ecdsa_gcm, rsa_aes128}, tls::tls_1_1,
                                                                    tls::tls_1_2, {0x0002, 0x0001});
    s.application_protocols.push_back(bytes({'w', 'e', 'b', 'r', 't', 'c'}));
    // Started without settle, so the hello stays in wired.out where it can be read.
    client.start(s);
    ASSERT_EQ(wired.out.size(), 1);
    const bytes& datagram = wired.out.front();
    // The record and DTLS handshake headers, then the body.
    ASSERT_GT(datagram.size(), 25);
    EXPECT_EQ(datagram[0], 22);
    // The body starts at 25, after 13 bytes of record header and 12 of handshake header. Going
    // back 12 gives 13, the message type.
    EXPECT_EQ(datagram[25 - 12], uint8_t(tls::handshake_type::client_hello));
    tls::client_hello hello;
    hello.kind = tls::transport_kind::dtls;
    qor::array_const_ref<unsigned char> body(datagram.data() + 25, datagram.size() - 25);
    ASSERT_TRUE(hello.read(body));
    EXPECT_TRUE(hello.client_version == tls::tls_1_2);
    // The client adds 0x00FF, the signal for secure renegotiation, behind the suites of the
    // settings, whose order is kept. The list is an offer in order of preference, so order matters
    // as much as content.
    EXPECT_EQ(std::vector<int>(hello.cipher_suites.begin(), hello.cipher_suites.end()),
              (std::vector<int>{ecdhe_ecdsa_gcm, rsa_aes128, 0x00FF}));
    EXPECT_EQ(std::vector<int>(hello.extensions.srtp_protection_profiles.begin(),
                               hello.extensions.srtp_protection_profiles.end()),
              (std::vector<int>{2, 1}));
    ASSERT_EQ(hello.extensions.application_protocols.size(), 1);
    EXPECT_EQ(hello.extensions.application_protocols[0].size(), 6);
    // There is no cookie to send until a HelloVerifyRequest has brought one.
    EXPECT_TRUE(hello.cookie.empty());
}

struct handshake_row
{
    const char* name;
    tls::transport_kind kind;
    // Limits the server alone. The client offers up to 1.2 in each row, so the 1.0 rows also show
    // it accepting a lower version than it offered.
    tls::protocol_version max_version;
    std::vector<tls::cipher_suite> suites;
    const char* server_key;
    bool request_certificate;
};

void PrintTo(const handshake_row& row, std::ostream* out)
{
    *out << row.name;
}

class Client2Handshakes : public ClientAndServer, public ::testing::WithParamInterface<handshake_row>
{
protected:
    // googletest sets the parameter before it builds the fixture, so GetParam() can already choose
    // the transport for the base class.
    Client2Handshakes() : ClientAndServer(GetParam().kind) {}
};

// The server's certificate reaches the owner in Received Server Hello Done with the chosen SRTP profile;
// once both go on, both are connected and export the same keys.
TEST_P(Client2Handshakes, CompleteAndExportTheSameKeys)
{
    const handshake_row& r = GetParam();
    tls::server_settings ss = server_settings(r.suites, r.server_key);
    ss.request_client_certificate = r.request_certificate;
    // The client offers 0x0002 before 0x0001 and the server has only the latter, so the profile
    // expected below is the common one and not the client's first.
    ss.srtp_profiles = {0x0001};
    ss.max_version = r.max_version;
    const bool datagrams = r.kind == tls::transport_kind::dtls;
    // The client's minimum depends on the transport: tls_1_0 would be refused for DTLS as a bad
    // version range, and the Tls10Rsa row needs it for TLS.
    const tls::client2_settings cs = qor::test::dtls_client::settings_with(
        r.suites, datagrams ? tls::tls_1_1 : tls::tls_1_0, tls::tls_1_2, {0x0002, 0x0001});
    if (r.kind == tls::transport_kind::tls)
        ss.min_version = tls::tls_1_0;
    start(cs, ss);
    ASSERT_EQ(client.current_state(), state::received_server_hello_done) << last_error(client.errors()).code;
    ASSERT_TRUE(client.server_certificates());
    ASSERT_EQ(client.server_certificates()->size(), 1);
    // The owner gets the certificate byte for byte as the server holds it, which is what a
    // fingerprint check needs.
    EXPECT_TRUE(bytes_view((*client.server_certificates())[0]) == bytes_view(certificate(r.server_key)->chain[0]));
    ASSERT_NE(client.server_hello(), nullptr);
    EXPECT_TRUE(client.server_hello()->server_version == r.max_version);
    ASSERT_EQ(client.server_hello()->extensions.srtp_protection_profiles.size(), 1);
    EXPECT_EQ(client.server_hello()->extensions.srtp_protection_profiles[0], 0x0001);
    EXPECT_EQ(client.received_certificate_request() != nullptr, r.request_certificate);
    // Has to happen in the pause, because continue_handshake sends the flight that carries the
    // certificate. The P-384 key is of another kind than the servers' keys in these rows, so a
    // mix-up of the two would show.
    if (r.request_certificate)
        client.set_client_certificate(certificate("ec_P-384"));

    ASSERT_NO_FATAL_FAILURE(run_to_connected());
    // Hello and certificates are gone once connected. An owner that needs them has to read them in
    // the pause.
    EXPECT_EQ(client.server_hello(), nullptr);
    EXPECT_EQ(client.server_certificates(), nullptr);
    EXPECT_EQ(exported(client.exporter()), exported(peer.server.exporter()));
    EXPECT_TRUE(client.errors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Suites, Client2Handshakes,
    ::testing::Values(
        handshake_row{"DtlsEcdheEcdsa", tls::transport_kind::dtls, tls::tls_1_2, {ecdhe_ecdsa_gcm}, "ec_P-256", false},
        handshake_row{"DtlsEcdheRsa", tls::transport_kind::dtls, tls::tls_1_2, {ecdhe_rsa_gcm}, "rsa2048", false},
        handshake_row{"DtlsDheRsa", tls::transport_kind::dtls, tls::tls_1_2, {dhe_rsa}, "rsa2048", false},
        handshake_row{"DtlsRsa", tls::transport_kind::dtls, tls::tls_1_2, {rsa_aes128}, "rsa2048", false},
        handshake_row{"Dtls10EcdheRsa", tls::transport_kind::dtls, tls::tls_1_1, {ecdhe_rsa_cbc}, "rsa2048", false},
        handshake_row{"Dtls10Rsa", tls::transport_kind::dtls, tls::tls_1_1, {rsa_aes128}, "rsa2048", false},
        handshake_row{
            "DtlsClientCertificate", tls::transport_kind::dtls, tls::tls_1_2, {ecdhe_ecdsa_cbc}, "ec_P-256", true},
        handshake_row{"TlsEcdheRsa", tls::transport_kind::tls, tls::tls_1_2, {ecdhe_rsa_gcm}, "rsa2048", false},
        handshake_row{"Tls10Rsa", tls::transport_kind::tls, tls::tls_1_0, {rsa_aes128}, "rsa2048", false},
        handshake_row{
            "TlsClientCertificate", tls::transport_kind::tls, tls::tls_1_2, {ecdhe_rsa_gcm}, "rsa2048", true}),
    [](const ::testing::TestParamInfo<handshake_row>& row) { return std::string(row.param.name); });

class Client2Connected : public ClientAndServer
{
protected:
    explicit Client2Connected(tls::transport_kind kind = tls::transport_kind::dtls) : ClientAndServer(kind) {}
    // A fatal failure in here keeps googletest from running the test body. The logs are emptied at
    // the end, so the tests count only what follows the handshake.
    void SetUp() override
    {
        start(qor::test::dtls_client::settings_with({ecdhe_rsa_gcm}), server_settings({ecdhe_rsa_gcm}));
        run_to_connected();
        client_sent.clear();
        server_sent.clear();
    }
};

TEST_F(Client2Connected, ALongChunkLeavesInRecordsOfAtMost16384Bytes)
{
    bytes chunk;
    // One byte more than a TLS record may hold, 2^14 = 16384, so the chunk has to be split into
    // 16384 and 1.
    chunk.resize(16385);
    for (int32_t i = 0; i < chunk.size(); ++i)
        chunk[i] = uint8_t(i);
    // Pushes a copy, since the original is compared with what arrives further down.
    client.application_out.push(bytes(chunk));
    // An empty chunk is not swallowed: it leaves as a record of its own and arrives as an empty
    // element, the third.
    client.application_out.push(bytes());
    client.application_out.notify();
    settle();
    // One element per record on the server's side.
    ASSERT_EQ(peer.application.size(), 3);
    const bytes first = peer.application.take();
    const bytes second = peer.application.take();
    EXPECT_EQ(first.size(), 16384);
    EXPECT_EQ(second.size(), 1);
    EXPECT_EQ(second[0], chunk[16384]);
    EXPECT_TRUE(peer.application.take().empty());
    // Over DTLS each record travels in its own datagram, so three records make three entries.
    EXPECT_EQ(client_sent.size(), 3);
}

TEST_F(Client2Connected, EachReceivedRecordIsItsOwnElement)
{
    int calls = 0;
    // Both records arrive in one batch and the consumer is called once for the two. A consumer
    // must therefore empty the pipe on each call and not take just one element.
    wired.application.set_consumer([&] { ++calls; });
    peer.server.application_out.push(bytes({1, 2, 3}));
    peer.server.application_out.push(bytes({4}));
    peer.server.application_out.notify();
    settle();
    ASSERT_EQ(wired.application.size(), 2);
    EXPECT_EQ(wired.application.take().size(), 3);
    EXPECT_EQ(wired.application.take().size(), 1);
    EXPECT_EQ(calls, 1);
}

TEST_F(Client2Connected, OneCloseNotifyHoweverOftenTheOwnerFinishes)
{
    // Finishing the outgoing pipe is how the owner closes. The repeated notifications, before and
    // after the alert has left, must not produce another one.
    client.application_out.set_finished(true);
    for (int i = 0; i < 3; ++i)
        client.application_out.notify();
    settle();
    client.application_out.notify();
    settle();
    EXPECT_EQ(client_sent.size(), 1);
    EXPECT_TRUE(wired.out.finished());
    // The server has the close; its own brings the client to Disconnected.
    EXPECT_TRUE(peer.application.finished());
    // The close is per direction: having sent its own, the client stays connected and can still
    // receive until the server's close arrives.
    EXPECT_EQ(client.current_state(), state::connected);
    peer.server.application_out.set_finished(true);
    peer.server.application_out.notify();
    settle();
    EXPECT_TRUE(wired.application.finished());
    EXPECT_EQ(client.current_state(), state::disconnected);
    EXPECT_TRUE(client.errors().empty());
}

TEST_F(Client2Connected, RecordsBehindACloseNotifyInOneBatchAreAnError)
{
    // Keeps both datagrams in peer.out, so they can be handed over in another order.
    hold = true;
    peer.server.application_out.push(bytes({1, 2, 3}));
    peer.server.application_out.notify();
    peer.server.application_out.set_finished(true);
    peer.server.application_out.notify();
    ASSERT_EQ(peer.out.size(), 2);
    // The close first, then the data datagram: a reordering that puts a record behind the close.
    bytes data = peer.out.take();
    bytes close = peer.out.take();
    // Pushed straight into bytes_in with one notify, so the client finds the data record behind
    // the close in the same batch. Two notifications would be two batches and a different case.
    client.bytes_in.push(std::move(close));
    client.bytes_in.push(std::move(data));
    client.bytes_in.notify();
    EXPECT_EQ(client.current_state(), state::error);
    const recorded_error e = last_error(client.errors());
    EXPECT_EQ(e.domain, "TLS-ALERT");
    // Alert 10 is unexpected_message.
    EXPECT_EQ(e.code, 10);
    EXPECT_EQ(e.note, "Unexpected incoming data after close notify alert.");
    // The alert goes out.
    EXPECT_EQ(wired.out.size(), 1);
}

class Client2ConnectedTls : public Client2Connected
{
protected:
    Client2ConnectedTls() : Client2Connected(tls::transport_kind::tls) {}
};

// TLS runs on a stream, whose end may have been forced by someone other than the peer; only a
// close_notify shows that the data is complete. The data already delivered stays in the owner's
// pipe, and the end is recorded as alert 50, decode_error.
TEST_F(Client2ConnectedTls, TheEndOfInputWithoutCloseNotifyIsAnError)
{
    peer.server.application_out.push(bytes({1, 2, 3}));
    peer.server.application_out.notify();
    settle();
    ASSERT_EQ(wired.application.size(), 1);
    client.bytes_in.set_finished(true);
    client.bytes_in.notify();
    EXPECT_EQ(client.current_state(), state::error);
    const recorded_error e = last_error(client.errors());
    EXPECT_EQ(e.code, 50);
    EXPECT_EQ(e.note, "Incoming data finished without close notify alert.");
}

struct alert_row
{
    const char* name;
    tls::transport_kind kind;
    // A well-formed alert is two bytes, the level and then the description, so {2, 40} is a fatal
    // handshake_failure and {1, 90} a warning, user_canceled.
    bytes fragment;
    // -1: ignored, the handshake completes.
    int recorded;
};

void PrintTo(const alert_row& row, std::ostream* out)
{
    *out << row.name;
}

class Client2ReceivedAlerts : public ClientAndServer, public ::testing::WithParamInterface<alert_row>
{
protected:
    Client2ReceivedAlerts() : ClientAndServer(GetParam().kind) {}
};

// An alert record of epoch 0 reaches the client before the server's answer.
TEST_P(Client2ReceivedAlerts, EndTheHandshakeOrAreIgnored)
{
    const alert_row& r = GetParam();
    // Keeps the ClientHello from the server until the alert is in the client, so that the alert
    // comes before any answer. Once hold is lifted, settle runs the handshake as usual.
    hold = true;
    peer.server.start(server_settings({ecdhe_rsa_gcm}));
    client.start(qor::test::dtls_client::settings_with({ecdhe_rsa_gcm}, tls::tls_1_1));
    wired.push(plaintext_record(r.kind, tls::content_type::alert, r.fragment, 0));
    hold = false;
    settle();
    if (r.recorded < 0) {
        EXPECT_EQ(client.current_state(), state::received_server_hello_done) << last_error(client.errors()).code;
        EXPECT_TRUE(client.errors().empty());
        return;
    }
    EXPECT_EQ(client.current_state(), state::error);
    const recorded_error e = last_error(client.errors());
    EXPECT_EQ(e.domain, "TLS-ALERT");
    // The single entry is the ClientHello, carried once hold was lifted. An alert in reply would
    // have been a second one.
    EXPECT_EQ(e.code, r.recorded);
    // No alert is sent back: the server hears only the ClientHello.
    EXPECT_EQ(client_sent.size(), 1);
}

// The three-byte alert separates the transports: DTLS drops the malformed record and goes on,
// while on a TLS stream it ends the handshake with 80, internal_error. Warnings are ignored and
// fatal alerts recorded with their own number on both.
INSTANTIATE_TEST_SUITE_P(Records, Client2ReceivedAlerts,
                         ::testing::Values(alert_row{"DtlsThreeBytes", tls::transport_kind::dtls, bytes({2, 40, 0}),
                                                     -1},
                                           alert_row{"TlsThreeBytes", tls::transport_kind::tls, bytes({2, 40, 0}), 80},
                                           alert_row{"DtlsWarning", tls::transport_kind::dtls, bytes({1, 90}), -1},
                                           alert_row{"TlsWarning", tls::transport_kind::tls, bytes({1, 90}), -1},
                                           alert_row{"DtlsFatal", tls::transport_kind::dtls, bytes({2, 40}), 40},
                                           alert_row{"TlsFatal", tls::transport_kind::tls, bytes({2, 40}), 40}),
                         [](const ::testing::TestParamInfo<alert_row>& row) { return std::string(row.param.name); });

// The RSA endpoint presenting its key in a self-signed certificate whose Extensions list is empty
// ([3] { SEQUENCE {} }), made as linphone makes its DTLS certificates.
const qor::shared_ptr<tls::private_certificate>& empty_extensions_certificate()
{
    static const qor::shared_ptr<tls::private_certificate> made = [] {
        // Not taken from certificate(), whose RSA object other tests use and would then see
        // changed.
        qor::shared_ptr<tls::private_certificate> c = endpoint("rsa2048");
        const std::string text = qor::test::read_file(qor::test::dtls_server::key_path("rsa2048_empty_extensions.crt"));
        qor::public_key_cryptography::pem::binary_data pem;
        pem.read(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
        // Only the first certificate of the chain is replaced and the private key stays, so the
        // file must hold a certificate for that same key. Its first PEM block is the one used.
        c->chain[0].assign(pem.blocks[0].data);
        return c;
    }();
    return made;
}

struct empty_extensions_row
{
    const char* name;
    // The server presents the certificate, else the client does.
    bool server_presents;
    bool checked_by_fingerprint;
};

void PrintTo(const empty_extensions_row& row, std::ostream* out)
{
    *out << row.name;
}

class Client2EmptyExtensions : public ClientAndServer, public ::testing::WithParamInterface<empty_extensions_row>
{};

// Refused as a bad certificate where a chain would be validated, read as no extensions where the owner checks
// the peer by its fingerprint (DTLS-SRTP), in either role.
TEST_P(Client2EmptyExtensions, PassOnlyWhereTheFingerprintChecksThePeer)
{
    const empty_extensions_row& r = GetParam();
    // A client certificate is requested in each row, so one body covers both roles: one side
    // presents the odd certificate, the other an ordinary one, and the fingerprint flag is set
    // alike on both.
    tls::server_settings ss = server_settings({ecdhe_rsa_gcm});
    if (r.server_presents)
        ss.certificates["*"] = empty_extensions_certificate();
    ss.request_client_certificate = true;
    ss.client_checked_by_fingerprint = r.checked_by_fingerprint;
    tls::client2_settings cs = qor::test::dtls_client::settings_with({ecdhe_rsa_gcm});
    cs.server_checked_by_fingerprint = r.checked_by_fingerprint;
    start(cs, ss);
    // The client refuses during the server's flight, so the error, 42 or bad_certificate, is there
    // before the owner gets its pause.
    if (r.server_presents && !r.checked_by_fingerprint) {
        EXPECT_EQ(client.current_state(), state::error);
        EXPECT_EQ(last_error(client.errors()).code, 42);
        return;
    }
    ASSERT_EQ(client.current_state(), state::received_server_hello_done) << last_error(client.errors()).code;
    EXPECT_TRUE(bytes_view((*client.server_certificates())[0]) ==
                bytes_view((r.server_presents ? empty_extensions_certificate() : certificate("rsa2048"))->chain[0]));
    client.set_client_certificate(r.server_presents ? certificate("ec_P-384") : empty_extensions_certificate());
    // Here the server is the one to refuse, once the client's flight arrives. run_to_connected
    // cannot be used, as it requires the server to reach received_client_finished.
    if (!r.server_presents && !r.checked_by_fingerprint) {
        client.continue_handshake();
        settle();
        EXPECT_EQ(peer.server.current_state(), server_state::error);
        EXPECT_EQ(last_error(peer.server.errors()).code, 42);
        return;
    }
    ASSERT_NO_FATAL_FAILURE(run_to_connected());
    EXPECT_EQ(exported(client.exporter()), exported(peer.server.exporter()));
}

INSTANTIATE_TEST_SUITE_P(Roles, Client2EmptyExtensions,
                         ::testing::Values(empty_extensions_row{"ServersInAChain", true, false},
                                           empty_extensions_row{"ServersByFingerprint", true, true},
                                           empty_extensions_row{"ClientsInAChain", false, false},
                                           empty_extensions_row{"ClientsByFingerprint", false, true}),
                         [](const ::testing::TestParamInfo<empty_extensions_row>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(Client2, AbortSendsTheOwnersAlertInReceivedServerHelloDone)
{
    qor_test::incident_recorder recorder;
    tls::server_settings patient = server_settings({ecdhe_rsa_gcm});
    // Ten minutes, well past the 60 seconds the clock is advanced below; otherwise the server
    // could give up while the client's owner is still checking.
    patient.handshake_timeout_ms = 600000;
    // Started without settle, because the first abort must come while the client is still waiting
    // for the server.
    peer.server.start(patient);
    client.start(qor::test::dtls_client::settings_with({ecdhe_rsa_gcm}));
    // Without effect in this state: the handshake goes on, and the single log entry counted at the
    // end is not this one.
    client.abort(tls::alert{2, 42}, QOR_LOCATION, "early");
    EXPECT_EQ(client.current_state(), state::waiting_for_server_hello_done);
    settle();
    ASSERT_EQ(client.current_state(), state::received_server_hello_done);
    // Nothing times out while the owner checks.
    clock.advance(60s);
    settle();
    ASSERT_EQ(client.current_state(), state::received_server_hello_done);
    // Counted right before the abort, so whatever went out during the 60 seconds does not matter
    // and the alert alone makes the difference.
    const size_t sent = client_sent.size();
    client.abort(tls::alert{2, 42}, QOR_LOCATION, "the fingerprint does not match");
    EXPECT_EQ(client.current_state(), state::error);
    settle();
    EXPECT_EQ(client_sent.size(), sent + 1);
    const recorded_error e = last_error(client.errors());
    EXPECT_EQ(e.domain, "TLS-ALERT");
    EXPECT_EQ(e.code, 42);
    EXPECT_EQ(e.note, "the fingerprint does not match");
    // The fatal alert ends the server too, which records the same number that the owner gave.
    EXPECT_EQ(peer.server.current_state(), server_state::error);
    EXPECT_EQ(last_error(peer.server.errors()).code, 42);

    int logged = 0;
    for (const qor_test::logged_entry& entry : recorder.entries()) {
        // The recorder collects other entries as well; only those of the client's change to the
        // error state count.
        if (entry.message != "qor::protocol::tls::client2::set_state_error")
            continue;
        ++logged;
        // The entry names the state in which the error happened, not the error state that follows.
        EXPECT_EQ(entry.attribute("State"), "Received Server Hello Done");
        EXPECT_EQ(entry.attribute("Note"), "the fingerprint does not match");
        EXPECT_NE(entry.attribute("Alert"), "<none>");
    }
    EXPECT_EQ(logged, 1);
}

TEST_F(Client2, AbortDoesNothingInConnecting)
{
    start(qor::test::dtls_client::settings_with({ecdhe_rsa_gcm}), server_settings({ecdhe_rsa_gcm}));
    ASSERT_EQ(client.current_state(), state::received_server_hello_done);
    // With the client's flight held back the server cannot answer, so the client stays in
    // connecting for as long as the test needs.
    hold = true;
    client.continue_handshake();
    ASSERT_EQ(client.current_state(), state::connecting);
    // After continue_handshake the owner has given its consent, and abort neither changes the
    // state nor records an error.
    client.abort(tls::alert{2, 42}, QOR_LOCATION, {});
    EXPECT_EQ(client.current_state(), state::connecting);
    EXPECT_TRUE(client.errors().empty());
    hold = false;
    settle();
    // Time for a resend to fall due while the server is still pausing; the handshake must complete
    // all the same.
    clock.advance(1s);
    settle();
    peer.server.continue_handshake();
    settle();
    EXPECT_EQ(client.current_state(), state::connected);
}

TEST_F(Client2, AnUnansweredHelloIsSentAgainAfter1And3And7SecondsThenTimesOut)
{
    std::vector<int64_t> sent_at;
    // Takes each datagram as it is put out, so the time noted is the moment of sending and not
    // when the test next looks.
    wired.out.set_consumer([&] {
        while (!wired.out.empty()) {
            wired.out.take();
            sent_at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock.elapsed()).count());
        }
    });
    const int64_t start_ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.elapsed()).count();
    client.start(qor::test::dtls_client::settings_with({ecdhe_rsa_gcm}));
    // The gaps double, 1, 2 and 4 seconds, giving 0, 1, 3 and 7. The next, 8 seconds, would end at
    // 15, which is when the handshake times out. Stopping at 14.9 shows that the client neither
    // sends a fifth hello nor gives up earlier.
    clock.advance(14900ms);
    EXPECT_EQ(client.current_state(), state::waiting_for_server_hello_done);
    ASSERT_EQ(sent_at.size(), 4);
    EXPECT_EQ(sent_at[0] - start_ms, 0);
    EXPECT_EQ(sent_at[1] - start_ms, 1000);
    EXPECT_EQ(sent_at[2] - start_ms, 3000);
    EXPECT_EQ(sent_at[3] - start_ms, 7000);
    clock.advance(100ms);
    EXPECT_EQ(client.current_state(), state::error);
    const recorded_error e = last_error(client.errors());
    EXPECT_EQ(e.domain, "GENERIC");
    EXPECT_EQ(e.code, 5);
    EXPECT_EQ(e.note, "TLS handshake timed out.");
}

TEST_F(Client2, AHelloVerifyRequestBringsASecondHelloWithTheCookie)
{
    hold = true;
    client.start(qor::test::dtls_client::settings_with({ecdhe_rsa_gcm}));
    ASSERT_EQ(wired.out.size(), 1);
    // Removes the first hello, so that the front of the pipe is the second one later.
    wired.out.take();
    // HelloVerifyRequest: server_version, then the cookie; message_seq 0, whole in one fragment.
    const bytes verify_body = {0xFE, 0xFF, 4, 'a', 'b', 'c', 'd'};
    // The handshake header: type, length, message_seq, fragment offset and length.
    const uint8_t n = uint8_t(verify_body.size());
    // The body is 7 bytes, 2 of version, 1 of cookie length and 4 of cookie, so n is 7. It stands
    // twice, as the message length and as the fragment length; equal values with offset 0 mean an
    // unfragmented message.
    bytes message = {uint8_t(tls::handshake_type::hello_verify_request), 0, 0, n, 0, 0, 0, 0, 0, 0, 0, n};
    message.append(verify_body);
    wired.push(plaintext_record(tls::transport_kind::dtls, tls::content_type::handshake, message, 0));
    // The second hello is the direct answer to the request: neither the clock nor settle has run
    // in between.
    ASSERT_EQ(wired.out.size(), 1);
    const bytes& again = wired.out.front();
    ASSERT_GT(again.size(), 25);
    // message_seq 1.
    EXPECT_EQ(again[13 + 4], 0);
    // message_seq takes bytes 4 and 5 of the handshake header, which begins after the 13 bytes of
    // the record. The first hello was number 0, and the one with the cookie counts as a new
    // message, not as a resend.
    EXPECT_EQ(again[13 + 5], 1);
    tls::client_hello hello;
    hello.kind = tls::transport_kind::dtls;
    qor::array_const_ref<unsigned char> body(again.data() + 25, again.size() - 25);
    ASSERT_TRUE(hello.read(body));
    EXPECT_EQ(std::string(hello.cookie.begin(), hello.cookie.end()), "abcd");
    // The cookie exchange is no step forward in the state: the client still waits for the server's
    // flight.
    EXPECT_EQ(client.current_state(), state::waiting_for_server_hello_done);
}
} // namespace
