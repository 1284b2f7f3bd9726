/*
 * Reads STUN datagrams into messages, writes messages back with optional MESSAGE-INTEGRITY and
 * FINGERPRINT, and prints them as text. A message keeps its attributes as the raw bytes of the
 * wire, in one array, and the functions here address a value by offset and length within it. To
 * set an attribute, find or begin it, note the array's size, change the value with a setter, then
 * finish the attribute, which corrects its length and padding. Checking integrity needs the
 * covered bytes that parsing the same datagram produced.
 */
#include "protocols/qor_net_stun.h"

#include "core/qor_byte_order.h"
#include "core/qor_exception.h"
#include "core/qor_fixed_string.h"
#include "core/qor_hash_crc32.h"
#include "core/qor_hex.h"
#include "core/qor_wipe.h"
#include "crypto/qor_constant_time.h"
#include "crypto/qor_hash_md5.h"

#include <cstring>

namespace qor::network::stun
{
namespace
{
using byte_order::load_be;
using byte_order::store_be;

constexpr uint32_t ipv4_xor = 0x2112A442;
// The upper 16 bits of ipv4_xor; the two constants have to agree.
constexpr uint16_t port_xor = 0x2112;
constexpr uint32_t fingerprint_xor = 0x5354554E;
// Two bytes of type and two of length stand before the MAC.
constexpr int32_t integrity_attribute_size = 4 + integrity_size;
// The 4-byte head and the 4 bytes of the CRC.
constexpr int32_t fingerprint_attribute_size = 8;

array_const_ref<unsigned char> bytes_of(array_const_ref<char> text) noexcept
{
    return array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

constexpr int32_t padded(int32_t length) noexcept
{
    // Rounds up to a multiple of 4: 5 becomes 8, while 8 stays 8.
    return (length + 3) & ~3;
}

constexpr int32_t padding(int32_t length) noexcept
{
    return padded(length) - length;
}

// The two class bits sit between the method bits, so the method is split in three: bits 0 to 3
// stay, bits 4 to 6 move up by one and bits 7 to 11 by two. The freed bits 4 and 8 take the class.
// Method 3 with class 3 gives 0x0003 + 0x0010 + 0x0100 = 0x0113.
uint16_t encode_type(message_class kind, message_method method) noexcept
{
    const uint32_t m = uint32_t(method) & 0xFFF;
    const uint32_t c = uint32_t(kind) & 3;
    return uint16_t(((m & 0xF80) << 2) | ((m & 0x70) << 1) | (m & 0xF) | ((c & 2) << 7) | ((c & 1) << 4));
}

// Walks the attributes while a whole one remains; `visit(type, offset, length)` returns true to stop.
template <typename Visit>
int32_t walk(array_const_ref<unsigned char> attributes, Visit&& visit)
{
    // The offset handed to the visitor and returned is that of the attribute's head, not of its
    // value. When no visit stops the walk, the result is the size of the array, which callers take
    // as "not found". A broken remainder ends the walk without an error.
    byte_reader r(attributes);
    for (attribute_entry e; read_attribute(r, e);)
        if (visit(e.type, e.place.offset, e.place.length))
            return e.place.offset;
    return attributes.size();
}

uint32_t method_of(uint32_t type) noexcept
{
    // Undoes the method part of encode_type; the masks drop the class bits, so 0x0113 gives 3
    // again.
    return ((type >> 2) & 0xF80) | ((type >> 1) & 0x70) | (type & 0xF);
}

// The header's form: the two top bits of the type clear, a length that is a multiple of 4 and lies within
// the datagram. `cookie_and_id` and `section` view the rest of the header and the attributes.
bool read_header(array_const_ref<unsigned char> datagram, uint32_t& type, array_const_ref<unsigned char>& cookie_and_id,
                 array_const_ref<unsigned char>& section) noexcept
{
    // The length is used for taking the section only after its own test. Bytes of the datagram
    // behind that length are not refused, they are just not part of the section.
    byte_reader r(datagram);
    uint32_t length = 0;
    return r.u16(type) && r.u16(length) && r.take(header_size - 4, cookie_and_id) && (type & 0xC000) == 0 &&
           length % 4 == 0 && r.take(length, section);
}

// The value at [offset, offset + length) as a cursor of its own; false when it does not lie in the attributes.
bool value_at(array_const_ref<unsigned char> attributes, int32_t offset, int32_t length, byte_reader& out) noexcept
{
    // The cursor handed out ends with the value, so reading from it cannot run on into the padding
    // or the next attribute.
    byte_reader r(attributes);
    array_const_ref<unsigned char> value;
    if (!r.skip(offset) || !r.take(length, value))
        return false;
    out = byte_reader(value);
    return true;
}

// The value made anew, zeroed, when its length differs; the place to write it.
unsigned char* fixed_value(array<unsigned char>& attributes, int32_t offset, int32_t length, int32_t size)
{
    // With an equal length the old bytes stay, so a caller has to write all bytes it cares about.
    // The pointer is formed after the replacement, which may move the storage, and holds until the
    // array changes its size again.
    if (length != size)
        attributes.replace(offset, length, 0, size);
    return attributes.data() + offset;
}

void append_bytes_text(string& out, const unsigned char* p, int32_t length)
{
    out.append(array_const_ref<char>(reinterpret_cast<const char*>(p), length));
}

void append_number(string& out, uint64_t value)
{
    fixed_string<22> digits;
    digits.append_decimal(value);
    out.append(array_const_ref<char>(digits.data(), digits.size()));
}

// 0 when the MAC over `covered` under the key equals the stored one, else 1; without an early exit.
bool integrity_matches(array_const_ref<unsigned char> covered, array_const_ref<unsigned char> key,
                       const unsigned char (&stored)[integrity_size])
{
    // Callers take a true result as a match. The covered bytes must be those that message::parse
    // built, with the length field already adjusted.
    hash::hmac_sha1 context(key);
    context.update(covered);
    const hash::sha1::digest mac = context.finish();
    return constant_time::equal(mac.view(), array_const_ref<unsigned char>(stored, integrity_size));
}

hash::md5::digest long_term_key(array_const_ref<char> realm, array_const_ref<char> username,
                                array_const_ref<char> password)
{
    constexpr unsigned char colon = ':';
    hash::md5::computer_optimized md5;
    // The hashed order is username, realm, password, while the parameters begin with the realm.
    // All three have the same type, so a swapped call would compile and give a different key.
    md5.update(bytes_of(username)).update(colon).update(bytes_of(realm)).update(colon).update(bytes_of(password));
    return md5.finish();
}

// Selects how append_value_text prints a value. The address forms differ in that xor_address also
// shows the decoded address when a transaction id is at hand.
enum class value_form
{
    address,
    xor_address,
    text,
    hex,
    error,
    channel,
    uint32,
    uint64,
    flag,
    protocol,
    yes,
};

struct known_attribute
{
    attribute_type type;
    const char* name;
    value_form form;
};

// The log name and print form of each known type. Printing takes the first entry that matches, so
// a type should be listed once.
constexpr known_attribute known_attributes[] = {
    {attribute_type::mapped_address, "mapped_address", value_form::address},
    {attribute_type::response_address, "response_address", value_form::address},
    {attribute_type::source_address, "source_address", value_form::address},
    {attribute_type::changed_address, "changed_address", value_form::address},
    {attribute_type::username, "username", value_form::text},
    {attribute_type::message_integrity, "message_integrity", value_form::hex},
    {attribute_type::error_code, "error_info", value_form::error},
    {attribute_type::channel_number, "channel_number", value_form::channel},
    {attribute_type::lifetime, "lifetime", value_form::uint32},
    {attribute_type::xor_peer_address, "xor_peer_address", value_form::xor_address},
    {attribute_type::data, "data", value_form::hex},
    {attribute_type::realm, "realm", value_form::text},
    {attribute_type::nonce, "nonce", value_form::text},
    {attribute_type::xor_relayed_address, "xor_relayed_address", value_form::xor_address},
    {attribute_type::even_port, "even_port", value_form::flag},
    {attribute_type::requested_transport, "requested_transport", value_form::protocol},
    {attribute_type::dont_fragment, "dont_fragment", value_form::yes},
    {attribute_type::xor_mapped_address, "xor_mapped_address", value_form::xor_address},
    {attribute_type::ice_priority, "ice::priority", value_form::uint32},
    {attribute_type::ice_use_candidate, "ice::use_candidate", value_form::yes},
    {attribute_type::xor_mapped_address_obsolete, "xor_mapped_address_obsolete", value_form::address},
    {attribute_type::software, "software", value_form::text},
    {attribute_type::alternate_server, "alternate_server", value_form::address},
    {attribute_type::fingerprint, "fingerprint", value_form::uint32},
    {attribute_type::ice_controlled, "ice::controlled", value_form::uint64},
    {attribute_type::ice_controlling, "ice::controlling", value_form::uint64},
};

// The value as its form prints it; false when it does not fit the form (the caller then prints hex).
bool append_value_text(string& out, value_form form, array_const_ref<unsigned char> attributes, int32_t offset,
                       int32_t length, const transaction_id* key)
{
    // Here the offset is that of the value, behind the 4-byte head. The fixed-size forms test the
    // length before they read through the pointer. A form that returns false must not have
    // appended anything, because the caller then appends hex to the same string.
    const unsigned char* p = attributes.data() + offset;
    switch (form) {
    case value_form::address:
    case value_form::xor_address: {
        address value;
        if (!address_attribute::read(attributes, offset, length, value))
            return false;
        value.append_text(out);
        // The address as sent is printed first, since decoding changes it in place; the decoded
        // one follows in "=xor(...)". Without a transaction id the address as sent stands alone.
        if (form == value_form::xor_address && key) {
            address_attribute::unxor(value, *key);
            out.append("=xor(");
            value.append_text(out);
            out.push_back(')');
        }
        return true;
    }
    case value_form::text:
        append_bytes_text(out, p, length);
        return true;
    case value_form::hex:
        return false;
    case value_form::error: {
        error_info error;
        if (!read_error_info(attributes, offset, length, error))
            return false;
        append_number(out, error.code());
        out.push_back(':');
        out.append(error.reason);
        return true;
    }
    case value_form::channel:
        if (length != 4)
            return false;
        // The number is in the first two of the four bytes, as set_channel_number stores it; the
        // other two are not looked at.
        append_number(out, load_be<uint16_t>(p));
        return true;
    case value_form::uint32:
        if (length != 4)
            return false;
        append_number(out, load_be<uint32_t>(p));
        return true;
    case value_form::uint64:
        if (length != 8)
            return false;
        append_number(out, load_be<uint64_t>(p));
        return true;
    case value_form::flag:
        if (length != 1)
            return false;
        // The flag is the top bit of the single byte; the lower seven are ignored.
        out.append((p[0] & 0x80) ? "yes" : "no");
        return true;
    case value_form::protocol:
        if (length != 4)
            return false;
        // The protocol number is the first of the four bytes, matching set_requested_transport.
        append_number(out, p[0]);
        return true;
    // The presence of the attribute is its meaning, so its length is not tested.
    case value_form::yes:
        out.append("yes");
        return true;
    }
    return false;
}
} // namespace

// Besides filling the message, builds in `covered` the exact bytes a MAC check has to hash.
// Neither is changed before the whole datagram has been accepted, so a false result leaves both as
// they were.
bool message::parse(array<unsigned char>& covered, array_const_ref<unsigned char> datagram)
{
    uint32_t type = 0;
    array_const_ref<unsigned char> cookie_and_id;
    array_const_ref<unsigned char> section;
    if (!read_header(datagram, type, cookie_and_id, section))
        return false;

    // Everything up to the first MESSAGE-INTEGRITY, then FINGERPRINT only.
    array<unsigned char> kept;
    // Both stay 0 without a MESSAGE-INTEGRITY. Then `covered` is the bare header with length 0,
    // and the integrity checks return 2 before they would use it.
    int32_t integrity_offset = 0;
    int32_t behind_integrity = 0;
    kept.reserve(section.size());
    bool after_integrity = false;
    byte_reader attributes_reader(section);
    while (!attributes_reader.empty()) {
        const int32_t at = attributes_reader.offset();
        attribute_entry e;
        // A malformed attribute refuses the whole datagram here, unlike in walk, which just stops.
        if (!read_attribute(attributes_reader, e) || !e.padded)
            return false;
        // The span includes head and padding, so the kept attributes remain aligned to 4 bytes.
        const int32_t span = attributes_reader.offset() - at;
        // Attributes behind the MAC are not covered by it and are dropped; FINGERPRINT is kept as
        // it is placed there by design. The MESSAGE-INTEGRITY itself still passes, because the
        // flag is set after this line.
        if (!after_integrity || e.type == attribute_type::fingerprint)
            kept.append(section.slice(at, span));
        if (!after_integrity && e.type == attribute_type::message_integrity) {
            after_integrity = true;
            integrity_offset = at;
            behind_integrity = at + span;
        }
    }

    // The MAC covers the header and the attributes before it, but with a length that counts up to
    // the end of MESSAGE-INTEGRITY. With 12 bytes of attributes, a 24-byte integrity and an 8-byte
    // fingerprint, the datagram's length field says 44, while `covered` has 20 + 12 = 32 bytes and
    // the length 36.
    covered.assign(datagram.slice(0, header_size + integrity_offset));
    store_be<uint16_t>(covered.data() + 2, uint16_t(behind_integrity));

    // Collects the class from bits 8 and 4 of the type, the reverse of encode_type: 0x0113 gives 2
    // + 1 = 3.
    kind = message_class(((type >> 7) & 2) | ((type >> 4) & 1));
    method = message_method(method_of(type));
    std::memcpy(id.bytes, cookie_and_id.data(), sizeof id.bytes);
    attributes = std::move(kept);
    return true;
}

// Appends the message to what `out` already holds. The steps depend on their order: MAC first,
// under a length that leaves out the fingerprint, then the final length, then the CRC over all of
// it. A null context means no MESSAGE-INTEGRITY. The context is finished here, so it serves for
// one message.
array<unsigned char>& message::write(array<unsigned char>& out, hash::hmac_sha1* context, bool fingerprint) const
{
    const int32_t body = attributes.size();
    const int32_t integrity = context ? integrity_attribute_size : 0;
    const int32_t check = fingerprint ? fingerprint_attribute_size : 0;
    // The length field has 16 bits. The test comes before the first change, so `out` is untouched
    // when this throws.
    throw_general_exception_if(body > max_length - integrity - check, "STUN message longer than 65535 bytes",
                               QOR_LOCATION);
    out.reserve_more(header_size + body + integrity + check);
    // Offsets below are relative to this start, since earlier content of `out` belongs neither to
    // the MAC nor to the CRC.
    const int32_t start = out.size();

    unsigned char header[header_size];
    store_be<uint16_t>(header, encode_type(kind, method));
    // Counts the integrity attribute, though it is not yet appended, but not the fingerprint. The
    // receiving side sets the same value in message::parse; any other would make the MACs differ.
    store_be<uint16_t>(header + 2, uint16_t(body + integrity));
    std::memcpy(header + 4, id.bytes, sizeof id.bytes);
    out.append(array_const_ref<unsigned char>(header, header_size));
    out.append(attributes);

    if (context) {
        context->update(array_const_ref<unsigned char>(out).slice(start));
        const hash::sha1::digest mac = context->finish();
        unsigned char attribute[integrity_attribute_size];
        store_be<uint16_t>(attribute, uint16_t(attribute_type::message_integrity));
        store_be<uint16_t>(attribute + 2, uint16_t(integrity_size));
        std::memcpy(attribute + 4, mac.data(), integrity_size);
        out.append(array_const_ref<unsigned char>(attribute, integrity_attribute_size));
        qor::hidden::wipe(attribute, sizeof attribute);
    }
    // The CRC covers the header, so the final length has to be in place before it is computed. In
    // the example of 12 attribute bytes with both trailers, 36 becomes 44 here.
    store_be<uint16_t>(out.data() + start + 2, uint16_t(body + integrity + check));
    if (fingerprint) {
        hash::crc32::computer crc;
        // Takes in everything from the start of the message to just before the fingerprint
        // attribute, which therefore has to be the last one.
        crc.update(out.data() + start, uint32_t(out.size() - start));
        unsigned char attribute[fingerprint_attribute_size];
        store_be<uint16_t>(attribute, uint16_t(attribute_type::fingerprint));
        store_be<uint16_t>(attribute + 2, 4);
        store_be<uint32_t>(attribute + 4, crc.finish() ^ fingerprint_xor);
        out.append(array_const_ref<unsigned char>(attribute, fingerprint_attribute_size));
    }
    return out;
}

array<unsigned char>& message::write_without_integrity(array<unsigned char>& out, bool fingerprint) const
{
    return write(out, nullptr, fingerprint);
}

array<unsigned char>& message::write_short_term(array<unsigned char>& out, array_const_ref<char> password,
                                                bool fingerprint) const
{
    // In the short-term form the password's bytes are the HMAC key as they stand.
    hash::hmac_sha1 context(bytes_of(password));
    return write(out, &context, fingerprint);
}

array<unsigned char>& message::write_long_term(array<unsigned char>& out, array_const_ref<char> realm,
                                               array_const_ref<char> username, array_const_ref<char> password,
                                               bool fingerprint) const
{
    const hash::md5::digest key = long_term_key(realm, username, password);
    // In the long-term form the key is the 16-byte MD5 digest of username, realm and password.
    hash::hmac_sha1 context(key.view());
    return write(out, &context, fingerprint);
}

bool message::get_integrity(unsigned char (&out)[integrity_size]) const noexcept
{
    const attribute_ref found = find_attribute(attribute_type::message_integrity);
    // An attribute of another size counts as absent, and `out` is then not written.
    if (found.offset == attributes.size() || found.length != integrity_size)
        return false;
    std::memcpy(out, attributes.data() + found.value_offset(), integrity_size);
    return true;
}

// Returns 0 when the password itself is the key, 1 when the long-term key matches, 2 when there is
// no usable MESSAGE-INTEGRITY and 3 when neither key fits. Both 0 and 1 are successes, so the
// result must not be tested as a boolean.
int message::check_integrity(array_const_ref<unsigned char> covered, array_const_ref<char> realm,
                             array_const_ref<char> username, array_const_ref<char> password) const
{
    unsigned char stored[integrity_size];
    if (!get_integrity(stored))
        return 2;
    int result = 3;
    if (integrity_matches(covered, bytes_of(password), stored)) {
        result = 0;
    } else {
        // The long-term key is derived only after the short-term one has failed.
        const hash::md5::digest key = long_term_key(realm, username, password);
        if (integrity_matches(covered, key.view(), stored))
            result = 1;
    }
    qor::hidden::wipe(stored, sizeof stored);
    return result;
}

// Uses the result codes of check_integrity without 1, as no long-term key is tried.
int message::check_short_term_integrity(array_const_ref<unsigned char> covered, array_const_ref<char> password) const
{
    unsigned char stored[integrity_size];
    if (!get_integrity(stored))
        return 2;
    const int result = integrity_matches(covered, bytes_of(password), stored) ? 0 : 3;
    qor::hidden::wipe(stored, sizeof stored);
    return result;
}

attribute_ref message::find_attribute(attribute_type type) const noexcept
{
    return stun::find_attribute(attributes, type);
}

string message::to_string() const
{
    string out = class_to_string(kind);
    out.push_back(' ');
    out.append(method_to_string(method));
    out.append("; Id: ");
    out.append(transaction_id_to_string(id));
    out.append(" {");
    // The message's own id is passed on, so that the XOR addresses are printed in decoded form
    // too.
    append_attributes_text(attributes, out, &id);
    out.push_back('}');
    return out;
}

bool looks_like_message(array_const_ref<unsigned char> datagram) noexcept
{
    uint32_t type = 0;
    array_const_ref<unsigned char> cookie_and_id;
    array_const_ref<unsigned char> section;
    if (!read_header(datagram, type, cookie_and_id, section))
        return false;
    const uint32_t method = method_of(type);
    // Methods 0, 5 and those above 12 are refused. The test covers just the header: the cookie is
    // not compared and the attributes are not walked, so message::parse may still refuse the
    // datagram.
    return (method >= 1 && method <= 4) || (method >= 6 && method <= 12);
}

bool read_attribute(byte_reader& attributes, attribute_entry& out) noexcept
{
    // Works on a copy of the cursor, which is stored back at the end; after a false result the
    // caller's cursor stands where it was.
    byte_reader r = attributes;
    const int32_t at = r.offset();
    uint16_t type = 0;
    array_const_ref<unsigned char> value;
    if (!r.u16(type) || !r.vector16(value, 0, 0xFFFF))
        return false;
    out.type = attribute_type(type);
    // The offset points at the head, and the length leaves out the padding.
    out.place = {at, value.size()};
    // A last attribute with its padding cut off is still delivered, marked as not padded. The
    // leftover bytes are then skipped so that the caller's loop ends.
    out.padded = r.skip(padding(value.size()));
    if (!out.padded)
        r.skip(r.size());
    attributes = r;
    return true;
}

// Adds a head with length 0. The length becomes right when the value has been added and
// finish_attribute is called with the returned place.
attribute_ref begin_attribute(array<unsigned char>& attributes, attribute_type type)
{
    const int32_t offset = attributes.size();
    unsigned char head[4];
    store_be<uint16_t>(head, uint16_t(type));
    store_be<uint16_t>(head + 2, 0);
    attributes.append(array_const_ref<unsigned char>(head, 4));
    return {offset, 0};
}

attribute_ref find_attribute(array_const_ref<unsigned char> attributes, attribute_type type) noexcept
{
    int32_t length = 0;
    const int32_t offset = walk(attributes, [&](attribute_type t, int32_t, int32_t l) {
        // Set at each visit, so after a search without result it holds the length of the last
        // attribute; the return replaces that by 0.
        length = l;
        return t == type;
    });
    return {offset, offset == attributes.size() ? 0 : length};
}

// Of several attributes of the type, the first is returned, with its present length.
attribute_ref find_or_add_attribute(array<unsigned char>& attributes, attribute_type type)
{
    const attribute_ref found = find_attribute(attributes, type);
    return found.offset != attributes.size() ? found : begin_attribute(attributes, type);
}

// `before` is the attribute's place before its value was changed, and `old_size` the array's size
// at that time, with the head of a new attribute already counted. The new length follows from the
// growth of the array, so nothing else in it may change in between.
void finish_attribute(array<unsigned char>& attributes, attribute_ref before, int32_t old_size)
{
    const int32_t length = before.length + (attributes.size() - old_size);
    throw_general_exception_if(length > max_length, "STUN attribute longer than 65535 bytes", QOR_LOCATION);
    store_be<uint16_t>(attributes.data() + before.offset + 2, uint16_t(length));
    const int32_t had = padding(before.length);
    const int32_t needs = padding(length);
    // The value's new end, where the old padding now begins. If a value grows from 5 to 6 bytes,
    // its padding goes from 3 to 2, so one byte is erased here; if it shrinks from 5 to 4, all
    // three go.
    const int32_t end = before.value_offset() + length;
    if (needs > had)
        attributes.replace(end, 0, 0, needs - had);
    else
        attributes.erase(end, had - needs);
}

void set_uint32(array<unsigned char>& attributes, int32_t offset, int32_t length, uint32_t value)
{
    // Like the other setters, changes the value alone; the length in the head and the padding are
    // left to finish_attribute.
    store_be<uint32_t>(fixed_value(attributes, offset, length, 4), value);
}

void set_uint64(array<unsigned char>& attributes, int32_t offset, int32_t length, uint64_t value)
{
    store_be<uint64_t>(fixed_value(attributes, offset, length, 8), value);
}

void set_address(array<unsigned char>& attributes, int32_t offset, int32_t length, const address& value)
{
    // An address whose IPv6 part is all zero is written as IPv4, which includes an address with no
    // IP at all.
    const bool ipv4 = value.ipv6.is_zero();
    // Four bytes of reserved byte, family and port, then 4 or 16 bytes of IP. The reserved byte is
    // zero in a value made anew and otherwise keeps its content.
    unsigned char* p = fixed_value(attributes, offset, length, ipv4 ? 8 : 20);
    p[1] = ipv4 ? 1 : 2;
    store_be<uint16_t>(p + 2, value.port);
    if (ipv4) {
        store_be<uint32_t>(p + 4, value.ipv4);
    } else {
        for (int i = 0; i < 8; ++i)
            store_be<uint16_t>(p + 4 + 2 * i, value.ipv6.groups[i]);
    }
}

void set_error_info(array<unsigned char>& attributes, int32_t offset, int32_t length, const error_info& value)
{
    // Makes room for the code word; without it the length of the old reason below would be
    // negative.
    if (length < 4) {
        attributes.replace(offset, length, 0, 4);
        length = 4;
    }
    // The class goes into the third byte and the number into the fourth: class 4 with number 1 is
    // stored as 0x00000401.
    store_be<uint32_t>(attributes.data() + offset, value.error_class << 8 | value.number);
    // Everything behind the code word is the old reason and gives way to the new one, whatever its
    // length.
    attributes.replace(offset + 4, length - 4, bytes_of(value.reason));
}

void set_bytes(array<unsigned char>& attributes, int32_t offset, int32_t length, array_const_ref<unsigned char> value)
{
    attributes.replace(offset, length, value);
}

void set_text(array<unsigned char>& attributes, int32_t offset, int32_t length, array_const_ref<char> value)
{
    attributes.replace(offset, length, bytes_of(value));
}

void set_requested_transport(array<unsigned char>& attributes, int32_t offset, int32_t length, uint8_t protocol)
{
    // The protocol takes the first byte and the other three become zero: 17 is stored as
    // 0x11000000.
    store_be<uint32_t>(fixed_value(attributes, offset, length, 4), uint32_t(protocol) << 24);
}

void set_channel_number(array<unsigned char>& attributes, int32_t offset, int32_t length, uint16_t number)
{
    // The number takes the first two bytes, followed by two zero bytes: 0x4000 is stored as
    // 0x40000000.
    store_be<uint32_t>(fixed_value(attributes, offset, length, 4), uint32_t(number) << 16);
}

bool read_uint32(array_const_ref<unsigned char> attributes, int32_t offset, int32_t length, uint32_t& out) noexcept
{
    byte_reader r;
    // The exact length is required first, so a longer value is refused rather than read in part.
    return length == 4 && value_at(attributes, offset, length, r) && r.u32(out);
}

bool read_uint64(array_const_ref<unsigned char> attributes, int32_t offset, int32_t length, uint64_t& out) noexcept
{
    byte_reader r;
    return length == 8 && value_at(attributes, offset, length, r) && r.u64(out);
}

bool read_error_info(array_const_ref<unsigned char> attributes, int32_t offset, int32_t length, error_info& out)
{
    byte_reader r;
    uint32_t code = 0;
    // A value of fewer than 4 bytes fails here, before `out` is touched.
    if (!value_at(attributes, offset, length, r) || !r.u32(code))
        return false;
    const array_const_ref<unsigned char> reason = r.rest();
    out.reason.assign(array_const_ref<char>(reinterpret_cast<const char*>(reason.data()), reason.size()));
    // Only the low three bits of the class byte count; the bits above them are ignored. The word
    // 0x00000401 gives class 4 and number 1.
    out.error_class = (code >> 8) & 7u;
    out.number = code & 0xFFu;
    return true;
}

bool read_bytes(array_const_ref<unsigned char> attributes, int32_t offset, int32_t length, array<unsigned char>& out)
{
    byte_reader r;
    if (!value_at(attributes, offset, length, r))
        return false;
    out.assign(r.rest());
    return true;
}

bool read_text(array_const_ref<unsigned char> attributes, int32_t offset, int32_t length, string& out)
{
    byte_reader r;
    if (!value_at(attributes, offset, length, r))
        return false;
    out.assign(array_const_ref<char>(reinterpret_cast<const char*>(r.rest().data()), length));
    return true;
}

// Delivers the address as it is on the wire; for the XOR attributes the caller applies unxor
// afterwards. Only the port and the IP of the family found are set, so `out` should come in fresh,
// as a leftover IPv6 value would make an IPv4 address pass for IPv6.
bool address_attribute::read(array_const_ref<unsigned char> attributes, int32_t offset, int32_t length,
                             address& out) noexcept
{
    byte_reader r;
    uint32_t family = 0;
    uint16_t port = 0;
    // The first byte is reserved.
    if (!value_at(attributes, offset, length, r) || !r.u16(family) || !r.u16(port))
        return false;
    // The mask drops the reserved byte. The remaining size must fit the family exactly, so family
    // 1 with 16 bytes is refused.
    if ((family & 0xFF) == 1 && r.size() == 4) {
        out.port = port;
        return r.u32(out.ipv4);
    }
    if ((family & 0xFF) == 2 && r.size() == 16) {
        out.port = port;
        for (uint16_t& group : out.ipv6.groups)
            r.u16(group);
        return true;
    }
    return false;
}

// XOR is its own inverse, so the same call also encodes a plain address. A port of 0x3326 on the
// wire becomes 0x1234.
void address_attribute::unxor(address& value, const transaction_id& key) noexcept
{
    value.port ^= port_xor;
    if (value.ipv6.is_zero()) {
        value.ipv4 ^= ipv4_xor;
        return;
    }
    // IPv6 uses all 16 bytes of the key, the cookie followed by the transaction id, so it needs
    // the id of the same message; port and IPv4 depend on constants alone.
    for (int i = 0; i < 8; ++i)
        value.ipv6.groups[i] ^= load_be<uint16_t>(key.bytes + 2 * i);
}

string class_to_string(message_class value)
{
    static constexpr const char* names[] = {"Request", "Indication", "Success", "Error"};
    const uint32_t n = uint32_t(value);
    if (n < 4)
        return string(names[n]);
    string out("<Invalid Value> ");
    append_number(out, n);
    return out;
}

string method_to_string(message_method value)
{
    // Indexed by the method number; the null entries are numbers without a name here. Methods 10
    // to 12 pass looks_like_message but lie beyond the table, so 10 prints as "<Uninterpreted
    // Value> 10".
    static constexpr const char* names[] = {nullptr, "Binding", nullptr, "Allocate",          "Refresh",
                                            nullptr, "Send",    "Data",  "Create Permission", "Channel Bind"};
    const uint32_t n = uint32_t(value);
    if (n < sizeof names / sizeof names[0] && names[n])
        return string(names[n]);
    string out("<Uninterpreted Value> ");
    append_number(out, n);
    return out;
}

string transaction_id_to_string(const transaction_id& id)
{
    const array_const_ref<unsigned char> bytes(id.bytes, int32_t(sizeof id.bytes));
    // With the magic cookie in front, the 12 bytes behind it are printed as 24 hex digits.
    // Otherwise the first four bytes are part of what tells ids apart, and all 16 are printed.
    const bool magic = std::memcmp(id.bytes, magic_cookie, sizeof magic_cookie) == 0;
    string out;
    append_hex(out, magic ? bytes.slice(transaction_id::cookie_size) : bytes, false);
    return out;
}

string& append_attributes_text(array_const_ref<unsigned char> attributes, string& out, const transaction_id* key)
{
    bool first = true;
    // The visitor returns false each time so that the walk reaches the end. Its offset is that of
    // the head, hence the 4 added to get to the value.
    walk(attributes, [&](attribute_type type, int32_t offset, int32_t length) {
        if (!first)
            out.append("; ");
        first = false;
        for (const known_attribute& known : known_attributes) {
            if (known.type != type)
                continue;
            out.append(known.name);
            out.append(": ");
            if (!append_value_text(out, known.form, attributes, offset + 4, length, key))
                append_hex(out, attributes.slice(offset + 4, length), false);
            break;
        }
        return false;
    });
    return out;
}

string attributes_to_string(array_const_ref<unsigned char> attributes, const transaction_id* key)
{
    string out;
    append_attributes_text(attributes, out, key);
    return out;
}
} // namespace qor::network::stun
