/*
 * Tests conversion between Unicode code points and GSM 03.38 septets. Encoding is a best fit that
 * may give one septet, two, none or a failure, while decoding walks a cursor over the bytes and
 * reports how many each step used. Small helpers turn both directions into plain values that
 * tables can compare. The last tests cover the whole septet table and two blocks of Latin letters,
 * the latter against Python's Unicode data.
 */
#include "core/qor_string.h"
#include "qor_test_child.h"
#include "qor_test_support.h"
#include "text/qor_gsm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{
using qor::string;
using qor::charset::hidden::gsm_cursor;
using qor::test::raw;
using qor::test::to_hex;

// The septets of a code point, "" for a dropped one, "?" marking an unmappable one.
std::string encoded(uint32_t c)
{
    // Two bytes hold the longest results expected here: an escape pair, or the two spaces for a
    // tab.
    unsigned char out[2] = {};
    const int32_t count = qor::gsm0338::encode(out, c);
    // A negative count means unmappable. Zero is a success that writes nothing, as for a combining
    // accent, and gives an empty string below.
    if (count < 0)
        return "?";
    return std::string(reinterpret_cast<const char*>(out), size_t(count));
}

// Covers direct septets, escape pairs and fallbacks to a similar letter. U+00E7, for instance,
// must give 'c' (0x63), because 0x09 is what the capital U+00C7 encodes to.
TEST(Gsm0338Encode, BestFitSeptets)
{
    const struct
    {
        uint32_t code_point;
        // U+0040 encodes to septet 0x00, which would end an ordinary literal at once, hence raw in
        // its row.
        std::string septets;
    } cases[] = {
        {0x0040, raw("\x00")}, {0x0041, "A"},        {0x0024, "\x02"},
        {0x005F, "\x11"},      {0x0060, "\x27"},     {0x000A, "\x0A"},
        {0x000D, "\x0D"},      {0x001B, "\x1B"},     {0x0009, "\x20\x20"}, // a tab becomes two spaces
        {0x000C, "\x1B\x0A"},  {0x005B, "\x1B\x3C"}, {0x005C, "\x1B\x2F"},
        {0x005D, "\x1B\x3E"},  {0x005E, "\x1B\x14"}, {0x007B, "\x1B\x28"},
        {0x007C, "\x1B\x40"},  {0x007D, "\x1B\x29"}, {0x007E, "\x1B\x3D"},
        {0x20AC, "\x1B\x65"},  {0x0000, "?"},        {0x0008, "?"},
        {0x007F, "?"},         {0x0080, "?"},        {0x00A0, " "},
        {0x00A2, "?"},         {0x00BF, "\x60"},     {0x00C7, "\x09"},
        {0x00E7, "\x63"},      {0x00E1, "a"},        {0x00E9, "\x05"},
        {0x00D7, "?"},         {0x00DF, "\x1E"},     {0x00FF, "y"},
        {0x0100, "A"},         {0x0144, "n"},        {0x0131, "i"},
        {0x0152, "O"},         {0x017F, "?"},        {0x1E9E, "\x1E"},
        {0x1E9B, "?"},         {0x1EFA, "?"},        {0x1EFF, "y"},
        {0x0394, "\x10"},      {0x03A9, "\x15"},     {0x2126, "\x15"},
        {0x212B, "\x0E"},      {0x2205, "\x0B"},     {0x04D4, "\x1C"},
        {0x0391, "?"}, // GREEK CAPITAL LETTER ALPHA has no septet of its own here
        {0x0301, ""},          {0x036F, ""},         {0x1DC0, ""},
        {0x20D0, ""},          {0xFE2F, ""},         {0x0370, "?"},
        {0x4E2D, "?"},         {0x1F600, "?"},       {0xFFFFFFFF, "?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_hex(encoded(c.code_point)), to_hex(c.septets)) << std::hex << c.code_point;
}

TEST(Gsm0338Encode, AppendWritesAQuestionMarkForWhatItCannotMap)
{
    string out("<");
    EXPECT_TRUE(qor::gsm0338::append_encoded(out, 0x20AC));
    // A dropped accent counts as success although nothing is appended, so the result alone does
    // not tell whether the string grew.
    EXPECT_TRUE(qor::gsm0338::append_encoded(out, 0x0301));
    EXPECT_TRUE(qor::gsm0338::append_encoded(out, 0x00E1));
    EXPECT_FALSE(qor::gsm0338::append_encoded(out, 0x4E2D));
    // The pieces are '<', the escape pair for U+20AC, nothing for the accent, 'a' for U+00E1, and
    // '?' for the failure.
    EXPECT_EQ(std::string(out.data(), size_t(out.size())), "<\x1B\x65"
                                                           "a?");
}

// Holds the outcome of one decoding step. A length of 0 marks a byte above 0x7F, which is not a
// septet.
struct decoded
{
    uint32_t code_point;
    int32_t length;
};

std::vector<decoded> decode_all(const std::string& septets)
{
    std::vector<decoded> result;
    const auto* p = reinterpret_cast<const unsigned char*>(septets.data());
    // The cursor points into the caller's string, which has to stay unchanged during the walk. The
    // 0xFFFD given here is what comes back for a byte such as 0x80.
    gsm_cursor c{0xFFFD, 0, 0, p, p + septets.size()};
    while (c.data < c.end) {
        // The call fills in current and length; moving data forward is left to this loop.
        qor::gsm0338::decode_next(c);
        result.push_back({c.current, c.length});
        // An invalid byte reports length 0, so it is stepped over as one byte; otherwise the loop
        // would never end.
        c.data += c.length == 0 ? 1 : c.length;
    }
    return result;
}

// Lets EXPECT_EQ compare whole vectors. It has to be in the namespace of the type for
// argument-dependent lookup to find it.
bool operator==(const decoded& a, const decoded& b)
{
    return a.code_point == b.code_point && a.length == b.length;
}

// GoogleTest finds this by the argument's type and uses it in failure messages, where it would
// otherwise dump raw bytes.
void PrintTo(const decoded& d, std::ostream* os)
{
    *os << std::hex << d.code_point << "/" << d.length;
}

// An escape without a valid partner reads as U+00A0 and uses up only itself, so the next byte is
// decoded afresh: 1B 41 gives U+00A0 and 'A', and 1B 1B 65 gives U+00A0 and the euro sign.
TEST(Gsm0338Decode, EscapesAndBytesOutsideTheAlphabet)
{
    const struct
    {
        std::string septets;
        std::vector<decoded> code_points;
    } cases[] = {
        {"\x1B\x65", {{0x20AC, 2}}},
        {"\x1B\x28\x1B\x29", {{0x7B, 2}, {0x7D, 2}}},
        {"\x1B\x0A\x1B\x14\x1B\x2F\x1B\x3C\x1B\x3D\x1B\x3E\x1B\x40",
         {{0x0C, 2}, {0x5E, 2}, {0x5C, 2}, {0x5B, 2}, {0x7E, 2}, {0x5D, 2}, {0x7C, 2}}},
        {"\x1B\x41", {{0xA0, 1}, {0x41, 1}}},
        {"\x1B\x1B\x65", {{0xA0, 1}, {0x20AC, 2}}},
        {"A\x1B", {{0x41, 1}, {0xA0, 1}}},
        {"\x80", {{0xFFFD, 0}}},
        {"\x1B\x80", {{0xA0, 1}, {0xFFFD, 0}}},
        {"\x09", {{0xE7, 1}}},
        {raw("\x00\x02\x11\x7F"), {{0x40, 1}, {0x24, 1}, {0x5F, 1}, {0xE0, 1}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_all(c.septets), c.code_points) << to_hex(c.septets);
}

TEST(Gsm0338Codec, EverySeptetRoundTripsButTheTwoChosenReadings)
{
    for (unsigned char septet = 0; septet < 0x80; ++septet) {
        // Indexes the table directly, without the escape handling of decode_next, so that 0x1B has
        // a reading of its own.
        const uint32_t c = qor::gsm0338::to_unicode[septet];
        // 0x09 reads as the small c with cedilla, which encodes as c; a lone escape reads as U+00A0.
        const std::string expected = septet == 0x09 ? "c" : septet == 0x1B ? " " : std::string(1, char(septet));
        EXPECT_EQ(to_hex(encoded(c)), to_hex(expected)) << int(septet);
    }
}

// For each code point of the two best-fit blocks: the hex of its canonical decomposition's first character.
constexpr const char* decomposition_script = R"(import sys, unicodedata
for line in open(sys.argv[1]):
    c = int(line.strip(), 16)
    print('%x' % ord(unicodedata.normalize('NFD', chr(c))[0]))
)";

// The expected septet comes from the list of exceptions first, then from the basic letter that
// starts the decomposition, and is otherwise '?'. U+0144 decomposes to 'n' plus an accent and
// gives 'n'; U+017F has no decomposition and gives '?'.
TEST(Gsm0338Codec, LatinLettersFollowTheirCanonicalDecomposition)
{
    // Letters without a canonical decomposition to a basic letter that still take one.
    const std::map<uint32_t, char> chosen = {
        {0x0110, 'D'}, {0x0111, 'd'}, {0x0126, 'H'},    {0x0127, 'h'}, {0x0131, 'i'}, {0x0132, 'I'},
        {0x0133, 'i'}, {0x0138, 'k'}, {0x013F, 'L'},    {0x0140, 'l'}, {0x0141, 'L'}, {0x0142, 'l'},
        {0x0149, 'n'}, {0x014A, 'N'}, {0x014B, 'n'},    {0x0152, 'O'}, {0x0153, 'o'}, {0x0166, 'T'},
        {0x0167, 't'}, {0x1E9A, 'a'}, {0x1E9E, '\x1E'}, {0x1EFE, 'Y'}, {0x1EFF, 'y'},
    };
    std::vector<uint32_t> code_points;
    // Runs parallel to code_points: the script prints one result per line, so index i means the
    // same letter in both.
    std::vector<std::string> lines;
    for (uint32_t c = 0x100; c < 0x180; ++c)
        code_points.push_back(c);
    for (uint32_t c = 0x1E00; c < 0x1F00; ++c)
        code_points.push_back(c);
    for (uint32_t c : code_points) {
        char hex[8];
        // Four digits keep whole byte pairs: U+0100 becomes "0100", two bytes, where "100" would
        // have an odd digit.
        std::snprintf(hex, sizeof hex, "%04x", c);
        lines.push_back(qor::test::from_hex(hex));
    }
    const auto first = qor::test::run_python_over(decomposition_script, lines);
    for (size_t i = 0; i < first.size(); ++i) {
        ASSERT_EQ(first[i].size(), 1u);
        const uint32_t c = code_points[i];
        const uint32_t base = uint32_t(std::stoul(first[i][0], nullptr, 16));
        const bool basic_letter = (base >= 'A' && base <= 'Z') || (base >= 'a' && base <= 'z');
        std::string expected = "?";
        if (chosen.count(c))
            expected = std::string(1, chosen.at(c));
        else if (basic_letter)
            expected = std::string(1, char(base));
        EXPECT_EQ(to_hex(encoded(c)), to_hex(expected)) << std::hex << c;
        // Keeps the exception list minimal: a listed letter must decompose to itself, or its entry
        // could hide the general rule.
        EXPECT_FALSE(chosen.count(c) && base != c) << std::hex << c << " decomposes after all";
    }
}
} // namespace
