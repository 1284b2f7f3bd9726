// The STUN network meter against coturn: on 127.0.0.1 every probe answered within milliseconds; from a namespace of
// its own, through a vde2 link to coturn's, the link's delay and loss in its figures, and every probe lost where
// nftables drops them.
#include "Softphone/Softphone_NetworkMeter.h"

#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"
#include "qor_test_folder.h"
#include "qor_test_netns.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"
#include "qor_test_stun_servers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Softphone::NetworkConditions;
using Softphone::NetworkMeter::Stun;

struct Measured
{
    std::vector<NetworkConditions> heard;
    bool stillMeasuring = true;
};

// One measurement of the default settings toward the server by a meter on a loop of this thread (and so in its
// namespace): what the listener heard once it heard anything, or within the pump's wait.
Measured measureOnce(const qor::network::address& server)
{
    qor::message_loop loop;
    qor::network::communicator2 communicator;
    Stun meter(communicator);
    Stun::Settings settings;
    settings.server = server;
    meter.configure(settings);
    Measured measured;
    int key = 0;
    EXPECT_TRUE(meter.measure(&key, Stun::Completion([&](const void*, const NetworkConditions& conditions) {
        measured.heard.push_back(conditions);
    })));
    qor::test::pump_until([&] { return !measured.heard.empty(); });
    measured.stillMeasuring = meter.isMeasuring();
    return measured;
}

TEST(SoftphoneNetworkMeterPeers, CoturnOnLoopbackAnswersEveryProbeAtOnce)
{
    qor::test::temp_folder folder;
    qor::test::peer coturn(qor::test::coturn_peer(folder));
    QOR_START_PEER(coturn);
    const Measured measured = measureOnce(qor::test::loopback(coturn.port()));
    ASSERT_EQ(measured.heard.size(), 1u) << coturn.output();
    EXPECT_EQ(measured.heard[0].packetLossPercentage, 0) << coturn.output();
    EXPECT_LT(measured.heard[0].roundtripMean, 5);
    EXPECT_FALSE(measured.stillMeasuring);
}

// One measurement of 25 probes from the meter's namespace to coturn's, joined through vde2 with the filter's
// arguments; with `dropped`, nftables in coturn's namespace drops its STUN port's datagrams once it answers.
// Figures as the meter gives them: percent, and times in whole milliseconds (a mean below 5 is at most 4).
TEST(SoftphoneNetworkMeterPeers, TheLinksDelayAndLossShowInTheConditions)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> filter;
        bool dropped;
        double lossAtLeast;
        double lossAtMost;
        double meanAtLeast;
        double meanAtMost;
        double deviationAtMost;
    };
    // 30 % lost in each direction loses a probe or its answer with a chance of 51 %: 3 to 23 of the 25 are lost but
    // in less than one run in 10^4. 40 ms each way, 20 ms either side allowed for a loaded machine.
    const Case cases[] = {{"plain", {}, false, 0, 0, 0, 4, 5},
                          {"delay and loss", {"-d", "40", "-l", "30"}, false, 12, 92, 60, 100, 20},
                          {"dropped", {}, true, 100, 100, 0, 0, 0}};
    const qor::test::peer nft({.command = {"nft"}, .package = "nftables", .ports = 0});
    QOR_REQUIRE_PEER_PROGRAM(nft);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qor_test::test_namespace phone;
        qor_test::test_namespace servers;
        QOR_REQUIRE_NAMESPACE(phone);
        QOR_REQUIRE_NAMESPACE(servers);
        qor_test::vde_link link({phone, "10.254.0.1/24"}, {servers, "10.254.0.2/24"}, c.filter);
        QOR_START_PEER(link);

        // From here on this thread, its loop and the meter's socket are in the phone's namespace.
        const qor_test::test_namespace::entered inside(phone);
        ASSERT_TRUE(inside.inside());
        qor::test::temp_folder folder;
        qor::test::peer::settings turn = qor::test::coturn_peer(folder);
        ASSERT_EQ(turn.command[2], "127.0.0.1");
        turn.command[2] = "10.254.0.2";
        turn.launcher = servers.launcher();
        turn.ready = qor::test::peer::answers_udp(qor::test::binding_request_datagram(), "10.254.0.2");
        qor::test::peer coturn(turn);
        QOR_START_PEER(coturn);
        if (c.dropped) {
            ASSERT_TRUE(servers.run({"nft", "add", "table", "inet", "filter"}));
            ASSERT_TRUE(servers.run(
                {"nft", "add", "chain", "inet", "filter", "input", "{ type filter hook input priority 0; }"}));
            ASSERT_TRUE(servers.run({"nft", "add", "rule", "inet", "filter", "input", "udp", "dport",
                                     std::to_string(coturn.port()), "drop"}));
        }

        const Measured measured = measureOnce(qor::network::address::parse("10.254.0.2", coturn.port()));
        ASSERT_EQ(measured.heard.size(), 1u) << coturn.output();
        const NetworkConditions& got = measured.heard[0];
        EXPECT_GE(got.packetLossPercentage, c.lossAtLeast);
        EXPECT_LE(got.packetLossPercentage, c.lossAtMost);
        EXPECT_GE(got.roundtripMean, c.meanAtLeast);
        EXPECT_LE(got.roundtripMean, c.meanAtMost);
        EXPECT_LE(got.roundtripStdDev, c.deviationAtMost);
        EXPECT_FALSE(measured.stillMeasuring);
    }
}
} // namespace
