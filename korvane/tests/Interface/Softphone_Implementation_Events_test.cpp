// The events sub-interface over the test engine and its history database: posting call and message events, each
// refusal's result and what the event kept, the contacts completing the recipients, resending failed messages, the
// progress handles, the incoming calls reported after the call handler's decision, the incoming messages, the
// typing states, the history's changes and what the sub-interface leaves behind when it goes.
#include "Interface_TestEngine.h"

#include "EventHistory/EventHistory_ContactMatcher.h"
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "Interface/Softphone_Implementation.h"
#include "Messaging/Messaging_Incoming.h"
#include "Messaging/Messaging_Outgoing.h"
#include "core/qor_time.h"
#include "text/qor_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Call::test::chars;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventPointer;
using Softphone::EventHistory::EventStream;
using Softphone::EventHistory::EventType;
using Softphone::EventHistory::RemoteUser;
using Softphone::EventHistory::StreamParty;
using Softphone::EventHistory::StreamPointer;
using Softphone::test::Journal;
using Softphone::test::SdkEngine;
using Softphone::test::text;
using view = qor::array_const_ref<char>;

const char* const bob = "sip:bob@example.com";
const char* const carol = "sip:carol@example.com";

// The transport URI stays empty unless given, which lets a test see whether posting fills it in.
RemoteUser user(const std::string& generic, const std::string& transport = "")
{
    RemoteUser out;
    out.genericUri = qor::string(chars(generic));
    out.transportUri = qor::string(chars(transport));
    return out;
}

// A new event of the kind for the account, with the users and the stream key.
EventPointer<Event> event(EventType type, std::vector<RemoteUser> users, const std::string& streamKey = "",
                          const char* account = "a1")
{
    EventPointer<Event> made = Event::create(type);
    for (RemoteUser& each : users)
        made->addRemoteUser(std::move(each));
    made->streamKey = qor::string(chars(streamKey));
    // An empty account name asks the post to fall back on the active account; the default "a1"
    // avoids that path.
    made->accountId = qor::string(account);
    return made;
}

// The conversation with the party alone, stored.
std::string singleStream(const char* address, const char* name)
{
    // Only the key's text leaves this function. The stream reference is a temporary that ends with
    // the return statement, so the helper does not disturb the live stream counts that the post
    // test compares.
    StreamParty party;
    party.genericUri = address;
    party.currentTransportUri = address;
    party.displayName = name;
    return text(EventStream::getForParty(party, true)->streamKey());
}

std::string carolsStream()
{
    // The name "Carol" is stored with the party, and a post without users is expected to copy it
    // into the event.
    return singleStream(carol, "Carol");
}

std::string groupStream()
{
    // The stream gets no party here, so its key belongs to no single person and can take messages
    // with several users.
    return text(EventStream::createGenerated()->streamKey());
}

std::string usersText(const Event& posted)
{
    std::string out;
    for (const RemoteUser& each : posted.remoteUsers)
        out += (out.empty() ? "" : "; ") + text(each.genericUri) + " > " + text(each.transportUri) + " '" +
               text(each.displayName) + "' " + text(each.contactId) + "/" + text(each.contactSource) + "/" +
               text(each.contactLabel);
    return out;
}

// The stream of the key as the database has it; none when it holds no such stream.
bool storedStream(SdkEngine& sdk, const std::string& key)
{
    // Asks the database through the sub-interface instead of the streams in memory, so a true
    // result means the stream was really stored. A failed query also gives false.
    Softphone::EventHistory::StreamQueryResult result;
    Softphone::EventHistory::StreamFilter filter;
    filter.streamKeys.push_back(qor::string(chars(key)));
    return sdk.root->events->queryStreams(result, filter, {}) && result.totalCount == 1;
}

// Each row builds an event, posts it and compares the result, the text the call handler journalled
// and the state left in the event. The rows share an engine, so a row that changes engine state
// has to restore it in its check.
TEST(SoftphoneImplementationEvents, EachPostIsCheckedCompletedAndHandedOverOrRefusedWithItsResult)
{
    // One row of the table. The flag picks which of the two engines, with or without the calls'
    // stream, the row runs on.
    struct Case
    {
        const char* name;
        bool legacyStream;
        // Receives the engine so that a row can change its settings or the handler's answer just
        // before the post.
        std::function<EventPointer<Event>(SdkEngine&)> make;
        int32_t expected;
        // What the handler is expected to journal: the event's kind, then medium=action pairs. An
        // empty medium, as in "call =callThrough", marks an action that is not tied to one medium.
        // An empty journal means the post was refused before the handler was asked.
        Journal handed;
        // What the event kept, and what the engine is left with.
        std::function<void(SdkEngine&, const EventPointer<Event>&)> check;
    };
    using namespace Softphone::PostResult;
    // For rows where the result and the journal already say enough.
    const auto nothing = [](SdkEngine&, const EventPointer<Event>&) {};
    const std::vector<Case> cases = {
        {"no event", true, [](SdkEngine&) { return EventPointer<Event>(); }, UnpostableType, {}, nothing},
        {"a stored event, before the account is looked at",
         true,
         [](SdkEngine&) {
             // The account "nobody" would be refused with NoAccount on its own. Getting UsedEvent
             // instead shows that the stored state is tested first.
             EventPointer<Event> made = event(EventType::message, {user(bob)}, singleStream(bob, "Bob"), "nobody");
             made->store();
             return made;
         },
         UsedEvent,
         {},
         [](SdkEngine&, const EventPointer<Event>& posted) {
             // The direction is still untouched, so this refusal comes before the post writes it.
             EXPECT_EQ(posted->direction, Softphone::EventHistory::Direction::unspecified);
         }},
        {"no account and no active one",
         true,
         [](SdkEngine& sdk) {
             // Clears the setting for the whole engine. The check below sets "a1" again, and the
             // next row relies on that to find an active account.
             sdk.engine.settings().setActiveAccount({});
             return event(EventType::message, {user(bob)}, "", "");
         },
         NoAccount,
         {},
         [](SdkEngine& sdk, const EventPointer<Event>& posted) {
             // A refused post leaves the account empty instead of writing a half-made choice.
             EXPECT_EQ(text(posted->accountId), "");
             sdk.engine.settings().setActiveAccount("a1");
         }},
        {"no account: the active one",
         true,
         [](SdkEngine&) { return event(EventType::message, {user(bob)}, "", ""); },
         Success,
         {"message =autoCall"},
         [](SdkEngine&, const EventPointer<Event>& posted) {
             // From here on the row lists what a successful post completes: the account and its
             // title, the direction, the time, the stream key and the transport URI.
             EXPECT_EQ(text(posted->accountId), "a1");
             EXPECT_EQ(text(posted->attributes.text("accountName")), "Alice");
             EXPECT_EQ(posted->direction, Softphone::EventHistory::Direction::outgoing);
             // The stamp is taken during the post, so the comparison allows ten seconds for a slow
             // run.
             EXPECT_NEAR(posted->timestamp, qor::time::absolute_time::now(), 10);
             EXPECT_EQ(text(posted->streamKey), std::string("single:") + bob);
             // No contact matcher is set on this engine, so the name and contact fields stay empty
             // while the transport URI is copied from the generic one.
             EXPECT_EQ(usersText(*posted), std::string(bob) + " > " + bob + " '' //");
         }},
        {"an unknown account",
         true,
         [](SdkEngine&) { return event(EventType::message, {user(bob)}, "", "nobody"); },
         NoAccount,
         {},
         [](SdkEngine&, const EventPointer<Event>& posted) {
             // An account that is named but unknown is refused; it does not fall back on the
             // active one.
             EXPECT_EQ(posted->direction, Softphone::EventHistory::Direction::unspecified);
         }},
        {"a call to two users goes to the calls' stream, then is one call too many",
         true,
         [](SdkEngine&) {
             // Neither user names a single conversation, so the post chooses the shared calls'
             // stream first and counts the recipients later.
             return event(EventType::call, {user(bob), user(carol)});
         },
         TooManyRecipients,
         {},
         [](SdkEngine&, const EventPointer<Event>& posted) {
             // The key and the transport URIs are filled in although the post fails, which shows
             // that the recipient count is checked after both steps.
             EXPECT_EQ(text(posted->streamKey), "legacy:calls");
             EXPECT_EQ(usersText(*posted),
                       std::string(bob) + " > " + bob + " '' //; " + carol + " > " + carol + " '' //");
         }},
        {"a call to two users without the calls' stream",
         false,
         [](SdkEngine&) {
             // The same two users on the engine without the shared stream: no stream can be
             // chosen, so the result is NoStream and the recipient count is never reported.
             return event(EventType::call, {user(bob), user(carol)});
         },
         NoStream,
         {},
         [](SdkEngine&, const EventPointer<Event>& posted) { EXPECT_EQ(text(posted->streamKey), ""); }},
        {"a message without users or stream",
         true,
         [](SdkEngine&) { return event(EventType::message, {}); },
         NoRecipient,
         {},
         nothing},
        {"a key that names no stream",
         true,
         [](SdkEngine&) { return event(EventType::message, {user(bob)}, "single:sip:nobody@example.com"); },
         InvalidStream,
         {},
         nothing},
        {"the parties of the key's stream become the users",
         true,
         [](SdkEngine&) { return event(EventType::message, {}, carolsStream()); },
         Success,
         {"message =autoCall"},
         [](SdkEngine&, const EventPointer<Event>& posted) {
             // The event had no users. Address and name both come from the party stored with the
             // stream, and the transport URI is the party's current one.
             EXPECT_EQ(usersText(*posted), std::string(carol) + " > " + carol + " 'Carol' //");
         }},
        {"an empty generic URI",
         true,
         [](SdkEngine&) {
             // One bad entry refuses the whole post, even though the first user is valid. The
             // group stream keeps the mismatch with a single stream's party out of the test.
             return event(EventType::message, {user(bob), user("")}, groupStream());
         },
         InvalidRecipient,
         {},
         nothing},
        {"an empty generic URI with a transport URI",
         true,
         [](SdkEngine&) { return event(EventType::message, {user("", bob)}, groupStream()); },
         InvalidRecipient,
         {},
         nothing},
        {"another party's single stream",
         true,
         [](SdkEngine&) { return event(EventType::message, {user(bob)}, carolsStream()); },
         WrongStream,
         {},
         nothing},
        {"a call into a group stream, calls kept apart",
         false,
         [](SdkEngine&) { return event(EventType::call, {user(bob)}, groupStream()); },
         WrongStream,
         {},
         nothing},
        {"a call into its party's stream, calls kept apart",
         false,
         [](SdkEngine&) { return event(EventType::call, {user(bob)}); },
         Success,
         {"call =autoCall"},
         [](SdkEngine&, const EventPointer<Event>& posted) {
             // With the calls' stream off, a call to one user goes to that user's own
             // conversation, the same key a message would get.
             EXPECT_EQ(text(posted->streamKey), std::string("single:") + bob);
         }},
        {"an account that cannot carry calls",
         true,
         [](SdkEngine&) { return event(EventType::call, {user(bob)}, "", "a2"); },
         UnsupportedByAccount,
         {},
         nothing},
        {"an account without messaging: the stream made on the way stays, released",
         true,
         [](SdkEngine&) { return event(EventType::message, {user(carol)}, "", "a2"); },
         UnsupportedByAccount,
         {},
         [](SdkEngine& sdk, const EventPointer<Event>& posted) {
             // The stream is created before the account's abilities are checked. The refusal does
             // not undo it: the key stays in the event and the stream stays in the database, while
             // the reference in memory is released.
             EXPECT_EQ(text(posted->streamKey), std::string("single:") + carol);
             EXPECT_TRUE(storedStream(sdk, text(posted->streamKey)));
         }},
        {"a call the handler refuses",
         true,
         [](SdkEngine& sdk) {
             // Makes the handler answer no after it has been asked, so the journal still shows the
             // call. The check sets the answer back to true for the later rows.
             sdk.handler->answer = false;
             return event(EventType::call, {user(bob)});
         },
         ProcessingFailed,
         {"call =autoCall"},
         [](SdkEngine& sdk, const EventPointer<Event>&) { sdk.handler->answer = true; }},
        {"an empty dial-action dictionary sends a text",
         true,
         [](SdkEngine&) {
             EventPointer<Event> made = event(EventType::message, {user(bob)});
             // Asking for the entry as a dictionary creates an empty one. That differs from no
             // entry at all: the empty dictionary gives "msg=text", a missing entry gives
             // "=autoCall".
             made->properties["dialAction"].as_dict();
             return made;
         },
         Success,
         {"message msg=text"},
         nothing},
        {"a message without dial action: the automatic call, the entry left null",
         true,
         [](SdkEngine&) { return event(EventType::message, {user(bob)}); },
         Success,
         {"message =autoCall"},
         [](SdkEngine&, const EventPointer<Event>& posted) {
             // Looks the entry up through find so that a missing entry shows as a null pointer.
             // The post is expected to leave an entry of the null kind, which is different from
             // leaving none.
             const qor::json::value* kept = posted->properties.find("dialAction");
             ASSERT_NE(kept, nullptr);
             EXPECT_EQ(kept->kind(), qor::json::value_kind::null);
         }},
        {"a dial-action dictionary by medium, a value that is no text empty",
         true,
         [](SdkEngine&) {
             EventPointer<Event> made = event(EventType::message, {user(bob)});
             qor::json::dict& actions = made->properties["dialAction"].as_dict();
             actions["call"] = "gsmCall";
             // A number where text is expected. The medium stays in the list with an empty action,
             // so the handler sees "msg=" and not "5".
             actions["msg"].as_int64() = 5;
             return made;
         },
         Success,
         {"message call=gsmCall,msg="},
         nothing},
        {"one dial action for every account",
         true,
         [](SdkEngine&) {
             EventPointer<Event> made = event(EventType::call, {user("123")});
             // Plain text instead of a dictionary applies to every medium, so the handler sees it
             // under an empty medium name. The user "123" also shows that a bare number passes as
             // a generic URI.
             made->properties["dialAction"] = "callThrough";
             return made;
         },
         Success,
         {"call =callThrough"},
         [](SdkEngine&, const EventPointer<Event>& posted) { EXPECT_EQ(usersText(*posted), "123 > 123 '' //"); }},
        {"a file transfer",
         true,
         [](SdkEngine&) { return event(EventType::fileTransfer, {user(bob)}); },
         UnpostableType,
         {},
         nothing},
    };
    // One engine for each setting of the calls' stream. Rows of the same setting run one after
    // another in table order, so streams and events stored by earlier rows are still there.
    for (const bool legacyStream : {true, false}) {
        SdkEngine sdk(legacyStream);
        // The first account can carry calls and messages. The second is not ready for calls and is
        // left without messaging, so it serves both UnsupportedByAccount rows.
        sdk.addAccount("a1", {{"title", "Alice"}}).messaging = true;
        sdk.addAccount("a2").ready = false;
        for (const Case& c : cases) {
            if (c.legacyStream != legacyStream)
                continue;
            SCOPED_TRACE(c.name);
            // The handler is shared by the rows, so its journal must start empty for each one.
            sdk.handler->journal.clear();
            // Counted before the event is made, so that a reference kept by the row's own helpers
            // would show up as well as one kept by the post.
            const int32_t liveStreams = EventStream::liveCount();
            const EventPointer<Event> made = c.make(sdk);
            const int32_t result = sdk.root->events->post(made);
            // Compares the names rather than the numbers, so a failure prints something readable.
            EXPECT_EQ(text(Softphone::postResultName(result)), text(Softphone::postResultName(c.expected)));
            EXPECT_EQ(sdk.handler->journal, c.handed);
            if (!c.handed.empty()) {
                ASSERT_FALSE(sdk.handler->handed.empty());
                // The handler must receive the same object and not a copy, because later changes
                // to the event have to reach the caller's pointer.
                EXPECT_EQ(sdk.handler->handed.back(), made) << "the event itself";
            }
            c.check(sdk, made);
            EXPECT_EQ(EventStream::liveCount(), liveStreams) << "the stream taken on the way is released";
        }
        // The handler keeps references to the events it was handed. They are let go here, while
        // the engine they were posted through still exists.
        sdk.handler->handed.clear();
    }
}

TEST(SoftphoneImplementationEvents, EveryResultHasItsNameAndOthersNone)
{
    EXPECT_EQ(text(Softphone::postResultName(0)), "Success");
    EXPECT_EQ(text(Softphone::postResultName(1)), "NoNetwork");
    EXPECT_EQ(text(Softphone::postResultName(1500)), "AccountOverride");
    EXPECT_EQ(text(Softphone::postResultName(2002)), "UnsupportedFeature");
    EXPECT_EQ(text(Softphone::postResultName(2004)), "InvalidRecipient");
    // The probes sit below zero, between the groups of codes and just past 2004, so a lookup that
    // reads beyond its table would be noticed here.
    for (const int32_t outside : {-1, 2, 999, 1006, 2005})
        EXPECT_EQ(text(Softphone::postResultName(outside)), "!!!") << outside;
}

// Every party is one of the user's contacts.
class EveryoneKnown final : public Softphone::EventHistory::ContactMatcher
{
protected:
    // Fills all four contact fields and reports a match for whichever party it is given. What
    // reaches the event is then decided by the post and not by the matcher.
    bool matchContacts(StreamParty& party, view, bool) override
    {
        party.displayName = "Bob Smith";
        party.contactId = "c7";
        party.contactSource = "ab";
        party.contactLabel = "mobile";
        return true;
    }
};

// Three users with the same address differ in what they already carry: nothing, a name with a
// contact id, or a transport URI.
TEST(SoftphoneImplementationEvents, TheContactsCompleteOnlyWhatAUserLacks)
{
    SdkEngine sdk;
    sdk.addAccount("a1").messaging = true;
    // The context takes ownership of the matcher, and it must be in place before the post.
    sdk.engine.context.setContactMatcher(qor::auto_ptr<Softphone::EventHistory::ContactMatcher>(new EveryoneKnown));
    RemoteUser named = user(bob);
    named.displayName = "Bobby";
    // Source and label stay empty on purpose. They must not be filled from the matched contact
    // "c7", since they would then describe another contact than "c1".
    named.contactId = "c1";
    const EventPointer<Event> posted =
        event(EventType::message, {user(bob), std::move(named), user(bob, "sip:bob@elsewhere.net")}, groupStream());
    ASSERT_EQ(sdk.root->events->post(posted), Softphone::PostResult::Success);
    // The first user gets everything. The second keeps "Bobby" and "c1" and gains only the
    // transport URI "bob". The third came with its own transport URI, so neither that nor any
    // contact field is changed.
    EXPECT_EQ(usersText(*posted), std::string(bob) + " > bob 'Bob Smith' c7/ab/mobile; " + bob +
                                      " > bob 'Bobby' c1//; " + bob + " > sip:bob@elsewhere.net '' //")
        << "the matcher gives the account's own domain's user part as the address to dial";
}

// The refused rows each break one condition: an event, a stored one, outgoing, a message, and
// failed. The others in the same row hold, so each condition is tested alone.
TEST(SoftphoneImplementationEvents, OnlyAStoredOutgoingMessageThatFailedIsSentAgainAndStored)
{
    using Softphone::EventHistory::Direction;
    using Softphone::EventHistory::MessageResult;
    // A stored message of the direction and result, changed since.
    const auto stored = [](EventType type, Direction direction, MessageResult result) {
        EventPointer<Event> made = event(type, {user(bob)}, singleStream(bob, "Bob"));
        made->direction = direction;
        made->setMessageResult(result);
        // Stored first and changed afterwards. The event counts as stored, which a resend needs,
        // and also has unsaved changes, so the test can tell whether the resend stored it again.
        made->store();
        made->attributes.setText("note", "changed");
        made->markModified();
        return made;
    };
    struct Case
    {
        const char* name;
        std::function<EventPointer<Event>()> make;
        bool expected;
        Journal handed;
    };
    const std::vector<Case> cases = {
        {"no event", [] { return EventPointer<Event>(); }, false, {}},
        {"a new message",
         [] {
             // Outgoing and failed like a message that may be resent, but never stored, so the
             // missing storage alone causes the refusal.
             EventPointer<Event> made = event(EventType::message, {user(bob)});
             made->direction = Direction::outgoing;
             made->setMessageResult(MessageResult::failed);
             return made;
         },
         false,
         {}},
        {"an incoming message",
         [&] { return stored(EventType::message, Direction::incoming, MessageResult::failed); },
         false,
         {}},
        {"a call", [&] { return stored(EventType::call, Direction::outgoing, MessageResult::failed); }, false, {}},
        {"a message that went out",
         [&] { return stored(EventType::message, Direction::outgoing, MessageResult::sent); },
         false,
         {}},
        {"a failed message",
         [&] { return stored(EventType::message, Direction::outgoing, MessageResult::failed); },
         true,
         {"message msg=text"}},
        {"a failed message with its dial action",
         [&] {
             EventPointer<Event> made = stored(EventType::message, Direction::outgoing, MessageResult::failed);
             // A plain text action lands under the message medium here, giving "msg=sms". A first
             // post of a plain text action hands it over under an empty medium instead.
             made->properties["dialAction"] = "sms";
             return made;
         },
         true,
         {"message msg=sms"}},
    };
    // Created after the table, which is fine because the rows only hold functions. The events are
    // made in the loop below, when the engine and its database exist.
    SdkEngine sdk;
    sdk.addAccount("a1").messaging = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sdk.handler->journal.clear();
        const EventPointer<Event> made = c.make();
        EXPECT_EQ(sdk.root->events->resend(made), c.expected);
        EXPECT_EQ(sdk.handler->journal, c.handed);
        if (c.expected) {
            // The helper left the event modified, so a clean state can only come from the resend
            // having stored it.
            EXPECT_FALSE(made->hasUnsavedChanges()) << "stored";
        }
    }

    sdk.handler->journal.clear();
    // The handler is asked and says no. The message appears in its journal, yet the resend as a
    // whole returns false.
    sdk.handler->answer = false;
    const EventPointer<Event> refused = stored(EventType::message, Direction::outgoing, MessageResult::failed);
    EXPECT_FALSE(sdk.root->events->resend(refused));
    EXPECT_EQ(sdk.handler->journal, Journal{"message msg=text"});
    sdk.handler->handed.clear();
}

// Registering returns a handle that owns the entry: destroying the handle removes that listener
// and no other.
TEST(SoftphoneImplementationEvents, EachProgressHandleHoldsItsOwnEntryUntilItGoes)
{
    SdkEngine sdk;
    Journal heard;
    // Each listener writes its name and the transferred count, so the journal shows who heard a
    // report and in which order. It refers to the local journal, which therefore has to outlive
    // the entries.
    const auto listener = [&heard](const char* name) {
        return Softphone::Instance::Events::ProgressCallback([&heard, name](const Event::AttachmentProgressInfo& info) {
            heard.push_back(std::string(name) + " " + std::to_string(info.transferred));
        });
    };
    qor::auto_ptr<qor::handle> first = sdk.root->events->addContentUploadProgressCallback(listener("first"));
    qor::auto_ptr<qor::handle> second = sdk.root->events->addContentUploadProgressCallback(listener("second"));
    const qor::auto_ptr<qor::handle> download =
        sdk.root->events->addContentDownloadProgressCallback(listener("download"));
    Event::AttachmentProgressInfo info;
    info.transferred = 10;
    sdk.agents.uploadProgress(info);
    EXPECT_EQ(heard, (Journal{"first 10", "second 10"}));

    heard.clear();
    // Assigning an empty handle destroys the old one and removes its entry while the second upload
    // listener stays registered.
    first = {};
    info.transferred = 20;
    sdk.agents.uploadProgress(info);
    // Upload and download listeners are kept apart: the download listener has not heard any of the
    // upload reports before this one.
    sdk.agents.downloadProgress(info);
    EXPECT_EQ(heard, (Journal{"second 20", "download 20"}));

    heard.clear();
    // The root goes before the handle. Destroying the handle afterwards must still remove the
    // entry, so the handle may not depend on the root being alive.
    sdk.root = {};
    second = {};
    sdk.agents.uploadProgress(info);
    EXPECT_EQ(heard, Journal{}) << "a handle that outlives the root still lets its entry go";
}

// An agent whose next incoming call is the test's.
class RingingAgent final : public Call::test::CallingAgent
{
public:
    using CallingAgent::CallingAgent;
    // Gives the call away, so one prepared call serves one incoming report.
    qor::auto_ptr<Call::Base> readIncomingCall() override { return std::move(next); }
    qor::auto_ptr<Call::Base> next;
};

// Follows an incoming call from the agent's report through the repository lookup and the handler's
// decision to the observer, with the decision given at once or later.
TEST(SoftphoneImplementationEvents, AnIncomingCallIsReportedWithTheHandlersDecision)
{
    struct Case
    {
        const char* name;
        // The call is the repository's; the decision comes at once when given.
        bool known;
        // With no value the handler keeps a pending callback instead of answering, and the test
        // calls it after the observer has been changed.
        std::optional<bool> decision;
        // While the decision waits, the observer is replaced ("second") or unregistered ("none").
        std::string meanwhile;
        Journal handled;
        // What the observers write, including their own deletion when they are replaced or
        // unregistered.
        Journal reported;
    };
    const std::vector<Case> cases = {
        {"a call the repository does not hold", false, true, "", {}, {}},
        {"notify the user",
         true,
         true,
         "",
         {"incoming sip:carol@example.com"},
         {"observer onNewEvent sip:carol@example.com notifyUser 1"}},
        {"do not notify the user",
         true,
         false,
         "",
         {"incoming sip:carol@example.com"},
         {"observer onNewEvent sip:carol@example.com notifyUser 0"}},
        {"a later decision reaches the observer registered by then",
         true,
         std::nullopt,
         "second",
         {"incoming sip:carol@example.com"},
         {"observer deleted", "second onNewEvent sip:carol@example.com notifyUser 1"}},
        {"a later decision without an observer",
         true,
         std::nullopt,
         "none",
         {"incoming sip:carol@example.com"},
         {"observer deleted"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SdkEngine sdk;
        auto agent = std::make_unique<RingingAgent>(sdk.engine, sdk.engine.account("a1"));
        // The agents hold a plain pointer while the unique pointer above owns the agent, so the
        // list has to be emptied before the agent is destroyed.
        sdk.agents.found.push_back(agent.get());
        const Call::CallEventPointer ringing(event(EventType::call, {user(carol)}));
        // Text as a marker. A handled call replaces it with a boolean, and a call unknown to the
        // repository must leave the text as it was.
        ringing->properties["notifyUser"] = "yes";
        // The plain pointer is kept for the repository entry below, while the next line gives
        // ownership to the agent.
        auto* call = new Call::test::IncomingTestCall(ringing, "a1");
        agent->next = qor::auto_ptr<Call::Base>(call);
        if (c.known)
            sdk.calls().byEvent.emplace_back(ringing.get(), call);
        sdk.handler->decision = c.decision;
        // Drops whatever the setup wrote, so the comparison sees this call's reports alone.
        sdk.journal.clear();
        // The report carries only the account. The call itself is then read from that account's
        // agent.
        sdk.agents.incomingCall(qor::string("a1"));
        // Replacing the observer while the decision is open deletes the first one. The late
        // decision must look up the current observer, not one remembered from the call's arrival.
        if (c.meanwhile == "second")
            sdk.root->setObserver(new Softphone::test::RecordingObserver(sdk.journal, "second"));
        else if (c.meanwhile == "none")
            sdk.root->setObserver(nullptr);
        // Set only when the row gave no decision. The callback then answers yes, which is why the
        // late report ends in "notifyUser 1".
        if (sdk.handler->pending)
            sdk.handler->pending(true);
        EXPECT_EQ(sdk.handler->journal, c.handled);
        EXPECT_EQ(sdk.journal, c.reported);
        const qor::json::value& notify = ringing->properties.get("notifyUser");
        // The property is written even when no observer is left to hear about the call, as in the
        // "none" row.
        if (c.known)
            EXPECT_EQ(notify.kind(), qor::json::value_kind::boolean) << "set whether reported or not";
        else
            EXPECT_EQ(text(notify.get_string()), "yes") << "untouched";
        // The order matters: first the repository's plain call pointers, then the root with its
        // registrations, then the agents' plain pointer, all before the agent itself is destroyed
        // at the end of the loop body.
        sdk.calls().byEvent.clear();
        sdk.root = {};
        sdk.agents.found.clear();
    }
}

// Carol's call, the agent's next incoming call, which the repository knows; the agents find the agent.
Call::CallEventPointer carolRings(SdkEngine& sdk, RingingAgent& agent)
{
    // Leaves plain pointers in the agents' list and in the repository, so each caller has to clear
    // both before its agent goes out of scope.
    sdk.agents.found.push_back(&agent);
    const Call::CallEventPointer ringing(event(EventType::call, {user(carol)}));
    auto* call = new Call::test::IncomingTestCall(ringing, "a1");
    agent.next = qor::auto_ptr<Call::Base>(call);
    sdk.calls().byEvent.emplace_back(ringing.get(), call);
    return ringing;
}

// Without an observer there is nobody to notify, so the handler is not asked and the event is left
// without a decision.
TEST(SoftphoneImplementationEvents, NoObserverAtTheCallsArrivalAsksNoDecision)
{
    SdkEngine sdk;
    sdk.root->setObserver(nullptr);
    auto agent = std::make_unique<RingingAgent>(sdk.engine, sdk.engine.account("a1"));
    const Call::CallEventPointer ringing = carolRings(sdk, *agent);
    sdk.agents.incomingCall(qor::string("a1"));
    EXPECT_EQ(sdk.handler->journal, Journal{});
    // The property is missing altogether, not false, so the event does not claim that somebody
    // decided against notifying.
    EXPECT_EQ(ringing->properties.find("notifyUser"), nullptr);
    sdk.calls().byEvent.clear();
    sdk.root = {};
    sdk.agents.found.clear();
}

// A newer root over the same context takes the incoming call, message and typing listeners; the older root's end
// leaves them.
TEST(SoftphoneImplementationEvents, AnOlderRootsEndLeavesTheNewerRootsListeners)
{
    SdkEngine sdk;
    auto agent = std::make_unique<RingingAgent>(sdk.engine, sdk.engine.account("a1"));
    carolRings(sdk, *agent);
    sdk.handler->decision = true;
    // Made while the older root is still the only one. Its typing reports must nevertheless reach
    // the newer root later on.
    const qor::auto_ptr<Registrator::AgentBase> typist = sdk.agents.newAgentForXml(sdk.engine.storeAccount("a2"));
    ASSERT_TRUE(typist);
    const EventPointer<Event> message = event(EventType::message, {user(carol)}, carolsStream());
    message->direction = Softphone::EventHistory::Direction::incoming;
    // Declared before the newer root because that root's observer writes into it and must not
    // outlive it.
    Journal heard;
    // Both roots share one context, where a listener is a single place that the later root takes
    // over. The second root has its own observer and journal.
    qor::auto_ptr<Softphone::Implementation> newer(new Softphone::Implementation(
        qor::auto_ptr<Softphone::Context::Instance>(new Softphone::Context::Instance(sdk.engine.context)), {}));
    newer->setObserver(new Softphone::test::RecordingObserver(heard, "newer"));
    // The older root ends after the newer one has registered. If its cleanup emptied the listeners
    // without checking whose they are, the three reports below would be lost.
    sdk.root = {};

    sdk.agents.incomingCall(qor::string("a1"));
    sdk.agents.incomingMessage(Softphone::Instance::Events::MessageEventPointer(message));
    Softphone::Messaging::InboundComposingInfo typing;
    typing.accountId = "a2";
    typist->notifications().onComposingInfo(typing);
    EXPECT_EQ(heard, (Journal{"newer onNewEvent sip:carol@example.com notifyUser 1",
                              "newer onNewEvent sip:carol@example.com", "newer onComposingInfo a2"}));
    sdk.calls().byEvent.clear();
    // The newer root goes while the agent is still listed, in the same order as in the other
    // incoming call tests.
    newer = {};
    sdk.agents.found.clear();
}

TEST(SoftphoneImplementationEvents, MessagesAndHistoryChangesAreReportedUntilTheRootGoes)
{
    SdkEngine sdk;
    const EventPointer<Event> message = event(EventType::message, {user(carol)}, carolsStream());
    message->direction = Softphone::EventHistory::Direction::incoming;
    sdk.journal.clear();
    // The message is reported as it arrives, before it has been stored. Messages need no decision
    // from the handler, so the line has no notifyUser part.
    sdk.agents.incomingMessage(Softphone::Instance::Events::MessageEventPointer(message));
    EXPECT_EQ(sdk.journal, Journal{"observer onNewEvent sip:carol@example.com"});

    sdk.journal.clear();
    message->store();
    // Changes in the history are delivered when the engine runs its queued work, so the journal is
    // read after this call.
    sdk.engine.run();
    EXPECT_EQ(sdk.journal, (Journal{"observer onBadgeCountChanged", "observer onEventsChanged 1 1"}))
        << "the unread message's badge, then the stored message and its stream";

    // Done before the journal is cleared, so that the deletion of the observer does not count as a
    // report.
    sdk.root = {};
    sdk.journal.clear();
    sdk.agents.incomingMessage(Softphone::Instance::Events::MessageEventPointer(message));
    // Changes and stores the message again, which would produce another history report if the
    // registration were still there.
    message->attributes.setText("note", "changed");
    message->markModified();
    message->store();
    sdk.engine.run();
    EXPECT_EQ(sdk.journal, Journal{}) << "every registration went with the events sub-interface";
}

// Typing states are collected from the incoming transports of the enabled accounts, while an
// outgoing state goes through the one account its request names.
TEST(SoftphoneImplementationEvents, TypingStatesGoOutThroughTheAccountAndComeInFromEveryAccount)
{
    SdkEngine sdk;
    Registrator::test::FakeMessagingFactory& messaging = *sdk.engine.context.messaging;
    // Set before the accounts are added, so that both agents have transports for the two
    // directions.
    messaging.incoming = messaging.outgoing = Registrator::test::FakeMessagingFactory::sip;
    Call::test::CallingAgent& first = sdk.addAccount("a1");
    Call::test::CallingAgent& second = sdk.addAccount("a2");
    EXPECT_TRUE(sdk.root->events->collectComposingInfos().empty());

    const StreamPointer conversation = EventStream::get(chars(carolsStream()));
    // Returns nothing because ASSERT_NE may only be used in a void function.
    const auto typing = [&conversation](Call::test::CallingAgent& agent, const char* account, const char* sender) {
        Softphone::Messaging::IncomingTransport::Base* incoming = agent.getIncomingMessagingTransport();
        ASSERT_NE(incoming, nullptr);
        // A callback that does nothing takes the place of the usual one. The states collected
        // below are therefore read from the transports and do not depend on reports.
        incoming->mComposingCallback = [](Softphone::Messaging::IncomingTransport::Base&,
                                          const Softphone::Messaging::InboundComposingInfo&) {};
        Softphone::Messaging::InboundComposingInfo info;
        info.stream = conversation;
        info.accountId = account;
        info.party.currentTransportUri = sender;
        incoming->onComposingIndication(std::move(info), 30);
    };
    // The second account hears typing first, so an answer in order of arrival could differ from
    // one in the settings' order.
    typing(second, "a2", carol);
    typing(first, "a1", bob);
    std::string senders;
    for (const Softphone::Messaging::InboundComposingInfo& info : sdk.root->events->collectComposingInfos())
        senders += text(info.accountId) + " " + text(info.party.currentTransportUri) + "; ";
    std::string inOrder;
    // The expected text is built from the settings themselves, so the test does not fix an order
    // of its own. An id other than "a1" is taken to be carol's, which holds as long as these two
    // accounts are the enabled ones.
    for (const int32_t index : sdk.engine.settings().getEnabledAccountIndexes()) {
        const std::string id = text(sdk.engine.settings().getAccountId(index));
        inOrder += id + " " + (id == "a1" ? bob : carol) + "; ";
    }
    EXPECT_EQ(senders, inOrder) << "accounts in the settings' order";

    Softphone::Messaging::ComposingRequest request;
    request.accountId = "a2";
    request.stream = conversation;
    request.active = true;
    sdk.root->events->updateStream(request);
    Softphone::Messaging::OutgoingTransport::Base* outgoing = second.getOutgoingMessagingTransport();
    ASSERT_NE(outgoing, nullptr);
    EXPECT_EQ(outgoing->composingTargets().size(), 1) << "carol is told";
    // The other account shares the conversation but was not named in the request, so it tells
    // nobody.
    EXPECT_EQ(first.getOutgoingMessagingTransport()->composingTargets().size(), 0);
    request.accountId = "nobody";
    // An unknown account is answered with false and is not replaced by the active one.
    EXPECT_FALSE(sdk.root->events->updateStream(request));
}

// Walks one message through the history: query, attachment, draft, renaming and deletion of the
// stream. The steps build on each other, so their order matters.
TEST(SoftphoneImplementationEvents, TheHistoryOperationsReachTheStorage)
{
    SdkEngine sdk;
    Softphone::Instance::Events& events = *sdk.root->events;
    const std::string key = carolsStream();
    const EventPointer<Event> message = event(EventType::message, {user(carol)}, key);
    Event::Attachment file = Event::Attachment::create(qor::mime::content_type());
    message->addAttachment(file);
    message->store();
    ASSERT_NE(message->eventId(), 0u);
    ASSERT_EQ(message->attachments.size(), 1);
    // Read from the message after storing, since the local copy was made before the message was
    // stored.
    const uint32_t attachment = uint32_t(message->attachments[0].id);

    Softphone::EventHistory::EventFilter byStream;
    byStream.streamKey = qor::string(chars(key));
    Softphone::EventHistory::EventQueryResult found;
    ASSERT_TRUE(events.queryEvents(found, byStream, {}));
    EXPECT_EQ(found.totalCount, 1u);
    // An unknown id shortens the answer instead of failing the whole request.
    EXPECT_EQ(events.eventsById({message->eventId(), 999}).size(), 1) << "the unknown id left out";

    events.removeAttachment(message, attachment);
    EXPECT_TRUE(message->attachments.empty());
    Softphone::EventHistory::EventQueryResult withAttachment;
    Softphone::EventHistory::EventFilter byAttachment = byStream;
    byAttachment.withAttachmentAttributes.push_back({qor::string("contentType"), {}});
    // The message in memory has already lost the attachment. Asking the database as well shows
    // that the removal did not stop at the object.
    ASSERT_TRUE(events.queryEvents(withAttachment, byAttachment, {}));
    EXPECT_EQ(withAttachment.totalCount, 0u) << "gone from the database too";

    const EventPointer<Event> draft = event(EventType::message, {user(carol)}, key);
    // The draft is not stored by the test; saving it through the sub-interface is what makes it
    // available to the fetch below.
    draft->attributes.setText("body", "half written");
    EXPECT_TRUE(events.saveDraft(draft));
    const qor::optional<qor::string> stream(qor::string(chars(key)));
    const EventPointer<Event> fetched = events.fetchDraft(stream);
    ASSERT_NE(fetched, nullptr);
    EXPECT_EQ(text(fetched->attributes.text("body")), "half written");
    EXPECT_TRUE(events.deleteDrafts(stream));
    // After the deletion the same stream gives a null event, so callers have to test the result of
    // a fetch.
    EXPECT_EQ(events.fetchDraft(stream), nullptr);

    // The events move into a stream that exists.
    const std::string target = singleStream(bob, "Bob");
    // The target already exists, so this is a merge: the events change streams and the old stream
    // disappears.
    EXPECT_TRUE(events.renameStreamKey(chars(key), chars(target)));
    EXPECT_FALSE(storedStream(sdk, key));
    byStream.streamKey = qor::string(chars(target));
    ASSERT_TRUE(events.queryEvents(found, byStream, {}));
    // The result object is used again from the first query, so this count shows that a query
    // replaces the earlier content.
    EXPECT_EQ(found.totalCount, 1u) << "the message moved";
    // Deletes the target, which by now holds the moved message, so a stream need not be empty to
    // be deleted.
    EXPECT_TRUE(events.deleteStream(chars(target)));
    EXPECT_FALSE(storedStream(sdk, target));

    EXPECT_FALSE(events.updateTransport(Softphone::Instance::Events::MessageEventPointer(message), attachment, true))
        << "no download agent";
    EXPECT_EQ(events.startTransportOperation(Softphone::Instance::Events::MessageEventPointer(message), attachment, {}),
              nullptr);
}
} // namespace
