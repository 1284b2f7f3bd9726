// The generic incoming transport reading fetch replies into the history: blocks of a hundred in one transaction
// each, the messages passed over, times and notification requests, new group streams, duplicates in replies of any
// size, and a transport that goes while a block waits.
#include "EventHistory_TestDatabase.h"
#include "EventHistory_TestKill.h"
#include "EventHistory_TestStorage.h"
#include "Messaging_TestGeneric.h"
#include "Messaging_TestTransport.h"
#include "Registrator_TestEngine.h"

#include "EventHistory/EventHistory_SqlStorage.h"
#include "Messaging/Messaging_Generic_Incoming.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventStream;
using Softphone::EventHistory::StreamPointer;
using Softphone::EventHistory::test::TestStorage;
using Softphone::Messaging::IncomingTransport::FetchMetadata;
using Softphone::Messaging::IncomingTransport::Generic;
using Softphone::Messaging::test::fetchReply;
using Softphone::Messaging::test::ReadingGeneric;
using Softphone::Messaging::test::TestHost;
using Softphone::Messaging::test::text;
using view = qor::array_const_ref<char>;

// Counts the transactions and the events written in each.
class BlockStorage final : public Softphone::Messaging::test::DistinctStorage
{
public:
    // Each transaction opens a new count at zero, so one that writes nothing would still show as a
    // 0 in the list.
    bool beginTransaction() override
    {
        blocks.push_back(0);
        open = true;
        return true;
    }
    bool commitTransaction() override
    {
        open = false;
        return true;
    }
    // Counts an event only inside a transaction and only if it is new; saving a stored event again
    // does not count. The state is read before the base class saves, since it is the state before
    // the save that tells the two apart.
    bool saveEvent(Event& event) override
    {
        if (open && event.storageState() == Softphone::EventHistory::StorageState::newRecord)
            ++blocks.back();
        return DistinctStorage::saveEvent(event);
    }
    // The events whose "transportId" is the id.
    int countWithTransportId(const std::string& id) const
    {
        // Counts every match instead of stopping at the first, which is what makes a duplicate
        // visible.
        int count = 0;
        for (const auto& [key, row] : events)
            count += text(row.attributes.text("transportId")) == id ? 1 : 0;
        return count;
    }

    // One number for each transaction in the order they began: 250 new messages give 100, 100, 50.
    std::vector<int> blocks;
    bool open = false;
};

// One message object: its id, its party field and value, its date, then further members as JSON text.
std::string message(const std::string& id, const std::string& partyField, const std::string& party,
                    const std::string& date = "2024-03-01T08:00:00Z", const std::string& more = "")
{
    // The JSON is put together by hand and nothing is escaped, so the arguments must not hold bare
    // quotes or backslashes.
    std::string out = R"({"sms_id":")" + id + R"(","sending_date":")" + date + "\"";
    // An empty field name leaves the party out altogether, which is how the tests make a message
    // without a sender or recipient.
    if (!partyField.empty())
        out += ",\"" + partyField + "\":\"" + party + "\"";
    // The defaults are added only when "more" does not bring the same member, so that no object
    // holds a key twice.
    if (more.find("\"content_type\"") == std::string::npos)
        out += R"(,"content_type":"text/plain")";
    if (more.find("\"sms_text\"") == std::string::npos)
        out += R"(,"sms_text":"hello")";
    if (!more.empty())
        out += "," + more;
    return out + "}";
}

// A list of messages as a JSON array.
std::string list(const std::vector<std::string>& messages)
{
    std::string out = "[";
    // The text is longer than the opening bracket only once a message has been added, so the first
    // one gets no comma.
    for (const std::string& item : messages)
        out += (out.size() > 1 ? "," : "") + item;
    return out + "]";
}

// The ids count on from first: received(150, 1000) gives r1000 to r1149. Sender and date are the
// same for all, so only the position in the list orders them.
std::vector<std::string> received(int count, int first = 0, const std::string& more = "")
{
    std::vector<std::string> out;
    for (int i = first; i < first + count; ++i)
        out.push_back(message("r" + std::to_string(i), "sender", "sip:bob@example.com", "2024-03-01T08:00:00Z", more));
    return out;
}

// Feeds replies to the transport and keeps three views of the result: the rows in the storage, the
// live events the transport told of, and the completions with their metadata. A test usually calls
// process() and then finish(), which runs the blocks still waiting.
struct GenericIncoming : ::testing::Test
{
    GenericIncoming()
    {
        host.agents.push_back("a1");
        account = std::make_unique<Registrator::Account>(engine.account("a1"));
        host.account = account.get();
        transport = std::make_unique<ReadingGeneric>(&storage, *account);
        transport->setHost(&host);
        transport->mMessageReceivedCallback = [this](Softphone::Messaging::IncomingTransport::Base&,
                                                     Softphone::Messaging::MessagePointer event) {
            heard.push_back(std::move(event));
        };
    }
    // Hands the reply over and records each completion.
    void process(const std::string& body, const char* status = "200")
    {
        Softphone::WebService::Response response = fetchReply(body, status);
        // The completion may come during this call, from a later turn of the loop, or when the
        // transport is destroyed. It writes to the fixture, so the lists it fills have to outlive
        // the transport.
        transport->processFetchResponse(response, [this](bool success, const FetchMetadata& metadata) {
            outcomes.push_back(success);
            // Only the metadata of the latest completion is kept; outcomes holds them all.
            last = metadata;
        });
    }
    // Runs the loop until a completion came, then a little more for what must not follow.
    bool finish(size_t completions = 1)
    {
        // Waits for a total, not for a number of new completions: a second reply needs finish(2)
        // unless outcomes was cleared in between.
        const bool done = qor::test::pump_until([&] {
            engine.run();
            return outcomes.size() >= completions;
        });
        // Without these extra turns a second completion, or a block that ought not to run, would
        // go unnoticed.
        for (int i = 0; i < 20; ++i) {
            engine.run();
            qor::message_loop::dispatch_one(2);
        }
        return done;
    }
    // The stored events, in id order.
    std::vector<const TestStorage::EventRow*> rows() const
    {
        std::vector<const TestStorage::EventRow*> out;
        for (const auto& [id, row] : storage.events)
            out.push_back(&row);
        return out;
    }
    // Looks among the stored rows, so a null result means the message was not saved. eventWithId()
    // looks among the events told of instead, where properties that are not stored can still be
    // read.
    const TestStorage::EventRow* rowWithId(const std::string& id) const
    {
        for (const auto& [key, row] : storage.events)
            if (text(row.attributes.text("transportId")) == id)
                return &row;
        return nullptr;
    }
    // The live event the transport told of, with its transient properties.
    Softphone::Messaging::MessagePointer eventWithId(const std::string& id)
    {
        for (const Softphone::Messaging::MessagePointer& event : heard)
            if (text(event->attributes.text("transportId")) == id)
                return event;
        return {};
    }

    Registrator::test::Engine engine;
    BlockStorage storage;
    TestHost host;
    std::unique_ptr<Registrator::Account> account;
    std::vector<bool> outcomes;
    FetchMetadata last;
    std::vector<Softphone::Messaging::MessagePointer> heard;
    // Last, so that it goes first.
    std::unique_ptr<ReadingGeneric> transport;
};

// With no message to store there is nothing to wait for, so the completion comes inside process()
// and finish() is not called. The metadata is still filled in from the rest of the reply.
TEST_F(GenericIncoming, AReplyWithoutListsCompletesAtOnce)
{
    process(R"({"date":"2024-03-01T08:00:00Z","older":"1"})");
    ASSERT_EQ(outcomes, std::vector<bool>{true}) << "no turn of the loop is needed";
    EXPECT_TRUE(storage.blocks.empty()) << "no transaction";
    EXPECT_EQ(last.processedCount, 0);
    EXPECT_TRUE(last.lastKnownSmsId.empty() && last.firstKnownSentSmsId.empty());
    // The service sends the flag as the text "1", which has to be read as true.
    EXPECT_TRUE(last.older);
}

TEST_F(GenericIncoming, RefusedRepliesCompleteOnceWithFalse)
{
    // Four ways to be refused: an HTTP error, an "error" member under status 200, a body that is
    // not JSON, and an empty body. The first two carry good messages, which must not be stored all
    // the same.
    for (const auto& [body, status] : std::vector<std::pair<std::string, const char*>>{
             {R"({"received_smss":)" + list(received(2)) + "}", "500"},
             {R"({"error":"3","received_smss":)" + list(received(2)) + "}", "200"},
             {"{not json", "200"},
             {"", "200"}}) {
        SCOPED_TRACE(body);
        outcomes.clear();
        process(body, status);
        ASSERT_TRUE(finish());
        EXPECT_EQ(outcomes, std::vector<bool>{false});
        EXPECT_TRUE(storage.events.empty());
    }
    // Without a description the error text is made from the code; with one, as in the next reply,
    // the description takes its place. Either can be read as soon as process() returns.
    process(R"({"error":"3"})");
    EXPECT_EQ(text(transport->getLastError()), "Service error: 3");
    process(R"({"error":"3","description":"Account blocked"})");
    EXPECT_EQ(text(transport->getLastError()), "Account blocked");
}

TEST_F(GenericIncoming, TwoHundredFiftyMessagesGoInThreeBlocks)
{
    // Has to exist before the reply is handed over, to catch the lines logged from the first block
    // on.
    qor_test::incident_recorder incidents;
    process(R"({"received_smss":)" + list(received(250)) + "}");
    EXPECT_TRUE(outcomes.empty()) << "the first block yields to the loop";
    ASSERT_TRUE(finish());
    EXPECT_EQ(outcomes, std::vector<bool>{true});
    // The limit of a hundred is reached twice and the rest goes into a third transaction.
    EXPECT_EQ(storage.blocks, (std::vector<int>{100, 100, 50}));
    int blockLines = 0;
    for (const qor_test::logged_entry& entry : incidents.entries())
        blockLines += entry.message.find("FI: Block ") != std::string::npos ? 1 : 0;
    // Three transactions but two lines, so this number must not be taken for the count of blocks
    // written.
    EXPECT_EQ(blockLines, 2) << "the block count is 2 when the run completes";
    EXPECT_EQ(last.processedCount, 250);
    // The dates are all equal, so first and last follow the order of the list.
    EXPECT_EQ(text(last.firstKnownSmsId), "r0");
    EXPECT_EQ(text(last.lastKnownSmsId), "r249");
}

// Mixes shapes and faults in one reply: an object in place of an array, messages one level deeper,
// and four messages that must not be stored because of an empty party, an unreadable date or a
// typing notice.
TEST_F(GenericIncoming, ContainersAndTheMessagesPassedOver)
{
    qor_test::incident_recorder incidents;
    const std::string body = std::string(R"({"received_smss":{"a":)") + message("c1", "sender", "sip:bob@example.com") +
                             R"(,"b":)" + message("c2", "sender", "sip:bob@example.com") + "}," +
                             R"("unread_smss":[{"x":)" + message("n1", "", "") + "}," +
                             message("n2", "sender", "sip:bob@example.com", "yesterday") + "," +
                             message("n3", "sender", "sip:carol@example.com", "2024-03-01T08:00:00Z",
                                     R"("content_type":"application/im-iscomposing+xml")") +
                             "]," + R"("sent_smss":[{"x":)" + message("s1", "", "") + "}]}";
    process(body);
    ASSERT_TRUE(finish());
    EXPECT_EQ(outcomes, std::vector<bool>{true});
    EXPECT_TRUE(rowWithId("c1") && rowWithId("c2")) << "each child of a container is a message";
    EXPECT_FALSE(rowWithId("n1") || rowWithId("n2") || rowWithId("n3") || rowWithId("s1"));
    // The one line is for n1. s1 lacks its party as well, but stands in the sent list and is
    // therefore reported as having no recipient.
    EXPECT_EQ(incidents.count("Empty sender"), 1);
    EXPECT_EQ(incidents.count("Empty recipient"), 1);
    EXPECT_EQ(incidents.count("Invalid timestamp format: yesterday"), 1);
    EXPECT_FALSE(EventStream::get("single:sip:carol@example.com")) << "typing makes no conversation";
    // Only c1 and c2 count as processed, not the messages passed over.
    EXPECT_EQ(last.processedCount, 2);
    // Passed over, they still move the bookmark.
    EXPECT_EQ(text(last.lastKnownSmsId), "c2");
    // The unread list is taken before the received one, although it stands after it in the reply:
    // the sequence is n1, n2, n3, c1, c2, so n1 is first and c2 last.
    EXPECT_EQ(text(last.firstKnownSmsId), "n1");
    // Sent messages have a bookmark of their own and do not touch the one for received messages.
    EXPECT_EQ(text(last.lastKnownSentSmsId), "s1");
}

// Four messages of the same instant, each with another mix: z asks for both notifications, o
// writes its time in another zone and has blanks around the colon, p has no colon, and q comes in
// the list of read messages.
TEST_F(GenericIncoming, TimesReadMarksAndNotificationRequests)
{
    // The account's outgoing transport takes each delivered notification as its message is stored.
    Softphone::Messaging::test::TestTransport sender(&storage, &host);
    host.outgoing = &sender;
    process(
        std::string(R"({"date":"2024-03-01T08:00:00Z","received_smss":[)") +
        message("z", "sender", "sip:bob@example.com", "2024-03-01T08:00:00Z",
                R"("disposition_notification":"i1:positive-delivery,display","displayed":"0")") +
        "," +
        message("o", "sender", "sip:bob@example.com", "2024-03-01T10:00:00+02:00",
                R"("disposition_notification":"i2 : display","delivered":"1")") +
        "," +
        message("p", "sender", "sip:bob@example.com", "2024-03-01T08:00:00Z", R"("disposition_notification":"i3")") +
        R"(],"read_smss":[)" + message("q", "sender", "sip:bob@example.com") + "]}");
    ASSERT_TRUE(finish());
    const auto z = eventWithId("z");
    const auto o = eventWithId("o");
    const auto p = eventWithId("p");
    const auto q = eventWithId("q");
    ASSERT_TRUE(z && o && p && q);
    const double clockDiff = z->properties.get("clockDiff").get_real();
    // A difference of zero would let the timestamp check below pass even if nothing were
    // subtracted, so it is ruled out first.
    EXPECT_NE(clockDiff, 0.0);
    // 10:00 at +02:00 is the same instant as 08:00 in UTC, so both messages get one timestamp.
    EXPECT_DOUBLE_EQ(z->timestamp, o->timestamp) << "the zone offset is taken off";
    qor::time::parts parts;
    int32_t offset = 0;
    ASSERT_TRUE(qor::time::parts::try_parse_rfc3339("2024-03-01T08:00:00Z", parts, offset));
    // The stored time is the parsed time minus clockDiff. With a clockDiff of -60, a message dated
    // 08:00:00 would be stored as 08:01:00.
    EXPECT_NEAR(z->timestamp, parts.to_absolute_time() - clockDiff, 1e-6);
    // The bookmark date is the corrected time as well, not the one written in the reply.
    EXPECT_EQ(last.lastKnownSendingDate, z->timestamp);

    const auto has = [](const Softphone::Messaging::MessagePointer& event, const char* key) {
        return event->attributes.find_entry(view(key)) != nullptr;
    };
    // The part before the colon is the notification's id and the part after it the list of kinds
    // asked for; each kind leaves an attribute of its own.
    EXPECT_TRUE(has(z, "pendingDeliveredDnInfo") && has(z, "displayedDnInfo"));
    EXPECT_TRUE(!has(o, "pendingDeliveredDnInfo") && has(o, "displayedDnInfo"));
    EXPECT_TRUE(!has(p, "pendingDeliveredDnInfo") && !has(p, "displayedDnInfo")) << "no colon asks for nothing";
    const std::string delivered =
        std::to_string(int(Softphone::EventHistory::MessageEvent::DeliveryNotificationType::delivered));
    // Only z asks for a delivery notification. The requests for a display notification from z and
    // o must not send anything while the messages are merely being stored.
    ASSERT_EQ(sender.bodies.size(), 1u) << "one request, sent at once";
    EXPECT_EQ(sender.bodies[0], delivered + " " + text(z->attributes.text("pendingDeliveredDnInfo")))
        << "kept until the service confirms it";
    EXPECT_FALSE(z->properties.find("readElsewhere")) << "displayed 0 is not read";
    // The message itself carries no read mark; its place in "read_smss" is what sets the property.
    EXPECT_TRUE(q->properties.get("readElsewhere").get_bool());
    EXPECT_TRUE(o->properties.get("delivered").get_bool());
    EXPECT_EQ(text(z->sender), "sip:bob@example.com");
    EXPECT_EQ(z->direction, Direction::incoming);
}

// The first reply names a stream nobody knows, so a group is made from the recipients. The second
// one uses the same stream id and has to find that group instead of making another.
TEST_F(GenericIncoming, AnUnknownStreamIdMakesAGroupStream)
{
    Softphone::Messaging::test::TestGroups groups;
    host.groups = &groups;
    // The two blanks between the first recipients are deliberate: the list must be split without
    // an empty address in between.
    process(std::string(R"({"sent_smss":[)") +
            message("g1", "recipient", "sip:cy@example.com  sip:ann@example.com sip:bo@example.com",
                    "2024-03-01T08:00:00Z", R"("stream_id":"S9","disposition_notification":"im1.tok:display")") +
            "]}");
    ASSERT_TRUE(finish());
    const auto sent = eventWithId("g1");
    ASSERT_TRUE(sent);
    const StreamPointer stream = EventStream::get(sent->streamKey);
    ASSERT_TRUE(stream);
    EXPECT_EQ(text(stream->attributes.text("id")), "S9");
    // The stream is marked for a later fetch of its details.
    EXPECT_EQ(text(stream->attributes.text("needsFetchStreamInfo")), "1");
    std::map<std::string, std::string> colours;
    for (const auto& party : stream->parties)
        colours[text(party.currentTransportUri)] = text(party.attributes.text("colorIndex"));
    // The colours follow the order in which the recipients are written, not the alphabet: cy has 0
    // although ann sorts before it.
    EXPECT_EQ(colours, (std::map<std::string, std::string>{
                           {"sip:cy@example.com", "0"}, {"sip:ann@example.com", "1"}, {"sip:bo@example.com", "2"}}));
    EXPECT_EQ(sent->direction, Direction::outgoing);
    // The text before the colon is "im1.tok". It is split at the dot: "im1" becomes the message's
    // notification id and "tok" the external id of each recipient.
    EXPECT_EQ(text(sent->attributes.text("imdnId")), "im1");
    // Three and not four, so the double blank has added no user.
    ASSERT_EQ(sent->remoteUsers.size(), 3);
    for (const auto& user : sent->remoteUsers)
        EXPECT_EQ(text(user.externalId), "tok");

    // The same stream id again finds the stream; the same message again is known by its notification id.
    process(std::string(R"({"sent_smss":[)") +
            message("g2", "recipient", "sip:ann@example.com", "2024-03-01T08:01:00Z", R"("stream_id":"S9")") + "," +
            message("other", "recipient", "sip:ann@example.com", "2024-03-01T08:01:00Z",
                    R"("stream_id":"S9","disposition_notification":"im1.tok:display")") +
            "]}");
    ASSERT_TRUE(finish(2));
    const auto second = eventWithId("g2");
    ASSERT_TRUE(second);
    EXPECT_EQ(text(second->streamKey), text(sent->streamKey));
    // It has a new service id, but its notification id "im1" belongs to the message stored from
    // the first reply, and that is enough to know it again.
    EXPECT_FALSE(rowWithId("other"));
}

// The same id twice in one reply, in a small and in a large one, and the same reply twice: one event each time.
TEST_F(GenericIncoming, AMessageAppearsOnceWhateverTheReplysSize)
{
    // A hundred messages with 20000 characters each bring the large reply above the two million
    // checked below.
    const std::string padding = R"("sms_text":")" + std::string(20000, 'x') + "\"";
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "large" : "small");
        // Both rounds write to the same storage, so their ids need different beginnings; otherwise
        // the large round would meet messages that the small one stored.
        const std::string tag = large ? "L" : "S";
        std::vector<std::string> many;
        for (int i = 0; i < (large ? 100 : 2); ++i)
            many.push_back(message(tag + std::to_string(i), "sender", "sip:bob@example.com", "2024-03-01T08:00:00Z",
                                   large ? padding : ""));
        // The same message stands in two lists of one reply. The received array is already open
        // here, so substr(1) cuts off the bracket that list() begins with.
        const std::string body = R"({"unread_smss":[)" + message(tag + "dup", "sender", "sip:bob@example.com") +
                                 R"(],"received_smss":[)" + message(tag + "dup", "sender", "sip:bob@example.com") +
                                 "," + list(many).substr(1) + "}";
        // Guards the purpose of the test: if padding or count were changed, the large round might
        // no longer be large.
        ASSERT_EQ(body.size() > 2000000, large);
        const size_t before = outcomes.size();
        process(body);
        ASSERT_TRUE(finish(before + 1));
        EXPECT_EQ(storage.countWithTransportId(tag + "dup"), 1);
        const size_t count = storage.events.size();
        process(body);
        ASSERT_TRUE(finish(before + 2));
        EXPECT_EQ(storage.events.size(), count) << "a reply fetched again adds nothing";
        // A message already known is not counted as processed, so the second run reports zero.
        EXPECT_EQ(last.processedCount, 0);
    }
}

TEST_F(GenericIncoming, MessagesInReverseOrderAreOrderedByTheirTime)
{
    std::vector<std::string> messages;
    // Written from t5 down to t1, so the times fall through the list from 08:05 to 08:01 and the
    // order of arrival is the reverse of the order expected.
    for (int i = 5; i > 0; --i)
        messages.push_back(message("t" + std::to_string(i), "sender", "sip:bob@example.com",
                                   "2024-03-01T08:0" + std::to_string(i) + ":00Z"));
    process(R"({"received_smss":)" + list(messages) + "}");
    ASSERT_TRUE(finish());
    const auto first = eventWithId("t1");
    ASSERT_TRUE(first);
    Softphone::EventHistory::EventFilter filter;
    filter.streamKey = first->streamKey;
    Softphone::EventHistory::EventQueryResult result;
    ASSERT_TRUE(storage.queryEvents(result, filter, {}));
    std::vector<std::string> order;
    for (const auto& entry : result.entries)
        order.push_back(text(entry.event->attributes.text("transportId")));
    EXPECT_EQ(order, (std::vector<std::string>{"t1", "t2", "t3", "t4", "t5"}));
    EXPECT_EQ(storage.blocks, std::vector<int>{5});
}

TEST_F(GenericIncoming, ATransportGoneBetweenBlocksCompletesOnceWithFalse)
{
    // An account change that keeps the transport carries the run on.
    process(R"({"received_smss":)" + list(received(150)) + "}");
    ASSERT_TRUE(outcomes.empty());
    // The same account is set again while the second block waits; the run must neither start anew
    // nor end, so one completion and blocks of 100 and 50 follow.
    transport->setAccount(*account);
    ASSERT_TRUE(finish());
    EXPECT_EQ(outcomes, std::vector<bool>{true});
    EXPECT_EQ(storage.blocks, (std::vector<int>{100, 50}));

    // One that replaces it ends the run while its second block waits.
    outcomes.clear();
    // The ids start at 1000 because r0 to r149 are stored by now and would be passed over as
    // known, leaving the block counts at zero.
    process(R"({"received_smss":)" + list(received(150, 1000)) + "}");
    ASSERT_TRUE(outcomes.empty());
    transport.reset();
    // No turn of the loop lies between the reset and this check: the transport completes the
    // waiting run while it is being destroyed.
    EXPECT_EQ(outcomes, std::vector<bool>{false});
    EXPECT_EQ(last.processedCount, 100) << "the block that ran stays";
    // The completion is already there, so the wait ends at once; what matters are the extra turns,
    // in which the dropped block could still show up.
    ASSERT_TRUE(finish());
    EXPECT_EQ(outcomes, std::vector<bool>{false}) << "nothing runs afterwards";
    // The first two numbers are from the run above. The remaining 50 messages never opened a
    // transaction.
    EXPECT_EQ(storage.blocks, (std::vector<int>{100, 50, 100}));
}

// A writer killed at a random point of a 10 000-message import, fifty times over one database, each start fetching
// the whole reply again: every block lands whole or not at all, no message is there twice, and a last import
// leaves each message once.
TEST_F(GenericIncoming, AnImportKilledHalfWayLeavesWholeBlocksAndNoDuplicates)
{
    // Ten thousand messages make a hundred blocks, which gives the kill many places to fall
    // between and within transactions.
    const std::string body = R"({"received_smss":)" + list(received(10000)) + "}";
    qor::test::temp_folder folder(Softphone::EventHistory::test::memoryFolder());
    const std::filesystem::path file = folder / "eventHistory.db";
    // Each import uses a new transport on the history it is given and turns the loop until the
    // completion came, so the transport lives as long as its run.
    const auto import = [&](Softphone::EventHistory::SqlStorage& history) {
        ReadingGeneric importer(&history, *account);
        importer.setHost(&host);
        bool done = false;
        Softphone::WebService::Response response = fetchReply(body);
        importer.processFetchResponse(response, [&](bool, const FetchMetadata&) { done = true; });
        while (!done)
            qor::message_loop::dispatch_one(1);
    };
    // The messages stored, by service id.
    const auto counts = [&] {
        // Reads through a connection of its own and counts the rows for each service id, so a
        // message stored twice shows as 2 and not as one entry.
        Softphone::EventHistory::test::Database db(file);
        std::map<std::string, int> out;
        for (const std::string& id : db.rows("SELECT value FROM EventAttributes WHERE key = 'transportId'"))
            ++out[id];
        return out;
    };
    // The fixed seed gives the same series of delays on every run; where in the import each one
    // falls still depends on the machine's speed.
    std::mt19937 random(20270102);
    size_t before = 0;
    for (int round = 0; round < 50; ++round) {
        const std::string name = "round " + std::to_string(round);
        Softphone::EventHistory::test::killedAfter(int64_t(random() % 1200000), [&](int out) {
            Softphone::EventHistory::SqlStorage history(Softphone::EventHistory::test::pathOf(file), false, true, {});
            Softphone::EventHistory::test::say(out, "ready");
            import(history);
        });
        const std::map<std::string, int> stored = counts();
        // A total of 3700 can only come from whole blocks, while 3750 would mean that part of a
        // transaction had survived.
        EXPECT_EQ(stored.size() % Generic::blockSize, 0u) << name;
        // A later start may not lose what an earlier one committed. The total may stay equal, when
        // the kill came before a new block was complete or everything was already stored.
        EXPECT_GE(stored.size(), before) << name;
        before = stored.size();
        // Asserted, so that the test stops at the first duplicate instead of reporting thousands.
        for (const auto& [id, count] : stored)
            ASSERT_EQ(count, 1) << name << ": " << id;
    }
    {
        // This last import is not killed. It adds whatever the fifty rounds left out, which may be
        // nothing.
        Softphone::EventHistory::SqlStorage history(Softphone::EventHistory::test::pathOf(file), false, true, {});
        import(history);
    }
    const std::map<std::string, int> stored = counts();
    // Together with the loop below this covers both directions: ten thousand different ids means
    // none is missing, and a count of one for each means none is double.
    EXPECT_EQ(stored.size(), 10000u);
    for (const auto& [id, count] : stored)
        ASSERT_EQ(count, 1) << id;
}
} // namespace
