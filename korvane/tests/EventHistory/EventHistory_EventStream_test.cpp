// Conversation streams: keys, one live object per key, parties and their repair, rights, the seen time and the
// stream an event is given.
#include "EventHistory_TestStorage.h"

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_StreamParty.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace Softphone::EventHistory;
using test::TestStorage;
using test::userAt;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.begin(), value.end());
}

// Builds a complete party from one word: "bob" gives bob at example.com as the address. Equal
// words give equal parties, which the tests use to ask for the same stream again.
StreamParty partyOf(const char* genericUri)
{
    StreamParty party;
    party.genericUri = genericUri;
    party.currentTransportUri = qor::string("sip:").append(genericUri).append("@example.com");
    party.displayName = "Someone";
    return party;
}

TEST(EventStreams, AStreamOfAPartyIsMadeOnceWrittenAtOnceAndSharedByKey)
{
    TestStorage storage;
    // With false the call only looks: no stream exists yet, so the pointer is empty.
    EXPECT_FALSE(EventStream::getForParty(partyOf("12345"), false));
    EXPECT_EQ(storage.streamWrites, 0) << "a lookup without create writes nothing";

    StreamPointer made = EventStream::getForParty(partyOf("12345"), true);
    ASSERT_TRUE(made);
    // The key is "single:" and the party's generic URI.
    EXPECT_EQ(text(made->streamKey()), "single:12345");
    EXPECT_EQ(storage.streamWrites, 1);
    // Creation includes the first write, so the new stream is already stored when the caller gets
    // it.
    EXPECT_EQ(made->storageState(), StorageState::stored);
    EXPECT_EQ(made->lastEventId, 0u);
    EXPECT_EQ(made->isOpen, 1);
    EXPECT_EQ(made->lastSeenTimestamp, 0);
    ASSERT_EQ(made->parties.size(), 1);

    const StreamPointer again = EventStream::getForParty(partyOf("12345"), true);
    // While a stream is alive, its key leads to the same object, so both holders see each other's
    // changes.
    EXPECT_EQ(again.get(), made.get());
    EXPECT_EQ(storage.streamWrites, 1) << "an equal party changes nothing";
    // "again" still holds the stream; this gives up one of two pointers.
    made.reset();
    EXPECT_EQ(storage.streamWrites, 1) << "a stored stream without changes is not written on release";

    EXPECT_EQ(text(EventStream::createGenerated()->streamKey()).substr(0, 4), "gen:");
    // The prefix "gen:" takes 4 characters, which leaves at most 16 for the generated part.
    EXPECT_LE(EventStream::createGenerated()->streamKey().size(), 20);
    EXPECT_FALSE(EventStream::getForRecipients("a,b", false));
    // For recipients the key is a colon and the list as given. The lookup with false just before
    // made nothing.
    EXPECT_EQ(text(EventStream::getForRecipients("a,b", true)->streamKey()), ":a,b");
}

TEST(EventStreams, AStreamStoredEarlierIsBuiltFromItsRowOnce)
{
    TestStorage storage;
    TestStorage::StreamRow row;
    row.parties.push_back(partyOf("alice"));
    row.unreadCount = 3;
    // Puts only a row into the storage. No live object exists until the first get builds one.
    storage.putStream("single:alice", row);
    const StreamPointer first = EventStream::get("single:alice");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->storageState(), StorageState::stored);
    EXPECT_EQ(first->unreadCount, 3);
    EXPECT_EQ(EventStream::get("single:alice").get(), first.get());
    EXPECT_EQ(storage.streamFilters.size(), 1u) << "the live stream answers the second lookup";
    EXPECT_FALSE(EventStream::get("single:nobody"));
}

TEST(EventStreams, PartiesAreRepairedAddedAndUpdatedOnlyWhenTheyDiffer)
{
    TestStorage storage;
    StreamPointer stream = EventStream::getForParty(partyOf("bob"), true);
    ASSERT_EQ(stream->storageState(), StorageState::stored);

    StreamParty bare;
    // Only the generic URI is set. Adding the party fills the missing address and the missing name
    // from it.
    bare.genericUri = "sip:carol@example.com";
    stream->addParty(bare);
    EXPECT_EQ(stream->storageState(), StorageState::modified);
    const int32_t carol = stream->findParty(bare);
    // findParty answers the number of parties when it finds none, so this must hold before the
    // index is used.
    ASSERT_LT(carol, stream->parties.size());
    EXPECT_EQ(text(stream->parties[carol].currentTransportUri), "sip:carol@example.com");
    EXPECT_EQ(text(stream->parties[carol].displayName), "sip:carol@example.com");
    // Back to stored, so that the changes made in the loop below can be told from this one.
    stream->store();
    ASSERT_EQ(stream->storageState(), StorageState::stored);

    struct Case
    {
        const char* name;
        StreamParty party;
        StorageState after;
        int32_t parties;
    };
    // A copy that differs from the stored party in its name alone.
    StreamParty renamed = stream->parties[carol];
    renamed.displayName = "Carol";
    // Only a difference marks the stream modified. A party that is not in the stream is not added
    // by an update, so the count stays 2.
    const Case cases[] = {
        {"equal", stream->parties[carol], StorageState::stored, 2},
        {"renamed", renamed, StorageState::modified, 2},
        {"unknown", partyOf("dave"), StorageState::modified, 2},
    };
    for (const Case& c : cases) {
        stream->updateParty(c.party);
        EXPECT_EQ(stream->storageState(), c.after) << c.name;
        EXPECT_EQ(stream->parties.size(), c.parties) << c.name;
        // Returns the stream to stored for the next case, whatever this one did.
        stream->store();
    }
    // The party is found by its generic URI, so changing the name does not hide it.
    EXPECT_EQ(text(stream->parties[stream->findParty(renamed)].displayName), "Carol");
    EXPECT_EQ(stream->findParty(partyOf("dave")), stream->parties.size());
}

TEST(EventStreams, PartiesAddedTogetherAreRepairedAndMergedInOrderKeepingTheFirstOfAUri)
{
    TestStorage storage;
    StreamPointer stream = EventStream::getForParty(partyOf("mike"), true);
    ASSERT_EQ(stream->storageState(), StorageState::stored);
    stream->addParties({});
    EXPECT_EQ(stream->storageState(), StorageState::stored) << "nothing added, nothing changed";

    StreamParty bare;
    bare.genericUri = "zed";
    StreamParty first = partyOf("carl");
    first.displayName = "First";
    StreamParty second = partyOf("carl");
    second.displayName = "Second";
    StreamParty known = partyOf("mike");
    known.displayName = "Other";
    // The list is unsorted, names carl twice and repeats mike, who is already in the stream.
    stream->addParties({bare, first, partyOf("anna"), second, known});
    EXPECT_EQ(stream->storageState(), StorageState::modified);

    std::string order;
    for (const StreamParty& party : stream->parties)
        order += text(party.genericUri) + "=" + text(party.displayName) + " ";
    // The parties end up sorted by generic URI. Of the two carls the first given stays, and mike
    // keeps the name he had before the call.
    EXPECT_EQ(order, "anna=Someone carl=First mike=Someone zed=zed ");
    EXPECT_EQ(text(stream->parties[3].currentTransportUri), "zed") << "repaired as addParty repairs";
}

TEST(EventStreams, RightsReadAsAnUnsigned32BitNumberOrNothing)
{
    const struct
    {
        const char* stored;
        uint32_t rights;
    } cases[] = {{"7", 7}, {"-1", 0}, {"4294967296", 0}, {"4294967295", 4294967295u}, {"", 0}, {"7x", 0}};
    for (const auto& c : cases) {
        StreamParty party;
        party.attributes.setText("rights", c.stored);
        EXPECT_EQ(party.getRights(), c.rights) << c.stored;
    }
    StreamParty party;
    EXPECT_EQ(party.getRights(), 0u);
    // Written back as decimal text in the same attribute that getRights reads.
    party.setRights(12);
    EXPECT_EQ(text(party.attributes.text("rights")), "12");
}

TEST(EventStreams, MarkingSeenAsksForIncomingMessagesJustBeforeTheTime)
{
    TestStorage storage;
    StreamPointer stream = EventStream::getForParty(partyOf("erin"), true);
    // Drops the queries made while the stream was created, so that the two below are those of
    // markSeen.
    storage.eventFilters.clear();
    stream->markSeen(1000.0);
    EXPECT_EQ(stream->lastSeenTimestamp, 1000.0);
    EXPECT_EQ(stream->storageState(), StorageState::modified);
    ASSERT_EQ(storage.eventFilters.size(), 2u);
    const char* keys[] = {"displayedDnInfo", "deleteAfterDisplayedInSeconds"};
    for (size_t i = 0; i < 2; ++i) {
        const EventFilter& filter = storage.eventFilters[i];
        // The bound lies 0.001 after the seen time, so a message stamped exactly 1000.0 lies
        // before it and is included.
        EXPECT_EQ(*filter.timestampBefore, 1000.001);
        EXPECT_EQ(*filter.eventType, uint32_t(EventType::message));
        EXPECT_EQ(*filter.directionMask, uint32_t(Direction::incoming));
        // Each query asks for a single attribute; the two run in the order of the keys above.
        ASSERT_EQ(filter.withAttributes.size(), 1);
        EXPECT_EQ(text(filter.withAttributes[0].key), keys[i]);
        EXPECT_EQ(storage.eventBounds[i].order, SortOrder::descending);
    }
    stream.reset();
    // One write came from creating the stream, the other from this release.
    EXPECT_EQ(storage.streamWrites, 2) << "the release writes the seen time";
}

TEST(EventStreams, EventsGetTheLegacyCallsStreamOrTheStreamOfTheirFirstParty)
{
    {
        // Confined to its own block, so this storage is gone before the next one takes its place.
        TestStorage storage(true);
        // An empty row is enough for the common calls stream to be found by its key.
        storage.putStream("legacy:calls", {});
        EventPointer<Event> call = Event::create(EventType::call, userAt("sip:frank@example.com"));
        // ensureStream returns the event it was given, so calls can be chained.
        EXPECT_EQ(Event::ensureStream(call).get(), call.get());
        EXPECT_EQ(text(call->streamKey), "legacy:calls");
        EventPointer<Event> chat = Event::create(EventType::message, userAt("sip:frank@example.com"));
        Event::ensureStream(chat);
        // Only calls go to the common stream. A message gets the stream of its first remote user,
        // whose address serves as the generic URI.
        EXPECT_EQ(text(chat->streamKey), "single:sip:frank@example.com");
    }
    TestStorage storage;
    // Made without a remote user, so there is no party from which a key could be formed.
    EventPointer<Event> lonely = Event::create(EventType::message);
    Event::ensureStream(lonely);
    EXPECT_TRUE(lonely->streamKey.empty()) << "no remote user: nothing changes";
    EXPECT_EQ(storage.streamWrites, 0);
    EventPointer<Event> call = Event::create(EventType::call, userAt("sip:gina@example.com"));
    Event::ensureStream(call);
    EXPECT_EQ(text(call->streamKey), "single:sip:gina@example.com");
    const qor::string key = call->streamKey;
    // The event has a key by now, so this call neither looks up nor writes a stream.
    Event::ensureStream(call);
    EXPECT_EQ(storage.streamWrites, 1) << "an event with a stream keeps it";
}

TEST(EventStreams, AStreamGoneInStateRemovedLeavesANewerStreamOfItsKeyRegistered)
{
    TestStorage storage;
    StreamPointer old = EventStream::getForParty(partyOf("hal"), true);
    old->markRemoved(false);
    // Registers itself under the key at construction, while the old object is still held.
    StreamPointer newer(new EventStream(old->streamKey()));
    EXPECT_EQ(EventStream::findLive("single:hal"), newer.get());
    // The old object must not clear the entry for the key, which now belongs to the newer one.
    old.reset();
    EXPECT_EQ(EventStream::findLive("single:hal"), newer.get());
    // Marked stored so that its release has no unsaved change to write.
    newer->markStored();
    newer.reset();
    EXPECT_EQ(EventStream::findLive("single:hal"), nullptr);
    // Zero and not a difference from an earlier count: no stream may still be alive anywhere in
    // the process.
    EXPECT_EQ(EventStream::liveCount(), 0);
}
} // namespace
