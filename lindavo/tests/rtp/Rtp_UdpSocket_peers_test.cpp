#include "rtp/Rtp_UdpSocket.h"

#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_netns.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"
#include "qor_test_stun_servers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Rtp::Private::UdpSocket;

// What reaches the network stream, on the group's thread.
class Upper final : public Rtp::Bridge::IIncomingUdpDataSink
{
public:
    void incomingUdpDataSinkWrite(const qor::network::address&, const qor::network::address* remote, const void* data,
                                  int size) override
    {
        const std::lock_guard<std::mutex> guard(lock);
        received.emplace_back(remote ? *remote : qor::network::address(),
                              std::string(static_cast<const char*>(data), size_t(size)));
    }
    bool got(const qor::network::address& from, const std::string& bytes)
    {
        const std::lock_guard<std::mutex> guard(lock);
        for (const auto& [remote, data] : received)
            if (remote == from && data == bytes)
                return true;
        return false;
    }

    std::mutex lock;
    std::vector<std::pair<qor::network::address, std::string>> received;
};

// A media socket of the kind on one interface address, over the platform's socket groups, its media to `upper`.
struct PlatformSocket
{
    explicit PlatformSocket(const qor::network::address& interface, uint16_t port = qor::test::free_port(),
                            int32_t audioTypeOfService = 0)
    {
        if (audioTypeOfService != 0)
            sockets->set_type_of_service(8, audioTypeOfService);
        UdpSocket::Context context;
        context.sockets = sockets.get();
        qor::network::interface_info entry;
        entry.name = "test0";
        entry.address = interface;
        qor::array<qor::network::interface_info> interfaces;
        interfaces.push_back(entry);
        socket.reset(
            new UdpSocket(context, UdpSocket::SocketKind::AudioRtp, {}, interfaces, port, &upper, error, "Peers"));
    }

    qor::message_loop loop;
    const qor::shared_ptr<qor::network::low_latency::communicator> sockets =
        qor::network::low_latency::make_platform_communicator();
    Upper upper;
    int32_t error = -1;
    qor::auto_ptr<UdpSocket> socket;
};

// What tshark saw of the STUN between the socket and the server: each line "type,crc32 status,lifetime".
std::vector<std::string> stunLines(const qor::test::peer& capture)
{
    std::vector<std::string> lines;
    std::istringstream in(capture.output());
    for (std::string line; std::getline(in, line);)
        if (line.rfind("0x", 0) == 0)
            lines.push_back(line);
    return lines;
}

// The ICE agent's side: what the socket hands over, the callback installed again each time.
struct Agent
{
    explicit Agent(UdpSocket& s) : socket(s) { arm(); }
    void arm()
    {
        socket.setIceCallback(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                        while (qor::auto_ptr<Rtp::Private::IcePacket> p =
                                                                   socket.popIcePacket())
                                                            taken.push_back(std::move(p));
                                                        arm();
                                                    })));
    }
    UdpSocket& socket;
    std::vector<qor::auto_ptr<Rtp::Private::IcePacket>> taken;
};

// A relayed address allocated on coturn after its 401; then media to an echoing peer through a channel bound by
// Refresh and ChannelBind and back as ChannelData from the server, delivered with the peer as the remote; a
// connectivity check to the peer relayed as a Send indication after its CreatePermission and echoed back to the
// agent on the relayed candidate; at destruction two Refresh requests with LIFETIME 0. tshark checks the order
// and every request's FINGERPRINT.
TEST(RtpUdpSocketPeers, CoturnRelaysChannelDataAndChecksToAnEchoingPeer)
{
    qor::test::temp_folder folder;
    qor::test::peer server(
        qor::test::coturn_peer(folder, {"-a", "-u", "alice:secret", "-r", "example.test", "--allow-loopback-peers"}));
    QOR_START_PEER(server);
    qor::test::peer echo({.command = {"turnutils_peer", "-L", "127.0.0.1", "-p", "{port}"},
                          .package = "coturn",
                          .ready = qor::test::peer::binds_udp()});
    QOR_START_PEER(echo);
    const std::string port = std::to_string(server.port());
    qor::test::peer::settings watching = qor::test::peer::loopback_capture("udp port " + port, "stun.type", 1000000);
    for (const char* extra : {"-e", "stun.att.crc32.status", "-e", "stun.att.lifetime", "-E", "separator=,", "-d"})
        watching.command.push_back(extra);
    watching.command.push_back("udp.port==" + port + ",stun");
    qor::test::peer capture(watching);
    QOR_START_CAPTURE(capture);

    PlatformSocket ours(qor::test::loopback(0));
    ASSERT_EQ(ours.error, 0);
    qor::auto_ptr<UdpSocket>& socket = ours.socket;
    Upper& upper = ours.upper;

    qor::auto_ptr<UdpSocket::ServerSettings> settings(new UdpSocket::ServerSettings);
    settings->server = qor::test::loopback(server.port());
    settings->userName = "alice";
    settings->password = "secret";
    socket->resetAndGatherCandidates(UdpSocket::NatTraversalMode::TurnAlways, std::move(settings), {});
    ASSERT_TRUE(qor::test::pump_until([&] { return socket->gatheringFinished(); })) << server.output();
    qor::array<qor::network::ice::ref<qor::network::ice::candidate>> candidates;
    socket->appendLocalCandidates(candidates);
    qor::network::address relayed;
    for (const qor::network::ice::ref<qor::network::ice::candidate>& candidate : candidates)
        if (candidate->type == qor::network::ice::candidate_type::relayed)
            relayed = candidate->address;
    ASSERT_EQ(relayed, qor::test::loopback(server.port(1))) << server.output();

    // Media is dropped until the channel is bound by the next ticks' Refresh and ChannelBind.
    const qor::network::address peer = qor::test::loopback(echo.port());
    socket->start(relayed, peer);
    ASSERT_EQ(socket->state(), UdpSocket::State::Started);
    auto next = std::chrono::steady_clock::now();
    EXPECT_TRUE(qor::test::pump_until([&] {
        if (std::chrono::steady_clock::now() >= next) {
            socket->writePacket("hello", 5);
            next += std::chrono::milliseconds(100);
        }
        return upper.got(peer, "hello");
    })) << server.output();

    // The peer echoes the check, which comes back through the channel as a check from the peer.
    Agent agent(*socket);
    qor::auto_ptr<Rtp::Private::IcePacket> check(new Rtp::Private::IcePacket);
    check->component = 1;
    check->localAddress = relayed;
    check->remoteAddress = peer;
    check->message = qor::test::new_stun_message(qor::network::stun::message_method::binding);
    check->message.write_short_term(check->received, "checkpassword", true);
    const qor::network::stun::transaction_id id = check->message.id;
    socket->iceWritePacket(std::move(check));
    ASSERT_TRUE(qor::test::pump_until([&] { return !agent.taken.empty(); })) << server.output();
    EXPECT_EQ(agent.taken[0]->message.id, id);
    EXPECT_EQ(agent.taken[0]->localAddress, relayed);
    EXPECT_EQ(agent.taken[0]->remoteAddress, peer);
    EXPECT_EQ(agent.taken[0]->message.check_short_term_integrity(agent.taken[0]->covered, "checkpassword"), 0);

    socket.reset();
    const auto releases = [](const std::vector<std::string>& lines) {
        int n = 0;
        for (const std::string& line : lines)
            n += line == "0x0004,1,0";
        return n;
    };
    ASSERT_TRUE(qor::test::pump_until([&] { return releases(stunLines(capture)) == 2; })) << capture.output();
    std::vector<std::string> types;
    for (const std::string& line : stunLines(capture)) {
        const std::string type = line.substr(0, line.find(','));
        // Every request and indication is ours and carries a good FINGERPRINT.
        if ((std::stoi(type, nullptr, 16) & 0x0100) == 0) {
            EXPECT_EQ(line.substr(type.size(), 2), ",1") << line;
        }
        if (types.empty() || types.back() != type)
            types.push_back(type);
    }
    // Allocate, its 401, Allocate, success; Refresh and success, whose missing mapped address asks for a Binding,
    // then ChannelBind; CreatePermission, success, the Send indication; the two releases.
    const std::vector<std::string> expected = {"0x0003", "0x0113", "0x0003", "0x0103", "0x0004", "0x0104", "0x0001",
                                               "0x0101", "0x0009", "0x0109", "0x0008", "0x0108", "0x0016", "0x0004"};
    if (types.size() > expected.size())
        types.resize(expected.size());
    EXPECT_EQ(types, expected) << capture.output();
}

// Audio RTP of class 8 leaves with the type-of-service byte 0xB8: DSCP 46 on the wire.
TEST(RtpUdpSocketPeers, AudioDatagramsCarryDscp46)
{
    const uint16_t ours = qor::test::free_port();
    PlatformSocket made(qor::test::loopback(0), ours, 0xB8);
    ASSERT_EQ(made.error, 0);
    UdpSocket& socket = *made.socket;
    socket.resetAndGatherCandidates(UdpSocket::NatTraversalMode::Disabled, {}, {});
    const uint16_t theirs = qor::test::free_port();
    socket.start(qor::test::loopback(ours), qor::test::loopback(theirs));
    ASSERT_EQ(socket.state(), UdpSocket::State::Started);
    qor::test::peer capture(qor::test::peer::loopback_capture(
        "udp and src port " + std::to_string(ours) + " and dst port " + std::to_string(theirs), "ip.dsfield.dscp"));
    QOR_START_CAPTURE(capture);
    const auto field = [&] {
        std::istringstream in(capture.output());
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                return line;
        return std::string();
    };
    auto next = std::chrono::steady_clock::now();
    EXPECT_TRUE(qor::test::pump_until([&] {
        if (std::chrono::steady_clock::now() >= next) {
            socket.writePacket("\x80\x00\x00\x01", 4);
            next += std::chrono::milliseconds(20);
        }
        return !field().empty();
    }));
    EXPECT_EQ(field(), "46");
}

// Inside the client's namespace behind the NAT: gathering in mode 3 against the server address of the argument,
// with coturn's credentials. Prints what the symmetric-NAT test said and the relayed address, if any.
TEST(MediaSocketNatNetnsProbe, Run)
{
    const char* kind = std::getenv("QOR_NETNS_PROBE");
    const char* output = std::getenv("QOR_NETNS_OUTPUT");
    if (!kind || !output || std::string(kind) != "media-nat")
        GTEST_SKIP() << "runs only inside a namespace made by another test";
    qor_test::incident_recorder log;
    PlatformSocket made(qor::network::address::parse("10.0.0.2:0"), 40000);
    ASSERT_EQ(made.error, 0);
    UdpSocket& socket = *made.socket;
    qor::auto_ptr<UdpSocket::ServerSettings> settings(new UdpSocket::ServerSettings);
    settings->server = qor::network::address::parse(std::getenv("QOR_NETNS_ARGUMENT"));
    settings->userName = "alice";
    settings->password = "secret";
    socket.resetAndGatherCandidates(UdpSocket::NatTraversalMode::TurnOrStun, std::move(settings), {});
    ASSERT_TRUE(qor::test::pump_until([&] { return socket.gatheringFinished(); }));
    std::string symmetric = "none";
    for (const qor_test::logged_entry& entry : log.entries())
        if (entry.message.find("\nGot mapped address using the changed STUN/TURN server address.") != std::string::npos)
            symmetric = entry.attribute("Detected Symmetric NAT");
    qor::array<qor::network::ice::ref<qor::network::ice::candidate>> candidates;
    socket.appendLocalCandidates(candidates);
    std::string relayed = "none";
    for (const qor::network::ice::ref<qor::network::ice::candidate>& candidate : candidates)
        if (candidate->type == qor::network::ice::candidate_type::relayed) {
            qor::string text;
            candidate->address.append_text(text);
            relayed = std::string(text.data(), size_t(text.size()));
        }
    qor::test::write_file(output, "symmetric " + symmetric + "\nrelayed " + relayed + "\n");
}

// The client behind a NAT in one namespace, the NAT in a second, the servers in a third: the responder answers
// Binding on two addresses, the first naming the second as CHANGED-ADDRESS, and passes the Allocate on to coturn
// behind it. A NAT that maps each destination to a port of its own is symmetric, and mode 3 then allocates.
TEST(RtpUdpSocketPeers, ASymmetricNatIsDetectedAndRelayedAround)
{
    struct Case
    {
        std::vector<std::string> rule;
        const char* symmetric;
        bool relayed;
    };
    const Case cases[] = {{{"masquerade", "random"}, "Yes", true}, {{"masquerade"}, "No", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symmetric);
        qor_test::test_namespace client;
        qor_test::test_namespace nat;
        qor_test::test_namespace servers;
        QOR_REQUIRE_NAMESPACE(client);
        QOR_REQUIRE_NAMESPACE(nat);
        QOR_REQUIRE_NAMESPACE(servers);
        const qor::test::peer nft({.command = {"nft"}, .package = "nftables", .ports = 0});
        QOR_REQUIRE_PEER_PROGRAM(nft);
        ASSERT_TRUE(client.link_to(nat, "nat0", "10.0.0.2/24", "nat1", "10.0.0.1/24"));
        ASSERT_TRUE(nat.link_to(servers, "nat2", "198.51.100.1/24", "srv0", "198.51.100.2/24"));
        ASSERT_TRUE(servers.run({"ip", "addr", "add", "198.51.100.3/24", "dev", "srv0"}));
        ASSERT_TRUE(client.run({"ip", "route", "add", "default", "via", "10.0.0.1"}));
        ASSERT_TRUE(nat.run({"sysctl", "-qw", "net.ipv4.ip_forward=1"}));
        ASSERT_TRUE(nat.run({"nft", "add", "table", "ip", "nat"}));
        ASSERT_TRUE(
            nat.run({"nft", "add", "chain", "ip", "nat", "post", "{ type nat hook postrouting priority 100; }"}));
        std::vector<std::string> rule = {"nft", "add", "rule", "ip", "nat", "post", "oifname", "nat2"};
        rule.insert(rule.end(), c.rule.begin(), c.rule.end());
        ASSERT_TRUE(nat.run(rule));

        qor::test::temp_folder folder;
        qor::test::peer::settings turn =
            qor::test::coturn_peer(folder, {"-a", "-u", "alice:secret", "-r", "example.test"});
        ASSERT_EQ(turn.command[2], "127.0.0.1");
        turn.command[2] = "198.51.100.2";
        turn.launcher = servers.launcher();
        // Ready once a Binding request inside its namespace is answered.
        turn.ready = [&servers](const qor::test::peer& p) {
            return servers.run({qor::test::python, "-c",
                                "import socket\ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                                "s.settimeout(0.2)\n"
                                "s.sendto(bytes.fromhex('000100002112a442') + bytes(12), ('198.51.100.2', " +
                                    std::to_string(p.port()) + "))\ns.recv(100)\n"});
        };
        qor::test::peer coturn(turn);
        QOR_START_PEER(coturn);
        qor::test::peer::settings responding = qor::test::stun_responder_peer(
            R"({"sockets": ["198.51.100.2:3478", "198.51.100.3:3478"],
                "stun": {"0": [{"changed": "198.51.100.3:3478"}], "1": [{}]},
                "forward": {"0": "198.51.100.2:)" +
                std::to_string(coturn.port()) + R"("}})",
            0);
        responding.launcher = servers.launcher();
        qor::test::peer responder(responding);
        QOR_START_PEER(responder);

        const std::vector<std::string> lines =
            qor_test::lines_of(client.probe("media-nat", "198.51.100.2:3478", folder, "MediaSocketNatNetnsProbe.Run"));
        ASSERT_EQ(lines.size(), 2u) << responder.output() << coturn.output();
        EXPECT_EQ(lines[0], std::string("symmetric ") + c.symmetric) << responder.output();
        if (c.relayed) {
            EXPECT_EQ(lines[1].rfind("relayed 198.51.100.2:", 0), 0u) << lines[1] << coturn.output();
        } else {
            EXPECT_EQ(lines[1], "relayed none");
        }
    }
}
} // namespace
