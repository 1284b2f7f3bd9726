// The badge feeds over a scripted processor and a recording history: rejected and missed calls counted once per push
// call id, the unread total without the calls' legacy stream, the badges of XML and JSON pushes, and the
// registrations gone with the aggregator.
#include "EventHistory_TestStorage.h"
#include "PreferenceKeys_TestSettings.h"
#include "PushNotificationProcessor_TestProcessor.h"
#include "Registrator_TestEngine.h"
#include "qor_test_folder.h"

#include "PushNotificationProcessor/Softphone_BadgeAggregator.h"
#include "PushNotificationProcessor/Softphone_BadgeManager.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace
{
using namespace Softphone::PushNotificationProcessor;
using Softphone::PushNotificationProcessor::test::payload;
using Softphone::PushNotificationProcessor::test::TestProcessor;

// A call event of account a1, with the push call id and the "rejectedByUser" text when given.
Call::CallEventPointer call(const char* pushCallId, std::optional<const char*> rejectedByUser)
{
    Call::CallEventPointer event(Softphone::EventHistory::Event::create(
        Softphone::EventHistory::EventType::call, Softphone::EventHistory::test::userAt("sip:bob@example.com")));
    event->setAccount("a1");
    // An empty push call id leaves the attribute out instead of storing an empty text.
    if (*pushCallId)
        event->attributes.setText("pushCallId", pushCallId);
    // std::nullopt writes no attribute at all, which the code under test treats differently from
    // "0".
    if (rejectedByUser)
        event->attributes.setText("rejectedByUser", *rejectedByUser);
    return event;
}

// The member order matters: the aggregator's initializer takes the manager, the held processor,
// the engine's call repository and the history, so all of them are declared before it.
struct Aggregation : ::testing::Test
{
    Aggregation()
    {
        engine.context.createAgents();
        engine.storeAccount("a1", {{"selector", "sel1"}});
        engine.context.getAgents()->updateAgent(qor::string("a1"));
    }
    // The aggregator goes first, while the manager, history and engine it was given still exist.
    // The account is removed after it, and the sweep clears out the agents that are then dead.
    ~Aggregation() override
    {
        aggregator = {};
        engine.context.getAgents()->removeAccount(qor::string("a1"));
        engine.context.getAgents()->sweepDeadAgents();
    }

    int32_t missed() const { return int32_t(manager.channelTotal("calls")); }

    Registrator::test::Engine engine;
    qor::test::temp_folder folder;
    Softphone::StoredBadgeManager manager{PreferenceKeys::test::pathOf(folder.root() / "badges.bson")};
    Softphone::EventHistory::test::TestStorage history;
    // The processor below is a plain reference to the object held here. A test that empties held
    // must not use processor afterwards.
    qor::shared_ptr<TestProcessor> held{new TestProcessor(engine.context)};
    TestProcessor& processor = *held;
    qor::auto_ptr<Softphone::EngineBadgeAggregator> aggregator{new Softphone::EngineBadgeAggregator(
        manager, qor::shared_ptr<Processor>(held), engine.context.getCallRepository(), &history)};
};

TEST_F(Aggregation, ACallRejectedButNotByTheUserCountsAsMissed)
{
    // The flag is the text of "rejectedByUser" before the call and flagAfter the text after it.
    // "yes" is read as false, so that call counts as missed and the attribute is rewritten to "0".
    // Without the attribute nothing counts and none is added.
    const struct
    {
        const char* name;
        Call::State::Type state;
        std::optional<const char*> flag;
        int32_t missed;
        const char* flagAfter;
    } rows[] = {
        {"rejected, not by the user", Call::State::IncomingRejected, "0", 1, "0"},
        {"rejected by the user", Call::State::IncomingRejected, "1", 0, "1"},
        {"rejected without the flag", Call::State::IncomingRejected, std::nullopt, 0, ""},
        {"a flag that is no boolean", Call::State::IncomingRejected, "yes", 1, "0"},
        {"missed here is the processor's", Call::State::IncomingMissed, "0", 0, "0"},
        {"another state", Call::State::Terminated, "0", 0, "0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one manager, so without the reset the 1 of the first row would still be
        // there in the second.
        manager.resetChannel("calls");
        // Without a push call id, no row can be left uncounted because an earlier row already
        // counted the same id.
        const Call::CallEventPointer event = call("", row.flag);
        aggregator->onCallStateChanged(event, row.state);
        EXPECT_EQ(missed(), row.missed);
        EXPECT_EQ(test::text(event->attributes.text("rejectedByUser")), row.flagAfter);
    }
}

TEST_F(Aggregation, ACallCountsOncePerPushCallIdWhicheverWayItCame)
{
    // The first of three ways a call reaches the counter: a state change, a missed-call push, and
    // a call tracked for a notification. All three are checked against the same "calls" channel.
    aggregator->onCallStateChanged(call("p1", "0"), Call::State::IncomingRejected);
    EXPECT_EQ(manager.count("calls", "a1"), 1);
    Base::CallEvents pushed;
    pushed.push_back(call("p1", std::nullopt));
    processor.handleMissedCalls(qor::string("a1"), pushed);
    EXPECT_EQ(missed(), 1) << "the missed-call push of the rejected call";

    // It starts as true so that the check below proves trackCall() wrote false into it.
    bool tracked = true;
    const Call::CallEventPointer notified =
        processor.trackCall(qor::string("p2"), qor::string("Bob"), qor::string("+123"), 0, qor::string("a1"), tracked);
    EXPECT_FALSE(tracked);
    ASSERT_TRUE(notified);
    EXPECT_EQ(missed(), 2) << "a call the application was notified of";
    // The same id p2 again: the total stays at 2.
    processor.trackCall(qor::string("p2"), qor::string("Bob"), qor::string("+123"), 0, qor::string("a1"), tracked);
    EXPECT_EQ(missed(), 2);

    // With no id there is nothing to recognise a repeat by, so the total goes from 2 to 3 to 4.
    aggregator->onCallStateChanged(call("", "0"), Call::State::IncomingRejected);
    aggregator->onCallStateChanged(call("", "0"), Call::State::IncomingRejected);
    EXPECT_EQ(missed(), 4) << "calls without a push call id count every time";
}

TEST_F(Aggregation, TheUnreadTotalLeavesOutTheCallsLegacyStream)
{
    // Only the two chat streams count, 2 + 3 = 5. A total of 10 would mean that the legacy stream
    // was added in.
    history.streams["legacy:calls"].unreadCount = 5;
    history.streams["chat:bob"].unreadCount = 2;
    history.streams["chat:carol"].unreadCount = 3;
    // The history keeps its listeners by owner, and the aggregator's own address is the key. The
    // test calls the listener itself, in place of a change in the storage.
    const auto* listener = history.mUnreadChangedListeners.find(aggregator.get());
    ASSERT_NE(listener, nullptr);
    (*listener)("chat:bob");
    EXPECT_EQ(manager.count("msgs", ""), 5);
    // The total is worked out anew from the streams and set, not added up from changes, so with no
    // streams left it falls from 5 to 0.
    history.streams.clear();
    (*listener)("");
    EXPECT_EQ(manager.count("msgs", ""), 0);
}

TEST_F(Aggregation, PushedBadgesReachTheCountersUnderTheirSelectorOrSubchannel)
{
    processor.handlePushNotification(payload({{"s", "sel1"}, {"badge", ""}}), Softphone::PushToken::Usage::Other, {});
    EXPECT_EQ(manager.count("", "sel1"), 0) << "an empty badge element is no badge";

    // The badge needs nested elements, so it is added to the tree by hand. It names no subchannel,
    // and so it counts under the push's selector, "sel1".
    qor::xml::tree push = payload({{"s", "sel1"}});
    qor::xml::tree& badge = push.children.add(qor::stable_string::intern("badge"));
    badge.children.add(qor::stable_string::intern("channel"), qor::stable_string::intern("vm"));
    badge.children.add(qor::stable_string::intern("increment"), qor::stable_string::intern("1"));
    processor.handlePushNotification(push, Softphone::PushToken::Usage::Other, {});
    EXPECT_EQ(manager.count("vm", "sel1"), 1);

    // A JSON badge names its own subchannel, so this one lands under "a1" and the counter of
    // "sel1" is a separate one. It has no "increment", so its count of 4 is set, not added.
    processor.handlePushNotification(
        payload({{"json", R"({"type":"CustomTextMessage","version":1,"notification":{"from":"x"},)"
                          R"("badge":{"channel":"vm","subChannel":"a1","count":4}})"}}),
        Softphone::PushToken::Usage::Other, {});
    EXPECT_EQ(manager.count("vm", "a1"), 4);
    engine.run();
}

TEST_F(Aggregation, TheAggregatorLeavesNoRegistrationBehind)
{
    const int32_t listeners = history.mUnreadChangedListeners.size();
    // The processor stays alive in held, so the pushes below still run through it, with no
    // aggregator to count them.
    aggregator = {};
    EXPECT_EQ(history.mUnreadChangedListeners.size(), listeners - 1);

    qor::xml::tree push = payload({{"s", "sel1"}});
    qor::xml::tree& badge = push.children.add(qor::stable_string::intern("badge"));
    badge.children.add(qor::stable_string::intern("channel"), qor::stable_string::intern("vm"));
    badge.children.add(qor::stable_string::intern("count"), qor::stable_string::intern("3"));
    processor.handlePushNotification(push, Softphone::PushToken::Usage::Other, {});
    processor.handlePushNotification(
        payload({{"json", R"({"type":"CustomTextMessage","version":1,"notification":{"from":"x"},)"
                          R"("badge":{"channel":"vm","subChannel":"a1","count":4}})"}}),
        Softphone::PushToken::Usage::Other, {});
    // The third source after the XML and JSON badges: a missed call with an id not seen before,
    // which would count if a listener were still registered.
    Base::CallEvents pushed;
    pushed.push_back(call("p9", std::nullopt));
    processor.handleMissedCalls(qor::string("a1"), pushed);
    // The engine runs before the counters are read, so a badge counted by queued work would show
    // as well.
    engine.run();
    EXPECT_EQ(manager.channelTotal("vm"), 0u);
    EXPECT_EQ(missed(), 0);
}
TEST_F(Aggregation, AProcessorReplacedBeforeTheAggregatorGoesLeavesNothingToRemove)
{
    // The test gives up its processor before the aggregator goes. The aggregator must still take
    // its listener out of the history, and the fixture's destructor then finds an aggregator that
    // is already empty.
    held = {};
    aggregator = {};
    EXPECT_TRUE(history.mUnreadChangedListeners.empty());
}
} // namespace
