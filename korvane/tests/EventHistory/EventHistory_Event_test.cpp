// History events: the factory, the store-on-release rule of their pointers, the registry of live events, the
// attribute readers and the message operations.
#include "EventHistory_TestStorage.h"
#include "PreferenceKeys_TestSettings.h"

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_Storage.h"
#include "core/qor_time.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::EventHistory;
using test::TestStorage;
using test::userAt;
using view = qor::array_const_ref<char>;

std::string text(view value)
{
    return std::string(value.begin(), value.end());
}

// A new event that no storage knows: id 0 and no remote user. Being new, it is not written when
// its pointers go.
EventPointer<Event> message(Direction direction = Direction::incoming)
{
    EventPointer<Event> event = Event::create(EventType::message);
    event->direction = direction;
    return event;
}

// An event the storage has written, so that it is stored and registered.
EventPointer<Event> storedMessage(TestStorage& storage)
{
    EventPointer<Event> event = message();
    // Added before the save, so the user belongs to the first write and the event comes out stored
    // and not modified.
    event->addRemoteUser(userAt("sip:bob@example.com"));
    EXPECT_TRUE(storage.saveEvent(*event));
    return event;
}

TEST(Events, TheFactoryMakesTheThreeKindsNewAndNow)
{
    // Taken first, so that a timestamp given by the factory cannot lie before it.
    const double before = qor::time::absolute_time::now();
    // The factory has no class for these, nor for the number 9, and answers with an empty pointer.
    for (EventType type : {EventType::unknown, EventType::location, EventType::participantAction, EventType(9)})
        EXPECT_FALSE(Event::create(type)) << int(type);
    EventPointer<Event> transfer = Event::create(EventType::fileTransfer);
    ASSERT_TRUE(transfer);
    // A pointer to a kind checks the event's actual type: a file transfer converts to this one and
    // gives an empty CallEvent pointer.
    EXPECT_TRUE(EventPointer<FileTransferEvent>(transfer));
    EXPECT_FALSE(EventPointer<CallEvent>(transfer)) << "a pointer of a kind only from its own type";
    EXPECT_GE(transfer->timestamp, before);
    EXPECT_EQ(transfer->storageState(), StorageState::newRecord);
    // The factory keeps no reference of its own, so the caller's pointer is the only one.
    EXPECT_EQ(transfer->referenceCount(), 1);
    EXPECT_EQ(transfer->eventId(), 0u);

    qor::string described;
    message()->describe(described, "ignored");
    EXPECT_EQ(text(described), "{eventType: Message; mEventId: 0}");
    // A value outside the enumeration still gives a printable text.
    EXPECT_STREQ(toString(EventType(17)), "<invalid>");
    EXPECT_STREQ(toString(Direction::outgoing), "Outgoing");
}

TEST(Events, AReleaseWritesAStoredEventWithChangesAndNothingElse)
{
    TestStorage storage;
    struct Case
    {
        const char* name;
        // A plain function pointer, so the steps below take everything they need as arguments and
        // capture nothing.
        void (*prepare)(TestStorage& storage, EventPointer<Event>& event);
        // Counted after prepare has run, so saves made inside it are not included.
        int32_t writesAtRelease;
        StorageState after;
    };
    const Case cases[] = {
        {"a new event changed", [](TestStorage&, EventPointer<Event>& e) { e->setCallResult(2); }, 0,
         StorageState::newRecord},
        {"a stored event changed",
         [](TestStorage& s, EventPointer<Event>& e) {
             s.saveEvent(*e);
             e->setCallResult(2);
         },
         1, StorageState::stored},
        {"a stored event unchanged", [](TestStorage& s, EventPointer<Event>& e) { s.saveEvent(*e); }, 0,
         StorageState::stored},
        {"a new remote user on a stored event",
         [](TestStorage& s, EventPointer<Event>& e) {
             s.saveEvent(*e);
             // Adding a user through the event marks the event itself modified, which is what
             // makes the release write it.
             e->addRemoteUser(userAt("sip:carol@example.com"));
             EXPECT_EQ(e->storageState(), StorageState::modified);
         },
         1, StorageState::stored},
        {"a removed event changed",
         [](TestStorage& s, EventPointer<Event>& e) {
             s.saveEvent(*e);
             e->markRemoved(true);
             // Removed is final: a later change does not bring the event back to modified, so it
             // cannot be written again.
             e->markModified();
         },
         0, StorageState::removed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventPointer<Event> event = message();
        c.prepare(storage, event);
        // The rule applies to each pointer given up, not just the last, so releasing this copy is
        // enough to cause the write.
        EventPointer<Event> second = event;
        const int32_t writes = storage.eventWrites;
        second.reset();
        EXPECT_EQ(storage.eventWrites - writes, c.writesAtRelease);
        EXPECT_EQ(event->storageState(), c.after);
        Event* raw = event.get();
        // The event has one reference here. Dropping the old value before taking the new one would
        // destroy it in the middle of the assignment.
        event = event;
        EXPECT_EQ(raw->referenceCount(), 1) << "assigning a pointer to itself keeps it";
    }
}

TEST(Events, AFailedSaveLeavesTheStateAndTheNextReleaseWritesAgain)
{
    TestStorage storage;
    EventPointer<Event> event = storedMessage(storage);
    event->setCallResult(1);
    // Makes exactly one save fail; the one after it works again.
    storage.failSaves = 1;
    // Makes a copy and gives it up at once, which triggers the write while the event stays alive
    // to be looked at.
    EventPointer<Event>(event).reset();
    EXPECT_EQ(event->storageState(), StorageState::modified);
    // The one write is that of storedMessage; the failed attempt is not counted.
    EXPECT_EQ(storage.eventWrites, 1);
    EventPointer<Event>(event).reset();
    EXPECT_EQ(event->storageState(), StorageState::stored);
    EXPECT_EQ(storage.eventWrites, 2);

    EventPointer<Event> fresh = message();
    storage.failSaves = 1;
    fresh->store();
    EXPECT_EQ(fresh->storageState(), StorageState::newRecord);
    // A failed first save leaves the event without an id, so it can be saved again as new.
    EXPECT_EQ(fresh->eventId(), 0u);
    fresh->store();
    EXPECT_NE(fresh->eventId(), 0u);
}

TEST(Events, SettingItsOwnIdMarksNothingAndANewIdRegistersOnce)
{
    TestStorage storage;
    EventPointer<Event> event = storedMessage(storage);
    const uint32_t id = event->eventId();
    // Setting the id it already has is no change; marking it would cause a needless write at the
    // next release.
    event->setEventId(id);
    EXPECT_EQ(event->storageState(), StorageState::stored);
    EXPECT_EQ(Event::findLive(id), event.get());
    // A changed id moves the registry entry: the old number is cleared and the new one leads to
    // the same object.
    event->setEventId(id + 100);
    EXPECT_EQ(event->storageState(), StorageState::modified);
    EXPECT_EQ(Event::findLive(id), nullptr) << "the old id's entry went with the change";
    EXPECT_EQ(Event::findLive(id + 100), event.get());
    // The last release takes the event out of the registry, so findLive cannot hand out a dead
    // object.
    event.reset();
    EXPECT_EQ(Event::findLive(id + 100), nullptr);
}

TEST(Events, FetchHandsOutTheLiveEventAndAsksTheStorageOnceForTheRest)
{
    TestStorage storage;
    EventPointer<Event> five = storedMessage(storage);
    const uint32_t id = five->eventId();
    EventPointer<Event> again = Event::fetch(id);
    EXPECT_EQ(again.get(), five.get());
    // One reference for each of the two pointers; the registry does not count as an owner.
    EXPECT_EQ(five->referenceCount(), 2);
    EXPECT_TRUE(storage.eventFilters.empty()) << "a live event needs no query";

    // Known only to the database: built once, registered, stored.
    EventPointer<Event> other = storedMessage(storage);
    const uint32_t otherId = other->eventId();
    // The last pointer goes and the object with it, but its record stays in the storage.
    other.reset();
    EXPECT_EQ(Event::findLive(otherId), nullptr);
    // The unknown 999 is left out and the rest keep their order, repeats included: five ids give
    // the four events id, otherId, id, otherId.
    const auto fetched = Event::fetchMany({id, otherId, 999, id, otherId});
    ASSERT_EQ(fetched.size(), 4);
    EXPECT_EQ(fetched[0].get(), five.get());
    EXPECT_EQ(fetched[2].get(), five.get());
    // The event is built once and shared by both places that asked for it.
    EXPECT_EQ(fetched[1].get(), fetched[3].get());
    EXPECT_EQ(fetched[1]->storageState(), StorageState::stored);
    ASSERT_EQ(storage.eventFilters.size(), 1u);
    // otherId and 999 are not live, so those two go to the storage, in one query for the whole
    // list.
    EXPECT_EQ(storage.eventFilters[0].eventIds.size(), 2) << "the missing ids, each once";
    EXPECT_EQ(storage.eventBounds[0].order, SortOrder::descending);

    EXPECT_FALSE(Event::fetch(999));
    // A storage that fails looks like one that finds nothing: an empty pointer, an empty list.
    storage.failing = true;
    EXPECT_FALSE(Event::fetch(otherId + 1));
    EXPECT_TRUE(Event::fetchMany({otherId + 1}).empty());
}

TEST(Events, AnEventGoneInStateRemovedLeavesANewerObjectOfItsIdRegistered)
{
    TestStorage storage;
    EventPointer<Event> old = storedMessage(storage);
    const uint32_t id = old->eventId();
    // Afterwards the old object is still held but no longer stands for the record, so another
    // object may take its id.
    old->markRemoved(false);
    EventPointer<Event> newer = message();
    // Taking the id registers the newer object under it.
    newer->setEventId(id);
    EXPECT_EQ(Event::findLive(id), newer.get());
    // If the old object cleared the entry on its way out, the newer one could no longer be found
    // by its id.
    old.reset();
    EXPECT_EQ(Event::findLive(id), newer.get());
    // With true the entry goes at once, although the pointer still holds the event.
    newer->markRemoved(true);
    EXPECT_EQ(Event::findLive(id), nullptr);
}

TEST(Events, TheFlushWritesEveryLiveEventWithUnsavedChanges)
{
    TestStorage storage;
    EventPointer<Event> changed = storedMessage(storage);
    changed->setCallResult(4);
    EventPointer<Event> clean = storedMessage(storage);
    EventPointer<Event> newUser = storedMessage(storage);
    // Pushed straight into the list, past addRemoteUser, so the event is not marked. The flush has
    // to notice the unsaved user itself.
    newUser->remoteUsers.push_back(userAt("sip:dave@example.com"));
    EventPointer<Event> removed = storedMessage(storage);
    removed->remoteUsers.push_back(userAt("sip:erin@example.com"));
    // Removed after its change, so the flush must pass over it in spite of the unsaved user.
    removed->markRemoved(false);
    // Drops the saves made while setting up; what follows is the flush alone.
    storage.stored.clear();
    Event::storeAllModified();
    // Compares order as well as content: changed first, then newUser. The clean and the removed
    // event are absent.
    EXPECT_EQ(storage.stored, (std::vector<const Event*>{changed.get(), newUser.get()}));
}

TEST(Events, CallAttributesReadAsNumbersOrNothing)
{
    const struct
    {
        const char* stored;
        int32_t result;
    } results[] = {{nullptr, 0}, {"", 0}, {"12abc", 0}, {"4294967296", 0}, {"-5", -5}, {"7", 7}};
    // The whole text must be a signed 32-bit number. "12abc" gives 0 and not 12, while a missing
    // attribute and an empty one read the same.
    for (const auto& c : results) {
        EventPointer<Event> call = Event::create(EventType::call);
        if (c.stored)
            call->attributes.setText("callResult", c.stored);
        EXPECT_EQ(call->getCallResult(), c.result) << (c.stored ? c.stored : "absent");
    }

    EventPointer<Event> call = Event::create(EventType::call, userAt("sip:bob@example.com"));
    call->setCallDuration(2.5);
    // Durations are kept as text with six decimals and read back as a number.
    EXPECT_EQ(text(call->attributes.text("callDuration")), "2.500000");
    EXPECT_DOUBLE_EQ(call->getCallDuration(), 2.5);
    // The remote user has no delivery time yet, so there is no start to count from and 2.5 stays.
    call->setCallDurationUntil(100);
    EXPECT_DOUBLE_EQ(call->getCallDuration(), 2.5) << "nothing without a delivery time";
    call->remoteUsers[0].timeDelivered = 90;
    // Delivered at 90 and ended at 100 gives a duration of 10.
    call->setCallDurationUntil(100);
    EXPECT_DOUBLE_EQ(call->getCallDuration(), 10);

    const struct
    {
        EventType type;
        Direction direction;
        int32_t callResult;
        // An outgoing call with result 2 counts as unread, while an outgoing message with the same
        // 2 does not, so the type of the event takes part in the decision.
        bool unread;
    } unread[] = {{EventType::call, Direction::outgoing, 2, true},
                  {EventType::call, Direction::incoming, 1, false},
                  {EventType::message, Direction::incoming, 0, true},
                  {EventType::message, Direction::outgoing, 2, false}};
    for (const auto& c : unread) {
        EventPointer<Event> event = Event::create(c.type);
        event->direction = c.direction;
        event->setCallResult(c.callResult);
        EXPECT_EQ(event->countsAsUnread(), c.unread) << int(c.type) << " " << int(c.direction);
    }
}

// Maps of every size up to eleven keys, with keys sharing first bytes, the empty key and high bytes: each key
// present gives its own value, every other key the empty one.
TEST(Events, AttributeLookupsFindEachKeyAndNothingElse)
{
    // Chosen to be hard to tell apart: "a", "ab" and "abc" are prefixes of one another, and the
    // bytes above 0x7f show whether characters are ordered the same way when storing and when
    // looking up.
    const std::vector<std::string> keys = {"", "a", "ab", "abc", "b", "body", "bz", "\x7f", "\x80x", "\xffz", "z"};
    // Near misses: "aa" and "abd" share beginnings with real keys, and "\x80" is only the first
    // byte of one.
    const std::vector<std::string> absent = {"aa", "abd", "c", "\x01", "\x80", "\xff", "zz", "A"};
    // A fixed seed, so a failure comes back in the same way on the next run.
    std::mt19937 random(11);
    // Runs from no key to all eleven, so the empty map and the full one are both covered.
    for (size_t count = 0; count <= keys.size(); ++count) {
        std::vector<std::string> chosen = keys;
        std::shuffle(chosen.begin(), chosen.end(), random);
        chosen.resize(count);
        AttributeMap map;
        for (const std::string& key : chosen) {
            // The leading "v" keeps the value of the empty key from looking like the empty answer
            // for a missing key.
            const std::string value = "v" + key;
            // The type is the key's length plus 1, so it is at least 1 and differs from the 0 of
            // an attribute that is not found.
            map.set(view(key.data(), int32_t(key.size())),
                    Attribute{int32_t(key.size()) + 1, qor::string(view(value.data(), int32_t(value.size())))});
        }
        for (const std::string& key : keys) {
            // Asks for every key, chosen or not; a missing one gives a reference to an empty
            // attribute and not a failure.
            const Attribute& found = map.get(view(key.data(), int32_t(key.size())));
            const bool present = std::find(chosen.begin(), chosen.end(), key) != chosen.end();
            EXPECT_EQ(text(found.value), present ? "v" + key : "") << count << " '" << key << "'";
            EXPECT_EQ(found.type, present ? int32_t(key.size()) + 1 : 0) << count << " '" << key << "'";
        }
        for (const std::string& key : absent)
            EXPECT_EQ(text(map.text(view(key.data(), int32_t(key.size())))), "") << count << " '" << key << "'";
    }
}

TEST(Events, RemoteUsersAreFoundByAddressSmartUriAndExternalId)
{
    EventPointer<Event> event = message();
    RemoteUser smart = userAt("sip:alice@example.com");
    // A second address for alice, under which she must be found as well.
    smart.attributes.setText("smartUri", "+15551234");
    event->addRemoteUser(smart);
    RemoteUser bob = userAt("sip:bob@example.com");
    bob.externalId = "x1";
    event->addRemoteUser(bob);
    // The same address again, this time without an external id, so two users answer to it.
    event->addRemoteUser(userAt("sip:bob@example.com"));
    const auto at = [](const char* text) { return qor::dialable_address::parse(text); };

    EXPECT_EQ(event->findRemoteUser(at("+15551234")), 0);
    EXPECT_EQ(event->findRemoteUser(at("sip:bob@example.com")), 1);
    // The second argument is the index at which the search begins; starting at 2 passes over the
    // first bob.
    EXPECT_EQ(event->findRemoteUser(at("sip:bob@example.com"), 2), 2);
    EXPECT_EQ(event->findRemoteUser(at("sip:nobody@example.com")), -1);
    EXPECT_EQ(event->findRemoteUserByExternalId("x1"), 1);
    EXPECT_EQ(event->findRemoteUserByExternalId("x1", 2), -1);
    EXPECT_EQ(event->findRemoteUserByExternalIdAndAddress("x1", at("sip:bob@example.com")), 1);
    // Both conditions must hold for the same user: x1 belongs to bob, so alice's address with it
    // finds nobody.
    EXPECT_EQ(event->findRemoteUserByExternalIdAndAddress("x1", at("sip:alice@example.com")), -1);
    // Sets the id on every user with this address, not just on the first.
    EXPECT_TRUE(event->setRemoteUserExternalId("x2", at("sip:bob@example.com")));
    EXPECT_EQ(text(event->remoteUsers[1].externalId), "x2");
    EXPECT_EQ(text(event->remoteUsers[2].externalId), "x2");
    // Both already have x2, so nothing changes and the answer is false.
    EXPECT_FALSE(event->setRemoteUserExternalId("x2", at("sip:bob@example.com")));
}

TEST(Events, ACloneIsANewUnregisteredCopyWithoutIdHiddenFlagOrProperties)
{
    TestStorage storage;
    EventPointer<Event> original = storedMessage(storage);
    // From here on the original gets one value for each part of the copy: those that carry over,
    // such as the body, and those that must not, such as the hidden flag.
    original->hidden = true;
    original->properties["customAlert"] = "bell";
    original->attributes.setText("body", "hi");
    original->remoteUsers[0].status = DeliveryStatus::read;
    original->remoteUsers[0].timeRead = 5;
    Event::Attachment attachment;
    attachment.id = 7;
    attachment.status = 2;
    attachment.attributes.setText("contentType", "image/png");
    original->attachments.push_back(attachment);

    EventPointer<Event> copy = original->clone();
    EXPECT_EQ(copy->eventId(), 0u);
    EXPECT_EQ(copy->storageState(), StorageState::newRecord);
    EXPECT_FALSE(copy->hidden);
    EXPECT_TRUE(copy->properties.empty());
    EXPECT_EQ(text(copy->attributes.text("body")), "hi");
    ASSERT_EQ(copy->remoteUsers.size(), 1);
    // The copy has not been delivered to anybody, so status and times start over.
    EXPECT_EQ(copy->remoteUsers[0].status, DeliveryStatus::notHandled);
    EXPECT_EQ(copy->remoteUsers[0].timeRead, 0);
    // Marked modified so that the users are written along with the copy's first save.
    EXPECT_EQ(copy->remoteUsers[0].storageState, StorageState::modified);
    ASSERT_EQ(copy->attachments.size(), 1);
    // Id 0 gives the copied attachment an identity of its own; its attributes carry over, its
    // status does not.
    EXPECT_EQ(copy->attachments[0].id, 0);
    EXPECT_EQ(copy->attachments[0].status, 0);
    EXPECT_EQ(text(copy->attachments[0].attributes.text("contentType")), "image/png");
    // The copy has no id and so no registry entry, and the original keeps its own.
    EXPECT_EQ(Event::findLive(original->eventId()), original.get());
}

TEST(Events, TheAccountNameFollowsTheSettingsAndAnEmptyIdIsTheActiveAccount)
{
    PreferenceKeys::test::SettingsFolder folder;
    qor::auto_ptr<PreferenceKeys::Settings> settings = folder.make();
    // The second account has no title, which gives the empty name checked at the end.
    for (const char* account : {"<account id='a1'><title>Work</title></account>", "<account id='a2'/>"}) {
        qor::xml::tree element;
        ASSERT_TRUE(element.parse(account));
        ASSERT_TRUE(settings->addOrReplaceAccount(element));
    }
    ASSERT_TRUE(settings->setActiveAccount("a1"));
    TestStorage storage;
    storage.setSettings(settings.get());

    EventPointer<Event> event = storedMessage(storage);
    // The empty id is resolved to the active account at once, and the event stores "a1" and not
    // the empty text.
    event->setAccount("");
    EXPECT_EQ(text(event->accountId), "a1");
    EXPECT_EQ(text(event->attributes.text("accountName")), "Work");
    EXPECT_EQ(event->storageState(), StorageState::modified);
    // Clears the modified state so that the next call can show that it changes nothing.
    event->store();
    event->setAccount("");
    EXPECT_EQ(event->storageState(), StorageState::stored) << "the active account already";
    event->setAccount("a2");
    EXPECT_EQ(text(event->attributes.text("accountName")), "");
    // The attribute stays, with an empty value; the former "Work" must not remain on an event of
    // another account.
    EXPECT_TRUE(event->attributes.contains(view("accountName")));
}

TEST(MessageOperations, ResultsAndRecipientsMoveOnlyForward)
{
    EventPointer<Event> outgoing = message(Direction::outgoing);
    outgoing->updateMessageResult();
    EXPECT_EQ(outgoing->getMessageResult(), MessageResult::sent) << "no remote users: nobody left waiting";
    outgoing->addRemoteUser(userAt("sip:bob@example.com"));
    outgoing->addRemoteUser(userAt("sip:carol@example.com"));
    // Both are put into sending first, so that one can then move on without the other.
    outgoing->markRemoteUserSending(0);
    outgoing->markRemoteUserSending(1);
    // The user is found by address, and the time of sending is set along with the status.
    outgoing->markSent("sip:bob@example.com");
    EXPECT_EQ(outgoing->remoteUsers[0].status, DeliveryStatus::sent);
    EXPECT_GT(outgoing->remoteUsers[0].timeSent, 0);
    outgoing->updateMessageResult();
    EXPECT_EQ(outgoing->getMessageResult(), MessageResult::failed) << "carol is still sending";
    // Touches only the named user: bob, already sent, keeps his status.
    outgoing->markSendingRemoteUsersFailed("sip:carol@example.com");
    EXPECT_EQ(outgoing->remoteUsers[1].status, DeliveryStatus::failed);

    // Goes straight from sent to read; no delivery notice has to come first.
    EXPECT_TRUE(outgoing->markRead("", 20, "sip:bob@example.com"));
    // A delivery notice arriving after the read notice is refused and leaves no delivery time
    // either.
    EXPECT_FALSE(outgoing->markDelivered("", 30, "sip:bob@example.com")) << "read stays read";
    EXPECT_EQ(outgoing->remoteUsers[0].status, DeliveryStatus::read);
    EXPECT_EQ(outgoing->remoteUsers[0].timeDelivered, 0);
    EXPECT_FALSE(outgoing->markRead("", 40, "sip:nobody@example.com"));

    EventPointer<Event> incoming = message(Direction::incoming);
    incoming->setMessageResult(MessageResult::sending);
    // The call is ignored for an incoming message, so the result set just before remains.
    incoming->updateMessageResult();
    EXPECT_EQ(incoming->getMessageResult(), MessageResult::sending) << "outgoing messages only";

    incoming->addRemoteUser(userAt("sip:bob@example.com"));
    // Unlike the update above, this works for an incoming message too: it sets the result, keeps
    // the code as text and marks the users failed.
    incoming->setMessageFailed(503);
    EXPECT_EQ(incoming->getMessageResult(), MessageResult::failed);
    EXPECT_EQ(text(incoming->attributes.text("genericErrorCode")), "503");
    EXPECT_EQ(incoming->remoteUsers[0].status, DeliveryStatus::failed);

    incoming->attributes.setText("contentType", "text/plain; charset=utf-8");
    ASSERT_TRUE(incoming->getContentType());
    // An empty type removes the attribute and does not store an empty text.
    incoming->setContentType({});
    EXPECT_FALSE(incoming->attributes.contains(view("contentType")));
}

TEST(MessageOperations, ASelfDeletingMessageGoesAtOnceOrAtTheEarliestDeadline)
{
    const double now = qor::time::absolute_time::now();
    struct Case
    {
        const char* name;
        const char* delay;
        // The time from which the delay runs; 0 means from now, as the check of the deadline below
        // shows.
        double start;
        const char* timeToDelete;
        bool contentDeleted;
        bool deadlineSet;
    };
    // Started 60 seconds ago with a delay of 10, the deadline is 50 seconds past and the content
    // goes at once. An earlier timeToDelete stays, even the long past 1, and is not acted on here.
    // A delay that is not a whole number of at least 1 has no effect.
    const Case cases[] = {
        {"the deadline passed", "10", now - 60, nullptr, true, false},
        {"a deadline ahead", "3600", 0, nullptr, false, true},
        {"an earlier deadline stays", "3600", 0, "1", false, false},
        {"a later deadline moves", "60", 0, "9999999999", false, true},
        {"a zero deadline counts as none", "60", 0, "0", false, true},
        {"no whole number", "1.5", 0, nullptr, false, false},
        {"under a second", "0", 0, nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventPointer<Event> event = message();
        event->attributes.setText("deleteAfterSentInSeconds", c.delay);
        event->attributes.setText("body", "secret");
        event->attributes.setText("transportId", "t-1");
        if (c.timeToDelete)
            event->attributes.setText("timeToDelete", c.timeToDelete);
        // Gives the event an attachment, so that its removal can be seen along with that of the
        // text.
        event->attachments.push_back({});
        event->scheduleDeletion(c.start, "deleteAfterSentInSeconds");
        EXPECT_EQ(event->hidden, c.contentDeleted);
        if (c.contentDeleted) {
            // Of all the attributes only the transport id survives, so body, delay and deadline
            // are gone.
            ASSERT_EQ(event->attributes.size(), 1);
            EXPECT_EQ(text(event->attributes.text("transportId")), "t-1");
            EXPECT_TRUE(event->attachments.empty());
            continue;
        }
        const std::string deadline = text(event->attributes.text("timeToDelete"));
        if (c.deadlineSet) {
            // Allows 5 seconds for the time that passes between reading the clock and scheduling.
            EXPECT_NEAR(std::stod(deadline), now + std::stod(c.delay), 5);
            // The number of digits after the point: at most eight.
            EXPECT_LE(deadline.size() - deadline.find('.') - 1, 8u);
        } else {
            // Where no deadline is set, the text already there stays untouched, or the attribute
            // stays absent.
            EXPECT_EQ(deadline, c.timeToDelete ? c.timeToDelete : "");
        }
    }

    EventPointer<Event> blank = message();
    blank->attributes.setText("transportId", "");
    blank->attributes.setText("deleteAfterSentInSeconds", "1");
    blank->scheduleDeletion(now - 10, "deleteAfterSentInSeconds");
    EXPECT_TRUE(blank->attributes.empty()) << "an empty transport id is not kept";
}

TEST(EventRegistry, AHundredThousandLiveEventsReleasedInAnyOrderLeaveItEmpty)
{
    // Measured first, because events left alive elsewhere in the process would count too.
    const int32_t before = Event::liveCount();
    constexpr uint32_t count = 100000;
    std::vector<EventPointer<Event>> events;
    events.reserve(count);
    // The ids are 3, 10, 17 and so on in steps of 7, so the number after a used id is not used
    // itself.
    std::vector<uint32_t> ids(count);
    for (uint32_t i = 0; i < count; ++i)
        ids[i] = i * 7 + 3;
    std::mt19937 random(42);
    std::shuffle(ids.begin(), ids.end(), random);
    for (uint32_t id : ids) {
        events.push_back(message());
        // Setting an id registers the event without any storage, and as the events are new, no
        // release tries to write them.
        events.back()->setEventId(id);
    }
    EXPECT_EQ(Event::liveCount(), before + int32_t(count));
    // Shuffled again, so the events leave the registry in another order than they entered it.
    std::shuffle(events.begin(), events.end(), random);
    for (size_t i = 0; i < events.size(); ++i) {
        // Looks at every 997th event, 101 checks in all, spread from the full registry to the
        // nearly empty one.
        if (i % 997 == 0) {
            const uint32_t id = events[i]->eventId();
            ASSERT_EQ(Event::findLive(id), events[i].get());
            // Relies on the steps of 7: this id was not given to any event, so a hit would mean a
            // wrong entry.
            ASSERT_EQ(Event::findLive(id + 1), nullptr);
        }
        events[i].reset();
    }
    EXPECT_EQ(Event::liveCount(), before);
}
} // namespace
