// Engine calls against real peers: kamailio as registrar and proxy, bob's baresip behind it answering at once, and
// alice's account registered there through her agent, offering the phones' audio codecs, the collection telling the
// test of incoming calls.
#pragma once

#include "Call_TestCalls.h"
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
        agents->setIncomingCallListener(qor::callback<void(CallEventPointer)>(
            [this](CallEventPointer event) { incoming.push_back(std::move(event)); }));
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
} // namespace Call::test
