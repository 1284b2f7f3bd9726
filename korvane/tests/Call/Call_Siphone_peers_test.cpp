// Engine calls between alice's account, registered at kamailio through her agent, and baresip behind the same proxy:
// what the call event records of baresip's call, and what baresip saw of our answer.
#include "Call_TestCalls.h"
#include "Registrator_TestPeerEngine.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "Call/Call_SipPushed.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using Call::test::text;
namespace State = Call::State;

// kamailio as registrar and proxy, baresip registered there as bob and answering at once, and alice's engine
// registered there through her agent, the collection telling the test of incoming calls.
struct CallPeers : ::testing::Test
{
    void SetUp() override
    {
        startProxyAndBaresip(folder, kamailio, baresip);
        if (HasFatalFailure() || IsSkipped())
            return;
        engine.storeRegistrarAccount("a1", kamailio.port(), "keepAwake");
        engine.context.createAgents();
        agents = engine.context.getAgents();
        ASSERT_NE(agents, nullptr);
        agents->setIncomingCallListener(qor::callback<void(Call::CallEventPointer)>(
            [this](Call::CallEventPointer event) { incoming.push_back(std::move(event)); }));
        ASSERT_NE(PeerEngine::registeredAgent(*agents, "a1"), nullptr) << kamailio.output();
    }

    // The incoming call the agents reported next, as the repository took it; null when none came in 10 s.
    Call::Base* nextIncoming()
    {
        const size_t before = taken;
        if (!qor::message_loop::run_until([&] { return incoming.size() > before; }, 10000))
            return nullptr;
        ++taken;
        for (const auto& call : engine.context.callRepository->taken)
            if (call->event() == incoming[before])
                return call.get();
        return nullptr;
    }
    static bool awaitState(const Call::Base& call, State::Type state)
    {
        return qor::message_loop::run_until([&] { return call.state() == state; }, 10000);
    }
    // baresip's next event of the type, our loop running meanwhile; "" when none came in 10 s.
    std::string awaitBaresip(const std::string& type)
    {
        std::string got;
        qor::message_loop::run_until(
            [&] {
                got = baresip.event(type, std::chrono::milliseconds(1));
                return !got.empty();
            },
            10000);
        return got;
    }

    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    qor::test::baresip_peer baresip{
        {.account = "<sip:bob@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=600"}};
    PeerEngine engine;
    Agents* agents = nullptr;
    std::vector<Call::CallEventPointer> incoming;
    size_t taken = 0;
};

TEST_F(CallPeers, RejectingEverywhereReachesBaresipAs603)
{
    EXPECT_FALSE(baresip.command("dial", "sip:alice@127.0.0.1:" + std::to_string(kamailio.port())).empty());
    Call::Base* call = nextIncoming();
    ASSERT_NE(call, nullptr) << kamailio.output();
    ASSERT_NE(call->asSipPushed(), nullptr) << "the agent's incoming calls are its pushed calls' placeholders";
    ASSERT_TRUE(awaitState(*call, State::IncomingRinging));

    EXPECT_TRUE(call->rejectEverywhere(true, ""));
    EXPECT_EQ(call->state(), State::IncomingRejected);
    const std::string closed = awaitBaresip("CALL_CLOSED");
    EXPECT_NE(closed.find("603"), std::string::npos) << closed << baresip.program.output();
    EXPECT_EQ(call->event()->getCallResult(), 4);
    EXPECT_EQ(text(call->event()->attributes.text("rejectedByUser")), "1");
    EXPECT_FALSE(call->rejectHere(true, "")) << "a rejected call is not rejected again";
}
} // namespace
