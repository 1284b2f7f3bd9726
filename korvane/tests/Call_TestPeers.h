// Engine calls against real peers: kamailio as registrar and proxy, bob's baresip behind it answering at once, and
// alice's account registered there through her agent, offering the phones' audio codecs, the collection telling the
// test of incoming calls; with her call handler where the test goes through it.
#pragma once

#include "Call_TestCalls.h"
#include "Call_TestHandler.h"
#include "Registrator_TestPeerEngine.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_message_loop.h"
#include "siphone/Siphone_SupportedCodecs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace Call::test
{
// The peer's next event of the type, our loop running meanwhile; "" when none came in 10 s.
inline std::string awaitEvent(qor::test::baresip_peer& peer, const std::string& type)
{
    std::string got;
    qor::message_loop::run_until(
        [&] {
            got = peer.event(type, std::chrono::milliseconds(1));
            return !got.empty();
        },
        10000);
    return got;
}

struct AliceAtKamailio : ::testing::Test
{
    // Further values of alice's account.
    virtual Registrator::test::Values aliceAccount() const { return {}; }

    void SetUp() override
    {
        Registrator::test::startProxyAndBaresip(folder, kamailio, baresip);
        if (HasFatalFailure() || IsSkipped())
            return;
        // The codecs the platform announces at start: the agent takes its lists from them as it registers.
        ::Siphone::SupportedCodecs::set(engine.phones.audioCodecs(), {});
        engine.storeRegistrarAccount("a1", kamailio.port(), "keepAwake", aliceAccount());
        engine.context.createAgents();
        agents = engine.context.getAgents();
        ASSERT_NE(agents, nullptr);
        agents->setIncomingCallListener(this, qor::callback<void(CallEventPointer)>([this](CallEventPointer event) {
                                            incoming.push_back(std::move(event));
                                        }));
        ASSERT_NE(Registrator::test::PeerEngine::registeredAgent(*agents, "a1"), nullptr) << kamailio.output();
    }
    void TearDown() override { ::Siphone::SupportedCodecs::set({}, {}); }

    // The incoming call the agents reported next, as the repository took it; null when none came in 10 s.
    Base* nextIncoming()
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
    static bool awaitState(const Base& call, State::Type state)
    {
        return qor::message_loop::run_until([&] { return call.state() == state; }, 10000);
    }
    std::string awaitBaresip(const std::string& type) { return awaitEvent(baresip, type); }

    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    qor::test::baresip_peer baresip{
        {.account = "<sip:bob@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=600"}};
    Registrator::test::PeerEngine engine;
    Registrator::Agents* agents = nullptr;
    std::vector<CallEventPointer> incoming;
    size_t taken = 0;
};

// The application side, keeping the events of the calls the handler placed.
class PlacingApp : public JournalAppInterface
{
public:
    void callPlaced(CallEventPointer event) override { placed.push_back(std::move(event)); }

    std::vector<CallEventPointer> placed;
};

// Alice's handler over her engine, her account the active one.
struct AliceWithHandler : AliceAtKamailio
{
    void SetUp() override
    {
        AliceAtKamailio::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        engine.context.getSettings()->setActiveAccount("a1");
        handler = std::make_unique<DefaultCallHandlerPlatform>(engine.context, app);
    }
    void TearDown() override
    {
        engine.context.callRepository->byEvent.clear();
        handler.reset();
        AliceAtKamailio::TearDown();
    }

    // bob dials alice; her call once it rings, known to the repository's look-ups; null when none came.
    Base* ringingFromBob()
    {
        baresip.command("dial", "sip:alice@127.0.0.1:" + std::to_string(kamailio.port()));
        Base* call = nextIncoming();
        if (!call || !awaitState(*call, State::IncomingRinging))
            return nullptr;
        engine.context.callRepository->byEvent.emplace_back(call->event().get(), call);
        return call;
    }
    // The call the handler placed for the event, known to the repository's look-ups from now; null when none.
    Base* placedCall(const CallEventPointer& event)
    {
        TestRepository& calls = *engine.context.callRepository;
        Base* call = calls.Repository::find(*event);
        if (call)
            calls.byEvent.emplace_back(event.get(), call);
        return call;
    }

    PlacingApp app;
    std::unique_ptr<DefaultCallHandlerPlatform> handler;
};
} // namespace Call::test
