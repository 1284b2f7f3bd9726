// Engine calls against real peers on 127.0.0.1: a call that waits for its account's registration at kamailio's digest
// registrar, ended by a refused registration without a word to the network; and engine XMPP calls between two of our
// phones through prosody, answered, held, ended and refused.
#include "Call_TestXmppCalls.h"
#include "EventHistory_TestStorage.h"
#include "Registrator_TestAgents.h"
#include "Registrator_TestPeerEngine.h"
#include "Xmpp_TestProsody.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_tls.h"

#include "Call/Call_SipDelayedBase.h"

#include "Registrator/Registrator_Agent.h"
#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
using namespace Registrator;
using namespace Registrator::test;

struct DelayedCallPeers : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(folder.valid());
        QOR_REQUIRE_PEER_PROGRAM(kamailio);
        const std::string modules = qor::test::kamailio_module_folder(folder, "ctl.so");
        ASSERT_FALSE(modules.empty());
        folder.write("kamailio.cfg", qor::test::kamailio_registrar_config(modules, kamailio.port(), folder));
        QOR_START_PEER(kamailio);
    }
    // Alice's account at the registrar, which must register before it calls.
    void storeAccount(const std::string& password)
    {
        storeAccountIn(*engine.context.getSettings(), "a1",
                       {{"username", "alice"},
                        {"password", password},
                        {"host", "127.0.0.1"},
                        {"proxy", "127.0.0.1:" + std::to_string(kamailio.port())},
                        {"transport", "udp"},
                        {"icm", "keepAwake"},
                        {"requiresRegistrationForOutgoingCalls", "1"}},
                       {});
    }
    // The agent's call to bob, held by the repository as the call handler would.
    Call::SipDelayed* dial(AgentBase& agent)
    {
        AgentBase::CallEventPointer event(
            Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call));
        event->accountId = qor::string("a1");
        event->addRemoteUser(Softphone::EventHistory::test::userAt(
            qor::string(test::ref("sip:bob@127.0.0.1:" + std::to_string(kamailio.port())))));
        call = agent.makeCall(event, {});
        Call::SipDelayed* delayed = call ? call->asSipDelayed() : nullptr;
        if (delayed)
            engine.context.callRepository->byEvent.emplace_back(event.get(), call.get());
        return delayed;
    }
    void TearDown() override
    {
        engine.context.callRepository->byEvent.clear();
        call.reset();
    }

    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    PeerEngine engine;
    qor::auto_ptr<Call::Base> call;
};

TEST_F(DelayedCallPeers, AWrongPasswordEndsTheWaitingCallUnauthorizedWithNothingSent)
{
    storeAccount("wrong");
    CollectionUnderTest agents(engine.context);
    agents.updateAgent(qor::string("a1"));
    AgentBase* agent = agents.findAgent("a1");
    ASSERT_NE(agent, nullptr);
    ASSERT_NE(agent->getCurrentState(), AgentState::Registered);
    Call::SipDelayed* delayed = dial(*agent);
    ASSERT_NE(delayed, nullptr);
    EXPECT_EQ(delayed->state(), Call::State::Trying);

    ASSERT_TRUE(qor::message_loop::run_until([&] { return delayed->state() != Call::State::Trying; }, 10000))
        << kamailio.output();
    EXPECT_EQ(delayed->state(), Call::State::Unauthorized);
    EXPECT_EQ(agent->getCurrentState(), AgentState::Unauthorized);
    EXPECT_EQ(delayed->protocolCall(), nullptr);
    EXPECT_EQ(delayed->event()->getCallResult(), 128);
    qor::message_loop::run_for(500);
    const std::string output = kamailio.output();
    EXPECT_NE(output.find("REGISTER user=[alice]"), std::string::npos) << output;
    EXPECT_EQ(output.find("REQUEST INVITE"), std::string::npos) << output;
    // Gone before its agents, whose look at the registration it posts.
    engine.context.callRepository->byEvent.clear();
    call.reset();
    qor::message_loop::run_for(50);
}

using siphone_test::XmppPhone;

// Alice's and bob's phones logged in to prosody, their engine calls in one repository.
struct XmppCallPeers : ::testing::Test
{
    static bool until(const qor::callback<bool()>& done) { return qor::message_loop::run_until(done, 10000); }

    void SetUp() override
    {
        QOR_REQUIRE_PEER_PROGRAM(server.peer());
        ASSERT_TRUE(server.configure());
        ASSERT_TRUE(server.addUser("alice", "secret"));
        ASSERT_TRUE(server.addUser("bob", "secret"));
        ASSERT_TRUE(server.peer().start());
        communicator.set_certificate_store(qor::test::store_trusting(server.caPem()));
        alice.reset(new XmppPhone(media, siphone_test::xmppAccountAt(server.port(), "alice"), "Alice"));
        bob.reset(new XmppPhone(media, siphone_test::xmppAccountAt(server.port(), "bob"), "Bob"));
        ASSERT_TRUE(siphone_test::registerBoth(*alice, *bob));
    }
    void TearDown() override
    {
        repository.reset();
        qor::message_loop::run_for(100);
        siphone_test::unregisterBoth(alice, bob);
    }
    // Alice's engine call to bob and bob's of it, once it came.
    std::pair<Call::Xmpp*, Call::Xmpp*> dial()
    {
        Call::Xmpp& caller = Call::test::adopt(
            *repository,
            Call::test::xmppCall(alice->makeCall(Xmpp::Jid::parse(qor::array_const_ref<char>("bob@localhost/Tessaron")),
                                                 Rtp::HoldState::Active, Rtp::MediaKind::Audio),
                                 false));
        if (!until([&] { return bob->peekIncomingCall() != nullptr; }))
            return {&caller, nullptr};
        return {&caller, &Call::test::adopt(*repository, Call::test::xmppCall(bob->takeIncomingCall(), true))};
    }

    Xmpp::Test::ProsodyPeer server;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()},
                                             dispatcher};
    Siphone::Shared media{&communicator, dispatcher, siphone_test::Phone::platform()};
    qor::auto_ptr<XmppPhone> alice;
    qor::auto_ptr<XmppPhone> bob;
    Call::test::TestEnvironment environment;
    std::unique_ptr<Call::Repository> repository = std::make_unique<Call::Repository>(environment);
};

TEST_F(XmppCallPeers, AJingleCallRingsIsAnsweredHeldAndEnded)
{
    auto [caller, callee] = dial();
    ASSERT_NE(callee, nullptr) << server.peer().output();
    EXPECT_TRUE(until([&] { return callee->state() == Call::State::IncomingRinging; }));
    EXPECT_TRUE(callee->ring());
    EXPECT_TRUE(until([&] { return caller->state() == Call::State::Ringing; }));
    EXPECT_TRUE(callee->acceptIncoming({}, {}));
    ASSERT_TRUE(until(
        [&] { return caller->state() == Call::State::Established && callee->state() == Call::State::Established; }));

    EXPECT_TRUE(caller->hold({}));
    EXPECT_TRUE(until([&] { return callee->holdStates().remote == Call::HoldStates::held; }));
    EXPECT_EQ(caller->holdStates().local, Call::HoldStates::held);

    EXPECT_TRUE(callee->hangup(""));
    EXPECT_TRUE(until([&] { return caller->state() == Call::State::Terminated; }));
    EXPECT_EQ(caller->event()->getCallResult(), 16);
    EXPECT_EQ(callee->event()->getCallResult(), 1);
    EXPECT_TRUE(callee->locallyEnded());
}

TEST_F(XmppCallPeers, TheCalleeRefusesAsBusy)
{
    auto [caller, callee] = dial();
    ASSERT_NE(callee, nullptr) << server.peer().output();
    EXPECT_TRUE(callee->rejectEverywhere(true, ""));
    EXPECT_EQ(callee->state(), Call::State::IncomingRejected);
    EXPECT_TRUE(until([&] { return Call::State::isTerminal(caller->state()); }));
    EXPECT_EQ(callee->event()->getCallResult(), 4);
}
} // namespace
