#include "Context/Softphone_Context.h"
#include "Context_TestParts.h"
#include "qor_test_child.h"
#include "qor_test_netns.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace
{
// Inside a namespace that another test made: the context's answers as "<reachability> <type>".
TEST(ContextNetnsProbe, Run)
{
    const char* kind = std::getenv("QOR_NETNS_PROBE");
    const char* output = std::getenv("QOR_NETNS_OUTPUT");
    if (!kind || !output)
        GTEST_SKIP() << "runs only inside a namespace made by another test";
    Registrator::test::EngineGround ground;
    Softphone::Context context(qor::stable_string::intern("test.app"), ground.parts());
    if (std::string(kind) == "look") {
        // "<in the look before> <in the look after an address came> <after the look>".
        std::string answers;
        {
            const Softphone::Context::NetworkLook look(context);
            answers += std::to_string(context.getNetworkReachability(nullptr));
            ASSERT_EQ(qor::test::run_program({"ip", "addr", "add", "198.51.100.7/24", "dev", "cable0"}), 0);
            answers += " " + std::to_string(context.getNetworkReachability(nullptr));
        }
        std::ofstream(output) << answers << " " << context.getNetworkReachability(nullptr);
        return;
    }
    context.setLoopbackCountsAsNetwork(std::string(kind) == "loopback");
    const qor::string ssid = context.getCurrentWifiSsid();
    std::ofstream(output) << context.getNetworkReachability(nullptr) << " " << int(context.getNetworkType()) << " ["
                          << std::string(ssid.data(), size_t(ssid.size())) << "]";
}

TEST(ContextNetwork, ReachableWhileAnInterfaceBesideLoopbackHasAUsableAddress)
{
    qor_test::test_namespace ns;
    QOR_REQUIRE_NAMESPACE(ns);
    const qor::test::temp_folder folder;
    auto answers = [&](const std::string& kind) { return ns.probe(kind, "", folder, "ContextNetnsProbe.Run"); };

    EXPECT_EQ(answers("plain"), "0 0 []") << "loopback alone";
    EXPECT_EQ(answers("loopback"), "2 2 []") << "loopback counted, as the tests inside a namespace ask";
    ASSERT_TRUE(ns.add_cable("cable0", "cable1", "198.51.100.7/24"));
    EXPECT_EQ(answers("plain"), "2 2 []");
    // The links keep their IPv6 link-local addresses, which are no way out.
    ASSERT_TRUE(ns.run({"ip", "addr", "del", "198.51.100.7/24", "dev", "cable0"}));
    EXPECT_EQ(answers("plain"), "0 0 []");
    EXPECT_EQ(answers("look"), "0 0 2") << "one look serves while it lives; the next answer sees the new address";
}
} // namespace
