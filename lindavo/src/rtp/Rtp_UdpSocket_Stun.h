// The helpers that the media UDP socket's parts share: the logging window, byte and hex views, and STUN attributes.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_string.h"
#include "net/qor_net_address.h"
#include "protocols/qor_net_stun.h"

#include <cstdint>

namespace Rtp::Private::UdpSocketStun
{
namespace stun = qor::network::stun;
using qor::array_const_ref;
using qor::network::address;
using Log = qor::incident::hidden::log;

constexpr int32_t loggingPeriod = 500;
constexpr int32_t loggingWindow = 50;

inline array_const_ref<unsigned char> bytesOf(const void* data, int size) noexcept
{
    return array_const_ref<unsigned char>(static_cast<const unsigned char*>(data), size);
}

inline qor::string hexText(array_const_ref<unsigned char> bytes)
{
    qor::string out;
    qor::format_append(out, "%{encode:HEX}", bytes);
    return out;
}

inline bool usable(const address& a) noexcept
{
    return !a.empty() && a.port != 0;
}

inline bool longTermMethod(stun::message_method method) noexcept
{
    return method == stun::message_method::allocate || method == stun::message_method::refresh ||
           method == stun::message_method::create_permission || method == stun::message_method::channel_bind;
}
// Appends an attribute whose value the setter writes, padded to four bytes.
template <typename Setter>
inline void appendAttribute(qor::array<unsigned char>& attributes, stun::attribute_type type, Setter set)
{
    const stun::attribute_ref at = stun::begin_attribute(attributes, type);
    const int32_t oldSize = attributes.size();
    set(at);
    stun::finish_attribute(attributes, at, oldSize);
}
} // namespace Rtp::Private::UdpSocketStun
