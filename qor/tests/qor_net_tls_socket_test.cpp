/*
 * Drives a TLS socket that sits on a scripted socket instead of a network, with either the engine
 * from make_engine or a scripted one. Connecting passes down to the socket below; once that is
 * connected, the engine's handshake starts by itself or, in deferred mode, when start_handshake is
 * called. The owner's callback and the engine's answers arrive through the message loop, so the
 * tests alternate actions with run_ready and would see old states without it.
 */
#include "core/qor_message_loop.h"
#include "net/qor_net_socket_error.h"
#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"
#include "qor_test_sockets.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using qor::auto_ptr;
using qor::network::address;
using qor::network::socket;
using qor::network::tls_settings;
using qor::network::tlsimpl2::engine;
using qor::network::tlsimpl2::tls_socket;
using qor::test::scripted_engine;
using qor::test::scripted_socket;

// The TLS socket owns the scripted socket; below is a plain pointer for looking at it and is valid
// as long as s lives. The dispatcher and below are declared before s because its construction uses
// both. A script passed in must outlive the fixture, since the engine records into it.
struct tls_over_scripted
{
    // Without a script, the engine that the communicator's TLS sockets get.
    tls_over_scripted(bool deferred, scripted_engine::script* script = nullptr)
        : dispatcher(qor::make_shared<qor::test::test_dispatcher>()),
          below(new scripted_socket(dispatcher)),
          s(auto_ptr<socket>(below), tls_settings(), tls_socket::certificate_callback(), deferred,
            script ? auto_ptr<engine>(new scripted_engine(*script, dispatcher)) : qor::network::tlsimpl2::make_engine())
    {
        // Stores the state found when the callback runs, not the one that caused it, so changes
        // that follow each other within one turn of the loop show up as the last state.
        EXPECT_EQ(s.create(socket::notify_callback([this](int32_t id) {
                               EXPECT_EQ(id, 6);
                               states.push_back(qor_test::std_text(socket::socket_state_name(s.state())));
                           }),
                           6),
                  0);
    }
    void connect()
    {
        // The first run lets the owner hear Connecting before the socket below connects; the
        // second lets the handshake run to its answer.
        s.connect(address::parse("sip.example.com:5061"));
        qor::test::run_ready();
        below->set_state(socket::connected);
        qor::test::run_ready();
    }

    qor::shared_ptr<qor::test::test_dispatcher> dispatcher;
    scripted_socket* below;
    tls_socket s;
    std::vector<std::string> states;
};

TEST(TlsSocket, WithoutAnEngineAHandshakeCannotConnect)
{
    tls_over_scripted t(false);
    t.connect();
    EXPECT_EQ(t.s.state(), socket::error);
    EXPECT_EQ(t.states, (std::vector<std::string>{"Connecting", "Error"}));
    EXPECT_EQ(qor::test::error_texts(t.s),
              (std::vector<std::string>{"QOR-SOCKET Cannot Connect _engine->start_handshake()",
                                        "GENERIC No Error scripted"}));
    // Writing in Error returns 0 and leaves the two recorded errors as they are.
    EXPECT_EQ(t.s.write(qor::test::bytes_of("x")), 0);
    EXPECT_EQ(qor::test::error_texts(t.s).size(), 2u) << "nothing is recorded in Error";
}

TEST(TlsSocket, SaslPassesPlainDataUntilTheHandshakeIsAskedFor)
{
    tls_over_scripted t(true);
    // Asking too early is refused with false but does no harm: the connection below still
    // succeeds.
    EXPECT_FALSE(t.s.start_handshake()) << "not connected yet";
    t.connect();
    EXPECT_EQ(t.s.state(), socket::connected);
    EXPECT_EQ(t.s.write(qor::test::bytes_of("<starttls/>")), 11);
    EXPECT_EQ(t.below->written, "<starttls/>");
    t.below->incoming = "<proceed/>";
    unsigned char buffer[32];
    EXPECT_EQ(t.s.read(buffer), 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), 10), "<proceed/>");
    // True means that the handshake was asked for, not that it worked. A second request is
    // refused, and the failure shows once the loop has run.
    EXPECT_TRUE(t.s.start_handshake());
    EXPECT_FALSE(t.s.start_handshake());
    qor::test::run_ready();
    EXPECT_EQ(t.s.state(), socket::error);
    EXPECT_EQ(qor::test::error_texts(t.s).front(), "QOR-SOCKET Cannot Connect _engine->start_handshake()");
    EXPECT_EQ(t.states, (std::vector<std::string>{"Connecting", "Connected", "Error"}));
}

TEST(TlsSocket, AnEngineThatSecuresTheConnectionCarriesProtectedDataAndClosesItFirst)
{
    scripted_engine::script script;
    tls_over_scripted t(false, &script);
    t.s.set_local_address(address::parse("10.0.0.2:6000"));
    t.connect();
    EXPECT_EQ(script.starts_asked, 1);
    EXPECT_EQ(qor_test::std_text(script.server.host), "sip.example.com");
    EXPECT_EQ(script.server.port, 5061);
    EXPECT_EQ(script.settings.cipher_suites.size(), 24);
    EXPECT_EQ(t.s.state(), socket::connected);
    // The count returned is that of the plain bytes, while the socket below receives the engine's
    // protected form.
    EXPECT_EQ(t.s.write(qor::test::bytes_of("INVITE")), 6);
    EXPECT_EQ(t.below->written, std::string("\x13\x14\x0C\x13\x0E\x1F"));
    t.below->incoming = "\x12\x0E\x0E\x0A";
    unsigned char buffer[8];
    ASSERT_EQ(t.s.read(buffer), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), 4), "HTTP");

    // What is not about the data passes straight to the socket below.
    address local;
    EXPECT_TRUE(t.s.get_local_host(local));
    EXPECT_EQ(local.port, 6000);
    EXPECT_EQ(t.s.id(), 6);
    EXPECT_EQ(t.s.sender().get(), t.dispatcher.get());
    int traffic = 0;
    t.s.set_traffic_callback([&traffic](int32_t, int32_t) { ++traffic; });
    t.below->traffic(0, 1);
    EXPECT_EQ(traffic, 1);
    int writable = 0;
    t.s.notify_can_write([&writable](int32_t) { ++writable; });
    qor::test::run_ready();
    EXPECT_EQ(writable, 1);

    t.s.disconnect();
    // disconnect changes the state at once, but the socket below stays open until the loop has let
    // the engine close its side.
    EXPECT_EQ(t.s.state(), socket::disconnecting);
    EXPECT_EQ(t.below->disconnects, 0);
    qor::test::run_ready();
    EXPECT_EQ(script.closes_asked, 1);
    EXPECT_EQ(t.below->disconnects, 1);
    EXPECT_EQ(t.s.state(), socket::disconnected);
    // The close was over before the owner's loop came round to Disconnecting: the owner hears the latest state.
    EXPECT_EQ(t.states, (std::vector<std::string>{"Connecting", "Connected", "Disconnected"}));
}

TEST(TlsSocket, AFailedHandshakeEndsInErrorWithTheEnginesErrorsBetweenOursAndTheSocketBelow)
{
    scripted_engine::script script;
    // The engine now answers with a failure. Its alert text must stand after the TLS socket's own
    // error and before that of the socket below.
    script.succeeds = false;
    tls_over_scripted t(false, &script);
    t.connect();
    EXPECT_EQ(t.s.state(), socket::error);
    EXPECT_EQ(qor::test::error_texts(t.s),
              (std::vector<std::string>{"QOR-SOCKET Cannot Connect The TLS handshake failed.",
                                        "GENERIC Protocol Error alert", "GENERIC No Error scripted"}));
    EXPECT_EQ(t.states, (std::vector<std::string>{"Connecting", "Error"}));
}

TEST(TlsSocket, OperationsOutsideConnectedFail)
{
    scripted_engine::script script;
    // Every round takes a new fixture, because the wrong call leaves the socket in Error.
    for (int which = 0; which < 4; ++which) {
        tls_over_scripted t(false, &script);
        // The loop does not run here, so the socket is still Connecting when the operation comes.
        t.s.connect(address::parse("192.0.2.1:5061"));
        unsigned char buffer[4];
        switch (which) {
        case 0:
            EXPECT_EQ(t.s.write(qor::test::bytes_of("x")), 0);
            break;
        case 1:
            EXPECT_EQ(t.s.read(buffer), 0);
            break;
        case 2:
            t.s.disconnect();
            break;
        default:
            t.s.notify_can_read([](int32_t) {});
            break;
        }
        EXPECT_EQ(t.s.state(), socket::error) << which;
        EXPECT_EQ(qor::test::error_texts(t.s).front(), "GENERIC Precondition Violation") << which;
        qor::test::run_ready();
        // The loop first runs after the failure, so the owner hears Error and not Connecting.
        EXPECT_EQ(t.states, (std::vector<std::string>{"Error"})) << which;
    }
    // Destroyed while its handshake is under way: the engine's answer never arrives.
    {
        tls_over_scripted t(false, &script);
        t.s.connect(address::parse("192.0.2.1:5061"));
        t.below->set_state(socket::connected);
        qor::test::run_ready();
    }
    // Messages still queued for the destroyed socket get their turn here and must not reach it.
    qor::test::run_ready();
}
} // namespace
