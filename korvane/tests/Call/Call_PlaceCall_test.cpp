#include "Call_TestHandler.h"

#include "core/qor_integer_text.h"
#include "qor_test_incidents.h"
#include "siphone/Siphone_SupportedCodecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using namespace Call::test;

Softphone::DialAction::Id action(const char* name)
{
    return Softphone::DialAction::Id{qor::stable_string::intern(name)};
}

bool logged(const qor_test::incident_recorder& incidents, const std::string& message, const std::string& callee)
{
    for (const qor_test::logged_entry& entry : incidents.entries())
        if (entry.message == message && entry.attribute("Callee") == callee)
            return true;
    return false;
}

TEST(CallPlacing, OffDoesNothingAndLeavesTheEventAsItWas)
{
    HandlerEngine ground;
    CallingAgent& agent = ground.addAgent("a");
    const Call::CallEventPointer event = eventTo("a", "123");
    event->timestamp = 0;
    EXPECT_TRUE(ground.handler->call(event, "a", action("off")));
    EXPECT_EQ(event->timestamp, 0);
    EXPECT_TRUE(event->attributes.text("dialAction").empty());
    EXPECT_EQ(agent.callsMade, 0);
    EXPECT_TRUE(text(ground.engine.settings().getValue("lastDialedUri")).empty());
    EXPECT_EQ(event->referenceCount(), 1);
}

TEST(CallPlacing, EmptyCalleesAndLeadingPausesFailTheSanityCheck)
{
    struct Case
    {
        const char* callee;
        bool placed;
    };
    for (const Case& c : {Case{",1", false}, Case{"", false}, Case{"1,2", true}, Case{"sip:bob@example.com", true}}) {
        HandlerEngine ground;
        CallingAgent& agent = ground.addAgent("a");
        qor_test::incident_recorder incidents;
        const Call::CallEventPointer event = eventTo("a", c.callee);
        EXPECT_EQ(ground.handler->call(event, "a", action("voiceCall")), c.placed) << c.callee;
        EXPECT_EQ(agent.callsMade, c.placed ? 1 : 0) << c.callee;
        EXPECT_EQ(logged(incidents, "Doing nothing, because callee did not meet sanity check for empty number",
                         text(qor::dialable_address::parse(c.callee).text())),
                  !c.placed)
            << c.callee;
        if (c.placed) {
            EXPECT_EQ(event->attributes.text("dialAction"), qor::array_const_ref<char>("voiceCall"));
            EXPECT_EQ(text(ground.engine.settings().getValue("lastDialedUri")), c.callee);
        }
    }
}

TEST(CallPlacing, TheLastDialledNumberIsSavedOncePerEvent)
{
    HandlerEngine ground;
    ground.addAgent("a");
    const Call::CallEventPointer event = eventTo("a", "123");
    const int saves = ground.engine.context.settingsSaves();
    EXPECT_TRUE(ground.handler->call(event, "a", action("copyNumber")));
    EXPECT_EQ(text(ground.engine.settings().getValue("lastDialedUri")), "123");
    EXPECT_EQ(ground.engine.context.settingsSaves(), saves + 1);

    ground.engine.settings().setValue("lastDialedUri", "999");
    EXPECT_TRUE(ground.handler->call(event, "a", action("copyNumber")));
    EXPECT_EQ(text(ground.engine.settings().getValue("lastDialedUri")), "999");
    EXPECT_EQ(ground.engine.context.settingsSaves(), saves + 1);
    EXPECT_EQ(ground.app.journal, (std::vector<std::string>{"copyNumber 123", "copyNumber 123"}));
}

TEST(CallPlacing, AnAccountUnknownOrWithoutAgentDoesNothing)
{
    HandlerEngine ground;
    ground.engine.storeAccount("b");
    qor_test::incident_recorder incidents;
    EXPECT_FALSE(ground.handler->call(eventTo("nobody", "123"), "nobody", action("voiceCall")));
    EXPECT_TRUE(logged(incidents, "Doing nothing, because account did not exist", "123"));
    EXPECT_TRUE(text(ground.engine.settings().getValue("lastDialedUri")).empty());

    const Call::CallEventPointer event = eventTo("b", "456");
    EXPECT_FALSE(ground.handler->call(event, "b", action("voiceCall")));
    EXPECT_TRUE(logged(incidents, "Doing nothing, because account was nullptr", "456"));
    EXPECT_EQ(text(ground.engine.settings().getValue("lastDialedUri")), "456");
    EXPECT_EQ(event->referenceCount(), 1);
}

TEST(CallPlacing, ActionsThatPlaceNoCallGoToTheApplication)
{
    struct Case
    {
        const char* action;
        const char* url;
        bool result;
        std::vector<std::string> journal;
        const char* dialAction;
    };
    const std::vector<Case> cases = {
        {"shareVideo", "", true, {"showCallOptions autoCall,voiceCall,copyNumber"}, "options"},
        {"options", "", true, {"showCallOptions autoCall,voiceCall,copyNumber"}, "options"},
        {"customOptions", "", true, {"showMessage "}, "customOptions"},
        {"text", "", true, {"openMessageComposer sip:bob@example.com"}, ""},
        {"openUrl", "", false, {}, ""},
        {"openUrl", "https://example.com/call?to=%uri%", true, {"openUrl https://example.com/call?to=%2B4930123"}, ""},
    };
    for (const Case& c : cases) {
        HandlerEngine ground;
        CallingAgent& agent = ground.addAgent("a", {{"customActionUrl", c.url}});
        const Call::CallEventPointer event = eventTo("a", "+49 30 123");
        EXPECT_EQ(ground.handler->call(event, "a", action(c.action)), c.result) << c.action;
        EXPECT_EQ(ground.app.journal, c.journal) << c.action;
        EXPECT_EQ(text(event->attributes.text("dialAction")), c.dialAction) << c.action;
        EXPECT_EQ(agent.callsMade, 0) << c.action;
    }
}

TEST(CallPlacing, TheConcurrentCallLimitHoldsUnlessABusinessHasNone)
{
    struct Case
    {
        const char* limit;
        const char* business;
        bool secondPlaced;
    };
    for (const Case& c : {Case{"0", "off", false}, Case{"0", "on", true}, Case{"1", "on", false},
                          Case{"2", "off", true}, Case{"x", "off", false}}) {
        HandlerEngine ground;
        ground.engine.setPreferences({{"maxNumberOfConcurrentCalls", c.limit}, {"isBusiness", c.business}});
        CallingAgent& agent = ground.addAgent("a");
        EXPECT_TRUE(ground.handler->call(eventTo("a", "1"), "a", action("voiceCall"))) << c.limit << c.business;
        qor_test::incident_recorder incidents;
        EXPECT_EQ(ground.handler->call(eventTo("a", "2"), "a", action("voiceCall")), c.secondPlaced)
            << c.limit << c.business;
        EXPECT_EQ(agent.callsMade, c.secondPlaced ? 2 : 1) << c.limit << c.business;
        EXPECT_EQ(incidents.count("DefaultCallHandler::PlaceCallLambda: max concurrent call limit reached!\n"),
                  c.secondPlaced ? 0 : 1)
            << c.limit << c.business;
        const std::string told = "maxCallsReached " + std::to_string(qor::parse_int64_or_zero(c.limit));
        EXPECT_EQ(std::count(ground.app.journal.begin(), ground.app.journal.end(), told), c.secondPlaced ? 0 : 1)
            << c.limit << c.business;
    }
}

TEST(CallPlacing, TheGateRefusesAccountsNotReadyAndCallsTheAgentsDoNotMake)
{
    HandlerEngine ground;
    CallingAgent& agent = ground.addAgent("a");
    agent.ready = false;
    qor_test::incident_recorder incidents;
    EXPECT_FALSE(ground.handler->call(eventTo("a", "1"), "a", action("voiceCall")));
    EXPECT_EQ(incidents.count("DefaultCallHandler::PlaceCallLambda: registrator agents not ready for outgoing call!\n"),
              1);
    EXPECT_EQ(agent.callsMade, 0);

    agent.ready = true;
    agent.answersCalls = false;
    EXPECT_FALSE(ground.handler->call(eventTo("a", "1"), "a", action("voiceCall")));
    EXPECT_EQ(agent.callsMade, 1);
    EXPECT_EQ(ground.calls().liveCallCount(), 0);
    EXPECT_EQ(ground.app.journal, std::vector<std::string>{"callPlaced"});
}

// "optional" places at once and then follows the location; "none" places without it; "required" waits for it.
TEST(CallPlacing, TheLocationPolicyDecidesHowTheCallIsPlaced)
{
    struct Case
    {
        const char* policy;
        const char* line;
        bool placedNow;
        bool handlerSubscribed;
    };
    for (const Case& c :
         {Case{"optional", "placing regular call", true, true}, Case{"", "placing regular call", true, true},
          Case{"none", "placing regular call", true, false},
          Case{"required", "placing call with location", false, false}}) {
        HandlerEngine ground;
        CallingAgent& agent = ground.addAgent("a");
        qor_test::incident_recorder incidents;
        const Call::CallEventPointer event = eventTo("a", "1", c.policy);
        EXPECT_TRUE(ground.handler->call(event, "a", action("voiceCall"))) << c.policy;
        EXPECT_EQ(incidents.count(std::string("DefaultCallHandler::PlaceCallLambda: ") + c.line + "\n"), 1) << c.policy;
        EXPECT_EQ(agent.callsMade, c.placedNow ? 1 : 0) << c.policy;
        EXPECT_EQ(ground.location->subscribed(ground.handler.get()), c.handlerSubscribed) << c.policy;
        EXPECT_EQ(ground.location->subscribed(event.get()), !c.placedNow) << c.policy;
    }
}

// While it lives, the SIP stack knows one video codec, "96".
struct OneVideoCodec
{
    OneVideoCodec()
    {
        Rtp::Codec::Description codec;
        codec.media = Rtp::Codec::Media::Video;
        codec.identifier = "96";
        Siphone::SupportedCodecs::set({}, {codec});
    }
    OneVideoCodec(const OneVideoCodec&) = delete;
    OneVideoCodec& operator=(const OneVideoCodec&) = delete;
    ~OneVideoCodec() { Siphone::SupportedCodecs::set({}, {}); }
};

TEST(CallPlacing, TheMediaFollowTheActionTheAccountAndItsCodecs)
{
    const OneVideoCodec known;
    struct Case
    {
        const char* action;
        const char* allowVideo;
        const char* autoSend;
        const char* codecs;
        bool incoming;
        bool outgoing;
    };
    const std::vector<Case> cases = {
        {"videoCall", "0", "off", "96", true, true},      {"videoCall", "1", "on", "", true, true},
        {"voiceCall", "0", "on", "96", false, false},     {"voiceCall", "1", "on", "96", true, false},
        {"autoMediaCall", "1", "on", "96", true, true},   {"autoMediaCall", "1", "off", "96", true, false},
        {"autoMediaCall", "0", "on", "96", false, false}, {"autoMediaCall", "1", "on", "", false, false},
        {"autoMediaCall", "1", "on", "97", false, false},
    };
    for (const Case& c : cases) {
        HandlerEngine ground;
        ground.engine.setPreferences({{"autoSendVideo", c.autoSend}, {"autoReceiveVideo", "on"}});
        CallingAgent& agent = ground.addAgent(
            "a", {{"allowVideo", c.allowVideo}, {"videoCodecOrder", c.codecs}, {"videoCodecOrder3G", c.codecs}});
        ASSERT_TRUE(ground.handler->call(eventTo("a", "123"), "a", action(c.action))) << c.action;
        EXPECT_TRUE(agent.madeMedia.audio) << c.action;
        EXPECT_EQ(agent.madeMedia.incomingVideo, c.incoming) << c.action << " " << c.allowVideo << " " << c.autoSend;
        EXPECT_EQ(agent.madeMedia.outgoingVideo, c.outgoing) << c.action << " " << c.allowVideo << " " << c.autoSend;
        EXPECT_FALSE(agent.madeMedia.textMessage) << c.action;
    }
}

// The provisioned rules of the dial action choose the action and leave their decisions on the event.
TEST(CallPlacing, TheRulesOfAProvisionedActionRewriteIt)
{
    HandlerEngine ground;
    CallingAgent& agent = ground.addAgent("a");
    qor::xml::tree rules;
    ASSERT_TRUE(rules.parse("<rewriting><rule><conditions><condition type=\"startsWith\" param=\"00\"/></conditions>"
                            "<actions><action type=\"recordCall\"/>"
                            "<action type=\"overrideDialAction\" param=\"customOptions\"><options>copyNumber,text"
                            "</options><message>Pick one</message></action>"
                            "<action type=\"overrideLocationPolicy\" param=\"none\"/>"
                            "<action type=\"setHeader\" param=\"X-A: 1\"/></actions></rule></rewriting>"));
    ground.handler->actions.rules["voiceCall"].load(rules);
    const Call::CallEventPointer event = eventTo("a", "0049123");
    EXPECT_TRUE(ground.handler->call(event, "a", action("voiceCall")));
    EXPECT_EQ(ground.app.journal, std::vector<std::string>{"showCallOptions copyNumber,text"});
    EXPECT_EQ(text(ground.app.shownOptions.message), "Pick one");
    EXPECT_EQ(ground.app.shownOptions.event, event);
    EXPECT_EQ(text(event->attributes.text("dialAction")), "customOptions");
    EXPECT_EQ(text(event->attributes.text("autoCallRecording")), "1");
    EXPECT_EQ(text(event->attributes.text("locationPolicy")), "none");
    EXPECT_EQ(text(event->attributes.text("dialActionRewrittenTransportUri")), "0049123");
    EXPECT_NE(event->properties.get("customHeaders").get_dict().find("X-A"), nullptr);
    EXPECT_EQ(agent.callsMade, 0);
}
} // namespace
