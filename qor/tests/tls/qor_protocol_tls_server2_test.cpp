// The DTLS server against a client scripted from the library's own parts, on the test clock: settings checks,
// the negotiation of version, suite, curve, certificate and SRTP profile, the client's flight and Finished,
// the pause for the owner, alerts, the timer and the close.
#include "tls/qor_protocol_tls_server2.h"

#include "qor_test_dispatcher.h"
#include "qor_test_dtls_server.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace
{
namespace tls = qor::protocol::tls;
namespace hs = qor::protocol::tls::handshake;
using namespace qor::test::dtls_server;
using state = tls::server2::state;
using bytes_view = qor::array_const_ref<unsigned char>;

constexpr tls::cipher_suite rsa_aes128 = 0x002F;     // TLS_RSA_WITH_AES_128_CBC_SHA
constexpr tls::cipher_suite rsa_aes256 = 0x0035;     // TLS_RSA_WITH_AES_256_CBC_SHA
constexpr tls::cipher_suite rsa_aes128_256 = 0x003C; // TLS_RSA_WITH_AES_128_CBC_SHA256
constexpr tls::cipher_suite rsa_gcm = 0x009C;        // TLS_RSA_WITH_AES_128_GCM_SHA256
constexpr tls::cipher_suite dhe_rsa = 0x0033;        // TLS_DHE_RSA_WITH_AES_128_CBC_SHA
constexpr tls::cipher_suite ecdhe_rsa = 0xC02F;      // TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256
constexpr tls::cipher_suite ecdhe_ecdsa = 0xC02B;    // TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256
// RC4 is forbidden in DTLS but not in the stream kind, so the settings test uses this suite for
// both outcomes.
constexpr tls::cipher_suite ecdhe_rsa_rc4 = 0xC011;  // TLS_ECDHE_RSA_WITH_RC4_128_SHA

// Made at the first call and kept until the program ends, so the tests share one object and raw
// pointers taken from it stay valid.
const qor::shared_ptr<tls::private_certificate>& rsa_certificate()
{
    static const qor::shared_ptr<tls::private_certificate> made = endpoint("rsa2048");
    return made;
}
const qor::shared_ptr<tls::private_certificate>& ec_certificate()
{
    static const qor::shared_ptr<tls::private_certificate> made = endpoint("ec_P-256");
    return made;
}
// On another curve than the server's EC certificate, so a signature made with that one cannot pass
// for the client's.
const qor::shared_ptr<tls::private_certificate>& client_certificate()
{
    static const qor::shared_ptr<tls::private_certificate> made = endpoint("ec_P-384");
    return made;
}

// An empty domain with code -1 means that no error was recorded.
struct last_error
{
    std::string domain;
    int32_t code = -1;
    std::string note;
};

class DtlsServer : public ::testing::Test
{
protected:
    // Reports the newest entry of the error stack, which is its last one.
    last_error error() const
    {
        if (server.errors().empty())
            return {};
        const qor::error_stack::entry& e = server.errors()[server.errors().size() - 1];
        return {qor_test::std_text(e.error.domain->name()), e.error.code, qor_test::std_text(e.text)};
    }
    void settle() { clock.run_ready(); }

    // Hello, the server's flight, then the client's flight with its Finished in one batch, as a socket brings
    // it while the server's key work is still pending: the server then waits for its owner.
    void run_to_client_finished(scripted_client& c, const tls::client_hello& hello,
                                const second_flight_options& options = {})
    {
        c.send_hello(hello);
        settle();
        c.receive();
        // The client builds its second flight from what it reads here, so nothing after this works
        // without it. A failed ASSERT leaves only this helper and not the test that called it, so
        // callers must check the server's state themselves.
        ASSERT_TRUE(c.take_server_flight()) << "state " << int(server.current_state());
        // While holding is set the client gathers what it sends, and release() hands it over
        // together. Settling only after the release means that the Finished is already queued when
        // the server's key tasks run.
        c.holding = true;
        c.send_second_flight(options);
        c.send_finished();
        c.release();
        settle();
    }

    // Members are built in this order and destroyed in reverse: the wired server needs the
    // dispatcher, and the reference below needs the wired server.
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>(true);
    wired_server wired{dispatcher};
    tls::server2& server = wired.server;
};

// Numbers outside the range of states, on either side, give "!!!" and do not read past the table
// of names.
TEST_F(DtlsServer, StateNames)
{
    EXPECT_EQ(qor_test::std_text(tls::server2::state_name(1)), "Inactive");
    EXPECT_EQ(qor_test::std_text(tls::server2::state_name(4)), "Received Client Finished");
    EXPECT_EQ(qor_test::std_text(tls::server2::state_name(9)), "!!!");
    EXPECT_EQ(qor_test::std_text(tls::server2::state_name(-1)), "!!!");
}

// Each row spoils good settings in one way and names the note expected. The datagram kind starts
// at TLS 1.1, the counterpart of DTLS 1.0, so a minimum of TLS 1.0 is a bad range here while the
// stream kind accepts it at the end.
TEST(DtlsServerStart, RefusesBadSettingsWithTheirNotes)
{
    struct row
    {
        const char* note;
        std::function<void(tls::server_settings&)> change;
    };
    const row rows[] = {
        {"Bad version range",
         [](tls::server_settings& s) {
             s.max_version = tls::tls_1_1;
             s.min_version = tls::tls_1_2;
         }},
        {"Bad version range", [](tls::server_settings& s) { s.min_version = tls::tls_1_0; }},
        {"No cipher suites specified", [](tls::server_settings& s) { s.cipher_suites.clear(); }},
        {"Forbidden cipher suite(s) specified",
         [](tls::server_settings& s) { s.cipher_suites.push_back(ecdhe_rsa_rc4); }},
        {"No elliptic curves specified", [](tls::server_settings& s) { s.elliptic_curves.clear(); }},
        {"Bad certificate", [](tls::server_settings& s) { s.certificates = tls::certificate_map(); }},
        {"Bad certificate",
         [](tls::server_settings& s) { s.certificates.set("*", qor::make_shared<tls::private_certificate>()); }},
    };
    for (const row& r : rows) {
        qor::test::manual_clock clock;
        const auto dispatcher = qor::make_shared<qor::test::test_dispatcher>(true);
        wired_server wired(dispatcher);
        // The base has an ECDHE suite, so the row that clears the curves leaves a suite that needs
        // one.
        tls::server_settings s = settings_with(rsa_certificate(), {rsa_aes128, ecdhe_rsa});
        r.change(s);
        wired.server.start(s);
        EXPECT_EQ(wired.server.current_state(), state::error) << r.note;
        // Exactly one entry: the refusal is recorded once and start goes no further.
        ASSERT_EQ(wired.server.errors().size(), 1) << r.note;
        const qor::error_stack::entry& e = wired.server.errors()[0];
        // A refusal of the settings is a local fault, so it is filed under GENERIC and not under
        // TLS-ALERT, the domain used when an alert is involved.
        EXPECT_EQ(qor_test::std_text(e.error.domain->name()), "GENERIC");
        EXPECT_EQ(e.error.code, 2);
        EXPECT_EQ(qor_test::std_text(e.text), r.note);
        EXPECT_TRUE(wired.out.empty()) << "no alert before the record layer runs";
    }
    // The stream kind may start at TLS 1.0 and carry RC4.
    qor::test::manual_clock clock;
    const auto dispatcher = qor::make_shared<qor::test::test_dispatcher>(true);
    wired_server stream(dispatcher, tls::transport_kind::tls);
    tls::server_settings s = settings_with(rsa_certificate(), {ecdhe_rsa_rc4});
    s.min_version = tls::tls_1_0;
    stream.server.start(s);
    EXPECT_EQ(stream.server.current_state(), state::waiting_for_client_hello);
}

TEST_F(DtlsServer, AnUnusableCertificateIsLoggedUnderHosts)
{
    // Must exist before start, which is when the entry is logged.
    qor_test::incident_recorder recorder;
    tls::server_settings s = settings_with(rsa_certificate(), {rsa_aes128});
    // An unusable certificate under a particular name does not stop the server, whereas one under
    // "*" is refused as a bad certificate in the test above.
    s.certificates.set("broken.example", qor::make_shared<tls::private_certificate>());
    s.certificates.set("also.broken", qor::make_shared<tls::private_certificate>());
    server.start(s);
    EXPECT_EQ(server.current_state(), state::waiting_for_client_hello);
    std::string hosts = "<none>";
    for (const qor_test::logged_entry& e : recorder.entries())
        if (e.attribute("Hosts") != "<none>")
            hosts = e.attribute("Hosts");
    // From the last map entry to the first.
    EXPECT_EQ(hosts, "broken.example\nalso.broken");
}

// The outcome of one ClientHello: the suite, profile and extensions chosen, or the error.
struct hello_outcome
{
    // Empty when the server went on with the handshake.
    last_error error;
    tls::server_hello hello;
    qor::array<unsigned char> leaf;
    // Stays 0 unless the server sent a DHE_RSA key exchange.
    int32_t dh_prime_bits = 0;
};

class DtlsServerHello : public DtlsServer
{
protected:
    // Starts the fixture's own server, so a test can call this once; a second hello needs a fresh
    // wired_server.
    hello_outcome answer(const tls::server_settings& s, const tls::client_hello& hello)
    {
        server.start(s);
        scripted_client c(dispatcher, wired);
        c.send_hello(hello);
        settle();
        c.receive();
        hello_outcome out;
        out.error = error();
        // Fails when the server answered with an alert instead of a flight; the outcome then
        // carries the error alone.
        if (c.take_server_flight()) {
            out.hello = c.server_hello;
            out.leaf = c.leaf;
            if (c.parameters.key_exchange == tls::key_exchange_algorithm::dhe_rsa) {
                tls::server_dh_params params;
                qor::array_const_ref<unsigned char> in(c.key_exchange_body);
                EXPECT_TRUE(params.read(in));
                // Counts whole bytes of the prime, so a prime of 192 bytes gives 1536.
                out.dh_prime_bits = params.p.size() * 8;
            }
        }
        // Every error recorded here must also have been told to the client, so a silent failure is
        // caught as well.
        if (!out.error.domain.empty()) {
            EXPECT_FALSE(c.alerts.empty()) << "the alert reaches the client";
        }
        return out;
    }
};

// Each row starts from settings and an offer that differ only in their suites, then lets its
// change spoil or narrow one of them. A row expects either one alert with its note or a chosen
// suite, never both.
TEST_F(DtlsServerHello, NegotiationTable)
{
    struct row
    {
        const char* what;
        std::vector<tls::cipher_suite> server_suites;
        std::vector<tls::cipher_suite> client_suites;
        // Applied after both sides are built and before the server starts, so it may alter either.
        std::function<void(tls::server_settings&, tls::client_hello&)> change;
        // 0 when the handshake goes on.
        int alert;
        const char* note;
        // Not looked at in the rows that expect an alert.
        tls::cipher_suite chosen;
    };
    using ss = tls::server_settings;
    using ch = tls::client_hello;
    const auto none = [](ss&, ch&) {};
    // A suite's rank is its place in the server's list plus its place in the client's, and the
    // smallest sum wins. In the first row all three sums are 2 (0+2, 1+1, 2+0), so the server's
    // first suite is taken. In the second rsa_aes256 has 1+0=1 against 2 for rsa_aes128 and 3 for
    // rsa_aes128_256. The suite 0x1301 has 0+0 and would win its row if suites unknown to the
    // server were counted.
    const row rows[] = {
        {"tie goes to the server",
         {rsa_aes128, rsa_aes256, rsa_aes128_256},
         {rsa_aes128_256, rsa_aes256, rsa_aes128},
         none,
         0,
         "",
         rsa_aes128},
        {"smaller rank sum wins",
         {rsa_aes128, rsa_aes256, rsa_aes128_256},
         {rsa_aes256, rsa_aes128_256, rsa_aes128},
         none,
         0,
         "",
         rsa_aes256},
        {"nothing in common", {rsa_aes128, rsa_aes256}, {rsa_gcm}, none, 40, "No common cipher suite.", 0},
        {"ECDHE only without elliptic_curves",
         {ecdhe_rsa, rsa_aes128},
         {ecdhe_rsa},
         [](ss&, ch& h) { h.extensions.named_curves.clear(); },
         40,
         "No common cipher suite.",
         0},
        {"ECDHE dropped without a common curve",
         {ecdhe_rsa, rsa_aes128},
         {ecdhe_rsa, rsa_aes128},
         [](ss&, ch& h) { h.extensions.named_curves = {19}; },
         0,
         "",
         rsa_aes128},
        {"an unknown suite is never chosen", {0x1301, rsa_aes128}, {0x1301, rsa_aes128}, none, 0, "", rsa_aes128},
        {"SRTP without a common profile",
         {rsa_aes128},
         {rsa_aes128},
         [](ss& s, ch& h) {
             // The two lists share no entry. Once the server has profiles configured, a common one
             // is required: the next row fails the same way though the client names none at all.
             s.srtp_profiles = {0x0001, 0x0002};
             h.extensions.srtp_protection_profiles = {0x0005};
         },
         40,
         "No common SRTP profiles.",
         0},
        {"SRTP required by the server alone",
         {rsa_aes128},
         {rsa_aes128},
         [](ss& s, ch&) { s.srtp_profiles = {0x0001}; },
         40,
         "No common SRTP profiles.",
         0},
        {"client below the minimum",
         {rsa_aes128},
         {rsa_aes128},
         [](ss& s, ch& h) {
             // The client's highest version lies below the server's minimum, which is answered
             // with 70, protocol_version.
             s.min_version = tls::tls_1_2;
             h.client_version = tls::tls_1_1;
         },
         70,
         "",
         0},
        {"no null compression", {rsa_aes128}, {rsa_aes128}, [](ss&, ch& h) { h.compression_methods = {1}; }, 40, "", 0},
        {"renegotiation_info with a body",
         {rsa_aes128},
         {rsa_aes128},
         [](ss&, ch& h) {
             tls::raw_extension e;
             e.type = 0xFF01;
             // The first byte is the length of the data that follows, here one byte. In a first
             // handshake this data must be empty, so the offer is refused with 40,
             // handshake_failure.
             const unsigned char body[] = {1, 0};
             e.data.assign(qor::array_const_ref<unsigned char>(body, 2));
             h.extensions.raw.push_back(std::move(e));
         },
         40,
         "",
         0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A server handles one handshake, so each row gets its own; the dispatcher and the clock
        // are shared.
        wired_server fresh(dispatcher);
        tls::server_settings s = settings_with(rsa_certificate(), r.server_suites);
        tls::client_hello h = client_offer(r.client_suites);
        r.change(s, h);
        tls::server2& tested = fresh.server;
        tested.start(s);
        scripted_client c(dispatcher, fresh);
        c.send_hello(h);
        settle();
        c.receive();
        if (r.alert != 0) {
            EXPECT_EQ(tested.current_state(), state::error);
            ASSERT_FALSE(tested.errors().empty());
            // The first entry is the cause of the failure, and its code is the number of the alert
            // that was sent.
            const qor::error_stack::entry& e = tested.errors()[0];
            EXPECT_EQ(qor_test::std_text(e.error.domain->name()), "TLS-ALERT");
            EXPECT_EQ(e.error.code, r.alert);
            EXPECT_EQ(qor_test::std_text(e.text), r.note);
            // Comparing the whole list also shows that no second alert follows the first.
            EXPECT_EQ(c.alerts, std::vector<int>{r.alert});
        } else {
            ASSERT_TRUE(c.take_server_flight())
                << qor_test::std_text(tls::server2::state_name(int(tested.current_state())));
            EXPECT_EQ(c.server_hello.suite, r.chosen);
            // The server has sent its flight and now waits for all of the client's second flight,
            // not just for its next message.
            EXPECT_EQ(tested.current_state(), state::waiting_for_client_finished);
        }
    }
}

// A client can signal secure renegotiation by a suite value or by an empty extension. Either is
// enough to get the extension back, and without either the server must not send it.
TEST_F(DtlsServerHello, RenegotiationInfoAnswersTheScsvAndAnEmptyExtension)
{
    struct row
    {
        const char* what;
        bool scsv;
        bool extension;
        bool answered;
    };
    for (const row& r : {row{"SCSV", true, false, true}, row{"empty renegotiation_info", false, true, true},
                         row{"neither", false, false, false}}) {
        SCOPED_TRACE(r.what);
        wired_server fresh(dispatcher);
        fresh.server.start(settings_with(rsa_certificate(), {rsa_aes128}));
        tls::client_hello h = client_offer({rsa_aes128});
        // 0x00FF is the signalling value TLS_EMPTY_RENEGOTIATION_INFO_SCSV, not a suite that could
        // be chosen.
        if (r.scsv)
            h.cipher_suites.push_back(0x00FF);
        if (r.extension) {
            tls::raw_extension e;
            e.type = 0xFF01;
            // A single zero is the length byte of empty data, the only form allowed in a first
            // handshake.
            const unsigned char body[] = {0};
            e.data.assign(qor::array_const_ref<unsigned char>(body, 1));
            h.extensions.raw.push_back(std::move(e));
        }
        scripted_client c(dispatcher, fresh);
        c.send_hello(h);
        settle();
        c.receive();
        ASSERT_TRUE(c.take_server_flight());
        const tls::hello_extensions& e = c.server_hello.extensions;
        ASSERT_EQ(e.raw.size(), r.answered ? 1 : 0);
        if (r.answered) {
            EXPECT_EQ(e.raw[0].type, 0xFF01);
            // The answer has the same form as the client's empty extension: one byte of length,
            // which is zero.
            ASSERT_EQ(e.raw[0].data.size(), 1);
            EXPECT_EQ(e.raw[0].data.view()[0], 0);
        }
        // Only ec_point_formats, use_srtp and renegotiation_info may be sent.
        EXPECT_TRUE(e.server_names.empty() && e.named_curves.empty() && e.signature_algorithms.empty());
    }
}

// The host name picks the certificate first; the kind of its key then limits which suites may be
// chosen.
TEST_F(DtlsServerHello, CertificateByHostNameAndKeyKind)
{
    struct row
    {
        const char* what;
        const char* name;
        std::vector<tls::cipher_suite> client_suites;
        bool rsa_leaf;
        tls::cipher_suite chosen;
    };
    // The second row shows the limit at work. By rank rsa_aes128 would win with 0+0 against 2+1
    // for ecdhe_ecdsa, but "localhost" leads to the EC certificate, which rules the RSA suite out.
    // In the third row both RSA suites drop out for the same reason.
    const row rows[] = {
        {"a.b.c picks *.b.c", "a.b.c", {ecdhe_ecdsa, rsa_aes128}, true, rsa_aes128},
        {"a name without a dot picks *", "localhost", {rsa_aes128, ecdhe_ecdsa}, false, ecdhe_ecdsa},
        {"no name picks *", "", {ecdhe_rsa, rsa_aes128, ecdhe_ecdsa}, false, ecdhe_ecdsa},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        wired_server fresh(dispatcher);
        tls::server_settings s = settings_with(ec_certificate(), {rsa_aes128, ecdhe_rsa, ecdhe_ecdsa});
        // Written with a capital B while the client asks for "a.b.c", so the row also shows that
        // names match regardless of case.
        s.certificates.set("*.B.c", rsa_certificate());
        fresh.server.start(s);
        tls::client_hello h = client_offer(r.client_suites);
        const std::string name = r.name;
        // An empty name stands for a client that sends no server_name extension at all.
        if (!name.empty())
            h.extensions.server_names.push_back(
                tls::server_name{0, qor::array<unsigned char>(qor::array_const_ref<unsigned char>(
                                        reinterpret_cast<const unsigned char*>(name.data()), int32_t(name.size())))});
        scripted_client c(dispatcher, fresh);
        c.send_hello(h);
        settle();
        c.receive();
        ASSERT_TRUE(c.take_server_flight());
        // The leaf is compared byte for byte, so the certificate itself is checked and not just
        // its key kind.
        const tls::private_certificate& expected = r.rsa_leaf ? *rsa_certificate() : *ec_certificate();
        EXPECT_TRUE(bytes_view(c.leaf) == bytes_view(expected.chain[0]));
        EXPECT_EQ(c.server_hello.suite, r.chosen);
    }
}

// The configured size is a lower limit: 1024 bits are answered with a prime of 1536. A size of
// 5000 finds no group, and as DHE is the only suite the handshake fails.
TEST_F(DtlsServerHello, DiffieHellmanGroupBySize)
{
    tls::server_settings s = settings_with(rsa_certificate(), {dhe_rsa});
    s.dh_bits = 1024;
    const hello_outcome small = answer(s, client_offer({dhe_rsa}));
    EXPECT_EQ(small.dh_prime_bits, 1536);

    // The fixture's server was used up by answer() above, so the second size needs a new one.
    wired_server fresh(dispatcher);
    s.dh_bits = 5000;
    fresh.server.start(s);
    scripted_client c(dispatcher, fresh);
    c.send_hello(client_offer({dhe_rsa}));
    settle();
    c.receive();
    EXPECT_EQ(fresh.server.current_state(), state::error);
    ASSERT_EQ(fresh.server.errors().size(), 1);
    // The failure shows only once a client asks for the DHE suite, as alert 40; start itself
    // accepted the size.
    EXPECT_EQ(fresh.server.errors()[0].error.code, 40);
    EXPECT_EQ(c.alerts, std::vector<int>{40});
}

// With an ECDHE suite and a certificate request the flight has its full five messages:
// ServerHello, Certificate, ServerKeyExchange, CertificateRequest and ServerHelloDone.
TEST_F(DtlsServerHello, FirstFlightNumbering)
{
    tls::server_settings s = settings_with(ec_certificate(), {ecdhe_ecdsa});
    s.request_client_certificate = true;
    server.start(s);
    scripted_client c(dispatcher, wired);
    c.send_hello(client_offer({ecdhe_ecdsa}));
    settle();
    c.receive();
    ASSERT_TRUE(c.take_server_flight());
    ASSERT_EQ(c.server_flight.size(), 5);
    for (int32_t i = 0; i < 5; ++i) {
        // Numbers run from 0 without a gap, since a DTLS client puts messages in order by them.
        // Epoch 0 means that the records are not encrypted yet.
        EXPECT_EQ(c.server_flight[i].message_seq, uint32_t(i));
        EXPECT_EQ(c.server_flight[i].record.epoch, 0u);
    }
    EXPECT_TRUE(c.requested);
    // The optional messages have fixed places: the key exchange comes after the certificate, and
    // the request comes after the key exchange.
    EXPECT_EQ(c.server_flight.handshake_type_of(2), tls::handshake_type::server_key_exchange);
    EXPECT_EQ(c.server_flight.handshake_type_of(3), tls::handshake_type::certificate_request);
}

// Whole handshakes: each pauses after the client's Finished until the owner continues.
TEST_F(DtlsServer, HandshakesPauseForTheOwnerAndExportTheSameKeys)
{
    struct row
    {
        const char* what;
        tls::cipher_suite suite;
        bool ec_server;
        bool request_certificate;
        // Versions carry their TLS names for both kinds; on datagrams tls_1_1 means DTLS 1.0 and
        // tls_1_2 means DTLS 1.2.
        tls::protocol_version max_version;
        tls::protocol_version negotiated;
        tls::transport_kind kind = tls::transport_kind::dtls;
    };
    // The rows cover each way of agreeing on a key, with RSA and EC server keys, with and without
    // a client certificate, then the older version and the stream kind. The GCM suites exist only
    // from version 1.2 on, so the rows limited to tls_1_1 use CBC suites.
    const row rows[] = {
        {"RSA", rsa_aes128, false, false, tls::tls_1_2, tls::tls_1_2},
        {"RSA, client certificate", rsa_gcm, false, true, tls::tls_1_2, tls::tls_1_2},
        {"DHE_RSA", dhe_rsa, false, false, tls::tls_1_2, tls::tls_1_2},
        {"ECDHE_RSA, client certificate", ecdhe_rsa, false, true, tls::tls_1_2, tls::tls_1_2},
        {"ECDHE_ECDSA, client certificate", ecdhe_ecdsa, true, true, tls::tls_1_2, tls::tls_1_2},
        {"a 1.2 client against a 1.0 maximum gets DTLS 1.0 with RSA", rsa_aes128, false, false, tls::tls_1_1,
         tls::tls_1_1},
        {"ECDHE_ECDSA on DTLS 1.0, client certificate", 0xC009, true, true, tls::tls_1_1, tls::tls_1_1},
        {"the stream kind, ECDHE_RSA, client certificate", ecdhe_rsa, false, true, tls::tls_1_2, tls::tls_1_2,
         tls::transport_kind::tls},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        wired_server fresh(dispatcher, r.kind);
        tls::server2& tested = fresh.server;
        // The single suite must fit the kind of the server's key, or the hello would find nothing
        // in common.
        tls::server_settings s = settings_with(r.ec_server ? ec_certificate() : rsa_certificate(), {r.suite});
        s.max_version = r.max_version;
        s.request_client_certificate = r.request_certificate;
        s.srtp_profiles = {0x0007, 0x0001};
        tested.start(s);
        scripted_client c(dispatcher, fresh);
        tls::client_hello h = client_offer({r.suite}, r.kind);
        // The client's order is the reverse of the server's, so both profiles have the rank sum 1
        // (0+1 and 1+0). The tie goes to the server's first, 0x0007, as it does for suites.
        h.extensions.srtp_protection_profiles = {0x0001, 0x0007};
        second_flight_options options;
        // The options hold a bare pointer; the static shared pointer behind client_certificate()
        // keeps the object alive.
        if (r.request_certificate)
            options.certificate = client_certificate().get();
        run_to_client_finished(c, h, options);
        // Stops the test here if the helper gave up early, before the checks below use a handshake
        // that never got this far.
        ASSERT_EQ(tested.current_state(), state::received_client_finished)
            << (tested.errors().empty() ? std::string() : qor_test::std_text(tested.errors()[0].text));
        EXPECT_EQ(c.server_hello.server_version, r.negotiated);
        // The server answers with the one profile it chose, not with its list.
        EXPECT_EQ(c.server_hello.extensions.srtp_protection_profiles.size(), 1);
        EXPECT_EQ(c.server_hello.extensions.srtp_protection_profiles[0], 0x0007) << "tie to the server";
        ASSERT_NE(tested.server_hello(), nullptr);
        EXPECT_EQ(tested.server_hello()->suite, r.suite);
        if (r.request_certificate) {
            ASSERT_NE(tested.client_certificates(), nullptr);
            // The owner gets the client's chain with the leaf first, which is what it needs to
            // compare a fingerprint during the pause.
            EXPECT_TRUE(bytes_view((*tested.client_certificates())[0]) == bytes_view(client_certificate()->chain[0]));
        } else {
            EXPECT_EQ(tested.client_certificates(), nullptr);
        }

        // Nothing leaves while the owner decides, even when time passes.
        clock.advance(std::chrono::seconds(30));
        // Thirty seconds are twice the 15 that the server grants a client, so the timer must not
        // run while the server waits for its owner.
        EXPECT_TRUE(fresh.out.empty());
        EXPECT_EQ(tested.current_state(), state::received_client_finished);

        tested.continue_handshake();
        // The change takes place inside continue_handshake, with no need to settle first.
        EXPECT_EQ(tested.current_state(), state::connected);
        c.receive();
        // The last flight starts with ChangeCipherSpec, still in epoch 0, and the Finished follows
        // as the first record under the new keys in epoch 1.
        EXPECT_TRUE(c.flights.empty()
                        ? false
                        : c.flights.front()[0].record.epoch == 0 && c.flights.front()[1].record.epoch == 1);
        EXPECT_TRUE(c.server_finished_verifies());
        EXPECT_TRUE(c.alerts.empty());

        // One exporter is built from the client's parameters and the other comes from the server.
        // Equal output shows that both sides derived the same secrets independently.
        const tls::keying_material_exporter ours(c.parameters);
        const tls::keying_material_exporter theirs = tested.exporter();
        unsigned char a[60] = {}, b[60] = {};
        const qor::array_ref<unsigned char> out_a[] = {qor::array_ref<unsigned char>(a, 60)};
        const qor::array_ref<unsigned char> out_b[] = {qor::array_ref<unsigned char>(b, 60)};
        ours.export_keying_material(out_a, "EXTRACTOR-dtls_srtp");
        theirs.export_keying_material(out_b, "EXTRACTOR-dtls_srtp");
        EXPECT_TRUE(std::equal(a, a + 60, b));

        // Application data: the owner's 40000 bytes leave as three records, the client's arrive as datagrams.
        qor::array<unsigned char> chunk;
        // A record holds at most 16384 bytes of plaintext, so 40000 bytes are cut into 16384 +
        // 16384 + 7232.
        chunk.resize(40000);
        fresh.server.application_out.push(std::move(chunk));
        fresh.server.application_out.notify();
        c.receive();
        ASSERT_EQ(c.application.size(), 3u);
        EXPECT_EQ(c.application[0].size(), 16384);
        EXPECT_EQ(c.application[2].size(), 7232);
        tls::plaintext_record data;
        // Read after the handshake, so the record goes out under the client's new keys.
        data.epoch = c.record.write_epoch();
        data.type = tls::content_type::application_data;
        data.fragment = {1, 2, 3};
        c.record.outgoing().push(std::move(data));
        c.record.outgoing().notify();
        settle();
        // The client's one record reaches the owner as one array of its own, with its boundary
        // kept.
        ASSERT_EQ(fresh.application.size(), 1);
        EXPECT_EQ(fresh.application.front().size(), 3);
    }
}

// Faults in the client's second flight.
TEST_F(DtlsServer, ClientFlightFaults)
{
    struct row
    {
        const char* what;
        bool request_certificate;
        second_flight_options options;
        int alert;
    };
    const tls::private_certificate* const client = client_certificate().get();
    // Used only for its private key, to sign in the client's place.
    const tls::private_certificate* const other = ec_certificate().get();
    // The options are filled by position: the certificate, another one to sign with, whether the
    // Certificate message is sent, whether it is empty, and whether CertificateVerify follows. A
    // message that is missing or unasked for gives 10, unexpected_message; an empty certificate
    // gives 42, bad_certificate; a signature that does not verify gives 40, handshake_failure.
    row rows[] = {
        {"requested certificate missing", true, {client, nullptr, false}, 10},
        {"requested certificate empty", true, {client, nullptr, true, true}, 42},
        {"certificate without CertificateVerify", true, {client, nullptr, true, false, false}, 10},
        {"certificate not requested", false, {client}, 10},
        {"CertificateVerify by another key", true, {client, other}, 40},
    };
    for (row& r : rows) {
        SCOPED_TRACE(r.what);
        wired_server fresh(dispatcher);
        tls::server_settings s = settings_with(rsa_certificate(), {ecdhe_rsa});
        s.request_client_certificate = r.request_certificate;
        fresh.server.start(s);
        scripted_client c(dispatcher, fresh);
        c.send_hello(client_offer({ecdhe_rsa}));
        settle();
        c.receive();
        ASSERT_TRUE(c.take_server_flight());
        c.send_second_flight(r.options);
        settle();
        c.receive();
        EXPECT_EQ(fresh.server.current_state(), state::error);
        ASSERT_EQ(fresh.server.errors().size(), 1);
        EXPECT_EQ(fresh.server.errors()[0].error.code, r.alert);
        // The client sees the same number that the server recorded, and sees it once.
        EXPECT_EQ(c.alerts, std::vector<int>{r.alert});
        const tls::security_parameters& p = fresh.server.parameters();
        EXPECT_TRUE(std::all_of(p.master_secret, p.master_secret + 48, [](unsigned char b) { return b == 0; }))
            << "no keys installed";
    }
}

// A datagram server drops the Finished that its keys cannot open once they are set, so the handshake never
// completes and the timer ends it.
TEST_F(DtlsServer, AnRsaSecretWithAWrongVersionNeverCompletes)
{
    server.start(settings_with(rsa_certificate(), {rsa_aes128}));
    scripted_client c(dispatcher, wired);
    second_flight_options options;
    // The client puts its offered version in front of the RSA secret. Here it writes 1.1 although
    // the hello offered 1.2, so the two sides end up with different keys.
    options.rsa_version = tls::tls_1_1;
    run_to_client_finished(c, client_offer({rsa_aes128}), options);
    // The server does not report the wrong version: there is no error and no alert of its own at
    // this point, and it goes on waiting.
    EXPECT_EQ(server.current_state(), state::waiting_for_client_finished);
    // The full time allowed for a client, counted on the test clock, so the test itself does not
    // wait.
    clock.advance(std::chrono::seconds(15));
    EXPECT_EQ(server.current_state(), state::error);
    ASSERT_EQ(server.errors().size(), 1);
    EXPECT_EQ(server.errors()[0].error.code, 90);
}

// A server and its client, each row a fresh pair.
struct pair_under_test
{
    // The client is given the wired server, so that one has to be built first; the order of the
    // members below decides this, not the order written here.
    explicit pair_under_test(const qor::shared_ptr<qor::test::test_dispatcher>& dispatcher, qor::test::manual_clock& c)
        : clock(c), wired(dispatcher), client(dispatcher, wired)
    {
    }
    void settle() { clock.run_ready(); }
    // Paused in Received Client Finished; the Finished comes after the server installed its keys.
    bool pause()
    {
        // Plain RSA key exchange without a client certificate keeps the handshake short, as these
        // tests are about what comes after it.
        wired.server.start(settings_with(rsa_certificate(), {rsa_aes128}));
        client.send_hello(client_offer({rsa_aes128}));
        settle();
        client.receive();
        if (!client.take_server_flight())
            return false;
        client.send_second_flight();
        // Lets the server's key tasks finish before the Finished is sent. This is the opposite
        // order to run_to_client_finished, which delivers both together.
        settle();
        client.send_finished();
        settle();
        return wired.server.current_state() == state::received_client_finished;
    }
    bool connect()
    {
        if (!pause())
            return false;
        wired.server.continue_handshake();
        // No settling is needed before this, as the server's last flight is out when
        // continue_handshake returns.
        client.receive();
        return client.server_finished_verifies();
    }
    // All records are queued before the one notify, so the server gets them in a single delivery.
    // The row with data after close_notify depends on that.
    void client_sends(std::vector<std::pair<tls::content_type, qor::array<unsigned char>>> records)
    {
        for (auto& [type, fragment] : records) {
            tls::plaintext_record r;
            // The epoch is read for each call, so the same helper works in the clear before the
            // handshake ends and encrypted afterwards.
            r.epoch = client.record.write_epoch();
            r.type = type;
            r.fragment = std::move(fragment);
            client.record.outgoing().push(std::move(r));
        }
        client.record.outgoing().notify();
        settle();
    }
    // Expects exactly one entry, so a later event that added a second error to a server already in
    // error would be noticed.
    void expect_error(const char* domain, int32_t code, const char* note)
    {
        const tls::server2& server = wired.server;
        EXPECT_EQ(server.current_state(), state::error);
        ASSERT_EQ(server.errors().size(), 1);
        const qor::error_stack::entry& e = server.errors()[0];
        EXPECT_EQ(qor_test::std_text(e.error.domain->name()), domain);
        EXPECT_EQ(e.error.code, code);
        EXPECT_EQ(qor_test::std_text(e.text), note);
    }

    // A reference to the fixture's clock: every pair in a test shares the same time.
    qor::test::manual_clock& clock;
    wired_server wired;
    scripted_client client;
};

// The limit is 15000 ms: at 14999 the server still waits, and one more millisecond ends it.
TEST_F(DtlsServer, TheTimerEndsAWaitWithTwoWarnings)
{
    qor_test::incident_recorder recorder;
    pair_under_test t(dispatcher, clock);
    t.wired.server.start(settings_with(rsa_certificate(), {rsa_aes128}));
    clock.advance(std::chrono::milliseconds(14999));
    EXPECT_EQ(t.wired.server.current_state(), state::waiting_for_client_hello);
    clock.advance(std::chrono::milliseconds(1));
    t.client.receive();
    // First 90, user_canceled, which says why, then 0, close_notify, which ends the connection.
    // Other errors send a single alert.
    EXPECT_EQ(t.client.alerts, (std::vector<int>{90, 0}));
    t.expect_error("TLS-ALERT", 90, "The client took too long to respond.");
    int logged = 0;
    // Adds 1 for each entry whose attribute is the limit in milliseconds, so the check below asks
    // for one such entry and no repeat.
    for (const qor_test::logged_entry& e : recorder.entries())
        logged += e.attribute("Max Time to Wait for Client Response") == "15000";
    EXPECT_EQ(logged, 1);
}

TEST_F(DtlsServer, TheOwnerDecidesAfterTheClientFinished)
{
    pair_under_test t(dispatcher, clock);
    tls::server2& s = t.wired.server;
    // Before the pause neither call has an effect: the server is not started, and it must still be
    // able to run the handshake below as usual.
    s.abort(tls::alert{2, 42}, QOR_LOCATION, "early");
    s.continue_handshake();
    EXPECT_EQ(s.current_state(), state::not_started);
    ASSERT_TRUE(t.pause());
    // The owner's own text becomes the note of the error, while the client gets only the alert's
    // number.
    s.abort(tls::alert{2, 42}, QOR_LOCATION, "fingerprint mismatch");
    t.client.receive();
    EXPECT_EQ(t.client.alerts, std::vector<int>{42});
    t.expect_error("TLS-ALERT", 42, "fingerprint mismatch");
    // An abort is final: continuing afterwards must not bring the handshake back.
    s.continue_handshake();
    EXPECT_EQ(s.current_state(), state::error);
}

TEST_F(DtlsServer, FaultsOnceConnected)
{
    struct row
    {
        const char* what;
        // Acts on a pair that is already connected, through the client or directly on the server's
        // input.
        std::function<void(pair_under_test&)> act;
        const char* domain;
        int32_t code;
        const char* note;
        // The alerts the client should get. The list is empty for the client's own fatal alert,
        // because that one is not answered with another.
        std::vector<int> sent;
    };
    using ct = tls::content_type;
    const row rows[] = {
        {"a ClientHello",
         [](pair_under_test& t) { t.client.send_hello(client_offer({rsa_aes128})); },
         "TLS-ALERT",
         10,
         "",
         {10}},
        {"a fatal alert from the client",
         [](pair_under_test& t) {
             // Level 2 makes the alert fatal; its number 40 becomes the code of the server's
             // error.
             t.client_sends({{ct::alert, {2, 40}}});
         },
         "TLS-ALERT",
         40,
         "",
         {}},
        {"a record after close_notify in one delivery",
         [](pair_under_test& t) {
             // Close_notify followed at once by data: nothing may come after the client has
             // announced its end. Sent as two separate deliveries, this would not test a single
             // batch.
             t.client_sends({{ct::alert, {1, 0}}, {ct::application_data, {7}}});
         },
         "TLS-ALERT",
         10,
         "Unexpected incoming data after close notify alert.",
         {10}},
        {"input finished without close_notify",
         [](pair_under_test& t) {
             // The transport ends without the announcement, so the server cannot tell a finished
             // stream from a cut one and reports 50, decode_error.
             t.wired.server.bytes_in.set_finished(true);
             t.wired.server.bytes_in.notify();
         },
         "TLS-ALERT",
         50,
         "Incoming data finished without close notify alert.",
         {50}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        pair_under_test t(dispatcher, clock);
        ASSERT_TRUE(t.connect());
        // Ignored: a warning other than close_notify, and on datagrams an alert record of three bytes.
        t.client_sends({{ct::alert, {1, 90}}, {ct::alert, {2, 40, 0}}});
        // Shows that the two alerts just sent changed nothing, so the error checked below comes
        // from the row's own act.
        EXPECT_EQ(t.wired.server.current_state(), state::connected);
        r.act(t);
        t.client.receive();
        t.expect_error(r.domain, r.code, r.note);
        // An exact list, so a missing alert and an extra one both fail.
        EXPECT_EQ(t.client.alerts, r.sent);
    }
}

// A connection closes in two halves, one for each direction. The result depends on the state the
// server is in when both have ended.
TEST_F(DtlsServer, ClosingBothWays)
{
    {
        SCOPED_TRACE("in Connected: Disconnected");
        pair_under_test t(dispatcher, clock);
        ASSERT_TRUE(t.connect());
        // The client announces its end. The server does not answer by itself here: its own half
        // stays open until the owner finishes its output.
        t.client_sends({{tls::content_type::alert, {1, 0}}});
        // The owner has no more to send, which makes the server emit its close_notify and then
        // finish the outgoing bytes.
        t.wired.server.application_out.set_finished(true);
        t.wired.server.application_out.notify();
        t.client.receive();
        EXPECT_EQ(t.client.alerts, std::vector<int>{0});
        EXPECT_TRUE(t.wired.out.finished());
        // After a close_notify the end of the transport is expected, so this gives Disconnected
        // with no error, unlike the same step in FaultsOnceConnected.
        t.wired.server.bytes_in.set_finished(true);
        t.wired.server.bytes_in.notify();
        EXPECT_TRUE(t.wired.application.finished());
        EXPECT_EQ(t.wired.server.current_state(), state::disconnected);
        EXPECT_TRUE(t.wired.server.errors().empty());
    }
    {
        SCOPED_TRACE("before Connected: an error");
        pair_under_test t(dispatcher, clock);
        t.wired.server.start(settings_with(rsa_certificate(), {rsa_aes128}));
        t.client.send_hello(client_offer({rsa_aes128}));
        t.settle();
        t.client.receive();
        ASSERT_EQ(t.wired.server.current_state(), state::waiting_for_client_finished);
        // The owner has no connection to close yet, so the test itself marks the outgoing side as
        // finished, and the end of the input then completes the closing.
        t.wired.out.set_finished(true);
        t.client_sends({{tls::content_type::alert, {1, 0}}});
        t.wired.server.bytes_in.set_finished(true);
        t.wired.server.bytes_in.notify();
        // Both directions have ended before the handshake did. This is filed as a GENERIC fault,
        // without an alert, since there is no way left to send one.
        t.expect_error("GENERIC", 2, "Disconnected condition in unexpected state.");
    }
}
} // namespace
