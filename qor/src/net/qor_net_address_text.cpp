/*
 * Writes IPv6 groups as text, taking each group four bits at a time from the top.
 */
#include "net/qor_net_address_text.h"

namespace qor::network
{
string& append_ipv6_text(string& out, const uint16_t (&groups)[8])
{
    static constexpr char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 8; ++i) {
        if (i != 0)
            out.push_back(':');
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int digit = groups[i] >> shift & 0xF;
            // The last digit is written even when zero: 0x0000 gives 0, and 0x0DB8 gives DB8.
            if (digit != 0 || started || shift == 0) {
                out.push_back(digits[digit]);
                started = true;
            }
        }
    }
    return out;
}
} // namespace qor::network
