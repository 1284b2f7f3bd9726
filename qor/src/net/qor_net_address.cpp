#include "net/qor_net_address.h"

#include "core/qor_byte_order.h"
#include "core/qor_number_text.h"
#include "net/qor_net_address_text.h"

#include <charconv>

#include <arpa/inet.h>

namespace qor::network
{
namespace
{
void append_number(string& out, uint32_t value)
{
    char digits[12];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(array_const_ref<char>(digits, int32_t(written.ptr - digits)));
}
void append_dotted(string& out, uint32_t ipv4)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        append_number(out, (ipv4 >> shift) & 0xFF);
        if (shift != 0)
            out.push_back('.');
    }
}

// A NUL-ended copy for inet_pton; false when the text cannot be an address of either family.
bool terminated_copy(array_const_ref<char> text, char (&out)[INET6_ADDRSTRLEN]) noexcept
{
    if (text.size() <= 0 || text.size() >= INET6_ADDRSTRLEN)
        return false;
    for (int32_t i = 0; i < text.size(); ++i) {
        if (text[i] == 0)
            return false;
        out[i] = text[i];
    }
    out[text.size()] = 0;
    return true;
}
} // namespace

bool ipv4_address::parse(array_const_ref<char> text, uint32_t& out) noexcept
{
    char copy[INET6_ADDRSTRLEN];
    in_addr value;
    if (!terminated_copy(text, copy) || inet_pton(AF_INET, copy, &value) != 1)
        return false;
    out = ntohl(value.s_addr);
    return true;
}

bool ipv6_address::parse(array_const_ref<char> text, ipv6_address& out) noexcept
{
    char copy[INET6_ADDRSTRLEN];
    in6_addr value;
    if (!terminated_copy(text, copy) || inet_pton(AF_INET6, copy, &value) != 1)
        return false;
    for (int i = 0; i < 8; ++i)
        out.groups[i] = byte_order::load_be<uint16_t>(value.s6_addr + 2 * i);
    return true;
}

bool ipv6_address::is_zero() const noexcept
{
    for (uint16_t group : groups)
        if (group != 0)
            return false;
    return true;
}

bool parse_port(array_const_ref<char> text, uint16_t& out) noexcept
{
    uint64_t value = 0;
    array_const_ref<char> rest;
    if (!parse_unsigned_decimal(value, 1, 65535, text, &rest) || !rest.empty())
        return false;
    out = uint16_t(value);
    return true;
}

void address::append_text(string& out) const
{
    const bool bracket = host.empty() && ipv4 == 0 && !ipv6.is_zero();
    if (unspecified()) {
        out.append("(unspecified)");
    } else if (!host.empty()) {
        out.append(host);
    } else if (bracket) {
        unsigned char bytes[16];
        for (int i = 0; i < 8; ++i)
            byte_order::store_be<uint16_t>(bytes + 2 * i, ipv6.groups[i]);
        char text[INET6_ADDRSTRLEN];
        out.push_back('[');
        out.append(::inet_ntop(AF_INET6, bytes, text, sizeof text));
        if (!scope.empty()) {
            out.push_back('%');
            out.append(scope);
        }
        out.push_back(']');
    } else {
        append_dotted(out, ipv4);
    }
    if (port != 0) {
        out.push_back(':');
        append_number(out, port);
    }
}

string address::text() const
{
    string out;
    append_text(out);
    return out;
}

string address::numeric_host_text(array_const_ref<char> fallback) const
{
    string out;
    if (!ipv6.is_zero()) {
        append_ipv6_text(out, ipv6.groups);
    } else if (ipv4 != 0) {
        append_dotted(out, ipv4);
    } else {
        out.assign(fallback);
    }
    return out;
}
} // namespace qor::network
