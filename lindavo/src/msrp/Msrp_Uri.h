// An MSRP or MSRPS URI (RFC 4975): scheme, authority, session id and transport, read and written as text.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "net/qor_net_address.h"

namespace Msrp::Core
{
class Uri
{
public:
    // The URI proper is the text before the first ";" that follows the authority and session id; the
    // transport and any parameters follow it. False, leaving the URI alone, on malformed text.
    bool parse(qor::array_const_ref<char> text);
    qor::string toString() const;

    // "msrps" compares ignoring ASCII case.
    bool secure() const noexcept { return mSecure; }
    // The host (a name, an IPv4 or an IPv6 value) and the port; 0 when the URI has none.
    const qor::network::address& address() const noexcept { return mAddress; }
    qor::array_const_ref<char> userInfo() const noexcept { return mUserInfo; }
    qor::array_const_ref<char> sessionId() const noexcept { return mSessionId; }
    qor::array_const_ref<char> transport() const noexcept { return mTransport; }

private:
    bool mSecure = false;
    qor::string mUserInfo;
    qor::network::address mAddress;
    qor::string mSessionId;
    qor::string mTransport;
    // The parameters after the transport, with their leading ";".
    qor::string mParameters;
};
} // namespace Msrp::Core
