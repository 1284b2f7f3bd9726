/*
 * Plays SIP transfers and forwards against a scripted peer and checks the requests sent, the
 * results reported and the state the call ends in. A test brings a call to the needed stage, asks
 * for the transfer, runs the agent so that queued messages go out, and then inspects them or feeds
 * the peer's reply back in. The fixture collects reported results in one vector, so comparing the
 * whole vector checks both the outcome and how often it was reported. Later tests turn to offers
 * made by the peer, forwarding of ringing calls, received headers and location updates.
 */
#include "Call/Call_GroupSiphone.h"
#include "Call/Call_Sip.h"
#include "Call_TestCalls.h"
#include "Call_TestPhoneCalls.h"
#include "Registrator_TestAccount.h"
#include "Registrator_TestAgents.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using Call::test::Calls;
using Call::test::text;
namespace State = Call::State;

::Sip::UriParts carol()
{
    ::Sip::UriParts address;
    address.scheme = "sip";
    address.userName = "carol";
    address.domain = "example.com";
    return address;
}

// The transferring side: an incoming call accepted and acknowledged, the transfer results journalled, and carol's
// event with its address known to the environment.
struct Transfers : Calls
{
    // The observer is registered under this as its key and its lambda writes to results through
    // the captured this, so the destructor has to take it off with the same key before the members
    // are destroyed.
    Transfers()
    {
        repository.addTransferResultObserver(
            this, Call::Repository::TransferResultObserver(
                      [this](const Call::CallEventPointer&, bool succeeded) { results.push_back(succeeded); }));
        // The key must equal the transport URI given to the target's remote user in the next
        // statement. An event with no entry here, such as dave's below, has no address and its
        // transfer is refused.
        environment.targets["sip:carol@example.com"] = carol();
        target->remoteUsers[0].transportUri = qor::string("sip:carol@example.com");
    }
    ~Transfers() { repository.removeTransferResultObserver(this); }

    // The order matters: the agent run sends the acceptance, our tag is learned after that, and
    // the peer's ACK follows, since a SIP dialog is identified by the tags of both sides. The
    // checks are EXPECT because gtest's ASSERT macros return without a value and do not compile in
    // a function that returns a reference.
    Call::Sip& established()
    {
        Call::Sip& call = incoming();
        EXPECT_TRUE(call.acceptIncoming(Call::DesiredMedia{}, {}));
        p.agent.run();
        p.learnOurTag();
        p.deliver(p.peer.request("ACK"));
        EXPECT_EQ(call.state(), State::Established);
        return call;
    }
    // The peer's progress report of our REFER.
    void notify(const std::string& fragment, const char* subscription = "terminated")
    {
        // The body is a status line that tells how the referred call fares. The default state
        // "terminated" marks the last report of the subscription; pass "active" for one that
        // others will follow.
        p.deliver(p.peer.request("NOTIFY", std::string("Event: refer\r\nSubscription-State: ") + subscription + "\r\n",
                                 fragment, "message/sipfrag"));
    }
    // The environment gets pointers to the member account, not to values, so a later call replaces
    // the settings in place for both keys.
    void useAccount(const std::vector<std::pair<std::string, std::string>>& values)
    {
        account = globals.account(values);
        environment.accountRecords["account"] = &account;
        environment.accountRecords[""] = &account;
    }

    Call::CallEventPointer target = Call::test::makeEvent("carol");
    std::vector<bool> results;
    Registrator::test::Globals globals;
    // Initialised from globals, so it has to stay declared after it.
    Registrator::Account account = globals.account();
};

// The peer's final sipfrag decides between success and failure, and the account setting decides
// whether a success also hangs up. With a 603 the setting is "1" too, yet the call stays
// established, the result is 1 and xfr stays empty.
TEST(CallSipTransfer, ABlindTransferEndsAsTheAccountAndThePeerSay)
{
    struct Case
    {
        const char* name;
        const char* autoHangup;
        const char* fragment;
        State::Type after;
        int32_t result;
        const char* xfr;
    };
    const Case cases[] = {
        {"succeeded, hung up", "1", "SIP/2.0 200 OK\r\n", State::Terminated, 2048, "carol@example.com"},
        {"succeeded, kept", "0", "SIP/2.0 200 OK\r\n", State::Established, 2048, "carol@example.com"},
        {"failed, resumed", "1", "SIP/2.0 603 Declined\r\n", State::Established, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transfers f;
        f.useAccount({{"autoHangupOnSuccessfulTransfer", c.autoHangup}});
        Call::Sip& call = f.established();
        EXPECT_TRUE(call.transferTo(f.target));
        f.p.agent.run();
        const qor::xml::tree* refer = f.p.agent.lastSent("REFER");
        ASSERT_NE(refer, nullptr);
        EXPECT_EQ(
            Sip::Test::attribute_of(Sip::Test::headersOf(*refer).children.get("Refer-To").children.get("Uri"), "user"),
            "carol");
        // The 202 says no more than that the REFER was taken; the outcome arrives in the NOTIFY
        // requests, so results must still be empty after this answer and the "100 Trying" report.
        f.p.answer("REFER", "202");
        f.notify("SIP/2.0 100 Trying\r\n", "active");
        EXPECT_TRUE(f.results.empty()) << "progress is no outcome";
        // Created before the final report so that it catches the hangup line logged while that
        // report is handled.
        qor_test::incident_recorder recorder;
        f.notify(c.fragment);
        f.p.agent.run();
        // Builds a vector of one bool: 2048 gives {true} and 1 gives {false}. A second report
        // would make the sizes differ and fail the check.
        EXPECT_EQ(f.results, std::vector<bool>{c.result == 2048});
        EXPECT_EQ(call.state(), c.after);
        EXPECT_EQ(call.event()->getCallResult(), c.result);
        EXPECT_EQ(text(call.event()->attributes.text("xfr")), c.xfr);
        if (c.after == State::Terminated) {
            const qor::xml::tree* bye = f.p.agent.lastSent("BYE");
            ASSERT_NE(bye, nullptr);
            const std::vector<std::string> lines = Registrator::test::collectionLogLines(recorder);
            EXPECT_NE(std::find(lines.begin(), lines.end(), "Siphone::hangup, reason \"Transfer successful\"\n"),
                      lines.end());
        }
    }
}

TEST(CallSipTransfer, ABlindTransferThatCannotStartReportsNothing)
{
    Transfers f;
    Call::Sip& ringing = f.incoming();
    EXPECT_FALSE(ringing.transferTo(f.target)) << "no confirmed dialog";
    Call::Sip& call = f.established();
    Call::CallEventPointer unknown = Call::test::makeEvent("dave");
    EXPECT_FALSE(call.transferTo(unknown)) << "no address for the party";
    // This is the one start that succeeds, so a single REFER is expected below. Its result is
    // still open because the peer has not answered, and the refused attempts show up just as false
    // return values, not in results.
    EXPECT_TRUE(call.transferTo(f.target));
    EXPECT_FALSE(call.transferTo(f.target)) << "a transfer runs already";
    f.p.agent.run();
    EXPECT_EQ(f.p.agent.sentCount("REFER"), 1u);
    EXPECT_TRUE(f.results.empty());
}

// The 403 is final by itself: no NOTIFY follows, and the failure is reported from the answer
// alone. The call goes on as established, with no xfr recorded.
TEST(CallSipTransfer, ARefusedReferResumesTheCallAndReportsFailureOnce)
{
    Transfers f;
    Call::Sip& call = f.established();
    EXPECT_TRUE(call.transferTo(f.target));
    f.p.agent.run();
    f.p.answer("REFER", "403");
    f.p.agent.run();
    EXPECT_EQ(f.results, std::vector<bool>{false});
    EXPECT_EQ(call.state(), State::Established);
    EXPECT_EQ(text(call.event()->attributes.text("xfr")), "");
}

TEST(CallSipTransfer, AnAttendedTransferNeedsTwoEstablishedSipCalls)
{
    Transfers f;
    f.useAccount({{"autoHangupOnSuccessfulTransfer", "1"}});
    Call::Sip& source = f.established();
    Call::Sip& other = f.outgoing();
    Call::test::TestCall notSip;
    EXPECT_FALSE(source.transferAttended(other)) << "the other call still rings";
    EXPECT_FALSE(source.transferAttended(notSip));
    // Until this answer the outgoing call has no established dialog to hand over, which is why the
    // same transferAttended call was refused above and succeeds below.
    f.p.answer("INVITE", "200", Sip::Test::offerSdp);
    ASSERT_EQ(other.state(), State::Established);
    other.event()->remoteUsers[0].transportUri = qor::string("sip:carol@example.com");
    EXPECT_TRUE(source.transferAttended(other));
    f.p.agent.run();
    const qor::xml::tree* refer = f.p.agent.lastSent("REFER");
    ASSERT_NE(refer, nullptr);
    // The Replaces header travels inside the Refer-To URI and names the dialog of the other call,
    // so the call the peer then places takes over that dialog instead of ringing anew. This sets
    // the REFER apart from that of a blind transfer.
    EXPECT_FALSE(Sip::Test::attribute_of(
                     Sip::Test::headersOf(*refer).children.get("Refer-To").children.get("Uri").children.get("Headers"),
                     "Replaces")
                     .empty());
    f.p.answer("REFER", "202");
    f.notify("SIP/2.0 200 OK\r\n");
    f.p.agent.run();
    EXPECT_EQ(f.results, std::vector<bool>{true});
    EXPECT_EQ(source.event()->getCallResult(), 2048);
    EXPECT_EQ(text(source.event()->attributes.text("xfr")), "carol@example.com");
    EXPECT_EQ(source.state(), State::Terminated);
}

TEST(CallSipTransfer, ThePeersTransferOfferMakesTheNewCall)
{
    struct Case
    {
        const char* name;
        int32_t hold;
        const char* direction;
    };
    const Case cases[] = {{"held", Call::HoldStates::held, "a=sendonly"}, {"active", Call::HoldStates::active, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transfers f;
        Call::Sip& call = f.established();
        int offers = 0;
        // The listener counts through a reference to a local declared after f, so that local is
        // gone before the repository is. The reset at the end of the loop body keeps the
        // repository from holding a dead reference.
        f.repository.setTransferOfferListener(
            &offers, Call::Repository::EventObserver([&](const Call::CallEventPointer&) { ++offers; }));
        f.p.deliver(
            f.p.peer.request("REFER", "Refer-To: <sip:carol@example.com>\r\nReferred-By: <sip:bob@example.com>\r\n"));
        f.p.agent.run();
        ASSERT_TRUE(call.hasTransferOffer());
        EXPECT_EQ(offers, 1);
        ASSERT_TRUE(call.transferOfferEvent());
        EXPECT_EQ(call.transferOfferEvent()->direction, Softphone::EventHistory::Direction::outgoing);
        EXPECT_NE(text(call.transferOfferEvent()->firstTransportUri()).find("carol"), std::string::npos);

        // Counted before the offer is accepted, so the check below measures just the INVITE that
        // the acceptance adds.
        const size_t invites = f.p.agent.sentCount("INVITE");
        qor::auto_ptr<Call::Base> made = call.acceptTransferOffer(c.hold, Call::DesiredMedia{});
        ASSERT_TRUE(made);
        EXPECT_FALSE(call.hasTransferOffer());
        EXPECT_TRUE(call.locallyEnded());
        f.p.agent.run();
        EXPECT_EQ(f.p.agent.sentCount("INVITE"), invites + 1);
        const std::string body = Sip::Test::text_of(f.p.agent.lastSent("INVITE")->children.get("Body").text);
        // An empty direction string starts with the terminating zero and so counts as false: the
        // active case then checks that the body carries no hold attribute.
        if (*c.direction) {
            EXPECT_NE(body.find(c.direction), std::string::npos) << body;
        } else {
            EXPECT_EQ(body.find("a=sendonly"), std::string::npos) << body;
        }
        // The new call takes over the event made for the offer. That event can still be read from
        // the old call although hasTransferOffer is already false.
        EXPECT_EQ(made->event(), call.transferOfferEvent());
        EXPECT_EQ(made->holdStates().local, c.hold);
        f.repository.setTransferOfferListener(&offers, {});
    }
}

TEST(CallSipTransfer, ARefusedOfferIsDeclinedToThePeer)
{
    Transfers f;
    Call::Sip& call = f.established();
    f.p.deliver(f.p.peer.request("REFER", "Refer-To: <sip:carol@example.com>\r\n"));
    ASSERT_TRUE(call.hasTransferOffer());
    call.clearTransferOffer();
    f.p.agent.run();
    EXPECT_FALSE(call.hasTransferOffer());
    // Compares the first digit of the last response code, so any refusal class passes while a 202
    // would fail.
    EXPECT_NE(f.p.responseCodes().back()[0], '2');
}

TEST(CallSipTransfer, ForwardingARingingCallAnswers302)
{
    struct Case
    {
        const char* name;
        const char* host;
        const char* contact;
        const char* forwardedTo;
    };
    // In the second case the empty host becomes example.com in the Contact header, while
    // forwardedTo keeps the target as it was given, hence "carol@" with nothing after the sign.
    const Case cases[] = {
        {"full address", "example.org", "example.org", "carol@example.org"},
        // The account's domain fills the host the target lacks.
        {"no host", "", "example.com", "carol@"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transfers f;
        Call::Sip& call = f.incoming();
        Call::ForwardTarget target;
        target.user = "carol";
        target.host = c.host;
        EXPECT_TRUE(call.forwardIncomingTo(target));
        f.p.agent.run();
        const qor::xml::tree* moved = f.p.agent.lastSent("302");
        ASSERT_NE(moved, nullptr);
        EXPECT_EQ(Sip::Test::attribute_of(*moved, "phrase"), "Moved Temporarily");
        const qor::xml::tree& contact =
            Sip::Test::headersOf(*moved).children.get("Contact-List").children.get("Contact");
        EXPECT_EQ(Sip::Test::attribute_of(contact.children.get("Uri"), "user"), "carol");
        EXPECT_EQ(Sip::Test::attribute_of(contact.children.get("Uri"), "host"), c.contact);
        EXPECT_EQ(text(call.event()->attributes.text("forwardedTo")), c.forwardedTo);
        EXPECT_EQ(call.state(), State::IncomingForwarded);
        EXPECT_FALSE(call.forwardIncomingTo(target)) << "not ringing any more";
    }
}

TEST(CallSipTransfer, APlaceholderForwardsOnceItsInviteComes)
{
    Transfers f;
    Call::Sip& call = f.placeholder();
    // A placeholder has no INVITE to answer yet, so the forward is accepted and kept, and nothing
    // is sent. Handing over the protocol call with setIncomingCall is what brings out the 302.
    EXPECT_TRUE(call.forwardIncoming(f.target));
    EXPECT_TRUE(f.p.agent.sent().empty());
    EXPECT_TRUE(call.setIncomingCall(f.p.incoming()));
    f.p.agent.run();
    EXPECT_NE(f.p.agent.lastSent("302"), nullptr);
    EXPECT_EQ(call.state(), State::IncomingForwarded);
}

TEST(CallSipTransfer, TheReceivedHeadersAsTheyCame)
{
    Transfers f;
    Call::Sip& call = f.incoming("X-Zunt-DialAction: sip:*97@pbx;user=phone\r\nX-Other: 1\r\n");
    // The whole header value comes back, including the ";user=phone" parameter. A placeholder has
    // received no INVITE, so below it answers with empty texts and a null header tree.
    EXPECT_EQ(text(call.dialAction()), "sip:*97@pbx;user=phone");
    ASSERT_NE(call.findSipHeader("X-Other"), nullptr);
    EXPECT_EQ(call.findSipHeader("X-Missing"), nullptr);
    ASSERT_NE(call.sipHeaders(), nullptr);
    Call::Sip& plain = f.placeholder();
    EXPECT_EQ(text(plain.dialAction()), "");
    EXPECT_EQ(plain.sipHeaders(), nullptr);
    EXPECT_EQ(text(plain.inviteResponseStatusLine().code), "");
}

TEST(CallSipTransfer, ALocationUpdateIsAnInfoOrTheRingingAgain)
{
    Transfers f;
    Call::Sip& ringing = f.incoming();
    // The ringing has already sent its own 180, so the check is relative: one more than before,
    // and no INFO.
    const size_t rung = f.p.agent.sentCount("180");
    ringing.sendLocationUpdate();
    f.p.agent.run();
    EXPECT_EQ(f.p.agent.sentCount("180"), rung + 1);
    EXPECT_EQ(f.p.agent.sentCount("INFO"), 0u);

    // A second fixture gives the established call its own agent, so the messages of the ringing
    // call cannot be mistaken for its own.
    Transfers g;
    Call::Sip& call = g.established();
    call.sendLocationUpdate();
    g.p.agent.run();
    const qor::xml::tree* info = g.p.agent.lastSent("INFO");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Sip::Test::attribute_of(Sip::Test::headersOf(*info).children.get("Content-Type"), "type"),
              "application/x-location-update");
}
} // namespace
