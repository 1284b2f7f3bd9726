// Two XMPP phone user agents over recording accounts of one scripted world, joined back to back: calls set up,
// refused, abandoned and renegotiated, with media sessions on the RTP tests' fakes.
#include "Siphone_TestXmppPhones.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace
{
using namespace siphone_test;
using Xmpp::Test::RecordingCore;
using namespace std::chrono_literals;

std::string str(qor::array_const_ref<char> text)
{
    // The length is taken from the view, so the text needs no terminating zero.
    return std::string(text.data(), size_t(text.size()));
}

// Fixture that owns a test's calls in the order they came about. Destroying an element is how a
// test hangs up or gives up, so the position in calls decides which end goes.
class XmppPhones : public ::testing::Test, protected XmppPhonePair
{
protected:
    void SetUp() override { ASSERT_TRUE(start()); }
    void TearDown() override
    {
        // The calls go before stop(), so that none of them is left when the phones and their world
        // are taken down.
        calls.clear();
        stop();
    }
    // Alice calls bob; bob's phone queues the call, which the test takes.
    XmppCall& dial()
    {
        calls.push_back(callBob());
        // Refers to the call itself and not to the vector's element, so it stays good when the
        // second push_back() moves the elements.
        XmppCall& out = *calls.back();
        pump();
        qor::auto_ptr<XmppCall> in = bob->takeIncomingCall();
        // A fatal assertion needs a function returning void, so a missing call is only recorded as
        // a failure here.
        EXPECT_TRUE(in);
        calls.push_back(std::move(in));
        return out;
    }
    // Gives the callee only while it is the last element, as it is straight after dial().
    XmppCall& answered() { return *calls.back(); }

    std::vector<qor::auto_ptr<XmppCall>> calls;
};

TEST_F(XmppPhones, ACallRingsIsAnsweredRenegotiatedBothWaysAndEndsWhenThePeerHangsUp)
{
    qor_test::incident_recorder log;
    XmppCall& caller = dial();
    ASSERT_EQ(calls.size(), 2u);
    XmppCall& callee = answered();
    EXPECT_EQ(caller.callState(), PhoneState::Trying);
    EXPECT_EQ(callee.callState(), PhoneState::IncomingActive);
    EXPECT_EQ(str(callee.remoteParty().full()), a.jid);
    // One conversation counts twice, because both ends are calls of the same shared registry.
    EXPECT_EQ(shared.activeCallCount(), 2);
    // Both phones draw their numbers from that registry and the caller is made first, so the
    // callee has the next number.
    EXPECT_EQ(caller.sessionNumber() + 1, callee.sessionNumber());
    EXPECT_TRUE(callee.theirOfferSupports(Rtp::MediaKind::Audio));

    callee.ringing();
    pump();
    EXPECT_TRUE(wrote(b, "action=\"session-info\"") && wrote(b, "<ringing/>"));
    EXPECT_EQ(caller.callState(), PhoneState::Ringing);

    callee.acceptIncoming(Rtp::HoldState::Active, Rtp::MediaKind::Audio);
    pump();
    EXPECT_EQ(callee.callState(), PhoneState::Established);
    EXPECT_EQ(caller.callState(), PhoneState::Established);
    ASSERT_NE(caller.xmppCall(), nullptr);
    EXPECT_EQ(caller.xmppCall()->mState, Xmpp::Call::Established);

    // Alice holds: her re-offer goes through bob's session and comes back answered.
    caller.hold();
    pump();
    // The hold states are read only after the clock has moved 2500 ms between two pumps, by which
    // time the re-offer must have been answered and the caller's session must be out of its
    // transaction.
    world.clock.advance(2500ms);
    pump();
    ASSERT_TRUE(caller.session() && callee.session());
    EXPECT_EQ(caller.session()->holdState().ours, Rtp::HoldState::Held);
    EXPECT_EQ(callee.session()->holdState().remote, Rtp::HoldState::Held);
    EXPECT_EQ(caller.session()->state(), Rtp::Session::State::NotInTransaction);
    // Bob holds back.
    callee.hold();
    pump();
    world.clock.advance(2500ms);
    pump();
    EXPECT_EQ(caller.session()->holdState().remote, Rtp::HoldState::Held);
    EXPECT_EQ(callee.session()->state(), Rtp::Session::State::NotInTransaction);
    EXPECT_EQ(caller.callState(), PhoneState::Established);
    EXPECT_EQ(callee.callState(), PhoneState::Established);

    // Destroying the callee hangs up. The callee reference must not be used from here on, while
    // caller still refers to the first element.
    calls.pop_back();
    pump();
    EXPECT_EQ(caller.callState(), PhoneState::Terminated);
    // Only the callee has been destroyed at this point; the caller lives until TearDown(), so the
    // count is 1 and not 2.
    EXPECT_EQ(log.count("Call<Xmpp>::~Call"), 1);
}

TEST_F(XmppPhones, RefusalsSendTheirReasonsAndLeaveTheCallToTheEngine)
{
    struct Case
    {
        // A member pointer lets the same steps run for each way of refusing.
        void (XmppCall::*refuse)();
        const char* reason;
    };
    for (const Case& c :
         {Case{&XmppCall::rejectBusy, "busy/>"}, Case{&XmppCall::rejectNotAcceptable, "failed-application/>"}}) {
        XmppCall& caller = dial();
        XmppCall& callee = answered();
        // Cleared after dialling, so that a reason found below was written by this refusal and not
        // by earlier traffic.
        b.written.clear();
        (callee.*c.refuse)();
        pump();
        EXPECT_TRUE(wrote(b, c.reason)) << c.reason;
        // Refusing sends the reason but does not move the callee's own state; the object stays as
        // it was until its owner drops it.
        EXPECT_EQ(callee.callState(), PhoneState::IncomingActive) << c.reason;
        // Alice sees the refusal as a signalling error without entries of its own.
        EXPECT_EQ(caller.callState(), PhoneState::Error) << c.reason;
        ASSERT_EQ(caller.errors().size(), 1u);
        EXPECT_EQ(str(caller.errors()[0].text), "Signaling error.");
        // Ends this pair before the next pass, so that the next dial() starts from an empty list.
        calls.clear();
        pump();
    }
}

TEST_F(XmppPhones, ACallerWhoGivesUpLeavesAMissedCallThatAcceptingDoesNotRevive)
{
    dial();
    XmppCall& callee = answered();
    callee.ringing();
    pump();
    // Destroys the caller, which is how alice gives up. The callee's pointer moves to the front of
    // the list, but the call it points to stays where it is, so the reference holds.
    calls.erase(calls.begin());
    pump();
    EXPECT_EQ(callee.callState(), PhoneState::IncomingMissed);
    // Accepting comes too late and must be a quiet no-op: the state stays IncomingMissed and no
    // error is added.
    callee.acceptIncoming(Rtp::HoldState::Active, Rtp::MediaKind::Audio);
    pump();
    EXPECT_EQ(callee.callState(), PhoneState::IncomingMissed);
    EXPECT_TRUE(callee.errors().empty());
}

TEST_F(XmppPhones, AReOfferOfThePeerWhileOursIsOutIsRejected)
{
    XmppCall& caller = dial();
    XmppCall& callee = answered();
    callee.acceptIncoming(Rtp::HoldState::Active, Rtp::MediaKind::Audio);
    pump();
    ASSERT_EQ(caller.callState(), PhoneState::Established);
    // Both offer at once; neither side may answer the other's while its own is out.
    caller.hold();
    callee.hold();
    world.clock.run_ready();
    pump();
    world.clock.advance(2500ms);
    pump();
    // A second round of 2500 ms, where a single hold needs one: after the clash both sessions must
    // have left their transactions, with the call still up.
    world.clock.advance(2500ms);
    pump();
    EXPECT_EQ(caller.callState(), PhoneState::Established);
    EXPECT_EQ(callee.callState(), PhoneState::Established);
    EXPECT_EQ(caller.session()->state(), Rtp::Session::State::NotInTransaction);
    EXPECT_EQ(callee.session()->state(), Rtp::Session::State::NotInTransaction);
}

TEST_F(XmppPhones, AGoingUserAgentIgnoresItsQueuedCallsAndDeclinesLaterOnes)
{
    // Dialled by hand, since dial() would take the call out of bob's queue and this test needs it
    // left there.
    calls.push_back(alice->makeCall(Xmpp::Jid::parse(qor::array_const_ref<char>(b.jid.c_str())), Rtp::HoldState::Active,
                                    Rtp::MediaKind::Audio));
    XmppCall& caller = *calls.back();
    pump();
    ASSERT_NE(bob->peekIncomingCall(), nullptr);
    EXPECT_EQ(b.jingle().mIncomingCalls.size(), 1);
    b.written.clear();
    // Only the phone goes. The account b stays, so its Jingle list can still be read and the
    // second call below still reaches it.
    bob.reset();
    pump();
    // Dropped without a word: the caller rings on until it gives up.
    EXPECT_EQ(b.jingle().mIncomingCalls.size(), 0);
    EXPECT_FALSE(wrote(b, "session-terminate"));
    EXPECT_EQ(caller.callState(), PhoneState::Trying);

    calls.push_back(alice->makeCall(Xmpp::Jid::parse(qor::array_const_ref<char>(b.jid.c_str())), Rtp::HoldState::Active,
                                    Rtp::MediaKind::Audio));
    pump();
    // Nobody takes calls on this account any more: the session-initiate is refused.
    EXPECT_TRUE(wrote(b, "type=\"error\"") && wrote(b, "service-unavailable"));
    // Unlike the first caller, which stays in Trying, this one gets an answer and ends in Error.
    EXPECT_EQ(calls.back()->callState(), PhoneState::Error);
}
} // namespace
