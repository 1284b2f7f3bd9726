// Missed calls over the real history database: pushed missed calls and calls missed here become history events,
// each presented to the observers once, answered-elsewhere calls kept so, calls answered here never presented.
#include "EventHistory_TestDatabase.h"
#include "PushNotificationProcessor_TestProcessor.h"
#include "Registrator_TestEngine.h"

#include "EventHistory/EventHistory_SqlStorage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::PushNotificationProcessor;
using Softphone::PushNotificationProcessor::test::payload;
using Softphone::PushNotificationProcessor::test::TestProcessor;
using Softphone::PushNotificationProcessor::test::text;

struct MissedCalls : ::testing::Test
{
    MissedCalls()
    {
        engine.context.createAgents();
        engine.storeAccount("a1", {{"selector", "sel1"}});
        engine.context.getAgents()->updateAgent(qor::string("a1"));
        processor.addMissedCallsObserver(
            this,
            [this](const Base::CallEvents& calls) {
                std::string line;
                for (const Call::CallEventPointer& call : calls)
                    line +=
                        text(call->attributes.text("pushCallId")) + ":" + std::to_string(call->getCallResult()) + " ";
                presented.push_back(line);
            },
            false);
    }

    // The account's agent goes while the context still has all its parts.
    ~MissedCalls() override
    {
        engine.context.getAgents()->removeAccount(qor::string("a1"));
        engine.context.getAgents()->sweepDeadAgents();
    }

    // A call of the account stored with the push call id and result.
    void store(const char* id, int32_t result)
    {
        Softphone::EventHistory::StreamParty bob;
        bob.currentTransportUri = qor::string("sip:bob@example.com");
        bob.genericUri = bob.currentTransportUri;
        Call::CallEventPointer event(Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call,
                                                                            Softphone::EventHistory::RemoteUser(bob)));
        event->setAccount("a1");
        event->attributes.setText("pushCallId", id);
        event->setCallResult(result);
        event = Call::CallEventPointer(Softphone::EventHistory::Event::ensureStream(event));
        EXPECT_TRUE(storage->saveEvent(*event));
    }
    void missedPush(const char* id)
    {
        processor.handlePushNotification(
            payload({{"s_missed", "sel1"}, {"id", id}, {"c", "+123"}, {"t", "1700000000"}}),
            Softphone::PushToken::Usage::Other, {});
    }
    // The stored rows of the id: "<callResult> <missedCallReported>".
    std::vector<std::string> rows(const char* id)
    {
        Softphone::EventHistory::Event::storeAllModified();
        std::vector<std::string> out;
        Softphone::EventHistory::EventFilter filter;
        filter.withAttributes.push_back({qor::string("pushCallId"), {qor::string(id)}});
        Softphone::EventHistory::EventQueryResult found;
        EXPECT_TRUE(storage->queryEvents(found, filter, {}));
        for (const auto& entry : found.entries)
            out.push_back(std::to_string(entry.event->getCallResult()) + " " +
                          text(entry.event->attributes.text("missedCallReported")));
        return out;
    }

    Registrator::test::Engine engine;
    qor::test::temp_folder history;
    std::unique_ptr<Softphone::EventHistory::SqlStorage> storage{new Softphone::EventHistory::SqlStorage(
        Softphone::EventHistory::test::pathOf(history.root() / "history.db"), false, true, {})};
    TestProcessor processor{engine.context};
    std::vector<std::string> presented;
};

TEST_F(MissedCalls, APushedMissedCallIsPresentedOnce)
{
    qor_test::incident_recorder recorder;
    missedPush("m1");
    engine.run();
    EXPECT_EQ(presented, std::vector<std::string>{"m1:2 "});
    missedPush("m1");
    engine.run();
    EXPECT_EQ(presented.size(), 1u);
    EXPECT_TRUE(test::logged(recorder, "Missed call m1 was already presented."));
    EXPECT_EQ(rows("m1"), std::vector<std::string>{"2 1"});
}

TEST_F(MissedCalls, CallsAnsweredElsewhereStaySoAndCallsAnsweredHereAreNotPresented)
{
    store("e1", 1024);
    store("l4", 4);
    store("l16", 16);
    missedPush("e1");
    missedPush("l4");
    missedPush("l16");
    engine.run();
    EXPECT_EQ(presented, std::vector<std::string>{"e1:1024 "});
    EXPECT_EQ(rows("e1"), std::vector<std::string>{"1024 1"});
    EXPECT_EQ(rows("l4"), std::vector<std::string>{"4 "});
    EXPECT_EQ(rows("l16"), std::vector<std::string>{"16 "});
}

TEST_F(MissedCalls, CallsWithoutAPushCallIdAreSkippedAndCallsMissedHereTakeTheSamePath)
{
    qor_test::incident_recorder recorder;
    missedPush("");
    EXPECT_TRUE(presented.empty());
    EXPECT_TRUE(test::logged(recorder, "Cannot handle missed call with empty (push)CallId"));

    Softphone::EventHistory::StreamParty carol;
    carol.currentTransportUri = qor::string("sip:carol@example.com");
    carol.genericUri = carol.currentTransportUri;
    Call::CallEventPointer here(Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call,
                                                                       Softphone::EventHistory::RemoteUser(carol)));
    here->setAccount("a1");
    here->attributes.setText("pushCallId", "h1");
    here->setCallResult(2);
    here = Call::CallEventPointer(Softphone::EventHistory::Event::ensureStream(here));
    processor.onCallStateChanged(here, Call::State::Ringing);
    EXPECT_TRUE(presented.empty());
    processor.onCallStateChanged(here, Call::State::IncomingMissed);
    EXPECT_EQ(presented, std::vector<std::string>{"h1:2 "});
    EXPECT_TRUE(test::logged(recorder, "A new missed call h1."));
    here = {};
    EXPECT_EQ(rows("h1"), std::vector<std::string>{"2 1"});
}

TEST_F(MissedCalls, AMissedCallOfAnUnknownSelectorIsStoredButNotPresented)
{
    EXPECT_FALSE(processor.handlePushNotification(payload({{"s_missed", "nobody"}, {"id", "u1"}}),
                                                  Softphone::PushToken::Usage::Other, {}));
    EXPECT_TRUE(presented.empty());
    EXPECT_EQ(rows("u1"), std::vector<std::string>{"2 "});
    bool tracked = true;
    processor.makeMissedCallEvent({}, {}, qor::string("+1"), 0, qor::string("a1"), tracked);
    EXPECT_FALSE(tracked) << "an empty call id is not looked up";
}
} // namespace
