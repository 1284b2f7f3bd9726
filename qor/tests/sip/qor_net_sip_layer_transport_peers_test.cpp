/*
 * Drives SIP stream channels over real loopback sockets, against a kamailio process and against a
 * small Python server that breaks the protocol on purpose. The kamailio fixture writes
 * configuration and certificates into a temporary folder and starts the server before each test
 * body. A test then opens a channel, or sends a message that names its destination, and the
 * transport's callbacks put responses, error texts and byte counts into the vectors and counter of
 * peer_transport. The tests wait by running the message loop until those fields show the expected
 * state, so the checks come after a bounded wait and not straight after a send.
 */
#include "qor_test_child.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sip.h"
#include "qor_test_sip_transport.h"
#include "qor_test_tls.h"

#include "core/qor_message_loop.h"
#include "crypto/qor_certificate_store.h"
#include "net/qor_net_communicator2.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace qor_test::sip;
using layer::transport2;
using tree_ptr = qor::auto_ptr<qor::xml::tree>;

// Copies by length, so the source needs no terminating zero and the result stays valid after the
// tree it was read from is gone.
std::string text_of(qor::array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

std::string attribute(const qor::xml::tree& element, const char* key)
{
    return text_of(element.attributes.get(key).value);
}

// True means the condition was met while the loop ran. With a condition that is never true it
// simply runs the loop for the whole patience, which a test below uses to let unwanted traffic
// arrive.
bool run_until(const std::function<bool()>& done, int32_t patience_ms)
{
    return qor::message_loop::run_until([&done] { return done(); }, patience_ms);
}

// Uses EXPECT because ASSERT cannot stand in a function that returns a value. The call id also
// ends up in the Via branch: "reg1" is seen on the server as z9hG4bKreg1.
tree_ptr request(const std::string& method, uint16_t port, const std::string& call_id)
{
    tree_ptr made = server_request(method, port, call_id);
    EXPECT_TRUE(made);
    return made;
}

// TCP and UDP on one port, TLS on two more; OPTIONS 200, REGISTER through the registrar; CRLF CRLF answered with
// CRLF.
std::string kamailio_config(const std::string& modules, uint16_t port, uint16_t tls_port, uint16_t rogue_port,
                            const std::string& tls_config)
{
    const std::string p = std::to_string(port);
    // The xlog wording is matched literally against the server's output, so a change here has to
    // be made in the tests too. The doubled backslash leaves the \n for kamailio to interpret.
    // Methods other than OPTIONS and REGISTER reach the last reply and get 501.
    return "#!KAMAILIO\ndebug=2\nlog_stderror=yes\nchildren=1\ntcp_children=1\nauto_aliases=no\n"
           "listen=udp:127.0.0.1:" +
           p + "\nlisten=tcp:127.0.0.1:" + p + "\nenable_tls=yes\nlisten=tls:127.0.0.1:" + std::to_string(tls_port) +
           "\nlisten=tls:127.0.0.1:" + std::to_string(rogue_port) + "\ntcp_crlf_ping=yes\nmpath=\"" + modules +
           "\"\n"
           "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\n"
           "loadmodule \"pv.so\"\nloadmodule \"xlog.so\"\nloadmodule \"textops.so\"\nloadmodule \"tls.so\"\n"
           "modparam(\"tls\", \"config\", \"" +
           tls_config +
           "\")\n"
           "modparam(\"usrloc\", \"db_mode\", 0)\n"
           "request_route {\n"
           "    xlog(\"L_NOTICE\", \"got $rm over $proto with $hdr(Via)\\n\");\n"
           "    if (is_method(\"OPTIONS\")) { sl_send_reply(\"200\", \"OK\"); exit; }\n"
           "    if (is_method(\"REGISTER\")) { save(\"location\"); exit; }\n"
           "    sl_send_reply(\"501\", \"Not Implemented\");\n"
           "}\n";
}

// The transport on the platform's sockets, its loop running in real time.
struct peer_transport
{
    // The callbacks capture this, so the object has to stay where it was built for as long as the
    // transport may call them. They are set in the body, when the vectors they fill already exist.
    peer_transport()
    {
        transport->on_response = [this](tree_ptr message) { responses.push_back(std::move(message)); };
        // Each report becomes one vector of texts, so errors_seen.size() counts reports and not
        // texts. The tests look at back() for the last text of a report.
        transport->on_error = [this](qor::auto_ptr<layer::abstract_transport::error_info> info) {
            qor::error_stack errors(info->errors);
            errors_seen.push_back(qor::test::error_texts(errors));
        };
        // The first count is ignored; only the bytes read are summed.
        transport->set_traffic_observer([this](int32_t, int32_t read) { bytes_read += read; });
    }

    // The declaration order is the construction order: the communicator takes the dispatcher, and
    // the transport takes the communicator and the remote table, so each of them has to come
    // before its user.
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()},
                                             dispatcher};
    // A fresh table for each side: what one test learns about refused addresses does not reach the
    // next test, while all channels of one side share it.
    transport2::remote_table remotes;
    qor::auto_ptr<scripted_transport> transport{new scripted_transport(communicator, remotes, {}, "Peer")};
    std::vector<tree_ptr> responses;
    std::vector<std::vector<std::string>> errors_seen;
    int64_t bytes_read = 0;
};

// A store that trusts the test CA alone.
struct KamailioTransportPeers : ::testing::Test
{
    // Declared before kamailio, whose settings are made from this folder.
    qor::test::temp_folder folder;
    // The first port takes plain UDP and TCP, port(1) is TLS with a certificate of the test CA,
    // and port(2) is TLS with a certificate of another CA.
    qor::test::peer kamailio{[this] {
        qor::test::peer::settings s = qor::test::kamailio_peer(folder);
        s.ports = 3;
        return s;
    }()};

    // The ports are known before the server runs, so both configuration files can name them; the
    // files must be complete before start(), since kamailio reads them as it comes up. A failed
    // ASSERT here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(folder.valid());
        QOR_REQUIRE_PEER_PROGRAM(kamailio);
        const std::string modules = qor::test::kamailio_module_folder(folder, "registrar.so");
        ASSERT_FALSE(modules.empty());
        // tls.so comes from kamailio-tls-modules, into the folder of kamailio's own modules.
        ASSERT_TRUE(std::filesystem::exists(modules + "/tls.so")) << "kamailio-tls-modules missing";
        ASSERT_TRUE(qor::test::make_kamailio_certificates(folder)) << folder.read("openssl.err");
        folder.write("tls.cfg", qor::test::kamailio_tls_config(folder, kamailio.port(2)));
        folder.write("kamailio.cfg", kamailio_config(modules, kamailio.port(), kamailio.port(1), kamailio.port(2),
                                                     folder.path("tls.cfg")));
        ASSERT_TRUE(kamailio.start());
    }

    // An entry for open(): index 0 is the plain port, 1 and 2 are the TLS ports.
    std::string server(int index = 0) const { return "127.0.0.1:" + std::to_string(kamailio.port(index)); }
};

TEST_F(KamailioTransportPeers, RegisterAndOptionsOverTcpAreAnsweredAndArriveAnnotated)
{
    peer_transport side;
    // Through the send path: the first message makes the channel, the second one finds it.
    tree_ptr messages[] = {request("REGISTER", kamailio.port(), "reg1"), request("OPTIONS", kamailio.port(), "opt1")};
    // The destination travels in the message's own attributes here, unlike in the tests that open
    // a channel with a list of entries.
    for (tree_ptr& message : messages) {
        message->attributes["host"] = qor::array_const_ref<char>("127.0.0.1");
        message->attributes["port"] = qor::array_const_ref<char>(std::to_string(kamailio.port()).c_str());
        message->attributes["transport"] = qor::array_const_ref<char>("tcp");
        side.transport->send(std::move(message));
    }
    // One channel after two sends proves that the second message reused the connection of the
    // first.
    ASSERT_EQ(side.transport->channels().size(), 1);
    // The cast holds because both messages asked for TCP. It gives access to the endpoints and to
    // the keep-alive.
    auto& channel = static_cast<transport2::stream_channel1&>(*side.transport->channels()[0]);
    ASSERT_TRUE(run_until([&] { return side.responses.size() >= 2; }, 10000)) << kamailio.output();
    for (const tree_ptr& response : side.responses) {
        EXPECT_EQ(attribute(*response, "code"), "200");
        EXPECT_EQ(attribute(*response, "host"), "127.0.0.1");
        EXPECT_EQ(attribute(*response, "port"), std::to_string(kamailio.port()));
        EXPECT_EQ(attribute(*response, "transport"), "tcp");
        EXPECT_EQ(attribute(*response, "localhost"), "127.0.0.1");
        // The local port is not known in advance, so the expected value is read from the channel
        // itself.
        EXPECT_EQ(attribute(*response, "localport"), std::to_string(channel.endpoints().local.port));
        EXPECT_EQ(response->children.get("IdenticalDestinations").children.size(), 1);
    }
    EXPECT_TRUE(side.errors_seen.empty());
    // The registrar kept the Contact the channel completed.
    const qor::xml::tree& contact =
        side.responses[0]->children.get("Headers").children.get("Contact-List").children.get("Contact");
    // The first response belongs to the REGISTER, which was sent first on the shared connection.
    // Its 200 lists the stored binding, so a matching port shows that the Contact left with the
    // real local port.
    EXPECT_EQ(attribute(contact.children.get("Uri"), "port"), std::to_string(channel.endpoints().local.port));
    const std::string log = kamailio.output();
    EXPECT_NE(log.find("got REGISTER over tcp with SIP/2.0/TCP 127.0.0.1:" +
                       std::to_string(channel.endpoints().local.port) + ";branch=z9hG4bKreg1;rport"),
              std::string::npos)
        << log;

    // The keep-alive draws the server's CRLF and nothing else.
    const int64_t before = side.bytes_read;
    channel.send_keep_alive();
    // Waits for the two bytes of CR LF, and the next line then keeps the loop running for 300 ms
    // more. Without that pause, surplus bytes could arrive after the exact comparison and go
    // unnoticed.
    run_until([&] { return side.bytes_read >= before + 2; }, 5000);
    run_until([] { return false; }, 300);
    EXPECT_EQ(side.bytes_read - before, 2);
    EXPECT_EQ(side.responses.size(), 2u);
    EXPECT_TRUE(side.errors_seen.empty());
}

// The answered OPTIONS proves that the connection is up before the kill. The signal goes to the
// negated group id, which addresses the whole process group.
TEST_F(KamailioTransportPeers, KillingTheServerReportsTransportDisconnected)
{
    peer_transport side;
    // This reference must not be used once the disconnect is reported, because the transport drops
    // the channel then, as the last check shows.
    transport2::stream_channel1& channel = side.transport->open({server()});
    channel.send(request("OPTIONS", kamailio.port(), "opt2"));
    ASSERT_TRUE(run_until([&] { return side.responses.size() == 1; }, 10000)) << kamailio.output();
    // The connection belongs to a forked worker: the whole group goes at once.
    ASSERT_EQ(::kill(-kamailio.group(), SIGKILL), 0);
    ASSERT_TRUE(run_until([&] { return !side.errors_seen.empty(); }, 10000));
    // One lost connection gives exactly one report, not one for each layer that notices it.
    ASSERT_EQ(side.errors_seen.size(), 1u);
    EXPECT_EQ(side.errors_seen[0].back(), "SIP Transport Disconnected");
    EXPECT_TRUE(side.transport->channels().empty());
}

TEST_F(KamailioTransportPeers, ARefusedEntryFailsOverSilentlyAndTheNextChannelStartsPastIt)
{
    peer_transport side;
    const std::string refused = "127.0.0.3:" + std::to_string(kamailio.port());
    transport2::stream_channel1& first = side.transport->open({refused, server()});
    first.send(request("OPTIONS", kamailio.port(), "opt3"));
    ASSERT_TRUE(run_until([&] { return side.responses.size() == 1; }, 10000)) << kamailio.output();
    EXPECT_TRUE(side.errors_seen.empty());
    EXPECT_EQ(text_of(first.endpoints().remote.numeric_host_text()), "127.0.0.1");

    transport2::stream_channel1& next = side.transport->open({refused, server()});
    EXPECT_EQ(text_of(next.current_destination().entries[0].address.numeric_host_text()), "127.0.0.1");
    next.send(request("OPTIONS", kamailio.port(), "opt4"));
    ASSERT_TRUE(run_until([&] { return side.responses.size() == 2; }, 10000));
    EXPECT_TRUE(side.errors_seen.empty());
}

TEST_F(KamailioTransportPeers, OverTlsATrustedCertificateGetsRegisterAnsweredAndAnotherCasIsRefused)
{
    peer_transport side;
    // Set before the first channel is opened, so that the handshake is judged against the test CA.
    side.communicator.set_certificate_store(qor::test::store_trusting(folder.read("ca.pem")));
    transport2::stream_channel1& channel = side.transport->open({server(1)}, "tls");
    channel.send(request("REGISTER", kamailio.port(1), "reg5"));
    // Waits for an error as well as for a response: a failed handshake ends the wait at once, and
    // the next check prints its last text.
    ASSERT_TRUE(run_until([&] { return !side.responses.empty() || !side.errors_seen.empty(); }, 10000))
        << kamailio.output();
    ASSERT_EQ(side.responses.size(), 1u) << (side.errors_seen.empty() ? "" : side.errors_seen[0].back());
    EXPECT_EQ(attribute(*side.responses[0], "code"), "200");
    EXPECT_EQ(attribute(*side.responses[0], "transport"), "tls");
    EXPECT_TRUE(side.errors_seen.empty());
    ASSERT_EQ(side.transport->channels().size(), 1u);

    // Same communicator and same store, so the server's certificate is what makes this connection
    // fail.
    side.transport->open({server(2)}, "tls").send(request("REGISTER", kamailio.port(2), "reg6"));
    ASSERT_TRUE(run_until([&] { return !side.errors_seen.empty(); }, 10000)) << kamailio.output();
    ASSERT_EQ(side.errors_seen.size(), 1u);
    const std::vector<std::string>& texts = side.errors_seen[0];
    // The text is searched in the whole stack, since its position among the other texts is not
    // what is tested.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
        return text.find("QOR-SOCKET Bad Server Certificate") != std::string::npos;
    })) << ::testing::PrintToString(texts);
    EXPECT_EQ(side.responses.size(), 1u);
    // The trusted channel stays; the refused one is gone.
    ASSERT_EQ(side.transport->channels().size(), 1u);
    // Compares identity, not just the count: one remaining channel could otherwise be the wrong
    // one.
    EXPECT_EQ(side.transport->channels()[0].get(), &channel);
}

TEST_F(KamailioTransportPeers, OurRequestsOnTheWireCarryTcpViaRportAndMaxForwards)
{
    // The filter takes segments to the server that have the PSH flag, which leaves out the
    // handshake and bare acknowledgements that carry no payload.
    qor::test::peer capture(qor::test::peer::loopback_capture(
        "tcp dst port " + std::to_string(kamailio.port()) + " and tcp[tcpflags] & tcp-push != 0", "tcp.payload"));
    // Started before the channel is opened, so that the first request has a chance to be captured.
    QOR_START_CAPTURE(capture);
    peer_transport side;
    transport2::stream_channel1& channel = side.transport->open({server()});
    // The payloads are the output's lines of hexadecimal digits alone; the capture's own lines around them (whose
    // length varies with the temporary folder's path) are not read as digits.
    const auto captured = [&] {
        std::istringstream lines(capture.output());
        std::string text;
        for (std::string digits; std::getline(lines, digits);) {
            // Both spellings of the digits are accepted: "56:69:61" becomes "566961", which
            // decodes to "Via".
            std::erase(digits, ':');
            if (digits.empty() || digits.size() % 2 != 0 ||
                digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                continue;
            for (size_t i = 0; i + 1 < digits.size(); i += 2) {
                // The third element ends the string for strtol.
                const char pair[3] = {digits[i], digits[i + 1], 0};
                text += char(std::strtol(pair, nullptr, 16));
            }
        }
        return text.find("Via: SIP/2.0/TCP 127.0.0.1:") != std::string::npos &&
               text.find(";rport") != std::string::npos && text.find("Max-Forwards: 70\r\n") != std::string::npos;
    };
    // The capture may begin a little after it says so: requests go out until it has seen one.
    for (int attempt = 0; attempt < 50 && !captured(); ++attempt) {
        channel.send(request("OPTIONS", kamailio.port(), "wire" + std::to_string(attempt)));
        // Attempt 0 waits for one response, attempt 1 for two, so each request is answered before
        // the next one leaves.
        const size_t answered = size_t(attempt + 1);
        ASSERT_TRUE(run_until([&] { return side.responses.size() >= answered; }, 10000));
        // The result is ignored because the loop condition asks again. These waits add up to at
        // most 10 s over 50 attempts.
        run_until([&] { return captured(); }, 200);
    }
    EXPECT_TRUE(captured()) << capture.output();
}

// A server that answers a connection with a header line that never ends, or with a Content-Length past the
// reader's body bound; the latter then reads until the client goes, so that no reset for unread bytes
// overtakes its answer.
struct HostilePeer : ::testing::TestWithParam<const char*>
{};

// Both kinds of input must end alike: one error, no response, and the channel gone.
TEST_P(HostilePeer, IsCutOffAtTheReadersBoundsAsIllFormed)
{
    // Neither branch reads the request before it answers. 16777217 is 16 MiB plus one byte, so
    // that length is refused from the header alone, without any body being sent.
    const std::string script =
        "import socket, sys\n"
        "s = socket.socket()\n"
        "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
        "s.listen(4)\n"
        "print('listening', flush=True)\n"
        "while True:\n"
        "    c, _ = s.accept()\n"
        "    try:\n"
        "        if sys.argv[2] == 'endless':\n"
        "            c.sendall(b'SIP/2.0 200 OK\\r\\nX-Long: ')\n"
        "            while True:\n"
        "                c.sendall(b'a' * 4096)\n"
        "        else:\n"
        "            c.sendall(b'SIP/2.0 200 OK\\r\\nVia: SIP/2.0/TCP 127.0.0.1;branch=z9hG4bKx\\r\\n'\n"
        "                      b'Content-Length: 16777217\\r\\n\\r\\n')\n"
        "            while c.recv(4096):\n"
        "                pass\n"
        "    except OSError:\n"
        "        pass\n"
        "    c.close()\n";
    // After -c the script finds the port in sys.argv[1] and the test parameter in sys.argv[2]. It
    // prints its line after listen(), so the peer counts as ready only once connections are
    // accepted.
    qor::test::peer server({.command = {qor::test::python, "-u", "-c", script, "{port}", GetParam()},
                            .package = "python3",
                            .ready = qor::test::peer::prints("^listening")});
    QOR_START_PEER(server);
    peer_transport side;
    transport2::stream_channel1& channel = side.transport->open({"127.0.0.1:" + std::to_string(server.port())});
    channel.send(request("OPTIONS", server.port(), "hostile"));
    ASSERT_TRUE(run_until([&] { return !side.errors_seen.empty(); }, 10000));
    // Compares the whole stack, so a further text beside this one would fail the test.
    EXPECT_EQ(side.errors_seen[0], (std::vector<std::string>{"SIP Protocol Violation Received ill-formed message."}));
    EXPECT_TRUE(side.responses.empty());
    EXPECT_TRUE(side.transport->channels().empty());
    // Reading stopped at the head bound, not long after it.
    EXPECT_LT(side.bytes_read, 256 * 1024);
}

// The script compares its argument with "endless"; "body" takes the other branch, as would any
// other word.
INSTANTIATE_TEST_SUITE_P(SipTransport, HostilePeer, ::testing::Values("endless", "body"));
} // namespace
