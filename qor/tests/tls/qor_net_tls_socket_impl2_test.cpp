// The TLS socket over a scripted socket, with a TLS server that the test plays: the handshake and its
// certificate question, back-pressure both ways, the plain start, the server name and the ends.
#include "core/qor_message_loop.h"
#include "net/qor_net_socket_error.h"
#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"
#include "qor_test_sockets.h"
#include "qor_test_tls_server.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace
{
using qor::auto_ptr;
using qor::network::address;
using qor::network::certificate_async_operation;
using qor::network::socket;
using qor::network::tls_settings;
using qor::network::tlsimpl2::tls_socket;
using qor::test::scripted_socket;
using qor::test::scripted_tls_server;
namespace tls = qor::protocol::tls;

// Fixture that joins the client socket under test to the played server. Bytes don't cross between
// them by themselves: run_ready() lets queued work run, to_server() carries what the client wrote
// to the server, and below->deliver() carries the server's answer back. A test that skips one of
// these steps looks at the state before it.
struct tls_over_scripted
{
    // start_inactive leaves the socket in plain mode until start_handshake(). trusting is the
    // answer given to each certificate question, so false plays a user who refuses the chain.
    explicit tls_over_scripted(bool start_inactive = false, bool trusting = true)
        : dispatcher(qor::make_shared<qor::test::test_dispatcher>(qor::test::test_dispatcher::inline_work)),
          below(new scripted_socket(dispatcher)),
          s(auto_ptr<socket>(below), tls_settings(),
            tls_socket::certificate_callback([this, trusting](certificate_async_operation operation) {
                ++questions;
                asked_about = qor_test::std_text(operation->peer_address->host_text());
                // The answer is given inside the callback itself, so the handshake never has to
                // wait for a later reply in these tests.
                operation.complete(trusting, {});
            }),
            start_inactive)
    {
        below->reads_wait = true;
        // The id 6 given here must come back in each state notification. The states are recorded
        // by name, in order, so a test can also see a state that was passed through or left out.
        EXPECT_EQ(s.create(socket::notify_callback([this](int32_t id) {
                               EXPECT_EQ(id, 6);
                               states.push_back(qor_test::std_text(socket::socket_state_name(s.state())));
                           }),
                           6),
                  0);
    }
    void to_server()
    {
        server.take(below->written);
        // Without the clear, the next call would hand the server the same bytes a second time.
        below->written.clear();
    }
    // Connects the lower socket by hand and lets the client react. For a normal start the server
    // then holds the ClientHello. With start_inactive there is none yet, and the socket is already
    // Connected.
    void open(const address& remote = address::parse("sip.example.com:5061"))
    {
        s.connect(remote);
        qor::test::run_ready();
        below->set_state(socket::connected);
        qor::test::run_ready();
        to_server();
    }
    // The server's side of the handshake, from the ClientHello on.
    void answer()
    {
        // Needs the ClientHello to have been taken by the server, so open() or an equivalent comes
        // first. 0x002F is TLS_RSA_WITH_AES_128_CBC_SHA, a suite without ECDHE, so the flight has
        // no ServerKeyExchange.
        below->deliver(server.flight(
            {server.server_hello(0x002F), server.certificate(), scripted_tls_server::server_hello_done()}));
        qor::test::run_ready();
        to_server();
        // A client that refused the chain sends no Finished. The server then has nothing to
        // answer, and the caller examines the alert instead.
        if (server.message(tls::handshake_type::finished).empty())
            return;
        below->deliver(server.finished());
        qor::test::run_ready();
    }
    // A failed ASSERT returns from this helper but not from the test that called it, so the error
    // texts printed here are the ones to read first.
    void secure(const address& remote = address::parse("sip.example.com:5061"))
    {
        open(remote);
        answer();
        ASSERT_EQ(s.state(), socket::connected) << testing::PrintToString(qor::test::error_texts(s));
    }
    // Gives "none" when the ClientHello carried no server name, so that tests can compare both
    // cases as plain text.
    std::string sent_name() const
    {
        const tls::client_hello hello = server.client_hello();
        return hello.extensions.server_names.empty() ? "none"
                                                     : qor::test::text_of(hello.extensions.server_names[0].host_name);
    }

    qor::shared_ptr<qor::test::test_dispatcher> dispatcher;
    // s receives this socket in an auto_ptr. The raw pointer stays here for scripting it and must
    // not be used once s is gone.
    scripted_socket* below;
    int questions = 0;
    std::string asked_about;
    // Members are initialised in the order of declaration, so s has to stay after dispatcher and
    // below, which its initialisation uses, and after the two members its certificate callback
    // writes.
    tls_socket s;
    scripted_tls_server server;
    std::vector<std::string> states;
};

TEST(TlsSocket, TheHandshakeAsksAboutTheChainAndConnects)
{
    tls_over_scripted t;
    t.s.set_local_address(address::parse("10.0.0.2:6000"));
    t.secure();
    EXPECT_EQ(t.questions, 1);
    EXPECT_EQ(t.asked_about, "sip.example.com");
    EXPECT_EQ(t.sent_name(), "sip.example.com");
    // The lower socket was connected well before the handshake ended, yet there is one Connected
    // here: the user hears of it after the server's Finished, not after the transport's connect.
    EXPECT_EQ(t.states, (std::vector<std::string>{"Connecting", "Connected"}));
    const tls::client_hello hello = t.server.client_hello();
    EXPECT_EQ(hello.cipher_suites.size(), 25) << "the 24 default suites and the renegotiation value";
    EXPECT_EQ(hello.cipher_suites[hello.cipher_suites.size() - 1], 0x00FF);
    EXPECT_EQ(hello.extensions.named_curves.size(), 7);

    // What is not about the data passes straight to the socket below.
    address local;
    EXPECT_TRUE(t.s.get_local_host(local));
    EXPECT_EQ(local.port, 6000);
    EXPECT_EQ(t.s.id(), 6);
    EXPECT_EQ(t.s.sender().get(), t.dispatcher.get());
}

// A flight in several writes waits on the peer's delayed acknowledgement of the first segment, with or
// without a client certificate in it.
TEST(TlsSocket, EachFlightLeavesInOneWrite)
{
    for (const bool with_certificate : {false, true}) {
        SCOPED_TRACE(with_certificate ? "with a client certificate" : "without");
        tls_over_scripted t;
        t.open();
        EXPECT_EQ(t.below->writes.size(), 1u) << "the ClientHello";
        // to_server() empties written but not the list of single writes, so the ClientHello's
        // entry is removed here to leave the count below to the second flight.
        t.below->writes.clear();
        std::vector<std::string> flight = {t.server.server_hello(0x002F), t.server.certificate()};
        if (with_certificate)
            flight.push_back(t.server.certificate_request());
        flight.push_back(scripted_tls_server::server_hello_done());
        t.below->deliver(t.server.flight(flight));
        qor::test::run_ready();
        t.to_server();
        ASSERT_FALSE(t.server.message(tls::handshake_type::finished).empty());
        EXPECT_EQ(t.below->writes.size(), 1u) << testing::PrintToString(t.below->writes);
        std::vector<tls::content_type> types;
        for (const scripted_tls_server::received& r : t.server.records)
            types.push_back(r.type);
        // The records include the ClientHello, which is the first handshake entry. The second
        // holds the messages before ChangeCipherSpec, and the last is Finished. The list is the
        // same with a certificate request, so the client's Certificate shares a record with
        // ClientKeyExchange.
        EXPECT_EQ(types, (std::vector<tls::content_type>{tls::content_type::handshake, tls::content_type::handshake,
                                                         tls::content_type::change_cipher_spec,
                                                         tls::content_type::handshake}));
        t.below->deliver(t.server.finished());
        qor::test::run_ready();
        EXPECT_EQ(t.s.state(), socket::connected) << testing::PrintToString(qor::test::error_texts(t.s));
    }
}

TEST(TlsSocket, WritesWaitForTheChunkToGoOutAndReadsTakeWhatWaits)
{
    tls_over_scripted t;
    t.secure();
    const std::string big(5000, 'w');
    // One write takes at most a chunk of 2048 bytes. Of the 5000 offered, the other 2952 remain
    // the caller's to offer again.
    EXPECT_EQ(t.s.write(qor::test::bytes_of(big)), 2048);
    EXPECT_EQ(t.s.write(qor::test::bytes_of(big)), 0) << "the chunk is not taken yet";
    int writable = 0;
    // The room is closed before any queued work runs, so the chunk can't leave and the can-write
    // notification has to wait for it.
    t.below->room = 0;
    t.s.notify_can_write([&writable](int32_t) { ++writable; });
    qor::test::run_ready();
    EXPECT_EQ(writable, 0) << "the chunk waits in front";
    t.below->make_room(1 << 20);
    qor::test::run_ready();
    EXPECT_EQ(writable, 1) << "fired once the chunk was flushed";
    t.to_server();
    ASSERT_FALSE(t.server.records.empty());
    EXPECT_EQ(t.server.records.back().type, tls::content_type::application_data);
    // The record holds just the 2048 accepted bytes. The write that returned 0 left nothing
    // behind.
    EXPECT_EQ(t.server.records.back().body, big.substr(0, 2048));

    int readable = 0;
    t.s.notify_can_read([&readable](int32_t) { ++readable; });
    // One record of 25 bytes is read through a 10-byte buffer: 10, 10, 5, then 0. What a read
    // leaves over stays for the next one, without another notification.
    t.below->deliver(t.server.record(tls::content_type::application_data, std::string(25, 'r')));
    qor::test::run_ready();
    EXPECT_EQ(readable, 1);
    unsigned char buffer[10];
    EXPECT_EQ(t.s.read(buffer), 10);
    EXPECT_EQ(t.s.read(buffer), 10);
    EXPECT_EQ(t.s.read(buffer), 5);
    EXPECT_EQ(t.s.read(buffer), 0);
    EXPECT_TRUE(t.s.client().application_in().empty()) << "the emptied chunk is dropped";
}

TEST(TlsSocket, AWakeUpStopsReadingAfter50MsAndTheNextNotificationReadsOn)
{
    qor::test::manual_clock clock;
    tls_over_scripted t;
    t.secure();
    int readable = 0;
    t.s.notify_can_read([&readable](int32_t) { ++readable; });
    const std::string payload(1000, 'r');
    const std::string record = t.server.record(tls::content_type::application_data, payload);
    // Each read gives 100 bytes and takes 30 ms, so a wake-up's budget ends after its second read.
    t.below->read_size = 100;
    std::vector<int> reads_per_notification;
    // No request count equals -1, so the first read opens an entry before back() is used on the
    // vector.
    int last_request = -1;
    t.below->reading = [&] {
        // A changed count of can-read requests marks a new wake-up. Reads with the same count
        // belong to the same one and are added to its entry.
        if (t.below->can_read_requests != last_request)
            reads_per_notification.push_back(0);
        last_request = t.below->can_read_requests;
        ++reads_per_notification.back();
        clock.pass(std::chrono::milliseconds(30));
    };
    t.below->deliver(record);
    qor::test::run_ready();

    // Rounds up to whole reads, then to whole pairs. A record of 1045 bytes, for example, needs 11
    // reads and so 6 notifications, where the second read of the last one finds nothing.
    const size_t reads = (record.size() + 99) / 100;
    EXPECT_EQ(reads_per_notification, std::vector<int>((reads + 1) / 2, 2))
        << "two reads per notification for the " << record.size() << " bytes, though more was waiting";
    EXPECT_TRUE(t.below->incoming.empty());
    // The record arrives over several wake-ups, but its data can be given out only when it is
    // complete, so the user is told once.
    EXPECT_EQ(readable, 1);
    unsigned char buffer[2000];
    ASSERT_EQ(t.s.read(buffer), int32_t(payload.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), payload.size()), payload);
}

TEST(TlsSocket, AStartInactiveSocketCarriesPlainDataUntilItsHandshake)
{
    tls_over_scripted t(true);
    t.open();
    EXPECT_EQ(t.s.state(), socket::connected);
    EXPECT_EQ(t.s.write(qor::test::bytes_of("<starttls/>")), 11);
    qor::test::run_ready();
    EXPECT_EQ(t.below->written, "<starttls/>");
    // The plain text is removed here because the next to_server() would otherwise give it to the
    // server in front of the ClientHello.
    t.below->written.clear();
    t.s.notify_can_read([](int32_t) {});
    t.below->deliver("<proceed/>");
    qor::test::run_ready();
    unsigned char buffer[32];
    EXPECT_EQ(t.s.read(buffer), 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), 10), "<proceed/>");
    EXPECT_TRUE(t.s.start_handshake());
    // The state goes back to Connecting at once. The ClientHello reaches the server after the
    // queued work has run and to_server() has carried it over.
    EXPECT_EQ(t.s.state(), socket::connecting);
    qor::test::run_ready();
    t.to_server();
    t.answer();
    EXPECT_EQ(t.s.state(), socket::connected);
    EXPECT_EQ(t.states, (std::vector<std::string>{"Connecting", "Connected", "Connecting", "Connected"}));
    EXPECT_FALSE(t.s.start_handshake()) << "a second time";
    EXPECT_EQ(t.s.state(), socket::error);
}

TEST(TlsSocket, TheServerNameIsTheSecondTextOrTheHostButNeverAnAddress)
{
    const struct
    {
        address remote;
        std::string sent;
    } rows[] = {
        {address::parse("sip.example.com:5061"), "sip.example.com"},
        {[] {
             address a = address::parse("192.0.2.7:5061");
             // The second text wins over the host, so a connection made to a bare address can
             // still name its server.
             a.second_text = "tenant.example.com";
             return a;
         }(),
         "tenant.example.com"},
        {address::parse("127.0.0.1:5061"), "none"},
        {address::parse("[2001:db8::1]:5061"), "none"},
        {[] {
             address a;
             a.ipv4 = 0x7F000001;
             a.port = 5061;
             return a;
         }(),
         "none"},
    };
    for (const auto& row : rows) {
        // Each row needs a new socket, since connect() is accepted only in Not Connected.
        tls_over_scripted t;
        t.open(row.remote);
        EXPECT_EQ(t.sent_name(), row.sent) << row.remote.text().data();
    }
}

TEST(TlsSocket, ARefusedChainSendsBadCertificateAndEndsWithBothErrors)
{
    tls_over_scripted t(false, false);
    t.open();
    t.answer();
    qor::test::run_ready();
    t.to_server();
    ASSERT_FALSE(t.server.records.empty());
    EXPECT_EQ(t.server.records.back().type, tls::content_type::alert);
    // The escapes are octal: 2 is the level fatal, and 52 is 42 in decimal, bad_certificate, the
    // same number as in the error text below.
    EXPECT_EQ(t.server.records.back().body, std::string("\2\52"));
    EXPECT_EQ(t.s.state(), socket::error);
    // The socket's own error with the remote address comes first, and the alert that explains it
    // follows.
    EXPECT_EQ(qor::test::error_texts(t.s),
              (std::vector<std::string>{"QOR-SOCKET Bad Server Certificate Remote Address: sip.example.com:5061",
                                        "TLS-ALERT Bad Certificate (42)", "GENERIC No Error scripted"}));
}

TEST(TlsSocket, TheEndsOfTheConnection)
{
    // The connection below fails before the handshake is over.
    {
        tls_over_scripted t;
        t.open();
        t.below->set_state(socket::error);
        qor::test::run_ready();
        EXPECT_EQ(t.s.state(), socket::error);
        EXPECT_EQ(qor::test::error_texts(t.s).front(),
                  "QOR-SOCKET Cannot Connect Remote Address: sip.example.com:5061");
    }
    // The server closes after close_notify.
    {
        tls_over_scripted t;
        t.secure();
        t.s.notify_can_read([](int32_t) {});
        // Level 1, warning, and description 0, close_notify. The length is given because the text
        // contains a zero byte, at which a plain literal would end.
        t.below->deliver(t.server.record(tls::content_type::alert, std::string("\1\0", 2)));
        qor::test::run_ready();
        t.to_server();
        EXPECT_EQ(t.server.records.back().body, std::string("\1\0", 2)) << "answered";
        EXPECT_EQ(t.below->disconnects, 1);
        EXPECT_EQ(t.s.state(), socket::disconnected);
        // When the server ends the connection, Disconnecting is not reported. It appears when the
        // user calls disconnect(), as in the next block.
        EXPECT_EQ(t.states, (std::vector<std::string>{"Connecting", "Connected", "Disconnected"}));
    }
    // The user disconnects: close_notify, then the socket below.
    {
        tls_over_scripted t;
        t.secure();
        t.s.disconnect();
        EXPECT_EQ(t.s.state(), socket::disconnecting);
        // disconnect() only changes the state. The close_notify and the lower disconnect follow
        // when the queued work runs.
        qor::test::run_ready();
        t.to_server();
        EXPECT_EQ(t.server.records.back().body, std::string("\1\0", 2));
        EXPECT_EQ(t.below->disconnects, 1);
        EXPECT_EQ(t.s.state(), socket::disconnected);
    }
    // Disconnect while Connecting does nothing; connect outside Not Connected is a bad state.
    {
        tls_over_scripted t;
        t.open();
        t.s.disconnect();
        EXPECT_EQ(t.s.state(), socket::connecting);
        EXPECT_EQ(t.s.write(qor::test::bytes_of("x")), 0);
        t.s.connect(address::parse("sip.example.com:5061"));
        EXPECT_EQ(t.s.state(), socket::error);
        // Index 1, because the first entry is the socket's general error and the reason comes
        // behind it.
        EXPECT_EQ(qor::test::error_texts(t.s)[1], "GENERIC Precondition Violation Bad state");
    }
}

TEST(TlsSocket, ClientSettingsFollowTheTlsSettings)
{
    tls_settings settings;
    settings.named_curves.clear();
    tls::client_settings made = tls_socket::make_client_settings(settings);
    // Half of the 24 default suites depend on a curve and are dropped with the last one.
    EXPECT_EQ(made.cipher_suites.size(), 12) << "no ECDHE suite without a curve";
    for (uint16_t suite : made.cipher_suites)
        EXPECT_FALSE(tls::uses_curve(tls::get_cipher_suite_attributes(suite, tls::tls_1_2).key_exchange));
    // Back to the defaults, which bring the curves with them. Otherwise the empty curve list at
    // the end would prove nothing about the suites.
    settings = tls_settings();
    settings.cipher_suites.clear();
    settings.cipher_suites.push_back(tls_settings::entry{qor::string("TLS_RSA_WITH_AES_128_CBC_SHA"), 1, 1});
    settings.cipher_suites.push_back(tls_settings::entry{qor::string("TLS_NULL_WITH_NULL_NULL"), 1, 1});
    made = tls_socket::make_client_settings(settings);
    ASSERT_EQ(made.cipher_suites.size(), 1) << "never the null suite";
    EXPECT_EQ(made.cipher_suites[0], 0x002F);
    EXPECT_TRUE(made.named_curves.empty()) << "no curve without an ECDHE suite";
}
} // namespace
