/*
 * Runs the checks that precede an outgoing call and reads their outcome from the application's
 * journal, the incident log and the test location engine. testCallOutAvailabilityForCallEvent
 * returns whether placing may go on; when permissions are missing it returns false and leaves the
 * completion with the application, which resumes placing by running it. locationRequiredCall then
 * covers the wait for a location, with the event as subscriber. The last test goes through doCall,
 * where the handler itself subscribes and onCallsChanged decides which accounts keep the location
 * header.
 */
#include "Call_TestHandler.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace
{
using namespace Call::test;

Call::DesiredMedia video()
{
    Call::DesiredMedia media;
    media.incomingVideo = true;
    media.outgoingVideo = true;
    return media;
}

// A completion that counts its runs.
struct Counted
{
    int runs = 0;
    CallHandlerAppInterface::Completion completion()
    {
        // The lambda points back at this object, so a Counted must stay alive and in place while
        // its completion may still run. The comparison makes the result true from the first run
        // on.
        return CallHandlerAppInterface::Completion([this] { return ++runs > 0; });
    }
};

TEST(CallPrerequisites, EachRefusalTellsTheApplicationOnceAndDropsTheCompletion)
{
    struct Case
    {
        const char* name;
        // The agent added to the engine is "a", so "nobody" matches no account. That refusal
        // leaves the journal empty, unlike the ones for the microphone and the registration.
        const char* account;
        bool microphone;
        const char* withoutMicrophone;
        // The state counts only when this is set: None passes in the third case, while Registering
        // is refused in the fourth, so a registration still under way is not enough.
        bool needsRegistration;
        Registrator::AgentState state;
        bool passes;
        std::vector<std::string> journal;
    };
    const std::vector<Case> cases = {
        {"no account", "nobody", true, "", false, Registrator::AgentState::None, false, {}},
        {"no microphone", "a", false, "", false, Registrator::AgentState::None, false, {"noMicrophone"}},
        {"no microphone allowed", "a", false, "on", false, Registrator::AgentState::None, true, {}},
        {"not registered", "a", true, "", true, Registrator::AgentState::Registering, false, {"registrationRequired"}},
        {"registered", "a", true, "", true, Registrator::AgentState::Registered, true, {}},
    };
    for (const Case& c : cases) {
        HandlerEngine ground;
        ground.engine.setPreferences({{"allowCallsWithoutMicrophone", c.withoutMicrophone}});
        CallingAgent& agent = ground.addAgent("a", {{"needsRegistrationToCallOut", c.needsRegistration ? "1" : "0"}});
        agent.state = c.state;
        ground.handler->microphone = c.microphone;
        Counted counted;
        const Call::CallEventPointer event = outgoingEvent(c.account);
        EXPECT_EQ(ground.handler->testCallOutAvailabilityForCallEvent(event, c.account, {}, counted.completion()),
                  c.passes)
            << c.name;
        EXPECT_EQ(ground.app.journal, c.journal) << c.name;
        // The completion does not run on a pass either; the caller learns of that from the return
        // value and would otherwise place the call twice.
        EXPECT_EQ(counted.runs, 0) << c.name;
        EXPECT_EQ(event->referenceCount(), 1) << c.name;
    }
}

TEST(CallPrerequisites, WithoutNetworkTheApplicationIsToldAndTheCheckGoesOn)
{
    HandlerEngine ground;
    ground.addAgent("a");
    ground.engine.context.reachability = 0;
    // A missing network is a notice and not a refusal, hence true together with a journal entry.
    EXPECT_TRUE(ground.handler->testCallOutAvailabilityForCallEvent(outgoingEvent("a"), "a", {}, {}));
    EXPECT_EQ(ground.app.journal, std::vector<std::string>{"noNetwork"});
}

TEST(CallPrerequisites, MissingPermissionsAreAskedForInOneRequestAndOneLogEntry)
{
    const std::vector<std::tuple<const char*, bool, std::string>> cases = {
        // location policy, video, request
        {"", true, "requestPermissions Microphone,Camera"},
        {"optionalWithWait", false, "requestPermissions Microphone"},
        {"required", false, "requestPermissions Microphone,Location"},
    };
    for (const auto& [policy, withVideo, request] : cases) {
        HandlerEngine ground;
        ground.addAgent("a");
        // The denials are the same for each case, so the differences between the requests come
        // from the policy and the video alone. Location is requested under "required" but not
        // under "optionalWithWait".
        ground.app.denied = {{1, true}, {2, true}, {3, true}};
        qor_test::incident_recorder incidents;
        Counted counted;
        EXPECT_FALSE(ground.handler->testCallOutAvailabilityForCallEvent(
            outgoingEvent("a", policy), "a", withVideo ? video() : Call::DesiredMedia{}, counted.completion()))
            << policy;
        EXPECT_EQ(ground.app.journal, std::vector<std::string>{request}) << policy;
        int entries = 0;
        std::string named;
        for (const qor_test::logged_entry& entry : incidents.entries())
            if (entry.message == "Permissions are missing, will display an alert.") {
                ++entries;
                named = entry.attribute("permission");
            }
        EXPECT_EQ(entries, 1) << policy;
        // The entry's attribute names a single permission, the last of the request:
        // "Microphone,Camera" is logged as Camera and "Microphone,Location" as Location.
        EXPECT_EQ(named, withVideo ? "Camera" : (std::string(policy) == "required" ? "Location" : "Microphone"));
        // The application resumes placing through the completion.
        ASSERT_EQ(ground.app.completions.size(), 1u);
        EXPECT_TRUE(ground.app.completions[0]());
        EXPECT_EQ(counted.runs, 1);
    }
}

TEST(CallPrerequisites, ALocationWaitSubscribesTheEventOrAlertsWhenRefused)
{
    HandlerEngine ground;
    const Call::CallEventPointer event = outgoingEvent("a", "required");
    EXPECT_TRUE(ground.handler->locationRequiredCall(event, {}));
    EXPECT_TRUE(ground.location->subscribed(event.get()));
    EXPECT_EQ(ground.app.journal, std::vector<std::string>{"waitingForLocation"});

    // Swaps in an engine that refuses the subscription. The ground.location pointer belongs to the
    // engine set before, so it is not used past this point.
    ground.engine.context.setLocationEngine(
        qor::auto_ptr<Softphone::LocationEngine>(new Softphone::EmptyLocationEngine));
    ground.app.journal.clear();
    qor_test::incident_recorder incidents;
    EXPECT_FALSE(ground.handler->locationRequiredCall(event, {}));
    // The waiting notice goes out before the subscription is tried, so a refusal shows both
    // entries in this order.
    EXPECT_EQ(ground.app.journal, (std::vector<std::string>{"waitingForLocation", "locationAlert 1"}));
    EXPECT_EQ(incidents.count("Subscription for location data failed, will display an alert."), 1);
}

// The header follows the live calls: set where an account has one, removed elsewhere; the last call leaving
// removes it everywhere and ends the handler's subscription.
TEST(CallPrerequisites, TheLocationHeaderStaysOnAccountsWithALiveCall)
{
    HandlerEngine ground;
    ground.engine.setPreferences({{"locationPolicyIntervalSeconds", "5"}});
    ground.addAgent("a");
    ground.addAgent("b");
    const Call::CallEventPointer event = outgoingEvent("a", "optional");
    ASSERT_TRUE(ground.handler->doCall(event, {}));
    // Under the optional policy the call is placed without waiting for a fix, and the subscriber
    // is the handler, not the event.
    ASSERT_TRUE(ground.location->subscribed(ground.handler.get()));

    ground.location->deliver(Registrator::test::locationFix(48.1173, 11.5167));
    // Built with the same formatter as the library's strings, so the test does not fix the number
    // of decimals itself.
    const std::string header = text(qor::formatted("geo:%{f},%{f};u=%{f}", 48.1173, 11.5167, 0.0));
    EXPECT_EQ(ground.handler->headers["a"], header);
    EXPECT_EQ(ground.handler->headers["b"], "<removed>");
    auto* call = static_cast<TestCall*>(ground.calls().callInGroup(ground.calls().groupIdOf(*event), 0));
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->journal, std::vector<std::string>{"location"});
    // The repository's walk, as the agents see it, holds the call while it lives.
    ground.engine.context.callRepository->groups = {{call}};
    ground.handler->onCallsChanged();
    EXPECT_EQ(ground.handler->headers["a"], header);
    EXPECT_TRUE(ground.location->subscribed(ground.handler.get()));

    // The call ends and leaves the repository.
    call->current = Call::State::Terminated;
    // The ended call has to be out of the groups before onCallsChanged, which works from the calls
    // it finds there.
    ground.engine.context.callRepository->groups.clear();
    ground.handler->onCallsChanged();
    EXPECT_EQ(ground.handler->headers["a"], "<removed>");
    EXPECT_FALSE(ground.location->subscribed(ground.handler.get()));
}
} // namespace
