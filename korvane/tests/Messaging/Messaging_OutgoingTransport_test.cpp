// The outgoing transport base: recipient batches and the results they settle, cancelling, the send information,
// the balance refresh after a burst, the logger, and the delivered and displayed notifications.
#include "EventHistory_TestStorage.h"
#include "Messaging_TestTransport.h"
#include "Registrator_TestAccount.h"
#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"

#include "core/qor_message_loop.h"
#include "core/qor_time.h"
#include "text/qor_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace
{
using Softphone::EventHistory::DeliveryStatus;
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::MessageEvent;
using Softphone::EventHistory::MessageResult;
using Softphone::EventHistory::RemoteUser;
using Softphone::EventHistory::StorageState;
using Softphone::EventHistory::test::TestStorage;
using Softphone::Messaging::MessagePointer;
using Softphone::Messaging::test::TestHost;
using Softphone::Messaging::test::TestTransport;
using Softphone::Messaging::test::text;
using Type = MessageEvent::DeliveryNotificationType;
using Journal = std::vector<std::string>;

// The default status marks a recipient that still has to be reached. Tests pass sent, delivered or
// failed to start a recipient further along.
RemoteUser user(const char* address, DeliveryStatus status = DeliveryStatus::notHandled)
{
    RemoteUser made = Softphone::EventHistory::test::userAt(address);
    made.status = status;
    return made;
}

// An outgoing message of the stream key to the users.
MessagePointer message(const char* label, std::vector<RemoteUser> users = {})
{
    // The label goes into the stream key because the journal names messages by it: message("s")
    // shows up as "start s" and "finished s 1". The account id "a1" is the same one the test
    // account and the agent list of the test host use.
    MessagePointer made(Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::message));
    made->streamKey = qor::string(label);
    made->direction = Direction::outgoing;
    made->accountId = "a1";
    // The list was taken by value, so moving its entries out leaves the caller's own vector whole.
    for (RemoteUser& one : users)
        made->addRemoteUser(std::move(one));
    return made;
}

// Gives the statuses as plain numbers in recipient order, so a whole message compares with one
// literal list. In these tests 1 is a recipient whose batch is under way, 2 is sent and 5 is
// failed.
std::vector<int> statuses(const MessageEvent& event)
{
    std::vector<int> out;
    for (const RemoteUser& one : event.remoteUsers)
        out.push_back(int(one.status));
    return out;
}

// Asks only whether the attribute is there, not what text it holds.
bool has(const MessageEvent& event, const char* key)
{
    return event.attributes.find_entry(qor::array_const_ref<char>(key)) != nullptr;
}

TEST(OutgoingTransportResults, TheRecipientsReachedSettleTheResultAndTheFinishedReport)
{
    // One row is one message sent to its end. The transport takes one recipient per batch unless
    // batchSize is changed, so a row needs as many answers as users.
    struct Case
    {
        const char* name;
        std::vector<const char*> users;
        std::vector<bool> answers;
        MessageResult result;
        bool succeeded;
        std::vector<int> statuses;
    };
    // One failure is enough to fail the whole message, but it does not undo the others. In "one
    // failed" the answers true and false leave the statuses 2 and 5 and the result failed. With no
    // recipients the message ends as sent inside sendMessage, with no answer given.
    for (const Case& c : {
             Case{"nobody to send to", {}, {}, MessageResult::sent, true, {}},
             Case{"all reached", {"1001", "sip:b@h"}, {true, true}, MessageResult::sent, true, {2, 2}},
             Case{"one failed", {"1001", "sip:b@h"}, {true, false}, MessageResult::failed, false, {2, 5}},
             Case{"every one failed", {"1001"}, {false}, MessageResult::failed, false, {5}},
         }) {
        // The storage is declared before the transport that holds a pointer to it, so it is
        // destroyed after the transport. Both are new for each row, which keeps one row's saves
        // out of the next.
        TestStorage history;
        TestTransport transport(&history);
        std::vector<RemoteUser> users;
        for (const char* address : c.users)
            users.push_back(user(address));
        MessagePointer sending = message("s", users);
        ASSERT_TRUE(transport.sendMessage(sending)) << c.name;
        for (bool answer : c.answers)
            transport.answer(answer);
        EXPECT_FALSE(transport.isBusy()) << c.name;
        EXPECT_EQ(sending->getMessageResult(), c.result) << c.name;
        // A bool goes through to_string as 1 or 0, which gives the last character of the report.
        EXPECT_EQ(transport.journal.back(), "finished s " + std::to_string(c.succeeded)) << c.name;
        EXPECT_EQ(statuses(*sending), c.statuses) << c.name << ": the failed keep status 5";
        if (!c.users.empty()) {
            // This has to stop the test when nothing was saved, since back() on an empty vector is
            // undefined.
            ASSERT_FALSE(history.stored.empty()) << c.name;
            EXPECT_EQ(history.stored.back(), sending.get()) << c.name << ": the settled message is saved";
        }
    }
}

TEST(OutgoingTransportResults, CancelAllFinishesTheCurrentAndEachQueuedMessageInOrder)
{
    TestStorage history;
    TestTransport transport(&history);
    EXPECT_FALSE(transport.cancelAll()) << "idle";
    MessagePointer current = message("current", {user("1001")});
    MessagePointer first = message("first", {user("1002")});
    // Its only recipient already has the message, so cancelling ends it as sent with the report 1,
    // while its neighbours in the queue fail.
    MessagePointer reached = message("reached", {user("1003", DeliveryStatus::delivered)});
    MessagePointer last = message("last", {user("1004")});
    for (const MessagePointer& one : {current, first, reached, last})
        transport.sendMessage(one);
    // The first message starts at once and does not count as queued, so four sent messages leave
    // three waiting.
    EXPECT_EQ(transport.queuedMessages().size(), 3);

    transport.journal.clear();
    EXPECT_TRUE(transport.cancelAll());
    // The whole journal is compared, so a single "start" or "batch" line for a queued message
    // would fail the test.
    EXPECT_EQ(transport.journal,
              (Journal{"finished current 0", "finished first 0", "finished reached 1", "finished last 0"}))
        << "nothing queued is sent";
    EXPECT_EQ(first->getMessageResult(), MessageResult::failed);
    EXPECT_EQ(reached->getMessageResult(), MessageResult::sent);
    EXPECT_FALSE(transport.isBusy());
    EXPECT_TRUE(transport.queuedMessages().empty());
}

// A queued message refused when its turn comes ends failed, saved and reported once, whether the transport failed it
// itself or not, and the queue goes on behind it.
TEST(OutgoingTransportResults, AQueuedMessageRefusedInItsTurnFailsOnceAndTheNextStarts)
{
    for (const bool refusalFails : {false, true}) {
        SCOPED_TRACE(refusalFails ? "failed by the transport" : "left to the queue");
        TestStorage history;
        TestTransport transport(&history);
        MessagePointer current = message("current", {user("1001")});
        MessagePointer first = message("first", {user("1002")});
        MessagePointer second = message("second", {user("1003")});
        MessagePointer third = message("third", {user("1004")});
        for (const MessagePointer& one : {current, first, second, third})
            ASSERT_TRUE(transport.sendMessage(one));
        // Set only after all four messages were accepted, so the refusal meets "first" when its
        // turn comes and not when it is handed over.
        transport.refused = {"first"};
        transport.refusalFails = refusalFails;
        transport.journal.clear();
        history.stored.clear();
        transport.answer(true);
        // One answer drives the whole chain: it ends the current message, the refused one fails
        // without any batch line, and the second starts with its recipient 1003. Both kinds of
        // refusal must give this same journal, with one "finished first 0" and not two.
        EXPECT_EQ(transport.journal,
                  (Journal{"finished current 1", "refused first", "finished first 0", "start second", "batch 1003"}));
        EXPECT_EQ(first->getMessageResult(), MessageResult::failed);
        // The list of saves was cleared just before the answer, so only saves made by this failure
        // count.
        EXPECT_EQ(std::count(history.stored.begin(), history.stored.end(), first.get()), 1) << "the failure is saved";
        // The two answers settle the second and the third message, one recipient each.
        transport.answer(true);
        transport.answer(true);
        EXPECT_EQ(third->getMessageResult(), MessageResult::sent);
        EXPECT_FALSE(transport.isBusy());
        EXPECT_TRUE(transport.queuedMessages().empty());
    }
}

// cancelAll ends every message that waited when it was called, also where the transport cannot finish one and where
// a listener hands a new message over at each end; those new ones wait and then go.
TEST(OutgoingTransportResults, CancelAllEndsEveryMessageAndComesToAnEnd)
{
    for (const bool finishes : {true, false}) {
        SCOPED_TRACE(finishes ? "finished by the transport" : "the transport cannot finish them");
        TestStorage history;
        TestTransport transport(&history);
        std::vector<MessagePointer> sent;
        for (const char* label : {"current", "first", "last"}) {
            sent.push_back(message(label, {user("1001")}));
            ASSERT_TRUE(transport.sendMessage(sent.back()));
        }
        // Each failure is answered with a new message, as a retrying application would; a bound keeps a fault from
        // running for ever.
        int retries = 0;
        // The callback runs inside cancelAll and calls sendMessage from there, so the queue grows
        // while it is being emptied. It also writes the finished line that the journal checks
        // below read.
        transport.mMessageFinishedCallback = [&](Softphone::Messaging::OutgoingTransport::Base*,
                                                 MessagePointer finished, bool succeeded) {
            transport.journal.push_back("finished " + text(finished->streamKey) + " " + std::to_string(succeeded));
            // The counter rises only for failures, because the second half of the condition is not
            // evaluated when the message succeeded.
            if (!succeeded && ++retries <= 20)
                transport.sendMessage(message(("retry of " + text(finished->streamKey)).c_str(), {user("1001")}));
        };
        transport.finishes = finishes;
        transport.journal.clear();
        EXPECT_TRUE(transport.cancelAll());
        // If the cancel also took the messages added by the callback, each of them would fail in
        // turn and push this count past three.
        EXPECT_EQ(retries, 3) << "only the three that waited ended";
        // Only the first three entries are compared here, as the lines of the retries follow them.
        EXPECT_EQ(std::vector<std::string>(transport.journal.begin(), transport.journal.begin() + 3),
                  (Journal{"finished current 0", "finished first 0", "finished last 0"}));
        for (const MessagePointer& one : sent)
            EXPECT_EQ(one->getMessageResult(), MessageResult::failed) << text(one->streamKey);
        EXPECT_EQ(transport.journal[3], "start retry of current") << "the new messages go after the cancel";
        // Of the three retries the first is already started, which leaves two in the queue.
        EXPECT_EQ(transport.queuedMessages().size(), 2);
        transport.finishes = true;
    }
}

TEST(OutgoingTransportCancel, OnlyAPendingMessageOfThisTransportIsCancelled)
{
    TestStorage history;
    TestTransport transport(&history);
    MessagePointer current = message("current", {user("1001")});
    MessagePointer twice = message("twice", {user("1002")});
    MessagePointer next = message("next", {user("1003")});
    transport.sendMessage(current);
    transport.queueMessage(twice);
    transport.queueMessage(next);
    // The same message is queued a second time on purpose. The queue now holds twice, next, twice,
    // behind the current message.
    transport.queueMessage(twice);

    MessagePointer foreign = message("foreign", {user("1009")});
    // The status alone must not be enough to cancel. This message looks as if it were under way,
    // but this transport neither sends nor queues it, so the call has to return false and leave
    // the status alone.
    foreign->setMessageResult(MessageResult::sending);
    MessagePointer settled = message("settled");
    settled->setMessageResult(MessageResult::sent);
    transport.journal.clear();
    EXPECT_FALSE(transport.cancelMessage(*foreign));
    EXPECT_FALSE(transport.cancelMessage(*settled));
    EXPECT_EQ(transport.queuedMessages().size(), 3);
    EXPECT_EQ(foreign->getMessageResult(), MessageResult::sending) << "unchanged";

    // Cancelling removes both entries of the message, which takes the queue from three to one, yet
    // its end is reported once.
    EXPECT_TRUE(transport.cancelMessage(*twice));
    EXPECT_EQ(transport.journal, Journal{"finished twice 0"}) << "one report for both entries";
    EXPECT_EQ(twice->getMessageResult(), MessageResult::failed);
    ASSERT_EQ(transport.queuedMessages().size(), 1);
    EXPECT_EQ(transport.queuedMessages()[0], next);
    EXPECT_FALSE(transport.cancelMessage(*twice)) << "no longer pending";

    transport.journal.clear();
    // Cancelling the message under way lets the queue go on at once, unlike cancelAll, which ends
    // the waiting messages too.
    EXPECT_TRUE(transport.cancelMessage(*current)) << "the one under way";
    EXPECT_EQ(transport.journal, (Journal{"finished current 0", "start next", "batch 1003"}));
    EXPECT_EQ(current->getMessageResult(), MessageResult::failed);
    EXPECT_EQ(transport.currentMessage(), next);
}

TEST(OutgoingTransportRecipients, AFailedRecipientIsNotTakenAgainAndTheReachedAreSkipped)
{
    TestStorage history;
    TestTransport transport(&history);
    // The three recipients cover the cases: sent is skipped, not handled is taken, and failed from
    // an earlier attempt gets one more try.
    MessagePointer sending =
        message("s", {user("1001", DeliveryStatus::sent), user("1002"), user("1003", DeliveryStatus::failed)});
    ASSERT_TRUE(transport.sendMessage(sending));
    EXPECT_EQ(transport.journal, (Journal{"start s", "batch 1002"}));
    EXPECT_EQ(statuses(*sending), (std::vector<int>{2, 1, 5}));

    // The transport remembers that 1002 failed during this send. Without that memory its status 5
    // would make it look like 1003, which is taken because it failed earlier, and the message
    // would never end.
    transport.answer(false);
    EXPECT_EQ(transport.journal.back(), "batch 1003") << "failed before this message was sent is taken";
    EXPECT_EQ(statuses(*sending), (std::vector<int>{2, 5, 1}));
    transport.answer(false);
    EXPECT_EQ(transport.journal.back(), "finished s 0") << "neither failed one is taken twice";
    EXPECT_EQ(statuses(*sending), (std::vector<int>{2, 5, 5}));

    // The next message starts with no memory of the failures.
    MessagePointer again = message("again", {user("1002")});
    transport.sendMessage(again);
    EXPECT_EQ(transport.journal.back(), "batch 1002");
}

TEST(OutgoingTransportRecipients, BatchesTakeAtMostTheTransportsCountAndTheSentGetTheirTime)
{
    TestStorage history;
    TestTransport transport(&history);
    // Three recipients at two per batch give a batch of two and a batch of one. One answer settles
    // a whole batch.
    transport.batchSize = 2;
    MessagePointer sending = message("s", {user("1001"), user("1002"), user("1003")});
    // Read before sending, so it is a lower bound for the send time. The check below allows
    // equality because the clock need not have moved on.
    const double before = qor::time::absolute_time::now();
    transport.sendMessage(sending);
    EXPECT_EQ(transport.journal.back(), "batch 1001 1002");
    transport.answer(true);
    EXPECT_EQ(transport.journal.back(), "batch 1003");
    EXPECT_GE(sending->remoteUsers[0].timeSent, before);
    // The third recipient is in the batch under way. Its time stays 0 until that batch is
    // answered.
    EXPECT_EQ(sending->remoteUsers[2].timeSent, 0);
    transport.answer(true);
    EXPECT_EQ(sending->getMessageResult(), MessageResult::sent);
}

TEST(OutgoingTransportRecipients, TheSmartAddressComesFirstThenTheRewrittenOneThenTheTransportUri)
{
    // A null pointer means that the attribute is not set at all. In these rows the plain numbers
    // expect kind 1 and the sip: address kind 2.
    struct Case
    {
        const char* smartUri;
        const char* rewritten;
        int kind;
        const char* address;
        bool smart;
    };
    for (const Case& c : {
             Case{"sip:smart@h", "sip:rewritten@h", 2, "sip:smart@h", true},
             Case{nullptr, "+15550100", 1, "+15550100", false},
             Case{nullptr, nullptr, 1, "1001", false},
         }) {
        TestTransport transport(nullptr);
        RemoteUser one = user("1001");
        if (c.smartUri)
            one.attributes.setText("smartUri", c.smartUri);
        if (c.rewritten)
            one.attributes.setText("dialActionRewrittenTransportUri", c.rewritten);
        MessagePointer sending = message("single:x", {one});
        // Setting the current message and collecting by hand stops before anything is sent, so the
        // pending entries can be looked at.
        transport.setCurrent(sending);
        transport.collectRecipients(1);
        ASSERT_EQ(transport.pendingRecipients().size(), 1) << c.address;
        const auto& pending = transport.pendingRecipients()[0];
        EXPECT_EQ(pending.kind, c.kind) << c.address;
        EXPECT_EQ(text(pending.address), c.address);
        EXPECT_EQ(pending.smart, c.smart) << c.address;

        // A reached user matches by the same address.
        transport.markPendingRecipientsSent();
        // The pending entry of the first row holds "sip:smart@h", though the user was made from
        // "1001". Marking has to choose the address in the same order as collecting did, otherwise
        // the user would not be found and would keep its old status.
        EXPECT_EQ(sending->remoteUsers[0].status, DeliveryStatus::sent) << c.address;
    }
}

TEST(OutgoingTransportRecipients, ARecipientTakenStopsGettingTypingIndications)
{
    TestTransport transport(nullptr);
    Softphone::EventHistory::StreamPointer stream(new Softphone::EventHistory::EventStream("single:1001"));
    Softphone::EventHistory::StreamParty party;
    party.currentTransportUri = "1001";
    stream->parties.push_back(party);
    transport.updateComposingTargets({{}, stream, party, {}, true});
    ASSERT_EQ(transport.composingTargets().size(), 1);
    // The recipient has the same address as the party that was getting the indications, so taking
    // it removes that entry.
    transport.setCurrent(message("single:1001", {user("1001")}));
    transport.collectRecipients(1);
    EXPECT_TRUE(transport.composingTargets().empty()) << "the message itself ends the typing";

    Softphone::EventHistory::StreamPointer group(new Softphone::EventHistory::EventStream("gen:g"));
    // The group belongs to the same account as the message. Its target key is the stream key and
    // the id joined by a slash, here "gen:g" and "g7".
    group->attributes.setText("owningAccountId", "a1");
    group->attributes.setText("id", "g7");
    transport.updateComposingTargets({{}, group, party, {}, true});
    ASSERT_EQ(text(transport.composingTargets().at(0).key), "gen:g/g7");
    // The message goes to 1002 while the party in the target is 1001. The entry is therefore found
    // by the group and not by the recipient's address.
    transport.setCurrent(message("gen:g", {user("1002")}));
    transport.collectRecipients(1);
    EXPECT_TRUE(transport.composingTargets().empty()) << "the whole group's entry goes";
}

TEST(OutgoingTransportSendInfo, TheBodyAttachmentsAccountAndActiveAccountDecide)
{
    struct Case
    {
        const char* body;
        bool attachment;
        bool agent;
        bool allowed;
        const char* count;
        bool disabled;
    };
    // Blanks count as characters but are not enough to send: three spaces give "3" and stay
    // disabled until an attachment is added. When communication is not allowed, an attachment does
    // not help either. A missing agent makes the account unavailable but does not disable sending,
    // as the row "hi" shows. The fifth body is seven bytes of UTF-8 in three characters and counts
    // as 4, which fits UTF-16 units: 1 + 1 + 2.
    for (const Case& c : {
             Case{"   ", false, true, true, "3", true},
             Case{"   ", true, true, true, "3", false},
             Case{"   ", true, true, false, "3", true},
             Case{"hi", false, false, true, "2", false},
             Case{"h\xC3\xA9\xF0\x9F\x98\x80", false, true, true, "4", false},
             Case{"", false, true, true, "0", true},
         }) {
        TestHost host;
        if (c.agent)
            host.agents.push_back("a1");
        host.communicationAllowed = c.allowed;
        TestTransport transport(nullptr, &host);
        MessagePointer draft = message("s");
        draft->attributes.setText("body", c.body);
        if (c.attachment)
            draft->addAttachment(Softphone::EventHistory::Event::Attachment());
        const Softphone::Messaging::SendInfo info = transport.getSendInfo(draft);
        EXPECT_EQ(text(info.characterCount), c.count) << c.body;
        EXPECT_EQ(info.sendDisabled, c.disabled) << c.body << " " << c.attachment << c.allowed;
        EXPECT_EQ(info.accountAvailable, c.agent) << c.body;
    }
}

// The balance refresh runs on the process loop under the manual clock.
struct BalanceFixture : ::testing::Test
{
    // Members are built in this order and destroyed in reverse, so the clock is there before the
    // loop and outlives it.
    qor::test::manual_clock clock;
    qor::message_loop loop;
    TestHost host;
};

TEST_F(BalanceFixture, OneRefreshFollowsTheLastOfABurstByFiveSeconds)
{
    {
        // The inner block ends the transport's life while the clock, the loop and the host go on,
        // which the last check needs.
        TestStorage history;
        TestTransport transport(&history, &host);
        transport.setAccount(Registrator::test::Globals().account());
        // A message without recipients finishes inside sendMessage, so this call alone starts the
        // five second wait.
        transport.sendMessage(message("one"));
        clock.advance(std::chrono::seconds(3));
        transport.sendMessage(message("two"));
        // The second message went out at 3 s, so the refresh is due at 8 s and not at 5 s. This
        // step stops at 7.999 s, and the next millisecond brings it.
        clock.advance(std::chrono::milliseconds(4999));
        EXPECT_TRUE(host.refreshes.empty()) << "the second finished message pushed it back";
        clock.advance(std::chrono::milliseconds(1));
        EXPECT_EQ(host.refreshes, Journal{"a1"});
        // Ten more seconds pass without a further message, which shows that the refresh does not
        // repeat.
        clock.advance(std::chrono::seconds(10));
        EXPECT_EQ(host.refreshes.size(), 1u);

        // This starts a new wait, and the transport is destroyed before it runs out. The pending
        // refresh must not reach the host or the destroyed transport.
        transport.sendMessage(message("three"));
    }
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(host.refreshes.size(), 1u) << "a transport gone asks for nothing";
}

TEST(OutgoingTransportLog, AnyOfTheThreeEntriesSwitchesItOn)
{
    struct Case
    {
        Registrator::test::Values values;
        bool enabled;
    };
    // What counts is whether an entry has text, not what the text says: "0" switches the log on,
    // while an empty value is the same as no entry.
    for (const Case& c : {
             Case{{}, false},
             Case{{{"genericSmsSendLogging", ""}, {"genericSmsFetchLogging", ""}, {"genericSmsLogging", ""}}, false},
             Case{{{"genericSmsSendLogging", "1"}}, true},
             Case{{{"genericSmsFetchLogging", "yes"}}, true},
             Case{{{"genericSmsLogging", "0"}}, true},
         }) {
        TestTransport transport(nullptr);
        transport.setAccount(Registrator::test::Globals().account(c.values));
        EXPECT_EQ(transport.log().enabled, c.enabled) << c.values.size();
        EXPECT_EQ(text(transport.accountId()), "a1");
        EXPECT_EQ(text(transport.log().name), "Outgoing");
    }
}

TEST(OutgoingTransportLog, ALineIsADebugIncidentOfTheGeneralDomainOnlyWhileOn)
{
    TestTransport transport(nullptr);
    qor_test::incident_recorder recorder;
    // Picks out the transport's own lines by their prefix and checks level and domain on the way.
    // The recorder is not cleared, so a call returns the lines since the start of the test.
    auto lines = [&] {
        std::vector<std::string> out;
        for (const qor_test::logged_entry& entry : recorder.entries())
            if (entry.message.rfind("MessagingTransport", 0) == 0) {
                EXPECT_EQ(entry.level, qor::incident::level::debug);
                EXPECT_EQ(entry.domain, "GENERAL");
                out.push_back(entry.message);
            }
        return out;
    };
    transport.log().log("while off");
    EXPECT_TRUE(lines().empty());

    transport.setAccount(Registrator::test::Globals().account({{"genericSmsLogging", "1"}}));
    // An argument fills %{}, while %%{} is an escape that comes out as a literal %{}. Here "7"
    // goes to the first place only.
    transport.log().log("sent %{} of %%{}", "7");
    // With no arguments %{} stays as it is, but %%{} is still reduced, so both end up looking
    // alike.
    transport.log().log("plain %%{} and %{}");
    EXPECT_EQ(lines(), (std::vector<std::string>{"MessagingTransport Outgoing: sent 7 of %{}",
                                                 "MessagingTransport Outgoing: plain %{} and %{}"}));
}

TEST(OutgoingTransportDefaults, EveryOptionalCapabilityAnswersNo)
{
    TestTransport transport(nullptr);
    EXPECT_TRUE(transport.getDomain().empty());
    EXPECT_TRUE(transport.getScheme().empty());
    EXPECT_FALSE(transport.isLocalDeleteSupported());
    EXPECT_FALSE(transport.isRemoteDeleteSupported());
    qor::array<Softphone::Messaging::MessageDeletion> deletions;
    // The refused call must leave this entry in the array, so that the caller can still tell what
    // was not deleted.
    deletions.push_back({message("s"), 0, true});
    EXPECT_FALSE(transport.deleteMessages(deletions));
    EXPECT_EQ(deletions.size(), 1) << "what was not sent stays";
    EXPECT_FALSE(transport.deleteMessage({message("s"), 3, false}));
    EXPECT_FALSE(transport.deleteStream({{}, false}));
    EXPECT_FALSE(transport.isWorkInProgress());
}

TEST(DispositionNotifications, EachGoesOnceAndAgainOnlyAfterItFailed)
{
    TestTransport transport(nullptr);
    Journal failed;
    transport.mNotificationFailedCallback = [&](Softphone::Messaging::OutgoingTransport::Base&, MessagePointer,
                                                const Type& type) { failed.push_back(std::to_string(int(type))); };
    MessagePointer event = message("m");
    event->attributes.setText("pendingDeliveredDnInfo", "<delivered/>");

    // The first call marks the notification as under way, and the second is turned down until
    // onNotificationSent reports an outcome.
    EXPECT_TRUE(transport.sendDeliveredNotification(event));
    EXPECT_FALSE(transport.sendDeliveredNotification(event)) << "one under way";
    // A failure calls the callback with the type, here 1 for delivered, and clears the way for
    // another try with the same stored body.
    transport.onNotificationSent(event, Type::delivered, false);
    EXPECT_EQ(failed, Journal{"1"});
    EXPECT_TRUE(has(*event, "pendingDeliveredDnInfo")) << "kept for the next try";
    EXPECT_TRUE(transport.sendDeliveredNotification(event));
    // Resets the storage state, so the modified state seen below can only come from the successful
    // notification removing its attribute.
    event->markStored();
    transport.onNotificationSent(event, Type::delivered, true);
    EXPECT_FALSE(has(*event, "pendingDeliveredDnInfo"));
    EXPECT_EQ(event->storageState(), StorageState::modified);
    EXPECT_FALSE(transport.sendDeliveredNotification(event)) << "nothing left to send";
    // Each entry is the type number and the body. Two entries for four calls show that the refused
    // ones sent nothing.
    EXPECT_EQ(transport.bodies, (Journal{"1 <delivered/>", "1 <delivered/>"}));

    MessagePointer bare = message("bare");
    // The call returns false because there is no body, yet it leaves the sending flag set.
    EXPECT_FALSE(transport.sendDisplayedNotification(bare));
    EXPECT_TRUE(bare->properties.get("displayedDnSending").get_bool()) << "the flag stays until reloaded";
}

TEST(DispositionNotifications, ARemovedMessageIsLeftAsItIs)
{
    TestTransport transport(nullptr);
    Journal failed;
    transport.mNotificationFailedCallback = [&](Softphone::Messaging::OutgoingTransport::Base&, MessagePointer,
                                                const Type&) { failed.push_back("failed"); };
    MessagePointer event = message("m");
    event->attributes.setText("pendingDisplayedDnInfo", "{}");
    // Set by hand to put the message in the state of a notification under way when it is removed.
    event->properties[qor::array_const_ref<char>("displayedDnSending")].as_bool() = true;
    event->markRemoved(false);
    // Both outcomes are reported: success must not drop the pending body, failure must not call
    // the callback, and neither may clear the flag.
    transport.onNotificationSent(event, Type::displayed, true);
    transport.onNotificationSent(event, Type::displayed, false);
    EXPECT_TRUE(has(*event, "pendingDisplayedDnInfo"));
    EXPECT_TRUE(event->properties.get("displayedDnSending").get_bool());
    EXPECT_TRUE(failed.empty());
}

TEST(DispositionNotifications, TheDisplayedBodyGetsItsTimeWhenTheUserSawTheMessage)
{
    TestTransport transport(nullptr);
    MessagePointer event = message("m");
    event->attributes.setText("displayedDnInfo", R"({"display-notification":{"id":"x"}})");
    // Sending completes the stored body with the time and moves it from displayedDnInfo to
    // pendingDisplayedDnInfo, where it stays available for another try.
    EXPECT_TRUE(transport.sendDisplayedNotification(event));
    EXPECT_FALSE(has(*event, "displayedDnInfo"));
    ASSERT_TRUE(has(*event, "pendingDisplayedDnInfo"));
    qor::json::value sent;
    ASSERT_TRUE(sent.parse(event->attributes[qor::string("pendingDisplayedDnInfo")].value));
    const qor::json::dict& fields = sent.get_dict().get("display-notification").get_dict();
    EXPECT_EQ(text(fields.get("id").get_string()), "x");
    // The time is the current one, so only its length is checked. The form
    // 2024-01-01T10:00:02.500Z has 24 characters.
    EXPECT_EQ(fields.get("datetime").get_string().size(), 24) << text(fields.get("datetime").get_string());
    EXPECT_FALSE(transport.sendDisplayedNotification(event)) << "one under way";
    EXPECT_EQ(transport.bodies.size(), 1u);

    // A fixed moment makes the completed text predictable. The rows below expect it as 10:00 UTC.
    qor::time::parts ten;
    ten.year = 2024;
    ten.month = 1;
    ten.day = 1;
    ten.hour = 10;
    const double at = ten.to_absolute_time();
    struct Case
    {
        const char* body;
        const char* completed;
    };
    // A numeric clock_diff is added in seconds, so 2.5 turns 10:00:00.000 into 10:00:02.500, and
    // the field itself is dropped. As the string "2" it is dropped without being added. Text that
    // is not JSON gives a new object, and a display-notification that is not an object is replaced
    // while other keys such as "k" are kept.
    for (const Case& c : {
             Case{R"({"display-notification":{"clock_diff":2.5}})",
                  R"({"display-notification":{"datetime":"2024-01-01T10:00:02.500Z"}})"},
             Case{"not json", R"({"display-notification":{"datetime":"2024-01-01T10:00:00.000Z"}})"},
             Case{R"({"display-notification":[],"k":1})",
                  R"({"display-notification":{"datetime":"2024-01-01T10:00:00.000Z"},"k":1})"},
             Case{R"({"display-notification":{"clock_diff":"2"}})",
                  R"({"display-notification":{"datetime":"2024-01-01T10:00:00.000Z"}})"},
         })
        EXPECT_EQ(text(transport.completeDisplayNotificationInfo(c.body, at)), c.completed) << c.body;
}
} // namespace
