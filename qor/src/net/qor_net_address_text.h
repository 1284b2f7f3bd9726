// Text forms of network addresses.
#pragma once

#include "core/qor_string.h"

#include <cstdint>

namespace qor::network
{
// Eight groups in upper-case hexadecimal without leading zeros, joined by ':' and never shortened
// with "::" (2001:DB8:0:0:0:0:0:1).
string& append_ipv6_text(string& out, const uint16_t (&groups)[8]);
} // namespace qor::network
