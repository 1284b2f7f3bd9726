// A background registration against kamailio on 127.0.0.1: a push for an account of an application in the
// background opens a window, the account registers, and once the window has run out it unregisters, the window
// ends with its request told that the account registered, and nothing keeps the engine from quitting.
#include "Registrator_TestAgents.h"
#include "Registrator_TestPeerEngine.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Registrator::test
{
namespace
{
TEST(AgentsBackgroundPeers, APushKeepsABackgroundAccountRegisteredForItsWindowOnly)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    std::string config = controlledRegistrarConfig(folder, kamailio.port());
    ASSERT_FALSE(config.empty());
    folder.write("kamailio.cfg", config);
    QOR_START_PEER(kamailio);

    PeerEngine engine;
    engine.context.setApplicationFlags(false, true, false);
    CollectionUnderTest agents(engine.context);
    engine.storeRegistrarAccount("a1", kamailio.port(), "auto");
    agents.updateAgent(qor::string("a1"));
    AgentBase* agent = agents.findAgent("a1");
    ASSERT_NE(agent, nullptr);
    qor::message_loop::run_for(200);
    EXPECT_NE(agent->getCurrentState(), AgentState::Registered) << "in the background without a window";

    std::vector<bool> completed;
    qor::auto_ptr<Softphone::Messaging::CancelableHandle> request = agents.registerInBackground(
        qor::string("a1"), 2, 10, [&](bool registered) { completed.push_back(registered); });
    agents.updateAll();
    // The window hears of the registration through the agent's state notification.
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] {
            const Agents::BackgroundRegistrationTimeInfo* window = agents.findBackgroundWindow("a1");
            return window && window->registeredAt != 0;
        },
        10000))
        << kamailio.output();
    EXPECT_EQ(agent->getCurrentState(), AgentState::Registered);
    EXPECT_TRUE(qor::test::kamailio_location_shows(folder, "alice", true)) << qor::test::kamcmd(folder, "ul.dump");

    ASSERT_TRUE(qor::message_loop::run_until([&] { return !agents.findBackgroundWindow("a1"); }, 15000))
        << kamailio.output();
    EXPECT_EQ(completed, std::vector<bool>{true});
    EXPECT_EQ(agent->getCurrentState(), AgentState::NotRegistered);
    EXPECT_TRUE(qor::test::kamailio_location_shows(folder, "alice", false)) << qor::test::kamcmd(folder, "ul.dump");
    EXPECT_EQ(agents.busyAgentCount(), 0);
}
} // namespace
} // namespace Registrator::test
