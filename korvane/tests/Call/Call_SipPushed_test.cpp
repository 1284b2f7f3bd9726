#include "Call/Call_Repository.h"
#include "Call/Call_SipPushed.h"
#include "Call_TestCalls.h"
#include "EventHistory_TestStorage.h"
#include "Siphone_TestPhone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace
{
using Call::test::text;
namespace State = Call::State;

// Pushed calls over the phone user agent of the protocol tests, held by a repository, their events stored.
struct PushedCallObjects : ::testing::Test
{
    // A pushed call of account "a1" that rings until its INVITE comes, in the repository.
    Call::SipPushed& pushed(const std::string& media = "audio")
    {
        // No stream: the event is saved by its call alone.
        Call::CallEventPointer event = Call::test::makeEvent("", 1000);
        event->accountId = qor::string("a1");
        auto* call =
            new Call::SipPushed(event, &storage, State::IncomingRinging, "agent", "a1", qor::string(media.c_str()));
        repository.add(qor::auto_ptr<Call::Base>(call));
        p.agent.run();
        return *call;
    }
    Call::test::TestEnvironment environment;
    siphone_test::Phone p;
    Softphone::EventHistory::test::TestStorage storage;
    Call::Repository repository{environment};
};

TEST_F(PushedCallObjects, ThePushsMediaTellsWhetherTheWaitingCallOffersVideo)
{
    struct Case
    {
        const char* media;
        bool video;
    };
    for (const Case& c : {Case{"video", true}, Case{"audio,Video", true}, Case{"audio", false}, Case{"", false}}) {
        Call::SipPushed& call = pushed(c.media);
        EXPECT_EQ(call.offersVideo(0), c.video) << c.media;
        EXPECT_EQ(call.state(), State::IncomingRinging);
        EXPECT_TRUE(call.isWaiting());
    }
}

TEST_F(PushedCallObjects, AnAnswerBeforeTheInviteIsGivenWithItsMediaOnHandOver)
{
    Call::SipPushed& call = pushed();
    Call::DesiredMedia media;
    media.incomingVideo = true;
    EXPECT_TRUE(call.acceptIncoming(media, {}));
    EXPECT_EQ(call.state(), State::IncomingAnswered);
    EXPECT_TRUE(p.agent.sent().empty());

    EXPECT_TRUE(call.setIncomingCall(p.incoming()));
    p.agent.run();
    EXPECT_FALSE(call.isWaiting());
    EXPECT_NE(p.agent.lastSent("200"), nullptr);
    EXPECT_EQ(call.state(), State::Established);
    EXPECT_EQ(text(call.event()->attributes.text("incomingVideo")), "1");
    EXPECT_EQ(call.event()->getCallResult(), 1);
}

TEST_F(PushedCallObjects, TheServicesVerdictOutranksTheCallAndIsRecorded)
{
    struct Case
    {
        const char* name;
        bool handedOver;
        bool answeredElsewhere;
        State::Type state;
        int32_t result;
    };
    const Case cases[] = {
        {"missed while waiting", false, false, State::IncomingMissed, 2},
        {"missed with its call", true, false, State::IncomingMissed, 2},
        {"answered elsewhere while waiting", false, true, State::IncomingAnsweredElsewhere, 1024},
        {"answered elsewhere with its call", true, true, State::IncomingAnsweredElsewhere, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Call::SipPushed& call = pushed();
        if (c.handedOver) {
            EXPECT_TRUE(call.setIncomingCall(p.incoming()));
            p.agent.run();
        }
        EXPECT_EQ(call.state(), State::IncomingRinging);
        EXPECT_TRUE(c.answeredElsewhere ? call.markAnsweredElsewhere() : call.markMissed());
        EXPECT_EQ(call.state(), c.state);
        EXPECT_EQ(call.event()->getCallResult(), 0) << "recorded from the loop";
        p.agent.run();
        EXPECT_EQ(call.event()->getCallResult(), c.result);
        EXPECT_FALSE(call.locallyEnded());
    }
}

TEST_F(PushedCallObjects, WithoutItsInviteTheCallRingsUntilTheAgentGivesUp)
{
    Call::SipPushed& call = pushed();
    EXPECT_EQ(call.asSipDelayed(), nullptr);
    EXPECT_EQ(call.asSipPushed(), &call);
    p.agent.advance(std::chrono::minutes(10));
    p.agent.run();
    EXPECT_EQ(call.state(), State::IncomingRinging);
    EXPECT_TRUE(call.isWaiting());
    EXPECT_TRUE(p.agent.sent().empty());

    EXPECT_TRUE(call.markMissed());
    p.agent.run();
    EXPECT_EQ(call.state(), State::IncomingMissed);
    EXPECT_EQ(call.event()->getCallResult(), 2);
    EXPECT_FALSE(call.locallyEnded());
}

TEST_F(PushedCallObjects, ARejectionOrHoldBeforeTheInviteWaitsAsTheDelayedCallsDo)
{
    Call::SipPushed& call = pushed();
    EXPECT_TRUE(call.hold({}));
    EXPECT_EQ(call.holdStates().local, Call::HoldStates::held);
    EXPECT_TRUE(call.rejectHere(true, "Not now"));
    EXPECT_EQ(call.state(), State::IncomingRejected);
    EXPECT_TRUE(p.agent.sent().empty());

    EXPECT_TRUE(call.setIncomingCall(p.incoming()));
    p.agent.run();
    ASSERT_NE(p.agent.lastSent("486"), nullptr);
    EXPECT_EQ(call.state(), State::IncomingRejected);
    EXPECT_EQ(call.event()->getCallResult(), 4);
}
} // namespace
