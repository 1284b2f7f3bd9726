/*
 * Tests the UTF-8 encoder and decoder, and the string operations that append a code point, cut a
 * text to a byte limit and sanitize it in place. The codec takes more than Unicode allows,
 * surrogates and values up to 0x1FFFFF included, but refuses overlong forms. A failed decode
 * returns 0 and leaves its output alone, which the walk helper uses to read a bad byte as U+FFFD.
 * Tables hold the chosen edge cases, and two loops over large input ranges tie encoding and
 * decoding together.
 */
#include "core/qor_string.h"
#include "core/qor_utf8.h"
#include "qor_test_child.h"
#include "qor_test_support.h"
#include "text/qor_unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::string;

array_const_ref<char> chars(const std::string& bytes)
{
    return array_const_ref<char>(bytes.data(), int32_t(bytes.size()));
}

// Takes exactly count bytes, so a value that cannot be encoded gives an empty string.
std::string encoded_bytes(uint32_t c)
{
    const qor::utf8::encoded_char e = qor::utf8::encode(c);
    return std::string(reinterpret_cast<const char*>(e.bytes), e.count);
}

// The cases stand where the length changes: 0x7F takes one byte and 0x80 two, 0x7FF two and 0x800
// three, 0xFFFF three and 0x10000 four. Four bytes carry 21 bits, which makes 0x1FFFFF the last
// value.
TEST(Utf8Encode, WritesOneToFourBytesUpTo0x1FFFFF)
{
    const struct
    {
        uint32_t code_point;
        std::string bytes;
    } cases[] = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xD800, "\xED\xA0\x80"},
        {0xDFFF, "\xED\xBF\xBF"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, "\xF4\x90\x80\x80"},
        {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
        {0x200000, ""},
        {0xFFFFFFFF, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encoded_bytes(c.code_point), c.bytes) << std::hex << c.code_point;
}

// The length is that of the first sequence, so C3 A9 followed by z gives 2. An overlong form
// spends more bytes than the value needs: C1 BF holds 1 and 0x3F, which is 0x7F and fits in one
// byte. sequence_length has to agree with decode on each row, failures included.
TEST(Utf8Decode, AcceptsShortestFormsAndRejectsTheRest)
{
    const struct
    {
        std::string bytes;
        int32_t length;
        uint32_t code_point;
    } cases[] = {
        {"", 0, 0},
        {"A", 1, 0x41},
        {std::string(1, '\0'), 1, 0},
        {"\xC2\x80", 2, 0x80},
        {"\xC3\xA9z", 2, 0xE9},
        {"\xE2\x82\xAC", 3, 0x20AC},
        {"\xED\xA0\x80", 3, 0xD800},
        {"\xF0\x9F\x98\x80", 4, 0x1F600},
        {"\xF4\x90\x80\x80", 4, 0x110000},
        {"\xF7\xBF\xBF\xBF", 4, 0x1FFFFF},
        {"\xC0\x80", 0, 0},             // overlong NUL
        {"\xC1\xBF", 0, 0},             // overlong U+007F
        {"\xE0\x80\x80", 0, 0},         // overlong three bytes
        {"\xE0\x9F\xBF", 0, 0},         // overlong U+07FF
        {"\xF0\x8F\xBF\xBF", 0, 0},     // overlong U+FFFF
        {"\xE2\x82", 0, 0},             // cut short
        {"\xF0\x9F\x98", 0, 0},         // cut short
        {"\xC3", 0, 0},                 // lead byte alone
        {"\x80", 0, 0},                 // continuation first
        {"\xBF\x80", 0, 0},             // continuation first
        {"\xC3\x28", 0, 0},             // not a continuation
        {"\xE2\x28\xAC", 0, 0},         // not a continuation in the middle
        {"\xF0\x9F\x98\xC0", 0, 0},     // not a continuation at the end
        {"\xF8\x88\x80\x80\x80", 0, 0}, // five-byte lead
        {"\xFF", 0, 0},
        {"\xFE", 0, 0},
    };
    for (const auto& c : cases) {
        // Lies above 0x1FFFFF, so no decode can produce it and an unwanted write would show.
        uint32_t code_point = 0xABCDEF;
        EXPECT_EQ(qor::utf8::decode(code_point, chars(c.bytes)), c.length) << qor::test::to_hex(c.bytes);
        EXPECT_EQ(code_point, c.length ? c.code_point : 0xABCDEF) << qor::test::to_hex(c.bytes);
        EXPECT_EQ(qor::utf8::sequence_length(chars(c.bytes)), c.length) << qor::test::to_hex(c.bytes);
    }
}

TEST(Utf8Decode, NeverReadsPastTheViewsLength)
{
    const std::string bytes = "\xE2\x82\xAC";
    // The bytes after n complete a valid sequence, so a decoder that looked beyond the view would
    // return 3 and not 0.
    for (int32_t n = 0; n < 3; ++n) {
        uint32_t code_point = 7;
        EXPECT_EQ(qor::utf8::decode(code_point, array_const_ref<char>(bytes.data(), n)), 0) << n;
        EXPECT_EQ(code_point, 7u);
    }
}

TEST(Utf8Codec, EveryEncodableValueDecodesBackWithItsLength)
{
    // Covers all 2097152 values. The ASSERT forms end the test at the first mismatch, where EXPECT
    // could print a message for each value.
    for (uint32_t c = 0; c < 0x200000; ++c) {
        const qor::utf8::encoded_char e = qor::utf8::encode(c);
        ASSERT_EQ(e.count, c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4) << c;
        uint32_t back = 0xFFFFFFFF;
        ASSERT_EQ(qor::utf8::decode(back, array_const_ref<char>(reinterpret_cast<const char*>(e.bytes), e.count)),
                  e.count)
            << c;
        ASSERT_EQ(back, c);
    }
}

TEST(Utf8Codec, EveryTwoAndThreeByteInputAgreesWithTheRules)
{
    // The decoder accepts exactly the shortest forms: re-encoding what it reads gives the same bytes.
    for (uint32_t b0 = 0; b0 < 256; ++b0) {
        for (uint32_t b1 = 0; b1 < 256; ++b1) {
            // The third byte is sampled: 80 and BF are the ends of the continuation range, and 00,
            // 41, C0 and FF lie outside it. That makes 256 * 256 * 8 = 524288 inputs.
            for (uint32_t b2 : {0x00u, 0x41u, 0x80u, 0x9Fu, 0xA0u, 0xBFu, 0xC0u, 0xFFu}) {
                const char bytes[3] = {char(b0), char(b1), char(b2)};
                uint32_t c = 0;
                const int32_t length = qor::utf8::decode(c, array_const_ref<char>(bytes, 3));
                // Refused inputs are passed over; the round trip in the test above shows that no
                // shortest form is among them.
                if (length == 0)
                    continue;
                ASSERT_EQ(encoded_bytes(c), std::string(bytes, size_t(length))) << b0 << " " << b1 << " " << b2;
            }
        }
    }
}

// Walks the text with the callers' convention: a failed decode reads as U+FFFD and passes one byte.
std::vector<uint32_t> walk(const std::string& bytes)
{
    std::vector<uint32_t> code_points;
    array_const_ref<char> rest = chars(bytes);
    while (!rest.empty()) {
        // Set before the decode, because a failure leaves c as it is and the replacement is then
        // what gets stored.
        uint32_t c = qor::unicode::replacement_character;
        const int32_t length = qor::utf8::decode(c, rest);
        code_points.push_back(c);
        // A failed decode must still move on by one byte, or the loop would never end.
        rest = rest.slice(length == 0 ? 1 : length);
    }
    return code_points;
}

TEST(Utf8Decode, AMalformedByteReadsAsOneReplacement)
{
    // The literal is split because a hex escape takes in every hex digit that follows, and B is
    // one.
    EXPECT_EQ(walk("A\xFF"
                   "B"),
              (std::vector<uint32_t>{0x41, 0xFFFD, 0x42}));
    // The lead byte fails because A is no continuation, then 9F and 98 fail in turn as
    // continuations without a lead.
    EXPECT_EQ(walk("\xF0\x9F\x98"
                   "A"),
              (std::vector<uint32_t>{0xFFFD, 0xFFFD, 0xFFFD, 0x41}));
    EXPECT_EQ(walk("\xE2\x82\xAC\xE2\x82"), (std::vector<uint32_t>{0x20AC, 0xFFFD, 0xFFFD}));
}

// The result tells whether the value itself was written; false means that U+FFFD, the bytes EF BF
// BD, went in instead. 0x110000 gives true, since the limit is the encoder's and not Unicode's.
TEST(Utf8AppendCodePoint, WritesUFFFDForWhatCannotBeEncoded)
{
    string out("x");
    EXPECT_TRUE(qor::utf8::append_code_point(out, 0x20AC));
    EXPECT_TRUE(qor::utf8::append_code_point(out, 0x110000));
    EXPECT_FALSE(qor::utf8::append_code_point(out, 0x200000));
    EXPECT_FALSE(qor::utf8::append_code_point(out, 0xFFFFFFFF));
    EXPECT_EQ(array_const_ref<char>(out), chars("x\xE2\x82\xAC\xF4\x90\x80\x80\xEF\xBF\xBD\xEF\xBF\xBD"));
}

// The sequences end at offsets 1, 3, 6 and 10, and the result is the largest of these within the
// limit, or 0. A limit of 5 falls inside U+4E2D and gives 3.
TEST(Utf8PrefixLength, CutsBeforeTheSequenceThatWouldNotFit)
{
    // "a", then U+00E9 (2 bytes), U+4E2D (3 bytes) and U+1F600 (4 bytes).
    const std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
    const struct
    {
        int32_t limit;
        int32_t length;
    } cases[] = {{-3, 0}, {0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {9, 6}, {10, 10}, {99, 10}};
    for (const auto& c : cases)
        EXPECT_EQ(qor::utf8::prefix_length(chars(text), c.limit), c.length) << c.limit;
    // Bytes that continue no sequence at the start are no boundary either.
    EXPECT_EQ(qor::utf8::prefix_length(chars("\x80\x80\x80x"), 2), 0);
}

// The marks removed are U+200E, U+200F and U+202A to U+202E, that is E2 80 8E, 8F and AA to AE. A
// zero byte is ordinary text and stays.
TEST(Utf8Sanitize, DropsMalformedBytesAndDirectionalMarksInPlace)
{
    const struct
    {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"+49 (30) 1234", "+49 (30) 1234"},
        {"\x41\xE2\x80\x8F\x42\xFF\x43\xE2\x80\xAE\x44", "ABCD"},
        {"\xE2\x80\x8E"
         "1\xE2\x80\xAA"
         "2\xE2\x80\xAB"
         "3\xE2\x80\xAC"
         "4\xE2\x80\xAD",
         "1234"},
        // The isolates, the zero-width space and U+202F stay.
        {"\xE2\x81\xA6", "\xE2\x81\xA6"},
        {"\xE2\x81\xA9\xE2\x80\x8B\xE2\x80\xAF", "\xE2\x81\xA9\xE2\x80\x8B\xE2\x80\xAF"},
        // A cut mark is malformed bytes, each dropped; a surrogate value is a sequence and stays.
        {"1\xE2\x80", "1"},
        {"\xED\xA0\x80", "\xED\xA0\x80"},
        {"\xC0\x80\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        string text(chars(c.in));
        // Removal can only shorten the text, so the same buffer has to serve before and after.
        const char* storage = text.data();
        string& result = qor::utf8::sanitize(text);
        EXPECT_EQ(&result, &text);
        EXPECT_EQ(array_const_ref<char>(text), chars(c.out)) << qor::test::to_hex(c.in);
        EXPECT_EQ(text.data(), storage);
        // The terminator has to move down to the new end.
        EXPECT_EQ(text.data()[text.size()], '\0');
    }
}
} // namespace
