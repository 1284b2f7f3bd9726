// The media UDP sockets under load from several threads: senders on every socket, deliveries on the dispatchers,
// and sockets made and destroyed on the main thread meanwhile.
#include "Rtp_TestMediaSockets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Kind = Rtp::Private::UdpSocket::SocketKind;
using Rtp::Test::at;
using Rtp::Test::RecordingSink;

constexpr int sockets = 8;
constexpr uint16_t firstPort = 40000;
// The ports of the sockets that come and go while the others run, one a round: the threads let go of a socket's
// descriptor only on their next pass, so its port stays taken a little after the socket is gone.
constexpr uint16_t churnPort = 41000;
constexpr int churnRounds = 50;

// Eight sockets of every kind in a ring, each sending to the next from two threads and to the socket that the main
// thread makes and destroys meanwhile; then all go. No call reaches a sink once its socket is gone, and the unit's
// lock order holds (the checked build ends the process on a lock taken out of order).
TEST(MediaSocketsConcurrency, SendersDeliveriesCreationAndDestruction)
{
    qor::message_loop loop;
    Rtp::Test::MediaNetwork network;
    REQUIRE_MEDIA_NETWORK(network);
    network.list("m0", "10.99.0.1");
    const Kind kinds[] = {Kind::AudioRtp, Kind::AudioRtcp, Kind::VideoRtp, Kind::VideoRtcp};
    std::vector<RecordingSink> sinks(sockets);
    std::vector<qor::auto_ptr<Rtp::Bridge::IUdpSocket>> media;
    for (int i = 0; i < sockets; ++i) {
        int32_t status = -1;
        media.push_back(Rtp::Bridge::UdpIo::createUdpSocket(kinds[i % 4], {}, uint16_t(firstPort + 2 * i),
                                                            &sinks[size_t(i)], status));
        ASSERT_TRUE(media.back()) << status;
        media.back()->udpSocketStart();
    }
    std::atomic<bool> sending{true};
    std::vector<std::thread> senders;
    for (int i = 0; i < sockets; ++i)
        for (int twin = 0; twin < 2; ++twin)
            senders.emplace_back([&, i, twin] {
                const qor::network::address from = at("10.99.0.1", uint16_t(firstPort + 2 * i));
                const qor::network::address next = at("10.99.0.1", uint16_t(firstPort + 2 * ((i + 1) % sockets)));
                const std::string bytes(160, char('a' + twin));
                for (int n = 0; sending.load() || n < 200; ++n) {
                    const qor::network::address churn =
                        at("10.99.0.1", uint16_t(churnPort + 2 * (n / 4 % churnRounds)));
                    media[size_t(i)]->outgoingUdpDataSinkWrite(from, n % 4 == 0 ? churn : next, bytes.data(),
                                                               int(bytes.size()));
                    if (n % 16 == 0)
                        std::this_thread::yield();
                }
            });
    for (int round = 0; round < churnRounds; ++round) {
        RecordingSink passing;
        int32_t status = -1;
        qor::auto_ptr<Rtp::Bridge::IUdpSocket> churn =
            Rtp::Bridge::UdpIo::createUdpSocket(Kind::Other, {}, uint16_t(churnPort + 2 * round), &passing, status);
        EXPECT_TRUE(churn) << status;
        if (!churn)
            continue;
        churn->udpSocketStart();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        churn.reset();
        passing.close();
        EXPECT_EQ(passing.late(), 0);
    }
    sending.store(false);
    for (std::thread& sender : senders)
        sender.join();
    for (int i = 0; i < sockets; ++i)
        EXPECT_TRUE(sinks[size_t(i)].awaitCount(1)) << "socket " << i << " heard nothing";
    for (int i = 0; i < sockets; ++i) {
        media[size_t(i)].reset();
        sinks[size_t(i)].close();
    }
    for (RecordingSink& sink : sinks)
        EXPECT_EQ(sink.late(), 0);
    EXPECT_EQ(Rtp::Test::mediaThreads(), 0);
}
} // namespace
