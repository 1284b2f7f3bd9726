// The SIP MESSAGE outgoing transport over a real agent and phone user agent whose requests the test answers: bodies,
// content types and CPIM envelopes, one request in flight, recipients one after another, notifications and typing
// notices in the same lane, and the outcomes of each.
#include "EventHistory_TestStorage.h"
#include "Registrator_TestSipAgent.h"

#include "Messaging/Messaging_MediaAgents.h"
#include "Registrator/Messaging_Simple_Outgoing.h"
#include "sip/qor_net_sip_layer_message.h"
#include "sipua/Sip_OutgoingTextMessage.h"
#include "sipua/Sip_TextMessage.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace Registrator::test;
using Softphone::EventHistory::DeliveryStatus;
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventType;
using Softphone::EventHistory::MessageEvent;
using Softphone::EventHistory::MessageResult;
using Softphone::EventHistory::test::TestStorage;
using Softphone::EventHistory::test::userAt;
using Softphone::Messaging::MessagePointer;
using Softphone::Messaging::OutgoingTransport::Simple;
using view = qor::array_const_ref<char>;

// The transport with its protected steps in reach; notifications fail to start while `refuseNotifications`.
class ExposedSimple final : public Simple
{
public:
    using Simple::completeDisplayNotificationInfo;
    using Simple::Simple;

    // Read when a request starts and not when it is queued, so a test can let a notification into
    // the queue first and refuse it once its turn comes.
    bool refuseNotifications = false;

protected:
    // The empty pointer stands for a request that could not start; anything else goes on to the
    // real start.
    qor::auto_ptr<Sip::OutgoingTextMessage> startTextMessage(qor::auto_ptr<Sip::TextMessage> request) override
    {
        // The type compared includes ";imdn", which only the notifications carry here. A message
        // in an envelope has the plain "Message/CPIM" and still starts.
        if (refuseNotifications && view(request->ContentType.type) == view("Message/CPIM;imdn"))
            return {};
        return Simple::startTextMessage(std::move(request));
    }
};

// The recipients keep their order in remoteUsers, which the tests index directly. The body is a C
// string and so ends at its first NUL.
MessagePointer outgoing(std::vector<const char*> recipients, const char* body = "hello")
{
    MessagePointer made(Event::create(EventType::message));
    made->direction = Direction::outgoing;
    made->accountId = "a1";
    made->streamKey = "single:bob";
    for (const char* address : recipients)
        made->addRemoteUser(userAt(address));
    made->attributes.setText("body", body);
    return made;
}

// The header line as the SIP writer writes it; empty without one.
std::string headerLine(const qor::xml::tree& request, const char* name)
{
    const qor::xml::tree& headers = request.children.get("Headers");
    // Tells a missing header from one with an empty value: a missing one gives "", while an
    // X-Count without a value gives "X-Count: ".
    if (headers.children.find_next(view(name), -1) < 0)
        return {};
    qor::string out;
    // The writer is looked up by the header's name, so a structured header such as Content-Type is
    // written out from its parts. The tests compare the result without a line end.
    qor::network::sip::layer::message::formatter::find_header_writer(name)(out, headers.children.get(view(name)), {});
    return text(out);
}

// Eight letters and digits, as the random ids are.
bool isRandomId(const std::string& id)
{
    // The length must be checked as well, because all_of is true for an empty string. The cast
    // keeps bytes above 127 from reaching isalnum as negative values, for which its behaviour is
    // undefined.
    return id.size() == 8 && std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum(uint8_t(c)) != 0; });
}

// The token after the "." of the envelope's Message-ID.
std::string messageIdToken(const std::string& body)
{
    // The first match counts, and an envelope without the mark gives an empty token, which
    // isRandomId then rejects.
    const std::string mark = "imdn.Message-ID: ";
    const size_t at = body.find(mark);
    // The 9 skips the eight characters of the message's own id and the dot: "imdn.Message-ID:
    // abcdefgh.12345678" gives "12345678". A body that ends before that point makes substr throw.
    return at == std::string::npos ? std::string() : body.substr(at + mark.size() + 9, 8);
}

std::string bodyOf(const qor::xml::tree& request)
{
    return text(request.children.get("Body").text);
}

// Drives an ExposedSimple without a network: sendMessage puts a MESSAGE into the engine's record,
// messages() reads it back, answer() plays the peer, and the two callbacks note the outcomes. A
// test calls start() before anything else, since agent and transport are null until then.
struct SimpleTransport : ::testing::Test, SipAgentHarness
{
    // May be called again within a test to change account values. It replaces agent and transport
    // but leaves finished, notificationFailures and the record of sent requests as they are.
    void start(const Values& values = {})
    {
        // The transport was built with a reference to the agent, so it has to go first.
        transport.reset();
        // The old agent lets go of the shared transport before the new one takes it.
        agent.reset();
        agent = make(values);
        // The media agents come with the first refresh.
        agent->refresh();
        connect();
        transport = std::make_unique<ExposedSimple>(&history, *agent);
        transport->setAccount(agent->getAccount());
        // Called once for a whole message, not for each recipient, so finished lists messages in
        // the order in which they ended.
        transport->mMessageFinishedCallback = [this](Softphone::Messaging::OutgoingTransport::Base*, MessagePointer,
                                                     bool succeeded) { finished.push_back(succeeded); };
        transport->mNotificationFailedCallback = [this](Softphone::Messaging::OutgoingTransport::Base&, MessagePointer,
                                                        const MessageEvent::DeliveryNotificationType&) {
            ++notificationFailures;
        };
    }
    // Reads the record afresh at each call, oldest request first; the tests therefore call it
    // again after every step that may send.
    std::vector<const qor::xml::tree*> messages() const { return engine.sip.sentWith("MESSAGE"); }
    // The peer answers the newest MESSAGE.
    void answer(const char* code, const char* phrase)
    {
        // A fatal assertion in a helper leaves only the helper. If there is no MESSAGE to answer,
        // the test is marked as failed but its body goes on.
        ASSERT_TRUE(engine.sip.answer("MESSAGE", code, phrase));
        // Handles the answer and whatever follows from it, so the next request is already in
        // messages() when answer() returns.
        engine.run();
    }
    // Members are destroyed in reverse order, which would take finished and notificationFailures
    // away before the transport whose callbacks write to them. The explicit reset ends the
    // transport while both are still there.
    ~SimpleTransport() override { transport.reset(); }

    TestStorage history;
    std::unique_ptr<ScriptedSipAgent> agent;
    std::unique_ptr<ExposedSimple> transport;
    std::vector<bool> finished;
    int notificationFailures = 0;
};

// Each row sends one message and checks three things: the header line, the body bytes, and the
// step from sending to sent on a 200.
TEST_F(SimpleTransport, APlainMessageTakesItsCharsetFromTheAlphabet)
{
    struct Case
    {
        const char* gsm;
        const char* body;
        const char* contentType;
        const char* line;
    };
    // The third and fourth rows both hold a character outside ASCII, yet only the fourth falls
    // back to utf-8: what counts is whether the GSM alphabet has the character. In the last two
    // rows an explicit type wins over the account value, and one given without a charset gets
    // none.
    for (const Case& c : {
             Case{"0", "hello", "", "Content-Type: text/plain;charset=utf-8"},
             Case{"1", "hello", "", "Content-Type: text/plain;charset=gsm0338"},
             Case{"1", "5 \xE2\x82\xAC", "", "Content-Type: text/plain;charset=gsm0338"},
             Case{"1", "\xD0\xB6", "", "Content-Type: text/plain;charset=utf-8"},
             Case{"1", "hi", "text/html; charset=latin1", "Content-Type: text/html;charset=latin1"},
             Case{"1", "{}", "application/json", "Content-Type: application/json"},
         }) {
        SCOPED_TRACE(c.body);
        start({{"useGSM0338", c.gsm}});
        MessagePointer message = outgoing({"sip:bob@example.com"}, c.body);
        // An empty entry leaves the attribute unset, which is the case the first four rows are
        // about.
        if (*c.contentType)
            message->attributes.setText("contentType", c.contentType);
        ASSERT_TRUE(transport->sendMessage(message));
        engine.run();
        ASSERT_EQ(messages().size(), 1u);
        EXPECT_EQ(headerLine(*messages()[0], "Content-Type"), c.line);
        EXPECT_EQ(bodyOf(*messages()[0]), c.body) << "the body stays UTF-8";
        // The result changes only with the answer; handing the request over is not enough.
        EXPECT_EQ(message->getMessageResult(), MessageResult::sending);
        answer("200", "OK");
        EXPECT_EQ(message->getMessageResult(), MessageResult::sent);
        // The record outlives the agent, so without this the next row would find two requests
        // where it expects one.
        engine.sip.transport->sent.clear();
    }
    // One entry for each of the six rows, as start() does not clear the list.
    EXPECT_EQ(finished, std::vector<bool>(6, true));
}

// Compares the envelope as a whole, so the order of its lines, the CR LF ends and the length of 5
// for "hello" all count.
TEST_F(SimpleTransport, WithNotificationsTheBodyGoesInACpimEnvelopeThatAsksForThem)
{
    start({{"enableDispositionNotifications", "1"}, {"userDisplayName", "Alice A"}});
    MessagePointer message = outgoing({"sip:bob@example.com"});
    // 2024-01-31T12:00:00Z in seconds since 2001.
    message->timestamp = 728'395'200.0;
    // as_dict() makes the property a dictionary on first use; each entry becomes a header of the
    // request.
    message->properties[view("sipHeaders")].as_dict()[view("X-Tag")] = "t1";
    // A number and not a text: its header is written with the name and an empty value, as checked
    // below.
    message->properties[view("sipHeaders")].as_dict()[view("X-Count")].as_int64() = 5;
    ASSERT_TRUE(transport->sendMessage(message));
    engine.run();
    ASSERT_EQ(messages().size(), 1u);
    const qor::xml::tree& request = *messages()[0];
    EXPECT_EQ(headerLine(request, "Content-Type"), "Content-Type: Message/CPIM");
    // The message has one id, kept in its attributes, and each recipient a token, kept in
    // externalId. The envelope's Message-ID joins them with a dot.
    const std::string imdnId = text(message->attributes.text("imdnId"));
    // Fatal because the expected body is built from these same values: an id that is empty in both
    // places would otherwise compare equal.
    ASSERT_TRUE(isRandomId(imdnId)) << imdnId;
    const std::string token = text(message->remoteUsers[0].externalId);
    ASSERT_TRUE(isRandomId(token)) << token;
    EXPECT_EQ(bodyOf(request), "To: <sip:bob@example.com>\r\n"
                               "From: \"Alice A\" <sip:alice@example.com>\r\n"
                               "NS: imdn <urn:ietf:params:imdn>\r\n"
                               "imdn.Message-ID: " +
                                   imdnId + "." + token +
                                   "\r\n"
                                   "DateTime: 2024-01-31T12:00:00.000Z\r\n"
                                   "imdn.Disposition-Notification: positive-delivery, display\r\n"
                                   "Content-type: text/plain\r\n"
                                   "Content-length: 5\r\n"
                                   "\r\n"
                                   "hello");
    EXPECT_EQ(headerLine(request, "X-Tag"), "X-Tag: t1");
    EXPECT_EQ(headerLine(request, "X-Count"), "X-Count: ");

    // A text in place of the dictionary is replaced by an empty one and adds nothing.
    answer("200", "OK");
    // The first message had to be answered before this point, or the second would wait in the
    // queue and not be sent by the next run.
    engine.sip.transport->sent.clear();
    MessagePointer second = outgoing({"sip:bob@example.com"});
    second->properties[view("sipHeaders")] = qor::json::value(qor::string("X-Tag: t2"));
    ASSERT_TRUE(transport->sendMessage(second));
    engine.run();
    EXPECT_EQ(second->properties.get(view("sipHeaders")).kind(), qor::json::value_kind::dict);
    // The empty line means that the request has no such header at all, not one with an empty
    // value.
    EXPECT_EQ(headerLine(*messages().back(), "X-Tag"), "");
}

// An application's header whose name is no token or whose value could end its line is left out with a Warning
// entry; the message goes with the others.
TEST_F(SimpleTransport, HeadersThatWouldBreakTheRequestAreRefused)
{
    start();
    // Set up before the message is sent, so that the entries logged while the request is built are
    // in it.
    qor_test::incident_recorder recorder;
    MessagePointer message = outgoing({"sip:bob@example.com"});
    qor::json::dict& headers = message->properties[view("sipHeaders")].as_dict();
    headers[view("X-Fine")] = "kept";
    // The first three names are good and get bad values; the last four are bad names with a good
    // value. The code below picks them by index, so the order matters.
    const char* refused[] = {"X-Lines", "X-Feed", "X-Nul", "Bad Name", "X:Colon", "X-\xC3\xA9", "X(y)"};
    // Written as it is, the value would end the X-Lines header and start a Via line of its own.
    headers[view(refused[0])] = "a\r\nVia: SIP/2.0/UDP evil.example.com";
    headers[view(refused[1])] = "a\nb";
    // The length of 3 is given because a C string would stop at the NUL and leave the harmless
    // "a".
    headers[view(refused[2])] = qor::string(view("a\0b", 3));
    for (const char* name : {refused[3], refused[4], refused[5], refused[6]})
        headers[view(name)] = "v";
    ASSERT_TRUE(transport->sendMessage(message));
    engine.run();
    ASSERT_EQ(messages().size(), 1u);
    const qor::xml::tree& request = *messages()[0];
    EXPECT_EQ(headerLine(request, "X-Fine"), "X-Fine: kept");
    std::set<std::string> warned;
    for (const qor_test::logged_entry& entry : recorder.entries())
        if (entry.level == qor::incident::level::warning)
            warned.insert(entry.attribute("Header"));
    for (const char* name : refused) {
        EXPECT_LT(request.children.get("Headers").children.find_next(view(name), -1), 0) << name;
        // A set counts a name as 0 or 1, so this asks for at least one warning about each header,
        // however many were logged.
        EXPECT_EQ(warned.count(name), 1u) << name;
    }
}

// Four requests go through one lane here: three for the first message, one for each recipient, and
// then one for the message queued behind it.
TEST_F(SimpleTransport, RecipientsGoOneRequestAtATimeEachWithItsOwnToken)
{
    // Only the envelope carries the token, so the notifications have to be on for the test to read
    // it from the body.
    start({{"enableDispositionNotifications", "1"}});
    MessagePointer message = outgoing({"sip:bob@example.com", "sip:carol@example.com", "sip:dave@example.com"});
    MessagePointer waiting = outgoing({"sip:erin@example.com"});
    ASSERT_TRUE(transport->sendMessage(message));
    ASSERT_TRUE(transport->sendMessage(waiting)) << "queued behind the one in flight";
    // A queued message already counts as sending, although no request of its own has gone out.
    EXPECT_EQ(waiting->getMessageResult(), MessageResult::sending);
    std::set<std::string> ids;
    // Both 200 and 202 make a recipient sent. The refusal stands in the middle to show that the
    // third recipient still gets a request.
    const std::vector<std::pair<const char*, const char*>> answers = {
        {"200", "OK"}, {"403", "Forbidden"}, {"202", "Accepted"}};
    // Each answer sends the next request, so the count grows by one a round: one request at i = 0,
    // two at i = 1, three at i = 2.
    for (size_t i = 0; i < answers.size(); ++i) {
        engine.run();
        ASSERT_EQ(messages().size(), i + 1) << "one in flight";
        const std::string body = bodyOf(*messages()[i]);
        ASSERT_TRUE(isRandomId(messageIdToken(body))) << body;
        ids.insert(messageIdToken(body));
        answer(answers[i].first, answers[i].second);
    }
    // Equal tokens would fall together in the set and give fewer than three.
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(int(message->remoteUsers[1].status), int(DeliveryStatus::failed)) << "and the queue went on";
    EXPECT_EQ(int(message->remoteUsers[2].status), int(DeliveryStatus::sent));
    // One refused recipient is enough to fail the whole message, even with the other two sent.
    EXPECT_EQ(message->getMessageResult(), MessageResult::failed);
    // The last answer ended the first message and started the waiting one by itself, without
    // another sendMessage.
    ASSERT_EQ(messages().size(), 4u) << "the queued message follows";
    EXPECT_NE(bodyOf(*messages()[3]).find("To: <sip:erin@example.com>"), std::string::npos);
    answer("200", "OK");
    EXPECT_EQ(finished, (std::vector<bool>{false, true}));
    EXPECT_FALSE(transport->isBusy());
}

// A limit follows the transport in use: a datagram keeps room for the headers, more so with the envelope.
TEST_F(SimpleTransport, TheFileTransferBodyLimitFollowsTheTransportInUse)
{
    struct Case
    {
        const char* transport;
        const char* proxy;
        const char* notifications;
        const char* maxSize;
        int textLength;
        bool goes;
    };
    // With 8000 allowed, UDP still stops between 600 and 780 characters with the envelope and
    // between 780 and 980 without, while TCP takes 2000. With 500 allowed, 450 characters are too
    // many, because the file's description and the envelope count as well. The rows with a proxy
    // show that its TLS decides and not the account's UDP.
    for (const Case& c : {
             Case{"udp", "", "1", "8000", 600, true},
             Case{"udp", "", "1", "8000", 780, false},
             Case{"udp", "", "0", "8000", 780, true},
             Case{"udp", "", "0", "8000", 980, false},
             Case{"tcp", "", "1", "8000", 2000, true},
             Case{"tcp", "", "1", "500", 450, false},
             Case{"udp", "tls", "1", "8000", 2000, true},
             Case{"udp", "tls", "1", "500", 450, false},
         }) {
        SCOPED_TRACE(std::string(c.transport) + " " + c.proxy + " " + c.notifications + " " + c.maxSize + " " +
                     std::to_string(c.textLength));
        Values values = {{"transport", c.transport},
                         {"enableDispositionNotifications", c.notifications},
                         {"maxMessageBodySize", c.maxSize}};
        if (*c.proxy) {
            values.push_back({"outboundProxy_enabled", "1"});
            values.push_back({"outboundProxy_transport", c.proxy});
            values.push_back({"outboundProxy_host", "proxy.example.com"});
        }
        start(values);
        // The rows leave their requests unanswered, so the record has to be emptied before the
        // count below means anything.
        engine.sip.transport->sent.clear();
        MessagePointer message = outgoing({"sip:bob@example.com"}, std::string(size_t(c.textLength), 'x').c_str());
        Event::Attachment file = Event::Attachment::create(qor::mime::content_type());
        file.attributes.setText("contentType", "image/png");
        file.setContentUrl("https://files.example.com/1");
        // Marked as uploaded, so the message can go at once without an upload agent.
        file.status = Event::Attachment::uploaded;
        message->addAttachment(file);
        // The size is checked within the call: a body over the limit gives false and a failed
        // message straight away, and no request.
        EXPECT_EQ(transport->sendMessage(message), c.goes);
        engine.run();
        EXPECT_EQ(messages().size(), c.goes ? 1u : 0u);
        EXPECT_EQ(message->getMessageResult(), c.goes ? MessageResult::sending : MessageResult::failed);
        // Only without the envelope does the request's own Content-Type show the file transfer
        // type; with it the outer type is the envelope's.
        if (c.goes && c.notifications[0] == '0') {
            EXPECT_NE(headerLine(*messages()[0], "Content-Type").find("x-zunt-filetransfer+json"), std::string::npos);
        }
    }
}

// Follows one lane through a message, a notification that fails, the rest of the message and a
// notification that succeeds.
TEST_F(SimpleTransport, ANotificationWaitsForTheRequestInFlightAndIsSentOnce)
{
    start();
    // Two recipients leave a gap between requests, in which the notification can take its turn.
    MessagePointer message = outgoing({"sip:bob@example.com", "sip:carol@example.com"});
    ASSERT_TRUE(transport->sendMessage(message));
    engine.run();

    MessagePointer received(Event::create(EventType::message));
    received->direction = Direction::incoming;
    received->accountId = "a1";
    received->sender = "sip:bob@example.com";
    // The delivered notification is stored ready to send and goes out unchanged. The displayed one
    // is a template whose placeholder is filled with a time when it is sent.
    received->attributes.setText("pendingDeliveredDnInfo", "<imdn>delivered</imdn>");
    received->attributes.setText("displayedDnInfo", "<imdn><zunt:datetime/></imdn>");
    EXPECT_TRUE(transport->sendDeliveredNotification(received)) << "waits behind the MESSAGE";
    // The same notification is still waiting, so a second call is turned down and the queue stays
    // at one.
    EXPECT_FALSE(transport->sendDeliveredNotification(received)) << "one under way";
    EXPECT_EQ(transport->queuedRequestCount(), 1);
    EXPECT_EQ(messages().size(), 1u);

    answer("200", "OK");
    ASSERT_EQ(messages().size(), 2u) << "the notification before the next recipient";
    EXPECT_EQ(headerLine(*messages()[1], "Content-Type"), "Content-Type: Message/CPIM;imdn");
    EXPECT_EQ(bodyOf(*messages()[1]), "<imdn>delivered</imdn>");
    answer("488", "Not Acceptable Here");
    // The refusal reaches the notification callback and leaves the pending text on the event; the
    // message that shares the lane is not touched by it.
    EXPECT_EQ(notificationFailures, 1);
    EXPECT_EQ(text(received->attributes.text("pendingDeliveredDnInfo")), "<imdn>delivered</imdn>") << "kept";
    ASSERT_EQ(messages().size(), 3u) << "then the message goes on";
    EXPECT_NE(headerLine(*messages()[2], "To").find("carol"), std::string::npos);
    answer("200", "OK");

    // The displayed one is completed with the time when the user saw it; a 401 counts as sent.
    EXPECT_TRUE(transport->sendDisplayedNotification(received));
    engine.run();
    ASSERT_EQ(messages().size(), 4u);
    // The test does not set the time, so only its shape is checked. "<imdn>" and "<zunt:datetime>"
    // take 6 + 15 = 21 characters, and a time such as 2024-01-01T00:00:10.000Z takes 24, with T at
    // offset 10 and Z at offset 23.
    const std::string displayed = bodyOf(*messages()[3]);
    EXPECT_EQ(displayed.substr(0, 21), "<imdn><zunt:datetime>");
    EXPECT_EQ(displayed.substr(21 + 24), "</zunt:datetime></imdn>") << "a time of 24 characters";
    EXPECT_EQ(displayed.substr(21 + 10, 1) + displayed.substr(21 + 23, 1), "TZ") << displayed;
    answer("401", "Unauthorized");
    EXPECT_EQ(notificationFailures, 1);
    // Taken as sent, the displayed notification loses its pending entry, whereas the delivered one
    // kept its text after the 488.
    EXPECT_FALSE(received->attributes.find_entry(view("pendingDisplayedDnInfo")));
    EXPECT_FALSE(transport->hasRequestInFlight());
}

// A waiting request that cannot start holds back neither the requests behind it nor the current message.
TEST_F(SimpleTransport, AWaitingRequestThatCannotStartIsPassedOver)
{
    start({{"isComposingRefreshInterval", "60"}});
    MessagePointer message = outgoing({"sip:bob@example.com", "sip:carol@example.com"});
    ASSERT_TRUE(transport->sendMessage(message));
    engine.run();
    MessagePointer received(Event::create(EventType::message));
    received->direction = Direction::incoming;
    received->sender = "sip:bob@example.com";
    received->attributes.setText("pendingDeliveredDnInfo", "<imdn/>");
    EXPECT_TRUE(transport->sendDeliveredNotification(received));
    EXPECT_EQ(transport->queuedRequestCount(), 1);
    // Set only now, after the notification was accepted into the queue, so that the refusal comes
    // when the lane gets to it.
    transport->refuseNotifications = true;
    answer("200", "OK");
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_NE(headerLine(*messages()[1], "To").find("carol"), std::string::npos) << "the next recipient follows";
    answer("200", "OK");
    EXPECT_EQ(message->getMessageResult(), MessageResult::sent);
    // Also shows that the refused notification is neither waiting nor in flight any more.
    EXPECT_FALSE(transport->isBusy());
}

// The last value of each update says whether the user is typing: true gives an active notice and
// false an idle one.
TEST_F(SimpleTransport, TypingNoticesGoWhenDueAndNeverBesideARequest)
{
    start({{"isComposingRefreshInterval", "60"}});
    Softphone::EventHistory::StreamPointer stream(new Softphone::EventHistory::EventStream("single:bob"));
    Softphone::EventHistory::StreamParty party;
    party.currentTransportUri = "sip:bob@example.com";
    stream->parties.push_back(party);

    qor::mime::content_type type;
    // The type of what is being written; it comes back as the contenttype element of the notice.
    ASSERT_TRUE(type.parse("text/plain"));
    EXPECT_TRUE(transport->updateComposingTargets({{}, stream, party, type, true}));
    engine.run();
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(headerLine(*messages()[0], "Content-Type"), "Content-Type: application/im-iscomposing+xml");
    // The refresh of 60 is the account's isComposingRefreshInterval.
    EXPECT_EQ(bodyOf(*messages()[0]),
              "<isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xsi:schemaLocation=\"urn:ietf:params:xml:ns:im-composing iscomposing.xsd\">"
              "<state>active</state><contenttype>text/plain</contenttype><refresh>60</refresh></isComposing>");
    EXPECT_FALSE(transport->refreshComposingStates()) << "a request is in flight";
    answer("200", "OK");
    // The lane is free again, but only moments of the 60 seconds have passed, so nothing is due.
    EXPECT_FALSE(transport->refreshComposingStates()) << "within the interval";
    EXPECT_EQ(messages().size(), 1u);

    EXPECT_TRUE(transport->updateComposingTargets({{}, stream, party, {}, false})) << "a change goes at once";
    engine.run();
    ASSERT_EQ(messages().size(), 2u);
    // The idle update was given an empty type, yet the notice names text/plain: the type of the
    // active one is remembered.
    EXPECT_NE(bodyOf(*messages()[1]).find("<state>idle</state><contenttype>text/plain</contenttype>"),
              std::string::npos)
        << bodyOf(*messages()[1]);
    answer("200", "OK");
    stream->markRemoved(true);
}

TEST_F(SimpleTransport, TheDisplayTimeFillsTheLastPlaceholderOnly)
{
    // From 2001 to 2024 there are 23 years with 5 leap days, that is 8400 days or 725,760,000
    // seconds; ten more give the time used below.
    start();
    // 2024-01-01T00:00:10Z in seconds since 2001.
    EXPECT_EQ(
        text(transport->completeDisplayNotificationInfo("<a><zunt:datetime/><zunt:datetime/></a>", 725'760'010.0)),
        "<a><zunt:datetime/><zunt:datetime>2024-01-01T00:00:10.000Z</zunt:datetime></a>");
    // Without a placeholder the text comes back unchanged, and the time is not added anywhere.
    EXPECT_EQ(text(transport->completeDisplayNotificationInfo("<a/>", 725'760'010.0)), "<a/>");
}

// Uploads of the message's files come first; a report with failures fails the message.
Journal* uploads = nullptr;
// The registry takes a plain function pointer, which cannot capture anything, so the journal
// reaches the fake agent through the global uploads. That has to be set before an agent is made.
qor::auto_ptr<Softphone::Messaging::MediaUpload::Agent> makeUpload(const Registrator::Account&)
{
    return qor::auto_ptr<Softphone::Messaging::MediaUpload::Agent>(new FakeUploadAgent(uploads, "upload"));
}

TEST_F(SimpleTransport, AttachmentsGoUpFirstAndAFailedUploadFailsTheMessage)
{
    Journal journal;
    uploads = &journal;
    // Keeps the built-in agents out, so that the fake registered next is the one the agent picks.
    WithoutBuiltInMediaAgents builtIn;
    RegisteredEntry<Softphone::Messaging::MediaUpload::Registry> registered{
        Softphone::Messaging::MediaUpload::registry(), {0, nullptr, &makeUpload}};
    start();
    // Null if the agent has no upload agent or another kind, so the check below also proves that
    // the fake was taken.
    auto* agentUpload = dynamic_cast<FakeUploadAgent*>(agent->getMediaUploadAgent());
    ASSERT_NE(agentUpload, nullptr);

    // The failing round comes first because it sends nothing: the second round can then still
    // expect an empty record before its upload completes. It also shows that a failed upload does
    // not block the next message.
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails);
        MessagePointer message = outgoing({"sip:bob@example.com"});
        Event::Attachment file = Event::Attachment::create(qor::mime::content_type());
        file.setContentUrl("https://files.example.com/1");
        message->addAttachment(file);
        ASSERT_TRUE(transport->sendMessage(message)) << "the upload started";
        ASSERT_FALSE(agentUpload->completions.empty());
        EXPECT_TRUE(messages().empty());
        Event::AttachmentsStatusInfo report;
        report.event = message;
        if (fails)
            report.failed.push_back(1);
        // The attachment's own status is brought in line with the report before the completion
        // runs.
        message->attachments[0].status = fails ? Event::Attachment::uploadFailed : Event::Attachment::uploaded;
        // Copied out before the list is cleared, as clearing destroys the stored function.
        const auto completion = agentUpload->completions.back();
        agentUpload->completions.clear();
        completion(report);
        engine.run();
        EXPECT_EQ(message->getMessageResult(), fails ? MessageResult::failed : MessageResult::sending);
        EXPECT_EQ(messages().size(), fails ? 0u : 1u);
    }
    answer("200", "OK");
    // The fixture's members outlive the locals of this test, and the fake upload agent points to
    // the local journal. Transport and agent therefore go now, in that order, and the global
    // pointer is cleared after them.
    transport.reset();
    agent.reset();
    uploads = nullptr;
}
} // namespace

namespace
{
// A message that cannot go fails alone: the lane stays free for the next one, and nothing loops on it.
TEST_F(SimpleTransport, AMessageThatCannotGoFailsWithoutHoldingTheOthers)
{
    WithoutBuiltInMediaAgents builtIn;
    start();
    // The first row depends on this: with an upload agent present the message would wait for its
    // upload and not fail.
    ASSERT_EQ(agent->getMediaUploadAgent(), nullptr);
    struct Row
    {
        const char* name;
        Event::Attachment::Status status;
        int32_t urlSize;
    };
    // The first file still needs an upload that nobody can do. The second is uploaded, but its
    // address of over 300,000 characters makes the description too large.
    for (const Row& row : {Row{"files with no upload agent", Event::Attachment::uploading, 10},
                           Row{"a file description over the body limit", Event::Attachment::uploaded, 300'000}}) {
        SCOPED_TRACE(row.name);
        // The record is not cleared between the rows, so each round compares with the count it
        // started from.
        const size_t sentBefore = messages().size();
        MessagePointer stuck = outgoing({"sip:bob@example.com"});
        Event::Attachment file = Event::Attachment::create(qor::mime::content_type());
        file.setContentUrl(qor::string("https://files.example.com/").append('x', row.urlSize));
        file.status = row.status;
        stuck->addAttachment(file);
        // Fails within the call, so result, lane and queue can be checked without running the
        // engine.
        EXPECT_FALSE(transport->sendMessage(stuck));
        EXPECT_EQ(stuck->getMessageResult(), MessageResult::failed);
        EXPECT_FALSE(transport->isBusy());
        EXPECT_TRUE(transport->queuedMessages().empty());

        MessagePointer next = outgoing({"sip:bob@example.com"});
        EXPECT_TRUE(transport->sendMessage(next));
        engine.run();
        EXPECT_EQ(messages().size(), sentBefore + 1);
        answer("200", "OK");
        EXPECT_EQ(next->getMessageResult(), MessageResult::sent);
    }
}

// Of three messages queued behind a request in flight, the first cannot go when its turn comes: it fails and is
// reported, and the two behind it go in their turn.
TEST_F(SimpleTransport, AQueuedMessageThatCannotGoFailsAndTheQueueGoesOn)
{
    WithoutBuiltInMediaAgents builtIn;
    start();
    // Holds the lane, so that the three messages below are queued and not tried at once.
    MessagePointer inFlight = outgoing({"sip:bob@example.com"}, "in flight");
    ASSERT_TRUE(transport->sendMessage(inFlight));
    engine.run();
    MessagePointer stuck = outgoing({"sip:bob@example.com"});
    Event::Attachment file = Event::Attachment::create(qor::mime::content_type());
    file.setContentUrl(qor::string("https://files.example.com/").append('x', 300'000));
    file.status = Event::Attachment::uploaded;
    stuck->addAttachment(file);
    MessagePointer second = outgoing({"sip:bob@example.com"}, "second");
    MessagePointer third = outgoing({"sip:bob@example.com"}, "third");
    for (const MessagePointer& queued : {stuck, second, third})
        ASSERT_TRUE(transport->sendMessage(queued)) << "queued behind the request in flight";
    // Counts the waiting messages only; the one in flight is not among them.
    EXPECT_EQ(transport->queuedMessages().size(), 3);

    answer("200", "OK");
    // This one answer ends the first message, fails the stuck one without a request and sends the
    // second, hence two requests in all.
    EXPECT_EQ(stuck->getMessageResult(), MessageResult::failed);
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_EQ(bodyOf(*messages().back()), "second");
    answer("200", "OK");
    ASSERT_EQ(messages().size(), 3u);
    EXPECT_EQ(bodyOf(*messages().back()), "third");
    answer("200", "OK");
    // In the order of ending: the one in flight, the stuck one, the second and the third.
    EXPECT_EQ(finished, (std::vector<bool>{true, false, true, true}));
    EXPECT_EQ(third->getMessageResult(), MessageResult::sent);
    EXPECT_FALSE(transport->isBusy());
}
} // namespace
