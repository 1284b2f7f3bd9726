// Network endpoints: a host name or an IPv4 or IPv6 value with a port; their parsers, text forms and
// comparisons, and the IPv4-in-IPv6 forms that NAT64 uses.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_format.h"
#include "core/qor_string.h"
#include "text/qor_net_address_text.h"

#include <cstdint>

namespace qor::network
{
// Malformed text is never an error: the parsers return false and leave their output alone.

struct ipv4_address
{
    // The classic inet_aton forms with '.': one to four numbers in decimal, octal ("0" first) or hexadecimal
    // ("0x"), the last one filling the bytes that remain (127.1 is 127.0.0.1); one separator after the
    // first, second or third number may end the text.
    static bool parse(array_const_ref<char> text, uint32_t& out) noexcept;
    static bool parse_parts(array_const_ref<char> text, char separator, uint32_t& out) noexcept;
};

// Eight 16-bit groups, first group first; all zero for none.
struct ipv6_address
{
    uint16_t groups[8] = {};

    bool is_zero() const noexcept;
    friend bool operator==(const ipv6_address&, const ipv6_address&) noexcept = default;
    // -1, 0 or 1: the first group that differs decides.
    static int compare(const ipv6_address& a, const ipv6_address& b) noexcept;

    // Hexadecimal groups with ':', one "::" run standing for at least one zero group, and an optional
    // tail of exactly four decimal parts with '.' for the last two groups; at most ten components.
    static bool parse(array_const_ref<char> text, ipv6_address& out) noexcept;
    static bool parse_groups(array_const_ref<char> text, char dot, char colon, ipv6_address& out) noexcept;

    // ::FFFF:a.b.c.d
    static ipv6_address make_mapped_ipv4(uint32_t ipv4) noexcept;
    static bool get_mapped_ipv4(const ipv6_address& a, uint32_t& out) noexcept;
    // An address of 64:FF9B::/96.
    static bool get_well_known_nat64_ipv4(const ipv6_address& a, uint32_t& out) noexcept;
};

// An RFC 6052 prefix: its groups with the embedded IPv4 bits zero, and its length in bits.
struct nat64_prefix
{
    uint32_t groups[8] = {};
    int32_t length = 0;

    // From an address of "ipv4only.arpa": finds 192.0.0.170 or 192.0.0.171 at one of the lengths 32, 40,
    // 48, 56, 64 and 96, skipping the reserved byte 8.
    static bool detect(const ipv6_address& a, nat64_prefix& out) noexcept;
    // The prefix with the IPv4 value written in; unchanged for a length that RFC 6052 does not define.
    ipv6_address embed_ipv4(uint32_t ipv4) const noexcept;
    // The IPv6 text of the groups, "/" and the length.
    void append_text(string& out) const;
};

// The whole text a decimal number in range, with an optional '+' (and '-' for zero only).
bool parse_port(array_const_ref<char> text, uint16_t& out) noexcept;
bool parse_uint16(array_const_ref<char> text, uint16_t& out) noexcept;
bool parse_uint32(array_const_ref<char> text, uint32_t& out) noexcept;

// A host text that is an address, not a name: IPv4 in the forms of ipv4_address::parse, or IPv6, bare or in
// brackets. Fills the one it found; false for a name.
bool parse_ip_literal(array_const_ref<char> text, uint32_t& ipv4, ipv6_address& ipv6) noexcept;

struct address
{
    // A name to resolve; empty for a numeric address.
    string host;
    // The first dotted part in the most significant byte; 0 for none.
    uint32_t ipv4 = 0;
    ipv6_address ipv6;
    // 0 for none.
    uint16_t port = 0;
    // Carried, copied and compared, but shown by no text form.
    string second_text;

    bool empty() const noexcept { return unspecified() && port == 0 && second_text.empty(); }
    // Neither a host nor a numeric value: the wildcard of bind.
    bool unspecified() const noexcept { return host.empty() && ipv4 == 0 && ipv6.is_zero(); }
    // A numeric IPv4 or IPv6 value, whatever the host name.
    bool has_ip() const noexcept { return ipv4 != 0 || !ipv6.is_zero(); }

    // "host:5060", "192.0.2.1:5060", "[2001:db8::1]:5060": the port only after exactly one ':' or after
    // "]:" in a text that starts with '['; an invalid or zero port leaves the default. At most one of the
    // host, the IPv4 and the IPv6 value is filled.
    static address parse(array_const_ref<char> text, uint16_t default_port = 0);
    static address parse_with_separators(array_const_ref<char> text, uint16_t default_port, char separator, char open,
                                         char close);

    // The diagnostic form: name/192.0.2.1:5060, [2001:DB8:0:0:0:0:0:1]:443, (unspecified):5060.
    void append_text(string& out) const;
    string text() const;
    // The host name, else the IPv4 text when there is no IPv6 value (0.0.0.0 too), else the bracketed IPv6 text.
    void append_host_text(string& out) const;
    // The host text, then ':' and the port when it is not 0.
    void append_text_with_port(string& out) const;
    // The host name, else the IPv6 text, else the IPv4 text, else the default.
    string host_text(array_const_ref<char> default_text = {}) const;
    // The bracketed IPv6 text, else the IPv4 text, else the default; the host name is not consulted.
    string host_text_for_uri(array_const_ref<char> default_text = {}) const;
    // The IPv6 text, else the IPv4 text, else the default; no brackets, the host name not consulted.
    string numeric_host_text(array_const_ref<char> default_text = {}) const;

    // The IPv4 values when this one has one, else the IPv6 values when this one has one; names, ports and
    // second texts are ignored.
    bool same_ip(const address& other) const noexcept;
    // An IPv4 value in 127.0.0.0/8 or the IPv6 value ::1; a host name is not looked at.
    bool is_loopback() const noexcept;
    // Every field; host names byte for byte, so case matters.
    friend bool operator==(const address&, const address&) = default;
    void swap(address& other) noexcept;
};
} // namespace qor::network

namespace qor::format
{
// "%{}" writes an address in its diagnostic form.
template <>
struct argument<network::address>
{
    static void append(string& out, const network::address& value, array_const_ref<char>) { value.append_text(out); }
};
} // namespace qor::format
