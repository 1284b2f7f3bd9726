/*
 * Reads and writes the ASN.1 structures of X.509 certificates and reads private-key information.
 * Readers walk a byte view, hand the remainder on through rest, and where several fields belong
 * together gather them in a local object that replaces the target once all have parsed. Writers
 * append to one growing array: der::begin opens an element and der::insert_length closes it,
 * innermost element first. extensions::read sorts each extension into a typed member or keeps it
 * raw in other. A certificate keeps the encoded bytes of its signed part beside the decoded form
 * and writes those bytes back.
 */
#include "crypto/qor_public_key_cryptography_x509.h"

#include "core/qor_byte_order.h"
#include "core/qor_hex.h"
#include "core/qor_number_text.h"
#include "core/qor_stable_string.h"
#include "core/qor_utf8.h"
#include "text/qor_xml_tree.h"

#include <string_view>
#include <utility>

namespace qor::public_key_cryptography
{
namespace tag = asn1::tag;
namespace ber = asn1::ber;
namespace der = asn1::der;

namespace
{
// A small INTEGER-like content of 1 to 4 octets, unsigned, into a signed field.
bool read_small(int32_t& out, uint32_t expected, bytes_view input, bytes_view* rest) noexcept
{
    uint32_t value = 0;
    if (!ber::read_uint(value, expected, input, rest))
        return false;
    out = int32_t(value);
    return true;
}

bool read_optional_small(int32_t& out, uint32_t expected, bytes_view input, bytes_view* rest) noexcept
{
    // The current value of out is the default and survives a missing element. The casts keep -1
    // intact: it travels as 0xFFFFFFFF and comes back as -1, which the writers take as absent.
    uint32_t value = uint32_t(out);
    if (!ber::read_optional_uint(value, expected, input, rest))
        return false;
    out = int32_t(value);
    return true;
}

// The identifier may be a context tag, which replaces the INTEGER tag under implicit tagging while
// the content octets stay the same.
void write_small_integer(array<unsigned char>& out, uint32_t identifier, uint32_t value)
{
    const int32_t start = der::begin(out, identifier);
    der::append_uint_content(out, value);
    der::insert_length(out, start);
}

// Extension SEQUENCE { OID, BOOLEAN TRUE when critical, OCTET STRING { value } }; returns the value start.
int32_t begin_extension(array<unsigned char>& out, uint32_t identifier, array_const_ref<uint32_t> id, bool critical,
                        int32_t& octets_start)
{
    const int32_t start = der::begin(out, identifier);
    der::append_object_identifier(out, id);
    // DER leaves out a value equal to its default, and critical defaults to FALSE, so the BOOLEAN
    // appears only when it is true.
    if (critical)
        der::append_boolean(out, tag::boolean, true);
    octets_start = der::begin(out, tag::octet_string);
    return start;
}

void end_extension(array<unsigned char>& out, int32_t start, int32_t octets_start)
{
    // The OCTET STRING is closed first. Its length octets are part of the enclosing SEQUENCE, so
    // closing the SEQUENCE first would leave its length too small.
    der::insert_length(out, octets_start);
    der::insert_length(out, start);
}

// Shared by the subject and issuer alternative names, which differ only in their object
// identifier; the value inside the OCTET STRING is a SEQUENCE of general names.
array<unsigned char>& write_alt_names(array<unsigned char>& out, uint32_t identifier, array_const_ref<uint32_t> id,
                                      const alternative_names& value)
{
    int32_t octets = 0;
    const int32_t start = begin_extension(out, identifier, id, value.critical, octets);
    const int32_t names = der::begin(out, tag::sequence);
    write_general_names(out, value.names);
    der::insert_length(out, names);
    end_extension(out, start, octets);
    return out;
}

// Claims the extension for one typed member. It declines when the member is already filled, the
// identifier differs or the content does not decode, and extensions::take then keeps the raw
// extension in other. A duplicate or malformed critical extension thus ends up where
// has_unsupported_critical_extensions finds it.
template <typename Member, typename Decode>
bool take_member(optional<Member>& member, array_const_ref<uint32_t> id, const raw_extension& extension, Decode decode)
{
    if (member.has_value() || !equals(extension.extn_id, id))
        return false;
    Member value;
    if (!decode(value, extension.extn_value.view()))
        return false;
    value.critical = extension.critical;
    member = std::move(value);
    return true;
}

// One element with the tag whose content the function reads in full.
template <typename Read>
bool read_wrapped(uint32_t expected, bytes_view input, bytes_view* rest, Read read)
{
    bytes_view content;
    bytes_view after;
    // Both views are local, so rest may point at the very view the caller passed as input, and it
    // moves only after the content was accepted.
    if (!ber::read_expected(expected, content, input, &after) || !read(content))
        return false;
    if (rest)
        *rest = after;
    return true;
}

bool read_object_identifiers(array<object_identifier>& out, bytes_view content)
{
    array<object_identifier> result;
    while (!content.empty()) {
        object_identifier id;
        if (!ber::read_object_identifier(id, content, &content))
            return false;
        result.push_back(std::move(id));
    }
    // An empty list is refused: the extended key usage syntax asks for at least one purpose.
    if (result.empty())
        return false;
    out = std::move(result);
    return true;
}

bool valid_moment(const time::parts& t) noexcept
{
    return t.is_valid_date() && t.is_valid_time();
}

// Compares field by field from year down to millisecond, so the first difference decides. The
// order is meaningful only for values in the same time zone whose fields are in range, which is
// why validity_contains checks valid_moment first.
int compare_moments(const time::parts& a, const time::parts& b) noexcept
{
    const int16_t left[] = {a.year, a.month, a.day, a.hour, a.minute, a.second, a.millisecond};
    const int16_t right[] = {b.year, b.month, b.day, b.hour, b.minute, b.second, b.millisecond};
    for (int i = 0; i < 7; ++i)
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    return 0;
}
} // namespace

bool equals(const object_identifier& identifier, array_const_ref<uint32_t> constant) noexcept
{
    return array_const_ref<uint32_t>(identifier) == constant;
}

int compare(array_const_ref<uint32_t> a, array_const_ref<uint32_t> b) noexcept
{
    const int32_t n = a.size() < b.size() ? a.size() : b.size();
    for (int32_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// ---- AlgorithmIdentifier

bool algorithm_identifier::read_content(bytes_view content)
{
    object_identifier id;
    bytes_view rest;
    if (!ber::read_object_identifier(id, content, &rest))
        return false;
    // What follows the identifier is kept as encoded, header included, without being interpreted.
    // Missing parameters and an explicit NULL therefore stay distinct: nothing left gives an empty
    // buffer, 05 00 gives two bytes, and write_content puts either back unchanged.
    parameters.assign(rest);
    algorithm = std::move(id);
    return true;
}

bool algorithm_identifier::read(bytes_view input, bytes_view* rest)
{
    return read_wrapped(tag::sequence, input, rest, [this](bytes_view content) { return read_content(content); });
}

array<unsigned char>& algorithm_identifier::write_content(array<unsigned char>& out) const
{
    der::append_object_identifier(out, algorithm);
    out.append(parameters.view());
    return out;
}

xml::tree& algorithm_identifier::print(xml::tree& node) const
{
    string text;
    asn1::append_object_identifier_text(text, algorithm);
    node.attributes[array_const_ref<char>("Identifier")].value = stable_string(text);
    if (!parameters.empty()) {
        xml::tree& child = node.children.add(stable_string(array_const_ref<char>("Parameters")));
        assign_hex(child.text, parameters.view(), false);
    }
    return node;
}

void algorithm_identifier::swap(algorithm_identifier& other) noexcept
{
    std::swap(algorithm, other.algorithm);
    parameters.swap(other.parameters);
}

// ---- Names

int32_t relative_distinguished_name::find(array_const_ref<uint32_t> type) const noexcept
{
    // Binary search for the first entry whose type is not below the wanted one. The result is
    // entries.size() when all are smaller, so callers check the bound before they look at the
    // entry; value_for also uses it as the insertion point.
    int32_t low = 0;
    int32_t high = entries.size();
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (compare(entries[middle].type, type) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

const secure_buffer* relative_distinguished_name::get(array_const_ref<uint32_t> type) const noexcept
{
    const int32_t at = find(type);
    return at < entries.size() && compare(entries[at].type, type) == 0 ? &entries[at].value : nullptr;
}

secure_buffer& relative_distinguished_name::value_for(const object_identifier& type)
{
    const int32_t at = find(type);
    if (at < entries.size() && compare(entries[at].type, type) == 0)
        return entries[at].value;
    attribute_type_and_value entry;
    entry.type = type;
    // Inserting at the position find returned keeps entries sorted and free of duplicate types, on
    // which find, get and the name comparison rest.
    entries.insert(at, std::move(entry));
    return entries[at].value;
}

bool relative_distinguished_name::read_attribute(uint32_t expected, bytes_view input, bytes_view* rest)
{
    bytes_view content;
    bytes_view after;
    object_identifier type;
    if (!ber::read_expected(expected, content, input, &after) || !ber::read_object_identifier(type, content, &content))
        return false;
    // What remains after the type is the value with its own tag and length, so the string type is
    // retained and write can append the buffer as it stands. A repeated type overwrites the
    // earlier value.
    value_for(type).assign(content);
    if (rest)
        *rest = after;
    return true;
}

bool relative_distinguished_name::read_content(bytes_view content)
{
    relative_distinguished_name result;
    // A SET in a name must hold at least one attribute; private_key_info::read_attributes, which
    // shares read_attribute, accepts none.
    if (content.empty())
        return false;
    while (!content.empty())
        if (!result.read_attribute(tag::sequence, content, &content))
            return false;
    swap(result);
    return true;
}

array<unsigned char>& relative_distinguished_name::write(array<unsigned char>& out, uint32_t identifier) const
{
    const int32_t start = der::begin(out, identifier);
    for (const attribute_type_and_value& entry : entries) {
        const int32_t pair = der::begin(out, tag::sequence);
        der::append_object_identifier(out, entry.type);
        out.append(entry.value.view());
        der::insert_length(out, pair);
    }
    return der::insert_length(out, start);
}

void relative_distinguished_name::swap(relative_distinguished_name& other) noexcept
{
    std::swap(entries, other.entries);
}

// The relative names keep the order in which they were read, since it is part of the name. An
// empty sequence is accepted and gives a name with no parts, as found in certificates that
// identify the subject by alternative names alone.
bool name::read_content(bytes_view content)
{
    array<relative_distinguished_name> result;
    while (!content.empty()) {
        relative_distinguished_name rdn;
        if (!read_wrapped(tag::set, content, &content, [&rdn](bytes_view set) { return rdn.read_content(set); }))
            return false;
        result.push_back(std::move(rdn));
    }
    rdns = std::move(result);
    return true;
}

bool name::read(bytes_view input, bytes_view* rest)
{
    return read_wrapped(tag::sequence, input, rest, [this](bytes_view content) { return read_content(content); });
}

array<unsigned char>& name::write(array<unsigned char>& out) const
{
    const int32_t start = der::begin(out, tag::sequence);
    for (const relative_distinguished_name& rdn : rdns)
        rdn.write(out, tag::set);
    return der::insert_length(out, start);
}

// Order counts between the relative names but not inside one. Types are unique within entries, so
// with equal sizes it is enough to look up each left entry on the right. Values are compared as
// encoded: the same letters as PrintableString and as UTF8String are different.
bool operator==(const name& a, const name& b) noexcept
{
    if (a.rdns.size() != b.rdns.size())
        return false;
    for (int32_t i = 0; i < a.rdns.size(); ++i) {
        const relative_distinguished_name& left = a.rdns[i];
        const relative_distinguished_name& right = b.rdns[i];
        if (left.entries.size() != right.entries.size())
            return false;
        for (const attribute_type_and_value& entry : left.entries) {
            const secure_buffer* other = right.get(entry.type);
            if (!other || !(*other == entry.value))
                return false;
        }
    }
    return true;
}

// ---- SubjectPublicKeyInfo

bool subject_public_key_info::read_content(bytes_view content)
{
    algorithm_identifier id;
    bit_string key;
    // The content must be used up completely; bytes after the key make the whole structure
    // invalid.
    if (!id.read(content, &content) || !ber::read_bit_string(key, content, &content) || !content.empty())
        return false;
    algorithm.swap(id);
    subject_public_key.swap(key);
    return true;
}

bool subject_public_key_info::read(bytes_view input, bytes_view* rest)
{
    return read_wrapped(tag::sequence, input, rest, [this](bytes_view content) { return read_content(content); });
}

array<unsigned char>& subject_public_key_info::write(array<unsigned char>& out) const
{
    const int32_t start = der::begin(out, tag::sequence);
    // write_content yields only the inside of the AlgorithmIdentifier, so the caller supplies the
    // SEQUENCE around it. private_key_info::read relies on the same split when it calls
    // read_content.
    const int32_t id = der::begin(out, tag::sequence);
    algorithm.write_content(out);
    der::insert_length(out, id);
    const int32_t key = der::begin(out, tag::bit_string);
    der::append_bit_string_content(out, subject_public_key);
    der::insert_length(out, key);
    return der::insert_length(out, start);
}

// ---- General names

bool general_name::dns_name(string& text) const
{
    // Kind 2 is dNSName in the GeneralName choice. For other kinds text stays untouched, while
    // damaged UTF-8 still delivers a text and returns false, so false alone does not mean that
    // text is unchanged.
    if (kind != 2)
        return false;
    string decoded;
    bool clean = true;
    const array_const_ref<char> input(reinterpret_cast<const char*>(value.data()), value.size());
    for (int32_t at = 0; at < input.size();) {
        uint32_t code_point = 0;
        const int32_t length = utf8::decode(code_point, input.slice(at));
        if (length <= 0) {
            clean = false;
            utf8::append_code_point(decoded, 0xFFFD);
            // Skipping one byte per failure lets decoding resume at the next possible character:
            // 61 FF 62 becomes a, U+FFFD, b.
            ++at;
        } else {
            decoded.append(input.slice(at, length));
            at += length;
        }
    }
    text = std::move(decoded);
    return clean;
}

bool general_name::ipv4_address(uint32_t& address) const noexcept
{
    // Kind 7 is iPAddress, in network byte order: 01 02 03 04 loads as 0x01020304. The size check
    // also turns away the 8-byte pairs of address and mask used in name constraints.
    if (kind != 7 || value.size() != 4)
        return false;
    address = byte_order::load_be<uint32_t>(value.data());
    return true;
}

bool general_name::ipv6_address(uint16_t (&groups)[8]) const noexcept
{
    if (kind != 7 || value.size() != 16)
        return false;
    for (int i = 0; i < 8; ++i)
        groups[i] = byte_order::load_be<uint16_t>(value.data() + 2 * i);
    return true;
}

array<unsigned char>& general_name::write(array<unsigned char>& out) const
{
    return der::append_element(out, tag::context(kind & tag::number_mask), value.view());
}

bool read_general_names(array<general_name>& out, bytes_view content)
{
    array<general_name> result;
    while (!content.empty()) {
        general_name entry;
        uint32_t identifier = 0;
        bytes_view value;
        if (!ber::read_element(identifier, value, content, &content))
            return false;
        // Only the tag number is kept as the kind, so identifier 0x82 becomes 2. The value holds
        // the content without its header.
        entry.kind = identifier & tag::number_mask;
        entry.value.assign(value);
        result.push_back(std::move(entry));
    }
    // GeneralNames is defined with at least one entry, so an empty list is an error.
    if (result.empty())
        return false;
    out = std::move(result);
    return true;
}

array<unsigned char>& write_general_names(array<unsigned char>& out, array_const_ref<general_name> names)
{
    for (const general_name& entry : names)
        entry.write(out);
    return out;
}

bool general_subtree::read_content(bytes_view content)
{
    general_subtree result;
    uint32_t identifier = 0;
    bytes_view value;
    if (!ber::read_element(identifier, value, content, &content))
        return false;
    result.base.kind = identifier & tag::number_mask;
    result.base.value.assign(value);
    // The fresh result starts with the default minimum and maximum, which the optional reads keep
    // when the fields are missing.
    if (!read_optional_small(result.minimum, tag::context(0), content, &content) ||
        !read_optional_small(result.maximum, tag::context(1), content, &content))
        return false;
    *this = std::move(result);
    return true;
}

bool read_general_subtrees(array<general_subtree>& out, bytes_view content)
{
    array<general_subtree> result;
    while (!content.empty()) {
        general_subtree subtree;
        if (!read_wrapped(tag::sequence, content, &content,
                          [&subtree](bytes_view inside) { return subtree.read_content(inside); }))
            return false;
        result.push_back(std::move(subtree));
    }
    if (result.empty())
        return false;
    out = std::move(result);
    return true;
}

array<unsigned char>& write_general_subtrees(array<unsigned char>& out, array_const_ref<general_subtree> subtrees)
{
    for (const general_subtree& subtree : subtrees) {
        const int32_t start = der::begin(out, tag::sequence);
        subtree.base.write(out);
        // Defaults are omitted as DER demands: 0 for the minimum and, for the maximum, -1 as the
        // mark for no upper bound. These tests must match the defaults that read_content starts
        // from.
        if (subtree.minimum != 0)
            write_small_integer(out, tag::context(0), uint32_t(subtree.minimum));
        if (subtree.maximum != -1)
            write_small_integer(out, tag::context(1), uint32_t(subtree.maximum));
        der::insert_length(out, start);
    }
    return out;
}

// When the element is missing this succeeds without touching out or rest. Callers therefore have
// to pass the view they read from as rest too, as read_content does, or rest would keep whatever
// it held before.
bool name_constraints::read_optional_subtrees(array<general_subtree>& out, uint32_t expected, bytes_view input,
                                              bytes_view* rest)
{
    bool found = false;
    bytes_view content;
    bytes_view after;
    if (!ber::read_optional(expected, found, content, input, &after))
        return false;
    if (!found)
        return true;
    if (!read_general_subtrees(out, content))
        return false;
    if (rest)
        *rest = after;
    return true;
}

bool name_constraints::read_content(bytes_view content)
{
    // Both lists are read into locals so that a faulty excluded list does not leave a new
    // permitted list behind.
    array<general_subtree> allowed;
    array<general_subtree> denied;
    if (!read_optional_subtrees(allowed, tag::context_constructed(0), content, &content) ||
        !read_optional_subtrees(denied, tag::context_constructed(1), content, &content))
        return false;
    permitted = std::move(allowed);
    excluded = std::move(denied);
    return true;
}

// ---- Times and texts

bool read_generalized_time(bytes_view content, time::parts& out) noexcept
{
    // Only the form YYYYMMDDHHMMSSZ passes, 14 digits and the Z; fractions of a second and zone
    // offsets are refused. Whether the date exists is tested later, by validity_contains.
    if (content.size() != 15 || content[14] != 'Z')
        return false;
    const array_const_ref<char> text(reinterpret_cast<const char*>(content.data()), 14);
    time::parts t;
    int32_t at = 0;
    if (!time::hidden::parse_4_digits(t.year, text, at) || !time::hidden::parse_2_digits(t.month, text, at) ||
        !time::hidden::parse_2_digits(t.day, text, at) || !time::hidden::parse_2_digits(t.hour, text, at) ||
        !time::hidden::parse_2_digits(t.minute, text, at) || !time::hidden::parse_2_digits(t.second, text, at))
        return false;
    out = t;
    return true;
}

bool read_utc_time(uint32_t expected, bytes_view input, bytes_view* rest, time::parts& out) noexcept
{
    bytes_view content;
    bytes_view after;
    if (!ber::read_expected(expected, content, input, &after) || content.size() != 13 || content[12] != 'Z')
        return false;
    const array_const_ref<char> text(reinterpret_cast<const char*>(content.data()), 12);
    time::parts t;
    int32_t at = 0;
    if (!time::hidden::parse_2_digits(t.year, text, at) || !time::hidden::parse_2_digits(t.month, text, at) ||
        !time::hidden::parse_2_digits(t.day, text, at) || !time::hidden::parse_2_digits(t.hour, text, at) ||
        !time::hidden::parse_2_digits(t.minute, text, at) || !time::hidden::parse_2_digits(t.second, text, at))
        return false;
    // Two-digit years follow the X.509 rule: 49 becomes 2049 and 50 becomes 1950, so this type
    // covers 1950 to 2049.
    t.year = int16_t(t.year + (t.year < 50 ? 2000 : 1900));
    out = t;
    if (rest)
        *rest = after;
    return true;
}

bool read_time(bytes_view input, bytes_view* rest, time::parts& out) noexcept
{
    // A failed UTCTime read leaves rest and out alone, so the second attempt starts from the same
    // input.
    if (read_utc_time(tag::utc_time, input, rest, out))
        return true;
    bytes_view content;
    bytes_view after;
    if (!ber::read_expected(tag::generalized_time, content, input, &after) || !read_generalized_time(content, out))
        return false;
    if (rest)
        *rest = after;
    return true;
}

// Copies format and fills up to six placeholders with the fields, taken in the order of the
// parameters. After the sixth, or when a placeholder is malformed, the characters are copied as
// they are.
string& append_date_time(string& out, array_const_ref<char> format, int16_t year, int16_t month, int16_t day,
                         int16_t hour, int16_t minute, int16_t second)
{
    const int16_t fields[] = {year, month, day, hour, minute, second};
    int32_t next = 0;
    for (int32_t at = 0; at < format.size();) {
        // "%{.Nd}": at least N digits, zero-filled.
        if (next < 6 && at + 5 < format.size() && format[at] == '%' && format[at + 1] == '{' && format[at + 2] == '.' &&
            format[at + 3] >= '0' && format[at + 3] <= '9' && format[at + 4] == 'd' && format[at + 5] == '}') {
            string digits;
            // The sign is written apart from the digits, so the padding goes between them: -5
            // under %{.4d} becomes -0005. A number longer than the width is written in full.
            append_decimal(digits, fields[next] < 0 ? -int64_t(fields[next]) : int64_t(fields[next]));
            if (fields[next] < 0)
                out.append("-");
            for (int32_t pad = format[at + 3] - '0' - digits.size(); pad > 0; --pad)
                out.append("0");
            out.append(digits);
            ++next;
            at += 6;
        } else {
            out.append(format.slice(at, 1));
            ++at;
        }
    }
    return out;
}

array<unsigned char>& write_generalized_time(array<unsigned char>& out, const time::parts& value)
{
    // For years 0 to 9999 this gives the 15 characters that read_generalized_time accepts; the
    // zero-filling matters for early years and small fields, 987 becoming 0987 and month 3
    // becoming 03.
    string text;
    append_date_time(text, "%{.4d}%{.2d}%{.2d}%{.2d}%{.2d}%{.2d}Z", value.year, value.month, value.day, value.hour,
                     value.minute, value.second);
    return der::append_element(out, tag::generalized_time,
                               bytes_view(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// Turns the string of a name attribute into UTF-8 according to its tag. The result is false both
// when the tag or a too short content is refused, with text untouched, and when something was
// replaced by U+FFFD, with text filled.
bool decode_directory_string(string& text, uint32_t identifier, bytes_view content)
{
    string decoded;
    bool clean = true;
    auto replace = [&] {
        clean = false;
        utf8::append_code_point(decoded, 0xFFFD);
    };
    if (identifier == tag::utf8_string) {
        decoded.append(array_const_ref<char>(reinterpret_cast<const char*>(content.data()), content.size()));
    } else if (identifier == tag::printable_string) {
        // Characters outside the PrintableString set, such as @ or *, are replaced one by one.
        for (unsigned char c : content) {
            const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                 (c != 0 && std::string_view(" '()+,-./:=?").find(char(c)) != std::string_view::npos);
            if (allowed)
                decoded.append(array_const_ref<char>(reinterpret_cast<const char*>(&c), 1));
            else
                replace();
        }
    } else if (identifier == tag::bmp_string || identifier == tag::universal_string) {
        const int32_t width = identifier == tag::bmp_string ? 2 : 4;
        if (!content.empty() && content.size() < width)
            return false;
        // Big-endian is the order ASN.1 prescribes. A byte order mark is honoured all the same and
        // skipped, and a reversed one switches unit to little-endian.
        bool big_endian = true;
        int32_t at = 0;
        if (width == 2 && content.size() >= 2) {
            if (content[0] == 0xFF && content[1] == 0xFE) {
                big_endian = false;
                at = 2;
            } else if (content[0] == 0xFE && content[1] == 0xFF) {
                at = 2;
            }
        } else if (width == 4 && content.size() >= 4) {
            if (content[0] == 0xFF && content[1] == 0xFE && content[2] == 0 && content[3] == 0) {
                big_endian = false;
                at = 4;
            } else if (content[0] == 0 && content[1] == 0 && content[2] == 0xFE && content[3] == 0xFF) {
                at = 4;
            }
        }
        auto unit = [&](int32_t i) -> uint32_t {
            const unsigned char* p = content.data() + i;
            return uint32_t(big_endian ? byte_order::load_be(p, width) : byte_order::load_le(p, width));
        };
        while (at < content.size()) {
            // A tail shorter than one unit yields a single replacement and ends the loop: 00 41 00
            // in a BMPString gives A and U+FFFD.
            if (content.size() - at < width) {
                replace();
                break;
            }
            uint32_t c = unit(at);
            at += width;
            // BMPString is formally limited to the first plane, but surrogate pairs are joined:
            // D83D DE00 gives ((0x3D << 10) | 0x200) + 0x10000 = 0x1F600. After a high surrogate
            // without a partner, at stays on the next unit, which is then decoded by itself.
            if (width == 2 && c >= 0xD800 && c <= 0xDBFF && content.size() - at >= 2) {
                const uint32_t low = unit(at);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = ((c & 0x3FF) << 10 | (low & 0x3FF)) + 0x10000;
                    at += 2;
                }
            }
            if (c >= 0x110000 || (c >= 0xD800 && c <= 0xDFFF))
                replace();
            else
                utf8::append_code_point(decoded, c);
        }
    } else {
        return false;
    }
    text = std::move(decoded);
    return clean;
}

// ---- Extensions

bool extensions::empty() const noexcept
{
    // A new typed member has to be added here as well as in take and write. tbs_certificate::write
    // omits the whole extensions field when this returns true, so a member missing from this list
    // could vanish from the output.
    return !authority_key_identifier.has_value() && !subject_key_identifier.has_value() && !key_usage.has_value() &&
           !subject_alt_name.has_value() && !issuer_alt_name.has_value() && !basic_constraints.has_value() &&
           !name_constraints.has_value() && !policy_constraints.has_value() && !extended_key_usage.has_value() &&
           !inhibit_any_policy.has_value() && other.empty();
}

bool extensions::take_authority_key_identifier(const raw_extension& extension)
{
    // Inside this class the member hides the type of the same name, which is why the lambda names
    // the type through its namespace. The other take functions do the same where such a clash
    // exists.
    return take_member(authority_key_identifier, oid::authority_key_identifier, extension,
                       [](public_key_cryptography::authority_key_identifier& value, bytes_view input) {
                           bytes_view content;
                           if (!ber::read_expected(tag::sequence, content, input))
                               return false;
                           // authorityCertIssuer, field 1, is stepped over and not stored, so
                           // write produces only fields 0 and 2.
                           return ber::read_optional_bytes(value.key_identifier, tag::context(0), content, &content) &&
                                  ber::skip_optional(tag::context_constructed(1), content, &content) &&
                                  ber::read_optional_bytes(value.authority_cert_serial_number, tag::context(2), content,
                                                           &content);
                       });
}

bool extensions::take_subject_key_identifier(const raw_extension& extension)
{
    return take_member(subject_key_identifier, oid::subject_key_identifier, extension,
                       [](public_key_cryptography::subject_key_identifier& value, bytes_view input) {
                           return ber::read_bytes(value.key_identifier, tag::octet_string, input);
                       });
}

bool extensions::take_key_usage(const raw_extension& extension)
{
    return take_member(
        key_usage, oid::key_usage, extension, [](public_key_cryptography::key_usage& value, bytes_view input) {
            bytes_view content;
            // The first octet counts the unused bits, 0 to 7, and at least one octet of flags has
            // to follow.
            if (!ber::read_expected(tag::bit_string, content, input) || content.size() < 2 || content[0] >= 8)
                return false;
            // At most four flag octets are taken and aligned to the top, so a flag has the same
            // place whatever the encoded length: 05 A0 gives 0xA0 << 24 = 0xA0000000, and 07 A0 00
            // gives 0xA000 << 16, the same value.
            const int32_t n = content.size() - 1 < 4 ? content.size() - 1 : 4;
            uint32_t bits = 0;
            for (int32_t i = 0; i < n; ++i)
                bits = bits << 8 | content[1 + i];
            value.bits = bits << (8 * (4 - n));
            return true;
        });
}

bool extensions::take_subject_alt_name(const raw_extension& extension)
{
    return take_member(
        subject_alt_name, oid::subject_alt_name, extension, [](alternative_names& value, bytes_view input) {
            bytes_view content;
            return ber::read_expected(tag::sequence, content, input) && read_general_names(value.names, content);
        });
}

bool extensions::take_issuer_alt_name(const raw_extension& extension)
{
    return take_member(
        issuer_alt_name, oid::issuer_alt_name, extension, [](alternative_names& value, bytes_view input) {
            bytes_view content;
            return ber::read_expected(tag::sequence, content, input) && read_general_names(value.names, content);
        });
}

bool extensions::take_basic_constraints(const raw_extension& extension)
{
    return take_member(basic_constraints, oid::basic_constraints, extension,
                       [](public_key_cryptography::basic_constraints& value, bytes_view input) {
                           // Both fields are optional: an empty SEQUENCE leaves ca and
                           // path_len_constraint at their defaults, and write takes a path length
                           // of -1 as no limit.
                           bytes_view content;
                           return ber::read_expected(tag::sequence, content, input) &&
                                  ber::read_optional_boolean(value.ca, tag::boolean, content, &content) &&
                                  read_optional_small(value.path_len_constraint, tag::integer, content, &content);
                       });
}

bool extensions::take_name_constraints(const raw_extension& extension)
{
    return take_member(name_constraints, oid::name_constraints, extension,
                       [](public_key_cryptography::name_constraints& value, bytes_view input) {
                           bytes_view content;
                           return ber::read_expected(tag::sequence, content, input) && value.read_content(content);
                       });
}

bool extensions::take_policy_constraints(const raw_extension& extension)
{
    return take_member(policy_constraints, oid::policy_constraints, extension,
                       [](public_key_cryptography::policy_constraints& value, bytes_view input) {
                           bytes_view content;
                           return ber::read_expected(tag::sequence, content, input) &&
                                  read_optional_small(value.require_explicit_policy, tag::context(0), content,
                                                      &content) &&
                                  read_optional_small(value.inhibit_policy_mapping, tag::context(1), content, &content);
                       });
}

bool extensions::take_extended_key_usage(const raw_extension& extension)
{
    return take_member(extended_key_usage, oid::extended_key_usage, extension,
                       [](public_key_cryptography::extended_key_usage& value, bytes_view input) {
                           bytes_view content;
                           return ber::read_expected(tag::sequence, content, input) &&
                                  read_object_identifiers(value.purposes, content);
                       });
}

bool extensions::take_inhibit_any_policy(const raw_extension& extension)
{
    return take_member(inhibit_any_policy, oid::inhibit_any_policy, extension,
                       [](public_key_cryptography::inhibit_any_policy& value, bytes_view input) {
                           return read_small(value.skip_certs, tag::integer, input, nullptr);
                       });
}

void extensions::take(raw_extension&& extension)
{
    // At most one call claims the extension, and the chain stops there. The calls take it by const
    // reference, so it is still whole when none does and it is moved into other.
    if (take_authority_key_identifier(extension) || take_subject_key_identifier(extension) ||
        take_key_usage(extension) || take_subject_alt_name(extension) || take_issuer_alt_name(extension) ||
        take_basic_constraints(extension) || take_name_constraints(extension) || take_policy_constraints(extension) ||
        take_extended_key_usage(extension) || take_inhibit_any_policy(extension))
        return;
    other.push_back(std::move(extension));
}

bool extensions::read(bytes_view content)
{
    public_key_cryptography::extensions result;
    if (content.empty())
        return false;
    while (!content.empty()) {
        raw_extension extension;
        bytes_view inside;
        // Each extension has to be exactly an identifier, an optional critical flag and an OCTET
        // STRING. A fault in this frame fails the whole read, while a fault inside the OCTET
        // STRING only sends the extension to other.
        if (!ber::read_expected(tag::sequence, inside, content, &content) ||
            !ber::read_object_identifier(extension.extn_id, inside, &inside) ||
            !ber::read_optional_boolean(extension.critical, tag::boolean, inside, &inside) ||
            !ber::read_bytes(extension.extn_value, tag::octet_string, inside, &inside) || !inside.empty())
            return false;
        result.take(std::move(extension));
    }
    *this = std::move(result);
    return true;
}

array<unsigned char>& extensions::write_inhibit_any_policy(array<unsigned char>& out, uint32_t identifier,
                                                           const public_key_cryptography::inhibit_any_policy& value)
{
    int32_t octets = 0;
    const int32_t start = begin_extension(out, identifier, oid::inhibit_any_policy, value.critical, octets);
    write_small_integer(out, tag::integer, uint32_t(value.skip_certs));
    end_extension(out, start, octets);
    return out;
}

array<unsigned char>& extensions::write_issuer_alt_name(array<unsigned char>& out, uint32_t identifier,
                                                        const alternative_names& value)
{
    return write_alt_names(out, identifier, oid::issuer_alt_name, value);
}

array<unsigned char>& extensions::write_subject_alt_name(array<unsigned char>& out, uint32_t identifier,
                                                         const alternative_names& value)
{
    return write_alt_names(out, identifier, oid::subject_alt_name, value);
}

array<unsigned char>& extensions::write(array<unsigned char>& out) const
{
    // The typed members go out in this fixed order, followed by other, so a decoded list may come
    // back reordered. The blocks can share start and octets because each extension is closed
    // before the next begins.
    int32_t octets = 0;
    int32_t start = 0;
    if (authority_key_identifier) {
        const auto& value = *authority_key_identifier;
        start = begin_extension(out, tag::sequence, oid::authority_key_identifier, value.critical, octets);
        const int32_t sequence = der::begin(out, tag::sequence);
        if (!value.key_identifier.empty())
            der::append_element(out, tag::context(0), value.key_identifier.view());
        if (!value.authority_cert_serial_number.empty())
            der::append_element(out, tag::context(2), value.authority_cert_serial_number.view());
        der::insert_length(out, sequence);
        end_extension(out, start, octets);
    }
    if (subject_key_identifier) {
        const auto& value = *subject_key_identifier;
        start = begin_extension(out, tag::sequence, oid::subject_key_identifier, value.critical, octets);
        der::append_element(out, tag::octet_string, value.key_identifier.view());
        end_extension(out, start, octets);
    }
    if (key_usage) {
        const auto& value = *key_usage;
        start = begin_extension(out, tag::sequence, oid::key_usage, value.critical, octets);
        // The nine defined flags occupy the top nine bits, which fill two octets with 7 bits
        // unused. The mask drops all lower bits: 0xA0000000 gives 0xA000 and the content 07 A0 00.
        const uint32_t upper = (value.bits >> 16) & 0xFF80;
        const unsigned char content[] = {7, static_cast<unsigned char>(upper >> 8), static_cast<unsigned char>(upper)};
        der::append_element(out, tag::bit_string, content);
        end_extension(out, start, octets);
    }
    if (subject_alt_name)
        write_subject_alt_name(out, tag::sequence, *subject_alt_name);
    if (issuer_alt_name)
        write_issuer_alt_name(out, tag::sequence, *issuer_alt_name);
    if (basic_constraints) {
        const auto& value = *basic_constraints;
        start = begin_extension(out, tag::sequence, oid::basic_constraints, value.critical, octets);
        const int32_t sequence = der::begin(out, tag::sequence);
        if (value.ca)
            der::append_boolean(out, tag::boolean, true);
        if (value.path_len_constraint != -1)
            write_small_integer(out, tag::integer, uint32_t(value.path_len_constraint));
        der::insert_length(out, sequence);
        end_extension(out, start, octets);
    }
    if (name_constraints) {
        const auto& value = *name_constraints;
        start = begin_extension(out, tag::sequence, oid::name_constraints, value.critical, octets);
        const int32_t sequence = der::begin(out, tag::sequence);
        // An empty list is left out, because read_general_subtrees refuses an element without
        // entries.
        if (!value.permitted.empty()) {
            const int32_t list = der::begin(out, tag::context_constructed(0));
            write_general_subtrees(out, value.permitted);
            der::insert_length(out, list);
        }
        if (!value.excluded.empty()) {
            const int32_t list = der::begin(out, tag::context_constructed(1));
            write_general_subtrees(out, value.excluded);
            der::insert_length(out, list);
        }
        der::insert_length(out, sequence);
        end_extension(out, start, octets);
    }
    if (policy_constraints) {
        const auto& value = *policy_constraints;
        start = begin_extension(out, tag::sequence, oid::policy_constraints, value.critical, octets);
        const int32_t sequence = der::begin(out, tag::sequence);
        if (value.require_explicit_policy != -1)
            write_small_integer(out, tag::context(0), uint32_t(value.require_explicit_policy));
        if (value.inhibit_policy_mapping != -1)
            write_small_integer(out, tag::context(1), uint32_t(value.inhibit_policy_mapping));
        der::insert_length(out, sequence);
        end_extension(out, start, octets);
    }
    if (extended_key_usage) {
        const auto& value = *extended_key_usage;
        start = begin_extension(out, tag::sequence, oid::extended_key_usage, value.critical, octets);
        const int32_t sequence = der::begin(out, tag::sequence);
        for (const object_identifier& purpose : value.purposes)
            der::append_object_identifier(out, purpose);
        der::insert_length(out, sequence);
        end_extension(out, start, octets);
    }
    if (inhibit_any_policy)
        write_inhibit_any_policy(out, tag::sequence, *inhibit_any_policy);
    for (const raw_extension& extension : other) {
        start = begin_extension(out, tag::sequence, extension.extn_id, extension.critical, octets);
        // extn_value holds only the content of the OCTET STRING, so the wrapper from
        // begin_extension restores the original nesting.
        out.append(extension.extn_value.view());
        end_extension(out, start, octets);
    }
    return out;
}

// ---- TBSCertificate and Certificate

bool tbs_certificate::read_content(bytes_view content, empty_extensions empty)
{
    tbs_certificate result;
    bool found = false;
    bytes_view inside;
    // The version sits in an explicitly tagged field 0 and is counted from 0, so 2 stands for
    // version 3. Without the field the default of the fresh result stays.
    if (!ber::read_optional(tag::context_constructed(0), found, inside, content, &content))
        return false;
    if (found) {
        bytes_view after;
        if (!ber::read_uint(result.version, tag::integer, inside, &after) || !after.empty())
            return false;
    }
    bytes_view validity;
    // These reads follow the order of the fields in TBSCertificate; each one continues where the
    // one before stopped. validity is a view of its own and must be used up by the two times.
    if (!ber::read_bytes(result.serial_number, tag::integer, content, &content) ||
        !result.signature.read(content, &content) || !result.issuer.read(content, &content) ||
        !ber::read_expected(tag::sequence, validity, content, &content) ||
        !read_time(validity, &validity, result.not_before) || !read_time(validity, &validity, result.not_after) ||
        !validity.empty() || !result.subject.read(content, &content) ||
        !result.subject_public_key_info.read(content, &content))
        return false;
    // Unique identifiers belong to version 2 and later, extensions to version 3, so the fields are
    // looked for only from the encoded values 1 and 2 on.
    if (result.version >= 1) {
        // The unique identifiers are implicitly tagged, so their content is decoded as a BIT
        // STRING without a header of its own.
        if (!ber::read_optional(tag::context(1), found, inside, content, &content) ||
            (found && !ber::decode_bit_string(result.issuer_unique_id, inside)) ||
            !ber::read_optional(tag::context(2), found, inside, content, &content) ||
            (found && !ber::decode_bit_string(result.subject_unique_id, inside)))
            return false;
    }
    if (result.version >= 2) {
        if (!ber::read_optional(tag::context_constructed(3), found, inside, content, &content))
            return false;
        if (found) {
            bytes_view list;
            // With read_as_none an empty list passes as no extensions at all; otherwise
            // extensions::read gets it and refuses it.
            if (!ber::read_expected(tag::sequence, list, inside) ||
                !((list.empty() && empty == empty_extensions::read_as_none) || result.extensions.read(list)))
                return false;
        }
    }
    *this = std::move(result);
    return true;
}

array<unsigned char>& tbs_certificate::write(array<unsigned char>& out) const
{
    const int32_t version_start = der::begin(out, tag::context_constructed(0));
    write_small_integer(out, tag::integer, version);
    der::insert_length(out, version_start);
    const int32_t serial = der::begin(out, tag::integer);
    der::append_unsigned_content(out, serial_number.view());
    der::insert_length(out, serial);
    const int32_t id = der::begin(out, tag::sequence);
    signature.write_content(out);
    der::insert_length(out, id);
    issuer.write(out);
    const int32_t validity = der::begin(out, tag::sequence);
    // Both times go out as GeneralizedTime even if they were read as UTCTime. Together with the
    // fixed extension order this means that decoding and writing need not reproduce the signed
    // bytes, so certificate keeps tbs_der for that.
    write_generalized_time(out, not_before);
    write_generalized_time(out, not_after);
    der::insert_length(out, validity);
    subject.write(out);
    subject_public_key_info.write(out);
    if (!issuer_unique_id.bytes.empty()) {
        const int32_t start = der::begin(out, tag::context(1));
        der::append_bit_string_content(out, issuer_unique_id);
        der::insert_length(out, start);
    }
    if (!subject_unique_id.bytes.empty()) {
        const int32_t start = der::begin(out, tag::context(2));
        der::append_bit_string_content(out, subject_unique_id);
        der::insert_length(out, start);
    }
    if (!extensions.empty()) {
        const int32_t explicit_start = der::begin(out, tag::context_constructed(3));
        const int32_t list = der::begin(out, tag::sequence);
        extensions.write(out);
        der::insert_length(out, list);
        der::insert_length(out, explicit_start);
    }
    return out;
}

bool tbs_certificate::validity_contains(const time::parts& t) const noexcept
{
    // Both ends belong to the period. An impossible date in the certificate or in t yields false
    // instead of a meaningless comparison. Milliseconds count too: against a not_after ending at
    // 59 s and 0 ms, 59 s and 500 ms is already too late.
    return valid_moment(not_before) && valid_moment(not_after) && valid_moment(t) &&
           compare_moments(not_before, t) <= 0 && compare_moments(t, not_after) <= 0;
}

bool tbs_certificate::has_unsupported_critical_extensions() const noexcept
{
    // After a read, other holds what was unknown, repeated or not decodable, so a critical entry
    // there is unsupported. Name constraints, policy constraints and inhibit-any-policy are
    // decoded yet still reported when critical; decoding them does not amount to enforcing them.
    for (const raw_extension& extension : extensions.other)
        if (extension.critical)
            return true;
    return (extensions.name_constraints && extensions.name_constraints->critical) ||
           (extensions.policy_constraints && extensions.policy_constraints->critical) ||
           (extensions.inhibit_any_policy && extensions.inhibit_any_policy->critical);
}

bool certificate::read_content(bytes_view content, empty_extensions empty)
{
    certificate result;
    bytes_view tbs_content;
    bytes_view after;
    if (!ber::read_expected(tag::sequence, tbs_content, content, &after) ||
        !result.tbs.read_content(tbs_content, empty))
        return false;
    // Keeps the exact bytes of the signed part, header included, because the signature covers
    // these and a new encoding could differ. The part ends where after begins: 1000 bytes of
    // content with 280 left over give the first 720.
    result.tbs_der.assign(content.slice(0, content.size() - after.size()));
    if (!result.signature_algorithm.read(after, &after) ||
        !ber::read_bit_string(result.signature_value, after, &after) || !after.empty())
        return false;
    swap(result);
    return true;
}

bool certificate::read(bytes_view der, empty_extensions empty)
{
    bytes_view content;
    bytes_view after;
    // Bytes behind the certificate are refused, so the input has to be exactly one element.
    return ber::read_expected(tag::sequence, content, der, &after) && after.empty() && read_content(content, empty);
}

array<unsigned char>& certificate::write_content(array<unsigned char>& out) const
{
    // The stored bytes are written, not tbs, so a change to a field of tbs has no effect on the
    // output until tbs_der is encoded anew.
    out.append(tbs_der.view());
    const int32_t id = der::begin(out, tag::sequence);
    signature_algorithm.write_content(out);
    der::insert_length(out, id);
    const int32_t value = der::begin(out, tag::bit_string);
    der::append_bit_string_content(out, signature_value);
    return der::insert_length(out, value);
}

array<unsigned char>& certificate::write(array<unsigned char>& out) const
{
    const int32_t start = der::begin(out, tag::sequence);
    write_content(out);
    return der::insert_length(out, start);
}

void certificate::swap(certificate& other) noexcept
{
    std::swap(tbs, other.tbs);
    tbs_der.swap(other.tbs_der);
    signature_algorithm.swap(other.signature_algorithm);
    signature_value.swap(other.signature_value);
}

// ---- Private-key information

bool private_key_info::read_attributes(bytes_view content)
{
    // Attributes borrow the sorted map of a relative name: the key is the attribute type, the
    // value whatever is encoded after it.
    relative_distinguished_name result;
    while (!content.empty())
        if (!result.read_attribute(tag::sequence, content, &content))
            return false;
    attributes.swap(result);
    return true;
}

// Expects the content of the private-key SEQUENCE without its header, unlike certificate::read,
// which takes the whole element.
bool private_key_info::read(bytes_view content)
{
    private_key_info result;
    uint32_t version = 0;
    bytes_view id;
    if (!ber::read_uint(version, tag::integer, content, &content) ||
        !ber::read_expected(tag::sequence, id, content, &content) || !result.algorithm.read_content(id) ||
        !ber::read_secret(result.private_key, tag::octet_string, content, &content))
        return false;
    bool found = false;
    bytes_view inside;
    if (!ber::read_optional(tag::context_constructed(0), found, inside, content, &content) ||
        (found && !result.read_attributes(inside)))
        return false;
    // Version 0 has no public key field; with later versions field 1 may carry the key as an
    // implicitly tagged BIT STRING.
    if (version != 0) {
        if (!ber::read_optional(tag::context(1), found, inside, content, &content) ||
            (found && !ber::decode_bit_string(result.public_key, inside)))
            return false;
    }
    // The swap comes last, so a failed read keeps the old key, and after a successful one the old
    // key is released with the local result.
    swap(result);
    return true;
}

void private_key_info::swap(private_key_info& other) noexcept
{
    algorithm.swap(other.algorithm);
    private_key.swap(other.private_key);
    public_key.swap(other.public_key);
    attributes.swap(other.attributes);
}
} // namespace qor::public_key_cryptography
