// The engine context's network change detection over a real interface list: inside a network namespace of its
// own, a dummy interface is added, addressed and removed with `ip`, and a listener counts what reaches it.
#include "Context/Softphone_Context.h"
#include "Context_TestParts.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_netns.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// Inside the namespace: after each step, the listener's count so far, space separated.
TEST(ContextNetworkChangeProbe, Run)
{
    const char* output = std::getenv("QOR_NETNS_OUTPUT");
    if (!std::getenv("QOR_NETNS_PROBE") || !output)
        GTEST_SKIP() << "runs only inside a namespace made by another test";
    Registrator::test::EngineGround ground;
    Softphone::Context context(qor::stable_string::intern("test.app"), ground.parts());
    int heard = 0;
    context.addNetworkChangeListener(&heard, [&heard](int32_t) { ++heard; });
    std::string counts;
    const auto step = [&](std::vector<std::string> command) {
        if (!command.empty()) {
            ASSERT_EQ(qor::test::run_program(command), 0) << command[1];
        }
        context.dispatchNetworkParametersChanged();
        counts += std::to_string(heard) + " ";
    };
    step({});
    step({"ip", "link", "add", "probe0", "type", "dummy"});
    step({"ip", "link", "set", "probe0", "up"});
    step({});
    step({"ip", "addr", "add", "198.51.100.7/24", "dev", "probe0"});
    step({"ip", "addr", "del", "198.51.100.7/24", "dev", "probe0"});
    step({"ip", "addr", "add", "198.51.100.7/24", "dev", "probe0"});
    step({});
    step({"ip", "link", "del", "probe0"});
    std::ofstream(output) << counts;
}

TEST(ContextNetworkChangePeers, EachRealChangeOfTheInterfacesReachesAListenerOnce)
{
    qor_test::test_namespace ns;
    QOR_REQUIRE_NAMESPACE(ns);
    const qor::test::temp_folder folder;
    // Loopback alone counts at the first look. A link that comes up gains an IPv6 link-local address too, so its
    // coming up may take one look or two; what matters is that a look without a change adds nothing and that
    // an address going and coming back is two changes.
    const std::string counts = ns.probe("changes", "", folder, "ContextNetworkChangeProbe.Run");
    std::vector<int> heard;
    size_t start = 0;
    while (start < counts.size()) {
        const size_t end = counts.find(' ', start);
        heard.push_back(std::stoi(counts.substr(start, end - start)));
        start = end + 1;
    }
    ASSERT_EQ(heard.size(), 9u) << counts;
    EXPECT_EQ(heard[0], 1) << "loopback, against the empty look of the start";
    EXPECT_EQ(heard[1], 2) << "the new link";
    EXPECT_GE(heard[2], 3) << "the link up";
    EXPECT_EQ(heard[4], heard[3] + 1) << "an address came";
    EXPECT_EQ(heard[5], heard[4] + 1) << "it went";
    EXPECT_EQ(heard[6], heard[5] + 1) << "it came back: a second change";
    EXPECT_EQ(heard[7], heard[6]) << "a look without a change";
    EXPECT_EQ(heard[8], heard[7] + 1) << "the link removed";
}
} // namespace
