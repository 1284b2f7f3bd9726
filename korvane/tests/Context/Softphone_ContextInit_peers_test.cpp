// The whole start against kamailio on 127.0.0.1: an account the start's agents register, then a termination whose
// unregistration the registrar sees before the engine lets the application quit, within the grace period.
#include "Registrator_TestPeerEngine.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace Registrator::test
{
namespace
{
TEST(ContextInitPeers, TerminationUnregistersBeforeTheEngineMayQuit)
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
    Agents* agents = engine.context.getAgents();
    ASSERT_NE(agents, nullptr) << "the start makes the agents";
    engine.storeRegistrarAccount("a1", kamailio.port(), "auto");
    ASSERT_NE(PeerEngine::registeredAgent(*agents, "a1"), nullptr) << kamailio.output();
    EXPECT_TRUE(qor::test::kamailio_location_shows(folder, "alice", true)) << qor::test::kamcmd(folder, "ul.dump");
    EXPECT_FALSE(engine.context.canQuit());

    const auto began = std::chrono::steady_clock::now();
    engine.context.beginTermination(5);
    // As the application polls.
    while (!engine.context.canQuit())
        qor::message_loop::run_for(200);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5)) << "the deadline let it go";
    EXPECT_EQ(agents->busyAgentCount(), 0);
    EXPECT_TRUE(qor::test::kamailio_location_shows(folder, "alice", false)) << qor::test::kamcmd(folder, "ul.dump");
}
} // namespace
} // namespace Registrator::test
