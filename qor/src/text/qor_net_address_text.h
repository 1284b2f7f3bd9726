// Text forms of IPv4 and IPv6 values and ports, built in inline texts without heap allocation.
#pragma once

#include "core/qor_fixed_string.h"
#include "core/qor_string.h"

#include <cstdint>

namespace qor::network
{
// 15 characters and the terminator.
using ipv4_text = fixed_string<16>;
// 39 characters and the terminator, with room to spare.
using ipv6_text = fixed_string<41>;

// Four decimal numbers joined by '.', the most significant byte first.
ipv4_text ipv4_to_text(uint32_t value);
// Eight groups in upper-case hexadecimal without leading zeros, joined by ':' and never shortened
// with "::" (2001:DB8:0:0:0:0:0:1).
ipv6_text ipv6_to_text(const uint16_t (&groups)[8]);
// The RFC 5952 form: lower-case groups without leading zeros, the longest run of two or more zero groups
// (the first of equal runs) written "::" (2001:db8::1, ::).
ipv6_text ipv6_to_compressed_text(const uint16_t (&groups)[8]);

string& append_ipv4_text(string& out, uint32_t value);
string& append_ipv6_text(string& out, const uint16_t (&groups)[8]);
// The number in decimal.
string& append_port_text(uint16_t value, string& out);
} // namespace qor::network
