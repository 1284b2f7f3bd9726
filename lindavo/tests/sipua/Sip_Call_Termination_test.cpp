#include "Sip_TestCall.h"

#include "sipua/Sip_Call.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Sip::Call;
using Sip::Test::attribute_of;
using Sip::Test::CallAgent;
using Sip::Test::headersOf;
using Sip::Test::text_of;
using Sip::Test::warningsOf;
using tree = qor::xml::tree;

const char sendonlySdp[] = "v=0\r\no=- 1 2 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
                           "m=audio 4000 RTP/AVP 0\r\na=sendonly\r\n";
const char sessionInactiveSdp[] = "v=0\r\no=- 1 2 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
                                  "a=inactive\r\nm=audio 4000 RTP/AVP 0\r\n";
// The first audio stream is off; the second, active one decides.
const char secondAudioSdp[] = "v=0\r\no=- 1 2 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
                              "m=audio 0 RTP/AVP 0\r\na=sendonly\r\nm=audio 4002 RTP/AVP 0\r\na=sendrecv\r\n";

std::string reasonOf(const tree& message)
{
    const tree& reason = headersOf(message).children.get("Reason-List").children.get("Reason");
    const tree& params = reason.children.get("Params");
    if (reason.attributes.empty())
        return "";
    return attribute_of(reason, "protocol") + ";cause=" + attribute_of(params, "cause") +
           ";text=" + attribute_of(params, "text");
}

// The Call-Info uris of a message, with ";sessionpersist" for that parameter.
std::vector<std::string> callInfosOf(const tree& message)
{
    std::vector<std::string> out;
    for (const tree& info : headersOf(message).children.get("Call-Info-List").children) {
        std::string text = attribute_of(info, "uri");
        if (Sip::hasAttribute(info.children.get("Params"), "sessionpersist"))
            text += ";sessionpersist";
        out.push_back(text);
    }
    return out;
}

// Our call to bob, on the same agent as the incoming ones.
struct Outgoing
{
    explicit Outgoing(qor::auto_ptr<Sip::Settings> settings = Sip::Test::callSettings(), bool offer = true)
        : ua(std::move(settings))
    {
        qor::auto_ptr<Call::Parameters> parameters(new Call::Parameters);
        parameters->target.userName = "bob";
        parameters->target.domain = "example.com";
        if (offer)
            parameters->offer.reset(new qor::sdp::session_description(Sip::Test::sdpOf(Sip::Test::answerSdp)));
        call.reset(new Call(*ua.agent, std::move(parameters), "Test", Call::Referral()));
        ua.agent.run();
    }
    void answer(const char* code, const char* body = nullptr)
    {
        ASSERT_TRUE(ua.agent.answer("INVITE", code, "Phrase", [body](tree& r) {
            Sip::Test::answeredBy(r, "bob-tag", "192.0.2.5");
            if (!body)
                return;
            Sip::Test::withSdp(r, body);
        }));
        ua.agent.run();
    }

    CallAgent ua;
    qor::auto_ptr<Call> call;
};

TEST(SipCallTermination, DestructionCancelsARingingCallWithTheUsersWarningOnly)
{
    for (bool warned : {false, true}) {
        SCOPED_TRACE(warned);
        Outgoing o;
        o.answer("180");
        ASSERT_EQ(o.call->state(), Call::State::Ringing);
        if (warned)
            Call::destroyWithWarning(std::move(o.call), Sip::Warning("Declined by user"));
        else
            o.call.reset();
        o.ua.agent.run();
        const tree* cancel = o.ua.agent.lastSent("CANCEL");
        ASSERT_TRUE(cancel);
        EXPECT_EQ(warningsOf(*cancel),
                  warned ? std::vector<std::string>{"399 Declined by user"} : std::vector<std::string>{});
        EXPECT_EQ(reasonOf(*cancel), "");
        EXPECT_EQ(o.ua.agent.sentCount("BYE"), 0u);
    }
}

TEST(SipCallTermination, AnEstablishedCallEndsWithByeUnlessTheDialogGoesOnElsewhere)
{
    struct Case
    {
        const char* name;
        void (*end)(qor::auto_ptr<Call>);
        size_t byes;
        std::vector<std::string> warnings;
    } cases[] = {
        {"plain", [](qor::auto_ptr<Call> call) { call.reset(); }, 1, {}},
        {"with warning",
         [](qor::auto_ptr<Call> call) { Call::destroyWithWarning(std::move(call), Sip::Warning("Hung up")); },
         1,
         {"399 Hung up"}},
        {"without BYE", [](qor::auto_ptr<Call> call) { Call::destroyWithoutBye(std::move(call)); }, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallAgent ua;
        qor::auto_ptr<Call> call = ua.establish();
        ASSERT_TRUE(call);
        c.end(std::move(call));
        ua.agent.run();
        EXPECT_EQ(ua.agent.sentCount("BYE"), c.byes);
        EXPECT_EQ(ua.agent.sentCount("CANCEL"), 0u);
        if (c.byes) {
            EXPECT_EQ(warningsOf(*ua.agent.lastSent("BYE")), c.warnings);
        }
    }
}

TEST(SipCallTermination, TerminateActsOnlyOnAnEstablishedCall)
{
    Outgoing o;
    o.answer("180");
    o.call->terminate();
    o.ua.agent.run();
    EXPECT_EQ(o.call->state(), Call::State::Ringing);
    o.answer("200", Sip::Test::offerSdp);
    ASSERT_EQ(o.call->state(), Call::State::Established);
    o.call->terminate();
    o.ua.agent.run();
    EXPECT_EQ(o.call->state(), Call::State::Terminated);
    EXPECT_EQ(o.ua.agent.sentCount("BYE"), 1u);
    o.call.reset();
    o.ua.agent.run();
    EXPECT_EQ(o.ua.agent.sentCount("BYE"), 1u);
}

TEST(SipCallTermination, ANetworkChangeDuringTheInviteSendsItAgainOrFailsTheCall)
{
    for (bool retry : {true, false}) {
        SCOPED_TRACE(retry);
        Outgoing o(Sip::Test::callSettingsWith(
            &Sip::Settings::Optional::enableRetryOnNetworkParametersChangeWhileInitiatingOutgoingCall, retry));
        o.answer("180");
        o.ua.agent->networkParametersChanged();
        o.ua.agent.run();
        const tree* cancel = o.ua.agent.lastSent("CANCEL");
        ASSERT_TRUE(cancel);
        if (retry) {
            EXPECT_EQ(reasonOf(*cancel), "SIP;cause=200;text=\"Network parameters changed here. Will try again.\"");
            EXPECT_EQ(o.ua.agent.sentCount("INVITE"), 2u);
            EXPECT_EQ(o.call->state(), Call::State::Ringing);
            // The new INVITE's answers reach the call.
            o.answer("200", Sip::Test::offerSdp);
            EXPECT_EQ(o.call->state(), Call::State::Established);
        } else {
            EXPECT_EQ(reasonOf(*cancel), "");
            EXPECT_EQ(o.ua.agent.sentCount("INVITE"), 1u);
            EXPECT_EQ(o.call->state(), Call::State::Error);
            EXPECT_EQ(Sip::Test::errorText(o.call->error()),
                      "SIP 0 Network parameters changed in the middle of INVITE transaction.");
        }
    }
}

TEST(SipCallTermination, ANetworkChangeAbandonsOurReinviteButNotTheirOfferIn2xx)
{
    {
        CallAgent ua;
        qor::auto_ptr<Call> call = ua.establish();
        ASSERT_TRUE(call);
        int answered = 0;
        call->makeOffer(Sip::Test::sdpOf(sendonlySdp), [&answered] { ++answered; });
        ua.agent.run();
        ASSERT_EQ(call->inviteState(), Call::InviteState::Offering);
        ua.agent->networkParametersChanged();
        ua.agent.run();
        EXPECT_EQ(call->inviteState(), Call::InviteState::Idle);
        EXPECT_EQ(answered, 1);
        EXPECT_FALSE(call->theirAnswer());
        ASSERT_TRUE(
            ua.agent.answer("INVITE", "200", "OK", [](tree& r) { Sip::Test::withSdp(r, Sip::Test::offerSdp); }));
        ua.agent.run();
        EXPECT_EQ(answered, 1);
        EXPECT_FALSE(call->theirAnswer());
        EXPECT_EQ(call->state(), Call::State::Established);
    }
    {
        Outgoing o(Sip::Test::callSettings(), false);
        o.answer("200", Sip::Test::offerSdp);
        ASSERT_EQ(o.call->inviteState(), Call::InviteState::ForcingTheirOffer);
        const Call::State before = o.call->state();
        o.ua.agent->networkParametersChanged();
        o.ua.agent.run();
        EXPECT_EQ(o.call->inviteState(), Call::InviteState::ForcingTheirOffer);
        EXPECT_EQ(o.call->state(), before);
        EXPECT_TRUE(o.call->theirOffer());
        EXPECT_EQ(o.ua.agent.sentCount("INVITE"), 1u);
        EXPECT_EQ(o.ua.agent.sentCount("CANCEL"), 0u);
    }
}

// Our offers in re-INVITEs on an established call, each answered; the Call-Info each carried.
std::vector<std::vector<std::string>> offerCallInfos(qor::auto_ptr<Sip::Settings> settings,
                                                     const std::vector<const char*>& offers, bool networkChange)
{
    CallAgent ua(std::move(settings));
    qor::auto_ptr<Call> call = ua.establish();
    EXPECT_TRUE(call);
    if (!call)
        return {};
    if (networkChange)
        ua.agent->networkParametersChanged();
    std::vector<std::vector<std::string>> out;
    for (const char* offer : offers) {
        call->makeOffer(Sip::Test::sdpOf(offer), [] {});
        ua.agent.run();
        const tree* reinvite = ua.agent.lastSent("INVITE");
        EXPECT_TRUE(reinvite);
        if (!reinvite)
            return out;
        out.push_back(callInfosOf(*reinvite));
        ua.agent.answer(*reinvite, "200", "OK", [](tree& r) { Sip::Test::withSdp(r, Sip::Test::offerSdp); });
        ua.agent.run();
    }
    return out;
}

TEST(SipCallTermination, CiscoHoldAndResumeMarkOffersThatChangeTheHoldState)
{
    const std::string hold = "urn:X-cisco-remotecc:hold";
    const std::string resume = "urn:X-cisco-remotecc:resume";
    using Infos = std::vector<std::vector<std::string>>;
    struct Case
    {
        const char* name;
        bool feature;
        std::vector<const char*> offers;
        Infos infos;
    } cases[] = {
        {"hold, resume, hold twice",
         true,
         {sendonlySdp, Sip::Test::answerSdp, sendonlySdp, sendonlySdp},
         {{hold}, {resume}, {hold}, {}}},
        {"session direction", true, {sessionInactiveSdp, Sip::Test::answerSdp}, {{hold}, {resume}}},
        {"stream with port 0 skipped", true, {secondAudioSdp}, {{}}},
        {"feature off", false, {sendonlySdp, Sip::Test::answerSdp}, {{}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(offerCallInfos(Sip::Test::callSettingsWith(&Sip::Settings::Cisco::enableFeatureHold, c.feature),
                                 c.offers, false),
                  c.infos);
    }
}

TEST(SipCallTermination, TheFirstOfferAfterANetworkChangeAsksForSessionPersistence)
{
    const std::string persist = "urn:X-cisco-remotecc:callinfo;sessionpersist";
    using Infos = std::vector<std::vector<std::string>>;
    struct Case
    {
        bool setting;
        bool networkChange;
        Infos infos;
    } cases[] = {
        {true, true, {{persist}, {}}},
        {true, false, {{}, {}}},
        {false, true, {{}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.setting) + std::to_string(c.networkChange));
        EXPECT_EQ(
            offerCallInfos(Sip::Test::callSettingsWith(&Sip::Settings::Cisco::enableSessionPersistency, c.setting),
                           {Sip::Test::answerSdp, Sip::Test::answerSdp}, c.networkChange),
            c.infos);
    }
}
} // namespace
