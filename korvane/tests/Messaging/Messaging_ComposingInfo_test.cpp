// A remote party's typing record: the party found among the stream's parties by address, the stream's count and
// storage across build, copy, move and destruction, and the incoming transport's table keyed by the party.
#include "EventHistory_TestStorage.h"
#include "Messaging_TestTransport.h"
#include "Registrator_TestAccount.h"
#include "qor_test_dispatcher.h"

#include "Messaging/Messaging_Incoming.h"
#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventStream;
using Softphone::EventHistory::EventType;
using Softphone::EventHistory::StorageState;
using Softphone::EventHistory::StreamParty;
using Softphone::EventHistory::StreamPointer;
using Softphone::EventHistory::test::TestStorage;
using Softphone::EventHistory::test::userAt;
using Softphone::Messaging::InboundComposingInfo;
using Softphone::Messaging::MessagePointer;
using Softphone::Messaging::test::TestHost;
using Softphone::Messaging::test::TestIncoming;
using Softphone::Messaging::test::text;
using IncomingBase = Softphone::Messaging::IncomingTransport::Base;

// A party told apart by its generic URI, reached at the transport URI.
StreamParty partyAt(const char* genericUri, const char* transportUri)
{
    StreamParty made;
    made.genericUri = genericUri;
    made.currentTransportUri = transportUri;
    made.attributes.setText("colorIndex", genericUri);
    return made;
}

// A live stream of the parties, stored once so that only a change writes it again.
struct StreamFixture : ::testing::Test
{
    StreamPointer streamOf(std::initializer_list<StreamParty> parties)
    {
        StreamPointer made(new EventStream("single:b"));
        for (const StreamParty& party : parties)
            made->parties.push_back(party);
        made->markStored();
        return made;
    }
    ~StreamFixture() override
    {
        if (EventStream* live = EventStream::findLive("single:b"))
            live->markRemoved(true);
    }

    TestStorage history;
};

using ComposingRecord = StreamFixture;

TEST_F(ComposingRecord, TheFirstPartyWhoseTransportUriClassifiesToTheAddressIsCopied)
{
    const struct
    {
        const char* name;
        std::vector<StreamParty> parties;
        const char* address;
        // The generic URI of the copied party; empty for none.
        const char* copied;
    } cases[] = {
        {"no parties", {}, "sip:b@h", ""},
        {"the same URI", {partyAt("g1", "sip:a@h"), partyAt("g2", "sip:b@h")}, "sip:b@h", "g2"},
        {"two that classify alike", {partyAt("g1", " sip:b@h "), partyAt("g2", "sip:b@h")}, "sip:b@h", "g1"},
        {"a number's dial characters", {partyAt("g1", "+49 (30) 123")}, "+4930123", "g1"},
        {"a tel URI is no number", {partyAt("g1", "tel:123")}, "123", ""},
        {"letters differ in case", {partyAt("g1", "sip:B@h")}, "sip:b@h", ""},
        {"the empty address", {partyAt("g1", "sip:a@h"), partyAt("g2", ""), partyAt("g3", "")}, "", "g2"},
        {"the empty address and blanks", {partyAt("g1", "  "), partyAt("g2", "")}, "", "g1"},
        {"nobody matches", {partyAt("g1", "sip:a@h")}, "sip:c@h", ""},
    };
    for (const auto& c : cases) {
        StreamPointer stream(new EventStream("single:c"));
        for (const StreamParty& party : c.parties)
            stream->parties.push_back(party);
        stream->markStored();
        {
            const InboundComposingInfo info(stream, qor::dialable_address::parse(c.address));
            EXPECT_EQ(info.stream, stream) << c.name;
            EXPECT_TRUE(info.active) << c.name;
            EXPECT_FALSE(info.contentType) << c.name;
            EXPECT_TRUE(info.accountId.empty()) << c.name;
            if (*c.copied == '\0') {
                EXPECT_EQ(info.party, StreamParty()) << c.name;
                EXPECT_EQ(text(info.getKey()), "single:c/") << c.name;
            } else {
                const StreamParty* expected = nullptr;
                for (const StreamParty& party : c.parties)
                    if (text(party.genericUri) == c.copied)
                        expected = &party;
                ASSERT_NE(expected, nullptr) << c.name;
                EXPECT_EQ(info.party, *expected) << c.name;
                EXPECT_EQ(text(info.getKey()),
                          "single:c/" + text(qor::dialable_address::parse(expected->currentTransportUri).text()))
                    << c.name;
            }
        }
        stream->markRemoved(true);
    }
}

TEST_F(ComposingRecord, EachRecordHoldsOneCountOnTheStreamUntilItGoes)
{
    StreamPointer stream = streamOf({partyAt("g1", "sip:b@h")});
    const int32_t before = stream->referenceCount();
    {
        InboundComposingInfo built(stream, qor::dialable_address::parse("sip:b@h"));
        EXPECT_EQ(stream->referenceCount(), before + 1) << "the argument's count went with the build";
        InboundComposingInfo copy(built);
        EXPECT_EQ(stream->referenceCount(), before + 2);
        EXPECT_EQ(copy.party, built.party);
        InboundComposingInfo moved(std::move(copy));
        EXPECT_EQ(stream->referenceCount(), before + 2) << "a move takes the count along";
        EXPECT_EQ(moved.stream, stream);
        copy = moved;
        EXPECT_EQ(stream->referenceCount(), before + 3);
        InboundComposingInfo fromTemporary(StreamPointer(stream), qor::dialable_address::parse("sip:b@h"));
        EXPECT_EQ(stream->referenceCount(), before + 4);
    }
    EXPECT_EQ(stream->referenceCount(), before);
    EXPECT_EQ(history.streamWrites, 0) << "a stored stream is not written";
}

TEST_F(ComposingRecord, AModifiedStreamIsWrittenBeforeTheBuilderReturns)
{
    StreamPointer stream = streamOf({partyAt("g1", "sip:b@h")});
    stream->markModified();
    EventStream* live = stream.get();
    const InboundComposingInfo info(std::move(stream), qor::dialable_address::parse("sip:b@h"));
    EXPECT_EQ(history.streamWrites, 1);
    EXPECT_EQ(history.streamsWritten, std::vector<std::string>{"single:b"});
    EXPECT_EQ(info.stream.get(), live);
    EXPECT_EQ(live->referenceCount(), 1) << "the record's own count keeps the stream alive";
}

// The transport's table over a stream whose party "sip:b@h" is reached as " sip:b@h ".
struct ComposingTable : StreamFixture
{
    ComposingTable()
    {
        transport.setAccount(Registrator::test::Globals().account());
        transport.mComposingCallback = [this](IncomingBase&, const InboundComposingInfo& info) {
            reports.push_back(text(info.getKey()) + " " + text(info.party.genericUri) + " " + text(info.accountId) +
                              (info.active ? " active" : " inactive"));
        };
    }

    static MessagePointer message(const char* sender)
    {
        MessagePointer made(Event::create(EventType::message));
        made->direction = Direction::incoming;
        made->accountId = "a1";
        made->streamKey = "single:b";
        made->addRemoteUser(userAt(sender));
        made->sender = sender;
        return made;
    }
    void typing(const char* sender, const char* state)
    {
        const std::string body = "<?xml version=\"1.0\"?><isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\">"
                                 "<state>" +
                                 std::string(state) + "</state></isComposing>";
        qor::mime::content_type type;
        ASSERT_TRUE(type.parse("application/im-iscomposing+xml"));
        const qor::optional<bool> kept = transport.handleIncomingBody(
            message(sender), type, qor::array_const_ref<char>(body.data(), int32_t(body.size())));
        EXPECT_TRUE(kept && !*kept);
    }

    qor::test::manual_clock clock;
    qor::message_loop loop;
    StreamPointer stream = streamOf({partyAt("bob", " sip:b@h "), partyAt("carol", "sip:c@h")});
    TestHost host;
    TestIncoming transport{&history, &host};
    std::vector<std::string> reports;
};

TEST_F(ComposingTable, ThePartysRecordIsKeptWhileItTypesAndGoesWithIdleOrAMessage)
{
    typing("sip:b@h", "active");
    typing("sip:c@h", "active");
    qor::array<InboundComposingInfo> active = transport.getActiveComposing();
    ASSERT_EQ(active.size(), 2);
    EXPECT_EQ(text(active[0].party.genericUri), "bob");
    EXPECT_EQ(text(active[1].party.genericUri), "carol");

    typing("sip:b@h", "idle");
    transport.onMessageReceived(message("sip:c@h"));
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "single:b/sip:b@h bob a1 active",
                           "single:b/sip:c@h carol a1 active",
                           "single:b/sip:b@h bob a1 inactive",
                           "single:b/sip:c@h carol a1 inactive",
                       }));
    EXPECT_TRUE(transport.getActiveComposing().empty());

    // A sender who is no party of the stream names none.
    reports.clear();
    typing("sip:d@h", "active");
    EXPECT_EQ(reports, std::vector<std::string>{"single:b/  a1 active"});
}
} // namespace
