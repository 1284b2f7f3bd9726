// Interoperation of the STUN codec with libre's: each reads what the other writes, integrity and fingerprint
// included, under short-term and long-term credentials.
#include "protocols/qor_net_stun.h"

#include "qor_test_incidents.h"
#include "qor_test_libre.h"
#include "qor_test_stun.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
namespace stun = qor::network::stun;
using qor::array_const_ref;
using qor::network::address;
using qor_test::std_text;
using bytes = qor::array<unsigned char>;
using stun::attribute_type;

using qor_test::stun::edit;
using re_buffer = qor_test::libre::buffer;
using re_message = qor_test::libre::message;

// The short-term key is the password's own bytes without the closing zero, so the checks below
// pass its strlen, 22, and not its sizeof.
const char short_term_password[] = "VOgYmcXo6WrTqBz/QlBxDz";
const char user[] = "alice";
const char realm[] = "example.test";
const char password[] = "secret";

// libre takes a key as a byte pointer with a separate length. The cast changes only the type, so
// the caller gives the length: strlen for a password, size() for a digest, which may hold zero
// bytes.
const uint8_t* key_of(const char* text)
{
    return reinterpret_cast<const uint8_t*>(text);
}

// MD5(username ":" realm ":" password) by libre's own digest.
std::string long_term_key()
{
    const std::string input = std::string(user) + ":" + realm + ":" + password;
    uint8_t digest[16];
    md5(reinterpret_cast<const uint8_t*>(input.data()), input.size(), digest);
    // Built with an explicit length, as a zero byte among the 16 would otherwise cut the key
    // short.
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// A fixed id for a seed, so a failure repeats with the same bytes. Only the part behind the magic
// cookie is filled, in steps of 7: seed 1 gives 1, 8, 15 and so on. The cookie stays as the
// default constructor sets it.
stun::transaction_id transaction(uint8_t seed)
{
    stun::transaction_id id;
    for (int i = 0; i < stun::transaction_id::id_size; ++i)
        id.bytes[stun::transaction_id::cookie_size + i] = uint8_t(seed + 7 * i);
    return id;
}

// sa_set_str takes a bare numeric address, without brackets or port. That is why the answer tables
// hold the address and the full "ip:port" text apart.
sa socket_address(const char* text, uint16_t port)
{
    sa out;
    EXPECT_EQ(sa_set_str(&out, text, port), 0) << text;
    return out;
}

// Decodes the wire bytes with libre. On a failure the pointer stays null and the returned message
// is empty, so callers assert on it before they touch a field.
re_message libre_decode(const bytes& wire)
{
    re_buffer buffer(mbuf_alloc(size_t(wire.size())));
    EXPECT_EQ(mbuf_write_mem(buffer.get(), wire.data(), size_t(wire.size())), 0);
    // Writing moved the position to the end, and the decoder reads from the position; without the
    // rewind it would find no bytes.
    buffer->pos = 0;
    stun_msg* decoded = nullptr;
    stun_unknown_attr unknown{};
    EXPECT_EQ(stun_msg_decode(&decoded, buffer.get(), &unknown), 0);
    return re_message(decoded);
}

// Takes everything from the start of the storage up to end, so it does not matter where the
// encoder left the position.
bytes wire_of(const mbuf& buffer)
{
    return bytes(array_const_ref<unsigned char>(buffer.buf, int32_t(buffer.end)));
}

void add_text(bytes& attributes, attribute_type type, const char* text)
{
    edit(attributes, type, [&](int32_t at, int32_t length) { stun::set_text(attributes, at, length, text); });
}

void add_xor_address(bytes& attributes, const stun::transaction_id& id, const char* text)
{
    address value = address::parse(array_const_ref<char>(text));
    stun::address_attribute::unxor(value, id);
    edit(attributes, attribute_type::xor_mapped_address,
         [&](int32_t at, int32_t length) { stun::set_address(attributes, at, length, value); });
}

// The XOR-MAPPED-ADDRESS of our record with the XOR undone, as "ip:port" text.
std::string our_xor_address(const stun::message& m)
{
    const stun::attribute_ref at = m.find_attribute(attribute_type::xor_mapped_address);
    address value;
    if (!stun::address_attribute::read(m.attributes, at.value_offset(), at.length, value))
        return "none";
    stun::address_attribute::unxor(value, m.id);
    qor::string text;
    value.append_text(text);
    return std_text(text);
}

std::string our_text(const stun::message& m, attribute_type type)
{
    const stun::attribute_ref at = m.find_attribute(type);
    qor::string text;
    // A missing attribute is reported with the offset at the end of the attributes. The test on it
    // has to come first, since a length of 0 is also what a present but empty text has.
    if (at.offset == m.attributes.size() || !stun::read_text(m.attributes, at.value_offset(), at.length, text))
        return "none";
    return std_text(text);
}

// Our writer against libre's reader. libre recomputes the HMAC and the CRC from the received
// bytes, so a wrong length in either covered header would fail here even if our own reader agreed
// with our writer.
TEST(StunLibre, LibreAcceptsOurShortTermMessages)
{
    // A Binding request as ICE sends it, with a text whose padding is not zero length.
    stun::message request;
    request.id = transaction(1);
    bytes& a = request.attributes;
    add_text(a, attribute_type::username, "evtj:h6vY");
    edit(a, attribute_type::ice_priority,
         [&](int32_t at, int32_t length) { stun::set_uint32(a, at, length, 0x6E0001FF); });
    edit(a, attribute_type::ice_controlled,
         [&](int32_t at, int32_t length) { stun::set_uint64(a, at, length, 0x932FF9B151263B36); });
    add_text(a, attribute_type::software, "qor");
    bytes wire;
    request.write_short_term(wire, short_term_password, true);

    re_message decoded = libre_decode(wire);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(stun_msg_method(decoded.get()), STUN_METHOD_BINDING);
    EXPECT_EQ(stun_msg_class(decoded.get()), STUN_CLASS_REQUEST);
    EXPECT_TRUE(stun_msg_mcookie(decoded.get()));
    // libre hands out the 12 bytes behind the magic cookie, while our id starts with the cookie's
    // 4.
    EXPECT_EQ(std::memcmp(stun_msg_tid(decoded.get()), request.id.bytes + 4, 12), 0);
    EXPECT_EQ(stun_msg_chk_mi(decoded.get(), key_of(short_term_password), std::strlen(short_term_password)), 0);
    // libre's checks return 0 for a match and an error number otherwise. The wrong key shows that
    // the result above depends on the password.
    EXPECT_NE(stun_msg_chk_mi(decoded.get(), key_of("wrong"), 5), 0);
    EXPECT_EQ(stun_msg_chk_fingerprint(decoded.get()), 0);
    // A missing attribute comes back as a null pointer, which the lines below would follow.
    ASSERT_NE(stun_msg_attr(decoded.get(), STUN_ATTR_USERNAME), nullptr);
    EXPECT_STREQ(stun_msg_attr(decoded.get(), STUN_ATTR_USERNAME)->v.username, "evtj:h6vY");
    EXPECT_STREQ(stun_msg_attr(decoded.get(), STUN_ATTR_SOFTWARE)->v.software, "qor");
    EXPECT_EQ(stun_msg_attr(decoded.get(), STUN_ATTR_PRIORITY)->v.priority, 0x6E0001FFu);
    EXPECT_EQ(stun_msg_attr(decoded.get(), STUN_ATTR_CONTROLLED)->v.controlled, 0x932FF9B151263B36u);

    // Success answers with an IPv4 and an IPv6 mapping, the second without a fingerprint.
    const struct
    {
        const char* text;
        const char* ip;
        bool fingerprint;
    } answers[] = {{"192.0.2.1:32853", "192.0.2.1", true},
                   {"[2001:db8:1234:5678:11:2233:4455:6677]:32853", "2001:db8:1234:5678:11:2233:4455:6677", false}};
    for (const auto& answer : answers) {
        stun::message success;
        success.kind = stun::message_class::success;
        success.id = transaction(2);
        add_xor_address(success.attributes, success.id, answer.text);
        bytes out;
        success.write_short_term(out, short_term_password, answer.fingerprint);

        re_message back = libre_decode(out);
        ASSERT_TRUE(back) << answer.text;
        EXPECT_EQ(stun_msg_class(back.get()), STUN_CLASS_SUCCESS_RESP);
        EXPECT_EQ(stun_msg_chk_mi(back.get(), key_of(short_term_password), std::strlen(short_term_password)), 0);
        // The check fails for a missing fingerprint as well as for a wrong one, so the IPv6 answer
        // shows that the flag leaves it out.
        EXPECT_EQ(stun_msg_chk_fingerprint(back.get()) == 0, answer.fingerprint) << answer.text;
        const stun_attr* mapped = stun_msg_attr(back.get(), STUN_ATTR_XOR_MAPPED_ADDR);
        ASSERT_NE(mapped, nullptr);
        const sa expected = socket_address(answer.ip, 32853);
        EXPECT_TRUE(sa_cmp(&mapped->v.xor_mapped_addr, &expected, SA_ALL)) << answer.text;
    }
}

TEST(StunLibre, LibreAcceptsOurLongTermMessages)
{
    stun::message allocate;
    allocate.method = stun::message_method::allocate;
    allocate.id = transaction(3);
    bytes& a = allocate.attributes;
    edit(a, attribute_type::requested_transport,
         [&](int32_t at, int32_t length) { stun::set_requested_transport(a, at, length, 17); });
    edit(a, attribute_type::lifetime, [&](int32_t at, int32_t length) { stun::set_uint32(a, at, length, 600); });
    // The three texts go out as attributes for the server to read; write_long_term takes realm,
    // user and password again to derive the signing key.
    add_text(a, attribute_type::username, user);
    add_text(a, attribute_type::realm, realm);
    add_text(a, attribute_type::nonce, "f2a6c07d9a0a8d5b");
    bytes wire;
    allocate.write_long_term(wire, realm, user, password, true);

    re_message decoded = libre_decode(wire);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(stun_msg_method(decoded.get()), STUN_METHOD_ALLOCATE);
    const std::string key = long_term_key();
    EXPECT_EQ(stun_msg_chk_mi(decoded.get(), key_of(key.data()), key.size()), 0);
    // The bare password must not verify: it would if the writer had signed with the short-term
    // key.
    EXPECT_NE(stun_msg_chk_mi(decoded.get(), key_of(password), std::strlen(password)), 0);
    EXPECT_EQ(stun_msg_chk_fingerprint(decoded.get()), 0);
    EXPECT_EQ(stun_msg_attr(decoded.get(), STUN_ATTR_REQ_TRANSPORT)->v.req_transport, 17);
    EXPECT_EQ(stun_msg_attr(decoded.get(), STUN_ATTR_LIFETIME)->v.lifetime, 600u);
    EXPECT_STREQ(stun_msg_attr(decoded.get(), STUN_ATTR_REALM)->v.realm, realm);
    EXPECT_STREQ(stun_msg_attr(decoded.get(), STUN_ATTR_NONCE)->v.nonce, "f2a6c07d9a0a8d5b");
}

TEST(StunLibre, WeAcceptLibresMessages)
{
    const stun::transaction_id id = transaction(4);
    const uint8_t* tid = id.bytes + stun::transaction_id::cookie_size;

    // A short-term Binding request with ICE's attributes.
    {
        re_buffer buffer(mbuf_alloc(512));
        // libre's encoder takes variadic pairs of type and pointer, so these values need variables
        // of the exact width: 4 bytes for the priority, 8 for the tie-breaker.
        const uint32_t priority = 0x6E0001FF;
        const uint64_t tie_breaker = 0x0102030405060708;
        // libre leaves out an attribute whose value pointer is null, also one without a value.
        const bool use_candidate = true;
        // Behind the key come the fingerprint flag, the padding byte and the number of pairs,
        // which must match the pairs that follow. Padding with 0x20 puts three spaces behind the
        // 9-byte username, and our reader must not take them into the text.
        ASSERT_EQ(stun_msg_encode(buffer.get(), STUN_METHOD_BINDING, STUN_CLASS_REQUEST, tid, nullptr,
                                  key_of(short_term_password), std::strlen(short_term_password), true, 0x20, 5,
                                  STUN_ATTR_USERNAME, "evtj:h6vY", STUN_ATTR_PRIORITY, &priority, STUN_ATTR_CONTROLLING,
                                  &tie_breaker, STUN_ATTR_USE_CAND, &use_candidate, STUN_ATTR_SOFTWARE, "libre"),
                  0);
        const bytes wire = wire_of(*buffer);
        EXPECT_TRUE(stun::looks_like_message(wire));
        EXPECT_TRUE(qor_test::stun::fingerprint_matches(wire));
        stun::message m;
        bytes covered;
        ASSERT_TRUE(m.parse(covered, wire));
        EXPECT_EQ(m.kind, stun::message_class::request);
        EXPECT_EQ(m.method, stun::message_method::binding);
        EXPECT_TRUE(m.id == id);
        EXPECT_EQ(m.check_short_term_integrity(covered, short_term_password), 0);
        // 0 stands for a match under the short-term key, 1 under the long-term key and 3 for no
        // match.
        EXPECT_EQ(m.check_short_term_integrity(covered, "wrong"), 3);
        EXPECT_EQ(our_text(m, attribute_type::username), "evtj:h6vY");
        EXPECT_EQ(our_text(m, attribute_type::software), "libre");
        uint32_t read_priority = 0;
        const stun::attribute_ref at = m.find_attribute(attribute_type::ice_priority);
        ASSERT_TRUE(stun::read_uint32(m.attributes, at.value_offset(), at.length, read_priority));
        EXPECT_EQ(read_priority, priority);
        // This attribute has no value to read, so its presence shows only in an offset before the
        // end.
        EXPECT_NE(m.find_attribute(attribute_type::ice_use_candidate).offset, m.attributes.size());
        EXPECT_EQ(std_text(m.to_string()).rfind("Request Binding; Id: ", 0), 0u);
    }

    // A long-term 401 answer to an Allocate.
    {
        re_buffer buffer(mbuf_alloc(512));
        // stun_errcode holds a pointer to non-const char, so a string literal would not do.
        char reason[] = "Unauthorized";
        const stun_errcode error{401, reason};
        const std::string key = long_term_key();
        // The error travels as its own argument and is not counted among the 2 pairs.
        ASSERT_EQ(stun_msg_encode(buffer.get(), STUN_METHOD_ALLOCATE, STUN_CLASS_ERROR_RESP, tid, &error,
                                  key_of(key.data()), key.size(), true, 0x00, 2, STUN_ATTR_REALM, realm,
                                  STUN_ATTR_NONCE, "f2a6c07d9a0a8d5b"),
                  0);
        const bytes wire = wire_of(*buffer);
        EXPECT_TRUE(qor_test::stun::fingerprint_matches(wire));
        stun::message m;
        bytes covered;
        ASSERT_TRUE(m.parse(covered, wire));
        EXPECT_EQ(m.kind, stun::message_class::error);
        EXPECT_EQ(m.method, stun::message_method::allocate);
        EXPECT_EQ(m.check_integrity(covered, realm, user, password), 1);
        EXPECT_EQ(m.check_integrity(covered, realm, user, "wrong"), 3);
        const stun::attribute_ref at = m.find_attribute(attribute_type::error_code);
        stun::error_info info;
        ASSERT_TRUE(stun::read_error_info(m.attributes, at.value_offset(), at.length, info));
        EXPECT_EQ(info.code(), 401u);
        EXPECT_EQ(std_text(info.reason), "Unauthorized");
        EXPECT_EQ(our_text(m, attribute_type::realm), realm);
        EXPECT_EQ(our_text(m, attribute_type::nonce), "f2a6c07d9a0a8d5b");
    }

    // Success answers with either family, the IPv6 one XOR-ed with the transaction id; one without fingerprint.
    const struct
    {
        const char* ip;
        // Our formatter writes IPv6 groups in upper case, so the expected text differs from the
        // input in more than brackets and port.
        const char* text;
        bool fingerprint;
    } answers[] = {{"192.0.2.1", "192.0.2.1:32853", true},
                   {"2001:db8:1234:5678:11:2233:4455:6677", "[2001:DB8:1234:5678:11:2233:4455:6677]:32853", false}};
    for (const auto& answer : answers) {
        re_buffer buffer(mbuf_alloc(512));
        const sa mapped = socket_address(answer.ip, 32853);
        ASSERT_EQ(stun_msg_encode(buffer.get(), STUN_METHOD_BINDING, STUN_CLASS_SUCCESS_RESP, tid, nullptr,
                                  key_of(short_term_password), std::strlen(short_term_password), answer.fingerprint,
                                  0x00, 1, STUN_ATTR_XOR_MAPPED_ADDR, &mapped),
                  0);
        const bytes wire = wire_of(*buffer);
        EXPECT_EQ(qor_test::stun::fingerprint_matches(wire), answer.fingerprint) << answer.ip;
        stun::message m;
        bytes covered;
        ASSERT_TRUE(m.parse(covered, wire)) << answer.ip;
        EXPECT_EQ(m.kind, stun::message_class::success);
        EXPECT_EQ(m.check_short_term_integrity(covered, short_term_password), 0) << answer.ip;
        EXPECT_EQ(our_xor_address(m), answer.text);
    }
}
} // namespace
