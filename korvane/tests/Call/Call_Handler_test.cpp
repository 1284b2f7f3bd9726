/*
 * Drives the call handler on a test engine whose repository, agents, location source and
 * application record what reaches them. An event with a call in the repository is served by that
 * call, an event without one ends at a logged placeholder, and a new outgoing event goes to the
 * agent of its account. Several tests read the event's reference count, because the call, a
 * location wait and the test itself can each hold the event. Preferences, subscriptions and
 * journals live in the engine, so a test builds its own HandlerEngine first, and the policy loops
 * build one for each case.
 */
#include "Bridge_TestController.h"
#include "Call_TestHandler.h"

#include "Call/Call_Dummy.h"
#include "Call/Call_Repository.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace
{
using namespace Call::test;

// A call that answers incoming requests and journals them.
struct AnsweringCall : TestCall
{
    using TestCall::TestCall;
    bool acceptIncoming(const Call::DesiredMedia&, const Call::CallEventPointer&) override
    {
        journal.push_back("accept");
        return true;
    }
    bool rejectHere(bool, qor::array_const_ref<char> reason) override
    {
        journal.push_back("rejectHere " + text(reason));
        return true;
    }
};

TEST(CallPlaceholders, AnUnknownEventGivesTheLoggedPlaceholderInStateError)
{
    HandlerEngine ground;
    qor_test::incident_recorder incidents;
    const Call::CallEventPointer unknown = makeEvent();
    // A reference comes back even for an unknown event, so the caller has no null to check;
    // asDummy() tells the placeholder from a real call.
    Call::Base& found = ground.calls().findOrDummy(*unknown);
    EXPECT_NE(found.asDummy(), nullptr);
    EXPECT_EQ(found.state(), Call::State::Error);
    EXPECT_TRUE(found.accountId().empty());
    EXPECT_EQ(incidents.count("Something went wrong, accessing dummy call record\n"), 1);

    // Its group is the placeholder group: it takes the placeholder and refuses a real call.
    const qor::shared_ptr<Call::Group::Base> group = found.createGroup();
    EXPECT_EQ(incidents.count("Something went wrong, accessing dummy call group record\n"), 1);
    ASSERT_NE(group->asDummy(), nullptr);
    TestCall real;
    EXPECT_FALSE(group->acceptCall(real, 0));
    EXPECT_TRUE(group->acceptCall(found, 0));
    // The placeholder group ignores activation, so it cannot pass for the active group.
    group->setActive(true);
    EXPECT_FALSE(group->isActive());
}

TEST(EmptyCallHandlerAppInterface, AnswersHarmlesslyAndPlacesNothingWithoutAnAgent)
{
    HandlerEngine ground;
    EmptyCallHandlerAppInterface empty;
    EXPECT_TRUE(empty.copyNumber("123"));
    EXPECT_TRUE(empty.openUrl("https://example.com"));
    EXPECT_TRUE(empty.hasPermission(Softphone::PermissionType::camera));
    EXPECT_FALSE(empty.firstFalseQuery());
    EXPECT_FALSE(empty.secondFalseQuery());
    int called = 0;
    // The completion is dropped, not run with a refusal, so code that waits for it hears nothing
    // from this interface.
    empty.requestPermissions({}, CallHandlerAppInterface::Completion([&called] { return ++called > 0; }));
    EXPECT_EQ(called, 0);

    const Call::CallEventPointer event = outgoingEvent("nobody");
    empty.placeCallNow(event, {});
    EXPECT_EQ(ground.calls().liveCallCount(), 0);
    // Only the test's own reference is left: a placement that finds no agent keeps no hold on the
    // event.
    EXPECT_EQ(event->referenceCount(), 1);

    CallingAgent& agent = ground.addAgent("a");
    const Call::CallEventPointer placed = outgoingEvent("a");
    empty.placeCallNow(placed, {});
    EXPECT_EQ(agent.callsMade, 1);
    EXPECT_EQ(ground.calls().liveCallCount(), 1);
    // Placing the call also makes its group the active one.
    EXPECT_EQ(ground.calls().activeGroup(), ground.calls().groupIdOf(*placed));
}

TEST(CallHandler, CallingANumberWithoutAnActiveAccountMakesNoEvent)
{
    HandlerEngine ground;
    // The count covers all events alive in the process, so it is compared with its earlier value
    // and not with zero.
    const int32_t before = Softphone::EventHistory::Event::liveCount();
    EXPECT_FALSE(ground.handler->callNumber("5551234", {}));
    EXPECT_EQ(Softphone::EventHistory::Event::liveCount(), before);
}

// "optional" and "none" answer at once through the call; the waiting policies go to the location path, which
// leaves the call alone until the location comes and holds the event meanwhile.
TEST(CallHandler, AcceptingFollowsTheLocationPolicy)
{
    // The flag says whether the call is accepted before acceptIncoming returns. An empty policy
    // behaves like "optional" here.
    const std::vector<std::tuple<const char*, bool>> cases = {
        {"", true}, {"none", true}, {"optional", true}, {"required", false}, {"optionalWithWait", false}};
    for (const auto& [policy, atOnce] : cases) {
        HandlerEngine ground;
        const Call::CallEventPointer event = outgoingEvent("a", policy);
        AnsweringCall call(event, "a", Call::State::IncomingRinging);
        // Puts the call in the repository by hand, so the handler finds it by its event without an
        // agent.
        ground.engine.context.callRepository->byEvent.emplace_back(event.get(), &call);
        EXPECT_TRUE(ground.handler->acceptIncoming(event, {})) << policy;
        EXPECT_EQ(call.journal, atOnce ? std::vector<std::string>{"accept"} : std::vector<std::string>{}) << policy;
        // An accept that waits is subscribed under the event, while a placed call is subscribed
        // under the handler.
        EXPECT_EQ(ground.location->subscribed(event.get()), !atOnce) << policy;
        EXPECT_EQ(event->referenceCount(), atOnce ? 2 : 3) << policy << ": the call's, the test's and the wait's";
    }
}

TEST(CallHandler, OperationsOnOneCallGoToItsCallOrToThePlaceholder)
{
    HandlerEngine ground;
    qor_test::incident_recorder incidents;
    const Call::CallEventPointer gone = makeEvent();
    EXPECT_FALSE(ground.handler->hangupCall(gone, "bye"));
    EXPECT_FALSE(ground.handler->rejectIncomingHere(gone, true, "busy"));
    // One line for each of the two operations: both reach the placeholder, which answers false.
    EXPECT_EQ(incidents.count("Something went wrong, accessing dummy call record\n"), 2);

    const Call::CallEventPointer event = makeEvent();
    AnsweringCall call(event, "a", Call::State::IncomingRinging);
    ground.engine.context.callRepository->byEvent.emplace_back(event.get(), &call);
    EXPECT_TRUE(ground.handler->hangupCall(event, "bye"));
    EXPECT_TRUE(ground.handler->rejectIncomingHere(event, true, "busy"));
    // AnsweringCall overrides no rejection with a status, so the answer is false and the journal
    // gains no entry.
    EXPECT_FALSE(ground.handler->rejectIncomingWithStatus(event, true, "486", "Busy Here", "399 host \"x\""));
    EXPECT_EQ(call.journal, (std::vector<std::string>{"hangup bye", "rejectHere busy"}));
    EXPECT_EQ(gone->referenceCount(), 1);
    EXPECT_EQ(event->referenceCount(), 2);
}

TEST(CallHandler, TheMuteIsTheMediaControllersWithItsOneLogLine)
{
    HandlerEngine ground;
    EXPECT_FALSE(ground.handler->setMicrophoneMuted(Softphone::Microphone::Physical, true)) << "no controller";
    Bridge::test::TestTones tones;
    auto* controller = new Bridge::test::TestController(ground.engine.settings(), ground.calls(), tones);
    // The context takes ownership; the raw pointer stays usable until the controller is reset at
    // the end.
    ground.engine.context.setBridgeController(qor::auto_ptr<Rtp::Bridge::ControllerBase>(controller));
    qor_test::incident_recorder incidents;
    EXPECT_TRUE(ground.handler->setMicrophoneMuted(Softphone::Microphone::Physical, true));
    EXPECT_TRUE(controller->isMuted(Softphone::Microphone::Physical));
    EXPECT_TRUE(ground.handler->setMicrophoneMuted(Softphone::Microphone::Physical, true)) << "muted already";
    // The repeated request is logged as well, although the microphone was muted already, so the
    // count is 2.
    EXPECT_EQ(incidents.count("setMicrophone: Physical muted: 1\n"), 2);
    EXPECT_EQ(incidents.entries().size(), 2u) << "the controller's lines alone";
    EXPECT_TRUE(ground.handler->setMicrophoneMuted(Softphone::Microphone::Physical, false));
    EXPECT_FALSE(controller->isMuted(Softphone::Microphone::Physical));
    // The controller was given tones, which is declared after ground and so destroyed before it.
    // Resetting here lets the controller go while tones still exists.
    ground.engine.context.setBridgeController({});
}

TEST(CallHandler, ThePlatformHandlerPlacesNoSecondCallForAnEventButTellsThePlacedCall)
{
    HandlerEngine ground;
    CallingAgent& agent = ground.addAgent("a");
    const Call::CallEventPointer event = outgoingEvent("a");
    TestCall existing(event, "a");
    ground.engine.context.callRepository->byEvent.emplace_back(event.get(), &existing);
    // The existing call counts as success: the agent is not asked again, yet the application still
    // hears that the call is placed.
    EXPECT_TRUE(ground.handler->doCall(event, {}));
    EXPECT_EQ(agent.callsMade, 0);
    EXPECT_EQ(ground.app.journal, std::vector<std::string>{"callPlaced"});
    EXPECT_EQ(event->referenceCount(), 2);
}

// A placed call subscribes the handler for location unless its policy is "none"; no call made, no subscription.
TEST(CallHandler, PlacingSubscribesForLocationUnlessThePolicyIsNone)
{
    // Each row holds the policy, whether the agent makes the call, and whether a subscription
    // follows. In the "required" row the agent makes no call, so its missing subscription comes
    // from that and not from the policy.
    const std::vector<std::tuple<const char*, bool, bool>> cases = {
        {"", true, true}, {"optional", true, true}, {"none", true, false}, {"required", false, false}};
    for (const auto& [policy, answers, subscribed] : cases) {
        HandlerEngine ground;
        ground.engine.setPreferences({{"locationPolicyIntervalSeconds", "45"}});
        CallingAgent& agent = ground.addAgent("a");
        agent.answersCalls = answers;
        const Call::CallEventPointer event = outgoingEvent("a", policy);
        EXPECT_EQ(ground.handler->doCall(event, {}), answers) << policy;
        EXPECT_EQ(ground.location->subscribed(ground.handler.get()), subscribed) << policy;
        if (subscribed) {
            // The interval is the number from the preference set above.
            EXPECT_EQ(ground.location->subscriptions[ground.handler.get()].interval, 45) << policy;
        }
        // The application is told in every row, including the one where the agent made no call and
        // doCall returned false.
        EXPECT_EQ(ground.app.journal, std::vector<std::string>{"callPlaced"}) << policy;
    }
}

TEST(CallHandler, TheAgentsHooksReachTheApplicationAndGoWithTheHandler)
{
    HandlerEngine ground;
    ground.addAgent("a");
    const Call::CallEventPointer event = outgoingEvent("a");
    // The hook answers false even though the application was told, so the journal and not the
    // result shows the delivery.
    EXPECT_FALSE(ground.agents.callThroughDone(event, true, qor::string("ringing")));
    // No web callback runs: its start fails and the application hears so.
    EXPECT_FALSE(ground.handler->startWebCallback(event, "a", false));
    EXPECT_EQ(ground.app.journal,
              (std::vector<std::string>{"callThroughStatus a 1 ringing ", "webCallbackResult a 0 "}));

    // The agents outlive the handler here. Its destruction must take its hooks out of them, or the
    // next call would reach a handler that is gone.
    ground.handler.reset();
    ground.app.journal.clear();
    EXPECT_FALSE(ground.agents.callThroughDone(event, true, qor::string("ringing")));
    EXPECT_TRUE(ground.app.journal.empty());
    EXPECT_EQ(event->referenceCount(), 1);
}

TEST(CallHandler, TheFreeNumberVideoFilter)
{
    HandlerEngine ground;
    ground.addAgent("plain");
    // The setting moves the length at which "excludeLong" refuses a number. Without it 6 digits
    // pass and 7 are refused; with "4" the 6 digits are refused too. The unreadable "4x" and an
    // unknown account both behave like the default.
    ground.addAgent("short", {{"minNumberLengthToIgnoreRemoteUserDomain", "4"}});
    ground.addAgent("odd", {{"minNumberLengthToIgnoreRemoteUserDomain", "4x"}});
    const qor::dialable_address number6 = qor::dialable_address::parse("555123");
    const qor::dialable_address number7 = qor::dialable_address::parse("5551234");
    // Not a plain number, so "excludeLong" lets it pass whatever its length.
    const qor::dialable_address uri = qor::dialable_address::parse("sip:bob@example.com");
    struct Case
    {
        const char* filter;
        bool video;
        const qor::dialable_address* address;
        // Whether the address belongs to a smart contact. Under the empty filter this alone
        // decides about video, and a call without video passes anyway.
        bool smart;
        const char* account;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"", false, &number7, false, "plain", true},
        {"", true, &number7, false, "plain", false},
        {"", true, &number7, true, "plain", true},
        {"smartOnly", true, &uri, false, "plain", false},
        {"allowAll", true, &number7, false, "plain", true},
        {"excludeLong", true, &number6, false, "plain", true},
        {"excludeLong", true, &number7, false, "plain", false},
        {"excludeLong", true, &uri, false, "plain", true},
        {"excludeLong", true, &number6, false, "short", false},
        {"excludeLong", true, &number6, false, "odd", true},
        {"excludeLong", true, &number6, false, "unknown", true},
    };
    for (const Case& c : cases) {
        // The same handler serves all rows, so the filter has to be read from the preferences at
        // each query and not kept from an earlier one.
        ground.engine.setPreferences({{"smartContactsVideoFilter", c.filter}});
        EXPECT_EQ(ground.handler->isVideoAllowedBySmartFilter(c.video, *c.address, c.smart, c.account), c.allowed)
            << c.filter << " " << text(c.address->text()) << " " << c.account;
    }
}
} // namespace
