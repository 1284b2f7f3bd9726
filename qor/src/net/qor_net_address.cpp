/*
 * Turns endpoint text into IPv4 values, IPv6 groups, host names and ports, writes them back as
 * text, and moves IPv4 values in and out of IPv6 addresses. An endpoint first loses its port, then
 * is tried as IPv4, then as IPv6, and what neither accepts becomes the host name. The parsers
 * build their result in locals and store it only at the end, so a failed attempt leaves nothing
 * behind for the next one. The NAT64 code goes through a 16-byte view of the groups, because its
 * IPv4 bytes can straddle group borders.
 */
#include "net/qor_net_address.h"

#include "core/qor_number_text.h"

#include <utility>

namespace qor::network
{
namespace
{
// A whole text read by the reader, in [min, max]; `out` is written only on success.
template <typename T, typename Reader>
bool whole_number(Reader read, array_const_ref<char> text, uint64_t min, uint64_t max, T& out) noexcept
{
    array_const_ref<char> rest;
    uint64_t value = 0;
    // Characters left in rest reject the text, so a port of "80x" does not pass as 80.
    if (!read(value, min, max, text, &rest) || !rest.empty())
        return false;
    // The cast loses nothing as long as the caller's max fits T; 0xFFFF for a uint16_t, for
    // example.
    out = T(value);
    return true;
}

template <typename T>
bool whole_decimal(array_const_ref<char> text, uint64_t min, uint64_t max, T& out) noexcept
{
    return whole_number([](uint64_t& v, uint64_t low, uint64_t high, array_const_ref<char> t,
                           array_const_ref<char>* r) { return parse_unsigned_decimal(v, low, high, t, r); },
                        text, min, max, out);
}

bool whole_hex(array_const_ref<char> text, uint64_t max, uint64_t& out) noexcept
{
    return whole_number([](uint64_t& v, uint64_t low, uint64_t high, array_const_ref<char> t,
                           array_const_ref<char>* r) { return parse_unsigned_hex(v, low, high, t, r); },
                        text, 0, max, out);
}

// One component of an IPv6 text: a run of characters between separators, or the "::" mark.
struct component
{
    // Offsets into the parsed text, with end one past the last character.
    int32_t begin = 0;
    int32_t end = 0;
    // The separator that closed it; 0 at the end of the text.
    char after = 0;
    // A mark keeps the defaults of the other fields and has no text of its own, so the passes test
    // it before they read digits.
    bool mark = false;
};

// The longest valid text needs ten: six groups, or five and a "::", before four decimal parts.
// Without a dotted tail eight are enough.
constexpr int32_t max_components = 10;

// The 16 bytes of the groups, most significant first.
void to_bytes(const ipv6_address& a, uint8_t (&bytes)[16]) noexcept
{
    for (int i = 0; i < 8; ++i) {
        bytes[2 * i] = uint8_t(a.groups[i] >> 8);
        bytes[2 * i + 1] = uint8_t(a.groups[i]);
    }
}

void from_bytes(const uint8_t (&bytes)[16], uint32_t (&groups)[8]) noexcept
{
    for (int i = 0; i < 8; ++i)
        groups[i] = uint32_t(bytes[2 * i]) << 8 | bytes[2 * i + 1];
}

// The positions of the four IPv4 bytes in the 16 bytes of an RFC 6052 address, by prefix length; byte 8
// is reserved and never holds one.
struct embedding
{
    int32_t length;
    int8_t at[4];
};
// Ordered from the shortest prefix to the longest; detect takes the first row that matches.
constexpr embedding embeddings[] = {
    {32, {4, 5, 6, 7}},   {40, {5, 6, 7, 9}},    {48, {6, 7, 9, 10}},
    {56, {7, 9, 10, 11}}, {64, {9, 10, 11, 12}}, {96, {12, 13, 14, 15}},
};

uint32_t value_of(const uint16_t (&groups)[8], int first) noexcept
{
    // The cast comes before the shift because a uint16_t would be promoted to int, where a group
    // of 0x8000 or more would overflow when shifted by 16.
    return uint32_t(groups[first]) << 16 | groups[first + 1];
}

// The common form, four decimal bytes without leading zeros, read at once; false for any other text, which
// the general reader then takes.
bool parse_plain_quad(array_const_ref<char> text, char separator, uint32_t& out) noexcept
{
    uint32_t value = 0;
    int32_t i = 0;
    for (int32_t part = 0; part < 4; ++part) {
        if (part > 0 && (i >= text.size() || text[i++] != separator))
            return false;
        const int32_t start = i;
        uint32_t byte = 0;
        // Stopping after three digits bounds byte at 999, so it cannot overflow; a fourth digit
        // then fails as a wrong separator or as left-over text.
        while (i < text.size() && i - start < 3 && text[i] >= '0' && text[i] <= '9')
            byte = byte * 10 + uint32_t(text[i++] - '0');
        if (i == start || byte > 255 || (text[start] == '0' && i - start > 1))
            return false;
        value = value << 8 | byte;
    }
    if (i != text.size())
        return false;
    out = value;
    return true;
}
} // namespace

// ---------------------------------------------------------------------------------------------------------
// Parsing

bool ipv4_address::parse(array_const_ref<char> text, uint32_t& out) noexcept
{
    return parse_parts(text, '.', out);
}

// Collects up to four numbers, then checks their ranges, since the maximum of the last one depends
// on how many there are. For 127.1 the count is 2: 127 goes to the top byte, 1 is checked against
// 0xFFFFFF and fills the lower 24 bits, giving 0x7F000001.
bool ipv4_address::parse_parts(array_const_ref<char> text, char separator, uint32_t& out) noexcept
{
    if (parse_plain_quad(text, separator, out))
        return true;
    uint64_t parts[4];
    int32_t count = 0;
    array_const_ref<char> rest = text;
    for (;;) {
        if (!parse_unsigned_c_integer(parts[count], 0, 0xFFFFFFFF, rest, &rest))
            return false;
        ++count;
        if (rest.empty())
            break;
        if (rest[0] != separator)
            return false;
        rest = rest.slice(1);
        // One separator may end the text after the first three numbers.
        if (rest.empty() && count < 4)
            break;
        // Leaves before a fifth number could be written past the end of parts; it also refuses a
        // separator after the fourth.
        if (count == 4)
            return false;
    }
    // Indexed by the count less one: each number before the last takes eight bits away from it.
    static constexpr uint64_t last_max[] = {0xFFFFFFFF, 0xFFFFFF, 0xFFFF, 0xFF};
    uint64_t value = 0;
    for (int32_t i = 0; i + 1 < count; ++i) {
        if (parts[i] > 0xFF)
            return false;
        value |= parts[i] << (24 - 8 * i);
    }
    if (parts[count - 1] > last_max[count - 1])
        return false;
    out = uint32_t(value | parts[count - 1]);
    return true;
}

bool ipv6_address::parse(array_const_ref<char> text, ipv6_address& out) noexcept
{
    return parse_groups(text, '.', ':', out);
}

bool ipv6_address::parse_groups(array_const_ref<char> text, char dot, char colon, ipv6_address& out) noexcept
{
    const int32_t size = text.size();
    // A leading separator is valid only as the first half of "::", which the block below consumes
    // as a pair.
    if (size < 2 || (text[0] == colon && text[1] != colon))
        return false;
    component parts[max_components];
    int32_t count = 0;
    int32_t mark = -1;
    int32_t i = 0;
    if (text[0] == colon) {
        parts[count++].mark = true;
        mark = 0;
        i = 2;
    }
    while (i < size) {
        const int32_t start = i;
        while (i < size && text[i] != colon && text[i] != dot)
            ++i;
        // An empty run means a separator where a group should start, as in ":::"; the count check
        // keeps the next write inside parts.
        if (i == start || count == max_components)
            return false;
        parts[count++] = component{start, i, i < size ? text[i] : char(0), false};
        if (i == size)
            break;
        // A separator at the very end closes the last component and opens none.
        if (++i == size)
            break;
        if (text[i - 1] == colon && text[i] == colon) {
            // A second "::" is refused, because the split of the zero groups between the two would
            // be ambiguous.
            if (mark >= 0 || count == max_components)
                return false;
            mark = count;
            parts[count++].mark = true;
            ++i;
        }
    }

    // A dotted tail: the last four components, three of them closed by a dot.
    int32_t groups_end = count;
    uint16_t tail[2] = {};
    int32_t dots = 0;
    for (int32_t k = 0; k < count; ++k)
        dots += parts[k].after == dot ? 1 : 0;
    if (dots > 0) {
        if (count < 4)
            return false;
        groups_end = count - 4;
        for (int32_t k = groups_end; k < count; ++k) {
            const bool closing = k == count - 1;
            // The tail has to be the last four components without a "::" among them, so a colon
            // can neither interrupt nor follow it.
            if (parts[k].mark || (!closing && parts[k].after != dot) || (closing && parts[k].after == colon))
                return false;
        }
        for (int32_t k = 0; k < groups_end; ++k)
            if (parts[k].after == dot)
                return false;
        for (int32_t k = 0; k < 4; ++k) {
            const component& c = parts[groups_end + k];
            uint64_t value = 0;
            if (!whole_decimal(text.slice(c.begin, c.end - c.begin), 0, 0xFF, value))
                return false;
            // Two decimals share a group: 192 and 0 make 0xC000.
            tail[k / 2] = uint16_t(uint64_t(tail[k / 2]) << 8 | value);
        }
    }
    // A dotted tail takes the last two groups and leaves six for hexadecimal. Without "::" the
    // count must match exactly; with it at least one group must be missing for the run to stand
    // for.
    const int32_t expected = dots > 0 ? 6 : 8;
    const int32_t hex_groups = groups_end - (mark >= 0 && mark < groups_end ? 1 : 0);
    if (mark < 0 ? hex_groups != expected : hex_groups >= expected)
        return false;

    ipv6_address result;
    int32_t at = 0;
    for (int32_t k = 0; k < groups_end; ++k) {
        // In 2001:db8::1 the mark is component 2 of 4, so at becomes 8 - (4 - 1 - 2) = 7 and the
        // final 1 goes into group 7. The groups skipped stay zero from the initialisation of
        // result.
        if (parts[k].mark) {
            // The groups after the run fill from the right.
            at = expected - (groups_end - 1 - k);
            continue;
        }
        uint64_t value = 0;
        if (!whole_hex(text.slice(parts[k].begin, parts[k].end - parts[k].begin), 0xFFFF, value))
            return false;
        result.groups[at++] = uint16_t(value);
    }
    if (dots > 0) {
        result.groups[6] = tail[0];
        result.groups[7] = tail[1];
    }
    out = result;
    return true;
}

bool parse_port(array_const_ref<char> text, uint16_t& out) noexcept
{
    // The minimum of 1 makes port 0 a failure, so it can't replace a default port.
    return whole_decimal(text, 1, 0xFFFF, out);
}

bool parse_uint16(array_const_ref<char> text, uint16_t& out) noexcept
{
    return whole_decimal(text, 0, 0xFFFF, out);
}

bool parse_uint32(array_const_ref<char> text, uint32_t& out) noexcept
{
    return whole_decimal(text, 0, 0xFFFFFFFF, out);
}

bool parse_ip_literal(array_const_ref<char> text, uint32_t& ipv4, ipv6_address& ipv6) noexcept
{
    // Brackets come off before both attempts, so a bracketed IPv4 text is accepted too.
    if (text.size() > 2 && text[0] == '[' && text[text.size() - 1] == ']')
        text = text.slice(1, text.size() - 2);
    return ipv4_address::parse(text, ipv4) || ipv6_address::parse(text, ipv6);
}

address address::parse(array_const_ref<char> text, uint16_t default_port)
{
    return parse_with_separators(text, default_port, ':', '[', ']');
}

// Finds the first and last separator in one scan to tell a port from the colons of an IPv6 text.
// In [2001:db8::1]:443 the last one follows the closing bracket, so 443 is the port; a bare
// 2001:db8::1 has several and keeps its final 1 as a group.
address address::parse_with_separators(array_const_ref<char> text, uint16_t default_port, char separator, char open,
                                       char close)
{
    address result;
    uint16_t port = default_port;
    int32_t first = -1;
    int32_t last = -1;
    for (int32_t i = 0; i < text.size(); ++i) {
        if (text[i] == separator) {
            last = i;
            if (first < 0)
                first = i;
        }
    }
    if (last > 0 && ((text[0] == open && text[last - 1] == close) || first == last)) {
        uint16_t value = 0;
        // The text is cut at the separator even when the port is invalid: "example:abc" gives the
        // host "example" with the default port.
        if (parse_port(text.slice(last + 1), value))
            port = value;
        text = text.slice(0, last);
    }
    if (text.size() >= 2 && text[0] == open && text[text.size() - 1] == close)
        text = text.slice(1, text.size() - 2);
    if (!ipv4_address::parse_parts(text, '.', result.ipv4) &&
        !ipv6_address::parse_groups(text, '.', separator, result.ipv6))
        result.host.assign(text);
    result.port = port;
    return result;
}

// ---------------------------------------------------------------------------------------------------------
// Values and comparisons

bool ipv6_address::is_zero() const noexcept
{
    for (uint16_t group : groups)
        if (group != 0)
            return false;
    return true;
}

int ipv6_address::compare(const ipv6_address& a, const ipv6_address& b) noexcept
{
    for (int i = 0; i < 8; ++i)
        if (a.groups[i] != b.groups[i])
            return a.groups[i] < b.groups[i] ? -1 : 1;
    return 0;
}

ipv6_address ipv6_address::make_mapped_ipv4(uint32_t ipv4) noexcept
{
    ipv6_address a;
    a.groups[5] = 0xFFFF;
    a.groups[6] = uint16_t(ipv4 >> 16);
    a.groups[7] = uint16_t(ipv4);
    return a;
}

bool ipv6_address::get_mapped_ipv4(const ipv6_address& a, uint32_t& out) noexcept
{
    for (int i = 0; i < 5; ++i)
        if (a.groups[i] != 0)
            return false;
    if (a.groups[5] != 0xFFFF)
        return false;
    out = value_of(a.groups, 6);
    return true;
}

bool ipv6_address::get_well_known_nat64_ipv4(const ipv6_address& a, uint32_t& out) noexcept
{
    if (a.groups[0] != 0x0064 || a.groups[1] != 0xFF9B)
        return false;
    for (int i = 2; i < 6; ++i)
        if (a.groups[i] != 0)
            return false;
    out = value_of(a.groups, 6);
    return true;
}

// Tries the rows on the bytes of the address and clears the four that matched; all other bits stay
// in the prefix. 64:FF9B::C000:AA holds 192, 0, 0, 170 in bytes 12 to 15, which gives length 96
// and the groups 64:FF9B followed by zeros.
bool nat64_prefix::detect(const ipv6_address& a, nat64_prefix& out) noexcept
{
    uint8_t bytes[16];
    to_bytes(a, bytes);
    for (const embedding& e : embeddings) {
        if (bytes[e.at[0]] != 192 || bytes[e.at[1]] != 0 || bytes[e.at[2]] != 0 ||
            (bytes[e.at[3]] != 170 && bytes[e.at[3]] != 171))
            continue;
        for (int8_t at : e.at)
            bytes[at] = 0;
        from_bytes(bytes, out.groups);
        out.length = e.length;
        return true;
    }
    return false;
}

ipv6_address nat64_prefix::embed_ipv4(uint32_t ipv4) const noexcept
{
    ipv6_address result;
    for (int i = 0; i < 8; ++i)
        result.groups[i] = uint16_t(groups[i]);
    for (const embedding& e : embeddings) {
        if (e.length != length)
            continue;
        uint8_t bytes[16];
        to_bytes(result, bytes);
        for (int k = 0; k < 4; ++k)
            bytes[e.at[k]] = uint8_t(ipv4 >> (24 - 8 * k));
        for (int i = 0; i < 8; ++i)
            result.groups[i] = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    }
    return result;
}

void nat64_prefix::append_text(string& out) const
{
    // The prefix stores its groups in 32 bits, while the text writer takes an array of 16-bit
    // ones.
    uint16_t narrow[8];
    for (int i = 0; i < 8; ++i)
        narrow[i] = uint16_t(groups[i]);
    append_ipv6_text(out, narrow);
    out.push_back('/');
    fixed_string<12> digits;
    digits.append_decimal(length);
    out.append(digits.view());
}

// The object it is called on picks the family, so exchanging the two sides can change the answer
// when one holds both an IPv4 and an IPv6 value. Two addresses without a numeric value don't
// match.
bool address::same_ip(const address& other) const noexcept
{
    if (ipv4 != 0)
        return ipv4 == other.ipv4;
    if (!ipv6.is_zero())
        return ipv6 == other.ipv6;
    return false;
}

bool address::is_loopback() const noexcept
{
    static constexpr ipv6_address one = {{0, 0, 0, 0, 0, 0, 0, 1}};
    return (ipv4 >> 24) == 127 || ipv6 == one;
}

// Goes field by field, so a field added to address needs a line here as well.
void address::swap(address& other) noexcept
{
    host.swap(other.host);
    std::swap(ipv4, other.ipv4);
    std::swap(ipv6, other.ipv6);
    std::swap(port, other.port);
    second_text.swap(other.second_text);
}

// ---------------------------------------------------------------------------------------------------------
// Text forms

void address::append_text(string& out) const
{
    out.append(host);
    if (unspecified()) {
        out.append("(unspecified)");
    } else {
        // Tracks whether a '/' is due before the next part; with all three present the result has
        // the form name/IPv4/[IPv6].
        bool wrote = !host.empty();
        if (ipv4 != 0) {
            if (wrote)
                out.push_back('/');
            append_ipv4_text(out, ipv4);
            wrote = true;
        }
        if (!ipv6.is_zero()) {
            if (wrote)
                out.push_back('/');
            out.push_back('[');
            append_ipv6_text(out, ipv6.groups);
            out.push_back(']');
        }
    }
    // The colon is written while the arguments are evaluated, so it precedes the port digits.
    if (port != 0)
        append_port_text(port, out.push_back(':'));
}

string address::text() const
{
    string out;
    append_text(out);
    return out;
}

void address::append_host_text(string& out) const
{
    if (!host.empty()) {
        out.append(host);
    } else if (ipv6.is_zero()) {
        append_ipv4_text(out, ipv4);
    } else {
        out.push_back('[');
        append_ipv6_text(out, ipv6.groups);
        out.push_back(']');
    }
}

void address::append_text_with_port(string& out) const
{
    append_host_text(out);
    if (port != 0)
        append_port_text(port, out.push_back(':'));
}

string address::host_text(array_const_ref<char> default_text) const
{
    if (!host.empty())
        return host;
    return numeric_host_text(default_text);
}

string address::host_text_for_uri(array_const_ref<char> default_text) const
{
    // Without an IPv6 value the numeric form can only yield the IPv4 text or the default, and
    // neither needs brackets.
    if (ipv6.is_zero())
        return numeric_host_text(default_text);
    string out("[");
    append_ipv6_text(out, ipv6.groups);
    out.push_back(']');
    return out;
}

// IPv6 wins when both values are present, unlike in same_ip, where IPv4 is looked at first.
string address::numeric_host_text(array_const_ref<char> default_text) const
{
    if (!ipv6.is_zero())
        return string(ipv6_to_text(ipv6.groups).view());
    if (ipv4 != 0)
        return string(ipv4_to_text(ipv4).view());
    return string(default_text);
}
} // namespace qor::network
