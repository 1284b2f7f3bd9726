// Outgoing calls over the standard transport against real user agent servers on 127.0.0.1: SIPp scenarios, and
// baresip registered behind kamailio as a record-routing proxy.
#include "Sip_TestPeerAgent.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "sipua/Sip_Call.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace
{
using Sip::Call;
using Sip::Test::PeerAgent;

// Port 40000 is also what the `offeringUas` scenario looks for in the body of our ACK, so the two
// have to change together.
const char ourOffer[] = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                        "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

// A parse failure is recorded but the description is still returned, because an ASSERT cannot
// leave a function that returns a value.
qor::sdp::session_description description(const std::string& text)
{
    qor::sdp::session_description out;
    EXPECT_TRUE(qor::sdp::parse(out, qor::array_const_ref<char>(text.data(), int32_t(text.size())))) << text;
    return out;
}

// The head of the UAS's answer that makes or keeps the dialog.
const std::string answerHead = "[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
                               "[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:uas@127.0.0.1:[local_port]>\n";
// The head of an answer inside the dialog, whose To has the tag already.
const std::string inDialogHead =
    "[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:uas@127.0.0.1:[local_port]>\n";
// Starts with the last two headers and the blank line, so it can be put straight after a head,
// which has no blank line of its own. SIPp fills in [len] when it sends. The scenario constants
// below are built from these strings during static initialisation, so the strings must stay above
// them.
const std::string sdpBody = "Content-Type: application/sdp\nContent-Length: [len]\n\nv=0\n"
                            "o=uas 1 1 IN IP[local_ip_type] [local_ip]\ns=-\nc=IN IP[media_ip_type] [media_ip]\n"
                            "t=0 0\nm=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"uas\">\n" + steps + "</scenario>\n";
}

// Without a body the message is closed by a zero Content-Length and a blank line. The CDATA
// section lets the "<" and ">" around SIP addresses stand unescaped in the XML.
std::string send(const std::string& statusLine, const std::string& head, const std::string& body = "")
{
    return "<send><![CDATA[\n\n" + statusLine + "\n" + head + (body.empty() ? "Content-Length: 0\n\n" : body) +
           "]]></send>\n";
}

// The 200 with the body, its ACK, and our BYE answered.
std::string answeredThenEnded(const std::string& body = sdpBody)
{
    // The final 200 uses `inDialogHead` because the To of the BYE carries the tag already. Adding
    // another one would break the match with the dialog.
    return send("SIP/2.0 200 OK", answerHead, body) + "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" +
           send("SIP/2.0 200 OK", inDialogHead);
}

// Each INVITE is a call of its own to SIPp: the user of its Request-URI with "x" added is where the 302 sends the
// next one, and the INVITE for `answered` gets the 200.
std::string redirectingUas(const std::string& answered)
{
    // The first expression stores the user and fails the SIPp call if there is none. The second
    // has no such check, since not matching is the normal case: it sets `final` only for the user
    // to be answered, and the branch below tests that. With `answered` as "bobxxx", the INVITEs
    // for bob, bobx and bobxx get a 302 and the fourth gets the 200. SIPp rejects variables that
    // are set but never used, hence the Reference to `all`.
    return scenario("<recv request=\"INVITE\">\n<action><ereg regexp=\"INVITE sip:([a-z]+)@\" search_in=\"msg\" "
                    "check_it=\"true\" assign_to=\"all,user\"/><ereg regexp=\"INVITE sip:" +
                    answered + "@\" search_in=\"msg\" assign_to=\"final\"/></action>\n</recv>\n" +
                    "<nop test=\"final\" next=\"answer\"/>\n" +
                    send("SIP/2.0 302 Moved Temporarily",
                         "[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n"
                         "[last_CSeq:]\nContact: <sip:[$user]x@127.0.0.1:[local_port]>\n") +
                    "<recv request=\"ACK\" next=\"end\"/>\n<label id=\"answer\"/>\n" + answeredThenEnded() +
                    "<label id=\"end\"/>\n<Reference variables=\"all\"/>\n");
}

// The first INVITE gets "500" with Retry-After 1, the one sent again the 200.
const std::string retryAfterUas = scenario(
    "<Global variables=\"invites\"/>\n<recv request=\"INVITE\">\n<action><add assign_to=\"invites\" value=\"1\"/>"
    "<test assign_to=\"again\" variable=\"invites\" compare=\"greater_than\" value=\"1\"/></action>\n</recv>\n"
    "<nop test=\"again\" next=\"answer\"/>\n" +
    send("SIP/2.0 500 Server Busy",
         "[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n"
         "Retry-After: 1\n") +
    "<recv request=\"ACK\" next=\"end\"/>\n<label id=\"answer\"/>\n" + answeredThenEnded() + "<label id=\"end\"/>\n");

// Our INVITE has no offer: the 200 carries theirs, and our answer must come in the ACK.
const std::string offeringUas =
    scenario("<recv request=\"INVITE\"/>\n" + send("SIP/2.0 200 OK", answerHead, sdpBody) +
             "<recv request=\"ACK\">\n<action><ereg regexp=\"m=audio 40000\" search_in=\"body\" check_it=\"true\" "
             "assign_to=\"answer\"/></action>\n</recv>\n<recv request=\"BYE\"/>\n" +
             send("SIP/2.0 200 OK", inDialogHead) + "<Reference variables=\"answer\"/>\n");

// Our re-INVITE gets 491, the next one 200.
const std::string glareUas = scenario(
    "<recv request=\"INVITE\"/>\n" + send("SIP/2.0 200 OK", answerHead, sdpBody) +
    "<recv request=\"ACK\"/>\n<recv request=\"INVITE\"/>\n" + send("SIP/2.0 491 Request Pending", inDialogHead) +
    "<recv request=\"ACK\"/>\n<recv request=\"INVITE\"/>\n" + send("SIP/2.0 200 OK", inDialogHead, sdpBody) +
    "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" + send("SIP/2.0 200 OK", inDialogHead));

// A call from alice to bob through the agent routed to the peer.
struct PeerCall
{
    // `before` readies the agent before the INVITE leaves.
    PeerCall(uint16_t port, const char* offer = ourOffer, const std::function<void(PeerAgent&)>& before = {})
        : side(Sip::Test::peerSettings(port, "unused"))
    {
        // Has to run before the Call is constructed below, because constructing it starts the
        // INVITE.
        if (before)
            before(side);
        qor::auto_ptr<Call::Parameters> parameters(new Call::Parameters);
        parameters->target.scheme = "sip";
        parameters->target.userName = "bob";
        parameters->target.domain = "example.com";
        // A null `offer` leaves the parameters without a description, so the INVITE goes out
        // without SDP and the other side has to make the offer.
        if (offer)
            parameters->offer.reset(new qor::sdp::session_description(description(offer)));
        call.reset(new Call(*side.agent, std::move(parameters), "Peer", Call::Referral()));
    }
    bool awaitState(Call::State state)
    {
        // Runs the real message loop for at most 10 s and compares with exactly this state. A call
        // that ends in another state therefore uses up the whole time before false is returned.
        return qor::message_loop::run_until([&] { return call->state() == state; }, 10000);
    }
    void hangUp()
    {
        // The state changes at once, without waiting for the BYE to be answered. The caller has to
        // keep the message loop running afterwards so that the BYE can complete.
        call->terminate();
        EXPECT_EQ(call->state(), Call::State::Terminated);
    }
    std::string errorText() const { return Sip::Test::errorText(call->error()); }

    // Built before `call`, which uses its agent, and therefore destroyed after it.
    PeerAgent side;
    qor::auto_ptr<Call> call;
};

// The UAS on the scenario for that many calls, the call made to it, and `body` run; SIPp must end passed.
void againstSipp(const std::string& xml, int calls, const char* offer, const std::function<void(PeerCall&)>& body)
{
    // Declared first so that the folder with the scenario and the error log outlives the SIPp
    // process.
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer uas(qor::test::sipp_scenario(folder, "uas", xml, calls));
    QOR_START_PEER(uas);
    PeerCall c(uas.port(), offer);
    // An ASSERT that fails inside `body` leaves only the lambda, so the wait for SIPp below still
    // takes place.
    body(c);
    // Our side keeps running (its BYE, the ACKs of failures) until SIPp has ended.
    for (int i = 0; i < 500 && uas.wait_exit(std::chrono::milliseconds(0)) == -1; ++i)
        qor::message_loop::run_for(20);
    // SIPp exits with 0 only if its calls succeeded, so this also verifies the checks written into
    // the scenario.
    EXPECT_EQ(uas.wait_exit(std::chrono::seconds(10)), 0) << uas.output() << folder.read("uas-errors.log");
}

TEST(SipCallPeers, RedirectionsAreFollowedUpToThreeAgainstSipp)
{
    // Four SIPp calls are needed: three that redirect and the one for bobxxx that is answered.
    againstSipp(redirectingUas("bobxxx"), 4, ourOffer, [](PeerCall& c) {
        ASSERT_TRUE(c.awaitState(Call::State::Established)) << c.errorText();
        ASSERT_NE(c.call->theirAnswer(), nullptr);
        c.hangUp();
    });
    // No INVITE ever reaches a user called "never", so all four get a 302. The first three are
    // followed and the fourth ends the call with an error. Four is thus the exact number of
    // INVITEs SIPp must see.
    againstSipp(redirectingUas("never"), 4, ourOffer, [](PeerCall& c) {
        ASSERT_TRUE(c.awaitState(Call::State::Error));
        EXPECT_EQ(c.errorText(), "SIP 5 Too many redirections.");
    });
}

TEST(SipCallPeers, A500WithRetryAfterIsFollowedByTheInviteAgainAgainstSipp)
{
    // Two SIPp calls, because the repeated INVITE counts as a new one. The scenario's counter is
    // global for that reason: it is 1 for the first INVITE, which gets the 500, and 2 for the
    // next, which is answered.
    againstSipp(retryAfterUas, 2, ourOffer, [](PeerCall& c) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(c.awaitState(Call::State::Established)) << c.errorText();
        // Allows 100 ms less than the Retry-After of 1 s, because the clock is started only after
        // the call has been constructed.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
        c.hangUp();
    });
}

TEST(SipCallPeers, TheirOfferInThe2xxIsAnsweredInTheAckAgainstSipp)
{
    againstSipp(offeringUas, 1, nullptr, [](PeerCall& c) {
        // Their offer arrives in the 200, and the call then waits for us: it becomes established
        // only after `acceptTheirOffer` has supplied the answer for the ACK.
        ASSERT_TRUE(qor::message_loop::run_until([&] { return c.call->theirOffer() != nullptr; }, 10000));
        EXPECT_EQ(c.call->inviteState(), Call::InviteState::ForcingTheirOffer);
        c.call->acceptTheirOffer(description(ourOffer));
        ASSERT_TRUE(c.awaitState(Call::State::Established)) << c.errorText();
        c.hangUp();
    });
}

TEST(SipCallPeers, OurReinviteAnswered491IsFollowedByAnotherAgainstSipp)
{
    // One SIPp call is enough, since the re-INVITEs belong to the same dialog.
    againstSipp(glareUas, 1, ourOffer, [](PeerCall& c) {
        ASSERT_TRUE(c.awaitState(Call::State::Established)) << c.errorText();
        std::vector<std::string> codes;
        for (int i = 0; i < 2; ++i) {
            // Has to hold again after the 491: a refused re-INVITE must not block the next offer.
            // The second offer is made by this loop.
            ASSERT_TRUE(c.call->canMakeOffer());
            bool answered = false;
            // The callback fires for the refusal as well as for the success, so the status code
            // has to be read to tell them apart.
            c.call->makeOffer(description(ourOffer), [&answered] { answered = true; });
            ASSERT_TRUE(qor::message_loop::run_until([&] { return answered; }, 10000));
            codes.push_back(Sip::Test::text_of(c.call->reinviteResponseStatusLine().code));
        }
        EXPECT_EQ(codes, (std::vector<std::string>{"491", "200"}));
        // The first offer ended in a 491 without a description, yet the call is still up and has
        // an answer from them at the end.
        EXPECT_NE(c.call->theirAnswer(), nullptr);
        EXPECT_EQ(c.call->state(), Call::State::Established);
        c.hangUp();
    });
}

TEST(SipCallPeers, BaresipBehindTheRecordRoutingProxyAnswersHoldsAndHangsUp)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer kamailio(qor::test::kamailio_peer(folder));
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    // Written before the start below, because kamailio reads its configuration when it starts.
    ASSERT_TRUE(qor::test::write_kamailio_record_route_config(folder, kamailio));
    QOR_START_PEER(kamailio);
    // With regint=0 baresip does not register by itself. The test registers bob instead, with the
    // port baresip listens on.
    qor::test::baresip_peer baresip({.account = "<sip:bob@127.0.0.1>;regint=0"});
    ASSERT_TRUE(baresip.folder.valid());
    QOR_START_PEER(baresip.program);
    ASSERT_TRUE(baresip.connect_control());

    std::vector<std::string> registered;
    // The registration runs inside the constructor, ahead of the INVITE, so the proxy already
    // knows where bob is when the call comes in. Its result can be checked only afterwards, when
    // the call has already been started.
    PeerCall c(kamailio.port(), ourOffer,
               [&](PeerAgent& side) { registered = Sip::Test::registerBobAt(side, baresip.sip_port()); });
    ASSERT_EQ(registered, std::vector<std::string>{"200"}) << kamailio.output();
    ASSERT_TRUE(c.awaitState(Call::State::Established)) << c.errorText() << baresip.program.output();
    ASSERT_NE(c.call->theirAnswer(), nullptr);
    // Asks baresip itself, so that the call is known to be established at the far end and not just
    // in our own state.
    EXPECT_FALSE(baresip.event("CALL_ESTABLISHED").empty());

    qor::sdp::session_description hold = description(ourOffer);
    // We go on sending but no longer want to receive, so the matching answer is recvonly, as
    // checked below.
    hold.media[0]->attributes.direction = qor::sdp::direction_kind::sendonly;
    bool answered = false;
    c.call->makeOffer(hold, [&answered] { answered = true; });
    ASSERT_TRUE(qor::message_loop::run_until([&] { return answered; }, 10000)) << baresip.program.output();
    EXPECT_EQ(Sip::Test::text_of(c.call->reinviteResponseStatusLine().code), "200");
    ASSERT_NE(c.call->theirAnswer(), nullptr);
    // Guards the access to the first media entry on the next line.
    ASSERT_EQ(c.call->theirAnswer()->media.size(), 1);
    EXPECT_EQ(c.call->theirAnswer()->media[0]->attributes.direction, qor::sdp::direction_kind::recvonly);

    c.call->terminate();
    std::string closed;
    // Up to 500 rounds of about 21 ms. Most of each round goes to our message loop, which has to
    // send the BYE, and the wait for the event is kept to 1 ms so that it does not hold the loop
    // up.
    for (int i = 0; i < 500 && closed.empty(); ++i) {
        qor::message_loop::run_for(20);
        closed = baresip.event("CALL_CLOSED", std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(closed.empty()) << baresip.program.output();
    EXPECT_EQ(c.call->state(), Call::State::Terminated);
}
} // namespace
