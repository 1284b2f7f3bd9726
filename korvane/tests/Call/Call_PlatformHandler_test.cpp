// The platform's call handler and its application interface over the SDK root: a regular call placed once per event
// with the call screen asked either way, event references released with a modified event written once, the
// permission wizard's completion, and an application interface registered after the start.
#include "Call_TestHandler.h"
#include "EventHistory_TestStorage.h"
#include "Interface_TestObserver.h"

#include "Interface/Softphone_DefaultCallHandlerAppInterface.h"
#include "Interface/Softphone_Implementation.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Call::test::CallingAgent;
using Call::test::HandlerEngine;
using Softphone::EventHistory::EventType;

// The event written once as it stands, then changed, as a call's event is while the handler works on it.
template <typename Pointer>
void storeAndChange(Softphone::EventHistory::test::TestStorage& history, const Pointer& event)
{
    // The first save leaves the event stored and unchanged, so the write a test later counts can
    // come from nothing but the change made below. The assertions return from this helper alone;
    // the calling test still goes on.
    ASSERT_TRUE(history.saveEvent(*event));
    event->attributes.setText("note", "changed");
    event->markModified();
    ASSERT_TRUE(event->hasUnsavedChanges());
}

TEST(PlatformCallHandler, ARegularCallIsPlacedOncePerEventAndTheCallScreenIsAskedEitherWay)
{
    struct Case
    {
        const char* name;
        bool existingCall;
        bool agentAnswers;
        bool placed;
        // Counts the attempts the agent received, not the successes. A refused call has one
        // attempt and placed false; an event whose call exists has none and still reports placed
        // true.
        int callsMade;
    };
    const Case cases[] = {
        {"a new event", false, true, true, 1},
        {"an event whose call exists", true, true, true, 0},
        {"the engine refuses", false, false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandlerEngine ground;
        CallingAgent& agent = ground.addAgent("a");
        agent.answersCalls = c.agentAnswers;
        const Call::CallEventPointer event = Call::test::outgoingEvent("a");
        storeAndChange(*ground.engine.context.history, event);
        Call::test::TestCall existing(event, "a");
        if (c.existingCall)
            ground.engine.context.callRepository->byEvent.emplace_back(event.get(), &existing);
        // Taken after storeAndChange, which has saved the event itself, so the later comparison
        // sees just what doCall wrote.
        const int32_t writes = ground.engine.context.history->eventWrites;

        EXPECT_EQ(ground.handler->doCall(event, {}), c.placed);
        EXPECT_EQ(agent.callsMade, c.callsMade);
        // The same single entry is expected in all three cases: the call screen is asked for even
        // when the agent refuses or no new call is made.
        EXPECT_EQ(ground.app.journal, std::vector<std::string>{"callPlaced"});
        EXPECT_EQ(ground.engine.context.history->eventWrites, writes + 1) << "the changed event written once";
        EXPECT_FALSE(event->hasUnsavedChanges());
        agent.madeFor.clear();
        // The repository holds a plain pointer to the local call. Locals are destroyed in reverse
        // order, so existing would go before ground; emptying the list here keeps the repository
        // from ending with a pointer to a destroyed call.
        ground.engine.context.callRepository->byEvent.clear();
    }
}

// The requests that take an event, each as the call handler makes it.
struct EventRequest
{
    const char* name;
    std::function<void(CallHandlerAppInterface&, const Call::CallEventPointer&, const MessageEventPointer&)> make;
};

// The lambdas share one signature and each uses just one of the two events. That lets the test
// pass a changed call and a changed message every time and see that the unused one is left alone.
std::vector<EventRequest> eventRequests()
{
    using Interface = CallHandlerAppInterface;
    return {
        {"noNetwork",
         [](Interface& h, const Call::CallEventPointer& call, const MessageEventPointer&) { h.noNetwork(call); }},
        {"waitingForLocation", [](Interface& h, const Call::CallEventPointer& call,
                                  const MessageEventPointer&) { h.waitingForLocation(call, {}); }},
        {"callPlaced",
         [](Interface& h, const Call::CallEventPointer& call, const MessageEventPointer&) { h.callPlaced(call); }},
        {"webCallbackStarting", [](Interface& h, const Call::CallEventPointer& call,
                                   const MessageEventPointer&) { h.webCallbackStarting(call, "a1", false); }},
        {"showCallOptions",
         [](Interface& h, const Call::CallEventPointer& call, const MessageEventPointer&) {
             // The options hold their own reference to the event. They are moved into the request,
             // so the reference has to be released on the far side for the count to return to one.
             CallOptions options;
             options.event = call;
             h.showCallOptions(std::move(options));
         }},
        {"openMessageComposer", [](Interface& h, const Call::CallEventPointer&,
                                   const MessageEventPointer& message) { h.openMessageComposer(message); }},
        {"eventQuery", [](Interface& h, const Call::CallEventPointer&,
                          const MessageEventPointer& message) { h.eventQuery(message); }},
        {"messageSent", [](Interface& h, const Call::CallEventPointer&,
                           const MessageEventPointer& message) { h.messageSent(nullptr, message, false); }},
    };
}

TEST(PlatformCallHandler, EveryEventGoesWithAChangedOneWrittenOnceWithAndWithoutAnApplication)
{
    enum class Setting
    {
        noRoot,
        noApplication,
        application,
    };
    for (const Setting setting : {Setting::noRoot, Setting::noApplication, Setting::application}) {
        Softphone::test::Journal journal;
        Softphone::test::RootOverTestContext engine;
        // The root stays null in the first setting, so the forwarding interface must also work
        // with no root to ask. It is built without arguments and is never handed the root by the
        // test.
        const qor::auto_ptr<Softphone::Implementation> root = setting == Setting::noRoot ? nullptr : engine.makeRoot();
        // The root receives a bare pointer that the test never deletes. The journal is declared
        // before the root and so outlives it, as the recording interface writes there.
        if (setting == Setting::application)
            root->setAppInterface(new Softphone::test::RecordingAppInterface(journal));
        Softphone::DefaultCallHandlerAppInterface forwarding;
        for (const EventRequest& request : eventRequests()) {
            SCOPED_TRACE(std::string(request.name) + " " + std::to_string(int(setting)));
            const Call::CallEventPointer call{Softphone::EventHistory::Event::create(
                EventType::call, Softphone::EventHistory::test::userAt("sip:bob@pbx"))};
            const MessageEventPointer message{Softphone::EventHistory::Event::create(
                EventType::message, Softphone::EventHistory::test::userAt("sip:ann@pbx"))};
            storeAndChange(*engine.context.history, call);
            storeAndChange(*engine.context.history, message);
            const int32_t writes = engine.context.history->eventWrites;
            // Drops the entries of earlier requests, so the size checked below belongs to this
            // request alone.
            journal.clear();

            request.make(forwarding, call, message);
            // A count of one means the local pointer is the last holder: neither the forwarding
            // interface nor the application kept the event after the request returned.
            EXPECT_EQ(call->referenceCount(), 1);
            EXPECT_EQ(message->referenceCount(), 1);
            // Two events carry unsaved changes but the request takes one, so a rise of two would
            // mean the other was written as well. The rise is one in all three settings, because
            // the write does not depend on an application being there.
            EXPECT_EQ(engine.context.history->eventWrites, writes + 1) << "the one event handed over";
            EXPECT_EQ(journal.size(), setting == Setting::application ? 1u : 0u);
        }
    }
}

// An application interface that runs the permission wizard's completion or lets it go, as the user would.
class WizardAppInterface final : public Softphone::test::RecordingAppInterface
{
public:
    using RecordingAppInterface::RecordingAppInterface;
    // The completion arrives by value, so when runs is false it is destroyed unrun as this method
    // returns.
    void showPermissionsMissing(qor::array<Softphone::PermissionType>, Completion completion) override
    {
        note("showPermissionsMissing");
        if (runs)
            completion();
    }

    bool runs = false;
};

TEST(PlatformCallHandler, ThePermissionWizardsCompletionGoesAfterTheCallAndRunsOnlyWhenTheApplicationRanIt)
{
    enum class Setting
    {
        noRoot,
        noApplication,
        applicationRuns,
        applicationDrops,
    };
    for (const Setting setting :
         {Setting::noRoot, Setting::noApplication, Setting::applicationRuns, Setting::applicationDrops}) {
        SCOPED_TRACE(int(setting));
        Softphone::test::Journal journal;
        Softphone::test::RootOverTestContext engine;
        const qor::auto_ptr<Softphone::Implementation> root = setting == Setting::noRoot ? nullptr : engine.makeRoot();
        if (setting == Setting::applicationRuns || setting == Setting::applicationDrops) {
            // The typed pointer is kept so that runs can be set before the root gets the
            // interface; its default of false stands for a user who lets the wizard go.
            auto* application = new WizardAppInterface(journal);
            application->runs = setting == Setting::applicationRuns;
            root->setAppInterface(application);
        }
        Softphone::DefaultCallHandlerAppInterface forwarding;
        // Works as a probe for the completion's lifetime. The lambda captures a copy, so the count
        // is above one while any copy of the completion exists and falls back to one when the last
        // is destroyed.
        const auto held = std::make_shared<int>(0);
        int runs = 0;
        forwarding.requestPermissions({Softphone::PermissionType::microphone},
                                      CallHandlerAppInterface::Completion([held, &runs] {
                                          ++runs;
                                          return true;
                                      }));
        EXPECT_EQ(held.use_count(), 1) << "the completion is destroyed";
        // Without a root or an application the completion is dropped, not run as if the permission
        // had been granted.
        EXPECT_EQ(runs, setting == Setting::applicationRuns ? 1 : 0);
    }
}

TEST(PlatformCallHandler, AnApplicationInterfaceRegisteredAfterTheStartIsUsedAtOnce)
{
    Softphone::test::Journal journal;
    Softphone::test::RootOverTestContext engine;
    const qor::auto_ptr<Softphone::Implementation> root = engine.makeRoot();
    Softphone::DefaultCallHandlerAppInterface forwarding;
    // The answer given without an application depends on the request: eventQuery yields false,
    // copyNumber true.
    EXPECT_FALSE(forwarding.eventQuery({})) << "no application yet";
    EXPECT_TRUE(forwarding.copyNumber("555"));
    EXPECT_TRUE(journal.empty());
    auto* application = new Softphone::test::RecordingAppInterface(journal);
    // Set to the opposite of the true that copyNumber gave without an application, so the false
    // below must have come from the registered interface.
    application->answer = false;
    root->setAppInterface(application);
    EXPECT_FALSE(forwarding.copyNumber("555"));
    forwarding.noMicrophone();
    // Holds one copy request although copyNumber was called twice: the call made before the
    // registration is not replayed. The same forwarding object serves both, so it must look the
    // application up again and not remember that there was none.
    EXPECT_EQ(journal,
              (Softphone::test::Journal{"application copyToClipboard 555", "application showMicrophoneNotFound"}));
}
} // namespace
