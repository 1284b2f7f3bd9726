// The engine context's network change detection over a real interface list: inside a network namespace of its
// own, a pair of links is added, addressed and removed with `ip`, and a listener counts what reaches it.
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
    // No IPv6 link-local addresses, which would come on their own time.
    for (const char* sysctl : {"net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"})
        ASSERT_EQ(qor::test::run_program({"sysctl", "-qw", sysctl}), 0) << sysctl;
    step({});
    step({"ip", "link", "add", "probe0", "type", "veth", "peer", "name", "probe1"});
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
    const std::string counts = ns.probe("changes", "", folder, "ContextNetworkChangeProbe.Run");
    std::vector<int> heard;
    size_t start = 0;
    while (start < counts.size()) {
        const size_t end = counts.find(' ', start);
        heard.push_back(std::stoi(counts.substr(start, end - start)));
        start = end + 1;
    }
    ASSERT_EQ(heard.size(), 9u) << counts;
    // The interface list holds addresses: links without one are no change.
    const struct
    {
        const char* name;
        int heard;
    } steps[] = {{"a pair of links without addresses came", 0},
                 {"a link without an address went up", 0},
                 {"a look without a change", 0},
                 {"an address came", 1},
                 {"it went", 1},
                 {"it came back: a second change", 1},
                 {"a look without a change", 0},
                 {"the links went with the address", 1}};
    for (size_t i = 1; i < heard.size(); ++i)
        EXPECT_EQ(heard[i] - heard[i - 1], steps[i - 1].heard) << steps[i - 1].name << ": " << counts;
}
} // namespace
