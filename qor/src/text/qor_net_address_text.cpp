#include "text/qor_net_address_text.h"

namespace qor::network
{
ipv4_text ipv4_to_text(uint32_t value)
{
    ipv4_text text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        text.append_decimal(uint32_t((value >> shift) & 0xFF));
        if (shift != 0)
            text.append('.');
    }
    return text;
}

ipv6_text ipv6_to_text(const uint16_t (&groups)[8])
{
    ipv6_text text;
    for (int i = 0; i < 8; ++i) {
        if (i != 0)
            text.append(':');
        text.append_hex(uint32_t(groups[i]));
    }
    return text;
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
