// Pushed calls against real peers on 127.0.0.1. The push agent against the python3 relay over a plain TCP tunnel,
// in the agents collection: it opens the tunnel and answers the digest, the pushed INVITE joins the ringing
// placeholder by its "X-Push-ID", and a relay with no call left ends the placeholder; either way the collection's
// sweep ends the agent. The regular SIP agent registered at kamailio: SIPp's INVITE with the push id joins its
// placeholder, and a second one with the same id is refused while the first rings on until it is declined.
#include "Registrator_TestAgents.h"
#include "Registrator_TestPeerEngine.h"
#include "Siphone_TestNuvelRelay.h"

#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "Call/Call_SipPushed.h"
#include "Registrator/Registrator_AgentForPush.h"
#include "core/qor_message_loop.h"
#include "siphone/Siphone_Call_Sip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using siphone_test::NuvelRelayOptions;

const char selector[] = "selector-7";
const char plainTcpWarning[] = "AgentForPush: the account's SIP password answers the relay over a plain TCP tunnel";

struct PushAgentPeers : ::testing::Test
{
    // The relay with the options, started; false (the test ends) when it did not start.
    void startRelay(const NuvelRelayOptions& options)
    {
        ASSERT_TRUE(siphone_test::writeNuvelRelay(folder, options)) << folder.read("openssl.err");
        relay = std::make_unique<qor::test::peer>(siphone_test::nuvelRelayPeer(folder, options));
        QOR_REQUIRE_PEER_PROGRAM(*relay);
        QOR_START_PEER(*relay);
        started = true;
    }
    // Alice's account on the local relay, with the values beside; its push agent made and handed to the
    // collection, its tunnel opening.
    void makeAgent(const Values& more)
    {
        Values values = {{"username", "alice"}, {"host", "example.com"}, {"icm", "localPush"}, {"selector", selector}};
        values.insert(values.end(), more.begin(), more.end());
        storeAccountIn(*engine.context.getSettings(), "a1", values, {});
        qor::small_string_map<> preferences;
        preferences[qor::array_const_ref<char>("localNuvelListeningPort")] = test::ref(std::to_string(relay->port()));
        engine.context.applyPreferenceValues(preferences);
        PreferenceKeys::Settings& settings = *engine.context.getSettings();
        const Account account(Softphone::Account::Xml(*settings.findAccount("a1")), settings);
        auto* made =
            new AgentForPush(selector, AgentForPush::pushAgentId(selector), engine.context, &agents, account, nullptr);
        agents.addPushAgent(qor::auto_ptr<AgentForPush>(made));
        agent = made;
    }
    // The push collected and read by the call model before the tunnel has said anything.
    Call::SipPushed* ring(const std::string& pushId)
    {
        EXPECT_TRUE(
            agent->collectPendingCall({qor::string("sip:carol@example.com")}, "audio", "Carol", test::ref(pushId)));
        qor::auto_ptr<Call::Base> call = agent->readIncomingCall();
        Call::SipPushed* placeholder = call ? call->asSipPushed() : nullptr;
        if (placeholder) {
            held.emplace_back(call.release());
            keepCalls();
        }
        return placeholder;
    }
    void keepCalls()
    {
        engine.context.callRepository->groups.assign(1, {});
        for (const auto& kept : held)
            engine.context.callRepository->groups[0].push_back(kept.get());
    }
    std::string state(const std::string& pushId) const
    {
        const AgentWithPush::PushedCall* record = agent->pushedCalls().find(test::ref(pushId));
        return record ? text(AgentWithPush::pushedCallStateName(record->state)) : "<none>";
    }
    bool relaySaid(const std::string& line) const
    {
        return qor::message_loop::run_until([&] { return relay->output().find(line) != std::string::npos; }, 10000);
    }
    // Until the collection's sweep has ended the push agent; a sweep comes every 5 s.
    bool agentEnds()
    {
        const bool ended = qor::message_loop::run_until(
            [&] { return agents.findAgent(AgentForPush::pushAgentId(selector)) == nullptr; }, 20000);
        if (ended)
            agent = nullptr;
        return ended;
    }
    ~PushAgentPeers() override
    {
        engine.context.callRepository->groups.clear();
        held.clear();
    }

    qor::test::temp_folder folder;
    std::unique_ptr<qor::test::peer> relay;
    bool started = false;
    PeerEngine engine;
    CollectionUnderTest agents{engine.context};
    AgentForPush* agent = nullptr;
    std::vector<qor::auto_ptr<Call::Base>> held;
};

TEST_F(PushAgentPeers, ThePushedInviteJoinsItsPlaceholderThroughTheTunnel)
{
    // The push id is not the Call-ID: the INVITE joins by its header.
    startRelay({.secret = "sip-secret", .inviteHeaders = "X-Push-ID: push-1\r\n"});
    if (!started)
        return;
    qor_test::incident_recorder incidents;
    // The SIP password alone answers the relay over plain TCP: kept, and warned of once.
    makeAgent({{"password", "sip-secret"}});
    Call::SipPushed* placeholder = ring("push-1");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(state("push-1"), "Reported");

    ASSERT_TRUE(qor::message_loop::run_until([&] { return state("push-1") == "Connected"; }, 10000)) << relay->output();
    ASSERT_FALSE(placeholder->isWaiting());
    EXPECT_EQ(text(placeholder->protocolCall()->callId()), "pushed-1");
    EXPECT_EQ(placeholder->state(), Call::State::IncomingRinging);
    const std::string said = relay->output();
    EXPECT_NE(said.find("challenge 1 selector-7"), std::string::npos) << said;
    EXPECT_NE(said.find("digest good 2"), std::string::npos) << said;
    EXPECT_EQ(said.find("digest bad"), std::string::npos) << said;
    EXPECT_EQ(incidents.count(plainTcpWarning), 1);
    EXPECT_EQ(agent->getCurrentState(), AgentState::Registered) << "busy with its call";

    // Declined: the refusal goes through the tunnel, the call model lets the call go, and the agent ends.
    placeholder->rejectHere(true, "Busy Here");
    ASSERT_TRUE(relaySaid("response 486")) << relay->output();
    ASSERT_TRUE(relaySaid("acknowledged")) << relay->output();
    engine.context.callRepository->groups.clear();
    held.clear();
    ASSERT_TRUE(agentEnds()) << relay->output();
    EXPECT_EQ(incidents.count(plainTcpWarning), 1);
}

TEST_F(PushAgentPeers, ARelayWithNoCallLeftEndsThePlaceholderAndTheAgent)
{
    startRelay({.answers = {"none"},
                .noIncomingCallBody =
                    "<Body><IncomingCalls><Call CallId=\"push-2\" MissedReason=\"AnsweredElsewhere\"/>"
                    "</IncomingCalls></Body>"});
    if (!started)
        return;
    qor_test::incident_recorder incidents;
    makeAgent({{"password", "sip-secret"}, {"passwordForNuvel", "relay-secret"}});
    Call::SipPushed* placeholder = ring("push-2");
    ASSERT_NE(placeholder, nullptr);

    ASSERT_TRUE(relaySaid("no incoming call")) << relay->output();
    ASSERT_TRUE(qor::message_loop::run_until([&] { return state("push-2") == "Completed"; }, 10000)) << relay->output();
    EXPECT_EQ(placeholder->state(), Call::State::IncomingAnsweredElsewhere);
    EXPECT_NE(relay->output().find("digest good 2"), std::string::npos) << relay->output();
    EXPECT_EQ(incidents.count(plainTcpWarning), 0) << "the relay's own password";
    // Nothing is left to do: the next sweep ends the agent, while the call model still holds the call.
    ASSERT_TRUE(agentEnds()) << relay->output();
    EXPECT_EQ(placeholder->state(), Call::State::IncomingAnsweredElsewhere);
}

// Carol's call carrying the push id, declined; a duplicate expects the warning "duplicate call-id" on the 486.
std::string pushedCallScenario(uint16_t proxyPort, bool duplicate)
{
    const std::string check = duplicate ? "<action><ereg regexp=\"399 .*duplicate call-id\" search_in=\"hdr\" "
                                          "header=\"Warning:\" check_it=\"true\" assign_to=\"warning\"/></action>"
                                        : "";
    return declinedCallScenario(proxyPort, "carol", "X-Push-ID: push-9\n", check,
                                duplicate ? "<Reference variables=\"warning\"/>\n" : "");
}

TEST(PushedCallPeers, ASippInviteJoinsThePlaceholderAtKamailioAndADuplicateIsRefused)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    ASSERT_TRUE(qor::test::write_kamailio_record_route_config(folder, kamailio));
    QOR_START_PEER(kamailio);

    PeerEngine engine;
    CollectionUnderTest agents(engine.context);
    engine.storeRegistrarAccount("a1", kamailio.port(), "keepAwake");
    AgentBase* agent = PeerEngine::registeredAgent(agents, "a1");
    ASSERT_NE(agent, nullptr) << kamailio.output();
    AgentWithPush* push = agent->getAgentWithPush();
    ASSERT_NE(push, nullptr);
    const auto state = [&] {
        const AgentWithPush::PushedCall* record = push->pushedCalls().find("push-9");
        return record ? text(AgentWithPush::pushedCallStateName(record->state)) : "<none>";
    };

    // The push rings first, as a placeholder the call model holds.
    ASSERT_TRUE(push->collectPendingCall({qor::string("sip:carol@example.com")}, "audio", "Carol", "push-9"));
    qor::auto_ptr<Call::Base> call = agent->readIncomingCall();
    Call::SipPushed* placeholder = call ? call->asSipPushed() : nullptr;
    ASSERT_NE(placeholder, nullptr);
    engine.context.callRepository->groups.assign(1, {call.get()});
    EXPECT_EQ(state(), "Reported");

    qor::test::temp_folder callers;
    qor::test::peer::settings first =
        qor::test::sipp_scenario(callers, "first", pushedCallScenario(kamailio.port(), false), 1);
    first.command.push_back("127.0.0.1:" + std::to_string(kamailio.port()));
    qor::test::peer caller{first};
    QOR_START_PEER(caller);
    ASSERT_TRUE(qor::message_loop::run_until([&] { return state() == "Connected"; }, 10000))
        << kamailio.output() << caller.output();
    ASSERT_FALSE(placeholder->isWaiting());
    const std::string firstCallId = text(placeholder->protocolCall()->callId());

    qor::test::peer::settings second =
        qor::test::sipp_scenario(callers, "second", pushedCallScenario(kamailio.port(), true), 1);
    second.command.push_back("127.0.0.1:" + std::to_string(kamailio.port()));
    qor::test::peer duplicate{second};
    QOR_START_PEER(duplicate);
    ASSERT_TRUE(
        qor::message_loop::run_until([&] { return duplicate.wait_exit(std::chrono::milliseconds(0)) == 0; }, 20000))
        << duplicate.output() << callers.read("second-errors.log") << kamailio.output();

    // The first call is undisturbed: still ringing with its own INVITE, its caller still waiting for an answer.
    EXPECT_EQ(state(), "Connected");
    ASSERT_NE(placeholder->protocolCall(), nullptr);
    EXPECT_EQ(text(placeholder->protocolCall()->callId()), firstCallId);
    EXPECT_EQ(placeholder->state(), Call::State::IncomingRinging);
    EXPECT_EQ(caller.wait_exit(std::chrono::milliseconds(0)), -1) << "the first caller still waits";
    // Declined only now, it ends as its caller expects.
    placeholder->rejectHere(true, "Busy Here");
    ASSERT_TRUE(
        qor::message_loop::run_until([&] { return caller.wait_exit(std::chrono::milliseconds(0)) == 0; }, 20000))
        << caller.output() << callers.read("first-errors.log") << kamailio.output();
    engine.context.callRepository->groups.clear();
    call.reset();
}
} // namespace
