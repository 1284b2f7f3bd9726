/*
 * Percent-encodes and decodes text by appending to the caller's string and returning that same
 * string. Encoding looks up the escape of a byte in a table built at compile time, while decoding
 * is a small state machine that holds back an escape until it is complete or broken.
 */
#include "core/qor_percent_encoding.h"

#include "core/qor_hex.h"

#include <algorithm>
#include <array>

namespace qor::percent_encoding
{
namespace
{
using view = array_const_ref<char>;

// "%00" to "%FF".
constexpr std::array<std::array<char, 3>, 256> escapes = [] {
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<std::array<char, 3>, 256> table{};
    for (size_t i = 0; i < 256; ++i)
        table[i] = {'%', digits[i >> 4], digits[i & 15]};
    return table;
}();
} // namespace

string& append_encoded(string& out, array_const_ref<char> text, const options& how)
{
    // A lower bound, since an escaped byte takes three characters.
    out.reserve(out.size() + text.size());
    for (char c : text) {
        // Unsigned, because a negative char would index before the table; byte 0xE9 finds "%E9".
        const unsigned char byte = static_cast<unsigned char>(c);
        if (hidden::is_ascii_alphanumeric(byte))
            out.push_back(c);
        else if (c == ' ' && how.space_as_plus)
            out.push_back('+');
        else if (std::find(how.extra.begin(), how.extra.end(), c) != how.extra.end())
            out.push_back(c);
        else
            out.append(view(escapes[byte].data(), 3));
    }
    return out;
}

string& append_decoded(string& out, array_const_ref<char> text, const options& how)
{
    out.reserve(out.size() + text.size());
    // -1: normal; 0: after "%"; 1: after "%" and one digit, held in `high`.
    int state = -1;
    int high = 0;
    int32_t escape_start = 0;
    for (int32_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (state >= 0) {
            const int digit = hex_digit_value(c);
            if (digit >= 0 && state == 0) {
                high = digit;
                state = 1;
                continue;
            }
            if (digit >= 0) {
                // For "%2F", high is 2 and digit is 15, giving 2 * 16 + 15 = 47, the slash.
                out.push_back(char(high << 4 | digit));
                state = -1;
                continue;
            }
            // An interrupted escape is written as it stood; the byte is then read normally.
            out.append(text.slice(escape_start, i - escape_start));
            // In "%%41" the second "%" breaks the first escape yet must start its own, so the
            // result is "%A".
            state = -1;
        }
        if (c == '%') {
            state = 0;
            escape_start = i;
        } else if (c == '+' && how.space_as_plus) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    // Text that ends inside an escape, such as "50%" or "%4", keeps that tail literally.
    if (state >= 0)
        out.append(text.slice(escape_start));
    return out;
}
} // namespace qor::percent_encoding
