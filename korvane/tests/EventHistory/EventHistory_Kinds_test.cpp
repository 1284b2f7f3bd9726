// The history's vocabulary and its factories: names of types and directions, which statuses count as reached, the
// XMPP party of an address without a domain, the three factories under the incoming-call rules' verdict, and the
// incoming event of a file offer.
#include "EventHistory_TestStorage.h"
#include "Registrator_TestEngine.h"
#include "Siphone_TestPhone.h"

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_Kinds.h"
#include "EventHistory/EventHistory_Storage.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "siphone/Siphone_BinaryMessage.h"
#include "xmpp/Xmpp_Iq.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace Softphone::EventHistory;
using view = qor::array_const_ref<char>;

// Copies the viewed characters by their range, so no terminating zero is needed, and gtest
// compares and prints an ordinary string.
std::string text(view value)
{
    return std::string(value.begin(), value.end());
}

TEST(EventKinds, NamesAndReachedStatusesFollowTheirTables)
{
    // The values just past each end, 3 and -1, are cast into the enum on purpose: a number with no
    // name must still give a printable text.
    const std::pair<int32_t, const char*> directions[] = {
        {0, "Unspecified"}, {1, "Incoming"}, {2, "Outgoing"}, {3, "<invalid>"}, {-1, "<invalid>"}};
    for (const auto& [value, name] : directions)
        EXPECT_STREQ(toString(Direction(value)), name) << value;
    const std::pair<int32_t, const char*> types[] = {{0, "Unknown"},      {1, "Call"},      {2, "Message"},
                                                     {3, "FileTransfer"}, {4, "Location"},  {5, "ParticipantAction"},
                                                     {6, "<invalid>"},    {-1, "<invalid>"}};
    for (const auto& [value, name] : types)
        EXPECT_STREQ(toString(EventType(value)), name) << value;
    // EXPECT_EQ on two char pointers compares addresses, not letters, so both overloads must hand
    // out the very same literal for a value outside their tables.
    EXPECT_EQ(toString(Direction(7)), toString(EventType(-7))) << "one static text, nothing made";

    // Indexed by the numeric status: 2, 3 and 4 count as reached, while 0, 1 and 5 do not. The
    // loop's bound of 6 has to stay equal to the length of this table.
    const bool reached[] = {false, false, true, true, true, false};
    for (int32_t status = 0; status < 6; ++status)
        EXPECT_EQ(isReached(RemoteUser::Status(status)), reached[status]) << status;
}

TEST(EventKinds, AnXmppAddressWithoutDomainIsTheAccountsOwnWhenTheAccountHasNoHost)
{
    const Xmpp::Jid jid = Xmpp::Jid::parse("carol");
    ASSERT_TRUE(jid.domain.empty()) << "a text without \"@\" is all node";
    // This test stores no account, so "unknown" has no host to compare with the empty domain. The
    // two match, and the party is shown by its node alone, "carol".
    const StreamParty party = StreamParty::fromXmppAddress("unknown", jid, "m-1");
    EXPECT_EQ(text(party.displayName), "carol") << "no host and no domain count as equal";
    EXPECT_EQ(text(party.externalId), "m-1");
}

// The engine's own history with the rules' verdict scripted, an account "a1" titled "Work".
struct Factories : ::testing::Test
{
    Factories()
    {
        engine.storeAccount("a1", {{"title", "Work"}});
        // The hook stands in for the rules and reads `verdict` at the moment of the call, so a
        // test can change the answer between two events without installing it again.
        engine.context.history->incomingRewriting = [this](view accountId, RemoteUser& user) {
            // Noted before the address is overwritten below; the other way round the log would
            // hold the rewritten address.
            asked.push_back(text(accountId) + " " + text(user.transportUri));
            // The party keeps its address whatever the rules do to the user they are shown.
            user.transportUri = "sip:rewritten@example.com";
            return verdict;
        };
    }

    // Any type other than call or message falls to the file transfer factory, so a new kind needs
    // its own case here.
    EventPointer<Event> make(EventType type)
    {
        StreamParty party;
        party.currentTransportUri = "sip:bob@example.com";
        switch (type) {
        case EventType::call:
            return CallEvent::create("a1", party);
        case EventType::message:
            return MessageEvent::create("a1", party);
        default:
            return FileTransferEvent::create("a1", party);
        }
    }

    Registrator::test::Engine engine;
    NumberRewriting::Rewriter::Result verdict;
    std::vector<std::string> asked;
};

// Three kinds, with and without a verdict, with recording forbidden or not, give twelve rounds on
// one engine. Whatever a round sets therefore lasts into the next unless it is set again.
TEST_F(Factories, OnlyCallsTakeTheVerdictsRecordingHeadersAndActionButEveryKindItsAlert)
{
    for (const EventType type : {EventType::call, EventType::message, EventType::fileTransfer}) {
        for (const bool withVerdict : {false, true}) {
            for (const bool norec : {false, true}) {
                SCOPED_TRACE(std::string(toString(type)) + (withVerdict ? " verdict" : "") + (norec ? " norec" : ""));
                // Written in both cases, because the preference of the round before would
                // otherwise stay in force.
                engine.setPreferences({{"norec", norec ? "on" : "off"}});
                // Without this reset the message rounds meant to have no verdict would still carry
                // the "ring2" left by the last call round.
                verdict = {};
                if (withVerdict) {
                    verdict.incomingAction = 2;
                    verdict.incomingActionParam = "100";
                    verdict.recordCall = true;
                    verdict.headers["X-Queue"] = "sales";
                    verdict.alert = "ring2";
                }
                // Emptied so that the comparison below proves exactly one question to the rules
                // for this event, asked with the address still unchanged.
                asked.clear();
                // The counter keeps growing over the rounds, as each one stores its event, so only
                // the difference from here tells anything.
                const int32_t writes = engine.context.history->eventWrites;
                EventPointer<Event> event = make(type);
                ASSERT_TRUE(event);
                EXPECT_EQ(event->eventType(), type);
                EXPECT_EQ(asked, std::vector<std::string>{"a1 sip:bob@example.com"});
                ASSERT_EQ(event->remoteUsers.size(), 1);
                EXPECT_EQ(text(event->remoteUsers[0].transportUri), "sip:bob@example.com");
                EXPECT_EQ(event->remoteUsers[0].timeSent, event->timestamp);
                EXPECT_EQ(text(event->accountId), "a1");
                EXPECT_EQ(text(event->attributes.text("accountName")), "Work");

                const bool call = type == EventType::call;
                // Of the twelve rounds just one expects the attribute: a call, with a verdict,
                // while "norec" is off.
                EXPECT_EQ(event->attributes.contains(view("autoCallRecording")), call && withVerdict && !norec);
                // Action 2 is kept as the word "forwardCall", and an attribute that was not set
                // reads as empty text.
                EXPECT_EQ(text(event->attributes.text("incomingCallAction")), call && withVerdict ? "forwardCall" : "");
                EXPECT_EQ(text(event->attributes.text("incomingCallActionParam")), call && withVerdict ? "100" : "");
                const qor::json::value* headers = event->properties.find("customHeaders");
                EXPECT_EQ(headers != nullptr, call && withVerdict);
                // The EXPECT above does not end the test, so a missing value must not be
                // dereferenced here.
                if (headers) {
                    EXPECT_EQ(text(headers->get_dict().get("X-Queue").get_string()), "sales");
                }
                const qor::json::value* alert = event->properties.find("customAlert");
                // Depends on the verdict alone, so messages and file transfers carry the alert
                // too.
                ASSERT_EQ(alert != nullptr, withVerdict);
                if (alert) {
                    EXPECT_EQ(text(alert->get_string()), "ring2");
                }

                EXPECT_EQ(engine.context.history->eventWrites, writes) << "the factory writes nothing";
                event->store();
                // The step of exactly one also shows that the counter does move, which gives the
                // unchanged count before it its meaning.
                EXPECT_EQ(engine.context.history->eventWrites, writes + 1);
            }
        }
    }
}

TEST(FileTransferEvents, AnOfferBecomesAnIncomingEventFromItsCaller)
{
    // Not named again, but declared first and so destroyed last, after the phone, the offer and
    // the event.
    test::TestStorage storage;
    siphone_test::Phone phone;
    // The peer offers to send ("sendonly") one file of 4096 bytes over MSRP, which makes the
    // transfer incoming on this side.
    phone.deliver(phone.peer.request(
        "INVITE", "",
        "v=0\r\no=- 1 1 IN IP4 198.51.100.7\r\ns=-\r\nc=IN IP4 198.51.100.7\r\nt=0 0\r\n"
        "m=message 2855 TCP/MSRP *\r\na=accept-types:*/*\r\na=path:msrp://198.51.100.7:2855/peer1;tcp\r\n"
        "a=file-transfer-id:tr1\r\na=file-selector:name:\"a.bin\" type:application/octet-stream size:4096\r\n"
        "a=sendonly\r\n"));
    // The test owns the offer from here on; the factory only gets a reference to it.
    qor::auto_ptr<Siphone::IncomingBinaryMessageOffer> offer = phone.ua->takeIncomingBinaryMessage();
    ASSERT_TRUE(offer);
    const EventPointer<FileTransferEvent> event = FileTransferEvent::createIncoming("a1", *offer);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->direction, Direction::incoming);
    ASSERT_EQ(event->remoteUsers.size(), 1);
    // The session description holds no SIP address, so the party has to come from the request that
    // carried it.
    EXPECT_EQ(text(event->remoteUsers[0].transportUri), "sip:bob@example.com");
    EXPECT_EQ(text(event->sender), text(event->remoteUsers[0].transportUri));
    // Nothing has called store() on the event, so it still counts as a new record.
    EXPECT_EQ(event->storageState(), StorageState::newRecord);
}
} // namespace
