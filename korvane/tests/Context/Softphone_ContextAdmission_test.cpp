#include "Call_TestCalls.h"
#include "Registrator_TestEngine.h"

#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_Event.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Admission = Softphone::Context::IncomingCallAdmission;
using Call::test::TestCall;
using Registrator::test::Engine;
using Registrator::test::Values;

struct Case
{
    const char* name;
    Values preferences;
    // The account's own values; "type" sets the element's type.
    Values account;
    int liveCalls;
    Admission decision;
    const char* reason;
    // The event's account; "" is the stored account "a".
    const char* eventAccount = "";
};

Call::CallEventPointer incomingEvent(const std::string& account)
{
    Call::CallEventPointer event = Call::test::makeEvent();
    event->accountId = qor::string(Call::test::chars(account));
    return event;
}

TEST(ContextAdmission, TheLimitCallWaitingAndIncomingModeDecide)
{
    const char* limitReached = "limit of concurrent calls has been reached";
    const std::vector<Case> cases = {
        {"nothing live", {}, {}, 0, Admission::ring, ""},
        {"one call at a time without business, even with call waiting",
         {},
         {{"callWaiting", "1"}},
         1,
         Admission::busy,
         limitReached},
        {"business with 0 admits any number", {{"isBusiness", "on"}}, {}, 5, Admission::ring, ""},
        {"a limit of 3 admits the third", {{"maxNumberOfConcurrentCalls", "3"}}, {}, 2, Admission::ring, ""},
        {"a limit of 3 refuses the fourth",
         {{"maxNumberOfConcurrentCalls", "3"}},
         {},
         3,
         Admission::busy,
         limitReached},
        {"a limit that is no number counts as 0",
         {{"maxNumberOfConcurrentCalls", "x"}},
         {},
         1,
         Admission::busy,
         limitReached},
        {"call waiting off admits while nothing lives",
         {{"isBusiness", "on"}},
         {{"callWaiting", "0"}},
         0,
         Admission::ring,
         ""},
        {"call waiting off refuses a second call",
         {{"isBusiness", "on"}},
         {{"callWaiting", "0"}},
         1,
         Admission::busy,
         "call waiting disabled"},
        {"incoming calls off", {}, {{"icm", "off"}}, 0, Admission::notAllowed, "incoming calls are disabled"},
        {"an automatic mode follows the global one",
         {{"icm", "off"}},
         {{"icm", "auto"}},
         0,
         Admission::notAllowed,
         "incoming calls are disabled"},
        {"a GSM account is never refused for its mode", {}, {{"icm", "off"}, {"type", "gsm"}}, 0, Admission::ring, ""},
        {"an unknown account is judged by the limit alone",
         {},
         {{"icm", "off"}},
         1,
         Admission::busy,
         limitReached,
         "nobody"},
        {"an unknown account under the limit rings",
         {{"isBusiness", "on"}},
         {{"icm", "off"}},
         1,
         Admission::ring,
         "",
         "nobody"},
    };
    for (const Case& c : cases) {
        Engine engine;
        engine.setPreferences(c.preferences);
        Values values;
        std::string type;
        for (const auto& [key, value] : c.account) {
            if (key == "type")
                type = value;
            else
                values.emplace_back(key, value);
        }
        engine.storeAccount("a", values);
        if (!type.empty())
            engine.settings().findAccount("a")->attributes["type"] =
                qor::stable_string::intern(Call::test::chars(type));
        std::vector<std::unique_ptr<TestCall>> calls;
        std::vector<Call::Base*> group;
        for (int index = 0; index < c.liveCalls; ++index) {
            calls.push_back(std::make_unique<TestCall>("a", Call::State::Established));
            group.push_back(calls.back().get());
        }
        TestCall ended("a", Call::State::Terminated);
        group.push_back(&ended);
        engine.context.callRepository->groups = {group};

        const Call::CallEventPointer event = incomingEvent(*c.eventAccount ? c.eventAccount : "a");
        const Softphone::Context::Admission answer = engine.context.admitIncomingCall(event.get());
        EXPECT_EQ(answer.decision, c.decision) << c.name;
        EXPECT_EQ(Call::test::text(answer.reason), c.reason) << c.name;
        engine.context.callRepository->groups.clear();
    }
}

TEST(ContextAdmission, OnlyCallEventsAreJudged)
{
    Engine engine;
    engine.storeAccount("a", {{"icm", "off"}});
    TestCall live("a", Call::State::Established);
    engine.context.callRepository->groups = {{&live}};
    const Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event> message(
        Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::message));
    message->accountId = qor::string("a");
    EXPECT_EQ(engine.context.admitIncomingCall(message.get()).decision, Admission::ring);
    EXPECT_EQ(engine.context.admitIncomingCall(nullptr).decision, Admission::ring);
    EXPECT_EQ(engine.context.admitIncomingCall(incomingEvent("a").get()).decision, Admission::notAllowed);
    engine.context.callRepository->groups.clear();
}

TEST(ContextAdmission, AnEventTheHistoryHoldsOlderIsWrittenBeforeTheAnswer)
{
    Engine engine;
    engine.storeAccount("a", {});
    TestCall live("a", Call::State::Established);
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "refused" : "admitted");
        if (busy)
            engine.context.callRepository->groups = {{&live}};
        const Call::CallEventPointer event = incomingEvent("a");
        ASSERT_TRUE(engine.context.history->saveEvent(*event));
        event->attributes.setText("rejectReason", "changed");
        event->markModified();
        const int32_t writes = engine.context.history->eventWrites;
        EXPECT_EQ(engine.context.admitIncomingCall(event.get()).decision, busy ? Admission::busy : Admission::ring);
        EXPECT_EQ(engine.context.history->eventWrites, writes + 1);
        EXPECT_FALSE(event->hasUnsavedChanges());
        EXPECT_EQ(Call::test::text(engine.context.history->events[event->eventId()].attributes.text("rejectReason")),
                  "changed");
        engine.context.callRepository->groups.clear();
    }
    // A call's new event is its call's to write, once it knows what became of it.
    const Call::CallEventPointer fresh = incomingEvent("a");
    const int32_t writes = engine.context.history->eventWrites;
    EXPECT_EQ(engine.context.admitIncomingCall(fresh.get()).decision, Admission::ring);
    EXPECT_EQ(engine.context.history->eventWrites, writes);
    EXPECT_EQ(fresh->eventId(), 0u);
}
} // namespace
