// The second-generation client against openssl's DTLS server on 127.0.0.1, over a UDP socket of the test:
// DTLS 1.2 and 1.0, with and without the cookie exchange and with a small MTU; the SRTP profile and the
// exported keys; and through a proxy that loses, reorders and duplicates datagrams.
#include "core/qor_hex.h"
#include "core/qor_message_loop.h"
#include "tls/qor_protocol_tls_client2.h"

#include "qor_test_dispatcher.h"
#include "qor_test_dtls_client.h"
#include "qor_test_incidents.h"
#include "qor_test_openssl.h"
#include "qor_test_peer.h"
#include "qor_test_tls_relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace
{
namespace tls = qor::protocol::tls;
using qor::test::dtls_client::wired_client;
using state = tls::client2::state;
using clock_type = std::chrono::steady_clock;
using datagram = std::vector<unsigned char>;

// The datagram waiting on the socket, or none within the milliseconds.
bool receive_from(int socket, int milliseconds, datagram& out, sockaddr_in* from = nullptr)
{
    // Waits first, so that recvfrom below finds a datagram and does not block. A timeout gives 0
    // and an error -1; both come back as no datagram, which ends the caller's draining loop.
    pollfd p{socket, POLLIN, 0};
    if (::poll(&p, 1, milliseconds) != 1)
        return false;
    // More than the largest UDP payload over IPv4, 65507 bytes, so no datagram is cut short and
    // the size handed back is the true one; the MTU check rests on that.
    unsigned char buffer[65536];
    sockaddr_in source{};
    socklen_t size = sizeof source;
    const ssize_t n = ::recvfrom(socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&source), &size);
    // An empty datagram gives 0 and counts as none, like an error.
    if (n <= 0)
        return false;
    out.assign(buffer, buffer + n);
    if (from)
        *from = source;
    return true;
}

// The result is not looked at: to the handshake, a datagram the socket refuses is the same as one
// lost on the way.
void send_to(int socket, const unsigned char* data, size_t size, const sockaddr_in& to)
{
    ::sendto(socket, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// The client behind a UDP socket of 127.0.0.1 that exchanges datagrams with one port.
class udp_endpoint
{
public:
    // The port the socket gets is not kept, since the other side answers to the source address of
    // what it receives.
    udp_endpoint(wired_client& w, uint16_t target) : m_wired(w), m_target(qor::test::loopback(target))
    {
        uint16_t port = 0;
        m_socket = qor::test::bound_socket(SOCK_DGRAM, port);
    }
    // The destructor closes the descriptor, so a copy would close it a second time.
    udp_endpoint(const udp_endpoint&) = delete;
    udp_endpoint& operator=(const udp_endpoint&) = delete;
    ~udp_endpoint()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }

    bool valid() const { return m_socket >= 0; }
    size_t largest_received() const { return m_largest; }

    // One turn on the calling thread: arrived datagrams go into the client, queued work runs, then
    // the client's output leaves. In this order an answer can go out in the step that brought its
    // cause. The last receive_from waits up to 1 ms for nothing, which keeps run_until from
    // spinning.
    void step()
    {
        datagram in;
        while (receive_from(m_socket, 1, in)) {
            m_largest = std::max(m_largest, in.size());
            m_wired.push(qor::array<unsigned char>(qor::array_const_ref<unsigned char>(in.data(), int32_t(in.size()))));
        }
        while (qor::message_loop::dispatch_one(0)) {
        }
        while (!m_wired.out.empty()) {
            const qor::array<unsigned char> d = m_wired.out.take();
            send_to(m_socket, d.data(), size_t(d.size()), m_target);
        }
    }

private:
    wired_client& m_wired;
    sockaddr_in m_target;
    int m_socket = -1;
    size_t m_largest = 0;
};

// True for a datagram that starts with a record carrying a ClientHello.
bool starts_with_client_hello(const datagram& d)
{
    // A DTLS record header takes 13 bytes: type 1, version 2, epoch 2, sequence number 6, length
    // 2. So d[13] is the first byte of the handshake header, the message type, and exists only
    // when the size exceeds 13.
    return d.size() > 13 && d[0] == uint8_t(tls::content_type::handshake) &&
           d[13] == uint8_t(tls::handshake_type::client_hello);
}

// A UDP proxy on 127.0.0.1 between one client and the server's port: by a fixed pattern it drops, duplicates
// and swaps datagrams, and it can drop the first copies of the ClientHello, noting when each copy came.
class udp_proxy
{
public:
    struct policy
    {
        bool lossy = false;
        int dropped_hellos = 0;
    };

    // The client talks to the front socket, whose port is published; the server sees the back
    // socket as its client. The back port needs no name, as the server learns it from the
    // datagrams.
    udp_proxy(uint16_t server, policy p) : m_server(qor::test::loopback(server)), m_policy(p)
    {
        m_front = qor::test::bound_socket(SOCK_DGRAM, m_port);
        uint16_t unused = 0;
        m_back = qor::test::bound_socket(SOCK_DGRAM, unused);
    }
    udp_proxy(const udp_proxy&) = delete;
    udp_proxy& operator=(const udp_proxy&) = delete;
    ~udp_proxy()
    {
        for (int s : {m_front, m_back})
            if (s >= 0)
                ::close(s);
    }

    bool valid() const { return m_front >= 0 && m_back >= 0; }
    uint16_t port() const { return m_port; }
    const std::vector<clock_type::time_point>& hello_arrivals() const { return m_hello_arrivals; }

    void step()
    {
        datagram d;
        while (receive_from(m_front, 1, d, &m_client)) {
            m_known = true;
            // With dropped_hellos at 3, copies 1 to 4 are noted, 1 to 3 go no further and the
            // fourth is passed on. Later copies pass without a note. A copy dropped here does not
            // advance the count that drives the loss pattern.
            if (starts_with_client_hello(d) && m_hello_arrivals.size() < size_t(m_policy.dropped_hellos) + 1) {
                m_hello_arrivals.push_back(clock_type::now());
                if (m_hello_arrivals.size() <= size_t(m_policy.dropped_hellos))
                    continue;
            }
            pass(m_upstream, d, m_back, m_server);
        }
        // The server's datagrams can be passed on only once a datagram from the client has given
        // its address.
        while (receive_from(m_back, 1, d))
            if (m_known)
                pass(m_downstream, d, m_front, m_client);
        flush(m_upstream, m_back, m_server);
        if (m_known)
            flush(m_downstream, m_front, m_client);
    }

private:
    // One direction's count and the datagram it holds back to send after the next.
    struct direction
    {
        int count = 0;
        datagram held;
        bool holding = false;
        int wait = 0;
    };

    // The pattern depends on the count alone, so it is the same for the same sequence of
    // datagrams. From 0: 0 is sent, 1 twice, 2 once, 3 is lost, 4 is held, 5 goes out and 4 after
    // it, 6 twice.
    void pass(direction& way, const datagram& d, int socket, const sockaddr_in& to)
    {
        const int n = way.count++;
        if (!m_policy.lossy) {
            send_to(socket, d.data(), d.size(), to);
            return;
        }
        // Tested before the hold, so number 10, which meets both conditions, is lost. A loss also
        // leaves a held datagram waiting: 16 is held, 17 is lost, and 16 follows 18.
        if (n % 7 == 3)
            return;
        if (n % 6 == 4 && !way.holding) {
            way.held = d;
            way.holding = true;
            return;
        }
        send_to(socket, d.data(), d.size(), to);
        if (n % 5 == 1)
            send_to(socket, d.data(), d.size(), to);
        if (way.holding) {
            send_to(socket, way.held.data(), way.held.size(), to);
            way.holding = false;
            way.wait = 0;
        }
    }

    // A held datagram waits one step at most when nothing follows it.
    void flush(direction& way, int socket, const sockaddr_in& to)
    {
        // The last datagram of a flight may be held with nothing behind it to release it. The wait
        // grows by one in each step, and the datagram goes out on the 21st flush.
        if (way.holding && ++way.wait > 20) {
            send_to(socket, way.held.data(), way.held.size(), to);
            way.holding = false;
            way.wait = 0;
        }
    }

    sockaddr_in m_server;
    policy m_policy;
    int m_front = -1;
    int m_back = -1;
    uint16_t m_port = 0;
    sockaddr_in m_client{};
    bool m_known = false;
    direction m_upstream;
    direction m_downstream;
    std::vector<clock_type::time_point> m_hello_arrivals;
};

// For SRTP_AES128_CM_SHA1_80 the 60 bytes are two 16-byte keys and two 14-byte salts. Label and
// length must match the options given to the server, or the two texts differ.
std::string our_keying_material(const tls::client2& client)
{
    unsigned char ours[60];
    const qor::array_ref<unsigned char> parts[] = {qor::array_ref<unsigned char>(ours, 60)};
    client.exporter().export_keying_material(parts, "EXTRACTOR-dtls_srtp");
    return qor_test::std_text(qor::to_hex_string(qor::array_const_ref<unsigned char>(ours, 60), true));
}

std::vector<std::string> server_options(std::vector<std::string> own)
{
    // Security level 0 lets openssl accept the old protocol version and its SHA-1 signatures,
    // which the DTLS 1.0 rows need.
    for (const char* option : {"-cipher", "DEFAULT:@SECLEVEL=0", "-use_srtp", "SRTP_AES128_CM_SHA1_80", "-keymatexport",
                               "EXTRACTOR-dtls_srtp", "-keymatexportlen", "60"})
        own.push_back(option);
    return own;
}

tls::client2_settings peer_settings(tls::protocol_version max)
{
    // DTLS 1.0 counts as tls_1_1 here. The GCM suite exists only from 1.2 on, so the CBC suites
    // serve the 1.0 rows. The server knows only the second profile offered, 0x0001, and so cannot
    // simply take the first.
    return qor::test::dtls_client::settings_with({0xC02F, 0xC013, 0x002F}, tls::tls_1_1, max, {0x0007, 0x0001});
}

// Runs the steps until the condition holds or the time is up; false then.
bool run_until(const std::function<void()>& step, const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    // The condition is tested before the deadline, so one that came true during the last step
    // still counts.
    const auto deadline = clock_type::now() + limit;
    while (!done()) {
        if (clock_type::now() > deadline)
            return false;
        step();
    }
    return true;
}

// The handshake with the owner's pause, the chosen profile, and the keys openssl prints.
void connect_and_compare(tls::client2& client, qor::test::peer& server, const std::function<void()>& step)
{
    // The error state is numbered above the others awaited here, so a failed handshake also ends
    // the wait at once; the equality check after it tells the two apart.
    ASSERT_TRUE(run_until(step, [&] { return client.current_state() >= state::received_server_hello_done; }))
        << server.output();
    ASSERT_EQ(client.current_state(), state::received_server_hello_done) << server.output();
    // Read during the pause, because the client drops the hello and the certificates by the time
    // it is connected.
    ASSERT_NE(client.server_hello(), nullptr);
    ASSERT_EQ(client.server_hello()->extensions.srtp_protection_profiles.size(), 1);
    EXPECT_EQ(client.server_hello()->extensions.srtp_protection_profiles[0], 0x0001);
    ASSERT_TRUE(client.server_certificates());
    EXPECT_EQ(client.server_certificates()->size(), 1);
    client.continue_handshake();
    std::string printed;
    // The server's output is read anew each round, since it can print its keys after the client is
    // connected. 120 hex digits are the full 60 bytes, so a half-written line keeps the wait
    // going.
    ASSERT_TRUE(run_until(step, [&] {
        printed = qor::test::printed_hex(server.output(), "Keying material: ");
        return client.current_state() >= state::connected && printed.size() == 120;
    })) << server.output();
    ASSERT_EQ(client.current_state(), state::connected);
    EXPECT_EQ(printed, our_keying_material(client));
}

struct server_row
{
    const char* name;
    std::vector<std::string> options;
    tls::protocol_version max_version;
    // The largest datagram the server may send; 0 for no limit.
    size_t mtu = 0;
};

// googletest finds this by argument-dependent lookup and names the row in messages instead of
// dumping its bytes.
void PrintTo(const server_row& row, std::ostream* out)
{
    *out << row.name;
}

class Client2OpensslServerPeers : public ::testing::TestWithParam<server_row>
{};

TEST_P(Client2OpensslServerPeers, NegotiatesTheProfileAndExportsTheServersKeys)
{
    const server_row& r = GetParam();
    qor::test::openssl_server peer(server_options(r.options));
    QOR_REQUIRE_PEER_PROGRAM(peer.server);
    ASSERT_TRUE(peer.make_certificate());
    ASSERT_TRUE(peer.server.start());

    const auto dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    wired_client wired(dispatcher);
    udp_endpoint endpoint(wired, peer.server.port());
    ASSERT_TRUE(endpoint.valid());
    // The hello waits in wired.out until the first step sends it.
    wired.client.start(peer_settings(r.max_version));
    connect_and_compare(wired.client, peer.server, [&] { endpoint.step(); });
    if (r.mtu != 0) {
        EXPECT_LE(endpoint.largest_received(), r.mtu);
    }
}

// With -listen openssl answers the first ClientHello with a HelloVerifyRequest, which brings in
// the cookie exchange.
INSTANTIATE_TEST_SUITE_P(Servers, Client2OpensslServerPeers,
                         ::testing::Values(server_row{"Dtls12", {"-dtls1_2"}, tls::tls_1_2},
                                           server_row{"Dtls12Cookie", {"-dtls1_2", "-listen"}, tls::tls_1_2},
                                           server_row{"Dtls12Mtu500", {"-dtls1_2", "-mtu", "500"}, tls::tls_1_2, 500},
                                           server_row{"Dtls10", {"-dtls1"}, tls::tls_1_1},
                                           server_row{"Dtls10Cookie", {"-dtls1", "-listen"}, tls::tls_1_1}),
                         [](const ::testing::TestParamInfo<server_row>& row) { return std::string(row.param.name); });

// The handshake with openssl's DTLS 1.2 server through the proxy; the ClientHello copies it saw, by their times.
void run_through_proxy(udp_proxy::policy policy, std::vector<clock_type::time_point>& hello_arrivals)
{
    qor::test::openssl_server peer(server_options({"-dtls1_2"}));
    QOR_REQUIRE_PEER_PROGRAM(peer.server);
    ASSERT_TRUE(peer.make_certificate());
    ASSERT_TRUE(peer.server.start());

    udp_proxy proxy(peer.server.port(), policy);
    ASSERT_TRUE(proxy.valid());
    const auto dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    wired_client wired(dispatcher);
    udp_endpoint endpoint(wired, proxy.port());
    wired.client.start(peer_settings(tls::tls_1_2));
    // The endpoint goes first, so the proxy can pick up in the same step what the client has just
    // sent.
    connect_and_compare(wired.client, peer.server, [&] {
        endpoint.step();
        proxy.step();
    });
    // A failed ASSERT in connect_and_compare leaves only that function, so the times are copied in
    // that case too.
    hello_arrivals = proxy.hello_arrivals();
}

TEST(Client2LossyPathPeers, TheHandshakeCompletesThroughLossReorderingAndDuplicates)
{
    std::vector<clock_type::time_point> seen;
    run_through_proxy(udp_proxy::policy{true, 0}, seen);
}

// The exact schedule is the fake clock's test; wall-clock gaps on a loaded machine only grow.
TEST(Client2LossyPathPeers, TheGapsBetweenResentHellosGrow)
{
    std::vector<clock_type::time_point> seen;
    // Without the macro a fatal failure in the helper would not stop this test, and the checks
    // below would run on an empty list.
    ASSERT_NO_FATAL_FAILURE(run_through_proxy(udp_proxy::policy{false, 3}, seen));
    if (IsSkipped())
        return;
    // Three dropped copies and the one let through. The client's schedule sends them at about 0,
    // 1, 3 and 7 seconds, so the gaps are about 1, 2 and 4.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_LT(seen[1] - seen[0], seen[2] - seen[1]);
    EXPECT_LT(seen[2] - seen[1], seen[3] - seen[2]);
}
} // namespace
