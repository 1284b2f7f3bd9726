/*
 * Checks how one outgoing SIP call behaves by playing its far end over a test agent with a
 * controllable clock. A fixture builds the agent, places the call and registers observers. Its
 * helpers then feed in responses to what the call sent, or requests from the peer inside the
 * dialog, and run the agent so that the call reacts and the observers are told. The tests read the
 * outcome from the call's state, from the list of messages the agent has sent and, for some, from
 * the recorded log entries. In-dialog requests borrow the Call-ID and tag of the call, so they
 * need a dialog to exist first.
 */
#include "Sip_TestAgent.h"
#include "qor_test_incidents.h"

#include "sipua/Sip_Call.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace
{
using Sip::Call;
using Sip::Settings;
using Sip::Test::Agent;
using Sip::Test::attribute_of;
using Sip::Test::text_of;
using tree = qor::xml::tree;
using namespace std::chrono_literals;

// Our session, told apart from the peer's by its address and by port 4000. Several tests compare a
// sent body with this text character for character, after description() has parsed it and the call
// has written it out again. So its lines must stay in the order and form in which the library
// writes them.
const char audioSdp[] = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
                        "m=audio 4000 RTP/AVP 0\r\n";
// The peer's session, used both as its answer to our offers and as an offer of its own.
const char peerSdp[] = "v=0\r\no=- 2 2 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
                       "m=audio 5000 RTP/AVP 0\r\n";
// Differs from audioSdp in the RTP/SAVP profile and the one crypto attribute, which together make
// its media line a secure stream.
const char secureSdp[] = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
                         "m=audio 4000 RTP/SAVP 0\r\n"
                         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n";

// Text that does not parse marks the running test as failed, but the function still returns, so a
// caller goes on with whatever the parser left in the result.
qor::sdp::session_description description(const char* text)
{
    qor::sdp::session_description out;
    EXPECT_TRUE(qor::sdp::parse(out, qor::array_const_ref<char>(text)));
    return out;
}

qor::auto_ptr<Settings> callSettings(bool Settings::Optional::*option = nullptr, const char* transport = "udp")
{
    qor::auto_ptr<Settings> settings = Sip::Test::aliceSettings();
    Sip::RouteSet::append(settings->routeSet, Sip::Test::addressOf("192.0.2.10:5060"), transport, 0);
    if (option)
        settings->optional.*option = true;
    return settings;
}

// A null offer leaves parameters->offer empty. The call then sends its INVITE without a body, and
// the peer has to make the offer.
qor::auto_ptr<Call::Parameters> parametersTo(const char* user, const char* domain, const char* offer = audioSdp)
{
    qor::auto_ptr<Call::Parameters> parameters(new Call::Parameters);
    parameters->target.scheme = "sip";
    parameters->target.userName = user;
    parameters->target.domain = domain;
    if (offer)
        parameters->offer.reset(new qor::sdp::session_description(description(offer)));
    return parameters;
}

// Counts entries, not occurrences: each comparison adds 0 or 1, so an entry holding the text twice
// still counts once.
int countContaining(const qor_test::incident_recorder& recorder, const std::string& text)
{
    int n = 0;
    for (const qor_test::logged_entry& entry : recorder.entries())
        n += entry.message.find(text) != std::string::npos;
    return n;
}

tree header(const char* name, const char* text)
{
    return tree(qor::stable_string::intern(name), qor::stable_string::intern(text));
}

// The reference points into the given message, which must therefore outlive its use.
const tree& headersOf(const tree& message)
{
    return message.children.get("Headers");
}

// The call under test, the test playing its phone user agent: observers registered again in each callback.
struct Fixture
{
    // The offer argument counts only when no parameters are given; ready-made parameters bring
    // their own. The observers are registered before the agent first runs, so that a change made
    // during that run is seen too.
    explicit Fixture(qor::auto_ptr<Settings> settings = callSettings(), const char* offer = audioSdp,
                     qor::auto_ptr<Call::Parameters> parameters = {})
        : agent(std::move(settings))
    {
        // Moving from the argument is fine here because the parameters are replaced or used
        // exactly once, by the call built next.
        if (!parameters)
            parameters = parametersTo("bob", "example.com", offer);
        call.reset(new Call(*agent, std::move(parameters), "Test", Call::Referral()));
        watchState();
        watchTheirOffer();
        agent.run();
    }

    // A registration is good for one notification, so the callback registers itself again unless
    // rearm is off. It stores the state at the time it runs, not at the time of the change: two
    // changes before one run leave one entry, holding the later state. The callback keeps a
    // pointer to this fixture, so the fixture must stay where it was built.
    void watchState()
    {
        call->notifyStateChanged([this] {
            states.push_back(text_of(Call::stateName(call->state())));
            if (rearm)
                watchState();
        });
    }
    // Registers again whatever rearm says, so theirOfferChanges counts each notification for as
    // long as the call lives.
    void watchTheirOffer()
    {
        call->notifyTheirOfferChanged([this] {
            ++theirOfferChanges;
            watchTheirOffer();
        });
    }

    // The peer answers the last INVITE (or `method`), with an SDP body when given one.
    void answer(const char* code, const char* body = nullptr, bool contact = true, const char* method = "INVITE",
                const std::function<void(tree&)>& change = {})
    {
        // An assertion that fails in a helper leaves the helper, not the test that called it. If
        // there is no request of that method to answer, the agent is not run and the test goes on
        // to its own checks.
        ASSERT_TRUE(agent.answer(method, code, "Phrase", [&](tree& response) {
            // The tag must be the one peerRequest() puts in its From header, or the peer's later
            // requests would not match the dialog made here. Without a contact the response lacks
            // the header a redirection needs for its new target.
            Sip::Test::answeredBy(response, "bob-tag", contact ? "192.0.2.5" : nullptr);
            if (body) {
                response["Headers"]["Content-Type"].attributes["type"] = qor::array_const_ref<char>("application/sdp");
                response["Body"].text = qor::array_const_ref<char>(body);
            }
            // Runs last, so that a test can add to or overwrite anything set above.
            if (change)
                change(response);
        }));
        agent.run();
    }
    // The seconds are handed on as text, which lets a test send values such as -1 that a number
    // type might not allow.
    void answerWithRetryAfter(const char* seconds, const char* method = "INVITE")
    {
        answer("500", nullptr, true, method, [seconds](tree& response) {
            response["Headers"]["Retry-After"].attributes["seconds"] = qor::array_const_ref<char>(seconds);
        });
    }
    // The check makes sure later steps start from an established call. As it sits in a helper, its
    // failure is reported but does not stop the test.
    void establish()
    {
        answer("200", peerSdp);
        ASSERT_EQ(call->state(), Call::State::Established);
    }

    // Read from the first INVITE, so at least one must have been sent. A dialog keeps its tags, so
    // a later re-INVITE of ours does not change the answer.
    std::string localTag() const
    {
        return attribute_of(headersOf(*agent.sentWith("INVITE").front()).children.get("From").children.get("Params"),
                            "tag");
    }
    // A request of the peer in the call's dialog, with an SDP body when given one.
    void peerRequest(const std::string& method, const char* body = nullptr, const char* transport = nullptr,
                     const char* contentType = "application/sdp")
    {
        // The counter rises for each request, an ACK included, which keeps the Via branch unique
        // and makes each one a new transaction. Starting from 100, an INVITE takes 101; its ACK
        // uses up 102 for the branch but is written as "101 ACK"; the next request is 103. The
        // Call-ID comes from the call, which has none before a dialog exists.
        const std::string cseq = std::to_string(++peerCSeq) + " " + method;
        std::string text = method + " sip:alice@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.5:5060;branch=z9hG4bK-p" +
                           std::to_string(peerCSeq) + "\r\nMax-Forwards: 70\r\nFrom: <" + peerFrom +
                           ">;tag=bob-tag\r\nTo: "
                           "<sip:alice@example.com>;tag=" +
                           localTag() + "\r\nCall-ID: " + text_of(call->callId()) +
                           "\r\nCSeq: " + (method == "ACK" ? std::to_string(ackCSeq) + " ACK" : cseq) +
                           "\r\nContact: <sip:bob@192.0.2.6:5060>\r\n";
        // An ACK repeats the CSeq number of its INVITE. The number moves with each INVITE played,
        // one that gets refused included, so a test that wants to acknowledge an earlier one sets
        // ackCSeq by hand.
        if (method == "INVITE")
            ackCSeq = peerCSeq;
        const std::string content = body ? body : "";
        if (body)
            text += std::string("Content-Type: ") + contentType + "\r\n";
        text += "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n" + content;
        qor::auto_ptr<tree> request = Sip::Test::parseMessage(text);
        ASSERT_TRUE(request) << text;
        // The Via line says UDP in each request, so another transport is set on the parsed message
        // instead. Null leaves the attribute as parsing left it.
        if (transport)
            request->attributes["transport"] = qor::array_const_ref<char>(transport);
        agent.deliverRequest(std::move(request));
        agent.run();
    }
    // The codes of the final responses sent to the peer's requests, oldest first.
    std::vector<std::string> responseCodes() const
    {
        // Provisional responses are told by the first digit of their code. A request still waiting
        // for our decision thus adds nothing, and tests use the length of the list to tell whether
        // a request has been answered.
        std::vector<std::string> out;
        for (const auto& sent : agent.sent()) {
            if (text_of(sent.tree->name) == "Response" && attribute_of(*sent.tree, "code")[0] != '1')
                out.push_back(attribute_of(*sent.tree, "code"));
        }
        return out;
    }
    std::string firstError() const { return Sip::Test::errorText(call->error()); }

    // Declared before the call, so it is destroyed after it: a call being destroyed still has its
    // agent to send through.
    Agent agent;
    qor::auto_ptr<Call> call;
    std::vector<std::string> states;
    int theirOfferChanges = 0;
    // Turned off, it stops the next callback from registering again; the registration already made
    // still fires once.
    bool rearm = true;
    // A test changes this to let the peer show another identity in the same dialog; the tag stays
    // the same.
    std::string peerFrom = "sip:bob@example.com";
    int peerCSeq = 100;
    int ackCSeq = 0;
};

// Within example.com the configured route is the next hop, while a call to another domain goes to
// that domain itself, or first asks DNS when NAPTR is enabled. Early session updates show in two
// places at once: UPDATE among the allowed methods and 100rel among the supported extensions.
TEST(SipCall, TheInviteCarriesTheTargetTheOfferAndOnlyNewExtraHeaders)
{
    struct Case
    {
        bool early;
        const char* domain;
        bool naptr;
        std::string host;
        std::string transport;
    } cases[] = {
        {false, "example.com", false, "192.0.2.10", "udp"},
        {true, "example.com", false, "192.0.2.10", "udp"},
        {false, "other.example", false, "other.example", "udp"},
        {false, "other.example", true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain + std::string(c.early ? " early" : "") + (c.naptr ? " naptr" : ""));
        qor::auto_ptr<Settings> settings = callSettings();
        settings->optional.enableEarlySessionUpdates = c.early;
        settings->optional.enableDnsNaptrForInterdomainCalls = c.naptr;
        qor::auto_ptr<Call::Parameters> parameters = parametersTo("bob", c.domain);
        parameters->extraHeaders.add(header("Subject", "Lunch"));
        // The call sets this header itself, so the extra one must be dropped: 70 stays and 5 does
        // not appear. Subject has no such rival and goes through.
        parameters->extraHeaders.add(header("Max-Forwards", "5"));
        Fixture f(std::move(settings), audioSdp, std::move(parameters));
        if (c.naptr) {
            // Without a transport the next hop waits for the target's NAPTR records.
            EXPECT_EQ(f.agent.sentCount("INVITE"), 0u);
            EXPECT_EQ(f.agent.communicator.queries.size(), 1u);
            continue;
        }
        ASSERT_EQ(f.agent.sentCount("INVITE"), 1u);
        const tree& invite = *f.agent.lastSent("INVITE");
        const tree& headers = headersOf(invite);
        EXPECT_EQ(attribute_of(invite, "uri"), "sip:bob@" + std::string(c.domain));
        EXPECT_EQ(attribute_of(invite, "host"), c.host);
        EXPECT_EQ(attribute_of(invite, "transport"), c.transport);
        EXPECT_EQ(attribute_of(headers.children.get("To").children.get("Uri"), "user"), "bob");
        EXPECT_EQ(headers.children.get("Allow-List").children.find_next("UPDATE", -1) >= 0, c.early);
        EXPECT_EQ(headers.children.get("Supported-List").children.find_next("100rel", -1) >= 0, c.early);
        EXPECT_EQ(attribute_of(headers.children.get("Content-Type"), "type"), "application/sdp");
        EXPECT_EQ(text_of(invite.children.get("Body").text), audioSdp);
        EXPECT_EQ(text_of(headers.children.get("Subject").text), "Lunch");
        EXPECT_EQ(text_of(headers.children.get("Max-Forwards").text), "70");
        // The inner search finds the first Max-Forwards, and the outer one goes on from there; -1
        // means there is no second. The line above has already shown that the first exists.
        EXPECT_EQ(headers.children.find_next("Max-Forwards", headers.children.find_next("Max-Forwards", -1)), -1);
        EXPECT_EQ(f.call->state(), Call::State::Trying);
        // The Call-ID stays empty to users of the call until a dialog exists, although the INVITE
        // on the wire has one.
        EXPECT_TRUE(f.call->callId().empty());
    }
}

// A refusal either has a state of its own, as busy and alternative service do, or becomes a
// general error that keeps the status line. In each case there is one notification and no second
// INVITE. The 302 fails here only because it brings no Contact to follow.
TEST(SipCall, FinalAnswersGiveTheirStates)
{
    struct Case
    {
        const char* code;
        Call::State state;
        std::string error;
        bool contact = true;
    } cases[] = {
        {"486", Call::State::CalledPartyBusy, "<none>"},
        {"600", Call::State::CalledPartyBusy, "<none>"},
        // The server's refusal, not a challenge left unmet: a failure that keeps its code.
        {"403", Call::State::Error, "SIP-CALL 0 SIP/2.0 403 Phrase\n"},
        {"380", Call::State::RedirectedToAlternativeService, "<none>"},
        {"480", Call::State::Error, "SIP-CALL 0 SIP/2.0 480 Phrase\n"},
        {"302", Call::State::Error, "SIP 5 Missing Contact header.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Fixture f;
        f.answer(c.code, nullptr, c.contact);
        EXPECT_EQ(f.call->state(), c.state);
        // Only the beginning is compared, since the error text may go on after the status line.
        EXPECT_EQ(f.firstError().substr(0, c.error.size()), c.error);
        EXPECT_EQ(text_of(f.call->inviteResponseStatusLine().code), c.code);
        EXPECT_EQ(f.states, std::vector<std::string>{text_of(Call::stateName(c.state))});
        EXPECT_EQ(f.agent.sentCount("INVITE"), 1u);
    }
}

// A 181 is recorded but leaves the call Trying and tells no observer. Each 180 notifies, even when
// the call is ringing already, hence two equal entries.
TEST(SipCall, ProvisionalAnswersRingAndKeepTheirHeaders)
{
    Fixture f;
    f.answer("181", nullptr, true, "INVITE",
             [](tree& response) { response["Headers"]["Subject"].text = qor::array_const_ref<char>("forwarded"); });
    EXPECT_EQ(f.call->state(), Call::State::Trying);
    EXPECT_EQ(text_of(f.call->inviteResponseStatusLine().code), "181");
    ASSERT_NE(f.call->findSipHeader("Subject"), nullptr);
    EXPECT_EQ(text_of(f.call->findSipHeader("Subject")->text), "forwarded");
    f.answer("180");
    f.answer("180");
    EXPECT_EQ(f.states, (std::vector<std::string>{"Ringing", "Ringing"}));
    // A plain provisional response makes no dialog for the call, so there is still no Call-ID to
    // show.
    EXPECT_TRUE(f.call->callId().empty());
    // A saved header is replaced by a received one of its name in any case.
    f.answer("183", nullptr, true, "INVITE",
             [](tree& response) { response["Headers"]["subject"].text = qor::array_const_ref<char>("again"); });
    // Replacing ignores case, but the lookup goes by the name as last received: after "subject"
    // arrives, "Subject" finds nothing.
    EXPECT_EQ(f.call->findSipHeader("Subject"), nullptr);
    EXPECT_EQ(text_of(f.call->findSipHeader("subject")->text), "again");
}

TEST(SipCall, AnObserverHearsOnceAndOnlyWhileRegistered)
{
    Fixture f;
    // Ringing then Established before the observer runs: one notification, which reads the newest state.
    const auto byBob = [](tree& r) { Sip::Test::answeredBy(r, "bob-tag", "192.0.2.5"); };
    // Both responses go straight to the agent, because the fixture's answer() would run it after
    // each and so give two notifications.
    ASSERT_TRUE(f.agent.answer("INVITE", "183", "Session Progress", byBob));
    ASSERT_TRUE(f.agent.answer("INVITE", "200", "OK", [&byBob](tree& r) {
        byBob(r);
        r["Headers"]["Content-Type"].attributes["type"] = qor::array_const_ref<char>("application/sdp");
        r["Body"].text = qor::array_const_ref<char>(peerSdp);
    }));
    f.agent.run();
    EXPECT_EQ(f.states, std::vector<std::string>{"Established"});

    Fixture g;
    // Set after the constructor has registered once, so exactly one callback is still due: the 180
    // uses it up and the 486 goes unheard, though the state changes all the same.
    g.rearm = false;
    g.answer("180");
    g.answer("486");
    EXPECT_EQ(g.states, std::vector<std::string>{"Ringing"});
    EXPECT_EQ(g.call->state(), Call::State::CalledPartyBusy);
}

// Whichever response brought the peer's SDP, the 2xx completes the call, so a 200 without a body
// is enough after a 183 with one. Without a readable answer the 2xx is still acknowledged, as it
// must be, and a BYE then ends the session the peer believes it has. The error text shows the body
// with its carriage returns removed.
TEST(SipCall, The2xxAnswerEstablishesOrFailsTheCall)
{
    struct Case
    {
        const char* name;
        const char* provisionalBody;
        const char* finalBody;
        std::string error;
    } cases[] = {
        {"answer in 200", nullptr, peerSdp, "<none>"},
        {"answer in 183", peerSdp, nullptr, "<none>"},
        {"no answer", nullptr, nullptr, "SIP 1 Their answer is missing SDP body."},
        {"ill-formed", nullptr, "v=0\r\nbroken\r\n", "SIP 1 Their answer contains ill-formed SDP body:\nv=0\nbroken\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.answer("183", c.provisionalBody);
        f.answer("200", c.finalBody);
        const bool good = c.error == "<none>";
        EXPECT_EQ(f.call->state(), good ? Call::State::Established : Call::State::Error);
        EXPECT_EQ(f.firstError(), c.error);
        EXPECT_EQ(f.agent.sentCount("ACK"), 1u);
        EXPECT_EQ(f.agent.sentCount("BYE"), good ? 0u : 1u);
        // A failed call gives up its dialog, so the Call-ID is empty again.
        EXPECT_EQ(f.call->callId().empty(), !good);
        if (good) {
            ASSERT_NE(f.call->theirAnswer(), nullptr);
            EXPECT_EQ(f.call->inviteState(), Call::InviteState::Idle);
            EXPECT_EQ(text_of(f.call->callId()),
                      text_of(headersOf(*f.agent.lastSent("INVITE")).children.get("Call-ID").text));
        }
    }
}

TEST(SipCall, RedirectionsAreFollowedUpToThree)
{
    // Early updates are switched on so that their absence from the redirected INVITEs below means
    // something: the first INVITE offers them, the ones that follow a redirection do not.
    qor::auto_ptr<Settings> settings = callSettings(&Settings::Optional::enableEarlySessionUpdates);
    Fixture f(std::move(settings));
    for (int i = 0; i < 3; ++i)
        f.answer("302");
    const std::vector<const tree*> invites = f.agent.sentWith("INVITE");
    // The first INVITE plus one for each of three redirections. The fourth 302 reaches the limit
    // and sends nothing more.
    ASSERT_EQ(invites.size(), 4u);
    EXPECT_EQ(f.call->state(), Call::State::Trying);
    for (size_t i = 1; i < invites.size(); ++i) {
        EXPECT_EQ(attribute_of(*invites[i], "uri"), "sip:bob@192.0.2.5:5060");
        EXPECT_EQ(headersOf(*invites[i]).children.get("Allow-List").children.find_next("UPDATE", -1), -1);
        EXPECT_EQ(headersOf(*invites[i]).children.get("Supported-List").children.find_next("100rel", -1), -1);
    }
    f.answer("302");
    EXPECT_EQ(f.agent.sentCount("INVITE"), 4u);
    EXPECT_EQ(f.call->state(), Call::State::Error);
    EXPECT_EQ(f.firstError(), "SIP 5 Too many redirections.");
}

// A delay of 0 to 30 seconds is waited out; 31 and -1 are outside that range and fail the call at
// once with the 500 as its error.
TEST(SipCall, A500WithRetryAfterSendsTheInviteAgainAtMostThreeTimes)
{
    struct Case
    {
        const char* seconds;
        int64_t after;
    } cases[] = {{"30", 30000}, {"0", 0}, {"31", -1}, {"-1", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        Fixture f;
        f.answerWithRetryAfter(c.seconds);
        if (c.after < 0) {
            EXPECT_EQ(f.call->state(), Call::State::Error);
            EXPECT_EQ(f.firstError().substr(0, 24), "SIP-CALL 0 SIP/2.0 500 P");
            continue;
        }
        // The wait is measured from the newest message sent once the 500 has been handled.
        const int64_t answeredAt = f.agent.sent().back().at_ms;
        if (c.after > 0) {
            // Stops one millisecond short of the delay, at 29999 ms for 30 seconds, to show that
            // nothing goes out early; the next millisecond must bring the INVITE. For a delay of 0
            // this step is skipped and the two times must be equal.
            f.agent.advance(std::chrono::milliseconds(c.after - 1));
            f.agent.run();
            EXPECT_EQ(f.agent.sentCount("INVITE"), 1u);
        }
        f.agent.advance(1ms);
        f.agent.run();
        ASSERT_EQ(f.agent.sentCount("INVITE"), 2u);
        EXPECT_EQ(f.agent.transport->times_of("INVITE")[1] - answeredAt, c.after);
        EXPECT_EQ(f.call->state(), Call::State::Trying);
    }

    // An overloaded server answering 0 each time gets three re-sends, then the call fails.
    Fixture f;
    for (int i = 0; i < 4; ++i)
        f.answerWithRetryAfter("0");
    EXPECT_EQ(f.agent.sentCount("INVITE"), 4u);
    EXPECT_EQ(f.call->state(), Call::State::Error);
    EXPECT_EQ(f.firstError().substr(0, 10), "SIP-CALL 0");
}

// With no offer in the INVITE, the peer's offer comes in the 2xx and the ACK is the one message
// that can carry our answer. The ACK is therefore held back, and the call stays Trying, until the
// user accepts or rejects. Rejecting still sends an ACK, with an empty body, and ends in an error.
TEST(SipCall, TheirOfferInThe2xxWaitsForOurAnswerInTheAck)
{
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accept" : "reject");
        Fixture f(callSettings(), nullptr);
        EXPECT_EQ(f.call->inviteState(), Call::InviteState::ForcingTheirOffer);
        EXPECT_TRUE(f.agent.lastSent("INVITE")->children.get("Body").text.empty());
        f.answer("200", peerSdp);
        EXPECT_EQ(f.theirOfferChanges, 1);
        ASSERT_NE(f.call->theirOffer(), nullptr);
        EXPECT_EQ(f.agent.sentCount("ACK"), 0u);
        EXPECT_EQ(f.call->state(), Call::State::Trying);
        if (accept)
            f.call->acceptTheirOffer(description(audioSdp));
        else
            f.call->rejectTheirOffer();
        f.agent.run();
        ASSERT_EQ(f.agent.sentCount("ACK"), 1u);
        EXPECT_EQ(text_of(f.agent.lastSent("ACK")->children.get("Body").text), accept ? audioSdp : "");
        EXPECT_EQ(f.call->inviteState(), Call::InviteState::Idle);
        EXPECT_EQ(f.call->state(), accept ? Call::State::Established : Call::State::Error);
        EXPECT_EQ(f.firstError(), accept ? "<none>" : "SIP 0 The remote party's offer was rejected.");
    }
}

// The user may decide about an offer just after it has lapsed, because the peer hung up or because
// it was answered already. Such a late decision must send nothing and leave the state alone.
TEST(SipCall, AnOfferNoLongerWaitingIsNeitherAcceptedNorRejected)
{
    struct Case
    {
        const char* name;
        // The peer ends the call before our answer; else we answer once first.
        bool peerHangsUp;
        bool accept;
    } cases[] = {
        {"accepted after the peer's BYE", true, true},
        {"rejected after the peer's BYE", true, false},
        {"accepted twice", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(callSettings(), nullptr);
        f.answer("200", peerSdp);
        ASSERT_NE(f.call->theirOffer(), nullptr);
        if (c.peerHangsUp) {
            f.peerRequest("BYE");
            EXPECT_EQ(f.call->state(), Call::State::Terminated);
        } else {
            f.call->acceptTheirOffer(description(audioSdp));
            f.agent.run();
        }
        // Taken after the offer has lapsed, so that the late call below can be blamed for any
        // further message, whatever its kind.
        const size_t sent = f.agent.sent().size();
        const Call::State state = f.call->state();
        if (c.accept)
            f.call->acceptTheirOffer(description(audioSdp));
        else
            f.call->rejectTheirOffer();
        f.agent.run();
        EXPECT_EQ(f.agent.sent().size(), sent);
        EXPECT_EQ(f.call->state(), state);
        EXPECT_EQ(f.agent.sentCount("ACK"), c.peerHangsUp ? 0u : 1u);
    }
}

// An established call, its answers counted from the moment it was established.
struct Established : Fixture
{
    // The base constructor has already placed the call with our offer, so the 200 played here
    // carries the peer's answer to it.
    explicit Established(qor::auto_ptr<Settings> settings = callSettings()) : Fixture(std::move(settings))
    {
        establish();
    }

    // The callback reports that the offer has ended, not that it was accepted: a refusal counts as
    // well.
    void makeOffer(const char* offer = audioSdp)
    {
        call->makeOffer(description(offer), [this] { ++offersAnswered; });
        agent.run();
    }

    int offersAnswered = 0;
};

// A re-INVITE without a body asks us for an offer. The observer is told though theirOffer() is
// null, and the user is expected to call makeOffer(), whose SDP then goes into the 200 and not
// into an INVITE of our own. The peer's answer comes in its ACK, so the exchange stays open until
// then.
TEST(SipCall, TheirOfferlessReinviteGetsOurOfferInA2xxSentAgainUntilTheAck)
{
    for (const bool acked : {true, false}) {
        SCOPED_TRACE(acked ? "acknowledged" : "no ACK");
        qor_test::incident_recorder recorder;
        Established f;
        f.peerRequest("INVITE");
        EXPECT_EQ(f.theirOfferChanges, 1);
        EXPECT_EQ(f.call->theirOffer(), nullptr);
        EXPECT_EQ(f.call->inviteState(), Call::InviteState::BeingForcedToOffer);
        EXPECT_TRUE(f.call->canMakeOffer());
        const size_t start = f.agent.sent().size();
        f.makeOffer();
        ASSERT_EQ(f.agent.sentCount("200"), 1u);
        EXPECT_EQ(text_of(f.agent.lastSent("200")->children.get("Body").text), audioSdp);
        EXPECT_EQ(f.call->inviteState(), Call::InviteState::Offering);
        EXPECT_EQ(f.agent.sent().size(), start + 1);
        const int64_t sentAt = f.agent.transport->times_of("200").front();
        if (acked) {
            // Long enough for the first repeat of the 200. The ACK then stops the repeats, so the
            // next 40 seconds must leave the count at two.
            f.agent.advance(2000ms);
            f.agent.run();
            f.peerRequest("ACK", peerSdp);
            f.agent.advance(40000ms);
            f.agent.run();
            EXPECT_EQ(f.agent.sentCount("200"), 2u);
            EXPECT_EQ(f.call->state(), Call::State::Established);
            EXPECT_EQ(f.call->inviteState(), Call::InviteState::Idle);
            EXPECT_EQ(f.offersAnswered, 1);
            EXPECT_NE(f.call->theirAnswer(), nullptr);
            continue;
        }
        // Still waiting at 31 s, given up at 32 s.
        for (int second = 1; second <= 40; ++second) {
            f.agent.advance(1000ms);
            f.agent.run();
            if (second == 31 || second == 32) {
                EXPECT_EQ(f.call->state(), second == 31 ? Call::State::Established : Call::State::Terminated);
            }
        }
        std::vector<int64_t> copies;
        for (int64_t at : f.agent.transport->times_of("200"))
            copies.push_back(at - sentAt);
        // The gap is 2 seconds, then 4 seconds each time. The next copy would be due at 34
        // seconds, after the call has given up at 32.
        EXPECT_EQ(copies, (std::vector<int64_t>{0, 2000, 6000, 10000, 14000, 18000, 22000, 26000, 30000}));
        EXPECT_EQ(f.call->state(), Call::State::Terminated);
        // Nobody answers this BYE, so repeats of it are allowed for.
        EXPECT_GE(f.agent.sentCount("BYE"), 1u);
        EXPECT_EQ(f.offersAnswered, 0);
        EXPECT_EQ(countContaining(recorder, "We did not receive ACK within a timeout period of 32 seconds."), 1);
    }
}

// An answer in a 2xx is not finished until its ACK arrives. Until then one offer of ours can be
// lodged but is kept back, and a second offer from the peer is refused; the ACK then releases ours
// as a re-INVITE.
TEST(SipCall, TheirOfferInAReinviteIsAnsweredInThe2xx)
{
    Established f;
    f.peerRequest("INVITE", peerSdp);
    EXPECT_EQ(f.call->inviteState(), Call::InviteState::BeingOffered);
    ASSERT_NE(f.call->theirOffer(), nullptr);
    EXPECT_FALSE(f.call->canMakeOffer());
    f.call->acceptTheirOffer(description(audioSdp));
    f.agent.run();
    EXPECT_EQ(f.agent.sentCount("200"), 1u);
    EXPECT_EQ(text_of(f.agent.lastSent("200")->children.get("Body").text), audioSdp);
    // Our offer waits for the ACK of our answer.
    EXPECT_TRUE(f.call->canMakeOffer());
    const size_t invites = f.agent.sentCount("INVITE");
    f.makeOffer();
    EXPECT_EQ(f.agent.sentCount("INVITE"), invites);
    // The kept-back offer takes the one place there is, so another cannot be added.
    EXPECT_FALSE(f.call->canMakeOffer());
    // A second re-INVITE while our 2xx waits for its ACK is told to come again, over UDP too.
    f.peerRequest("INVITE", peerSdp, "udp");
    EXPECT_EQ(f.responseCodes(), (std::vector<std::string>{"200", "500"}));
    f.peerRequest("ACK");
    EXPECT_EQ(f.agent.sentCount("INVITE"), invites + 1);
    EXPECT_EQ(f.call->inviteState(), Call::InviteState::Offering);
    EXPECT_EQ(text_of(f.agent.lastSent("INVITE")->children.get("Body").text), audioSdp);
}

// Who started the open exchange decides the refusal: 491 when our own offer is out, 500 with a
// delay when theirs is unfinished. An UPDATE without a body offers nothing, so it does not collide
// and gets 200. In no case may the request disturb the exchange already under way.
TEST(SipCall, TheirRequestsDuringAnUnfinishedExchange)
{
    struct Case
    {
        const char* name;
        // Ours: a re-INVITE out; else theirs: their re-INVITE answered, its ACK awaited.
        bool ours;
        const char* method;
        const char* body;
        const char* transport;
        std::string code;
    } cases[] = {
        {"UPDATE with SDP", true, "UPDATE", peerSdp, nullptr, "491"},
        {"UPDATE without body", true, "UPDATE", nullptr, nullptr, "200"},
        {"re-INVITE", true, "INVITE", peerSdp, nullptr, "491"},
        {"re-INVITE over udp", false, "INVITE", peerSdp, "udp", "500"},
        {"re-INVITE over tcp", false, "INVITE", peerSdp, "tcp", "500"},
        {"re-INVITE over tls", false, "INVITE", nullptr, "tls", "500"},
        {"UPDATE over udp", false, "UPDATE", peerSdp, "udp", "500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Established f;
        if (c.ours) {
            f.makeOffer();
        } else {
            f.peerRequest("INVITE", peerSdp);
            f.call->acceptTheirOffer(description(audioSdp));
            f.agent.run();
        }
        // Both are read after the first exchange is set up, since in the second kind its own 200
        // is already among the responses.
        const Call::InviteState before = f.call->inviteState();
        const size_t answered = f.responseCodes().size();
        f.peerRequest(c.method, c.body, c.transport);
        const std::vector<std::string> codes = f.responseCodes();
        ASSERT_EQ(codes.size(), answered + 1);
        EXPECT_EQ(codes.back(), c.code);
        EXPECT_EQ(f.call->inviteState(), before);
        if (c.code != "500")
            continue;
        // Each such request draws its own delay: every one of them from 1 to 9 seconds.
        for (int i = 0; i < 40; ++i)
            f.peerRequest(c.method, c.body, c.transport);
        const std::vector<const tree*> busy = f.agent.sentWith("500");
        // The request above plus the 40 of the loop.
        ASSERT_EQ(busy.size(), 41u);
        for (const tree* answer : busy) {
            const std::string seconds = attribute_of(headersOf(*answer).children.get("Retry-After"), "seconds");
            // One character between 1 and 9 rules out 0, which would bring the peer back at once,
            // as well as 10 and more.
            EXPECT_TRUE(seconds.size() == 1 && seconds[0] >= '1' && seconds[0] <= '9') << seconds;
        }
    }
}

// A long run of re-INVITEs, each with a fresh CSeq, must neither go unanswered nor wear out the
// exchange that waits for its ACK.
TEST(SipCall, BackToBackReinvitesBeforeTheAckAreEachAnswered)
{
    Established f;
    f.peerRequest("INVITE", peerSdp, "udp");
    f.call->acceptTheirOffer(description(audioSdp));
    f.agent.run();
    const size_t answered = f.responseCodes().size();
    for (int i = 0; i < 300; ++i)
        f.peerRequest("INVITE", peerSdp, "udp");
    const std::vector<std::string> codes = f.responseCodes();
    ASSERT_EQ(codes.size(), answered + 300);
    // The cast is there because iterator arithmetic takes a signed offset. Counting from this
    // offset leaves out the 200 that answered the first re-INVITE.
    EXPECT_EQ(std::count(codes.begin() + long(answered), codes.end(), "500"), 300);
    for (const tree* busy : f.agent.sentWith("500"))
        EXPECT_NE(headersOf(*busy).children.find_next("Retry-After", -1), -1);
    // The ACK of the first one ends its exchange; the next re-INVITE is taken.
    f.ackCSeq = 101;
    f.peerRequest("ACK");
    EXPECT_EQ(f.call->inviteState(), Call::InviteState::Idle);
    f.peerRequest("INVITE", peerSdp, "udp");
    EXPECT_EQ(f.call->inviteState(), Call::InviteState::BeingOffered);
    // The re-INVITE just taken waits for the user's decision, so it has no final response yet and
    // the count stands still.
    EXPECT_EQ(f.responseCodes().size(), answered + 300);
}

// Both a body that does not parse and a good one under the wrong content type are refused, and the
// Accept header names the type that would be taken. The user hears of neither, and a new offer can
// follow at once because no exchange was opened.
TEST(SipCall, AnUnreadableOfferGets415AndChangesNothing)
{
    for (const char* method : {"INVITE", "UPDATE"}) {
        SCOPED_TRACE(method);
        Established f;
        f.peerRequest(method, "v=0\r\nbroken\r\n");
        f.peerRequest(method, peerSdp, nullptr, "text/plain");
        EXPECT_EQ(f.responseCodes(), (std::vector<std::string>{"415", "415"}));
        EXPECT_EQ(text_of(headersOf(*f.agent.lastSent("415")).children.get("Accept").text), "application/sdp");
        EXPECT_EQ(f.call->inviteState(), Call::InviteState::Idle);
        EXPECT_EQ(f.theirOfferChanges, 0);
        // A late ACK with no 2xx of ours waiting changes nothing either.
        f.peerRequest("ACK", peerSdp);
        EXPECT_EQ(f.call->inviteState(), Call::InviteState::Idle);
        EXPECT_EQ(f.call->state(), Call::State::Established);
    }
}

// A re-offer with more media lines than a session uses is refused 488 before it is read.
TEST(SipCall, AReofferWithTooManyMediaLinesGets488AndChangesNothing)
{
    std::string many = "v=0\r\no=- 3 3 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n";
    // Counting up to and including the limit gives one line more than allowed, the smallest number
    // that must be refused.
    for (int32_t i = 0; i <= Sip::maxSdpMediaLines; ++i)
        many += "m=audio 0 RTP/AVP 0\r\n";
    for (const char* method : {"INVITE", "UPDATE"}) {
        SCOPED_TRACE(method);
        Established f;
        f.peerRequest(method, many.c_str());
        EXPECT_EQ(f.responseCodes(), (std::vector<std::string>{"488"}));
        const tree* refused = f.agent.lastSent("488");
        ASSERT_TRUE(refused);
        const tree& warning = refused->children.get("Headers").children.get("Warning-List").children.get("Warning");
        // The phrase tells the peer why a body that is otherwise readable was turned down.
        EXPECT_EQ(attribute_of(warning, "code") + " " + attribute_of(warning, "phrase"),
                  std::string("399 ") + Sip::tooManyMediaLinesWarning);
        EXPECT_EQ(f.call->inviteState(), Call::InviteState::Idle);
        EXPECT_EQ(f.theirOfferChanges, 0);
        EXPECT_EQ(f.call->state(), Call::State::Established);
    }
}

TEST(SipCall, AHeldUpdateChangesTheRemoteContactOnlyWhereTheSettingsLetIt)
{
    for (const bool changing : {true, false}) {
        SCOPED_TRACE(changing);
        qor::auto_ptr<Settings> settings = callSettings();
        settings->optional.enableChangingRemoteContactViaUpdateRequest = changing;
        Established f(std::move(settings));
        int contactChanges = 0;
        f.call->notifyRemoteContactChanged([&contactChanges] { ++contactChanges; });
        EXPECT_EQ(text_of(f.call->remoteContact().userName), "bob");
        // Only the From header changes; the Contact in the request still says bob. If carol shows
        // up as the remote contact, the name was taken from From.
        f.peerFrom = "sip:carol@example.com";
        f.peerRequest("UPDATE", peerSdp);
        EXPECT_EQ(f.theirOfferChanges, 1);
        f.call->acceptTheirOffer(description(audioSdp));
        f.agent.run();
        EXPECT_EQ(f.responseCodes(), std::vector<std::string>{"200"});
        EXPECT_EQ(f.call->inviteState(), Call::InviteState::Idle);
        // The offer is accepted either way. The setting decides only whether the new identity is
        // taken over and its observer told.
        EXPECT_EQ(text_of(f.call->remoteContact().userName), changing ? "carol" : "bob");
        EXPECT_EQ(contactChanges, changing ? 1 : 0);
    }
}

// Whatever becomes of our re-INVITE, the established call survives it, and the user is told once,
// when the offer is finally settled. Re-sends after a 500 are not reported in between. The same
// limits hold as for the first INVITE: at most 30 seconds of delay and three re-sends, so four
// zeros give four INVITEs.
TEST(SipCall, OurReinviteAndItsAnswers)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> retryAfter;
        const char* code;
        size_t invites;
        bool answered;
    } cases[] = {
        {"2xx", {}, "200", 1, true},
        {"491", {}, "491", 1, false},
        {"Retry-After 31", {"31"}, "500", 1, false},
        {"Retry-After 0", {"0"}, "200", 2, true},
        {"four Retry-After 0", {"0", "0", "0", "0"}, "", 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Established f;
        const size_t before = f.agent.sentCount("INVITE");
        EXPECT_TRUE(f.call->canMakeOffer());
        f.makeOffer();
        EXPECT_EQ(f.call->inviteState(), Call::InviteState::Offering);
        for (const char* seconds : c.retryAfter)
            f.answerWithRetryAfter(seconds);
        // An empty code plays no further response. In the case of 31 seconds the offer has already
        // failed, so this is a second 500 for the same INVITE, and it must not be reported as
        // another answer.
        if (*c.code)
            f.answer(c.code, c.answered ? peerSdp : nullptr);
        EXPECT_EQ(f.agent.sentCount("INVITE") - before, c.invites);
        EXPECT_EQ(f.call->inviteState(), Call::InviteState::Idle);
        EXPECT_EQ(f.offersAnswered, 1);
        // The first INVITE did get an answer, so null here shows that a new offer which fails
        // leaves no older answer standing.
        EXPECT_EQ(f.call->theirAnswer() != nullptr, c.answered);
        EXPECT_EQ(f.call->state(), Call::State::Established);
    }
}

// An offer blocks others from either side until it is settled, and a call that is still being set
// up allows none. Rejecting an offer made during the call costs only that offer: the peer gets 488
// and the call goes on, unlike a rejection in the first exchange, which ends it.
TEST(SipCall, CanMakeOfferOnlyWhenNoExchangeIsUnfinished)
{
    Fixture trying;
    EXPECT_FALSE(trying.call->canMakeOffer());
    Established f;
    EXPECT_TRUE(f.call->canMakeOffer());
    f.makeOffer();
    EXPECT_FALSE(f.call->canMakeOffer());
    f.answer("200", peerSdp);
    EXPECT_TRUE(f.call->canMakeOffer());
    f.peerRequest("UPDATE", peerSdp);
    EXPECT_FALSE(f.call->canMakeOffer());
    f.call->rejectTheirOffer();
    f.agent.run();
    EXPECT_EQ(f.responseCodes().back(), "488");
    EXPECT_TRUE(f.call->canMakeOffer());
    EXPECT_EQ(f.call->state(), Call::State::Established);
}

// The crypto attribute carries the media key in readable form, so over udp the stream is switched
// off unless the settings permit it, while tls needs no permission.
TEST(SipCall, SecureStreamsAreSwitchedOffOverAnUnencryptedChannel)
{
    struct Case
    {
        const char* transport;
        bool allowed;
        const char* port;
    } cases[] = {{"udp", false, "0"}, {"udp", true, "4000"}, {"tls", false, "4000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.transport) + (c.allowed ? " allowed" : ""));
        qor_test::incident_recorder recorder;
        qor::auto_ptr<Settings> settings = callSettings(nullptr, c.transport);
        settings->optional.enableSdesOverUnencryptedChannel = c.allowed;
        Fixture f(std::move(settings), secureSdp);
        const tree* invite = f.agent.lastSent("INVITE");
        ASSERT_NE(invite, nullptr);
        qor::sdp::session_description sent = description(text_of(invite->children.get("Body").text).c_str());
        ASSERT_EQ(sent.media.size(), 1);
        // Port 0 switches a stream off but keeps its media line, so offer and answer can still be
        // matched by position. The crypto attribute stays in all three cases.
        EXPECT_EQ(text_of(sent.media[0]->line.port), c.port);
        EXPECT_EQ(sent.media[0]->attributes.crypto.size(), 1);
        EXPECT_EQ(countContaining(recorder, "Disabled 1 \"secure\" media stream(s)."),
                  std::string(c.port) == "0" ? 1 : 0);
    }
}

TEST(SipCall, BroadsoftRemoteControlAdvertisesItsEventsInAnswersToInvites)
{
    Established f(callSettings(&Settings::Optional::enableBroadsoftRemoteControl));
    f.peerRequest("INVITE", peerSdp);
    f.call->acceptTheirOffer(description(audioSdp));
    // Without a body this UPDATE is answered although the re-INVITE still waits for its ACK. That
    // gives a second 200 to compare: the first, to the INVITE, lists the events, and the one to
    // the UPDATE must not.
    f.peerRequest("UPDATE");
    f.agent.run();
    const std::vector<const tree*> oks = f.agent.sentWith("200");
    ASSERT_EQ(oks.size(), 2u);
    std::vector<std::string> events;
    for (const tree& event : headersOf(*oks[0]).children.get("Allow-Events-List").children)
        events.push_back(text_of(event.name));
    EXPECT_EQ(events, (std::vector<std::string>{"talk", "hold"}));
    EXPECT_EQ(headersOf(*oks[1]).children.find_next("Allow-Events-List", -1), -1);
}

TEST(SipCall, EndingTheCall)
{
    // Destroyed while ringing: CANCEL; once established: BYE; after the peer's BYE: nothing more.
    Fixture ringing;
    // A CANCEL may go out only after a provisional response, so the call has to ring first.
    ringing.answer("180");
    ringing.call.reset();
    // The agent outlives the call and has to run once more before the closing messages are
    // counted.
    ringing.agent.run();
    EXPECT_EQ(ringing.agent.sentCount("CANCEL"), 1u);
    EXPECT_EQ(ringing.agent.sentCount("BYE"), 0u);

    Established established;
    established.call.reset();
    established.agent.run();
    EXPECT_EQ(established.agent.sentCount("BYE"), 1u);

    Established byPeer;
    byPeer.peerRequest("BYE");
    EXPECT_EQ(byPeer.call->state(), Call::State::Terminated);
    EXPECT_EQ(byPeer.responseCodes(), std::vector<std::string>{"200"});
    byPeer.call.reset();
    byPeer.agent.run();
    EXPECT_EQ(byPeer.agent.sentCount("BYE"), 0u);
    EXPECT_EQ(byPeer.agent->activeCallCount(), 0u);
}

// A reliable provisional response: it makes the early dialog.
const auto reliable = [](tree& response) {
    // The subscript alone creates the empty element, and its presence is what marks the response
    // as reliable.
    response["Headers"]["Require-List"]["100rel"];
    // The number is fixed, and reliable responses to one INVITE must count upwards, so this serves
    // for one such response per call.
    response["Headers"]["RSeq"].text = qor::array_const_ref<char>("1");
};

// An unreadable answer in a reliable provisional fails the call at once, without waiting for the
// 2xx. No final response has come yet, so the INVITE is cancelled and not ended with a BYE.
TEST(SipCall, AnIllFormedAnswerInAReliableProvisionalCancelsTheCall)
{
    Fixture f(callSettings(&Settings::Optional::enableEarlySessionUpdates));
    f.answer("180", "v=0\r\nbroken\r\n", true, "INVITE", reliable);
    EXPECT_EQ(f.call->state(), Call::State::Error);
    EXPECT_EQ(f.firstError(), "SIP 1 Their answer contains ill-formed SDP body:\nv=0\nbroken\n");
    EXPECT_EQ(f.agent.sentCount("CANCEL"), 1u);
}

// The reliable 183 with SDP completes the first exchange and creates a dialog while the call still
// rings. That gives the peer a Call-ID to use and makes room for an offer of its own by UPDATE
// before the call is established.
TEST(SipCall, ThePeersRequestsInTheEarlyDialogReachTheCall)
{
    Fixture f(callSettings(&Settings::Optional::enableEarlySessionUpdates));
    f.answer("183", peerSdp, true, "INVITE", reliable);
    EXPECT_EQ(f.call->state(), Call::State::Ringing);
    EXPECT_EQ(f.call->inviteState(), Call::InviteState::Idle);
    EXPECT_FALSE(f.call->callId().empty());
    f.peerRequest("INFO");
    f.peerRequest("UPDATE", peerSdp);
    EXPECT_EQ(f.theirOfferChanges, 1);
    EXPECT_EQ(f.call->inviteState(), Call::InviteState::BeingOffered);
    f.call->acceptTheirOffer(description(audioSdp));
    f.agent.run();
    // The INFO is answered at once, but the UPDATE gets its 200 only after the offer is accepted.
    EXPECT_EQ(f.responseCodes(), (std::vector<std::string>{"200", "200"}));
    EXPECT_EQ(text_of(f.agent.lastSent("200")->children.get("Body").text), audioSdp);
    // No body is needed, because the answer already came in the 183.
    f.answer("200");
    EXPECT_EQ(f.call->state(), Call::State::Established);
}

// Works on a bare agent, since the fixture passes an empty referral. Both calls are declared after
// the agent and so are destroyed before it.
TEST(SipCall, ACallForATransferNamesItsReferrer)
{
    Agent agent(callSettings());
    Call::Referral referral;
    referral.referringCall = qor::make_shared<Call::Handle>();
    referral.referredBy.scheme = "sip";
    referral.referredBy.userName = "carol";
    referral.referredBy.domain = "example.com";
    referral.replaces = header("Replaces", "abc");
    Call call(*agent, parametersTo("bob", "example.com"), "Test", referral);
    agent.run();
    const tree& headers = headersOf(*agent.lastSent("INVITE"));
    EXPECT_EQ(attribute_of(headers.children.get("Referred-By").children.get("Uri"), "user"), "carol");
    EXPECT_EQ(text_of(headers.children.get("Replaces").text), "abc");
    // Placed on the same agent while the first call is still alive, to show that the referral
    // belongs to one call and does not leak into the next. From here on lastSent() gives the
    // INVITE of this second call.
    Call plain(*agent, parametersTo("dave", "example.com"), "Test", Call::Referral());
    agent.run();
    EXPECT_EQ(headersOf(*agent.lastSent("INVITE")).children.find_next("Referred-By", -1), -1);
    EXPECT_EQ(agent->activeCallCount(), 2u);
}
} // namespace
