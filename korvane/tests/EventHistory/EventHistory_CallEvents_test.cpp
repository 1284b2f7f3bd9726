// Call events: the events of incoming calls with their diversion, the parties made from SIP and XMPP addresses,
// a running call's change of remote party, the custom headers a call carries as elements, and the call-result
// condition of a filter.
#include "EventHistory_TestStorage.h"
#include "PreferenceKeys_TestSettings.h"
#include "Registrator_TestEngine.h"
#include "Siphone_TestPhone.h"

#include "Call/Call_Sip.h"
#include "Call/Call_SipDelayedBase.h"
#include "EventHistory/EventHistory_ContactMatcher.h"
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_Storage.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "sipua/Sip_Settings.h"
#include "xmpp/Xmpp_Iq.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Softphone::EventHistory;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.begin(), value.end());
}

// Sets only these four parts and leaves the others at their defaults. Empty texts stand for a
// missing scheme or display name.
Sip::UriParts address(const char* scheme, const char* name, const char* user, const char* host)
{
    Sip::UriParts made;
    made.scheme = qor::string(scheme);
    made.userDisplayName = qor::string(name);
    made.userName = qor::string(user);
    made.domain = qor::string(host);
    return made;
}

// "<none>" when the event has no "Diversion".
std::string diversion(const Event& event)
{
    // Looking up the entry tells a missing attribute from an empty one, which reading its text
    // would not.
    const AttributeMap::entry* found = event.attributes.find_entry(qor::array_const_ref<char>("Diversion"));
    return found ? text(found->value.value) : "<none>";
}

TEST(CallEvents, AnIncomingSipCallTakesHowItReachedTheUserFromItsHeaders)
{
    struct Case
    {
        const char* headers;
        const char* diversion;
    };
    // The display name is taken first, then the user part of the address, with or without angle
    // brackets. "Diversion" wins even when it comes second. A "Diversion" that cannot be read,
    // here for its unclosed bracket, still blocks the label, so the result is none and not "Sales
    // line".
    const Case cases[] = {
        {"Diversion: \"Reception\" <sip:100@pbx.example.com>;reason=unconditional\r\n", "Reception"},
        {"Diversion: <sip:200@pbx.example.com>;reason=user-busy\r\n", "200"},
        {"Diversion: sip:200@pbx.example.com\r\n", "200"},
        {"X-CalledLabel: Sales line\r\n", "Sales line"},
        {"X-CalledLabel: Sales line\r\nDiversion: <sip:200@pbx.example.com>\r\n", "200"},
        {"Diversion: <sip:200@pbx.example.com\r\nX-CalledLabel: Sales line\r\n", "<none>"},
        {"", "<none>"},
    };
    // The argument makes this storage keep calls together, which is why the events below land in
    // "legacy:calls" and not in a stream of their own.
    test::TestStorage storage(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        siphone_test::Phone phone;
        // The call is declared after its phone and so is destroyed before it, in each round.
        qor::auto_ptr<siphone_test::SipCall> call = phone.incoming(Sip::Test::offerSdp, c.headers);
        ASSERT_TRUE(call);
        const EventPointer<CallEvent> event = CallEvent::createIncomingSip("a1", *call);
        ASSERT_TRUE(event);
        EXPECT_EQ(diversion(*event), c.diversion);
        EXPECT_EQ(event->direction, Direction::incoming);
        EXPECT_EQ(text(event->accountId), "a1");
        ASSERT_EQ(event->remoteUsers.size(), 1);
        EXPECT_EQ(text(event->sender), "sip:bob@example.com");
        EXPECT_EQ(text(event->remoteUsers[0].displayName), "bob") << "no display name: the user part";
        // An incoming call has one moment only: the remote user's sent time is the event's own
        // timestamp.
        EXPECT_EQ(event->remoteUsers[0].timeSent, event->timestamp);
        EXPECT_EQ(text(event->streamKey), "legacy:calls");
        EXPECT_EQ(event->storageState(), StorageState::newRecord) << "not stored yet";
    }
}

TEST(CallEvents, PartiesAreMadeFromSipAndXmppAddresses)
{
    struct SipCase
    {
        Sip::UriParts address;
        const char* transportUri;
        const char* displayName;
    };
    // The name "Anonymous", in either spelling here, counts as no name, and the user part takes
    // its place. A user part that is a number loses its separators for display, "06-12-34"
    // becoming "061234", while the transport URI keeps them. A missing scheme becomes "sip".
    const SipCase sipCases[] = {
        {address("sip", "Carol", "0612345678", "example.com"), "sip:0612345678@example.com", "Carol"},
        {address("sip", "Anonymous", "+33612345678", "example.com"), "sip:+33612345678@example.com", "+33612345678"},
        {address("sips", "anonymous", "0612345678", "example.com"), "sips:0612345678@example.com", "0612345678"},
        {address("sip", "", "06-12-34", "example.com"), "sip:06-12-34@example.com", "061234"},
        {address("sip", "", "carol", "example.com"), "sip:carol@example.com", "carol"},
        {address("", "Carol", "carol", "example.com"), "sip:carol@example.com", "Carol"},
    };
    for (const SipCase& c : sipCases) {
        SCOPED_TRACE(c.transportUri);
        const StreamParty party = StreamParty::fromSipAddress(c.address, "call-7");
        EXPECT_EQ(text(party.currentTransportUri), c.transportUri);
        EXPECT_EQ(text(party.displayName), c.displayName);
        EXPECT_EQ(text(party.externalId), "call-7");
        EXPECT_TRUE(party.genericUri.empty()) << "the matcher gives it";
    }

    PreferenceKeys::test::SettingsFolder folder;
    qor::auto_ptr<PreferenceKeys::Settings> settings = folder.make();
    qor::xml::tree element;
    // The host is written in mixed case on purpose of the comparison below, where the address has
    // it in lower case.
    ASSERT_TRUE(element.parse("<account id='x1'><host>Chat.Example.COM</host></account>"));
    ASSERT_TRUE(settings->addOrReplaceAccount(element));
    test::TestStorage storage;
    // Has to come before the XMPP parties are made, since the account's host is looked up in these
    // settings by the id "x1". The storage gets a plain pointer; `settings` is declared earlier
    // and so outlives it.
    storage.setSettings(settings.get());
    const Xmpp::Jid jid = Xmpp::Jid::parse("carol@chat.example.com/phone");
    const StreamParty own = StreamParty::fromXmppAddress("x1", jid, "");
    EXPECT_EQ(text(own.currentTransportUri), "xmpp:carol@chat.example.com") << "never the resource";
    EXPECT_EQ(text(own.displayName), "carol") << "the account's own host, up to case";
    // No account has this id, so there is no own host to leave out and the name keeps the domain.
    const StreamParty foreign = StreamParty::fromXmppAddress("unknown", jid, "");
    EXPECT_EQ(text(foreign.currentTransportUri), "xmpp:carol@chat.example.com");
    EXPECT_EQ(text(foreign.displayName), "carol@chat.example.com");
}

// The engine's matcher without sources: every party gets its "nx:" generic URI, so that calls keep one-party
// streams of their own.
class RemotePartyChange : public ::testing::Test
{
protected:
    // The matcher has to be in place before a test makes its first event, because the generic URI
    // it gives ends up in the stream key.
    RemotePartyChange()
    {
        engine.context.setContactMatcher(
            qor::auto_ptr<Softphone::EventHistory::ContactMatcher>(new Softphone::EventHistory::ContactMatcher));
    }

    // Bob's call, delivered at 100 and read at 120, with a note on its remote user.
    static EventPointer<CallEvent> bobsCall(Direction direction)
    {
        // The key of the stream is settled while the event is created, so the storage that is
        // current at this point decides between a separate and a shared stream.
        EventPointer<CallEvent> event =
            CallEvent::create("", StreamParty::fromSipAddress(address("sip", "", "bob", "example.com"), {}));
        event->direction = direction;
        RemoteUser& user = event->remoteUsers[0];
        // These values differ from those of a fresh remote user, so a test can see whether they
        // survive when the user is replaced.
        user.status = DeliveryStatus::delivered;
        user.timeDelivered = 100;
        user.timeRead = 120;
        user.attributes.setText("note", "kept");
        return event;
    }
    static void change(const EventPointer<CallEvent>& event, const Sip::UriParts& identity)
    {
        // The given name is passed beside the party because the party's own name is never empty
        // here: without a display name it falls back to the user part, such as "carol". The third
        // argument stays empty then, which tells a given name from a derived one.
        CallEvent::updateRemoteParty(event, StreamParty::fromSipAddress(identity, {}), identity.userDisplayName);
    }

    // A member, so it is built before the constructor's body uses it and lives until the test is
    // over.
    Registrator::test::Engine engine;
};

TEST_F(RemotePartyChange, ANewAddressReplacesTheRemoteUserAndMovesASeparateStream)
{
    const EventPointer<CallEvent> event = bobsCall(Direction::incoming);
    // The key is "single:" followed by the matcher's generic URI, which is "nx:" and the transport
    // URI. A new address therefore means a new key.
    EXPECT_EQ(text(event->streamKey), "single:nx:sip:bob@example.com");
    change(event, address("sip", "Carol", "carol", "example.com"));
    ASSERT_EQ(event->remoteUsers.size(), 1);
    const RemoteUser& user = event->remoteUsers[0];
    EXPECT_EQ(text(user.transportUri), "sip:carol@example.com");
    EXPECT_EQ(text(user.displayName), "Carol");
    EXPECT_EQ(text(user.genericUri), "nx:sip:carol@example.com") << "matched";
    // Only the identity changes: the status, both times and the attributes move over from bob's
    // entry to carol's.
    EXPECT_EQ(user.status, DeliveryStatus::delivered);
    EXPECT_EQ(user.timeDelivered, 100);
    EXPECT_EQ(user.timeRead, 120);
    EXPECT_EQ(text(user.attributes.text("note")), "kept");
    EXPECT_EQ(text(event->sender), "sip:carol@example.com");
    // Exactly one rename, from the old key to the new, so the stream moves and no second one is
    // left beside it.
    EXPECT_EQ(engine.context.history->renames,
              std::vector<std::string>{"single:nx:sip:bob@example.com>single:nx:sip:carol@example.com"});
    EXPECT_FALSE(engine.context.history->stored.empty()) << "the event is written";

    // With calls kept together the stream stays.
    test::TestStorage legacy(true);
    // Made after `legacy`, so this event gets the shared key. That key does not depend on the
    // party, and the new address causes no rename.
    const EventPointer<CallEvent> kept = bobsCall(Direction::incoming);
    EXPECT_EQ(text(kept->streamKey), "legacy:calls");
    change(kept, address("sip", "", "carol", "example.com"));
    EXPECT_EQ(text(kept->remoteUsers[0].transportUri), "sip:carol@example.com");
    EXPECT_EQ(text(kept->streamKey), "legacy:calls");
    EXPECT_TRUE(legacy.renames.empty());
}

TEST_F(RemotePartyChange, AnOutgoingCallMovesOnlyFromTheAddressItDialled)
{
    const EventPointer<CallEvent> event = bobsCall(Direction::outgoing);
    // Clearing the name lets the update give one; the address has to stay, because the event does
    // not say which address was dialled.
    event->remoteUsers[0].displayName = qor::string();
    change(event, address("sip", "Carol", "carol", "example.com"));
    EXPECT_EQ(text(event->remoteUsers[0].transportUri), "sip:bob@example.com") << "nothing was dialled";
    EXPECT_EQ(text(event->remoteUsers[0].displayName), "Carol") << "only a missing name is given";
    // bobsCall() does not set this property itself, yet it is there after the update.
    ASSERT_NE(event->properties.find("rewrittenTransportUri"), nullptr);
    EXPECT_TRUE(engine.context.history->renames.empty());

    const EventPointer<CallEvent> dialled = bobsCall(Direction::outgoing);
    // Now the event names bob's address as the dialled one. The first change brings the same
    // address and moves nothing, and it must leave the event able to follow the second one to
    // carol.
    dialled->properties["rewrittenTransportUri"] = qor::json::value("sip:bob@example.com");
    change(dialled, address("sip", "", "bob", "example.com"));
    EXPECT_EQ(text(dialled->remoteUsers[0].transportUri), "sip:bob@example.com") << "the same address";
    change(dialled, address("sip", "", "carol", "example.com"));
    EXPECT_EQ(text(dialled->remoteUsers[0].transportUri), "sip:carol@example.com");
    EXPECT_TRUE(dialled->sender.empty()) << "only incoming calls take a sender";
}

TEST_F(RemotePartyChange, TheSameAddressGainsANameUnlessAContactNamedIt)
{
    const EventPointer<CallEvent> event = bobsCall(Direction::incoming);
    // The user part "bob" would otherwise stand as the name, and a name is given only where there
    // is none.
    event->remoteUsers[0].displayName = qor::string();
    change(event, address("sip", "Bobby", "bob", "example.com"));
    ASSERT_EQ(event->remoteUsers.size(), 1);
    EXPECT_EQ(text(event->remoteUsers[0].displayName), "Bobby");
    // With the address unchanged the key is unchanged too, so the stream is found under it and
    // only its party's name has to follow.
    const StreamPointer stream = EventStream::get(event->streamKey);
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->parties.size(), 1);
    EXPECT_EQ(text(stream->parties[0].displayName), "Bobby") << "the separate stream's party follows";
    EXPECT_TRUE(engine.context.history->renames.empty());

    const EventPointer<CallEvent> named = bobsCall(Direction::incoming);
    named->remoteUsers[0].displayName = qor::string("Robert");
    // The contact's id and source mark "Robert" as a name from the contacts, which the name sent
    // by the other side must not replace.
    named->remoteUsers[0].contactId = qor::string("42");
    named->remoteUsers[0].contactSource = qor::string("ab");
    change(named, address("sip", "Bobby", "bob", "example.com"));
    EXPECT_EQ(text(named->remoteUsers[0].displayName), "Robert") << "the contact's name stays";

    const EventPointer<CallEvent> streamless = bobsCall(Direction::incoming);
    // An empty key names no stream; the remote user still has to get the name.
    streamless->streamKey = qor::string();
    change(streamless, address("sip", "Bobby", "bob", "example.com"));
    EXPECT_EQ(text(streamless->remoteUsers[0].displayName), "Bobby") << "no stream to update";
}

TEST_F(RemotePartyChange, TheCallHandsItsRemoteIdentityToItsEvent)
{
    siphone_test::Phone phone;
    qor::auto_ptr<siphone_test::SipCall> incoming = phone.incoming();
    ASSERT_TRUE(incoming);
    // The event starts with the address of a queue, while the phone's call comes from bob, so the
    // update has something to replace.
    const EventPointer<CallEvent> event =
        CallEvent::create("", StreamParty::fromSipAddress(address("sip", "", "queue", "example.com"), {}));
    event->direction = Direction::incoming;
    // The call takes over `incoming`, which is empty from here on, but shares the event, so
    // changes made through the call show in `event`.
    Call::Sip call(std::move(incoming), event, engine.context.history);
    ASSERT_NE(call.remoteIdentity(), nullptr);
    Call::updateRemoteParty(call);
    EXPECT_EQ(text(event->remoteUsers[0].transportUri), "sip:bob@example.com");

    // This call refers to the same event but has no remote identity yet. The update has to accept
    // the null and leave bob's address alone.
    Call::SipDelayed waiting(event, nullptr, {}, this);
    EXPECT_EQ(waiting.remoteIdentity(), nullptr);
    Call::updateRemoteParty(waiting);
    EXPECT_EQ(text(event->remoteUsers[0].transportUri), "sip:bob@example.com") << "no identity, no change";
}

TEST(CallEvents, CustomHeadersBecomeOneElementPerTextValue)
{
    // Event::create() returns the base type; the conversion relies on the type `call` producing a
    // CallEvent.
    EventPointer<CallEvent> event(Event::create(EventType::call));
    qor::json::value headers;
    // "7" is quoted and therefore a text, so it is kept, while the bare 42 is dropped and not
    // converted. "X-Agent" comes last here but first in the result.
    ASSERT_TRUE(headers.parse("{\"X-Number\":42,\"X-Queue\":\"sales\",\"X-Agent\":\"7\"}"));
    event->properties["customHeaders"] = headers;
    const qor::xml::trees elements = CallEvent::customHeaders(event);
    ASSERT_EQ(elements.size(), 2) << "the number is left out";
    EXPECT_EQ(text(elements[0].name), "X-Agent") << "in the dictionary's order";
    EXPECT_EQ(text(elements[0].text), "7");
    EXPECT_EQ(text(elements[1].name), "X-Queue");
    EXPECT_EQ(text(elements[1].text), "sales");
    // Neither a null event nor one without the property is an error: both give an empty list.
    EXPECT_TRUE(CallEvent::customHeaders({}).empty());
    EXPECT_TRUE(CallEvent::customHeaders(EventPointer<CallEvent>(Event::create(EventType::call))).empty());
}

TEST(CallEvents, TheCallResultConditionIsAddedOnceAtItsSortedPlace)
{
    // Reads the condition at position `at` without checking it, so the number of conditions is
    // asserted before the first use.
    const auto values = [](const EventFilter& filter, int32_t at) {
        std::vector<std::string> out;
        for (const qor::string& value : filter.withAttributes[at].values)
            out.push_back(text(value));
        return out;
    };
    EventFilter missed;
    // The mask is stored as the decimal value of each set bit, not as the bit's position: 2 is bit
    // 1 and becomes "2".
    missed.addCallResults(2);
    ASSERT_EQ(missed.withAttributes.size(), 1);
    EXPECT_EQ(text(missed.withAttributes[0].key), "callResult");
    EXPECT_EQ(values(missed, 0), std::vector<std::string>{"2"});
    // The second mask is dropped and not merged: 64 does not join the values.
    missed.addCallResults(64);
    EXPECT_EQ(values(missed, 0), std::vector<std::string>{"2"}) << "only the first mask counts";

    EventFilter none;
    // A mask without a usable bit adds no condition at all, where an empty one would remain as a
    // filter. 1u << 12 is 4096, just above the highest bit, 2048.
    none.addCallResults(0);
    none.addCallResults(1u << 12);
    EXPECT_TRUE(none.withAttributes.empty()) << "no bit from 1 to 2048";

    EventFilter sorted;
    sorted.withAttributes.push_back({qor::string("answered"), {}});
    sorted.withAttributes.push_back({qor::string("duration"), {}});
    // "callResult" sorts between "answered" and "duration" and so lands at position 1. The four
    // bits are ordered by character: "1024" precedes "128" because 0 is less than 2, and "2"
    // precedes "2048" as its prefix.
    sorted.addCallResults(2048 | 1024 | 128 | 2);
    ASSERT_EQ(sorted.withAttributes.size(), 3);
    EXPECT_EQ(text(sorted.withAttributes[1].key), "callResult");
    EXPECT_EQ(values(sorted, 1), (std::vector<std::string>{"1024", "128", "2", "2048"})) << "sorted as texts";
}
} // namespace
