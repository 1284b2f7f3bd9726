// Incoming calls from a real caller: SIPp's INVITEs through kamailio to alice's registered agent become call
// events whose caller the engine's matcher found among the contacts and whose "Diversion" comes from the
// "Diversion" header, else from "X-CalledLabel".
#include "Registrator_TestAgents.h"
#include "Registrator_TestPeerEngine.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "Call/Call_SipPushed.h"
#include "Contacts/Contacts_MemoryContacts.h"
#include "Contacts_TestStore.h"
#include "Context/Softphone_EngineContactMatcher.h"
#include "EventHistory/EventHistory_Event.h"
#include "PreferenceKeys_TestSettings.h"
#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace
{
using namespace Registrator;
using namespace Registrator::test;

TEST(CallEventPeers, ASippInviteThroughKamailioBecomesAMatchedCallEventWithItsDiversion)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    // Kamailio needs its configuration in the folder before it is started, and it has to be
    // running before the account below can register.
    ASSERT_TRUE(qor::test::write_kamailio_record_route_config(folder, kamailio));
    QOR_START_PEER(kamailio);

    Softphone::Contacts::test::StoreFiles files(PreferenceKeys::test::pathOf(folder.root()) / u"contacts");
    PeerEngine engine;
    Softphone::Contacts::MemoryContactStore indexed;
    qor::json::value carol;
    ASSERT_TRUE(carol.parse("{\"src\":\"ab\",\"contactId\":\"42\",\"displayName\":\"Carol\",\"contactEntries\":"
                            "[{\"entryId\":\"e1\",\"label\":\"mobile\",\"uri\":\"0612345678\"}]}"));
    // The same contact goes into the index, where the number is looked up, and into the store
    // files, which are opened for the source "ab" only after it is written.
    indexed.put(carol.as_dict());
    files.put(carol.as_dict());
    engine.context.setContacts(
        qor::auto_ptr<Softphone::Contacts::ContactIndex>(new Softphone::Contacts::MemoryContactIndex(indexed)),
        files.open({"ab"}));
    engine.context.setContactMatcher(
        qor::auto_ptr<Softphone::EventHistory::ContactMatcher>(new Softphone::EngineContactMatcher(engine.context)));

    // Declared after the engine, so the agents are destroyed before the context they refer to.
    CollectionUnderTest agents(engine.context);
    engine.storeRegistrarAccount("a1", kamailio.port(), "keepAwake");
    AgentBase* agent = PeerEngine::registeredAgent(agents, "a1");
    ASSERT_NE(agent, nullptr) << kamailio.output();
    AgentWithPush* push = agent->getAgentWithPush();
    ASSERT_NE(push, nullptr);

    struct Case
    {
        const char* name;
        std::string headers;
        const char* diversion;
    };
    // With both headers the display name from "Diversion" wins; the label counts only when it
    // stands alone.
    const Case cases[] = {
        {"both", "Diversion: \"Reception\" <sip:100@pbx.example.com>;reason=unconditional\nX-CalledLabel: Sales\n",
         "Reception"},
        {"label", "X-CalledLabel: Sales line\n", "Sales line"},
    };
    qor::test::temp_folder callers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the caller starts: the wait below looks for growth over this count, so a
        // call from the previous case cannot satisfy it.
        const int32_t before = push->pushedCalls().size();
        qor::test::peer::settings settings = qor::test::sipp_scenario(
            callers, c.name, declinedCallScenario(kamailio.port(), "0612345678", c.headers), 1);
        settings.command.push_back("127.0.0.1:" + std::to_string(kamailio.port()));
        qor::test::peer caller{settings};
        QOR_START_PEER(caller);
        // The message loop has to turn while waiting, as the agent works in this same process and
        // a plain sleep would hold it up.
        ASSERT_TRUE(qor::message_loop::run_until([&] { return push->pushedCalls().size() > before; }, 10000))
            << kamailio.output() << caller.output();

        qor::auto_ptr<Call::Base> call = agent->readIncomingCall();
        // The read can give no call, so it is tested before the cast and the null is left for the
        // assertion to report.
        Call::SipPushed* incoming = call ? call->asSipPushed() : nullptr;
        ASSERT_NE(incoming, nullptr);
        // The reference points into the event held by `call`, which therefore has to stay alive
        // through the checks.
        const Softphone::EventHistory::CallEvent& event = *incoming->event();
        EXPECT_EQ(text(event.attributes.text("Diversion")), c.diversion);
        EXPECT_EQ(event.direction, Softphone::EventHistory::Direction::incoming);
        ASSERT_EQ(event.remoteUsers.size(), 1);
        EXPECT_EQ(text(event.remoteUsers[0].displayName), "Carol") << "the contact of the caller's number";
        // The generic URI joins the contact's source "ab" and its contactId "42", which shows that
        // the match led to this contact and not just to its name.
        EXPECT_EQ(text(event.remoteUsers[0].genericUri), "ab:42");
        EXPECT_EQ(text(event.remoteUsers[0].transportUri), "0612345678") << "the number at an IP address";

        // The scenario expects its call to be declined, so the rejection comes before the wait for
        // SIPp's exit. The zero timeout only polls, which leaves the loop free to carry the SIP
        // messages; exit code 0 means the scenario ran as written.
        incoming->rejectHere(true, "Busy Here");
        ASSERT_TRUE(
            qor::message_loop::run_until([&] { return caller.wait_exit(std::chrono::milliseconds(0)) == 0; }, 20000))
            << caller.output() << callers.read(std::string(c.name) + "-errors.log") << kamailio.output();
    }
}
} // namespace
