/*
 * Puts an established incoming call between a simulated peer and a test agent and checks INFO,
 * their BYE, transfers bob asks of us and transfers we ask of him. Requests from bob go in through
 * `deliver`, while our own requests are recorded by the agent and answered by the test. Most steps
 * are followed by `agent.run()`, which lets queued work finish before the recorded messages are
 * read, and `advance` moves time on for the timeouts. The call's callbacks write into the
 * fixture's counters and lists, which the tests compare with what was sent.
 */
#include "Sip_TestCall.h"

#include "sipua/Sip_Call.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>
#include <vector>

namespace
{
using Sip::Call;
using Sip::Test::attribute_of;
using Sip::Test::CallAgent;
using Sip::Test::headersOf;
using Sip::Test::text_of;
using tree = qor::xml::tree;
using namespace std::chrono_literals;

// Each header ends with its own CRLF, so the two can be strung together into one header block for
// a REFER.
const char carolReferTo[] = "Refer-To: <sip:carol@example.com>\r\n";
const char bobReferredBy[] = "Referred-By: <sip:bob@example.com>\r\n";

// Renders the message as it would be written out, because escaping such as %40 for "@" shows in
// the text but not in the parsed tree.
std::string messageText(const tree& message)
{
    qor::string text;
    qor::network::sip::layer::message::formatter::write_message(text, message, {});
    return text_of(text);
}

// An established incoming call; the test plays bob, who called us, and our phone user agent.
struct Established
{
    // Uses EXPECT because gtest's ASSERT macros cannot be used in a constructor. A call that was
    // not established is therefore still reported by the state check, which reads a null `call` as
    // Error instead of dereferencing it.
    explicit Established(qor::auto_ptr<Sip::Settings> settings = Sip::Test::callSettings()) : ua(std::move(settings))
    {
        call = ua.establish();
        EXPECT_TRUE(call);
        EXPECT_EQ(call ? call->state() : Call::State::Error, Call::State::Established);
    }

    // Watches transfer offers until `watching` is cleared.
    void watchTransferOffers()
    {
        // The callback registers itself again before it returns, so a further offer is counted as
        // well. It holds `this`, so the fixture has to stay in place while the call can still
        // report.
        call->notifyTransferOffered([this] {
            ++offers;
            if (watching)
                watchTransferOffers();
        });
    }
    // Our transfer, its outcomes collected.
    void transferToCarol(const char* replaces = "")
    {
        Sip::UriParts target;
        target.userName = "carol";
        target.domain = "example.com";
        // The outcome arrives later through the callback, not from this call. The agent is then
        // run so that the REFER has been sent by the time the helper returns.
        call->transferTo(target, qor::array_const_ref<char>(replaces),
                         [this](bool success) { outcomes.push_back(success); });
        ua.agent.run();
    }
    // A "refer" NOTIFY of bob's with the body as the content type.
    void notifyRefer(const std::string& body, const std::string& contentType = "message/sipfrag")
    {
        // The Subscription-State says "active" even when the body holds a final status. The
        // outcomes expected further down therefore depend on the sipfrag's status line, not on
        // this header. A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(
            ua.deliver(ua.peer.request("NOTIFY", "Event: refer\r\nSubscription-State: active\r\n", body, contentType)));
    }
    std::string lastAnswer(const char* method) const
    {
        // An empty string means that no request of this method has been answered yet, which is how
        // the tests recognise a REFER that is being held.
        const std::vector<std::string> codes = ua.responseCodes(method);
        return codes.empty() ? "" : codes.back();
    }

    // Declared before `call`, so the call is destroyed first, while the agent it works with still
    // exists.
    CallAgent ua;
    qor::auto_ptr<Call> call;
    int offers = 0;
    bool watching = true;
    // A list rather than a single flag, so that an outcome reported twice shows up as an extra
    // entry.
    std::vector<bool> outcomes;
};

TEST(SipCallTransfer, InfoIsAnsweredAndPostedToItsObserver)
{
    for (bool observed : {false, true}) {
        SCOPED_TRACE(observed);
        Established e;
        std::vector<std::string> bodies;
        if (observed)
            e.call->notifyINFO([&bodies](qor::auto_ptr<tree> request) {
                bodies.push_back(text_of(request->children.get("Body").text));
            });
        // The second INFO shows that one registration serves more than one request. Both are
        // answered with 200 even when nobody observes them.
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(e.ua.deliver(e.ua.peer.request("INFO", "", "Signal=1", "application/dtmf-relay")));
        EXPECT_EQ(e.ua.responseCodes("INFO"), (std::vector<std::string>{"200", "200"}));
        const std::vector<std::string> expected = {"Signal=1", "Signal=1"};
        EXPECT_EQ(bodies, observed ? expected : std::vector<std::string>());
    }
}

TEST(SipCallTransfer, TheirByeEndsTheCallWithNothingSentBack)
{
    Established e;
    ASSERT_TRUE(e.ua.deliver(e.ua.peer.request("BYE")));
    EXPECT_EQ(e.lastAnswer("BYE"), "200");
    EXPECT_EQ(e.call->state(), Call::State::Terminated);
    // Destroying the call and running the agent brings out anything the destructor would send. The
    // dialog has already been ended by their BYE, so we must not send one of our own.
    e.call.reset();
    e.ua.agent.run();
    EXPECT_EQ(e.ua.agent.sentCount("BYE"), 0u);
}

TEST(SipCallTransfer, TheirReferIsCheckedBeforeItIsOffered)
{
    // An empty `code` means that the REFER stays unanswered because it waits for a decision on the
    // offer. Without an observer there is nobody to decide, so 488 comes at once. A Refer-To that
    // is absent or has no user gives 400, while a missing Referred-By is accepted.
    struct Case
    {
        const char* name;
        bool observed;
        std::string headers;
        std::string code;
        int offers;
    } cases[] = {
        {"nobody listens", false, std::string(carolReferTo) + bobReferredBy, "488", 0},
        {"no user", true, std::string("Refer-To: <sip:example.com>\r\n") + bobReferredBy, "400", 0},
        {"no Refer-To", true, bobReferredBy, "400", 0},
        {"no Referred-By", true, carolReferTo, "", 1},
        {"both", true, std::string(carolReferTo) + bobReferredBy, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Established e;
        if (c.observed)
            e.watchTransferOffers();
        ASSERT_TRUE(e.ua.deliver(e.ua.peer.request("REFER", c.headers)));
        EXPECT_EQ(e.lastAnswer("REFER"), c.code);
        EXPECT_EQ(e.offers, c.offers);
        // The request is held exactly when an offer was made, since its answer is still owed. A
        // REFER already answered with 400 or 488 must leave neither a held request nor a target
        // behind.
        EXPECT_EQ(bool(e.call->transferOffer().heldRefer), c.offers == 1);
        EXPECT_EQ(text_of(e.call->transferOffer().target.userName), c.offers ? "carol" : "");
    }
}

TEST(SipCallTransfer, OneReferIsPendingAtATimeAndRejectingItAnswers488)
{
    Established e;
    e.watchTransferOffers();
    ASSERT_TRUE(e.ua.deliver(e.ua.peer.request("REFER", carolReferTo)));
    // The first REFER is still held, so the second gets 491 immediately and the first remains the
    // pending one.
    ASSERT_TRUE(e.ua.deliver(e.ua.peer.request("REFER", carolReferTo)));
    EXPECT_EQ(e.ua.responseCodes("REFER"), std::vector<std::string>{"491"});
    e.call->rejectTransferOffer();
    e.ua.agent.run();
    // The 488 belongs to the first REFER, which is why it comes after the 491 although that
    // request arrived earlier. Rejecting also releases the held request.
    EXPECT_EQ(e.ua.responseCodes("REFER"), (std::vector<std::string>{"491", "488"}));
    EXPECT_FALSE(e.call->transferOffer().heldRefer);
}

TEST(SipCallTransfer, AReplacesInTheReferToReachesTheOfferAndTheReferral)
{
    Established e;
    e.watchTransferOffers();
    ASSERT_TRUE(e.ua.deliver(e.ua.peer.request(
        "REFER", "Refer-To: <sip:carol@example.com?Replaces=abc%40host%3Bto-tag%3D1%3Bfrom-tag%3D2>\r\n")));
    // The header part of the URI arrives escaped and is stored decoded: %40 becomes "@", %3B
    // becomes ";" and %3D becomes "=".
    const tree& replaces = e.call->transferOffer().replaces;
    EXPECT_EQ(text_of(replaces.name), "Replaces");
    EXPECT_EQ(text_of(replaces.text), "abc@host;to-tag=1;from-tag=2");
    // Accepting answers the held REFER with 202 and returns what a new call needs: the Replaces
    // value and a link back to this call.
    const Call::Referral referral = e.call->acceptTransferOffer();
    e.ua.agent.run();
    EXPECT_EQ(e.lastAnswer("REFER"), "202");
    EXPECT_EQ(text_of(referral.replaces.text), "abc@host;to-tag=1;from-tag=2");
    EXPECT_EQ(referral.referringCall->call, e.call.get());
}

// The transferee's side: the new call's answers go back to bob as NOTIFYs, and its establishment ends our call.
TEST(SipCallTransfer, TheNewCallReportsToTheTransferorAndEndsTheReferringCall)
{
    struct Case
    {
        const char* name;
        std::string referredBy;
        std::string inviteReferredBy;
    } cases[] = {
        {"with Referred-By", bobReferredBy, "<sip:bob@example.com>"},
        {"without Referred-By", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Established e;
        e.watchTransferOffers();
        ASSERT_TRUE(e.ua.deliver(e.ua.peer.request("REFER", carolReferTo + c.referredBy)));
        const Call::Referral referral = e.call->acceptTransferOffer();
        e.ua.agent.run();
        EXPECT_EQ(e.lastAnswer("REFER"), "202");

        qor::auto_ptr<Call::Parameters> parameters(new Call::Parameters);
        // The target is still readable in the offer after acceptance, so the new call can be
        // addressed from it.
        parameters->target = e.call->transferOffer().target;
        // The roles of the two SDP texts are swapped here: we make the call, so `answerSdp` serves
        // as our offer and `offerSdp` later comes back as carol's answer.
        parameters->offer.reset(new qor::sdp::session_description(Sip::Test::sdpOf(Sip::Test::answerSdp)));
        // Passing the referral ties the new call to the old one. It makes the new call report its
        // progress to bob and end the old call once it is established.
        Call transferred(*e.ua.agent, std::move(parameters), "Test", referral);
        e.ua.agent.run();
        const tree* invite = e.ua.agent.lastSent("INVITE");
        ASSERT_TRUE(invite);
        const std::string text = messageText(*invite);
        // Compares presence with expectation in both directions, so a Referred-By that appears
        // without having been in the REFER fails as well.
        EXPECT_EQ(text.find("Referred-By: ") != std::string::npos, !c.inviteReferredBy.empty()) << text;
        if (!c.inviteReferredBy.empty()) {
            EXPECT_NE(text.find("Referred-By: " + c.inviteReferredBy), std::string::npos) << text;
        }

        // As carol's responses arrive: with their version.
        const auto carol = [](tree& r) {
            Sip::Test::answeredBy(r, "carol-tag", "192.0.2.7");
            r.attributes["version"] = qor::array_const_ref<char>("SIP/2.0");
        };
        // A provisional answer gives a NOTIFY whose subscription remains "active". The 200 below
        // gives the one that says "terminated".
        ASSERT_TRUE(e.ua.agent.answer("INVITE", "180", "Ringing", carol));
        e.ua.agent.run();
        ASSERT_TRUE(e.ua.agent.answer("INVITE", "200", "OK", [&carol](tree& r) {
            carol(r);
            Sip::Test::withSdp(r, Sip::Test::offerSdp);
        }));
        e.ua.agent.run();
        EXPECT_EQ(transferred.state(), Call::State::Established);
        const std::vector<const tree*> notifies = e.ua.agent.sentWith("NOTIFY");
        // The count is exact: one NOTIFY for each response from carol, with that response's status
        // line and its CRLF as the whole body.
        ASSERT_EQ(notifies.size(), 2u);
        const std::pair<std::string, std::string> expected[] = {{"active", "SIP/2.0 180 Ringing\r\n"},
                                                                {"terminated", "SIP/2.0 200 OK\r\n"}};
        for (size_t i = 0; i < 2; ++i) {
            const tree& headers = headersOf(*notifies[i]);
            EXPECT_EQ(attribute_of(headers.children.get("Event"), "package"), "refer");
            EXPECT_EQ(attribute_of(headers.children.get("Subscription-State"), "state"), expected[i].first);
            EXPECT_EQ(attribute_of(headers.children.get("Content-Type"), "type"), "message/sipfrag");
            EXPECT_EQ(text_of(notifies[i]->children.get("Body").text), expected[i].second);
        }
        EXPECT_EQ(e.call->state(), Call::State::Terminated);
        // The single BYE is the one that ends the call with bob, as the new call is still
        // established.
        EXPECT_EQ(e.ua.agent.sentCount("BYE"), 1u);
    }
}

TEST(SipCallTransfer, OurTransferCompletesOnceWithItsOutcome)
{
    struct Case
    {
        const char* name;
        // Steps: "202", "486" answer our REFER; "n100", "n200", "n503" are bob's sipfrag NOTIFYs; "t" lets 30 s
        // pass; "short" is a sipfrag of 10 characters; "multi" a multipart body whose last sipfrag is 200.
        std::vector<std::string> steps;
        // Entry i is the full list of outcomes after step i, so both vectors need the same length.
        // For "100 then 200" the list is empty after the 202 and after the 100, then holds true
        // after the 200. In "final NOTIFY first" the result is kept back until the REFER itself
        // has been answered.
        std::vector<std::vector<bool>> outcomes;
    } cases[] = {
        {"100 then 200", {"202", "n100", "n200"}, {{}, {}, {true}}},
        {"final NOTIFY first", {"n200", "202"}, {{}, {true}}},
        {"failed target", {"202", "n503"}, {{}, {false}}},
        {"no final NOTIFY", {"202", "t"}, {{}, {false}}},
        {"REFER refused", {"486"}, {{false}}},
        {"10 characters", {"202", "short", "t"}, {{}, {}, {false}}},
        {"multipart", {"202", "multi"}, {{}, {true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Established e;
        EXPECT_TRUE(e.call->canTransferTo());
        e.transferToCarol();
        // One transfer at a time: another is refused from the moment ours starts until its outcome
        // is known.
        EXPECT_FALSE(e.call->canTransferTo());
        ASSERT_TRUE(e.ua.agent.lastSent("REFER"));
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const std::string& step = c.steps[i];
            SCOPED_TRACE(step);
            if (step == "202" || step == "486") {
                ASSERT_TRUE(e.ua.agent.answer("REFER", step.c_str(), "Phrase"));
                e.ua.agent.run();
            } else if (step[0] == 'n') {
                // Drops the leading "n", so "n503" becomes the body "SIP/2.0 503 Phrase".
                e.notifyRefer("SIP/2.0 " + step.substr(1) + " Phrase\r\n");
            } else if (step == "short") {
                // One character short of a full status code: "SIP/2.0 200" has 11 characters. Such
                // a body decides nothing, so the transfer goes on until the timeout reports false.
                e.notifyRefer("SIP/2.0 20");
            } else if (step == "multi") {
                e.notifyRefer("--b\r\nContent-Type: message/sipfrag\r\n\r\nSIP/2.0 503 Unavailable\r\n"
                              "--b\r\nContent-Type: message/sipfrag\r\n\r\nSIP/2.0 200 OK\r\n--b--\r\n",
                              "multipart/mixed;boundary=b");
            } else {
                // Reached by "t" only. Taking the duration from the call's own constant keeps the
                // step in line with the timeout if that is changed.
                e.ua.agent.advance(std::chrono::milliseconds(Call::transferTimeoutMilliseconds));
            }
            EXPECT_EQ(e.outcomes, c.outcomes[i]);
        }
        EXPECT_TRUE(e.call->canTransferTo());
        // A later "refer" NOTIFY finds no transfer of ours.
        e.notifyRefer("SIP/2.0 200 OK\r\n");
        // With the transfer over, no subscription matches the event, so the answer is 489 and no
        // further outcome is reported.
        EXPECT_EQ(e.lastAnswer("NOTIFY"), "489");
    }
}

TEST(SipCallTransfer, AReferWithoutAnyResponseFailsTheTransfer)
{
    Established e;
    e.transferToCarol();
    // Longer than the 32 s that a non-INVITE transaction waits for a response with SIP's default
    // timers. The transfer fails, but the call itself must survive.
    e.ua.agent.advance(40s);
    EXPECT_EQ(e.outcomes, std::vector<bool>{false});
    EXPECT_EQ(e.call->state(), Call::State::Established);
}

TEST(SipCallTransfer, TheReferNamesUsAndCarriesTheEscapedReplaces)
{
    Established e;
    const Sip::Test::Peer first = e.ua.peer;
    // A fresh peer with its own Call-ID makes the next call a separate dialog with bob, and the
    // high branch number keeps its requests apart from the first call's. The saved peer is put
    // back before the transfer, once the second call's tag has been read.
    e.ua.peer = Sip::Test::Peer();
    e.ua.peer.callId = "call-2@192.0.2.5";
    e.ua.peer.branch = 100;
    qor::auto_ptr<Call> other = e.ua.establish();
    ASSERT_TRUE(other);
    const std::string otherTag = e.ua.peer.ourTag;
    e.ua.peer = first;
    Sip::UriParts target;
    target.userName = "carol";
    target.domain = "example.com";
    e.call->transferTo(target, *other, [](bool) {});
    e.ua.agent.run();
    const tree* refer = e.ua.agent.lastSent("REFER");
    ASSERT_TRUE(refer);
    const tree& uri = headersOf(*refer).children.get("Refer-To").children.get("Uri");
    // The Replaces value is read from the receiver's side, so its to-tag is the tag of bob, the
    // remote party of the second call, and its from-tag is ours.
    const std::string replaces = "call-2@192.0.2.5;to-tag=bob-tag;from-tag=" + otherTag;
    EXPECT_EQ(attribute_of(uri.children.get("Headers"), "Replaces"), replaces);
    const std::string text = messageText(*refer);
    // In the written URI the same value has to be escaped. A bare ";" or "=" would otherwise be
    // read as part of the URI's own syntax.
    EXPECT_NE(
        text.find("Refer-To: <sip:carol@example.com?Replaces=call-2%40192.0.2.5%3Bto-tag%3Dbob-tag%3Bfrom-tag%3D" +
                  otherTag + ">"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("Referred-By: <sip:alice@example.com>"), std::string::npos) << text;
}

TEST(SipCallTransfer, OurInfoWithOrWithoutBodyAndWithoutAnyResponse)
{
    Established e;
    // Without a content type the body is dropped: the request goes out with neither a Content-Type
    // header nor the text "ignored".
    e.call->writeINFO("", "ignored");
    e.call->writeINFO("application/dtmf-relay", "Signal=5");
    e.ua.agent.run();
    const std::vector<const tree*> infos = e.ua.agent.sentWith("INFO");
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(headersOf(*infos[0]).children.find_next("Content-Type", -1), -1);
    EXPECT_EQ(text_of(infos[0]->children.get("Body").text), "");
    EXPECT_EQ(attribute_of(headersOf(*infos[1]).children.get("Content-Type"), "type"), "application/dtmf-relay");
    EXPECT_EQ(text_of(infos[1]->children.get("Body").text), "Signal=5");
    // Only the second INFO is answered. The first is left without a response, and it is this one
    // that puts the call into Error after 40 s, unlike an unanswered REFER, which leaves the call
    // established.
    e.ua.agent.answer(*infos[1], "200", "OK");
    e.ua.agent.run();
    EXPECT_EQ(e.call->state(), Call::State::Established);
    e.ua.agent.advance(40s);
    EXPECT_EQ(e.call->state(), Call::State::Error);
}

TEST(SipCallTransfer, ReplacesKeysMatchTheDialogInAnyCase)
{
    Established e;
    // The key is the Call-ID, our tag and their tag joined in this order with no separator.
    const std::string id = e.ua.peer.callId + e.ua.peer.ourTag + "bob-tag";
    std::string upper = id;
    // The cast is needed because `toupper` is undefined for negative values, which a plain `char`
    // can hold.
    for (char& ch : upper)
        ch = char(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(e.call->replacesMatch(qor::array_const_ref<char>(id.data(), int32_t(id.size()))));
    EXPECT_TRUE(e.call->replacesMatch(qor::array_const_ref<char>(upper.data(), int32_t(upper.size()))));
    // A Call-ID alone, without the two tags, does not identify the dialog.
    EXPECT_FALSE(e.call->replacesMatch("call-1@192.0.2.5"));
}
} // namespace
