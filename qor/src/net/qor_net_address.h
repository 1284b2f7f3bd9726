// Network endpoints: a host text or an IPv4 or IPv6 value with a port, and their text form.
#pragma once

#include "core/qor_string.h"

#include <cstdint>

namespace qor::network
{
// Eight 16-bit groups in host byte order; all zero for none.
struct ipv6_address
{
    uint16_t groups[8] = {};

    bool is_zero() const noexcept;
    friend bool operator==(const ipv6_address&, const ipv6_address&) noexcept = default;

    // Groups, one "::" run and a dotted IPv4 tail; false, leaving `out` alone, on anything else.
    static bool parse(array_const_ref<char> text, ipv6_address& out) noexcept;
};

struct ipv4_address
{
    // Four dotted decimal parts to a value in host byte order; false, leaving `out` alone, otherwise.
    static bool parse(array_const_ref<char> text, uint32_t& out) noexcept;
};

// The whole text a decimal number from 1 to 65535 ("+" allowed); false, leaving `out` alone, otherwise.
bool parse_port(array_const_ref<char> text, uint16_t& out) noexcept;

struct address
{
    string host;
    // Host byte order; 0 for none.
    uint32_t ipv4 = 0;
    ipv6_address ipv6;
    // Host byte order.
    uint16_t port = 0;
    // The interface or scope.
    string scope;

    bool empty() const noexcept { return host.empty() && ipv4 == 0 && ipv6.is_zero() && port == 0 && scope.empty(); }
    // Neither a host nor a numeric value: the wildcard of bind.
    bool unspecified() const noexcept { return host.empty() && ipv4 == 0 && ipv6.is_zero(); }

    // "192.0.2.1:5060", "[2001:db8::1]:5060" or "host:5060"; "(unspecified)" without host and numeric value;
    // the port is left out when it is 0.
    void append_text(string& out) const;
    string text() const;
    // The IPv6 text (upper case, every group written) when there is an IPv6 value, else the dotted IPv4 text
    // when there is an IPv4 value, else the fallback; the host name is not consulted.
    string numeric_host_text(array_const_ref<char> fallback) const;

    friend bool operator==(const address&, const address&) = default;
};
} // namespace qor::network
