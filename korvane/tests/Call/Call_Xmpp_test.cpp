// The engine's XMPP call over two phone user agents joined back to back in one scripted world: what it shares with
// the SIP call and where Jingle differs (refusals, the caller's cancel, the end of a call still ringing).
#include "Call_TestXmppCalls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace
{
using Call::test::text;
using siphone_test::wrote;
using siphone_test::XmppCall;
namespace State = Call::State;

// One repository holds the engine calls of both ends. A request made at one end is looked for at
// the other only after pump(), which lets the joined agents exchange what they wrote.
struct XmppCalls : ::testing::Test, siphone_test::XmppPhonePair
{
    void SetUp() override { ASSERT_TRUE(start()); }
    void TearDown() override
    {
        // Destroying a call can still send a termination, as the last test shows, so the
        // repository goes first, pump() carries that across, and only then is the pair stopped.
        repository.reset();
        pump();
        stop();
    }
    // The repository takes ownership; the returned reference is good only while it keeps the call.
    Call::Xmpp& adopt(qor::auto_ptr<Call::Xmpp> call)
    {
        Call::Xmpp& made = Call::test::adopt(*repository, std::move(call));
        pump();
        return made;
    }
    Call::Xmpp& outgoing() { return adopt(Call::test::xmppCall(callBob(), false)); }
    qor::auto_ptr<XmppCall> bobsCall()
    {
        // A fatal gtest assertion cannot be used in a function that returns a value, so a missing
        // call is recorded as a failure and the empty pointer is still returned.
        qor::auto_ptr<XmppCall> in = bob->takeIncomingCall();
        EXPECT_TRUE(in);
        return in;
    }
    // Alice's engine call to bob and bob's engine call of it, ringing.
    std::pair<Call::Xmpp*, Call::Xmpp*> dial()
    {
        // The order matters: outgoing() pumps, and that brings the session to bob, so that there
        // is an incoming call to take.
        Call::Xmpp& caller = outgoing();
        Call::Xmpp& callee = adopt(Call::test::xmppCall(bobsCall(), true));
        return {&caller, &callee};
    }

    // Declared before the repository built on it, and therefore destroyed after it.
    Call::test::TestEnvironment environment;
    std::unique_ptr<Call::Repository> repository = std::make_unique<Call::Repository>(environment);
};

TEST_F(XmppCalls, ACallRingsIsAnsweredHeldAndEndedWithoutWhatOnlySipHas)
{
    auto [caller, callee] = dial();
    EXPECT_EQ(caller->state(), State::Trying);
    EXPECT_EQ(callee->state(), State::IncomingRinging);
    EXPECT_EQ(callee->asXmpp(), callee);
    EXPECT_EQ(callee->asSip(), nullptr);
    EXPECT_EQ(text(callee->remoteAddress().node), "alice");
    EXPECT_EQ(text(callee->remoteAddress().domain), "localhost");
    EXPECT_EQ(text(caller->remoteAddress().node), "bob");
    EXPECT_TRUE(callee->callId().empty());
    EXPECT_FALSE(callee->canStartEarlySession());
    EXPECT_FALSE(callee->hasTransferOffer());
    EXPECT_FALSE(callee->sendDtmfInfo('1', 100));

    EXPECT_TRUE(callee->ring());
    pump();
    EXPECT_TRUE(wrote(b, "action=\"session-info\"") && wrote(b, "<ringing/>"));
    EXPECT_EQ(caller->state(), State::Ringing);

    EXPECT_TRUE(callee->acceptIncoming({}, {}));
    pump();
    EXPECT_EQ(callee->state(), State::Established);
    EXPECT_EQ(caller->state(), State::Established);
    // The two ends of one answered call record different results: 1 at the callee, 16 at the
    // caller.
    EXPECT_EQ(callee->event()->getCallResult(), 1);
    EXPECT_EQ(caller->event()->getCallResult(), 16);
    EXPECT_EQ(caller->dtmfMethods() & 4, 0);

    EXPECT_TRUE(caller->hold({}));
    pump();
    // The world's clock is moved by hand, so 2.5 seconds pass without waiting; the pump after it
    // handles what has fallen due. The same hold then shows as local at the caller and remote at
    // the callee.
    world.clock.advance(std::chrono::milliseconds(2500));
    pump();
    EXPECT_EQ(caller->holdStates().local, Call::HoldStates::held);
    EXPECT_EQ(callee->holdStates().remote, Call::HoldStates::held);

    EXPECT_TRUE(caller->hangup(""));
    pump();
    EXPECT_EQ(caller->state(), State::Terminated);
    EXPECT_EQ(callee->state(), State::Terminated);
    // Both ends are Terminated, so this flag is what tells the side that hung up from the other.
    EXPECT_TRUE(caller->locallyEnded());
    EXPECT_FALSE(callee->locallyEnded());
}

TEST_F(XmppCalls, BothRefusalsSendTheSameBusyTermination)
{
    struct Case
    {
        const char* name;
        std::function<bool(Call::Xmpp&)> refuse;
    };
    const Case cases[] = {
        {"here", [](Call::Xmpp& c) { return c.rejectHere(true, "Not now"); }},
        {"everywhere", [](Call::Xmpp& c) { return c.rejectEverywhere(true, "Not now"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [caller, callee] = dial();
        // Drops what dialling and the previous case wrote. Otherwise the "busy/>" from "here"
        // would also satisfy the check for "everywhere".
        b.written.clear();
        EXPECT_TRUE(c.refuse(*callee));
        pump();
        EXPECT_TRUE(wrote(b, "session-terminate") && wrote(b, "busy/>"));
        EXPECT_FALSE(wrote(b, "decline/>"));
        EXPECT_EQ(callee->state(), State::IncomingRejected);
        EXPECT_EQ(callee->event()->getCallResult(), 4);
        EXPECT_EQ(text(callee->event()->attributes.text("rejectReason")), "Not now");
        EXPECT_TRUE(State::isTerminal(caller->state()));
    }
}

TEST_F(XmppCalls, ACallerWhoGivesUpLeavesAMissedCall)
{
    auto [caller, callee] = dial();
    // Nobody has answered yet, so the same hangup that gave Terminated for an established call
    // leaves the callee at IncomingMissed.
    EXPECT_TRUE(caller->hangup(""));
    pump();
    EXPECT_EQ(callee->state(), State::IncomingMissed);
    EXPECT_EQ(callee->event()->getCallResult(), 2);
    EXPECT_EQ(caller->event()->getCallResult(), 64);
}

TEST_F(XmppCalls, AnEngineCallGoingWhileItRingsEndsTheSessionAsFailedApplication)
{
    Call::Xmpp& caller = outgoing();
    // Kept in the test's own pointer instead of being adopted, so that the test can destroy it
    // while it rings. Skipping adopt() also skips its pump, hence the explicit one.
    qor::auto_ptr<Call::Xmpp> callee = Call::test::xmppCall(bobsCall(), true);
    pump();
    ASSERT_EQ(callee->state(), State::IncomingRinging);
    b.written.clear();
    // Destruction alone ends the session here, with no reject or hangup before it. The reason sent
    // is therefore failed-application and not the busy of a refusal, and the caller, still held by
    // the repository, reaches a terminal state.
    callee.reset();
    pump();
    EXPECT_TRUE(wrote(b, "session-terminate") && wrote(b, "failed-application/>"));
    EXPECT_FALSE(wrote(b, "busy/>"));
    EXPECT_TRUE(State::isTerminal(caller.state()));
}
} // namespace
