/*
 * Converts UTF-8 to UTF-16, and UTF-16 or UTF-32 bytes to UTF-8, appending to what the output
 * already holds. Ill-formed input does not stop a conversion: a replacement goes in and the
 * returned count goes up, while INT_MAX reports input too short to hold one unit. Two templates
 * carry the cursor loops, and append_utf8_to_wide has a faster loop of its own for when the output
 * has room.
 */
#include "text/qor_utf16.h"

#include "text/qor_charset_cursor.h"

#include <climits>
#include <cstring>
#include <initializer_list>

namespace qor::charset
{
namespace
{
using hidden::unit_cursor;

// Unsigned bytes keep values from 0x80 up from turning negative when widened.
array_const_ref<unsigned char> bytes_of(array_const_ref<char> text) noexcept
{
    return array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

bool begins_with(array_const_ref<unsigned char> bytes, std::initializer_list<unsigned char> prefix) noexcept
{
    if (bytes.size() < int32_t(prefix.size()))
        return false;
    int32_t i = 0;
    for (unsigned char b : prefix)
        if (bytes[i++] != b)
            return false;
    return true;
}

// Decodes UTF-8 and hands each code point's UTF-16 units to the sink.
template <typename Sink>
int32_t utf8_to_utf16(array_const_ref<char> text, Sink&& sink)
{
    unit_cursor c = hidden::make_cursor(bytes_of(text), 0xFFFD);
    hidden::replacement_count count;
    hidden::wiped<utf16::encoded_char> scratch;
    while (c.remaining > 0) {
        count.add(!hidden::next<hidden::utf8_source>(c));
        scratch.value = utf16::encode(c.current);
        // A count of 0 means the code point has no UTF-16 form. The cursor's own replacement,
        // U+FFFD, has one, so no position is counted twice.
        if (scratch.value.count == 0) {
            count.add(true);
            scratch.value = utf16::encode(0xFFFD);
        }
        sink(scratch.value.units[0]);
        if (scratch.value.count == 2)
            sink(scratch.value.units[1]);
    }
    return count.result();
}

template <typename Source>
int32_t units_to_utf8(string& out, array_const_ref<unsigned char> bytes, uint32_t replacement)
{
    unit_cursor c = hidden::make_cursor(bytes, replacement);
    hidden::replacement_count count;
    hidden::wiped<utf8::encoded_char> scratch;
    while (c.remaining > 0) {
        count.add(!hidden::next<Source>(c));
        count.add(!hidden::append_utf8(out, c.current, scratch.value));
    }
    return count.result();
}
} // namespace

int32_t append_utf8_to_wide(wstring& out, array_const_ref<char> text)
{
    const int32_t start = out.size();
    const int32_t n = text.size();
    // Written as a subtraction because start + n could overflow.
    if (n > wstring::max_length - start) {
        // Too long for the room below: the appends raise when the text really outgrows the limit.
        hidden::reserve_more(out, n - n / 4);
        return utf8_to_utf16(text, [&out](char16_t unit) { out.push_back(unit); });
    }
    // Every input byte gives at most one unit (a four-byte sequence two), so the units are written straight
    // into room for n of them, which is then trimmed to what was written.
    out.resize(start + n);
    // Taken only after the resize, which may move the buffer.
    char16_t* const first = out.data();
    char16_t* dst = first + start;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + n;
    hidden::replacement_count count;
    while (p < end) {
        const uint32_t b0 = *p;
        if (b0 < 0x80) {
            // ASCII eight bytes at a time where it runs that long.
            uint64_t word = 0x80;
            // With fewer than eight bytes left, word keeps its 0x80 and the test below picks the
            // loop that goes byte by byte.
            if (end - p >= 8)
                std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080u) != 0) {
                do
                    *dst++ = char16_t(*p++);
                while (p < end && *p < 0x80);
                continue;
            }
            for (int32_t i = 0; i < 8; ++i)
                dst[i] = p[i];
            p += 8;
            dst += 8;
            continue;
        }
        // The common two- and three-byte forms first; C0 and C1 would be overlong.
        if (b0 >= 0xC2 && b0 < 0xE0 && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
            *dst++ = char16_t((b0 & 0x1F) << 6 | (p[1] & 0x3F));
            p += 2;
            continue;
        }
        // E2 82 AC gives 0x2000 | 0x80 | 0x2C, which is U+20AC. An overlong form such as E0 80 80
        // gives a value below 0x800 and falls through to the general decoder.
        if ((b0 & 0xF0) == 0xE0 && end - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
            const uint32_t value = (b0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
            if (value >= 0x800) {
                *dst++ = char16_t(value);
                p += 3;
                continue;
            }
        }
        uint32_t value = 0;
        // A length of 0 marks an ill-formed sequence. Only one byte is then skipped, so the loop
        // moves on and the following bytes are judged afresh.
        int32_t length = utf8::hidden::decode_sequence(value, p, int32_t(end - p));
        if (length == 0) {
            count.add(true);
            value = 0xFFFD;
            length = 1;
        }
        utf16::encoded_char units = utf16::encode(value);
        if (units.count == 0) {
            count.add(true);
            units = utf16::encode(0xFFFD);
        }
        *dst++ = units.units[0];
        if (units.count == 2)
            *dst++ = units.units[1];
        p += length;
    }
    // dst - first includes the start units that were there before.
    out.resize(int32_t(dst - first));
    return count.result();
}

int32_t append_utf8_as_utf16le(array<unsigned char>& out, array_const_ref<char> text)
{
    const int32_t n = text.size();
    // Room for three units per four bytes, two bytes each: 8 bytes of text reserve 12. The sum is
    // 64-bit because doubling can exceed int32_t.
    const int64_t more = 2 * int64_t(n - n / 4);
    // The reserve is only an estimate, so it is skipped where it would pass the limit.
    if (more <= array<unsigned char>::max_size - out.size())
        out.reserve_more(int32_t(more));
    return utf8_to_utf16(text, [&out](char16_t unit) {
        // Low byte first: 0x20AC is stored as AC 20.
        out.push_back(static_cast<unsigned char>(unit & 0xFF));
        out.push_back(static_cast<unsigned char>(unit >> 8));
    });
}

int32_t append_utf16le_as_utf8(string& out, array_const_ref<unsigned char> bytes)
{
    const int32_t n = bytes.size();
    // An estimate of 1.5 bytes per unit, added up from quotients so that it cannot overflow.
    hidden::reserve_more(out, n / 2 + n / 4);
    return units_to_utf8<hidden::utf16_source<false>>(out, bytes, 0xFFFD);
}

int32_t append_utf16_with_bom_as_utf8(string& out, array_const_ref<unsigned char> bytes, uint32_t replacement)
{
    if (bytes.empty())
        return 0;
    // Half a unit cannot be decoded, so nothing is appended.
    if (bytes.size() == 1)
        return INT_MAX;
    // The byte order mark is dropped from the output. Without one the bytes are read as
    // big-endian.
    const bool little_endian = begins_with(bytes, {0xFF, 0xFE});
    if (little_endian || begins_with(bytes, {0xFE, 0xFF}))
        bytes = bytes.slice(2);
    const int32_t n = bytes.size();
    hidden::reserve_more(out, n / 2 + n / 4);
    return little_endian ? units_to_utf8<hidden::utf16_source<false>>(out, bytes, replacement)
                         : units_to_utf8<hidden::utf16_source<true>>(out, bytes, replacement);
}

int32_t append_utf32_with_bom_as_utf8(string& out, array_const_ref<unsigned char> bytes)
{
    if (bytes.empty())
        return 0;
    if (bytes.size() < 4)
        return INT_MAX;
    // This little-endian mark begins with the UTF-16 one, FF FE, so the caller has to know which
    // encoding it holds. Here too, no mark means big-endian.
    const bool little_endian = begins_with(bytes, {0xFF, 0xFE, 0x00, 0x00});
    if (little_endian || begins_with(bytes, {0x00, 0x00, 0xFE, 0xFF}))
        bytes = bytes.slice(4);
    const int32_t n = bytes.size();
    hidden::reserve_more(out, n / 4 + n / 8);
    return little_endian ? units_to_utf8<hidden::utf32_source<false>>(out, bytes, 0xFFFD)
                         : units_to_utf8<hidden::utf32_source<true>>(out, bytes, 0xFFFD);
}
} // namespace qor::charset
