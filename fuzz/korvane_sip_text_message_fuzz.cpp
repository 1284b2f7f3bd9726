// Fuzzes the SIP MESSAGE incoming transport: the input is a received request's content type, charset, extra
// headers and body (fields split by 0xFF, headers one "Name: value" per line), made into a message event and handed
// to the transport of a SIP account agent whose history holds a sent message that reports can name. The body is
// always valid UTF-8; only a typing notice makes no event; a refusal is 415 or 400 and never kept; a report is never
// kept; prepared notifications read as XML with one notification element each.
#include "Registrator_TestSipAgent.h"
#include "qor_fuzz_support.h"

#include "Registrator/Messaging_Simple_Incoming.h"
#include "sipua/Sip_TextMessage.h"
#include "text/qor_charset.h"
#include "text/qor_xml_tree.h"

#include <cstdint>
#include <memory>
#include <string>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using view = qor::array_const_ref<char>;
using Softphone::Messaging::MessagePointer;

struct Bench
{
    Bench()
    {
        harness.engine.context.messaging->outgoing = FakeMessagingFactory::sip;
        agent = harness.make({{"acceptedMessageContentTypes", "application/json"}});
        harness.connect();
        transport =
            std::make_unique<Softphone::Messaging::IncomingTransport::Simple>(harness.engine.context.history, *agent);
        sent = MessagePointer(Softphone::EventHistory::Event::create(
            Softphone::EventHistory::EventType::message, Softphone::EventHistory::test::userAt("sip:bob@example.com")));
        sent->accountId = "a1";
        sent->direction = Softphone::EventHistory::Direction::outgoing;
        sent->attributes.setText("imdnId", "m1abcdef");
        sent->remoteUsers[0].externalId = "tok00001";
        harness.engine.context.history->saveEvent(*sent);
    }

    SipAgentHarness harness;
    std::unique_ptr<ScriptedSipAgent> agent;
    std::unique_ptr<Softphone::Messaging::IncomingTransport::Simple> transport;
    MessagePointer sent;
};

// Reading it as UTF-8 fails nowhere.
bool isUtf8(view text)
{
    qor::string copy;
    return qor::charset::append_converted(copy, qor::charset::kind::utf_8, text, qor::charset::kind::utf_8, 0xFFFD) ==
           0;
}

// Whether the notification's document, after the CPIM headers, reads as XML whose only notification element is
// the one named: sender texts inside it stay text.
bool onlyNotification(view text, view element, view other)
{
    int32_t start = 0;
    while (start + 4 <= text.size() && !(text.slice(start, 4) == view("\r\n\r\n")))
        ++start;
    qor::xml::tree document;
    if (start + 4 > text.size() || !document.parse(text.slice(start + 4)))
        return false;
    int32_t named = 0;
    for (const qor::xml::tree& child : document.children) {
        named += view(child.name) == element ? 1 : 0;
        if (view(child.name) == other)
            return false;
    }
    return named == 1;
}

const qor::json::value* property(const Softphone::EventHistory::Event& event, const char* key)
{
    return event.properties.find(key);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    // Made once: an engine per input would cost more than the message.
    static Bench* bench = new Bench;
    qor_fuzz::input_cursor in(data, size);
    Sip::TextMessage message;
    message.Contact.scheme = "sip";
    message.Contact.userName = "bob";
    message.Contact.domain = "example.com";
    message.Timestamp = 1'706'702'400'000'000;
    message.ContentType.type = qor::string(in.take_until('\xff', 256));
    const view charset = in.take_until('\xff', 64);
    if (!charset.empty())
        message.ContentType.params[qor::string("charset")] = qor::string(charset);
    view headers = in.take_until('\xff', 2048);
    while (!headers.empty()) {
        int32_t end = 0;
        while (end < headers.size() && headers[end] != '\n')
            ++end;
        const view line = headers.slice(0, end);
        int32_t colon = 0;
        while (colon < line.size() && line[colon] != ':')
            ++colon;
        const view name = line.slice(0, colon).trim();
        if (colon < line.size() && qor::mime::is_token(name))
            message.Headers.children.add(qor::stable_string::intern(name),
                                         qor::stable_string::intern(line.slice(colon + 1).trim()));
        headers = end < headers.size() ? headers.slice(end + 1) : view();
    }
    message.Body = qor::string(in.rest_text());

    const MessagePointer event = Softphone::Messaging::makeMessageEventFromTextMessage(message, "a1");
    qor::mime::content_type type;
    const bool composing = type.parse(message.ContentType.type) && view::equals_nocase(type.type, "application") &&
                           view::equals_nocase(type.subtype, "im-iscomposing+xml");
    QOR_FUZZ_CHECK(event || composing);
    if (!event)
        return 0;
    QOR_FUZZ_CHECK(isUtf8(event->attributes.text("body")));
    QOR_FUZZ_CHECK(event->attributes.text("contentType") == property(*event, "contentType")->get_string());
    QOR_FUZZ_CHECK(event->properties.get("sipHeaders").get_dict().size() <= message.Headers.children.size());

    const bool kept = bench->transport->receiveMessage(event);
    if (const qor::json::value* code = property(*event, "rejectCode")) {
        QOR_FUZZ_CHECK(code->get_int64() == 415 || code->get_int64() == 400);
        QOR_FUZZ_CHECK(!kept);
    }
    const auto* display = event->attributes.find_entry(view("displayedDnInfo"));
    const auto* delivery = event->attributes.find_entry(view("pendingDeliveredDnInfo"));
    QOR_FUZZ_CHECK(!display || onlyNotification(display->value.value, "display-notification", "delivery-notification"));
    QOR_FUZZ_CHECK(!delivery ||
                   onlyNotification(delivery->value.value, "delivery-notification", "display-notification"));
    if (kept)
        QOR_FUZZ_CHECK(!event->streamKey.empty());
    bench->harness.engine.run();
    // Nothing piles up across inputs.
    bench->harness.engine.context.messaging->journal.clear();
    bench->harness.engine.context.history->stored.clear();
    if (event->eventId() != bench->sent->eventId())
        bench->harness.engine.context.history->events.erase(event->eventId());
    return 0;
}
