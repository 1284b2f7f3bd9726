// STUN (RFC 5389) messages with the TURN and ICE methods and attributes: the record, its encoder and decoder
// with MESSAGE-INTEGRITY and FINGERPRINT, the attribute editors and readers, and the one-line log text.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_byte_reader.h"
#include "core/qor_string.h"
#include "crypto/qor_hmac.h"
#include "net/qor_net_address.h"

#include <cstdint>

namespace qor::network::stun
{
inline constexpr unsigned char magic_cookie[4] = {0x21, 0x12, 0xA4, 0x42};

// The 4 cookie bytes and the 12 transaction-id bytes as they lie on the wire, copied and compared as one
// identifier; a new one holds the magic cookie and zeros. It is also the XOR key of IPv6 addresses.
struct transaction_id
{
    static constexpr int32_t cookie_size = 4;
    static constexpr int32_t id_size = 12;

    unsigned char bytes[cookie_size + id_size] = {magic_cookie[0], magic_cookie[1], magic_cookie[2], magic_cookie[3]};

    friend bool operator==(const transaction_id&, const transaction_id&) noexcept = default;
};

enum class message_class : uint32_t
{
    request = 0,
    indication = 1,
    success = 2,
    error = 3,
};

// The 12-bit method number; numbers not named here are carried unchanged.
enum class message_method : uint32_t
{
    binding = 1,
    allocate = 3,
    refresh = 4,
    send = 6,
    data = 7,
    create_permission = 8,
    channel_bind = 9,
};

enum class attribute_type : uint16_t
{
    mapped_address = 0x0001,
    response_address = 0x0002,
    source_address = 0x0004,
    changed_address = 0x0005,
    username = 0x0006,
    message_integrity = 0x0008,
    error_code = 0x0009,
    channel_number = 0x000C,
    lifetime = 0x000D,
    xor_peer_address = 0x0012,
    data = 0x0013,
    realm = 0x0014,
    nonce = 0x0015,
    xor_relayed_address = 0x0016,
    even_port = 0x0018,
    requested_transport = 0x0019,
    dont_fragment = 0x001A,
    xor_mapped_address = 0x0020,
    ice_priority = 0x0024,
    ice_use_candidate = 0x0025,
    xor_mapped_address_obsolete = 0x8020,
    software = 0x8022,
    alternate_server = 0x8023,
    fingerprint = 0x8028,
    ice_controlled = 0x8029,
    ice_controlling = 0x802A,
};

// The largest value of the 16-bit length fields.
inline constexpr int32_t max_length = 0xFFFF;
inline constexpr int32_t header_size = 20;
inline constexpr int32_t integrity_size = 20;

// One attribute inside the attribute bytes: the offset of its type field and the length of its value
// without padding. One that is not there has offset = size of the attribute bytes and length 0.
struct attribute_ref
{
    int32_t offset = 0;
    int32_t length = 0;

    int32_t value_offset() const noexcept { return offset + 4; }
};

// One attribute as a walk over the attribute bytes finds it.
struct attribute_entry
{
    attribute_type type = attribute_type(0);
    attribute_ref place;
    // Its padding was there too.
    bool padded = false;
};

// The attribute at the cursor: false, with the cursor where it was, when no whole header and value remain.
// The cursor moves past the value and its padding, or to the end where the padding is cut short.
bool read_attribute(byte_reader& attributes, attribute_entry& out) noexcept;

// An ERROR-CODE value; the code is error_class * 100 + number.
struct error_info
{
    uint32_t error_class = 0;
    uint32_t number = 0;
    string reason;

    uint32_t code() const noexcept { return error_class * 100 + number; }
};

// A STUN or TURN message; new, a Binding request with the magic cookie, a zero transaction id and no
// attributes. The attributes stay in wire form, padding included, and are edited with the attribute
// operations below; the writer only puts the header in front and appends integrity and fingerprint.
class message
{
public:
    message_class kind = message_class::request;
    message_method method = message_method::binding;
    // The magic cookie and the transaction id.
    transaction_id id;
    array<unsigned char> attributes;

    // Decodes a datagram into the record and fills `covered` with the bytes that MESSAGE-INTEGRITY
    // authenticates (the header with the length the sender had then, and the attributes before it). False
    // for a malformed datagram, leaving the record and `covered` as they were. Attributes after the first
    // MESSAGE-INTEGRITY are dropped, except FINGERPRINT; FINGERPRINT is not verified.
    bool parse(array<unsigned char>& covered, array_const_ref<unsigned char> datagram);

    // Appends the encoded message to `out`, with MESSAGE-INTEGRITY under the keyed context when there is
    // one (which is left ready for the next message under that key) and FINGERPRINT when asked. Raises
    // general_exception, appending nothing, when the message would pass the 16-bit length.
    array<unsigned char>& write(array<unsigned char>& out, hash::hmac_sha1* context, bool fingerprint) const;
    array<unsigned char>& write_without_integrity(array<unsigned char>& out, bool fingerprint) const;
    // The key is the password's bytes as they are.
    array<unsigned char>& write_short_term(array<unsigned char>& out, array_const_ref<char> password,
                                           bool fingerprint) const;
    // The key is MD5(username ":" realm ":" password) over the bytes as they are (no SASLprep).
    array<unsigned char>& write_long_term(array<unsigned char>& out, array_const_ref<char> realm,
                                          array_const_ref<char> username, array_const_ref<char> password,
                                          bool fingerprint) const;

    // The value of the first MESSAGE-INTEGRITY; false when there is none or it is not 20 bytes long.
    bool get_integrity(unsigned char (&out)[integrity_size]) const noexcept;
    // 2 without a usable MESSAGE-INTEGRITY, 0 when it matches under the short-term key (the password), 1 when
    // it matches under the long-term key, 3 otherwise. The MACs are compared in constant time.
    int check_integrity(array_const_ref<unsigned char> covered, array_const_ref<char> realm,
                        array_const_ref<char> username, array_const_ref<char> password) const;
    // 2 without a usable MESSAGE-INTEGRITY, 0 when it matches under the password, 3 otherwise.
    int check_short_term_integrity(array_const_ref<unsigned char> covered, array_const_ref<char> password) const;

    attribute_ref find_attribute(attribute_type type) const noexcept;

    // "Success Binding; Id: <hex> {xor_mapped_address: ...; software: ...}"
    string to_string() const;
};

// The quick test that a received datagram is a STUN message worth parsing: the header's form and a method of
// 1 to 4 or 6 to 12; the cookie is not looked at.
bool looks_like_message(array_const_ref<unsigned char> datagram) noexcept;

// Attribute editing. The order for one attribute: find_or_add_attribute (or begin_attribute), note the size of
// the attribute bytes, one setter, finish_attribute.

// Appends the type and a zero length; {old size, 0}.
attribute_ref begin_attribute(array<unsigned char>& attributes, attribute_type type);
// The first attribute of the type; not there: {size, 0}.
attribute_ref find_attribute(array_const_ref<unsigned char> attributes, attribute_type type) noexcept;
attribute_ref find_or_add_attribute(array<unsigned char>& attributes, attribute_type type);
// Writes the new length (the old one plus the growth of the bytes since `old_size`) and makes the padding
// behind the value fit it. Raises general_exception, changing nothing, for a value over 65,535 bytes.
void finish_attribute(array<unsigned char>& attributes, attribute_ref before, int32_t old_size);

// Setters take the value's offset and current length. The fixed-size ones make the value anew (zeroed) only
// when the length differs, then write in place.
void set_uint32(array<unsigned char>& attributes, int32_t offset, int32_t length, uint32_t value);
void set_uint64(array<unsigned char>& attributes, int32_t offset, int32_t length, uint64_t value);
// Family 1 when the IPv6 part is zero, else family 2; written as given, so XOR attributes take an unxor-ed copy.
void set_address(array<unsigned char>& attributes, int32_t offset, int32_t length, const address& value);
void set_error_info(array<unsigned char>& attributes, int32_t offset, int32_t length, const error_info& value);
void set_bytes(array<unsigned char>& attributes, int32_t offset, int32_t length, array_const_ref<unsigned char> value);
void set_text(array<unsigned char>& attributes, int32_t offset, int32_t length, array_const_ref<char> value);
void set_requested_transport(array<unsigned char>& attributes, int32_t offset, int32_t length, uint8_t protocol);
void set_channel_number(array<unsigned char>& attributes, int32_t offset, int32_t length, uint16_t number);

// Readers take the value's offset and length; false, leaving the output alone, when the layout does not fit.
bool read_uint32(array_const_ref<unsigned char> attributes, int32_t offset, int32_t length, uint32_t& out) noexcept;
bool read_uint64(array_const_ref<unsigned char> attributes, int32_t offset, int32_t length, uint64_t& out) noexcept;
bool read_error_info(array_const_ref<unsigned char> attributes, int32_t offset, int32_t length, error_info& out);
bool read_bytes(array_const_ref<unsigned char> attributes, int32_t offset, int32_t length, array<unsigned char>& out);
bool read_text(array_const_ref<unsigned char> attributes, int32_t offset, int32_t length, string& out);

struct address_attribute
{
    // Length 8 with family 1 or length 20 with family 2: sets the port and the IPv4 value or the IPv6 groups.
    static bool read(array_const_ref<unsigned char> attributes, int32_t offset, int32_t length, address& out) noexcept;
    // The XOR of the XOR address attributes, its own inverse: the port with 0x2112, an IPv4 value with the
    // magic cookie whatever the message's cookie, an IPv6 address with the 16 bytes of cookie and id.
    static void unxor(address& value, const transaction_id& key) noexcept;
};

// "Request", "Indication", "Success", "Error", else "<Invalid Value> " and the number.
string class_to_string(message_class value);
// The method's name, else "<Uninterpreted Value> " and the number.
string method_to_string(message_method value);
// The cookie in upper-case hexadecimal when it is not the magic cookie, then the 12 id bytes in upper-case
// hexadecimal.
string transaction_id_to_string(const transaction_id& id);
// The attributes in order, "; " before every one but the first; unknown types print nothing. With a key, XOR
// addresses also show the address with the XOR undone.
string& append_attributes_text(array_const_ref<unsigned char> attributes, string& out,
                               const transaction_id* key = nullptr);
string attributes_to_string(array_const_ref<unsigned char> attributes, const transaction_id* key = nullptr);
} // namespace qor::network::stun
