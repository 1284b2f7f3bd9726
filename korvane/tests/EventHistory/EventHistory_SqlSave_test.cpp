// Writing the history database: events with their users, attributes and attachments, streams with their
// summaries, drafts, and saves nested in a caller's transaction.
#include "EventHistory_TestDatabase.h"
#include "EventHistory_TestStorage.h"

#include "EventHistory/EventHistory_SqlStorage.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::EventHistory;
using test::userAt;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.begin(), value.end());
}

// A storage on a new file, and a second connection that reads the rows as they are.
class SqlSave : public ::testing::Test
{
protected:
    // mReader is a member and is therefore opened before this body creates the storage; the tables
    // are in place by the time a test first reads.
    SqlSave() { mStorage.reset(new SqlStorage(mPath, false, true, {})); }

    // Each row comes as one string, its columns joined by "|" and a null written as NULL. The
    // second connection sees committed rows only, so an open transaction of the storage stays
    // invisible to it.
    std::vector<std::string> rows(const std::string& sql) { return mReader.rows(sql); }

    // Builds the event but does not save it: it has no id until saveEvent gives it one.
    EventPointer<Event> incoming(const char* address, double time)
    {
        EventPointer<Event> event = Event::create(EventType::message, userAt(address));
        event->direction = Direction::incoming;
        event->timestamp = time;
        event->accountId = "acc";
        Event::ensureStream(event);
        return event;
    }

    qor::message_loop mLoop;
    qor::test::temp_folder mFolder;
    qor::filesystem2::path mPath = test::pathOf(mFolder / "eventHistory.db");
    std::unique_ptr<SqlStorage> mStorage;
    test::Database mReader{mFolder / "eventHistory.db"};
};

TEST_F(SqlSave, AnEventIsWrittenWholeAndOnlyItsChangedPartsAfterwards)
{
    EventPointer<Event> event = incoming("sip:ann@example.com", 100);
    event->attributes.setText("body", "it's 50%");
    event->attributes.set(qor::array_const_ref<char>("file"), Attribute{Attribute::attachmentFile, "f1"});
    event->addRemoteUser(userAt("sip:bob@example.com"));
    event->remoteUsers[1].attributes.setText("smartUri", "s");
    event->attachments.push_back({});
    event->attachments[0].attributes.setText("contentType", "image/png");
    ASSERT_TRUE(mStorage->saveEvent(*event));
    EXPECT_EQ(event->storageState(), StorageState::stored);
    ASSERT_EQ(event->eventId(), 1u);
    // After the save the event is known under its new id, so a lookup by id finds the live object.
    EXPECT_EQ(Event::findLive(1), event.get());
    EXPECT_GT(event->attachments[0].id, 0);
    // Type 2 is a message and direction 1 incoming. An incoming message in a stream that was never
    // seen is written as unread.
    EXPECT_EQ(rows("SELECT eventId, streamKey, eventType, direction, accountId, unread FROM Events"),
              std::vector<std::string>{"1|single:sip:ann@example.com|2|1|acc|1"});
    EXPECT_EQ(rows("SELECT key, value FROM EventAttributes ORDER BY key"),
              (std::vector<std::string>{"body|it's 50%", "file|f1"}));
    EXPECT_EQ(rows("SELECT refCount FROM Attachments"), std::vector<std::string>{"1"});
    EXPECT_EQ(rows("SELECT transportUri, key, value FROM RemoteUserAttributes"),
              std::vector<std::string>{"sip:bob@example.com|smartUri|s"});
    EXPECT_EQ(rows("SELECT eventId, unreadCount FROM Streams"), std::vector<std::string>{"1|1"});

    // A new user alone on a stored event writes that user; the event's row stays as it was.
    mReader.exec("UPDATE Events SET accountId='marker'");
    // The live event still has account "acc". Because it is not marked modified, the save must not
    // write that over the marker.
    event->remoteUsers.push_back(userAt("sip:cy@example.com"));
    ASSERT_TRUE(mStorage->saveEvent(*event));
    EXPECT_EQ(rows("SELECT accountId FROM Events"), std::vector<std::string>{"marker"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM RemoteUsers"), std::vector<std::string>{"3"});

    // Users lost by a modified event go with it.
    event->remoteUsers.erase(1, 2);
    // Bob and cy, at indexes 1 and 2, are gone from the list. The mark matters: the save before
    // ran on an unmarked event and only added a user.
    event->markModified();
    ASSERT_TRUE(mStorage->saveEvent(*event));
    EXPECT_EQ(rows("SELECT transportUri FROM RemoteUsers"), std::vector<std::string>{"sip:ann@example.com"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM RemoteUserAttributes"), std::vector<std::string>{"1"})
        << "attribute rows of a lost user are left, as the layout keeps them by address";
    // An empty list has to remove the last row as well and must not pass for an unchanged one.
    event->remoteUsers.clear();
    event->markModified();
    ASSERT_TRUE(mStorage->saveEvent(*event));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM RemoteUsers"), std::vector<std::string>{"0"});
}

TEST_F(SqlSave, AnEventWithAnIdButNoRowIsInsertedUnderItsId)
{
    EventPointer<Event> event = incoming("sip:dan@example.com", 10);
    // The id is set by hand while the event is new, so a save that took an id as proof of an
    // existing row would update nothing.
    event->setEventId(42);
    ASSERT_TRUE(mStorage->saveEvent(*event));
    EXPECT_EQ(rows("SELECT eventId FROM Events"), std::vector<std::string>{"42"});
}

TEST_F(SqlSave, UnreadFollowsTheStreamsSeenTimeAndTheSummaryItsVisibleEvents)
{
    // Holding the stream keeps it alive, so that the summary after a save can be read from the
    // object as well as from its row.
    StreamPointer stream = EventStream::getForParty(StreamParty::fromRemoteUser(userAt("sip:eve@example.com")), true);
    stream->lastSeenTimestamp = 200;
    stream->markModified();
    stream->store();
    std::vector<std::string> unreadChanges;
    int owner = 0;
    mStorage->mUnreadChangedListeners.set(&owner,
                                          [&](qor::array_const_ref<char> key) { unreadChanges.push_back(text(key)); });
    // A message at exactly the seen time counts as read, and one at 300 is unread. The first save
    // leaves the unread count at 0, so the listener hears only of the second.
    EventPointer<Event> atSeen = incoming("sip:eve@example.com", 200);
    EventPointer<Event> later = incoming("sip:eve@example.com", 300);
    ASSERT_TRUE(mStorage->saveEvent(*atSeen));
    ASSERT_TRUE(mStorage->saveEvent(*later));
    EXPECT_EQ(rows("SELECT eventId, unread FROM Events ORDER BY eventId"), (std::vector<std::string>{"1|0", "2|1"}));
    EXPECT_EQ(stream->unreadCount, 1);
    EXPECT_EQ(stream->lastEventId, 2u);
    EXPECT_EQ(unreadChanges, std::vector<std::string>{"single:sip:eve@example.com"});

    // 299.99995 plus 0.0001 is 300.00005, just past the message at 300, which therefore becomes
    // read.
    stream->lastSeenTimestamp = 299.99995;
    stream->markModified();
    ASSERT_TRUE(mStorage->saveStream(*stream));
    EXPECT_EQ(rows("SELECT unread FROM Events WHERE eventId=2"), std::vector<std::string>{"0"})
        << "read up to the seen time plus 0.0001 s";
    EXPECT_EQ(stream->unreadCount, 0);

    // The summary looks at visible events only. With both hidden there is no last event: the row
    // holds NULL where the live stream holds 0.
    atSeen->hidden = true;
    atSeen->markModified();
    later->hidden = true;
    later->markModified();
    ASSERT_TRUE(mStorage->saveEvent(*atSeen));
    ASSERT_TRUE(mStorage->saveEvent(*later));
    EXPECT_EQ(rows("SELECT eventId, unreadCount FROM Streams"), std::vector<std::string>{"NULL|0"});
    EXPECT_EQ(stream->lastEventId, 0u);
    EXPECT_EQ(stream->storageState(), StorageState::modified);

    EventPointer<Event> timeless = incoming("sip:eve@example.com", 0);
    ASSERT_TRUE(mStorage->saveEvent(*timeless));
    EXPECT_EQ(rows("SELECT eventId FROM Streams"), std::vector<std::string>{"NULL"}) << "time 0 counts as no event";
}

TEST_F(SqlSave, AStreamIsWrittenWithItsPartiesAndAttributesReplaced)
{
    StreamPointer stream = EventStream::createGenerated();
    StreamParty party;
    party.genericUri = "sip:fay@example.com";
    // The rights end up as an attribute row of the party. Of the addresses only genericUri is set,
    // and the party's row shows it as currentTransportUri too.
    party.setRights(7);
    stream->addParty(party);
    stream->attributes.setText("name", "O'Brien & co");
    stream->isOpen = 0;
    ASSERT_TRUE(mStorage->saveStream(*stream));
    EXPECT_EQ(rows("SELECT isOpen FROM Streams"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT genericUri, currentTransportUri FROM StreamParties"),
              std::vector<std::string>{"sip:fay@example.com|sip:fay@example.com"});
    EXPECT_EQ(rows("SELECT key, value FROM StreamPartyAttributes"), std::vector<std::string>{"rights|7"});
    EXPECT_EQ(rows("SELECT value FROM StreamAttributes"), std::vector<std::string>{"O'Brien & co"});
    // Saving replaces the parties instead of merging them, and their attribute rows go too, unlike
    // those of an event's remote users.
    stream->parties.clear();
    stream->markModified();
    ASSERT_TRUE(mStorage->saveStream(*stream));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM StreamParties"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM StreamPartyAttributes"), std::vector<std::string>{"0"});
}

TEST_F(SqlSave, DraftsAreReplacedPerKeyAndForTheEmptyKey)
{
    // Each key is saved twice, and the second save has to replace the first together with its
    // users and attachments. Four saves leave two rows in each table.
    for (const char* key : {"gen:a", "gen:a", "", ""}) {
        EventPointer<Event> draft = Event::create(EventType::message, userAt("sip:gus@example.com"));
        draft->streamKey = key;
        if (*key)
            mReader.exec("INSERT OR IGNORE INTO Streams(streamKey) VALUES('gen:a')");
        draft->attributes.setText("body", key);
        draft->attachments.push_back({});
        ASSERT_TRUE(mStorage->saveDraft(*draft)) << key;
        // A draft gets no event id, though its attachments get theirs. Loaded back, it is again a
        // new record with id 0, not tied to any row in Events.
        EXPECT_EQ(draft->eventId(), 0u);
        EXPECT_GT(draft->attachments[0].id, 0);
    }
    EXPECT_EQ(rows("SELECT COUNT(*) FROM Drafts"), std::vector<std::string>{"2"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM DraftRemoteUsers"), std::vector<std::string>{"2"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM DraftEventAttachments"), std::vector<std::string>{"2"});

    EventPointer<Event> loaded = mStorage->loadDraft(qor::string("gen:a"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->eventId(), 0u);
    EXPECT_EQ(loaded->storageState(), StorageState::newRecord);
    EXPECT_EQ(text(loaded->attributes.text("body")), "gen:a");
    ASSERT_EQ(loaded->remoteUsers.size(), 1);
    ASSERT_EQ(loaded->attachments.size(), 1);
    EXPECT_FALSE(mStorage->loadDraft(qor::string("gen:none")));
    EXPECT_TRUE(mStorage->deleteDraft(qor::string("gen:a")));
    EXPECT_FALSE(mStorage->loadDraft(qor::string("gen:a")));
    // Deleting one key leaves the draft of the empty key in place.
    EXPECT_TRUE(mStorage->loadDraft({}));
}

TEST_F(SqlSave, ASaveInsideATransactionIsASavepointAndARolledBackOneLeavesTheEventUnsaved)
{
    // Another program's trigger refuses one party, so that the second save fails half-way.
    ASSERT_TRUE(mReader.exec("CREATE TRIGGER refuse BEFORE INSERT ON RemoteUsers WHEN NEW.genericUri='refused' "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    ASSERT_TRUE(mStorage->beginTransaction());
    EventPointer<Event> kept = incoming("sip:hal@example.com", 1);
    ASSERT_TRUE(mStorage->saveEvent(*kept));
    EventPointer<Event> broken = incoming("sip:hal@example.com", 2);
    // The trigger fires when the user row is inserted. The failed save must undo only its own
    // rows: it goes back to its savepoint, while the outer transaction stays open with the first
    // event in it.
    broken->remoteUsers[0].genericUri = "refused";
    EXPECT_FALSE(mStorage->saveEvent(*broken));
    // The object must end as it began, with no id and as a new record, or the next save would take
    // it for stored and look for a row that was rolled back.
    EXPECT_EQ(broken->storageState(), StorageState::newRecord);
    EXPECT_EQ(broken->eventId(), 0u);
    ASSERT_TRUE(mStorage->commitTransaction());
    EXPECT_EQ(rows("SELECT COUNT(*) FROM Events"), std::vector<std::string>{"1"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM RemoteUsers"), std::vector<std::string>{"1"});
    broken->remoteUsers[0].genericUri = "sip:hal@example.com";
    EXPECT_TRUE(mStorage->saveEvent(*broken)) << "the next save writes it whole";
    EXPECT_EQ(rows("SELECT COUNT(*) FROM Events"), std::vector<std::string>{"2"});
}

// Inside a transaction the stream's summary follows its saves once, at the commit; a rollback leaves the live
// stream as the database still has it.
TEST_F(SqlSave, ATransactionsSavesSumUpTheirStreamAtTheCommit)
{
    EventPointer<Event> first = incoming("sip:ivy@example.com", 1);
    ASSERT_TRUE(mStorage->saveEvent(*first));
    const StreamPointer stream = EventStream::get(first->streamKey);
    int told = 0;
    // Set after the first save, so that one is not told. The final count of 1 also shows that the
    // rolled-back save told nothing.
    mStorage->mUnreadChangedListeners.set(this, [&](qor::array_const_ref<char>) { ++told; });

    ASSERT_TRUE(mStorage->beginTransaction());
    EventPointer<Event> dropped = incoming("sip:ivy@example.com", 2);
    ASSERT_TRUE(mStorage->saveEvent(*dropped));
    ASSERT_TRUE(mStorage->rollbackTransaction());
    EXPECT_EQ(stream->unreadCount, 1);
    EXPECT_EQ(stream->lastEventId, first->eventId());

    ASSERT_TRUE(mStorage->beginTransaction());
    EventPointer<Event> second = incoming("sip:ivy@example.com", 3);
    EventPointer<Event> third = incoming("sip:ivy@example.com", 4);
    ASSERT_TRUE(mStorage->saveEvent(*second));
    ASSERT_TRUE(mStorage->saveEvent(*third));
    ASSERT_TRUE(mStorage->commitTransaction());
    EXPECT_EQ(stream->unreadCount, 3);
    EXPECT_EQ(stream->lastEventId, third->eventId());
    EXPECT_EQ(told, 1) << "one unread change for the two saves";
    EXPECT_EQ(rows("SELECT eventId, unreadCount FROM Streams"),
              std::vector<std::string>{std::to_string(third->eventId()) + "|3"});
}
} // namespace

// A save into a conversation adds its message to the unread count the save before left, and counts the stream
// again whenever that count may no longer hold: another connection wrote, the stream was seen further in memory,
// an event was rewritten, a save failed half-way, or the saves went through a transaction.
TEST_F(SqlSave, TheUnreadCountFollowsEverySaveWhetherAddedToOrCountedAgain)
{
    const char* address = "sip:una@example.com";
    // The event made here only supplies the stream key and is never saved.
    const StreamPointer stream = EventStream::get(incoming(address, 1)->streamKey);
    // The reference is counted from the rows themselves, after the seen time the live stream
    // holds. It has no condition on the key, so it depends on the file having just one stream.
    const auto counted = [&] {
        return rows("SELECT COUNT(*) FROM Events WHERE unread=1 AND hidden=0 AND timestamp>" +
                    std::to_string(stream->lastSeenTimestamp));
    };
    const auto expectCount = [&](int32_t count, const char* after) {
        EXPECT_EQ(stream->unreadCount, count) << after;
        EXPECT_EQ(rows("SELECT unreadCount FROM Streams"), std::vector<std::string>{std::to_string(count)}) << after;
        EXPECT_EQ(counted(), std::vector<std::string>{std::to_string(count)}) << after;
    };
    std::vector<EventPointer<Event>> saved;
    for (int i = 1; i <= 4; ++i) {
        saved.push_back(incoming(address, 100 + i));
        ASSERT_TRUE(mStorage->saveEvent(*saved.back()));
    }
    expectCount(4, "four saves");

    ASSERT_TRUE(mReader.exec("INSERT INTO Events(streamKey,timestamp,eventType,direction,accountId,sender,unread,"
                             "hidden) VALUES('single:sip:una@example.com',150,2,1,'acc','',1,0)"));
    // Adding one to the 4 of before would give 5; counting again finds the foreign row too and
    // gives 6.
    ASSERT_TRUE(mStorage->saveEvent(*incoming(address, 151)));
    expectCount(6, "another connection's message");

    // Seen further in memory only: a message older than the newest leaves the stream unchanged and unsaved.
    ASSERT_TRUE(mStorage->saveStream(*stream));
    // The new seen time is neither marked nor saved, so the rows at 101 to 104 and 150 are still
    // flagged unread. Only 150.7 and 151 lie after 150.5, hence 2, where adding to the old count
    // would give 7.
    stream->lastSeenTimestamp = 150.5;
    ASSERT_TRUE(mStorage->saveEvent(*incoming(address, 150.7)));
    expectCount(2, "seen further in memory");

    ASSERT_TRUE(mStorage->saveEvent(*incoming(address, 152)));
    EventPointer<Event> quiet = incoming(address, 153);
    quiet->hidden = true;
    ASSERT_TRUE(mStorage->saveEvent(*quiet));
    expectCount(3, "a hidden message");
    // The message at 104 moves to 160 and is hidden at once, so it adds nothing. The unread ones
    // are then 150.7, 151, 152 and 161.
    saved.back()->hidden = true;
    saved.back()->timestamp = 160;
    saved.back()->markModified();
    ASSERT_TRUE(mStorage->saveEvent(*saved.back()));
    ASSERT_TRUE(mStorage->saveEvent(*incoming(address, 161)));
    expectCount(4, "a rewritten event");

    // The stream's save marks read what lies within 0.0001 s after the seen time.
    ASSERT_TRUE(mStorage->saveStream(*stream));
    // 150.50005 lies after the seen time and is saved unread, giving 5. Saving the stream marks
    // read up to 150.5001 and takes the count back to 4.
    ASSERT_TRUE(mStorage->saveEvent(*incoming(address, 150.50005)));
    expectCount(5, "a message just after the seen time");
    ASSERT_TRUE(mStorage->saveStream(*stream));
    expectCount(4, "the stream's save");

    ASSERT_TRUE(mReader.exec("CREATE TRIGGER refuse BEFORE INSERT ON RemoteUsers WHEN NEW.genericUri='refused' "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    ASSERT_TRUE(mStorage->saveEvent(*incoming(address, 162)));
    // The refused save has already summed up the stream with its own message. Its rollback makes
    // that count wrong, and adding to it would give 7 where 162 and 164 bring the 4 to 6.
    EventPointer<Event> broken = incoming(address, 163);
    broken->remoteUsers[0].genericUri = "refused";
    EXPECT_FALSE(mStorage->saveEvent(*broken));
    ASSERT_TRUE(mStorage->saveEvent(*incoming(address, 164)));
    expectCount(6, "a save that failed after its summary");

    // Two saves in the transaction and one after it raise 6 to 9. The last one must not build on a
    // count from before the transaction.
    ASSERT_TRUE(mStorage->beginTransaction());
    ASSERT_TRUE(mStorage->saveEvent(*incoming(address, 165)));
    ASSERT_TRUE(mStorage->saveEvent(*incoming(address, 166)));
    ASSERT_TRUE(mStorage->commitTransaction());
    ASSERT_TRUE(mStorage->saveEvent(*incoming(address, 167)));
    expectCount(9, "saves through a transaction");
}
