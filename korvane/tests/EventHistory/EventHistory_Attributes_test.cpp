// The typed attributes of events: message results, the recipients' delivery statuses, the incoming call action,
// the self-deletion deadlines with their text, and the removal of a message's content.
#include "EventHistory_TestStorage.h"

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_Storage.h"
#include "core/qor_time.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace Softphone::EventHistory;
using test::TestStorage;
using test::userAt;
using view = qor::array_const_ref<char>;
using Status = RemoteUser::Status;

// Copies by range, so no terminator is needed, and the result stays valid after the attribute it
// was read from changes.
std::string text(view value)
{
    return std::string(value.begin(), value.end());
}

// The view borrows the characters, so `value` has to outlive it; a temporary such as "key0" lasts
// until the end of the full expression that passes it.
view textOf(const std::string& value)
{
    return view(value.data(), int32_t(value.size()));
}

// An outgoing message to the addresses, each user with the external id of its position in `ids` (empty: none).
EventPointer<Event> outgoing(std::initializer_list<const char*> addresses, std::initializer_list<const char*> ids = {})
{
    EventPointer<Event> event = Event::create(EventType::message);
    event->direction = Direction::outgoing;
    const char* const* id = ids.begin();
    for (const char* address : addresses) {
        RemoteUser user = userAt(address);
        // Ids are handed out in step with the addresses, and a shorter list leaves the remaining
        // users as userAt() made them.
        if (id != ids.end())
            user.externalId = *id++;
        event->addRemoteUser(std::move(user));
    }
    return event;
}

TEST(EventAttributes, MessageResultsReadWholeNumbersAndFailuresAskForAttention)
{
    TestStorage storage;
    // Only a text that is a number as a whole counts: "8x" reads as 0, not 8. 99999999999 lies
    // above 2147483647, the largest int32_t, and reads as 0 too instead of a truncated value.
    for (const auto& [stored, read] : {std::pair{"", 0}, {"8x", 0}, {"8", 8}, {"-4", -4}, {"99999999999", 0}}) {
        EventPointer<Event> event = outgoing({});
        event->attributes.setText("messageResult", stored);
        EXPECT_EQ(int32_t(event->getMessageResult()), read) << stored;
    }

    EventPointer<Event> nobody = outgoing({});
    nobody->updateMessageResult();
    EXPECT_EQ(nobody->getMessageResult(), MessageResult::sent) << "no remote user is left unreached";

    const StreamPointer stream = EventStream::createGenerated();
    ASSERT_TRUE(stream);
    EventPointer<Event> sending = outgoing({"sip:bob@example.com"});
    // The failure is noted on the stream that the event's key names, so the key has to be set
    // before the result is updated.
    sending->streamKey = stream->streamKey();
    // A user who is still sending counts as unreached, so the update below turns the whole message
    // into a failed one.
    EXPECT_TRUE(sending->markRemoteUserSending(0));
    sending->updateMessageResult();
    EXPECT_EQ(sending->getMessageResult(), MessageResult::failed);
    EXPECT_EQ(text(stream->attributes.text("attention")), "Attention");

    EventPointer<Event> failed = outgoing({"sip:bob@example.com", "sip:carol@example.com"});
    // One user has already read the message: setMessageFailed() overrides even that status, unlike
    // the mark methods for sending, sent and delivered, which never step back from it.
    failed->remoteUsers[0].status = Status::read;
    failed->setMessageFailed(503);
    EXPECT_EQ(failed->getMessageResult(), MessageResult::failed);
    EXPECT_EQ(text(failed->attributes.text("genericErrorCode")), "503");
    for (const RemoteUser& user : failed->remoteUsers)
        EXPECT_EQ(user.status, Status::failed);
    failed->clearGenericErrorCode();
    EXPECT_FALSE(failed->attributes.contains(view("genericErrorCode")));
}

TEST(EventAttributes, DeliveryStatusesMoveForwardAndSayWhetherTheyMoved)
{
    TestStorage storage;
    // Bob and carol share "id-1" and only dave has "id-2", so an id alone cannot tell the first
    // two apart and the address has to decide between them.
    EventPointer<Event> event =
        outgoing({"sip:bob@example.com", "sip:carol@example.com", "sip:dave@example.com"}, {"id-1", "id-1", "id-2"});
    EXPECT_TRUE(event->markRemoteUserSending(0));
    EXPECT_FALSE(event->markRemoteUserSending(0)) << "sending already";
    EXPECT_TRUE(event->markRemoteUserSending(2));
    EXPECT_FALSE(event->isRemoteUserReached(0));

    // The address belongs to none of the users, so it cannot narrow the choice and the notice
    // counts for everyone with "id-1". Line by line below, an address that does match limits the
    // notice to that user.
    EXPECT_TRUE(event->markDelivered("id-1", 100, "sip:nobody@example.com")) << "the id alone, for both its users";
    EXPECT_EQ(event->remoteUsers[0].status, Status::delivered);
    EXPECT_EQ(event->remoteUsers[1].status, Status::delivered);
    EXPECT_EQ(event->remoteUsers[0].timeDelivered, 100);
    EXPECT_EQ(event->remoteUsers[1].timeDelivered, 100);
    EXPECT_TRUE(event->isRemoteUserReached(1));
    EXPECT_FALSE(event->markDelivered("id-1", 110, "sip:bob@example.com")) << "delivered already";
    EXPECT_FALSE(event->markSent("sip:bob@example.com")) << "sent never comes after delivered";
    EXPECT_EQ(event->remoteUsers[0].status, Status::delivered);

    event->attributes.setText("deleteAfterDisplayedInSeconds", "60");
    // The delay counts from the time of the notice, not from its arrival: 60 seconds from 30
    // seconds ago leave a deadline about 30 seconds ahead.
    const double notice = qor::time::absolute_time::now() - 30;
    EXPECT_TRUE(event->markRead("id-1", notice, "sip:carol@example.com"));
    EXPECT_EQ(event->remoteUsers[1].status, Status::read);
    EXPECT_EQ(event->remoteUsers[1].timeRead, notice);
    EXPECT_EQ(event->remoteUsers[0].status, Status::delivered) << "the id and the address name carol alone";
    // The texts can be compared exactly because both come from the same double, `notice` + 60,
    // through the same formatting.
    EXPECT_EQ(text(event->attributes.text("timeToDelete")), text(Event::formatDeletionTime(notice + 60)));
    EXPECT_FALSE(event->attributes.contains(view("deleteAfterDisplayedInSeconds")));
    EXPECT_FALSE(event->markRead("id-1", notice, "sip:carol@example.com")) << "read already";
    EXPECT_FALSE(event->markDelivered("id-1", 120, "sip:carol@example.com")) << "read stays read";
    // No user has this address, and the empty id must not act as a wildcard, so nobody is touched.
    EXPECT_FALSE(event->markDelivered("", 120, "sip:nobody@example.com")) << "an empty id names only the party";

    // Dave has been sending since the start, as the notices for "id-1" passed him by; this is what
    // lets him fail here while the delivered bob does not.
    EXPECT_TRUE(event->markSendingRemoteUsersFailed("sip:dave@example.com"));
    EXPECT_FALSE(event->markSendingRemoteUsersFailed("sip:bob@example.com")) << "only users that are sending";
    EXPECT_EQ(event->remoteUsers[0].status, Status::delivered);
    EXPECT_EQ(event->remoteUsers[2].status, Status::failed);
    EXPECT_FALSE(event->markFailedByExternalId("id-2")) << "failed already";
    // A failure by id overrides progress: bob was delivered and carol had read the message, and
    // both end as failed.
    EXPECT_TRUE(event->markFailedByExternalId("id-1"));
    EXPECT_EQ(event->remoteUsers[1].status, Status::failed);

    // Failed is not a final status. Dave goes from failed to sent and then to delivered, while
    // bob, who gets no new notice, is still failed at the end.
    EXPECT_TRUE(event->markSent("sip:dave@example.com")) << "a failed user is sent again";
    EXPECT_EQ(event->remoteUsers[2].status, Status::sent);
    EXPECT_GT(event->remoteUsers[2].timeSent, 0);
    EXPECT_TRUE(event->markDelivered("", 130, "sip:dave@example.com")) << "the party's users, whatever their ids";
    EXPECT_EQ(event->remoteUsers[2].status, Status::delivered);
    EXPECT_EQ(event->remoteUsers[0].status, Status::failed);
}

TEST(EventAttributes, TheIncomingCallActionIsNamedAndAnEmptyParameterKeepsTheOlderOne)
{
    EventPointer<Event> event = Event::create(EventType::call);
    // An action without a name of its own, here 9, is stored as "none". That differs from action 0
    // further down, which removes the attributes.
    const std::pair<int32_t, const char*> names[] = {
        {1, "rejectCall"}, {2, "forwardCall"}, {3, "answerImmediately"}, {9, "none"}};
    // All actions are set on the same event, so each round also shows that the older name and
    // parameter are replaced. The last round leaves "p9" behind, which the step after the loop
    // relies on.
    for (const auto& [action, name] : names) {
        const std::string parameter = "p" + std::to_string(action);
        event->setIncomingCallAction(action, textOf(parameter));
        EXPECT_EQ(text(event->attributes.text("incomingCallAction")), name);
        EXPECT_EQ(text(event->attributes.text("incomingCallActionParam")), parameter);
    }
    // The name changes from "none" to "forwardCall" while the parameter of action 9 stays, since
    // an empty parameter writes nothing.
    event->setIncomingCallAction(2, "");
    EXPECT_EQ(text(event->attributes.text("incomingCallAction")), "forwardCall");
    EXPECT_EQ(text(event->attributes.text("incomingCallActionParam")), "p9");
    event->setIncomingCallAction(0, "ignored");
    EXPECT_FALSE(event->attributes.contains(view("incomingCallAction")));
    EXPECT_FALSE(event->attributes.contains(view("incomingCallActionParam")));
}

TEST(EventAttributes, DeletionDeadlinesAreConsumedOnceAndOnlyMoveEarlier)
{
    TestStorage storage;
    // Read once, so that the bases, the earlier deadline and the expected outcomes are all
    // measured from the same moment.
    const double now = qor::time::absolute_time::now();
    struct Case
    {
        const char* name;
        const char* seconds;
        // A base of 0 is not taken as a time: 600 seconds after 0 would be long past and hide the
        // event, yet that case expects the earlier deadline to be kept.
        double base;
        const char* earlier;
        // "" for none, "hidden", "kept" for the earlier text, or the seconds from now of the deadline written.
        const char* outcome;
        // Whether "deleteAfterSentInSeconds" is gone afterwards. A text that is no number stays in
        // place and sets no deadline.
        bool consumed;
    };
    // A delay of 60 from now - 30 gives now + 30, which is written. A delay of 10 from now - 60
    // gives now - 50, which is past, so the event is hidden at once and no deadline is written.
    // Zero seconds are consumed without either effect.
    const Case cases[] = {
        {"zero", "0", 0, nullptr, "", true},
        {"a minute from half a minute ago", "60", now - 30, nullptr, "30", true},
        {"a later deadline than the one set", "600", 0, "earlier", "kept", true},
        {"already past", "10", now - 60, nullptr, "hidden", true},
        {"malformed", "6o", 0, nullptr, "", false},
        {"empty", "", 0, nullptr, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventPointer<Event> event = outgoing({"sip:bob@example.com"});
        event->attributes.setText("transportId", "t-1");
        event->attributes.setText("deleteAfterSentInSeconds", c.seconds);
        const qor::string earlier = Event::formatDeletionTime(now + 60);
        if (c.earlier)
            event->attributes.setText("timeToDelete", earlier);
        event->scheduleDeleteAfterSent(c.base);
        EXPECT_EQ(event->attributes.contains(view("deleteAfterSentInSeconds")), !c.consumed);
        const std::string outcome = c.outcome;
        EXPECT_EQ(event->hidden, outcome == "hidden");
        const std::string deadline = text(event->attributes.text("timeToDelete"));
        if (outcome == "kept") {
            EXPECT_EQ(deadline, text(earlier));
        } else if (outcome == "" || outcome == "hidden") {
            EXPECT_EQ(deadline, "");
        } else {
            // The deadline is stored as text and has to be parsed back before it can be compared
            // with a tolerance.
            EXPECT_NEAR(std::stod(deadline), now + std::stod(outcome), 2);
        }
    }

    // A time very close to a whole number is written without a fraction, rounded from either side:
    // 12.999999999 becomes "13". Other times get eight decimals.
    const std::pair<double, const char*> texts[] = {
        {12.5, "12.50000000"}, {12.000000001, "12"}, {12.999999999, "13"}, {725760010.25, "725760010.25000000"}};
    for (const auto& [time, expected] : texts)
        EXPECT_EQ(text(Event::formatDeletionTime(time)), expected) << time;
}

TEST(EventAttributes, DeletingTheContentKeepsOnlyTheTransportId)
{
    TestStorage storage;
    for (const bool withTransportId : {true, false}) {
        EventPointer<Event> event = outgoing({"sip:bob@example.com"});
        // With ten keys to remove, a removal that skipped entries while walking the map would
        // leave some behind and fail the size check below.
        for (int32_t i = 0; i < 10; ++i)
            event->attributes.setText(textOf("key" + std::to_string(i)), "value");
        if (withTransportId)
            event->attributes.setText("transportId", "t-1");
        event->attachments.push_back({});
        // The event has to be stored first: only from that state does the change to modified show
        // that deleteContent() marked it for writing.
        ASSERT_TRUE(storage.saveEvent(*event));
        event->deleteContent();
        EXPECT_TRUE(event->hidden);
        EXPECT_TRUE(event->attachments.empty());
        EXPECT_EQ(event->storageState(), StorageState::modified);
        ASSERT_EQ(event->attributes.size(), withTransportId ? 1 : 0);
        if (withTransportId) {
            EXPECT_EQ(text(event->attributes.text("transportId")), "t-1");
        }
    }
}

TEST(EventAttributes, OnlyARemovalThatFindsTheKeyChangesTheEvent)
{
    TestStorage storage;
    EventPointer<Event> event = outgoing({"sip:bob@example.com"});
    event->setFileTransferResult(3);
    EXPECT_EQ(text(event->attributes.text("fileTransferResult")), "3");
    // Saving resets the state to stored, which separates the two removals below: the absent key
    // leaves it so, the present one makes it modified.
    ASSERT_TRUE(storage.saveEvent(*event));
    event->removeAttribute("absent");
    EXPECT_EQ(event->storageState(), StorageState::stored);
    event->removeAttribute("fileTransferResult");
    EXPECT_EQ(event->storageState(), StorageState::modified);
    EXPECT_FALSE(event->attributes.contains(view("fileTransferResult")));
}
} // namespace
