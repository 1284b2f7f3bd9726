#include "Context/Softphone_SipMessageCapture.h"

#include "sip/qor_net_sip_layer_message.h"

namespace Softphone
{
namespace
{
int32_t directionOf(qor::array_const_ref<char> text)
{
    using text_view = qor::array_const_ref<char>;
    if (text_view::equals_nocase(text, "Outgoing"))
        return 1;
    if (text_view::equals_nocase(text, "Incoming"))
        return 2;
    return 0;
}
} // namespace

SipMessageCapture::SipMessageCapture() : consumer(makeFilter(false)) {}

SipMessageCapture::~SipMessageCapture()
{
    callback = {};
}

qor::incident::filter SipMessageCapture::makeFilter(bool enabled)
{
    return qor::incident::make_filter([enabled](const qor::incident::filter_input& input) {
        int32_t code = 0;
        return enabled && qor::network::sip::incident::try_get_code(code, input.code) &&
                       code == qor::network::sip::incident::message
                   ? qor::incident::wanted_queued
                   : qor::incident::not_wanted;
    });
}

void SipMessageCapture::setEnabled(bool enabled)
{
    set_filter(makeFilter(enabled));
    mEnabled = enabled;
}

void SipMessageCapture::consume(const qor::shared_ptr<const qor::incident::entry>& entry)
{
    if (!callback)
        return;
    CapturedSipMessage record;
    record.time = entry->time;
    record.direction = directionOf(entry->attributes.get("Direction").value);
    record.localAddress = qor::network::address::parse(entry->attributes.get("Local Address").value);
    record.remoteAddress = qor::network::address::parse(entry->attributes.get("Remote Address").value);
    record.text = entry->message;
    callback(record);
}
} // namespace Softphone
