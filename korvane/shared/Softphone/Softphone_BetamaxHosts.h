// The providers' hosts of the build: the callback-page family's domains, the SOAP service's host and namespace, the
// web call-through provider's domains and the SMS gateway's domain.
#pragma once

#include "core/qor_array_ref.h"

namespace Softphone
{
// Whether the host, ignoring case, is one of the callback-page family's domains or a name under one ("sip." and
// the domain); a host that merely ends with a listed name is not.
bool isBetamaxHost(qor::array_const_ref<char> host) noexcept;
// Whether the host, ignoring case, is the SOAP callback service's domain or a name under it.
bool isPennytelHost(qor::array_const_ref<char> host) noexcept;
// Whether the host, ignoring case, is one of the web call-through provider's domains or a name under one.
bool isPlacetelHost(qor::array_const_ref<char> host) noexcept;
// Whether the host, ignoring case, is the SMS gateway's domain.
bool isSipmeHost(qor::array_const_ref<char> host) noexcept;
// The SOAP callback service's web host and its namespace URI.
qor::array_const_ref<char> pennytelServiceHost() noexcept;
qor::array_const_ref<char> pennytelNamespace() noexcept;
// The web hosts of the two SMS gateways' forms (host or host:port).
qor::array_const_ref<char> pennytelFormHost() noexcept;
qor::array_const_ref<char> sipmeHost() noexcept;
} // namespace Softphone
