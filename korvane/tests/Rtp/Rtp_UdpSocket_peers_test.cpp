// A call to baresip with RTP through the platform's media sockets, which skip loopback addresses: both sides work
// in a network namespace, ours on one cable's address and baresip's media on the other's, SIP on 127.0.0.1.
#include "Rtp_TestLinphoneCall.h"
#include "Rtp_TestMediaSockets.h"

#include "Rtp/Rtp_Bridge_UdpSocket.h"
#include "qor_test_baresip.h"
#include "qor_test_peer.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
using Rtp::Test::LinphoneCall;
using Rtp::Test::LoopbackSide;

// The audio goes both ways through our media sockets: baresip's 440 Hz tone reaches our speaker, and baresip
// decodes seconds of ours and reports on our stream.
TEST(RtpUdpSocketBaresipPeers, ACallCarriesAudioBothWaysThroughTheMediaSockets)
{
    Rtp::Test::MediaNetwork network;
    REQUIRE_MEDIA_NETWORK(network);
    network.list("m0", "10.99.0.1");
    // Started from this thread, baresip runs inside the namespace too.
    qor::test::baresip_peer baresip({.dumps = true, .media_address = "10.99.1.1"});
    ASSERT_TRUE(baresip.folder.valid());
    QOR_START_PEER(baresip.program);
    ASSERT_TRUE(baresip.connect_control());
    Sip::Test::PeerAgent side(Sip::Test::peerSettings(baresip.sip_port(), "unused"));
    const qor::shared_ptr<qor::network::low_latency::communicator> unused =
        qor::network::low_latency::make_platform_communicator();
    qor::auto_ptr<Rtp::Settings> settings = rtp_test::defaultSettings();
    settings->outgoingSrtp.sdes.mode = Rtp::Settings::Srtp::Mode::Disabled;
    for (Rtp::Settings::PerNetworkType& perNetwork : settings->perNetworkType) {
        perNetwork.audioCodecs.clear();
        perNetwork.audioCodecs.push_back(rtp_test::codec("0"));
    }
    {
        LoopbackSide us(unused, Rtp::Direction::Outgoing, Rtp::Test::evenFreePort(), std::move(settings), 700, 0x11,
                        nullptr, "0", nullptr, &Rtp::Bridge::UdpIo::createUdpSocket);
        qor::network::interface_info m0;
        m0.name = "m0";
        m0.address = Rtp::Test::at("10.99.0.1");
        m0.prefix_length = 24;
        m0.flags = qor::network::interface_flags::up;
        us.shared->setInterfaceRating(Rtp::Test::interfaceOnly(m0));
        LinphoneCall call(side, us, "peer", "127.0.0.1", "10.99.1.1");
        ASSERT_TRUE(call.established) << baresip.program.output();
        ASSERT_TRUE(call.answered) << call.answer();
        EXPECT_NE(rtp_test::text(call.offer->to_string()).find("c=IN IP4 10.99.0.1"), std::string::npos);
        // Audio RTP and RTCP: the network thread, the audio dispatcher and the one for every other kind; with no
        // video socket the video dispatcher never starts.
        const std::vector<std::string> serving = {"MediaAudio", "MediaNet", "MediaOther"};
        EXPECT_TRUE(qor::message_loop::run_until([&] { return Rtp::Test::mediaThreadNames() == serving; }, 5000))
            << "the platform's media sockets carry the call: "
            << ::testing::PrintToString(Rtp::Test::mediaThreadNames());
        Rtp::Test::talk(us);
        const Rtp::Session::Statistics figures = us.statistics();
        EXPECT_GT(figures.packetsSent, 200u);
        EXPECT_GT(figures.datagramsReceived, 200u);
        EXPECT_GT(figures.reportNumber, 0u) << "no report about our stream";
        EXPECT_EQ(us.heardHz(), 440);
        call.call->terminate();
        EXPECT_FALSE(baresip.event("CALL_CLOSED").empty()) << baresip.program.output();
        call.call.reset();
    }
    EXPECT_EQ(Rtp::Test::mediaThreads(), 0) << "the last socket gone ends the threads";
    uint32_t rate = 0;
    const std::vector<int16_t> decoded = baresip.dump("dec", rate);
    EXPECT_EQ(rate, 8000u);
    EXPECT_GT(decoded.size(), 4u * 8000) << "seconds of our audio decoded by baresip";
    EXPECT_NEAR(rtp_test::recentPeak(decoded.data(), decoded.size(), 8000), 700, 3);
}
} // namespace
