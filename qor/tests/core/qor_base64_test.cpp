/*
 * Checks the base64 encoder and decoder against fixed vectors, worked edge cases and Python's
 * base64 module. Small helpers turn std::string into byte views and library strings back into
 * std::string, so that expectations can be plain literals. Append targets mostly start with a
 * marker character, which shows that existing content survives the call. Decode checks pair the
 * bytes produced with the count of characters consumed, because that count tells where the decoder
 * stopped. The last test sends random inputs through both directions and needs a Python
 * interpreter.
 */
#include "core/qor_array.h"
#include "core/qor_base64.h"
#include "core/qor_exception.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "qor_test_child.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::string;
using qor::base64::standard_alphabet;
using qor::base64::url_safe_alphabet;
using qor::test::raw;

// The view borrows the string's storage. A call such as bytes_of("x") works because the temporary
// string lives until the end of the full expression; a view kept longer than its string would
// dangle. A literal passed as a pointer ends at its first NUL, so input with zero bytes has to
// arrive as a std::string of known length.
array_const_ref<unsigned char> bytes_of(const std::string& bytes)
{
    return array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), int32_t(bytes.size()));
}

// Copies by size rather than up to a NUL, so decoded zero bytes take part in the comparison.
std::string text_of(const string& s)
{
    return std::string(s.data(), size_t(s.size()));
}

std::string encoded(const std::string& bytes, int32_t alphabet)
{
    string out;
    qor::base64::append_encoded(out, bytes_of(bytes), alphabet);
    return text_of(out);
}

// RFC 4648, section 10.
const struct
{
    const char* bytes;
    const char* text;
} rfc4648_vectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64Encode, Rfc4648VectorsInBothAlphabetsAndEveryTarget)
{
    for (const auto& v : rfc4648_vectors) {
        for (int32_t alphabet : {standard_alphabet, url_safe_alphabet}) {
            // The marker must still stand in front of the result: the encoder appends and does not
            // replace.
            string narrow("<");
            qor::base64::append_encoded(narrow, bytes_of(v.bytes), alphabet);
            EXPECT_EQ(text_of(narrow), std::string("<") + v.text);

            qor::wstring wide(u"<");
            qor::base64::append_encoded(wide, bytes_of(v.bytes), alphabet);
            // The wide expectation is built from the narrow result, which the check above has
            // already compared with the vector.
            EXPECT_EQ(wide, qor::wstring::from_utf8(text_of(narrow).c_str()));

            qor::array<unsigned char> bytes{'<'};
            qor::base64::append_encoded(bytes, bytes_of(v.bytes), alphabet);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size())), text_of(narrow));

            // Unlike the append targets, this one is replaced: "old" must be gone, so the expected
            // text carries no marker.
            qor::stable_string interned(array_const_ref<char>("old"));
            qor::base64::assign_encoded(interned, bytes_of(v.bytes), alphabet);
            EXPECT_EQ(interned.view(), array_const_ref<char>(v.text));
        }
    }
}

TEST(Base64Encode, TheAlphabetsDifferInTwoSymbols)
{
    // The 16 bits of FB FF split into 111110, 111111 and 1111 padded with two zeros, that is
    // symbols 62, 63 and 60. Only 62 and 63 differ between the alphabets; 60 is '8' in both.
    EXPECT_EQ(encoded("\xFB\xFF", standard_alphabet), "+/8=");
    EXPECT_EQ(encoded("\xFB\xFF", url_safe_alphabet), "-_8=");
    // FB EF BE is 111110 four times, so symbol 62 fills a whole group. The zero byte after it
    // gives "AA==", which would be missing if the literal had been cut at its NUL.
    EXPECT_EQ(encoded(raw("\xFB\xEF\xBE\x00"), url_safe_alphabet), "----AA==");
    string out;
    // An alphabet value on either side of the two known ones throws, and it must do so before
    // anything is appended, as the check for an empty string shows.
    EXPECT_THROW(qor::base64::append_encoded(out, bytes_of("x"), 2), qor::general_exception);
    EXPECT_THROW(qor::base64::append_encoded(out, bytes_of("x"), -1), qor::general_exception);
    EXPECT_TRUE(out.empty());
}

TEST(Base64Encode, WrappedLinesGetTheSeparatorBetweenThem)
{
    const struct
    {
        int32_t n;
        int32_t line;
        const char* separator;
        // Expected length of each output line, separators not counted. 49 bytes encode to 17
        // groups, or 68 characters, hence 64 and 4; 48 bytes fill one line exactly and get no
        // separator after it.
        std::vector<size_t> lines;
    } cases[] = {
        {0, 64, "\n", {}},
        {1, 64, "\n", {4}},
        {48, 64, "\n", {64}},
        {49, 64, "\n", {64, 4}},
        {96, 64, "\r\n", {64, 64}},
        {4, 3, "\n", {3, 3, 2}}, // a break in the middle of a group
        {3, 1, "", {4}},
        {3, 1, "--", {1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        const std::string bytes(size_t(c.n), '\x5A');
        string out("<");
        qor::base64::append_encoded_wrapped(out, bytes_of(bytes), c.line, c.separator, standard_alphabet);
        std::string expected = "<";
        // The expectation is cut out of the unwrapped encoding, so this test checks only where the
        // breaks fall and relies on the other tests for the symbols.
        const std::string plain = encoded(bytes, standard_alphabet);
        size_t at = 0;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            if (i > 0)
                expected += c.separator;
            expected += plain.substr(at, c.lines[i]);
            at += c.lines[i];
        }
        EXPECT_EQ(text_of(out), expected) << c.n << " bytes in lines of " << c.line;
    }
    string out;
    // A line length of zero could never make progress and is refused with an exception.
    EXPECT_THROW(qor::base64::append_encoded_wrapped(out, bytes_of("abc"), 0, "\n", standard_alphabet),
                 qor::general_exception);
}

TEST(Base64Decode, StopsAtTheFirstCharacterOutOfPlace)
{
    const struct
    {
        const char* text;
        int32_t alphabet;
        std::string bytes;
        // Characters accepted, counting whitespace and padding: " Z g = = " counts all 9. In "
        // Zm9v Z " the count is 6, because the space after the full group is taken but the lone Z
        // is not. An unfinished group at the end of the text still yields its bytes ("Zg" gives
        // "f"), while the same group before a stray character is dropped whole ("Zm9vZm!" stops at
        // 4). Left-over bits need not be zero: "//" gives FF.
        int32_t consumed;
    } cases[] = {
        {"", standard_alphabet, "", 0},
        {"   ", standard_alphabet, "", 3},
        {"Zg", standard_alphabet, "f", 2},
        {"Zg==", standard_alphabet, "f", 4},
        {"Zg=", standard_alphabet, "f", 3},
        {"Zg=x", standard_alphabet, "f", 3},
        {"Zg==Zg==", standard_alphabet, "f", 4}, // nothing after the padding is read
        {" Z g = = ", standard_alphabet, "f", 9},
        {"Zm8", standard_alphabet, "fo", 3},
        {"Zm8=", standard_alphabet, "fo", 4},
        {"Zm8= ", standard_alphabet, "fo", 5},
        {"Zm9v", standard_alphabet, "foo", 4},
        {"Zm9v\r\n\tZm9v", standard_alphabet, "foofoo", 11},
        {"Zm9v!", standard_alphabet, "foo", 4},
        {"Zm9vZ!", standard_alphabet, "foo", 4},
        {"Zm9vZm!", standard_alphabet, "foo", 4},
        {"Zm9vZm8!", standard_alphabet, "foo", 4},
        {"Zm!v", standard_alphabet, "", 0},
        // A lone final symbol gives nothing and is not counted.
        {"Z", standard_alphabet, "", 0},
        {"Zm9vY", standard_alphabet, "foo", 4},
        {"Zm9vZ", standard_alphabet, "foo", 4},
        {" Zm9v Z ", standard_alphabet, "foo", 6},
        {"Z===", standard_alphabet, "", 0},
        {"====", standard_alphabet, "", 0},
        {"Zm9v\xC3\xA9", standard_alphabet, "foo", 4},
        {"-_8=", standard_alphabet, "", 0},
        {"-_8=", url_safe_alphabet, "\xFB\xFF", 4},
        {"+/8=", url_safe_alphabet, "", 0},
        {"//", standard_alphabet, "\xFF", 2},
        {"AAAA", standard_alphabet, raw("\0\0\0"), 4},
    };
    for (const auto& c : cases) {
        string narrow("<");
        EXPECT_EQ(qor::base64::append_decoded(narrow, c.text, c.alphabet), c.consumed) << c.text;
        EXPECT_EQ(text_of(narrow), "<" + c.bytes) << c.text;

        qor::array<unsigned char> bytes{'<'};
        EXPECT_EQ(qor::base64::append_decoded(bytes, c.text, c.alphabet), c.consumed) << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size())), "<" + c.bytes);
    }
    // The view's length bounds the decoder: a NUL inside the view is a stray character.
    string out;
    // Six of the eight characters are in view, so the decoder sees "Zm9vZm": one full group and a
    // two-symbol tail, which give "foo" and "f".
    EXPECT_EQ(qor::base64::append_decoded(out, array_const_ref<char>("Zm9vZm9v", 6), standard_alphabet), 6);
    EXPECT_EQ(text_of(out), "foof");
    EXPECT_EQ(qor::base64::append_decoded(out, array_const_ref<char>("Zm9v\0Zm9v", 9), standard_alphabet), 4);
}

TEST(Base64Decode, Rfc4648VectorsDecodeWhole)
{
    for (const auto& v : rfc4648_vectors) {
        qor::array<unsigned char> bytes;
        const array_const_ref<char> text(v.text);
        // A count equal to the text's size proves that the padding was consumed too, not just the
        // symbols.
        EXPECT_EQ(qor::base64::append_decoded(bytes, text, standard_alphabet), text.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size())), v.bytes);
    }
}

// Prints two hex fields for each input line, the standard alphabet first and the URL-safe one
// second; the test below indexes them in that order. The colon keeps a field present when the
// input, and so its encoding, is empty.
constexpr const char* python_script = R"(import base64, sys
for line in open(sys.argv[1]):
    data = bytes.fromhex(line.strip())
    print(':' + base64.b64encode(data).hex(), ':' + base64.urlsafe_b64encode(data).hex())
)";

TEST(Base64Differential, MatchesPythonAndDecodesItsOutputBack)
{
    // The fixed seed makes the inputs the same on each run, so a failure can be repeated.
    std::mt19937 random(4648);
    std::vector<std::string> inputs;
    for (int i = 0; i < 300; ++i) {
        // Lengths run from 0 to 99 and so cover the empty input and all three remainders modulo 3,
        // which decide the padding.
        std::string bytes(random() % 100, '\0');
        for (char& b : bytes)
            b = char(random());
        inputs.push_back(bytes);
    }
    const auto expected = qor::test::run_python_over(python_script, inputs);
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(expected[i].size(), 2u);
        for (int32_t alphabet : {standard_alphabet, url_safe_alphabet}) {
            // The alphabet's numeric value picks the column, so standard_alphabet has to be 0 and
            // url_safe_alphabet 1. Reordering either the constants or the script's output would
            // break this.
            const std::string theirs = qor::test::from_hex(expected[i][size_t(alphabet)]);
            ASSERT_EQ(encoded(inputs[i], alphabet), theirs);
            string back;
            ASSERT_EQ(qor::base64::append_decoded(back, theirs.c_str(), alphabet), int32_t(theirs.size()));
            ASSERT_EQ(text_of(back), inputs[i]);
        }
    }
}
} // namespace
