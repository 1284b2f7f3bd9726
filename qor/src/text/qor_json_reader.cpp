#include "text/qor_json.h"

#include "core/qor_number_text.h"
#include "text/qor_convert_platform.h"
#include "text/qor_unicode.h"
#include "text/qor_utf16.h"
#include "text/qor_utf8.h"

namespace qor::json
{
namespace
{
// Bytes that a string takes as they are: everything but the quote, the backslash, NUL and the
// bytes that start or continue a multi-byte sequence.
struct plain_string_bytes
{
    bool table[256];

    constexpr plain_string_bytes() : table()
    {
        for (int i = 1; i < 0x80; ++i)
            table[i] = i != '"' && i != '\\';
    }
};
constexpr plain_string_bytes plain_string_byte;

constexpr bool is_digit(uint32_t c) noexcept
{
    return c >= '0' && c <= '9';
}

// One pass over UTF-8 text with one code point of look-ahead; a malformed byte reads as one U+FFFD.
// The look-ahead 0 means that nothing is looked at, so a NUL in the text reads like its end.
class reader
{
public:
    explicit reader(array_const_ref<char> text) noexcept
        : m_next(reinterpret_cast<const unsigned char*>(text.data())), m_end(m_next + text.size())
    {
    }

    bool read_value(value& out);
    bool read_dict(dict& out);
    bool read_array(json::array& out);

    uint32_t peek() noexcept
    {
        if (m_look == 0 && m_next != m_end)
            look();
        return m_look;
    }
    void take() noexcept
    {
        m_next += m_look_length;
        m_look = 0;
        m_look_length = 0;
        ++m_consumed;
    }
    void skip_white_space() noexcept
    {
        for (;;) {
            const uint32_t c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            take();
        }
    }
    // Trailing white space, then the end of the input (a NUL is not the end).
    bool finish() noexcept
    {
        skip_white_space();
        return m_next == m_end;
    }
    int32_t consumed() const noexcept { return m_consumed; }

private:
    // A code point above U+10FFFF is malformed too: the writer could not write it back.
    void look() noexcept
    {
        uint32_t c = unicode::replacement_character;
        const int32_t n =
            utf8::decode(c, array_const_ref<char>(reinterpret_cast<const char*>(m_next), int32_t(m_end - m_next)));
        const bool well_formed = n != 0 && c <= 0x10FFFF;
        m_look = well_formed ? c : unicode::replacement_character;
        m_look_length = well_formed ? n : 1;
    }

    bool enter() noexcept { return ++m_depth <= max_nesting_depth; }
    bool leave(bool result) noexcept
    {
        --m_depth;
        return result;
    }

    bool read_members(qor::array<dict::entry>& members);
    bool read_element(value& out);
    bool read_scalar(value& out);
    bool read_literal(const char* lower_case) noexcept;
    bool read_number(value& out);
    bool read_string(qor::string& out);
    bool read_escape(qor::string& out);
    bool read_hex_unit(uint32_t& unit) noexcept;

    const unsigned char* m_next;
    const unsigned char* m_end;
    uint32_t m_look = 0;
    int32_t m_look_length = 0;
    int32_t m_consumed = 0;
    int32_t m_depth = 0;
    // The key being read, reused for every member.
    qor::string m_key;
};

bool reader::read_value(value& out)
{
    skip_white_space();
    if (peek() == 0)
        return false;
    return read_element(out);
}

// A nested array or object is read in place; a scalar is stored only when it was read whole.
bool reader::read_element(value& out)
{
    const uint32_t c = peek();
    if (c == '[') {
        take();
        return read_array(out.as_array());
    }
    if (c == '{') {
        take();
        return read_dict(out.as_dict());
    }
    value scalar;
    if (!read_scalar(scalar))
        return false;
    out = std::move(scalar);
    return true;
}

bool reader::read_array(json::array& out)
{
    if (!enter())
        return leave(false);
    // "]" closes only an array that has read nothing yet, so "[1,]" fails.
    bool first = true;
    for (;;) {
        skip_white_space();
        const uint32_t c = peek();
        if (c == 0)
            return leave(false);
        if (c == ']' && first) {
            take();
            return leave(true);
        }
        first = false;
        if (c == '[' || c == '{') {
            if (!read_element(out.emplace_back()))
                return leave(false);
        } else {
            value scalar;
            if (!read_scalar(scalar))
                return leave(false);
            out.push_back(std::move(scalar));
        }
        skip_white_space();
        const uint32_t after = peek();
        if (after == ']') {
            take();
            return leave(true);
        }
        // Anything but "," starts the next element at once.
        if (after == ',')
            take();
    }
}

// The members are collected and added at once, also after a failure, so that a document's keys
// in any order take O(n log n) rather than a move of the later entries per key.
bool reader::read_dict(dict& out)
{
    if (!enter())
        return leave(false);
    qor::array<dict::entry> members;
    const bool read = read_members(members);
    out.add_unsorted(std::move(members));
    return leave(read);
}

bool reader::read_members(qor::array<dict::entry>& members)
{
    for (;;) {
        skip_white_space();
        uint32_t c = peek();
        // Also after a ",", so a trailing comma is accepted.
        if (c == '}') {
            take();
            return true;
        }
        if (c != '"')
            return false;
        take();
        m_key.clear();
        if (!read_string(m_key))
            return false;
        skip_white_space();
        if (peek() != ':')
            return false;
        take();
        skip_white_space();
        c = peek();
        dict::entry& member = members.emplace_back();
        member.key = m_key;
        // A nested container is kept as far as it was read; a scalar only when it was read whole.
        if (c == '[' || c == '{') {
            if (!read_element(member.value))
                return false;
        } else if (!read_scalar(member.value)) {
            members.pop_back();
            return false;
        }
        skip_white_space();
        c = peek();
        if (c == ',') {
            take();
        } else if (c == '}') {
            take();
            return true;
        } else {
            return false;
        }
    }
}

// The attempts run in order, each from where the previous one stopped: "tfalse" reads as false.
bool reader::read_scalar(value& out)
{
    skip_white_space();
    if (peek() == '"') {
        take();
        return read_string(out.as_string());
    }
    if (read_literal("true")) {
        out.as_bool() = true;
        return true;
    }
    if (read_literal("false")) {
        out.as_bool() = false;
        return true;
    }
    if (read_number(out))
        return true;
    if (read_literal("null")) {
        out.reset();
        return true;
    }
    return false;
}

// Each letter in either case; the letters that matched stay consumed.
bool reader::read_literal(const char* lower_case) noexcept
{
    for (const char* p = lower_case; *p != 0; ++p) {
        const uint32_t c = peek();
        if (c != uint32_t(*p) && c != uint32_t(*p - 'a' + 'A'))
            return false;
        take();
    }
    return true;
}

// An optional "-", then a run of digits, "." and exponent letters, each letter with an optional sign.
// A run with a point or an exponent is a real, converted as far as it is a number ("1.5e" is 1.5);
// any other run must be a whole 64-bit integer.
bool reader::read_number(value& out)
{
    const unsigned char* start = m_next;
    if (peek() == '-')
        take();
    // The run is ASCII, so it is read byte by byte; the look-ahead, if any, starts at m_next.
    m_look = 0;
    m_look_length = 0;
    const unsigned char* run = m_next;
    bool digit = false;
    bool point = false;
    bool exponent = false;
    while (m_next != m_end) {
        const unsigned char c = *m_next;
        if (is_digit(c)) {
            digit = true;
        } else if (c == '.') {
            if (point || exponent)
                return false;
            point = true;
        } else if (c == 'e' || c == 'E') {
            if (!point && !digit)
                return false;
            exponent = true;
            if (m_end - m_next >= 2 && (m_next[1] == '+' || m_next[1] == '-')) {
                ++m_next;
                ++m_consumed;
            }
        } else {
            break;
        }
        ++m_next;
        ++m_consumed;
    }
    if (m_next == run)
        return false;
    const array_const_ref<char> text(reinterpret_cast<const char*>(start), int32_t(m_next - start));
    if (point || exponent) {
        convert::parsed_number number;
        convert::text_to_double(number, text);
        out.as_real() = number.value;
        return true;
    }
    int64_t integer = 0;
    array_const_ref<char> rest;
    if (!parse_signed_decimal(integer, INT64_MIN, INT64_MAX, text, &rest) || !rest.empty())
        return false;
    out.as_int64() = integer;
    return true;
}

// After the opening quote. Control characters are taken as they are; a raw NUL fails.
bool reader::read_string(qor::string& out)
{
    for (;;) {
        // Runs of plain ASCII go in at once.
        const unsigned char* run = m_next;
        while (m_next != m_end && plain_string_byte.table[*m_next])
            ++m_next;
        if (m_next != run) {
            out.append(array_const_ref<char>(reinterpret_cast<const char*>(run), int32_t(m_next - run)));
            m_consumed += int32_t(m_next - run);
            m_look = 0;
            m_look_length = 0;
        }
        const uint32_t c = peek();
        if (c == '"') {
            take();
            return true;
        }
        if (c == '\\') {
            take();
            if (!read_escape(out))
                return false;
            continue;
        }
        if (c == 0)
            return false;
        // A well-formed sequence is its own UTF-8 form; a malformed byte becomes U+FFFD.
        if (c == unicode::replacement_character && m_look_length == 1)
            out.append("\xEF\xBF\xBD");
        else
            out.append(array_const_ref<char>(reinterpret_cast<const char*>(m_next), m_look_length));
        take();
    }
}

bool reader::read_escape(qor::string& out)
{
    const uint32_t c = peek();
    if (c == 0)
        return false;
    take();
    switch (c) {
    case '"':
    case '/':
    case '\\':
        out.push_back(char(c));
        return true;
    case 'b':
        out.push_back('\b');
        return true;
    case 'f':
        out.push_back('\f');
        return true;
    case 'n':
        out.push_back('\n');
        return true;
    case 'r':
        out.push_back('\r');
        return true;
    case 't':
        out.push_back('\t');
        return true;
    case 'u':
        break;
    default:
        // Dropped together with the backslash.
        return true;
    }
    uint32_t unit = 0;
    if (!read_hex_unit(unit))
        return false;
    uint32_t code_point = unit;
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        // Only a high surrogate followed at once by an escaped low one.
        if (peek() != '\\')
            return false;
        take();
        if (peek() != 'u')
            return false;
        take();
        uint32_t low = 0;
        if (!read_hex_unit(low))
            return false;
        const char16_t pair[2] = {char16_t(unit), char16_t(low)};
        if (utf16::decode(code_point, array_const_ref<char16_t>(pair, 2)) != 2)
            return false;
    }
    const utf8::encoded_char encoded = utf8::encode(code_point);
    out.append(array_const_ref<char>(reinterpret_cast<const char*>(encoded.bytes), encoded.count));
    return true;
}

// Exactly four code points of value 255 or below, read together as a hexadecimal number.
bool reader::read_hex_unit(uint32_t& unit) noexcept
{
    char digits[4];
    for (char& d : digits) {
        const uint32_t c = peek();
        if (c == 0 || c > 0xFF)
            return false;
        take();
        d = char(c);
    }
    uint64_t parsed = 0;
    array_const_ref<char> rest;
    if (!parse_unsigned_hex(parsed, 0, 0xFFFF, array_const_ref<char>(digits, 4), &rest) || !rest.empty())
        return false;
    unit = uint32_t(parsed);
    return true;
}

bool finish_read(reader& r, bool read, int32_t* position) noexcept
{
    const bool ok = read && r.finish();
    if (position)
        *position = r.consumed();
    return ok;
}
} // namespace

bool value::parse(array_const_ref<char> text, int32_t* position)
{
    reader r(text);
    return finish_read(r, r.read_value(*this), position);
}

bool dict::parse(array_const_ref<char> text, int32_t* position)
{
    reader r(text);
    r.skip_white_space();
    bool read = false;
    if (r.peek() == '{') {
        r.take();
        read = r.read_dict(*this);
    }
    return finish_read(r, read, position);
}

bool array::parse(array_const_ref<char> text, int32_t* position)
{
    reader r(text);
    bool read = false;
    if (r.peek() == '[') {
        r.take();
        read = r.read_array(*this);
    }
    return finish_read(r, read, position);
}
} // namespace qor::json
