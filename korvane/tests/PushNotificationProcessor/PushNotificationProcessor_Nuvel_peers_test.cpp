// Push processors against real peers on 127.0.0.1. The engine's relay processor hands a call push to the account,
// whose push agent opens the tunnel to the python3 relay, and the pushed INVITE joins the account's ringing call.
// A message push fetches through the HTTP incoming transport from nginx and completes with its new messages.
// The direct processor keeps two push accounts registered at kamailio in the background and tells its caller once.
#include "EventHistory_TestStorage.h"
#include "Messaging_TestHttpIncoming.h"
#include "PushNotificationProcessor_TestHost.h"
#include "Registrator_TestAgents.h"
#include "Registrator_TestPeerEngine.h"
#include "Siphone_TestNuvelRelay.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include "Call/Call_SipPushed.h"
#include "Context/Softphone_PushProcessorHost.h"
#include "PushNotificationProcessor/PushNotificationProcessor_Direct.h"
#include "PushNotificationProcessor/PushNotificationProcessor_Nuvel.h"
#include "Registrator/Registrator_AgentForPush.h"
#include "core/qor_message_loop.h"
#include "siphone/Siphone_Call_Sip.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using Softphone::PushNotificationProcessor::Base;
using Softphone::PushNotificationProcessor::PushNotificationCompletionInfo;
using Softphone::PushNotificationProcessor::test::payload;

const char selector[] = "selector-7";

TEST(RelayProcessorPeers, ACallPushThroughTheRelayEndsInThePushedInviteJoinedToTheAccountsCall)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    const siphone_test::NuvelRelayOptions options{.secret = "sip-secret", .inviteHeaders = "X-Push-ID: push-1\r\n"};
    ASSERT_TRUE(siphone_test::writeNuvelRelay(folder, options)) << folder.read("openssl.err");
    qor::test::peer relay(siphone_test::nuvelRelayPeer(folder, options));
    QOR_REQUIRE_PEER_PROGRAM(relay);
    QOR_START_PEER(relay);

    PeerEngine engine;
    qor::small_string_map<> preferences;
    preferences[qor::array_const_ref<char>("localNuvelListeningPort")] = test::ref(std::to_string(relay.port()));
    engine.context.applyPreferenceValues(preferences);
    storeAccountIn(*engine.context.getSettings(), "a1",
                   {{"username", "alice"},
                    {"host", "example.com"},
                    {"password", "sip-secret"},
                    {"icm", "localPush"},
                    {"selector", selector}},
                   {});
    Agents& agents = *engine.context.getAgents();
    agents.updateAgent(qor::string("a1"));
    auto* processor = dynamic_cast<Base*>(engine.context.getPushNotificationProcessor().get());
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(text(processor->typeName()), "pnpNuvel") << "the relay is not disabled";

    std::vector<int32_t> done;
    qor::auto_ptr<Softphone::PushNotificationProcessor::CancelableHandle> handle = processor->handlePushNotification(
        payload({{"s", selector}, {"c", "sip:carol@example.com"}, {"id", "push-1"}, {"displayName", "Carol"}}),
        Softphone::PushToken::Usage::IncomingCall,
        [&](Base&, const PushNotificationCompletionInfo& info) { done.push_back(info.result); });
    EXPECT_TRUE(handle);
    auto* push = static_cast<AgentForPush*>(agents.findAgent(AgentForPush::pushAgentId(selector)));
    ASSERT_NE(push, nullptr);
    qor::auto_ptr<Call::Base> call = agents.readIncomingCall(AgentForPush::pushAgentId(selector));
    Call::SipPushed* placeholder = call ? call->asSipPushed() : nullptr;
    ASSERT_NE(placeholder, nullptr);
    engine.context.callRepository->groups.assign(1, {call.get()});

    const auto state = [&] {
        const AgentWithPush::PushedCall* record = push->pushedCalls().find(qor::array_const_ref<char>("push-1"));
        return record ? text(AgentWithPush::pushedCallStateName(record->state)) : std::string("<none>");
    };
    ASSERT_TRUE(qor::message_loop::run_until([&] { return state() == "Connected"; }, 10000)) << relay.output();
    EXPECT_FALSE(placeholder->isWaiting());
    EXPECT_EQ(text(placeholder->protocolCall()->callId()), "pushed-1");
    EXPECT_EQ(placeholder->state(), Call::State::IncomingRinging);
    EXPECT_EQ(done, std::vector<int32_t>{PushNotificationCompletionInfo::NewData});

    placeholder->rejectHere(true, "Busy Here");
    ASSERT_TRUE(
        qor::message_loop::run_until([&] { return relay.output().find("response 486") != std::string::npos; }, 10000))
        << relay.output();
    engine.context.callRepository->groups.clear();
    call.reset();
}

TEST(DirectProcessorPeers, TwoPushAccountsRegisterInTheBackgroundAtKamailioAndDoneComesOnce)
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
    qor::small_string_map<> preferences;
    preferences[qor::array_const_ref<char>("nuvelDisabled")] = qor::array_const_ref<char>("1");
    engine.context.applyPreferenceValues(preferences);
    engine.storeRegistrarAccount("a1", kamailio.port(), "push", {{"selector", "s1"}});
    engine.storeRegistrarAccount("a2", kamailio.port(), "push", {{"selector", "s2"}});
    Agents& agents = *engine.context.getAgents();
    agents.updateAll();
    Softphone::PushProcessorHost host(engine.context);
    Softphone::PushNotificationProcessor::Direct processor(engine.context, host);

    std::vector<int32_t> done;
    qor::auto_ptr<Softphone::PushNotificationProcessor::CancelableHandle> handle =
        processor.makePushAccountsRegisterInBackgroundForNext(
            2, 10, [&](Base&, const PushNotificationCompletionInfo& info) { done.push_back(info.result); });
    ASSERT_TRUE(handle);
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] {
            return agents.findAgent("a1")->getCurrentState() == AgentState::Registered &&
                   agents.findAgent("a2")->getCurrentState() == AgentState::Registered;
        },
        10000))
        << kamailio.output();
    EXPECT_TRUE(qor::test::kamailio_location_shows(folder, "alice", true)) << qor::test::kamcmd(folder, "ul.dump");
    ASSERT_TRUE(qor::message_loop::run_until([&] { return !done.empty(); }, 20000)) << kamailio.output();
    qor::message_loop::run_for(300);
    EXPECT_EQ(done, std::vector<int32_t>{PushNotificationCompletionInfo::NewData});
    EXPECT_EQ(processor.backgroundRequests().size(), 0);
}

TEST(RelayProcessorPeers, AMessagePushFetchesThroughTheHttpTransportFromNginxAndCompletesWithNewData)
{
    qor::test::nginx_peer nginx("    location = /fetch { default_type application/json;\n"
                                "      try_files /replies/waiting.json =404; }\n",
                                {"127.0.0.1"}, false, "");
    nginx.serve("replies/waiting.json", R"({"last":"m2","first":"m1","count":2})");
    QOR_START_PEER(nginx.peer());

    Registrator::test::Engine engine;
    Softphone::EventHistory::test::TestStorage storage;
    Softphone::Messaging::test::TestHost messaging;
    messaging.agents.push_back("a1");
    const Account account = engine.account("a1");
    messaging.account = &account;
    Softphone::Messaging::test::JsonFetching transport(&storage, account, messaging);
    transport.url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/fetch";

    Softphone::PushNotificationProcessor::test::ScriptedHost host;
    host.accounts = {{"sel1", "a1"}};
    // The relay holds nothing here: only the transport's fetch runs.
    host.collects = false;
    host.fetcher = [&](Softphone::Messaging::IncomingTransport::Base::FetchCompletion done) {
        return transport.fetch(std::move(done));
    };
    Softphone::PushNotificationProcessor::Nuvel processor(engine.context, host);
    std::vector<int32_t> done;
    qor::auto_ptr<Softphone::PushNotificationProcessor::CancelableHandle> handle = processor.handlePushNotification(
        payload({{"sm", "sel1"}}), Softphone::PushToken::Usage::Other,
        [&](Base&, const PushNotificationCompletionInfo& info) { done.push_back(info.result); });
    ASSERT_TRUE(handle);
    ASSERT_TRUE(qor::test::pump_until([&] {
        engine.run();
        return !done.empty();
    }));
    EXPECT_EQ(done, std::vector<int32_t>{PushNotificationCompletionInfo::NewData});
    EXPECT_EQ(transport.replies, 1);
}
} // namespace
