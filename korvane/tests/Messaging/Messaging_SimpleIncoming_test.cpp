// The SIP MESSAGE incoming transport: bodies decoded from their charsets, CPIM envelopes and the notifications they
// ask for, IMDN reports on sent messages, missed-call notices, the content types an account accepts, and the answers
// a real agent sends for what it refuses.
#include "EventHistory_TestStorage.h"
#include "Registrator_TestSipAgent.h"
#include "Sip_TestCall.h"

#include "EventHistory/EventHistory_EventStream.h"
#include "Registrator/Messaging_Simple_Incoming.h"
#include "sipua/Sip_TextMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator::test;
using Softphone::EventHistory::DeliveryStatus;
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventType;
using Softphone::Messaging::makeMessageEventFromTextMessage;
using Softphone::Messaging::MessagePointer;
using Softphone::Messaging::IncomingTransport::Simple;
using view = qor::array_const_ref<char>;

// A MESSAGE from bob@example.com as the SIP layer hands it over.
Sip::TextMessage received(const std::string& contentType, const std::string& body,
                          const std::vector<std::pair<std::string, std::string>>& parameters = {},
                          const std::vector<std::pair<std::string, std::string>>& headers = {})
{
    Sip::TextMessage message;
    message.Contact.scheme = "sip";
    message.Contact.userName = "bob";
    message.Contact.domain = "example.com";
    // 2024-01-31T12:00:00Z.
    message.Timestamp = 1'706'702'400'000'000;
    message.ContentType.type = qor::string(ref(contentType));
    for (const auto& [name, value] : parameters)
        message.ContentType.params[qor::string(ref(name))] = qor::string(ref(value));
    for (const auto& [name, value] : headers)
        message.Headers.children.add(qor::stable_string::intern(ref(name)), qor::stable_string::intern(ref(value)));
    message.Body = qor::string(ref(body));
    return message;
}

std::string attribute(const MessagePointer& event, const char* key)
{
    return text(event->attributes.text(key));
}

std::string stringProperty(const Event& event, const char* key)
{
    const qor::json::value* found = event.properties.find(key);
    return found ? text(found->get_string()) : "<none>";
}

int64_t integerProperty(const Event& event, const char* key)
{
    const qor::json::value* found = event.properties.find(key);
    return found && found->kind() == qor::json::value_kind::integer ? found->get_int64() : -1;
}

// A CPIM envelope from bob to alice around a text, with the extra message headers given.
std::string cpim(const std::string& headers, const std::string& body = "hello")
{
    return "From: <sip:bob@example.com>\r\nTo: <sip:alice@example.com>\r\nNS: imdn <urn:ietf:params:imdn>\r\n" +
           headers + "Content-type: text/plain\r\n\r\n" + body;
}

std::string imdnReport(const std::string& messageId, const std::string& notifications)
{
    return "<?xml version=\"1.0\"?><imdn xmlns=\"urn:ietf:params:xml:ns:imdn\" xmlns:x=\"" +
           std::string(Softphone::Messaging::imdnExtensionNamespace) + "\"><message-id>" + messageId + "</message-id>" +
           notifications + "</imdn>";
}

std::string deliveredElement(const std::string& time = "2024-01-31T13:00:00+01:00")
{
    return "<delivery-notification><status><delivered/><x:datetime>" + time +
           "</x:datetime></status></delivery-notification>";
}

std::string displayedElement()
{
    return "<display-notification><status><displayed/><x:datetime>2024-01-31T12:05:00Z</x:datetime></status>"
           "</display-notification>";
}

// The notification text with its random id as "ID" and a filled extension time as "TIME"; "bad id" when the id is
// not eight letters and digits.
std::string masked(std::string info)
{
    const std::string mark = "imdn.Message-ID: ";
    const size_t at = info.find(mark);
    if (at != std::string::npos) {
        const std::string id = info.substr(at + mark.size(), 8);
        if (id.size() != 8 || !std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum(uint8_t(c)) != 0; }))
            return "bad id";
        info.replace(at + mark.size(), 8, "ID");
    }
    const std::string open = "<zunt:datetime>";
    const size_t start = info.find(open);
    const size_t end = info.find("</zunt:datetime>");
    if (start != std::string::npos && end != std::string::npos) {
        const std::string time = info.substr(start + open.size(), end - start - open.size());
        // "YYYY-MM-DDThh:mm:ss.mmmZ"
        if (time.size() != 24 || time[10] != 'T' || time[19] != '.' || time[23] != 'Z')
            return "bad time";
        info.replace(start + open.size(), time.size(), "TIME");
    }
    return info;
}

struct SimpleIncoming : ::testing::Test, SipAgentHarness
{
    void start(const Values& values = {})
    {
        transport.reset();
        agent.reset();
        engine.context.messaging->outgoing = FakeMessagingFactory::sip;
        agent = make(values);
        connect();
        transport = std::make_unique<Simple>(engine.context.history, *agent);
        agent->notifications().onCallEvents = [this](const Registrator::AgentId& id,
                                                     const qor::array<Registrator::AgentBase::CallEventPointer>& list) {
            callAccount = text(id);
            for (const auto& call : list)
                calls.push_back(call);
        };
    }
    void SetUp() override { start(); }
    void TearDown() override
    {
        transport.reset();
        agent.reset();
    }
    MessagePointer event(const Sip::TextMessage& message) { return makeMessageEventFromTextMessage(message, "a1"); }
    // Made, then handed to the transport: whether it stays.
    bool receive(const MessagePointer& made) { return transport->receiveMessage(made); }
    std::vector<std::string> notificationsSent() const
    {
        std::vector<std::string> out;
        for (const std::string& line : engine.context.messaging->journal)
            if (line.rfind("outgoing sip notification", 0) == 0)
                out.push_back(line);
        return out;
    }
    // An outgoing message of the account to bob, stored, whose request carried the id and bob's token.
    MessagePointer sentMessage(const char* imdnId = "m1abcdef", const char* token = "tok00001")
    {
        MessagePointer sent(
            Event::create(EventType::message, Softphone::EventHistory::test::userAt("sip:bob@example.com")));
        sent->accountId = "a1";
        sent->direction = Direction::outgoing;
        sent->attributes.setText("imdnId", imdnId);
        sent->remoteUsers[0].externalId = token;
        sent->remoteUsers[0].status = DeliveryStatus::sent;
        engine.context.history->saveEvent(*sent);
        return sent;
    }

    std::unique_ptr<ScriptedSipAgent> agent;
    std::unique_ptr<Simple> transport;
    std::vector<Registrator::AgentBase::CallEventPointer> calls;
    std::string callAccount;
};

TEST_F(SimpleIncoming, TheBodyIsReadInTheCharsetItsContentTypeNames)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> parameters;
        std::string body;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"none is UTF-8", {}, "gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
        {"utf-16 with FF FE is little-endian, the mark dropped",
         {{"charset", "utf-16"}},
         std::string("\xFF\xFEh\0i\0", 6),
         "hi"},
        {"utf-16 with FE FF is big-endian, the mark dropped",
         {{"charset", "utf-16"}},
         std::string("\xFE\xFF\0h\0i", 6),
         "hi"},
        {"utf-16le with its mark", {{"charset", "utf-16le"}}, std::string("\xFF\xFEh\0", 4), "h"},
        {"utf-16 without is big-endian", {{"charset", "UTF-16"}}, std::string("\0h\0i", 4), "hi"},
        {"a mark inside utf-16 text stays",
         {{"charset", "utf-16"}},
         std::string("\0h\xFE\xFF\0i", 6),
         "h\xEF\xBB\xBFi"},
        {"only the first of two marks goes",
         {{"charset", "utf-16"}},
         std::string("\xFE\xFF\xFE\xFF\0h", 6),
         "\xEF\xBB\xBFh"},
        {"utf-32 with FF FE 00 00 is little-endian, the mark dropped",
         {{"charset", "utf-32"}},
         std::string("\xFF\xFE\0\0h\0\0\0", 8),
         "h"},
        {"utf-32 with 00 00 FE FF, the mark dropped",
         {{"charset", "utf-32"}},
         std::string("\0\0\xFE\xFF\0\0\0h", 8),
         "h"},
        {"utf-32 without is big-endian", {{"charset", "utf-32"}}, std::string("\0\0\0h", 4), "h"},
        {"a UTF-8 text keeps what it opens with", {{"charset", "utf-8"}}, "\xEF\xBB\xBFhi", "\xEF\xBB\xBFhi"},
        {"ISO-8859-1 in any case", {{"Charset", "iSo-8859-1"}}, "caf\xE9", "caf\xC3\xA9"},
        {"gsm0338", {{"charset", "gsm0338"}}, std::string("\x00\x02", 2), "@$"},
        {"an unknown name gives no text", {{"charset", "klingon"}}, "hello", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MessagePointer made = event(received("text/plain", c.body, c.parameters));
        ASSERT_TRUE(made) << "the event is kept whatever the charset";
        EXPECT_EQ(attribute(made, "body"), c.text);
    }
}

TEST_F(SimpleIncoming, TheEventCarriesTheSenderTimeHeadersAndContentType)
{
    const MessagePointer made = event(received("text/plain", "hi", {{"charset", "utf-8"}},
                                               {{"Call-ID", "c-1@host"}, {"X-Tag", "one"}, {"X-Tag", "two"}}));
    ASSERT_TRUE(made);
    EXPECT_EQ(text(made->accountId), "a1");
    EXPECT_EQ(made->direction, Direction::incoming);
    EXPECT_EQ(text(made->sender), "sip:bob@example.com");
    EXPECT_EQ(text(made->firstTransportUri()), "sip:bob@example.com");
    EXPECT_DOUBLE_EQ(made->timestamp, 728'395'200.0);
    EXPECT_EQ(attribute(made, "transportId"), "c-1@host");
    EXPECT_EQ(attribute(made, "contentType"), "text/plain;charset=utf-8");
    EXPECT_EQ(stringProperty(*made, "contentType"), "text/plain;charset=utf-8");
    const qor::json::dict& headers = made->properties.get("sipHeaders").get_dict();
    EXPECT_EQ(text(headers.get("Call-ID").get_string()), "c-1@host");
    EXPECT_EQ(text(headers.get("X-Tag").get_string()), "two") << "a later header replaces an earlier one";
    EXPECT_TRUE(receive(made));
    EXPECT_FALSE(made->streamKey.empty()) << "a kept message joins its conversation";
}

TEST_F(SimpleIncoming, TypingNoticesOfNoConversationMakeNoEvent)
{
    const std::string notice = "<?xml version=\"1.0\"?><isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\">"
                               "<state>active</state></isComposing>";
    EXPECT_FALSE(event(received("application/im-iscomposing+xml", notice)));
    Softphone::EventHistory::StreamParty party;
    party.genericUri = "sip:bob@example.com";
    party.currentTransportUri = party.genericUri;
    const Softphone::EventHistory::StreamPointer stream =
        Softphone::EventHistory::EventStream::getForParty(party, true);
    const MessagePointer made = event(received("Application/IM-IsComposing+XML", notice));
    ASSERT_TRUE(made);
    EXPECT_EQ(text(made->streamKey), text(stream->streamKey()));
    EXPECT_FALSE(receive(made)) << "the notice itself is not kept";
}

TEST_F(SimpleIncoming, CpimEnvelopesPrepareTheNotificationsTheyAskFor)
{
    start({{"enableDispositionNotifications", "1"}});
    EXPECT_TRUE(transport->areDispositionNotificationsEnabled());
    const std::string headers = "imdn.Message-ID: m1\r\nDateTime: 2024-01-31T12:00:00.000Z\r\n"
                                "imdn.IMDN-Record-Route: <sip:r1@example.com>\r\n"
                                "imdn.IMDN-Record-Route: <sip:r2@example.com>\r\n";
    const MessagePointer both = event(
        received("message/cpim", cpim(headers + "imdn.Disposition-Notification: positive-delivery, display\r\n")));
    ASSERT_TRUE(receive(both));
    EXPECT_EQ(attribute(both, "body"), "hello");
    EXPECT_EQ(attribute(both, "imdnId"), "m1");
    const std::string prefix = "To: <sip:bob@example.com>\r\nFrom: <sip:alice@example.com>\r\n"
                               "NS: imdn <urn:ietf:params:imdn>\r\nimdn.Message-ID: ID\r\n"
                               "imdn.IMDN-Route: <sip:r1@example.com>\r\nimdn.IMDN-Route: <sip:r2@example.com>\r\n"
                               "Content-type: message/imdn+xml\r\nContent-Disposition: notification\r\n\r\n"
                               "<imdn xmlns=\"urn:ietf:params:xml:ns:imdn\" "
                               "xmlns:zunt=\"urn:x-zunt:params:xml:ns:imdn-extension\">"
                               "<message-id>m1</message-id><datetime>2024-01-31T12:00:00.000Z</datetime>"
                               "<recipient-uri>sip:alice@example.com</recipient-uri>";
    EXPECT_EQ(masked(attribute(both, "displayedDnInfo")),
              prefix +
                  "<display-notification><status><displayed/><zunt:datetime/></status></display-notification></imdn>");
    const std::string delivered =
        prefix + "<delivery-notification><status><delivered/><zunt:datetime>TIME</zunt:datetime></status>"
                 "</delivery-notification></imdn>";
    EXPECT_EQ(masked(attribute(both, "pendingDeliveredDnInfo")), delivered);
    // Sent at once through the account's outgoing transport.
    ASSERT_EQ(notificationsSent().size(), 1u);
    EXPECT_EQ(masked(notificationsSent()[0]), "outgoing sip notification 1 " + delivered);

    struct Case
    {
        const char* requested;
        bool display;
        bool delivery;
    };
    for (const Case& c : {Case{"display", true, false}, Case{" positive-delivery ", false, true},
                          Case{"negative-delivery, processing", false, false}, Case{"displays", false, false}}) {
        SCOPED_TRACE(c.requested);
        const size_t before = notificationsSent().size();
        const MessagePointer made =
            event(received("message/cpim", cpim(headers + "imdn.Disposition-Notification: " + c.requested + "\r\n")));
        ASSERT_TRUE(receive(made));
        EXPECT_EQ(made->attributes.find_entry(view("displayedDnInfo")) != nullptr, c.display);
        EXPECT_EQ(made->attributes.find_entry(view("pendingDeliveredDnInfo")) != nullptr, c.delivery);
        EXPECT_EQ(notificationsSent().size(), before + (c.delivery ? 1 : 0));
    }
}

TEST_F(SimpleIncoming, AnOriginalRecipientIsNamedAndBadAddressesDropTheMessage)
{
    const std::string asks = "imdn.Message-ID: m2\r\nimdn.Disposition-Notification: display\r\n";
    const MessagePointer forwarded =
        event(received("message/cpim", cpim(asks + "imdn.Original-To: \"Al\" <sip:al@example.com>\r\n")));
    ASSERT_TRUE(receive(forwarded));
    const std::string info = attribute(forwarded, "displayedDnInfo");
    EXPECT_NE(info.find("<recipient-uri>sip:alice@example.com</recipient-uri>"
                        "<original-recipient-uri>sip:al@example.com</original-recipient-uri>"),
              std::string::npos)
        << info;
    EXPECT_EQ(info.find("<datetime>"), std::string::npos) << "no DateTime, no datetime";

    for (const std::string& body :
         {"From: <sip:bob@example.com>\r\nTo: sip:alice@example.com\r\nNS: imdn <urn:ietf:params:imdn>\r\n" + asks +
              "Content-type: text/plain\r\n\r\nhi",
          cpim(asks + "imdn.Original-To: al@example.com\r\n")}) {
        SCOPED_TRACE(body);
        const MessagePointer made = event(received("message/cpim", body));
        EXPECT_FALSE(receive(made));
        EXPECT_EQ(integerProperty(*made, "rejectCode"), -1) << "dropped, not refused";
    }
    // Without "From" nothing is prepared, and the message stays.
    const MessagePointer anonymous =
        event(received("message/cpim", "To: <sip:alice@example.com>\r\nNS: imdn <urn:ietf:params:imdn>\r\n" + asks +
                                           "Content-type: text/plain\r\n\r\nhi"));
    EXPECT_TRUE(receive(anonymous));
    EXPECT_EQ(anonymous->attributes.find_entry(view("displayedDnInfo")), nullptr);
}

TEST_F(SimpleIncoming, AddressesThatOpenACdataSectionStayTextInTheNotification)
{
    // An address that looks like a CDATA section is text like any other: it writes no element of its own.
    const std::string uri = "<![CDATA[sip:a]]></recipient-uri><delivery-notification/><recipient-uri>b@example.com";
    const MessagePointer made = event(received(
        "message/cpim",
        "From: <sip:bob@example.com>\r\nTo: <" + uri +
            ">\r\nNS: imdn <urn:ietf:params:imdn>\r\nimdn.Message-ID: m4\r\nimdn.Disposition-Notification: display\r\n"
            "Content-type: text/plain\r\n\r\nhi"));
    ASSERT_TRUE(receive(made));
    const std::string info = attribute(made, "displayedDnInfo");
    const size_t body = info.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << info;
    const std::string written = info.substr(body + 4);
    qor::xml::tree document;
    ASSERT_TRUE(document.parse(Registrator::test::ref(written))) << info;
    EXPECT_EQ(document.children.size(), 3) << info;
    EXPECT_EQ(text(document.children.get("recipient-uri").text), uri);
    EXPECT_EQ(document.children.find_next("display-notification", -1), 2) << info;
    EXPECT_EQ(document.children.find_next("delivery-notification", -1), -1) << info;
}

TEST_F(SimpleIncoming, ImdnReportsMarkTheSentMessageOfTheirTokenAndSender)
{
    const double delivered = 728'395'200.0;
    struct Case
    {
        const char* name;
        std::string contentType;
        std::string body;
        DeliveryStatus status;
        double timeDelivered;
        double timeRead;
    };
    const std::vector<Case> cases = {
        {"delivered, with its zone offset", "message/imdn+xml", imdnReport("m1abcdef.tok00001", deliveredElement()),
         DeliveryStatus::delivered, delivered, 0},
        {"both kinds mark delivery only", "message/imdn+xml",
         imdnReport(" m1abcdef . tok00001 ", deliveredElement("2024-01-31T12:00:00Z") + displayedElement()),
         DeliveryStatus::delivered, delivered, 0},
        {"displayed", "message/imdn+xml", imdnReport("m1abcdef.tok00001", displayedElement()), DeliveryStatus::read, 0,
         delivered + 300},
        {"inside CPIM", "message/cpim",
         "From: <sip:bob@example.com>\r\nContent-type: message/imdn+xml\r\n\r\n" +
             imdnReport("m1abcdef.tok00001", deliveredElement()),
         DeliveryStatus::delivered, delivered, 0},
        {"inside a multipart in CPIM", "message/cpim",
         "From: <sip:bob@example.com>\r\nContent-type: multipart/mixed;boundary=b1\r\n\r\n--b1\r\n"
         "Content-type: text/plain\r\n\r\nignored\r\n--b1\r\nContent-type: message/imdn+xml\r\n\r\n" +
             imdnReport("m1abcdef.tok00001", displayedElement()) + "\r\n--b1--\r\n",
         DeliveryStatus::read, 0, delivered + 300},
        {"a message-id without a dot", "message/imdn+xml", imdnReport("m1abcdef", deliveredElement()),
         DeliveryStatus::sent, 0, 0},
        {"an unknown message", "message/imdn+xml", imdnReport("zzzzzzzz.tok00001", deliveredElement()),
         DeliveryStatus::sent, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MessagePointer sent = sentMessage();
        const MessagePointer report = event(received(c.contentType, c.body));
        EXPECT_FALSE(receive(report)) << "a report is never kept";
        EXPECT_EQ(integerProperty(*report, "rejectCode"), -1);
        EXPECT_EQ(sent->remoteUsers[0].status, c.status);
        EXPECT_DOUBLE_EQ(sent->remoteUsers[0].timeDelivered, c.timeDelivered);
        EXPECT_DOUBLE_EQ(sent->remoteUsers[0].timeRead, c.timeRead);
        sent->attributes.setText("imdnId", "retired0");
        sent->remoteUsers[0].markModified();
        engine.context.history->saveEvent(*sent);
    }

    // Another sender holding bob's token changes nothing.
    const MessagePointer sent = sentMessage("m3abcdef");
    Sip::TextMessage forged = received("message/imdn+xml", imdnReport("m3abcdef.tok00001", deliveredElement()));
    forged.Contact.userName = "mallory";
    EXPECT_FALSE(receive(event(forged)));
    EXPECT_EQ(sent->remoteUsers[0].status, DeliveryStatus::sent);

    const MessagePointer broken = event(received("message/imdn+xml", "<imdn><message-id>"));
    EXPECT_FALSE(receive(broken));
    EXPECT_EQ(integerProperty(*broken, "rejectCode"), 400);
    EXPECT_EQ(stringProperty(*broken, "rejectPhrase"), "Cannot parse content");
}

TEST_F(SimpleIncoming, ImdnTimesReadTheirZoneOffset)
{
    struct Case
    {
        const char* child;
        double time;
    };
    for (const Case& c :
         {Case{"<tessaron:datetime>2024-01-31T13:00:00+01:00</tessaron:datetime>", 728'395'200.0},
          Case{"<tessaron:datetime>2024-01-31T12:00:00Z</tessaron:datetime>", 728'395'200.0},
          Case{"<tessaron:datetime/>", 0}, Case{"<tessaron:datetime>soon</tessaron:datetime>", 0}, Case{"", 0}}) {
        SCOPED_TRACE(c.child);
        qor::xml::tree status;
        const std::string document = std::string("<status>") + c.child + "</status>";
        ASSERT_TRUE(status.parse(Registrator::test::ref(document)));
        EXPECT_DOUBLE_EQ(Softphone::Messaging::readImdnDatetime(status), c.time);
    }
}

TEST_F(SimpleIncoming, TheAccountsContentTypesDecideWhatNobodyHandled)
{
    struct Case
    {
        const char* accepted;
        const char* contentType;
        bool kept;
    };
    for (const Case& c : {
             Case{"application/json", "application/json", true},
             Case{"application/json", "Application/JSON", false},
             Case{"application/json,text/html", "text/html", true},
             Case{"application/json", "text/html", false},
             Case{"", "application/json", false},
             Case{"", "Application/JSON", false},
             Case{"", "text/html", true},
             Case{"", "TEXT/x-anything", true},
             Case{"", "message/cpim", false},
         }) {
        SCOPED_TRACE(std::string(c.accepted) + " / " + c.contentType);
        start({{"acceptedMessageContentTypes", c.accepted}});
        const MessagePointer made = event(received(c.contentType, "{}"));
        EXPECT_EQ(receive(made), c.kept);
        EXPECT_EQ(integerProperty(*made, "rejectCode"), c.kept ? -1 : 415);
        EXPECT_EQ(stringProperty(*made, "rejectPhrase"), c.kept ? "<none>" : "Unsupported Media Type");
    }
}

TEST_F(SimpleIncoming, AMissedCallNoticeBecomesACallEvent)
{
    const MessagePointer notice =
        event(received("application/x-zunt-missed-call", "{}", {}, {{"X-Push-ID", "push-7"}}));
    EXPECT_FALSE(receive(notice)) << "the notice itself is not kept";
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(callAccount, "a1");
    const auto& call = calls[0];
    EXPECT_EQ(call->eventType(), EventType::call);
    EXPECT_EQ(text(call->sender), "sip:bob@example.com");
    EXPECT_EQ(call->direction, Direction::incoming);
    EXPECT_EQ(call->getCallResult(), 2);
    EXPECT_DOUBLE_EQ(call->timestamp, 728'395'200.0);
    EXPECT_EQ(text(call->attributes.text("pushCallId")), "push-7");

    receive(event(received("application/x-zunt-missed-call", "{}")));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1]->attributes.find_entry(view("pushCallId")), nullptr);
}

// A SIP agent whose incoming transport is the SIP MESSAGE one, as the factory makes it for a SIP account.
class SimpleSipAgent final : public ScriptedSipAgent
{
public:
    using ScriptedSipAgent::ScriptedSipAgent;

    Softphone::Messaging::IncomingTransport::Base* getIncomingMessagingTransport() override
    {
        if (!mIncomingTransport)
            mIncomingTransport = qor::auto_ptr<Softphone::Messaging::IncomingTransport::Base>(
                new Simple(mContext->getEventHistoryStorage(), *this));
        return mIncomingTransport.get();
    }
};

// Through the agent and its phone user agent: what is refused is answered with its code, the rest with 200.
struct SimpleIncomingAgent : ::testing::Test, SipAgentHarness
{
    void SetUp() override
    {
        agent = std::make_unique<SimpleSipAgent>(engine.context, ref("a1"), &engine.controller,
                                                 engine.account("a1", {{"allowMessage", "1"}}), &engine.presence);
        agent->notifications().onIncomingMessage = [this](MessagePointer message) { delivered.push_back(message); };
        connect();
    }
    void TearDown() override { agent.reset(); }
    // The last answer's code and phrase.
    std::string deliver(const std::string& request)
    {
        EXPECT_TRUE(engine.sip.deliverRequestText(request));
        engine.run();
        const qor::xml::tree* last = nullptr;
        for (const auto& sent : engine.sip.sent())
            if (Sip::Test::text_of(sent.tree->name) == "Response")
                last = sent.tree.get();
        return last ? Sip::Test::attribute_of(*last, "code") + " " + Sip::Test::attribute_of(*last, "phrase") : "";
    }

    Sip::Test::Peer peer;
    std::unique_ptr<SimpleSipAgent> agent;
    std::vector<MessagePointer> delivered;
};

TEST_F(SimpleIncomingAgent, RefusalsAreAnsweredWithTheirCodes)
{
    EXPECT_EQ(deliver(peer.request("MESSAGE", "", "hello", "text/plain")), "200 OK");
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(attribute(delivered[0], "body"), "hello");
    EXPECT_EQ(attribute(delivered[0], "transportId"), peer.callId);

    EXPECT_EQ(deliver(peer.request("MESSAGE", "", "{}", "application/json")), "415 Unsupported Media Type");
    EXPECT_EQ(deliver(peer.request("MESSAGE", "", "<imdn", "message/imdn+xml")), "400 Cannot parse content");
    // A typing notice of no conversation: no event, answered as usual.
    EXPECT_EQ(deliver(peer.request("MESSAGE", "", "<isComposing/>", "application/im-iscomposing+xml")), "200 OK");
    EXPECT_EQ(delivered.size(), 1u) << "nothing refused or dropped is reported";
}
} // namespace
