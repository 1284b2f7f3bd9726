/*
 * Turns bytes into hexadecimal text and back. for_each_digit yields the digits in order and leaves
 * their destination to a callback, which serves narrow, wide and wrapped output alike; write_hex
 * copies ready-made pairs into the caller's buffer instead. Decoding goes pair by pair and reports
 * bad digits through the returned count, not by raising.
 */
#include "core/qor_hex.h"

#include "core/qor_array.h"
#include "core/qor_exception.h"
#include "core/qor_wrapped_text.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace qor
{
namespace
{
const char* digits_for(bool lower) noexcept
{
    return lower ? "0123456789abcdef" : "0123456789ABCDEF";
}

// Both digits of every byte value, upper-case then lower-case: a byte costs one two-byte copy.
constexpr struct digit_pairs
{
    constexpr digit_pairs() noexcept
    {
        for (int32_t b = 0; b < 256; ++b) {
            for (int32_t lower = 0; lower < 2; ++lower) {
                const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
                // Byte 0xAF fills offsets 350 and 351 with "AF" in row 0 and "af" in row 1.
                pairs[lower][2 * b] = digits[b >> 4];
                pairs[lower][2 * b + 1] = digits[b & 15];
            }
        }
    }
    char pairs[2][512] = {};
} digit_pairs_table;

// Room for `count` more units, checked and made once; returns where they go.
template <typename Ch>
Ch* grow_by(hidden::basic_string<Ch>& out, int64_t count)
{
    const int32_t start = out.size();
    // Compared in 64 bits and by subtraction: twice the size of a large view can exceed int32_t,
    // and the narrowing below relies on this check.
    if (count > hidden::basic_string<Ch>::max_length - start)
        hidden::raise_requested_capacity_too_large(QOR_LOCATION);
    out.resize(start + int32_t(count));
    // The pointer is taken after the resize, which may move the text.
    return out.data() + start;
}

bool is_space(char ch) noexcept
{
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

template <typename Put>
void for_each_digit(array_const_ref<unsigned char> bytes, bool lower, Put put)
{
    const char* digits = digits_for(lower);
    for (unsigned char b : bytes) {
        put(digits[b >> 4]);
        put(digits[b & 15]);
    }
}

template <typename Ch>
hidden::basic_string<Ch>& append_digits(hidden::basic_string<Ch>& out, array_const_ref<unsigned char> bytes, bool lower)
{
    Ch* p = grow_by(out, 2 * int64_t(bytes.size()));
    // The pointer is captured by reference so that it advances from one digit to the next.
    for_each_digit(bytes, lower, [&p](char digit) { *p++ = Ch(digit); });
    return out;
}
} // namespace

int hex_digit_value(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

string& append_hex(string& out, array_const_ref<unsigned char> bytes, bool lower)
{
    return append_digits(out, bytes, lower);
}

wstring& append_hex(wstring& out, array_const_ref<unsigned char> bytes, bool lower)
{
    return append_digits(out, bytes, lower);
}

string& append_hex_wrapped(string& out, array_const_ref<unsigned char> bytes, int32_t group_size,
                           array_const_ref<char> separator, bool lower)
{
    return hidden::append_wrapped(out, 2 * int64_t(bytes.size()), group_size, separator,
                                  [&](auto put) { for_each_digit(bytes, lower, put); });
}

string to_hex_string(array_const_ref<unsigned char> bytes, bool lower)
{
    string out;
    append_hex(out, bytes, lower);
    return out;
}

void write_hex(char* out, array_const_ref<unsigned char> bytes, bool lower) noexcept
{
    const char* pairs = digit_pairs_table.pairs[lower ? 1 : 0];
    for (unsigned char b : bytes) {
        std::memcpy(out, pairs + 2 * b, 2);
        out += 2;
    }
}

fixed_string<41> sha1_hex(array_const_ref<unsigned char> digest)
{
    fixed_string<41> out;
    const char* digits = digits_for(false);
    for (unsigned char b : digest) {
        out.append(digits[b >> 4]);
        out.append(digits[b & 15]);
    }
    return out;
}

void assign_hex(stable_string& slot, array_const_ref<unsigned char> bytes, bool lower)
{
    string digits;
    // The slot is assigned only once the text is complete, so it keeps its old value when this
    // raises.
    append_hex(digits, bytes, lower);
    slot = stable_string::intern_moved(std::move(digits));
}

int32_t append_hex_decoded(array<unsigned char>& out, array_const_ref<char> text)
{
    const int32_t n = text.size();
    // Half the text's length is the most bytes it can give; white space only lowers the number.
    if (n / 2 > array<unsigned char>::max_size - out.size())
        hidden::raise_requested_capacity_too_large(QOR_LOCATION);
    out.reserve(out.size() + n / 2);
    const char* p = text.data();
    int32_t at = 0;
    const auto skip_space = [&] {
        while (at < n && is_space(p[at]))
            ++at;
    };
    skip_space();
    // Leading white space counts as consumed, so a blank text is accepted whole and gives no
    // bytes.
    int32_t consumed = at;
    while (at < n) {
        const int high = hex_digit_value(p[at++]);
        skip_space();
        // A digit without a partner ends the decoding: "4A 4" appends 0x4A and returns 3, not 4.
        if (at == n)
            break;
        const int low = hex_digit_value(p[at++]);
        skip_space();
        // Bytes decoded before a bad pair stay in the output.
        if (high < 0 || low < 0)
            break;
        out.push_back((unsigned char)(high << 4 | low));
        // Moves only past a complete pair and the white space after it, so the result never points
        // into the middle of a pair.
        consumed = at;
    }
    return consumed;
}
} // namespace qor
