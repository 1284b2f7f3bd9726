#include "crypto/qor_asn1.h"

#include "core/qor_byte_order.h"
#include "core/qor_byte_reader.h"
#include "core/qor_hex.h"
#include "core/qor_number_text.h"
#include "core/qor_stable_string.h"
#include "crypto/qor_memory_protector.h"
#include "text/qor_xml_tree.h"

#include <cstring>

namespace qor::asn1
{
void bit_string::swap(bit_string& other) noexcept
{
    std::swap(unused_bits, other.unused_bits);
    bytes.swap(other.bytes);
}

namespace ber
{
namespace
{
// An identifier or a length at the cursor; on failure the cursor stays where it was.
bool identifier_at(byte_reader& r, uint32_t& identifier) noexcept
{
    byte_reader at = r;
    uint32_t first = 0;
    if (!at.u8(first))
        return false;
    uint32_t number = first & 0x1F;
    if (number == 0x1F) {
        number = 0;
        for (uint32_t octet = 0x80; (octet & 0x80) != 0;) {
            if (number > 0x3FFFFF || !at.u8(octet))
                return false;
            number = number << 7 | (octet & 0x7F);
        }
    }
    identifier = (first & 0xE0) << 24 | number;
    r = at;
    return true;
}

bool length_at(byte_reader& r, uint32_t& length) noexcept
{
    byte_reader at = r;
    uint32_t value = 0;
    if (!at.u8(value))
        return false;
    if (value >= 0x80) {
        const int32_t n = int32_t(value & 0x7F);
        bytes_view octets;
        if (n == 0 || n > 4 || !at.take(n, octets))
            return false;
        value = uint32_t(byte_order::load_be(octets.data(), n));
    }
    if (value > uint32_t(at.size()))
        return false;
    length = value;
    r = at;
    return true;
}

template <typename Read, typename T>
bool read_from(Read read, T& out, bytes_view input, bytes_view* rest) noexcept
{
    byte_reader r(input);
    if (!read(r, out))
        return false;
    if (rest)
        *rest = r.rest();
    return true;
}
} // namespace

bool read_identifier(uint32_t& identifier, bytes_view input, bytes_view* rest) noexcept
{
    return read_from(identifier_at, identifier, input, rest);
}

bool read_length(uint32_t& length, bytes_view input, bytes_view* rest) noexcept
{
    return read_from(length_at, length, input, rest);
}

bool read_element(uint32_t& identifier, bytes_view& content, bytes_view input, bytes_view* rest) noexcept
{
    byte_reader r(input);
    uint32_t id = 0;
    uint32_t length = 0;
    bytes_view inside;
    if (!identifier_at(r, id) || !length_at(r, length) || !r.take(length, inside))
        return false;
    identifier = id;
    content = inside;
    if (rest)
        *rest = r.rest();
    return true;
}

bool read_minimal_element(uint32_t& identifier, bytes_view& content, bytes_view input, bytes_view* rest) noexcept
{
    bytes_view after_identifier;
    uint32_t id = 0;
    if (!read_identifier(id, input, &after_identifier) || after_identifier.empty())
        return false;
    // The high-tag form only for numbers above 30, without a leading zero group.
    if ((input[0] & 0x1F) == 0x1F && ((id & tag::number_mask) < 31 || input[1] == 0x80))
        return false;
    const unsigned char first = after_identifier[0];
    if (first > 0x80 &&
        (after_identifier.size() < 2 || after_identifier[1] == 0 || (first == 0x81 && after_identifier[1] < 0x80)))
        return false;
    return read_element(identifier, content, input, rest);
}

bool read_expected(uint32_t expected, bytes_view& content, bytes_view input, bytes_view* rest) noexcept
{
    uint32_t id = 0;
    bytes_view inside;
    bytes_view after;
    if (!read_element(id, inside, input, &after) || id != expected)
        return false;
    content = inside;
    if (rest)
        *rest = after;
    return true;
}

bool read_optional(uint32_t expected, bool& found, bytes_view& content, bytes_view input, bytes_view* rest) noexcept
{
    uint32_t id = 0;
    if (!input.empty() && !read_identifier(id, input))
        return false;
    if (input.empty() || id != expected) {
        found = false;
        return true;
    }
    if (!read_expected(expected, content, input, rest))
        return false;
    found = true;
    return true;
}

bool decode_uint(uint32_t& value, bytes_view content) noexcept
{
    if (content.size() < 1 || content.size() > 4)
        return false;
    uint32_t v = 0;
    for (unsigned char octet : content)
        v = v << 8 | octet;
    value = v;
    return true;
}

bool read_uint(uint32_t& value, uint32_t expected, bytes_view input, bytes_view* rest) noexcept
{
    bytes_view content;
    bytes_view after;
    if (!read_expected(expected, content, input, &after) || !decode_uint(value, content))
        return false;
    if (rest)
        *rest = after;
    return true;
}

namespace
{
// An optional element's content through `decode`, which leaves its output as it was when it fails; rest is
// given only when the element is there.
template <typename Decode>
bool read_optional_content(uint32_t expected, bytes_view input, bytes_view* rest, Decode decode)
{
    bool found = false;
    bytes_view content;
    bytes_view after;
    if (!read_optional(expected, found, content, input, &after))
        return false;
    if (!found)
        return true;
    if (!decode(content))
        return false;
    if (rest)
        *rest = after;
    return true;
}

// Either buffer kind: assign leaves it unchanged when it throws.
template <class Buffer>
bool read_assigned(Buffer& out, uint32_t expected, bytes_view input, bytes_view* rest)
{
    bytes_view content;
    bytes_view after;
    if (!read_expected(expected, content, input, &after))
        return false;
    out.assign(content);
    if (rest)
        *rest = after;
    return true;
}
} // namespace

bool read_bytes(secure_buffer& out, uint32_t expected, bytes_view input, bytes_view* rest)
{
    return read_assigned(out, expected, input, rest);
}

bool read_secret(protected_bytes& out, uint32_t expected, bytes_view input, bytes_view* rest)
{
    return read_assigned(out, expected, input, rest);
}

bool read_optional_uint(uint32_t& value, uint32_t expected, bytes_view input, bytes_view* rest) noexcept
{
    return read_optional_content(expected, input, rest,
                                 [&](bytes_view content) { return decode_uint(value, content); });
}

bool read_optional_bytes(secure_buffer& out, uint32_t expected, bytes_view input, bytes_view* rest)
{
    return read_optional_content(expected, input, rest, [&](bytes_view content) {
        out.assign(content);
        return true;
    });
}

bool read_optional_boolean(bool& value, uint32_t expected, bytes_view input, bytes_view* rest) noexcept
{
    return read_optional_content(expected, input, rest, [&](bytes_view content) {
        if (content.size() != 1)
            return false;
        value = content[0] != 0;
        return true;
    });
}

bool skip_optional(uint32_t expected, bytes_view input, bytes_view* rest) noexcept
{
    bool found = false;
    bytes_view content;
    bytes_view after;
    if (!read_optional(expected, found, content, input, &after))
        return false;
    if (found && rest)
        *rest = after;
    return true;
}

bool read_object_identifier(array<uint32_t>& arcs, bytes_view input, bytes_view* rest)
{
    bytes_view content;
    bytes_view after;
    if (!read_expected(tag::object_identifier, content, input, &after) || !decode_object_identifier(arcs, content))
        return false;
    if (rest)
        *rest = after;
    return true;
}

bool read_bit_string(bit_string& out, bytes_view input, bytes_view* rest)
{
    bytes_view content;
    bytes_view after;
    if (!read_expected(tag::bit_string, content, input, &after) || !decode_bit_string(out, content))
        return false;
    if (rest)
        *rest = after;
    return true;
}

bool decode_bit_string(bit_string& out, bytes_view content)
{
    if (content.size() < 2 || content[0] >= 8)
        return false;
    out.bytes.assign(content.slice(1));
    out.unused_bits = content[0];
    return true;
}

bool decode_object_identifier(array<uint32_t>& arcs, bytes_view content)
{
    if (content.empty() || (content[content.size() - 1] & 0x80) != 0)
        return false;
    array<uint32_t> result;
    uint32_t value = 0;
    for (unsigned char octet : content) {
        if (value > 0x1FFFFFF)
            return false;
        value = value << 7 | (octet & 0x7F);
        if (octet & 0x80)
            continue;
        if (result.empty()) {
            const uint32_t first = value < 40 ? 0 : value < 80 ? 1 : 2;
            result.push_back(first);
            result.push_back(value - 40 * first);
        } else {
            result.push_back(value);
        }
        value = 0;
    }
    arcs = std::move(result);
    return true;
}
} // namespace ber

namespace der
{
namespace
{
void append_base128_wide(array<unsigned char>& out, uint64_t value)
{
    unsigned char groups[10];
    int32_t n = 0;
    do {
        groups[n++] = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1)
        out.push_back(static_cast<unsigned char>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}
} // namespace

array<unsigned char>& append_identifier(array<unsigned char>& out, uint32_t identifier)
{
    const uint32_t number = identifier & tag::number_mask;
    const unsigned char top = static_cast<unsigned char>((identifier >> 24) & 0xE0);
    if (number <= 30) {
        out.push_back(static_cast<unsigned char>(top | number));
    } else {
        out.push_back(static_cast<unsigned char>(top | 0x1F));
        append_base128(out, number);
    }
    return out;
}

array<unsigned char>& insert_length(array<unsigned char>& out, int32_t content_start)
{
    const uint32_t length = uint32_t(out.size() - content_start);
    unsigned char octets[5];
    int32_t count = 0;
    if (length < 128) {
        octets[count++] = static_cast<unsigned char>(length);
    } else {
        int32_t k = length > 0xFFFFFF ? 4 : length > 0xFFFF ? 3 : length > 0xFF ? 2 : 1;
        octets[count++] = static_cast<unsigned char>(0x80 | k);
        while (k > 0)
            octets[count++] = static_cast<unsigned char>(length >> (8 * --k));
    }
    const int32_t placeholder = content_start - 2;
    if (count < 2) {
        out.erase(placeholder, 2 - count);
    } else if (count > 2) {
        const int32_t grow = count - 2;
        out.resize(out.size() + grow);
        std::memmove(out.data() + content_start + grow, out.data() + content_start, length);
    }
    std::memcpy(out.data() + placeholder, octets, size_t(count));
    return out;
}

int32_t begin(array<unsigned char>& out, uint32_t identifier)
{
    append_identifier(out, identifier);
    out.append_uint16_be(0);
    return out.size();
}

array<unsigned char>& append_element(array<unsigned char>& out, uint32_t identifier, bytes_view content)
{
    const int32_t start = begin(out, identifier);
    out.append(content);
    return insert_length(out, start);
}

array<unsigned char>& append_boolean(array<unsigned char>& out, uint32_t identifier, bool value)
{
    const unsigned char octet = value ? 0xFF : 0x00;
    return append_element(out, identifier, bytes_view(&octet, 1));
}

array<unsigned char>& append_uint_content(array<unsigned char>& out, uint32_t value)
{
    unsigned char octets[5] = {0};
    byte_order::store_be<uint32_t>(octets + 1, value);
    int32_t start = 0;
    while (start < 4 && octets[start] == 0 && (octets[start + 1] & 0x80) == 0)
        ++start;
    out.append(bytes_view(octets + start, 5 - start));
    return out;
}

array<unsigned char>& append_unsigned_content(array<unsigned char>& out, bytes_view value)
{
    int32_t start = 0;
    while (start < value.size() && value[start] == 0)
        ++start;
    if (start == value.size()) {
        out.push_back(0);
        return out;
    }
    if (value[start] & 0x80)
        out.push_back(0);
    out.append(value.slice(start));
    return out;
}

array<unsigned char>& append_bit_string_content(array<unsigned char>& out, const bit_string& value)
{
    if (value.unused_bits > 7)
        return out;
    out.push_back(static_cast<unsigned char>(value.unused_bits));
    out.append(value.bytes.view());
    return out;
}

array<unsigned char>& append_base128(array<unsigned char>& out, uint32_t value)
{
    append_base128_wide(out, value);
    return out;
}

array<unsigned char>& append_object_identifier_content(array<unsigned char>& out, array_const_ref<uint32_t> arcs)
{
    if (arcs.size() < 2)
        return out;
    append_base128_wide(out, uint64_t(arcs[0]) * 40 + arcs[1]);
    for (int32_t i = 2; i < arcs.size(); ++i)
        append_base128(out, arcs[i]);
    return out;
}

array<unsigned char>& append_object_identifier(array<unsigned char>& out, array_const_ref<uint32_t> arcs)
{
    const int32_t start = begin(out, tag::object_identifier);
    append_object_identifier_content(out, arcs);
    return insert_length(out, start);
}
} // namespace der

string& append_object_identifier_text(string& out, array_const_ref<uint32_t> arcs)
{
    for (int32_t i = 0; i < arcs.size(); ++i) {
        if (i != 0)
            out.append(".");
        append_decimal(out, int64_t(arcs[i]));
    }
    return out;
}

xml::tree& bit_string_to_xml(const bit_string& value, xml::tree& node)
{
    node.attributes[array_const_ref<char>("PaddingBitCount")].value.assign(value.unused_bits);
    assign_hex(node.text, value.bytes.view(), false);
    return node;
}
} // namespace qor::asn1
