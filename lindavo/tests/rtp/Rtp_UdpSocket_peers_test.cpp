#include "rtp/Rtp_UdpSocket.h"

#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"
#include "qor_test_stun_servers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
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

// A relayed address allocated on coturn after its 401, then media to an echoing peer through a bound channel
// and back as ChannelData from the server, delivered with the peer as the remote.
TEST(RtpUdpSocketPeers, CoturnRelaysChannelDataToAnEchoingPeer)
{
    qor::test::temp_folder folder;
    qor::test::peer server(
        qor::test::coturn_peer(folder, {"-a", "-u", "alice:secret", "-r", "example.test", "--allow-loopback-peers"}));
    QOR_START_PEER(server);
    qor::test::peer echo({.command = {"turnutils_peer", "-L", "127.0.0.1", "-p", "{port}"},
                          .package = "coturn",
                          .ready = qor::test::peer::binds_udp()});
    QOR_START_PEER(echo);

    qor::message_loop loop;
    const qor::shared_ptr<qor::network::low_latency::communicator> sockets =
        qor::network::low_latency::make_platform_communicator();
    UdpSocket::Context context;
    context.sockets = sockets.get();
    qor::network::interface_info lo;
    lo.name = "lo";
    lo.address = qor::test::loopback(0);
    qor::array<qor::network::interface_info> interfaces;
    interfaces.push_back(lo);
    Upper upper;
    int32_t error = -1;
    UdpSocket socket(context, UdpSocket::SocketKind::AudioRtp, {}, interfaces, qor::test::free_port(), &upper, error,
                     "Peers");
    ASSERT_EQ(error, 0);

    qor::auto_ptr<UdpSocket::ServerSettings> settings(new UdpSocket::ServerSettings);
    settings->server = qor::test::loopback(server.port());
    settings->userName = "alice";
    settings->password = "secret";
    socket.resetAndGatherCandidates(UdpSocket::NatTraversalMode::TurnAlways, std::move(settings), {});
    ASSERT_TRUE(qor::test::pump_until([&] { return socket.gatheringFinished(); })) << server.output();
    qor::array<qor::network::ice::ref<qor::network::ice::candidate>> candidates;
    socket.appendLocalCandidates(candidates);
    qor::network::address relayed;
    for (const qor::network::ice::ref<qor::network::ice::candidate>& candidate : candidates)
        if (candidate->type == qor::network::ice::candidate_type::relayed)
            relayed = candidate->address;
    ASSERT_EQ(relayed, qor::test::loopback(server.port(1))) << server.output();

    // The channel is bound by the Refresh and ChannelBind of the next ticks; until then media is dropped.
    const qor::network::address peer = qor::test::loopback(echo.port());
    socket.start(relayed, peer);
    ASSERT_EQ(socket.state(), UdpSocket::State::Started);
    auto next = std::chrono::steady_clock::now();
    EXPECT_TRUE(qor::test::pump_until([&] {
        if (std::chrono::steady_clock::now() >= next) {
            socket.writePacket("hello", 5);
            next += std::chrono::milliseconds(100);
        }
        return upper.got(peer, "hello");
    })) << server.output();
}
} // namespace
