// The engine context's end while its parts are still at work: an account still registering at a registrar that
// never answers goes with the context, in order; and the agent context with no loop of the caller's.
#include "Registrator_TestPeerEngine.h"

#include "core/qor_message_loop.h"
#include "net/qor_http_client.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <optional>

#include <sys/socket.h>

namespace
{
using Registrator::AgentBase;
using Registrator::AgentState;

// The registrar takes the REGISTERs and answers none: the agent is still registering when its context goes, and
// unregisters with the names the context gives it.
TEST(ContextTeardown, AnAccountStillRegisteringGoesWithTheContext)
{
    qor::test::udp_loopback registrar;
    ASSERT_NE(registrar.port(), 0);
    std::optional<Registrator::test::PeerEngine> engine(std::in_place);
    engine->storeRegistrarAccount("silent", registrar.port(), "keepAwake");
    Registrator::Agents* agents = engine->context.getAgents();
    ASSERT_NE(agents, nullptr);
    agents->updateAgent(qor::string("silent"));
    AgentBase* agent = agents->findAgent("silent");
    ASSERT_NE(agent, nullptr);
    const auto asked = [&registrar] {
        char byte = 0;
        return ::recv(registrar.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    };
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] { return agent->getCurrentState() == AgentState::Registering && asked(); }, 10000));
    engine.reset();
    qor::message_loop::run_for(50);
}

// A context holds the loop its agent context reports on: a connect made through it ends, refused here, with no
// loop of the caller's alive.
TEST(ContextTeardown, TheAgentContextConnectsOnTheContextsOwnLoop)
{
    qor::network::communicator2 network{{}, {}};
    {
        Softphone::Context context(qor::stable_string::intern("test.app"),
                                   Registrator::test::fakeParts(nullptr, &network));
        qor::network::http::client client(context.getAgentContext(), "probe");
        bool finished = false;
        ASSERT_TRUE(client.start(
            "GET", "http://127.0.0.1:9/", {}, {}, {},
            qor::network::http::client::completion([&](qor::network::http::client&) { finished = true; })));
        ASSERT_TRUE(qor::message_loop::run_until([&] { return finished; }, 5000));
    }
}
} // namespace
