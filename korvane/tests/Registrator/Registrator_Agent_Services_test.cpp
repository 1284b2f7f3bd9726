/*
 * Checks the services an agent offers beside its registration: incoming calls, file transfers and
 * messages, readiness for calls, peer capabilities, immediate do-not-disturb, outgoing messages
 * and presence. The fixture makes and connects an agent, then a test peer sends it requests or the
 * test answers its own; engine.run() carries out the queued work before results are looked at.
 * Notifications land in the harness's log or in callbacks the tests install, while calls and
 * transfers wait in the agent until they are read.
 */
#include "Registrator_TestSipAgent.h"
#include "Sip_TestCall.h"

#include "Call/Call_Sip.h"
#include "Call/Call_SipPushed.h"
#include "EventHistory/EventHistory_Event.h"
#include "Messaging/Messaging_FileTransferMsrp.h"
#include "siphone/Siphone_UserAgent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using State = Sip::IRegistration::State;

// An MSRP offer in which the peer sends one file. The name a.bin in the file selector is what the
// transfer's descriptor must show after reading.
const std::string fileOffer = "v=0\r\no=- 1 1 IN IP4 198.51.100.7\r\ns=-\r\nc=IN IP4 198.51.100.7\r\nt=0 0\r\n"
                              "m=message 2855 TCP/MSRP *\r\na=accept-types:*/*\r\n"
                              "a=path:msrp://198.51.100.7:2855/peer1;tcp\r\na=file-transfer-id:tr1\r\n"
                              "a=file-selector:name:\"a.bin\" type:application/octet-stream size:4096\r\n"
                              "a=sendonly\r\n";

// The agent is a member here while the engine belongs to the harness base, so the agent is
// destroyed first, also when a test ends early.
struct AgentServices : ::testing::Test, SipAgentHarness
{
    // Tests that start several agents reset the old one and run the engine first, so that two
    // agents for a1 do not overlap.
    void start(const Values& values = {})
    {
        agent = make(values);
        connect();
    }
    // Bob's request of the method reaches the account.
    void deliver(const std::string& method, const std::string& body, const std::string& contentType)
    {
        ASSERT_TRUE(engine.sip.deliverRequestText(peer.request(method, "", body, contentType)));
        engine.run();
    }
    // Answers the agent's OPTIONS query with a 200 whose Contact parameters state what the peer
    // can do. An empty list describes a peer that names no capability.
    void answerOptions(std::vector<std::pair<const char*, const char*>> params)
    {
        ASSERT_TRUE(engine.sip.answer("OPTIONS", "200", "OK", [params](qor::xml::tree& response) {
            qor::xml::tree& contact = response["Headers"]["Contact-List"]["Contact"];
            contact["Uri"].attributes["scheme"] = qor::array_const_ref<char>("sip");
            contact["Uri"].attributes["host"] = qor::array_const_ref<char>("192.0.2.5");
            for (const auto& [name, value] : params)
                contact["Params"].attributes[name] = qor::array_const_ref<char>(value);
        }));
        engine.run();
    }

    std::unique_ptr<ScriptedSipAgent> agent;
    Sip::Test::Peer peer;
};

TEST_F(AgentServices, AnIncomingCallIsNotifiedAndHandedOutOrStaysQueuedWithoutAListener)
{
    for (const bool listening : {true, false}) {
        SCOPED_TRACE(listening);
        start();
        // The callback is removed after start() but before the INVITE, so the call arrives with
        // nobody to tell. It must still wait in the queue and be readable.
        if (!listening)
            agent->notifications().onIncomingCall = {};
        // Drops what starting and connecting may have logged, so that the entries below belong to
        // the INVITE.
        log.entries.clear();
        peer.callId = listening ? "call-1@192.0.2.5" : "call-2@192.0.2.5";
        deliver("INVITE", Sip::Test::offerSdp, "application/sdp");
        EXPECT_EQ(log.named("call"), listening ? std::vector<std::string>({"call a1"}) : std::vector<std::string>());
        EXPECT_NE(agent->findSiphone()->peekIncomingCall(), nullptr) << "waits to be read";

        // The call comes as the push part's placeholder, joined to its SIP call.
        qor::auto_ptr<Call::Base> call = agent->readIncomingCall();
        auto* sip = dynamic_cast<Call::SipPushed*>(call.get());
        ASSERT_NE(sip, nullptr);
        EXPECT_NE(sip->protocolCall(), nullptr);
        EXPECT_EQ(text(sip->event()->accountId), "a1");
        EXPECT_EQ(sip->event()->direction, Softphone::EventHistory::Direction::incoming);
        EXPECT_EQ(text(sip->event()->firstTransportUri()), "sip:bob@example.com");
        // Reading takes the call out of the queue, so a second read comes back empty.
        EXPECT_FALSE(agent->readIncomingCall());
        call.reset();
        agent.reset();
        engine.run();
    }
}

TEST_F(AgentServices, EveryFileOfferIsNotifiedAndReadOnceAlsoUnderAGlobalForwarding)
{
    // The forwarding is in force before the agent starts; the file offers must nevertheless reach
    // the account.
    engine.setPreferences({{"forwardingEnabled", "1"}, {"forwardingNumber", "5551234"}});
    start();
    EXPECT_FALSE(agent->readIncomingFileTransfer());
    for (const char* id : {"call-1@192.0.2.5", "call-2@192.0.2.5"}) {
        // A Call-ID of its own makes each INVITE a separate offer rather than a repeat of the
        // first.
        peer.callId = id;
        deliver("INVITE", fileOffer, "application/sdp");
    }
    // One notification for the first; each read arms the next one, which fires while an offer waits.
    EXPECT_EQ(log.named("transfer"), std::vector<std::string>({"transfer a1"}));
    // The first read leaves one offer waiting, so the run after it notifies a second time. The
    // second read leaves none, so its run adds nothing and the total stays at two.
    for (int i = 0; i < 2; ++i) {
        qor::auto_ptr<FileTransfer::Base> transfer = agent->readIncomingFileTransfer();
        auto* msrp = dynamic_cast<FileTransfer::Msrp*>(transfer.get());
        ASSERT_NE(msrp, nullptr) << i;
        EXPECT_EQ(text(msrp->event()->accountId), "a1");
        EXPECT_EQ(msrp->event()->direction, Softphone::EventHistory::Direction::incoming);
        EXPECT_EQ(msrp->storage(), engine.context.getEventHistoryStorage());
        EXPECT_EQ(text(msrp->offer().descriptor.name), "a.bin");
        engine.run();
    }
    EXPECT_EQ(log.named("transfer"), std::vector<std::string>({"transfer a1", "transfer a1"}));
    EXPECT_FALSE(agent->readIncomingFileTransfer());
}

TEST_F(AgentServices, AReceivedMessageIsHandledStoredAndNotified)
{
    engine.context.messaging->incoming = FakeMessagingFactory::sip;
    start({{"allowMessage", "1"}});
    std::vector<AgentBase::MessageEventPointer> received;
    // Replaces the harness's callback to keep the events themselves, so that the stored event and
    // the notified one can be compared as the same object.
    agent->notifications().onIncomingMessage = [&received](AgentBase::MessageEventPointer event) {
        received.push_back(std::move(event));
    };
    deliver("MESSAGE", "hello", "text/plain");
    ASSERT_EQ(received.size(), 1u);
    const Journal& journal = engine.context.messaging->journal;
    EXPECT_NE(std::find(journal.begin(), journal.end(), "incoming sip message"), journal.end());
    ASSERT_FALSE(engine.context.history->stored.empty());
    EXPECT_EQ(engine.context.history->stored[0], received[0].get()) << "stored before it is told";
    const Softphone::EventHistory::MessageEvent& event = *received[0];
    EXPECT_EQ(text(event.attributes.find_entry(qor::array_const_ref<char>("body"))->value.value), "hello");
    EXPECT_EQ(text(event.sender), "sip:bob@example.com");
    EXPECT_EQ(text(event.accountId), "a1");
    EXPECT_EQ(event.direction, Softphone::EventHistory::Direction::incoming);

    // A second one after the first: the notification was armed again.
    deliver("MESSAGE", "again", "text/plain");
    EXPECT_EQ(received.size(), 2u);
}

TEST_F(AgentServices, ReadinessForCallsFollowsTheRegistrationAndTheIncomingCallMode)
{
    // Stands before start() so that the agent gets a scripted registration. Its last member then
    // leads to the one made for the current pass, whose state the test sets by hand.
    ScriptedRegistrations scripted(engine);
    struct Case
    {
        const char* icm;
        State state;
        bool incoming;
    };
    // Incoming calls need both the mode "auto" and a finished registration, so each false case
    // breaks one of the two. Outgoing calls are ready in all three, even while registering.
    for (const Case& c : {Case{"auto", State::Registered, true}, Case{"off", State::Registered, false},
                          Case{"auto", State::Registering, false}}) {
        SCOPED_TRACE(std::string(c.icm) + " " + Sip::IRegistration::stateName(c.state).data());
        start({{"icm", c.icm}});
        scripted.last->reported = c.state;
        EXPECT_EQ(agent->isReadyForIncomingCalls(), c.incoming);
        EXPECT_TRUE(agent->isReadyForOutgoingCalls());
        agent.reset();
        engine.run();
    }
}

TEST_F(AgentServices, ANumberAsksForThePeerAtTheAccountsHostInTheSchemeOfItsTransport)
{
    struct Case
    {
        Values account;
        std::string contact;
    };
    // An enabled outbound proxy with tls makes the address sips. The same proxy disabled has no
    // say, and the address falls back to sip. Without a proxy the account's own transport decides.
    const std::vector<Case> cases = {
        {{{"outboundProxy_enabled", "1"}, {"outboundProxy_transport", "tls"}, {"outboundProxy_host", "proxy.x"}},
         "sips:1234@example.com"},
        {{{"outboundProxy_enabled", "0"}, {"outboundProxy_transport", "tls"}}, "sip:1234@example.com"},
        {{{"transport", "tls"}}, "sips:1234@example.com"},
    };
    for (const Case& c : cases) {
        start(c.account);
        // Goes in as the bare number and is rewritten in place to the full address.
        qor::string contact("1234");
        qor::array<PeerCapability> capabilities;
        EXPECT_TRUE(agent->getPeerCapabilities(contact, capabilities, false));
        EXPECT_EQ(text(contact), c.contact);
        agent.reset();
        engine.run();
    }
}

TEST_F(AgentServices, PeerCapabilitiesAreQueriedOnceKnownCopiedAndTheirChangesTaken)
{
    start();
    int changes = 0;
    agent->getAgentWithPresence()->listener = [&changes](qor::array_const_ref<char> id) {
        EXPECT_EQ(text(id), "a1");
        ++changes;
    };
    qor::string contact("sip:bob@example.com");
    qor::array<PeerCapability> capabilities;
    // The first call succeeds with an empty list: the query has just been queued and goes out when
    // the engine runs.
    ASSERT_TRUE(agent->getPeerCapabilities(contact, capabilities, false));
    EXPECT_EQ(text(contact), "sip:bob@example.com") << "an address is used as it is";
    EXPECT_TRUE(capabilities.empty());
    engine.run();
    ASSERT_EQ(sentCount("OPTIONS"), 1u);

    // Counting from here leaves out changes reported before the answer came.
    int seen = changes;
    answerOptions({{"video", ""}});
    EXPECT_GT(changes, seen);
    ASSERT_TRUE(agent->getPeerCapabilities(contact, capabilities, false));
    engine.run();
    EXPECT_EQ(sentCount("OPTIONS"), 1u) << "known: no query";
    ASSERT_EQ(capabilities.size(), 2);
    EXPECT_EQ(capabilities[0].kind, PeerCapability::video);

    qor::array<Agent::ChangedPeer> changed;
    agent->takeChangedPeerCapabilities(changed);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(text(changed[0].address), "sip:bob@example.com");
    ASSERT_EQ(changed[0].capabilities.size(), 2);
    EXPECT_EQ(changed[0].capabilities[0], capabilities[0]);
    // Taking hands the changes over, so a second take finds nothing and also empties the array
    // passed in.
    agent->takeChangedPeerCapabilities(changed);
    EXPECT_TRUE(changed.empty());

    // A refresh copies and asks again; the change callback was armed again.
    capabilities.clear();
    ASSERT_TRUE(agent->getPeerCapabilities(contact, capabilities, true));
    EXPECT_EQ(capabilities.size(), 2);
    engine.run();
    EXPECT_EQ(sentCount("OPTIONS"), 2u);
    seen = changes;
    // The peer no longer names video, which counts as a change and must reach the listener again.
    answerOptions({});
    EXPECT_GT(changes, seen);
}

TEST_F(AgentServices, ImmediateDoNotDisturbIsWrittenFromTheUsersSideOnlyWhenItChanges)
{
    start();
    log.entries.clear();
    // Already off, so nothing may be logged and no save may become due.
    agent->setImmediateDnd(false);
    EXPECT_TRUE(log.named("dnd").empty());
    EXPECT_FALSE(engine.settings().isSaveDue());

    agent->setImmediateDnd(true);
    EXPECT_TRUE(agent->getAccount().immediateDnd);
    const qor::xml::tree* stored = engine.settings().findAccount("a1");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(text(stored->children.get("immediateDnd").text), "1");
    // The source attribute records that the value was set from the user's side.
    EXPECT_EQ(text(stored->children.get("immediateDnd").attributes.get("source").value), "gui");
    EXPECT_EQ(log.named("dnd"), std::vector<std::string>({"dnd a1"}));
    // Repeating the same value adds no second notification.
    agent->setImmediateDnd(true);
    EXPECT_EQ(log.named("dnd").size(), 1u);
}

TEST_F(AgentServices, MessagesAndPresenceGoThroughTheUserAgent)
{
    start();
    qor::auto_ptr<Sip::TextMessage> message = Sip::TextMessage::make();
    message->Contact.scheme = qor::string("sip");
    message->Contact.userName = qor::string("bob");
    message->Contact.domain = qor::string("example.com");
    message->setText(qor::charset::kind::utf_8, "hi", qor::charset::kind::utf_8);
    // The message is moved into the agent and leaves as a MESSAGE request once the engine runs.
    EXPECT_TRUE(agent->createOutgoingMessage(std::move(message)));
    engine.run();
    EXPECT_EQ(sentCount("MESSAGE"), 1u);
    agent->setPresence(nullptr);
    EXPECT_FALSE(agent->createOutgoingMessage({})) << "nothing to send";
}
} // namespace
