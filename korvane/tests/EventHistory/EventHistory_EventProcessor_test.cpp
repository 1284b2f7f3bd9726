// The event processor: a call's result and error text written to its event, and a call answered elsewhere taken
// out of the history, with its stream when nothing else is left there, unless its account keeps such calls.
#include "EventHistory_TestStorage.h"
#include "Registrator_TestEngine.h"

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventProcessor.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Registrator/Registrator_Agents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Softphone::EventHistory;
using view = qor::array_const_ref<char>;

std::string text(view value)
{
    return std::string(value.begin(), value.end());
}

// The engine's history from now on, whose counts may fail alone.
class StreamDeletingStorage final : public test::TestStorage
{
public:
    using TestStorage::TestStorage;

    // Fails the counts alone, so deleting an event still works while the question whether its
    // stream is empty goes unanswered. 0xFFFFFFFF is the failure value, which a caller must not
    // take for a number of events.
    uint32_t countEventsInRange(const EventFilter& filter, const EventQueryBounds& bounds) override
    {
        return failCounts ? 0xFFFFFFFFu : TestStorage::countEventsInRange(filter, bounds);
    }

    // Counts answer their failure value.
    bool failCounts = false;
};

// Agents for "keeps" (answered-elsewhere calls stay) and "drops".
struct Processor : ::testing::Test
{
    // The accounts are stored first, and then each agent is brought up to date by its account id.
    // A third id used below, "gone", is left without an agent on purpose.
    Processor()
    {
        engine.context.createAgents();
        engine.storeAccount("keeps", {{"saveAndNotifyCallsAnsweredElseWhere", "1"}});
        engine.storeAccount("drops", {{"saveAndNotifyCallsAnsweredElseWhere", "0"}});
        for (const char* id : {"keeps", "drops"})
            engine.context.getAgents()->updateAgent(qor::string(id));
    }
    // Runs before the members are destroyed, so the agents are removed and swept while the engine
    // still exists.
    ~Processor() override
    {
        for (const char* id : {"keeps", "drops"})
            engine.context.getAgents()->removeAccount(qor::string(id));
        engine.context.getAgents()->sweepDeadAgents();
    }

    // A call of the account in the stream, written unless `store` is off.
    static EventPointer<Event> call(StreamDeletingStorage& storage, const char* accountId, bool store = true)
    {
        // Makes the event with a remote user and a fixed stream key, so no stream has to be looked
        // up or created for it.
        EventPointer<Event> event = Event::create(EventType::call, test::userAt("sip:bob@example.com"));
        event->accountId = accountId;
        event->streamKey = "single:bob";
        // With store off the event stays without an id and without a record.
        if (store) {
            EXPECT_TRUE(storage.saveEvent(*event));
        }
        return event;
    }

    Registrator::test::Engine engine;
    EventProcessor processor;
};

TEST_F(Processor, TheResultAndANonEmptyErrorTextAreWritten)
{
    StreamDeletingStorage storage;
    EventPointer<Event> event = call(storage, "drops");
    processor.processCallResult(*event, 16, "");
    EXPECT_EQ(event->getCallResult(), 16);
    // An empty error text writes no attribute at all, not an empty one.
    EXPECT_FALSE(event->attributes.contains(view("callErrorCode")));
    // A second result for the same event replaces the first: 16 becomes 128.
    processor.processCallResult(*event, 128, "486");
    EXPECT_EQ(event->getCallResult(), 128);
    EXPECT_EQ(text(event->getCallErrorCode()), "486");
    EXPECT_EQ(event->storageState(), StorageState::modified) << "written when its pointer goes";
    EXPECT_TRUE(storage.deletedStreams.empty());
}

TEST_F(Processor, ACallAnsweredElsewhereLeavesTheHistoryUnlessItsAccountKeepsIt)
{
    struct Case
    {
        const char* name;
        const char* accountId;
        // The event keeps the key "single:bob" in this case as well, so it is the storage's flag
        // and not the key that spares the stream.
        bool legacyStream;
        bool otherEventInStream;
        // Whether the event's record is still in the storage after the result was processed.
        bool kept;
        // Expected only where the removed call was the last event of its own stream.
        bool streamDeleted;
    };
    const Case cases[] = {
        {"the account keeps them", "keeps", false, false, true, false},
        {"the stream empties", "drops", false, false, false, true},
        {"an unknown account", "gone", false, false, false, true},
        {"another call in the stream", "drops", false, true, false, false},
        {"one stream for all calls", "drops", true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new storage for each case, so that records and deleted streams of one case cannot
        // count in the next.
        StreamDeletingStorage storage(c.legacyStream);
        // Held until the case ends. Its record in the same stream is what makes the count come out
        // above zero.
        EventPointer<Event> other = c.otherEventInStream ? call(storage, "drops") : EventPointer<Event>();
        EventPointer<Event> event = call(storage, c.accountId);
        // Read before the removal, to look for the record afterwards.
        const uint32_t id = event->eventId();
        // 1024 is the result that takes a call out of the history; 16 and 128 in the test above
        // left theirs in place.
        processor.processCallResult(*event, 1024, "");
        // The result is set on the object even when its record goes.
        EXPECT_EQ(event->getCallResult(), 1024);
        EXPECT_EQ(storage.events.count(id) == 1, c.kept);
        EXPECT_EQ(event->storageState() == StorageState::removed, !c.kept);
        // Compares the whole list, so deleting the stream twice would fail as well.
        EXPECT_EQ(storage.deletedStreams,
                  c.streamDeleted ? std::vector<std::string>{"single:bob"} : std::vector<std::string>{});
    }
}

TEST_F(Processor, ACallAnsweredElsewhereThatWasNeverWrittenNeverIs)
{
    StreamDeletingStorage storage;
    EventPointer<Event> event = call(storage, "drops", false);
    processor.processCallResult(*event, 1024, "");
    // Giving up the pointer is the last moment at which an event could be written, so the writes
    // are counted after it.
    event.reset();
    EXPECT_EQ(storage.eventWrites, 0);
    EXPECT_TRUE(storage.events.empty());
    // As nothing was taken out of the stream, the stream is not deleted either.
    EXPECT_TRUE(storage.deletedStreams.empty());
}

TEST_F(Processor, AStreamWhoseCountFailedIsNotTakenForEmpty)
{
    StreamDeletingStorage storage;
    // Set before the result is processed, so the count that follows the removal already fails.
    storage.failCounts = true;
    EventPointer<Event> event = call(storage, "drops");
    const uint32_t id = event->eventId();
    processor.processCallResult(*event, 1024, "");
    // The failed count does not hold back the removal of the event itself.
    EXPECT_EQ(storage.events.count(id), 0u);
    // The failure value differs from 0, so the stream is treated as still in use and stays.
    EXPECT_TRUE(storage.deletedStreams.empty());
}
} // namespace
