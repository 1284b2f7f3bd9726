#include "rtp/Rtp_UdpSocket.h"

#include "core/qor_ticker.h"

namespace Rtp::Private
{
namespace stun = qor::network::stun;

qor::array_const_ref<char> UdpSocket::socketKindName(SocketKind kind) noexcept
{
    static const char* const names[] = {"Other", "Audio RTP", "Audio RTCP", "Video RTP", "Video RTCP"};
    return Rtp::nameFromTable(names, int32_t(kind), "!!!");
}

UdpSocket::Timing UdpSocket::Timing::initial() noexcept
{
    const int32_t period = qor::ticker::resolution();
    const int32_t ticks = (period + 199) / period;
    return Timing{ticks, 4 * ticks};
}

UdpSocket::StunRequest::StunRequest(stun::message_method method) : timing(Timing::initial())
{
    message.kind = stun::message_class::request;
    message.method = method;
}

UdpSocket::Interface::Interface(const InterfaceEntry& entry_)
    : entry(entry_),
      workingAddress(entry_.address),
      serverRequest(stun::message_method::binding),
      permissionRequest(stun::message_method::create_permission),
      iceTiming(Timing::initial())
{
}

void UdpSocket::appendUserName(stun::message& message, qor::array_const_ref<char> name)
{
    const stun::attribute_ref header = stun::begin_attribute(message.attributes, stun::attribute_type::username);
    const int32_t oldSize = message.attributes.size();
    stun::set_text(message.attributes, header.value_offset(), header.length, name);
    stun::finish_attribute(message.attributes, header, oldSize);
}

void UdpSocket::appendData(stun::message& message, qor::array_const_ref<unsigned char> data)
{
    const stun::attribute_ref header = stun::begin_attribute(message.attributes, stun::attribute_type::data);
    const int32_t oldSize = message.attributes.size();
    stun::set_bytes(message.attributes, header.value_offset(), header.length, data);
    stun::finish_attribute(message.attributes, header, oldSize);
}
} // namespace Rtp::Private
