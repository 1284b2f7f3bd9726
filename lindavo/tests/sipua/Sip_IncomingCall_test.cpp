#include "Sip_TestCall.h"

#include "sipua/Sip_IncomingCall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Sip::Call;
using Sip::IncomingCall;
using Sip::Test::attribute_of;
using Sip::Test::CallAgent;
using Sip::Test::headersOf;
using Sip::Test::text_of;
using Sip::Test::warningsOf;
using tree = qor::xml::tree;
using State = IncomingCall::State;

std::string bodyOf(const tree& message)
{
    return text_of(message.children.get("Body").text);
}

// An offer of the test's audio line repeated, the lines ending in CR LF, or in CR alone when `bare` is set.
std::string offerWithLines(int32_t lines, bool bare = false)
{
    std::string out = "v=0\r\no=- 2 2 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n";
    for (int32_t i = 0; i < lines; ++i)
        out += bare ? "m=audio 0 RTP/AVP 0\r" : "m=audio 0 RTP/AVP 0\r\n";
    return out;
}

TEST(SipIncomingCall, TheInviteBodyIsAnOfferOnlyWhenItIsReadableSdp)
{
    struct Case
    {
        const char* what;
        const char* contentType;
        std::string body;
        State state;
        bool offer;
        std::vector<std::string> answered;
        const char* warning;
    } cases[] = {
        {"an offer", "application/sdp", Sip::Test::offerSdp, State::Undecided, true, {}, nullptr},
        {"no body", "application/sdp", "", State::Undecided, false, {}, nullptr},
        {"text", "text/plain", "hello", State::Undecided, false, {}, nullptr},
        {"unreadable",
         "application/sdp",
         "not a session description",
         State::OfferUnreadable,
         false,
         {"488"},
         IncomingCall::unreadableOfferWarning},
        {"as many media lines as a session may get",
         "application/sdp",
         offerWithLines(Sip::maxSdpMediaLines),
         State::Undecided,
         true,
         {},
         nullptr},
        {"one more",
         "application/sdp",
         offerWithLines(Sip::maxSdpMediaLines + 1),
         State::OfferUnreadable,
         false,
         {"488"},
         Sip::tooManyMediaLinesWarning},
        {"one more, the lines ending in CR",
         "application/sdp",
         offerWithLines(Sip::maxSdpMediaLines + 1, true),
         State::OfferUnreadable,
         false,
         {"488"},
         Sip::tooManyMediaLinesWarning},
        {"100000 lines",
         "application/sdp",
         offerWithLines(100000),
         State::OfferUnreadable,
         false,
         {"488"},
         Sip::tooManyMediaLinesWarning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CallAgent ua;
        IncomingCall* call = ua.invite(c.body.c_str(), "", c.contentType);
        ASSERT_TRUE(call);
        EXPECT_EQ(call->state(), c.state);
        EXPECT_EQ(call->offer() != nullptr, c.offer);
        EXPECT_EQ(ua.responseCodes(), c.answered);
        if (c.warning) {
            EXPECT_EQ(warningsOf(*ua.lastResponse("488")), std::vector<std::string>{std::string("399 ") + c.warning});
        }
    }
}

TEST(SipIncomingCall, AcceptingAnInviteWithoutOfferSendsOursAndTheAckEstablishes)
{
    for (const char* contentType : {"application/sdp", "text/plain"}) {
        SCOPED_TRACE(contentType);
        CallAgent ua;
        IncomingCall* incoming = ua.invite("", "", contentType);
        ASSERT_TRUE(incoming);
        Sip::Test::Watch<IncomingCall> states(*incoming, &IncomingCall::notifyStateChanged);
        qor::auto_ptr<Call> call = incoming->accept(Sip::Test::sdpOf(Sip::Test::answerSdp), "Test", {});
        ua.agent.run();
        EXPECT_EQ(incoming->state(), State::Accepted);
        EXPECT_EQ(states.count, 1);
        const tree* ok = ua.lastResponse("200");
        ASSERT_TRUE(ok);
        EXPECT_EQ(bodyOf(*ok), Sip::Test::sdpOf(Sip::Test::answerSdp).to_string().c_str());
        EXPECT_EQ(call->state(), Call::State::Trying);
        EXPECT_EQ(call->inviteState(), Call::InviteState::Offering);
        ua.learnOurTag();
        ASSERT_TRUE(ua.deliver(ua.peer.request("ACK", "", Sip::Test::offerSdp)));
        EXPECT_EQ(call->state(), Call::State::Established);
        ASSERT_TRUE(call->theirAnswer());
        EXPECT_EQ(text_of(call->callId()), ua.peer.callId);
    }
}

TEST(SipIncomingCall, AcceptingAnOfferEstablishesAndThe2xxGoesAgainUntilTheAck)
{
    CallAgent ua;
    IncomingCall* incoming = ua.invite();
    ASSERT_TRUE(incoming);
    qor::auto_ptr<Call> call = incoming->accept(Sip::Test::sdpOf(Sip::Test::answerSdp), "Test",
                                                Sip::Test::headerList({Sip::Test::textHeader("X-Extra", "1")}));
    ua.agent.run();
    EXPECT_EQ(call->state(), Call::State::Established);
    EXPECT_EQ(call->inviteState(), Call::InviteState::BeingOffered);
    ASSERT_TRUE(call->theirOffer());
    EXPECT_EQ(text_of(headersOf(*ua.lastResponse("200")).children.get("X-Extra").text), "1");
    ua.agent.advance(std::chrono::milliseconds(2000));
    EXPECT_EQ(ua.agent.sentCount("200"), 2u);
    ua.learnOurTag();
    ASSERT_TRUE(ua.deliver(ua.peer.request("ACK")));
    EXPECT_EQ(call->inviteState(), Call::InviteState::Idle);
    ua.agent.advance(std::chrono::milliseconds(8000));
    EXPECT_EQ(ua.agent.sentCount("200"), 2u);
    // The call ends with its BYE.
    call.reset();
    ua.agent.run();
    EXPECT_EQ(ua.agent.sentCount("BYE"), 1u);
}

TEST(SipIncomingCall, AByeBeforeTheAnswerCancelsOnce)
{
    CallAgent ua;
    IncomingCall* call = ua.invite();
    ASSERT_TRUE(call);
    Sip::Test::Watch<IncomingCall> states(*call, &IncomingCall::notifyStateChanged);
    call->ringing();
    ua.agent.run();
    ua.learnOurTag();
    ASSERT_TRUE(ua.deliver(ua.peer.request("BYE", "Reason: SIP;cause=480;text=\"Gone\"\r\n")));
    EXPECT_EQ(call->state(), State::Cancelled);
    EXPECT_EQ(text_of(call->reason().cause), "480");
    EXPECT_EQ(text_of(call->reason().text), "Gone");
    EXPECT_EQ(ua.responseCodes("INVITE"), (std::vector<std::string>{"180", "487"}));
    EXPECT_EQ(ua.responseCodes("BYE"), std::vector<std::string>{"200"});
    ASSERT_TRUE(ua.deliver(ua.peer.request("BYE")));
    EXPECT_EQ(ua.responseCodes("INVITE"), (std::vector<std::string>{"180", "487"}));
    EXPECT_EQ(ua.responseCodes("BYE"), (std::vector<std::string>{"200", "200"}));
    EXPECT_EQ(states.count, 1);
}

TEST(SipIncomingCall, RejectionsSendTheirCodesWithTheWarningAndReplaceGivenHeaders)
{
    const Sip::Warning warning("Declined by user");
    struct Case
    {
        const char* name;
        void (*decide)(IncomingCall&, const Sip::Warning&);
        std::string code;
        std::string phrase;
        bool extra;
    } cases[] = {
        {"reject",
         [](IncomingCall& c, const Sip::Warning& w) {
             tree allow(qor::stable_string::intern("Allow-List"));
             allow.children.add(qor::stable_string::intern("INVITE"));
             c.reject("603", "Decline", w, Sip::Test::headerList({allow, Sip::Test::textHeader("X-Extra", "1")}));
         },
         "603", "Decline", true},
        {"busy", [](IncomingCall& c, const Sip::Warning& w) { c.rejectBusy(w, {}); }, "486", "Busy Here", false},
        {"not acceptable", [](IncomingCall& c, const Sip::Warning& w) { c.rejectNotAcceptable(w); }, "488",
         "Not Acceptable Here", false},
        {"unavailable", [](IncomingCall& c, const Sip::Warning& w) { c.rejectTemporarilyUnavailable(w); }, "480",
         "Temporarily Unavailable", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallAgent ua;
        IncomingCall* call = ua.invite();
        ASSERT_TRUE(call);
        c.decide(*call, warning);
        ua.agent.run();
        EXPECT_EQ(call->state(), State::Rejected);
        const tree* response = ua.lastResponse(c.code);
        ASSERT_TRUE(response);
        EXPECT_EQ(attribute_of(*response, "phrase"), c.phrase);
        EXPECT_EQ(warningsOf(*response), std::vector<std::string>{"399 Declined by user"});
        const tree& headers = headersOf(*response);
        int allowLists = 0;
        for (const tree& header : headers.children)
            allowLists += text_of(header.name) == "Allow-List";
        EXPECT_EQ(allowLists, 1);
        if (c.extra) {
            EXPECT_EQ(headers.children.get("Allow-List").children.size(), 1);
            EXPECT_EQ(text_of(headers.children.get("X-Extra").text), "1");
        }
    }
}

TEST(SipIncomingCall, RedirectFillsWhatTheTargetLacks)
{
    struct Case
    {
        const char* scheme;
        const char* domain;
        std::string host;
        std::string port;
    } cases[] = {
        {"", "", "example.com", "5070"},
        {"sip", "other.example", "other.example", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        CallAgent ua(Sip::Test::callSettingsWith(&Sip::Settings::Optional::domainPort, qor::string("5070")));
        IncomingCall* call = ua.invite();
        ASSERT_TRUE(call);
        Sip::UriParts target;
        target.scheme = c.scheme;
        target.userName = "carol";
        target.domain = c.domain;
        call->redirect(target);
        ua.agent.run();
        EXPECT_EQ(call->state(), State::Redirected);
        const tree* response = ua.lastResponse("302");
        ASSERT_TRUE(response);
        EXPECT_EQ(headersOf(*response).children.get("Contact-List").children.size(), 1);
        const tree& uri = headersOf(*response).children.get("Contact-List").children.get("Contact").children.get("Uri");
        EXPECT_EQ(attribute_of(uri, "scheme"), "sip");
        EXPECT_EQ(attribute_of(uri, "user"), "carol");
        EXPECT_EQ(attribute_of(uri, "host"), c.host);
        EXPECT_EQ(attribute_of(uri, "port"), c.port);
    }
}

TEST(SipIncomingCall, RingingMayRepeatAndCarriesRemoteControlEvents)
{
    for (bool remoteControl : {false, true}) {
        SCOPED_TRACE(remoteControl);
        CallAgent ua(
            Sip::Test::callSettingsWith(&Sip::Settings::Optional::enableBroadsoftRemoteControl, remoteControl));
        IncomingCall* call = ua.invite();
        ASSERT_TRUE(call);
        call->ringing();
        call->ringing();
        ua.agent.run();
        EXPECT_EQ(ua.agent.sentCount("180"), 2u);
        EXPECT_EQ(call->state(), State::Undecided);
        const tree& events = headersOf(*ua.lastResponse("180")).children.get("Allow-Events-List");
        EXPECT_EQ(events.children.size(), remoteControl ? 2 : 0);
    }
}

TEST(SipIncomingCall, OnlyTheFirstFinalAnswerLeavesAndADecidedCallIsNotAccepted)
{
    CallAgent ua;
    IncomingCall* call = ua.invite();
    ASSERT_TRUE(call);
    call->rejectBusy(Sip::Warning(), {});
    call->rejectTemporarilyUnavailable(Sip::Warning());
    call->ringing();
    EXPECT_FALSE(call->accept(Sip::Test::sdpOf(Sip::Test::answerSdp), "Test", {}));
    ua.agent.run();
    EXPECT_EQ(ua.responseCodes("INVITE"), std::vector<std::string>{"486"});
}

TEST(SipIncomingCall, IgnoreLeavesTheInviteUnanswered)
{
    CallAgent ua;
    IncomingCall* call = ua.invite();
    ASSERT_TRUE(call);
    call->ignore();
    ua.agent.run();
    EXPECT_EQ(call->state(), State::Ignored);
    EXPECT_TRUE(ua.responseCodes("INVITE").empty());
}

TEST(SipIncomingCall, CancelMatchesTheTopViaAndEndsOnlyAnUndecidedCall)
{
    struct Case
    {
        const char* name;
        bool decideFirst;
        int branchShift;
        const char* via;
        std::string cancelAnswer;
        std::vector<std::string> inviteAnswers;
        State state;
        // Every answer in the order sent: the CANCEL's comes before the INVITE's 487 (RFC 3261, section 9.2).
        std::vector<std::string> answers;
    } cases[] = {
        {"undecided", false, 0, nullptr, "200", {"487"}, State::Cancelled, {"200", "487"}},
        {"decided", true, 0, nullptr, "200", {"486"}, State::Rejected, {"486", "200"}},
        {"other branch", false, 7, nullptr, "481", {}, State::Undecided, {"481"}},
        {"other port", false, 0, "192.0.2.5:5070", "481", {}, State::Undecided, {"481"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallAgent ua;
        IncomingCall* call = ua.invite();
        ASSERT_TRUE(call);
        if (c.decideFirst) {
            call->rejectBusy(Sip::Warning(), {});
            ua.agent.run();
        }
        ua.peer.branch += c.branchShift;
        if (c.via)
            ua.peer.via = c.via;
        ASSERT_TRUE(
            ua.deliver(ua.peer.request("CANCEL", "Reason: SIP;cause=200;text=\"Call completed elsewhere\"\r\n")));
        EXPECT_EQ(ua.responseCodes("CANCEL"), std::vector<std::string>{c.cancelAnswer});
        EXPECT_EQ(ua.responseCodes("INVITE"), c.inviteAnswers);
        EXPECT_EQ(ua.responseCodes(), c.answers);
        EXPECT_EQ(call->state(), c.state);
        EXPECT_EQ(Sip::Reason::isCallCompletedElsewhere(call->reason()), c.state == State::Cancelled);
    }
}

TEST(SipIncomingCall, EarlyDialogRequestsGetTheirAnswers)
{
    struct Case
    {
        const char* method;
        std::string extra;
        bool remoteControl;
        std::string code;
        int talks;
    } cases[] = {
        {"INVITE", "", false, "500", 0},
        {"NOTIFY", "Event: talk\r\n", true, "200", 1},
        {"NOTIFY", "Event: Talk\r\n", true, "200", 1},
        {"NOTIFY", "Event: talk\r\n", false, "489", 0},
        {"NOTIFY", "Event: hold\r\n", true, "489", 0},
        {"INFO", "", false, "501", 0},
        {"UPDATE", "", false, "501", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.extra);
        CallAgent ua(
            Sip::Test::callSettingsWith(&Sip::Settings::Optional::enableBroadsoftRemoteControl, c.remoteControl));
        IncomingCall* call = ua.invite();
        ASSERT_TRUE(call);
        Sip::Test::Watch<IncomingCall> talks(*call, &IncomingCall::notifyTalk);
        call->ringing();
        ua.agent.run();
        ua.learnOurTag();
        ASSERT_TRUE(ua.deliver(ua.peer.request(c.method, c.extra)));
        EXPECT_EQ(ua.responseCodes(c.method).back(), c.code);
        EXPECT_EQ(talks.count, c.talks);
        EXPECT_EQ(call->state(), State::Undecided);
        if (c.code == "500") {
            const int seconds =
                std::stoi(attribute_of(headersOf(*ua.lastResponse("500")).children.get("Retry-After"), "seconds"));
            EXPECT_GE(seconds, 1);
            EXPECT_LE(seconds, 9);
        }
    }
}

TEST(SipIncomingCall, ReplacesKeysDesignateTheDialogTheyName)
{
    CallAgent ua;
    IncomingCall* first = ua.invite();
    ASSERT_TRUE(first);
    first->ringing();
    ua.agent.run();
    ua.learnOurTag();
    const std::string ourTag = ua.peer.ourTag;
    struct Case
    {
        std::string replaces;
        bool keyed;
        bool matches;
    } cases[] = {
        {"call-1@192.0.2.5;to-tag=" + ourTag + ";from-tag=bob-tag", true, true},
        {"CALL-1@192.0.2.5;to-tag=" + ourTag + ";from-tag=BOB-TAG", true, true},
        {"call-1@192.0.2.5;to-tag=" + ourTag, false, false},
        {"call-1@192.0.2.5;to-tag=other;from-tag=bob-tag", true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replaces);
        ua.peer = Sip::Test::Peer();
        ua.peer.callId = "replacing-" + std::to_string(++n);
        ua.peer.branch = 100 * n;
        IncomingCall* replacing = ua.invite(Sip::Test::offerSdp, "Replaces: " + c.replaces + "\r\n");
        ASSERT_TRUE(replacing);
        const qor::string key = replacing->replacesKey();
        EXPECT_EQ(!key.empty(), c.keyed);
        EXPECT_EQ(first->replacesMatch(key), c.matches);
        EXPECT_FALSE(replacing->replacesMatch(key));
    }
}

TEST(SipIncomingCall, GoogleVoiceIsTheExactTextTrue)
{
    struct Case
    {
        std::string header;
        bool googleVoice;
    } cases[] = {{"X-GoogleVoice: true\r\n", true}, {"X-GoogleVoice: True\r\n", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        CallAgent ua;
        IncomingCall* call = ua.invite(Sip::Test::offerSdp, c.header);
        ASSERT_TRUE(call);
        EXPECT_EQ(call->isGoogleVoice(), c.googleVoice);
        EXPECT_EQ(call->findSipHeader("X-GoogleVoice") != nullptr, !c.header.empty());
        EXPECT_EQ(call->remoteContact().userName, qor::array_const_ref<char>("bob"));
    }
}

TEST(SipIncomingCall, SdesKeysAreNotUsedOrSentOverAnUnencryptedChannel)
{
    struct Case
    {
        const char* transport;
        std::string port;
    } cases[] = {{"udp", "0"}, {"tcp", "0"}, {"tls", "5000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transport);
        CallAgent ua(Sip::Test::callSettings(c.transport));
        IncomingCall* incoming = ua.invite(Sip::Test::sdesSdp);
        ASSERT_TRUE(incoming);
        ASSERT_TRUE(incoming->offer());
        EXPECT_EQ(text_of(incoming->offer()->description.media[0]->line.port), c.port);
        incoming->sessionProgress(Sip::Test::sdpOf(Sip::Test::sdesSdp));
        qor::auto_ptr<Call> call = incoming->accept(Sip::Test::sdpOf(Sip::Test::sdesSdp), "Test", {});
        ua.agent.run();
        for (const char* code : {"183", "200"}) {
            SCOPED_TRACE(code);
            qor::sdp::session_description sent;
            ASSERT_TRUE(qor::sdp::parse(sent, ua.lastResponse(code)->children.get("Body").text));
            EXPECT_EQ(text_of(sent.media[0]->line.port), c.port == "0" ? "0" : "5000");
        }
        ASSERT_TRUE(call->theirOffer());
        EXPECT_EQ(text_of(call->theirOffer()->media[0]->line.port), c.port);
    }
}
} // namespace
