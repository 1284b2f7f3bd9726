// The TLS client against a server that the test plays by hand: its start checks, the ClientHello, every
// check of the server's flights with its alert, the second flight, alerts and data once connected, the
// time-outs on the test clock and the background work completed when the test says.
#include "crypto/qor_dh.h"
#include "qor_test_dispatcher.h"
#include "qor_test_sockets.h"
#include "qor_test_tls_server.h"
#include "tls/qor_protocol_tls_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
namespace tls = qor::protocol::tls;
using qor::test::bytes_of_text;
using qor::test::scripted_tls_server;
using qor::test::test_dispatcher;
using qor::test::text_of;
using state = tls::client::state;
using ht = tls::handshake_type;
using ct = tls::content_type;
using namespace std::chrono_literals;

// By default both ends of the range are TLS 1.2, so a test that names no version accepts nothing
// else. Whatever is not set here, such as the smallest RSA modulus, keeps the default of
// client_settings.
tls::client_settings settings_of(std::vector<uint16_t> suites, tls::protocol_version min = tls::tls_1_2,
                                 tls::protocol_version max = tls::tls_1_2, std::vector<uint16_t> curves = {})
{
    tls::client_settings s;
    s.min_version = min;
    s.max_version = max;
    for (uint16_t suite : suites)
        s.cipher_suites.push_back(suite);
    for (uint16_t curve : curves)
        s.named_curves.push_back(curve);
    return s;
}

// Widens the elements to int, so that gtest compares and prints them as numbers; single bytes
// would be printed as characters.
template <typename T>
std::vector<int> listed(const qor::array<T>& values)
{
    return std::vector<int>(values.begin(), values.end());
}

// The braces build the string from two characters, so a zero byte is kept: alert_text(1, 0) has
// length 2.
std::string alert_text(uint8_t level, uint8_t description)
{
    return std::string{char(level), char(description)};
}

// Nothing moves on its own here. Tasks run when run() or clock.advance() is called, key work is
// done when finish_work() completes it, and bytes pass between client and server when a test
// drains one side and delivers to the other. Tests that need several handshakes replace both c and
// server, since each of them holds the state of one connection.
struct Client : ::testing::Test
{
    // Declared before the dispatcher and the client, so it is built before them and destroyed
    // after them.
    qor::test::manual_clock clock;
    qor::shared_ptr<test_dispatcher> dispatcher = qor::make_shared<test_dispatcher>(test_dispatcher::kept_work);
    qor::auto_ptr<tls::client> c{new tls::client(tls::transport_kind::tls, dispatcher)};
    scripted_tls_server server;
    int state_notifications = 0;

    Client() { watch(); }
    // The callback counts and then sets a fresh message, so that the next change is counted too.
    // It watches the client that c holds at that moment; a client put in later with c.reset() is
    // not watched unless watch() is called again.
    void watch()
    {
        c->state_changed().set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                         ++state_notifications;
                                                         watch();
                                                     })));
    }
    void run() { clock.run_ready(); }
    // Completes every kept key computation and signature, then runs what they post.
    void finish_work()
    {
        // Runs first, because tasks already posted may still have to hand their work to the
        // dispatcher. The loop runs again after each completion, as the result may post a task
        // that hands out more work, and ends when nothing is kept.
        run();
        while (dispatcher->complete_oldest())
            run();
    }
    std::string drain()
    {
        // Takes the bytes out of the client, joining its chunks. They are gone afterwards, so a
        // test that wants to look at records or alerts must pass the result to server.take().
        std::string out;
        while (!c->bytes_out().empty())
            out += text_of(c->bytes_out().take());
        return out;
    }
    void deliver(const std::string& bytes)
    {
        // The bytes are queued before the notification, so that the client finds them when it is
        // woken; run() then lets it work through them.
        c->bytes_in().push(bytes_of_text(bytes));
        c->bytes_in_notifier().notify();
        run();
    }
    void start(const tls::client_settings& s)
    {
        // The ClientHello goes straight to the server, which needs it for client_hello(). A
        // drain() right after start() therefore gives an empty string.
        c->start(s);
        run();
        server.take(drain());
    }
    // The client's errors as texts.
    std::vector<std::string> errors() const
    {
        qor::error_stack all;
        c->append_errors(all);
        return qor::test::error_texts(all);
    }
    // The server's first flight of RSA 00 2F, with the messages given in place of the usual ones.
    void first_flight(std::vector<std::string> messages = {})
    {
        // An empty list stands for the usual flight, so refused_with({}) tests the ordinary
        // messages and not a flight without messages.
        if (messages.empty())
            messages = {server.server_hello(0x002F), server.certificate(), scripted_tls_server::server_hello_done()};
        deliver(server.flight(messages));
    }
    // Through the whole RSA handshake to Connected.
    void connect(const tls::client_settings& s = settings_of({0x002F}))
    {
        start(s);
        first_flight();
        // A failed ASSERT leaves connect() and not the test that called it, so the lines after
        // connect() still run.
        ASSERT_EQ(c->current_state(), state::received_server_hello_done);
        // The client stops after ServerHelloDone until its owner has looked at the certificates
        // and calls this. The key computation is then completed by finish_work().
        c->continue_handshake();
        finish_work();
        // The server must have read the second flight before it makes its Finished, because that
        // message covers the handshake messages sent before it.
        server.take(drain());
        deliver(server.finished());
        ASSERT_EQ(c->current_state(), state::connected) << testing::PrintToString(errors());
    }
    // The alert the client sent last, as "level description".
    std::string last_alert() const
    {
        // Searches from the newest record back, through everything taken since the server object
        // was made. The casts keep bytes from 0x80 up from turning negative; a body of the bytes 2
        // and 40 gives "2 40".
        for (auto r = server.records.rbegin(); r != server.records.rend(); ++r)
            if (r->type == ct::alert && r->body.size() == 2)
                return std::to_string(int((unsigned char)r->body[0])) + " " +
                       std::to_string(int((unsigned char)r->body[1]));
        return "none";
    }
    // The outcome of a first flight: the alert sent, or "none".
    std::string refused_with(const std::vector<std::string>& messages)
    {
        // continue_handshake() is not called, so the result tells of the checks made before the
        // owner decides. An accepted flight gives "none".
        first_flight(messages);
        finish_work();
        server.take(drain());
        return last_alert();
    }
};

TEST_F(Client, StartRefusesBadSettingsWithTheirMessages)
{
    // The first range is upside down; the second is in order, but its minimum of TLS 1.0 is too
    // low for DTLS. A list with nothing but 0x0000 counts as empty. 0x0005 is refused for
    // datagrams even beside a good suite, and 0xC02F needs at least one curve.
    const struct
    {
        tls::transport_kind kind;
        tls::client_settings settings;
        const char* note;
    } rows[] = {
        {tls::transport_kind::tls, settings_of({0x002F}, tls::tls_1_2, tls::tls_1_1), "Bad version range"},
        {tls::transport_kind::dtls, settings_of({0x002F}, tls::tls_1_0, tls::tls_1_2), "Bad version range"},
        {tls::transport_kind::tls, settings_of({}), "No cipher suites specified"},
        {tls::transport_kind::tls, settings_of({0x0000}), "No cipher suites specified"},
        {tls::transport_kind::dtls, settings_of({0x002F, 0x0005}, tls::tls_1_1), "Forbidden cipher suite(s) specified"},
        {tls::transport_kind::tls, settings_of({0xC02F}), "No elliptic curves specified"},
    };
    // Each row gets a client of its own on the stack; the fixture's c stays unused.
    for (const auto& row : rows) {
        tls::client refused(row.kind, dispatcher);
        refused.start(row.settings);
        EXPECT_EQ(refused.current_state(), state::error) << row.note;
        qor::error_stack all;
        refused.append_errors(all);
        EXPECT_EQ(qor::test::error_texts(all),
                  std::vector<std::string>{std::string("GENERIC Precondition Violation ") + row.note});
        // A refused start must not have put a ClientHello in the queue.
        EXPECT_TRUE(refused.bytes_out().empty());
    }
    // The counterparts of the refused rows: 0x0005 is accepted on a stream, and 0xC02F is accepted
    // once curve 23 is given.
    tls::client rc4(tls::transport_kind::tls, dispatcher);
    rc4.start(settings_of({0x0005}));
    EXPECT_EQ(rc4.current_state(), state::waiting_for_server_hello_done) << "a stream client offers RC4";
    tls::client curve(tls::transport_kind::tls, dispatcher);
    curve.start(settings_of({0xC02F}, tls::tls_1_2, tls::tls_1_2, {23}));
    EXPECT_EQ(curve.current_state(), state::waiting_for_server_hello_done);
    // Runs what the two started clients have posted while both still exist.
    run();
}

TEST_F(Client, TheClientHelloOffersTheSettingsWithTheRenegotiationValueAndNeverTheNullSuite)
{
    // 0x0000 stands first to show that it is filtered out and not merely ignored at the end of the
    // list. The other two suites must keep their order, and 0x00FF is added after them.
    tls::client_settings s = settings_of({0x0000, 0xC02F, 0x002F}, tls::tls_1_0, tls::tls_1_2, {23, 24});
    s.server_names.push_back(tls::server_name{0, bytes_of_text("example.com")});
    start(s);
    ASSERT_EQ(server.records.size(), 1u);
    EXPECT_EQ(server.records[0].type, ct::handshake);
    const tls::client_hello hello = server.client_hello();
    // The upper end of the range is what the hello asks for; the minimum of TLS 1.0 does not
    // appear in this field.
    EXPECT_EQ(hello.client_version, tls::tls_1_2);
    EXPECT_EQ(listed(hello.cipher_suites), (std::vector<int>{0xC02F, 0x002F, 0x00FF}));
    EXPECT_EQ(listed(hello.compression_methods), (std::vector<int>{0}));
    EXPECT_EQ(hello.session_id.length, 0);
    EXPECT_EQ(listed(hello.extensions.named_curves), (std::vector<int>{23, 24}));
    EXPECT_EQ(listed(hello.extensions.ec_point_formats), (std::vector<int>{0, 1}));
    // settings_of() gives no signature algorithms, so these ten pairs are defaults.
    EXPECT_EQ(hello.extensions.signature_algorithms.size(), 10);
    ASSERT_EQ(hello.extensions.server_names.size(), 1);
    EXPECT_EQ(text_of(hello.extensions.server_names[0].host_name), "example.com");
    // Both sides derive the keys from this random, so the one sent and the one kept must be the
    // same.
    EXPECT_EQ(hello.random, c->parameters().client_random);

    tls::client older(tls::transport_kind::tls, dispatcher);
    older.start(settings_of({0x002F}, tls::tls_1_0, tls::tls_1_1));
    run();
    // A second server object, because the fixture's already holds the ClientHello of c.
    scripted_tls_server seen;
    while (!older.bytes_out().empty())
        seen.take(text_of(older.bytes_out().take()));
    const tls::client_hello old = seen.client_hello();
    EXPECT_EQ(old.client_version, tls::tls_1_1);
    EXPECT_TRUE(old.extensions.signature_algorithms.empty()) << "no signature_algorithms below TLS 1.2";
    // The offer is 0x002F alone and no curve is set, so neither of the two elliptic curve
    // extensions is sent.
    EXPECT_TRUE(old.extensions.named_curves.empty());
    EXPECT_TRUE(old.extensions.ec_point_formats.empty());
}

TEST_F(Client, TwoStateChangesBeforeTheOwnerRunsGiveOneNotification)
{
    // Two changes, to inactive and to waiting, happen before any task runs. The owner is told once
    // and then reads the latest state, so a notification must not be taken as one step of the
    // state machine.
    c->start_inactive();
    c->start(settings_of({0x002F}));
    run();
    EXPECT_EQ(state_notifications, 1);
    EXPECT_EQ(c->current_state(), state::waiting_for_server_hello_done);
    c->start(settings_of({0x002F}));
    EXPECT_EQ(c->current_state(), state::waiting_for_server_hello_done) << "start is ignored once running";
}

TEST_F(Client, AnInactiveClientPassesDataBothWaysUntilStart)
{
    c->start_inactive();
    run();
    EXPECT_EQ(c->current_state(), state::inactive);
    c->application_out().push(bytes_of_text("plain out"));
    c->application_out_notifier().notify();
    deliver("plain in");
    // Also clears the queue: plain bytes left in it would come before the ClientHello in what
    // start() hands to the server as records.
    EXPECT_EQ(drain(), "plain out");
    ASSERT_EQ(c->application_in().size(), 1);
    EXPECT_EQ(text_of(c->application_in().take()), "plain in");
    start(settings_of({0x002F}));
    EXPECT_EQ(c->current_state(), state::waiting_for_server_hello_done);
    EXPECT_FALSE(server.message(ht::client_hello).empty());
}

TEST_F(Client, TheHandshakeTimesOutInWaitingAndConnectingButNeverWhileTheOwnerChecks)
{
    start(settings_of({0x002F}));
    // The limit is 15000 ms: one millisecond earlier the client still waits, and the next one ends
    // it.
    clock.advance(14999ms);
    EXPECT_EQ(c->current_state(), state::waiting_for_server_hello_done);
    clock.advance(1ms);
    EXPECT_EQ(c->current_state(), state::error);
    EXPECT_EQ(errors(), std::vector<std::string>{"GENERIC Protocol Error TLS handshake timed out."});
    EXPECT_EQ(drain(), "") << "no alert on a time-out";

    c.reset(new tls::client(tls::transport_kind::tls, dispatcher));
    server = scripted_tls_server();
    start(settings_of({0x002F}));
    first_flight();
    ASSERT_EQ(c->current_state(), state::received_server_hello_done);
    // Four times the limit passes without effect, since the owner may need any time to judge the
    // certificates.
    clock.advance(60s);
    EXPECT_EQ(c->current_state(), state::received_server_hello_done);
    // Connecting with the key computation kept back: the fresh time-out runs out.
    c->continue_handshake();
    // finish_work() is not called, so the key computation stays open and the client cannot leave
    // connecting. The 15000 ms count from continue_handshake(); the 60 s before it are not
    // charged.
    clock.advance(14999ms);
    EXPECT_EQ(c->current_state(), state::connecting);
    clock.advance(1ms);
    EXPECT_EQ(c->current_state(), state::error);
}

TEST_F(Client, ReceivedAlertsEndOrPassAsTheirLevelSays)
{
    // A warning with description 90 changes nothing, while description 0 is answered with the same
    // alert and ends the connection without an error. A fatal alert ends it without an answer. The
    // last record holds the three bytes 2, 40 and 0 ("\50" is octal); as an alert has two bytes,
    // it is reported as 80 and not as the 40 it seems to carry.
    const struct
    {
        std::string record;
        state end;
        std::vector<std::string> errors;
        std::string sent;
    } rows[] = {
        {alert_text(1, 90), state::waiting_for_server_hello_done, {}, "none"},
        {alert_text(1, 0), state::disconnected, {}, "1 0"},
        {alert_text(2, 40), state::error, {"TLS-ALERT Handshake Failure (40)"}, "none"},
        {std::string("\2\50\0", 3), state::error, {"TLS-ALERT Internal Error (80)"}, "none"},
    };
    for (const auto& row : rows) {
        c.reset(new tls::client(tls::transport_kind::tls, dispatcher));
        server = scripted_tls_server();
        start(settings_of({0x002F}));
        deliver(server.record(ct::alert, row.record));
        server.take(drain());
        EXPECT_EQ(c->current_state(), row.end) << int(row.record[1]);
        std::vector<std::string> texts = errors();
        // Cuts both sides at the bracket, so the number in it is not compared. A text without " ("
        // stays whole, because find() then gives npos.
        for (std::string& t : texts)
            t = t.substr(0, t.find(" ("));
        std::vector<std::string> expected = row.errors;
        for (std::string& t : expected)
            t = t.substr(0, t.find(" ("));
        EXPECT_EQ(texts, expected) << int(row.record[1]);
        EXPECT_EQ(last_alert(), row.sent) << int(row.record[1]);
    }
}

TEST_F(Client, TheServerHelloIsCheckedAgainstTheOffer)
{
    // Both blocks begin with a zero byte, so the length must be given; without it the string would
    // be empty. The first reads as a block of 5, type FF01, 1 byte of data, and that byte a length
    // of 0. The second has a length of 1 and one byte after it, which claims an earlier handshake
    // on a first connection.
    const std::string renegotiation_empty("\0\5\xff\1\0\1\0", 7);
    const std::string renegotiation_bad("\0\6\xff\1\0\2\1\0", 8);
    // The offer is TLS 1.2 alone except where the suite matters, so each row breaks one rule.
    // 0x00FF is refused although the ClientHello carries it, because it is a signal and not a
    // suite to choose. 0x1301 is offered and still refused, as the client knows no key exchange
    // for it.
    const struct
    {
        const char* what;
        tls::client_settings settings;
        tls::protocol_version server_version;
        tls::cipher_suite suite;
        std::string extensions;
        bool compression;
        std::string alert;
    } rows[] = {
        {"the version asked", settings_of({0x002F}), tls::tls_1_2, 0x002F, "", false, "none"},
        {"below the minimum", settings_of({0x002F}), tls::tls_1_1, 0x002F, "", false, "2 70"},
        {"an unoffered suite", settings_of({0x002F}), tls::tls_1_2, 0xC02F, "", false, "2 47"},
        {"the renegotiation value", settings_of({0x002F}), tls::tls_1_2, 0x00FF, "", false, "2 47"},
        {"compression", settings_of({0x002F}), tls::tls_1_2, 0x002F, "", true, "2 47"},
        {"an unknown key exchange", settings_of({0x002F, 0x1301}), tls::tls_1_2, 0x1301, "", false, "2 47"},
        {"an empty renegotiation_info", settings_of({0x002F}), tls::tls_1_2, 0x002F, renegotiation_empty, false,
         "none"},
        {"a renegotiated connection", settings_of({0x002F}), tls::tls_1_2, 0x002F, renegotiation_bad, false, "2 40"},
    };
    for (const auto& row : rows) {
        c.reset(new tls::client(tls::transport_kind::tls, dispatcher));
        server = scripted_tls_server(row.server_version);
        start(row.settings);
        std::string hello = server.server_hello(row.suite, row.extensions);
        if (!row.extensions.empty()) {
            // The body length grows by the extensions.
            const size_t length = hello.size() - 4;
            hello[1] = char(length >> 16);
            hello[2] = char(length >> 8);
            hello[3] = char(length);
        }
        // Index 41 is the compression method: 4 bytes of header, 2 of version, 32 of random, 1 for
        // the length of an empty session id and 2 of suite. A session id with bytes in it would
        // move it.
        if (row.compression)
            hello[4 + 2 + 32 + 1 + 2] = 1;
        EXPECT_EQ(refused_with({hello, server.certificate(), scripted_tls_server::server_hello_done()}), row.alert)
            << row.what;
    }
}

TEST_F(Client, AServerHelloMustCarryTheVersionOfItsRecord)
{
    // Offered 03 01 to 03 03: the record says 03 02, the ServerHello 03 01.
    start(settings_of({0x002F}, tls::tls_1_0, tls::tls_1_2));
    // Both versions lie inside the offered range, so neither would be refused for itself; the
    // difference between them is what fails.
    server.version = tls::tls_1_1;
    const std::string hello = [&] {
        scripted_tls_server older(tls::tls_1_0);
        // The hello comes from a helper object but must carry the random of the server that sends
        // it.
        older.server_random = server.server_random;
        return older.server_hello(0x002F);
    }();
    EXPECT_EQ(refused_with({hello, server.certificate(), scripted_tls_server::server_hello_done()}), "2 70");
}

TEST_F(Client, KeyExchangeMessagesMustFitTheSuite)
{
    // ECDHE without a ServerKeyExchange.
    start(settings_of({0xC02F}, tls::tls_1_2, tls::tls_1_2, {23}));
    // The signed key of an ECDHE suite is missing when ServerHelloDone arrives, which is answered
    // as an unexpected message.
    EXPECT_EQ(
        refused_with({server.server_hello(0xC02F), server.certificate(), scripted_tls_server::server_hello_done()}),
        "2 10");
    // RSA with one.
    c.reset(new tls::client(tls::transport_kind::tls, dispatcher));
    server = scripted_tls_server();
    start(settings_of({0x002F}));
    // The message is refused for coming at all with a plain RSA suite: the alert is the same 10 as
    // for the missing one above.
    const std::string key_exchange =
        scripted_tls_server::handshake_message(ht::server_key_exchange, std::string("\0\1\1", 3));
    EXPECT_EQ(refused_with({server.server_hello(0x002F), server.certificate(), key_exchange,
                            scripted_tls_server::server_hello_done()}),
              "2 10");
    // A second Certificate: the ServerHello comes alone, without its ServerHelloDone.
    c.reset(new tls::client(tls::transport_kind::tls, dispatcher));
    server = scripted_tls_server();
    start(settings_of({0x002F}));
    // The repeated Certificate ends in 80, not in the 10 of the two cases above.
    EXPECT_EQ(refused_with({server.server_hello(0x002F), server.certificate(), server.certificate(),
                            scripted_tls_server::server_hello_done()}),
              "2 80");
}

TEST_F(Client, TheServersRsaModulusMustReachTheMinimumItsLeadingZeroNotCounted)
{
    // The test key has 2048 bits, so a minimum of 2048 passes and 2049 fails. If the zero byte
    // before the modulus were counted, the key would seem to have 2056 bits and 2049 would pass
    // too.
    for (const auto& [minimum, alert] : {std::pair<int32_t, std::string>{2048, "none"}, {2049, "2 71"}}) {
        c.reset(new tls::client(tls::transport_kind::tls, dispatcher));
        server = scripted_tls_server();
        tls::client_settings s = settings_of({0x002F});
        s.min_rsa_modulus_bits = minimum;
        start(s);
        EXPECT_EQ(refused_with({}), alert) << minimum;
    }
    // The DER modulus of the test key starts with a zero byte.
    c.reset(new tls::client(tls::transport_kind::tls, dispatcher));
    server = scripted_tls_server();
    start(settings_of({0x002F}));
    // The Certificate message itself is well formed; it just holds no certificate.
    EXPECT_EQ(refused_with({server.server_hello(0x002F), scripted_tls_server::certificate_of({}),
                            scripted_tls_server::server_hello_done()}),
              "2 42")
        << "an empty chain";
}

TEST_F(Client, AFullHandshakeSendsTheSecondFlightAndVerifiesTheServersFinished)
{
    connect();
    // The first byte of a handshake message is its type: ClientHello 1, ClientKeyExchange 16,
    // Finished 20. ChangeCipherSpec is missing from the list because it is a record type of its
    // own and no handshake message.
    const std::vector<std::string> sent_types = [&] {
        std::vector<std::string> types;
        for (const std::string& m : server.messages)
            types.push_back(std::to_string(int((unsigned char)m[0])));
        return types;
    }();
    EXPECT_EQ(sent_types, (std::vector<std::string>{"1", "16", "20"}));
    EXPECT_TRUE(c->errors().empty());
    EXPECT_EQ(c->server_certificates(), nullptr) << "the handshake state is gone";

    // Three records of ten bytes waiting make one chunk; a chunk above 16384 bytes goes out as two records.
    std::string three;
    for (const char* ten : {"0123456789", "abcdefghij", "ABCDEFGHIJ"})
        three += server.record(ct::application_data, ten);
    deliver(three);
    ASSERT_EQ(c->application_in().size(), 1) << testing::PrintToString(errors()) << int(c->current_state());
    EXPECT_EQ(text_of(c->application_in().front()), "0123456789abcdefghijABCDEFGHIJ");
    // One byte above the 16384 that a TLS record may carry as plain text, so the chunk is split
    // into 16384 and 1.
    c->application_out().push(bytes_of_text(std::string(16385, 'x')));
    c->application_out_notifier().notify();
    run();
    // Counted before take(), so that the two new records are found at before and before + 1.
    const size_t before = server.records.size();
    server.take(drain());
    ASSERT_EQ(server.records.size(), before + 2);
    EXPECT_EQ(server.records[before].body.size(), 16384u);
    EXPECT_EQ(server.records[before + 1].body.size(), 1u);

    // Closing sends the warning with description 0 and ends in disconnected, not in error, and
    // leaves no error text.
    c->close();
    run();
    server.take(drain());
    EXPECT_EQ(last_alert(), "1 0");
    EXPECT_EQ(c->current_state(), state::disconnected);
    EXPECT_TRUE(errors().empty());
}

TEST_F(Client, AWrongServerFinishedIsADecodeError)
{
    start(settings_of({0x002F}));
    first_flight();
    c->continue_handshake();
    finish_work();
    server.take(drain());
    // Thirteen bytes are one more than the twelve of TLS 1.2 verify data, so the length alone is
    // wrong and the alert is 50.
    const std::string thirteen(13, '\7');
    deliver(server.finished(&thirteen));
    server.take(drain());
    EXPECT_EQ(last_alert(), "2 50");
    EXPECT_EQ(c->current_state(), state::error);
}

TEST_F(Client, ACertificateRequestWithoutOwnCertificateGetsAnEmptyCertificate)
{
    start(settings_of({0x002F}));
    first_flight({server.server_hello(0x002F), server.certificate(), server.certificate_request(),
                  scripted_tls_server::server_hello_done()});
    // The request and the certificates can be read while the client waits for its owner. That is
    // the time to use them, as server_certificates() is null once connected.
    ASSERT_NE(c->received_certificate_request(), nullptr);
    ASSERT_NE(c->server_certificates(), nullptr);
    EXPECT_EQ(c->server_certificates()->size(), 1);
    c->continue_handshake();
    finish_work();
    server.take(drain());
    // Type 0B, a body length of 3, and a certificate list of length 0. The 7 is needed because the
    // literal contains zero bytes and would otherwise end after the first character.
    EXPECT_EQ(server.message(ht::certificate), std::string("\x0b\0\0\3\0\0\0", 7));
    EXPECT_TRUE(server.message(ht::certificate_verify).empty());
    deliver(server.finished());
    EXPECT_EQ(c->current_state(), state::connected);
}

TEST_F(Client, AnOwnCertificateIsSentAndSignedForTheServersFinished)
{
    start(settings_of({0x002F}));
    first_flight({server.server_hello(0x002F), server.certificate(), server.certificate_request(),
                  scripted_tls_server::server_hello_done()});
    // Must be set before continue_handshake(), which starts the second flight. The key is an
    // elliptic curve key although the suite is RSA: the client's own certificate need not match
    // the key exchange.
    c->set_client_certificate(qor::test::tls_test_endpoint("ec_P-256.crt", "ec_P-256_sec1.key"));
    c->continue_handshake();
    finish_work();
    server.take(drain());
    // CertificateVerify (15) comes after ClientKeyExchange (16), since its signature covers the
    // handshake messages before it, that one included.
    const std::vector<std::string> expected = {"1", "11", "16", "15", "20"};
    std::vector<std::string> types;
    for (const std::string& m : server.messages)
        types.push_back(std::to_string(int((unsigned char)m[0])));
    EXPECT_EQ(types, expected);
    deliver(server.finished());
    EXPECT_EQ(c->current_state(), state::connected) << "the server's Finished covers all five";
}

TEST_F(Client, ABadDheSignatureFailsOnlyAfterTheOwnerContinues)
{
    start(settings_of({0x0033}));
    qor::public_key_cryptography::dh::ephemeral_key key;
    // The group and the key are real, so the parameters pass their checks and the signature is the
    // one thing wrong.
    ASSERT_TRUE(qor::public_key_cryptography::dh::generate_key_pair_in_group(
        qor::public_key_cryptography::dh::group::modp2048, key, 0));
    tls::server_dh_params params;
    params.p.assign(key.p.view());
    params.g.assign(key.g.view());
    params.ys.assign(key.ys.view());
    qor::array<unsigned char> body;
    params.write(body);
    tls::signature wrong;
    wrong.hash = tls::hash_algorithm::sha256;
    wrong.algorithm = tls::signature_algorithm::rsa;
    // 256 bytes is the length of a signature by the 2048-bit test key, so the length is right and
    // the value is what fails.
    wrong.bytes = bytes_of_text(std::string(256, '\1'));
    wrong.write(body);
    first_flight({server.server_hello(0x0033), server.certificate(),
                  scripted_tls_server::handshake_message(ht::server_key_exchange, text_of(body)),
                  scripted_tls_server::server_hello_done()});
    // The signature has been checked by now, but the failure is held back: the state stays and no
    // alert goes out until the owner continues.
    finish_work();
    EXPECT_EQ(c->current_state(), state::received_server_hello_done);
    server.take(drain());
    EXPECT_EQ(last_alert(), "none");
    c->continue_handshake();
    finish_work();
    server.take(drain());
    EXPECT_EQ(last_alert(), "2 40");
    EXPECT_EQ(c->current_state(), state::error);
}

TEST_F(Client, AHelloRequestIsRefusedWithAWarningAndTheHandshakeGoesOn)
{
    start(settings_of({0x002F}));
    // A HelloRequest has no body. The client is in the middle of a handshake, so it declines with
    // a warning, which leaves the connection open.
    deliver(server.record(ct::handshake, scripted_tls_server::handshake_message(ht::hello_request, "")));
    server.take(drain());
    EXPECT_EQ(last_alert(), "1 100");
    EXPECT_EQ(c->current_state(), state::waiting_for_server_hello_done);
}

TEST_F(Client, DestroyingTheClientDuringTheKeyComputationLeavesNoCallback)
{
    start(settings_of({0x002F}));
    first_flight();
    // One piece of work is already kept here, before the owner continues.
    ASSERT_EQ(dispatcher->pairs.size(), 1u);
    c->continue_handshake();
    // The work outlives the client. Completing it afterwards and running what it posts must not
    // reach the destroyed object.
    c.reset();
    EXPECT_TRUE(dispatcher->complete_oldest());
    run();
}
} // namespace
