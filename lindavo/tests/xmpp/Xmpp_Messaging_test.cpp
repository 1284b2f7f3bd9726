/*
 * These tests drive a scripted XMPP session on a hand-moved clock and check how outgoing messages
 * settle and what incoming stanzas turn into. A test sends a message or feeds server XML to the
 * session, advances the clock, then compares plain text records of what happened. Outgoing results
 * are logged through a state handler, incoming ones through a queue listener, and both handlers
 * install themselves again each time they run. Posted work and timers need the clock to be run or
 * advanced, so expectations on them come after that step.
 */
#include "Xmpp_TestAccount.h"
#include "qor_test_incidents.h"

#include "crypto/qor_random_uniform.h"
#include "xmpp/Xmpp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace
{
using Xmpp::OutgoingTextMessage;
using Xmpp::Test::ScriptedAccount;
using State = OutgoingTextMessage::State;

// The switch has no default, so a compiler can warn when an enumerator is added. A value outside
// the enum yields "bug", which matches no expected record and so fails the comparison.
std::string stateName(State::Enum state)
{
    switch (state) {
    case State::Sending:
        return "Sending";
    case State::Sent:
        return "Sent";
    case State::Failed:
        return "Failed";
    }
    return "bug";
}

// Puts the id in place of each '#', so "id='#'" with id "ab12cd34" becomes "id='ab12cd34'". The
// search resumes behind the inserted text, so a '#' inside the id itself could not cause an
// endless loop.
std::string replaced(std::string text, const std::string& id)
{
    for (size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at + id.size()))
        text.replace(at, 1, id);
    return text;
}

// The test plays the outgoing transport (it keeps each message and hears its changes, stamped with the clock's
// milliseconds since the message was made) and the account agent (it empties the received queue).
class XmppMessaging : public ::testing::Test
{
protected:
    // One sent message with its log. The handler set by arm() holds a reference to this object, so
    // it must stay at one address while the message lives.
    struct Outgoing
    {
        std::unique_ptr<OutgoingTextMessage> message;
        std::vector<std::string> changes;
        std::chrono::nanoseconds made{};
    };

    void SetUp() override { ASSERT_TRUE(s->login()); }
    // A new session in place of the current one, its messages gone with it.
    bool relogin()
    {
        // The messages were built on the account inside s, so they go before the session does. The
        // clock is not reset, which is why stamps are taken relative to each message's creation.
        outgoing.clear();
        popped.clear();
        s.reset();
        s.emplace(world);
        return s->login();
    }

    Outgoing& send(const char* to = "bob@localhost", const char* body = "hello")
    {
        qor::auto_ptr<Xmpp::TextMessage> content(new Xmpp::TextMessage);
        content->type = Xmpp::MessageType::Chat;
        content->peer = Xmpp::Jid::parse(to);
        content->body = body;
        // Adding at the end of a deque leaves references to its other elements valid. In a vector,
        // growth would move the entries and leave earlier handlers with a dangling reference.
        Outgoing& out = outgoing.emplace_back();
        out.made = world.clock.elapsed();
        out.message.reset(new OutgoingTextMessage(*s->account, std::move(content)));
        arm(out);
        return out;
    }
    // Records a change as milliseconds and state name, such as "300 Sent", then sets a new
    // handler. Because of that a second change would be logged too, and a test expecting a single
    // outcome would fail.
    void arm(Outgoing& out)
    {
        out.message->stateChanged.set(qor::make_fun_message(
            QOR_LOCATION, qor::callback<void()>([this, &out] {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(world.clock.elapsed() - out.made);
                out.changes.push_back(std::to_string(ms.count()) + " " + stateName(out.message->state()));
                arm(out);
            })));
    }
    void advance(int milliseconds) { world.clock.advance(std::chrono::milliseconds(milliseconds)); }
    // Pops one message per notification, re-arming after each, as the account agent does.
    void consume()
    {
        s->account->mMessaging.setMessageListener(qor::make_fun_message(
            QOR_LOCATION, qor::callback<void()>([this] {
                ++notifications;
                // The result is used without a null check, so this relies on a notification coming
                // only while a message is queued.
                qor::auto_ptr<Xmpp::TextMessage> m = s->account->mMessaging.popMessage();
                popped.push_back(qor_test::std_text(Xmpp::messageTypeName(m->type)) + " " +
                                 qor_test::std_text(m->peer.full()) + " " + qor_test::std_text(m->body));
                consume();
            })));
    }

    // Members are destroyed in reverse order, so the order here matters: the messages in outgoing
    // go before the session they use, and the session goes before the world it was built on.
    qor_test::sip::scripted_world world;
    // Optional so that relogin() can destroy the session and build another in the same place.
    std::optional<ScriptedAccount> s{std::in_place, world};
    std::deque<Outgoing> outgoing;
    // Not reset by relogin(). The count is still right where it is read, since each test gets its
    // own fixture.
    int notifications = 0;
    std::vector<std::string> popped;
};

TEST_F(XmppMessaging, OutgoingStanzaForABareRecipient)
{
    Outgoing& m = send();
    const std::string id = qor_test::std_text(m.message->id());
    ASSERT_EQ(id.size(), 8u);
    // Body, then the receipt request; no subject or thread when they are empty.
    EXPECT_EQ(s->take(), "<message\n  id=\"" + id +
                             "\"\n  to=\"bob@localhost\"\n  from=\"alice@localhost/Tessaron\"\n  type=\"chat\">\n"
                             "    <body>hello</body>\n    <request xmlns=\"urn:xmpp:receipts\"/>\n</message>\n");
}

struct OutcomeRow
{
    const char* what;
    // Milliseconds between sending the message and the event.
    int at;
    // "#" stands for the message's id; "<stream-error>" ends the session, "<unregister>" unregisters.
    std::string event;
    // Expected log of the message, in the form arm() writes, and below it the expected records of
    // consume().
    std::vector<std::string> changes;
    std::vector<std::string> queued;
};

TEST_F(XmppMessaging, OutcomesOfASentMessage)
{
    // It repeats the original body, which is the text that ends up in the queued notice when the
    // error comes too late to decide the message.
    const std::string error = "<message type='error' id='#' from='bob@localhost'><body>hello</body>"
                              "<error type='cancel'><service-unavailable "
                              "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></message>";
    // A message still open after 2000 ms counts as Sent. Before that, a receipt or error decides
    // it only if both id and sender fit: the recipient, with or without a resource, or for errors
    // also the recipient's server. An error that decides nothing is queued as an incoming message
    // instead. For example, the error at 2500 ms finds the message already Sent at 2000, so the
    // log stays "2000 Sent" and the notice goes to the queue.
    const std::vector<OutcomeRow> rows = {
        {"no answer", 0, "", {"2000 Sent"}, {}},
        {"a receipt at 300 ms",
         300,
         "<message id='#' from='bob@localhost/x'><received xmlns='urn:xmpp:receipts'/></message>",
         {"300 Sent"},
         {}},
        {"a receipt for another id",
         300,
         "<message id='other' from='bob@localhost/x'><received xmlns='urn:xmpp:receipts'/></message>",
         {"2000 Sent"},
         {}},
        {"an error within two seconds", 500, error, {"500 Failed"}, {}},
        {"an error of the recipient's server",
         500,
         "<message type='error' id='#' from='localhost'><error type='cancel'/></message>",
         {"500 Failed"},
         {}},
        // Whoever guessed the id does not decide the message.
        {"a receipt from another sender",
         300,
         "<message id='#' from='mallory@localhost/x'><received xmlns='urn:xmpp:receipts'/></message>",
         {"2000 Sent"},
         {}},
        {"an error from another sender",
         500,
         "<message type='error' id='#' from='mallory@localhost'><body>hello</body></message>",
         {"2000 Sent"},
         {"error mallory@localhost The following message could not be delivered:\nhello"}},
        {"an error after two seconds",
         2500,
         error,
         {"2000 Sent"},
         {"error bob@localhost The following message could not be delivered:\nhello"}},
        {"an error without a body after two seconds",
         2500,
         "<message type='error' id='#' from='bob@localhost'/>",
         {"2000 Sent"},
         {"error bob@localhost A message could not be delivered."}},
        // The stanza may never have left: the user is not told it was sent.
        {"the session failing", 700, "<stream-error>", {"700 Failed"}, {}},
        // The closing tag goes behind the message.
        {"unregistering", 700, "<unregister>", {"2000 Sent"}, {}},
    };
    for (const OutcomeRow& row : rows) {
        ASSERT_TRUE(relogin()) << row.what;
        // The listener belongs to the account that relogin() just replaced, so it has to be set
        // again for each row.
        consume();
        Outgoing& m = send();
        const std::string id = qor_test::std_text(m.message->id());
        advance(row.at);
        if (row.event == "<stream-error>")
            s->say("</stream:stream>");
        else if (row.event == "<unregister>")
            s->account->unregisterFromServer();
        else if (!row.event.empty())
            s->say(replaced(row.event, id));
        // Goes well past the 2000 ms limit, so a message still open settles and a wrong second
        // change would show up. Timers run at their own due time within one advance: with no
        // answer the stamp reads 2000, not 5000.
        advance(5000);
        EXPECT_EQ(m.changes, row.changes) << row.what;
        EXPECT_EQ(popped, row.queued) << row.what;
    }
}

// Ids are the wall clock's second and a draw of the thread's shared generator: re-seeding that generator before each
// message repeats the draw (the account and the test share the one per thread), so two messages made within one
// second share an id.
TEST_F(XmppMessaging, TwoSendingMessagesWithOneIdAreDecidedTheLaterFirst)
{
    const std::string error = "<message type='error' id='#' from='bob@localhost'><error type='cancel'/></message>";
    const std::string receipt =
        "<message id='#' from='bob@localhost/x'><received xmlns='urn:xmpp:receipts'/></message>";
    // The two answers in order of arrival, each with the outcome it must cause. The first one
    // decides the message made later, so firstOutcome belongs to that message and secondOutcome to
    // the earlier one.
    struct Row
    {
        std::string first, second;
        const char *firstOutcome, *secondOutcome;
    };
    const std::vector<Row> rows = {
        {receipt, receipt, "Sent", "Sent"}, {error, error, "Failed", "Failed"}, {receipt, error, "Sent", "Failed"}};
    qor::random::uniform::generator_ref shared;
    // The generator is destroyed and rebuilt in the same storage, so the account, which draws from
    // the same object, sees the new seed. The return type is spelled out because a deduced one
    // would be a copy, and Outgoing cannot be copied.
    const auto sendReseeded = [&]() -> Outgoing& {
        qor::random::uniform::generator& g = shared.get();
        g.~generator();
        new (&g) qor::random::uniform::generator(0x5eed);
        return send();
    };
    for (const Row& row : rows) {
        Outgoing* earlier = nullptr;
        Outgoing* later = nullptr;
        // A second may tick between the two; then the ids differ and the pair is made again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Logging in again empties outgoing, so the pointers of a previous attempt dangle
            // until the next two lines set them.
            ASSERT_TRUE(relogin());
            earlier = &sendReseeded();
            later = &sendReseeded();
            if (earlier->message->id() == later->message->id())
                break;
        }
        const std::string id = qor_test::std_text(later->message->id());
        // Stops here if all three attempts gave different ids, since the rest has meaning only for
        // a shared one.
        ASSERT_EQ(qor_test::std_text(earlier->message->id()), id);
        const std::vector<std::string> laterChanges = {std::string("300 ") + row.firstOutcome};
        advance(300);
        s->say(replaced(row.first, id));
        EXPECT_EQ(later->changes, laterChanges) << row.first;
        // One answer must settle one message, even though the id fits both.
        EXPECT_TRUE(earlier->changes.empty()) << row.first;
        advance(300);
        s->say(replaced(row.second, id));
        // The second answer came at 300 + 300 = 600 ms. Moving past 2000 ms then shows that the
        // timeout changes neither settled message.
        advance(5000);
        EXPECT_EQ(later->changes, laterChanges) << row.second;
        EXPECT_EQ(earlier->changes, (std::vector<std::string>{std::string("600 ") + row.secondOutcome})) << row.second;
    }
}

TEST_F(XmppMessaging, NotRegisteredFailsAfterCreationReturnsAndWritesNothing)
{
    s->account->unregisterFromServer();
    // Throws away what login and unregistering wrote, so the last check sees only output caused by
    // the message.
    s->take();
    Outgoing& m = send();
    // The handler is set only after the constructor returns, so the failure has to come later as
    // posted work; the state is still Sending here.
    EXPECT_TRUE(m.changes.empty());
    EXPECT_EQ(m.message->state(), State::Sending);
    // Runs posted work without moving the clock, hence the stamp 0. The 3000 ms that follow show
    // that no "2000 Sent" comes after the failure.
    world.clock.run_ready();
    advance(3000);
    EXPECT_EQ(m.changes, (std::vector<std::string>{"0 Failed"}));
    EXPECT_EQ(s->take(), "");
}

struct ReceivedRow
{
    const char* stanza;
    // Empty: dropped.
    const char* record;
};

TEST_F(XmppMessaging, ReceivedMessagesAsRecords)
{
    // The type is matched with regard to case, so 'Chat' counts as normal, just as a missing type
    // does. Without a body the stanza is dropped, even if it has a subject. The references &#10;,
    // &#9; and &#127; stand for line feed, tab and delete, so those senders hold real control
    // characters once the XML is parsed.
    const std::vector<ReceivedRow> rows = {
        {"<message type='chat' from='bob@localhost/x' id='m1'><body>hi</body></message>", "chat bob@localhost/x hi"},
        {"<message type='Chat' from='bob@localhost/x'><body>hi</body></message>", "normal bob@localhost/x hi"},
        {"<message from='bob@localhost/x'><body>plain</body></message>", "normal bob@localhost/x plain"},
        {"<message type='headline' from='news@localhost'><body>h</body></message>", "headline news@localhost h"},
        {"<message type='chat' from='bob@localhost/x'><subject>only a subject</subject></message>", ""},
        {"<message type='chat' from='bob@localhost/x'><composing xmlns='http://jabber.org/protocol/chatstates'/>"
         "</message>",
         ""},
        {"<message type='error' from='bob@localhost'><body>lost</body></message>",
         "error bob@localhost The following message could not be delivered:\nlost"},
        // A JID holds no control character: such a sender is no one's, and its stanza goes nowhere.
        {"<message type='chat' from='bob&#10;Injected@localhost/x'><body>hi</body></message>", ""},
        {"<message type='chat' from='bob@localhost/x&#9;'><body>hi</body></message>", ""},
        {"<message type='chat' from='bob@localhost/x&#127;'><body>hi</body></message>", ""},
    };
    for (const ReceivedRow& row : rows) {
        popped.clear();
        consume();
        s->say(row.stanza);
        // Lets the posted notification run without moving time.
        advance(0);
        EXPECT_EQ(popped,
                  std::string(row.record).empty() ? std::vector<std::string>{} : std::vector<std::string>{row.record})
            << row.stanza;
    }
    // Without a listener the message stays in the queue and can be popped directly. That is needed
    // because consume() records only type, sender and body, not the subject, thread, id and
    // receipt request checked below.
    s->account->mMessaging.cancelMessageListener();
    s->say("<message type='chat' from='bob@localhost/x' id='r7'><body>b</body><subject>s</subject><thread>t</thread>"
           "<request xmlns='urn:xmpp:receipts'/></message>");
    qor::auto_ptr<Xmpp::TextMessage> m = s->account->mMessaging.popMessage();
    ASSERT_TRUE(m);
    EXPECT_EQ(qor_test::std_text(m->subject), "s");
    EXPECT_EQ(qor_test::std_text(m->thread), "t");
    EXPECT_EQ(qor_test::std_text(m->id), "r7");
    EXPECT_TRUE(m->receiptRequested);
    // No receipt is sent for it.
    EXPECT_EQ(s->take().find("received"), std::string::npos);
}

TEST_F(XmppMessaging, ABurstIsDeliveredOneNotificationPerMessage)
{
    for (const char* body : {"one", "two", "three"})
        s->say(std::string("<message type='chat' from='bob@localhost/x'><body>") + body + "</body></message>");
    EXPECT_EQ(s->account->mMessaging.queuedMessages(), 3);
    // The listener is set with three messages already waiting. That backlog must trigger it, and
    // each renewal inside the callback must bring the next message, until the queue is empty.
    consume();
    advance(0);
    EXPECT_EQ(notifications, 3);
    EXPECT_EQ(popped, (std::vector<std::string>{"chat bob@localhost/x one", "chat bob@localhost/x two",
                                                "chat bob@localhost/x three"}));
    EXPECT_EQ(s->account->mMessaging.queuedMessages(), 0);
}

TEST_F(XmppMessaging, TheReceiptQueueKeepsTheNewest)
{
    // These ids match no sent message, yet the receipts are kept. With 65 arriving and r2 to r65
    // left, 64 remain and the oldest, r1, has been pushed out.
    for (int i = 1; i <= 65; ++i)
        s->say("<message id='r" + std::to_string(i) +
               "' from='bob@localhost/x'><received xmlns='urn:xmpp:receipts'/></message>");
    // Without an id a receipt is not one.
    s->say("<message from='bob@localhost/x'><received xmlns='urn:xmpp:receipts'/></message>");
    const qor::ring_queue<Xmpp::Receipt>& receipts = s->account->mMessaging.receipts();
    ASSERT_EQ(receipts.size(), Xmpp::Messaging::receiptsKept);
    EXPECT_EQ(qor_test::std_text(receipts.front().id), "r2");
    EXPECT_EQ(qor_test::std_text(receipts.back().id), "r65");
    EXPECT_EQ(qor_test::std_text(receipts.back().sender.full()), "bob@localhost/x");
}
} // namespace
