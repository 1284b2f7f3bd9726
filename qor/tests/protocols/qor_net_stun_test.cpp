/*
 * Checks the STUN codec against the published RFC 5769 samples and against hand-worked bytes,
 * without a network. Bytes run through parse into a record and a covered range, the integrity
 * checks recompute the MAC over that range, and the writers turn the record back into bytes that
 * are compared as hex. Other tests push the limits: lengths around 65,535, malformed headers,
 * attributes behind the integrity, texts for odd values and edits that change a value's size. The
 * tests share no state beyond constants and the sample files. The writers append to their output,
 * so a buffer used twice is cleared or sliced.
 */
#include "protocols/qor_net_stun.h"
#include "qor_test_repository.h"

#include "core/qor_byte_reader.h"
#include "core/qor_exception.h"
#include "core/qor_hash_crc32.h"
#include "core/qor_hex.h"
#include "files/qor_filesystem2_common.h"
#include "qor_test_incidents.h"
#include "qor_test_stun.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
namespace stun = qor::network::stun;
using qor::array;
using qor::array_const_ref;
using qor::network::address;
using qor_test::std_text;
using bytes = array<unsigned char>;
using qor_test::stun::edit;
using stun::attribute_type;

const char short_term_password[] = "VOgYmcXo6WrTqBz/QlBxDz";

// Reads a sample relative to the repository root. A read failure is recorded but does not stop the
// test, so the sample loop checks for an empty result before it parses.
bytes sample(const char* name)
{
    const std::string path = std::string(qor::test::repository_root()) + "/qor/tests/data/rfc5769/" + name;
    bytes out;
    EXPECT_TRUE(qor::file::read_all(array_const_ref<char>(path.c_str()), out)) << "cannot read " << path;
    return out;
}

bytes from_hex(const char* text)
{
    bytes out;
    qor::append_hex_decoded(out, array_const_ref<char>(text));
    return out;
}

// Writes lower-case digits, unlike the id and attribute texts of the codec, which come in upper
// case; expected strings have to follow suit.
std::string hex(array_const_ref<unsigned char> b)
{
    return std_text(qor::to_hex_string(b, true));
}

// The 16-bit field at the offset; a test failure, and 0, past the end.
uint16_t load16(const bytes& b, int32_t at)
{
    qor::byte_reader in(b);
    uint16_t value = 0;
    EXPECT_TRUE(in.skip(at) && in.u16(value)) << "no 16-bit field at " << at;
    return value;
}

// The record with everything from its first MESSAGE-INTEGRITY on taken away, as a sender held it.
stun::message without_checks(const stun::message& m)
{
    stun::message out;
    out.kind = m.kind;
    out.method = m.method;
    out.id = m.id;
    // With no integrity the offset equals the attributes' size, and the slice keeps all of them.
    const stun::attribute_ref integrity = m.find_attribute(attribute_type::message_integrity);
    out.attributes.append(array_const_ref<unsigned char>(m.attributes).slice(0, integrity.offset));
    return out;
}

// Each sample is parsed, checked under right and wrong passwords and written again. The comparison
// with the file at the end makes the writer answer for type, length, padding, MAC and CRC at once.
TEST(Stun, Rfc5769SamplesParseCheckAndEncodeAgain)
{
    struct sample_case
    {
        const char* file;
        stun::message_class kind;
        const char* id;
        bool long_term;
        bool fingerprint;
    };
    const sample_case cases[] = {
        {"request.bin", stun::message_class::request, "B7E7A701BC34D686FA87DFAE", false, true},
        {"ipv4_response.bin", stun::message_class::success, "B7E7A701BC34D686FA87DFAE", false, true},
        {"ipv6_response.bin", stun::message_class::success, "B7E7A701BC34D686FA87DFAE", false, true},
        {"long_term_request.bin", stun::message_class::request, "78AD3433C6AD72C029DA412E", true, false},
    };
    const array_const_ref<char> username = "\xE3\x83\x9E\xE3\x83\x88\xE3\x83\xAA\xE3\x83\x83\xE3\x82\xAF\xE3\x82\xB9";
    for (const sample_case& c : cases) {
        SCOPED_TRACE(c.file);
        const bytes wire = sample(c.file);
        ASSERT_FALSE(wire.empty());
        EXPECT_TRUE(stun::looks_like_message(wire));
        stun::message m;
        bytes covered;
        ASSERT_TRUE(m.parse(covered, wire));
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_EQ(m.method, stun::message_method::binding);
        EXPECT_EQ(std_text(stun::transaction_id_to_string(m.id)), c.id);
        // Everything the sample holds is kept: the fingerprint comes after the integrity.
        EXPECT_EQ(m.attributes.size(), wire.size() - 20);
        EXPECT_EQ(covered.size(), m.find_attribute(attribute_type::message_integrity).offset + 20);

        bytes again;
        if (c.long_term) {
            // 1 means that the long-term key matched, 0 that the password itself was the key, 3
            // that neither did. The wrong passwords differ from the right ones only in letter
            // case.
            EXPECT_EQ(m.check_integrity(covered, "example.org", username, "TheMatrIX"), 1);
            EXPECT_EQ(m.check_integrity(covered, "example.org", username, "TheMatrix"), 3);
            // The right password fails here, because the sample was signed with the digest of user
            // name, realm and password.
            EXPECT_EQ(m.check_short_term_integrity(covered, "TheMatrIX"), 3);
            without_checks(m).write_long_term(again, "example.org", username, "TheMatrIX", false);
        } else {
            EXPECT_EQ(m.check_short_term_integrity(covered, short_term_password), 0);
            EXPECT_EQ(m.check_integrity(covered, "", "", short_term_password), 0);
            EXPECT_EQ(m.check_short_term_integrity(covered, "VOkJxbRl1RmTxUk/WvJxBT"), 3);
            without_checks(m).write_short_term(again, short_term_password, c.fingerprint);
        }
        // Our writer puts out the published bytes, integrity and fingerprint included.
        EXPECT_EQ(hex(again), hex(wire));
    }

    stun::message v4;
    stun::message v6;
    bytes covered;
    ASSERT_TRUE(v4.parse(covered, sample("ipv4_response.bin")));
    ASSERT_TRUE(v6.parse(covered, sample("ipv6_response.bin")));
    for (stun::message* m : {&v4, &v6}) {
        const stun::attribute_ref x = m->find_attribute(attribute_type::xor_mapped_address);
        address a;
        ASSERT_TRUE(stun::address_attribute::read(m->attributes, x.value_offset(), x.length, a));
        // The wire port 41287 (0xA147) XOR 0x2112 gives 32853 (0x8055). For IPv6 the id of the
        // same message goes into the XOR, so each record is undone with its own.
        stun::address_attribute::unxor(a, m->id);
        EXPECT_EQ(a.port, 32853);
        if (m == &v4) {
            EXPECT_EQ(a.ipv4, 0xC0000201u);
        } else {
            const uint16_t expected[8] = {0x2001, 0xDB8, 0x1234, 0x5678, 0x11, 0x2233, 0x4455, 0x6677};
            EXPECT_EQ(std::memcmp(a.ipv6.groups, expected, sizeof expected), 0);
        }
    }
    EXPECT_EQ(std_text(v4.to_string()),
              "Success Binding; Id: B7E7A701BC34D686FA87DFAE {software: test vector; "
              "xor_mapped_address: 225.18.166.67:41287=xor(192.0.2.1:32853); "
              "message_integrity: 2B91F599FD9E90C38C7489F92AF9BA53F06BE7D7; fingerprint: 3229437078}");
    // Without an id the formatter prints only the wire form: the first group 2001 shows as 113,
    // which is 0x2001 XOR 0x2112. The full record above has its id and prints both.
    EXPECT_EQ(std_text(stun::attributes_to_string(v6.attributes)),
              "software: test vector; xor_mapped_address: [113:A9FA:A5D3:F179:BC25:F4B5:BED2:B9D9]:41287; "
              "message_integrity: A382954E4BE67BF11784C97C8292C275BFE3ED41; fingerprint: 3371895628");

    stun::message request;
    ASSERT_TRUE(request.parse(covered, sample("request.bin")));
    EXPECT_EQ(std_text(request.to_string()),
              "Request Binding; Id: B7E7A701BC34D686FA87DFAE {software: STUN test client; ice::priority: 1845494271; "
              "ice::controlled: 10605970187446795062; username: evtj:h6vY; "
              "message_integrity: 9AEAA70CBFD8CB56781EF2B5B2D3F249C1B571A2; fingerprint: 3849993167}");
}

TEST(Stun, WriterLengthsIntegrityAndFingerprint)
{
    stun::message m;
    m.kind = stun::message_class::error;
    m.method = stun::message_method::channel_bind;
    for (int i = 0; i < 12; ++i)
        m.id.bytes[4 + i] = uint8_t(i + 1);

    bytes plain;
    m.write_without_integrity(plain, false);
    // Error class and method 9 share the type field: the class sets bits 4 and 8, which gives
    // 0x0110, and the method adds 0x0009. The length 0 follows, then cookie and id.
    EXPECT_EQ(hex(plain), "011900002112a4420102030405060708090a0b0c");

    // The writer appends behind what the output holds, and a context serves message after message.
    qor::hash::hmac_sha1 context(qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>("key"), 3));
    bytes out = from_hex("AABB");
    m.write(out, &context, false);
    ASSERT_EQ(out.size(), 2 + 44);
    m.write(out, &context, true);
    ASSERT_EQ(out.size(), 2 + 44 + 52);
    // The first message takes bytes 2 to 45, a 20-byte header and 24 of integrity; the second
    // starts at 46 and has 8 more for the fingerprint.
    const bytes integrity_only(array_const_ref<unsigned char>(out).slice(2, 44));
    const bytes both(array_const_ref<unsigned char>(out).slice(46));
    EXPECT_EQ(load16(integrity_only, 2), 24);
    EXPECT_EQ(load16(both, 2), 32);
    EXPECT_EQ(load16(both, 20), 0x0008);
    EXPECT_EQ(load16(both, 22), 20);

    // The MAC covers a header whose length reads 24 in both, so both carry the same value.
    bytes header(array_const_ref<unsigned char>(both).slice(0, 20));
    header[3] = 24;
    qor::hash::hmac_sha1 check(qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>("key"), 3));
    const auto mac = check.update(header).finish();
    EXPECT_EQ(hex(array_const_ref<unsigned char>(both).slice(24, 20)), hex(mac.view()));
    EXPECT_EQ(hex(array_const_ref<unsigned char>(integrity_only).slice(24, 20)), hex(mac.view()));

    qor::hash::crc32::computer crc;
    // The CRC covers everything before the fingerprint, header length included, and that length
    // already counts the fingerprint's 8 bytes. The MAC above was made with the smaller length, so
    // the integrity has to be finished first.
    crc.update(both.data(), 44);
    const uint32_t expected = crc.finish() ^ 0x5354554E;
    EXPECT_EQ(load16(both, 44), 0x8028);
    EXPECT_EQ(load16(both, 46), 4);
    EXPECT_EQ(uint32_t(load16(both, 48)) << 16 | load16(both, 50), expected);

    // What parse reads back checks out, and the fingerprint stays among the attributes.
    stun::message back;
    bytes covered;
    ASSERT_TRUE(back.parse(covered, both));
    EXPECT_EQ(back.kind, stun::message_class::error);
    EXPECT_EQ(back.method, stun::message_method::channel_bind);
    EXPECT_TRUE(back.id == m.id);
    // The context was keyed with the three bytes of "key", which is what a short-term password of
    // that text amounts to.
    EXPECT_EQ(back.check_short_term_integrity(covered, "key"), 0);
    EXPECT_NE(back.find_attribute(attribute_type::fingerprint).offset, back.attributes.size());
}

TEST(Stun, WriterRefusesMessagesPastTheLengthField)
{
    stun::message m;
    const bytes prefix = from_hex("01020304");
    struct limit_case
    {
        // Set against the limit of 65,535: 65,503 + 24 + 8 just reaches it, while 65,528 + 8
        // passes it by one. The sizes need not be multiples of four, as the writer counts only the
        // total.
        int32_t attribute_bytes;
        bool integrity;
        bool fingerprint;
        bool fits;
    };
    // 65,503 attribute bytes take both checks; one more does not; the checks a call leaves out do not count.
    const limit_case cases[] = {
        {65503, true, true, true},    {65504, true, true, false}, {65504, true, false, true},
        {65528, false, true, false},  {65527, false, true, true}, {65535, false, false, true},
        {65536, false, false, false},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.attribute_bytes);
        m.attributes.resize(c.attribute_bytes);
        bytes out = prefix;
        // Only sizes matter here, so the prefix serves as key too. A fresh context for each case
        // keeps a refused write from touching the next.
        qor::hash::hmac_sha1 context(prefix);
        if (c.fits) {
            m.write(out, c.integrity ? &context : nullptr, c.fingerprint);
            EXPECT_EQ(out.size(), 4 + 20 + c.attribute_bytes + (c.integrity ? 24 : 0) + (c.fingerprint ? 8 : 0));
        } else {
            EXPECT_THROW(m.write(out, c.integrity ? &context : nullptr, c.fingerprint), qor::general_exception);
            // A refusal leaves the output as it was, so a caller that gathers several messages in
            // one buffer keeps the earlier ones.
            EXPECT_EQ(hex(out), hex(prefix));
        }
    }

    // A value of 65,535 bytes is written; one more is refused with the attribute as the setter left it.
    bytes attributes;
    const std::vector<unsigned char> big(65536, 0x55);
    const stun::attribute_ref at = stun::begin_attribute(attributes, attribute_type::data);
    stun::set_bytes(attributes, at.value_offset(), at.length, array_const_ref<unsigned char>(big.data(), 65535));
    stun::finish_attribute(attributes, at, 4);
    // The length field holds the bare value size; the array grows by the padded one, 65,536,
    // behind the 4-byte header.
    EXPECT_EQ(load16(attributes, 2), 65535);
    EXPECT_EQ(attributes.size(), 4 + 65536);
    bytes over;
    const stun::attribute_ref at2 = stun::begin_attribute(over, attribute_type::data);
    stun::set_bytes(over, at2.value_offset(), at2.length, array_const_ref<unsigned char>(big.data(), 65536));
    EXPECT_THROW(stun::finish_attribute(over, at2, 4), qor::general_exception);
    // The length stays 0 while the 65,536 bytes remain, so after the throw the array is no
    // well-formed attribute list and must not be used as one.
    EXPECT_EQ(load16(over, 2), 0);
    EXPECT_EQ(over.size(), 4 + 65536);
}

TEST(Stun, ParseRefusesMalformedHeadersAndLeavesTheRecord)
{
    // A header with length 8, then SOFTWARE with 3 bytes, "abc", and one byte of padding that is
    // not zero. Offset 3 is the low byte of the message length and 23 that of the attribute
    // length, which the cases below change.
    const bytes good = from_hex("000100082112A442000102030405060708090A0B80220003616263FF");
    struct refusal
    {
        const char* why;
        bytes wire;
        // The quick test looks at the header only.
        bool looks_like = false;
    };
    auto changed = [&](int32_t at, unsigned char value) {
        bytes b = good;
        b[at] = value;
        return b;
    };
    // In turn: a header one byte short, two type fields with a top bit set, a length that is no
    // multiple of four, 20 + 12 bytes where 28 are there, and a 4 + 5 byte attribute in an 8-byte
    // section.
    const refusal cases[] = {
        {"19 bytes", bytes(array_const_ref<unsigned char>(good).slice(0, 19))},
        {"first byte 0x40", changed(0, 0x40)},
        {"first byte 0x80", changed(0, 0x80)},
        {"length 6", changed(3, 6)},
        {"length past the bytes", changed(3, 12)},
        {"attribute past the section", changed(23, 5), true},
    };
    stun::message m;
    // Filled with recognisable values first, so a parse that wrote something before it refused
    // would show.
    m.kind = stun::message_class::indication;
    m.attributes = from_hex("00250000");
    bytes covered = from_hex("CAFE");
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(m.parse(covered, c.wire));
        EXPECT_EQ(stun::looks_like_message(c.wire), c.looks_like);
        EXPECT_EQ(m.kind, stun::message_class::indication);
        EXPECT_TRUE(m.id == stun::transaction_id());
        EXPECT_EQ(hex(m.attributes), "00250000");
        EXPECT_EQ(hex(covered), "cafe");
    }
    // Bytes behind the message are not part of it; a foreign cookie is kept and shown.
    bytes longer = good;
    longer.append(from_hex("DEADBEEF"));
    // Changes the cookie's first byte from 0x21. The id then prints with all 16 bytes, where a
    // message with the usual cookie shows 12.
    longer[4] = 0x12;
    ASSERT_TRUE(m.parse(covered, longer));
    EXPECT_EQ(m.kind, stun::message_class::request);
    EXPECT_EQ(std_text(m.to_string()), "Request Binding; Id: 1212A442000102030405060708090A0B {software: abc}");
    // Without an integrity attribute covered holds the header alone, its length set to 0, although
    // SOFTWARE was read.
    EXPECT_EQ(hex(covered), "000100001212a442000102030405060708090a0b");
}

TEST(Stun, ParseDropsWhatFollowsIntegrityButFingerprint)
{
    // SOFTWARE, MESSAGE-INTEGRITY (20 bytes), DATA, FINGERPRINT, a second MESSAGE-INTEGRITY, PRIORITY.
    const std::string integrity = "00080014" + std::string(40, '1');
    const std::string wire_hex = "010100502112A442AAAAAAAAAAAAAAAAAAAAAAAA" + std::string("8022000161000000") +
                                 integrity + "00130002BBBB0000" + "8028000412345678" + integrity + "0024000400000007";
    bytes wire;
    qor::append_hex_decoded(wire, array_const_ref<char>(wire_hex.c_str()));
    // 0x50 is the sum of the padded attributes: 8 + 24 + 8 + 8 + 24 + 8.
    ASSERT_EQ(wire.size(), 20 + 0x50);
    stun::message m;
    bytes covered;
    // parse sorts attributes and does not verify them: the MAC and CRC here are made up, and it
    // still succeeds.
    ASSERT_TRUE(m.parse(covered, wire));
    EXPECT_EQ(hex(m.attributes),
              "8022000161000000" + std::string("00080014") + std::string(40, '1') + "8028000412345678");
    // The header and SOFTWARE, with the length reaching just behind the integrity.
    EXPECT_EQ(covered.size(), 28);
    EXPECT_EQ(load16(covered, 2), 32);
    EXPECT_EQ(hex(array_const_ref<unsigned char>(covered).slice(20)), "8022000161000000");

    // A 16-byte integrity cannot be checked at all.
    bytes short_integrity;
    const std::string short_hex = "000100142112A442AAAAAAAAAAAAAAAAAAAAAAAA00080010" + std::string(32, '1');
    qor::append_hex_decoded(short_integrity, array_const_ref<char>(short_hex.c_str()));
    stun::message s;
    ASSERT_TRUE(s.parse(covered, short_integrity));
    unsigned char value[20];
    EXPECT_FALSE(s.get_integrity(value));
    // 2 says that there was nothing to check against, as opposed to 3 for a value that did not
    // match. A record without the attribute gives the same below.
    EXPECT_EQ(s.check_integrity(covered, "r", "u", "p"), 2);
    EXPECT_EQ(s.check_short_term_integrity(covered, "p"), 2);
    stun::message none;
    EXPECT_EQ(none.check_short_term_integrity(covered, "p"), 2);
}

TEST(Stun, AttributeTexts)
{
    struct text_case
    {
        const char* value_hex;
        // A value whose size does not fit its type falls back to hex digits: the channel number
        // 4000FFFF prints as 16384, the two bytes 4000 as "4000". The error word 00000614 joins
        // class 6 and number 0x14 to 620.
        const char* text;
    };
    // Type, length and value as the wire holds them (padding added here).
    const text_case cases[] = {
        {"0001000800011F90C0000201", "mapped_address: 192.0.2.1:8080"},
        {"000500140002000020010DB8000000000000000000000001", "changed_address: [2001:DB8:0:0:0:0:0:1]"},
        {"0004000700011F90C00002", "source_address: 0001"
                                   "1F90C00002"},
        {"0002000800010000C0000201", "response_address: 192.0.2.1"},
        {"8023000800031F90C0000201", "alternate_server: 00031F90C0000201"},
        {"0009000B000004014E6F6E63652073", "error_info: 401:Nonce s"},
        {"0009000400000614", "error_info: 620:"},
        {"000900020004", "error_info: 0004"},
        {"000C00044000FFFF", "channel_number: 16384"},
        {"000C00024000", "channel_number: 4000"},
        {"000D000400000258", "lifetime: 600"},
        {"00130003010203", "data: 010203"},
        {"0014000B6578616D706C652E6F7267", "realm: example.org"},
        {"00150000", "nonce: "},
        {"00180001800000", "even_port: yes"},
        {"00180001000000", "even_port: no"},
        {"001800028000", "even_port: 8000"},
        {"0019000411000000", "requested_transport: 17"},
        {"001A0004FFFFFFFF", "dont_fragment: yes"},
        {"00250000", "ice::use_candidate: yes"},
        {"0020000C00012112A442000000000000", "xor_mapped_address: 00012112A442000000000000"},
        {"8020000800010050C0000201", "xor_mapped_address_obsolete: 192.0.2.1:80"},
        {"802A0008FFFFFFFFFFFFFFFF", "ice::controlling: 18446744073709551615"},
        {"80290004FFFFFFFF", "ice::controlled: FFFFFFFF"},
        {"8028000101", "fingerprint: 01"},
        // The XOR undone gives zero, which prints as the unspecified address.
        {"0012000800012112"
         "2112A442",
         "xor_peer_address: 33.18.164.66:8466=xor((unspecified))"},
    };
    // A default id already holds the magic cookie, and the IPv4 case in the table needs no more
    // than that to undo its XOR.
    stun::transaction_id key;
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.text);
        bytes attribute = from_hex(c.value_hex);
        attribute.resize((attribute.size() + 3) & ~3);
        EXPECT_EQ(std_text(stun::attributes_to_string(attribute, &key)), c.text);
    }
    // Without the key an XOR address shows its wire form only; an unknown type leaves its separator alone.
    bytes three = from_hex("00190004110000000003000401020304001A0000");
    EXPECT_EQ(std_text(stun::attributes_to_string(three)), "requested_transport: 17; ; dont_fragment: yes");
    EXPECT_EQ(std_text(stun::attributes_to_string(from_hex("00200008000121122112A442"))),
              "xor_mapped_address: 33.18.164.66:8466");

    stun::message m;
    // Values outside the named ones must print with their number and not fail, since a method on
    // the wire can be one we do not know.
    m.kind = stun::message_class(7);
    m.method = stun::message_method(2);
    EXPECT_EQ(std_text(m.to_string()), "<Invalid Value> 7 <Uninterpreted Value> 2; Id: 000000000000000000000000 {}");
    const char* const names[] = {"<Uninterpreted Value> 0",
                                 "Binding",
                                 "<Uninterpreted Value> 2",
                                 "Allocate",
                                 "Refresh",
                                 "<Uninterpreted Value> 5",
                                 "Send",
                                 "Data",
                                 "Create Permission",
                                 "Channel Bind",
                                 "<Uninterpreted Value> 10",
                                 "<Uninterpreted Value> 4095"};
    // The index is the method number except for the last entry, which stands for 4095, the highest
    // a 12-bit method can be.
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(std_text(stun::method_to_string(stun::message_method(i == 11 ? 4095 : i))), names[i]);
    EXPECT_EQ(std_text(stun::class_to_string(stun::message_class::indication)), "Indication");
}

TEST(Stun, LooksLikeMessageTakesTheMethodsOfTurnAndIce)
{
    for (uint32_t method = 0; method < 16; ++method) {
        stun::message m;
        m.method = stun::message_method(method);
        m.kind = stun::message_class(method % 4);
        bytes wire;
        m.write_without_integrity(wire, false);
        const bool expected = (method >= 1 && method <= 4) || (method >= 6 && method <= 12);
        EXPECT_EQ(stun::looks_like_message(wire), expected) << method;
        // Methods round-trip through the interleaved type field, high bits too.
        m.method = stun::message_method(method << 8 | 0xA5);
        wire.clear();
        m.write_without_integrity(wire, false);
        stun::message back;
        bytes covered;
        ASSERT_TRUE(back.parse(covered, wire));
        // The type field splits the method around the class bits: 0x1A5 becomes 0x0645, with bits
        // 4 and 8 left for the class. The largest tried, 0xFA5, uses the top bit of the 12.
        EXPECT_EQ(back.method, m.method);
        EXPECT_EQ(back.kind, m.kind);
    }
}

TEST(Stun, AttributeEditing)
{
    bytes a;
    // A 5-byte text, then a 2-byte one: the padding shrinks from 3 to 2 bytes.
    edit(a, attribute_type::username, [&](int32_t o, int32_t l) { stun::set_text(a, o, l, "alice"); });
    EXPECT_EQ(hex(a), "00060005616c696365000000");
    edit(a, attribute_type::username, [&](int32_t o, int32_t l) { stun::set_text(a, o, l, "bo"); });
    EXPECT_EQ(hex(a), "00060002626f0000");
    edit(a, attribute_type::lifetime, [&](int32_t o, int32_t l) { stun::set_uint32(a, o, l, 600); });
    edit(a, attribute_type::ice_controlling,
         [&](int32_t o, int32_t l) { stun::set_uint64(a, o, l, 0x0102030405060708); });
    edit(a, attribute_type::requested_transport,
         [&](int32_t o, int32_t l) { stun::set_requested_transport(a, o, l, 17); });
    edit(a, attribute_type::channel_number, [&](int32_t o, int32_t l) { stun::set_channel_number(a, o, l, 0x4001); });
    // The editors find what is there: a new lifetime replaces the old in place.
    edit(a, attribute_type::lifetime, [&](int32_t o, int32_t l) { stun::set_uint32(a, o, l, 0); });
    // The lifetime is still second, with its new value, and the channel number 0x4001 is followed
    // by two zero bytes that fill its 4-byte value.
    EXPECT_EQ(hex(a), "00060002626f0000"
                      "000d000400000000"
                      "802a00080102030405060708"
                      "0019000411000000"
                      "000c000440010000");

    // An address changing family, and the error word with a reason that grows and shrinks.
    bytes b;
    address v6;
    v6.ipv6.groups[0] = 0x2001;
    v6.ipv6.groups[7] = 1;
    v6.port = 3478;
    address v4;
    v4.ipv4 = 0x7F000001;
    v4.port = 5060;
    edit(b, attribute_type::mapped_address, [&](int32_t o, int32_t l) { stun::set_address(b, o, l, v6); });
    EXPECT_EQ(hex(b), "0001001400020d9620010000000000000000000000000001");
    // Marks the first value byte, which stands before the family. Setting an address of the same
    // family leaves it alone; the change to IPv4 below writes the value anew and clears it.
    b[4] = 0x77;
    edit(b, attribute_type::mapped_address, [&](int32_t o, int32_t l) { stun::set_address(b, o, l, v6); });
    EXPECT_EQ(b[4], 0x77);
    edit(b, attribute_type::mapped_address, [&](int32_t o, int32_t l) { stun::set_address(b, o, l, v4); });
    EXPECT_EQ(hex(b), "00010008000113c47f000001");
    const stun::error_info unauthorized{4, 1, qor::string("Unauthorized")};
    edit(b, attribute_type::error_code, [&](int32_t o, int32_t l) { stun::set_error_info(b, o, l, unauthorized); });
    edit(b, attribute_type::error_code, [&](int32_t o, int32_t l) {
        stun::set_error_info(b, o, l, stun::error_info{4, 38, qor::string("Nonce")});
    });
    // 12 is where the mapped address ends, 4 + 8. The word 0426 is class 4 and number 38, and the
    // length 9 counts it with the 5 bytes of "Nonce", leaving three for padding.
    EXPECT_EQ(hex(array_const_ref<unsigned char>(b).slice(12)), "0009000900000426"
                                                                "4e6f6e6365000000");
    edit(b, attribute_type::data, [&](int32_t o, int32_t l) { stun::set_bytes(b, o, l, from_hex("01")); });
    edit(b, attribute_type::data, [&](int32_t o, int32_t l) { stun::set_bytes(b, o, l, bytes()); });
    EXPECT_EQ(hex(array_const_ref<unsigned char>(b).slice(28)), "00130000");

    // The readers give back what the setters wrote, and refuse other layouts.
    stun::message m;
    m.attributes = a;
    // The two arrays have no type in common, so a search by type in the joined one has a single
    // answer.
    m.attributes.append(b);
    const auto value = [&](attribute_type t) { return m.find_attribute(t); };
    // Not 0, so the lifetime of 0 read below can only come from the reader; data starts filled for
    // the same reason.
    uint32_t u32 = 9;
    uint64_t u64 = 9;
    address read_v4;
    stun::error_info error;
    bytes data = from_hex("FF");
    qor::string user;
    stun::attribute_ref r = value(attribute_type::lifetime);
    EXPECT_TRUE(stun::read_uint32(m.attributes, r.value_offset(), r.length, u32));
    EXPECT_EQ(u32, 0u);
    r = value(attribute_type::ice_controlling);
    EXPECT_FALSE(stun::read_uint32(m.attributes, r.value_offset(), r.length, u32));
    EXPECT_TRUE(stun::read_uint64(m.attributes, r.value_offset(), r.length, u64));
    EXPECT_EQ(u64, 0x0102030405060708u);
    r = value(attribute_type::mapped_address);
    EXPECT_TRUE(stun::address_attribute::read(m.attributes, r.value_offset(), r.length, read_v4));
    EXPECT_EQ(read_v4, v4);
    r = value(attribute_type::error_code);
    EXPECT_TRUE(stun::read_error_info(m.attributes, r.value_offset(), r.length, error));
    EXPECT_EQ(error.code(), 438u);
    EXPECT_EQ(std_text(error.reason), "Nonce");
    r = value(attribute_type::data);
    EXPECT_TRUE(stun::read_bytes(m.attributes, r.value_offset(), r.length, data));
    EXPECT_TRUE(data.empty());
    r = value(attribute_type::username);
    EXPECT_TRUE(stun::read_text(m.attributes, r.value_offset(), r.length, user));
    EXPECT_EQ(std_text(user), "bo");
    // find_attribute reports a missing type by the offset at the end and length 0, the convention
    // the helpers here rely on.
    r = value(attribute_type::realm);
    EXPECT_EQ(r.offset, m.attributes.size());
    EXPECT_EQ(r.length, 0);

    // A record built so parses back to the same attributes and passes its long-term check.
    m.kind = stun::message_class::success;
    m.method = stun::message_method::allocate;
    bytes wire;
    // The key comes from these arguments alone: the record still carries the username "bo", and
    // the check for "alice" passes all the same.
    m.write_long_term(wire, "example.test", "alice", "secret", true);
    stun::message back;
    bytes covered;
    ASSERT_TRUE(back.parse(covered, wire));
    EXPECT_EQ(back.check_integrity(covered, "example.test", "alice", "secret"), 1);
    EXPECT_EQ(back.check_integrity(covered, "example.test", "alice", "Secret"), 3);
    // The parsed record also keeps the integrity and fingerprint that the writer added, so only
    // the front part is compared.
    EXPECT_EQ(hex(array_const_ref<unsigned char>(back.attributes).slice(0, m.attributes.size())), hex(m.attributes));
    EXPECT_EQ(std_text(stun::attributes_to_string(a)),
              "username: bo; lifetime: 0; ice::controlling: 72623859790382856; requested_transport: 17; "
              "channel_number: 16385");
}
} // namespace
