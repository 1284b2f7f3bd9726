#include "text/qor_json.h"

#include "core/qor_number_text.h"
#include "text/qor_utf16.h"
#include "text/qor_utf8.h"

#include <bit>
#include <charconv>
#include <cmath>

namespace qor::json
{
namespace
{
constexpr char upper_hex[] = "0123456789ABCDEF";

// Bytes written as they are: printable ASCII apart from the quote and the backslash.
struct plain_escape_bytes
{
    bool table[256];

    constexpr plain_escape_bytes() : table()
    {
        for (int i = 0x20; i < 0x80; ++i)
            table[i] = i != '"' && i != '\\';
    }
};
constexpr plain_escape_bytes plain_escape_byte;

void append_unit_escape(qor::string& out, uint32_t unit)
{
    const char escape[6] = {'\\',
                            'u',
                            upper_hex[unit >> 12 & 0xF],
                            upper_hex[unit >> 8 & 0xF],
                            upper_hex[unit >> 4 & 0xF],
                            upper_hex[unit & 0xF]};
    out.append(array_const_ref<char>(escape, 6));
}

// An ASCII byte that is not plain.
void append_ascii_escape(qor::string& out, unsigned char c)
{
    switch (c) {
    case '"':
        out.append("\\\"");
        break;
    case '\\':
        out.append("\\\\");
        break;
    case '\b':
        out.append("\\b");
        break;
    case '\t':
        out.append("\\t");
        break;
    case '\n':
        out.append("\\n");
        break;
    case '\f':
        out.append("\\f");
        break;
    case '\r':
        out.append("\\r");
        break;
    default:
        append_unit_escape(out, c);
        break;
    }
}

// The length of the text when none of its strings needs an escape, with the longest form of a real,
// so that the text is reserved once; the strings' bytes are not read for it.
class length_bound
{
public:
    explicit length_bound(array_const_ref<char> indent) noexcept : m_indent(indent) {}

    int64_t of(const value& item, int32_t depth) const noexcept
    {
        switch (item.kind()) {
        case value_kind::string:
            return of_string(item.get_string());
        case value_kind::array:
            return of_array(item.get_array(), depth);
        case value_kind::dict:
            return of_dict(item.get_dict(), depth);
        case value_kind::boolean:
            return 5;
        case value_kind::integer: {
            const int64_t number = item.get_int64();
            return (number < 0 ? 1 : 0) +
                   qor::hidden::decimal_length(number < 0 ? 0 - uint64_t(number) : uint64_t(number));
        }
        case value_kind::real:
            return 31;
        default:
            return 4;
        }
    }
    int64_t of_array(const json::array& items, int32_t depth) const noexcept
    {
        int64_t n = 2 + closing(items.empty(), depth);
        for (const value& element : items)
            n += 1 + line(depth + 1) + of(element, depth + 1);
        return n;
    }
    int64_t of_dict(const dict& entries, int32_t depth) const noexcept
    {
        int64_t n = 2 + closing(entries.empty(), depth);
        for (const dict::entry& e : entries)
            n += 1 + line(depth + 1) + of_string(e.key) + (m_indent.empty() ? 1 : 3) + of(e.value, depth + 1);
        return n;
    }
    int64_t final_line() const noexcept { return m_indent.empty() ? 0 : 1; }

private:
    int64_t line(int32_t depth) const noexcept { return m_indent.empty() ? 0 : 1 + int64_t(m_indent.size()) * depth; }
    int64_t closing(bool empty, int32_t depth) const noexcept { return empty && m_indent.empty() ? 0 : line(depth); }
    static int64_t of_string(array_const_ref<char> text) noexcept { return 2 + text.size(); }

    array_const_ref<char> m_indent;
};

class emitter
{
public:
    emitter(qor::string& out, array_const_ref<char> indent) noexcept : m_out(out), m_indent(indent) {}

    void write(const value& item, int32_t depth)
    {
        switch (item.kind()) {
        case value_kind::string:
            write_string(item.get_string());
            break;
        case value_kind::array:
            write_array(item.get_array(), depth);
            break;
        case value_kind::dict:
            write_dict(item.get_dict(), depth);
            break;
        case value_kind::boolean:
            m_out.append(item.get_bool() ? "true" : "false");
            break;
        case value_kind::integer:
            append_decimal(m_out, item.get_int64());
            break;
        case value_kind::real:
            hidden::append_real(m_out, item.get_real());
            break;
        default:
            m_out.append("null");
            break;
        }
    }

    void write_array(const json::array& items, int32_t depth)
    {
        m_out.push_back('[');
        for (int32_t i = 0; i < items.size(); ++i) {
            if (i != 0)
                m_out.push_back(',');
            new_line(depth + 1);
            write(items[i], depth + 1);
        }
        if (!items.empty() || !compact())
            new_line(depth);
        m_out.push_back(']');
    }

    void write_dict(const dict& entries, int32_t depth)
    {
        m_out.push_back('{');
        for (int32_t i = 0; i < entries.size(); ++i) {
            if (i != 0)
                m_out.push_back(',');
            new_line(depth + 1);
            const dict::entry& e = entries.at(i);
            write_string(e.key);
            if (compact())
                m_out.push_back(':');
            else
                m_out.append(" : ");
            write(e.value, depth + 1);
        }
        if (!entries.empty() || !compact())
            new_line(depth);
        m_out.push_back('}');
    }

    // The indented form ends with a line feed.
    void finish()
    {
        if (!compact())
            m_out.push_back('\n');
    }

private:
    bool compact() const noexcept { return m_indent.empty(); }

    void new_line(int32_t depth)
    {
        if (compact())
            return;
        m_out.push_back('\n');
        for (int32_t i = 0; i < depth; ++i)
            m_out.append(m_indent);
    }

    void write_string(array_const_ref<char> text)
    {
        m_out.push_back('"');
        hidden::append_escaped(m_out, text);
        m_out.push_back('"');
    }

    qor::string& m_out;
    array_const_ref<char> m_indent;
};
} // namespace

namespace
{
// The "%f" text of six decimals where 128 bits decide it: |x| × 10^6 is below 2^64, the point lies
// within 127 bits, and the text reads back to x. False, with nothing written, for the rest.
bool append_six_decimals(qor::string& out, double number)
{
    using u128 = unsigned __int128;
    const uint64_t bits = std::bit_cast<uint64_t>(number);
    const int32_t biased = int32_t(bits >> 52 & 0x7FF);
    const uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
    uint64_t scaled = 0;
    if (biased != 0) {
        const uint64_t m = fraction | uint64_t(1) << 52;
        // x = m / 2^shift.
        const int32_t shift = 1075 - biased;
        if (shift <= 0 || shift >= 128)
            return false;
        const u128 product = u128(m) * 1'000'000;
        const u128 whole = product >> shift;
        if (whole >> 64 != 0)
            return false;
        const u128 remainder = product - (whole << shift);
        const u128 half = u128(1) << (shift - 1);
        // Rounded to nearest, a tie to even, as the conversion rounds.
        const bool up = remainder > half || (remainder == half && (uint64_t(whole) & 1) != 0);
        scaled = uint64_t(whole) + (up ? 1 : 0);
        // The text reads back when it lies within half a gap of x, where a gap is 10^6 in these
        // units and the one below a power of two half that; on the midpoint the even mantissa wins.
        const u128 distance = up ? (u128(1) << shift) - remainder : remainder;
        const u128 limit = !up && fraction == 0 && biased > 1 ? 250'000 : 500'000;
        if (distance > limit || (distance == limit && (m & 1) != 0))
            return false;
    } else if (fraction != 0) {
        // No subnormal reads back from six decimals.
        return false;
    }
    char text[32];
    char* const end = text + sizeof text;
    const uint64_t whole_part = scaled / 1'000'000;
    char* start = qor::hidden::write_decimal_backward(end, scaled - whole_part * 1'000'000);
    while (start > end - 6)
        *--start = '0';
    *--start = '.';
    start = qor::hidden::write_decimal_backward(start, whole_part);
    if (bits >> 63 != 0)
        *--start = '-';
    out.append(array_const_ref<char>(start, int32_t(end - start)));
    return true;
}
} // namespace

void hidden::append_real(qor::string& out, double number)
{
    if (!append_six_decimals(out, number))
        append_real_by_conversion(out, number);
}

void hidden::append_real_by_conversion(qor::string& out, double number)
{
    if (!std::isfinite(number)) {
        out.append("null");
        return;
    }
    // 31 characters, the room of the platform's "%f" conversion.
    char text[32];
    const std::to_chars_result fixed = std::to_chars(text, text + 31, number, std::chars_format::fixed, 6);
    if (fixed.ec == std::errc()) {
        double back = 0.0;
        const std::from_chars_result read = std::from_chars(text, fixed.ptr, back);
        if (read.ec == std::errc() && std::bit_cast<uint64_t>(back) == std::bit_cast<uint64_t>(number)) {
            out.append(array_const_ref<char>(text, int32_t(fixed.ptr - text)));
            return;
        }
    }
    // The shortest round trip needs at most 24 characters in this form.
    const std::to_chars_result shortest = std::to_chars(text, text + 32, number, std::chars_format::scientific);
    out.append(array_const_ref<char>(text, int32_t(shortest.ptr - text)));
}

void hidden::append_escaped(qor::string& out, array_const_ref<char> text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    while (p != end) {
        const unsigned char* run = p;
        while (p != end && plain_escape_byte.table[*p])
            ++p;
        if (p != run)
            out.append(array_const_ref<char>(reinterpret_cast<const char*>(run), int32_t(p - run)));
        if (p == end)
            return;
        if (*p < 0x80) {
            append_ascii_escape(out, *p);
            ++p;
            continue;
        }
        uint32_t code_point = 0;
        const int32_t n = utf8::hidden::decode_sequence(code_point, p, int32_t(end - p));
        if (n == 0) {
            out.append("\xEF\xBF\xBD");
            ++p;
            continue;
        }
        if (code_point > 0xFFFF) {
            // Beyond U+10FFFF the pair cannot be formed and the code point is dropped.
            const utf16::encoded_char pair = utf16::encode(code_point);
            for (int32_t i = 0; i < pair.count; ++i)
                append_unit_escape(out, pair.units[i]);
        } else {
            // A well-formed sequence is its own UTF-8 form.
            out.append(array_const_ref<char>(reinterpret_cast<const char*>(p), n));
        }
        p += n;
    }
}

qor::string escape(array_const_ref<char> text)
{
    qor::string out;
    const int32_t n = text.size();
    const int32_t m = n - n / 4;
    out.reserve(int32_t(int64_t(m) + m / 2 > qor::string::max_length ? qor::string::max_length : m + m / 2));
    hidden::append_escaped(out, text);
    return out;
}

namespace
{
// The text is reserved once, with a 32nd more for escapes; one that needs more grows as strings do.
void reserve_for(qor::string& text, int64_t length)
{
    const int64_t room = length + length / 32;
    text.reserve(room < qor::string::max_length ? int32_t(room) : qor::string::max_length);
}
} // namespace

writer::writer(const json::array& items, array_const_ref<char> indent)
{
    const length_bound bound(indent);
    reserve_for(m_text, bound.of_array(items, 0) + bound.final_line());
    emitter e(m_text, indent);
    e.write_array(items, 0);
    e.finish();
}

writer::writer(const dict& entries, array_const_ref<char> indent)
{
    const length_bound bound(indent);
    reserve_for(m_text, bound.of_dict(entries, 0) + bound.final_line());
    emitter e(m_text, indent);
    e.write_dict(entries, 0);
    e.finish();
}

writer::writer(const value& item, array_const_ref<char> indent)
{
    const length_bound bound(indent);
    reserve_for(m_text, bound.of(item, 0) + bound.final_line());
    emitter e(m_text, indent);
    e.write(item, 0);
    e.finish();
}
} // namespace qor::json
