// The outgoing base's hand-over: the queue follows the history's removals while messages wait, first in first out;
// the user's typing state fans out to the parties or the group, and the communication check.
#include "EventHistory_TestStorage.h"
#include "Messaging_TestTransport.h"
#include "qor_test_dispatcher.h"

#include "core/qor_message_loop.h"
#include "core/qor_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using Softphone::EventHistory::DeliveryStatus;
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::EventStream;
using Softphone::EventHistory::MessageResult;
using Softphone::EventHistory::StreamParty;
using Softphone::EventHistory::StreamPointer;
using Softphone::EventHistory::test::TestStorage;
using Softphone::EventHistory::test::userAt;
using Softphone::Messaging::ComposingRequest;
using Softphone::Messaging::MessagePointer;
using Softphone::Messaging::test::TestHost;
using Softphone::Messaging::test::TestTransport;
using Softphone::Messaging::test::text;
using Journal = std::vector<std::string>;

// The label becomes the stream key, and the journal names messages by it: message("one") shows up
// as "start one" and "finished one 1". The single remote user 1001 gives the "batch 1001" entries.
MessagePointer message(const char* label)
{
    MessagePointer made(Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::message));
    made->streamKey = qor::string(label);
    made->direction = Direction::outgoing;
    made->addRemoteUser(userAt("1001"));
    return made;
}

// The storage's removal of the event, as its listeners hear it.
void removeFromHistory(TestStorage& history, const MessagePointer& event)
{
    // The event is marked before the listeners run, so a listener that looks at it finds it
    // already removed.
    event->markRemoved(false);
    std::vector<qor::callback<void(const Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event>&)>>
        listeners;
    // The callbacks are copied out first because a transport unregisters its listener once its
    // queue is empty. Should that happen inside a call, a loop over the storage's own collection
    // would be walking entries that change under it.
    for (const auto& entry : history.mEventRemovedListeners)
        listeners.push_back(entry.value);
    for (const auto& listener : listeners)
        listener(Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event>(event));
}

// Each queued message must be saved and marked as sending, and one listener must serve the whole
// queue for as long as something waits in it.
TEST(OutgoingQueue, TheListenerFollowsTheQueueAndMessagesGoFirstInFirstOut)
{
    // The storage is declared before the transport, so it is destroyed after it; the transport
    // still takes its listener off the storage when it goes.
    TestStorage history;
    TestTransport transport(&history);
    MessagePointer one = message("one"), two = message("two");
    // Starting from failed makes the later check for sending meaningful: queueing has to reset the
    // result of an earlier attempt.
    one->setMessageResult(MessageResult::failed);
    transport.queueMessage(one);
    transport.queueMessage(two);
    EXPECT_EQ(history.mEventRemovedListeners.size(), 1) << "registered once";
    EXPECT_EQ(one->getMessageResult(), MessageResult::sending);
    EXPECT_EQ(history.stored.size(), 2u);
    EXPECT_NE(one->eventId(), 0u) << "saved when queued";

    EXPECT_TRUE(transport.sendNextQueuedMessage());
    MessagePointer three = message("three");
    EXPECT_TRUE(transport.sendMessage(three)) << "waits behind the one under way";
    // Each answer ends the message under way and starts the next, so three answers finish three
    // messages. The journal shows the order: "start two" comes after "finished one 1", where the 1
    // stands for success.
    transport.answer(true);
    transport.answer(true);
    transport.answer(true);
    EXPECT_EQ(transport.journal, (Journal{"start one", "batch 1001", "finished one 1", "start two", "batch 1001",
                                          "finished two 1", "start three", "batch 1001", "finished three 1"}));
    EXPECT_TRUE(history.mEventRemovedListeners.empty()) << "the empty queue follows no removals";
    EXPECT_FALSE(transport.sendNextQueuedMessage());

    transport.queueMessage(message("four"));
    EXPECT_EQ(history.mEventRemovedListeners.size(), 1) << "registered again";
}

// Removal of a waiting message is reported as a failure at once, without disturbing the message
// being sent or the order of those behind it.
TEST(OutgoingQueue, AMessageRemovedWhileItWaitsFailsOnceAndTheRestGoesOn)
{
    TestStorage history;
    TestTransport transport(&history);
    MessagePointer current = message("current"), removed = message("removed"), after = message("after");
    transport.sendMessage(current);
    transport.sendMessage(removed);
    transport.sendMessage(after);

    removeFromHistory(history, removed);
    EXPECT_EQ(removed->getMessageResult(), MessageResult::failed);
    EXPECT_EQ(transport.journal.back(), "finished removed 0");
    // The second notice finds the message no longer queued, so the journal still holds one
    // "finished removed 0".
    removeFromHistory(history, removed);
    EXPECT_EQ(std::count(transport.journal.begin(), transport.journal.end(), "finished removed 0"), 1);
    EXPECT_EQ(current->getMessageResult(), MessageResult::sending) << "the one under way goes on";

    // Two answers are enough for three messages, since the removed one never started: the journal
    // has no "start removed".
    transport.answer(true);
    transport.answer(true);
    EXPECT_EQ(transport.journal, (Journal{"start current", "batch 1001", "finished removed 0", "finished current 1",
                                          "start after", "batch 1001", "finished after 1"}));
}

TEST(OutgoingQueue, AMessageRemovedWhileItIsSentEndsAndTheNextStarts)
{
    TestStorage history;
    TestTransport transport(&history);
    MessagePointer current = message("current"), next = message("next");
    transport.sendMessage(current);
    transport.sendMessage(next);
    // No answer is given in this test. The removal alone has to finish the current message with 0
    // and start the next one, or the queue would stay blocked behind a message that is gone.
    removeFromHistory(history, current);
    EXPECT_EQ(transport.journal,
              (Journal{"start current", "batch 1001", "finished current 0", "start next", "batch 1001"}));
    EXPECT_EQ(current->getMessageResult(), MessageResult::failed);
}

// The message is still queued when the inner scope ends, so it is the transport's destruction, not
// an emptied queue, that takes the listener away. A listener left behind would call into a
// destroyed object.
TEST(OutgoingQueue, ATransportGoneFollowsTheHistoryNoMore)
{
    TestStorage history;
    {
        TestTransport transport(&history);
        transport.queueMessage(message("one"));
    }
    EXPECT_TRUE(history.mEventRemovedListeners.empty());
    TestTransport alone(nullptr);
    alone.queueMessage(message("one"));
    EXPECT_EQ(alone.queuedMessages().size(), 1) << "without storage the message still waits";
}

// Both addresses get the same value, so the expected keys do not depend on which of the two a
// target is built from.
StreamParty party(const char* uri)
{
    StreamParty made;
    made.genericUri = uri;
    made.currentTransportUri = uri;
    return made;
}

// The manual clock stamps the typing activity.
struct ComposingFixture : ::testing::Test
{
    qor::test::manual_clock clock;
    qor::message_loop loop;
    TestHost host;
    // Members are built in the order of declaration, so the host has to stay above the transport
    // that receives its address.
    TestTransport transport{nullptr, &host};
};

// A conversation with a group id that is owned by an account or flagged as multiparty gets one
// notice for the group; the one-to-one row and the multiparty row without an id get one notice for
// each party.
TEST_F(ComposingFixture, TypingReachesEachPartyOfAConversationOrTheWholeGroup)
{
    struct Case
    {
        const char* name;
        const char* owningAccountId;
        const char* id;
        bool multiparty;
        Journal composing;
    };
    for (const Case& c : {
             Case{"one-to-one", "", "", false, {"composing s/1001 1 1", "composing s/sip:b@h 1 1"}},
             Case{"group", "a1", "g7", false, {"composing s/g7 1 1"}},
             Case{"multiparty with an id", "", "g7", true, {"composing s/g7 1 1"}},
             Case{"multiparty without an id", "", "", true, {"composing s/1001 1 1", "composing s/sip:b@h 1 1"}},
         }) {
        // A new transport for each row starts with an empty journal and no targets, so both can be
        // compared whole.
        TestTransport fresh(nullptr, &host);
        fresh.multiparty = c.multiparty;
        StreamPointer stream(new EventStream("s"));
        stream->parties.push_back(party("1001"));
        stream->parties.push_back(party("sip:b@h"));
        stream->attributes.setText("owningAccountId", c.owningAccountId);
        stream->attributes.setText("id", c.id);
        // The request names 1001 alone, yet sip:b@h is told too in the rows without a group: the
        // targets come from the stream's parties, not from the party passed in.
        EXPECT_TRUE(fresh.updateComposingTargets({{}, stream, party("1001"), {}, true})) << c.name;
        EXPECT_EQ(fresh.journal, c.composing) << c.name;
        // Kind 0 marks a group's target. A single journal line can stand for "group" here because
        // the stream has two parties; with one party this check would no longer tell the cases
        // apart.
        for (const auto& target : fresh.composingTargets())
            EXPECT_EQ(target.value.address.kind() == 0, c.composing.size() == 1) << c.name;
    }
    EXPECT_FALSE(transport.updateComposingTargets({{}, StreamPointer(), party("1001"), {}, true})) << "no stream";
}

TEST_F(ComposingFixture, AnUnknownPartyThatStopsTypingAddsNothingAndAKnownOneChanges)
{
    StreamPointer stream(new EventStream("s"));
    stream->parties.push_back(party("1001"));
    // A stop for someone never reported as typing has nothing to end, so it returns false and
    // creates no target.
    EXPECT_FALSE(transport.updateComposingTargets({{}, stream, party("1001"), {}, false}));
    EXPECT_TRUE(transport.composingTargets().empty());
    EXPECT_TRUE(transport.journal.empty()) << "nothing sent";

    const double start = qor::time::absolute_time::now();
    transport.updateComposingTargets({{}, stream, party("1001"), {}, true});
    ASSERT_EQ(transport.composingTargets().size(), 1);
    // The accessor gives const access, so the cast lets the test play the transport's part. The
    // reference is used again after later updates, which relies on the target staying in place.
    Softphone::Messaging::OutboundComposingInfo& target =
        const_cast<Softphone::Messaging::OutboundComposingInfo&>(transport.composingTargets().at(0).value);
    EXPECT_NEAR(target.lastActivity, start, 0.001);
    // The concrete transport marks what it sent.
    target.changed = false;
    target.lastSent = start;

    clock.advance(std::chrono::seconds(3));
    // Repeated typing renews the activity time, here start + 3, but does not set the changed flag
    // again, so a continuing state is not mistaken for a new one.
    transport.updateComposingTargets({{}, stream, party("1001"), {}, true});
    EXPECT_FALSE(target.changed) << "still typing";
    EXPECT_NEAR(target.lastActivity, start + 3, 0.001);
    EXPECT_EQ(target.lastSent, start) << "only the transport sets it";

    clock.advance(std::chrono::seconds(2));
    transport.journal.clear();
    // The test transport now reports that the notice did not go. The update returns false, yet the
    // attempt is in the journal and the activity is still stamped, at 3 + 2 = 5 seconds.
    transport.composingGoes = false;
    EXPECT_FALSE(transport.updateComposingTargets({{}, stream, party("1001"), {}, false}));
    EXPECT_EQ(transport.journal, Journal{"composing s/1001 0 1"});
    EXPECT_NEAR(target.lastActivity, start + 5, 0.001);
}

// The number 5550100 has a smart contact and 5550199 has none, so one update shows both the
// replaced and the plain address.
TEST_F(ComposingFixture, APhoneNumberIsToldAtItsSmartContactWhileSmartContactsAreOn)
{
    host.withSmartContacts = true;
    host.smart.add("5550100", "sip:smart@h");
    StreamPointer stream(new EventStream("s"));
    stream->parties.push_back(party("5550100"));
    stream->parties.push_back(party("5550199"));
    transport.updateComposingTargets({{}, stream, party("5550100"), {}, true});
    ASSERT_EQ(transport.composingTargets().size(), 2);
    // The second party is found at position 0, so the targets do not stand in the order of the
    // parties.
    EXPECT_EQ(text(transport.composingTargets().at(0).key), "s/5550199");
    EXPECT_FALSE(transport.composingTargets().at(0).value.smart);
    EXPECT_EQ(text(transport.composingTargets().at(1).key), "s/sip:smart@h");
    EXPECT_TRUE(transport.composingTargets().at(1).value.smart);

    // Without permission the same number is addressed as itself, although its smart contact is
    // still registered. A second transport keeps the earlier targets out of the check.
    host.smart.permitted = false;
    TestTransport off(nullptr, &host);
    off.updateComposingTargets({{}, stream, party("5550100"), {}, true});
    EXPECT_EQ(text(off.composingTargets().at(0).key), "s/5550100");
}

// One SendInfo passes through all three calls, since the check may set the flag but not reset it;
// a caller wanting a fresh verdict has to start from a fresh SendInfo.
TEST(OutgoingCommunicationCheck, OnlyAnActiveAccountThatMayNotCommunicateDisablesSending)
{
    TestHost host;
    TestTransport transport(nullptr, &host);
    Softphone::Messaging::SendInfo info;
    transport.checkCommunicationAllowed(info);
    EXPECT_FALSE(info.sendDisabled);
    host.communicationAllowed = false;
    transport.checkCommunicationAllowed(info);
    EXPECT_TRUE(info.sendDisabled);
    host.communicationAllowed = true;
    transport.checkCommunicationAllowed(info);
    EXPECT_TRUE(info.sendDisabled) << "never cleared here";
}
} // namespace
