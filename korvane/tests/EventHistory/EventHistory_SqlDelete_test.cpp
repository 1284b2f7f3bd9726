// Deleting history by stream, filter, id or all at once with the live objects kept in step, renaming and moving
// streams, matching a stream's parties again, orphaned attachment rows and drafts.
#include "EventHistory_TestDatabase.h"
#include "EventHistory_TestStorage.h"
#include "Registrator_TestEngine.h"

#include "EventHistory/EventHistory_ContactMatcher.h"
#include "EventHistory/EventHistory_SqlStorage.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::EventHistory;
using test::userAt;

// Copies by begin and end, so no terminating zero is needed, and gives gtest a type it can compare
// and print.
std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.begin(), value.end());
}

void runLoop()
{
    // Goes on until dispatch_one finds nothing more to do, so that posted notifications are
    // delivered before the test continues.
    while (qor::message_loop::dispatch_one(0)) {
    }
}

// A storage that keeps calls in "legacy:calls", a reader beside it, and recorders of the removal and unread
// listeners.
class SqlDelete : public ::testing::Test
{
protected:
    // Both listeners record what they are told. The removal listener also checks the moment of the
    // call: the event is still beingRemoved then and becomes removed only afterwards.
    SqlDelete()
    {
        mStorage->mEventRemovedListeners.set(this, [this](const EventPointer<Event>& event) {
            removed.push_back(event->eventId());
            EXPECT_EQ(event->storageState(), StorageState::beingRemoved);
        });
        // A change in one stream comes with that stream's key; deleteAllEvents and deleteStreams
        // send a single empty key instead.
        mStorage->mUnreadChangedListeners.set(this,
                                              [this](qor::array_const_ref<char> key) { unread.push_back(text(key)); });
    }

    // A saved message from the address at the time, unread when incoming.
    EventPointer<Event> message(const char* address, double time, bool incoming = true)
    {
        EventPointer<Event> event = Event::create(EventType::message, userAt(address));
        event->direction = incoming ? Direction::incoming : Direction::outgoing;
        event->timestamp = time;
        event->accountId = "acc";
        // Has to come before the save: it gives the event the streamKey it is stored under and by
        // which the tests find its stream.
        Event::ensureStream(event);
        EXPECT_TRUE(mStorage->saveEvent(*event));
        return event;
    }
    EventPointer<Event> call(const char* address, double time)
    {
        // A call goes to "legacy:calls" whatever its address, and as an outgoing one it adds
        // nothing to the unread counts.
        EventPointer<Event> event = Event::create(EventType::call, userAt(address));
        event->direction = Direction::outgoing;
        event->timestamp = time;
        Event::ensureStream(event);
        EXPECT_TRUE(mStorage->saveEvent(*event));
        return event;
    }
    // A draft without a stream and one of the stream.
    void saveDrafts(const qor::string& streamKey)
    {
        // Without ensureStream this draft keeps an empty key, which the Drafts table holds as
        // NULL.
        EventPointer<Event> loose = Event::create(EventType::message, userAt("sip:cy@example.com"));
        EventPointer<Event> keyed = Event::create(EventType::message, userAt("sip:ann@example.com"));
        keyed->streamKey = streamKey;
        EXPECT_TRUE(mStorage->saveDraft(*loose));
        EXPECT_TRUE(mStorage->saveDraft(*keyed));
    }
    void forget()
    {
        // The loop runs before the lists are cleared, so that nothing the setup left pending lands
        // in them later. It also settles isNotificationPending, which the test of the empty id set
        // relies on.
        runLoop();
        removed.clear();
        unread.clear();
    }
    std::vector<std::string> rows(const std::string& sql) { return mReader.rows(sql); }
    std::string value(const std::string& sql) { return mReader.value(sql); }

    // Gone from the database, the registry and a fresh fetch; removed in memory.
    void expectGone(const EventPointer<Event>& event)
    {
        const uint32_t id = event->eventId();
        EXPECT_EQ(event->storageState(), StorageState::removed) << id;
        // findLive looks among the live objects only, while fetch may also load from the database,
        // so the two lookups check different places.
        EXPECT_EQ(Event::findLive(id), nullptr) << id;
        EXPECT_FALSE(Event::fetch(id)) << id;
        EXPECT_EQ(value("SELECT COUNT(*) FROM Events WHERE eventId=" + std::to_string(id)), "0") << id;
    }
    void expectGone(const StreamPointer& stream)
    {
        // The database row is not checked here, since "legacy:calls" gets a new one at once; tests
        // that care query Streams themselves.
        EXPECT_EQ(stream->storageState(), StorageState::removed) << text(stream->streamKey());
        EXPECT_EQ(EventStream::findLive(stream->streamKey()), nullptr) << text(stream->streamKey());
    }

    // The order of the members matters both ways: the reader opens the file that the storage has
    // made, and at the end the storage goes before the folder and the loop.
    qor::message_loop mLoop;
    qor::test::temp_folder mFolder;
    std::unique_ptr<SqlStorage> mStorage{new SqlStorage(test::pathOf(mFolder / "eventHistory.db"), true, true, {})};
    test::Database mReader{mFolder / "eventHistory.db"};
    std::vector<uint32_t> removed;
    std::vector<std::string> unread;
};

TEST_F(SqlDelete, AStreamGoesWithItsLiveEventsAndTellsItsUnreadChange)
{
    const EventPointer<Event> first = message("sip:ann@example.com", 100);
    const EventPointer<Event> second = message("sip:ann@example.com", 110);
    // Outgoing, so Bob's stream has no unread events; the second half of the test depends on that.
    const EventPointer<Event> kept = message("sip:bob@example.com", 120, false);
    // The pointers keep the stream objects alive past the delete, so that their state can still be
    // checked.
    const StreamPointer ann = EventStream::get(first->streamKey);
    const StreamPointer bob = EventStream::get(kept->streamKey);
    ASSERT_EQ(ann->unreadCount, 2);
    forget();

    ASSERT_TRUE(mStorage->deleteEventStream(ann->streamKey()));
    EXPECT_EQ(removed, (std::vector<uint32_t>{first->eventId(), second->eventId()})) << "one call per live event";
    // One notice for the stream, not one per event, although both events were unread.
    EXPECT_EQ(unread, std::vector<std::string>{"single:sip:ann@example.com"});
    expectGone(first);
    expectGone(second);
    expectGone(ann);
    // Asking for the deleted key finds nothing and does not make the stream anew.
    EXPECT_FALSE(EventStream::get("single:sip:ann@example.com"));
    EXPECT_EQ(kept->storageState(), StorageState::stored);
    EXPECT_TRUE(mStorage->changedStreamKeys().contains(qor::array_const_ref<char>("single:sip:ann@example.com")));
    EXPECT_TRUE(mStorage->isNotificationPending());

    // Without unread events no unread listener hears of it.
    forget();
    ASSERT_TRUE(mStorage->deleteEventStream(bob->streamKey()));
    EXPECT_EQ(removed, std::vector<uint32_t>{kept->eventId()});
    EXPECT_TRUE(unread.empty());
    expectGone(kept);
    // What is left is the row of the calls stream, which this storage keeps even without a call in
    // it.
    EXPECT_EQ(rows("SELECT streamKey, eventId, unreadCount FROM Streams"),
              std::vector<std::string>{"legacy:calls|NULL|0"});
}

TEST_F(SqlDelete, TheCallsStreamComesBackEmptyAtOnce)
{
    const EventPointer<Event> made = call("sip:ann@example.com", 100);
    ASSERT_EQ(text(made->streamKey), "legacy:calls");
    ASSERT_TRUE(mStorage->deleteEventStream("legacy:calls"));
    expectGone(made);
    // The old row is replaced within the same call, with no last event and nothing unread.
    EXPECT_EQ(rows("SELECT streamKey, eventId, unreadCount FROM Streams"),
              std::vector<std::string>{"legacy:calls|NULL|0"});
}

TEST_F(SqlDelete, EverythingGoesButTheDraftWithoutAStream)
{
    const EventPointer<Event> ann = message("sip:ann@example.com", 100);
    const EventPointer<Event> made = call("sip:bob@example.com", 110);
    // One draft belongs to Ann's stream and goes with it; the other belongs to none and has to
    // survive.
    saveDrafts(ann->streamKey);
    const StreamPointer stream = EventStream::get(ann->streamKey);
    // A live event that has no row, to show that the delete marks only stored events as removed.
    const EventPointer<Event> unsaved = Event::create(EventType::message, userAt("sip:dee@example.com"));
    forget();

    ASSERT_TRUE(mStorage->deleteAllEvents());
    EXPECT_EQ(removed.size(), 2u);
    // One notice with an empty key stands for all streams, instead of one for each.
    EXPECT_EQ(unread, std::vector<std::string>{""});
    expectGone(ann);
    expectGone(made);
    expectGone(stream);
    EXPECT_EQ(unsaved->storageState(), StorageState::newRecord) << "never stored, so not removed";
    EXPECT_TRUE(mStorage->allEventsDeleted());
    EXPECT_EQ(rows("SELECT streamKey FROM Drafts"), std::vector<std::string>{"NULL"});
    EXPECT_EQ(rows("SELECT streamKey FROM Streams"), std::vector<std::string>{"legacy:calls"});
    EXPECT_EQ(value("SELECT COUNT(*) FROM RemoteUsers"), "0") << "the cascade";
}

// Deleting everything takes the files of the attachments that no event names any more, inside the engine's storage
// only, with their rows; read back after a restart, nothing of the events is left. The draft without a stream keeps
// its file, and a value that names no file of the engine's folders stays listed for the removal at the next start.
TEST(SqlDeleteAll, AttachmentFilesGoWithTheirEventsAndTheDeleteReadsBack)
{
    Registrator::test::Engine engine;
    qor::test::temp_folder folder;
    // The placeholder %downloads% leads to this folder: photo.jpg is written here and named
    // through the placeholder below.
    const std::filesystem::path attachments =
        text(Softphone::Folders::attachments(engine.context.getApplicationId()).to_native());
    for (const char* name : {"photo.jpg", "draft.txt"})
        std::ofstream(attachments / name) << name;
    const std::filesystem::path outside = folder.root() / "outside.txt";
    std::ofstream(outside) << "not the engine's";
    // The flag marks a value that holds a placeholder such as %downloads%. The path of outside.txt
    // is given without it and is taken as it stands.
    const auto file = [](const std::string& value, bool templated) {
        return Attribute{Attribute::attachmentFile | (templated ? Attribute::placeholders : 0),
                         qor::string(value.c_str())};
    };
    // Shared by two storages: the one that deletes, and the one opened on the same file after the
    // first is closed.
    const qor::filesystem2::path database = test::pathOf(folder / "eventHistory.db");
    {
        SqlStorage storage(database, true, true, {});
        const std::pair<const char*, Attribute> saved[] = {
            {"sip:ann@example.com", file("%downloads%/photo.jpg", true)},
            {"sip:bob@example.com", file(outside.string(), false)},
            {"sip:cy@example.com", file("%recording(external)%/call.wav", true)},
        };
        for (const auto& [address, value] : saved) {
            EventPointer<Event> event = Event::create(EventType::message, userAt(address));
            event->timestamp = 100;
            Event::ensureStream(event);
            event->attributes.set(qor::array_const_ref<char>("file"), value);
            ASSERT_TRUE(storage.saveEvent(*event));
        }
        // No ensureStream here either, so the draft has no stream and deleteAllEvents leaves it,
        // together with its claim on draft.txt.
        EventPointer<Event> draft = Event::create(EventType::message, userAt("sip:dee@example.com"));
        draft->attributes.set(qor::array_const_ref<char>("file"), file("%downloads%/draft.txt", true));
        ASSERT_TRUE(storage.saveDraft(*draft));
        ASSERT_TRUE(storage.deleteAllEvents());
        // Checked while the storage is still open: the file goes with the delete itself, not at a
        // later start.
        EXPECT_FALSE(std::filesystem::exists(attachments / "photo.jpg"));
    }
    EXPECT_TRUE(std::filesystem::exists(attachments / "draft.txt")) << "a draft still names it";
    EXPECT_TRUE(std::filesystem::exists(outside)) << "outside the engine's storage";
    SqlStorage reopened(database, true, true, {});
    EXPECT_EQ(reopened.countEvents({}), 0u);
    // The row of outside.txt is gone although its file stays. The call.wav row remains with a
    // count of 0, and the draft holds its file with a count of 1.
    EXPECT_EQ(test::Database(folder / "eventHistory.db").rows("SELECT value, refCount FROM Attachments ORDER BY 1"),
              (std::vector<std::string>{"%downloads%/draft.txt|1", "%recording(external)%/call.wav|0"}));
}

TEST_F(SqlDelete, EventsByIdLeaveTheirStreamsSummedUp)
{
    const EventPointer<Event> older = message("sip:ann@example.com", 100);
    const EventPointer<Event> newer = message("sip:ann@example.com", 110);
    const EventPointer<Event> only = message("sip:bob@example.com", 120);
    const StreamPointer ann = EventStream::get(older->streamKey);
    forget();
    // Compared after the empty delete, which has to succeed without counting as a change.
    const int32_t revision = mStorage->revision();

    EXPECT_TRUE(mStorage->deleteEvents({}));
    EXPECT_EQ(mStorage->revision(), revision);
    EXPECT_FALSE(mStorage->isNotificationPending()) << "an empty set touches nothing";

    // Two cases in one call: Ann's stream loses its newer event and keeps one, Bob's loses its
    // only one.
    ASSERT_TRUE(mStorage->deleteEvents({newer->eventId(), only->eventId()}));
    EXPECT_EQ(removed.size(), 2u);
    expectGone(newer);
    expectGone(only);
    EXPECT_TRUE(mStorage->changedEventIds().contains(only->eventId()));
    // The live stream steps back to the older event and its unread count falls from 2 to 1,
    // without the test fetching it again.
    EXPECT_EQ(ann->lastEventId, older->eventId());
    EXPECT_EQ(ann->unreadCount, 1);
    // Bob's row stays although it has no event left, whereas moveEventToStream takes an emptied
    // stream away. The LIKE leaves out "legacy:calls".
    EXPECT_EQ(rows("SELECT streamKey, eventId, unreadCount FROM Streams WHERE streamKey LIKE 'single:%' ORDER BY 1"),
              (std::vector<std::string>{"single:sip:ann@example.com|" + std::to_string(older->eventId()) + "|1",
                                        "single:sip:bob@example.com|NULL|0"}))
        << "the last visible event gone: no event, no unread";
    EXPECT_EQ(older->storageState(), StorageState::stored);
}

TEST_F(SqlDelete, EventsByFilterAndStreamsByFilter)
{
    const EventPointer<Event> ann = message("sip:ann@example.com", 100);
    // Same address as the message before but another stream, so the filter by type must take this
    // event and leave Ann's message.
    const EventPointer<Event> annCall = call("sip:ann@example.com", 105);
    const EventPointer<Event> bob = message("sip:bob@example.com", 110);
    const EventPointer<Event> cy = message("sip:cy@example.com", 120);
    const StreamPointer bobStream = EventStream::get(bob->streamKey);
    forget();

    EventFilter calls;
    calls.eventType = uint32_t(EventType::call);
    ASSERT_TRUE(mStorage->deleteMatchingEvents(calls));
    EXPECT_EQ(removed, std::vector<uint32_t>{annCall->eventId()});
    expectGone(annCall);
    EXPECT_EQ(ann->storageState(), StorageState::stored);

    forget();
    StreamFilter streams;
    streams.streamKeys.push_back(bob->streamKey);
    streams.streamKeys.push_back(cy->streamKey);
    ASSERT_TRUE(mStorage->deleteStreams(streams));
    EXPECT_EQ(removed, (std::vector<uint32_t>{bob->eventId(), cy->eventId()}));
    // Both streams had an unread message, yet one notice with an empty key covers them.
    EXPECT_EQ(unread, std::vector<std::string>{""});
    expectGone(bob);
    expectGone(cy);
    expectGone(bobStream);
    EXPECT_EQ(ann->storageState(), StorageState::stored);
    // The rows of Bob and Cy are gone with their events, unlike after deleteEvents, which leaves
    // the row of an emptied stream.
    EXPECT_EQ(rows("SELECT streamKey FROM Streams ORDER BY 1"),
              (std::vector<std::string>{"legacy:calls", "single:sip:ann@example.com"}));
}

TEST_F(SqlDelete, AStreamFilterWhosePartyLookupFailsDeletesNothing)
{
    message("sip:ann@example.com", 100);
    message("sip:bob@example.com", 110);
    // With foreign keys on, SQLite deletes a table's rows before it drops the table, which can
    // reach into other tables or fail. The setting holds for the reader's connection only; the
    // storage finds the tables missing at its next lookup.
    mReader.exec("PRAGMA foreign_keys=OFF; DROP TABLE StreamPartyAttributes; DROP TABLE StreamParties");
    StreamFilter byParty;
    byParty.partyGenericUris.push_back("sip:ann@example.com");
    // A failed lookup has to end the delete. Taken for a filter without conditions, it could reach
    // streams nobody asked for.
    EXPECT_FALSE(mStorage->deleteStreams(byParty));
    // Ann's stream, Bob's stream and "legacy:calls".
    EXPECT_EQ(value("SELECT COUNT(*) FROM Streams"), "3");
    EXPECT_EQ(value("SELECT COUNT(*) FROM Events"), "2");
}

TEST_F(SqlDelete, ARenameMovesEventsAndAttributesOrChangesNothing)
{
    const EventPointer<Event> ann = message("sip:ann@example.com", 100);
    const StreamPointer from = EventStream::get(ann->streamKey);
    from->attributes.setText("subject", "hello");
    ASSERT_TRUE(mStorage->saveStream(*from));
    // Taken ahead of the two refused renames, so that a half-done change would show in the
    // comparison.
    const std::vector<std::string> before = mReader.dump();

    EXPECT_FALSE(mStorage->renameStreamKey(from->streamKey(), from->streamKey()));
    EXPECT_FALSE(mStorage->renameStreamKey(from->streamKey(), "gen:missing")) << "no row for the events to move to";
    EXPECT_EQ(mReader.dump(), before);
    EXPECT_EQ(text(ann->streamKey), "single:sip:ann@example.com");
    EXPECT_EQ(from->storageState(), StorageState::stored);

    // Supplies the target row that "gen:missing" lacked.
    const StreamPointer to = EventStream::createGenerated();
    ASSERT_TRUE(mStorage->renameStreamKey(from->streamKey(), to->streamKey()));
    // The live event follows its row, so that object and database agree on the new key.
    EXPECT_EQ(ann->streamKey, to->streamKey());
    EXPECT_EQ(value("SELECT streamKey FROM Events"), text(to->streamKey()));
    EXPECT_EQ(value("SELECT COUNT(*) FROM Streams WHERE streamKey='single:sip:ann@example.com'"), "0");
    expectGone(from);
    EXPECT_EQ(text(to->attributes.text("subject")), "hello");
    EXPECT_EQ(to->storageState(), StorageState::modified) << "written with the attributes it took";
    // Only the rename that went through is listed, as a pair whose second part is the new key.
    ASSERT_EQ(mStorage->movedStreamKeys().size(), 1);
    EXPECT_EQ(mStorage->movedStreamKeys()[0].second, to->streamKey());
}

TEST_F(SqlDelete, MovingAStreamsOnlyEventTakesTheStreamAway)
{
    const EventPointer<Event> ann = message("sip:ann@example.com", 100);
    const EventPointer<Event> bob = message("sip:bob@example.com", 110);
    const StreamPointer from = EventStream::get(ann->streamKey);
    const StreamPointer to = EventStream::get(bob->streamKey);
    // A move to the stream the event is already in is refused.
    EXPECT_FALSE(mStorage->moveEventToStream(ann, ann->streamKey));

    ASSERT_TRUE(mStorage->moveEventToStream(ann, bob->streamKey));
    EXPECT_EQ(ann->streamKey, bob->streamKey);
    EXPECT_EQ(ann->storageState(), StorageState::stored);
    expectGone(from);
    EXPECT_EQ(value("SELECT COUNT(*) FROM Streams WHERE streamKey='single:sip:ann@example.com'"), "0");
    // 1 + 1 unread. Bob's message of time 110 stays the last event, because the one moved in is
    // older, from time 100.
    EXPECT_EQ(to->unreadCount, 2);
    EXPECT_EQ(to->lastEventId, bob->eventId());

    // The calls stream emptied comes back at once.
    const EventPointer<Event> made = call("sip:cy@example.com", 120);
    ASSERT_TRUE(mStorage->moveEventToStream(made, bob->streamKey));
    EXPECT_EQ(rows("SELECT eventId, unreadCount FROM Streams WHERE streamKey='legacy:calls'"),
              std::vector<std::string>{"NULL|0"});
}

TEST_F(SqlDelete, OrphanRowsAreListedUpToTheLimitAndGoOneByOne)
{
    // Written through the reader, so that rows with a count of 0 exist without events having used
    // and released the files.
    for (int n = 0; n < 12; ++n)
        ASSERT_TRUE(mReader.exec("INSERT INTO Attachments (value, type, refCount) VALUES ('f" + std::to_string(n) +
                                 "', 1024, 0)"));
    ASSERT_TRUE(mReader.exec("INSERT INTO Attachments (value, type, refCount) VALUES ('used', 1024, 1)"));
    qor::array<OrphanAttachment> found;
    found.push_back({7, "stale"});
    // Twelve rows have a count of 0, so the limit of 10 cuts the list short.
    ASSERT_TRUE(mStorage->findOrphanAttachments(found, 10));
    ASSERT_EQ(found.size(), 10) << "the list is replaced";
    // A copy, because the list is filled anew below and a reference into it would not last.
    const OrphanAttachment gone = found[3];
    EXPECT_EQ(gone.type, 1024);
    ASSERT_TRUE(mStorage->deleteOrphanAttachment(gone.type, gone.value));
    EXPECT_FALSE(mStorage->deleteOrphanAttachment(gone.type, gone.value)) << "nothing left to remove";
    // Type and value match, but the count is 1, so the row is no orphan and stays.
    EXPECT_FALSE(mStorage->deleteOrphanAttachment(1024, "used"));
    ASSERT_TRUE(mStorage->findOrphanAttachments(found, 50));
    // 12 - 1 = 11, now below the limit of 50, and "used" is not among them.
    EXPECT_EQ(found.size(), 11);
    for (const OrphanAttachment& orphan : found)
        EXPECT_NE(orphan.value, gone.value);
    ASSERT_TRUE(mStorage->deleteOrphanAttachments());
    EXPECT_EQ(rows("SELECT value FROM Attachments"), std::vector<std::string>{"used"});
}

TEST_F(SqlDelete, AnEmptyDraftKeyDeletesOnlyTheDraftWithoutAStream)
{
    const EventPointer<Event> ann = message("sip:ann@example.com", 100);
    saveDrafts(ann->streamKey);
    // An empty key means the draft stored with NULL, not every draft.
    ASSERT_TRUE(mStorage->deleteDraft({}));
    EXPECT_EQ(rows("SELECT streamKey FROM Drafts"), std::vector<std::string>{"single:sip:ann@example.com"});
}

// The engine's matcher without sources gives every party its "nx:" generic URI.
class Rematch : public ::testing::Test
{
protected:
    Rematch() { engine.context.setContactMatcher(qor::auto_ptr<ContactMatcher>(new ContactMatcher)); }

    StreamPointer stream(const char* key, std::initializer_list<const char*> addresses)
    {
        // The parties get the bare address as their generic URI. The matcher would give the "nx:"
        // form, so a rematch has something to change.
        const StreamPointer made(new EventStream(key));
        for (const char* address : addresses) {
            StreamParty party;
            party.genericUri = address;
            party.currentTransportUri = address;
            made->addParty(party);
        }
        EXPECT_TRUE(storage->saveStream(*made));
        return made;
    }

    Registrator::test::Engine engine;
    qor::test::temp_folder folder;
    // The second argument is false, so there is no "legacy:calls" row and the tests can compare
    // the whole Streams table.
    std::unique_ptr<SqlStorage> storage{new SqlStorage(test::pathOf(folder / "eventHistory.db"), false, true, {})};
};

TEST_F(Rematch, AOnePartyStreamMovesToItsMatchedPartysStream)
{
    const StreamPointer old = stream("single:sip:ann@example.com", {"sip:ann@example.com"});
    EventPointer<Event> event = Event::create(EventType::message, userAt("sip:ann@example.com"));
    event->direction = Direction::incoming;
    // Set by hand, so that the event lies in the stream with the old key.
    event->streamKey = old->streamKey();
    ASSERT_TRUE(storage->saveEvent(*event));
    ASSERT_EQ(old->unreadCount, 1);

    // The key that comes back may differ from the one passed in, and from then on it is the one
    // that finds the stream.
    const qor::string key = storage->rematchStreamParties(old->streamKey());
    EXPECT_EQ(text(key), "single:nx:sip:ann@example.com");
    EXPECT_EQ(event->streamKey, key);
    EXPECT_EQ(old->storageState(), StorageState::removed);
    const StreamPointer moved = EventStream::get(key);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->lastEventId, event->eventId());
    EXPECT_EQ(moved->unreadCount, 1);
    // A single row: the old stream's is gone, and the new one carries the last event and the
    // unread count in the file as well as in memory.
    EXPECT_EQ(test::Database(folder / "eventHistory.db").rows("SELECT streamKey, eventId, unreadCount FROM Streams"),
              std::vector<std::string>{text(key) + "|" + std::to_string(event->eventId()) + "|1"});
    EXPECT_EQ(text(storage->rematchStreamParties(key)), text(key)) << "matched already";
    // An unknown key comes back as it went in, not as an empty one.
    EXPECT_EQ(text(storage->rematchStreamParties("single:none")), "single:none");
}

TEST_F(Rematch, GroupAndSingleKeysOfSeveralPartiesAndOwnedStreams)
{
    // One party, like the stream that moved in the test before, but under a group key and with an
    // owning account: here only the party changes.
    const StreamPointer owned = stream(":ann", {"sip:ann@example.com"});
    owned->attributes.setText("owningAccountId", "acc");
    ASSERT_TRUE(storage->saveStream(*owned));
    EXPECT_EQ(text(storage->rematchStreamParties(":ann")), ":ann") << "a group's stream keeps its key";
    ASSERT_EQ(owned->parties.size(), 1);
    EXPECT_EQ(text(owned->parties[0].genericUri), "nx:sip:ann@example.com") << "its party matched in place";
    EXPECT_EQ(test::Database(folder / "eventHistory.db").value("SELECT COUNT(*) FROM Streams"), "1");

    // Two parties under a "single:" key: there is no one party to name the stream after, so key
    // and parties both stay as they are.
    const StreamPointer single = stream("single:two", {"sip:ann@example.com", "sip:bob@example.com"});
    EXPECT_EQ(text(storage->rematchStreamParties("single:two")), "single:two");
    EXPECT_EQ(text(single->parties[0].genericUri), "sip:ann@example.com") << "untouched";

    const StreamPointer group = stream(":a,b", {"sip:ann@example.com", "sip:bob@example.com"});
    EXPECT_EQ(text(storage->rematchStreamParties(":a,b")), ":a,b");
    ASSERT_EQ(group->parties.size(), 2);
    EXPECT_EQ(text(group->parties[0].genericUri), "nx:sip:ann@example.com");
    EXPECT_EQ(text(group->parties[1].genericUri), "nx:sip:bob@example.com");
    // The test does not save the group after the rematch, so the rematch itself must have written
    // these rows.
    EXPECT_EQ(test::Database(folder / "eventHistory.db")
                  .rows("SELECT genericUri FROM StreamParties WHERE streamKey=':a,b' ORDER BY 1"),
              (std::vector<std::string>{"nx:sip:ann@example.com", "nx:sip:bob@example.com"}))
        << "written as the pointer went";
}
} // namespace
