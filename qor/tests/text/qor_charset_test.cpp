/*
 * Tests the lookup of character encodings by name and the conversion between them. Hand-written
 * tables settle the single cases: which names are known, which input fails to decode, what a
 * target refuses, and how far the returned count goes up. Two randomised tests then compare whole
 * conversions with Python, sending the inputs to a script and reading back a row of expected hex
 * for each. The table of conversions and the random tests go through convert, which starts from an
 * empty string; the tests of appending and of unsupported kinds call append_converted directly to
 * see what becomes of text already there.
 */
#include "core/qor_string.h"
#include "core/qor_utf8.h"
#include "qor_test_child.h"
#include "qor_test_support.h"
#include "text/qor_charset.h"
#include "text/qor_unicode.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::string;
using qor::charset::kind;
using qor::test::raw;
using qor::test::to_hex;

constexpr uint32_t fffd = qor::unicode::replacement_character;

// The view borrows the string's bytes. A temporary, as in bytes_of("xyz"), lives until the end of
// the full expression, which covers the call it is passed to.
array_const_ref<unsigned char> bytes_of(const std::string& bytes)
{
    return array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), int32_t(bytes.size()));
}

// Taking the size keeps zero bytes, which are common in UTF-16 and UTF-32 output.
std::string text_of(const string& s)
{
    return std::string(s.data(), size_t(s.size()));
}

struct converted
{
    std::string bytes;
    // Malformed source units plus code points the target refused, so a single input byte can add
    // two.
    int32_t count;
};

// Starts from an empty target, so the returned bytes are exactly what the conversion appended.
converted convert(kind target, const std::string& input, kind source, uint32_t replacement = fffd)
{
    string out;
    const int32_t count = qor::charset::append_converted(out, target, bytes_of(input), source, replacement);
    return {text_of(out), count};
}

// The empty name is known and stands for kind::none, so success has to be read from the returned
// bool and not from the kind. Names must match in full: blanks around them or a missing hyphen
// make them unknown, and "utf-16" without a byte order is refused here.
TEST(CharsetNames, LookUpIgnoresAsciiCaseOnly)
{
    const struct
    {
        const char* name;
        bool found;
        kind k;
    } cases[] = {
        {"", true, kind::none},
        {"utf-8", true, kind::utf_8},
        {"UTF-8", true, kind::utf_8},
        {"Utf-16BE", true, kind::utf_16be},
        {"utf-16le", true, kind::utf_16le},
        {"UTF-32BE", true, kind::utf_32be},
        {"utf-32le", true, kind::utf_32le},
        {"WINDOWS-1250", true, kind::windows_1250},
        {"WINDOWS-1252", true, kind::windows_1252},
        {"ISO-8859-1", true, kind::iso_8859_1},
        {"iso-8859-2", true, kind::iso_8859_2},
        {"IBM850", true, kind::ibm850},
        {"ibm852", true, kind::ibm852},
        {"GSM0338", true, kind::gsm0338},
        {"latin1", false, kind::none},
        {"iso8859-1", false, kind::none},
        {"utf8", false, kind::none},
        {" utf-8", false, kind::none},
        {"utf-8 ", false, kind::none},
        {"utf-16", false, kind::none},
        {"utf-32", false, kind::none},
        {"!!!", false, kind::none},
    };
    for (const auto& c : cases) {
        // A failed lookup must leave the kind as it was, so it starts with a value that the
        // failing rows would not produce.
        kind k = kind::ibm852;
        EXPECT_EQ(qor::charset::from_name(k, c.name), c.found) << c.name;
        EXPECT_EQ(k, c.found ? c.k : kind::ibm852) << c.name;
    }
    // Only ASCII letters fold: a dotless or Kelvin-sign look-alike does not match.
    kind k = kind::none;
    EXPECT_FALSE(qor::charset::from_name(k, "\xC4\xB1so-8859-1"));
    // The length 6 makes the NUL part of the name, which then no longer equals "utf-8".
    EXPECT_FALSE(qor::charset::from_name(k, array_const_ref<char>("utf-8\0", 6)));
}

// Only the bare names "utf-16" and "utf-32" look at the data. FF FE selects little endian for
// UTF-16, and FF FE 00 00 does for UTF-32; a missing, cut or different mark gives big endian. A
// name that already states its encoding ignores the data, even if a mark is there.
TEST(CharsetNames, Utf16AndUtf32TakeTheirOrderFromTheData)
{
    const struct
    {
        const char* name;
        // Literals with zero bytes go through raw, because a std::string made from a plain literal
        // stops at the first NUL.
        std::string data;
        bool found;
        kind k;
    } cases[] = {
        {"UTF-16", raw("\xFF\xFE\x41\x00"), true, kind::utf_16le},
        {"utf-16", raw("\xFE\xFF\x00\x41"), true, kind::utf_16be},
        {"utf-16", raw("\x00\x41"), true, kind::utf_16be},
        {"utf-16", "\xFF", true, kind::utf_16be},
        {"utf-16", "", true, kind::utf_16be},
        {"utf-32", raw("\xFF\xFE\x00\x00"), true, kind::utf_32le},
        {"UTF-32", "\xFF\xFE", true, kind::utf_32be},
        {"utf-32", raw("\xFF\xFE\x00\x01"), true, kind::utf_32be},
        {"utf-8", "\xFF\xFE", true, kind::utf_8},
        {"Windows-1252", "", true, kind::windows_1252},
        {"", "\xFF\xFE", true, kind::none},
        {"utf16", "\xFF\xFE", false, kind::none},
    };
    for (const auto& c : cases) {
        kind k = kind::gsm0338;
        EXPECT_EQ(qor::charset::from_name_and_data(k, c.name, bytes_of(c.data)), c.found) << c.name;
        EXPECT_EQ(k, c.found ? c.k : kind::gsm0338) << c.name << " " << to_hex(c.data);
    }
    // The mark stays in the data and converts to U+FEFF.
    EXPECT_EQ(convert(kind::utf_8, raw("\xFF\xFE\x41\x00"), kind::utf_16le).bytes, "\xEF\xBB\xBF\x41");
}

TEST(CharsetNames, NameOfEveryKindAndOfValuesOutsideThem)
{
    // The position in this table is the numeric value of the kind, from none at 0 to gsm0338 at
    // 12. A new or moved kind has to change the table, the 13 in the loop and the other tests that
    // cast numbers to kind.
    const char* const names[] = {"",         "utf-8",        "utf-16be",     "utf-16le",   "utf-32be",
                                 "utf-32le", "windows-1250", "windows-1252", "iso-8859-1", "iso-8859-2",
                                 "ibm850",   "ibm852",       "gsm0338"};
    for (int32_t i = 0; i < 13; ++i) {
        EXPECT_EQ(qor::charset::name(kind(i)), array_const_ref<char>(names[i]));
        kind back = kind::none;
        ASSERT_TRUE(qor::charset::from_name(back, qor::charset::name(kind(i))));
        EXPECT_EQ(back, kind(i));
    }
    // 13 is the first value past the end. The negative values catch a range check that tests the
    // upper bound alone.
    for (int32_t outside : {13, 14, -1, INT_MIN, INT_MAX})
        EXPECT_EQ(qor::charset::name(kind(outside)), array_const_ref<char>("!!!")) << outside;
}

// A failure can happen on either side. In A FF B the FF does not decode, which counts one and puts
// U+FFFD in its place; UTF-16 can hold that, so the count stays 1, but windows-1252 cannot, so it
// writes a question mark and the count becomes 2. The limits differ by target as well: UTF-16
// refuses values above U+10FFFF, UTF-8 refuses 0x200000, and UTF-32 takes any 32-bit value.
TEST(CharsetConvert, ReplacesAndCountsEachFailureAndRefusal)
{
    const struct
    {
        const char* what;
        kind source;
        std::string input;
        kind target;
        // Used for units that fail to decode, and itself subject to the target's limits: with
        // 0x200000 into UTF-8 the byte 80 counts once, the refused replacement counts again, and
        // U+FFFD is written instead.
        uint32_t replacement;
        std::string output;
        // Dropping a combining mark or turning a stray GSM escape into a space does not count, so
        // 0 does not mean that the text can be converted back unchanged.
        int32_t count;
    } cases[] = {
        {"malformed UTF-8 to UTF-16LE", kind::utf_8,
         "A\xFF"
         "B",
         kind::utf_16le, fffd,
         std::string("A\0\xFD\xFF"
                     "B\0",
                     6),
         1},
        {"malformed UTF-8 to windows-1252 counts twice", kind::utf_8,
         "A\xFF"
         "B",
         kind::windows_1252, fffd, "A?B", 2},
        {"a cut sequence at the end", kind::utf_8, "ab\xC3", kind::utf_8, fffd, "ab\xEF\xBF\xBD", 1},
        {"UTF-8 to itself is not a copy", kind::utf_8, "\xC0\x80", kind::utf_8, fffd, "\xEF\xBF\xBD\xEF\xBF\xBD", 2},
        {"surrogate values pass to UTF-16", kind::utf_8, "\xED\xA0\x80", kind::utf_16be, fffd, raw("\xD8\x00"), 0},
        {"above U+10FFFF is refused by UTF-16", kind::utf_8, "\xF4\x90\x80\x80", kind::utf_16le, fffd, "\xFD\xFF", 1},
        {"up to 0x1FFFFF passes to UTF-32", kind::utf_8, "\xF7\xBF\xBF\xBF", kind::utf_32be, fffd,
         raw("\x00\x1F\xFF\xFF"), 0},
        {"UTF-32 above U+10FFFF to UTF-16BE", kind::utf_32be, raw("\x00\x11\x00\x00"), kind::utf_16be, fffd, "\xFF\xFD",
         1},
        {"UTF-32 at 0x200000 is refused by UTF-8", kind::utf_32be, raw("\x00\x20\x00\x00"), kind::utf_8, fffd,
         "\xEF\xBF\xBD", 1},
        {"UTF-32 to UTF-32 is never refused", kind::utf_32le, "\xFF\xFF\xFF\xFF", kind::utf_32be, fffd,
         "\xFF\xFF\xFF\xFF", 0},
        {"a UTF-32 tail of three bytes", kind::utf_32le, raw("A\0\0\0\1\2\3"), kind::utf_8, fffd, "A\xEF\xBF\xBD", 1},
        {"a high surrogate without its partner", kind::utf_16be, raw("\xD8\x00\x00\x41"), kind::utf_8, fffd,
         "\xEF\xBF\xBD"
         "A",
         1},
        {"a low surrogate alone is a code point", kind::utf_16le, raw("\x00\xDC"), kind::utf_8, fffd, "\xED\xB0\x80",
         0},
        {"an odd last UTF-16 byte", kind::utf_16le, raw("A\0B"), kind::utf_8, fffd, "A\xEF\xBF\xBD", 1},
        {"the replacement is the caller's", kind::utf_8,
         "a\x80"
         "b",
         kind::utf_8, '?', "a?b", 1},
        {"a replacement UTF-8 cannot hold is refused too", kind::utf_8, "\x80", kind::utf_8, 0x200000, "\xEF\xBF\xBD",
         2},
        {"a replacement UTF-32 takes raw", kind::utf_16le, "\x41", kind::utf_32le, 0x12345678, "\x78\x56\x34\x12", 1},
        {"e acute to GSM", kind::utf_8, "\xC3\xA9", kind::gsm0338, fffd, "\x05", 0},
        {"n acute to GSM", kind::utf_8, "\xC5\x84", kind::gsm0338, fffd, "\x6E", 0},
        {"a CJK character to GSM", kind::utf_8, "\xE4\xB8\xAD", kind::gsm0338, fffd, "?", 1},
        {"a combining mark is dropped, not counted", kind::utf_8, "e\xCC\x81", kind::gsm0338, fffd, "e", 0},
        {"GSM escapes", kind::gsm0338, "\x1B\x65\x1B\x28", kind::utf_8, fffd, "\xE2\x82\xAC{", 0},
        {"a GSM byte above 0x7F", kind::gsm0338, "A\x80", kind::utf_16be, fffd, raw("\0A\xFF\xFD"), 1},
        {"a stray GSM escape to GSM becomes a space", kind::gsm0338, "\x1B\x41", kind::gsm0338, fffd, " A", 0},
        {"single-byte sources never fail", kind::windows_1252, "\x80\x81\xFF", kind::utf_8, fffd,
         "\xE2\x82\xAC\xC2\x81\xC3\xBF", 0},
        {"single-byte to single-byte", kind::iso_8859_2, "\xA1", kind::windows_1250, fffd, "\xA5", 0},
        {"unmappable into a code page", kind::utf_8, "\xC4\x80", kind::iso_8859_1, fffd, "?", 1},
        {"single-byte to UTF-32 is raw", kind::ibm850, "\xD5", kind::utf_32le, fffd, raw("\x31\x01\0\0"), 0},
    };
    for (const auto& c : cases) {
        const converted result = convert(c.target, c.input, c.source, c.replacement);
        // Compared as hex so that a mismatch stays readable when the output has zeros or control
        // bytes.
        EXPECT_EQ(to_hex(result.bytes), to_hex(c.output)) << c.what;
        EXPECT_EQ(result.count, c.count) << c.what;
    }
}

// INT_MAX sets an unsupported kind apart from a real count of replacements.
TEST(CharsetConvert, UnsupportedKindsReturnIntMaxAndAppendNothing)
{
    // kind::none can be looked up by name but cannot be converted from or to.
    const kind outside[] = {kind::none, kind(13), kind(-1), kind(INT_MAX)};
    for (kind bad : outside) {
        for (kind good : {kind::utf_8, kind::windows_1252, kind::gsm0338}) {
            string out("ab");
            EXPECT_EQ(qor::charset::append_converted(out, bad, bytes_of("xyz"), good, fffd), INT_MAX);
            EXPECT_EQ(qor::charset::append_converted(out, good, bytes_of("xyz"), bad, fffd), INT_MAX);
            // Empty input does not hide the error: the kinds are checked even when there is
            // nothing to convert.
            EXPECT_EQ(qor::charset::append_converted(out, bad, bytes_of(""), good, fffd), INT_MAX);
            EXPECT_EQ(text_of(out), "ab");
        }
    }
}

TEST(CharsetConvert, AppendsAfterWhatTheTargetHolds)
{
    // Covers all 144 pairs of supported kinds. Empty input adds nothing, so no target writes a
    // byte-order mark of its own.
    for (int32_t s = 1; s <= 12; ++s) {
        for (int32_t t = 1; t <= 12; ++t) {
            string out("ab");
            EXPECT_EQ(qor::charset::append_converted(out, kind(t), bytes_of(""), kind(s), fffd), 0);
            EXPECT_EQ(text_of(out), "ab");
        }
    }
    string out("ab");
    // The existing bytes are neither read nor converted: "ab" stays as two bytes and "cd" follows
    // as 00 63 00 64.
    EXPECT_EQ(qor::charset::append_converted(out, kind::utf_16be, array_const_ref<char>("cd"), kind::utf_8, fffd), 0);
    EXPECT_EQ(text_of(out), raw("ab\0c\0d"));

    // Input that views the target itself is read before the target grows.
    const struct
    {
        std::string text;
        kind source;
        kind target;
        std::string appended;
    } into_itself[] = {
        {std::string(100, 'x'), kind::utf_8, kind::utf_32le,
         [] {
             std::string s;
             for (int i = 0; i < 100; ++i)
                 s += raw("x\0\0\0");
             return s;
         }()},
        {"\xC3\xA9t\xC3\xA9", kind::utf_8, kind::utf_16be, raw("\0\xE9\0t\0\xE9")},
        {"abc", kind::iso_8859_1, kind::utf_8, "abc"},
    };
    for (const auto& c : into_itself) {
        string self(array_const_ref<char>(c.text.data(), int32_t(c.text.size())));
        EXPECT_EQ(qor::charset::append_converted(self, c.target, array_const_ref<char>(self), c.source, fffd), 0);
        // The original text has to be intact in front of the appended part.
        EXPECT_EQ(text_of(self), c.text + c.appended);
    }
}

// Text made of scalar values from every UTF-8 length, as UTF-32LE.
std::vector<std::string> well_formed_texts(std::mt19937& random, int count)
{
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        std::string text;
        // From 0 to 39 code points, so empty texts occur too.
        const int length = int(random() % 40);
        for (int j = 0; j < length; ++j) {
            uint32_t c;
            switch (random() % 4) {
            case 0:
                c = random() % 0x80;
                break;
            case 1:
                // Gives 0x80 to 0x7FF, the two-byte range.
                c = uint32_t(0x80 + random() % 0x780);
                break;
            case 2:
                // Gives 0x800 to 0xFFFF and draws again on a surrogate, which Python's strict
                // UTF-32 decoder would reject.
                do
                    c = uint32_t(0x800 + random() % 0xF800);
                while (c >= 0xD800 && c <= 0xDFFF);
                break;
            default:
                // Gives 0x10000 to 0x10FFFF, the four-byte range up to the last code point.
                c = 0x10000 + random() % 0x100000;
                break;
            }
            // Lowest byte first, as the script decodes utf-32-le.
            for (int b = 0; b < 4; ++b)
                text.push_back(char(c >> (8 * b)));
        }
        texts.push_back(text);
    }
    return texts;
}

// The codec names state their byte order, so Python adds no mark. The colon keeps each field from
// being empty when the text is empty. The order of the names has to match the kinds array in the
// test below.
constexpr const char* well_formed_script = R"(import sys
for line in open(sys.argv[1]):
    text = bytes.fromhex(line.strip()).decode('utf-32-le')
    print(' '.join(':' + text.encode(name).hex()
                   for name in ('utf-8', 'utf-16-be', 'utf-16-le', 'utf-32-be', 'utf-32-le')))
)";

TEST(CharsetDifferential, WellFormedTextMatchesPythonBetweenAllUnicodeForms)
{
    // The standard fixes the output of mt19937 for a given seed, and the generator reduces it with
    // % instead of a library distribution, so the same texts come up on each run.
    std::mt19937 random(20240611);
    const std::vector<std::string> texts = well_formed_texts(random, 300);
    const auto expected = qor::test::run_python_over(well_formed_script, texts);
    const kind kinds[] = {kind::utf_8, kind::utf_16be, kind::utf_16le, kind::utf_32be, kind::utf_32le};
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(expected[i].size(), 5u);
        for (int s = 0; s < 5; ++s) {
            // The source bytes come from Python too, so an error in one of our encoders cannot
            // cancel out an error in the matching decoder.
            const std::string source = qor::test::from_hex(expected[i][size_t(s)]);
            for (int t = 0; t < 5; ++t) {
                const converted result = convert(kinds[t], source, kinds[s]);
                ASSERT_EQ(to_hex(result.bytes), to_hex(qor::test::from_hex(expected[i][size_t(t)])))
                    << qor::charset::name(kinds[s]).data() << " to " << qor::charset::name(kinds[t]).data();
                // Well-formed text fits in each of the five forms, so nothing may be replaced.
                ASSERT_EQ(result.count, 0);
            }
        }
    }
}

// Python's decoders with a handler that, like the converter, reads one replacement per failed unit and
// starts again one unit later. What the converter takes as code points on purpose (surrogate values in
// all three forms) the handler passes through; values from 0x110000 to 0x1FFFFF are not generated.
constexpr const char* malformed_script = R"(import codecs, sys
count = 0
def handler_for(unit, order):
    def handle(e):
        global count
        data, s = e.object, e.start
        if unit == 1:
            if s + 3 <= len(data) and data[s] == 0xED and 0xA0 <= data[s + 1] <= 0xBF and 0x80 <= data[s + 2] <= 0xBF:
                return chr(0xD000 | (data[s + 1] & 0x3F) << 6 | (data[s + 2] & 0x3F)), s + 3
        elif s + unit <= len(data):
            value = int.from_bytes(data[s:s + unit], order)
            if unit == 2 and 0xDC00 <= value <= 0xDFFF or unit == 4 and 0xD800 <= value <= 0xDFFF:
                return chr(value), s + unit
        count += 1
        return '\ufffd', min(s + unit, len(data))
    return handle
modes = [('utf-8', 1, 'big', 'utf-32-le'), ('utf-16-le', 2, 'little', 'utf-32-le'),
         ('utf-16-be', 2, 'big', 'utf-32-le'), ('utf-32-le', 4, 'little', 'utf-8'), ('utf-32-be', 4, 'big', 'utf-8'),
         ('utf-8', 1, 'big', 'utf-8')]
for i, (name, unit, order, target) in enumerate(modes):
    codecs.register_error('one-per-unit-%d' % i, handler_for(unit, order))
for line in open(sys.argv[1]):
    data = bytes.fromhex(line.strip())
    count = 0
    name, unit, order, target = modes[data[0]]
    text = data[1:].decode(name, 'one-per-unit-%d' % data[0])
    print(':' + text.encode(target, 'surrogatepass').hex(), count)
)";

struct mode
{
    kind source;
    kind target;
};
// Has to keep the order of the script's modes list, because each case carries its index as the
// first byte and both sides look it up. The UTF-32 sources go to UTF-8 since UTF-32 as a target
// refuses nothing: a value such as 0x200000 would pass through uncounted, while Python reports it
// as an error.
constexpr mode modes[] = {{kind::utf_8, kind::utf_32le},    {kind::utf_16le, kind::utf_32le},
                          {kind::utf_16be, kind::utf_32le}, {kind::utf_32le, kind::utf_8},
                          {kind::utf_32be, kind::utf_8},    {kind::utf_8, kind::utf_8}};

// With width 2, the value 0x41 becomes 00 41 in big endian and 41 00 in little endian.
void put_unit(std::string& out, uint32_t value, int width, bool big_endian)
{
    for (int b = 0; b < width; ++b)
        out.push_back(char(value >> (8 * (big_endian ? width - 1 - b : b))));
}

std::string malformed_utf8(std::mt19937& random)
{
    std::string bytes;
    const int pieces = int(random() % 24);
    for (int i = 0; i < pieces; ++i) {
        // Surrogate values are not excluded here.
        const uint32_t c = uint32_t(random() % 0x110000);
        const qor::utf8::encoded_char e = qor::utf8::encode(c);
        const std::string sequence(reinterpret_cast<const char*>(e.bytes), e.count);
        switch (random() % 6) {
        case 0:
            // A lone byte from 0x80 to 0xFF: a continuation byte, a lead byte, or one that no
            // sequence uses.
            bytes += char(0x80 + random() % 0x80);
            break;
        case 1:
            // The remainder is below the size, so the sequence loses at least its last byte and
            // may vanish entirely.
            bytes += sequence.substr(0, random() % sequence.size());
            break;
        case 2: // an overlong form of a short value
            // C1 BF would be 0x7F and E0 80 AF would be 0x2F, each of which has a one-byte form.
            bytes += random() % 2 ? std::string("\xC1\xBF") : std::string("\xE0\x80\xAF");
            break;
        case 3: // a surrogate value
            // ED followed by A0 to BF and 80 to BF spells 0xD800 to 0xDFFF.
            bytes += '\xED';
            bytes += char(0xA0 + random() % 0x20);
            bytes += char(0x80 + random() % 0x40);
            break;
        default:
            bytes += sequence;
            break;
        }
    }
    // Values above U+10FFFF decode here and fail in Python by design: break their lead bytes.
    for (size_t i = 0; i < bytes.size(); ++i) {
        uint32_t c = 0;
        const int32_t length = qor::utf8::decode(c, array_const_ref<char>(bytes.data() + i, int32_t(bytes.size() - i)));
        if (length == 4 && c > 0x10FFFF)
            bytes[i] = char(0xFF);
    }
    return bytes;
}

// Malformed pieces between ASCII runs of up to 20 bytes, which UTF-8 into itself copies in words.
std::string malformed_utf8_in_ascii(std::mt19937& random)
{
    std::string bytes;
    const int runs = int(random() % 6);
    for (int i = 0; i < runs; ++i) {
        // Lengths from 0 to 20 let the malformed bytes fall at varying distances from the start of
        // a run. The characters are the printable ones, 0x20 to 0x7E.
        const int length = int(random() % 21);
        for (int j = 0; j < length; ++j)
            bytes += char(0x20 + random() % 0x5F);
        // At most five bytes are kept, and the cut may go through the middle of a sequence, so the
        // next ASCII run can follow a broken one.
        bytes += malformed_utf8(random).substr(0, random() % 6);
    }
    return bytes;
}

std::string malformed_units(std::mt19937& random, int width, bool big_endian)
{
    std::string bytes;
    const int units = int(random() % 24);
    for (int i = 0; i < units; ++i) {
        uint32_t value;
        // The divisors 8 and 9 below are the sizes of the two arrays and have to change with them.
        if (width == 2) {
            // Both halves of a surrogate pair are in the list, so random order yields whole pairs,
            // high halves without a partner and low halves alone.
            const uint32_t choices[] = {0x41,   0xE9,   0xFFFD, 0xD83D,
                                        0xDE00, 0xDBFF, 0xDC00, uint32_t(random() % 0x10000)};
            value = choices[random() % 8];
        } else {
            // Nothing here falls between 0x110000 and 0x1FFFFF, which UTF-8 accepts in this
            // library and Python rejects. The random large value runs from 0x200000 to 0xFFFFFFFF
            // without wrapping.
            const uint32_t choices[] = {0x41,
                                        0x20AC,
                                        0x1F600,
                                        0xD800,
                                        0xDFFF,
                                        0x200000,
                                        0xFFFFFFFF,
                                        0x200000 + uint32_t(random() % 0xFFE00000),
                                        uint32_t(random() % 0xD800)};
            value = choices[random() % 9];
        }
        put_unit(bytes, value, width, big_endian);
    }
    // Up to width - 1 stray bytes, too few for a unit, which count as a single failure.
    const int tail = int(random() % unsigned(width));
    for (int i = 0; i < tail; ++i)
        bytes.push_back(char(random()));
    return bytes;
}

// Compares the count as well as the bytes, since the same output could come with a wrong number of
// reported replacements.
TEST(CharsetDifferential, MalformedTextMatchesPythonWithOneReplacementPerUnit)
{
    std::mt19937 random(20240612);
    std::vector<std::string> cases;
    for (int i = 0; i < 1200; ++i) {
        // Each of the six modes gets 200 cases. Modes 1 and 2 use two-byte units and 3 and 4
        // four-byte units, with 2 and 4 in big endian; 0 and 5 are UTF-8, and 5 adds the ASCII
        // runs.
        const int m = i % 6;
        std::string data = m == 0   ? malformed_utf8(random)
                           : m == 5 ? malformed_utf8_in_ascii(random)
                                    : malformed_units(random, m <= 2 ? 2 : 4, m == 2 || m == 4);
        // The mode travels in front of the data, where the script reads it as data[0].
        cases.push_back(std::string(1, char(m)) + data);
    }
    const auto expected = qor::test::run_python_over(malformed_script, cases);
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(expected[i].size(), 2u);
        const mode& m = modes[uint8_t(cases[i][0])];
        // The mode byte is not part of the text and is removed before converting.
        const converted result = convert(m.target, cases[i].substr(1), m.source);
        EXPECT_EQ(to_hex(result.bytes), to_hex(qor::test::from_hex(expected[i][0]))) << to_hex(cases[i]);
        EXPECT_EQ(result.count, std::stoi(expected[i][1])) << to_hex(cases[i]);
    }
}
} // namespace
