// The call model's engine environment over a real context: keys read and written, an account's properties through
// its agent, the application's state, the admission decision, the agent update, the alert, the deleted event, and
// the neutral answers with no context current.
#include "Call_TestCalls.h"
#include "Registrator_TestEngine.h"

#include "Context/Softphone_CallEnvironment.h"
#include "Context/Softphone_Context.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Registrator/Registrator_Agent.h"
#include "Registrator/Registrator_Agents.h"
#include "text/qor_dialable_address.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Call::test::TestCall;
using Call::test::text;
using Registrator::test::Engine;

struct CallEnvironment : ::testing::Test
{
    CallEnvironment()
    {
        engine.context.createAgents();
        engine.storeAccount("a", {{"pagingAudioDevice", "Desk speaker"}, {"attTransferReferDirection", "target"}});
        engine.context.getAgents()->updateAgent(qor::string("a"));
    }
    ~CallEnvironment() override
    {
        engine.context.getAgents()->removeAccount(qor::string("a"));
        engine.context.getAgents()->sweepDeadAgents();
    }

    Engine engine;
    Softphone::CallEnvironment environment;
};

TEST_F(CallEnvironment, KeysAndCountersGoThroughTheContextsSettings)
{
    environment.setPreference("totalCallCount", "41");
    EXPECT_EQ(text(engine.settings().getValue("totalCallCount")), "41");
    EXPECT_EQ(environment.integer("totalCallCount", 0), 41);
    engine.setPreferences({{"musicOnHoldEnabled", "on"}});
    EXPECT_TRUE(environment.isOn("musicOnHoldEnabled"));
    EXPECT_EQ(text(environment.preference("noSuchKeyAnywhere")), "");
}

TEST_F(CallEnvironment, AccountsAnswerThroughTheirAgents)
{
    ASSERT_NE(environment.account("a"), nullptr);
    EXPECT_EQ(text(environment.account("a")->id), "a");
    qor::string direction;
    EXPECT_TRUE(environment.accountProperty("a", "attTransferReferDirection", direction));
    EXPECT_EQ(text(direction), "target");
    EXPECT_TRUE(environment.accountProperty("a", "unsetProperty", direction));
    EXPECT_EQ(text(direction), "");
    EXPECT_EQ(text(environment.pagingAudioDevice("a")), "Desk speaker");

    EXPECT_EQ(environment.account("nobody"), nullptr);
    EXPECT_FALSE(environment.accountProperty("nobody", "attTransferReferDirection", direction));
    EXPECT_EQ(text(environment.pagingAudioDevice("nobody")), "");
}

TEST_F(CallEnvironment, TransferTargetsAreTheAgentsOwnParse)
{
    Registrator::AgentBase* agent = engine.context.getAgents()->findAgent("a");
    ASSERT_NE(agent, nullptr);
    Call::CallEventPointer carol = Call::test::makeEvent("carol");
    carol->remoteUsers[0].transportUri = qor::string("sip:carol@example.org");
    qor::auto_ptr<Sip::UriParts> expected =
        static_cast<Registrator::Agent*>(agent)->targetToUri(qor::dialable_address::parse("sip:carol@example.org"));
    ASSERT_TRUE(expected) << "the agent has its user agent";
    qor::auto_ptr<Sip::UriParts> address = environment.targetAddress("a", *carol);
    ASSERT_TRUE(address);
    EXPECT_EQ(text(address->toText("sip")), text(expected->toText("sip")));
    EXPECT_FALSE(environment.targetAddress("nobody", *carol)) << "no agent, no address";
}

TEST_F(CallEnvironment, StateAndAdmissionAreTheContexts)
{
    engine.context.setActive(true);
    EXPECT_TRUE(environment.isApplicationActive());
    engine.context.setActive(false);
    EXPECT_FALSE(environment.isApplicationActive());
    EXPECT_EQ(environment.callHandler(), engine.context.getCallHandler());

    // One established call and no business: the limit of one refuses the next.
    TestCall live("a", Call::State::Established);
    engine.context.callRepository->groups = {{&live}};
    TestCall incoming("a", Call::State::IncomingRinging);
    qor::string reason;
    EXPECT_EQ(environment.admitIncomingCall(incoming, reason), 1);
    EXPECT_EQ(text(reason), "limit of concurrent calls has been reached");
    engine.context.callRepository->groups.clear();
    EXPECT_EQ(environment.admitIncomingCall(incoming, reason), 0);
    EXPECT_EQ(text(reason), "");
}

TEST_F(CallEnvironment, ARedirectedCallsEventLeavesTheHistory)
{
    Call::CallEventPointer stored = Call::test::makeEvent("redirected");
    ASSERT_TRUE(engine.context.history->saveEvent(*stored));
    const uint32_t id = stored->eventId();
    ASSERT_NE(id, 0u);
    ASSERT_EQ(engine.context.history->events.count(id), 1u);
    environment.deleteEvent(stored);
    EXPECT_EQ(engine.context.history->events.count(id), 0u);
    // An event never stored has nothing to delete, and no other row goes with it.
    Call::CallEventPointer kept = Call::test::makeEvent("kept");
    ASSERT_TRUE(engine.context.history->saveEvent(*kept));
    environment.deleteEvent(Call::test::makeEvent("unsaved"));
    environment.deleteEvent({});
    EXPECT_EQ(engine.context.history->events.count(kept->eventId()), 1u);
}

TEST_F(CallEnvironment, CallResultsGoToTheContextsProcessor)
{
    Call::test::TestEnvironment plain;
    Softphone::EventHistory::EventProcessor& standalone = plain.eventProcessor();
    EXPECT_NE(engine.context.getEventProcessor(), nullptr);
    EXPECT_EQ(&environment.eventProcessor(), engine.context.getEventProcessor());
    EXPECT_NE(&environment.eventProcessor(), &standalone);
}

TEST(CallEnvironmentWithoutContext, EveryAnswerIsNeutral)
{
    ASSERT_EQ(Softphone::Context::current(), nullptr);
    Softphone::CallEnvironment environment;
    environment.setPreference("totalCallCount", "1");
    EXPECT_EQ(text(environment.preference("totalCallCount")), "");
    EXPECT_EQ(text(environment.toneFile("moh")), "");
    EXPECT_FALSE(environment.fileTone("/x.wav", 8000));
    EXPECT_EQ(environment.account("a"), nullptr);
    qor::string out;
    EXPECT_FALSE(environment.accountProperty("a", "x", out));
    EXPECT_EQ(environment.callHandler(), nullptr);
    EXPECT_FALSE(environment.isApplicationActive());
    TestCall call("a", Call::State::IncomingRinging);
    EXPECT_EQ(environment.admitIncomingCall(call, out), 0);
    environment.callChanged(call);
    environment.updateAgent("a");
    environment.reportError("ZRTP Error", "text");
    environment.deleteEvent(call.event());
    environment.stopDtmfTone();
    EXPECT_FALSE(environment.targetAddress("a", *Call::test::makeEvent()));
    Call::test::TestEnvironment plain;
    EXPECT_EQ(&environment.eventProcessor(), &plain.eventProcessor()) << "the call model's own";
}
} // namespace
