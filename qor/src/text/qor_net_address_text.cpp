#include "text/qor_net_address_text.h"

namespace qor::network
{
namespace
{
// The digits are written into a plain buffer and the text made from it at once, which costs a fraction of
// appending digit by digit: interface and address logs write many of them.
int32_t write_ipv4_text(char (&out)[15], uint32_t value) noexcept
{
    int32_t n = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint32_t octet = (value >> shift) & 0xFF;
        if (octet >= 100)
            out[n++] = char('0' + octet / 100);
        if (octet >= 10)
            out[n++] = char('0' + octet / 10 % 10);
        out[n++] = char('0' + octet % 10);
        if (shift != 0)
            out[n++] = '.';
    }
    return n;
}

int32_t write_ipv6_text(char (&out)[39], const uint16_t (&groups)[8]) noexcept
{
    static constexpr char hex[] = "0123456789ABCDEF";
    int32_t n = 0;
    for (int i = 0; i < 8; ++i) {
        if (i != 0)
            out[n++] = ':';
        const uint32_t group = groups[i];
        // Without leading zeros; a zero group is one "0".
        for (int shift = group >= 0x1000 ? 12 : group >= 0x100 ? 8 : group >= 0x10 ? 4 : 0; shift >= 0; shift -= 4)
            out[n++] = hex[(group >> shift) & 15];
    }
    return n;
}
} // namespace

ipv4_text ipv4_to_text(uint32_t value)
{
    char digits[15];
    return ipv4_text(array_const_ref<char>(digits, write_ipv4_text(digits, value)));
}

ipv6_text ipv6_to_text(const uint16_t (&groups)[8])
{
    char digits[39];
    return ipv6_text(array_const_ref<char>(digits, write_ipv6_text(digits, groups)));
}

ipv6_text ipv6_to_compressed_text(const uint16_t (&groups)[8])
{
    // The longest run of two or more zero groups, the first of equal ones.
    int best = -1;
    int best_length = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        if (j - i > best_length) {
            best = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    ipv6_text text;
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            text.append(':');
            if (i == 0)
                text.append(':');
            i += best_length - 1;
            continue;
        }
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int digit = (groups[i] >> shift) & 15;
            started = started || digit != 0 || shift == 0;
            if (started)
                text.append(digits[digit]);
        }
        if (i != 7)
            text.append(':');
    }
    return text;
}

string& append_ipv4_text(string& out, uint32_t value)
{
    return out.append(ipv4_to_text(value).view());
}

string& append_ipv6_text(string& out, const uint16_t (&groups)[8])
{
    return out.append(ipv6_to_text(groups).view());
}

string& append_port_text(uint16_t value, string& out)
{
    fixed_string<6> digits;
    digits.append_decimal(uint32_t(value));
    return out.append(digits.view());
}
} // namespace qor::network
