/*
 * Checks the BER readers and DER writers against octets written out in hex, in several cases by
 * passing the same value through both directions. Readers report success as a bool, store the
 * value and the remaining input through their outputs, and are expected to leave those outputs as
 * they were on failure, which is why the tests fill them with marker values first. Writers append
 * to a byte array. An element is opened with der::begin, filled with content, and closed with
 * der::insert_length, which places the length octets once the content size is known.
 */
#include "crypto/qor_asn1.h"
#include "qor_test_child.h"
#include "qor_test_protected.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using qor::array;
using qor::asn1::bytes_view;
namespace ber = qor::asn1::ber;
namespace der = qor::asn1::der;
namespace tag = qor::asn1::tag;

// Passes the size explicitly, so zero octets inside the data are kept.
std::string bytes_of(const array<unsigned char>& out)
{
    return std::string(reinterpret_cast<const char*>(out.data()), size_t(out.size()));
}

std::string hex(const array<unsigned char>& out)
{
    return qor::test::to_hex(bytes_of(out));
}

// The view refers to the string's own storage. A view of a temporary string is valid just until
// the end of the full expression that creates it.
bytes_view view(const std::string& s)
{
    return bytes_view(reinterpret_cast<const unsigned char*>(s.data()), int32_t(s.size()));
}

TEST(Asn1Identifier, ReadsLowAndHighTagForms)
{
    struct identifier_case
    {
        std::string octets;
        bool read;
        // The first octet's top three bits, class and constructed, stay at the top of the word,
        // and the tag number fills the low 29 bits. So 0x30 becomes 0x20000000 | 0x10.
        uint32_t identifier;
        // Octets left after the identifier: "a003" leaves the 03.
        int32_t rest;
    } const cases[] = {
        {qor::test::from_hex("30"), true, 0x20000010, 0},
        {qor::test::from_hex("a003"), true, 0xA0000000, 1},
        {qor::test::from_hex("1f8100"), true, 128, 0},
        {qor::test::from_hex("1f1f"), true, 31, 0},
        {qor::test::from_hex("bf8101"), true, 0xA0000000 | 129, 0},
        {qor::test::from_hex("1f"), false, 0, 0},
        {qor::test::from_hex("1f81"), false, 0, 0},
        {qor::test::from_hex("1fffffffff7f"), false, 0, 0}, // more than 29 bits
        {"", false, 0, 0},
    };
    for (const identifier_case& c : cases) {
        // Marker values: after a refused input the identifier must still be 0xDEAD and `rest` must
        // still have one byte.
        uint32_t identifier = 0xDEAD;
        bytes_view rest(reinterpret_cast<const unsigned char*>("x"), 1);
        EXPECT_EQ(ber::read_identifier(identifier, view(c.octets), &rest), c.read) << qor::test::to_hex(c.octets);
        EXPECT_EQ(identifier, c.read ? c.identifier : 0xDEAD);
        EXPECT_EQ(rest.size(), c.read ? c.rest : 1);
    }
}

TEST(Asn1Length, ReadsDefiniteLengthsThatFit)
{
    const std::string long_content(256, 'x');
    // Success needs the stated length to be available: 82 01 00 means 256 and is refused with 255
    // bytes behind it. A lone 80 is the indefinite form, 85 announces five length octets, and 82
    // alone lacks the two it promises.
    struct length_case
    {
        std::string octets;
        bool read;
        uint32_t length;
    } const cases[] = {
        {qor::test::from_hex("00"), true, 0},
        {qor::test::from_hex("7f") + std::string(127, 'x'), true, 127},
        {qor::test::from_hex("8180") + std::string(128, 'x'), true, 128},
        {qor::test::from_hex("820100") + long_content, true, 256},
        {qor::test::from_hex("820100") + std::string(255, 'x'), false, 0},
        {qor::test::from_hex("80"), false, 0},
        {qor::test::from_hex("850000000000"), false, 0},
        {qor::test::from_hex("82"), false, 0},
        {qor::test::from_hex("05"), false, 0},
        {"", false, 0},
    };
    for (const length_case& c : cases) {
        uint32_t length = 0xDEAD;
        bytes_view input = view(c.octets);
        const bytes_view before = input;
        // The same variable is both input and output, so a successful read moves it on to the
        // content. The message shows just the first six octets to stay short.
        EXPECT_EQ(ber::read_length(length, input, &input), c.read) << qor::test::to_hex(c.octets.substr(0, 6));
        EXPECT_EQ(length, c.read ? c.length : 0xDEAD);
        // The successful inputs have nothing after the content, so what is left equals the length.
        // After a failure the view must not have moved.
        if (c.read)
            EXPECT_EQ(input.size(), int32_t(c.length));
        else
            EXPECT_EQ(input.data(), before.data());
    }
}

TEST(Asn1Readers, OptionalElementsLeaveOutputsAloneWhenAbsent)
{
    // Content 00 ff 01: the leading zero keeps the number positive, since ff has its top bit set.
    const std::string integer = qor::test::from_hex("020300ff01");
    const std::string boolean = qor::test::from_hex("0101ff");
    uint32_t value = 7;
    bytes_view rest = view(boolean);
    // Empty input and an element with another identifier both count as absent. That is a success
    // which keeps the default 7.
    EXPECT_TRUE(ber::read_optional_uint(value, tag::integer, bytes_view(), &rest));
    EXPECT_TRUE(ber::read_optional_uint(value, tag::integer, view(boolean), &rest));
    EXPECT_EQ(value, 7u);
    // The boolean was not consumed, so the remaining input still starts at it.
    EXPECT_EQ(rest.data(), view(boolean).data());
    EXPECT_TRUE(ber::read_optional_uint(value, tag::integer, view(integer), &rest));
    EXPECT_EQ(value, 0xFF01u);
    EXPECT_TRUE(rest.empty());

    bool flag = false;
    EXPECT_TRUE(ber::read_optional_boolean(flag, tag::boolean, view(boolean), &rest));
    EXPECT_TRUE(flag);
    // The identifier matches here but the content has two octets. An element that is present and
    // malformed is an error, unlike an absent one.
    EXPECT_FALSE(ber::read_optional_boolean(flag, tag::boolean, view(qor::test::from_hex("01020000")), &rest));
    EXPECT_FALSE(ber::read_uint(value, tag::integer, view(qor::test::from_hex("0200")), &rest));
    // Five content octets are refused although the number they spell is 1.
    EXPECT_FALSE(ber::read_uint(value, tag::integer, view(qor::test::from_hex("02050000000001")), &rest));

    qor::secure_buffer bytes(view("keep"));
    EXPECT_TRUE(ber::read_optional_bytes(bytes, tag::octet_string, view(integer), &rest));
    EXPECT_EQ(bytes.view(), view("keep"));
    // read_bytes returns the content as it stands, including the leading zero that read_uint
    // absorbed above.
    EXPECT_TRUE(ber::read_bytes(bytes, tag::integer, view(integer), &rest));
    EXPECT_EQ(bytes.view(), view(qor::test::from_hex("00ff01")));

    // Cleared first, so the size of 3 below can come just from this call: it is the whole boolean
    // element, 01 01 ff.
    rest = bytes_view();
    EXPECT_TRUE(ber::skip_optional(tag::integer, view(integer + boolean), &rest));
    EXPECT_EQ(rest.size(), 3);
}

TEST(Asn1Readers, SecretsReplaceProtectedBytesAndStaySealed)
{
    using qor::test::from_hex;
    const std::string old_secret = "old secret bytes";
    // A null element placed behind each input, so a successful read has something to stop in front
    // of.
    const std::string after = from_hex("0500");
    const std::string marker = "m";
    // The lengths cover content equal to, longer than and shorter than the 16 bytes already held,
    // plus none at all. "past the end" claims 5 octets but has 3, even counting the null element
    // added behind it. "five length octets" spells a length of 1 with its content present and is
    // refused for its form.
    struct secret_case
    {
        const char* what;
        std::string input;
        bool read;
        std::string content;
    } const cases[] = {
        {"same size", from_hex("0410") + "new secret bytes", true, "new secret bytes"},
        {"longer", from_hex("0481") + std::string(1, char(200)) + std::string(200, 'k'), true, std::string(200, 'k')},
        {"shorter", from_hex("0409") + "short one", true, "short one"},
        {"empty", from_hex("0400"), true, ""},
        {"other identifier", from_hex("0203010203"), false, ""},
        {"no input", "", false, ""},
        {"past the end", from_hex("040501"), false, ""},
        {"indefinite length", from_hex("04800000"), false, ""},
        {"five length octets", from_hex("04850000000001") + "x", false, ""},
    };
    for (const secret_case& c : cases) {
        qor::protected_bytes secret(qor::protected_bytes::sealed);
        secret.assign(view(old_secret));
        // Keeps the stored form of the old secret, so a failed read can be shown to have left
        // those very bytes in place.
        const std::string at_rest = qor::test::bytes_of(secret.bytes);
        const std::string input = c.input + after;
        bytes_view rest = view(marker);
        const bytes_view untouched = rest;
        EXPECT_EQ(ber::read_secret(secret, tag::octet_string, view(input), &rest), c.read) << c.what;
        if (c.read) {
            EXPECT_TRUE(qor::test::sealed_with(secret, c.content)) << c.what;
            // The remaining input must begin right behind the element, at the appended null
            // element.
            EXPECT_EQ(rest.data(), view(input).data() + c.input.size()) << c.what;
        } else {
            EXPECT_EQ(qor::test::bytes_of(secret.bytes), at_rest) << c.what;
            EXPECT_TRUE(qor::test::sealed_with(secret, old_secret)) << c.what;
            EXPECT_EQ(rest.data(), untouched.data()) << c.what;
        }
    }

    // A caller holding the buffer open sees the new bytes; its own close seals them.
    qor::protected_bytes secret(qor::protected_bytes::sealed);
    {
        // While this scope is open the buffer can be compared directly with the plain content, as
        // done below.
        const qor::memory_protector::unprotect_scope open(secret);
        ASSERT_TRUE(ber::read_secret(secret, tag::octet_string, view(cases[0].input)));
        EXPECT_EQ(qor::test::bytes_of(secret.bytes), cases[0].content);
        // The read must leave the count where the caller's scope put it. Otherwise the closing
        // brace would not seal the new bytes.
        EXPECT_EQ(secret.protector.access_count(), 1);
    }
    EXPECT_TRUE(qor::test::sealed_with(secret, cases[0].content));
}

TEST(Asn1Readers, BitStrings)
{
    qor::asn1::bit_string value;
    // The first content octet counts the unused bits at the end, here 5; the bits themselves
    // follow in 80.
    EXPECT_TRUE(ber::decode_bit_string(value, view(qor::test::from_hex("0580"))));
    EXPECT_EQ(value.unused_bits, 5u);
    EXPECT_EQ(value.bytes.view(), view(qor::test::from_hex("80")));
    EXPECT_FALSE(ber::decode_bit_string(value, view(qor::test::from_hex("00"))));
    // At most 7 bits of the last octet can be unused, so a count of 8 is refused.
    EXPECT_FALSE(ber::decode_bit_string(value, view(qor::test::from_hex("0800"))));
    // The failed calls must keep the value decoded earlier, which the writer steps below go on to
    // use.
    EXPECT_EQ(value.unused_bits, 5u);

    array<unsigned char> out;
    der::append_bit_string_content(out, value);
    EXPECT_EQ(hex(out), "0580");
    // With a count outside 0 to 7 the writer appends nothing, so `out` still holds the two octets
    // from before.
    value.unused_bits = 8;
    der::append_bit_string_content(out, value);
    EXPECT_EQ(hex(out), "0580");

    value.unused_bits = 3;
    qor::xml::tree node;
    qor::asn1::bit_string_to_xml(value, node);
    // The conversion supplies the attribute and the hex text, while the element name is set by the
    // caller.
    node.name = qor::stable_string(qor::array_const_ref<char>("Bits"));
    const qor::string xml = node.to_string(true);
    EXPECT_EQ(std::string(xml.data(), size_t(xml.size())), "<Bits PaddingBitCount=\"3\">80</Bits>");
}

TEST(Asn1ObjectIdentifier, EncodesAndDecodesTheFirstArcPair)
{
    struct oid_case
    {
        std::vector<uint32_t> arcs;
        // Content octets alone, without identifier and length.
        const char* content;
        const char* text;
    } const cases[] = {
        {{1, 2, 840, 113549}, "2a864886f70d", "1.2.840.113549"},
        {{2, 100, 3}, "813403", "2.100.3"},
        {{2, 100}, "8134", "2.100"},
        {{0, 39}, "27", "0.39"},
        {{1, 39}, "4f", "1.39"},
        {{2, 5, 29, 19}, "551d13", "2.5.29.19"},
        {{1, 2, 840, 10045, 3, 1, 7}, "2a8648ce3d030107", "1.2.840.10045.3.1.7"},
        {{2, 4294967215u}, "8fffffff7f", "2.4294967215"},
    };
    for (const oid_case& c : cases) {
        array<uint32_t> arcs;
        const std::string content = qor::test::from_hex(c.content);
        ASSERT_TRUE(ber::decode_object_identifier(arcs, view(content))) << c.text;
        EXPECT_EQ(std::vector<uint32_t>(arcs.begin(), arcs.end()), c.arcs) << c.text;
        array<unsigned char> out;
        der::append_object_identifier_content(out, arcs);
        EXPECT_EQ(hex(out), c.content);
        qor::string text;
        qor::asn1::append_object_identifier_text(text, arcs);
        EXPECT_EQ(std::string(text.data(), size_t(text.size())), c.text);
    }

    array<unsigned char> element;
    const uint32_t x690[] = {2, 100, 3};
    // This form writes the whole element: identifier 06, length 03, then the content.
    der::append_object_identifier(element, x690);
    EXPECT_EQ(hex(element), "0603813403");

    // The bad inputs are empty content, a last octet that still announces another one, and numbers
    // beyond 32 bits in first and later position. The single 9 must survive them.
    array<uint32_t> arcs = {9};
    for (const char* bad : {"", "2a86", "8fffffffff7f", "2a8648ffffffff7f"})
        EXPECT_FALSE(ber::decode_object_identifier(arcs, view(qor::test::from_hex(bad)))) << bad;
    EXPECT_EQ(arcs.size(), 1);
    array<unsigned char> out;
    // One arc cannot form the first pair, so nothing is written.
    der::append_object_identifier_content(out, qor::array_const_ref<uint32_t>(x690, 1));
    EXPECT_TRUE(out.empty());
}

TEST(Asn1Writer, IdentifiersAndIntegerContents)
{
    // Numbers up to 0x1E fit in the first octet; from 0x1F on the octet ends in 1f and the number
    // follows in groups of 7 bits. 200 = 1 * 128 + 72 becomes 81 48.
    struct identifier_case
    {
        uint32_t identifier;
        const char* octets;
    } const identifiers[] = {
        {0xA0000003, "a3"}, {0x80000002, "82"}, {0x1F, "1f1f"},     {0x1E, "1e"},
        {0x80, "1f8100"},   {0x20000010, "30"}, {0x20000011, "31"}, {0xA0000000 | 200, "bf8148"},
    };
    for (const identifier_case& c : identifiers) {
        array<unsigned char> out;
        der::append_identifier(out, c.identifier);
        EXPECT_EQ(hex(out), c.octets);
        uint32_t back = 0;
        // Reading the octets back shows that reader and writer agree on how the 32-bit identifier
        // is packed.
        EXPECT_TRUE(ber::read_identifier(back, out));
        EXPECT_EQ(back, c.identifier);
    }

    // A number whose top bit is set gets a zero octet in front, or it would read as negative: 0x80
    // becomes 00 80, and the largest value takes five octets.
    struct uint_case
    {
        uint32_t value;
        const char* content;
    } const uints[] = {{0, "00"},      {1, "01"},         {0x7F, "7f"},
                       {0x80, "0080"}, {65536, "010000"}, {0xFFFFFFFF, "00ffffffff"}};
    for (const uint_case& c : uints) {
        array<unsigned char> out;
        der::append_uint_content(out, c.value);
        EXPECT_EQ(hex(out), c.content);
    }

    // The input is a big-endian magnitude of any length. Surplus leading zeros are dropped, but
    // 0080 keeps its zero because 80 has the top bit set, and empty input is written as zero.
    struct unsigned_case
    {
        const char* value;
        const char* content;
    } const unsigneds[] = {{"", "00"},     {"0000", "00"},     {"0080", "0080"},
                           {"80", "0080"}, {"000102", "0102"}, {"7f", "7f"}};
    for (const unsigned_case& c : unsigneds) {
        array<unsigned char> out;
        der::append_unsigned_content(out, view(qor::test::from_hex(c.value)));
        EXPECT_EQ(hex(out), c.content);
    }

    array<unsigned char> out;
    // DER requires ff for true, where BER accepts any non-zero octet.
    der::append_boolean(out, tag::boolean, true);
    der::append_boolean(out, tag::boolean, false);
    EXPECT_EQ(hex(out), "0101ff010100");
}

TEST(Asn1Writer, LengthsMoveTheContent)
{
    struct length_case
    {
        int32_t content;
        const char* octets;
    } const cases[] = {
        {0, "00"},
        {100, "64"},
        {127, "7f"},
        {128, "8180"},
        {200, "81c8"},
        {255, "81ff"},
        {256, "820100"},
        {300, "82012c"},
        {65535, "82ffff"},
        {65536, "83010000"},
        {0x1000000, "8401000000"},
    };
    for (const length_case& c : cases) {
        // A byte in front of the element shows that the length goes in relative to `start`, not to
        // the beginning of the array.
        array<unsigned char> out = {0xEE};
        const int32_t start = der::begin(out, tag::octet_string);
        for (int32_t i = 0; i < c.content; ++i)
            out.push_back(static_cast<unsigned char>(i));
        // Up to 127 the length takes one octet; beyond that a count octet comes first. For 300 it
        // is 82 01 2c, so the content moves up by three places.
        der::insert_length(out, start);
        const std::string header = std::string("ee04") + c.octets;
        // For 300 bytes the header is ee 04 82 01 2c, five octets, and the array holds 305.
        ASSERT_EQ(out.size(), int32_t(header.size() / 2) + c.content) << c.content;
        EXPECT_EQ(qor::test::to_hex(bytes_of(out).substr(0, header.size() / 2)), header);
        if (c.content > 0) {
            // The content counts up from 0 modulo 256, so its first and last bytes show whether it
            // moved without loss: for 300 the last is 299 - 256 = 43.
            EXPECT_EQ(out[int32_t(header.size() / 2)], 0);
            EXPECT_EQ(out[out.size() - 1], static_cast<unsigned char>(c.content - 1));
        }
    }
}

TEST(Asn1Writer, NestedValuesPatchInnermostFirst)
{
    array<unsigned char> out;
    const int32_t outer = der::begin(out, tag::sequence);
    const int32_t first = der::begin(out, tag::integer);
    for (int i = 0; i < 300; ++i)
        out.push_back(0x11);
    // Must come before the next begin: inserting these octets later would move the second element
    // and make its saved start wrong.
    der::insert_length(out, first);
    const int32_t second = der::begin(out, tag::integer);
    der::append_uint_content(out, 5);
    der::insert_length(out, second);
    // The outer length comes last because it counts the inner headers as well: 4 + 300 for the
    // first integer and 3 for the second make 307, or 0x0133.
    der::insert_length(out, outer);
    EXPECT_EQ(qor::test::to_hex(bytes_of(out).substr(0, 8)), "308201330282012c");
    EXPECT_EQ(hex(out).substr(hex(out).size() - 6), "020105");

    bytes_view content;
    ASSERT_TRUE(ber::read_expected(tag::sequence, content, out));
    uint32_t five = 0;
    bytes_view rest;
    // The first integer has 300 content octets, too many for read_uint, so it is skipped as a
    // whole.
    ASSERT_TRUE(ber::skip_optional(tag::integer, content, &rest));
    ASSERT_TRUE(ber::read_uint(five, tag::integer, rest, &rest));
    EXPECT_EQ(five, 5u);
    EXPECT_TRUE(rest.empty());

    array<unsigned char> empty;
    // begin runs while the argument is evaluated, so its identifier is already in the array when
    // insert_length adds the zero length.
    der::insert_length(empty, der::begin(empty, tag::null));
    der::insert_length(empty, der::begin(empty, tag::sequence));
    EXPECT_EQ(hex(empty), "05003000");
}
} // namespace
