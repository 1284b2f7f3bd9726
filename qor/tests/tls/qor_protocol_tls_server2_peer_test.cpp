// The DTLS server against openssl's and GnuTLS's DTLS clients on 127.0.0.1, over a UDP socket of the test: the
// SRTP profile, the client certificate, the pause for the owner, the exported keys and the abort's alert.
#include "core/qor_hex.h"
#include "core/qor_message_loop.h"
#include "tls/qor_protocol_tls_server2.h"

#include "qor_test_child.h"
#include "qor_test_dispatcher.h"
#include "qor_test_dtls_server.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_openssl.h"
#include "qor_test_peer.h"
#include "qor_test_tls_relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>

namespace
{
namespace tls = qor::protocol::tls;
using namespace qor::test::dtls_server;
using state = tls::server2::state;

// A CA, a server certificate for 127.0.0.1 and a client certificate, all EC P-256 and made for the test.
struct test_pki
{
    ::testing::AssertionResult make()
    {
        folder.write("server.ext", "subjectAltName=IP:127.0.0.1\n");
        // The order matters: both signing steps read ca.pem and ca.key from the first step, and
        // each signing step reads the request that the step before it wrote. The -nodes option
        // leaves the keys unencrypted, so nothing stops to ask for a passphrase.
        const std::vector<std::vector<std::string>> steps = {
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             folder.path("ca.key"), "-out", folder.path("ca.pem"), "-subj", "/CN=Test CA", "-days", "2"},
            {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             folder.path("server.key"), "-out", folder.path("server.csr"), "-subj", "/CN=127.0.0.1"},
            {"openssl", "x509", "-req", "-in", folder.path("server.csr"), "-CA", folder.path("ca.pem"), "-CAkey",
             folder.path("ca.key"), "-CAcreateserial", "-out", folder.path("server.pem"), "-days", "2", "-extfile",
             folder.path("server.ext")},
            {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             folder.path("client.key"), "-out", folder.path("client.csr"), "-subj", "/CN=client"},
            {"openssl", "x509", "-req", "-in", folder.path("client.csr"), "-CA", folder.path("ca.pem"), "-CAkey",
             folder.path("ca.key"), "-CAcreateserial", "-out", folder.path("client.pem"), "-days", "2"},
        };
        // The first failing step ends the loop, since the later ones would lack its files. step[1]
        // is the openssl subcommand, so a failure reads like "x509: " followed by what openssl
        // wrote to its error stream.
        for (const std::vector<std::string>& step : steps)
            if (qor::test::run_program(step, folder / "step.out", folder / "step.err") != 0)
                return ::testing::AssertionFailure() << step[1] << ": " << folder.read("step.err");
        // The certificate and its private key go in as one PEM text, the certificate first.
        server = endpoint_from_pem(folder.read("server.pem") + folder.read("server.key"));
        if (!server->is_usable())
            return ::testing::AssertionFailure() << "the server certificate does not load";
        return ::testing::AssertionSuccess();
    }

    qor::test::temp_folder folder;
    qor::shared_ptr<tls::private_certificate> server;
};

// The server behind a UDP socket of 127.0.0.1: datagrams from the one client go in, the server's go back.
class udp_front
{
public:
    // Keeps only a reference to the wired server, which must therefore outlive the front; the
    // tests declare it first.
    explicit udp_front(wired_server& w) : m_wired(w) { m_socket = qor::test::bound_socket(SOCK_DGRAM, m_port); }
    udp_front(const udp_front&) = delete;
    udp_front& operator=(const udp_front&) = delete;
    ~udp_front()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }

    uint16_t port() const { return m_port; }

    // Serves until the condition holds or the time is up; false then.
    bool serve_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        // The condition is tested before the time, so one that already holds succeeds whatever the
        // limit. The deadline is looked at only between steps, and a step may wait 5 ms for a
        // datagram, so the limit can be overrun a little.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            step();
        }
        return true;
    }

private:
    // One turn: at most one datagram in, then the queued tasks, then everything the server has put
    // out. In this order an answer that the tasks produce leaves in the same turn as the datagram
    // that caused it.
    void step()
    {
        pollfd p{m_socket, POLLIN, 0};
        // The wait is short so that queued tasks and the caller's condition still get their turn
        // while the client is silent.
        if (::poll(&p, 1, 5) == 1) {
            // Larger than any UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
            unsigned char buffer[65536];
            socklen_t size = sizeof m_client;
            const ssize_t n =
                ::recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&m_client), &size);
            // Errors and empty datagrams are passed over. The sender's address is stored with each
            // datagram, so answers go to whoever sent last; this suits one client only.
            if (n > 0) {
                m_known = true;
                // Each datagram is pushed as an array of its own, because DTLS depends on the
                // datagram boundaries.
                m_wired.push(qor::array<unsigned char>(qor::array_const_ref<unsigned char>(buffer, int32_t(n))));
            }
        }
        while (qor::message_loop::dispatch_one(0)) {
        }
        while (!m_wired.out.empty()) {
            // Taken off the queue before the address is checked: without a known client the
            // datagram is dropped, and the loop still ends.
            const qor::array<unsigned char> datagram = m_wired.out.take();
            if (m_known)
                ::sendto(m_socket, datagram.data(), size_t(datagram.size()), 0,
                         reinterpret_cast<const sockaddr*>(&m_client), sizeof m_client);
        }
    }

    wired_server& m_wired;
    int m_socket = -1;
    uint16_t m_port = 0;
    sockaddr_in m_client{};
    bool m_known = false;
};

// What differs between the two client programs, so that the same tests can run against both.
struct client_program
{
    const char* name;
    const char* package;
    // A function and not a fixed list, because the port and the folder with the key files are
    // known only when a test runs.
    std::function<std::vector<std::string>(const test_pki&, uint16_t)> command;
    // What precedes the printed keying material.
    const char* exported;
    // What the client prints for a received bad_certificate alert.
    const char* alert_42;
};

// The test parameter is an index into this array, so its order must agree with the names given at
// the instantiation below. Both commands ask for 60 bytes of keying material: a 16-byte key and a
// 14-byte salt for each direction, 2 * (16 + 14) = 60.
const client_program clients[] = {
    {"openssl s_client", "openssl",
     [](const test_pki& pki, uint16_t port) {
         return std::vector<std::string>{"openssl",
                                         "s_client",
                                         "-dtls1_2",
                                         "-connect",
                                         "127.0.0.1:" + std::to_string(port),
                                         "-use_srtp",
                                         "SRTP_AES128_CM_SHA1_80",
                                         "-keymatexport",
                                         "EXTRACTOR-dtls_srtp",
                                         "-keymatexportlen",
                                         "60",
                                         "-cert",
                                         pki.folder.path("client.pem"),
                                         "-key",
                                         pki.folder.path("client.key"),
                                         "-CAfile",
                                         pki.folder.path("ca.pem")};
     },
     "Keying material: ", "alert number 42"},
    {"gnutls-cli", "gnutls-bin",
     [](const test_pki& pki, uint16_t port) {
         // GnuTLS spells the same SRTP profile with HMAC in its name; both names stand for 0x0001
         // on the wire.
         return std::vector<std::string>{"gnutls-cli",
                                         "--udp",
                                         "-p",
                                         std::to_string(port),
                                         "127.0.0.1",
                                         "--srtp-profiles",
                                         "SRTP_AES128_CM_HMAC_SHA1_80",
                                         "--keymatexport",
                                         "EXTRACTOR-dtls_srtp",
                                         "--keymatexportsize",
                                         "60",
                                         "--x509cafile",
                                         pki.folder.path("ca.pem"),
                                         "--x509certfile",
                                         pki.folder.path("client.pem"),
                                         "--x509keyfile",
                                         pki.folder.path("client.key")};
     },
     "Key material: ", "[42]"},
};

// In the launcher the last "sh" becomes $0, so the words of the command after it are what "$@"
// expands to. The client counts as ready at once because it cannot get an answer until the test
// itself begins to serve the socket.
qor::test::peer::settings client_settings(const std::vector<std::string>& command, const char* package)
{
    qor::test::peer::settings s;
    // The clients end when their input does: a pipe from a sleeper keeps it open, in the peer's group.
    s.launcher = {"sh", "-c", "sleep 86400 | \"$@\"", "sh"};
    s.command = command;
    s.package = package;
    s.ports = 0;
    s.ready = qor::test::peer::at_once();
    return s;
}

tls::server_settings peer_settings(const test_pki& pki)
{
    // The certificate holds an EC key, so only the ECDSA suites 0xC02B and 0xC009 can be chosen;
    // the RSA ones are there to be passed over.
    tls::server_settings s = settings_with(pki.server, {0xC02B, 0xC02F, 0xC009, 0xC013, 0x002F});
    s.request_client_certificate = true;
    // The server prefers 0x0007, but the clients offer only the profile 0x0001, which is therefore
    // the one expected in the ServerHello.
    s.srtp_profiles = {0x0007, 0x0001};
    return s;
}

class DtlsServerPeers : public ::testing::TestWithParam<int>
{};

TEST_P(DtlsServerPeers, PausesForTheOwnerAndExportsTheClientsKeys)
{
    const client_program& program = clients[GetParam()];
    SCOPED_TRACE(program.name);
    test_pki pki;
    ASSERT_TRUE(pki.make());
    const auto dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    wired_server wired(dispatcher);
    udp_front front(wired);
    ASSERT_NE(front.port(), 0);
    wired.server.start(peer_settings(pki));
    qor::test::peer client(client_settings(program.command(pki, front.port()), program.package));
    QOR_START_PEER(client);

    tls::server2& server = wired.server;
    // The wait also ends at a state numbered above the pause; the equality check that follows
    // tells the two apart.
    ASSERT_TRUE(front.serve_until([&] { return server.current_state() >= state::received_client_finished; }))
        << client.output();
    ASSERT_EQ(server.current_state(), state::received_client_finished) << client.output();
    ASSERT_NE(server.client_certificates(), nullptr);
    EXPECT_FALSE(server.client_certificates()->empty());
    EXPECT_EQ(server.server_hello()->extensions.srtp_protection_profiles[0], 0x0001);

    // The client waits: half a second of serving brings no Finished to it.
    front.serve_until([] { return false; }, std::chrono::milliseconds(500));
    // The clients print the keying material only after their handshake completes, so an empty
    // result shows that the server has held its Finished back.
    std::string exported = qor::test::printed_hex(client.output(), program.exported);
    EXPECT_TRUE(exported.empty()) << client.output();

    server.continue_handshake();
    ASSERT_TRUE(front.serve_until([&] {
        // Output may arrive in pieces, so the wait is for the full length: 60 bytes make 120 hex
        // digits.
        exported = qor::test::printed_hex(client.output(), program.exported);
        return exported.size() == 120;
    })) << client.output();
    unsigned char ours[60];
    // The exporter fills a list of parts in turn; here a single part takes all 60 bytes.
    const qor::array_ref<unsigned char> parts[] = {qor::array_ref<unsigned char>(ours, 60)};
    server.exporter().export_keying_material(parts, "EXTRACTOR-dtls_srtp");
    EXPECT_EQ(exported, qor_test::std_text(qor::to_hex_string(qor::array_const_ref<unsigned char>(ours, 60), true)));
    EXPECT_EQ(server.current_state(), state::connected);
}

TEST_P(DtlsServerPeers, AnAbortReachesTheClientAsItsAlert)
{
    const client_program& program = clients[GetParam()];
    SCOPED_TRACE(program.name);
    test_pki pki;
    ASSERT_TRUE(pki.make());
    const auto dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    wired_server wired(dispatcher);
    udp_front front(wired);
    wired.server.start(peer_settings(pki));
    qor::test::peer client(client_settings(program.command(pki, front.port()), program.package));
    QOR_START_PEER(client);

    tls::server2& server = wired.server;
    ASSERT_TRUE(front.serve_until([&] { return server.current_state() >= state::received_client_finished; }))
        << client.output();
    // Level 2 is fatal and 42 is bad_certificate, the number that alert_42 looks for in the
    // client's output.
    server.abort(tls::alert{2, 42}, QOR_LOCATION, "the fingerprint does not match");
    // The state changes within the call, but the alert still has to be carried to the client,
    // which is why serving goes on afterwards.
    EXPECT_EQ(server.current_state(), state::error);
    EXPECT_TRUE(front.serve_until([&] { return client.output().find(program.alert_42) != std::string::npos; },
                                  std::chrono::seconds(10)))
        << client.output();
}

INSTANTIATE_TEST_SUITE_P(Clients, DtlsServerPeers, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& tested) {
                             // A test name may hold only letters, digits and underscores, so the
                             // program names with their spaces and hyphens cannot be used here.
                             return std::string(tested.param == 0 ? "OpenSsl" : "GnuTls");
                         });
} // namespace
