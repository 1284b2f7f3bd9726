// Fuzzes the content-type dispatch of received bodies: the input's first line is the content type, the rest the
// body, handed to the incoming base over a seeded in-memory history. Plain text becomes the message body, file
// transfers are always kept, typing indications never, bodies of unknown types get no answer; the sent message of
// the history only ever moves up in its recipients' statuses, and the received one keeps its service id.
#include "EventHistory_TestStorage.h"
#include "Messaging_TestTransport.h"
#include "qor_fuzz_support.h"

#include "EventHistory/EventHistory_EventStream.h"
#include "Messaging/Messaging_Incoming.h"

#include <algorithm>
#include <cstdint>

namespace
{
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventType;
using Softphone::Messaging::MessagePointer;
using View = qor::array_const_ref<char>;

MessagePointer message(Direction direction, const char* address)
{
    MessagePointer made(Event::create(EventType::message));
    made->direction = direction;
    made->accountId = "a1";
    made->streamKey = "single:b";
    made->addRemoteUser(Softphone::EventHistory::test::userAt(address));
    if (direction == Direction::incoming)
        made->sender = address;
    return made;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const View input = qor_fuzz::as_text(data, size);
    const char* end = std::find(input.begin(), input.end(), '\n');
    const View typeText = input.slice(0, int32_t(end - input.begin()));
    const View body = end == input.end() ? View() : input.slice(int32_t(end - input.begin()) + 1);
    qor::mime::content_type type;
    if (!type.parse(typeText))
        return 0;

    Softphone::EventHistory::test::TestStorage history;
    Softphone::EventHistory::StreamPointer stream(new Softphone::EventHistory::EventStream("single:b"));
    Softphone::EventHistory::StreamParty member;
    member.genericUri = member.currentTransportUri = "sip:c@h";
    member.setRights(1);
    stream->insertParty(member);
    MessagePointer received = message(Direction::incoming, "sip:a@h");
    received->attributes.setText("transportId", "t1");
    history.saveEvent(*received);
    MessagePointer sent = message(Direction::outgoing, "sip:b@h");
    sent->attributes.setText("imdnId", "m1");
    sent->markSent("sip:b@h");
    history.saveEvent(*sent);

    Softphone::Messaging::test::TestHost host;
    Softphone::Messaging::test::TestGroups groups;
    host.groups = &groups;
    {
        Softphone::Messaging::test::TestIncoming transport(&history, &host);
        MessagePointer carrier = message(Direction::incoming, "sip:c@h");
        const qor::optional<bool> kept = transport.handleIncomingBody(carrier, type, body);
        if (type.is_text() && View::equals_nocase(type.subtype, "plain"))
            QOR_FUZZ_CHECK(kept && *kept && View(carrier->attributes.text("body")) == body);
        if (type.is_application("x-zunt-filetransfer") || type.is_application("x-zunt-filetransfer+json"))
            QOR_FUZZ_CHECK(kept && *kept);
        if (type.is_application("im-iscomposing+xml"))
            QOR_FUZZ_CHECK(kept && !*kept);
        if (type.is_application("x-other"))
            QOR_FUZZ_CHECK(!kept);
        QOR_FUZZ_CHECK(int(sent->remoteUsers[0].status) >= 2);
        QOR_FUZZ_CHECK(received->hidden || View(received->attributes.text("transportId")) == View("t1"));
    }
    stream->markRemoved(true);
    return 0;
}
