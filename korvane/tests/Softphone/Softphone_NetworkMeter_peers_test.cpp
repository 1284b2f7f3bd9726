// The STUN network meter against coturn on 127.0.0.1: every probe answered, within milliseconds.
#include "Softphone/Softphone_NetworkMeter.h"

#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"
#include "qor_test_stun_servers.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Softphone::NetworkConditions;
using Softphone::NetworkMeter::Stun;

TEST(SoftphoneNetworkMeterPeers, CoturnOnLoopbackAnswersEveryProbeAtOnce)
{
    qor::test::temp_folder folder;
    qor::test::peer coturn(qor::test::coturn_peer(folder));
    QOR_START_PEER(coturn);
    qor::message_loop loop;
    qor::network::communicator2 communicator;
    Stun meter(communicator);
    Stun::Settings settings;
    settings.server = qor::test::loopback(coturn.port());
    meter.configure(settings);
    std::vector<NetworkConditions> heard;
    int key = 0;
    ASSERT_TRUE(meter.measure(&key, Stun::Completion([&](const void*, const NetworkConditions& conditions) {
        heard.push_back(conditions);
    })));
    ASSERT_TRUE(qor::test::pump_until([&] { return !heard.empty(); })) << coturn.output();
    EXPECT_EQ(heard[0].packetLossPercentage, 0) << coturn.output();
    EXPECT_LT(heard[0].roundtripMean, 5);
    EXPECT_FALSE(meter.isMeasuring());
}
} // namespace
