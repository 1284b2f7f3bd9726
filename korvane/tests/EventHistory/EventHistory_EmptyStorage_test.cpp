// The storage that keeps nothing: ids from a counter, answers from the live objects, every change announced.
#include "EventHistory_TestStorage.h"

#include "EventHistory/EventHistory_EmptyStorage.h"
#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Softphone::EventHistory;
using test::userAt;

// Dispatches until the loop reports nothing left. Change announcements wait in the loop, so a
// listener hears of them only once this has run.
void runLoop()
{
    while (qor::message_loop::dispatch_one(0)) {
    }
}

TEST(EmptyHistory, SavedEventsGetCountedIdsAndKeepTheirStates)
{
    // Declared before the storage, so it is destroyed after it; the storage delivers its change
    // announcements through the loop.
    qor::message_loop loop;
    EmptyStorage storage(false);
    EventPointer<Event> first = Event::create(EventType::message, userAt("sip:a@example.com"));
    EventPointer<Event> second = Event::create(EventType::message, userAt("sip:b@example.com"));
    ASSERT_TRUE(storage.saveEvent(*first));
    ASSERT_TRUE(storage.saveEvent(*second));
    EXPECT_GT(first->eventId(), 0u);
    // Ids come from a counter, so two saves in a row give neighbouring numbers. They start above
    // 0, the id of an event that has not been saved.
    EXPECT_EQ(second->eventId(), first->eventId() + 1);
    // Saving hands out an id but does not mark the event stored, since there is no record.
    // deleteAllEvents below tells events apart by this state.
    EXPECT_EQ(first->storageState(), StorageState::newRecord);
    // Receiving the id puts the event into the registry of live events, the one place where this
    // storage can find it again.
    EXPECT_EQ(Event::findLive(first->eventId()), first.get());

    EventQueryResult result;
    EventFilter none;
    none.accountId = qor::string("ignored");
    EXPECT_TRUE(storage.queryEvents(result, none, {}));
    EXPECT_EQ(result.totalCount, 0u) << "no ids: nothing, whatever else the filter asks";
    EventFilter byIds;
    // No live event has the id 999999, so it drops out and three ids give two entries.
    byIds.eventIds = {second->eventId(), 999999, first->eventId()};
    ASSERT_TRUE(storage.queryEvents(result, byIds, {}));
    ASSERT_EQ(result.entries.size(), 2);
    EXPECT_EQ(result.entries[0].event.get(), second.get());
    // The entry holds the live object itself, with nothing left to read for it.
    EXPECT_TRUE(result.entries[0].alreadyLoaded);
    EXPECT_EQ(storage.countEventsInRange(byIds, {}), 2u);
    // Without ids there is nothing to look up, so the counts and the sum are 0 although two events
    // are live.
    EXPECT_EQ(storage.countEvents({}), 0u);
    EXPECT_EQ(storage.countStreams({}), 0u);
    EXPECT_EQ(storage.sumUnread({}), 0u);

    // Nothing kept, nothing pending, even for a live event that carries a body: the agents stop asking.
    first->accountId = "acc";
    first->attributes.setText("pendingDeliveredDnInfo", "body");
    EventQueryResult pending;
    // Success with an empty list, and not a failure, is what ends the asking.
    EXPECT_TRUE(queryPendingNotificationEvents(storage, pending, "acc", 0));
    EXPECT_TRUE(pending.entries.empty());
}

TEST(EmptyHistory, OnlyTheLegacyCallsStreamIsMadeOnQuery)
{
    qor::message_loop loop;
    // The flag asks for one common stream for calls. With it, a query naming that stream's key may
    // create it.
    EmptyStorage storage(true);
    StreamFilter filter;
    filter.streamKeys.push_back(qor::string("legacy:calls"));
    // This key has neither a live stream nor a claim to be created, so it adds no entry.
    filter.streamKeys.push_back(qor::string("single:nobody"));
    StreamQueryResult result;
    ASSERT_TRUE(storage.queryStreams(result, filter, {}));
    ASSERT_EQ(result.entries.size(), 1);
    EXPECT_EQ(result.totalCount, 1u);
    // Marked stored although nothing was written, so releasing the pointer has nothing to save.
    EXPECT_EQ(result.entries[0].stream->storageState(), StorageState::stored);
    // The stream is registered under its key while the result holds it.
    EXPECT_EQ(EventStream::findLive("legacy:calls"), result.entries[0].stream.get());
    EXPECT_FALSE(EventStream::findLive("single:nobody"));
}

TEST(EmptyHistory, MovesAndDeletesChangeTheLiveObjectsAndAreAnnounced)
{
    qor::message_loop loop;
    EmptyStorage storage(false);
    // Only its address is used, as the key under which the two listeners are set.
    int owner = 0;
    int32_t announcements = 0;
    std::vector<uint32_t> removed;
    storage.mChangeListeners.set(&owner, [&](Storage&) { ++announcements; });
    // Runs in the middle of a removal: the event is already beingRemoved and not yet removed, and
    // its id can still be read.
    storage.mEventRemovedListeners.set(&owner, [&](const EventPointer<Event>& event) {
        EXPECT_EQ(event->storageState(), StorageState::beingRemoved);
        removed.push_back(event->eventId());
    });
    EventPointer<Event> moved = Event::create(EventType::message, userAt("sip:c@example.com"));
    moved->streamKey = "single:c";
    storage.saveEvent(*moved);
    // A move to the stream the event is already in changes nothing and answers false.
    EXPECT_FALSE(storage.moveEventToStream(moved, "single:c"));
    EXPECT_TRUE(storage.moveEventToStream(moved, "single:d"));
    EXPECT_EQ(std::string(moved->streamKey.c_str()), "single:d");
    // A move leaves no entry here, even after one that succeeded.
    EXPECT_TRUE(storage.movedStreamKeys().empty());

    // Registered under the key the event was just moved to, so that deleting by this key has both
    // a live stream and a live event to find.
    StreamPointer stream(new EventStream("single:d"));
    stream->markStored();
    ASSERT_TRUE(storage.deleteEventStream("single:d"));
    EXPECT_EQ(moved->storageState(), StorageState::removed);
    EXPECT_EQ(stream->storageState(), StorageState::removed);
    EXPECT_FALSE(Event::findLive(moved->eventId()));
    EXPECT_FALSE(EventStream::findLive("single:d"));
    // One notice for the event and none for the stream. The id is still readable on the removed
    // event.
    EXPECT_EQ(removed, std::vector<uint32_t>{moved->eventId()});

    EventPointer<Event> fresh = Event::create(EventType::message, userAt("sip:e@example.com"));
    storage.saveEvent(*fresh);
    EventPointer<Event> stored = Event::create(EventType::message, userAt("sip:f@example.com"));
    storage.saveEvent(*stored);
    // Saving leaves an event in newRecord, so the stored state is set by hand to get one that
    // deleteAllEvents takes.
    stored->markStored();
    ASSERT_TRUE(storage.deleteAllEvents());
    EXPECT_EQ(fresh->storageState(), StorageState::newRecord) << "new events stay";
    EXPECT_EQ(Event::findLive(fresh->eventId()), fresh.get());
    EXPECT_EQ(stored->storageState(), StorageState::removed);
    EXPECT_TRUE(storage.allEventsDeleted());

    qor::array_set<uint32_t> ids;
    ids.insert(fresh->eventId());
    // Naming an event by its id removes it even in state newRecord, which deleteAllEvents had
    // spared.
    ASSERT_TRUE(storage.deleteEvents(ids));
    EXPECT_EQ(fresh->storageState(), StorageState::removed);
    // The move and the deletions so far have only queued an announcement. The loop then delivers a
    // single one for all of them.
    EXPECT_EQ(announcements, 0);
    runLoop();
    EXPECT_EQ(announcements, 1);
    EventQueryResult drafts;
    // Starts above 0 to show that loadAllDrafts resets the count and does not merely leave it
    // alone.
    drafts.totalCount = 3;
    EXPECT_TRUE(storage.loadAllDrafts(drafts));
    EXPECT_EQ(drafts.totalCount, 0u);
    qor::array<qor::string> values;
    EXPECT_FALSE(storage.distinctValues(values, {}, "sender"));
}
} // namespace
