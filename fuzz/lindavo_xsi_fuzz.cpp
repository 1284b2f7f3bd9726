// Fuzzes the BroadSoft readers: the first byte chooses the part. Answer bodies go into the XSI features' readers,
// message-summary bodies into their parser, and event-channel bytes into the streamed body parser in the chunk
// sizes the input picks; events it queues are whole elements.
#include "qor_fuzz_support.h"

#include "broadsoft/Broadsoft_Xsi_Anywhere.h"
#include "broadsoft/Broadsoft_Xsi_Shared.h"
#include "broadsoft/Sip_MessageSummary.h"

#include <cstdint>

namespace
{
void answers(qor_fuzz::input_cursor& input)
{
    Broadsoft::Xsi::Hidden::Action action;
    action.statusCode = "200";
    const qor::array_const_ref<char> body = input.rest_text();
    action.setBody(body);
    Broadsoft::Xsi::Anywhere::readServiceSettings(action);
    Broadsoft::Xsi::Anywhere::readLocationSettings(action);
}

void summary(qor_fuzz::input_cursor& input)
{
    Sip::MessageSummary parsed;
    QOR_FUZZ_CHECK(parsed.parse(input.rest_text()));
}

void events(qor_fuzz::input_cursor& input)
{
    Broadsoft::Xsi::Hidden::EventChannel::BodyParser parser(nullptr);
    while (!input.empty()) {
        const size_t slice = size_t(input.take_byte()) + 1;
        if (!parser.feed(input.take_until('\0', slice)))
            break;
        while (qor::auto_ptr<qor::xml::tree> event = parser.takeEvent())
            QOR_FUZZ_CHECK(!event->name.view().empty());
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    switch (input.take_byte() % 3) {
    case 0:
        answers(input);
        break;
    case 1:
        summary(input);
        break;
    default:
        events(input);
        break;
    }
    return 0;
}
