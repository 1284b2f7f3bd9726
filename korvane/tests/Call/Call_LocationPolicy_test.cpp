/*
 * Checks how the handler holds back an answer or an outgoing call until a location arrives. The
 * policy is read from the event's "locationPolicy" attribute; acceptIncoming or
 * locationRequiredCall subscribes under that event and returns, and the test's deliver then brings
 * a fix or an empty optional that lets the handler finish. What happened is read from three
 * places: the application's journal, the call's journal and the handler's headers. A wait ends
 * with its first delivery or with the handler.
 */
#include "Call_TestHandler.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Call::test;

// An incoming call that notes, when it is answered, the "X-Location" its account carried then.
class WatchedCall : public IncomingTestCall
{
public:
    WatchedCall(Call::CallEventPointer event, TestHandler& handler)
        : IncomingTestCall(std::move(event), "a"), mHandler(handler)
    {
    }
    // The header is looked up before the base class accepts and journals "accept", so the value
    // noted is the one in force at the moment of answering. An account without an entry is noted
    // as an empty string.
    bool acceptIncoming(const Call::DesiredMedia& media, const Call::CallEventPointer& with) override
    {
        answeredWith = media;
        const auto header = mHandler.headers.find("a");
        headerWhenAnswered = header == mHandler.headers.end() ? "" : header->second;
        return IncomingTestCall::acceptIncoming(media, with);
    }

    Call::DesiredMedia answeredWith;
    std::string headerWhenAnswered;

private:
    // Refers to the handler of the HandlerEngine, so the call may be answered only while that
    // handler exists. The last test destroys the handler and does not answer the call afterwards.
    TestHandler& mHandler;
};

struct Waiting
{
    // The policy goes straight onto the event, where onIncomingCall would have stored it on
    // arrival. That step is skipped, so the handler holds no subscription of its own and
    // locationWaitCount starts with no wait.
    explicit Waiting(HandlerEngine& ground, const std::string& policy)
    {
        ground.addAgent("a");
        event = makeEvent("caller");
        event->attributes.setText("locationPolicy", chars(policy));
        call = new WatchedCall(event, *ground.handler);
        ground.hold(call);
    }

    Call::CallEventPointer event;
    WatchedCall* call = nullptr;
};

Call::DesiredMedia withVideo()
{
    Call::DesiredMedia media;
    // A flag set on purpose, so that the tests can recognize the requested media after the wait.
    media.incomingVideo = true;
    return media;
}

// Built with the library's own formatter, so the number of decimals need not be spelled out. The
// parts are latitude, longitude and the uncertainty u of a geo URI. It has to live as long as the
// tests, because their tables keep the pointer from c_str().
const std::string fixHeader = text(qor::formatted("geo:%{f},%{f};u=%{f}", 52.52, 13.405, 0.0));

TEST(CallLocationPolicy, AnAnswerWaitsForTheLocationAndFollowsThePolicy)
{
    struct Case
    {
        const char* policy;
        bool located;
        std::vector<std::string> journal;
        std::vector<std::string> callJournal;
        const char* header;
    };
    // With "optionalWithWait" a missing location merely ends the wait and the call is answered
    // without a header. With "required" it raises an alert and rejects the call, and
    // locationWaitFinished is not reported.
    const std::vector<Case> cases = {
        {"optionalWithWait", false, {"waitingForLocation", "locationWaitFinished"}, {"accept"}, ""},
        // A fix goes to the live calls, this one included, before it is answered.
        {"optionalWithWait",
         true,
         {"waitingForLocation", "locationWaitFinished"},
         {"location", "accept"},
         fixHeader.c_str()},
        {"required", true, {"waitingForLocation", "locationWaitFinished"}, {"location", "accept"}, fixHeader.c_str()},
        {"required",
         false,
         {"waitingForLocation", "locationAlert 0"},
         {"rejectEverywhere 0 rejected based on location policy"},
         ""},
    };
    for (const Case& c : cases) {
        HandlerEngine ground;
        Waiting waiting(ground, c.policy);
        // True means that the request was taken, not that the call was answered: the call's
        // journal is still empty two lines further on.
        EXPECT_TRUE(ground.handler->acceptIncoming(waiting.event, withVideo())) << c.policy;
        EXPECT_TRUE(ground.location->subscribed(waiting.event.get())) << c.policy;
        EXPECT_TRUE(waiting.call->journal.empty()) << c.policy;
        // An empty optional is how the location source reports that it found nothing.
        ground.location->deliver(c.located ? Registrator::test::locationFix(52.52, 13.405)
                                           : qor::optional<Softphone::Location>());
        EXPECT_EQ(ground.app.journal, c.journal) << c.policy << c.located;
        EXPECT_EQ(waiting.call->journal, c.callJournal) << c.policy << c.located;
        // The header is in place before the answer, and answering keeps the media asked for.
        EXPECT_EQ(waiting.call->headerWhenAnswered, c.header) << c.policy << c.located;
        if (c.callJournal.back() == "accept") {
            EXPECT_TRUE(waiting.call->answeredWith.incomingVideo);
        }

        // The subscription ended with the first delivery: a second one changes nothing.
        EXPECT_FALSE(ground.location->subscribed(waiting.event.get())) << c.policy;
        EXPECT_EQ(ground.handler->locationWaitCount(), 0);
        // The coordinates differ from the first fix. A subscription still alive would add another
        // "location" to the call's journal.
        ground.location->deliver(Registrator::test::locationFix(1, 2));
        EXPECT_EQ(ground.app.journal, c.journal) << c.policy << c.located;
        EXPECT_EQ(waiting.call->journal, c.callJournal) << c.policy << c.located;
    }
}

// An answer given as a video choice while the policy waits is made once the location arrives, with the choice's
// media; without a wait it is made at once. The call allows no video here: only choice 2 asks to receive it.
TEST(CallLocationPolicy, AVideoChoiceAnswersWithItsMediaOnceTheLocationArrives)
{
    struct Case
    {
        const char* policy;
        int32_t choice;
        bool incomingVideo;
    };
    const Case cases[] = {
        {"optionalWithWait", 0, false}, {"optionalWithWait", 1, false}, {"required", 2, true}, {"none", 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.policy) + " " + std::to_string(c.choice));
        HandlerEngine ground;
        Waiting waiting(ground, c.policy);
        EXPECT_TRUE(ground.handler->acceptIncomingWithVideoChoice(waiting.event, c.choice));
        // Under "none" nothing is delivered, so "accept" can come only from the request itself.
        const bool waits = c.policy != std::string("none");
        if (waits) {
            EXPECT_TRUE(waiting.call->journal.empty());
            ground.location->deliver(Registrator::test::locationFix(52.52, 13.405));
        }
        // The "location" entry comes from the delivered fix, which reaches the live call before it
        // is answered.
        const std::vector<std::string> answered =
            waits ? std::vector<std::string>{"location", "accept"} : std::vector<std::string>{"accept"};
        EXPECT_EQ(waiting.call->journal, answered);
        EXPECT_TRUE(waiting.call->answeredWith.audio);
        EXPECT_EQ(waiting.call->answeredWith.incomingVideo, c.incomingVideo);
        EXPECT_FALSE(waiting.call->answeredWith.outgoingVideo);
    }
}

TEST(CallLocationPolicy, ARefusedSubscriptionAlertsAndDoesNotAnswer)
{
    HandlerEngine ground;
    Waiting waiting(ground, "required");
    // The engine that replaces the test's location source here takes no subscriptions, and the
    // context becomes its owner. From here on the test reads the journals and the wait count, not
    // ground.location.
    ground.engine.context.setLocationEngine(
        qor::auto_ptr<Softphone::LocationEngine>(new Softphone::EmptyLocationEngine));
    EXPECT_TRUE(ground.handler->acceptIncoming(waiting.event, {}));
    EXPECT_EQ(ground.app.journal, (std::vector<std::string>{"waitingForLocation", "locationAlert 0"}));
    // Unlike a wait that ends without a fix, a refused subscription does not reject the call. It
    // is neither answered nor turned away, and true was returned all the same.
    EXPECT_TRUE(waiting.call->journal.empty());
    EXPECT_EQ(ground.handler->locationWaitCount(), 0);
}

// A call placed under a policy: placed once the location or its absence allows, the header only when placed.
TEST(CallLocationPolicy, APlacedCallWaitsForTheLocationAndFollowsThePolicy)
{
    struct Case
    {
        const char* policy;
        bool located;
        // Whether the agent yields a call when asked. If not, "callPlaced" is still journaled
        // while the number of live calls stays 0, so that entry does not prove that a call exists.
        bool agentMakesCalls;
        int placed;
        std::vector<std::string> journal;
        const char* header;
    };
    // The alert carries 1 here and 0 for an incoming call, which tells the two directions apart.
    const std::vector<Case> cases = {
        {"optionalWithWait", false, true, 1, {"waitingForLocation", "locationWaitFinished", "callPlaced"}, nullptr},
        {"required", true, true, 1, {"waitingForLocation", "locationWaitFinished", "callPlaced"}, fixHeader.c_str()},
        {"required", false, true, 0, {"waitingForLocation", "locationAlert 1"}, nullptr},
        // The agent makes no call: nothing was placed, so no header.
        {"required", true, false, 0, {"waitingForLocation", "locationWaitFinished", "callPlaced"}, nullptr},
    };
    for (const Case& c : cases) {
        HandlerEngine ground;
        CallingAgent& agent = ground.addAgent("a");
        agent.answersCalls = c.agentMakesCalls;
        const Call::CallEventPointer event = outgoingEvent("a", c.policy);
        EXPECT_TRUE(ground.handler->locationRequiredCall(event, {})) << c.policy;
        EXPECT_EQ(agent.callsMade, 0);
        qor_test::incident_recorder incidents;
        ground.location->deliver(c.located ? Registrator::test::locationFix(52.52, 13.405)
                                           : qor::optional<Softphone::Location>());
        EXPECT_EQ(ground.app.journal, c.journal) << c.policy << c.located;
        EXPECT_EQ(ground.calls().liveCallCount(), c.placed) << c.policy << c.located;
        // The row that ends in the alert is the one with two journal entries, so the size selects
        // it.
        EXPECT_EQ(incidents.count("Location data are missing, will display an alert."), c.journal.size() == 2 ? 1 : 0);
        const auto header = ground.handler->headers.find("a");
        if (c.header) {
            ASSERT_NE(header, ground.handler->headers.end());
            EXPECT_EQ(header->second, c.header);
        } else {
            // No entry and the marker "<removed>" both mean that the account sends no header now.
            EXPECT_TRUE(header == ground.handler->headers.end() || header->second == "<removed>") << c.policy;
        }
        EXPECT_FALSE(ground.location->subscribed(event.get()));
        // The expected number differs between rows, so the count after the first delivery serves
        // as the reference for the second.
        const int made = agent.callsMade;
        ground.location->deliver(Registrator::test::locationFix(1, 2));
        EXPECT_EQ(agent.callsMade, made);
    }
}

// The waits end with the handler, so that no late fix reaches a handler that is gone.
TEST(CallLocationPolicy, TheHandlerEndsTheWaitsItLeaves)
{
    HandlerEngine ground;
    Waiting waiting(ground, "required");
    const Call::CallEventPointer outgoing = outgoingEvent("a", "required");
    EXPECT_TRUE(ground.handler->acceptIncoming(waiting.event, {}));
    EXPECT_TRUE(ground.handler->locationRequiredCall(outgoing, {}));
    // One wait for the answer and one for the placed call: waits in both directions are counted
    // together.
    EXPECT_EQ(ground.handler->locationWaitCount(), 2);
    ground.handler.reset();
    EXPECT_TRUE(ground.location->subscriptions.empty());
    // The remaining reference is the test's own. A subscription or callback that still held the
    // event would make it 2.
    EXPECT_EQ(outgoing->referenceCount(), 1);
}
} // namespace
