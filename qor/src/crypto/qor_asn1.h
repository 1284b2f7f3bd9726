// ASN.1 BER/DER elements: identifier and definite-length reading, element readers, and the DER writers.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_secure_buffer.h"
#include "core/qor_string.h"

#include <cstdint>

namespace qor
{
class protected_bytes;
}

namespace qor::xml
{
class tree;
}

namespace qor::asn1
{
// An identifier as one word: bits 31-30 class, bit 29 constructed, bits 28-0 the tag number.
namespace tag
{
inline constexpr uint32_t boolean = 0x01;
inline constexpr uint32_t integer = 0x02;
inline constexpr uint32_t bit_string = 0x03;
inline constexpr uint32_t octet_string = 0x04;
inline constexpr uint32_t null = 0x05;
inline constexpr uint32_t object_identifier = 0x06;
inline constexpr uint32_t utf8_string = 0x0C;
inline constexpr uint32_t printable_string = 0x13;
inline constexpr uint32_t utc_time = 0x17;
inline constexpr uint32_t generalized_time = 0x18;
inline constexpr uint32_t universal_string = 0x1C;
inline constexpr uint32_t bmp_string = 0x1E;
inline constexpr uint32_t sequence = 0x20000010;
inline constexpr uint32_t set = 0x20000011;
inline constexpr uint32_t constructed = 0x20000000;
inline constexpr uint32_t number_mask = 0x1FFFFFFF;
constexpr uint32_t context(uint32_t n) noexcept
{
    return 0x80000000 | n;
}
constexpr uint32_t context_constructed(uint32_t n) noexcept
{
    return 0xA0000000 | n;
}
} // namespace tag

using bytes_view = array_const_ref<unsigned char>;

// The padding-bit count of the last byte (0 to 7) and the bytes.
struct bit_string
{
    uint32_t unused_bits = 0;
    secure_buffer bytes;

    void swap(bit_string& other) noexcept;
    friend bool operator==(const bit_string& a, const bit_string& b) noexcept
    {
        return a.unused_bits == b.unused_bits && a.bytes == b.bytes;
    }
};

// Readers return false on malformed input and then leave every output unchanged. An optional
// element that is absent (empty input or another identifier) is success with nothing written.
// Lengths are definite, with at most four length octets, and never pass the end of the input.
namespace ber
{
// Every reader takes its input as it is and gives what follows what it read through `rest`, when given.
bool read_identifier(uint32_t& identifier, bytes_view input, bytes_view* rest = nullptr) noexcept;
// The length octets; the length must fit in what follows them.
bool read_length(uint32_t& length, bytes_view input, bytes_view* rest = nullptr) noexcept;

// One element of any identifier: its identifier and content; rest receives what follows it.
bool read_element(uint32_t& identifier, bytes_view& content, bytes_view input, bytes_view* rest = nullptr) noexcept;
// One element that must carry the expected identifier.
bool read_expected(uint32_t expected, bytes_view& content, bytes_view input, bytes_view* rest = nullptr) noexcept;
// The same in strict DER: the length in its shortest form.
bool read_minimal_element(uint32_t& identifier, bytes_view& content, bytes_view input,
                          bytes_view* rest = nullptr) noexcept;
// Absent is success with found false and content untouched.
bool read_optional(uint32_t expected, bool& found, bytes_view& content, bytes_view input,
                   bytes_view* rest = nullptr) noexcept;

// 1 to 4 content bytes as a big-endian unsigned number.
bool read_uint(uint32_t& value, uint32_t expected, bytes_view input, bytes_view* rest = nullptr) noexcept;
bool read_optional_uint(uint32_t& value, uint32_t expected, bytes_view input, bytes_view* rest = nullptr) noexcept;
bool read_bytes(secure_buffer& out, uint32_t expected, bytes_view input, bytes_view* rest = nullptr);
bool read_optional_bytes(secure_buffer& out, uint32_t expected, bytes_view input, bytes_view* rest = nullptr);
// The content replaces the secret of a closed protected buffer, which stays closed; on failure the
// buffer is untouched.
bool read_secret(protected_bytes& out, uint32_t expected, bytes_view input, bytes_view* rest = nullptr);
// Exactly one content byte; any non-zero byte is true.
bool read_optional_boolean(bool& value, uint32_t expected, bytes_view input, bytes_view* rest = nullptr) noexcept;
bool skip_optional(uint32_t expected, bytes_view input, bytes_view* rest = nullptr) noexcept;
// An OBJECT IDENTIFIER element (tag 6).
bool read_object_identifier(array<uint32_t>& arcs, bytes_view input, bytes_view* rest = nullptr);
// A BIT STRING element (tag 3).
bool read_bit_string(bit_string& out, bytes_view input, bytes_view* rest = nullptr);

bool decode_uint(uint32_t& value, bytes_view content) noexcept;
// At least two bytes, the first (the padding-bit count) below 8.
bool decode_bit_string(bit_string& out, bytes_view content);
// The first sub-identifier X is (0, X) below 40, (1, X - 40) below 80, else (2, X - 80).
bool decode_object_identifier(array<uint32_t>& arcs, bytes_view content);
} // namespace ber

// Every value is written as identifier, two placeholder octets, content, then insert_length.
namespace der
{
array<unsigned char>& append_identifier(array<unsigned char>& out, uint32_t identifier);
// Replaces the two placeholder octets before content_start by the length of everything after it.
array<unsigned char>& insert_length(array<unsigned char>& out, int32_t content_start);
// Appends the identifier and the placeholder; returns the content start for insert_length.
int32_t begin(array<unsigned char>& out, uint32_t identifier);
// A whole element with the given content.
array<unsigned char>& append_element(array<unsigned char>& out, uint32_t identifier, bytes_view content);
array<unsigned char>& append_boolean(array<unsigned char>& out, uint32_t identifier, bool value);
// INTEGER content of the value read as unsigned, minimal, with a 00 in front of a set high bit.
array<unsigned char>& append_uint_content(array<unsigned char>& out, uint32_t value);
// INTEGER content of a big-endian unsigned number; empty or all-zero gives 00.
array<unsigned char>& append_unsigned_content(array<unsigned char>& out, bytes_view value);
// Nothing when the padding-bit count is above 7.
array<unsigned char>& append_bit_string_content(array<unsigned char>& out, const bit_string& value);
array<unsigned char>& append_base128(array<unsigned char>& out, uint32_t value);
// Nothing for fewer than two arcs.
array<unsigned char>& append_object_identifier_content(array<unsigned char>& out, array_const_ref<uint32_t> arcs);
// A whole OBJECT IDENTIFIER element.
array<unsigned char>& append_object_identifier(array<unsigned char>& out, array_const_ref<uint32_t> arcs);
} // namespace der

// Dotted decimal; nothing for no arcs.
string& append_object_identifier_text(string& out, array_const_ref<uint32_t> arcs);
// Attribute "PaddingBitCount" and the bytes as upper-case hexadecimal text.
xml::tree& bit_string_to_xml(const bit_string& value, xml::tree& node);
} // namespace qor::asn1
