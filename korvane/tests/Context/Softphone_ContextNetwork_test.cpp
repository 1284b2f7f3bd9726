/*
 * Checks how the context judges network reachability and when a dispatch tells its listeners that
 * the network changed. The first part runs a probe test inside a network namespace, where real
 * interfaces can be changed, and compares the line the probe wrote to a file. The second part uses
 * an engine whose test context takes its interfaces and reachability from the test, so
 * dispatchNetworkParametersChanged compares a made-up list with the one kept from an earlier
 * dispatch. The last test follows such a change into the DNS cache, with a name server that counts
 * its questions.
 */
#include "Context/Softphone_Context.h"
#include "Context_TestParts.h"
#include "Registrator_TestEngine.h"
#include "qor_test_child.h"
#include "qor_test_dns.h"
#include "qor_test_incidents.h"
#include "qor_test_netns.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Inside a namespace that another test made: the context's answers as "<reachability> <type>".
TEST(ContextNetnsProbe, Run)
{
    // Both variables have to be set, so a plain run of the whole suite skips this test. The kind
    // chooses the question: "look", "loopback", or anything else for an ordinary answer.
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
            // While this object lives the context keeps to one reading of the interfaces. In the
            // test below cable0 starts without an IPv4 address, so both answers inside the block
            // are 0, even after the address is added, and the one after the block is 2.
            const Softphone::Context::NetworkLook look(context);
            answers += std::to_string(context.getNetworkReachability(nullptr));
            ASSERT_EQ(qor::test::run_program({"ip", "addr", "add", "198.51.100.7/24", "dev", "cable0"}), 0);
            answers += " " + std::to_string(context.getNetworkReachability(nullptr));
        }
        std::ofstream(output) << answers << " " << context.getNetworkReachability(nullptr);
        return;
    }
    // Has to come before the questions below: with loopback counted, a namespace that has nothing
    // else answers 2 instead of 0.
    context.setLoopbackCountsAsNetwork(std::string(kind) == "loopback");
    const qor::string ssid = context.getCurrentWifiSsid();
    // The brackets make an empty SSID visible, as in "2 2 []" for a cable.
    std::ofstream(output) << context.getNetworkReachability(nullptr) << " " << int(context.getNetworkType()) << " ["
                          << std::string(ssid.data(), size_t(ssid.size())) << "]";
}

TEST(ContextNetwork, ReachableWhileAnInterfaceBesideLoopbackHasAUsableAddress)
{
    qor_test::test_namespace ns;
    QOR_REQUIRE_NAMESPACE(ns);
    const qor::test::temp_folder folder;
    // Each call runs the probe again in the same namespace, so links and addresses changed between
    // calls show in the next answer.
    auto answers = [&](const std::string& kind) { return ns.probe(kind, "", folder, "ContextNetnsProbe.Run"); };

    EXPECT_EQ(answers("plain"), "0 0 []") << "loopback alone";
    EXPECT_EQ(answers("loopback"), "2 2 []") << "loopback counted, as the tests inside a namespace ask";
    // The names have to agree with the deletion below and with the look probe, which adds the same
    // address to cable0 again.
    ASSERT_TRUE(ns.add_cable("cable0", "cable1", "198.51.100.7/24"));
    EXPECT_EQ(answers("plain"), "2 2 []");
    // The links keep their IPv6 link-local addresses, which are no way out.
    ASSERT_TRUE(ns.run({"ip", "addr", "del", "198.51.100.7/24", "dev", "cable0"}));
    EXPECT_EQ(answers("plain"), "0 0 []");
    // Comes last because it leaves the address on cable0; a plain probe after it would no longer
    // answer "0 0 []".
    EXPECT_EQ(answers("look"), "0 0 2") << "one look serves while it lives; the next answer sees the new address";
}
} // namespace

namespace
{
using qor::network::interface_kind;
using Registrator::test::Engine;

// The log line of the dispatch: its verdict and the snapshots it compared.
struct DispatchLog
{
    std::string verdict;
    std::string discovered;
    std::string previous;
    std::string armed;
};
// Goes through all entries and keeps the last match, so callers clear the recorder before the
// dispatch they ask about. Without a match the fields stay empty, which is how a dispatch that
// threw before logging is recognised.
DispatchLog lastDispatch(const qor_test::incident_recorder& recorder)
{
    DispatchLog out;
    for (const qor_test::logged_entry& entry : recorder.entries())
        if (entry.message == "Softphone::Context::dispatchNetworkParametersChanged")
            out = {entry.attribute("Network Interface Change Detected"), entry.attribute("Discovered Interfaces"),
                   entry.attribute("Previous Interfaces"), entry.attribute("Network Change Detected Callback")};
    return out;
}

TEST(ContextNetworkChange, OnlyADifferenceFromTheKeptLookIsNotified)
{
    Engine engine;
    Registrator::test::TestContext& context = engine.context;
    qor_test::incident_recorder recorder;
    std::vector<int32_t> heard;
    // Its address is what counts: the listener is added and later removed under it.
    int owner = 0;
    ASSERT_TRUE(context.addNetworkChangeListener(&owner, [&heard](int32_t type) { heard.push_back(type); }));

    // Runs one dispatch and holds the log, the network hook and the listener against each other. A
    // notified step has to add exactly one hook call with the given type; for a silent step the
    // type argument is not looked at.
    const auto step = [&](const char* name, bool notified, int32_t type) {
        const size_t before = context.networkHooks.size();
        recorder.clear();
        context.dispatchNetworkParametersChanged();
        const DispatchLog log = lastDispatch(recorder);
        EXPECT_EQ(log.verdict, notified ? "Yes, notifying agents." : "No, not notifying agents.") << name;
        EXPECT_EQ(log.armed, "Armed") << name;
        EXPECT_EQ(context.networkHooks.size(), before + (notified ? 1 : 0)) << name;
        EXPECT_EQ(heard.size(), context.networkHooks.size()) << name << ": the listener follows the hook";
        if (notified) {
            EXPECT_EQ(context.networkHooks.back(), type) << name;
            EXPECT_EQ(heard.back(), type) << name;
        }
        return log;
    };

    context.reachability = 0;
    // An empty list with type 0 equals what the context starts with, so even the very first
    // dispatch is no change.
    step("nothing at start and nothing now", false, 0);
    context.addInterface(interface_kind::cable, "198.51.100.7");
    context.reachability = 2;
    const DispatchLog first = step("a cable came", true, 2);
    EXPECT_EQ(first.previous, "");
    // A find result of 0 means the snapshot begins with this text. The 24 is the prefix length
    // addInterface gave, and the failing case below returns to it.
    EXPECT_EQ(first.discovered.find("ifcable (198.51.100.7/24"), 0u) << first.discovered;
    EXPECT_EQ(first.discovered.back(), '\n');
    const DispatchLog second = step("the same again", false, 2);
    EXPECT_EQ(second.previous, first.discovered) << "the kept look";
    context.reachability = 0;
    // The interface list is the same as before, so the fall from 2 to 0 alone makes the change:
    // the type is compared along with the interfaces.
    step("only the network type changed", true, 0);
    context.reachability = 2;
    context.addInterface(interface_kind::wifi, "203.0.113.9");
    step("a second interface", true, 2);
    std::swap(context.interfaces[0], context.interfaces[1]);
    // The order counts as well: two swapped interfaces differ from the kept look.
    step("the same interfaces in another order", true, 2);

    // A failing type leaves the kept look: the same interfaces afterwards are no change.
    context.interfaces[0].prefix_length = 16;
    // The list, now with prefix 16, already differs when the type throws. Had the dispatch kept
    // that list first, going back to 24 would be a change from 16 and the silent step below would
    // fail.
    context.networkTypeFails = true;
    recorder.clear();
    EXPECT_THROW(context.dispatchNetworkParametersChanged(), std::runtime_error);
    EXPECT_EQ(lastDispatch(recorder).verdict, "") << "nothing logged";
    context.networkTypeFails = false;
    context.interfaces[0].prefix_length = 24;
    step("back to what was kept", false, 2);
    // With its one listener gone the callback is logged as not armed, although the interface
    // dropped next gives the dispatch a real difference to find.
    context.removeNetworkChangeListener(&owner);
    context.interfaces.pop_back();
    recorder.clear();
    context.dispatchNetworkParametersChanged();
    EXPECT_EQ(lastDispatch(recorder).armed, "Not armed.");
}

TEST(ContextNetworkChange, AListenerMayRemoveItselfAndOthersDuringTheWalk)
{
    Engine engine;
    Registrator::test::TestContext& context = engine.context;
    // One array gives the owners rising addresses, so the walk visits 0, 1 and 2 in turn; separate
    // variables would leave the order open.
    int owners[3] = {};
    std::vector<int> calls;
    // The walk goes by owner address: the first removes itself and the last.
    ASSERT_TRUE(context.addNetworkChangeListener(&owners[0], [&](int32_t) {
        calls.push_back(0);
        context.removeNetworkChangeListener(&owners[0]);
        // Owner 2 is still ahead in the walk at this point, so its removal has to take effect
        // within the same dispatch.
        context.removeNetworkChangeListener(&owners[2]);
    }));
    ASSERT_TRUE(context.addNetworkChangeListener(&owners[1], [&](int32_t) { calls.push_back(1); }));
    ASSERT_TRUE(context.addNetworkChangeListener(&owners[2], [&](int32_t) { calls.push_back(2); }));
    // This owner is registered already, so the second listener is refused and the first one stays;
    // no 9 turns up in calls.
    EXPECT_FALSE(context.addNetworkChangeListener(&owners[1], [&](int32_t) { calls.push_back(9); }));
    context.addInterface(interface_kind::cable);
    context.dispatchNetworkParametersChanged();
    EXPECT_EQ(calls, (std::vector<int>{0, 1}));
    // Makes a second change, this time in the type. Only owner 1 is left to hear it, so calls
    // grows by a single 1.
    context.reachability = 0;
    context.dispatchNetworkParametersChanged();
    EXPECT_EQ(calls, (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(context.networkChangeListenerCount(), 1);
}

// The first address of the name's A records through the context's communicator, or "" for none; the server
// answers meanwhile.
std::string lookUp(Engine& engine, qor_test::dns_wire::counting_name_server& server, const char* name)
{
    namespace dns = qor::network::dns;
    // Has no value until the callback runs, so the wait below can tell an answer without records,
    // which is "", from no answer yet.
    std::optional<std::string> got;
    const qor::auto_ptr<qor::handle> pending = engine.sip.communicator.dns_query_a(
        qor::auto_ptr<dns::request>(new dns::request{qor::string(name), 0}),
        dns::a::callback([&got](qor::auto_ptr<dns::request>, qor::auto_ptr<qor::array<dns::a::record>> records) {
            got = records && !records->empty()
                      ? std::to_string((*records)[0].address >> 24) + "." + std::to_string((*records)[0].address & 0xFF)
                      : "";
        }));
    // The server has no loop of its own here, so each round of the wait serves it; otherwise the
    // question would stay unanswered until the wait gave up.
    EXPECT_TRUE(qor::test::pump_until([&] {
        server.serve();
        return got.has_value();
    })) << name;
    return got.value_or("");
}

TEST(ContextNetworkChange, WithNoDnsCacheOnAChangeSendsTheNextLookupOfEveryNameToTheServer)
{
    const struct
    {
        const char* noDNSCache;
        int askedAfterTheChange;
    } cases[] = {{"off", 1}, {"on", 2}, {"1", 2}};
    for (const auto& c : cases) {
        // Server and engine are new for each setting, so the counts start at zero and no cached
        // answer comes from the case before.
        qor_test::dns_wire::counting_name_server server;
        ASSERT_NE(server.port(), 0);
        Engine engine;
        engine.setPreferences({{"noDNSCache", c.noDNSCache}});
        const qor::network::address address = server.address();
        engine.sip.communicator.set_dns_servers(qor::array_const_ref<qor::network::address>(&address, 1));
        const auto asked = [&server] { return std::vector<int>{server.asked("one.test"), server.asked("two.test")}; };
        const auto lookUpBoth = [&] {
            EXPECT_EQ(lookUp(engine, server, "one.test"), "192.1") << c.noDNSCache;
            EXPECT_EQ(lookUp(engine, server, "two.test"), "192.1") << c.noDNSCache;
        };

        lookUpBoth();
        // The second round is answered from the cache even with noDNSCache on: the key does not
        // stop caching as long as the network stays the same.
        lookUpBoth();
        EXPECT_EQ(asked(), std::vector<int>({1, 1})) << c.noDNSCache << ": answered from the cache";
        // The new interface makes the next dispatch a real change, which is what sends the names
        // back to the server when the key is on.
        engine.context.addInterface(interface_kind::cable, "198.51.100.7");
        engine.context.dispatchNetworkParametersChanged();
        lookUpBoth();
        // With "off" the cached answers survive the change and the counts stay at 1; with "on" or
        // "1" each name is asked once more, which makes 2.
        const int after = c.askedAfterTheChange;
        EXPECT_EQ(asked(), std::vector<int>({after, after})) << c.noDNSCache;
        // Nothing differs from the last dispatch, so the answers cached by the round above stay in
        // use and the counts do not move, whatever the key says.
        engine.context.dispatchNetworkParametersChanged();
        lookUpBoth();
        EXPECT_EQ(asked(), std::vector<int>({after, after})) << c.noDNSCache << ": a dispatch without change";
    }
}
} // namespace
