// A dead agent against kamailio on 127.0.0.1: an account removed while registered unregisters as a dead agent,
// keeps the engine from quitting meanwhile, and goes at the first sweep after the registrar let its binding go.
#include "Registrator_TestAgents.h"
#include "Registrator_TestPeerEngine.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace Registrator;
using namespace Registrator::test;

TEST(AgentsStatesPeers, ARemovedRegisteredAccountUnregistersAsADeadAgentAndGoesAtTheNextSweep)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    std::string config = controlledRegistrarConfig(folder, kamailio.port());
    ASSERT_FALSE(config.empty());
    const std::string save = "save(\"location\");";
    config.insert(config.find(save), "xlog(\"L_NOTICE\", \"register expires [$hdr(Expires)] contact [$ct]\\n\"); ");
    folder.write("kamailio.cfg", config);
    QOR_START_PEER(kamailio);

    PeerEngine engine;
    qor_test::incident_recorder recorder;
    CollectionUnderTest agents(engine.context);
    engine.storeRegistrarAccount("a1", kamailio.port(), "keepAwake");
    AgentBase* agent = PeerEngine::registeredAgent(agents, "a1");
    ASSERT_NE(agent, nullptr) << kamailio.output();
    EXPECT_TRUE(qor::test::kamailio_location_shows(folder, "alice", true)) << qor::test::kamcmd(folder, "ul.dump");
    EXPECT_EQ(agents.busyAgentCount(), 1);

    const size_t seen = kamailio.output().size();
    agents.removeAccount(qor::string("a1"));
    ASSERT_EQ(agents.deadAgents().size(), 1u);
    EXPECT_TRUE(agents.agents().empty());
    EXPECT_EQ(agents.busyAgentCount(), 1) << "the dead agent keeps the engine from quitting";
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] { return agents.deadAgents()[0]->getCurrentState() == AgentState::NotRegistered; }, 10000))
        << kamailio.output();
    const std::string unregistration = kamailio.output().substr(seen);
    EXPECT_NE(unregistration.find("register expires [0]"), std::string::npos) << unregistration;
    EXPECT_TRUE(qor::test::kamailio_location_shows(folder, "alice", false)) << qor::test::kamcmd(folder, "ul.dump");
    EXPECT_EQ(agents.busyAgentCount(), 1) << "counted until the sweep deletes it";

    ASSERT_TRUE(qor::message_loop::run_until([&] { return agents.deadAgents().empty(); },
                                             2 * Agents::sweepPeriodMilliseconds + 2000));
    EXPECT_EQ(recorder.count("deleted dead agent a1\n"), 1);
    EXPECT_EQ(agents.busyAgentCount(), 0);
}
} // namespace
