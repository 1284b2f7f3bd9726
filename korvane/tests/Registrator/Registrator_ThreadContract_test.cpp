// The loop-thread contracts of the registration agents and of their collection: a call from another thread ends
// the process in the checked builds.
#include "Registrator_TestAgents.h"
#include "Registrator_TestSipAgent.h"

#include "Registrator/Registrator_AgentForGsm.h"
#include "Registrator/Registrator_AgentForPush.h"
#include "Registrator/Registrator_XmppAgent.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace Registrator;
using namespace Registrator::test;

template <typename Call>
void onAnotherThread(Call call)
{
    std::thread(call).join();
}

struct AgentThreadContractDeathTest : ::testing::Test, SipAgentHarness
{};

// A push agent without a relay tunnel, as the collection's own subclasses make one.
struct BarePushAgent final : AgentForPush
{
    BarePushAgent(Softphone::Engine& context, AgentController* controller, const Account& account)
        : AgentForPush(ref("p1"), context, controller, account)
    {
    }
};

TEST_F(AgentThreadContractDeathTest, AgentEntriesRefuseCallsFromAnotherThread)
{
#if QOR_THREAD_CHECKS
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::unique_ptr<ScriptedSipAgent> sip = make();
    XmppAgent xmpp(engine.context, ref("x1"), &engine.controller,
                   engine.account("x1", {{"username", "alice"}, {"host", "127.0.0.1"}, {"proxy", "127.0.0.1:1"}}),
                   &engine.presence);
    AgentForGsm gsm(engine.context, ref("g1"), &engine.controller, engine.account("g1", {{"type", "gsm"}}));
    BarePushAgent push(engine.context, &engine.controller, engine.account("p1", {{"icm", "push"}}));
    CollectionUnderTest agents(engine.context);

    EXPECT_DEATH(onAnotherThread([&] { sip->refresh(); }),
                 "Thread check failed: Registrator::AgentBase::refresh runs on the engine's loop thread");
    EXPECT_DEATH(onAnotherThread([&] { sip->readIncomingCall(); }),
                 "Registrator::Agent::readIncomingCall runs on the engine's loop thread");
    EXPECT_DEATH(onAnotherThread([&] { xmpp.readIncomingCall(); }),
                 "Registrator::XmppAgent::readIncomingCall runs on the engine's loop thread");
    EXPECT_DEATH(onAnotherThread([&] { gsm.readIncomingCall(); }),
                 "Registrator::AgentForGsm::readIncomingCall runs on the engine's loop thread");
    EXPECT_DEATH(onAnotherThread([&] { push.readIncomingCall(); }),
                 "Registrator::AgentForPush::readIncomingCall runs on the engine's loop thread");
    EXPECT_DEATH(onAnotherThread([&] { agents.findAgent(ref("a1")); }),
                 "Registrator::Agents::findAgent runs on the engine's loop thread");

    // On their own thread the same calls pass.
    EXPECT_FALSE(sip->readIncomingCall());
    EXPECT_FALSE(xmpp.readIncomingCall());
    EXPECT_FALSE(gsm.readIncomingCall());
    EXPECT_FALSE(push.readIncomingCall());
    EXPECT_EQ(agents.findAgent(ref("a1")), nullptr);
#else
    GTEST_SKIP() << "the thread checks are off in this build";
#endif
}
} // namespace
