// The storage's change record: what one loop turn's writes announce, to whom, and the failure values.
#include "EventHistory_TestStorage.h"

#include "EventHistory/EventHistory_Storage.h"
#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace Softphone::EventHistory;
using test::TestStorage;
using test::userAt;

// Runs queued work until dispatch_one reports that nothing was dispatched, so pending
// announcements have been delivered on return.
void runLoop()
{
    while (qor::message_loop::dispatch_one(0)) {
    }
}

TEST(HistoryStorage, OneLoopTurnOfWritesIsAnnouncedOnceWithEveryChange)
{
    // Declared before the storage so that it outlives it; the storage queues its announcement on
    // this loop.
    qor::message_loop loop;
    TestStorage storage;
    int32_t calls = 0;
    std::vector<uint32_t> seen;
    // Only the addresses matter: they are the keys under which listeners are set and erased.
    int ownerA = 0, ownerB = 0;
    storage.mChangeListeners.set(&ownerA, [&](Storage& s) {
        ++calls;
        // The ids are copied because the storage's own set is empty again once the notification is
        // over.
        seen.assign(s.changedEventIds().begin(), s.changedEventIds().end());
    });
    storage.mChangeListeners.set(&ownerB, [&](Storage&) { ++calls; });
    const int32_t revision = storage.revision();

    EventPointer<Event> first = Event::create(EventType::message, userAt("sip:a@example.com"));
    EventPointer<Event> second = Event::create(EventType::message, userAt("sip:b@example.com"));
    ASSERT_TRUE(storage.saveEvent(*first));
    ASSERT_TRUE(storage.saveEvent(*second));
    qor::array_set<uint32_t> gone;
    // The id can be read only after the save, since an unsaved event has id 0.
    gone.insert(first->eventId());
    ASSERT_TRUE(storage.deleteEvents(gone));
    EXPECT_EQ(first->storageState(), StorageState::removed);
    // Each write raises the revision at once: two saves and one delete make three.
    EXPECT_EQ(storage.revision(), revision + 3);
    EXPECT_TRUE(storage.isNotificationPending());
    EXPECT_EQ(calls, 0) << "nothing is told before the loop runs";

    runLoop();
    // One call for each of the two listeners, not one for each of the three writes.
    EXPECT_EQ(calls, 2);
    // The first event was both saved and deleted but is listed once.
    EXPECT_EQ(seen, (std::vector<uint32_t>{first->eventId(), second->eventId()}));
    EXPECT_TRUE(storage.changedEventIds().empty());
    EXPECT_FALSE(storage.isNotificationPending());
    runLoop();
    EXPECT_EQ(calls, 2);
}

TEST(HistoryStorage, AListenerRemovedDuringANotificationIsNotCalledAfterwards)
{
    qor::message_loop loop;
    TestStorage storage;
    // In an array the addresses ascend, so listener 0 comes first whether listeners run by address
    // or in the order they were set.
    int owners[2] = {};
    std::vector<int> order;
    storage.mChangeListeners.set(&owners[0], [&](Storage& s) {
        order.push_back(0);
        // The erased listener belongs to the notification now running, so the storage must notice
        // removals while it goes through the list.
        s.mChangeListeners.erase(&owners[1]);
    });
    storage.mChangeListeners.set(&owners[1], [&](Storage&) { order.push_back(1); });
    EventPointer<Event> event = Event::create(EventType::message, userAt("sip:a@example.com"));
    storage.saveEvent(*event);
    runLoop();
    EXPECT_EQ(order, std::vector<int>{0});
}

TEST(HistoryStorage, AStorageDestroyedWithAPendingAnnouncementCancelsIt)
{
    qor::message_loop loop;
    int32_t calls = 0;
    int owner = 0;
    {
        // The inner scope destroys the storage while its announcement is still queued. The loop
        // lives on, and an entry not cancelled would run on a dead object.
        TestStorage storage;
        storage.mChangeListeners.set(&owner, [&](Storage&) { ++calls; });
        EventPointer<Event> event = Event::create(EventType::message, userAt("sip:a@example.com"));
        storage.saveEvent(*event);
        event->markRemoved(true);
    }
    runLoop();
    EXPECT_EQ(calls, 0);
}

TEST(HistoryStorage, AFailingStorageAnswersItsFailureValues)
{
    TestStorage storage;
    storage.failing = true;
    // Only this count has a failure value of its own. The three below answer 0, which a caller
    // cannot tell from an empty result.
    EXPECT_EQ(storage.countEventsInRange({}, {}), 0xFFFFFFFFu);
    EXPECT_EQ(storage.countEvents({}), 0u);
    EXPECT_EQ(storage.countStreams({}), 0u);
    EXPECT_EQ(storage.sumUnread({}), 0u);
    // On failure the key passed in comes back, so the caller keeps a usable stream key.
    EXPECT_EQ(storage.rematchStreamParties("single:x"), qor::string("single:x"));
    EventQueryResult result;
    EXPECT_FALSE(storage.queryEvents(result, {}, {}));
    EventPointer<Event> event = Event::create(EventType::message, userAt("sip:a@example.com"));
    EXPECT_FALSE(storage.saveEvent(*event));
    // A failed save leaves the event as it was, still new and without an id.
    EXPECT_EQ(event->storageState(), StorageState::newRecord);
    EXPECT_EQ(event->eventId(), 0u);
}
} // namespace
